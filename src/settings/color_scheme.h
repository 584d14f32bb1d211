#pragma once

#include <QColor>
#include <QString>

enum class ThemeBrightness { light, dark };

// The preset themes by the keys the settings store; unknown keys mean "white".
namespace ThemePreset {
inline const QString white = QStringLiteral("white");
inline const QString orange = QStringLiteral("orange");
inline const QString richBlack = QStringLiteral("rich_black");

inline bool isValid(const QString& key) {
    return key == white || key == orange || key == richBlack;
}
} // namespace ThemePreset

// The colour roles of one theme: each "on" colour is meant to be drawn on its partner.
struct ColorScheme {
    ThemeBrightness brightness = ThemeBrightness::light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;

    // Every role generated from one seed colour: tonal palettes of the seed's hue, picked by tone (CIE L*)
    // for the brightness.
    static ColorScheme fromSeed(QColor seed, ThemeBrightness brightness);
};

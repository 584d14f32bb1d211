#pragma once

#include "settings/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

// Between a title and its subtitle, so the two read as one item.
inline constexpr int kTitleSubtitleGap = 2;
// The dim behind a dialog, from 0 to 255.
inline constexpr int kDialogScrimAlpha = 138;
// The fill of a toast, the same in both themes.
inline constexpr QColor kToastFill{32, 33, 36, 235};

// What painters read of the active theme: the colour roles, and the colours, radii and sizes of the
// components built from them.
struct ThemeTokens {
    QString presetKey;
    ColorScheme scheme;
    std::optional<QString> fontFamily; // none: the toolkit's default font
    double cardOpacity = 1.0;

    // Page background: the surface, or fully transparent over a background picture.
    QColor pageBackground;
    // Text that is secondary to the page's main text.
    QColor secondaryText;

    // App bar.
    int appBarToolbarHeight = 48;
    int appBarTitleSpacing = 8;
    int appBarLeadingWidth = 40;
    int appBarIconSize = 22;
    QColor appBarIconColor;
    QFont appBarTitleFont;
    QColor appBarTitleColor;

    // Card.
    QColor cardColor;
    double cardElevation = 1.0; // 0 once the card is see-through
    double cardRadius = 12;
    double cardBorderWidth = 0.5;
    QColor cardBorderColor;

    // List tile.
    QColor listTileIconColor;
    bool listTileDense = true;

    // Divider.
    QColor dividerColor;
    double dividerThickness = 0.2;

    // Input fields.
    QColor inputFill;
    double inputRadius = 8;
    QColor inputBorder;
    QColor inputEnabledBorder;
    QColor inputFocusedBorder;
    double inputFocusedBorderWidth = 1.5;

    // Dialog and bottom sheet.
    QColor dialogBackground;
    double dialogElevation = 4;
    QColor bottomSheetBackground;

    // Spacing steps: the margins and gaps of screens and widgets are made of these.
    int spacingSmall = 4;
    int spacingMedium = 8;
    int spacingMediumLarge = 12;
    int spacingLarge = 16;
    int spacingExtraLarge = 24;

    bool isDark() const { return scheme.brightness == ThemeBrightness::dark; }

    // The scheme's scrim and shadow at an opacity from 0 to 255: the dim behind an overlay, a drop shadow.
    QColor scrimAt(int alpha) const {
        QColor color = scheme.scrim;
        color.setAlpha(alpha);
        return color;
    }
    QColor shadowAt(int alpha) const {
        QColor color = scheme.shadow;
        color.setAlpha(alpha);
        return color;
    }
};

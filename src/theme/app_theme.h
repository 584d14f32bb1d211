#pragma once

#include "theme/theme_tokens.h"

#include <QPalette>
#include <QString>

#include <optional>

// One built theme: the tokens painters read, and the palette and application style sheet that give
// standard widgets the same look.
struct AppThemeData {
    ThemeTokens tokens;
    QPalette palette;
    QString styleSheet;
};

// The three presets "white", "orange" and "rich_black", each in light and dark.
class AppTheme {
public:
    static bool isValidPreset(const QString& name);

    // An invalid preset builds "white". `fontFamily` may be absent (the toolkit's default font).
    static AppThemeData build(ThemeBrightness brightness, const std::optional<QString>& fontFamily,
                              const QString& presetKey, double cardOpacity);

    // The preset's colour roles for a brightness: the seed's generated scheme with the preset's own roles
    // put in. Computed once per preset and brightness.
    static const ColorScheme& colorScheme(const QString& presetKey, ThemeBrightness brightness);

    // The theme `t` of the way from `a` to `b` (0 gives `a`, 1 gives `b`): colours and sizes move evenly,
    // what cannot be mixed (preset, brightness, font) is taken from the nearer end.
    static AppThemeData lerp(const AppThemeData& a, const AppThemeData& b, double t);

    // Over a background picture every page is see-through.
    static void makePageBackgroundTransparent(AppThemeData& theme);

    // The theme on screen, for painters; the root view sets it whenever it restyles.
    static const ThemeTokens& current();
    static void setCurrent(const ThemeTokens& tokens);

private:
    static QPalette buildPalette(const ThemeTokens& tokens);
    static QString buildStyleSheet(const ThemeTokens& tokens);
};

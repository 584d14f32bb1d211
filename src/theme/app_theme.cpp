/*
 * Turns a preset name, a brightness, a font and a card opacity into a complete theme. A seed
 * colour gives a full colour scheme, fixed preset colours overwrite part of it, the tokens are
 * picked from the result, and the palette and style sheet are generated from the tokens. Blending
 * two themes or clearing the page background changes tokens first and then regenerates both
 * outputs, so they stay in step. The tokens in use are held once per process and replaced in
 * place.
 */
#include "theme/app_theme.h"

#include "services/font_loader_service.h"
#include "theme/css_color.h"

#include <QHash>

#include <array>
#include <map>
#include <utility>

namespace {

// White is also the fallback for a name that is no valid preset.
const QString& kWhite = ThemePreset::white;
const QString& kOrange = ThemePreset::orange;
const QString& kRichBlack = ThemePreset::richBlack;

// Takes 0xRRGGBB and gives an opaque colour: 0xFF8C00 becomes red 255, green 140, blue 0.
QColor rgb(quint32 value) {
    return QColor::fromRgb(QRgb(0xFF000000u | value));
}

// Scales the alpha the colour already has instead of replacing it: 0.4 on a half transparent
// colour gives 0.2, and on an opaque one 0.4.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// The seed matters for the roles that presetScheme does not overwrite. A preset other than orange
// or rich black gets the white seed.
QColor seedOf(const QString& preset) {
    if (preset == kOrange) {
        return rgb(0xFF8C00);
    }
    if (preset == kRichBlack) {
        return rgb(0xB8860B);
    }
    return rgb(0xFFFFFF);
}

// The sixteen roles "white" and "rich_black" set, in the order of the columns below.
struct SixteenRoles {
    // The tables below fill these fields by position and all share one type, so a swapped or
    // misplaced value still compiles and simply colours the wrong role. Change the order here only
    // together with all four tables.
    quint32 surface, surfaceBright, surfaceDim, lowest, low, container, high, highest, onSurface,
        onSurfaceVariant, primary, onPrimary, primaryContainer, onPrimaryContainer, outline, outlineVariant;
};

// Every surface is pure white except the highest container (0xF5F5F5), which build uses as the
// input fill, so text fields still show on the page.
constexpr SixteenRoles kWhiteLight{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                   0xFFFFFF, 0xF5F5F5, 0x111111, 0x4A4A4A, 0x1F1F1F, 0xFFFFFF,
                                   0xEFEFEF, 0x1F1F1F, 0xD9D9D9, 0xE5E5E5};
// The surfaces up to the low container share the page's 0x0A0A0A; the next three get lighter in
// steps: 0x14, 0x1E, 0x29.
constexpr SixteenRoles kWhiteDark{0x0A0A0A, 0x0A0A0A, 0x0A0A0A, 0x0A0A0A, 0x0A0A0A, 0x141414,
                                  0x1E1E1E, 0x292929, 0xF2F2F2, 0xC7C7C7, 0xFFFFFF, 0x1F1F1F,
                                  0x292929, 0xF2F2F2, 0x3D3D3D, 0x2A2A2A};
constexpr SixteenRoles kRichBlackLight{0xFAF7F2, 0xFAF7F2, 0xFAF7F2, 0xFAF7F2, 0xFAF7F2, 0xF3EEE4,
                                       0xE9E1D0, 0xDDD3BF, 0x1C1712, 0x4A4136, 0xC69214, 0xFFFFFF,
                                       0xFFC857, 0x221500, 0xBBA889, 0xE0D5C3};
// The two golds trade places against the light table: the bright 0xFFC857 is primary here and the
// darker 0xC69214 its container.
constexpr SixteenRoles kRichBlackDark{0x0A0805, 0x0A0805, 0x0A0805, 0x0A0805, 0x0A0805, 0x14110B,
                                      0x1E1A11, 0x292418, 0xF6EFE3, 0xD0C4AE, 0xFFC857, 0x221500,
                                      0xC69214, 0xFFE6A3, 0x5C503B, 0x383021};

// Overwrites sixteen roles and leaves the others, such as secondary, tertiary, error and the
// inverse colours, as the seed produced them.
void putSixteen(ColorScheme& c, const SixteenRoles& r) {
    c.surface = rgb(r.surface);
    c.surfaceBright = rgb(r.surfaceBright);
    c.surfaceDim = rgb(r.surfaceDim);
    c.surfaceContainerLowest = rgb(r.lowest);
    c.surfaceContainerLow = rgb(r.low);
    c.surfaceContainer = rgb(r.container);
    c.surfaceContainerHigh = rgb(r.high);
    c.surfaceContainerHighest = rgb(r.highest);
    c.onSurface = rgb(r.onSurface);
    c.onSurfaceVariant = rgb(r.onSurfaceVariant);
    c.primary = rgb(r.primary);
    c.onPrimary = rgb(r.onPrimary);
    c.primaryContainer = rgb(r.primaryContainer);
    c.onPrimaryContainer = rgb(r.onPrimaryContainer);
    c.outline = rgb(r.outline);
    c.outlineVariant = rgb(r.outlineVariant);
}

// The seeded scheme must come first, because each branch overwrites only some roles. Orange
// replaces seven in light and nine in dark, all surfaces, text on them or outlines, so its primary
// colours come from the seed. In light its low and high containers, used for bottom sheets and
// dialogs, are seeded too.
ColorScheme presetScheme(const QString& preset, ThemeBrightness brightness) {
    ColorScheme c = ColorScheme::fromSeed(seedOf(preset), brightness);
    const bool light = brightness == ThemeBrightness::light;
    if (preset == kRichBlack) {
        putSixteen(c, light ? kRichBlackLight : kRichBlackDark);
    } else if (preset == kOrange) {
        if (light) {
            c.surface = rgb(0xFFFBF7);
            c.surfaceContainer = rgb(0xFAF3EB);
            c.surfaceContainerHighest = rgb(0xF2E7DC);
            c.onSurface = rgb(0x1C1309);
            c.onSurfaceVariant = rgb(0x4B3A24);
            c.outline = rgb(0x897255);
            c.outlineVariant = rgb(0xE2D4C3);
        } else {
            c.surface = rgb(0x150F08);
            c.surfaceContainerLow = rgb(0x1A130B);
            c.surfaceContainer = rgb(0x20170B);
            c.surfaceContainerHigh = rgb(0x2B1F10);
            c.surfaceContainerHighest = rgb(0x382917);
            c.onSurface = rgb(0xFFEFE0);
            c.onSurfaceVariant = rgb(0xD2BE9E);
            c.outline = rgb(0x6A5A41);
            c.outlineVariant = rgb(0x3D3222);
        }
    } else {
        putSixteen(c, light ? kWhiteLight : kWhiteDark);
    }
    return c;
}

// Blends each channel, alpha included, and rounds: 31 to 255 at t = 0.25 gives 31 + 224 * 0.25 =
// 87. An invalid colour reads as black, so blending with it would pass through dark shades; the
// result switches from one side to the other at the halfway point instead.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
    if (!a.isValid() || !b.isValid()) {
        return t < 0.5 ? a : b;
    }
    const auto mix = [t](int x, int y) { return qBound(0, qRound(x + (y - x) * t), 255); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

double lerpNumber(double a, double b, double t) {
    return a + (b - a) * t;
}

// The scheme colours lerp blends. A role added to ColorScheme must be listed here too, or it jumps
// at the middle of a theme change while the others fade.
constexpr QColor ColorScheme::*kSchemeRoles[] = {
    &ColorScheme::primary,
    &ColorScheme::onPrimary,
    &ColorScheme::primaryContainer,
    &ColorScheme::onPrimaryContainer,
    &ColorScheme::secondary,
    &ColorScheme::onSecondary,
    &ColorScheme::secondaryContainer,
    &ColorScheme::onSecondaryContainer,
    &ColorScheme::tertiary,
    &ColorScheme::onTertiary,
    &ColorScheme::tertiaryContainer,
    &ColorScheme::onTertiaryContainer,
    &ColorScheme::error,
    &ColorScheme::onError,
    &ColorScheme::errorContainer,
    &ColorScheme::onErrorContainer,
    &ColorScheme::surface,
    &ColorScheme::onSurface,
    &ColorScheme::surfaceVariant,
    &ColorScheme::onSurfaceVariant,
    &ColorScheme::surfaceDim,
    &ColorScheme::surfaceBright,
    &ColorScheme::surfaceContainerLowest,
    &ColorScheme::surfaceContainerLow,
    &ColorScheme::surfaceContainer,
    &ColorScheme::surfaceContainerHigh,
    &ColorScheme::surfaceContainerHighest,
    &ColorScheme::outline,
    &ColorScheme::outlineVariant,
    &ColorScheme::shadow,
    &ColorScheme::scrim,
    &ColorScheme::inverseSurface,
    &ColorScheme::onInverseSurface,
    &ColorScheme::inversePrimary,
};

// The same kind of list for the colours held directly in the tokens; the scheme's own colours are
// covered above.
constexpr QColor ThemeTokens::*kTokenColours[] = {
    &ThemeTokens::pageBackground,     &ThemeTokens::secondaryText,
    &ThemeTokens::appBarIconColor,    &ThemeTokens::appBarTitleColor,
    &ThemeTokens::cardColor,          &ThemeTokens::cardBorderColor,
    &ThemeTokens::listTileIconColor,  &ThemeTokens::dividerColor,
    &ThemeTokens::inputFill,          &ThemeTokens::inputBorder,
    &ThemeTokens::inputEnabledBorder, &ThemeTokens::inputFocusedBorder,
    &ThemeTokens::dialogBackground,   &ThemeTokens::bottomSheetBackground,
};

// Token numbers that can take values in between, so a blended radius or border width may be
// fractional.
constexpr double ThemeTokens::*kTokenNumbers[] = {
    &ThemeTokens::cardOpacity,
    &ThemeTokens::cardElevation,
    &ThemeTokens::cardRadius,
    &ThemeTokens::cardBorderWidth,
    &ThemeTokens::dividerThickness,
    &ThemeTokens::inputRadius,
    &ThemeTokens::inputFocusedBorderWidth,
    &ThemeTokens::dialogElevation,
};

// Built on first use, so readers get a usable light white theme before setCurrent has run. Since
// this initialiser calls build, nothing build calls may read the current tokens: that would enter
// the initialiser again before it has finished.
ThemeTokens& currentTokens() {
    static ThemeTokens tokens = AppTheme::build(ThemeBrightness::light, std::nullopt, kWhite, 1.0).tokens;
    return tokens;
}

} // namespace

bool AppTheme::isValidPreset(const QString& name) {
    return ThemePreset::isValid(name);
}

// Each pair of preset and brightness is computed once. Unknown names are turned into white before
// the lookup, so they share its entry instead of adding their own. The returned reference stays
// good as the cache grows, because a std::map does not move its elements on insertion.
const ColorScheme& AppTheme::colorScheme(const QString& presetKey, ThemeBrightness brightness) {
    static std::map<std::pair<QString, int>, ColorScheme> cache;
    const QString preset = isValidPreset(presetKey) ? presetKey : kWhite;
    const auto key = std::make_pair(preset, int(brightness));
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, presetScheme(preset, brightness)).first;
    }
    return it->second;
}

// Fills the tokens first and derives the palette and style sheet last, since both read the
// finished tokens. The opacity is stored as given and clamped only where it becomes the card's
// alpha.
AppThemeData AppTheme::build(ThemeBrightness brightness, const std::optional<QString>& fontFamily,
                             const QString& presetKey, double cardOpacity) {
    ThemeTokens t;
    t.presetKey = isValidPreset(presetKey) ? presetKey : kWhite;
    t.scheme = colorScheme(t.presetKey, brightness);
    t.fontFamily = fontFamily;
    t.cardOpacity = cardOpacity;
    const ColorScheme& c = t.scheme;

    t.pageBackground = c.surface;
    t.secondaryText = c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface;

    t.appBarIconColor = c.onSurface;
    t.appBarTitleColor = c.onSurface;
    // The medium title style (16 px, medium weight), set to 17 px semi-bold.
    QFont title;
    // Without a family the title keeps the application's default one; size and weight are set
    // either way.
    if (fontFamily) {
        title.setFamilies(FontLoaderService::familiesFor(*fontFamily));
    }
    title.setPixelSize(17);
    title.setWeight(QFont::DemiBold);
    t.appBarTitleFont = title;

    const bool light = brightness == ThemeBrightness::light;
    // Dark cards use the container colour because it is lighter than the page, in the white preset
    // 0x141414 on 0x0A0A0A. An opacity of 0.85 becomes the alpha; 1.3 is cut to 1.
    t.cardColor = withAlpha(light ? c.surface : c.surfaceContainer, std::clamp(cardOpacity, 0.0, 1.0));
    // Any see-through card lies flat: 0.99 gives elevation 0, while 1.0 and above give 1.
    t.cardElevation = cardOpacity < 1.0 ? 0.0 : 1.0;
    t.cardBorderColor = withAlpha(c.outlineVariant, 0.4);

    t.listTileIconColor = c.primary;
    t.dividerColor = c.outlineVariant;

    t.inputFill = c.surfaceContainerHighest;
    t.inputBorder = c.outline;
    t.inputEnabledBorder = c.outlineVariant;
    t.inputFocusedBorder = c.primary;

    t.dialogBackground = c.surfaceContainerHigh;
    t.bottomSheetBackground = c.surfaceContainerLow;

    AppThemeData data;
    data.tokens = t;
    data.palette = buildPalette(t);
    data.styleSheet = buildStyleSheet(t);
    return data;
}

// At or beyond either end the matching theme is returned whole, with its own palette and style
// sheet. In between, only tokens are blended and both outputs are generated from the mix, so every
// step costs a full rebuild.
AppThemeData AppTheme::lerp(const AppThemeData& a, const AppThemeData& b, double t) {
    if (t <= 0.0) {
        return a;
    }
    if (t >= 1.0) {
        return b;
    }
    // Starting from the nearer side decides what cannot be blended: preset key, font family and
    // title font switch over at t = 0.5.
    ThemeTokens mixed = t < 0.5 ? a.tokens : b.tokens;
    for (QColor ColorScheme::*role : kSchemeRoles) {
        mixed.scheme.*role = lerpColor(a.tokens.scheme.*role, b.tokens.scheme.*role, t);
    }
    for (QColor ThemeTokens::*colour : kTokenColours) {
        mixed.*colour = lerpColor(a.tokens.*colour, b.tokens.*colour, t);
    }
    for (double ThemeTokens::*number : kTokenNumbers) {
        mixed.*number = lerpNumber(a.tokens.*number, b.tokens.*number, t);
    }
    AppThemeData data;
    data.tokens = mixed;
    data.palette = buildPalette(mixed);
    data.styleSheet = buildStyleSheet(mixed);
    return data;
}

// Clears only the page token; the scheme's surface colour stays, so cards and dialogs keep theirs.
// Palette and style sheet are regenerated in full, which drops changes made to them directly.
void AppTheme::makePageBackgroundTransparent(AppThemeData& theme) {
    theme.tokens.pageBackground = Qt::transparent;
    theme.palette = buildPalette(theme.tokens);
    theme.styleSheet = buildStyleSheet(theme.tokens);
}

// The reference is to the live tokens, so one that is kept shows the new values after setCurrent.
// Copy the tokens to hold on to a state.
const ThemeTokens& AppTheme::current() {
    return currentTokens();
}

// Replaces the stored tokens only; applying the palette and style sheet to the application is left
// to the caller.
void AppTheme::setCurrent(const ThemeTokens& tokens) {
    currentTokens() = tokens;
}

QPalette AppTheme::buildPalette(const ThemeTokens& t) {
    const ColorScheme& c = t.scheme;
    QPalette p;
    // Uses the page token and not the scheme's surface, so a transparent page background reaches
    // the window colour.
    p.setColor(QPalette::Window, t.pageBackground);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, t.inputFill);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::ToolTipBase, c.inverseSurface);
    p.setColor(QPalette::ToolTipText, c.onInverseSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Light, c.surfaceBright);
    p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.tertiary);
    // Setting a colour without a group, as above, sets it for all groups, so the disabled shades
    // must come after or they would be overwritten.
    const QColor disabled = withAlpha(c.onSurface, 0.38);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

// Joins the rules into one sheet. Among selectors of equal weight the later rule wins, so the
// order of the blocks counts.
QString AppTheme::buildStyleSheet(const ThemeTokens& t) {
    const ColorScheme& c = t.scheme;
    QString s;
    // Each arg call fills the lowest numbered places still open: three colours take %1 to %3, the
    // radius %4, and the last two colours %5 and %6. Reordering the calls would put values into
    // the wrong properties.
    s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox {"
                        " background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                        " padding: 6px 8px; selection-background-color: %5; selection-color: %6; }\n")
             .arg(cssColor(t.inputFill), cssColor(c.onSurface), cssColor(t.inputEnabledBorder))
             .arg(t.inputRadius)
             .arg(cssColor(c.primary), cssColor(c.onPrimary));
    s += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus,"
                        " QComboBox:focus { border: 2px solid %1; }\n")
             .arg(cssColor(t.inputFocusedBorder));
    s += QStringLiteral("QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled {"
                        " border-color: %1; }\n")
             .arg(cssColor(t.inputBorder));
    // Matches frames whose dynamic property "card" is true. Setting the property after the widget
    // has been styled takes effect only once its style is applied again.
    s += QStringLiteral("QFrame[card=\"true\"] { background: %1; border: 1px solid %2;"
                        " border-radius: %3px; }\n")
             .arg(cssColor(t.cardColor), cssColor(t.cardBorderColor))
             .arg(t.cardRadius);
    // Equal minimum and maximum heights pin the divider to one pixel in any layout.
    s += QStringLiteral("QFrame[divider=\"true\"] { background: %1; border: none; max-height: 1px;"
                        " min-height: 1px; }\n")
             .arg(cssColor(t.dividerColor));
    s += QStringLiteral("QDialog { background: %1; color: %2; }\n")
             .arg(cssColor(t.dialogBackground), cssColor(c.onSurface));
    s += QStringLiteral("QWidget[bottomSheet=\"true\"] { background: %1; }\n")
             .arg(cssColor(t.bottomSheetBackground));
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                        " padding: 6px 16px; }\n")
             .arg(cssColor(c.primary), cssColor(c.onPrimary));
    // The remaining 12% lets the background show through, which shifts the fill slightly under the
    // pointer.
    s += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(cssColor(withAlpha(c.primary, 0.88)));
    s += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n")
             .arg(cssColor(withAlpha(c.onSurface, 0.12)), cssColor(withAlpha(c.onSurface, 0.38)));
    // A flat button is a text button: no fill, so the text colour its owner picks for the page stays
    // readable, and the primary colour when it picks none. Written after the filled rules, which match
    // with the same weight.
    s += QStringLiteral("QPushButton[flat=\"true\"] { background: transparent; color: %1; }\n"
                        "QPushButton[flat=\"true\"]:hover { background: %2; }\n"
                        "QPushButton[flat=\"true\"]:pressed { background: %3; }\n"
                        "QPushButton[flat=\"true\"]:disabled { background: transparent; color: %4; }\n")
             .arg(cssColor(c.primary), cssColor(withAlpha(c.primary, 0.08)), cssColor(withAlpha(c.primary, 0.12)),
                  cssColor(withAlpha(c.onSurface, 0.38)));
    // The highlighted entry changes only its background and keeps the menu's text colour.
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }\n"
                        "QMenu::item:selected { background: %4; }\n")
             .arg(cssColor(c.surfaceContainer), cssColor(c.onSurface), cssColor(c.outlineVariant),
                  cssColor(c.surfaceContainerHighest));
    // The same two colours as the palette's tooltip roles; change both together.
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px; }\n")
             .arg(cssColor(c.inverseSurface), cssColor(c.onInverseSurface));
    // One arg call fills both uses of %1, so the two handles share a colour. The last rule shrinks
    // the arrow buttons to nothing, leaving just the handle on a clear track.
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
                        "QScrollBar::handle:vertical { background: %1; border-radius: 4px;"
                        " min-height: 24px; }\n"
                        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }\n"
                        "QScrollBar::handle:horizontal { background: %1; border-radius: 4px;"
                        " min-width: 24px; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n")
             .arg(cssColor(withAlpha(c.onSurfaceVariant, 0.4)));
    return s;
}

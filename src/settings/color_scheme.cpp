/*
 * Derives a full light or dark colour scheme from one seed colour. The seed is taken to lightness,
 * chroma and hue; its hue, partly shifted, then feeds several palettes that differ in chroma,
 * while the error palette has a fixed hue. Each role of the scheme is one palette read at a chosen
 * tone, and the brightness only selects the table of tones. Everything is computed from the
 * arguments, with no state kept between calls.
 */
#include "settings/color_scheme.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// sRGB <-> CIE L*a*b* (D65). The tone of a colour is its L*, so a palette is one hue and chroma at
// several L* values, with the chroma reduced until the colour fits sRGB.
double toLinear(double c) {
    // Undoes the sRGB curve, as the matrices below hold only for linear light: 0.5 becomes about
    // 0.214.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c) {
    // The threshold is the other one seen from the linear side, 0.04045 / 12.92. Small values take
    // the straight branch, which keeps pow away from a base near zero.
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The white point. Dividing by it makes white 1, 1, 1, so greys get a* and b* of about 0 and white
// gets L* 100.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double labF(double t) {
    constexpr double d = 6.0 / 29.0;
    // The cube root is infinitely steep at 0, so a straight line replaces it for dark values. Both
    // pieces give 6/29 at the joint.
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}

double labFInverse(double t) {
    constexpr double d = 6.0 / 29.0;
    // Switches at d, not at its cube, because that is labF's value at the joint; the two functions
    // must change together.
    return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

struct Lch {
    double l, c, h; // h in radians
};

Lch toLch(const QColor& color) {
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
    return {l, std::hypot(a, bb), std::atan2(bb, a)};
}

struct LinearRgb {
    double r, g, b;
};

// Linear sRGB of L*, chroma and the hue's cosine and sine, or nothing when it lies outside sRGB.
std::optional<LinearRgb> linearFromLch(double l, double c, double cosH, double sinH) {
    // Runs the steps of toLch backwards. At L* 50, fy is 66 / 116 = 0.569 and y is about 0.184.
    const double a = c * cosH, bb = c * sinH;
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - bb / 200;
    const double x = kXn * labFInverse(fx), y = kYn * labFInverse(fy), z = kZn * labFInverse(fz);
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    // The matrices are rounded, so white or a fully saturated colour may land a hair outside 0..1;
    // the margin keeps it from being rejected.
    constexpr double eps = 1e-4;
    if (r < -eps || r > 1 + eps || g < -eps || g > 1 + eps || b < -eps || b > 1 + eps) {
        return std::nullopt;
    }
    return LinearRgb{r, g, b};
}

QColor toColor(const LinearRgb& c) {
    // The inner clamp removes the margin linearFromLch allows, the outer one any rounding excess
    // of the curve.
    return QColor::fromRgbF(float(std::clamp(fromLinear(std::clamp(c.r, 0.0, 1.0)), 0.0, 1.0)),
                            float(std::clamp(fromLinear(std::clamp(c.g, 0.0, 1.0)), 0.0, 1.0)),
                            float(std::clamp(fromLinear(std::clamp(c.b, 0.0, 1.0)), 0.0, 1.0)));
}

struct TonalPalette {
    double hue;
    // An upper bound: tone() lowers it where sRGB cannot show that much at the given lightness.
    double chroma;

    QColor tone(double l) const {
        // At both ends only black or white is possible, so hue and chroma play no part and the
        // exact colour is returned.
        if (l <= 0) {
            return QColor(0, 0, 0);
        }
        if (l >= 100) {
            return QColor(255, 255, 255);
        }
        const double cosH = std::cos(hue), sinH = std::sin(hue);
        if (const std::optional<LinearRgb> full = linearFromLch(l, chroma, cosH, sinH)) {
            return toColor(*full);
        }
        // Largest chroma that still fits, by halving; only the result is converted to a colour.
        double low = 0, high = chroma;
        // Chroma 0 is the grey of this lightness, the fallback when no midpoint fits.
        LinearRgb best = linearFromLch(l, 0, cosH, sinH).value_or(LinearRgb{0, 0, 0});
        // Throughout, low fits and high does not. After 24 halvings a chroma of 48 is settled to
        // about 0.000003, far finer than an 8-bit channel can show.
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            if (const std::optional<LinearRgb> candidate = linearFromLch(l, mid, cosH, sinH)) {
                low = mid;
                best = *candidate;
            } else {
                high = mid;
            }
        }
        return toColor(best);
    }
};

} // namespace

ColorScheme ColorScheme::fromSeed(QColor seed, ThemeBrightness brightness) {
    const Lch source = toLch(seed);
    const double hue = source.h;
    constexpr double pi = 3.14159265358979323846;
    // A dull seed is lifted to 48 so that the accents stay colourful; a stronger one keeps its own
    // chroma.
    const TonalPalette p{hue, std::max(source.c, 48.0)};
    const TonalPalette s{hue, 16};
    // A turn of 60 degrees. The sum may pass pi without wrapping, since only its sine and cosine
    // are used.
    const TonalPalette t{hue + pi / 3, 24};
    const TonalPalette n{hue, 4};
    const TonalPalette nv{hue, 8};
    // Takes its hue from a fixed red, so errors look the same whatever the seed.
    const TonalPalette e{toLch(QColor(0xB3, 0x26, 0x1E)).h, 60};

    ColorScheme c;
    c.brightness = brightness;
    if (brightness == ThemeBrightness::light) {
        // Paired roles sit far apart in tone, which keeps text readable for any hue: tone 40 has a
        // luminance of about 0.11, a contrast near 6.5 to 1 against tone 100.
        c.primary = p.tone(40), c.onPrimary = p.tone(100), c.primaryContainer = p.tone(90),
        c.onPrimaryContainer = p.tone(10);
        c.secondary = s.tone(40), c.onSecondary = s.tone(100), c.secondaryContainer = s.tone(90),
        c.onSecondaryContainer = s.tone(10);
        c.tertiary = t.tone(40), c.onTertiary = t.tone(100), c.tertiaryContainer = t.tone(90),
        c.onTertiaryContainer = t.tone(10);
        c.error = e.tone(40), c.onError = e.tone(100), c.errorContainer = e.tone(90),
        c.onErrorContainer = e.tone(10);
        c.surface = n.tone(98), c.onSurface = n.tone(10), c.surfaceVariant = nv.tone(90),
        c.onSurfaceVariant = nv.tone(30);
        c.surfaceDim = n.tone(87), c.surfaceBright = n.tone(98);
        // In the light scheme a higher container is darker, from 100 down to 90; in the dark one
        // it is lighter, from 4 up to 22.
        c.surfaceContainerLowest = n.tone(100), c.surfaceContainerLow = n.tone(96),
        c.surfaceContainer = n.tone(94), c.surfaceContainerHigh = n.tone(92),
        c.surfaceContainerHighest = n.tone(90);
        c.outline = nv.tone(50), c.outlineVariant = nv.tone(80);
        // Borrows the primary tone of the opposite brightness, here 80 and in the dark table 40,
        // to suit the inverted surface.
        c.inverseSurface = n.tone(20), c.onInverseSurface = n.tone(95), c.inversePrimary = p.tone(80);
    } else {
        // Accents turn light and their containers dark, so each pair keeps its distance with the
        // roles swapped.
        c.primary = p.tone(80), c.onPrimary = p.tone(20), c.primaryContainer = p.tone(30),
        c.onPrimaryContainer = p.tone(90);
        c.secondary = s.tone(80), c.onSecondary = s.tone(20), c.secondaryContainer = s.tone(30),
        c.onSecondaryContainer = s.tone(90);
        c.tertiary = t.tone(80), c.onTertiary = t.tone(20), c.tertiaryContainer = t.tone(30),
        c.onTertiaryContainer = t.tone(90);
        c.error = e.tone(80), c.onError = e.tone(20), c.errorContainer = e.tone(30),
        c.onErrorContainer = e.tone(90);
        c.surface = n.tone(6), c.onSurface = n.tone(90), c.surfaceVariant = nv.tone(30),
        c.onSurfaceVariant = nv.tone(80);
        c.surfaceDim = n.tone(6), c.surfaceBright = n.tone(24);
        c.surfaceContainerLowest = n.tone(4), c.surfaceContainerLow = n.tone(10),
        c.surfaceContainer = n.tone(12), c.surfaceContainerHigh = n.tone(17),
        c.surfaceContainerHighest = n.tone(22);
        c.outline = nv.tone(60), c.outlineVariant = nv.tone(30);
        c.inverseSurface = n.tone(90), c.onInverseSurface = n.tone(20), c.inversePrimary = p.tone(40);
    }
    c.shadow = QColor(0, 0, 0);
    c.scrim = QColor(0, 0, 0);
    return c;
}

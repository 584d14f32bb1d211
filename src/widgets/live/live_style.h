#pragma once

#include <QColor>
#include <QFont>

// What every live screen shares of its look.
namespace LiveStyle {

// Primary buttons and highlighted states of every live screen.
inline constexpr QRgb kAccentRgb = 0xFF3D7F;
inline const QColor accent{kAccentRgb};

// `base` at `px` pixels and `weight`.
inline QFont font(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

} // namespace LiveStyle

#pragma once

#include <QColor>
#include <QString>

// `color` as a style sheet value, "rgba(r,g,b,a)" with its alpha from 0 to 255.
inline QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

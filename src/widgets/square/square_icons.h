#pragma once

#include <QColor>
#include <QPixmap>

// The square's small icons, drawn rather than shipped so they follow any colour and pixel ratio.
namespace SquareIcons {
QPixmap heart(int size, bool filled, const QColor& color, qreal ratio = 1.0);
QPixmap comment(int size, const QColor& color, qreal ratio = 1.0);
QPixmap brokenImage(int size, const QColor& color, qreal ratio = 1.0);
QPixmap article(int size, const QColor& color, qreal ratio = 1.0);
QPixmap addCircle(int size, const QColor& color, qreal ratio = 1.0);
} // namespace SquareIcons

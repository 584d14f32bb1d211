/*
 * Declares one function per icon, each returning a pixmap for the given logical size, colour and
 * pixel ratio. Callers in the square's widgets pass `devicePixelRatioF()` as the ratio and place
 * the result by its logical size. The colour is fixed once the pixmap is made, so a change of
 * theme or screen needs a fresh call.
 */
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
QPixmap plus(int size, const QColor& color, qreal ratio = 1.0);
QPixmap pencil(int size, const QColor& color, qreal ratio = 1.0);
QPixmap bin(int size, const QColor& color, qreal ratio = 1.0);
QPixmap refresh(int size, const QColor& color, qreal ratio = 1.0);
QPixmap message(int size, const QColor& color, qreal ratio = 1.0);
QPixmap close(int size, const QColor& color, qreal ratio = 1.0);
QPixmap send(int size, const QColor& color, qreal ratio = 1.0);
QPixmap picture(int size, const QColor& color, qreal ratio = 1.0);
QPixmap back(int size, const QColor& color, qreal ratio = 1.0);
} // namespace SquareIcons

#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

// A decoded SVGA movie: plain data, immutable once made, shared between the players that show it.

// One vector shape of a sprite's frame. A shape that keeps the previous frame's shapes is already replaced
// by what it keeps (or by nothing).
struct SvgaShape {
    QPainterPath path; // in the shape's own coordinates
    QTransform transform;
    std::optional<QColor> fill;
    std::optional<QColor> stroke;
    qreal strokeWidth = 0;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    qreal miterLimit = 4;
    QList<qreal> dash; // dash and gap lengths, then the offset; empty: solid
};

// One sprite in one frame.
struct SvgaFrame {
    qreal alpha = 0; // 0: not drawn
    QRectF layout;
    QTransform transform;
    std::optional<QPainterPath> clip; // the mask path, in layout coordinates
    QList<SvgaShape> shapes;
};

struct SvgaSprite {
    QString imageKey;
    std::vector<SvgaFrame> frames; // one per frame of the movie
};

struct SvgaMovie {
    QSizeF viewBox;                // 1..4096 each way
    int fps = 20;                  // 1..60
    int frames = 0;                // at most min(the file's frame count, fps * 15)
    QHash<QString, QImage> images; // decoded pictures by key (premultiplied ARGB)
    std::vector<SvgaSprite> sprites;
    qint64 bytes = 0; // decoded size, for the cache's budget
};

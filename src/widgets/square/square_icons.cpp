/*
 * Paints the icons in code, each call giving a new square pixmap with a transparent background. A
 * shared helper prepares the canvas and passes its side to a drawing lambda, which places points
 * as fractions of that side, so one shape serves every size. Outlines share a pen whose width
 * grows with the icon. Colour and pixel ratio are fixed in the result, so a caller has to ask
 * again when either changes.
 */
#include "widgets/square/square_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// size is in logical units: 24 at ratio 2 gives 48 x 48 pixels, while the lambda still draws in 0
// to 24. The ratio has to be set before the painter is opened, because the painter takes its scale
// from it.
template <typename Draw> QPixmap drawn(int size, qreal ratio, Draw draw) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, qreal(size));
    return pixmap;
}

// A twelfth of the side but at least 1: 24 gives 2, 18 gives 1.5, and 10 gives 1 instead of 0.83.
QPen stroke(const QColor& color, qreal s) {
    QPen pen(color, qMax(1.0, s / 12.0));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

} // namespace

namespace SquareIcons {

QPixmap heart(int size, bool filled, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        QPainterPath path;
        // Starts at the bottom tip, runs up the left side to the notch at (0.5, 0.28) and returns
        // down the right. The control points mirror each other around x = 0.5, so a change on one
        // side needs its match on the other.
        path.moveTo(s * 0.5, s * 0.88);
        path.cubicTo(s * 0.1, s * 0.6, s * 0.02, s * 0.38, s * 0.12, s * 0.22);
        path.cubicTo(s * 0.24, s * 0.05, s * 0.44, s * 0.1, s * 0.5, s * 0.28);
        path.cubicTo(s * 0.56, s * 0.1, s * 0.76, s * 0.05, s * 0.88, s * 0.22);
        path.cubicTo(s * 0.98, s * 0.38, s * 0.9, s * 0.6, s * 0.5, s * 0.88);
        if (filled) {
            // The filled form has no outline, so it is smaller than the outlined one by half a
            // stroke on each side.
            p.fillPath(path, color);
        } else {
            p.setPen(stroke(color, s));
            p.drawPath(path);
        }
    });
}

QPixmap comment(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        QPainterPath path;
        path.addRoundedRect(QRectF(s * 0.1, s * 0.12, s * 0.8, s * 0.58), s * 0.14, s * 0.14);
        QPainterPath tail;
        tail.moveTo(s * 0.3, s * 0.68);
        tail.lineTo(s * 0.25, s * 0.9);
        tail.lineTo(s * 0.48, s * 0.7);
        p.setPen(stroke(color, s));
        // Uniting the bubble with its tail removes the edge between them, so the outline runs
        // around both without a line across the tail's base.
        p.drawPath(path.united(tail));
    });
}

QPixmap brokenImage(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        // Both halves repeat their first point at the end, since drawPolyline does not close a
        // shape. The jagged edges run parallel, the lower one 0.16 of the side beneath the upper,
        // which keeps the crack equally high all along.
        QPolygonF upper{{s * 0.12, s * 0.5}, {s * 0.12, s * 0.12}, {s * 0.88, s * 0.12}, {s * 0.88, s * 0.42},
                        {s * 0.7, s * 0.55}, {s * 0.5, s * 0.42},  {s * 0.3, s * 0.58},  {s * 0.12, s * 0.5}};
        p.drawPolyline(upper);
        QPolygonF lower{{s * 0.12, s * 0.66}, {s * 0.3, s * 0.74},  {s * 0.5, s * 0.58},
                        {s * 0.7, s * 0.71},  {s * 0.88, s * 0.58}, {s * 0.88, s * 0.88},
                        {s * 0.12, s * 0.88}, {s * 0.12, s * 0.66}};
        p.drawPolyline(lower);
    });
}

QPixmap article(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        p.drawRoundedRect(QRectF(s * 0.15, s * 0.12, s * 0.7, s * 0.76), s * 0.08, s * 0.08);
        for (qreal y : {0.32, 0.5, 0.68}) {
            // The third line, at 0.68, stops at 0.55 instead of 0.7, like the short last line of a
            // paragraph.
            p.drawLine(QPointF(s * 0.3, s * y), QPointF(y > 0.6 ? s * 0.55 : s * 0.7, s * y));
        }
    });
}

QPixmap addCircle(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        // The arms end at 0.3 and 0.7 while the ring lies at 0.1 and 0.9, leaving a gap of 0.2 on
        // each side.
        p.drawLine(QPointF(s * 0.5, s * 0.3), QPointF(s * 0.5, s * 0.7));
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
    });
}

QPixmap plus(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        QPen pen = stroke(color, s);
        // Heavier than the shared pen: a ninth of the side and at least 1.5, so 18 gives 2 instead
        // of 1.5.
        pen.setWidthF(qMax(1.5, s / 9.0));
        p.setPen(pen);
        p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.8));
        p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
    });
}

QPixmap pencil(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        QPolygonF body{{s * 0.2, s * 0.8},  {s * 0.24, s * 0.62}, {s * 0.66, s * 0.2},
                       {s * 0.8, s * 0.34}, {s * 0.38, s * 0.76}, {s * 0.2, s * 0.8}};
        p.drawPolyline(body);
        // Runs parallel to the slanted edge at the upper end and sets off the pencil's end piece.
        p.drawLine(QPointF(s * 0.58, s * 0.28), QPointF(s * 0.72, s * 0.42));
    });
}

QPixmap bin(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        p.drawLine(QPointF(s * 0.18, s * 0.26), QPointF(s * 0.82, s * 0.26));
        p.drawLine(QPointF(s * 0.4, s * 0.26), QPointF(s * 0.42, s * 0.14));
        p.drawLine(QPointF(s * 0.42, s * 0.14), QPointF(s * 0.58, s * 0.14));
        p.drawLine(QPointF(s * 0.58, s * 0.14), QPointF(s * 0.6, s * 0.26));
        // The can is left open at the top because its ends, at height 0.26, lie on the lid line,
        // which sticks out by 0.08 on both sides.
        QPolygonF can{{s * 0.26, s * 0.26}, {s * 0.3, s * 0.86}, {s * 0.7, s * 0.86}, {s * 0.74, s * 0.26}};
        p.drawPolyline(can);
        p.drawLine(QPointF(s * 0.43, s * 0.4), QPointF(s * 0.44, s * 0.74));
        p.drawLine(QPointF(s * 0.57, s * 0.4), QPointF(s * 0.56, s * 0.74));
    });
}

QPixmap refresh(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        const QRectF box(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. The arc
        // starts at 60 and spans 290 degrees, so it ends at 350 and leaves a gap of 70.
        p.drawArc(box, 60 * 16, 290 * 16);
        // The arrowhead sits at the arc's 60 degree end; a different start angle would mean moving
        // these points too.
        QPolygonF head{{s * 0.56, s * 0.1}, {s * 0.68, s * 0.24}, {s * 0.52, s * 0.32}};
        p.drawPolyline(head);
    });
}

QPixmap message(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        QPainterPath path;
        path.addRoundedRect(QRectF(s * 0.12, s * 0.16, s * 0.76, s * 0.54), s * 0.1, s * 0.1);
        QPainterPath tail;
        tail.moveTo(s * 0.3, s * 0.68);
        tail.lineTo(s * 0.22, s * 0.88);
        tail.lineTo(s * 0.46, s * 0.7);
        // The tail starts just inside the bubble's lower edge at 0.7, so the two overlap and join
        // into one outline.
        p.drawPath(path.united(tail));
        for (qreal y : {0.36, 0.5}) {
            // The lower text line ends at 0.56, the upper at 0.72.
            p.drawLine(QPointF(s * 0.28, s * y), QPointF(y > 0.4 ? s * 0.56 : s * 0.72, s * y));
        }
    });
}

QPixmap close(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        // The larger side thickens only the pen: at 24 the stroke is 2.8 instead of 2, while the
        // cross keeps its place.
        p.setPen(stroke(color, s * 1.4));
        p.drawLine(QPointF(s * 0.26, s * 0.26), QPointF(s * 0.74, s * 0.74));
        p.drawLine(QPointF(s * 0.74, s * 0.26), QPointF(s * 0.26, s * 0.74));
    });
}

QPixmap send(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.14);
        path.lineTo(s * 0.9, s * 0.5);
        path.lineTo(s * 0.1, s * 0.86);
        // The path turns inward here to (0.56, 0.5) and back out, cutting a thin wedge from the
        // left that parts the two wings.
        path.lineTo(s * 0.2, s * 0.54);
        path.lineTo(s * 0.56, s * 0.5);
        path.lineTo(s * 0.2, s * 0.46);
        path.closeSubpath();
        p.fillPath(path, color);
    });
}

QPixmap picture(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s));
        p.drawRoundedRect(QRectF(s * 0.12, s * 0.18, s * 0.76, s * 0.64), s * 0.08, s * 0.08);
        p.drawEllipse(QPointF(s * 0.36, s * 0.38), s * 0.06, s * 0.06);
        // The ends stay at 0.16 and 0.84, inside the frame's sides at 0.12 and 0.88, so the ridge
        // does not touch the border.
        QPolygonF hills{{s * 0.16, s * 0.74},
                        {s * 0.4, s * 0.52},
                        {s * 0.54, s * 0.64},
                        {s * 0.66, s * 0.54},
                        {s * 0.84, s * 0.72}};
        p.drawPolyline(hills);
    });
}

QPixmap back(int size, const QColor& color, qreal ratio) {
    return drawn(size, ratio, [&](QPainter& p, qreal s) {
        p.setPen(stroke(color, s * 1.3));
        p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.82, s * 0.5));
        // The tip is the same point as the shaft's left end, so the two join; move both together.
        QPolygonF head{{s * 0.46, s * 0.22}, {s * 0.2, s * 0.5}, {s * 0.46, s * 0.78}};
        p.drawPolyline(head);
    });
}

} // namespace SquareIcons

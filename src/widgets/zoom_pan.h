#pragma once

#include <QPointF>
#include <QRectF>

class QImage;
class QMouseEvent;
class QPainter;
class QWheelEvent;

// Wheel zoom (1x to 6x) and drag panning of one picture shown fitted and centred in an area; the full-screen
// picture pages keep one each.
class ZoomPan {
public:
    void wheel(const QWheelEvent* event);
    void press(const QMouseEvent* event);
    // True when the picture moved.
    bool move(const QMouseEvent* event);
    // Draws `image` fitted (never enlarged) into `area`, zoomed and panned, clipped to the area.
    void paint(QPainter& painter, const QImage& image, const QRectF& area) const;

private:
    qreal m_zoom = 1.0;
    QPointF m_offset;
    QPointF m_dragFrom;
};

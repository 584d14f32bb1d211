#pragma once

#include <QPointF>
#include <QRectF>

class QImage;
class QMouseEvent;
class QPainter;
class QWheelEvent;

// Wheel zoom and drag panning of one picture shown fitted and centred in an area, with quarter turns; the
// full-screen picture pages keep one each. The defaults zoom from 1x to 6x by 1.2 a wheel step.
class ZoomPan {
public:
    struct Limits {
        qreal minZoom = 1.0;
        qreal maxZoom = 6.0;
        qreal wheelUp = 1.2;        // factor of one step away from the user
        qreal wheelDown = 1 / 1.2;  // factor of one step towards the user
    };

    ZoomPan() = default;
    explicit ZoomPan(Limits limits)
        : m_limits(limits) {}

    // A vertical delta of 0 does nothing.
    void wheel(const QWheelEvent* event);
    void press(const QMouseEvent* event);
    // True when the picture moved.
    bool move(const QMouseEvent* event);

    qreal zoom() const { return m_zoom; }
    // Clamped to the limits; back at the smallest zoom the picture is centred again when that is 1x.
    void setZoom(qreal zoom);
    // 0..3 quarter turns, each turning the picture clockwise.
    int quarterTurns() const { return m_quarterTurns; }
    void setQuarterTurns(int turns);

    // Draws `image` fitted (never enlarged) into `area`, turned, zoomed and panned, clipped to the area.
    void paint(QPainter& painter, const QImage& image, const QRectF& area) const;

private:
    Limits m_limits;
    qreal m_zoom = 1.0;
    int m_quarterTurns = 0;
    QPointF m_offset;
    QPointF m_dragFrom;
};

/*
 * Keeps zoom, offset and turns as plain numbers that `paint` combines into one painter transform.
 * `press` has to come before a drag, because `move` adds the distance from the last recorded
 * position. Nothing here schedules a repaint, so that is left to the caller.
 */
#include "widgets/zoom_pan.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

void ZoomPan::wheel(const QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        return;
    }
    setZoom(m_zoom * (delta > 0 ? m_limits.wheelUp : m_limits.wheelDown));
}

void ZoomPan::setZoom(qreal zoom) {
    m_zoom = qBound(m_limits.minZoom, zoom, m_limits.maxZoom);
    if (m_zoom == 1.0 && m_limits.minZoom == 1.0) {
        m_offset = {};
    }
}

void ZoomPan::setQuarterTurns(int turns) {
    // C++ keeps the sign in `%`: -1 stays -1, then becomes 3; 5 becomes 1.
    m_quarterTurns = ((turns % 4) + 4) % 4;
}

void ZoomPan::press(const QMouseEvent* event) {
    m_dragFrom = event->position();
}

bool ZoomPan::move(const QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return false;
    }
    m_offset += event->position() - m_dragFrom;
    m_dragFrom = event->position();
    return true;
}

void ZoomPan::paint(QPainter& painter, const QImage& image, const QRectF& area) const {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool sideways = m_quarterTurns % 2 == 1;
    const QSizeF natural = image.size();
    const QSizeF turned = sideways ? natural.transposed() : natural;
    const qreal fit = qMin(1.0, qMin(area.width() / turned.width(), area.height() / turned.height()));
    const QSizeF shown = natural * fit * m_zoom;
    painter.setClipRect(area);
    painter.translate(area.center() + m_offset);
    // Rotating after the translation keeps a drag along the screen axes at every turn.
    painter.rotate(90.0 * m_quarterTurns);
    painter.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), image);
    painter.restore();
}

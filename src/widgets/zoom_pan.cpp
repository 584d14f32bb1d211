#include "widgets/zoom_pan.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

void ZoomPan::wheel(const QWheelEvent* event) {
    const qreal step = event->angleDelta().y() > 0 ? 1.2 : 1 / 1.2;
    m_zoom = qBound(1.0, m_zoom * step, 6.0);
    if (m_zoom == 1.0) {
        m_offset = {};
    }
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
    const QSizeF natural = image.size();
    const qreal fit = qMin(1.0, qMin(area.width() / natural.width(), area.height() / natural.height()));
    const QSizeF shown = natural * fit * m_zoom;
    const QPointF topLeft = area.center() - QPointF(shown.width() / 2, shown.height() / 2) + m_offset;
    painter.setClipRect(area);
    painter.drawImage(QRectF(topLeft, shown), image);
    painter.restore();
}

/*
 * Keeps the latest frame and paints its centred part, scaled to fill the widget without
 * distortion.
 */
#include "platform/qr_module/qr_camera_view.h"

#include <QPainter>

QrCameraView::QrCameraView() {
    // Every pixel is painted: black until the first frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrCameraView::setFrame(const QImage& frame) {
    m_frame = frame;
    update();
}

QRectF QrCameraView::coveredPart(const QSizeF& frame, const QSizeF& area) {
    if (frame.isEmpty() || area.isEmpty()) {
        return {};
    }
    // The larger ratio leaves no side uncovered. A 1920×1080 frame in a 400×400 area scales by
    // about 0.37, so 1080×1080 of it shows, starting at x = 420, y = 0.
    const qreal scale = qMax(area.width() / frame.width(), area.height() / frame.height());
    const QSizeF shown(area.width() / scale, area.height() / scale);
    return {QPointF((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2), shown};
}

void QrCameraView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF source = coveredPart(m_frame.size(), size());
    if (source.isEmpty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), m_frame, source);
}

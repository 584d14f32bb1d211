/*
 * Shows the latest video frame, cropped to fill the widget. presentFrame stores the frame and
 * schedules a repaint, so frames arriving between two paints are counted but just the last is
 * drawn.
 */
#include "ui_platform/rtc_canvas_view.h"

#include <QPainter>

RtcCanvasView::RtcCanvasView(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 16);
}

void RtcCanvasView::presentFrame(const QImage& frame) {
    m_frame = frame;
    ++m_frameCount;
    update();
}

void RtcCanvasView::installAsCanvasFactory() {
    RtcCanvasFactory::install([]() -> QObject* { return new RtcCanvasView(); });
}

void RtcCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // WA_OpaquePaintEvent promises that every pixel is painted, so black goes down even without a
    // frame.
    p.fillRect(rect(), Qt::black);
    if (m_frame.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    // Aspect fill: scale until both sides are covered, then show the centre.
    const QSizeF scaled = QSizeF(m_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // A 1920x1080 frame in a 400x400 widget scales by about 0.37, so 1080x1080 of it shows,
    // starting at x = 420.
    const qreal factor = scaled.width() / m_frame.width();
    const QSizeF shown(width() / factor, height() / factor);
    const QRectF source(
        QPointF((m_frame.width() - shown.width()) / 2, (m_frame.height() - shown.height()) / 2), shown);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), m_frame, source);
}

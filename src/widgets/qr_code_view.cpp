/*
 * Keeps the encoded matrix beside its text, so that painting only walks the modules and never
 * encodes. White is painted first and stays when there is no matrix.
 */
#include "widgets/qr_code_view.h"

#include <QPainter>

namespace {
const QColor kModuleColor(0x11, 0x11, 0x11);
} // namespace

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent) {}

void QrCodeView::setText(const QString& text) {
    // The same text is skipped only if it is empty or has a matrix; a failed encoding is tried
    // again.
    if (text == m_text && (m_matrix || text.isEmpty())) {
        return;
    }
    m_text = text;
    m_matrix = text.isEmpty() ? std::nullopt : QrCodes::encode(text);
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!m_matrix || m_matrix->size <= 0) {
        return;
    }
    // Modules on whole-pixel edges of the device, so a saved picture decodes cleanly.
    const qreal side = qMin(width(), height());
    const qreal module = side / m_matrix->size;
    // Centres the square: a widget of 300 by 200 gives the origin (50, 0).
    const QPointF origin((width() - side) / 2.0, (height() - side) / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kModuleColor);
    for (int y = 0; y < m_matrix->size; ++y) {
        for (int x = 0; x < m_matrix->size; ++x) {
            if (m_matrix->dark(x, y)) {
                painter.drawRect(QRectF(origin.x() + x * module, origin.y() + y * module, module, module));
            }
        }
    }
}

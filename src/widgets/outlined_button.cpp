#include "widgets/outlined_button.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace {

constexpr int kOutlinedRadius = 16;
constexpr int kOutlinedPadX = 16;
constexpr int kOutlinedPadY = 6;
constexpr int kOutlinedBorder = 1;

} // namespace

OutlinedButton::OutlinedButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

QSize OutlinedButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * (kOutlinedPadX + kOutlinedBorder),
            metrics.height() + 2 * (kOutlinedPadY + kOutlinedBorder)};
}

QSize OutlinedButton::minimumSizeHint() const {
    return sizeHint();
}

void OutlinedButton::paintEvent(QPaintEvent*) {
    const ColorScheme& colors = AppTheme::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus shows as a border in the label's colour.
    p.setPen(QPen(hasFocus() && isEnabled() ? colors.primary : colors.outline, kOutlinedBorder));
    p.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = qMin<qreal>(kOutlinedRadius, frame.height() / 2);
    p.drawRoundedRect(frame, radius, radius);
    p.setPen(isEnabled() ? colors.primary : colors.onSurfaceVariant);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

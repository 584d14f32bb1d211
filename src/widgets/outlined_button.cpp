/*
 * Paints a flat push button by hand, with colours read from the current theme at each paint, so a
 * theme change needs only a repaint.
 */
#include "widgets/outlined_button.h"

#include "theme/app_theme.h"
#include "widgets/button_styles.h"

#include <QPainter>

OutlinedButton::OutlinedButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

// Text plus padding and border on both sides; minimumSizeHint() returns the same, so layouts do
// not squeeze the label.
QSize OutlinedButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * (outlined::padX + outlined::border),
            metrics.height() + 2 * (outlined::padY + outlined::border)};
}

QSize OutlinedButton::minimumSizeHint() const {
    return sizeHint();
}

void OutlinedButton::paintEvent(QPaintEvent*) {
    const ColorScheme& colors = AppTheme::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus shows as a border in the label's colour.
    p.setPen(QPen(hasFocus() && isEnabled() ? colors.primary : colors.outline, outlined::border));
    p.setBrush(Qt::NoBrush);
    // Half a pixel in, so that a 1 px stroke centred on the frame is not clipped at the widget's
    // edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Capped at half the height, where the ends become semicircles.
    const qreal radius = qMin<qreal>(outlined::radius, frame.height() / 2);
    p.drawRoundedRect(frame, radius, radius);
    p.setPen(isEnabled() ? colors.primary : colors.onSurfaceVariant);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

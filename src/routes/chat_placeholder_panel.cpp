/*
 * Paints the whole widget on each paint event, background first and then the centred text over it,
 * taking both colours from the current theme every time.
 */
#include "routes/chat_placeholder_panel.h"

#include "theme/app_theme.h"

#include <QPainter>

ChatPlaceholderPanel::ChatPlaceholderPanel(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chatPlaceholder"));
}

void ChatPlaceholderPanel::paintEvent(QPaintEvent*) {
    const ThemeTokens& theme = AppTheme::current();
    QPainter painter(this);
    painter.fillRect(rect(), theme.pageBackground);
    painter.setPen(theme.secondaryText);
    painter.drawText(rect(), Qt::AlignCenter, text.toString());
}

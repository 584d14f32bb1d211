/*
 * Gives a push button its outlined look through one style sheet; the colours are read from the
 * current theme at the moment of the call, so a later theme change needs another call.
 */
#include "widgets/button_styles.h"

#include "theme/app_theme.h"

#include <QPushButton>

void makeOutlined(QPushButton* button) {
    const ColorScheme& colors = AppTheme::current().scheme;
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: %4px solid %2; border-radius: %5px;"
                       " padding: %6px %7px; background: transparent; }"
                       " QPushButton:disabled { color: %3; }")
            .arg(colors.primary.name(), colors.outline.name(), colors.onSurfaceVariant.name())
            .arg(outlined::border)
            .arg(outlined::radius)
            .arg(outlined::padY)
            .arg(outlined::padX));
}

#include "screens/profile/profile_widgets.h"

#include "theme/app_theme.h"
#include "widgets/progress_ring.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ProfileWidgets {

QFrame* card(int padding) {
    const ColorScheme& c = AppTheme::current().scheme;
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("profileCard"));
    const QColor fill = c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface;
    frame->setStyleSheet(QStringLiteral("#profileCard { background: %1; border-radius: 12px; }").arg(fill.name()));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    return frame;
}

void styleFilled(QPushButton* button) {
    const ColorScheme& c = AppTheme::current().scheme;
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px;"
                       " padding: 16px 16px; font-weight: 600; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(c.primary.name(), c.onPrimary.name(), c.surfaceContainerHighest.name(), c.outline.name()));
}

void styleOutlined(QPushButton* button) {
    const ColorScheme& c = AppTheme::current().scheme;
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                         " border-radius: 20px; padding: 16px 16px; font-weight: 600; }"
                                         "QPushButton:disabled { color: %3; border-color: %4; }")
                              .arg(c.primary.name(), c.outline.name(), c.outline.name(), c.outlineVariant.name()));
}

QWidget* centredProgress(const QString& text) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(new ProgressRing(32, 3), 0, Qt::AlignCenter);
    if (!text.isEmpty()) {
        column->addSpacing(12);
        auto* label = new QLabel(text);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    column->addStretch(1);
    return page;
}

} // namespace ProfileWidgets

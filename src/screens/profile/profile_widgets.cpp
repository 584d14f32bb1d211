/*
 * Makes the styled cards, buttons and progress page that several screens use. Each styled widget
 * goes through keepStyled, which takes a function that builds the style sheet rather than a
 * finished string. The colours are therefore read from the current theme each time the sheet is
 * applied, both at once and on a later theme change.
 */
#include "screens/profile/profile_widgets.h"

#include "theme/app_theme.h"
#include "widgets/progress_ring.h"
#include "widgets/theme_follower.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ProfileWidgets {

namespace {

const QString kStyle = QStringLiteral("profileStyle");

QString cardSheet() {
    const ColorScheme& c = AppTheme::current().scheme;
    // Falls back to the plain surface colour for a scheme that does not set the low container
    // colour. The selector goes by object name, so widgets inside the card do not inherit the
    // fill.
    const QColor fill = c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface;
    return QStringLiteral("#profileCard { background: %1; border-radius: 12px; }").arg(fill.name());
}

QString filledSheet() {
    const ColorScheme& c = AppTheme::current().scheme;
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 20px;"
                          " padding: 16px 16px; font-weight: 600; }"
                          "QPushButton:disabled { background: %3; color: %4; }")
        .arg(c.primary.name(), c.onPrimary.name(), c.surfaceContainerHighest.name(), c.outline.name());
}

QString outlinedSheet() {
    const ColorScheme& c = AppTheme::current().scheme;
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                          " border-radius: 20px; padding: 16px 16px; font-weight: 600; }"
                          "QPushButton:disabled { color: %3; border-color: %4; }")
        .arg(c.primary.name(), c.outline.name(), c.outline.name(), c.outlineVariant.name());
}

// Sets the sheet now and again on every theme change.
void keepStyled(QWidget* widget, std::function<QString()> sheet) {
    // The raw pointer is captured, so the callback must not run after the widget is gone; the
    // widget is also what the follower is registered on.
    const auto apply = [widget, sheet = std::move(sheet)] { widget->setStyleSheet(sheet()); };
    apply();
    ThemeFollower::follow(widget, kStyle, apply);
}

} // namespace

QFrame* card(int padding) {
    auto* frame = new QFrame;
    // Must match the selector in cardSheet, or the card gets neither fill nor rounding.
    frame->setObjectName(QStringLiteral("profileCard"));
    keepStyled(frame, cardSheet);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    return frame;
}

// The caller's rules are appended after the base sheet, so they win over base rules of equal
// weight. An empty function is tested for and leaves the base sheet alone.
void styleFilled(QPushButton* button, std::function<QString()> moreRules) {
    button->setCursor(Qt::PointingHandCursor);
    keepStyled(button, [moreRules = std::move(moreRules)] {
        return moreRules ? filledSheet() + moreRules() : filledSheet();
    });
}

void styleOutlined(QPushButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    keepStyled(button, outlinedSheet);
}

QWidget* centredProgress(const QString& text) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Equal stretches above and below keep the ring and its text in the vertical middle.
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

/*
 * Builds the back arrow, title and row that page headers are made of, and joins them in
 * rowWithBack(). Sizes, colours and margins are read from the theme once, at creation.
 */
#include "widgets/page_header.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

namespace PageHeader {

// `parent` must not be null: its pixel ratio sets the icon's resolution.
QToolButton* backButton(QWidget* parent) {
    auto* back = new QToolButton(parent);
    back->setObjectName(QStringLiteral("pageBack"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setIconSize(QSize(22, 22));
    back->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/arrow_back.svg"), 22,
                                      AppTheme::current().scheme.onSurface, parent->devicePixelRatioF())));
    return back;
}

// The row has no parent yet; the caller must put it into a layout or widget, which then owns it.
QHBoxLayout* row() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* header = new QHBoxLayout;
    header->setContentsMargins(tokens.spacingSmall, tokens.spacingMedium, tokens.spacingMedium,
                               tokens.spacingSmall);
    return header;
}

QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so that markup in a title shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QHBoxLayout* rowWithBack(QWidget* page, const QString& text, std::function<void()> back) {
    QHBoxLayout* header = row();
    QToolButton* arrow = backButton(page);
    QObject::connect(arrow, &QToolButton::clicked, page, [back = std::move(back)] {
        // An empty std::function throws when called, so a page may pass none.
        if (back) {
            back();
        }
    });
    header->addWidget(arrow);
    header->addSpacing(AppTheme::current().spacingSmall);
    header->addWidget(title(text, page), 1);
    return header;
}

} // namespace PageHeader

#include "widgets/page_header.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

namespace PageHeader {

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

QHBoxLayout* row() {
    const ThemeTokens& tokens = AppTheme::current();
    auto* header = new QHBoxLayout;
    header->setContentsMargins(tokens.spacingSmall, tokens.spacingMedium, tokens.spacingMedium,
                               tokens.spacingSmall);
    return header;
}

QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace PageHeader

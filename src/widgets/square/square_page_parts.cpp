/*
 * Builds the small widgets that several pages share: plain labels, app-bar buttons and a centring
 * page. The widgets are created without a parent, so the caller has to add them to a layout or
 * parent that will own them.
 */
#include "widgets/square/square_page_parts.h"

#include "theme/app_theme.h"

#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace SquarePageParts {

QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color) {
    auto* label = new QLabel(text);
    // The default format guesses, and text that looks like HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // The default colour is invalid and leaves the inherited palette alone.
    if (color.isValid()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    }
    return label;
}

QColor mutedColor(const ThemeTokens& tokens) {
    return tokens.secondaryText.isValid() ? tokens.secondaryText : tokens.scheme.onSurfaceVariant;
}

QToolButton* barButton(const QPixmap& icon, const QString& tip, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(QIcon(icon));
    // Uses logical size: a 48-pixel pixmap at ratio 2 gives an icon of 24.
    button->setIconSize(icon.deviceIndependentSize().toSize());
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QWidget* centredPage(QWidget* child) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Spare height is split 1 to 2, so 300 free pixels put 100 above the child and 200 below.
    column->addStretch(1);
    column->addWidget(child, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return page;
}

} // namespace SquarePageParts

/*
 * Frames a sign-in page and styles its fields and buttons. The content sits in a scroll view under
 * a spacer, and relayout() recomputes the spacer, the centring box and the toast position on every
 * resize. The toast is a direct child outside the layouts, so it floats over the page, and one
 * timer hides it. The styling functions write palette colours into style sheets as text, so each
 * styles its widget at once and then registers the same work with ThemeFollower.
 */
#include "widgets/auth_page_scaffold.h"

#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"
#include "widgets/theme_follower.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

// The toast is near-black in every theme, with white text; the sign-in pages keep one red for field errors.
constexpr QColor kAuthError(0xd3, 0x2f, 0x2f);

AuthPageScaffold::AuthPageScaffold(QWidget* content, Layout layout, QWidget* parent)
    : QWidget(parent)
    , m_layout(layout)
    , m_scroll(new QScrollArea(this))
    , m_topSpace(new QWidget)
    , m_centreBox(new QWidget)
    , m_toast(new QLabel(this))
    , m_toastTimer(Clock::instance().createTimer(this)) {
    // Lets the page grow to fill the viewport; the centring below depends on that.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("authPage"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(m_layout.sidePadding, 0, m_layout.sidePadding, m_layout.bottomPadding);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(m_topSpace);

    // Centres the content vertically inside a box at least as tall as what is left of the view.
    auto* centreLayout = new QVBoxLayout(m_centreBox);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    content->setMaximumWidth(m_layout.maxContentWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The 100:1 stretch gives the content nearly all the width until it reaches its maximum, and
    // the side stretches share the rest. In an 800 wide view with 24 of padding on both sides, 752
    // remain: 420 for the content and 166 on either side.
    row->addWidget(content, 100);
    row->addStretch(1);
    centreLayout->addLayout(row);
    centreLayout->addStretch(1);
    pageLayout->addWidget(m_centreBox, 1);
    m_scroll->setWidget(page);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_toast->setObjectName(QStringLiteral("authToast"));
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setWordWrap(true);
    m_toast->setAlignment(Qt::AlignCenter);
    m_toast->setStyleSheet(QStringLiteral("QLabel#authToast { background: %1; color: white;"
                                          " border-radius: 8px; padding: 12px 16px; }")
                               .arg(cssColor(kToastFill)));
    // Hidden explicitly, or the label would appear together with its parent; isToastVisible()
    // reads the same flag.
    m_toast->hide();
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &ClockTimer::timeout, m_toast, &QWidget::hide);
    relayout();
}

int AuthPageScaffold::topSpaceFor(const Layout& layout, int availableHeight) {
    // With the default layout a height of 600 gives 48, 300 gives 24 and is raised to 32, and 1000
    // gives 80 and is cut to 72. The clamp requires minTop to be no greater than maxTop.
    const int top = int(availableHeight * layout.topFraction);
    return std::clamp(top, layout.minTop, layout.maxTop);
}

void AuthPageScaffold::showToast(const QString& text) {
    // Stopped first, so the time left from an earlier message cannot hide the new one early.
    m_toastTimer->stop();
    m_toast->hide();
    if (text.isEmpty()) {
        return;
    }
    m_toast->setText(ShownText::cut(text, ShownText::messageChars));
    // Placed after the text is set, because the label's height depends on it.
    placeToast();
    m_toast->show();
    m_toast->raise();
    m_toastTimer->start(toastDurationMs);
}

QString AuthPageScaffold::toastText() const {
    // The text stays after the toast has hidden; isToastVisible() tells whether it is showing.
    return m_toast->text();
}

bool AuthPageScaffold::isToastVisible() const {
    return !m_toast->isHidden();
}

void AuthPageScaffold::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void AuthPageScaffold::mousePressEvent(QMouseEvent* event) {
    // Focus is cleared only when it lies inside this page, so a click here leaves other parts of
    // the window alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    QWidget::mousePressEvent(event);
}

void AuthPageScaffold::relayout() {
    // The viewport may have no height before the first layout; the widget's own height stands in.
    const int available = m_scroll->viewport()->height() > 0 ? m_scroll->viewport()->height() : height();
    const int top = topSpaceFor(m_layout, available);
    m_topSpace->setFixedHeight(top);
    // Spacer, box and bottom padding add up to the available height: 48 + 520 + 32 = 600. Short
    // content is centred without scrolling, and taller content makes the box grow.
    m_centreBox->setMinimumHeight(std::max(0, available - top - m_layout.bottomPadding));
    placeToast();
}

void AuthPageScaffold::placeToast() {
    const int width = std::min(this->width() - 32, 480);
    // The width is fixed before adjustSize(), so the height is that of the wrapped text. A 1000
    // wide page gives 480, 400 gives 368, and a very narrow one still gets 120.
    m_toast->setFixedWidth(std::max(width, 120));
    m_toast->adjustSize();
    m_toast->move((this->width() - m_toast->width()) / 2, height() - m_toast->height() - 24);
}

QColor authErrorColor() {
    return kAuthError;
}

namespace {

// The application palette, not the widget's: a widget's own style sheet turns its palette into the colours
// of the theme it was styled in.
QPalette themePalette() {
    return QApplication::palette();
}

const QString kLeadingIcon = QStringLiteral("authLeadingIcon");

void styleInput(QLineEdit* field, AuthIcon leading, bool hasError) {
    const QPalette palette = themePalette();
    const QIcon icon = authIcon(leading, palette.color(QPalette::PlaceholderText));
    // Found again by its object name, so restyling swaps the icon; adding an action each time
    // would pile up symbols.
    if (auto* action = field->findChild<QAction*>(kLeadingIcon, Qt::FindDirectChildrenOnly)) {
        action->setIcon(icon);
    } else {
        field->addAction(icon, QLineEdit::LeadingPosition)->setObjectName(kLeadingIcon);
    }
    const QString outline = hasError ? authErrorColor().name() : palette.color(QPalette::Mid).name();
    const QString focused = hasError ? authErrorColor().name() : palette.color(QPalette::Highlight).name();
    // Border and padding add up to the same in both states (1 + 17 = 2 + 16 and 1 + 13 = 2 + 12),
    // so the text does not shift when the field gains focus.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 14px;"
                       " padding: 17px 13px; }"
                       "QLineEdit:focus { border: 2px solid %3; padding: 16px 12px; }")
            .arg(palette.color(QPalette::Base).name(), outline, focused));
}

void stylePrimaryButton(QPushButton* button) {
    const QPalette palette = themePalette();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                       " font-weight: 600; padding: 0 16px; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(palette.color(QPalette::Highlight).name(), palette.color(QPalette::HighlightedText).name(),
                 palette.color(QPalette::Midlight).name(),
                 palette.color(QPalette::Disabled, QPalette::ButtonText).name()));
}

void styleSecondaryButton(QPushButton* button) {
    const QPalette palette = themePalette();
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 14px;"
                       " padding: 0 16px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(palette.color(QPalette::Highlight).name(), palette.color(QPalette::AlternateBase).name(),
                 palette.color(QPalette::Disabled, QPalette::ButtonText).name()));
}

const QString kAuthStyle = QStringLiteral("authStyle");

} // namespace

void authInputDecoration(QLineEdit* field, const QString& label, AuthIcon leading, bool hasError) {
    field->setPlaceholderText(label);
    styleInput(field, leading, hasError);
    // hasError is captured by value, so a change of error state has to come through this function
    // again; otherwise a theme change would bring back the old outline.
    ThemeFollower::follow(field, kAuthStyle,
                          [field, leading, hasError] { styleInput(field, leading, hasError); });
}

void authPrimaryButtonStyle(QPushButton* button) {
    stylePrimaryButton(button);
    ThemeFollower::follow(button, kAuthStyle, [button] { stylePrimaryButton(button); });
}

void authSecondaryButtonStyle(QPushButton* button) {
    button->setFlat(true);
    styleSecondaryButton(button);
    ThemeFollower::follow(button, kAuthStyle, [button] { styleSecondaryButton(button); });
}

/*
 * Builds a full-window reading page in code and opens it over the window that holds a given
 * widget. `open` is the way in, since the constructor is private: it makes the page, parents it to
 * the window, hands the text to the view and keeps the callable that `showPageOverWindow` returns.
 * The back button and Escape both end in `dismiss`, which runs that callable at most once.
 * `eventFilter` refits the page when it sees its parent resize.
 */
#include "widgets/message_bubble/long_text_viewer_page.h"

#include "l10n/conversation_view_texts.h"
#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/long_text_view.h"
#include "widgets/overlay_focus.h"
#include "widgets/page_over_window.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

// The three members start without a parent; the layouts below give them one, so Qt deletes them
// with the page. The text is not set here but in `open`.
LongTextViewerPage::LongTextViewerPage(const QString& title)
    : m_back(new QToolButton)
    , m_title(new QLabel)
    , m_view(new LongTextView) {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& scheme = tokens.scheme;
    setObjectName(QStringLiteral("longTextViewerPage"));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#longTextViewerPage { background: %1; }").arg(scheme.surface.name()));

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("longTextBar"));
    bar->setFixedHeight(tokens.appBarToolbarHeight + 8);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingLarge, 0);
    barRow->setSpacing(tokens.appBarTitleSpacing);
    // A theme may leave the app bar colours invalid; the icon here and the title below then take
    // `onSurface`.
    const QColor icon = tokens.appBarIconColor.isValid() ? tokens.appBarIconColor : scheme.onSurface;
    m_back->setObjectName(QStringLiteral("longTextBack"));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFixedSize(40, 40);
    m_back->setIconSize(QSize(tokens.appBarIconSize, tokens.appBarIconSize));
    m_back->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/arrow_back.svg"), tokens.appBarIconSize, icon,
                                        devicePixelRatioF())));
    m_back->setToolTip(ConversationViewTexts::back());
    m_back->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_back, &QToolButton::clicked, this, &LongTextViewerPage::dismiss);
    barRow->addWidget(m_back);
    m_title->setObjectName(QStringLiteral("longTextTitle"));
    // Without this, QLabel guesses the format and could render a title holding markup as rich
    // text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(ShownText::cut(title, ShownText::nameChars));
    QFont titleFont = tokens.appBarTitleFont;
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    const QColor titleColor = tokens.appBarTitleColor.isValid() ? tokens.appBarTitleColor : scheme.onSurface;
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(titleColor.name()));
    barRow->addWidget(m_title, 1);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(scheme.outlineVariant.name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addWidget(divider);
    // Bar and divider have fixed heights, so the stretch gives the view all the height that is
    // left.
    column->addWidget(m_view, 1);
}

LongTextViewerPage* LongTextViewerPage::open(QWidget* context, const QString& text, const QString& title) {
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    auto* page = new LongTextViewerPage(title);
    // The window now owns the page and is the `parentWidget()` that `eventFilter` compares with.
    page->setParent(window);
    page->m_view->setText(text);
    page->m_pop = showPageOverWindow(page, window, {});
    // The view takes its size now, so its first paint already shows the text.
    page->layout()->activate();
    // Key presses the view ignores travel up to the page, where `keyPressEvent` handles Escape.
    page->m_view->setFocus(Qt::OtherFocusReason);
    return page;
}

// The title as shown, after `ShownText::cut`, so it can differ from the string given to `open`.
QString LongTextViewerPage::title() const {
    return m_title->text();
}

void LongTextViewerPage::dismiss() {
    if (m_pop) {
        // Taken out and cleared before the call: a second dismiss during or after it finds nothing
        // to run, and the local callable stays alive even if the call destroys the page.
        const std::function<void()> pop = std::move(m_pop);
        m_pop = nullptr;
        pop();
    }
}

void LongTextViewerPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LongTextViewerPage::eventFilter(QObject* watched, QEvent* event) {
    // The base class returns false afterwards, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(pageAreaBelowTitleBar(parentWidget()));
    }
    return QWidget::eventFilter(watched, event);
}

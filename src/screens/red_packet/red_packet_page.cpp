/*
 * Lays a page with its own coloured bar over a window, below the title bar, and hands the page's
 * result to the coroutine that pushed it. push() parents and shows the page, then awaits the
 * Result it shares with it. The back button, the Escape and Back keys and the mouse's back button
 * all go through close(), which completes that Result. The destructor completes it with nothing,
 * so a page destroyed along with its window still releases the waiter.
 */
#include "screens/red_packet/red_packet_page.h"

#include "theme/app_theme.h"
#include "utils/async/completer.h"
#include "utils/async/page_wait.h"
#include "widgets/overlay_focus.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

QLabel* redPacketLabel(const QString& text, int px, const QString& style, QFont::Weight weight) {
    auto* l = new QLabel(text);
    // Names and greetings come from other users; QLabel's automatic detection would otherwise
    // render markup in them as rich text.
    l->setTextFormat(Qt::PlainText);
    QFont font = l->font();
    font.setPixelSize(px);
    font.setWeight(weight);
    l->setFont(font);
    l->setStyleSheet(style);
    return l;
}

// Held by shared pointer from both the page and push(), so the completer outlives the page while
// the waiter still needs it.
struct RedPacketPage::Result {
    Completer<std::optional<Json>> done;
};

RedPacketPage::RedPacketPage(const QString& title, const QColor& barColor, const QColor& barText,
                             const QColor& background)
    : m_result(std::make_shared<Result>())
    , m_title(new QLabel(title))
    , m_back(new QToolButton)
    , m_body(new QVBoxLayout) {
    const ThemeTokens& tokens = AppTheme::current();
    // A QWidget subclass doesn't paint a style sheet background by itself without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("redPacketPage"));
    setStyleSheet(QStringLiteral("QWidget#redPacketPage { background: %1; }").arg(background.name()));
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("redPacketBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#redPacketBar { background: %1; }").arg(barColor.name()));
    bar->setFixedHeight(56);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAutoRaise(true);
    m_back->setText(QStringLiteral("‹"));
    m_back->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; font-size: 26px; border: none; }").arg(barText.name()));
    m_back->setCursor(Qt::PointingHandCursor);
    // The lambda drops the signal's checked flag, so close() runs with its default argument.
    connect(m_back, &QToolButton::clicked, this, [this] { close(); });
    QFont font = m_title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(barText.name()));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingLarge, 0);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addLayout(m_body, 1);
}

RedPacketPage::~RedPacketPage() {
    m_result->done.complete(std::nullopt);
}

QString RedPacketPage::title() const {
    return m_title->text();
}

// Takes ownership of the page: it is deleted here when there is no window to show it in, and
// otherwise belongs to the window until close() disposes of it.
QCoro::Task<std::optional<RedPacketPage::Json>> RedPacketPage::push(QWidget* context, RedPacketPage* page) {
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        delete page;
        co_return std::nullopt;
    }
    // Copied before the wait, because the page may be gone by the time the coroutine resumes.
    std::shared_ptr<Result> result = page->m_result;
    page->setParent(window);
    page->setGeometry(pageAreaBelowTitleBar(window));
    window->installEventFilter(page);
    // setParent() hides a widget, so showing has to come after it; raise() then puts the page
    // above the window's other children.
    page->show();
    page->raise();
    // Key presses go to the focused widget and then up its parents, so Escape reaches
    // keyPressEvent() only while the focus is within the page.
    takeOverlayFocus(page);
    PageWait<std::optional<Json>> waiting = whilePageLives(context, result->done.future());
    const std::optional<Json> value = co_await std::move(waiting);
    co_return value;
}

void RedPacketPage::close(std::optional<Json> result) {
    // deleteLater() leaves the page alive until the event loop runs again, so a second close can
    // still arrive. The first call's result is the one that counts.
    if (m_closed) {
        return;
    }
    m_closed = true;
    hide();
    // Deletion is deferred because close() is called from the page's own event handlers and from
    // its button's signal.
    deleteLater();
    m_result->done.complete(std::move(result));
}

bool RedPacketPage::eventFilter(QObject* watched, QEvent* event) {
    // The page isn't in a layout of the window, so it has to follow each resize itself. The event
    // is still passed on, and the window handles it as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(pageAreaBelowTitleBar(parentWidget()));
    }
    return QWidget::eventFilter(watched, event);
}

void RedPacketPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        close();
        // Returning without the base call leaves the key event accepted, so the same press doesn't
        // also travel on to the window beneath.
        return;
    }
    QWidget::keyPressEvent(event);
}

void RedPacketPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

/*
 * Shows a page as a window-filling overlay and lets a coroutine wait until the page is gone.
 * open() wraps the page in a PageOverlay, passes a close function out through wire and turns the
 * way the overlay finished into a bool: finishing with a value means the page closed itself,
 * finishing with nothing means it was left. closeAll() finishes the overlays of a window with
 * nothing, so their waiting callers read false. openRedPacketForm() only translates its arguments,
 * since that screen opens itself.
 */
#include "screens/chat/detail/chat_detail_pages.h"

#include "screens/red_packet/send_red_packet_screen.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "widgets/snack_bar_host.h"
#include "widgets/window_overlay.h"

#include <QKeyEvent>
#include <QPointer>
#include <QToolButton>

namespace ChatDetailPages {

namespace {

// A window-filling layer holding one page.
class PageOverlay : public WindowOverlay {
public:
    PageOverlay(QWidget* window, QWidget* page, std::function<void()> back)
        : WindowOverlay(window, AppTheme::current().pageBackground.isValid()
                                    ? AppTheme::current().scheme.surface
                                    : QColor(Qt::white))
        , m_page(page)
        , m_back(std::move(back)) {
        setObjectName(QStringLiteral("chatDetailPageOverlay"));
        // The overlay becomes the page's parent, so the page is deleted with it and m_page stays
        // usable in placeCard().
        page->setParent(this);
        setKeepsTitleBar(true);
    }

    // Leaves the page: through its own back handling when it has one.
    void goBack() {
        if (m_back) {
            m_back();
        } else {
            finish(std::nullopt);
        }
    }

protected:
    QRect cardGeometry() const override { return rect(); }
    void keyPressEvent(QKeyEvent* event) override {
        // Without a back function the key goes on to WindowOverlay, which decides what it does.
        if (m_back && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back)) {
            goBack();
            return;
        }
        WindowOverlay::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (m_back && event->button() == Qt::BackButton) {
            event->accept();
            goBack();
            return;
        }
        WindowOverlay::mousePressEvent(event);
    }
    void placeCard() override {
        m_page->setGeometry(rect());
        m_page->show();
    }

private:
    QWidget* m_page;
    std::function<void()> m_back;
};

} // namespace

QCoro::Task<bool> open(QWidget* context, QWidget* page,
                       const std::function<void(std::function<void()>)>& wire, std::function<void()> back) {
    if (!context || !context->window()) {
        // The page has no overlay to own it yet, so it is deleted here; wire has not run, so the
        // caller holds no close function either.
        delete page;
        co_return false;
    }
    auto* overlay = new PageOverlay(context->window(), page, std::move(back));
    // The page covers the hosts below it: its own messages show on it.
    if (!page->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
        new SnackBarHost(page);
    }
    QPointer<PageOverlay> guard(overlay);
    if (wire) {
        // The caller may keep this function and call it late or twice, hence both tests. The 0
        // carries no meaning: a value of whatever size makes has_value() true below.
        wire([guard] {
            if (guard && !guard->isFinished()) {
                guard->finish(0);
            }
        });
    }
    // The page's own back arrow leaves it as Escape does.
    for (QToolButton* arrow : page->findChildren<QToolButton*>(QStringLiteral("pageBack"))) {
        QObject::connect(arrow, &QToolButton::clicked, overlay, [guard] {
            if (guard) {
                guard->goBack();
            }
        });
    }
    PageWait<std::optional<int>> running = whilePageLives(context, WindowOverlay::run(overlay));
    const std::optional<int> answer = co_await std::move(running);
    co_return answer.has_value();
}

void closeAll(QWidget* context) {
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        return;
    }
    const QList<PageOverlay*> pages = window->findChildren<PageOverlay*>(Qt::FindDirectChildrenOnly);
    // The list is a snapshot in stacking order, bottom first, so walking it backwards finishes the
    // top page first.
    for (auto it = pages.crbegin(); it != pages.crend(); ++it) {
        if (!(*it)->isFinished()) {
            (*it)->finish(std::nullopt);
        }
    }
}

QCoro::Task<std::optional<Json>> openRedPacketForm(QWidget* context, RedPacketFormArgs args) {
    SendRedPacketScreen::Inputs inputs;
    inputs.scene = args.scene;
    inputs.packetType = args.packetType;
    inputs.toPlayerId = args.receiverId;
    inputs.groupId = args.groupId;
    // An empty label leaves targetName as the form's inputs had it instead of overwriting it with
    // an empty string.
    if (!args.receiverLabel.isEmpty()) {
        inputs.targetName = args.receiverLabel;
    }
    PageWait<std::optional<Json>> opening =
        whilePageLives(context, SendRedPacketScreen::open(context, std::move(inputs)));
    co_return co_await std::move(opening);
}

} // namespace ChatDetailPages

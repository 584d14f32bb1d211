/*
 * Runs the live room page for a viewer or a host by building its layers once and then deriving
 * their state from the room controller. Each changed signal of the controller or its view manager
 * leads to rebuild(), which reads the phase, detail and seats, pushes them into the layers and
 * ends by laying out the overlay. Input travels the other way: layer signals start detached
 * coroutines, and guard() turns a failed controller action into a toast. The close button, Escape
 * and the back keys meet in closeFlow(), which asks a living host before stopping. Construction
 * must be complete before start(), and teardown disconnects before it disposes.
 */
#include "screens/live/live_room_screen.h"

#include "live/live_format.h"
#include "live/live_room_controller.h"
#include "live/live_stream_view_manager.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_entry_banner_layer.h"
#include "widgets/live/live_gift_layers.h"
#include "widgets/live/live_like_hearts.h"
#include "widgets/live/live_stream_layout.h"
#include "widgets/live/live_top_bar.h"
#include "paths/app_routes.h"
#include "screens/live/live_host_panels.h"
#include "screens/live/live_red_packet_pendant.h"
#include "screens/live/live_room_layers.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/confirm_dialog.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace {

const QString kRoomScreenTag = QStringLiteral("[Live]");
const QColor kRoomScreenWhite70(255, 255, 255, 179);

constexpr int kRoomPageTopBarLeft = 10;
constexpr int kRoomPageTopBarRight = 2;
constexpr int kRoomPageTopBarTop = 8;
constexpr int kRoomPageWaitingPx = 15;
constexpr int kRoomPageChatLeft = 10;
constexpr int kRoomPageChatBottom = 64;
// The shares are fractions of the page's width or height, while the plain numbers around them are
// pixels.
constexpr qreal kRoomPageChatWidthShare = 0.72;
constexpr qreal kRoomPageChatHeightShare = 0.3;
constexpr qreal kRoomPageEntryTopShare = 0.38;
constexpr int kRoomPageGiftSide = 10;
constexpr int kRoomPageGiftAboveChat = 8;
constexpr int kRoomPageHeartsRight = 4;
constexpr int kRoomPagePendantRight = 10;
// Below the top bar and below the PK score bar above the seat band (top bar room 86), so the pendant never
// hides the opponent's score.
constexpr int kRoomPagePendantTop = 116;
constexpr int kRoomPageHeartsBottom = 60;
constexpr int kRoomPageHeartsWidth = 80;
constexpr int kRoomPageHeartsHeight = 260;
constexpr int kRoomPageReconnectingTop = 60;
constexpr int kRoomPageSpinnerSize = 36;

// A message of the controller, or `fallback` when it gave none (an empty text says nothing either).
QString roomScreenTextOr(const std::optional<QString>& text, const QString& fallback) {
    // The trimmed copy is used just for the test; a message with real content is returned with its
    // spaces. A text of blanks alone gives the fallback.
    return text && !text->trimmed().isEmpty() ? *text : fallback;
}

} // namespace

// A room id makes this a viewer's page, and its absence a host's page. Sibling widgets stack in
// the order they are created, so moving a line that creates a layer also changes what covers what.
// The controller must exist before the overlay's layers, because several of them take its effects
// or the controller itself.
LiveRoomScreen::LiveRoomScreen(SvgaMovieStore& movies, LiveRoomServices services, std::optional<qint64> roomId,
                               QWidget* parent)
    : QWidget(parent)
    , m_wealthLevels(services.wealth)
    , m_roomId(roomId) {
    setObjectName(QStringLiteral("LiveRoomScreen"));
    setProperty("roomId", roomId ? QString::number(*roomId) : QStringLiteral("(none)"));
    // The page needs keyboard focus of its own for keyPressEvent() to see Escape and the back key.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    // Bottom to top: seats, backdrop, shade, then the phase layer. The backdrop shows only while there are
    // no seats, when the stream layout is its plain black ground; above that ground it can be seen.
    m_stream = new LiveStreamLayout(this);
    m_stream->setBandTop(bandTopOffset);
    m_backdrop = new RoomBackdrop(this);
    m_shade = new EdgeShade(this);

    m_spinner = new ProgressRing(kRoomPageSpinnerSize, 3, this);
    m_spinner->setColor(Qt::white);
    m_controller = m_roomId ? LiveRoomController::viewer(services, *m_roomId, this)
                            : LiveRoomController::host(services, this);
    if (isHostMode()) {
        // Made for hosts only. Viewers keep a null m_prepare, and likewise m_summary further down,
        // which is why later uses test the pointer first.
        m_prepare = new HostPreparePanel(m_controller, this);
        m_prepare->hide();
    }

    // The room overlay's layers in their order; places of views that come later stay empty.
    m_overlay = new QWidget(this);
    m_topBar = new LiveTopBar(m_overlay);
    m_waiting = new QLabel(QStringLiteral("主播暂时不在，稍后再来吧"), m_overlay);
    m_waiting->setTextFormat(Qt::PlainText);
    // Sits in the middle of the page, so it lets clicks pass to whatever is beneath it.
    m_waiting->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont waitingFont = m_waiting->font();
    waitingFont.setPixelSize(kRoomPageWaitingPx);
    m_waiting->setFont(waitingFont);
    QPalette waitingPalette = m_waiting->palette();
    waitingPalette.setColor(QPalette::WindowText, kRoomScreenWhite70);
    m_waiting->setPalette(waitingPalette);
    m_waiting->hide();
    m_chat = new LiveChatList(services.wealth, m_overlay);
    m_giftBanners = new LiveGiftBannerLayer(m_controller->giftEffects(), m_overlay);
    m_entry = new LiveEntryBannerLayer(m_controller->entryEffects(), services.wealth, m_overlay);
    m_giftFullscreen = new LiveGiftFullscreenLayer(m_controller->giftEffects(), movies, m_overlay);
    m_hearts = new LiveLikeHearts(m_overlay);
    m_pendant = new LiveRedPacketPendant(m_controller, m_overlay);
    // The pendant stays off until rebuild() shows the overlay.
    m_pendant->setActive(false);
    buildBar();
    // updatePk() and placePkCard() use the invitation card without a null check, so it has to be
    // created before start() runs the first rebuild.
    buildPkCard();
    m_reconnecting = new ReconnectingBanner(m_overlay);
    m_reconnecting->hide();
    // Last in the overlay, so it covers the top bar, the chat and the bottom bar while the
    // connection is lost.
    m_netFailed = new NetFailedOverlay(m_overlay);
    m_netFailed->hide();
    m_overlay->hide();

    if (isHostMode()) {
        m_summary = new HostSummary(this);
        m_summary->hide();
    }
    m_message = new MessageOverlay(this);
    m_message->hide();
    // Created after the other layers so that toasts appear above the summary and the message cover
    // too.
    m_snackBar = new SnackBarHost(this);

    connect(m_topBar, &LiveTopBar::followClicked, this, [this] {
        if (m_controller) {
            spawnDetached(this, guard(m_controller->toggleFollow()), kRoomScreenTag);
        }
    });
    connect(m_topBar, &LiveTopBar::hostClicked, this, [this] {
        // A host's tap on their own name does nothing, and a viewer's tap needs the detail, since
        // the host's id comes from it.
        if (m_controller && !isHostMode() && m_controller->detail()) {
            openUserCard(m_controller->detail()->host.id);
        }
    });
    connect(m_topBar, &LiveTopBar::viewersClicked, this,
            [this] { spawnDetached(this, openViewers(), kRoomScreenTag); });
    connect(m_topBar, &LiveTopBar::rankClicked, this, [this] {
        // The same limit of 1 decides in rebuild() whether the rank entry is shown at all.
        if (const qint64 roomId = detailRoomId(); roomId >= 1) {
            spawnDetached(this, openRank(roomId), kRoomScreenTag);
        }
    });
    connect(m_topBar, &LiveTopBar::closeClicked, this, &LiveRoomScreen::closeRoom);
    connect(m_chat, &LiveChatList::userTapped, this, &LiveRoomScreen::onChatUserTapped);
    connect(m_chat, &LiveChatList::redPacketTapped, this, &LiveRoomScreen::openRedPacket);
    connect(m_pendant, &LiveRedPacketPendant::openPacket, this, [this](const LiveRedPacket& packet) {
        if (m_controller) {
            spawnDetached(this, m_sheets.redPacketDialog(this, m_controller, packet), kRoomScreenTag);
        }
    });
    connect(m_pendant, &LiveRedPacketPendant::openList, this, [this] {
        if (m_controller) {
            spawnDetached(this, m_sheets.redPacketList(this, m_controller), kRoomScreenTag);
        }
    });
    connect(m_netFailed, &NetFailedOverlay::reconnectClicked, this, [this] {
        if (m_controller) {
            spawnDetached(this, guard(m_controller->reconnect()), kRoomScreenTag);
        }
    });
    connect(m_netFailed, &NetFailedOverlay::leaveClicked, this, &LiveRoomScreen::closeRoom);
    // The message cover appears in the ended and error phases, where there is no running broadcast
    // to ask about, so its button leaves directly.
    connect(m_message, &MessageOverlay::backClicked, this, &LiveRoomScreen::pop);
    if (m_prepare) {
        connect(m_prepare, &HostPreparePanel::closeRequested, this, &LiveRoomScreen::pop);
        connect(m_prepare, &HostPreparePanel::beautyRequested, this,
                [this] { spawnDetached(this, openBeauty(), kRoomScreenTag); });
        connect(m_prepare, &HostPreparePanel::avSettingsRequested, this,
                [this] { spawnDetached(this, openAvSettings(), kRoomScreenTag); });
        connect(m_prepare, &HostPreparePanel::roomAdminsRequested, this,
                [this] { spawnDetached(this, openRoomAdmins(), kRoomScreenTag); });
        connect(m_prepare, &HostPreparePanel::toastRequested, this, &LiveRoomScreen::toast);
    }
    if (m_summary) {
        connect(m_summary, &HostSummary::done, this, &LiveRoomScreen::onSummaryDone);
    }

    // Comes last because it runs a rebuild, which touches nearly all the widgets made above.
    start();
}

// Cuts the signals before anything is torn down, so that no change announced during dispose() runs
// rebuild() on a page that is being destroyed. The child widgets are still alive in this body;
// QWidget's destructor deletes them afterwards.
LiveRoomScreen::~LiveRoomScreen() {
    if (m_ticker) {
        m_ticker->stop();
    }
    // This connection comes from the view manager and not the controller, so the disconnect
    // further down would not remove it.
    QObject::disconnect(m_viewsConnection);
    if (!m_controller) {
        return;
    }
    m_controller->disconnect(this);
    // The stream layout's tiles hand the engine's canvases back as they go.
    m_controller->dispose();
}

LiveRoomController* LiveRoomScreen::controller() const {
    return m_controller;
}

// The order matters: the page listens first, then draws the controller's initial state, and only
// then starts entering or preparing the room, so changes made by those tasks reach rebuild().
void LiveRoomScreen::start() {
    LiveRoomController* room = m_controller;
    connect(room, &LiveRoomController::changed, this, &LiveRoomScreen::rebuild);
    // Hearts follow their own counter, so a heart never rebuilds the page.
    m_hearts->setCounter(room->likeTicks());
    connect(room, &LiveRoomController::likeTicksChanged, m_hearts, &LiveLikeHearts::setCounter);
    rebuild();
    if (isHostMode()) {
        spawnDetached(room, room->prepareHost(), kRoomScreenTag);
    } else {
        spawnDetached(room, room->enterAsViewer(), kRoomScreenTag);
    }
    spawnDetached(room, room->loadQuickPhrases(), kRoomScreenTag);
    m_ticker = Clock::instance().createTimer(this);
    connect(m_ticker, &ClockTimer::timeout, this, &LiveRoomScreen::tick);
    m_ticker->start(tickMs);
}

// Gives the line under the host's name: the running time for a host, the fan count for a viewer,
// and nothing while the data for it is missing.
QString LiveRoomScreen::subtitle() const {
    const LiveRoomController* room = m_controller;
    if (!room) {
        return QString();
    }
    if (isHostMode()) {
        const std::optional<QDateTime> started = room->startTime();
        if (!started) {
            return QStringLiteral("直播中");
        }
        // Whole seconds, rounded down: a start 65,400 ms ago gives 65.
        const qint64 seconds = (Clock::instance().nowMs() - started->toMSecsSinceEpoch()) / 1000;
        return QStringLiteral("直播中 ") + formatLiveDuration(seconds);
    }
    const std::optional<LiveRoomDetail>& detail = room->detail();
    if (!detail) {
        return QString();
    }
    // Only a follow made in this stay counts on top of the detail's figure.
    const qint64 fans = detail->hostFansCount + (room->isFollowing() && !detail->isFollowing ? 1 : 0);
    // With 100 fans in the detail, a viewer who follows now sees 101. One who already followed on
    // entering sees 100, as the detail counts them already.
    return QStringLiteral("粉丝 ") + formatLiveCount(fans);
}

// Brings all layers in line with the controller's present state and keeps no record of what
// changed, so it can run at any time and repeatedly. It relies on the setters to ignore values
// they already have. New state that should show on the page belongs here and not in the signal
// handlers.
void LiveRoomScreen::rebuild() {
    LiveRoomController* room = m_controller;
    if (!room) {
        return;
    }
    // The controller can have no view manager or a different one later. Connecting again only when
    // the pointer changes matters, because a connection added on each run would multiply the
    // rebuilds per signal.
    if (room->views() != m_viewsWatched) {
        QObject::disconnect(m_viewsConnection);
        m_viewsWatched = room->views();
        if (LiveStreamViewManager* views = room->views()) {
            m_viewsConnection =
                connect(views, &LiveStreamViewManager::changed, this, &LiveRoomScreen::rebuild);
        }
    }

    const LiveRoomPhase phase = room->phase();
    // The host's summary replaces the room: no seat (its placeholder included) and no picture of the room
    // stays under its cover.
    const bool summaryShown = m_summary && phase == LiveRoomPhase::ended;
    const std::optional<LiveRoomDetail>& detail = room->detail();
    // An empty list also takes down the tiles that were there, so no video remains under the
    // host's summary.
    const QList<LiveStreamSeat> seats = summaryShown ? QList<LiveStreamSeat>() : room->seats();
    std::optional<QString> picture;
    if (detail) {
        picture = liveMediaUrl(detail->coverUrl);
        // The room's cover comes first and the host's avatar second. If neither gives an address,
        // picture stays empty and the backdrop shows nothing.
        if (!picture) {
            picture = liveMediaUrl(detail->host.avatar);
        }
    }
    m_backdrop->setAddress(picture);
    // The summary empties the seat list as well, so without the second test the backdrop would
    // light up behind it.
    m_backdrop->setActive(seats.isEmpty() && !summaryShown);
    // The layout receives this lambda, so it holds a QPointer: a call made after the manager is
    // destroyed returns no view.
    QPointer<LiveStreamViewManager> views = room->views();
    m_stream->setSeats(seats, [views](const LiveStreamSeat& seat) -> QWidget* {
        return views ? qobject_cast<QWidget*>(views->viewOf(seat.streamId)) : nullptr;
    });
    updatePk();

    // The detail is part of the condition because the block below dereferences it. In the other
    // phases the overlay's widgets keep their old values but are hidden as a whole.
    const bool overlayShown =
        (phase == LiveRoomPhase::waiting || phase == LiveRoomPhase::living) && detail.has_value();
    if (overlayShown) {
        m_topBar->setHost(detail->host);
        m_topBar->setSubtitle(subtitle());
        m_topBar->setCounts(room->viewerCount(), room->likeCount());
        // The follow button is offered to viewers who don't follow yet; the second value marks a
        // follow request under way.
        m_topBar->setFollow(!isHostMode() && !room->isFollowing(), room->followBusy());
        m_topBar->setHostTappable(!isHostMode());
        m_topBar->setRankShown(detail->roomId >= 1);
        m_waiting->setVisible(phase == LiveRoomPhase::waiting);
        m_chat->setLines(room->chat());
        m_reconnecting->setVisible(room->netState() == LiveNetState::reconnecting);
        m_netFailed->setHost(isHostMode());
        // This follows a reconnect started by hand from the card, whereas the netState() tests
        // tell the engine's own retrying from its having given up.
        m_netFailed->setBusy(room->reconnecting());
        m_netFailed->setVisible(room->netState() == LiveNetState::failed);
        updateBar();
    }
    // Set outside the block above so that the pendant is also switched off when the overlay goes
    // away.
    m_pendant->setActive(overlayShown);
    m_pendant->refresh();
    m_overlay->setVisible(overlayShown);
    m_spinner->setVisible(phase == LiveRoomPhase::loading);
    if (m_prepare) {
        m_prepare->setVisible(phase == LiveRoomPhase::preview);
    }
    if (m_summary) {
        if (summaryShown) {
            // Filled before it is made visible, so it doesn't come up with old figures.
            m_summary->setSummary(room->summary(), room->endMessage());
        }
        m_summary->setVisible(summaryShown);
    }
    // An ended room shows this cover to viewers and the summary to hosts. An error shows it to
    // both, without a host, since the detail may not have loaded.
    if (phase == LiveRoomPhase::ended && !isHostMode()) {
        m_message->setContent(roomScreenTextOr(room->endMessage(), QStringLiteral("直播已结束")),
                              detail ? std::optional<LiveHostBrief>(detail->host) : std::nullopt);
        m_message->show();
    } else if (phase == LiveRoomPhase::error) {
        m_message->setContent(roomScreenTextOr(room->errorText(), QStringLiteral("出错了")), std::nullopt);
        m_message->show();
    } else {
        m_message->hide();
    }
    // New texts change the sizes of the waiting label, the reconnecting pill and the invitation
    // card, so the overlay is laid out again even though the page kept its size.
    placeOverlay();
}

void LiveRoomScreen::tick() {
    // Only the host's running duration moves with time; nothing else is pushed.
    if (m_controller && m_controller->phase() == LiveRoomPhase::living && m_controller->detail()) {
        m_topBar->setSubtitle(subtitle());
    }
}

void LiveRoomScreen::resizeEvent(QResizeEvent*) {
    place();
}

void LiveRoomScreen::place() {
    const QRect all = rect();
    // The casts give the list a single element type. Prepare and summary are null on a viewer's
    // page and are skipped.
    for (QWidget* layer : {static_cast<QWidget*>(m_backdrop), static_cast<QWidget*>(m_stream),
                           static_cast<QWidget*>(m_shade), static_cast<QWidget*>(m_prepare), m_overlay,
                           static_cast<QWidget*>(m_summary), static_cast<QWidget*>(m_message)}) {
        if (layer) {
            layer->setGeometry(all);
        }
    }
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    placeOverlay();
}

// Computes positions from the page's size, which are valid inside the overlay because place()
// gives it the same rectangle. It runs on each resize and at the end of each rebuild.
void LiveRoomScreen::placeOverlay() {
    const int w = width();
    const int h = height();
    const int barHeight = m_topBar->sizeHint().height();
    // The max() keeps the width from going negative on a very narrow page.
    m_topBar->setGeometry(kRoomPageTopBarLeft, kRoomPageTopBarTop,
                          std::max(0, w - kRoomPageTopBarLeft - kRoomPageTopBarRight), barHeight);
    // Centring needs the label's real size, so it is fitted to its text first.
    m_waiting->adjustSize();
    m_waiting->move((w - m_waiting->width()) / 2, (h - m_waiting->height()) / 2);
    // On a page 400 wide and 800 high the chat is 240 high and 288 wide, with its top at 800 - 64
    // - 240 = 496. The same 496 limits the PK footer, and the gift banners end 8 pixels higher, at
    // 488.
    const int chatHeight = int(h * kRoomPageChatHeightShare);
    // A battle's clock and result under the seats stay above the chat, however wide the page is.
    m_stream->setFooterLimit(h - kRoomPageChatBottom - chatHeight);
    m_chat->setGeometry(kRoomPageChatLeft, h - kRoomPageChatBottom - chatHeight,
                        int(w * kRoomPageChatWidthShare), chatHeight);
    // The gift banners stand just above the chat, anchored by their bottom edge.
    const int giftBottom = h - kRoomPageChatBottom - chatHeight - kRoomPageGiftAboveChat;
    m_giftBanners->setGeometry(kRoomPageGiftSide, giftBottom - LiveGiftBannerLayer::layerHeight,
                               std::max(0, w - 2 * kRoomPageGiftSide), LiveGiftBannerLayer::layerHeight);
    m_entry->setGeometry(0, int(h * kRoomPageEntryTopShare), w, LiveEntryBannerLayer::bandHeight);
    m_giftFullscreen->setGeometry(0, 0, w, h);
    // Placed from the right and bottom edges: on the same 400 by 800 page the area starts at (316,
    // 480).
    m_hearts->setGeometry(w - kRoomPageHeartsRight - kRoomPageHeartsWidth,
                          h - kRoomPageHeartsBottom - kRoomPageHeartsHeight, kRoomPageHeartsWidth,
                          kRoomPageHeartsHeight);
    m_reconnecting->adjustSize();
    m_reconnecting->move((w - m_reconnecting->width()) / 2, kRoomPageReconnectingTop);
    m_pendant->placeTile({w - kRoomPagePendantRight, kRoomPagePendantTop});
    placeBar(w, h);
    placePkCard(w);
    m_netFailed->setGeometry(0, 0, w, h);
}

// ---- Feedback

void LiveRoomScreen::toast(const QString& message) {
    m_snackBar->showSnackBar(withoutExceptionPrefix(message), toastMs);
}

// For callers that have no use for the outcome; guardOk() does the work and shows the failure.
QCoro::Task<> LiveRoomScreen::guard(QCoro::Task<> action) {
    PageWait<bool> guarding = whilePageLives(this, guardOk(std::move(action)));
    co_await std::move(guarding);
}

// Awaits an action and turns its outcome into a bool: true when it finishes, false when it throws.
// The exception ends here, so callers such as moderate() and closeFlow() branch on the result and
// need no try block.
QCoro::Task<bool> LiveRoomScreen::guardOk(QCoro::Task<> action) {
    QPointer self(this);
    PageWait<> acting = whilePageLives(this, std::move(action));
    try {
        co_await std::move(acting);
    } catch (...) {
        const QString text = shownFailureText(std::current_exception());
        logDebug(kRoomScreenTag, QStringLiteral("action failed: ") + text);
        // A failure after the page went has nobody to tell.
        if (self) {
            self->toast(text);
        }
        co_return false;
    }
    co_return true;
}

// Closing the dialog without an answer counts as a no. The dialog takes the cancel label before
// the confirm label, the reverse of this function's parameters, so keep the order when editing the
// call.
QCoro::Task<bool> LiveRoomScreen::confirm(QString title, QString content, QString confirmLabel,
                                          QString cancelLabel) {
    PageWait<std::optional<bool>> asking = whilePageLives(this, ConfirmDialog::ask(
        this, {std::move(title), std::move(content), std::move(cancelLabel), std::move(confirmLabel)}));
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer.value_or(false);
}

// ---- Leaving

void LiveRoomScreen::pop() {
    // A handler in m_pop, when one is set, replaces the router entirely. Otherwise the page leaves
    // through the router, and nothing happens if there is no page to return to.
    if (m_pop) {
        m_pop();
        return;
    }
    if (Router* router = AppRoutes::router(); router && router->canPop()) {
        router->pop();
    }
}

void LiveRoomScreen::closeRoom() {
    spawnDetached(this, closeFlow(), kRoomScreenTag);
}

void LiveRoomScreen::back() {
    // A living host's plain pop is refused; the refusal runs the close, as it does for everyone else.
    closeRoom();
}

// Viewers, and hosts who aren't live, leave at once. A living host is asked first, and a yes stops
// the broadcast without leaving the page: once the phase turns to ended, rebuild() shows the
// summary, whose done signal pops the page.
QCoro::Task<> LiveRoomScreen::closeFlow() {
    LiveRoomController* room = m_controller;
    // The question is open or the stop runs: a second back or close changes nothing.
    if (m_closing || !room || (room->stopping() && room->phase() == LiveRoomPhase::living)) {
        co_return;
    }
    if (!(isHostMode() && room->phase() == LiveRoomPhase::living)) {
        pop();
        co_return;
    }
    QPointer self(this);
    // Set before the first wait, so a second press during the question is turned away by the check
    // at the top.
    m_closing = true;
    PageWait<bool> asking =
        whilePageLives(this, confirm(QStringLiteral("结束直播"), QStringLiteral("确定要结束本场直播吗？"),
                                       QStringLiteral("结束"), QStringLiteral("再播一会")));
    const bool end = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    // The broadcast may have ended by itself while the question was open, in which case there is
    // nothing left to stop.
    if (end && m_controller && m_controller->phase() == LiveRoomPhase::living) {
        PageWait<> stopping = whilePageLives(this, guard(m_controller->stopLive()));
        co_await std::move(stopping);
        // The page can be destroyed during the stop too, and the flag below is a member of it.
        if (!self) {
            co_return;
        }
    }
    // Reached after a no, a stop or a failed stop, as guard() lets no failure of the action
    // through. The host can therefore try to close again.
    m_closing = false;
}

void LiveRoomScreen::onSummaryDone() {
    pop();
}

void LiveRoomScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Escape and the back key must reach the page's own way out, not a plain pop around it.
    if (!isAncestorOf(QApplication::focusWidget())) {
        // A child that already has the focus keeps it. When no widget has the focus,
        // isAncestorOf() receives null and returns false, so the page takes it.
        setFocus(Qt::OtherFocusReason);
    }
}

void LiveRoomScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepting the event keeps it from travelling on to the parent widgets, where it could
        // trigger a second way out. Other keys go to the base class.
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LiveRoomScreen::mousePressEvent(QMouseEvent* event) {
    // The mouse's back button takes the same route as Escape, including the question to a living
    // host.
    if (event->button() == Qt::BackButton) {
        event->accept();
        back();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- What the chat opens

void LiveRoomScreen::onChatUserTapped(const LiveChatMessage& line) {
    // Names, avatars and ids of chat lines are the sender's own hints: only a well-formed id opens a card.
    if (const std::optional<qint64> userId = liveUserId(line.senderId)) {
        openUserCard(*userId);
    }
}

// Shared entry for taps in the chat, on the top bar and in the viewer list. userCardFlow() turns
// away ids of zero or below, so callers needn't check the range.
void LiveRoomScreen::openUserCard(qint64 userId) {
    spawnDetached(this, userCardFlow(userId), kRoomScreenTag);
}

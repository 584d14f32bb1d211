// The live room page's bottom bars, its more sheets, the actions that open the other sheets of a room, and
// the confirmations of the co-host steps.

#include "screens/live/live_room_bars.h"

#include "live/live_room_controller.h"
#include "widgets/live/live_input_sheet.h"
#include "widgets/live/live_style.h"
#include "screens/live/live_room_screen.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// Draws the bars along the bottom of a live room and turns taps on them into work. The bars hold
// no room logic: the screen builds one of them, connects its buttons, and later copies the
// controller's state into it through updateBar. A tap starts a coroutine through spawnDetached,
// usually one that shows a sheet and waits for it to close. Since the page or the controller can
// disappear during such a wait, code that goes on to use them afterwards tests them again. Co-host
// steps share one confirmation routine, which keeps a second question from opening over the first.
const QString kRoomBarsTag = QStringLiteral("[Live]");
constexpr int kRoomBarsSpacing = 8;
constexpr int kRoomBarsPillPadding = 16;
constexpr int kRoomBarsPillFontPx = 14;
constexpr int kRoomBarsPillMinWidth = 64;
constexpr int kRoomBarsSpinnerSize = 16;
constexpr qreal kRoomBarsPressedOpacity = 0.7;
// Black at alpha 89 of 255, about 35 percent, so the video stays visible through the waiting pill.
const QColor kRoomBarsWaitingFill(0, 0, 0, 89);

constexpr int kRoomBarsMoreRowHeight = 52;
constexpr int kRoomBarsMoreIconSize = 22;
constexpr int kRoomBarsMoreFontPx = 15;
constexpr int kRoomBarsMoreMargin = 12;
constexpr int kRoomBarsMoreIndent = 8;
const QColor kRoomBarsMoreText = Qt::white;
const QColor kRoomBarsMoreHover(255, 255, 255, 20);

} // namespace

// ---- The pill button

LivePillButton::LivePillButton(QString label, QColor color, QWidget* parent)
    : LiveTapWidget(parent)
    , m_label(std::move(label))
    , m_color(color)
    , m_spinner(new ProgressRing(kRoomBarsSpinnerSize, 2, this)) {
    m_spinner->setColor(Qt::white);
    // The ring lies over the middle of the pill. Letting the mouse through means a tap there still
    // reaches the pill's own handlers, which swallow it while busy.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    setFixedHeight(pillHeight);
    // With a fixed policy the pill keeps its sizeHint width, and the spare width of a bar goes to
    // the say pill, which is added with stretch 1.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Used both for measuring in sizeHint and for drawing in paintEvent. The two must agree, or the
// label would no longer fit the width computed for it.
QFont LivePillButton::labelFont() const {
    return LiveStyle::font(font(), kRoomBarsPillFontPx, QFont::DemiBold);
}

QSize LivePillButton::sizeHint() const {
    // The advance is fractional, so it is rounded up to keep the last glyph from being cut. An
    // advance of 42.3 gives 43, and 43 + 2 * 16 = 75 wide; an advance of 28 gives 60, which the
    // minimum raises to 64.
    const int text = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(m_label)));
    return {qMax(kRoomBarsPillMinWidth, text + 2 * kRoomBarsPillPadding), pillHeight};
}

// Swaps the label for the ring. The busy state plays no part in sizeHint, so the pill keeps its
// width and its neighbours in the row do not move. The repaint is needed because paintEvent
// decides from m_busy whether to draw the label.
void LivePillButton::setBusy(bool busy) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

void LivePillButton::resizeEvent(QResizeEvent*) {
    // Centres the ring by hand, as it is in no layout. In a pill of 80 by 36, a ring of 16 lands
    // at x = 32, y = 10.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void LivePillButton::mousePressEvent(QMouseEvent* event) {
    if (m_busy) {
        // Accepting the event stops it from travelling on to the bar and the page below, and
        // skipping the base class means no press begins.
        event->accept();
        return;
    }
    LiveTapWidget::mousePressEvent(event);
}

void LivePillButton::mouseReleaseEvent(QMouseEvent* event) {
    // A press that began before the work started is not a tap on the busy pill.
    if (m_busy) {
        event->accept();
        return;
    }
    LiveTapWidget::mouseReleaseEvent(event);
}

void LivePillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A press can already be down when the pill turns busy, so both states are tested and a busy
    // pill is drawn at full opacity.
    if (isPressed() && !m_busy) {
        painter.setOpacity(kRoomBarsPressedOpacity);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    const QRectF area = rect();
    // A radius of half the height, 18 for a pill of 36, makes both ends full half circles.
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    if (m_busy) {
        // Only the background is painted while busy. The ring is a child widget and paints itself
        // on top afterwards.
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(labelFont());
    painter.drawText(area, Qt::AlignCenter, m_label);
}

// ---- The bars

namespace {

// Constructing the layout with the bar installs it as the bar's own layout, which also owns it.
// LiveViewerBar::shownControls depends on this when it casts layout() back to QHBoxLayout.
QHBoxLayout* roomBarsRow(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kRoomBarsSpacing);
    return row;
}

} // namespace

LiveHostBar::LiveHostBar(QWidget* parent)
    : QWidget(parent)
    , m_say(new LiveSayPill(this))
    , m_coHost(new LiveRoundButton(LiveBarIcons::people, buttonSize, std::nullopt, this))
    , m_pk(new LiveRoundButton(LiveBarIcons::flash, buttonSize, std::nullopt, this))
    , m_mic(new LiveRoundButton(LiveBarIcons::mic, buttonSize, std::nullopt, this))
    , m_more(new LiveRoundButton(LiveBarIcons::more, buttonSize, std::nullopt, this))
    , m_end(new LivePillButton(QStringLiteral("下播"), LiveStyle::accent, this)) {
    setObjectName(QStringLiteral("liveHostBar"));
    QHBoxLayout* row = roomBarsRow(this);
    row->addWidget(m_say, 1);
    // The casts give the braced list a single element type, without which it would not compile.
    // The order in the list is the order on screen, left to right.
    for (QWidget* control :
         {static_cast<QWidget*>(m_coHost), static_cast<QWidget*>(m_pk), static_cast<QWidget*>(m_mic),
          static_cast<QWidget*>(m_more), static_cast<QWidget*>(m_end)}) {
        row->addWidget(control);
    }
}

void LiveHostBar::setCoRequests(qint64 count) {
    m_coHost->setBadgeCount(count);
}

// Inactive has to restore the button's default background explicitly, because the accent colour
// set earlier would otherwise stay.
void LiveHostBar::setPkActive(bool active) {
    m_pk->setBackground(active ? LiveStyle::accent : LiveRoundButton::defaultBackground());
}

void LiveHostBar::setMicMuted(bool muted) {
    m_mic->setIconPath(muted ? LiveBarIcons::micOff : LiveBarIcons::mic);
}

LiveViewerBar::LiveViewerBar(QWidget* parent)
    : QWidget(parent)
    , m_say(new LiveSayPill(this))
    , m_waiting(new LivePillButton(QStringLiteral("连麦等待中"), kRoomBarsWaitingFill, this))
    , m_gift(new LiveRoundButton(LiveBarIcons::gift, buttonSize, LiveStyle::accent, this))
    , m_like(new LiveRoundButton(LiveBarIcons::heart, buttonSize, std::nullopt, this))
    , m_more(new LiveRoundButton(LiveBarIcons::more, buttonSize, std::nullopt, this))
    , m_mic(new LiveRoundButton(LiveBarIcons::mic, onMicButtonSize, std::nullopt, this))
    , m_av(new LiveRoundButton(LiveBarIcons::tune, onMicButtonSize, std::nullopt, this))
    , m_leaveMic(new LivePillButton(QStringLiteral("下麦"), LiveStyle::accent, this)) {
    setObjectName(QStringLiteral("liveViewerBar"));
    // One row for every shape: the controls of the other shapes are hidden, so each shape keeps its order.
    QHBoxLayout* row = roomBarsRow(this);
    row->addWidget(m_say, 1);
    for (QWidget* control :
         {static_cast<QWidget*>(m_waiting), static_cast<QWidget*>(m_gift), static_cast<QWidget*>(m_like),
          static_cast<QWidget*>(m_more), static_cast<QWidget*>(m_mic), static_cast<QWidget*>(m_av),
          static_cast<QWidget*>(m_leaveMic)}) {
        row->addWidget(control);
    }
    // These hides put the row into the shape of LiveCoHostPhase::none, the initial value of
    // m_phase. They cannot be left to setPhase, which returns early when asked for the phase it
    // already has.
    m_waiting->hide();
    m_mic->hide();
    m_av->hide();
    m_leaveMic->hide();
}

// Derives the whole shape from two tests. For applying, the waiting pill joins gift, like and
// more; for onMic, those give way to the microphone, AV and leave controls; other phases show the
// plain set. The say pill is not touched, so it stays in every shape.
void LiveViewerBar::setPhase(LiveCoHostPhase phase) {
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    const bool onMic = phase == LiveCoHostPhase::onMic;
    m_waiting->setVisible(phase == LiveCoHostPhase::applying);
    for (QWidget* plain :
         {static_cast<QWidget*>(m_gift), static_cast<QWidget*>(m_like), static_cast<QWidget*>(m_more)}) {
        plain->setVisible(!onMic);
    }
    for (QWidget* mic :
         {static_cast<QWidget*>(m_mic), static_cast<QWidget*>(m_av), static_cast<QWidget*>(m_leaveMic)}) {
        mic->setVisible(onMic);
    }
}

void LiveViewerBar::setMuted(bool muted) {
    m_say->setMuted(muted);
}

void LiveViewerBar::setMicMuted(bool muted) {
    m_mic->setIconPath(muted ? LiveBarIcons::micOff : LiveBarIcons::mic);
}

// Both pills are set whichever of them is showing, so the busy state is already right if the phase
// changes while a co-host step runs.
void LiveViewerBar::setCoBusy(bool busy) {
    m_waiting->setBusy(busy);
    m_leaveMic->setBusy(busy);
}

// Walks the layout, whose item order is the order on screen, and skips the controls hidden by the
// current shape.
QList<QWidget*> LiveViewerBar::shownControls() const {
    QList<QWidget*> shown;
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (int i = 0; i < row->count(); ++i) {
        QWidget* control = row->itemAt(i)->widget();
        // isHidden reports whether the control itself was hidden, while isVisible would also be
        // false as long as the bar or the page is not on screen. The answer is therefore right
        // even before the first show.
        if (control && !control->isHidden()) {
            shown.append(control);
        }
    }
    return shown;
}

// ---- The page's bars

void LiveRoomScreen::buildBar() {
    // The mode is read once and decides which bar exists; the other pointer is left alone.
    // updateBar and placeBar test the pointers instead of asking for the mode again.
    if (isHostMode()) {
        m_hostBar = new LiveHostBar(m_overlay);
        connect(m_hostBar->sayPill(), &LiveSayPill::clicked, this,
                [this] { spawnDetached(this, openInput(), kRoomBarsTag); });
        connect(m_hostBar->coHostButton(), &LiveRoundButton::clicked, this, [this] {
            // The controller is tested at the time of the tap, not when the connection is made,
            // since it may have gone in between.
            if (m_controller) {
                spawnDetached(this, m_sheets.coHost(this, m_controller), kRoomBarsTag);
            }
        });
        connect(m_hostBar->pkButton(), &LiveRoundButton::clicked, this, [this] {
            if (m_controller) {
                spawnDetached(this, m_sheets.pk(this, m_controller), kRoomBarsTag);
            }
        });
        connect(m_hostBar->micButton(), &LiveRoundButton::clicked, this, &LiveRoomScreen::toggleMic);
        connect(m_hostBar->moreButton(), &LiveRoundButton::clicked, this,
                [this] { spawnDetached(this, openHostMore(), kRoomBarsTag); });
        connect(m_hostBar->endButton(), &LivePillButton::clicked, this, &LiveRoomScreen::closeRoom);
        return;
    }
    m_viewerBar = new LiveViewerBar(m_overlay);
    connect(m_viewerBar->sayPill(), &LiveSayPill::clicked, this,
            [this] { spawnDetached(this, openInput(), kRoomBarsTag); });
    // The waiting pill does not withdraw the request directly: a tap leads to a question first,
    // and LivePillButton drops the tap while a co-host step runs.
    connect(m_viewerBar->waitingPill(), &LivePillButton::clicked, this,
            [this] { spawnDetached(this, confirmCancelApply(), kRoomBarsTag); });
    connect(m_viewerBar->giftButton(), &LiveRoundButton::clicked, this,
            [this] { spawnDetached(this, openGifts(), kRoomBarsTag); });
    connect(m_viewerBar->likeButton(), &LiveRoundButton::clicked, this, [this] {
        if (m_controller) {
            m_controller->like();
        }
    });
    connect(m_viewerBar->moreButton(), &LiveRoundButton::clicked, this,
            [this] { spawnDetached(this, openViewerMore(), kRoomBarsTag); });
    connect(m_viewerBar->micButton(), &LiveRoundButton::clicked, this, &LiveRoomScreen::toggleMic);
    connect(m_viewerBar->avButton(), &LiveRoundButton::clicked, this,
            [this] { spawnDetached(this, openAvSettings(), kRoomBarsTag); });
    connect(m_viewerBar->leaveMicPill(), &LivePillButton::clicked, this,
            [this] { spawnDetached(this, confirmLeaveMic(), kRoomBarsTag); });
}

// Copies the controller's current state into whichever bar exists. It has to run again after a
// change in the room, as the bars do not watch the controller themselves. Without a controller the
// bar keeps what it last showed.
void LiveRoomScreen::updateBar() {
    const LiveRoomController* room = m_controller;
    if (!room) {
        return;
    }
    if (m_hostBar) {
        m_hostBar->setCoRequests(room->coRequests().size());
        // An invitation still in progress lights the PK button just as a running PK does.
        m_hostBar->setPkActive(room->isInPk() || room->isPkInviting());
        m_hostBar->setMicMuted(room->micMuted());
    }
    if (m_viewerBar) {
        m_viewerBar->setPhase(room->coHostPhase());
        m_viewerBar->setMuted(room->isMuted());
        m_viewerBar->setMicMuted(room->micMuted());
        m_viewerBar->setCoBusy(room->coBusy());
    }
}

void LiveRoomScreen::placeBar(int width, int height) {
    QWidget* bar = m_hostBar ? static_cast<QWidget*>(m_hostBar) : m_viewerBar;
    if (!bar) {
        return;
    }
    const int barHeight = bar->sizeHint().height();
    // Anchors the bar to the bottom edge with a margin on both sides. A page narrower than the two
    // margins would give a negative width, which is clamped to 0.
    bar->setGeometry(kBarSide, height - kBarBottom - barHeight, std::max(0, width - 2 * kBarSide), barHeight);
}

// The microphone buttons of both bars end here. The icon is not switched at this point; it follows
// micMuted() at the next updateBar.
void LiveRoomScreen::toggleMic() {
    if (m_controller) {
        spawnDetached(this, guard(m_controller->toggleMic()), kRoomBarsTag);
    }
}

// Returns 0 both without a controller and before the room's detail is there. openShare takes that
// as a reason to do nothing.
qint64 LiveRoomScreen::detailRoomId() const {
    return m_controller && m_controller->detail() ? m_controller->detail()->roomId : 0;
}

// ---- More sheets

QCoro::Task<> LiveRoomScreen::openHostMore() {
    // Wraps a member coroutine in a plain callback for a sheet entry. Calling the callback starts
    // the coroutine detached and returns at once, so the more sheet's own coroutine does not wait
    // for the sheet it leads to.
    const auto later = [this](QCoro::Task<> (LiveRoomScreen::*open)()) {
        return [this, open] { spawnDetached(this, (this->*open)(), kRoomBarsTag); };
    };
    QList<LiveMoreEntry> entries{
        {LiveBarIcons::redeem, QStringLiteral("发红包"), later(&LiveRoomScreen::openSendRedPacket)},
        {LiveBarIcons::share, QStringLiteral("分享直播间"), later(&LiveRoomScreen::openShare)},
        {LiveBarIcons::face, QStringLiteral("美颜"), later(&LiveRoomScreen::openBeauty)},
        {LiveBarIcons::tune, QStringLiteral("音视频设置"), later(&LiveRoomScreen::openAvSettings)},
    };
    PageWait<> showing = whilePageLives(this, openMoreSheet(std::move(entries)));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openViewerMore() {
    const LiveRoomController* room = m_controller;
    if (!room) {
        co_return;
    }
    const auto later = [this](QCoro::Task<> (LiveRoomScreen::*open)()) {
        return [this, open] { spawnDetached(this, (this->*open)(), kRoomBarsTag); };
    };
    // The entries are chosen once, from the state at the moment of opening. A living room that
    // allows co-hosting, with no request pending and no step running, gets four rows; one that is
    // not living gets only share and AV settings.
    const bool living = room->phase() == LiveRoomPhase::living;
    QList<LiveMoreEntry> entries;
    if (living) {
        entries.append(
            {LiveBarIcons::redeem, QStringLiteral("红包"), later(&LiveRoomScreen::openSendRedPacket)});
    }
    // While a request is pending the row is left out, since the waiting pill in the bar handles
    // that phase by offering to withdraw it.
    if (room->canCoHost() && living && room->coHostPhase() != LiveCoHostPhase::applying && !room->coBusy()) {
        entries.append(
            {LiveBarIcons::addCall, QStringLiteral("申请连麦"), later(&LiveRoomScreen::confirmApply)});
    }
    entries.append({LiveBarIcons::share, QStringLiteral("分享直播间"), later(&LiveRoomScreen::openShare)});
    entries.append(
        {LiveBarIcons::tune, QStringLiteral("音视频设置"), later(&LiveRoomScreen::openAvSettings)});
    PageWait<> showing = whilePageLives(this, openMoreSheet(std::move(entries)));
    co_await std::move(showing);
}

// Shows one row per entry and runs the action of the chosen one. The sheet's result is the row's
// index, so rows must be added in the order of the list. The list is taken by value and lives in
// the coroutine's frame, which keeps the actions alive while the sheet is open.
QCoro::Task<> LiveRoomScreen::openMoreSheet(QList<LiveMoreEntry> entries) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("liveMoreSheet"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kRoomBarsMoreMargin, kRoomBarsMoreMargin, kRoomBarsMoreMargin,
                               kRoomBarsMoreMargin);
    column->setSpacing(0);
    // Icons are rendered at the page's pixel ratio so that they stay sharp on high density
    // screens.
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < entries.size(); ++i) {
        auto* row = new QPushButton(entries[i].label, content);
        row->setObjectName(QStringLiteral("liveMoreEntry"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setFixedHeight(kRoomBarsMoreRowHeight);
        row->setFont(LiveStyle::font(row->font(), kRoomBarsMoreFontPx));
        row->setIcon(QIcon(svgIconPixmap(entries[i].iconPath, kRoomBarsMoreIconSize, Qt::white, ratio)));
        row->setIconSize(QSize(kRoomBarsMoreIconSize, kRoomBarsMoreIconSize));
        // The hover colour is written with HexArgb because the default name() drops alpha: white
        // at alpha 20 becomes #14ffffff instead of solid #ffffff.
        row->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none;"
                                          " padding-left: %2px; }"
                                          "QPushButton:hover { background: %3; }")
                               .arg(kRoomBarsMoreText.name(), QString::number(kRoomBarsMoreIndent),
                                    kRoomBarsMoreHover.name(QColor::HexArgb)));
        // Only the index and the content widget are captured, not the page. With the content as
        // context object, the connection ends when the content is destroyed.
        connect(row, &QPushButton::clicked, content, [content, i] {
            if (BottomSheet* sheet = BottomSheet::of(content)) {
                sheet->finish(i);
            }
        });
        column->addWidget(row);
    }
    // The page may be destroyed while the coroutine is suspended. This pointer then turns null,
    // which a bare `this` could not tell.
    QPointer self(this);
    PageWait<std::optional<int>> showing =
        whilePageLives(this, BottomSheet::showLive(this, content, LiveSheetStyle{}));
    const std::optional<int> chosen = co_await std::move(showing);
    // The action starts with the sheet gone, and only on a page that is still there.
    if (!self || !chosen || *chosen < 0 || *chosen >= entries.size()) {
        co_return;
    }
    entries[*chosen].action();
}

// ---- What the bars and sheets open

QCoro::Task<> LiveRoomScreen::openInput() {
    LiveRoomController* room = m_controller;
    if (!room) {
        co_return;
    }
    // Checked before the sheet opens, so a muted user gets the notice at once instead of after
    // typing a message.
    if (room->isMuted()) {
        toast(QStringLiteral("你已被禁言"));
        co_return;
    }
    QPointer self(this);
    PageWait<std::optional<QString>> asking =
        whilePageLives(
            this, showLiveInputSheet(this, room->isHost() ? room->hostPhrases() : room->viewerPhrases()));
    // Everything tested before the wait may have changed during it, so page and controller are
    // tested again. Trimming serves only the test for emptiness: three spaces are dropped, while "
    // hi " goes out with its spaces.
    const std::optional<QString> text = co_await std::move(asking);
    if (!self || !m_controller || !text || text->trimmed().isEmpty()) {
        co_return;
    }
    // Sent as typed: the spaces around it are the sender's.
    PageWait<> sending = whilePageLives(this, guard(m_controller->sendChat(*text)));
    co_await std::move(sending);
}

QCoro::Task<> LiveRoomScreen::openGifts() {
    if (!m_controller) {
        co_return;
    }
    if (!m_controller->canSendGift()) {
        toast(QStringLiteral("主播未开播，暂时不能送礼"));
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.giftPanel(this, m_controller));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openSendRedPacket() {
    if (!m_controller) {
        co_return;
    }
    // The host's more sheet lists this entry in every phase, and a viewer's room may stop living
    // while the sheet is open, so the phase is checked here and not left to the menus.
    if (m_controller->phase() != LiveRoomPhase::living) {
        toast(QStringLiteral("主播开播后才能发红包"));
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.redPacketSend(this, m_controller));
    co_await std::move(showing);
}

void LiveRoomScreen::openRedPacket(qint64 packetId) {
    if (!m_controller || packetId <= 0) {
        return;
    }
    // An active packet opens the dialog with the packet itself; one that is unknown to the room or
    // no longer active opens the detail by its id alone.
    const std::optional<LiveRedPacket> packet = m_controller->redPacketById(packetId);
    if (packet && packet->isActive()) {
        spawnDetached(this, m_sheets.redPacketDialog(this, m_controller, *packet), kRoomBarsTag);
        return;
    }
    // Gone from the room, run out or expired: what it gave is in its detail.
    spawnDetached(this, m_sheets.redPacketDetail(this, packetId), kRoomBarsTag);
}

QCoro::Task<> LiveRoomScreen::openShare() {
    const qint64 roomId = detailRoomId();
    if (roomId <= 0) {
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.share(this, roomId));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openAvSettings() {
    if (!m_controller) {
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.avSettings(this, m_controller));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openBeauty() {
    if (!m_controller) {
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.beauty(this, m_controller));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openRoomAdmins() {
    if (!m_controller) {
        co_return;
    }
    PageWait<> showing = whilePageLives(this, m_sheets.roomAdmins(this, m_controller));
    co_await std::move(showing);
}

QCoro::Task<> LiveRoomScreen::openRank(qint64 roomId) {
    // The sheet shown by the rank call, once it shows; its row closes that sheet, not whatever is on top.
    auto rankSheet = std::make_shared<QPointer<BottomSheet>>();
    // The row callback is built before the sheet exists, so it shares a slot that is filled in
    // later. Both the slot's content and this pointer turn null by themselves when the sheet or
    // the page is destroyed.
    QPointer self(this);
    LiveRankRowAction onPlayer = [self, rankSheet](qint64 playerId) {
        // The rank sheet is finished first, so the user card does not open on top of it. The card
        // needs the page, hence the separate test of self.
        if (*rankSheet) {
            (*rankSheet)->finish(std::nullopt);
        }
        if (self) {
            self->openUserCard(playerId);
        }
    };
    // Remembers the sheet that is already up. If the rank call brings up none, the lookup below
    // finds this same one again, and the slot stays empty so that a row does not close a sheet
    // that is not its own.
    BottomSheet* before = BottomSheet::showingOver(window());
    // A QCoro task runs at once up to its first suspension, so a sheet shown in that stretch can
    // be looked up right after the call. The lookup must come before the co_await, which resumes
    // only when the sheet has closed.
    PageWait<> showing = whilePageLives(this, m_sheets.rank(this, m_wealthLevels, roomId, std::move(onPlayer)));
    if (BottomSheet* shown = BottomSheet::showingOver(window()); shown && shown != before) {
        *rankSheet = shown;
    }
    co_await std::move(showing);
}

// ---- Confirmations of the co-host steps

QCoro::Task<> LiveRoomScreen::confirmCoHostStep(QString title, QString content, QString confirmLabel,
                                                QCoro::Task<> (LiveRoomController::*step)()) {
    // One question at a time, and none while a co-host step runs: the second tap does nothing.
    if (!m_controller || m_coAsking || m_controller->coBusy()) {
        co_return;
    }
    QPointer self(this);
    // Set before the first suspension, so a second tap handled while the question is open finds it
    // and leaves.
    m_coAsking = true;
    PageWait<bool> asking =
        whilePageLives(this, confirm(std::move(title), std::move(content), std::move(confirmLabel)));
    const bool confirmed = co_await std::move(asking);
    // Must come before any member is touched, as m_coAsking belongs to a page that may be gone.
    if (!self) {
        co_return;
    }
    // Cleared before the answer is looked at, so that a declined question does not block the next
    // one.
    m_coAsking = false;
    // A co-host step may have started while the question was open, so coBusy is asked again after
    // the answer.
    if (!confirmed || !m_controller || m_controller->coBusy()) {
        co_return;
    }
    // QPointer offers no ->* operator, so the raw pointer is taken to call the member the caller
    // passed in. From here on coBusy, not m_coAsking, is what turns away further taps.
    PageWait<> running = whilePageLives(this, guard((m_controller.data()->*step)()));
    co_await std::move(running);
}

QCoro::Task<> LiveRoomScreen::confirmApply() {
    // Only the texts and the member pointer differ between the three confirmations; the checks and
    // the call itself are in confirmCoHostStep.
    PageWait<> asking = whilePageLives(this, confirmCoHostStep(
        QStringLiteral("申请连麦"), QStringLiteral("主播同意后会打开你的摄像头和麦克风，与主播同框直播。"),
        QStringLiteral("申请"), &LiveRoomController::applyCoHost));
    co_await std::move(asking);
}

QCoro::Task<> LiveRoomScreen::confirmCancelApply() {
    PageWait<> asking =
        whilePageLives(this, confirmCoHostStep(QStringLiteral("撤回申请"), QStringLiteral("确定撤回连麦申请吗？"),
                          QStringLiteral("撤回"), &LiveRoomController::cancelCoHost));
    co_await std::move(asking);
}

QCoro::Task<> LiveRoomScreen::confirmLeaveMic() {
    PageWait<> asking =
        whilePageLives(this, confirmCoHostStep(QStringLiteral("下麦"), QStringLiteral("确定结束连麦吗？"),
                                             QStringLiteral("下麦"), &LiveRoomController::leaveCoHost));
    co_await std::move(asking);
}

/*
 * Runs a live room from entry to leave, for the host as for a viewer. Entry goes through run(),
 * which waits for the previous room's leave, executes the role's body and, if that fails, raises
 * m_epoch and tears down. Ending, leaving and failing share one teardown, and leaving then gives
 * the engine back to the call side. Statics shared by all rooms record who owns the engine, who
 * holds the live flag and which leave and stop requests are unfinished. After a wait the code
 * checks again that the controller lives, the epoch is current and the engine is its own, because
 * another room may have started.
 */
#include "live/live_room_controller.h"

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "call/rtc_token_renewer.h"
#include "configs/player_role_enum.h"
#include "live/live_api.h"
#include "live/live_entry_effects.h"
#include "live/live_format.h"
#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "live/live_media_settings.h"
#include "live/live_room_public_screen.h"
#include "live/live_stream_view_manager.h"
#include "live/live_wealth_registry.h"
#include "platform/media_permissions.h"
#include "platform/preferences.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/wake_lock.h"
#include "session/storage_provider.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/single_flight.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/failure_error.h"
#include "utils/log.h"
#include "utils/shown_text.h"

#include <algorithm>

namespace {

const QString kRoomCtlTag = QStringLiteral("[Live]");
const QString kRoomCtlTimeoutSuffix = QStringLiteral("超时，请稍后重试");
const QString kRoomCtlReconnectFailed = QStringLiteral("重连失败，请检查网络后重试");
const QString kRoomCtlLeftRoom = QStringLiteral("已离开直播间");

// Read by liveRoomActive() without a controller at hand; checkMutex sets it and leaveOnce clears
// it.
bool s_roomCtlLiveFlag = false;
// The controller whose entry check set the flag last: only its leave clears it.
QPointer<LiveRoomController> s_roomCtlFlagHolder;
// The controller that took the engine over last: only it hands the engine back.
QPointer<LiveRoomController> s_roomCtlEngineOwner;

// The promise starts out settled, so the first room of the process has nothing to wait for.
// dispose() replaces it with the promise of its own leave.
Completer<void>& roomCtlPreviousLeave() {
    static Completer<void> done = [] {
        Completer<void> completed;
        completed.complete();
        return completed;
    }();
    return done;
}

// Stop requests sent and not answered yet, and the promise settled once none is left. The service ends
// whatever session is running when a stop arrives, so a start must not overtake an earlier stop.
int s_roomCtlStopsInFlight = 0;

// Also starts settled. roomCtlSendStop puts a fresh one in when the first of several overlapping
// stops begins.
Completer<void>& roomCtlStopsAnswered() {
    static Completer<void> answered = [] {
        Completer<void> completed;
        completed.complete();
        return completed;
    }();
    return answered;
}

// Every stop of a session goes through here, whoever waits for it and for how long.
QCoro::Task<std::optional<LiveSessionSummary>> roomCtlSendStop() {
    // The comparison uses the count before the increment. With two overlapping stops the count
    // goes 0, 1, 2: the first makes a new promise, the second shares it, and it is settled when
    // the count is back at 0.
    if (s_roomCtlStopsInFlight++ == 0) {
        roomCtlStopsAnswered() = Completer<void>();
    }
    std::exception_ptr failure;
    std::optional<LiveSessionSummary> summary;
    try {
        QCoro::Task<std::optional<LiveSessionSummary>> stopping = LiveApi::stop();
        summary = co_await std::move(stopping);
    } catch (...) {
        // The failure is held so that the count goes down for a failed stop too; otherwise later
        // starts would wait until their limit.
        failure = std::current_exception();
    }
    if (--s_roomCtlStopsInFlight == 0) {
        // A copy: a waiter resumed here may send the next stop, which replaces the shared one.
        Completer<void> answered = roomCtlStopsAnswered();
        answered.complete();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return summary;
}

// The handlers do not wait for a renewal; it logs its own failures.
QCoro::Task<> roomCtlIgnoreResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

} // namespace

// What the public screen reads of and asks of its room.
class LiveRoomController::PublicRoom final : public LiveRoomPublicScreen::Room {
public:
    explicit PublicRoom(LiveRoomController& room)
        : m_room(room) {}

    bool isHost() const override { return m_room.m_isHost; }
    LiveRoomPhase phase() const override { return m_room.m_phase; }
    // Gives 0 until the room's detail is known.
    qint64 restRoomId() const override { return m_room.m_detail ? m_room.m_detail->roomId : 0; }
    QString imRoomId() const override { return m_room.roomNo(); }
    bool imJoined() const override { return m_room.m_imJoined; }
    bool stopping() const override { return m_room.m_stopping; }
    bool disposed() const override { return m_room.m_disposed; }
    LiveRoomPublicScreen::Me me() const override {
        return {m_room.m_myId, m_room.m_myName, m_room.m_myAvatar, m_room.m_myWealthLevel};
    }
    void setMyWealthLevel(qint64 level) override { m_room.m_myWealthLevel = level; }
    void end(const QString& message) override { m_room.end(message); }
    void applyRoomUpdate(const QString& title, const QString& notice) override {
        if (!m_room.m_detail) {
            return;
        }
        // The event's texts are cut as the room's own are when read.
        if (!title.isEmpty()) {
            m_room.m_detail->title = ShownText::cut(title, ShownText::titleChars);
        }
        // An empty notice clears the old one, whereas an empty title above keeps the title that is
        // there.
        m_room.m_detail->notice = ShownText::cut(notice, ShownText::noticeChars);
    }
    // The false tells the public screen that there is no detail yet to carry the role.
    bool setMyRole(LiveRole role) override {
        if (!m_room.m_detail) {
            return false;
        }
        m_room.m_detail->myRole = role;
        return true;
    }
    bool isFollowing() const override { return m_room.m_isFollowing; }
    QCoro::Task<> toggleFollow() override { return m_room.toggleFollow(); }
    // Routing goes by the prefix of the event type; a type with neither prefix is dropped.
    void onCoHostOrPkEvent(const LiveImEvent& event) override {
        if (event.type().startsWith(u"live_pk_")) {
            m_room.onPkEvent(event);
        } else if (event.type().startsWith(u"live_cohost_")) {
            m_room.onCoHostEvent(event);
        }
    }
    void changed() override { m_room.notify(); }
    LiveGiftEffects& giftEffects() override { return *m_room.m_giftEffects; }
    LiveEntryEffects& entryEffects() override { return *m_room.m_entryEffects; }
    LiveImService& im() override { return m_room.m_services.im; }
    LiveWealthRegistry& wealthLevels() override { return m_room.m_services.wealth; }

private:
    // A plain reference is enough because the room owns this object.
    LiveRoomController& m_room;
};

LiveRoomController::LiveRoomController(LiveRoomServices services, bool isHost, std::optional<qint64> roomId,
                                       QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_isHost(isHost)
    , m_roomId(roomId)
    , m_giftEffects(new LiveGiftEffects(this))
    , m_entryEffects(new LiveEntryEffects(this))
    , m_publicRoom(std::make_unique<PublicRoom>(*this)) {
    // The public screen gets a reference to m_publicRoom, so that has to be built first. For the
    // same reason the destructor deletes the screen by hand, before the members go.
    m_public = new LiveRoomPublicScreen(*m_publicRoom, this);
    connect(m_public, &LiveRoomPublicScreen::likeTicksChanged, this, [this](qint64 ticks) {
        // The signal is held back after disposal, as notify() does for changed().
        if (!m_disposed) {
            Q_EMIT likeTicksChanged(ticks);
        }
    });
}

LiveRoomController::~LiveRoomController() {
    // The destructor talks to neither the engine nor the service. That is the leave's work, which
    // dispose() runs to its end before it lets the object be deleted.
    cancelTimers();
    QObject::disconnect(m_imSubscription);
    // The public screen reaches the room through m_publicRoom: it goes first.
    delete m_public;
    m_public = nullptr;
}

// A host room starts without an id; hostBody learns it from the service.
LiveRoomController* LiveRoomController::host(LiveRoomServices services, QObject* parent) {
    return new LiveRoomController(services, true, std::nullopt, parent);
}

LiveRoomController* LiveRoomController::viewer(LiveRoomServices services, qint64 roomId, QObject* parent) {
    return new LiveRoomController(services, false, roomId, parent);
}

bool LiveRoomController::liveRoomActive() {
    return s_roomCtlLiveFlag;
}

// Gives the leave that is current at the moment of the call. A later dispose() of another room
// puts a new promise in place and does not lengthen this wait.
QCoro::Task<> LiveRoomController::previousLeave() {
    QCoro::Task<> waiting = roomCtlPreviousLeave().future();
    co_await std::move(waiting);
}

// Once the media settings exist they hold the current values; before that the settings decoded in
// hostBody count.
LivePushConfig LiveRoomController::pushConfig() const {
    return m_media ? m_media->pushConfig() : m_pushConfig;
}

LiveDeviceSelection LiveRoomController::devices() const {
    return m_media ? m_media->devices() : LiveDeviceSelection{};
}

bool LiveRoomController::blurActive() const {
    return m_media && m_media->blurActive();
}

std::optional<QString> LiveRoomController::blurError() const {
    return m_media ? m_media->blurError() : std::nullopt;
}

// Empty until either the detail or the host's own room has been loaded.
QString LiveRoomController::roomNo() const {
    if (m_detail) {
        return m_detail->roomNo;
    }
    return m_myRoom ? m_myRoom->roomNo : QString();
}

QString LiveRoomController::hostStreamId() const {
    // A detail without a stream id falls through to the host's own room, unlike roomNo(), where
    // the detail settles it.
    if (m_detail && !m_detail->streamId.isEmpty()) {
        return m_detail->streamId;
    }
    return m_myRoom ? m_myRoom->streamId : QString();
}

// Takes the flag as a pointer to member, so one routine serves several busy flags. The body is a
// parameter by value and so lives as long as this coroutine, which keeps its captures valid across
// waits.
QCoro::Task<> LiveRoomController::whileBusy(bool LiveRoomController::*busy,
                                            std::function<QCoro::Task<>()> body) {
    QPointer self(this);
    this->*busy = true;
    notify();
    // The failure is kept back so that the flag is reset and announced before the caller hears of
    // it. If the controller is gone, there is no flag to reset and the failure still goes on.
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = body();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        this->*busy = false;
        notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The own side is recognised by room id, since this room may have sent the invitation or received
// it. Null means that the battle is not this room's.
const LivePkSide* LiveRoomController::ownPkSide(const LivePk& pk) const {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    if (pk.inviter.roomId == roomId) {
        return &pk.inviter;
    }
    return pk.invitee.roomId == roomId ? &pk.invitee : nullptr;
}

const LivePkSide* LiveRoomController::opponentPkSide(const LivePk& pk) const {
    const LivePkSide* own = ownPkSide(pk);
    if (!own) {
        return nullptr;
    }
    return own == &pk.inviter ? &pk.invitee : &pk.inviter;
}

QStringList LiveRoomController::streamIds() const {
    QStringList ids;
    for (const auto& [id, stream] : m_streams) {
        ids.append(id);
    }
    return ids;
}

// Low latency is for a watching viewer whose stream has not failed in that mode. The host, a guest
// on the mic and a failed stream get an empty result, which means the default play. The view
// manager asks through the callback set in takeOverEngine, so changing these conditions affects a
// view when it is made anew.
std::optional<RtcPlayerConfig> LiveRoomController::playerConfigOf(const QString& streamId) const {
    if (!m_isHost && m_coHostPhase != LiveCoHostPhase::onMic && !m_lowLatencyFailed.contains(streamId)) {
        return RtcPlayerConfig{RtcStreamResourceMode::OnlyLowLatency};
    }
    return std::nullopt;
}

QList<LiveChatMessage> LiveRoomController::chat() const {
    return m_public->chat();
}

void LiveRoomController::like() {
    m_public->like();
}

QCoro::Task<> LiveRoomController::sendChat(QString text) {
    return m_public->sendChat(std::move(text));
}

bool LiveRoomController::canSendGift() const {
    return m_public->canSendGift();
}

QCoro::Task<LiveSendGiftResult> LiveRoomController::sendGift(LiveGift gift, std::optional<QString> comboId,
                                                             qint64 count, LiveGiftSource source) {
    return m_public->sendGift(std::move(gift), std::move(comboId), count, source);
}

QCoro::Task<LiveMoney> LiveRoomController::refreshBalance() {
    return m_public->refreshBalance();
}

std::optional<LiveMoney> LiveRoomController::balance() const {
    return m_public->balance();
}

QCoro::Task<LiveRedPacket> LiveRoomController::sendRedPacket(std::optional<QString> blessing,
                                                             qint64 delaySeconds, bool followOnly,
                                                             qint64 totalAmount, qint64 totalCount) {
    return m_public->sendRedPacket(std::move(blessing), delaySeconds, followOnly, totalAmount, totalCount);
}

QCoro::Task<LiveRedPacketGrab> LiveRoomController::grabRedPacket(LiveRedPacket packet) {
    return m_public->grabRedPacket(std::move(packet));
}

QList<LiveRedPacket> LiveRoomController::redPackets() const {
    return m_public->redPackets();
}

QList<LiveRedPacket> LiveRoomController::shownRedPackets() const {
    return m_public->shownRedPackets();
}

int LiveRoomController::pendingRedPacketCount() const {
    return m_public->pendingRedPacketCount();
}

bool LiveRoomController::canGrabRedPacket(const LiveRedPacket& packet) const {
    return m_public->canGrabRedPacket(packet);
}

std::optional<LiveRedPacket> LiveRoomController::redPacketById(qint64 packetId) const {
    return m_public->redPacketById(packetId);
}

QCoro::Task<> LiveRoomController::followHostForRedPacket() {
    return m_public->followHostForRedPacket();
}

bool LiveRoomController::isMuted() const {
    return m_public->isMuted();
}

qint64 LiveRoomController::likeCount() const {
    return m_public->likeCount();
}

qint64 LiveRoomController::likeTicks() const {
    return m_public->likeTicks();
}

bool LiveRoomController::isRoomAdmin(const QString& id) const {
    return m_public->isRoomAdmin(id);
}

bool LiveRoomController::isUserMuted(const QString& id) const {
    return m_public->isUserMuted(id);
}

RtcEngine* LiveRoomController::engine() const {
    return RtcEngineService::instance().engine();
}

bool LiveRoomController::ownsEngine() const {
    return s_roomCtlEngineOwner == this;
}

// This is not the opposite of ownsEngine(): with no owner at all both are false. Stopping and
// logging out test this one, so they still work for a room whose engine nobody else has taken.
bool LiveRoomController::engineTakenOver() const {
    return s_roomCtlEngineOwner && s_roomCtlEngineOwner != this;
}

void LiveRoomController::notify() {
    // After dispose() the leave goes on in silence, as the screen that listened may be gone.
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

void LiveRoomController::addSystem(const QString& text) {
    m_public->addSystem(text);
}

// ---- Entry

QCoro::Task<> LiveRoomController::run(QCoro::Task<> (LiveRoomController::*body)()) {
    QPointer self(this);
    m_phase = LiveRoomPhase::loading;
    m_errorText.reset();
    notify();
    try {
        // The wait is limited. If the previous leave is slower, the entry goes on and
        // takeOverEngine clears away what that room still holds.
        QCoro::Task<> waiting = withTimeout(previousLeave(), previousLeaveWaitMs);
        co_await std::move(waiting);
    } catch (const TimeoutError&) {
        logDebug(kRoomCtlTag, QStringLiteral("previous leave still running, continue"));
    }
    if (!self) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = (this->*body)();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Whatever of the entry still runs counts no more: a late login logs out, a late takeover installs
        // nothing.
        ++m_epoch;
        m_phase = LiveRoomPhase::error;
        m_errorText = shownFailureText(failure);
        QCoro::Task<> tearing = teardown();
        // The teardown covers an entry that failed halfway: its parts check what was really logged
        // in, published or joined.
        co_await std::move(tearing);
        if (!self) {
            co_return;
        }
    }
    notify();
}

// Limits one piece of work and turns a timeout into a text made of the step's label and the
// timeout wording. The limit ends the waiting, not the work: what runs on compares the epoch later
// and finds itself out of date.
template <typename T> QCoro::Task<T> LiveRoomController::step(Step step, QCoro::Task<T> work) {
    const QString label = QString::fromUtf8(step.label);
    logDebug(kRoomCtlTag, QStringLiteral("step: ") + label);
    QCoro::Task<T> limited = withTimeout(std::move(work), qint64(step.seconds) * 1000);
    try {
        co_return co_await std::move(limited);
    } catch (const TimeoutError&) {
        failWith(label + kRoomCtlTimeoutSuffix);
    }
}

void LiveRoomController::checkMutex() {
    // Group voice first: its room holds the engine too, and the refusal should name it.
    if (GroupVoiceController::instance().inRoom()) {
        failWith(QStringLiteral("正在群语音中，无法进入直播间"));
    }
    if (callPhaseIsLive(CallController::instance().phase()) ||
        RtcEngineService::instance().currentRoomId().has_value()) {
        failWith(QStringLiteral("正在通话中，无法进入直播间"));
    }
    // The flag is set last, after the refusals, and no wait lies between test and set, so no other
    // coroutine of this thread can slip in. m_holdsLiveFlag tells leaveOnce whether this room ever
    // got so far.
    s_roomCtlLiveFlag = true;
    s_roomCtlFlagHolder = this;
    m_holdsLiveFlag = true;
}

void LiveRoomController::loadMe() {
    const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
    if (!me || me->id <= 0) {
        failWith(QStringLiteral("未登录"));
    }
    m_myId = QString::number(me->id);
    const QString nick = me->nickName.trimmed();
    // A nickname of nothing but blanks counts as missing, and the account name is shown instead.
    m_myName = nick.isEmpty() ? me->account : nick;
    m_myAvatar = me->avatar.isEmpty() ? std::nullopt : std::optional<QString>(me->avatar);
    m_coHostAllowed = me->hasPermission(PlayerRoleEnum::liveCoHost);
}

QCoro::Task<> LiveRoomController::ensurePermissions(QString purpose) {
    MediaPermissions& permissions = MediaPermissions::instance();
    // The camera is asked for first and the microphone after its answer, so one prompt shows at a
    // time. The first refusal throws, and the second device is then not asked for.
    for (const MediaPermissions::Device device :
         {MediaPermissions::Device::camera, MediaPermissions::Device::microphone}) {
        if (MediaPermissions::allows(permissions.status(device))) {
            continue;
        }
        QCoro::Task<MediaPermissions::Status> asking = permissions.request(device);
        const MediaPermissions::Status answer = co_await std::move(asking);
        if (!MediaPermissions::allows(answer)) {
            const QString what = device == MediaPermissions::Device::camera ? QStringLiteral("摄像头")
                                                                            : QStringLiteral("麦克风");
            failWith(QStringLiteral("需要") + what + QStringLiteral("权限才能") + purpose);
        }
    }
}

QCoro::Task<> LiveRoomController::enterAsViewer() {
    if (!m_roomId) {
        co_return;
    }
    QCoro::Task<> running = run(&LiveRoomController::viewerBody);
    co_await std::move(running);
}

QCoro::Task<> LiveRoomController::prepareHost() {
    QCoro::Task<> running = run(&LiveRoomController::hostBody);
    co_await std::move(running);
}

// Has three outcomes for the entry bodies: false when the controller is gone, an exception when
// the epoch has moved on, and false again when the room has ended meanwhile. An ended room stops
// the entry quietly, because end() has already set the message and started the teardown.
bool LiveRoomController::entryGoesOn(const QPointer<LiveRoomController>& self, quint64 epoch) {
    if (!self) {
        return false;
    }
    if (!self->entryCurrent(epoch)) {
        failWith(kRoomCtlLeftRoom);
    }
    return self->m_phase != LiveRoomPhase::ended;
}

// The part both roles share: token, engine, devices. The token goes first because the engine is
// made for the app id it carries. An empty result means stop without an error; failures come as
// exceptions.
QCoro::Task<std::optional<RtcTokenResult>> LiveRoomController::enterEngine(bool withCapture, quint64 epoch) {
    QPointer self(this);
    QCoro::Task<RtcTokenResult> issuing = step(tokenStep, RtcTokenApi::issueToken(roomNo()));
    const RtcTokenResult token = co_await std::move(issuing);
    if (!entryGoesOn(self, epoch)) {
        co_return std::nullopt;
    }
    // The epoch goes along because a takeover that outlasts its step keeps running and must then
    // find out that it is late.
    QCoro::Task<> takingOver = step(engineStep, takeOverEngine(token.appId, epoch));
    co_await std::move(takingOver);
    if (!entryGoesOn(self, epoch)) {
        co_return std::nullopt;
    }
    // m_media exists by now: takeOverEngine makes it, and the returns it takes before that point
    // go with a lost controller or an old epoch, which the check above catches.
    QCoro::Task<> applying = step(devicesStep, m_media->applySavedDevices(withCapture));
    co_await std::move(applying);
    if (!entryGoesOn(self, epoch)) {
        co_return std::nullopt;
    }
    co_return token;
}

QCoro::Task<> LiveRoomController::viewerBody() {
    QPointer self(this);
    const quint64 epoch = m_epoch;
    const auto current = [&] { return entryGoesOn(self, epoch); };
    // Both checks are local and come before the service is told of a visitor who could not stay.
    checkMutex();
    loadMe();

    // The service comes before the engine, since the room number needed for the token and the
    // login is part of its answer.
    QCoro::Task<LiveRoomDetail> entering = step(enterStep, LiveApi::enter(*m_roomId));
    const LiveRoomDetail detail = co_await std::move(entering);
    if (!current()) {
        co_return;
    }
    m_detail = detail;
    m_myWealthLevel = detail.myWealthLevel;
    m_isFollowing = detail.isFollowing;
    m_public->setMuted(detail.isMuted);
    m_viewerCount = detail.onlineCount;
    m_startTime = detail.startTime;
    m_public->setLikeCount(detail.likeCount);
    m_onMic.clear();
    for (const LiveCoHost& coHost : detail.coHosts) {
        // The list also holds co-hosts in other states; status 2 is the one that means on the mic.
        if (coHost.status == 2) {
            m_onMic.insert(coHost.playerId, coHost);
        }
    }

    // A viewer asks for no capture devices; those are applied in goOnMic if he becomes a guest.
    QCoro::Task<std::optional<RtcTokenResult>> engineReady = enterEngine(false, epoch);
    const std::optional<RtcTokenResult> token = co_await std::move(engineReady);
    if (!token) {
        co_return;
    }
    QCoro::Task<> loggingIn = step(loginStep, loginRtc(roomNo(), token->token, epoch));
    co_await std::move(loggingIn);
    if (!current()) {
        co_return;
    }
    // joinIm turns its failures into a line on the public screen, so a viewer can watch even when
    // chat is down.
    QCoro::Task<> joining = joinIm(token->appId);
    co_await std::move(joining);
    if (!current()) {
        co_return;
    }

    // The host's stream can arrive during the login, before this line. onStreamUpdate then stored
    // it but left the phase alone, as it was still loading, so the streams are looked at here as
    // well as the service's word.
    m_phase = detail.isLiving || m_streams.count(hostStreamId()) > 0 ? LiveRoomPhase::living
                                                                     : LiveRoomPhase::waiting;
    syncViews();
    addSystem(QStringLiteral("欢迎来到直播间，请文明发言，共建良好氛围"));
    if (detail.notice && !detail.notice->isEmpty()) {
        addSystem(QStringLiteral("公告：") + *detail.notice);
    }
    if (detail.newbieReward) {
        addSystem(QStringLiteral("新人礼包：") + detail.newbieReward->gift.name + QStringLiteral(" ×") +
                  QString::number(detail.newbieReward->count) +
                  QStringLiteral(" 已放入背包，打开礼物面板即可赠送"));
    }
    // The own entry effect waits for the refreshed wealth levels. It runs detached so that the
    // entry does not wait for it, and is skipped for a room that was not live or has been disposed
    // of.
    spawnDetached(
        this,
        [](QPointer<LiveRoomController> room, LiveWealthRegistry& levels, bool living) -> QCoro::Task<> {
            QCoro::Task<std::optional<LiveWealth>> refreshing = levels.refresh();
            co_await std::move(refreshing);
            if (room && living && !room->m_disposed) {
                room->m_public->playEntry(room->m_myId, room->m_myName, room->m_myAvatar,
                                          room->m_myWealthLevel);
            }
        }(self, m_services.wealth, detail.isLiving),
        kRoomCtlTag);
    addTimer(likeFlushMs, [this] { return flushLikes(); });
    // The count starts now through its timer's guard, so its first tick cannot run beside it.
    addTimer(
        viewerRefreshMs, [this] { return refreshViewers(); }, true);
    addTimer(watchTickMs, [this] { return watchTick(); });
    addTimer(pkCheckMs, [this] { return checkPk(); });
    // The battle and the red packets belong to a running session. They are loaded in the
    // background and the room is usable before they come.
    if (detail.isLiving) {
        spawnDetached(this, loadPk(), kRoomCtlTag);
        spawnDetached(this, m_public->loadRedPackets(), kRoomCtlTag);
    }
}

QCoro::Task<> LiveRoomController::hostBody() {
    QPointer self(this);
    const quint64 epoch = m_epoch;
    const auto current = [&] { return entryGoesOn(self, epoch); };
    checkMutex();
    // Without a camera and a microphone there is nothing to broadcast, so the host is asked before
    // the service is contacted. Viewers are asked when they apply to go on the mic.
    QCoro::Task<> asking = ensurePermissions(QStringLiteral("开播"));
    co_await std::move(asking);
    if (!current()) {
        co_return;
    }
    loadMe();
    spawnDetached(
        this,
        [](QPointer<LiveRoomController> room, LiveWealthRegistry& levels) -> QCoro::Task<> {
            QCoro::Task<std::optional<LiveWealth>> refreshing = levels.refresh();
            const std::optional<LiveWealth> wealth = co_await std::move(refreshing);
            // An empty result leaves the level as it is, and the preview does not wait for this
            // request.
            if (room && wealth) {
                room->m_myWealthLevel = wealth->level;
                room->notify();
            }
        }(self, m_services.wealth),
        kRoomCtlTag);

    QCoro::Task<MyLiveRoom> loading = step(myRoomStep, LiveApi::myRoom());
    const MyLiveRoom room = co_await std::move(loading);
    if (!current()) {
        co_return;
    }
    m_myRoom = room;
    // Status 2 is a banned room. m_myRoom is already set, but the engine has not been touched yet.
    if (room.status == 2) {
        const QString reason = room.banReason.value_or(QString());
        failWith(reason.isEmpty() ? QStringLiteral("直播间已被封禁")
                                  : QStringLiteral("直播间已被封禁：") + reason);
    }
    // An empty, damaged or missing text gives the default settings, so a bad saved value cannot
    // block the entry.
    m_pushConfig = LivePushConfig::decode(room.pushConfigJson.value_or(QString()));
    // The detail is put together from the host's own room, so that code reading m_detail works for
    // both roles. Session id and living state follow in startLive, when there is a session.
    LiveRoomDetail detail;
    detail.roomId = room.roomId;
    detail.roomNo = room.roomNo;
    detail.streamId = room.streamId;
    detail.title = room.title;
    detail.coverUrl = room.coverUrl;
    detail.notice = room.notice;
    detail.categoryIds = room.categoryIds;
    detail.host = LiveHostBrief{m_myId.toLongLong(), m_myName, m_myAvatar};
    detail.hostFansCount = room.fansCount;
    detail.myRole = LiveRole::host;
    m_detail = detail;

    QCoro::Task<std::optional<RtcTokenResult>> engineReady = enterEngine(true, epoch);
    const std::optional<RtcTokenResult> token = co_await std::move(engineReady);
    if (!token) {
        co_return;
    }
    // Video, audio and camera, then the effects and the beauty: the settings log each failure and go on.
    const Step preparing{cameraStep.label, cameraStep.seconds + effectsStep.seconds + beautyStep.seconds};
    // The settings are prepared in one call, so it gets the limits of three steps added together,
    // under the camera's label.
    QCoro::Task<> configuring = step(preparing, m_media->prepare(m_pushConfig));
    co_await std::move(configuring);
    if (!current()) {
        co_return;
    }
    // The host is not logged in to the engine room yet; login and publishing wait for startLive.
    m_phase = LiveRoomPhase::preview;
    syncViews();
}

// ---- Going live and stopping

QCoro::Task<> LiveRoomController::startLive(QString title) {
    if (m_phase != LiveRoomPhase::preview || !m_isHost) {
        co_return;
    }
    QPointer self(this);
    const quint64 epoch = m_epoch;
    const QString trimmed = title.trimmed();
    if (s_roomCtlStopsInFlight > 0) {
        // A leave waits for its stop only so long; the request goes on and would end this new session.
        QCoro::Task<> answered = withTimeout(roomCtlStopsAnswered().future(), previousStopWaitMs);
        try {
            co_await std::move(answered);
        } catch (const TimeoutError&) {
            logDebug(kRoomCtlTag, QStringLiteral("the previous stop is still unanswered"));
            // Nothing has been started at this point, so the refusal leaves directly without a
            // rollback, and the host stays in the preview.
            throw LiveApiError::refusal(QStringLiteral("开播失败"));
        }
        // The wait may have been long: the host can have left or the room ended, and then no
        // session should be opened.
        if (!self || !entryCurrent(epoch) || m_phase != LiveRoomPhase::preview) {
            co_return;
        }
    }
    // If this request itself fails, its exception goes straight to the caller. Once it has
    // succeeded the service has an open session, so later failures run through rollbackStart.
    QCoro::Task<LiveStartResult> starting = LiveApi::start(pushConfig().encode(), trimmed);
    const LiveStartResult result = co_await std::move(starting);
    if (!self) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // Leaving during the request is treated as a failure on purpose: returning quietly would
        // leave the new session running at the service.
        if (!entryCurrent(epoch) || m_phase != LiveRoomPhase::preview) {
            failWith(kRoomCtlLeftRoom);
        }
        // The steps sit in a coroutine of their own so that one catch covers them all. The room is
        // passed as a parameter, and the guard inside is checked after each wait before the
        // pointer is used.
        QCoro::Task<> going = [](LiveRoomController* room, LiveStartResult started, QString newTitle,
                                 quint64 startEpoch) -> QCoro::Task<> {
            QPointer guard(room);
            if (room->m_detail) {
                // An empty title keeps the one the room already has.
                if (!newTitle.isEmpty()) {
                    room->m_detail->title = newTitle;
                }
                room->m_detail->sessionId = started.sessionId;
                room->m_detail->isLiving = true;
            }
            // A new token is requested for the room number of the start answer; the one from the
            // entry is not reused.
            QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(started.roomNo);
            const RtcTokenResult token = co_await std::move(issuing);
            if (!guard || !room->entryCurrent(startEpoch)) {
                failWith(kRoomCtlLeftRoom);
            }
            QCoro::Task<> loggingIn = room->loginRtc(started.roomNo, token.token, startEpoch);
            co_await std::move(loggingIn);
            if (!guard || !room->entryCurrent(startEpoch)) {
                failWith(kRoomCtlLeftRoom);
            }
            QCoro::Task<> publishing = room->engine()->startPublishingStream(started.streamId);
            co_await std::move(publishing);
            if (!guard) {
                co_return;
            }
            // Set before the epoch is compared: if the room was left while publishing began, the
            // exception leads to rollbackStart, whose safeStopPublishing acts only when this is
            // true.
            room->m_publishing = true;
            if (!room->entryCurrent(startEpoch)) {
                failWith(kRoomCtlLeftRoom);
            }
            QCoro::Task<> joining = room->joinIm(token.appId);
            co_await std::move(joining);
        }(this, result, trimmed, epoch);
        co_await std::move(going);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // The undo finishes before the exception goes on, so the caller sees a room that is back
        // in the preview.
        QCoro::Task<> rolling = rollbackStart();
        co_await std::move(rolling);
        if (self) {
            notify();
        }
        std::rethrow_exception(failure);
    }
    // A resumed session brings its real start time; if the service gives none, the local clock
    // stands in.
    m_startTime =
        result.startTime ? *result.startTime : QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
    m_phase = LiveRoomPhase::living;
    syncViews();
    addSystem(result.resumed ? QStringLiteral("已恢复上一场直播")
                             : QStringLiteral("开播成功，快邀请好友来看吧"));
    // The service sets the interval in seconds and the timer takes milliseconds: 30 becomes 30000.
    // The first beat goes out at once through the timer's own guard.
    addTimer(
        result.heartbeatIntervalSeconds * 1000, [this] { return heartbeat(); }, true);
    addTimer(pkCheckMs, [this] { return checkPk(); });
    // A resumed session can still have a battle or red packets from before.
    if (result.resumed) {
        spawnDetached(this, loadPk(), kRoomCtlTag);
        spawnDetached(this, m_public->loadRedPackets(), kRoomCtlTag);
    }
    notify();
}

// Undoes the start from the outside in: first the stream, then the engine room, then the session
// at the service. A stop that fails is logged and not thrown, so the host is shown why the start
// failed. The phase is not touched and remains preview, from where he can try again.
QCoro::Task<> LiveRoomController::rollbackStart() {
    QPointer self(this);
    QCoro::Task<> unpublishing = safeStopPublishing();
    co_await std::move(unpublishing);
    QCoro::Task<> loggingOut = logoutRtc();
    co_await std::move(loggingOut);
    QCoro::Task<bool> stopping =
        bestEffort(roomCtlSendStop(), kRoomCtlTag, QStringLiteral("rollback stop failed"));
    co_await std::move(stopping);
    if (self && m_detail) {
        m_detail->isLiving = false;
        m_detail->sessionId = 0;
    }
}

QCoro::Task<> LiveRoomController::stopLive() {
    if (!m_isHost || m_stopping) {
        co_return;
    }
    QPointer self(this);
    // Keeps a second press out, and tells leaveOnce that a stop is already under way so that it
    // sends no other.
    m_stopping = true;
    // Without a running session, as in the preview, there is nothing to stop at the service and
    // the room just ends.
    if (m_phase == LiveRoomPhase::living) {
        std::exception_ptr failure;
        std::optional<LiveSessionSummary> summary;
        try {
            QCoro::Task<std::optional<LiveSessionSummary>> stopping = roomCtlSendStop();
            summary = co_await std::move(stopping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            logDebug(kRoomCtlTag, QStringLiteral("stop api failed: ") + ::errorText(failure));
            // The service still counts the room live: the host stays in it and may stop again (the leave
            // asks once more). A room that ended meanwhile ends as it is.
            if (m_phase == LiveRoomPhase::living) {
                m_stopping = false;
                notify();
                std::rethrow_exception(failure);
            }
        } else {
            m_summary = summary;
        }
    }
    // If the room ended while the stop was waiting, this call does nothing and the earlier message
    // stays.
    end(QStringLiteral("直播已结束"));
    notify();
}

// ---- Periodic work

void LiveRoomController::addTimer(qint64 periodMs, std::function<QCoro::Task<>()> work, bool now) {
    ClockTimer* timer = Clock::instance().createTimer(this);
    // The guard is shared by the ticks and the immediate run. A tick that finds the last run
    // unfinished is skipped, not queued: with a period of 10 s, work begun at 10 s that takes 25 s
    // makes the ticks at 20 and 30 pass, and the one at 40 runs again.
    auto flight = std::make_shared<SingleFlight<void>>();
    const auto runOnce = [this, work, flight] {
        if (!flight->isRunning()) {
            spawnDetached(this, flight->run(work), kRoomCtlTag);
        }
    };
    connect(timer, &ClockTimer::timeout, this, runOnce);
    timer->start(periodMs);
    m_timers.append(timer);
    if (now) {
        runOnce();
    }
}

void LiveRoomController::cancelTimers() {
    // The list is emptied before the timers are touched, so a second call finds nothing.
    // deleteLater is needed because the call can come from work that one of these timers started,
    // for example a heartbeat that ends the room.
    const QList<ClockTimer*> timers = std::exchange(m_timers, {});
    for (ClockTimer* timer : timers) {
        timer->stop();
        timer->deleteLater();
    }
}

QCoro::Task<> LiveRoomController::heartbeat() {
    if (!m_isHost || m_phase != LiveRoomPhase::living) {
        co_return;
    }
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // The count is a side matter of the beat: it has a short limit of its own, and if it fails
        // the last known number is sent, so that a slow chat service cannot cost the host the
        // session.
        QCoro::Task<qint64> counting =
            withTimeout(m_services.im.onlineCount(roomNo()), heartbeatCountWaitMs, "online count timed out");
        const qint64 count = co_await std::move(counting);
        if (self) {
            m_viewerCount = viewersAmong(count);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        logDebug(kRoomCtlTag, QStringLiteral("online count failed: ") + ::errorText(failure));
        // Cleared so that the check after the beat sees the beat's failure and not this one.
        failure = nullptr;
    }
    try {
        QCoro::Task<> beating = LiveApi::heartbeat(m_viewerCount);
        co_await std::move(beating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        const QString text = ::errorText(failure);
        logDebug(kRoomCtlTag, QStringLiteral("heartbeat failed: ") + text);
        // This text in the answer means that the service no longer counts the room as live, so the
        // room ends here too. Other failures are logged and the next tick tries again.
        if (text.contains(QStringLiteral("未开播"))) {
            end(QStringLiteral("网络中断过久，直播已自动结束"));
            co_return;
        }
    }
    notify();
}

QCoro::Task<> LiveRoomController::watchTick() {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    // Watching is reported by viewers alone, and just while the room is live and connected, so
    // time spent waiting or offline is not reported.
    if (m_isHost || m_phase != LiveRoomPhase::living || roomId <= 0 ||
        m_netState != LiveNetState::connected) {
        co_return;
    }
    QCoro::Task<bool> ticking =
        bestEffort(LiveApi::watchTick(roomId), kRoomCtlTag, QStringLiteral("watchTick"));
    co_await std::move(ticking);
}

QCoro::Task<> LiveRoomController::refreshViewers() {
    if (!m_imJoined) {
        co_return;
    }
    QPointer self(this);
    std::exception_ptr failure;
    qint64 count = 0;
    try {
        QCoro::Task<qint64> counting = m_services.im.onlineCount(roomNo());
        count = co_await std::move(counting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failed count keeps the number shown before.
    if (failure) {
        logDebug(kRoomCtlTag, QStringLiteral("refresh viewers failed: ") + ::errorText(failure));
        co_return;
    }
    // The host's side shows the same number: both leave the host out.
    m_viewerCount = viewersAmong(count);
    notify();
}

qint64 LiveRoomController::viewersAmong(qint64 onlineMembers) {
    // The host is one of the online members. 12 members make 11 viewers, 1 makes 0, and a count of
    // 0 stays 0 instead of turning negative.
    return std::max<qint64>(0, onlineMembers - 1);
}

// Logs in to the chat service, subscribes and enters the room. Failures end here as a log entry
// and a line on the screen, so callers can go on without chat. It also serves as the re-join after
// a lost login.
QCoro::Task<> LiveRoomController::joinIm(qint64 appId) {
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // Asked for without a room number: this token is for the chat login, not for an engine
        // room.
        QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken();
        const RtcTokenResult token = co_await std::move(issuing);
        if (!self) {
            co_return;
        }
        QCoro::Task<> login =
            m_services.im.ensureLogin(appId, liveMediaUrl(m_myAvatar), token.token, m_myId, m_myName);
        co_await std::move(login);
        if (!self) {
            co_return;
        }
        // The subscription is made before the room is entered, so that events arriving during the
        // entry are not missed.
        if (!m_imSubscription) {
            // One subscription per room, kept across re-joins.
            m_imSubscription =
                connect(&m_services.im, &LiveImService::events, this, [this](const LiveImIncoming& item) {
                    if (!m_disposed && !m_leaving) {
                        m_public->onIm(item);
                    }
                });
        }
        const QString room = roomNo();
        QCoro::Task<> entering = m_services.im.enterRoom(room, m_detail ? m_detail->title : QString());
        co_await std::move(entering);
        if (!self) {
            co_return;
        }
        if (m_teardown) {
            // Torn down meanwhile: the room entered late is left again.
            spawnDetached(this, m_services.im.leaveRoom(room), kRoomCtlTag);
            co_return;
        }
        // Set last, since refreshViewers, applyCoHost and teardownMedia take it as the sign that
        // the chat room was really entered.
        m_imJoined = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) {
        co_return;
    }
    logDebug(kRoomCtlTag, QStringLiteral("im unavailable: ") + ::errorText(failure));
    addSystem(shownFailureText(failure) + QStringLiteral("，暂时无法使用公屏"));
}

QCoro::Task<> LiveRoomController::flushLikes() {
    QCoro::Task<> flushing = m_public->flushLikes();
    co_await std::move(flushing);
}

// ---- Ending and leaving

void LiveRoomController::end(const QString& message) {
    // The first end wins: later calls change neither message nor phase. The engine and the live
    // flag are not given back here; that happens in leaveOnce, so a screen showing the end message
    // still holds both.
    if (m_phase == LiveRoomPhase::ended) {
        return;
    }
    // The phase is set before the teardown starts, so coroutines that wake up during it see an
    // ended room and stop.
    m_phase = LiveRoomPhase::ended;
    m_endMessage = message;
    cancelTimers();
    spawnDetached(this, teardown(), kRoomCtlTag);
    notify();
}

QCoro::Task<> LiveRoomController::teardown() {
    if (!m_teardown) {
        Completer<void> done;
        // The promise is stored before the first wait, so a second caller goes to the branch below
        // and waits for the same teardown. The local copy lives in the coroutine and can release
        // the waiters even if the controller is destroyed meanwhile.
        m_teardown = done;
        QPointer self(this);
        QCoro::Task<> tearing = teardownMedia();
        co_await std::move(tearing);
        done.complete();
        co_return;
    }
    QCoro::Task<> waiting = m_teardown->future();
    co_await std::move(waiting);
}

QCoro::Task<> LiveRoomController::teardownMedia() {
    QPointer self(this);
    // Each outside wait of the teardown is bounded: the engine is handed back whatever the service does.
    QCoro::Task<bool> flushing = bestEffort(withTimeout(flushLikes(), leaveRequestLimitMs), kRoomCtlTag,
                                            QStringLiteral("last like flush"));
    co_await std::move(flushing);
    if (!self) {
        co_return;
    }
    QCoro::Task<> unpublishing = safeStopPublishing();
    co_await std::move(unpublishing);
    if (!self) {
        co_return;
    }
    // The engine room first: the next room waits for the engine, not for the chat room.
    QCoro::Task<> dropping = dropEngineRoom();
    co_await std::move(dropping);
    if (!self) {
        co_return;
    }
    if (m_imJoined) {
        // Cleared before the wait, so that nothing started meanwhile takes the chat room as still
        // joined.
        m_imJoined = false;
        QCoro::Task<bool> leaving =
            bestEffort(withTimeout(m_services.im.leaveRoom(roomNo()), leaveRequestLimitMs), kRoomCtlTag,
                       QStringLiteral("im leave"));
        co_await std::move(leaving);
    }
}

QCoro::Task<> LiveRoomController::leave() {
    // The leave runs once per controller. A later caller waits for the same promise, but the
    // failure goes to the first caller alone.
    if (!m_leave) {
        Completer<void> done;
        m_leave = done;
        QCoro::Task<> leaving = leaveOnce();
        std::exception_ptr failure;
        try {
            co_await std::move(leaving);
        } catch (...) {
            failure = std::current_exception();
        }
        // Completed on failure too; otherwise a second caller would wait without end.
        done.complete();
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    QCoro::Task<> waiting = m_leave->future();
    co_await std::move(waiting);
}

QCoro::Task<> LiveRoomController::leaveOnce() {
    QPointer self(this);
    // Set before anything else: goOnMic then refuses to continue, syncViews asks for no streams
    // and joinIm's handler drops events.
    m_leaving = true;
    cancelTimers();
    QObject::disconnect(m_imSubscription);
    m_imSubscription = {};
    if (!m_isHost && m_coHostPhase != LiveCoHostPhase::none && m_phase != LiveRoomPhase::ended) {
        const qint64 roomId = m_detail ? m_detail->roomId : 0;
        // A guest on the mic ends the connection, while one who is still waiting withdraws the
        // application. A room that has ended needs neither.
        QCoro::Task<> ending = m_coHostPhase == LiveCoHostPhase::onMic ? LiveApi::coHostEnd(roomId)
                                                                       : LiveApi::coHostCancel(roomId);
        QCoro::Task<bool> endingLimited = bestEffort(withTimeout(std::move(ending), leaveRequestLimitMs),
                                                     kRoomCtlTag, QStringLiteral("leave cohost failed"));
        co_await std::move(endingLimited);
        if (!self) {
            co_return;
        }
        m_coHostPhase = LiveCoHostPhase::none;
    }
    // After a failed stopLive the flag is false again, so the leave asks once more. The limit ends
    // just the waiting here; the request still counts in s_roomCtlStopsInFlight, and the next
    // startLive waits for its answer.
    if (m_isHost && m_phase == LiveRoomPhase::living && !m_stopping) {
        m_stopping = true;
        QCoro::Task<bool> stopping = bestEffort(withTimeout(roomCtlSendStop(), leaveRequestLimitMs),
                                                kRoomCtlTag, QStringLiteral("leave stop failed"));
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
    }
    QCoro::Task<> tearing = teardown();
    co_await std::move(tearing);
    if (!self) {
        co_return;
    }
    // False when another room has taken the engine over, and then there is nothing to give back.
    if (ownsEngine()) {
        QCoro::Task<> handing = handBackEngine();
        co_await std::move(handing);
        if (!self) {
            co_return;
        }
    }
    if (m_holdsLiveFlag) {
        // The flag goes after the engine, so liveRoomActive() stays true while the engine is still
        // being restored. A newer room may have set it since, and then it is left alone.
        m_holdsLiveFlag = false;
        if (s_roomCtlFlagHolder == this) {
            s_roomCtlFlagHolder.clear();
            s_roomCtlLiveFlag = false;
        }
    }
}

QCoro::Task<> LiveRoomController::handBackEngine() {
    QPointer self(this);
    // Ownership is given up first, so a new room can take the engine during the waits below. From
    // here ownsEngine() is false, and stillMine means that nobody has claimed it since.
    s_roomCtlEngineOwner.clear();
    RtcEngineService& service = RtcEngineService::instance();
    // Another room that takes the engine over meanwhile owns it from then on: nothing more is touched.
    const auto stillMine = [&] { return self && !s_roomCtlEngineOwner; };
    if (service.engineCreated()) {
        RtcEngine* rtc = engine();
        if (m_media) {
            // The beauty effects are taken down before the engine settings are put back.
            QCoro::Task<> beautyGone = m_media->beauty().dispose();
            co_await std::move(beautyGone);
            if (!stillMine()) {
                co_return;
            }
        }
        // One refusal must not leave the next call muted or dark.
        std::vector<EngineStep> restore;
        restore.emplace_back(QStringLiteral("stopSoundLevelMonitor"),
                             [rtc] { return rtc->stopSoundLevelMonitor(); });
        restore.emplace_back(QStringLiteral("setLowlightEnhancement"),
                             [rtc] { return rtc->setLowlightEnhancement(RtcLowlightEnhancementMode::Off); });
        // Segmentation is switched off just when this room had it running.
        if (blurActive()) {
            restore.emplace_back(QStringLiteral("enableVideoObjectSegmentation"), [rtc] {
                return rtc->enableVideoObjectSegmentation(
                    false, RtcObjectSegmentationConfig{RtcBackgroundBlurLevel::Medium});
            });
        }
        restore.emplace_back(QStringLiteral("setCaptureVolume"),
                             [rtc] { return rtc->setCaptureVolume(100); });
        restore.emplace_back(QStringLiteral("setAllPlayStreamVolume"),
                             [rtc] { return rtc->setAllPlayStreamVolume(100); });
        // Calls rely on echo, noise and gain control being on; a host may have switched them off.
        restore.emplace_back(QStringLiteral("enableAEC"), [rtc] { return rtc->enableAEC(true); });
        restore.emplace_back(QStringLiteral("enableANS"), [rtc] { return rtc->enableANS(true); });
        restore.emplace_back(QStringLiteral("enableAGC"), [rtc] { return rtc->enableAGC(true); });
        // Calls set no format of their own: they publish in the one the engine starts with, not in the
        // room's (the host's resolution and audio quality, or a guest's 540P).
        restore.emplace_back(QStringLiteral("setVideoConfig"),
                             [rtc] { return rtc->setVideoConfig(RtcVideoConfig::presetCall()); });
        restore.emplace_back(QStringLiteral("setAudioConfig"),
                             [rtc] { return rtc->setAudioConfig(RtcAudioConfig::presetCall()); });
        restore.emplace_back(QStringLiteral("enableCamera"), [rtc] { return rtc->enableCamera(true); });
        restore.emplace_back(QStringLiteral("muteMicrophone"), [rtc] { return rtc->muteMicrophone(false); });
        restore.emplace_back(QStringLiteral("setRoomScenario"),
                             [rtc] { return rtc->setRoomScenario(RtcScenario::StandardVideoCall); });
        QCoro::Task<bool> restoring =
            applyEngineSteps(QStringLiteral("restore"), std::move(restore), stillMine);
        // False means that a new room took over between two steps; its own settings must not be
        // overwritten by the remaining ones.
        if (!co_await std::move(restoring)) {
            co_return;
        }
        // The handlers are removed after the restore steps, and the service's own are then
        // installed again for the call side.
        unbindRtcEvents();
    }
    if (m_wakeLockHeld) {
        // Cleared before the wait, so the release is asked for once.
        m_wakeLockHeld = false;
        QCoro::Task<bool> releasing =
            bestEffort(WakeLock::instance().disable(), kRoomCtlTag, QStringLiteral("wake lock release"));
        co_await std::move(releasing);
    }
}

void LiveRoomController::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    // The leave outlives the screen: nobody else may delete the controller meanwhile.
    setParent(nullptr);
    Completer<void> done;
    // The new promise is in place before the leave begins, so a room entered right after this call
    // already waits for it in run().
    roomCtlPreviousLeave() = done;
    spawnDetached(
        this,
        [](QPointer<LiveRoomController> room, Completer<void> finished) -> QCoro::Task<> {
            if (room) {
                QCoro::Task<bool> leaving = bestEffort(room->leave(), kRoomCtlTag, QStringLiteral("leave"));
                co_await std::move(leaving);
            }
            if (room) {
                // The views are disposed of after the leave and not with the parts below, because
                // the teardown still releases streams through them.
                if (room->m_views) {
                    room->m_views->dispose();
                }
                room->deleteLater();
            }
            // Reached with or without a living controller, so the next room is released in either
            // case.
            finished.complete();
        }(QPointer(this), done),
        kRoomCtlTag);
    m_public->dispose();
    m_giftEffects->dispose();
    m_entryEffects->dispose();
}

// ---- The engine

QCoro::Task<bool> LiveRoomController::applyEngineSteps(QString purpose, std::vector<EngineStep> steps,
                                                       std::function<bool()> goesOn) {
    for (const auto& [what, call] : steps) {
        // Each step is a callable, so its engine call starts when its turn comes and not when the
        // list is built. A failed step is logged and the next one follows; a false from goesOn
        // ends the run, and the caller must then leave the engine alone.
        QCoro::Task<bool> applying = bestEffort(call(), kRoomCtlTag, purpose + u' ' + what);
        co_await std::move(applying);
        if (!goesOn()) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> LiveRoomController::takeOverEngine(qint64 appId, quint64 epoch) {
    QPointer self(this);
    // Kept for verifyLiveAfterReconnect, which may have to join the chat again without a new room
    // token.
    m_appId = appId;
    QCoro::Task<> ensuring = RtcEngineService::instance().ensureEngine(appId);
    co_await std::move(ensuring);
    if (!self) {
        co_return;
    }
    // The step's limit may have passed while the engine was being made; claiming it now would take
    // it from whoever came next.
    if (!entryCurrent(epoch)) {
        logDebug(kRoomCtlTag, QStringLiteral("engine ready after the entry gave up: not taken over"));
        co_return;
    }
    // This runs while the owner is still the previous room. engineTakenOver() is false for it
    // then, so its stop and logout really reach the engine; after the change of owner they would
    // be skipped.
    if (const QPointer<LiveRoomController> previous = s_roomCtlEngineOwner; previous && previous != this) {
        // The previous room's leave outlived the wait for it (a slow service): what it still holds of the
        // engine goes now, or this room could not log in; its leave finds nothing left to stop.
        QCoro::Task<> unpublishing = previous->safeStopPublishing();
        co_await std::move(unpublishing);
        // The previous controller can be deleted during the wait, so it is tested again before the
        // second call.
        if (previous) {
            QCoro::Task<> dropping = previous->dropEngineRoom();
            co_await std::move(dropping);
        }
        if (!self) {
            co_return;
        }
        if (!entryCurrent(epoch)) {
            co_return;
        }
    }
    RtcEngine* rtc = engine();
    // From this line the previous room counts as taken over, and its late leave keeps its hands
    // off the engine.
    s_roomCtlEngineOwner = this;
    // The view manager and the media settings are made once and kept. Their callbacks hold a
    // QPointer, so a question asked after the room is gone gets an empty or false answer.
    if (!m_views) {
        QPointer<LiveRoomController> room(this);
        m_views = new LiveStreamViewManager(
            rtc,
            [room](const QString& streamId) {
                return room ? room->playerConfigOf(streamId) : std::optional<RtcPlayerConfig>();
            },
            this);
        connect(m_views, &LiveStreamViewManager::changed, this, &LiveRoomController::notify);
    }
    if (!m_media) {
        m_media = new LiveMediaSettings(
            rtc, Preferences::instance(), [room = QPointer(this)] { return room && room->m_publishing; },
            this);
        connect(m_media, &LiveMediaSettings::changed, this, &LiveRoomController::notify);
    }
    // The scenario is set before the room login, which both roles do after the takeover.
    QCoro::Task<> scenario = rtc->setRoomScenario(RtcScenario::Broadcast);
    co_await std::move(scenario);
    if (!self || !ownsEngine()) {
        co_return;
    }
    // Whatever a call left in the engine (a voice call keeps video out of what it publishes, a muted one the
    // microphone): the room hears its streams, and what it publishes carries the camera and the sound. The
    // host and a guest switch the camera on themselves.
    std::vector<EngineStep> baseline;
    baseline.emplace_back(QStringLiteral("muteSpeaker"), [rtc] { return rtc->muteSpeaker(false); });
    baseline.emplace_back(QStringLiteral("mutePublishStreamVideo"),
                          [rtc] { return rtc->mutePublishStreamVideo(false); });
    baseline.emplace_back(QStringLiteral("muteMicrophone"), [rtc] { return rtc->muteMicrophone(false); });
    QCoro::Task<bool> settling = applyEngineSteps(QStringLiteral("take over"), std::move(baseline),
                                                  [&] { return self && ownsEngine(); });
    if (!co_await std::move(settling)) {
        co_return;
    }
    // The handlers are bound before the login, so the first stream list it brings is not lost.
    bindRtcEvents();
    QCoro::Task<bool> monitoring = bestEffort(rtc->startSoundLevelMonitor(soundLevelPeriodMs), kRoomCtlTag,
                                              QStringLiteral("sound level monitor"));
    co_await std::move(monitoring);
    if (!self || !ownsEngine()) {
        co_return;
    }
    // Set before the request is awaited, so a leave that begins meanwhile still releases the lock.
    m_wakeLockHeld = true;
    QCoro::Task<bool> waking =
        bestEffort(WakeLock::instance().enable(), kRoomCtlTag, QStringLiteral("wake lock"));
    co_await std::move(waking);
}

void LiveRoomController::bindRtcEvents() {
    RtcEngine* rtc = engine();
    if (!rtc) {
        return;
    }
    // The handlers stay in the engine, which can outlive the room, so they capture a QPointer and
    // test it instead of using this.
    QPointer self(this);
    rtc->setRoomStateChangedHandler(
        [self](const QString& roomId, RtcRoomStateReason reason, int errorCode, const QString&) {
            if (self) {
                self->onRoomState(roomId, reason, errorCode);
            }
        });
    rtc->setRoomTokenWillExpireHandler([self](const QString& roomId, int) {
        if (self) {
            spawnDetached(self,
                          roomCtlIgnoreResult(RtcTokenRenewer::renewRoom(roomId, QStringLiteral("Live"))),
                          kRoomCtlTag);
        }
    });
    rtc->setRoomStreamUpdateHandler([self](const QString& roomId, RtcUpdateType type,
                                           const std::vector<RtcStream>& streams, const QString&) {
        if (self) {
            self->onStreamUpdate(roomId, type, streams);
        }
    });
    // Publishing errors are just logged; going back on the air is done by reconnect().
    rtc->setPublisherStateUpdateHandler([](const QString&, RtcPublisherState state, int errorCode) {
        if (errorCode != 0) {
            logDebug(kRoomCtlTag, QStringLiteral("publish state=%1 code=%2").arg(int(state)).arg(errorCode));
        }
    });
    rtc->setPlayerStateUpdateHandler([self](const QString& streamId, RtcPlayerState state, int errorCode) {
        if (self) {
            self->onPlayerState(streamId, state, errorCode);
        }
    });
    // Camera and microphone share one routine; the set passed in decides which of the two is
    // meant.
    rtc->setRemoteCameraStateUpdateHandler([self](const QString& streamId, RtcRemoteDeviceState state) {
        if (self) {
            self->onRemoteDevice(self->m_cameraOff, streamId, state);
        }
    });
    rtc->setRemoteMicStateUpdateHandler([self](const QString& streamId, RtcRemoteDeviceState state) {
        if (self) {
            self->onRemoteDevice(self->m_micOff, streamId, state);
        }
    });
    // The levels have signals of their own and skip changed(), so a level update does not make
    // listeners read the whole room again.
    rtc->setCapturedSoundLevelUpdateHandler([self](double level) {
        if (self && !self->m_disposed) {
            self->m_capturedSoundLevel = level;
            Q_EMIT self->capturedSoundLevelChanged(level);
        }
    });
    rtc->setRemoteSoundLevelUpdateHandler([self](const std::map<QString, double>& levels) {
        if (self && !self->m_disposed) {
            self->m_remoteSoundLevels = levels;
            Q_EMIT self->remoteSoundLevelsChanged();
        }
    });
    rtc->setVideoObjectSegmentationStateChangedHandler([self](RtcSegmentationState state, int errorCode) {
        if (self && self->m_media) {
            self->m_media->onSegmentationStateChanged(state, errorCode);
        }
    });
}

void LiveRoomController::unbindRtcEvents() {
    // Each handler set in bindRtcEvents has to be cleared here too, otherwise a new one would stay
    // behind when the call side takes the engine.
    if (RtcEngine* rtc = engine()) {
        rtc->setRoomStateChangedHandler({});
        rtc->setRoomTokenWillExpireHandler({});
        rtc->setRoomStreamUpdateHandler({});
        rtc->setPublisherStateUpdateHandler({});
        rtc->setPlayerStateUpdateHandler({});
        rtc->setRemoteCameraStateUpdateHandler({});
        rtc->setRemoteMicStateUpdateHandler({});
        rtc->setCapturedSoundLevelUpdateHandler({});
        rtc->setRemoteSoundLevelUpdateHandler({});
        rtc->setVideoObjectSegmentationStateChangedHandler({});
    }
    RtcEngineService::instance().restoreEventHandlers();
}

void LiveRoomController::onRoomState(const QString& roomId, RtcRoomStateReason reason, int errorCode) {
    // The engine can still report on a room that was left; such events must not change the state
    // of this one.
    if (roomId != roomNo()) {
        return;
    }
    switch (reason) {
    case RtcRoomStateReason::Reconnecting:
        // A long break can outlast the token, so a stale one is renewed while the engine is still
        // trying to reconnect.
        spawnDetached(this,
                      roomCtlIgnoreResult(RtcTokenRenewer::renewRoomIfStale(roomId, QStringLiteral("Live"))),
                      kRoomCtlTag);
        setNetState(LiveNetState::reconnecting);
        break;
    case RtcRoomStateReason::Reconnected:
        setNetState(LiveNetState::connected);
        spawnDetached(this, verifyLiveAfterReconnect(), kRoomCtlTag);
        break;
    case RtcRoomStateReason::ReconnectFailed:
        logDebug(kRoomCtlTag, QStringLiteral("reconnect failed code=") + QString::number(errorCode));
        // During a manual reconnect this event is logged and no more. reconnect() starts from the
        // failed state, so if it does not succeed the state is still failed.
        if (!m_reconnecting) {
            setNetState(LiveNetState::failed);
        }
        break;
    case RtcRoomStateReason::KickOut:
        // Cleared first, so that logoutRtc in the teardown started by end() does not log out of a
        // room the engine is already out of.
        m_rtcLoggedIn = false;
        // Out of the room for good: no renewal for it any more, as after a logout.
        RtcTokenRenewer::forget(roomId);
        end(QStringLiteral("您已被移出直播间"));
        break;
    default:
        break;
    }
}

void LiveRoomController::onStreamUpdate(const QString& roomId, RtcUpdateType type,
                                        const std::vector<RtcStream>& streams) {
    if (roomId != roomNo()) {
        return;
    }
    for (const RtcStream& stream : streams) {
        if (type == RtcUpdateType::Add) {
            // A stream reported again replaces its old data instead of being ignored.
            m_streams.insert_or_assign(stream.streamId, stream);
        } else {
            m_streams.erase(stream.streamId);
            // The device states go with the stream, so one that returns starts as on until the
            // engine says otherwise.
            m_cameraOff.remove(stream.streamId);
            m_micOff.remove(stream.streamId);
        }
    }
    // For a viewer the phase follows the host's stream: it appears, and waiting becomes living; it
    // goes, and living becomes waiting. Loading, ended and error match neither branch and stay.
    // The start time is filled just when none is known, so a short break does not restart the
    // clock.
    if (!m_isHost) {
        const bool hostPresent = m_streams.count(hostStreamId()) > 0;
        if (hostPresent && m_phase == LiveRoomPhase::waiting) {
            m_phase = LiveRoomPhase::living;
            if (!m_startTime) {
                m_startTime = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
            }
        } else if (!hostPresent && m_phase == LiveRoomPhase::living) {
            m_phase = LiveRoomPhase::waiting;
        }
    }
    syncViews();
}

void LiveRoomController::onPlayerState(const QString& streamId, RtcPlayerState state, int errorCode) {
    // Only a stream that stopped playing with an error matters here; a normal stop has code 0.
    if (state != RtcPlayerState::NoPlay || errorCode == 0) {
        return;
    }
    logDebug(kRoomCtlTag, QStringLiteral("play failed stream=%1 code=%2").arg(streamId).arg(errorCode));
    // The battle's opponent plays from the other room: it is a stream of this room all the same.
    if (m_isHost || (m_streams.count(streamId) == 0 && pkOpponentStreamId() != streamId)) {
        return;
    }
    if (m_lowLatencyFailed.contains(streamId)) {
        return; // each stream falls back once
    }
    // The id is stored before the replay, because playerConfigOf reads this set when the view is
    // made again and must then choose the default play.
    m_lowLatencyFailed.insert(streamId);
    spawnDetached(this, replay(streamId), kRoomCtlTag);
}

QCoro::Task<> LiveRoomController::replay(QString streamId) {
    if (!m_views) {
        co_return;
    }
    // The manager is held by a QPointer of its own, as it is what the code after the wait uses,
    // and the controller is not needed any more.
    QPointer<LiveStreamViewManager> views(m_views);
    QCoro::Task<> releasing = views->release(streamId);
    co_await std::move(releasing);
    if (!views || views->isDisposed()) {
        co_return;
    }
    QCoro::Task<> acquiring = views->acquire(streamId, false);
    co_await std::move(acquiring);
}

void LiveRoomController::onRemoteDevice(QSet<QString>& offSet, const QString& streamId,
                                        RtcRemoteDeviceState state) {
    bool changed = false;
    // Any state other than Open counts as off. Listeners are told just when the set really
    // changed, so a repeated report causes no update.
    if (state == RtcRemoteDeviceState::Open) {
        changed = offSet.remove(streamId);
    } else if (!offSet.contains(streamId)) {
        offSet.insert(streamId);
        changed = true;
    }
    if (changed) {
        notify();
    }
}

// The epoch is the one the caller began with. A login can outlast its limit and succeed later, and
// comparing the epochs is how it finds out that nobody wants it any more.
QCoro::Task<> LiveRoomController::loginRtc(QString roomId, QString token, quint64 epoch) {
    QPointer self(this);
    // The pointer is taken before the wait, so that a late login can be undone even when the
    // controller is gone.
    RtcEngine* rtc = engine();
    QCoro::Task<RtcLoginResult> logging =
        rtc->loginRoom(roomId, RtcUser{m_myId, m_myName}, RtcRoomConfig{0, false, token});
    const RtcLoginResult result = co_await std::move(logging);
    if (result.errorCode != 0) {
        failWith(QStringLiteral("进入直播间失败(") + QString::number(result.errorCode) + QStringLiteral(")"));
    }
    if (!self || !entryCurrent(epoch)) {
        // The entry gave up or the room was left while the login ran: the engine must not stay in the room,
        // unless another room has taken it over since.
        if (!s_roomCtlEngineOwner || s_roomCtlEngineOwner == self) {
            logDebug(kRoomCtlTag, QStringLiteral("late room login undone: ") + roomId);
            RtcTokenRenewer::forget(roomId);
            QCoro::Task<bool> leaving =
                bestEffort(rtc->logoutRoom(roomId), kRoomCtlTag, QStringLiteral("logoutRoom"));
            co_await std::move(leaving);
        }
        co_return;
    }
    m_rtcLoggedIn = true;
}

// Takes this room off the engine: views, streams, then the room itself. The teardown, reconnect()
// and a new room's takeover all use it, so it must work on a room that is partly or wholly off
// already.
QCoro::Task<> LiveRoomController::dropEngineRoom() {
    QPointer self(this);
    if (m_views) {
        if (engineTakenOver()) {
            // The next room plays and previews on the engine now, maybe the very same streams.
            m_views->leaveEngineMedia();
        }
        // The views are released before the logout, while the engine is still in the room that
        // their streams belong to.
        QCoro::Task<> releasing = m_views->releaseAll();
        co_await std::move(releasing);
        if (!self) {
            co_return;
        }
    }
    m_streams.clear();
    QCoro::Task<> loggingOut = logoutRtc();
    co_await std::move(loggingOut);
}

QCoro::Task<> LiveRoomController::logoutRtc() {
    if (!m_rtcLoggedIn) {
        co_return;
    }
    // Cleared before any wait, so that two overlapping callers log out once.
    m_rtcLoggedIn = false;
    if (engineTakenOver()) {
        // A late leave: the engine's room, and its token's renewal, belong to the room that took it over.
        logDebug(kRoomCtlTag, QStringLiteral("engine taken over: no logout"));
        co_return;
    }
    const QString room = roomNo();
    // The renewal is cancelled before the logout, so that no token is renewed for a room being
    // left.
    RtcTokenRenewer::forget(room);
    QCoro::Task<bool> leaving =
        bestEffort(engine()->logoutRoom(room), kRoomCtlTag, QStringLiteral("logoutRoom"));
    co_await std::move(leaving);
}

QCoro::Task<> LiveRoomController::safeStopPublishing() {
    if (!m_publishing) {
        co_return;
    }
    // Cleared even when another room has the engine, since this room publishes nothing from then
    // on either way.
    m_publishing = false;
    if (engineTakenOver()) {
        logDebug(kRoomCtlTag, QStringLiteral("engine taken over: its stream is not ours to stop"));
        co_return;
    }
    QCoro::Task<bool> stopping =
        bestEffort(engine()->stopPublishingStream(), kRoomCtlTag, QStringLiteral("stopPublishingStream"));
    co_await std::move(stopping);
}

// Throws when the token does not come in time, and the callers differ in what that means: goOnMic
// fails and is undone, while leaveMic just logs it.
QCoro::Task<> LiveRoomController::renewRtcToken() {
    QPointer self(this);
    const QString room = roomNo();
    QCoro::Task<RtcTokenResult> issuing = withTimeout(RtcTokenApi::issueToken(room), renewTokenLimitMs);
    const RtcTokenResult token = co_await std::move(issuing);
    // Gone or handed back meanwhile: the engine is no longer this room's to renew.
    if (!self || !ownsEngine()) {
        co_return;
    }
    // The room number was copied before the wait, so the token is used for the room it was issued
    // for.
    QCoro::Task<> renewing = engine()->renewToken(room, token.token);
    co_await std::move(renewing);
}

void LiveRoomController::setNetState(LiveNetState state) {
    // The same state twice is no news, and after the end a change of network has no one to tell.
    if (state == m_netState || m_phase == LiveRoomPhase::ended) {
        return;
    }
    const LiveNetState previous = m_netState;
    m_netState = state;
    if (state == LiveNetState::connected && previous != LiveNetState::connected) {
        addSystem(QStringLiteral("网络已恢复"));
    } else {
        notify();
    }
}

QCoro::Task<> LiveRoomController::verifyLiveAfterReconnect() {
    QPointer self(this);
    // The break may have cost the chat login as well. The flag is taken down first, so it is false
    // if the new join fails.
    if (m_imJoined && !m_services.im.loggedInUserId()) {
        m_imJoined = false;
        if (m_appId) {
            QCoro::Task<> joining = joinIm(*m_appId);
            co_await std::move(joining);
            if (!self) {
                co_return;
            }
        }
    }
    // For the host the beat shows at once whether the service has closed the session meanwhile,
    // instead of at the next tick. For a viewer heartbeat() returns without doing anything.
    QCoro::Task<> beating = heartbeat();
    co_await std::move(beating);
}

QCoro::Task<> LiveRoomController::reconnect() {
    // Works from the failed state alone; while the engine is still reconnecting by itself, a login
    // from here would get in its way.
    if (m_reconnecting || m_phase == LiveRoomPhase::ended || m_netState != LiveNetState::failed) {
        co_return;
    }
    QPointer self(this);
    const quint64 epoch = m_epoch;
    m_reconnecting = true;
    notify();
    std::exception_ptr failure;
    try {
        // The old login has to go first, and with it the views and the stream list, which the new
        // login fills again. m_publishing is deliberately left as it was: it tells below whether
        // to publish again.
        QCoro::Task<> dropping = dropEngineRoom();
        co_await std::move(dropping);
        if (!self) {
            co_return;
        }
        const QString room = roomNo();
        QCoro::Task<RtcTokenResult> issuing =
            withTimeout(RtcTokenApi::issueToken(room), reconnectTokenLimitMs);
        const RtcTokenResult token = co_await std::move(issuing);
        if (!self) {
            co_return;
        }
        QCoro::Task<> loggingIn = withTimeout(loginRtc(room, token.token, epoch), reconnectLoginLimitMs);
        co_await std::move(loggingIn);
        if (!self) {
            co_return;
        }
        // loginRtc undoes a late login and returns without an error, so the epoch is compared here
        // to keep such a room from showing as connected.
        if (!entryCurrent(epoch)) {
            failWith(kRoomCtlLeftRoom);
        }
        // The host publishes the room's stream and a guest his own; a plain viewer has an empty id
        // and skips the publishing.
        const QString streamId = m_isHost ? hostStreamId() : m_myStreamId.value_or(QString());
        if (m_publishing && !streamId.isEmpty()) {
            QCoro::Task<> publishing = engine()->startPublishingStream(streamId);
            co_await std::move(publishing);
            if (!self) {
                co_return;
            }
        }
        // Set directly and not through setNetState, which would add its own recovery line next to
        // the one below.
        m_netState = LiveNetState::connected;
        addSystem(QStringLiteral("已重新连接"));
        syncViews();
        spawnDetached(this, verifyLiveAfterReconnect(), kRoomCtlTag);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Taken down on success and failure alike, before listeners are told, so that the next try is
    // not refused.
    m_reconnecting = false;
    if (failure) {
        logDebug(kRoomCtlTag, QStringLiteral("manual reconnect failed: ") + ::errorText(failure));
        syncViews();
        notify();
        // The user gets one fixed text; the real cause is just in the log. The views were dropped
        // above, so the sync before this rebuilds them from what is left.
        failWith(kRoomCtlReconnectFailed);
    }
    notify();
}

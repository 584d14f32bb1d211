/*
 * Keeps the user's one group voice room and the banners of rooms running in groups. It ties
 * together the SignalR hub, which holds the membership, the RTC engine, which carries the sound,
 * and host callbacks for pages and prompts. Entering goes through permission, token, engine, hub
 * and RTC login in that order, and bindSignalR must have run before. Leaving tells the hub, then
 * clears the local state whatever the hub answered. Hub events update the banners and the current
 * room. Coroutines that use members after an await test a QPointer first, as the controller may be
 * gone by then.
 */
#include "call/group_voice_controller.h"

#include "call/call_controller.h"
#include "call/call_session.h"
#include "call/hub_json.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "platform/media_permissions.h"
#include "platform/wake_lock.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using HubJson::integerOf;
using HubJson::textOf;

const QString kTag = QStringLiteral("[GroupVoice]");

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// Group 42 with call id "1700000000000_g42" gives "gvoice_42_1700000000000_g42". The call id part
// keeps successive rooms of one group apart, and runEntry compares this name with the one the
// service answers.
QString roomIdFor(qint64 groupId, const QString& callId) {
    return QStringLiteral("gvoice_") + QString::number(groupId) + u'_' + callId;
}

// Group and call id together name the membership; leaving, ending and the rollback all send this
// same object.
Json memberPayload(const GroupVoiceSnapshot& snapshot) {
    return Json{{"groupId", snapshot.groupId}, {"callId", snapshot.callId.toStdString()}};
}

} // namespace

GroupVoiceParticipant GroupVoiceParticipant::fromJson(const Json& map) {
    GroupVoiceParticipant p;
    if (!map.is_object()) {
        return p;
    }
    p.userId = integerOf(map, "userId");
    p.nickName = textOf(map, "nickName");
    return p;
}

GroupVoiceSnapshot GroupVoiceSnapshot::fromJson(const Json& map) {
    GroupVoiceSnapshot s;
    if (!map.is_object()) {
        return s;
    }
    s.groupId = integerOf(map, "groupId");
    s.callId = textOf(map, "callId");
    s.roomId = textOf(map, "roomId");
    s.hostUserId = integerOf(map, "hostUserId");
    s.hostNickName = textOf(map, "hostNickName");
    const Json* participants = JsonReader::find(map, "participants");
    if (participants && participants->is_array()) {
        // Entries that are not objects are dropped, so a list holding nothing else counts as
        // empty, which onEvent takes as an emptied room when a member left.
        for (const Json& entry : *participants) {
            if (entry.is_object()) {
                s.participants.push_back(GroupVoiceParticipant::fromJson(entry));
            }
        }
    }
    // Only the JSON boolean true marks the end; a missing field, 1 or "true" reads as still
    // running.
    const Json* ended = JsonReader::find(map, "ended");
    s.ended = ended && ended->is_boolean() && ended->get<bool>();
    return s;
}

GroupVoiceController& GroupVoiceController::instance() {
    // Held through a pointer that is not deleted here, so the controller is not torn down with the
    // static objects at exit, when services it uses may already be gone.
    static GroupVoiceController* controller = new GroupVoiceController();
    return *controller;
}

GroupVoiceController::GroupVoiceController()
    : m_hubSubscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {
    // The engine also serves one-to-one calls, so onRoomLost has to compare the room id before it
    // acts.
    connect(&RtcEngineService::instance(), &RtcEngineService::roomLost, this,
            &GroupVoiceController::onRoomLost);
}

GroupVoiceController::~GroupVoiceController() = default;

void GroupVoiceController::setHost(GroupVoiceHost host) {
    // Callbacks may be left unset; every use in the controller tests the one it needs first.
    m_host = std::move(host);
}

SignalRProvider* GroupVoiceController::provider() const {
    return m_signalR;
}

std::optional<GroupVoiceSnapshot> GroupVoiceController::bannerForGroup(qint64 groupId) const {
    const auto found = m_banners.find(groupId);
    if (found == m_banners.end()) {
        return std::nullopt;
    }
    // Handed out as a copy, so a later hub event does not change what the caller holds.
    return found->second;
}

void GroupVoiceController::notify() {
    Q_EMIT changed();
}

// ---- hub binding ----

void GroupVoiceController::bindSignalR(SignalRProvider& provider) {
    // Taken even when already bound, so later hub calls go through the provider given last. The
    // events are subscribed once, until resetForLogout clears the flag.
    m_signalR = &provider;
    if (m_signalRBound) {
        return;
    }
    // All or nothing, and bound only once subscribed, so a bind refused while the hub has no client is
    // made again by the next one.
    std::vector<std::shared_ptr<SignalREventSubscription>> handles;
    try {
        for (const char* event :
             {"GroupVoiceStarted", "GroupVoiceMemberJoined", "GroupVoiceMemberLeft", "GroupVoiceEnded"}) {
            const QString name = QString::fromLatin1(event);
            // One handler serves all four events, so each subscription carries its own copy of the
            // name for onEvent to branch on.
            handles.push_back(provider.subscribeSignalREvent(
                name, [this, name](const std::optional<Json>& argument) { onEvent(name, argument); }));
        }
    } catch (...) {
        // If the third subscription throws, the first two must go, or the next successful bind
        // would deliver those events twice.
        for (const auto& handle : handles) {
            handle->dispose();
        }
        throw;
    }
    m_hubSubscriptions->addAll(std::move(handles));
    m_signalRBound = true;
}

void GroupVoiceController::onEvent(const QString& event, const std::optional<Json>& argument) {
    const std::optional<Json> map = HubJson::asMap(argument);
    if (!map) {
        return;
    }
    const GroupVoiceSnapshot snapshot = GroupVoiceSnapshot::fromJson(*map);
    const qint64 groupId = snapshot.groupId;
    // A snapshot naming no group belongs to no banner and no room.
    if (groupId <= 0) {
        logDebug(kTag, event + QStringLiteral(" without a group ignored"));
        return;
    }
    // Compared by group, not by call id, since the banners are kept per group as well.
    const bool ownGroup = m_current && m_current->groupId == groupId;
    if (event == u"GroupVoiceEnded") {
        m_banners.erase(groupId);
        if (ownGroup) {
            // The room is already over at the service, so no leave is sent. m_current is reset
            // only after the awaited hangup, and cleanupLocal then signals the change itself.
            spawnDetached(this, cleanupLocal(), kTag);
        }
    } else if (event == u"GroupVoiceMemberLeft" && (snapshot.participants.empty() || snapshot.ended)) {
        // Only the end of the room, leaving or ending takes the user out: the room itself stays.
        m_banners.erase(groupId);
    } else {
        // Started, joined and left with members remaining all arrive here. Each snapshot replaces
        // the previous one whole, so participants are not merged.
        m_banners[groupId] = snapshot;
        if (ownGroup) {
            // The room id is replaced along with the participants, and onRoomLost compares against
            // that newer id.
            m_current = snapshot;
        }
    }
    notify();
}

void GroupVoiceController::onRoomLost(const QString& roomId, bool kickedOut) {
    // inRoom() is tested before m_current is read. A lost room with another id, such as that of a
    // one-to-one call, is not this controller's concern.
    if (!inRoom() || m_current->roomId != roomId) {
        return;
    }
    const QString text =
        kickedOut ? QStringLiteral("您已被移出群语音") : QStringLiteral("网络连接已断开，已退出群语音");
    if (m_host.showMessage) {
        m_host.showMessage(text);
    }
    // The service still counts the user in: leave there too, then locally.
    spawnDetached(this, leave(), kTag);
}

QCoro::Task<> GroupVoiceController::resetForLogout() {
    logDebug(kTag, QStringLiteral("resetForLogout"));
    QPointer self(this);
    if (inRoom()) {
        // Leaving has to come before the resets below: it needs m_current for its payload and
        // m_signalR to send it. A failed leave is logged and does not stop the logout.
        QCoro::Task<bool> leaving = bestEffort(leave(), kTag, QStringLiteral("resetForLogout leave"));
        co_await std::move(leaving);
        if (!self) {
            co_return;
        }
    }
    try {
        m_hubSubscriptions->disposeAll();
    } catch (...) {
        logDebug(kTag, QStringLiteral("resetForLogout subscriptions: ") + errorText(std::current_exception()));
    }
    // A fresh group and a cleared flag let the next bindSignalR subscribe again; with the flag
    // still set it would return early and no event would arrive.
    m_hubSubscriptions = std::make_unique<SignalREventSubscriptionGroup>();
    m_signalRBound = false;
    m_signalR = nullptr;
    m_current.reset();
    m_banners.clear();
    m_phase = GroupVoicePhase::idle;
    m_micMuted = false;
    // An open page closes itself once out of the room; the next user's room pushes a new one.
    m_screenOpen = false;
    notify();
}

void GroupVoiceController::didChangeAppLifecycleState(LifecycleState state) {
    // The leave runs detached because this callback cannot await it. Other states keep the user in
    // the room.
    if ((state == LifecycleState::hidden || state == LifecycleState::detached) && inRoom()) {
        spawnDetached(this, leave(), kTag);
    }
}

// ---- entering ----

QCoro::Task<> GroupVoiceController::startOrCreate(qint64 groupId, QString groupName) {
    // No call id is passed, as runEntry makes one for a new room.
    QCoro::Task<> running = runEntry(true, QString(), groupId, std::move(groupName));
    co_await std::move(running);
}

QCoro::Task<> GroupVoiceController::joinExisting(QString callId, qint64 groupId, QString groupName) {
    QCoro::Task<> running = runEntry(false, std::move(callId), groupId, std::move(groupName));
    co_await std::move(running);
}

// True means the user is already in this group's room and its page was asked to open, so nothing
// is left to do; false means the entry may go on; a conflict throws its text. The same-group test
// must precede the other-group one, or reopening would be refused.
bool GroupVoiceController::refuseOrReopen(qint64 groupId) {
    if (callPhaseIsLive(CallController::instance().phase())) {
        fail(QStringLiteral("正在通话中，无法进入群语音"));
    }
    if (m_host.liveRoomActive && m_host.liveRoomActive()) {
        fail(QStringLiteral("正在直播间中，无法进入群语音"));
    }
    if (inRoom() && m_current->groupId == groupId) {
        openScreen();
        return true;
    }
    if (inRoom()) {
        fail(QStringLiteral("已在其他群语音中"));
    }
    return false;
}

// The start flag picks between creating and joining; callId is read only when joining. Nothing is
// held at the service until the hub call has answered, so earlier failures need no undoing.
QCoro::Task<> GroupVoiceController::runEntry(bool start, QString callId, qint64 groupId, QString groupName) {
    QPointer self(this);
    // One start or join at a time: a second tap waits for the first, then finds the room it entered.
    while (m_entering) {
        // The local copy keeps the completer alive after its owner resets m_entering. A loop is
        // needed because several waiters may wake: one claims the slot and the others must wait
        // again.
        std::shared_ptr<Completer<void>> running = m_entering;
        QCoro::Task<bool> waiting = bestEffort(running->future(), kTag, QStringLiteral("earlier entry"));
        co_await std::move(waiting);
        if (!self) {
            co_return;
        }
    }
    auto entering = std::make_shared<Completer<void>>();
    // Nothing is awaited between the loop's last test and this line, so two entries on the same
    // thread cannot both claim the slot.
    m_entering = entering;
    std::exception_ptr failure;
    try {
        // When true, the whole entry is skipped: no prompt, token or hub call for a room the user
        // is already in.
        if (!refuseOrReopen(groupId)) {
            QCoro::Task<> asking = ensureMicPermission();
            co_await std::move(asking);
            if (!self) {
                co_return;
            }
            // A storage read that throws counts as nobody signed in, so it ends in the same text
            // as a missing player.
            const std::optional<PlayerinfoModel> me = [] {
                try {
                    return StorageProvider::getPlayerInfo();
                } catch (...) {
                    return std::optional<PlayerinfoModel>();
                }
            }();
            if (!me || me->id < 1) {
                fail(QStringLiteral("未登录"));
            }
            if (!m_signalR || !m_signalR->isConnected()) {
                fail(QStringLiteral("信令未连接"));
            }
            const QString failedText = start ? QStringLiteral("发起群语音失败") : QStringLiteral("加入失败");
            Json payload{{"groupId", groupId}};
            QString tokenRoom;
            if (start) {
                // At 1700000000000 ms and group 42 the call id is "1700000000000_g42". The room
                // name built from it is sent along, so if the service keeps that name the first
                // token stays valid.
                const QString madeCallId =
                    QString::number(Clock::instance().nowMs()) + QStringLiteral("_g") + QString::number(groupId);
                tokenRoom = roomIdFor(groupId, madeCallId);
                payload["callId"] = madeCallId.toStdString();
                payload["roomId"] = tokenRoom.toStdString();
            } else {
                // The service's answer decides the real room. Without a call id the token is
                // issued for "gvoice_42_probe", which is enough to learn the app id for the
                // engine; the right token follows once the room is known.
                tokenRoom = roomIdFor(groupId, callId.isEmpty() ? QStringLiteral("probe") : callId);
                if (!callId.isEmpty()) {
                    payload["callId"] = callId.toStdString();
                }
            }
            payload["nickName"] = me->nickName.toStdString();

            // Token and engine come before the hub call, so a failure in either leaves no
            // membership behind.
            QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(tokenRoom);
            RtcTokenResult token = co_await std::move(issuing);
            if (!self) {
                co_return;
            }
            QCoro::Task<> ensuring = RtcEngineService::instance().ensureEngine(token.appId);
            co_await std::move(ensuring);
            if (!self) {
                co_return;
            }
            // A call or another room may have begun while the prompt, token and engine were awaited.
            if (!refuseOrReopen(groupId)) {
                // Tested again because the connection may have dropped during the awaits since the
                // first test.
                if (!m_signalR || !m_signalR->isConnected()) {
                    fail(QStringLiteral("信令未连接"));
                }
                const QString method =
                    start ? QStringLiteral("SubscribeStartGroupVoice") : QStringLiteral("SubscribeJoinGroupVoice");
                // The array is the argument list of the hub method: one argument, the payload
                // object.
                QCoro::Task<Json> asking = m_signalR->invokeHubResult(method, Json::array({payload}));
                const Json answer = co_await std::move(asking);
                if (!self) {
                    co_return;
                }
                const std::optional<Json> map = HubJson::asMap(answer);
                if (!map) {
                    fail(failedText);
                }
                GroupVoiceSnapshot snapshot = GroupVoiceSnapshot::fromJson(*map);
                // From here the service holds a membership: any failure gives it back before it is reported.
                std::exception_ptr entryFailure;
                try {
                    // A call may have gone live while the hub was answering, so the phase is
                    // tested once more before the microphone stream is published.
                    if (callPhaseIsLive(CallController::instance().phase())) {
                        fail(QStringLiteral("正在通话中，无法进入群语音"));
                    }
                    // A token is bound to its room: the room the service names needs its own.
                    if (snapshot.roomId != tokenRoom) {
                        QCoro::Task<RtcTokenResult> reissuing = RtcTokenApi::issueToken(snapshot.roomId);
                        token = co_await std::move(reissuing);
                        if (!self) {
                            co_return;
                        }
                    }
                    QCoro::Task<> entering = enterRtcRoom(snapshot, groupName, token);
                    co_await std::move(entering);
                } catch (...) {
                    entryFailure = std::current_exception();
                }
                // C++ does not allow co_await inside a catch handler, so the exception is stored
                // and the rollback awaited out here. The user still gets the original error, as
                // the rollback's own failures are only logged.
                if (entryFailure) {
                    if (!self) {
                        co_return;
                    }
                    QCoro::Task<> rollingBack = rollbackHubMembership(snapshot);
                    co_await std::move(rollingBack);
                    std::rethrow_exception(entryFailure);
                }
            }
        }
    } catch (...) {
        // Stored instead of passed on at once, so that the slot is released and the waiters are
        // woken first.
        failure = std::current_exception();
    }
    // The slot must be empty before complete(): a waiter resumed by it tests m_entering again and
    // would otherwise find the finished entry still there.
    if (self && m_entering == entering) {
        m_entering.reset();
    }
    // Completed without an error even after a failure; a waiter then makes its own attempt and
    // reports its own outcome.
    entering->complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns quietly when the microphone may be used and throws the refusal text otherwise. A
// permission already granted skips both the explanation and the system request.
QCoro::Task<> GroupVoiceController::ensureMicPermission() {
    QPointer self(this);
    const QString refusal = QStringLiteral("需要麦克风权限");
    MediaPermissions& permissions = MediaPermissions::instance();
    const auto device = MediaPermissions::Device::microphone;
    if (MediaPermissions::allows(permissions.status(device))) {
        co_return;
    }
    // The explanation is optional: without the callback or a navigator known to be ready, the
    // system request comes straight away.
    if (m_host.explainMicrophone && m_host.navigatorReady && m_host.navigatorReady()) {
        QCoro::Task<bool> explaining = m_host.explainMicrophone();
        const bool agreed = co_await std::move(explaining);
        if (!self) {
            co_return;
        }
        if (!agreed) {
            fail(refusal);
        }
        // Read again because the permission may have been granted while the explanation was open.
        if (MediaPermissions::allows(permissions.status(device))) {
            co_return;
        }
    }
    QCoro::Task<MediaPermissions::Status> requesting = permissions.request(device);
    const MediaPermissions::Status answer = co_await std::move(requesting);
    if (!MediaPermissions::allows(answer)) {
        fail(refusal);
    }
}

QCoro::Task<> GroupVoiceController::enterRtcRoom(GroupVoiceSnapshot snapshot, QString groupName,
                                                 RtcTokenResult token) {
    QPointer self(this);
    CallSession session;
    session.callId = snapshot.callId;
    session.roomId = snapshot.roomId;
    // The session type is shared with one-to-one calls, so the peer fields carry the group's id
    // and name here.
    session.peerUserId = snapshot.groupId;
    session.peerName = groupName;
    session.mediaType = CallMediaType::audio;
    session.direction = CallDirection::outgoing;
    session.appId = token.appId;
    session.token = token.token;
    // The RTC user id comes from the token, which was issued for exactly that user, and not from
    // the stored player.
    session.rtcUserId = token.userId;

    RtcEngineService& engine = RtcEngineService::instance();
    // Removing the previous connection keeps a stream from being started twice. The new one is
    // made before the login, so streams announced while logging in are heard too.
    disconnect(m_remoteStreamSub);
    m_remoteStreamSub =
        connect(engine.onRemoteStreamAdded(), &RtcStreamEvents::added, this, [this](const QString& id) {
            spawnDetached(this, RtcEngineService::instance().startPlayingAudio(id), kTag);
        });
    try {
        QCoro::Task<> login = engine.loginAndPublish(session);
        co_await std::move(login);
    } catch (...) {
        if (self) {
            disconnect(m_remoteStreamSub);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // State changes only after the login succeeded, so a failed entry leaves no current room, no
    // new phase and no open page.
    m_current = snapshot;
    m_banners[snapshot.groupId] = snapshot;
    m_phase = GroupVoicePhase::inRoom;
    m_micMuted = false;
    // Must follow the phase change, since syncWakelock asks inRoom() to decide.
    spawnDetached(this, syncWakelock(), kTag);
    notify();
    openScreen();
}

// leave() would not do here: m_current is not set until the RTC login succeeded, so it would have
// no membership to send. The snapshot from the hub names it instead.
QCoro::Task<> GroupVoiceController::rollbackHubMembership(GroupVoiceSnapshot snapshot) {
    if (m_signalR) {
        QCoro::Task<bool> leaving =
            bestEffort(m_signalR->invokeHub(QStringLiteral("SubscribeLeaveGroupVoice"),
                                            Json::array({memberPayload(snapshot)})),
                       kTag, QStringLiteral("rollback leave failed"));
        co_await std::move(leaving);
    }
    // Hung up even when the leave failed, as the engine may have got partway into the room.
    QCoro::Task<bool> hangingUp =
        bestEffort(RtcEngineService::instance().hangup(), kTag, QStringLiteral("rollback hangup"));
    co_await std::move(hangingUp);
}

// ---- leaving ----

QCoro::Task<> GroupVoiceController::leave() {
    // Shares sendAndCleanup with endForAll, so both clear the local room even when the hub cannot
    // be reached.
    QCoro::Task<> leaving =
        sendAndCleanup(QStringLiteral("SubscribeLeaveGroupVoice"), QStringLiteral("leave signal failed"));
    co_await std::move(leaving);
}

QCoro::Task<> GroupVoiceController::endForAll() {
    QCoro::Task<> ending =
        sendAndCleanup(QStringLiteral("SubscribeEndGroupVoice"), QStringLiteral("end signal failed"));
    co_await std::move(ending);
}

QCoro::Task<> GroupVoiceController::sendAndCleanup(QString method, QString failureLog) {
    QPointer self(this);
    // Without a room or a hub there is nobody to tell, and only the local cleanup runs.
    if (m_current && m_signalR) {
        // Built before the await, as a hub event may replace or reset m_current meanwhile; the
        // second attempt below reuses it.
        const Json payload = memberPayload(*m_current);
        // A guarded pointer, because the provider may be destroyed while the first send is
        // awaited.
        QPointer<SignalRProvider> provider = m_signalR;
        QCoro::Task<bool> sending =
            bestEffort(provider->invokeHub(method, Json::array({payload})), kTag, failureLog);
        const bool sent = co_await std::move(sending);
        if (!self) {
            co_return;
        }
        // The service ends a room only for its host; whoever else asked still leaves it there.
        if (!sent && method == u"SubscribeEndGroupVoice" && provider) {
            QCoro::Task<bool> leaving =
                bestEffort(provider->invokeHub(QStringLiteral("SubscribeLeaveGroupVoice"), Json::array({payload})),
                           kTag, QStringLiteral("leave signal failed"));
            co_await std::move(leaving);
            if (!self) {
                co_return;
            }
        }
    }
    QCoro::Task<> cleaning = cleanupLocal();
    co_await std::move(cleaning);
}

QCoro::Task<> GroupVoiceController::cleanupLocal() {
    QPointer self(this);
    // Disconnected before the hangup, so a stream arriving during it no longer starts to play.
    disconnect(m_remoteStreamSub);
    m_remoteStreamSub = {};
    QCoro::Task<bool> hangingUp = bestEffort(RtcEngineService::instance().hangup(), kTag, QStringLiteral("hangup"));
    co_await std::move(hangingUp);
    if (!self) {
        co_return;
    }
    m_current.reset();
    m_phase = GroupVoicePhase::idle;
    m_micMuted = false;
    // Comes after the reset for the same reason as on entering: the wake lock follows the state
    // just set.
    spawnDetached(this, syncWakelock(), kTag);
    notify();
}

QCoro::Task<> GroupVoiceController::toggleMic() {
    QPointer self(this);
    // Flipped before the engine is asked, so a second quick tap starts from the new value and not
    // from the old one.
    m_micMuted = !m_micMuted;
    QCoro::Task<bool> applying =
        bestEffort(RtcEngineService::instance().setMicrophoneMuted(m_micMuted), kTag, QStringLiteral("mute"));
    co_await std::move(applying);
    if (self) {
        notify();
    }
}

// ---- banners ----

QCoro::Task<> GroupVoiceController::refreshGroupBanner(int groupId) {
    if (groupId <= 0) {
        co_return;
    }
    QPointer self(this);
    std::optional<Json> answer;
    // Events report only changes, so a room that was already running has to be asked for.
    if (m_signalR) {
        try {
            QCoro::Task<Json> asking =
                m_signalR->invokeHubResult(QStringLiteral("SubscribeGetGroupVoice"), Json::array({groupId}));
            answer = co_await std::move(asking);
        } catch (...) {
            logDebug(kTag, QStringLiteral("refresh banner failed: ") + errorText(std::current_exception()));
            // A failed request proves nothing about the room, so the banner stays as it was.
            co_return;
        }
        if (!self) {
            co_return;
        }
    }
    if (answer && answer->is_object()) {
        const Json* ended = JsonReader::find(*answer, "ended");
        if (!(ended && ended->is_boolean() && ended->get<bool>())) {
            const GroupVoiceSnapshot snapshot = GroupVoiceSnapshot::fromJson(*answer);
            // A room nobody is in gets no banner, the same rule onEvent applies when the last
            // member leaves.
            if (snapshot.participants.empty()) {
                m_banners.erase(groupId);
            } else {
                m_banners[groupId] = snapshot;
            }
            notify();
            co_return;
        }
    }
    // Reached without a hub, with an answer that is no object, or with a room marked as ended: in
    // each case there is no running room to show.
    m_banners.erase(groupId);
    notify();
}

// ---- wake lock and screen ----

QCoro::Task<> GroupVoiceController::syncWakelock() {
    try {
        // The lock is shared with one-to-one calls, which gives three cases: in a room it is
        // enabled, outside one with a live call it is left alone, and otherwise it is disabled.
        if (inRoom()) {
            QCoro::Task<> enabling = WakeLock::instance().enable();
            co_await std::move(enabling);
        } else if (!callPhaseIsLive(CallController::instance().phase())) {
            QCoro::Task<> disabling = WakeLock::instance().disable();
            co_await std::move(disabling);
        }
    } catch (...) {
        logDebug(kTag, QStringLiteral("wakelock: ") + errorText(std::current_exception()));
    }
}

void GroupVoiceController::openScreen() {
    // One page at a time: every banner tap would otherwise stack another.
    if (m_screenOpen || !m_host.pushScreen || (m_host.navigatorReady && !m_host.navigatorReady())) {
        return;
    }
    // Set before the push: if the close callback ran during it, setting the flag afterwards would
    // leave it true and block later openings.
    m_screenOpen = true;
    QPointer self(this);
    // The callback runs when the page closes, possibly after the controller is gone, so it holds a
    // guarded pointer.
    m_host.pushScreen([self] {
        if (self) {
            self->m_screenOpen = false;
        }
    });
}

/*
 * Runs one-to-one audio and video calls as a state machine: hub events and user actions change a
 * single session and its phase, and the ringtone, the call screen, the wake lock and the media
 * engine follow. A call goes from ringing to inCall by way of enterMedia and returns to idle
 * through endLocal. The longer methods are coroutines, so the call can end or be replaced at a
 * wait; they therefore test again that the controller exists and the call id is still current
 * before touching the session. Hub events arrive only after bindSignalR.
 */
#include "call/call_controller.h"

#include "call/callkit_incoming_service.h"
#include "call/group_voice_controller.h"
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
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/failure_error.h"
#include "utils/json/json_reader.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kCallControllerTag = QStringLiteral("[Call]");

using HubJson::asMap;
using HubJson::integerOf;
using HubJson::textOf;

// An unreadable record counts as no record instead of failing the caller. runStartOutgoing then
// refuses the call as not signed in, while handleInvite still rings and leaves rtcUserId empty for
// a token to fill.
std::optional<PlayerinfoModel> ownRecord() {
    try {
        return StorageProvider::getPlayerInfo();
    } catch (...) {
        logDebug(kCallControllerTag, QStringLiteral("own record unreadable: ") + errorText(std::current_exception()));
        return std::nullopt;
    }
}

// The user id that came with the token wins, then the fallback; with both empty the session keeps
// the id it had. A session with rtcUserId "12" and a token without a user id stays at "12" when
// the fallback is empty.
void applyToken(CallSession& session, const RtcTokenResult& token, const QString& fallbackUserId) {
    session.appId = token.appId;
    session.token = token.token;
    if (!token.userId.isEmpty()) {
        session.rtcUserId = token.userId;
    } else if (!fallbackUserId.isEmpty()) {
        session.rtcUserId = fallbackUserId;
    }
}

} // namespace

// Names for the log. The return after the switch covers a value outside the enumeration.
const char* callPhaseName(CallPhase phase) {
    switch (phase) {
    case CallPhase::idle:
        return "idle";
    case CallPhase::outgoingRinging:
        return "outgoingRinging";
    case CallPhase::incomingRinging:
        return "incomingRinging";
    case CallPhase::connecting:
        return "connecting";
    case CallPhase::inCall:
        return "inCall";
    case CallPhase::ended:
        return "ended";
    }
    return "idle";
}

// The controller is created on the first call and never deleted, so it is still there while static
// objects are destroyed at exit.
CallController& CallController::instance() {
    static CallController* controller = new CallController();
    return *controller;
}

CallController::CallController()
    : m_hubSubscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {
    connect(&RtcEngineService::instance(), &RtcEngineService::roomLost, this, &CallController::onRoomLost);
}

// A one-shot timer on the process clock as it is now (tests install theirs after this object exists).
ClockTimer* CallController::startTimer(QPointer<ClockTimer>& slot, qint64 ms, std::function<void()> fired) {
    // A slot holds one timer: arming it again drops the previous one, so an old deadline cannot
    // fire beside the new one.
    stopTimer(slot);
    ClockTimer* timer = Clock::instance().createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [fired = std::move(fired)] { fired(); });
    timer->start(ms);
    slot = timer;
    return timer;
}

// Accepts an empty slot. The timer is released with deleteLater because this can run inside that
// timer's own timeout: the screen retry calls openCallScreen, which may arm the same slot again.
void CallController::stopTimer(QPointer<ClockTimer>& slot) {
    if (slot) {
        slot->stop();
        slot->deleteLater();
    }
    slot = nullptr;
}

CallController::~CallController() = default;

void CallController::setHost(CallHost host) {
    m_host = std::move(host);
}

SignalRProvider* CallController::provider() const {
    return m_signalR;
}

// ---- state ----

void CallController::setPhase(CallPhase phase) {
    // The phase is stored first because syncWakelock and the listeners of changed() read it. Wake
    // lock and ringtone work is started without waiting, so setPhase stays synchronous and its
    // callers can go on at once. Both ringing phases start the ringtone; any other phase stops it,
    // even if none was playing.
    m_phase = phase;
    spawnDetached(this, syncWakelock(), kCallControllerTag);
    if (phase == CallPhase::incomingRinging || phase == CallPhase::outgoingRinging) {
        if (m_host.startRingtone) {
            spawnDetached(this, m_host.startRingtone(), kCallControllerTag);
        }
    } else {
        spawnDetached(this, stopRingtone(), kCallControllerTag);
    }
    Q_EMIT changed();
}

QCoro::Task<> CallController::stopRingtone() {
    if (m_host.stopRingtone) {
        QCoro::Task<> stopping = m_host.stopRingtone();
        co_await std::move(stopping);
    }
}

bool CallController::groupVoiceInRoom() const {
    return GroupVoiceController::instance().inRoom();
}

// The lock is shared with group voice: when the call is no longer live, it is released only if
// this client is not in a voice room. A failure is logged and does not reach the call.
QCoro::Task<> CallController::syncWakelock() {
    try {
        if (callPhaseIsLive(m_phase)) {
            QCoro::Task<> enabling = WakeLock::instance().enable();
            co_await std::move(enabling);
        } else if (!groupVoiceInRoom()) {
            QCoro::Task<> disabling = WakeLock::instance().disable();
            co_await std::move(disabling);
        }
    } catch (...) {
        logDebug(kCallControllerTag, QStringLiteral("wakelock: ") + errorText(std::current_exception()));
    }
}

// Body shared by the accept message and the ending notices. peerUserId is the other party of the
// session, not the local user.
Json CallController::callPayload(const CallSession& session) {
    return Json{{"callId", session.callId.toStdString()},
                {"roomId", session.roomId.toStdString()},
                {"peerUserId", session.peerUserId},
                {"mediaType", callMediaTypeWire(session.mediaType).toStdString()}};
}

// ---- hub binding ----

void CallController::bindSignalR(SignalRProvider& provider) {
    // The provider is replaced on each bind, but the subscriptions are made once and stay until
    // resetForLogout clears m_signalRBound, so a repeated bind does not deliver events twice.
    m_signalR = &provider;
    if (m_signalRBound) {
        return;
    }
    // All or nothing, and bound only once subscribed: a provider without a client refuses, and the next
    // bind (when the hub is up) must subscribe again.
    std::vector<std::shared_ptr<SignalREventSubscription>> handles;
    // These five events differ only in the reason text, so they share onEnding.
    const std::pair<const char*, const char*> ending[] = {{"CallReject", "对方已拒接"},
                                                          {"CallCancel", "对方已取消"},
                                                          {"CallHangup", "对方已挂断"},
                                                          {"CallBusy", "对方忙线"},
                                                          {"CallTimeout", "超时未接听"}};
    try {
        handles.push_back(provider.subscribeSignalREvent(
            QStringLiteral("CallInvite"), [this](const std::optional<Json>& a) { onInvite(a); }));
        handles.push_back(provider.subscribeSignalREvent(
            QStringLiteral("CallAccept"),
            [this](const std::optional<Json>& a) { spawnDetached(this, handleAccept(a), kCallControllerTag); }));
        for (const auto& [event, reason] : ending) {
            const QString why = QString::fromUtf8(reason);
            handles.push_back(provider.subscribeSignalREvent(
                QLatin1String(event), [this, why](const std::optional<Json>& a) { onEnding(a, why); }));
        }
    } catch (...) {
        // Drops the subscriptions made so far. If the third of the seven fails, the first two are
        // disposed, m_signalRBound stays false and the caller gets the error.
        for (const auto& handle : handles) {
            handle->dispose();
        }
        throw;
    }
    m_hubSubscriptions->addAll(std::move(handles));
    m_signalRBound = true;
    disconnect(m_connectionStateSub);
    m_connectionStateSub =
        connect(&provider, &SignalRProvider::connectionStateStream, this, &CallController::onConnectionState);
}

void CallController::onConnectionState(SignalRConnectionState state) {
    if (state == SignalRConnectionState::connected) {
        spawnDetached(this, onSignalRReady(), kCallControllerTag);
    }
}

QCoro::Task<> CallController::onSignalRReady() {
    co_return;
}

// Ending the call is best effort, so that a failure there cannot keep the old subscriptions alive
// after the logout. They go once the call has ended, and m_signalRBound is cleared so that the
// next bindSignalR subscribes afresh.
QCoro::Task<> CallController::resetForLogout() {
    logDebug(kCallControllerTag, QStringLiteral("resetForLogout"));
    // A QPointer turns null when the controller is destroyed during a wait; members must not be
    // touched after that.
    QPointer self(this);
    QCoro::Task<bool> ending =
        bestEffort(endLocal(QStringLiteral("logout")), kCallControllerTag, QStringLiteral("resetForLogout endLocal"));
    co_await std::move(ending);
    if (!self) {
        co_return;
    }
    disconnect(m_connectionStateSub);
    m_hubSubscriptions->disposeAll();
    m_hubSubscriptions = std::make_unique<SignalREventSubscriptionGroup>();
    m_signalRBound = false;
    m_signalR = nullptr;
    m_screenOpen = false;
    m_ringArmedAt.reset();
    QCoro::Task<bool> callkit = bestEffort(CallkitIncomingService::instance().endActive(), kCallControllerTag,
                                           QStringLiteral("resetForLogout CallKit"));
    co_await std::move(callkit);
}

// ---- hub events ----

void CallController::onInvite(const std::optional<Json>& argument) {
    spawnDetached(this, handleInvite(argument), kCallControllerTag);
}

// Takes the argument by value because the coroutine can outlive the hub's callback. An invitation
// without a readable body or call id is dropped without an answer.
QCoro::Task<> CallController::handleInvite(std::optional<Json> argument) {
    const std::optional<Json> map = asMap(argument);
    if (!map) {
        co_return;
    }
    const QString callId = textOf(*map, "callId").trimmed();
    if (callId.isEmpty()) {
        co_return;
    }
    // A repeat of the invitation in progress must neither restart the ringing time nor get a busy
    // answer; it only makes sure the screen is up.
    if (isCurrent(callId) && (m_phase == CallPhase::incomingRinging || m_phase == CallPhase::connecting ||
                              m_phase == CallPhase::inCall)) {
        logDebug(kCallControllerTag, QStringLiteral("invite duplicate ignored callId=") + callId);
        openCallScreen();
        co_return;
    }
    const bool liveRoom = m_host.liveRoomActive && m_host.liveRoomActive();
    const qint64 callerId = integerOf(*map, "callerUserId");
    // The busy test and the ringing below run with no wait between them, so a second invitation can never
    // replace the call that rings.
    if (callPhaseIsLive(m_phase) || liveRoom) {
        // The busy reply carries the new invitation's own call and room ids, and m_session, the
        // call in progress, is not touched. Without a caller id or a provider the invitation is
        // dropped silently.
        if (callerId > 0 && m_signalR) {
            const Json* mediaType = JsonReader::find(*map, "mediaType");
            const Json payload{{"callId", callId.toStdString()},
                               {"roomId", textOf(*map, "roomId").toStdString()},
                               {"peerUserId", callerId},
                               {"mediaType", mediaType ? *mediaType : Json()}};
            QCoro::Task<bool> busy =
                bestEffort(m_signalR->invokeHub(QStringLiteral("SubscribeBusyCall"), Json::array({payload})),
                           kCallControllerTag, QStringLiteral("busy reply failed"));
            co_await std::move(busy);
        }
        co_return;
    }
    if (callerId <= 0) {
        co_return;
    }
    const std::optional<PlayerinfoModel> me = ownRecord();
    CallSession session;
    session.callId = callId;
    session.roomId = textOf(*map, "roomId");
    session.peerUserId = callerId;
    const Json* name = JsonReader::find(*map, "callerNickName");
    session.peerName = name && !name->is_null() ? textOf(*map, "callerNickName") : QStringLiteral("对方");
    const Json* avatar = JsonReader::find(*map, "callerAvatar");
    if (avatar && !avatar->is_null()) {
        session.peerAvatar = textOf(*map, "callerAvatar");
    }
    // Anything but "video", in whatever letter case, becomes an audio call: "VIDEO" gives video,
    // "voice" gives audio.
    session.mediaType =
        textOf(*map, "mediaType").toLower() == u"video" ? CallMediaType::video : CallMediaType::audio;
    session.direction = CallDirection::incoming;
    session.rtcUserId = me ? QString::number(me->id) : QString();

    // The session has to be in place before setPhase, whose listeners may read it. The video
    // preview is the only step that waits and comes last, so ringing does not depend on the camera
    // or a token.
    m_session = session;
    setPhase(CallPhase::incomingRinging);
    armRingTimeout(callId);
    openCallScreen();
    if (session.mediaType == CallMediaType::video) {
        QCoro::Task<> preview = prepareIncomingPreview(callId);
        co_await std::move(preview);
    }
}

// Gives a ringing video call its local picture before it is answered. A refused camera, a failed
// token request or an engine error is logged and the call rings on. acceptIncoming asks for
// permissions and a token itself, so it does not need this run to succeed.
QCoro::Task<> CallController::prepareIncomingPreview(QString callId) {
    QPointer self(this);
    try {
        QCoro::Task<> asking = ensureMediaPermissions(true);
        co_await std::move(asking);
        // Checked before m_session is dereferenced: the call may have ended during the prompt,
        // which empties the session.
        if (!self || !isCurrent(callId)) {
            co_return;
        }
        QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(m_session->roomId);
        const RtcTokenResult token = co_await std::move(issuing);
        // The call may have ended while the token was on its way: no camera for a call that is gone.
        if (!self || !isCurrent(callId) || m_phase != CallPhase::incomingRinging) {
            co_return;
        }
        applyToken(*m_session, token, QString());
        QCoro::Task<> previewing = RtcEngineService::instance().startLocalPreview(token.appId);
        co_await std::move(previewing);
    } catch (...) {
        logDebug(kCallControllerTag, QStringLiteral("incoming preview failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> CallController::handleAccept(std::optional<Json> argument) {
    QPointer self(this);
    const std::optional<Json> map = asMap(argument);
    const QString callId = map ? textOf(*map, "callId").trimmed() : QString();
    // Ids that are empty or 0 are not held against the event, because their comparison is skipped.
    // With peer 34, an accept from 56 is stale, while one with fromUserId 0 passes that test.
    const qint64 fromUserId = map ? integerOf(*map, "fromUserId") : 0;
    // An accept from anyone but this call's peer is stale too: only the callee may answer the call.
    const bool stale = !m_session || m_session->direction != CallDirection::outgoing ||
                       (!callId.isEmpty() && callId != m_session->callId) ||
                       (m_phase != CallPhase::outgoingRinging && m_phase != CallPhase::connecting) ||
                       (fromUserId > 0 && fromUserId != m_session->peerUserId);
    if (stale) {
        logDebug(kCallControllerTag, QStringLiteral("stale Accept ignored/replied local=") +
                           (m_session ? m_session->callId : QString()) + QStringLiteral(" remote=") + callId +
                           QStringLiteral(" phase=") + callPhaseName(m_phase));
        // The hang-up reply is built from the event's own ids, not from m_session, since the local
        // call may be another one or none at all. Without a call id or sender there is nobody to
        // answer, and the event is only logged.
        if (map && !callId.isEmpty() && fromUserId > 0 && m_signalR) {
            const Json* mediaType = JsonReader::find(*map, "mediaType");
            const Json reply{{"callId", callId.toStdString()},
                             {"roomId", textOf(*map, "roomId").toStdString()},
                             {"peerUserId", fromUserId},
                             {"mediaType", mediaType && !mediaType->is_null() ? *mediaType : Json("audio")}};
            QCoro::Task<bool> replying =
                bestEffort(m_signalR->invokeHub(QStringLiteral("SubscribeHangupCall"), Json::array({reply})),
                           kCallControllerTag, QStringLiteral("reply stale Accept failed"));
            if (co_await std::move(replying)) {
                logDebug(kCallControllerTag, QStringLiteral("replied Hangup to stale Accept callId=") + callId);
            }
        }
        co_return;
    }
    // A copy, because m_session can be reset or replaced while the media is being entered.
    const CallSession session = *m_session;
    // Carries the error out of the handler: C++ does not allow co_await inside a catch block, and
    // ending the call needs it.
    QString error;
    try {
        QCoro::Task<> entering = enterMediaOnce(session, true);
        co_await std::move(entering);
        co_return;
    } catch (...) {
        error = errorText(std::current_exception());
    }
    logDebug(kCallControllerTag, QStringLiteral("accept enter media failed: ") + error);
    if (!self || !isCurrent(session.callId)) {
        co_return;
    }
    QCoro::Task<> ending =
        endLocal(QStringLiteral("进房失败: ") + error, true, QStringLiteral("SubscribeHangupCall"));
    co_await std::move(ending);
}

// Endings that name another call are dropped, so a late hang-up of the previous call cannot end
// the current one.
void CallController::onEnding(const std::optional<Json>& argument, const QString& reason) {
    if (!matchesCurrentCall(argument)) {
        return;
    }
    spawnDetached(this, endLocal(reason), kCallControllerTag);
}

// An event without a call id is taken to mean the current call; only a differing id rules it out.
// While call A is current, an event naming B gives false and one with an empty id gives true.
bool CallController::matchesCurrentCall(const std::optional<Json>& argument) const {
    const std::optional<Json> map = asMap(argument);
    const QString callId = map ? textOf(*map, "callId").trimmed() : QString();
    if (callId.isEmpty()) {
        return true;
    }
    return isCurrent(callId);
}

// ---- ending ----

QCoro::Task<> CallController::notifyPeerOf(QString method, Json payload, QString what) {
    // Without a provider the notice is dropped, and a failed send is only logged, so callers
    // cannot tell whether the peer was reached.
    if (!m_signalR) {
        co_return;
    }
    QCoro::Task<bool> sending =
        bestEffort(m_signalR->invokeHub(method, Json::array({std::move(payload)})), kCallControllerTag, what);
    co_await std::move(sending);
}

// The way back to idle: stops timers and ringtone, tells the peer if asked to, closes the CallKit
// entry and the media, then clears the session. Callers check beforehand that the call they mean
// is the current one, because this ends whatever m_session holds.
QCoro::Task<> CallController::endLocal(QString reason, bool notifyPeer, std::optional<QString> notifyHub) {
    // m_ending stays true across the waits below, so an ending that arrives meanwhile, such as the
    // peer's hang-up while our notice is on its way, does not tear the call down twice. That
    // second caller returns at once and does not wait for the first to finish.
    if (m_ending) {
        logDebug(kCallControllerTag, QStringLiteral("endLocal skipped (reentrant): ") + reason);
        co_return;
    }
    QPointer self(this);
    m_ending = true;
    logDebug(kCallControllerTag, QStringLiteral("endLocal: ") + reason + QStringLiteral(" notifyPeer=") +
                       (notifyPeer ? QStringLiteral("true") : QStringLiteral("false")) +
                       QStringLiteral(" hub=") + notifyHub.value_or(QStringLiteral("null")));
    // Taken before the first wait, so the notice and the room to leave match the call as it stood
    // when the ending began.
    const std::optional<CallSession> session = m_session;
    const CallPhase phase = m_phase;
    try {
        cancelRingTimer();
        stopTimer(m_peerJoinTimer);
        m_ringArmedAt.reset();
        m_accepting = false;

        if (notifyPeer && session && m_signalR) {
            QString method = notifyHub.value_or(QString());
            // Without an explicit method the phase decides: a call still ringing at the peer is
            // cancelled, one ringing here is rejected, and anything later is hung up.
            if (method.isEmpty()) {
                method = phase == CallPhase::outgoingRinging   ? QStringLiteral("SubscribeCancelCall")
                         : phase == CallPhase::incomingRinging ? QStringLiteral("SubscribeRejectCall")
                                                               : QStringLiteral("SubscribeHangupCall");
            }
            // The notice gets a few seconds; camera and microphone do not stay live while the hub reconnects.
            QCoro::Task<bool> notice = bestEffort(
                withTimeout(notifyPeerOf(method, callPayload(*session),
                                         QStringLiteral("notifyPeer ") + method + QStringLiteral(" failed")),
                            endNoticeWaitMs, "notice still under way"),
                kCallControllerTag, QStringLiteral("notifyPeer ") + method);
            co_await std::move(notice);
            if (!self) {
                co_return;
            }
        }
        QCoro::Task<> stopping = stopRingtone();
        co_await std::move(stopping);
        QCoro::Task<> callkit = CallkitIncomingService::instance().endActive();
        co_await std::move(callkit);
        if (!self) {
            co_return;
        }
        disconnect(m_remoteStreamSub);
        // A call that rang beside a group voice room leaves that room alone.
        RtcEngineService& engine = RtcEngineService::instance();
        // With a session, only that call's room is left; the form without a room serves when there
        // is no session to name one. A failure is logged and the local state is still cleared.
        QCoro::Task<bool> hangingUp =
            bestEffort(session ? engine.hangupCall(session->roomId) : engine.hangup(), kCallControllerTag,
                       QStringLiteral("hangup cleanup failed"));
        co_await std::move(hangingUp);
        if (!self) {
            co_return;
        }
        // The session goes before the phase, so listeners of changed() find idle and no session
        // together. m_ending is still set during that signal, so a screen that closes in response
        // is not taken for the user dismissing the call.
        m_session.reset();
        m_screenOpen = false;
        stopTimer(m_screenRetryTimer);
        setPhase(CallPhase::idle);
        m_ending = false;
    } catch (...) {
        // Without this reset, one failed ending would make later endLocal calls return at the
        // guard.
        if (self) {
            m_ending = false;
        }
        throw;
    }
}

// ---- user operations ----

QCoro::Task<> CallController::startOutgoing(qint64 peerUserId, QString peerName,
                                            std::optional<QString> peerAvatar, CallMediaType mediaType) {
    // Checked before m_starting is looked at, so an invalid peer fails on its own and leaves a
    // start in progress alone.
    if (peerUserId < 1) {
        failWith(QStringLiteral("无法发起通话：对方无效"));
    }
    if (m_starting) {
        // A second click while the first start runs waits for it instead of sending another invitation.
        std::shared_ptr<Completer<void>> running = m_starting;
        QCoro::Task<> joining = running->future();
        co_await std::move(joining);
        co_return;
    }
    // Callers that join wait on this completer and share the outcome of the first start, error
    // included; the arguments of their own call are not used. The local pointer keeps it alive
    // even if the controller is destroyed.
    auto starting = std::make_shared<Completer<void>>();
    m_starting = starting;
    QPointer self(this);
    try {
        QCoro::Task<> run =
            runStartOutgoing(peerUserId, std::move(peerName), std::move(peerAvatar), mediaType);
        co_await std::move(run);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Cleared before the waiters are told, so one that tries again begins a new start instead
        // of joining the finished one. The comparison leaves a newer completer in place.
        if (self && m_starting == starting) {
            m_starting.reset();
        }
        starting->fail(error);
        std::rethrow_exception(error);
    }
    if (self && m_starting == starting) {
        m_starting.reset();
    }
    starting->complete();
}

QCoro::Task<> CallController::runStartOutgoing(qint64 peerUserId, QString peerName,
                                               std::optional<QString> peerAvatar, CallMediaType mediaType) {
    QPointer self(this);
    // The controller holds one session, so a call that is still live is ended first, with a notice
    // to its peer.
    if (callPhaseIsLive(m_phase)) {
        logDebug(kCallControllerTag, QStringLiteral("clearing stale call before outgoing phase=") + callPhaseName(m_phase) +
                           QStringLiteral(" callId=") + (m_session ? m_session->callId : QString()));
        QCoro::Task<> clearing = endLocal(QStringLiteral("清理残留通话后重新发起"), true);
        co_await std::move(clearing);
        if (!self) {
            co_return;
        }
    }
    if (groupVoiceInRoom()) {
        failWith(QStringLiteral("正在群语音中，无法发起通话"));
    }
    if (m_host.liveRoomActive && m_host.liveRoomActive()) {
        failWith(QStringLiteral("正在直播间中，无法发起通话"));
    }
    const std::optional<PlayerinfoModel> me = ownRecord();
    // failWith leaves by exception; the code below relies on that when it dereferences the record.
    if (!me || me->id <= 0) {
        failWith(QStringLiteral("未登录"));
    }
    const QString ownId = QString::number(me->id);
    CallSession session;
    // Joins the time in milliseconds, the own id and the peer's id: at 1700000000000, user 12
    // calling 34 gets "1700000000000_12_34" and the room "call_1700000000000_12_34". The peer
    // learns both from the invitation.
    session.callId =
        QString::number(Clock::instance().nowMs()) + u'_' + ownId + u'_' + QString::number(peerUserId);
    session.roomId = QStringLiteral("call_") + session.callId;
    session.peerUserId = peerUserId;
    session.peerName = peerName;
    session.peerAvatar = peerAvatar;
    session.mediaType = mediaType;
    session.direction = CallDirection::outgoing;
    session.rtcUserId = ownId;

    // Until the live test further down, the session is only a local variable and the phase is
    // unchanged, so an invitation arriving during these waits can still ring. Permissions and
    // token come before the invitation, so the peer is not rung for a call that could not start
    // here.
    const bool video = mediaType == CallMediaType::video;
    QCoro::Task<> asking = ensureMediaPermissions(video);
    co_await std::move(asking);
    if (!self) {
        co_return;
    }
    QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(session.roomId);
    const RtcTokenResult token = co_await std::move(issuing);
    if (!self) {
        co_return;
    }
    applyToken(session, token, ownId);
    if (video) {
        try {
            QCoro::Task<> previewing = RtcEngineService::instance().startLocalPreview(session.appId);
            co_await std::move(previewing);
        } catch (...) {
            // Replaces the engine's exception with one carrying text to show. The session is not
            // stored yet, so there is no call to end.
            failWith(shownFailureText(std::current_exception()));
        }
        if (!self) {
            co_return;
        }
    }
    // An invitation may have started ringing while the prompts, token and preview ran: that call stays.
    if (callPhaseIsLive(m_phase)) {
        // The preview this start opened goes with it, unless the ringing video call shows the same camera.
        if (video && !(m_session && m_session->mediaType == CallMediaType::video)) {
            QCoro::Task<bool> stopping = bestEffort(RtcEngineService::instance().stopLocalPreview(), kCallControllerTag,
                                                    QStringLiteral("refused start's preview"));
            co_await std::move(stopping);
        }
        failWith(QStringLiteral("正在通话中，无法发起通话"));
    }

    // No wait separates these steps from the live test above, so no invitation can slip in
    // between. From here on a failure has to end the call through endLocal.
    m_session = session;
    setPhase(CallPhase::outgoingRinging);
    openCallScreen();
    armRingTimeout(session.callId);

    // Kept for after the try block, where co_await is allowed again.
    std::exception_ptr failure;
    try {
        // Tested once the call is set up, so a missing connection takes the same path as a failed
        // invitation: the call is ended and the caller gets the error.
        if (!m_signalR || !m_signalR->isConnected()) {
            failWith(QStringLiteral("信令未连接，无法发起通话"));
        }
        const Json invitation{
            {"calleeUserId", peerUserId},
            {"callId", session.callId.toStdString()},
            {"roomId", session.roomId.toStdString()},
            {"mediaType", callMediaTypeWire(mediaType).toStdString()},
            {"callerNickName", me->nickName.toStdString()},
            {"callerAvatar", me->avatar.isEmpty() ? Json() : Json(me->avatar.toStdString())}};
        QCoro::Task<Json> inviting =
            m_signalR->invokeHubResult(QStringLiteral("SubscribeInviteCall"), Json::array({invitation}));
        const Json answer = co_await std::move(inviting);
        if (!self) {
            co_return;
        }
        // Only a boolean true under "offline" stops the call; a missing field, another type or an
        // answer that is not an object lets it ring on.
        const Json* offline = answer.is_object() ? JsonReader::find(answer, "offline") : nullptr;
        if (offline && offline->is_boolean() && offline->get<bool>()) {
            failWith(QStringLiteral("对方不在线"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // Ends the call only if it is still this one; the error goes to the caller either way. While
    // the call is still ringing, endLocal picks SubscribeCancelCall as the notice.
    if (self && isCurrent(session.callId)) {
        QCoro::Task<> ending = endLocal(QStringLiteral("发起失败: ") + errorText(failure), true);
        co_await std::move(ending);
    }
    std::rethrow_exception(failure);
}

// Answers the ringing call in a fixed order: hub connection, permissions, token, accept message,
// media. The caller is told of the answer only once permissions and token are in hand. m_accepting
// makes a second press return at once.
QCoro::Task<> CallController::acceptIncoming() {
    if (!m_session || m_session->direction != CallDirection::incoming ||
        m_phase != CallPhase::incomingRinging || m_accepting) {
        co_return;
    }
    QPointer self(this);
    m_accepting = true;
    // Stops the deadline so it cannot fire during the prompts below. cancelRingTimer leaves
    // m_ringArmedAt alone, which isInviteExpired still needs further down.
    cancelRingTimer();
    openCallScreen();
    const QString callId = m_session->callId;
    const bool video = m_session->mediaType == CallMediaType::video;
    bool mediaStarted = false;
    std::optional<QString> failure;
    // Asked again after the waits that precede the accept message: the caller may have cancelled
    // meanwhile, and m_session may then be empty or belong to another call.
    const auto stillRinging = [this, callId] {
        return isCurrent(callId) && m_phase == CallPhase::incomingRinging;
    };
    const auto abort = [this](const char* why) {
        logDebug(kCallControllerTag, QString::fromUtf8(why));
        m_accepting = false;
    };
    try {
        if (isInviteExpired()) {
            failWith(QStringLiteral("来电已过期"));
        }
        // The engine holds one room: the voice room is left at the service and locally before the call's.
        if (groupVoiceInRoom()) {
            QCoro::Task<> leavingVoice = GroupVoiceController::instance().leave();
            co_await std::move(leavingVoice);
            if (!self) {
                co_return;
            }
            if (!stillRinging()) {
                abort("accept aborted after leaving the voice room");
                co_return;
            }
        }
        QCoro::Task<bool> waiting = ensureSignalRForCall(acceptHubWaitMs);
        const bool connected = co_await std::move(waiting);
        if (!self) {
            co_return;
        }
        if (!connected) {
            failWith(QStringLiteral("信令未连接，无法接听"));
        }
        if (!stillRinging()) {
            abort("accept aborted after SignalR wait");
            co_return;
        }
        QCoro::Task<> asking = ensureMediaPermissions(video);
        co_await std::move(asking);
        if (!self) {
            co_return;
        }
        // The prompt may stay open for long, so the connection is tested again, with a wait limit
        // of its own.
        if (!m_signalR || !m_signalR->isConnected()) {
            QCoro::Task<bool> rewaiting = ensureSignalRForCall(acceptHubRewaitMs);
            const bool back = co_await std::move(rewaiting);
            if (!self) {
                co_return;
            }
            if (!back) {
                failWith(QStringLiteral("信令未连接，无法接听"));
            }
        }
        if (!stillRinging()) {
            abort("accept aborted after permission prompt");
            co_return;
        }
        QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(m_session->roomId);
        const RtcTokenResult token = co_await std::move(issuing);
        if (!self) {
            co_return;
        }
        if (!stillRinging()) {
            abort("accept aborted: session already ended");
            co_return;
        }
        applyToken(*m_session, token, QString());
        const CallSession session = *m_session;
        if (m_signalR) {
            QCoro::Task<> accepting = m_signalR->invokeHub(QStringLiteral("SubscribeAcceptCall"),
                                                           Json::array({callPayload(session)}));
            co_await std::move(accepting);
            if (!self) {
                co_return;
            }
        }
        // The accept message has gone out by now, so a later failure is reported to the peer as a
        // hang-up; before this point it is a rejection.
        mediaStarted = true;
        QCoro::Task<> entering = enterMediaOnce(session, false);
        co_await std::move(entering);
        if (!self) {
            co_return;
        }
        QCoro::Task<> connectedUi = CallkitIncomingService::instance().setConnected();
        co_await std::move(connectedUi);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        logDebug(kCallControllerTag, QStringLiteral("acceptIncoming failed: ") + *failure);
        // Only this call is ended: a failure that arrives after it ended must not end a newer one.
        if (isCurrent(callId)) {
            // Media may be partly entered here; endLocal leaves the room as well as sending the
            // notice.
            QCoro::Task<> ending = endLocal(QStringLiteral("接听失败: ") + *failure, true,
                                            mediaStarted ? QStringLiteral("SubscribeHangupCall")
                                                         : QStringLiteral("SubscribeRejectCall"));
            co_await std::move(ending);
            if (!self) {
                co_return;
            }
        }
    }
    m_accepting = false;
}

QCoro::Task<> CallController::rejectIncoming() {
    if (!m_session) {
        co_return;
    }
    QPointer self(this);
    // A rejection may first wait for the hub to connect; cancelOutgoing and hangup pass 0 and skip
    // that wait.
    QCoro::Task<> ending = noticeThenEnd(*m_session, rejectHubWaitMs, QStringLiteral("SubscribeRejectCall"),
                                         QStringLiteral("reject signal failed"), QStringLiteral("已拒接"));
    co_await std::move(ending);
}

QCoro::Task<> CallController::cancelOutgoing() {
    if (!m_session) {
        co_return;
    }
    QCoro::Task<> ending = noticeThenEnd(*m_session, 0, QStringLiteral("SubscribeCancelCall"),
                                         QStringLiteral("cancel signal failed"), QStringLiteral("已取消"));
    co_await std::move(ending);
}

QCoro::Task<> CallController::hangup() {
    if (!m_session) {
        co_return;
    }
    QCoro::Task<> ending = noticeThenEnd(*m_session, 0, QStringLiteral("SubscribeHangupCall"),
                                         QStringLiteral("hangup signal failed"), QStringLiteral("已挂断"));
    co_await std::move(ending);
}

QCoro::Task<> CallController::sendNotice(CallSession session, qint64 hubWaitMs, QString method,
                                         QString what) {
    QPointer self(this);
    // A limit of 0 sends over whatever connection there is. Otherwise no notice goes out if the
    // hub does not connect in time. noticeThenEnd puts its own limit around all of this, so the
    // shorter one decides.
    if (hubWaitMs > 0) {
        QCoro::Task<bool> waiting = ensureSignalRForCall(hubWaitMs);
        const bool connected = co_await std::move(waiting);
        if (!self || !connected) {
            co_return;
        }
    }
    QCoro::Task<> sending = notifyPeerOf(method, callPayload(session), what);
    co_await std::move(sending);
}

// Shared by reject, cancel, hang-up and the ring timeout: the notice goes first, then the local
// teardown, which runs even if the notice fails or takes too long. The session is passed by value
// so that its id still names the intended call after the wait, when m_session may hold another.
QCoro::Task<> CallController::noticeThenEnd(CallSession session, qint64 hubWaitMs, QString method,
                                            QString what, QString reason) {
    QPointer self(this);
    // The notice gets a few seconds; camera, microphone and screen do not stay live while the hub reconnects.
    QCoro::Task<bool> notice = bestEffort(
        withTimeout(sendNotice(session, hubWaitMs, method, what), endNoticeWaitMs, "notice still under way"),
        kCallControllerTag, what);
    co_await std::move(notice);
    // The call the user acted on, and only that one: a newer call may have started meanwhile.
    if (self && isCurrent(session.callId)) {
        QCoro::Task<> ending = endLocal(reason);
        co_await std::move(ending);
    }
}

// Closing the screen counts as the action that fits the phase: reject, cancel or hang up. In idle
// and ended there is nothing left to do, so no notice is sent.
QCoro::Task<> CallController::handleCallScreenDismissed() {
    switch (m_phase) {
    case CallPhase::incomingRinging: {
        QCoro::Task<> rejecting = rejectIncoming();
        co_await std::move(rejecting);
        break;
    }
    case CallPhase::outgoingRinging: {
        QCoro::Task<> cancelling = cancelOutgoing();
        co_await std::move(cancelling);
        break;
    }
    case CallPhase::connecting:
    case CallPhase::inCall: {
        QCoro::Task<> hangingUp = hangup();
        co_await std::move(hangingUp);
        break;
    }
    case CallPhase::idle:
    case CallPhase::ended:
        break;
    }
}

// ---- media ----

QCoro::Task<> CallController::enterMediaOnce(CallSession callSession, bool freshToken) {
    // A repeated accept for the same call joins the entry under way, so the room is not logged
    // into twice. An entry for another call does not block this one: m_entering is replaced, and
    // the comparisons below keep the older run from clearing the new completer.
    if (m_entering && m_enteringCallId == callSession.callId) {
        std::shared_ptr<Completer<void>> running = m_entering;
        QCoro::Task<> joining = running->future();
        co_await std::move(joining);
        co_return;
    }
    auto entering = std::make_shared<Completer<void>>();
    m_entering = entering;
    m_enteringCallId = callSession.callId;
    QPointer self(this);
    try {
        QCoro::Task<> run = enterMedia(std::move(callSession), freshToken);
        co_await std::move(run);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && m_entering == entering) {
            m_entering.reset();
        }
        entering->fail(error);
        std::rethrow_exception(error);
    }
    if (self && m_entering == entering) {
        m_entering.reset();
    }
    entering->complete();
}

QCoro::Task<> CallController::enterMedia(CallSession callSession, bool freshToken) {
    QPointer self(this);
    const QString callId = callSession.callId;
    // The caller asks for a new token, since its first one dates from before the ringing; the
    // callee passes false because acceptIncoming has just fetched one.
    if (freshToken) {
        QCoro::Task<RtcTokenResult> issuing = RtcTokenApi::issueToken(callSession.roomId);
        const RtcTokenResult token = co_await std::move(issuing);
        if (!self || !isCurrent(callId)) {
            co_return;
        }
        // The token goes into m_session first and the local copy is taken from there, so the
        // engine logs in with the values the controller holds.
        applyToken(*m_session, token, QString());
        callSession = *m_session;
    }
    cancelRingTimer();
    QCoro::Task<> stopping = stopRingtone();
    co_await std::move(stopping);
    if (!self || !isCurrent(callId)) {
        co_return;
    }
    setPhase(CallPhase::connecting);

    RtcEngineService& engine = RtcEngineService::instance();
    // Connected before the login, so a stream reported while the room is being entered is not
    // missed. The old connection is cut first, or a stream would be started twice. A stream also
    // shows that the peer has come, which ends the join watch.
    disconnect(m_remoteStreamSub);
    m_remoteStreamSub =
        connect(engine.onRemoteStreamAdded(), &RtcStreamEvents::added, this, [this](const QString& id) {
            stopTimer(m_peerJoinTimer);
            spawnDetached(this, RtcEngineService::instance().startPlaying(id), kCallControllerTag);
        });
    QCoro::Task<> login = engine.loginAndPublish(callSession);
    co_await std::move(login);
    if (!self) {
        co_return;
    }
    if (isCurrent(callId)) {
        setPhase(CallPhase::inCall);
        armPeerJoinWatch(callId);
    } else {
        // The call ended while the room was being entered: leave it again.
        QCoro::Task<bool> leaving =
            bestEffort(engine.hangup(), kCallControllerTag, QStringLiteral("leave after ended call"));
        co_await std::move(leaving);
    }
}

void CallController::onRoomLost(const QString& roomId, bool kickedOut) {
    // Passes over rooms other than the call's, such as a group voice room, and losses reported
    // after the call has ended.
    if (!m_session || m_session->roomId != roomId || !callPhaseIsLive(m_phase)) {
        return;
    }
    const QString text =
        kickedOut ? QStringLiteral("您已被移出通话") : QStringLiteral("网络连接已断开，通话已结束");
    if (m_host.showMessage) {
        m_host.showMessage(text);
    }
    spawnDetached(this, endLocal(text, true, QStringLiteral("SubscribeHangupCall")), kCallControllerTag);
}

// ---- timers ----

void CallController::armRingTimeout(const QString& callId) {
    // The id lets a fired timer recognise its call. The time lets isInviteExpired measure the age
    // from when ringing began here, not from when the caller sent the invitation.
    cancelRingTimer();
    m_ringCallId = callId;
    m_ringArmedAt = Clock::instance().nowMs();
    logDebug(kCallControllerTag, QStringLiteral("ring timeout armed %1s callId=").arg(ringTimeoutMs / 1000) + callId);
    startTimer(m_ringTimer, ringTimeoutMs, [this, callId] { onRingTimeout(callId); });
}

void CallController::cancelRingTimer() {
    stopTimer(m_ringTimer);
    m_ringCallId.reset();
}

void CallController::onRingTimeout(const QString& callId) {
    logDebug(kCallControllerTag, QStringLiteral("ring timeout fired callId=") + callId);
    // Nothing happens if the call has ended, changed or been answered since the timer was armed.
    // Past this test m_session is set and can be dereferenced.
    if (!isCurrent(callId) || (m_ringCallId && *m_ringCallId != callId) ||
        (m_phase != CallPhase::outgoingRinging && m_phase != CallPhase::incomingRinging)) {
        return;
    }
    spawnDetached(this,
                  noticeThenEnd(*m_session, 0, QStringLiteral("SubscribeTimeoutCall"),
                                QStringLiteral("timeout signal failed"), QStringLiteral("超时未接听")),
                  kCallControllerTag);
}

// An age exactly equal to inviteMaxAgeMs is still valid, and without a recorded start the
// invitation does not count as expired.
bool CallController::isInviteExpired() const {
    return m_ringArmedAt && Clock::instance().nowMs() - *m_ringArmedAt > inviteMaxAgeMs;
}

void CallController::armPeerJoinWatch(const QString& callId) {
    // The peer may have joined during the login, when no watch was running yet, so the peers are
    // counted before a new one is armed.
    stopTimer(m_peerJoinTimer);
    if (RtcEngineService::instance().remotePeerCount() >= 1) {
        return;
    }
    logDebug(kCallControllerTag, QStringLiteral("peer join watch %1s callId=").arg(peerJoinTimeoutMs / 1000) + callId);
    startTimer(m_peerJoinTimer, peerJoinTimeoutMs, [this, callId] { onPeerJoinTimeout(callId); });
}

void CallController::onPeerJoinTimeout(const QString& callId) {
    // The peers are counted again when the time is up, so a call whose peer is present is kept.
    // Otherwise the ordinary hang-up runs, which also notifies the peer.
    if (!isCurrent(callId) || (m_phase != CallPhase::inCall && m_phase != CallPhase::connecting) ||
        RtcEngineService::instance().remotePeerCount() > 0) {
        return;
    }
    logDebug(kCallControllerTag, QStringLiteral("peer join timeout → hangup callId=") + callId);
    spawnDetached(this, hangup(), kCallControllerTag);
}

// ---- hub wait, permissions, screen ----

QCoro::Task<bool> CallController::ensureSignalRForCall(qint64 limitMs) {
    // Falls back to the process-wide provider when none is bound. This allows sending but
    // subscribes to nothing; that remains the work of bindSignalR.
    if (!m_signalR) {
        m_signalR = &SignalRProvider::instance();
    }
    QPointer<SignalRProvider> provider = m_signalR;
    if (provider->isConnected()) {
        co_return true;
    }
    try {
        QCoro::Task<> connecting = withTimeout(provider->ensureConnected(), limitMs);
        co_await std::move(connecting);
    } catch (...) {
        logDebug(kCallControllerTag, QStringLiteral("ensureSignalR failed: ") + errorText(std::current_exception()));
    }
    // The answer is the connection state now, not the outcome of the attempt: a wait that ran out
    // still gives true if the hub is up by this time. The QPointer covers a provider destroyed
    // meanwhile.
    co_return provider && provider->isConnected();
}

QCoro::Task<> CallController::ensureMediaPermissions(bool video) {
    // The microphone is settled first, then the camera for video. A refusal leaves by exception
    // with a text naming the device. If the controller is destroyed during the explanation, this
    // returns normally, so callers must check their own guard before going on.
    QPointer self(this);
    std::vector<MediaPermissions::Device> devices{MediaPermissions::Device::microphone};
    if (video) {
        devices.push_back(MediaPermissions::Device::camera);
    }
    for (const MediaPermissions::Device device : devices) {
        const bool camera = device == MediaPermissions::Device::camera;
        const QString refusal = QStringLiteral("需要") +
                                (camera ? QStringLiteral("摄像头") : QStringLiteral("麦克风")) +
                                QStringLiteral("权限才能通话");
        if (MediaPermissions::allows(MediaPermissions::instance().status(device))) {
            continue;
        }
        if (m_host.explainPermission && m_host.navigatorReady && m_host.navigatorReady()) {
            QCoro::Task<bool> explaining = m_host.explainPermission(camera);
            const bool agreed = co_await std::move(explaining);
            if (!self) {
                co_return;
            }
            if (!agreed) {
                failWith(refusal);
            }
            // Read again because the permission may have been granted while the explanation was
            // open; the request is then skipped.
            if (MediaPermissions::allows(MediaPermissions::instance().status(device))) {
                continue;
            }
        }
        QCoro::Task<MediaPermissions::Status> asking = MediaPermissions::instance().request(device);
        const MediaPermissions::Status answer = co_await std::move(asking);
        if (!MediaPermissions::allows(answer)) {
            failWith(refusal);
        }
    }
}

void CallController::openCallScreen() {
    // Keeps a second screen from opening over the first. Without a navigator the timer calls this
    // method again, which arms the next retry, until the screen opens or the call is no longer
    // ringing, connecting or running.
    if (m_screenOpen) {
        return;
    }
    if (!m_host.navigatorReady || !m_host.navigatorReady() || !m_host.pushCallScreen) {
        logDebug(kCallControllerTag, QStringLiteral("no navigator context (will retry when UI ready)"));
        startTimer(m_screenRetryTimer, screenRetryMs, [this] {
            if (m_phase == CallPhase::incomingRinging || m_phase == CallPhase::outgoingRinging ||
                m_phase == CallPhase::connecting || m_phase == CallPhase::inCall) {
                openCallScreen();
            }
        });
        return;
    }
    // Set before the push, so a call to this method during the push does not open another screen.
    m_screenOpen = true;
    QPointer self(this);
    m_host.pushCallScreen([self] {
        if (!self) {
            return;
        }
        self->m_screenOpen = false;
        // During and after endLocal either m_ending is set or the phase is idle, so only a screen
        // closed while the call is live leads to a reject, cancel or hang-up.
        if (callPhaseIsLive(self->m_phase) && !self->m_ending) {
            logDebug(kCallControllerTag, QStringLiteral("CallScreen closed while still in call → cleanup"));
            spawnDetached(self, self->handleCallScreenDismissed(), kCallControllerTag);
        }
    });
}

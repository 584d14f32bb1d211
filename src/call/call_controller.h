#pragma once

#include "call/call_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class SignalRProvider;
class SignalREventSubscriptionGroup;
enum class SignalRConnectionState;
template <typename T> class Completer;

// What the call controller needs from layers above it; the composition root installs it. Every member may be
// empty: no ringtone, no navigator, no explanation before a permission request, no live room.
struct CallHost {
    std::function<QCoro::Task<>()> startRingtone;
    std::function<QCoro::Task<>()> stopRingtone;
    // Whether the root navigator exists (the call screen can be pushed, a prompt shown).
    std::function<bool()> navigatorReady;
    // Pushes the call screen as a full-screen page; `closed` runs once when that page is removed.
    std::function<void(std::function<void()> closed)> pushCallScreen;
    // Explains the microphone (false) or camera (true) permission before it is asked for; false when the
    // user did not agree.
    std::function<QCoro::Task<bool>(bool camera)> explainPermission;
    std::function<bool()> liveRoomActive;
    // Tells the user why a call ended when the phase alone cannot (the media connection was lost).
    std::function<void(const QString& text)> showMessage;
};

// The process-wide controller of one-to-one calls: the current call and its phase, the hub's call protocol,
// the user's operations (place, accept, reject, cancel, hang up), the media entry, the ring and peer-join
// timers on the application clock, the ringtone and the screen wake lock. changed() follows every phase
// change. UI thread only.
class CallController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 ringTimeoutMs = 30'000;
    static constexpr qint64 inviteMaxAgeMs = 35'000;
    static constexpr qint64 peerJoinTimeoutMs = 20'000;
    static constexpr qint64 acceptHubWaitMs = 12'000;
    static constexpr qint64 acceptHubRewaitMs = 3'000;
    static constexpr qint64 rejectHubWaitMs = 5'000;
    static constexpr qint64 screenRetryMs = 400;
    // How long an end waits for its notice to the peer (and, for a rejection, for the hub to send it)
    // before tearing camera, microphone and screen down while the notice goes on.
    static constexpr qint64 endNoticeWaitMs = 3'000;

    static CallController& instance();

    void setHost(CallHost host);

    // Keeps the provider; the first call that succeeds subscribes the seven call events and follows the
    // connection. Fails, unbound and with nothing subscribed, while the provider has no client.
    void bindSignalR(SignalRProvider& provider);
    // Nothing is ever deferred until the hub is up: completes without effect.
    QCoro::Task<> onSignalRReady();
    // True while a call rings, connects or runs.
    bool needsSignalRWarmup() const { return callPhaseIsLive(m_phase); }
    QCoro::Task<> resetForLogout();

    // Completes once the hub took the invitation; fails with a display text. A second start while one
    // runs joins it.
    QCoro::Task<> startOutgoing(qint64 peerUserId, QString peerName, std::optional<QString> peerAvatar,
                                CallMediaType mediaType);
    // Never fails: a failed accept ends the call.
    QCoro::Task<> acceptIncoming();
    // Each ends the call that was current when it was called, and only that one; nothing without a call.
    QCoro::Task<> rejectIncoming();
    QCoro::Task<> cancelOutgoing();
    QCoro::Task<> hangup();
    QCoro::Task<> handleCallScreenDismissed();
    // Ends the current call locally. `notifyPeer` sends the phase's notice (or `notifyHub` when given) and
    // waits at most endNoticeWaitMs for it.
    QCoro::Task<> endLocal(QString reason, bool notifyPeer = false, std::optional<QString> notifyHub = {});

    CallPhase phase() const { return m_phase; }
    const std::optional<CallSession>& session() const { return m_session; }
    bool isBound() const { return m_signalRBound; }
    bool screenOpen() const { return m_screenOpen; }
    SignalRProvider* provider() const;

Q_SIGNALS:
    void changed();

private:
    using Json = nlohmann::ordered_json;

    CallController();
    ~CallController() override;

    void setPhase(CallPhase phase);
    QCoro::Task<> syncWakelock();
    void onInvite(const std::optional<Json>& argument);
    QCoro::Task<> handleInvite(std::optional<Json> argument);
    QCoro::Task<> prepareIncomingPreview(QString callId);
    QCoro::Task<> handleAccept(std::optional<Json> argument);
    void onEnding(const std::optional<Json>& argument, const QString& reason);
    bool matchesCurrentCall(const std::optional<Json>& argument) const;
    void onConnectionState(SignalRConnectionState state);

    QCoro::Task<> runStartOutgoing(qint64 peerUserId, QString peerName, std::optional<QString> peerAvatar,
                                   CallMediaType mediaType);
    // Enters the media once per call: a second request for the same call while one runs joins it.
    QCoro::Task<> enterMediaOnce(CallSession callSession, bool freshToken);
    QCoro::Task<> enterMedia(CallSession callSession, bool freshToken);
    QCoro::Task<> notifyPeerOf(QString method, Json payload, QString what);
    // Sends `method` about `session` (best effort; after waiting up to `hubWaitMs` for the hub when that is
    // above 0), then ends that call if it is still current. The end waits at most endNoticeWaitMs for it.
    QCoro::Task<> noticeThenEnd(CallSession session, qint64 hubWaitMs, QString method, QString what,
                                QString reason);
    QCoro::Task<> sendNotice(CallSession session, qint64 hubWaitMs, QString method, QString what);
    void onRoomLost(const QString& roomId, bool kickedOut);
    [[nodiscard]] QCoro::Task<bool> ensureSignalRForCall(qint64 limitMs);
    QCoro::Task<> ensureMediaPermissions(bool video);
    void openCallScreen();
    ClockTimer* startTimer(QPointer<ClockTimer>& slot, qint64 ms, std::function<void()> fired);
    void stopTimer(QPointer<ClockTimer>& slot);
    void armRingTimeout(const QString& callId);
    void cancelRingTimer();
    void onRingTimeout(const QString& callId);
    bool isInviteExpired() const;
    void armPeerJoinWatch(const QString& callId);
    void onPeerJoinTimeout(const QString& callId);
    bool isCurrent(const QString& callId) const { return m_session && m_session->callId == callId; }
    bool groupVoiceInRoom() const;
    QCoro::Task<> stopRingtone();

    static Json callPayload(const CallSession& session);

    CallHost m_host;
    CallPhase m_phase = CallPhase::idle;
    std::optional<CallSession> m_session;
    QPointer<SignalRProvider> m_signalR;
    bool m_signalRBound = false;
    std::unique_ptr<SignalREventSubscriptionGroup> m_hubSubscriptions;
    QMetaObject::Connection m_connectionStateSub;
    QMetaObject::Connection m_remoteStreamSub;
    QPointer<ClockTimer> m_ringTimer;
    std::optional<QString> m_ringCallId;
    std::optional<qint64> m_ringArmedAt;
    QPointer<ClockTimer> m_peerJoinTimer;
    QPointer<ClockTimer> m_screenRetryTimer;
    bool m_screenOpen = false;
    bool m_ending = false;
    bool m_accepting = false;
    // The running start, which a second start joins.
    std::shared_ptr<Completer<void>> m_starting;
    // The running media entry and its call.
    QString m_enteringCallId;
    std::shared_ptr<Completer<void>> m_entering;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class SignalRProvider;
class SignalREventSubscriptionGroup;
enum class SignalRConnectionState;

// The process-wide controller of one-to-one calls. Only its hub binding, its hub-readiness hooks and its
// sign-out reset live here so far; the call flow itself (ringing, accepting, media) comes with the calls
// screens and fills in the phase and the pending acceptance these operations read.
class CallController : public QObject {
    Q_OBJECT
public:
    enum class CallPhase { idle, ringing, connecting, inCall, ended };

    static CallController& instance();

    // Records the provider; the first call that succeeds subscribes the call events and follows the
    // connection. Fails, unbound and with nothing subscribed, while the provider has no client.
    void bindSignalR(SignalRProvider& provider);
    // The hub is known to be up: a call accepted while it was down is accepted now, or dropped when it
    // stopped ringing meanwhile. Never fails.
    void onSignalRReady();
    bool needsSignalRWarmup() const;
    // Ends any call locally, drops the hub subscriptions and clears the state; each step is best effort.
    QCoro::Task<> resetForLogout();

    CallPhase phase() const { return m_phase; }
    bool isBound() const { return m_bound; }
    SignalRProvider* provider() const;

Q_SIGNALS:
    void changed();

private:
    CallController();
    ~CallController() override;

    void onCallEvent(const QString& event);
    void onConnectionState(SignalRConnectionState state);
    void acceptPending();

    QPointer<SignalRProvider> m_provider;
    bool m_bound = false;
    std::unique_ptr<SignalREventSubscriptionGroup> m_subscriptions;
    QMetaObject::Connection m_stateConnection;
    CallPhase m_phase = CallPhase::idle;
    QString m_callId;
    // An incoming call accepted while the hub was down, and whether that acceptance is being processed.
    bool m_pendingAccept = false;
    bool m_acceptRunning = false;
    bool m_systemNoticeShown = false;
};

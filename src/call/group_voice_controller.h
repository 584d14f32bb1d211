#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

class SignalRProvider;
class SignalREventSubscriptionGroup;

// The process-wide controller of group voice rooms. So far only its hub binding and its sign-out reset:
// the rooms themselves come with the group voice screens.
class GroupVoiceController : public QObject {
    Q_OBJECT
public:
    enum class VoicePhase { idle, joining, joined };

    static GroupVoiceController& instance();

    // Records the provider; the first call that succeeds subscribes the group voice events. Fails, unbound
    // and with nothing subscribed, while the provider has no client.
    void bindSignalR(SignalRProvider& provider);
    // Leaves the room the user is in, drops the hub subscriptions and the provider, and goes back to idle.
    QCoro::Task<> resetForLogout();

    VoicePhase phase() const { return m_phase; }
    bool isBound() const { return m_bound; }
    SignalRProvider* provider() const;

Q_SIGNALS:
    void changed();

private:
    GroupVoiceController();
    ~GroupVoiceController() override;

    void onVoiceEvent(const QString& event);

    QPointer<SignalRProvider> m_provider;
    bool m_bound = false;
    std::unique_ptr<SignalREventSubscriptionGroup> m_subscriptions;
    VoicePhase m_phase = VoicePhase::idle;
    qint64 m_joinedGroupId = 0;
};

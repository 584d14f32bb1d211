#pragma once

#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class ClockTimer;
class HubInvoker;
class SignalRGroupSubscriptionManager;

// The user's scene on the hub (1 the chat list, 2 a direct chat, 3 a group chat) and the recovery after each
// new connection: re-join the hub groups, then report the scene again. Also repeats the last scene every
// 180 s unless a report succeeded in the last 120 s.
class SignalRSceneReporter : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 heartbeatIntervalMs = 180'000;
    static constexpr qint64 heartbeatFreshMs = 120'000;
    static constexpr qint64 recoveryWaitLimitMs = 10'000;

    struct Scene {
        qint64 type = 0;
        qint64 target = 0;
        bool operator==(const Scene&) const = default;
    };

    // `invoker` and `groups` must outlive the reporter. Starts the heartbeat on the process Clock.
    SignalRSceneReporter(HubInvoker& invoker, SignalRGroupSubscriptionManager& groups,
                         QObject* parent = nullptr);

    // Remembers the scene as the last one and reports it; nothing happens unless both are above 0. A failure
    // reaches the caller and leaves the time of the last report unchanged.
    QCoro::Task<> reportScene(qint64 sceneType, qint64 targetId);
    // Remember without reporting (both above 0, else ignored).
    void setActiveScene(qint64 sceneType, qint64 targetId);
    void setLastScene(qint64 sceneType, qint64 targetId);
    // Reports the active scene, else the last one, when one is known.
    QCoro::Task<> refreshLastScene();

    // Call on every change of the connection state to connected: starts the recovery without awaiting it.
    // Each connection id gets one recovery.
    void onConnected();
    // Waits at most 10 s for a running recovery; running out of time is no failure.
    QCoro::Task<> waitForConnectedRecovery();

    // Disposal of the hub's owner: no heartbeat runs after this.
    void stopHeartbeat();

    // Sign-out: forgets scenes, the time of the last report and the recovered connection id.
    void reset();

    std::optional<Scene> lastScene() const { return m_lastScene; }
    std::optional<Scene> activeScene() const { return m_activeScene; }
    bool isRecovering() const { return m_recoveryRunning; }

private:
    QCoro::Task<> runConnectedRecovery();
    void onHeartbeat();
    QCoro::Task<> heartbeat();

    HubInvoker& m_invoker;
    QPointer<SignalRGroupSubscriptionManager> m_groups;

    std::optional<Scene> m_lastScene;
    std::optional<Scene> m_activeScene;
    // Clock::monotonicMs of the last successful report.
    std::optional<qint64> m_lastSceneReportAtMs;

    ClockTimer* m_heartbeatTimer = nullptr;
    bool m_heartbeatRunning = false;

    bool m_recoveryRunning = false;
    QString m_lastRecoveryConnectionId;
    std::optional<Completer<void>> m_recoveryCompletion;
};

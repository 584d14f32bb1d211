/*
 * Sends the user's scene to the hub, repeats it on a timer and restores it after a new connection.
 * The heartbeat and the recovery both end in reportScene(), which stores the last scene and stamps
 * the time that the heartbeat tests. One flag each keeps the recovery and the heartbeat from
 * running twice at once. The reporter may be deleted while a coroutine is suspended, so members
 * are touched after an await only once a QPointer to it has been checked.
 */
#include "signal/signalr_scene_reporter.h"

#include "signal/hub_invoker.h"
#include "signal/signalr_group_subscription_manager.h"
#include "signal/signalr_hub_client.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>
#include <utility>

namespace {

const QString kSignalrSceneReporterTag = QStringLiteral("[SignalR]");

// The open conversation reports its own scene when it sees the reconnection.
bool isConversation(const std::optional<SignalRSceneReporter::Scene>& scene) {
    // A scene {2, 57} passes and the recovery leaves it alone; {1, 57} or no scene does not, so
    // the recovery reports.
    return scene && (scene->type == 2 || scene->type == 3) && scene->target > 0;
}

} // namespace

SignalRSceneReporter::SignalRSceneReporter(HubInvoker& invoker, SignalRGroupSubscriptionManager& groups,
                                           QObject* parent)
    : QObject(parent)
    , m_invoker(invoker)
    , m_groups(&groups) {
    m_heartbeatTimer = Clock::instance().createTimer(this);
    connect(m_heartbeatTimer, &ClockTimer::timeout, this, &SignalRSceneReporter::onHeartbeat);
    m_heartbeatTimer->start(heartbeatIntervalMs);
}

QCoro::Task<> SignalRSceneReporter::reportScene(qint64 sceneType, qint64 targetId) {
    if (sceneType <= 0 || targetId <= 0) {
        co_return;
    }
    // Stored before the send, so the heartbeat and the recovery can repeat a scene whose first
    // report failed.
    m_lastScene = Scene{sceneType, targetId};
    QPointer<SignalRSceneReporter> self(this);
    QCoro::Task<> call = SignalRHubClient::sendSceneReport(m_invoker, sceneType, targetId);
    co_await std::move(call);
    // A throwing send never gets here, so a failed report does not count as fresh for the
    // heartbeat.
    if (self) {
        m_lastSceneReportAtMs = Clock::instance().monotonicMs();
    }
}

void SignalRSceneReporter::setActiveScene(qint64 sceneType, qint64 targetId) {
    if (sceneType > 0 && targetId > 0) {
        m_activeScene = Scene{sceneType, targetId};
    }
}

void SignalRSceneReporter::setLastScene(qint64 sceneType, qint64 targetId) {
    if (sceneType > 0 && targetId > 0) {
        m_lastScene = Scene{sceneType, targetId};
    }
}

QCoro::Task<> SignalRSceneReporter::refreshLastScene() {
    // The active scene wins; reporting it also makes it the last scene, which is the one the
    // heartbeat repeats.
    const std::optional<Scene> scene = m_activeScene ? m_activeScene : m_lastScene;
    if (!scene) {
        co_return;
    }
    QCoro::Task<> report = reportScene(scene->type, scene->target);
    co_await std::move(report);
}

void SignalRSceneReporter::onConnected() {
    spawnDetached(this, runConnectedRecovery(), kSignalrSceneReporterTag);
}

QCoro::Task<> SignalRSceneReporter::waitForConnectedRecovery() {
    // The completion exists only while a recovery runs, so without one the caller goes on at once.
    if (!m_recoveryCompletion) {
        co_return;
    }
    QCoro::Task<> limited = withTimeout(m_recoveryCompletion->future(), recoveryWaitLimitMs, "recovery wait");
    try {
        co_await std::move(limited);
    } catch (const TimeoutError&) {
        logDebug(kSignalrSceneReporterTag, QStringLiteral("connected recovery still running after 10 s; going on"));
    }
}

void SignalRSceneReporter::stopHeartbeat() {
    m_heartbeatTimer->stop();
}

void SignalRSceneReporter::reset() {
    m_lastScene.reset();
    m_activeScene.reset();
    m_lastSceneReportAtMs.reset();
    // With the id forgotten, even a connection that was already recovered gets a recovery again.
    m_lastRecoveryConnectionId.clear();
}

QCoro::Task<> SignalRSceneReporter::runConnectedRecovery() {
    if (m_recoveryRunning) {
        // The running recovery picks up this connection too before it finishes.
        QCoro::Task<> waiting = waitForConnectedRecovery();
        co_await std::move(waiting);
        co_return;
    }
    QPointer<SignalRSceneReporter> self(this);
    m_recoveryRunning = true;
    Completer<void> completion;
    m_recoveryCompletion = completion;

    std::exception_ptr failure;
    try {
        // Loops when the connection changed while recovering: a connection that arrives during a recovery
        // would otherwise never re-join its groups.
        while (m_invoker.isConnected()) {
            // If B replaces A during the sync for A, the next pass finds B and recovers it, and
            // the pass after that finds B already recorded and stops.
            const QString connectionId = m_invoker.connectionId();
            if (connectionId.isEmpty() || connectionId == m_lastRecoveryConnectionId) {
                break;
            }
            // Recorded before the work, so a recovery that throws is not repeated for this id.
            m_lastRecoveryConnectionId = connectionId;
            if (m_groups) {
                QCoro::Task<> syncing = m_groups->sync();
                co_await std::move(syncing);
                // Leaves the loop and not the coroutine, so the completion at the end is still
                // fulfilled for those waiting.
                if (!self) {
                    break;
                }
            }
            if (!isConversation(m_activeScene)) {
                QCoro::Task<bool> refresh = bestEffort(refreshLastScene(), kSignalrSceneReporterTag,
                                                       QStringLiteral("scene report after reconnect failed"));
                co_await std::move(refresh);
                if (!self) {
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kSignalrSceneReporterTag, QStringLiteral("connected recovery failed: ") + errorText(failure));
    }
    // State is cleared before the waiters are released, so they find no recovery running. The
    // local completion shares its state with the member and outlives a deleted reporter.
    if (self) {
        m_recoveryRunning = false;
        m_recoveryCompletion.reset();
    }
    completion.complete();
}

void SignalRSceneReporter::onHeartbeat() {
    // A tick that comes while the previous report is still under way is dropped, not queued.
    if (m_heartbeatRunning) {
        return;
    }
    m_heartbeatRunning = true;
    spawnDetached(this, heartbeat(), kSignalrSceneReporterTag);
}

QCoro::Task<> SignalRSceneReporter::heartbeat() {
    QPointer<SignalRSceneReporter> self(this);
    // With a report at 100,000 ms, a tick at 200,000 is fresh (100,000 elapsed) and sends nothing;
    // one at 220,000 (120,000 elapsed) reports. No report yet counts as not fresh.
    const bool fresh =
        m_lastSceneReportAtMs && Clock::instance().monotonicMs() - *m_lastSceneReportAtMs < heartbeatFreshMs;
    if (m_invoker.isConnected() && m_lastScene && !fresh) {
        QCoro::Task<bool> report = bestEffort(reportScene(m_lastScene->type, m_lastScene->target), kSignalrSceneReporterTag,
                                              QStringLiteral("scene heartbeat failed"));
        co_await std::move(report);
    }
    if (self) {
        m_heartbeatRunning = false;
    }
}

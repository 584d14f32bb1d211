/*
 * Brings the signed-in application up in a fixed chain of asynchronous steps and decides, on a
 * return from the background, how much of that has to be refreshed. Each outside action is a
 * replaceable function in Services, so the flow itself holds only order, flags and times. The
 * coroutines keep a QPointer to the flow and look at it after a wait before they touch a member.
 * enterBackground() must run before resume(), which turns the noted time into a duration and picks
 * its refreshes by it.
 */
#include "flows/startup_resume_flow.h"

#include "call/call_controller.h"
#include "models/upload_config.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "session/user_location_helper.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/upgrade_service.h"

#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[MainScreen]");

} // namespace

// The functions capture weak pointers taken from the context, not the context itself, so they may
// outlive it, and a destroyed store or hub reads as null when a function runs.
StartupResumeFlow::Services StartupResumeFlow::defaultServices(const AppContext& context) {
    Services s;
    QPointer<ChatStore> store(context.chatStore);
    QPointer<SignalRProvider> hub(context.signalR);
    s.hasValidToken = [] { return StorageProvider::hasValidToken(); };
    s.hydrateChatRoomsFromCache = [store] {
        if (store) {
            store->hydrateChatRoomsFromCache();
        }
    };
    s.bootstrapHub = [hub]() -> QCoro::Task<> {
        if (!hub) {
            // Bootstrapping without a hub throws, while the other hub functions quietly do
            // nothing. The exception makes runStartup() leave out the chat store and the call
            // controller.
            throw std::runtime_error("no hub provider");
        }
        QCoro::Task<> run = hub->bootstrap();
        co_await std::move(run);
    };
    s.ensureChatStoreInitialized = [store]() -> QCoro::Task<> {
        if (store) {
            QCoro::Task<> run = store->ensureInitialized();
            co_await std::move(run);
        }
    };
    s.callOnSignalRReady = [] { return CallController::instance().onSignalRReady(); };
    s.callNeedsSignalRWarmup = [] { return CallController::instance().needsSignalRWarmup(); };
    s.refreshUploadConfig = [] { return UploadConfig::refreshFromApi(); };
    s.checkAndPromptUpgrade = [](QWidget* page) {
        return UpgradeService::instance().checkAndPromptUpgrade(page);
    };
    s.syncCurrentLocation = [](QString reason, QWidget* page) {
        return UserLocationHelper::syncCurrentLocation(reason, page);
    };
    s.resetEncryptedSession = [] { CryptoSessionManager::instance().reset(); };
    s.ensureValidToken = [] { return HttpUtil::ensureValidToken(); };
    s.ensureHubSessionAfterTokenRefresh = [hub](bool changed) -> QCoro::Task<> {
        if (hub) {
            QCoro::Task<> run = hub->ensureSessionAfterTokenRefresh(changed);
            co_await std::move(run);
        }
    };
    s.refreshLastScene = [hub]() -> QCoro::Task<> {
        if (hub) {
            QCoro::Task<> run = hub->refreshLastScene();
            co_await std::move(run);
        }
    };
    return s;
}

StartupResumeFlow::StartupResumeFlow(Services services, QWidget* context, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_context(context) {}

StartupResumeFlow::~StartupResumeFlow() = default;

QCoro::Task<> StartupResumeFlow::runStartup() {
    QPointer<StartupResumeFlow> self(this);
    // The copy lives in the coroutine frame, so the remaining steps can still be called if the
    // flow is destroyed during a wait.
    const Services services = m_services;
    QCoro::Task<bool> checking = services.hasValidToken();
    const bool valid = co_await std::move(checking);
    if (valid && self) {
        // A failure in one of these steps skips the ones after it, but start-up still goes on to
        // the upload configuration and the upgrade check.
        try {
            services.hydrateChatRoomsFromCache();
            QCoro::Task<> hub = services.bootstrapHub();
            co_await std::move(hub);
            if (self) {
                QCoro::Task<> store = services.ensureChatStoreInitialized();
                co_await std::move(store);
            }
            // This needs only the copied services, so it runs even when the flow went away while
            // the hub connected.
            QCoro::Task<> ready = services.callOnSignalRReady();
            co_await std::move(ready);
        } catch (...) {
            logDebug(kTag,
                     QStringLiteral("SignalR bootstrap failed: ") + errorText(std::current_exception()));
        }
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<> upload = refreshUploadConfig();
    co_await std::move(upload);
    if (self && !m_firstUpgradeCheckDone) {
        // Set before the pause, so a second runStartup() during the wait does not schedule another
        // check.
        m_firstUpgradeCheckDone = true;
        QCoro::Task<> pause = Clock::instance().sleep(upgradeCheckDelayMs);
        co_await std::move(pause);
        if (self) {
            QCoro::Task<> check = runUpgradeCheck();
            co_await std::move(check);
        }
    }
    if (self) {
        // Set before the signal, so a slot that asks isStartupDone() already gets true.
        m_startupDone = true;
        Q_EMIT startupFinished();
    }
}

QCoro::Task<> StartupResumeFlow::refreshUploadConfig() {
    // An overlapping call, such as a resume during start-up, returns at once and does not wait for
    // the running refresh.
    if (m_uploadRefreshRunning) {
        co_return;
    }
    QPointer<StartupResumeFlow> self(this);
    m_uploadRefreshRunning = true;
    const Services services = m_services;
    QCoro::Task<bool> checking = services.hasValidToken();
    bool valid = false;
    try {
        valid = co_await std::move(checking);
    } catch (...) {
        // A failed token check leaves `valid` false, so the refresh is skipped and the running
        // flag below is still cleared.
        logDebug(kTag, QStringLiteral("upload config refresh skipped, the token check failed: ") +
                           errorText(std::current_exception()));
    }
    if (valid) {
        // On failure the previous configuration stays in use.
        QCoro::Task<bool> refresh =
            bestEffort(services.refreshUploadConfig(), kTag, QStringLiteral("upload config refresh failed"));
        co_await std::move(refresh);
    }
    if (self) {
        m_uploadRefreshRunning = false;
    }
}

QCoro::Task<> StartupResumeFlow::runUpgradeCheck() {
    if (m_upgradeCheckRunning) {
        co_return;
    }
    QPointer<StartupResumeFlow> self(this);
    m_upgradeCheckRunning = true;
    try {
        QCoro::Task<> check = m_services.checkAndPromptUpgrade(m_context);
        co_await std::move(check);
    } catch (...) {
        // The flag is cleared before the exception goes on to the caller; otherwise one failed
        // check would block the later ones.
        if (self) {
            m_upgradeCheckRunning = false;
        }
        throw;
    }
    if (self) {
        m_upgradeCheckRunning = false;
    }
}

void StartupResumeFlow::enterBackground() {
    // Only the first call stamps the time. Paused at 1000, detached at 1500 and resumed at 2300
    // gives 1300 ms, which refreshes; counted from 1500 it would be 800 ms and be skipped.
    if (!m_inBackground) {
        m_backgroundSince = Clock::instance().monotonicMs();
    }
    m_inBackground = true;
}

void StartupResumeFlow::resume() {
    if (!m_inBackground) {
        return;
    }
    m_inBackground = false;
    std::optional<qint64> away;
    if (m_backgroundSince) {
        away = Clock::instance().monotonicMs() - *m_backgroundSince;
    }
    m_backgroundSince.reset();
    // Asked once and kept, so the branches below agree with each other even if the answer changes
    // meanwhile.
    const bool warmUp = m_services.callNeedsSignalRWarmup();
    if (warmUp) {
        spawnDetached(this, refreshSessionAfterResume(away), kTag);
    }
    // The limit itself is not short: 1199 ms is skipped, 1200 ms refreshes.
    if (away && *away < shortBackgroundMs && !warmUp) {
        logDebug(kTag, QStringLiteral("Skip resume refresh: short background %1ms").arg(*away));
        Q_EMIT resumeHandled();
        return;
    }
    // A call that needs the hub gets the session refresh started above and the upload
    // configuration, without the upgrade prompt or the location, however long the stay away was.
    if (warmUp) {
        spawnDetached(this, refreshUploadConfig(), kTag);
        Q_EMIT resumeHandled();
        return;
    }
    // These run side by side and are not awaited, so resumeHandled() means they were started, not
    // that they ended.
    spawnDetached(this, runUpgradeCheck(), kTag);
    spawnDetached(this, refreshSessionAfterResume(away), kTag);
    spawnDetached(this, refreshUploadConfig(), kTag);
    spawnDetached(this, m_services.syncCurrentLocation(QStringLiteral("app_resumed"), m_context), kTag);
    Q_EMIT resumeHandled();
}

QCoro::Task<> StartupResumeFlow::refreshSessionAfterResume(std::optional<qint64> backgroundMs) {
    QPointer<StartupResumeFlow> self(this);
    const Services services = m_services;
    try {
        // A long stay away resets the encrypted session before the token is looked at.
        if (backgroundMs && *backgroundMs >= longBackgroundMs) {
            // The limit counts as long: 180000 ms resets the session, 179999 ms keeps it.
            services.resetEncryptedSession();
        }
        if (!self) {
            co_return;
        }
        QCoro::Task<TokenEnsureResult> ensuring = services.ensureValidToken();
        const TokenEnsureResult token = co_await std::move(ensuring);
        // Without a usable token the hub is left alone, and the refresh ends here without a log
        // line.
        if (!self || !token.ok) {
            co_return;
        }
        // The order matters: the session is matched to the token first, then the last scene is
        // fetched, and only then does the call controller hear that the hub is ready.
        QCoro::Task<> session = services.ensureHubSessionAfterTokenRefresh(token.changed);
        co_await std::move(session);
        QCoro::Task<> scene = services.refreshLastScene();
        co_await std::move(scene);
        QCoro::Task<> ready = services.callOnSignalRReady();
        co_await std::move(ready);
    } catch (...) {
        logDebug(kTag, QStringLiteral("resume refresh failed: ") + errorText(std::current_exception()));
    }
}

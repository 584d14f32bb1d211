#pragma once

#include "utils/token_ensure_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct AppContext;
class QWidget;

// The signed-in start-up and the return from the background behind the tab shell. Start-up: the chat list
// from its cache, the hub, the chat store and the call controller (with a token), the upload configuration,
// then once per page the upgrade check 300 ms later. Return: under 1200 ms away nothing is refreshed unless
// a call needs the hub; 180 s or more away drops the encrypted session before the token is looked at.
class StartupResumeFlow : public QObject {
    Q_OBJECT
public:
    // What the flow starts and refreshes. defaultServices() are the process's real ones; tests replace them.
    struct Services {
        std::function<QCoro::Task<bool>()> hasValidToken;
        std::function<void()> hydrateChatRoomsFromCache;
        std::function<QCoro::Task<>()> bootstrapHub;
        std::function<QCoro::Task<>()> ensureChatStoreInitialized;
        // The call controller: the hub is known to be up; does a call need the hub now.
        std::function<QCoro::Task<>()> callOnSignalRReady;
        std::function<bool()> callNeedsSignalRWarmup;
        std::function<QCoro::Task<bool>()> refreshUploadConfig;
        std::function<QCoro::Task<>(QWidget* context)> checkAndPromptUpgrade;
        std::function<QCoro::Task<>(QString reason, QWidget* context)> syncCurrentLocation;
        // Drops the encrypted session with the service (after a long stay away).
        std::function<void()> resetEncryptedSession;
        std::function<QCoro::Task<TokenEnsureResult>()> ensureValidToken;
        std::function<QCoro::Task<>(bool tokenChanged)> ensureHubSessionAfterTokenRefresh;
        std::function<QCoro::Task<>()> refreshLastScene;
    };
    static Services defaultServices(const AppContext& context);

    static constexpr qint64 shortBackgroundMs = 1200;
    static constexpr qint64 longBackgroundMs = 180000;
    static constexpr qint64 upgradeCheckDelayMs = 300;

    // `context` is the page the upgrade prompt and the location request show over; it owns the flow.
    StartupResumeFlow(Services services, QWidget* context, QObject* parent = nullptr);
    ~StartupResumeFlow() override;

    bool isStartupDone() const { return m_startupDone; }
    bool isInBackground() const { return m_inBackground; }

    QCoro::Task<> runStartup();
    // The application went to the background (paused or detached); the stay away counts from the first.
    void enterBackground();
    // The application is in front again; does nothing unless it was in the background.
    void resume();

Q_SIGNALS:
    void startupFinished();
    // A return from the background was handled (whatever it started).
    void resumeHandled();

private:
    QCoro::Task<> refreshUploadConfig();
    QCoro::Task<> runUpgradeCheck();
    QCoro::Task<> refreshSessionAfterResume(std::optional<qint64> backgroundMs);

    Services m_services;
    QWidget* m_context;
    bool m_startupDone = false;
    bool m_upgradeCheckRunning = false;
    bool m_firstUpgradeCheckDone = false;
    bool m_inBackground = false;
    bool m_uploadRefreshRunning = false;
    std::optional<qint64> m_backgroundSince;
};

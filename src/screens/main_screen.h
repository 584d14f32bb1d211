#pragma once

#include "platform/app_lifecycle.h"
#include "utils/token_ensure_result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

struct AppContext;
class NavigationShell;
class QToolButton;
class Router;

// The page of the tab shell: the six main sections with a rail on windows at least 600 px wide and a
// bottom bar below that (left out while a conversation is open). Once on screen it starts the signed-in
// services (the chat list from its cache, the hub, the chat store, the call controller, the upload
// configuration, the upgrade check), and it re-validates the session when the application comes back from
// the background.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    // What the page starts and refreshes. defaultServices() are the process's real ones; tests replace them.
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
        std::function<void(std::optional<qint64> backgroundMs)> prepareForResumeAfterBackground;
        std::function<QCoro::Task<TokenEnsureResult>()> ensureValidToken;
        std::function<QCoro::Task<>(bool tokenChanged)> ensureHubSessionAfterTokenRefresh;
        std::function<QCoro::Task<>()> refreshLastScene;
    };
    static Services defaultServices(const AppContext& context);

    struct Tab {
        QString english;
        QString chinese;
        QString rootAddress;
    };
    static const QList<Tab>& tabs();

    static constexpr int wideLayoutMinWidth = 600;
    static constexpr qint64 shortBackgroundMs = 1200;
    static constexpr qint64 upgradeCheckDelayMs = 300;

    MainScreen(Router* router, NavigationShell* shell, Services services, QWidget* parent = nullptr);
    ~MainScreen() override;

    // True for "/chat/<room>" and "/chat/scan-join-group": two segments under "chat", except
    // "invite-friend" and "create-group".
    static bool isConversationLocation(const QString& location);

    bool isRailShown() const;
    bool isBottomBarShown() const;
    int currentIndex() const;
    // Goes to the tab's root address (also back to the root of the selected tab); other indexes do nothing.
    void selectDestination(int index);
    bool isStartupDone() const { return m_startupDone; }
    bool isInBackground() const { return m_inBackground; }

Q_SIGNALS:
    void startupFinished();
    // A return from the background was handled (whatever it started).
    void resumeHandled();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> runStartup();
    QCoro::Task<> refreshUploadConfig();
    QCoro::Task<> runUpgradeCheck();
    QCoro::Task<> refreshSessionAfterResume(std::optional<qint64> backgroundMs);
    void onLifecycle(AppLifecycle::State state);
    void onResumed();
    void updateLayout();
    void updateSelection();
    void retranslate();

    QPointer<Router> m_router;
    QPointer<NavigationShell> m_shell;
    Services m_services;
    QWidget* m_rail = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_bottomBar = nullptr;
    QList<QToolButton*> m_railButtons;
    QList<QToolButton*> m_barButtons;

    bool m_firstFrameSeen = false;
    bool m_startupDone = false;
    bool m_upgradeCheckRunning = false;
    bool m_firstUpgradeCheckDone = false;
    bool m_inBackground = false;
    bool m_uploadRefreshRunning = false;
    std::optional<qint64> m_backgroundSince;
};

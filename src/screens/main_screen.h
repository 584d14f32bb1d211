#pragma once

#include "flows/startup_resume_flow.h"
#include "ui_platform/app_lifecycle.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppLocalizations;
struct AppContext;
class NavigationShell;
class QToolButton;
class Router;

// The page of the tab shell: the six main sections with a rail on windows at least 600 px wide and a
// bottom bar below that (left out while a conversation is open). Once on screen its StartupResumeFlow starts
// the signed-in services, and the flow re-validates the session when the application comes back from the
// background.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    // What the page starts and refreshes. defaultServices() are the process's real ones; tests replace them.
    using Services = StartupResumeFlow::Services;
    static Services defaultServices(const AppContext& context);

    struct Tab {
        QString (AppLocalizations::*label)() const;
        QString rootAddress;
    };
    static const QList<Tab>& tabs();

    static constexpr int wideLayoutMinWidth = 600;
    static constexpr qint64 shortBackgroundMs = StartupResumeFlow::shortBackgroundMs;
    static constexpr qint64 upgradeCheckDelayMs = StartupResumeFlow::upgradeCheckDelayMs;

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
    bool isStartupDone() const { return m_flow->isStartupDone(); }
    bool isInBackground() const { return m_flow->isInBackground(); }
    StartupResumeFlow* flow() const { return m_flow; }

Q_SIGNALS:
    void startupFinished();
    // A return from the background was handled (whatever it started).
    void resumeHandled();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Draws the tabs' icons in the theme on screen; nothing when its colours did not change.
    void paintTabIcons();
    void onLifecycle(AppLifecycle::State state);
    void updateLayout();
    void updateSelection();
    void retranslate();

    QPointer<Router> m_router;
    QPointer<NavigationShell> m_shell;
    StartupResumeFlow* m_flow = nullptr;
    QWidget* m_rail = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_bottomBar = nullptr;
    QList<QToolButton*> m_railButtons;
    QList<QToolButton*> m_barButtons;
    QColor m_iconColor;
    QColor m_selectedIconColor;

    bool m_firstFrameSeen = false;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What the navigation service needs of the window. The composition root installs it once the router
// exists; each call reports the window gone (nothing, null or false) once the router is destroyed.
struct NavigationHost {
    std::function<std::optional<QString>()> navigatorKey;
    // The root navigator's current page, else the navigator itself.
    std::function<QWidget*()> dialogContext;
    // Replaces everything shown with `location`.
    std::function<bool(const QString& location)> go;
};

// Navigation for code outside any screen: the root navigator of the one router and the trip to the sign-in
// page. Holds no state of its own but the guard that makes that trip single; before the router exists every
// navigation request is skipped.
class NavigationService : public QObject {
    Q_OBJECT
public:
    static NavigationService& instance();

    // The root navigator's key; before the router exists a fresh key that names nothing.
    QString navigatorKey() const;
    // The root navigator's current page, for dialogs and for reading the view tree; null before the router.
    QWidget* dialogContext() const;

    // Erases the stored session when asked, drops the encrypted session and the API host, disconnects the
    // hub when asked and replaces everything shown with "/login". One at a time; a second request while
    // one runs is dropped.
    QCoro::Task<> forceToLogin(bool clearStorage = true, bool disconnectSignalR = true);

    bool isNavigating() const { return m_navigating; }

    void setHost(NavigationHost host);
    // How short notices are shown (a toast over the current page); installed by the composition root.
    void setNoticePresenter(std::function<void(const QString& text)> present);
    // Shows `text` as a short notice; only logged while no presenter is installed.
    void showNotice(const QString& text) const;

    // Tests: replaces the hub disconnect (the process-wide provider's); an empty function restores it.
    void setHubDisconnect(std::function<QCoro::Task<>()> disconnect);

Q_SIGNALS:
    // Just before "/login" replaces what is shown (also when there is no router to show it).
    void loginPageRequested();

private:
    NavigationService() = default;

    bool m_navigating = false;
    NavigationHost m_host;
    std::function<void(const QString&)> m_presentNotice;
    std::function<QCoro::Task<>()> m_hubDisconnect;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The REST client's and the token renewal's door to the way out of a session: the forced sign-out when the
// service reports the session replaced, and the trip to the sign-in page when no user is stored. The
// composition root points both at the one sign-out sequence (SessionLogoutService) and the one trip to the
// sign-in page (NavigationService), so they share those guards with every other trigger; the REST client
// sits below both and cannot call them itself.
class SessionRevocation : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<QCoro::Task<>(QString reason, QString toastMessage)> performForcedLogout;
        std::function<QCoro::Task<>(bool clearStorage)> forceToLogin;
        std::function<bool()> isLogoutRunning;
        // Tells the user why the session ended.
        std::function<void(QString text)> showNotice;
    };

    static SessionRevocation& instance();

    // Until handlers are installed, requests are logged and dropped.
    void setHandlers(Handlers handlers);

    // A forced sign-out without telling the service; the reason is "LoginSessionReplaced" when none.
    QCoro::Task<> performForcedLogout(std::optional<QString> reason = std::nullopt,
                                      QString toastMessage = defaultNotice());
    // The sign-in page; a non-empty `notice` is shown to the user on the way.
    QCoro::Task<> forceToLogin(bool clearStorage = true, QString notice = QString());

    bool isLogoutRunning() const;

    static QString defaultNotice() { return QStringLiteral("您的账号已在其他设备登录，请重新登录"); }

Q_SIGNALS:
    // Passed on from the sign-out sequence and the navigation service by the composition root.
    void forcedLogout(const QString& reason, const QString& toastMessage);
    void loginPageRequested();

private:
    SessionRevocation();

    Handlers m_handlers;
};

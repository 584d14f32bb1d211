#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The REST client's and the token renewal's door to the way out of a session: the forced sign-out when the
// service reports the session replaced, and the trip to the sign-in page when no user is stored. Both go to
// the one sign-out sequence (SessionLogoutService) and the one trip to the sign-in page
// (NavigationService), so they share those guards with every other trigger.
class SessionRevocation : public QObject {
    Q_OBJECT
public:
    static SessionRevocation& instance();

    // A forced sign-out without telling the service; the reason is "LoginSessionReplaced" when none.
    QCoro::Task<> performForcedLogout(std::optional<QString> reason = std::nullopt,
                                      QString toastMessage = defaultNotice());
    QCoro::Task<> forceToLogin(bool clearStorage = true);

    bool isLogoutRunning() const;

    static QString defaultNotice() { return QStringLiteral("您的账号已在其他设备登录，请重新登录"); }

Q_SIGNALS:
    // Passed on from the sign-out sequence and the navigation service.
    void forcedLogout(const QString& reason, const QString& toastMessage);
    void loginPageRequested();

private:
    SessionRevocation();
};

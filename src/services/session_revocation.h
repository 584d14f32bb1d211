#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The way out of a session that the REST client and the token renewal trigger: the forced sign-out when the
// service reports the session replaced, and the trip to the sign-in page when no user is stored. Each runs
// once at a time; a request that arrives while one runs is dropped, not queued.
//
// This holds the steps the session itself needs (revoking the REST session, dropping the encrypted session,
// the API host and the stored session). What lies outside the session (the notice, the chat state, calls,
// the user's local data, the navigation to "/login") listens to forcedLogout and loginPageRequested.
class SessionRevocation : public QObject {
    Q_OBJECT
public:
    static SessionRevocation& instance();

    // Revokes the REST session with `reason` ("LoginSessionReplaced" when none), announces forcedLogout with
    // the notice, drops the encrypted session and the API host, then runs forceToLogin.
    QCoro::Task<> performForcedLogout(std::optional<QString> reason = std::nullopt,
                                      QString toastMessage = defaultNotice());
    // Erases the stored session when asked, drops the encrypted session and the API host, then asks for the
    // sign-in page.
    QCoro::Task<> forceToLogin(bool clearStorage = true);

    bool isLogoutRunning() const { return m_logoutRunning; }

    static QString defaultNotice() { return QStringLiteral("您的账号已在其他设备登录，请重新登录"); }

Q_SIGNALS:
    // Once per forced sign-out, after the REST session was revoked. An empty notice shows nothing.
    void forcedLogout(const QString& reason, const QString& toastMessage);
    // The sign-in page should replace whatever is shown.
    void loginPageRequested();

private:
    SessionRevocation() = default;

    bool m_logoutRunning = false;
    bool m_navigationRunning = false;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class MediaCacheService;

// Every way out of a session ends here: the user's own sign-out, a hub report that the login was kicked
// and the REST API's report that the session was replaced. One sequence at a time; a request that arrives
// while one runs is dropped, not queued.
class SessionLogoutService : public QObject {
    Q_OBJECT
public:
    // The whole sign-out, the "/login/logout" call included, ends within this.
    static constexpr qint64 logoutCallLimitMs = 5000;

    static SessionLogoutService& instance();
    static QString defaultNotice() { return QStringLiteral("您的账号已在其他设备登录，请重新登录"); }

    // `notifyServer`: tell the service with "/login/logout" first (the user's own sign-out). An empty
    // `toastMessage` shows no notice.
    QCoro::Task<> performForcedLogout(bool notifyServer, std::optional<QString> reason = std::nullopt,
                                      QString toastMessage = defaultNotice());

    bool isRunning() const { return m_running; }

    // The media cache whose user folder the sign-out erases: the one the root view provides. Without one
    // (or once it is gone) the folder is still removed by its path.
    void setMediaCache(MediaCacheService* mediaCache);

    // The live rooms' part of the sign-out (their messaging login, rooms and wealth levels): the live layer
    // sits above this one, so the composition root hands it in.
    using Step = std::function<QCoro::Task<>()>;
    void setLiveSignOut(Step step) { m_liveSignOut = std::move(step); }

Q_SIGNALS:
    // Once per sign-out, right after the REST session was revoked.
    void forcedLogout(const QString& reason, const QString& toastMessage);

private:
    SessionLogoutService() = default;

    QCoro::Task<> notifyServerLogoutBestEffort(QString accessToken, std::optional<QString> refreshToken,
                                               qint64 userId);

    bool m_running = false;
    QPointer<MediaCacheService> m_mediaCache;
    Step m_liveSignOut;
};

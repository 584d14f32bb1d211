/*
 * Forwards sign-out and login requests to the two process-wide services and repeats their signals;
 * it keeps no guard of its own, so a call made while the same sequence is running returns early.
 */
#include "services/session_revocation.h"

#include "services/navigation_service.h"
#include "services/session_logout_service.h"

SessionRevocation& SessionRevocation::instance() {
    static SessionRevocation* revocation = new SessionRevocation();
    return *revocation;
}

SessionRevocation::SessionRevocation() {
    // Connected when instance() is first called; signals emitted before that are not passed on.
    connect(&SessionLogoutService::instance(), &SessionLogoutService::forcedLogout, this,
            &SessionRevocation::forcedLogout);
    connect(&NavigationService::instance(), &NavigationService::loginPageRequested, this,
            &SessionRevocation::loginPageRequested);
}

bool SessionRevocation::isLogoutRunning() const {
    return SessionLogoutService::instance().isRunning();
}

QCoro::Task<> SessionRevocation::performForcedLogout(std::optional<QString> reason, QString toastMessage) {
    // An empty reason is treated like a missing one, so listeners receive a non-empty text.
    const QString why = reason && !reason->isEmpty() ? *reason : QStringLiteral("LoginSessionReplaced");
    QCoro::Task<> sequence = SessionLogoutService::instance().performForcedLogout(false, why, toastMessage);
    co_await std::move(sequence);
}

QCoro::Task<> SessionRevocation::forceToLogin(bool clearStorage) {
    QCoro::Task<> trip = NavigationService::instance().forceToLogin(clearStorage);
    co_await std::move(trip);
}

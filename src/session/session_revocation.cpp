/*
 * Passes each way out of a session on to the installed handlers and does nothing itself beyond
 * fallbacks and logging. A request without a matching handler is logged and finishes at once, so a
 * caller that awaits it is not held up. Handlers are looked up at call time, so a later
 * setHandlers takes effect from the next request.
 */
#include "session/session_revocation.h"

#include "utils/log.h"

SessionRevocation& SessionRevocation::instance() {
    // Allocated once and never deleted, so calls made late during exit still find it.
    static SessionRevocation* revocation = new SessionRevocation();
    return *revocation;
}

SessionRevocation::SessionRevocation() = default;

void SessionRevocation::setHandlers(Handlers handlers) {
    m_handlers = std::move(handlers);
}

bool SessionRevocation::isLogoutRunning() const {
    return m_handlers.isLogoutRunning && m_handlers.isLogoutRunning();
}

QCoro::Task<> SessionRevocation::performForcedLogout(std::optional<QString> reason, QString toastMessage) {
    const QString why = reason && !reason->isEmpty() ? *reason : QStringLiteral("LoginSessionReplaced");
    if (!m_handlers.performForcedLogout) {
        logDebug(QStringLiteral("[SessionRevocation]"), QStringLiteral("no sign-out installed, skip ") + why);
        co_return;
    }
    QCoro::Task<> sequence = m_handlers.performForcedLogout(why, toastMessage);
    co_await std::move(sequence);
}

QCoro::Task<> SessionRevocation::forceToLogin(bool clearStorage, QString notice) {
    // Shown before the trip starts, and even when no sign-in handler is installed.
    if (!notice.isEmpty()) {
        if (m_handlers.showNotice) {
            m_handlers.showNotice(notice);
        } else {
            logDebug(QStringLiteral("[SessionRevocation]"), QStringLiteral("no notice installed: ") + notice);
        }
    }
    if (!m_handlers.forceToLogin) {
        logDebug(QStringLiteral("[SessionRevocation]"), QStringLiteral("no sign-in page installed, skip"));
        co_return;
    }
    QCoro::Task<> trip = m_handlers.forceToLogin(clearStorage);
    co_await std::move(trip);
}

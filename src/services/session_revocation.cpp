#include "services/session_revocation.h"

#include "configs/server.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/http_util.h"
#include "utils/log.h"
#include "utils/storage_provider.h"

#include <exception>

namespace {

const QString kTag = QStringLiteral("⚠️ [ForcedLogout]");

// Clears a guard on every path out of the sequence.
struct GuardRelease {
    bool& flag;
    ~GuardRelease() { flag = false; }
};

} // namespace

SessionRevocation& SessionRevocation::instance() {
    static SessionRevocation* revocation = new SessionRevocation();
    return *revocation;
}

QCoro::Task<> SessionRevocation::performForcedLogout(std::optional<QString> reason, QString toastMessage) {
    if (m_logoutRunning) {
        co_return;
    }
    m_logoutRunning = true;
    GuardRelease release{m_logoutRunning};

    // Revoked before the first wait, so callers waiting on a failed renewal see it at once.
    const QString why = reason && !reason->isEmpty() ? *reason : QStringLiteral("LoginSessionReplaced");
    HttpUtil::markSessionRevoked(why);
    Q_EMIT forcedLogout(why, toastMessage);
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    co_await forceToLogin(true);
}

QCoro::Task<> SessionRevocation::forceToLogin(bool clearStorage) {
    if (m_navigationRunning) {
        co_return;
    }
    m_navigationRunning = true;
    GuardRelease release{m_navigationRunning};

    if (clearStorage) {
        std::exception_ptr failure;
        try {
            co_await StorageProvider::clearStorage();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logDebug(kTag, QStringLiteral("clearStorage: ") + errorText(failure));
        }
    }
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    Q_EMIT loginPageRequested();
}

/*
 * Forwards navigation requests from code outside the screens to the callbacks held in m_host, and
 * falls back to a placeholder key, null or a log line while a callback is missing. forceToLogin()
 * leaves a session in a fixed order: stored data, encrypted session, base URL, hub, then the
 * signal and the move to "/login". m_navigating covers that whole sequence, awaits included, so an
 * overlapping call returns at once.
 */
#include "flows/navigation_service.h"

#include "configs/server.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "utils/async/best_effort.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QUuid>

#include <exception>

namespace {

const QString kTag = QStringLiteral("[NavigationService]");

// Clears the flag when the coroutine's scope is left, by return or by exception; without it a
// throwing step would leave m_navigating true and block later trips to "/login".
struct GuardRelease {
    bool& flag;
    ~GuardRelease() { flag = false; }
};

} // namespace

NavigationService& NavigationService::instance() {
    static NavigationService* service = new NavigationService();
    return *service;
}

QString NavigationService::navigatorKey() const {
    const std::optional<QString> key = m_host.navigatorKey ? m_host.navigatorKey() : std::nullopt;
    if (!key) {
        logDebug(kTag, QStringLiteral("router not ready, return empty navigatorKey"));
        // A new UUID on each call, so two keys taken before the router exists do not match.
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return *key;
}

QWidget* NavigationService::dialogContext() const {
    return m_host.dialogContext ? m_host.dialogContext() : nullptr;
}

void NavigationService::setHost(NavigationHost host) {
    m_host = std::move(host);
}

void NavigationService::setNoticePresenter(std::function<void(const QString& text)> present) {
    m_presentNotice = std::move(present);
}

void NavigationService::showNotice(const QString& text) const {
    if (!m_presentNotice) {
        logDebug(kTag, QStringLiteral("no notice presenter, notice not shown"));
        return;
    }
    m_presentNotice(text);
}

void NavigationService::setHubDisconnect(std::function<QCoro::Task<>()> disconnect) {
    m_hubDisconnect = std::move(disconnect);
}

QCoro::Task<> NavigationService::forceToLogin(bool clearStorage, bool disconnectSignalR) {
    // No await lies between this test and setting the flag, so a second call on the same thread
    // cannot slip in between.
    if (m_navigating) {
        co_return;
    }
    m_navigating = true;
    GuardRelease release{m_navigating};

    if (clearStorage) {
        QCoro::Task<> clearing = StorageProvider::clearStorage();
        co_await std::move(clearing);
    }
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    if (disconnectSignalR) {
        QCoro::Task<> disconnecting =
            m_hubDisconnect ? m_hubDisconnect() : SignalRProvider::instance().disconnectSignalR();
        QCoro::Task<bool> settled =
            bestEffort(std::move(disconnecting), kTag, QStringLiteral("disconnectSignalR"));
        co_await std::move(settled);
    }
    Q_EMIT loginPageRequested();
    if (!m_host.go || !m_host.go(QStringLiteral("/login"))) {
        logDebug(kTag, QStringLiteral("router not ready, skip go(login)"));
    }
}

/*
 * Gives access to the root navigator and brings the application back to the login page.
 * forceToLogin() optionally clears storage, resets the crypto sessions and the base URL,
 * optionally disconnects the hub, and only then announces and opens the page. m_navigating admits
 * one trip at a time; a call made meanwhile returns at once.
 */
#include "services/navigation_service.h"

#include "configs/server.h"
#include "platform/router/navigator.h"
#include "platform/router/router.h"
#include "routes/app_routes.h"
#include "signal/signalr_provider.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/storage_provider.h"

#include <QUuid>

#include <exception>

namespace {

const QString kTag = QStringLiteral("[NavigationService]");

// Clears the flag on every way out of the coroutine, exceptions included, so a failed trip does
// not block the next one.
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
    Router* router = AppRoutes::router();
    if (!router || !router->view()) {
        logDebug(kTag, QStringLiteral("router not ready, return empty navigatorKey"));
        // A new random key per call, so two calls before the router is ready do not return equal
        // keys.
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return router->view()->key();
}

QWidget* NavigationService::dialogContext() const {
    Router* router = AppRoutes::router();
    if (!router || !router->view()) {
        return nullptr;
    }
    Navigator* root = router->view();
    return root->currentWidget() ? root->currentWidget() : root;
}

void NavigationService::setHubDisconnect(std::function<QCoro::Task<>()> disconnect) {
    m_hubDisconnect = std::move(disconnect);
}

QCoro::Task<> NavigationService::forceToLogin(bool clearStorage, bool disconnectSignalR) {
    if (m_navigating) {
        co_return;
    }
    m_navigating = true;
    GuardRelease release{m_navigating};

    if (clearStorage) {
        co_await StorageProvider::clearStorage();
    }
    try {
        CryptoSessionManager::instance().reset();
    } catch (...) {
    }
    Server::resetBaseUrl();
    if (disconnectSignalR) {
        std::exception_ptr failure;
        try {
            QCoro::Task<> disconnecting =
                m_hubDisconnect ? m_hubDisconnect() : SignalRProvider::instance().disconnectSignalR();
            co_await std::move(disconnecting);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed disconnect is only logged; the user still reaches the login page.
        if (failure) {
            logDebug(kTag, QStringLiteral("disconnectSignalR: ") + errorText(failure));
        }
    }
    // Emitted even when there is no router, so listeners hear of the request although no page is
    // opened.
    Q_EMIT loginPageRequested();
    Router* router = AppRoutes::router();
    if (!router) {
        logDebug(kTag, QStringLiteral("router not ready, skip go(login)"));
        co_return;
    }
    router->go(QStringLiteral("/login"));
}

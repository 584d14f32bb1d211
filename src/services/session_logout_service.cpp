/*
 * Runs the forced sign-out as one ordered sequence: it can tell the service first, then marks the
 * session revoked and announces it, resets chat, calls and crypto sessions, erases the stored
 * user's local data and hands over to NavigationService for the login page. Failures of the logout
 * call, the chat and call resets and the local erasing are caught and logged, so the later steps
 * still run. m_running admits one sequence at a time, and a second call returns at once without
 * waiting for the first.
 */
#include "services/session_logout_service.h"

#include "app/brindle_app.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "configs/server.h"
#include "local/message_local_bootstrap.h"
#include "models/playerinfo_model.h"
#include "services/media_cache_service.h"
#include "services/navigation_service.h"
#include "state/chat_store.h"
#include "utils/async/clock.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/http_util.h"
#include "utils/log.h"
#include "utils/storage_provider.h"
#include "widgets/app_toast.h"

#include <QPointer>
#include <QWidget>

#include <exception>

namespace {

const QString kTag = QStringLiteral("⚠️ [ForcedLogout]");

// Kept back from the overall limit for what follows the logout call: the local erasing and the hub
// disconnect, so the whole sign-out still ends in time when the service never answers.
constexpr qint64 kTailReserveMs = 1500;

// Clears the flag on every way out of the coroutine, so a sequence that ends in an exception does
// not block later sign-outs.
struct GuardRelease {
    bool& flag;
    ~GuardRelease() { flag = false; }
};

// The media cache the root view provides, found above the root navigator's page.
MediaCacheService* mediaCacheFromViewTree() {
    // Walks from the current page up through its parents; the result is null when there is no view
    // or no BrindleApp above it.
    for (QWidget* w = NavigationService::instance().dialogContext(); w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<BrindleApp*>(w)) {
            return app->context().mediaCache;
        }
    }
    return nullptr;
}

// Returns 0 both when no user is stored and when reading fails; callers treat only ids above 0 as
// a user.
qint64 storedUserId() {
    try {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user ? user->id : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

SessionLogoutService& SessionLogoutService::instance() {
    static SessionLogoutService* service = new SessionLogoutService();
    return *service;
}

QCoro::Task<> SessionLogoutService::performForcedLogout(bool notifyServer, std::optional<QString> reason,
                                                        QString toastMessage) {
    if (m_running) {
        co_return;
    }
    m_running = true;
    GuardRelease release{m_running};
    // Taken before the tokens are read, so the time spent on storage counts against the same
    // limit. The monotonic clock keeps a change of the system time from moving it.
    const qint64 deadline = Clock::instance().monotonicMs() + logoutCallLimitMs;

    if (notifyServer) {
        QString accessToken;
        std::optional<QString> refreshToken;
        qint64 userId = 0;
        try {
            accessToken = (co_await StorageProvider::getToken()).value_or(QString());
            refreshToken = co_await StorageProvider::getRefreshToken();
            userId = storedUserId();
        } catch (...) {
            // What was read so far is used.
        }
        const bool hasRefresh = refreshToken && !refreshToken->isEmpty();
        // An access token is enough by itself, while a refresh token counts only together with a
        // user id. With neither, there is nothing to identify the session by and the service is
        // not called.
        if (!accessToken.isEmpty() || (hasRefresh && userId > 0)) {
            // If reading the tokens took 300 ms, the call gets the limit less 1800 ms: 300 spent
            // and 1500 held back. A result below zero becomes 0.
            const qint64 budget =
                qMax<qint64>(0, deadline - kTailReserveMs - Clock::instance().monotonicMs());
            std::exception_ptr failure;
            try {
                QCoro::Task<> call = notifyServerLogoutBestEffort(accessToken, refreshToken, userId);
                QCoro::Task<> limited = withTimeout(std::move(call), budget, "logout call gave up");
                co_await std::move(limited);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                logDebug(kTag, QStringLiteral("/login/logout: ") + errorText(failure));
            }
        }
    }

    // Marked before the first reset, so the session already counts as revoked while the awaited
    // steps below are running.
    HttpUtil::markSessionRevoked(reason);
    Q_EMIT forcedLogout(reason.value_or(QString()), toastMessage);
    // The window may close during the resets below: the cache is handed on only while it exists.
    const QPointer<MediaCacheService> mediaCache(mediaCacheFromViewTree());
    if (!toastMessage.isEmpty()) {
        AppToast::instance().show(toastMessage, NavigationService::instance().dialogContext());
    }

    if (ChatStore* store = ChatStore::current()) {
        // Each reset has its own try block, so a failure in one does not skip the next.
        try {
            store->clearForLogout();
        } catch (...) {
            logDebug(kTag,
                     QStringLiteral("chatStore.clearForLogout: ") + errorText(std::current_exception()));
        }
    }
    {
        std::exception_ptr failure;
        try {
            co_await CallController::instance().resetForLogout();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logDebug(kTag, QStringLiteral("CallController.resetForLogout: ") + errorText(failure));
        }
    }
    {
        std::exception_ptr failure;
        try {
            co_await GroupVoiceController::instance().resetForLogout();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logDebug(kTag, QStringLiteral("GroupVoiceController.resetForLogout: ") + errorText(failure));
        }
    }
    try {
        CryptoSessionManager::instance().reset();
    } catch (...) {
    }
    // Read here because forceToLogin() at the end can clear the storage it comes from. Without a
    // stored user the local erasing is skipped.
    const qint64 userId = storedUserId();
    if (userId > 0) {
        std::exception_ptr failure;
        try {
            // The pointer is null if the cache was destroyed during the awaits above, or was not
            // found at all.
            co_await MessageLocalBootstrap::onUserLogout(userId, mediaCache.data());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logDebug(kTag, QStringLiteral("MessageLocalBootstrap: ") + errorText(failure));
        }
    }
    Server::resetBaseUrl();
    // If another trip to the login page is already running, this returns at once and leaves the
    // navigation to that one.
    co_await NavigationService::instance().forceToLogin();
}

QCoro::Task<> SessionLogoutService::notifyServerLogoutBestEffort(QString accessToken,
                                                                 std::optional<QString> refreshToken,
                                                                 qint64 userId) {
    HttpUtil::PostOptions options;
    if (!accessToken.isEmpty()) {
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    }
    options.requireLogin = false;
    // Whole seconds, rounded down. The caller's withTimeout() budget is shorter than the limit by
    // at least the reserve, so it normally ends the wait first.
    options.timeoutSeconds = int(logoutCallLimitMs / 1000);
    // A sign-out that reached the service must not be repeated under a session it has just ended.
    options.atMostOnce = true;
    HttpUtil::Json body = HttpUtil::Json::object();
    // Fields without a usable value are left out, so the body may be an empty object when only the
    // access token is known.
    if (userId > 0) {
        body["userId"] = userId;
    }
    if (refreshToken && !refreshToken->isEmpty()) {
        body["refreshToken"] = refreshToken->toStdString();
    }
    // An answer that is not a JSON object is replaced by an empty one; only the success flag and
    // the code are used below.
    const auto keepObject = [](const HttpUtil::Json& value) {
        return value.is_object() ? value : HttpUtil::Json::object();
    };
    const ApiResponse<HttpUtil::Json> answer =
        co_await HttpUtil::post(QStringLiteral("/login/logout"), std::move(body), keepObject, options);
    if (!answer.success) {
        // Not looked at beyond a note: the sign-out goes on whatever the service said.
        logDebug(kTag, QStringLiteral("/login/logout: code ") + QString::number(answer.code));
    }
}

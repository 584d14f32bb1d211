#include "flows/session_logout_service.h"

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "configs/server.h"
#include "flows/navigation_service.h"
#include "local_data/message_local_bootstrap.h"
#include "models/playerinfo_model.h"
#include "repositories/auth_repository.h"
#include "repositories/square_repository.h"
#include "services/media_cache_service.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "state/chat_store.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>
#include <QScopeGuard>

#include <exception>

namespace {

const QString kSessionLogoutServiceTag = QStringLiteral("⚠️ [ForcedLogout]");

// Kept back from the overall limit for what follows the logout call: the local erasing and the hub
// disconnect, so the whole sign-out still ends in time when the service never answers.
constexpr qint64 kTailReserveMs = 1500;

qint64 storedUserId() {
    try {
        const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        return user ? user->id : 0;
    } catch (...) {
        // Not lost: an unreadable stored user counts as none; the sign-out goes on without one.
        return 0;
    }
}

} // namespace

SessionLogoutService& SessionLogoutService::instance() {
    static SessionLogoutService* service = new SessionLogoutService();
    return *service;
}

void SessionLogoutService::setMediaCache(MediaCacheService* mediaCache) {
    m_mediaCache = mediaCache;
}

QCoro::Task<> SessionLogoutService::performForcedLogout(bool notifyServer, std::optional<QString> reason,
                                                        QString toastMessage) {
    if (m_running) {
        co_return;
    }
    // The service's verdict can reach this side twice (the hub's notice and a REST answer); once the first
    // sign-out is over the session is gone, and the second would only notify and leave for sign-in again.
    // The user's own sign-out always runs.
    if (!notifyServer && HttpUtil::sessionRevoked()) {
        logDebug(kSessionLogoutServiceTag, QStringLiteral("session already ended, skip ") + reason.value_or(QString()));
        co_return;
    }
    m_running = true;
    const auto release = qScopeGuard([this] { m_running = false; });
    const qint64 deadline = Clock::instance().monotonicMs() + logoutCallLimitMs;

    if (notifyServer) {
        QString accessToken;
        std::optional<QString> refreshToken;
        qint64 userId = 0;
        try {
            QCoro::Task<std::optional<QString>> readingToken = StorageProvider::getToken();
            accessToken = (co_await std::move(readingToken)).value_or(QString());
            QCoro::Task<std::optional<QString>> readingRefresh = StorageProvider::getRefreshToken();
            refreshToken = co_await std::move(readingRefresh);
            userId = storedUserId();
        } catch (...) {
            // What was read so far is used; the call goes out with it or not at all.
            logDebug(kSessionLogoutServiceTag, QStringLiteral("stored session: ") + errorText(std::current_exception()));
        }
        const bool hasRefresh = refreshToken && !refreshToken->isEmpty();
        if (!accessToken.isEmpty() || (hasRefresh && userId > 0)) {
            const qint64 budget =
                qMax<qint64>(0, deadline - kTailReserveMs - Clock::instance().monotonicMs());
            QCoro::Task<> call = notifyServerLogoutBestEffort(accessToken, refreshToken, userId);
            QCoro::Task<bool> limited = bestEffort(withTimeout(std::move(call), budget, "logout call gave up"),
                                                   kSessionLogoutServiceTag, QStringLiteral("/login/logout"));
            co_await std::move(limited);
        }
    }

    HttpUtil::markSessionRevoked(reason);
    Q_EMIT forcedLogout(reason.value_or(QString()), toastMessage);
    // The window may close during the resets below: the cache is handed on only while it exists.
    const QPointer<MediaCacheService> mediaCache(m_mediaCache);
    if (!toastMessage.isEmpty()) {
        NavigationService::instance().showNotice(toastMessage);
    }

    if (ChatStore* store = ChatStore::current()) {
        try {
            store->clearForLogout();
        } catch (...) {
            logDebug(kSessionLogoutServiceTag,
                     QStringLiteral("chatStore.clearForLogout: ") + errorText(std::current_exception()));
        }
    }
    QCoro::Task<bool> resettingCalls =
        bestEffort(CallController::instance().resetForLogout(), kSessionLogoutServiceTag, QStringLiteral("CallController.resetForLogout"));
    co_await std::move(resettingCalls);
    QCoro::Task<bool> resettingVoice = bestEffort(GroupVoiceController::instance().resetForLogout(), kSessionLogoutServiceTag,
                                                  QStringLiteral("GroupVoiceController.resetForLogout"));
    co_await std::move(resettingVoice);
    if (m_liveSignOut) {
        // The live rooms' logout may meet a silent service: the sign-out goes on after the logout limit.
        QCoro::Task<bool> leavingLive =
            bestEffort(withTimeout(m_liveSignOut(), logoutCallLimitMs, "live sign-out gave up"),
                       kSessionLogoutServiceTag, QStringLiteral("live sign-out"));
        co_await std::move(leavingLive);
    }
    CryptoSessionManager::instance().reset();
    SquareRepository::clearCaches();
    const qint64 userId = storedUserId();
    if (userId > 0) {
        QCoro::Task<bool> erasing = bestEffort(MessageLocalBootstrap::onUserLogout(userId, mediaCache.data()),
                                               kSessionLogoutServiceTag, QStringLiteral("MessageLocalBootstrap"));
        co_await std::move(erasing);
    }
    Server::resetBaseUrl();
    QCoro::Task<> leaving = NavigationService::instance().forceToLogin();
    co_await std::move(leaving);
}

QCoro::Task<> SessionLogoutService::notifyServerLogoutBestEffort(QString accessToken,
                                                                 std::optional<QString> refreshToken,
                                                                 qint64 userId) {
    QCoro::Task<ApiResponse<AuthRepository::Json>> posting = AuthRepository().signOut(
        std::move(accessToken), std::move(refreshToken), userId, int(logoutCallLimitMs / 1000));
    const ApiResponse<AuthRepository::Json> answer = co_await std::move(posting);
    if (!answer.success) {
        // Not looked at beyond a note: the sign-out goes on whatever the service said.
        logDebug(kSessionLogoutServiceTag, QStringLiteral("/login/logout: code ") + QString::number(answer.code));
    }
}

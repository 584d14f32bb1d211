/*
 * Keeps the process-wide bootstrap in a function-local static and provides the fallback that binds
 * or resets the media cache without opening a store.
 */
#include "local/message_local_bootstrap.h"

#include "services/media_cache_service.h"
#include "utils/log.h"

#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[MessageLocalBootstrap]");

std::shared_ptr<MessageLocalBootstrap>& slot() {
    static std::shared_ptr<MessageLocalBootstrap> instance;
    return instance;
}

} // namespace

// An empty slot, at first use or after setInstance(nullptr), is filled here. The slot owns the
// object, so do not keep the reference across a setInstance call.
MessageLocalBootstrap& MessageLocalBootstrap::instance() {
    auto& s = slot();
    if (!s) {
        s = std::make_shared<NoStoreMessageLocalBootstrap>();
    }
    return *s;
}

void MessageLocalBootstrap::setInstance(std::shared_ptr<MessageLocalBootstrap> bootstrap) {
    slot() = std::move(bootstrap);
}

QCoro::Task<bool> NoStoreMessageLocalBootstrap::onUserLogin(qint64 userId, MediaCacheService* mediaCache) {
    if (userId < 1) {
        co_return false;
    }
    QPointer<MediaCacheService> cache(mediaCache);
    if (cache) {
        co_await cache->bindUser(userId);
    }
    logDebug(kTag, QStringLiteral("no local store yet: user %1 signed in without one").arg(userId));
    co_return false;
}

QCoro::Task<> NoStoreMessageLocalBootstrap::onUserLogout(qint64 userId, MediaCacheService* mediaCache) {
    if (userId <= 0) {
        co_return;
    }
    // A cache already bound to another user is left alone, so a late sign-out cannot unbind the
    // user who came next.
    if (mediaCache && mediaCache->boundUserId() == userId) {
        mediaCache->resetForSignOut();
    }
    logDebug(kTag, QStringLiteral("no local store yet: nothing to erase for user %1").arg(userId));
    co_return;
}

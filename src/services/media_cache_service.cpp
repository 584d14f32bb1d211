#include "services/media_cache_service.h"

#include "models/message_model.h"

void MediaCacheService::bindUser(qint64 userId) {
    if (userId == m_boundUserId) {
        return;
    }
    m_boundUserId = userId;
    Q_EMIT changed();
}

void MediaCacheService::unbindUser() {
    bindUser(0);
}

QCoro::Task<> MediaCacheService::prefetchMessages(QList<ChatMessage>, MediaCacheScope) {
    co_return;
}

QCoro::Task<> MediaCacheService::prune() {
    co_return;
}

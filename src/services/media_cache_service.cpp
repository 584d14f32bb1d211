#include "services/media_cache_service.h"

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

/*
 * Resets the two process-wide caches, so that one test's rooms and communities do not reach the
 * next.
 */
#include "support/fake_chat_services.h"

#include "services/chat_rooms_cache_service.h"
#include "services/community_cache_service.h"

void ChatStoreEnvironment::resetCaches() {
    ChatRoomsCacheService::resetInstance();
    CommunityCacheService::instance().resetMemoryForTests();
}

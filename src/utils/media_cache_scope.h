#pragma once

#include <QString>

// The kind of room a cached media item is seen from: group rooms, or every other (direct) room. It prefixes
// the cache's state keys and picks the room keys of that kind among the media references.
enum class MediaCacheScope { group, direct };

// "group" or "direct".
inline QString mediaCacheScopeName(MediaCacheScope scope) {
    return scope == MediaCacheScope::group ? QStringLiteral("group") : QStringLiteral("direct");
}

// The room-key prefix of the scope's rooms: "group:" or "direct:".
inline QString mediaCacheScopeRoomPrefix(MediaCacheScope scope) {
    return mediaCacheScopeName(scope) + QLatin1Char(':');
}

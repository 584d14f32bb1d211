#pragma once

#include "models/chat_room.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The last known chat-room list of each user, kept in the preferences store so the chat list shows at once
// on start. No age limit: "cachedAtMs" is written for the record only. The preferences store answers from
// memory, so the operations are synchronous.
class ChatRoomsCacheService {
public:
    static constexpr const char* keyPrefix = "chat_rooms_cache_v1_";
    // The rooms written: the top of the list, more than a window shows at start. The service's list follows
    // at once and brings the rest; a user with 100,000 rooms must not pay a megabytes-long entry (written on
    // the UI thread) and a second copy of the list for it.
    static constexpr qsizetype maxRooms = 500;

    static ChatRoomsCacheService& instance();
    // Tests: forgets the memory copy of the process-wide instance.
    static void resetInstance();

    static QString keyForUser(qint64 userId);

    // None for ids below 1, for an absent or empty entry and for an entry of the wrong shape (which stays);
    // an entry that does not decode is removed.
    std::optional<QList<ChatRoom>> read(qint64 userId);
    // Keeps the first maxRooms of `rooms` (in their order).
    void write(qint64 userId, const QList<ChatRoom>& rooms);
    void clear(qint64 userId);
    void clearAll();

    // The per-user preference caches erased with the stored session: rooms, communities and the stored
    // upload configuration. 0 (unknown user) clears every user's entries.
    static QCoro::Task<> clearRegisteredPrefsCaches(qint64 userId);

private:
    ChatRoomsCacheService() = default;

    qint64 m_memoryUserId = 0;
    std::optional<QList<ChatRoom>> m_memoryRooms;
};

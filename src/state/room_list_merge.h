#pragma once

#include "models/chat_room.h"
#include "state/chat_store_room_key.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The chat list's order and the merge of the service's room list into the one the store shows. Pure: what
// the merge needs of the store (the time, the open room, the rooms hub messages reached) comes in a Context.
class RoomListMerge {
public:
    using RoomList = QList<ChatRoom>;

    struct Context {
        qint64 nowMs = 0;
        // A direct room the service does not list yet is kept while its last message is this recent.
        qint64 hubRoomKeepMs = 60'000;
        std::optional<QString> activeRoomId;
        std::optional<ChatType> activeRoomType;
        // The id of the last hub message applied to a room; a room with one keeps its raised unread count.
        QHash<ChatStoreRoomKey, QString> lastMessageIds;
    };

    RoomListMerge() = delete;

    // Pinned first, then newest first; a room without a time sorts as 1970-01-01 00:00 local time. Stable.
    static RoomList sort(RoomList rooms);

    // The service's rooms merged with `local` (the list shown so far), sorted. The service decides which
    // rooms exist and their names; the newer side's preview, time and unread count win, and what the
    // service leaves out (avatar, community, group kind and role, a known relation) is kept from `local`.
    static RoomList merge(const RoomList& local, const RoomList& server, const Context& context);
};

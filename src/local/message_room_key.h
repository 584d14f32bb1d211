#pragma once

#include "models/chat_room.h"

#include <QString>

#include <optional>

// The key that joins one room's stored messages, sync state, clear-revision acknowledgement and media
// references: "group:<id>" for a group, "direct:<peer id>" otherwise; empty for an id below 1.
class MessageRoomKey {
public:
    static QString from(ChatType chatType, qint64 id);
};

// The server id of a message as stored: a positive decimal integer; none for an empty id, an optimistic
// "local_..." id, other text and ids of 0 or less. Only messages with one are ever stored.
[[nodiscard]] std::optional<qint64> parseServerMessageId(const QString& id);

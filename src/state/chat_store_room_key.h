#pragma once

#include "models/chat_room.h"

#include <QHashFunctions>
#include <QString>

// The chat store's key of a room: "g:" or "d:" followed by the room id as it is. Kept apart from the
// local database's room key and the label membership key, which name the same room differently.
class ChatStoreRoomKey {
public:
    ChatStoreRoomKey(ChatType type, QString roomId)
        : m_type(type)
        , m_roomId(std::move(roomId)) {}
    explicit ChatStoreRoomKey(const ChatRoom& room)
        : ChatStoreRoomKey(room.type, room.id) {}

    ChatType type() const { return m_type; }
    const QString& roomId() const { return m_roomId; }
    // "g:7", "d:42".
    QString text() const { return (m_type == ChatType::group ? QStringLiteral("g:") : QStringLiteral("d:")) + m_roomId; }

    bool operator==(const ChatStoreRoomKey&) const = default;

private:
    ChatType m_type;
    QString m_roomId;
};

inline size_t qHash(const ChatStoreRoomKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, int(key.type()), key.roomId());
}

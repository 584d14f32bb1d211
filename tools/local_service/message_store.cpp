/*
 * Keeps messages by room in id-ordered maps, with side indexes leading from a message id to its
 * room and from a sender's client id to the message id. add fills them together, and the finders
 * go through them instead of scanning rooms. No method here erases a message, so pointers handed
 * out stay valid while others are added, as std::map does not move its nodes.
 */
#include "local_service/message_store.h"

#include <algorithm>

namespace localsvc {

namespace {

QString clientKey(qint64 senderId, const QString& clientMessageId) {
    return QString::number(senderId) + QLatin1Char('/') + clientMessageId;
}

QString readerKey(const QString& roomKey, qint64 readerId) {
    return roomKey + QLatin1Char('/') + QString::number(readerId);
}

} // namespace

QString MessageStore::directRoomKey(qint64 a, qint64 b) {
    // The smaller id comes first, so both directions share a room: (7, 3) and (3, 7) give
    // "direct:3:7".
    return QStringLiteral("direct:%1:%2").arg(std::min(a, b)).arg(std::max(a, b));
}

QString MessageStore::groupRoomKey(qint64 groupId) {
    return QStringLiteral("group:%1").arg(groupId);
}

QString MessageStore::roomKeyOf(const StoredMessage& message) {
    return message.isGroup ? groupRoomKey(message.toId) : directRoomKey(message.senderId, message.toId);
}

const StoredMessage& MessageStore::add(StoredMessage message) {
    message.id = ++m_lastId;
    message.payload["id"] = message.id;
    const QString key = roomKeyOf(message);
    if (!message.clientMessageId.isEmpty()) {
        // A client id the sender has used before now leads to the newer message.
        m_byClientId.insert(clientKey(message.senderId, message.clientMessageId), message.id);
    }
    m_roomOfId.insert(message.id, key);
    auto& room = m_rooms[key];
    return room.emplace(message.id, std::move(message)).first->second;
}

const StoredMessage* MessageStore::find(qint64 id) const {
    return const_cast<MessageStore*>(this)->find(id);
}

StoredMessage* MessageStore::find(qint64 id) {
    const auto key = m_roomOfId.constFind(id);
    if (key == m_roomOfId.cend()) {
        return nullptr;
    }
    // add records the id and its room together, so this lookup does not create an empty room.
    auto& room = m_rooms[*key];
    auto it = room.find(id);
    return it == room.end() ? nullptr : &it->second;
}

const StoredMessage* MessageStore::findByClientId(qint64 senderId, const QString& clientMessageId) const {
    if (clientMessageId.isEmpty()) {
        return nullptr;
    }
    const auto id = m_byClientId.constFind(clientKey(senderId, clientMessageId));
    return id == m_byClientId.cend() ? nullptr : find(*id);
}

std::vector<const StoredMessage*> MessageStore::room(const QString& roomKey) const {
    std::vector<const StoredMessage*> out;
    const auto it = m_rooms.find(roomKey);
    if (it != m_rooms.end()) {
        for (const auto& entry : it->second) {
            out.push_back(&entry.second);
        }
    }
    return out;
}

qint64 MessageStore::markRead(const QString& roomKey, qint64 readerId, qint64 messageId) {
    qint64& index = m_readIndexes[readerKey(roomKey, readerId)];
    // A late report changes nothing: with 12 held, marking 9 keeps and returns 12. A new reader
    // starts from 0.
    index = std::max(index, messageId);
    return index;
}

qint64 MessageStore::readIndex(const QString& roomKey, qint64 readerId) const {
    return m_readIndexes.value(readerKey(roomKey, readerId));
}

} // namespace localsvc

#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace localsvc {

struct StoredMessage {
    qint64 id = 0;
    bool isGroup = false;
    qint64 senderId = 0;
    qint64 toId = 0; // the receiving user, or the group
    QString clientMessageId;
    nlohmann::ordered_json payload; // the message as the hub pushes it
    bool recalled = false;
    bool deleted = false;
};

// Messages kept in memory, by room: a direct room is the pair of users, a group room the group. Server ids
// increase across the whole store, so a later message always has a larger id than an earlier one.
class MessageStore {
public:
    static QString directRoomKey(qint64 a, qint64 b);
    static QString groupRoomKey(qint64 groupId);
    static QString roomKeyOf(const StoredMessage& message);

    // Gives the message the next id (also written as the payload's "id") and stores it.
    const StoredMessage& add(StoredMessage message);

    const StoredMessage* find(qint64 id) const;
    StoredMessage* find(qint64 id);
    // The sender's message with that client message id, deleted or not.
    const StoredMessage* findByClientId(qint64 senderId, const QString& clientMessageId) const;
    // The room's messages in id order, deleted ones included.
    std::vector<const StoredMessage*> room(const QString& roomKey) const;

    // Raises the reader's read index of the room to `messageId` (never lowers it); gives the index now held.
    qint64 markRead(const QString& roomKey, qint64 readerId, qint64 messageId);
    qint64 readIndex(const QString& roomKey, qint64 readerId) const;

private:
    std::map<QString, std::map<qint64, StoredMessage>> m_rooms;
    QHash<qint64, QString> m_roomOfId;
    QHash<QString, qint64> m_byClientId;  // "<sender>/<client id>" -> message id
    QHash<QString, qint64> m_readIndexes; // "<room>/<reader>" -> index
    qint64 m_lastId = 0;
};

} // namespace localsvc

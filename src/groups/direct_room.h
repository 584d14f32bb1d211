#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class ChatStore;
class MediaCacheService;

// The service's side of a one-to-one chat's settings, beside GroupRoom for groups: the user's remark for the
// peer, pinning, asking to be friends, reporting the peer and wiping the chat's history. What the service
// agreed to reaches the chat list here, so a page closed while a call runs loses nothing.
class DirectRoom : public QObject, public std::enable_shared_from_this<DirectRoom> {
    Q_OBJECT
public:
    struct Outcome {
        bool done = false;
        // The service's message on failure; may be empty.
        QString failure;
        // The remark the service keeps (fetchRemark).
        QString remark;
        // The peer took the friend request at once (addFriend).
        bool instant = false;
    };

    // `peerId` is the chat's room id as a number.
    DirectRoom(QString roomId, qint64 peerId, ChatStore* store);

    qint64 peerId() const { return m_peerId; }

    QCoro::Task<Outcome> fetchRemark(qint64 userId);
    QCoro::Task<Outcome> saveRemark(qint64 userId, QString remark);
    QCoro::Task<Outcome> setPinned(qint64 userId, bool pinned);
    QCoro::Task<Outcome> addFriend();
    QCoro::Task<Outcome> submitComplaint(QString content);
    // Wipes the history on the service and in the local store; the room then leaves the chat list.
    QCoro::Task<Outcome> clearHistory(qint64 userId, MediaCacheService* mediaCache);

private:
    QString m_roomId;
    qint64 m_peerId = 0;
    QPointer<ChatStore> m_store;
};

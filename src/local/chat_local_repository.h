#pragma once

#include "models/chat_room.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QtGlobal>

#include <memory>

struct ChatMessage;

// The door to the signed-in user's local message store, as the chat list uses it. The store itself comes
// later; until then the process-wide instance is one that has no store open, and so, as the real one does
// while no user's store is open, clears nothing and reports nothing (it logs what it was asked).
class ChatLocalRepository {
public:
    struct ClearedRooms {
        QList<ChatRoom> groups;
        QList<ChatRoom> directs;
    };

    virtual ~ChatLocalRepository() = default;

    // Erases the stored messages of every room whose clear revision is newer than the one acknowledged on
    // this machine; the rooms so cleared, groups and directs, each in the given order.
    virtual QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom> rooms) = 0;
    virtual QCoro::Task<> clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) = 0;
    virtual QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64 messageClearRev, qint64 peerId) = 0;
    // Fire and forget: the write runs on its own.
    virtual void persistMessage(const ChatMessage& message, ChatType type, qint64 targetId) = 0;

    static ChatLocalRepository& instance();
    static std::shared_ptr<ChatLocalRepository> sharedInstance();
    // nullptr goes back to the no-store instance.
    static void setInstance(std::shared_ptr<ChatLocalRepository> repository);
};

// No store is open yet: every operation only logs.
class NoStoreChatLocalRepository final : public ChatLocalRepository {
public:
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom> rooms) override;
    QCoro::Task<> clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) override;
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64 messageClearRev, qint64 peerId) override;
    void persistMessage(const ChatMessage& message, ChatType type, qint64 targetId) override;
};

#pragma once

#include "repositories/chat_local_repository.h"

// A local message store for benchmarks of the chat list: no store open, nothing cleared, no log line per
// refresh.
class QuietLocalRepository final : public ChatLocalRepository {
public:
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom>) override {
        co_return ClearedRooms{};
    }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    void persistMessage(const ChatMessage&, ChatType, qint64) override {}
};

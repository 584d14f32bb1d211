#pragma once

#include "local/tables/local_messages.h"
#include "local/tables/room_clear_rev_acks.h"
#include "local/tables/room_sync_states.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class DatabaseConnection;
class DatabaseSession;

// Reads and writes of the three message tables: local_messages, room_sync_states, room_clear_rev_acks.
// Every operation is one request to the database's worker; errors go to the caller.
class MessageDao {
public:
    explicit MessageDao(std::shared_ptr<DatabaseConnection> connection);

    // One transaction for the whole list; nothing is sent for an empty list.
    QCoro::Task<> upsertMessages(std::vector<LocalMessagesCompanion> rows);
    // Rows of the room that are not marked deleted, newest first (time, then id, descending).
    QCoro::Task<std::vector<LocalMessage>> fetchMessagePage(int page, int pageSize, QString roomKey);
    QCoro::Task<qint64> countActiveMessagesFast(QString roomKey);
    QCoro::Task<qint64> countAllMessages();
    QCoro::Task<int> deleteMessageById(qint64 messageId, QString roomKey);
    // Rows strictly older than the cut-off.
    QCoro::Task<int> deleteMessagesBefore(qint64 cutoffMs);
    QCoro::Task<QStringList> listRoomKeysWithMessagesBefore(qint64 cutoffMs);
    [[nodiscard]] QCoro::Task<std::optional<QString>> findAnyEncryptedPayloadSample();
    // Messages, then the sync row; no common transaction. The clear-revision row stays.
    QCoro::Task<> deleteRoom(QString roomKey);
    [[nodiscard]] QCoro::Task<std::optional<RoomSyncState>> getRoomSyncState(QString roomKey);
    QCoro::Task<> upsertRoomSyncState(RoomSyncStatesCompanion row);
    // Sets max_loaded_page to 1 on the rooms' existing sync rows; creates none.
    QCoro::Task<> resetMaxLoadedPageForRooms(QStringList roomKeys);
    QCoro::Task<> deleteEmptyRoomSyncStates();
    QCoro::Task<qint64> getMessageClearRevAck(QString roomKey);
    // Keeps the larger of the stored and the given revision: an acknowledgement never goes backwards, or
    // a late or repeated older revision would make the room apply a clear it already applied.
    QCoro::Task<> setMessageClearRevAck(qint64 messageClearRevAck, QString roomKey);
    // All rows of the three tables, in one transaction of its own.
    QCoro::Task<> wipeAll();
    // The same inside a transaction the caller runs on the worker.
    static void wipeAllIn(DatabaseSession& session);

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};

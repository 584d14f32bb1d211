/*
 * Stores and reads chat messages, the per-room sync state and the per-room acknowledged clear
 * revision. Work travels as a std::function to the database's worker, where it binds and steps
 * statements on the session. Operations without an early exit return the task of
 * DatabaseConnection::run directly; those that can finish without a request are coroutines and
 * await it. Values bound from outside are captured by copy, since the caller may have moved on
 * when the worker gets to them. Deleting messages here does not touch the media references, which
 * MediaCacheDao removes separately.
 */
#include "local/daos/message_dao.h"

#include "local/database_connection.h"
#include "local/database_session.h"
#include "local/sql_like_pattern.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <QSet>

namespace {

// Gives 0 when the query has no row, so a caller cannot tell a missing row from a stored 0. The
// value is read before the reset, which discards the row and ends the read left open by stopping
// after one step.
qint64 singleInteger(SQLite::Statement& statement) {
    const qint64 value = statement.executeStep() ? statement.getColumn(0).getInt64() : 0;
    statement.reset();
    return value;
}

// The sealed-payload prefix; rows written as plain JSON text do not carry it.
const QString kSealedPrefix = QStringLiteral("enc1:");

} // namespace

MessageDao::MessageDao(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection)) {}

QCoro::Task<> MessageDao::upsertMessages(std::vector<LocalMessagesCompanion> rows) {
    // This early exit makes the function a coroutine, which is why the request further down is
    // awaited and not returned as a task.
    if (rows.empty()) {
        co_return;
    }
    std::function<void(DatabaseSession&)> work = [rows = std::move(rows)](DatabaseSession& session) {
        // One transaction spares a commit per row, which is what makes long lists affordable in
        // SQLite.
        session.transaction([&] {
            for (const LocalMessagesCompanion& row : rows) {
                session.write(WriteMode::upsert, LocalMessages::instance(), row.toColumns());
            }
        });
    };
    QCoro::Task<> done = m_connection->run<void>(std::move(work));
    co_await std::move(done);
}

// Pages count from 1. Page 3 with a size of 50 skips 50 * 2 = 100 rows and reads up to 50. A page
// or size below 1 gives an empty list without running SQL, and so does a page past the end after
// the query. Rows that arrive or vanish between two calls shift the later pages, because the
// position is a plain offset.
QCoro::Task<std::vector<LocalMessage>> MessageDao::fetchMessagePage(int page, int pageSize, QString roomKey) {
    std::function<std::vector<LocalMessage>(DatabaseSession&)> work = [=](DatabaseSession& session) {
        std::vector<LocalMessage> rows;
        if (page < 1 || pageSize < 1) {
            return rows;
        }
        SQLite::Statement& statement =
            session.prepared("SELECT * FROM local_messages WHERE room_key = ? AND is_deleted = 0 "
                             "ORDER BY timestamp_ms DESC, message_id DESC LIMIT ? OFFSET ?");
        bindText(statement, 1, roomKey);
        statement.bind(2, int64_t(pageSize));
        // Widened before multiplying: page 50000 with a size of 50000 gives an offset of
        // 2499950000, which does not fit in a 32-bit int.
        statement.bind(3, int64_t(pageSize) * (page - 1));
        rows.reserve(size_t(pageSize));
        while (statement.executeStep()) {
            rows.push_back(LocalMessage::fromRow(statement));
        }
        return rows;
    };
    return m_connection->run<std::vector<LocalMessage>>(std::move(work));
}

// Uses the same filter as fetchMessagePage, so the two agree on the number of pages: 120 rows at
// 50 a page fill pages 1 to 3, the last with 20. Keep both conditions in step.
QCoro::Task<qint64> MessageDao::countActiveMessagesFast(QString roomKey) {
    std::function<qint64(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared(
            "SELECT COUNT(message_id) FROM local_messages WHERE room_key = ? AND is_deleted = 0");
        bindText(statement, 1, roomKey);
        return singleInteger(statement);
    };
    return m_connection->run<qint64>(std::move(work));
}

QCoro::Task<qint64> MessageDao::countAllMessages() {
    std::function<qint64(DatabaseSession&)> work = [](DatabaseSession& session) {
        return singleInteger(session.prepared("SELECT COUNT(message_id) FROM local_messages"));
    };
    return m_connection->run<qint64>(std::move(work));
}

// Gives the number of rows removed, so 0 means that the room had no such message. References the
// message holds to media are left for MediaCacheDao::removeRefsForMessage.
QCoro::Task<int> MessageDao::deleteMessageById(qint64 messageId, QString roomKey) {
    std::function<int(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("DELETE FROM local_messages WHERE room_key = ? AND message_id = ?");
        bindText(statement, 1, roomKey);
        statement.bind(2, int64_t(messageId));
        return statement.exec();
    };
    return m_connection->run<int>(std::move(work));
}

QCoro::Task<int> MessageDao::deleteMessagesBefore(qint64 cutoffMs) {
    std::function<int(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared("DELETE FROM local_messages WHERE timestamp_ms < ?");
        statement.bind(1, int64_t(cutoffMs));
        return statement.exec();
    };
    return m_connection->run<int>(std::move(work));
}

// Uses the same strict bound as deleteMessagesBefore and reads the rows that one deletes, so it
// has to run first with the same cut-off; afterwards it would find no rooms.
QCoro::Task<QStringList> MessageDao::listRoomKeysWithMessagesBefore(qint64 cutoffMs) {
    std::function<QStringList(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("SELECT DISTINCT room_key FROM local_messages WHERE timestamp_ms < ?");
        statement.bind(1, int64_t(cutoffMs));
        QStringList keys;
        while (statement.executeStep()) {
            const QString key = readText(statement, "local_messages", "room_key");
            if (!key.isEmpty()) {
                keys.append(key);
            }
        }
        return keys;
    };
    return m_connection->run<QStringList>(std::move(work));
}

// Gives one stored payload that matches the sealed prefix, or nullopt if there is none. Without an
// ORDER BY, which of several rows is picked is unspecified.
QCoro::Task<std::optional<QString>> MessageDao::findAnyEncryptedPayloadSample() {
    std::function<std::optional<QString>(DatabaseSession&)> work = [](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("SELECT payload_json FROM local_messages WHERE payload_json LIKE ? ESCAPE '\\' "
                             "LIMIT 1");
        bindText(statement, 1, likePrefixPattern(kSealedPrefix));
        std::optional<QString> sample;
        if (statement.executeStep()) {
            sample = readText(statement, "local_messages", "payload_json");
        }
        // LIMIT 1 still leaves the statement standing on its row, so the reset is needed to end
        // the read; the text has been taken by then.
        statement.reset();
        return sample;
    };
    return m_connection->run<std::optional<QString>>(std::move(work));
}

// Media references of the room are not covered; MediaCacheDao::removeRefsForRoom deletes those.
QCoro::Task<> MessageDao::deleteRoom(QString roomKey) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& messages = session.prepared("DELETE FROM local_messages WHERE room_key = ?");
        bindText(messages, 1, roomKey);
        messages.exec();
        SQLite::Statement& sync = session.prepared("DELETE FROM room_sync_states WHERE room_key = ?");
        bindText(sync, 1, roomKey);
        sync.exec();
    };
    return m_connection->run<void>(std::move(work));
}

// nullopt means that no sync row is stored for the room, which stays distinct from a row holding
// default values.
QCoro::Task<std::optional<RoomSyncState>> MessageDao::getRoomSyncState(QString roomKey) {
    std::function<std::optional<RoomSyncState>(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared("SELECT * FROM room_sync_states WHERE room_key = ?");
        bindText(statement, 1, roomKey);
        std::optional<RoomSyncState> row;
        if (statement.executeStep()) {
            row = RoomSyncState::fromRow(statement);
        }
        statement.reset();
        return row;
    };
    return m_connection->run<std::optional<RoomSyncState>>(std::move(work));
}

QCoro::Task<> MessageDao::upsertRoomSyncState(RoomSyncStatesCompanion row) {
    std::function<void(DatabaseSession&)> work = [columns = row.toColumns()](DatabaseSession& session) {
        session.write(WriteMode::upsert, RoomSyncStates::instance(), columns);
    };
    return m_connection->run<void>(std::move(work));
}

// Drops empty and repeated keys on the calling side, keeping first-seen order: a, empty, a, b
// becomes a, b. If nothing is left, no request is sent.
QCoro::Task<> MessageDao::resetMaxLoadedPageForRooms(QStringList roomKeys) {
    QStringList keys;
    QSet<QString> seen;
    for (const QString& key : roomKeys) {
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    if (keys.isEmpty()) {
        co_return;
    }
    std::function<void(DatabaseSession&)> work = [keys](DatabaseSession& session) {
        session.transaction([&] {
            for (const QString& key : keys) {
                SQLite::Statement& statement =
                    session.prepared("UPDATE room_sync_states SET max_loaded_page = 1 WHERE room_key = ?");
                bindText(statement, 1, key);
                statement.exec();
            }
        });
    };
    QCoro::Task<> done = m_connection->run<void>(std::move(work));
    co_await std::move(done);
}

// Looks at message rows of any kind, including those marked deleted, so a room with only such rows
// keeps its sync state. NOT IN matches nothing once the subquery yields a NULL, so this depends on
// room_key being non-null in local_messages.
QCoro::Task<> MessageDao::deleteEmptyRoomSyncStates() {
    std::function<void(DatabaseSession&)> work = [](DatabaseSession& session) {
        session.execute("DELETE FROM room_sync_states WHERE room_key NOT IN "
                        "(SELECT DISTINCT room_key FROM local_messages)");
    };
    return m_connection->run<void>(std::move(work));
}

// 0 stands for an empty key, for a room without a stored row and for a stored 0 alike.
QCoro::Task<qint64> MessageDao::getMessageClearRevAck(QString roomKey) {
    if (roomKey.isEmpty()) {
        co_return 0;
    }
    std::function<qint64(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("SELECT message_clear_rev_ack FROM room_clear_rev_acks WHERE room_key = ?");
        bindText(statement, 1, roomKey);
        return singleInteger(statement);
    };
    QCoro::Task<qint64> read = m_connection->run<qint64>(std::move(work));
    const qint64 value = co_await std::move(read);
    co_return value;
}

QCoro::Task<> MessageDao::setMessageClearRevAck(qint64 messageClearRevAck, QString roomKey) {
    if (roomKey.isEmpty()) {
        co_return;
    }
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared(
            "INSERT INTO room_clear_rev_acks (room_key, message_clear_rev_ack) VALUES (?, ?) "
            "ON CONFLICT (room_key) DO UPDATE SET message_clear_rev_ack = "
            "max(message_clear_rev_ack, excluded.message_clear_rev_ack)");
        bindText(statement, 1, roomKey);
        statement.bind(2, int64_t(messageClearRevAck));
        statement.exec();
    };
    QCoro::Task<> done = m_connection->run<void>(std::move(work));
    co_await std::move(done);
}

QCoro::Task<> MessageDao::wipeAll() {
    std::function<void(DatabaseSession&)> work = [](DatabaseSession& session) {
        session.transaction([&] { wipeAllIn(session); });
    };
    return m_connection->run<void>(std::move(work));
}

// Unlike deleteRoom, this also removes the acknowledged revisions, so getMessageClearRevAck gives
// 0 for every room afterwards.
void MessageDao::wipeAllIn(DatabaseSession& session) {
    session.execute("DELETE FROM local_messages");
    session.execute("DELETE FROM room_sync_states");
    session.execute("DELETE FROM room_clear_rev_acks");
}

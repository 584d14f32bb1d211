/*
 * Runs the SQL that keeps the index of cached media and the references that messages in rooms hold
 * to it. An operation packs its statement and copies of its arguments into a std::function and
 * hands that to DatabaseConnection::run, whose task it returns, so the SQL executes later on the
 * worker with that thread's session. Entries and references change independently: the removeRefs
 * methods leave entries in place, and deleteEntry does not look at the references. refCount tells
 * whether a content key is still referred to.
 */
#include "local/daos/media_cache_dao.h"

#include "local/database_connection.h"
#include "local/database_session.h"
#include "local/sql_like_pattern.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace {

// Steps until SQLite has no more rows and builds each entry before the next step, because a step
// replaces the current row's columns. Reading to the end also finishes the query, whereas the
// single-row reads below stop on a row and have to reset.
std::vector<MediaCacheEntry> readEntries(SQLite::Statement& statement) {
    std::vector<MediaCacheEntry> entries;
    while (statement.executeStep()) {
        entries.push_back(MediaCacheEntry::fromRow(statement));
    }
    return entries;
}

} // namespace

MediaCacheDao::MediaCacheDao(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection)) {}

QCoro::Task<std::vector<MediaCacheEntry>> MediaCacheDao::listEntries() {
    std::function<std::vector<MediaCacheEntry>(DatabaseSession&)> work = [](DatabaseSession& session) {
        return readEntries(session.prepared("SELECT * FROM media_cache_entries"));
    };
    return m_connection->run<std::vector<MediaCacheEntry>>(std::move(work));
}

QCoro::Task<std::vector<MediaCacheEntry>> MediaCacheDao::listEntriesOrderedByAccess() {
    // The order comes from last_access_at_ms, which touchAccess and upsertEntry write, so an entry
    // that is never touched after its insert moves towards the front as others are used.
    std::function<std::vector<MediaCacheEntry>(DatabaseSession&)> work = [](DatabaseSession& session) {
        return readEntries(
            session.prepared("SELECT * FROM media_cache_entries ORDER BY last_access_at_ms ASC"));
    };
    return m_connection->run<std::vector<MediaCacheEntry>>(std::move(work));
}

QCoro::Task<> MediaCacheDao::upsertEntry(MediaCacheEntry entry) {
    // toColumns runs while the capture is built, before the request is queued, so the worker
    // receives finished column values and not the entry.
    std::function<void(DatabaseSession&)> work = [columns = entry.toColumns()](DatabaseSession& session) {
        session.write(WriteMode::upsert, MediaCacheEntries::instance(), columns);
    };
    return m_connection->run<void>(std::move(work));
}

// Overwrites the time without comparing, so a call with an earlier time moves the entry back in
// the access order. A key without an entry matches no row and nothing is created.
QCoro::Task<> MediaCacheDao::touchAccess(QString contentKey, qint64 timeMs) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("UPDATE media_cache_entries SET last_access_at_ms = ? WHERE content_key = ?");
        statement.bind(1, int64_t(timeMs));
        bindText(statement, 2, contentKey);
        statement.exec();
    };
    return m_connection->run<void>(std::move(work));
}

// Names only the entries table in its SQL. A caller that wants to keep content still in use has to
// check refCount first.
QCoro::Task<> MediaCacheDao::deleteEntry(QString contentKey) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("DELETE FROM media_cache_entries WHERE content_key = ?");
        bindText(statement, 1, contentKey);
        statement.exec();
    };
    return m_connection->run<void>(std::move(work));
}

// Counts rows, and a row is one pairing of content, room and message. Content used by two messages
// of the same room therefore counts as 2.
QCoro::Task<qint64> MediaCacheDao::refCount(QString contentKey) {
    std::function<qint64(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("SELECT COUNT(*) FROM media_cache_refs WHERE content_key = ?");
        bindText(statement, 1, contentKey);
        const qint64 count = statement.executeStep() ? statement.getColumn(0).getInt64() : 0;
        // The step stopped on the result row; without the reset the statement would stay active
        // and keep its read open. The count is copied out first because a reset discards the row.
        statement.reset();
        return count;
    };
    return m_connection->run<qint64>(std::move(work));
}

// Deletes the message's old rows and then inserts the new list. With a and b stored and the list
// b, c, c, both old rows go and b and c are written. An empty list leaves the message with no
// references.
QCoro::Task<> MediaCacheDao::replaceMessageRefs(QStringList contentKeys, qint64 messageId, QString roomKey) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        // Without the transaction, a failure between the delete and the last insert could leave
        // the message with part of its references, and content it still uses would look
        // unreferenced to refCount.
        session.transaction([&] {
            SQLite::Statement& remove =
                session.prepared("DELETE FROM media_cache_refs WHERE room_key = ? AND message_id = ?");
            bindText(remove, 1, roomKey);
            remove.bind(2, int64_t(messageId));
            remove.exec();
            for (const QString& key : contentKeys) {
                // A repeated key in the list stands for the same reference, not a second one.
                SQLite::Statement& insert =
                    session.prepared("INSERT OR IGNORE INTO media_cache_refs (content_key, room_key, "
                                     "message_id) VALUES (?, ?, ?)");
                bindText(insert, 1, key);
                bindText(insert, 2, roomKey);
                insert.bind(3, int64_t(messageId));
                insert.exec();
            }
        });
    };
    return m_connection->run<void>(std::move(work));
}

QCoro::Task<> MediaCacheDao::removeRefsForMessage(qint64 messageId, QString roomKey) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("DELETE FROM media_cache_refs WHERE room_key = ? AND message_id = ?");
        bindText(statement, 1, roomKey);
        statement.bind(2, int64_t(messageId));
        statement.exec();
    };
    return m_connection->run<void>(std::move(work));
}

QCoro::Task<> MediaCacheDao::removeRefsForRoom(QString roomKey) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared("DELETE FROM media_cache_refs WHERE room_key = ?");
        bindText(statement, 1, roomKey);
        statement.exec();
    };
    return m_connection->run<void>(std::move(work));
}

QCoro::Task<> MediaCacheDao::removeRefsForScopePrefix(QString prefix) {
    std::function<void(DatabaseSession&)> work = [=](DatabaseSession& session) {
        // The ESCAPE character has to be the one likePrefixPattern puts before wildcard
        // characters; change both together, here and in sumUsedBytesForScopePrefix.
        SQLite::Statement& statement =
            session.prepared("DELETE FROM media_cache_refs WHERE room_key LIKE ? ESCAPE '\\'");
        bindText(statement, 1, likePrefixPattern(prefix));
        statement.exec();
    };
    return m_connection->run<void>(std::move(work));
}

// The join yields one row per reference, so the inner DISTINCT folds them back to one per entry
// before summing. A 500-byte entry with three references and a 200-byte entry with one give 700,
// not 1700. References without an entry add nothing.
QCoro::Task<qint64> MediaCacheDao::sumUsedBytesForScopePrefix(QString prefix) {
    std::function<qint64(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement =
            session.prepared("SELECT COALESCE(SUM(file_size), 0) AS total FROM ("
                             "SELECT DISTINCT e.content_key, e.file_size FROM media_cache_entries e "
                             "JOIN media_cache_refs r ON r.content_key = e.content_key "
                             "WHERE r.room_key LIKE ? ESCAPE '\\')");
        bindText(statement, 1, likePrefixPattern(prefix));
        const qint64 total = statement.executeStep() ? statement.getColumn(0).getInt64() : 0;
        statement.reset();
        return total;
    };
    return m_connection->run<qint64>(std::move(work));
}

// A reference is matched to its message by room and message id together. One whose message row is
// already gone never satisfies EXISTS and stays, whatever its age.
QCoro::Task<int> MediaCacheDao::deleteRefsForMessagesBefore(qint64 cutoffMs) {
    std::function<int(DatabaseSession&)> work = [=](DatabaseSession& session) {
        SQLite::Statement& statement = session.prepared(
            "DELETE FROM media_cache_refs WHERE EXISTS (SELECT 1 FROM local_messages m "
            "WHERE m.room_key = media_cache_refs.room_key AND m.message_id = media_cache_refs.message_id "
            "AND m.timestamp_ms < ?)");
        statement.bind(1, int64_t(cutoffMs));
        return statement.exec();
    };
    return m_connection->run<int>(std::move(work));
}

QCoro::Task<> MediaCacheDao::wipeAll() {
    std::function<void(DatabaseSession&)> work = [](DatabaseSession& session) {
        // wipeAllIn opens no transaction itself, so this one makes both deletes a single unit.
        session.transaction([&] { wipeAllIn(session); });
    };
    return m_connection->run<void>(std::move(work));
}

void MediaCacheDao::wipeAllIn(DatabaseSession& session) {
    session.execute("DELETE FROM media_cache_refs");
    session.execute("DELETE FROM media_cache_entries");
}

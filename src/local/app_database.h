#pragma once

#include "local/tables/group_settings_cache.h"
#include "local/tables/local_messages.h"
#include "local/tables/media_cache_entries.h"
#include "local/tables/media_cache_refs.h"
#include "local/tables/room_clear_rev_acks.h"
#include "local/tables/room_sync_states.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class DatabaseConnection;
class DatabaseSession;
class GroupSettingsDao;
class MediaCacheDao;
class MessageDao;

// One user's message database: six tables at schema version 7 over one connection on its own worker.
// The file opens, and is created or upgraded, at the first statement.
class AppDatabase {
public:
    static constexpr int schemaVersion = 7;

    // A new database object over a new connection to the user's file (uid 1 or more). Runs no statement.
    static QCoro::Task<std::shared_ptr<AppDatabase>> openForUser(qint64 uid);
    // Deletes the user's file if it exists; close any open database of that user first.
    static QCoro::Task<> deleteDatabaseFile(qint64 uid);

    explicit AppDatabase(std::shared_ptr<DatabaseConnection> connection);
    ~AppDatabase();

    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    const LocalMessages& localMessages() const { return LocalMessages::instance(); }
    const RoomSyncStates& roomSyncStates() const { return RoomSyncStates::instance(); }
    const MediaCacheEntries& mediaCacheEntries() const { return MediaCacheEntries::instance(); }
    const MediaCacheRefs& mediaCacheRefs() const { return MediaCacheRefs::instance(); }
    const GroupSettingsCache& groupSettingsCache() const { return GroupSettingsCache::instance(); }
    const RoomClearRevAcks& roomClearRevAcks() const { return RoomClearRevAcks::instance(); }

    MessageDao& messageDao();
    GroupSettingsDao& groupSettingsDao();
    MediaCacheDao& mediaCacheDao();

    DatabaseConnection& connection() { return *m_connection; }
    QString path() const;

    // Writes one partial row (any companion type) and completes with the number of rows changed.
    template <typename Companion> QCoro::Task<int> insert(const Companion& row) {
        return write(WriteMode::insert, Companion::table(), row.toColumns());
    }
    template <typename Companion> QCoro::Task<int> update(const Companion& row) {
        return write(WriteMode::update, Companion::table(), row.toColumns());
    }
    template <typename Companion> QCoro::Task<int> upsert(const Companion& row) {
        return write(WriteMode::upsert, Companion::table(), row.toColumns());
    }
    QCoro::Task<int> write(WriteMode mode, const TableInfo& table, ColumnMap columns);

    // Runs `work` on the worker inside one transaction: all of it is applied or none.
    QCoro::Task<> transaction(std::function<void(DatabaseSession&)> work);

    // Ends the connection and its worker; the object is not used again.
    QCoro::Task<> close();

    // The create and upgrade steps, run on the worker before the first statement.
    static void migrate(DatabaseSession& session);
    // The tables in the order a new file gets them.
    static const std::vector<const TableInfo*>& schemaEntities();

private:
    std::shared_ptr<DatabaseConnection> m_connection;
    std::unique_ptr<MessageDao> m_messageDao;
    std::unique_ptr<GroupSettingsDao> m_groupSettingsDao;
    std::unique_ptr<MediaCacheDao> m_mediaCacheDao;
};

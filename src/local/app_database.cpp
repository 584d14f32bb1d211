#include "local/app_database.h"

#include "local/daos/group_settings_dao.h"
#include "local/daos/media_cache_dao.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/database_migrations.h"
#include "local/database_session.h"
#include "utils/log.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QFileInfo>

#include <stdexcept>

namespace {

int storedVersion(DatabaseSession& session) {
    SQLite::Statement& statement = session.prepared("PRAGMA user_version");
    const int version = statement.executeStep() ? statement.getColumn(0).getInt() : 0;
    statement.reset();
    return version;
}

void createTable(DatabaseSession& session, const TableInfo& table) {
    session.db().exec(table.createSql());
}

// A room's pages and its count of live rows read this index instead of sorting or visiting every row
// of the room (100,000 rows: hundreds of milliseconds without it). It changes no table, so the schema
// version stays; it is made at every opening, so files already at this version get it too.
void ensureIndexes(DatabaseSession& session) {
    session.db().exec("CREATE INDEX IF NOT EXISTS \"local_messages_room_page\" ON \"local_messages\" "
                      "(\"room_key\", \"is_deleted\", \"timestamp_ms\", \"message_id\")");
}

void upgrade(DatabaseSession& session, int from, int to) {
    if (from < 3 && to >= 3) {
        createTable(session, MediaCacheEntries::instance());
        createTable(session, MediaCacheRefs::instance());
    }
    if (from < 6 && to >= 6) {
        createTable(session, GroupSettingsCache::instance());
    }
    if (from < 7 && to >= 7) {
        createTable(session, RoomClearRevAcks::instance());
    }
    runDatabaseMigrations(session, from, to);
}

} // namespace

QCoro::Task<std::shared_ptr<AppDatabase>> AppDatabase::openForUser(qint64 uid) {
    if (uid < 1) {
        throw std::invalid_argument("AppDatabase.openForUser: uid must be positive");
    }
    QCoro::Task<std::shared_ptr<DatabaseConnection>> opening = createExecutorForUser(uid);
    std::shared_ptr<DatabaseConnection> connection = co_await std::move(opening);
    co_return std::make_shared<AppDatabase>(std::move(connection));
}

QCoro::Task<> AppDatabase::deleteDatabaseFile(qint64 uid) {
    return deleteAppDatabaseFile(uid);
}

AppDatabase::AppDatabase(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection)) {
    m_connection->setOpener(&AppDatabase::migrate);
}

AppDatabase::~AppDatabase() = default;

MessageDao& AppDatabase::messageDao() {
    if (!m_messageDao) {
        m_messageDao = std::make_unique<MessageDao>(m_connection);
    }
    return *m_messageDao;
}

GroupSettingsDao& AppDatabase::groupSettingsDao() {
    if (!m_groupSettingsDao) {
        m_groupSettingsDao = std::make_unique<GroupSettingsDao>(m_connection);
    }
    return *m_groupSettingsDao;
}

MediaCacheDao& AppDatabase::mediaCacheDao() {
    if (!m_mediaCacheDao) {
        m_mediaCacheDao = std::make_unique<MediaCacheDao>(m_connection);
    }
    return *m_mediaCacheDao;
}

QString AppDatabase::path() const {
    return m_connection->path();
}

const std::vector<const TableInfo*>& AppDatabase::schemaEntities() {
    static const std::vector<const TableInfo*> entities{
        &LocalMessages::instance(),  &RoomSyncStates::instance(),     &MediaCacheEntries::instance(),
        &MediaCacheRefs::instance(), &GroupSettingsCache::instance(), &RoomClearRevAcks::instance(),
    };
    return entities;
}

void AppDatabase::migrate(DatabaseSession& session) {
    int from = storedVersion(session);
    if (from > schemaVersion) {
        // Written by a newer build whose tables this one cannot vouch for. Stamping it down would hide that
        // from the newer build later; it is only a cache, so start an empty file instead.
        logLine(QStringLiteral("AppDatabase: %1 has schema version %2, newer than %3; recreating it")
                    .arg(QFileInfo(session.path()).fileName())
                    .arg(from)
                    .arg(schemaVersion));
        session.recreateFile();
        from = 0;
    }
    if (from == schemaVersion) {
        ensureIndexes(session);
        return;
    }
    // One transaction: an opening cut short leaves the old version and the next opening repeats it.
    session.transaction([&] {
        if (from == 0) {
            for (const TableInfo* table : schemaEntities()) {
                createTable(session, *table);
            }
        } else {
            upgrade(session, from, schemaVersion);
        }
        ensureIndexes(session);
        session.db().exec("PRAGMA user_version = " + std::to_string(schemaVersion));
    });
}

QCoro::Task<int> AppDatabase::write(WriteMode mode, const TableInfo& table, ColumnMap columns) {
    const TableInfo* target = &table;
    std::function<int(DatabaseSession&)> work = [mode, target,
                                                 columns = std::move(columns)](DatabaseSession& session) {
        return session.write(mode, *target, columns);
    };
    return m_connection->run<int>(std::move(work));
}

QCoro::Task<> AppDatabase::transaction(std::function<void(DatabaseSession&)> work) {
    std::function<void(DatabaseSession&)> job = [work = std::move(work)](DatabaseSession& session) {
        session.transaction([&] { work(session); });
    };
    return m_connection->run<void>(std::move(job));
}

QCoro::Task<> AppDatabase::close() {
    return m_connection->close();
}

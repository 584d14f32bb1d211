/*
 * Reads and writes cached group settings by handing small jobs to the database connection, which
 * runs each with a session. The jobs capture values, not the DAO, and the returned task carries
 * the result or completion.
 */
#include "local/daos/group_settings_dao.h"

#include "local/database_connection.h"
#include "local/database_session.h"

#include <SQLiteCpp/Statement.h>

GroupSettingsDao::GroupSettingsDao(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection)) {}

QCoro::Task<> GroupSettingsDao::upsertRow(GroupSettingsCacheCompanion row) {
    // The row is turned into columns before the job is queued, so the job owns its data.
    std::function<void(DatabaseSession&)> work = [columns = row.toColumns()](DatabaseSession& session) {
        session.write(WriteMode::upsert, GroupSettingsCache::instance(), columns);
    };
    return m_connection->run<void>(std::move(work));
}

QCoro::Task<std::optional<GroupSettingsCacheData>> GroupSettingsDao::getByGroupId(qint64 groupId) {
    std::function<std::optional<GroupSettingsCacheData>(DatabaseSession&)> work =
        [groupId](DatabaseSession& session) {
            SQLite::Statement& statement =
                session.prepared("SELECT * FROM group_settings_cache WHERE group_id = ?");
            // SQLite parameters count from 1. The cast picks one bind overload where qint64 and
            // int64_t are different types.
            statement.bind(1, int64_t(groupId));
            std::optional<GroupSettingsCacheData> row;
            if (statement.executeStep()) {
                row = GroupSettingsCacheData::fromRow(statement);
            }
            // The row is already copied out; the reset ends the read and leaves the prepared
            // statement ready for its next use.
            statement.reset();
            return row;
        };
    return m_connection->run<std::optional<GroupSettingsCacheData>>(std::move(work));
}

QCoro::Task<> GroupSettingsDao::wipeAll() {
    std::function<void(DatabaseSession&)> work = [](DatabaseSession& session) { wipeAllIn(session); };
    return m_connection->run<void>(std::move(work));
}

// Takes a session so that it can also run inside a job or transaction already in progress.
void GroupSettingsDao::wipeAllIn(DatabaseSession& session) {
    session.execute("DELETE FROM group_settings_cache");
}

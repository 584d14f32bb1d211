#pragma once

#include "local/tables/group_settings_cache.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DatabaseConnection;
class DatabaseSession;

// Reads and writes of group_settings_cache. Errors go to the caller.
class GroupSettingsDao {
public:
    explicit GroupSettingsDao(std::shared_ptr<DatabaseConnection> connection);

    // Inserts the group's row, or changes only the present columns of the stored one.
    QCoro::Task<> upsertRow(GroupSettingsCacheCompanion row);
    [[nodiscard]] QCoro::Task<std::optional<GroupSettingsCacheData>> getByGroupId(qint64 groupId);
    QCoro::Task<> wipeAll();
    // The same inside a transaction the caller runs on the worker.
    static void wipeAllIn(DatabaseSession& session);

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};

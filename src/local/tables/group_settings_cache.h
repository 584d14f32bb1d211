/*
 * Declares the schema object, the full row and the partial row for cached group settings. The
 * schema is one shared instance, which the companion's table() hands to code that works with a
 * TableInfo.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table group_settings_cache: the last known settings of each opened group. group_id is the rowid, so no
// column is required on insert.
class GroupSettingsCache final : public TableInfo {
public:
    static const GroupSettingsCache& instance();

private:
    GroupSettingsCache();
};

struct GroupSettingsCacheData {
    qint64 groupId = 0;
    QString announcement;
    bool isMute = false;
    std::optional<QString> myGroupNickname;
    qint64 updatedAtMs = 0;

    static GroupSettingsCacheData fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const GroupSettingsCacheData&) const = default;
};

size_t qHash(const GroupSettingsCacheData& row, size_t seed = 0);

// A set of columns to write, where a field may be left unset. For myGroupNickname that gives three
// cases: unset, set to null, and set to text.
struct GroupSettingsCacheCompanion {
    ColumnValue<qint64> groupId;
    ColumnValue<QString> announcement;
    ColumnValue<bool> isMute;
    ColumnValue<std::optional<QString>> myGroupNickname;
    ColumnValue<qint64> updatedAtMs;

    static const TableInfo& table() { return GroupSettingsCache::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const GroupSettingsCacheCompanion&) const = default;
};

/*
 * Describes the group settings table and converts its rows to and from C++ values. A query result
 * enters through fromRow, and values leave as a ColumnMap, either as a full row or as a
 * companion's chosen columns. The column names are repeated in the schema, the reader and both
 * writers, so a rename has to touch all four.
 */
#include "local/tables/group_settings_cache.h"

namespace {
const char* const kGroupSettingsCacheTable = "group_settings_cache";
}

// After name and type, a column lists whether it may be null, its default as SQL text, and whether
// an insert must supply it. Hence "''" is an empty string, while nullptr means no default.
GroupSettingsCache::GroupSettingsCache()
    : TableInfo(kGroupSettingsCacheTable,
                {
                    {"group_id", ColumnType::integer, false, nullptr, false},
                    {"announcement", ColumnType::text, false, "''", false},
                    {"is_mute", ColumnType::boolean, false, "0", false},
                    {"my_group_nickname", ColumnType::text, true, nullptr, false},
                    {"updated_at_ms", ColumnType::integer, false, "0", false},
                },
                {"group_id"}) {}

const GroupSettingsCache& GroupSettingsCache::instance() {
    static const GroupSettingsCache table;
    return table;
}

GroupSettingsCacheData GroupSettingsCacheData::fromRow(const SQLite::Statement& row) {
    GroupSettingsCacheData out;
    out.groupId = readInteger(row, kGroupSettingsCacheTable, "group_id");
    out.announcement = readText(row, kGroupSettingsCacheTable, "announcement");
    out.isMute = readBool(row, kGroupSettingsCacheTable, "is_mute");
    out.myGroupNickname = readNullableText(row, "my_group_nickname");
    out.updatedAtMs = readInteger(row, kGroupSettingsCacheTable, "updated_at_ms");
    return out;
}

ColumnMap GroupSettingsCacheData::toColumns() const {
    ColumnMap out;
    addField(out, "group_id", groupId);
    addField(out, "announcement", announcement);
    addField(out, "is_mute", isMute);
    addField(out, "my_group_nickname", myGroupNickname);
    addField(out, "updated_at_ms", updatedAtMs);
    return out;
}

// The has_value flag keeps a missing nickname apart from an empty one, which value_or alone would
// hash alike although operator== tells them apart.
size_t qHash(const GroupSettingsCacheData& r, size_t seed) {
    return qHashMulti(seed, r.groupId, r.announcement, r.isMute, r.myGroupNickname.has_value(),
                      r.myGroupNickname.value_or(QString()), r.updatedAtMs);
}

ColumnMap GroupSettingsCacheCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "group_id", groupId);
    addIfPresent(out, "announcement", announcement);
    addIfPresent(out, "is_mute", isMute);
    addIfPresent(out, "my_group_nickname", myGroupNickname);
    addIfPresent(out, "updated_at_ms", updatedAtMs);
    return out;
}

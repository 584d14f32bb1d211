#pragma once

#include "local/tables/group_settings_cache.h"

#include <QString>

#include <optional>

// A group's cached settings as handed out: no group id, no write time.
struct CachedGroupSettings {
    QString announcement;
    bool isMute = false;
    std::optional<QString> myGroupNickname;

    static CachedGroupSettings fromRow(const GroupSettingsCacheData& row) {
        return {row.announcement, row.isMute, row.myGroupNickname};
    }

    bool operator==(const CachedGroupSettings&) const = default;
};

#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The signed-in user's nickname in one group.
struct MeGroupNickname {
    using Json = nlohmann::ordered_json;

    std::optional<QString> groupNickName;

    // "groupNickName"/"GroupNickName" as text; none when absent.
    static MeGroupNickname fromJson(const Json& json);

    bool operator==(const MeGroupNickname&) const = default;
};

#pragma once

#include "configs/player_role_enum.h"
#include "models/avatar_media_model.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// A user in member and friend lists.
struct InvitePlayer {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString account;
    QString nickName;
    QString hisNickName; // the member's nickname inside the group
    QString avatar;      // display address, as for PlayerinfoModel
    std::optional<AvatarMediaModel> avatarMedia;
    int status = -1;
    int role = -1; // the group role code; -1 unknown
    QString permission;
    bool isFriend = false;
    bool canHandleFriendRequest = false;
    bool isOnline = false;
    bool isMemberMuted = false;
    std::optional<double> longitude;
    std::optional<double> latitude;

    // Every field has a default; only a coordinate given as a non-empty text that is no number fails the
    // read (JsonFormatError).
    static InvitePlayer fromJson(const Json& map);
    Json toJson() const;

    struct Changes {
        std::optional<qint64> id;
        std::optional<QString> account;
        std::optional<QString> nickName;
        std::optional<QString> hisNickName;
        std::optional<QString> avatar;
        std::optional<AvatarMediaModel> avatarMedia;
        std::optional<int> status;
        std::optional<int> role;
        std::optional<QString> permission;
        std::optional<bool> isFriend;
        std::optional<bool> canHandleFriendRequest;
        std::optional<bool> isOnline;
        std::optional<bool> isMemberMuted;
        std::optional<double> longitude;
        std::optional<double> latitude;
        bool clearLongitude = false; // the copy has no longitude
        bool clearLatitude = false;  // the copy has no latitude
    };
    InvitePlayer copyWith(const Changes& changes) const;

    bool hasPermission(PlayerRoleEnum right) const {
        return PlayerRoleEnum::hasPermission(permission, right);
    }

    bool operator==(const InvitePlayer&) const = default;
};

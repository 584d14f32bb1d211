#pragma once

#include "configs/player_role_enum.h"
#include "models/avatar_media_model.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct InvitePlayer;

// A user as the service describes him; also the signed-in user kept by the stored session.
struct PlayerinfoModel {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString account;
    QString nickName;
    QString email;
    int gender = 0;
    QString avatar; // the display address, already resolved; never a relative path
    std::optional<AvatarMediaModel> avatarMedia;
    QString mobile;
    double money = 0.0;
    double lockedMoney = 0.0;
    double score = 0.0;
    QDateTime regTimer;
    QString recommendPlayerAccount;
    QString permission; // comma-separated codes of PlayerRoleEnum
    int status = 0;
    double longitude = 0.0;
    double latitude = 0.0;
    QString signature;
    QString introduction;
    qint64 createTimeStamp = 0;
    bool isOnline = false;
    std::optional<QDateTime> lastLoginTime;
    int vip = 2;
    int autoAcceptFriendRequest = 2; // 1 on, 2 off
    QString contactNickName;         // the signed-in user's remark for this user

    // Strict for "id", "gender", "status" (integers) and "regTimer" (an ISO-8601 text), which must be
    // there, and for the types of the text, integer and decimal fields; throws JsonFormatError otherwise.
    static PlayerinfoModel fromJson(const Json& map);
    Json toJson() const;

    // A user made from a member entry; what the entry does not carry is empty.
    static PlayerinfoModel fromInvitePlayer(const InvitePlayer& member);

    // The fields to replace in copyWith; unset ones are kept.
    struct Changes {
        std::optional<qint64> id;
        std::optional<QString> account;
        std::optional<QString> nickName;
        std::optional<QString> email;
        std::optional<int> gender;
        std::optional<QString> avatar;
        std::optional<AvatarMediaModel> avatarMedia;
        std::optional<QString> mobile;
        std::optional<double> money;
        std::optional<double> lockedMoney;
        std::optional<double> score;
        std::optional<QDateTime> regTimer;
        std::optional<QString> recommendPlayerAccount;
        std::optional<QString> permission;
        std::optional<int> status;
        std::optional<double> longitude;
        std::optional<double> latitude;
        std::optional<QString> signature;
        std::optional<QString> introduction;
        std::optional<qint64> createTimeStamp;
        std::optional<bool> isOnline;
        std::optional<QDateTime> lastLoginTime;
        std::optional<int> vip;
        std::optional<int> autoAcceptFriendRequest;
        std::optional<QString> contactNickName;
    };
    PlayerinfoModel copyWith(const Changes& changes) const;

    // The media reference's address when it resolves, else the avatar when it is a web address; none
    // otherwise.
    std::optional<QString> avatarUrl() const;

    bool hasPermission(PlayerRoleEnum right) const {
        return PlayerRoleEnum::hasPermission(permission, right);
    }

    bool operator==(const PlayerinfoModel&) const = default;
};

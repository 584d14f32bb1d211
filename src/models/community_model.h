#pragma once

#include "models/avatar_media_model.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Communities as the service describes them: an announcement channel every member belongs to, plus
// sub-groups joined or not. The written forms are what the per-user community cache stores; reading one
// back under the same upload configuration gives the same values.

// One row of the user's community list.
struct CommunitySummary {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString name;
    QString descript;
    QString avatar; // resolved from avatarMedia when it resolves, else the "avatar" text
    std::optional<AvatarMediaModel> avatarMedia;
    int announcementChannelCount = 1;
    int subGroupCount = 0;
    int myRole = 0; // the service's role code, kept as given

    static CommunitySummary fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const CommunitySummary&) const = default;
};

struct CommunitySubGroup {
    using Json = nlohmann::ordered_json;

    qint64 groupId = 0;
    QString name;
    QString descript;
    QString avatar;
    std::optional<AvatarMediaModel> avatarMedia;
    bool isJoined = false;
    bool isDefault = false;
    QString latestMessage;

    static CommunitySubGroup fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const CommunitySubGroup&) const = default;
};

// The community's broadcast channel.
struct CommunityAnnouncement {
    using Json = nlohmann::ordered_json;

    qint64 groupId = 0;
    QString name = QStringLiteral("全员广播频道");
    QString latestMessage;
    qint64 latestMessageTimeStamp = 0;
    QString latestSenderName;

    static CommunityAnnouncement fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const CommunityAnnouncement&) const = default;
};

// One community as its home page shows it.
struct CommunityDetail {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString name;
    QString descript;
    QString avatar;
    std::optional<AvatarMediaModel> avatarMedia;
    qint64 ownerId = 0;            // the owner may disband, other members leave
    bool isCommunityAdmin = false; // the signed-in user may edit it and add sub-groups
    int myRole = 0;
    CommunityAnnouncement announcement;
    QList<CommunitySubGroup> joinedSubGroups;
    QList<CommunitySubGroup> unjoinedSubGroups;

    // The channel's group id, then the joined and the unjoined sub-groups' ids; only ids above 0, repeats
    // kept.
    QList<qint64> allGroupIds() const;

    static CommunityDetail fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const CommunityDetail&) const = default;
};

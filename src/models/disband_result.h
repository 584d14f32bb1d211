#pragma once

#include <QList>
#include <QMap>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

// What the service answers when a community or a group is disbanded; the ids and clear revisions are
// passed on to the hub and the chat store. Both readers take any value and give the empty result for
// anything but a map.

struct DisbandCommunityResult {
    using Json = nlohmann::ordered_json;

    qint64 communityId = 0;
    QList<qint64> memberIds;             // only ids above 0, in order
    QList<qint64> groupIds;              // only ids above 0, in order
    QMap<qint64, qint64> groupClearRevs; // group id to clear revision, both above 0

    static DisbandCommunityResult fromJson(const Json& value);

    bool operator==(const DisbandCommunityResult&) const = default;
};

struct DisbandGroupResult {
    using Json = nlohmann::ordered_json;

    qint64 messageClearRev = 0;
    QList<qint64> memberIds; // only ids above 0, in order

    static DisbandGroupResult fromJson(const Json& value);

    bool operator==(const DisbandGroupResult&) const = default;
};

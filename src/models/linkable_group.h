#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

// A plain group of the user that can be linked into a community as a sub-group.
struct LinkableGroup {
    using Json = nlohmann::ordered_json;

    qint64 groupId = 0;
    QString name;
    int groupKind = 0; // GroupingKindEnum code
    int memberCount = 0;

    static LinkableGroup fromJson(const Json& map);

    bool operator==(const LinkableGroup&) const = default;
};

/*
 * Reads the answers to disbanding a community or a group. Id lists pass through positiveIds, which
 * drops entries not above 0, while communityId and messageClearRev are taken as read, without that
 * check.
 */
#include "models/disband_result.h"

#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

QList<qint64> positiveIds(const Json& map, const JsonKey& key) {
    QList<qint64> ids;
    const Json* list = JsonReader::find(map, key);
    if (!list || !list->is_array()) {
        return ids;
    }
    for (const Json& entry : *list) {
        // Repeats stay: 5, 0, -2, 5 gives 5, 5.
        const qint64 id = JsonReader::toInt64(entry);
        if (id > 0) {
            ids.append(id);
        }
    }
    return ids;
}

} // namespace

DisbandCommunityResult DisbandCommunityResult::fromJson(const Json& value) {
    DisbandCommunityResult result;
    if (!value.is_object()) {
        return result;
    }
    result.communityId = JsonReader::readInt64(value, "communityId");
    result.memberIds = positiveIds(value, "memberIds");
    result.groupIds = positiveIds(value, "groupIds");
    if (const Json* revs = JsonReader::find(value, "groupClearRevs"); revs && revs->is_object()) {
        for (auto it = revs->begin(); it != revs->end(); ++it) {
            // JSON map keys are texts, so the key is wrapped as a JSON text for toInt64 to read as
            // a number: "12": 30 is stored as 12 with revision 30.
            const qint64 groupId = JsonReader::toInt64(Json(it.key()));
            const qint64 rev = JsonReader::toInt64(it.value());
            // One bad half drops the whole pair, so "12": 0 leaves no entry for group 12.
            if (groupId > 0 && rev > 0) {
                result.groupClearRevs.insert(groupId, rev);
            }
        }
    }
    return result;
}

DisbandGroupResult DisbandGroupResult::fromJson(const Json& value) {
    DisbandGroupResult result;
    if (!value.is_object()) {
        return result;
    }
    result.messageClearRev = JsonReader::readInt64(value, "messageClearRev");
    result.memberIds = positiveIds(value, "memberIds");
    return result;
}

/*
 * Builds a LinkableGroup from a JSON object through the shared readers; a name that yields no text
 * becomes an empty string, not an error.
 */
#include "models/linkable_group.h"

#include "models/chat_json_rules.h"
#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

LinkableGroup LinkableGroup::fromJson(const Json& map) {
    LinkableGroup group;
    group.groupId = JsonReader::readInt64(map, "groupId");
    group.name = ChatJsonRules::readAnyText(map, "name").value_or(QString());
    group.groupKind = JsonReader::readInt(map, "groupKind");
    group.memberCount = JsonReader::readInt(map, "memberCount");
    return group;
}

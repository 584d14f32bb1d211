/*
 * Reads one nickname from JSON; none stays none, not empty text.
 */
#include "models/me_group_nickname.h"

#include "models/chat_json_rules.h"

#include <nlohmann/json.hpp>

MeGroupNickname MeGroupNickname::fromJson(const Json& json) {
    return MeGroupNickname{ChatJsonRules::readAnyText(json, "groupNickName")};
}

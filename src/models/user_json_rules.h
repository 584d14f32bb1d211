#pragma once

#include "models/avatar_media_model.h"
#include "utils/json/json_key.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Reading rules the user types share.
namespace UserJsonRules {

using Json = nlohmann::ordered_json;

// The tolerant flag of user data: booleans, numbers other than 0, and the texts "true", "1", "yes" and
// "y" in any case and with blanks around them.
bool readFlag(const Json& object, const JsonKey& key);

// The display address of a user: the media reference's address when it resolves, else the "avatar"
// (else "Avatar") text when it is a web address, else "". Local files and relative paths never pass.
QString displayAvatar(const std::optional<AvatarMediaModel>& media, const Json& object);

} // namespace UserJsonRules

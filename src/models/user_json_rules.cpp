/*
 * Reads two loosely typed parts of user JSON, falling back to false for a missing flag and to an
 * empty string when neither avatar source gives a web address.
 */
#include "models/user_json_rules.h"

#include "models/upload_config.h"
#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

namespace UserJsonRules {

bool readFlag(const Json& object, const JsonKey& key) {
    const Json* value = JsonReader::find(object, key);
    if (!value) {
        return false;
    }
    // Text is trimmed and lowercased before the general policy judges it, so " YES " counts as
    // "yes"; other JSON types reach the policy unchanged.
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get_ref<const std::string&>()).trimmed().toLower();
        return JsonReader::toBool(Json(text.toStdString()), BoolPolicy::General);
    }
    return JsonReader::toBool(*value, BoolPolicy::General);
}

QString displayAvatar(const std::optional<AvatarMediaModel>& media, const Json& object) {
    if (const std::optional<QString> resolved = UploadConfig::resolveAvatarUrl(media)) {
        return *resolved;
    }
    const QString avatar = JsonReader::readText(object, "avatar").trimmed();
    return UploadConfig::isWebAddress(avatar) ? avatar : QString();
}

} // namespace UserJsonRules

/*
 * Turns a member's JSON map into an InvitePlayer, writes it back, and makes changed copies of it.
 * Most fields fall back to a default when missing, but a coordinate that is present and unreadable
 * throws JsonFormatError, which fromJson lets through, so its callers have to expect it.
 */
#include "models/invite_player.h"

#include "models/user_json_rules.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_reader.h"
#include "utils/json/json_strict.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// An integer, or a text holding one; a decimal number is no id.
qint64 readId(const Json& map) {
    const Json* v = JsonReader::find(map, "id");
    // Floats are turned down by their JSON kind, before toInt64 sees them, so 12.0 gives 0 just as
    // 12.7 does.
    if (!v || v->is_number_float()) {
        return 0;
    }
    return JsonReader::toInt64(*v, 0);
}

// Missing or blank gives none, which keeps an unknown place apart from a real 0. The text " 12.5 "
// gives 12.5, while "abc" throws.
std::optional<double> readCoordinate(const Json& map, const JsonKey& key) {
    const Json* v = JsonReader::find(map, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number()) {
        return v->get<double>();
    }
    // Kinds other than numbers and texts go through their JSON text, so true becomes "true", fails
    // to parse below and throws.
    const QString text = v->is_string() ? QString::fromStdString(v->get_ref<const std::string&>()).trimmed()
                                        : QString::fromStdString(v->dump());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok) {
        throw JsonFormatError("\"" + std::string(key.camel()) + "\" is not a number");
    }
    return parsed;
}

// None is written as null, not as 0, since 0 is a valid coordinate.
Json optionalNumber(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

} // namespace

InvitePlayer InvitePlayer::fromJson(const Json& map) {
    JsonStrict::requireObject(map, "the member");
    InvitePlayer p;
    p.id = readId(map);
    p.account = JsonReader::readText(map, "account");
    p.nickName = JsonReader::readText(map, "nickName");
    p.hisNickName = JsonReader::readText(map, "hisNickName");
    if (const Json* media = JsonReader::find(map, "avatarMedia")) {
        p.avatarMedia = AvatarMediaModel::fromDynamic(*media);
    }
    // Needs avatarMedia filled by the step above, because the media is one of its two sources.
    p.avatar = UserJsonRules::displayAvatar(p.avatarMedia, map);
    // -1 marks a status or role that the map does not give, so that it differs from a 0 that was
    // sent.
    p.status = JsonReader::readInt(map, "status", -1);
    p.role = JsonReader::readInt(map, "role", -1);
    p.permission = JsonReader::readText(map, "permission");
    p.isFriend = UserJsonRules::readFlag(map, "isFriend");
    p.canHandleFriendRequest = UserJsonRules::readFlag(map, "canHandleFriendRequest");
    p.isOnline = UserJsonRules::readFlag(map, "isOnline");
    p.isMemberMuted = UserJsonRules::readFlag(map, "isMemberMuted");
    p.longitude = readCoordinate(map, "longitude");
    p.latitude = readCoordinate(map, "latitude");
    return p;
}

InvitePlayer::Json InvitePlayer::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["account"] = account.toStdString();
    json["nickName"] = nickName.toStdString();
    json["hisNickName"] = hisNickName.toStdString();
    json["avatar"] = avatar.toStdString();
    json["avatarMedia"] = avatarMedia ? avatarMedia->toJson() : Json();
    json["status"] = status;
    json["role"] = role;
    json["permission"] = permission.toStdString();
    json["isFriend"] = isFriend;
    json["canHandleFriendRequest"] = canHandleFriendRequest;
    json["isOnline"] = isOnline;
    json["isMemberMuted"] = isMemberMuted;
    json["longitude"] = optionalNumber(longitude);
    json["latitude"] = optionalNumber(latitude);
    return json;
}

// Starts from a full copy and replaces only the fields that have a value in the changes; this
// object stays as it is.
InvitePlayer InvitePlayer::copyWith(const Changes& c) const {
    InvitePlayer copy = *this;
    // An empty change means "keep", so it cannot erase a coordinate; the clear flags exist for
    // that. A new field needs its own apply line below, or its change is silently ignored.
    const auto apply = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    apply(copy.id, c.id);
    apply(copy.account, c.account);
    apply(copy.nickName, c.nickName);
    apply(copy.hisNickName, c.hisNickName);
    apply(copy.avatar, c.avatar);
    apply(copy.avatarMedia, c.avatarMedia);
    apply(copy.status, c.status);
    apply(copy.role, c.role);
    apply(copy.permission, c.permission);
    apply(copy.isFriend, c.isFriend);
    apply(copy.canHandleFriendRequest, c.canHandleFriendRequest);
    apply(copy.isOnline, c.isOnline);
    apply(copy.isMemberMuted, c.isMemberMuted);
    apply(copy.longitude, c.longitude);
    apply(copy.latitude, c.latitude);
    // Clearing comes after the changes and so wins: a longitude of 10 together with clearLongitude
    // gives none.
    if (c.clearLongitude) {
        copy.longitude.reset();
    }
    if (c.clearLatitude) {
        copy.latitude.reset();
    }
    return copy;
}

/*
 * Moves a user between the service's JSON, a group member entry and the PlayerinfoModel the client
 * holds. Reading takes two routes: JsonStrict for the fields whose absence or wrong type must stop
 * the read, and JsonReader or UserJsonRules for the looser ones. The picture is kept twice, as a
 * media reference and as a ready address, and avatarUrl picks between them. A field added to the
 * struct needs its own line in the reader, the writer and copyWith, since each lists the fields by
 * hand.
 */
#include "models/playerinfo_model.h"

#include "models/invite_player.h"
#include "models/upload_config.h"
#include "models/user_json_rules.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_reader.h"
#include "utils/json/json_strict.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Turns an absent optional into a JsonFormatError that names the key, such as "regTimer" is
// missing. Only absence fails here: a gender of 0 is present and passes.
template <typename T> T required(const std::optional<T>& value, const char* key) {
    if (!value) {
        throw JsonFormatError(std::string("\"") + key + "\" is missing");
    }
    return *value;
}

// A missing key gives an empty text, so the caller can't tell it from one that was sent empty.
QString strictText(const Json& map, const char* key) {
    return JsonStrict::textField(map, key).value_or(QString());
}

// A text the user's profile shows, cut on arrival: a 20 MB nickname is neither kept nor written to the
// preferences file read at every start.
QString shownText(const Json& map, const char* key, qsizetype maxChars) {
    // A JSON string is cut straight from its UTF-8 bytes, so an oversized text isn't first
    // converted whole to a QString. Anything that is no string falls through to strictText, which
    // settles the missing and wrongly typed cases.
    if (const Json* v = JsonStrict::field(map, key); v && v->is_string()) {
        return ShownText::cutUtf8(v->get_ref<const std::string&>(), maxChars);
    }
    return ShownText::cut(strictText(map, key), maxChars);
}

// A number of either kind; a text or anything else fails the read.
double strictDecimal(const Json& map, const char* key) {
    const Json* v = JsonStrict::field(map, key);
    if (!v) {
        return 0.0;
    }
    // Checked before get<double>, which would otherwise throw the JSON library's own type error
    // instead of the JsonFormatError that callers of fromJson are told to expect.
    if (!v->is_number()) {
        throw JsonFormatError(std::string("\"") + key + "\" is not a number");
    }
    return v->get<double>();
}

// camelCase key, else PascalCase key; each must be an integer when present.
qint64 strictIntEitherCase(const Json& map, const JsonKey& key) {
    // Presence decides, not value: a camelCase 0 is returned as it is and the PascalCase key isn't
    // looked at. With neither key the result is 0.
    if (const std::optional<qint64> camel = JsonStrict::int64Field(map, std::string(key.camel()))) {
        return *camel;
    }
    return JsonStrict::int64Field(map, key.pascal()).value_or(0);
}

// Accepts an epoch number or an ISO text, and gives none for a blank or unparsable text, so a bad
// login time doesn't cost the whole user.
std::optional<QDateTime> readLastLogin(const Json& map) {
    const Json* v = JsonReader::find(map, "lastLoginTime");
    if (!v) {
        return std::nullopt;
    }
    // 1700000000 is below the limit and read as seconds, 1700000000000 is above it and read as
    // milliseconds; both are the same moment in November 2023. A number with a fraction fails this
    // test and goes the text route.
    if (v->is_number_integer()) {
        const qint64 n = JsonReader::toInt64(*v);
        // Milliseconds from 10^12 up (September 2001 onwards), seconds below.
        return n >= 1'000'000'000'000LL ? QDateTime::fromMSecsSinceEpoch(n)
                                        : QDateTime::fromSecsSinceEpoch(n);
    }
    const QString text = JsonReader::toText(*v).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

// The first spelling present wins: its value goes to fromDynamic and the later keys aren't tried,
// whatever comes of it.
std::optional<AvatarMediaModel> readAvatarMedia(const Json& map) {
    for (const char* key : {"avatarMedia", "AvatarMedia", "avatarMediaJson", "AvatarMediaJson"}) {
        if (const Json* v = JsonStrict::field(map, key)) {
            return AvatarMediaModel::fromDynamic(*v);
        }
    }
    return std::nullopt;
}

// Keeps the milliseconds, in the format readLastLogin parses. An invalid time gives an empty text.
QString isoText(const QDateTime& time) {
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

// The user is built in a local and returned at the end, so an exception from a strict field leaves
// the caller with no half-filled record.
PlayerinfoModel PlayerinfoModel::fromJson(const Json& map) {
    JsonStrict::requireObject(map, "the user");
    PlayerinfoModel user;
    // Must come before the avatar, because displayAvatar takes the parsed media along with the raw
    // map.
    user.avatarMedia = readAvatarMedia(map);
    user.avatar = UserJsonRules::displayAvatar(user.avatarMedia, map);

    user.id = required(JsonStrict::int64Field(map, "id"), "id");
    user.gender = required(JsonStrict::intField(map, "gender"), "gender");
    user.status = required(JsonStrict::intField(map, "status"), "status");
    user.regTimer = required(JsonStrict::dateTimeField(map, "regTimer"), "regTimer");
    user.account = strictText(map, "account");
    user.nickName = shownText(map, "nickName", ShownText::nameChars);
    user.email = strictText(map, "email");
    user.mobile = strictText(map, "mobile");
    user.recommendPlayerAccount = strictText(map, "recommendPlayerAccount");
    user.signature = shownText(map, "signature", ShownText::noticeChars);
    user.introduction = shownText(map, "introduction", ShownText::noticeChars);
    user.createTimeStamp = strictIntEitherCase(map, "createTimeStamp");

    user.money = strictDecimal(map, "money");
    user.lockedMoney = strictDecimal(map, "lockedMoney");
    user.score = strictDecimal(map, "score");
    user.longitude = strictDecimal(map, "longitude");
    user.latitude = strictDecimal(map, "latitude");

    // From here on the fields are optional and none goes through required. The 2 given for vip and
    // autoAcceptFriendRequest equals the struct's own initial value; change them together.
    user.permission = JsonReader::readText(map, "permission").trimmed();
    user.contactNickName =
        ShownText::cut(JsonReader::readText(map, "contactNickName").trimmed(), ShownText::nameChars);
    user.isOnline = UserJsonRules::readFlag(map, "isOnline");
    user.lastLoginTime = readLastLogin(map);
    user.vip = JsonReader::readInt(map, "vip", 2);
    user.autoAcceptFriendRequest = JsonReader::readInt(map, "autoAcceptFriendRequest", 2);
    return user;
}

// The keys come out in the order of these statements, because ordered_json keeps insertion order.
PlayerinfoModel::Json PlayerinfoModel::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["account"] = account.toStdString();
    json["nickName"] = nickName.toStdString();
    json["email"] = email.toStdString();
    json["gender"] = gender;
    json["mobile"] = mobile.toStdString();
    json["avatar"] = avatar.toStdString();
    // An absent media reference is written as null, so the key is there either way; lastLoginTime
    // below does the same.
    json["avatarMedia"] = avatarMedia ? avatarMedia->toJson() : Json();
    json["money"] = money;
    json["lockedMoney"] = lockedMoney;
    json["score"] = score;
    json["regTimer"] = isoText(regTimer).toStdString();
    json["recommendPlayerAccount"] = recommendPlayerAccount.toStdString();
    json["permission"] = permission.toStdString();
    json["status"] = status;
    json["longitude"] = longitude;
    json["latitude"] = latitude;
    json["signature"] = signature.toStdString();
    json["introduction"] = introduction.toStdString();
    json["createTimeStamp"] = createTimeStamp;
    json["isOnline"] = isOnline;
    json["lastLoginTime"] = lastLoginTime ? Json(isoText(*lastLoginTime).toStdString()) : Json();
    json["vip"] = vip;
    json["autoAcceptFriendRequest"] = autoAcceptFriendRequest;
    json["contactNickName"] = contactNickName.toStdString();
    return json;
}

// Fields that aren't assigned here keep the struct's initial values, so vip and
// autoAcceptFriendRequest are 2 and the email is empty.
PlayerinfoModel PlayerinfoModel::fromInvitePlayer(const InvitePlayer& member) {
    PlayerinfoModel user;
    user.id = member.id;
    user.account = member.account;
    user.nickName = member.nickName;
    user.avatar = member.avatar;
    user.avatarMedia = member.avatarMedia;
    user.permission = member.permission;
    user.status = member.status;
    user.isOnline = member.isOnline;
    // A member without coordinates ends up at 0.0, the same as one really placed there.
    user.longitude = member.longitude.value_or(0.0);
    user.latitude = member.latitude.value_or(0.0);
    // The epoch stands for an unknown date and keeps regTimer valid, so toJson writes a full date
    // and not an empty text.
    user.regTimer = QDateTime::fromMSecsSinceEpoch(0);
    return user;
}

PlayerinfoModel PlayerinfoModel::copyWith(const Changes& c) const {
    PlayerinfoModel copy = *this;
    // Tests whether the change is set, not what it holds, so a money of 0 or an empty nickname
    // does replace the old value. An unset change means "keep", which is why avatarMedia and
    // lastLoginTime can't be emptied this way.
    const auto apply = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    apply(copy.id, c.id);
    apply(copy.account, c.account);
    apply(copy.nickName, c.nickName);
    apply(copy.email, c.email);
    apply(copy.gender, c.gender);
    // Replacing only the avatar leaves avatarMedia as it was, and avatarUrl still prefers the
    // media's address when that resolves.
    apply(copy.avatar, c.avatar);
    apply(copy.avatarMedia, c.avatarMedia);
    apply(copy.mobile, c.mobile);
    apply(copy.money, c.money);
    apply(copy.lockedMoney, c.lockedMoney);
    apply(copy.score, c.score);
    apply(copy.regTimer, c.regTimer);
    apply(copy.recommendPlayerAccount, c.recommendPlayerAccount);
    apply(copy.permission, c.permission);
    apply(copy.status, c.status);
    apply(copy.longitude, c.longitude);
    apply(copy.latitude, c.latitude);
    apply(copy.signature, c.signature);
    apply(copy.introduction, c.introduction);
    apply(copy.createTimeStamp, c.createTimeStamp);
    apply(copy.isOnline, c.isOnline);
    apply(copy.lastLoginTime, c.lastLoginTime);
    apply(copy.vip, c.vip);
    apply(copy.autoAcceptFriendRequest, c.autoAcceptFriendRequest);
    apply(copy.contactNickName, c.contactNickName);
    return copy;
}

// A media address that is blank after trimming counts as unresolved and falls through to the
// user's own avatar.
std::optional<QString> PlayerinfoModel::avatarUrl() const {
    if (const std::optional<QString> resolved = UploadConfig::resolveAvatarUrl(avatarMedia)) {
        const QString url = resolved->trimmed();
        if (!url.isEmpty()) {
            return url;
        }
    }
    const QString own = avatar.trimmed();
    if (own.isEmpty() || !UploadConfig::isWebAddress(own)) {
        return std::nullopt;
    }
    return own;
}

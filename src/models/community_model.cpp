/*
 * Reads communities, their sub-groups and their broadcast channel from JSON maps and writes them
 * back under the same keys. The fromJson readers go through the helpers at the top, which cut long
 * texts and put defaults in place of missing values, so a partial map still gives a usable object.
 * CommunityDetail hands its inner maps to the channel's and the sub-groups' own readers, and its
 * toJson nests their writers the same way. A field added to a reader needs its match in the
 * writer, or its value is lost on a round trip.
 */
#include "models/community_model.h"

#include "models/chat_json_rules.h"
#include "models/upload_config.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// The fallback is used only when readCutText gives no value, and it is returned as it stands, not
// cut to maxChars.
QString readText(const Json& map, const JsonKey& key, qsizetype maxChars,
                 const QString& fallback = QString()) {
    return ChatJsonRules::readCutText(map, key, maxChars).value_or(fallback);
}

// Unlike JsonReader::readInt, which fills the int fields for counts and roles, this gives 64 bits,
// as ids and time stamps need.
qint64 readInt(const Json& map, const JsonKey& key, qint64 fallback = 0) {
    return JsonReader::readInt64(map, key, fallback);
}

// Community flags: a boolean, a number other than 0, or the text "true" or "1" (trimmed, any case).
bool readFlag(const Json& map, const JsonKey& key) {
    const Json* value = JsonReader::find(map, key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    // Compared as a double so that a fraction counts too: 0.5 gives true, where a cut to an
    // integer would make it 0.
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    // No text at all becomes an empty string and so gives false, as do texts such as "yes" or "2".
    const QString text = ChatJsonRules::anyText(*value).value_or(QString()).trimmed().toLower();
    return text == u"true" || text == u"1";
}

std::optional<AvatarMediaModel> readAvatarMedia(const Json& map) {
    const Json* value = JsonReader::find(map, "avatarMedia");
    return value ? AvatarMediaModel::fromDynamic(*value) : std::nullopt;
}

// Takes the media already parsed, so each reader has to fill avatarMedia before it asks for the
// avatar. The plain "avatar" text is looked at only when the media resolves to nothing.
QString readAvatar(const std::optional<AvatarMediaModel>& media, const Json& map) {
    if (const std::optional<QString> resolved = UploadConfig::resolveAvatarUrl(media)) {
        return *resolved;
    }
    return ChatJsonRules::readAnyText(map, "avatar").value_or(QString());
}

QList<CommunitySubGroup> readSubGroups(const Json& map, const JsonKey& key) {
    QList<CommunitySubGroup> groups;
    const Json* list = JsonReader::find(map, key);
    if (!list || !list->is_array()) {
        return groups;
    }
    // Entries that are not maps are skipped and the rest keep their order: a list of a map, a null
    // and a 5 gives one group.
    for (const Json& entry : *list) {
        if (entry.is_object()) {
            groups.append(CommunitySubGroup::fromJson(entry));
        }
    }
    return groups;
}

// Without media the key is left out instead of being written as null.
void putAvatarMedia(Json& json, const std::optional<AvatarMediaModel>& media) {
    if (media) {
        json["avatarMedia"] = media->toJson();
    }
}

} // namespace

CommunitySummary CommunitySummary::fromJson(const Json& map) {
    CommunitySummary summary;
    summary.id = readInt(map, "id");
    summary.name = readText(map, "name", ShownText::nameChars);
    summary.descript = readText(map, "descript", ShownText::noticeChars);
    summary.avatarMedia = readAvatarMedia(map);
    summary.avatar = readAvatar(summary.avatarMedia, map);
    // A missing count gives 1, the same as the field's own default, while a missing subGroupCount
    // does not.
    summary.announcementChannelCount = JsonReader::readInt(map, "announcementChannelCount", 1);
    summary.subGroupCount = JsonReader::readInt(map, "subGroupCount");
    summary.myRole = JsonReader::readInt(map, "myRole");
    return summary;
}

Json CommunitySummary::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name.toStdString();
    json["descript"] = descript.toStdString();
    // This is the avatar after resolving, not the text first received. Reading the map back tries
    // avatarMedia again first, so this text matters only when the media does not resolve.
    json["avatar"] = avatar.toStdString();
    putAvatarMedia(json, avatarMedia);
    json["announcementChannelCount"] = announcementChannelCount;
    json["subGroupCount"] = subGroupCount;
    json["myRole"] = myRole;
    return json;
}

CommunitySubGroup CommunitySubGroup::fromJson(const Json& map) {
    CommunitySubGroup group;
    group.groupId = readInt(map, "groupId");
    group.name = readText(map, "name", ShownText::nameChars);
    group.descript = readText(map, "descript", ShownText::noticeChars);
    group.avatarMedia = readAvatarMedia(map);
    group.avatar = readAvatar(group.avatarMedia, map);
    // The flag comes from the entry itself; CommunityDetail does not compare it with the list,
    // joined or unjoined, in which the entry stands.
    group.isJoined = readFlag(map, "isJoined");
    group.isDefault = readFlag(map, "isDefault");
    group.latestMessage = readText(map, "latestMessage", ShownText::lineChars);
    return group;
}

Json CommunitySubGroup::toJson() const {
    Json json = Json::object();
    json["groupId"] = groupId;
    json["name"] = name.toStdString();
    json["descript"] = descript.toStdString();
    json["avatar"] = avatar.toStdString();
    putAvatarMedia(json, avatarMedia);
    json["isJoined"] = isJoined;
    json["isDefault"] = isDefault;
    json["latestMessage"] = latestMessage.toStdString();
    return json;
}

CommunityAnnouncement CommunityAnnouncement::fromJson(const Json& map) {
    CommunityAnnouncement channel;
    channel.groupId = readInt(map, "groupId");
    // The same name is the field's default in the header, but this assignment replaces that
    // default, so the two texts have to be changed together.
    channel.name = readText(map, "name", ShownText::nameChars, QStringLiteral("全员广播频道"));
    channel.latestMessage = readText(map, "latestMessage", ShownText::lineChars);
    channel.latestMessageTimeStamp = readInt(map, "latestMessageTimeStamp");
    channel.latestSenderName = readText(map, "latestSenderName", ShownText::nameChars);
    return channel;
}

Json CommunityAnnouncement::toJson() const {
    Json json = Json::object();
    json["groupId"] = groupId;
    json["name"] = name.toStdString();
    json["latestMessage"] = latestMessage.toStdString();
    json["latestMessageTimeStamp"] = latestMessageTimeStamp;
    json["latestSenderName"] = latestSenderName.toStdString();
    return json;
}

// With channel 7, joined groups 8 and 0, and unjoined groups 9 and 7, the result is 7, 8, 9, 7; a
// caller that needs each id once has to remove repeats itself.
QList<qint64> CommunityDetail::allGroupIds() const {
    QList<qint64> ids;
    if (announcement.groupId > 0) {
        ids.append(announcement.groupId);
    }
    // Pointers are listed because an initializer list of the lists themselves would hold copies of
    // them.
    for (const QList<CommunitySubGroup>* list : {&joinedSubGroups, &unjoinedSubGroups}) {
        for (const CommunitySubGroup& group : *list) {
            if (group.groupId > 0) {
                ids.append(group.groupId);
            }
        }
    }
    return ids;
}

CommunityDetail CommunityDetail::fromJson(const Json& map) {
    CommunityDetail detail;
    detail.id = readInt(map, "id");
    detail.name = readText(map, "name", ShownText::nameChars);
    detail.descript = readText(map, "descript", ShownText::noticeChars);
    detail.avatarMedia = readAvatarMedia(map);
    detail.avatar = readAvatar(detail.avatarMedia, map);
    detail.ownerId = readInt(map, "ownerId");
    detail.isCommunityAdmin = readFlag(map, "isCommunityAdmin");
    detail.myRole = JsonReader::readInt(map, "myRole");
    // Without a map here the channel keeps its defaults: group id 0, which allGroupIds leaves out,
    // and the default name.
    if (const Json* channel = JsonReader::find(map, "announcement"); channel && channel->is_object()) {
        detail.announcement = CommunityAnnouncement::fromJson(*channel);
    }
    detail.joinedSubGroups = readSubGroups(map, "joinedSubGroups");
    detail.unjoinedSubGroups = readSubGroups(map, "unjoinedSubGroups");
    return detail;
}

Json CommunityDetail::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name.toStdString();
    json["descript"] = descript.toStdString();
    json["avatar"] = avatar.toStdString();
    putAvatarMedia(json, avatarMedia);
    json["ownerId"] = ownerId;
    json["isCommunityAdmin"] = isCommunityAdmin;
    json["myRole"] = myRole;
    // Written even when no channel was read; its defaults then read back as the same channel.
    json["announcement"] = announcement.toJson();
    Json joined = Json::array();
    for (const CommunitySubGroup& group : joinedSubGroups) {
        joined.push_back(group.toJson());
    }
    json["joinedSubGroups"] = std::move(joined);
    Json unjoined = Json::array();
    for (const CommunitySubGroup& group : unjoinedSubGroups) {
        unjoined.push_back(group.toJson());
    }
    json["unjoinedSubGroups"] = std::move(unjoined);
    return json;
}

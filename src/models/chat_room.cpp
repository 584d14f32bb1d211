/*
 * Reads, writes and copies chat rooms and answers questions about them. fromJson fills gaps with
 * defaults and keeps role, relation and group kind as plain integer codes; the query methods turn
 * a code into an enum member only when asked. toJson writes the plain codes back, so one that this
 * client does not know is not lost in the room cache. copyWith returns a changed room and leaves
 * the original as it was.
 */
#include "models/chat_room.h"

#include "models/chat_json_rules.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}

// A pin is a boolean, a number that truncates to 1, or the text "1"; the text "true" is not.
bool readPin(const Json& object) {
    const Json* value = JsonReader::find(object, "isPinned");
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        // The number is cut towards zero before the comparison: 1.9 counts as pinned, while 2 and
        // 0.9 do not.
        const std::optional<qint64> n = JsonReader::toInt64Opt(*value);
        return n && *n == 1;
    }
    return ChatJsonRules::anyText(*value) == QStringLiteral("1");
}

} // namespace

QString chatTypeWireName(ChatType type) {
    return type == ChatType::group ? QStringLiteral("group") : QStringLiteral("direct");
}

std::optional<DirectRelationKind> DirectRelationKind::fromValue(int code) {
    switch (code) {
    case none:
        return DirectRelationKind(none);
    case friend_:
        return DirectRelationKind(friend_);
    case temporary:
        return DirectRelationKind(temporary);
    default:
        return std::nullopt;
    }
}

// An unknown code resolves to none, but the stored field keeps it; compare the resolved kind, not
// the field, when deciding what to show.
DirectRelationKind ChatRoom::resolvedDirectRelationKind() const {
    return DirectRelationKind::fromValue(directRelationKind).value_or(DirectRelationKind::none);
}

// The room type is checked too, because a group room may carry a relation code that has no meaning
// for it.
bool ChatRoom::isTemporaryDirect() const {
    return type == ChatType::direct && resolvedDirectRelationKind() == DirectRelationKind::temporary;
}

// An unknown code falls back to player, which isMyGroupManager does not count as a manager, so an
// unfamiliar role grants no management rights.
GroupRoleEnum ChatRoom::resolvedMyGroupRole() const {
    return GroupRoleEnum::fromValue(myGroupRole).value_or(GroupRoleEnum::player);
}

bool ChatRoom::isMyGroupManager() const {
    if (type != ChatType::group) {
        return false;
    }
    const GroupRoleEnum role = resolvedMyGroupRole();
    return role == GroupRoleEnum::groupBuilder || role == GroupRoleEnum::groupAdmin ||
           role == GroupRoleEnum::superAdmin;
}

// The kind alone is not enough: an announcement room with communityId 0 belongs to no community
// and gives false.
bool ChatRoom::isCommunityAnnouncementChannel() const {
    const std::optional<GroupingKindEnum> kind = GroupingKindEnum::fromValue(groupKind);
    return kind && *kind == GroupingKindEnum::announcement && communityId > 0;
}

// " 42 " gives 42; an empty text, letters or a number too large for qint64 give 0. Rooms of one
// type with such ids therefore share a label key.
qint64 ChatRoom::labelTargetId() const {
    bool ok = false;
    const qint64 parsed = id.trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

// A group with id "7" gives the key "2:7" and a direct room with the same id "1:7", so the two do
// not collide in the label memberships.
ChatLabelRoomKey ChatRoom::labelRoomKey() const {
    return ChatLabelRoomKey(type == ChatType::group ? ChatLabelRoomKey::groupChatType
                                                    : ChatLabelRoomKey::directChatType,
                            labelTargetId());
}

ChatRoom ChatRoom::fromJson(const Json& json) {
    ChatRoom room;
    room.id = ChatJsonRules::readAnyText(json, "id").value_or(QString());
    room.name = ChatJsonRules::readCutText(json, "name", ShownText::nameChars).value_or(QString());
    if (json.is_object()) {
        // The first of these keys with a non-null value decides. If fromDynamic cannot read that
        // value, the room has no media and the later keys are not tried.
        for (const char* key : {"avatarMedia", "AvatarMedia", "avatarMediaJson", "AvatarMediaJson"}) {
            auto it = json.find(key);
            if (it != json.end() && !it->is_null()) {
                room.avatarMedia = AvatarMediaModel::fromDynamic(*it);
                break;
            }
        }
    }
    // Has to follow the media lookup above, since the address resolved from avatarMedia is
    // preferred over the plain "avatar" text.
    room.avatar = ChatJsonRules::displayPicture(room.avatarMedia, json, "avatar");
    // Letter case does not matter, and a missing or unknown type makes the room direct.
    room.type = ChatJsonRules::readAnyText(json, "type").value_or(QString()).toLower() == u"group"
                    ? ChatType::group
                    : ChatType::direct;
    room.lastMessage = ChatJsonRules::readAnyText(json, "lastMessage");
    // Only a text is taken as the time; a number here, even one in milliseconds, leaves
    // lastMessageTime unset.
    if (const Json* time = JsonReader::find(json, "lastMessageTime"); time && time->is_string()) {
        room.lastMessageTime =
            ChatJsonRules::parseIsoDateTime(QString::fromStdString(time->get_ref<const std::string&>()));
    }
    room.unreadCount = JsonReader::readInt(json, "unreadCount");
    room.isPinned = readPin(json);
    room.communityId = JsonReader::readInt64(json, "communityId");
    room.groupKind = JsonReader::readInt(json, "groupKind");
    room.messageClearRev = JsonReader::readInt64(json, "messageClearRev");
    room.myGroupRole = JsonReader::readInt(json, "myGroupRole");
    room.directRelationKind = JsonReader::readInt(json, "directRelationKind");
    return room;
}

Json ChatRoom::toJson() const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["avatar"] = textOrNull(avatar);
    json["avatarMedia"] = avatarMedia ? avatarMedia->toJson() : Json();
    json["type"] = chatTypeWireName(type).toStdString();
    json["lastMessage"] = textOrNull(lastMessage);
    // Qt writes a local time without an offset, and parseIsoDateTime reads such a text as local
    // again, so it comes back as the same local time with its milliseconds.
    json["lastMessageTime"] =
        lastMessageTime ? Json(lastMessageTime->toString(Qt::ISODateWithMs).toStdString()) : Json();
    json["unreadCount"] = unreadCount;
    json["isPinned"] = isPinned;
    json["communityId"] = communityId;
    json["groupKind"] = groupKind;
    json["messageClearRev"] = messageClearRev;
    json["myGroupRole"] = myGroupRole;
    json["directRelationKind"] = directRelationKind;
    return json;
}

ChatRoom ChatRoom::copyWith(const Changes& c) const {
    ChatRoom copy = *this;
    // Tests whether a change is given, not its value: an unread count of 0 or an empty name does
    // replace the old one.
    const auto apply = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    apply(copy.id, c.id);
    apply(copy.name, c.name);
    apply(copy.avatar, c.avatar);
    apply(copy.avatarMedia, c.avatarMedia);
    apply(copy.type, c.type);
    apply(copy.lastMessage, c.lastMessage);
    // Runs after apply, so when a new preview and the clear flag are both given, the flag wins.
    // The time below follows the same order.
    if (c.clearLastMessage) {
        copy.lastMessage.reset();
    }
    apply(copy.lastMessageTime, c.lastMessageTime);
    if (c.clearLastMessageTime) {
        copy.lastMessageTime.reset();
    }
    apply(copy.unreadCount, c.unreadCount);
    apply(copy.isPinned, c.isPinned);
    apply(copy.communityId, c.communityId);
    apply(copy.groupKind, c.groupKind);
    apply(copy.messageClearRev, c.messageClearRev);
    apply(copy.myGroupRole, c.myGroupRole);
    apply(copy.directRelationKind, c.directRelationKind);
    return copy;
}

#pragma once

#include "configs/player_role_enum.h"
#include "models/avatar_media_model.h"
#include "models/chat_label.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

enum class ChatType { direct, group };

// "direct", "group".
QString chatTypeWireName(ChatType type);

// The signed-in user's relation to the peer of a direct room.
class DirectRelationKind {
public:
    // "friend" is a keyword, hence the trailing underscore.
    enum Value : int { none = 0, friend_ = 1, temporary = 2 };

    constexpr DirectRelationKind(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int value() const { return int(m_value); }
    // The member with that code, none (no value) for any other code.
    static std::optional<DirectRelationKind> fromValue(int code);
    // Whether `code` names a relation (friend or temporary) rather than none or an unknown code.
    static constexpr bool isKnownRelation(int code) { return code == friend_ || code == temporary; }

private:
    Value m_value;
};

// One conversation in the chat list, direct or group. Read from the service's room list and from the
// per-user room cache, whose form toJson writes.
struct ChatRoom {
    using Json = nlohmann::ordered_json;

    QString id; // the peer's id (direct) or the group's id (group)
    QString name;
    std::optional<QString> avatar; // a display address
    std::optional<AvatarMediaModel> avatarMedia;
    ChatType type = ChatType::direct;
    std::optional<QString> lastMessage;
    std::optional<QDateTime> lastMessageTime;
    int unreadCount = 0;
    bool isPinned = false;
    qint64 communityId = 0;
    int groupKind = 0; // GroupingKindEnum code, 0 when not given
    qint64 messageClearRev = 0;
    int myGroupRole = 0;        // GroupRoleEnum code, 0 when not given
    int directRelationKind = 0; // DirectRelationKind code, 0 when not given

    DirectRelationKind resolvedDirectRelationKind() const;
    bool isTemporaryDirect() const;
    bool hasAvatar() const { return avatar && !avatar->isEmpty(); }
    GroupRoleEnum resolvedMyGroupRole() const;
    bool isMyGroupManager() const;
    bool isCommunityAnnouncementChannel() const;
    // `id` as an integer, 0 when it is none.
    qint64 labelTargetId() const;
    ChatLabelRoomKey labelRoomKey() const;

    static ChatRoom fromJson(const Json& json);
    // Every key present, absent values as null; "lastMessageTime" as ISO-8601 text.
    Json toJson() const;

    struct Changes {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> avatar;
        std::optional<AvatarMediaModel> avatarMedia;
        std::optional<ChatType> type;
        std::optional<QString> lastMessage;
        std::optional<QDateTime> lastMessageTime;
        std::optional<int> unreadCount;
        std::optional<bool> isPinned;
        std::optional<qint64> communityId;
        std::optional<int> groupKind;
        std::optional<qint64> messageClearRev;
        std::optional<int> myGroupRole;
        std::optional<int> directRelationKind;
        // The preview is the one thing a copy may clear (when the room's history is cleared).
        bool clearLastMessage = false;
        bool clearLastMessageTime = false;
    };
    // Each given field replaces its value; nothing but the preview is ever cleared.
    ChatRoom copyWith(const Changes& changes) const;

    bool operator==(const ChatRoom&) const = default;
};

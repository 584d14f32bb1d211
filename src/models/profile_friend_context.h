#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Where another user's profile was opened from; decides which friend actions the profile offers.
class ProfileFriendScene {
public:
    enum Value : int { general, groupMember, directChat, contacts };

    constexpr ProfileFriendScene(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The "scene" query value: "general", "group", "direct", "contacts".
    QString queryValue() const;
    // Trimmed and lower-cased: "group"/"groupmember", "direct"/"directchat", "contacts"; else general.
    static ProfileFriendScene fromQuery(const QString& text);

private:
    Value m_value;
};

// The context a profile is opened with: the scene and, from a group, the group and the user's nickname
// there.
struct ProfileFriendContext {
    ProfileFriendScene scene = ProfileFriendScene::general;
    std::optional<qint64> groupId;
    std::optional<QString> groupNick;

    static ProfileFriendContext general() { return {ProfileFriendScene::general, {}, {}}; }
    static ProfileFriendContext directChat() { return {ProfileFriendScene::directChat, {}, {}}; }
    static ProfileFriendContext contacts() { return {ProfileFriendScene::contacts, {}, {}}; }

    // The profile's router location: "/chat/user/<id>" inside the chat section, else "/user/<id>", with
    // "scene" and, for a group member, "groupId" (above 0) and "groupNick" (trimmed, not empty),
    // form-encoded.
    QString buildLocation(const QString& userId, bool underChat) const;
    QString buildLocation(qint64 userId, bool underChat) const {
        return buildLocation(QString::number(userId), underChat);
    }
    // The context read back from such a location's query.
    static ProfileFriendContext fromUri(const QString& address);

    bool operator==(const ProfileFriendContext&) const = default;
};

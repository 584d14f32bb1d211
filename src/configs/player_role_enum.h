#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

// The user rights that gate features, each with the integer code the service uses. A user's rights arrive
// as a comma-separated text of codes; a right is tested against that text, never kept as a bit mask.
class PlayerRoleEnum {
public:
    enum Value : int {
        privateChat = 1,
        addFriend = 2,
        createCommunity = 3,
        createGroup = 4,
        addGroup = 5,
        messageForward = 6,
        addFriendWithoutConsent = 7,
        liveCoHost = 8,
        superAdmin = 99, // grants every right
    };

    constexpr PlayerRoleEnum(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int code() const { return int(m_value); }
    QString description() const;

    // Every right, in table order.
    static const std::array<PlayerRoleEnum, 9>& values();
    static std::optional<PlayerRoleEnum> fromCode(int code);

    // The rights named in `permission`, in order of first appearance without repeats; parts that are no
    // known code are skipped. Never fails.
    static QList<PlayerRoleEnum> parsePermissions(const QString& permission);
    // True when the text holds `right`, or holds superAdmin.
    static bool hasPermission(const QString& permission, PlayerRoleEnum right);
    // The descriptions of the rights sorted by code, joined by "、"; "" when there are none.
    static QString formatDescriptions(const QString& permission);

private:
    Value m_value;
};

// The signed-in user's role in a group, with the service's code and the role's Chinese display name.
class GroupRoleEnum {
public:
    enum Value : int {
        player = 1,
        groupBuilder = 2,
        groupAdmin = 3,
        superAdmin = 99,
    };

    constexpr GroupRoleEnum(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int value() const { return int(m_value); }
    QString description() const;

    static const std::array<GroupRoleEnum, 4>& values();
    // The member with that code, none for any other code.
    static std::optional<GroupRoleEnum> fromValue(int code);

private:
    Value m_value;
};

// The kind of a group: a plain group, a community's broadcast channel, or a community's sub-group.
class GroupingKindEnum {
public:
    enum Value : int {
        normal = 1,
        announcement = 2,
        subGroup = 3,
    };

    constexpr GroupingKindEnum(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int value() const { return int(m_value); }
    QString description() const;

    static const std::array<GroupingKindEnum, 3>& values();
    // The member with that code, none for any other code.
    static std::optional<GroupingKindEnum> fromValue(int code);

private:
    Value m_value;
};

/*
 * Maps integer codes to three small enum wrappers and gives their values Chinese display texts.
 * Lookup by code is a linear scan over the table in values(), so a code is known just when its
 * enumerator stands in that table. For user rights, parsePermissions() turns the comma-separated
 * text into a list through fromCode(), and hasPermission() and formatDescriptions() build on that
 * list.
 */
#include "configs/player_role_enum.h"

#include <QStringList>

#include <algorithm>

QString PlayerRoleEnum::description() const {
    // Without a default label a compiler can warn when a new enumerator lacks a text. The empty
    // string at the end is reached by a value cast from an unlisted integer.
    switch (m_value) {
    case privateChat:
        return QStringLiteral("私聊");
    case addFriend:
        return QStringLiteral("加好友");
    case createCommunity:
        return QStringLiteral("创建社群");
    case createGroup:
        return QStringLiteral("创建群组");
    case addGroup:
        return QStringLiteral("加群");
    case messageForward:
        return QStringLiteral("消息转发");
    case addFriendWithoutConsent:
        return QStringLiteral("加好友无需对方同意");
    case liveCoHost:
        return QStringLiteral("直播连麦");
    case superAdmin:
        return QStringLiteral("超级管理员");
    }
    return QString();
}

const std::array<PlayerRoleEnum, 9>& PlayerRoleEnum::values() {
    // A new enumerator has to be added here and the array size raised in the header. One left out
    // still compiles, but fromCode() does not find it and parsePermissions() drops it.
    static const std::array<PlayerRoleEnum, 9> all{
        privateChat, addFriend,      createCommunity,         createGroup,
        addGroup,    messageForward, addFriendWithoutConsent, liveCoHost,
        superAdmin,
    };
    return all;
}

std::optional<PlayerRoleEnum> PlayerRoleEnum::fromCode(int code) {
    for (PlayerRoleEnum role : values()) {
        if (role.code() == code) {
            return role;
        }
    }
    return std::nullopt;
}

QList<PlayerRoleEnum> PlayerRoleEnum::parsePermissions(const QString& permission) {
    QList<PlayerRoleEnum> rights;
    const QString text = permission.trimmed();
    if (text.isEmpty()) {
        return rights;
    }
    // For "3, 99,x,3,12" the result is createCommunity, superAdmin: "x" is no number, the second 3
    // repeats and 12 has no enumerator.
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int code = part.trimmed().toInt(&ok);
        if (!ok) {
            continue;
        }
        const std::optional<PlayerRoleEnum> role = fromCode(code);
        // Equality works through the implicit conversion to Value, as the class declares no
        // operator== of its own.
        if (role && !rights.contains(*role)) {
            rights.append(*role);
        }
    }
    return rights;
}

bool PlayerRoleEnum::hasPermission(const QString& permission, PlayerRoleEnum right) {
    const QList<PlayerRoleEnum> rights = parsePermissions(permission);
    // With "2,99" every right is granted, with "2" just addFriend, and with an empty text none.
    return rights.contains(PlayerRoleEnum(superAdmin)) || rights.contains(right);
}

QString PlayerRoleEnum::formatDescriptions(const QString& permission) {
    QList<PlayerRoleEnum> rights = parsePermissions(permission);
    // Repeats are already gone, so the order is fixed even though std::sort is not stable: "99,1"
    // gives "私聊、超级管理员".
    std::sort(rights.begin(), rights.end(),
              [](PlayerRoleEnum a, PlayerRoleEnum b) { return a.code() < b.code(); });
    QStringList descriptions;
    for (PlayerRoleEnum right : rights) {
        descriptions << right.description();
    }
    return descriptions.join(QStringLiteral("、"));
}

QString GroupRoleEnum::description() const {
    switch (m_value) {
    case player:
        return QStringLiteral("普通会员");
    case groupBuilder:
        return QStringLiteral("群主");
    case groupAdmin:
        return QStringLiteral("群管理员");
    case superAdmin:
        return QStringLiteral("超级管理员");
    }
    return QString();
}

const std::array<GroupRoleEnum, 4>& GroupRoleEnum::values() {
    static const std::array<GroupRoleEnum, 4> all{player, groupBuilder, groupAdmin, superAdmin};
    return all;
}

// These codes are separate from the rights' codes: 2 is groupBuilder here but addFriend in
// PlayerRoleEnum, so a code has to go to the lookup of its own type.
std::optional<GroupRoleEnum> GroupRoleEnum::fromValue(int code) {
    for (GroupRoleEnum role : values()) {
        if (role.value() == code) {
            return role;
        }
    }
    return std::nullopt;
}

QString GroupingKindEnum::description() const {
    switch (m_value) {
    case normal:
        return QStringLiteral("普通群");
    case announcement:
        return QStringLiteral("社群全员广播频道");
    case subGroup:
        return QStringLiteral("社群附属子群");
    }
    return QString();
}

const std::array<GroupingKindEnum, 3>& GroupingKindEnum::values() {
    static const std::array<GroupingKindEnum, 3> all{normal, announcement, subGroup};
    return all;
}

std::optional<GroupingKindEnum> GroupingKindEnum::fromValue(int code) {
    for (GroupingKindEnum kind : values()) {
        if (kind.value() == code) {
            return kind;
        }
    }
    return std::nullopt;
}

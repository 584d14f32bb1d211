#pragma once

#include "local_service/message_store.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace localsvc {

struct StoredUser {
    qint64 id = 0;
    QString account;
    QString password;
    nlohmann::ordered_json profile; // the user record as the service sends it
};

struct StoredRoom {
    qint64 id = 0;
    QString name;
    qint64 ownerId = 0;
    std::vector<qint64> memberIds;
    nlohmann::ordered_json record; // the seed entry as given
    bool allMuted = false;
    QSet<qint64> mutedMemberIds;

    bool hasMember(qint64 userId) const;
};

struct StoredCommunity {
    qint64 id = 0;
    QString name;
    qint64 ownerId = 0;
    std::vector<qint64> memberIds;
    std::vector<qint64> groupIds; // its sub-groups, rooms of this store

    bool hasMember(qint64 userId) const;
    bool hasGroup(qint64 groupId) const;
};

// The service's in-memory world, seeded from JSON:
//   {"users": [{"account", "password", "user": {user record}}],
//    "friends": [{"userId", "friendId"}],            (mutual)
//    "rooms": [{"id", "name", "ownerId", "memberIds": [...], ...}],
//    "communities": [{"id", "name", "ownerId", "memberIds": [...], "groupIds": [...]}],  (optional)
//    "messages": [{"senderId", "toId", "isGroup", "text", "minutesAgo"}]}    (optional; toId is the
//                 receiving user, or the group when isGroup; stored in the order given)
// Tokens handed out at sign-in map to users here, so endpoints learn the acting user from the token alone.
class StateStore {
public:
    StateStore() = default;

    // Throws std::invalid_argument naming the first fault (missing field, duplicate id, unknown user, ...).
    static StateStore fromJson(const nlohmann::ordered_json& seed);
    static StateStore fromFile(const QString& path);
    // A few users, friends and group rooms (fixtures/demo_seed.json).
    static StateStore demo();

    const StoredUser* user(qint64 id) const;
    const StoredUser* userByAccount(const QString& account) const;
    std::vector<qint64> userIds() const;
    // One above the largest user id, and never below 10001.
    qint64 nextUserId() const;
    // Adds a user whose id and account the caller checked to be free.
    void addUser(StoredUser user);
    // The user whose account and password these are.
    std::optional<qint64> authenticate(const QString& account, const QString& password) const;

    bool areFriends(qint64 a, qint64 b) const;
    std::vector<qint64> friendsOf(qint64 userId) const;
    void addFriendship(qint64 a, qint64 b);
    // True when they were friends.
    bool removeFriendship(qint64 a, qint64 b);

    const StoredRoom* room(qint64 id) const;
    StoredRoom* room(qint64 id);
    std::vector<qint64> roomIds() const;
    std::vector<qint64> roomsOf(qint64 userId) const;
    // Also unlinks it from its community.
    bool removeRoom(qint64 id);

    const StoredCommunity* community(qint64 id) const;
    StoredCommunity* community(qint64 id);
    bool removeCommunity(qint64 id);

    MessageStore& messages() { return m_messages; }
    const MessageStore& messages() const { return m_messages; }

    // A new random token for the user; any number of tokens may be valid at once.
    QString issueToken(qint64 userId);
    std::optional<qint64> userForToken(const QString& token) const;
    void revokeToken(const QString& token);

private:
    std::map<qint64, StoredUser> m_users;
    QSet<std::pair<qint64, qint64>> m_friendships; // stored once, smaller id first
    std::map<qint64, StoredRoom> m_rooms;
    std::map<qint64, StoredCommunity> m_communities;
    MessageStore m_messages;
    QHash<QString, qint64> m_tokens;
};

} // namespace localsvc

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

    // Whether the profile's "permission" codes ("1,2,...") hold `code`; 99 holds every right.
    bool hasRight(int code) const;
};

struct StoredRoom {
    qint64 id = 0;
    QString name;
    qint64 ownerId = 0;
    std::vector<qint64> memberIds;
    nlohmann::ordered_json record; // the seed entry as given
    bool allMuted = false;
    QSet<qint64> mutedMemberIds;

    int groupKind = 1;      // 1 plain, 2 a community's announcement channel, 3 a community's sub-group
    qint64 communityId = 0; // 0 for none
    QString descript;
    QString announcement;
    nlohmann::ordered_json avatarMedia; // null when none
    QSet<qint64> adminIds;
    bool forbidMemberAddFriend = false;
    QHash<qint64, QString> nicknames; // members' own nicknames in the group
    QSet<qint64> pinnedBy;
    QString joinToken;         // what the group's QR code carries
    qint64 joinIssuedAtMs = 0; // when that token was issued, on the service's clock
    int joinRevSeq = 0;        // raised by every reset
    qint64 messageClearRev = 0;
    qint64 clearedThroughMessageId = 0; // history up to this id is gone for everyone
    // Disbanded at the REST endpoint but kept until the hub notification removes it; absent for REST.
    bool disbanded = false;

    bool hasMember(qint64 userId) const;
    // 2 owner, 3 administrator, 1 member, 0 not a member.
    int roleOf(qint64 userId) const;
    bool isManager(qint64 userId) const { return roleOf(userId) == 2 || roleOf(userId) == 3; }
};

struct StoredCommunity {
    qint64 id = 0;
    QString name;
    qint64 ownerId = 0;
    std::vector<qint64> memberIds;
    std::vector<qint64> groupIds; // its announcement channel and sub-groups, rooms of this store

    QString descript;
    nlohmann::ordered_json avatarMedia; // null when none
    QSet<qint64> adminIds;
    QSet<qint64> formerMemberIds; // left or removed; their leave is answered as done
    bool disbanded = false;       // as for rooms: kept until the hub notification removes it

    bool hasMember(qint64 userId) const;
    bool hasGroup(qint64 groupId) const;
    bool isAdmin(qint64 userId) const { return userId == ownerId || adminIds.contains(userId); }
};

// The state of one direct conversation (a pair of users) that both sides share.
struct DirectState {
    qint64 messageClearRev = 0;
    qint64 clearedThroughMessageId = 0;
};

// A red packet a user created; the message that carries it is bound once the message was sent.
struct StoredRedPacket {
    qint64 id = 0;
    qint64 ownerId = 0;
    qint64 messageId = 0; // 0 until bound
    QString boundCreateTime;

    // What the packet is. Seeded packets without these are a direct packet of one share of 1.00.
    QString packetType = QStringLiteral("direct");
    QString scene = QStringLiteral("friend");
    qint64 toPlayerId = 0;
    qint64 groupId = 0;
    QString blessing;
    qint64 totalCents = 100;
    std::vector<qint64> shares{100}; // the shares still to claim, in cents, taken from the front
    int totalCount = 1;
    bool expired = false;
    struct Claim {
        qint64 userId = 0;
        qint64 cents = 0;
        QString time;
    };
    std::vector<Claim> claims;
};

struct StoredLabel {
    qint64 id = 0;
    qint64 ownerId = 0;
    QString name;
    int kind = 0; // 0 custom, 1 favourites
    int sortOrder = 0;
    std::vector<std::pair<int, qint64>> items; // (chat type 1 direct / 2 group, target id)
};

// A report of one user by another, kept for tests to read.
struct Complaint {
    qint64 reporterId = 0;
    qint64 targetPlayerId = 0;
    QString content;
};

struct FriendRequest {
    qint64 fromUserId = 0;
    qint64 toUserId = 0;
    qint64 createdAtMs = 0; // when it was sent, milliseconds since the epoch
};

// The service's in-memory world, seeded from JSON:
//   {"users": [{"account", "password", "user": {user record}}],
//    "friends": [{"userId", "friendId"}],            (mutual)
//    "rooms": [{"id", "name", "ownerId", "memberIds": [...], ...}],
//    "communities": [{"id", "name", "ownerId", "memberIds": [...], "groupIds": [...]}],   (optional)
//    "friendRequests": [{"fromUserId", "toUserId", "createTimeStamp"}],                  (optional; the
//                 time in milliseconds, the time of seeding when absent)
//    "labels": [{"id", "ownerId", "name", "kind", "sortOrder", "items": [{"chatType", "targetId"}]}],
//    "messages": [{"senderId", "toId", "isGroup", "text", "minutesAgo", "repeat"}],   (optional; toId is the
//                 receiving user, or the group when isGroup; stored in the order given; "repeat" copies)
//    "directPins": [{"userId", "peerId"}]}        (optional; the user pinned the direct room with the peer)
// Rooms may also give "groupKind", "communityId", "descript", "announcement", "adminIds", "pinnedBy";
// communities "descript" and "adminIds". Tokens handed out at sign-in map to users here, so endpoints learn
// the acting user from the token alone.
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
    // The same user for changing his record or password.
    StoredUser* editableUser(qint64 id);
    // Replaces the user's right codes ("1,2,..."); false for an unknown user.
    bool setPermission(qint64 userId, const QString& permission);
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

    // Gives the room the next free id when its id is 0.
    StoredRoom& addRoom(StoredRoom room);

    const StoredCommunity* community(qint64 id) const;
    StoredCommunity* community(qint64 id);
    bool removeCommunity(qint64 id);
    StoredCommunity& addCommunity(StoredCommunity community);
    std::vector<qint64> communityIds() const;

    DirectState& direct(qint64 a, qint64 b) { return m_direct[MessageStore::directRoomKey(a, b)]; }
    // The remark `owner` gave `other`; empty when none.
    QString remark(qint64 owner, qint64 other) const { return m_remarks.value({owner, other}); }
    void setRemark(qint64 owner, qint64 other, const QString& remark);
    bool directPinned(qint64 owner, qint64 other) const { return m_directPins.contains({owner, other}); }
    void setDirectPinned(qint64 owner, qint64 other, bool pinned);

    std::vector<FriendRequest>& friendRequests() { return m_friendRequests; }
    // Removes every request between the two users, in either direction; false when there was none.
    bool removeFriendRequests(qint64 a, qint64 b);

    // The reports received, oldest first.
    std::vector<Complaint>& complaints() { return m_complaints; }
    const std::vector<Complaint>& complaints() const { return m_complaints; }

    // The time of the user's last sign-in (milliseconds since the epoch), none before the first.
    std::optional<qint64> lastSignInMs(qint64 userId) const;
    void recordSignIn(qint64 userId, qint64 atMs) { m_lastSignInMs.insert(userId, atMs); }

    std::map<qint64, StoredLabel>& labels() { return m_labels; }
    // Seeded as "redPackets": [{"id", "ownerId"}].
    StoredRedPacket* redPacket(qint64 id);
    // Gives the packet the next free id when its id is 0.
    StoredRedPacket& addRedPacket(StoredRedPacket packet);
    StoredLabel& addLabel(StoredLabel label);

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
    QHash<QString, DirectState> m_direct;
    QHash<std::pair<qint64, qint64>, QString> m_remarks;
    QSet<std::pair<qint64, qint64>> m_directPins;
    std::vector<FriendRequest> m_friendRequests;
    std::vector<Complaint> m_complaints;
    QHash<qint64, qint64> m_lastSignInMs;
    std::map<qint64, StoredLabel> m_labels;
    std::map<qint64, StoredRedPacket> m_redPackets;
    MessageStore m_messages;
    QHash<QString, qint64> m_tokens;
};

} // namespace localsvc

/*
 * Keeps the state of the local service in memory (users, friendships, rooms, communities,
 * messages, pins, requests, red packets, labels, tokens) and fills it from a JSON seed. demo() and
 * fromFile() lead to fromJson(), which checks the seed section by section and throws
 * std::invalid_argument at the first entry that breaks a rule, so a half-filled store is not
 * returned. Users are loaded first and rooms before communities and messages, because later
 * sections are checked against what is already stored. After loading, the lookups hand out
 * pointers into the store or null, and the add functions give ids above the highest one in use.
 * Sign-in goes through authenticate(), issueToken() and userForToken().
 */
#include "local_service/state_store.h"

#include "local_service/envelope_cipher.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// The [[noreturn]] matters: the readers below go on to use an iterator or a value right after
// their check, which is valid only because a failed check does not come back here.
[[noreturn]] void fail(const QString& what) {
    throw std::invalid_argument(("seed: " + what).toStdString());
}

// An absent key, a value of another type and an empty string are refused alike, so callers can use
// the result without testing it. The `where` text only names the entry in the error.
QString text(const Json& object, const char* key, const QString& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        fail(QStringLiteral("%1 needs a non-empty text \"%2\"").arg(where, QLatin1String(key)));
    }
    return QString::fromStdString(it->get<std::string>());
}

// Accepts whole JSON numbers only: 5 passes, while 5.0, "5" and null fail.
qint64 integer(const Json& object, const char* key, const QString& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        fail(QStringLiteral("%1 needs an integer \"%2\"").arg(where, QLatin1String(key)));
    }
    return it->get<qint64>();
}

// The fallback stands in for an absent key only. A key that is there with a wrong value, null
// included, still fails in integer() instead of quietly becoming the default.
qint64 optionalInteger(const Json& object, const char* key, qint64 fallback, const QString& where) {
    return object.contains(key) ? integer(object, key, where) : fallback;
}

// Unlike text(), this lets an empty string through and gives an empty result for an absent key, so
// a caller cannot tell the two apart.
QString optionalText(const Json& object, const char* key, const QString& where) {
    auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (!it->is_string()) {
        fail(QStringLiteral("%1 has a \"%2\" that is not a text").arg(where, QLatin1String(key)));
    }
    return QString::fromStdString(it->get<std::string>());
}

// An absent key means no ids. One bad element refuses the whole list, so a typing error in a seed
// does not silently drop an administrator or a pin.
std::vector<qint64> optionalIds(const Json& object, const char* key, const QString& where) {
    std::vector<qint64> ids;
    auto it = object.find(key);
    if (it == object.end()) {
        return ids;
    }
    if (!it->is_array()) {
        fail(QStringLiteral("%1 has a \"%2\" that is not a list").arg(where, QLatin1String(key)));
    }
    for (const Json& value : *it) {
        if (!value.is_number_integer()) {
            fail(QStringLiteral("%1 lists a \"%2\" that is not an integer").arg(where, QLatin1String(key)));
        }
        ids.push_back(value.get<qint64>());
    }
    return ids;
}

// Friendship has no direction, so a pair is stored once with the smaller id first: (7, 3) and (3,
// 7) both become {3, 7}. Each insert, lookup and removal in m_friendships has to go through this,
// or a pair given the other way round would be missed.
std::pair<qint64, qint64> friendKey(qint64 a, qint64 b) {
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

} // namespace

// The order of the sections is part of the contract: each one looks up ids that earlier sections
// put into the store. A new section has to come after those it refers to. An absent section counts
// as an empty list.
StateStore StateStore::fromJson(const Json& seed) {
    if (!seed.is_object()) {
        fail(QStringLiteral("the seed is not a JSON object"));
    }
    StateStore store;
    // Stands in for absent sections. It has to live as long as the function, because `users`,
    // `friends` and the other section names are references to either the seed or this array, not
    // copies.
    const Json empty = Json::array();

    const Json& users = seed.contains("users") ? seed["users"] : empty;
    if (!users.is_array()) {
        fail(QStringLiteral("\"users\" is not a list"));
    }
    for (const Json& entry : users) {
        // The key is tested with contains() before it is indexed, since operator[] on a const JSON
        // object requires the key to exist.
        if (!entry.is_object() || !entry.contains("user") || !entry["user"].is_object()) {
            fail(QStringLiteral("each user entry needs an object \"user\""));
        }
        StoredUser user;
        user.account = text(entry, "account", QStringLiteral("a user entry"));
        // From here on errors can name the account, which text() has just shown to be non-empty.
        user.password = text(entry, "password", QStringLiteral("user %1").arg(user.account));
        user.profile = entry["user"];
        const QString where = QStringLiteral("user %1").arg(user.account);
        // The fields every reader of a user record requires.
        user.id = integer(user.profile, "id", where);
        // The results of these two calls are dropped on purpose; they are made for the exception
        // they throw when the field is absent or not an integer.
        integer(user.profile, "gender", where);
        integer(user.profile, "status", where);
        const QString regTimer = text(user.profile, "regTimer", where);
        if (!QDateTime::fromString(regTimer, Qt::ISODateWithMs).isValid()) {
            fail(QStringLiteral("%1 has a \"regTimer\" that is not an ISO-8601 time").arg(where));
        }
        // The account stands beside the record and may also stand inside it. When the record lacks
        // it, it is copied in; when both are given they must be equal, so that userByAccount() and
        // readers of the profile see the same name.
        if (!user.profile.contains("account")) {
            user.profile["account"] = user.account.toStdString();
        } else if (user.profile["account"] != user.account.toStdString()) {
            fail(QStringLiteral("%1 has a record with another \"account\"").arg(where));
        }
        // Tested before the insert because emplace() leaves an existing entry as it is and would
        // drop the second user without a word. Unique accounts also let userByAccount() stop at
        // its first match.
        if (store.m_users.count(user.id) || store.userByAccount(user.account)) {
            fail(QStringLiteral("%1 repeats an id or an account").arg(where));
        }
        store.m_users.emplace(user.id, std::move(user));
    }

    const Json& friends = seed.contains("friends") ? seed["friends"] : empty;
    if (!friends.is_array()) {
        fail(QStringLiteral("\"friends\" is not a list"));
    }
    for (const Json& entry : friends) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each friendship is an object"));
        }
        const qint64 a = integer(entry, "userId", QStringLiteral("a friendship"));
        const qint64 b = integer(entry, "friendId", QStringLiteral("a friendship"));
        // A friendship with oneself is refused, and both users must already be stored. Listing the
        // same pair twice, in either order, does no harm: both give the same key.
        if (a == b || !store.user(a) || !store.user(b)) {
            fail(QStringLiteral("friendship %1-%2 needs two different known users").arg(a).arg(b));
        }
        store.m_friendships.insert(friendKey(a, b));
    }

    const Json& rooms = seed.contains("rooms") ? seed["rooms"] : empty;
    if (!rooms.is_array()) {
        fail(QStringLiteral("\"rooms\" is not a list"));
    }
    for (const Json& entry : rooms) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each room is an object"));
        }
        StoredRoom room;
        room.id = integer(entry, "id", QStringLiteral("a room"));
        const QString where = QStringLiteral("room %1").arg(room.id);
        room.name = text(entry, "name", where);
        room.ownerId = integer(entry, "ownerId", where);
        if (!entry.contains("memberIds") || !entry["memberIds"].is_array()) {
            fail(QStringLiteral("%1 needs a list \"memberIds\"").arg(where));
        }
        // Members are checked one by one against the users loaded above, so a seeded room starts
        // without ids that lead to no user.
        for (const Json& member : entry["memberIds"]) {
            if (!member.is_number_integer() || !store.user(member.get<qint64>())) {
                fail(QStringLiteral("%1 lists a member that is no known user").arg(where));
            }
            room.memberIds.push_back(member.get<qint64>());
        }
        // The owner has to be in the member list too, because roleOf() asks for membership first
        // and would give 0 to an owner who is missing from it.
        if (std::find(room.memberIds.begin(), room.memberIds.end(), room.ownerId) == room.memberIds.end()) {
            fail(QStringLiteral("%1 has an owner who is not a member").arg(where));
        }
        if (store.m_rooms.count(room.id)) {
            fail(QStringLiteral("%1 is listed twice").arg(where));
        }
        // A room without these keys gets kind 1 and community 0. The community id may still change
        // below, when a community lists this room among its groups.
        room.groupKind = int(optionalInteger(entry, "groupKind", 1, where));
        room.communityId = optionalInteger(entry, "communityId", 0, where);
        room.descript = optionalText(entry, "descript", where);
        room.announcement = optionalText(entry, "announcement", where);
        // Needs the member list filled above, since hasMember() searches it. Roles and pins are
        // thereby limited to members.
        for (qint64 admin : optionalIds(entry, "adminIds", where)) {
            if (!room.hasMember(admin)) {
                fail(QStringLiteral("%1 has an administrator who is not a member").arg(where));
            }
            room.adminIds.insert(admin);
        }
        for (qint64 pinner : optionalIds(entry, "pinnedBy", where)) {
            if (!room.hasMember(pinner)) {
                fail(QStringLiteral("%1 is pinned by someone who is not a member").arg(where));
            }
            room.pinnedBy.insert(pinner);
        }
        // The whole seed entry is kept beside the parsed fields, so keys that have no field of
        // their own are not lost.
        room.record = entry;
        store.m_rooms.emplace(room.id, std::move(room));
    }

    const Json& communities = seed.contains("communities") ? seed["communities"] : empty;
    if (!communities.is_array()) {
        fail(QStringLiteral("\"communities\" is not a list"));
    }
    for (const Json& entry : communities) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each community is an object"));
        }
        StoredCommunity community;
        community.id = integer(entry, "id", QStringLiteral("a community"));
        const QString where = QStringLiteral("community %1").arg(community.id);
        community.name = text(entry, "name", where);
        community.ownerId = integer(entry, "ownerId", where);
        // Both lists are checked before either is read, because the loops below index the const
        // entry directly and that needs the key to be there.
        for (const char* key : {"memberIds", "groupIds"}) {
            if (!entry.contains(key) || !entry[key].is_array()) {
                fail(QStringLiteral("%1 needs a list \"%2\"").arg(where, QLatin1String(key)));
            }
        }
        for (const Json& member : entry["memberIds"]) {
            if (!member.is_number_integer() || !store.user(member.get<qint64>())) {
                fail(QStringLiteral("%1 lists a member that is no known user").arg(where));
            }
            community.memberIds.push_back(member.get<qint64>());
        }
        // A community can only list rooms that are already stored, which is why rooms are loaded
        // first. The check also covers the m_rooms[groupId] access further down.
        for (const Json& group : entry["groupIds"]) {
            if (!group.is_number_integer() || !store.room(group.get<qint64>())) {
                fail(QStringLiteral("%1 lists a group that is no known room").arg(where));
            }
            community.groupIds.push_back(group.get<qint64>());
        }
        if (!community.hasMember(community.ownerId)) {
            fail(QStringLiteral("%1 has an owner who is not a member").arg(where));
        }
        if (store.m_communities.count(community.id)) {
            fail(QStringLiteral("%1 is listed twice").arg(where));
        }
        community.descript = optionalText(entry, "descript", where);
        for (qint64 admin : optionalIds(entry, "adminIds", where)) {
            if (!community.hasMember(admin)) {
                fail(QStringLiteral("%1 has an administrator who is not a member").arg(where));
            }
            community.adminIds.insert(admin);
        }
        // Writes the link back into the rooms, replacing a communityId from the room's own entry.
        // operator[] would create a blank room for an unknown id; the check on "groupIds" above
        // rules that out.
        for (qint64 groupId : community.groupIds) {
            store.m_rooms[groupId].communityId = community.id;
        }
        store.m_communities.emplace(community.id, std::move(community));
    }

    const Json& messages = seed.contains("messages") ? seed["messages"] : empty;
    if (!messages.is_array()) {
        fail(QStringLiteral("\"messages\" is not a list"));
    }
    // Read once, so that the ages of all seeded messages count back from the same moment and keep
    // their distances to each other.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Json& entry : messages) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each message is an object"));
        }
        StoredMessage message;
        message.senderId = integer(entry, "senderId", QStringLiteral("a message"));
        // Means a room id when isGroup is true and a user id otherwise; the checks below pick the
        // table to search accordingly.
        message.toId = integer(entry, "toId", QStringLiteral("a message"));
        message.isGroup = entry.value("isGroup", false);
        const QString where = QStringLiteral("message %1->%2").arg(message.senderId).arg(message.toId);
        // A recalled message keeps no text of its own: the service never hands a recalled body out again.
        const bool recalled = entry.value("isRecalled", false);
        // Text is required only of a message that is not recalled. A recalled entry may carry a
        // "text" in the seed, but it is not read.
        const QString body = recalled ? QString() : text(entry, "text", where);
        const StoredUser* sender = store.user(message.senderId);
        if (!sender) {
            fail(QStringLiteral("%1 has an unknown sender").arg(where));
        }
        // A group message needs a known room with the sender in it. A direct one needs a known
        // receiver other than the sender.
        if (message.isGroup) {
            const StoredRoom* room = store.room(message.toId);
            if (!room || !room->hasMember(message.senderId)) {
                fail(QStringLiteral("%1 goes to a group the sender is not in").arg(where));
            }
        } else if (!store.user(message.toId) || message.toId == message.senderId) {
            fail(QStringLiteral("%1 goes to no other known user").arg(where));
        }
        const qint64 minutesAgo = entry.contains("minutesAgo") ? integer(entry, "minutesAgo", where) : 0;
        // "repeat" stores that many copies, a second apart, for rooms with many unread messages.
        const qint64 repeat = optionalInteger(entry, "repeat", 1, where);
        // Zero or a negative number would store nothing and hide a mistake in the seed; the upper
        // bound keeps one entry from filling the store.
        if (repeat < 1 || repeat > 1000) {
            fail(QStringLiteral("%1 has a \"repeat\" outside 1..1000").arg(where));
        }
        // Copies are added oldest first, and the last one is exactly minutesAgo old. With "repeat"
        // 3 and "minutesAgo" 5 they lie 302000, 301000 and 300000 ms before now.
        for (qint64 copy = 0; copy < repeat; ++copy) {
            StoredMessage stored = message;
            // The shape the hub pushes; add() writes the id.
            stored.payload = Json{{"id", 0},
                                  {"text", body.toStdString()},
                                  {"timestamp", now - minutesAgo * 60000 - (repeat - 1 - copy) * 1000},
                                  {"senderId", message.senderId},
                                  {"toId", message.toId},
                                  {"senderName", sender->profile.value("nickName", Json(""))},
                                  {"type", "text"},
                                  {"isRecalled", recalled},
                                  {"isRead", false}};
            // The flag is held twice, here and as "isRecalled" in the payload; both come from the
            // same value and have to agree.
            stored.recalled = recalled;
            store.m_messages.add(std::move(stored));
        }
    }

    const Json& directPins = seed.contains("directPins") ? seed["directPins"] : empty;
    if (!directPins.is_array()) {
        fail(QStringLiteral("\"directPins\" is not a list"));
    }
    for (const Json& entry : directPins) {
        // No is_object() test is needed here: find() on a JSON value that is not an object gives
        // end(), so integer() refuses such an entry.
        const qint64 owner = integer(entry, "userId", QStringLiteral("a direct pin"));
        const qint64 peer = integer(entry, "peerId", QStringLiteral("a direct pin"));
        if (owner == peer || !store.user(owner) || !store.user(peer)) {
            fail(QStringLiteral("a direct pin needs two different known users"));
        }
        // A pin belongs to one side only: the owner sees the peer pinned, and the peer needs an
        // entry of its own for the reverse.
        store.setDirectPinned(owner, peer, true);
    }

    const Json& requests = seed.contains("friendRequests") ? seed["friendRequests"] : empty;
    if (!requests.is_array()) {
        fail(QStringLiteral("\"friendRequests\" is not a list"));
    }
    for (const Json& entry : requests) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each friend request is an object"));
        }
        FriendRequest request;
        request.fromUserId = integer(entry, "fromUserId", QStringLiteral("a friend request"));
        request.toUserId = integer(entry, "toUserId", QStringLiteral("a friend request"));
        // Taken as milliseconds since the epoch. Without the key the request counts as made at
        // load time.
        request.createdAtMs = entry.contains("createTimeStamp")
                                  ? integer(entry, "createTimeStamp", QStringLiteral("a friend request"))
                                  : QDateTime::currentMSecsSinceEpoch();
        if (request.fromUserId == request.toUserId || !store.user(request.fromUserId) ||
            !store.user(request.toUserId)) {
            fail(QStringLiteral("a friend request needs two different known users"));
        }
        store.m_friendRequests.push_back(request);
    }

    const Json& packets = seed.contains("redPackets") ? seed["redPackets"] : empty;
    if (!packets.is_array()) {
        fail(QStringLiteral("\"redPackets\" is not a list"));
    }
    for (const Json& entry : packets) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each red packet is an object"));
        }
        StoredRedPacket packet;
        packet.id = integer(entry, "id", QStringLiteral("a red packet"));
        const QString where = QStringLiteral("red packet %1").arg(packet.id);
        packet.ownerId = integer(entry, "ownerId", where);
        // Covers both rules with one message: an unknown owner, and an id that an earlier packet
        // already has.
        if (!store.user(packet.ownerId) || store.m_redPackets.count(packet.id)) {
            fail(QStringLiteral("%1 needs a known owner and its own id").arg(where));
        }
        store.m_redPackets.emplace(packet.id, packet);
    }

    const Json& labels = seed.contains("labels") ? seed["labels"] : empty;
    if (!labels.is_array()) {
        fail(QStringLiteral("\"labels\" is not a list"));
    }
    for (const Json& entry : labels) {
        if (!entry.is_object()) {
            fail(QStringLiteral("each label is an object"));
        }
        StoredLabel label;
        label.id = integer(entry, "id", QStringLiteral("a label"));
        const QString where = QStringLiteral("label %1").arg(label.id);
        label.ownerId = integer(entry, "ownerId", where);
        label.name = text(entry, "name", where);
        label.kind = int(optionalInteger(entry, "kind", 0, where));
        label.sortOrder = int(optionalInteger(entry, "sortOrder", 0, where));
        if (!store.user(label.ownerId) || store.m_labels.count(label.id)) {
            fail(QStringLiteral("%1 needs a known owner and its own id").arg(where));
        }
        if (entry.contains("items")) {
            if (!entry["items"].is_array()) {
                fail(QStringLiteral("%1 has \"items\" that is not a list").arg(where));
            }
            for (const Json& item : entry["items"]) {
                // Items are pairs of chat type and target id, in the order of the seed. An item
                // that is not an object fails inside integer(), for the same reason as a direct
                // pin.
                label.items.emplace_back(int(integer(item, "chatType", where)),
                                         integer(item, "targetId", where));
            }
        }
        store.m_labels.emplace(label.id, std::move(label));
    }
    return store;
}

bool StoredRoom::hasMember(qint64 userId) const {
    return std::find(memberIds.begin(), memberIds.end(), userId) != memberIds.end();
}

// Gives 0 for a stranger, 1 for a plain member, 2 for the owner and 3 for an administrator. The
// numbers are codes, not ranks: 3 is not above 2, so compare for equality. The owner is tested
// before adminIds, so an owner who is also listed there still gets 2.
int StoredRoom::roleOf(qint64 userId) const {
    if (!hasMember(userId)) {
        return 0;
    }
    if (userId == ownerId) {
        return 2;
    }
    return adminIds.contains(userId) ? 3 : 1;
}

bool StoredCommunity::hasMember(qint64 userId) const {
    return std::find(memberIds.begin(), memberIds.end(), userId) != memberIds.end();
}

bool StoredCommunity::hasGroup(qint64 groupId) const {
    return std::find(groupIds.begin(), groupIds.end(), groupId) != groupIds.end();
}

// Errors raised here name the path, while errors about the content come from fromJson(). Both are
// std::invalid_argument, so a caller needs one handler for them.
StateStore StateStore::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::invalid_argument(QStringLiteral("seed: cannot read %1").arg(path).toStdString());
    }
    // The last argument turns the parser's exceptions off; a syntax error, or an empty file, then
    // shows up as a discarded value.
    const Json seed = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (seed.is_discarded()) {
        throw std::invalid_argument(QStringLiteral("seed: %1 is not JSON").arg(path).toStdString());
    }
    return fromJson(seed);
}

// The path lies in the Qt resource system, so the seed has to be built into the program; otherwise
// this throws like any unreadable file.
StateStore StateStore::demo() {
    return fromFile(QStringLiteral(":/local_service/demo_seed.json"));
}

// Gives a pointer into the store, not a copy, and null for an unknown id. fromJson() uses it as
// its test for a known user.
const StoredUser* StateStore::user(qint64 id) const {
    auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &it->second;
}

StoredUser* StateStore::editableUser(qint64 id) {
    auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &it->second;
}

// Replaces the whole permission text in the profile. hasRight() reads that text anew on each call,
// so the change counts from the next check on. False means there is no such user, and nothing is
// created.
bool StateStore::setPermission(qint64 userId, const QString& permission) {
    auto it = m_users.find(userId);
    if (it == m_users.end()) {
        return false;
    }
    it->second.profile["permission"] = permission.toStdString();
    return true;
}

// Searches all users, since the map is keyed by id. The comparison is exact, upper and lower case
// included.
const StoredUser* StateStore::userByAccount(const QString& account) const {
    for (const auto& [id, user] : m_users) {
        if (user.account == account) {
            return &user;
        }
    }
    return nullptr;
}

std::vector<qint64> StateStore::userIds() const {
    std::vector<qint64> ids;
    for (const auto& entry : m_users) {
        ids.push_back(entry.first);
    }
    return ids;
}

// One above the highest id, but not below 10001: a highest id of 42 gives 10001, and 10007 gives
// 10008. The id is not reserved, so a second call before addUser() gives the same number.
qint64 StateStore::nextUserId() const {
    return m_users.empty() ? 10001 : std::max<qint64>(10001, m_users.rbegin()->first + 1);
}

// The id is copied out before the record is moved. If the id is already taken, the stored user
// stays and the new one is dropped, unlike addRoom(), which replaces.
void StateStore::addUser(StoredUser user) {
    const qint64 id = user.id;
    m_users.emplace(id, std::move(user));
}

// An unknown account and a wrong password give the same empty result, so the caller cannot tell
// which of the two was wrong.
std::optional<qint64> StateStore::authenticate(const QString& account, const QString& password) const {
    const StoredUser* found = userByAccount(account);
    if (!found || found->password != password) {
        return std::nullopt;
    }
    return found->id;
}

bool StateStore::areFriends(qint64 a, qint64 b) const {
    return m_friendships.contains(friendKey(a, b));
}

// Goes through the users instead of the pairs, so the result comes in order of id and holds known
// users only.
std::vector<qint64> StateStore::friendsOf(qint64 userId) const {
    std::vector<qint64> ids;
    for (const auto& entry : m_users) {
        if (entry.first != userId && areFriends(userId, entry.first)) {
            ids.push_back(entry.first);
        }
    }
    return ids;
}

// Applies the rule the seed is held to, but ignores a bad pair without an error. Adding an
// existing friendship changes nothing.
void StateStore::addFriendship(qint64 a, qint64 b) {
    if (a != b && user(a) && user(b)) {
        m_friendships.insert(friendKey(a, b));
    }
}

// The order of the two ids does not matter. True means that the friendship existed.
bool StateStore::removeFriendship(qint64 a, qint64 b) {
    return m_friendships.remove(friendKey(a, b));
}

const StoredRoom* StateStore::room(qint64 id) const {
    auto it = m_rooms.find(id);
    return it == m_rooms.end() ? nullptr : &it->second;
}

StoredRoom* StateStore::room(qint64 id) {
    auto it = m_rooms.find(id);
    return it == m_rooms.end() ? nullptr : &it->second;
}

// The id is first taken out of the group list of each community, so that none goes on listing a
// room that is gone. The result is false when there was no such room.
bool StateStore::removeRoom(qint64 id) {
    for (auto& entry : m_communities) {
        auto& groups = entry.second.groupIds;
        groups.erase(std::remove(groups.begin(), groups.end(), id), groups.end());
    }
    return m_rooms.erase(id) > 0;
}

const StoredCommunity* StateStore::community(qint64 id) const {
    auto it = m_communities.find(id);
    return it == m_communities.end() ? nullptr : &it->second;
}

StoredCommunity* StateStore::community(qint64 id) {
    auto it = m_communities.find(id);
    return it == m_communities.end() ? nullptr : &it->second;
}

bool StateStore::removeCommunity(qint64 id) {
    return m_communities.erase(id) > 0;
}

// Id 0 asks for a new one: with rooms 3 and 8 stored, the next is 9. With any other id, a stored
// room of that id is replaced entirely. The reference leads to the stored room, so edits through
// it last.
StoredRoom& StateStore::addRoom(StoredRoom room) {
    if (room.id == 0) {
        room.id = m_rooms.empty() ? 1 : m_rooms.rbegin()->first + 1;
    }
    const qint64 id = room.id;
    return m_rooms.insert_or_assign(id, std::move(room)).first->second;
}

// Follows the id rule of addRoom(). The communityId of the listed rooms is not touched here;
// fromJson() writes it itself for seeded communities.
StoredCommunity& StateStore::addCommunity(StoredCommunity community) {
    if (community.id == 0) {
        community.id = m_communities.empty() ? 1 : m_communities.rbegin()->first + 1;
    }
    const qint64 id = community.id;
    return m_communities.insert_or_assign(id, std::move(community)).first->second;
}

std::vector<qint64> StateStore::communityIds() const {
    std::vector<qint64> ids;
    for (const auto& entry : m_communities) {
        ids.push_back(entry.first);
    }
    return ids;
}

// The remark is what `owner` calls `other`, so the order of the ids counts. An empty remark
// deletes the entry, which keeps "none" and "empty" from becoming two states.
void StateStore::setRemark(qint64 owner, qint64 other, const QString& remark) {
    if (remark.isEmpty()) {
        m_remarks.remove({owner, other});
    } else {
        m_remarks.insert({owner, other}, remark);
    }
}

void StateStore::setDirectPinned(qint64 owner, qint64 other, bool pinned) {
    if (pinned) {
        m_directPins.insert({owner, other});
    } else {
        m_directPins.remove({owner, other});
    }
}

// The id given by the caller is overwritten every time, unlike in addRoom(). The new key lies
// above all others, so emplace() cannot meet an existing label.
StoredLabel& StateStore::addLabel(StoredLabel label) {
    label.id = m_labels.empty() ? 1 : m_labels.rbegin()->first + 1;
    const qint64 id = label.id;
    return m_labels.emplace(id, std::move(label)).first->second;
}

std::vector<qint64> StateStore::roomIds() const {
    std::vector<qint64> ids;
    for (const auto& entry : m_rooms) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::vector<qint64> StateStore::roomsOf(qint64 userId) const {
    std::vector<qint64> ids;
    for (const auto& [id, room] : m_rooms) {
        if (std::find(room.memberIds.begin(), room.memberIds.end(), userId) != room.memberIds.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Each call adds a token and leaves earlier ones valid, so a user can be signed in several times
// at once. An unknown user is an error of the caller and throws.
QString StateStore::issueToken(qint64 userId) {
    if (!user(userId)) {
        throw std::invalid_argument("issueToken: unknown user");
    }
    QString token;
    do {
        // 24 bytes make 32 Base64 characters in the URL alphabet, with no padding. The loop draws
        // again if the token is in use, because inserting it would pass another user's token to
        // this one.
        token = QString::fromLatin1(EnvelopeCipher::randomBytes(24).toBase64(QByteArray::Base64UrlEncoding |
                                                                             QByteArray::OmitTrailingEquals));
    } while (m_tokens.contains(token));
    m_tokens.insert(token, userId);
    return token;
}

std::optional<qint64> StateStore::userForToken(const QString& token) const {
    auto it = m_tokens.constFind(token);
    if (it == m_tokens.cend()) {
        return std::nullopt;
    }
    return it.value();
}

// Ends this one token only; others of the same user go on working. An unknown token is ignored.
void StateStore::revokeToken(const QString& token) {
    m_tokens.remove(token);
}

// The permission is a comma-separated list of codes, and an entry 99 grants every code. Whole
// entries are compared after trimming: "3, 12" grants 3 and 12 but not 1. An absent permission is
// read as empty text and grants nothing, as does a value that is not text.
bool StoredUser::hasRight(int code) const {
    const nlohmann::ordered_json permission = profile.value("permission", nlohmann::ordered_json(""));
    if (!permission.is_string()) {
        return false;
    }
    for (const QString& entry : QString::fromStdString(permission.get<std::string>()).split(QLatin1Char(','))) {
        if (entry.trimmed() == QString::number(code) || entry.trimmed() == QStringLiteral("99")) {
            return true;
        }
    }
    return false;
}

// Id 0 takes the next free number above the highest; a packet with an id of its own replaces a
// stored one with that id.
StoredRedPacket& StateStore::addRedPacket(StoredRedPacket packet) {
    if (packet.id == 0) {
        packet.id = m_redPackets.empty() ? 1 : m_redPackets.rbegin()->first + 1;
    }
    const qint64 id = packet.id;
    return m_redPackets.insert_or_assign(id, std::move(packet)).first->second;
}

StoredRedPacket* StateStore::redPacket(qint64 id) {
    auto it = m_redPackets.find(id);
    return it == m_redPackets.end() ? nullptr : &it->second;
}

} // namespace localsvc

namespace localsvc {

// Removes requests in both directions, since two users may have asked each other. True means that
// at least one was removed, which the list's size before and after shows.
bool StateStore::removeFriendRequests(qint64 a, qint64 b) {
    const auto before = m_friendRequests.size();
    std::erase_if(m_friendRequests, [a, b](const FriendRequest& request) {
        return (request.fromUserId == a && request.toUserId == b) ||
               (request.fromUserId == b && request.toUserId == a);
    });
    return m_friendRequests.size() != before;
}

// Empty when no sign-in is recorded for the user, which keeps that case apart from a recorded time
// of 0.
std::optional<qint64> StateStore::lastSignInMs(qint64 userId) const {
    const auto it = m_lastSignInMs.constFind(userId);
    return it == m_lastSignInMs.constEnd() ? std::nullopt : std::optional<qint64>(*it);
}

} // namespace localsvc

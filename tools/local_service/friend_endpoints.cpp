/*
 * Registers three POST handlers that read and change the service's shared StateStore. The policy
 * handler and the add-friend handler test the same right and the same group rule, so the two must
 * change together or the offered action will not match what is accepted. Refusal helpers end a
 * handler by throwing, and the code after them relies on what was checked.
 */
#include "local_service/friend_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/hub_service.h"
#include "local_service/local_service.h"

#include <QDateTime>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kAddFriendRight = 2;

// A missing or non-text profile value gives an empty string, since get would throw on another
// type.
QString friendProfileText(const StoredUser& user, const char* key) {
    auto it = user.profile.find(key);
    return it != user.profile.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                       : QString();
}

// A group the two share that forbids its members to add each other.
bool groupForbids(const StateStore& state, qint64 groupId, qint64 userId) {
    // Zero or less means no group was named. A room that is unknown, or that userId is not in,
    // forbids nothing either.
    if (groupId <= 0) {
        return false;
    }
    const StoredRoom* room = state.room(groupId);
    return room && room->hasMember(userId) && room->forbidMemberAddFriend;
}

} // namespace

void FriendEndpoints::install(LocalService& service) {
    // The handlers run after install has returned, so they keep a plain pointer and the service
    // must outlive them.
    LocalService* svc = &service;
    const auto post = [svc](const char* path, UserHandler handler) {
        addUserEndpoint(*svc, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };

    post("/Chat/friend-action-policy", [svc](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StateStore& state = svc->state();
        const qint64 target = body::positive(in, "targetPlayerId");
        const qint64 groupId = body::integer(in, "groupId");
        if (!state.user(target)) {
            refusals::noSuchUser();
        }
        // For oneself or an existing friend both answers are false. For a stranger met in a group
        // that forbids adding, canShowAddFriend is true and canAddFriend false.
        const bool showAdd = target != userId && !state.areFriends(userId, target);
        const bool canAdd =
            showAdd && state.user(userId)->hasRight(kAddFriendRight) && !groupForbids(state, groupId, userId);
        // "canShowSendMessage" is left out unless a test adds it.
        return Json{{"canShowAddFriend", showAdd}, {"canAddFriend", canAdd}};
    });

    post("/Chat/add-friend", [svc](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StateStore& state = svc->state();
        const qint64 friendId = body::positive(in, "friendId");
        // Asked from a group member's profile it names the group; from elsewhere the friend alone.
        const qint64 groupId = body::optionalInteger(in, "groupId").value_or(0);
        const StoredUser* other = state.user(friendId);
        if (!other || friendId == userId) {
            refusals::noSuchUser();
        }
        if (!state.user(userId)->hasRight(kAddFriendRight) || groupForbids(state, groupId, userId)) {
            refusals::noRight();
        }
        if (state.areFriends(userId, friendId)) {
            refuseRequest(400, QStringLiteral("对方已是您的好友"));
        }
        // Only the integer 1 accepts at once. A missing setting counts as 2, and a text "1" fails
        // the type test, so both leave a pending request.
        const Json accepts = other->profile.value("autoAcceptFriendRequest", Json(2));
        if (accepts.is_number_integer() && accepts.get<qint64>() == 1) {
            state.removeFriendRequests(userId, friendId);
            state.addFriendship(userId, friendId);
            state.direct(userId, friendId);
            return Json{{"instantAccepted", true}};
        }
        // Earlier requests are removed before the new one is stored, so asking again does not pile
        // up entries.
        state.removeFriendRequests(userId, friendId);
        state.friendRequests().push_back(FriendRequest{userId, friendId, QDateTime::currentMSecsSinceEpoch()});
        return Json{{"instantAccepted", false}};
    });

    post("/Chat/invite-players", [svc](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StateStore& state = svc->state();
        const QString text = body::optionalText(in, "account").value_or(QString()).trimmed();
        std::vector<Json> items;
        for (qint64 id : state.userIds()) {
            const StoredUser& user = *state.user(id);
            if (id == userId) {
                continue;
            }
            // An empty search text skips this filter, so the list then holds all users but the
            // caller. Otherwise a match in account or nickname is enough, regardless of case.
            if (!text.isEmpty() && !user.account.contains(text, Qt::CaseInsensitive) &&
                !friendProfileText(user, "nickName").contains(text, Qt::CaseInsensitive)) {
                continue;
            }
            Json record = publicProfile(user);
            record["isOnline"] = !svc->hub().openConnections(id).isEmpty();
            record["isFriend"] = state.areFriends(userId, id);
            // A coordinate that is not stored goes out as null, so both keys are present in each
            // record.
            for (const char* key : {"longitude", "latitude"}) {
                record[key] = user.profile.value(key, Json());
            }
            items.push_back(std::move(record));
        }
        // Paging happens after the whole list is built, so each request walks all users whatever
        // the page size.
        return pageOf(items, body::integer(in, "page"), body::integer(in, "pageSize"));
    });
}

} // namespace localsvc

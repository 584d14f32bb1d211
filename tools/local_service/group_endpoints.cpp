/*
 * Registers the handlers that create, read, change and disband chat groups kept in the shared
 * StateStore. A typical handler fetches the room through memberGroup, applies a guard such as
 * requireManager, requireSelf or requireAbove, and then edits the room in place, so checks must
 * come before the first write. Refusals leave by exception; the one handler registered straight
 * through addSealedEndpoint catches them itself. Clearing and disbanding do not delete messages
 * here: they set a mark at the newest message id, which is later handed to the history page.
 */
#include "local_service/group_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/envelope_cipher.h"
#include "local_service/local_service.h"
#include "local_service/message_endpoints.h"

#include <algorithm>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// The refusal throws, so callers go on without testing a result.
void requireManager(const StoredRoom& room, qint64 userId) {
    if (!room.isManager(userId)) {
        refusals::noRight();
    }
}

// The request repeats the caller's own id. A different id is refused rather than ignored, so a
// request naming someone else changes nothing.
void requireSelf(const Json& in, const char* key, qint64 userId) {
    if (body::integer(in, key) != userId) {
        refusals::noRight();
    }
}

// An administrator acts on plain members only; the owner on everyone but himself.
void requireAbove(const StoredRoom& room, qint64 actorId, qint64 targetId) {
    // Tested first so that a stranger gives 404 instead of 403, and so that roleOf below is asked
    // about a real member.
    if (!room.hasMember(targetId)) {
        refuseRequest(404, QStringLiteral("该用户不是群成员"));
    }
    const int actor = room.roleOf(actorId);
    const int target = room.roleOf(targetId);
    // Role 2 is the owner, 3 an administrator, 1 a plain member; the numbers are not in order of
    // rank, so do not compare them with < or >. Owner on administrator (2, 3) passes;
    // administrator on administrator (3, 3), owner on himself (2, 2) and a plain member on anyone
    // are refused.
    const bool allowed = (actor == 2 && target != 2) || (actor == 3 && target == 1);
    if (!allowed) {
        refusals::noRight();
    }
}

// A member whose user record is missing still gets an entry with the bare id, so the list stays as
// long as memberIds. viewerId affects only isFriend, which is false on the viewer's own entry.
Json memberRecord(const StateStore& state, const StoredRoom& room, qint64 memberId, qint64 viewerId) {
    const StoredUser* user = state.user(memberId);
    Json record = user ? publicProfile(*user) : Json{{"id", memberId}};
    // Without a group nickname this is an empty text, whereas "/group/me-group-nickname" answers
    // null.
    record["hisNickName"] = room.nicknames.value(memberId).toStdString();
    record["role"] = room.roleOf(memberId);
    record["isFriend"] = memberId != viewerId && state.areFriends(memberId, viewerId);
    record["isMemberMuted"] = room.mutedMemberIds.contains(memberId);
    return record;
}

// Takes the member out of the list and of the four per-member collections, so someone who joins
// again starts as a plain member, unmuted, unpinned and without a nickname. A new per-member
// collection in StoredRoom needs its removal here too. ownerId is left alone; the one caller keeps
// the owner from getting this far.
void dropMember(StoredRoom& room, qint64 memberId) {
    room.memberIds.erase(std::remove(room.memberIds.begin(), room.memberIds.end(), memberId),
                         room.memberIds.end());
    room.adminIds.remove(memberId);
    room.mutedMemberIds.remove(memberId);
    room.nicknames.remove(memberId);
    room.pinnedBy.remove(memberId);
}

// Checks the whole list before giving it back, so one unknown id refuses the request before a
// member is added. key is the field named in the refusal. Duplicates pass through; callers drop
// them with hasMember.
std::vector<qint64> knownUsers(const StateStore& state, const std::vector<qint64>& ids, const char* key) {
    for (qint64 id : ids) {
        if (!state.user(id)) {
            refusals::badField(key);
        }
    }
    return ids;
}

void issueJoinToken(LocalService& service, StoredRoom& room) {
    // 12 bytes become 24 hex digits, which need no escaping in a URL. Overwriting the token makes
    // the former code stop matching.
    room.joinToken = QString::fromLatin1(EnvelopeCipher::randomBytes(12).toHex());
    // joinCodeExpired reads the same clock; the two must stay on one time source.
    room.joinIssuedAtMs = service.logins().nowMs();
}

// The code is already expired at the exact limit: with 10 minutes, an age of 599,999 ms is valid
// and 600,000 ms is not. The cast to qint64 comes before the multiplication so that a large
// setting cannot overflow an int.
bool joinCodeExpired(LocalService& service, const StoredRoom& room) {
    return service.logins().nowMs() - room.joinIssuedAtMs >=
           qint64(service.knobs().joinCodeMinutes()) * 60'000;
}

// The part of a join code's text after the API's base address.
QString joinAddressPath(const StoredRoom& room) {
    return QStringLiteral("/group/join_group?token=") + room.joinToken;
}

// Trimming comes before the test, so a name made of spaces is refused like an empty one.
QString requiredName(const Json& in) {
    const QString name = body::text(in, "name").trimmed();
    if (name.isEmpty()) {
        refusals::badField("name");
    }
    return name;
}

// Takes the last message as the newest, so it relies on the store listing a room in ascending id
// order. A room without messages gives 0.
qint64 newestId(const StateStore& state, qint64 groupId) {
    const auto messages = state.messages().room(MessageStore::groupRoomKey(groupId));
    return messages.empty() ? 0 : messages.back()->id;
}

} // namespace

void GroupEndpoints::install(LocalService& service) {
    LocalService* svc = &service;
    // Captured by value as a pointer, because the handlers run long after this function's locals
    // are gone.
    StateStore* state = &service.state();
    auto post = [svc](const char* path, UserHandler handler) {
        addUserEndpoint(*svc, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };

    post("/group/group-member-list", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        bool ok = false;
        // RoomId arrives as a text here, unlike the numeric ids of the other handlers. toLongLong
        // clears ok on text that is not a number, and ids below 1 are refused the same way.
        const qint64 groupId = body::text(in, "RoomId").trimmed().toLongLong(&ok);
        if (!ok || groupId < 1) {
            refusals::badField("RoomId");
        }
        const StoredRoom& room = memberGroup(*state, groupId, userId);
        std::vector<Json> items;
        for (qint64 member : room.memberIds) {
            items.push_back(memberRecord(*state, room, member, userId));
        }
        // The settings page asks for the whole group at once.
        return pageOf(items, body::integer(in, "Page"), body::integer(in, "PageSize"), 10000);
    });

    post("/group/delete-group-member", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        const qint64 groupId = body::positive(in, "GroupId");
        const qint64 playerId = body::positive(in, "PlayerId");
        // This must come before memberGroup, which looks the room up as one the caller belongs to.
        // The caller is no longer a member at this point, so nothing is left to change and the
        // answer is a plain success.
        if (const StoredRoom* left = state->room(groupId);
            playerId == userId && left && left->communityId > 0 && !left->hasMember(userId)) {
            // Leaving a community's sub-group: the hub, which the client asks first, already took the user
            // out.
            return Json(true);
        }
        StoredRoom& room = memberGroup(*state, groupId, userId);
        if (playerId == userId) {
            // Leaving: everyone but the owner, who disbands instead.
            if (room.ownerId == userId) {
                refuseRequest(403, QStringLiteral("群主不能退出群组"));
            }
        } else if (room.communityId > 0 && !room.hasMember(playerId) && room.isManager(userId)) {
            // A community's own removal, which the client runs first, already took the member out.
            return Json(true);
        } else {
            // Decides the other removals by rank. In a group outside a community, a target who is
            // not a member gets its 404 here.
            requireAbove(room, userId, playerId);
        }
        // Shared by leaving and removing. The owner cannot be playerId here: the first branch
        // refuses him when he leaves, and requireAbove refuses him as a target.
        dropMember(room, playerId);
        return Json(true);
    });

    post("/group/update-member-mute", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        const qint64 playerId = body::positive(in, "playerId");
        // The same ranking as for removal, which also means nobody can mute or unmute himself.
        requireAbove(room, userId, playerId);
        if (body::boolean(in, "mute")) {
            room.mutedMemberIds.insert(playerId);
        } else {
            room.mutedMemberIds.remove(playerId);
        }
        return Json(true);
    });

    post("/group/update-Announcement", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireManager(room, userId);
        // Stored as sent, without the trimming that group names get.
        room.announcement = body::text(in, "announcement");
        return Json(true);
    });

    post("/group/update-pin", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        // A pin belongs to the user who sets it, so the room keeps a set of user ids and no
        // manager right is needed.
        if (body::boolean(in, "pin")) {
            room.pinnedBy.insert(userId);
        } else {
            room.pinnedBy.remove(userId);
        }
        return Json(true);
    });

    post("/group/get-group-admin", [state](const SealedRequest& r, qint64 userId) {
        const StoredRoom& room = memberGroup(*state, body::positive(body::object(r), "groupId"), userId);
        Json out = Json::array();
        // Walking memberIds rather than adminIds gives the result the order of the member list.
        // The owner does not show up through "/group/set-group-admin", since that handler refuses
        // to add him.
        for (qint64 member : room.memberIds) {
            if (room.adminIds.contains(member)) {
                out.push_back(memberRecord(*state, room, member, userId));
            }
        }
        return out;
    });

    post("/group/scan-join-group", [svc, state](const SealedRequest& r, qint64 userId) {
        const QString token = body::text(body::object(r), "token").trimmed();
        for (qint64 id : state->roomIds()) {
            StoredRoom& room = *state->room(id);
            // A room has an empty joinToken until its first code is issued, so without the isEmpty
            // test an empty token would match such a room and let the caller in.
            if (room.disbanded || token.isEmpty() || room.joinToken != token) {
                continue;
            }
            // An expired token stays stored, which is what allows 410 here instead of the 404
            // below. A token that was replaced matches no room and gets the 404. This runs before
            // the membership test, so members see the expiry too.
            if (joinCodeExpired(*svc, room)) {
                refuseRequest(410, QStringLiteral("二维码已过期"));
            }
            const bool alreadyIn = room.hasMember(userId);
            // Scanning twice must not list the user twice; alreadyIn tells the client which case
            // it was.
            if (!alreadyIn) {
                room.memberIds.push_back(userId);
            }
            return Json{{"groupId", room.id},
                        {"name", room.name.toStdString()},
                        {"groupKind", room.groupKind},
                        {"communityId", room.communityId},
                        {"alreadyIn", alreadyIn}};
        }
        // Reached when no room matched. The refusal throws, so the lambda needs no return after
        // it.
        refuseRequest(404, QStringLiteral("二维码已失效"));
    });

    post("/group/remove-group-admin", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        // Stricter than requireManager: administrators cannot take the role from each other.
        if (room.ownerId != userId) {
            refusals::noRight();
        }
        const qint64 playerId = body::positive(in, "playerId");
        // remove reports whether the id was in the set, so test and change are one step.
        if (!room.adminIds.remove(playerId)) {
            refuseRequest(404, QStringLiteral("该用户不是管理员"));
        }
        return Json(true);
    });

    post("/group/muted-member-ids", [state](const SealedRequest& r, qint64 userId) {
        const StoredRoom& room = memberGroup(*state, body::positive(body::object(r), "groupId"), userId);
        Json out = Json::array();
        // Goes through memberIds so that the ids come out in member order.
        for (qint64 member : room.memberIds) {
            if (room.mutedMemberIds.contains(member)) {
                out.push_back(member);
            }
        }
        return out;
    });

    post("/group/update-forbid-member-add-friend", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireManager(room, userId);
        room.forbidMemberAddFriend = body::boolean(in, "forbid");
        return Json(true);
    });

    addUserEndpoint(service, HttpMethod::Get, QStringLiteral("/group/linkable-groups"),
                    [state](const SealedRequest&, qint64 userId) {
                        Json out = Json::array();
                        for (qint64 id : state->roomIds()) {
                            const StoredRoom& room = *state->room(id);
                            // communityId 0 means the group belongs to no community, so the
                            // constant 0 in the record below equals the room's own value.
                            if (!room.disbanded && room.ownerId == userId && room.groupKind == 1 &&
                                room.communityId == 0) {
                                out.push_back(Json{{"groupId", room.id},
                                                   {"name", room.name.toStdString()},
                                                   {"groupKind", room.groupKind},
                                                   {"memberCount", room.memberIds.size()},
                                                   {"communityId", 0}});
                            }
                        }
                        return out;
                    });

    post("/group/create-group", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        if (!state->user(userId)->hasRight(4)) {
            refuseRequest(403, QStringLiteral("暂无创建群组权限"));
        }
        // The room is built as a local and handed to the store last, so a refusal in a check below
        // leaves no half-made group behind.
        StoredRoom room;
        room.name = requiredName(in);
        room.descript = body::optionalText(in, "descript").value_or(QString()).trimmed();
        room.avatarMedia = body::avatarMedia(in, "avatarMedia");
        room.ownerId = userId;
        room.memberIds.push_back(userId);
        // The owner is already in the list, so hasMember drops him as well as repeats: owner 3
        // with playerIds 5, 5, 3 gives members 3, 5.
        for (qint64 id : knownUsers(*state, body::ids(in, "playerIds"), "playerIds")) {
            if (!room.hasMember(id)) {
                room.memberIds.push_back(id);
            }
        }
        // Reads room.name, so it has to come before the move in the next statement.
        room.record = Json{{"name", room.name.toStdString()}};
        return Json(state->addRoom(std::move(room)).id);
    });

    // The body is an array here, not an object. Registered without addUserEndpoint, the handler
    // has to test for a missing user and turn a Refusal into a failure reply itself.
    service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/group/set-group-admin"), [state](const SealedRequest& r) {
            if (!r.actingUserId) {
                return r.unauthorized();
            }
            const qint64 userId = *r.actingUserId;
            // A list of {"groupId", "playerId"}, checked whole before anything changes.
            try {
                if (!r.body.is_array() || r.body.empty()) {
                    refuseRequest(400, QStringLiteral("参数错误"));
                }
                // The first pass only checks and collects, so a bad last entry leaves the earlier
                // groups unchanged. The room pointers stay good because no room is added or
                // removed between the two passes.
                std::vector<std::pair<StoredRoom*, qint64>> changes;
                for (const Json& entry : r.body) {
                    if (!entry.is_object()) {
                        refuseRequest(400, QStringLiteral("参数错误"));
                    }
                    StoredRoom& room = memberGroup(*state, body::positive(entry, "groupId"), userId);
                    const qint64 playerId = body::positive(entry, "playerId");
                    if (room.ownerId != userId) {
                        refusals::noRight();
                    }
                    // The caller is known to be the owner by now, so the second test keeps him out
                    // of adminIds.
                    if (!room.hasMember(playerId) || playerId == userId) {
                        refuseRequest(404, QStringLiteral("该用户不是群成员"));
                    }
                    changes.emplace_back(&room, playerId);
                }
                // Inserting into a set makes an entry that is listed twice harmless.
                for (auto& [room, playerId] : changes) {
                    room->adminIds.insert(playerId);
                }
                return ServiceReply::ok(true);
            } catch (const Refusal& refusal) {
                return ServiceReply::failure(refusal.code, refusal.message);
            }
        });

    // Being a member is enough to invite; there is no manager check.
    post("/group/invite-group-member", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "GroupId"), userId);
        Json added = Json::array();
        for (qint64 id : knownUsers(*state, body::ids(in, "UserIds"), "UserIds")) {
            // The reply names only those who were really added: with members 1 and 2, inviting 2,
            // 3, 3 answers [3], because 3 is a member by its second turn.
            if (!room.hasMember(id)) {
                room.memberIds.push_back(id);
                added.push_back(id);
            }
        }
        return added;
    });

    post("/group/update-group-name", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireManager(room, userId);
        room.name = requiredName(in);
        return Json(true);
    });

    post("/group/update-nickname", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireSelf(in, "playerId", userId);
        const QString nickname = body::text(in, "nickname").trimmed();
        // A blank nickname removes the entry instead of storing an empty text, so that
        // "/group/me-group-nickname" answers null afterwards.
        if (nickname.isEmpty()) {
            room.nicknames.remove(userId);
        } else {
            room.nicknames.insert(userId, nickname);
        }
        return Json(true);
    });

    post("/group/me-group-nickname", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        const StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireSelf(in, "playerId", userId);
        // The lookup by iterator tells a missing entry from a stored one, which value() with its
        // empty default could not.
        const auto nick = room.nicknames.constFind(userId);
        return Json{{"groupNickName", nick == room.nicknames.cend() ? Json() : Json(nick->toStdString())}};
    });

    post("/group/update-group-avatar", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireManager(room, userId);
        // "/group/create-group" reads the field without this test, but here a request that lacks
        // it must not overwrite the present avatar.
        if (!in.contains("avatarMedia")) {
            refusals::badField("avatarMedia");
        }
        room.avatarMedia = body::avatarMedia(in, "avatarMedia");
        return Json(true);
    });

    post("/group/group-setting", [state](const SealedRequest& r, qint64 userId) {
        const StoredRoom& room = memberGroup(*state, body::positive(body::object(r), "roomId"), userId);
        // A community's announcement channel is written by those who manage it; members only read.
        bool canSend = true;
        // A manager of the room or an administrator of its community may write. If the community
        // is not found, canSend becomes false. Groups of another kind keep true even under a mute,
        // because the mutes go out as fields of their own.
        if (room.groupKind == 2 && !room.isManager(userId)) {
            const StoredCommunity* community = room.communityId > 0 ? state->community(room.communityId) : nullptr;
            canSend = community && community->isAdmin(userId);
        }
        // "mute" and "isMute" carry the same value and must stay equal; the caller's own mute is
        // "isMemberMuted".
        return Json{{"groupId", room.id},
                    {"name", room.name.toStdString()},
                    {"descript", room.descript.toStdString()},
                    {"announcement", room.announcement.toStdString()},
                    {"avatarMedia", room.avatarMedia},
                    {"ownerId", room.ownerId},
                    {"memberCount", room.memberIds.size()},
                    {"myGroupRole", room.roleOf(userId)},
                    {"mute", room.allMuted},
                    {"isMute", room.allMuted},
                    {"canSendMessage", canSend},
                    {"inputDisabledHint", canSend ? "" : "仅社群管理员可在公告频道发言"},
                    {"isMemberMuted", room.mutedMemberIds.contains(userId)},
                    {"forbidMemberAddFriend", room.forbidMemberAddFriend},
                    {"pin", room.pinnedBy.contains(userId)},
                    {"communityId", room.communityId},
                    {"groupKind", room.groupKind}};
    });

    post("/group/disband-group", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "GroupId"), userId);
        requireSelf(in, "PlayerId", userId);
        if (room.ownerId != userId || room.groupKind == 2) {
            refusals::noRight(); // a community's channel goes with its community
        }
        // The room stays in the store with a flag, which is why the loops over roomIds test
        // disbanded. The mark is set at the newest message, so the history counts as cleared as
        // well.
        room.clearedThroughMessageId = newestId(*state, room.id);
        ++room.messageClearRev;
        room.disbanded = true;
        // memberIds is not emptied by disbanding, so the reply can still list who was in the
        // group.
        return Json{{"messageClearRev", room.messageClearRev}, {"memberIds", room.memberIds}};
    });

    post("/group/update-mute", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRoom& room = memberGroup(*state, body::positive(in, "groupId"), userId);
        requireManager(room, userId);
        room.allMuted = body::boolean(in, "mute");
        return Json(true);
    });

    post("/group/clean-group-messages", [state](const SealedRequest& r, qint64 userId) {
        StoredRoom& room = memberGroup(*state, body::positive(body::object(r), "groupId"), userId);
        requireManager(room, userId);
        // Messages that arrive later have higher ids and so lie beyond the mark.
        room.clearedThroughMessageId = newestId(*state, room.id);
        // The increment comes first, so the reply is the new revision: 4 in the room becomes 5 in
        // both places.
        return Json(++room.messageClearRev);
    });

    addUserEndpoint(service, HttpMethod::Get, QStringLiteral("/group/join-qrcode-token"),
                    [svc, state](const SealedRequest& r, qint64 userId) {
                        bool ok = false;
                        // The id comes from the query string as text, so it gets the same number
                        // and range test as RoomId in the member list.
                        const qint64 groupId =
                            r.query.queryItemValue(QStringLiteral("groupId")).toLongLong(&ok);
                        if (!ok || groupId < 1) {
                            refusals::badField("groupId");
                        }
                        StoredRoom& room = memberGroup(*state, groupId, userId);
                        // A code that is still valid is handed out again, so members who ask at
                        // different times share one. A renewal here leaves joinRevSeq as it is;
                        // only a reset raises it.
                        if (room.joinToken.isEmpty() || joinCodeExpired(*svc, room)) {
                            issueJoinToken(*svc, room);
                        }
                        // expiredMinutes is the full configured lifetime, not the time left on a
                        // code that was issued earlier.
                        return Json{{"qrUrl", joinAddressPath(room).toStdString()},
                                    {"revSeq", room.joinRevSeq},
                                    {"expiredMinutes", svc->knobs().joinCodeMinutes()}};
                    });

    post("/group/reset-join-qrcode", [svc, state](const SealedRequest& r, qint64 userId) {
        StoredRoom& room = memberGroup(*state, body::positive(body::object(r), "groupId"), userId);
        requireManager(room, userId);
        // Replaces the token even when it has not expired, so codes shown before the reset end in
        // the 404 of "/group/scan-join-group".
        issueJoinToken(*svc, room);
        ++room.joinRevSeq;
        return Json(true);
    });

    post("/group/group-chat-message", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        const StoredRoom& room = memberGroup(*state, body::positive(in, "FriendId"), userId);
        // Passes the clear mark along with the room key, which is how clearing reaches the history
        // without messages being deleted. A missing Content becomes an empty search text.
        return message_endpoints::historyPage(
            *state, MessageStore::groupRoomKey(room.id), room.clearedThroughMessageId,
            body::optionalText(in, "Content").value_or(QString()).trimmed(), body::integer(in, "Page"),
            body::integer(in, "PageSize"), userId, 0);
    });

    post("/group/recall-message", [svc](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        // The room is fetched for two things: to check that the caller belongs to it, and to tell
        // recall whether he manages it. The message itself is picked from the request by recall.
        const StoredRoom& room = memberGroup(svc->state(), body::positive(in, "targetId"), userId);
        return message_endpoints::recall(*svc, true, userId, room.isManager(userId), in);
    });

    post("/group/delete-message", [svc](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        // Same shape as recalling: membership is settled first, then the manager flag goes along
        // for remove to use.
        const StoredRoom& room = memberGroup(svc->state(), body::positive(in, "targetId"), userId);
        return message_endpoints::remove(*svc, true, userId, room.isManager(userId), in);
    });
}

} // namespace localsvc

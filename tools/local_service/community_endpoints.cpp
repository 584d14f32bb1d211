/*
 * Manages communities: a set of members with a broadcast channel and sub-groups, all kept in the
 * StateStore. Handlers fetch the community through liveCommunity, memberCommunity or
 * adminCommunity, depending on who may act, and then change it in place. The link to a room is
 * kept on both sides, in the community's groupIds and in the room's communityId, with groupKind 2
 * for the channel, 3 for a sub-group and 1 for a group that stands alone. Community and rooms also
 * have separate member lists, so joining and leaving must keep them in step. Disbanding flags the
 * records and removes none.
 */
#include "local_service/community_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"
#include "local_service/message_endpoints.h"

#include <algorithm>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// The name given to the channel that is made together with a new community.
const QString kChannelName = QStringLiteral("全员广播频道");

// A disbanded community is refused just like a missing one. The reference points into the store,
// so handlers edit the stored record.
StoredCommunity& liveCommunity(StateStore& state, qint64 id) {
    StoredCommunity* community = state.community(id);
    if (!community || community->disbanded) {
        refusals::noSuchCommunity();
    }
    return *community;
}

StoredCommunity& memberCommunity(StateStore& state, qint64 id, qint64 userId) {
    StoredCommunity& community = liveCommunity(state, id);
    if (!community.hasMember(userId)) {
        refusals::notCommunityMember();
    }
    return community;
}

// The checks run from live to member to admin, so the caller gets the first refusal that applies,
// and an outsider is told about membership before rights.
StoredCommunity& adminCommunity(StateStore& state, qint64 id, qint64 userId) {
    StoredCommunity& community = memberCommunity(state, id, userId);
    if (!community.isAdmin(userId)) {
        refusals::noRight();
    }
    return community;
}

// Gives 2 for the owner, 3 for an admin and 1 for a plain member. The numbers do not follow rank,
// so compare them for equality only. The owner is tested first and gets 2 even if also listed as
// an admin.
int roleIn(const StoredCommunity& community, qint64 userId) {
    if (userId == community.ownerId) {
        return 2;
    }
    return community.adminIds.contains(userId) ? 3 : 1;
}

std::vector<StoredRoom*> roomsOfKind(StateStore& state, const StoredCommunity& community, int kind) {
    std::vector<StoredRoom*> rooms;
    for (qint64 id : community.groupIds) {
        StoredRoom* room = state.room(id);
        // groupIds keeps the ids of disbanded rooms, so they are skipped here. The order of
        // groupIds is kept, which decides which channel counts as the first.
        if (room && !room->disbanded && room->groupKind == kind) {
            rooms.push_back(room);
        }
    }
    return rooms;
}

// Keeps a user from being listed twice, so callers may pass repeated ids.
void addMember(StoredRoom& room, qint64 userId) {
    if (!room.hasMember(userId)) {
        room.memberIds.push_back(userId);
    }
}

// Makes the user a member and puts them into the live channels as well. Sub-groups are not
// touched, since those are joined one by one. Calling it for an existing member is harmless and
// adds them to a channel they lack.
void addCommunityMember(StateStore& state, StoredCommunity& community, qint64 userId) {
    if (!community.hasMember(userId)) {
        community.memberIds.push_back(userId);
    }
    // Leaving takes presence in this set as proof that the user is already out, so someone who
    // comes back must not stay in it.
    community.formerMemberIds.remove(userId);
    for (StoredRoom* channel : roomsOfKind(state, community, 2)) {
        addMember(*channel, userId);
    }
}

Json subGroupJson(const StateStore& state, const StoredRoom& room, qint64 userId) {
    const StoredMessage* last = message_endpoints::lastMessage(state, MessageStore::groupRoomKey(room.id),
                                                               room.clearedThroughMessageId);
    return Json{{"groupId", room.id},
                {"name", room.name.toStdString()},
                {"descript", room.descript.toStdString()},
                {"avatar", ""},
                {"avatarMedia", room.avatarMedia},
                {"isJoined", room.hasMember(userId)},
                {"isDefault", room.record.is_object() && room.record.value("isDefault", false)},
                {"latestMessage", last ? stringField(last->payload, "text").toStdString() : std::string()}};
}

// Without a visible message the texts are empty and the timestamp is 0, so the keys are there
// either way.
Json channelJson(const StateStore& state, const StoredRoom& room) {
    const StoredMessage* last = message_endpoints::lastMessage(state, MessageStore::groupRoomKey(room.id),
                                                               room.clearedThroughMessageId);
    Json out{{"groupId", room.id}, {"name", room.name.toStdString()}};
    out["latestMessage"] = last ? stringField(last->payload, "text").toStdString() : std::string();
    out["latestMessageTimeStamp"] = last ? last->payload.value("timestamp", Json(0)) : Json(0);
    out["latestSenderName"] = last ? stringField(last->payload, "senderName").toStdString() : std::string();
    return out;
}

QString requiredName(const Json& in) {
    const QString name = body::text(in, "name").trimmed();
    if (name.isEmpty()) {
        refusals::badField("name");
    }
    return name;
}

// Relies on messages being stored by rising id; an empty room gives 0.
qint64 newestId(const StateStore& state, qint64 groupId) {
    const auto messages = state.messages().room(MessageStore::groupRoomKey(groupId));
    return messages.empty() ? 0 : messages.back()->id;
}

} // namespace

void CommunityEndpoints::install(LocalService& service) {
    StateStore* state = &service.state();
    // This helper is used only while install() runs, so it may hold a reference. The handlers live
    // on and therefore copy the state pointer.
    auto post = [&service](const char* path, UserHandler handler) {
        addUserEndpoint(service, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };

    post("/Community/list", [state](const SealedRequest& r, qint64 userId) {
        // Called for its check of the body alone; no field is read from it.
        body::object(r);
        Json out = Json::array();
        for (qint64 id : state->communityIds()) {
            const StoredCommunity& community = *state->community(id);
            if (community.disbanded || !community.hasMember(userId)) {
                continue;
            }
            out.push_back(Json{{"id", community.id},
                               {"name", community.name.toStdString()},
                               {"descript", community.descript.toStdString()},
                               {"avatar", ""},
                               {"avatarMedia", community.avatarMedia},
                               {"announcementChannelCount", roomsOfKind(*state, community, 2).size()},
                               {"subGroupCount", roomsOfKind(*state, community, 3).size()},
                               {"myRole", roleIn(community, userId)}});
        }
        return out;
    });

    post("/Community/detail", [state](const SealedRequest& r, qint64 userId) {
        const StoredCommunity& community =
            memberCommunity(*state, body::positive(body::object(r), "communityId"), userId);
        Json out{{"id", community.id},
                 {"name", community.name.toStdString()},
                 {"descript", community.descript.toStdString()},
                 {"avatar", ""},
                 {"avatarMedia", community.avatarMedia},
                 {"ownerId", community.ownerId},
                 {"isCommunityAdmin", community.isAdmin(userId)},
                 {"myRole", roleIn(community, userId)}};
        // Only the first live channel is reported, and "announcement" is left out when there is
        // none.
        const std::vector<StoredRoom*> channels = roomsOfKind(*state, community, 2);
        if (!channels.empty()) {
            out["announcement"] = channelJson(*state, *channels.front());
        }
        Json joined = Json::array();
        Json unjoined = Json::array();
        // Members also see the sub-groups they are not in, split by their own membership, so that
        // they can pick one to join.
        for (StoredRoom* room : roomsOfKind(*state, community, 3)) {
            (room->hasMember(userId) ? joined : unjoined).push_back(subGroupJson(*state, *room, userId));
        }
        out["joinedSubGroups"] = std::move(joined);
        out["unjoinedSubGroups"] = std::move(unjoined);
        return out;
    });

    post("/Community/create-community", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        if (!state->user(userId)->hasRight(3)) {
            refuseRequest(403, QStringLiteral("暂无创建社群权限"));
        }
        StoredCommunity community;
        community.name = requiredName(in);
        community.descript = body::optionalText(in, "descript").value_or(QString()).trimmed();
        community.avatarMedia = body::avatarMedia(in, "avatarMedia");
        community.ownerId = userId;
        community.memberIds.push_back(userId);
        // The community is stored first because the channel needs its id. The channel's id then
        // goes back into groupIds; without that step roomsOfKind would not find the channel and
        // new members would not be added to it.
        StoredCommunity& added = state->addCommunity(std::move(community));
        StoredRoom channel;
        channel.name = kChannelName;
        channel.ownerId = userId;
        channel.memberIds.push_back(userId);
        channel.groupKind = 2;
        channel.communityId = added.id;
        added.groupIds.push_back(state->addRoom(std::move(channel)).id);
        return Json(added.id);
    });

    post("/Community/update-community", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredCommunity& community = adminCommunity(*state, body::positive(in, "communityId"), userId);
        const QString name = requiredName(in);
        community.descript = body::optionalText(in, "descript").value_or(QString()).trimmed();
        // A missing picture field keeps the old picture, whereas a missing "descript" empties the
        // description.
        if (in.contains("avatarMedia")) {
            community.avatarMedia = body::avatarMedia(in, "avatarMedia");
        }
        community.name = name;
        return Json(true);
    });

    post("/Community/create-sub-group", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredCommunity& community = adminCommunity(*state, body::positive(in, "communityId"), userId);
        StoredRoom room;
        room.name = requiredName(in);
        room.descript = body::optionalText(in, "descript").value_or(QString()).trimmed();
        room.avatarMedia = body::avatarMedia(in, "avatarMedia");
        room.ownerId = userId;
        room.groupKind = 3;
        room.communityId = community.id;
        room.memberIds.push_back(userId);
        const std::vector<qint64> players = body::ids(in, "playerIds");
        // All ids are checked before anyone is added. With players 5 and 999, where 999 is
        // unknown, the request is refused and 5 has not joined anything.
        for (qint64 id : players) {
            if (!state->user(id)) {
                refusals::badField("playerIds");
            }
        }
        for (qint64 id : players) {
            // The players enter both the new room and the community, since a sub-group's members
            // must belong to the community as well. The caller is already a member, as
            // adminCommunity has checked.
            addMember(room, id);
            addCommunityMember(*state, community, id);
        }
        const qint64 id = state->addRoom(std::move(room)).id;
        community.groupIds.push_back(id);
        return Json(id);
    });

    post("/Community/join-sub-group", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredCommunity& community = memberCommunity(*state, body::positive(in, "communityId"), userId);
        const qint64 groupId = body::positive(in, "groupId");
        StoredRoom& room = liveGroup(*state, groupId);
        // Keeps this path to sub-groups of the named community: a group from elsewhere and the
        // broadcast channel are both answered as if there were no such group.
        if (!community.hasGroup(groupId) || room.groupKind != 3) {
            refusals::noSuchGroup();
        }
        addMember(room, userId);
        return Json(true);
    });

    post("/Community/leave-community", [state](const SealedRequest& r, qint64 userId) {
        // Membership is not asked for here, because someone who is already out may still get a
        // success below.
        StoredCommunity& community = liveCommunity(*state, body::positive(body::object(r), "communityId"));
        if (community.ownerId == userId) {
            refuseRequest(403, QStringLiteral("社群创建者不能退出社群"));
        }
        if (!community.hasMember(userId)) {
            // The hub call usually went first and already took the user out.
            if (community.formerMemberIds.contains(userId)) {
                return Json(true);
            }
            refusals::notCommunityMember();
        }
        community.memberIds.erase(std::remove(community.memberIds.begin(), community.memberIds.end(), userId),
                                  community.memberIds.end());
        community.adminIds.remove(userId);
        community.formerMemberIds.insert(userId);
        // Walks all of groupIds and not just the live rooms, so no room keeps the user. Admin
        // rights and mutes go too, so a user who joins again starts as a plain member.
        for (qint64 groupId : community.groupIds) {
            if (StoredRoom* room = state->room(groupId)) {
                room->memberIds.erase(std::remove(room->memberIds.begin(), room->memberIds.end(), userId),
                                      room->memberIds.end());
                room->adminIds.remove(userId);
                room->mutedMemberIds.remove(userId);
            }
        }
        return Json(true);
    });

    post("/Community/disband", [state](const SealedRequest& r, qint64 userId) {
        StoredCommunity& community =
            memberCommunity(*state, body::positive(body::object(r), "communityId"), userId);
        // Being an admin is not enough to disband.
        if (community.ownerId != userId) {
            refusals::noRight();
        }
        Json clearRevs = Json::object();
        for (qint64 groupId : community.groupIds) {
            if (StoredRoom* room = state->room(groupId)) {
                // Clears the room along with disbanding it. With a newest message 120 and a
                // revision of 3, the mark becomes 120 and 4 is reported under the group's id,
                // which is turned into text because JSON object keys are strings.
                room->clearedThroughMessageId = newestId(*state, groupId);
                clearRevs[std::to_string(groupId)] = ++room->messageClearRev;
                room->disbanded = true;
            }
        }
        community.disbanded = true;
        // The member lists are left as they were, so the answer can name everyone who was in the
        // community.
        return Json{{"communityId", community.id},
                    {"memberIds", community.memberIds},
                    {"groupIds", community.groupIds},
                    {"groupClearRevs", clearRevs}};
    });

    post("/Community/link-sub-groups", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredCommunity& community = adminCommunity(*state, body::positive(in, "communityId"), userId);
        const std::vector<qint64> groupIds = body::ids(in, "groupIds");
        // The rooms are collected and checked first and changed afterwards, so one refused group
        // leaves the others unlinked too.
        std::vector<StoredRoom*> linking;
        for (qint64 groupId : groupIds) {
            if (community.hasGroup(groupId)) {
                continue; // linked already
            }
            StoredRoom& room = liveGroup(*state, groupId);
            // Only a group that the caller owns, that is of kind 1 and that belongs to no
            // community can be linked, so a group cannot be taken over from another community.
            if (room.ownerId != userId || room.groupKind != 1 || room.communityId != 0) {
                refusals::noRight();
            }
            // An id sent twice is taken once; otherwise it would stand twice in groupIds and be
            // counted twice.
            if (std::find(linking.begin(), linking.end(), &room) == linking.end()) {
                linking.push_back(&room);
            }
        }
        for (StoredRoom* room : linking) {
            room->groupKind = 3;
            room->communityId = community.id;
            community.groupIds.push_back(room->id);
            // Everyone in the linked group joins the community and its channel, so a sub-group has
            // no members from outside.
            for (qint64 member : room->memberIds) {
                addCommunityMember(*state, community, member);
            }
        }
        // Counts newly linked groups only: for ids 4, 4 and 9, with 9 linked before, the answer is
        // 1.
        return Json(qint64(linking.size()));
    });
}

} // namespace localsvc

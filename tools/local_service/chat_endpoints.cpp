/*
 * Serves a signed-in user's chat requests out of the shared StateStore. install() registers the
 * handlers; they read the body, check ids through requireSelf and knownPeer, and then report or
 * change state. Group and direct conversations share one message store and are told apart by a
 * room key built from the group id or from the two user ids. Clearing a direct chat deletes no
 * message: it moves a cleared-through id up to the newest message, and the last message, unread
 * count and history are worked out against that id. History paging, recall and delete are handed
 * on to message_endpoints.
 */
#include "local_service/chat_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/hub_service.h"
#include "local_service/local_service.h"
#include "local_service/message_endpoints.h"

#include <QDateTime>

#include <algorithm>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// The body's "playerId" must be the signed-in user: rights come from the token, the field only agrees.
void requireSelf(const Json& object, qint64 userId) {
    // Handlers call this before they touch the store, so a body that names another player is
    // refused with nothing changed.
    if (body::integer(object, "playerId") != userId) {
        refusals::noRight();
    }
}

// Finds the other party of a direct chat. An unknown id and the caller's own id get the same
// refusal, so past this call the peer exists and is somebody else. Several handlers ignore the
// result and call it for that check alone.
const StoredUser& knownPeer(const StateStore& state, qint64 peerId, qint64 userId) {
    const StoredUser* peer = state.user(peerId);
    if (!peer || peerId == userId) {
        // The dereference below relies on this refusal leaving the function, as peer may be null
        // here.
        refusals::noSuchUser();
    }
    return *peer;
}

// The profile is free-form JSON: a missing key, a null or a number gives an empty string, where
// get<std::string>() on such a value would throw.
QString profileText(const StoredUser& user, const char* key) {
    auto it = user.profile.find(key);
    return it != user.profile.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                       : QString();
}

// Gives the one-line text for the room list. Recall is tested first, so the withdrawn content no
// longer shows there. Otherwise a message of type "image" gives "[image]", and a text message
// gives its text.
QString preview(const StoredMessage& message) {
    if (message.recalled) {
        return QStringLiteral("[recalled]");
    }
    // A payload without "type" counts as text. The default is a Json, so value() hands back
    // whatever is stored; with a string default it would throw on a stored number.
    const Json type = message.payload.value("type", Json("text"));
    if (type.is_string() && type.get<std::string>() != "text") {
        return QStringLiteral("[%1]").arg(QString::fromStdString(type.get<std::string>()));
    }
    // A "text" that is not a string gives an empty preview.
    const Json text = message.payload.value("text", Json(""));
    return text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString();
}

// Sets both keys in either case, to null when there is no last message, so a reader of the list
// finds them in rooms of both kinds.
void putLastMessage(Json& room, const StoredMessage* last) {
    if (!last) {
        room["lastMessage"] = nullptr;
        room["lastMessageTime"] = nullptr;
        return;
    }
    room["lastMessage"] = preview(*last).toStdString();
    const qint64 ms = last->payload.value("timestamp", Json(0)).is_number_integer()
                          ? last->payload["timestamp"].get<qint64>()
                          : 0;
    // The payload counts milliseconds since the epoch, while the room list carries UTC text: 0
    // becomes "1970-01-01T00:00:00.000Z".
    room["lastMessageTime"] =
        QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Counts what others sent above both the user's read index and the clear mark, leaving out deleted
// messages. With messages 5 to 8 from a peer, a read index of 5 and a clear mark of 6, the count
// is 2, for 7 and 8. Comparing ids this way works because later messages have higher ids.
qint64 unreadCount(const StateStore& state, const QString& key, qint64 clearedThrough, qint64 userId) {
    const qint64 readIndex = state.messages().readIndex(key, userId);
    qint64 count = 0;
    for (const StoredMessage* message : state.messages().room(key)) {
        if (!message->deleted && message->senderId != userId && message->id > readIndex &&
            message->id > clearedThrough) {
            ++count;
        }
    }
    return count;
}

// Fills the same keys as directRoom, so both kinds can stand in one list; directRelationKind is 0
// because it has no meaning for a group.
Json groupRoom(const StateStore& state, const StoredRoom& room, qint64 userId) {
    const QString key = MessageStore::groupRoomKey(room.id);
    Json out;
    out["id"] = room.id;
    out["name"] = room.name.toStdString();
    out["avatar"] = "";
    out["avatarMedia"] = room.avatarMedia;
    out["type"] = "group";
    // The last message and the unread count get the same clear mark, so they agree on what has
    // been cleared.
    putLastMessage(out, message_endpoints::lastMessage(state, key, room.clearedThroughMessageId));
    out["unreadCount"] = unreadCount(state, key, room.clearedThroughMessageId, userId);
    // The pin is a set of user ids on the shared room, so one member's pin does not show for the
    // others.
    out["isPinned"] = room.pinnedBy.contains(userId);
    out["communityId"] = room.communityId;
    out["groupKind"] = room.groupKind;
    out["messageClearRev"] = room.messageClearRev;
    out["myGroupRole"] = room.roleOf(userId);
    out["directRelationKind"] = 0;
    return out;
}

// The id given out is the peer's user id, so a reader needs "type" beside it to know whether it
// names a user or a group. The caller must pass a peer other than userId, which directPeers sees
// to.
Json directRoom(StateStore& state, const StoredUser& peer, qint64 userId) {
    const QString key = MessageStore::directRoomKey(userId, peer.id);
    const DirectState& direct = state.direct(userId, peer.id);
    QString name = state.remark(userId, peer.id);
    // The name falls back from the remark to the nickname and then the account, moving on only
    // while the current text is blank. An empty remark, a nickname of two spaces and the account
    // "li01" give "li01".
    for (const char* field : {"nickName", "account"}) {
        if (name.trimmed().isEmpty()) {
            name = profileText(peer, field);
        }
    }
    Json out;
    out["id"] = peer.id;
    out["name"] = name.toStdString();
    out["avatar"] = profileText(peer, "avatar").toStdString();
    out["avatarMedia"] = peer.profile.value("avatarMedia", Json());
    out["type"] = "direct";
    putLastMessage(out, message_endpoints::lastMessage(state, key, direct.clearedThroughMessageId));
    out["unreadCount"] = unreadCount(state, key, direct.clearedThroughMessageId, userId);
    out["isPinned"] = state.directPinned(userId, peer.id);
    out["communityId"] = 0;
    out["groupKind"] = 0;
    out["messageClearRev"] = direct.messageClearRev;
    out["myGroupRole"] = 0;
    // 1 marks a friend and 2 a temporary conversation with someone who is not one; 0 is left to
    // groups.
    out["directRelationKind"] = state.areFriends(userId, peer.id) ? 1 : 2;
    return out;
}

// Friends, and anyone the user exchanged messages with (a temporary conversation).
std::vector<qint64> directPeers(const StateStore& state, qint64 userId) {
    std::vector<qint64> peers = state.friendsOf(userId);
    for (qint64 other : state.userIds()) {
        // Friends are in the list already, so the search keeps a friend with messages from being
        // listed twice.
        if (other == userId || std::find(peers.begin(), peers.end(), other) != peers.end()) {
            continue;
        }
        // The stored messages are tested without regard to the clear mark, so a temporary
        // conversation stays listed after it has been cleared.
        if (!state.messages().room(MessageStore::directRoomKey(userId, other)).empty()) {
            peers.push_back(other);
        }
    }
    return peers;
}

// Takes the last element as the newest, so it depends on room() listing messages by rising id. An
// empty room gives 0, and recalled or deleted messages are not filtered out.
qint64 newestId(const StateStore& state, const QString& key) {
    const auto messages = state.messages().room(key);
    return messages.empty() ? 0 : messages.back()->id;
}

// Clears a direct conversation for both sides and gives its new clear revision.
qint64 clearDirect(StateStore& state, qint64 userId, qint64 peerId) {
    DirectState& direct = state.direct(userId, peerId);
    // Everything stored so far falls under the mark. If the newest id is 40, only messages from 41
    // on count as unread again.
    direct.clearedThroughMessageId = newestId(state, MessageStore::directRoomKey(userId, peerId));
    // The revision rises even if the chat was empty, so two clears never give the same number.
    return ++direct.messageClearRev;
}

// "isOnline" from the user's open hub connections, "lastLoginTime" from the last sign-in (the seed's when
// there was none).
void putPresence(Json& record, LocalService& service, qint64 userId) {
    // One open connection is enough to count as online. Call this after publicProfile has filled
    // the record, so that these values are the ones that stay.
    record["isOnline"] = !service.hub().openConnections(userId).isEmpty();
    if (const std::optional<qint64> at = service.state().lastSignInMs(userId)) {
        record["lastLoginTime"] =
            QDateTime::fromMSecsSinceEpoch(*at, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    }
}

} // namespace

void ChatEndpoints::install(LocalService& service) {
    // The handlers run long after install() has returned, so they hold copies of these pointers
    // instead of references to locals. The service and its state must outlive them.
    LocalService* svc = &service;
    StateStore* state = &service.state();
    auto post = [svc](const char* path, UserHandler handler) {
        addUserEndpoint(*svc, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };

    addUserEndpoint(service, HttpMethod::Get, QStringLiteral("/chat/chat-room"),
                    [svc](const SealedRequest&, qint64 userId) {
                        StateStore& st = svc->state();
                        // The id beside each room is only the sort key and is dropped before the
                        // answer is built.
                        std::vector<std::pair<qint64, Json>> rooms; // (newest message id, room)
                        for (qint64 id : st.roomsOf(userId)) {
                            const StoredRoom& room = *st.room(id);
                            // Disbanding sets a flag and leaves the room in the store, so it has
                            // to be filtered out here.
                            if (!room.disbanded) {
                                rooms.emplace_back(newestId(st, MessageStore::groupRoomKey(id)),
                                                   groupRoom(st, room, userId));
                            }
                        }
                        for (qint64 peer : directPeers(st, userId)) {
                            rooms.emplace_back(newestId(st, MessageStore::directRoomKey(userId, peer)),
                                               directRoom(st, *st.user(peer), userId));
                        }
                        // Puts the room with the newest message first; rooms without messages have
                        // key 0 and go last. Keys 12, 0, 30, 0 come out as 30, 12, 0, 0, and the
                        // stable sort keeps groups ahead of direct chats on a tie. The key ignores
                        // the clear mark, so a cleared room keeps its place.
                        std::stable_sort(rooms.begin(), rooms.end(),
                                         [](const auto& a, const auto& b) { return a.first > b.first; });
                        Json out = Json::array();
                        for (auto& entry : rooms) {
                            out.push_back(std::move(entry.second));
                        }
                        return out;
                    });

    post("/chat/my-friends", [svc, state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        const QString account = body::optionalText(in, "account").value_or(QString()).trimmed();
        std::vector<Json> items;
        for (qint64 id : state->friendsOf(userId)) {
            const StoredUser& friendUser = *state->user(id);
            // An empty or missing "account" lists all friends. Otherwise the text may occur
            // anywhere in the account or nickname, in either case; the caller's own remark is not
            // searched.
            const bool matches = account.isEmpty() ||
                                 friendUser.account.contains(account, Qt::CaseInsensitive) ||
                                 profileText(friendUser, "nickName").contains(account, Qt::CaseInsensitive);
            if (matches) {
                Json record = publicProfile(friendUser);
                record["contactNickName"] = state->remark(userId, id).toStdString();
                putPresence(record, *svc, id);
                items.push_back(std::move(record));
            }
        }
        svc->knobs().notePageAnswered(r.path, int(body::integer(in, "page")));
        return pageOf(items, body::integer(in, "page"), body::integer(in, "pageSize"));
    });

    post("/chat/friend-requests", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        std::vector<Json> items;
        for (const FriendRequest& request : state->friendRequests()) {
            // Shows requests addressed to the user only. One whose sender has since become a
            // friend is hidden, though it may still be stored.
            if (request.toUserId == userId && !state->areFriends(userId, request.fromUserId)) {
                Json record = publicProfile(*state->user(request.fromUserId));
                record["createTimeStamp"] = request.createdAtMs;
                items.push_back(std::move(record));
            }
        }
        return pageOf(items, body::integer(in, "page"), body::integer(in, "pageSize"));
    });

    // 1 allows the request (both become friends, with a direct room), 2 removes it. Only the addressee
    // answers: the acting user is the token's, and a "playerId" naming anyone else is refused.
    post("/chat/handle-friend", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        const qint64 status = body::integer(in, "status");
        if (status != 1 && status != 2) {
            refusals::badField("status");
        }
        knownPeer(*state, friendId, userId);
        const auto& requests = state->friendRequests();
        // The direction matters: a request the user sent to friendId does not count, so nobody can
        // accept their own request.
        const bool pending = std::any_of(requests.begin(), requests.end(), [&](const FriendRequest& request) {
            return request.fromUserId == friendId && request.toUserId == userId;
        });
        if (!pending) {
            refuseRequest(400, QStringLiteral("好友请求不存在"));
        }
        // Both answers use the request up; they differ only in whether a friendship follows.
        state->removeFriendRequests(userId, friendId);
        if (status == 1) {
            state->addFriendship(userId, friendId);
            // The result is ignored: the call is made for its effect on the store, so that the
            // pair has its direct state.
            state->direct(userId, friendId);
        }
        return Json(true);
    });

    post("/chat/me-friend-nickname", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        knownPeer(*state, friendId, userId);
        return Json(state->remark(userId, friendId).toStdString());
    });

    post("/chat/update-nickname", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        knownPeer(*state, friendId, userId);
        // A name of only spaces is stored as an empty remark, and the room list then falls back to
        // the nickname or account.
        state->setRemark(userId, friendId, body::text(in, "nickName").trimmed());
        return Json(true);
    });

    post("/chat/update-pin", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        knownPeer(*state, friendId, userId);
        state->setDirectPinned(userId, friendId, body::boolean(in, "pin"));
        return Json(true);
    });

    post("/chat/set-message-status", [svc](const SealedRequest& r, qint64 userId) {
        StateStore& st = svc->state();
        const Json& in = body::object(r);
        const qint64 sceneType = body::integer(in, "sceneType");
        const qint64 targetId = body::positive(in, "targetId");
        const qint64 senderId = body::integer(in, "senderId");
        // 0 stands for a sender left open. Any other value must be the caller, because it is the
        // caller's read position that moves.
        if (senderId != 0 && senderId != userId) {
            refusals::noRight();
        }
        QString key;
        std::vector<qint64> others;
        // Scene 2 is a direct chat and 3 a group. Each branch settles the room key and who is to
        // be told, and the steps after it work on those two.
        if (sceneType == 2) {
            knownPeer(st, targetId, userId);
            key = MessageStore::directRoomKey(userId, targetId);
            others = {targetId};
        } else if (sceneType == 3) {
            const StoredRoom& room = memberGroup(st, targetId, userId);
            key = MessageStore::groupRoomKey(targetId);
            others = room.memberIds;
            // The reader needs no notice of their own reading.
            others.erase(std::remove(others.begin(), others.end(), userId), others.end());
        } else {
            refusals::badField("sceneType");
        }
        // The old index is read before markRead moves it, so that a repeated call can be told from
        // a real advance. With an index of 42 and a newest message 50 the first call goes from 42
        // to 50 and sends events; a second one finds 50 on both sides and stays silent.
        const qint64 before = st.messages().readIndex(key, userId);
        const qint64 now = st.messages().markRead(key, userId, newestId(st, key));
        if (now > before) {
            if (sceneType == 2) {
                // Only the peer's messages up to the new index are flagged. room() gives read-only
                // pointers, so the write goes through find(). For a group the payloads are left
                // alone and the read index alone records the reading.
                for (const StoredMessage* message : st.messages().room(key)) {
                    if (message->senderId == targetId && message->id <= now) {
                        st.messages().find(message->id)->payload["isRead"] = true;
                    }
                }
            }
            for (qint64 other : others) {
                // toId is the same for all receivers: the receiver's own id in a direct chat, the
                // group's id in a group.
                svc->hub().pushEvent(other, QStringLiteral("MessageRead"),
                                     Json::array({Json{{"messageId", now},
                                                       {"isGroup", sceneType == 3},
                                                       {"readerId", userId},
                                                       {"toId", targetId}}}));
            }
        }
        return Json{{"sceneType", sceneType}, {"targetId", targetId}, {"lastReadMessageId", now}};
    });

    post("/chat/clean-friend-message", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        knownPeer(*state, friendId, userId);
        // Friendship is not required, so a temporary conversation can be cleared too. The answer
        // is the new clear revision.
        return Json(clearDirect(*state, userId, friendId));
    });

    post("/chat/delete-friend", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        requireSelf(in, userId);
        const qint64 friendId = body::positive(in, "friendId");
        knownPeer(*state, friendId, userId);
        // Tried before the other changes, so when the two are not friends the remark, pin and
        // messages stay as they were.
        if (!state->removeFriendship(userId, friendId)) {
            refuseRequest(400, QStringLiteral("对方不是您的好友"));
        }
        state->setRemark(userId, friendId, QString());
        state->setDirectPinned(userId, friendId, false);
        // The messages stay stored, so if the two ever wrote to each other directPeers still finds
        // the peer, now with directRelationKind 2.
        return Json(clearDirect(*state, userId, friendId));
    });

    // This request spells its path and its capitalised field names differently from its
    // neighbours. They are what the caller sends, so keep them letter for letter.
    post("/chat/firend-chat-message", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        const qint64 friendId = body::positive(in, "FriendId");
        knownPeer(*state, friendId, userId);
        const QString key = MessageStore::directRoomKey(userId, friendId);
        return message_endpoints::historyPage(
            *state, key, state->direct(userId, friendId).clearedThroughMessageId,
            body::optionalText(in, "Content").value_or(QString()).trimmed(), body::integer(in, "Page"),
            body::integer(in, "PageSize"), userId, friendId);
    });

    // Ties a sent red packet to the message that carries it; both must be the caller's.
    post("/redPacket/bind-message", [state](const SealedRequest& r, qint64 userId) {
        const Json& in = body::object(r);
        StoredRedPacket* packet = state->redPacket(body::positive(in, "packetId"));
        // Both lookups may give null, and neither pointer is used until the checks below have
        // passed.
        const StoredMessage* message = state->messages().find(body::positive(in, "messageId"));
        const QString createTime = body::text(in, "createTime");
        if (!message) {
            refusals::noSuchMessage();
        }
        // A packet that does not exist gets the same refusal as one that belongs to someone else.
        if (!packet || packet->ownerId != userId || message->senderId != userId) {
            refusals::noRight();
        }
        packet->messageId = message->id;
        packet->boundCreateTime = createTime;
        return Json(true);
    });

    // For recall and delete the acting user handed on is the token's, not one read from the body.
    post("/chat/recall-message", [svc](const SealedRequest& r, qint64 userId) {
        return message_endpoints::recall(*svc, false, userId, false, body::object(r));
    });

    post("/chat/delete-message", [svc](const SealedRequest& r, qint64 userId) {
        return message_endpoints::remove(*svc, false, userId, false, body::object(r));
    });
}

} // namespace localsvc

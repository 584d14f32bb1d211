/*
 * Answers history, recall and delete for direct chats and groups from the in-memory message store.
 * Recall and delete first resolve the body to one stored message, check that the user sent it or
 * may moderate, flag the record in place, and then push a MessageDeleted event to the
 * participants. The record is not erased, so the history and last-message reads filter on the
 * deleted flag and on the cleared point they are given. A recalled message stays in the history
 * with its payload marked.
 */
#include "local_service/message_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"

namespace localsvc::message_endpoints {

using Json = nlohmann::ordered_json;

namespace {

// The message the body names, in the conversation it names; refused when unknown or deleted.
StoredMessage& namedMessage(StateStore& state, bool isGroup, qint64 userId, const Json& body) {
    const qint64 messageId = body::positive(body, "messageId");
    const qint64 targetId = body::positive(body, "targetId");
    if (isGroup) {
        memberGroup(state, targetId, userId);
    }
    StoredMessage* message = state.messages().find(messageId);
    // Ids are unique across the store, so the room is compared as well: an id from another
    // conversation is refused. For user 7 and target 3 the key is "direct:3:7", whichever of the
    // two sent the message.
    const QString expected =
        isGroup ? MessageStore::groupRoomKey(targetId) : MessageStore::directRoomKey(userId, targetId);
    if (!message || message->deleted || MessageStore::roomKeyOf(*message) != expected ||
        message->isGroup != isGroup) {
        refusals::noSuchMessage();
    }
    return *message;
}

std::vector<qint64> participants(const StateStore& state, const StoredMessage& message) {
    // Members are read at the time of the call, not of the sending; a group that no longer exists
    // yields nobody.
    if (message.isGroup) {
        const StoredRoom* room = state.room(message.toId);
        return room ? room->memberIds : std::vector<qint64>{};
    }
    return {message.senderId, message.toId};
}

void announce(LocalService& service, const StoredMessage& message, bool recalled) {
    const Json event{{"messageId", message.id},
                     {"isGroup", message.isGroup},
                     {"senderId", message.senderId},
                     {"toId", message.toId},
                     {"isRecalled", recalled}};
    for (qint64 user : participants(service.state(), message)) {
        service.hub().pushEvent(user, QStringLiteral("MessageDeleted"), Json::array({event}));
    }
}

} // namespace

Json historyPage(StateStore& state, const QString& roomKey, qint64 clearedThrough, const QString& content,
                 qint64 page, qint64 pageSize, qint64 readerId, qint64 peerId) {
    std::vector<Json> items;
    const std::vector<const StoredMessage*> messages = state.messages().room(roomKey);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const StoredMessage& message = **it;
        if (message.deleted || message.id <= clearedThrough) {
            continue;
        }
        if (!content.isEmpty()) {
            // A payload without "text" counts as empty text, and one that is not a string is
            // skipped, so neither matches a search.
            const Json text = message.payload.value("text", Json(""));
            if (!text.is_string() ||
                !QString::fromStdString(text.get<std::string>()).contains(content, Qt::CaseInsensitive)) {
                continue;
            }
        }
        items.push_back(message.payload);
    }
    Json out = pageOf(items, page, pageSize);
    // A peerId of zero or less means there is no single peer, and the index is reported as 0.
    out["peerLastReadMessageId"] = peerId > 0 ? state.messages().readIndex(roomKey, peerId) : 0;
    out["myLastReadMessageId"] = state.messages().readIndex(roomKey, readerId);
    return out;
}

const StoredMessage* lastMessage(const StateStore& state, const QString& roomKey, qint64 clearedThrough) {
    const std::vector<const StoredMessage*> messages = state.messages().room(roomKey);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!(*it)->deleted && (*it)->id > clearedThrough) {
            return *it;
        }
    }
    return nullptr;
}

Json recall(LocalService& service, bool isGroup, qint64 userId, bool mayModerate, const Json& body) {
    StoredMessage& message = namedMessage(service.state(), isGroup, userId, body);
    if (message.senderId != userId && !mayModerate) {
        refusals::noRight();
    }
    // A repeated recall still answers true but pushes no second event. The payload is marked along
    // with the flag because the history hands out the payload.
    if (!message.recalled) {
        message.recalled = true;
        message.payload["isRecalled"] = true;
        announce(service, message, true);
    }
    return true;
}

Json remove(LocalService& service, bool isGroup, qint64 userId, bool mayModerate, const Json& body) {
    if (body.contains("isRecalled") && body::boolean(body, "isRecalled")) {
        return recall(service, isGroup, userId, mayModerate, body);
    }
    StoredMessage& message = namedMessage(service.state(), isGroup, userId, body);
    if (message.senderId != userId && !mayModerate) {
        refusals::noRight();
    }
    // The event says isRecalled false, which tells it apart from a recall. Deleting again is
    // refused by namedMessage.
    message.deleted = true;
    announce(service, message, false);
    return true;
}

} // namespace localsvc::message_endpoints

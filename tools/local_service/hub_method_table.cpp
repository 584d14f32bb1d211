/*
 * Serves the hub's chat, group, community and friend methods on the service's stored state.
 * install() binds each name to a member function through addPlain() or addBoolean(), which apply
 * the failures a test has ordered before the handler runs. A handler reads its arguments, checks
 * the caller's rights against the StateStore, changes the state and pushes events to the users
 * concerned. Plain methods report a refusal as an error, boolean ones as false. What belongs to a
 * connection, its joined groups and its scene, is kept by connection id and dropped when the
 * connection closes.
 */
#include "local_service/hub_method_table.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <stdexcept>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// Must list the same names that install() registers as boolean: answerFalse() goes by this set,
// and a name missing here could not be made to answer false.
const QSet<QString> kBooleanMethods{QStringLiteral("SubscribeRemoveCommunitySubGroupMember"),
                                    QStringLiteral("SubscribeRemoveCommunityMember"),
                                    QStringLiteral("SubscribeNotifyCommunityMembersAdded"),
                                    QStringLiteral("SubscribeJoinCommunitySubGroup"),
                                    QStringLiteral("SubscribeLeaveCommunitySubGroup"),
                                    QStringLiteral("SubscribeLeaveCommunity")};

// The result refers into the call's own arguments, so it must not be kept beyond the call.
const Json& objectArgument(const HubCall& call) {
    if (call.arguments.size() != 1 || !call.arguments[0].is_object()) {
        refuseCall(QStringLiteral("%1 takes one object argument").arg(call.method));
    }
    return call.arguments[0];
}

// Strict about the JSON type: 3 passes, while 3.0, "3" and null are refused.
qint64 integerOf(const Json& value, const QString& what) {
    if (!value.is_number_integer()) {
        refuseCall(QStringLiteral("\"%1\" must be an integer").arg(what));
    }
    return value.get<qint64>();
}

qint64 field(const Json& object, const char* key) {
    // Looked up first because operator[] on a constant object must not be used with a missing key.
    // A key holding null counts as present and is refused by integerOf().
    if (!object.contains(key)) {
        refuseCall(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    }
    return integerOf(object[key], QLatin1String(key));
}

// For ids, which start at 1 here: 0 and negative numbers are refused before a lookup.
qint64 positiveField(const Json& object, const char* key) {
    const qint64 value = field(object, key);
    if (value < 1) {
        refuseCall(QStringLiteral("\"%1\" must be above 0").arg(QLatin1String(key)));
    }
    return value;
}

bool flag(const Json& object, const char* key, bool fallback = false) {
    // Only a missing key takes the fallback; a present 0, 1, "true" or null is refused.
    if (!object.contains(key)) {
        return fallback;
    }
    if (!object[key].is_boolean()) {
        refuseCall(QStringLiteral("\"%1\" must be a boolean").arg(QLatin1String(key)));
    }
    return object[key].get<bool>();
}

// The list-shaped arguments: exactly `count` values.
const Json& listArguments(const HubCall& call, size_t count) {
    if (call.arguments.size() != count) {
        refuseCall(QStringLiteral("%1 takes %2 arguments").arg(call.method).arg(count));
    }
    return call.arguments;
}

// Does not check the index. Callers run listArguments() first, with a count above the indexes they
// read.
qint64 positiveAt(const Json& list, size_t index, const char* what) {
    const qint64 value = integerOf(list[index], QLatin1String(what));
    if (value < 1) {
        refuseCall(QStringLiteral("\"%1\" must be above 0").arg(QLatin1String(what)));
    }
    return value;
}

// Accepts an empty list, duplicates and numbers below 1; the handlers that use it look each id up
// among the stored users before adding anyone.
std::vector<qint64> idList(const Json& value, const char* what) {
    if (!value.is_array()) {
        refuseCall(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(what)));
    }
    std::vector<qint64> ids;
    for (const Json& entry : value) {
        ids.push_back(integerOf(entry, QLatin1String(what)));
    }
    return ids;
}

// Removes each occurrence and keeps the order of the rest; an id that is not in the list changes
// nothing.
void eraseId(std::vector<qint64>& ids, qint64 id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

} // namespace

HubMethodTable::HubMethodTable(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {
    // Both tables are keyed by connection and not by user, so closing one connection leaves the
    // user's other connections as they were. Passing this table as the context ends the
    // subscription when the table is destroyed.
    connect(&service.hub(), &HubService::connectionClosed, this, [this](const QString& connectionId) {
        m_joined.remove(connectionId);
        m_scenes.remove(connectionId);
    });
}

bool HubMethodTable::isBoolean(const QString& method) {
    return kBooleanMethods.contains(method);
}

// A positive count makes that many calls answer false, 0 none, and a negative one lasts until it
// is replaced or cleared. Setting it again replaces the earlier count.
void HubMethodTable::answerFalse(const QString& method, int times) {
    if (!isBoolean(method)) {
        throw std::invalid_argument(QStringLiteral("%1 has no boolean result").arg(method).toStdString());
    }
    m_falseAnswers.insert(method, times);
}

// Counts as answerFalse() does, but works for a plain or a boolean name and carries the error text
// the caller will see.
void HubMethodTable::failCalls(const QString& method, int times, const QString& error) {
    m_failures.insert(method, Countdown{times, error});
}

void HubMethodTable::setLinkCardPreview(const QString& linkUrl, const Json& card) {
    m_linkCards.insert(linkUrl, card);
}

// An unknown link gives no value here, whereas deliverLinkCard() makes up a "failed" card for it.
std::optional<Json> HubMethodTable::linkCardPreview(const QString& linkUrl) const {
    const auto it = m_linkCards.constFind(linkUrl);
    return it == m_linkCards.cend() ? std::nullopt : std::optional<Json>(*it);
}

void HubMethodTable::pushToParticipants(bool isGroup, qint64 senderId, qint64 toId, const QString& event,
                                        const Json& payload) {
    push(participantsOf(isGroup, senderId, toId), event, payload);
}

// Without a delay set, nothing is scheduled and the message keeps the card it was sent with; the
// sender can still ask through retryLinkCard().
void HubMethodTable::scheduleLinkCardPush(const StoredMessage& message) {
    // Makes the spellings equal: "link_card", "LinkCard" and "linkcard" all compare as "linkcard".
    const QString type = trimmedStringField(message.payload, "type").toLower().remove(QLatin1Char('_'));
    if (type != u"linkcard" || !m_linkCardPushDelay) {
        return;
    }
    // Only the id goes into the timer. The message may be gone or changed when it fires, so it is
    // looked up again there instead of keeping a reference into the store.
    const qint64 id = message.id;
    ServiceTimer::singleShot(m_service.timerFactory(), *m_linkCardPushDelay, this, [this, id] {
        StoredMessage* stored = m_service.state().messages().find(id);
        if (!stored || stored->deleted || stored->recalled) {
            return;
        }
        QString linkUrl;
        if (stored->payload.contains("linkCard")) {
            linkUrl = trimmedStringField(stored->payload["linkCard"], "linkUrl");
        }
        // A card without a link falls back to the message's text, which is then taken as the link
        // itself.
        if (linkUrl.isEmpty()) {
            linkUrl = trimmedStringField(stored->payload, "text").trimmed();
        }
        deliverLinkCard(*stored, linkUrl);
    });
}

void HubMethodTable::deliverLinkCard(StoredMessage& message, const QString& linkUrl) {
    // A link no test has prepared gets a card with the status "failed", so the participants still
    // receive an update.
    Json card = m_linkCards.value(linkUrl, Json{{"linkUrl", linkUrl.toStdString()}, {"status", "failed"}});
    // Stored as well as pushed, so the kept message and the event show the same card.
    message.payload["linkCard"] = card;
    push(participantsOf(message.isGroup, message.senderId, message.toId),
         QStringLiteral("MessageLinkCardUpdated"),
         Json{{"messageId", message.id},
              {"isGroup", message.isGroup},
              {"senderId", message.senderId},
              {"toId", message.toId},
              {"linkCard", card},
              {"text", message.payload["text"]}});
}

// Replaces the former list; an empty list turns the check off. The words should not be empty,
// since an empty word is contained in every text.
void HubMethodTable::setProhibitedWords(const QStringList& words, ProhibitedWordRefusal refusal) {
    m_prohibitedWords = words;
    m_prohibitedRefusal = refusal;
}

// Returns false when the message may go on. For a listed word it either fails the call or pushes a
// rejection to the sender and returns true, upon which the send method answers nothing.
bool HubMethodTable::refuseProhibited(const HubCall& call, const Json& message, bool isGroup, qint64 toId) {
    const QString text = trimmedStringField(message, "text");
    // Matches parts of words and respects case: "cat" is found in "concatenate" but not in "Cat".
    // The first match in list order is the one named in the reason.
    const auto listed = std::find_if(m_prohibitedWords.cbegin(), m_prohibitedWords.cend(),
                                     [&text](const QString& word) { return text.contains(word); });
    if (listed == m_prohibitedWords.cend()) {
        return false;
    }
    if (m_prohibitedRefusal == ProhibitedWordRefusal::failInvocation) {
        refuseCall(QStringLiteral("SensitiveWord: the message holds a prohibited word"));
    }
    push({call.userId}, QStringLiteral("MessageSendRejected"),
         Json{{"clientMessageId", trimmedStringField(message, "clientMessageId").toStdString()},
              {"isGroup", isGroup},
              {"toId", toId},
              {"code", "sensitive_word"},
              {"reason", ("prohibited word: " + *listed).toStdString()}});
    return true;
}

// m_prohibitedRefusal keeps its value, which has no effect while the word list is empty. Joined
// groups and scenes are connection state and stay.
void HubMethodTable::clearKnobs() {
    m_prohibitedWords.clear();
    m_failures.clear();
    m_falseAnswers.clear();
    m_linkCards.clear();
    m_linkCardPushDelay.reset();
}

// No value means that the connection has reported no scene yet.
std::optional<HubMethodTable::Scene> HubMethodTable::scene(const QString& connectionId) const {
    const auto it = m_scenes.constFind(connectionId);
    if (it == m_scenes.cend()) {
        return std::nullopt;
    }
    return *it;
}

// Throws while a failure is due. With a count of 2 the first two calls throw and take it to 1 and
// 0, and the third passes; a count of -1 is not lowered and goes on failing.
void HubMethodTable::takeFailure(const QString& method) {
    auto it = m_failures.find(method);
    if (it == m_failures.end() || it->remaining == 0) {
        return;
    }
    const QString error = it->error;
    if (it->remaining > 0) {
        --it->remaining;
    }
    throw HubMethodError(error.toStdString());
}

// Uses up one ordered false answer, counting like takeFailure(). Returning true means that the
// call is to be answered with false.
bool HubMethodTable::takeFalse(const QString& method) {
    auto it = m_falseAnswers.find(method);
    if (it == m_falseAnswers.end() || *it == 0) {
        return false;
    }
    if (*it > 0) {
        --*it;
    }
    return true;
}

// The ordered failure comes before the handler, so a call failed this way changes no state and
// pushes nothing.
void HubMethodTable::addPlain(const QString& name, Plain handler) {
    m_service.hub().addMethod(name, [this, name, handler](const HubCall& call) {
        takeFailure(name);
        return handler(call);
    });
}

void HubMethodTable::addBoolean(const QString& name, Boolean handler) {
    m_service.hub().addMethod(name, [this, name, handler](const HubCall& call) -> std::optional<Json> {
        // Stays outside the try block: it throws the same HubMethodError a refusal does, and
        // inside it would be turned into false instead of reaching the caller as an error. A call
        // that fails here does not use up an ordered false answer.
        takeFailure(name);
        // The handler is skipped, so the answer false goes with unchanged state and no events.
        if (takeFalse(name)) {
            return Json(false);
        }
        // Turns a handler's refusal into the answer false, with its reason in the debug output
        // only. Other exceptions pass through.
        try {
            return Json(handler(call));
        } catch (const HubMethodError& e) {
            qDebug().noquote() << "[LocalService]" << name << "answers false:" << e.what();
            return Json(false);
        }
    });
}

void HubMethodTable::install() {
    // Turns a member function pointer into a handler for addPlain(). The inner function copies the
    // pointer and this table, because it is called long after install() has returned.
    auto plain = [this](const char* name, std::optional<Json> (HubMethodTable::*method)(const HubCall&)) {
        addPlain(QLatin1String(name), [this, method](const HubCall& call) { return (this->*method)(call); });
    };
    // Use this one for the names in kBooleanMethods and the other for the rest: the choice decides
    // whether a refusal reaches the client as false or as an error.
    auto boolean = [this](const char* name, bool (HubMethodTable::*method)(const HubCall&)) {
        addBoolean(QLatin1String(name),
                   [this, method](const HubCall& call) { return (this->*method)(call); });
    };
    plain("SubscribeSendPrivateMessage", &HubMethodTable::sendPrivate);
    plain("SubscribeSendGroupMessage", &HubMethodTable::sendGroup);
    plain("SubscribeRecallMessage", &HubMethodTable::recall);
    plain("SubscribeDeleteMessage", &HubMethodTable::deleteMessage);
    plain("SubscribeLeaveGroup", &HubMethodTable::leaveGroup);
    boolean("SubscribeRemoveCommunitySubGroupMember", &HubMethodTable::removeSubGroupMember);
    boolean("SubscribeRemoveCommunityMember", &HubMethodTable::removeCommunityMember);
    plain("SubscribeUpdateGroupMemberMute", &HubMethodTable::memberMute);
    plain("SubscribeUpdateGroupMute", &HubMethodTable::groupMute);
    plain("SubscribeNotifyGroupMembersAdded", &HubMethodTable::groupMembersAdded);
    boolean("SubscribeNotifyCommunityMembersAdded", &HubMethodTable::communityMembersAdded);
    plain("SubscribeNotifyFriendRequest", &HubMethodTable::friendRequest);
    plain("SubscribeNotifyFriendDeleted", &HubMethodTable::friendDeleted);
    boolean("SubscribeJoinCommunitySubGroup", &HubMethodTable::joinSubGroup);
    boolean("SubscribeLeaveCommunitySubGroup", &HubMethodTable::leaveSubGroup);
    boolean("SubscribeLeaveCommunity", &HubMethodTable::leaveCommunity);
    plain("SubscribeDisbandCommunity", &HubMethodTable::disbandCommunity);
    plain("SubscribeDisbandGroup", &HubMethodTable::disbandGroup);
    plain("SubscribeRetryLinkCard", &HubMethodTable::retryLinkCard);
    plain("SubscribeSendReadIndex", &HubMethodTable::readIndex);
    plain("SubscribeJoinGroup", &HubMethodTable::joinGroup);
    plain("SubscribeUnjoinGroup", &HubMethodTable::unjoinGroup);
    plain("SubscribeReportScene", &HubMethodTable::reportScene);
}

// Returns a copy, so a caller may change the member list while or after pushing. An unknown group
// has no participants, and a push to them then reaches nobody.
std::vector<qint64> HubMethodTable::participantsOf(bool isGroup, qint64 senderId, qint64 toId) const {
    if (isGroup) {
        const StoredRoom* room = m_service.state().room(toId);
        return room ? room->memberIds : std::vector<qint64>{};
    }
    // A user paired with himself is listed once, or he would get the event twice: 5 and 5 give
    // {5}, 5 and 8 give {5, 8}.
    return senderId == toId ? std::vector<qint64>{senderId} : std::vector<qint64>{senderId, toId};
}

// The hub takes an event's arguments as an array; each event of this table has exactly one, the
// payload.
void HubMethodTable::push(const std::vector<qint64>& users, const QString& event, const Json& payload) {
    for (qint64 user : users) {
        m_service.hub().pushEvent(user, event, Json::array({payload}));
    }
}

// --- messages ---

namespace {

// The right codes of a user's "permission" text ("1,2,..."); 1 is the private chat.
constexpr int kPrivateChatRight = 1;


// The stored form of a sent message: the sender and its profile from the service, the rest from the
// client's message; "id" is set by the store.
Json storedPayload(const Json& message, const StoredUser& sender, qint64 toId,
                   const QString& clientMessageId) {
    Json out;
    // Holds the place at the front, since ordered_json keeps its keys in the order they were first
    // set.
    out["id"] = 0;
    if (!clientMessageId.isEmpty()) {
        out["clientMessageId"] = clientMessageId.toStdString();
    }
    // A missing text becomes an empty one, which suits messages that carry only media; a present
    // value of another type is refused.
    const Json text = message.value("text", Json(""));
    if (!text.is_string()) {
        refuseCall(QStringLiteral("\"text\" must be a text"));
    }
    out["text"] = text;
    out["timestamp"] = QDateTime::currentMSecsSinceEpoch();
    out["senderId"] = sender.id;
    out["toId"] = toId;
    const Json& profile = sender.profile;
    if (profile.contains("nickName") && profile["nickName"].is_string()) {
        out["senderName"] = profile["nickName"];
    }
    // An empty avatar is left out, so the key appears only with a usable value.
    if (profile.contains("avatar") && profile["avatar"].is_string() &&
        !profile["avatar"].get<std::string>().empty()) {
        out["senderAvatar"] = profile["avatar"];
    }
    if (profile.contains("avatarMedia") && profile["avatarMedia"].is_object()) {
        out["senderAvatarMedia"] = profile["avatarMedia"];
    }
    // Without a type the message counts as plain text. Any other text is stored unchecked.
    const Json type = message.value("type", Json("text"));
    if (!type.is_string()) {
        refuseCall(QStringLiteral("\"type\" must be a text"));
    }
    out["type"] = type;
    // An attachment that is not an object is dropped without an error; the message itself still
    // goes through.
    for (const char* key : {"media", "linkCard", "redPacket"}) {
        if (message.contains(key) && message[key].is_object()) {
            out[key] = message[key];
        }
    }
    out["isRecalled"] = false;
    out["isRead"] = false;
    return out;
}

} // namespace

// Goes from checks to resend, prohibited words, storing and delivery. A refusal or rejection on
// the way leaves nothing in the store.
std::optional<Json> HubMethodTable::sendPrivate(const HubCall& call) {
    const Json& message = objectArgument(call);
    const qint64 toId = positiveField(message, "toId");
    // A "senderId" of 0 or a missing one means that the client left it open; any other value must
    // be the caller's. The stored sender is taken from the connection either way.
    if (message.contains("senderId") && field(message, "senderId") != 0 &&
        field(message, "senderId") != call.userId) {
        refuseCall(QStringLiteral("The sender is not the signed-in user"));
    }
    StateStore& state = m_service.state();
    const StoredUser* sender = state.user(call.userId);
    // Writing to oneself is refused with the same text as an unknown receiver.
    if (!sender || !state.user(toId) || toId == call.userId) {
        refuseCall(QStringLiteral("Unknown receiver"));
    }
    if (!sender->hasRight(kPrivateChatRight)) {
        refuseCall(QStringLiteral("暂无私聊权限"));
    }
    const QString clientMessageId = trimmedStringField(message, "clientMessageId");
    // Looked up before the prohibited words, so resending a message that was stored is
    // acknowledged even if one of its words was banned later. The first stored payload is the
    // answer, whatever the resend contains.
    if (const StoredMessage* known = state.messages().findByClientId(call.userId, clientMessageId)) {
        if (known->isGroup || known->toId != toId) {
            refuseCall(QStringLiteral("The client message id was used for another conversation"));
        }
        // A resend: acknowledged again, nothing new stored or delivered.
        push({call.userId}, QStringLiteral("MessageDelivered"),
             Json{{"messageId", known->id},
                  {"isGroup", false},
                  {"senderId", known->senderId},
                  {"toId", known->toId},
                  {"clientMessageId", clientMessageId.toStdString()}});
        return known->payload;
    }

    // Comes before the store, so a rejected client message id is not remembered and can be sent
    // again with other words.
    if (refuseProhibited(call, message, false, toId)) {
        return std::nullopt;
    }
    StoredMessage stored;
    stored.senderId = call.userId;
    stored.toId = toId;
    stored.clientMessageId = clientMessageId;
    stored.payload = storedPayload(message, *sender, toId, clientMessageId);
    const StoredMessage& added = state.messages().add(std::move(stored));
    const Json payload = added.payload;
    const qint64 id = added.id;
    // The receiver gets the message, the sender's connections the same copy (their echo) and the ack.
    push({toId, call.userId}, QStringLiteral("ReceivePrivateMessage"), payload);
    push({call.userId}, QStringLiteral("MessageDelivered"),
         Json{{"messageId", id},
              {"isGroup", false},
              {"senderId", call.userId},
              {"toId", toId},
              {"clientMessageId", clientMessageId.toStdString()}});
    // Scheduled last, because the card update names the message by its id and the participants
    // should have received the message by then.
    scheduleLinkCardPush(*state.messages().find(id));
    return payload;
}

// Runs like sendPrivate(), but group membership takes the place of the private chat right, and the
// two kinds of mute come on top.
std::optional<Json> HubMethodTable::sendGroup(const HubCall& call) {
    const Json& message = objectArgument(call);
    const qint64 groupId = positiveField(message, "toId");
    if (message.contains("senderId") && field(message, "senderId") != 0 &&
        field(message, "senderId") != call.userId) {
        refuseCall(QStringLiteral("The sender is not the signed-in user"));
    }
    StateStore& state = m_service.state();
    const StoredUser* sender = state.user(call.userId);
    const StoredRoom* room = state.room(groupId);
    if (!sender || !room || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    const QString clientMessageId = trimmedStringField(message, "clientMessageId");
    // Template for the acknowledgement. The 0 is replaced with the real id on both paths, for a
    // resend and for a new message.
    const Json delivered{{"messageId", 0},
                         {"isGroup", true},
                         {"senderId", call.userId},
                         {"toId", groupId},
                         {"clientMessageId", clientMessageId.toStdString()}};
    // Before the mute checks: a member muted after his message was stored still gets the
    // acknowledgement for it.
    if (const StoredMessage* known = state.messages().findByClientId(call.userId, clientMessageId)) {
        if (!known->isGroup || known->toId != groupId) {
            refuseCall(QStringLiteral("The client message id was used for another conversation"));
        }
        Json again = delivered;
        again["messageId"] = known->id;
        push({call.userId}, QStringLiteral("MessageDelivered"), again);
        return known->payload;
    }
    // The mute of the whole group spares only the owner, so an administrator is silenced too. When
    // both mutes apply, "group_muted" is the code reported.
    const bool groupMuted = room->allMuted && room->ownerId != call.userId;
    if (groupMuted || room->mutedMemberIds.contains(call.userId)) {
        // The call itself succeeds without an answer; the client matches this event to its message
        // by the client message id.
        push({call.userId}, QStringLiteral("MessageSendRejected"),
             Json{{"clientMessageId", clientMessageId.toStdString()},
                  {"isGroup", true},
                  {"toId", groupId},
                  {"code", groupMuted ? "group_muted" : "member_muted"},
                  {"reason", groupMuted ? "The group is muted" : "You are muted in this group"}});
        return std::nullopt;
    }

    if (refuseProhibited(call, message, true, groupId)) {
        return std::nullopt;
    }
    StoredMessage stored;
    stored.isGroup = true;
    stored.senderId = call.userId;
    stored.toId = groupId;
    stored.clientMessageId = clientMessageId;
    stored.payload = storedPayload(message, *sender, groupId, clientMessageId);
    const StoredMessage& added = state.messages().add(std::move(stored));
    const Json payload = added.payload;
    Json ack = delivered;
    ack["messageId"] = added.id;
    // Every member gets it, the sender included (its own copy), then the sender the ack.
    push(room->memberIds, QStringLiteral("ReceiveGroupMessage"), payload);
    push({call.userId}, QStringLiteral("MessageDelivered"), ack);
    scheduleLinkCardPush(*state.messages().find(added.id));
    return payload;
}

namespace {

// The stored message the arguments name, in the conversation they name.
StoredMessage& namedMessage(StateStore& state, const Json& args, qint64 actorId) {
    const qint64 messageId = positiveField(args, "messageId");
    const qint64 toId = positiveField(args, "toId");
    const bool isGroup = flag(args, "isGroup");
    StoredMessage* message = state.messages().find(messageId);
    if (!message) {
        refuseCall(QStringLiteral("Unknown message"));
    }
    // In a private chat "toId" is the other person as the caller sees him. For a message from 5 to
    // 8, user 5 names 8; if user 9 names 8, the key is that of 9 and 8, and the message is refused
    // as not belonging there.
    const bool sameRoom = isGroup ? message->isGroup && message->toId == toId
                                  : !message->isGroup && MessageStore::roomKeyOf(*message) ==
                                                             MessageStore::directRoomKey(actorId, toId);
    if (!sameRoom) {
        refuseCall(QStringLiteral("The message is not in this conversation"));
    }
    // Checked on top of the conversation, so someone who has left the group can no longer act even
    // on his own messages there.
    if (isGroup) {
        const StoredRoom* room = state.room(toId);
        if (!room || !room->hasMember(actorId)) {
            refuseCall(QStringLiteral("Not a member of this group"));
        }
    }
    // Here "senderId" means the message's author and not the caller, since a manager may recall
    // another member's message. Unlike in the send methods, 0 is not accepted as left open.
    if (args.contains("senderId") && field(args, "senderId") != message->senderId) {
        refuseCall(QStringLiteral("The sender does not match the message"));
    }
    return *message;
}

// Recall and delete share the event "MessageDeleted"; "isRecalled" is what tells them apart.
Json deletedEvent(const StoredMessage& message, bool recalled) {
    return Json{{"messageId", message.id},
                {"isGroup", message.isGroup},
                {"senderId", message.senderId},
                {"toId", message.toId},
                {"isRecalled", recalled}};
}

} // namespace

std::optional<Json> HubMethodTable::recall(const HubCall& call) {
    const Json& args = objectArgument(call);
    StoredMessage& message = namedMessage(m_service.state(), args, call.userId);
    // Null for a private message, which leaves the recall to its author. For a group message
    // namedMessage() has already made sure that the group exists.
    const StoredRoom* room = message.isGroup ? m_service.state().room(message.toId) : nullptr;
    // The author recalls; in a group its owner and admins may recall anyone's message.
    const bool allowed = message.senderId == call.userId || (room && room->isManager(call.userId));
    if (!allowed) {
        refuseCall(QStringLiteral("Not allowed to recall this message"));
    }
    if (message.deleted) {
        refuseCall(QStringLiteral("Unknown message"));
    }
    // Recalling twice succeeds quietly, without a second event.
    if (message.recalled) {
        return std::nullopt;
    }
    message.recalled = true;
    // Kept twice: the field is what the handlers here test, the payload is the JSON that clients
    // are given.
    message.payload["isRecalled"] = true;
    push(participantsOf(message.isGroup, message.senderId, message.toId), QStringLiteral("MessageDeleted"),
         deletedEvent(message, true));
    return std::nullopt;
}

std::optional<Json> HubMethodTable::deleteMessage(const HubCall& call) {
    const Json& args = objectArgument(call);
    // With this flag the rights of recall() apply, so a group's managers may use it on others'
    // messages; a plain delete below is for the author alone.
    if (flag(args, "isRecalled")) {
        return recall(call); // the recall fallback
    }
    StoredMessage& message = namedMessage(m_service.state(), args, call.userId);
    if (message.senderId != call.userId) {
        refuseCall(QStringLiteral("Only the sender may delete a message"));
    }
    if (message.deleted) {
        return std::nullopt;
    }
    // The message stays in the store and is only marked. A later delete by its author is then
    // quiet, and a recall finds it unknown.
    message.deleted = true;
    push(participantsOf(message.isGroup, message.senderId, message.toId), QStringLiteral("MessageDeleted"),
         deletedEvent(message, false));
    return std::nullopt;
}

// Moves the caller's read mark in one conversation and tells the others, but only if the mark
// really changed.
std::optional<Json> HubMethodTable::readIndex(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 toId = positiveField(args, "toId");
    const bool isGroup = flag(args, "isGroup");
    const qint64 lastRead = positiveField(args, "lastReadMessageId");
    StateStore& state = m_service.state();
    QString key;
    std::vector<qint64> others;
    if (isGroup) {
        const StoredRoom* room = state.room(toId);
        if (!room || !room->hasMember(call.userId)) {
            refuseCall(QStringLiteral("Not a member of this group"));
        }
        key = MessageStore::groupRoomKey(toId);
        others = room->memberIds;
        // The reader himself gets no event, in a group or in a private chat.
        eraseId(others, call.userId);
    } else {
        if (!state.user(toId) || toId == call.userId) {
            refuseCall(QStringLiteral("Unknown peer"));
        }
        key = MessageStore::directRoomKey(call.userId, toId);
        others = {toId};
    }
    const qint64 before = state.messages().readIndex(key, call.userId);
    const qint64 now = state.messages().markRead(key, call.userId, lastRead);
    if (now == before) {
        return std::nullopt; // not beyond what was read already
    }
    // Only private messages carry a read flag of their own; in a group the event is the only trace
    // besides the mark.
    if (!isGroup) {
        for (const StoredMessage* message : state.messages().room(key)) {
            // With a mark of 40, the peer's message 38 becomes read and his 41 does not; the
            // reader's own messages are skipped, since their flag is for the peer to set. The loop
            // holds constant pointers, so the change goes through find().
            if (message->senderId == toId && message->id <= now) {
                state.messages().find(message->id)->payload["isRead"] = true;
            }
        }
    }
    // In a private chat "toId" is the very user who receives this event; the conversation partner
    // on his side is "readerId".
    push(others, QStringLiteral("MessageRead"),
         Json{{"messageId", now}, {"isGroup", isGroup}, {"readerId", call.userId}, {"toId", toId}});
    return std::nullopt;
}

std::optional<Json> HubMethodTable::retryLinkCard(const HubCall& call) {
    const Json& args = objectArgument(call);
    StoredMessage& message = namedMessage(m_service.state(), args, call.userId);
    if (message.senderId != call.userId || message.deleted || message.recalled) {
        refuseCall(QStringLiteral("Only the sender may retry this link card"));
    }
    // The link is taken from the first source that has one: the argument, the card already stored,
    // then the message's text.
    QString linkUrl = trimmedStringField(args, "linkUrl");
    if (linkUrl.isEmpty() && message.payload.contains("linkCard")) {
        linkUrl = trimmedStringField(message.payload["linkCard"], "linkUrl");
    }
    if (linkUrl.isEmpty()) {
        linkUrl = trimmedStringField(message.payload, "text");
    }
    if (linkUrl.isEmpty()) {
        refuseCall(QStringLiteral("No link to preview"));
    }
    // Set before the delivery, because the pushed event takes its "text" from the stored payload.
    // An empty argument keeps the old text.
    const QString text = trimmedStringField(args, "text");
    if (!text.isEmpty()) {
        message.payload["text"] = text.toStdString();
    }
    // Delivered at once and regardless of the delay, so a retry works even when no automatic push
    // is set up.
    deliverLinkCard(message, linkUrl);
    return std::nullopt;
}

// --- groups ---

std::optional<Json> HubMethodTable::leaveGroup(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 groupId = positiveField(args, "groupId");
    const qint64 playerId = positiveField(args, "playerId");
    StoredRoom* room = m_service.state().room(groupId);
    if (!room || !room->hasMember(call.userId) || !room->hasMember(playerId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    // One method for two cases: a member names himself to leave, or the owner names someone else
    // to remove him.
    if (playerId != call.userId && room->ownerId != call.userId) {
        refuseCall(QStringLiteral("Only the owner may remove another member"));
    }
    if (playerId == room->ownerId) {
        refuseCall(QStringLiteral("The owner cannot leave the group"));
    }
    // Pushed while the player is still in the list, so he learns of his removal as well. After the
    // erase only the others would get it.
    push(room->memberIds, QStringLiteral("LeaveGroupMessage"),
         Json{{"groupId", groupId}, {"playerId", playerId}});
    eraseId(room->memberIds, playerId);
    // Otherwise the old mute would still be there if he joined again.
    room->mutedMemberIds.remove(playerId);
    return std::nullopt;
}

std::optional<Json> HubMethodTable::memberMute(const HubCall& call) {
    // The arguments come by position: group id, player id, mute.
    const Json& args = listArguments(call, 3);
    const qint64 groupId = positiveAt(args, 0, "groupId");
    const qint64 playerId = positiveAt(args, 1, "playerId");
    if (!args[2].is_boolean()) {
        refuseCall(QStringLiteral("\"mute\" must be a boolean"));
    }
    const bool mute = args[2].get<bool>();
    StoredRoom* room = m_service.state().room(groupId);
    if (!room || !room->hasMember(call.userId) || !room->hasMember(playerId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    // Stricter than groupMute(): administrators are refused here, and the owner cannot be muted,
    // not even by himself.
    if (room->ownerId != call.userId || playerId == room->ownerId) {
        refuseCall(QStringLiteral("Only the owner may mute a member"));
    }
    if (mute) {
        room->mutedMemberIds.insert(playerId);
    } else {
        room->mutedMemberIds.remove(playerId);
    }
    // Sent even if the mute was already as asked; the event then just repeats the present state.
    push(room->memberIds, QStringLiteral("GroupMemberMuteChanged"),
         Json{{"groupId", groupId}, {"playerId", playerId}, {"mute", mute}});
    return std::nullopt;
}

std::optional<Json> HubMethodTable::groupMute(const HubCall& call) {
    const Json& args = listArguments(call, 2);
    const qint64 groupId = positiveAt(args, 0, "groupId");
    if (!args[1].is_boolean()) {
        refuseCall(QStringLiteral("\"isMute\" must be a boolean"));
    }
    StoredRoom* room = m_service.state().room(groupId);
    if (!room || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    // An administrator may switch this on, but sendGroup() exempts only the owner, so he silences
    // himself too.
    if (!room->isManager(call.userId)) {
        refuseCall(QStringLiteral("Only a manager may mute the group"));
    }
    room->allMuted = args[1].get<bool>();
    push(room->memberIds, QStringLiteral("GroupMuteChanged"),
         Json{{"groupId", groupId}, {"mute", room->allMuted}});
    return std::nullopt;
}

std::optional<Json> HubMethodTable::groupMembersAdded(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 groupId = positiveField(args, "groupId");
    // A missing key yields null here, which idList() refuses as not being a list.
    const std::vector<qint64> players = idList(args.value("playerIds", Json()), "playerIds");
    StoredRoom* room = m_service.state().room(groupId);
    if (!room || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    if (players.empty()) {
        refuseCall(QStringLiteral("\"playerIds\" is empty"));
    }
    // A loop of its own, so that one unknown id refuses the call before anyone is added.
    for (qint64 player : players) {
        if (!m_service.state().user(player)) {
            refuseCall(QStringLiteral("Unknown player %1").arg(player));
        }
    }
    for (qint64 player : players) {
        if (!room->hasMember(player)) {
            room->memberIds.push_back(player);
        }
    }
    // Runs after everyone has been added, so the new members hear of each other: adding 5 and 6 to
    // a group of 1 sends both events to 1, 5 and 6. Players who were members already are announced
    // too.
    for (qint64 player : players) {
        push(room->memberIds, QStringLiteral("JoinGroupMessage"),
             Json{{"groupId", groupId}, {"playerId", player}});
    }
    return std::nullopt;
}

std::optional<Json> HubMethodTable::disbandGroup(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 groupId = positiveField(args, "groupId");
    // Only passed on in the event and not used by the service itself; 0 stands for a missing
    // value.
    const qint64 clearRev = args.contains("messageClearRev") ? field(args, "messageClearRev") : 0;
    StateStore& state = m_service.state();
    const StoredRoom* room = state.room(groupId);
    if (!room || room->ownerId != call.userId) {
        refuseCall(QStringLiteral("Only the owner may disband the group"));
    }
    // Every member as the service knows them, whatever list the caller had.
    push(room->memberIds, QStringLiteral("GroupDisbanded"),
         Json{{"groupId", groupId}, {"messageClearRev", clearRev}});
    // Must come after the push, which reads the member list from the room. The room pointer is not
    // to be used from here on.
    state.removeRoom(groupId);
    return std::nullopt;
}

std::optional<Json> HubMethodTable::joinGroup(const HubCall& call) {
    const qint64 groupId = positiveAt(listArguments(call, 1), 0, "groupId");
    const StoredRoom* room = m_service.state().room(groupId);
    if (!room || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    // Notes the group for this connection only. It does not make the user a member; he has to be
    // one already.
    m_joined[call.connectionId].insert(groupId);
    return std::nullopt;
}

std::optional<Json> HubMethodTable::unjoinGroup(const HubCall& call) {
    const qint64 groupId = positiveAt(listArguments(call, 1), 0, "groupId");
    // Asks for no membership, so a connection can still drop a group the user has since left. A
    // group that was not joined is ignored.
    m_joined[call.connectionId].remove(groupId);
    return std::nullopt;
}

std::optional<Json> HubMethodTable::reportScene(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 type = positiveField(args, "sceneType");
    const qint64 target = positiveField(args, "targetId");
    const qint64 senderId = args.contains("senderId") ? field(args, "senderId") : 0;
    if (senderId != 0 && senderId != call.userId) {
        refuseCall(QStringLiteral("The sender is not the signed-in user"));
    }
    const StateStore& state = m_service.state();
    bool valid = false;
    // The kind decides what the target must be: for 1 the caller himself, for 2 an existing user,
    // for 3 a group the caller belongs to. Other kinds leave "valid" false and are refused.
    if (type == 1) {
        valid = target == call.userId;
    } else if (type == 2) {
        valid = state.user(target) != nullptr;
    } else if (type == 3) {
        const StoredRoom* room = state.room(target);
        valid = room && room->hasMember(call.userId);
    }
    if (!valid) {
        refuseCall(QStringLiteral("Unknown scene"));
    }
    // Replaces the connection's former scene, so a connection has one at a time.
    m_scenes.insert(call.connectionId, Scene{type, target});
    return std::nullopt;
}

// --- communities ---

std::vector<qint64> HubMethodTable::dropFromCommunity(qint64 communityId, qint64 userId) {
    // Takes a user out of the community and each of its groups he is in. The community is used
    // without a null check, so callers must have found it first, as removeCommunityMember() and
    // leaveCommunity() do.
    StateStore& state = m_service.state();
    StoredCommunity* community = state.community(communityId);
    std::vector<qint64> left;
    eraseId(community->memberIds, userId);
    // The store keeps the user as a former member apart from the list he was just taken from.
    community->formerMemberIds.insert(userId);
    for (qint64 groupId : community->groupIds) {
        StoredRoom* room = state.room(groupId);
        if (room && room->hasMember(userId)) {
            // Erased before the push, unlike in leaveGroup(): the remaining members get one event
            // per group, while the user himself gets the single community event below that names
            // the groups together.
            eraseId(room->memberIds, userId);
            room->mutedMemberIds.remove(userId);
            left.push_back(groupId);
            push(room->memberIds, QStringLiteral("LeaveGroupMessage"),
                 Json{{"groupId", groupId}, {"playerId", userId}, {"removedFromCommunity", true}});
        }
    }
    // Sent even if he was in none of the groups; "groupIds" is then an empty list.
    push({userId}, QStringLiteral("CommunityRemovedMessage"),
         Json{{"communityId", communityId},
              {"playerId", userId},
              {"groupIds", left},
              {"groupClearRevs", Json::object()}});
    return left;
}

bool HubMethodTable::removeSubGroupMember(const HubCall& call) {
    const Json& args = listArguments(call, 3);
    const qint64 communityId = positiveAt(args, 0, "communityId");
    const qint64 groupId = positiveAt(args, 1, "groupId");
    const qint64 playerId = positiveAt(args, 2, "playerId");
    StateStore& state = m_service.state();
    const StoredCommunity* community = state.community(communityId);
    StoredRoom* room = state.room(groupId);
    // The group must belong to the named community, or an owner could reach into a group of
    // someone else's by pairing it with his own community.
    if (!community || !room || !community->hasGroup(groupId) || !room->hasMember(playerId)) {
        refuseCall(QStringLiteral("Not a member of this sub-group"));
    }
    if (playerId == room->ownerId) {
        refuseCall(QStringLiteral("The owner cannot be removed"));
    }
    // As at the service: the owners remove anyone else, the sub-group's administrators plain members.
    const bool administratorOverMember = room->roleOf(call.userId) == 3 && room->roleOf(playerId) == 1;
    // An administrator, role 3, may remove a plain member, role 1, but not another administrator.
    // The community's owner may remove someone without being in the group himself.
    if (community->ownerId != call.userId && room->ownerId != call.userId && !administratorOverMember) {
        refuseCall(QStringLiteral("Only an owner or an administrator may remove a member"));
    }
    // Sent before the erase, so the removed player receives it too.
    push(room->memberIds, QStringLiteral("LeaveGroupMessage"),
         Json{{"groupId", groupId}, {"playerId", playerId}});
    eraseId(room->memberIds, playerId);
    room->mutedMemberIds.remove(playerId);
    return true;
}

bool HubMethodTable::removeCommunityMember(const HubCall& call) {
    const Json& args = listArguments(call, 2);
    const qint64 communityId = positiveAt(args, 0, "communityId");
    const qint64 playerId = positiveAt(args, 1, "playerId");
    const StoredCommunity* community = m_service.state().community(communityId);
    if (!community || community->ownerId != call.userId) {
        refuseCall(QStringLiteral("Only the owner may remove a member"));
    }
    // The owner cannot be removed, so by this path a community does not lose its owner.
    if (!community->hasMember(playerId) || playerId == community->ownerId) {
        refuseCall(QStringLiteral("Not a removable member"));
    }
    dropFromCommunity(communityId, playerId);
    return true;
}

bool HubMethodTable::communityMembersAdded(const HubCall& call) {
    const Json& args = listArguments(call, 3);
    const qint64 communityId = positiveAt(args, 0, "communityId");
    const qint64 groupId = positiveAt(args, 1, "groupId");
    // An empty list is accepted, unlike in groupMembersAdded(); the owner can use that to link a
    // group without adding anyone.
    const std::vector<qint64> players = idList(args[2], "playerIds");
    StateStore& state = m_service.state();
    StoredCommunity* community = state.community(communityId);
    StoredRoom* room = state.room(groupId);
    if (!community || !room || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this group"));
    }
    if (!community->hasGroup(groupId)) {
        // Linking a group: the community's owner only.
        if (community->ownerId != call.userId) {
            refuseCall(QStringLiteral("Only the owner may link a group"));
        }
        community->groupIds.push_back(groupId);
    }
    for (qint64 player : players) {
        if (!state.user(player)) {
            refuseCall(QStringLiteral("Unknown player %1").arg(player));
        }
    }
    // Adds each player to the community as well as to the group, keeping the rule that
    // joinSubGroup() relies on. Being in either list already is no error and makes no second
    // entry.
    for (qint64 player : players) {
        if (!community->hasMember(player)) {
            community->memberIds.push_back(player);
        }
        if (!room->hasMember(player)) {
            room->memberIds.push_back(player);
        }
    }
    // Announced once the lists are complete, so that each new member hears of the others. Only the
    // group's members are told, not the rest of the community.
    for (qint64 player : players) {
        push(room->memberIds, QStringLiteral("JoinGroupMessage"),
             Json{{"groupId", groupId}, {"playerId", player}});
    }
    return true;
}

bool HubMethodTable::joinSubGroup(const HubCall& call) {
    const Json& args = listArguments(call, 2);
    const qint64 communityId = positiveAt(args, 0, "communityId");
    const qint64 groupId = positiveAt(args, 1, "groupId");
    StateStore& state = m_service.state();
    const StoredCommunity* community = state.community(communityId);
    StoredRoom* room = state.room(groupId);
    // Any member of the community may join a linked group on his own; no owner or administrator
    // has to agree.
    if (!community || !room || !community->hasGroup(groupId) || !community->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this community"));
    }
    // Joining again adds no second entry, yet the event below is sent once more and the answer is
    // true.
    if (!room->hasMember(call.userId)) {
        room->memberIds.push_back(call.userId);
    }
    push(room->memberIds, QStringLiteral("JoinGroupMessage"),
         Json{{"groupId", groupId}, {"playerId", call.userId}});
    return true;
}

bool HubMethodTable::leaveSubGroup(const HubCall& call) {
    const Json& args = listArguments(call, 2);
    const qint64 communityId = positiveAt(args, 0, "communityId");
    const qint64 groupId = positiveAt(args, 1, "groupId");
    StateStore& state = m_service.state();
    const StoredCommunity* community = state.community(communityId);
    StoredRoom* room = state.room(groupId);
    if (!community || !room || !community->hasGroup(groupId) || !room->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this sub-group"));
    }
    if (room->ownerId == call.userId) {
        refuseCall(QStringLiteral("The owner cannot leave the group"));
    }
    // The leaver is still listed here and so gets the event on his own connections. He stays a
    // member of the community.
    push(room->memberIds, QStringLiteral("LeaveGroupMessage"),
         Json{{"groupId", groupId}, {"playerId", call.userId}});
    eraseId(room->memberIds, call.userId);
    room->mutedMemberIds.remove(call.userId);
    return true;
}

bool HubMethodTable::leaveCommunity(const HubCall& call) {
    const qint64 communityId = positiveAt(listArguments(call, 1), 0, "communityId");
    const StoredCommunity* community = m_service.state().community(communityId);
    if (!community || !community->hasMember(call.userId)) {
        refuseCall(QStringLiteral("Not a member of this community"));
    }
    // An owner has to disband the community instead, see disbandCommunity().
    if (community->ownerId == call.userId) {
        refuseCall(QStringLiteral("The owner cannot leave the community"));
    }
    dropFromCommunity(communityId, call.userId);
    return true;
}

std::optional<Json> HubMethodTable::disbandCommunity(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 communityId = positiveField(args, "communityId");
    StateStore& state = m_service.state();
    const StoredCommunity* community = state.community(communityId);
    if (!community || community->ownerId != call.userId) {
        refuseCall(QStringLiteral("Only the owner may disband the community"));
    }
    // Passed on to the members unread. A value that is not an object is replaced with an empty one
    // and does not fail the call.
    const Json given = args.value("groupClearRevs", Json::object());
    const Json clearRevs = given.is_object() ? given : Json::object();
    // One push per member, because "playerId" names the receiver himself. These go out first, as
    // the lists they read disappear with the removals below.
    for (qint64 member : community->memberIds) {
        push({member}, QStringLiteral("CommunityRemovedMessage"),
             Json{{"communityId", communityId},
                  {"playerId", member},
                  {"groupIds", community->groupIds},
                  {"groupClearRevs", clearRevs}});
    }
    // A copy: removing a room also unlinks it from this community's list.
    const std::vector<qint64> groupIds = community->groupIds;
    for (qint64 groupId : groupIds) {
        state.removeRoom(groupId);
    }
    // Last, once its groups are gone; the community pointer must not be used after this.
    state.removeCommunity(communityId);
    return std::nullopt;
}

// --- friends ---

std::optional<Json> HubMethodTable::friendRequest(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 friendId = positiveField(args, "friendId");
    const bool instantAccepted = flag(args, "instantAccepted");
    if (!m_service.state().user(friendId) || friendId == call.userId) {
        refuseCall(QStringLiteral("Unknown user"));
    }
    // Only an instantly accepted request is stored, as a friendship. An ordinary one is just
    // announced to the other user and leaves nothing in the state here.
    if (instantAccepted) {
        m_service.state().addFriendship(call.userId, friendId);
    }
    push({friendId}, QStringLiteral("FriendRequest"),
         Json{{"fromUserId", call.userId}, {"friendId", friendId}, {"instantAccepted", instantAccepted}});
    return std::nullopt;
}

std::optional<Json> HubMethodTable::friendDeleted(const HubCall& call) {
    const Json& args = objectArgument(call);
    const qint64 friendId = positiveField(args, "friendId");
    // Handed on in the event as it came, with 0 for a missing value.
    const qint64 clearRev = args.contains("messageClearRev") ? field(args, "messageClearRev") : 0;
    if (!m_service.state().user(friendId) || friendId == call.userId) {
        refuseCall(QStringLiteral("Unknown user"));
    }
    // Whether the two were friends is not checked, so repeating the call succeeds and sends the
    // event to both again.
    m_service.state().removeFriendship(call.userId, friendId);
    push({call.userId, friendId}, QStringLiteral("FriendDeleted"),
         Json{{"playerId", call.userId}, {"friendId", friendId}, {"messageClearRev", clearRev}});
    return std::nullopt;
}

} // namespace localsvc

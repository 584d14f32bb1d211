/*
 * Carries hub events to one room's delegate. attach listens for connection changes, connects and
 * registers the handlers; if the hub is not up by then, onState registers them when it is. From
 * there each event enters through handle, which normalizes the payload, tests it against the
 * room's id and kind and then either queues a chat message or calls the delegate. Queued messages
 * leave through flushPending, which runs from the event loop, ahead of another kind of event, or
 * from dispose. The delegate and the provider are held in QPointers and tested before use, since
 * either may be destroyed first.
 */
#include "conversation/chat_signalr_subscription_manager.h"

#include "conversation/chat_detail_signalr_delegate.h"
#include "models/chat_signalr_handlers.h"
#include "models/incoming_message.h"
#include "utils/async/best_effort.h"
#include "utils/log.h"

#include <QDateTime>

#include <array>

namespace {

const QString kChatSignalrSubscriptionManagerTag = QStringLiteral("ChatSignalRSubscriptions");

using Json = nlohmann::ordered_json;
using H = ChatSignalRHandlers;

// The names are both what the hub is asked for and what handle compares against, so a new name
// needs a branch there; without one it lands among the group events and has no effect. The size is
// part of the type: raise it with the list, because a size larger than the list fills the rest
// with null pointers.
const std::array<const char*, 14> kEvents{
    "ReceivePrivateMessage",  "ReceiveGroupMessage",    "MessageDeleted",
    "MessageDelivered",       "MessageSendRejected",    "MessageRead",
    "GroupDisbanded",         "GroupMuteChanged",       "GroupMemberMuteChanged",
    "GroupMessagesCleared",   "JoinGroupMessage",       "LeaveGroupMessage",
    "MessageLinkCardUpdated", "MessageRedPacketUpdated"};

Json field(const Json& map, const std::string& camel) {
    return H::field(map, camel);
}

qint64 intField(const Json& map, const std::string& camel) {
    return H::parseInt(field(map, camel));
}

bool boolField(const Json& map, const std::string& camel) {
    return H::parseBool(field(map, camel));
}

// Looks under the camel-case key and its Pascal-case twin, made by raising the first letter:
// "clientMessageId" also tries "ClientMessageId". The cast is needed because toupper is undefined
// for negative char values.
std::optional<QString> stringField(const Json& map, const std::string& camel) {
    std::string pascal = camel;
    pascal[0] = char(std::toupper(static_cast<unsigned char>(pascal[0])));
    return H::pickString(map, camel, pascal);
}

// Makes blank text equal to absent text: " a1 " gives "a1", while "   " gives none.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Accepts a JSON number or a number written as text: 1.5 and " 1.50 " both give 1.5. Unreadable
// text and other JSON types give 0.
double realField(const Json& map, const std::string& camel) {
    const Json value = field(map, camel);
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

} // namespace

// Stores its arguments and subscribes to nothing; events start with attach.
ChatSignalRSubscriptionManager::ChatSignalRSubscriptionManager(
    ChatDetailSignalRDelegate* delegate, QString roomId, std::function<std::optional<ChatType>()> roomKind,
    QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_roomId(std::move(roomId))
    , m_roomKind(std::move(roomKind)) {}

// dispose flushes, so the delegate may get a last batch while this object is being destroyed. If
// the delegate went first, its QPointer is null and the batch is dropped.
ChatSignalRSubscriptionManager::~ChatSignalRSubscriptionManager() {
    dispose();
}

// The kind reader changes together with the delegate, so both describe the same screen. Messages
// already waiting go to the new delegate, because flushPending reads m_delegate when it runs; they
// are not matched again.
void ChatSignalRSubscriptionManager::setDelegate(ChatDetailSignalRDelegate* delegate,
                                                 std::function<std::optional<ChatType>()> roomKind) {
    m_delegate = delegate;
    m_roomKind = std::move(roomKind);
}

// Gives 0 for an id that is not a whole number. The match rules rely on this, since 0 matches no
// direct room, group or acknowledgement.
qint64 ChatSignalRSubscriptionManager::roomIdInt() const {
    bool ok = false;
    const qint64 id = m_roomId.trimmed().toLongLong(&ok);
    return ok ? id : 0;
}

// An unknown kind lets both sorts of event through, leaving the decision to the ids. A known kind
// must agree with the flag: in a group room, isGroup false is refused.
bool ChatSignalRSubscriptionManager::kindAllows(bool isGroup) const {
    const std::optional<ChatType> kind = m_roomKind ? m_roomKind() : std::nullopt;
    return !kind || (*kind == ChatType::group) == isGroup;
}

// The room id of a direct chat is the other user's id, so both directions count: in room 12, a
// message from 12 to 7 and one from 7 to 12 match.
bool ChatSignalRSubscriptionManager::matchesDirect(qint64 senderId, qint64 toId) const {
    const qint64 room = roomIdInt();
    return kindAllows(false) && room >= 1 && (room == senderId || room == toId);
}

// Compares as text first and as a number second, so a room id of "012" still matches group 12.
bool ChatSignalRSubscriptionManager::matchesGroup(qint64 groupId) const {
    const QString trimmed = m_roomId.trimmed();
    if (!kindAllows(true) || groupId <= 0 || trimmed.isEmpty()) {
        return false;
    }
    return trimmed == QString::number(groupId) || roomIdInt() == groupId;
}

// For a group, toId holds the group's id and the sender plays no part.
bool ChatSignalRSubscriptionManager::matchesByFlag(bool isGroup, qint64 senderId, qint64 toId) const {
    return isGroup ? matchesGroup(toId) : matchesDirect(senderId, toId);
}

// In a direct room the other user may be the addressee or the reader: for room 12, toId 12
// matches, and so does reader 12 with toId 7. Callers without a reader pass none, which leaves
// toId to decide. In a group the reader is ignored.
bool ChatSignalRSubscriptionManager::matchesAck(bool isGroup, std::optional<qint64> readerId,
                                                qint64 toId) const {
    const qint64 room = roomIdInt();
    if (room <= 0 || !kindAllows(isGroup)) {
        return false;
    }
    if (isGroup) {
        return toId > 0 && toId == room;
    }
    return (toId > 0 && toId == room) || (readerId && *readerId > 0 && *readerId == room);
}

QCoro::Task<> ChatSignalRSubscriptionManager::attach(SignalRProvider* provider) {
    if (m_disposed || m_registered || !provider) {
        co_return;
    }
    // The object may be destroyed while the coroutine waits for the connection, so self has to be
    // tested before any member is touched afterwards.
    QPointer self(this);
    m_provider = provider;
    // Drops the listener of an earlier attach that did not get as far as registering; otherwise
    // each state change would arrive twice.
    QObject::disconnect(m_stateListener);
    // Read before ensureConnected, so a connection made by this very call shows up in onState as a
    // change from false to true.
    m_wasConnected = provider->isConnected();
    m_stateListener = connect(provider, &SignalRProvider::connectionStateStream, this,
                              &ChatSignalRSubscriptionManager::onState);
    QCoro::Task<> connecting = provider->ensureConnected();
    QCoro::Task<bool> guarded =
        bestEffort(std::move(connecting), kChatSignalrSubscriptionManagerTag, QStringLiteral("ensureConnected"), LogArea::hub);
    co_await std::move(guarded);
    // onState may have registered the events during the wait, or dispose may have run, so the
    // conditions are tested afresh. When the hub is still down, the listener stays in place and
    // registers later.
    if (!self || m_disposed || !m_provider || !m_provider->isConnected() || m_registered) {
        co_return;
    }
    registerEventHandlers();
}

void ChatSignalRSubscriptionManager::onState(SignalRConnectionState state) {
    if (m_disposed) {
        return;
    }
    const bool connected = state == SignalRConnectionState::connected;
    // Covers a hub that came up after attach gave up waiting, and a registration that failed
    // before: m_registered is still false then, so the next connected state tries again.
    if (connected && !m_registered) {
        try {
            registerEventHandlers();
        } catch (const std::exception& e) {
            logDebug(kChatSignalrSubscriptionManagerTag,
                     QStringLiteral("registering the room's events failed: ") + QString::fromUtf8(e.what()),
                     LogArea::hub);
        }
    }
    // Reacts to the change into connected, not to a repeated connected report. It comes after
    // registration, so the handlers are normally in place when the delegate starts to catch up.
    if (!m_wasConnected && connected && m_delegate) {
        try {
            m_delegate->onReconnected();
        } catch (const std::exception& e) {
            logDebug(kChatSignalrSubscriptionManagerTag, QStringLiteral("onReconnected failed: ") + QString::fromUtf8(e.what()),
                     LogArea::hub);
        }
    }
    // Updated last, because the test above needs the previous value.
    m_wasConnected = connected;
}

// Registers all events or none: m_registered is set after the last subscription succeeded.
void ChatSignalRSubscriptionManager::registerEventHandlers() {
    if (m_disposed || m_registered || !m_provider) {
        return;
    }
    std::vector<std::shared_ptr<SignalREventSubscription>> handles;
    handles.reserve(kEvents.size());
    // The handlers live in the provider and can be called after this object is gone, so they hold
    // a QPointer instead of a bare this.
    QPointer self(this);
    try {
        for (const char* name : kEvents) {
            const QString event = QString::fromLatin1(name);
            handles.push_back(
                m_provider->subscribeSignalREvent(event, [self, event](const std::optional<Json>& a) {
                    if (self) {
                        self->handle(event, a);
                    }
                }));
        }
    } catch (...) {
        // If the eighth subscription throws, the seven before it are released, so a later attempt
        // does not leave events subscribed twice. The error then goes on to the caller.
        for (const auto& handle : handles) {
            handle->dispose();
        }
        throw;
    }
    m_subscriptions.addAll(std::move(handles));
    m_registered = true;
}

void ChatSignalRSubscriptionManager::flushPending() {
    // Cleared before the delegate runs, so a message that arrives during the call can post a flush
    // of its own. A posted flush that finds the list already handed on ends at the next test.
    m_flushPosted = false;
    if (m_pending.empty()) {
        return;
    }
    // The list is emptied before the delegate is called. Messages queued from inside the call go
    // to a fresh vector and cannot disturb the batch being read.
    std::vector<IncomingMessage> batch = std::exchange(m_pending, {});
    if (m_disposed || !m_delegate) {
        return;
    }
    try {
        m_delegate->onNewMessages(batch);
    } catch (const std::exception& e) {
        logDebug(kChatSignalrSubscriptionManagerTag,
                 QStringLiteral("new messages failed: ") + QString::fromUtf8(e.what()), LogArea::hub);
    }
}

void ChatSignalRSubscriptionManager::dispose() {
    if (m_disposed) {
        return;
    }
    // What came before the room closed still reaches it (and the local store).
    flushPending();
    // Set after the flush, which would discard its batch if this were already true.
    m_disposed = true;
    m_subscriptions.disposeAll();
    m_registered = false;
    QObject::disconnect(m_stateListener);
    m_stateListener = {};
}

// Entry point of all subscribed events. Payloads that are absent or cannot be normalized end here.
// Chat messages are queued; the other events call the delegate at once, each behind its own id and
// room checks.
void ChatSignalRSubscriptionManager::handle(const QString& event, const std::optional<Json>& argument) {
    if (m_disposed || !m_delegate || !argument) {
        return;
    }
    std::optional<Json> normalized = H::normalizeIncomingData(*argument);
    if (!normalized) {
        return;
    }
    const Json& map = *normalized;
    ChatDetailSignalRDelegate* delegate = m_delegate;
    // A failing delegate call ends this event only.
    auto shielded = [&event](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logDebug(kChatSignalrSubscriptionManagerTag, event + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()), LogArea::hub);
        }
    };
    const std::string name = event.toStdString();
    if (name == "ReceivePrivateMessage" || name == "ReceiveGroupMessage") {
        const bool isGroup = name == "ReceiveGroupMessage";
        // The payload is moved into the message, so map, which refers to it, must not be read
        // again in this branch.
        IncomingMessage message =
            IncomingMessage::readMap(std::move(*normalized), isGroup ? ChatType::group : ChatType::direct);
        const bool matches =
            isGroup ? matchesGroup(message.toId) : matchesDirect(message.senderId, message.toId);
        // The list keys on the service's id: a message without a readable one is not listed.
        if (matches && message.serverId >= 1) {
            m_pending.push_back(std::move(message));
            // The first message posts the flush and the following ones find the flag set: three
            // messages in one turn give one queued call and one batch of three.
            if (!std::exchange(m_flushPosted, true)) {
                QMetaObject::invokeMethod(this, &ChatSignalRSubscriptionManager::flushPending,
                                          Qt::QueuedConnection);
            }
        }
        return;
    }
    // Whatever the room heard before this event goes in first.
    flushPending();
    // The flush runs delegate code, which may dispose this object or replace or destroy the
    // delegate. Both are tested again and the pointer is read anew.
    if (m_disposed || !m_delegate) {
        return;
    }
    delegate = m_delegate;
    if (name == "MessageDeleted") {
        const qint64 messageId = intField(map, "messageId");
        if (messageId > 0 &&
            matchesByFlag(boolField(map, "isGroup"), intField(map, "senderId"), intField(map, "toId"))) {
            shielded([&] { delegate->onMessageDeleted(boolField(map, "isRecalled"), messageId); });
        }
    } else if (name == "MessageDelivered") {
        const qint64 messageId = intField(map, "messageId");
        // This event names no reader, so in a direct room toId alone must be the room.
        if (messageId > 0 && matchesAck(boolField(map, "isGroup"), std::nullopt, intField(map, "toId"))) {
            shielded([&] {
                delegate->onAckDelivered(trimmedOrNone(stringField(map, "clientMessageId")), messageId,
                                         intField(map, "senderId"));
            });
        }
    } else if (name == "MessageSendRejected") {
        const std::optional<QString> clientId = trimmedOrNone(stringField(map, "clientMessageId"));
        // A rejection is tied to its message by the client id, so one with a blank or absent id is
        // dropped.
        if (clientId && matchesAck(boolField(map, "isGroup"), std::nullopt, intField(map, "toId"))) {
            QString code = stringField(map, "code").value_or(QString()).trimmed();
            // The delegate gets a non-empty code even when the service sent none.
            if (code.isEmpty()) {
                code = QStringLiteral("rejected");
            }
            const QString reason = H::textOf(field(map, "reason")).trimmed();
            shielded([&] { delegate->onSendRejected(clientId, code, reason); });
        }
    } else if (name == "MessageRead") {
        const qint64 messageId = intField(map, "messageId");
        const qint64 readerId = intField(map, "readerId");
        // The reader's id is passed to the match as well: when the other user 12 reads our
        // message, room 12 is recognised by readerId.
        if (messageId > 0 && matchesAck(boolField(map, "isGroup"), readerId, intField(map, "toId"))) {
            shielded([&] { delegate->onAckRead(messageId, readerId); });
        }
    } else if (name == "MessageLinkCardUpdated") {
        const qint64 messageId = intField(map, "messageId");
        const std::optional<LinkCardPayload> card = H::parseLinkCard(field(map, "linkCard"));
        // A card that cannot be parsed or has a blank link is dropped, so it does not replace what
        // the message shows.
        if (messageId > 0 &&
            matchesByFlag(boolField(map, "isGroup"), intField(map, "senderId"), intField(map, "toId")) &&
            card && !card->linkUrl.trimmed().isEmpty()) {
            shielded([&] {
                delegate->onLinkCardUpdated(*card, messageId, trimmedOrNone(stringField(map, "text")));
            });
        }
    } else if (name == "MessageRedPacketUpdated") {
        const qint64 packetId = intField(map, "packetId");
        const Json packet = field(map, "redPacket");
        // The packet id is required here, while messageId and grabPlayerId are handed on
        // unchecked; the delegate has to cope with 0 in either.
        if (packetId > 0 &&
            matchesByFlag(boolField(map, "isGroup"), intField(map, "senderId"), intField(map, "toId")) &&
            packet.is_object()) {
            const RedPacketPayload part = RedPacketPayload::fromJson(packet);
            shielded([&] {
                delegate->onRedPacketUpdated(intField(map, "grabPlayerId"), intField(map, "messageId"),
                                             packetId, part, trimmedOrNone(stringField(map, "text")),
                                             realField(map, "grabAmount"));
            });
        }
    } else {
        // The group events.
        const qint64 groupId = intField(map, "groupId");
        // These events carry a groupId instead of the flag and the sender and addressee ids, so
        // the room is matched on that alone.
        if (groupId <= 0 || !matchesGroup(groupId)) {
            return;
        }
        if (name == "GroupDisbanded") {
            shielded([&] { delegate->onGroupDisbanded(groupId); });
        } else if (name == "GroupMuteChanged") {
            shielded([&] { delegate->onGroupMuteChanged(boolField(map, "mute")); });
        } else if (name == "GroupMemberMuteChanged") {
            const qint64 playerId = intField(map, "playerId");
            if (playerId > 0) {
                shielded([&] { delegate->onGroupMemberMuteChanged(boolField(map, "mute"), playerId); });
            }
        } else if (name == "GroupMessagesCleared") {
            shielded([&] { delegate->onGroupMessagesCleared(groupId); });
        } else if (name == "JoinGroupMessage" || name == "LeaveGroupMessage") {
            qint64 member = 0;
            // The first key that is present and not null decides, even if its value reads as 0:
            // with playerId null and fromUserId 7 the member is 7. When no key is usable, the
            // delegate still gets the event, with member 0.
            for (const char* key : {"playerId", "PlayerId", "fromUserId", "FromUserId"}) {
                const auto it = map.find(key);
                if (it != map.end() && !it->is_null()) {
                    member = H::parseInt(*it);
                    break;
                }
            }
            if (name == "JoinGroupMessage") {
                shielded([&] { delegate->onJoinGroup(member, groupId); });
            } else {
                shielded([&] { delegate->onLeaveGroup(member, groupId); });
            }
        }
    }
}

/*
 * Turns hub events for the open room into changes in three places: the paged list on screen, the
 * controller's per-message send state and the local repository. A handler first checks that the
 * screen is still there, then looks up the message by its server id in string form, or by client
 * id or packet id where the event allows it. It builds a changed copy and puts that back through a
 * hook or apply(), so listed messages are not edited in place. Acknowledgements that match nothing
 * wait in two sets, which flushPendingAcks() goes through again, here after a reconnect.
 */
#include "conversation/chat_detail_signalr_delegate.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/chat_send_message_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "models/incoming_message.h"
#include "repositories/chat_local_repository.h"
#include "repositories/red_packet_repository.h"
#include "state/chat_store.h"
#include "state/send_message_timeline.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/paged_controller.h"

#include <QHash>

namespace {
const QString kChatDetailSignalrDelegateTag = QStringLiteral("ChatDetailSignalR");
} // namespace

// Static, so it can serve as the default hook without holding a delegate. The work is spawned
// without an owner object, because the binding has no screen state to protect.
void ChatDetailSignalRDelegate::bindRedPacketWithoutWaiting(qint64 packetId, qint64 messageId,
                                                            const QDateTime& createTime) {
    // The lambda captures nothing and takes its values as parameters. Coroutine parameters are
    // copied into the coroutine's frame, while captures would live in this local lambda, which is
    // gone once the function returns.
    auto binding = [](qint64 packet, qint64 message, QDateTime time) -> QCoro::Task<> {
        // The reply is not read: the binding is best effort.
        QCoro::Task<ApiResponse<nlohmann::ordered_json>> request =
            RedPacketRepository().bindMessage(packet, message, std::move(time));
        co_await std::move(request);
    };
    spawnDetached(nullptr, binding(packetId, messageId, createTime), kChatDetailSignalrDelegateTag, LogArea::hub);
}

// The list is held by reference and must outlive the delegate. The controller is used later
// without a null test, so it has to be given; a null repository is replaced by the shared
// instance.
ChatDetailSignalRDelegate::ChatDetailSignalRDelegate(QString roomId,
                                                     std::shared_ptr<ChatDetailController> controller,
                                                     PagedController<ChatMessage>& list,
                                                     std::shared_ptr<ChatLocalRepository> repository,
                                                     Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_roomId(std::move(roomId))
    , m_controller(std::move(controller))
    , m_list(list)
    , m_repository(repository ? std::move(repository) : ChatLocalRepository::sharedInstance())
    , m_hooks(std::move(hooks)) {
    // Filling the hook here lets bindRedPacketMessageIfNeeded() call it without testing it first.
    if (!m_hooks.bindRedPacketMessage) {
        m_hooks.bindRedPacketMessage = &ChatDetailSignalRDelegate::bindRedPacketWithoutWaiting;
    }
}

ChatDetailSignalRDelegate::~ChatDetailSignalRDelegate() = default;

// An unset isMounted hook counts as not live, so events are dropped; an unset isDisposed hook
// counts as not disposed. After a true result, callers may call m_hooks.isMounted without testing
// that it is set.
bool ChatDetailSignalRDelegate::isLive() const {
    return m_hooks.isMounted && m_hooks.isMounted() && !(m_hooks.isDisposed && m_hooks.isDisposed());
}

// Returns 0 while the user is unknown. Callers must rule out 0 before comparing, or an event with
// id 0 would pass for the user's own.
qint64 ChatDetailSignalRDelegate::self() const {
    return m_hooks.selfUserId ? m_hooks.selfUserId().value_or(0) : 0;
}

// Linear search for the exact id, -1 when it is not listed. The index fits the list as it is now
// and goes stale as soon as items are added or removed.
int ChatDetailSignalRDelegate::indexOfId(const QString& id) const {
    const auto items = m_list.items();
    for (int i = 0; i < int(items->size()); ++i) {
        if ((*items)[i].id == id) {
            return i;
        }
    }
    return -1;
}

// The hook, when set, decides whether the change runs; without it the change runs at once, but
// only on a live screen. Code that must happen in either case belongs outside the passed function.
void ChatDetailSignalRDelegate::apply(const std::function<void()>& change) {
    if (m_hooks.setStateIfActive) {
        m_hooks.setStateIfActive(change);
    } else if (isLive()) {
        change();
    }
}

// Gives the repository its key for the conversation. An unbound room yields direct and 0, so a
// caller to whom "no room" matters must ask the boundRoomId hook itself.
std::pair<ChatType, qint64> ChatDetailSignalRDelegate::boundTarget() const {
    const ChatType type =
        m_hooks.boundChatType ? m_hooks.boundChatType().value_or(ChatType::direct) : ChatType::direct;
    const qint64 id = m_hooks.boundRoomId ? m_hooks.boundRoomId().value_or(0) : 0;
    return {type, id};
}

void ChatDetailSignalRDelegate::onNewMessage(const IncomingMessage& incoming) {
    onNewMessages({incoming});
}

// Works in a fixed order: convert the batch, list it, settle the user's own echoes, and only then
// do the work that needs a visible route. The echoes come after listing because
// reconcileDeliveredMessage() is handed the list's current items.
void ChatDetailSignalRDelegate::onNewMessages(const std::vector<IncomingMessage>& batch) {
    if (!isLive() || batch.empty()) {
        return;
    }
    const qint64 me = self();
    std::vector<ChatMessage> messages;
    messages.reserve(batch.size());
    for (const IncomingMessage& incoming : batch) {
        const std::optional<QString> avatar =
            m_hooks.resolveIncomingSenderAvatar
                ? m_hooks.resolveIncomingSenderAvatar(incoming.senderAvatar, incoming.senderAvatarMediaText())
                : incoming.senderAvatar;
        ChatMessage message;
        // The server id as text is the key that later acknowledgements, recalls and card updates
        // search for through indexOfId().
        message.id = QString::number(incoming.serverId);
        message.clientMessageId = incoming.clientMessageId;
        message.text = incoming.text;
        message.timestamp = incoming.timestamp;
        // Without the me > 0 test, an unknown user (0) would own any message whose sender id is 0.
        message.isMe = me > 0 && me == incoming.senderId;
        message.senderId = incoming.senderId;
        message.toId = incoming.toId;
        message.senderName = incoming.senderName;
        message.senderAvatar = avatar;
        message.type = incoming.type;
        message.media = incoming.media;
        message.linkCard = incoming.linkCard;
        message.redPacket = incoming.redPacket;
        message.isRecalled = false;
        message.isRead = false;
        messages.push_back(std::move(message));
    }
    if (m_hooks.upsertMessages) {
        m_hooks.upsertMessages(messages);
    } else {
        for (const ChatMessage& message : messages) {
            m_hooks.upsertMessage(message);
        }
    }

    for (const ChatMessage& message : messages) {
        if (!message.isMe) {
            continue;
        }
        // The hub's echo of what the user sent.
        const QString clientId = message.clientMessageId.value_or(QString()).trimmed();
        if (!clientId.isEmpty()) {
            m_controller->cancelAckTimer(clientId);
        }
        // A local id means the server has not numbered the message yet, so there is no server id
        // to mark as delivered.
        if (!ChatMessage::isLocalId(message.id)) {
            m_controller->markAckDelivered(message.id);
        }
        if (!clientId.isEmpty()) {
            // The callbacks hold their own shared reference to the controller instead of capturing
            // this, so they do not depend on the delegate.
            const std::shared_ptr<ChatDetailController> controller = m_controller;
            reconcileDeliveredMessage([controller](const QString& id) { controller->cancelAckTimer(id); },
                                      [controller](const QString& id) { controller->clearUploadState(id); },
                                      clientId, *m_list.items(), message.id,
                                      [controller](const QString& id) { controller->markAckDelivered(id); },
                                      m_hooks.removeMessageById);
        }
    }
    // Behind another route the messages are listed and settled, but the room stays unread, nothing
    // is prefetched and no read index is scheduled.
    if (!(m_hooks.isRouteVisible && m_hooks.isRouteVisible())) {
        return;
    }
    if (ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr) {
        // Of the messages' kind: user 12's direct room and group 12 are both "12".
        store->markRoomRead(m_roomId, batch.back().kind);
    }
    if (m_hooks.prefetch) {
        // The last message's kind decides the cache scope for the whole batch, which is sound as
        // long as a batch comes from one room.
        const MediaCacheScope scope =
            batch.back().kind == ChatType::group ? MediaCacheScope::group : MediaCacheScope::direct;
        for (const ChatMessage& message : messages) {
            m_hooks.prefetch(message, scope);
        }
    }
    // The limit is inclusive and counted from the newest end: an offset of 0 or 100 schedules the
    // read index, 101 does not. An unset scrollOffset hook counts as 0, so as being at the newest
    // end.
    const double offset = m_hooks.scrollOffset ? m_hooks.scrollOffset() : 0;
    if (offset <= readIndexNearBottomPx && m_hooks.scheduleReadIndex) {
        m_hooks.scheduleReadIndex();
    }
}

// Three outcomes: the message is listed under its server id and is marked; it is listed under
// another id but with the same client id, and a copy with the server id is upserted; or it is not
// listed, and the id waits in m_pendingDelivered.
void ChatDetailSignalRDelegate::onAckDelivered(std::optional<QString> clientMessageId, qint64 messageId,
                                               qint64 senderId) {
    if (!isLive()) {
        return;
    }
    const qint64 me = self();
    // A sender id of 0 or less counts as "not given" and passes. For user 7, senders 0 and 7 go on
    // and sender 9 is dropped; with no known user everything is dropped.
    if (me < 1 || (senderId > 0 && senderId != me)) {
        return;
    }
    const QString serverId = QString::number(messageId);
    const QString clientId = clientMessageId.value_or(QString()).trimmed();
    // Done before the search, so the ack timer stops even when the message turns out not to be
    // listed.
    if (!clientId.isEmpty()) {
        m_controller->cancelAckTimer(clientId);
    }
    const int index = indexOfId(serverId);
    if (index < 0) {
        if (!clientId.isEmpty()) {
            const auto items = m_list.items();
            for (const ChatMessage& twin : *items) {
                if (twin.isMe && twin.clientMessageId == clientId) {
                    // The reveal is cancelled under the id the message has had so far; from the
                    // next line on, the copy carries the server id. After the upsert only the copy
                    // is used, as the list may have changed.
                    m_controller->cancelSendingIndicatorReveal(twin.id);
                    const ChatMessage acknowledged = twin.copyWith({.id = serverId});
                    m_hooks.upsertMessage(acknowledged);
                    m_controller->markAckDelivered(serverId);
                    bindRedPacketMessageIfNeeded(acknowledged, messageId);
                    return;
                }
            }
        }
        // Kept until flushPendingAcks() finds the message. Being a set, it holds a repeated
        // acknowledgement once.
        m_pendingDelivered.insert(messageId);
        return;
    }
    const ChatMessage listed = (*m_list.items())[index];
    if (!listed.isMe) {
        return;
    }
    m_controller->markAckDelivered(serverId);
    bindRedPacketMessageIfNeeded(listed, messageId);
}

// Both ids must be positive, so a packet that has no id yet or a message without a server id is
// left unbound. The message's own timestamp is passed as the creation time.
void ChatDetailSignalRDelegate::bindRedPacketMessageIfNeeded(const ChatMessage& message, qint64 messageId) {
    if (message.type != MessageType::redPacket || !message.redPacket || message.redPacket->packetId <= 0 ||
        messageId <= 0) {
        return;
    }
    m_hooks.bindRedPacketMessage(message.redPacket->packetId, messageId, message.timestamp);
}

// The user's own reading says nothing about whether the other side has read, so it is ignored. A
// result of 0 from the controller means the acknowledgement matched nothing in the list, and it is
// kept for a later flush.
void ChatDetailSignalRDelegate::onAckRead(qint64 messageId, qint64 readerId) {
    if (!isLive()) {
        return;
    }
    const qint64 me = self();
    if (readerId == me || me <= 0) {
        return;
    }
    if (m_controller->markAckReadLessThanOrEqual(messageId, *m_list.items()) == 0) {
        m_pendingRead.insert(messageId);
    }
}

// A plain deletion removes the message from the list with syncLocal set. A recall keeps its place
// and swaps the content for a text notice, which is also saved.
void ChatDetailSignalRDelegate::onMessageDeleted(bool isRecalled, qint64 messageId) {
    if (!isLive()) {
        return;
    }
    const QString id = QString::number(messageId);
    if (!isRecalled) {
        m_hooks.removeMessageById(id, true);
        return;
    }
    // Comes before the search, so the controller knows of the recall even when the message is not
    // in the loaded part of the list.
    m_controller->markRecalled(id);
    const int index = indexOfId(id);
    if (index < 0) {
        return;
    }
    const ChatMessage listed = (*m_list.items())[index];
    const AppLocalizations& l10n = m_hooks.localizations();
    // The user's own recall already wrote its notice (a manager's says whose message it was): the hub's
    // echo of it keeps that text.
    const bool noticeWritten = listed.isRecalled.value_or(false) && !listed.text.trimmed().isEmpty();
    // Example: a listed "hello" that is not yet recalled gets the localized tip, built from whose
    // message it was, the kind of room and the sender's name. If it is already recalled and has
    // text, that text stays, so a repeated event changes nothing.
    const ChatMessage recalled = listed.copyWith(
        {.text = noticeWritten
                     ? listed.text
                     : ConversationTexts::recallTip(l10n, listed.isMe, boundTarget().first == ChatType::group,
                                                    listed.senderName.value_or(QString())),
         .type = MessageType::text,
         .isRecalled = true});
    // Captures copies, so the change does not lean on this function's locals. The upload notifier
    // is disposed in the same change that takes the old content off the screen.
    apply([this, index, id, recalled] {
        m_controller->disposeUploadNotifier(id);
        m_list.replaceAt(index, recalled);
    });
    // Outside apply(), so the recall is stored whether or not the screen accepted the change.
    const auto [type, target] = boundTarget();
    m_repository->markRecalled(recalled, type, target);
}

// The event has no server id, so the client id is the only way to the message, and a blank one
// ends the handling. The sent message is turned into a recalled text whose content is the reason.
void ChatDetailSignalRDelegate::onSendRejected(std::optional<QString> clientMessageId, QString code,
                                               QString reason) {
    if (!isLive()) {
        return;
    }
    const QString clientId = clientMessageId.value_or(QString()).trimmed();
    if (clientId.isEmpty()) {
        return;
    }
    // These three steps need only the client id and run before the search, so the send is settled
    // even if its message is not listed.
    m_controller->markSendRejected(clientId);
    m_controller->cancelAckTimer(clientId);
    SendMessageTimeline::discard(clientId);
    const auto items = m_list.items();
    int index = -1;
    for (int i = 0; i < int(items->size()); ++i) {
        const ChatMessage& message = (*items)[i];
        if (message.isMe && message.clientMessageId && message.clientMessageId->trimmed() == clientId) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return;
    }
    const QString trimmedReason = reason.trimmed();
    // Examples: code "sensitive_word" gives the localized tip whatever the reason says; another
    // code with reason " muted " gives "muted"; another code with a blank reason falls back to the
    // localized tip.
    const QString tip = code != u"sensitive_word" && !trimmedReason.isEmpty()
                            ? trimmedReason
                            : m_hooks.localizations().chatSensitiveWordRejectedTip();
    const ChatMessage listed = (*items)[index];
    // From here the controller is addressed by the message's list id, which may differ from the
    // client id used above.
    m_controller->cancelSendingIndicatorReveal(listed.id);
    m_controller->disposeUploadNotifier(listed.id);
    m_controller->markRecalled(listed.id);
    const ChatMessage rejected =
        listed.copyWith({.text = tip, .type = MessageType::text, .isRecalled = true});
    apply([this, index, rejected] { m_list.replaceAt(index, rejected); });
}

void ChatDetailSignalRDelegate::onGroupMessagesCleared(qint64 groupId) {
    if (!isLive() || !m_hooks.reloadAfterMessagesCleared) {
        return;
    }
    spawnDetached(this, m_hooks.reloadAfterMessagesCleared(groupId), kChatDetailSignalrDelegateTag, LogArea::hub);
}

// The store is told about any disbanded group, but the screen is left only if that group is the
// one open here.
void ChatDetailSignalRDelegate::onGroupDisbanded(qint64 groupId) {
    if (!isLive()) {
        return;
    }
    if (ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr) {
        // Spawned with the store as its object rather than this delegate, since the lines below
        // may lead away from this screen.
        spawnDetached(store, store->applyGroupDisbanded(groupId), kChatDetailSignalrDelegateTag, LogArea::hub);
    }
    const auto [type, target] = boundTarget();
    // boundTarget() turns a missing room into 0, so the hook is asked again to tell "no room" from
    // a real id. The type test keeps a direct room with the same number from being taken for the
    // group.
    if (type == ChatType::group && m_hooks.boundRoomId && m_hooks.boundRoomId() && target == groupId &&
        m_hooks.isMounted() && m_hooks.goToChatList) {
        m_hooks.goToChatList();
    }
}

// Only the user's own departure leads back to the chat list; another member's is just logged. The
// playerId > 0 test keeps an unknown user (0) from matching an event with id 0.
void ChatDetailSignalRDelegate::onLeaveGroup(qint64 playerId, qint64 groupId) {
    if (!isLive()) {
        return;
    }
    if (playerId > 0 && playerId == self()) {
        if (m_hooks.isMounted() && m_hooks.goToChatList) {
            m_hooks.goToChatList();
        }
        return;
    }
    logDebug(kChatDetailSignalrDelegateTag,
             QStringLiteral("🚩[ChatDetail.onLeaveGroup] 群=%1 成员离开 from=%2").arg(groupId).arg(playerId),
             LogArea::hub);
}

void ChatDetailSignalRDelegate::onJoinGroup(qint64 playerId, qint64 groupId) {
    if (!isLive()) {
        return;
    }
    logDebug(kChatDetailSignalrDelegateTag,
             QStringLiteral("🚩[ChatDetail.onJoinGroup] 群=%1 新成员加入 from=%2").arg(groupId).arg(playerId),
             LogArea::hub);
}

// The hook is tested before the lambda is built, because the lambda calls it without a test of its
// own.
void ChatDetailSignalRDelegate::onGroupMuteChanged(bool mute) {
    if (!(m_hooks.isMounted && m_hooks.isMounted()) || !m_hooks.applyMutedFromRemote) {
        return;
    }
    apply([this, mute] { m_hooks.applyMutedFromRemote(mute); });
}

// The event gives the flag first and the player second, while the hook takes them the other way
// round.
void ChatDetailSignalRDelegate::onGroupMemberMuteChanged(bool mute, qint64 playerId) {
    if (!(m_hooks.isMounted && m_hooks.isMounted()) || !m_hooks.applyMemberMuteFromRemote) {
        return;
    }
    apply([this, mute, playerId] { m_hooks.applyMemberMuteFromRemote(playerId, mute); });
}

// A blank text leaves the listed one in place. The type is set to linkCard, so a message listed as
// another type becomes a card once its details arrive; the result is also saved.
void ChatDetailSignalRDelegate::onLinkCardUpdated(const LinkCardPayload& linkCard, qint64 messageId,
                                                  std::optional<QString> text) {
    if (!isLive()) {
        return;
    }
    const int index = indexOfId(QString::number(messageId));
    if (index < 0) {
        return;
    }
    const ChatMessage listed = (*m_list.items())[index];
    const QString trimmed = text.value_or(QString()).trimmed();
    const ChatMessage updated = listed.copyWith({.text = trimmed.isEmpty() ? listed.text : trimmed,
                                                 .type = MessageType::linkCard,
                                                 .linkCard = linkCard});
    apply([this, index, updated] { m_list.replaceAt(index, updated); });
    const auto [type, target] = boundTarget();
    m_repository->persistMessage(updated, type, target);
}

// Searches by message id first and by packet id second, then merges the packet with what is
// already known about the user's own claim, since an update may be caused by someone else's grab.
void ChatDetailSignalRDelegate::onRedPacketUpdated(qint64 grabPlayerId, qint64 messageId, qint64 packetId,
                                                   const RedPacketPayload& redPacket,
                                                   std::optional<QString> text, double grabAmount) {
    if (!isLive()) {
        return;
    }
    // Ids below 1 mean that no message is named, so the search goes straight to the packet id.
    int index = messageId >= 1 ? indexOfId(QString::number(messageId)) : -1;
    const auto items = m_list.items();
    if (index < 0 && packetId > 0) {
        for (int i = 0; i < int(items->size()); ++i) {
            const ChatMessage& message = (*items)[i];
            if (message.type == MessageType::redPacket && message.redPacket &&
                message.redPacket->packetId == packetId) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) {
        return;
    }
    const ChatMessage listed = (*items)[index];
    const qint64 me = self();
    const std::optional<RedPacketPayload>& old = listed.redPacket;
    // Once true it stays true: the listed packet's flag is carried over, and the payload's own
    // flag is not consulted.
    const bool claimedByMe = (old && old->claimedByMe) || (me >= 1 && grabPlayerId == me);
    // For user 7, a grab by 7 of 3.5 gives 3.5. A later grab by 9 keeps the listed 3.5, even if
    // the payload has no amount or a different one. If the user has claimed nothing, or no earlier
    // amount is known, the payload's value is used.
    std::optional<double> amount = redPacket.myAmount;
    if (claimedByMe) {
        if (grabPlayerId == me && grabAmount > 0) {
            amount = grabAmount;
        } else if (old && old->myAmount) {
            amount = old->myAmount;
        }
    }
    RedPacketPayload part = redPacket;
    part.claimedByMe = claimedByMe;
    part.myAmount = amount;
    const QString trimmed = text.value_or(QString()).trimmed();
    const ChatMessage updated = listed.copyWith({.text = trimmed.isEmpty() ? listed.text : trimmed,
                                                 .type = MessageType::redPacket,
                                                 .redPacket = part});
    apply([this, index, updated] { m_list.replaceAt(index, updated); });
    const auto [type, target] = boundTarget();
    m_repository->persistMessage(updated, type, target);
}

// Acknowledgements left waiting are tried again first; then the scene is reported with force set
// to true.
void ChatDetailSignalRDelegate::onReconnected() {
    if (!isLive()) {
        return;
    }
    flushPendingAcks();
    if (m_hooks.reportChatDetailScene) {
        spawnDetached(this, m_hooks.reportChatDetailScene(true), kChatDetailSignalrDelegateTag, LogArea::hub);
    }
}

void ChatDetailSignalRDelegate::markDelivered(const QString& id) {
    if (!m_controller->isDisposed()) {
        m_controller->markAckDelivered(id);
    }
}

// Tries each waiting acknowledgement against the current list and puts back those that still match
// nothing, so it can be called repeatedly.
void ChatDetailSignalRDelegate::flushPendingAcks() {
    if (!m_pendingDelivered.isEmpty()) {
        const auto items = m_list.items();
        // Maps ids to positions once, so each waiting id costs one lookup instead of a walk
        // through the list.
        QHash<QString, int> positions;
        for (int i = 0; i < int(items->size()); ++i) {
            positions.insert((*items)[i].id, i);
        }
        // The set is emptied into a local copy first, because the loop inserts into the member
        // again, and changing a QSet while iterating over it would break the iteration.
        const QSet<qint64> waiting = std::exchange(m_pendingDelivered, {});
        for (qint64 id : waiting) {
            const int at = positions.value(QString::number(id), -1);
            if (at >= 0 && (*items)[at].isMe) {
                const ChatMessage& message = (*items)[at];
                if (message.clientMessageId) {
                    m_controller->cancelAckTimer(*message.clientMessageId);
                }
                markDelivered(message.id);
            } else {
                m_pendingDelivered.insert(id);
            }
        }
    }
    if (!m_pendingRead.isEmpty()) {
        const auto items = m_list.items();
        const QSet<qint64> waiting = std::exchange(m_pendingRead, {});
        for (qint64 id : waiting) {
            // Again 0 means that nothing matched, so the id goes back to wait for the next flush.
            if (m_controller->markAckReadLessThanOrEqual(id, *items) == 0) {
                m_pendingRead.insert(id);
            }
        }
    }
}

/*
 * Sends a chat text with an optimistic local copy shown first, then settles that copy against the
 * result. sendTextMessage checks the context, inserts the local message, caches the payload and
 * awaits the hub call in sendPayloadToServer. A return without error only arms an ack timeout,
 * while a thrown error becomes either a recalled notice or an upload error on the same local id.
 * The client message id ties the local copy, the cached payload and the server copy together. The
 * two free functions work over a message list to merge a delivered message with its local copy and
 * to tell whether an ack is outstanding.
 */
#include "screens/chat/chat_send_message_controller.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "screens/chat/chat_detail_controller.h"
#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "state/send_message_timeline.h"
#include "utils/common_util.h"
#include "utils/error_text.h"
#include "utils/link_card_util.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include <stdexcept>

namespace {
// Ids starting with this belong to local copies; the functions below take an own message with any
// other id as the server's copy.
const QLatin1String kLocalPrefix("local_");
}

ChatSendMessageController::ChatSendMessageController(std::shared_ptr<ChatDetailController> controller,
                                                     ChatDetailSendDelegate delegate, QObject* parent)
    : QObject(parent)
    , m_controller(std::move(controller))
    , m_delegate(std::move(delegate)) {}

ChatSendMessageController::~ChatSendMessageController() = default;

void ChatSendMessageController::showSnack(const QString& text) const {
    if (isMounted() && m_delegate.showTextSnack) {
        m_delegate.showTextSnack(text);
    }
}

// Gathers what one send needs and decides whether it may go ahead. The first failing check shows
// its snack and leaves ok unset, so callers must test ok before using the rest. Optional delegate
// callbacks that are missing fall back to null, 0 or an empty name.
ChatSendMessageController::SendContext ChatSendMessageController::resolveSendContext() {
    SendContext context;
    const AppLocalizations& l10n = m_delegate.localizations();
    context.localizations = &l10n;
    context.chatStore = m_delegate.chatStore ? m_delegate.chatStore() : nullptr;
    context.room = m_delegate.computeCurrentRoom();
    context.toId = m_delegate.resolveToId(context.room);
    context.selfUserId = m_delegate.selfUserId ? m_delegate.selfUserId().value_or(0) : 0;
    const bool isGroup = context.room.type == ChatType::group;
    const QString displayName = m_delegate.selfDisplayName ? m_delegate.selfDisplayName() : QString();
    const std::optional<QString> groupNickname =
        m_delegate.selfGroupNickname ? m_delegate.selfGroupNickname() : std::nullopt;
    // The nickname counts only in a group and only if it isn't blank: a nickname of two spaces
    // gives the display name. The trimming is for the test alone; the nickname is sent as it is.
    context.senderName = isGroup && groupNickname && !groupNickname->trimmed().isEmpty() ? *groupNickname
                                                                                          : displayName;
    const bool manager = m_delegate.isGroupManager && m_delegate.isGroupManager();
    // An absent user id became 0 above, so it ends here as not logged in.
    if (context.selfUserId <= 0) {
        showSnack(l10n.chatSendNotLoggedIn());
    } else if (context.toId <= 0) {
        // Managers pass both mute checks. A missing mute callback counts as not muted.
        showSnack(l10n.chatSendInvalidTargetId());
    } else if (isGroup && m_delegate.isGroupMuted && m_delegate.isGroupMuted() && !manager) {
        showSnack(l10n.chatSendGroupMuted());
    } else if (isGroup && m_delegate.isSelfMemberMuted && m_delegate.isSelfMemberMuted() && !manager) {
        // Private chats fail closed: without a permission callback, the send is refused.
        showSnack(l10n.chatSendMemberMuted());
    } else if (!isGroup && !(m_delegate.hasPrivateChatPermission && m_delegate.hasPrivateChatPermission())) {
        showSnack(ConversationTexts::noPrivateChatRight());
    } else {
        context.ok = true;
    }
    return context;
}

// The parameters are taken by value because the coroutine outlives the caller's arguments once it
// suspends.
QCoro::Task<> ChatSendMessageController::sendTextMessage(std::function<void()> onInputCleared,
                                                         std::optional<LinkCardStatus> draftLinkCardStatus,
                                                         QString text,
                                                         std::function<std::optional<QString>()> replyPrefixBuilder) {
    QPointer self(this);
    const std::optional<QString> prefix = replyPrefixBuilder ? replyPrefixBuilder() : std::nullopt;
    // A bare URL becomes a link card unless it is a reply or the draft's card has failed. An
    // absent draft status is not equal to failed, so it still allows a card. This must run before
    // the prefix is joined to the text.
    const bool isLinkCard = !prefix && draftLinkCardStatus != LinkCardStatus::failed &&
                            LinkCardUtil::isSingleHttpUrl(text.trimmed());
    if (prefix) {
        text = *prefix + text;
    }
    if (text.trimmed().isEmpty()) {
        co_return;
    }
    const SendContext context = resolveSendContext();
    if (!context.ok) {
        co_return;
    }
    const AppLocalizations& l10n = *context.localizations;
    const qint64 sentAtMs = QDateTime::currentMSecsSinceEpoch();
    const QString clientMessageId = CommonUtil::generateClientMessageId();
    const QString localId = buildLocalMessageId(clientMessageId);
    std::optional<LinkCardPayload> card;
    if (isLinkCard) {
        card = LinkCardUtil::pendingLinkCard(text.trimmed());
    }
    const MessageType type = isLinkCard ? MessageType::linkCard : MessageType::text;
    // Cleared only after the context passed, so a refused send leaves the input as the user typed
    // it.
    if (onInputCleared) {
        onInputCleared();
    }
    const QString messageText = isLinkCard ? text.trimmed() : text;
    const std::optional<QString> selfAvatar = m_delegate.selfAvatar ? m_delegate.selfAvatar() : std::nullopt;

    // Shown before any network work. It carries the same text, type and send time as the payload,
    // but its avatar is the resolved URL, while the payload gets the unresolved value.
    ChatMessage optimistic;
    optimistic.id = localId;
    optimistic.clientMessageId = clientMessageId;
    optimistic.text = messageText;
    optimistic.timestamp = QDateTime::fromMSecsSinceEpoch(sentAtMs);
    optimistic.isMe = true;
    optimistic.senderId = context.selfUserId;
    optimistic.toId = context.toId;
    optimistic.senderName = context.senderName;
    optimistic.senderAvatar = m_delegate.resolveAvatarUrl ? m_delegate.resolveAvatarUrl(selfAvatar) : selfAvatar;
    optimistic.type = type;
    optimistic.linkCard = card;
    m_delegate.upsertMessage(optimistic);
    m_controller->scheduleSendingIndicatorReveal(localId);

    // Errors from building the payload as well as from sending are kept here and handled below,
    // after the check that this object still exists.
    std::exception_ptr failure;
    try {
        Json payload = Json::object();
        payload["id"] = 0;
        payload["clientMessageId"] = clientMessageId.toStdString();
        payload["text"] = messageText.toStdString();
        payload["timestamp"] = sentAtMs;
        payload["senderId"] = context.selfUserId;
        payload["senderName"] = context.senderName.toStdString();
        payload["senderAvatar"] = selfAvatar ? Json(selfAvatar->toStdString()) : Json(nullptr);
        const std::optional<AvatarMediaModel> media =
            m_delegate.selfAvatarMedia ? m_delegate.selfAvatarMedia() : std::nullopt;
        payload["senderAvatarMedia"] = media ? media->toJson() : Json(nullptr);
        payload["toId"] = context.toId;
        payload["type"] = messageTypeWireName(type).toStdString();
        payload["media"] = nullptr;
        if (card) {
            payload["linkCard"] = card->toJson();
        }
        // Cached before the await, so the payload is already stored under both ids whatever the
        // outcome of the send.
        m_controller->cachePayload(clientMessageId, localId, payload);
        QCoro::Task<> sending = sendPayloadToServer(payload, context.room);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the await, so self is tested before any member
    // is read.
    if (!self || m_controller->isDisposed()) {
        co_return;
    }
    if (!failure) {
        // The message may have been marked rejected while the send was awaited; arming the timeout
        // then would track a message already turned into a notice.
        if (m_controller->wasSendRejected(clientMessageId)) {
            co_return;
        }
        m_delegate.scheduleMessageAckTimeout(clientMessageId, localId);
        co_return;
    }
    // Timing data and the ack timer are dropped for both kinds of failure, before the kind is
    // decided.
    SendMessageTimeline::discard(clientMessageId);
    m_delegate.cancelAckTimer(clientMessageId);
    // The error's text form, as a raised exception shows itself.
    const QString error = QStringLiteral("Exception: ") + errorText(failure);
    if (tryApplySensitiveRejectTip(clientMessageId, error, l10n, localId)) {
        co_return;
    }
    const QString failed = ConversationTexts::sendFailed(l10n, error);
    m_controller->setUploadError(localId, failed);
    showSnack(failed);
}

// Throws on every failure instead of returning, so the caller's catch is the one place where
// failures are handled. The payload and room are copies that stay valid across the awaits.
QCoro::Task<> ChatSendMessageController::sendPayloadToServer(Json payload, ChatRoom room) {
    QPointer self(this);
    // Copied to a local so the callable outlives this object if it is destroyed while the call is
    // suspended.
    const auto ensureReady = m_delegate.ensureReady;
    QCoro::Task<bool> ensuring = ensureReady(QStringLiteral("send_payload"));
    const bool ready = co_await std::move(ensuring);
    if (!ready) {
        throw std::runtime_error("SignalR 未连接，消息发送已取消");
    }
    // From here on members are read again, so a closed conversation has to stop the send first.
    if (!self) {
        throw std::runtime_error("the conversation closed");
    }
    HubInvoker* hub = m_delegate.signalRProvider ? m_delegate.signalRProvider() : nullptr;
    if (!hub) {
        throw std::runtime_error("SignalR 未连接，消息发送已取消");
    }
    SignalRHubClient client(*hub);
    QCoro::Task<> invoking = room.type == ChatType::group ? client.sendGroupMessage(std::move(payload))
                                                          : client.sendPrivateMessage(std::move(payload));
    co_await std::move(invoking);
}

// Recognises a sensitive-word rejection by case-sensitive substrings of the error text. Without a
// match it changes nothing and returns false, leaving the failure to the caller. With a match it
// ends the sending state and upserts a recalled notice under the same local and client ids as the
// optimistic message.
bool ChatSendMessageController::tryApplySensitiveRejectTip(const QString& clientMessageId, const QString& error,
                                                           const AppLocalizations& l10n, const QString& localId) {
    if (!error.contains(QStringLiteral("违规词汇")) && !error.contains(QStringLiteral("sensitive_word")) &&
        !error.contains(QStringLiteral("SensitiveWord"))) {
        return false;
    }
    // sendTextMessage reads this mark through wasSendRejected before it arms an ack timeout.
    m_controller->markSendRejected(clientMessageId);
    m_controller->cancelSendingIndicatorReveal(localId);
    m_controller->disposeUploadNotifier(localId);
    m_controller->markRecalled(localId);
    ChatMessage notice;
    notice.id = localId;
    notice.clientMessageId = clientMessageId;
    notice.text = l10n.chatSensitiveWordRejectedTip();
    notice.timestamp = QDateTime::currentDateTime();
    notice.isMe = true;
    notice.senderId = m_delegate.selfUserId ? m_delegate.selfUserId().value_or(0) : 0;
    notice.toId = m_delegate.resolveToId(m_delegate.computeCurrentRoom());
    notice.type = MessageType::text;
    notice.isRecalled = true;
    m_delegate.upsertMessage(notice);
    return true;
}

// Returns true once the server's copy of an own message is in the list, after settling its ack and
// removing the local copy. With a blank client id or no server copy it returns false and calls
// none of the callbacks. For example, with local_a and 57 sharing one client id, 57 is marked
// delivered and local_a is removed.
bool reconcileDeliveredMessage(const std::function<void(const QString&)>& cancelAckTimer,
                               const std::function<void(const QString&)>& clearUploadState,
                               const QString& clientMessageIdIn, const std::vector<ChatMessage>& messages,
                               const QString& localIdIn, const std::function<void(const QString&)>& markAckDelivered,
                               const std::function<void(const QString& id, bool syncLocal)>& removeMessageById) {
    const QString clientMessageId = clientMessageIdIn.trimmed();
    const QString localId = localIdIn.trimmed();
    if (clientMessageId.isEmpty()) {
        return false;
    }
    const ChatMessage* twin = nullptr;
    const ChatMessage* serverCopy = nullptr;
    for (const ChatMessage& message : messages) {
        if (!message.isMe || message.clientMessageId != clientMessageId) {
            continue;
        }
        // The first local copy is kept, but the last server copy wins if there are several.
        if (message.id.startsWith(kLocalPrefix)) {
            if (!twin) {
                twin = &message;
            }
        } else {
            serverCopy = &message;
        }
    }
    if (!serverCopy) {
        return false;
    }
    // Both ids are copied out before the callbacks run, since a callback may change the list that
    // the pointers refer to.
    const QString serverId = serverCopy->id;
    QString toRemove;
    if (twin && twin->id != serverId) {
        // With no local copy in the list, the passed local id is still removed, provided it has
        // the local prefix.
        toRemove = twin->id;
    } else if (localId.startsWith(kLocalPrefix) && localId != serverId) {
        toRemove = localId;
    }
    cancelAckTimer(clientMessageId);
    markAckDelivered(serverId);
    clearUploadState(localId);
    if (!toRemove.isEmpty()) {
        removeMessageById(toRemove, true);
    }
    return true;
}

// The first own message matching by id or client id decides the answer. No match gives false, as
// there is nothing left to wait for.
bool isAckStillPending(const std::vector<ChatMessage>& messages, const QString& localId,
                       const QString& clientMessageId, const ChatDetailController& controller) {
    for (const ChatMessage& message : messages) {
        if (!message.isMe) {
            continue;
        }
        // An empty client id never matches, otherwise every own message without one would be taken
        // for this message.
        if (message.id != localId && (clientMessageId.isEmpty() || message.clientMessageId != clientMessageId)) {
            continue;
        }
        if (message.id.startsWith(kLocalPrefix)) {
            return true;
        }
        // A server copy with no recorded ack state counts as pending, just like one not yet
        // acknowledged.
        const auto state = controller.messageAckState(message.id);
        return !state || !state->value().isAcknowledged();
    }
    return false;
}

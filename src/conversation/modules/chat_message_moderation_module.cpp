#include "conversation/modules/chat_message_moderation_module.h"

#include "configs/player_role_enum.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "flows/group_member_removal.h"
#include "l10n/app_localizations.h"
#include "l10n/group_texts.h"
#include "l10n/message_actions_texts.h"
#include "repositories/group_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "uploads/link_card_util.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {
const QString kChatMessageModerationModuleTag = QStringLiteral("[ChatMessageModeration]");

QString exceptionText(const std::exception_ptr& failure) {
    return QStringLiteral("Exception: ") + errorText(failure);
}

nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

template <typename T> nlohmann::ordered_json valueOrNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json forwardMedia(const MessageMedia& media) {
    using Json = nlohmann::ordered_json;
    Json out = Json::object();
    out["path"] = media.path.toStdString();
    out["thumbnailPath"] = textOrNull(media.thumbnailPath);
    out["posterPath"] = textOrNull(media.posterPath);
    out["providerKey"] = textOrNull(media.providerKey);
    out["assetId"] = valueOrNull(media.assetId);
    Json status = nullptr;
    if (media.processStatus && media.processStatus->is_string()) {
        status = *media.processStatus;
    } else if (media.processStatus && media.processStatus->is_number()) {
        status = media.processStatus->dump();
    }
    out["processStatus"] = status;
    out["fileName"] = textOrNull(media.fileName);
    out["fileSize"] = valueOrNull(media.fileSize);
    out["mimeType"] = textOrNull(media.mimeType);
    out["aspectRatio"] = valueOrNull(media.aspectRatio);
    out["duration"] = media.duration ? Json(qint64(media.duration->count())) : Json(nullptr);
    return out;
}
} // namespace

ChatMessageModerationModule::ChatMessageModerationModule(const ChatRoomContextModule& context,
                                                         ChatGroupMetaModule& groupMeta,
                                                         const ChatDetailUserContext& user, Hooks hooks,
                                                         QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_groupMeta(groupMeta)
    , m_user(user)
    , m_hooks(std::move(hooks)) {}

ChatMessageModerationModule::~ChatMessageModerationModule() = default;

void ChatMessageModerationModule::showSnack(const QString& text) const {
    if (isActive() && m_hooks.showTextSnack) {
        m_hooks.showTextSnack(text);
    }
}

// ---- Forwarding

bool ChatMessageModerationModule::canForward() const {
    return m_user.hasMessageForwardPermission();
}

QString ChatMessageModerationModule::buildForwardText(const ChatMessage& message, const AppLocalizations& l10n) {
    // Image, video, audio, file, in that order.
    const QStringList placeholders = l10n.forwardedMediaPlaceholders();
    switch (message.type) {
    case MessageType::text:
    case MessageType::linkCard:
        return message.text.trimmed();
    case MessageType::image:
        return placeholders.value(0);
    case MessageType::video:
        return placeholders.value(1);
    case MessageType::audio:
        return placeholders.value(2);
    case MessageType::redPacket:
        return MessageActionsTexts::redPacketPlaceholder();
    case MessageType::file:
        break;
    }
    return placeholders.value(3);
}

ChatMessageModerationModule::Json ChatMessageModerationModule::buildForwardPayload(
    const ChatMessage& message, int index, qint64 targetId, qint64 sentAtMs, const ForwardSender& sender,
    const AppLocalizations& l10n) {
    const QString text = buildForwardText(message, l10n);
    Json payload = Json::object();
    payload["id"] = 0;
    payload["clientMessageId"] =
        QStringLiteral("%1_%2_%3_%4").arg(sentAtMs).arg(index).arg(targetId).arg(message.id).toStdString();
    payload["text"] = text.toStdString();
    payload["timestamp"] = sentAtMs;
    payload["senderId"] = sender.userId;
    payload["senderName"] = sender.name.toStdString();
    payload["senderAvatar"] = textOrNull(sender.avatar);
    payload["senderAvatarMedia"] = sender.avatarMedia ? *sender.avatarMedia : Json(nullptr);
    payload["toId"] = targetId;
    payload["type"] = messageTypeWireName(message.type).toStdString();
    payload["media"] = message.media ? forwardMedia(*message.media) : Json(nullptr);
    if (message.type == MessageType::linkCard) {
        const LinkCardPayload card = message.linkCard ? *message.linkCard : LinkCardUtil::pendingLinkCard(text);
        if (!card.linkUrl.trimmed().isEmpty()) {
            payload["linkCard"] = card.toJson();
        }
    }
    if (message.type == MessageType::redPacket && message.redPacket) {
        // The forwarder's claim is not the recipient's.
        RedPacketPayload packet = *message.redPacket;
        packet.claimedByMe = false;
        packet.myAmount.reset();
        payload["redPacket"] = packet.toJson();
    }
    return payload;
}

std::vector<ChatMessage> ChatMessageModerationModule::forwardableInOrder(const std::vector<ChatMessage>& messages) {
    std::vector<ChatMessage> kept;
    for (const ChatMessage& message : messages) {
        const QString id = message.id.trimmed();
        if (message.isRecalled.value_or(false) || id.isEmpty() || ChatMessage::isLocalId(id)) {
            continue;
        }
        kept.push_back(message);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ChatMessage& a, const ChatMessage& b) {
        const qint64 at = a.timestamp.toMSecsSinceEpoch();
        const qint64 bt = b.timestamp.toMSecsSinceEpoch();
        if (at != bt) {
            return at < bt;
        }
        return a.id < b.id;
    });
    return kept;
}

ChatMessageModerationModule::ForwardSender ChatMessageModerationModule::sender() const {
    ForwardSender out;
    out.userId = m_user.userId.value_or(0);
    const std::optional<QString>& nickname = m_groupMeta.myGroupNickname();
    const bool isGroup = m_context.resolvedChatType() == ChatType::group;
    out.name = isGroup && nickname && !nickname->trimmed().isEmpty() ? *nickname
                                                                     : m_user.displayName.value_or(QString());
    out.avatar = m_user.avatar;
    if (m_user.avatarMedia) {
        out.avatarMedia = m_user.avatarMedia->toJson();
    }
    return out;
}

QCoro::Task<> ChatMessageModerationModule::forwardMessage(ChatMessage message) {
    QCoro::Task<> forwarding = forwardMessages({std::move(message)});
    co_await std::move(forwarding);
}

QCoro::Task<> ChatMessageModerationModule::sendForwarded(SignalRProvider* provider, ChatMessage message, int index,
                                                         qint64 targetId, bool isGroup) {
    const Json payload = buildForwardPayload(message, index, targetId, Clock::instance().nowMs(), sender(),
                                             m_hooks.l10n());
    QCoro::Task<> sending =
        isGroup ? provider->hub().sendGroupMessage(payload) : provider->hub().sendPrivateMessage(payload);
    co_await std::move(sending);
}

QCoro::Task<> ChatMessageModerationModule::forwardMessages(std::vector<ChatMessage> messages,
                                                           std::function<void()> onTargetsConfirmed) {
    if (!isActive()) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = m_hooks.l10n();
    if (!canForward()) {
        showSnack(MessageActionsTexts::noForwardRight(l10n));
        co_return;
    }
    const std::vector<ChatMessage> kept = forwardableInOrder(messages);
    if (kept.empty() || !m_hooks.pickForwardTargets) {
        co_return;
    }
    QCoro::Task<std::optional<MessageForwardSelection>> picking = m_hooks.pickForwardTargets();
    const std::optional<MessageForwardSelection> selection = co_await std::move(picking);
    if (!self || !isActive() || !selection || selection->isEmpty()) {
        co_return;
    }
    if (onTargetsConfirmed) {
        onTargetsConfirmed();
    }
    SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr;
    if (!provider) {
        showSnack(l10n.messageForwardFailed(QString()));
        co_return;
    }
    QPointer<SignalRProvider> hub(provider);
    std::exception_ptr failure;
    try {
        if (!hub->isConnected()) {
            QCoro::Task<> connecting = hub->ensureConnected();
            co_await std::move(connecting);
            if (!self || !isActive()) {
                co_return;
            }
        }
        if (!hub || !hub->isConnected()) {
            showSnack(l10n.messageForwardFailed(QString()));
            co_return;
        }
        // Without a signed-in user nothing can go out, so no target may count as reached.
        const bool canSend = m_user.userId.value_or(0) > 0;
        int count = 0;
        for (const bool isGroup : {false, true}) {
            for (const qint64 targetId : isGroup ? selection->groupIds : selection->friendIds) {
                if (targetId < 1 || !canSend) {
                    continue;
                }
                for (int i = 0; i < int(kept.size()); ++i) {
                    if (!hub) {
                        throw std::runtime_error("SignalR provider gone");
                    }
                    QCoro::Task<> sending = sendForwarded(hub, kept[i], i, targetId, isGroup);
                    co_await std::move(sending);
                    if (!self) {
                        co_return;
                    }
                }
                ++count;
            }
        }
        if (!isActive()) {
            co_return;
        }
        showSnack(count == 0 ? l10n.messageForwardFailed(QString()) : MessageActionsTexts::forwardedTo(l10n, count));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        showSnack(l10n.messageForwardFailed(exceptionText(failure)));
    }
}

// ---- Member moderation

bool ChatMessageModerationModule::canModerateMember(const ChatMessage& message) const {
    const qint64 userId = m_user.userId.value_or(0);
    return m_context.resolvedChatType() == ChatType::group && !message.isMe && message.senderId > 0 &&
           message.senderId != userId && m_hooks.currentRoom && m_hooks.currentRoom().isMyGroupManager();
}

bool ChatMessageModerationModule::isMemberMuted(const ChatMessage& message) const {
    return m_groupMeta.isMemberMuted(message.senderId);
}

QString ChatMessageModerationModule::memberDisplayName(const ChatMessage& message) {
    const QString name = message.senderName.value_or(QString()).trimmed();
    return name.isEmpty() ? QString::number(message.senderId) : name;
}

qint64 ChatMessageModerationModule::moderationGroupId(const ChatMessage& message) const {
    if (!isActive() || !canModerateMember(message)) {
        return 0;
    }
    const qint64 groupId = m_context.resolveActiveTarget(m_hooks.currentRoom()).second;
    return groupId > 0 ? groupId : 0;
}

QCoro::Task<> ChatMessageModerationModule::toggleMemberMute(ChatMessage message) {
    const qint64 groupId = moderationGroupId(message);
    if (groupId <= 0) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = m_hooks.l10n();
    const qint64 memberId = message.senderId;
    const QString name = memberDisplayName(message);
    const bool mutedNow = m_groupMeta.isMemberMuted(memberId);
    const Confirm& confirm = mutedNow ? m_hooks.confirmUnmute : m_hooks.confirmMute;
    QCoro::Task<std::optional<bool>> asking = confirm(name);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || !answer.value_or(false) || !isActive()) {
        co_return;
    }
    const bool mute = !mutedNow;
    std::exception_ptr failure;
    try {
        QCoro::Task<ApiResponse<bool>> updating = GroupRepository().updateMemberMute(groupId, mute, memberId);
        const ApiResponse<bool> response = co_await std::move(updating);
        if (!self || !isActive()) {
            co_return;
        }
        if (!response.success || response.result != std::optional<bool>(true)) {
            showSnack(l10n.messageModerationFailed(response.message));
            co_return;
        }
        m_groupMeta.applyMemberMuteFromRemote(memberId, mute);
        SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr;
        if (provider && provider->isConnected()) {
            spawnDetached(this, provider->hub().updateGroupMemberMute(groupId, memberId, mute), kChatMessageModerationModuleTag);
        }
        showSnack(mute ? MessageActionsTexts::memberMuted(l10n, name) : MessageActionsTexts::memberUnmuted(l10n, name));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        showSnack(l10n.messageModerationFailed(exceptionText(failure)));
    }
}

QCoro::Task<> ChatMessageModerationModule::kickMember(ChatMessage message) {
    const qint64 groupId = moderationGroupId(message);
    if (groupId <= 0) {
        co_return;
    }
    QPointer self(this);
    const AppLocalizations& l10n = m_hooks.l10n();
    const qint64 memberId = message.senderId;
    QCoro::Task<std::optional<bool>> asking = m_hooks.confirmKick(memberDisplayName(message));
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || !answer.value_or(false) || !isActive()) {
        co_return;
    }
    const qint64 communityId = m_groupMeta.communityId();
    GroupMemberRemoval::Target target;
    target.groupId = groupId;
    target.communityId = communityId;
    target.announcementChannel =
        communityId > 0 && (m_hooks.currentRoom().isCommunityAnnouncementChannel() ||
                            m_groupMeta.groupKind() == int(GroupingKindEnum::announcement));
    target.memberId = memberId;
    QCoro::Task<GroupMemberRemoval::Outcome> removing = GroupMemberRemoval::run(
        m_hooks.provider ? m_hooks.provider() : nullptr, target, [self, this] { return self && isActive(); });
    const GroupMemberRemoval::Outcome outcome = co_await std::move(removing);
    if (!self || outcome.abandoned || !isActive()) {
        co_return;
    }
    if (!outcome.removed) {
        showSnack(GroupTexts::removeMemberFailed(l10n, outcome.failure));
        co_return;
    }
    m_groupMeta.applyMemberMuteFromRemote(memberId, false);
    showSnack(MessageActionsTexts::memberRemoved(l10n));
}

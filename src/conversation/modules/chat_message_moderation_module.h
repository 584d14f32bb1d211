#pragma once

#include "conversation/modules/message_forward_selection.h"
#include "models/chat_room.h"
#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class AppLocalizations;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatRoomContextModule;
class SignalRProvider;

// Forwarding and member moderation in the open conversation. Forwarding sends copies of one message or a
// selection straight to the hub, as new messages of the user, to each friend and group picked on the forward
// page; nothing is stored or listed here, the targets receive them from the service. In a group the user
// manages, it mutes, unmutes or removes a message's sender. Keeps no state; failures end as one notice.
class ChatMessageModerationModule : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using Confirm = std::function<QCoro::Task<std::optional<bool>>(QString name)>;

    struct Hooks {
        std::function<ChatRoom()> currentRoom;
        std::function<const AppLocalizations&()> l10n;
        std::function<bool()> isActive;
        std::function<void(const QString&)> showTextSnack;
        Confirm confirmKick;
        Confirm confirmMute;
        Confirm confirmUnmute;
        // May answer null.
        std::function<SignalRProvider*()> provider;
        // Opens the forward page; nothing when it was left without confirming.
        std::function<QCoro::Task<std::optional<MessageForwardSelection>>()> pickForwardTargets;
    };

    ChatMessageModerationModule(const ChatRoomContextModule& context, ChatGroupMetaModule& groupMeta,
                                const ChatDetailUserContext& user, Hooks hooks, QObject* parent = nullptr);
    ~ChatMessageModerationModule() override;

    bool canForward() const;
    QCoro::Task<> forwardMessage(ChatMessage message);
    // `onTargetsConfirmed` runs once targets are picked, before anything is sent.
    QCoro::Task<> forwardMessages(std::vector<ChatMessage> messages,
                                  std::function<void()> onTargetsConfirmed = {});
    static QString buildForwardText(const ChatMessage& message, const AppLocalizations& l10n);

    // The hub message that forwards `message`, the `index`-th of the forwarded list, to `targetId`.
    struct ForwardSender {
        qint64 userId = 0;
        QString name;
        std::optional<QString> avatar;
        std::optional<Json> avatarMedia;
    };
    static Json buildForwardPayload(const ChatMessage& message, int index, qint64 targetId, qint64 sentAtMs,
                                    const ForwardSender& sender, const AppLocalizations& l10n);
    // Kept messages (acknowledged, not recalled), oldest first; equal times by id as text.
    static std::vector<ChatMessage> forwardableInOrder(const std::vector<ChatMessage>& messages);

    bool canModerateMember(const ChatMessage& message) const;
    bool isMemberMuted(const ChatMessage& message) const;
    static QString memberDisplayName(const ChatMessage& message);
    QCoro::Task<> toggleMemberMute(ChatMessage message);
    QCoro::Task<> kickMember(ChatMessage message);

private:
    bool isActive() const { return m_hooks.isActive && m_hooks.isActive(); }
    void showSnack(const QString& text) const;
    ForwardSender sender() const;
    QCoro::Task<> sendForwarded(SignalRProvider* provider, ChatMessage message, int index, qint64 targetId,
                                bool isGroup);
    // The group id when moderation is possible here, else 0.
    qint64 moderationGroupId(const ChatMessage& message) const;

    const ChatRoomContextModule& m_context;
    ChatGroupMetaModule& m_groupMeta;
    const ChatDetailUserContext& m_user;
    Hooks m_hooks;
};

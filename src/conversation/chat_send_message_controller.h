#pragma once

#include "conversation/session/conversation_ports.h"
#include "models/avatar_media_model.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppLocalizations;
class ChatDetailController;
class ChatStore;
class RoomTimeline;
struct UploadRuntimeConfig;

// One room's send pipeline: the checks every send runs first, the optimistic message, the hub invocation,
// the prohibited-words rejection and the start of the 15 s acknowledgement watch. It reads the sender and the
// room from the room port at each send, changes the list through the list port and starts and stops the
// acknowledgement watch on the room's outbox itself.
class ChatSendMessageController : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct SendContext {
        const AppLocalizations* localizations = nullptr;
        bool ok = false;
        ChatRoom room;
        qint64 selfUserId = 0;
        QString senderName;
        ChatStore* chatStore = nullptr;
        qint64 toId = 0;
    };

    // Uses every port but the dialogs.
    ChatSendMessageController(std::shared_ptr<RoomTimeline> timeline, ConversationPorts ports,
                              QObject* parent = nullptr);
    ~ChatSendMessageController() override;

    // Never throws. `text` is the composer's trimmed text; `replyPrefixBuilder` gives the quoted prefix
    // while a reply is active.
    QCoro::Task<> sendTextMessage(std::function<void()> onInputCleared,
                                  std::optional<LinkCardStatus> draftLinkCardStatus, QString text,
                                  std::function<std::optional<QString>()> replyPrefixBuilder);

    // Trims a picked path and strips the platform's extended-length prefix.
    using PathNormalizer = std::function<QString(const QString&)>;
    // The screen's way back into sendMediaMessageInternal for a resend: (file, type, message id, client
    // message id, text).
    using RetryAsMedia =
        std::function<QCoro::Task<>(PickedFile file, MessageType type, QString resendMessageId,
                                    QString resendClientMessageId, QString resendMessageText)>;

    // Uploads the file under an optimistic message that shows the progress, then sends it. Never throws;
    // failures stay on the message. The resend values are set only when a failed message is sent again.
    QCoro::Task<> sendMediaMessageInternal(PickedFile file, MessageType type, PathNormalizer normalizePath,
                                           std::optional<QString> resendClientMessageId = std::nullopt,
                                           std::optional<QString> resendMessageId = std::nullopt,
                                           std::optional<QString> resendMessageText = std::nullopt);
    // Sends a red packet the red-packet form already created. Never throws.
    QCoro::Task<> sendRedPacketMessage(RedPacketPayload payload);
    // Sends a failed message again as the same message (same local and client message id). Never throws;
    // `isAutoRetry` keeps it quiet.
    QCoro::Task<> resendMessage(QString messageId, bool isAutoRetry, RetryAsMedia retryAsMedia);

    // The sent form of a medium: twelve keys, absent values null; null without media.
    static Json buildMediaPayload(const std::optional<MessageMedia>& media);
    // "image", "video", "audio", "file"; any other type "file".
    static QString uploadKindOf(MessageType type);
    // What a media message says when no text is carried over.
    static QString placeholderTextOf(MessageType type, const QString& fileName);
    // Pictures above this many bytes get a local preview while they upload.
    static constexpr qint64 localPreviewThresholdBytes = 614400;

    static QString buildLocalMessageId(const QString& clientMessageId) {
        return QStringLiteral("local_") + clientMessageId;
    }

    // Shows the refusal itself.
    SendContext resolveSendContext();
    // Completes when the hub accepted the invocation; throws otherwise.
    QCoro::Task<> sendPayloadToServer(Json payload, ChatRoom room);
    bool tryApplySensitiveRejectTip(const QString& clientMessageId, const QString& error,
                                    const AppLocalizations& l10n, const QString& localId);
    // (local id, client message id): true when the server's copy is listed; the optimistic twin then goes.
    bool reconcileDelivered(const QString& localId, const QString& clientMessageId);

private:
    bool isMounted() const { return m_ports.screen->isMounted(); }
    bool isDisposed() const { return m_ports.screen->isDisposed(); }
    void showSnack(const QString& text) const;
    // The cached upload configuration when it is complete enough to send media.
    static std::optional<UploadRuntimeConfig> getUploadRuntimeConfig();
    // The user's own message at the top of the list until the service acknowledges it.
    ChatMessage optimisticMessage(const SendContext& context, const QString& localId,
                                  const QString& clientMessageId, const QString& text, qint64 sentAtMs,
                                  MessageType type) const;
    // The keys every sent message starts with, "id" to "type".
    Json basePayload(const SendContext& context, const QString& clientMessageId, const QString& text,
                     qint64 sentAtMs, MessageType type) const;
    // Caches and sends a built text or red-packet payload, then watches for its acknowledgement; a failure
    // is recorded on the message.
    QCoro::Task<> deliverPayload(Json payload, ChatRoom room, QString clientMessageId, QString localId);

    std::shared_ptr<RoomTimeline> m_timeline;
    std::shared_ptr<ChatDetailController> m_controller;
    ConversationPorts m_ports;
};

// True when a server copy with that client id is listed: its timer stops, it reads delivered, the local
// upload state goes and the optimistic twin leaves the list.
bool reconcileDeliveredMessage(
    const std::function<void(const QString&)>& cancelAckTimer,
    const std::function<void(const QString&)>& clearUploadState, const QString& clientMessageId,
    const std::vector<ChatMessage>& messages, const QString& localId,
    const std::function<void(const QString&)>& markAckDelivered,
    const std::function<void(const QString& id, bool syncLocal)>& removeMessageById);

// The acknowledgement watch's test: the message is listed and not yet acknowledged.
bool isAckStillPending(const std::vector<ChatMessage>& messages, const QString& localId,
                       const QString& clientMessageId, const ChatDetailController& controller);

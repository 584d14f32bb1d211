#pragma once

#include "conversation/modules/message_forward_selection.h"
#include "models/avatar_media_model.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The few interfaces one open conversation reaches its surroundings through. The screen (or a test's
// stand-in) implements the first four; the list module and the composition implement the last two. Each
// outlives the conversation it serves.

class AppLocalizations;
class ChatSendMessageController;
class ChatStore;
class MediaCacheService;
class QDateTime;
class QObject;
class SignalRProvider;
class UploadCancelToken;
struct ChatRoomPage1Refresh;

// The screen that shows the conversation.
class ConversationScreenPort {
public:
    virtual ~ConversationScreenPort() = default;

    virtual bool isMounted() const = 0;
    virtual bool isDisposed() const = 0;
    // Applies the change and draws again, only while the screen is shown.
    virtual void setStateIfActive(const std::function<void()>& change) = 0;
    virtual bool isRouteVisible() const = 0;
    // Runs `run` once after the screen's next frame; by default a queued call on `context`.
    virtual void afterNextFrame(QObject* context, std::function<void()> run);
    virtual void showTextSnack(const QString& text) = 0;
    virtual void goToChatList() = 0;
    virtual void showReconnectingHint() = 0;
    // Physical pixels of the on-screen keyboard; 0 on a desktop.
    virtual double keyboardInset() const { return 0.0; }
    // The signed-in user was read again.
    virtual void onUserContextChanged() {}
};

// The application's services the conversation reads; each may be null.
class ConversationServicesPort {
public:
    virtual ~ConversationServicesPort() = default;

    virtual ChatStore* chatStore() const = 0;
    virtual SignalRProvider* signalRProvider() const = 0;
    virtual MediaCacheService* mediaCacheService() const = 0;
    virtual const AppLocalizations& localizations() const = 0;
};

// The room's dialogs: each answers true, false or nothing (dismissed).
class ConversationDialogsPort {
public:
    virtual ~ConversationDialogsPort() = default;

    virtual QCoro::Task<std::optional<bool>> confirmDelete() = 0;
    virtual QCoro::Task<std::optional<bool>> confirmRecall() = 0;
    virtual QCoro::Task<std::optional<bool>> confirmMuteMember(QString name) = 0;
    virtual QCoro::Task<std::optional<bool>> confirmUnmuteMember(QString name) = 0;
    virtual QCoro::Task<std::optional<bool>> confirmKickMember(QString name) = 0;
    // Nothing picked by default, which forwards nothing.
    virtual QCoro::Task<std::optional<MessageForwardSelection>> pickForwardTargets();
};

// Plain functions, since the room's shared outbox keeps the first beyond one screen. Null: a reference is
// shown as it is.
struct ConversationAvatarResolvers {
    std::optional<QString> (*avatarUrl)(const std::optional<QString>& avatar) = nullptr;
    std::optional<QString> (*incomingSenderAvatar)(const std::optional<QString>& avatar,
                                                   const std::optional<QString>& avatarMedia) = nullptr;
};

// Local media and the helpers a send needs from the screen. Every method has the behaviour the
// conversation falls back to when the screen offers nothing better.
class ConversationMediaPort {
public:
    virtual ~ConversationMediaPort() = default;

    // A picked path as the uploader reads it; trimmed by default.
    virtual QString normalizeLocalPath(const QString& path) const;
    // (source path, cache key): a temporary preview picture; none by default.
    virtual QCoro::Task<std::optional<QString>> createTempLocalImageThumbnail(QString sourcePath,
                                                                              QString cacheKey);
    // The screen's one running upload; starting another media send cancels it. None kept by default.
    virtual std::shared_ptr<UploadCancelToken> currentUploadCancelToken() const;
    virtual void setCurrentUploadCancelToken(std::shared_ptr<UploadCancelToken> token);
    // A failed media message sent again (file, type, message id, client message id, text); by default the
    // session's own media send with this port's path normalizer.
    virtual QCoro::Task<> retryAsMedia(ChatSendMessageController& sender, PickedFile file, MessageType type,
                                       QString messageId, QString clientMessageId, QString text);
    // Ties a red packet to its message without waiting; by default through the red-packet repository.
    virtual void bindRedPacketMessage(qint64 packetId, qint64 messageId, const QDateTime& createTime);
    virtual ConversationAvatarResolvers avatarResolvers() const { return {}; }
    // What a message says when its acknowledgement did not come in time.
    virtual QString ackTimeoutText() const;
};

// The open list as senders and hub events change it: inserts and replacements, removals with the local
// store kept in step, pages, the server's fresh page 1 and the reload after a group was cleared.
class ConversationListPort {
public:
    virtual ~ConversationListPort() = default;

    virtual void upsertMessage(const ChatMessage& message) = 0;
    // The hub's messages of one turn, in arrival order.
    virtual void upsertMessages(const std::vector<ChatMessage>& messages) {
        for (const ChatMessage& message : messages) {
            upsertMessage(message);
        }
    }
    virtual void removeMessageById(const QString& id, bool syncLocal = true) = 0;
    virtual QCoro::Task<PagedListResponse<ChatMessage>>
    fetchChatMessages(int page, int pageSize, std::function<void()> onNetworkLoadStarted) = 0;
    virtual void onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh) = 0;
    virtual QCoro::Task<> reloadAfterMessagesCleared(qint64 groupId) = 0;
};

// Who sends and with which rights, read once per send.
struct ConversationSender {
    std::optional<qint64> userId;
    QString displayName;
    std::optional<QString> avatar;
    std::optional<AvatarMediaModel> avatarMedia;
    std::optional<QString> groupNickname;
    bool groupMuted = false;
    bool groupManager = false;
    bool memberMuted = false;
    bool privateChatAllowed = false;
};

// The room as the conversation's modules know it: who sends, the room, its confirmed target, the hub gate,
// the group's settings, and the composition's start and end.
class ConversationRoomPort {
public:
    virtual ~ConversationRoomPort() = default;

    virtual ConversationSender sender() const = 0;
    // The signed-in user alone, for the readers that need nothing else.
    virtual std::optional<qint64> selfUserId() const = 0;
    virtual ChatRoom currentRoom() const = 0;
    virtual std::optional<qint64> boundRoomId() const = 0;
    virtual std::optional<ChatType> boundChatType() const = 0;
    // True once the hub is connected; shows the reconnecting hint otherwise.
    [[nodiscard]] virtual QCoro::Task<bool> ensureReady(QString label) = 0;
    virtual QCoro::Task<> reportChatDetailScene(bool force) = 0;
    virtual void applyMutedFromRemote(bool mute) = 0;
    virtual void applyMemberMuteFromRemote(qint64 playerId, bool mute) = 0;
    virtual void onStoredPlayerInfoChanged() {}
    virtual QCoro::Task<> runAfterFirstFrame();
    // The session's last step.
    virtual void onSessionDispose() {}
};

// The ports one conversation is made with; the screen fills the first four, the composer the rest.
struct ConversationPorts {
    ConversationScreenPort* screen = nullptr;
    ConversationServicesPort* services = nullptr;
    ConversationDialogsPort* dialogs = nullptr;
    ConversationMediaPort* media = nullptr;
    ConversationListPort* list = nullptr;
    ConversationRoomPort* room = nullptr;
};

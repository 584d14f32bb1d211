#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "screens/chat/modules/message_forward_selection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class ChatDetailBootstrap;
class ChatDetailBootstrapBridge;
class ChatDetailSession;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatKeyboardReadIndexModule;
class ChatMessageActionsModule;
class ChatMessageListModule;
class ChatMessageListModuleBridge;
class ChatMessageModerationModule;
class ChatMessageScrollModule;
class ChatReplyModule;
class ChatRoomContextModule;
class ChatSceneReportModule;
class ChatSceneReportModuleBridge;
class ChatScrollController;
class ChatSignalRReadyModule;
class ChatStore;
class MediaCacheService;
class SignalRProvider;
class UploadCancelToken;

// What the conversation screen hands the composer: its room, its list's scroll position, its state and the
// services and dialogs it reaches.
struct ChatDetailComposerDeps {
    using Confirm = std::function<QCoro::Task<std::optional<bool>>()>;
    using ConfirmMember = std::function<QCoro::Task<std::optional<bool>>(QString name)>;

    QString roomId;
    std::optional<ChatType> chatType;
    ChatScrollController* scrollController = nullptr;
    std::function<bool()> isMounted;
    std::function<bool()> isDisposed;
    std::function<void(const std::function<void()>&)> setStateIfActive;
    std::function<ChatStore*()> chatStore;
    std::function<SignalRProvider*()> signalRProvider;
    std::function<MediaCacheService*()> mediaCacheService;
    std::function<const AppLocalizations&()> localizations;
    std::function<void()> goToChatList;
    std::function<void(const QString&)> showTextSnack;
    Confirm confirmDelete;
    Confirm confirmRecall;
    std::function<void()> showReconnectingHint;
    std::function<std::optional<QString>(const std::optional<QString>&)> resolveAvatarUrl;
    std::function<std::optional<QString>(const std::optional<QString>& avatar,
                                         const std::optional<QString>& avatarMedia)>
        resolveIncomingSenderAvatar;
    std::function<QString(const QString&)> normalizeLocalPath;
    std::function<QCoro::Task<std::optional<QString>>(QString sourcePath, QString cacheKey)>
        createTempLocalImageThumbnail;
    std::function<bool()> isRouteVisible;
    // Physical pixels of the on-screen keyboard; 0 on a desktop.
    std::function<double()> keyboardInset;
    std::function<std::shared_ptr<UploadCancelToken>()> currentUploadCancelToken;
    std::function<void(std::shared_ptr<UploadCancelToken>)> setCurrentUploadCancelToken;
    // (file, type, message id, client message id, text); unbound, the session's own media send.
    std::function<QCoro::Task<>(PickedFile, MessageType, QString, QString, QString)> retryAsMedia;
    std::function<QString()> ackTimeoutText;
    std::function<void()> onUserContextChanged;
    std::function<QCoro::Task<std::optional<MessageForwardSelection>>()> pickForwardTargets;
    ConfirmMember confirmMuteMember;
    ConfirmMember confirmUnmuteMember;
    ConfirmMember confirmKickMember;
    // Runs the callback once after the screen's next frame; unbound, a queued call does.
    std::function<void(std::function<void()>)> afterNextFrame;
    // Ties a red packet to its message; unbound, the red-packet repository's.
    std::function<void(qint64 packetId, qint64 messageId, const QDateTime& createTime)> bindRedPacketMessage;
};

// One open conversation's object graph, kept by its screen for the screen's whole life. Destroying it
// disposes the session first when the screen did not.
class ChatDetailComposition {
public:
    ~ChatDetailComposition();
    ChatDetailComposition(const ChatDetailComposition&) = delete;
    ChatDetailComposition& operator=(const ChatDetailComposition&) = delete;

    ChatDetailUserContext& userContext() const { return *m_userContext; }
    ChatRoomContextModule& roomContext() const { return *m_roomContext; }
    ChatGroupMetaModule& groupMeta() const { return *m_groupMeta; }
    ChatDetailSession& session() const { return *m_session; }
    ChatMessageListModule& messageList() const { return *m_messageList; }
    ChatSceneReportModule& sceneReport() const { return *m_sceneReport; }
    ChatMessageActionsModule& actions() const { return *m_actions; }
    ChatReplyModule& reply() const { return *m_reply; }
    ChatKeyboardReadIndexModule& keyboardReadIndex() const { return *m_keyboardReadIndex; }
    ChatMessageModerationModule& moderation() const { return *m_moderation; }
    ChatMessageScrollModule& scrollModule() const { return *m_scrollModule; }

    // The session's last step: the room stops being the store's active room, and the chat list's scene is
    // reported without waiting.
    void onSessionDispose();

private:
    friend class ChatDetailComposer;
    ChatDetailComposition();

    // Filled by the composer; the session calls it from its disposal.
    struct VoidCallbackSlot {
        std::function<void()> callback;
        void call() const {
            if (callback) {
                callback();
            }
        }
    };

    // Bridges and the slot first: the session's bindings reach through them until it is gone.
    VoidCallbackSlot m_slot;
    std::unique_ptr<ChatMessageListModuleBridge> m_listBridge;
    std::unique_ptr<ChatSceneReportModuleBridge> m_sceneBridge;
    std::unique_ptr<ChatDetailBootstrapBridge> m_bootstrapBridge;
    std::unique_ptr<ChatSignalRReadyModule> m_ready;
    std::unique_ptr<ChatDetailUserContext> m_userContext;
    std::unique_ptr<ChatRoomContextModule> m_roomContext;
    std::unique_ptr<ChatGroupMetaModule> m_groupMeta;
    std::unique_ptr<ChatDetailSession> m_session;
    std::unique_ptr<ChatMessageScrollModule> m_scrollModule;
    std::unique_ptr<ChatMessageListModule> m_messageList;
    std::unique_ptr<ChatSceneReportModule> m_sceneReport;
    std::unique_ptr<ChatMessageActionsModule> m_actions;
    std::unique_ptr<ChatReplyModule> m_reply;
    std::unique_ptr<ChatKeyboardReadIndexModule> m_keyboardReadIndex;
    std::unique_ptr<ChatMessageModerationModule> m_moderation;
    std::unique_ptr<ChatDetailBootstrap> m_bootstrap;
};

// Builds, wires and starts one conversation's graph in a fixed order.
class ChatDetailComposer {
public:
    static std::unique_ptr<ChatDetailComposition> compose(ChatDetailComposerDeps deps);
};

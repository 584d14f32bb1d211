#pragma once

// One open conversation's pieces composed as the conversation screen composes them, without the screen:
// room context, the room's controller, the paged list with its list module, scroll rules, read index,
// hub gate and scene report, the send controller, the hub event delegate and the room's subscriptions.
// The screen's state (mounted, route visible, notices, the way back to the chat list) is plain fields.

#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"
#include "screens/chat/modules/chat_detail_user_context.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ChatDetailController;
class ChatDetailMediaAssetRefresher;
class ChatDetailSignalRDelegate;
class ChatMessageListModule;
class ChatMessageListModuleBridge;
class ChatMessageScrollModule;
class ChatReadIndexReporter;
class ChatRoomContextModule;
class ChatSceneReportModule;
class ChatScrollController;
class ChatSendMessageController;
class ChatSignalRReadyModule;
class ChatSignalRSubscriptionManager;
class ChatStore;
class HubInvoker;
class MediaCacheService;
class SignalRProvider;
class UploadCancelToken;
template <typename T> class PagedController;

namespace testkit {

class ConversationRig {
public:
    struct Options {
        QString roomId;
        ChatType type = ChatType::direct;
        ChatStore* store = nullptr;
        // What sends and read reports go through; the provider when unset.
        HubInvoker* hub = nullptr;
        // Subscriptions, the hub gate and scene reports; may be null.
        SignalRProvider* provider = nullptr;
        // The hub gate's answer; unset, the ready module over the provider.
        std::function<bool()> hubReady;
        qint64 userId = 7;
        QString displayName = QStringLiteral("Nick ann");
        QString permission = QStringLiteral("1,2");
        // Red packets tied to their messages go to `redPacketBinds` instead of the service.
        bool recordRedPacketBinds = true;
        // The media cache of media sends and asset refreshes; may be null.
        MediaCacheService* mediaCache = nullptr;
    };

    explicit ConversationRig(Options options);
    ~ConversationRig();

    // The screen.
    bool mounted = true;
    bool disposed = false;
    bool routeVisible = true;
    bool groupMuted = false;
    bool selfMemberMuted = false;
    bool groupManager = false;
    QStringList snacks;
    int chatListVisits = 0;
    // "<packet> <message> <UTC time>" per red packet tied to its message.
    QStringList redPacketBinds;
    int rebuilds = 0;

    ChatDetailUserContext user;
    std::unique_ptr<ChatRoomContextModule> context;
    std::shared_ptr<ChatDetailController> controller;
    std::unique_ptr<ChatMessageListModuleBridge> bridge;
    std::unique_ptr<PagedController<ChatMessage>> list;
    std::unique_ptr<ChatScrollController> scroll;
    std::unique_ptr<ChatMessageListModule> listModule;
    std::unique_ptr<ChatMessageScrollModule> scrollModule;
    std::unique_ptr<ChatReadIndexReporter> reporter;
    std::unique_ptr<ChatSignalRReadyModule> ready;
    std::unique_ptr<ChatSceneReportModule> scenes;
    std::unique_ptr<ChatSendMessageController> sender;
    std::unique_ptr<ChatDetailSignalRDelegate> delegate;
    std::unique_ptr<ChatSignalRSubscriptionManager> subscriptions;
    std::unique_ptr<ChatDetailMediaAssetRefresher> assets;
    // The screen's one running upload.
    std::shared_ptr<UploadCancelToken> currentUploadToken;

    bool isActive() const { return mounted && !disposed; }
    QStringList ids() const;
    std::optional<ChatMessage> find(const QString& id) const;
    // Sends as the screen does: the composer's text, trimmed.
    QCoro::Task<> sendText(const QString& text, std::optional<LinkCardStatus> draft = std::nullopt,
                           std::optional<QString> replyPrefix = std::nullopt);
    int inputClears = 0;
    // Sends a picked file as the input bar's attachment does.
    QCoro::Task<> sendMedia(PickedFile file, MessageType type);
    // The bubble's resend action (or the session's automatic one).
    QCoro::Task<> resend(QString messageId, bool isAutoRetry = false);

private:
    Options m_options;
};

} // namespace testkit

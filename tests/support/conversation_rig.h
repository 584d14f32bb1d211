#pragma once

// One open conversation composed by the conversation screen's own composer, without the screen. The
// screen's state (mounted, route visible, notices, confirmations, the way back to the chat list) is plain
// fields; the graph, its ordered start and its teardown are the composer's. A frame is a queued call.

#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/modules/message_forward_selection.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "platform/picked_file.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppLocalizations;
class ChatDetailComposition;
class ChatDetailController;
class ChatDetailMediaAssetRefresher;
class ChatDetailSession;
class ChatDetailSignalRDelegate;
class ChatDetailUserContext;
class ChatGroupMetaModule;
class ChatMessageActionsModule;
class ChatMessageListModule;
class ChatMessageModerationModule;
class ChatReadIndexReporter;
class ChatRoomContextModule;
class ChatSceneReportModule;
class ChatSendMessageController;
class ChatSignalRSubscriptionManager;
class ChatStore;
class MediaCacheService;
class UploadCancelToken;
template <typename T> class PagedController;
class QObject;
namespace localsvc {
class HubService;
}

namespace testkit {

class ConversationRig {
public:
    struct Options {
        QString roomId;
        // The route's room kind; unset, as a direct route leaves it.
        std::optional<ChatType> type = ChatType::direct;
        ChatStore* store = nullptr;
        // The media cache of media sends and asset refreshes; may be null.
        MediaCacheService* mediaCache = nullptr;
        // Red packets tied to their messages go to `redPacketBinds` instead of the service.
        bool recordRedPacketBinds = false;
    };

    // Composes the graph; the ordered start runs once the event loop turns (see `start`).
    explicit ConversationRig(Options options);
    ~ConversationRig();

    // Turns the event loop until the ordered start has run (the room's hub events attached first) and its
    // first page has been shown; false when that did not happen in time.
    bool start();
    bool firstPageShown() const { return m_firstPageShown; }
    // The first page shown is the server's: either it came from the server, or the stored page shown first
    // has had the server's fresh page 1 merged in.
    bool serverPageShown() const { return m_firstPageShown && (!m_storedFirst || m_serverPageMerged); }
    // The screen goes: unmounted, disposed, the session torn down. The destructor does it too.
    void close();

    // The screen.
    bool mounted = true;
    bool disposed = false;
    bool routeVisible = true;
    QStringList snacks;
    int chatListVisits = 0;
    // "<packet> <message> <UTC time>" per red packet tied to its message.
    QStringList redPacketBinds;
    int rebuilds = 0;
    int inputClears = 0;
    // The dialogs: each confirmation asked ("recall", "delete", "kick <name>", ...) gets `answer`.
    QStringList confirmations;
    std::optional<bool> answer = true;
    int picks = 0;
    std::optional<MessageForwardSelection> selection;
    // The screen's one running upload.
    std::shared_ptr<UploadCancelToken> currentUploadToken;
    // The screen's list position.
    ChatScrollController scrollController;
    // The screen's language; unset, the application's.
    const AppLocalizations* l10n = nullptr;

    // The composer's graph and, for brevity, its parts.
    std::unique_ptr<ChatDetailComposition> composition;
    ChatDetailSession* session = nullptr;
    ChatDetailUserContext* user = nullptr;
    ChatRoomContextModule* context = nullptr;
    ChatGroupMetaModule* meta = nullptr;
    std::shared_ptr<ChatDetailController> controller;
    PagedController<ChatMessage>* list = nullptr;
    ChatScrollController* scroll = &scrollController;
    ChatMessageListModule* listModule = nullptr;
    ChatReadIndexReporter* reporter = nullptr;
    ChatSceneReportModule* scenes = nullptr;
    ChatSendMessageController* sender = nullptr;
    ChatDetailSignalRDelegate* delegate = nullptr;
    ChatSignalRSubscriptionManager* subscriptions = nullptr;
    ChatDetailMediaAssetRefresher* assets = nullptr;
    ChatMessageActionsModule* actions = nullptr;
    ChatMessageModerationModule* moderation = nullptr;

    bool isActive() const { return mounted && !disposed; }
    QStringList ids() const;
    std::optional<ChatMessage> find(const QString& id) const;
    // The room as the conversation sees it now.
    ChatRoom currentRoom() const;
    // Stores the signed-in user again with these rights, as a refreshed profile does; an open conversation
    // takes them from the stored user.
    static void storeUserPermission(const QString& permission);
    // Sends as the screen does: the composer's text, trimmed.
    QCoro::Task<> sendText(const QString& text, std::optional<LinkCardStatus> draft = std::nullopt,
                           std::optional<QString> replyPrefix = std::nullopt);
    // Sends a picked file as the input bar's attachment does.
    QCoro::Task<> sendMedia(PickedFile file, MessageType type);
    // The bubble's resend action (or the session's automatic one).
    QCoro::Task<> resend(QString messageId, bool isAutoRetry = false);

private:
    Options m_options;
    bool m_firstPageShown = false;
    bool m_storedFirst = false;
    bool m_serverPageMerged = false;
    // What the screen's frames run on: callbacks still waiting for a frame go with the screen.
    std::unique_ptr<QObject> m_frames;
    struct Ports;
    std::unique_ptr<Ports> m_ports;
};

// Every hub method the local service was asked to run while it lives, with its opened arguments, in order.
class HubCallLog {
public:
    explicit HubCallLog(localsvc::HubService& hub);
    ~HubCallLog();

    int size() const { return int(m_calls.size()); }
    QStringList methods() const;
    int count(const QString& method) const;
    // The first arguments of one method's calls, in order.
    std::vector<nlohmann::ordered_json> payloadsOf(const QString& method) const;

private:
    struct Call {
        QString method;
        nlohmann::ordered_json arguments;
    };
    std::vector<Call> m_calls;
    std::unique_ptr<QObject> m_receiver;
};

} // namespace testkit

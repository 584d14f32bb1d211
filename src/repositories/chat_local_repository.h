#pragma once

#include "local/tables/media_cache_entries.h"
#include "models/chat_room.h"
#include "models/message_model.h"
#include "utils/api_response.h"
#include "utils/media_cache_scope.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MediaCacheService;
class MessageLocalStore;

// The server's page 1 of a room whose stored page 1 was shown first.
struct ChatRoomPage1Refresh {
    QString roomKey;
    PagedListResponse<ChatMessage> page;
};
Q_DECLARE_METATYPE(ChatRoomPage1Refresh)

// The one door to stored messages. Pages a conversation local-first (the stored page 1 at once and the
// server's in the background, older pages from the store when they were stored, else from the server),
// stores what the conversation and the chat list hand it, applies recalls, deletions and room clears to the
// store and the media index, reconciles clear revisions, searches on the server, and forwards the media
// cache's index operations. It never opens or closes the store: it reads MessageLocalStore::current() at
// each operation and, while none is open, does only the network part.
class ChatLocalRepository : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    // Rooms whose local history a reconcile wiped, groups and directs, each in the input order.
    struct ClearedRooms {
        QList<ChatRoom> groups;
        QList<ChatRoom> directs;
    };
    using MessageClearRevReconcileResult = ClearedRooms;

    struct FetchMessagesRequest {
        qint64 currentUserId = 0;
        // True while the asking conversation still shows this room.
        std::function<bool()> isCurrent;
        bool isGroup = false;
        MediaCacheService* mediaCache = nullptr;
        // Sees every page before it is returned or announced.
        std::function<void(const PagedListResponse<ChatMessage>&)> onLoaded;
        // Called once before a page is fetched from the server in the foreground.
        std::function<void()> onNetworkLoadStarted;
        int page = 1;
        int pageSize = 20;
        // Sender avatar text to the address to show; applied to every message of a server page.
        std::function<std::optional<QString>(const std::optional<QString>&)> resolveAvatarUrl;
        qint64 roomId = 0;
    };

    ~ChatLocalRepository() override;

    static ChatLocalRepository& instance();
    static std::shared_ptr<ChatLocalRepository> sharedInstance();
    // nullptr goes back to the real repository.
    static void setInstance(std::shared_ptr<ChatLocalRepository> repository);

    // ---- Paging
    // Raises only when a foreground server fetch fails (the service's message).
    QCoro::Task<PagedListResponse<ChatMessage>> fetchMessages(FetchMessagesRequest request);
    // Newest first, each id once: `incoming` replaces shown messages with the same id; messages are
    // ordered by time, then by id, newest first. For merging a page 1 refresh into what is shown.
    static std::vector<ChatMessage> mergeMessagesById(const std::vector<ChatMessage>& shown,
                                                      const std::vector<ChatMessage>& incoming);

    // ---- Writes (fire and forget: the work runs on its own)
    virtual void persistMessage(const ChatMessage& message, ChatType type, qint64 targetId);
    // For the caller's recalled copy (flag set, tip text, no media): its media references go.
    void markRecalled(const ChatMessage& message, ChatType type, qint64 targetId);
    void deleteMessage(const QString& messageId, ChatType type, qint64 targetId);

    // ---- Server actions with local follow-up
    QCoro::Task<ApiResponse<bool>> recallMessageRemote(bool isGroup, qint64 messageId,
                                                       ChatMessage recalledMessage, ChatType type,
                                                       qint64 targetId);
    QCoro::Task<ApiResponse<bool>> deleteMessageRemote(bool isGroup, qint64 messageId, QString messageIdText,
                                                       ChatType type, qint64 targetId);
    // Success only when the service succeeded with a revision above 0; then the room is wiped locally and
    // the revision acknowledged.
    QCoro::Task<ApiResponse<qint64>> clearDirectChatRemote(qint64 friendId, MediaCacheService* mediaCache,
                                                           qint64 playerId);
    QCoro::Task<ApiResponse<qint64>> clearGroupChatRemote(qint64 groupId, MediaCacheService* mediaCache);

    // ---- Room clears and clear revisions
    QCoro::Task<> clearRoomFully(MediaCacheService* mediaCache, ChatType type, qint64 id);
    virtual QCoro::Task<> clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev);
    virtual QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64 messageClearRev, qint64 peerId);
    // True when it wiped the room.
    [[nodiscard]] QCoro::Task<bool> reconcileRoomMessageClearRev(MediaCacheService* mediaCache, ChatRoom room);
    virtual QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom> rooms);

    // ---- Other
    // A direct conversation's messages holding the keyword, from the server only. The endpoint searches
    // the signed-in user's direct chat with `friendId`, so a group room is refused: its id would name a
    // stranger's direct chat. Raises on refusal and on a failed response.
    QCoro::Task<PagedListResponse<ChatMessage>> searchMessages(qint64 currentUserId, ChatType type,
                                                               qint64 friendId, QString keyword, int page,
                                                               int pageSize);
    QCoro::Task<QMap<qint64, Json>> fetchMediaAssetsBatch(QList<qint64> assetIds);

Q_SIGNALS:
    void page1Refreshes(const ChatRoomPage1Refresh& refresh);

protected:
    ChatLocalRepository();

private:
    QCoro::Task<PagedListResponse<ChatMessage>> fetchFromNetwork(FetchMessagesRequest request,
                                                                 QString roomKey);
    QCoro::Task<> refreshPage1FromNetwork(FetchMessagesRequest request, QString roomKey);
    static PagedListResponse<ChatMessage> postProcess(PagedListResponse<ChatMessage> page,
                                                      const FetchMessagesRequest& request, bool prefetch);
    static QCoro::Task<> storePage(std::shared_ptr<MessageLocalStore> store,
                                   PagedListResponse<ChatMessage> page, QString roomKey);
    static QCoro::Task<> wipeStoredRoom(std::shared_ptr<MessageLocalStore> store, QString roomKey);
    static QCoro::Task<> storeMessage(std::shared_ptr<MessageLocalStore> store, ChatMessage message,
                                      QString roomKey);
    static QCoro::Task<> syncMessageMediaRefs(std::shared_ptr<MessageLocalStore> store, ChatMessage message,
                                              QString roomKey);
    static QCoro::Task<> removeStoredMessage(std::shared_ptr<MessageLocalStore> store, QString messageId,
                                             QString roomKey);
    QCoro::Task<> ackMessageClearRev(qint64 messageClearRev, QString roomKey);
    static QString roomKey(ChatType type, qint64 targetId);
};

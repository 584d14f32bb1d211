#include "repositories/chat_local_repository.h"

#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "local/message_room_key.h"
#include "repositories/chat_message_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/group_repository.h"
#include "services/media_cache_service.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/media_asset_api.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[ChatLocalRepository]");

std::shared_ptr<ChatLocalRepository>& slot() {
    static std::shared_ptr<ChatLocalRepository> instance;
    return instance;
}

std::runtime_error serviceError(const QString& message) {
    return std::runtime_error(message.toStdString());
}

// One page of the service's message list; the items through ChatMessage::fromJson.
PagedListResponse<ChatMessage> readPage(const nlohmann::ordered_json& json, qint64 currentUserId) {
    return PagedListResponse<ChatMessage>::fromJson(json,
                                                    [currentUserId](const nlohmann::ordered_json& item) {
                                                        return ChatMessage::fromJson(item, currentUserId);
                                                    });
}

// A page never lists one message twice; the first copy stays.
void dropRepeatedIds(PagedListResponse<ChatMessage>& page) {
    QSet<QString> seen;
    std::vector<ChatMessage> kept;
    kept.reserve(page.items.size());
    for (ChatMessage& message : page.items) {
        if (!seen.contains(message.id)) {
            seen.insert(message.id);
            kept.push_back(std::move(message));
        }
    }
    page.items = std::move(kept);
}

MediaCacheScope scopeOf(bool isGroup) {
    return isGroup ? MediaCacheScope::group : MediaCacheScope::direct;
}

} // namespace

ChatLocalRepository::ChatLocalRepository() = default;
ChatLocalRepository::~ChatLocalRepository() = default;

ChatLocalRepository& ChatLocalRepository::instance() {
    return *sharedInstance();
}

std::shared_ptr<ChatLocalRepository> ChatLocalRepository::sharedInstance() {
    auto& s = slot();
    if (!s) {
        qRegisterMetaType<ChatRoomPage1Refresh>();
        s = std::shared_ptr<ChatLocalRepository>(new ChatLocalRepository());
    }
    return s;
}

void ChatLocalRepository::setInstance(std::shared_ptr<ChatLocalRepository> repository) {
    slot() = std::move(repository);
}

QString ChatLocalRepository::roomKey(ChatType type, qint64 targetId) {
    return MessageRoomKey::from(type, targetId);
}

// ---- Paging

QCoro::Task<PagedListResponse<ChatMessage>> ChatLocalRepository::fetchMessages(FetchMessagesRequest request) {
    QPointer<ChatLocalRepository> self(this);
    const QString key = roomKey(request.isGroup ? ChatType::group : ChatType::direct, request.roomId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    std::optional<PagedListResponse<ChatMessage>> stored;
    if (store && !key.isEmpty()) {
        bool ask = request.page == 1;
        if (!ask) {
            ask = co_await store->hasCachedPage(request.page, key);
        }
        if (ask) {
            stored = co_await store->fetchPage(request.currentUserId, request.page, request.pageSize, key);
        }
    }
    if (!self) {
        throw std::runtime_error("ChatLocalRepository is gone");
    }
    if (stored && !stored->items.empty()) {
        if (request.page == 1) {
            spawnDetached(this, refreshPage1FromNetwork(request, key), QStringLiteral("[ChatHistory]"));
        }
        co_return postProcess(std::move(*stored), request, true);
    }
    if (request.onNetworkLoadStarted) {
        request.onNetworkLoadStarted();
    }
    PagedListResponse<ChatMessage> page = co_await fetchFromNetwork(request, key);
    co_return postProcess(std::move(page), request, true);
}

QCoro::Task<PagedListResponse<ChatMessage>>
ChatLocalRepository::fetchFromNetwork(FetchMessagesRequest request, QString key) {
    QCoro::Task<ApiResponse<nlohmann::ordered_json>> asking = ChatMessageRepository().fetchChatMessages(
        request.isGroup, request.roomId, request.page, request.pageSize);
    const ApiResponse<nlohmann::ordered_json> response = co_await asking;
    if (!response.success || !response.result) {
        throw serviceError(response.message);
    }
    PagedListResponse<ChatMessage> page = readPage(*response.result, request.currentUserId);
    dropRepeatedIds(page);
    if (request.resolveAvatarUrl) {
        for (ChatMessage& message : page.items) {
            message.senderAvatar = request.resolveAvatarUrl(message.senderAvatar);
        }
    }
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (store && !key.isEmpty()) {
        co_await store->upsertRemotePage(page, key);
        for (const ChatMessage& message : page.items) {
            co_await syncMessageMediaRefs(store, message, key);
        }
    }
    co_return page;
}

QCoro::Task<> ChatLocalRepository::refreshPage1FromNetwork(FetchMessagesRequest request, QString key) {
    QPointer<ChatLocalRepository> self(this);
    try {
        if (!request.isCurrent || !request.isCurrent()) {
            co_return;
        }
        request.page = 1;
        PagedListResponse<ChatMessage> page = co_await fetchFromNetwork(request, key);
        if (!self || !request.isCurrent()) {
            co_return;
        }
        PagedListResponse<ChatMessage> processed = postProcess(std::move(page), request, false);
        Q_EMIT page1Refreshes(ChatRoomPage1Refresh{key, std::move(processed)});
    } catch (const std::exception& e) {
        logDebug(QStringLiteral("[ChatHistory]"),
                 QStringLiteral("room=%1 page=1 http bg refresh failed: %2\n")
                     .arg(key, QString::fromUtf8(e.what())));
    }
}

PagedListResponse<ChatMessage> ChatLocalRepository::postProcess(PagedListResponse<ChatMessage> page,
                                                                const FetchMessagesRequest& request,
                                                                bool prefetch) {
    if (request.onLoaded) {
        request.onLoaded(page);
    }
    if (prefetch && request.mediaCache && !page.items.empty()) {
        const QList<ChatMessage> items(page.items.begin(), page.items.end());
        spawnDetached(request.mediaCache,
                      request.mediaCache->prefetchMessages(items, scopeOf(request.isGroup)),
                      QStringLiteral("[MediaCache]"));
    }
    return page;
}

std::vector<ChatMessage> ChatLocalRepository::mergeMessagesById(const std::vector<ChatMessage>& shown,
                                                                const std::vector<ChatMessage>& incoming) {
    std::vector<ChatMessage> merged;
    merged.reserve(shown.size() + incoming.size());
    QSet<QString> seen;
    for (const ChatMessage& message : incoming) {
        if (!seen.contains(message.id)) {
            seen.insert(message.id);
            merged.push_back(message);
        }
    }
    for (const ChatMessage& message : shown) {
        if (!seen.contains(message.id)) {
            seen.insert(message.id);
            merged.push_back(message);
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const ChatMessage& a, const ChatMessage& b) {
        const qint64 at = a.timestamp.toMSecsSinceEpoch();
        const qint64 bt = b.timestamp.toMSecsSinceEpoch();
        if (at != bt) {
            return at > bt;
        }
        return parseServerMessageId(a.id).value_or(0) > parseServerMessageId(b.id).value_or(0);
    });
    return merged;
}

// ---- Writes

QCoro::Task<> ChatLocalRepository::storeMessage(std::shared_ptr<MessageLocalStore> store, ChatMessage message,
                                                QString key) {
    co_await store->upsertMessage(message, key);
    co_await syncMessageMediaRefs(store, message, key);
}

QCoro::Task<> ChatLocalRepository::syncMessageMediaRefs(std::shared_ptr<MessageLocalStore> store,
                                                        ChatMessage message, QString key) {
    const std::optional<qint64> id = parseServerMessageId(message.id);
    if (!store || !id) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    if (message.isRecalled.value_or(false)) {
        co_await index.removeMessageRefs(*id, key);
    } else {
        co_await index.syncMessageRefs(message, *id, key);
    }
}

void ChatLocalRepository::persistMessage(const ChatMessage& message, ChatType type, qint64 targetId) {
    const QString key = roomKey(type, targetId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (key.isEmpty() || !store) {
        return;
    }
    spawnDetached(this, storeMessage(store, message, key), kTag);
}

void ChatLocalRepository::markRecalled(const ChatMessage& message, ChatType type, qint64 targetId) {
    persistMessage(message, type, targetId);
}

QCoro::Task<> ChatLocalRepository::removeStoredMessage(std::shared_ptr<MessageLocalStore> store,
                                                       QString messageId, QString key) {
    const std::optional<qint64> id = parseServerMessageId(messageId);
    if (!id) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    co_await index.removeMessageRefs(*id, key);
    co_await store->deleteMessage(*id, key);
}

void ChatLocalRepository::deleteMessage(const QString& messageId, ChatType type, qint64 targetId) {
    const QString key = roomKey(type, targetId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (key.isEmpty() || !store) {
        return;
    }
    spawnDetached(this, removeStoredMessage(store, messageId, key), kTag);
}

// ---- Server actions

QCoro::Task<ApiResponse<bool>> ChatLocalRepository::recallMessageRemote(bool isGroup, qint64 messageId,
                                                                        ChatMessage recalledMessage,
                                                                        ChatType type, qint64 targetId) {
    QPointer<ChatLocalRepository> self(this);
    QCoro::Task<ApiResponse<bool>> asking =
        ChatMessageRepository().recallMessageWithFallback(isGroup, messageId, targetId);
    ApiResponse<bool> response = co_await asking;
    if (self && response.success && response.result == std::optional<bool>(true)) {
        markRecalled(recalledMessage, type, targetId);
    }
    co_return response;
}

QCoro::Task<ApiResponse<bool>> ChatLocalRepository::deleteMessageRemote(bool isGroup, qint64 messageId,
                                                                        QString messageIdText, ChatType type,
                                                                        qint64 targetId) {
    QPointer<ChatLocalRepository> self(this);
    QCoro::Task<ApiResponse<bool>> asking =
        ChatMessageRepository().deleteMessage(isGroup, messageId, targetId);
    ApiResponse<bool> response = co_await asking;
    if (self && response.success && response.result == std::optional<bool>(true)) {
        deleteMessage(messageIdText, type, targetId);
    }
    co_return response;
}

namespace {

ApiResponse<qint64> revisionResponse(const ApiResponse<qint64>& response) {
    ApiResponse<qint64> out;
    out.code = response.code;
    out.message = response.message;
    out.extras = response.extras;
    out.time = response.time;
    const qint64 revision = response.result.value_or(0);
    out.result = revision;
    out.success = response.success && revision > 0;
    return out;
}

} // namespace

QCoro::Task<ApiResponse<qint64>>
ChatLocalRepository::clearDirectChatRemote(qint64 friendId, MediaCacheService* mediaCache, qint64 playerId) {
    QPointer<ChatLocalRepository> self(this);
    QPointer<MediaCacheService> cache(mediaCache);
    QCoro::Task<ApiResponse<qint64>> asking = ChatRepository().cleanFriendMessages(friendId, playerId);
    const ApiResponse<qint64> response = co_await asking;
    const ApiResponse<qint64> out = revisionResponse(response);
    if (self && out.success) {
        co_await clearRoomFully(cache.data(), ChatType::direct, friendId);
        if (self) {
            co_await ackMessageClearRev(*out.result, roomKey(ChatType::direct, friendId));
        }
    }
    co_return out;
}

QCoro::Task<ApiResponse<qint64>> ChatLocalRepository::clearGroupChatRemote(qint64 groupId,
                                                                           MediaCacheService* mediaCache) {
    QPointer<ChatLocalRepository> self(this);
    QPointer<MediaCacheService> cache(mediaCache);
    QCoro::Task<ApiResponse<qint64>> asking = GroupRepository().cleanGroupMessages(groupId);
    const ApiResponse<qint64> response = co_await asking;
    const ApiResponse<qint64> out = revisionResponse(response);
    if (self && out.success) {
        co_await clearRoomFully(cache.data(), ChatType::group, groupId);
        if (self) {
            co_await ackMessageClearRev(*out.result, roomKey(ChatType::group, groupId));
        }
    }
    co_return out;
}

QCoro::Task<> ChatLocalRepository::ackMessageClearRev(qint64 messageClearRev, QString key) {
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (!store || key.isEmpty()) {
        co_return;
    }
    co_await store->setMessageClearRevAck(messageClearRev, key);
}

// ---- Room clears

QCoro::Task<> ChatLocalRepository::clearRoomFully(MediaCacheService* mediaCache, ChatType type, qint64 id) {
    QPointer<MediaCacheService> cache(mediaCache);
    const QString key = roomKey(type, id);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (key.isEmpty() || !store) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    co_await index.removeRoomRefs(key);
    co_await store->clearRoom(key);
    if (cache) {
        co_await cache->prune();
    }
}

QCoro::Task<> ChatLocalRepository::clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) {
    if (groupId <= 0) {
        co_return;
    }
    QPointer<ChatLocalRepository> self(this);
    co_await clearRoomFully(nullptr, ChatType::group, groupId);
    if (self && messageClearRev > 0) {
        co_await ackMessageClearRev(messageClearRev, roomKey(ChatType::group, groupId));
    }
}

QCoro::Task<> ChatLocalRepository::clearDirectRoomOnFriendDeleted(qint64 messageClearRev, qint64 peerId) {
    if (peerId <= 0) {
        co_return;
    }
    QPointer<ChatLocalRepository> self(this);
    co_await clearRoomFully(nullptr, ChatType::direct, peerId);
    if (self && messageClearRev > 0) {
        co_await ackMessageClearRev(messageClearRev, roomKey(ChatType::direct, peerId));
    }
}

QCoro::Task<bool> ChatLocalRepository::reconcileRoomMessageClearRev(MediaCacheService* mediaCache,
                                                                    ChatRoom room) {
    QPointer<ChatLocalRepository> self(this);
    bool ok = false;
    const qint64 id = room.id.trimmed().toLongLong(&ok);
    const QString key = ok ? roomKey(room.type, id) : QString();
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (room.messageClearRev <= 0 || !ok || id <= 0 || key.isEmpty() || !store) {
        co_return false;
    }
    const qint64 ack = co_await store->getMessageClearRevAck(key);
    if (room.messageClearRev <= ack || !self) {
        co_return false;
    }
    co_await clearRoomFully(mediaCache, room.type, id);
    const std::shared_ptr<MessageLocalStore> after = MessageLocalStore::current();
    if (after) {
        co_await after->setMessageClearRevAck(room.messageClearRev, key);
    }
    co_return true;
}

QCoro::Task<ChatLocalRepository::ClearedRooms>
ChatLocalRepository::reconcileRoomsMessageClearRev(QList<ChatRoom> rooms) {
    QPointer<ChatLocalRepository> self(this);
    ClearedRooms cleared;
    if (!MessageLocalStore::current()) {
        co_return cleared;
    }
    for (const ChatRoom& room : rooms) {
        if (!self) {
            break;
        }
        const bool wiped = co_await reconcileRoomMessageClearRev(nullptr, room);
        if (wiped) {
            (room.type == ChatType::group ? cleared.groups : cleared.directs).append(room);
        }
    }
    co_return cleared;
}

// ---- Other

QCoro::Task<PagedListResponse<ChatMessage>>
ChatLocalRepository::searchMessages(qint64 currentUserId, ChatType type, qint64 friendId, QString keyword,
                                    int page, int pageSize) {
    if (type == ChatType::group) {
        throw std::invalid_argument("searchMessages: only direct conversations can be searched");
    }
    if (friendId < 1) {
        throw std::invalid_argument("searchMessages: no conversation to search");
    }
    QCoro::Task<ApiResponse<nlohmann::ordered_json>> asking =
        ChatMessageRepository().fetchChatMessages(false, friendId, page, pageSize, keyword);
    const ApiResponse<nlohmann::ordered_json> response = co_await asking;
    if (!response.success || !response.result) {
        throw serviceError(response.message);
    }
    co_return readPage(*response.result, currentUserId);
}

QCoro::Task<QMap<qint64, ChatLocalRepository::Json>>
ChatLocalRepository::fetchMediaAssetsBatch(QList<qint64> assetIds) {
    return MediaAssetApi::fetchBatch(std::move(assetIds));
}

// ---- Media index forwards


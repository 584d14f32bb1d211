/*
 * Serves message pages from the local store where it can and from the server otherwise, and keeps
 * the store in step with sends, recalls, deletions and room clears. A stored first page is
 * returned at once and followed by a background refresh, announced through page1Refreshes. Message
 * writes and room wipes are handed to the store's runRoomWrite() under the room's key, which keeps
 * them in order. For clears ordered by the server, the room is wiped first and the revision
 * acknowledged afterwards, so an interrupted wipe is not taken for done.
 */
#include "repositories/chat_local_repository.h"

#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "local/message_room_key.h"
#include "repositories/chat_message_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/group_repository.h"
#include "services/media_cache_service.h"
#include "uploads/media_asset_api.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[ChatLocalRepository]");

// Holds the shared repository in a function-local static, which is built on first use and so does
// not depend on the order in which other globals start up.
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
    // The order of the page is kept: ids 5, 7, 5 become 5, 7.
    QSet<QString> seen;
    std::vector<ChatMessage> kept;
    kept.reserve(page.items.size());
    for (ChatMessage& message : page.items) {
        if (!seen.contains(message.id)) {
            // The id is recorded before the message is moved, since the move may leave message.id
            // empty.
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

// Creates the repository on first use, and again after setInstance() was given nullptr. Callers
// that keep the shared pointer keep their repository alive even when the slot is given another.
std::shared_ptr<ChatLocalRepository> ChatLocalRepository::sharedInstance() {
    auto& s = slot();
    if (!s) {
        // Registers the payload of page1Refreshes with Qt's type system, which queued signal
        // delivery relies on.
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
    // The repository can be destroyed while this coroutine is suspended; the guarded pointer shows
    // that afterwards, where a plain this would dangle.
    QPointer<ChatLocalRepository> self(this);
    const QString key = roomKey(request.isGroup ? ChatType::group : ChatType::direct, request.roomId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    std::optional<PagedListResponse<ChatMessage>> stored;
    if (store && !key.isEmpty()) {
        // A store that cannot be read costs the local copy only: the page comes from the server.
        try {
            // The first page is read without asking. A later page is read only if the store says
            // it holds that page: page 3 without a stored copy goes straight to the server.
            bool ask = request.page == 1;
            if (!ask) {
                QCoro::Task<bool> asking = store->hasCachedPage(request.page, key);
                ask = co_await std::move(asking);
            }
            if (ask) {
                QCoro::Task<std::optional<PagedListResponse<ChatMessage>>> reading =
                    store->fetchPage(request.currentUserId, request.page, request.pageSize, key);
                stored = co_await std::move(reading);
            }
        } catch (const std::exception& e) {
            logDebug(kTag, QStringLiteral("room=%1 page=%2: reading the stored page failed: %3")
                               .arg(key)
                               .arg(request.page)
                               .arg(QString::fromUtf8(e.what())));
            stored.reset();
        }
    }
    // The code below uses this again, so a repository that went away during the reads ends the
    // call with an error.
    if (!self) {
        throw std::runtime_error("ChatLocalRepository is gone");
    }
    // An empty stored page counts as a miss: it may only mean that nothing has been stored yet, so
    // the server decides.
    if (stored && !stored->items.empty()) {
        if (request.page == 1) {
            // Runs on its own while the caller gets the stored page; the newer page arrives later
            // as a signal. Later pages served from the store are not refreshed.
            spawnDetached(this, refreshPage1FromNetwork(request, key), QStringLiteral("[ChatHistory]"));
        }
        co_return postProcess(std::move(*stored), request, true);
    }
    // Called only when the caller really has to wait for the server, so a page found in the store
    // raises no loading sign.
    if (request.onNetworkLoadStarted) {
        request.onNetworkLoadStarted();
    }
    QCoro::Task<PagedListResponse<ChatMessage>> fetching = fetchFromNetwork(request, key);
    PagedListResponse<ChatMessage> page = co_await std::move(fetching);
    co_return postProcess(std::move(page), request, true);
}

// Loads one page from the server, removes repeats, resolves the avatars and stores the result
// before returning it. An answer without success or without a result throws, and the store is then
// left untouched.
QCoro::Task<PagedListResponse<ChatMessage>>
ChatLocalRepository::fetchFromNetwork(FetchMessagesRequest request, QString key) {
    QCoro::Task<ApiResponse<nlohmann::ordered_json>> asking = ChatMessageRepository().fetchChatMessages(
        request.isGroup, request.roomId, request.page, request.pageSize);
    const ApiResponse<nlohmann::ordered_json> response = co_await std::move(asking);
    if (!response.success || !response.result) {
        throw serviceError(response.message);
    }
    PagedListResponse<ChatMessage> page = readPage(*response.result, request.currentUserId);
    dropRepeatedIds(page);
    // Done before the write below captures the page, so the store keeps the resolved addresses as
    // well.
    if (request.resolveAvatarUrl) {
        for (ChatMessage& message : page.items) {
            message.senderAvatar = request.resolveAvatarUrl(message.senderAvatar);
        }
    }
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (store && !key.isEmpty()) {
        // The server's page is delivered even when the disk refuses it: the store only loses a copy.
        std::function<QCoro::Task<>()> write = [store, page, key] { return storePage(store, page, key); };
        QCoro::Task<bool> storing = bestEffort(
            store->runRoomWrite(key, std::move(write)), kTag,
            QStringLiteral("room=%1 page=%2: storing the server's page failed").arg(key).arg(page.page));
        // The page is returned only after the write has ended, well or badly, so whoever receives
        // it normally finds the store already up to date.
        co_await std::move(storing);
    }
    co_return page;
}

QCoro::Task<> ChatLocalRepository::storePage(std::shared_ptr<MessageLocalStore> store,
                                             PagedListResponse<ChatMessage> page, QString key) {
    // The messages go in before their media references, one message after the other. A failure on
    // the way ends the rest of this write.
    QCoro::Task<> storing = store->upsertRemotePage(page, key);
    co_await std::move(storing);
    for (const ChatMessage& message : page.items) {
        QCoro::Task<> syncing = syncMessageMediaRefs(store, message, key);
        co_await std::move(syncing);
    }
}

QCoro::Task<> ChatLocalRepository::refreshPage1FromNetwork(FetchMessagesRequest request, QString key) {
    QPointer<ChatLocalRepository> self(this);
    try {
        // Without an isCurrent callback there is no background refresh at all, because nothing
        // could tell whether the result is still wanted.
        if (!request.isCurrent || !request.isCurrent()) {
            co_return;
        }
        request.page = 1;
        QCoro::Task<PagedListResponse<ChatMessage>> fetching = fetchFromNetwork(request, key);
        PagedListResponse<ChatMessage> page = co_await std::move(fetching);
        // Asked again because the user may have left the room during the request. The fetched page
        // is in the store by then; only the announcement is dropped.
        if (!self || !request.isCurrent()) {
            co_return;
        }
        // onLoaded runs for the refreshed page too, but no media is prefetched for it.
        PagedListResponse<ChatMessage> processed = postProcess(std::move(page), request, false);
        Q_EMIT page1Refreshes(ChatRoomPage1Refresh{key, std::move(processed)});
    } catch (const std::exception& e) {
        // The caller already has the stored page, so a failed refresh is only logged.
        logDebug(QStringLiteral("[ChatHistory]"),
                 QStringLiteral("room=%1 page=1 http bg refresh failed: %2\n")
                     .arg(key, QString::fromUtf8(e.what())));
    }
}

// Gives the loaded page to onLoaded and, if asked, starts the media prefetch. The prefetch is
// detached: the page does not wait for it, and its failure does not reach the caller.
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

// Joins two lists into one without repeated ids, newest first. The incoming list is walked first,
// so its copy of a message wins: with 5 and 4 shown and 6 and 5 incoming, the result holds 6, the
// incoming 5, and 4.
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
        // A message still being sent has no server id yet and was made after every message the server
        // numbered in the same millisecond.
        constexpr qint64 pending = std::numeric_limits<qint64>::max();
        // Within one millisecond the higher id comes first: 12, 15 and a message without a server
        // id end up as the unnumbered one, 15, 12. Two unnumbered messages compare equal and keep
        // their order, thanks to the stable sort.
        return parseServerMessageId(a.id).value_or(pending) > parseServerMessageId(b.id).value_or(pending);
    });
    return merged;
}

// ---- Writes

QCoro::Task<> ChatLocalRepository::storeMessage(std::shared_ptr<MessageLocalStore> store, ChatMessage message,
                                                QString key) {
    QCoro::Task<> storing = store->upsertMessage(message, key);
    co_await std::move(storing);
    QCoro::Task<> syncing = syncMessageMediaRefs(store, message, key);
    co_await std::move(syncing);
}

QCoro::Task<> ChatLocalRepository::syncMessageMediaRefs(std::shared_ptr<MessageLocalStore> store,
                                                        ChatMessage message, QString key) {
    // A message without a server id has nothing to file references under, so its media stay
    // unindexed until it is stored again with one.
    const std::optional<qint64> id = parseServerMessageId(message.id);
    if (!store || !id) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    // An absent flag counts as not recalled. A recalled message gives up its media references; any
    // other has them brought in line with its content.
    if (message.isRecalled.value_or(false)) {
        QCoro::Task<> removing = index.removeMessageRefs(*id, key);
        co_await std::move(removing);
    } else {
        QCoro::Task<> syncing = index.syncMessageRefs(message, *id, key);
        co_await std::move(syncing);
    }
}

// Stores a message without making the caller wait. Without a room key or an open store it does
// nothing, and since the work is detached, a later failure is not reported back.
void ChatLocalRepository::persistMessage(const ChatMessage& message, ChatType type, qint64 targetId) {
    const QString key = roomKey(type, targetId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (key.isEmpty() || !store) {
        return;
    }
    // Captures copies, because the write may run after the caller's message is gone.
    std::function<QCoro::Task<>()> write = [store, message, key] {
        return storeMessage(store, message, key);
    };
    spawnDetached(this, store->runRoomWrite(key, std::move(write)), kTag);
}

void ChatLocalRepository::markRecalled(const ChatMessage& message, ChatType type, qint64 targetId) {
    // A recall is stored as an ordinary update, so the message passed in must already carry its
    // recalled flag; that flag is what makes syncMessageMediaRefs() drop the references.
    persistMessage(message, type, targetId);
}

QCoro::Task<> ChatLocalRepository::removeStoredMessage(std::shared_ptr<MessageLocalStore> store,
                                                       QString messageId, QString key) {
    const std::optional<qint64> id = parseServerMessageId(messageId);
    // A message without a server id cannot be looked up here, so the call ends without an error.
    if (!id) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    // The references go first. If deleting the message then fails, it stays stored without media
    // references, and no reference is left pointing to a missing message.
    QCoro::Task<> removingRefs = index.removeMessageRefs(*id, key);
    co_await std::move(removingRefs);
    QCoro::Task<> deleting = store->deleteMessage(*id, key);
    co_await std::move(deleting);
}

// Uses the same per-room line of writes as persistMessage(), so deleting a message just handed
// over for storing does not overtake that write.
void ChatLocalRepository::deleteMessage(const QString& messageId, ChatType type, qint64 targetId) {
    const QString key = roomKey(type, targetId);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (key.isEmpty() || !store) {
        return;
    }
    std::function<QCoro::Task<>()> write = [store, messageId, key] {
        return removeStoredMessage(store, messageId, key);
    };
    spawnDetached(this, store->runRoomWrite(key, std::move(write)), kTag);
}

// ---- Server actions

QCoro::Task<ApiResponse<bool>> ChatLocalRepository::recallMessageRemote(bool isGroup, qint64 messageId,
                                                                        ChatMessage recalledMessage,
                                                                        ChatType type, qint64 targetId) {
    QPointer<ChatLocalRepository> self(this);
    QCoro::Task<ApiResponse<bool>> asking =
        ChatMessageRepository().recallMessageWithFallback(isGroup, messageId, targetId);
    ApiResponse<bool> response = co_await std::move(asking);
    // The local copy changes only after an explicit true from the server. A refusal, a missing
    // result or a repository that is gone leaves it alone, and the caller gets the answer either
    // way.
    if (self && response.success && response.result == std::optional<bool>(true)) {
        markRecalled(recalledMessage, type, targetId);
    }
    co_return response;
}

// The message id comes twice: the number goes to the server, the text to the local deletion, which
// parses it again. Both must name the same message.
QCoro::Task<ApiResponse<bool>> ChatLocalRepository::deleteMessageRemote(bool isGroup, qint64 messageId,
                                                                        QString messageIdText, ChatType type,
                                                                        qint64 targetId) {
    QPointer<ChatLocalRepository> self(this);
    QCoro::Task<ApiResponse<bool>> asking =
        ChatMessageRepository().deleteMessage(isGroup, messageId, targetId);
    ApiResponse<bool> response = co_await std::move(asking);
    if (self && response.success && response.result == std::optional<bool>(true)) {
        deleteMessage(messageIdText, type, targetId);
    }
    co_return response;
}

namespace {

// Counts a clear as successful only with a positive revision, since there would be nothing to
// acknowledge otherwise. Success with result 42 stays a success; success with no result becomes a
// failure with result 0.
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

// Clears on the server first, then wipes the local room, then acknowledges the revision. If the
// wipe throws, the revision stays unacknowledged and the exception reaches the caller, although
// the server has already cleared.
QCoro::Task<ApiResponse<qint64>>
ChatLocalRepository::clearDirectChatRemote(qint64 friendId, MediaCacheService* mediaCache, qint64 playerId) {
    QPointer<ChatLocalRepository> self(this);
    // The cache may be destroyed during the request; the pointer is then null and clearRoomFully()
    // skips the pruning.
    QPointer<MediaCacheService> cache(mediaCache);
    QCoro::Task<ApiResponse<qint64>> asking = ChatRepository().cleanFriendMessages(friendId, playerId);
    const ApiResponse<qint64> response = co_await std::move(asking);
    const ApiResponse<qint64> out = revisionResponse(response);
    if (self && out.success) {
        QCoro::Task<> clearing = clearRoomFully(cache.data(), ChatType::direct, friendId);
        co_await std::move(clearing);
        // Checked a second time because the wipe suspended as well.
        if (self) {
            QCoro::Task<> acking = ackMessageClearRev(*out.result, roomKey(ChatType::direct, friendId));
            co_await std::move(acking);
        }
    }
    co_return out;
}

// Follows the same steps as clearDirectChatRemote(), with the group's id as the room.
QCoro::Task<ApiResponse<qint64>> ChatLocalRepository::clearGroupChatRemote(qint64 groupId,
                                                                           MediaCacheService* mediaCache) {
    QPointer<ChatLocalRepository> self(this);
    QPointer<MediaCacheService> cache(mediaCache);
    QCoro::Task<ApiResponse<qint64>> asking = GroupRepository().cleanGroupMessages(groupId);
    const ApiResponse<qint64> response = co_await std::move(asking);
    const ApiResponse<qint64> out = revisionResponse(response);
    if (self && out.success) {
        QCoro::Task<> clearing = clearRoomFully(cache.data(), ChatType::group, groupId);
        co_await std::move(clearing);
        if (self) {
            QCoro::Task<> acking = ackMessageClearRev(*out.result, roomKey(ChatType::group, groupId));
            co_await std::move(acking);
        }
    }
    co_return out;
}

// Records up to which clear the stored room is current; reconcileRoomMessageClearRev() compares
// against this number. Call it only after the wipe, or a clear that never happened would count as
// done.
QCoro::Task<> ChatLocalRepository::ackMessageClearRev(qint64 messageClearRev, QString key) {
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (!store || key.isEmpty()) {
        co_return;
    }
    QCoro::Task<> storing = store->setMessageClearRevAck(messageClearRev, key);
    co_await std::move(storing);
}

// ---- Room clears

QCoro::Task<> ChatLocalRepository::clearRoomFully(MediaCacheService* mediaCache, ChatType type, qint64 id) {
    QPointer<MediaCacheService> cache(mediaCache);
    const QString key = roomKey(type, id);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    // Returns before the pruning too, as no references were removed.
    if (key.isEmpty() || !store) {
        co_return;
    }
    // In line with the room's other writes: a message handed over before the wipe cannot land after it.
    std::function<QCoro::Task<>()> write = [store, key] { return wipeStoredRoom(store, key); };
    QCoro::Task<> wiping = store->runRoomWrite(key, std::move(write));
    co_await std::move(wiping);
    // Comes after the wipe, so that the cache is pruned once this room's references are gone. The
    // pointer is tested here because the cache may have vanished during the wipe.
    if (cache) {
        QCoro::Task<> pruning = cache->prune();
        co_await std::move(pruning);
    }
}

QCoro::Task<> ChatLocalRepository::wipeStoredRoom(std::shared_ptr<MessageLocalStore> store, QString key) {
    // Removes the references before the messages, in the same order as removeStoredMessage().
    MediaCacheIndex index = store->localMediaCacheIndex();
    QCoro::Task<> removingRefs = index.removeRoomRefs(key);
    co_await std::move(removingRefs);
    QCoro::Task<> clearing = store->clearRoom(key);
    co_await std::move(clearing);
}

QCoro::Task<> ChatLocalRepository::clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) {
    if (groupId <= 0) {
        co_return;
    }
    QPointer<ChatLocalRepository> self(this);
    // No cache is passed, so this path removes the room's references and messages but does not
    // prune.
    QCoro::Task<> clearing = clearRoomFully(nullptr, ChatType::group, groupId);
    co_await std::move(clearing);
    // A revision of 0 or less still wipes the room but acknowledges nothing.
    if (self && messageClearRev > 0) {
        QCoro::Task<> acking = ackMessageClearRev(messageClearRev, roomKey(ChatType::group, groupId));
        co_await std::move(acking);
    }
}

// The revision comes first and the peer second, the reverse of clearGroupRoomOnDisband(). Both are
// qint64, so the compiler will not notice swapped arguments.
QCoro::Task<> ChatLocalRepository::clearDirectRoomOnFriendDeleted(qint64 messageClearRev, qint64 peerId) {
    if (peerId <= 0) {
        co_return;
    }
    QPointer<ChatLocalRepository> self(this);
    QCoro::Task<> clearing = clearRoomFully(nullptr, ChatType::direct, peerId);
    co_await std::move(clearing);
    if (self && messageClearRev > 0) {
        QCoro::Task<> acking = ackMessageClearRev(messageClearRev, roomKey(ChatType::direct, peerId));
        co_await std::move(acking);
    }
}

// Wipes a room if the server has cleared it since the last acknowledged clear, and tells whether
// it did. With revision 7 and acknowledgement 5 the room is wiped and 7 is stored; the next call
// finds 7 against 7 and returns false.
QCoro::Task<bool> ChatLocalRepository::reconcileRoomMessageClearRev(MediaCacheService* mediaCache,
                                                                    ChatRoom room) {
    QPointer<ChatLocalRepository> self(this);
    bool ok = false;
    // The room's id arrives as text; one that is no positive number leads to the plain false
    // below.
    const qint64 id = room.id.trimmed().toLongLong(&ok);
    const QString key = ok ? roomKey(room.type, id) : QString();
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (room.messageClearRev <= 0 || !ok || id <= 0 || key.isEmpty() || !store) {
        co_return false;
    }
    QCoro::Task<qint64> reading = store->getMessageClearRevAck(key);
    const qint64 ack = co_await std::move(reading);
    if (room.messageClearRev <= ack || !self) {
        co_return false;
    }
    QCoro::Task<> clearing = clearRoomFully(mediaCache, room.type, id);
    co_await std::move(clearing);
    const std::shared_ptr<MessageLocalStore> after = MessageLocalStore::current();
    if (after) {
        // Reached only if the wipe did not throw, so a failed wipe keeps the old acknowledgement.
        QCoro::Task<> storing = after->setMessageClearRevAck(room.messageClearRev, key);
        co_await std::move(storing);
    }
    co_return true;
}

// Checks the rooms one after another and returns those that were wiped, split into groups and
// directs. The list is taken by value, so the room reference in the loop stays valid across each
// suspension.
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
        // One room the disk refuses neither stops the others nor the chat list's refresh; it stays
        // unacknowledged, so the next refresh tries it again.
        bool wiped = false;
        try {
            QCoro::Task<bool> reconciling = reconcileRoomMessageClearRev(nullptr, room);
            wiped = co_await std::move(reconciling);
        } catch (const std::exception& e) {
            logDebug(kTag, QStringLiteral("reconciling room %1:%2 failed: %3")
                               .arg(room.type == ChatType::group ? QStringLiteral("group")
                                                                 : QStringLiteral("direct"),
                                    room.id, QString::fromUtf8(e.what())));
        }
        // Tested again after the wait; the rooms wiped so far are still returned.
        if (!self) {
            break;
        }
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
    // Wrong arguments throw std::invalid_argument, while a refusal by the server throws a
    // runtime_error with its message, so callers can tell the two apart.
    if (type == ChatType::group) {
        throw std::invalid_argument("searchMessages: only direct conversations can be searched");
    }
    if (friendId < 1) {
        throw std::invalid_argument("searchMessages: no conversation to search");
    }
    QCoro::Task<ApiResponse<nlohmann::ordered_json>> asking =
        ChatMessageRepository().fetchChatMessages(false, friendId, page, pageSize, keyword);
    const ApiResponse<nlohmann::ordered_json> response = co_await std::move(asking);
    if (!response.success || !response.result) {
        throw serviceError(response.message);
    }
    // Hits go straight to the caller: they are neither stored nor freed of repeats, and the
    // avatars stay as the server sent them.
    co_return readPage(*response.result, currentUserId);
}

QCoro::Task<QMap<qint64, ChatLocalRepository::Json>>
ChatLocalRepository::fetchMediaAssetsBatch(QList<qint64> assetIds) {
    return MediaAssetApi::fetchBatch(std::move(assetIds));
}

// ---- Media index forwards


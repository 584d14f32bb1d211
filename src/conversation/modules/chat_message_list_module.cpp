/*
 * Keeps the open conversation's timeline and the local message store in step. Upserted messages
 * enter the timeline first and are then persisted under the active target, while pages come from
 * the repository and also feed the acknowledgement states of the user's own messages. A late
 * refresh of page 1 is applied to the timeline or, if it is empty while messages are shown, clears
 * it once a room clear is established. The bridge at the end forwards these calls to a module that
 * may not be there yet.
 */
#include "conversation/modules/chat_message_list_module.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "local/message_room_key.h"
#include "repositories/chat_local_repository.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

#include <QSet>

#include <stdexcept>

namespace {
const QString kChatMessageListModuleTag = QStringLiteral("ChatMessageList");
} // namespace

// Members are initialised in declaration order, so m_timeline has to be declared before the two
// members read from it; the parameter has already been moved from by then.
ChatMessageListModule::ChatMessageListModule(ChatRoomContextModule& context,
                                             std::shared_ptr<RoomTimeline> timeline,
                                             std::shared_ptr<ChatLocalRepository> repository, Hooks hooks,
                                             QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_timeline(std::move(timeline))
    , m_controller(m_timeline->state())
    , m_list(m_timeline->messages())
    , m_repository(repository ? std::move(repository) : ChatLocalRepository::sharedInstance())
    , m_hooks(std::move(hooks)) {}

ChatMessageListModule::~ChatMessageListModule() = default;

// The order is timeline, hook, store, so the hook runs when the timeline has already taken the
// message. While the screen is inactive nothing is persisted either.
void ChatMessageListModule::upsertMessage(const ChatMessage& message) {
    if (!isActive()) {
        return;
    }
    m_timeline->upsert(message);
    if (m_hooks.afterUpsert) {
        m_hooks.afterUpsert(message);
    }
    const auto [type, targetId] = activeTarget();
    m_repository->persistMessage(message, type, targetId);
}

void ChatMessageListModule::upsertMessages(const std::vector<ChatMessage>& messages) {
    if (!isActive() || messages.empty()) {
        return;
    }
    m_timeline->upsertAll(messages);
    // The hook runs once for the batch, with its last message, whereas the store gets every
    // message separately. The back() call relies on the empty check above.
    if (m_hooks.afterUpsert) {
        m_hooks.afterUpsert(messages.back());
    }
    const auto [type, targetId] = activeTarget();
    for (const ChatMessage& message : messages) {
        m_repository->persistMessage(message, type, targetId);
    }
}

ChatRoom ChatMessageListModule::currentRoom() const {
    ChatStore* store = m_hooks.store ? m_hooks.store() : nullptr;
    if (!store) {
        return m_context.computeCurrentRoom({}, {}, m_hooks.l10n());
    }
    return m_context.computeCurrentRoom(*store, m_hooks.l10n());
}

// The context's resolved type and id are used only as a pair; if either is missing, both are
// worked out from the current room, so a type is not combined with another room's id.
std::pair<ChatType, qint64> ChatMessageListModule::activeTarget() const {
    if (m_context.resolvedChatType() && m_context.resolvedTargetId()) {
        return {*m_context.resolvedChatType(), *m_context.resolvedTargetId()};
    }
    return m_context.resolveActiveTarget(currentRoom());
}

// On an inactive screen only the upload state is cleared: neither the timeline nor the store is
// touched, even with syncLocal true.
void ChatMessageListModule::removeMessageById(const QString& id, bool syncLocal) {
    if (!isActive()) {
        m_controller.clearUploadState(id);
        return;
    }
    m_timeline->remove(id);
    if (syncLocal) {
        const auto [type, targetId] = activeTarget();
        m_repository->deleteMessage(id, type, targetId);
    }
}

QCoro::Task<PagedListResponse<ChatMessage>>
ChatMessageListModule::fetchChatMessages(int page, int pageSize, std::function<void()> onNetworkLoadStarted) {
    QPointer self(this);
    const ChatRoom room = currentRoom();
    ChatLocalRepository::FetchMessagesRequest request;
    // An unknown user is passed as id 0.
    request.currentUserId = m_hooks.currentUserId ? m_hooks.currentUserId().value_or(0) : 0;
    // The repository's background refresh of page 1 may end after the conversation is gone.
    request.isCurrent = [self, isActive = m_hooks.isActive] { return self && isActive && isActive(); };
    request.isGroup = room.type == ChatType::group;
    request.mediaCache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
    // The callback holds a guarded pointer, so a page that loads after the module is destroyed is
    // simply not used for acknowledgements.
    request.onLoaded = [self](const PagedListResponse<ChatMessage>& loaded) {
        if (self) {
            self->hydrateAckFromLoadedPage(loaded);
        }
    };
    request.onNetworkLoadStarted = std::move(onNetworkLoadStarted);
    request.page = page;
    request.pageSize = pageSize;
    request.resolveAvatarUrl = m_hooks.resolveAvatarUrl;
    request.roomId = ChatRoomContextModule::resolveToId(room);
    const std::shared_ptr<ChatLocalRepository> repository = m_repository;
    QCoro::Task<PagedListResponse<ChatMessage>> fetching = repository->fetchMessages(std::move(request));
    PagedListResponse<ChatMessage> response = co_await std::move(fetching);
    if (page > 1 && self) {
        // Stored and server pages can overlap: an older page adds only what is not shown yet.
        const auto shown = self->m_list.items();
        // The ids are collected after the wait, so messages that arrived during the fetch count as
        // shown too.
        QSet<QString> ids;
        ids.reserve(int(shown->size()));
        for (const ChatMessage& message : *shown) {
            ids.insert(message.id);
        }
        // With ids 30 to 21 shown, a second page holding 22 to 11 keeps only 20 to 11. The result
        // can therefore be shorter than pageSize or even empty; hasNextPage and total stay as
        // received.
        std::erase_if(response.items,
                      [&ids](const ChatMessage& message) { return ids.contains(message.id); });
    }
    co_return response;
}

// The detached coroutine takes its refresh by value, since the reference given here may end before
// the work does.
void ChatMessageListModule::onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh) {
    spawnDetached(this, applyPage1RemoteRefresh(refresh), kChatMessageListModuleTag);
}

QCoro::Task<> ChatMessageListModule::applyPage1RemoteRefresh(ChatRoomPage1Refresh refresh) {
    // A refresh is dropped when it has no room key, belongs to a room other than the open one, or
    // arrives while the list is not on page 1.
    if (!isActive() || refresh.roomKey.isEmpty() || refresh.roomKey != m_context.currentRoomKey() ||
        m_list.page() != 1) {
        co_return;
    }
    QPointer self(this);
    if (refresh.page.items.empty() && !m_list.items()->empty()) {
        // The room may have been cleared elsewhere: only a newer clear revision empties it.
        MediaCacheService* mediaCache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
        const std::shared_ptr<ChatLocalRepository> repository = m_repository;
        ChatRoom room = currentRoom();
        QCoro::Task<bool> reconciling = repository->reconcileRoomMessageClearRev(mediaCache, room);
        bool wiped = co_await std::move(reconciling);
        if (!self) {
            co_return;
        }
        // Only a direct conversation gets this second try; for a group, the first answer is final.
        if (!wiped && room.type == ChatType::direct) {
            ChatStore* store = m_hooks.store ? m_hooks.store() : nullptr;
            if (store) {
                // A fetch already running may have been answered before the clear: the one after it.
                QCoro::Task<> refreshing = store->refreshChatRoomsFromNow();
                co_await std::move(refreshing);
                if (!self || !isActive()) {
                    co_return;
                }
            }
            const qint64 revisionBefore = room.messageClearRev;
            // The room is read again because the store refresh may have brought a newer clear
            // revision. If it was 4 before and is 5 now, the comparison below counts the room as
            // cleared even when the second reconcile answers false.
            room = currentRoom();
            QCoro::Task<bool> again = repository->reconcileRoomMessageClearRev(mediaCache, room);
            wiped = co_await std::move(again);
            if (!self) {
                co_return;
            }
            // The store's refresh reconciles the revisions itself, so a room it just wiped answers false
            // here; a revision that moved during the refresh still means the room was cleared.
            wiped = wiped || room.messageClearRev > revisionBefore;
        }
        // An empty page alone does not prove a clear, so the shown messages stay and no read index
        // is scheduled.
        if (!wiped) {
            co_return;
        }
        if (isActive()) {
            if (ChatStore* store = m_hooks.store ? m_hooks.store() : nullptr) {
                store->clearRoomMessagePreview(room.id, room.type);
            }
        }
        m_timeline->clearAll();
    } else {
        m_timeline->applyPage1(refresh.page.items, refresh.page.hasNextPage, refresh.page.total);
        hydrateAckFromLoadedPage(refresh.page);
    }
    if (m_hooks.scheduleReadIndex) {
        m_hooks.scheduleReadIndex();
    }
}

// Only the user's own messages with a server id get an acknowledgement state here. The peer's last
// read id, when above 0, is applied to the page before the messages' own flags are looked at.
void ChatMessageListModule::hydrateAckFromLoadedPage(const PagedListResponse<ChatMessage>& page) {
    if (page.items.empty()) {
        return;
    }
    if (page.peerLastReadMessageId > 0) {
        m_controller.markAckReadLessThanOrEqual(page.peerLastReadMessageId, page.items);
    }
    for (const ChatMessage& message : page.items) {
        const QString id = message.id.trimmed();
        if (!message.isMe || ChatMessage::isLocalId(id)) {
            continue;
        }
        // An absent read flag counts as not read, so such a message is entered as delivered.
        m_controller.ensureAckNotifier(id, message.isRead.value_or(false) ? MessageAckStatus::read
                                                                          : MessageAckStatus::delivered);
    }
}

// Everything left of the old messages goes before the first page is loaded again: stored rows,
// chat-list preview, visible items and orphaned uploads. Loading earlier would let this clean-up
// hit the fresh page.
QCoro::Task<> ChatMessageListModule::reloadAfterMessagesCleared(qint64 groupId) {
    if (!isActive()) {
        co_return;
    }
    QPointer self(this);
    const std::shared_ptr<ChatLocalRepository> repository = m_repository;
    MediaCacheService* mediaCache = m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr;
    QCoro::Task<> clearing = repository->clearRoomFully(mediaCache, ChatType::group, groupId);
    co_await std::move(clearing);
    if (!self) {
        co_return;
    }
    if (ChatStore* store = m_hooks.store ? m_hooks.store() : nullptr) {
        store->clearRoomMessagePreview(QString::number(groupId), ChatType::group);
    }
    m_list.clearItems();
    m_timeline->resetOrphanUploads();
    QCoro::Task<> loading = m_list.loadInitial();
    // No member is used after this wait, so the pointer needs no further test.
    co_await std::move(loading);
}

// ---- Bridge

void ChatMessageListModuleBridge::upsertMessage(const ChatMessage& message) {
    // Q_ASSERT stops a debug build when the module is missing; where asserts are compiled out, the
    // test below drops the call instead. The other asserting forwards behave alike.
    Q_ASSERT(m_module);
    if (m_module) {
        m_module->upsertMessage(message);
    }
}

void ChatMessageListModuleBridge::upsertMessages(const std::vector<ChatMessage>& messages) {
    Q_ASSERT(m_module);
    if (m_module) {
        m_module->upsertMessages(messages);
    }
}

void ChatMessageListModuleBridge::removeMessageById(const QString& id, bool syncLocal) {
    Q_ASSERT(m_module);
    if (m_module) {
        m_module->removeMessageById(id, syncLocal);
    }
}

QCoro::Task<PagedListResponse<ChatMessage>>
ChatMessageListModuleBridge::fetchChatMessages(int page, int pageSize,
                                               std::function<void()> onNetworkLoadStarted) {
    // A fetch has to produce a page, so a missing module cannot be passed over; the exception
    // reaches the caller when it awaits the task.
    if (!m_module) {
        throw std::logic_error("the message list module is not built yet");
    }
    QCoro::Task<PagedListResponse<ChatMessage>> fetching =
        m_module->fetchChatMessages(page, pageSize, std::move(onNetworkLoadStarted));
    PagedListResponse<ChatMessage> response = co_await std::move(fetching);
    co_return response;
}

void ChatMessageListModuleBridge::onPage1RemoteRefresh(const ChatRoomPage1Refresh& refresh) {
    Q_ASSERT(m_module);
    if (m_module) {
        m_module->onPage1RemoteRefresh(refresh);
    }
}

QCoro::Task<> ChatMessageListModuleBridge::reloadAfterMessagesCleared(qint64 groupId) {
    // Without a module this counts as done and completes at once, with no assert and no exception.
    if (!m_module) {
        co_return;
    }
    QCoro::Task<> reloading = m_module->reloadAfterMessagesCleared(groupId);
    co_await std::move(reloading);
}

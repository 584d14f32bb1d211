/*
 * Runs the start of a conversation screen as one coroutine whose steps are awaited in turn, so a
 * later step can build on what an earlier one loaded, and then sets off the first page and the
 * side loads without waiting for them. The chat store is fetched anew after waits, since a raw
 * pointer may not outlive them. A change of the stored user takes a shorter path that only
 * reapplies the user. The bridge at the end forwards both entry points to a bootstrap that is set
 * later.
 */
#include "conversation/session/chat_detail_bootstrap.h"

#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scene_report_module.h"
#include "conversation/room_timeline.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "local/message_local_store.h"
#include "local_data/message_local_bootstrap.h"
#include "models/playerinfo_model.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"
#include "session/storage_provider.h"
#include "state/chat_store.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

namespace {

const QString kChatDetailBootstrapTag = QStringLiteral("[ChatDetailBootstrap]");

// The cache comes as a QPointer held in the coroutine's frame, so one that is already destroyed is
// passed on as null and not as a dangling pointer.
QCoro::Task<> openUserStore(qint64 userId, QPointer<MediaCacheService> cache) {
    QCoro::Task<std::shared_ptr<MessageLocalStore>> opening = MessageLocalBootstrap::onUserLogin(userId, cache.data());
    co_await std::move(opening);
}

// Hands the answer out through the pointer, because bestEffort returns a bool of its own. If the
// reconciliation throws, nothing is written and the caller's initial value stands. The bool must
// outlive the task, which holds as the caller awaits it.
QCoro::Task<> reconcileInto(bool* wiped, MediaCacheService* cache, ChatRoom room) {
    QCoro::Task<bool> reconciling = ChatLocalRepository::instance().reconcileRoomMessageClearRev(cache, std::move(room));
    *wiped = co_await std::move(reconciling);
}

// Absent or unknown codes count as none.
bool isTemporaryPeer(const ChatRoom& room) {
    const std::optional<DirectRelationKind> kind = DirectRelationKind::fromValue(room.directRelationKind);
    return kind && *kind == DirectRelationKind::temporary;
}

} // namespace

ChatDetailBootstrap::ChatDetailBootstrap(Deps deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps)) {}

QCoro::Task<> ChatDetailBootstrap::runAfterFirstFrame() {
    if (!isMounted()) {
        co_return;
    }
    // This object can be destroyed while the coroutine is suspended, so after a wait self is
    // tested before isMounted(), which reads m_deps. The other order would touch freed memory.
    QPointer<ChatDetailBootstrap> self(this);
    ChatStore* store = m_deps.chatStore ? m_deps.chatStore() : nullptr;
    if (store) {
        QCoro::Task<bool> initializing = bestEffort(store->ensureInitialized(), kChatDetailBootstrapTag, QStringLiteral("ensureInitialized"));
        co_await std::move(initializing);
    }
    if (!self || !isMounted()) {
        co_return;
    }
    if (MediaCacheService* cache = m_deps.mediaCacheService ? m_deps.mediaCacheService() : nullptr) {
        QCoro::Task<bool> starting =
            bestEffort(cache->ensureInitialized(), kChatDetailBootstrapTag, QStringLiteral("MediaCacheService.ensureInitialized"));
        co_await std::move(starting);
    }
    if (!self || !isMounted()) {
        co_return;
    }
    QCoro::Task<bool> user = bestEffort(loadAndApplyUserInfo(), kChatDetailBootstrapTag, QStringLiteral("loadAndApplyUserInfo"));
    co_await std::move(user);
    if (!self || !isMounted()) {
        co_return;
    }
    QCoro::Task<> attaching = m_deps.session->attachSignalR();
    co_await std::move(attaching);
    if (!self || !isMounted()) {
        co_return;
    }

    // The pointer taken at the start may be stale after the waits above, so the store is asked for
    // again before it is used.
    store = m_deps.chatStore ? m_deps.chatStore() : nullptr;
    const AppLocalizations& l10n = m_deps.localizations();
    ChatRoomContextModule& context = *m_deps.roomContext;
    // Gives a room with or without a store: without one it is computed from empty inputs, so the
    // steps below need no separate path.
    auto currentRoom = [&context, &l10n](ChatStore* s) {
        return s ? context.computeCurrentRoom(*s, l10n) : context.computeCurrentRoom({}, {}, l10n);
    };
    if (store) {
        context.bindFromStore(*store, l10n);
    }
    ChatRoom room = currentRoom(store);
    // Taken once from the room as first resolved and kept across the refresh below, while the room
    // itself is computed anew.
    const qint64 peerId = ChatRoomContextModule::resolveToId(room);
    // A room that is not direct, a peer id of 0 or a missing store skips the refresh and keeps the
    // room computed above.
    if (room.type == ChatType::direct && peerId > 0 && store) {
        QCoro::Task<bool> refreshing = bestEffort(store->refreshChatRooms(), kChatDetailBootstrapTag, QStringLiteral("refreshChatRooms"));
        co_await std::move(refreshing);
        if (!self || !isMounted()) {
            co_return;
        }
        store = m_deps.chatStore ? m_deps.chatStore() : nullptr;
        room = currentRoom(store);
    }
    // Decided on the recomputed room, so a name the refresh has just brought in can spare the
    // fetch. A peer that is not temporary and has a real name is skipped; one still shown under
    // the unknown-user text is fetched. The fetch is detached, so the first page does not wait for
    // it.
    if (room.type == ChatType::direct && peerId > 0 && store &&
        (isTemporaryPeer(room) || room.name == l10n.chatDetailUnknownUser())) {
        spawnDetached(store, store->hydrateDirectPeerProfile(peerId), kChatDetailBootstrapTag);
    }

    bool wiped = false;
    MediaCacheService* cache = m_deps.mediaCacheService ? m_deps.mediaCacheService() : nullptr;
    // The room goes in as a copy, since its id and type are needed again for the preview. Awaiting
    // the step here ends it before the first page is asked for.
    QCoro::Task<bool> reconciling =
        bestEffort(reconcileInto(&wiped, cache, room), kChatDetailBootstrapTag, QStringLiteral("reconcileRoomMessageClearRev"));
    co_await std::move(reconciling);
    if (!self) {
        co_return;
    }
    store = m_deps.chatStore ? m_deps.chatStore() : nullptr;
    // A reconciliation that failed leaves wiped false, so the preview is cleared only after a
    // reported wipe.
    if (wiped && isMounted() && store) {
        store->clearRoomMessagePreview(room.id, room.type);
    }
    if (!isMounted()) {
        co_return;
    }
    QCoro::Task<bool> hydrating =
        bestEffort(m_deps.groupMeta->hydrateFromCache(), kChatDetailBootstrapTag, QStringLiteral("hydrateFromCache"));
    co_await std::move(hydrating);
    if (!self) {
        co_return;
    }
    startFirstPage();
}

// The listener is attached before the page load is spawned, or the list's first changes could pass
// unheard. The loads are detached and not awaited, so a slow one does not hold up the others.
void ChatDetailBootstrap::startFirstPage() {
    ChatDetailSession* session = m_deps.session;
    ChatGroupMetaModule* meta = m_deps.groupMeta;
    session->attachPagedControllerListener();
    spawnDetached(session, session->timeline->loadFirstPage(), kChatDetailBootstrapTag);
    spawnDetached(m_deps.sceneReport, m_deps.sceneReport->reportChatDetailScene(), kChatDetailBootstrapTag);
    spawnDetached(meta, meta->loadMyNicknameIfNeeded(), kChatDetailBootstrapTag);
    spawnDetached(meta, meta->loadMutedMemberIdsIfNeeded(), kChatDetailBootstrapTag);
    spawnDetached(meta, meta->initFromRemote(), kChatDetailBootstrapTag);
    session->mediaAssetRefresher->startPeriodic();
}

QCoro::Task<> ChatDetailBootstrap::loadAndApplyUserInfo() {
    // Throws when the stored user cannot be read; the start logs it and goes on without a user.
    const std::optional<PlayerinfoModel> info = StorageProvider::getPlayerInfo();
    if (!isMounted()) {
        co_return;
    }
    // The pointer leads into the local optional and is null when no user is stored. The context is
    // updated before the callback, so the screen finds the new user when it is told.
    m_deps.userContext->applyFrom(info ? &*info : nullptr);
    if (m_deps.onUserContextChanged) {
        m_deps.onUserContextChanged();
    }
    // A missing id becomes 0 and opens no store. With a positive id the opening runs detached, so
    // the start goes on without waiting for it.
    const qint64 userId = m_deps.userContext->userId.value_or(0);
    if (userId > 0) {
        QPointer<MediaCacheService> cache = m_deps.mediaCacheService ? m_deps.mediaCacheService() : nullptr;
        spawnDetached(this, openUserStore(userId, cache), kChatDetailBootstrapTag);
    }
}

// Takes the user from the notifier's current value and does not read storage again. Unlike
// loadAndApplyUserInfo it opens no user store.
void ChatDetailBootstrap::onStoredPlayerInfoChanged() {
    if (!isMounted()) {
        return;
    }
    const std::optional<PlayerinfoModel>& info = StorageProvider::playerInfoNotifier().value();
    m_deps.userContext->applyFrom(info ? &*info : nullptr);
    if (m_deps.onUserContextChanged) {
        m_deps.onUserContextChanged();
    }
}

// The QPointer is null before setBootstrap and again once the bootstrap is destroyed. Where
// asserts are compiled out, the throw keeps the null from being dereferenced.
ChatDetailBootstrap& ChatDetailBootstrapBridge::bootstrap() const {
    // A forward before the composer set the bootstrap is a wiring fault.
    Q_ASSERT(m_bootstrap);
    if (!m_bootstrap) {
        throw std::logic_error("ChatDetailBootstrapBridge used before its bootstrap was set");
    }
    return *m_bootstrap;
}

// Being a coroutine, it keeps a throw of bootstrap() inside the task, where the awaiting caller
// receives it; onStoredPlayerInfoChanged throws straight to its caller.
QCoro::Task<> ChatDetailBootstrapBridge::runAfterFirstFrame() {
    QCoro::Task<> running = bootstrap().runAfterFirstFrame();
    co_await std::move(running);
}

void ChatDetailBootstrapBridge::onStoredPlayerInfoChanged() {
    bootstrap().onStoredPlayerInfoChanged();
}

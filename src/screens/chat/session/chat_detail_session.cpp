/*
 * Runs one open conversation on top of a room timeline that other screens of the room may share.
 * The factory acquires the timeline from the registry, and the constructor wires the reporter,
 * asset refresher, hub delegate and send controller to it through callbacks. Starting the session
 * then attaches listeners: scroll movement asks for older messages or schedules read-index
 * reports, and the end of a list load triggers follow-up work one frame later. Cached service
 * references are shared by these callbacks and read when they run, so they may be null early on.
 * Disposal undoes the listeners, loader and subscriptions, and gives the timeline back to the
 * registry once.
 */
#include "screens/chat/session/chat_detail_session.h"

#include "repositories/chat_local_repository.h"
#include "screens/chat/chat_controller_registry.h"
#include "screens/chat/chat_detail_controller.h"
#include "screens/chat/chat_detail_media_asset_refresher.h"
#include "screens/chat/chat_detail_signalr_delegate.h"
#include "screens/chat/chat_read_index_reporter.h"
#include "screens/chat/chat_send_message_controller.h"
#include "screens/chat/chat_signalr_subscription_manager.h"
#include "screens/chat/modules/chat_scroll_controller.h"
#include "screens/chat/room_timeline.h"
#include "services/media_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"
#include "utils/storage_provider.h"

#include <QTimer>

namespace {
const QString kTag = QStringLiteral("[ChatDetailSession]");
} // namespace

// The timeline is acquired before `bindings` is moved, because its room id forms part of the
// registry key. A missing chat type counts as direct, the same fallback `roomType` uses when
// `dispose` releases the room, so both calls name the same entry.
std::unique_ptr<ChatDetailSession> ChatDetailSession::create(ChatDetailSessionBindings bindings) {
    const ChatType type = bindings.chatType.value_or(ChatType::direct);
    auto resolve = bindings.resolveAvatarUrl;
    std::shared_ptr<RoomTimeline> timeline = ChatControllerRegistry::instance().acquire(
        type, bindings.roomId, [resolve] {
            // With no resolver bound, `toUrl` stays empty. Wrapping an empty `std::function` would
            // make it look callable and then throw when invoked.
            ChatDetailController::AvatarUrlResolver toUrl;
            if (resolve) {
                toUrl = [resolve](const QString& avatar) { return resolve(avatar); };
            }
            return ChatDetailController::create(toUrl);
        });
    // The constructor is private, so `std::make_unique` could not reach it.
    return std::unique_ptr<ChatDetailSession>(new ChatDetailSession(std::move(bindings), std::move(timeline)));
}

// Members initialise in declaration order, not in the order written here. `controller` and
// `pagedMessages` are read out of `timeline`, so `timeline` must stay declared ahead of them in
// the class.
ChatDetailSession::ChatDetailSession(ChatDetailSessionBindings b, std::shared_ptr<RoomTimeline> t)
    : bindings(std::move(b))
    , timeline(std::move(t))
    , controller(timeline->sharedState())
    , pagedMessages(&timeline->messages()) {
    const ChatDetailSessionBindings& bind = bindings;
    if (bind.loadPage) {
        // `this` is the loader's key; `dispose` passes the same pointer to `clearLoader`.
        timeline->setLoader(this, bind.loadPage);
    }
    // A raw pointer into the timeline. It stays valid for the hooks below as long as the session
    // holds its `shared_ptr` to the timeline.
    PagedController<ChatMessage>* list = pagedMessages;
    auto active = [this] { return isActive(); };

    ChatReadIndexReporter::Hooks reportHooks;
    reportHooks.isActive = active;
    reportHooks.boundRoomId = bind.boundRoomId;
    reportHooks.boundChatType = bind.boundChatType;
    reportHooks.items = [list] { return list->items(); };
    // Reads the cached provider at call time and does not fetch one, so it yields null until
    // `start`, `attachSignalR` or a send has filled the reference, and again if the provider is
    // destroyed.
    reportHooks.hub = [this]() -> HubInvoker* { return providerRefs.signalRProvider.data(); };
    readIndexReporter = std::make_unique<ChatReadIndexReporter>(reportHooks);

    auto cachedMedia = [this] { return providerRefs.mediaCacheService.data(); };
    // When the session is inactive or no state setter is bound, the change is dropped and never
    // run, so callers must not rely on its effects.
    auto guardedRebuild = [this](const std::function<void()>& change) {
        if (isActive() && bindings.setStateIfActive) {
            bindings.setStateIfActive(change);
        }
    };
    ChatDetailMediaAssetRefresher::Hooks assetHooks;
    assetHooks.isActive = active;
    assetHooks.items = [list] { return list->items(); };
    assetHooks.replaceItems = [list](std::vector<ChatMessage> merged) { list->assignAll(std::move(merged)); };
    assetHooks.setStateSafely = guardedRebuild;
    assetHooks.boundChatType = bind.boundChatType;
    assetHooks.mediaCache = cachedMedia;
    assetHooks.fetchAssets = [](QList<qint64> ids) {
        return ChatLocalRepository::sharedInstance()->fetchMediaAssetsBatch(std::move(ids));
    };
    mediaAssetRefresher = std::make_unique<ChatDetailMediaAssetRefresher>(assetHooks);

    ChatDetailSignalRDelegate::Hooks events;
    events.isMounted = bind.isMounted;
    events.isDisposed = bind.isDisposed;
    events.isRouteVisible = bind.isRouteVisible;
    events.selfUserId = bind.selfUserId;
    events.boundRoomId = bind.boundRoomId;
    events.boundChatType = bind.boundChatType;
    // Without a controller or a position this reads as 0.0, which is the end where read-index
    // reports are made; older messages load at the opposite end, near the maximum extent.
    events.scrollOffset = [scroll = bind.scrollController] {
        return scroll && scroll->hasPosition() ? scroll->offset() : 0.0;
    };
    events.resolveIncomingSenderAvatar = bind.resolveIncomingSenderAvatar;
    events.upsertMessage = bind.upsertMessage;
    events.removeMessageById = bind.removeMessageById;
    events.reloadAfterMessagesCleared = bind.reloadAfterMessagesCleared;
    events.scheduleReadIndex = [this] { readIndexReporter->scheduleReport(); };
    events.reportChatDetailScene = bind.reportChatDetailScene;
    events.chatStore = bind.chatStore;
    events.goToChatList = bind.goToChatList;
    events.setStateIfActive = bind.setStateIfActive;
    events.localizations = bind.localizations;
    events.prefetch = [this](const ChatMessage& message, MediaCacheScope scope) {
        if (MediaCacheService* cache = providerRefs.mediaCacheService.data()) {
            spawnDetached(cache, cache->prefetchMessage(message, scope), kTag);
        }
    };
    events.applyMutedFromRemote = bind.applyMutedFromRemote;
    events.applyMemberMuteFromRemote = bind.applyMemberMuteFromRemote;
    events.bindRedPacketMessage = bind.bindRedPacketMessage;
    signalRDelegate = std::make_unique<ChatDetailSignalRDelegate>(bind.roomId, controller, *list,
                                                                  ChatLocalRepository::sharedInstance(), events);
    // The manager gets a raw pointer to the delegate, so the delegate is made first. It is also
    // declared first in the class, which means the manager is destroyed before it.
    subscriptionManager = std::make_unique<ChatSignalRSubscriptionManager>(signalRDelegate.get(), bind.roomId,
                                                                           bind.boundChatType);

    ChatDetailSendDelegate send;
    send.localizations = bind.localizations;
    send.chatStore = bind.chatStore;
    // Unlike the reporter's hook, this one fetches the provider when the cached reference is null.
    // A send can therefore work before `start` has run, and the fetched provider then serves the
    // other hooks too.
    send.signalRProvider = [this]() -> HubInvoker* {
        if (!providerRefs.signalRProvider && bindings.signalRProvider) {
            providerRefs.signalRProvider = bindings.signalRProvider();
        }
        return providerRefs.signalRProvider.data();
    };
    send.selfUserId = bind.selfUserId;
    send.selfDisplayName = bind.selfDisplayName;
    send.selfAvatar = bind.selfAvatar;
    send.selfAvatarMedia = bind.selfAvatarMedia;
    send.selfGroupNickname = bind.selfGroupNickname;
    send.isGroupMuted = bind.isGroupMuted;
    send.isGroupManager = bind.isGroupManager;
    send.isSelfMemberMuted = bind.isSelfMemberMuted;
    send.hasPrivateChatPermission = bind.hasPrivateChatPermission;
    send.isMounted = bind.isMounted;
    send.isDisposed = bind.isDisposed;
    send.computeCurrentRoom = bind.computeCurrentRoom;
    send.resolveToId = bind.resolveToId;
    send.resolveAvatarUrl = bind.resolveAvatarUrl;
    send.upsertMessage = bind.upsertMessage;
    send.removeMessageById = bind.removeMessageById;
    send.scheduleMessageAckTimeout = bind.scheduleMessageAckTimeout;
    send.cancelAckTimer = bind.cancelAckTimer;
    send.reconcileDelivered = bind.reconcileDelivered;
    send.ensureReady = bind.ensureReady;
    send.showTextSnack = bind.showTextSnack;
    send.mediaCacheService = cachedMedia;
    send.createTempLocalImageThumbnail = bind.createTempLocalImageThumbnail;
    send.currentUploadCancelToken = bind.currentUploadCancelToken;
    send.setCurrentUploadCancelToken = bind.setCurrentUploadCancelToken;
    sendController = std::make_unique<ChatSendMessageController>(controller, send);

    controller->bindAckMessageSideEffects(bind.isAckStillPending, bind.reconcileDelivered, bind.ackTimeoutText);
}

// Members still exist while the destructor body runs, which `dispose` needs. If the screen
// disposed the session earlier, the call returns at once.
ChatDetailSession::~ChatDetailSession() {
    dispose();
}

// Unbound callbacks are treated differently: no `isMounted` means inactive, while no `isDisposed`
// means not disposed. The session's own flag is tested first, so the screen is not asked after
// disposal.
bool ChatDetailSession::isActive() const {
    return !m_disposed && bindings.isMounted && bindings.isMounted() &&
           !(bindings.isDisposed && bindings.isDisposed());
}

ChatType ChatDetailSession::roomType() const {
    return bindings.chatType.value_or(ChatType::direct);
}

// The media cache and store are read afresh, but a provider already cached by a send or by
// `attachSignalR` is kept.
void ChatDetailSession::refreshProviderRefs() {
    if (bindings.mediaCacheService) {
        providerRefs.mediaCacheService = bindings.mediaCacheService();
    }
    if (bindings.chatStore) {
        providerRefs.chatStore = bindings.chatStore();
    }
    if (!providerRefs.signalRProvider && bindings.signalRProvider) {
        providerRefs.signalRProvider = bindings.signalRProvider();
    }
}

void ChatDetailSession::afterNextFrame(std::function<void()> run) {
    // The callback may outlive the session: it runs only while the session is alive and not disposed.
    QPointer<ChatDetailSession> self(this);
    auto guarded = [self, run = std::move(run)] {
        if (self && !self->m_disposed) {
            run();
        }
    };
    // A bound scheduler knows nothing of the session's lifetime, so only the guard protects the
    // callback. The timer below is dropped by Qt if the session is destroyed, yet still needs the
    // guard for a session that is disposed but alive.
    if (bindings.afterNextFrame) {
        bindings.afterNextFrame(std::move(guarded));
    } else {
        QTimer::singleShot(0, this, std::move(guarded));
    }
}

// Works once, and not at all after `dispose`. The references are filled before listeners attach,
// so the first event already finds them.
void ChatDetailSession::start() {
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    refreshProviderRefs();
    if (bindings.onStoredPlayerInfoChanged) {
        m_storedUserListener = connect(&StorageProvider::playerInfoNotifier(), &PlayerInfoNotifier::changed, this,
                                       [this] { bindings.onStoredPlayerInfoChanged(); });
    }
    if (bindings.scrollController) {
        m_scrollListener = connect(bindings.scrollController, &ChatScrollController::offsetChanged, this,
                                   &ChatDetailSession::onScroll);
    }
    // `bindings` is const, so testing the callback here once holds for every later signal. The
    // same goes for the stored-player listener above.
    if (bindings.onPage1RemoteRefresh) {
        m_page1RefreshSubscription =
            connect(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes, this,
                    [this](const ChatRoomPage1Refresh& refresh) { bindings.onPage1RemoteRefresh(refresh); });
    }
    afterNextFrame([this] {
        // `afterNextFrame` covers disposal only; the screen may also have been unmounted while the
        // frame was pending.
        if (bindings.isMounted && bindings.isMounted() && bindings.runAfterFirstFrame) {
            spawnDetached(this, bindings.runAfterFirstFrame(), kTag);
        }
    });
}

QCoro::Task<> ChatDetailSession::attachSignalR() {
    QPointer<ChatDetailSession> self(this);
    SignalRProvider* provider = providerRefs.signalRProvider.data();
    if (!provider && bindings.signalRProvider) {
        provider = bindings.signalRProvider();
        providerRefs.signalRProvider = provider;
    }
    // Nothing is recorded on this path, so a later call can try again.
    if (!provider) {
        logDebug(kTag, QStringLiteral("🚩设置SignalR事件监听器失败: no SignalR provider"));
        co_return;
    }
    // Catches a throw from `attach` as well as one surfacing from the await. The exception is kept
    // and logged afterwards, so whoever awaits this task sees it finish normally.
    std::exception_ptr failure;
    try {
        QCoro::Task<> attaching = subscriptionManager->attach(provider);
        co_await std::move(attaching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kTag, QStringLiteral("🚩设置SignalR事件监听器失败: ") + errorText(failure));
    }
}

// A second connection would run the handler twice per change, so repeated calls do nothing.
void ChatDetailSession::attachPagedControllerListener() {
    if (m_pagedListener || m_disposed) {
        return;
    }
    m_pagedListener = connect(pagedMessages, &PagedControllerBase::changed, this,
                              &ChatDetailSession::onPagedControllerChanged);
}

void ChatDetailSession::onPagedControllerChanged() {
    if (!isActive()) {
        return;
    }
    const bool loading = pagedMessages->isLoading();
    // Detects the moment loading ends. Changes that see loading as true, true, false, false give
    // `fell` only on the third. At least one change must arrive during the load, so the listener
    // has to be attached before it ends.
    const bool fell = m_wasInitialLoading && !loading;
    m_wasInitialLoading = loading;
    if (fell) {
        afterNextFrame([this] {
            if (isActive()) {
                afterLoad();
            }
        });
    }
}

// Called a frame after a load, when the scroll position can reflect the new items. An offset of
// 100 still schedules a report, 101 does not; pending acks are flushed wherever the list stands.
void ChatDetailSession::afterLoad() {
    timeline->resetOrphanUploads();
    ChatScrollController* scroll = bindings.scrollController;
    if (scroll && scroll->hasPosition() && scroll->offset() <= afterLoadReadIndexPx) {
        readIndexReporter->scheduleReport();
    }
    if (signalRDelegate->hasPendingAcks()) {
        signalRDelegate->flushPendingAcks();
    }
}

void ChatDetailSession::onScroll() {
    ChatScrollController* scroll = bindings.scrollController;
    if (!scroll || m_disposed) {
        return;
    }
    const double offset = scroll->offset();
    const PagedController<ChatMessage>& list = *pagedMessages;
    // With a maximum extent of 3000, loading starts at offset 2800. A list with an extent of 150
    // gives a threshold of -50, so even offset 0 qualifies. The loading checks keep a burst of
    // scroll events from stacking requests.
    if (offset >= scroll->maxExtent() - loadOlderWithinPx && !list.isLoading() && !list.isLoadingMore() &&
        list.hasMore()) {
        spawnDetached(this, pagedMessages->loadNext(), kTag);
    }
    if (scroll->hasPosition() && offset <= scrollReadIndexPx) {
        readIndexReporter->scheduleReport();
    }
}

void ChatDetailSession::upsertMessage(const ChatMessage& message) {
    if (bindings.upsertMessage) {
        bindings.upsertMessage(message);
    }
}

void ChatDetailSession::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before any teardown, so a nested call returns early and `isActive` is already false for
    // hooks that fire meanwhile.
    m_disposed = true;
    mediaAssetRefresher->stop();
    readIndexReporter->dispose();
    // Disconnecting a connection that was never made is harmless in Qt, so a session that was not
    // started can be disposed too.
    disconnect(m_storedUserListener);
    disconnect(m_scrollListener);
    controller->cancelAllAckTimers();
    disconnect(m_page1RefreshSubscription);
    m_page1RefreshSubscription = {};
    disconnect(m_pagedListener);
    timeline->clearLoader(this);
    // Balances the single `acquire` in `create`; the flag above keeps it from running twice. The
    // timeline itself survives this call, since the session still holds its own reference.
    ChatControllerRegistry::instance().release(roomType(), bindings.roomId);
    subscriptionManager->dispose();
    // Comes last, when listeners, loader and subscriptions are already gone, though the session's
    // members can still be read.
    if (bindings.onSessionDispose) {
        bindings.onSessionDispose();
    }
}

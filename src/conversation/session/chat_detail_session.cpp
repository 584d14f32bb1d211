/*
 * Ties one conversation screen to the room timeline it may share with other screens. Creation
 * acquires that timeline from a registry and registers a loader and a hub event target on it. The
 * collaborators are built from small callbacks that read the ports and providerRefs at the moment
 * they are called. start() then fetches the providers and connects the listeners, while the hub
 * and the paged list are attached by separate calls. From then on, scroll offsets and the end of a
 * load decide when older pages are fetched and read positions reported. dispose() undoes the
 * registrations and must run while the ports still exist.
 */
#include "conversation/session/chat_detail_session.h"

#include "conversation/chat_controller_registry.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_read_index_reporter.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/room_timeline.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"

namespace {
const QString kChatDetailSessionTag = QStringLiteral("[ChatDetailSession]");
} // namespace

// The send pipeline reads the hub and the media cache the session holds, and the rest live.
class ChatDetailSession::CachedServices final : public ConversationServicesPort {
public:
    // Keeps a plain reference back to the session that owns it, so it must not be used once that
    // session is gone.
    explicit CachedServices(ChatDetailSession& session)
        : m_session(session) {}

    // Asks the real services port on each call, so it follows the port rather than the store held
    // in providerRefs.
    ChatStore* chatStore() const override { return m_session.ports.services->chatStore(); }
    SignalRProvider* signalRProvider() const override {
        ProviderRefs& refs = m_session.providerRefs;
        // The first caller that finds no hub looks it up and stores it in the session, so hooks
        // reading providerRefs see the same one afterwards. If the port has none yet, nothing is
        // kept and the next call asks again.
        if (!refs.signalRProvider) {
            refs.signalRProvider = m_session.ports.services->signalRProvider();
        }
        return refs.signalRProvider.data();
    }
    // None while the session does not hold it.
    MediaCacheService* mediaCacheService() const override {
        // Unlike the hub, a missing cache is not looked up here; refreshProviderRefs() fills it
        // in.
        return m_session.providerRefs.mediaCacheService.data();
    }
    const AppLocalizations& localizations() const override {
        return m_session.ports.services->localizations();
    }

private:
    ChatDetailSession& m_session;
};

// Acquires the room's shared timeline before building the session, and dispose() gives it back. An
// unset chat type is acquired as direct, but the session still receives it unset, so roomType()
// must apply the same default for the release to name the same room.
std::unique_ptr<ChatDetailSession> ChatDetailSession::create(QString roomId, std::optional<ChatType> chatType,
                                                             ChatScrollController* scrollController,
                                                             ConversationPorts ports) {
    const ChatType type = chatType.value_or(ChatType::direct);
    // A plain function: the shared controller may outlive this screen.
    const auto resolve = ports.media->avatarResolvers().avatarUrl;
    std::shared_ptr<RoomTimeline> timeline =
        ChatControllerRegistry::instance().acquire(type, roomId, [resolve] {
            ChatDetailController::AvatarUrlResolver toUrl;
            // An empty resolver is passed on as an empty toUrl. Wrapping it regardless would give
            // a callback that looks usable but fails when called.
            if (resolve) {
                toUrl = [resolve](const QString& avatar) { return resolve(avatar); };
            }
            return ChatDetailController::create(toUrl);
        });
    return std::unique_ptr<ChatDetailSession>(
        new ChatDetailSession(std::move(roomId), chatType, scrollController, ports, std::move(timeline)));
}

// The controller and pagedMessages are read from the timeline member, not from the parameter,
// which has been moved from by then. The class must therefore declare timeline ahead of both.
// pagedMessages points into the timeline and is valid only as long as that lives.
ChatDetailSession::ChatDetailSession(QString id, std::optional<ChatType> type, ChatScrollController* scroll,
                                     ConversationPorts p, std::shared_ptr<RoomTimeline> t)
    : roomId(std::move(id))
    , chatType(type)
    , scrollController(scroll)
    , ports(p)
    , timeline(std::move(t))
    , controller(timeline->sharedState())
    , pagedMessages(&timeline->messages())
    , m_cachedServices(std::make_unique<CachedServices>(*this)) {
    ConversationListPort* messages = ports.list;
    ConversationRoomPort* room = ports.room;
    // Registered under this session's address, because the timeline can outlive it. The loader
    // captures only the list port, and dispose() removes it by the same key.
    timeline->setLoader(this, [messages](int page, int size, std::function<void()> started) {
        return messages->fetchChatMessages(page, size, std::move(started));
    });
    PagedController<ChatMessage>* list = pagedMessages;
    auto active = [this] { return isActive(); };
    auto boundRoomId = [room] { return room->boundRoomId(); };
    auto boundChatType = [room] { return room->boundChatType(); };

    ChatReadIndexReporter::Hooks reportHooks;
    reportHooks.isActive = active;
    reportHooks.boundRoomId = boundRoomId;
    reportHooks.boundChatType = boundChatType;
    reportHooks.items = [list] { return list->items(); };
    // Reads the held hub without looking it up, so the reporter gets null until start(),
    // attachSignalR() or the send pipeline has stored one.
    reportHooks.hub = [this]() -> HubInvoker* { return providerRefs.signalRProvider.data(); };
    readIndexReporter = std::make_unique<ChatReadIndexReporter>(reportHooks);

    // When the session is inactive the change is dropped, not queued, so whatever it would have
    // altered stays as it was.
    auto guardedRebuild = [this](const std::function<void()>& change) {
        if (isActive()) {
            ports.screen->setStateIfActive(change);
        }
    };
    ChatDetailMediaAssetRefresher::Hooks assetHooks;
    assetHooks.isActive = active;
    assetHooks.items = [list] { return list->items(); };
    assetHooks.replaceItems = [list](std::vector<ChatMessage> merged) { list->assignAll(std::move(merged)); };
    assetHooks.setStateSafely = guardedRebuild;
    assetHooks.boundChatType = boundChatType;
    assetHooks.mediaCache = [this] { return providerRefs.mediaCacheService.data(); };
    assetHooks.fetchAssets = [](QList<qint64> ids) {
        return ChatLocalRepository::sharedInstance()->fetchMediaAssetsBatch(std::move(ids));
    };
    mediaAssetRefresher = std::make_unique<ChatDetailMediaAssetRefresher>(assetHooks);

    // Must come before addEventTarget(): it creates signalRDelegate, whose raw pointer the
    // timeline receives on the next line. dispose() withdraws that pointer.
    bindHubEvents();
    subscriptionManager = timeline->addEventTarget(this, signalRDelegate.get(), boundChatType);
    bindSendPipeline();
}

void ChatDetailSession::bindHubEvents() {
    ConversationScreenPort* screen = ports.screen;
    ConversationServicesPort* services = ports.services;
    ConversationMediaPort* media = ports.media;
    ConversationListPort* list = ports.list;
    ConversationRoomPort* room = ports.room;
    ChatDetailSignalRDelegate::Hooks events;
    events.isMounted = [screen] { return screen->isMounted(); };
    events.isDisposed = [screen] { return screen->isDisposed(); };
    events.isRouteVisible = [screen] { return screen->isRouteVisible(); };
    events.selfUserId = [room] { return room->selfUserId(); };
    events.boundRoomId = [room] { return room->boundRoomId(); };
    events.boundChatType = [room] { return room->boundChatType(); };
    // With no controller or no attached position the offset reads as 0.0, the same as a list
    // resting at the end where read positions are reported.
    events.scrollOffset = [scroll = scrollController] {
        return scroll && scroll->hasPosition() ? scroll->offset() : 0.0;
    };
    events.resolveIncomingSenderAvatar = media->avatarResolvers().incomingSenderAvatar;
    events.upsertMessage = [list](const ChatMessage& m) { list->upsertMessage(m); };
    events.upsertMessages = [list](const std::vector<ChatMessage>& m) { list->upsertMessages(m); };
    events.removeMessageById = [list](const QString& id, bool syncLocal) {
        list->removeMessageById(id, syncLocal);
    };
    events.reloadAfterMessagesCleared = [list](qint64 groupId) {
        return list->reloadAfterMessagesCleared(groupId);
    };
    events.scheduleReadIndex = [this] { readIndexReporter->scheduleReport(); };
    events.reportChatDetailScene = [room](bool force) { return room->reportChatDetailScene(force); };
    events.chatStore = [services] { return services->chatStore(); };
    events.goToChatList = [screen] { screen->goToChatList(); };
    events.setStateIfActive = [screen](const std::function<void()>& change) {
        screen->setStateIfActive(change);
    };
    events.localizations = [services]() -> const AppLocalizations& { return services->localizations(); };
    // Captures the session rather than the cache, because the cache is not held until
    // refreshProviderRefs() has run. A message arriving without one is simply not prefetched.
    events.prefetch = [this](const ChatMessage& message, MediaCacheScope scope) {
        if (MediaCacheService* cache = providerRefs.mediaCacheService.data()) {
            spawnDetached(cache, cache->prefetchMessage(message, scope), kChatDetailSessionTag);
        }
    };
    events.applyMutedFromRemote = [room](bool mute) { room->applyMutedFromRemote(mute); };
    events.applyMemberMuteFromRemote = [room](qint64 playerId, bool mute) {
        room->applyMemberMuteFromRemote(playerId, mute);
    };
    events.bindRedPacketMessage = [media](qint64 packetId, qint64 messageId, const QDateTime& createTime) {
        media->bindRedPacketMessage(packetId, messageId, createTime);
    };
    signalRDelegate = std::make_unique<ChatDetailSignalRDelegate>(
        roomId, controller, *pagedMessages, ChatLocalRepository::sharedInstance(), events);
}

void ChatDetailSession::bindSendPipeline() {
    // Only this copy gets the caching services. CachedServices forwards to the session's own
    // ports.services, so putting it there instead would make it call itself without end.
    ConversationPorts sendPorts = ports;
    sendPorts.services = m_cachedServices.get();
    sendController = std::make_unique<ChatSendMessageController>(timeline, sendPorts);

    // The outbox is shared with the room's other screens and may outlive this session: its timers reach
    // the session only while it exists.
    QPointer<ChatDetailSession> self(this);
    // Once the session is gone, these answer that no ack is pending, that nothing was reconciled,
    // and with an empty text.
    controller->bindAckMessageSideEffects(
        [self](const QString& localId, const QString& clientId) {
            return self &&
                   isAckStillPending(*self->pagedMessages->items(), localId, clientId, *self->controller);
        },
        [self](const QString& localId, const QString& clientId) {
            return self && self->sendController->reconcileDelivered(localId, clientId);
        },
        [self] { return self ? self->ports.media->ackTimeoutText() : QString(); });
}

// Does nothing if the owner has already disposed the session. Otherwise dispose() still calls the
// screen's ports from here, so they must outlive this object.
ChatDetailSession::~ChatDetailSession() {
    dispose();
}

// m_disposed is tested first, so a disposed session answers without touching the screen.
bool ChatDetailSession::isActive() const {
    return !m_disposed && ports.screen->isMounted() && !ports.screen->isDisposed();
}

// Must keep the same default as create(), since dispose() releases the registry entry by this
// type.
ChatType ChatDetailSession::roomType() const {
    return chatType.value_or(ChatType::direct);
}

// The media cache and the store are replaced on each call, but a hub already held is kept.
void ChatDetailSession::refreshProviderRefs() {
    providerRefs.mediaCacheService = ports.services->mediaCacheService();
    providerRefs.chatStore = ports.services->chatStore();
    if (!providerRefs.signalRProvider) {
        providerRefs.signalRProvider = ports.services->signalRProvider();
    }
}

// The guard looks at the session only, not at the screen, so callbacks check isMounted() or
// isActive() themselves.
void ChatDetailSession::afterNextFrame(std::function<void()> run) {
    // The callback may outlive the session: it runs only while the session is alive and not disposed.
    QPointer<ChatDetailSession> self(this);
    auto guarded = [self, run = std::move(run)] {
        if (self && !self->m_disposed) {
            run();
        }
    };
    ports.screen->afterNextFrame(this, std::move(guarded));
}

// Runs once, and not after disposal: listeners connected then would miss the disconnects in
// dispose().
void ChatDetailSession::start() {
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    refreshProviderRefs();
    m_storedUserListener = connect(&StorageProvider::playerInfoNotifier(), &PlayerInfoNotifier::changed, this,
                                   [this] { ports.room->onStoredPlayerInfoChanged(); });
    if (scrollController) {
        m_scrollListener = connect(scrollController, &ChatScrollController::offsetChanged, this,
                                   &ChatDetailSession::onScroll);
    }
    m_page1RefreshSubscription =
        connect(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes, this,
                [this](const ChatRoomPage1Refresh& refresh) { ports.list->onPage1RemoteRefresh(refresh); });
    // The task is created inside the callback, so none of the room's first-frame work begins if
    // the session is disposed or the screen unmounted before that frame.
    afterNextFrame([this] {
        if (ports.screen->isMounted()) {
            spawnDetached(this, ports.room->runAfterFirstFrame(), kChatDetailSessionTag);
        }
    });
}

QCoro::Task<> ChatDetailSession::attachSignalR() {
    QPointer<ChatDetailSession> self(this);
    // Asks the port again when the earlier lookup found no hub, and stores the answer for the
    // hooks that only read providerRefs.
    SignalRProvider* provider = providerRefs.signalRProvider.data();
    if (!provider) {
        provider = ports.services->signalRProvider();
        providerRefs.signalRProvider = provider;
    }
    if (!provider) {
        logDebug(kChatDetailSessionTag, QStringLiteral("🚩设置SignalR事件监听器失败: no SignalR provider"), LogArea::hub);
        co_return;
    }
    // A failed attach is logged and not rethrown, so the awaiting caller continues as it would
    // after success. Code after the await should not touch members, since the session may be
    // destroyed while this is suspended.
    std::exception_ptr failure;
    try {
        QCoro::Task<> attaching = timeline->attachHub(provider);
        co_await std::move(attaching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(kChatDetailSessionTag, QStringLiteral("🚩设置SignalR事件监听器失败: ") + errorText(failure), LogArea::hub);
    }
}

// Connects at most once, since a second connection would run the handler twice for each change.
void ChatDetailSession::attachPagedControllerListener() {
    if (m_pagedListener || m_disposed) {
        return;
    }
    // Another screen's load of the room may be running: its end is this screen's too.
    m_wasInitialLoading = pagedMessages->isLoading();
    m_pagedListener = connect(pagedMessages, &PagedControllerBase::changed, this,
                              &ChatDetailSession::onPagedControllerChanged);
}

void ChatDetailSession::onPagedControllerChanged() {
    if (!isActive()) {
        return;
    }
    const bool loading = pagedMessages->isLoading();
    // Only the step from loading to idle counts. For isLoading() values of true, false, false, the
    // first stores true, the second sees the fall and queues afterLoad(), and the third finds
    // false stored and does nothing.
    const bool fell = m_wasInitialLoading && !loading;
    m_wasInitialLoading = loading;
    if (fell) {
        // afterLoad() reads the scroll position, so it waits a frame for the list to take in the
        // loaded rows. The screen may go away in that time, hence the second isActive() check.
        afterNextFrame([this] {
            if (isActive()) {
                afterLoad();
            }
        });
    }
}

void ChatDetailSession::afterLoad() {
    timeline->resetOrphanUploads();
    ChatScrollController* scroll = scrollController;
    // Loading alone does not report a read position: the list must have a position within
    // afterLoadReadIndexPx of offset 0. A reader further up the history triggers no report.
    if (scroll && scroll->hasPosition() && scroll->offset() <= afterLoadReadIndexPx) {
        readIndexReporter->scheduleReport();
    }
    if (signalRDelegate->hasPendingAcks()) {
        signalRDelegate->flushPendingAcks();
    }
}

void ChatDetailSession::onScroll() {
    ChatScrollController* scroll = scrollController;
    if (!scroll || m_disposed) {
        return;
    }
    const double offset = scroll->offset();
    const PagedController<ChatMessage>& list = *pagedMessages;
    // Older messages lie towards maxExtent(). If loadOlderWithinPx were 300 and the extent 2000,
    // loading would begin at offset 1700. A list shorter than the margin qualifies at offset 0
    // too. The loading checks matter because this runs on each offset change and would otherwise
    // start loadNext() repeatedly inside the margin.
    if (offset >= scroll->maxExtent() - loadOlderWithinPx && !list.isLoading() && !list.isLoadingMore() &&
        list.hasMore()) {
        spawnDetached(this, pagedMessages->loadNext(), kChatDetailSessionTag);
    }
    // Tested separately from the paging above, so on a short list one scroll event can both load
    // older messages and schedule a report.
    if (scroll->hasPosition() && offset <= scrollReadIndexPx) {
        readIndexReporter->scheduleReport();
    }
}

void ChatDetailSession::upsertMessage(const ChatMessage& message) {
    ports.list->upsertMessage(message);
}

QCoro::Task<> ChatDetailSession::resendMessage(QString messageId, bool isAutoRetry) {
    ChatSendMessageController* sender = sendController.get();
    ConversationMediaPort* media = ports.media;
    // Given to the sender for retries that must go through the media port. It holds raw pointers
    // to the send controller and that port, so both must still exist whenever it runs.
    auto retry = [sender, media](PickedFile file, MessageType type, QString id, QString clientId,
                                 QString text) {
        return media->retryAsMedia(*sender, std::move(file), type, std::move(id), std::move(clientId),
                                   std::move(text));
    };
    return sender->resendMessage(std::move(messageId), isAutoRetry, std::move(retry));
}

void ChatDetailSession::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before any teardown, so isActive() turns false at once and callbacks waiting for the
    // next frame do nothing when they fire.
    m_disposed = true;
    mediaAssetRefresher->stop();
    readIndexReporter->dispose();
    // If start() never ran, these connections are empty and disconnecting them has no effect.
    disconnect(m_storedUserListener);
    disconnect(m_scrollListener);
    controller->cancelAllAckTimers();
    disconnect(m_page1RefreshSubscription);
    m_page1RefreshSubscription = {};
    disconnect(m_pagedListener);
    // The timeline may live on for other screens, so the loader and the event target must be
    // withdrawn before the release. Otherwise it would keep calling into this session's list port
    // and delegate.
    timeline->clearLoader(this);
    timeline->removeEventTarget(this);
    // Balances the acquire in create(); each session must release exactly once, which the
    // m_disposed check above ensures.
    ChatControllerRegistry::instance().release(roomType(), roomId);
    ports.room->onSessionDispose();
}

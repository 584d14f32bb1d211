/*
 * Holds the user's chat rooms and keeps them in step with the local cache, the service and the
 * hub. A start shows the cached rooms first, then waits for the hub and loads rooms, labels and
 * contacts together; later refreshes merge the service's list into the one held here. Contacts and
 * labels live in two owned parts whose signals lead back to the store. Two counters guard the
 * waits: m_session tells a coroutine that the user signed out meanwhile, and m_chatRoomsRevision
 * that the room list changed. A change to m_chatRooms must therefore be followed by
 * bumpChatRoomsRevision() before listeners are notified.
 */
#include "state/chat_store.h"

#include "repositories/chat_local_repository.h"
#include "services/chat_rooms_cache_service.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/room_list_merge.h"
#include "utils/async/clock.h"
#include "utils/async/offload.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/paged_controller.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

const QString kChatStoreTag = QStringLiteral("[ChatStore]");

// Up to this many rooms (both lists together) the merge runs at once: 5,000 rooms merge in a few ms.
constexpr qsizetype kInlineMergeRooms = 10'000;

// What a merge of the store's list with the service's needs of the store, taken now.
RoomListMerge::Context mergeContext(const std::optional<QString>& activeRoomId,
                                    std::optional<ChatType> activeRoomType,
                                    const QHash<ChatStoreRoomKey, QString>& lastMessageIds) {
    RoomListMerge::Context context;
    context.nowMs = Clock::instance().nowMs();
    context.hubRoomKeepMs = ChatStore::hubRoomKeepMs;
    context.activeRoomId = activeRoomId;
    context.activeRoomType = activeRoomType;
    context.lastMessageIds = lastMessageIds;
    return context;
}

// Owns the shared store. As a static inside a function it is created at the first call, whatever
// the order in which files are initialized.
std::unique_ptr<ChatStore>& instanceSlot() {
    static std::unique_ptr<ChatStore> instance;
    return instance;
}

// Points to the store built last without owning it, including one that was not made through
// instance().
ChatStore*& currentSlot() {
    static ChatStore* current = nullptr;
    return current;
}

} // namespace

ChatStore::ChatStore(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_hubSubscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {
    ChatContacts::Services contacts;
    contacts.fetchFriendsPage = m_services.fetchFriendsPage;
    contacts.fetchFriendRequestsPage = m_services.fetchFriendRequestsPage;
    // Both parts show their messages through the store, so the fallback in toast() holds for them
    // too.
    contacts.toast = [this](const QString& text) { toast(text, ToastPosition::center); };
    m_contacts = std::make_unique<ChatContacts>(std::move(contacts));
    connect(m_contacts.get(), &ChatContacts::changed, this, &ChatStore::onContactsPagerChanged);

    ChatListLabels::Services labels;
    labels.fetchLabelSnapshot = m_services.fetchLabelSnapshot;
    labels.createLabel = m_services.createLabel;
    labels.updateLabel = m_services.updateLabel;
    labels.deleteLabel = m_services.deleteLabel;
    labels.toggleLabelItem = m_services.toggleLabelItem;
    labels.toast = [this](const QString& text) { toast(text); };
    m_labels = std::make_unique<ChatListLabels>(std::move(labels));
    // Label, filter and keyword changes go straight out as the store's own signal.
    connect(m_labels.get(), &ChatListLabels::changed, this, &ChatStore::changed);

    m_cacheWriteTimer = Clock::instance().createTimer(this);
    // One write per start; scheduleCacheWrite() starts it anew for later changes.
    m_cacheWriteTimer->setSingleShot(true);
    connect(m_cacheWriteTimer, &ClockTimer::timeout, this, &ChatStore::writeCacheNow);

    PlayerInfoNotifier& stored = StorageProvider::playerInfoNotifier();
    // The signal connected below tells only of later changes, so a user who is already stored is
    // read here.
    if (stored.value() && stored.value()->id > 0) {
        m_currentUserId = stored.value()->id;
    }
    connect(&stored, &PlayerInfoNotifier::changed, this, &ChatStore::onStoredUserChanged);

    currentSlot() = this;
}

ChatStore::~ChatStore() {
    // A store built later may have taken the slot; its entry must survive the end of this one.
    if (currentSlot() == this) {
        currentSlot() = nullptr;
    }
}

// The services are asked for only when the store is built; later calls ignore the argument.
ChatStore& ChatStore::instance(const std::function<Services()>& services) {
    auto& s = instanceSlot();
    if (!s) {
        s = std::make_unique<ChatStore>(services());
    }
    return *s;
}

ChatStore* ChatStore::current() {
    return currentSlot();
}

void ChatStore::resetInstance() {
    auto& s = instanceSlot();
    if (s) {
        // Disconnected before it is destroyed, so signals sent during the teardown do not reach a
        // half-destroyed store.
        s->dispose();
        s.reset();
    }
}

ChatStore::RoomList ChatStore::sortRooms(RoomList rooms) {
    return RoomListMerge::sort(std::move(rooms));
}

bool ChatStore::isCacheWritePending() const {
    return m_cacheWriteTimer && m_cacheWriteTimer->isActive();
}

// --- start ---

QCoro::Task<> ChatStore::ensureInitialized() {
    // Set only at the end of a start that went through, so after a failure the next call tries
    // again.
    if (m_initialized) {
        co_return;
    }
    QCoro::Task<> running = m_start.run([this]() { return runStartSequence(); });
    co_await std::move(running);
}

// The order matters: cached rooms give the user something to see while the hub connects, and the
// listeners are in place before the loads begin.
QCoro::Task<> ChatStore::runStartSequence() {
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    try {
        hydrateChatRoomsFromCache();
        if (m_services.hubBootstrap) {
            QCoro::Task<> bootstrap = m_services.hubBootstrap();
            co_await std::move(bootstrap);
        }
        // The user may have signed out during the hub's start; nothing may be registered or loaded
        // for them then.
        if (!self || session != m_session) {
            co_return;
        }
        registerHubListeners();

        // All four start at once; the first failure is passed on once all have ended.
        std::exception_ptr firstError;
        // Turns a failure into a stored one, so one failing load does not end the wait for the
        // others. The target comes as a parameter and not as a capture, since parameters are kept
        // in the coroutine's frame.
        auto guarded = [](QCoro::Task<> task, std::exception_ptr* error) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                if (!*error) {
                    *error = std::current_exception();
                }
            }
        };
        QCoro::Task<> rooms = guarded(refreshChatRooms(), &firstError);
        QCoro::Task<> labels = guarded(refreshChatLabels(), &firstError);
        QCoro::Task<> friends = guarded(m_contacts->friendsPager().loadInitial(), &firstError);
        QCoro::Task<> requests = guarded(m_contacts->friendRequestsPager().loadInitial(), &firstError);
        // Each of the four must be awaited before this function is left: they write into
        // firstError, which lives in this frame.
        co_await std::move(rooms);
        co_await std::move(labels);
        co_await std::move(friends);
        co_await std::move(requests);
        // Only exceptions arrive here. A room list the service refuses is handled in
        // fetchAndMergeChatRooms(), so the start still counts as done.
        if (firstError) {
            std::rethrow_exception(firstError);
        }
        if (!self || session != m_session) {
            co_return;
        }
        m_initialized = true;
    } catch (...) {
        logDebug(kChatStoreTag, QStringLiteral("ensureInitialized failed: ") + errorText(std::current_exception()));
        // Passed on after logging, so the caller of ensureInitialized() learns of it.
        throw;
    }
}

// --- cache ---

void ChatStore::hydrateChatRoomsFromCache() {
    // The cache fills only an empty list and never replaces rooms that are already there.
    if (!m_chatRooms.isEmpty()) {
        return;
    }
    const qint64 userId = resolveCurrentUserId();
    if (userId == 0) {
        return;
    }
    // While this is set, bumpChatRoomsRevision() schedules no write, even if a listener of the
    // signal below changes the rooms: what was just read need not be written back.
    m_hydrating = true;
    try {
        std::optional<RoomList> cached = ChatRoomsCacheService::instance().read(userId);
        if (cached && !cached->isEmpty() && m_chatRooms.isEmpty()) {
            m_chatRooms = sortRooms(std::move(*cached));
            m_hasLoadedChatRooms = true;
            bumpChatRoomsRevision(false);
            Q_EMIT changed();
        }
    } catch (...) {
        // A cache that cannot be read does not stop the start; the rooms then come from the
        // service.
        logDebug(kChatStoreTag,
                 QStringLiteral("hydrate chat rooms cache failed: ") + errorText(std::current_exception()));
    }
    m_hydrating = false;
}

// Belongs to every change of m_chatRooms. The kept display list is dropped as well, which also
// frees the old rooms it shared.
void ChatStore::bumpChatRoomsRevision(bool persist) {
    ++m_chatRoomsRevision;
    m_labels->forgetDisplayMemo();
    if (persist && !m_hydrating) {
        scheduleCacheWrite();
    }
}

// List, revision, signal, in this order: a listener that asks for the rooms at once gets the new
// ones.
void ChatStore::replaceChatRooms(RoomList rooms, bool persist) {
    m_chatRooms = std::move(rooms);
    bumpChatRoomsRevision(persist);
    Q_EMIT changed();
}

void ChatStore::scheduleCacheWrite() {
    // Each change restarts the delay, so a burst of hub messages ends in one write,
    // cacheWriteDelayMs after the last of them.
    m_cacheWriteTimer->stop();
    m_cacheWriteTimer->start(cacheWriteDelayMs);
}

// User and rooms are read when the timer fires, so the write holds the latest list and not the one
// that scheduled it.
void ChatStore::writeCacheNow() {
    const qint64 userId = resolveCurrentUserId();
    if (userId <= 0) {
        return;
    }
    try {
        ChatRoomsCacheService::instance().write(userId, m_chatRooms);
    } catch (...) {
        logDebug(kChatStoreTag,
                 QStringLiteral("persist chat rooms cache failed: ") + errorText(std::current_exception()));
    }
}

// The id found first is remembered and stays until the stored profile changes or the user signs
// out. 0 means that no user is known.
qint64 ChatStore::resolveCurrentUserId() {
    if (m_currentUserId > 0) {
        return m_currentUserId;
    }
    const std::optional<PlayerinfoModel> stored = StorageProvider::getPlayerInfo();
    if (stored && stored->id > 0) {
        m_currentUserId = stored->id;
    }
    return m_currentUserId;
}

void ChatStore::onStoredUserChanged() {
    const std::optional<PlayerinfoModel>& stored = StorageProvider::playerInfoNotifier().value();
    // A removed profile changes nothing here; clearForLogout() is what forgets the user.
    if (!stored) {
        return;
    }
    m_currentUserId = stored->id;
    applyPlayerLocalUpdate(*stored);
}

// Hands over the group rooms' numeric ids, each once and in list order: group ids "12", "x", "12",
// "7" give 12, 7. Without groups an empty list is handed over.
void ChatStore::publishDesiredHubGroups() {
    if (!m_services.setDesiredGroupIds) {
        return;
    }
    std::vector<qint64> ids;
    QSet<qint64> seen;
    for (const ChatRoom& room : m_chatRooms) {
        if (room.type != ChatType::group) {
            continue;
        }
        bool ok = false;
        const qint64 id = room.id.toLongLong(&ok);
        if (ok && id > 0 && !seen.contains(id)) {
            seen.insert(id);
            ids.push_back(id);
        }
    }
    m_services.setDesiredGroupIds(ids);
}

void ChatStore::toast(const QString& text, ToastPosition position) const {
    if (m_services.showToast) {
        m_services.showToast(text, position);
    } else {
        logDebug(kChatStoreTag, QStringLiteral("toast: ") + text);
    }
}

void ChatStore::setLastMessageId(const ChatStoreRoomKey& storeKey, const QString& messageId) {
    // An empty id removes the entry, so a stored id is never empty.
    if (messageId.isEmpty()) {
        m_lastMessageIds.remove(storeKey);
    } else {
        m_lastMessageIds.insert(storeKey, messageId);
    }
}

// --- refresh ---

QCoro::Task<> ChatStore::refreshChatRoomsFromNow() {
    // Waits for a fetch that begins after this call. The answer of one already running may be
    // older than what the caller wants to see, so that one is not enough.
    if (!m_isRefreshingChatRooms) {
        QCoro::Task<> refreshing = refreshChatRooms();
        co_await std::move(refreshing);
        co_return;
    }
    m_pendingRerun = true;
    if (!m_rerunDone) {
        // Callers share one completer: three of them during the same fetch wait for one rerun, not
        // for three.
        m_rerunDone.emplace();
    }
    QCoro::Task<> waiting = m_rerunDone->future();
    co_await std::move(waiting);
}

QCoro::Task<> ChatStore::refreshChatRooms() {
    // Unlike refreshChatRoomsFromNow() this returns at once and only leaves a note that another
    // fetch is due.
    if (m_isRefreshingChatRooms) {
        m_pendingRerun = true;
        co_return;
    }
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    m_isRefreshingChatRooms = true;
    Q_EMIT changed();
    std::exception_ptr error;
    try {
        QCoro::Task<> fetching = fetchAndMergeChatRooms();
        co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    // A sign-out meanwhile reset the flags already; the answer belonged to the previous user.
    if (self && session == m_session) {
        // Runs after a failure too; otherwise the flag would stay set and later refreshes would
        // only queue up behind it.
        finishRefresh();
    }
    // Passed on last, when the loading state is settled and a due rerun has been started.
    if (error) {
        std::rethrow_exception(error);
    }
}

void ChatStore::finishRefresh() {
    // Cleared before the notification, so listeners never keep a loading state after the last change.
    m_isRefreshingChatRooms = false;
    Q_EMIT changed();
    if (m_pendingRerun) {
        m_pendingRerun = false;
        // A plain refreshChatRooms() may have asked for the rerun without waiting; then this is a
        // new completer that nobody awaits.
        Completer<void> done = m_rerunDone.value_or(Completer<void>());
        // Emptied before the rerun starts, so callers that come during the rerun get a completer
        // of their own, for the fetch after it.
        m_rerunDone.reset();
        spawnDetached(this, rerunChatRooms(std::move(done)),
                      kChatStoreTag + QStringLiteral(" refreshChatRooms rerun"));
    }
}

// Uses only its own locals after the wait, so it can still release the waiters when the store is
// gone.
QCoro::Task<> ChatStore::rerunChatRooms(Completer<void> done) {
    std::exception_ptr error;
    try {
        // Should another fetch have started meanwhile, the waiters wait for the one after it.
        QCoro::Task<> refreshing = refreshChatRoomsFromNow();
        co_await std::move(refreshing);
    } catch (...) {
        error = std::current_exception();
    }
    // The waiters asked for a refresh, not for its failure: they read the list as it is, as before.
    done.complete();
    if (error) {
        std::rethrow_exception(error);
    }
}

// Fetches the rooms, reconciles them with the local messages and merges them into the held list.
// It sends no signal after the merge itself: finishRefresh() does that once the loading flag is
// down.
QCoro::Task<> ChatStore::fetchAndMergeChatRooms() {
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    QCoro::Task<ApiResponse<QList<ChatRoom>>> fetching = m_services.fetchChatRooms();
    ApiResponse<QList<ChatRoom>> response = co_await std::move(fetching);
    if (!self || session != m_session) {
        co_return;
    }
    // A refusal is not thrown. The rooms held so far stay, the text is kept for the screens, and
    // the list counts as loaded so that they do not wait on.
    if (!response.success || !response.result) {
        toast(response.message, ToastPosition::center);
        m_chatRoomsLoadFailure = response.failureText(QStringLiteral("unknown error"));
        m_hasLoadedChatRooms = true;
        co_return;
    }
    m_chatRoomsLoadFailure.clear();
    RoomList server = std::move(*response.result);

    std::shared_ptr<ChatLocalRepository> local =
        m_services.localRepository ? m_services.localRepository : ChatLocalRepository::sharedInstance();
    QCoro::Task<ChatLocalRepository::ClearedRooms> reconciling = local->reconcileRoomsMessageClearRev(server);
    const ChatLocalRepository::ClearedRooms cleared = co_await std::move(reconciling);
    if (!self || session != m_session) {
        co_return;
    }
    // Done before the merge, which takes the local rooms as one of its two inputs. Groups and
    // direct chats are told apart by type, not by id alone.
    for (const ChatRoom& room : std::as_const(cleared.groups)) {
        clearRoomMessagePreview(room.id, ChatType::group);
    }
    for (const ChatRoom& room : std::as_const(cleared.directs)) {
        clearRoomMessagePreview(room.id, ChatType::direct);
    }

    // A long list (a user may have 100,000 rooms) is merged and sorted on a worker, the longest step of a
    // refresh; should the list change meanwhile (a hub message), the merge runs again with the changed list,
    // and after three such changes at once here.
    bool merged = false;
    // Both lists count: 9,000 local and 2,000 fetched rooms make 11,000 and go to the worker,
    // while 4,000 and 4,000 are merged right here.
    for (int attempt = 0; attempt < 3 && !merged && m_chatRooms.size() + server.size() > kInlineMergeRooms;
         ++attempt) {
        // Taken together with the copy of the list below, so an equal number afterwards proves
        // that the copy is still current.
        const qint64 revision = m_chatRoomsRevision;
        const RoomListMerge::Context context =
            mergeContext(m_activeRoomId, m_activeRoomType, m_lastMessageIds);
        // The lists are captured by value. QList shares its data until one side writes, so this is
        // cheap, and the worker keeps reading its own state while the store goes on changing.
        std::function<RoomList()> work = [local = m_chatRooms, server, context] {
            return RoomListMerge::merge(local, server, context);
        };
        // The size is set just above the inline limit, because the loop condition has already
        // decided that this merge belongs on the worker.
        QCoro::Task<RoomList> merging = runSized<RoomList>(offloadInlineLimit + 1, std::move(work));
        RoomList rooms = co_await std::move(merging);
        if (!self || session != m_session) {
            co_return;
        }
        // A list that changed meanwhile makes this result stale: taking it would undo the change,
        // so it is dropped and the loop tries again.
        if (revision == m_chatRoomsRevision) {
            m_chatRooms = std::move(rooms);
            merged = true;
        }
    }
    // Reached by short lists and by long ones that changed during all three attempts. Nothing can
    // come between reading the list and storing the result here, as there is no wait.
    if (!merged) {
        m_chatRooms = mergeChatRooms(m_chatRooms, server);
    }

    // A direct chat with someone who is not among the loaded friends suggests that the friends
    // list is behind. Temporary chats are left out, and one such room is enough, hence the break.
    if (m_contacts->friendsFirstPageRequested() && !m_contacts->friendsPager().isLoading()) {
        for (const ChatRoom& room : std::as_const(m_chatRooms)) {
            if (room.type != ChatType::direct || room.directRelationKind == DirectRelationKind::temporary) {
                continue;
            }
            bool ok = false;
            const qint64 id = room.id.toLongLong(&ok);
            if (ok && id > 0 && !m_contacts->isLoadedFriend(id)) {
                spawnDetached(this, m_contacts->friendsPager().refresh(),
                              kChatStoreTag + QStringLiteral(" friends refresh"));
                break;
            }
        }
    }
    for (const ChatRoom& room : std::as_const(m_chatRooms)) {
        if (!roomNeedsPeerProfile(room)) {
            continue;
        }
        bool ok = false;
        const qint64 id = room.id.toLongLong(&ok);
        if (ok && id > 0) {
            // Not awaited: the room list is ready without these profiles.
            spawnDetached(this, hydrateDirectPeerProfile(id), kChatStoreTag + QStringLiteral(" peer profile"));
        }
    }
    // One bump for either way of merging. It comes before the hub groups are published, which are
    // read from the new list.
    bumpChatRoomsRevision(true);
    publishDesiredHubGroups();
    m_hasLoadedChatRooms = true;
}

ChatStore::RoomList ChatStore::mergeChatRooms(const RoomList& local, const RoomList& server) const {
    return RoomListMerge::merge(local, server,
                                mergeContext(m_activeRoomId, m_activeRoomType, m_lastMessageIds));
}

// --- sign-out and disposal ---

void ChatStore::clearForLogout() {
    // Comes first, so that coroutines still waiting for the previous user see another number and
    // drop their results.
    ++m_session;
    unregisterHubListeners();
    // A write still due would otherwise run after the rooms below were emptied.
    m_cacheWriteTimer->stop();
    m_hydrating = false;
    m_currentUserId = 0;
    m_chatRooms = RoomList();
    m_chatRoomsRevision = 0;
    // Revisions count up from 0, so -1 matches none of them.
    m_roomIndexRevision = -1;
    m_hubGroupsAdded = false;
    // The room revision starts at 0 again, and a list kept for the previous user could otherwise
    // match by number.
    m_labels->forgetDisplayMemo();
    m_pendingRerun = false;
    if (m_rerunDone) {
        // No rerun follows for the signed-out user: its waiters go on, after this reset has ended.
        Completer<void> done = *m_rerunDone;
        m_rerunDone.reset();
        QMetaObject::invokeMethod(
            this, [done]() mutable { done.complete(); }, Qt::QueuedConnection);
    }
    // The interrupted refresh skips finishRefresh() in the new session, so the flag has to be
    // cleared here, or the next user's first refresh would only queue a rerun.
    m_isRefreshingChatRooms = false;
    m_hasLoadedChatRooms = false;
    m_chatRoomsLoadFailure.clear();
    m_initialized = false;
    m_start.detach();
    m_lastMessageIds.clear();
    m_directPeersBeingFetched.clear();
    m_groupsBeingCompleted.clear();
    // Everything bound to the signed-out user goes: both pagers, the search account, the paging flags and
    // the open room, so the next user never sees a trace of the previous one.
    m_activeRoomId.reset();
    m_activeRoomType.reset();
    m_contacts->reset();
    m_labels->reset();
    // The labels part resets without a signal of its own, so this one covers it along with the
    // store's fields.
    Q_EMIT changed();
}

// Cuts the store off from its sources but leaves its data as it is. A cache write still due is
// cancelled, not carried out early.
void ChatStore::dispose() {
    unregisterHubListeners();
    disconnect(&StorageProvider::playerInfoNotifier(), nullptr, this, nullptr);
    // The contacts part goes with the store; from now on nothing of its pagers reaches the store.
    disconnect(m_contacts.get(), nullptr, this, nullptr);
    m_cacheWriteTimer->stop();
}

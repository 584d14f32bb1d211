#include "state/chat_store.h"

#include "repositories/chat_local_repository.h"
#include "services/chat_rooms_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/contacts_paged_controller.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/storage_provider.h"

#include <QDate>
#include <QPointer>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <exception>

namespace {

const QString kTag = QStringLiteral("[ChatStore]");

std::unique_ptr<ChatStore>& instanceSlot() {
    static std::unique_ptr<ChatStore> instance;
    return instance;
}

ChatStore*& currentSlot() {
    static ChatStore* current = nullptr;
    return current;
}

// An absent time sorts and compares as the epoch of the local time zone.
qint64 localEpochMs() {
    static const qint64 epoch = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    return epoch;
}

// Local hour -> offset from UTC, none when the offset changes inside that hour.
QHash<qint64, std::optional<qint64>>& localOffsets() {
    static QHash<qint64, std::optional<qint64>> offsets;
    return offsets;
}

// Forgets the offsets when the system's time zone changed since the last list operation.
void checkLocalZone() {
    static QByteArray zone;
    const QByteArray current = QTimeZone::systemTimeZoneId();
    if (current != zone) {
        zone = current;
        localOffsets().clear();
    }
}

// The instant of a local time without asking the C library each time: that costs microseconds a call, which
// for a list of thousands is the whole budget of a sort. The offset from UTC is looked up once per local
// hour and reused while the moments just before and just after the hour agree on it.
qint64 epochMsOf(const QDateTime& time) {
    if (time.timeSpec() != Qt::LocalTime) {
        return time.toMSecsSinceEpoch();
    }
    constexpr qint64 hourMs = 3'600'000;
    static const qint64 unixEpochJulianDay = QDate(1970, 1, 1).toJulianDay();
    const qint64 localMs =
        (time.date().toJulianDay() - unixEpochJulianDay) * 86'400'000 + time.time().msecsSinceStartOfDay();
    const qint64 hour = localMs >= 0 ? localMs / hourMs : (localMs - hourMs + 1) / hourMs;
    QHash<qint64, std::optional<qint64>>& offsets = localOffsets();
    auto it = offsets.constFind(hour);
    if (it == offsets.cend()) {
        if (offsets.size() > 200'000) {
            offsets.clear();
        }
        const auto offsetAt = [](qint64 local) {
            const qint64 days = local >= 0 ? local / 86'400'000 : (local - 86'400'000 + 1) / 86'400'000;
            const QDateTime probe(QDate::fromJulianDay(unixEpochJulianDay + days),
                                  QTime::fromMSecsSinceStartOfDay(int(local - days * 86'400'000)),
                                  Qt::LocalTime);
            return probe.toMSecsSinceEpoch() - local;
        };
        // Probed just outside the hour, so an hour next to a transition (skipped or repeated) is never
        // cached and its times keep their own, exact conversion.
        const qint64 first = offsetAt(hour * hourMs - 1);
        const qint64 last = offsetAt(hour * hourMs + hourMs);
        it = offsets.insert(hour, first == last ? std::optional<qint64>(first) : std::nullopt);
    }
    return *it ? localMs + **it : time.toMSecsSinceEpoch();
}

qint64 timeMs(const std::optional<QDateTime>& time) {
    return time && time->isValid() ? epochMsOf(*time) : localEpochMs();
}

bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

bool isKnownRelation(int kind) {
    return kind == DirectRelationKind::friend_ || kind == DirectRelationKind::temporary;
}

} // namespace

ChatStore::ChatStore(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_hubSubscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {
    PagedControllerOptions options;
    options.minInitialLoadDelayMs = 0;
    options.minNextPageDelayMs = 1000;
    m_friendsPager = new ContactsPagedController(
        contactsPageSize,
        [this](int page, int pageSize, std::function<void()>) { return loadFriendsPage(page, pageSize); },
        options, this);
    m_friendRequestsPager = new ContactsPagedController(
        contactsPageSize,
        [this](int page, int pageSize, std::function<void()>) {
            return loadFriendRequestsPage(page, pageSize);
        },
        options, this);
    connect(m_friendsPager, &PagedControllerBase::changed, this, &ChatStore::onContactsPagerChanged);
    connect(m_friendRequestsPager, &PagedControllerBase::changed, this, &ChatStore::onContactsPagerChanged);

    m_cacheWriteTimer = Clock::instance().createTimer(this);
    m_cacheWriteTimer->setSingleShot(true);
    connect(m_cacheWriteTimer, &ClockTimer::timeout, this, &ChatStore::writeCacheNow);

    PlayerInfoNotifier& stored = StorageProvider::playerInfoNotifier();
    if (stored.value() && stored.value()->id > 0) {
        m_currentUserId = stored.value()->id;
    }
    connect(&stored, &PlayerInfoNotifier::changed, this, &ChatStore::onStoredUserChanged);

    currentSlot() = this;
}

ChatStore::~ChatStore() {
    if (currentSlot() == this) {
        currentSlot() = nullptr;
    }
}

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
        s->dispose();
        s.reset();
    }
}

ChatStore::RoomList ChatStore::sortRooms(RoomList rooms) {
    // The times are read once per room; the rooms themselves are only moved.
    struct Key {
        bool pinned;
        qint64 time;
        qsizetype index;
    };
    checkLocalZone();
    std::vector<Key> keys;
    keys.reserve(size_t(rooms.size()));
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const ChatRoom& room = std::as_const(rooms)[i];
        keys.push_back(Key{room.isPinned, timeMs(room.lastMessageTime), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) {
            return a.pinned;
        }
        return a.time > b.time;
    });
    bool inOrder = true;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].index != qsizetype(i)) {
            inOrder = false;
            break;
        }
    }
    if (inOrder) {
        return rooms;
    }
    // Applies the order in place, one cycle at a time: rooms are moved, never copied, and no second list
    // is allocated. A list shared with others is detached (copied) once here.
    ChatRoom* data = rooms.data();
    std::vector<bool> placed(keys.size(), false);
    for (size_t start = 0; start < keys.size(); ++start) {
        if (placed[start] || keys[start].index == qsizetype(start)) {
            continue;
        }
        ChatRoom held = std::move(data[start]);
        size_t at = start;
        while (true) {
            placed[at] = true;
            const size_t from = size_t(keys[at].index);
            if (from == start) {
                data[at] = std::move(held);
                break;
            }
            data[at] = std::move(data[from]);
            at = from;
        }
    }
    return rooms;
}

bool ChatStore::isCacheWritePending() const {
    return m_cacheWriteTimer && m_cacheWriteTimer->isActive();
}

// --- start ---

QCoro::Task<> ChatStore::ensureInitialized() {
    if (m_initialized) {
        co_return;
    }
    QCoro::Task<> running = m_start.run([this]() { return runStartSequence(); });
    co_await std::move(running);
}

QCoro::Task<> ChatStore::runStartSequence() {
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    try {
        hydrateChatRoomsFromCache();
        if (m_services.hubBootstrap) {
            QCoro::Task<> bootstrap = m_services.hubBootstrap();
            co_await std::move(bootstrap);
        }
        if (!self || session != m_session) {
            co_return;
        }
        registerHubListeners();

        // All four start at once; the first failure is passed on once all have ended.
        std::exception_ptr firstError;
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
        QCoro::Task<> friends = guarded(m_friendsPager->loadInitial(), &firstError);
        QCoro::Task<> requests = guarded(m_friendRequestsPager->loadInitial(), &firstError);
        co_await std::move(rooms);
        co_await std::move(labels);
        co_await std::move(friends);
        co_await std::move(requests);
        if (firstError) {
            std::rethrow_exception(firstError);
        }
        if (!self || session != m_session) {
            co_return;
        }
        m_initialized = true;
    } catch (...) {
        logDebug(kTag, QStringLiteral("ensureInitialized failed: ") + errorText(std::current_exception()));
        throw;
    }
}

// --- cache ---

void ChatStore::hydrateChatRoomsFromCache() {
    if (!m_chatRooms.isEmpty()) {
        return;
    }
    const qint64 userId = resolveCurrentUserId();
    if (userId == 0) {
        return;
    }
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
        logDebug(kTag,
                 QStringLiteral("hydrate chat rooms cache failed: ") + errorText(std::current_exception()));
    }
    m_hydrating = false;
}

void ChatStore::bumpChatRoomsRevision(bool persist) {
    ++m_chatRoomsRevision;
    m_displayMemo.reset();
    if (persist && !m_hydrating) {
        scheduleCacheWrite();
    }
}

void ChatStore::replaceChatRooms(RoomList rooms, bool persist) {
    m_chatRooms = std::move(rooms);
    bumpChatRoomsRevision(persist);
    Q_EMIT changed();
}

void ChatStore::scheduleCacheWrite() {
    m_cacheWriteTimer->stop();
    m_cacheWriteTimer->start(cacheWriteDelayMs);
}

void ChatStore::writeCacheNow() {
    const qint64 userId = resolveCurrentUserId();
    if (userId <= 0) {
        return;
    }
    try {
        ChatRoomsCacheService::instance().write(userId, m_chatRooms);
    } catch (...) {
        logDebug(kTag,
                 QStringLiteral("persist chat rooms cache failed: ") + errorText(std::current_exception()));
    }
}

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
    if (!stored) {
        return;
    }
    m_currentUserId = stored->id;
    applyPlayerLocalUpdate(*stored);
}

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
        logDebug(kTag, QStringLiteral("toast: ") + text);
    }
}

void ChatStore::setLastMessageId(const ChatStoreRoomKey& storeKey, const QString& messageId) {
    if (messageId.isEmpty()) {
        m_lastMessageIds.remove(storeKey);
    } else {
        m_lastMessageIds.insert(storeKey, messageId);
    }
}

// --- refresh ---

QCoro::Task<> ChatStore::refreshChatRooms() {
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
        co_await fetchAndMergeChatRooms();
    } catch (...) {
        error = std::current_exception();
    }
    // A sign-out meanwhile reset the flags already; the answer belonged to the previous user.
    if (self && session == m_session) {
        finishRefresh();
    }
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
        spawnDetached(this, refreshChatRooms(), kTag + QStringLiteral(" refreshChatRooms rerun"));
    }
}

QCoro::Task<> ChatStore::fetchAndMergeChatRooms() {
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    ApiResponse<QList<ChatRoom>> response = co_await m_services.fetchChatRooms();
    if (!self || session != m_session) {
        co_return;
    }
    if (!response.success || !response.result) {
        toast(response.message, ToastPosition::center);
        m_hasLoadedChatRooms = true;
        co_return;
    }
    RoomList server = std::move(*response.result);

    std::shared_ptr<ChatLocalRepository> local =
        m_services.localRepository ? m_services.localRepository : ChatLocalRepository::sharedInstance();
    ChatLocalRepository::ClearedRooms cleared = co_await local->reconcileRoomsMessageClearRev(server);
    if (!self || session != m_session) {
        co_return;
    }
    for (const ChatRoom& room : std::as_const(cleared.groups)) {
        clearRoomMessagePreview(room.id, ChatType::group);
    }
    for (const ChatRoom& room : std::as_const(cleared.directs)) {
        clearRoomMessagePreview(room.id, ChatType::direct);
    }

    m_chatRooms = mergeChatRooms(m_chatRooms, server);

    if (m_friendsFirstPageRequested && !m_friendsPager->isLoading()) {
        for (const ChatRoom& room : std::as_const(m_chatRooms)) {
            if (room.type != ChatType::direct || room.directRelationKind == DirectRelationKind::temporary) {
                continue;
            }
            bool ok = false;
            const qint64 id = room.id.toLongLong(&ok);
            if (ok && id > 0 && !isLoadedFriend(id)) {
                spawnDetached(this, m_friendsPager->refresh(), kTag + QStringLiteral(" friends refresh"));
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
            spawnDetached(this, hydrateDirectPeerProfile(id), kTag + QStringLiteral(" peer profile"));
        }
    }
    bumpChatRoomsRevision(true);
    publishDesiredHubGroups();
    m_hasLoadedChatRooms = true;
}

ChatStore::RoomList ChatStore::mergeChatRooms(const RoomList& local, const RoomList& server) const {
    if (local.isEmpty()) {
        return sortRooms(server);
    }
    // Index by store room key; where a list holds a key twice, the later room wins.
    QHash<ChatStoreRoomKey, qsizetype> localIndex;
    localIndex.reserve(local.size());
    QList<ChatStoreRoomKey> localKeys;
    localKeys.reserve(local.size());
    for (qsizetype i = 0; i < local.size(); ++i) {
        const ChatStoreRoomKey key = storeRoomKey(local[i]);
        auto it = localIndex.find(key);
        if (it == localIndex.end()) {
            localKeys.push_back(key);
            localIndex.insert(key, i);
        } else {
            *it = i;
        }
    }
    QHash<ChatStoreRoomKey, qsizetype> serverIndex;
    serverIndex.reserve(server.size());
    QList<ChatStoreRoomKey> serverOnlyKeys;
    for (qsizetype i = 0; i < server.size(); ++i) {
        const ChatStoreRoomKey key = storeRoomKey(server[i]);
        auto it = serverIndex.find(key);
        if (it == serverIndex.end()) {
            serverIndex.insert(key, i);
            if (!localIndex.contains(key)) {
                serverOnlyKeys.push_back(key);
            }
        } else {
            *it = i;
        }
    }

    checkLocalZone();
    const qint64 now = Clock::instance().nowMs();
    RoomList merged;
    merged.reserve(localKeys.size() + serverOnlyKeys.size());
    for (const ChatStoreRoomKey& key : std::as_const(localKeys)) {
        const ChatRoom& mine = local[localIndex.value(key)];
        const auto theirs = serverIndex.constFind(key);
        if (theirs == serverIndex.cend()) {
            // A room a hub message has just made, which the service does not list yet.
            if (mine.type == ChatType::direct && mine.lastMessageTime && mine.lastMessageTime->isValid() &&
                qAbs(timeMs(mine.lastMessageTime) - now) <= hubRoomKeepMs) {
                merged.push_back(mine);
            }
            continue;
        }
        const ChatRoom& remote = server[*theirs];
        ChatRoom room = remote;
        const qint64 localTime = timeMs(mine.lastMessageTime);
        const qint64 serverTime = timeMs(remote.lastMessageTime);
        const bool localNewer = localTime > serverTime;
        std::optional<QString> lastMessage;
        std::optional<QDateTime> lastMessageTime;
        int unread = 0;
        if (localNewer) {
            lastMessage = mine.lastMessage;
            lastMessageTime = mine.lastMessageTime;
            unread = mine.unreadCount;
        } else if (serverTime > localTime) {
            lastMessage = remote.lastMessage;
            lastMessageTime = remote.lastMessageTime;
            unread = remote.unreadCount;
        } else {
            lastMessage = mine.lastMessage ? mine.lastMessage : remote.lastMessage;
            lastMessageTime = mine.lastMessageTime ? mine.lastMessageTime : remote.lastMessageTime;
            unread = qMax(mine.unreadCount, remote.unreadCount);
        }
        // A count raised by hub messages is not lowered by a list that has not seen them.
        if (!localNewer && !m_lastMessageIds.value(key).isEmpty()) {
            unread = qMax(unread, mine.unreadCount);
        }
        if (m_activeRoomId && *m_activeRoomId == room.id && m_activeRoomType == room.type) {
            unread = 0;
        }
        if (lastMessage) {
            room.lastMessage = lastMessage;
        }
        if (lastMessageTime) {
            room.lastMessageTime = lastMessageTime;
        }
        room.unreadCount = unread;
        if (!hasText(remote.avatar)) {
            room.avatar = mine.avatar;
        }
        if (!remote.avatarMedia) {
            room.avatarMedia = mine.avatarMedia;
        }
        if (remote.communityId <= 0) {
            room.communityId = mine.communityId;
        }
        if (remote.groupKind <= 0) {
            room.groupKind = mine.groupKind;
        }
        if (remote.myGroupRole <= 0) {
            room.myGroupRole = mine.myGroupRole;
        }
        if (!isKnownRelation(remote.directRelationKind) &&
            (isKnownRelation(mine.directRelationKind) || remote.directRelationKind <= 0)) {
            room.directRelationKind = mine.directRelationKind;
        }
        merged.push_back(std::move(room));
    }
    for (const ChatStoreRoomKey& key : std::as_const(serverOnlyKeys)) {
        merged.push_back(server[serverIndex.value(key)]);
    }
    return sortRooms(std::move(merged));
}

// --- sign-out and disposal ---

void ChatStore::clearForLogout() {
    ++m_session;
    unregisterHubListeners();
    m_cacheWriteTimer->stop();
    m_hydrating = false;
    m_currentUserId = 0;
    m_chatRooms = RoomList();
    m_chatRoomsRevision = 0;
    m_displayMemo.reset();
    m_pendingRerun = false;
    m_isRefreshingChatRooms = false;
    m_hasLoadedChatRooms = false;
    m_initialized = false;
    m_start.detach();
    m_lastMessageIds.clear();
    m_contactRemarks.clear();
    m_directPeersBeingFetched.clear();
    m_groupsBeingCompleted.clear();
    // Everything bound to the signed-out user goes: both pagers, the search account, the paging flags and
    // the open room, so the next user never sees a trace of the previous one.
    m_activeRoomId.reset();
    m_activeRoomType.reset();
    m_friendsSearchAccount.clear();
    m_friendsFirstPageRequested = false;
    m_requestsFirstPageRequested = false;
    m_contactsStale = false;
    m_lastContactsRefreshMs.reset();
    m_friendsPager->resetToInitial();
    m_friendRequestsPager->resetToInitial();
    m_filterKind = ChatListFilterKind::all;
    m_filterLabelId.reset();
    m_chatListSearchKeyword.clear();
    m_chatLabels.clear();
    m_labelMemberships.clear();
    m_chatLabelsRevision = 0;
    Q_EMIT changed();
}

void ChatStore::dispose() {
    unregisterHubListeners();
    disconnect(&StorageProvider::playerInfoNotifier(), nullptr, this, nullptr);
    // The pagers are the store's children and go with it; from now on nothing of theirs reaches the store.
    disconnect(m_friendsPager, nullptr, this, nullptr);
    disconnect(m_friendRequestsPager, nullptr, this, nullptr);
    m_cacheWriteTimer->stop();
}

#pragma once

#include "models/chat_label.h"
#include "models/chat_list_filter.h"
#include "models/chat_room.h"
#include "models/playerinfo_model.h"
#include "state/chat_contacts.h"
#include "state/chat_list_labels.h"
#include "state/chat_store_room_key.h"
#include "utils/api_response.h"
#include "utils/async/single_flight.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatLocalRepository;
class ClockTimer;
class SignalREventHandler;
class SignalREventSubscription;
class SignalREventSubscriptionGroup;
template <typename T> class PagedController;

// The app-wide state of the chat list: the sorted rooms with previews and unread counts, friends and
// friend requests, contact remarks, chat labels, the list filter and the search keyword. Screens read the
// accessors and rebuild on `changed`; readers compare `chatRoomsRevision` instead of the list. The room list
// is never changed in place: every change builds a new list and replaces it. The store keeps the rooms and
// the hub wiring; the merge (RoomListMerge), the contacts (ChatContacts) and the labels (ChatListLabels)
// are parts it owns and forwards to.
class ChatStore : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using RoomList = QList<ChatRoom>;

    enum class ToastPosition { center, bottom };

    // Everything outside the store that it calls. The composition root hands in the REST repositories, the
    // hub provider, the local message store's door, the sounds and the sign-out; tests replace them.
    struct Services {
        std::function<QCoro::Task<ApiResponse<QList<ChatRoom>>>()> fetchChatRooms;
        std::function<QCoro::Task<ApiResponse<PlayerinfoModel>>(qint64 playerId)> fetchPlayerInfo;
        std::function<QCoro::Task<ApiResponse<Json>>(QString account, int page, int pageSize)>
            fetchFriendsPage;
        std::function<QCoro::Task<ApiResponse<Json>>(int page, int pageSize)> fetchFriendRequestsPage;

        std::function<QCoro::Task<ApiResponse<ChatLabelSnapshot>>()> fetchLabelSnapshot;
        std::function<QCoro::Task<ApiResponse<ChatLabel>>(QString name)> createLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 id, std::optional<QString> name,
                                                     std::optional<int> sortOrder)>
            updateLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 id)> deleteLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 labelId, int chatType, qint64 targetId, bool add)>
            toggleLabelItem;

        std::function<QCoro::Task<>()> hubBootstrap;
        std::function<QCoro::Task<>()> hubEnsureConnected;
        std::function<QCoro::Task<>(qint64 friendId, bool instantAccepted)> notifyFriendRequest;
        std::function<void(const std::vector<qint64>& groupIds)> setDesiredGroupIds;

        std::shared_ptr<ChatLocalRepository> localRepository;
        std::function<void(const QString& text, ToastPosition position)> showToast;

        // The list-level hub events, the call controllers bound with them, the message sounds and the
        // forced sign-out of a kicked login.
        std::function<std::shared_ptr<SignalREventSubscription>(const QString& event,
                                                                const SignalREventHandler& handler)>
            subscribeHubEvent;
        std::function<void()> bindCallControllers;
        // Calls `onConnected` on `receiver`'s thread whenever the hub reaches a new connection, for as long
        // as the returned connection and the receiver live.
        std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> onConnected)>
            watchHubConnected;
        std::function<QCoro::Task<>(bool isActiveRoom)> playFriendMessage;
        std::function<QCoro::Task<>(bool isActiveRoom)> playGroupMessage;
        std::function<QCoro::Task<>(QString reason)> forcedLogout;
    };

    static constexpr int contactsPageSize = ChatContacts::pageSize;
    static constexpr qint64 cacheWriteDelayMs = 400;
    static constexpr qint64 contactsRefreshThrottleMs = ChatContacts::refreshThrottleMs;
    static constexpr qint64 hubRoomKeepMs = 60'000;

    explicit ChatStore(Services services, QObject* parent = nullptr);
    ~ChatStore() override;

    // The process-wide store, made on first use with `services`; later calls return it unchanged. The
    // composition root makes it with the real collaborators; the sign-out reads it.
    static ChatStore& instance(const std::function<Services()>& services);
    // The last store made (the one the sign-out sequence resets), or nullptr.
    static ChatStore* current();
    // Tests: disposes the process-wide store; the next instance() makes a new one.
    static void resetInstance();

    static ChatStoreRoomKey storeRoomKey(const QString& roomId, ChatType type) { return {type, roomId}; }
    static ChatStoreRoomKey storeRoomKey(const ChatRoom& room) { return ChatStoreRoomKey(room); }
    // Pinned first, then newest first; a room without a time sorts as 1970-01-01 00:00 local time. Stable.
    static RoomList sortRooms(RoomList rooms);

    // --- start and room list ---
    QCoro::Task<> ensureInitialized();
    void hydrateChatRoomsFromCache();
    // A call while a fetch runs asks for one more after it and returns at once.
    QCoro::Task<> refreshChatRooms();
    // Ends once a fetch that started after the call has been merged: a call while a fetch runs waits for
    // the one that follows it, since the running one's answer may predate what the caller has learnt.
    QCoro::Task<> refreshChatRoomsFromNow();

    const RoomList& chatRooms() const { return m_chatRooms; }
    qint64 chatRoomsRevision() const { return m_chatRoomsRevision; }
    bool isRefreshingChatRooms() const { return m_isRefreshingChatRooms; }
    bool hasLoadedChatRooms() const { return m_hasLoadedChatRooms; }
    // Why the last load of the rooms failed (a refused or unreadable reply); empty after a success.
    const QString& chatRoomsLoadFailure() const { return m_chatRoomsLoadFailure; }
    bool isInitialized() const { return m_initialized; }
    qint64 currentUserId() const { return m_currentUserId; }
    bool isCacheWritePending() const;

    // The merge of `local` (the store's list) with the service's list, sorted.
    RoomList mergeChatRooms(const RoomList& local, const RoomList& server) const;

    void clearForLogout();
    void dispose();

    // Id of the last hub message applied to the room under its store key (the hub handlers record it).
    void setLastMessageId(const ChatStoreRoomKey& storeKey, const QString& messageId);
    QString lastMessageId(const ChatStoreRoomKey& storeKey) const { return m_lastMessageIds.value(storeKey); }

    // --- single rooms ---
    void upsertRoom(const ChatRoom& room);
    // A group the user has just created, listed at once with its creation as its last activity: the
    // service lists a room without messages with no time, which would sort it below every other room.
    void addCreatedGroup(qint64 groupId, const QString& name);
    // `roomType` narrows the change to that kind (a user and a group may share an id).
    void setRoomPinned(const QString& roomId, bool pinned, std::optional<ChatType> roomType = std::nullopt);
    void setRoomName(const QString& roomId, const QString& name,
                     std::optional<ChatType> roomType = std::nullopt);
    void markRoomRead(const QString& roomId, std::optional<ChatType> roomType = std::nullopt);
    void setActiveRoom(const QString& roomId, ChatType type);
    void clearActiveRoom(const QString& roomId);
    std::optional<QString> activeRoomId() const { return m_activeRoomId; }
    std::optional<ChatType> activeRoomType() const { return m_activeRoomType; }
    void removeRoom(const QString& roomId, std::optional<ChatType> roomType = std::nullopt);
    void removeGroupRoomsByIds(const QList<qint64>& ids);
    void clearRoomMessagePreview(const QString& roomId, ChatType type);
    QCoro::Task<> hydrateDirectPeerProfile(qint64 peerId);
    void applyPlayerLocalUpdate(const PlayerinfoModel& player);
    static bool roomNeedsPeerProfile(const ChatRoom& room);

    // --- hub events; also called by screens that did the same thing themselves ---
    QCoro::Task<> applyGroupDisbanded(qint64 groupId, qint64 messageClearRev = 0);
    QCoro::Task<> applyFriendDeleted(qint64 playerId, qint64 messageClearRev, qint64 friendId);
    QCoro::Task<> onCommunityMembershipRemoved(qint64 communityId, QHash<qint64, qint64> clearRevs,
                                               QList<qint64> groupIds);
    bool hubListenersRegistered() const { return m_hubListenersRegistered; }
    // The one-line preview of a hub message in the list.
    static QString messagePreview(const QString& type, const QString& text);

    // --- friends, friend requests and remarks ---
    PagedController<PlayerinfoModel>& friendsPagedController();
    PagedController<PlayerinfoModel>& friendRequestsPagedController();
    std::shared_ptr<const std::vector<PlayerinfoModel>> friends() const;
    int pendingFriendRequestCount() const;
    QString friendsSearchAccount() const { return m_contacts->searchAccount(); }
    void ensureFriendsLoaded();
    void ensureFriendRequestsLoaded();
    void setFriendsSearchAccount(const QString& account);
    QCoro::Task<> refreshContacts(bool force = false);
    QCoro::Task<> refreshContactsIfStale(bool force = false);
    void markContactsStale() { m_contacts->markStale(); }
    bool contactsStale() const { return m_contacts->isStale(); }
    void removeFriend(qint64 playerId);
    QString contactRemarkOf(qint64 playerId) const;
    void setContactRemark(qint64 playerId, const QString& remark,
                          const std::optional<QString>& peerAccount = std::nullopt,
                          const std::optional<QString>& peerNickName = std::nullopt);
    QString resolvePeerDisplayName(const QString& account, const QString& nickName, qint64 playerId,
                                   const QString& fallback = QString(),
                                   const QString& groupNick = QString()) const;
    QCoro::Task<> notifyFriendRequestSent(qint64 friendId, bool instantAccepted);

    // --- labels, filters and the display list ---
    const QList<ChatLabel>& chatLabels() const { return m_labels->labels(); }
    qint64 chatLabelsRevision() const { return m_labels->revision(); }
    QCoro::Task<> refreshChatLabels();
    QList<ChatLabel> customChatLabels() const;
    std::optional<qint64> favoritesLabelId() const;
    QSet<qint64> labelIdsForRoom(const ChatRoom& room) const;
    [[nodiscard]] QCoro::Task<bool> toggleRoomLabel(ChatRoom room, qint64 labelId, bool add);
    [[nodiscard]] QCoro::Task<std::optional<ChatLabel>> createChatLabel(QString name);
    [[nodiscard]] QCoro::Task<std::optional<ChatLabel>> createChatLabelWithRooms(QString name,
                                                                                 QList<ChatRoom> rooms);
    [[nodiscard]] QCoro::Task<bool> renameChatLabel(qint64 labelId, QString name);
    [[nodiscard]] QCoro::Task<bool> deleteChatLabel(qint64 labelId);
    [[nodiscard]] QCoro::Task<bool> reorderCustomChatLabels(QList<qint64> labelIds);
    void setChatListFilter(ChatListFilterKind kind, std::optional<qint64> labelId = std::nullopt);
    void setChatListFilterSelection(const ChatListFilterSelection& selection);
    ChatListFilterSelection chatListFilterSelection() const;
    QString chatListSearchKeyword() const { return m_labels->searchKeyword(); }
    void setChatListSearchKeyword(const QString& keyword);
    // The same list object (shared data) while rooms, labels, filter and keyword stay as they were.
    RoomList displayChatRooms() const;

Q_SIGNALS:
    void changed();

private:
    friend class ChatStoreHub; // the hub event handlers (chat_store_hub.cpp)

    QCoro::Task<> runStartSequence();
    QCoro::Task<> fetchAndMergeChatRooms();
    void finishRefresh();
    void registerHubListeners();
    void unregisterHubListeners();
    // While the listeners are wanted but not registered, tries again on each new hub connection.
    void followHubConnection();
    void stopFollowingHubConnection();

    // Replaces the list, bumps the revision and notifies.
    void replaceChatRooms(RoomList rooms, bool persist = true);
    void bumpChatRoomsRevision(bool persist = true);
    void scheduleCacheWrite();
    void writeCacheNow();
    void publishDesiredHubGroups();
    // Index of the room with `key` in the list, else -1; kept while the hub's messages change the list.
    qsizetype hubRoomIndex(const ChatStoreRoomKey& key);
    // Posts the end of the turn's hub changes once; the flush sorts the list and tells it once.
    void scheduleHubRoomsFlush();
    void flushHubRooms();
    qint64 resolveCurrentUserId();
    void onStoredUserChanged();
    void toast(const QString& text, ToastPosition position = ToastPosition::bottom) const;

    void onContactsPagerChanged();
    QCoro::Task<> rerunChatRooms(Completer<void> done);

    Services m_services;

    RoomList m_chatRooms;
    qint64 m_chatRoomsRevision = 0;
    bool m_isRefreshingChatRooms = false;
    bool m_pendingRerun = false;
    // Settled when the pending rerun has ended; what callers during a running fetch wait for.
    std::optional<Completer<void>> m_rerunDone;
    bool m_hasLoadedChatRooms = false;
    QString m_chatRoomsLoadFailure;
    ClockTimer* m_cacheWriteTimer = nullptr;
    bool m_hydrating = false;
    bool m_initialized = false;
    SingleFlight<void> m_start;
    // Advanced by the sign-out reset: an answer that arrives for the previous user is dropped.
    quint64 m_session = 0;
    bool m_hubListenersRegistered = false;
    // The start sequence asked for the listeners in this session; a new connection registers them if the
    // first try found no hub to subscribe on.
    bool m_hubListenersWanted = false;
    QMetaObject::Connection m_hubConnectedWatch;
    std::unique_ptr<SignalREventSubscriptionGroup> m_hubSubscriptions;
    // The nine hub handlers, made on the first registration and reused by later ones.
    std::shared_ptr<std::vector<std::pair<QString, SignalREventHandler>>> m_hubHandlers;
    QSet<QString> m_groupsBeingCompleted;
    QHash<ChatStoreRoomKey, QString> m_lastMessageIds;
    // Where each room stands in the list, as of m_roomIndexRevision; read by the hub's message handlers.
    QHash<ChatStoreRoomKey, qsizetype> m_roomIndex;
    qint64 m_roomIndexRevision = -1;
    bool m_hubFlushPosted = false;
    bool m_hubGroupsAdded = false;
    QSet<qint64> m_directPeersBeingFetched;
    std::optional<QString> m_activeRoomId;
    std::optional<ChatType> m_activeRoomType;
    qint64 m_currentUserId = 0;

    // Declared last, so they go first: their callbacks reach into the store.
    std::unique_ptr<ChatContacts> m_contacts;
    std::unique_ptr<ChatListLabels> m_labels;
};

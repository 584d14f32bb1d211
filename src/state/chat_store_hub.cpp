// The chat store's list-level hub events: new messages move their room to the top, group and friend
// changes add or remove rooms, friend requests refresh the contacts, a kicked login signs the user out.

#include "state/chat_store.h"

#include "models/chat_signalr_handlers.h"
#include "models/incoming_message.h"
#include "models/message_forward_display.h"
#include "models/message_model.h"
#include "repositories/chat_local_repository.h"
#include "repositories/community_repository.h"
#include "session/common_util.h"
#include "session/device_identity.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/contacts_paged_controller.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/shown_text.h"

#include <QPointer>

#include <exception>

namespace {

using Json = nlohmann::ordered_json;

// Turns hub events into changes of the chat list, the contacts and the login. Registration
// subscribes one handler per event; each delivery goes through ChatStoreHub::run, which normalizes
// the argument, calls the matching handler and logs what it throws. Message handlers edit
// m_chatRooms in place and post one queued flush, which sorts and publishes the list. Removal
// handlers clear local history first and drop the room afterwards. Since the store can be
// destroyed while a coroutine waits, code that continues after a wait checks a QPointer first, and
// some of it also compares the session number.
const QString kChatStoreHubTag = QStringLiteral("[ChatStore]");

Json field(const Json& map, const char* key) {
    return ChatSignalRHandlers::field(map, key);
}

// The handlers compare these ids with 1 or 0 before use, so a result below 1 counts as no id.
qint64 intField(const Json& map, const char* key) {
    return ChatSignalRHandlers::parseInt(field(map, key));
}

QString textField(const Json& map, const char* key) {
    return ChatSignalRHandlers::textOf(field(map, key));
}

bool boolField(const Json& map, const char* key) {
    return ChatSignalRHandlers::parseBool(field(map, key));
}

// The payload's player id, read from "playerId", else "fromUserId".
qint64 playerIdOf(const Json& map) {
    // Only a null playerId falls back to fromUserId; a playerId given as 0 is used as it stands.
    const Json player = field(map, "playerId");
    return ChatSignalRHandlers::parseInt(player.is_null() ? field(map, "fromUserId") : player);
}

} // namespace

// The handlers, kept out of the store's declaration; a friend of the store.
class ChatStoreHub {
public:
    using Handler = QCoro::Task<> (ChatStoreHub::*)(std::optional<Json> payload, const Json& raw);

    // One row of the event table: the hub's event name, the member that handles it, and the UTF-8
    // text put before the error when that handler throws.
    struct Event {
        const char* name;
        Handler handler;
        const char* failureText;
    };

    // Holds only a reference, so an instance is cheap to make per event, but it must not be used
    // once the store is gone.
    explicit ChatStoreHub(ChatStore& store)
        : m_store(store) {}

    static const std::vector<Event>& events();
    static QCoro::Task<> run(QPointer<ChatStore> store, Event event, std::optional<Json> argument);

    QCoro::Task<> onPrivateMessage(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onGroupMessage(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onLeaveGroup(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onGroupDisbanded(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onJoinGroup(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onCommunityRemoved(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onFriendDeleted(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onFriendRequest(std::optional<Json> payload, const Json& raw);
    QCoro::Task<> onLoginSessionKicked(std::optional<Json> payload, const Json& raw);

    // False when the message was applied before (a repeated delivery).
    bool pushMessage(bool count, const QString& messageId, const QString& preview, const QString& roomId,
                     ChatType type, const QDateTime& time, const std::optional<QString>& roomAvatar);
    // `receivedAt` stands in for a time the payload does not give in a readable form.
    void storeInInbox(qint64 userId, const IncomingMessage& incoming, qint64 peerId,
                      const QDateTime& receivedAt);
    // Static, with a QPointer and a copied id, because it runs detached and outlives the
    // ChatStoreHub that started it.
    static QCoro::Task<> completeNewGroupRoom(QPointer<ChatStore> store, QString roomId);
    bool hasGroupRoom(const QString& id) const;
    bool isActive(const QString& id, ChatType type) const;
    std::shared_ptr<ChatLocalRepository> local() const;
    void playSound(bool group, bool active);
    QCoro::Task<> signOut();

private:
    ChatStore& m_store;
};

// The table is built once and registration walks it, so a new event needs a row here and a member
// with the Handler signature.
const std::vector<ChatStoreHub::Event>& ChatStoreHub::events() {
    static const std::vector<Event> list{
        {"ReceivePrivateMessage", &ChatStoreHub::onPrivateMessage,
         "⚠️ ChatStore 处理私聊消息失败: "},
        {"ReceiveGroupMessage", &ChatStoreHub::onGroupMessage, "⚠️ ChatStore 处理群聊消息失败: "},
        {"LeaveGroupMessage", &ChatStoreHub::onLeaveGroup,
         "⚠️ ChatStore 处理 LeaveGroupMessage 失败: "},
        {"GroupDisbanded", &ChatStoreHub::onGroupDisbanded,
         "⚠️ ChatStore 处理 GroupDisbanded 失败: "},
        {"JoinGroupMessage", &ChatStoreHub::onJoinGroup, "⚠️ ChatStore 处理 JoinGroupMessage 失败: "},
        {"CommunityRemovedMessage", &ChatStoreHub::onCommunityRemoved,
         "⚠️ ChatStore 处理 CommunityRemovedMessage 失败: "},
        {"FriendDeleted", &ChatStoreHub::onFriendDeleted, "⚠️ ChatStore 处理 FriendDeleted 失败: "},
        {"FriendRequest", &ChatStoreHub::onFriendRequest, "⚠️ ChatStore 处理 FriendRequest 失败: "},
        {"LoginSessionKicked", &ChatStoreHub::onLoginSessionKicked,
         "⚠️ ChatStore 处理 LoginSessionKicked 失败: "},
    };
    return list;
}

// The parameters are copies held in the coroutine frame, so they stay valid while the handler
// waits. A store destroyed before delivery ends the run without a handler call.
QCoro::Task<> ChatStoreHub::run(QPointer<ChatStore> store, Event event, std::optional<Json> argument) {
    if (!store) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // A delivery without an argument reads this null value; being static, it is still there
        // when the handler resumes after a wait.
        static const Json none;
        const Json& raw = argument ? *argument : none;
        std::optional<Json> payload = ChatSignalRHandlers::normalizeIncomingData(raw);
        // The hub lives in this frame and the handler is awaited inside the same block, so its
        // `this` and `raw` stay valid until it finishes.
        ChatStoreHub hub(*store);
        QCoro::Task<> handling = (hub.*event.handler)(std::move(payload), raw);
        co_await std::move(handling);
    } catch (...) {
        // Every exception of normalizing or handling ends here, so one bad payload costs a log
        // line and does not reach the subscription.
        failure = std::current_exception();
    }
    if (failure) {
        logLine(QString::fromUtf8(event.failureText) + errorText(failure));
    }
}

// --- registration ---

void ChatStore::registerHubListeners() {
    // A second call while subscribed does nothing, so no event gets two handlers.
    if (m_hubListenersRegistered) {
        return;
    }
    // Set before anything can fail: when subscribing throws, followHubConnection still sees that
    // listeners are wanted and waits for a connection.
    m_hubListenersWanted = true;
    try {
        // The handlers are built once and kept, so registering again after unregisterHubListeners
        // subscribes the same ones.
        if (!m_hubHandlers) {
            auto handlers = std::make_shared<std::vector<std::pair<QString, SignalREventHandler>>>();
            QPointer<ChatStore> self(this);
            for (const ChatStoreHub::Event& event : ChatStoreHub::events()) {
                // The lambda is no coroutine itself; it passes copies of its captures to run, so
                // the running task does not depend on the lambda staying alive.
                SignalREventHandler handler([self, event](std::optional<Json> argument) {
                    return ChatStoreHub::run(self, event, std::move(argument));
                });
                handlers->emplace_back(QString::fromLatin1(event.name), std::move(handler));
            }
            m_hubHandlers = std::move(handlers);
        }
        if (m_services.bindCallControllers) {
            m_services.bindCallControllers();
        }
        if (!m_services.subscribeHubEvent) {
            throw std::runtime_error("no hub to subscribe to");
        }
        // Subscribing is all or nothing. If, say, the fourth of the nine events throws, the three
        // handles already taken are disposed and the flag stays false, so a later attempt starts
        // from none and cannot double a handler.
        std::vector<std::shared_ptr<SignalREventSubscription>> handles;
        try {
            for (const auto& [event, handler] : *m_hubHandlers) {
                handles.push_back(m_services.subscribeHubEvent(event, handler));
            }
        } catch (...) {
            for (const auto& handle : handles) {
                if (handle) {
                    handle->dispose();
                }
            }
            throw;
        }
        // The handles are handed over only after every event is subscribed; unregisterHubListeners
        // disposes them from there.
        m_hubSubscriptions->addAll(std::move(handles));
        m_hubListenersRegistered = true;
    } catch (...) {
        logLine(QStringLiteral("⚠️ ChatStore 注册 SignalR 消息监听失败: ") +
                errorText(std::current_exception()));
    }
    // Runs on success and on failure alike: it ends the connection watch in the first case and
    // starts or keeps it in the second.
    followHubConnection();
}

// Started offline (no hub address or no network), the provider has no client to subscribe on; the first
// connection it makes later registers the listeners, so the list hears the hub for the rest of the session.
void ChatStore::followHubConnection() {
    if (m_hubListenersRegistered || !m_hubListenersWanted) {
        stopFollowingHubConnection();
        return;
    }
    // One watch at a time. After a failed attempt from the callback the existing watch stays, and
    // the next connection tries again.
    if (m_hubConnectedWatch || !m_services.watchHubConnected) {
        return;
    }
    QPointer<ChatStore> self(this);
    m_hubConnectedWatch = m_services.watchHubConnected(this, [self] {
        // The flags are read again at connection time, because listeners may have been registered
        // or given up since the watch began. A successful registration disconnects this watch
        // through followHubConnection.
        if (self && self->m_hubListenersWanted && !self->m_hubListenersRegistered) {
            self->registerHubListeners();
        }
    });
}

void ChatStore::stopFollowingHubConnection() {
    QObject::disconnect(m_hubConnectedWatch);
    // Reset to an empty connection, since followHubConnection takes a non-empty one as a watch
    // still running.
    m_hubConnectedWatch = {};
}

// The wish is withdrawn and the watch ended before the early return, so a store that never got
// subscribed does not register on a later connection.
void ChatStore::unregisterHubListeners() {
    m_hubListenersWanted = false;
    stopFollowingHubConnection();
    if (!m_hubListenersRegistered) {
        return;
    }
    try {
        m_hubSubscriptions->disposeAll();
    } catch (...) {
        logLine(QStringLiteral("⚠️ ChatStore 注销 SignalR 监听失败: ") +
                errorText(std::current_exception()));
    }
    // Cleared even when disposing threw, so registerHubListeners can run again.
    m_hubListenersRegistered = false;
}

// --- the turn's hub changes ---

qsizetype ChatStore::hubRoomIndex(const ChatStoreRoomKey& key) {
    // The index is rebuilt only when the list's revision differs from the one it was built for.
    // With 200 rooms and 50 messages in a turn, lookups then use the hash instead of 50 scans.
    if (m_roomIndexRevision != m_chatRoomsRevision) {
        m_roomIndex.clear();
        m_roomIndex.reserve(m_chatRooms.size());
        for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
            // The first of twins, as a search from the top finds it.
            const ChatStoreRoomKey key = storeRoomKey(m_chatRooms.at(i));
            if (!m_roomIndex.contains(key)) {
                m_roomIndex.insert(key, i);
            }
        }
        m_roomIndexRevision = m_chatRoomsRevision;
    }
    const qsizetype index = m_roomIndex.value(key, -1);
    // A cached position is checked against the room really standing there. On a mismatch the index
    // is marked stale and the lookup repeated once; after a rebuild each entry matches its room,
    // so the recursion ends.
    if (index >= m_chatRooms.size() || (index >= 0 && storeRoomKey(m_chatRooms.at(index)) != key)) {
        m_roomIndexRevision = -1;
        return hubRoomIndex(key);
    }
    return index;
}

void ChatStore::scheduleHubRoomsFlush() {
    // The exchange returns the old flag, so only the first change of a turn posts a flush. The
    // queued call runs after the current handler returns to the event loop, and ten messages
    // handled before that share one sort.
    if (!std::exchange(m_hubFlushPosted, true)) {
        QMetaObject::invokeMethod(this, &ChatStore::flushHubRooms, Qt::QueuedConnection);
    }
}

void ChatStore::flushHubRooms() {
    // Cleared before the list is replaced, so a change made during the replacement posts its own
    // flush.
    m_hubFlushPosted = false;
    // Until this point new messages have changed rooms without moving them; here the list takes
    // its sorted order.
    replaceChatRooms(sortRooms(std::move(m_chatRooms)));
    // Group rooms added by messages since the last flush lead to one publishing of the wanted hub
    // groups, after the list holds them.
    if (std::exchange(m_hubGroupsAdded, false)) {
        publishDesiredHubGroups();
    }
}

// --- helpers ---

QString ChatStore::messagePreview(const QString& type, const QString& text) {
    const QString kind = type.toLower();
    if (kind.isEmpty() || kind == QLatin1String("text")) {
        // A list line shows the head of a text only; the preview never holds (nor the rooms cache writes)
        // the whole of a long message. The head is cut before formatting, so nothing copies the whole.
        const QString head = ShownText::cut(text, 4 * ShownText::lineChars);
        return ShownText::cut(ForwardMessageDisplay::formatListPreview(head), ShownText::lineChars);
    }
    if (kind == QLatin1String("image")) {
        return QStringLiteral("[图片]");
    }
    if (kind == QLatin1String("video")) {
        return QStringLiteral("[视频]");
    }
    if (kind == QLatin1String("audio")) {
        return QStringLiteral("[语音]");
    }
    if (kind == QLatin1String("file")) {
        return QStringLiteral("[文件]");
    }
    return ShownText::cut(text, ShownText::lineChars);
}

bool ChatStoreHub::hasGroupRoom(const QString& id) const {
    for (const ChatRoom& room : m_store.m_chatRooms) {
        if (room.type == ChatType::group && room.id == id) {
            return true;
        }
    }
    return false;
}

// Both parts are compared, since a direct room and a group room can carry the same number as id.
bool ChatStoreHub::isActive(const QString& id, ChatType type) const {
    return m_store.m_activeRoomId == id && m_store.m_activeRoomType == type;
}

// A repository given through the services wins; otherwise the shared instance is used.
std::shared_ptr<ChatLocalRepository> ChatStoreHub::local() const {
    return m_store.m_services.localRepository ? m_store.m_services.localRepository
                                              : ChatLocalRepository::sharedInstance();
}

// The sound runs detached, so the handler does not wait for it. The player is told whether the
// room is open, and with no player set nothing happens.
void ChatStoreHub::playSound(bool group, bool active) {
    const auto& play = group ? m_store.m_services.playGroupMessage : m_store.m_services.playFriendMessage;
    if (play) {
        spawnDetached(&m_store, play(active), kChatStoreHubTag);
    }
}

// Without a logout service this does nothing. onLoginSessionKicked reaches it only after its own
// checks.
QCoro::Task<> ChatStoreHub::signOut() {
    if (!m_store.m_services.forcedLogout) {
        co_return;
    }
    QCoro::Task<> logout = m_store.m_services.forcedLogout(QStringLiteral("LoginSessionKicked"));
    co_await std::move(logout);
}

bool ChatStoreHub::pushMessage(bool count, const QString& messageId, const QString& preview,
                               const QString& roomId, ChatType type, const QDateTime& time,
                               const std::optional<QString>& roomAvatar) {
    if (roomId.isEmpty()) {
        return false;
    }
    const ChatStoreRoomKey key = ChatStore::storeRoomKey(roomId, type);
    // Only the newest id of each room is remembered: with ids 7, 7 the second is dropped. A
    // message without an id is applied each time and leaves the remembered id alone.
    const QString last = m_store.m_lastMessageIds.value(key);
    if (!last.isEmpty() && last == messageId) {
        return false; // already applied
    }
    if (!messageId.isEmpty()) {
        m_store.m_lastMessageIds.insert(key, messageId);
    }

    // The messages of one turn change the rooms where they stand; the store sorts and tells the list once,
    // at the end of the turn (ChatStore::flushHubRooms).
    ChatStore::RoomList& rooms = m_store.m_chatRooms;
    const qsizetype index = m_store.hubRoomIndex(key);
    ChatRoom room;
    if (index >= 0) {
        room = rooms.at(index);
    } else if (type == ChatType::direct) {
        // A room not yet in the list is built from the friend list when its id is a number of at
        // least 1; an id that fails this gets the fallback name.
        bool ok = false;
        const qint64 peerId = roomId.toLongLong(&ok);
        const PlayerinfoModel* friendEntry = nullptr;
        const auto friends = m_store.friends();
        if (ok && peerId >= 1 && friends) {
            for (const PlayerinfoModel& f : *friends) {
                if (f.id == peerId) {
                    friendEntry = &f;
                    break;
                }
            }
        }
        room.id = roomId;
        room.type = ChatType::direct;
        // Account, remark and nickname are offered for the name, with a fixed text for when none
        // is usable. A sender who is no friend has at most a remark here.
        room.name = CommonUtil::resolveDisplayName(
            friendEntry ? friendEntry->account : QString(),
            ok && peerId >= 1 ? m_store.contactRemarkOf(peerId) : QString(),
            friendEntry ? friendEntry->nickName : QString(), QString(), QStringLiteral("未知用户"));
        if (friendEntry && !friendEntry->avatar.trimmed().isEmpty()) {
            room.avatar = friendEntry->avatar.trimmed();
        }
        room.directRelationKind = DirectRelationKind::temporary;
    } else if (type == ChatType::group) {
        room.id = roomId;
        room.type = ChatType::group;
        // A placeholder name; onGroupMessage starts completeNewGroupRoom to replace it with the
        // listed one.
        room.name = QStringLiteral("群聊");
        if (roomAvatar && !roomAvatar->trimmed().isEmpty()) {
            room.avatar = roomAvatar;
        }
    }

    // An open room stays at 0. Otherwise, with 3 unread, a counted message gives 4 and one of the
    // user's own, passed with `count` false, leaves 3.
    if (isActive(roomId, type)) {
        room.unreadCount = 0;
    } else if (count) {
        room.unreadCount += 1;
    }
    // A blank or absent avatar keeps the one the room has, so a message without one does not wipe
    // the picture.
    if (roomAvatar && !roomAvatar->trimmed().isEmpty()) {
        room.avatar = roomAvatar->trimmed();
    }
    room.lastMessage = preview;
    room.lastMessageTime = time;
    // Only friend_ is kept; every other value becomes temporary, so a message alone never makes a
    // room a friend's room. The casts give both branches the same type.
    room.directRelationKind = room.directRelationKind == DirectRelationKind::friend_
                                  ? int(DirectRelationKind::friend_)
                                  : int(DirectRelationKind::temporary);
    if (index >= 0) {
        rooms[index] = std::move(room);
    } else {
        rooms.push_back(std::move(room));
        // The new room goes to the end, so the positions already indexed stay right and only its
        // own is added: with 3 rooms it gets index 3.
        m_store.m_roomIndex.insert(key, rooms.size() - 1);
        m_store.m_hubGroupsAdded = m_store.m_hubGroupsAdded || type == ChatType::group;
    }
    // The revision tells others that the rooms changed. Copying it to the index right after keeps
    // the index valid, as no room has moved; without that the next message would rebuild it.
    m_store.bumpChatRoomsRevision();
    m_store.m_roomIndexRevision = m_store.m_chatRoomsRevision;
    m_store.scheduleHubRoomsFlush();
    return true;
}

// Failures are logged and swallowed, because the list has already changed and the caller still has
// a sound to play.
void ChatStoreHub::storeInInbox(qint64 userId, const IncomingMessage& incoming, qint64 peerId,
                                const QDateTime& receivedAt) {
    if (peerId <= 0 || userId <= 0) {
        return;
    }
    try {
        ChatMessage message = incoming.storedCopy(userId);
        // The reader gives the epoch for a missing or unreadable time; stored so, the message would page as
        // the oldest and the next retention pass would delete it. The stored copy carries the time the list
        // shows, so reading it back gives that time again.
        if (message.timestamp.toMSecsSinceEpoch() <= 0) {
            message.timestamp = receivedAt;
        }
        const QString id = message.id.trimmed();
        // A message with no id, or with one made locally, is not stored.
        if (!id.isEmpty() && !ChatMessage::isLocalId(id)) {
            local()->persistMessage(message, incoming.kind, peerId);
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ ChatStore inbox 落库失败: ") +
                errorText(std::current_exception()));
    }
}

// --- messages ---

QCoro::Task<> ChatStoreHub::onPrivateMessage(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const IncomingMessage message = IncomingMessage::readMap(std::move(*payload), ChatType::direct);
    const qint64 sender = message.senderId;
    const qint64 receiver = message.toId;
    // Both ids are needed, as either of them may turn out to be the peer.
    if (sender < 1 || receiver < 1) {
        co_return;
    }
    const qint64 me = m_store.resolveCurrentUserId();
    if (me < 1) {
        co_return;
    }
    const QString preview = ChatStore::messagePreview(message.typeName, message.text);
    const bool mine = sender == me;
    // The room is named after the other side. With user 5, a message from 5 to 9 and one from 9 to
    // 5 both go to room "9".
    const qint64 peer = mine ? receiver : sender;
    const QString roomId = QString::number(peer);
    // The user's own message passes no avatar, so the peer's room keeps the one it has.
    const std::optional<QString> avatar = mine ? std::nullopt : message.roomAvatar();
    const bool active = isActive(roomId, ChatType::direct);

    // A repeated delivery is neither stored nor rung again.
    if (!pushMessage(!mine && !active, message.idText, preview, roomId, ChatType::direct, message.timestamp,
                     avatar)) {
        co_return;
    }
    // Only a message for a room that is not open is stored from here.
    if (!active) {
        storeInInbox(me, message, peer, message.timestamp);
    }
    if (!mine) {
        playSound(false, active);
    }
}

QCoro::Task<> ChatStoreHub::onGroupMessage(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const IncomingMessage message = IncomingMessage::readMap(std::move(*payload), ChatType::group);
    const qint64 group = message.toId;
    if (group < 1) {
        co_return;
    }
    const qint64 me = m_store.resolveCurrentUserId();
    if (me < 1) {
        co_return;
    }
    const QString preview = ChatStore::messagePreview(message.typeName, message.text);
    const QString roomId = QString::number(group);
    // Must be read before pushMessage, which adds the missing room; read afterwards it would be
    // true even for a new group and the details would not be fetched.
    const bool existed = hasGroupRoom(roomId);
    const bool active = isActive(roomId, ChatType::group);
    const bool mine = message.senderId == me;

    if (!pushMessage(!mine && !active, message.idText, preview, roomId, ChatType::group, message.timestamp,
                     std::nullopt)) {
        co_return;
    }
    if (!active) {
        storeInInbox(me, message, group, message.timestamp);
    }
    if (!existed) {
        // Detached, so the sound does not wait for the fetch.
        spawnDetached(&m_store, completeNewGroupRoom(QPointer<ChatStore>(&m_store), roomId), kChatStoreHubTag);
    }
    if (!mine) {
        playSound(true, active);
    }
}

QCoro::Task<> ChatStoreHub::completeNewGroupRoom(QPointer<ChatStore> store, QString roomId) {
    const QString id = roomId.trimmed();
    // While a fetch for this group is running, a second call ends here instead of asking again.
    if (!store || id.isEmpty() || store->m_groupsBeingCompleted.contains(id)) {
        co_return;
    }
    store->m_groupsBeingCompleted.insert(id);
    // Remembered so that an answer arriving after the session number has changed is dropped rather
    // than written into another session's list.
    const quint64 session = store->m_session;
    std::exception_ptr failure;
    try {
        QCoro::Task<ApiResponse<QList<ChatRoom>>> fetching = store->m_services.fetchChatRooms();
        const ApiResponse<QList<ChatRoom>> answer = co_await std::move(fetching);
        if (store && session == store->m_session && answer.success && answer.result) {
            const ChatRoom* listed = nullptr;
            for (const ChatRoom& room : *answer.result) {
                if (room.type == ChatType::group && room.id.trimmed() == id) {
                    listed = &room;
                    break;
                }
            }
            // Copied and searched after the wait, because rooms may have been added, moved or
            // removed meanwhile. If the group is gone from the list, it is not added back.
            ChatStore::RoomList rooms = store->m_chatRooms;
            qsizetype index = -1;
            for (qsizetype i = 0; i < rooms.size(); ++i) {
                if (rooms.at(i).type == ChatType::group && rooms.at(i).id.trimmed() == id) {
                    index = i;
                    break;
                }
            }
            if (listed && index >= 0) {
                ChatRoom room = rooms.at(index);
                const ChatRoom before = room;
                // A blank name, missing avatar or media, or a role of 0 in the answer leaves the
                // room's value alone. The pin is always taken over, so an unpinned group can clear
                // it.
                if (!listed->name.trimmed().isEmpty()) {
                    room.name = listed->name.trimmed();
                }
                if (listed->avatar) {
                    room.avatar = listed->avatar;
                }
                if (listed->avatarMedia) {
                    room.avatarMedia = listed->avatarMedia;
                }
                room.isPinned = listed->isPinned;
                if (listed->myGroupRole > 0) {
                    room.myGroupRole = listed->myGroupRole;
                }
                const bool same = room.name == before.name && room.avatar == before.avatar &&
                                  room.avatarMedia == before.avatarMedia &&
                                  room.isPinned == before.isPinned && room.myGroupRole == before.myGroupRole;
                // The list is replaced only if one of the five merged values differs, which spares
                // a sort and an update when the room was already complete.
                if (!same) {
                    rooms[index] = std::move(room);
                    store->replaceChatRooms(ChatStore::sortRooms(std::move(rooms)));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Done outside the try block so that a failed fetch also frees the id; otherwise this group
    // could not be completed again.
    if (store) {
        store->m_groupsBeingCompleted.remove(id);
    }
    if (failure) {
        logLine(QStringLiteral("⚠️ ChatStore 补全群会话信息失败: ") + errorText(failure));
    }
}

// --- groups and communities ---

QCoro::Task<> ChatStoreHub::onLeaveGroup(std::optional<Json> payload, const Json&) {
    // A leave flagged removedFromCommunity is passed over here; onCommunityRemoved deals with the
    // groups listed for a removed community.
    if (!payload || boolField(*payload, "removedFromCommunity")) {
        co_return;
    }
    const qint64 group = intField(*payload, "groupId");
    const qint64 player = playerIdOf(*payload);
    const qint64 me = m_store.m_currentUserId;
    // A payload without a player counts as the signed-in user. With user 5, players 5 and 0 remove
    // the room, while player 8 leaving changes nothing.
    if (group < 1 || me <= 0 || (player > 0 && player != me)) {
        co_return;
    }
    m_store.clearActiveRoom(QString::number(group));
    m_store.removeRoom(QString::number(group), ChatType::group);
}

QCoro::Task<> ChatStoreHub::onGroupDisbanded(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const qint64 group = intField(*payload, "groupId");
    if (group >= 1) {
        spawnDetached(&m_store, m_store.applyGroupDisbanded(group, intField(*payload, "messageClearRev")),
                      kChatStoreHubTag);
    }
}

QCoro::Task<> ChatStore::applyGroupDisbanded(qint64 groupId, qint64 messageClearRev) {
    if (groupId <= 0) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    clearActiveRoom(QString::number(groupId));
    // The temporary hub serves only to choose the repository; the shared pointer keeps that
    // repository alive through the wait.
    std::shared_ptr<ChatLocalRepository> repository = ChatStoreHub(*this).local();
    QCoro::Task<> clearing = repository->clearGroupRoomOnDisband(groupId, messageClearRev);
    co_await std::move(clearing);
    // The store may have been destroyed while the history was cleared; its members are touched
    // only after this check.
    if (!self) {
        co_return;
    }
    removeRoom(QString::number(groupId), ChatType::group);
}

QCoro::Task<> ChatStoreHub::onJoinGroup(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const qint64 group = intField(*payload, "groupId");
    if (group < 1) {
        co_return;
    }
    const qint64 player = intField(*payload, "playerId");
    // No player means the event is accepted. A named player must be the signed-in user, so other
    // members joining cause no refresh.
    if (player > 0 && (m_store.m_currentUserId <= 0 || m_store.m_currentUserId != player)) {
        co_return;
    }
    // The payload is not used to build a room; the whole list is fetched, and only if the group is
    // not there yet.
    if (!hasGroupRoom(QString::number(group))) {
        QCoro::Task<> refreshing = m_store.refreshChatRooms();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> ChatStoreHub::onCommunityRemoved(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const Json& map = *payload;
    const qint64 player = playerIdOf(map);
    const qint64 me = m_store.m_currentUserId;
    // A removal naming another player, or arriving with no user signed in, is ignored; one naming
    // nobody goes on.
    if (player >= 1 && (me == 0 || player != me)) {
        co_return;
    }
    const qint64 community = intField(map, "communityId");
    if (community < 1) {
        co_return;
    }
    QList<qint64> groupIds;
    const Json ids = field(map, "groupIds");
    if (ids.is_array()) {
        for (const Json& element : ids) {
            const qint64 id = ChatSignalRHandlers::parseInt(element);
            if (id > 0) {
                groupIds.push_back(id);
            }
        }
    }
    QHash<qint64, qint64> clearRevs;
    const Json revs = field(map, "groupClearRevs");
    if (revs.is_object()) {
        for (auto it = revs.begin(); it != revs.end(); ++it) {
            bool ok = false;
            const qint64 id = QString::fromStdString(it.key()).trimmed().toLongLong(&ok);
            const qint64 rev = ChatSignalRHandlers::parseInt(it.value());
            // Pairs with an unreadable id or a revision below 1 are left out: {"12": 40, "x": 7,
            // "13": 0} keeps only 12 with 40. A group without an entry is later cleared with
            // revision 0.
            if (ok && id > 0 && rev > 0) {
                clearRevs.insert(id, rev);
            }
        }
    }
    QCoro::Task<> removing = m_store.onCommunityMembershipRemoved(community, clearRevs, groupIds);
    co_await std::move(removing);
}

// The hash and the list are taken by value, because the coroutine reads them again after each
// wait.
QCoro::Task<> ChatStore::onCommunityMembershipRemoved(qint64 communityId, QHash<qint64, qint64> clearRevs,
                                                      QList<qint64> groupIds) {
    QPointer<ChatStore> self(this);
    if (!groupIds.isEmpty()) {
        std::shared_ptr<ChatLocalRepository> repository = ChatStoreHub(*this).local();
        for (qint64 id : std::as_const(groupIds)) {
            if (id <= 0) {
                continue;
            }
            if (m_activeRoomId == QString::number(id)) {
                clearActiveRoom(QString::number(id));
            }
            QCoro::Task<> clearing = repository->clearGroupRoomOnDisband(id, clearRevs.value(id, 0));
            // Groups are cleared one after another, and the store is checked after each wait. If
            // it is gone, the remaining groups and the community step are skipped.
            co_await std::move(clearing);
            if (!self) {
                co_return;
            }
        }
        // The rooms leave the list together, once all their histories have been cleared.
        removeGroupRoomsByIds(groupIds);
    }
    // Runs even with no group ids. The cached detail is invalidated before the notice goes out, so
    // a listener that reads it again does so after the invalidation.
    if (communityId > 0) {
        QCoro::Task<> invalidating = CommunityRepository::invalidateCommunityDetail(communityId);
        co_await std::move(invalidating);
        CommunityRepository::notifyCommunityRemoved(communityId);
    }
}

// --- friends ---

QCoro::Task<> ChatStoreHub::onFriendDeleted(std::optional<Json> payload, const Json&) {
    if (!payload) {
        co_return;
    }
    const qint64 player = intField(*payload, "playerId");
    const qint64 friendId = intField(*payload, "friendId");
    if (player < 1 || friendId < 1) {
        co_return;
    }
    QCoro::Task<> applying =
        m_store.applyFriendDeleted(player, intField(*payload, "messageClearRev"), friendId);
    co_await std::move(applying);
}

QCoro::Task<> ChatStore::applyFriendDeleted(qint64 playerId, qint64 messageClearRev, qint64 friendId) {
    if (playerId <= 0 || friendId <= 0 || playerId == friendId) {
        co_return;
    }
    const qint64 me = resolveCurrentUserId();
    if (me <= 0) {
        co_return;
    }
    qint64 peer = 0;
    // The user can be on either side. With user 5, the pairs (5, 9) and (9, 5) both give peer 9,
    // and (7, 9) is not about this user.
    if (playerId == me) {
        peer = friendId;
    } else if (friendId == me) {
        peer = playerId;
    } else {
        co_return;
    }
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    // The friend goes and the open room is cleared before the first wait, so the contacts do not
    // keep the friend while the history is being cleared.
    removeFriend(peer);
    clearActiveRoom(QString::number(peer));
    std::shared_ptr<ChatLocalRepository> repository = ChatStoreHub(*this).local();
    QCoro::Task<> clearing = repository->clearDirectRoomOnFriendDeleted(messageClearRev, peer);
    co_await std::move(clearing);
    // A changed session means the list may belong to another login by now, so neither the room
    // removal nor the refreshes may run.
    if (!self || session != m_session) {
        co_return;
    }
    removeRoom(QString::number(peer), ChatType::direct);
    // QCoro tasks start when called, so the three refreshes overlap; awaiting them one by one only
    // collects their ends.
    QCoro::Task<> rooms = refreshChatRooms();
    QCoro::Task<> friends = m_contacts->friendsPager().refresh();
    QCoro::Task<> requests = m_contacts->friendRequestsPager().refresh();
    co_await std::move(rooms);
    co_await std::move(friends);
    co_await std::move(requests);
}

QCoro::Task<> ChatStoreHub::onFriendRequest(std::optional<Json> payload, const Json&) {
    // The payload names who asked; only its arrival is logged.
    logDebug(kChatStoreHubTag, QStringLiteral("收到 FriendRequest"));
    // Taken before the waits, since m_store may refer to a destroyed store afterwards; from then
    // on only this pointer is used.
    QPointer<ChatStore> store(&m_store);
    // An instantly accepted request has already made a friend, so friends and rooms are refreshed.
    // Any other request, or one without a payload, refreshes the request list.
    if (payload && boolField(*payload, "instantAccepted")) {
        QCoro::Task<> friends = m_store.m_contacts->friendsPager().refresh(true);
        QCoro::Task<> rooms = m_store.refreshChatRooms();
        co_await std::move(friends);
        co_await std::move(rooms);
        if (store) {
            Q_EMIT store->changed();
        }
        co_return;
    }
    QCoro::Task<> requests = m_store.m_contacts->friendRequestsPager().refresh(true);
    co_await std::move(requests);
    if (!store) {
        co_return;
    }
    Q_EMIT store->changed();
    logDebug(kChatStoreHubTag,
             QStringLiteral("新朋友已刷新 total=") + QString::number(store->pendingFriendRequestCount()));
}

// --- session ---

QCoro::Task<> ChatStoreHub::onLoginSessionKicked(std::optional<Json> payload, const Json&) {
    // Only the arrival is logged: the payload carries session nonces.
    logDebug(kChatStoreHubTag, QStringLiteral("收到 LoginSessionKicked"));
    // With no details to compare, the kick is taken as meant for this login.
    if (!payload) {
        QCoro::Task<> leaving = signOut();
        co_await std::move(leaving);
        co_return;
    }
    const Json& map = *payload;
    const Json keepValue = field(map, "keepLoginDevice");
    const QString keep = DeviceIdentity::normalizeLoginSessionDevice(
        keepValue.is_null() ? std::nullopt : std::optional<QString>(textField(map, "keepLoginDevice")));
    // Both devices must be known before they are compared; otherwise two devices reading "unknown"
    // would count as the same one and the kick would be ignored.
    if (!keep.isEmpty() && keep != QLatin1String("unknown")) {
        const QString mine =
            DeviceIdentity::normalizeLoginSessionDevice(StorageProvider::getLoginSessionDevice());
        if (!mine.isEmpty() && mine != QLatin1String("unknown") && mine == keep) {
            logDebug(kChatStoreHubTag, QStringLiteral("LoginSessionKicked: keepLoginDevice 命中本机，忽略"));
            co_return;
        }
    }
    const QString ownNonce = StorageProvider::getSessionNonce().value_or(QString()).trimmed();
    const Json nonces = field(map, "kickedSessionNonces");
    if (nonces.is_array()) {
        QSet<QString> kicked;
        for (const Json& element : nonces) {
            // A nonce that is not a string is compared by its JSON text, so the number 42 matches
            // a stored "42".
            const QString text = (element.is_string() ? QString::fromStdString(element.get<std::string>())
                                                      : QString::fromStdString(element.dump()))
                                     .trimmed();
            if (!text.isEmpty()) {
                kicked.insert(text);
            }
        }
        // When a list is given, only a login whose own nonce is in it signs out; an empty list or
        // an empty own nonce means staying. Without a list the code goes on to sign out.
        if (ownNonce.isEmpty() || !kicked.contains(ownNonce)) {
            logDebug(kChatStoreHubTag, QStringLiteral("LoginSessionKicked: 本端不在 kickedSessionNonces，忽略"));
            co_return;
        }
    }
    QCoro::Task<> leaving = signOut();
    co_await std::move(leaving);
}

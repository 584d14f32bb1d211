/*
 * Keeps one messaging client logged in as one user, keeps that user's rooms entered across lost
 * connections, and turns the client's callbacks into events(). A caller sets the factory, awaits
 * ensureLogin(), then enters rooms and sends. m_rooms and m_roomOrder record the entered rooms,
 * and m_stale those that need entering again. A lost connection marks the rooms stale, renews the
 * token, logs in again and re-enters them. signOut() raises m_generation, by which a login still
 * running learns that its user has gone.
 */
#include "live/live_im_service.h"

#include "call/rtc_token_renewer.h"
#include "live/live_api.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const QString kLiveImTag = QStringLiteral("[LiveIm]");
const QString kLiveImRenewTag = QStringLiteral("LiveIm");

QString codeText(const QString& prefix, int code) {
    return prefix + u'(' + QString::number(code) + u')';
}

// At most `max` characters, never half a surrogate pair.
QString leftChars(const QString& text, int max) {
    // Sizes count UTF-16 units, and max must be at least 1. With max 4 and a surrogate pair at
    // indexes 3 and 4, the cut falls at 3, so the pair is dropped whole.
    if (text.size() <= max) {
        return text;
    }
    const int n = text.at(max - 1).isHighSurrogate() ? max - 1 : max;
    return text.left(n);
}

// A string comes without its quotes and null as none; anything else comes as its JSON text, so the
// number 5 and the string "5" both read as 5.
std::optional<QString> jsonText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return std::nullopt;
    }
    return QString::fromStdString(value.dump());
}

// An address that is too long is left out instead of cut, since a shortened one would no longer
// lead to the picture.
std::optional<QString> sentAvatar(const std::optional<QString>& avatar) {
    if (avatar && avatar->size() > LiveImService::maxSentAvatarLength) {
        return std::nullopt;
    }
    return avatar;
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

} // namespace

LiveImService::LiveImService(QObject* parent)
    : QObject(parent) {}

LiveImService::~LiveImService() = default;

void LiveImService::setClientFactory(ClientFactory factory) {
    m_factory = std::move(factory);
}

std::optional<QString> LiveImService::loggedInUserId() const {
    return m_userId;
}

// The check to make before work that needs a login. m_userId is empty during a change of user and
// after a disconnect, so a client alone is not enough.
RoomMessagingClient& LiveImService::requireIm() const {
    if (!m_client || !m_userId) {
        throw LiveApiError::refusal(QStringLiteral("聊天室未登录"));
    }
    return *m_client;
}

QString LiveImService::extendedDataOf(const QString& name, const std::optional<QString>& avatar,
                                      qint64 level) {
    // chatFrom() reads these same keys on the receiving side, so the two must change together. An
    // avatar that is too long and a level of 0 or less are left out.
    Json data{{"n", leftChars(name, maxNameLength).toStdString()}};
    if (const std::optional<QString> a = sentAvatar(avatar)) {
        data["a"] = a->toStdString();
    }
    if (level > 0) {
        data["lv"] = level;
    }
    return QString::fromStdString(data.dump());
}

QCoro::Task<> LiveImService::ensureLogin(qint64 appId, std::optional<QString> avatarUrl, QString token,
                                         QString userId, QString userName) {
    for (;;) {
        // Tested again after each wait, because another caller may have logged this user in
        // meanwhile.
        if (m_userId == userId) {
            co_return;
        }
        if (!m_login.isRunning()) {
            break;
        }
        // The empty task is passed to get hold of the login already running, not to start one.
        QCoro::Task<> running = m_login.run([]() -> QCoro::Task<> { co_return; });
        // The same user's login is shared, and so is its end: if it fails, this caller gets the
        // same error.
        if (m_loginFor == userId) {
            co_await std::move(running);
            co_return;
        }
        // Another user's login: wait for it, whatever its end, then log in as this one.
        QCoro::Task<bool> waiting =
            bestEffort(std::move(running), kLiveImTag, QStringLiteral("earlier login"));
        co_await std::move(waiting);
    }
    // Set before the login starts, so that a caller arriving during it can tell whose login it is.
    // No co_await stands between the isRunning() test and run(), so two callers that waited cannot
    // both start one.
    m_loginFor = userId;
    QCoro::Task<> logging = m_login.run([this, appId, userId, userName, token, avatarUrl] {
        return login(appId, userId, userName, token, avatarUrl);
    });
    co_await std::move(logging);
}

void LiveImService::installHandlers() {
    m_client->setMessagesReceivedHandler(
        [this](const std::vector<RoomMessage>& messages, RoomConversationType type, bool offline,
               const QString& conversationId) { onMessages(messages, type, offline, conversationId); });
    m_client->setMembersJoinedHandler([this](const std::vector<RoomMember>& members, const QString& roomId) {
        // An empty list would announce nobody, so it gives no event.
        if (!members.empty()) {
            Q_EMIT events(LiveImMembersJoined{roomId, members});
        }
    });
    // The login still stands at this point, so the new token is handed to the running client and
    // no user id is needed.
    m_client->setTokenWillExpireHandler(
        [this](int) { spawnDetached(this, renewInBackground(false, QString()), kLiveImTag); });
    m_client->setConnectionStateChangedHandler(
        [this](RoomConnectionState state, RoomConnectionEvent event) { onConnectionState(state, event); });
    m_client->setRoomStateChangedHandler(
        [this](RoomState state, RoomStateEvent event, const QString& roomId) {
            onRoomState(state, event, roomId);
        });
}

// The strings are taken by value, as in the other tasks here: a reference could outlive its string
// once the coroutine suspends. The generation is read before the first co_await, so a sign-out at
// any later wait shows up as a difference.
QCoro::Task<> LiveImService::login(qint64 appId, QString userId, QString userName, QString token,
                                   std::optional<QString> avatarUrl) {
    const quint64 generation = m_generation;
    userName = leftChars(userName, maxNameLength);
    avatarUrl = sentAvatar(avatarUrl);
    // The client is made once and kept for later users, so its handlers are installed once and
    // appId matters only to the login that creates it.
    if (!m_client) {
        m_client = m_factory ? m_factory(appId) : nullptr;
        if (!m_client) {
            throw LiveApiError::refusal(QStringLiteral("聊天室初始化失败"));
        }
        installHandlers();
    }
    if (m_userId) {
        // Cleared before the logout is awaited, so that requireIm() refuses sends and entries
        // meanwhile. The rooms go too, or they would be entered again in the next user's name.
        m_userId.reset();
        forgetRooms();
        // The previous user's logout failing (a dead socket) does not stop the next user's login, and its
        // error is no text for a person.
        QCoro::Task<bool> loggingOut = bestEffort(m_client->logout(), kLiveImTag, QStringLiteral("logout"));
        co_await std::move(loggingOut);
    }
    std::optional<int> refused;
    try {
        QCoro::Task<> loggingIn = m_client->login(userId, userName, token);
        co_await std::move(loggingIn);
    } catch (const RoomMessagingError& e) {
        refused = e.code();
    }
    if (refused) {
        throw LiveApiError::refusal(codeText(QStringLiteral("聊天室登录失败"), *refused));
    }
    // m_userId was still empty when signOut() ran, so signOut() had nobody to log out and the
    // logout falls to this login.
    if (generation != m_generation) {
        // Signed out while the login ran: that user must not stay logged in.
        QCoro::Task<bool> out = bestEffort(m_client->logout(), kLiveImTag, QStringLiteral("logout"));
        co_await std::move(out);
        throw LiveApiError::refusal(QStringLiteral("聊天室未登录"));
    }
    m_userId = userId;
    m_userName = userName;
    // The login already counts here, so a picture that cannot be set does not fail it.
    if (avatarUrl && !avatarUrl->isEmpty()) {
        QCoro::Task<bool> avatar = bestEffort(m_client->updateUserAvatarUrl(*avatarUrl), kLiveImTag,
                                              QStringLiteral("updateUserAvatarUrl"));
        co_await std::move(avatar);
    }
}

QCoro::Task<> LiveImService::enterRoom(QString roomId, QString roomName) {
    RoomMessagingClient& im = requireIm();
    // The room title as the room's name: a title from the service may be of any length.
    roomName = leftChars(roomName, maxNameLength);
    std::optional<int> refused;
    try {
        QCoro::Task<> entering = im.enterRoom(roomId, roomName);
        co_await std::move(entering);
    } catch (const RoomMessagingError& e) {
        refused = e.code();
    }
    if (refused) {
        throw LiveApiError::refusal(codeText(QStringLiteral("进入聊天室失败"), *refused));
    }
    // Recorded only after a successful entry: a refused room must not be entered again after a
    // reconnect or take the retry path in sendChat().
    rememberRoom(roomId, roomName);
    m_stale.remove(roomId);
}

QCoro::Task<> LiveImService::leaveRoom(QString roomId) {
    // Dropped first, and also when logged out, so that no later login enters the room again. A
    // re-entry in progress finds the record gone and leaves the room itself.
    dropRoom(roomId);
    if (!m_client || !m_userId) {
        co_return;
    }
    QCoro::Task<bool> leaving =
        bestEffort(m_client->leaveRoom(roomId), kLiveImTag, QStringLiteral("leaveRoom ") + roomId);
    co_await std::move(leaving);
}

// One attempt, used for both tries of sendChat(). It asks requireIm() again because the login may
// end between them, and lets the client's error through so that sendChat() can read its code.
QCoro::Task<RoomMessage> LiveImService::sendOnce(QString roomId, QString text, QString extendedData) {
    RoomMessagingClient& im = requireIm();
    RoomMessage message;
    message.kind = RoomMessageKind::barrage;
    message.text = text;
    message.extendedData = extendedData;
    QCoro::Task<RoomMessage> sending = im.sendMessage(std::move(message), roomId);
    co_return co_await std::move(sending);
}

QCoro::Task<LiveChatMessage> LiveImService::sendChat(QString roomId, QString text,
                                                     std::optional<QString> avatar, qint64 level,
                                                     QString name) {
    requireIm();
    text = leftChars(text, maxSentChatLength);
    const QString extendedData = extendedDataOf(name, avatar, level);
    std::optional<RoomMessage> sent;
    // The code is carried out of the catch block because C++ allows no co_await in a handler, and
    // the retry needs one.
    std::optional<int> refused;
    try {
        QCoro::Task<RoomMessage> sending = sendOnce(roomId, text, extendedData);
        sent = co_await std::move(sending);
    } catch (const RoomMessagingError& e) {
        refused = e.code();
    }
    if (sent) {
        co_return chatFrom(*sent, text);
    }
    // runReentry() does nothing for a room without a record, so a retry could not help. refused
    // holds a code here: an attempt that neither sent nor threw RoomMessagingError has left by its
    // own exception.
    if (!m_rooms.contains(roomId)) {
        throw LiveApiError::refusal(codeText(QStringLiteral("发送失败"), *refused));
    }
    logDebug(kLiveImTag, QStringLiteral("sendChat %1, re-enter room %2 and retry").arg(*refused).arg(roomId));
    try {
        QCoro::Task<> reentering = reenter(roomId);
        co_await std::move(reentering);
        QCoro::Task<RoomMessage> again = sendOnce(roomId, text, extendedData);
        sent = co_await std::move(again);
    } catch (const RoomMessagingError& e) {
        // A failed re-entry and a failed second send both end here, and the newer code replaces
        // the first in the message.
        refused = e.code();
    }
    if (!sent) {
        throw LiveApiError::refusal(codeText(QStringLiteral("发送失败"), *refused));
    }
    co_return chatFrom(*sent, text);
}

// Without a client the answer is 0, not a refusal; an error from the client itself reaches the
// caller.
QCoro::Task<qint64> LiveImService::onlineCount(QString roomId) {
    if (!m_client) {
        co_return 0;
    }
    QCoro::Task<qint64> counting = m_client->queryRoomOnlineMemberCount(roomId);
    co_return co_await std::move(counting);
}

QCoro::Task<std::vector<RoomMember>> LiveImService::recentMembers(QString roomId, int count) {
    if (!m_client) {
        co_return {};
    }
    QCoro::Task<std::vector<RoomMember>> listing = m_client->queryRoomMemberList(roomId, count);
    co_return co_await std::move(listing);
}

QCoro::Task<> LiveImService::signOut() {
    // The generation and the state change before the first co_await, so whatever runs during the
    // logout already finds the user signed out. The old id is kept in previous because m_userId no
    // longer tells whether there is someone to log out.
    ++m_generation;
    const std::optional<QString> previous = m_userId;
    m_userId.reset();
    m_userName.clear();
    forgetRooms();
    m_login.detach();
    RtcTokenRenewer::forget(QString());
    if (previous && m_client) {
        QCoro::Task<bool> out = bestEffort(m_client->logout(), kLiveImTag, QStringLiteral("logout"));
        co_await std::move(out);
    }
}

// Drops the client without a logout. The factory goes too, so the next login is refused unless a
// new one is set.
void LiveImService::resetForTests() {
    ++m_generation;
    m_client.reset();
    m_factory = nullptr;
    m_userId.reset();
    m_userName.clear();
    forgetRooms();
    m_login.detach();
    m_state = RoomConnectionState::disconnected;
}

void LiveImService::forgetRooms() {
    m_rooms.clear();
    m_roomOrder.clear();
    m_stale.clear();
    m_reentries.clear();
}

void LiveImService::rememberRoom(const QString& roomId, const QString& roomName) {
    // A room entered again gets its new name but keeps its place; without the test its id would
    // stand in m_roomOrder twice.
    if (!m_rooms.contains(roomId)) {
        m_roomOrder.append(roomId);
    }
    m_rooms.insert(roomId, roomName);
}

void LiveImService::dropRoom(const QString& roomId) {
    m_rooms.remove(roomId);
    m_roomOrder.removeAll(roomId);
    m_stale.remove(roomId);
    // A running re-entry keeps its own state and still ends; only the record goes.
    m_reentries.remove(roomId);
}

// Picks what to do with the fresh token: log the lost user in again, or hand the token to a client
// that is still logged in.
QCoro::Task<> LiveImService::renewInBackground(bool relogin, QString previousUserId) {
    RtcTokenRenewer::Apply apply;
    if (relogin) {
        apply = [this, previousUserId](QString token) { return this->relogin(previousUserId, token); };
    } else {
        apply = [this](QString token) { return applyToken(token); };
    }
    QCoro::Task<bool> renewing = RtcTokenRenewer::renew(QString(), std::move(apply), kLiveImRenewTag);
    co_await std::move(renewing);
}

QCoro::Task<> LiveImService::applyToken(QString token) {
    if (!m_client) {
        co_return;
    }
    QCoro::Task<> renewing = m_client->renewToken(token);
    co_await std::move(renewing);
}

QCoro::Task<> LiveImService::relogin(QString userId, QString token) {
    // Fetching the token took time: if a user is logged in by now, or a login is running, that one
    // wins.
    if (m_userId || m_login.isRunning() || !m_client) {
        co_return;
    }
    m_loginFor = userId;
    const quint64 generation = m_generation;
    QCoro::Task<> logging =
        m_login.run([this, userId, token, generation] { return reloginOnce(userId, token, generation); });
    co_await std::move(logging);
}

QCoro::Task<> LiveImService::reloginOnce(QString userId, QString token, quint64 generation) {
    // The name comes from the earlier login: a disconnect clears m_userId but leaves m_userName.
    QCoro::Task<> loggingIn = m_client->login(userId, m_userName, token);
    co_await std::move(loggingIn);
    // Signed out during the login, so it is undone and m_userId stays empty.
    if (generation != m_generation) {
        QCoro::Task<bool> out = bestEffort(m_client->logout(), kLiveImTag, QStringLiteral("logout"));
        co_await std::move(out);
        co_return;
    }
    m_userId = userId;
    // Rooms are not taken to survive a new login, so each recorded one is marked before the
    // re-entry starts.
    for (const QString& roomId : std::as_const(m_roomOrder)) {
        m_stale.insert(roomId);
    }
    reenterStaleRooms();
}

void LiveImService::reenterStaleRooms() {
    if (!m_userId) {
        return;
    }
    // A copy, because a re-entry that succeeds removes its room from m_stale, which could happen
    // while this loop still runs.
    const QSet<QString> stale = m_stale;
    for (const QString& roomId : stale) {
        // The lambda takes its values as parameters, which the coroutine keeps in its own frame.
        // Captures would die with the temporary lambda while the coroutine still waits.
        // bestEffort() is applied per room, so one room's failure does not hold up the others.
        spawnDetached(
            this,
            [](LiveImService* self, QString id) -> QCoro::Task<> {
                QCoro::Task<bool> reentering =
                    bestEffort(self->reenter(id), kLiveImTag, QStringLiteral("re-enter room ") + id);
                co_await std::move(reentering);
            }(this, roomId),
            kLiveImTag);
    }
}

QCoro::Task<> LiveImService::reenter(QString roomId) {
    // Each room has its own entry in m_reentries, used by both the retry in sendChat() and the
    // re-entry after a reconnect. The task is held locally because dropRoom() may remove that
    // entry during the wait.
    QCoro::Task<> running = m_reentries[roomId].run([this, roomId] { return runReentry(roomId); });
    co_await std::move(running);
}

QCoro::Task<> LiveImService::runReentry(QString roomId) {
    // Left before the re-entry began, so there is nothing to enter.
    if (!m_rooms.contains(roomId)) {
        co_return;
    }
    RoomMessagingClient& im = requireIm();
    QCoro::Task<> entering = im.enterRoom(roomId, m_rooms.value(roomId));
    co_await std::move(entering);
    if (!m_rooms.contains(roomId)) {
        // Left while the entry ran: leave again, or the user stays counted in a room he left.
        if (m_client && m_userId) {
            QCoro::Task<bool> leaving =
                bestEffort(m_client->leaveRoom(roomId), kLiveImTag, QStringLiteral("leaveRoom ") + roomId);
            co_await std::move(leaving);
        }
        co_return;
    }
    // Reached only after a successful entry. A failed one leaves the mark, and the next connected
    // state or login tries the room again.
    m_stale.remove(roomId);
}

void LiveImService::onMessages(const std::vector<RoomMessage>& messages, RoomConversationType type,
                               bool offline, const QString& conversationId) {
    // Messages of other conversation types and those flagged offline are dropped, so an old room
    // command is not carried out late. From here on conversationId serves as the room id.
    if (type != RoomConversationType::room || offline) {
        return;
    }
    for (const RoomMessage& message : messages) {
        if (std::optional<LiveImIncoming> item = parse(conversationId, message)) {
            Q_EMIT events(*item);
        }
    }
}

void LiveImService::onConnectionState(RoomConnectionState state, RoomConnectionEvent event) {
    m_state = state;
    if (state == RoomConnectionState::connected) {
        // Without a logged-in user this does nothing; reloginOnce() then starts the re-entries
        // once its login is through.
        reenterStaleRooms();
        return;
    }
    if (state != RoomConnectionState::disconnected) {
        return;
    }
    // signOut() and a change of user clear m_userId before they log out, so a disconnect that
    // follows finds no previous user and starts no new login.
    const std::optional<QString> previous = m_userId;
    m_userId.reset();
    // These three events lead to a new login. After another one the user stays logged out until
    // ensureLogin() is called again.
    const bool lost = event == RoomConnectionEvent::tokenExpired ||
                      event == RoomConnectionEvent::interrupted || event == RoomConnectionEvent::loginTimeout;
    if (!previous || !lost) {
        return;
    }
    for (const QString& roomId : std::as_const(m_roomOrder)) {
        m_stale.insert(roomId);
    }
    spawnDetached(this, renewInBackground(true, *previous), kLiveImTag);
}

void LiveImService::onRoomState(RoomState state, RoomStateEvent event, const QString& roomId) {
    // A single room can drop while the connection holds. A room without a record was left or never
    // entered, so it is not marked.
    const bool dropped = event == RoomStateEvent::interrupted || event == RoomStateEvent::disconnected ||
                         event == RoomStateEvent::connectTimeout;
    if (state != RoomState::disconnected || !m_rooms.contains(roomId) || !dropped) {
        return;
    }
    m_stale.insert(roomId);
    // Without a connection or a login the mark just waits for onConnectionState() or reloginOnce()
    // to act on it.
    if (m_state == RoomConnectionState::connected && m_userId) {
        reenterStaleRooms();
    }
}

std::optional<LiveImIncoming> LiveImService::parse(const QString& roomId, const RoomMessage& message) const {
    // Blank text is dropped for the text kind and for commands, but a barrage passes as it is.
    switch (message.kind) {
    case RoomMessageKind::barrage:
        return LiveImChat{roomId, chatFrom(message, message.text)};
    case RoomMessageKind::text:
        if (isBlank(message.text)) {
            return std::nullopt;
        }
        return LiveImChat{roomId, chatFrom(message, message.text)};
    case RoomMessageKind::command: {
        // Only the service's own user commands a room; anyone else's command would kick or end it for all.
        // A login answer that named no system user leaves no one to trust, a sender-less command included.
        const QString systemUser = m_client ? m_client->systemUserId() : QString();
        if (systemUser.isEmpty() || message.senderUserId != systemUser) {
            logDebug(kLiveImTag, QStringLiteral("command from %1 dropped").arg(message.senderUserId));
            return std::nullopt;
        }
        // The client may have read the command already, off the UI thread.
        const QString text = message.command ? QString() : QString::fromUtf8(message.bytes);
        // An object with a string "type" becomes a server event. Any other command falls through
        // to a chat line, so the plain bytes "hello" show as text.
        if (std::optional<LiveImEvent> event =
                message.command ? serverEventOf(message.command) : decodeServerEvent(text)) {
            return LiveImServerEvent{roomId, *event};
        }
        if (message.command) {
            // A JSON object that is no event.
            return LiveImChat{roomId, chatFrom(message, QString::fromUtf8(message.bytes))};
        }
        if (isBlank(text)) {
            return std::nullopt;
        }
        return LiveImChat{roomId, chatFrom(message, text)};
    }
    case RoomMessageKind::other:
        break;
    }
    return std::nullopt;
}

// The text comes separately because a command carries it in its bytes and sendChat() passes the
// text it cut. Extended data that is no JSON object costs just the name, avatar and level, not the
// message.
LiveChatMessage LiveImService::chatFrom(const RoomMessage& message, const QString& text) {
    LiveChatMessage line;
    line.id = message.messageId;
    line.kind = LiveChatKind::chat;
    line.text = text;
    line.senderId = message.senderUserId;
    const Json data = JsonParse::parseOrDiscarded(message.extendedData.toStdString());
    if (data.is_object()) {
        if (const auto n = data.find("n"); n != data.end()) {
            // Cut again on receipt, since the sender's side cannot be relied on to have kept the
            // limit.
            line.senderName = leftChars(jsonText(*n).value_or(QString()), maxNameLength);
        }
        if (const auto a = data.find("a"); a != data.end()) {
            line.avatar = jsonText(*a);
        }
        if (const auto lv = data.find("lv"); lv != data.end()) {
            bool ok = false;
            // Both 5 and "5" give level 5; "abc", 5.5, a negative number and one above maxLevel
            // give 0.
            const qint64 level = jsonText(*lv).value_or(QString()).trimmed().toLongLong(&ok);
            line.wealthLevel = ok && level >= 0 && level <= maxLevel ? level : 0;
        }
    }
    // A missing, null or empty name falls back to the id, so sender 1001 shows as 用户1001.
    if (line.senderName.isEmpty()) {
        line.senderName = QStringLiteral("用户") + line.senderId;
    }
    return line;
}

std::optional<LiveImEvent> LiveImService::decodeServerEvent(const QString& text) {
    Json json = JsonParse::parseOrDiscarded(text.toStdString());
    if (!json.is_object()) {
        return std::nullopt;
    }
    return serverEventOf(std::make_shared<const Json>(std::move(json)));
}

// Without a string "type" there is no event. Missing data, or data that is no object, still makes
// an event, but with a null data pointer. Otherwise that pointer addresses the inner object while
// owning the whole command, which keeps the data valid as long as the event lives.
std::optional<LiveImEvent> LiveImService::serverEventOf(const std::shared_ptr<const Json>& command) {
    const auto type = command->find("type");
    if (type == command->end() || !type->is_string()) {
        return std::nullopt;
    }
    const auto data = command->find("data");
    // The event shares the command's data rather than copying it.
    return LiveImEvent(
        QString::fromStdString(type->get<std::string>()),
        data != command->end() && data->is_object() ? std::shared_ptr<const Json>(command, &*data) : nullptr);
}

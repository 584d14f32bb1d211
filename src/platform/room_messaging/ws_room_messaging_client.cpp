/*
 * Carries a live room's messaging as JSON text over one WebSocket. Outgoing calls go through
 * request(), which numbers each body, parks a completer in m_pending under that number and
 * suspends until onFrame() finds the matching answer or the wait ends. Incoming text gathers in
 * m_inbox, is decoded in batches by drainInbox() and then becomes either an answer or an event
 * callback. login() has to come first, as it alone opens the socket, and the other calls throw
 * while there is none. Coroutines here can outlive the client, so they hold a QPointer to it and
 * check that before touching members after a wait.
 */
#include "platform/room_messaging/ws_room_messaging_client.h"

#include "utils/async/completer.h"
#include "utils/async/offload.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"
#include "utils/net/web_socket_link.h"

#include <nlohmann/json.hpp>

#include <QScopeGuard>

namespace {

const QString kRoomMessagingTag = QStringLiteral("[RoomMessaging]");

// A missing key and a value of another type both read as an empty string, so {"id": 5} gives an
// empty id instead of an exception.
QString textAt(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Fields that are absent stay empty, so an incomplete entry still yields a message. An unknown
// kind becomes other and keeps its text like barrage and text do.
RoomMessage messageFrom(const nlohmann::ordered_json& json) {
    RoomMessage m;
    m.messageId = textAt(json, "id");
    m.senderUserId = textAt(json, "sender");
    const QString kind = textAt(json, "kind");
    m.kind = kind == u"barrage"   ? RoomMessageKind::barrage
             : kind == u"text"    ? RoomMessageKind::text
             : kind == u"command" ? RoomMessageKind::command
                                  : RoomMessageKind::other;
    m.extendedData = textAt(json, "ext");
    if (m.kind == RoomMessageKind::command) {
        const auto text = json.find("text");
        if (text != json.end() && text->is_string()) {
            // A command keeps its raw bytes whatever they hold, but the parsed form is set only
            // for a JSON object. With the text "[1]" the bytes are kept and m.command stays unset,
            // so readers must check it.
            const std::string& bytes = text->get_ref<const std::string&>();
            m.bytes = QByteArray::fromStdString(bytes);
            nlohmann::ordered_json command = JsonParse::parseOrDiscarded(bytes);
            if (command.is_object()) {
                m.command = std::make_shared<const nlohmann::ordered_json>(std::move(command));
            }
        }
    } else {
        m.text = textAt(json, "text");
    }
    return m;
}

// Anything but an array gives an empty list, and entries that are not objects are skipped. An
// object without an id is still listed, with that field empty.
std::vector<RoomMember> membersFrom(const nlohmann::ordered_json& list) {
    std::vector<RoomMember> members;
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (entry.is_object()) {
                members.push_back({textAt(entry, "id"), textAt(entry, "name"), textAt(entry, "avatar")});
            }
        }
    }
    return members;
}

// A name that is missing or not recognised counts as interrupted, so a new service event still
// reads as a lost connection.
RoomConnectionEvent connectionEventOf(const QString& name) {
    if (name == u"kickedOut") {
        return RoomConnectionEvent::kickedOut;
    }
    if (name == u"tokenExpired") {
        return RoomConnectionEvent::tokenExpired;
    }
    if (name == u"loginTimeout") {
        return RoomConnectionEvent::loginTimeout;
    }
    if (name == u"success") {
        return RoomConnectionEvent::success;
    }
    return RoomConnectionEvent::interrupted;
}

// Has the same fallback as connectionEventOf: unknown names become interrupted.
RoomStateEvent roomEventOf(const QString& name) {
    if (name == u"disconnected") {
        return RoomStateEvent::disconnected;
    }
    if (name == u"connectTimeout") {
        return RoomStateEvent::connectTimeout;
    }
    if (name == u"kickedOut") {
        return RoomStateEvent::kickedOut;
    }
    return RoomStateEvent::interrupted;
}

// One frame after decoding. For a message event the "messages" array is moved out of json into
// messages; for other frames messages is empty.
struct DecodedFrame {
    nlohmann::ordered_json json;
    std::vector<RoomMessage> messages; // a message event's
};

// Runs on any thread: frames above the service's limit and unreadable ones are left out.
std::vector<DecodedFrame> decodeFrames(const QStringList& frames) {
    std::vector<DecodedFrame> decoded;
    decoded.reserve(size_t(frames.size()));
    for (const QString& text : frames) {
        // The limit is in UTF-8 bytes, so the size is taken after conversion: 30,000 characters of
        // three bytes each make 90,000 bytes and are dropped, though the QString holds only 30,000
        // units. A frame of exactly 65,536 bytes passes.
        const std::string bytes = text.toStdString();
        if (qint64(bytes.size()) > WsRoomMessagingClient::maxFrameBytes) {
            logDebug(kRoomMessagingTag, QStringLiteral("frame of %1 bytes dropped").arg(bytes.size()));
            continue;
        }
        DecodedFrame frame;
        frame.json = JsonParse::parseOrDiscarded(bytes);
        if (!frame.json.is_object()) {
            continue;
        }
        if (const auto ev = frame.json.find("ev"); ev != frame.json.end() && *ev == "message") {
            if (const auto list = frame.json.find("messages"); list != frame.json.end() && list->is_array()) {
                for (const auto& entry : *list) {
                    if (entry.is_object()) {
                        frame.messages.push_back(messageFrom(entry));
                    }
                }
                // Read: it is freed here rather than on the UI thread.
                frame.json.erase(list);
            }
        }
        decoded.push_back(std::move(frame));
    }
    return decoded;
}

} // namespace

// Only stores its arguments. The address is first resolved when a login needs a connection.
WsRoomMessagingClient::WsRoomMessagingClient(qint64 appId, Address address, QObject* parent)
    : QObject(parent)
    , m_appId(appId)
    , m_address(std::move(address)) {}

WsRoomMessagingClient::~WsRoomMessagingClient() {
    if (m_link) {
        // Signals are cut before the abort, so closing the socket cannot call onClosed on an
        // object being destroyed.
        m_link->disconnect(this);
        m_link->abort();
        delete m_link;
    }
    failPending();
}

// Returns at once on a live connection. Otherwise it starts an attempt, or joins the one whose
// completer is in m_opening, and throws if that attempt fails.
QCoro::Task<> WsRoomMessagingClient::ensureOpen() {
    if (m_link && m_link->isConnected()) {
        co_return;
    }
    if (!m_opening) {
        QCoro::Task<QUrl> resolving = m_address();
        const QUrl url = co_await std::move(resolving);
        if (m_link) {
            // Without this, a late close signal from the old socket would reach onClosed and fail
            // the new attempt.
            m_link->disconnect(this);
            m_link->deleteLater();
        }
        // Set before open(), as the handlers for connected and disconnected settle the attempt
        // through this completer.
        m_opening = std::make_unique<Completer<void>>();
        m_reportedDisconnect = false;
        auto* link = new WebSocketLink(this);
        m_link = link;
        link->setMaxIncoming(maxReadFrameBytes, maxReadFrameBytes);
        connect(link, &WebSocketLink::connected, this, [this] {
            if (m_opening) {
                // Moved out first, so m_opening is already null if a waiter runs on from inside
                // complete(), and the completer lives until the call returns.
                std::unique_ptr<Completer<void>> opening = std::move(m_opening);
                opening->complete();
            }
        });
        connect(link, &WebSocketLink::textMessageReceived, this, &WsRoomMessagingClient::onText);
        connect(link, &WebSocketLink::disconnected, this, &WsRoomMessagingClient::onClosed);
        link->open(url, {});
    }
    QCoro::Task<> opened = m_opening->future();
    co_await std::move(opened);
}

// Returns the answer only when its "code" is 0; every other outcome is thrown. A limitMs of 0 sets
// no timer here, so the wait ends with an answer, with failPending() or with the caller's own
// limit.
QCoro::Task<WsRoomMessagingClient::Json> WsRoomMessagingClient::request(Json body, qint64 limitMs) {
    if (!m_link || !m_link->isConnected()) {
        throw RoomMessagingError(connectionLost, QStringLiteral("not connected"));
    }
    const qint64 seq = m_nextSeq++;
    const QString op = textAt(body, "op");
    body["seq"] = seq;
    // Measured after "seq" is added, so the check covers the exact bytes that go out. A number
    // spent on a refused frame is not reused, which does no harm, as numbers need only be
    // distinct.
    const std::string frame = body.dump();
    if (qint64(frame.size()) > maxFrameBytes) {
        logDebug(kRoomMessagingTag, op + QStringLiteral(" not sent: %1 bytes").arg(frame.size()));
        throw RoomMessagingError(requestTooLarge, op + QStringLiteral(" too large"));
    }
    Completer<Json> answer;
    // Registered before sending, so the answer finds its entry however soon it comes. The hash
    // holds a copy of the completer, and completing that copy wakes the wait on this one.
    m_pending.insert(seq, answer);
    m_link->sendTextMessage(QString::fromStdString(frame));
    // A silent or half-open socket would keep the caller waiting until TCP gives up.
    QPointer<WsRoomMessagingClient> self(this);
    Json reply;
    bool timedOut = false;
    try {
        QCoro::Task<Json> waiting = limitMs > 0 ? withTimeout(answer.future(), limitMs) : answer.future();
        reply = co_await std::move(waiting);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) {
        // The client may have been deleted during the wait. Removing the entry makes onFrame
        // ignore an answer that comes later.
        if (self) {
            m_pending.remove(seq);
        }
        logDebug(kRoomMessagingTag, op + QStringLiteral(" unanswered after %1 ms").arg(limitMs));
        throw RoomMessagingError(requestTimedOut, op + QStringLiteral(" timed out"));
    }
    const auto code = reply.find("code");
    // A missing or non-integer code counts as -1, so an answer of just {"seq": 3} is thrown as
    // refused and not taken for success.
    const int value = code != reply.end() && code->is_number_integer() ? code->get<int>() : -1;
    if (value != 0) {
        throw RoomMessagingError(value, textAt(reply, "op") + QStringLiteral(" refused"));
    }
    co_return reply;
}

void WsRoomMessagingClient::onText(const QString& text) {
    m_inbox.append(text);
    m_inboxChars += text.size();
    if (!m_draining) {
        // Set here and not in drainInbox(), so three frames arriving in one turn schedule one
        // drain. It also makes a close that comes before the drain has started wait for these
        // frames.
        m_draining = true;
        // The frames that come in this turn of the loop are decoded together.
        QMetaObject::invokeMethod(
            this, [this] { spawnDetached(this, drainInbox(), kRoomMessagingTag); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> WsRoomMessagingClient::drainInbox() {
    QPointer<WsRoomMessagingClient> self(this);
    // However the drain ends, the next frame that comes starts another.
    const auto stopped = qScopeGuard([&] {
        if (self) {
            m_draining = false;
        }
    });
    // Frames that arrive while a batch is on the worker collect in m_inbox and are taken by the
    // next round. Only one drain runs at a time, which keeps them in arrival order.
    while (!m_inbox.isEmpty()) {
        const QStringList frames = std::exchange(m_inbox, {});
        const qsizetype chars = std::exchange(m_inboxChars, 0);
        std::vector<DecodedFrame> decoded;
        // Two frames go to the worker however small they are; only a single one within the limit
        // is decoded in place.
        if (frames.size() == 1 && chars <= offloadInlineLimit) {
            decoded = decodeFrames(frames);
        } else {
            // The lambda refers to locals of this coroutine, so they must stay in place until the
            // worker is done, which the await below ensures.
            QCoro::Task<> decoding = runOnWorker([&decoded, &frames] { decoded = decodeFrames(frames); });
            co_await std::move(decoding);
            if (!self) {
                co_return;
            }
        }
        for (DecodedFrame& frame : decoded) {
            onFrame(frame.json, frame.messages);
            // A callback run by onFrame may delete the client, and the remaining frames then have
            // nowhere to go.
            if (!self) {
                co_return;
            }
        }
    }
    // Cleared before onClosed(), which would otherwise see a drain in progress and only put the
    // close off again.
    m_draining = false;
    if (std::exchange(m_closeWaiting, false)) {
        onClosed();
    }
}

void WsRoomMessagingClient::onFrame(Json& json, std::vector<RoomMessage>& messages) {
    // A frame with "ev" is an event even if it also has a "seq", so it never settles a request.
    if (json.contains("ev")) {
        onEvent(json, messages);
        return;
    }
    const auto seq = json.find("seq");
    if (seq == json.end() || !seq->is_number_integer()) {
        return;
    }
    const auto it = m_pending.find(seq->get<qint64>());
    // No entry means the request timed out, was failed or was already answered, so the frame is
    // dropped.
    if (it == m_pending.end()) {
        return;
    }
    // Copied out and erased before completing, so the table is already consistent if the waiting
    // request resumes at once and its caller sends another.
    Completer<Json> answer = it.value();
    m_pending.erase(it);
    answer.complete(std::move(json));
}

// Events whose callback is not set, and events with unknown names, are dropped without a trace.
void WsRoomMessagingClient::onEvent(const Json& event, std::vector<RoomMessage>& messages) {
    const QString ev = textAt(event, "ev");
    const QString room = textAt(event, "room");
    if (ev == u"message" && m_messages) {
        const auto offline = event.find("offline");
        // Only a literal true marks messages as offline; a missing flag or a 1 counts as live.
        const bool isOffline = offline != event.end() && offline->is_boolean() && offline->get<bool>();
        const RoomConversationType type =
            textAt(event, "type") == u"room" ? RoomConversationType::room : RoomConversationType::peer;
        m_messages(messages, type, isOffline, room);
    } else if (ev == u"joined" && m_joined) {
        m_joined(membersFrom(event.value("members", Json::array())), room);
    } else if (ev == u"tokenWillExpire" && m_expiry) {
        const auto remain = event.find("remain");
        m_expiry(remain != event.end() && remain->is_number_integer() ? remain->get<int>() : 0);
    } else if (ev == u"connection") {
        // Updated even without a callback. With these two flags set, the socket close that may
        // follow is not reported a second time.
        m_loggedIn = false;
        m_reportedDisconnect = true;
        if (m_connection) {
            m_connection(RoomConnectionState::disconnected, connectionEventOf(textAt(event, "event")));
        }
    } else if (ev == u"room" && m_roomState) {
        m_roomState(RoomState::disconnected, roomEventOf(textAt(event, "event")), room);
    }
}

// Settles everything that hung on the socket: first an attempt to open, then the waiting requests,
// and last the disconnect report.
void WsRoomMessagingClient::onClosed() {
    if (m_draining) {
        // Answers and events that came before the close are handed on first.
        m_closeWaiting = true;
        return;
    }
    logDebug(kRoomMessagingTag, QStringLiteral("socket closed"));
    if (m_opening) {
        std::unique_ptr<Completer<void>> opening = std::move(m_opening);
        opening->fail(
            std::make_exception_ptr(RoomMessagingError(connectionLost, QStringLiteral("no connection"))));
    }
    failPending();
    // Only an established login is reported as lost. If the socket closes while a login is still
    // under way, its caller gets the exception and the callback stays silent.
    const bool wasLoggedIn = m_loggedIn;
    m_loggedIn = false;
    if (wasLoggedIn && !m_reportedDisconnect && m_connection) {
        m_reportedDisconnect = true;
        m_connection(RoomConnectionState::disconnected, RoomConnectionEvent::interrupted);
    }
}

void WsRoomMessagingClient::dropLink() {
    if (m_link) {
        // Cut before the abort, so onClosed does not run and the waiting attempt fails with
        // requestTimedOut instead of connectionLost.
        m_link->disconnect(this);
        m_link->abort();
        m_link->deleteLater();
        m_link = nullptr;
    }
    if (m_opening) {
        std::unique_ptr<Completer<void>> opening = std::move(m_opening);
        opening->fail(
            std::make_exception_ptr(RoomMessagingError(requestTimedOut, QStringLiteral("no connection"))));
    }
    failPending();
    m_loggedIn = false;
}

void WsRoomMessagingClient::failPending() {
    // The table is emptied before any completer fails, so a request made by a resumed caller goes
    // into the new table and is neither failed here nor able to disturb the loop.
    const QHash<qint64, Completer<Json>> pending = std::exchange(m_pending, {});
    for (Completer<Json> answer : pending) {
        answer.fail(
            std::make_exception_ptr(RoomMessagingError(connectionLost, QStringLiteral("connection lost"))));
    }
}

QCoro::Task<> WsRoomMessagingClient::login(QString userId, QString userName, QString token) {
    // One limit for the connection and the answer together.
    QPointer<WsRoomMessagingClient> self(this);
    bool timedOut = false;
    try {
        // The 15 seconds are shared: if connecting takes 10, the answer has 5 left.
        QCoro::Task<> limited = withTimeout(openAndLogin(userId, userName, token), requestLimitMs);
        co_await std::move(limited);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) {
        // The socket is taken as dead, so a late answer cannot log in behind the caller's back and the next
        // login opens a new one.
        if (self) {
            dropLink();
        }
        logDebug(kRoomMessagingTag, QStringLiteral("login unanswered after %1 ms").arg(requestLimitMs));
        throw RoomMessagingError(requestTimedOut, QStringLiteral("login timed out"));
    }
}

QCoro::Task<> WsRoomMessagingClient::openAndLogin(QString userId, QString userName, QString token) {
    QCoro::Task<> opening = ensureOpen();
    co_await std::move(opening);
    // The login's own limit is the one around the whole of it.
    QCoro::Task<Json> asking = request(Json{{"op", "login"},
                                            {"appId", m_appId},
                                            {"user", userId.toStdString()},
                                            {"name", userName.toStdString()},
                                            {"token", token.toStdString()}},
                                       0);
    // A refused login throws here, so the state below stays as it was and no connected report is
    // made.
    const Json reply = co_await std::move(asking);
    m_systemUser = textAt(reply, "systemUser");
    // The flags are set before the callback, so code it runs already finds the client logged in.
    m_loggedIn = true;
    m_reportedDisconnect = false;
    if (m_connection) {
        m_connection(RoomConnectionState::connected, RoomConnectionEvent::success);
    }
}

QCoro::Task<> WsRoomMessagingClient::logout() {
    // Cleared before asking, so a socket that closes instead of answering is not reported as an
    // interruption. It stays cleared if the request throws. The socket itself is left open, and
    // the next login can reuse it.
    m_loggedIn = false;
    QCoro::Task<Json> asking = request(Json{{"op", "logout"}}, leaveLimitMs);
    co_await std::move(asking);
}

// Completes once the service accepts the token; a refusal or a timeout reaches the caller as
// RoomMessagingError.
QCoro::Task<> WsRoomMessagingClient::renewToken(QString token) {
    QCoro::Task<Json> asking = request(Json{{"op", "renew"}, {"token", token.toStdString()}});
    co_await std::move(asking);
}

QCoro::Task<> WsRoomMessagingClient::updateUserAvatarUrl(QString url) {
    QCoro::Task<Json> asking = request(Json{{"op", "avatar"}, {"url", url.toStdString()}});
    co_await std::move(asking);
}

QCoro::Task<> WsRoomMessagingClient::enterRoom(QString roomId, QString roomName) {
    QCoro::Task<Json> asking =
        request(Json{{"op", "enter"}, {"room", roomId.toStdString()}, {"name", roomName.toStdString()}});
    co_await std::move(asking);
}

QCoro::Task<> WsRoomMessagingClient::leaveRoom(QString roomId) {
    QCoro::Task<Json> asking =
        request(Json{{"op", "leave"}, {"room", roomId.toStdString()}}, leaveLimitMs);
    co_await std::move(asking);
}

QCoro::Task<RoomMessage> WsRoomMessagingClient::sendMessage(RoomMessage message, QString roomId) {
    // Every kind but text goes out as barrage.
    const char* kind = message.kind == RoomMessageKind::text ? "text" : "barrage";
    QCoro::Task<Json> asking = request(Json{{"op", "send"},
                                            {"room", roomId.toStdString()},
                                            {"kind", kind},
                                            {"text", message.text.toStdString()},
                                            {"ext", message.extendedData.toStdString()}});
    const Json reply = co_await std::move(asking);
    const auto sent = reply.find("message");
    // The service's copy of the message is preferred, as it can carry the id given to it. Without
    // one, the caller gets back the message it passed in.
    co_return sent != reply.end() && sent->is_object() ? messageFrom(*sent) : message;
}

QCoro::Task<qint64> WsRoomMessagingClient::queryRoomOnlineMemberCount(QString roomId) {
    QCoro::Task<Json> asking = request(Json{{"op", "count"}, {"room", roomId.toStdString()}});
    const Json reply = co_await std::move(asking);
    const auto count = reply.find("count");
    // An accepted answer without an integer count reads as 0, so 0 does not prove that the room is
    // empty.
    co_return count != reply.end() && count->is_number_integer() ? count->get<qint64>() : 0;
}

QCoro::Task<std::vector<RoomMember>> WsRoomMessagingClient::queryRoomMemberList(QString roomId, int count) {
    QCoro::Task<Json> asking =
        request(Json{{"op", "members"}, {"room", roomId.toStdString()}, {"count", count}});
    const Json reply = co_await std::move(asking);
    // An answer without "members" gives an empty list, not an error.
    co_return membersFrom(reply.value("members", Json::array()));
}

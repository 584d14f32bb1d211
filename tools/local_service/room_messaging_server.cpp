/*
 * Chat rooms over JSON text frames: a client's frame goes to onText, which answers with the
 * request's seq and may pass an event to other members through deliver. A connection logs in with
 * a token, then enters rooms the live desk grants. Membership is kept twice, in the peer's own set
 * and in m_rooms, and both must change together. m_peers holds the connected peers and is also the
 * test of whether a Peer pointer may still be used. Seated members without a socket are in m_rooms
 * but not in m_peers.
 */
#include "local_service/room_messaging_server.h"

#include "local_service/endpoint_support.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "local_service/service_timer.h"
#include "local_service/socket_peer.h"

#include <QDebug>
#include <QWebSocket>

#include <algorithm>

namespace localsvc {

namespace {

const char* kImTag = "[RoomMessaging]";

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

// At most `max` characters, never half a surrogate pair.
QString cutText(const QString& text, int max) {
    if (text.size() <= max) {
        return text;
    }
    // With max 64 the last character kept is at index 63; if that is the first half of a pair,
    // only 63 characters are kept.
    return text.left(text.at(max - 1).isHighSurrogate() ? max - 1 : max);
}

std::string nameOf(const QString& name) {
    return utf8Of(cutText(name, RoomMessagingServer::maxNameChars));
}

// Every text in the desk's event data cut: nicknames and titles there are what users wrote.
void cutTexts(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        // No more bytes than the limit: no more characters either, and nothing to convert.
        if (value.get_ref<const std::string&>().size() <= size_t(RoomMessagingServer::maxTextChars)) {
            return;
        }
        // More bytes than the limit settles nothing yet: 700 Chinese characters can take 2,100
        // bytes in UTF-8 and still be far below 2,000 characters.
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.size() > RoomMessagingServer::maxTextChars) {
            value = utf8Of(cutText(text, RoomMessagingServer::maxTextChars));
        }
    } else if (value.is_structured()) {
        for (auto& item : value) {
            cutTexts(item);
        }
    }
}

} // namespace

// A connection, or a seated member whose socket stays null.
struct RoomMessagingServer::Peer : SocketPeer {
    // Mirrors m_rooms, so leaveAll finds this peer's rooms without searching every room.
    QSet<QString> rooms;
    QString avatarUrl;
};

RoomMessagingServer::RoomMessagingServer(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {}

RoomMessagingServer::~RoomMessagingServer() {
    deletePeers(m_peers, this);
}

// The peer enters m_peers before its handlers are attached, because send and onClosed ignore a
// peer outside the set. The handlers keep the raw pointer, so the peer must live until onClosed
// has dealt with it.
void RoomMessagingServer::adopt(std::unique_ptr<QWebSocket> socket) {
    auto* peer = new Peer;
    peer->socket = std::move(socket);
    m_peers.insert(peer);
    adoptSocket(
        *peer->socket, this, maxFrameBytes, [this, peer](const QString& text) { onText(peer, text); },
        [this, peer] { onClosed(peer); });
}

void RoomMessagingServer::send(Peer* peer, const Json& message) {
    // Membership is tested before the socket is touched, as the pointer may be stale. A message
    // for a socket that isn't connected is dropped.
    if (m_peers.contains(peer) && peer->socket->state() == QAbstractSocket::ConnectedState) {
        peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
    }
}

// Only answers take the delay; events go straight through send. With a delay set, other members
// can hear of a message before its sender gets the answer.
void RoomMessagingServer::answer(Peer* peer, Json message) {
    if (m_delayMs <= 0) {
        send(peer, message);
        return;
    }
    ServiceTimer::singleShot(m_service.timerFactory(), m_delayMs, peer->timers.get(),
                             [this, peer, message] { send(peer, message); });
}

void RoomMessagingServer::onText(Peer* peer, const QString& text) {
    // The false makes broken JSON a discarded value instead of an exception. It isn't an object,
    // so it is dropped without an answer, as a bare number or array is.
    const Json request = Json::parse(text.toStdString(), nullptr, false);
    if (!request.is_object()) {
        return;
    }
    const QString op = stringField(request, "op");
    const Json seq = request.contains("seq") ? request["seq"] : Json();
    // Tested ahead of login, so a login can be silenced too. The count goes under the op's own
    // name even when the wildcard silenced it.
    if (m_silent.contains(op) || m_silent.contains(QStringLiteral("*"))) {
        ++m_unanswered[op];
        return;
    }
    const auto reply = [&](int code) {
        answer(peer, Json{{"op", utf8Of(op)}, {"seq", seq}, {"code", code}});
    };
    if (op == u"login") {
        login(peer, request, seq);
        return;
    }
    if (!peer->loggedIn) {
        reply(notLoggedIn);
        return;
    }
    const QString room = stringField(request, "room");
    if (op == u"logout") {
        leaveAll(peer);
        peer->loggedIn = false;
        // Done before the answer is given, because a delayed answer waits on these same timers and
        // would be cancelled with the rest.
        peer->cancelTimers();
        reply(0);
    } else if (op == u"renew") {
        const QString token = stringField(request, "token");
        // The token must fit the service's own app id and the user already logged in. A refused
        // token leaves the earlier expiry as it was.
        const int code =
            m_service.rtcTokens().check(token, m_service.rtcTokens().appId(), QString(), peer->userId);
        if (code == RtcTokenDesk::ok) {
            scheduleExpiry(peer, token);
        }
        reply(code);
    } else if (op == u"avatar") {
        const QString url = stringField(request, "url");
        if (url.size() > maxAvatarChars) {
            reply(textTooLong);
            return;
        }
        peer->avatarUrl = url;
        reply(0);
    } else if (op == u"enter") {
        enter(peer, request, seq);
    } else if (op == u"leave") {
        // Leaving a room the peer isn't in changes no membership and still answers 0.
        peer->rooms.remove(room);
        m_rooms[room].removeAll(peer);
        reply(0);
    } else if (op == u"send") {
        sendMessage(peer, request, seq);
    } else if (op == u"count") {
        answer(peer, Json{{"op", "count"}, {"seq", seq}, {"code", 0}, {"count", m_rooms.value(room).size()}});
    } else if (op == u"members") {
        const auto countIt = request.find("count");
        // A count of 500 becomes 100 and -3 becomes 0, an empty page; a count that is missing or
        // no integer gives up to 100 members.
        const int wanted = countIt != request.end() && countIt->is_number_integer()
                               ? std::clamp(countIt->get<int>(), 0, maxMemberPage)
                               : maxMemberPage;
        Json members = Json::array();
        for (const Peer* member : m_rooms.value(room)) {
            if (int(members.size()) >= wanted) {
                break;
            }
            Json entry{{"id", utf8Of(member->userId)}, {"name", nameOf(member->userName)}};
            if (!member->avatarUrl.isEmpty()) {
                entry["avatar"] = utf8Of(member->avatarUrl);
            }
            members.push_back(std::move(entry));
        }
        Json page{{"op", "members"}, {"seq", seq}, {"code", 0}, {"members", members}};
        // The page is already built, so a held one shows the room as it was when asked, not when
        // released.
        if (m_holdMembers) {
            m_heldMembers.append({peer, std::move(page)});
        } else {
            answer(peer, std::move(page));
        }
    } else {
        reply(badRequest);
    }
}

void RoomMessagingServer::login(Peer* peer, const Json& request, const Json& seq) {
    const auto reply = [&](int code) {
        Json out{{"op", "login"}, {"seq", seq}, {"code", code}};
        if (code == 0) {
            out["systemUser"] = systemUser;
        }
        answer(peer, out);
    };
    const auto appIt = request.find("appId");
    const qint64 appId = appIt != request.end() && appIt->is_number_integer() ? appIt->get<qint64>() : 0;
    const QString user = stringField(request, "user");
    const QString token = stringField(request, "token");
    // A connection must log out before it can log in again. The service's own user name is
    // reserved, or a client could pass as the sender of commands.
    if (peer->loggedIn || user.isEmpty() || user == QLatin1String(systemUser)) {
        reply(badRequest);
        return;
    }
    if (m_refuseLogins) {
        reply(*m_refuseLogins);
        return;
    }
    const int code = m_service.rtcTokens().check(token, appId, QString(), user);
    if (code != RtcTokenDesk::ok) {
        qDebug().noquote() << kImTag << "login refused code" << code << "user" << user;
        reply(code);
        return;
    }
    // Reached only after the token has passed, so a refused login puts nobody out. The loop runs
    // over a copy, since closing a socket can lead to onClosed, which takes the peer out of
    // m_peers.
    for (Peer* other : QSet<Peer*>(m_peers)) {
        if (other != peer && other->loggedIn && other->userId == user) {
            send(other, Json{{"ev", "connection"}, {"state", "disconnected"}, {"event", "kickedOut"}});
            leaveAll(other);
            other->loggedIn = false;
            other->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("kicked out"));
        }
    }
    peer->loggedIn = true;
    peer->userId = user;
    peer->userName = stringField(request, "name");
    ++m_counters.logins;
    reply(0);
    scheduleExpiry(peer, token);
}

void RoomMessagingServer::enter(Peer* peer, const Json& request, const Json& seq) {
    const QString room = stringField(request, "room");
    const auto reply = [&](int code) { answer(peer, Json{{"op", "enter"}, {"seq", seq}, {"code", code}}); };
    if (m_refuseEntries) {
        reply(*m_refuseEntries);
        return;
    }
    // An empty result refuses entry just as false does. A user id that isn't a number is looked up
    // as 0.
    const std::optional<bool> granted = m_service.live().grantsRoom(peer->userId.toLongLong(), room);
    if (!granted || !*granted) {
        reply(roomRefused);
        return;
    }
    ++m_counters.entries;
    // Entering again adds to the entry count and answers 0, but makes no second list entry and
    // sends no second joined event.
    if (!peer->rooms.contains(room)) {
        peer->rooms.insert(room);
        m_rooms[room].append(peer);
        deliver(room, peer,
                Json{{"ev", "joined"},
                     {"room", utf8Of(room)},
                     {"members",
                      Json::array({Json{{"id", utf8Of(peer->userId)}, {"name", nameOf(peer->userName)}}})}});
    }
    reply(0);
}

void RoomMessagingServer::sendMessage(Peer* peer, const Json& request, const Json& seq) {
    const QString room = stringField(request, "room");
    const QString kind = stringField(request, "kind");
    const QString text = stringField(request, "text");
    const auto reply = [&](int code) { answer(peer, Json{{"op", "send"}, {"seq", seq}, {"code", code}}); };
    // Counted before the checks, so refused sends are included.
    ++m_counters.sends;
    if (m_failSends > 0) {
        --m_failSends;
        reply(m_failSendCode);
        return;
    }
    // Clients send chat only: a command would act for the whole room.
    if (kind != u"barrage" && kind != u"text") {
        reply(badRequest);
        return;
    }
    const QString ext = stringField(request, "ext");
    if (text.size() > maxTextChars || ext.size() > maxExtChars) {
        reply(textTooLong);
        return;
    }
    if (!peer->rooms.contains(room)) {
        reply(notInRoom);
        return;
    }
    // The id is taken after the checks, so a refused send uses none up. The sender is the
    // logged-in user, whatever the request says.
    const Json message{{"id", utf8Of(QString::number(m_nextMessageId++))},
                       {"sender", utf8Of(peer->userId)},
                       {"kind", utf8Of(kind)},
                       {"text", utf8Of(text)},
                       {"ext", utf8Of(ext)}};
    deliver(room, peer,
            Json{{"ev", "message"},
                 {"room", utf8Of(room)},
                 {"type", "room"},
                 {"offline", false},
                 {"messages", Json::array({message})}});
    // deliver leaves the sender out, so this answer is how he learns the message's id.
    answer(peer, Json{{"op", "send"}, {"seq", seq}, {"code", 0}, {"message", message}});
}

void RoomMessagingServer::deliver(const QString& roomNo, const Peer* except, const Json& message) {
    const bool isMessage = message.value("ev", "") == "message";
    // value() returns a copy of the list, so the walk doesn't depend on later changes to it.
    // Seated members fail the m_peers test and are passed over.
    for (Peer* member : m_rooms.value(roomNo)) {
        if (member != except && m_peers.contains(member)) {
            send(member, message);
            m_counters.delivered += isMessage ? 1 : 0;
        }
    }
}

void RoomMessagingServer::deliverRoomEvent(const QString& roomNo, const QString& type, const Json& data) {
    Json cut = data;
    // Cut while the data is still JSON; cutting the finished text could end it in the middle of a
    // value. The envelope then travels as the text of a message, so a client has to parse that
    // text again.
    cutTexts(cut);
    const Json envelope{{"type", utf8Of(type)}, {"data", cut}};
    inject(roomNo, QString::fromLatin1(systemUser), QStringLiteral("command"),
           QString::fromStdString(envelope.dump()));
}

// Unlike sendMessage, this checks neither membership, kind nor length. Nobody is excepted, so a
// connected member also hears a message that bears his own id. Ids come from the counter that
// clients' messages use.
void RoomMessagingServer::inject(const QString& roomNo, const QString& sender, const QString& kind,
                                 const QString& text, const QString& ext, bool offline) {
    const Json message{{"id", utf8Of(QString::number(m_nextMessageId++))},
                       {"sender", utf8Of(sender)},
                       {"kind", utf8Of(kind)},
                       {"text", utf8Of(text)},
                       {"ext", utf8Of(ext)}};
    deliver(roomNo, nullptr,
            Json{{"ev", "message"},
                 {"room", utf8Of(roomNo)},
                 {"type", "room"},
                 {"offline", offline},
                 {"messages", Json::array({message})}});
}

void RoomMessagingServer::leaveAll(Peer* peer) {
    for (const QString& room : std::as_const(peer->rooms)) {
        m_rooms[room].removeAll(peer);
    }
    peer->rooms.clear();
}

void RoomMessagingServer::onClosed(Peer* peer) {
    if (!m_peers.contains(peer)) {
        return;
    }
    leaveAll(peer);
    // A held page must go with its peer: when a delay is set, answer reads the peer's timers
    // before send could find the peer missing.
    m_heldMembers.removeIf([peer](const QPair<Peer*, Json>& held) { return held.first == peer; });
    forgetPeer(m_peers, peer, this);
}

void RoomMessagingServer::scheduleExpiry(Peer* peer, const QString& token) {
    scheduleTokenExpiry(
        m_service, *peer, token, m_warnBeforeMs,
        [this, peer](qint64 remain) {
            send(peer, Json{{"ev", "tokenWillExpire"}, {"remain", remain}});
        },
        [this, peer] {
            // Sent while the socket is still open. The peer then leaves its rooms at once, without
            // waiting for the close to finish.
            send(peer, Json{{"ev", "connection"}, {"state", "disconnected"}, {"event", "tokenExpired"}});
            leaveAll(peer);
            peer->loggedIn = false;
            peer->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token expired"));
        });
}

// With a count of 2, the next two sends from any connection get the code and the third is handled
// as usual. A new call replaces what was left.
void RoomMessagingServer::failNextSends(int count, int code) {
    m_failSends = count;
    m_failSendCode = code;
}

void RoomMessagingServer::dropConnections(const QString& userId) {
    abortConnections(m_peers, userId);
}

void RoomMessagingServer::dropRoom(const QString& userId, const QString& roomNo) {
    for (Peer* peer : QSet<Peer*>(m_peers)) {
        // remove() stands last because it changes the set: it runs only for the right user, and
        // its false skips a peer that isn't in the room. The login and the connection stay.
        if (peer->loggedIn && peer->userId == userId && peer->rooms.remove(roomNo)) {
            m_rooms[roomNo].removeAll(peer);
            send(peer, Json{{"ev", "room"},
                            {"room", utf8Of(roomNo)},
                            {"state", "disconnected"},
                            {"event", "interrupted"}});
        }
    }
}

void RoomMessagingServer::disconnectWith(const QString& userId, const QString& event) {
    for (Peer* peer : QSet<Peer*>(m_peers)) {
        if (peer->loggedIn && peer->userId == userId) {
            send(peer, Json{{"ev", "connection"}, {"state", "disconnected"}, {"event", utf8Of(event)}});
            leaveAll(peer);
            // Until the close is complete, a further request other than a login is answered with
            // notLoggedIn.
            peer->loggedIn = false;
            peer->socket->close(QWebSocketProtocol::CloseCodeNormal, event);
        }
    }
}

void RoomMessagingServer::seatQuietMembers(const QString& roomNo, int count, qint64 firstUserId) {
    QList<Peer*>& members = m_rooms[roomNo];
    for (int i = 0; i < count; ++i) {
        auto peer = std::make_unique<Peer>();
        peer->loggedIn = true;
        peer->userId = QString::number(firstUserId + i);
        peer->userName = clientName(firstUserId + i);
        peer->rooms.insert(roomNo);
        members.append(peer.get());
        // The room's list holds a raw pointer. The peer stays at its place on the heap when this
        // vector grows, so the pointer remains good.
        m_quietMembers.push_back(std::move(peer));
    }
}

QString RoomMessagingServer::clientName(qint64 userId) const {
    const StoredUser* user = m_service.state().user(userId);
    if (!user) {
        return QStringLiteral("观众") + QString::number(userId);
    }
    // A nickname of blanks alone is trimmed to nothing, so the account is used.
    const QString nick = stringField(user->profile, "nickName").trimmed();
    return nick.isEmpty() ? user->account : nick;
}

void RoomMessagingServer::seatQuietMember(const QString& roomNo, const QString& userId, const QString& name) {
    auto peer = std::make_unique<Peer>();
    peer->loggedIn = true;
    peer->userId = userId;
    peer->userName = name;
    peer->rooms.insert(roomNo);
    m_rooms[roomNo].append(peer.get());
    m_quietMembers.push_back(std::move(peer));
}

void RoomMessagingServer::holdMembers(bool hold) {
    m_holdMembers = hold;
    if (hold) {
        return;
    }
    // The list is emptied before answering, so a page is released once. A set delay still applies
    // to it.
    const QList<QPair<Peer*, Json>> held = std::exchange(m_heldMembers, {});
    for (const auto& [peer, page] : held) {
        answer(peer, page);
    }
}

QStringList RoomMessagingServer::membersOf(const QString& roomNo) const {
    QStringList ids;
    for (const Peer* peer : m_rooms.value(roomNo)) {
        ids << peer->userId;
    }
    return ids;
}

} // namespace localsvc

/*
 * Relays streams between members of a room: JSON text frames carry logins, stream requests and
 * room events, binary frames carry packets from a stream's publisher to its players. A peer logs
 * in with a token for one app and room, then publishes or plays streams under the keys streamKey
 * makes. m_publishers and m_players must agree with the publishing and playing sets of the peers,
 * while m_owners remembers which user a stream belongs to. leaveRoom takes a peer out of the first
 * two before onClosed forgets it.
 */
#include "local_service/rtc_relay.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "local_service/service_timer.h"
#include "local_service/socket_peer.h"

#include <QDebug>
#include <QWebSocket>

#include <algorithm>

namespace localsvc {

namespace {

const char* kTag = "[RtcRelay]";

} // namespace

// The app, room and user stay filled in after leaveRoom, so loggedIn, not a filled room, tells
// whether the peer is in one.
struct RtcRelay::Peer : SocketPeer {
    qint64 appId = 0;
    QString room;
    // Whether this peer hears users come and go; stream events reach it either way.
    bool notify = false;
    QSet<QString> publishing; // stream keys
    QSet<QString> playing;    // stream keys
};

RtcRelay::RtcRelay(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {}

RtcRelay::~RtcRelay() {
    deletePeers(m_peers, this);
}

// App 7 and stream a/b give 7/a/b. The number holds no slash, so taking everything after the first
// slash gives back a/b whole.
QString RtcRelay::streamKey(qint64 appId, const QString& streamId) const {
    return QString::number(appId) + u'/' + streamId;
}

void RtcRelay::adopt(std::unique_ptr<QWebSocket> socket) {
    auto* peer = new Peer;
    peer->socket = std::move(socket);
    m_peers.insert(peer);
    // Oversized packets are dropped one by one; only a message far beyond any packet closes the connection.
    adoptSocket(
        *peer->socket, this, 1024 * 1024, [this, peer](const QString& text) { onText(peer, text); },
        [this, peer] { onClosed(peer); });
    connect(peer->socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this, peer](const QByteArray& frame) { onBinary(peer, frame); });
}

// There is no test against m_peers here, so the caller must pass a peer that still exists.
void RtcRelay::send(Peer* peer, const Json& message) {
    if (peer->socket->state() == QAbstractSocket::ConnectedState) {
        peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
    }
}

// App and room must both match, since two apps may use the same room name. With usersOnly set,
// only peers that asked for user events at login are reached.
void RtcRelay::toRoom(const Peer* except, qint64 appId, const QString& room, const Json& message,
                      bool usersOnly) {
    for (Peer* peer : std::as_const(m_peers)) {
        if (peer == except || !peer->loggedIn || peer->appId != appId || peer->room != room) {
            continue;
        }
        if (usersOnly && !peer->notify) {
            continue;
        }
        send(peer, message);
    }
}

void RtcRelay::onText(Peer* peer, const QString& text) {
    const Json request = Json::parse(text.toStdString(), nullptr, false);
    if (!request.is_object()) {
        return;
    }
    const QString op = stringField(request, "op");
    const Json seq = request.contains("seq") ? request["seq"] : Json();
    if (op == u"login") {
        login(peer, request, seq);
        return;
    }
    if (!peer->loggedIn) {
        send(peer, Json{{"op", op.toStdString()}, {"seq", seq}, {"code", notLoggedIn}});
        return;
    }
    const QString streamId = stringField(request, "stream");
    if (op == u"logout") {
        // The socket stays open, so the client can log in again, also to another room.
        leaveRoom(peer);
        send(peer, Json{{"op", "logout"}, {"seq", seq}, {"code", 0}});
    } else if (op == u"renew") {
        renew(peer, request, seq);
    } else if (op == u"publish") {
        publish(peer, streamId, seq);
    } else if (op == u"unpublish") {
        unpublish(peer, streamId, true, seq);
    } else if (op == u"play") {
        play(peer, streamId, stringField(request, "mode"), seq);
    } else if (op == u"devices") {
        // Neither this op nor keyFrame is answered, and an op outside this chain is dropped
        // silently.
        setDevices(peer, request);
    } else if (op == u"stop") {
        const QString key = streamKey(peer->appId, streamId);
        // Both records of the play go, since onBinary picks players from m_players and then checks
        // their playing set. Stopping a stream that isn't played also answers 0.
        peer->playing.remove(key);
        m_players[key].remove(peer);
        send(peer, Json{{"op", "stop"}, {"seq", seq}, {"stream", streamId.toStdString()}, {"code", 0}});
    } else if (op == u"keyFrame") {
        const QString key = streamKey(peer->appId, streamId);
        if (peer->playing.contains(key)) {
            requestKeyFrame(key);
        }
    }
}

void RtcRelay::login(Peer* peer, const Json& request, const Json& seq) {
    const auto answer = [&](int code) { send(peer, Json{{"op", "login"}, {"seq", seq}, {"code", code}}); };
    if (peer->loggedIn) {
        answer(alreadyLoggedIn);
        return;
    }
    if (m_refuseLogins) {
        answer(*m_refuseLogins);
        return;
    }
    const auto appIt = request.find("appId");
    const qint64 appId = appIt != request.end() && appIt->is_number_integer() ? appIt->get<qint64>() : 0;
    const QString room = stringField(request, "room");
    const QString user = stringField(request, "user");
    const QString token = stringField(request, "token");
    if (room.isEmpty() || user.isEmpty()) {
        answer(badRequest);
        return;
    }
    const int code = m_service.rtcTokens().check(token, appId, room, user);
    if (code != RtcTokenDesk::ok) {
        qDebug().noquote() << kTag << "login refused code" << code << "room" << room << "user" << user;
        answer(code);
        return;
    }
    // These fields are set before scheduleExpiry, which copies the room for its warning.
    peer->loggedIn = true;
    peer->appId = appId;
    peer->room = room;
    peer->userId = user;
    peer->userName = stringField(request, "name");
    const auto notifyIt = request.find("userStatus");
    peer->notify = notifyIt != request.end() && notifyIt->is_boolean() && notifyIt->get<bool>();
    answer(0);
    scheduleExpiry(peer, token);

    Json users = Json::array();
    Json streams = Json::array();
    // Collects what the newcomer missed. If one other user is in the room with two streams, it
    // gets one user and two stream entries, while that user hears of the newcomer through toRoom
    // below.
    for (Peer* other : std::as_const(m_peers)) {
        if (other == peer || !other->loggedIn || other->appId != appId || other->room != room) {
            continue;
        }
        users.push_back(Json{{"id", other->userId.toStdString()}, {"name", other->userName.toStdString()}});
        for (const QString& key : std::as_const(other->publishing)) {
            streams.push_back(Json{{"id", key.section(u'/', 1).toStdString()},
                                   {"user", other->userId.toStdString()},
                                   {"name", other->userName.toStdString()}});
        }
    }
    // The user list goes only to a peer that asked for it, the stream list to any peer. Empty
    // lists aren't sent.
    if (peer->notify && !users.empty()) {
        send(peer, Json{{"ev", "userUpdate"}, {"room", room.toStdString()}, {"type", "add"}, {"users", users}});
    }
    if (!streams.empty()) {
        send(peer,
             Json{{"ev", "streamUpdate"}, {"room", room.toStdString()}, {"type", "add"}, {"streams", streams}});
    }
    toRoom(peer, appId, room,
           Json{{"ev", "userUpdate"},
                {"room", room.toStdString()},
                {"type", "add"},
                {"users", Json::array({Json{{"id", user.toStdString()}, {"name", peer->userName.toStdString()}}})}},
           true);
}

void RtcRelay::renew(Peer* peer, const Json& request, const Json& seq) {
    const QString token = stringField(request, "token");
    // Checked against the app, room and user of the login, so a token for another room can't
    // extend this one. After a refusal the earlier expiry stays as it was.
    const int code = m_service.rtcTokens().check(token, peer->appId, peer->room, peer->userId);
    if (code == RtcTokenDesk::ok) {
        scheduleExpiry(peer, token);
    }
    send(peer, Json{{"op", "renew"}, {"seq", seq}, {"code", code}});
}

void RtcRelay::scheduleExpiry(Peer* peer, const QString& token) {
    scheduleTokenExpiry(
        m_service, *peer, token, m_warnBeforeMs,
        [this, peer, room = peer->room](qint64 remain) {
            send(peer, Json{{"ev", "tokenWillExpire"}, {"room", room.toStdString()}, {"remain", remain}});
        },
        [peer] {
            qDebug().noquote() << kTag << "token expired, closing" << peer->userId;
            // This only closes the socket; onClosed then takes the peer out of the room and tells
            // the others.
            peer->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("token expired"));
        });
}

void RtcRelay::publish(Peer* peer, const QString& streamId, const Json& seq) {
    const auto answer = [&](int code) {
        send(peer, Json{{"op", "publish"}, {"seq", seq}, {"stream", streamId.toStdString()}, {"code", code}});
    };
    if (streamId.isEmpty() || streamId.size() > 255) {
        answer(badRequest);
        return;
    }
    const QString key = streamKey(peer->appId, streamId);
    const auto owner = m_owners.constFind(key);
    // A stream id stays with its first user: unpublish doesn't clear m_owners, so another user
    // gets streamTaken even after the stream has ended.
    if (owner != m_owners.constEnd() && *owner != peer->userId) {
        answer(streamTaken);
        return;
    }
    m_owners.insert(key, peer->userId);
    // Without this step the older connection would announce the stream as deleted when it closes,
    // though the newer one is still sending it.
    if (Peer* previous = m_publishers.value(key); previous && previous != peer) {
        previous->publishing.remove(key); // the same user again, from a newer connection
    }
    m_publishers.insert(key, peer);
    peer->publishing.insert(key);
    answer(0);
    toRoom(peer, peer->appId, peer->room,
           Json{{"ev", "streamUpdate"},
                {"room", peer->room.toStdString()},
                {"type", "add"},
                {"streams", Json::array({Json{{"id", streamId.toStdString()},
                                              {"user", peer->userId.toStdString()},
                                              {"name", peer->userName.toStdString()}}})}},
           false);
    // play accepts a stream nobody publishes yet. Players already waiting need a key frame now,
    // because their own request found no publisher.
    if (!m_players.value(key).isEmpty()) {
        requestKeyFrame(key);
    }
}

void RtcRelay::unpublish(Peer* peer, const QString& streamId, bool answer, const Json& seq) {
    const QString key = streamKey(peer->appId, streamId);
    // The room hears of a deletion only if this peer was publishing the stream; a request is
    // answered with 0 either way. leaveRoom passes false for the answer, as no request is waiting
    // there.
    if (peer->publishing.remove(key)) {
        if (m_publishers.value(key) == peer) {
            m_publishers.remove(key);
        }
        toRoom(peer, peer->appId, peer->room,
               Json{{"ev", "streamUpdate"},
                    {"room", peer->room.toStdString()},
                    {"type", "delete"},
                    {"streams", Json::array({Json{{"id", streamId.toStdString()},
                                                  {"user", peer->userId.toStdString()},
                                                  {"name", peer->userName.toStdString()}}})}},
               false);
    }
    if (answer) {
        send(peer, Json{{"op", "unpublish"}, {"seq", seq}, {"stream", streamId.toStdString()}, {"code", 0}});
    }
}

void RtcRelay::play(Peer* peer, const QString& streamId, const QString& mode, const Json& seq) {
    if (streamId.isEmpty()) {
        send(peer, Json{{"op", "play"}, {"seq", seq}, {"stream", ""}, {"code", badRequest}});
        return;
    }
    if (mode == u"lowLatency") {
        // A code set for this stream wins over the one stored under an empty id, which serves
        // streams without their own. Other modes skip this check.
        const int refused = m_lowLatencyRefusals.value(streamId, m_lowLatencyRefusals.value(QString()));
        if (refused != 0) {
            send(peer,
                 Json{{"op", "play"}, {"seq", seq}, {"stream", streamId.toStdString()}, {"code", refused}});
            return;
        }
    }
    const QString key = streamKey(peer->appId, streamId);
    peer->playing.insert(key);
    m_players[key].insert(peer);
    send(peer, Json{{"op", "play"}, {"seq", seq}, {"stream", streamId.toStdString()}, {"code", 0}});
    // The new player is told the current state here, because setDevices reaches only peers that
    // are already playing.
    send(peer, devicesEvent(key));
    requestKeyFrame(key);
}

// Code 0 takes away the entry for this id only; the stream then falls back to the code under the
// empty id, if there is one.
void RtcRelay::refuseLowLatencyPlays(const QString& streamId, int code) {
    if (code == 0) {
        m_lowLatencyRefusals.remove(streamId);
    } else {
        m_lowLatencyRefusals.insert(streamId, code);
    }
}

// The state is found through the stream's owner, so all streams of one user show the same camera
// and microphone.
RtcRelay::Json RtcRelay::devicesEvent(const QString& key) const {
    // A stream whose publisher said nothing yet counts as open, as a fresh capture is.
    const DeviceState state = m_devices.value(m_owners.value(key));
    return Json{{"ev", "devices"},
                {"stream", key.section(u'/', 1).toStdString()},
                {"camera", state.camera},
                {"microphone", state.microphone}};
}

void RtcRelay::setDevices(Peer* peer, const Json& request) {
    DeviceState& state = m_devices[peer->userId];
    const auto flag = [&](const char* key, bool fallback) {
        const auto it = request.find(key);
        return it != request.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    // A flag that is missing or no boolean keeps its value: a request with only camera false
    // leaves the microphone as it was.
    state.camera = flag("camera", state.camera);
    state.microphone = flag("microphone", state.microphone);
    for (const QString& key : std::as_const(peer->publishing)) {
        const Json event = devicesEvent(key);
        for (Peer* player : m_players.value(key)) {
            send(player, event);
        }
    }
}

void RtcRelay::requestKeyFrame(const QString& key) {
    // Without a publisher nothing is sent or counted; publish asks again if players are waiting by
    // then.
    if (Peer* publisher = m_publishers.value(key)) {
        ++m_counters[key.section(u'/', 1)].keyFrameRequests;
        send(publisher, Json{{"ev", "keyFrame"}, {"stream", key.section(u'/', 1).toStdString()}});
    }
}

void RtcRelay::onBinary(Peer* peer, const QByteArray& frame) {
    if (!peer->loggedIn || frame.size() < 3) {
        return;
    }
    if (frame.size() > maxFrameBytes) {
        ++m_oversized;
        return;
    }
    // Byte 1 holds the id's length and the id starts at byte 2, with at least 12 bytes after it,
    // so a 4-byte id needs a frame of 18 bytes. quint8 keeps lengths above 127 from turning
    // negative.
    const int idLength = quint8(frame[1]);
    if (idLength == 0 || frame.size() < 2 + idLength + 12) {
        return;
    }
    const QString streamId = QString::fromUtf8(frame.mid(2, idLength));
    const QString key = streamKey(peer->appId, streamId);
    if (m_publishers.value(key) != peer) {
        return; // only the stream's publisher sends into it
    }
    StreamCounters& counters = m_counters[streamId];
    ++counters.packetsIn;
    // A packet dropped here has already been counted in packetsIn, so it shows in both counters.
    if (m_dropPackets) {
        ++counters.dropped;
        return;
    }
    // The players are fixed on arrival: a peer that starts playing during the delay doesn't get
    // this packet.
    const QSet<Peer*> players = m_players.value(key);
    const auto forward = [this, key, frame, streamId](const QSet<Peer*>& to) {
        for (Peer* player : to) {
            // By the time a delayed packet goes out, a player may have stopped or gone. m_peers is
            // asked first, so the pointer of a forgotten peer is never read.
            if (m_peers.contains(player) && player->playing.contains(key) &&
                player->socket->state() == QAbstractSocket::ConnectedState) {
                player->socket->sendBinaryMessage(frame);
                ++m_counters[streamId].packetsOut;
            }
        }
    };
    if (m_packetDelayMs <= 0) {
        forward(players);
        return;
    }
    // The timer is tied to the relay rather than the publisher, so packets under way still go out
    // after the publisher leaves.
    ServiceTimer::singleShot(m_service.timerFactory(), m_packetDelayMs, this,
                             [forward, players] { forward(players); });
}

void RtcRelay::leaveRoom(Peer* peer) {
    // This makes a second call do nothing: after kickOut has taken the peer out, onClosed doesn't
    // announce the departure again.
    if (!peer->loggedIn) {
        return;
    }
    // Runs over a copy, since unpublish removes keys from the set. It comes before the user's own
    // delete event, so the room hears the streams end first.
    for (const QString& key : QSet<QString>(peer->publishing)) {
        unpublish(peer, key.section(u'/', 1), false, Json());
    }
    for (const QString& key : std::as_const(peer->playing)) {
        m_players[key].remove(peer);
    }
    peer->playing.clear();
    peer->loggedIn = false;
    peer->cancelTimers();
    toRoom(peer, peer->appId, peer->room,
           Json{{"ev", "userUpdate"},
                {"room", peer->room.toStdString()},
                {"type", "delete"},
                {"users", Json::array({Json{{"id", peer->userId.toStdString()},
                                            {"name", peer->userName.toStdString()}}})}},
           true);
}

void RtcRelay::onClosed(Peer* peer) {
    if (!m_peers.contains(peer)) {
        return;
    }
    // The peer leaves before it is forgotten, because the farewell events still read its name and
    // room.
    leaveRoom(peer);
    forgetPeer(m_peers, peer, this);
}

void RtcRelay::dropConnections(const QString& userId) {
    abortConnections(m_peers, userId);
}

void RtcRelay::kickOut(const QString& userId, int code) {
    for (Peer* peer : QSet<Peer*>(m_peers)) {
        if (peer->loggedIn && peer->userId == userId) {
            // The notice goes out first, while the socket is open. The loop uses a copy of m_peers
            // because closing can lead to onClosed, which changes the set.
            send(peer, Json{{"ev", "kickOut"}, {"room", peer->room.toStdString()}, {"code", code}});
            leaveRoom(peer);
            peer->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("kicked out"));
        }
    }
}

// Sorted because a QSet has no fixed order. A user with two connections in the room is listed
// twice, and rooms of the same name in different apps are taken together.
QStringList RtcRelay::usersIn(const QString& room) const {
    QStringList users;
    for (const Peer* peer : m_peers) {
        if (peer->loggedIn && peer->room == room) {
            users << peer->userId;
        }
    }
    users.sort();
    return users;
}

} // namespace localsvc

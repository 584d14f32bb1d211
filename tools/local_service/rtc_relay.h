#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QWebSocket;

namespace localsvc {

class LocalService;

// The media servers' stand-in at "/rtc": engines log into rooms with the service's room tokens, publish
// and play streams, and send RTP packets that the relay forwards to each stream's players without looking
// inside them. It never decodes anything.
//
// Text frames are JSON. Requests carry "op" (and a "seq" the answer repeats):
//   login {appId, room, user, name, token, userStatus} -> {op, seq, code}
//   logout, renew {token} -> {op, seq, code}, publish/unpublish/play/stop {stream} -> {op, seq, stream, code}
//   (play also names its "mode": "default" or "lowLatency"), keyFrame {stream}, devices {camera, microphone}
//   (whether the publisher's camera and microphone are open; no answer)
// Events carry "ev": userUpdate {room, type "add"|"delete", users [{id, name}]}, streamUpdate {room, type,
// streams [{id, user, name}]}, tokenWillExpire {room, remain}, kickOut {room, code}, keyFrame {stream},
// devices {stream, camera, microphone} (to a stream's players, and to each new player).
// A binary frame is one RTP packet: a kind byte (0 audio, 1 video), the stream id's length in one byte,
// the stream id, the packet.
//
// Rules: every login is checked by RtcTokenDesk::check; a connection acts only as its token's user; room
// events reach only that room's members; a stream id belongs to the first user who published it; players
// find streams by id across all rooms of one app id; a joining player makes the publisher send a key frame;
// the connection hears tokenWillExpire before its token runs out and is closed when it has.
class RtcRelay : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* path = "/rtc";
    static constexpr int maxFrameBytes = 64 * 1024;

    // Codes of refusals that are not the token check's.
    static constexpr int notLoggedIn = 1003001;
    static constexpr int alreadyLoggedIn = 1003002;
    static constexpr int streamTaken = 1003003;
    static constexpr int badRequest = 1003004;

    struct StreamCounters {
        qint64 packetsIn = 0;
        qint64 packetsOut = 0;
        qint64 dropped = 0;
        qint64 keyFrameRequests = 0;
    };

    explicit RtcRelay(LocalService& service, QObject* parent = nullptr);
    ~RtcRelay() override;

    void adopt(std::unique_ptr<QWebSocket> socket);

    // ---- Knobs
    // Aborts every connection of `userId` (all connections when empty), as a network drop does.
    void dropConnections(const QString& userId = {});
    // Refuses every login with `code` until cleared.
    void refuseLogins(std::optional<int> code) { m_refuseLogins = code; }
    // Tells `userId`'s connection it was kicked out of its room and closes it.
    void kickOut(const QString& userId, int code = 1003010);
    // Holds each forwarded packet this long (0: at once).
    void setPacketDelayMs(int ms) { m_packetDelayMs = ms; }
    // Drops every packet while set.
    void setDropPackets(bool drop) { m_dropPackets = drop; }
    // Refuses low-latency plays of `streamId` (of every stream when empty) with `code`; 0 takes it back.
    void refuseLowLatencyPlays(const QString& streamId, int code);
    // How long before a token's expiry its connection hears tokenWillExpire (30 s unless set).
    void setWarnBeforeExpiryMs(qint64 ms) { m_warnBeforeMs = ms; }

    // ---- What tests read
    StreamCounters counters(const QString& streamId) const { return m_counters.value(streamId); }
    QStringList usersIn(const QString& room) const;
    int connectionCount() const { return int(m_peers.size()); }
    // Packets dropped for being larger than maxFrameBytes.
    qint64 oversizedPackets() const { return m_oversized; }

private:
    struct Peer;

    void onText(Peer* peer, const QString& text);
    void onBinary(Peer* peer, const QByteArray& frame);
    void onClosed(Peer* peer);
    void login(Peer* peer, const Json& request, const Json& seq);
    void renew(Peer* peer, const Json& request, const Json& seq);
    void publish(Peer* peer, const QString& streamId, const Json& seq);
    void unpublish(Peer* peer, const QString& streamId, bool answer, const Json& seq);
    void play(Peer* peer, const QString& streamId, const QString& mode, const Json& seq);
    void setDevices(Peer* peer, const Json& request);
    Json devicesEvent(const QString& key) const;
    void leaveRoom(Peer* peer);
    void scheduleExpiry(Peer* peer, const QString& token);
    void requestKeyFrame(const QString& streamKey);
    void send(Peer* peer, const Json& message);
    void toRoom(const Peer* except, qint64 appId, const QString& room, const Json& message, bool usersOnly);
    QString streamKey(qint64 appId, const QString& streamId) const;

    LocalService& m_service;
    QSet<Peer*> m_peers;
    // app id / stream id -> its owner's user id, kept after the publisher leaves
    QHash<QString, QString> m_owners;
    // app id / stream id -> the connection publishing it now
    QHash<QString, Peer*> m_publishers;
    // app id / stream id -> its players
    QHash<QString, QSet<Peer*>> m_players;
    QHash<QString, StreamCounters> m_counters;
    struct DeviceState {
        bool camera = true;
        bool microphone = true;
    };
    // user id -> what its publishing connection last said of its devices
    QHash<QString, DeviceState> m_devices;
    // stream id ("" every stream) -> the code low-latency plays of it are refused with
    QHash<QString, int> m_lowLatencyRefusals;

    std::optional<int> m_refuseLogins;
    int m_packetDelayMs = 0;
    bool m_dropPackets = false;
    qint64 m_warnBeforeMs = 30000;
    qint64 m_oversized = 0;
};

} // namespace localsvc

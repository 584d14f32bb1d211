#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace localsvc {

class LocalService;

// The live rooms' messaging service at "/im". JSON text frames of at most 64 KB.
//
// Requests carry "op" and a "seq" the answer repeats with a "code" (0: done):
//   login {appId, user, name, token} -> {systemUser}, logout, renew {token}, avatar {url},
//   enter {room, name}, leave {room}, send {room, kind "barrage"|"text", text, ext} -> {message},
//   count {room} -> {count}, members {room, count} -> {members [{id, name, avatar?}]} (at most 100)
// Events carry "ev": message {room, type "room", offline, messages [{id, sender, kind, text, ext}]},
//   joined {room, members}, tokenWillExpire {remain}, connection {state, event}, room {room, state, event}.
//
// Rules: a login is checked by RtcTokenDesk::check as a room-less token; a connection acts only as its
// login's user; a second login of a user puts the first out ("kickedOut"); rooms are the live desk's room
// numbers, entered only where the desk lets the user in; messages and joins reach the room's other members;
// only the service's own user sends "command" messages, which carry the live desk's room events; text is at
// most 2,000 characters, a line's ext 4,000 and an avatar address 2,048 (longer is refused); what users
// wrote is cut before it goes into an event or a page (names at 64 characters, texts of the desk's room
// events at 2,000), so no frame of the service passes 64 KB through them; a connection hears
// tokenWillExpire 30 s before its token runs out, then "tokenExpired" and the close.
class RoomMessagingServer : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* path = "/im";
    static constexpr const char* systemUser = "im_system";
    static constexpr int maxFrameBytes = 64 * 1024;
    static constexpr int maxTextChars = 2000;
    static constexpr int maxExtChars = 4000;
    static constexpr int maxNameChars = 64;
    static constexpr int maxAvatarChars = 2048;
    static constexpr int maxMemberPage = 100;

    static constexpr int notLoggedIn = 6000101;
    static constexpr int badRequest = 6000102;
    static constexpr int notInRoom = 6000103;
    static constexpr int roomRefused = 6000104;
    static constexpr int textTooLong = 6000105;

    struct Counters {
        int logins = 0;
        int entries = 0;
        int sends = 0;
        int delivered = 0; // messages handed to members, commands included
    };

    explicit RoomMessagingServer(LocalService& service, QObject* parent = nullptr);
    ~RoomMessagingServer() override;

    void adopt(std::unique_ptr<QWebSocket> socket);
    // A room event of the live desk, sent to the room as a command of the service's own user.
    void deliverRoomEvent(const QString& roomNo, const QString& type, const Json& data);

    // ---- Knobs
    // Aborts every connection of `userId` (all when empty), as a network drop does.
    void dropConnections(const QString& userId = {});
    // Takes the user out of one room; his connection hears the room disconnected ("interrupted").
    void dropRoom(const QString& userId, const QString& roomNo);
    // Tells the user's connections they were disconnected with `event` and closes them.
    void disconnectWith(const QString& userId, const QString& event);
    void refuseLogins(std::optional<int> code) { m_refuseLogins = code; }
    void refuseEntries(std::optional<int> code) { m_refuseEntries = code; }
    void failNextSends(int count, int code);
    void setWarnBeforeExpiryMs(qint64 ms) { m_warnBeforeMs = ms; }
    // Holds every answer this long (0: at once).
    void setDelayMs(int ms) { m_delayMs = ms; }
    // Delivers any message to the room's members as it stands.
    void inject(const QString& roomNo, const QString& sender, const QString& kind, const QString& text,
                const QString& ext = {}, bool offline = false);
    // Seats `count` members in the room who have no connection (users firstUserId, firstUserId + 1, ...,
    // each named as his own client would name him, clientName): they are counted and listed like the others
    // and hear nothing.
    void seatQuietMembers(const QString& roomNo, int count, qint64 firstUserId);
    // One such member with the given id text and name (either may be what no client would send).
    void seatQuietMember(const QString& roomNo, const QString& userId, const QString& name);
    // Requests of these ops ("*": every op) are read and left unanswered, as a silent or half-open
    // connection leaves them; nothing of what they ask is done. An empty list answers again.
    void silence(const QStringList& ops) { m_silent = ops; }
    // Requests of `op` left unanswered so far.
    int unanswered(const QString& op) const { return m_unanswered.value(op); }
    // While held, member pages are kept back; releasing answers them in order.
    void holdMembers(bool hold);

    // The name a user's client signs in with: his nickname, else his account; "观众" + id for an id the
    // service has no account for.
    QString clientName(qint64 userId) const;

    // ---- What tests read
    Counters counters() const { return m_counters; }
    QStringList membersOf(const QString& roomNo) const;
    int connectionCount() const { return int(m_peers.size()); }

private:
    struct Peer;

    void onText(Peer* peer, const QString& text);
    void onClosed(Peer* peer);
    void answer(Peer* peer, Json message);
    void send(Peer* peer, const Json& message);
    void login(Peer* peer, const Json& request, const Json& seq);
    void enter(Peer* peer, const Json& request, const Json& seq);
    void sendMessage(Peer* peer, const Json& request, const Json& seq);
    void leaveAll(Peer* peer);
    void deliver(const QString& roomNo, const Peer* except, const Json& message);
    void scheduleExpiry(Peer* peer, const QString& token);

    LocalService& m_service;
    QSet<Peer*> m_peers;
    std::vector<std::unique_ptr<Peer>> m_quietMembers; // room members without a connection
    QHash<QString, QList<Peer*>> m_rooms;              // room number -> members in order of entry
    std::optional<int> m_refuseLogins;
    std::optional<int> m_refuseEntries;
    int m_failSends = 0;
    int m_failSendCode = 0;
    qint64 m_warnBeforeMs = 30'000;
    int m_delayMs = 0;
    bool m_holdMembers = false;
    QStringList m_silent;
    QHash<QString, int> m_unanswered;
    QList<QPair<Peer*, Json>> m_heldMembers;
    qint64 m_nextMessageId = 1;
    Counters m_counters;
};

} // namespace localsvc

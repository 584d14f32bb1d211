#pragma once

#include "platform/room_messaging/room_messaging_client.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <vector>

class WebSocketLink;
template <typename T> class Completer;

// The live rooms' messaging over one WebSocket to the service's "/im": JSON requests with "op" and "seq"
// answered with a "code", events with "ev". A lost socket is reported as disconnected ("interrupted"); it
// never reconnects by itself: the next login opens a new one.
class WsRoomMessagingClient : public QObject, public RoomMessagingClient {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // Where the service listens; resolved at each connection.
    using Address = std::function<QCoro::Task<QUrl>()>;

    // The service's frame limit, both ways. A larger incoming frame is read up to maxReadFrameBytes and
    // dropped alone; only past that the socket itself gives up the connection.
    static constexpr qint64 maxFrameBytes = 64 * 1024;
    static constexpr qint64 maxReadFrameBytes = 1024 * 1024;
    // The code of a request not sent because its frame would pass the limit (the service would close).
    static constexpr int requestTooLarge = 6000197;
    // The code of a request cut off by a lost socket.
    static constexpr int connectionLost = 6000199;
    // The code of a request the service left unanswered past its limit.
    static constexpr int requestTimedOut = 6000198;
    // How long a request waits for its answer: leaving a room and logging out as long as the other leave
    // and sign-out calls, everything else (the login with its connection included) as a room entry.
    static constexpr qint64 requestLimitMs = 15'000;
    static constexpr qint64 leaveLimitMs = 5'000;

    WsRoomMessagingClient(qint64 appId, Address address, QObject* parent = nullptr);
    ~WsRoomMessagingClient() override;

    QCoro::Task<> login(QString userId, QString userName, QString token) override;
    QCoro::Task<> logout() override;
    QCoro::Task<> renewToken(QString token) override;
    QCoro::Task<> updateUserAvatarUrl(QString url) override;
    QCoro::Task<> enterRoom(QString roomId, QString roomName) override;
    QCoro::Task<> leaveRoom(QString roomId) override;
    QCoro::Task<RoomMessage> sendMessage(RoomMessage message, QString roomId) override;
    QCoro::Task<qint64> queryRoomOnlineMemberCount(QString roomId) override;
    QCoro::Task<std::vector<RoomMember>> queryRoomMemberList(QString roomId, int count) override;
    QString systemUserId() const override { return m_systemUser; }

private:
    QCoro::Task<> ensureOpen();
    QCoro::Task<> openAndLogin(QString userId, QString userName, QString token);
    // `limitMs` 0: the caller bounds the wait.
    QCoro::Task<Json> request(Json body, qint64 limitMs = requestLimitMs);
    void onText(const QString& text);
    // Decodes what came, in order: a lone small frame at once, more on a worker, while the next frames
    // gather for the next batch.
    QCoro::Task<> drainInbox();
    // `messages`: those of a message event, read with the frame.
    void onFrame(Json& json, std::vector<RoomMessage>& messages);
    void onEvent(const Json& event, std::vector<RoomMessage>& messages);
    void onClosed();
    void failPending();
    // Forgets the socket without a disconnect report: a login that never got through.
    void dropLink();

    qint64 m_appId;
    Address m_address;
    QPointer<WebSocketLink> m_link;
    std::unique_ptr<Completer<void>> m_opening;
    QHash<qint64, Completer<Json>> m_pending;
    qint64 m_nextSeq = 1;
    bool m_loggedIn = false;
    bool m_reportedDisconnect = false;
    QString m_systemUser;
    QStringList m_inbox; // frames not decoded yet, in arrival order
    qsizetype m_inboxChars = 0;
    bool m_draining = false;
    bool m_closeWaiting = false; // the socket closed behind frames not handed on yet
};

#pragma once

#include "platform/room_messaging/room_messaging_client.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>

class LoopbackRoomMessaging;

// The users and rooms that loopback clients share, all in this process, with the knobs logic tests turn.
// Events reach each client queued, on a later turn of the event loop; every call first waits `delayMs` of
// the application Clock (0: one turn).
class LoopbackRoomNetwork : public QObject {
    Q_OBJECT
public:
    static constexpr int refusedCode = 6000001;

    explicit LoopbackRoomNetwork(QObject* parent = nullptr);
    ~LoopbackRoomNetwork() override;

    QString systemUserId() const { return m_systemUserId; }
    // The system user the login answer names; empty: an answer that names none.
    void setSystemUserId(const QString& userId) { m_systemUserId = userId; }
    void setDelayMs(qint64 ms) { m_delayMs = ms; }
    // Refuses every login (or room entry) with `code` while not 0.
    void refuseLogins(int code) { m_refuseLogins = code; }
    void refuseEntries(int code) { m_refuseEntries = code; }
    // Every logout fails with `code` while not 0, the user dropped as by a dead connection.
    void failLogouts(int code) { m_failLogouts = code; }
    // The next `count` sends fail with `code`.
    void failNextSends(int count, int code);

    // The user's connection drops: he is out of every room and his client reports disconnected with `event`.
    void dropConnection(const QString& userId, RoomConnectionEvent event);
    // The user drops out of one room; his client reports the room disconnected with `event`.
    void dropRoom(const QString& userId, const QString& roomId,
                  RoomStateEvent event = RoomStateEvent::interrupted);
    void warnTokenExpiry(const QString& userId, int remainSeconds);
    // Delivers `message` to every member of `roomId` as it stands (sender, kind, texts).
    void inject(const QString& roomId, const RoomMessage& message,
                RoomConversationType type = RoomConversationType::room, bool offline = false);
    void reportJoined(const QString& roomId, const std::vector<RoomMember>& members);

    QStringList membersOf(const QString& roomId) const;
    bool isLoggedIn(const QString& userId) const { return m_users.contains(userId); }
    // Every call of every client, "<user> <operation> <argument>", in order.
    const QStringList& calls() const { return m_calls; }
    int count(const QString& operation) const;

private:
    friend class LoopbackRoomMessaging;

    struct Member {
        QString userId;
        QString userName;
    };

    void record(const QString& userId, const QString& operation, const QString& argument = QString());
    void leaveAll(const QString& userId);
    LoopbackRoomMessaging* clientOf(const QString& userId) const;

    QString m_systemUserId = QStringLiteral("im_system");
    qint64 m_delayMs = 0;
    int m_refuseLogins = 0;
    int m_refuseEntries = 0;
    int m_failLogouts = 0;
    int m_failSends = 0;
    int m_failSendCode = 0;
    quint64 m_nextMessageId = 1;
    QHash<QString, QPointer<LoopbackRoomMessaging>> m_users;
    std::map<QString, QList<Member>> m_rooms;
    QStringList m_calls;
};

// One client on a LoopbackRoomNetwork, for the live side's logic tests.
class LoopbackRoomMessaging : public QObject, public RoomMessagingClient {
    Q_OBJECT
public:
    explicit LoopbackRoomMessaging(LoopbackRoomNetwork* network, QObject* parent = nullptr);
    ~LoopbackRoomMessaging() override;

    QCoro::Task<> login(QString userId, QString userName, QString token) override;
    QCoro::Task<> logout() override;
    QCoro::Task<> renewToken(QString token) override;
    QCoro::Task<> updateUserAvatarUrl(QString url) override;
    QCoro::Task<> enterRoom(QString roomId, QString roomName) override;
    QCoro::Task<> leaveRoom(QString roomId) override;
    QCoro::Task<RoomMessage> sendMessage(RoomMessage message, QString roomId) override;
    QCoro::Task<qint64> queryRoomOnlineMemberCount(QString roomId) override;
    QCoro::Task<std::vector<RoomMember>> queryRoomMemberList(QString roomId, int count) override;
    QString systemUserId() const override;

private:
    friend class LoopbackRoomNetwork;

    QCoro::Task<> turn();
    QString requireUser() const;
    // Runs `deliver` on a later turn, unless this client is gone by then.
    void post(std::function<void()> deliver);
    void droppedOut(RoomConnectionEvent event);

    QPointer<LoopbackRoomNetwork> m_network;
    QString m_userId;
    QString m_userName;
};

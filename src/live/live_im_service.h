#pragma once

#include "live/live_models.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/room_messaging/room_messaging_client.h"
#include "utils/async/single_flight.h"

// A chat line of a room.
struct LiveImChat {
    QString roomId;
    LiveChatMessage message;
};

// A server event of a room, from the service's own command messages only.
struct LiveImServerEvent {
    QString roomId;
    LiveImEvent event;
};

struct LiveImMembersJoined {
    QString roomId;
    std::vector<RoomMember> members; // never empty
};

using LiveImIncoming = std::variant<LiveImChat, LiveImServerEvent, LiveImMembersJoined>;

// The application's one connection to the live rooms' messaging service: the login with the room-less token,
// entered rooms kept alive across token expiry and dropped connections, chat lines out, and every room
// message in as one typed item of events(). Holds no screen state: each room filters the items by its id.
class LiveImService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxNameLength = 64;
    // What this client sends is cut so no request passes the service's 64 KB frame, even with every
    // character escaped: names and the room name at maxNameLength, a chat line here (the service itself
    // refuses lines above its own limit), an avatar address longer than its bound is left out.
    static constexpr int maxSentChatLength = 4000;
    static constexpr int maxSentAvatarLength = 2048;
    static constexpr qint64 maxLevel = 999;
    static constexpr int memberPage = 100;

    // Makes the messaging client on the first login; none makes the login fail with "聊天室初始化失败".
    using ClientFactory = std::function<std::unique_ptr<RoomMessagingClient>(qint64 appId)>;

    // The composition root makes the application's one (AppContext); tests make their own.
    explicit LiveImService(QObject* parent = nullptr);
    ~LiveImService() override;

    // Installed once by the composition root (tests: a loopback client).
    void setClientFactory(ClientFactory factory);

    // Completes at once when `userId` is logged in; joins a running login for the same user, waits for one
    // for another user and then logs in anew.
    QCoro::Task<> ensureLogin(qint64 appId, std::optional<QString> avatarUrl, QString token, QString userId,
                              QString userName);
    QCoro::Task<> enterRoom(QString roomId, QString roomName);
    // Never fails.
    QCoro::Task<> leaveRoom(QString roomId);
    // The line as the room receives it, to show at once; its id is the sent message's.
    QCoro::Task<LiveChatMessage> sendChat(QString roomId, QString text, std::optional<QString> avatar,
                                          qint64 level, QString name);
    QCoro::Task<qint64> onlineCount(QString roomId);
    QCoro::Task<std::vector<RoomMember>> recentMembers(QString roomId, int count = memberPage);
    // The sign-out: logs the user out, forgets the rooms and the room-less token's renewal.
    QCoro::Task<> signOut();

    std::optional<QString> loggedInUserId() const;
    QStringList enteredRooms() const { return m_roomOrder; }
    bool isStale(const QString& roomId) const { return m_stale.contains(roomId); }
    // Rooms that keep a re-entry record: only rooms still entered.
    QStringList reentryRecords() const { return m_reentries.keys(); }

    // Tests only: forgets the client and every state.
    void resetForTests();

    // The chat extended data of a line this client sends.
    static QString extendedDataOf(const QString& name, const std::optional<QString>& avatar, qint64 level);

Q_SIGNALS:
    void events(const LiveImIncoming& item);

private:
    RoomMessagingClient& requireIm() const;
    void installHandlers();
    QCoro::Task<> login(qint64 appId, QString userId, QString userName, QString token,
                        std::optional<QString> avatarUrl);
    QCoro::Task<> relogin(QString userId, QString token);
    QCoro::Task<> reloginOnce(QString userId, QString token, quint64 generation);
    QCoro::Task<> applyToken(QString token);
    void reenterStaleRooms();
    QCoro::Task<> reenter(QString roomId);
    QCoro::Task<> runReentry(QString roomId);
    QCoro::Task<RoomMessage> sendOnce(QString roomId, QString text, QString extendedData);
    QCoro::Task<> renewInBackground(bool relogin, QString previousUserId);

    void onMessages(const std::vector<RoomMessage>& messages, RoomConversationType type, bool offline,
                    const QString& conversationId);
    void onConnectionState(RoomConnectionState state, RoomConnectionEvent event);
    void onRoomState(RoomState state, RoomStateEvent event, const QString& roomId);

    std::optional<LiveImIncoming> parse(const QString& roomId, const RoomMessage& message) const;
    static LiveChatMessage chatFrom(const RoomMessage& message, const QString& text);
    static std::optional<LiveImEvent> decodeServerEvent(const QString& text);
    static std::optional<LiveImEvent>
    serverEventOf(const std::shared_ptr<const nlohmann::ordered_json>& command);

    void forgetRooms();
    void rememberRoom(const QString& roomId, const QString& roomName);
    void dropRoom(const QString& roomId);

    ClientFactory m_factory;
    std::unique_ptr<RoomMessagingClient> m_client;
    std::optional<QString> m_userId;
    QString m_userName;
    QHash<QString, QString> m_rooms;
    QStringList m_roomOrder;
    QSet<QString> m_stale;
    QHash<QString, SingleFlight<void>> m_reentries;
    RoomConnectionState m_state = RoomConnectionState::disconnected;
    SingleFlight<void> m_login;
    QString m_loginFor;       // the user the running login is for
    quint64 m_generation = 0; // raised by the sign-out, which outdates what runs
};

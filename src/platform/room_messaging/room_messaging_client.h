#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// A refusal of the live-room messaging service, with its numeric code.
class RoomMessagingError : public std::runtime_error {
public:
    RoomMessagingError(int code, const QString& text)
        : std::runtime_error(QStringLiteral("RoomMessagingError(%1): %2").arg(code).arg(text).toStdString())
        , m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

enum class RoomMessageKind { barrage, text, command, other };
enum class RoomConversationType { peer, room, group };

// One message of a room as the messaging service carries it.
struct RoomMessage {
    QString messageId;
    QString senderUserId;
    RoomMessageKind kind = RoomMessageKind::barrage;
    QString text;     // barrage and text messages
    QByteArray bytes; // command messages
    // A command's bytes read as a JSON object where the client reads its frames (off the UI thread); empty
    // when they are not one or the client leaves the reading to its user.
    std::shared_ptr<const nlohmann::ordered_json> command;
    QString extendedData;
};

struct RoomMember {
    QString userId;
    QString userName;
    // The member's own avatar address, empty without one.
    QString userAvatarUrl;
};

enum class RoomConnectionState { disconnected, connecting, connected, reconnecting };
enum class RoomConnectionEvent { success, activeLogin, loginTimeout, interrupted, kickedOut, tokenExpired };
enum class RoomState { disconnected, connecting, connected };
enum class RoomStateEvent { success, interrupted, disconnected, connectTimeout, kickedOut };

// The live rooms' messaging service as the live side uses it: one login per client, rooms entered by id,
// chat and command messages, presence. Every operation may fail with RoomMessagingError. Events arrive on
// the UI event loop through five handler slots, each set or cleared alone (an empty function clears it).
class RoomMessagingClient {
public:
    using MessagesReceived =
        std::function<void(const std::vector<RoomMessage>& messages, RoomConversationType type, bool offline,
                           const QString& conversationId)>;
    using MembersJoined = std::function<void(const std::vector<RoomMember>& members, const QString& roomId)>;
    using TokenWillExpire = std::function<void(int remainSeconds)>;
    using ConnectionStateChanged = std::function<void(RoomConnectionState state, RoomConnectionEvent event)>;
    using RoomStateChanged =
        std::function<void(RoomState state, RoomStateEvent event, const QString& roomId)>;

    virtual ~RoomMessagingClient() = default;

    void setMessagesReceivedHandler(MessagesReceived handler) { m_messages = std::move(handler); }
    void setMembersJoinedHandler(MembersJoined handler) { m_joined = std::move(handler); }
    void setTokenWillExpireHandler(TokenWillExpire handler) { m_expiry = std::move(handler); }
    void setConnectionStateChangedHandler(ConnectionStateChanged handler) {
        m_connection = std::move(handler);
    }
    void setRoomStateChangedHandler(RoomStateChanged handler) { m_roomState = std::move(handler); }

    virtual QCoro::Task<> login(QString userId, QString userName, QString token) = 0;
    virtual QCoro::Task<> logout() = 0;
    virtual QCoro::Task<> renewToken(QString token) = 0;
    virtual QCoro::Task<> updateUserAvatarUrl(QString url) = 0;
    virtual QCoro::Task<> enterRoom(QString roomId, QString roomName) = 0;
    virtual QCoro::Task<> leaveRoom(QString roomId) = 0;
    // A barrage or text message with its extended data; answers the message as sent (its id and sender).
    virtual QCoro::Task<RoomMessage> sendMessage(RoomMessage message, QString roomId) = 0;
    virtual QCoro::Task<qint64> queryRoomOnlineMemberCount(QString roomId) = 0;
    // The first page of a room's members, at most `count`.
    virtual QCoro::Task<std::vector<RoomMember>> queryRoomMemberList(QString roomId, int count) = 0;
    // The service's own user, named by the login answer: the only sender of command messages.
    virtual QString systemUserId() const = 0;

protected:
    // The slots an implementation calls, on the UI event loop, when set.
    MessagesReceived m_messages;
    MembersJoined m_joined;
    TokenWillExpire m_expiry;
    ConnectionStateChanged m_connection;
    RoomStateChanged m_roomState;
};

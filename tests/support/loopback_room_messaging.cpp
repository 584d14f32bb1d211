/*
 * Simulates a room messaging service inside one process: a shared network object holds who is
 * logged in, who is in which room and a log of calls, and the clients' coroutines work on that
 * state directly. A call first awaits turn(), so logins and rooms may have changed by the time it
 * acts. Events go the other way through post(), which queues them on the receiving client, so a
 * handler does not run inside the call that caused it. A client has to log in before it can enter
 * a room, and be in a room before it can send there.
 */
#include "support/loopback_room_messaging.h"

#include "utils/async/clock.h"
#include "utils/async/event_loop_turn.h"

#include <QMetaObject>

namespace {

constexpr int kNotLoggedInCode = 6000011;
constexpr int kKickedOutCode = 6000012;

} // namespace

LoopbackRoomNetwork::LoopbackRoomNetwork(QObject* parent)
    : QObject(parent) {}

LoopbackRoomNetwork::~LoopbackRoomNetwork() = default;

// The counter is shared by all clients, and a new call replaces what is left of it. After
// failNextSends(2, 50) two sends throw 50, whoever makes them, and the third goes on to the
// ordinary checks.
void LoopbackRoomNetwork::failNextSends(int count, int code) {
    m_failSends = count;
    m_failSendCode = code;
}

void LoopbackRoomNetwork::record(const QString& userId, const QString& operation, const QString& argument) {
    // Without an argument the entry ends after the operation, with no trailing space.
    m_calls.append(argument.isEmpty() ? userId + u' ' + operation
                                      : userId + u' ' + operation + u' ' + argument);
}

int LoopbackRoomNetwork::count(const QString& operation) const {
    int n = 0;
    for (const QString& call : m_calls) {
        // Takes the second space-separated field, so "ann enterRoom r5" counts for "enterRoom".
        // This works as long as user ids contain no space.
        if (call.section(u' ', 1, 1) == operation) {
            ++n;
        }
    }
    return n;
}

LoopbackRoomMessaging* LoopbackRoomNetwork::clientOf(const QString& userId) const {
    // Null both for a user who is not logged in and for one whose client has been destroyed,
    // because the table holds QPointers.
    return m_users.value(userId).data();
}

void LoopbackRoomNetwork::leaveAll(const QString& userId) {
    for (auto& [roomId, members] : m_rooms) {
        // The room itself stays in the map when its last member goes, so inject() still finds it
        // and simply delivers to nobody.
        members.removeIf([&](const Member& m) { return m.userId == userId; });
    }
}

void LoopbackRoomNetwork::dropConnection(const QString& userId, RoomConnectionEvent event) {
    // Without a live client nothing happens, not even to the rooms; otherwise droppedOut() does
    // the clearing.
    if (LoopbackRoomMessaging* client = clientOf(userId)) {
        client->droppedOut(event);
    }
}

void LoopbackRoomNetwork::dropRoom(const QString& userId, const QString& roomId, RoomStateEvent event) {
    auto it = m_rooms.find(roomId);
    if (it != m_rooms.end()) {
        it->second.removeIf([&](const Member& m) { return m.userId == userId; });
    }
    if (LoopbackRoomMessaging* client = clientOf(userId)) {
        // The raw client pointer is enough: the call is queued on that same object, and Qt
        // discards it if the object is destroyed first. The report goes out even if the user was
        // not in the room, and his login stays.
        client->post([client, event, roomId] {
            if (client->m_roomState) {
                client->m_roomState(RoomState::disconnected, event, roomId);
            }
        });
    }
}

void LoopbackRoomNetwork::warnTokenExpiry(const QString& userId, int remainSeconds) {
    if (LoopbackRoomMessaging* client = clientOf(userId)) {
        client->post([client, remainSeconds] {
            if (client->m_expiry) {
                client->m_expiry(remainSeconds);
            }
        });
    }
}

void LoopbackRoomNetwork::inject(const QString& roomId, const RoomMessage& message, RoomConversationType type,
                                 bool offline) {
    const auto it = m_rooms.find(roomId);
    if (it == m_rooms.end()) {
        return;
    }
    RoomMessage stamped = message;
    // Stamped once, before the loop, so all receivers see the same id. With the counter at 4 a
    // message without an id becomes "4" and the next one "5"; a message that brings its own id
    // uses up no number.
    if (stamped.messageId.isEmpty()) {
        stamped.messageId = QString::number(m_nextMessageId++);
    }
    // The sender is not left out here, unlike in sendMessage(), and neither his membership nor the
    // message kind is checked.
    for (const Member& member : it->second) {
        if (LoopbackRoomMessaging* client = clientOf(member.userId)) {
            client->post([client, stamped, type, offline, roomId] {
                if (client->m_messages) {
                    client->m_messages({stamped}, type, offline, roomId);
                }
            });
        }
    }
}

void LoopbackRoomNetwork::reportJoined(const QString& roomId, const std::vector<RoomMember>& members) {
    const auto it = m_rooms.find(roomId);
    if (it == m_rooms.end()) {
        return;
    }
    for (const Member& member : it->second) {
        if (LoopbackRoomMessaging* client = clientOf(member.userId)) {
            // Only a report: `members` is neither compared with the room's list nor added to it.
            client->post([client, members, roomId] {
                if (client->m_joined) {
                    client->m_joined(members, roomId);
                }
            });
        }
    }
}

QStringList LoopbackRoomNetwork::membersOf(const QString& roomId) const {
    QStringList ids;
    const auto it = m_rooms.find(roomId);
    if (it != m_rooms.end()) {
        for (const Member& member : it->second) {
            ids.append(member.userId);
        }
    }
    return ids;
}

LoopbackRoomMessaging::LoopbackRoomMessaging(LoopbackRoomNetwork* network, QObject* parent)
    : QObject(parent)
    , m_network(network) {}

LoopbackRoomMessaging::~LoopbackRoomMessaging() {
    // QObject clears QPointers in its own destructor, which runs after this one, so the table
    // entry can still be compared with this client. The comparison keeps a login held by another
    // client in place.
    if (m_network && !m_userId.isEmpty() && m_network->clientOf(m_userId) == this) {
        m_network->leaveAll(m_userId);
        m_network->m_users.remove(m_userId);
    }
}

QString LoopbackRoomMessaging::systemUserId() const {
    return m_network ? m_network->systemUserId() : QString();
}

QCoro::Task<> LoopbackRoomMessaging::turn() {
    // Read when the call starts; a later setDelayMs() does not change a wait already under way.
    const qint64 delay = m_network ? m_network->m_delayMs : 0;
    // A manual clock fires nothing until advanced, so no delay is one turn of the event loop.
    QCoro::Task<> waiting = delay > 0 ? Clock::instance().sleep(delay) : nextEventLoopTurn();
    co_await std::move(waiting);
}

QString LoopbackRoomMessaging::requireUser() const {
    // Called after the wait, so a logout or a dropped connection in the meantime makes the pending
    // call throw. A normal return also means m_network is set, which the callers rely on.
    if (!m_network || m_userId.isEmpty()) {
        throw RoomMessagingError(kNotLoggedInCode, QStringLiteral("not logged in"));
    }
    return m_userId;
}

void LoopbackRoomMessaging::post(std::function<void()> deliver) {
    QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
}

void LoopbackRoomMessaging::droppedOut(RoomConnectionEvent event) {
    if (m_network && !m_userId.isEmpty()) {
        m_network->leaveAll(m_userId);
        m_network->m_users.remove(m_userId);
    }
    // The login is gone at once and only the report is queued, so a call that resumes in between
    // already fails as not logged in.
    m_userId.clear();
    post([this, event] {
        if (m_connection) {
            m_connection(RoomConnectionState::disconnected, event);
        }
    });
}

QCoro::Task<> LoopbackRoomMessaging::login(QString userId, QString userName, QString token) {
    QPointer self(this);
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    // The client or the network may have been destroyed during the wait; `self` is tested before
    // any member is touched.
    if (!self || !m_network) {
        throw RoomMessagingError(kNotLoggedInCode, QStringLiteral("gone"));
    }
    // Logged before the refusal, so refused attempts count too. The token's text stays out of the
    // log.
    m_network->record(userId, QStringLiteral("login"), token.isEmpty() ? QString() : QStringLiteral("token"));
    if (m_network->m_refuseLogins != 0) {
        throw RoomMessagingError(m_network->m_refuseLogins, QStringLiteral("login refused"));
    }
    // One client per user: the older one is kicked out first. The order matters, because
    // droppedOut() removes the user's table entry and would wipe out the new login if it ran after
    // the insert. Logging in again on the same client kicks nobody and keeps its rooms.
    if (LoopbackRoomMessaging* other = m_network->clientOf(userId); other && other != this) {
        other->droppedOut(RoomConnectionEvent::kickedOut);
    }
    m_userId = userId;
    m_userName = userName;
    m_network->m_users.insert(userId, this);
    post([this] {
        if (m_connection) {
            m_connection(RoomConnectionState::connected, RoomConnectionEvent::success);
        }
    });
}

QCoro::Task<> LoopbackRoomMessaging::logout() {
    QPointer self(this);
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    // Logging out without a login succeeds quietly and leaves no entry in the call log.
    if (!self || !m_network || m_userId.isEmpty()) {
        co_return;
    }
    m_network->record(m_userId, QStringLiteral("logout"));
    m_network->leaveAll(m_userId);
    m_network->m_users.remove(m_userId);
    m_userId.clear();
    // Tested after the state is cleared: a failing logout still ends the login, but posts no
    // disconnected event.
    if (m_network->m_failLogouts != 0) {
        throw RoomMessagingError(m_network->m_failLogouts, QStringLiteral("logout failed"));
    }
    post([this] {
        if (m_connection) {
            m_connection(RoomConnectionState::disconnected, RoomConnectionEvent::success);
        }
    });
}

QCoro::Task<> LoopbackRoomMessaging::renewToken(QString token) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("renewToken"),
                      token.isEmpty() ? QString() : QStringLiteral("token"));
}

QCoro::Task<> LoopbackRoomMessaging::updateUserAvatarUrl(QString url) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("updateUserAvatarUrl"), url);
}

QCoro::Task<> LoopbackRoomMessaging::enterRoom(QString roomId, QString roomName) {
    Q_UNUSED(roomName);
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("enterRoom"), roomId);
    if (m_network->m_refuseEntries != 0) {
        throw RoomMessagingError(m_network->m_refuseEntries, QStringLiteral("entry refused"));
    }
    // The first entry creates the room.
    QList<LoopbackRoomNetwork::Member>& members = m_network->m_rooms[roomId];
    for (const auto& member : members) {
        // Entering twice keeps one membership, so a message is not delivered twice to the same
        // user.
        if (member.userId == user) {
            co_return;
        }
    }
    members.append({user, m_userName});
}

QCoro::Task<> LoopbackRoomMessaging::leaveRoom(QString roomId) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("leaveRoom"), roomId);
    auto it = m_network->m_rooms.find(roomId);
    // Leaving an unknown room, or one the user is not in, is recorded and otherwise has no effect.
    if (it != m_network->m_rooms.end()) {
        it->second.removeIf([&](const LoopbackRoomNetwork::Member& m) { return m.userId == user; });
    }
}

QCoro::Task<RoomMessage> LoopbackRoomMessaging::sendMessage(RoomMessage message, QString roomId) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("sendMessage"), roomId);
    // An armed failure is used up before the kind and the membership are checked, so even a send
    // that would be rejected anyway consumes one.
    if (m_network->m_failSends > 0) {
        --m_network->m_failSends;
        throw RoomMessagingError(m_network->m_failSendCode, QStringLiteral("send refused"));
    }
    if (message.kind != RoomMessageKind::barrage && message.kind != RoomMessageKind::text) {
        throw RoomMessagingError(kKickedOutCode, QStringLiteral("clients send barrage or text only"));
    }
    if (!m_network->membersOf(roomId).contains(user)) {
        throw RoomMessagingError(kNotLoggedInCode, QStringLiteral("not in the room"));
    }
    // Whatever sender and id the caller filled in are overwritten; the returned copy carries the
    // same values the receivers get.
    message.senderUserId = user;
    message.messageId = QString::number(m_network->m_nextMessageId++);
    for (const auto& member : m_network->m_rooms[roomId]) {
        LoopbackRoomMessaging* client = m_network->clientOf(member.userId);
        // The sender gets no event for his own message; he has it as the return value.
        if (client && client != this) {
            client->post([client, message, roomId] {
                if (client->m_messages) {
                    client->m_messages({message}, RoomConversationType::room, false, roomId);
                }
            });
        }
    }
    co_return message;
}

QCoro::Task<qint64> LoopbackRoomMessaging::queryRoomOnlineMemberCount(QString roomId) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("queryRoomOnlineMemberCount"), roomId);
    co_return m_network->membersOf(roomId).size();
}

QCoro::Task<std::vector<RoomMember>> LoopbackRoomMessaging::queryRoomMemberList(QString roomId, int count) {
    QCoro::Task<> waiting = turn();
    co_await std::move(waiting);
    const QString user = requireUser();
    m_network->record(user, QStringLiteral("queryRoomMemberList"), roomId);
    std::vector<RoomMember> page;
    const auto it = m_network->m_rooms.find(roomId);
    if (it != m_network->m_rooms.end()) {
        for (const auto& member : it->second) {
            // Members come in the order they entered: with three in the room and a count of 2, the
            // first two are returned. The cast keeps the comparison signed, so a zero or negative
            // count gives an empty page.
            if (int(page.size()) >= count) {
                break;
            }
            page.push_back({member.userId, member.userName});
        }
    }
    co_return page;
}

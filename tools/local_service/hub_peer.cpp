/*
 * Runs one hub connection over a WebSocket: incoming text is cut into records, the first record is
 * taken as the handshake request, and later ones are dispatched by their type. Invocations leave
 * through a callback, and their answers return through sendCompletion(). One timer first limits
 * the wait for the handshake and then the client's silence, while another sends pings once the
 * handshake is answered. close(), abort(), a socket disconnect and a client's close message all
 * end in finish(), whose flag stops further sending and receiving.
 */
#include "local_service/hub_peer.h"

#include <QDebug>
#include <QPointer>
#include <QWebSocket>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// Message types of the JSON hub protocol.
constexpr int kInvocation = 1;
constexpr int kStreamItem = 2;
constexpr int kCompletion = 3;
constexpr int kStreamInvocation = 4;
constexpr int kCancelInvocation = 5;
constexpr int kPing = 6;
constexpr int kClose = 7;

} // namespace

HubPeer::HubPeer(std::unique_ptr<QWebSocket> socket, QString connectionId, qint64 userId, Timing timing,
                 Callbacks callbacks, const ServiceTimer::Factory& timers, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_connectionId(std::move(connectionId))
    , m_userId(userId)
    , m_timing(timing)
    , m_callbacks(std::move(callbacks))
    , m_timers(timers)
    , m_pingTimer(timers ? timers(this) : ServiceTimer::createReal(this))
    , m_timeoutTimer(timers ? timers(this) : ServiceTimer::createReal(this)) {
    // Only connected here; answerHandshake() starts the timer, so no ping goes out before the
    // handshake answer.
    connect(m_pingTimer, &ServiceTimer::timeout, this, [this] { send(Json{{"type", kPing}}); });

    m_timeoutTimer->setSingleShot(true);
    // The same timer serves both phases, and m_handshakeDone tells which limit ran out. A client
    // that finished no handshake is dropped without a close message.
    connect(m_timeoutTimer, &ServiceTimer::timeout, this, [this] {
        if (!m_handshakeDone) {
            qDebug().noquote() << "[LocalService] hub" << m_connectionId << "sent no handshake in time";
            abort();
            return;
        }
        qDebug().noquote() << "[LocalService] hub" << m_connectionId << "client time-out";
        close(QStringLiteral("Client timed out: no message within %1 ms.").arg(m_timing.clientTimeoutMs),
              false);
    });
    m_timeoutTimer->start(m_timing.handshakeTimeoutMs);

    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &HubPeer::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
        close(QStringLiteral("Binary messages are not used by the JSON hub protocol."), false);
    });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &HubPeer::finish);
}

HubPeer::~HubPeer() {
    if (m_socket) {
        // Disconnected first, because abort() can emit disconnected(), which would run finish()
        // and the closed callback during destruction.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HubPeer::sendInvocation(const QString& target, const Json& arguments) {
    send(Json{{"type", kInvocation}, {"target", target.toStdString()}, {"arguments", arguments}});
}

void HubPeer::sendCompletion(const std::string& invocationId, const std::optional<Json>& result,
                             const std::optional<QString>& error) {
    Json message{{"type", kCompletion}, {"invocationId", invocationId}};
    // An error wins over a result. With neither, the completion carries only its id, which is the
    // answer of a method without a result.
    if (error) {
        message["error"] = error->toStdString();
    } else if (result) {
        message["result"] = *result;
    }
    send(message);
}

void HubPeer::close(const std::optional<QString>& error, bool allowReconnect) {
    if (m_closed) {
        return;
    }
    Json message{{"type", kClose}};
    if (error) {
        message["error"] = error->toStdString();
    }
    message["allowReconnect"] = allowReconnect;
    // Has to come before finish(), since send() drops everything once m_closed is set.
    send(message);
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    finish();
}

void HubPeer::abort() {
    if (m_closed) {
        return;
    }
    m_socket->abort();
    finish();
}

void HubPeer::onText(const QString& text) {
    if (m_closed) {
        return;
    }
    // Any record counts as a sign of life, pings included.
    if (m_handshakeDone) {
        m_timeoutTimer->start(m_timing.clientTimeoutMs);
    }
    m_partial += text.toStdString();
    QPointer<HubPeer> self(this);
    std::size_t end;
    // One text message may hold several records or part of one: after "A", separator, "B", record
    // A is handled and "B" waits in m_partial for its end. A callback run by onRecord() may delete
    // this peer, so self is tested before any member is read.
    while (self && !m_closed && (end = m_partial.find(kRecordSeparator)) != std::string::npos) {
        const std::string record = m_partial.substr(0, end);
        m_partial.erase(0, end + 1);
        onRecord(record);
    }
}

void HubPeer::onRecord(const std::string& record) {
    if (!m_handshakeRequested) {
        m_handshakeRequested = true;
        const Json request = Json::parse(record, nullptr, false);
        if (!request.is_object() || request.value("protocol", Json()) != "json" ||
            request.value("version", Json()) != 1) {
            answerHandshake(QStringLiteral("Only the JSON hub protocol, version 1, is supported."));
            return;
        }
        if (m_timing.handshakeDelayMs > 0) {
            ServiceTimer::singleShot(m_timers, m_timing.handshakeDelayMs, this,
                                     [this] { answerHandshake(std::nullopt); });
        } else {
            answerHandshake(std::nullopt);
        }
        return;
    }
    if (!m_handshakeDone) {
        // The client may send records without waiting for a delayed answer; answerHandshake()
        // replays them in order of arrival.
        m_heldRecords.push_back(record);
        return;
    }
    const Json message = Json::parse(record, nullptr, false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_number_integer()) {
        close(QStringLiteral("Malformed hub message."), false);
        return;
    }
    switch (message["type"].get<int>()) {
    case kInvocation:
        if (m_callbacks.invocation) {
            m_callbacks.invocation(this, message);
        }
        return;
    case kStreamInvocation:
        if (message.contains("invocationId") && message["invocationId"].is_string()) {
            sendCompletion(message["invocationId"].get<std::string>(), std::nullopt,
                           QStringLiteral("Streaming is not supported by this hub."));
        }
        return;
    case kPing:
    case kCancelInvocation:
    case kStreamItem:
    case kCompletion:
        return;
    case kClose:
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        finish();
        return;
    default:
        // Unknown types are ignored, so newer clients still talk to this hub.
        return;
    }
}

void HubPeer::answerHandshake(const std::optional<QString>& error) {
    if (m_closed) {
        return;
    }
    if (error) {
        send(Json{{"error", error->toStdString()}});
        m_socket->close(QWebSocketProtocol::CloseCodeProtocolError);
        finish();
        return;
    }
    send(Json::object());
    // Set before the callback runs, so that isOpen() is already true and the owner can push events
    // from it.
    m_handshakeDone = true;
    m_timeoutTimer->start(m_timing.clientTimeoutMs);
    m_pingTimer->start(m_timing.pingIntervalMs);
    QPointer<HubPeer> self(this);
    if (m_callbacks.handshakeDone) {
        m_callbacks.handshakeDone(this);
    }
    std::vector<std::string> held;
    // Moved to a local list, so the loop does not touch a member after a record's callback has
    // deleted the peer.
    held.swap(m_heldRecords);
    for (const std::string& record : held) {
        if (!self || m_closed) {
            return;
        }
        onRecord(record);
    }
}

void HubPeer::send(const Json& record) {
    if (m_closed) {
        return;
    }
    // Invalid UTF-8 is replaced instead of making dump() throw. JSON escapes control characters
    // inside strings, so the separator can only appear at the record's end.
    std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back(kRecordSeparator);
    m_socket->sendTextMessage(QString::fromStdString(text));
}

void HubPeer::sendRawText(const QByteArray& text) {
    if (m_closed) {
        return;
    }
    // No separator is added: a caller that wants a complete record must include it in the text.
    m_socket->sendTextMessage(QString::fromUtf8(text));
}

void HubPeer::finish() {
    if (m_closed) {
        return;
    }
    // Set before the callback, so a nested call, or a later disconnected() signal, returns early
    // and the owner is told once.
    m_closed = true;
    m_pingTimer->stop();
    m_timeoutTimer->stop();
    if (m_callbacks.closed) {
        m_callbacks.closed(this);
    }
}

} // namespace localsvc

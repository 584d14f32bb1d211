#pragma once

#include "platform/signalr/hub_frame_reader.h"
#include "utils/async/completer.h"
#include "utils/async/offload.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ClockTimer;
class HttpAccess;
class HttpReply;
class WebSocketLink;

enum class HubConnectionState { Disconnected, Connecting, Connected, Reconnecting, Disconnecting };

struct HubConnectionOptions {
    // Asked before each negotiation (first start and every reconnect attempt); an empty text sends no token.
    std::function<QCoro::Task<QString>()> accessTokenFactory;
    // Limit of the negotiation request.
    qint64 requestTimeoutMs = 100'000;
    // Limit from opening the WebSocket to the server's handshake answer.
    qint64 handshakeTimeoutMs = 15'000;
    // How long stop() waits for the server to finish the WebSocket close before dropping the socket.
    qint64 stopTimeoutMs = 2'000;
    // Asked after a lost connection with the attempts made so far and the time since the loss: the delay
    // before the next attempt, or nothing to give up. Empty: a lost connection closes at once.
    std::function<std::optional<qint64>(int previousRetryCount, qint64 elapsedMs)> reconnectPolicy;
};

// One connection to a hub: negotiation over HTTP, then the JSON hub protocol over a WebSocket, with
// keep-alive pings, a server time-out and automatic reconnect. Every timing rule runs on Clock.
class HubConnection : public QObject {
    Q_OBJECT
public:
    // Receives the event's argument list (a JSON array), its own copy: the last handler of an event gets the
    // parsed value itself, so megabytes of arguments are not copied for one handler.
    using Handler = std::function<void(nlohmann::ordered_json arguments)>;
    using ErrorCallback = std::function<void(const std::optional<QString>& error)>;
    using ReconnectedCallback = std::function<void(const QString& connectionId)>;

    explicit HubConnection(QUrl hubUrl, HubConnectionOptions options = {}, QObject* parent = nullptr);
    ~HubConnection() override;

    HubConnectionState state() const { return m_state; }
    // The id the server gave the current connection; empty while not connected.
    QString connectionId() const { return m_connectionId; }

    // Both apply from the next (re)connection on.
    void setServerTimeout(qint64 ms) { m_serverTimeoutMs = ms; }
    qint64 serverTimeout() const { return m_serverTimeoutMs; }
    void setKeepAliveInterval(qint64 ms) { m_keepAliveIntervalMs = ms; }
    qint64 keepAliveInterval() const { return m_keepAliveIntervalMs; }

    // Closed: after stop(), after a loss without reconnect, after the policy gave up; not when start() fails.
    void onClosed(ErrorCallback callback) { m_onClosed = std::move(callback); }
    void onReconnecting(ErrorCallback callback) { m_onReconnecting = std::move(callback); }
    void onReconnected(ReconnectedCallback callback) { m_onReconnected = std::move(callback); }

    // Negotiates, opens the WebSocket and completes the handshake. Only from Disconnected; throws on failure
    // and leaves the connection Disconnected.
    QCoro::Task<> start();
    // Closes the connection, cancels a start or reconnect in flight and fails pending invocations.
    QCoro::Task<> stop();

    // The server's result for `method` (null when it sent none); throws HubError with the server's error,
    // when not connected, or when the connection closes first. `arguments` must be a JSON array.
    QCoro::Task<nlohmann::ordered_json>
    invoke(const QString& method, nlohmann::ordered_json arguments = nlohmann::ordered_json::array());
    // Like invoke, without asking for a completion: done once the message is written.
    QCoro::Task<> send(const QString& method,
                       nlohmann::ordered_json arguments = nlohmann::ordered_json::array());

    // Handlers of one event name run in registration order. Names match without regard to case.
    quint64 on(const QString& target, Handler handler);
    // Removes every handler of the name, or the one handler with `handlerId`.
    void off(const QString& target);
    void off(const QString& target, quint64 handlerId);

private:
    struct Negotiation {
        QString connectionId;
        QString connectionToken;
    };
    struct Registration {
        quint64 id;
        Handler handler;
    };

    QCoro::Task<QString> openTransport(quint64 run);
    QCoro::Task<Negotiation> negotiate(const QString& accessToken);
    QCoro::Task<> reconnectLoop(quint64 run, std::optional<QString> error);
    void openSocket(const QUrl& url, const QString& accessToken);
    void becomeConnected();
    void teardownTransport();
    void connectionLost(const std::optional<QString>& error, bool allowReconnect);
    void failHandshake(const QString& text);
    void failPending(const QString& text);

    void onSocketConnected();
    void onSocketData(const QByteArray& bytes);
    void onSocketClosed();
    void handleHandshake(const std::string& record);
    void handleRecord(std::string record);
    QCoro::Task<> handleRecordInOrder(std::string record, quint64 epoch);
    void dispatch(const std::string& target, nlohmann::ordered_json arguments);
    void complete(const std::string& invocationId, const std::optional<nlohmann::ordered_json>& result,
                  const std::optional<std::string>& error);
    bool sendFrame(const std::string& frame);
    void setState(HubConnectionState state);
    HttpAccess* network();

    QUrl m_url;
    HubConnectionOptions m_options;
    qint64 m_serverTimeoutMs = 30'000;
    qint64 m_keepAliveIntervalMs = 15'000;
    HubConnectionState m_state = HubConnectionState::Disconnected;
    QString m_connectionId;
    ErrorCallback m_onClosed;
    ErrorCallback m_onReconnecting;
    ReconnectedCallback m_onReconnected;

    // Keyed by the lower-cased name.
    std::map<QString, std::vector<Registration>> m_handlers;
    quint64 m_nextHandlerId = 1;
    std::map<std::string, Completer<nlohmann::ordered_json>> m_pending;
    quint64 m_nextInvocationId = 0;

    // Raised by stop() and the destructor: a start or reconnect that began under an older value gives up.
    quint64 m_runEpoch = 0;
    std::optional<Completer<void>> m_stopping;

    // The current WebSocket and what belongs to it; the epoch tells its signals from a replaced socket's.
    QPointer<WebSocketLink> m_socket;
    quint64 m_transportEpoch = 0;
    HubFrameReader m_reader;
    OrderedOffload m_records;
    bool m_handshakeDone = false;
    std::optional<Completer<void>> m_handshake;
    QString m_socketError;
    QPointer<ClockTimer> m_keepAliveTimer;
    QPointer<ClockTimer> m_serverTimeoutTimer;
    QPointer<HttpReply> m_negotiateReply;
    HttpAccess* m_network = nullptr;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// A hub on 127.0.0.1 for tests: negotiation over plain HTTP and the hub protocol over a WebSocket, on one
// port like the real service. It writes and reads the wire format with its own code (raw JSON text, its own
// record splitting), so a misreading in the client's protocol code cannot hide on both sides.
class FakeHub : public QObject {
    Q_OBJECT
public:
    struct HttpRequest {
        QByteArray method;
        QByteArray target; // path and query exactly as sent
        QByteArray authorization;
    };

    FakeHub();

    // http://127.0.0.1:<port>/hub, with `query` (already encoded) when given.
    QUrl hubUrl(const QByteArray& query = {}) const;

    // Knobs.
    int negotiateStatus = 200;
    bool answerNegotiate = true;
    // Replaces the generated negotiation body when set.
    std::optional<QByteArray> negotiateBody;
    // The handshake answer (without separator); nothing is sent when unset.
    std::optional<QByteArray> handshakeAnswer = QByteArray("{}");
    // Answers an invocation that asked for a completion: the completion record's JSON (without separator), or
    // nothing to leave it unanswered.
    std::function<std::optional<QByteArray>(const nlohmann::ordered_json& invocation)> onInvocation;

    // Answers any other HTTP request (a key exchange beside the hub, say) before it is taken as a
    // negotiation: the status and body, or nothing to let the negotiation handle it.
    std::function<std::optional<QPair<int, QByteArray>>(const HttpRequest& request, const QByteArray& body)>
        onHttp;

    // What the hub saw.
    QList<HttpRequest> negotiations;
    QList<HttpRequest> upgrades;
    QList<QByteArray> handshakes;
    // Every record after the handshake, over all connections, in arrival order.
    QList<nlohmann::ordered_json> received;
    int pingsReceived() const;

    // The client's current socket (null when none).
    QWebSocket* client() const { return m_client; }
    bool clientConnected() const;
    // Sends `text` as one WebSocket text frame, exactly as given.
    void sendFrame(const QByteArray& text);
    // Sends one record: `json` plus the separator.
    void sendRecord(const QByteArray& json) { sendFrame(json + '\x1e'); }
    // Cuts the TCP connection without a close frame.
    void dropClient();
    // Stops reading from the client: the hub goes silent and never answers a close.
    void freezeClient();

private:
    void onHttpData(QTcpSocket* socket);
    void onClientText(QWebSocket* socket, const QString& text);

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    QPointer<QWebSocket> m_client;
    QPointer<QTcpSocket> m_clientTcp;
    QPointer<QTcpSocket> m_lastUpgraded;
    QByteArray m_clientBuffer;
    bool m_clientHandshakeSeen = false;
    int m_negotiated = 0;
};

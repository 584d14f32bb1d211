#pragma once

#include "local_service/service_timer.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace localsvc {

// One hub connection after the WebSocket upgrade: the JSON hub protocol's framing (records ended by 0x1E),
// its handshake, the server's pings and the client time-out. What the records mean is the owner's business:
// invocations go to the invocation callback once the handshake is done.
class HubPeer : public QObject {
    Q_OBJECT
public:
    static constexpr char kRecordSeparator = '\x1e';

    struct Timing {
        int pingIntervalMs = 15000;
        int clientTimeoutMs = 30000;    // no record from the client for this long closes the connection
        int handshakeTimeoutMs = 15000; // no handshake request for this long closes it
        int handshakeDelayMs = 0;       // held before the handshake answer
    };
    struct Callbacks {
        std::function<void(HubPeer*)> handshakeDone;
        std::function<void(HubPeer*, const nlohmann::ordered_json& message)> invocation;
        std::function<void(HubPeer*)> closed; // once, however the connection ended
    };

    HubPeer(std::unique_ptr<QWebSocket> socket, QString connectionId, qint64 userId, Timing timing,
            Callbacks callbacks, const ServiceTimer::Factory& timers, QObject* parent = nullptr);
    ~HubPeer() override;

    const QString& connectionId() const { return m_connectionId; }
    qint64 userId() const { return m_userId; }
    bool isOpen() const { return m_handshakeDone && !m_closed; }

    // The hub session the connection is bound to: from "encSessionId" at the start, then from each bind.
    const std::optional<QString>& boundSessionId() const { return m_boundSessionId; }
    void bindSession(const QString& sessionId) { m_boundSessionId = sessionId; }

    // A server-to-client invocation (an event): no invocation id, no completion expected.
    void sendInvocation(const QString& target, const nlohmann::ordered_json& arguments);
    // Writes `text` as one WebSocket text message as it is (test knob: broken or hostile records).
    void sendRawText(const QByteArray& text);
    // The answer to an invocation: an error, else a result when there is one.
    void sendCompletion(const std::string& invocationId, const std::optional<nlohmann::ordered_json>& result,
                        const std::optional<QString>& error = std::nullopt);
    // A close message, then the WebSocket close.
    void close(const std::optional<QString>& error, bool allowReconnect);
    // Drops the TCP connection without a close message, as a network failure would.
    void abort();

private:
    void onText(const QString& text);
    void onRecord(const std::string& record);
    void answerHandshake(const std::optional<QString>& error);
    void send(const nlohmann::ordered_json& record);
    void finish();

    std::unique_ptr<QWebSocket> m_socket;
    QString m_connectionId;
    qint64 m_userId = 0;
    Timing m_timing;
    Callbacks m_callbacks;
    std::optional<QString> m_boundSessionId;

    ServiceTimer::Factory m_timers;
    ServiceTimer* m_pingTimer = nullptr;
    ServiceTimer* m_timeoutTimer = nullptr;
    bool m_handshakeRequested = false;
    bool m_handshakeDone = false;
    bool m_closed = false;
    // Records that arrived while a delayed handshake answer was held; handled right after it.
    std::vector<std::string> m_heldRecords;
    std::string m_partial; // a record not yet ended by its separator
};

} // namespace localsvc

#pragma once

#include "local_service/hub_peer.h"
#include "local_service/service_reply.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QWebSocket;

namespace localsvc {

class LocalService;

// One invocation of a hub method, opened: the acting user is the one whose token started the connection.
struct HubCall {
    qint64 userId = 0;
    QString connectionId;
    QString method;                   // as registered, without the "Enc" ending
    nlohmann::ordered_json arguments; // the opened argument list, a JSON array
};

// A hub method's answer: a result, or nothing for a completion without one. A thrown std::exception
// becomes the completion's error with its text.
using HubMethod = std::function<std::optional<nlohmann::ordered_json>(const HubCall&)>;

// Thrown by hub methods for refusals a client may meet; any std::exception works the same way.
class HubMethodError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refuses the hub call in progress with `why`.
[[noreturn]] inline void refuseCall(const QString& why) {
    throw HubMethodError(why.toStdString());
}

// The service's real-time hub on the same port as REST: negotiation (POST hubPath + "/negotiate"), the
// WebSocket upgrade with "id" and "access_token", and the JSON hub protocol on it. Every client method
// arrives sealed as "<Method>Enc" with one envelope argument (additional data "signalr:<Method>"); every
// event leaves sealed under the connection's bound hub session (additional data "signalr:event:<name>").
// A connection is bound by the "encSessionId" of its address and again by each
// "SubscribeBindCryptoSessionEnc".
class HubService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHubPath = "/imhub";
    static constexpr const char* kBindMethod = "SubscribeBindCryptoSessionEnc";
    static constexpr const char* kSessionExpiredEvent = "CryptoSessionExpired";

    struct Counters {
        int negotiations = 0; // negotiate requests that were answered with a connection
        int connections = 0;  // completed hub handshakes
        int binds = 0;        // successful session binds
        int invocations = 0;  // client invocations of any method, the bind excluded
        int eventsSent = 0;   // events written to connections, sealed or plain
    };

    explicit HubService(LocalService& service, QObject* parent = nullptr);
    ~HubService() override;

    QString hubUrl() const; // origin + kHubPath

    // A later registration of the same name wins.
    void addMethod(const QString& name, HubMethod method);

    // Sends the event to every open connection of the user, sealed under each connection's bound session
    // (plain when hub encryption is off). `arguments` is the event's argument list (a JSON array). A
    // connection whose bound session is unknown gets "CryptoSessionExpired" in place of the event.
    // Returns the number of connections that received the event itself.
    int pushEvent(qint64 userId, const QString& name,
                  const nlohmann::ordered_json& arguments = nlohmann::ordered_json::array());

    // --- knobs ---
    // Drops the TCP connections of a user (every user when none) without a close message; returns how many.
    int dropConnections(std::optional<qint64> userId = std::nullopt);
    // Ends them with a hub close message carrying `error`.
    int closeConnections(std::optional<qint64> userId, const QString& error, bool allowReconnect = true);
    // The next `times` negotiations (or WebSocket upgrades) fail with `status`; -1 means all from now on.
    void refuseNegotiations(int times, int status = 503);
    void refuseUpgrades(int times, int status = 503);
    // Timings of connections made from now on.
    void setHandshakeDelay(int ms) { m_timing.handshakeDelayMs = ms; }
    void setPingInterval(int ms) { m_timing.pingIntervalMs = ms; }
    void setClientTimeout(int ms) { m_timing.clientTimeoutMs = ms; }
    void setHandshakeTimeout(int ms) { m_timing.handshakeTimeoutMs = ms; }
    // What "/home/imDispatch" hands out as "url"; none goes back to hubUrl(). An empty text gives "".
    void setDispatchUrl(std::optional<QString> url) { m_dispatchUrl = std::move(url); }
    QString dispatchUrl() const;
    // Writes `text` as one WebSocket text message to every open connection of the user (everyone when none),
    // unsealed and unchecked: a broken or hostile service. Returns how many connections got it.
    int sendRawText(std::optional<qint64> userId, const QByteArray& text);
    // Events of these names for the user wait, in order, until released (or until the knobs are cleared,
    // which drops them): lets a test order an acknowledgement after an echo, or let it never come.
    void holdEvents(qint64 userId, const QStringList& names);
    // Delivers what waits for the user and stops holding; gives how many events were delivered.
    int releaseHeldEvents(qint64 userId);
    int heldEventCount(qint64 userId) const;
    // Invocations of `method` (as registered, without "Enc") are served on arrival, their effects those of
    // that moment, while their answers wait until released: a client left waiting on the hub for as long as
    // the test says.
    void holdAnswers(const QString& method);
    // Sends what waits for `method` and stops holding it; gives how many answers were sent.
    int releaseHeldAnswers(const QString& method);
    int heldAnswerCount(const QString& method) const;
    // Removes refusals, delays, held events and held answers (dropped unsent) and restores the default timings and dispatch address.
    void clearKnobs();

    const Counters& counters() const { return m_counters; }
    int invocationCount(const QString& method) const { return m_invocationsByMethod.value(method); }
    void resetCounters();
    // Ids of the open connections (handshake done) of a user, or of everyone.
    QStringList openConnections(std::optional<qint64> userId = std::nullopt) const;
    std::optional<QString> boundSession(const QString& connectionId) const;

    // --- used by LocalService ---
    // POST kHubPath + "/negotiate": plain JSON, bearer required.
    ServiceReply negotiate(const QUrlQuery& query, const QString& bearerToken);
    // An upgrade request on `path`: nothing when it may go on (the socket follows through adopt), else the
    // refusal to write in place of the upgrade.
    std::optional<ServiceReply> checkUpgrade(const QString& path, const QUrlQuery& query,
                                             const QString& bearerToken);
    void adopt(std::unique_ptr<QWebSocket> socket);

Q_SIGNALS:
    void connectionOpened(const QString& connectionId, qint64 userId);
    void connectionClosed(const QString& connectionId, qint64 userId);
    void sessionBound(const QString& connectionId, const QString& sessionId);
    // After a client invocation was answered (or, without an invocation id, handled).
    void invocationHandled(const QString& method);
    // A client invocation of a registered method, opened, just before its method runs.
    void invocationOpened(const localsvc::HubCall& call);

private:
    struct Pending {
        QString connectionId;
        qint64 userId = 0;
        std::optional<QString> encSessionId; // set once the upgrade was accepted
        bool upgradeAccepted = false;
    };
    struct Refusal {
        int remaining = 0;
        int status = 503;
    };
    struct Opened {
        std::optional<nlohmann::ordered_json> value;
        QString error;
        bool sessionUnknown = false;
    };

    std::optional<qint64> userOf(const QString& token) const;
    bool takeRefusal(Refusal& refusal, int* status);
    void onHandshakeDone(HubPeer* peer);
    void onInvocation(HubPeer* peer, const nlohmann::ordered_json& message);
    void onClosed(HubPeer* peer);
    Opened openArgument(const nlohmann::ordered_json& arguments, const QString& aad) const;
    void bind(HubPeer* peer, const std::optional<std::string>& invocationId,
              const nlohmann::ordered_json& arguments);
    bool deliverEvent(HubPeer* peer, const QString& name, const nlohmann::ordered_json& arguments);
    QList<HubPeer*> peersOf(std::optional<qint64> userId) const;

    LocalService& m_service;
    QHash<QString, HubMethod> m_methods;   // by lower-cased name
    QHash<QString, QString> m_methodNames; // lower-cased name -> name as registered
    QHash<QString, Pending> m_pending;     // by connection token
    QHash<QString, HubPeer*> m_peers;      // by connection id, handshake done or not
    HubPeer::Timing m_timing;
    struct HeldEvent {
        QString name;
        nlohmann::ordered_json arguments;
    };
    QHash<qint64, QStringList> m_heldNames;
    QHash<qint64, QList<HeldEvent>> m_held;
    struct HeldAnswer {
        QPointer<HubPeer> peer;
        std::string invocationId;
        std::optional<nlohmann::ordered_json> result;
        std::optional<QString> error;
    };
    QHash<QString, QList<HeldAnswer>> m_heldAnswers; // by lower-cased method; present while held
    Refusal m_refuseNegotiate;
    Refusal m_refuseUpgrade;
    std::optional<QString> m_dispatchUrl;
    Counters m_counters;
    QHash<QString, int> m_invocationsByMethod;
};

} // namespace localsvc

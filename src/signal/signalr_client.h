#pragma once

#include "models/hub_connection_state.h"
#include "utils/async/offload.h"
#include "utils/crypto_envelope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class ClockTimer;
class HubConnection;


// "SignalRConnectionState." followed by the value's name.
QString connectionStateText(SignalRConnectionState state);

// Reconnect policy of the hub library's automatic reconnect: three attempts 2000 ms apart, then give up so
// the connection closes and the client's own restart takes over.
class ForeverRetryPolicy {
public:
    static constexpr qint64 retryDelayMs = 2000;
    static constexpr int maxAttempts = 3;

    // Delay before the next attempt after `previousRetryCount` attempts; none to give up.
    std::optional<qint64> nextRetryDelayInMilliseconds(int previousRetryCount) const;
};

// One handler of a hub event. Called with no argument, the single argument, or the whole argument list (see
// SignalRClient). Handlers compare by identity: copies of one handler are equal, and handlers made with
// `method` from the same object and member function are equal, so registering twice adds it once.
class SignalREventHandler {
public:
    using Json = nlohmann::ordered_json;
    using Sync = std::function<void(const std::optional<Json>& argument)>;
    using Async = std::function<QCoro::Task<>(std::optional<Json> argument)>;

    // A new handler, equal only to its copies. Takes one argument (std::optional<Json>) or none, and
    // returns nothing or a QCoro::Task<> whose later failure is logged.
    template <typename F>
    requires(std::invocable<F&, std::optional<Json>> || std::invocable<F&>) SignalREventHandler(F fn)
        : m_identity(std::make_shared<Identity>()) {
        if constexpr (std::invocable<F&, std::optional<Json>>) {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, std::optional<Json>>, QCoro::Task<>>) {
                m_async = [fn = std::move(fn)](std::optional<Json> a) mutable { return fn(std::move(a)); };
            } else {
                m_sync = [fn = std::move(fn)](const std::optional<Json>& a) mutable { fn(a); };
            }
        } else {
            if constexpr (std::is_same_v<std::invoke_result_t<F&>, QCoro::Task<>>) {
                m_async = [fn = std::move(fn)](std::optional<Json>) mutable { return fn(); };
            } else {
                m_sync = [fn = std::move(fn)](const std::optional<Json>&) mutable { fn(); };
            }
        }
    }

    template <typename Object>
    static SignalREventHandler method(Object* object, void (Object::*fn)(const std::optional<Json>&)) {
        SignalREventHandler h([object, fn](const std::optional<Json>& a) { (object->*fn)(a); });
        h.m_identity = std::make_shared<Identity>(Identity{object, memberKey(fn)});
        return h;
    }
    template <typename Object>
    static SignalREventHandler method(Object* object, QCoro::Task<> (Object::*fn)(std::optional<Json>)) {
        SignalREventHandler h([object, fn](std::optional<Json> a) { return (object->*fn)(std::move(a)); });
        h.m_identity = std::make_shared<Identity>(Identity{object, memberKey(fn)});
        return h;
    }

    bool operator==(const SignalREventHandler& other) const;

    const Sync& sync() const { return m_sync; }
    const Async& async() const { return m_async; }

private:
    struct Identity {
        const void* object = nullptr;
        std::string member;
    };
    template <typename M> static std::string memberKey(M fn) {
        return std::string(reinterpret_cast<const char*>(&fn), sizeof(fn));
    }

    Sync m_sync;
    Async m_async;
    // Closures: the shared pointer itself is the identity. Methods: object and member.
    std::shared_ptr<Identity> m_identity;
};

// One connection to the service's hub at one hub address: starts it with the stored access token, seals
// every invocation, opens sealed events for the registered handlers, binds the encrypted hub session to the
// connection, and heals itself (retry a failed start after 5 s, restart 5 s after an unexpected close, ask
// for a new hub address after three failed starts in a row).
class SignalRClient : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // Yields true when a usable access token exists now.
    using TokenRefresher = std::function<QCoro::Task<bool>()>;

    static constexpr qint64 startLimitMs = 12'000;
    static constexpr qint64 stopLimitMs = 3'000;
    static constexpr qint64 requestTimeoutMs = 2'000;
    static constexpr qint64 serverTimeoutMs = 60'000;
    static constexpr qint64 keepAliveIntervalMs = 15'000;
    static constexpr qint64 connectRetryMs = 5'000;
    static constexpr qint64 noTokenRetryMs = 10'000;
    static constexpr qint64 restartAfterCloseMs = 5'000;
    static constexpr qint64 sessionRenewMs = 360'000;
    static constexpr qint64 bindSpacingMs = 4'000;
    static constexpr int failuresBeforeNewAddress = 3;

    SignalRClient(QString baseUrl, TokenRefresher tokenRefresher, QObject* parent = nullptr);
    ~SignalRClient() override;

    QString baseUrl() const { return m_baseUrl; }
    SignalRConnectionState state() const { return m_state; }
    std::optional<QString> connectionId() const { return m_connectionId; }

    // Called after the third failed start in a row.
    void setNewAddressCallback(std::function<void()> callback) { m_newAddressCallback = std::move(callback); }

    // Completes when the attempt has ended; never fails.
    QCoro::Task<> connect();
    // Manual stop; never fails.
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnect();

    // Seals `arguments` (a JSON array) and invokes `method` + "Enc"; the hub's reply comes back unopened.
    QCoro::Task<Json> invoke(QString method, Json arguments = Json::array());

    void on(const QString& event, const SignalREventHandler& handler);
    void off(const QString& event, const SignalREventHandler& handler);

    // Binds every registered event to the current connection (the owner calls this after its own
    // reconnects).
    void registerEventHandlers();

    void dispose();

    // Tests: told on the calling thread, for each batch of arrivals that held sealed events, how many it
    // held and the thread that opened them.
    using BatchOpenedObserver = std::function<void(int sealedEvents, Qt::HANDLE openedOn)>;
    void setBatchOpenedObserver(BatchOpenedObserver observer) { m_batchOpened = std::move(observer); }

Q_SIGNALS:
    // Emitted exactly when the state changes; nothing after dispose().
    void connectionStateStream(SignalRConnectionState state);

private:
    struct Registration {
        QString event;
        std::vector<SignalREventHandler> handlers;
    };

    void setState(SignalRConnectionState state);
    QString cryptoAddress() const;
    QCoro::Task<std::optional<QString>> resolveAccessToken();
    QUrl buildConnectUrl();
    void attachHandlers(HubConnection* connection);
    void handleConnectionError(const QString& error);
    void scheduleConnectRetry();
    void startConnectRetryTimer(qint64 ms, SignalRConnectionState requiredState);
    void retire(HubConnection* connection);
    QCoro::Task<> finishReconnected(QString connectionId);
    void registerCryptoInternalHandlers();
    QCoro::Task<> bindCryptoSessionFallback();
    void spawnBind();
    // One event as it came off the connection; a sealed one keeps the keys of the moment it arrived.
    struct Arrival {
        QString event;
        Json arguments;
        bool sealed = false;
        EnvelopeKeys keys;
        qsizetype size = 0;
    };

    void triggerHandlers(const QString& event, Json arguments);
    // Hands the arrivals collected so far to the event channel as one batch.
    void takeArrivals();
    QCoro::Task<> deliverInOrder(std::vector<Arrival> batch);
    void invokeHandlers(const QString& event, Json arguments);
    static bool looksLikeEnvelope(const Json& value);
    Registration* findRegistration(const QString& event);
    bool connectionIsConnected() const;

    QString m_baseUrl;
    TokenRefresher m_tokenRefresher;
    std::function<void()> m_newAddressCallback;
    QPointer<HubConnection> m_hubConnection;
    OrderedOffload m_events;
    // The events of the current event loop turn, opened and handed on together at its end.
    std::vector<Arrival> m_arrivals;
    bool m_arrivalsPosted = false;
    BatchOpenedObserver m_batchOpened;
    SignalRConnectionState m_state = SignalRConnectionState::disconnected;
    std::optional<QString> m_connectionId;
    bool m_manualDisconnect = false;
    // From reading the token until the start settles: the state says `connecting` only after the token is
    // read, and a second connect must not slip into that gap.
    bool m_starting = false;
    QPointer<ClockTimer> m_connectRetryTimer;
    SignalRConnectionState m_connectRetryRequiredState = SignalRConnectionState::failed;
    QPointer<ClockTimer> m_restartTimer;
    QPointer<ClockTimer> m_sessionRenewTimer;
    std::vector<Registration> m_registry;
    int m_consecutiveFailures = 0;
    std::optional<qint64> m_lastBindStartMs;
    bool m_bindInFlight = false;
    bool m_streamClosed = false;
};

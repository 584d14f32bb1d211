#pragma once

#include "signal/hub_invoker.h"
#include "signal/im_dispatch_resolver.h"
#include "signal/signalr_client.h"
#include "utils/async/completer.h"
#include "utils/async/single_flight.h"
#include "utils/token_ensure_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class SignalRGroupSubscriptionManager;
class SignalRHubClient;
class SignalRProvider;
class SignalRSceneReporter;

// What a subscriber keeps of one hub event subscription. Disposing twice is harmless.
class SignalREventSubscription {
public:
    SignalREventSubscription(QString id, SignalRProvider* provider);

    QString id() const { return m_id; }
    bool isDisposed() const { return m_disposed; }
    void dispose();

private:
    QString m_id;
    QPointer<SignalRProvider> m_provider;
    bool m_disposed = false;
};

// Handles a subscriber disposes together, in the order they were added.
class SignalREventSubscriptionGroup {
public:
    void addAll(std::vector<std::shared_ptr<SignalREventSubscription>> list);
    void disposeAll();
    bool isEmpty() const { return m_handles.empty(); }
    bool isNotEmpty() const { return !m_handles.empty(); }

private:
    std::vector<std::shared_ptr<SignalREventSubscription>> m_handles;
};

// The application's one door to the service's hub: owns the client of the current hub address and the
// dispatch resolver, starts the connection once per sign-in, runs every invocation with a token check, a
// connection check and one retry, keeps every subscriber's event handlers across clients and connections,
// reconnects when the access token changes (after running invocations end) and checks the token every 60 s.
// Listeners follow `changed()`.
class SignalRProvider : public QObject, public HubInvoker {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // The outside operations the provider calls; the defaults are the REST client's. Tests replace them.
    struct Operations {
        std::function<QCoro::Task<TokenEnsureResult>()> ensureValidToken;
        ImDispatchResolver::Fetch fetchDispatch;
        // Installs (or, with an empty callable, clears) the callback run after a renewed token is stored.
        std::function<void(std::function<void()>)> setOnTokenRefreshed;
    };

    static constexpr qint64 tokenKeepAliveMs = 60'000;
    static constexpr qint64 bootstrapWaitMs = 15'000;
    static constexpr qint64 settleWaitMs = 10'000;

    explicit SignalRProvider(Operations operations = {}, QObject* parent = nullptr);
    ~SignalRProvider() override;

    static SignalRProvider& instance();
    // Disposes the process-wide provider (tests, end of process); the next instance() makes a new one.
    static void resetInstance();

    QCoro::Task<> bootstrap();
    QCoro::Task<> initializeSignalR();
    QCoro::Task<> ensureConnected();
    QCoro::Task<> connect();
    QCoro::Task<Json> invokeHubResult(QString method, Json arguments) override;
    QCoro::Task<> invokeHub(QString method, Json arguments) override;

    std::shared_ptr<SignalREventSubscription> subscribeSignalREvent(const QString& event,
                                                                    const SignalREventHandler& handler);
    void disposeSignalREventSubscription(const QString& id);

    QCoro::Task<> ensureSessionAfterTokenRefresh(bool changed);
    QCoro::Task<> disconnectSignalR();
    void resetBootstrap();
    // Stops the timers, leaves the hub and clears the token callback; the provider is unusable after.
    void dispose();

    SignalRConnectionState connectionState() const;
    bool isConnected() const override;
    bool isConnecting() const;
    QString connectionId() const override;
    SignalRClient* client() const { return m_client; }
    std::optional<QString> currentHubUrl() const { return m_currentHubUrl; }
    bool isInitialized() const { return m_initialized; }
    ImDispatchResolver& imDispatch();

    // The typed hub methods, made on first use over this provider.
    SignalRHubClient& hub();
    // The hub-group bookkeeping; made with the provider, since the scene recovery re-joins through it.
    SignalRGroupSubscriptionManager& groupSubscriptions();
    SignalRSceneReporter& sceneReporter() { return *m_scenes; }

    // The hub groups the chat list wants to be in (ids above 0); a changed set starts a sync.
    void setDesiredGroupIds(const std::vector<qint64>& groupIds);
    QCoro::Task<> ensureGroupSubscribed(qint64 groupId);
    QCoro::Task<> reportScene(qint64 sceneType, qint64 targetId) override;
    void setActiveScene(qint64 sceneType, qint64 targetId);
    void setLastScene(qint64 sceneType, qint64 targetId);
    QCoro::Task<> refreshLastScene();
    QCoro::Task<> waitForConnectedRecovery();

    int subscriptionCount() const { return int(m_registry.size()); }
    int invocationsInFlight() const { return m_invocationsInFlight; }
    bool deferredReconnectPending() const { return m_deferredReconnect; }

Q_SIGNALS:
    // The current client's state changes, passed on (a replaced client's are not); nothing without a client.
    void connectionStateStream(SignalRConnectionState state);
    // Every change listeners may show: state events, initialisation, sign-out.
    void changed();
    // The state changed to `connected`: a new connection with this id. The hub-group and scene recovery has
    // been started (not awaited) when this is emitted.
    void connectedWithNewId(const QString& connectionId);
    // Sign-out: the scene fields and the group bookkeeping have been forgotten when this is emitted.
    void signedOut();

private:
    struct Entry {
        QString id;
        QString event;
        SignalREventHandler handler;
    };

    QCoro::Task<> bootstrapImpl();
    QCoro::Task<> runBootstrap(quint64 generation, Completer<void> completer);
    QCoro::Task<QString> resolveSignalRUrl();
    QCoro::Task<> connectWithResolvedUrl(QString url);
    void initClient(const QString& url);
    void resetClient(bool clearSubscriptions);
    void rebindPersistentHandlers();
    void subscribeClientStateStream();
    void onClientStateChanged(SignalRConnectionState state);
    QCoro::Task<> handleImDispatchRefreshResult(ImDispatchRefreshResult result);
    void onNeedRefreshSignalRAddress();
    void onHttpTokenRefreshed();
    QCoro::Task<> runTokenKeepAlive();
    void applyDeferredReconnect();
    QCoro::Task<> reconnectIfNeeded(QString reason);
    QCoro::Task<> performReconnect(QString reason);
    // True when the state settled on `connected` within `ms`; false on any other settled state or time-out.
    QCoro::Task<bool> waitForClientState(std::function<bool(SignalRConnectionState)> accept, qint64 ms);
    QCoro::Task<> waitUntilConnected();
    QCoro::Task<> clientConnect();
    QCoro::Task<Json> clientInvoke(const QString& method, const Json& arguments);
    QCoro::Task<Json> invokeChecked(QString method, Json arguments);
    int subscriptionCountFor(const QString& event, const SignalREventHandler& handler) const;
    void registerHandlerOnClient(const QString& event, const SignalREventHandler& handler);
    void unregisterHandlerOnClient(const QString& event, const SignalREventHandler& handler);
    static QString normalizeUrl(const QString& url);
    static QString signalRCryptoBaseUrlFor(const QString& url);

    Operations m_operations;
    QPointer<SignalRClient> m_client;
    bool m_initialized = false;
    std::optional<QString> m_currentHubUrl;
    QMetaObject::Connection m_stateSubscription;
    SignalRConnectionState m_lastState = SignalRConnectionState::disconnected;
    std::vector<Entry> m_registry;
    quint64 m_subscriptionCounter = 0;
    QPointer<ImDispatchResolver> m_imDispatch;
    std::optional<Completer<void>> m_bootstrap;
    quint64 m_bootstrapGeneration = 0;
    QPointer<ClockTimer> m_tokenKeepAliveTimer;
    bool m_tokenKeepAliveRunning = false;
    int m_invocationsInFlight = 0;
    bool m_deferredReconnect = false;
    SingleFlight<void> m_reconnectFlight;
    std::unique_ptr<SignalRHubClient> m_hub;
    // Children of the provider, deleted first in its destructor: both hold it as their HubInvoker.
    SignalRGroupSubscriptionManager* m_groupSubscriptions = nullptr;
    SignalRSceneReporter* m_scenes = nullptr;
    bool m_disposed = false;
};

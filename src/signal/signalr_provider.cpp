/*
 * Keeps one hub client per provider alive and routes hub calls, event subscriptions and token
 * changes through it. Connecting runs from the resolver's address to a client, then a crypto
 * handshake, then the connect itself; an address change or sign-out drops the client, and the next
 * connect builds a new one. Calls go through invokeHubResult, which counts them in
 * m_invocationsInFlight so that a token change seen meanwhile waits in m_deferredReconnect.
 * Subscriptions live in m_registry rather than in the client, so a replacement client gets them
 * again. Coroutines that touch members after an await first check a guarded pointer, because the
 * provider may be gone when they resume.
 */
#include "signal/signalr_provider.h"

#include "signal/signalr_group_subscription_manager.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_scene_reporter.h"
#include "utils/error_text.h"

#include "session/http_util.h"
#include "session/storage_provider.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/crypto_session_manager.h"
#include "utils/log.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Providers that said "already connected" on their current connection: every invocation asks for the
// connection, so the line is logged once a connection, not once a call.
QSet<const SignalRProvider*>& alreadyConnectedLogged() {
    // The pointers serve only as keys and are not dereferenced. The destructor takes its own out,
    // so a later provider at the same address logs its line again.
    static QSet<const SignalRProvider*> providers;
    return providers;
}

const QString kTag = QStringLiteral("[SignalR]");
const char* const kNotInitialized = "SignalR not initialized. Call initializeSignalR() first.";
const char* const kNotConnected = "Not connected to SignalR hub";

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// The states that end a wait in waitUntilConnected. Connecting and reconnecting are left out
// because their outcome is still open.
bool isSettled(SignalRConnectionState state) {
    return state == SignalRConnectionState::connected || state == SignalRConnectionState::failed ||
           state == SignalRConnectionState::disconnected;
}

// Coroutines behind the callables handed to the client and the resolver: they hold only a guarded pointer,
// so a callable outliving the provider does nothing.
QCoro::Task<TokenEnsureResult> ensureToken(std::function<QCoro::Task<TokenEnsureResult>()> ensure) {
    // `ensure` is a by-value parameter, so it stays in this coroutine's frame while the task it
    // made is awaited; a reference could dangle by then.
    QCoro::Task<TokenEnsureResult> check = ensure();
    co_return co_await std::move(check);
}

QCoro::Task<bool> tokenUsable(std::function<QCoro::Task<TokenEnsureResult>()> ensure) {
    QCoro::Task<TokenEnsureResult> check = ensure();
    const TokenEnsureResult result = co_await std::move(check);
    // Only `ok` is passed on. A changed token is not reported this way, so the client's and the
    // resolver's checks start no reconnect here; invokeChecked and the keep-alive read `changed`
    // themselves.
    co_return result.ok;
}

QCoro::Task<std::optional<ImDispatchResponse>> fetchDispatch(ImDispatchResolver::Fetch fetch) {
    QCoro::Task<std::optional<ImDispatchResponse>> request = fetch();
    co_return co_await std::move(request);
}

QCoro::Task<> refreshAddress(QPointer<ImDispatchResolver> resolver) {
    if (!resolver) {
        co_return;
    }
    QCoro::Task<ImDispatchRefreshResult> refresh = resolver->refreshAfterConnectionFailure();
    co_await std::move(refresh);
}

SignalRProvider* s_instance = nullptr;

} // namespace

// ---- handles ----

SignalREventSubscription::SignalREventSubscription(QString id, SignalRProvider* provider)
    : m_id(std::move(id))
    , m_provider(provider) {}

// The flag is set before the provider is called, so a second or nested dispose returns at once.
// Without a provider only the flag changes.
void SignalREventSubscription::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    if (m_provider) {
        m_provider->disposeSignalREventSubscription(m_id);
    }
}

// Null handles are dropped here, which is why disposeAll can use its entries without a check.
void SignalREventSubscriptionGroup::addAll(std::vector<std::shared_ptr<SignalREventSubscription>> list) {
    for (auto& handle : list) {
        if (handle) {
            m_handles.push_back(std::move(handle));
        }
    }
}

void SignalREventSubscriptionGroup::disposeAll() {
    // Taken first: a handler disposed here may add to this group again.
    const auto handles = std::move(m_handles);
    m_handles.clear();
    // The loop walks the local list, so a handle added during it stays in m_handles, undisposed,
    // until the next disposeAll.
    for (const auto& handle : handles) {
        if (!handle->isDisposed()) {
            handle->dispose();
        }
    }
}

// ---- provider ----

SignalRProvider::SignalRProvider(Operations operations, QObject* parent)
    : QObject(parent)
    , m_operations(std::move(operations)) {
    // Operations left empty get their defaults here, so later code calls all three without
    // checking.
    if (!m_operations.ensureValidToken) {
        m_operations.ensureValidToken = [] { return HttpUtil::ensureValidToken(); };
    }
    if (!m_operations.fetchDispatch) {
        m_operations.fetchDispatch = [] { return ImDispatchResolver::fetchFromApi(); };
    }
    if (!m_operations.setOnTokenRefreshed) {
        m_operations.setOnTokenRefreshed = [](std::function<void()> callback) {
            HttpUtil::setOnTokenRefreshed(std::move(callback));
        };
    }
    QPointer<SignalRProvider> self(this);
    m_operations.setOnTokenRefreshed([self] {
        if (self) {
            self->onHttpTokenRefreshed();
        }
    });

    m_tokenKeepAliveTimer = Clock::instance().createTimer(this);
    QObject::connect(m_tokenKeepAliveTimer, &ClockTimer::timeout, this, [this] {
        // A tick that finds the previous check still awaiting is dropped, so slow checks do not
        // pile up.
        if (m_tokenKeepAliveRunning) {
            return;
        }
        spawnDetached(this, runTokenKeepAlive(), kTag);
    });
    m_tokenKeepAliveTimer->start(tokenKeepAliveMs);
    // The scene heartbeat runs from here, signed in or not, like the token keep-alive.
    m_scenes = new SignalRSceneReporter(*this, groupSubscriptions(), this);
}

SignalRProvider::~SignalRProvider() {
    alreadyConnectedLogged().remove(this);
    // After dispose() the callback is already cleared, and a new provider may have installed its
    // own since: resetInstance() deletes the old one later. Clearing again here would remove the
    // newcomer's callback.
    if (!m_disposed) {
        m_operations.setOnTokenRefreshed({});
    }
    // Before ~QObject deletes them: by then the HubInvoker they hold is already gone.
    delete m_scenes;
    m_scenes = nullptr;
    delete m_groupSubscriptions;
    m_groupSubscriptions = nullptr;
    // resetInstance() may already have let another provider take this place, so only a pointer to
    // this very object is cleared.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

SignalRProvider& SignalRProvider::instance() {
    if (!s_instance) {
        s_instance = new SignalRProvider();
    }
    return *s_instance;
}

void SignalRProvider::resetInstance() {
    SignalRProvider* provider = s_instance;
    // Cleared before dispose(), so instance() called during the teardown builds a new provider
    // instead of handing out the one going away.
    s_instance = nullptr;
    if (provider) {
        provider->dispose();
        provider->deleteLater();
    }
}

ImDispatchResolver& SignalRProvider::imDispatch() {
    if (!m_imDispatch) {
        QPointer<SignalRProvider> self(this);
        // Copied out, so the resolver's callables do not reach back into the provider's members.
        const auto ensure = m_operations.ensureValidToken;
        const auto fetch = m_operations.fetchDispatch;
        auto onResult = [self](ImDispatchRefreshResult result) -> QCoro::Task<> {
            // The inner lambda captures nothing and gets its values as parameters. Parameters live
            // in the coroutine frame, whereas captures live in the closure, which may be destroyed
            // while the coroutine is suspended.
            return [](QPointer<SignalRProvider> provider, ImDispatchRefreshResult outcome) -> QCoro::Task<> {
                if (provider) {
                    QCoro::Task<> handle = provider->handleImDispatchRefreshResult(std::move(outcome));
                    co_await std::move(handle);
                }
            }(self, std::move(result));
        };
        m_imDispatch =
            new ImDispatchResolver([ensure] { return tokenUsable(ensure); },
                                   [fetch] { return fetchDispatch(fetch); }, std::move(onResult), this);
    }
    return *m_imDispatch;
}

// ---- bootstrap and initialisation ----

QCoro::Task<> SignalRProvider::bootstrap() {
    // Callers that overlap share one run through copies of the same completer. After a run that
    // ended connected the finished completer stays stored, so later callers return at once until
    // resetBootstrap().
    Completer<void> current;
    if (m_bootstrap) {
        current = *m_bootstrap;
    } else {
        // Stored before the run is started, because runBootstrap can get as far as clearing
        // m_bootstrap before spawnDetached returns.
        m_bootstrap = current;
        // The number ties a run to the completer it belongs to. If run 1 is still waiting when a
        // sign-out resets the bootstrap and run 2 begins, run 1 ends with 1 against 2 and leaves
        // run 2's completer in place.
        const quint64 generation = ++m_bootstrapGeneration;
        spawnDetached(this, runBootstrap(generation, current), kTag);
    }
    QCoro::Task<> waiting = current.future();
    co_await std::move(waiting);
}

QCoro::Task<> SignalRProvider::runBootstrap(quint64 generation, Completer<void> completer) {
    QPointer<SignalRProvider> self(this);
    // bestEffort keeps a failure from leaving this coroutine, so the completer is completed either
    // way. Waiters of bootstrap() therefore learn nothing about success and have to look at
    // isConnected().
    QCoro::Task<bool> work = bestEffort(bootstrapImpl(), kTag, QStringLiteral("bootstrap wait connected"));
    co_await std::move(work);
    // Forgotten before the waiters resume, so one of them calling again starts over.
    if (self && m_bootstrapGeneration == generation && m_bootstrap && !isConnected()) {
        m_bootstrap.reset();
    }
    // The completer is a by-value copy, so waiters are released even when the provider has been
    // destroyed meanwhile.
    completer.complete();
}

QCoro::Task<> SignalRProvider::bootstrapImpl() {
    QPointer<SignalRProvider> self(this);
    QCoro::Task<> init = initializeSignalR();
    co_await std::move(init);
    if (!self || isConnected()) {
        co_return;
    }
    // initializeSignalR logs its failures instead of throwing. No client at this point means it
    // stopped before initClient, for example because no address came back, and there is nothing to
    // wait for.
    if (!m_client) {
        logDebug(kTag, QStringLiteral("bootstrap wait connected: no client"));
        co_return;
    }
    // Only `connected` ends this wait early. A failed or disconnected state in between is ignored
    // until bootstrapWaitMs runs out.
    QCoro::Task<bool> wait = waitForClientState(
        [](SignalRConnectionState state) { return state == SignalRConnectionState::connected; },
        bootstrapWaitMs);
    const bool connected = co_await std::move(wait);
    if (self && !connected) {
        logDebug(
            kTag,
            QStringLiteral("bootstrap wait connected: timed out after %1 s").arg(bootstrapWaitMs / 1000));
    }
}

void SignalRProvider::resetBootstrap() {
    m_bootstrap.reset();
}

// Starts a connection only when none is up or under way, so returning normally does not mean
// connected: the attempt may be running, or may have failed and been logged. Callers check the
// state afterwards.
QCoro::Task<> SignalRProvider::initializeSignalR() {
    const SignalRConnectionState state = connectionState();
    if (state == SignalRConnectionState::connecting || state == SignalRConnectionState::reconnecting ||
        state == SignalRConnectionState::connected) {
        if (!alreadyConnectedLogged().contains(this)) {
            alreadyConnectedLogged().insert(this);
            logLine(QStringLiteral("SignalR 已经连接或正在连接，无需重复初始化"));
        }
        co_return;
    }
    alreadyConnectedLogged().remove(this);
    Q_EMIT changed();
    QPointer<SignalRProvider> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> resolve = resolveSignalRUrl();
        const QString url = co_await std::move(resolve);
        if (!self) {
            co_return;
        }
        QCoro::Task<> connecting = connectWithResolvedUrl(url);
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) {
        co_return;
    }
    logLine(QStringLiteral("SignalR 连接初始化失败: ") + errorText(failure));
    Q_EMIT changed();
}

QCoro::Task<QString> SignalRProvider::resolveSignalRUrl() {
    QCoro::Task<std::optional<QString>> ensure = imDispatch().ensureUrl();
    const std::optional<QString> url = co_await std::move(ensure);
    // An address made only of blanks counts as none.
    if (!url || url->trimmed().isEmpty()) {
        fail(QStringLiteral("imDispatch 未返回 SignalR 连接地址"));
    }
    co_return url->trimmed();
}

// Used for comparing addresses only: " host/hub// " becomes "host/hub". The client itself is given
// the trimmed address with its slashes kept.
QString SignalRProvider::normalizeUrl(const QString& url) {
    QString text = url.trimmed();
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

QString SignalRProvider::signalRCryptoBaseUrlFor(const QString& url) {
    return CryptoSessionManager::signalRCryptoOriginOf(url) + QStringLiteral("/imapi");
}

// Replaces the client if the address changed, makes sure one exists, prepares the crypto session
// and then connects. The order matters: initClient ignores a new address while a client exists,
// and the session must be ready before the connect. A failed handshake throws, while a failed
// connect is only logged.
QCoro::Task<> SignalRProvider::connectWithResolvedUrl(QString url) {
    QPointer<SignalRProvider> self(this);
    const QString current = normalizeUrl(m_currentHubUrl.value_or(QString()));
    const QString next = normalizeUrl(url);
    // Letter case and trailing slashes do not count as a change: "HOST/hub/" and "host/hub" keep
    // the current client.
    if (m_initialized && m_client && !current.isEmpty() && !next.isEmpty() &&
        current.compare(next, Qt::CaseInsensitive) != 0) {
        logLine(QStringLiteral("SignalR url changed, resetting client: from=") + current +
                QStringLiteral(" to=") + next);
        QPointer<SignalRClient> old = m_client;
        // The old client is dropped below whether or not it closed cleanly.
        QCoro::Task<bool> stop =
            bestEffort(old->disconnect(), kTag, QStringLiteral("disconnect before the url change"));
        co_await std::move(stop);
        if (!self) {
            co_return;
        }
        // Another path may have replaced it meanwhile; the registry stays for the next client.
        if (m_client == old) {
            resetClient(false);
        }
    }

    initClient(url);

    CryptoSessionManager& crypto = CryptoSessionManager::instance();
    // The previous session is dropped on each pass, even when the client is kept, so a connect
    // through here does not reuse an old session.
    crypto.resetSignalRCryptoSession();
    crypto.initSignalR(signalRCryptoBaseUrlFor(url));
    QCoro::Task<> prepare = crypto.prepareSignalRConnection();
    co_await std::move(prepare);
    if (!self) {
        co_return;
    }
    // Read after the preparation. With crypto enabled a blank session id stops the connect; with
    // crypto disabled the connect goes ahead without one.
    if (crypto.signalREnabled()) {
        if (crypto.signalRSessionId().value_or(QString()).trimmed().isEmpty()) {
            fail(QStringLiteral("SignalR crypto handshake failed before connect"));
        }
    } else {
        logLine(QStringLiteral("SignalR crypto disabled by ImServer"));
    }

    std::exception_ptr failure;
    try {
        QCoro::Task<> attempt = clientConnect();
        co_await std::move(attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Not rethrown, so callers see a failed connect only in the connection state.
        logLine(QStringLiteral("SignalR 建立连接失败: ") + errorText(failure));
    } else {
        logLine(QStringLiteral("SignalR 连接建立请求已发送"));
    }
    Q_EMIT changed();
    logLine(QStringLiteral("SignalR 初始化完成 (连接在后台进行)"));
}

// Does nothing while a client exists, even for another address; resetClient has to come first. A
// new client gets the state watch and the stored subscriptions here, before anything connects it.
void SignalRProvider::initClient(const QString& url) {
    if (m_initialized && m_client) {
        return;
    }
    const QString address = url.trimmed();
    m_currentHubUrl = address;
    const auto ensure = m_operations.ensureValidToken;
    m_client = new SignalRClient(
        address, [ensure] { return tokenUsable(ensure); }, this);
    QPointer<SignalRProvider> self(this);
    m_client->setNewAddressCallback([self] {
        if (self) {
            self->onNeedRefreshSignalRAddress();
        }
    });
    // The watch is attached before the connect, so the client's first state change already reaches
    // onClientStateChanged.
    subscribeClientStateStream();
    rebindPersistentHandlers();
    m_initialized = true;
    logLine(QStringLiteral("SignalR client initialized with URL: ") + address);
}

// Passing false keeps the registry, so the next client gets the same subscriptions, as on an
// address change. Passing true drops them, as on sign-out.
void SignalRProvider::resetClient(bool clearSubscriptions) {
    // Cut first, so states the client emits while being disposed do not reach
    // onClientStateChanged.
    QObject::disconnect(m_stateSubscription);
    m_stateSubscription = {};
    CryptoSessionManager::instance().resetSignalRCryptoSession();
    if (SignalRClient* client = m_client) {
        client->dispose();
        client->deleteLater();
    }
    m_client = nullptr;
    m_initialized = false;
    m_currentHubUrl.reset();
    // Set directly, without a signal. A wait in waitForClientState is not told and ends with its
    // timer or with a state from the next client.
    m_lastState = SignalRConnectionState::disconnected;
    if (clearSubscriptions) {
        m_registry.clear();
    }
}

void SignalRProvider::rebindPersistentHandlers() {
    if (!m_client) {
        return;
    }
    for (const Entry& entry : m_registry) {
        m_client->on(entry.event, entry.handler);
    }
    // Handlers given to a client that is already up, as after a successful reconnect, also need
    // this registration step.
    if (m_client->state() == SignalRConnectionState::connected) {
        m_client->registerEventHandlers();
    }
}

void SignalRProvider::subscribeClientStateStream() {
    // An earlier watch is removed first; two of them would deliver each state twice.
    QObject::disconnect(m_stateSubscription);
    if (!m_client) {
        return;
    }
    // Starting from the client's present state means that only later changes count as transitions.
    m_lastState = m_client->state();
    m_stateSubscription = QObject::connect(m_client, &SignalRClient::connectionStateStream, this,
                                           &SignalRProvider::onClientStateChanged);
}

void SignalRProvider::onClientStateChanged(SignalRConnectionState state) {
    // Transition work runs only on a real change, while the two signals below go out for repeats
    // too. If `connected` arrives twice, the scenes are told once and connectionStateStream fires
    // twice.
    if (state != m_lastState) {
        m_lastState = state;
        if (state != SignalRConnectionState::connected) {
            alreadyConnectedLogged().remove(this);
        }
        if (state == SignalRConnectionState::connected) {
            // Re-join the hub groups and re-report the scene on this connection, not awaited.
            m_scenes->onConnected();
            Q_EMIT connectedWithNewId(connectionId());
        }
    }
    // Emitted after the transition work, so coroutines waiting on this stream resume with the
    // scenes already informed.
    Q_EMIT connectionStateStream(state);
    Q_EMIT changed();
}

QCoro::Task<> SignalRProvider::handleImDispatchRefreshResult(ImDispatchRefreshResult result) {
    const QString url = result.url.value_or(QString()).trimmed();
    // Without an address the present client stays untouched.
    if (url.isEmpty()) {
        co_return;
    }
    // Anything not fetched now is the cached address again (rate limit, or a forced fetch that failed).
    if (result.fetched) {
        logDebug(kTag, QStringLiteral("imDispatch 已刷新，使用新 URL 重连"));
    } else {
        logDebug(kTag, QStringLiteral("imDispatch 限流，使用缓存 URL 重连"));
    }
    Q_EMIT changed();
    QCoro::Task<bool> connecting =
        bestEffort(connectWithResolvedUrl(url), kTag, QStringLiteral("reconnect after imDispatch failed"));
    co_await std::move(connecting);
}

void SignalRProvider::onNeedRefreshSignalRAddress() {
    // The refresh result is not read here. The address comes back through the result callback
    // given to the resolver in imDispatch(), which leads to handleImDispatchRefreshResult.
    spawnDetached(this, refreshAddress(QPointer<ImDispatchResolver>(&imDispatch())), kTag);
}

// ---- token changes ----

void SignalRProvider::onHttpTokenRefreshed() {
    if (m_invocationsInFlight == 0) {
        spawnDetached(this, reconnectIfNeeded(QStringLiteral("http_token_refresh")), kTag);
    } else {
        // Reconnecting now would cut off the calls in flight. This is a flag and not a count, so
        // several token changes during one call lead to a single reconnect.
        m_deferredReconnect = true;
    }
}

QCoro::Task<> SignalRProvider::runTokenKeepAlive() {
    // Set before the first await, so the timer's next tick already sees it.
    m_tokenKeepAliveRunning = true;
    QPointer<SignalRProvider> self(this);
    try {
        // Without a client or stored player info there is no session to keep alive, and the token
        // is not checked.
        if (m_initialized && m_client && StorageProvider::getPlayerInfo()) {
            QCoro::Task<TokenEnsureResult> check = ensureToken(m_operations.ensureValidToken);
            const TokenEnsureResult result = co_await std::move(check);
            if (!self) {
                co_return;
            }
            if (result.changed) {
                if (m_invocationsInFlight == 0) {
                    // The next tick or token change tries again.
                    QCoro::Task<bool> reconnect = bestEffort(reconnectIfNeeded(QStringLiteral("keepalive")),
                                                             kTag, QStringLiteral("keepalive reconnect"));
                    co_await std::move(reconnect);
                } else {
                    m_deferredReconnect = true;
                }
            }
        }
    } catch (...) {
        // The keep-alive timer checks again on its next tick.
        logDebug(kTag, QStringLiteral("token keep-alive failed: ") + errorText(std::current_exception()));
    }
    // Reached after success and failure alike. If the flag stayed set, the timer handler would
    // skip all later ticks.
    if (self) {
        m_tokenKeepAliveRunning = false;
    }
}

void SignalRProvider::applyDeferredReconnect() {
    // Called as each invocation ends, and acts only for the last one: with two in flight, 2 to 1
    // does nothing and 1 to 0 starts the reconnect. The flag is cleared first, so a change
    // arriving later can set it anew.
    if (m_invocationsInFlight == 0 && m_deferredReconnect) {
        m_deferredReconnect = false;
        spawnDetached(this, reconnectIfNeeded(QStringLiteral("deferred_after_invoke")), kTag);
    }
}

QCoro::Task<> SignalRProvider::ensureSessionAfterTokenRefresh(bool changed) {
    // The branches differ on failure: performReconnect logs a failed attempt and returns, while
    // ensureConnected throws when the hub is still not connected.
    if (changed) {
        QCoro::Task<> reconnect = reconnectIfNeeded(QStringLiteral("session_refresh"));
        co_await std::move(reconnect);
    } else {
        QCoro::Task<> ensure = ensureConnected();
        co_await std::move(ensure);
    }
}

// ---- reconnect ----

QCoro::Task<> SignalRProvider::reconnectIfNeeded(QString reason) {
    QPointer<SignalRProvider> self(this);
    SingleFlight<void>::Factory factory = [self, reason]() -> QCoro::Task<> {
        return [](QPointer<SignalRProvider> provider, QString why) -> QCoro::Task<> {
            if (provider) {
                QCoro::Task<> run = provider->performReconnect(std::move(why));
                co_await std::move(run);
            }
        }(self, reason);
    };
    // performReconnect is started only from here, so token changes, the keep-alive, deferred
    // reconnects and call retries share this one flight.
    QCoro::Task<> flight = m_reconnectFlight.run(std::move(factory));
    co_await std::move(flight);
}

QCoro::Task<> SignalRProvider::performReconnect(QString reason) {
    QPointer<SignalRProvider> self(this);
    // With no client to reconnect, the full path from address to connect runs instead.
    if (!m_initialized || !m_client) {
        QCoro::Task<> init = initializeSignalR();
        co_await std::move(init);
        co_return;
    }
    // The client is already at it, so this only waits for the outcome.
    if (connectionState() == SignalRConnectionState::reconnecting) {
        logDebug(kTag, QStringLiteral("reconnect (%1) skipped: already reconnecting").arg(reason));
        QCoro::Task<> wait = waitUntilConnected();
        co_await std::move(wait);
        co_return;
    }
    logDebug(kTag, QStringLiteral("reconnect (%1)").arg(reason));
    std::exception_ptr failure;
    try {
        QPointer<SignalRClient> client = m_client;
        QCoro::Task<> reconnect = client->reconnect();
        co_await std::move(reconnect);
        if (!self) {
            co_return;
        }
        rebindPersistentHandlers();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Logged and not rethrown. The wait below still gives the client up to settleWaitMs, and
    // callers judge by the state.
    if (failure) {
        logLine(QStringLiteral("SignalR reconnect failed (%1): %2").arg(reason, errorText(failure)));
    }
    if (!isConnected()) {
        QCoro::Task<> wait = waitUntilConnected();
        co_await std::move(wait);
    }
}

// ---- connection checks ----

QCoro::Task<bool> SignalRProvider::waitForClientState(std::function<bool(SignalRConnectionState)> accept,
                                                      qint64 ms) {
    // The handler, the timer and this coroutine hold copies of one completer, so an accepted state
    // or the time limit resumes the wait.
    Completer<bool> done;
    const QMetaObject::Connection watch =
        QObject::connect(this, &SignalRProvider::connectionStateStream, this,
                         [done, accept](SignalRConnectionState state) mutable {
                             if (accept(state)) {
                                 // True only for `connected`. With isSettled as the test, a
                                 // `failed` state ends the wait early but yields false, the same
                                 // as a timeout.
                                 done.complete(state == SignalRConnectionState::connected);
                             }
                         });
    QPointer<ClockTimer> limit = Clock::instance().createTimer(this);
    limit->setSingleShot(true);
    QObject::connect(limit, &ClockTimer::timeout, this, [done]() mutable { done.complete(false); });
    limit->start(ms);
    QCoro::Task<bool> waiting = done.future();
    const bool reached = co_await std::move(waiting);
    // Without this the handler would stay attached as long as the provider lives. From here on
    // only locals are used, and the timer is held by a guarded pointer in case it was deleted with
    // the provider.
    QObject::disconnect(watch);
    if (limit) {
        limit->stop();
        limit->deleteLater();
    }
    co_return reached;
}

QCoro::Task<> SignalRProvider::waitUntilConnected() {
    if (!m_client || isConnected()) {
        co_return;
    }
    // The test sees only states emitted from now on. A client already in `failed` is waited for
    // until its next emitted state or settleWaitMs. The result is dropped, so callers check
    // isConnected().
    QCoro::Task<bool> wait = waitForClientState(&isSettled, settleWaitMs);
    co_await std::move(wait);
}

QCoro::Task<> SignalRProvider::clientConnect() {
    if (!m_initialized || !m_client) {
        fail(QString::fromUtf8(kNotInitialized));
    }
    QPointer<SignalRClient> client = m_client;
    QCoro::Task<> attempt = client->connect();
    co_await std::move(attempt);
}

// This member hides QObject's own connect inside the class, so signal wiring here has to be
// written as QObject::connect.
QCoro::Task<> SignalRProvider::connect() {
    QCoro::Task<> attempt = clientConnect();
    co_await std::move(attempt);
}

// Initialises, connects directly if that left nothing under way, then waits for the state to
// settle. Unlike the steps it uses, it promises a connection: it returns normally only when
// connected and throws otherwise.
QCoro::Task<> SignalRProvider::ensureConnected() {
    QPointer<SignalRProvider> self(this);
    QCoro::Task<> init = initializeSignalR();
    co_await std::move(init);
    if (self && !isConnected() && !isConnecting()) {
        // Throws the "not initialized" error when initialisation produced no client, for example
        // for want of an address.
        QCoro::Task<> attempt = connect();
        co_await std::move(attempt);
    }
    if (self && !isConnected()) {
        QCoro::Task<> wait = waitUntilConnected();
        co_await std::move(wait);
    }
    if (!self || !isConnected()) {
        fail(QStringLiteral("SignalR 未连接，无法发送消息"));
    }
}

// ---- invocations ----

QCoro::Task<Json> SignalRProvider::clientInvoke(const QString& method, const Json& arguments) {
    if (!m_initialized || !m_client) {
        fail(QString::fromUtf8(kNotInitialized));
    }
    if (!isConnected()) {
        fail(QString::fromUtf8(kNotConnected));
    }
    QPointer<SignalRClient> client = m_client;
    // `method` and `arguments` are references into the caller's frame. invokeChecked keeps both
    // alive by awaiting this task directly.
    QCoro::Task<Json> call = client->invoke(method, arguments);
    co_return co_await std::move(call);
}

// Checks the token, brings the connection up, sends the call, and sends it once more if the first
// failure came with a lost connection. There are at most two sends, and the second failure goes to
// the caller.
QCoro::Task<Json> SignalRProvider::invokeChecked(QString method, Json arguments) {
    QPointer<SignalRProvider> self(this);
    QCoro::Task<TokenEnsureResult> check = ensureToken(m_operations.ensureValidToken);
    const TokenEnsureResult token = co_await std::move(check);
    if (!self) {
        fail(QString::fromUtf8(kNotInitialized));
    }
    if (!token.ok) {
        fail(QStringLiteral("登录已失效，请重新登录"));
    }
    if (token.changed) {
        // A failed reconnect does not throw here; it shows up as the "not connected" error of the
        // first clientInvoke and so enters the retry path below.
        QCoro::Task<> reconnect = reconnectIfNeeded(QStringLiteral("invoke_token_refresh"));
        co_await std::move(reconnect);
    } else {
        QCoro::Task<> ensure = ensureConnected();
        co_await std::move(ensure);
    }
    if (!self) {
        fail(QString::fromUtf8(kNotInitialized));
    }

    std::exception_ptr firstFailure;
    try {
        QCoro::Task<Json> first = clientInvoke(method, arguments);
        co_return co_await std::move(first);
    } catch (...) {
        // Kept for later, because C++ does not allow co_await inside a catch handler and the
        // recovery below has to await.
        firstFailure = std::current_exception();
    }
    if (!self) {
        std::rethrow_exception(firstFailure);
    }
    // Still up: the hub itself refused, and asking again would not help.
    if (connectionState() == SignalRConnectionState::connected && !isConnecting()) {
        std::rethrow_exception(firstFailure);
    }
    // The client may be restoring the connection on its own, so that is given time before a
    // reconnect is forced.
    QCoro::Task<> settle = waitUntilConnected();
    co_await std::move(settle);
    if (!self) {
        std::rethrow_exception(firstFailure);
    }
    if (!isConnected()) {
        QCoro::Task<> reconnect = reconnectIfNeeded(QStringLiteral("invoke_retry"));
        co_await std::move(reconnect);
        if (!self) {
            std::rethrow_exception(firstFailure);
        }
    }
    QCoro::Task<Json> second = clientInvoke(method, arguments);
    co_return co_await std::move(second);
}

QCoro::Task<Json> SignalRProvider::invokeHubResult(QString method, Json arguments) {
    // Counted from before the token check, so a refresh callback fired by that very check is
    // deferred instead of reconnecting under this call.
    ++m_invocationsInFlight;
    QPointer<SignalRProvider> self(this);
    std::exception_ptr failure;
    Json reply;
    try {
        QCoro::Task<Json> call = invokeChecked(std::move(method), std::move(arguments));
        reply = co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // Lowered on success and failure alike, before the rethrow. A missed decrement would keep
        // the count above zero and put off reconnects for good.
        --m_invocationsInFlight;
        applyDeferredReconnect();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

QCoro::Task<> SignalRProvider::invokeHub(QString method, Json arguments) {
    QCoro::Task<Json> call = invokeHubResult(std::move(method), std::move(arguments));
    // The reply is dropped, but failures still reach the caller.
    co_await std::move(call);
}

// ---- subscriptions ----

int SignalRProvider::subscriptionCountFor(const QString& event, const SignalREventHandler& handler) const {
    return int(std::count_if(m_registry.begin(), m_registry.end(), [&](const Entry& entry) {
        return entry.event == event && entry.handler == handler;
    }));
}

void SignalRProvider::registerHandlerOnClient(const QString& event, const SignalREventHandler& handler) {
    if (m_client) {
        m_client->on(event, handler);
    }
}

void SignalRProvider::unregisterHandlerOnClient(const QString& event, const SignalREventHandler& handler) {
    if (m_client) {
        m_client->off(event, handler);
    }
}

std::shared_ptr<SignalREventSubscription>
SignalRProvider::subscribeSignalREvent(const QString& event, const SignalREventHandler& handler) {
    if (!m_initialized || !m_client) {
        fail(QString::fromUtf8(kNotInitialized));
    }
    // The counter only grows, so an id such as "event#7" is not given out twice, and a handle left
    // from before a sign-out cannot remove a newer entry.
    ++m_subscriptionCounter;
    const QString id = event + QLatin1Char('#') + QString::number(m_subscriptionCounter);
    m_registry.push_back(Entry{id, event, handler});
    // Counted after the entry is added, so 1 means the first of its kind. Subscribing the same
    // handler twice registers it on the client once; disposing one handle leaves a count of 1, and
    // disposing the other reaches 0 and unregisters it.
    if (subscriptionCountFor(event, handler) == 1) {
        registerHandlerOnClient(event, handler);
    }
    return std::make_shared<SignalREventSubscription>(id, this);
}

void SignalRProvider::disposeSignalREventSubscription(const QString& id) {
    const auto it = std::find_if(m_registry.begin(), m_registry.end(),
                                 [&](const Entry& entry) { return entry.id == id; });
    // An id already disposed, or dropped when sign-out cleared the registry, is ignored.
    if (it == m_registry.end()) {
        return;
    }
    // Copied out because erase invalidates the iterator, and both values are needed afterwards.
    const QString event = it->event;
    const SignalREventHandler handler = it->handler;
    m_registry.erase(it);
    if (subscriptionCountFor(event, handler) == 0) {
        unregisterHandlerOnClient(event, handler);
    }
}

// ---- sign-out and disposal ----

QCoro::Task<> SignalRProvider::disconnectSignalR() {
    QPointer<SignalRProvider> self(this);
    std::exception_ptr failure;
    try {
        if (QPointer<SignalRClient> client = m_client) {
            QCoro::Task<> stop = client->disconnect();
            co_await std::move(stop);
            if (!self) {
                co_return;
            }
        }
        // A disconnect that throws skips this block, so client, registry, resolver, groups and
        // scenes keep their state; the bootstrap is still forgotten below.
        resetClient(true);
        imDispatch().reset();
        // Never null here: the constructor creates the manager when it passes groupSubscriptions()
        // to the scene reporter.
        m_groupSubscriptions->reset();
        m_scenes->reset();
        // Emitted after the resets, so listeners find no client and an empty registry.
        Q_EMIT signedOut();
        logLine(QStringLiteral("🔌 SignalR 已彻底断开并重置"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        logLine(QStringLiteral("❌ SignalR 断开连接失败: ") + errorText(failure));
    }
    // Otherwise the next bootstrap() would return at once on the finished completer of the old
    // session.
    resetBootstrap();
    Q_EMIT changed();
}

void SignalRProvider::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_tokenKeepAliveTimer->stop();
    m_scenes->stopHeartbeat();
    QObject::disconnect(m_stateSubscription);
    // Cleared here and not left to the destructor, so a token refresh during the detached sign-out
    // starts no reconnect.
    m_operations.setOnTokenRefreshed({});
    imDispatch().reset();
    // Not awaited, so dispose() can return while the client is still closing.
    spawnDetached(this, disconnectSignalR(), kTag);
}

// ---- companions: typed hub methods, hub groups, scenes ----

SignalRHubClient& SignalRProvider::hub() {
    if (!m_hub) {
        m_hub = std::make_unique<SignalRHubClient>(*this);
    }
    return *m_hub;
}

SignalRGroupSubscriptionManager& SignalRProvider::groupSubscriptions() {
    if (!m_groupSubscriptions) {
        m_groupSubscriptions = new SignalRGroupSubscriptionManager(*this, this);
    }
    return *m_groupSubscriptions;
}

void SignalRProvider::setDesiredGroupIds(const std::vector<qint64>& groupIds) {
    groupSubscriptions().syncGroupsFromChatList(groupIds);
}

QCoro::Task<> SignalRProvider::ensureGroupSubscribed(qint64 groupId) {
    return groupSubscriptions().ensureGroupSubscribed(groupId);
}

QCoro::Task<> SignalRProvider::reportScene(qint64 sceneType, qint64 targetId) {
    // m_scenes is created in the constructor and lives until the destructor, so these forwards
    // need no check.
    return m_scenes->reportScene(sceneType, targetId);
}

void SignalRProvider::setActiveScene(qint64 sceneType, qint64 targetId) {
    m_scenes->setActiveScene(sceneType, targetId);
}

void SignalRProvider::setLastScene(qint64 sceneType, qint64 targetId) {
    m_scenes->setLastScene(sceneType, targetId);
}

QCoro::Task<> SignalRProvider::refreshLastScene() {
    return m_scenes->refreshLastScene();
}

QCoro::Task<> SignalRProvider::waitForConnectedRecovery() {
    return m_scenes->waitForConnectedRecovery();
}

// ---- state views ----

SignalRConnectionState SignalRProvider::connectionState() const {
    // No client reads as disconnected, so isConnected() being true also means that m_client is
    // set.
    return m_client ? m_client->state() : SignalRConnectionState::disconnected;
}

bool SignalRProvider::isConnected() const {
    return connectionState() == SignalRConnectionState::connected;
}

bool SignalRProvider::isConnecting() const {
    const SignalRConnectionState state = connectionState();
    return state == SignalRConnectionState::connecting || state == SignalRConnectionState::reconnecting;
}

QString SignalRProvider::connectionId() const {
    if (!m_client) {
        return QString();
    }
    // An empty string stands both for no client and for a client without an id yet.
    return m_client->connectionId().value_or(QString());
}

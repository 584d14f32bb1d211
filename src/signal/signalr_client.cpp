/*
 * Keeps one encrypted hub connection alive and carries calls and events over it. connect() finds a
 * token, prepares the crypto session, starts a HubConnection, registers the handlers and binds the
 * session before it reports connected; a failed start or an unexpected close arms a timer that
 * calls connect() again. invoke() seals outgoing calls. Incoming events are queued by
 * triggerHandlers(), opened batch by batch in deliverInOrder() and handed out by invokeHandlers().
 * Coroutines that use the client after a wait first check a QPointer to it, since it may be
 * deleted meanwhile; connect() and the hub callbacks also compare m_hubConnection with their own
 * connection to notice a replacement.
 */
#include "signal/signalr_client.h"

#include "utils/crypto_envelope.h"

#include "platform/signalr/hub_connection.h"
#include "session/storage_provider.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_envelope.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"
#include "utils/network_error.h"

#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kSignalrClientTag = QStringLiteral("[SignalR]");

// C++ exceptions carry no stack trace; the log line names where the failure was caught instead.
QString traceOf(const char* where) {
    return QStringLiteral("at %1").arg(QLatin1String(where));
}

// Accepts exactly 32 hex digits in either case. The pattern sets no length, so the size test has
// to; an id that fails either test is left out of the query by buildConnectUrl().
bool isSessionIdForQuery(const QString& id) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
    return id.size() == 32 && hex.match(id).hasMatch();
}

// Runs an async handler without awaiting it; a later failure is logged under the event's name.
QCoro::Task<> runAsyncHandler(QCoro::Task<> task, QString event) {
    // The task and the name are taken by value because this coroutine outlives the statement that
    // starts it, and references to temporaries would dangle after its first wait.
    QCoro::Task<bool> handling =
        bestEffort(std::move(task), kSignalrClientTag, QStringLiteral("Error in async event handler for '%1'").arg(event));
    co_await std::move(handling);
}

} // namespace

QString connectionStateText(SignalRConnectionState state) {
    // There is no default label, so a compiler can warn here when an enumerator is added without
    // its text.
    switch (state) {
    case SignalRConnectionState::disconnected:
        return QStringLiteral("SignalRConnectionState.disconnected");
    case SignalRConnectionState::connecting:
        return QStringLiteral("SignalRConnectionState.connecting");
    case SignalRConnectionState::connected:
        return QStringLiteral("SignalRConnectionState.connected");
    case SignalRConnectionState::reconnecting:
        return QStringLiteral("SignalRConnectionState.reconnecting");
    case SignalRConnectionState::failed:
        return QStringLiteral("SignalRConnectionState.failed");
    }
    // Reached when the value matches none of the cases, for example an integer cast to the enum;
    // the caller then gets a null string.
    return QString();
}

// The delay does not grow with the count. If maxAttempts were 3, the counts 0, 1 and 2 would each
// give retryDelayMs and the count 3 would give nullopt, which ends the retries.
std::optional<qint64> ForeverRetryPolicy::nextRetryDelayInMilliseconds(int previousRetryCount) const {
    if (previousRetryCount < maxAttempts) {
        return retryDelayMs;
    }
    return std::nullopt;
}

// ---- handlers ----

bool SignalREventHandler::operator==(const SignalREventHandler& other) const {
    // The same identity record settles it at once. Otherwise a null object on the left makes the
    // two unequal, so two closures do not match merely because neither has an object. on() uses
    // this to refuse duplicates and off() to find what to remove.
    if (m_identity == other.m_identity) {
        return true;
    }
    // Closures have no object and match only themselves; methods match on object and member.
    return m_identity->object && m_identity->object == other.m_identity->object &&
           m_identity->member == other.m_identity->member;
}

// ---- client ----

SignalRClient::SignalRClient(QString baseUrl, TokenRefresher tokenRefresher, QObject* parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_tokenRefresher(std::move(tokenRefresher)) {
    m_connectRetryTimer = Clock::instance().createTimer(this);
    m_connectRetryTimer->setSingleShot(true);
    QObject::connect(m_connectRetryTimer, &ClockTimer::timeout, this, [this] {
        // The retry counts only while the client is still in the state it was armed for. If it was
        // armed for failed and another connect() has since moved the state on, the tick does
        // nothing.
        if (!m_manualDisconnect && m_state == m_connectRetryRequiredState) {
            spawnDetached(this, connect(), kSignalrClientTag);
        }
    });
    m_restartTimer = Clock::instance().createTimer(this);
    m_restartTimer->setSingleShot(true);
    QObject::connect(m_restartTimer, &ClockTimer::timeout, this, [this] {
        // disconnect() leaves this timer running, so m_manualDisconnect is what keeps it from
        // bringing the connection back. A start that has already moved the state on makes the
        // restart lapse as well.
        if (!m_manualDisconnect && m_state == SignalRConnectionState::disconnected) {
            spawnDetached(this, connect(), kSignalrClientTag);
        }
    });
    // Unlike the other two timers this one is not made single shot. Its ticks are ignored outside
    // the connected state, where connect() and finishReconnected() do a bind of their own.
    m_sessionRenewTimer = Clock::instance().createTimer(this);
    QObject::connect(m_sessionRenewTimer, &ClockTimer::timeout, this, [this] {
        if (m_state == SignalRConnectionState::connected) {
            spawnBind();
        }
    });
}

SignalRClient::~SignalRClient() = default;

// Listeners hear of changes only, since setting the current state again returns early. Once
// dispose() has closed the stream the state still moves but is no longer signalled.
void SignalRClient::setState(SignalRConnectionState state) {
    if (m_state == state) {
        return;
    }
    m_state = state;
    if (!m_streamClosed) {
        Q_EMIT connectionStateStream(state);
    }
}

QString SignalRClient::cryptoAddress() const {
    return CryptoSessionManager::signalRCryptoOriginOf(m_baseUrl) + QStringLiteral("/imapi");
}

// Asks the hub connection itself, while m_state is the client's own view. The two can differ for a
// while, and connect() and invoke() use that difference to notice a connection that has dropped.
bool SignalRClient::connectionIsConnected() const {
    return m_hubConnection && m_hubConnection->state() == HubConnectionState::Connected;
}

// A storage error and an absent token both come back as nullopt, while a token made only of blanks
// comes back as an empty string, so callers must test for both. Errors are logged and not thrown,
// which lets connect() go on to the token refresher.
QCoro::Task<std::optional<QString>> SignalRClient::resolveAccessToken() {
    try {
        QCoro::Task<std::optional<QString>> reading = StorageProvider::getToken();
        const std::optional<QString> token = co_await std::move(reading);
        if (!token) {
            co_return std::nullopt;
        }
        co_return token->trimmed();
    } catch (...) {
        logDebug(kSignalrClientTag, QStringLiteral("Error resolving access token from storage: %1")
                           .arg(errorText(std::current_exception())));
        co_return std::nullopt;
    }
}

QUrl SignalRClient::buildConnectUrl() {
    QUrl url(m_baseUrl);
    // Begins with the query already on the address so that its items are kept: an address ending
    // in ?a=1 goes out with ?a=1&encSessionId= and the id.
    QUrlQuery query(url);
    const QString sessionId =
        CryptoSessionManager::instance().signalRSessionId().value_or(QString()).trimmed();
    // Without a well-formed id the address goes out unchanged and the connection is still tried;
    // the session is then left to the bind that follows the start.
    if (isSessionIdForQuery(sessionId)) {
        query.addQueryItem(QStringLiteral("encSessionId"), sessionId);
        url.setQuery(query);
    } else {
        logDebug(kSignalrClientTag,
                 QStringLiteral("⚠️ SignalR connect: crypto enabled but encSessionId missing — ensure "
                                "prepareSignalRConnection() before connect"));
    }
    return url;
}

// Returns at once when a start is already under way, and turns a failed start into a state and a
// retry instead of an exception. A caller that awaits it must therefore look at the state to learn
// the outcome.
QCoro::Task<> SignalRClient::connect() {
    // Cleared ahead of the early returns, so that a call which finds a start still reading its
    // token also withdraws an earlier disconnect() and lets that start go on.
    m_manualDisconnect = false;
    // The hub may be down while m_state still reads connected. Without this correction the next
    // test would return and no new connection would be started.
    if (m_state == SignalRConnectionState::connected && m_hubConnection && !connectionIsConnected()) {
        setState(SignalRConnectionState::disconnected);
        m_connectionId.reset();
    }
    if (m_starting || m_state == SignalRConnectionState::connecting ||
        m_state == SignalRConnectionState::connected) {
        co_return;
    }
    // Covers the waits for the token, during which m_state has not yet moved to connecting. From
    // setState(connecting) on, the state itself keeps a second start out.
    m_starting = true;
    QPointer<SignalRClient> self(this);

    QCoro::Task<std::optional<QString>> resolving = resolveAccessToken();
    std::optional<QString> token = co_await std::move(resolving);
    if (!self) {
        co_return;
    }
    if (!token || token->isEmpty()) {
        // An absent or empty token gets one refresh and one more read. The refresher answers only
        // yes or no; the token itself is taken from storage again.
        bool refreshed = false;
        if (m_tokenRefresher) {
            try {
                QCoro::Task<bool> refreshing = m_tokenRefresher();
                refreshed = co_await std::move(refreshing);
            } catch (...) {
                logDebug(kSignalrClientTag,
                         QStringLiteral("token refresh failed: ") + errorText(std::current_exception()));
                refreshed = false;
            }
            if (!self) {
                co_return;
            }
        }
        if (refreshed) {
            QCoro::Task<std::optional<QString>> resolvingAgain = resolveAccessToken();
            token = co_await std::move(resolvingAgain);
            if (!self) {
                co_return;
            }
        }
    }
    if (m_manualDisconnect) {
        // disconnect() came while the token was being read.
        m_starting = false;
        co_return;
    }
    if (!token || token->isEmpty()) {
        m_starting = false;
        logDebug(kSignalrClientTag, QStringLiteral("⚠️ SignalR connect skipped: empty/null token"));
        setState(SignalRConnectionState::disconnected);
        m_connectionId.reset();
        // Armed for disconnected, not failed, and without touching m_consecutiveFailures, so being
        // signed out does not count towards asking for a new address.
        startConnectRetryTimer(noTokenRetryMs, SignalRConnectionState::disconnected);
        co_return;
    }

    setState(SignalRConnectionState::connecting);
    m_starting = false;
    QPointer<HubConnection> connection;
    std::exception_ptr failure;
    try {
        CryptoSessionManager& crypto = CryptoSessionManager::instance();
        crypto.initSignalR(cryptoAddress());
        // A session that is still valid is reused. The handshake has to come before
        // buildConnectUrl(), which reads the session id from the same manager.
        if (!crypto.hasValidSignalRSession()) {
            QCoro::Task<> preparing = crypto.preHandshakeSignalROnResume();
            co_await std::move(preparing);
            if (!self) {
                co_return;
            }
        }
        logDebug(kSignalrClientTag, QStringLiteral("SignalR connecting via URL: %1").arg(m_baseUrl));
        const QUrl url = buildConnectUrl();

        HubConnectionOptions options;
        // Captures nothing, so the connection may call it however long after this start, even when
        // the client is gone. It reads storage at each call and so picks up a token stored since;
        // an absent one becomes an empty string.
        options.accessTokenFactory = []() -> QCoro::Task<QString> {
            QCoro::Task<std::optional<QString>> reading = StorageProvider::getToken();
            const std::optional<QString> stored = co_await std::move(reading);
            co_return stored.value_or(QString()).trimmed();
        };
        options.requestTimeoutMs = requestTimeoutMs;
        options.reconnectPolicy = [](int previousRetryCount, qint64) {
            return ForeverRetryPolicy().nextRetryDelayInMilliseconds(previousRetryCount);
        };
        if (m_hubConnection) {
            retire(m_hubConnection);
        }
        connection = new HubConnection(url, std::move(options), this);
        // Stored before the start so that disconnect() can reach and stop a connection that is
        // still negotiating. The comparisons after each wait below tell whether that has happened.
        m_hubConnection = connection;
        attachHandlers(connection);

        QCoro::Task<> start = connection->start();
        QCoro::Task<> starting =
            withTimeout(std::move(start), startLimitMs, "SignalR negotiated start timed out");
        co_await std::move(starting);
        if (!self) {
            co_return;
        }
        if (!m_hubConnection || m_hubConnection != connection) {
            logDebug(kSignalrClientTag, QStringLiteral("SignalR connection aborted: _hubConnection is null"));
            co_return;
        }
        m_connectionId = connection->connectionId();
        logDebug(kSignalrClientTag, QStringLiteral("SignalR connected. ID: %1").arg(*m_connectionId));
        m_consecutiveFailures = 0;

        // The handlers go on before the bind waits for the network, so that registered events
        // arriving during the bind already have somewhere to go.
        registerEventHandlers();
        registerCryptoInternalHandlers();
        m_sessionRenewTimer->stop();
        m_sessionRenewTimer->start(sessionRenewMs);
        // The bind logs its own errors and does not throw, so a failed bind does not fail the
        // start. The renew timer and the CryptoSessionExpired event lead to further tries.
        QCoro::Task<> binding = bindCryptoSessionFallback();
        co_await std::move(binding);
        if (!self) {
            co_return;
        }
        // A disconnect during the bind has already settled the state.
        if (m_hubConnection != connection) {
            logDebug(kSignalrClientTag, QStringLiteral("SignalR connection aborted: _hubConnection is null"));
            co_return;
        }
        setState(SignalRConnectionState::connected);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A disconnect during the start stops the connection, which fails the start: that ends quietly.
    if (connection && m_hubConnection != connection) {
        logDebug(kSignalrClientTag, QStringLiteral("SignalR connection aborted: _hubConnection is null"));
        co_return;
    }
    // A start that ran out of its limit is still going: stop it so it cannot come up behind our back.
    if (connection) {
        // Cleared so that the next connect() does not retire the same connection a second time;
        // from here on retire() sees to its deletion.
        m_hubConnection = nullptr;
        retire(connection);
    }
    // Also reached with no connection at all, when the handshake failed before one was made.
    handleConnectionError(errorText(failure));
}

// One timer serves both kinds of retry, so arming it replaces an earlier wait. The state stored
// with it is compared with m_state when it fires.
void SignalRClient::startConnectRetryTimer(qint64 ms, SignalRConnectionState requiredState) {
    m_connectRetryTimer->stop();
    m_connectRetryRequiredState = requiredState;
    m_connectRetryTimer->start(ms);
}

void SignalRClient::handleConnectionError(const QString& error) {
    logDebug(kSignalrClientTag, QStringLiteral("SignalR connection error: %1").arg(error));
    setState(SignalRConnectionState::failed);
    ++m_consecutiveFailures;
    // With a limit of 3, the first two failures in a row only schedule a retry; the third also
    // calls m_newAddressCallback and starts the count again from 0. A successful start resets the
    // count too.
    if (m_consecutiveFailures >= failuresBeforeNewAddress) {
        logDebug(kSignalrClientTag, QStringLiteral("⚠️ SignalR "
                                      "connect连续失败%1次，触发上层重新请求imDispatch刷新节点地址")
                           .arg(m_consecutiveFailures));
        // Reset before the callback runs, so the new count begins at 0 even if the callback
        // throws.
        m_consecutiveFailures = 0;
        if (m_newAddressCallback) {
            try {
                m_newAddressCallback();
            } catch (...) {
                logDebug(kSignalrClientTag, QStringLiteral("⚠️ 触发刷新地址回调异常（忽略）: %1")
                                   .arg(errorText(std::current_exception())));
            }
        }
        scheduleConnectRetry();
        return;
    }
    if (!m_manualDisconnect) {
        scheduleConnectRetry();
    }
}

void SignalRClient::scheduleConnectRetry() {
    logDebug(kSignalrClientTag, QStringLiteral("⚠️ Connection failed. Retrying in %1s... (failed=%2)")
                       .arg(connectRetryMs / 1000)
                       .arg(m_consecutiveFailures));
    // Armed for failed, so a connect() begun elsewhere, for instance by the address callback,
    // makes this retry lapse once it has moved the state on.
    startConnectRetryTimer(connectRetryMs, SignalRConnectionState::failed);
}

// Drops a connection we no longer use: its callbacks go quiet, and it is stopped (when still running) and
// deleted.
void SignalRClient::retire(HubConnection* connection) {
    if (!connection) {
        return;
    }
    // These must be cleared before the stop. When connect() calls this, the connection is still
    // the current one, so its closed callback would pass the check in attachHandlers() and arm the
    // restart timer.
    connection->onClosed({});
    connection->onReconnecting({});
    connection->onReconnected({});
    // A connection already at rest needs no stop. deleteLater() waits for the event loop, so code
    // of the connection that is still on the stack can finish.
    if (connection->state() == HubConnectionState::Disconnected) {
        connection->deleteLater();
        return;
    }
    QPointer<HubConnection> target(connection);
    // The pointer is a parameter and not a capture: a coroutine copies its parameters into its own
    // frame, whereas captures live in the lambda object, which is gone once retire() returns.
    auto stopAndDelete = [](QPointer<HubConnection> c) -> QCoro::Task<> {
        if (c) {
            QCoro::Task<> stop = c->stop();
            co_await std::move(stop);
        }
        // Tested again because the connection may have been deleted during the stop.
        if (c) {
            c->deleteLater();
        }
    };
    spawnDetached(this, stopAndDelete(target), kSignalrClientTag);
}

void SignalRClient::attachHandlers(HubConnection* connection) {
    connection->setServerTimeout(serverTimeoutMs);
    connection->setKeepAliveInterval(keepAliveIntervalMs);
    QPointer<SignalRClient> self(this);
    QPointer<HubConnection> conn(connection);
    connection->onClosed([self, conn](const std::optional<QString>& error) {
        // An event from a connection that has since been dropped or replaced must not change the
        // state that now belongs to its successor.
        if (!self || !conn || self->m_hubConnection != conn) {
            return;
        }
        logDebug(kSignalrClientTag, QStringLiteral("SignalR onclose: %1").arg(error.value_or(QStringLiteral("no error"))));
        self->setState(SignalRConnectionState::disconnected);
        self->m_connectionId.reset();
        if (!self->m_manualDisconnect) {
            logDebug(kSignalrClientTag, QStringLiteral("⚠️ SignalR disconnected unexpectedly. Reconnecting in 5s..."));
            self->m_restartTimer->stop();
            self->m_restartTimer->start(restartAfterCloseMs);
        }
    });
    connection->onReconnecting([self, conn](const std::optional<QString>& error) {
        if (!self || !conn || self->m_hubConnection != conn) {
            return;
        }
        logDebug(kSignalrClientTag,
                 QStringLiteral("SignalR onreconnecting: %1").arg(error.value_or(QStringLiteral("null"))));
        self->setState(SignalRConnectionState::reconnecting);
    });
    connection->onReconnected([self, conn](const QString& id) {
        if (!self || !conn || self->m_hubConnection != conn) {
            return;
        }
        spawnDetached(self, self->finishReconnected(id), kSignalrClientTag);
    });
}

// The state stays reconnecting until the bind is over, so invoke() turns calls away until then.
// The connection is noted at the start; if another has taken its place by the end of the bind,
// this ends without touching the state.
QCoro::Task<> SignalRClient::finishReconnected(QString connectionId) {
    QPointer<SignalRClient> self(this);
    QPointer<HubConnection> connection = m_hubConnection;
    logDebug(kSignalrClientTag, QStringLiteral("SignalR onreconnected, id: %1").arg(connectionId));
    m_connectionId = connectionId;
    registerEventHandlers();
    registerCryptoInternalHandlers();
    QCoro::Task<> binding = bindCryptoSessionFallback();
    co_await std::move(binding);
    if (!self || !connection || m_hubConnection != connection) {
        co_return;
    }
    setState(SignalRConnectionState::connected);
}

// ---- the encrypted hub session on the connection ----

void SignalRClient::registerCryptoInternalHandlers() {
    if (!m_hubConnection) {
        return;
    }
    // No try: registering only edits the connection's own handler table.
    const QString name = QStringLiteral("CryptoSessionExpired");
    // Removed first because this runs again on the same connection after a reconnect, which should
    // leave one handler and not add another. It is set on the connection directly, not through
    // m_registry, so the event is neither queued nor opened, and its arguments are ignored.
    m_hubConnection->off(name);
    QPointer<SignalRClient> self(this);
    m_hubConnection->on(name, [self](const Json&) {
        if (self) {
            self->spawnBind();
        }
    });
}

void SignalRClient::spawnBind() {
    spawnDetached(this, bindCryptoSessionFallback(), kSignalrClientTag);
}

// Renews the keys, seals an empty object and sends it to the hub, which ties the session to this
// connection. The start, a reconnect, the renew timer, the expiry event and events that fail to
// open can all ask for it close together; the two guards fold such requests into one.
QCoro::Task<> SignalRClient::bindCryptoSessionFallback() {
    if (!connectionIsConnected() || m_bindInFlight) {
        co_return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // The spacing counts from the start of the last bind, whether or not it succeeded. If
    // bindSpacingMs were 5000, a bind at 10000 would turn away one at 14999 and let one at 15000
    // through. A monotonic clock keeps changes of the wall clock out of this.
    if (m_lastBindStartMs && now - *m_lastBindStartMs < bindSpacingMs) {
        co_return;
    }
    // Has to be cleared on each way out that still has a client, or later binds would be turned
    // away for good.
    m_bindInFlight = true;
    m_lastBindStartMs = now;
    QPointer<SignalRClient> self(this);
    QPointer<HubConnection> connection = m_hubConnection;
    try {
        CryptoSessionManager& crypto = CryptoSessionManager::instance();
        crypto.initSignalR(cryptoAddress());
        // Unlike connect(), this does not first ask whether the session is still valid, because a
        // bind may be wanted precisely when the hub no longer accepts it.
        QCoro::Task<> preparing = crypto.preHandshakeSignalROnResume();
        co_await std::move(preparing);
        if (!self) {
            co_return;
        }
        if (!crypto.signalREnabled()) {
            m_bindInFlight = false;
            co_return;
        }
        QCoro::Task<QString> sealing =
            crypto.encryptSignalRPayload(Json::object(), QStringLiteral("signalr:bind"));
        const QString sealed = co_await std::move(sealing);
        if (!self) {
            co_return;
        }
        // The QPointer turns null if the connection was deleted during the waits. The throw goes
        // to the catch below, which logs it and clears m_bindInFlight.
        if (!connection) {
            throw NetworkError("the connection is gone");
        }
        Json arguments = Json::array({sealed.toStdString()});
        QCoro::Task<Json> call =
            connection->invoke(QStringLiteral("SubscribeBindCryptoSessionEnc"), arguments);
        co_await std::move(call);
        if (!self) {
            co_return;
        }
        m_bindInFlight = false;
    } catch (...) {
        if (self) {
            logDebug(
                kSignalrClientTag,
                QStringLiteral("SignalR bind fallback error: %1").arg(errorText(std::current_exception())));
            m_bindInFlight = false;
        }
    }
}

// ---- handler registry ----

SignalRClient::Registration* SignalRClient::findRegistration(const QString& event) {
    // The pointer leads into m_registry, so it must not be kept across a change to the registry.
    for (Registration& r : m_registry) {
        if (r.event == event) {
            return &r;
        }
    }
    return nullptr;
}

void SignalRClient::on(const QString& event, const SignalREventHandler& handler) {
    Registration* registration = findRegistration(event);
    if (!registration) {
        m_registry.push_back({event, {}});
        registration = &m_registry.back();
    }
    auto& list = registration->handlers;
    // A handler is kept once per event: adding it twice and removing it once leaves it gone.
    if (std::find(list.begin(), list.end(), handler) == list.end()) {
        list.push_back(handler);
    }
    // Outside the connected state only the registry changes; connect() and finishReconnected() put
    // what it then holds on the hub.
    if (m_state == SignalRConnectionState::connected && m_hubConnection) {
        registerEventHandlers();
    }
}

void SignalRClient::off(const QString& event, const SignalREventHandler& handler) {
    const auto it = std::find_if(m_registry.begin(), m_registry.end(),
                                 [&](const Registration& r) { return r.event == event; });
    bool stillHandled = false;
    if (it != m_registry.end()) {
        auto& list = it->handlers;
        if (const auto found = std::find(list.begin(), list.end(), handler); found != list.end()) {
            list.erase(found);
        }
        if (list.empty()) {
            m_registry.erase(it);
        } else {
            stillHandled = true;
        }
    }
    if (m_state == SignalRConnectionState::connected && m_hubConnection) {
        // While other handlers remain, the event keeps its single hub handler, which is merely set
        // again. Once the last one is gone, the registry entry and the hub handler both go.
        if (stillHandled) {
            registerEventHandlers();
        } else {
            m_hubConnection->off(event);
        }
    }
}

// The hub gets one handler per event, however many the registry holds; invokeHandlers() does the
// fan-out. Taking the old one off first lets this run repeatedly on the same connection without
// events being delivered twice.
void SignalRClient::registerEventHandlers() {
    if (!m_hubConnection) {
        return;
    }
    QPointer<SignalRClient> self(this);
    for (const Registration& registration : m_registry) {
        const QString event = registration.event;
        if (!event.isEmpty()) {
            m_hubConnection->off(event);
        }
        m_hubConnection->on(event, [self, event](Json arguments) {
            if (self) {
                // Anything other than an array becomes an empty one, so the later steps can rely
                // on having an argument list.
                self->triggerHandlers(event, arguments.is_array() ? std::move(arguments) : Json::array());
            }
        });
    }
}

// Tests the shape only and decrypts nothing. The value may be an object or text holding one; a
// true answer means the event will be opened before any handler sees it.
bool SignalRClient::looksLikeEnvelope(const Json& value) {
    Json object;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        const QByteArrayView bytes(text.data(), qsizetype(text.size()));
        // The usual envelope is recognised from its bytes; only other shapes are parsed whole.
        if (const std::optional<CryptoEnvelope::Fields> fields = CryptoEnvelope::readPlainFields(bytes)) {
            // Only JSON blanks may stand around the object, or the whole text would not parse.
            auto blank = [](QByteArrayView part) {
                return std::all_of(part.begin(), part.end(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            };
            // Text with a blank before the first brace and a newline after the last one passes. A
            // letter before the first brace or any word after the last one fails.
            const qsizetype first = bytes.indexOf('{');
            const qsizetype last = bytes.lastIndexOf('}');
            return blank(bytes.first(first)) && blank(bytes.sliced(last + 1)) && fields->nonce &&
                   fields->ciphertext && fields->tag;
        }
        const QString asText = QString::fromStdString(text);
        qsizetype start = 0;
        // Looking at the first visible character spares ordinary text, such as a plain message, a
        // full parse.
        while (start < asText.size() && asText.at(start).isSpace()) {
            ++start;
        }
        if (start >= asText.size() || asText.at(start) != QLatin1Char('{')) {
            return false;
        }
        object = JsonParse::parseOrDiscarded(text);
    } else {
        object = value;
    }
    // Text that did not parse is not an object either and fails here. Below, only the presence of
    // the keys counts, not what they hold.
    if (!object.is_object()) {
        return false;
    }
    for (const char* key : {"ciphertext", "tag", "nonce", "sessionId"}) {
        if (!object.contains(key)) {
            return false;
        }
    }
    return true;
}

void SignalRClient::triggerHandlers(const QString& event, Json arguments) {
    Arrival arrival{event, std::move(arguments)};
    // Only an event with exactly one argument can be sealed. Plain events join the same queue, so
    // the order of arrival holds across both kinds.
    if (arrival.arguments.size() == 1 && looksLikeEnvelope(arrival.arguments[0])) {
        CryptoSessionManager& crypto = CryptoSessionManager::instance();
        crypto.initSignalR(cryptoAddress());
        // The keys of the moment the event arrived, also when it is opened later on a worker.
        arrival.sealed = true;
        arrival.keys = crypto.signalRKeys();
        const Json& payload = arrival.arguments[0];
        // Only text counts towards the size; an envelope that arrives as an object counts as 0.
        // deliverInOrder() adds these up to tell m_events how much work a batch is.
        arrival.size = payload.is_string() ? qsizetype(payload.get_ref<const std::string&>().size()) : 0;
    }
    m_arrivals.push_back(std::move(arrival));
    // A burst arrives within one turn of the event loop; it is opened as one piece of work (on a worker
    // once it is large), and its handlers run together, so what they change is told once per turn.
    if (!std::exchange(m_arrivalsPosted, true)) {
        QMetaObject::invokeMethod(this, &SignalRClient::takeArrivals, Qt::QueuedConnection);
    }
}

// Runs from the posted call, or directly from invoke(). In the second case the posted call still
// comes later and finds an empty queue or only newer events, which is why an empty queue simply
// returns.
void SignalRClient::takeArrivals() {
    m_arrivalsPosted = false;
    if (m_arrivals.empty()) {
        return;
    }
    spawnDetached(this, deliverInOrder(std::exchange(m_arrivals, {})), kSignalrClientTag);
}

QCoro::Task<> SignalRClient::deliverInOrder(std::vector<Arrival> batch) {
    QPointer<SignalRClient> self(this);
    struct Opened {
        std::optional<Json> value;
        QString error;
    };
    struct Batch {
        std::vector<Opened> opened;
        Qt::HANDLE thread = nullptr;
    };
    qsizetype size = 0;
    int sealed = 0;
    struct Sealed {
        Json payload;
        QString additionalData;
        EnvelopeKeys keys;
    };
    // Shared because std::function needs a callable that can be copied, and copying the lambda
    // must not copy the payloads. It also keeps them alive for a worker when the client is deleted
    // meanwhile.
    auto payloads = std::make_shared<std::vector<Sealed>>();
    for (Arrival& arrival : batch) {
        // Moved: a sealed event's arguments are replaced by what it opens to.
        if (arrival.sealed) {
            size += arrival.size;
            ++sealed;
            // An event called Foo is opened with signalr:event:Foo as additional data, while
            // invoke() seals calls under signalr: and the method's name.
            payloads->push_back({std::move(arrival.arguments[0]),
                                 QStringLiteral("signalr:event:") + arrival.event, std::move(arrival.keys)});
        }
    }
    // May run on a worker thread, so it uses only the shared payloads and static or free
    // functions, no members of the client.
    std::function<Batch()> open = [payloads] {
        Batch result;
        result.thread = QThread::currentThreadId();
        result.opened.reserve(payloads->size());
        for (const Sealed& one : *payloads) {
            Opened opened;
            // Caught for each payload, so one that fails does not lose the rest. An entry is added
            // either way, because the delivery loop matches results to sealed events by position.
            try {
                opened.value = CryptoSessionManager::openSignalRPayload(one.payload, one.additionalData, one.keys);
            } catch (...) {
                opened.error = errorText(std::current_exception());
            }
            result.opened.push_back(std::move(opened));
        }
        return result;
    };
    // Batches are handed on in arrival order: a large one is opened on a worker and those behind it wait.
    QCoro::Task<Batch> opening = m_events.run<Batch>(size, std::move(open));
    // Waited for even when nothing in the batch is sealed, so that plain events cannot overtake an
    // earlier batch still being opened.
    Batch opened = co_await std::move(opening);
    if (!self) {
        co_return;
    }
    if (sealed > 0 && m_batchOpened) {
        m_batchOpened(sealed, opened.thread);
    }
    std::size_t next = 0;
    for (Arrival& arrival : batch) {
        if (arrival.sealed) {
            // The index moves on for sealed events only: in a batch of sealed, plain, sealed, the
            // two sealed ones take results 0 and 1.
            Opened& one = opened.opened[next++];
            if (!one.error.isEmpty()) {
                logDebug(kSignalrClientTag, QStringLiteral("[SignalR crypto] event=%1 decrypt failed: %2")
                                                .arg(arrival.event, one.error));
            }
            if (!one.value) {
                // Never hand on a sealed event; a session the service no longer knows is bound anew.
                spawnBind();
                continue;
            }
            // An opened array is the argument list itself, so [1,2] gives two arguments. Any other
            // value becomes the only argument.
            if (one.value->is_array()) {
                arrival.arguments = std::move(*one.value);
            } else {
                // Not Json::array({...}): an initializer list copies what it holds.
                arrival.arguments = Json::array();
                arrival.arguments.push_back(std::move(*one.value));
            }
        }
        invokeHandlers(arrival.event, std::move(arrival.arguments));
        // A handler may have deleted the client; the rest of the batch is then dropped.
        if (!self) {
            co_return;
        }
    }
}

void SignalRClient::invokeHandlers(const QString& event, Json arguments) {
    Registration* registration = findRegistration(event);
    if (!registration) {
        return;
    }
    // A copy: handlers may change the registry while it is being walked.
    const std::vector<SignalREventHandler> handlers = registration->handlers;
    // Handlers take one optional value: nothing for an empty list, the element itself for a list
    // of one, and the whole array for two or more.
    std::optional<Json> argument;
    if (arguments.size() == 1) {
        argument = std::move(arguments[0]);
    } else if (!arguments.empty()) {
        argument = std::move(arguments);
    }
    QPointer<SignalRClient> self(this);
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const SignalREventHandler& handler = handlers[i];
        try {
            if (handler.sync()) {
                handler.sync()(argument);
            } else if (handler.async()) {
                // The last handler takes the argument itself, the others a copy.
                std::optional<Json> own = i + 1 < handlers.size() ? argument : std::move(argument);
                // An exception thrown before the handler returns its task lands in the catch
                // below; one from within the task is logged by runAsyncHandler(). The loop does
                // not wait for the task, so asynchronous handlers may overlap.
                spawnDetached(this, runAsyncHandler(handler.async()(std::move(own)), event), kSignalrClientTag);
            }
        } catch (...) {
            logDebug(kSignalrClientTag, QStringLiteral("Error in event handler for '%1': %2\n%3")
                               .arg(event, errorText(std::current_exception()), traceOf("invokeHandlers")));
        }
        if (!self) {
            return;
        }
    }
}

// ---- invoke, disconnect, reconnect, dispose ----

QCoro::Task<Json> SignalRClient::invoke(QString method, Json arguments) {
    QPointer<SignalRClient> self(this);
    QPointer<HubConnection> connection = m_hubConnection;
    // Both views must agree: m_state turns connected only after the bind step, and the hub itself
    // may have dropped since.
    if (m_state == SignalRConnectionState::connected && connectionIsConnected()) {
        std::exception_ptr failure;
        try {
            CryptoSessionManager& crypto = CryptoSessionManager::instance();
            crypto.initSignalR(cryptoAddress());
            QCoro::Task<QString> sealing =
                crypto.encryptSignalRPayload(std::move(arguments), QStringLiteral("signalr:") + method);
            const QString sealed = co_await std::move(sealing);
            if (!connection) {
                throw NetworkError("Not connected to SignalR hub");
            }
            // A call to foo goes out as fooEnc with the sealed text as its only argument.
            Json sealedArguments = Json::array({sealed.toStdString()});
            QCoro::Task<Json> call = connection->invoke(method + QStringLiteral("Enc"), sealedArguments);
            Json reply = co_await std::move(call);
            if (self) {
                // The events the hub sent before its reply reach their handlers before the caller hears it.
                takeArrivals();
                // An empty job queued behind the pending batches, so its end shows that their turn
                // has passed. Work that asynchronous handlers started is not waited for.
                QCoro::Task<bool> drained = m_events.run<bool>(0, [] { return true; });
                co_await std::move(drained);
            }
            co_return reply;
        } catch (...) {
            failure = std::current_exception();
        }
        // The state is touched only if this connection is still the current one; after a
        // disconnect() or a newer start it is theirs to set. An error returned over a healthy
        // connection changes nothing, a hub that is reconnecting keeps its id, and any other
        // condition clears it.
        if (self && m_hubConnection == connection) {
            if (connection && connection->state() == HubConnectionState::Reconnecting) {
                setState(SignalRConnectionState::reconnecting);
            } else if (!connection || connection->state() != HubConnectionState::Connected) {
                setState(SignalRConnectionState::disconnected);
                m_connectionId.reset();
            }
        }
        logDebug(kSignalrClientTag, QStringLiteral("Error invoking method %1: %2\n%3")
                           .arg(method, errorText(failure), traceOf("invoke")));
        std::rethrow_exception(failure);
    }

    // Only a client that believed itself up follows the connection down; a start or a pending retry keeps
    // its own state.
    const bool connectionReconnecting = connection && connection->state() == HubConnectionState::Reconnecting;
    if (m_state == SignalRConnectionState::connected || m_state == SignalRConnectionState::reconnecting) {
        if (connectionReconnecting || m_state == SignalRConnectionState::reconnecting) {
            setState(SignalRConnectionState::reconnecting);
        } else {
            setState(SignalRConnectionState::disconnected);
        }
        if (!connectionReconnecting) {
            m_connectionId.reset();
        }
    }
    // Calls are not kept for later; the caller has to try again once the client is connected.
    throw NetworkError("Not connected to SignalR hub");
}

QCoro::Task<> SignalRClient::disconnect() {
    // Set before the first wait, so that timers firing meanwhile and a start still reading its
    // token see it.
    m_manualDisconnect = true;
    m_connectRetryTimer->stop();
    m_sessionRenewTimer->stop();
    QPointer<SignalRClient> self(this);
    // Dropped first: a start still running sees it gone and ends quietly.
    QPointer<HubConnection> connection = m_hubConnection;
    m_hubConnection = nullptr;
    if (connection) {
        // Silenced before the stop so that the close is not taken for an unexpected one; the state
        // is set once, at the end.
        connection->onClosed({});
        connection->onReconnecting({});
        connection->onReconnected({});
        try {
            QCoro::Task<> stop = connection->stop();
            // The wait is bounded and both a timeout and an error are swallowed, so a server that
            // does not answer cannot keep the client from reaching disconnected.
            QCoro::Task<> stopping = withTimeout(std::move(stop), stopLimitMs, "stop timed out");
            co_await std::move(stopping);
        } catch (const TimeoutError&) {
            logDebug(kSignalrClientTag, QStringLiteral("⚠️ SignalR stop() "
                                          "等待3秒未响应，强制跳过（服务器可能已关闭）"));
        } catch (...) {
            logDebug(kSignalrClientTag, QStringLiteral("⚠️ SignalR stop() 异常（忽略并继续断开）: %1")
                               .arg(errorText(std::current_exception())));
        }
        // Comes before the test of self, since the connection is to be deleted whether or not the
        // client still exists. It is tested itself because it may have gone during the wait.
        if (connection) {
            connection->deleteLater();
        }
        if (!self) {
            co_return;
        }
    }
    setState(SignalRConnectionState::disconnected);
    m_connectionId.reset();
}

// Makes a wholly new connection, so the token is read afresh. The m_manualDisconnect flag that
// disconnect() sets is cleared again by connect().
QCoro::Task<> SignalRClient::reconnect() {
    QPointer<SignalRClient> self(this);
    // A connection that would not close cleanly is dropped anyway; the new one starts regardless.
    QCoro::Task<bool> disconnecting = bestEffort(disconnect(), kSignalrClientTag, QStringLiteral("reconnect: disconnect"));
    co_await std::move(disconnecting);
    if (!self) {
        co_return;
    }
    logDebug(kSignalrClientTag, QStringLiteral("SignalR reconnecting due to token update..."));
    QCoro::Task<> connecting = connect();
    co_await std::move(connecting);
}

void SignalRClient::dispose() {
    m_connectRetryTimer->stop();
    m_sessionRenewTimer->stop();
    m_restartTimer->stop();
    spawnDetached(this, disconnect(), kSignalrClientTag);
    // Set after disconnect() has begun. With a connection to wait for, the final change to
    // disconnected comes later and is not signalled; without one, it is signalled before the
    // stream closes. The client itself is not deleted here.
    m_streamClosed = true;
}

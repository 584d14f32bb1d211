/*
 * Keeps a SignalR hub connection over a WebSocket: an HTTP negotiation yields a connection token,
 * a socket opens with it, and after a handshake the records carry calls, answers, pings and close
 * messages. Two counters guard against stale work: the run epoch changes with a start, a stop and
 * destruction, the transport epoch whenever a socket is set up or torn down. Incoming bytes are
 * split into records, parsed in arrival order, and passed to the registered handlers or to the
 * invocation waiting under the same id. A lost connection fails the pending invocations and, where
 * allowed, goes through the same opening steps again from a retry loop. Callbacks and resumed
 * waiters may delete the object, so a QPointer is checked before members are used after such
 * points.
 */
#include "platform/signalr/hub_connection.h"

#include "platform/signalr/hub_error.h"
#include "platform/signalr/hub_protocol.h"
#include "platform/signalr/hub_urls.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"
#include "utils/transport_limits.h"

#include "utils/net/http_access.h"
#include "utils/net/web_socket_link.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kHubConnectionTag = QStringLiteral("[HubConnection]");

QString stateName(HubConnectionState state) {
    switch (state) {
    case HubConnectionState::Disconnected:
        return QStringLiteral("Disconnected");
    case HubConnectionState::Connecting:
        return QStringLiteral("Connecting");
    case HubConnectionState::Connected:
        return QStringLiteral("Connected");
    case HubConnectionState::Reconnecting:
        return QStringLiteral("Reconnecting");
    case HubConnectionState::Disconnecting:
        return QStringLiteral("Disconnecting");
    }
    return QString();
}

QString stoppedWhileConnecting() {
    return QStringLiteral("the connection was stopped while connecting");
}

// Joins several lambdas into one object with all their call operators, so std::visit picks the
// lambda by the type the variant holds. The guide below deduces the lambda types from the braces.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

HubConnection::HubConnection(QUrl hubUrl, HubConnectionOptions options, QObject* parent)
    : QObject(parent)
    , m_url(std::move(hubUrl))
    , m_options(std::move(options)) {}

HubConnection::~HubConnection() {
    // Work still waiting on this connection resumes from here with a failure; the raised epoch tells it not
    // to touch the connection again.
    ++m_runEpoch;
    // Set before any waiter resumes, so an invoke() or send() made by resumed code is refused by
    // the state check.
    m_state = HubConnectionState::Disconnected;
    if (m_negotiateReply) {
        m_negotiateReply->abort();
    }
    teardownTransport();
    failPending(QStringLiteral("the connection was destroyed"));
}

HttpAccess* HubConnection::network() {
    if (!m_network) {
        m_network = new HttpAccess(this);
    }
    return m_network;
}

void HubConnection::setState(HubConnectionState state) {
    if (m_state == state) {
        return;
    }
    logDebug(kHubConnectionTag, QStringLiteral("%1 -> %2").arg(stateName(m_state), stateName(state)));
    m_state = state;
}

// ---- start, stop, reconnect ----

QCoro::Task<> HubConnection::start() {
    if (m_state != HubConnectionState::Disconnected) {
        throw HubError(FailureKind::rejected,
                       QStringLiteral("the connection can only start when it is disconnected (it is %1)")
                           .arg(stateName(m_state)));
    }
    setState(HubConnectionState::Connecting);
    // This number identifies the attempt. stop() and the destructor raise it, so finding it
    // unchanged after a wait means the attempt still owns the connection.
    const quint64 run = ++m_runEpoch;
    QPointer<HubConnection> self(this);
    try {
        QCoro::Task<QString> opening = openTransport(run);
        co_await std::move(opening);
    } catch (...) {
        // A stop() in the meantime has already settled the state.
        if (self && m_runEpoch == run) {
            teardownTransport();
            m_connectionId.clear();
            setState(HubConnectionState::Disconnected);
            logDebug(kHubConnectionTag, QStringLiteral("start failed: %1").arg(errorText(std::current_exception())));
        }
        // The caller gets the failure in every case, also when stop() or the destructor ended the
        // attempt; only the cleanup above depends on still being current.
        throw;
    }
    // openTransport() checks the run after its last wait, so the connection still exists and is
    // current here.
    becomeConnected();
}

// Fetches the token, negotiates, opens the socket and waits for the handshake, in that order,
// because each step needs the result of the one before. start() and the reconnect loop share it.
// It throws on failure and leaves the state and the cleanup to them.
QCoro::Task<QString> HubConnection::openTransport(quint64 run) {
    QPointer<HubConnection> self(this);
    // Called after each wait. The pointer is tested first because the epoch is a member and cannot
    // be read once the connection is gone.
    const auto ensureCurrent = [&] {
        if (!self || m_runEpoch != run) {
            throw HubError(FailureKind::cancelled, stoppedWhileConnecting());
        }
    };
    QString token;
    if (m_options.accessTokenFactory) {
        QCoro::Task<QString> gettingToken = m_options.accessTokenFactory();
        token = (co_await std::move(gettingToken)).trimmed();
        ensureCurrent();
    }
    QCoro::Task<Negotiation> negotiating = negotiate(token);
    const Negotiation negotiation = co_await std::move(negotiating);
    ensureCurrent();

    openSocket(hub_urls::webSocketUrl(m_url, negotiation.connectionToken, token), token);
    // Read after openSocket(), which raises the epoch itself; a value taken earlier would never
    // match.
    const quint64 transport = m_transportEpoch;
    // A local copy, so the wait does not depend on m_handshake, which the next openSocket()
    // replaces.
    const Completer<void> handshake = *m_handshake;
    QCoro::Task<> shaking = withTimeout(handshake.future(), m_options.handshakeTimeoutMs,
                                        "the hub handshake did not finish in time");
    co_await std::move(shaking);
    ensureCurrent();
    // A socket that closes by itself leaves the run epoch alone, so a loss just after the
    // handshake completed shows only in the transport epoch. Without this check the caller would
    // report a connection that has no socket.
    if (m_transportEpoch != transport) {
        throw HubError(FailureKind::network, QStringLiteral("the connection closed during the handshake"));
    }
    m_connectionId = negotiation.connectionId;
    co_return negotiation.connectionId;
}

// Touches the connection only before its first suspension: afterwards the connection may be gone, and the
// reply with it (the destructor aborts it, which resumes this with a failure).
QCoro::Task<HubConnection::Negotiation> HubConnection::negotiate(const QString& accessToken) {
    HttpRequestSpec request;
    request.method = QByteArrayLiteral("POST");
    request.url = hub_urls::negotiateUrl(m_url);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain;charset=UTF-8")});
    if (!accessToken.isEmpty()) {
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()});
    }
    // The token never follows a redirect to another origin.
    request.redirects = HttpRequestSpec::Redirects::sameOrigin;
    request.body = QByteArray();
    QPointer<HttpReply> reply = network()->send(request);
    m_negotiateReply = reply;
    // Collecting starts before the wait, so the size limit applies while the answer arrives. The
    // body is held by a shared pointer of its own and does not need the connection.
    const std::shared_ptr<ReplyBody> body =
        ReplyBody::collect(reply, TransportLimits::hubNegotiateReplyBytes);
    QCoro::Task<bool> finished = replyFinished(reply);
    // Copied before the wait, because the time-out message below needs it when the options may be
    // gone with the connection.
    const qint64 limit = m_options.requestTimeoutMs;
    try {
        QCoro::Task<bool> limited = withTimeout(std::move(finished), limit, "negotiation timed out");
        co_await std::move(limited);
    } catch (const TimeoutError&) {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        throw HubError(FailureKind::timeout, QStringLiteral("negotiation timed out after %1 ms").arg(limit));
    }
    // Tested before the cancelled case, so an oversized answer is reported as rejected whatever
    // error the reply carries.
    if (reply && body->tooLarge()) {
        reply->deleteLater();
        throw HubError(
            FailureKind::rejected,
            QStringLiteral("negotiation failed: %1").arg(QLatin1String(TransportLimits::tooLargeMessage)));
    }
    // Only stop() and the destructor abort a negotiation that has not timed out.
    if (!reply || reply->error() == HttpExchange::Error::canceled) {
        throw HubError(FailureKind::cancelled, stoppedWhileConnecting());
    }
    reply->deleteLater();

    const int status = reply->statusCode();
    if (reply->error() == HttpExchange::Error::insecureRedirect) {
        throw HubError(FailureKind::rejected,
                       QStringLiteral("negotiation failed: redirect to another origin refused"));
    }
    if (status == 0) {
        // The reply's own error text quotes the address, which may hold a session id.
        const QString name = reply->errorName();
        throw HubError(
            FailureKind::network,
            QStringLiteral("negotiation failed: %1").arg(name.isEmpty() ? QStringLiteral("?") : name));
    }
    if (status < 200 || status > 299) {
        throw HubError(FailureClassifier::ofStatus(status),
                       QStringLiteral("negotiation failed with HTTP status %1").arg(status));
    }
    const QByteArray bytes = body->take();
    const Json answer =
        JsonParse::parseOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
    // An array or a bare value ends here, so the lookups below work on an object.
    if (!answer.is_object()) {
        throw HubError(FailureKind::malformed, QStringLiteral("the negotiation answer is not a JSON object"));
    }
    // A server can refuse with a success status and an error text in the body, so this is looked
    // at before the id is required.
    if (const auto error = answer.find("error"); error != answer.end() && error->is_string()) {
        throw HubError(FailureKind::rejected, QString::fromStdString(error->get<std::string>()));
    }
    const auto id = answer.find("connectionId");
    if (id == answer.end() || !id->is_string() || id->get<std::string>().empty()) {
        throw HubError(FailureKind::malformed, QStringLiteral("the negotiation answer has no connection id"));
    }
    Negotiation negotiation;
    negotiation.connectionId = QString::fromStdString(id->get<std::string>());
    // Version 0 servers send no separate token: the id serves as both.
    negotiation.connectionToken = negotiation.connectionId;
    const auto version = answer.find("negotiateVersion");
    // With version 1, id "a" and token "b", the socket address is built with "b" while "a" is the
    // id that callers see. With version 0 or no version field, "a" is used for both, even if a
    // token field is present.
    if (version != answer.end() && version->is_number_integer() && version->get<long long>() >= 1) {
        const auto token = answer.find("connectionToken");
        if (token == answer.end() || !token->is_string() || token->get<std::string>().empty()) {
            throw HubError(FailureKind::malformed,
                           QStringLiteral("the negotiation answer has no connection token"));
        }
        negotiation.connectionToken = QString::fromStdString(token->get<std::string>());
    }
    co_return negotiation;
}

void HubConnection::openSocket(const QUrl& url, const QString& accessToken) {
    // An earlier socket goes first. Its teardown also fails a handshake that is still being waited
    // for.
    teardownTransport();
    auto* socket = new WebSocketLink(this);
    // Larger messages close the socket (code 1009) before they are gathered in memory.
    socket->setMaxIncoming(TransportLimits::hubMessageBytes, TransportLimits::hubFrameBytes);
    const quint64 epoch = ++m_transportEpoch;
    m_socket = socket;
    m_reader.clear();
    m_handshakeDone = false;
    // Must come after teardownTransport(), which would otherwise fail the new handshake at once.
    m_handshake.emplace();
    m_socketError.clear();

    connect(socket, &WebSocketLink::connected, this, [this, epoch] {
        if (epoch == m_transportEpoch) {
            onSocketConnected();
        }
    });
    connect(socket, &WebSocketLink::textMessageReceived, this, [this, epoch](const QString& text) {
        if (epoch == m_transportEpoch) {
            onSocketData(text.toUtf8());
        }
    });
    connect(socket, &WebSocketLink::binaryMessageReceived, this, [this, epoch](const QByteArray& bytes) {
        if (epoch == m_transportEpoch) {
            onSocketData(bytes);
        }
    });
    connect(socket, &WebSocketLink::errorOccurred, this, [this, epoch](const QString& error) {
        if (epoch == m_transportEpoch) {
            // Only stored: onSocketClosed() uses it as the reason when the disconnected signal
            // comes.
            m_socketError = error;
        }
    });
    connect(socket, &WebSocketLink::disconnected, this, [this, epoch] {
        if (epoch == m_transportEpoch) {
            onSocketClosed();
        }
    });

    RawHeaders headers;
    if (!accessToken.isEmpty()) {
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()});
    }
    // The query is left out of the log because the address is built from the connection token and
    // the access token.
    logDebug(kHubConnectionTag, QStringLiteral("opening WebSocket to %1").arg(url.toString(QUrl::RemoveQuery)));
    socket->open(url, headers);
}

void HubConnection::becomeConnected() {
    setState(HubConnectionState::Connected);
    logDebug(kHubConnectionTag, QStringLiteral("connected, id %1").arg(m_connectionId));

    // Both timers are made anew for each connection, since teardownTransport() hands the old ones
    // to deleteLater().
    m_keepAliveTimer = Clock::instance().createTimer(this);
    // Single-shot, yet pings repeat, because sendFrame() starts the timer again after each frame.
    // If the interval were 15000 ms and an invocation went out at 10000, the ping would come at
    // 25000 rather than 15000.
    m_keepAliveTimer->setSingleShot(true);
    connect(m_keepAliveTimer, &ClockTimer::timeout, this, [this] {
        if (m_state == HubConnectionState::Connected) {
            sendFrame(hub_protocol::writePing());
        }
    });
    m_keepAliveTimer->start(m_keepAliveIntervalMs);

    m_serverTimeoutTimer = Clock::instance().createTimer(this);
    m_serverTimeoutTimer->setSingleShot(true);
    // onSocketData() restarts this timer for each record, so it fires only after a full interval
    // of silence. The loss then counts as one that may be reconnected.
    connect(m_serverTimeoutTimer, &ClockTimer::timeout, this, [this] {
        connectionLost(
            QStringLiteral("server time-out: no message from the server within %1 ms").arg(m_serverTimeoutMs),
            true);
    });
    m_serverTimeoutTimer->start(m_serverTimeoutMs);
}

QCoro::Task<> HubConnection::stop() {
    if (m_state == HubConnectionState::Disconnected) {
        co_return;
    }
    // A second stop() joins the one in progress and returns when that one has finished, instead of
    // closing the socket twice.
    if (m_state == HubConnectionState::Disconnecting && m_stopping) {
        QCoro::Task<> joining = m_stopping->future();
        co_await std::move(joining);
        co_return;
    }
    // Remembered because the state is overwritten on the next line, and the closed callback at the
    // end depends on whether a start was in progress.
    const HubConnectionState previous = m_state;
    setState(HubConnectionState::Disconnecting);
    // State and epoch change before any waiter is woken below, so a start or a reconnect loop that
    // resumes finds itself outdated and leaves the connection alone.
    ++m_runEpoch;
    // Kept as a local as well as in the member, so callers that joined this stop can still be
    // released when the connection has been deleted meanwhile.
    Completer<void> stopped;
    m_stopping = stopped;
    QPointer<HubConnection> self(this);

    // Each of these may resume waiting code at once; it may even delete this connection.
    if (m_negotiateReply) {
        m_negotiateReply->abort();
    }
    if (self) {
        failHandshake(stoppedWhileConnecting());
    }
    if (self) {
        failPending(QStringLiteral("the connection was stopped"));
    }
    if (!self) {
        stopped.complete();
        co_return;
    }

    if (QPointer<WebSocketLink> socket = m_socket; socket && socket->isConnected()) {
        Completer<void> closed;
        // The socket is its own receiver here. teardownTransport() drops only the connections to
        // this object, so this one survives it and the wait can still end.
        connect(socket, &WebSocketLink::disconnected, socket, [closed]() mutable { closed.complete(); });
        socket->close();
        const qint64 limit = m_options.stopTimeoutMs;
        try {
            QCoro::Task<> closing = withTimeout(closed.future(), limit, "stop timed out");
            co_await std::move(closing);
        } catch (const TimeoutError&) {
            logDebug(kHubConnectionTag,
                     QStringLiteral("the server did not finish closing within %1 ms; dropping the socket")
                         .arg(limit));
        }
        if (!self) {
            stopped.complete();
            co_return;
        }
    }
    teardownTransport();
    m_connectionId.clear();
    // Settled before complete(), which may resume the callers that joined; they must find the
    // connection disconnected and no stop in progress.
    m_stopping.reset();
    setState(HubConnectionState::Disconnected);
    stopped.complete();
    // A start that never finished reports through its own failure.
    if (previous != HubConnectionState::Connecting && m_onClosed) {
        // An empty error tells the listener that the closing was asked for.
        m_onClosed(std::nullopt);
    }
}

// Handles the end of a transport, whether by a closed socket, silence, a bad record or a close
// message. From Connected it fails the pending invocations and then either starts the reconnect
// loop or reports the closing; reconnecting needs both the caller's permission and a configured
// policy.
void HubConnection::connectionLost(const std::optional<QString>& error, bool allowReconnect) {
    if (m_state != HubConnectionState::Connected) {
        // A start or reconnect attempt owns this transport and fails with it.
        failHandshake(error.value_or(QStringLiteral("the connection closed during the handshake")));
        teardownTransport();
        return;
    }
    logDebug(kHubConnectionTag, QStringLiteral("connection lost: %1").arg(error.value_or(QStringLiteral("no error"))));
    teardownTransport();
    m_connectionId.clear();
    QPointer<HubConnection> self(this);
    const bool reconnect = allowReconnect && bool(m_options.reconnectPolicy);
    // Changed before failPending(), so a waiter that resumes and calls invoke() again is refused
    // by the state instead of being queued on a dead transport.
    setState(reconnect ? HubConnectionState::Reconnecting : HubConnectionState::Disconnected);
    failPending(error ? QStringLiteral("the connection closed: %1").arg(*error)
                      : QStringLiteral("the connection closed"));
    if (!self) {
        return;
    }
    if (!reconnect) {
        // A resumed waiter may already have called start() again; the closed callback would then
        // speak of a connection that is being replaced.
        if (m_state == HubConnectionState::Disconnected && m_onClosed) {
            m_onClosed(error);
        }
        return;
    }
    // Losing the transport does not raise the run epoch. The loop works under the current number
    // until a stop(), a new start or the destructor retires it.
    const quint64 run = m_runEpoch;
    if (m_onReconnecting) {
        m_onReconnecting(error);
    }
    // The callback may have stopped or deleted the connection.
    if (self && m_runEpoch == run && m_state == HubConnectionState::Reconnecting) {
        spawnDetached(this, reconnectLoop(run, error), kHubConnectionTag);
    }
}

QCoro::Task<> HubConnection::reconnectLoop(quint64 run, std::optional<QString> error) {
    QPointer<HubConnection> self(this);
    const qint64 lostAt = Clock::instance().monotonicMs();
    std::optional<QString> lastError = error;
    // The policy gets the number of retries already made, from 0, and the time since the loss,
    // which includes the failed attempts themselves. If it answers 0, then 2000, then nothing, two
    // attempts are made, the second after a wait of 2000 ms, and the loop gives up.
    for (int retries = 0;; ++retries) {
        std::optional<qint64> delay;
        try {
            delay = m_options.reconnectPolicy(retries, Clock::instance().monotonicMs() - lostAt);
        } catch (...) {
            // A policy that throws leaves the delay empty, which ends the loop like an empty
            // answer does.
            logDebug(kHubConnectionTag,
                     QStringLiteral("reconnect policy failed: %1").arg(errorText(std::current_exception())));
        }
        if (!delay) {
            break;
        }
        logDebug(kHubConnectionTag, QStringLiteral("reconnect attempt %1 in %2 ms").arg(retries + 1).arg(*delay));
        QCoro::Task<> waiting = Clock::instance().sleep(*delay);
        co_await std::move(waiting);
        // A stop() during the sleep raises the epoch and settles the state itself, so the loop
        // leaves without reporting anything.
        if (!self || m_runEpoch != run || m_state != HubConnectionState::Reconnecting) {
            co_return;
        }
        try {
            // The state stays Reconnecting during the attempt. A socket that closes now only fails
            // the handshake, and the error arrives in the catch below; no second loop is started.
            QCoro::Task<QString> opening = openTransport(run);
            const QString id = co_await std::move(opening);
            becomeConnected();
            if (m_onReconnected) {
                m_onReconnected(id);
            }
            co_return;
        } catch (...) {
            if (!self || m_runEpoch != run) {
                co_return;
            }
            teardownTransport();
            // Replaces the original reason, so the closed callback gets the error of the latest
            // failed attempt.
            lastError = errorText(std::current_exception());
            logDebug(kHubConnectionTag,
                     QStringLiteral("reconnect attempt %1 failed: %2").arg(retries + 1).arg(*lastError));
        }
    }
    logDebug(kHubConnectionTag, QStringLiteral("giving up reconnecting"));
    setState(HubConnectionState::Disconnected);
    if (m_onClosed) {
        m_onClosed(lastError);
    }
}

// Drops the socket, the timers, any half-read record and the handshake. It may be called when
// nothing is open. The state and the pending invocations are left to the callers, which treat them
// differently.
void HubConnection::teardownTransport() {
    // Raised first, so records still being parsed and signals from the old socket no longer match.
    ++m_transportEpoch;
    if (m_keepAliveTimer) {
        m_keepAliveTimer->stop();
        m_keepAliveTimer->deleteLater();
    }
    if (m_serverTimeoutTimer) {
        m_serverTimeoutTimer->stop();
        m_serverTimeoutTimer->deleteLater();
    }
    if (WebSocketLink* socket = m_socket) {
        m_socket = nullptr;
        // After this the connection no longer hears the socket, so closing it below does not come
        // back as a lost connection.
        QObject::disconnect(socket, nullptr, this, nullptr);
        // May run from the socket's own signal: never delete it directly.
        if (socket->isConnected()) {
            socket->close();
        } else {
            socket->abort();
        }
        socket->deleteLater();
    }
    m_reader.clear();
    m_handshakeDone = false;
    // Last: this may resume the start that waited for the handshake.
    failHandshake(QStringLiteral("the connection was closed"));
}

void HubConnection::failHandshake(const QString& text) {
    // The first reason wins. When the server refuses the handshake, its text is set first, and the
    // general text from the teardown that follows finds the handshake completed and changes
    // nothing.
    if (m_handshake && !m_handshake->isCompleted()) {
        // fail() may resume code that replaces m_handshake or deletes the connection, so it runs
        // on a copy.
        Completer<void> handshake = *m_handshake;
        handshake.fail(std::make_exception_ptr(HubError(FailureKind::network, text)));
    }
}

void HubConnection::failPending(const QString& text) {
    // Taken out of the member first: failing an entry may resume a caller that deletes the
    // connection, and the loop must not walk a map that is changed or destroyed under it.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, completer] : pending) {
        completer.fail(std::make_exception_ptr(HubError(FailureKind::network, text)));
    }
}

// ---- the socket ----

void HubConnection::onSocketConnected() {
    // The handshake request opens the exchange on a new socket. The first record that comes back
    // is taken as its answer.
    sendFrame(hub_protocol::writeHandshakeRequest());
}

void HubConnection::onSocketData(const QByteArray& bytes) {
    if (m_state == HubConnectionState::Disconnecting) {
        return;
    }
    QPointer<HubConnection> self(this);
    const quint64 epoch = m_transportEpoch;
    // A message need not match a record: it may hold several, or only part of one. The reader
    // returns the finished records and keeps the rest for the next call.
    std::vector<std::string> records = m_reader.feed(std::string_view(bytes.constData(), bytes.size()));
    if (m_reader.pendingSize() > std::size_t(TransportLimits::hubMessageBytes)) {
        // A record that never ends would grow without bound across messages.
        m_reader.clear();
        const QString error = QStringLiteral("invalid message from the server: record too large");
        // Before the handshake is done, the failure belongs to the start or reconnect attempt that
        // waits for it; afterwards it counts as the loss of a connection.
        if (!m_handshakeDone) {
            failHandshake(error);
            teardownTransport();
            return;
        }
        connectionLost(error, true);
        return;
    }
    for (std::string& record : records) {
        // Handling a record may tear down the transport or delete the connection. The records left
        // from the same message belong to the old transport and are dropped.
        if (!self || epoch != m_transportEpoch) {
            return;
        }
        // The handshake answer and the first messages may arrive together. With two records in one
        // message, the first goes to handleHandshake(), which sets the flag, and the second
        // already goes on to handleRecord().
        if (!m_handshakeDone) {
            handleHandshake(record);
            continue;
        }
        if (m_serverTimeoutTimer) {
            // Restarted on arrival, before parsing, so a record of whatever type, a ping included,
            // proves that the server is alive.
            m_serverTimeoutTimer->start(m_serverTimeoutMs);
        }
        handleRecord(std::move(record));
    }
}

void HubConnection::onSocketClosed() {
    // stop() waits for the same signal and does the teardown itself.
    if (m_state == HubConnectionState::Disconnecting) {
        return;
    }
    std::optional<QString> error;
    // The socket's own error says more than a close code, so it goes first. A normal close without
    // an error leaves the reason empty.
    if (!m_socketError.isEmpty()) {
        error = m_socketError;
    } else if (m_socket && m_socket->closeCode() == WebSocketChannel::closeTooMuchData) {
        error = QStringLiteral("the WebSocket closed: the server sent a message too large");
    } else if (m_socket && m_socket->closeCode() != WebSocketChannel::closeNormal) {
        error = QStringLiteral("the WebSocket closed with code %1").arg(m_socket->closeCode());
    }
    if (!m_handshakeDone) {
        failHandshake(error.value_or(QStringLiteral("the connection closed before the handshake finished")));
        teardownTransport();
        return;
    }
    // Reconnecting is allowed even after a normal close; only a close message from the server can
    // rule it out.
    connectionLost(error, true);
}

void HubConnection::handleHandshake(const std::string& record) {
    const hub_protocol::ParsedHandshake parsed = hub_protocol::parseHandshakeResponse(record);
    if (const auto* bad = std::get_if<hub_protocol::ProtocolError>(&parsed)) {
        failHandshake(QStringLiteral("invalid handshake answer: %1").arg(QString::fromStdString(bad->text)));
        teardownTransport();
        return;
    }
    const auto& response = std::get<hub_protocol::HandshakeResponse>(parsed);
    if (response.error) {
        failHandshake(QStringLiteral("the server refused the handshake: %1")
                          .arg(QString::fromStdString(*response.error)));
        teardownTransport();
        return;
    }
    // Set before complete(), which may resume the waiting attempt at once; records that follow
    // must already be read as messages.
    m_handshakeDone = true;
    if (m_handshake && !m_handshake->isCompleted()) {
        Completer<void> handshake = *m_handshake;
        handshake.complete();
    }
}

void HubConnection::handleRecord(std::string record) {
    // The epoch is passed along as it was on arrival, so a record parsed only after its transport
    // has gone can be recognised.
    spawnDetached(this, handleRecordInOrder(std::move(record), m_transportEpoch), kHubConnectionTag);
}

QCoro::Task<> HubConnection::handleRecordInOrder(std::string record, quint64 epoch) {
    using namespace hub_protocol;
    QPointer<HubConnection> self(this);
    // A large record is read on a worker; records behind it wait, so they are handled in arrival order.
    const qsizetype size = qsizetype(record.size());
    // The size was read beforehand because the capture moves the record away within this same
    // call.
    QCoro::Task<ParsedRecord> parsing =
        m_records.run<ParsedRecord>(size, [record = std::move(record)] { return parseMessage(record); });
    ParsedRecord parsed = co_await std::move(parsing);
    // The wait may have outlasted the transport or the connection. A record from an earlier
    // transport must not reach handlers or end the new one.
    if (!self || epoch != m_transportEpoch || m_state == HubConnectionState::Disconnecting) {
        co_return;
    }
    // An invocation is taken by mutable reference so its arguments can be moved out. A ping needs
    // no action, as its arrival already restarted the server time-out.
    std::visit(
        Overloaded{
            [this](InvocationMessage& m) { dispatch(m.target, std::move(m.arguments)); },
            [this](const CompletionMessage& m) { complete(m.invocationId, m.result, m.error); },
            [](const PingMessage&) {},
            [this](const CloseMessage& m) {
                std::optional<QString> error;
                if (m.error) {
                    error = QStringLiteral("the server closed the connection with an error: %1")
                                .arg(QString::fromStdString(*m.error));
                }
                connectionLost(error, m.allowReconnect);
            },
            [](const UnknownMessage& m) {
                logDebug(kHubConnectionTag, QStringLiteral("ignored a message of type %1").arg(m.type));
            },
            [this](const ProtocolError& e) {
                // Dropping a bad record could lose a completion for good; a fresh connection cannot.
                connectionLost(
                    QStringLiteral("invalid message from the server: %1").arg(QString::fromStdString(e.text)),
                    true);
            },
        },
        parsed);
}

void HubConnection::dispatch(const std::string& target, Json arguments) {
    const QString name = QString::fromStdString(target);
    // Names are compared in lower case, as on() stores them, so "NewMessage" from the server finds
    // a handler registered for "newmessage".
    const auto it = m_handlers.find(name.toLower());
    if (it == m_handlers.end()) {
        logDebug(kHubConnectionTag, QStringLiteral("no handler for '%1'").arg(name));
        return;
    }
    // A copy: handlers may add or remove handlers, or delete the connection.
    const std::vector<Registration> handlers = it->second;
    QPointer<HubConnection> self(this);
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const Registration& registration = handlers[i];
        try {
            // The last handler receives the original arguments and the others a copy: with three
            // handlers, two copies and one move.
            registration.handler(i + 1 == handlers.size() ? std::move(arguments) : Json(arguments));
        } catch (...) {
            // A handler that throws is logged and the next one still runs. Letting the exception
            // out would also keep the remaining handlers from seeing the message.
            logDebug(
                kHubConnectionTag,
                QStringLiteral("handler for '%1' failed: %2").arg(name, errorText(std::current_exception())));
        }
        // The loop itself uses only locals, but the handlers that remain should not run for a
        // connection that is gone.
        if (!self) {
            return;
        }
    }
}

void HubConnection::complete(const std::string& invocationId, const std::optional<Json>& result,
                             const std::optional<std::string>& error) {
    const auto it = m_pending.find(invocationId);
    if (it == m_pending.end()) {
        logDebug(kHubConnectionTag, QStringLiteral("completion for an unknown invocation %1")
                           .arg(QString::fromStdString(invocationId)));
        return;
    }
    // Copied and erased before it is settled, because settling may resume the caller, which may
    // invoke again or delete the connection while the map is in use.
    Completer<Json> completer = it->second;
    m_pending.erase(it);
    // An error from the server counts as rejected, while failPending() uses network, so a caller
    // can tell a refused call from a lost connection.
    if (error) {
        completer.fail(
            std::make_exception_ptr(HubError(FailureKind::rejected, QString::fromStdString(*error))));
    } else {
        // A completion without a result gives JSON null, as for a hub method that returns nothing.
        completer.complete(result.value_or(Json()));
    }
}

bool HubConnection::sendFrame(const std::string& frame) {
    // False means that nothing was sent. True means that the frame was handed to the socket, not
    // that the server received it.
    if (!m_socket || !m_socket->isConnected()) {
        return false;
    }
    m_socket->sendTextMessage(QString::fromStdString(frame));
    // Any message we send tells the server we are alive; pings fill only the silences.
    if (m_keepAliveTimer) {
        m_keepAliveTimer->start(m_keepAliveIntervalMs);
    }
    return true;
}

// ---- invocations and handlers ----

QCoro::Task<Json> HubConnection::invoke(const QString& method, Json arguments) {
    if (m_state != HubConnectionState::Connected) {
        throw HubError(
            FailureKind::network,
            QStringLiteral("cannot invoke '%1': the connection is %2").arg(method, stateName(m_state)));
    }
    // Even a single argument must be wrapped, as in [42], and a call without arguments needs an
    // empty array.
    if (!arguments.is_array()) {
        throw std::invalid_argument("hub arguments must be a JSON array");
    }
    // The counter runs on across reconnects, so a late completion cannot match an invocation made
    // on a newer transport.
    const std::string id = std::to_string(m_nextInvocationId++);
    const std::string frame = hub_protocol::writeInvocation({id, method.toStdString(), std::move(arguments)});
    Completer<Json> reply;
    // Registered before sending, so the answer finds its entry however soon it comes. If sending
    // fails, the entry is taken out again, as no completion would ever remove it.
    m_pending.emplace(id, reply);
    if (!sendFrame(frame)) {
        m_pending.erase(id);
        throw HubError(FailureKind::network,
                       QStringLiteral("cannot invoke '%1': the message could not be sent").arg(method));
    }
    QCoro::Task<Json> answering = reply.future();
    // There is no time limit here. The wait ends with a completion, or with a failure from
    // failPending() when the connection is lost, stopped or destroyed. Nothing of the connection
    // is used afterwards.
    co_return co_await std::move(answering);
}

QCoro::Task<> HubConnection::send(const QString& method, Json arguments) {
    if (m_state != HubConnectionState::Connected) {
        throw HubError(
            FailureKind::network,
            QStringLiteral("cannot send '%1': the connection is %2").arg(method, stateName(m_state)));
    }
    if (!arguments.is_array()) {
        throw std::invalid_argument("hub arguments must be a JSON array");
    }
    // Without an invocation id no answer is awaited, so a normal return says only that the message
    // was handed to the socket.
    const std::string frame =
        hub_protocol::writeInvocation({std::nullopt, method.toStdString(), std::move(arguments)});
    if (!sendFrame(frame)) {
        throw HubError(FailureKind::network,
                       QStringLiteral("cannot send '%1': the message could not be sent").arg(method));
    }
    co_return;
}

quint64 HubConnection::on(const QString& target, Handler handler) {
    // Numbers are unique across all targets of this connection; the caller keeps the number to
    // remove just this handler with off().
    const quint64 id = m_nextHandlerId++;
    m_handlers[target.toLower()].push_back({id, std::move(handler)});
    return id;
}

void HubConnection::off(const QString& target) {
    // Removes all handlers of the target, whoever registered them. A dispatch already running
    // works on its copy and still calls them.
    m_handlers.erase(target.toLower());
}

void HubConnection::off(const QString& target, quint64 handlerId) {
    const auto it = m_handlers.find(target.toLower());
    if (it == m_handlers.end()) {
        return;
    }
    std::erase_if(it->second, [handlerId](const Registration& r) { return r.id == handlerId; });
    // An emptied list is erased, so dispatch() treats the target as having no handler. With
    // handlers 3 and 5, removing 3 keeps the entry and removing 5 then drops it.
    if (it->second.empty()) {
        m_handlers.erase(it);
    }
}

// Our network module: Qt Network, Qt WebSockets and the keyring library behind the client's own interfaces
// (utils/net/network_backend.h), so that none of them loads before the client first needs one.

#include "utils/net/network_backend.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QHostInfo>
#include <QIODevice>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <qt6keychain/keychain.h>

#include <algorithm>

namespace {

// A listener's callback, when one is set.
template <typename... Params, typename... Args>
void notify(const std::function<void(Params...)>& callback, Args&&... args) {
    // Calling an empty std::function throws std::bad_function_call, so a listener may leave out
    // the callbacks it has no use for.
    if (callback) {
        callback(std::forward<Args>(args)...);
    }
}

// Wraps one QNetworkReply: Qt's signals are passed on to the listener, and the getters read the
// reply directly. A reply is a child of its manager and is destroyed with it, so it can vanish
// while the exchange still exists. The members check for that, and the state then reads as
// finished and cancelled.
class QtHttpExchange final : public HttpExchange {
public:
    QtHttpExchange(QNetworkReply* reply, qint64 readBufferBytes)
        : m_reply(reply) {
        // Without a bound the manager reads the body as fast as the connection gives it, whoever reads. The
        // manager hands the bound to its network thread only for a request already handed over there: a
        // request with a body goes over on the manager's next turn, a redirect's request on the turn after
        // the redirect, and each would run unbounded. So the bound is given again on those turns (queued
        // behind the hand-over), and with each answer's head should anything start later still.
        const auto bound = [reply, readBufferBytes] { reply->setReadBufferSize(readBufferBytes); };
        bound();
        QMetaObject::invokeMethod(reply, bound, Qt::QueuedConnection);
        // The callbacks capture this exchange, while the reply can outlive it until its deferred
        // deletion. The handles are kept so that the destructor can cut the connections.
        m_connections = {
            QObject::connect(
                reply, &QNetworkReply::redirected, reply,
                [reply, bound] { QMetaObject::invokeMethod(reply, bound, Qt::QueuedConnection); }),
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                             [this, bound] {
                                 bound();
                                 notify(m_listener.metaDataChanged);
                             }),
            QObject::connect(reply, &QIODevice::readyRead, reply, [this] { notify(m_listener.readyRead); }),
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                             [this](qint64 received, qint64 total) {
                                 notify(m_listener.downloadProgress, received, total);
                             }),
            QObject::connect(reply, &QNetworkReply::finished, reply, [this] { notify(m_listener.finished); }),
        };
    }

    ~QtHttpExchange() override {
        // The connections go first because abort() emits finished itself, which would otherwise
        // call the listener from an exchange that is being destroyed.
        for (const QMetaObject::Connection& c : m_connections) {
            QObject::disconnect(c);
        }
        if (QNetworkReply* reply = m_reply) {
            stop(reply);
            // Deleted later rather than here, since the exchange may be destroyed inside a
            // callback that one of the reply's own signals is running.
            reply->deleteLater();
        }
    }

    // A reply that failed by itself (an error recorded, or an HTTP error status whose error Qt is about to
    // record from its network thread) ends on its own; aborting it would record a second error, which Qt
    // refuses with a warning. Deleting it stops whatever is left of its transfer.
    static void stop(QNetworkReply* reply) {
        // The status is 0 until the head of an answer has arrived. So a request still waiting (0)
        // or halfway through a 200 body is aborted, while a 404 whose error still reads NoError is
        // left to finish.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError && status < 400) {
            reply->abort();
        }
    }

    void setListener(Listener listener) override { m_listener = std::move(listener); }
    bool isFinished() const override { return !m_reply || m_reply->isFinished(); }
    bool isRunning() const override { return m_reply && m_reply->isRunning(); }
    void abort() override {
        // The listener stays connected here, unlike in the destructor, so it still hears finished:
        // from the abort, or from the reply's own end when it had already failed.
        if (m_reply) {
            stop(m_reply);
        }
    }
    int statusCode() const override {
        return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
    QByteArray rawHeader(const QByteArray& name) const override {
        return m_reply ? m_reply->rawHeader(name) : QByteArray();
    }
    RawHeaders rawHeaderPairs() const override { return m_reply ? m_reply->rawHeaderPairs() : RawHeaders(); }
    std::optional<qint64> contentLength() const override {
        if (!m_reply) {
            return std::nullopt;
        }
        // A missing header gives an invalid value, which leaves known false. That keeps an unknown
        // length apart from a stated length of 0.
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        return known ? std::optional<qint64>(length) : std::nullopt;
    }
    qint64 bytesAvailable() const override { return m_reply ? m_reply->bytesAvailable() : 0; }
    // Reading keeps a large transfer moving: once the bounded buffer is full, Qt holds back the
    // rest of the body until some of it has been read out here.
    QByteArray read(qint64 maxSize) override { return m_reply ? m_reply->read(maxSize) : QByteArray(); }
    Error error() const override {
        const QNetworkReply::NetworkError code =
            m_reply ? m_reply->error() : QNetworkReply::OperationCanceledError;
        // Cancellation and the refused redirect also have codes below 100, so they need their own
        // cases ahead of the ranges. By the ranges, a refused connection (1) is transport, a
        // refused proxy connection (101) is proxy and a 404 (203) is other.
        switch (code) {
        case QNetworkReply::NoError:
            return Error::none;
        case QNetworkReply::OperationCanceledError:
            return Error::canceled;
        case QNetworkReply::InsecureRedirectError:
            return Error::insecureRedirect;
        default:
            // Qt numbers the connection's failures below 100 and the proxy's below 200.
            return code < 100 ? Error::transport : code < 200 ? Error::proxy : Error::other;
        }
    }
    QString errorName() const override {
        if (!m_reply || m_reply->error() == QNetworkReply::NoError) {
            return QString();
        }
        return QString::fromLatin1(
            QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(m_reply->error()));
    }
    QString errorString() const override {
        return m_reply ? m_reply->errorString() : QStringLiteral("Operation canceled");
    }

private:
    QPointer<QNetworkReply> m_reply;
    Listener m_listener;
    QList<QMetaObject::Connection> m_connections;
};

// Turns request specs into replies of one manager, so the requests of a pool can share its
// connections. The exchanges belong to the caller, but their replies belong to the manager and end
// when the pool is destroyed.
class QtHttpPool final : public HttpPool {
public:
    std::unique_ptr<HttpExchange> send(const HttpRequestSpec& spec) override {
        QNetworkRequest request(spec.url);
        for (const auto& [name, value] : spec.headers) {
            request.setRawHeader(name, value);
        }
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirectPolicy(spec.redirects));
        if (spec.alwaysNetwork) {
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        }
        if (spec.transferTimeoutMs > 0) {
            request.setTransferTimeout(spec.transferTimeoutMs);
        }
        // Qt takes a read buffer size of 0 to mean no limit, so the floor also turns a 0 into a
        // real bound. A spec of 0 or 4096 gives 16384, and one of 65536 stays as it is.
        return std::make_unique<QtHttpExchange>(start(request, spec),
                                                std::max<qint64>(spec.readBufferBytes, 16 * 1024));
    }

    void clearConnectionCache() override { m_manager.clearConnectionCache(); }

private:
    static QNetworkRequest::RedirectPolicy redirectPolicy(HttpRequestSpec::Redirects redirects) {
        switch (redirects) {
        case HttpRequestSpec::Redirects::sameOrigin:
            return QNetworkRequest::SameOriginRedirectPolicy;
        case HttpRequestSpec::Redirects::noLessSafe:
            return QNetworkRequest::NoLessSafeRedirectPolicy;
        case HttpRequestSpec::Redirects::none:
            return QNetworkRequest::ManualRedirectPolicy;
        }
        return QNetworkRequest::SameOriginRedirectPolicy;
    }

    // The manager's own call for each method, so each goes out as it always did (a DELETE without a body,
    // a POST with an empty one).
    QNetworkReply* start(QNetworkRequest& request, const HttpRequestSpec& spec) {
        // A body device takes precedence over spec.body and the calls below. The attribute makes
        // Qt read from the device while sending instead of buffering the upload first, so the
        // device must stay open until the reply has finished.
        if (spec.bodyDevice) {
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            return m_manager.sendCustomRequest(request, spec.method, spec.bodyDevice);
        }
        // Methods are compared exactly, so "get" would go out as a custom request. A body set on a
        // GET is not sent.
        if (spec.method == "GET") {
            return m_manager.get(request);
        }
        if (spec.method == "POST") {
            return m_manager.post(request, spec.body.value_or(QByteArray()));
        }
        if (spec.method == "PUT") {
            return m_manager.put(request, spec.body.value_or(QByteArray()));
        }
        // A DELETE or HEAD that does carry a body skips its own call and reaches the custom
        // request at the end.
        if (spec.method == "DELETE" && !spec.body) {
            return m_manager.deleteResource(request);
        }
        if (spec.method == "HEAD" && !spec.body) {
            return m_manager.head(request);
        }
        return m_manager.sendCustomRequest(request, spec.method, spec.body.value_or(QByteArray()));
    }

    QNetworkAccessManager m_manager;
};

class QtWebSocketChannel final : public WebSocketChannel {
public:
    QtWebSocketChannel() {
        QWebSocket* s = &m_socket;
        QObject::connect(s, &QWebSocket::connected, s, [this] { notify(m_listener.connected); });
        QObject::connect(s, &QWebSocket::disconnected, s, [this] { notify(m_listener.disconnected); });
        QObject::connect(s, &QWebSocket::textMessageReceived, s,
                         [this](const QString& text) { notify(m_listener.textMessageReceived, text); });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, s, [this](const QByteArray& bytes) {
            notify(m_listener.binaryMessageReceived, bytes);
        });
        QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), s,
                         [this](QAbstractSocket::SocketError) {
                             notify(m_listener.errorOccurred, m_socket.errorString());
                         });
    }

    // Members are destroyed in reverse order, so m_listener is gone before the socket. Closing the
    // socket can still emit signals, and the lambdas would then use the destroyed listener.
    ~QtWebSocketChannel() override { m_socket.disconnect(); }

    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void setMaxIncoming(qint64 messageBytes, qint64 frameBytes) override {
        // The casts wrap a negative size to a huge one (-1 becomes 2^64 - 1), so both sizes have
        // to be 0 or more.
        m_socket.setMaxAllowedIncomingMessageSize(quint64(messageBytes));
        m_socket.setMaxAllowedIncomingFrameSize(quint64(frameBytes));
    }
    void open(const QUrl& url, const RawHeaders& headers) override {
        QNetworkRequest request(url);
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        m_socket.open(request);
    }
    bool isConnected() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void sendTextMessage(const QString& text) override { m_socket.sendTextMessage(text); }
    void close() override { m_socket.close(); }
    void abort() override { m_socket.abort(); }
    int closeCode() const override { return int(m_socket.closeCode()); }
    QString errorString() const override { return m_socket.errorString(); }

private:
    QWebSocket m_socket;
    Listener m_listener;
};

// One try at a TCP connection, reported at most once: an empty text for success, otherwise the
// error. The callback sits in a Pending shared with the queued lambdas, so emptying it in the
// destructor silences them too.
class QtTcpAttempt final : public TcpAttempt {
public:
    QtTcpAttempt(const QString& address, quint16 port, std::function<void(const QString&)> done)
        : m_socket(new QTcpSocket())
        , m_pending(std::make_shared<Pending>(Pending{std::move(done)})) {
        // Queued, so the caller never hears inside the socket's own signal (and may delete this attempt); a
        // report already queued when the attempt goes finds nobody to call.
        QTcpSocket* socket = m_socket;
        QObject::connect(
            socket, &QAbstractSocket::connected, socket,
            [pending = m_pending] { pending->report(QString()); }, Qt::QueuedConnection);
        QObject::connect(
            socket, &QAbstractSocket::errorOccurred, socket,
            [pending = m_pending, socket](QAbstractSocket::SocketError) {
                // Empty once a report was made, so when an established connection is later closed
                // by the peer, that error is not passed on.
                if (pending->done) {
                    pending->report(socket->errorString());
                }
            },
            Qt::QueuedConnection);
        socket->connectToHost(address, port);
    }

    ~QtTcpAttempt() override {
        // Cleared before the abort so that nothing it triggers is reported. The socket is deleted
        // later because this destructor may run inside the callback, which a slot of the socket is
        // calling.
        m_pending->done = nullptr;
        m_socket->abort();
        m_socket->deleteLater();
    }

private:
    struct Pending {
        std::function<void(const QString&)> done;
        void report(const QString& error) {
            // The callback is moved out before it is called. That makes a second report do
            // nothing, and it lets the callback destroy the attempt, which clears done, without
            // destroying the function that is still running.
            if (auto call = std::exchange(done, nullptr)) {
                call(error);
            }
        }
    };

    QTcpSocket* m_socket;
    std::shared_ptr<Pending> m_pending;
};

// Follows Qt's process-wide reachability object, which it does not own. The lambda holds the
// callback and not this watch, so cutting the connection is all the cleanup needed.
class QtReachabilityWatch final : public ReachabilityWatch {
public:
    QtReachabilityWatch(QNetworkInformation* info, std::function<void(Reachability)> changed)
        : m_info(info) {
        m_connection = QObject::connect(
            info, &QNetworkInformation::reachabilityChanged, info,
            [changed = std::move(changed)](QNetworkInformation::Reachability r) { changed(map(r)); });
    }
    ~QtReachabilityWatch() override { QObject::disconnect(m_connection); }

    Reachability current() const override {
        return m_info ? map(m_info->reachability()) : Reachability::unknown;
    }

private:
    static Reachability map(QNetworkInformation::Reachability r) {
        switch (r) {
        case QNetworkInformation::Reachability::Unknown:
            return Reachability::unknown;
        case QNetworkInformation::Reachability::Disconnected:
            return Reachability::disconnected;
        case QNetworkInformation::Reachability::Local:
            return Reachability::local;
        case QNetworkInformation::Reachability::Site:
            return Reachability::site;
        case QNetworkInformation::Reachability::Online:
            return Reachability::online;
        }
        return Reachability::unknown;
    }

    QPointer<QNetworkInformation> m_info;
    QMetaObject::Connection m_connection;
};

class QtNetworkBackend final : public NetworkBackend {
public:
    std::unique_ptr<HttpPool> createHttpPool() override { return std::make_unique<QtHttpPool>(); }
    std::unique_ptr<WebSocketChannel> createWebSocket() override {
        return std::make_unique<QtWebSocketChannel>();
    }

    void lookupHost(const QString& name,
                    std::function<void(const QStringList&, const QString&)> done) override {
        // The application object is the context, so the result is delivered through its thread's
        // event loop. The lookup's id is not kept, so the lookup cannot be cancelled, and done has
        // to cope with a requester that is gone by then.
        QHostInfo::lookupHost(
            name, QCoreApplication::instance(), [done = std::move(done)](const QHostInfo& info) {
                // HostNotFound is a name without addresses, not a failed lookup.
                if (info.error() != QHostInfo::NoError && info.error() != QHostInfo::HostNotFound) {
                    done({}, info.errorString());
                    return;
                }
                QStringList addresses;
                for (const QHostAddress& address : info.addresses()) {
                    addresses.append(address.toString());
                }
                done(addresses, QString());
            });
    }

    std::unique_ptr<TcpAttempt> connectTcp(const QString& address, quint16 port,
                                           std::function<void(const QString&)> done) override {
        return std::make_unique<QtTcpAttempt>(address, port, std::move(done));
    }

    std::unique_ptr<ReachabilityWatch>
    watchReachability(std::function<void(ReachabilityWatch::Reachability)> changed) override {
        // The backend stays loaded, so later calls find the instance and skip the loading. A null
        // result means that nothing here can tell reachability, and callers have to check for it.
        if (!QNetworkInformation::instance() &&
            !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            return nullptr;
        }
        return std::make_unique<QtReachabilityWatch>(QNetworkInformation::instance(), std::move(changed));
    }

    void runKeychainJob(KeychainOp op, const QString& service, const QString& key, const QString& value,
                        std::function<void(const KeychainOutcome&)> done) override {
        QKeychain::Job* job = nullptr;
        // Stays null for writing and removing, which is how the handler below knows whether there
        // is a secret to return.
        QKeychain::ReadPasswordJob* readJob = nullptr;
        switch (op) {
        case KeychainOp::read:
            job = readJob = new QKeychain::ReadPasswordJob(service);
            break;
        case KeychainOp::write: {
            auto* writeJob = new QKeychain::WritePasswordJob(service);
            writeJob->setTextData(value);
            job = writeJob;
            break;
        }
        case KeychainOp::remove:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        // The finished handler disposes of the job itself, so the library's own deletion is turned
        // off. With the insecure fallback off, a missing keyring ends in an error instead of a
        // password stored unencrypted.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, readJob, done = std::move(done)] {
            KeychainOutcome outcome;
            outcome.code = int(job->error());
            outcome.error = job->errorString();
            switch (job->error()) {
            case QKeychain::NoError:
                outcome.status = KeychainOutcome::Status::ok;
                outcome.secret = readJob ? readJob->textData() : QString();
                break;
            case QKeychain::EntryNotFound:
                outcome.status = KeychainOutcome::Status::notFound;
                break;
            case QKeychain::NoBackendAvailable:
                outcome.status = KeychainOutcome::Status::noBackend;
                break;
            default:
                outcome.status = KeychainOutcome::Status::failed;
                break;
            }
            // Deferred, since the job is still emitting the signal that runs this handler. The
            // outcome has already been copied out of it.
            job->deleteLater();
            done(outcome);
        });
        job->start();
    }
};

} // namespace

// C linkage keeps the symbol's name unmangled, and default visibility exports it even from a build
// with hidden symbols, so it can be looked up by name. The backend is built on the first call and
// shared by later ones; callers must not delete it.
extern "C" __attribute__((visibility("default"))) NetworkBackend* pelora_network_backend() {
    static QtNetworkBackend backend;
    return &backend;
}

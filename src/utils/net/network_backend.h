#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// What the client asks of the network and the keyring. Qt Network, Qt WebSockets and the keyring library
// live in our module libpelora_net.so, loaded on first use (utils/net/network_module), so none of them loads
// at start. These interfaces cross the module's boundary: plain classes, no Qt signals; each object reports
// through a listener of callbacks, on the thread that made it.

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequestSpec {
    // `none` follows no redirect: the 3xx answer and its Location header reach the caller, who checks
    // each hop by its own rule.
    enum class Redirects { sameOrigin, noLessSafe, none };

    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    RawHeaders headers;
    Redirects redirects = Redirects::sameOrigin;
    // Never answered from a cache.
    bool alwaysNetwork = false;
    // Aborts a transfer that stalls this long; 0: no limit.
    int transferTimeoutMs = 0;
    // Unread body bytes the exchange holds at most: past them it stops taking from the connection until
    // the reader reads, so a body that never ends costs no more than this until its reader refuses it.
    // Readers therefore read as the data comes (readyRead), never all at the end.
    qint64 readBufferBytes = 1024 * 1024;
    // None: a request without a body (a DELETE so goes out without one); a POST or PUT sends an empty one.
    std::optional<QByteArray> body;
    // Sent instead of `body`, streamed as read without a copy; the caller keeps it open until the exchange
    // finished.
    QIODevice* bodyDevice = nullptr;
};

// One HTTP exchange. Deleting it aborts it without calling the listener again.
class HttpExchange {
public:
    enum class Error {
        none,
        canceled,
        insecureRedirect,
        // The connection, the name lookup or TLS failed: no answer from the server.
        transport,
        // The proxy failed: no answer from the server either.
        proxy,
        // An answer came, with an error status or broken content.
        other,
    };

    struct Listener {
        std::function<void()> metaDataChanged;
        std::function<void()> readyRead;
        std::function<void(qint64 received, qint64 total)> downloadProgress;
        std::function<void()> finished;
    };

    virtual ~HttpExchange() = default;

    virtual void setListener(Listener listener) = 0;
    virtual bool isFinished() const = 0;
    virtual bool isRunning() const = 0;
    virtual void abort() = 0;
    // The HTTP status, 0 before the headers came or without an answer.
    virtual int statusCode() const = 0;
    virtual QByteArray rawHeader(const QByteArray& name) const = 0;
    virtual RawHeaders rawHeaderPairs() const = 0;
    virtual std::optional<qint64> contentLength() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual Error error() const = 0;
    // The error's own name ("ConnectionRefusedError"), for logs; empty without an error.
    virtual QString errorName() const = 0;
    virtual QString errorString() const = 0;
};

// One pool of HTTP connections. Deleting it aborts its running exchanges.
class HttpPool {
public:
    virtual ~HttpPool() = default;
    virtual std::unique_ptr<HttpExchange> send(const HttpRequestSpec& request) = 0;
    // Drops idle connections, so no later request reuses one left mid-body.
    virtual void clearConnectionCache() = 0;
};

class WebSocketChannel {
public:
    // Close codes the client tells apart.
    static constexpr int closeNormal = 1000;
    static constexpr int closeTooMuchData = 1009;

    struct Listener {
        std::function<void()> connected;
        std::function<void()> disconnected;
        std::function<void(const QString&)> textMessageReceived;
        std::function<void(const QByteArray&)> binaryMessageReceived;
        std::function<void(const QString&)> errorOccurred;
    };

    // Deleting it drops the connection without calling the listener again.
    virtual ~WebSocketChannel() = default;

    virtual void setListener(Listener listener) = 0;
    virtual void setMaxIncoming(qint64 messageBytes, qint64 frameBytes) = 0;
    virtual void open(const QUrl& url, const RawHeaders& headers) = 0;
    virtual bool isConnected() const = 0;
    virtual void sendTextMessage(const QString& text) = 0;
    virtual void close() = 0;
    virtual void abort() = 0;
    virtual int closeCode() const = 0;
    virtual QString errorString() const = 0;
};

// One TCP connection attempt; deleting it drops the connection and the callback.
class TcpAttempt {
public:
    virtual ~TcpAttempt() = default;
};

// The system's view of the network link; deleting it stops the reports.
class ReachabilityWatch {
public:
    enum class Reachability { unknown, disconnected, local, site, online };
    virtual ~ReachabilityWatch() = default;
    virtual Reachability current() const = 0;
};

struct KeychainOutcome {
    enum class Status { ok, notFound, noBackend, failed };
    Status status = Status::failed;
    QString secret;
    QString error;
    int code = 0;
};

class NetworkBackend {
public:
    enum class KeychainOp { read, write, remove };

    virtual ~NetworkBackend() = default;

    virtual std::unique_ptr<HttpPool> createHttpPool() = 0;
    virtual std::unique_ptr<WebSocketChannel> createWebSocket() = 0;
    // The addresses of `name` as text, in the system's order; `error` is set when the lookup failed (a name
    // without addresses is no failure: the list is empty).
    virtual void lookupHost(const QString& name,
                            std::function<void(const QStringList& addresses, const QString& error)> done) = 0;
    // Calls `done` once: with an empty error when the connection opened, else with the reason.
    virtual std::unique_ptr<TcpAttempt> connectTcp(const QString& address, quint16 port,
                                                   std::function<void(const QString& error)> done) = 0;
    // Null when the system offers no reachability reports.
    virtual std::unique_ptr<ReachabilityWatch>
    watchReachability(std::function<void(ReachabilityWatch::Reachability)> changed) = 0;
    virtual void runKeychainJob(KeychainOp op, const QString& service, const QString& key,
                                const QString& value, std::function<void(const KeychainOutcome&)> done) = 0;
};

// The module's entry point: the process's one backend, owned by the module.
extern "C" {
using PeloraNetworkBackendFn = NetworkBackend* (*)();
}

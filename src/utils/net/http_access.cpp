/*
 * Wraps the network backend's exchanges in QIODevice replies that report through Qt signals.
 * HttpAccess::send() creates the pool on first use and gives each reply its exchange, or just a
 * failure text when there is no backend. Listener callbacks become signals, and both kinds of
 * reply end in finish(), which sets the final state before it emits.
 */
#include "utils/net/http_access.h"

#include "utils/net/network_module.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_exchangesRunning{0};

} // namespace

int HttpReply::running() {
    return g_exchangesRunning.load();
}

HttpReply::HttpReply(std::unique_ptr<HttpExchange> exchange, QObject* parent)
    : QIODevice(parent)
    , m_exchange(std::move(exchange)) {
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    HttpExchange::Listener listener;
    listener.metaDataChanged = [this] { Q_EMIT metaDataChanged(); };
    listener.readyRead = [this] { Q_EMIT readyRead(); };
    listener.downloadProgress = [this](qint64 received, qint64 total) {
        Q_EMIT downloadProgress(received, total);
    };
    listener.finished = [this] { finish(); };
    m_exchange->setListener(std::move(listener));
    // An exchange that is already over gets its finish() queued, so the caller of send() can
    // connect to the signals first. It is not counted as running.
    if (m_exchange->isFinished()) {
        QMetaObject::invokeMethod(this, &HttpReply::finish, Qt::QueuedConnection);
    } else {
        m_running = true;
        ++g_exchangesRunning;
    }
}

HttpReply::HttpReply(const QString& failure, QObject* parent)
    : QIODevice(parent) {
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setErrorString(failure);
    QMetaObject::invokeMethod(this, &HttpReply::finish, Qt::QueuedConnection);
}

HttpReply::~HttpReply() {
    // A reply deleted before finish() gives its count back here. finish() clears m_running, so no
    // reply is subtracted twice.
    if (m_running) {
        --g_exchangesRunning;
    }
}

void HttpReply::finish() {
    if (m_finished) {
        return;
    }
    // Set before the signals, so a slot that reads to the end gets -1 rather than 0, and a second
    // call returns early.
    m_finished = true;
    if (m_running) {
        m_running = false;
        --g_exchangesRunning;
    }
    if (m_exchange && m_exchange->error() != HttpExchange::Error::none) {
        setErrorString(m_exchange->errorString());
    }
    Q_EMIT readChannelFinished();
    Q_EMIT finished();
}

bool HttpReply::isRunning() const {
    return m_exchange && m_exchange->isRunning();
}

void HttpReply::abort() {
    if (m_exchange) {
        m_exchange->abort();
    }
}

int HttpReply::statusCode() const {
    return m_exchange ? m_exchange->statusCode() : 0;
}

QByteArray HttpReply::rawHeader(const QByteArray& name) const {
    return m_exchange ? m_exchange->rawHeader(name) : QByteArray();
}

RawHeaders HttpReply::rawHeaderPairs() const {
    return m_exchange ? m_exchange->rawHeaderPairs() : RawHeaders();
}

std::optional<qint64> HttpReply::contentLength() const {
    return m_exchange ? m_exchange->contentLength() : std::nullopt;
}

HttpExchange::Error HttpReply::error() const {
    return m_exchange ? m_exchange->error() : HttpExchange::Error::transport;
}

QString HttpReply::errorName() const {
    // Without the module the text says so and names no address.
    return m_exchange ? m_exchange->errorName() : errorString();
}

bool HttpReply::failedInTransport() const {
    const HttpExchange::Error e = error();
    // A 404 arrives as `other`, so it gives false; a cancel or a proxy failure gives true. A reply
    // without an exchange also gives true, since error() then reports transport.
    return e != HttpExchange::Error::none && e != HttpExchange::Error::other;
}

qint64 HttpReply::bytesAvailable() const {
    // The base class adds bytes it holds itself, such as those put back with ungetChar().
    return (m_exchange ? m_exchange->bytesAvailable() : 0) + QIODevice::bytesAvailable();
}

qint64 HttpReply::readData(char* data, qint64 maxSize) {
    if (!m_exchange) {
        return -1;
    }
    const QByteArray piece = m_exchange->read(maxSize);
    if (piece.isEmpty()) {
        // For a sequential device 0 means nothing yet, while -1 means no more will come.
        return m_finished ? -1 : 0;
    }
    std::memcpy(data, piece.constData(), size_t(piece.size()));
    return piece.size();
}

qint64 HttpReply::writeData(const char*, qint64) {
    return -1;
}

HttpAccess::HttpAccess(QObject* parent)
    : QObject(parent) {}

HttpAccess::~HttpAccess() {
    // Replies first: each aborts its exchange while the pool still exists.
    qDeleteAll(findChildren<HttpReply*>(QString(), Qt::FindDirectChildrenOnly));
}

HttpReply* HttpAccess::send(const HttpRequestSpec& request) {
    if (!m_pool) {
        QString failure;
        NetworkBackend* backend = NetworkModule::backend(&failure);
        if (!backend) {
            // m_pool stays null here, so the next send() asks for the backend again.
            return new HttpReply(failure, this);
        }
        m_pool = backend->createHttpPool();
    }
    return new HttpReply(m_pool->send(request), this);
}

void HttpAccess::clearConnectionCache() {
    if (m_pool) {
        m_pool->clearConnectionCache();
    }
}

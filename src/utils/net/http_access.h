#pragma once

#include "utils/net/network_backend.h"

#include <QIODevice>
#include <QObject>

#include <memory>
#include <optional>

// One HTTP exchange as the client sees it: the body is read as from any device, and the exchange reports
// through Qt signals. Made only by HttpAccess; a child of it.
class HttpReply : public QIODevice {
    Q_OBJECT

public:
    ~HttpReply() override;

    // Exchanges of this process on the wire: started and not yet finished.
    static int running();

    bool isFinished() const { return m_finished; }
    bool isRunning() const;
    // Stops the exchange; `finished` follows with the canceled error.
    void abort();

    int statusCode() const;
    QByteArray rawHeader(const QByteArray& name) const;
    RawHeaders rawHeaderPairs() const;
    std::optional<qint64> contentLength() const;
    HttpExchange::Error error() const;
    // The error's name for logs ("ConnectionRefusedError"); it never quotes the address, errorString() may.
    QString errorName() const;
    // No answer from the server: the connection, the lookup, TLS, a proxy, a redirect or a cancel failed it.
    bool failedInTransport() const;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

Q_SIGNALS:
    void metaDataChanged();
    void downloadProgress(qint64 received, qint64 total);
    void finished();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    friend class HttpAccess;
    HttpReply(std::unique_ptr<HttpExchange> exchange, QObject* parent);
    // An exchange that could not start: it finishes with a transport error on the next turn of the loop.
    HttpReply(const QString& failure, QObject* parent);

    void finish();

    std::unique_ptr<HttpExchange> m_exchange;
    bool m_finished = false;
    // Counted in running().
    bool m_running = false;
};

// Sends HTTP requests over one pool of connections, like a network access manager. The network module
// loads with the first request, not with this object. Deleting it aborts its running replies.
class HttpAccess : public QObject {
    Q_OBJECT

public:
    explicit HttpAccess(QObject* parent = nullptr);
    ~HttpAccess() override;

    // Never null: without the network module the reply finishes with its "not available" error.
    HttpReply* send(const HttpRequestSpec& request);
    // Drops idle connections (a refused body may have left one mid-transfer).
    void clearConnectionCache();

private:
    std::unique_ptr<HttpPool> m_pool;
};

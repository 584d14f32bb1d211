#pragma once

#include "utils/net/network_backend.h"

#include <QObject>

#include <memory>

// A WebSocket connection with Qt signals, over the network module's channel. The module loads with open().
class WebSocketLink : public QObject {
    Q_OBJECT

public:
    explicit WebSocketLink(QObject* parent = nullptr);
    ~WebSocketLink() override;

    // Applies to the next open().
    void setMaxIncoming(qint64 messageBytes, qint64 frameBytes);
    // Without the network module: errorOccurred with its "not available" error, then disconnected, both on
    // the next turn of the loop.
    void open(const QUrl& url, const RawHeaders& headers);
    bool isConnected() const;
    void sendTextMessage(const QString& text);
    void close();
    void abort();
    // The close frame's code; the normal one while none came.
    int closeCode() const;
    QString errorString() const;

Q_SIGNALS:
    void connected();
    void disconnected();
    void textMessageReceived(const QString& text);
    void binaryMessageReceived(const QByteArray& bytes);
    void errorOccurred(const QString& error);

private:
    std::unique_ptr<WebSocketChannel> m_channel;
    qint64 m_maxMessageBytes = 0;
    qint64 m_maxFrameBytes = 0;
    QString m_failure;
};

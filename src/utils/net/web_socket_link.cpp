/*
 * Turns the callbacks of a backend WebSocket channel into Qt signals. The first successful open()
 * creates the channel and later ones reuse it; until then sending, closing and aborting do
 * nothing, and errorString() gives the stored load failure.
 */
#include "utils/net/web_socket_link.h"

#include "utils/net/network_module.h"

WebSocketLink::WebSocketLink(QObject* parent)
    : QObject(parent) {}

WebSocketLink::~WebSocketLink() = default;

void WebSocketLink::setMaxIncoming(qint64 messageBytes, qint64 frameBytes) {
    m_maxMessageBytes = messageBytes;
    m_maxFrameBytes = frameBytes;
}

void WebSocketLink::open(const QUrl& url, const RawHeaders& headers) {
    if (!m_channel) {
        NetworkBackend* backend = NetworkModule::backend(&m_failure);
        if (!backend) {
            // Queued so that open() returns before the signals fire. With `this` as context, the
            // call is dropped if the link is deleted first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    Q_EMIT errorOccurred(m_failure);
                    Q_EMIT disconnected();
                },
                Qt::QueuedConnection);
            return;
        }
        m_channel = backend->createWebSocket();
        WebSocketChannel::Listener listener;
        // The callbacks capture a bare `this`. The link owns the channel, and deleting the channel
        // calls no listener, so none outlives the link.
        listener.connected = [this] { Q_EMIT connected(); };
        listener.disconnected = [this] { Q_EMIT disconnected(); };
        listener.textMessageReceived = [this](const QString& text) { Q_EMIT textMessageReceived(text); };
        listener.binaryMessageReceived = [this](const QByteArray& bytes) {
            Q_EMIT binaryMessageReceived(bytes);
        };
        listener.errorOccurred = [this](const QString& error) { Q_EMIT errorOccurred(error); };
        m_channel->setListener(std::move(listener));
    }
    // With a message limit of 0 the channel's limits are left alone, even if a frame limit was
    // given.
    if (m_maxMessageBytes > 0) {
        m_channel->setMaxIncoming(m_maxMessageBytes, m_maxFrameBytes);
    }
    m_channel->open(url, headers);
}

bool WebSocketLink::isConnected() const {
    return m_channel && m_channel->isConnected();
}

void WebSocketLink::sendTextMessage(const QString& text) {
    if (m_channel) {
        m_channel->sendTextMessage(text);
    }
}

void WebSocketLink::close() {
    if (m_channel) {
        m_channel->close();
    }
}

void WebSocketLink::abort() {
    if (m_channel) {
        m_channel->abort();
    }
}

int WebSocketLink::closeCode() const {
    // Also 1000 after the module failed to load; only errorString() tells that case apart.
    return m_channel ? m_channel->closeCode() : WebSocketChannel::closeNormal;
}

QString WebSocketLink::errorString() const {
    return m_channel ? m_channel->errorString() : m_failure;
}

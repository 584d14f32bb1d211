/*
 * Carries JSON text and binary media packets over one WebSocket at a time. Opening replaces the
 * previous socket, and the opened, closed and text signals carry the generation passed to open, so
 * a receiver can tell an old connection's events from the current one's. Binary messages skip the
 * signals and go straight to the packet handler, split into kind, stream id and payload.
 */
#include "platform/rtc/gst_module/relay_link.h"

#include <QWebSocket>

namespace gstrtc {

RelayLink::RelayLink(PacketHandler onPacket)
    : m_onPacket(std::move(onPacket)) {}

RelayLink::~RelayLink() {
    if (m_socket) {
        // Disconnected first, so that abort cannot run the handlers below on a half-destroyed
        // link.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

// Layout: kind byte, id length byte, id, packet. Id "ab" with a 5-byte packet makes 9 bytes. The
// length has one byte, hence the 255 limit; a bad id yields an empty array.
QByteArray RelayLink::frame(quint8 kind, const QByteArray& streamId, const QByteArray& packet) {
    if (streamId.isEmpty() || streamId.size() > 255) {
        return {};
    }
    QByteArray out;
    out.reserve(2 + streamId.size() + packet.size());
    out.append(char(kind));
    out.append(char(quint8(streamId.size())));
    out.append(streamId);
    out.append(packet);
    return out;
}

void RelayLink::open(const QUrl& url, int generation) {
    // Must precede the new generation, as it reports closed with the old one.
    close();
    m_generation = generation;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    m_socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    QWebSocket* socket = m_socket;
    connect(socket, &QWebSocket::connected, this, [this, generation] { Q_EMIT opened(generation); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket, generation] {
        if (socket == m_socket) {
            m_socket = nullptr;
            // Deleted later because the socket is still emitting this signal.
            socket->deleteLater();
        }
        Q_EMIT closed(generation);
    });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, generation](const QString& text) { Q_EMIT textReceived(generation, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RelayLink::onBinary);
    socket->open(url);
}

void RelayLink::close() {
    if (!m_socket) {
        return;
    }
    // Cleared before closed is emitted, so a slot that calls back in finds no socket;
    // disconnecting keeps closed from being emitted twice.
    QWebSocket* socket = std::exchange(m_socket, nullptr);
    const int generation = m_generation;
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
    Q_EMIT closed(generation);
}

void RelayLink::sendText(const QByteArray& json) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->sendTextMessage(QString::fromUtf8(json));
    }
}

void RelayLink::sendFrame(const QByteArray& frame) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && frame.size() <= maxFrameBytes) {
        m_socket->sendBinaryMessage(frame);
    }
}

void RelayLink::onBinary(const QByteArray& frame) {
    // Anything malformed or over the limit is dropped; the player decides what it plays.
    if (frame.size() < 3 || frame.size() > maxFrameBytes) {
        return;
    }
    // Through quint8, since a signed char would turn length 200 into -56.
    const int idLength = quint8(frame[1]);
    if (idLength == 0 || frame.size() <= 2 + idLength) {
        return;
    }
    m_onPacket(quint8(frame[0]), QString::fromUtf8(frame.constData() + 2, idLength), frame.mid(2 + idLength));
}

} // namespace gstrtc

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWebSocket;

namespace gstrtc {

// The engine's one WebSocket to the relay. It lives on the engine's media thread: packets go out and come
// in there without touching the UI thread; text frames and the connection's state reach the engine through
// queued signals, each tagged with the generation of the connection that produced it.
class RelayLink : public QObject {
    Q_OBJECT
public:
    static constexpr int maxFrameBytes = 64 * 1024;
    // Larger messages close the connection; those between the two sizes are dropped one by one.
    static constexpr int maxMessageBytes = 1024 * 1024;

    // Called on the link's thread with each binary frame that is well formed and not too large.
    using PacketHandler = std::function<void(quint8 kind, const QString& streamId, const QByteArray& packet)>;

    explicit RelayLink(PacketHandler onPacket);
    ~RelayLink() override;

    // All of these run on the link's thread (call them queued).
    void open(const QUrl& url, int generation);
    void close();
    void sendText(const QByteArray& json);
    void sendFrame(const QByteArray& frame);

    // One binary frame: kind, the stream id's length, the stream id, the packet; empty when the id is
    // empty or too long.
    static QByteArray frame(quint8 kind, const QByteArray& streamId, const QByteArray& packet);

Q_SIGNALS:
    void opened(int generation);
    void closed(int generation);
    void textReceived(int generation, const QByteArray& json);

private:
    void onBinary(const QByteArray& frame);

    PacketHandler m_onPacket;
    QWebSocket* m_socket = nullptr;
    int m_generation = 0;
};

} // namespace gstrtc

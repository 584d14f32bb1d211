#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QWebSocket;

namespace localsvc {

class LocalService;

// What the WebSocket services (the media relay, the room messaging) keep of each connection; each extends it
// with its own state.
struct SocketPeer {
    std::unique_ptr<QWebSocket> socket;
    std::unique_ptr<QObject> timers = std::make_unique<QObject>(); // owns the expiry timers
    bool loggedIn = false;
    QString userId;
    QString userName;

    void cancelTimers() { timers = std::make_unique<QObject>(); }
};

// Takes an accepted socket in: frames and messages above `maxBytes` close it, text frames go to `onText`
// and the close to `onClosed`, both through `context`.
void adoptSocket(QWebSocket& socket, QObject* context, qint64 maxBytes,
                 std::function<void(const QString&)> onText, std::function<void()> onClosed);

// Lets a closed peer's socket go: it signals `context` no more and is deleted once its signals have run.
void releaseSocket(SocketPeer& peer, QObject* context);

// Forgets a closed peer: out of `peers`, its socket let go, the record deleted.
template <typename Peer> void forgetPeer(QSet<Peer*>& peers, Peer* peer, QObject* context) {
    peers.remove(peer);
    releaseSocket(*peer, context);
    delete peer;
}

// Deletes every peer at the service's end, its socket no longer signalling `context`.
template <typename Peer> void deletePeers(const QSet<Peer*>& peers, QObject* context) {
    for (Peer* peer : peers) {
        peer->socket->disconnect(context);
        delete peer;
    }
}

// Aborts every connection of `userId` (all when empty), as a network drop does.
template <typename Peer> void abortConnections(const QSet<Peer*>& peers, const QString& userId) {
    for (Peer* peer : QSet<Peer*>(peers)) {
        if (userId.isEmpty() || peer->userId == userId) {
            peer->socket->abort();
        }
    }
}

// Replaces the peer's expiry timers with those of `token` as the service's room tokens know it: `warn` with
// the whole seconds left `warnBeforeMs` before the token runs out (at once when that is past), `expire` when
// it has. A token without a known expiry gets no timers.
void scheduleTokenExpiry(LocalService& service, SocketPeer& peer, const QString& token, qint64 warnBeforeMs,
                         std::function<void(qint64 remainSeconds)> warn, std::function<void()> expire);

} // namespace localsvc

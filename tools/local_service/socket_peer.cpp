/*
 * Ties a WebSocket's signals, its release and its token's expiry timers to objects whose end cuts
 * them off. Slots hang on a context object and timers on the peer's own timers object, so
 * callbacks need no tracking one by one.
 */
#include "local_service/socket_peer.h"

#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "local_service/service_timer.h"

#include <QWebSocket>

#include <algorithm>
#include <climits>

namespace localsvc {

void adoptSocket(QWebSocket& socket, QObject* context, qint64 maxBytes,
                 std::function<void(const QString&)> onText, std::function<void()> onClosed) {
    socket.setMaxAllowedIncomingFrameSize(quint64(maxBytes));
    // A message may span several frames, so the frame limit alone would not bound its total size.
    socket.setMaxAllowedIncomingMessageSize(quint64(maxBytes));
    QObject::connect(&socket, &QWebSocket::textMessageReceived, context, std::move(onText));
    QObject::connect(&socket, &QWebSocket::disconnected, context, std::move(onClosed));
}

void releaseSocket(SocketPeer& peer, QObject* context) {
    peer.socket->disconnect(context);
    // Ownership is given up before the deferred deletion, so the peer's unique_ptr does not delete
    // the socket as well, and a signal still being emitted can finish first.
    peer.socket.release()->deleteLater();
}

void scheduleTokenExpiry(LocalService& service, SocketPeer& peer, const QString& token, qint64 warnBeforeMs,
                         std::function<void(qint64 remainSeconds)> warn, std::function<void()> expire) {
    // Done before the expiry is looked up, so the old token's timers go even when the new token
    // has none.
    peer.cancelTimers();
    RtcTokenDesk& tokens = service.rtcTokens();
    const std::optional<qint64> expireAt = tokens.expiresAtMs(token);
    if (!expireAt) {
        return;
    }
    const qint64 left = *expireAt - tokens.nowMs();
    const auto& timers = service.timerFactory();
    // With 90 s left and a warning 30 s ahead, the warning comes after 60 s and the expiry after
    // 90 s. With 20 s left the difference is -10 s, which is clamped to 0. The upper bound keeps
    // the value within int.
    ServiceTimer::singleShot(timers, int(std::clamp<qint64>(left - warnBeforeMs, 0, INT_MAX)),
                             peer.timers.get(), [&tokens, at = *expireAt, warn = std::move(warn)] {
                                 // Worked out when the timer fires, with fractions dropped: 29999
                                 // ms gives 29. The token desk is held by reference, so it must
                                 // outlive the peer's timers.
                                 warn(qMax<qint64>(0, (at - tokens.nowMs()) / 1000));
                             });
    ServiceTimer::singleShot(timers, int(std::clamp<qint64>(left, 0, INT_MAX)), peer.timers.get(),
                             std::move(expire));
}

} // namespace localsvc

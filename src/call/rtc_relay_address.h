#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

// Where the media engine finds its relay: configuration only ("rtcHost", else the selected API host), never
// an address from the wire. Plain ws:// only for loopback hosts, as plain http:// is.
namespace RtcRelayAddress {

// "<ws|wss>://host[:port]<path>" for an origin, or none when the origin is not one we may use.
std::optional<QUrl> fromOrigin(const QString& origin, const QString& path = QStringLiteral("/rtc"));
// Throws std::runtime_error when there is no usable address.
QCoro::Task<QUrl> resolve();
// The same rule for another socket of the service: `configuredHost`, else the selected API host.
QCoro::Task<QUrl> resolveFor(QString configuredHost, QString path);

} // namespace RtcRelayAddress

#pragma once

#include <QString>
#include <QUrl>

// Addresses derived from a hub address. The hub address's own query (a session id, for example) is kept on
// every derived address; added values are percent-encoded in full so a '+' in a token stays a '+'.
namespace hub_urls {

// POST target of the negotiation: the hub path followed by "/negotiate", with "negotiateVersion=1"; a ws or
// wss hub address is negotiated over http or https.
QUrl negotiateUrl(const QUrl& hubUrl);

// The WebSocket address: http becomes ws and https wss; "id" carries the connection token and, when there
// is one, "access_token" the access token (a WebSocket request cannot always carry headers).
QUrl webSocketUrl(const QUrl& hubUrl, const QString& connectionToken, const QString& accessToken);

} // namespace hub_urls

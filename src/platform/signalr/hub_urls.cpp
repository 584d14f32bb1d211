/*
 * Derives the two addresses of a hub connection from one hub URL. Both functions copy that URL,
 * swap its scheme, append their items to the query it already has and drop the fragment. Path and
 * query are taken fully encoded and set back in tolerant mode, so escapes already present are not
 * encoded a second time.
 */
#include "platform/signalr/hub_urls.h"

namespace hub_urls {

namespace {

// The key goes in unencoded, so it must need no escaping; query "a=1" with key "id" and value
// "x+y" becomes "a=1&id=x%2By".
void addQueryItem(QString& query, const QString& key, const QString& value) {
    if (!query.isEmpty()) {
        query += u'&';
    }
    query += key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QUrl negotiateUrl(const QUrl& hubUrl) {
    QUrl url = hubUrl;
    // Negotiation is plain HTTP even when the hub address names the WebSocket scheme.
    const QString scheme = hubUrl.scheme().toLower();
    if (scheme == u"wss") {
        url.setScheme(QStringLiteral("https"));
    } else if (scheme == u"ws") {
        url.setScheme(QStringLiteral("http"));
    }
    QString path = hubUrl.path(QUrl::FullyEncoded);
    // Without this, "/hub/" would give "/hub//negotiate".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/negotiate"), QUrl::TolerantMode);
    QString query = hubUrl.query(QUrl::FullyEncoded);
    addQueryItem(query, QStringLiteral("negotiateVersion"), QStringLiteral("1"));
    url.setQuery(query, QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

QUrl webSocketUrl(const QUrl& hubUrl, const QString& connectionToken, const QString& accessToken) {
    QUrl url = hubUrl;
    const QString scheme = hubUrl.scheme().toLower();
    if (scheme == u"https") {
        url.setScheme(QStringLiteral("wss"));
    } else if (scheme == u"http") {
        url.setScheme(QStringLiteral("ws"));
    }
    QString query = hubUrl.query(QUrl::FullyEncoded);
    addQueryItem(query, QStringLiteral("id"), connectionToken);
    if (!accessToken.isEmpty()) {
        addQueryItem(query, QStringLiteral("access_token"), accessToken);
    }
    url.setQuery(query, QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

} // namespace hub_urls

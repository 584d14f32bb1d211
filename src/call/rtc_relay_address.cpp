/*
 * Turns a service origin into the WebSocket URL of one of its sockets. resolveFor() settles on an
 * origin, asking Server for its base URL only when no host is configured, and fromOrigin() checks
 * and rewrites it. An origin that is refused comes back as an empty optional there and leaves
 * resolveFor() as an exception.
 */
#include "call/rtc_relay_address.h"

#include "configs/app_config.h"
#include "configs/server.h"

#include <stdexcept>

std::optional<QUrl> RtcRelayAddress::fromOrigin(const QString& origin, const QString& path) {
    QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || scheme == u"wss") {
        url.setScheme(QStringLiteral("wss"));
    } else if ((scheme == u"http" || scheme == u"ws") && AppConfig::isLoopbackHost(url.host())) {
        url.setScheme(QStringLiteral("ws"));
    } else {
        return std::nullopt;
    }
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<QUrl> RtcRelayAddress::resolve() {
    QCoro::Task<QUrl> resolving = resolveFor(AppConfig::instance().rtcHost(), QStringLiteral("/rtc"));
    co_return co_await std::move(resolving);
}

QCoro::Task<QUrl> RtcRelayAddress::resolveFor(QString configuredHost, QString path) {
    QString origin = configuredHost;
    if (origin.isEmpty()) {
        QCoro::Task<QString> selecting = Server::getBaseUrl();
        const QString base = co_await std::move(selecting);
        origin = base;
        if (origin.endsWith(QStringLiteral("/chatapi"))) {
            origin.chop(8);
        }
    }
    const std::optional<QUrl> url = fromOrigin(origin, path);
    if (!url) {
        throw std::runtime_error("no usable service socket address");
    }
    co_return *url;
}

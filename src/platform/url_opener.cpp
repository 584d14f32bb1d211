/*
 * Screens an address by scheme and host and hands only what passes to a replaceable opener, by
 * default the desktop's URL handler. open() checks before it calls the virtual openExternally(),
 * so a substitute opener gets no refused address from it. The shared opener is created on first
 * use, under a mutex.
 */
#include "platform/url_opener.h"

#include "utils/log.h"

#include <QDesktopServices>
#include <QMutex>

namespace {

QMutex g_mutex;
std::shared_ptr<UrlOpener> g_instance;

} // namespace

bool UrlOpener::canOpen(const QUrl& url) {
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool UrlOpener::open(const QUrl& url) {
    if (!canOpen(url)) {
        // The address itself may carry personal data; its scheme is enough to see what was refused.
        logDebug(
            QStringLiteral("[UrlOpener]"),
            QStringLiteral("refused to open an address with scheme \"%1\": only http and https with a host")
                .arg(url.scheme()),
            LogArea::ui);
        return false;
    }
    return openExternally(url);
}

std::shared_ptr<UrlOpener> UrlOpener::sharedInstance() {
    QMutexLocker lock(&g_mutex);
    if (!g_instance) {
        g_instance = std::make_shared<DesktopUrlOpener>();
    }
    return g_instance;
}

UrlOpener& UrlOpener::instance() {
    // The reference lasts only while someone holds this opener; setInstance() may drop the last
    // owner.
    return *sharedInstance();
}

void UrlOpener::setInstance(std::shared_ptr<UrlOpener> opener) {
    QMutexLocker lock(&g_mutex);
    g_instance = std::move(opener);
}

bool DesktopUrlOpener::openExternally(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

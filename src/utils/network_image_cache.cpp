/*
 * Fetches pictures over HTTP and hands them out as decoded images, from memory when it can. A load
 * looks in the cached images, then for a running download of the same address, and only then sends
 * a request, whose bytes are collected up to a limit and decoded on a pool thread. The picture is
 * then cached, the running entry dropped and the joined callers answered, in that order.
 */
#include "utils/network_image_cache.h"

#include "utils/bounded_image_decoder.h"
#include "utils/log.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"
#include "utils/transport_limits.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Costs are in kilobytes: about 64 MB of decoded pictures.
constexpr qsizetype kCacheKilobytes = 64 * 1024;
constexpr int kTransferTimeoutMs = 30'000;

} // namespace

NetworkImageCache& NetworkImageCache::instance() {
    // Never deleted, so its destructor does not run during static teardown at exit.
    static NetworkImageCache* cache = new NetworkImageCache;
    return *cache;
}

NetworkImageCache::NetworkImageCache()
    : m_images(kCacheKilobytes) {}

std::optional<QImage> NetworkImageCache::cached(const QString& url) const {
    // Returns a copy because QCache owns the object and may delete it on a later insert; copies of
    // a QImage share their pixels.
    if (const QImage* image = m_images.object(url)) {
        return *image;
    }
    return std::nullopt;
}

qint64 NetworkImageCache::maxBytesFor(Use use) {
    return use == Use::preview ? TransportLimits::previewPictureReplyBytes
                               : TransportLimits::pictureReplyBytes;
}

QCoro::Task<std::optional<QImage>> NetworkImageCache::load(QString url, Use use) {
    if (std::optional<QImage> hit = cached(url)) {
        co_return hit;
    }
    if (const auto it = m_running.constFind(url); it != m_running.constEnd()) {
        // The future is taken before suspending: the entry is removed before the download
        // completes, so the iterator would not outlive the wait.
        QCoro::Task<std::optional<QImage>> joined = it->future();
        co_return co_await std::move(joined);
    }
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != u"http" && scheme != u"https") || address.host().isEmpty()) {
        co_return std::nullopt;
    }
    Completer<std::optional<QImage>> done;
    // Registered before the first suspension, so a second ask for this address joins instead of
    // sending again.
    m_running.insert(url, done);

    HttpRequestSpec request;
    request.url = address;
    request.transferTimeoutMs = kTransferTimeoutMs;
    request.redirects = HttpRequestSpec::Redirects::noLessSafe;
    HttpReply* reply = m_network.send(request);
    const qint64 maxBytes = maxBytesFor(use);
    // Kept in memory until decoded, so read as it comes and cut at the limit.
    const std::shared_ptr<ReplyBody> body = ReplyBody::collect(reply, maxBytes);
    connect(reply, &HttpReply::downloadProgress, this,
            [this, url](qint64 received, qint64 total) { Q_EMIT progress(url, received, total); });
    QCoro::Task<bool> waiting = replyFinished(reply);
    const bool finished = co_await std::move(waiting);
    if (!finished) {
        // The cache and its network manager are gone; only the joined waiters are left to answer.
        done.complete(std::nullopt);
        co_return std::nullopt;
    }
    std::optional<QImage> result;
    const int status = reply->statusCode();
    if (body->tooLarge()) {
        logLine(QStringLiteral("[NetworkImageCache] picture above %1 bytes refused").arg(maxBytes),
                LogArea::media);
        // The aborted connection may still be pooled, mid-body.
        m_network.clearConnectionCache();
    }
    const bool ok =
        !body->tooLarge() && reply->error() == HttpExchange::Error::none && status >= 200 && status < 300;
    const QByteArray bytes = ok ? body->take() : QByteArray();
    reply->deleteLater();
    if (!bytes.isEmpty()) {
        // Remote bytes: decoded with the memory ceiling, off the UI thread.
        QFuture<QImage> decoding = QtConcurrent::run([bytes] {
            return BoundedImageDecoder::decode(bytes, QStringLiteral("[NetworkImageCache]"), LogArea::media);
        });
        QPointer<NetworkImageCache> self(this);
        QImage image = co_await std::move(decoding);
        if (!self) {
            done.complete(std::nullopt);
            co_return std::nullopt;
        }
        if (!image.isNull()) {
            // A 1000x500 picture at 4 bytes a pixel has 2,000,000 bytes and costs 1953; one under
            // 1 KB costs 1, not 0. QCache deletes at once an object that costs more than its whole
            // limit, so `result` holds the picture separately.
            const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
            m_images.insert(url, new QImage(image), cost);
            result = std::move(image);
        }
    }
    // Removed before completing, so a waiter that asks again after a failure starts a new
    // download.
    m_running.remove(url);
    done.complete(result);
    co_return result;
}

void NetworkImageCache::clear() {
    // Running downloads go on and still insert their pictures when they finish.
    m_images.clear();
}

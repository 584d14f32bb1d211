/*
 * Answers a picture request from the image cache or starts a detached load that reports through a
 * callback. The address check comes first, so a refused url reaches neither cache nor network.
 */
#include "widgets/live/live_picture_load.h"

#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

namespace {

// Arguments are taken by value because the coroutine can outlive the call that started it.
QCoro::Task<> livePictureFetch(QPointer<QObject> owner, QString url,
                               std::function<void(const QImage&)> loaded) {
    PageWait<std::optional<QImage>> loading =
        whilePageLives(owner.data(), NetworkImageCache::instance().load(url));
    const std::optional<QImage> picture = co_await std::move(loading);
    loaded(picture.value_or(QImage()));
}

} // namespace

bool LivePictureLoad::mayLoad(const QString& url) {
    return !url.isEmpty() &&
           MediaCacheService::mayFetch(QUrl(url), MediaCacheService::FetchOrigin::automatic);
}

// `loaded` is not called for a cached or refused picture; the return value is then the whole
// answer.
std::optional<QImage> LivePictureLoad::request(QObject* owner, const QString& url, const QString& logTag,
                                               std::function<void(const QImage&)> loaded) {
    if (!mayLoad(url)) {
        return std::nullopt;
    }
    if (std::optional<QImage> cached = NetworkImageCache::instance().cached(url)) {
        return cached;
    }
    spawnDetached(owner, livePictureFetch(QPointer<QObject>(owner), url, std::move(loaded)), logTag);
    return std::nullopt;
}

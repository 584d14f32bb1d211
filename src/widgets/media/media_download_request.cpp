/*
 * Starts a media cache download that its caller does not wait for. The picture request is the
 * general request with the type fixed to image. The general request gets the download task from
 * the cache and hands it to a small detached coroutine, which waits for it while the context lives
 * and drops the result. With a null cache nothing is requested or logged.
 */
#include "widgets/media/media_download_request.h"

#include "utils/async/spawn_detached.h"

namespace {
QCoro::Task<> awaitDownload(QObject* context, QCoro::Task<MediaCacheService::PathResult> download) {
    // The task is moved into this coroutine's frame, which keeps it alive while the coroutine is
    // suspended.
    PageWait<MediaCacheService::PathResult> downloading = whilePageLives(context, std::move(download));
    co_await std::move(downloading);
}
} // namespace

void requestPictureDownload(QObject* context, MediaCacheService* cache, std::optional<QString> providerKey,
                            QString remotePath, MediaCacheScope scope, bool highPriority,
                            MediaCacheService::FetchOrigin origin, const QString& tag) {
    requestMediaDownload(context, cache, std::move(providerKey), std::move(remotePath), scope, MessageType::image,
                         highPriority, origin, tag);
}

void requestMediaDownload(QObject* context, MediaCacheService* cache, std::optional<QString> providerKey,
                          QString remotePath, MediaCacheScope scope, MessageType type, bool highPriority,
                          MediaCacheService::FetchOrigin origin, const QString& tag) {
    if (!cache) {
        return;
    }
    QCoro::Task<MediaCacheService::PathResult> download = cache->ensureDownloaded(
        std::move(providerKey), std::move(remotePath), scope, type, highPriority, origin);
    spawnDetached(context, awaitDownload(context, std::move(download)), tag);
}

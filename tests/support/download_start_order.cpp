/*
 * Listens to the cache's change signal and, at the first change that finds the first download
 * started, records once whether the other had started too.
 */
#include "support/download_start_order.h"

#include "services/media_cache_service.h"

DownloadStartOrder::DownloadStartOrder(MediaCacheService* cache, std::function<bool()> firstStarted,
                                       std::function<bool()> otherStarted) {
    m_watch = QObject::connect(cache, &MediaCacheService::changed, cache, [this, firstStarted, otherStarted] {
        if (!m_otherStartedBefore && firstStarted()) {
            m_otherStartedBefore = otherStarted();
        }
    });
}

// The connected lambda captures this while the connection belongs to the cache, which may live
// longer.
DownloadStartOrder::~DownloadStartOrder() {
    QObject::disconnect(m_watch);
}

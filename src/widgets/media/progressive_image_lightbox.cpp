/*
 * Follows one picture in the media cache and shows the best source there is: the cached file, else
 * the thumbnail address, else the full address. Each change signal from the cache leads to a new
 * snapshot; when it differs from the last, apply() decides whether to request the download,
 * updates the progress bar and loads a new source if the choice changed. Loads run detached, and a
 * generation number keeps a slow old one from replacing a newer picture.
 */
#include "widgets/media/progressive_image_lightbox.h"

#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/media/image_lightbox.h"
#include "widgets/media/media_download_request.h"

namespace {
const QString kProgressiveImageLightboxTag = QStringLiteral("[PictureViewer]");

bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}
} // namespace

ProgressiveImageLightbox* ProgressiveImageLightbox::open(QWidget* window, Params params,
                                                         MediaCacheService* mediaCache) {
    auto* page = new ProgressiveImageLightbox(window, std::move(params), mediaCache);
    page->present();
    return page;
}

ProgressiveImageLightbox::ProgressiveImageLightbox(QWidget* window, Params params, MediaCacheService* mediaCache)
    : PictureViewerPage(window, params.heroTag, params.exif)
    , m_params(std::move(params))
    , m_cache(mediaCache) {
    if (m_cache) {
        connect(m_cache, &MediaCacheService::changed, this, &ProgressiveImageLightbox::onCacheChanged);
    }
    m_snapshot = computeSnapshot();
    // Opening counts as a change of local path, so a picture not yet cached is requested at once.
    apply(true);
}

ProgressiveImageLightbox::CacheSnapshot ProgressiveImageLightbox::computeSnapshot() const {
    CacheSnapshot snapshot;
    const QString remotePath = m_params.remotePath;
    // Without a cache or a remote path the default snapshot stays, so no local file is shown and
    // no progress bar appears.
    if (!m_cache || remotePath.trimmed().isEmpty()) {
        return snapshot;
    }
    snapshot.state = m_cache->getState(m_params.providerKey, remotePath, m_params.cacheScope, MessageType::image);
    snapshot.localPath =
        m_cache->getLocalPathIfReady(m_params.providerKey, remotePath, m_params.cacheScope, MessageType::image);
    if (!snapshot.localPath) {
        snapshot.localPath = m_cache->peekLocalPathFast(m_params.providerKey, remotePath, MessageType::image);
    }
    return snapshot;
}

void ProgressiveImageLightbox::onCacheChanged() {
    const CacheSnapshot next = computeSnapshot();
    if (next == m_snapshot) {
        return;
    }
    const bool localPathChanged = next.localPath != m_snapshot.localPath;
    m_snapshot = next;
    apply(localPathChanged);
}

void ProgressiveImageLightbox::requestDownload() {
    if (!m_cache) {
        return;
    }
    ++m_downloadRequests;
    // Opening the picture is the user's own action; the viewer never cancels the download.
    requestPictureDownload(this, m_cache, m_params.providerKey, m_params.remotePath, m_params.cacheScope, false,
                           MediaCacheService::FetchOrigin::userAction, kProgressiveImageLightboxTag);
}

void ProgressiveImageLightbox::apply(bool localPathChanged) {
    const bool hasLocal = !isBlank(m_snapshot.localPath);
    // Progress updates arrive with localPathChanged false, so they do not repeat the request. A
    // cached file that disappears does cause a new one.
    if (localPathChanged && !m_params.remotePath.trimmed().isEmpty() && !hasLocal) {
        requestDownload();
    }
    const MediaDownloadState& state = m_snapshot.state;
    if (!hasLocal && state.status == MediaDownloadStatus::downloading && state.startedAt) {
        setProgress(state.progress);
    } else {
        setProgress(std::nullopt);
    }
    const QString source = hasLocal ? m_snapshot.localPath->trimmed()
                                    : (m_params.thumbnailUrl.trimmed().isEmpty() ? m_params.fullUrl.trimmed()
                                                                                 : m_params.thumbnailUrl.trimmed());
    // Most progress updates leave the source as it was; returning here keeps them from restarting
    // the load.
    if (source == m_source) {
        return;
    }
    m_source = source;
    const quint64 generation = ++m_loadGeneration;
    // The lambda captures nothing on purpose: the closure dies when apply() returns, while
    // parameters are copied into the coroutine frame and survive its suspensions.
    auto loading = [](QPointer<ProgressiveImageLightbox> self, quint64 generation, QString source,
                      bool file) -> QCoro::Task<> {
        QImage image;
        if (file) {
            PageWait<QImage> reading = whilePageLives(self, ViewerPictures::fromFile(source));
            image = co_await std::move(reading);
        } else {
            PageWait<QImage> fetching = whilePageLives(self, ViewerPictures::fromWeb(source));
            image = co_await std::move(fetching);
        }
        // The picture shown stays until a newer source has loaded.
        if (self && generation == self->m_loadGeneration && !image.isNull()) {
            self->setPicture(image);
        }
    };
    if (!source.isEmpty()) {
        spawnDetached(this, loading(QPointer<ProgressiveImageLightbox>(this), generation, source, hasLocal), kProgressiveImageLightboxTag);
    }
}

#pragma once

#include "models/media_download_state.h"
#include "utils/media_cache_scope.h"
#include "widgets/media/picture_viewer_page.h"

#include <QPointer>

class MediaCacheService;

// A stored picture full screen: its thumbnail from the web at once, the full picture asked of the media
// cache, a progress bar while it downloads, and the cached file once it is on disk.
class ProgressiveImageLightbox : public PictureViewerPage {
    Q_OBJECT
public:
    // The two cache facts the viewer follows; it redraws only when they change.
    struct CacheSnapshot {
        MediaDownloadState state;
        std::optional<QString> localPath;
        bool operator==(const CacheSnapshot&) const = default;
    };

    struct Params {
        QString heroTag;
        QString thumbnailUrl;
        QString fullUrl; // shown from the web only when thumbnailUrl is blank
        QString remotePath;
        std::optional<QString> providerKey;
        MediaCacheScope cacheScope = MediaCacheScope::direct;
        std::optional<ExifMap> exif;
    };

    // Covers `window`; `mediaCache` may be null (then only the web pictures show).
    static ProgressiveImageLightbox* open(QWidget* window, Params params, MediaCacheService* mediaCache);

    const Params& params() const { return m_params; }
    CacheSnapshot cacheSnapshot() const { return m_snapshot; }
    // The file or address the picture shown comes from (or is loading from).
    QString shownSource() const { return m_source; }
    bool showsProgress() const { return progress().has_value(); }
    // How many times the full picture was asked of the cache.
    int downloadRequests() const { return m_downloadRequests; }

private:
    ProgressiveImageLightbox(QWidget* window, Params params, MediaCacheService* mediaCache);
    CacheSnapshot computeSnapshot() const;
    void onCacheChanged();
    void apply(bool localPathChanged);
    void requestDownload();

    Params m_params;
    QPointer<MediaCacheService> m_cache;
    CacheSnapshot m_snapshot;
    QString m_source;
    quint64 m_loadGeneration = 0;
    int m_downloadRequests = 0;
};

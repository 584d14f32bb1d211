#pragma once

#include "services/media_cache_service.h"

// Asks the media cache for a picture without waiting for it; the views follow its state instead. A
// failure is logged under `tag`.
void requestPictureDownload(QObject* context, MediaCacheService* cache, std::optional<QString> providerKey,
                            QString remotePath, MediaCacheScope scope, bool highPriority,
                            MediaCacheService::FetchOrigin origin, const QString& tag);

// The same for any kind of media file (a video, its poster, an audio file or a file).
void requestMediaDownload(QObject* context, MediaCacheService* cache, std::optional<QString> providerKey,
                          QString remotePath, MediaCacheScope scope, MessageType type, bool highPriority,
                          MediaCacheService::FetchOrigin origin, const QString& tag);

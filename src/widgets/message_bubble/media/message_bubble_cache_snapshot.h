#pragma once

#include "models/media_download_state.h"
#include "utils/media_cache_scope.h"

#include <QString>

#include <optional>

class MediaCacheService;
struct ChatMessage;

// What a bubble knows of the media cache for one message. Rows compare it by value on every cache notice
// and lay out again only when it changed. A missing state is idle, a missing path none.
struct MessageBubbleCacheSnapshot {
    MediaDownloadState imageThumbState;
    std::optional<QString> imageThumbPath;
    std::optional<QString> imageFullPath;
    MediaDownloadState videoState;
    std::optional<QString> videoPath;
    MediaDownloadState posterState;
    std::optional<QString> posterPath;
    MediaDownloadState audioState;
    std::optional<QString> audioPath;
    MediaDownloadState fileState;
    std::optional<QString> filePath;

    // `mediaCache` may be null (then everything is idle and absent).
    static MessageBubbleCacheSnapshot build(const MediaCacheService* mediaCache, MediaCacheScope scope,
                                            const ChatMessage& message);
    // The cache key of a picture's thumbnail: the trimmed `thumbnailPath`, else the "_thumb.jpg" variant of
    // the path. Empty unless the message is a picture with a remote path.
    static QString thumbnailSource(const ChatMessage& message);

    bool operator==(const MessageBubbleCacheSnapshot&) const = default;
};

/*
 * Asks the media cache about one message's media and gathers the answers into a snapshot of states
 * and paths. The build step decides once, from the trimmed main path, whether the media is remote,
 * and a small lookup helper carries that answer with the cache, provider key and scope into each
 * query. A source that can't be looked up gives an idle state and no path, so the snapshot is
 * filled without further checks.
 */
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"

#include "models/message_model.h"
#include "services/media_cache_service.h"
#include "uploads/media_cache_content_key.h"
#include "uploads/square_media_display.h"

namespace {

// Holds the provider key by reference, so it must not outlive the message it was made from.
struct Lookup {
    const MediaCacheService* cache;
    const std::optional<QString>& providerKey;
    MediaCacheScope scope;
    bool remote;

    // `remote` tells about the main path, not `source`: a local main path turns off thumbnail and
    // poster lookups too.
    bool usable(const QString& source) const { return cache && remote && !source.trimmed().isEmpty(); }

    MediaDownloadState state(const QString& source, MessageType kind) const {
        return usable(source) ? cache->getState(providerKey, source, scope, kind) : MediaDownloadState::idle();
    }

    std::optional<QString> path(const QString& source, MessageType kind) const {
        if (!usable(source)) {
            return std::nullopt;
        }
        if (std::optional<QString> ready = cache->getLocalPathIfReady(providerKey, source, scope, kind)) {
            return ready;
        }
        // Asked without the scope, so a path found here does not imply a ready state in this
        // scope.
        return cache->peekLocalPathFast(providerKey, source, kind);
    }
};

} // namespace

QString MessageBubbleCacheSnapshot::thumbnailSource(const ChatMessage& message) {
    if (!message.media || message.type != MessageType::image) {
        return {};
    }
    const QString path = message.media->path.trimmed();
    if (!MediaCacheContentKey::isLikelyRemotePath(path)) {
        return {};
    }
    const QString thumbnail = message.media->thumbnailPath.value_or(QString()).trimmed();
    // A thumbnail path of only spaces trims to empty, so the address is then derived from the main
    // path.
    return thumbnail.isEmpty() ? resolveSquareImageThumbnailUrl(path) : thumbnail;
}

MessageBubbleCacheSnapshot MessageBubbleCacheSnapshot::build(const MediaCacheService* mediaCache,
                                                             MediaCacheScope scope, const ChatMessage& message) {
    MessageBubbleCacheSnapshot snapshot;
    if (!message.media) {
        return snapshot;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    const Lookup lookup{mediaCache, media.providerKey, scope, MediaCacheContentKey::isLikelyRemotePath(path)};
    const QString thumb = thumbnailSource(message);
    QString poster;
    // For other types the poster stays empty, which leaves its state idle and its path unset.
    if (message.type == MessageType::video && lookup.remote) {
        poster = media.posterPath.value_or(QString()).trimmed();
    }
    snapshot.imageThumbState = lookup.state(thumb, MessageType::image);
    snapshot.imageThumbPath = lookup.path(thumb, MessageType::image);
    // The main path is queried as image, video, audio and file whatever the message type; only the
    // kind differs.
    snapshot.imageFullPath = lookup.path(path, MessageType::image);
    snapshot.videoState = lookup.state(path, MessageType::video);
    snapshot.videoPath = lookup.path(path, MessageType::video);
    snapshot.posterState = lookup.state(poster, MessageType::image);
    snapshot.posterPath = lookup.path(poster, MessageType::image);
    snapshot.audioState = lookup.state(path, MessageType::audio);
    snapshot.audioPath = lookup.path(path, MessageType::audio);
    snapshot.fileState = lookup.state(path, MessageType::file);
    snapshot.filePath = lookup.path(path, MessageType::file);
    return snapshot;
}

/*
 * Picks the kind of content a media message gets and works out what a picture bubble is drawn
 * from. MessagePictureContent::build() first settles the sources, then copies the cache facts that
 * apply, then chooses one draw mode; each step reads fields set by the one before, so the order
 * matters. shouldQueueThumbnail() and viewer() only read the built fields and leave the download
 * and the opening to their caller.
 */
#include "widgets/message_bubble/media/message_bubble_media_content.h"

#include "models/upload_config.h"
#include "uploads/media_cache_content_key.h"
#include "uploads/square_media_display.h"

#include <QSize>

MessageBubbleMediaContent::Kind MessageBubbleMediaContent::kind() const {
    if (!message.media) {
        return Kind::fallback;
    }
    switch (message.type) {
    case MessageType::image:
        return Kind::picture;
    case MessageType::video:
        return Kind::video;
    case MessageType::audio:
        return Kind::audio;
    case MessageType::file:
        return Kind::file;
    default:
        return Kind::fallback;
    }
}

bool MessagePictureContent::localPathAllowed(const ChatMessage& message) {
    return message.isMe && message.id.startsWith(QLatin1String("local_"));
}

MessagePictureContent MessagePictureContent::build(const MessageBubbleMediaContent& content) {
    MessagePictureContent p;
    const ChatMessage& message = content.message;
    p.messageId = message.id;
    p.isMe = message.isMe;
    if (!message.media) {
        return p;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    const QString providerKey = media.providerKey.value_or(QString());
    p.providerKey = media.providerKey;
    p.storedPath = media.path;
    p.remote = MediaCacheContentKey::isLikelyRemotePath(path);
    p.hasBytes = content.mediaBytes && !content.mediaBytes->isEmpty();
    // A remote path becomes an address through its provider key; a local one stays the trimmed
    // path.
    p.fullSource = p.remote ? UploadConfig::resolveMediaUrl(path, providerKey) : path;
    if (p.remote) {
        const QString thumbnail = media.thumbnailPath.value_or(QString()).trimmed();
        p.previewSource = thumbnail.isEmpty() ? resolveSquareImageThumbnailUrl(p.fullSource)
                                              : UploadConfig::resolveMediaUrl(thumbnail, providerKey);
        p.thumbnailSource = MessageBubbleCacheSnapshot::thumbnailSource(message);
    }
    // Bytes in the message make the cache needless, so the thumbnail state is then not copied and
    // shouldQueueThumbnail() answers false.
    p.usesThumbnailCache = p.remote && !p.thumbnailSource.trimmed().isEmpty() && !p.hasBytes;
    if (p.usesThumbnailCache) {
        p.thumbnailState = content.snapshot.imageThumbState;
        p.localThumbnail = content.snapshot.imageThumbPath;
    }
    if (p.remote && !p.hasBytes) {
        p.fullLocal = content.snapshot.imageFullPath;
    }

    const bool haveThumbnail = p.localThumbnail && !p.localThumbnail->trimmed().isEmpty();
    if (p.hasBytes) {
        p.draw = Draw::bytes;
    } else if (haveThumbnail) {
        p.draw = Draw::localThumbnail;
        p.drawSource = *p.localThumbnail;
    } else {
        if (p.remote) {
            p.draw = Draw::network;
            p.drawSource = p.previewSource;
            // The fallback stays empty when both addresses are equal, so a failed load is not
            // repeated with the same one.
            if (p.fullSource != p.previewSource) {
                p.fallbackSource = p.fullSource;
            }
        } else if (localPathAllowed(message)) {
            p.draw = Draw::localFile;
            p.drawSource = media.path;
        } else {
            p.draw = Draw::broken;
        }
        // Reached only without bytes or a cached thumbnail: once there is something local to draw,
        // neither the progress nor the retry veil covers it.
        const MediaDownloadState& state = p.thumbnailState;
        p.showProgress = state.status == MediaDownloadStatus::downloading && state.startedAt.has_value();
        p.progress = qBound(0.0, state.progress, 1.0);
        p.showRetryVeil = state.status == MediaDownloadStatus::failed;
    }
    return p;
}

bool MessagePictureContent::shouldQueueThumbnail() const {
    return usesThumbnailCache && !(localThumbnail && !localThumbnail->trimmed().isEmpty()) &&
           thumbnailState.status == MediaDownloadStatus::idle;
}

QSize MessagePictureContent::boxSize(const QSize& pictureSize, std::optional<double> aspectRatio) {
    QSizeF natural;
    // An empty size must not pass, since the scale below divides by both sides.
    if (pictureSize.isValid() && !pictureSize.isEmpty()) {
        natural = pictureSize;
    } else if (aspectRatio && *aspectRatio > 0.01 && *aspectRatio < 100) {
        // Only the proportions count here: a ratio of 1.5 gives 600 x 400, which the scale of 0.5
        // then brings to 300 x 200.
        natural = QSizeF(*aspectRatio * maxHeight, maxHeight);
    } else {
        return {200, 200};
    }
    const qreal scale = qMin(1.0, qMin(maxWidth / natural.width(), maxHeight / natural.height()));
    // The 48 px floor comes after the scaling and may change the proportions: 3000 x 100 scales by
    // 0.1 to 300 x 10 and is shown as 300 x 48.
    return QSize(qMax(48, qRound(natural.width() * scale)), qMax(48, qRound(natural.height() * scale)));
}

MessagePictureContent::Viewer MessagePictureContent::viewer(const std::function<bool(const QString&)>& exists) const {
    if (hasBytes) {
        return Viewer::bytes;
    }
    // The path comes from a snapshot, so the disk is asked before the viewer relies on it.
    if (fullLocal && !fullLocal->trimmed().isEmpty() && exists(*fullLocal)) {
        return Viewer::fullFile;
    }
    return remote ? Viewer::progressive : Viewer::localPath;
}

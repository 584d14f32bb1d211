#pragma once

#include "models/media_download_state.h"
#include "models/message_forward_display.h"
#include "models/message_model.h"
#include "utils/media_cache_scope.h"
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class MediaCacheService;
class QSize;

// The content of a bubble for the media message types. The list paints it inside the row (no widget per
// message); this is what decides which kind of content a message gets and with what it is drawn.
struct MessageBubbleMediaContent {
    enum class Kind { picture, video, audio, file, fallback };

    ChatMessage message;
    std::optional<QByteArray> mediaBytes;
    MediaCacheScope cacheScope = MediaCacheScope::direct;
    MessageBubbleCacheSnapshot snapshot;
    MediaCacheService* mediaCache = nullptr;
    // Present when the message text reads as a forwarded message: square top corners.
    std::optional<ForwardMessageInfo> forwardInfo;

    // image: a picture; video, audio and file their own content; anything else, or no media part, the
    // text bubble.
    Kind kind() const;
};

// A picture message's sources and what its bubble draws for the cache facts it has now. Pure: built from
// the message and its snapshot, it starts nothing.
struct MessagePictureContent {
    enum class Draw {
        bytes,          // the bytes carried by the message
        network,        // `drawSource` from the web (falling back to `fallbackSource` when that differs)
        localFile,      // the user's own unsent picture at `drawSource`
        localThumbnail, // the cached thumbnail file at `drawSource`
        broken,         // the broken-picture box
    };
    // Where the viewer opens.
    enum class Viewer { bytes, fullFile, progressive, localPath };

    // The largest box a picture is shown in.
    static constexpr int maxWidth = 300;
    static constexpr int maxHeight = 400;

    QString messageId;
    bool isMe = false;
    bool remote = false;
    std::optional<QString> providerKey;
    QString storedPath; // the media path as stored
    QString fullSource;
    QString previewSource;
    QString thumbnailSource; // the thumbnail's cache key
    bool usesThumbnailCache = false;
    MediaDownloadState thumbnailState;
    std::optional<QString> localThumbnail;
    std::optional<QString> fullLocal;
    bool hasBytes = false;

    Draw draw = Draw::broken;
    QString drawSource;
    QString fallbackSource;
    bool showProgress = false;
    double progress = 0; // 0..1
    bool showRetryVeil = false;

    static MessagePictureContent build(const MessageBubbleMediaContent& content);

    // The thumbnail is queued (high priority) when the cache is used, nothing is on disk and it is idle.
    bool shouldQueueThumbnail() const;
    // "image_" followed by the message id.
    QString heroTag() const { return QStringLiteral("image_") + messageId; }
    // A local path is read only for the user's own message that is not sent yet: a path in any other
    // message came from outside and must not make us open files.
    static bool localPathAllowed(const ChatMessage& message);
    // The box the picture is drawn in: its size fitted inside maxWidth x maxHeight (never enlarged, never
    // below 48 px a side); 200 x 200 while the size is unknown.
    static QSize boxSize(const QSize& pictureSize, std::optional<double> aspectRatio);
    // The viewer a tap opens; `exists` tells whether a local file is there.
    Viewer viewer(const std::function<bool(const QString&)>& exists) const;
};

// What a row draws for a picture message: the content's facts and the decoded picture known now.
struct MessagePictureRow {
    MessagePictureContent content;
    QImage image;
    QSize naturalSize;
    std::optional<double> aspectRatio;
    bool loadFailed = false;
    bool loaded = false; // `image` is the current source's, not a previous one kept while it loads
    // On another host than the service's: not fetched until a click; the box names the host.
    QString heldHost;
    bool forwarded = false;

    // The broken-picture box: a path that may not be read, or web pictures that failed.
    bool showsBroken() const {
        return content.draw == MessagePictureContent::Draw::broken ||
               (content.draw == MessagePictureContent::Draw::network && loadFailed);
    }
};

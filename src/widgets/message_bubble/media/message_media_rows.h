#pragma once

#include "models/media_download_state.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

struct MessageBubbleMediaContent;
struct ThemeTokens;
class QPainter;

// A video message's sources and what its box shows for the cache facts it has now. Pure.
struct MessageVideoContent {
    static constexpr int maxWidth = 300;
    static constexpr int maxHeight = 200;

    QString messageId;
    bool remote = false;
    std::optional<QString> providerKey;
    QString storedPath;
    std::optional<QString> localVideo;
    bool needsDownload = false;  // remote and no local copy
    MediaDownloadState videoState; // idle unless a download is needed
    QString playbackSource;        // what the viewer gets
    QString posterSource;          // the poster's cache key (trimmed posterPath), remote only
    QString posterAddress;
    std::optional<QString> localPoster;
    MediaDownloadState posterState;
    double viewerAspectRatio = 16.0 / 9.0;
    std::optional<double> aspectRatio;

    bool hasPosterAddress() const { return !posterAddress.isEmpty(); }
    bool showProgress() const;
    double progress() const;
    bool showRetryVeil() const;
    bool shouldQueueVideo() const;
    bool shouldQueuePoster() const;
    // The box: the message's ratio (16/9 without one) fitted inside 300 x 200 and `limit` wide.
    QSize boxSize(int limit) const;

    static MessageVideoContent build(const MessageBubbleMediaContent& content);
};

// An audio message: the player's source and key. Pure.
struct MessageAudioContent {
    static constexpr int maxWidth = 300;
    static constexpr int height = 72;

    QString key; // "audio_" followed by the message id
    bool remote = false;
    std::optional<QString> providerKey;
    QString storedPath;
    QString source;
    bool needsDownload = false;
    MediaDownloadState audioState;
    bool forwarded = false;

    bool shouldQueueAudio() const;
    static MessageAudioContent build(const MessageBubbleMediaContent& content);
};

// A file message's card. Pure.
struct MessageFileContent {
    enum class Tap { save, retry, nothing };

    bool remote = false;
    std::optional<QString> providerKey;
    QString storedPath;
    QString name;     // the file name, or "[File]"
    QString saveName; // the file name as stored (may be empty)
    std::optional<QString> sizeText;
    std::optional<QString> localFile;
    MediaDownloadState fileState;
    // Status line of a remote file without a local copy; empty otherwise.
    QString statusText;
    bool failed = false;
    bool showStatus = false;
    // The bar's value when it is determinate.
    std::optional<double> progress;

    Tap tap() const;
    bool shouldQueueFile() const;
    static MessageFileContent build(const MessageBubbleMediaContent& content);
};

// What a list row draws for a video, audio or file message.
struct MessageMediaRow {
    enum class Kind { video, audio, file } kind = Kind::file;
    MessageVideoContent video;
    MessageAudioContent audio;
    MessageFileContent file;
    QImage poster; // the decoded poster, when there is one
    bool forwarded = false;
    bool isMe = false;

    // The size of the content for a bubble at most `limit` wide.
    QSize size(int limit) const;
    // Whether a tap on the content is a retry (a video's veil after a failed download).
    bool retryAt() const { return kind == Kind::video && video.showRetryVeil(); }
    void paint(QPainter& painter, const QRect& box, const ThemeTokens& theme) const;
    static constexpr int fileCardWidth = 260;
};

// Whether a message may use its local path: the user's own message not sent yet ("local_...").
bool mediaLocalPathAllowed(const QString& messageId, bool isMe);

#pragma once

#include "models/message_model.h"
#include "utils/media_cache_scope.h"

#include <QList>
#include <QString>

#include <optional>

// The naming rules of cached media. They are the on-disk and in-database format of the cache: the content
// key is the media index's primary key and the file name is recomputed from it, so changing any rule here
// orphans every file and row written before. Pure apart from one read of the cached upload configuration;
// nothing throws.
class MediaCacheContentKey {
public:
    // The longest base name kept in a file name; the rest is cut.
    static constexpr int maxBaseNameLength = 64;

    // "image", "video", "audio", "file", and "text" for every other type; also the kind folder's name.
    static QString kindToken(MessageType type);
    // The given key when it is not blank; "" for a full http(s) address; else the upload route's provider
    // for the kind, "" without a cached configuration or route entry.
    static QString effectiveProviderKey(const std::optional<QString>& providerKey, const QString& mediaPath,
                                        MessageType type);
    // kind "|" effective provider "|" trimmed path.
    static QString compute(const std::optional<QString>& providerKey, const QString& mediaPath,
                           MessageType type);
    // scope "|" content key: one download state per scope, one file for both.
    static QString stateKey(const std::optional<QString>& providerKey, const QString& mediaPath,
                            MediaCacheScope scope, MessageType type);
    // hash "_" base name, then the extension. The extension is taken only from the last path segment and
    // only when it is a short alphanumeric one; the base name keeps letters, digits, "-", "_" and "." and is
    // cut to maxBaseNameLength, so a remote path can never steer the name out of its folder.
    static QString fileBaseName(const std::optional<QString>& providerKey, const QString& mediaPath,
                                MessageType type);
    // The file's full path below `contentDir` (its kind folder, then the file name), or none when the
    // cleaned result would not lie inside that kind folder.
    [[nodiscard]] static std::optional<QString> filePathIn(const QString& contentDir,
                                             const std::optional<QString>& providerKey,
                                             const QString& mediaPath, MessageType type);
    // FNV-1a over the UTF-16 code units, 32 bits, unsigned.
    static quint32 fnv1a32(const QString& text);
    // An http(s) address, or a relative path whose first segment (one leading "/" dropped) is a media
    // folder of the service.
    [[nodiscard]] static bool isLikelyRemotePath(const std::optional<QString>& text);

private:
    static QString lastName(const QString& trimmedPath);
    static QString extension(const QString& lastName);
    static QString basenameWithoutExtension(const QString& lastName);
};

// One media reference of a stored message.
struct MessageMediaRef {
    QString contentKey;

    bool operator==(const MessageMediaRef&) const = default;
};

// The content keys a stored message shows: its media file and, for a video, its poster as a picture.
class MessageMediaRefs {
public:
    static QList<MessageMediaRef> fromMessage(const ChatMessage& message);
    // A poster path beside a remote video: "<path without extension>_poster.jpg"; none for anything else.
    [[nodiscard]] static std::optional<QString> deriveVideoPosterPath(const QString& path);
};

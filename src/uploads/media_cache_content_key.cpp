/*
 * Turns a media reference, made of kind, provider and path, into the strings the cache works with:
 * a content key, a scoped state key and a file path. The content key comes first; the file name
 * starts with a hash of that whole key, followed by a readable name and extension cut from the
 * last path segment. Message references go through the same key routine, so equal inputs match the
 * keys used for files. For a relative path without a given provider the key depends on the cached
 * upload configuration, and the same path can yield another key once that changes.
 */
#include "uploads/media_cache_content_key.h"

#include "models/upload_config.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {

bool isWebAddress(const QString& trimmed) {
    return trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"));
}

bool isSafeNameChar(QChar c) {
    // Explicit ASCII ranges reject everything outside them, including slashes, colons and control
    // characters.
    if (c.unicode() < 0x80) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'.';
    }
    // Letters and digits of other scripts are fine in a file name; marks, symbols, separators and
    // surrogate halves are not kept.
    return c.isLetterOrNumber();
}

} // namespace

QString MediaCacheContentKey::kindToken(MessageType type) {
    switch (type) {
    case MessageType::image:
        return QStringLiteral("image");
    case MessageType::video:
        return QStringLiteral("video");
    case MessageType::audio:
        return QStringLiteral("audio");
    case MessageType::file:
        return QStringLiteral("file");
    default:
        return QStringLiteral("text");
    }
}

QString MediaCacheContentKey::effectiveProviderKey(const std::optional<QString>& providerKey,
                                                   const QString& mediaPath, MessageType type) {
    const QString given = providerKey.value_or(QString()).trimmed();
    if (!given.isEmpty()) {
        return given;
    }
    // A full address needs no provider, so the configuration is not read and the middle part of
    // the key stays empty, as in "image||" followed by the address.
    if (isWebAddress(mediaPath.trimmed())) {
        return {};
    }
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config) {
        return {};
    }
    return config->providerForKind(kindToken(type)).value_or(QString()).trimmed();
}

QString MediaCacheContentKey::compute(const std::optional<QString>& providerKey, const QString& mediaPath,
                                      MessageType type) {
    // An image with provider "local" and path " /a/b.png " gives "image|local|/a/b.png". A leading
    // slash is kept, so "a/b.png" has a different key.
    return kindToken(type) + QLatin1Char('|') + effectiveProviderKey(providerKey, mediaPath, type) +
           QLatin1Char('|') + mediaPath.trimmed();
}

QString MediaCacheContentKey::stateKey(const std::optional<QString>& providerKey, const QString& mediaPath,
                                       MediaCacheScope scope, MessageType type) {
    return mediaCacheScopeName(scope) + QLatin1Char('|') + compute(providerKey, mediaPath, type);
}

quint32 MediaCacheContentKey::fnv1a32(const QString& text) {
    // The hash relies on unsigned arithmetic wrapping modulo 2^32. Empty text returns the starting
    // value. Each 16-bit unit is mixed in whole, so only ASCII text gives the same result as
    // hashing its UTF-8 bytes.
    quint32 hash = 2166136261u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

bool MediaCacheContentKey::isLikelyRemotePath(const std::optional<QString>& text) {
    if (!text) {
        return false;
    }
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (isWebAddress(trimmed)) {
        return true;
    }
    if (trimmed.startsWith(QLatin1Char('/'))) {
        trimmed.remove(0, 1);
    }
    const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
    // Just the first segment counts: "/videos/a/b.mp4" is looked up as "videos", and a path
    // without a slash is looked up whole.
    return UploadConfig::mediaFolders().contains(slash < 0 ? trimmed : trimmed.left(slash));
}

QString MediaCacheContentKey::lastName(const QString& trimmedPath) {
    // Parsing as a URL leaves out the query and fragment, so "/v/My%20Clip.mp4?t=1" gives "My
    // Clip.mp4". Decoding follows the split, so an encoded "%2F" does not divide the path but can
    // appear as a slash in the returned name.
    const QUrl url(trimmedPath, QUrl::TolerantMode);
    if (url.isValid()) {
        QString path = url.path(QUrl::FullyEncoded);
        if (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        if (!path.isEmpty()) {
            const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            return QUrl::fromPercentEncoding(segment.toUtf8());
        }
    }
    return trimmedPath.mid(trimmedPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString MediaCacheContentKey::extension(const QString& lastName) {
    static const QRegularExpression shortAlphanumeric(QStringLiteral("^\\.[A-Za-z0-9]{1,10}$"));
    const qsizetype dot = lastName.lastIndexOf(QLatin1Char('.'));
    // A leading dot belongs to the name and a trailing dot has nothing after it, so ".png" and
    // "clip." both have no extension.
    if (dot <= 0 || dot == lastName.size() - 1) {
        return {};
    }
    const QString candidate = lastName.mid(dot);
    return shortAlphanumeric.match(candidate).hasMatch() ? candidate : QString();
}

QString MediaCacheContentKey::basenameWithoutExtension(const QString& lastName) {
    const qsizetype dot = lastName.lastIndexOf(QLatin1Char('.'));
    // Cuts at the last dot even if extension() rejects what follows: "a.b-c" becomes "a" with no
    // extension. The hash in the file name still covers the full path.
    QString base = dot > 0 ? lastName.left(dot) : lastName;
    // A separator can still be here after percent-decoding, and the whole base is then given up
    // for a fixed word.
    if (base.contains(QLatin1Char('/')) || base.contains(QLatin1Char('\\'))) {
        return QStringLiteral("media");
    }
    // Replacement is one for one, so an emoji made of two surrogate halves becomes two
    // underscores.
    for (QChar& c : base) {
        if (!isSafeNameChar(c)) {
            c = u'_';
        }
    }
    return base.left(maxBaseNameLength);
}

QString MediaCacheContentKey::fileBaseName(const std::optional<QString>& providerKey,
                                           const QString& mediaPath, MessageType type) {
    const QString name = lastName(mediaPath.trimmed());
    const QString base = basenameWithoutExtension(name);
    // The hash is written as plain decimal without padding. A path ending in "/" has an empty last
    // name and falls back to "media", giving the hash, then "_media".
    return QString::number(fnv1a32(compute(providerKey, mediaPath, type))) + QLatin1Char('_') +
           (base.isEmpty() ? QStringLiteral("media") : base) + extension(name);
}

std::optional<QString> MediaCacheContentKey::filePathIn(const QString& contentDir,
                                                        const std::optional<QString>& providerKey,
                                                        const QString& mediaPath, MessageType type) {
    const QString kindDir = QDir::cleanPath(contentDir + QLatin1Char('/') + kindToken(type));
    // cleanPath resolves "." and ".." before the comparison below, so the check sees the final
    // location. Both sides use "/" at that point; native separators are put in only on return.
    const QString path =
        QDir::cleanPath(kindDir + QLatin1Char('/') + fileBaseName(providerKey, mediaPath, type));
    const QString parent = QFileInfo(path).path();
    if (parent != kindDir || !path.startsWith(kindDir + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(path);
}

std::optional<QString> MessageMediaRefs::deriveVideoPosterPath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (!MediaCacheContentKey::isLikelyRemotePath(trimmed)) {
        return std::nullopt;
    }
    QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString urlPath = url.path(QUrl::FullyEncoded);
    // The extension is taken from the last segment only: "/v/a.b/clip" has none.
    const qsizetype segment = urlPath.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = urlPath.lastIndexOf(QLatin1Char('.'));
    // With a media folder in front, "clip.mp4?t=1" becomes "clip_poster.jpg?t=1", as only the path
    // part of the URL changes. A dot that opens the last segment, as in ".mp4", is not an
    // extension, and the suffix is appended instead.
    if (dot > segment) {
        url.setPath(urlPath.left(dot) + QStringLiteral("_poster.jpg"), QUrl::TolerantMode);
        return url.toString(QUrl::FullyEncoded);
    }
    return trimmed + QStringLiteral("_poster.jpg");
}

QList<MessageMediaRef> MessageMediaRefs::fromMessage(const ChatMessage& message) {
    QList<MessageMediaRef> refs;
    if (message.type == MessageType::text || message.type == MessageType::linkCard || !message.media) {
        return refs;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    // A path that does not look remote gets no reference, though a video can still contribute its
    // poster below.
    if (MediaCacheContentKey::isLikelyRemotePath(path)) {
        refs.append({MediaCacheContentKey::compute(media.providerKey, path, message.type)});
    }
    if (message.type != MessageType::video) {
        return refs;
    }
    // The stored poster is preferred, then the thumbnail, then a name derived from the video path.
    // Only blank values move on to the next source: a poster that is set but not remote ends the
    // search and adds no reference.
    QString poster = media.posterPath.value_or(QString()).trimmed();
    if (poster.isEmpty()) {
        poster = media.thumbnailPath.value_or(QString()).trimmed();
    }
    if (poster.isEmpty()) {
        poster = deriveVideoPosterPath(path).value_or(QString());
    }
    if (!poster.isEmpty() && MediaCacheContentKey::isLikelyRemotePath(poster)) {
        // Keyed as an image, so the poster shares its key with the same picture sent in an image
        // message under the same provider.
        refs.append({MediaCacheContentKey::compute(media.providerKey, poster, MessageType::image)});
    }
    return refs;
}

/*
 * Works out the address a square picture loads from and, for images, the address of its smaller
 * copy. The full address is resolved first and then has its ending swapped if the MIME type or
 * file extension marks an image; other media keep the full address. These are string operations,
 * so whether the smaller copy exists is not checked.
 */
#include "uploads/square_media_display.h"

#include "models/upload_config.h"

#include <QStringList>
#include <QUrl>

QString resolveSquareImageThumbnailUrl(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    QUrl parsed(trimmed, QUrl::TolerantMode);
    if (!parsed.isValid()) {
        return trimmed;
    }
    const QString path = parsed.path(QUrl::FullyEncoded);
    const int segmentStart = path.lastIndexOf(u'/') + 1;
    const int dot = path.lastIndexOf(u'.');
    // "/c/p.png?x=1" becomes "/c/p_thumb.jpg?x=1". A dot in a folder name, as in "/v1.2/p", does
    // not count, and the address is returned unchanged.
    if (dot < segmentStart) {
        return trimmed;
    }
    parsed.setPath(path.left(dot) + QStringLiteral("_thumb.jpg"), QUrl::TolerantMode);
    return parsed.toString(QUrl::FullyEncoded);
}

QString SquareMediaDisplay::displayUrl() const {
    const QString path = m_media.path.trimmed();
    if (path.isEmpty() || path.startsWith(QStringLiteral("http://")) ||
        path.startsWith(QStringLiteral("https://"))) {
        return path;
    }
    return UploadConfig::resolveMediaUrl(path, m_media.providerKey.value_or(QString()));
}

bool SquareMediaDisplay::supportsThumbnail() const {
    const QString mimeType = m_media.mimeType.value_or(QString()).trimmed().toLower();
    if (mimeType.startsWith(QStringLiteral("image/"))) {
        return true;
    }
    static const QStringList extensions{QStringLiteral(".gif"),  QStringLiteral(".jpg"),
                                        QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                        QStringLiteral(".webp"), QStringLiteral(".bmp")};
    // Consulted when the MIME type does not start with "image/"; lower-casing lets ".PNG" match.
    const QString path = m_media.path.trimmed().toLower();
    for (const QString& extension : extensions) {
        if (path.endsWith(extension)) {
            return true;
        }
    }
    return false;
}

QString SquareMediaDisplay::thumbnailDisplayUrl() const {
    const QString address = displayUrl();
    return supportsThumbnail() ? resolveSquareImageThumbnailUrl(address) : address;
}

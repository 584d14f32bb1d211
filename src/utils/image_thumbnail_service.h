#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// JPEG thumbnails of pictures: for the derived thumbnail upload and for the local preview of a picture
// being sent. Decoding is bounded (BoundedImageDecoder). The two byte operations are pure and meant for
// worker threads; createTempLocalThumbnail moves its work to one itself. None of them throws.
class ImageThumbnailService {
public:
    static constexpr int longSide = 480;
    static constexpr int jpegQuality = 75;
    static constexpr const char* previewPrefix = "chat_img_thumb_";

    // The picture scaled, aspect kept, so that its longer side is 480 px (smaller pictures are enlarged;
    // a square's width decides), as JPEG of quality 75. Empty for empty, undecodable or oversized bytes.
    static QByteArray generateThumbnailBytesFromData(const QByteArray& bytes);
    // The same from a file; empty for a blank path or a missing file.
    static QByteArray tryGenerateThumbnailBytes(const QString& path);

    // Writes the thumbnail of `sourcePath` as "chat_img_thumb_<cacheKey>.jpg" in previewDirectory(),
    // replacing a file of that name, and gives its full path; nothing when no thumbnail could be made or
    // written. The key must be letters, digits, "-" or "_" (a client message id is): anything else could
    // name a file elsewhere and gives nothing. The caller deletes the file when it is no longer needed.
    static QCoro::Task<std::optional<QString>> createTempLocalThumbnail(QString sourcePath, QString cacheKey);

    // The application's own cache folder for previews, private to the system user. Not the shared
    // temporary directory, where other users can see, pre-create or replace predictable names.
    static QString previewDirectory();
    // Whether a cache key may become part of a file name.
    static bool isSafeCacheKey(const QString& cacheKey);
    // The synchronous body of createTempLocalThumbnail, for a worker thread.
    static std::optional<QString> writeTempLocalThumbnail(const QString& sourcePath, const QString& cacheKey);
};

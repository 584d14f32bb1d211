#pragma once

#include <QByteArray>
#include <QString>

// JPEG thumbnails of pictures, for the derived thumbnail upload. Pure functions: safe on a worker thread.
class ImageThumbnailService {
public:
    static constexpr int longSide = 480;
    static constexpr int jpegQuality = 75;

    // The picture scaled, aspect kept, so that its longer side is 480 px (smaller pictures are enlarged;
    // a square's width decides), as JPEG of quality 75. Empty for empty or undecodable bytes.
    static QByteArray generateThumbnailBytesFromData(const QByteArray& bytes);
    // The same from a file; empty for a blank path or a missing file.
    static QByteArray tryGenerateThumbnailBytes(const QString& path);
};

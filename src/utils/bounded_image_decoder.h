#pragma once

#include "utils/log_area.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Decodes pictures from untrusted bytes with a ceiling on memory: the header's dimensions are checked
// before any pixel buffer exists, and the reader itself carries an allocation limit for formats whose
// header lies. Pure: safe on a worker thread, which is where callers run it.
class BoundedImageDecoder {
public:
    // 256 MiB: a 64-megapixel picture at 4 bytes per pixel.
    static constexpr qint64 maxDecodedBytes = 256LL * 1024 * 1024;

    // Whether a picture of that size may be decoded (4 bytes per pixel assumed, whatever the format).
    static bool fitsLimit(const QSize& size);

    // The picture, or a null image for empty, undecodable or oversized input. An oversized header is
    // logged under `tag` in the caller's log area and refused before decoding starts.
    static QImage decode(const QByteArray& bytes, const QString& tag, LogArea area = kFileLogArea);
};

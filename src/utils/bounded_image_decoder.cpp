/*
 * Turns encoded bytes into a QImage within a fixed memory budget: the size stated in the header is
 * checked first, and pixels are read only if it passes.
 */
#include "utils/bounded_image_decoder.h"

#include "utils/log.h"

#include <QBuffer>
#include <QImageReader>

bool BoundedImageDecoder::fitsLimit(const QSize& size) {
    if (size.width() < 1 || size.height() < 1) {
        return false;
    }
    // Widened to 64 bits before multiplying: 65536 x 65536 would overflow an int, while 8192 x
    // 8192 x 4 is exactly the limit and passes.
    return qint64(size.width()) * qint64(size.height()) * 4 <= maxDecodedBytes;
}

QImage BoundedImageDecoder::decode(const QByteArray& bytes, const QString& tag, LogArea area) {
    if (bytes.isEmpty()) {
        return {};
    }
    QByteArray data = bytes; // shared, not copied: QBuffer needs a non-const array
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int(maxDecodedBytes / (1024 * 1024)));
    // The header alone: a few dozen bytes may claim a picture of many gigabytes.
    const QSize claimed = reader.size();
    // A header that yields no valid size goes on to read(), where the allocation limit still
    // applies.
    if (claimed.isValid() && !fitsLimit(claimed)) {
        logDebug(tag,
                 QStringLiteral("picture refused: %1 x %2 is above the decoding limit")
                     .arg(claimed.width())
                     .arg(claimed.height()),
                 area);
        return {};
    }
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
        return {};
    }
    return picture;
}

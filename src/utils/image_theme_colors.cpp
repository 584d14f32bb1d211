/*
 * Lists the coarse colours of a picture by how often they occur. extract decodes the bytes, uses a
 * second reader on them to learn about their orientation, turns the image if needed and hands it
 * to fromImage. That samples a grid 100 wide directly from the source instead of making a scaled
 * copy, with scaledHeight giving the number of rows.
 */
#include "utils/image_theme_colors.h"

#include "utils/bounded_image_decoder.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ImageThemeColors {

namespace {

constexpr int kWidth = 100;

// Qt builds the other orientations from these three bits, with the rotation last: a turn by 270
// degrees is mirror, flip and rotate by 90 together.
QImage upright(QImage image, QImageIOHandler::Transformations t) {
    if (t & QImageIOHandler::TransformationMirror) {
        image = image.mirrored(true, false);
    }
    if (t & QImageIOHandler::TransformationFlip) {
        image = image.mirrored(false, true);
    }
    if (t & QImageIOHandler::TransformationRotate90) {
        image = image.transformed(QTransform().rotate(90));
    }
    return image;
}

} // namespace

qint64 scaledHeight(qint64 width, qint64 height) {
    // A null image has width 0, so it gives no rows and an empty list instead of a division by
    // zero.
    if (width <= 0) {
        return 0;
    }
    return static_cast<qint64>(std::llround(double(kWidth) * double(height) / double(width)));
}

QList<quint32> fromImage(const QImage& source) {
    const qint64 w = source.width();
    const qint64 h = source.height();
    const qint64 th = scaledHeight(w, h);
    // A tall, narrow picture grows when scaled to 100 wide: the same ceiling as decoding holds.
    if (th > 0 && !BoundedImageDecoder::fitsLimit(QSize(kWidth, int(std::min<qint64>(th, INT_MAX))))) {
        throw std::runtime_error("Failed to decode image");
    }
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QHash<quint32, qint64> counts;
    QList<quint32> order;
    const bool same = w == kWidth && h == th;
    for (qint64 y = 0; y < th; ++y) {
        // Picks the nearest earlier row: a picture of 300 x 200 has 67 rows here, and row 66 reads
        // source row 197.
        const int sy = same ? int(y) : int(y * h / th);
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
        for (qint64 x = 0; x < kWidth; ++x) {
            const int sx = same ? int(x) : int(x * w / kWidth);
            const QRgb px = line[sx];
            // Integer division drops the remainder, so 200 becomes 192. Alpha is forced to opaque.
            const quint32 colour = 0xFF000000u | quint32(qRed(px) / 32 * 32) << 16 |
                                   quint32(qGreen(px) / 32 * 32) << 8 | quint32(qBlue(px) / 32 * 32);
            auto found = counts.find(colour);
            if (found == counts.end()) {
                counts.insert(colour, 1);
                order.append(colour);
            } else {
                ++*found;
            }
        }
    }
    // order holds the colours as first met, and the stable sort keeps that order for equal counts.
    std::stable_sort(order.begin(), order.end(),
                     [&counts](quint32 a, quint32 b) { return counts.value(a) > counts.value(b); });
    return order;
}

QList<quint32> extract(const QByteArray& bytes) {
    QImage image = BoundedImageDecoder::decode(bytes, QStringLiteral("ImageThemeColors"));
    if (image.isNull()) {
        throw std::runtime_error("Failed to decode image");
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The decoder reads with the reader's default; turn upright only when that default did not.
    if (reader.autoTransform()) {
        return fromImage(image);
    }
    return fromImage(upright(std::move(image), reader.transformation()));
}

} // namespace ImageThemeColors

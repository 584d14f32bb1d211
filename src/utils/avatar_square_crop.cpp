/*
 * Turns encoded picture bytes into a centred square JPEG and the matching image, giving an empty
 * Result when decoding, cutting or encoding fails.
 */
#include "utils/avatar_square_crop.h"

#include "utils/bounded_image_decoder.h"

#include <QBuffer>

#include <algorithm>

QRect AvatarSquareCrop::centeredSquare(const QSize& pictureSize) {
    const int side = std::min(pictureSize.width(), pictureSize.height());
    if (side < 1) {
        return {};
    }
    // A 1920x1081 picture has side 1081 and a surplus of 839, so the corner is at (419, 0).
    return QRect((pictureSize.width() - side) / 2, (pictureSize.height() - side) / 2, side, side);
}

int AvatarSquareCrop::outputSide(const QSize& pictureSize) {
    // An empty picture yields a null rectangle of width 0, hence side 0.
    return std::min(centeredSquare(pictureSize).width(), maxSide);
}

AvatarSquareCrop::Result AvatarSquareCrop::centerCropSquareBytes(const QByteArray& bytes) {
    const QImage picture = BoundedImageDecoder::decode(bytes, QStringLiteral("[AvatarUpload]"));
    if (picture.isNull()) {
        return {};
    }
    const QRect square = centeredSquare(picture.size());
    if (square.isEmpty()) {
        return {};
    }
    QImage cut = picture.copy(square);
    // Only shrinks: a square of 600 stays 600, one of 3000 becomes 1024.
    if (square.width() > maxSide) {
        cut = cut.scaled(maxSide, maxSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray out;
    QBuffer buffer(&out);
    if (cut.isNull() || !buffer.open(QIODevice::WriteOnly) || !cut.save(&buffer, "JPEG", jpegQuality) ||
        out.isEmpty()) {
        return {};
    }
    return {out, cut};
}

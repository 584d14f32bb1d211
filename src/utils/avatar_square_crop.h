#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

// The centred square cut of an avatar: the largest square in the middle of the picture, at most
// 1024 x 1024, as JPEG of quality 85. Pure: the cut runs on a worker thread.
class AvatarSquareCrop {
public:
    static constexpr int maxSide = 1024;
    static constexpr int jpegQuality = 85;

    struct Result {
        QByteArray jpeg;
        QImage preview; // the cut picture as encoded, for the confirmation
    };

    // The square of side min(width, height) whose corner is at the halved (rounded down) surplus; an
    // empty rectangle for a picture with a side of 0.
    static QRect centeredSquare(const QSize& pictureSize);
    // The side of the result: the square's side, reduced to 1024 when larger.
    static int outputSide(const QSize& pictureSize);
    // Decodes (bounded), cuts, scales and encodes; empty jpeg for undecodable or oversized bytes.
    static Result centerCropSquareBytes(const QByteArray& bytes);
};

#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtGlobal>

// The dominant colours of a picture, for a theme taken from the background: the picture upright, scaled
// without smoothing to 100 wide, each channel cut to a multiple of 32, colours ordered by how often they
// occur. Pure; runs on a worker.
namespace ImageThemeColors {

// Opaque ARGB colours, most frequent first (first appearance breaks ties). Throws std::runtime_error with
// "Failed to decode image" for bytes that are no picture, and when the scaled picture would exceed the
// bounded decoder's limit.
QList<quint32> extract(const QByteArray& bytes);

// The same for a decoded, upright picture.
QList<quint32> fromImage(const QImage& upright);

// The scaled height for a picture of `width` x `height`: 100 x height / width, halves away from zero.
qint64 scaledHeight(qint64 width, qint64 height);

} // namespace ImageThemeColors

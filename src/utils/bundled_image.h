#pragma once

#include <QImage>
#include <QString>

// A picture shipped inside the executable (":/assets/..."), read by the built-in decoder its name's suffix
// names. A plain QImage/QPixmap load first offers the file to every image format plugin, which loads all of
// them (and their libraries) into the process; bundled pictures are known PNGs and need none of that.
QImage readBundledImage(const QString& path);

// Starts decoding `path` on a thread of its own, for a picture the first frame shows: the next
// readBundledImage(path) takes that result, waiting for it if it is not done yet.
void prefetchBundledImage(const QString& path);

#pragma once

#include <QImage>
#include <QString>

// A picture shipped inside the executable (":/assets/..."), read by the built-in decoder its name's suffix
// names. A plain QImage/QPixmap load first offers the file to every image format plugin, which loads all of
// them (and their libraries) into the process; bundled pictures are known PNGs and need none of that.
QImage readBundledImage(const QString& path);

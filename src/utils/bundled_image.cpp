#include "utils/bundled_image.h"

#include <QFileInfo>
#include <QImageReader>

QImage readBundledImage(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return QImage();
    }
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

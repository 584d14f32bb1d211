#include "utils/image_thumbnail_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

QByteArray ImageThumbnailService::generateThumbnailBytesFromData(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    const QImage picture = QImage::fromData(bytes);
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
        return {};
    }
    const QImage scaled = picture.width() < picture.height()
                              ? picture.scaledToHeight(longSide, Qt::SmoothTransformation)
                              : picture.scaledToWidth(longSide, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", jpegQuality)) {
        return {};
    }
    return out;
}

QByteArray ImageThumbnailService::tryGenerateThumbnailBytes(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QFile file(trimmed);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return generateThumbnailBytesFromData(file.readAll());
}

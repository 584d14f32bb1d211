/*
 * Turns picture bytes or a picture file into a small JPEG, and can store that JPEG as a preview
 * file in the cache folder. Bytes pass through the bounded decoder, one smooth scaling step and an
 * in-memory JPEG encoder; the file path merely reads the bytes and joins the same route. The
 * storing path checks the key first, then makes the thumbnail, prepares the folder and writes, and
 * stops at the first step that fails. The class keeps no state: failures come back as empty bytes
 * or an empty optional.
 */
#include "utils/image_thumbnail_service.h"

#include "utils/bounded_image_decoder.h"
#include "utils/log.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kTag = QStringLiteral("[ImageThumbnail]");

} // namespace

QByteArray ImageThumbnailService::generateThumbnailBytesFromData(const QByteArray& bytes) {
    const QImage picture = BoundedImageDecoder::decode(bytes, kTag, LogArea::media);
    if (picture.isNull()) {
        return {};
    }
    // Only the longer side is given; Qt derives the other from the aspect ratio. A 1200x800
    // picture becomes 480x320, and an 800x1200 one becomes 320x480.
    const QImage scaled = picture.width() < picture.height()
                              ? picture.scaledToHeight(longSide, Qt::SmoothTransformation)
                              : picture.scaledToWidth(longSide, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    // The order matters: the buffer has to be open before save() can write to it. Bytes left by an
    // encoder that failed midway are dropped, because an empty array is returned instead of `out`.
    if (scaled.isNull() || !buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", jpegQuality)) {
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

QString ImageThumbnailService::previewDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/previews");
}

bool ImageThumbnailService::isSafeCacheKey(const QString& cacheKey) {
    // With the prefix and ".jpg" around it, a key of 128 characters gives a file name of 147,
    // within the 255 that common file systems allow.
    if (cacheKey.isEmpty() || cacheKey.size() > 128) {
        return false;
    }
    // Plain ASCII ranges rather than QChar::isLetter(), which would admit accented and other
    // non-Latin letters. Dots and slashes fail too, so "../x" is refused at its first character.
    for (const QChar c : cacheKey) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::optional<QString> ImageThumbnailService::writeTempLocalThumbnail(const QString& sourcePath,
                                                                      const QString& cacheKey) {
    if (!isSafeCacheKey(cacheKey)) {
        logDebug(kTag, QStringLiteral("createTempLocalThumbnail refused a cache key unfit for a file name"),
                 LogArea::media);
        return std::nullopt;
    }
    const QByteArray thumbnail = tryGenerateThumbnailBytes(sourcePath);
    if (thumbnail.isEmpty()) {
        return std::nullopt;
    }
    const QString folder = previewDirectory();
    // mkpath() also succeeds when the folder is already there, so the permissions below are set
    // again on every call, not just when the folder is created.
    if (!QDir().mkpath(folder)) {
        logDebug(kTag, QStringLiteral("createTempLocalThumbnail failed: cannot create the preview folder"),
                 LogArea::media);
        return std::nullopt;
    }
    // The previews show the user's own pictures: never written where others may read them.
    if (!QFile::setPermissions(folder,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        logDebug(kTag,
                 QStringLiteral("createTempLocalThumbnail failed: cannot make the preview folder owner-only"),
                 LogArea::media);
        return std::nullopt;
    }
    const QString path =
        QDir(folder).filePath(QLatin1String(previewPrefix) + cacheKey + QStringLiteral(".jpg"));
    // Written beside and renamed over: a reader never sees half a file, and a file of that name is
    // replaced rather than written through.
    QSaveFile out(path);
    // Comparing the count catches a short write. The target changes only in commit(); after an
    // earlier failure the destructor of QSaveFile discards the temporary file and an existing
    // preview stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(thumbnail) != thumbnail.size() || !out.commit()) {
        logDebug(kTag, QStringLiteral("createTempLocalThumbnail failed: %1").arg(out.errorString()),
                 LogArea::media);
        return std::nullopt;
    }
    return QFileInfo(path).absoluteFilePath();
}

QCoro::Task<std::optional<QString>> ImageThumbnailService::createTempLocalThumbnail(QString sourcePath,
                                                                                    QString cacheKey) {
    // The lambda captures its own copies of both strings, so the worker does not depend on the
    // coroutine's frame staying alive.
    QFuture<std::optional<QString>> work =
        QtConcurrent::run([sourcePath, cacheKey] { return writeTempLocalThumbnail(sourcePath, cacheKey); });
    // Suspends this coroutine instead of blocking its thread while the picture is decoded and
    // written.
    const std::optional<QString> written = co_await std::move(work);
    co_return written;
}

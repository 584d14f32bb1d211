/*
 * Opens the viewer for a tapped picture bubble, with the picture's EXIF map when one can be read.
 * open() first waits for exifBytes() to collect the bytes, then for the EXIF reader, and only
 * after both waits checks that the window and the bubble are still there. The content then picks
 * one of four viewer forms. Failing to find bytes or EXIF data doesn't stop the viewer, which
 * opens without the map.
 */
#include "widgets/message_bubble/media/message_picture_opener.h"

#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
#include "widgets/media/image_lightbox.h"
#include "widgets/media/progressive_image_lightbox.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// EXIF sits at the start of a picture file, but exiv2 wants the whole file to tell its format apart.
constexpr qint64 kMaxExifFileBytes = 64LL * 1024 * 1024;

// An unset or blank path counts as missing, as does one whose file has since been removed from
// disk.
bool existingFile(const std::optional<QString>& path) {
    return path && !path->trimmed().isEmpty() && QFileInfo::exists(*path);
}

} // namespace

namespace MessagePictureOpener {

// Parameters are taken by value since the coroutine can suspend while the caller's copies go away.
// The sources are tried from best to poorest, and the first usable one wins.
QCoro::Task<QByteArray> exifBytes(MessagePictureContent content, std::optional<QByteArray> mediaBytes) {
    if (mediaBytes && !mediaBytes->isEmpty()) {
        co_return *mediaBytes;
    }
    QString file;
    if (existingFile(content.fullLocal)) {
        file = *content.fullLocal;
    } else if (existingFile(content.localThumbnail)) {
        file = *content.localThumbnail;
    } else if (!content.remote && content.draw == MessagePictureContent::Draw::localFile &&
               !content.storedPath.isEmpty()) {
        // Only the user's own unsent picture: a local path of any other message is never opened.
        file = content.storedPath;
    }
    if (file.isEmpty()) {
        co_return QByteArray();
    }
    PageWait<QByteArray> reading = whilePageLives(QCoreApplication::instance(), QtConcurrent::run([file] {
        QFile in(file);
        // An unreadable or oversized file gives empty bytes, which open() treats as having no EXIF
        // data.
        if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxExifFileBytes) {
            return QByteArray();
        }
        return in.read(kMaxExifFileBytes);
    }));
    const QByteArray bytes = co_await std::move(reading);
    co_return bytes;
}

QCoro::Task<> open(QPointer<QWidget> window, MessagePictureContent content, std::optional<QByteArray> mediaBytes,
                   MediaCacheScope scope, QPointer<MediaCacheService> mediaCache, std::function<bool()> stillShown) {
    PageWait<QByteArray> collecting = whilePageLives(window, exifBytes(content, mediaBytes));
    const QByteArray bytes = co_await std::move(collecting);
    std::optional<ExifMap> exif;
    // Without bytes there is nothing to parse, so the second wait is skipped and exif stays unset.
    if (!bytes.isEmpty()) {
        PageWait<std::optional<ExifMap>> reading = whilePageLives(window, ExifReader::readInBackground(bytes));
        exif = co_await std::move(reading);
    }
    // Checked after the waits, not before: the user may have closed the window or scrolled to
    // another chat while the file was being read. An empty stillShown counts as still shown.
    if (!window || (stillShown && !stillShown())) {
        co_return;
    }
    const QString heroTag = content.heroTag();
    // The existence test is passed in as a function, so the choice reflects the disk at this
    // moment and not at the time the row was laid out.
    switch (content.viewer([](const QString& path) { return QFileInfo::exists(path); })) {
    case MessagePictureContent::Viewer::bytes:
        ImageLightbox::open(window, content.fullSource, mediaBytes, heroTag, exif);
        break;
    case MessagePictureContent::Viewer::fullFile:
        // Dereferences fullLocal, so viewer() must choose this case only when that path is set.
        ImageLightbox::open(window, *content.fullLocal, std::nullopt, heroTag, exif);
        break;
    case MessagePictureContent::Viewer::progressive:
        ProgressiveImageLightbox::open(window,
                                       {heroTag, content.previewSource, content.fullSource, content.storedPath,
                                        content.providerKey, scope, exif},
                                       mediaCache);
        break;
    case MessagePictureContent::Viewer::localPath:
        // Another person's local path names a file on this machine that message must not open.
        ImageLightbox::open(window, content.draw == MessagePictureContent::Draw::localFile ? content.storedPath
                                                                                         : QString(),
                            std::nullopt, heroTag, exif);
        break;
    }
}

} // namespace MessagePictureOpener

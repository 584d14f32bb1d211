/*
 * Opens a viewer page and loads its picture from bytes in memory, a file or the web. The
 * constructor picks the source and starts a detached coroutine, which awaits the matching loader
 * and passes the result to setPicture. Bytes and files are decoded on a worker thread, while web
 * pictures come through the network image cache. A file that cannot be opened or a fetch without a
 * result ends as a null image, not as an error.
 */
#include "widgets/media/image_lightbox.h"

#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/bounded_image_decoder.h"
#include "utils/network_image_cache.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString kImageLightboxTag = QStringLiteral("[PictureViewer]");
// A picture file larger than this is not read.
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
} // namespace

namespace ViewerPictures {

// Taken by value, as in the other loaders: a reference could dangle once the coroutine is
// suspended.
QCoro::Task<QImage> fromBytes(QByteArray bytes) {
    PageWait<QImage> decoding =
        whilePageLives(
            QCoreApplication::instance(), QtConcurrent::run([bytes] { return BoundedImageDecoder::decode(bytes, kImageLightboxTag); }));
    const QImage image = co_await std::move(decoding);
    co_return image;
}

QCoro::Task<QImage> fromFile(QString path) {
    PageWait<QImage> decoding = whilePageLives(QCoreApplication::instance(), QtConcurrent::run([path] {
        QFile file(path);
        // A file of exactly the limit is still read. The read below is capped too, in case the
        // file grows after this check.
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
            return QImage();
        }
        return BoundedImageDecoder::decode(file.read(kMaxFileBytes), kImageLightboxTag);
    }));
    const QImage image = co_await std::move(decoding);
    co_return image;
}

QCoro::Task<QImage> fromWeb(QString url) {
    PageWait<std::optional<QImage>> fetching = whilePageLives(QCoreApplication::instance(), NetworkImageCache::instance().load(url));
    const std::optional<QImage> image = co_await std::move(fetching);
    co_return image.value_or(QImage());
}

} // namespace ViewerPictures

ImageLightbox::Source ImageLightbox::sourceFor(const QString& path, const std::optional<QByteArray>& bytes) {
    // Bytes win over any path, even when the array is empty.
    if (bytes) {
        return Source::bytes;
    }
    const QString lower = path.trimmed().toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        return Source::web;
    }
    return lower.isEmpty() ? Source::none : Source::file;
}

ImageLightbox* ImageLightbox::open(QWidget* window, const QString& path, std::optional<QByteArray> bytes,
                                   const QString& heroTag, std::optional<ExifMap> exif) {
    auto* page = new ImageLightbox(window, path, std::move(bytes), heroTag, std::move(exif));
    page->present();
    return page;
}

ImageLightbox::ImageLightbox(QWidget* window, QString path, std::optional<QByteArray> bytes,
                             const QString& heroTag, std::optional<ExifMap> exif)
    : PictureViewerPage(window, heroTag, std::move(exif))
    , m_path(std::move(path))
    , m_bytes(std::move(bytes)) {
    // The lambda captures nothing because it is gone when the constructor returns; parameters are
    // copied into the coroutine and last as long as it does.
    auto loading = [](QPointer<ImageLightbox> self, Source source, QString path,
                      QByteArray bytes) -> QCoro::Task<> {
        QImage image;
        if (source == Source::bytes) {
            PageWait<QImage> decoding = whilePageLives(self, ViewerPictures::fromBytes(bytes));
            image = co_await std::move(decoding);
        } else if (source == Source::web) {
            // Trimmed to match sourceFor, which ignores blanks around the address; a file path is
            // passed on unchanged.
            PageWait<QImage> fetching = whilePageLives(self, ViewerPictures::fromWeb(path.trimmed()));
            image = co_await std::move(fetching);
        } else if (source == Source::file) {
            PageWait<QImage> reading = whilePageLives(self, ViewerPictures::fromFile(path));
            image = co_await std::move(reading);
        }
        // The page may have been destroyed during the wait; the pointer is then null and the
        // picture is dropped.
        if (!self) {
            co_return;
        }
        // Reached after failures too, so loading ends in every case. With Source::none nothing is
        // awaited, and this runs inside the constructor, before present().
        self->m_loading = false;
        self->setPicture(image);
    };
    spawnDetached(this, loading(QPointer<ImageLightbox>(this), source(), m_path, m_bytes.value_or(QByteArray())),
                  kImageLightboxTag);
}

/*
 * Loads, scales and keeps the decoded picture of each message bubble, one cache entry per message
 * id. ensure() records a loading or held entry and starts the load coroutine; that fetches or
 * decodes away from the UI thread and hands its result to finish(), which stores it and emits
 * changed. picture() only reads what is there, so painting can call it freely. The source key ties
 * the steps together: a late result is kept only if its key still matches the entry. Addresses the
 * reader has allowed sit in their own set, which clear() leaves alone.
 */
#include "widgets/message_bubble/media/message_picture_images.h"

#include "services/media_cache_service.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/bounded_image_decoder.h"
#include "utils/network_image_cache.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kMessagePictureImagesTag = QStringLiteral("[MessagePicture]");
// Costs are in kilobytes: about 48 MB of bubble pictures.
constexpr int kCacheKilobytes = 48 * 1024;
// Bubble pictures are kept at twice the box for sharp drawing on dense screens.
const QSize kKeptSize(MessagePictureContent::maxWidth * 2, MessagePictureContent::maxHeight * 2);
// A picture file larger than this is not read for a bubble.
constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

// Turns a decoded image into what the cache keeps. A null image becomes a failed picture. A larger
// one is shrunk to fit the kept box with its ratio intact, a smaller one is never enlarged. With a
// kept box of 600 x 400, say, a 3000 x 1000 image is stored as 600 x 200, while naturalSize still
// says 3000 x 1000.
MessagePictureImages::Picture scaledForBubble(const QImage& image) {
    MessagePictureImages::Picture picture;
    if (image.isNull()) {
        picture.status = MessagePictureImages::Status::failed;
        return picture;
    }
    picture.status = MessagePictureImages::Status::ready;
    picture.naturalSize = image.size();
    picture.image = image.width() > kKeptSize.width() || image.height() > kKeptSize.height()
                        ? image.scaled(kKeptSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : image;
    return picture;
}

// Gives empty bytes for a file that can't be opened or is over the limit. The cap on read() holds
// even if the file grows after its size was checked.
QByteArray readBounded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return {};
    }
    return file.read(kMaxFileBytes);
}

// Only the service's own hosts are asked unasked; another host learns of a reader only by her click.
bool mayFetchUnasked(const QString& address, const QSet<QString>& allowed) {
    // The allowed set holds whole addresses, not hosts: a click on one picture permits nothing
    // else from the same host.
    return allowed.contains(address) ||
           MediaCacheService::mayFetch(QUrl(address), MediaCacheService::FetchOrigin::automatic);
}

// Takes the source by value because the coroutine outlives the caller's reference. Bytes and files
// are decoded on a worker; a network source leaves the switch and goes on below.
QCoro::Task<MessagePictureImages::Picture> load(MessagePictureImages::Source source) {
    using Picture = MessagePictureImages::Picture;
    switch (source.kind) {
    case MessagePictureImages::Source::Kind::bytes: {
        PageWait<Picture> decoding = whilePageLives(QCoreApplication::instance(), QtConcurrent::run(
            [bytes = source.bytes] { return MessagePictureImages::decodeForBubble(bytes, kMessagePictureImagesTag); }));
        const Picture picture = co_await std::move(decoding);
        co_return picture;
    }
    case MessagePictureImages::Source::Kind::file: {
        PageWait<Picture> decoding = whilePageLives(QCoreApplication::instance(), QtConcurrent::run([path = source.location] {
            return MessagePictureImages::decodeForBubble(readBounded(path), kMessagePictureImagesTag);
        }));
        const Picture picture = co_await std::move(decoding);
        co_return picture;
    }
    case MessagePictureImages::Source::Kind::network:
        break;
    }
    PageWait<std::optional<QImage>> fetching =
        whilePageLives(QCoreApplication::instance(), NetworkImageCache::instance().load(source.location));
    std::optional<QImage> image = co_await std::move(fetching);
    // A missing result and a null image both count as a failure here, and the second address is
    // asked only then.
    if ((!image || image->isNull()) && !source.fallback.isEmpty()) {
        PageWait<std::optional<QImage>> falling =
            whilePageLives(QCoreApplication::instance(), NetworkImageCache::instance().load(source.fallback));
        image = co_await std::move(falling);
    }
    // Scaling a large picture is not for the UI thread either.
    PageWait<Picture> scaling =
        whilePageLives(
            QCoreApplication::instance(), QtConcurrent::run([image] { return scaledForBubble(image.value_or(QImage())); }));
    const Picture picture = co_await std::move(scaling);
    co_return picture;
}

} // namespace

std::atomic<int> MessagePictureImages::s_uiThreadDecodes{0};

MessagePictureImages& MessagePictureImages::instance() {
    // Created on first use and never deleted, so no QObject is torn down during static
    // destruction.
    static MessagePictureImages* images = new MessagePictureImages;
    return *images;
}

MessagePictureImages::MessagePictureImages()
    : m_entries(kCacheKilobytes) {}

MessagePictureImages::Picture MessagePictureImages::decodeForBubble(const QByteArray& bytes, const QString& tag) {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // Only counts the call; the decode still goes ahead on whichever thread asked.
        ++s_uiThreadDecodes;
    }
    return scaledForBubble(BoundedImageDecoder::decode(bytes, tag));
}

MessagePictureImages::Picture MessagePictureImages::picture(const QString& messageId,
                                                            const QString& sourceKey) const {
    // The cache owns the entry and may evict it on a later insert, so the picture is copied out
    // and no pointer leaves this method.
    const Entry* entry = m_entries.object(messageId);
    if (!entry) {
        return {};
    }
    Picture picture = entry->picture;
    if (entry->key != sourceKey) {
        // Another source's picture: shown while this one is not loaded yet.
        picture.status = Status::none;
    }
    return picture;
}

void MessagePictureImages::ensure(const QString& messageId, const Source& source) {
    // Painting calls this again and again. Loading, ready, failed and held all end it here for the
    // same key, so a failed source isn't retried until its key changes or its entry goes.
    if (const Entry* entry = m_entries.object(messageId);
        entry && entry->key == source.key && entry->picture.status != Status::none) {
        return;
    }
    if (source.kind == Source::Kind::network) {
        if (!mayFetchUnasked(source.location, m_allowed)) {
            Picture held;
            held.status = Status::held;
            // Held is stored as an entry too, at the smallest cost, so that the row can show it
            // and the next ensure() stops at the check above.
            m_entries.insert(messageId, new Entry{source.key, held}, 1);
            return;
        }
        // The main address may be fetched but the second may not: load the first alone. The key
        // stays the same, and the cleared fallback ends the recursion after one step.
        if (!source.fallback.isEmpty() && !mayFetchUnasked(source.fallback, m_allowed)) {
            Source own = source;
            own.fallback.clear();
            ensure(messageId, own);
            return;
        }
    }
    Picture loading;
    loading.status = Status::loading;
    // Copies the old image before the insert below, which deletes the previous entry. It keeps the
    // bubble from going blank while the new source loads.
    if (const Entry* previous = m_entries.object(messageId)) {
        loading.image = previous->picture.image;
        loading.naturalSize = previous->picture.naturalSize;
    }
    // The cost is in kilobytes and at least 1. A 600 x 400 image at 4 bytes a pixel has 960000
    // bytes and costs 937; an entry without an image would otherwise cost 0 and never count
    // towards the limit.
    m_entries.insert(messageId, new Entry{source.key, loading}, qMax<qsizetype>(1, loading.image.sizeInBytes() / 1024));
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine
    // frame, while the lambda object is gone once ensure() returns.
    auto run = [](QPointer<MessagePictureImages> self, QString id, Source source) -> QCoro::Task<> {
        PageWait<Picture> loadingTask = whilePageLives(self, load(source));
        const Picture picture = co_await std::move(loadingTask);
        if (self) {
            self->finish(id, source.key, picture);
        }
    };
    spawnDetached(this, run(QPointer<MessagePictureImages>(this), messageId, source), kMessagePictureImagesTag);
}

// Stores a result unless another source has replaced its entry. An entry evicted or cleared in the
// meantime doesn't block it: the picture is then simply inserted again.
void MessagePictureImages::finish(const QString& messageId, const QString& key, const Picture& picture) {
    const Entry* current = m_entries.object(messageId);
    if (current && current->key != key) {
        return; // a newer source took over
    }
    Picture kept = picture;
    if (kept.status == Status::failed && current) {
        // A failed source shows nothing of an older one.
        kept.image = QImage();
    }
    m_entries.insert(messageId, new Entry{key, kept}, qMax<qsizetype>(1, kept.image.sizeInBytes() / 1024));
    Q_EMIT changed(messageId);
}

void MessagePictureImages::allow(const QString& messageId, const Source& source) {
    m_allowed.insert(source.location);
    if (!source.fallback.isEmpty()) {
        m_allowed.insert(source.fallback);
    }
    // The held entry has to go first, or ensure() would find its key already settled and return
    // without loading.
    m_entries.remove(messageId);
    ensure(messageId, source);
    Q_EMIT changed(messageId);
}

void MessagePictureImages::clear() {
    m_entries.clear();
}

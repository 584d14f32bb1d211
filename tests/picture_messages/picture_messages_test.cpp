// Picture messages: the cache facts of a bubble, the picture content's sources, downloads, fallbacks and
// retry veil, the EXIF reader (against pictures exiftool wrote) and the two full-screen viewers, against the
// local service's media files.

#include "main/test_registry.h"
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "models/upload_config.h"
#include "platform/exif_reader.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "services/media_cache_service.h"
#include "settings/settings_service.h"
#include "support/clock_service_timer.h"
#include "support/download_start_order.h"
#include "support/event_pump.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/manual_clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/network_image_cache.h"
#include "widgets/media/exif_info_overlay.h"
#include "widgets/media/image_lightbox.h"
#include "widgets/media/progressive_image_lightbox.h"
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_path_utils.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/message_row_layout.h"

#include "local_service/demo_pictures.h"
#include "local_service/home_endpoints.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

using namespace rows;

namespace {

// init() opens the message store and binds the media cache for this same user.
constexpr qint64 kUser = 5151;
const QString kProvider = QStringLiteral("local");

// One flat colour is enough, because the tests tell pictures apart by their pixel size.
QByteArray jpeg(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A JPEG whose tags exiftool wrote: `arguments` are its tag assignments.
QByteArray exiftoolPicture(const QTemporaryDir& dir, const QString& name, const QStringList& arguments) {
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        // Failures give empty bytes instead of ending the test here; the first check of the
        // picture then fails in the caller.
        return {};
    }
    out.write(jpeg(QSize(64, 48), Qt::darkCyan));
    out.close();
    // Without arguments exiftool is not run, and the file stays as Qt wrote it, with no EXIF data.
    if (!arguments.isEmpty()) {
        QProcess tool;
        // The option -overwrite_original makes exiftool change the file in place without leaving a
        // backup copy beside it.
        tool.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")}
                                                   << arguments << path);
        // waitForFinished() is also false when the program could not be started, so a missing tool
        // ends here too.
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
            qWarning() << "exiftool failed" << tool.readAllStandardError();
            return {};
        }
    }
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Names in exiftool's own spelling: its ModifyDate is the tag EXIF calls DateTime, and its ISO is
// read back as ISOSpeedRatings.
const QStringList kAllSix{QStringLiteral("-Model=Pelora Test Cam"), QStringLiteral("-ModifyDate=2026:03:14 09:26:53"),
                          QStringLiteral("-ISO=200"), QStringLiteral("-FNumber=2.8"),
                          QStringLiteral("-ExposureTime=1/125"), QStringLiteral("-FocalLength=4.2")};

// The path is either a storage key such as image/a/b.png or a file on this machine. With no
// thumbnail path given, the thumbnail's key is derived from it: image/a/b.png gives
// image/a/b_thumb.jpg.
ChatMessage pictureMessage(const QString& id, bool isMe, const QString& path,
                           std::optional<QString> thumbnailPath = std::nullopt) {
    ChatMessage m = message(id, isMe, QStringLiteral("[Image]"), QDateTime(), MessageType::image);
    MessageMedia media;
    media.path = path;
    media.providerKey = kProvider;
    media.thumbnailPath = std::move(thumbnailPath);
    m.media = media;
    return m;
}

ChatMessageItem itemOf(const ChatMessage& m) {
    ChatMessageItem item;
    item.message = m;
    return item;
}

// Whether a page closed (it deletes itself later, on the event loop).
template <typename T> bool closedPage(const QPointer<T>& page) {
    // Delivers the pending deletions now instead of leaving them for the event loop to reach. The
    // QPointer turns null when the page is really destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !page;
}

template <typename T> QPointer<T> findPage(QWidget& window) {
    // Null when no such page is open, which makes it usable as a wait condition. A page that is
    // closed but not yet deleted is still a child and would be found.
    return QPointer<T>(window.findChild<T*>());
}

} // namespace

class PictureMessagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void formatFileSize_data();
    void formatFileSize();
    void normalizeLocalFilePath_data();
    void normalizeLocalFilePath();
    void mediaContentKinds();
    void formatExifValue_data();
    void formatExifValue();

    void exifFromPictures();
    void exifReaderFailures();

    void snapshotQueuesOnlyTheThumbnailAtHighPriority();
    void anotherMessagesNoticeLeavesTheRowAlone();
    void failedThumbnailShowsTheVeilAndRetries();
    void failingAddressesFallBack();
    void carriedBytesNeedNoDownload();
    void localPaths();

    void viewerControls();
    void viewerExifToggleAndDismiss();
    void progressiveViewerFollowsTheCache();
    void progressiveViewerNeedsNoDownload();
    void lightboxPrefersBytes();

    void screenshots();

private:
    // Usable only after init() has started the service, because the origin contains the port it
    // was given.
    QString mediaUrl(const QString& key) const { return m_service->origin() + QStringLiteral("/media/") + key; }
    // Asking does not start a download: a path nobody requested is reported as idle.
    MediaDownloadState stateOf(const QString& path, MediaCacheScope scope = MediaCacheScope::direct) const {
        return m_cache->getState(kProvider, path, scope, MessageType::image);
    }
    // A list over the messages with the media cache, shown and painted once.
    std::unique_ptr<Harness> listOf(const QList<ChatMessage>& messages);
    // Null when the row has no layout or shows no picture. The result belongs to the row's layout,
    // and layouts are made anew as a row changes, so ask again after events have run instead of
    // keeping the pointer.
    const MessagePictureRow* pictureOf(Harness& h, const QString& id) const {
        const MessageRowLayout* layout = h.view->rowLayout(id);
        return layout ? layout->picture() : nullptr;
    }
    // The row must already have a layout, because its bubble's rectangle is read without a check.
    void tapPicture(Harness& h, const QString& id) {
        h.click(id, h.view->rowLayout(id)->bubbleRect());
    }

    // The members build on one another from top to bottom; cleanup() takes them down in the
    // reverse order, the cache first and the directories last.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<localsvc::LocalService> m_service;
    std::unique_ptr<MediaCacheService> m_cache;
};

void PictureMessagesTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid() && m_files->isValid());
    // Set before the store and the cache are opened, and lifted in cleanup() only after both are
    // closed, so both work under the same folder throughout.
    setDocumentsDirectoryOverride(m_documents->path());
    SecretStore::setInstance(std::make_shared<InMemorySecretStore>());
    m_env = std::make_unique<Environment>();
    m_service = std::make_unique<localsvc::LocalService>();
    // The service's delays now run on the environment's manual clock, so an answer held for 15 s
    // costs a test no real time.
    m_service->setTimerFactory(ClockServiceTimer::factory());
    // Port 0 lets the system pick a free one. The upload configuration saved next contains the
    // resulting origin, so listening has to come first.
    QVERIFY(m_service->listen(0));
    runTask(UploadConfig::saveRawResult(localsvc::HomeEndpoints::uploadConfig(m_service->origin())));
    QVERIFY(runTask(MessageLocalStore::openForUser(kUser)));
    m_cache = std::make_unique<MediaCacheService>();
    runTask(m_cache->bindUser(kUser));
    // Both picture caches belong to the process, not to a test. A picture left over from an
    // earlier test would appear without the request the next test counts.
    NetworkImageCache::instance().clear();
    MessagePictureImages::instance().clear();
}

void PictureMessagesTest::cleanup() {
    // Pages and pictures of one test must not leak into the next.
    pumpFor(50);
    MessagePictureImages::instance().clear();
    NetworkImageCache::instance().clear();
    m_cache.reset();
    runTask(MessageLocalStore::close());
    m_service.reset();
    m_env.reset();
    SecretStore::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_files.reset();
    m_documents.reset();
    // Holds every test to decoding pictures off the UI thread. It comes last because a failed
    // QCOMPARE returns at once and would skip the teardown above.
    QCOMPARE(MessagePictureImages::decodesOnUiThread(), 0);
}

std::unique_ptr<Harness> PictureMessagesTest::listOf(const QList<ChatMessage>& messages) {
    auto h = std::make_unique<Harness>(MessageViewContext{nullptr, m_cache.get()});
    QList<ChatMessageItem> items;
    for (const ChatMessage& m : messages) {
        items.append(itemOf(m));
    }
    h->view->setItems(items);
    // repaint() paints before it returns, unlike update(), so the rows have their layouts and the
    // first pictures are asked for by the time the caller looks.
    h->view->viewport()->repaint();
    return h;
}

// ---- rules

void PictureMessagesTest::formatFileSize_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("below a KiB") << qint64(1023) << QStringLiteral("1023 B");
    QTest::newRow("one KiB") << qint64(1024) << QStringLiteral("1.0 KB");
    QTest::newRow("one MiB") << qint64(1048576) << QStringLiteral("1.0 MB");
    // The unit is chosen by the byte count, not by the rounded text: 1073741823 is still below one
    // GiB, and divided by 1048576 it rounds up to 1024.0.
    QTest::newRow("just below a GiB") << qint64(1073741823) << QStringLiteral("1024.0 MB");
    QTest::newRow("one GiB") << qint64(1073741824) << QStringLiteral("1.0 GB");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
}

void PictureMessagesTest::formatFileSize() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(MessageBubblePathUtils::formatFileSize(bytes), text);
}

void PictureMessagesTest::normalizeLocalFilePath_data() {
    QTest::addColumn<std::optional<QString>>("path");
    QTest::addColumn<std::optional<QString>>("normalized");
    // The long-path prefix is removed and the slashes become backslashes. In the UNC form the rest
    // gets its two leading backslashes back. A path without the prefix is only trimmed, and its
    // slashes stay.
    QTest::newRow("long path") << std::optional<QString>(QStringLiteral("\\\\?\\C:/x/y.mp4"))
                               << std::optional<QString>(QStringLiteral("C:\\x\\y.mp4"));
    QTest::newRow("long UNC path") << std::optional<QString>(QStringLiteral("\\\\?\\UNC\\srv/share/f"))
                                   << std::optional<QString>(QStringLiteral("\\\\srv\\share\\f"));
    QTest::newRow("plain") << std::optional<QString>(QStringLiteral(" C:/x/y.mp4 "))
                           << std::optional<QString>(QStringLiteral("C:/x/y.mp4"));
    // Blank and absent paths both end up as no path, so a caller has a single case to test.
    QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   ")) << std::optional<QString>();
    QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
}

void PictureMessagesTest::normalizeLocalFilePath() {
    QFETCH(std::optional<QString>, path);
    QFETCH(std::optional<QString>, normalized);
    QCOMPARE(MessageBubblePathUtils::normalizeLocalFilePath(path), normalized);
}

void PictureMessagesTest::mediaContentKinds() {
    using Kind = MessageBubbleMediaContent::Kind;
    const std::pair<MessageType, Kind> cases[] = {{MessageType::image, Kind::picture}, {MessageType::video, Kind::video},
                                                  {MessageType::audio, Kind::audio},   {MessageType::file, Kind::file},
                                                  {MessageType::redPacket, Kind::fallback}};
    for (const auto& [type, kind] : cases) {
        MessageBubbleMediaContent content;
        content.message = pictureMessage(QStringLiteral("1"), false, QStringLiteral("image/a/b.png"));
        // Each case keeps the same media and changes only the type, so the type alone decides
        // among the kinds here.
        content.message.type = type;
        QCOMPARE(content.kind(), kind);
    }
    // An image type without media falls back as well: the type promises a picture, but there is
    // nothing to show.
    MessageBubbleMediaContent bare;
    bare.message = message(QStringLiteral("2"), false, QStringLiteral("x"), QDateTime(), MessageType::image);
    QCOMPARE(bare.kind(), Kind::fallback);
}

void PictureMessagesTest::formatExifValue_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    // For "A (B, C)" the part in parentheses is "B, C", and its first piece is "B". Labels like
    // ExposureTime prefer that piece; others, like Model, keep the "A" in front. Without a comma
    // inside, both kinds keep the front.
    QTest::newRow("preferred takes the inner first part") << "ExposureTime" << "A (B, C)" << "B";
    QTest::newRow("other keys take the part before") << "Model" << "A (B, C)" << "A";
    QTest::newRow("no comma: the part before") << "ExposureTime" << "A (B)" << "A";
    QTest::newRow("no comma, model") << "Model" << "A (B)" << "A";
    // The value is left whole unless it ends in a closing parenthesis that also has an opening
    // one.
    QTest::newRow("closing without opening") << "FNumber" << "A B)" << "A B)";
    QTest::newRow("not ending in a parenthesis") << "FNumber" << "A (B) C" << "A (B) C";
    QTest::newRow("plain") << "ISO" << "200" << "200";
}

void PictureMessagesTest::formatExifValue() {
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QCOMPARE(ExifInfoOverlay::formatExifValue(label, value), shown);
}

// ---- EXIF

void PictureMessagesTest::exifFromPictures() {
    // A missing tool fails the test instead of skipping it, so the reader cannot go unchecked
    // unnoticed.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(), "exiftool is needed");
    const QByteArray bare = exiftoolPicture(*m_files, QStringLiteral("bare.jpg"), {});
    // No EXIF data at all gives no map, while the next picture has EXIF data but none of the tags
    // shown and gives an empty map. The overlay has no items for that one.
    QCOMPARE(ExifReader::read(bare), std::nullopt);

    // The # after the tag name makes exiftool take 6 as the raw number instead of looking for a
    // description.
    const QByteArray turned = exiftoolPicture(*m_files, QStringLiteral("turned.jpg"), {QStringLiteral("-Orientation#=6")});
    QVERIFY(!turned.isEmpty());
    const std::optional<ExifMap> onlyOrientation = ExifReader::read(turned);
    QVERIFY(onlyOrientation);
    QVERIFY(onlyOrientation->isEmpty());
    QVERIFY(ExifInfoOverlay::items(onlyOrientation).isEmpty());

    const QByteArray full = exiftoolPicture(*m_files, QStringLiteral("full.jpg"), kAllSix);
    const std::optional<ExifMap> six = ExifReader::read(full);
    QVERIFY(six);
    // The values are already formatted for display: the aperture has its F in front, the exposure
    // time and focal length carry their units.
    const ExifMap expected{{QStringLiteral("DateTime"), QStringLiteral("2026:03:14 09:26:53")},
                           {QStringLiteral("Model"), QStringLiteral("Pelora Test Cam")},
                           {QStringLiteral("ISOSpeedRatings"), QStringLiteral("200")},
                           {QStringLiteral("FNumber"), QStringLiteral("F2.8")},
                           {QStringLiteral("ExposureTime"), QStringLiteral("1/125 s")},
                           {QStringLiteral("FocalLength"), QStringLiteral("4.2 mm")}};
    QCOMPARE(*six, expected);
    QCOMPARE(ExifInfoOverlay::items(six).size(), 6);

    // The local service's demo picture carries its EXIF segment written by hand: the reader agrees.
    const std::optional<ExifMap> demo = ExifReader::read(localsvc::withExif(
        jpeg(QSize(32, 32), Qt::red), localsvc::DemoExif{QStringLiteral("Demo"), QStringLiteral("2026:01:02 03:04:05")}));
    QVERIFY(demo);
    QCOMPARE(demo->size(), 6);
    QCOMPARE(demo->value(QStringLiteral("Model")), QStringLiteral("Demo"));
    QCOMPARE(demo->value(QStringLiteral("FNumber")), QStringLiteral("F2.8"));

    // Off the UI thread, the same.
    QCOMPARE(runTask(ExifReader::readInBackground(full)), six);
}

void PictureMessagesTest::exifReaderFailures() {
    // Bytes that are no picture make read() throw, while the background version turns the same
    // failure into no value. Empty input is no failure for read() and gives no value directly.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExifReader::read(QByteArray("no picture at all")));
    QCOMPARE(runTask(ExifReader::readInBackground(QByteArray("no picture at all"))), std::nullopt);
    QCOMPARE(ExifReader::read(QByteArray()), std::nullopt);

    // The module path is shared by the whole process, so it is saved here and put back below for
    // the tests that follow.
    const QString module = ExifReader::modulePath();
    ExifReader::setModulePath(QStringLiteral("/nonexistent/libpelora_exif.so"));
    QVERIFY_THROWS_EXCEPTION(ExifReader::Unavailable, ExifReader::read(jpeg(QSize(8, 8), Qt::red)));
    ExifReader::setModulePath(module);
    // Reading works again after the path is restored, so one failed attempt to load the module is
    // not remembered as final.
    QCOMPARE(ExifReader::read(jpeg(QSize(8, 8), Qt::red)), std::nullopt);
}

// ---- picture content in the list

void PictureMessagesTest::snapshotQueuesOnlyTheThumbnailAtHighPriority() {
    // Two slow downloads take both running places and a third waits; the bubble's thumbnail must pass it.
    const QString slow1 = QStringLiteral("image/q/s1.jpg"), slow2 = QStringLiteral("image/q/s2.jpg");
    const QString waiting = QStringLiteral("image/q/w.jpg");
    // The contents need not be pictures, because these files only occupy the download places and
    // are never drawn.
    for (const QString& key : {slow1, slow2, waiting}) {
        m_service->storage().putObject(key, QByteArray(4000, 'x'));
    }
    // Only the first download ends after 1 s. Moving the clock by that much therefore frees
    // exactly one place, and the thumbnail and the waiting file compete for it.
    m_service->knobs().setDelay(QStringLiteral("/media/") + slow1, 1'000);
    m_service->knobs().setDelay(QStringLiteral("/media/") + slow2, 15'000);
    m_service->knobs().setDelay(QStringLiteral("/media/") + waiting, 15'000);
    for (const QString& key : {slow1, slow2, waiting}) {
        // The coroutine takes the cache and the key as parameters, which are copied into its
        // frame. Captures would live in the temporary lambda and be gone when the download
        // resumes.
        spawnDetached(m_cache.get(), [](MediaCacheService* cache, QString key) -> QCoro::Task<> {
            QCoro::Task<MediaCacheService::PathResult> fetching =
                cache->ensureDownloaded(kProvider, key, MediaCacheScope::direct, MessageType::image);
            co_await std::move(fetching);
        }(m_cache.get(), key), QStringLiteral("[test]"));
    }
    QVERIFY(pumpUntil([&] {
        return m_cache->runningDownloads() == 2 && m_cache->queuedDownloads() == 1 &&
               m_service->knobs().requestCount(QStringLiteral("/media/") + slow1) == 1;
    }));

    const QString full = QStringLiteral("image/a/b.png");
    m_service->storage().putObject(full, jpeg(QSize(600, 400), Qt::blue));
    m_service->storage().putObject(QStringLiteral("image/a/b_thumb.jpg"), jpeg(QSize(150, 100), Qt::blue));
    const ChatMessage m = pictureMessage(QStringLiteral("11"), false, full);
    // Building a snapshot is a pure question: nothing was asked of the cache yet, so the result
    // equals an empty one, and no download starts.
    const MessageBubbleCacheSnapshot idle = MessageBubbleCacheSnapshot::build(m_cache.get(), MediaCacheScope::direct, m);
    QCOMPARE(idle, MessageBubbleCacheSnapshot());
    QCOMPARE(MessageBubbleCacheSnapshot::thumbnailSource(m), QStringLiteral("image/a/b_thumb.jpg"));

    auto h = listOf({m});
    const MessagePictureRow* picture = pictureOf(*h, m.id);
    QVERIFY(picture);
    QCOMPARE(picture->content.previewSource, mediaUrl(QStringLiteral("image/a/b_thumb.jpg")));
    // Until the cache has the thumbnail the bubble draws it from its web address; the same row
    // later switches to the file on disk.
    QCOMPARE(picture->content.draw, MessagePictureContent::Draw::network);
    QVERIFY(pumpUntil([&] { return stateOf(QStringLiteral("image/a/b_thumb.jpg")).status != MediaDownloadStatus::idle; }));
    // Queued ahead of the one that was waiting before it.
    QCOMPARE(m_cache->queuedDownloads(), 2);
    // Created before the clock moves, so that it is watching when either download starts.
    const DownloadStartOrder order(
        m_cache.get(), [&] { return stateOf(QStringLiteral("image/a/b_thumb.jpg")).startedAt.has_value(); },
        [&] { return stateOf(waiting).startedAt.has_value(); });
    m_env->clock->clock().advance(1'000);
    QVERIFY(pumpUntil([&] { return order.otherStartedBefore().has_value(); }));
    // False means that the file queued earlier had not started when the thumbnail did.
    QCOMPARE(order.otherStartedBefore(), std::optional<bool>(false));
    QVERIFY(pumpUntil([&] { return h->view->cacheSnapshot(m.id).imageThumbPath.has_value(); }));
    // Only the thumbnail, never the full picture, went through the cache.
    QCOMPARE(stateOf(full).status, MediaDownloadStatus::idle);
    QCOMPARE(h->view->cacheSnapshot(m.id).imageThumbState.status, MediaDownloadStatus::ready);
    QVERIFY(pumpUntil([&] { return pictureOf(*h, m.id)->content.draw == MessagePictureContent::Draw::localThumbnail; }));

    // Drawing again queues nothing more.
    const int gets = m_service->storage().mediaGetCount(QStringLiteral("image/a/b_thumb.jpg"));
    for (int i = 0; i < 3; ++i) {
        h->view->viewport()->repaint();
        drainEvents();
    }
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/a/b_thumb.jpg")), gets);
    QCOMPARE(m_service->storage().mediaGetCount(full), 0);
    // The last one starts when a slot frees; its answer is due 15 s after the service has the request.
    QVERIFY(pumpUntil([&] { return m_service->knobs().requestCount(QStringLiteral("/media/") + waiting) == 1; }));
    m_env->clock->clock().advance(15'000);
    // Lets every download end inside the test, so none is still running when cleanup() takes the
    // cache down.
    QVERIFY(pumpUntil([&] { return m_cache->runningDownloads() == 0 && m_cache->queuedDownloads() == 0; }));
}

void PictureMessagesTest::anotherMessagesNoticeLeavesTheRowAlone() {
    const QString a = QStringLiteral("image/n/a.jpg"), b = QStringLiteral("image/n/b.jpg");
    for (const QString& key : {a, b}) {
        m_service->storage().putObject(key, jpeg(QSize(300, 200), Qt::green));
        m_service->storage().putObject(QString(key).replace(QStringLiteral(".jpg"), QStringLiteral("_thumb.jpg")),
                                       jpeg(QSize(150, 100), Qt::darkGreen));
    }
    const ChatMessage ma = pictureMessage(QStringLiteral("21"), false, a);
    const ChatMessage mb = pictureMessage(QStringLiteral("22"), true, b);
    auto h = listOf({mb, ma});
    // Let both rows settle: thumbnails downloaded and drawn from disk.
    QVERIFY(pumpUntil([&] {
        return pictureOf(*h, ma.id)->content.draw == MessagePictureContent::Draw::localThumbnail &&
               pictureOf(*h, mb.id)->content.draw == MessagePictureContent::Draw::localThumbnail &&
               pictureOf(*h, ma.id)->loaded && pictureOf(*h, mb.id)->loaded;
    }));
    drainEvents();
    // The counters are read after both rows have settled, so only the work caused by the next
    // download is measured.
    const int layouts = h->view->layoutsMade();
    const int paintsOfA = h->view->rowPaints(ma.id);
    const int paintsOfB = h->view->rowPaints(mb.id);
    // The full picture of b arrives in the cache: only b's facts change.
    QVERIFY(runTask(m_cache->ensureDownloaded(kProvider, b, MediaCacheScope::direct, MessageType::image)));
    QVERIFY(pumpUntil([&] { return h->view->cacheSnapshot(mb.id).imageFullPath.has_value(); }));
    // Waits for b's repaint first. Checking a's counter earlier could pass simply because the
    // notice had not been handled yet.
    QVERIFY(pumpUntil([&] { return h->view->rowPaints(mb.id) > paintsOfB; }));
    drainEvents();
    // Exactly one new layout, the one for b. Row a is neither laid out nor painted again.
    QCOMPARE(h->view->layoutsMade(), layouts + 1);
    QCOMPARE(h->view->rowPaints(ma.id), paintsOfA);
}

void PictureMessagesTest::failedThumbnailShowsTheVeilAndRetries() {
    const QString full = QStringLiteral("image/r/p.jpg"), thumb = QStringLiteral("image/r/p_thumb.jpg");
    m_service->storage().putObject(full, jpeg(QSize(400, 300), Qt::yellow));
    m_service->storage().failMedia(thumb, 500);
    const ChatMessage m = pictureMessage(QStringLiteral("31"), false, full);
    auto h = listOf({m});
    // The veil, once the thumbnail's download has failed and the web picture drawn meanwhile has loaded:
    // its own request for the same file failed too, and its fallback, the full picture, came.
    QVERIFY(pumpUntil([&] { return pictureOf(*h, m.id)->content.showRetryVeil && pictureOf(*h, m.id)->loaded; }));
    const int gets = m_service->storage().mediaGetCount(thumb);
    // One request came from the cache's download and one from the web picture drawn in the
    // meantime.
    QCOMPARE(gets, 2);
    // Painting a failed row must not start the download again by itself; only the tap may do that.
    h->view->viewport()->repaint();
    drainEvents();
    QCOMPARE(stateOf(thumb).status, MediaDownloadStatus::failed);
    QCOMPARE(m_service->storage().mediaGetCount(thumb), gets);

    // The veil takes the tap: the thumbnail goes again (and a page does not open).
    const QRect box = h->view->rowLayout(m.id)->bubbleRect();
    QCOMPARE(h->view->rowLayout(m.id)->hitTest(box.center()), MessageRowLayout::Hit::pictureRetry);
    m_service->storage().clearMediaFailure(thumb);
    // Set before the tap, so the repeated download stops after 10 bytes and the progress state
    // lasts long enough to be examined.
    m_service->storage().setStallAfter(thumb, 10);
    tapPicture(*h, m.id);
    QVERIFY(pumpUntil([&] { return stateOf(thumb).status == MediaDownloadStatus::downloading; }));
    QVERIFY(pumpUntil([&] { return pictureOf(*h, m.id)->content.showProgress; }));
    QVERIFY(!pictureOf(*h, m.id)->content.showRetryVeil);
    QVERIFY(!h->view->rowLayout(m.id)->pictureProgressRect().isNull());
    QVERIFY(!findPage<PictureViewerPage>(h->window));
    // The value -1 switches the stall off, and feeding the held replies lets the one stopped at 10
    // bytes run on to its end.
    m_service->storage().setStallAfter(thumb, -1);
    m_service->feedHeldReplies(1 << 20);
    QVERIFY(pumpUntil([&] { return stateOf(thumb).status == MediaDownloadStatus::ready; }));
}

void PictureMessagesTest::failingAddressesFallBack() {
    // The thumbnail address fails: the full picture shows.
    const QString full = QStringLiteral("image/f/one.jpg");
    m_service->storage().putObject(full, jpeg(QSize(500, 250), Qt::magenta));
    m_service->storage().failMedia(QStringLiteral("image/f/one_thumb.jpg"), 404);
    // Both fail: the broken-picture box.
    const QString gone = QStringLiteral("image/f/gone.jpg");
    // Only the thumbnail needs a failure set. The full picture was never put into storage, so the
    // request for it has nothing to return either.
    m_service->storage().failMedia(QStringLiteral("image/f/gone_thumb.jpg"), 404);
    const ChatMessage m1 = pictureMessage(QStringLiteral("41"), false, full);
    const ChatMessage m2 = pictureMessage(QStringLiteral("42"), true, gone);
    auto h = listOf({m2, m1});
    QVERIFY(pumpUntil([&] { return !pictureOf(*h, m1.id)->image.isNull(); }));
    // This size belongs to the full picture, which proves that the fallback was drawn.
    QCOMPARE(pictureOf(*h, m1.id)->naturalSize, QSize(500, 250));
    QVERIFY(!pictureOf(*h, m1.id)->showsBroken());
    // The bubble is held to a width of 300 and keeps the 2:1 shape, so 500 by 250 becomes 300 by
    // 150.
    QCOMPARE(h->view->rowLayout(m1.id)->bubbleRect().size(), QSize(300, 150));
    QVERIFY(pumpUntil([&] { return pictureOf(*h, m2.id)->showsBroken(); }));
    QVERIFY(pictureOf(*h, m2.id)->image.isNull());
}

void PictureMessagesTest::carriedBytesNeedNoDownload() {
    const QByteArray bytes = exiftoolPicture(*m_files, QStringLiteral("carried.jpg"), kAllSix);
    QVERIFY(!bytes.isEmpty());
    ChatMessage m = pictureMessage(QStringLiteral("local_51"), true, QStringLiteral("image/c/sent.jpg"));
    // With the bytes inside the message, the stored path serves only as the address handed to the
    // viewer.
    m.media->bytes = bytes;
    auto h = listOf({m});
    QCOMPARE(pictureOf(*h, m.id)->content.draw, MessagePictureContent::Draw::bytes);
    QVERIFY(pumpUntil([&] { return !pictureOf(*h, m.id)->image.isNull(); }));
    QCOMPARE(pictureOf(*h, m.id)->naturalSize, QSize(64, 48));
    // Checked after the picture is on display, so neither the cache nor the web was needed to draw
    // it.
    QCOMPARE(m_cache->queuedDownloads() + m_cache->runningDownloads(), 0);
    QCOMPARE(stateOf(QStringLiteral("image/c/sent_thumb.jpg")).status, MediaDownloadStatus::idle);
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/c/sent_thumb.jpg")), 0);

    tapPicture(*h, m.id);
    QVERIFY(pumpUntil([&] { return findPage<ImageLightbox>(h->window); }));
    QPointer<ImageLightbox> page = findPage<ImageLightbox>(h->window);
    // The viewer gets the bytes themselves and reads the six EXIF values from them. It also keeps
    // the web address, although nothing is fetched from it.
    QCOMPARE(page->bytes(), std::optional<QByteArray>(bytes));
    QCOMPARE(page->path(), mediaUrl(QStringLiteral("image/c/sent.jpg")));
    // The tag is "image_" followed by the message's id, here local_51.
    QCOMPARE(page->heroTag(), QStringLiteral("image_local_51"));
    QVERIFY(page->exif());
    QCOMPARE(page->exif()->size(), 6);
    page->close();
}

void PictureMessagesTest::localPaths() {
    // The user's own unsent picture whose file is gone: an empty box, and the viewer gets the path.
    const QString missing = m_files->filePath(QStringLiteral("missing.jpg"));
    const ChatMessage own = pictureMessage(QStringLiteral("local_61"), true, missing);
    // Someone else's message naming a file on this machine: the broken box, and nothing is read.
    const QString secret = m_files->filePath(QStringLiteral("secret.jpg"));
    {
        QFile file(secret);
        // The file really exists and is a valid picture with all six tags. If anything opened it
        // for the other person's message, a picture or EXIF values would appear in the checks
        // below.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(exiftoolPicture(*m_files, QStringLiteral("secret_src.jpg"), kAllSix));
    }
    const ChatMessage foreign = pictureMessage(QStringLiteral("62"), false, secret);
    auto h = listOf({foreign, own});
    QCOMPARE(pictureOf(*h, own.id)->content.draw, MessagePictureContent::Draw::localFile);
    QVERIFY(pumpUntil([&] { return pictureOf(*h, own.id)->loadFailed; }));
    // A failed load of the user's own file is not shown as broken; the box just stays empty.
    QVERIFY(!pictureOf(*h, own.id)->showsBroken());
    QVERIFY(pictureOf(*h, own.id)->image.isNull());
    // Needs no waiting, because the refusal follows from the message itself and not from a load
    // that failed.
    QVERIFY(pictureOf(*h, foreign.id)->showsBroken());

    tapPicture(*h, own.id);
    QVERIFY(pumpUntil([&] { return findPage<ImageLightbox>(h->window); }));
    QPointer<ImageLightbox> page = findPage<ImageLightbox>(h->window);
    QCOMPARE(page->path(), missing);
    QCOMPARE(page->exif(), std::nullopt);
    QVERIFY(!page->exifToggle());
    page->close();
    // The closed page has to be gone before the next tap, or findPage() could return it in place
    // of the new one.
    QVERIFY(pumpUntil([&] { return closedPage(page); }));

    tapPicture(*h, foreign.id);
    QVERIFY(pumpUntil([&] { return findPage<ImageLightbox>(h->window); }));
    page = findPage<ImageLightbox>(h->window);
    // The viewer applies the same refusal as the bubble: the path is turned down even though the
    // file could be opened.
    QCOMPARE(page->source(), ImageLightbox::Source::none);
    QCOMPARE(page->exif(), std::nullopt);
    // Waits until loading is over, so the empty picture below is the final result and not merely
    // an early look.
    QVERIFY(pumpUntil([&] { return !page->isLoading(); }));
    QVERIFY(page->shownPicture().isNull());
    page->close();
}

// ---- viewers

void PictureMessagesTest::viewerControls() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The tag "image_1" is what marks the page as coming from a bubble; the page opened further
    // down has an empty tag and gets no fade.
    QPointer<ImageLightbox> page =
        ImageLightbox::open(&window, QString(), jpeg(QSize(200, 100), Qt::red), QStringLiteral("image_1"), std::nullopt);
    // Opened from a bubble's picture, the page fades in and ends drawn directly, with no effect left over.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    // Has to be checked before events run, while the animation is still at its beginning.
    QVERIFY(fade && fade->isEnabled() && fade->opacity() < 1.0);
    QVERIFY(page->isVisible());
    QTRY_VERIFY(!fade->isEnabled());
    {
        // Without a picture to come from it shows at once.
        QPointer<ImageLightbox> plain =
            ImageLightbox::open(&window, QString(), jpeg(QSize(20, 10), Qt::red), QString(), std::nullopt);
        QVERIFY(plain->isVisible());
        QVERIFY(!plain->graphicsEffect());
        plain->close();
    }
    QVERIFY(!page->exifToggle());
    QVERIFY(!page->exifVisible());
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(page->rotateRightButton(), Qt::LeftButton);
        // Four turns give 1, 2, 3 and then 0 again, and the single left turn afterwards wraps from
        // 0 to 3.
        QCOMPARE(page->quarterTurns(), (i + 1) % 4);
    }
    QTest::mouseClick(page->rotateLeftButton(), Qt::LeftButton);
    QCOMPARE(page->quarterTurns(), 3);

    QTest::mouseClick(page->zoomInButton(), Qt::LeftButton);
    QCOMPARE(page->zoom(), 1.05);
    // The buttons move in fixed steps of 0.05. From 1.05 the lower limit of 0.1 is reached after
    // 19 clicks, and the other 11 must change nothing.
    for (int i = 0; i < 30; ++i) {
        QTest::mouseClick(page->zoomOutButton(), Qt::LeftButton);
    }
    QCOMPARE(page->zoom(), PictureViewerPage::minZoom);
    // A step down from here would give 0.07, so the zoom stops at the limit instead.
    page->setZoom(0.12);
    QTest::mouseClick(page->zoomOutButton(), Qt::LeftButton);
    QCOMPARE(page->zoom(), 0.1);

    auto wheel = [&](int dy) {
        // The vertical amount goes into the angle delta, where 120 is one notch of an ordinary
        // wheel. The pixel delta stays empty.
        QWheelEvent event(QPointF(400, 300), page->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, dy),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(page, &event);
    };
    page->setZoom(2.0);
    wheel(120); // Qt's positive delta is the wheel turned away from the user
    // The wheel multiplies where the buttons add: 2.0 times 1.1 is 2.2. The notch back multiplies
    // by 0.9 and gives 1.98, not the 2.0 it started from.
    QCOMPARE(page->zoom(), 2.2);
    wheel(-120);
    // Compared with a tolerance, because the product is not exact in binary floating point.
    QVERIFY(qAbs(page->zoom() - 1.98) < 1e-9);
    wheel(0);
    QVERIFY(qAbs(page->zoom() - 1.98) < 1e-9);
    page->setZoom(9.5);
    wheel(120);
    // 9.5 times 1.1 would be 10.45, which is cut to the upper limit of 10.
    QCOMPARE(page->zoom(), 10.0);

    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return closedPage(page); }));
}

void PictureMessagesTest::viewerExifToggleAndDismiss() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<ImageLightbox> empty =
        ImageLightbox::open(&window, QString(), jpeg(QSize(20, 20), Qt::red), QString(), ExifMap{});
    // An empty map counts the same as no EXIF at all: no button, and the overlay stays hidden.
    QVERIFY(!empty->exifToggle());
    QVERIFY(!empty->exifVisible());
    QVERIFY(!empty->exifOverlay()->isVisible());
    empty->close();

    const ExifMap exif{{QStringLiteral("Model"), QStringLiteral("Cam (X, Y)")},
                       {QStringLiteral("ExposureTime"), QStringLiteral("1/60 s (1/60, 0.0167)")}};
    QPointer<ImageLightbox> page = ImageLightbox::open(&window, QString(), jpeg(QSize(200, 100), Qt::red), QString(), exif);
    QVERIFY(page->exifToggle());
    QVERIFY(page->exifVisible());
    QVERIFY(page->exifOverlay()->isVisible());
    const QList<ExifInfoOverlay::Item> items = page->exifOverlay()->shownItems();
    QCOMPARE(items.size(), 2);
    // Model keeps the text before the parenthesis, while ExposureTime takes the first piece inside
    // it, so "1/60 s (1/60, 0.0167)" is shown as "1/60".
    QCOMPARE(items[0].text, QStringLiteral("Cam"));
    QCOMPARE(items[1].text, QStringLiteral("1/60"));
    QTest::mouseClick(page->exifToggle(), Qt::LeftButton);
    QVERIFY(!page->exifVisible());
    QVERIFY(!page->exifOverlay()->isVisible());

    // A short drag down springs back; a long one closes the page.
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(400, 200));
    QTest::mouseMove(page, QPoint(400, 260));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(400, 260));
    QVERIFY(page);
    // This drag goes 200 pixels down, from 200 to 400, against the 60 pixels that were not enough
    // before. The 2 pixels sideways do not matter.
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(400, 200));
    QTest::mouseMove(page, QPoint(400, 300));
    QTest::mouseMove(page, QPoint(402, 400));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(402, 400));
    QVERIFY(pumpUntil([&] { return closedPage(page); }));
}

void PictureMessagesTest::progressiveViewerFollowsTheCache() {
    const QString full = QStringLiteral("image/v/big.jpg");
    const QByteArray bytes = jpeg(QSize(1200, 900), Qt::darkGreen);
    m_service->storage().putObject(full, bytes);
    m_service->storage().putObject(QStringLiteral("image/v/big_thumb.jpg"), jpeg(QSize(120, 90), Qt::green));
    // The full picture stops after a third of its bytes, which keeps the viewer in the state where
    // the thumbnail and the progress bar show together.
    m_service->storage().setStallAfter(full, bytes.size() / 3);
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<ProgressiveImageLightbox> page = ProgressiveImageLightbox::open(
        &window,
        {QStringLiteral("image_71"), mediaUrl(QStringLiteral("image/v/big_thumb.jpg")), mediaUrl(full), full, kProvider,
         MediaCacheScope::direct, std::nullopt},
        m_cache.get());
    // Opening the page asks the cache once. The count is checked again at the end, since the
    // switch to the finished file must not ask a second time.
    QCOMPARE(page->downloadRequests(), 1);
    QVERIFY(pumpUntil([&] { return page->showsProgress() && page->shownPicture().size() == QSize(120, 90); }));
    QCOMPARE(page->shownSource(), mediaUrl(QStringLiteral("image/v/big_thumb.jpg")));
    m_service->storage().setStallAfter(full, -1);
    m_service->feedHeldReplies(1 << 22);
    QVERIFY(pumpUntil([&] { return page->shownPicture().size() == QSize(1200, 900); }));
    QVERIFY(!page->showsProgress());
    QVERIFY(page->cacheSnapshot().localPath.has_value());
    // After the download the viewer draws the cached file on disk, not the web address of the full
    // picture.
    QCOMPARE(page->shownSource(), *page->cacheSnapshot().localPath);
    QCOMPARE(page->downloadRequests(), 1);
    page->close();
}

void PictureMessagesTest::progressiveViewerNeedsNoDownload() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    // A blank stored path never asks the cache.
    QPointer<ProgressiveImageLightbox> blank = ProgressiveImageLightbox::open(
        &window, {QString(), QString(), QString(), QStringLiteral("  "), kProvider, MediaCacheScope::direct, std::nullopt},
        m_cache.get());
    // The stored path consists of two spaces and is treated as blank, so neither the page nor the
    // cache has anything to fetch.
    QCOMPARE(blank->downloadRequests(), 0);
    QCOMPARE(m_cache->queuedDownloads() + m_cache->runningDownloads(), 0);
    blank->close();

    // A picture already on disk shows at once, without a bar.
    const QString path = QStringLiteral("image/d/on_disk.jpg");
    const QString local = m_files->filePath(QStringLiteral("on_disk.jpg"));
    {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpeg(QSize(320, 240), Qt::cyan));
    }
    // Tells the cache that this file is its copy of the storage key. The check after it makes sure
    // that the cache accepted it, because the rest of the test means nothing otherwise.
    runTask(m_cache->registerLocalCopy(local, kProvider, path, MediaCacheScope::direct, MessageType::image));
    QVERIFY(m_cache->getLocalPathIfReady(kProvider, path, MediaCacheScope::direct, MessageType::image));
    QPointer<ProgressiveImageLightbox> page = ProgressiveImageLightbox::open(
        &window,
        {QString(), mediaUrl(QStringLiteral("image/d/on_disk_thumb.jpg")), mediaUrl(path), path, kProvider,
         MediaCacheScope::direct, std::nullopt},
        m_cache.get());
    QCOMPARE(page->downloadRequests(), 0);
    QVERIFY(!page->showsProgress());
    QCOMPARE(page->shownSource(), *page->cacheSnapshot().localPath);
    QVERIFY(pumpUntil([&] { return page->shownPicture().size() == QSize(320, 240); }));
    QCOMPARE(m_service->storage().mediaGetCount(path), 0);
    // Neither picture was put into storage, and neither may be asked for.
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/d/on_disk_thumb.jpg")), 0);
    page->close();
}

void PictureMessagesTest::lightboxPrefersBytes() {
    // Blanks in front and capital letters in the scheme do not keep an address from being
    // recognised as a web one.
    QCOMPARE(ImageLightbox::sourceFor(QStringLiteral(" HTTPS://x/y.jpg"), std::nullopt), ImageLightbox::Source::web);
    QCOMPARE(ImageLightbox::sourceFor(QStringLiteral("/tmp/y.jpg"), std::nullopt), ImageLightbox::Source::file);
    QWidget window;
    window.resize(800, 600);
    window.show();
    const QString web = mediaUrl(QStringLiteral("image/w/never.jpg"));
    QPointer<ImageLightbox> page =
        ImageLightbox::open(&window, web, jpeg(QSize(90, 30), Qt::blue), QStringLiteral("image_8"), std::nullopt);
    // Given both bytes and a web address, the page uses the bytes. The address names a picture
    // that was never stored, and the counter below shows that nobody asked for it.
    QCOMPARE(page->source(), ImageLightbox::Source::bytes);
    QVERIFY(pumpUntil([&] { return page->shownPicture().size() == QSize(90, 30); }));
    QCOMPARE(m_service->storage().mediaGetCount(QStringLiteral("image/w/never.jpg")), 0);
    page->close();
}

// ---- for a person to look at

void PictureMessagesTest::screenshots() {
    if (testScreenshotFolder().isEmpty()) {
        QSKIP("PELORA_TEST_SCREENSHOTS is not set");
    }
    const QString plain = QStringLiteral("image/s/plain.jpg"), slow = QStringLiteral("image/s/slow.jpg");
    const QString veiled = QStringLiteral("image/s/veiled.jpg");
    m_service->storage().putObject(plain, localsvc::demoPicture(900, 600, QColor(30, 120, 200), QColor(200, 240, 255)));
    m_service->storage().putObject(QStringLiteral("image/s/plain_thumb.jpg"),
                                   localsvc::demoPicture(300, 200, QColor(30, 120, 200), QColor(200, 240, 255)));
    m_service->storage().putObject(slow, localsvc::demoPicture(600, 800, QColor(230, 120, 40), QColor(90, 30, 120)));
    // Repeated to make the file long, so that the stall at 20000 bytes comes part of the way
    // through and the progress bar stays up for the picture.
    m_service->storage().putObject(QStringLiteral("image/s/slow_thumb.jpg"),
                                   QByteArray(localsvc::demoPicture(300, 400, QColor(230, 120, 40), QColor(90, 30, 120))).repeated(40));
    m_service->storage().setStallAfter(QStringLiteral("image/s/slow_thumb.jpg"), 20000);
    m_service->storage().putObject(veiled, localsvc::demoPicture(800, 600, QColor(60, 160, 70), QColor(240, 230, 120)));
    m_service->storage().failMedia(QStringLiteral("image/s/veiled_thumb.jpg"), 500);
    ChatMessage m1 = pictureMessage(QStringLiteral("91"), false, plain);
    ChatMessage m2 = pictureMessage(QStringLiteral("92"), true, slow);
    ChatMessage m3 = pictureMessage(QStringLiteral("93"), false, veiled);
    // A file path in someone else's message is refused, which gives the broken box without any
    // failing download.
    ChatMessage m4 = pictureMessage(QStringLiteral("94"), false, QStringLiteral("/home/someone/x.jpg"));
    // No picture will arrive to give the box its shape, so the message brings the ratio along.
    m4.media->aspectRatio = 1.5;
    // Built here instead of with listOf(), because the window has to be tall enough for all four
    // bubbles.
    auto h = std::make_unique<Harness>(MessageViewContext{nullptr, m_cache.get()}, QSize(700, 1400));
    h->view->setItems({itemOf(m4), itemOf(m3), itemOf(m2), itemOf(m1)});
    h->view->viewport()->repaint();
    // All four states must hold at the same moment: a finished thumbnail, a running download, a
    // retry veil over a loaded picture, and a broken box.
    QVERIFY(pumpUntil([&] {
        return pictureOf(*h, m1.id)->content.draw == MessagePictureContent::Draw::localThumbnail &&
               pictureOf(*h, m1.id)->loaded && pictureOf(*h, m2.id)->content.showProgress &&
               pictureOf(*h, m3.id)->content.showRetryVeil && !pictureOf(*h, m3.id)->image.isNull() &&
               pictureOf(*h, m4.id)->showsBroken();
    }));
    drainEvents();
    saveTestScreenshot(h->window.grab(), QStringLiteral("picture_bubbles"));

    const ExifMap exif = *ExifReader::read(exiftoolPicture(*m_files, QStringLiteral("shot.jpg"), kAllSix));
    QWidget window;
    window.resize(900, 640);
    window.show();
    QPointer<ImageLightbox> page = ImageLightbox::open(
        &window, QString(), localsvc::demoPicture(1200, 800, QColor(230, 120, 40), QColor(90, 30, 120)), QString(), exif);
    // The picture loads after the page is open, so a grab before this would show an empty viewer.
    QVERIFY(pumpUntil([&] { return !page->shownPicture().isNull(); }));
    page->rotateRight();
    saveTestScreenshot(window.grab(), QStringLiteral("picture_viewer"));
    page->close();
    m_service->storage().setStallAfter(QStringLiteral("image/s/slow_thumb.jpg"), -1);
    // Releases the thumbnail that was held for the first picture, so that no download is left
    // running when the test ends.
    m_service->feedHeldReplies(1 << 22);
    QVERIFY(pumpUntil([&] { return m_cache->runningDownloads() == 0; }));
}

PELORA_TEST_MAIN(PictureMessagesTest)
#include "picture_messages_test.moc"

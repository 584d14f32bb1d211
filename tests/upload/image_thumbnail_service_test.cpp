// Thumbnails of pictures: the size rule, unusable input, the preview file in the application's cache
// folder, and the decoding limit that refuses a picture by its header before any pixel buffer exists.

#include "main/test_registry.h"
#include "utils/bounded_image_decoder.h"
#include "utils/image_thumbnail_service.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Feeds generated pictures, text and hand-built headers to the thumbnail service and its decoder
// and checks the returned bytes, files and log lines. The helpers build the input in memory, and
// fixtureFile() puts it on disk where a path is wanted. Tests with a _data() partner run once per
// row. The tests share one piece of state on disk, the preview folder: initTestCase() moves it to
// a test location and empties it, and cleanup() removes it after each row, so a test that needs
// the folder beforehand makes it itself.
class ImageThumbnailServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void thumbnailSize_data();
    void thumbnailSize();
    void unusableInput_data();
    void unusableInput();
    void decodingLimit_data();
    void decodingLimit();
    void hugeHeaderRefusedBeforeDecoding_data();
    void hugeHeaderRefusedBeforeDecoding();
    void previewFileInCacheFolder();
    void previewRefusals_data();
    void previewRefusals();
    void previewFolderThatCannotBeMadeOwnerOnly();
};

namespace {

// Encodes a picture of one colour through QBuffer, which lets QImage write into `out` as if it
// were a file. `format` is one of Qt's format names, such as "PNG".
QByteArray encoded(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so without the fill the encoded bytes would differ
    // from run to run.
    picture.fill(QColor(200, 80, 40));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return out;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts from all ones, takes the low
// bit first and returns the complement. A wrong value would let a decoder reject the chunk as
// damaged before its size matters.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // char may be signed: without the cast a byte such as 0x89 would become 0xffffff89 and
        // disturb the upper 24 bits.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the low bit is 1 and zero otherwise, so the
            // polynomial is mixed in exactly when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG stores its numbers with the high byte first; BMP, served by le32() and le16(), with the low
// byte first.
QByteArray be32(quint32 value) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

QByteArray le32(quint32 value) {
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

QByteArray le16(quint16 value) {
    QByteArray out(2, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

// The length counts the data alone, while the checksum covers type and data. An IHDR chunk with 13
// data bytes therefore says 13 and takes 4 + 4 + 13 + 4 = 25 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A valid PNG header that claims `width` x `height`, followed by a few bytes of pixel data.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // Two sizes of 4 bytes and the 5 bytes added next make the 13 bytes an IHDR must have.
    QByteArray header = be32(width) + be32(height);
    header += QByteArray::fromHex("0802000000");                      // 8 bits, RGB, no interlace
    const QByteArray pixels = qCompress(QByteArray(64, '\0')).mid(4); // zlib stream without Qt's prefix
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", {});
}

// An 8-bit run-length BMP that claims `width` x `height` and ends its pixel data at once.
QByteArray bmpClaiming(quint32 width, quint32 height) {
    // File header, info header and a palette of 256 entries of 4 bytes: pixel data starts at byte
    // 1078.
    const quint32 offset = 14 + 40 + 256 * 4;
    // In run-length data the pair 00 01 means end of bitmap, so two bytes are a complete stream
    // for a picture of whatever size the header claims.
    const QByteArray pixels = QByteArray::fromHex("0001");
    QByteArray out = "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset);
    // In order: header size, width, height, one plane, 8 bits per pixel, compression 1 (8-bit
    // run-length), pixel data size, resolution across and down in pixels per metre, 256 palette
    // colours, and 0 for the number of important ones.
    out += le32(40) + le32(width) + le32(height) + le16(1) + le16(8) + le32(1) + le32(pixels.size()) +
           le32(2835) + le32(2835) + le32(256) + le32(0);
    out += QByteArray(256 * 4, '\0');
    return out + pixels;
}

// Returns the path once the file is closed and its buffered bytes are written. A failed or short
// write ends the whole program, because QVERIFY cannot be used in a function that returns a value.
QString fixtureFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write the fixture");
    }
    return path;
}

} // namespace

void ImageThumbnailServiceTest::initTestCase() {
    // Has to come before previewDirectory() is first asked: test mode leads QStandardPaths away
    // from the user's own folders, and the next line deletes recursively.
    QStandardPaths::setTestModeEnabled(true);
    QDir(ImageThumbnailService::previewDirectory()).removeRecursively();
}

void ImageThumbnailServiceTest::cleanup() {
    QDir(ImageThumbnailService::previewDirectory()).removeRecursively();
}

// The longer side becomes 480 and the other follows in proportion, for small pictures too: 4000 x
// 3000 gives 480 * 3000 / 4000 = 360, and 50 x 100 grows to 240 x 480.
void ImageThumbnailServiceTest::thumbnailSize_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("thumbnail");
    QTest::newRow("landscape 4000 x 3000") << QSize(4000, 3000) << QByteArray("JPEG") << QSize(480, 360);
    QTest::newRow("portrait 3000 x 4000") << QSize(3000, 4000) << QByteArray("PNG") << QSize(360, 480);
    QTest::newRow("small square enlarged") << QSize(100, 100) << QByteArray("PNG") << QSize(480, 480);
    QTest::newRow("small portrait enlarged") << QSize(50, 100) << QByteArray("BMP") << QSize(240, 480);
}

void ImageThumbnailServiceTest::thumbnailSize() {
    QFETCH(QSize, source);
    QFETCH(QByteArray, format);
    QFETCH(QSize, thumbnail);
    const QByteArray bytes = encoded(source.width(), source.height(), format.constData());
    QTemporaryDir dir;
    const QString path = fixtureFile(dir, QStringLiteral("picture"), bytes);

    const QByteArray fromData = ImageThumbnailService::generateThumbnailBytesFromData(bytes);
    // The spaces before the path must be trimmed, or the file would not be found. The file name
    // has no extension, so it gives no hint of the format.
    const QByteArray fromFile = ImageThumbnailService::tryGenerateThumbnailBytes(QStringLiteral("  ") + path);
    for (const QByteArray& jpeg : {fromData, fromFile}) {
        // ff d8 opens every JPEG stream, so the result is a JPEG whatever format came in.
        QVERIFY(jpeg.startsWith("\xff\xd8"));
        QCOMPARE(QImage::fromData(jpeg, "JPEG").size(), thumbnail);
    }
}

void ImageThumbnailServiceTest::unusableInput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("hello, this is text and not a picture");
    // Twelve bytes are the 8-byte signature and the length field of the first chunk: recognisable
    // as PNG, but without a size or pixels.
    QTest::newRow("a PNG cut after its signature") << encoded(20, 20, "PNG").left(12);
}

void ImageThumbnailServiceTest::unusableInput() {
    QFETCH(QByteArray, bytes);
    QVERIFY(ImageThumbnailService::generateThumbnailBytesFromData(bytes).isEmpty());
    QTemporaryDir dir;
    QVERIFY(ImageThumbnailService::tryGenerateThumbnailBytes(fixtureFile(dir, "f", bytes)).isEmpty());
    QVERIFY(ImageThumbnailService::tryGenerateThumbnailBytes(dir.filePath("missing.png")).isEmpty());
    QVERIFY(ImageThumbnailService::tryGenerateThumbnailBytes(QStringLiteral("   ")).isEmpty());
}

// 256 MiB at 4 bytes per pixel: 8192 x 8192 is the largest square allowed.
void ImageThumbnailServiceTest::decodingLimit_data() {
    // 8192 * 8192 * 4 is exactly 268435456 bytes, and one more row is refused. 16384 x 4096 has
    // the same area and passes, so the area counts and not the side. 70000 x 70000 is 4900000000
    // pixels, more than 32 bits hold. A side of 0 needs no memory but is still refused.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fits");
    QTest::newRow("8192 x 8192") << QSize(8192, 8192) << true;
    QTest::newRow("8192 x 8193") << QSize(8192, 8193) << false;
    QTest::newRow("16384 x 4096") << QSize(16384, 4096) << true;
    QTest::newRow("a 48-megapixel photo") << QSize(8000, 6000) << true;
    QTest::newRow("overflowing 32-bit pixel counts") << QSize(70000, 70000) << false;
    QTest::newRow("a side of 0") << QSize(0, 100) << false;
}

void ImageThumbnailServiceTest::decodingLimit() {
    QFETCH(QSize, size);
    QFETCH(bool, fits);
    QCOMPARE(BoundedImageDecoder::fitsLimit(size), fits);
}

// The two smaller claims fail because the limit counts 4 bytes per pixel, not the file's own
// depth: 9000 * 8000 is 216000000 bytes as RGB but 288000000 at 4 bytes, and 16000 * 16000 is
// 256000000 bytes at 8 bits but 1024000000 at 4 bytes.
void ImageThumbnailServiceTest::hugeHeaderRefusedBeforeDecoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("claimed");
    QTest::newRow("PNG claiming 100000 x 100000")
        << pngClaiming(100000, 100000) << QStringLiteral("100000 x 100000");
    QTest::newRow("PNG claiming 9000 x 8000") << pngClaiming(9000, 8000) << QStringLiteral("9000 x 8000");
    QTest::newRow("run-length BMP claiming 16000 x 16000")
        << bmpClaiming(16000, 16000) << QStringLiteral("16000 x 16000");
}

// The header is a few dozen bytes; the refusal must come from reading it, not from a decoder that
// allocated and failed. The log line says which happened.
void ImageThumbnailServiceTest::hugeHeaderRefusedBeforeDecoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, claimed);
    QVERIFY(bytes.size() < 2000);
    // Has to exist before the call, since the log line is written during it.
    LogCapture log;
    QVERIFY(ImageThumbnailService::generateThumbnailBytesFromData(bytes).isEmpty());
    QVERIFY2(log.contains(QStringLiteral("[ImageThumbnail] picture refused: ") + claimed),
             qPrintable(log.lines().join(u'\n')));
}

void ImageThumbnailServiceTest::previewFileInCacheFolder() {
    QTemporaryDir dir;
    const QString source = fixtureFile(dir, QStringLiteral("photo.png"), encoded(960, 1280, "PNG"));
    const QString key = QStringLiteral("6f1c2a0e-93b5-4c11-8d7e-2f4b9a7c1d30");
    const QString expected =
        QDir(ImageThumbnailService::previewDirectory()).filePath("chat_img_thumb_" + key + ".jpg");
    // A file of that name is replaced, not appended to or kept.
    QVERIFY(QDir().mkpath(ImageThumbnailService::previewDirectory()));
    {
        // The inner scope closes this file before the service writes to the same path. Its content
        // starts with "x", so the check for ff d8 below fails if the old bytes are kept or
        // appended to.
        QFile stale(expected);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(100000, 'x'));
    }

    const std::optional<QString> written =
        runTask(ImageThumbnailService::createTempLocalThumbnail(source, key));
    QVERIFY(written);
    QCOMPARE(*written, QFileInfo(expected).absoluteFilePath());
    // 960 x 1280 scaled to a height of 480 is 480 * 960 / 1280 = 360 wide.
    QCOMPARE(QImage(*written, "JPEG").size(), QSize(360, 480));
    QFile file(*written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("\xff\xd8"));
    // mkpath() above made this folder with ordinary permissions, so the service has to tighten a
    // folder that already exists.
    const QFileDevice::Permissions folder = QFile::permissions(ImageThumbnailService::previewDirectory());
    QVERIFY(!(folder & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup)));
}

void ImageThumbnailServiceTest::previewRefusals_data() {
    QTest::addColumn<QString>("source"); // "picture", "text" or "missing"
    QTest::addColumn<QString>("key");
    // The key goes between "chat_img_thumb_" and ".jpg". "/../escaped" would end as escaped.jpg in
    // the preview folder itself, and "/inside" as inside.jpg in a sub-folder.
    QTest::newRow("a key climbing out of its name") << "picture"
                                                    << "/../escaped";
    QTest::newRow("a key naming a sub-folder") << "picture"
                                               << "/inside";
    QTest::newRow("an empty key") << "picture"
                                  << "";
    QTest::newRow("no picture in the source") << "text"
                                              << "key1";
    QTest::newRow("a missing source") << "missing"
                                      << "key2";
}

void ImageThumbnailServiceTest::previewRefusals() {
    QFETCH(QString, source);
    QFETCH(QString, key);
    QTemporaryDir dir;
    // With a folder of the prefix's name present, a separator in the key would reach another file.
    const QDir previews(ImageThumbnailService::previewDirectory());
    QVERIFY(previews.mkpath(QStringLiteral("chat_img_thumb_")));
    const QString path = source == u"missing" ? dir.filePath("gone.png")
                         : source == u"text"  ? fixtureFile(dir, "notes.png", "just text")
                                              : fixtureFile(dir, "photo.png", encoded(64, 64, "PNG"));
    QCOMPARE(runTask(ImageThumbnailService::createTempLocalThumbnail(path, key)), std::optional<QString>());
    // QDir::Files leaves out the sub-folder made above, so an empty list means no file was left
    // here, not even an unfinished one. The next check looks inside that sub-folder.
    QCOMPARE(previews.entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(previews.filePath(QStringLiteral("chat_img_thumb_"))).entryList(QDir::Files),
             QStringList());
}

void ImageThumbnailServiceTest::previewFolderThatCannotBeMadeOwnerOnly() {
    QTemporaryDir dir;
    const QString source = fixtureFile(dir, QStringLiteral("photo.png"), encoded(64, 64, "PNG"));
    // The preview folder is a link to a folder whose mode nobody may change, root included.
    const QString folder = ImageThumbnailService::previewDirectory();
    // Makes the parent alone: the link can only be created while nothing stands at the folder's
    // own path.
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QVERIFY(QFile::link(QStringLiteral("/proc/sys"), folder));
    // Removes the link even when a check fails, and before cleanup() runs, whose recursive removal
    // would otherwise start at the link and work on the folder behind it.
    const auto unlink = qScopeGuard([folder] { QFile::remove(folder); });
    // Checks the premise of the test: if the mode could be changed here, the refusal below would
    // prove nothing.
    QVERIFY(!QFile::setPermissions(folder,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    LogCapture log;
    QCOMPARE(runTask(ImageThumbnailService::createTempLocalThumbnail(source, QStringLiteral("key3"))),
             std::optional<QString>());
    // Compares the whole log, so a second line would fail the test as well.
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral(
                 "[ImageThumbnail] createTempLocalThumbnail failed: cannot make the preview folder "
                 "owner-only")});
}

PELORA_TEST_GUILESS_MAIN(ImageThumbnailServiceTest)
#include "image_thumbnail_service_test.moc"

// Drawing QR codes with libqrencode and reading them back through the QR module (zxing), from pictures in
// memory and from files.

#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"

#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString kJoinAddress =
    QStringLiteral("https://pelora.example/join/group/8812?token=q7Zt-31xP_aa90kLm2");
// Text outside Latin-1, so a wrong character encoding on either side of the round trip shows up as
// different text.
const QString kChineseText = QStringLiteral("扫一扫，加入群聊「周末读书会」");

// Gives a null picture when the text cannot be encoded. In decodeFile() a null picture writes no
// file, so a row that expects a text then fails instead of passing unnoticed.
QImage codePicture(const QString& text) {
    const std::optional<QrMatrix> matrix = QrCodes::encode(text);
    return matrix ? qrPicture(*matrix, 4) : QImage();
}

// A grey picture with uneven noise and no code in it.
QImage noisePicture() {
    QImage picture(320, 240, QImage::Format_RGB32);
    // The fixed seed makes the same noise on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // bounded(140) gives 0 to 139, so the greys run from 60 to 199 and reach neither black
            // nor white.
            const int grey = 60 + int(random.bounded(140));
            picture.setPixel(x, y, qRgb(grey, grey, grey));
        }
    }
    return picture;
}

} // namespace

// Takes texts through encode(), qrPicture() and decode(), and compares what comes back with what
// went in. The slots ending in _data supply rows to the slot of the same name, which runs once for
// each row; an empty list is the expected answer wherever nothing can be read.
class QrCodesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodedTextDecodesBack_data();
    void encodedTextDecodesBack();
    void nothingToEncode_data();
    void nothingToEncode();
    void picturesWithoutCodeGiveNothing_data();
    void picturesWithoutCodeGiveNothing();
    void everyCodeOfAPictureIsFound();
    void decodeFile_data();
    void decodeFile();
};

void QrCodesTest::encodedTextDecodesBack_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("join address") << kJoinAddress;
    QTest::newRow("chinese") << kChineseText;
    QTest::newRow("one character") << QStringLiteral("x");
    // Near the most a code holds at level H in 8-bit mode (1273 bytes).
    QTest::newRow("long") << QString(1200, QLatin1Char('k'));
}

void QrCodesTest::encodedTextDecodesBack() {
    QFETCH(QString, text);
    const std::optional<QrMatrix> matrix = QrCodes::encode(text);
    QVERIFY(matrix);
    // A QR code of version v has 17 + 4v modules a side.
    QVERIFY2(matrix->size >= 21 && matrix->size <= 177 && (matrix->size - 17) % 4 == 0,
             qPrintable(QString::number(matrix->size)));
    // One entry for each module of the square: a matrix of size 21 has 441.
    QCOMPARE(matrix->modules.size(), std::size_t(matrix->size) * std::size_t(matrix->size));
    // The finder pattern's corner module is dark, its separator light: the matrix is not transposed or
    // inverted.
    QVERIFY(matrix->dark(0, 0));
    // The finder pattern covers indexes 0 to 6 both ways, so (7, 7) is the first module past its
    // corner on the diagonal.
    QVERIFY(!matrix->dark(7, 7));
    // Compares the whole list, so a second reading of the same code would fail as well as a wrong
    // text.
    QCOMPARE(QrCodes::decode(qrPicture(*matrix, 4)), QStringList{text});
}

void QrCodesTest::nothingToEncode_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    // Lower-case letters need 8-bit mode, one byte each, so 1400 of them exceed the 1273 bytes of
    // level H, while the 1200 of the round trip fit.
    QTest::newRow("more than a code holds") << QString(1400, QLatin1Char('k'));
}

void QrCodesTest::nothingToEncode() {
    QFETCH(QString, text);
    QVERIFY(!QrCodes::encode(text));
}

void QrCodesTest::picturesWithoutCodeGiveNothing_data() {
    QTest::addColumn<QImage>("picture");
    QImage white(200, 200, QImage::Format_RGB32);
    // A QImage built from a size has uninitialised pixels; without the fill the row would hold
    // arbitrary content.
    white.fill(Qt::white);
    QTest::newRow("null") << QImage();
    QTest::newRow("white") << white;
    QTest::newRow("noise") << noisePicture();
    // A code with its middle painted over cannot be read, even at level H.
    QImage spoilt = codePicture(kJoinAddress);
    // A quarter is cut from each side: in a picture 200 pixels wide the white area spans 50 to
    // 149. The painter is a temporary, so it has finished with the picture before the row copies
    // it.
    QPainter(&spoilt).fillRect(spoilt.rect().adjusted(spoilt.width() / 4, spoilt.height() / 4,
                                                      -spoilt.width() / 4, -spoilt.height() / 4),
                               Qt::white);
    QTest::newRow("spoilt code") << spoilt;
}

void QrCodesTest::picturesWithoutCodeGiveNothing() {
    QFETCH(QImage, picture);
    QCOMPARE(QrCodes::decode(picture), QStringList());
}

void QrCodesTest::everyCodeOfAPictureIsFound() {
    const QImage first = codePicture(kJoinAddress);
    const QImage second = codePicture(kChineseText);
    // Side by side, the widths add up and the taller code sets the height.
    QImage both(first.width() + second.width(), qMax(first.height(), second.height()), QImage::Format_RGB32);
    // Paints the strip that stays uncovered below the shorter code when the two differ in size.
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, first);
    painter.drawImage(first.width(), 0, second);
    painter.end();
    QStringList found = QrCodes::decode(both);
    // Both lists are sorted because the order in which the codes are found does not matter here.
    found.sort();
    QStringList expected{kJoinAddress, kChineseText};
    expected.sort();
    QCOMPARE(found, expected);
}

void QrCodesTest::decodeFile_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content"); // empty: the picture below is written as the file
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("png with a code") << "code.png" << QByteArray() << codePicture(kJoinAddress)
                                     << QStringList{kJoinAddress};
    QTest::newRow("jpeg with a code")
        << "code.jpg" << QByteArray() << codePicture(kChineseText) << QStringList{kChineseText};
    QTest::newRow("png without a code") << "noise.png" << QByteArray() << noisePicture() << QStringList();
    // The suffix promises a picture but the bytes are text, so the answer has to come from the
    // content and not the name.
    QTest::newRow("text named like a picture")
        << "notes.png" << QByteArray("these are notes, not a picture\n") << QImage() << QStringList();
    // With no name, content or picture, nothing is written, and decodeFile() gets a path that does
    // not exist.
    QTest::newRow("missing file") << "" << QByteArray() << QImage() << QStringList();
}

void QrCodesTest::decodeFile() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QImage, picture);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName.isEmpty() ? QStringLiteral("absent.png") : fileName);
    if (!content.isEmpty()) {
        // The file closes at the end of this block, which flushes the bytes before the path is
        // decoded.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    } else if (!picture.isNull()) {
        // QImage::save() picks the format from the suffix, so code.jpg goes through lossy JPEG
        // compression and its code must survive that.
        QVERIFY(picture.save(path));
    }
    // The result is compared while dir is still alive; its destructor removes the folder and the
    // file in it.
    QCOMPARE(runTask(QrCodes::decodeFile(path)), expected);
}

PELORA_TEST_MAIN(QrCodesTest)
#include "qr_codes_test.moc"

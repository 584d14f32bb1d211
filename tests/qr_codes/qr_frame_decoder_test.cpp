// The camera's frame decoder: one frame at a time on a worker, later frames dropped meanwhile, the texts
// reported on the owner's thread.

#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "platform/qr_frame_decoder.h"
#include "support/qr_pictures.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace {

// A decode the test holds until it lets it go; it records which frames it saw (told apart by their width)
// and on which thread.
struct HeldDecode {
    // Starts with no permits, so a decode blocks until the test releases one. One release lets one
    // frame through, and a release made early is kept for the decode that comes later.
    QSemaphore release;
    // Guards the fields below, which the worker uses while the test may be looking at them.
    QMutex mutex;
    QList<int> widths;
    QThread* thread = nullptr;
    QStringList answer{QStringLiteral("found")};

    // The returned function holds a pointer to this object, so the object must outlive any decode
    // still running. The tests declare it before the decoder for that reason.
    std::function<QStringList(const QImage&)> function() {
        return [this](const QImage& frame) {
            {
                // This lock ends before the wait on the semaphore. Held across it, seen() would
                // block on the mutex while the test has yet to release the decode, and neither
                // side could go on.
                QMutexLocker lock(&mutex);
                widths.append(frame.width());
                thread = QThread::currentThread();
            }
            release.acquire();
            QMutexLocker lock(&mutex);
            return answer;
        };
    }
    // Returns a copy taken under the lock, so a test can poll it while a decode is being held.
    QList<int> seen() {
        QMutexLocker lock(&mutex);
        return widths;
    }
};

QImage frameOfWidth(int width) {
    QImage frame(width, 4, QImage::Format_Grayscale8);
    frame.fill(0);
    return frame;
}

} // namespace

// Drives QrFrameDecoder through offer() and busy(), mostly with a HeldDecode that keeps the worker
// waiting, so the busy state lasts as long as a test needs and does not depend on timing. Results
// reach the test's thread through its event loop, which the QTRY_ macros keep running while they
// wait.
class QrFrameDecoderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesArrivingDuringADecodeAreDropped();
    void reportsOnlyNonEmptyTextsOnTheOwnersThread_data();
    void reportsOnlyNonEmptyTextsOnTheOwnersThread();
    void decoderGoneBeforeItsResultReportsNothing();
    void findsACodeThroughTheModule();
};

void QrFrameDecoderTest::framesArrivingDuringADecodeAreDropped() {
    HeldDecode decode;
    QList<QStringList> detected;
    QrFrameDecoder decoder(decode.function(), [&](const QStringList& texts) { detected.append(texts); });

    // A null frame is refused and does not occupy the decoder, as the next offer is accepted.
    QVERIFY(!decoder.offer(QImage()));
    QVERIFY(decoder.offer(frameOfWidth(1)));
    QVERIFY(decoder.busy());
    // The first decode is still waiting for its permit, so these two offers are sure to meet a
    // busy decoder.
    QVERIFY(!decoder.offer(frameOfWidth(2)));
    QVERIFY(!decoder.offer(frameOfWidth(3)));
    decode.release.release();
    QTRY_COMPARE(detected.size(), 1);
    // Checked without waiting: once the report is visible here, the decoder must already be free.
    QVERIFY(!decoder.busy());

    // Free again: the next frame is taken, and only the taken frames were ever decoded.
    QVERIFY(decoder.offer(frameOfWidth(4)));
    decode.release.release();
    QTRY_COMPARE(detected.size(), 2);
    QCOMPARE(decode.seen(), (QList<int>{1, 4}));
    QCOMPARE(detected.first(), QStringList{QStringLiteral("found")});
}

void QrFrameDecoderTest::reportsOnlyNonEmptyTextsOnTheOwnersThread_data() {
    QTest::addColumn<QStringList>("decoded");
    QTest::addColumn<QStringList>("reported"); // empty: no report
    QTest::newRow("no code") << QStringList() << QStringList();
    // The list has one entry, so it is not empty itself; the decoder has to look at the texts, not
    // at the count.
    QTest::newRow("one empty code") << QStringList{QString()} << QStringList();
    QTest::newRow("empty beside a text") << QStringList{QString(), QStringLiteral("b")} << QStringList{"b"};
    QTest::newRow("two texts") << QStringList{"a", "b"} << QStringList{"a", "b"};
}

void QrFrameDecoderTest::reportsOnlyNonEmptyTextsOnTheOwnersThread() {
    QFETCH(QStringList, decoded);
    QFETCH(QStringList, reported);
    HeldDecode decode;
    // Set before any frame is offered, so the worker cannot be reading it at the same time.
    decode.answer = decoded;
    QList<QStringList> detected;
    QThread* reportThread = nullptr;
    QrFrameDecoder decoder(decode.function(), [&](const QStringList& texts) {
        detected.append(texts);
        reportThread = QThread::currentThread();
    });
    QVERIFY(decoder.offer(frameOfWidth(1)));
    decode.release.release();
    // The decoder is free again only once the result is handled, report or not.
    QTRY_VERIFY(!decoder.busy());
    // Read without the mutex, since the worker has finished with it once the decoder is free.
    QVERIFY(decode.thread && decode.thread != QThread::currentThread());
    if (reported.isEmpty()) {
        QVERIFY(detected.isEmpty());
    } else {
        // Exactly one report is expected, with the empty texts removed: an empty text and "b" give
        // one list holding "b".
        QCOMPARE(detected, QList<QStringList>{reported});
        QCOMPARE(reportThread, QThread::currentThread());
    }
}

void QrFrameDecoderTest::decoderGoneBeforeItsResultReportsNothing() {
    HeldDecode decode;
    int reports = 0;
    auto decoder =
        std::make_unique<QrFrameDecoder>(decode.function(), [&](const QStringList&) { ++reports; });
    QVERIFY(decoder->offer(frameOfWidth(1)));
    // Waits until the worker is inside the decode. Otherwise the decoder could be destroyed before
    // the decode began, which is a different case.
    QTRY_COMPARE(decode.seen().size(), 1);
    // The permit is released only afterwards, so a destructor that waited for the worker would
    // hang here.
    decoder.reset();
    decode.release.release();
    // Lets the worker finish while the HeldDecode it uses still exists. Events are processed next,
    // so a report already queued would be counted before the check for zero.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

void QrFrameDecoderTest::findsACodeThroughTheModule() {
    const QString text = QStringLiteral("https://pelora.example/join/group/31?token=Zx81");
    const std::optional<QrMatrix> matrix = QrCodes::encode(text);
    QVERIFY(matrix);
    QList<QStringList> detected;
    // The real decode function has no semaphore, so nothing needs releasing and the wait below
    // covers the whole decode.
    QrFrameDecoder decoder(&QrCodes::decode, [&](const QStringList& texts) { detected.append(texts); });
    QVERIFY(decoder.offer(qrPicture(*matrix, 5)));
    QTRY_COMPARE(detected, QList<QStringList>{{text}});
}

PELORA_TEST_MAIN(QrFrameDecoderTest)
#include "qr_frame_decoder_test.moc"

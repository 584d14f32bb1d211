// Without the QR module the client goes on: nothing is decoded, the reason is logged, and no scanner is made.

#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "support/log_capture.h"
#include "support/qr_pictures.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <QTest>

class QrModuleAbsentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void decodingGivesNothing();
    void noScannerIsMade();

private:
    QTemporaryDir m_dir;
};

void QrModuleAbsentTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Before the first use, which reads the variable.
    qputenv("PELORA_QR_MODULE", m_dir.filePath(QStringLiteral("libpelora_qr.so")).toLocal8Bit());
}

void QrModuleAbsentTest::decodingGivesNothing() {
    // A real code, so that only the missing module can explain an empty answer.
    const std::optional<QrMatrix> matrix = QrCodes::encode(QStringLiteral("https://pelora.example/?token=1"));
    QVERIFY(matrix);
    const QImage picture = qrPicture(*matrix, 4);
    const QString path = m_dir.filePath(QStringLiteral("code.png"));
    QVERIFY(picture.save(path));

    LogCapture logs;
    QCOMPARE(QrCodes::decode(picture), QStringList());
    QVERIFY(logs.contains(QStringLiteral("[QrCodes] decoding skipped: QR code reading is not available")));
    QCOMPARE(runTask(QrCodes::decodeFile(path)), QStringList());
}

void QrModuleAbsentTest::noScannerIsMade() {
    QString error;
    QVERIFY(!QrCameraScanners::create(error));
    QVERIFY2(error.startsWith(QStringLiteral("QR code reading is not available: ")), qPrintable(error));
}

PELORA_TEST_MAIN(QrModuleAbsentTest)
#include "qr_module_absent_test.moc"

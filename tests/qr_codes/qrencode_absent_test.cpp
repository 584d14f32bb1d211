// Without libqrencode no code is drawn, and the reason is logged; the process goes on.

#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "platform/qrencode_library.h"
#include "support/log_capture.h"
#include "utils/lazy_library.h"

#include <QTest>

class QrencodeAbsentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodingGivesNothing();
};

void QrencodeAbsentTest::encodingGivesNothing() {
    // Before the first code, which would load the real library for the rest of the process.
    qrencodeLibrary().setFileNames({QStringLiteral("libpelora-absent-qrencode.so.9")});
    LogCapture logs;
    QVERIFY(!QrCodes::encode(QStringLiteral("hello")));
    QVERIFY(logs.contains(QStringLiteral("[QrCodes] QR encoding is not available: ")));
    // Remembered: a second code fails the same way without another attempt.
    QVERIFY(!QrCodes::encode(QStringLiteral("hello")));
}

PELORA_TEST_GUILESS_MAIN(QrencodeAbsentTest)
#include "qrencode_absent_test.moc"

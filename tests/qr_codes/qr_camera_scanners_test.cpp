// Making camera scanners: from an installed maker, else from the QR module, which needs a camera.

#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "support/fake_qr_camera_scanner.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QTest>

// Checks what QrCameraScanners::create() returns and what it leaves in its error string: with a
// fake maker that succeeds, with one told to fail, and with no maker at all. A
// ScopedFakeQrCameraScanners object puts the fake maker in place for its scope, so a test keeps it
// alive as long as it calls create(). The fake then plays the camera, pushing codes and failures
// through the listener.
class QrCameraScannersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installedMakerHandsOutScanners();
    void installedMakerReportsNoCamera();
    void withoutAMakerTheModuleNeedsACamera();
};

void QrCameraScannersTest::installedMakerHandsOutScanners() {
    ScopedFakeQrCameraScanners fakes;
    QString error;
    std::unique_ptr<QrCameraScanner> scanner = QrCameraScanners::create(error);
    QVERIFY(scanner);
    QVERIFY(error.isEmpty());
    QCOMPARE(fakes.made().size(), 1);
    FakeQrCameraScanner* fake = fakes.latest();
    QCOMPARE(static_cast<QrCameraScanner*>(fake), scanner.get());

    QList<QStringList> detected;
    QStringList failures;
    // Both lambdas capture the local lists by reference, so the scanner is reset below while the
    // lists still exist.
    scanner->setListener({[&](const QStringList& texts) { detected.append(texts); },
                          [&](const QString& failure) { failures.append(failure); }});
    // Stopped, the camera sees nothing; started, the listener hears each frame's codes.
    QVERIFY(!fake->detect({QStringLiteral("early")}));
    scanner->start();
    QVERIFY(fake->detect({QStringLiteral("a"), QStringLiteral("b")}));
    fake->fail(QStringLiteral("unplugged"));
    QCOMPARE(detected, (QList<QStringList>{{"a", "b"}}));
    QCOMPARE(failures, QStringList{QStringLiteral("unplugged")});
    QCOMPARE(fake->starts(), 1);
    // No stop was requested: the failure alone ended the run.
    QVERIFY(!fake->running());

    scanner.reset();
    // The entry stays in made() but turns null, which shows that the returned pointer was the
    // scanner's owner.
    QVERIFY(fakes.made().first().isNull());
}

void QrCameraScannersTest::installedMakerReportsNoCamera() {
    ScopedFakeQrCameraScanners fakes;
    fakes.failWith(QStringLiteral("no camera"));
    QString error;
    QVERIFY(!QrCameraScanners::create(error));
    QCOMPARE(error, QStringLiteral("no camera"));
    QVERIFY(fakes.made().isEmpty());
    // The error string still holds the earlier text here, so the next check looks at the returned
    // scanner alone.
    fakes.succeed();
    QVERIFY(QrCameraScanners::create(error));
}

void QrCameraScannersTest::withoutAMakerTheModuleNeedsACamera() {
    // A maker installed and gone again: creation falls back to the module.
    { ScopedFakeQrCameraScanners fakes; }
    // With a camera present, creation could succeed and the "no camera" comparison would not hold.
    if (!QMediaDevices::videoInputs().isEmpty()) {
        QSKIP("this machine has a camera");
    }
    QString error;
    QVERIFY(!QrCameraScanners::create(error));
    QCOMPARE(error, QStringLiteral("no camera"));
}

PELORA_TEST_MAIN(QrCameraScannersTest)
#include "qr_camera_scanners_test.moc"

#include "main/test_registry.h"
#include "support/crypto_fixtures.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/rsa_oaep_wrap.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <stdexcept>

using crypto_fixtures::oaepDecrypt;
using crypto_fixtures::readFixture;

namespace {

QString errorOf(QCoro::Task<QByteArray> task) {
    TaskProbe<QByteArray> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<timeout>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

} // namespace

class TestRsaOaepWrap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wrapUnwrapsWithThePrivateKey_data();
    void wrapUnwrapsWithThePrivateKey();
    void mgf1IsSha256();
    void failuresNameEveryAttempt();
    void hubFailureIsTheLastAttempts();
    void attemptLimitIsClockTime();
};

void TestRsaOaepWrap::wrapUnwrapsWithThePrivateKey_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("logLines"); // failed attempts written to the log
    const QString spki = readFixture(QStringLiteral("rsa2048_spki.pem"));
    const QString pkcs1 = readFixture(QStringLiteral("rsa2048_pkcs1.pem"));
    const QStringList lines = pkcs1.split(QLatin1Char('\n'));
    QTest::newRow("spki, first attempt") << spki << 0;
    QTest::newRow("pkcs1 text, first attempt") << pkcs1 << 0;
    // A bare Base64 PKCS#1 body is no PEM: only the in-process attempt can use it.
    QTest::newRow("bare pkcs1 body, last attempt") << lines.mid(1, lines.size() - 2).join(QString()) << 2;
}

void TestRsaOaepWrap::wrapUnwrapsWithThePrivateKey() {
    QFETCH(QString, stored);
    QFETCH(int, logLines);
    const QString privatePem = readFixture(QStringLiteral("rsa2048_private.pem"));
    const QByteArray sessionKey =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    LogCapture log;
    const QByteArray wrapped = runTask(RsaOaepWrap::wrap(stored, sessionKey, RsaOaepWrap::Report::Rest));
    QCOMPARE(wrapped.size(), 256); // as long as the modulus
    QCOMPARE(oaepDecrypt(privatePem, wrapped), sessionKey);
    int failures = 0;
    for (const QString& line : log.lines()) {
        failures += line.contains(QLatin1String("RSA-OAEP attempt")) ? 1 : 0;
    }
    QCOMPARE(failures, logLines);
    // Randomised padding: the same key never wraps the same way twice.
    QVERIFY(runTask(RsaOaepWrap::wrap(stored, sessionKey, RsaOaepWrap::Report::Rest)) != wrapped);
}

void TestRsaOaepWrap::mgf1IsSha256() {
    const QString privatePem = readFixture(QStringLiteral("rsa2048_private.pem"));
    const QByteArray sessionKey(32, 'k');
    const QByteArray fromPem =
        RsaOaepWrap::encryptWithPem(readFixture(QStringLiteral("rsa2048_spki.pem")), sessionKey);
    const auto numbers = PemKey::parsePkcs1RsaPublicKeyDer(
        PemKey::bodyBytes(readFixture(QStringLiteral("rsa2048_pkcs1.pem"))));
    const QByteArray fromNumbers = RsaOaepWrap::encryptWithNumbers(numbers, sessionKey);
    for (const QByteArray& wrapped : {fromPem, fromNumbers}) {
        QCOMPARE(oaepDecrypt(privatePem, wrapped), sessionKey);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, oaepDecrypt(privatePem, wrapped, /*mgf1Sha1=*/true));
    }
}

void TestRsaOaepWrap::failuresNameEveryAttempt() {
    // 512 bits cannot carry 32 bytes under OAEP-SHA256, whatever the attempt: all four fail.
    LogCapture log;
    const QString error = errorOf(RsaOaepWrap::wrap(readFixture(QStringLiteral("rsa512_spki.pem")),
                                                    QByteArray(32, 'k'), RsaOaepWrap::Report::Rest));
    QVERIFY2(error.startsWith(QLatin1String("invalid public key: ")), qPrintable(error));
    QCOMPARE(error.mid(20).split(QLatin1Char('|')).size(), 4);
    QCOMPARE(log.lines().filter(QStringLiteral("RSA-OAEP attempt")).size(), 2);

    // Garbage: the in-process attempt names what it could not read.
    const QString garbage = errorOf(
        RsaOaepWrap::wrap(QStringLiteral("not a key"), QByteArray(32, 'k'), RsaOaepWrap::Report::Rest));
    QVERIFY2(garbage.endsWith(QLatin1String("|Invalid RSAPublicKey: not a SEQUENCE")), qPrintable(garbage));
}

void TestRsaOaepWrap::hubFailureIsTheLastAttempts() {
    LogCapture log;
    QCOMPARE(errorOf(RsaOaepWrap::wrap(QStringLiteral("not a key"), QByteArray(32, 'k'),
                                       RsaOaepWrap::Report::SignalR)),
             QStringLiteral("Invalid RSAPublicKey: not a SEQUENCE"));
    QVERIFY(log.lines().filter(QStringLiteral("RSA-OAEP")).isEmpty());
}

// The 5 s limit runs on the Clock: a worker that has not answered when the clock passes it loses.
void TestRsaOaepWrap::attemptLimitIsClockTime() {
    ScopedManualClock clock;
    // Hold every worker so the attempt cannot finish before the clock passes its limit.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore release;
    QSemaphore busy;
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            busy.release();
            release.acquire();
        });
    }
    busy.acquire(threads);
    TaskProbe<QByteArray> probe(RsaOaepWrap::encryptOnWorker(readFixture(QStringLiteral("rsa2048_spki.pem")),
                                                             QByteArray(32, 'k'), 5000));
    clock->advance(4999);
    QVERIFY(!probe.isDone());
    clock->advance(1);
    QVERIFY(probe.isDone());
    QCOMPARE(probe.errorText(), QStringLiteral("RSA-OAEP timed out after 5 s"));
    release.release(threads);
    pool->waitForDone();
}

PELORA_TEST_GUILESS_MAIN(TestRsaOaepWrap)
#include "rsa_oaep_wrap_test.moc"

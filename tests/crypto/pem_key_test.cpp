#include "main/test_registry.h"
#include "support/crypto_fixtures.h"
#include "utils/pem_key.h"

#include <QTest>

using crypto_fixtures::readFixture;

class TestPemKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversionsMatchOpenssl_data();
    void conversionsMatchOpenssl();
    void messyTextIsAccepted_data();
    void messyTextIsAccepted();
    void extractPemBlock_data();
    void extractPemBlock();
    void unreadableTextComesBackNormalised_data();
    void unreadableTextComesBackNormalised();
    void parsePkcs1_data();
    void parsePkcs1();
    void wrapBase64CutsAt64();
};

// Three key sizes cover the three DER length forms: short (512), one length byte (1024), two (2048).
void TestPemKey::conversionsMatchOpenssl_data() {
    QTest::addColumn<QString>("bits");
    QTest::newRow("512") << QStringLiteral("512");
    QTest::newRow("1024") << QStringLiteral("1024");
    QTest::newRow("2048") << QStringLiteral("2048");
}

void TestPemKey::conversionsMatchOpenssl() {
    QFETCH(QString, bits);
    const QString spki = readFixture(QStringLiteral("rsa%1_spki.pem").arg(bits));
    const QString pkcs1 = readFixture(QStringLiteral("rsa%1_pkcs1.pem").arg(bits));

    // openssl writes both forms with 64-character lines: the conversions must give its text exactly.
    QCOMPARE(PemKey::toPkcs8PublicKeyPem(pkcs1), spki);
    QCOMPARE(PemKey::toPkcs1PublicKeyPem(spki), pkcs1);
    // Each form passes through its own conversion unchanged, and a round trip restores the bytes.
    QCOMPARE(PemKey::toPkcs8PublicKeyPem(spki), spki);
    QCOMPARE(PemKey::toPkcs1PublicKeyPem(pkcs1), pkcs1);
    QCOMPARE(PemKey::bodyBytes(PemKey::toPkcs1PublicKeyPem(PemKey::toPkcs8PublicKeyPem(pkcs1))),
             PemKey::bodyBytes(pkcs1));
    for (const QString& line : PemKey::toPkcs8PublicKeyPem(pkcs1).split(QLatin1Char('\n'))) {
        QVERIFY(line.size() <= 64);
    }
}

void TestPemKey::messyTextIsAccepted_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("crlf") << QStringLiteral("crlf");
    QTest::newRow("bom and blanks") << QStringLiteral("bom");
    QTest::newRow("inside other text") << QStringLiteral("embedded");
    QTest::newRow("short body lines") << QStringLiteral("reflow");
}

void TestPemKey::messyTextIsAccepted() {
    QFETCH(QString, mode);
    const QString pkcs1 = readFixture(QStringLiteral("rsa1024_pkcs1.pem"));
    const QString spki = readFixture(QStringLiteral("rsa1024_spki.pem"));
    QString messy;
    if (mode == QLatin1String("crlf")) {
        messy = QString(pkcs1).replace(QLatin1Char('\n'), QLatin1String("\r\n")) + QLatin1String("\r\n");
    } else if (mode == QLatin1String("bom")) {
        messy = QString(QChar(0xFEFF)) + QLatin1String("  ") + pkcs1 + QLatin1String(" \n\n");
    } else if (mode == QLatin1String("embedded")) {
        messy = QLatin1String("key follows:\n") + pkcs1 + QLatin1String("\nthanks");
    } else {
        // A body cut into 40-character lines is still one key.
        const QStringList lines = pkcs1.split(QLatin1Char('\n'));
        const QString body = lines.mid(1, lines.size() - 2).join(QString());
        messy = lines.first() + QLatin1Char('\n') + PemKey::wrapBase64(body, 40) + QLatin1Char('\n') +
                lines.last();
    }
    QCOMPARE(PemKey::toPkcs8PublicKeyPem(PemKey::extractPemBlock(messy).value_or(QString())), spki);
    QCOMPARE(PemKey::toPkcs8PublicKeyPem(messy), spki);
}

void TestPemKey::extractPemBlock_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("spki")
        << QStringLiteral("-----BEGIN PUBLIC KEY-----\nQUJD\nREVG\n-----END PUBLIC KEY-----")
        << QStringLiteral("-----BEGIN PUBLIC KEY-----\nQUJD\nREVG\n-----END PUBLIC KEY-----");
    QTest::newRow("pkcs1 with empty lines")
        << QStringLiteral("x\n-----BEGIN RSA PUBLIC KEY-----\nQUJD\n\nREVG\n-----END RSA PUBLIC KEY-----\ny")
        << QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nQUJD\nREVG\n-----END RSA PUBLIC KEY-----");
    // Framing follows the begin line found anywhere in the text, as a mixed-up block is framed as PKCS#1.
    QTest::newRow("mixed frame lines")
        << QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nQUJD\n-----END PUBLIC KEY-----")
        << QStringLiteral("-----BEGIN RSA PUBLIC KEY-----\nQUJD\n-----END RSA PUBLIC KEY-----");
    QTest::newRow("lower-case label")
        << QStringLiteral("-----begin public key-----\nQUJD\n-----end public key-----") << QString();
    QTest::newRow("no end line") << QStringLiteral("-----BEGIN PUBLIC KEY-----\nQUJD\n") << QString();
    QTest::newRow("bare base64") << QStringLiteral("QUJDREVG") << QString();
    QTest::newRow("private key") << QStringLiteral(
                                        "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----")
                                 << QString();
}

void TestPemKey::extractPemBlock() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto block = PemKey::extractPemBlock(text);
    QCOMPARE(block.has_value(), !expected.isEmpty());
    if (block) {
        QCOMPARE(*block, expected);
    }
}

void TestPemKey::unreadableTextComesBackNormalised_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("toPkcs1"); // which conversion
    QTest::newRow("bare base64 to spki") << QStringLiteral("  QUJDREVG \r\n") << false;
    QTest::newRow("bare base64 to pkcs1") << QStringLiteral("QUJDREVG") << true;
    QTest::newRow("spki body not DER")
        << QStringLiteral("-----BEGIN PUBLIC KEY-----\nQUJDREVG\n-----END PUBLIC KEY-----") << true;
    // BIT STRING with 1 unused bit: not a key wrapper.
    QTest::newRow("spki unused bits")
        << (PemKey::spkiBegin + QLatin1Char('\n') +
            QString::fromLatin1(QByteArray::fromHex("300d300506032a0304030401020304").toBase64()) +
            QLatin1Char('\n') + PemKey::spkiEnd)
        << true;
    // BIT STRING running past the outer SEQUENCE.
    QTest::newRow("spki bit string too long")
        << (PemKey::spkiBegin + QLatin1Char('\n') +
            QString::fromLatin1(QByteArray::fromHex("300a300206000309000102030405").toBase64()) +
            QLatin1Char('\n') + PemKey::spkiEnd)
        << true;
}

void TestPemKey::unreadableTextComesBackNormalised() {
    QFETCH(QString, text);
    QFETCH(bool, toPkcs1);
    const QString out = toPkcs1 ? PemKey::toPkcs1PublicKeyPem(text) : PemKey::toPkcs8PublicKeyPem(text);
    QCOMPARE(out, PemKey::normalizePem(PemKey::extractPemBlock(text).value_or(text)));
}

void TestPemKey::parsePkcs1_data() {
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<QString>("error"); // empty: parses
    QTest::newRow("key") << PemKey::bodyBytes(readFixture(QStringLiteral("rsa512_pkcs1.pem"))) << QString();
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Invalid RSAPublicKey: not a SEQUENCE");
    QTest::newRow("not a sequence") << QByteArray::fromHex("020101")
                                    << QStringLiteral("Invalid RSAPublicKey: not a SEQUENCE");
    QTest::newRow("no modulus") << QByteArray::fromHex("3003040101")
                                << QStringLiteral("Invalid RSAPublicKey: missing modulus");
    QTest::newRow("truncated modulus")
        << QByteArray::fromHex("30040205aabb") << QStringLiteral("Invalid RSAPublicKey: missing modulus");
    QTest::newRow("no exponent") << QByteArray::fromHex("30030201ff")
                                 << QStringLiteral("Invalid RSAPublicKey: missing exponent");
    QTest::newRow("spki given") << PemKey::bodyBytes(readFixture(QStringLiteral("rsa512_spki.pem")))
                                << QStringLiteral("Invalid RSAPublicKey: missing modulus");
}

void TestPemKey::parsePkcs1() {
    QFETCH(QByteArray, der);
    QFETCH(QString, error);
    try {
        const auto numbers = PemKey::parsePkcs1RsaPublicKeyDer(der);
        QVERIFY2(error.isEmpty(), "parsed although it should fail");
        QCOMPARE(numbers.modulus.size(), 64); // 512 bits, sign byte dropped
        QVERIFY(quint8(numbers.modulus[0]) >= 0x80);
        QCOMPARE(numbers.exponent, QByteArray::fromHex("010001"));
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestPemKey::wrapBase64CutsAt64() {
    const QString text(130, QLatin1Char('A'));
    const QStringList lines = PemKey::wrapBase64(text).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].size(), 64);
    QCOMPARE(lines[2].size(), 2);
    QCOMPARE(PemKey::wrapBase64(QString(64, QLatin1Char('A'))), QString(64, QLatin1Char('A')));
}

PELORA_TEST_GUILESS_MAIN(TestPemKey)
#include "pem_key_test.moc"

#include "utils/crypto_envelope.h"

#include <QTest>

#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

QByteArray key(char fill) {
    return QByteArray(CryptoEnvelope::keyBytes, fill);
}

QString text(const Json& envelope) {
    return QString::fromStdString(envelope.dump());
}

QString openError(const QString& envelope, const EnvelopeKeys& keys) {
    try {
        CryptoEnvelope::open(envelope, keys);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<opened>");
}

QByteArray b64(const Json& envelope, const char* field) {
    return QByteArray::fromBase64(QByteArray::fromStdString(envelope[field].get<std::string>()));
}

} // namespace

class TestCryptoEnvelope : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealWritesTheFieldsInOrder();
    void sealsDifferEachTime();
    void rawGcmMatchesKnownVector();
    void flippedBitAnywhereFailsToOpen_data();
    void flippedBitAnywhereFailsToOpen();
    void keyChoice_data();
    void keyChoice();
    void envelopeShapeErrors_data();
    void envelopeShapeErrors();
    void stripToJsonObject_data();
    void stripToJsonObject();
};

void TestCryptoEnvelope::sealWritesTheFieldsInOrder() {
    const Json plain =
        CryptoEnvelope::seal(key('k'), QStringLiteral("sid"), QStringLiteral("kid"), "{\"a\":1}");
    QCOMPARE(QString::fromStdString(plain.dump()).left(40),
             QStringLiteral("{\"sessionId\":\"sid\",\"kid\":\"kid\",\"ver\":\"1\""));
    std::vector<std::string> keys;
    for (const auto& item : plain.items()) {
        keys.push_back(item.key());
    }
    QCOMPARE(keys, (std::vector<std::string>{"sessionId", "kid", "ver", "nonce", "ciphertext", "tag"}));
    QCOMPARE(b64(plain, "nonce").size(), 12);
    QCOMPARE(b64(plain, "tag").size(), 16);
    QCOMPARE(b64(plain, "ciphertext").size(), 7);

    const Json bound =
        CryptoEnvelope::seal(key('k'), QStringLiteral("sid"), QStringLiteral("kid"), "[]", "signalr:event:X");
    QCOMPARE(bound.back().get<std::string>(), QByteArray("signalr:event:X").toBase64().toStdString());
    QVERIFY(bound.contains("aad"));
    EnvelopeKeys keysNow{QStringLiteral("sid"), key('k'), {}, {}};
    QCOMPARE(CryptoEnvelope::open(text(plain), keysNow), QByteArray("{\"a\":1}"));
    QCOMPARE(CryptoEnvelope::open(text(bound), keysNow), QByteArray("[]"));
}

void TestCryptoEnvelope::sealsDifferEachTime() {
    const Json a = CryptoEnvelope::seal(key('k'), QStringLiteral("s"), QStringLiteral("k"), "same body");
    const Json b = CryptoEnvelope::seal(key('k'), QStringLiteral("s"), QStringLiteral("k"), "same body");
    QVERIFY(a["nonce"] != b["nonce"]);
    QVERIFY(a["ciphertext"] != b["ciphertext"]);
}

// NIST GCM test case 14 (AES-256, zero key and IV, one zero block).
void TestCryptoEnvelope::rawGcmMatchesKnownVector() {
    QByteArray ciphertext;
    QByteArray tag;
    CryptoEnvelope::aesGcmEncrypt(QByteArray(32, '\0'), QByteArray(12, '\0'), QByteArray(16, '\0'), {},
                                  &ciphertext, &tag);
    QCOMPARE(ciphertext.toHex(), QByteArray("cea7403d4d606b6e074ec5d3baf39d18"));
    QCOMPARE(tag.toHex(), QByteArray("d0d1c8a799996bf0265b98b5d48ab919"));
}

void TestCryptoEnvelope::flippedBitAnywhereFailsToOpen_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("aad");
    QTest::newRow("ciphertext") << QByteArray("ciphertext") << QByteArray();
    QTest::newRow("tag") << QByteArray("tag") << QByteArray();
    QTest::newRow("nonce") << QByteArray("nonce") << QByteArray();
    QTest::newRow("aad") << QByteArray("aad") << QByteArray("signalr:SubscribeSendPrivateMessage");
    QTest::newRow("ciphertext with aad") << QByteArray("ciphertext") << QByteArray("signalr:bind");
}

void TestCryptoEnvelope::flippedBitAnywhereFailsToOpen() {
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, aad);
    const EnvelopeKeys keys{QStringLiteral("sid"), key('q'), {}, {}};
    const Json sealed = CryptoEnvelope::seal(*keys.key, *keys.sessionId, QStringLiteral("kid"),
                                             R"({"text":"hello, 世界"})", aad);
    const QByteArray original = b64(sealed, field.constData());
    QVERIFY(!original.isEmpty());
    for (int bit = 0; bit < original.size() * 8; ++bit) {
        QByteArray flipped = original;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        Json tampered = sealed;
        tampered[field.constData()] = flipped.toBase64().toStdString();
        const QString error = openError(text(tampered), keys);
        if (error != QLatin1String(CryptoEnvelope::authenticationFailed)) {
            QFAIL(qPrintable(
                QStringLiteral("bit %1 of %2: %3").arg(bit).arg(QString::fromLatin1(field), error)));
        }
    }
    // A shortened tag is refused as well, not checked on fewer bytes.
    Json shortTag = sealed;
    shortTag["tag"] = b64(sealed, "tag").left(12).toBase64().toStdString();
    QCOMPARE(openError(text(shortTag), keys), QLatin1String(CryptoEnvelope::authenticationFailed));
}

void TestCryptoEnvelope::keyChoice_data() {
    QTest::addColumn<QString>("sealedUnder"); // session id written in the envelope
    QTest::addColumn<char>("sealedWith");     // key fill byte
    QTest::addColumn<bool>("hasPrevious");
    QTest::addColumn<QString>("outcome");
    const QString opened = QStringLiteral("<opened>");
    // current "cur" with key 'c'; previous "old" with key 'o'
    QTest::newRow("current") << QStringLiteral("cur") << 'c' << true << opened;
    QTest::newRow("previous") << QStringLiteral("old") << 'o' << true << opened;
    QTest::newRow("unknown id") << QStringLiteral("zzz") << 'c' << true
                                << QStringLiteral("SessionId mismatch");
    QTest::newRow("previous dropped")
        << QStringLiteral("old") << 'o' << false << QStringLiteral("SessionId mismatch");
    // Same id handed out twice across a renewal: the current key fails, the previous one opens.
    QTest::newRow("same id, previous key") << QStringLiteral("cur") << 'o' << true << opened;
    QTest::newRow("current id, wrong key")
        << QStringLiteral("cur") << 'x' << true << QString::fromLatin1(CryptoEnvelope::authenticationFailed);
}

void TestCryptoEnvelope::keyChoice() {
    QFETCH(QString, sealedUnder);
    QFETCH(char, sealedWith);
    QFETCH(bool, hasPrevious);
    QFETCH(QString, outcome);
    EnvelopeKeys keys{QStringLiteral("cur"), key('c'), {}, {}};
    if (hasPrevious) {
        keys.previousSessionId = sealedWith == 'o' && sealedUnder == QLatin1String("cur")
                                     ? QStringLiteral("cur")
                                     : QStringLiteral("old");
        keys.previousKey = key('o');
    }
    const Json sealed = CryptoEnvelope::seal(key(sealedWith), sealedUnder, QStringLiteral("any"), "\"v\"");
    const QString result = openError(text(sealed), keys);
    QCOMPARE(result, outcome);
    if (outcome == QLatin1String("<opened>")) {
        QCOMPARE(CryptoEnvelope::open(text(sealed), keys), QByteArray("\"v\""));
    }
}

void TestCryptoEnvelope::envelopeShapeErrors_data() {
    QTest::addColumn<QString>("envelope");
    QTest::addColumn<QString>("error");
    const Json good = CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "1");
    Json noKid = good;
    noKid.erase("kid");
    Json numericSid = good;
    numericSid["sessionId"] = 5;
    Json badNonce = good;
    badNonce["nonce"] = "@@@";
    QTest::newRow("no kid") << text(noKid) << QStringLiteral("Envelope missing sid/kid");
    QTest::newRow("sid not text") << text(numericSid) << QStringLiteral("Envelope missing sid/kid");
    QTest::newRow("array") << QStringLiteral("[1]") << QStringLiteral("Envelope missing sid/kid");
    QTest::newRow("nonce not base64") << text(badNonce) << QStringLiteral("Envelope nonce is not Base64");
}

void TestCryptoEnvelope::envelopeShapeErrors() {
    QFETCH(QString, envelope);
    QFETCH(QString, error);
    QCOMPARE(openError(envelope, EnvelopeKeys{QStringLiteral("cur"), key('c'), {}, {}}), error);
    // An id that matches but has no key behind it.
    const Json good = CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "1");
    QCOMPARE(openError(text(good), EnvelopeKeys{QStringLiteral("cur"), {}, {}, {}}),
             QStringLiteral("Missing AES key"));
}

void TestCryptoEnvelope::stripToJsonObject_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("bom and blanks") << (QString(QChar(0xFEFF)) + QStringLiteral(" \n{\"a\":1}\t "))
                                    << QStringLiteral("{\"a\":1}");
    QTest::newRow("stray text") << QStringLiteral("xx{\"a\":{\"b\":2}}yy")
                                << QStringLiteral("{\"a\":{\"b\":2}}");
    QTest::newRow("inner bom") << (QStringLiteral("{\"a\":") + QChar(0xFEFF) + QStringLiteral("1}"))
                               << QStringLiteral("{\"a\":1}");
    QTest::newRow("no braces") << QStringLiteral("  [1,2] ") << QStringLiteral("[1,2]");
    QTest::newRow("brace order reversed") << QStringLiteral("}x{") << QStringLiteral("}x{");
    QTest::newRow("empty") << QStringLiteral(" \n ") << QString();
}

void TestCryptoEnvelope::stripToJsonObject() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(CryptoEnvelope::stripToJsonObject(in), out);
    if (in.contains(QLatin1String("{\"a\":1}"))) {
        // A sealed text wrapped the same way still opens.
        const EnvelopeKeys keys{QStringLiteral("cur"), key('c'), {}, {}};
        const QString sealed =
            text(CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "7"));
        QCOMPARE(CryptoEnvelope::open(QString(in).replace(QLatin1String("{\"a\":1}"), sealed), keys),
                 QByteArray("7"));
    }
}

QTEST_GUILESS_MAIN(TestCryptoEnvelope)
#include "crypto_envelope_test.moc"

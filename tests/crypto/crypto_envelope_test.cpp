/*
 * Exercises sealing and opening of JSON envelopes under AES-GCM, checking both the exact output
 * and the exact failure text. Most tests seal a small body with a one-character key, alter the
 * envelope or the key set, then open it and compare the plaintext or the error message. Small
 * helpers build keys, dump envelopes to text, decode Base64 fields and turn an exception into a
 * comparable string. The table-driven tests take their rows from the matching _data slot, and the
 * tests share no state between them.
 */
#include "main/test_registry.h"
#include "utils/crypto_envelope.h"

#include <QTest>

#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Repeats one byte to the full key length, so a single character names a key: key('c') and
// key('o') are two different valid keys.
QByteArray key(char fill) {
    return QByteArray(CryptoEnvelope::keyBytes, fill);
}

// ordered_json dumps its members in insertion order without blanks, so the text keeps the field
// order that sealing produced.
QString text(const Json& envelope) {
    return QString::fromStdString(envelope.dump());
}

// Turns the result of opening into a string a table row can hold: the exception's message on
// failure, or the marker "<opened>" on success. The plaintext is dropped, so a test that cares
// about it has to open the envelope again.
QString openError(const QString& envelope, const EnvelopeKeys& keys) {
    try {
        CryptoEnvelope::open(envelope, keys);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<opened>");
}

// Decodes one field to raw bytes. The field must exist and hold a string: operator[] on a const
// object cannot add a missing member, and get throws on another type.
QByteArray b64(const Json& envelope, const char* field) {
    return QByteArray::fromBase64(QByteArray::fromStdString(envelope[field].get<std::string>()));
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test
// itself; it fills the table for the slot of the same name, which then runs once per row. A new
// test must be declared in this section to be run.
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
    void everyShapeOpensAsTheJsonReaderReadsIt_data();
    void everyShapeOpensAsTheJsonReaderReadsIt();
    void sealTextIsWhatTheJsonWriterWrites();
};

void TestCryptoEnvelope::sealWritesTheFieldsInOrder() {
    const Json plain =
        CryptoEnvelope::seal(key('k'), QStringLiteral("sid"), QStringLiteral("kid"), "{\"a\":1}");
    // The expected prefix is exactly 40 characters long, ending after the version value and before
    // the nonce, which changes with each seal.
    QCOMPARE(QString::fromStdString(plain.dump()).left(40),
             QStringLiteral("{\"sessionId\":\"sid\",\"kid\":\"kid\",\"ver\":\"1\""));
    std::vector<std::string> keys;
    for (const auto& item : plain.items()) {
        keys.push_back(item.key());
    }
    // The whole list is compared, so an extra field fails as well as a missing or moved one. No
    // aad member appears, because none was passed.
    QCOMPARE(keys, (std::vector<std::string>{"sessionId", "kid", "ver", "nonce", "ciphertext", "tag"}));
    QCOMPARE(b64(plain, "nonce").size(), 12);
    QCOMPARE(b64(plain, "tag").size(), 16);
    // GCM output is as long as its input: {"a":1} is 7 bytes, and so is the ciphertext. The tag is
    // kept in its own field.
    QCOMPARE(b64(plain, "ciphertext").size(), 7);

    const Json bound =
        CryptoEnvelope::seal(key('k'), QStringLiteral("sid"), QStringLiteral("kid"), "[]", "signalr:event:X");
    // back() is the last member inserted, so this also pins aad to the end of the envelope, after
    // the tag.
    QCOMPARE(bound.back().get<std::string>(), QByteArray("signalr:event:X").toBase64().toStdString());
    QVERIFY(bound.contains("aad"));
    EnvelopeKeys keysNow{QStringLiteral("sid"), key('k'), {}, {}};
    QCOMPARE(CryptoEnvelope::open(text(plain), keysNow), QByteArray("{\"a\":1}"));
    // The additional data is not handed to open; it has to come from the envelope's own aad field
    // for the tag to match.
    QCOMPARE(CryptoEnvelope::open(text(bound), keysNow), QByteArray("[]"));
}

// Key and body are the same both times, so any difference must come from the nonce. GCM loses its
// protection when a nonce repeats under one key, which is why it has to be fresh for each seal.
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
    // Calls the cipher directly because sealing picks its own nonce, while a published vector
    // needs a fixed one. The empty argument is the additional data; the 16-byte block gives 32 hex
    // digits of ciphertext.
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
    // This row needs non-empty additional data: without it the envelope has no aad field for the
    // test to decode and flip.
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
    // An empty field would make the loop below run zero times and the test pass without checking
    // anything.
    QVERIFY(!original.isEmpty());
    for (int bit = 0; bit < original.size() * 8; ++bit) {
        QByteArray flipped = original;
        // Flips one bit by its running number: bit 13 is in byte 13 / 8 = 1, with mask 1 << 5.
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        // Each pass starts from a new copy of the sealed envelope, so exactly one bit differs.
        // Encoding the flipped bytes again keeps the field valid Base64, which makes the tag check
        // the thing that fails and not the decoding.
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
    // Twelve bytes still decode cleanly from Base64, so only the length of the tag is wrong here.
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
    // The key would fit, but the id matches neither the current nor the previous session, so the
    // mismatch is reported without the key counting for anything.
    QTest::newRow("unknown id") << QStringLiteral("zzz") << 'c' << true
                                << QStringLiteral("SessionId mismatch");
    // Same envelope as the "previous" row, but with no previous id or key in the set it ends as an
    // id mismatch.
    QTest::newRow("previous dropped")
        << QStringLiteral("old") << 'o' << false << QStringLiteral("SessionId mismatch");
    // Same id handed out twice across a renewal: the current key fails, the previous one opens.
    QTest::newRow("same id, previous key") << QStringLiteral("cur") << 'o' << true << opened;
    // The id selects the current key, which does not fit, so the error is the authentication one
    // and not the id mismatch.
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
        // Only the row sealed under "cur" with 'o' gives both sessions the same id. In the 'x' row
        // the previous id stays "old", so that key is not a candidate by id.
        keys.previousSessionId = sealedWith == 'o' && sealedUnder == QLatin1String("cur")
                                     ? QStringLiteral("cur")
                                     : QStringLiteral("old");
        keys.previousKey = key('o');
    }
    // The key id "any" appears nowhere in the key set, so the outcome rests on the session id and
    // the key alone.
    const Json sealed = CryptoEnvelope::seal(key(sealedWith), sealedUnder, QStringLiteral("any"), "\"v\"");
    const QString result = openError(text(sealed), keys);
    QCOMPARE(result, outcome);
    // The first open only showed that nothing was thrown; this second one checks that the right
    // plaintext came out.
    if (outcome == QLatin1String("<opened>")) {
        QCOMPARE(CryptoEnvelope::open(text(sealed), keys), QByteArray("\"v\""));
    }
}

void TestCryptoEnvelope::envelopeShapeErrors_data() {
    QTest::addColumn<QString>("envelope");
    QTest::addColumn<QString>("error");
    const Json good = CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "1");
    // Each broken envelope is a separate copy of a good one with a single defect, so the expected
    // message can only come from that defect.
    Json noKid = good;
    noKid.erase("kid");
    Json numericSid = good;
    numericSid["sessionId"] = 5;
    Json badNonce = good;
    badNonce["nonce"] = "@@@";
    QTest::newRow("no kid") << text(noKid) << QStringLiteral("Envelope missing sid/kid");
    QTest::newRow("sid not text") << text(numericSid) << QStringLiteral("Envelope missing sid/kid");
    // Valid JSON that is not an object gets the same message as an object lacking the ids.
    QTest::newRow("array") << QStringLiteral("[1]") << QStringLiteral("Envelope missing sid/kid");
    QTest::newRow("nonce not base64") << text(badNonce) << QStringLiteral("Envelope nonce is not Base64");
}

void TestCryptoEnvelope::envelopeShapeErrors() {
    QFETCH(QString, envelope);
    QFETCH(QString, error);
    QCOMPARE(openError(envelope, EnvelopeKeys{QStringLiteral("cur"), key('c'), {}, {}}), error);
    // An id that matches but has no key behind it.
    const Json good = CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "1");
    // Finding the id is not enough: an empty key gives its own message, distinct from the id
    // mismatch and the authentication failure.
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
    // A byte-order mark is removed between tokens too, not just at the start of the text.
    QTest::newRow("inner bom") << (QStringLiteral("{\"a\":") + QChar(0xFEFF) + QStringLiteral("1}"))
                               << QStringLiteral("{\"a\":1}");
    // Without braces there is no object to cut out, so only the surrounding blanks go.
    QTest::newRow("no braces") << QStringLiteral("  [1,2] ") << QStringLiteral("[1,2]");
    // The first "{" comes after the last "}", so they enclose nothing and the text is returned as
    // it came.
    QTest::newRow("brace order reversed") << QStringLiteral("}x{") << QStringLiteral("}x{");
    QTest::newRow("empty") << QStringLiteral(" \n ") << QString();
}

void TestCryptoEnvelope::stripToJsonObject() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(CryptoEnvelope::stripToJsonObject(in), out);
    // Only the "bom and blanks" row contains this exact text; in the "inner bom" row the mark
    // splits it. The sealed envelope takes the object's place, keeping the mark and blanks around
    // it.
    if (in.contains(QLatin1String("{\"a\":1}"))) {
        // A sealed text wrapped the same way still opens.
        const EnvelopeKeys keys{QStringLiteral("cur"), key('c'), {}, {}};
        const QString sealed =
            text(CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "7"));
        QCOMPARE(CryptoEnvelope::open(QString(in).replace(QLatin1String("{\"a\":1}"), sealed), keys),
                 QByteArray("7"));
    }
}

// The plain envelope is read from its bytes; every other shape goes through the JSON reader. Both must give
// the same plaintext or the same failure.
void TestCryptoEnvelope::everyShapeOpensAsTheJsonReaderReadsIt_data() {
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("outcome");
    const QString opened = QStringLiteral("<opened>");
    Json good;
    // A ciphertext with a "/" in it, so the escaped-slash row changes something.
    do {
        // Each seal uses a new nonce, so the ciphertext changes until a slash turns up. The 9-byte
        // body gives 12 Base64 characters, so about one try in six succeeds.
        good = CryptoEnvelope::seal(key('c'), QStringLiteral("cur"), QStringLiteral("k"), "\"payload\"");
    } while (good["ciphertext"].get<std::string>().find('/') == std::string::npos);
    const QByteArray text = QByteArray::fromStdString(good.dump());
    // Assigning to an existing member of an ordered object keeps its position, so only the value
    // differs from the sealed envelope. The copy leaves the good envelope untouched for later
    // rows.
    auto with = [&good](const char* field, const Json& value) {
        Json changed = good;
        changed[field] = value;
        return QByteArray::fromStdString(changed.dump());
    };
    QByteArray escapedSlash = text;
    escapedSlash.replace("/", "\\/");
    QByteArray bomInside = text;
    // Position 1 is just after the opening brace, so the mark sits inside the object, where
    // trimming the ends would not reach it.
    bomInside.insert(1, "\xEF\xBB\xBF");
    QByteArray unknownNumber = text;
    unknownNumber.insert(1, "\"extra\":1,");

    QTest::newRow("as sealed") << text << opened;
    QTest::newRow("blanks between tokens") << QByteArray::fromStdString(good.dump(2)) << opened;
    QTest::newRow("stray text around") << ("xx " + text + " yy") << opened;
    QTest::newRow("escaped id") << QByteArray(text).replace("\"cur\"", "\"\\u0063ur\"") << opened;
    QTest::newRow("escaped slashes") << escapedSlash << opened;
    QTest::newRow("byte-order mark inside") << bomInside << opened;
    QTest::newRow("unknown number member") << unknownNumber << opened;
    // The key id is replaced after sealing and the envelope still opens: the member has to be
    // present, but its value is not covered by the tag.
    QTest::newRow("non-ASCII key id") << with("kid", "ключ") << opened;
    QTest::newRow("ciphertext a number")
        << with("ciphertext", 5) << QStringLiteral("Envelope ciphertext is not a text");
    QTest::newRow("tag not Base64") << with("tag", "@@@@") << QStringLiteral("Envelope tag is not Base64");
    // Renaming the member makes the nonce absent, which is reported in the same words as a value
    // of the wrong type.
    QTest::newRow("no nonce") << QByteArray(text).replace("\"nonce\"", "\"nonc\"")
                              << QStringLiteral("Envelope nonce is not a text");
    // The replacement holds a raw tab, which JSON forbids inside a string, so the text fails to
    // parse before any field is looked at.
    QTest::newRow("control character in id")
        << QByteArray(text).replace("\"cur\"", "\"c\tur\"") << QStringLiteral("<parse error>");
    // Blank input is not an error: it opens to an empty plaintext, which the test body expects for
    // this row.
    QTest::newRow("empty") << QByteArray(" ") << opened;
}

void TestCryptoEnvelope::everyShapeOpensAsTheJsonReaderReadsIt() {
    QFETCH(QByteArray, envelope);
    QFETCH(QString, outcome);
    const EnvelopeKeys keys{QStringLiteral("cur"), key('c'), {}, {}};
    QString result = QStringLiteral("<opened>");
    QByteArray plaintext;
    try {
        // Passes a byte view, whereas openError passes a QString, so the test has its own try
        // block here.
        plaintext = CryptoEnvelope::open(QByteArrayView(envelope), keys);
    } catch (const nlohmann::json::parse_error&) {
        // parse_error derives from std::exception, so it must be caught first. A fixed marker
        // replaces its message, which is worded by the JSON library.
        result = QStringLiteral("<parse error>");
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    }
    QCOMPARE(result, outcome);
    if (result == QLatin1String("<opened>")) {
        QCOMPARE(plaintext, envelope.trimmed().isEmpty() ? QByteArray() : QByteArray("\"payload\""));
    }
}

void TestCryptoEnvelope::sealTextIsWhatTheJsonWriterWrites() {
    // Ids with characters the JSON writer escapes; the aad field only when there is one.
    const QString sessionId = QStringLiteral("s\"i\\d\n\x01é");
    for (const QByteArray& aad : {QByteArray(), QByteArray("signalr:event:Msg")}) {
        // Sizes 0 to 3 go through each Base64 ending: nothing, two "=", one "=", no padding. 12288
        // divides by both 3 and the 16-byte cipher block, and its neighbours fall just off that
        // boundary on either side.
        for (const int size : {0, 1, 2, 3, 12287, 12288, 12289, 70000}) {
            const QByteArray plaintext(size, 'p');
            const QByteArray text =
                CryptoEnvelope::sealText(key('c'), sessionId, QStringLiteral("k"), plaintext, aad);
            const Json parsed = Json::parse(text.begin(), text.end());
            // Parsing and dumping again must give back the same bytes, so sealText has to match
            // the writer in spacing, escapes and padding-free layout of members. The ordered type
            // matters: a sorting one would move the fields and fail the comparison.
            QCOMPARE(QByteArray::fromStdString(parsed.dump()), text);
            QCOMPARE(b64(parsed, "ciphertext").size(), size);
            const EnvelopeKeys keys{sessionId, key('c'), {}, {}};
            QCOMPARE(CryptoEnvelope::open(QByteArrayView(text), keys), plaintext);
        }
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it; without that include the test does not link.
PELORA_TEST_GUILESS_MAIN(TestCryptoEnvelope)
#include "crypto_envelope_test.moc"

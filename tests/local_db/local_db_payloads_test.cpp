/*
 * Checks how chat messages are protected at rest. The codec turns a message into JSON, the vault
 * seals that text as "enc1:" plus the Base64 of nonce, ciphertext and tag, and opening goes the
 * same way back; text without the prefix passes through unchanged. Format errors and
 * authentication errors are separate exception types, which the tests tell apart with failureOf.
 * The last tests cover the per-user key, which is created on demand and kept in the secret store.
 * Each test starts with a fresh in-memory store installed as the shared instance.
 */
#include "local/message_payload_codec.h"
#include "local/message_payload_error.h"
#include "local/message_payload_vault.h"
#include "local/message_secure_key_store.h"
#include "main/test_registry.h"
#include "platform/secret_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>
#include <QThread>

#include <memory>

// Sealed payloads at rest: the vault's format and failures, the codec's written form, the per-user key.
class LocalDbPayloadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void sealOpenRoundTrip_data();
    void sealOpenRoundTrip();
    void sealedLengthLimit_data();
    void sealedLengthLimit();
    void foreignKeyIsAnAuthenticationError();
    void plainPayloadsOpenToThemselves();
    void errorsNeverCarryTheText_data();
    void errorsNeverCarryTheText();
    void codecWritesFixedKeyOrder_data();
    void codecWritesFixedKeyOrder();
    void storedTextIsBounded_data();
    void storedTextIsBounded();
    void keyIsCreatedOnceAndKept();
    void unusableStoredKeysAreReplaced_data();
    void unusableStoredKeysAreReplaced();
    void keyStoreFailuresPropagate();

private:
    // The same object that is installed as the shared SecretStore; keeping it here lets tests look
    // at entries, plant values and inject failures behind the key store's back.
    std::shared_ptr<InMemorySecretStore> m_secrets;
};

namespace {

// Fixed 32-byte key, the length the vault requires: its constructor throws on 31 bytes.
const QByteArray kKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Cuts off the five characters of "enc1:" without checking for them and decodes the rest. In the
// result, bytes 0 to 11 are the nonce, the last 16 are the tag, and the ciphertext lies between.
QByteArray sealedBytes(const QString& sealed) {
    return QByteArray::fromBase64(sealed.mid(5).toLatin1());
}

ChatMessage minimalMessage();

// The text a message has after sealing with the codec's form and opening again.
QCoro::Task<QString> textAfterRoundTrip(ChatMessage message) {
    // Like the message, which is taken by value, the vault lives in the coroutine's frame and so
    // outlasts both awaited tasks.
    const MessagePayloadVault vault(kKey);
    QCoro::Task<QString> sealing = vault.sealMessage(message);
    const QString sealed = co_await std::move(sealing);
    QCoro::Task<ChatMessage> opening = vault.openMessage(sealed, message.senderId);
    const ChatMessage back = co_await std::move(opening);
    co_return back.text;
}

// Sets the fields whose keys are written in each encoded message and leaves the type at its
// default, which encodes as "text". The time ends in 123 ms, so a loss of precision to whole
// seconds would show.
ChatMessage minimalMessage() {
    ChatMessage m;
    m.id = "42";
    m.text = "";
    m.timestamp = QDateTime::fromMSecsSinceEpoch(1700000000123);
    m.senderId = 7;
    m.toId = 9;
    return m;
}

// Runs the work and returns the text of what it threw. Since another exception type also yields
// its text, callers have to go by matched, which is true just for Error; work that throws nothing
// gives an empty string and false. The flag is cleared on entry, so one variable can serve several
// calls.
template <typename Error> QString failureOf(const std::function<void()>& work, bool* matched) {
    *matched = false;
    try {
        work();
    } catch (const Error& e) {
        *matched = true;
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        // Reached for exceptions other than Error. The specific handler has to stand first,
        // because handlers are tried in order and this one would take it too.
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

void LocalDbPayloadsTest::init() {
    m_secrets = std::make_shared<InMemorySecretStore>();
    SecretStore::setInstance(m_secrets);
}

// Uninstalls the store before the test's own reference goes, so the next test cannot meet old
// entries.
void LocalDbPayloadsTest::cleanup() {
    SecretStore::setInstance(nullptr);
    m_secrets.reset();
}

void LocalDbPayloadsTest::sealOpenRoundTrip_data() {
    QTest::addColumn<QString>("text");
    // Accented and Chinese characters make the UTF-8 length differ from the QString length, which
    // the size check depends on.
    QTest::newRow("json") << R"({"id":"1","text":"héllo 你好"})";
    QTest::newRow("one byte") << "x";
    // Large enough to be sealed off the calling thread.
    QTest::newRow("large") << QString(40 * 1024, QChar('a'));
}

// Seals the same text twice and opens both results. The output has to differ each time while both
// open to the same text.
void LocalDbPayloadsTest::sealOpenRoundTrip() {
    QFETCH(QString, text);
    const MessagePayloadVault vault(kKey);
    const QString a = runTask(vault.sealPlaintext(text));
    const QString b = runTask(vault.sealPlaintext(text));
    QVERIFY(a.startsWith("enc1:"));
    QVERIFY2(a != b, "every seal draws a fresh nonce");
    // Compares the first 12 bytes by themselves, as the inequality above would also hold if just
    // the later bytes differed.
    QCOMPARE(sealedBytes(a).left(12) == sealedBytes(b).left(12), false);
    // Nonce, then as many ciphertext bytes as the text has in UTF-8, then the tag: for "x" that is
    // 12 + 1 + 16 = 29.
    QCOMPARE(sealedBytes(a).size(), 12 + text.toUtf8().size() + 16);
    QCOMPARE(runTask(vault.openToPlaintext(a)), text);
    QCOMPARE(runTask(vault.openToPlaintext(b)), text);
}

// Nonce and tag alone take 12 + 16 = 28 bytes, so a payload needs at least 29 to carry any
// ciphertext. The rows sit on both sides of that limit.
void LocalDbPayloadsTest::sealedLengthLimit_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("lengthError");
    QTest::newRow("28 bytes") << 28 << true;
    QTest::newRow("12 bytes") << 12 << true;
    QTest::newRow("empty") << 0 << true;
    QTest::newRow("29 bytes") << 29 << false;
}

void LocalDbPayloadsTest::sealedLengthLimit() {
    QFETCH(int, bytes);
    QFETCH(bool, lengthError);
    const MessagePayloadVault vault(kKey);
    // The length applies to the decoded bytes. With 0 bytes the Base64 part is empty and nothing
    // but the prefix remains.
    const QString sealed = "enc1:" + QString::fromLatin1(QByteArray(bytes, '\x01').toBase64());
    bool isFormat = false;
    const QString error =
        failureOf<MessagePayloadFormatError>([&] { runTask(vault.openToPlaintext(sealed)); }, &isFormat);
    if (lengthError) {
        QVERIFY(isFormat);
        // The message names the decoded length, 28 for instance, not the length of the Base64
        // text.
        QCOMPARE(error, QString("Invalid encrypted payload length: %1").arg(bytes));
    } else {
        // Past the length check: 29 random bytes do not verify.
        QVERIFY(!isFormat);
        // The payload is opened a second time, because failureOf tests for one exception type per
        // call.
        bool isAuth = false;
        failureOf<MessagePayloadAuthError>([&] { runTask(vault.openToPlaintext(sealed)); }, &isAuth);
        QVERIFY(isAuth);
    }
}

void LocalDbPayloadsTest::foreignKeyIsAnAuthenticationError() {
    const QString sealed = runTask(MessagePayloadVault(kKey).sealPlaintext("{\"id\":\"1\"}"));
    QByteArray otherKey = kKey;
    // Changes a single bit of the key, from 0x00 to 0x01 in the first byte; the length stays
    // valid, so only the authentication can reject it.
    otherKey[0] = char(otherKey[0] ^ 1);
    const MessagePayloadVault other(otherKey);
    bool isAuth = false;
    failureOf<MessagePayloadAuthError>([&] { runTask(other.openToPlaintext(sealed)); }, &isAuth);
    QVERIFY2(isAuth, "a foreign key must fail authentication");

    // A flipped ciphertext bit under the right key fails the same way; bad Base64 is a format error.
    QByteArray bytes = sealedBytes(sealed);
    // The nonce ends at byte 11, so byte 14 is the third ciphertext byte. The plaintext has 10
    // bytes, which puts the ciphertext at 12 to 21 and the tag at 22 to 37.
    bytes[14] = char(bytes[14] ^ 0x20);
    const MessagePayloadVault vault(kKey);
    // Reusing isAuth is fine, as failureOf sets it to false before running the work.
    failureOf<MessagePayloadAuthError>(
        [&] { runTask(vault.openToPlaintext("enc1:" + QString::fromLatin1(bytes.toBase64()))); }, &isAuth);
    QVERIFY(isAuth);
    bool isFormat = false;
    // Needs strict decoding: by default, Qt's fromBase64 skips characters outside the alphabet,
    // and the bad text would then be reported as something other than bad Base64.
    failureOf<MessagePayloadFormatError>([&] { runTask(vault.openToPlaintext("enc1:!!not-base64!!")); },
                                         &isFormat);
    QVERIFY(isFormat);
    // The key length is checked on construction, before there is anything to seal or open.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MessagePayloadVault(QByteArray(31, 'k')));
}

// A payload without the "enc1:" prefix counts as plain and is returned as it stands, so rows
// stored as bare JSON can still be read.
void LocalDbPayloadsTest::plainPayloadsOpenToThemselves() {
    const MessagePayloadVault vault(kKey);
    const QString plain = R"({"id":"5","text":"hi","timestamp":1000,"senderId":3,"toId":4,"type":"text"})";
    QCOMPARE(runTask(vault.openToPlaintext(plain)), plain);
    // The second argument is the id of the user who is reading. isMe comes from comparing it with
    // senderId: reader 3 sent the message, reader 4 received it.
    const ChatMessage mine = runTask(vault.openMessage(plain, 3));
    QCOMPARE(mine.id, QString("5"));
    QVERIFY(mine.isMe);
    QVERIFY(!runTask(vault.openMessage(plain, 4)).isMe);
}

// Array and number are valid JSON but not objects; the other two do not parse. Both ways of
// failing have to give the same kind of error.
void LocalDbPayloadsTest::errorsNeverCarryTheText_data() {
    QTest::addColumn<QString>("plaintext");
    QTest::newRow("array") << R"(["secret words"])";
    QTest::newRow("number") << "4242";
    QTest::newRow("not json") << "secret words";
    QTest::newRow("cut short") << R"({"text":"secret words)";
}

// Message text must not leak through the exception or the log. The error may name the room, the
// message id and the length, which is enough to find the row.
void LocalDbPayloadsTest::errorsNeverCarryTheText() {
    QFETCH(QString, plaintext);
    const MessagePayloadVault vault(kKey);
    const QString sealed = runTask(vault.sealPlaintext(plaintext));
    // Starts after the sealing, so it covers what is logged while opening.
    LogCapture log;
    bool isFormat = false;
    const QString error = failureOf<MessagePayloadFormatError>(
        [&] {
            runTask(vault.openMessage(sealed, 1, PayloadContext{"direct:9", 77}));
        },
        &isFormat);
    QVERIFY(isFormat);
    QVERIFY2(error.startsWith("Invalid message payload: "), qPrintable(error));
    // The length stands in for the content: "4242" is reported as 4 characters and the array as
    // 16.
    QVERIFY2(error.contains(QString("%1 characters").arg(plaintext.size())), qPrintable(error));
    QVERIFY2(error.contains("direct:9") && error.contains("77"), qPrintable(error));
    // Parse errors of the nlohmann library quote the input they last read, so passing their text
    // on unchanged would give parts of the message away.
    QVERIFY2(!error.contains("secret") && !error.contains("4242"), qPrintable(error));
    QVERIFY(!log.contains("secret"));
}

// The expected strings are spelled out in full, because the test pins the exact text, including
// the key order and which keys are left out. Adding or moving a key in the codec changes stored
// rows and has to be matched here.
void LocalDbPayloadsTest::codecWritesFixedKeyOrder_data() {
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<QString>("expected");

    QTest::newRow("only the required keys")
        << minimalMessage()
        << R"({"id":"42","text":"","timestamp":1700000000123,"senderId":7,"toId":9,"type":"text"})";

    ChatMessage video = minimalMessage();
    video.clientMessageId = "c-1";
    video.senderName = "Ann";
    video.senderAvatar = "https://a.example/x.png";
    // Unset members of the avatar object are written as null, while unset members of the message's
    // media object are left out.
    video.senderAvatarMedia =
        AvatarMediaModel{"/HeadImg/x.png", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    video.type = MessageType::video;
    MessageMedia media;
    media.path = "/video/a/b.mp4";
    media.posterPath = "/video/a/b_poster.jpg";
    // Written as a plain number of milliseconds, 1500.
    media.duration = std::chrono::milliseconds(1500);
    video.media = media;
    // A value that is set is written even when it is false; the minimal message leaves it unset
    // and has no such key.
    video.isRecalled = false;
    video.isRead = true;
    QTest::newRow("video with every message key")
        << video
        << R"({"id":"42","clientMessageId":"c-1","text":"","timestamp":1700000000123,"senderId":7,"toId":9,)"
           R"("senderName":"Ann","senderAvatar":"https://a.example/x.png","senderAvatarMedia":{"path":)"
           R"("/HeadImg/x.png","providerKey":null,"fileName":null,"fileSize":null,"mimeType":null},"type":)"
           R"("video","media":{"path":"/video/a/b.mp4","posterPath":"/video/a/b_poster.jpg","duration":1500},)"
           R"("isRecalled":false,"isRead":true})";

    ChatMessage image = minimalMessage();
    image.type = MessageType::image;
    MessageMedia picture;
    picture.path = "/image/2024/a.jpg";
    picture.thumbnailPath = "/image/2024/a_t.jpg";
    picture.providerKey = "oss";
    picture.assetId = 5;
    // Held as a JSON value and not as a string type, so it goes into the output as it is, here in
    // quotes.
    picture.processStatus = nlohmann::ordered_json("ready");
    picture.fileName = "a.jpg";
    picture.fileSize = 2048;
    picture.mimeType = "image/jpeg";
    picture.aspectRatio = 0.75;
    // Encoded as an array of unsigned numbers: 00 ff 10 becomes [0,255,16]. The middle byte would
    // come out as -1 if it were read as a signed char.
    picture.bytes = QByteArray::fromHex("00ff10");
    image.media = picture;
    QTest::newRow("image with every media key")
        << image
        << R"({"id":"42","text":"","timestamp":1700000000123,"senderId":7,"toId":9,"type":"image","media":)"
           R"({"path":"/image/2024/a.jpg","thumbnailPath":"/image/2024/a_t.jpg","providerKey":"oss","assetId":5,)"
           R"("processStatus":"ready","fileName":"a.jpg","fileSize":2048,"mimeType":"image/jpeg",)"
           R"("aspectRatio":0.75,"bytes":[0,255,16]}})";

    ChatMessage card = minimalMessage();
    // The stored name is "link_card", which differs from the spelling of the enumerator.
    card.type = MessageType::linkCard;
    LinkCardPayload link;
    link.linkUrl = "https://example.org/a";
    link.sourceHost = "example.org";
    link.status = LinkCardStatus::success;
    card.linkCard = link;
    QTest::newRow("link card")
        << card
        << R"({"id":"42","text":"","timestamp":1700000000123,"senderId":7,"toId":9,"type":"link_card",)"
           R"("linkCard":{"linkUrl":"https://example.org/a","sourceHost":"example.org","status":"success"}})";
}

void LocalDbPayloadsTest::codecWritesFixedKeyOrder() {
    QFETCH(ChatMessage, message);
    QFETCH(QString, expected);
    QCOMPARE(MessagePayloadCodec::encode(message), expected);

    // Byte for byte after sealing and opening, and back into the same message.
    const MessagePayloadVault vault(kKey);
    const QString sealed = runTask(vault.sealMessage(message));
    // Compares the decrypted text itself, so a changed key order would be noticed even if it
    // decoded to an equal message.
    QCOMPARE(runTask(vault.openToPlaintext(sealed)).toUtf8(), expected.toUtf8());
    // Opened as the sender, so isMe has to come back true whatever the original held. The flag is
    // not part of the JSON, which is why the original value is put back before the full
    // comparison.
    ChatMessage back = runTask(vault.openMessage(sealed, message.senderId));
    QVERIFY(back.isMe);
    back.isMe = message.isMe;
    // The instant is compared in milliseconds. The original QDateTime is then copied over, so the
    // comparison of whole messages rests on the remaining fields.
    QCOMPARE(back.timestamp.toMSecsSinceEpoch(), message.timestamp.toMSecsSinceEpoch());
    back.timestamp = message.timestamp;
    QVERIFY(back == message);
}

// The bound counts UTF-8 bytes, not characters, and is inclusive: a text of exactly that many
// bytes is kept whole, and one byte more is cut.
void LocalDbPayloadsTest::storedTextIsBounded_data() {
    constexpr qsizetype bound = MessagePayloadCodec::maxStoredTextBytes;
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::newRow("ascii at the bound") << QString(bound, u'a') << false;
    QTest::newRow("ascii one over") << QString(bound + 1, u'a') << true;
    QTest::newRow("ten megabytes") << QString(10 * bound, u'z') << true;
    // Three bytes a character: a third of the bound in characters is whole, one more is cut.
    QTest::newRow("cjk within") << QString(bound / 3, QChar(0x5b57)) << false;
    QTest::newRow("cjk over") << QString(bound / 3 + 1, QChar(0x5b57)) << true;
    // Four bytes a pair, the bound falling inside one.
    QString pairs;
    // Goes seven characters past the bound, so the text is too long even without the two letters
    // put in front.
    for (qsizetype i = 0; i < bound / 4 + 7; ++i) {
        pairs += QString::fromUcs4(U"\U0001F600", 1);
    }
    // The two letters move the four-byte characters to offsets 2, 6, 10 and so on, so a bound
    // divisible by four falls in the middle of one.
    QTest::newRow("emoji over") << (QStringLiteral("ab") + pairs) << true;
}

// A text longer than the bound is stored as its head (whole characters only), the mark and "textCut"; a
// text within it is stored as it is.
void LocalDbPayloadsTest::storedTextIsBounded() {
    QFETCH(QString, text);
    QFETCH(bool, cut);
    ChatMessage message = minimalMessage();
    message.text = text;
    const MessagePayloadCodec::Json map = MessagePayloadCodec::toMap(message);
    // On a constant JSON object this lookup inserts nothing, so "text" has to exist. The result
    // refers into map, which must therefore stay alive.
    const std::string& stored = map["text"].get_ref<const std::string&>();
    // In a text kept whole the key is absent, not present with false.
    QCOMPARE(map.contains("textCut"), cut);

    const QString back = runTask(textAfterRoundTrip(message));
    if (!cut) {
        QCOMPARE(stored.size(), size_t(text.toUtf8().size()));
        QCOMPARE(back, text);
        return;
    }
    const QByteArray mark = MessagePayloadCodec::cutMark.toUtf8();
    // The mark is added on top of the bound. Up to three bytes below the bound can stay unused,
    // when the next four-byte character no longer fits.
    QVERIFY(stored.size() <= size_t(MessagePayloadCodec::maxStoredTextBytes + mark.size()));
    // No more than one character short of the bound.
    QVERIFY(stored.size() + 4 > size_t(MessagePayloadCodec::maxStoredTextBytes + mark.size()));
    QVERIFY(back.endsWith(MessagePayloadCodec::cutMark));
    const QString head = back.chopped(MessagePayloadCodec::cutMark.size());
    QVERIFY(!head.isEmpty());
    QVERIFY(text.startsWith(head));
    // A high surrogate at the end would mean that a pair was split. The check after it catches any
    // unpaired surrogate, because that would turn into a replacement character in UTF-8 and not
    // compare equal.
    QVERIFY(!head.back().isHighSurrogate());
    QVERIFY(QString::fromUtf8(head.toUtf8()) == head); // valid UTF-8 all through
}

// Follows the key of one user from creation over reuse to deletion, with a second user beside it
// to show that entries are kept apart.
void LocalDbPayloadsTest::keyIsCreatedOnceAndKept() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, runTask(MessageSecureKeyStore::loadOrCreateKey(0)));
    // User id 0 is refused before anything is written to the store.
    QVERIFY(m_secrets->keys().isEmpty());

    LogCapture log;
    const QByteArray first = runTask(MessageSecureKeyStore::loadOrCreateKey(12));
    QCOMPARE(first.size(), 32);
    // The entry's name ends in the user id, and its value is the raw key in Base64.
    QCOMPARE(m_secrets->readNow("chat_local_db_aes_v1_12").value, QString::fromLatin1(first.toBase64()));
    QCOMPARE(runTask(MessageSecureKeyStore::loadOrCreateKey(12)), first);
    const QByteArray other = runTask(MessageSecureKeyStore::loadOrCreateKey(13));
    QVERIFY(other != first);
    // The new key must not appear in the log, at least not in the form in which it is stored.
    QVERIFY(!log.contains(QString::fromLatin1(first.toBase64())));

    // For user id 0, deleting does nothing and does not throw, unlike loading; both entries are
    // still there.
    runTask(MessageSecureKeyStore::deleteKey(0));
    QCOMPARE(m_secrets->keys().size(), 2);
    runTask(MessageSecureKeyStore::deleteKey(12));
    QVERIFY(!m_secrets->contains("chat_local_db_aes_v1_12"));
    QVERIFY(m_secrets->contains("chat_local_db_aes_v1_13"));
    // Once deleted, the key is lost: the next load draws a different one, which cannot open rows
    // sealed under the old key.
    QVERIFY(runTask(MessageSecureKeyStore::loadOrCreateKey(12)) != first);
}

// The stored text has to decode to exactly 32 bytes. Lengths 31 and 33 sit next to that limit, and
// the last row shows that a usable key is left alone.
void LocalDbPayloadsTest::unusableStoredKeysAreReplaced_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << true;
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'k').toBase64()) << true;
    QTest::newRow("not base64") << "this-is-not*base64!" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("32 bytes") << QString::fromLatin1(QByteArray(32, 'k').toBase64()) << false;
}

void LocalDbPayloadsTest::unusableStoredKeysAreReplaced() {
    QFETCH(QString, stored);
    QFETCH(bool, replaced);
    m_secrets->writeNow("chat_local_db_aes_v1_5", stored);
    // Rows sealed under whatever key was there before.
    const QString oldRow = runTask(MessagePayloadVault(QByteArray(32, 'k')).sealPlaintext("{}"));

    LogCapture log;
    const QByteArray key = runTask(MessageSecureKeyStore::loadOrCreateKey(5));
    QCOMPARE(key.size(), 32);
    QCOMPARE(key == QByteArray(32, 'k'), !replaced);
    // A replacement has to be written back, or the next load would draw another key and lose what
    // was sealed in between.
    QCOMPARE(m_secrets->readNow("chat_local_db_aes_v1_5").value, QString::fromLatin1(key.toBase64()));
    // The empty row is left out because an empty value gives the log check nothing to look for.
    if (replaced && !stored.isEmpty()) {
        QVERIFY(log.contains("is not a 32-byte key"));
        QVERIFY2(!log.contains(stored), "the stored value must not be logged");
        // The new key cannot open what was sealed before: the store's probe will start over.
        bool isAuth = false;
        failureOf<MessagePayloadAuthError>([&] { runTask(MessagePayloadVault(key).openToPlaintext(oldRow)); },
                                           &isAuth);
        QVERIFY(isAuth);
    }
}

// Each failure is injected for one operation on one entry and has to reach the caller as an
// exception.
void LocalDbPayloadsTest::keyStoreFailuresPropagate() {
    // A failed read must not be taken for a missing key: creating a new one would overwrite a key
    // that may still be there and make its rows unreadable.
    m_secrets->failNext(InMemorySecretStore::Op::read, "chat_local_db_aes_v1_3", 1, "bus gone");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(MessageSecureKeyStore::loadOrCreateKey(3)));
    QVERIFY(!m_secrets->contains("chat_local_db_aes_v1_3"));
    // Here the read finds nothing and storing the new key fails. Returning the key anyway would
    // let rows be sealed under a key that is gone after a restart.
    m_secrets->failNext(InMemorySecretStore::Op::write, "chat_local_db_aes_v1_3", 1, "locked");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(MessageSecureKeyStore::loadOrCreateKey(3)));
    // A failed removal is reported too, so the caller does not assume that the key is gone.
    m_secrets->failNext(InMemorySecretStore::Op::remove, "chat_local_db_aes_v1_3", 1, "locked");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(MessageSecureKeyStore::deleteKey(3)));
}

PELORA_TEST_GUILESS_MAIN(LocalDbPayloadsTest)
#include "local_db_payloads_test.moc"

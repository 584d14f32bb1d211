// What a broken or hostile service can send, at each door of the client: bodies that never end or are too
// large, JSON nested deeper than any document, redirects to another origin, header values that would start
// new header lines, weak public keys. Each must end in a clear error, never a crash or unbounded memory.

#include "main/test_registry.h"
#include "rest/rest_rig.h"

#include "local/message_payload_codec.h"
#include "models/message_model.h"
#include "repositories/chat_message_repository.h"
#include "utils/paged_list_response.h"
#include "local/message_payload_error.h"
#include "repositories/auth_repository.h"
#include "signal/signalr_client.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"
#include "support/resident_memory.h"
#include "utils/json/json_parse.h"
#include "utils/json/json_reader.h"
#include "utils/network_image_cache.h"
#include "utils/pem_key.h"
#include "utils/transport_limits.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <utility>

using namespace resttest;
using localsvc::ServiceKnobs;

namespace {

// Deep enough that a parser recursing once per level would be at risk of running out of stack, not
// just slow. With deepReply it makes 200,037 bytes: 100,000 opening and 100,000 closing brackets,
// plus 37 bytes of envelope around them.
constexpr int kDeep = 100000;

// {"code":200,"success":true,"result": [[[...]]] } nested `levels` deep.
QByteArray deepReply(int levels) {
    // The envelope object is a level of its own, so the whole text is levels + 1 deep. Callers
    // that aim at the exact limit must subtract one for it.
    QByteArray body = QByteArrayLiteral("{\"code\":200,\"success\":true,\"result\":");
    body.append(levels, '[');
    body.append(levels, ']');
    body.append('}');
    return body;
}

// The body is taken by value and moved into the reply, so large bodies are not copied again here.
// The announced length is left at its default; only the picture cases set that fourth member.
ServiceKnobs::RawReply jsonReply(QByteArray body, int status = 200) {
    return {status, {qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8"))},
            std::move(body)};
}

ServiceKnobs::RawReply redirectTo(const QString& location, int status) {
    return {status, {qMakePair(QByteArray("Location"), location.toUtf8())}, QByteArray()};
}

// Resident memory of this process (the client and the service both live in it).
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The wanted line reads like "VmRSS:   51200 kB". Cutting the six characters of the label,
    // trimming and taking the first word leaves 51200, which times 1024 gives 52,428,800 bytes.
    // The result is -1 when the file does not open or has no such line.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

// Fetching the public key and making the handshake are part of signing in, so a bad answer to
// either of them surfaces here as a failed sign-in with its own message. That is why the key
// exchange cases need no call of their own.
ApiResponse<TokenModel> signInAsAnn() {
    return runTask(AuthRepository().signIn(QStringLiteral("ann"), QStringLiteral("ann-pw"),
                                           QStringLiteral("device-1"), 10));
}

// The call a case makes: the sign-in (before it, the key exchange), or a page once signed in. Gives whether it
// succeeded and the message.
std::pair<bool, QString> callDoor(bool signedIn) {
    // A signed-in caller must already hold a session from rig.signIn, because this branch only
    // asks for the page. Both branches reduce their differently typed responses to the same pair,
    // so one test body can check either door.
    if (signedIn) {
        const ApiResponse<Json> page = runTask(getSelf());
        return {page.success, page.message};
    }
    const ApiResponse<TokenModel> auth = signInAsAnn();
    return {auth.success, auth.message};
}

// DER of a PKCS#1 RSAPublicKey with the given numbers.
QByteArray derLength(qsizetype n) {
    // DER writes lengths under 128 as a single byte. Longer ones get a first byte of 0x80 plus the
    // count of length bytes, then the length itself, highest byte first: 257 is 0x0101, so it
    // becomes 82 01 01.
    if (n < 0x80) {
        return QByteArray(1, char(n));
    }
    QByteArray bytes;
    for (qsizetype v = n; v > 0; v >>= 8) {
        bytes.prepend(char(v & 0xff));
    }
    return char(0x80 | bytes.size()) + bytes;
}

// Expects at least one byte. DER wants the shortest form, so leading zeros go, but the last byte
// stays even when it is zero, since the number 0 still needs one.
QByteArray derInteger(QByteArray bigEndian) {
    while (bigEndian.size() > 1 && bigEndian.at(0) == 0) {
        bigEndian.remove(0, 1);
    }
    // DER integers are signed, so a number whose top bit is set would read as negative. A zero
    // byte in front keeps it positive: C1 ... becomes 00 C1 ..., while the exponent 01 00 01 needs
    // none and is written as 02 03 01 00 01.
    if (quint8(bigEndian.at(0)) & 0x80) {
        bigEndian.prepend('\0');
    }
    return char(0x02) + derLength(bigEndian.size()) + bigEndian;
}

QString pkcs1Pem(const QByteArray& modulus, const QByteArray& exponent) {
    // The order is fixed by PKCS#1: modulus first, then exponent, both inside one SEQUENCE (tag
    // 0x30). Swapped, the key would still be well-formed DER but would hold the wrong numbers.
    const QByteArray content = derInteger(modulus) + derInteger(exponent);
    const QByteArray der = char(0x30) + derLength(content.size()) + content;
    return PemKey::pkcs1Begin + u'\n' + PemKey::wrapBase64(QString::fromLatin1(der.toBase64())) + u'\n' +
           PemKey::pkcs1End;
}

QByteArray publicKeyReply(const QString& kid, const QString& pem) {
    // Building the reply through Json matters for the hostile kid: dump() writes its CR LF as
    // escapes, so the reply is valid JSON and the line break appears only once the client has read
    // the value.
    const Json body{{"code", 200},
                    {"success", true},
                    {"result", {{"enabled", true}, {"kid", kid.toStdString()}, {"key", pem.toStdString()}}}};
    return QByteArray::fromStdString(body.dump());
}

// `{"a":{"a":...}}` nested `levels` deep, as a message's unused field.
Json nestedObject(int levels) {
    // The innermost {} counts as the first level, which is why the loop starts at 1: levels = 3
    // wraps twice and gives {"a":{"a":{}}}. Moving the value into its new parent avoids copying
    // the whole tree on each round.
    Json value = Json::object();
    for (int i = 1; i < levels; ++i) {
        Json outer = Json::object();
        outer["a"] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

// Text messages 1..3 from ann (7) to ben (9); the second has a `media` field nested `levels` deep.
Json messagesWithDeepMedia(int levels) {
    Json items = Json::array();
    for (int id = 1; id <= 3; ++id) {
        Json message{{"id", id}, {"senderId", 7}, {"toId", 9}, {"type", "text"},
                     {"text", "line " + std::to_string(id)}, {"timestamp", 1700000000000 + id}};
        // Only the middle message carries the nesting, so a reader that stops at the bad value
        // loses message 3, and one that drops the whole message loses message 2. Either shows up
        // in the checks on the ids.
        if (id == 2) {
            message["media"] = nestedObject(levels);
        }
        items.push_back(std::move(message));
    }
    return items;
}

// Used only in negated checks: what a hostile service sent must not be repeated in the log, where
// a body of many megabytes would land as well.
bool anyLineQuotes(const LogCapture& log, const QString& fragment) {
    for (const QString& line : log.lines()) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Qt Test calls a slot once for each row of the matching _data slot, and QFETCH finds the values
// by column name and type, so a renamed column must change in both. The network cases share one
// pattern: start a local service of their own, arm a hostile answer for one request or push a
// hostile record, make the call, check the refusal and the log. Several then repeat the call to
// show that the client still works.
class HostileServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oversizeRepliesAreRefused_data();
    void oversizeRepliesAreRefused();
    void pictureDownloadsAreBounded_data();
    void pictureDownloadsAreBounded();
    void deepJsonIsAFormatError_data();
    void deepJsonIsAFormatError();
    void deepStoredAndCachedJson();
    void deepValueInAPageCostsOnlyItself_data();
    void deepValueInAPageCostsOnlyItself();
    void deepValueInAnEventCostsOnlyItself();
    void redirectsStayOnTheOrigin_data();
    void redirectsStayOnTheOrigin();
    void serviceHeaderValuesAreChecked_data();
    void serviceHeaderValuesAreChecked();
    void weakServiceKeysAreRefused_data();
    void weakServiceKeysAreRefused();
    void hostileHubRecords_data();
    void hostileHubRecords();
    void hubNegotiationIsBounded_data();
    void hubNegotiationIsBounded();
};

void HostileServiceTest::oversizeRepliesAreRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("endless");   // else a finished reply just past the limit
    QTest::addColumn<bool>("signedIn");  // the call is a page after sign-in, else the sign-in
    // Each row carries the limit of its own endpoint, because both the size of the forced body and
    // the memory bounds are computed from it. The public key and the handshake share one limit.
    QTest::addColumn<qint64>("limit");
    QTest::newRow("endless public key") << "/crypto/public-key" << true << false
                                        << TransportLimits::keyExchangeReplyBytes;
    QTest::newRow("endless handshake") << "/crypto/handshake" << true << false
                                       << TransportLimits::keyExchangeReplyBytes;
    QTest::newRow("endless sign-in") << "/login/auth" << true << false << TransportLimits::signInReplyBytes;
    QTest::newRow("sign-in just past its limit")
        << "/login/auth" << false << false << TransportLimits::signInReplyBytes;
    QTest::newRow("endless page") << *RestPath::playerInfo(0) << true << true << TransportLimits::restReplyBytes;
}

void HostileServiceTest::oversizeRepliesAreRefused() {
    QFETCH(QString, path);
    QFETCH(bool, endless);
    QFETCH(bool, signedIn);
    QFETCH(qint64, limit);
    Rig rig;
    if (signedIn) {
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    }
    // The final 1 arms the hostile answer for a single request, which the repeated call at the end
    // of the test relies on. The knobs are given the full path from route(), while the rows hold
    // the path as the client names it.
    if (endless) {
        rig.service.knobs().streamEndlessly(route(path), 1);
    } else {
        // The text around the filler is 41 bytes, so the body is limit + 41 bytes long. It is a
        // well-formed error reply: had it been parsed, its own message of x characters would come
        // back instead of the size refusal checked below.
        QByteArray body = QByteArrayLiteral("{\"code\":400,\"success\":false,\"message\":\"");
        body.append(QByteArray(limit, 'x'));
        body.append("\"}");
        rig.service.knobs().forceRawReply(route(path), jsonReply(body), 1);
    }
    // Capture starts after the sign-in and the arming of the reply, so the lines it holds come
    // from the call under test.
    LogCapture log;
    // The baseline is read once the forced body exists, so that body is not counted as growth. The
    // peak is then reset, because it would otherwise still hold a maximum from setup or an earlier
    // row.
    const qint64 before = residentBytes();
    QVERIFY(ResidentMemory::resetPeak());
    const auto [succeeded, message] = callDoor(signedIn);
    QVERIFY(!succeeded);
    // Two readings are needed: what is still held after the call, and the highest point during it.
    // A body buffered whole and freed again before the call returned would show only in the peak.
    const qint64 grown = residentBytes() - before;
    const qint64 peakGrowth = ResidentMemory::peakBytes() - before;
    QCOMPARE(message, QStringLiteral("response too large"));
    // Refused within a few buffers of the limit: an endless body is not read on (gigabytes in seconds).
    QVERIFY2(grown < 2 * limit + 48 * 1024 * 1024, qPrintable(QString::number(grown)));
    // Nor held anywhere on its way in: at no moment more than the limit and the read buffers.
    QVERIFY2(peakGrowth < limit + 32 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
    QVERIFY(log.contains(QStringLiteral("refused")));
    // Nothing was parsed, nothing is broken: the next call goes through.
    QVERIFY(callDoor(signedIn).first);
}

void HostileServiceTest::pictureDownloadsAreBounded_data() {
    QTest::addColumn<QString>("answer");
    // The enum travels as a plain int and is cast back in the test, where it also selects the byte
    // limit the row is measured against.
    QTest::addColumn<int>("use"); // NetworkImageCache::Use
    const int picture = int(NetworkImageCache::Use::picture);
    const int preview = int(NetworkImageCache::Use::preview);
    QTest::newRow("profile picture without end") << "endless" << picture;
    QTest::newRow("link-card picture without end") << "endless" << preview;
    QTest::newRow("redirect to a picture without end") << "redirect to endless" << picture;
    QTest::newRow("profile picture announcing 3 GB") << "announced huge" << picture;
    QTest::newRow("link-card picture one byte past its limit") << "just past" << preview;
    QTest::newRow("picture longer than its Content-Length") << "lying length" << picture;
}

void HostileServiceTest::pictureDownloadsAreBounded() {
    QFETCH(QString, answer);
    QFETCH(int, use);
    const auto pictureUse = NetworkImageCache::Use(use);
    const qint64 limit = NetworkImageCache::maxBytesFor(pictureUse);
    Rig rig;
    const QString hostilePath = QStringLiteral("/pictures/hostile.png");
    const QString endlessPath = QStringLiteral("/pictures/endless.png");
    const QString hostile = rig.service.origin() + hostilePath;
    const QString small = rig.service.origin() + QStringLiteral("/pictures/small.png");
    // A real 8 by 8 picture is encoded, so the hostile answers that include it start with valid
    // PNG data, and the small picture at the end can be decoded and its size compared.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QPair<QByteArray, QByteArray> pngType(QByteArray("Content-Type"), QByteArray("image/png"));
    if (answer == QLatin1String("endless")) {
        rig.service.knobs().streamEndlessly(hostilePath, 1);
    } else if (answer == QLatin1String("redirect to endless")) {
        // Both stops are armed: the first request is answered with a redirect on the same origin,
        // and the body behind it never ends. The limit therefore has to hold for the reply the
        // redirect leads to, not just for the first one.
        rig.service.knobs().forceRawReply(hostilePath, redirectTo(rig.service.origin() + endlessPath, 302),
                                          1);
        rig.service.knobs().streamEndlessly(endlessPath, 1);
    } else if (answer == QLatin1String("announced huge")) {
        // Only the announced length is huge; the body is the small PNG. The LL suffix is needed,
        // since 3 * 1024 * 1024 * 1024 is 3,221,225,472 and would overflow an int.
        rig.service.knobs().forceRawReply(hostilePath, {200, {pngType}, png, 3LL * 1024 * 1024 * 1024}, 1);
    } else if (answer == QLatin1String("just past")) {
        // The zeros pad the PNG to exactly limit + 1 bytes. The picture at the front is complete,
        // so the size is the reason to refuse it.
        rig.service.knobs().forceRawReply(hostilePath,
                                          {200, {pngType}, png + QByteArray(limit + 1 - png.size(), 0)}, 1);
    } else {
        // The announced length ends inside the picture; the rest follows on the connection.
        rig.service.knobs().forceRawReply(hostilePath,
                                          {200, {pngType}, png + QByteArray(1024 * 1024, 'x'), 20}, 1);
    }
    rig.service.knobs().forceRawReply(QStringLiteral("/pictures/small.png"), {200, {pngType}, png}, 1);

    LogCapture log;
    const qint64 before = residentBytes();
    QVERIFY(ResidentMemory::resetPeak());
    QVERIFY(!runTask(NetworkImageCache::instance().load(hostile, pictureUse)));
    const qint64 peakGrowth = ResidentMemory::peakBytes() - before;
    QVERIFY2(peakGrowth < limit + 32 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
    // No refusal line is expected for the row with the false length. Its 20 announced bytes cover
    // the 8-byte PNG signature and 12 bytes of the header chunk, so the load fails on an
    // incomplete picture rather than on size.
    if (answer != QLatin1String("lying length")) {
        QVERIFY(log.contains(QStringLiteral("refused")));
    }
    QVERIFY(!NetworkImageCache::instance().cached(hostile));
    // The next picture from the same host still loads.
    const std::optional<QImage> loaded = runTask(NetworkImageCache::instance().load(small));
    QVERIFY(loaded);
    QCOMPARE(loaded->size(), QSize(8, 8));
    // The cache is one instance shared by all rows, so the picture loaded here is dropped before
    // the next row runs.
    NetworkImageCache::instance().clear();
}

void HostileServiceTest::deepJsonIsAFormatError_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sealed"); // the nesting arrives sealed in a reply, else as the plain reply
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("error");
    const QString tooDeep = QString::fromLatin1(JsonParse::tooDeepMessage());
    // 100,000 levels take 200 KB, past the key exchange's size limit: refused before any parsing.
    QTest::newRow("public-key reply 100,000 deep, before sign-in")
        << "/crypto/public-key" << false << false << kDeep << "response too large";
    // 30,000 levels make about 60 KB, which passes the size limit of the key exchange and reaches
    // the depth check. Paired with the 100,000 row, it shows both checks at work on the same
    // endpoint.
    QTest::newRow("public-key reply 30,000 deep, before sign-in")
        << "/crypto/public-key" << false << false << 30000 << tooDeep;
    QTest::newRow("handshake reply 100,000 deep") << "/crypto/handshake" << false << false << kDeep
                                                  << "response too large";
    QTest::newRow("handshake reply 30,000 deep") << "/crypto/handshake" << false << false << 30000 << tooDeep;
    // Pages have a larger limit than the key exchange, so the same 200 KB of brackets gets through
    // the size check here and must be stopped by the depth check instead.
    QTest::newRow("sealed page reply") << *RestPath::playerInfo(0) << true << true << kDeep << tooDeep;
    QTest::newRow("plain page reply") << *RestPath::playerInfo(0) << false << true << kDeep << tooDeep;
}

void HostileServiceTest::deepJsonIsAFormatError() {
    QFETCH(QString, path);
    QFETCH(bool, sealed);
    QFETCH(bool, signedIn);
    QFETCH(int, levels);
    QFETCH(QString, error);
    Rig rig;
    if (signedIn) {
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    }
    // Sealing needs a session, so the sealed row also signs in first. The nesting is then
    // invisible until the client has opened the reply, which tests the parse of the inner text and
    // not just that of the outer one.
    if (sealed) {
        rig.service.knobs().sealRawPlaintext(route(path), deepReply(levels), 1);
    } else {
        rig.service.knobs().forceRawReply(route(path), jsonReply(deepReply(levels)), 1);
    }
    LogCapture log;
    const auto [succeeded, message] = callDoor(signedIn);
    QVERIFY(!succeeded);
    QVERIFY2(message.contains(error), qPrintable(message));
    // The two refusals log differently: a body over the size limit leaves a line with "refused",
    // while one nested too deep leaves the depth message itself.
    QVERIFY(log.contains(error == QLatin1String("response too large") ? QStringLiteral("refused") : error));
    QVERIFY(!anyLineQuotes(log, QStringLiteral("[[[[")));
    // Nesting the documents really use still reads.
    QVERIFY(JsonParse::parse(deepReply(JsonParse::maxDepth - 1).toStdString()).is_object());
}

void HostileServiceTest::deepStoredAndCachedJson() {
    // A stored message payload a user could have edited on disk.
    const QString deepText = QString::fromLatin1(deepReply(kDeep));
    // The decoder has to report the nesting as its own format error, since that is the type caught
    // here. Its text must give the reason without quoting the payload.
    try {
        MessagePayloadCodec::decode(deepText, 7);
        QFAIL("a payload nested 100,000 deep decoded");
    } catch (const MessagePayloadFormatError& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(QLatin1String(JsonParse::tooDeepMessage())), qPrintable(what));
        QVERIFY(!what.contains(QStringLiteral("[[")));
    }
    // An object handed over as a JSON text (hub payloads, cached entries).
    QVERIFY(!JsonReader::toObject(Json(deepReply(kDeep).toStdString())));
    // Brackets inside texts (escaped quotes included) are no nesting.
    QByteArray inText = QByteArrayLiteral("{\"a\":\"\\\"");
    // The text value starts with an escaped quote, followed by 100,000 brackets. A depth count
    // that took the escaped quote for the end of the text would see all of them as nesting and
    // refuse a document that is one level deep.
    inText.append(kDeep, '[');
    inText.append("\"}");
    QVERIFY(JsonParse::parse(inText.toStdString()).is_object());
    // This variant reports the same nesting through a discarded value instead of an exception, so
    // its callers must test is_discarded().
    QVERIFY(JsonParse::parseOrDiscarded(deepReply(kDeep).toStdString()).is_discarded());
}

void HostileServiceTest::deepValueInAPageCostsOnlyItself_data() {
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<int>("levels");
    QTest::newRow("sealed history, media 100 deep") << true << 100;
    QTest::newRow("plain history, media 100 deep") << false << 100;
    QTest::newRow("sealed history, media 100,000 deep") << true << kDeep;
    // The reply (1), its result (2), the list (3) and the message (4) stand around the media.
    QTest::newRow("media reaching the limit") << true << JsonParse::maxDepth - 4;
    // Four levels stand around the media, so maxDepth - 3 gives a total of maxDepth + 1, the
    // smallest depth that is too much. The row before it ends exactly on maxDepth and must be
    // kept.
    QTest::newRow("media one level past the limit") << true << JsonParse::maxDepth - 3;
}

void HostileServiceTest::deepValueInAPageCostsOnlyItself() {
    QFETCH(bool, sealed);
    QFETCH(int, levels);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // The nesting is written as text: a tree that deep would not even print.
    Json items = messagesWithDeepMedia(1);
    // The placeholder is an ordinary string while the page is dumped and is swapped for the nested
    // text afterwards. Its quotes belong to the search pattern, so the nesting lands as a JSON
    // object and not inside a string.
    items[1]["media"] = "@media@";
    const Json page{{"page", 1}, {"pageSize", 20}, {"total", 3}, {"items", items}};
    QByteArray reply = QByteArray::fromStdString(Json{{"code", 200}, {"success", true}, {"result", page}}.dump());
    // For levels = 3 this writes {"a": twice, then {}, then }} and gives {"a":{"a":{}}}, the same
    // shape nestedObject builds.
    reply.replace("\"@media@\"", QByteArray("{\"a\":").repeated(levels - 1) + "{}" + QByteArray(levels - 1, '}'));
    // The spelling has to stay as it is: the forced reply is matched by path, and any other
    // spelling would leave the hostile page unserved.
    const QString path = route(QStringLiteral("/chat/firend-chat-message"));
    if (sealed) {
        rig.service.knobs().sealRawPlaintext(path, reply, 1);
    } else {
        rig.service.knobs().forceRawReply(path, jsonReply(reply), 1);
    }
    LogCapture log;
    const ApiResponse<Json> response = runTask(ChatMessageRepository().fetchChatMessages(false, 9, 1, 20));
    // The page as a whole must succeed. One value nested too deep is no reason to lose the list it
    // came in.
    QVERIFY2(response.success && response.result, qPrintable(response.message));
    const auto messages = PagedListResponse<ChatMessage>::fromJson(
        *response.result, [](const Json& item) { return ChatMessage::fromJson(item, 7); });
    QCOMPARE(messages.items.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(messages.items[size_t(i)].id, QString::number(i + 1));
        QCOMPARE(messages.items[size_t(i)].text, QStringLiteral("line %1").arg(i + 1));
    }
    // Compared in both directions: the line must appear when the total depth passes the limit and
    // must be absent when it does not. With maxDepth - 4 levels the sum equals maxDepth, so
    // nothing may be logged.
    QCOMPARE(log.contains(QStringLiteral("values read as null")), levels + 4 > JsonParse::maxDepth);
    QVERIFY(!anyLineQuotes(log, QStringLiteral("{\"a\"")));
}

void HostileServiceTest::deepValueInAnEventCostsOnlyItself() {
    testkit::LocalServiceFixture world(testkit::usersSeed({{1, QStringLiteral("ann")}}));
    QVERIFY(world.start());
    world.storeIssuedToken(1, 60);
    localsvc::LocalService& service = world.service();
    auto client = std::make_unique<SignalRClient>(service.hub().dispatchUrl(),
                                                  []() -> QCoro::Task<bool> { co_return false; });
    QList<Json> received;
    client->on(QStringLiteral("ReceivePrivateMessage"),
               [&received](const std::optional<Json>& argument) { received << argument.value_or(Json()); });
    runTask(client->connect());
    QCOMPARE(client->state(), SignalRConnectionState::connected);
    // The connected state alone is not enough here. The bind count is the baseline for the check
    // at the end, so it may only be read once the first bind has been counted.
    QVERIFY(pumpUntil([&] { return service.hub().counters().binds >= 1; }));
    const int binds = service.hub().counters().binds;

    LogCapture log;
    // Index 1 is the message with id 2, the one that carries the nested media.
    const Json event = messagesWithDeepMedia(100)[1];
    QCOMPARE(service.hub().pushEvent(1, QStringLiteral("ReceivePrivateMessage"), Json::array({event})), 1);
    QVERIFY(pumpUntil([&] { return received.size() == 1; }));
    const ChatMessage message = ChatMessage::fromJson(received[0], 1);
    QCOMPARE(message.id, QStringLiteral("2"));
    QCOMPARE(message.text, QStringLiteral("line 2"));
    QVERIFY(log.contains(QStringLiteral("values read as null")));
    // The session stays bound: the event was read, not taken for one that does not open.
    QCOMPARE(service.hub().counters().binds, binds);
    // Disconnecting ends delivery while the handler's target still exists: the handler writes to
    // the list by reference, and that list, declared after the client, is destroyed before it.
    runTask(client->disconnect());
}

void HostileServiceTest::redirectsStayOnTheOrigin_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameOrigin");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("public key, 302 elsewhere") << "/crypto/public-key" << 302 << false << false;
    // A 307 keeps the method and the body, so a client that followed it would post the sign-in
    // itself to the other host. The 301 and 302 rows on the page cover the bearer token instead.
    QTest::newRow("sign-in, 307 elsewhere") << "/login/auth" << 307 << false << false;
    QTest::newRow("page with token, 302 elsewhere") << *RestPath::playerInfo(0) << 302 << false << true;
    QTest::newRow("page with token, 301 elsewhere") << *RestPath::playerInfo(0) << 301 << false << true;
    QTest::newRow("public key, 302 on the same origin") << "/crypto/public-key" << 302 << true << false;
}

void HostileServiceTest::redirectsStayOnTheOrigin() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, sameOrigin);
    QFETCH(bool, signedIn);
    Rig rig;
    // A second service on the same machine has its own port and is therefore another origin. It
    // really listens, so a followed redirect would be counted there instead of failing on a
    // refused connection.
    localsvc::LocalService elsewhere{localsvc::StateStore::fromJson(seed())};
    QVERIFY(elsewhere.listen());
    if (signedIn) {
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    }
    // The same path on another origin; on the same origin the hub's public key, the same key.
    const QString target = sameOrigin ? rig.service.origin() + QStringLiteral("/imapi/crypto/public-key")
                                      : elsewhere.origin() + route(path);
    rig.service.knobs().forceRawReply(route(path), redirectTo(target, status), 1);
    const auto [success, message] = callDoor(signedIn);
    if (sameOrigin) {
        QVERIFY2(success, qPrintable(message));
        // Exactly one request at the target proves that the redirect was followed, not that the
        // client got its key in some other way.
        QCOMPARE(rig.service.knobs().requestCount(QStringLiteral("/imapi/crypto/public-key")), 1);
        return;
    }
    QVERIFY(!success);
    QCOMPARE(message, QStringLiteral("redirect to another origin refused"));
    // Nothing reached the other host: no token, no sealed password, no key taken from it.
    QCOMPARE(elsewhere.knobs().requestCount(route(path)), 0);
}

void HostileServiceTest::serviceHeaderValuesAreChecked_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    // The exchange runs from public key to handshake to sign-in. A bad kid would first travel with
    // the handshake and a bad session id with the sign-in, so each row names the step right after
    // the one it spoils.
    QTest::addColumn<QString>("notSent"); // the next request, which must not go out with the value
    const auto handshake = [](const std::string& sessionId) {
        // dump() escapes the CR LF, so the reply itself stays valid JSON. It also requires valid
        // UTF-8, which is why the non-ASCII row uses the complete two-byte sequence C3 A9 and not
        // a lone byte.
        return QByteArray::fromStdString(
            Json{{"code", 200}, {"result", {{"sessionId", sessionId}, {"expMinutes", 30}}}}.dump());
    };
    const QString session = QStringLiteral("Handshake failed: malformed session id");
    QTest::newRow("session id with CR LF") << "/crypto/handshake" << handshake("s1\r\nX-Injected: 1") << session
                                           << "/login/auth";
    QTest::newRow("session id with a space") << "/crypto/handshake" << handshake("s1 s2") << session
                                             << "/login/auth";
    QTest::newRow("session id of 10,000 characters")
        << "/crypto/handshake" << handshake(std::string(10000, 'a')) << session << "/login/auth";
    QTest::newRow("session id with a non-ASCII letter")
        << "/crypto/handshake" << handshake("s\xc3\xa9") << session << "/login/auth";
    // The key is a valid one, so the kid is the only thing left to refuse.
    const QString pem = QString::fromUtf8(localsvc::ServiceKey::testKey().publicKeyPem(localsvc::PublicKeyForm::Spki));
    QTest::newRow("kid with CR LF") << "/crypto/public-key"
                                    << publicKeyReply(QStringLiteral("k1\r\nX-Injected: 1"), pem)
                                    << "Invalid public-key response: malformed kid"
                                    << "/crypto/handshake";
}

void HostileServiceTest::serviceHeaderValuesAreChecked() {
    QFETCH(QString, path);
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QFETCH(QString, notSent);
    Rig rig;
    rig.service.knobs().forceRawReply(route(path), jsonReply(reply), 1);
    const ApiResponse<TokenModel> auth = signInAsAnn();
    QVERIFY(!auth.success);
    QVERIFY2(auth.message.contains(error), qPrintable(auth.message));
    // Refused before any request carried it.
    QCOMPARE(rig.count(notSent), 0);
}

void HostileServiceTest::weakServiceKeysAreRefused_data() {
    QTest::addColumn<int>("modulusBits"); // 0: the service's own modulus
    QTest::addColumn<QByteArray>("exponent");
    QTest::addColumn<QString>("error");
    // With exponent 1, RSA returns its input unchanged, so anything wrapped with such a key would
    // travel readable. An even exponent, as in the next two rows, has no matching private
    // exponent.
    QTest::newRow("exponent 1") << 0 << QByteArray("\x01", 1) << "the exponent must be odd and at least 3";
    QTest::newRow("exponent 2") << 0 << QByteArray("\x02", 1) << "the exponent must be odd and at least 3";
    // The explicit length is needed because the bytes contain zeros: without it, the array would
    // end at the first one and hold just 01.
    QTest::newRow("exponent 65536") << 0 << QByteArray("\x01\x00\x00", 3)
                                    << "the exponent must be odd and at least 3";
    QTest::newRow("1024 bits") << 1024 << QByteArray("\x01\x00\x01", 3) << "an RSA key of 1024 bits";
    // 2047 bits still fill 256 bytes, the same as 2048, so a check that counted only bytes would
    // let this key through. The exponent is the usual 65537, which leaves the length as the only
    // fault.
    QTest::newRow("2047 bits") << 2047 << QByteArray("\x01\x00\x01", 3) << "an RSA key of 2047 bits";
}

void HostileServiceTest::weakServiceKeysAreRefused() {
    QFETCH(int, modulusBits);
    QFETCH(QByteArray, exponent);
    QFETCH(QString, error);
    Rig rig;
    // The service's own numbers are read back from its PEM, so each row changes one of them and
    // keeps the other usable.
    const PemKey::RsaPublicNumbers service = PemKey::parsePkcs1RsaPublicKeyDer(
        PemKey::bodyBytes(
            QString::fromUtf8(rig.service.serviceKey().publicKeyPem(localsvc::PublicKeyForm::Pkcs1))));
    QByteArray modulus = service.modulus;
    if (modulusBits > 0) {
        // The top bits of the service's modulus, shifted down: a number of exactly that many bits.
        while (!modulus.isEmpty() && modulus.at(0) == 0) {
            modulus.remove(0, 1);
        }
        // Rounds up to whole bytes: 1024 bits take 128 bytes and 2047 bits take (2047 + 7) / 8 =
        // 256. This counts on the leading zeros being gone and on the top bit of the first byte
        // being set.
        modulus = modulus.left((modulusBits + 7) / 8);
        if (modulusBits % 8) {
            // For 2047 bits the remainder is 7, so the top byte moves right by one: C1 becomes 60,
            // which has 7 bits, and 7 + 255 * 8 = 2047. The cast to quint8 keeps the sign of char
            // out of the shift.
            modulus[0] = char(quint8(modulus.at(0)) >> (8 - modulusBits % 8));
        }
        // An RSA modulus is a product of odd primes and therefore odd. Setting the last bit keeps
        // the shortened number plausible, so that its length is what gets refused.
        modulus[modulus.size() - 1] = char(quint8(modulus.back()) | 1);
    }
    rig.service.knobs().forceRawReply(
        route(QStringLiteral("/crypto/public-key")),
        jsonReply(publicKeyReply(rig.service.serviceKey().kid(), pkcs1Pem(modulus, exponent))), 1);
    const ApiResponse<TokenModel> auth = signInAsAnn();
    QVERIFY(!auth.success);
    QVERIFY2(auth.message.contains(QStringLiteral("invalid public key: ")) && auth.message.contains(error),
             qPrintable(auth.message));
    // Refused before any wrap: no handshake went out, so nothing was wrapped with the weak key.
    QCOMPARE(rig.count(QStringLiteral("/crypto/handshake")), 0);
    // The refused key must not be kept either, or a later handshake could wrap with it without
    // asking the service again.
    QVERIFY(!CryptoSessionManager::instance().publicKey());
}

void HostileServiceTest::hostileHubRecords_data() {
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QString>("reason");
    // The hub's JSON protocol ends each record with the byte 0x1E. Without it the client would go
    // on waiting for the rest and never parse the nesting.
    QByteArray deep = QByteArrayLiteral("{\"type\":1,\"target\":\"ReceiveGroupMessage\",\"arguments\":[");
    deep.append(kDeep, '[');
    deep.append(kDeep, ']');
    deep.append("]}\x1e");
    QTest::newRow("record nested 100,000 deep") << QByteArrayList{deep}
                                                << QString::fromLatin1(JsonParse::tooDeepMessage());
    QByteArray huge = QByteArrayLiteral("{\"type\":1,\"target\":\"ReceiveGroupMessage\",\"arguments\":[\"");
    huge.append(QByteArray(TransportLimits::hubMessageBytes, 'x'));
    huge.append("\"]}\x1e");
    QTest::newRow("one message past the limit") << QByteArrayList{huge} << QStringLiteral("message too large");
    // Each message is allowed; the record they build never ends.
    const QByteArray piece(TransportLimits::hubMessageBytes / 3, 'y');
    // Each message holds about a third of the limit for one message, so the size check on single
    // messages has nothing to refuse. None of them contains 0x1E, so the four add up to about 4/3
    // of that limit in one unfinished record.
    QTest::newRow("a record that never ends")
        << QByteArrayList{"{\"type\":1,\"target\":\"x\",\"arguments\":[\"" + piece, piece, piece, piece}
        << QStringLiteral("record too large");
}

void HostileServiceTest::hostileHubRecords() {
    QFETCH(QByteArrayList, messages);
    QFETCH(QString, reason);
    testkit::LocalServiceFixture world(testkit::usersSeed({{1, QStringLiteral("ann")}}));
    QVERIFY(world.start());
    world.storeIssuedToken(1, 60);
    localsvc::LocalService& service = world.service();
    auto client = std::make_unique<SignalRClient>(service.hub().dispatchUrl(),
                                                  []() -> QCoro::Task<bool> { co_return false; });
    QList<Json> received;
    client->on(QStringLiteral("ReceiveGroupMessage"),
               [&received](const std::optional<Json>& argument) { received << argument.value_or(Json()); });
    runTask(client->connect());
    QCOMPARE(client->state(), SignalRConnectionState::connected);

    LogCapture log;
    for (const QByteArray& message : messages) {
        QCOMPARE(service.hub().sendRawText(1, message), 1);
    }
    // A hostile record costs the connection, not the client: it drops the link and starts again by
    // itself. This state has to be seen before the wait for connected further down, which would
    // otherwise be met by the old connection.
    QVERIFY(pumpUntil([&] { return client->state() == SignalRConnectionState::reconnecting; }));
    QVERIFY2(log.contains(reason), qPrintable(log.lines().join(u'\n')));
    QVERIFY(!anyLineQuotes(log, QStringLiteral("[[[[")) && !anyLineQuotes(log, QStringLiteral("xxxx")));
    // Two of the rows address the very event this handler listens to, so an empty list shows that
    // nothing from a refused record was delivered.
    QVERIFY(received.isEmpty());

    // A fresh connection serves as before.
    QVERIFY(pumpUntil([&] { return client->state() == SignalRConnectionState::connected; }));
    // The handler was registered before the break and is not registered again, so this event also
    // proves that registrations outlive a reconnect.
    QCOMPARE(service.hub().pushEvent(1, QStringLiteral("ReceiveGroupMessage"), Json::array({Json{{"id", 9}}})),
             1);
    QVERIFY(pumpUntil([&] { return received.size() == 1; }));
    runTask(client->disconnect());
}

void HostileServiceTest::hubNegotiationIsBounded_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless answer") << "endless" << QString::fromLatin1(TransportLimits::tooLargeMessage);
    QTest::newRow("answer just past its limit") << "oversize" << QString::fromLatin1(TransportLimits::tooLargeMessage);
    QTest::newRow("302 to another origin") << "redirect" << QStringLiteral("redirect to another origin refused");
}

void HostileServiceTest::hubNegotiationIsBounded() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    testkit::LocalServiceFixture world(testkit::usersSeed({{1, QStringLiteral("ann")}}));
    QVERIFY(world.start());
    world.storeIssuedToken(1, 60);
    localsvc::LocalService& service = world.service();
    localsvc::LocalService elsewhere{localsvc::StateStore::fromJson(seed())};
    QVERIFY(elsewhere.listen());
    const QString negotiatePath = QLatin1String(localsvc::HubService::kHubPath) + QStringLiteral("/negotiate");
    if (kind == QStringLiteral("endless")) {
        service.knobs().streamEndlessly(negotiatePath, 1);
    } else if (kind == QStringLiteral("oversize")) {
        // The wrapping text is 8 bytes, so this answer ends 8 bytes past the limit. It is valid
        // JSON, which leaves the size as the reason to refuse it.
        service.knobs().forceRawReply(
            negotiatePath, jsonReply("{\"x\":\"" + QByteArray(TransportLimits::hubNegotiateReplyBytes, 'x') + "\"}"),
            1);
    } else {
        service.knobs().forceRawReply(negotiatePath, redirectTo(elsewhere.origin() + negotiatePath, 302), 1);
    }
    auto client = std::make_unique<SignalRClient>(service.hub().dispatchUrl(),
                                                  []() -> QCoro::Task<bool> { co_return false; });
    LogCapture log;
    const qint64 before = residentBytes();
    QVERIFY(ResidentMemory::resetPeak());
    // A failed start is not thrown: the task finishes normally, and the failure has to be read
    // from the state and the log.
    runTask(client->connect());
    QVERIFY(client->state() != SignalRConnectionState::connected);
    QVERIFY2(log.contains(reason), qPrintable(log.lines().join(u'\n')));
    QVERIFY(residentBytes() - before < 2 * TransportLimits::hubNegotiateReplyBytes + 48 * 1024 * 1024);
    const qint64 peakGrowth = ResidentMemory::peakBytes() - before;
    // This bound has no term for the limit, unlike those for replies and pictures, so a
    // negotiation answer and all buffers together must fit into 32 MiB.
    QVERIFY2(peakGrowth < 32 * 1024 * 1024, qPrintable(QString::number(peakGrowth)));
    // The bearer token never went to the other host.
    QCOMPARE(elsewhere.knobs().requestCount(negotiatePath), 0);
    // The next start negotiates as before.
    runTask(client->connect());
    // The same client object is started again after its failure, so a refused negotiation must
    // leave nothing behind that blocks a new start. The hostile answer was armed for one request
    // and is used up by now.
    QCOMPARE(client->state(), SignalRConnectionState::connected);
    runTask(client->disconnect());
}

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// here, after the full class definition.
PELORA_TEST_GUILESS_MAIN(HostileServiceTest)
#include "hostile_service_test.moc"

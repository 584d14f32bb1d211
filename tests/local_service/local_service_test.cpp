// The local service seen from outside: only HTTP, with the test's own client crypto (service_test_client)
// and, for one full round trip, Node's crypto, an implementation neither side of ours wrote.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/service_test_client.h"
#include "support/shared_metatypes.h"
#include "support/test_paths.h"
#include "utils/async/manual_clock.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using localsvc::Channel;
using localsvc::HttpMethod;
using localsvc::LocalService;
using localsvc::SealedRequest;
using localsvc::ServiceReply;
using localsvc::StateStore;

using namespace svctest;

namespace {

// Lowercase version 4 UUID with dashes: the third group starts with 4 and the fourth with 8, 9, a
// or b. REST session ids must match it, while hub session ids are 32 hex digits without dashes, so
// an id from one channel fails the other's pattern.
const QString kUuidPattern =
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const QString kHubIdPattern = QStringLiteral("^[0-9a-f]{32}$");

// The smallest world the tests need: users 1 to 3, one friendship record between 1 and 2, and room
// 50 with the three of them, owned by 1. User 3 has no friend, which gives areFriends(1, 3) a
// negative case. The tests rely on these ids and on the array positions, as invalidSeeds() edits
// entries by index. It is returned by value, so a test may change its copy freely.
Json makeSeed() {
    return Json{{"users",
                 {testkit::seedUser(1, QStringLiteral("ann")), testkit::seedUser(2, QStringLiteral("ben")),
                  testkit::seedUser(3, QStringLiteral("cai"))}},
                {"friends", {{{"userId", 1}, {"friendId", 2}}}},
                {"rooms", {{{"id", 50}, {"name", "Trio"}, {"ownerId", 1}, {"memberIds", {1, 2, 3}}}}}};
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function and each of its data rows, so
// a row starts with a new service, an empty m_seen and no sessions from earlier rows. A slot
// ending in _data supplies the rows for the slot of the same name. Requests travel over real HTTP,
// and the tests then compare the reply, what the endpoints recorded in m_seen, and the service's
// own state and counters.
class TestLocalService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void nodeClientRoundTrip();
    void publicKey_data();
    void publicKey();
    void handshake_data();
    void handshake();
    void handshakeRefusals_data();
    void handshakeRefusals();
    void sealedRoundTrip();
    void sealedRequestRejected_data();
    void sealedRequestRejected();
    void replyAdditionalData_data();
    void replyAdditionalData();
    void plainReplies();
    void encryptionSwitchedOff_data();
    void encryptionSwitchedOff();
    void delayHoldsOnlyItsRoute();
    void forcedStatus();
    void droppedRequest();
    void submittedComplaints_data();
    void submittedComplaints();
    void seeds();
    void invalidSeeds_data();
    void invalidSeeds();
    void cliPrintsOriginFirst();
    void cliReadsPkSeconds_data();
    void cliReadsPkSeconds();

private:
    // Takes a full URL, so it can also reach a service running in another process, as
    // cliPrintsOriginFirst() needs.
    HttpResult http(const QByteArray& method, const QUrl& url, const Headers& headers = {},
                    const QByteArray& body = {});
    // Takes a path on the service under test, with the channel base such as /chatapi written out
    // and a query appended if there is one.
    HttpResult http(const QByteArray& method, const QString& path, const Headers& headers = {},
                    const QByteArray& body = {}) {
        return http(method, QUrl(m_service->origin() + path), headers, body);
    }
    // Performs a handshake below the given base, /chatapi for REST or /imapi for the hub, and
    // fills out with the session id, kid and key that later calls seal with. The tests wrap each
    // call in CHECKED.
    void handshakeOn(const QString& base, ClientSession& out);
    // Seals the body with the session and sends it. std::nullopt means there is no body to seal,
    // as for a GET; extra adds headers such as Authorization.
    HttpResult sealedCall(const ClientSession& session, const QByteArray& method, const QString& path,
                          const std::optional<Json>& body, const Headers& extra = {});

    // Only for tests that drive the service's time limits; outlives the service.
    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    QList<SealedRequest> m_seen; // what the endpoints below were handed
};

// Builds a service from the small seed and registers two endpoints that record what they were
// handed. The service starts on its ordinary timers; a test that wants the manual clock installs
// it itself, before it sets a delay.
void TestLocalService::init() {
    // One test object serves the whole run, so requests recorded by the previous row would
    // otherwise still be counted here.
    m_seen.clear();
    m_nam = std::make_unique<QNetworkAccessManager>();
    m_service = std::make_unique<LocalService>(StateStore::fromJson(makeSeed()));
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The chosen port
    // is known only after this call, and the tests get it through origin() or port().
    QVERIFY(m_service->listen(0));
    // Sends back what the service made of the request, so a test can check decryption, token
    // lookup, path parameters and query decoding from the reply alone. The path is registered
    // without the channel base: raw requests in this file reach it as /chatapi/test/echo/x.
    m_service->addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/test/echo/{tag}"), [this](const SealedRequest& r) {
            m_seen.append(r);
            // userId becomes JSON null when no user stands behind the request, which keeps the
            // field present and distinct from a real id.
            Json result{{"echo", r.body},
                        {"userId", r.actingUserId ? Json(*r.actingUserId) : Json()},
                        {"tag", r.pathParams.value(QStringLiteral("tag")).toStdString()},
                        {"q", r.query.queryItemValue(QStringLiteral("q")).toStdString()}};
            return ServiceReply::ok(result);
        });
    // Reads state through the service and shows both outcomes of an endpoint. An id that is not a
    // number turns into 0 in toLongLong(), which the seed does not hold, so it ends in the 404
    // branch as well.
    m_service->addSealedEndpoint(
        HttpMethod::Get, QStringLiteral("/test/user/{id}"), [this](const SealedRequest& r) {
            m_seen.append(r);
            const auto* user = m_service->state().user(r.pathParams.value(QStringLiteral("id")).toLongLong());
            return user ? ServiceReply::ok(user->profile)
                        : ServiceReply::failure(404, QStringLiteral("no such user"));
        });
}

// The order matters. The client goes first, so no connection of its own outlives it into the next
// row. The service goes before the clock, because its timers may run on that clock, as in
// delayHoldsOnlyItsRoute().
void TestLocalService::cleanup() {
    m_nam.reset();
    m_service.reset();
    m_clock.reset();
}

HttpResult TestLocalService::http(const QByteArray& method, const QUrl& url, const Headers& headers,
                                  const QByteArray& body) {
    return httpCall(*m_nam, method, url, headers, body);
}

void TestLocalService::handshakeOn(const QString& base, ClientSession& out) {
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function of the same name.
    svctest::handshakeOn(*m_nam, m_service->origin(), base, out);
}

HttpResult TestLocalService::sealedCall(const ClientSession& session, const QByteArray& method,
                                        const QString& path, const std::optional<Json>& body,
                                        const Headers& extra) {
    return sealedHttpCall(*m_nam, m_service->origin(), session, method, path, body, extra);
}

// The Node program performs both handshakes, sends one sealed request and reports what it saw as a
// single JSON object. Agreement here shows that the wire format does not depend on a habit shared
// by the service and the C++ test client.
void TestLocalService::nodeClientRoundTrip() {
    // A token for user 2, so the userId of 2 in the echoed result can come only from the token
    // lookup.
    const QString token = m_service->state().issueToken(2);
    // Text outside ASCII and a nested object show that the bytes survive UTF-8 encoding, sealing
    // and opening on both sides unchanged.
    const Json body{{"text", "你好, envelope"}, {"n", 7}, {"nested", {{"ok", true}}}};

    QString error;
    const std::optional<Json> run =
        runNodeClient({m_service->origin(), token, QStringLiteral("/test/echo/node?q=from-node"),
                       QString::fromStdString(body.dump())},
                      &error);
    // Has to come before the dereference below: a failed run leaves the optional empty, and this
    // check ends the test with the reported error.
    QVERIFY2(run, qPrintable(error));
    const Json& out = *run;

    QVERIFY(QRegularExpression(kUuidPattern).match(str(out["rest"]["sessionId"])).hasMatch());
    QVERIFY(QRegularExpression(kHubIdPattern).match(str(out["hub"]["sessionId"])).hasMatch());
    // 30 is the lifetime the service reports when a test has not called setExpMinutes().
    JSON_COMPARE(out["rest"]["expMinutes"], Json(30));
    JSON_COMPARE(out["status"], Json(200));
    JSON_COMPARE(out["contentType"], Json("application/vnd.qv.enc+json"));
    JSON_COMPARE(out["xEnc"], Json("1"));
    JSON_COMPARE(out["xEncKid"], Json(m_service->serviceKey().kid().toStdString()));
    // The session id appears twice in a sealed reply, in a header and in the envelope. Both must
    // name the REST session, although the same client also holds a hub session.
    JSON_COMPARE(out["xEncSessionId"], out["rest"]["sessionId"]);
    JSON_COMPARE(out["envelopeSessionId"], out["rest"]["sessionId"]);

    const Json reply = out["reply"];
    JSON_COMPARE(reply["code"], Json(200));
    JSON_COMPARE(reply["success"], Json(true));
    JSON_COMPARE(reply["result"]["echo"], body);
    JSON_COMPARE(reply["result"]["userId"], Json(2));
    JSON_COMPARE(reply["result"]["tag"], Json("node"));
    JSON_COMPARE(reply["result"]["q"], Json("from-node"));
    QCOMPARE(m_seen.size(), 1);
    QVERIFY(m_seen[0].sealed);
    // Handshakes are counted by their full path, so the two channels have separate counters, and
    // one each shows that the client did not have to repeat a handshake.
    QCOMPARE(m_service->knobs().requestCount(QStringLiteral("/chatapi/crypto/handshake")), 1);
    QCOMPARE(m_service->knobs().requestCount(QStringLiteral("/imapi/crypto/handshake")), 1);
}

// The two PEM forms differ in their header line and in the structure around the key: SPKI wraps
// the RSA key together with an algorithm identifier, PKCS#1 holds the bare RSA key.
void TestLocalService::publicKey_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("pkcs1");
    QTest::newRow("REST, SPKI") << QStringLiteral("/chatapi") << false;
    QTest::newRow("hub, SPKI") << QStringLiteral("/imapi") << false;
    QTest::newRow("REST, PKCS#1") << QStringLiteral("/chatapi") << true;
}

void TestLocalService::publicKey() {
    QFETCH(QString, base);
    QFETCH(bool, pkcs1);
    // The form is a setting of the service and has to be in place before the key is requested.
    if (pkcs1) {
        m_service->setPublicKeyForm(localsvc::PublicKeyForm::Pkcs1);
    }
    const HttpResult reply = http("GET", base + QStringLiteral("/crypto/public-key"));
    QCOMPARE(reply.status, 200);
    // A client asks for this key before it has any session, so the reply has to be readable
    // without one.
    QVERIFY(!reply.hasHeader("X-Enc"));
    const Json json = reply.json();
    JSON_COMPARE(json["code"], Json(200));
    JSON_COMPARE(json["success"], Json(true));
    const Json result = json["result"];
    JSON_COMPARE(result["enabled"], Json(true));
    QCOMPARE(str(result["kid"]), m_service->serviceKey().kid());

    const QByteArray pem = QByteArray::fromStdString(result["key"].get<std::string>());
    QVERIFY(pem.startsWith(pkcs1 ? "-----BEGIN RSA PUBLIC KEY-----\n" : "-----BEGIN PUBLIC KEY-----\n"));
    // The published key is the public half of the committed test key.
    QFile fixture(testSourcePath(QStringLiteral("tools/local_service/fixtures/test_rsa_key.pem")));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    auto expected = loadKey(fixture.readAll(), true);
    auto published = loadKey(pem, false);
    QVERIFY(expected && published);
    // Both keys are brought to SPKI DER, which holds just the public part. That makes the fixture
    // comparable byte for byte with the published key, whichever of the two PEM forms was sent.
    QCOMPARE(spkiDer(published.get()), spkiDer(expected.get()));
}

// The channel travels as an int column and is cast back with Channel(channel) in the test. The id
// pattern differs by row because the two channels shape their session ids differently.
void TestLocalService::handshake_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("idPattern");
    QTest::newRow("REST") << QStringLiteral("/chatapi") << int(Channel::Rest) << kUuidPattern;
    QTest::newRow("hub") << QStringLiteral("/imapi") << int(Channel::Hub) << kHubIdPattern;
}

// Makes two handshakes on one channel, the first through the test client and the second by hand so
// that the raw lifetime can be read. Both sessions must remain, and the other channel must have
// gained none.
void TestLocalService::handshake() {
    QFETCH(QString, base);
    QFETCH(int, channel);
    QFETCH(QString, idPattern);
    const QString route = base + QStringLiteral("/crypto/handshake");

    ClientSession first;
    CHECKED(handshakeOn(base, first));
    QVERIFY2(QRegularExpression(idPattern).match(first.id).hasMatch(), qPrintable(first.id));
    QCOMPARE(m_service->knobs().requestCount(route), 1);

    // The lifetime is sent as configured, fractions included; the client truncates.
    m_service->setExpMinutes(Channel(channel), 12.5);
    // The field names are capitalised and matched by case; handshakeRefusals_data() has a row
    // where lowercase initials are refused. The session key is 32 random bytes, wrapped with the
    // service's public key and then written as Base64.
    const Json request{
        {"Kid", first.kid.toStdString()},
        {"EncSessionKey", b64(wrapKey(m_service->serviceKey().publicKeyPem(), randomBytes(32)))}};
    const HttpResult second = http("POST", route, {{"Content-Type", "application/json"}}, dump(request));
    const Json result = second.json()["result"];
    JSON_COMPARE(result["expMinutes"], Json(12.5));
    // The same kid gives a new session id, and the count of 2 below shows that the second
    // handshake does not replace the first session.
    QVERIFY(str(result["sessionId"]) != first.id);
    QCOMPARE(m_service->knobs().requestCount(route), 2);
    QCOMPARE(m_service->sessions().count(Channel(channel)), 2);
    // Sessions are kept by channel: two REST handshakes leave the hub's count at 0, and the other
    // way round.
    QCOMPARE(m_service->sessions().count(channel == int(Channel::Rest) ? Channel::Hub : Channel::Rest), 0);
}

// There are two kinds of refusal. A well-formed handshake that the service turns down comes back
// as HTTP 200 with success false and a message, while a request of the wrong shape or content type
// gets 400 or 415.
void TestLocalService::handshakeRefusals_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("switchedOff");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Qt Test calls a _data function before init(), so m_service does not exist yet and its key
    // cannot be asked for. The test key stands in for it, and the rows rely on it being the key
    // the service uses: with another kid they would end in "Unknown kid".
    const localsvc::ServiceKey key = localsvc::ServiceKey::testKey();
    const QString kid = key.kid();
    const QByteArray publicPem = key.publicKeyPem();
    // Builds a body with correct field names, so a row that uses it differs from a good handshake
    // in one value or in its surroundings.
    auto body = [&](const QString& k, const std::string& wrapped) {
        return dump(Json{{"Kid", k.toStdString()}, {"EncSessionKey", wrapped}});
    };
    const std::string good = b64(wrapKey(publicPem, randomBytes(32)));
    QTest::newRow("unknown kid") << body(QStringLiteral("other"), good) << QByteArray("application/json")
                                 << false << 200 << QStringLiteral("Unknown kid");
    // The text decodes as Base64, so the refusal comes from the unwrapping step.
    QTest::newRow("not wrapped for this key")
        << body(kid, b64(randomBytes(256))) << QByteArray("application/json") << false << 200
        << QStringLiteral("Session key cannot be unwrapped");
    // This key is properly wrapped and its length shows only after unwrapping, hence a message of
    // its own. A 16-byte key is refused rather than padded or stretched.
    QTest::newRow("16-byte session key")
        << body(kid, b64(wrapKey(publicPem, randomBytes(16)))) << QByteArray("application/json") << false
        << 200 << QStringLiteral("Session key must be 32 bytes");
    // Text that cannot be decoded is reported with the same message as bytes that cannot be
    // unwrapped.
    QTest::newRow("not Base64") << body(kid, "%%%") << QByteArray("application/json") << false << 200
                                << QStringLiteral("Session key cannot be unwrapped");
    // Both values are good, and just the first letter of each name is lowercase. The service
    // treats the fields as missing.
    QTest::newRow("fields missing") << dump(Json{{"kid", kid.toStdString()}, {"encSessionKey", good}})
                                    << QByteArray("application/json") << false << 400
                                    << QStringLiteral("Handshake needs \"Kid\" and \"EncSessionKey\" texts");
    // The body would be accepted as JSON, so the content type alone causes the 415.
    QTest::newRow("not JSON content") << body(kid, good) << QByteArray("text/plain") << false << 415
                                      << QStringLiteral("Content-Type must be application/json");
    QTest::newRow("encryption off") << body(kid, good) << QByteArray("application/json") << true << 200
                                    << QStringLiteral("Encryption is switched off");
}

// Sends the same body to both channels, since they must refuse alike. The switch is set separately
// for each channel inside the loop because it belongs to the channel.
void TestLocalService::handshakeRefusals() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, switchedOff);
    QFETCH(int, status);
    QFETCH(QString, message);
    for (const QString& base : {QStringLiteral("/chatapi"), QStringLiteral("/imapi")}) {
        m_service->setEncryptionEnabled(base == QLatin1String("/chatapi") ? Channel::Rest : Channel::Hub,
                                        !switchedOff);
        const HttpResult reply =
            http("POST", base + QStringLiteral("/crypto/handshake"), {{"Content-Type", contentType}}, body);
        QCOMPARE(reply.status, status);
        const Json json = reply.json();
        JSON_COMPARE(json["success"], Json(false));
        QCOMPARE(str(json["message"]), message);
        QVERIFY(json["result"].is_null());
    }
    // A refused handshake must leave nothing behind, so the sum over both channels stays 0 after
    // the two attempts.
    QCOMPARE(m_service->sessions().count(Channel::Rest) + m_service->sessions().count(Channel::Hub), 0);
}

// Follows one REST session through a sealed POST, a GET without a body, and two requests that do
// not match a route. Each reply is checked first as HTTP and envelope, and then by its opened
// content.
void TestLocalService::sealedRoundTrip() {
    ClientSession session;
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), session));
    const QString token = m_service->state().issueToken(1);
    const Json body{{"text", "第一条"}, {"list", {1, 2.5, "x"}}};

    // The query is sent percent-encoded: a%20b must reach the endpoint as "a b", which the echoed
    // q shows further down.
    const HttpResult reply = sealedCall(session, "POST", QStringLiteral("/test/echo/one?q=a%20b"), body,
                                        {{"Authorization", "Bearer " + token.toUtf8()}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/vnd.qv.enc+json"));
    QCOMPARE(reply.header("X-Enc"), QByteArray("1"));
    QCOMPARE(reply.header("X-Enc-Kid"), session.kid.toUtf8());
    QCOMPARE(reply.header("X-Enc-SessionId"), session.id.toUtf8());
    const Json envelope = reply.json();
    QCOMPARE(str(envelope["sessionId"]), session.id);
    QCOMPARE(str(envelope["kid"]), session.kid);
    JSON_COMPARE(envelope["ver"], Json("1"));
    // Sizes are measured after Base64 decoding: a 12-byte nonce and a 16-byte authentication tag.
    QCOMPARE(unb64(envelope["nonce"]).size(), 12);
    QCOMPARE(unb64(envelope["tag"]).size(), 16);
    // The field is absent unless additional data has been set with setRestReplyAad(), so a client
    // must cope with envelopes that have none.
    QVERIFY(!envelope.contains("aad"));

    const std::optional<Json> opened = openEnvelope(session.key, envelope);
    QVERIFY(opened);
    const Json& shape = *opened;
    JSON_COMPARE(shape["code"], Json(200));
    JSON_COMPARE(shape["success"], Json(true));
    QVERIFY(shape["message"].is_string());
    // fromString() returns an invalid QDateTime for text it cannot parse, so this checks the
    // format of the time and not its value.
    QVERIFY(QDateTime::fromString(str(shape["time"]), Qt::ISODateWithMs).isValid());
    JSON_COMPARE(shape["result"]["echo"], body);
    JSON_COMPARE(shape["result"]["userId"], Json(1));
    JSON_COMPARE(shape["result"]["tag"], Json("one"));
    JSON_COMPARE(shape["result"]["q"], Json("a b"));
    QCOMPARE(m_seen.size(), 1);
    QCOMPARE(m_seen[0].sessionId, session.id);
    // The endpoint gets the token without the "Bearer " in front of it.
    QCOMPARE(m_seen[0].bearerToken, token);

    // A GET carries only the headers; an unknown token leaves the acting user empty.
    const HttpResult get = sealedCall(session, "GET", QStringLiteral("/test/user/3"), std::nullopt,
                                      {{"Authorization", "Bearer not-a-token"}});
    QCOMPARE(get.status, 200);
    const std::optional<Json> user = openEnvelope(session.key, get.json());
    QVERIFY(user);
    JSON_COMPARE((*user)["result"]["account"], Json("cai"));
    QCOMPARE(m_seen.size(), 2);
    QVERIFY(m_seen[1].body.is_null());
    QVERIFY(!m_seen[1].actingUserId);

    // Paths and methods nobody registered.
    QCOMPARE(sealedCall(session, "POST", QStringLiteral("/test/nothing"), Json::object()).status, 404);
    QCOMPARE(sealedCall(session, "GET", QStringLiteral("/test/echo/one"), std::nullopt).status, 405);
    QCOMPARE(m_seen.size(), 2);
}

// The row name is also the value the test branches on. A new row needs a matching branch there:
// without one the request stays valid, is answered with 200, and the row fails.
void TestLocalService::sealedRequestRejected_data() {
    QTest::addColumn<QString>("fault");
    for (const char* fault :
         {"unknown session", "flipped tag bit", "flipped ciphertext bit", "envelope of another session",
          "hub session on REST", "aad in a request", "plain request", "wrong X-Enc-Kid",
          "envelope without tag", "sealed body not JSON"}) {
        QTest::newRow(fault) << QString::fromLatin1(fault);
    }
}

// Starts from a request that would be accepted and spoils one thing in it, so the 400 can be
// traced to that change. The extra REST session and the hub session supply ids and keys that are
// real but belong elsewhere.
void TestLocalService::sealedRequestRejected() {
    QFETCH(QString, fault);
    ClientSession session;
    ClientSession other;
    ClientSession hub;
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), session));
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), other));
    CHECKED(handshakeOn(QStringLiteral("/imapi"), hub));

    // The order is used below: entry 1 is the kid and entry 2 the session id, and some branches
    // overwrite them by index.
    Headers headers{{"X-Enc", "1"},
                    {"X-Enc-Kid", session.kid.toUtf8()},
                    {"X-Enc-SessionId", session.id.toUtf8()},
                    {"Content-Type", "application/json"}};
    const Json body{{"a", 1}};
    Json envelope = sealEnvelope(session, dump(body));
    // Inverts the lowest bit of the field's first byte, so 0x41 would become 0x40. Length and
    // Base64 stay valid, which leaves the authentication check as the step that has to notice.
    auto flipFirstBit = [&envelope](const char* field) {
        QByteArray bytes = unb64(envelope[field]);
        bytes[0] = char(bytes[0] ^ 0x01);
        envelope[field] = b64(bytes);
    };

    // The id is a well-formed version 4 UUID, and header and envelope agree on it, so the request
    // can fail only because no such session exists.
    if (fault == QLatin1String("unknown session")) {
        ClientSession unknown = session;
        unknown.id = QStringLiteral("0f0e0d0c-0b0a-4909-8807-060504030201");
        envelope = sealEnvelope(unknown, dump(body));
        headers[2].second = unknown.id.toUtf8();
    } else if (fault == QLatin1String("flipped tag bit")) {
        flipFirstBit("tag");
    } else if (fault == QLatin1String("flipped ciphertext bit")) {
        flipFirstBit("ciphertext");
    } else if (fault == QLatin1String("envelope of another session")) {
        // The headers still name the first session while the envelope is sealed under the other
        // one. Both sessions are live, so what is refused is the mismatch.
        envelope = sealEnvelope(other, dump(body));
    } else if (fault == QLatin1String("hub session on REST")) {
        // Header and envelope agree on a live session, but it was made on the hub channel.
        // Sessions of one channel do not open requests on the other.
        envelope = sealEnvelope(hub, dump(body));
        headers[2].second = hub.id.toUtf8();
    } else if (fault == QLatin1String("aad in a request")) {
        // Additional data is something replies may carry. In a request the mere presence of the
        // field is enough for a refusal.
        envelope["aad"] = "";
    } else if (fault == QLatin1String("plain request")) {
        // Replaces both headers and content, so what is sent below as the envelope is the unsealed
        // body itself.
        headers = {{"Content-Type", "application/json"}};
        envelope = body;
    } else if (fault == QLatin1String("wrong X-Enc-Kid")) {
        headers[1].second = "another-kid";
    } else if (fault == QLatin1String("envelope without tag")) {
        envelope.erase("tag");
    } else if (fault == QLatin1String("sealed body not JSON")) {
        // The sealing is sound and the tag matches, so the content fails only after it has been
        // opened. The service must answer this with 400 too, not with a server error.
        envelope = sealEnvelope(session, "{not json");
    }

    // Goes through http() because sealedCall() would build its own correct headers and envelope
    // and undo the change made above.
    const HttpResult reply = http("POST", QStringLiteral("/chatapi/test/echo/x"), headers, dump(envelope));
    QCOMPARE(reply.status, 400);
    // A rejection is sent as plain JSON, even where the session itself is good, so a client must
    // be ready for an unsealed reply to a sealed request.
    QVERIFY(!reply.hasHeader("X-Enc"));
    const Json json = reply.json();
    JSON_COMPARE(json["code"], Json(400));
    JSON_COMPARE(json["success"], Json(false));
    // The rejection has to happen before dispatch: an endpoint must not see a request that failed
    // these checks.
    QVERIFY(m_seen.isEmpty());
}

void TestLocalService::replyAdditionalData_data() {
    QTest::addColumn<QByteArray>("aad");
    QTest::newRow("text") << QByteArray("rest:reply");
    QTest::newRow("empty text") << QByteArray("");
}

void TestLocalService::replyAdditionalData() {
    QFETCH(QByteArray, aad);
    // Sets the additional data for replies on the REST channel; requests still go without any, as
    // sealedRequestRejected() shows.
    m_service->setRestReplyAad(aad);
    ClientSession session;
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), session));
    const HttpResult reply = sealedCall(session, "POST", QStringLiteral("/test/echo/x"), Json{{"k", "v"}});
    const Json envelope = reply.json();
    QCOMPARE(unb64(envelope["aad"]), aad);
    const std::optional<Json> opened = openEnvelope(session.key, envelope);
    QVERIFY(opened);
    JSON_COMPARE((*opened)["result"]["echo"], Json({{"k", "v"}}));
    // With empty additional data, removing the field does not change what the tag covers, so the
    // check below would prove nothing for that row.
    if (!aad.isEmpty()) {
        // Bound to the additional data: without it the tag fails.
        Json stripped = envelope;
        stripped.erase("aad");
        QVERIFY(!openEnvelope(session.key, stripped));
    }
}

// The setting affects one direction: a sealed request is understood and answered in plain JSON,
// but an unsealed request is still refused.
void TestLocalService::plainReplies() {
    m_service->setPlainReplies(true);
    ClientSession session;
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), session));
    const HttpResult reply = sealedCall(session, "POST", QStringLiteral("/test/echo/x"), Json{{"k", 1}});
    QCOMPARE(reply.status, 200);
    QVERIFY(!reply.hasHeader("X-Enc"));
    // Compares the beginning only, since a charset may follow the media type.
    QVERIFY(reply.header("Content-Type").startsWith("application/json"));
    JSON_COMPARE(reply.json()["result"]["echo"], Json({{"k", 1}}));
    // Requests still have to be sealed.
    QCOMPARE(
        http("POST", QStringLiteral("/chatapi/test/echo/x"), {{"Content-Type", "application/json"}}, "{}")
            .status,
        400);
}

void TestLocalService::encryptionSwitchedOff_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("channel");
    QTest::newRow("REST") << QStringLiteral("/chatapi") << int(Channel::Rest);
    QTest::newRow("hub") << QStringLiteral("/imapi") << int(Channel::Hub);
}

// Switching one channel off must change what that channel publishes and accepts and leave the
// other as it was.
void TestLocalService::encryptionSwitchedOff() {
    QFETCH(QString, base);
    QFETCH(int, channel);
    m_service->setEncryptionEnabled(Channel(channel), false);
    const Json result = http("GET", base + QStringLiteral("/crypto/public-key")).json()["result"];
    // The whole result is compared, so a switched-off channel must leave out its kid and key as
    // well as report false.
    JSON_COMPARE(result, Json({{"enabled", false}}));

    // The other channel keeps its own switch.
    const QString otherBase =
        channel == int(Channel::Rest) ? QStringLiteral("/imapi") : QStringLiteral("/chatapi");
    JSON_COMPARE(http("GET", otherBase + QStringLiteral("/crypto/public-key")).json()["result"]["enabled"],
                 Json(true));

    // This request goes to REST in both rows. With REST switched off it is accepted unsealed; with
    // just the hub switched off REST still demands sealing and answers 400.
    const HttpResult plain = http("POST", QStringLiteral("/chatapi/test/echo/p"),
                                  {{"Content-Type", "application/json"}}, dump(Json{{"plain", true}}));
    if (channel == int(Channel::Rest)) {
        QCOMPARE(plain.status, 200);
        QVERIFY(!plain.hasHeader("X-Enc"));
        JSON_COMPARE(plain.json()["result"]["echo"], Json({{"plain", true}}));
        // The endpoint can tell how a request came in: the flag is false here and true in
        // nodeClientRoundTrip().
        QVERIFY(!m_seen.at(0).sealed);
    } else {
        QCOMPARE(plain.status, 400);
    }
}

// The delay runs on the service's timers, here the manual clock: a held request waits for the clock while a
// request on another route is answered.
void TestLocalService::delayHoldsOnlyItsRoute() {
    // The clock must exist before the service gets timers that run on it, and both must be in
    // place before the delay is set. From here the delay passes only when the test advances the
    // clock.
    m_clock = std::make_unique<ScopedManualClock>();
    m_service->setTimerFactory(ClockServiceTimer::factory());
    const QString route = QStringLiteral("/chatapi/crypto/public-key");
    m_service->knobs().setDelay(route, 400);
    // Sent directly through the network manager, as http() would wait for a reply that is being
    // held.
    QNetworkReply* held = m_nam->get(QNetworkRequest(QUrl(m_service->origin() + route)));
    // A request is counted on arrival, before its reply is released. Advancing the clock without
    // this wait could let time pass before the delay begins, and the reply would then still be
    // held after 400.
    QVERIFY(pumpUntil([&] { return m_service->knobs().requestCount(route) == 1; }));
    QCOMPARE(http("GET", QStringLiteral("/imapi/crypto/public-key")).status, 200);
    QVERIFY(!held->isFinished());
    m_clock->clock().advance(399);
    // A full round trip on the other route gives a released reply every chance to arrive first.
    QCOMPARE(http("GET", QStringLiteral("/imapi/crypto/public-key")).status, 200);
    QVERIFY(!held->isFinished());
    // 399 + 1 makes exactly 400, so the reply is released when the delay is reached and not one
    // step earlier.
    m_clock->clock().advance(1);
    QVERIFY(pumpUntil([&] { return held->isFinished(); }));
    QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    held->deleteLater();

    // A client that gives up while its reply is held leaves the service serving.
    QNetworkReply* abandoned = m_nam->get(QNetworkRequest(QUrl(m_service->origin() + route)));
    QVERIFY(pumpUntil([&] { return m_service->knobs().requestCount(route) == 2; }));
    abandoned->abort();
    abandoned->deleteLater();
    // Lets the delay of the aborted request run out, which makes the service deal with a reply
    // whose client has gone.
    m_clock->clock().advance(400);
    // Without this the next request would be held too, and http() would wait on a clock that no
    // longer moves.
    m_service->knobs().setDelay(route, 0);
    QCOMPARE(http("GET", route).status, 200);
    // The held request, the abandoned one and the last one each count, whatever became of their
    // replies.
    QCOMPARE(m_service->knobs().requestCount(route), 3);
}

// The third argument of forceStatus() says how many requests are affected: 1 covers a single
// request, and -1 goes on until clear(). Without a body argument the forced reply is empty.
void TestLocalService::forcedStatus() {
    const QString route = QStringLiteral("/chatapi/crypto/public-key");
    m_service->knobs().forceStatus(route, 503, 1);
    HttpResult reply = http("GET", route);
    QCOMPARE(reply.status, 503);
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(http("GET", route).status, 200);

    const Json shape{{"code", 400}, {"message", "bad"}, {"success", false}};
    m_service->knobs().forceStatus(QStringLiteral("/chatapi/test/echo/x"), 400, -1, shape);
    // Two rounds show that -1 is not used up by the first request.
    for (int i = 0; i < 2; ++i) {
        reply = http("POST", QStringLiteral("/chatapi/test/echo/x"), {{"Content-Type", "application/json"}},
                     "{}");
        QCOMPARE(reply.status, 400);
        JSON_COMPARE(reply.json(), shape);
    }
    // A forced reply is given in place of the endpoint's, so m_seen stays empty, yet the requests
    // are still counted.
    QVERIFY(m_seen.isEmpty());
    QCOMPARE(m_service->knobs().requestCount(QStringLiteral("/chatapi/test/echo/x")), 2);
    m_service->knobs().clear();
    QCOMPARE(
        http("POST", QStringLiteral("/chatapi/test/echo/x"), {{"Content-Type", "application/json"}}, "{}")
            .status,
        400); // back to the normal refusal of a plain request
}

void TestLocalService::droppedRequest() {
    const QString route = QStringLiteral("/imapi/crypto/public-key");
    m_service->knobs().dropRequests(route, 1);

    // A raw connection shows what the client's socket sees: closed, not one byte of reply.
    QTcpSocket socket;
    // The spy is set up before connecting, so the disconnect cannot slip by unrecorded.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, m_service->port());
    QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
    // HTTP/1.1 keeps a connection open by default and this request does not ask for a close, so
    // the disconnect that follows is the drop. The blank line at the end completes the request.
    socket.write(QByteArray("GET ") + route.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE(closed.count(), 1);
    // Bytes received before the close would still be readable afterwards, so an empty read shows
    // that nothing was sent.
    QVERIFY(socket.readAll().isEmpty());

    QCOMPARE(http("GET", route).status, 200);
    // The single drop is used up by the raw connection, and that dropped request still counts: one
    // dropped and one answered make 2.
    QCOMPARE(m_service->knobs().requestCount(route), 2);

    m_service->knobs().dropRequests(route);
    const HttpResult dropped = http("GET", route);
    // Through the network manager a drop appears as a closed connection, with status 0 because no
    // status line arrived.
    QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(dropped.status, 0);
}

// The reporter in the test is user 1, which is what makes target 1 a complaint about oneself and
// 99 an unknown user. The stored column matters for accepted rows; the content is expected without
// surrounding spaces, so " spam " is kept as "spam".
void TestLocalService::submittedComplaints_data() {
    QTest::addColumn<Json>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");
    const std::string longest(500, 'x');
    QTest::newRow("recorded") << Json{{"targetPlayerId", 2}, {"content", " spam "}} << true << "spam";
    QTest::newRow("500 characters") << Json{{"targetPlayerId", 3}, {"content", longest}} << true
                                    << QString::fromStdString(longest);
    // Characters, not UTF-16 units: 500 faces take 1,000 units.
    const QString faces = QString::fromUcs4(std::u32string(500, U'\U0001F600').c_str(), 500);
    QTest::newRow("500 characters beyond the basic plane")
        << Json{{"targetPlayerId", 2}, {"content", faces.toStdString()}} << true << faces;
    // One character over the limit: 500 is accepted above, 501 is refused as a whole rather than
    // cut.
    QTest::newRow("501 characters") << Json{{"targetPlayerId", 2}, {"content", longest + "x"}} << false << "";
    // Two spaces are content before trimming and nothing after it, so the row shows that the check
    // applies to the trimmed text.
    QTest::newRow("blank") << Json{{"targetPlayerId", 2}, {"content", "  "}} << false << "";
    QTest::newRow("no content") << Json{{"targetPlayerId", 2}} << false << "";
    QTest::newRow("oneself") << Json{{"targetPlayerId", 1}, {"content", "me"}} << false << "";
    QTest::newRow("unknown user") << Json{{"targetPlayerId", 99}, {"content", "who"}} << false << "";
    QTest::newRow("no target") << Json{{"content", "who"}} << false << "";
}

// Uses an endpoint the service brings with it, not one from init(). Each row makes one complaint
// with a token and a second one without, and reads the outcome from the reply and from the stored
// list.
void TestLocalService::submittedComplaints() {
    QFETCH(Json, body);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    ClientSession session;
    CHECKED(handshakeOn(QStringLiteral("/chatapi"), session));
    const QString token = m_service->state().issueToken(1);
    const HttpResult reply = sealedCall(session, "POST", QStringLiteral("/players/submit-complaint"), body,
                                        {{"Authorization", "Bearer " + token.toUtf8()}});
    const std::optional<Json> opened = openEnvelope(session.key, reply.json());
    // A refused complaint still comes back sealed, so the envelope must open in both kinds of row,
    // and success inside it tells them apart.
    QVERIFY(opened);
    JSON_COMPARE((*opened)["success"], Json(accepted));
    const auto& complaints = m_service->state().complaints();
    QCOMPARE(complaints.size(), size_t(accepted ? 1 : 0));
    if (accepted) {
        QCOMPARE(complaints[0].reporterId, qint64(1));
        JSON_COMPARE(Json(complaints[0].targetPlayerId), body["targetPlayerId"]);
        QCOMPARE(complaints[0].content, stored);
    }

    // Without a token nothing is recorded.
    const HttpResult anonymous = sealedCall(session, "POST", QStringLiteral("/players/submit-complaint"),
                                            Json{{"targetPlayerId", 2}, {"content", "x"}});
    const std::optional<Json> refused = openEnvelope(session.key, anonymous.json());
    // Accepts either form of refusal: a reply that does not open as an envelope, or one that opens
    // without reporting success.
    QVERIFY(!refused || (*refused)["success"] != Json(true));
    QCOMPARE(complaints.size(), size_t(accepted ? 1 : 0));
}

// Checks first that the demo data is consistent within itself, without fixing its contents, and
// then the store's queries and tokens against the small seed, whose answers are known.
void TestLocalService::seeds() {
    const StateStore demo = StateStore::demo();
    QVERIFY(demo.userIds().size() >= 3);
    for (qint64 id : demo.userIds()) {
        const localsvc::StoredUser* user = demo.user(id);
        // Account and password must lead back to the same id, which would also expose two demo
        // users sharing an account.
        QCOMPARE(demo.authenticate(user->account, user->password), std::optional<qint64>(id));
        QCOMPARE(str(user->profile["account"]), user->account);
        for (const char* key : {"id", "gender", "status"}) {
            QVERIFY(user->profile[key].is_number_integer());
        }
    }
    QVERIFY(!demo.roomIds().empty());
    const qint64 firstUser = demo.userIds().front();
    QVERIFY(!demo.friendsOf(firstUser).empty());
    QVERIFY(!demo.roomsOf(firstUser).empty());
    // Recent messages in a direct and a group room, oldest first, in the shape the hub pushes.
    for (const QString& key :
         {localsvc::MessageStore::directRoomKey(firstUser, demo.friendsOf(firstUser).front()),
          localsvc::MessageStore::groupRoomKey(demo.roomsOf(firstUser).front())}) {
        const auto messages = demo.messages().room(key);
        QVERIFY2(messages.size() >= 2, qPrintable(key));
        // Starting at 0 with a strict comparison requires positive timestamps that rise from
        // message to message; two equal ones would fail.
        qint64 previous = 0;
        for (const localsvc::StoredMessage* message : messages) {
            const Json& payload = message->payload;
            JSON_COMPARE(payload["id"], Json(message->id));
            QVERIFY(payload["timestamp"].get<qint64>() > previous);
            previous = payload["timestamp"].get<qint64>();
            QVERIFY(payload["timestamp"].get<qint64>() <= QDateTime::currentMSecsSinceEpoch());
            JSON_COMPARE(payload["senderName"], demo.user(message->senderId)->profile["nickName"]);
        }
    }
    // The demo community's rooms know their community, and its administrator is a member.
    QVERIFY(!demo.communityIds().empty());
    for (qint64 id : demo.communityIds()) {
        const localsvc::StoredCommunity* community = demo.community(id);
        // The link is checked from the community's side: each room it lists must name the same
        // community in return.
        for (qint64 groupId : community->groupIds) {
            QCOMPARE(demo.room(groupId)->communityId, id);
        }
        for (qint64 admin : community->adminIds) {
            QVERIFY(community->hasMember(admin));
        }
    }

    StateStore store = StateStore::fromJson(makeSeed());
    QCOMPARE(store.authenticate(QStringLiteral("ann"), QStringLiteral("ann-pw")), std::optional<qint64>(1));
    QVERIFY(!store.authenticate(QStringLiteral("ann"), QStringLiteral("ben-pw")));
    // The seed holds the friendship as 1 to 2 and the question is asked as 2 to 1, so the relation
    // has to work in both directions.
    QVERIFY(store.areFriends(2, 1));
    QVERIFY(!store.areFriends(1, 3));
    QCOMPARE(store.friendsOf(1), std::vector<qint64>{2});
    QCOMPARE(store.roomsOf(3), std::vector<qint64>{50});
    // The account beside the record is filled into the record.
    JSON_COMPARE(store.user(2)->profile["account"], Json("ben"));

    const QString token = store.issueToken(3);
    QCOMPARE(store.userForToken(token), std::optional<qint64>(3));
    // Issuing again for the same user gives a different token, so a user can hold more than one at
    // a time and they can be revoked separately.
    QVERIFY(store.issueToken(3) != token);
    store.revokeToken(token);
    QVERIFY(!store.userForToken(token));
}

// As in sealedRequestRejected_data(), the row name selects the branch in the test. Names that
// begin with "message" share one branch there and are told apart inside it.
void TestLocalService::invalidSeeds_data() {
    QTest::addColumn<QString>("change");
    for (const char* change :
         {"no password", "duplicate id", "duplicate account", "missing gender", "bad regTimer",
          "record with another account", "friend unknown", "friend with self", "room member unknown",
          "owner not member", "message sender unknown", "message to a group not joined", "message to oneself",
          "message without text", "room admin not a member", "friend request to self", "label owner unknown",
          "label item without target"}) {
        QTest::newRow(change) << QString::fromLatin1(change);
    }
}

// Makes a single change to a seed that loads on its own, so the exception is owed to that change.
// A name without a branch leaves the seed valid, and its row fails because nothing is thrown.
void TestLocalService::invalidSeeds() {
    QFETCH(QString, change);
    Json seed = makeSeed();
    Json& users = seed["users"];
    if (change == QLatin1String("no password")) {
        users[0].erase("password");
    } else if (change == QLatin1String("duplicate id")) {
        users[1]["user"]["id"] = 1;
    } else if (change == QLatin1String("duplicate account")) {
        users[1]["account"] = "ann";
    } else if (change == QLatin1String("missing gender")) {
        users[2]["user"].erase("gender");
    } else if (change == QLatin1String("bad regTimer")) {
        users[2]["user"]["regTimer"] = "yesterday";
    } else if (change == QLatin1String("record with another account")) {
        // The account normally stands beside the record and is filled into it, as seeds() checks.
        // Here the record brings one that disagrees with "ann".
        users[0]["user"]["account"] = "someone";
    } else if (change == QLatin1String("friend unknown")) {
        seed["friends"][0]["friendId"] = 99;
    } else if (change == QLatin1String("friend with self")) {
        seed["friends"][0]["friendId"] = 1;
    } else if (change == QLatin1String("room member unknown")) {
        seed["rooms"][0]["memberIds"].push_back(99);
    } else if (change == QLatin1String("owner not member")) {
        // User 1 still owns the room but is no longer in its member list.
        seed["rooms"][0]["memberIds"] = Json::array({2, 3});
    } else if (change.startsWith(QLatin1String("message"))) {
        // A valid direct message from 1 to 2; the branches below change what their row needs. The
        // final else belongs to "message without text", and a new name starting with "message"
        // would land there too unless it gets its own branch.
        Json message{{"senderId", 1}, {"toId", 2}, {"isGroup", false}, {"text", "hi"}, {"minutesAgo", 5}};
        if (change == QLatin1String("message sender unknown")) {
            message["senderId"] = 99;
        } else if (change == QLatin1String("message to a group not joined")) {
            // User 2 is taken out of room 50 and then writes to it. With isGroup set, toId names a
            // room instead of a user, so both values have to change together.
            seed["rooms"][0]["memberIds"] = Json::array({1, 3});
            message["senderId"] = 2;
            message["toId"] = 50;
            message["isGroup"] = true;
        } else if (change == QLatin1String("message to oneself")) {
            message["toId"] = 1;
        } else {
            message.erase("text");
        }
        seed["messages"] = Json::array({message});
    } else if (change == QLatin1String("room admin not a member")) {
        // The owner stays a member, so the admin, user 3, is the one entry that breaks a rule.
        seed["rooms"][0]["memberIds"] = Json::array({1, 2});
        seed["rooms"][0]["adminIds"] = Json::array({3});
    } else if (change == QLatin1String("friend request to self")) {
        seed["friendRequests"] = Json::array({{{"fromUserId", 2}, {"toUserId", 2}}});
    } else if (change == QLatin1String("label owner unknown")) {
        seed["labels"] = Json::array({{{"id", 1}, {"ownerId", 99}, {"name", "x"}}});
    } else if (change == QLatin1String("label item without target")) {
        seed["labels"] =
            Json::array({{{"id", 1}, {"ownerId", 1}, {"name", "x"}, {"items", {{{"chatType", 1}}}}}});
    }
    // The type is part of the check: an exception unrelated to std::invalid_argument fails the row
    // just as a successful load does.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, StateStore::fromJson(seed));
}

// Runs the real program, since a caller that starts it with port 0 learns the address from its
// first output line.
void TestLocalService::cliPrintsOriginFirst() {
    QProcess process;
    // With both output channels merged, a warning printed ahead of the origin would become the
    // first line and fail the match below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(localServiceProgram(), {QStringLiteral("--seed"), QStringLiteral("demo"),
                                          QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)$")).match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    // The program was started with port 0, so the line must show the port actually bound and not
    // repeat the argument.
    QVERIFY(match.captured(1).toUInt() > 0);

    // Uses the overload with a full URL, because the other one would ask the service inside this
    // test process.
    const HttpResult reply = http("GET", QUrl(line + QStringLiteral("/chatapi/crypto/public-key")));
    QCOMPARE(reply.status, 200);
    JSON_COMPARE(reply.json()["result"]["enabled"], Json(true));

    // The program has to end on a terminate request within five seconds. If an earlier check
    // leaves the function, the QProcess destructor kills the process instead.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
}

// A good value is three whole numbers separated by commas, with spaces allowed around them. Zero
// and negative numbers are refused, as is 3601, one second more than an hour.
void TestLocalService::cliReadsPkSeconds_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("three stages") << "2,3,4" << true;
    QTest::newRow("spaces around") << " 2, 3 ,4" << true;
    QTest::newRow("two stages") << "30,300" << false;
    QTest::newRow("four stages") << "1,2,3,4" << false;
    QTest::newRow("zero seconds") << "0,5,5" << false;
    QTest::newRow("negative") << "5,-1,5" << false;
    QTest::newRow("not a number") << "a,b,c" << false;
    QTest::newRow("over an hour") << "5,5,3601" << false;
    // 99999999999 does not fit into 32 bits, so a conversion that wrapped or ignored the failure
    // could let it through.
    QTest::newRow("overflowing") << "5,5,99999999999" << false;
    QTest::newRow("empty") << "" << false;
}

// Refused values end the service with the usage error before it listens; good ones let it start.
void TestLocalService::cliReadsPkSeconds() {
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(localServiceProgram(), {QStringLiteral("--seed"), QStringLiteral("demo"),
                                          QStringLiteral("--live-pk-seconds"), value});
    QVERIFY(process.waitForStarted(5000));
    // A good value is recognised by the origin line, which appears once the service has started;
    // the process then has to be stopped by the test. A refused value must make it exit by itself.
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(line));
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        return;
    }
    QVERIFY(process.waitForFinished(10000));
    // Checked before the exit code, which has a meaning only after a normal exit and not after a
    // crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString output = QString::fromUtf8(process.readAll());
    // The message must name the option, so the user can tell which argument was refused. Merged
    // channels make it irrelevant which stream it was printed to.
    QVERIFY2(output.contains(QStringLiteral("--live-pk-seconds")), qPrintable(output));
}

// The class uses Q_OBJECT in a .cpp file, so its moc output is included below, where the class
// definition is already visible.
PELORA_TEST_GUILESS_MAIN(TestLocalService)
#include "local_service_test.moc"

// The encrypted session and envelope against the in-process local service over real loopback HTTP, with
// real crypto on both sides (the service's side written apart from the client's).

#include "local_service/envelope_cipher.h"
#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"
#include "utils/network_error.h"
#include "utils/pem_key.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using Json = nlohmann::ordered_json;
using localsvc::Channel;
using localsvc::HttpMethod;
using localsvc::LocalService;
using localsvc::SealedRequest;
using localsvc::ServiceReply;

// nlohmann values convert to too much for QCOMPARE; this shows both sides on failure.
#define JSON_EQ(actual, expected)                                                                            \
    do {                                                                                                     \
        const Json actual_ = (actual);                                                                       \
        const Json expected_ = (expected);                                                                   \
        QVERIFY2(actual_ == expected_, (actual_.dump() + " != " + expected_.dump()).c_str());                \
    } while (false)

namespace {

const QString kEcho = QStringLiteral("/chatapi/echo");
const QString kHandshake = QStringLiteral("/chatapi/crypto/handshake");
const QString kPublicKey = QStringLiteral("/chatapi/crypto/public-key");

template <typename T> QString outcome(TaskProbe<T>& probe, int ms = 15000) {
    if (!probe.waitDone(ms)) {
        return QStringLiteral("<not done>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

QString outcomeOf(QCoro::Task<> task) {
    TaskProbe<void> probe(std::move(task));
    return outcome(probe);
}

// A service with an echo endpoint for every method, and a manager pointed at it.
struct Rig {
    LocalService service;
    CryptoSessionManager manager;
    QList<SealedRequest> seen;

    Rig() {
        if (!service.listen()) {
            qFatal("local service could not listen");
        }
        for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Delete}) {
            service.addSealedEndpoint(method, QStringLiteral("/echo"), [this](const SealedRequest& request) {
                seen << request;
                return ServiceReply::ok(request.body);
            });
        }
        manager.setBaseUrl(service.restBaseUrl());
    }

    HttpResponse send(const QString& method, const std::optional<Json>& body = std::nullopt) {
        return runTask(manager.send(method, QStringLiteral("/echo"), {}, body), 15000);
    }
};

} // namespace

class TestCryptoIntegration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealedPostRoundTrip();
    void getAndDeleteCarryNoBody_data();
    void getAndDeleteCarryNoBody();
    void patchIsRefusedBeforeSending();
    void concurrentSendsShareOneHandshake();
    void replyUnderPreviousSessionOpensUntilReset();
    void socketErrorsResetOnceThenPassOn();
    void serverErrorIsReturnedWithoutRetry();
    void replyAadAsServiceWritesIt_data();
    void replyAadAsServiceWritesIt();
    void pkcs1KeyIsStoredAsSpki();
    void disabledRestEncryption();
    void hubSealAndOpenAgainstService();
    void overtakenHandshakeIsNotInstalled();
    void largeReplyOpensOffTheUiThreadInOrder();
};

void TestCryptoIntegration::sealedPostRoundTrip() {
    Rig rig;
    const Json body = Json::parse(R"({"text":"你好 🌏","list":[1,2.5,true,null],"nested":{"a":"b"}})");
    const HttpResponse response = rig.send(QStringLiteral("POST"), body);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.header("X-Enc"), QByteArray("1"));
    const auto decoded = rig.manager.parseResponse(response);
    QVERIFY(decoded.has_value());
    QVERIFY2((*decoded)["result"] == body, decoded->dump().c_str());

    // The service saw a sealed request (it refuses an envelope with "aad" on this channel).
    QCOMPARE(rig.seen.size(), 1);
    const SealedRequest& request = rig.seen[0];
    QVERIFY(request.sealed);
    QCOMPARE(request.header("X-Enc"), QByteArray("1"));
    QCOMPARE(request.header("X-Enc-Kid"), rig.manager.kid()->toUtf8());
    QCOMPARE(request.header("X-Enc-SessionId"), rig.manager.sessionId()->toUtf8());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.sessionId, *rig.manager.sessionId());
    QCOMPARE(rig.service.knobs().requestCount(kHandshake), 1);
}

void TestCryptoIntegration::getAndDeleteCarryNoBody_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("givenBody");
    QTest::newRow("GET") << QStringLiteral("GET") << false;
    QTest::newRow("GET given a body") << QStringLiteral("get") << true;
    QTest::newRow("DELETE") << QStringLiteral("DELETE") << false;
}

void TestCryptoIntegration::getAndDeleteCarryNoBody() {
    QFETCH(QString, method);
    QFETCH(bool, givenBody);
    Rig rig;
    const HttpResponse response =
        rig.send(method, givenBody ? std::optional<Json>(Json{{"ignored", true}}) : std::nullopt);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(rig.seen.size(), 1);
    const SealedRequest& request = rig.seen[0];
    QVERIFY(request.sealed);
    QVERIFY(request.body.is_null());
    QVERIFY(request.header("Content-Type").isEmpty());
    QCOMPARE(request.header("X-Enc-SessionId"), rig.manager.sessionId()->toUtf8());
    QCOMPARE(request.header("X-Enc-Kid"), rig.manager.kid()->toUtf8());
    JSON_EQ((*rig.manager.parseResponse(response))["result"], nullptr);
}

void TestCryptoIntegration::patchIsRefusedBeforeSending() {
    Rig rig;
    TaskProbe<HttpResponse> probe(
        rig.manager.send(QStringLiteral("PATCH"), QStringLiteral("/echo"), {}, Json{{"a", 1}}));
    QCOMPARE(outcome(probe), QStringLiteral("Unsupported method: PATCH"));
    QCOMPARE(rig.service.knobs().requestCount(kEcho), 0);
}

void TestCryptoIntegration::concurrentSendsShareOneHandshake() {
    Rig rig;
    std::vector<std::unique_ptr<TaskProbe<HttpResponse>>> probes;
    for (int i = 0; i < 3; ++i) {
        probes.push_back(std::make_unique<TaskProbe<HttpResponse>>(
            rig.manager.send(QStringLiteral("POST"), QStringLiteral("/echo"), {}, Json{{"i", i}})));
    }
    for (auto& probe : probes) {
        QCOMPARE(outcome(*probe), QStringLiteral("<ok>"));
        QCOMPARE(probe->value().statusCode, 200);
    }
    QCOMPARE(rig.service.knobs().requestCount(kHandshake), 1);
    QCOMPARE(rig.service.knobs().requestCount(kPublicKey), 1);
    QCOMPARE(rig.service.sessions().count(Channel::Rest), 1);
    QCOMPARE(rig.seen.size(), 3);
}

void TestCryptoIntegration::replyUnderPreviousSessionOpensUntilReset() {
    Rig rig;
    const HttpResponse first = rig.send(QStringLiteral("POST"), Json{{"n", 1}});
    const QString firstId = *rig.manager.sessionId();
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>")); // a renewal
    QVERIFY(*rig.manager.sessionId() != firstId);
    QCOMPARE(*rig.manager.previousSessionId(), firstId);
    JSON_EQ((*rig.manager.parseResponse(first))["result"], Json({{"n", 1}}));

    const HttpResponse second = rig.send(QStringLiteral("POST"), Json{{"n", 2}});
    QCOMPARE(QString::fromUtf8(second.header("X-Enc-SessionId")), *rig.manager.sessionId());
    rig.manager.reset();
    for (const HttpResponse* old : {&first, &second}) {
        QString error;
        try {
            (void)rig.manager.parseResponse(*old);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, QStringLiteral("SessionId mismatch"));
    }
}

// The service closes the connection without a reply on every echo request: the first failure resets the
// whole session (new public key, new handshake) and the second passes on. The HTTP client may resend a
// request itself when a connection closes before any reply, so the drops are not counted here.
void TestCryptoIntegration::socketErrorsResetOnceThenPassOn() {
    Rig rig;
    rig.send(QStringLiteral("GET"));
    const QString before = *rig.manager.sessionId();
    rig.service.knobs().dropRequests(kEcho, -1);
    TaskProbe<HttpResponse> probe(
        rig.manager.send(QStringLiteral("POST"), QStringLiteral("/echo"), {}, Json{{"a", 1}}));
    QVERIFY(probe.waitDone(30000));
    QVERIFY(probe.failed());
    QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(probe.error()));
    QCOMPARE(rig.service.knobs().requestCount(kHandshake), 2);
    QCOMPARE(rig.service.knobs().requestCount(kPublicKey), 2);
    QVERIFY(*rig.manager.sessionId() != before);
    QVERIFY(!rig.manager.previousSessionId().has_value()); // the reset dropped the old session

    // With the drops gone, the new session carries on.
    rig.service.knobs().clear();
    QCOMPARE(rig.send(QStringLiteral("POST"), Json{{"b", 2}}).statusCode, 200);
    QCOMPARE(rig.service.knobs().requestCount(kHandshake), 2);
}

void TestCryptoIntegration::serverErrorIsReturnedWithoutRetry() {
    Rig rig;
    rig.service.knobs().forceStatus(kEcho, 500, 1, Json{{"code", 500}, {"message", "boom"}});
    const HttpResponse response = rig.send(QStringLiteral("POST"), Json{{"a", 1}});
    QCOMPARE(response.statusCode, 500);
    JSON_EQ((*rig.manager.parseResponse(response))["message"], Json("boom"));
    QCOMPARE(rig.service.knobs().requestCount(kEcho), 1);
    QCOMPARE(rig.service.knobs().requestCount(kHandshake), 1);
}

void TestCryptoIntegration::replyAadAsServiceWritesIt_data() {
    QTest::addColumn<QByteArray>("aad");
    QTest::newRow("empty aad text") << QByteArray();
    QTest::newRow("aad bytes") << QByteArray("reply:echo");
}

void TestCryptoIntegration::replyAadAsServiceWritesIt() {
    QFETCH(QByteArray, aad);
    Rig rig;
    rig.service.setRestReplyAad(aad);
    const HttpResponse response = rig.send(QStringLiteral("POST"), Json{{"a", 1}});
    QVERIFY(Json::parse(response.body.toStdString()).contains("aad"));
    JSON_EQ((*rig.manager.parseResponse(response))["result"], Json({{"a", 1}}));
}

void TestCryptoIntegration::pkcs1KeyIsStoredAsSpki() {
    Rig rig;
    rig.service.setPublicKeyForm(localsvc::PublicKeyForm::Pkcs1);
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString stored = *rig.manager.publicKey();
    QVERIFY(stored.startsWith(PemKey::spkiBegin));
    for (const QString& line : stored.split(QLatin1Char('\n'))) {
        QVERIFY(line.size() <= 64);
    }
    const QString served =
        QString::fromUtf8(rig.service.serviceKey().publicKeyPem(localsvc::PublicKeyForm::Pkcs1));
    QCOMPARE(PemKey::bodyBytes(PemKey::toPkcs1PublicKeyPem(stored)),
             PemKey::bodyBytes(PemKey::normalizePem(served)));
    QCOMPARE(PemKey::normalizePem(PemKey::toPkcs8PublicKeyPem(served)),
             PemKey::normalizePem(QString::fromUtf8(rig.service.serviceKey().publicKeyPem())));
    QCOMPARE(rig.send(QStringLiteral("GET")).statusCode, 200);
}

void TestCryptoIntegration::disabledRestEncryption() {
    Rig rig;
    rig.service.setEncryptionEnabled(Channel::Rest, false);
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QVERIFY(!rig.manager.enabled());
    QVERIFY(!rig.manager.sessionId().has_value());
    TaskProbe<HttpResponse> probe(rig.manager.send(QStringLiteral("GET"), QStringLiteral("/echo")));
    QCOMPARE(outcome(probe), QStringLiteral("Crypto disabled"));
    QCOMPARE(rig.service.knobs().requestCount(kEcho), 0);
}

void TestCryptoIntegration::hubSealAndOpenAgainstService() {
    Rig rig;
    rig.manager.initSignalR(
        CryptoSessionManager::signalRCryptoOriginOf(rig.service.origin() + QStringLiteral("/hubs/chat")) +
        QStringLiteral("/imapi"));
    QCOMPARE(rig.manager.signalRBaseUrl(), rig.service.hubCryptoBaseUrl());
    QCOMPARE(outcomeOf(rig.manager.prepareSignalRConnection()), QStringLiteral("<ok>"));
    const QString hubId = *rig.manager.signalRSessionId();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-fA-F]{32}$")).match(hubId).hasMatch());
    const auto session = rig.service.sessions().find(hubId);
    QVERIFY(session && session->channel == Channel::Hub);
    QVERIFY(!rig.manager.sessionId().has_value());

    // Client to service: an invocation bound to its method.
    const Json args = Json::parse(R"([{"to":7,"text":"hi"}])");
    const QString method = QStringLiteral("signalr:SubscribeSendPrivateMessage");
    const QString sealed = runTask(rig.manager.encryptSignalRPayload(args, method));
    QString why;
    const auto envelope = localsvc::EnvelopeCipher::parse(Json::parse(sealed.toStdString()), &why);
    QVERIFY2(envelope.has_value(), qPrintable(why));
    QCOMPARE(*envelope->aad, method.toUtf8());
    const auto opened = localsvc::EnvelopeCipher::open(session->key, *envelope, method.toUtf8());
    QVERIFY(opened.has_value());
    QVERIFY(Json::parse(opened->toStdString()) == args);

    // Service to client: an event bound to its name opens only under that name.
    const QString event = QStringLiteral("signalr:event:ReceivePrivateMessage");
    const Json pushed = localsvc::EnvelopeCipher::seal(session->key, session->id, session->kid, R"({"id":9})",
                                                       event.toUtf8());
    JSON_EQ(*rig.manager.decryptSignalRPayload(pushed, event), Json({{"id", 9}}));
    QString error;
    try {
        (void)rig.manager.decryptSignalRPayload(pushed, QStringLiteral("signalr:event:ReceiveGroupMessage"));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, QStringLiteral("AAD mismatch"));
}

// The service holds each handshake 1.5 s on the manual clock; the clock is moved 7 s meanwhile, so the second
// caller abandons the first handshake. Both complete on the service; only the newer one is used.
void TestCryptoIntegration::overtakenHandshakeIsNotInstalled() {
    ScopedManualClock clock;
    Rig rig;
    rig.service.setTimerFactory(ClockServiceTimer::factory());
    LogCapture log;
    rig.service.knobs().setDelay(kHandshake, 1500);
    TaskProbe<void> first(rig.manager.handshake());
    QTRY_COMPARE_WITH_TIMEOUT(rig.service.knobs().requestCount(kHandshake), 1, 10000);
    // The service answers the first handshake within this step; its reply is read only after the second
    // handshake has started.
    clock->advance(7000);
    TaskProbe<void> second(rig.manager.handshake());
    QVERIFY(first.isDone());
    QCOMPARE(first.errorText(), QStringLiteral("handshake stale"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.service.knobs().requestCount(kHandshake), 2, 10000);
    clock->advance(1500);
    QCOMPARE(outcome(second), QStringLiteral("<ok>"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.service.sessions().count(Channel::Rest), 2, 10000);
    // The abandoned handshake's reply arrives and is read, and left unused.
    QVERIFY(pumpUntil([&] { return log.contains(QStringLiteral("newer handshake; not used")); }));
    const QString current = *rig.manager.sessionId();
    QVERIFY(!rig.manager.previousSessionId().has_value());
    // The installed session is the one whose key the service holds for the newer handshake.
    rig.service.knobs().clear();
    const HttpResponse response = rig.send(QStringLiteral("POST"), Json{{"ok", true}});
    QCOMPARE(QString::fromUtf8(response.header("X-Enc-SessionId")), current);
    JSON_EQ((*rig.manager.parseResponse(response))["result"], Json({{"ok", true}}));
}

// A 200 KB body is sealed and its reply opened on workers: the reply's reading has not finished when the
// call returns, and a small reply asked for after it comes back after it.
void TestCryptoIntegration::largeReplyOpensOffTheUiThreadInOrder() {
    Rig rig;
    const Json big{{"text", std::string(200 * 1024, 'x')}};
    const HttpResponse large = rig.send(QStringLiteral("POST"), big);
    QVERIFY(large.body.size() > 200 * 1024);
    const HttpResponse small = rig.send(QStringLiteral("POST"), Json{{"n", 1}});

    QStringList order;
    auto read = [&](HttpResponse response, QString name) -> QCoro::Task<std::optional<Json>> {
        QCoro::Task<std::optional<Json>> reading = rig.manager.parseResponseInOrder(std::move(response));
        std::optional<Json> decoded = co_await std::move(reading);
        order << name;
        co_return decoded;
    };
    TaskProbe<std::optional<Json>> first(read(large, QStringLiteral("large")));
    TaskProbe<std::optional<Json>> second(read(small, QStringLiteral("small")));
    QVERIFY(!first.isDone());
    QVERIFY(!second.isDone());
    QVERIFY(second.waitDone());
    QVERIFY(first.isDone());
    QCOMPARE(order, (QStringList{QStringLiteral("large"), QStringLiteral("small")}));
    JSON_EQ((*first.value())["result"], big);
    JSON_EQ((*second.value())["result"], Json({{"n", 1}}));
    // The same reply read at once gives the same value.
    JSON_EQ(*rig.manager.parseResponse(large), *first.value());
}

PELORA_TEST_GUILESS_MAIN(TestCryptoIntegration)
#include "crypto_integration_test.moc"

/*
 * Drives CryptoSessionManager through real requests against a fake key server and checks what the
 * client stores, what reaches the wire and which errors come back. Every test builds its own Rig,
 * which ties one manager, one server and one hand-driven clock together, so no session or counter
 * passes from test to test. Coroutines run inside a TaskProbe while the event loop is pumped, and
 * their results are flattened to strings for comparison. Tests about timing make the server hold
 * its handshake answers, move the clock or call the manager meanwhile, and release the answers in
 * a chosen order. The REST session and the hub session are checked as separate states of the same
 * manager.
 */
#include "fake_key_server.h"
#include "main/test_registry.h"
#include "support/crypto_fixtures.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/failure_classifier.h"
#include "utils/net/http_access.h"
#include "utils/network_error.h"
#include "utils/pem_key.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <functional>
#include <memory>

using crypto_fixtures::readFixture;
using Json = nlohmann::ordered_json;

namespace {

// Turns the end of a task into one string, so a failed QCOMPARE prints the actual error text
// instead of a bare false. A task that does not finish while it is waited for gives "<not done>",
// which keeps a hang apart from an error.
template <typename T> QString outcome(TaskProbe<T>& probe) {
    if (!probe.waitDone()) {
        return QStringLiteral("<not done>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

// Runs a task that has no result from start to end. The probe lives only in this call, so a test
// that must act while a task is still running has to hold a TaskProbe of its own.
QString outcomeOf(QCoro::Task<> task) {
    TaskProbe<void> probe(std::move(task));
    return outcome(probe);
}

// The synchronous counterpart of outcomeOf, for calls that throw directly rather than through a
// task. Only std::exception is caught; anything else leaves the function and fails the test.
template <typename F> QString thrownBy(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<ok>");
}

struct Rig : KeyServiceRig {
    QString hubAddress() const { return server.origin() + QStringLiteral("/imapi"); }

    // Builds a reply as the service would, sealed with the server's own copy of the session key.
    // The client can open it only if both sides hold the same key. The caller picks the session,
    // so a test can also answer under an older session or under the hub's.
    HttpResponse sealedReply(const QString& sessionId, const QByteArray& plaintext,
                             const QByteArray& contentType, bool xEnc = false, const QByteArray& aad = {}) {
        const Json envelope = CryptoEnvelope::seal(server.keyFor(sessionId), sessionId,
                                                   QStringLiteral("kid-1"), plaintext, aad);
        HttpResponse response;
        response.statusCode = 200;
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
        if (xEnc) {
            // The header name is in lower case here, while the sealed-empty case of
            // parseResponse() writes "X-Enc". Between them the two spellings show that the lookup
            // ignores case.
            response.headers.append(qMakePair(QByteArray("x-enc"), QByteArray("1")));
        }
        response.body = QByteArray::fromStdString(envelope.dump());
        return response;
    }
};

} // namespace

class TestCryptoSessionManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handshakeStoresSpkiKeyAndInstallsSession();
    void concurrentCallersShareOneHandshake();
    // Qt Test calls a slot named after a test plus "_data" before that test, to fill its table;
    // the test then runs once per row. Such a slot is not a test itself, and the two names must
    // stay in step, or QFETCH finds no data.
    void staleHandshakeIsAbandonedAndNeverInstalled_data();
    void staleHandshakeIsAbandonedAndNeverInstalled();
    void handshakeRunningAcrossResetIsNotInstalled_data();
    void handshakeRunningAcrossResetIsNotInstalled();
    void renewalInLastFifthKeepsPreviousSession();
    void lifetimeFromExpMinutes_data();
    void lifetimeFromExpMinutes();
    void keyRequestFailures_data();
    void keyRequestFailures();
    void requestLimitAndSocketErrorsKeepTheirKind();
    void disabledServiceStaysDisabled();
    void resetDropsBothSessionsAndReplacesClient();
    void hubSessionLivesBelowImapi();
    void hubOriginRules_data();
    void hubOriginRules();
    void hubDisabledIsAskedAgainPerConnection();
    void parseResponse_data();
    void parseResponse();
    void hubPayloadSealAndOpen();
    void hubPayloadRefusals_data();
    void hubPayloadRefusals();
    void sendSealsPostBody();
    void sendMethodsAndHeaders_data();
    void sendMethodsAndHeaders();
    void sendRetriesOnceOnSocketError_data();
    void sendRetriesOnceOnSocketError();
    void sendReturnsHttpErrorsUnchanged();
};

// Covers the plain path: fetch the public key, normalise it, hand over a session key and install
// the session. One handshake() call does all of it.
void TestCryptoSessionManager::handshakeStoresSpkiKeyAndInstallsSession() {
    Rig rig;
    // The service sends the PKCS#1 form with CR LF line ends, a byte-order mark and blanks around it.
    rig.server.keyText =
        QString(QChar(0xFEFF)) + QStringLiteral("  ") +
        readFixture(QStringLiteral("rsa2048_pkcs1.pem")).replace(QLatin1Char('\n'), QLatin1String("\r\n")) +
        QStringLiteral("\r\n ");
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));

    // The manager keeps the key in SPKI form whatever form the service sent. Converting it back
    // must give the PKCS#1 fixture exactly, with plain LF line ends, which shows that the key
    // itself survived the clean-up.
    QCOMPARE(*rig.manager.publicKey(), readFixture(QStringLiteral("rsa2048_spki.pem")));
    QCOMPARE(PemKey::toPkcs1PublicKeyPem(*rig.manager.publicKey()),
             readFixture(QStringLiteral("rsa2048_pkcs1.pem")));
    QCOMPARE(*rig.manager.kid(), QStringLiteral("kid-1"));
    QCOMPARE(rig.server.issued.size(), 1);
    QCOMPARE(rig.server.issued[0].path, QStringLiteral("/chatapi/crypto/handshake"));
    QCOMPARE(rig.server.issued[0].kid, QStringLiteral("kid-1"));
    // The server lists the key it got out of the handshake, so 32 bytes here means that the whole
    // 256-bit key arrived.
    QCOMPARE(rig.server.issued[0].key.size(), 32);
    QCOMPARE(*rig.manager.sessionId(), rig.server.issued[0].sessionId);
    // The manual clock has not moved since the handshake, so the expiry can be compared exactly:
    // 1800 s are 1,800,000 ms after the present reading. With a running clock this would need a
    // tolerance.
    QCOMPARE(*rig.manager.expiryMs(), rig.clock->nowMs() + 1800 * 1000);
    QCOMPARE(rig.manager.lifetimeSeconds(), 1800);
    QVERIFY(rig.manager.hasValidSession());
    QVERIFY(!rig.manager.nearlyExpired());
    // The service's copy of the key opens what the client seals and vice versa.
    const auto reply = rig.manager.parseResponse(
        rig.sealedReply(*rig.manager.sessionId(), R"({"code":200})", "application/vnd.qv.enc+json"));
    QCOMPARE(reply->dump(), std::string(R"({"code":200})"));
}

// Callers that arrive while a handshake is running must wait for that one. Two start together and
// a third comes once the server already holds the request, so both the early and the late joiner
// are covered.
void TestCryptoSessionManager::concurrentCallersShareOneHandshake() {
    Rig rig;
    rig.server.holdHandshakes = true;
    TaskProbe<void> a(rig.manager.handshake());
    TaskProbe<void> b(rig.manager.handshake());
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 1; }));
    TaskProbe<void> c(rig.manager.handshake());
    // Gives the third caller's pending events a chance to run. Without this the check below could
    // pass merely because nothing had been processed yet.
    QCoreApplication::processEvents();
    QVERIFY(!a.isDone() && !b.isDone() && !c.isDone());
    rig.server.release(0);
    QCOMPARE(outcome(a), QStringLiteral("<ok>"));
    QCOMPARE(outcome(b), QStringLiteral("<ok>"));
    QCOMPARE(outcome(c), QStringLiteral("<ok>"));
    // Three callers finished, yet the server saw one handshake and one public-key request, so the
    // key fetch is shared as well.
    QCOMPARE(rig.server.issued.size(), 1);
    QCOMPARE(rig.server.publicKeyRequests, 1);
}

void TestCryptoSessionManager::staleHandshakeIsAbandonedAndNeverInstalled_data() {
    QTest::addColumn<bool>("oldAnswersFirst");
    QTest::newRow("old answers first") << true;
    QTest::newRow("old answers last") << false;
}

// Checks the 6 s age limit on joining a running handshake and what becomes of the answer that
// arrives too late. The two rows differ only in which answer comes first, because the old one must
// be ignored both before and after the new session is installed.
void TestCryptoSessionManager::staleHandshakeIsAbandonedAndNeverInstalled() {
    QFETCH(bool, oldAnswersFirst);
    Rig rig;
    rig.server.holdHandshakes = true;
    TaskProbe<void> first(rig.manager.handshake());
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 1; }));

    // At exactly 6 s a caller still joins.
    rig.clock->advance(6000);
    TaskProbe<void> joiner(rig.manager.handshake());
    QCoreApplication::processEvents();
    QVERIFY(!first.isDone() && !joiner.isDone());

    // Past 6 s the running one is abandoned: its waiters get a time-out, and a new handshake starts.
    rig.clock->advance(1000);
    // The clock now stands at 7000 ms, past the limit of 6000. This call therefore starts a second
    // handshake instead of joining.
    TaskProbe<void> fresh(rig.manager.handshake());
    // No events are pumped between the new call and this check, so the old waiters must already
    // have been failed by then and do not depend on the server's late answer.
    QVERIFY(first.isDone() && joiner.isDone());
    QCOMPARE(first.errorText(), QStringLiteral("handshake stale"));
    QCOMPARE(joiner.errorText(), QStringLiteral("handshake stale"));
    // The text was compared above; this checks the type as well, because code that sorts failures
    // by exception class needs a TimeoutError here.
    QVERIFY_THROWS_EXCEPTION(TimeoutError, std::rethrow_exception(first.error()));
    // Two held requests: abandoning a handshake does not withdraw its request from the server,
    // which is why its answer can still turn up later.
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 2; }));

    const QString oldId = rig.server.issued[0].sessionId;
    const QString newId = rig.server.issued[1].sessionId;
    if (oldAnswersFirst) {
        rig.server.release(0);
        QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 1; }));
        QCoreApplication::processEvents();
        QVERIFY(!rig.manager.sessionId().has_value()); // the abandoned one installs nothing
        // The index stays 1 although the first request has been released and only one is still
        // held. Indexes follow the order of arrival, not what remains.
        rig.server.release(1);
        QCOMPARE(outcome(fresh), QStringLiteral("<ok>"));
    } else {
        rig.server.release(1);
        QCOMPARE(outcome(fresh), QStringLiteral("<ok>"));
        // The capture has to exist before the old answer is released, since the log line is the
        // only sign that the abandoned handshake has run to its end.
        LogCapture log;
        rig.server.release(0);
        // The abandoned handshake finishes; it must not replace the newer session.
        QVERIFY(pumpUntil([&] { return log.contains(QStringLiteral("newer handshake; not used")); }));
    }
    QCOMPARE(*rig.manager.sessionId(), newId);
    // The old id must not slip in as the previous session either, or replies sealed under keys the
    // manager gave up would still be accepted.
    QVERIFY(!rig.manager.previousSessionId().has_value());
    QVERIFY(oldId != newId);
}

void TestCryptoSessionManager::handshakeRunningAcrossResetIsNotInstalled_data() {
    QTest::addColumn<bool>("hub");
    QTest::newRow("rest, reset") << false;
    QTest::newRow("hub, resetSignalRCryptoSession") << true;
}

// A reset during a handshake differs from the stale case: the old waiter still succeeds, but its
// session is thrown away. The same steps run for the REST session and for the hub session, each
// with its own reset call.
void TestCryptoSessionManager::handshakeRunningAcrossResetIsNotInstalled() {
    QFETCH(bool, hub);
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    rig.server.holdHandshakes = true;
    TaskProbe<void> before(hub ? rig.manager.handshakeSignalR() : rig.manager.handshake());
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 1; }));
    if (hub) {
        rig.manager.resetSignalRCryptoSession();
    } else {
        rig.manager.reset();
    }
    // Forgotten, not stopped: a new caller starts afresh (new public key, new handshake).
    TaskProbe<void> after(hub ? rig.manager.handshakeSignalR() : rig.manager.handshake());
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 2; }));
    // The second request for the public key shows that the reset forgot the key too; otherwise the
    // new handshake would have reused the first one.
    QCOMPARE(rig.server.publicKeyRequests, 2);

    rig.server.release(0);
    QCOMPARE(outcome(before), QStringLiteral("<ok>")); // its waiter gets its answer
    // A lambda rather than a stored value, because the id is read twice, before and after the
    // second answer, and must be fresh each time.
    auto currentId = [&] { return hub ? rig.manager.signalRSessionId() : rig.manager.sessionId(); };
    QVERIFY(!currentId().has_value()); // but its keys were not installed
    rig.server.release(1);
    QCOMPARE(outcome(after), QStringLiteral("<ok>"));
    QCOMPARE(*currentId(), rig.server.issued[1].sessionId);
}

// Follows three sessions in a row to check when renewal is due and how long replies to an older
// session can still be opened.
void TestCryptoSessionManager::renewalInLastFifthKeepsPreviousSession() {
    Rig rig;
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString first = *rig.manager.sessionId();
    // The lifetime is 1800 s, so a fifth is 360 s. After 1439 s there are 361 s left, one too
    // many; the next second brings it to exactly 360, and the limit itself counts as nearly
    // expired.
    rig.clock->advance(1439'000);
    QVERIFY(rig.manager.hasValidSession());
    QVERIFY(!rig.manager.nearlyExpired());
    rig.clock->advance(1000); // 360 s left: the last fifth
    QVERIFY(rig.manager.hasValidSession());
    QVERIFY(rig.manager.nearlyExpired());

    // A failed renewal changes nothing.
    rig.server.handshakeReply = QByteArray(R"({"code":500,"message":"busy"})");
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("Handshake failed: busy"));
    QCOMPARE(*rig.manager.sessionId(), first);
    // Clearing the optional reply puts the server back to its normal answer for the renewals that
    // follow.
    rig.server.handshakeReply.reset();

    // The session is still valid at this point, yet handshake() makes a new one. The method itself
    // does not ask whether renewal is needed; that decision lies with its callers.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString second = *rig.manager.sessionId();
    QCOMPARE(*rig.manager.previousSessionId(), first);
    // A reply sealed under the first session, kept so that the same bytes can be tried after one
    // renewal and again after two.
    const HttpResponse late = rig.sealedReply(first, "[1]", "application/vnd.qv.enc+json");
    QCOMPARE(rig.manager.parseResponse(late)->dump(), std::string("[1]"));

    // Only one previous session is kept. This third handshake moves the second into that place and
    // pushes the first out, so the reply that opened a moment ago is now refused.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QCOMPARE(*rig.manager.previousSessionId(), second);
    QCOMPARE(thrownBy([&] { (void)rig.manager.parseResponse(late); }), QStringLiteral("SessionId mismatch"));
    const HttpResponse recent = rig.sealedReply(second, "[2]", "application/vnd.qv.enc+json");
    QCOMPARE(rig.manager.parseResponse(recent)->dump(), std::string("[2]"));
}

void TestCryptoSessionManager::lifetimeFromExpMinutes_data() {
    // The number is carried as JSON text, so the table can hold values that no single C++ number
    // type would carry unchanged, such as 1e300 beside 2^64-1.
    QTest::addColumn<QByteArray>("expMinutes");
    QTest::addColumn<int>("lifetime");
    QTest::addColumn<bool>("valid");
    QTest::newRow("30") << QByteArray("30") << 1800 << true;
    // The cut to whole minutes comes before the conversion to seconds: 1.9 becomes 1 minute, hence
    // 60 s and not 114.
    QTest::newRow("fraction truncated") << QByteArray("1.9") << 60 << true;
    QTest::newRow("0: never valid") << QByteArray("0") << 0 << false;
    // Past what any conversion holds: the longest lifetime (ten years), no overflow.
    const int tenYears = 10 * 366 * 24 * 60 * 60;
    QTest::newRow("1e300") << QByteArray("1e300") << tenYears << true;
    QTest::newRow("2^63-1") << QByteArray("9223372036854775807") << tenYears << true;
    QTest::newRow("2^64-1") << QByteArray("18446744073709551615") << tenYears << true;
    QTest::newRow("negative: never valid") << QByteArray("-5") << 0 << false;
    QTest::newRow("-1e300: never valid") << QByteArray("-1e300") << 0 << false;
}

void TestCryptoSessionManager::lifetimeFromExpMinutes() {
    QFETCH(QByteArray, expMinutes);
    QFETCH(int, lifetime);
    QFETCH(bool, valid);
    Rig rig;
    rig.server.expMinutesJson = expMinutes;
    // The handshake succeeds even for zero or negative lifetimes. The session is installed with a
    // lifetime of 0 and merely never counts as valid, which hubSessionLivesBelowImapi() relies on
    // to force renewals.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QCOMPARE(rig.manager.lifetimeSeconds(), lifetime);
    QCOMPARE(rig.manager.hasValidSession(), valid);
    QCOMPARE(rig.manager.nearlyExpired(), !valid);
}

// One row per way in which the two requests behind a handshake can go wrong. The kind column
// matters as much as the text: HTTP status errors count as "network", while an answer that arrived
// but cannot be used counts as "malformed".
void TestCryptoSessionManager::keyRequestFailures_data() {
    QTest::addColumn<int>("publicKeyStatus");
    QTest::addColumn<QByteArray>("publicKeyReply"); // empty: the normal answer
    QTest::addColumn<int>("handshakeStatus");
    QTest::addColumn<QByteArray>("handshakeReply"); // empty: the normal answer
    QTest::addColumn<QString>("keyFixture");
    // Only the start of the text is compared, because what follows "Invalid JSON: " or "invalid
    // public key: " is detail the table does not pin down.
    QTest::addColumn<QString>("error"); // a prefix
    QTest::addColumn<QString>("kind");  // the failure's kind, as the retry policies see it
    const QString key = QStringLiteral("rsa2048_pkcs1.pem");
    QTest::newRow("public key 500") << 500 << QByteArray() << 200 << QByteArray() << key
                                    << QStringLiteral("HTTP 500") << QStringLiteral("network");
    QTest::newRow("public key not json") << 200 << QByteArray("oops") << 200 << QByteArray() << key
                                         << QStringLiteral("Invalid JSON: ") << QStringLiteral("malformed");
    // A list is well-formed JSON, but the reply has to be an object, so it is reported in the same
    // way as text that does not parse.
    QTest::newRow("public key a list") << 200 << QByteArray("[1]") << 200 << QByteArray() << key
                                       << QStringLiteral("Invalid JSON: ") << QStringLiteral("malformed");
    // The byte 0xff cannot occur anywhere in UTF-8. The row expects the encoding error rather than
    // a JSON error, so the encoding is judged first.
    QTest::newRow("public key bad utf-8")
        << 200 << QByteArray("{\"a\":\"\xff\"}") << 200 << QByteArray() << key
        << QStringLiteral("Invalid UTF-8") << QStringLiteral("malformed");
    QTest::newRow("no result") << 200 << QByteArray(R"({"code":200})") << 200 << QByteArray() << key
                               << QStringLiteral("Invalid public-key response")
                               << QStringLiteral("malformed");
    QTest::newRow("no kid") << 200 << QByteArray(R"({"result":{"enabled":true,"key":"x"}})") << 200
                            << QByteArray() << key << QStringLiteral("Invalid public-key response")
                            << QStringLiteral("malformed");
    QTest::newRow("no key") << 200 << QByteArray(R"({"result":{"enabled":true,"kid":"k"}})") << 200
                            << QByteArray() << key << QStringLiteral("Invalid public-key response")
                            << QStringLiteral("malformed");
    QTest::newRow("handshake 503") << 200 << QByteArray() << 503 << QByteArray() << key
                                   << QStringLiteral("HTTP 503") << QStringLiteral("network");
    // HTTP 200 without a result is a refusal by the service, and its message goes into the error.
    // The next row has a result but no expMinutes and no message: it is refused too, with
    // "unknown" in place of the message.
    QTest::newRow("handshake refused")
        << 200 << QByteArray() << 200 << QByteArray(R"({"message":"kid unknown"})") << key
        << QStringLiteral("Handshake failed: kid unknown") << QStringLiteral("malformed");
    QTest::newRow("handshake without expMinutes")
        << 200 << QByteArray() << 200 << QByteArray(R"({"result":{"sessionId":"abc"}})") << key
        << QStringLiteral("Handshake failed: unknown") << QStringLiteral("malformed");
    // Both server answers are the normal ones here. The failure arises from the 512-bit key itself
    // and still counts as malformed input from the service.
    QTest::newRow("key too small to wrap")
        << 200 << QByteArray() << 200 << QByteArray() << QStringLiteral("rsa512_spki.pem")
        << QStringLiteral("invalid public key: ") << QStringLiteral("malformed");
    // The one row that succeeds: a byte-order mark and stray words around the object are cut away
    // before parsing. Its kind is empty because there is no exception to classify.
    QTest::newRow("reply in stray text")
        << 200 << QByteArray() << 200
        << QByteArray("\xef\xbb\xbf junk {\"result\":{\"sessionId\":\"s\",\"expMinutes\":5}} tail") << key
        << QStringLiteral("<ok>") << QStringLiteral("");
}

void TestCryptoSessionManager::keyRequestFailures() {
    QFETCH(int, publicKeyStatus);
    QFETCH(QByteArray, publicKeyReply);
    QFETCH(int, handshakeStatus);
    QFETCH(QByteArray, handshakeReply);
    QFETCH(QString, keyFixture);
    QFETCH(QString, error);
    QFETCH(QString, kind);
    Rig rig;
    rig.server.keyText = readFixture(keyFixture);
    rig.server.publicKeyStatus = publicKeyStatus;
    // The reply is set only when the row has one, since even an empty value would replace the
    // server's normal answer.
    if (!publicKeyReply.isEmpty()) {
        rig.server.publicKeyReply = publicKeyReply;
    }
    rig.server.handshakeStatus = handshakeStatus;
    if (!handshakeReply.isEmpty()) {
        rig.server.handshakeReply = handshakeReply;
    }
    TaskProbe<void> first(rig.manager.handshake());
    const QString result = outcome(first);
    QVERIFY2(result.startsWith(error), qPrintable(result));
    // A session may exist only after success; no failure on the way may leave a half-installed one
    // behind.
    QCOMPARE(rig.manager.sessionId().has_value(), error == QLatin1String("<ok>"));
    if (!kind.isEmpty()) {
        QCOMPARE(QString::fromLatin1(failureKindName(FailureClassifier::ofException(first.error()))), kind);
    }
    // The failed handshake is forgotten: the next caller runs its own and meets the same answer.
    const QString again = outcomeOf(rig.manager.handshake());
    QVERIFY2(again.startsWith(error), qPrintable(again));
}

// Checks the two failures that come from the transport rather than from an answer, and that each
// keeps its own exception type for the code that decides on retries.
void TestCryptoSessionManager::requestLimitAndSocketErrorsKeepTheirKind() {
    Rig rig;
    rig.server.holdHandshakes = true;
    TaskProbe<void> held(rig.manager.handshake());
    QVERIFY(pumpUntil([&] { return rig.server.heldCount() == 1; }));
    // One millisecond short of the 30 s request limit. The 6 s rule from the stale test does not
    // strike here, because it takes effect when another caller arrives and there is none.
    rig.clock->advance(29'999);
    QVERIFY(!held.isDone());
    rig.clock->advance(1);
    QVERIFY(held.waitDone());
    QCOMPARE(held.errorText(), QStringLiteral("request timed out after 30 s"));
    QVERIFY_THROWS_EXCEPTION(TimeoutError, std::rethrow_exception(held.error()));
    rig.server.release(0);

    // A separate manager aimed at a loopback port where no server is expected to listen, so the
    // connection is refused at once. That must surface as a NetworkError, not as a time-out.
    CryptoSessionManager closed;
    closed.setBaseUrl(QStringLiteral("http://127.0.0.1:1/chatapi"));
    TaskProbe<void> refused(closed.handshake());
    QVERIFY(refused.waitDone());
    QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(refused.error()));
}

// For REST, a service that says it is disabled is believed for good. The first handshake succeeds,
// since learning this is a proper answer, but it leaves no session; later calls fail without
// asking again.
void TestCryptoSessionManager::disabledServiceStaysDisabled() {
    Rig rig;
    rig.server.enabled = false;
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QVERIFY(!rig.manager.enabled());
    QVERIFY(!rig.manager.sessionId().has_value());
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("Crypto disabled"));
    // A reset drops keys and sessions but not the disabled state, so the call after it fails in
    // the same way.
    rig.manager.reset();
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("Crypto disabled"));
    TaskProbe<HttpResponse> sent(rig.manager.send(QStringLiteral("GET"), QStringLiteral("/x")));
    QCOMPARE(outcome(sent), QStringLiteral("Crypto disabled"));
    // The count covers the whole test: two more handshakes, a reset and a send led to no further
    // public-key request, and the send put nothing on the wire.
    QCOMPARE(rig.server.publicKeyRequests, 1);
    QVERIFY(rig.server.requests.isEmpty());
}

void TestCryptoSessionManager::resetDropsBothSessionsAndReplacesClient() {
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QCOMPARE(outcomeOf(rig.manager.handshakeSignalR()), QStringLiteral("<ok>"));
    // A second REST handshake, so that a previous session exists and its removal can be seen after
    // the reset.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    QVERIFY(rig.manager.previousSessionId().has_value());
    // Held only to compare addresses after the reset. It must not be dereferenced from then on, as
    // the manager has replaced that client.
    const HttpAccess* before = rig.manager.httpClient();
    const QString base = rig.manager.baseUrl();

    rig.manager.reset();
    QVERIFY(!rig.manager.sessionId() && !rig.manager.previousSessionId() && !rig.manager.kid() &&
            !rig.manager.publicKey() && !rig.manager.expiryMs());
    QVERIFY(!rig.manager.signalRSessionId() && !rig.manager.signalRKid());
    QVERIFY(rig.manager.httpClient() != before);
    QCOMPARE(rig.manager.baseUrl(), base);
    QCOMPARE(rig.manager.signalRBaseUrl(), rig.hubAddress()); // the hub keeps its address and origin
    QVERIFY(rig.manager.signalROrigin().has_value());
    // Shows that the manager is usable after a reset without being set up again: the kept base URL
    // and the new client are enough for a full handshake.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
}

// Walks through the life of a hub session: no address yet, first connection, resume, renewal. The
// hub has its own key endpoints below /imapi and its own session beside the REST one.
void TestCryptoSessionManager::hubSessionLivesBelowImapi() {
    Rig rig;
    QCOMPARE(outcomeOf(rig.manager.fetchSignalRPublicKey()), QStringLiteral("signalRBaseUrl not set"));
    // The path and query of the hub address are cut off and only the origin is kept, so adding
    // /imapi gives the key service's address wherever the hub itself lives.
    QCOMPARE(rig.manager.signalRCryptoOriginOf(rig.server.origin() + QStringLiteral("/hubs/chat?x=1")) +
                 QStringLiteral("/imapi"),
             rig.hubAddress());
    rig.manager.initSignalR(QStringLiteral("  ") + rig.hubAddress() + QStringLiteral(" "));
    rig.server.expMinutesJson = "0"; // never valid: every resume would renew, but not within 5 s
    QCOMPARE(outcomeOf(rig.manager.prepareSignalRConnection()), QStringLiteral("<ok>"));
    QCOMPARE(rig.server.paths, (QStringList{QStringLiteral("GET /imapi/crypto/public-key"),
                                            QStringLiteral("POST /imapi/crypto/handshake")}));
    QCOMPARE(*rig.manager.signalRSessionId(), rig.server.issued[0].sessionId);
    QVERIFY(!rig.manager.sessionId().has_value()); // the REST session is separate

    // Resuming is throttled by the time since the last handshake. At 4999 ms nothing happens
    // although the session is invalid; one millisecond later, at exactly 5000, a new handshake
    // runs.
    rig.clock->advance(4999);
    QCOMPARE(outcomeOf(rig.manager.preHandshakeSignalROnResume()), QStringLiteral("<ok>"));
    QCOMPARE(rig.server.issued.size(), 1);
    rig.clock->advance(1);
    QCOMPARE(outcomeOf(rig.manager.preHandshakeSignalROnResume()), QStringLiteral("<ok>"));
    QCOMPARE(rig.server.issued.size(), 2);
    // The replaced session is kept as the previous one even though its lifetime was 0, so replies
    // already on their way can still be matched to it.
    QCOMPARE(*rig.manager.signalRPreviousSessionId(), rig.server.issued[0].sessionId);

    // A valid, fresh session is left alone after the 5 s as well.
    rig.server.expMinutesJson = "30";
    // Preparing a connection makes a new session regardless, the third one here. The resume 60 s
    // later finds 1740 of 1800 s left and adds none, so the count stays at 3.
    QCOMPARE(outcomeOf(rig.manager.prepareSignalRConnection()), QStringLiteral("<ok>"));
    rig.clock->advance(60'000);
    QCOMPARE(outcomeOf(rig.manager.preHandshakeSignalROnResume()), QStringLiteral("<ok>"));
    QCOMPARE(rig.server.issued.size(), 3);
}

void TestCryptoSessionManager::hubOriginRules_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("origin");
    // Two things are normalised: the host goes to lower case, and port 443 is dropped because it
    // is the default for https.
    QTest::newRow("default port dropped")
        << QStringLiteral("https://Hub.Example:443/imapi") << QStringLiteral("https://hub.example");
    QTest::newRow("port kept") << QStringLiteral("http://10.1.2.3:8080/a/b?c=d")
                               << QStringLiteral("http://10.1.2.3:8080");
    QTest::newRow("ipv6") << QStringLiteral("http://[::1]:5000/imapi") << QStringLiteral("http://[::1]:5000");
    // Only http and https addresses have an origin to cut out. Any other text comes back whole
    // apart from the blanks around it, so the path /x stays.
    QTest::newRow("no http origin") << QStringLiteral(" wss://hub/x ") << QStringLiteral("wss://hub/x");
    QTest::newRow("not an address") << QStringLiteral("hub") << QStringLiteral("hub");
}

void TestCryptoSessionManager::hubOriginRules() {
    QFETCH(QString, address);
    QFETCH(QString, origin);
    QCOMPARE(CryptoSessionManager::signalRCryptoOriginOf(address), origin);

    // Same origin keeps the hub session; another origin drops it.
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    QCOMPARE(outcomeOf(rig.manager.handshakeSignalR()), QStringLiteral("<ok>"));
    // The same place written with a slash at the end. The text differs but the origin does not,
    // and the origin decides whether the session is kept.
    rig.manager.initSignalR(rig.server.origin() + QStringLiteral("/imapi/"));
    QVERIFY(rig.manager.signalRSessionId().has_value());
    rig.manager.initSignalR(address);
    QVERIFY(!rig.manager.signalRSessionId().has_value());
    QCOMPARE(*rig.manager.signalROrigin(), origin);
    // The base URL keeps the address as given, only trimmed, with its path and query; the
    // normalised form is kept separately as the origin.
    QCOMPARE(rig.manager.signalRBaseUrl(), address.trimmed());
}

// Unlike the REST side, the hub does not remember "disabled" for good: each new connection asks
// the service once more, so encryption can come on without a restart.
void TestCryptoSessionManager::hubDisabledIsAskedAgainPerConnection() {
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    rig.server.enabled = false;
    QCOMPARE(outcomeOf(rig.manager.prepareSignalRConnection()), QStringLiteral("<ok>"));
    QVERIFY(!rig.manager.signalREnabled());
    QVERIFY(rig.server.issued.isEmpty());
    // Sealing must fail rather than pass the payload on in plain text. Resuming, by contrast,
    // reports success and does nothing.
    TaskProbe<QString> sealed(rig.manager.encryptSignalRPayload(Json::array(), QStringLiteral("signalr:X")));
    QCOMPARE(outcome(sealed), QStringLiteral("Crypto disabled"));
    QCOMPARE(outcomeOf(rig.manager.preHandshakeSignalROnResume()), QStringLiteral("<ok>"));
    QVERIFY(rig.server.issued.isEmpty());

    rig.server.enabled = true;
    QCOMPARE(outcomeOf(rig.manager.prepareSignalRConnection()), QStringLiteral("<ok>"));
    QVERIFY(rig.manager.signalREnabled());
    QCOMPARE(rig.manager.signalRSessionId()->size(), 32);
}

// The kind column names a way of building the response; the test body turns it into headers and a
// body. Most rows expect the same JSON, so that only the wrapping differs.
void TestCryptoSessionManager::parseResponse_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // JSON text, "<none>" or an error text
    QTest::newRow("sealed content type with charset")
        << QStringLiteral("enc-type") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("lower-case x-enc") << QStringLiteral("x-enc") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("wrapped envelope") << QStringLiteral("wrapped") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("empty aad") << QStringLiteral("empty-aad") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("service aad") << QStringLiteral("service-aad") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("plain json") << QStringLiteral("plain") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("plain latin-1") << QStringLiteral("latin1") << QStringLiteral(R"({"a":"é"})");
    QTest::newRow("sealed empty body") << QStringLiteral("sealed-empty") << QStringLiteral("<none>");
    QTest::newRow("plain empty body") << QStringLiteral("plain-empty") << QStringLiteral("<none>");
    QTest::newRow("plain not json") << QStringLiteral("not-json") << QStringLiteral("<throws>");
    QTest::newRow("unknown session") << QStringLiteral("unknown-sid") << QStringLiteral("SessionId mismatch");
}

void TestCryptoSessionManager::parseResponse() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    Rig rig;
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString sid = *rig.manager.sessionId();
    const QByteArray body = QStringLiteral(R"({"a":"é"})").toUtf8();
    HttpResponse response;
    if (kind == QLatin1String("enc-type")) {
        // A charset parameter follows the media type, and the reply must still be recognised as
        // sealed; comparing the whole header value would miss it.
        response = rig.sealedReply(sid, body, "application/vnd.qv.enc+json; charset=utf-8");
    } else if (kind == QLatin1String("x-enc")) {
        response = rig.sealedReply(sid, body, "application/json", true);
    } else if (kind == QLatin1String("wrapped")) {
        response = rig.sealedReply(sid, body, "application/vnd.qv.enc+json");
        // The added text holds no braces. Cleaning keeps what lies between the first "{" and the
        // last "}", so extra braces here would change what is parsed.
        response.body = "\xef\xbb\xbf \n junk" + response.body + "tail \n";
    } else if (kind == QLatin1String("empty-aad") || kind == QLatin1String("service-aad")) {
        // The manager is never told "rest:reply". For REST replies it has to take the associated
        // data from the envelope itself, whereas decryptSignalRPayload() is given the value it
        // must find.
        const QByteArray aad = kind == QLatin1String("service-aad") ? QByteArray("rest:reply") : QByteArray();
        response = rig.sealedReply(sid, body, "application/json", true, aad);
        auto envelope = Json::parse(response.body.toStdString());
        if (aad.isEmpty()) {
            // The envelope was sealed without associated data, so an empty field has to count as
            // an absent one, or authentication would fail.
            envelope["aad"] = "";
        }
        response.body = QByteArray::fromStdString(envelope.dump());
    } else if (kind == QLatin1String("unknown-sid")) {
        response = rig.sealedReply(sid, body, "application/json", true);
        auto envelope = Json::parse(response.body.toStdString());
        // Only the id changes; key, ciphertext and tag remain good. The expected error is
        // therefore about the session, not about authentication.
        envelope["sessionId"] = "someone-else";
        response.body = QByteArray::fromStdString(envelope.dump());
    } else {
        response.statusCode = 200;
        response.headers.append(
            qMakePair(QByteArray("Content-Type"),
                      QByteArray(kind == QLatin1String("latin1") ? "text/plain" : "application/json")));
        if (kind == QLatin1String("sealed-empty")) {
            response.headers.append(qMakePair(QByteArray("X-Enc"), QByteArray("1")));
        } else if (kind == QLatin1String("plain") || kind == QLatin1String("not-json")) {
            response.body = kind == QLatin1String("plain") ? body : QByteArray("<html>");
        } else if (kind == QLatin1String("latin1")) {
            // In Latin-1 the é is the single byte 0xE9, and followed by a quote that is not valid
            // UTF-8. The reply must then be read as Latin-1 and give the same text as the UTF-8
            // rows.
            response.body = QStringLiteral(R"({"a":"é"})").toLatin1();
        }
    }
    QString got;
    try {
        const auto value = rig.manager.parseResponse(response);
        got = value ? QString::fromStdString(value->dump()) : QStringLiteral("<none>");
    } catch (const std::exception& e) {
        // For "<throws>" any exception will do, since the text comes from the JSON parser.
        // Elsewhere the message itself is compared, so an unexpected error shows up in the output.
        got = expected == QLatin1String("<throws>") ? expected : QString::fromUtf8(e.what());
    }
    QCOMPARE(got, expected);
}

// Checks both directions of hub traffic. Outgoing arguments are opened with the server's key, and
// incoming events are sealed with it, each bound to its method or event name as associated data.
void TestCryptoSessionManager::hubPayloadSealAndOpen() {
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    // The first seal starts the hub handshake by itself.
    const Json args = Json::parse(R"([{"to":7,"text":"hi"}, 3])");
    const QString sealed = runTask(
        rig.manager.encryptSignalRPayload(args, QStringLiteral("signalr:SubscribeSendPrivateMessage")));
    const QString hubId = *rig.manager.signalRSessionId();
    const Json envelope = Json::parse(sealed.toStdString());
    // The envelope carries the associated data as base64 text, so the expected name is encoded
    // before comparing.
    QCOMPARE(envelope["aad"].get<std::string>(),
             QByteArray("signalr:SubscribeSendPrivateMessage").toBase64().toStdString());
    QCOMPARE(envelope["sessionId"].get<std::string>(), hubId.toStdString());
    // Only the hub session's id and key are filled in, so the envelope can be opened under that
    // session alone.
    const EnvelopeKeys serverKeys{hubId, rig.server.keyFor(hubId), {}, {}};
    QCOMPARE(CryptoEnvelope::open(sealed, serverKeys), QByteArray::fromStdString(args.dump()));
    // An empty name means no associated data, and the field is then left out rather than written
    // as an empty string.
    QVERIFY(!Json::parse(runTask(rig.manager.encryptSignalRPayload(Json::object(), QString())).toStdString())
                 .contains("aad"));

    // An event from the service, as text and as decoded JSON.
    const QString event = QStringLiteral("signalr:event:ReceivePrivateMessage");
    const Json fromService = CryptoEnvelope::seal(rig.server.keyFor(hubId), hubId, QStringLiteral("kid-1"),
                                                  R"({"id":1})", event.toUtf8());
    QCOMPARE(rig.manager.decryptSignalRPayload(QString::fromStdString(fromService.dump()), event)->dump(),
             std::string(R"({"id":1})"));
    QCOMPARE(rig.manager.decryptSignalRPayload(fromService, event)->dump(), std::string(R"({"id":1})"));
    // The third form: a JSON string whose content is the envelope's text. It has to be unpacked
    // once more than the decoded object above.
    QCOMPARE(rig.manager.decryptSignalRPayload(Json(fromService.dump()), event)->dump(),
             std::string(R"({"id":1})"));
    // A sealed empty plaintext is genuine but carries nothing, so the result has no value, just as
    // for blank text that is no envelope at all. Neither is an error.
    const Json empty =
        CryptoEnvelope::seal(rig.server.keyFor(hubId), hubId, QStringLiteral("kid-1"), "", event.toUtf8());
    QVERIFY(!rig.manager.decryptSignalRPayload(empty, event).has_value());
    QVERIFY(!rig.manager.decryptSignalRPayload(QStringLiteral(" \n"), event).has_value());
}

// The rows pin the order of checks as well as their texts: associated data first, then the session
// and the tag, and the plaintext's encoding last.
void TestCryptoSessionManager::hubPayloadRefusals_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("other event, tampered: aad checked first")
        << QStringLiteral("other-event") << QStringLiteral("AAD mismatch");
    QTest::newRow("no aad") << QStringLiteral("no-aad") << QStringLiteral("AAD missing");
    QTest::newRow("not an object") << QStringLiteral("array") << QStringLiteral("AAD missing");
    QTest::newRow("tampered") << QStringLiteral("tampered")
                              << QString::fromLatin1(CryptoEnvelope::authenticationFailed);
    QTest::newRow("plaintext not utf-8")
        << QStringLiteral("bad-utf8")
        << QStringLiteral(
               "SignalR decrypt plaintext is not valid UTF-8: Invalid UTF-8: malformed byte sequence");
    // The manager holds this session too, but for REST. Hub payloads are matched against hub
    // sessions only.
    QTest::newRow("rest session id") << QStringLiteral("rest-sid") << QStringLiteral("SessionId mismatch");
}

void TestCryptoSessionManager::hubPayloadRefusals() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    Rig rig;
    rig.manager.initSignalR(rig.hubAddress());
    QCOMPARE(outcomeOf(rig.manager.handshakeSignalR()), QStringLiteral("<ok>"));
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString hubId = *rig.manager.signalRSessionId();
    const QString event = QStringLiteral("signalr:event:ReceivePrivateMessage");
    const QByteArray plaintext =
        kind == QLatin1String("bad-utf8") ? QByteArray("\"\xc3\x28\"") : QByteArray("{}");
    const QString sealedUnder = kind == QLatin1String("rest-sid") ? *rig.manager.sessionId() : hubId;
    const QByteArray aad = kind == QLatin1String("other-event")
                               ? QByteArray("signalr:event:ReceiveGroupMessage")
                           : kind == QLatin1String("no-aad") ? QByteArray()
                                                             : event.toUtf8();
    Json envelope = CryptoEnvelope::seal(rig.server.keyFor(sealedUnder), sealedUnder, QStringLiteral("kid-1"),
                                         plaintext, aad);
    if (kind == QLatin1String("other-event") || kind == QLatin1String("tampered")) {
        // The false tag has the proper 16 bytes, so the refusal comes from authentication and not
        // from a wrong length. For "other-event" it proves the order: had the tag been checked
        // first, the error would be a different one.
        envelope["tag"] = QByteArray(16, 'x').toBase64().toStdString();
    }
    // Cleaning keeps the first "{" to the last "}", so only a payload without an object is "not an object".
    const Json payload = kind == QLatin1String("array") ? Json::array({1, 2}) : envelope;
    QCOMPARE(thrownBy([&] { (void)rig.manager.decryptSignalRPayload(payload, event); }), error);
}

void TestCryptoSessionManager::sendSealsPostBody() {
    Rig rig;
    const Json body = Json::parse(R"({"text":"你好","n":1})");
    // No handshake was made before, so this send has to set up the session by itself before it can
    // seal the body.
    const HttpResponse response =
        runTask(rig.manager.send(QStringLiteral("POST"), QStringLiteral("/chat/send?x=1"),
                                 {{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}}, body));
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(rig.server.requests.size(), 1);
    const auto& request = rig.server.requests[0];
    QCOMPARE(request.path, QByteArray("/chatapi/chat/send?x=1"));
    QCOMPARE(request.header("X-Enc"), QByteArray("1"));
    QCOMPARE(request.header("X-Enc-Kid"), QByteArray("kid-1"));
    QCOMPARE(request.header("X-Enc-SessionId"), rig.manager.sessionId()->toLatin1());
    // The sealed request still goes out as plain application/json; it is the X-Enc headers that
    // mark it as encrypted.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    const Json envelope = Json::parse(request.body.toStdString());
    QCOMPARE(envelope["ver"].get<std::string>(), std::string("1"));
    QVERIFY(!envelope.contains("aad"));
    // Measured after decoding, because base64 is longer: 12 bytes take 16 characters and the
    // 16-byte tag below takes 24.
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(envelope["nonce"].get<std::string>())).size(),
             12);
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(envelope["tag"].get<std::string>())).size(),
             16);
    const EnvelopeKeys serverKeys{
        *rig.manager.sessionId(), rig.server.keyFor(*rig.manager.sessionId()), {}, {}};
    // The service must recover the compact JSON text byte for byte, including the Chinese
    // characters as UTF-8.
    QCOMPARE(CryptoEnvelope::open(QString::fromUtf8(request.body), serverKeys),
             QByteArray::fromStdString(body.dump()));

    // The same body sealed again gives another nonce and ciphertext.
    runTask(rig.manager.send(QStringLiteral("POST"), QStringLiteral("/chat/send"), {}, body));
    const Json again = Json::parse(rig.server.requests[1].body.toStdString());
    QVERIFY(again["nonce"] != envelope["nonce"] && again["ciphertext"] != envelope["ciphertext"]);
}

void TestCryptoSessionManager::sendMethodsAndHeaders_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QString>("outcome"); // the method on the wire, or the error
    QTest::newRow("GET drops a body") << QStringLiteral("GET") << true << QStringLiteral("GET");
    QTest::newRow("lower-case get") << QStringLiteral("get") << false << QStringLiteral("GET");
    QTest::newRow("DELETE without body") << QStringLiteral("DELETE") << false << QStringLiteral("DELETE");
    QTest::newRow("DELETE with body") << QStringLiteral("delete") << true << QStringLiteral("DELETE");
    QTest::newRow("PUT") << QStringLiteral("Put") << true << QStringLiteral("PUT");
    // The error repeats the method as the caller wrote it, which the "patch" row below shows,
    // although accepted methods are put on the wire in capitals.
    QTest::newRow("PATCH") << QStringLiteral("PATCH") << true << QStringLiteral("Unsupported method: PATCH");
    QTest::newRow("patch as written")
        << QStringLiteral("patch") << false << QStringLiteral("Unsupported method: patch");
}

void TestCryptoSessionManager::sendMethodsAndHeaders() {
    QFETCH(QString, method);
    QFETCH(bool, withBody);
    // This local hides the outcome() helper inside the function, so the probe is asked directly
    // below.
    QFETCH(QString, outcome);
    Rig rig;
    // The caller tries to set x-enc to 0 in lower case. The manager's own value must win whatever
    // the spelling, or a sealed body could be announced as plain.
    const QMap<QString, QString> headers{{QStringLiteral("x-enc"), QStringLiteral("0")},
                                         {QStringLiteral("Accept"), QStringLiteral("application/json")}};
    TaskProbe<HttpResponse> probe(
        rig.manager.send(method, QStringLiteral("/p"), headers,
                         withBody ? std::optional<Json>(Json{{"k", 1}}) : std::nullopt));
    QVERIFY(probe.waitDone());
    if (outcome.startsWith(QLatin1String("Unsupported"))) {
        QCOMPARE(probe.errorText(), outcome);
        // An unsupported method is refused before any request goes to the service, with or without
        // a body.
        QVERIFY(rig.server.requests.isEmpty());
        return;
    }
    QVERIFY2(!probe.failed(), qPrintable(probe.errorText()));
    QCOMPARE(rig.server.requests.size(), 1);
    const auto& request = rig.server.requests[0];
    QCOMPARE(QString::fromLatin1(request.method), outcome);
    QCOMPARE(request.header("X-Enc"), QByteArray("1"));
    QCOMPARE(request.header("X-Enc-SessionId"), rig.manager.sessionId()->toLatin1());
    QCOMPARE(request.header("X-Enc-Kid"), QByteArray("kid-1"));
    // GET is the only accepted method that loses its body. DELETE and PUT keep theirs, and the
    // JSON content type appears exactly when a body is sent.
    const bool bodySent = withBody && outcome != QLatin1String("GET");
    QCOMPARE(!request.body.isEmpty(), bodySent);
    QCOMPARE(request.header("Content-Type") == "application/json", bodySent);
}

// With one drop the second attempt succeeds. With two, both attempts are used up and the error
// reaches the caller.
void TestCryptoSessionManager::sendRetriesOnceOnSocketError_data() {
    QTest::addColumn<int>("drops");
    QTest::addColumn<bool>("beforeAnswer");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("one drop") << 1 << false << true;
    QTest::newRow("two drops") << 2 << false << false;
    // The HTTP client's own resends of the request do not count as attempts.
    QTest::newRow("one drop before the answer") << 1 << true << true;
    QTest::newRow("two drops before the answer") << 2 << true << false;
}

void TestCryptoSessionManager::sendRetriesOnceOnSocketError() {
    QFETCH(int, drops);
    QFETCH(bool, beforeAnswer);
    QFETCH(bool, succeeds);
    Rig rig;
    // Done beforehand so that the first attempt runs under a known session, whose id is compared
    // with the requests below.
    QCOMPARE(outcomeOf(rig.manager.handshake()), QStringLiteral("<ok>"));
    const QString before = *rig.manager.sessionId();
    rig.server.dropOther = drops;
    rig.server.cutBeforeAnswer = beforeAnswer;
    TaskProbe<HttpResponse> probe(
        rig.manager.send(QStringLiteral("POST"), QStringLiteral("/p"), {}, Json{{"a", 1}}));
    QVERIFY(probe.waitDone());
    QCOMPARE(!probe.failed(), succeeds);
    if (!succeeds) {
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(probe.error()));
    }
    // Exactly one reset: one new public key and one new handshake before the second attempt.
    QCOMPARE(rig.server.requests.size(), 2);
    QCOMPARE(rig.server.publicKeyRequests, 2);
    QCOMPARE(rig.server.issued.size(), 2);
    QCOMPARE(rig.server.requests[0].header("X-Enc-SessionId"), before.toLatin1());
    // The second attempt carries the new session's id, so the body cannot simply be sent again; it
    // has to be sealed afresh after the reset.
    QCOMPARE(rig.server.requests[1].header("X-Enc-SessionId"), rig.server.issued[1].sessionId.toLatin1());
    // A reset, unlike a renewal, leaves no previous session behind.
    QVERIFY(!rig.manager.previousSessionId().has_value());
}

// A 500 is an answer, not a socket error. It is handed back with its status and body instead of
// being thrown, and it causes neither a retry nor a new handshake.
void TestCryptoSessionManager::sendReturnsHttpErrorsUnchanged() {
    Rig rig;
    rig.server.otherStatus = 500;
    rig.server.otherBody = R"({"code":500})";
    const HttpResponse response = runTask(rig.manager.send(QStringLiteral("GET"), QStringLiteral("/p")));
    QCOMPARE(response.statusCode, 500);
    QCOMPARE(response.body, QByteArray(R"({"code":500})"));
    QCOMPARE(rig.server.requests.size(), 1);
    QCOMPARE(rig.server.issued.size(), 1);
}

// The class with Q_OBJECT is declared in this source file rather than in a header, so its moc
// output is included after it; without that the meta-object, and with it the list of test slots,
// would be undefined.
PELORA_TEST_GUILESS_MAIN(TestCryptoSessionManager)
#include "crypto_session_manager_test.moc"

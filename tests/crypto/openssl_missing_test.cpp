// libcrypto loads on first use. Pointed at a file that does not exist, every entry that needs it fails with
// "OpenSSL is not available: <reason>" and the process goes on. An executable of its own: a library that
// loaded once stays loaded, so nothing may load it here before the first case.

#include "configs/app_config.h"
#include "configs/server.h"
#include "fake_key_server.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "session/common_util.h"
#include "session/http_util.h"
#include "support/crypto_fixtures.h"
#include "support/in_memory_preferences.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_envelope.h"
#include "utils/crypto_session_manager.h"
#include "utils/lazy_library.h"
#include "utils/openssl_library.h"
#include "utils/pem_key.h"
#include "utils/rsa_oaep_wrap.h"

#include <QTest>

#include <functional>
#include <memory>

using crypto_fixtures::readFixture;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(std::function<void()>)

namespace {

const QString kMissingFile = QStringLiteral("libpelora-no-such-crypto.so.3");
const QString kUnavailable = QStringLiteral("OpenSSL is not available: ");

// The text a failure should carry: the library's own sentence, naming the file it could not load.
bool namesTheMissingLibrary(const QString& error) {
    return error.startsWith(kUnavailable) && error.contains(kMissingFile);
}

QString missingThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<ok>");
}

template <typename T> QString failureOf(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<not done>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

QByteArray filled(int n, char c) {
    return QByteArray(n, c);
}

// A well-formed envelope under session "s1" (bound to `aad` when given): opening it gets as far as the
// cipher.
QByteArray envelopeText(const QByteArray& aad = {}) {
    QByteArray text = "{\"sessionId\":\"s1\",\"kid\":\"k\",\"ver\":\"1\",\"nonce\":\"" +
                      filled(12, 'n').toBase64() + "\",\"ciphertext\":\"" + QByteArray("hello").toBase64() +
                      "\",\"tag\":\"" + filled(16, 't').toBase64() + '"';
    if (!aad.isEmpty()) {
        text += ",\"aad\":\"" + aad.toBase64() + '"';
    }
    return text + '}';
}

using MissingRig = KeyServiceRig;

} // namespace

class TestOpenSslMissing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void entriesFailWithTheReason_data();
    void entriesFailWithTheReason();
    void sealedRequestFailsBeforeTheHandshake();
    void hubSessionFailsTheSame();
    void restCallGetsTheErrorAsItsAnswer();
};

void TestOpenSslMissing::initTestCase() {
    OpenSslLibrary::library().setFileNames({kMissingFile});
    QString error;
    QVERIFY(!OpenSslLibrary::library().ensureLoaded(&error));
    QVERIFY2(namesTheMissingLibrary(error), qPrintable(error));
}

void TestOpenSslMissing::entriesFailWithTheReason_data() {
    QTest::addColumn<std::function<void()>>("entry");
    const QByteArray key = filled(CryptoEnvelope::keyBytes, 'k');
    const QByteArray nonce = filled(CryptoEnvelope::nonceBytes, 'n');
    QTest::newRow("random bytes") << std::function<void()>([] { CryptoEnvelope::randomBytes(12); });
    QTest::newRow("seal") << std::function<void()>(
        [key] { CryptoEnvelope::sealText(key, QStringLiteral("s1"), QStringLiteral("k"), "hello", "aad"); });
    QTest::newRow("raw encrypt") << std::function<void()>([key, nonce] {
        QByteArray ciphertext;
        QByteArray tag;
        CryptoEnvelope::aesGcmEncrypt(key, nonce, "hello", {}, &ciphertext, &tag);
    });
    QTest::newRow("open") << std::function<void()>([key] {
        EnvelopeKeys keys;
        keys.sessionId = QStringLiteral("s1");
        keys.key = key;
        CryptoEnvelope::open(QByteArrayView(envelopeText()), keys);
    });
    QTest::newRow("wrap with a PEM key") << std::function<void()>(
        [key] { RsaOaepWrap::encryptWithPem(readFixture(QStringLiteral("rsa2048_spki.pem")), key); });
    QTest::newRow("wrap with modulus and exponent") << std::function<void()>([key] {
        const QString pem = readFixture(QStringLiteral("rsa2048_pkcs1.pem"));
        RsaOaepWrap::encryptWithNumbers(PemKey::parsePkcs1RsaPublicKeyDer(PemKey::bodyBytes(pem)), key);
    });
    QTest::newRow("wrap chain") << std::function<void()>([key] {
        // The whole chain gives the library's reason, not four failed attempts.
        const QString error = failureOf(RsaOaepWrap::wrap(readFixture(QStringLiteral("rsa2048_spki.pem")),
                                                          key, RsaOaepWrap::Report::Rest));
        throw std::runtime_error(error.toStdString());
    });
    QTest::newRow("message id") << std::function<void()>([] { CommonUtil::generateClientMessageId(); });
}

void TestOpenSslMissing::entriesFailWithTheReason() {
    QFETCH(std::function<void()>, entry);
    const QString error = missingThrownBy(entry);
    QVERIFY2(namesTheMissingLibrary(error), qPrintable(error));
    QCOMPARE(error, OpenSslLibrary::library().failure());
}

void TestOpenSslMissing::sealedRequestFailsBeforeTheHandshake() {
    MissingRig rig;
    LogCapture log;
    const QString error = failureOf(
        rig.manager.send(QStringLiteral("POST"), QStringLiteral("/chat/send"), {}, Json{{"text", "hello"}}));
    QVERIFY2(namesTheMissingLibrary(error), qPrintable(error));
    QVERIFY(log.contains(QStringLiteral("[Crypto] ") + kUnavailable));
    // The key was asked for, but nothing was exchanged and nothing went out unsealed.
    QCOMPARE(rig.server.publicKeyRequests, 1);
    QVERIFY(rig.server.issued.isEmpty());
    QVERIFY(rig.server.requests.isEmpty());
    QVERIFY(!rig.manager.hasValidSession());

    // The next request fails the same way, from the remembered failure.
    const QString again = failureOf(rig.manager.send(QStringLiteral("GET"), QStringLiteral("/players/info")));
    QCOMPARE(again, error);
    QVERIFY(rig.server.requests.isEmpty());
}

void TestOpenSslMissing::hubSessionFailsTheSame() {
    MissingRig rig;
    rig.manager.initSignalR(rig.server.origin() + QStringLiteral("/imapi"));
    const QString error =
        failureOf(rig.manager.encryptSignalRPayload(Json{{"text", "hello"}}, QStringLiteral("SendMessage")));
    QVERIFY2(namesTheMissingLibrary(error), qPrintable(error));
    QVERIFY(rig.server.issued.isEmpty());
    QVERIFY(!rig.manager.hasValidSignalRSession());
    // An event cannot be opened either: it is refused as an unreadable one is, with the reason.
    EnvelopeKeys keys;
    keys.sessionId = QStringLiteral("s1");
    keys.key = filled(CryptoEnvelope::keyBytes, 'k');
    const Json event = envelopeText("ReceiveMessage").toStdString();
    const QString opening = missingThrownBy([&] {
        (void)CryptoSessionManager::openSignalRPayload(event, QStringLiteral("ReceiveMessage"), keys);
    });
    QVERIFY2(namesTheMissingLibrary(opening), qPrintable(opening));
}

void TestOpenSslMissing::restCallGetsTheErrorAsItsAnswer() {
    // The REST client's own failure path: an answer that failed, carrying the reason, logged.
    MissingRig rig;
    auto prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(prefs);
    AppConfig::setInstance(AppConfig({rig.server.origin()}, QString()));
    Server::resetBaseUrl();
    CryptoSessionManager::instance().reset();
    HttpUtil::resetForTests();
    LogCapture log;

    HttpUtil::PostOptions options;
    options.requireLogin = false;
    const ApiResponse<Json> answer = runTask(
        HttpUtil::post(QStringLiteral("/login/captcha"), Json::object(), &HttpUtil::keepJson, options));
    QVERIFY(!answer.success);
    QVERIFY2(answer.message.contains(kUnavailable + kMissingFile),
             qPrintable(answer.message));
    QVERIFY(log.contains(kUnavailable));
    QVERIFY(rig.server.requests.isEmpty());

    HttpUtil::resetForTests();
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    AppConfig::setInstance(AppConfig());
    Preferences::setInstance(nullptr);
}

PELORA_TEST_GUILESS_MAIN(TestOpenSslMissing)
#include "openssl_missing_test.moc"

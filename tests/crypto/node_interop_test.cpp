/*
 * Checks envelope sealing and key wrapping in both directions against scripts run under Node. In
 * one direction seal.js wraps a key and seals a text, and the client code opens the result; in the
 * other the client wraps and seals, and open.js reports what it recovered. Both use the same RSA
 * test key pair, and runNode carries JSON to the script's stdin and back from its stdout. Rows
 * with and without aad cover both envelope shapes.
 */
#include "main/test_registry.h"
#include "support/crypto_fixtures.h"
#include "support/run_task.h"
#include "support/test_paths.h"
#include "utils/crypto_envelope.h"
#include "utils/pem_key.h"
#include "utils/rsa_oaep_wrap.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

using crypto_fixtures::readFixture;
using Json = nlohmann::ordered_json;

namespace {

// Runs one of the Node scripts with `input` on stdin and returns its JSON output.
Json runNode(const QString& script, const Json& input) {
    QProcess node;
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")),
               {testSourcePath(QStringLiteral("tests/crypto/node/") + script)});
    if (!node.waitForStarted(10000)) {
        throw std::runtime_error("node did not start");
    }
    node.write(QByteArray::fromStdString(input.dump()));
    // Closing the channel gives the script end-of-file, without which one that reads stdin to its
    // end would wait until the timeout below.
    node.closeWriteChannel();
    // A timeout or a nonzero exit code becomes an exception carrying the script's stderr, so
    // output is parsed only after a clean exit.
    if (!node.waitForFinished(30000) || node.exitCode() != 0) {
        throw std::runtime_error("node failed: " + node.readAllStandardError().toStdString());
    }
    return Json::parse(node.readAllStandardOutput().toStdString());
}

} // namespace

// Wire formats checked against an implementation we did not write: Node's crypto.
class TestNodeInterop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void nodeSealedOpensInClient_data();
    void nodeSealedOpensInClient();
    void clientSealedOpensInNode_data();
    void clientSealedOpensInNode();
};

// A skip in initTestCase skips the whole class, so the cases can take it that findExecutable finds
// node.
void TestNodeInterop::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        QSKIP("node is not installed (scripts/install-deps.sh installs nodejs)");
    }
}

void TestNodeInterop::nodeSealedOpensInClient_data() {
    QTest::addColumn<QString>("aad");
    QTest::newRow("rest body, no aad") << QString();
    QTest::newRow("hub event") << QStringLiteral("signalr:event:ReceivePrivateMessage");
}

void TestNodeInterop::nodeSealedOpensInClient() {
    QFETCH(QString, aad);
    const QString plaintext = QStringLiteral(R"({"text":"你好, world","n":42})");
    Json input;
    input["publicKeyPem"] = readFixture(QStringLiteral("rsa2048_spki.pem")).toStdString();
    input["sessionId"] = "node-session";
    input["kid"] = "kid-node";
    input["plaintext"] = plaintext.toStdString();
    // The field is left out rather than sent empty, so the script can tell "no aad" from an aad of
    // no length.
    if (!aad.isEmpty()) {
        input["aad"] = aad.toStdString();
    }
    const Json out = runNode(QStringLiteral("seal.js"), input);

    // The script chose the session key, so it has to be recovered from wrappedKey with the private
    // key before the client can open anything.
    const QByteArray key = crypto_fixtures::oaepDecrypt(
        readFixture(QStringLiteral("rsa2048_private.pem")),
        QByteArray::fromBase64(QByteArray::fromStdString(out["wrappedKey"].get<std::string>())));
    QCOMPARE(key.size(), 32);
    const EnvelopeKeys keys{QStringLiteral("node-session"), key, {}, {}};
    const QString envelope = QString::fromStdString(out["envelope"].dump());
    QCOMPARE(QString::fromUtf8(CryptoEnvelope::open(envelope, keys)), plaintext);
    // An envelope names its aad exactly when one was given: absent in the first row, present in
    // the second.
    QCOMPARE(out["envelope"].contains("aad"), !aad.isEmpty());
}

void TestNodeInterop::clientSealedOpensInNode_data() {
    QTest::addColumn<QString>("storedKey"); // the form the attempt chain starts from
    QTest::addColumn<QString>("aad");
    QTest::newRow("spki, rest body") << QStringLiteral("rsa2048_spki.pem") << QString();
    QTest::newRow("pkcs1, hub invocation")
        << QStringLiteral("rsa2048_pkcs1.pem") << QStringLiteral("signalr:SubscribeSendPrivateMessage");
}

void TestNodeInterop::clientSealedOpensInNode() {
    QFETCH(QString, storedKey);
    QFETCH(QString, aad);
    const QByteArray key = CryptoEnvelope::randomBytes(32);
    // Both stored forms go through toPkcs8PublicKeyPem first, so the rows check that either one
    // leads to a key the script can unwrap.
    const QByteArray wrapped = runTask(RsaOaepWrap::wrap(PemKey::toPkcs8PublicKeyPem(readFixture(storedKey)),
                                                         key, RsaOaepWrap::Report::Rest));
    // Non-ASCII text makes a mistake in UTF-8 handling show up as a byte difference in the
    // comparison below.
    const QByteArray plaintext = QStringLiteral(R"([{"to":7,"text":"ünïcode ✓"}])").toUtf8();
    const Json envelope =
        CryptoEnvelope::seal(key, QStringLiteral("sid"), QStringLiteral("kid"), plaintext, aad.toUtf8());

    Json input;
    input["privateKeyPem"] = readFixture(QStringLiteral("rsa2048_private.pem")).toStdString();
    input["wrappedKey"] = wrapped.toBase64().toStdString();
    // The envelope travels as a string holding JSON, not as a nested object, whereas seal.js
    // returns its envelope as an object.
    input["envelope"] = envelope.dump();
    const Json out = runNode(QStringLiteral("open.js"), input);
    QCOMPARE(QByteArray::fromStdString(out["plaintext"].get<std::string>()), plaintext);
    // The script reports a missing aad as null, so the two cases need different checks.
    if (aad.isEmpty()) {
        QVERIFY(out["aad"].is_null());
    } else {
        QCOMPARE(QString::fromStdString(out["aad"].get<std::string>()), aad);
    }
}

PELORA_TEST_GUILESS_MAIN(TestNodeInterop)
#include "node_interop_test.moc"

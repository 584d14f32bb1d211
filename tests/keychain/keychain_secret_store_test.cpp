#include "platform/secret_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

// The keyring store against a real secret service: run through run_with_keyring.sh, which gives the
// process its own bus with a fresh, unlocked keyring.
class KeychainSecretStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip();
    void concurrentFirstOperations();
    void servicesAreSeparate();
};

void KeychainSecretStoreTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("PELORA_KEYRING_TMP"), "start this test through run_with_keyring.sh");
}

void KeychainSecretStoreTest::roundTrip() {
    LogCapture log;
    KeychainSecretStore store(QStringLiteral("pelora-test"));

    QVERIFY(runTask(store.read("user_token")).isMissing());
    QVERIFY(runTask(store.write("user_token", "first-secret")).isOk());
    QVERIFY2(!store.isUsingFile(), "the keyring on the test bus was not used");

    SecretResult read = runTask(store.read("user_token"));
    QVERIFY(read.isOk());
    QCOMPARE(read.value, QString("first-secret"));

    // Another store object sees it: the secret is in the keyring, not in this object's memory.
    KeychainSecretStore other(QStringLiteral("pelora-test"));
    QCOMPARE(runTask(other.read("user_token")).value, QString("first-secret"));

    QVERIFY(runTask(store.write("user_token", "second-秘密")).isOk());
    QCOMPARE(runTask(other.read("user_token")).value, QString("second-秘密"));

    // The remembered password may be empty; that is a stored value, not a missing one.
    QVERIFY(runTask(store.write("login_draft_password", "")).isOk());
    read = runTask(other.read("login_draft_password"));
    QVERIFY(read.isOk());
    QCOMPARE(read.value, QString(""));

    QVERIFY(runTask(store.remove("user_token")).isOk());
    QVERIFY(runTask(other.read("user_token")).isMissing());
    QVERIFY(!runTask(store.remove("user_token")).isFailed());

    QVERIFY(!log.contains("readable by this user only"));
    QVERIFY(!log.contains("secret"));
}

void KeychainSecretStoreTest::concurrentFirstOperations() {
    LogCapture log;
    KeychainSecretStore store(QStringLiteral("pelora-test-concurrent"));
    // All start before the store has asked the bus for a keyring; all must wait for that answer.
    TaskProbe<SecretResult> a(store.write("a", "1"));
    TaskProbe<SecretResult> b(store.write("b", "2"));
    TaskProbe<SecretResult> c(store.read("c"));
    QVERIFY(a.waitDone() && b.waitDone() && c.waitDone());
    QVERIFY(a.value().isOk() && b.value().isOk());
    QVERIFY(c.value().isMissing());
    QCOMPARE(runTask(store.read("a")).value, QString("1"));
    QCOMPARE(runTask(store.read("b")).value, QString("2"));
    QVERIFY(!store.isUsingFile());
    QVERIFY(!log.contains("readable by this user only"));
}

void KeychainSecretStoreTest::servicesAreSeparate() {
    KeychainSecretStore first(QStringLiteral("pelora-test-one"));
    KeychainSecretStore second(QStringLiteral("pelora-test-two"));
    QVERIFY(runTask(first.write("user_token", "one")).isOk());
    QVERIFY(runTask(second.read("user_token")).isMissing());
}

QTEST_GUILESS_MAIN(KeychainSecretStoreTest)
#include "keychain_secret_store_test.moc"

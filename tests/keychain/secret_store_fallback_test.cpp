#include "platform/secret_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDirIterator>
#include <QFile>
#include <QTest>

// The keyring store where no keyring can be reached: run once without any session bus and once on a bus
// that has no secret service.
class SecretStoreFallbackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secretsStayInMemory();
};

namespace {

// Every file below the folders a clear-text fallback could write to.
QStringList filesContaining(const QByteArray& needle) {
    QStringList hits;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString root = qEnvironmentVariable(variable);
        if (root.isEmpty()) {
            continue;
        }
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) {
                hits << file.fileName();
            }
        }
    }
    return hits;
}

} // namespace

void SecretStoreFallbackTest::secretsStayInMemory() {
    LogCapture log;
    KeychainSecretStore store(QStringLiteral("pelora-test"));

    // Several first operations at once: one probe, one warning.
    TaskProbe<SecretResult> write(store.write("user_token", "fallback-secret-9f2"));
    TaskProbe<SecretResult> read(store.read("login_refresh_token"));
    QVERIFY(write.waitDone() && read.waitDone());
    QVERIFY(write.value().isOk());
    QVERIFY(read.value().isMissing());
    QVERIFY(store.isUsingMemory());

    QCOMPARE(runTask(store.read("user_token")).value, QString("fallback-secret-9f2"));
    QVERIFY(runTask(store.remove("user_token")).isOk());
    QVERIFY(runTask(store.read("user_token")).isMissing());
    QVERIFY(runTask(store.write("user_token", "fallback-secret-9f2")).isOk());

    QCOMPARE(log.lines().filter("secrets are kept in memory for this session only").size(), 1);
    QVERIFY(log.lines().filter("[SecretStore]").size() == 1);
    QVERIFY(!log.contains("fallback-secret-9f2"));

    // For this session only: another store (as after a restart) has nothing, and nothing reached a file.
    KeychainSecretStore restarted(QStringLiteral("pelora-test"));
    QVERIFY(runTask(restarted.read("user_token")).isMissing());
    QCOMPARE(filesContaining("fallback-secret-9f2"), QStringList());
}

QTEST_GUILESS_MAIN(SecretStoreFallbackTest)
#include "secret_store_fallback_test.moc"

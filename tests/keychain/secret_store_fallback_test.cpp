#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "platform/secret_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/sample_messages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The keyring store where no keyring can be reached: run once without any session bus and once on a bus
// that has no secret service. Secrets then live in one file only the user can read.
class SecretStoreFallbackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secretsSurviveARestart();
    void fileOpenToOthersIsRefused_data();
    void fileOpenToOthersIsRefused();
    void messagesSurviveTwoRestarts();
};

namespace {

const QFileDevice::Permissions kAnyoneElse = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

// Every file below the folders the application writes to that holds `needle`.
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
                hits << QFileInfo(file.fileName()).canonicalFilePath();
            }
        }
    }
    hits.removeDuplicates();
    return hits;
}

// The process's file-creation mask, set for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

// The profile without a bus outlives a run: start from an empty data folder.
void SecretStoreFallbackTest::initTestCase() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!data.isEmpty());
    QVERIFY(QDir(data).removeRecursively());
}

void SecretStoreFallbackTest::secretsSurviveARestart() {
    // A mask that lets everyone read new files: owner-only must not rest on the user's mask.
    ScopedUmask openMask(0);
    int told = 0;
    SecretStore::setKeyringMissingListener([&told] { ++told; });
    LogCapture log;
    KeychainSecretStore store(QStringLiteral("pelora-test"));

    // Several first operations at once: one probe, one warning.
    TaskProbe<SecretResult> write(store.write("user_token", "fallback-secret-9f2"));
    TaskProbe<SecretResult> read(store.read("login_refresh_token"));
    QVERIFY(write.waitDone() && read.waitDone());
    QVERIFY(write.value().isOk());
    QVERIFY(read.value().isMissing());
    QVERIFY(store.isUsingFile());
    QCOMPARE(log.lines().filter("readable by this user only").size(), 1);
    QCOMPARE(told, 1);
    QVERIFY(SecretStore::isKeyringMissing());

    // In the application's data folder, readable and writable by this user alone.
    const QString path = store.filePath();
    QCOMPARE(QFileInfo(path).absolutePath(),
             QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(filesContaining("fallback-secret-9f2"), QStringList{QFileInfo(path).canonicalFilePath()});

    QCOMPARE(runTask(store.read("user_token")).value, QString("fallback-secret-9f2"));
    QVERIFY(runTask(store.write("login_draft_password", "")).isOk());

    // Another store over the same folder, as after a restart, finds everything; a removal there holds here.
    KeychainSecretStore restarted(QStringLiteral("pelora-test"));
    QCOMPARE(runTask(restarted.read("user_token")).value, QString("fallback-secret-9f2"));
    const SecretResult empty = runTask(restarted.read("login_draft_password"));
    QVERIFY(empty.isOk());
    QCOMPARE(empty.value, QString(""));
    QVERIFY(runTask(restarted.remove("user_token")).isOk());
    QVERIFY(runTask(store.read("user_token")).isMissing());
    QVERIFY(runTask(store.remove("user_token")).isMissing());
    // Services are kept apart in the one file.
    KeychainSecretStore other(QStringLiteral("pelora-test-other"));
    QVERIFY(runTask(other.read("login_draft_password")).isMissing());

    QCOMPARE(told, 1);
    QVERIFY(!log.contains("fallback-secret-9f2"));
    QCOMPARE(int(QFileInfo(path).permissions() & kAnyoneElse), 0);

    // A listener installed after the fact is told at once.
    int toldLate = 0;
    SecretStore::setKeyringMissingListener([&toldLate] { ++toldLate; });
    QCOMPARE(toldLate, 1);
    SecretStore::setKeyringMissingListener(nullptr);
}

void SecretStoreFallbackTest::fileOpenToOthersIsRefused_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("readable");
    QTest::newRow("owner only") << 0600 << true;
    QTest::newRow("owner read only") << 0400 << true;
    QTest::newRow("group may read") << 0640 << false;
    QTest::newRow("others may read") << 0604 << false;
    QTest::newRow("group may write") << 0620 << false;
    QTest::newRow("others may write") << 0602 << false;
}

void SecretStoreFallbackTest::fileOpenToOthersIsRefused() {
    QFETCH(int, mode);
    QFETCH(bool, readable);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    KeychainSecretStore store(QStringLiteral("pelora-test"), folder.path());
    QVERIFY(runTask(store.write("user_token", "kept-7c1")).isOk());
    QVERIFY(store.isUsingFile());
    QCOMPARE(QFileInfo(store.filePath()).absolutePath(), QDir(folder.path()).absolutePath());
    QCOMPARE(::chmod(QFile::encodeName(store.filePath()).constData(), mode_t(mode)), 0);

    LogCapture log;
    KeychainSecretStore restarted(QStringLiteral("pelora-test"), folder.path());
    const SecretResult read = runTask(restarted.read("user_token"));
    if (readable) {
        QCOMPARE(read.value, QString("kept-7c1"));
        return;
    }
    QVERIFY(read.isFailed());
    QVERIFY2(log.contains("secret file refused"), qPrintable(log.lines().join(u'\n')));
    QVERIFY(!log.contains("kept-7c1"));

    // A new secret does not join secrets others may have seen: the file is made anew, owner-only.
    QVERIFY(runTask(restarted.write("login_refresh_token", "fresh-2d8")).isOk());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(store.filePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(runTask(restarted.read("login_refresh_token")).value, QString("fresh-2d8"));
    QVERIFY(runTask(restarted.read("user_token")).isMissing());
}

// The message database key lives in the file too: two restarts later the rows written before open, and
// the database is not reset.
void SecretStoreFallbackTest::messagesSurviveTwoRestarts() {
    const QString room = QStringLiteral("direct:9");
    QTemporaryDir data;
    QTemporaryDir documents;
    QVERIFY(data.isValid() && documents.isValid());
    setDocumentsDirectoryOverride(documents.path());
    LogCapture log;
    for (int run = 0; run < 3; ++run) {
        // A new process: a new keyring store over the same data folder.
        SecretStore::setInstance(
            std::make_shared<KeychainSecretStore>(QStringLiteral("pelora-test"), data.path()));
        const std::shared_ptr<MessageLocalStore> store = runTask(MessageLocalStore::openForUser(7));
        QVERIFY(store);
        runTask(store->upsertMessage(
            testkit::textMessageAt(run + 1, 1000 * (run + 1), QStringLiteral("run %1").arg(run)), room));
        runTask(store->flushWrites());
        const auto page = runTask(store->fetchPage(7, 1, 20, room));
        QVERIFY(page);
        QCOMPARE(int(page->items.size()), run + 1);
        QStringList texts;
        for (const ChatMessage& message : page->items) {
            texts << message.text;
        }
        for (int earlier = 0; earlier <= run; ++earlier) {
            QVERIFY2(texts.contains(QStringLiteral("run %1").arg(earlier)), qPrintable(texts.join(u',')));
        }
        runTask(MessageLocalStore::close());
    }
    QVERIFY2(!log.contains("mismatch"), qPrintable(log.lines().join(u'\n')));
    SecretStore::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
}

QTEST_GUILESS_MAIN(SecretStoreFallbackTest)
#include "secret_store_fallback_test.moc"

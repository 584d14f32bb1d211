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
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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
    void aKeyringThatAppearsTakesTheFileSecrets();
    void historySurvivesTheKeyringComingAndGoing();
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

namespace {

// The file's entries of one service, as written.
QStringList fileKeys(const QString& path, const QString& service) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonObject mine = QJsonDocument::fromJson(file.readAll()).object().value(service).toObject();
    QStringList keys = mine.keys();
    keys.sort();
    return keys;
}

const QString kService = QStringLiteral("pelora-test");

} // namespace

// A start without a keyring kept its secrets in the file; the next start has one (a stand-in here). The
// secrets are found, move into the keyring and leave the file; one the keyring refuses stays readable.
void SecretStoreFallbackTest::aKeyringThatAppearsTakesTheFileSecrets() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    {
        KeychainSecretStore bare(kService, folder.path(), nullptr);
        QVERIFY(runTask(bare.write("user_token", "t-1")).isOk());
        QVERIFY(runTask(bare.write("chat_local_db_aes_v1_7", "k-7")).isOk());
        QVERIFY(runTask(bare.write("login_draft_password", "p-3")).isOk());
        QVERIFY(bare.isUsingFile());
    }
    KeychainSecretStore other(QStringLiteral("pelora-test-other"), folder.path(), nullptr);
    QVERIFY(runTask(other.write("user_token", "someone else's")).isOk());

    auto keyring = std::make_shared<InMemorySecretStore>();
    // The keyring refuses one secret for now: it stays in the file and is still read from there.
    keyring->failNext(InMemorySecretStore::Op::write, "login_draft_password", 2, "locked");
    KeychainSecretStore withKeyring(kService, folder.path(), keyring);
    QCOMPARE(runTask(withKeyring.read("chat_local_db_aes_v1_7")).value, QString("k-7"));
    QVERIFY(!withKeyring.isUsingFile());
    QCOMPARE(keyring->readNow("user_token").value, QString("t-1"));
    QCOMPARE(keyring->readNow("chat_local_db_aes_v1_7").value, QString("k-7"));
    QCOMPARE(fileKeys(withKeyring.filePath(), kService), QStringList{"login_draft_password"});
    QCOMPARE(runTask(withKeyring.read("login_draft_password")).value, QString("p-3"));
    QVERIFY(!keyring->contains("login_draft_password"));
    // Once the keyring takes it, a read moves it.
    QCOMPARE(runTask(withKeyring.read("login_draft_password")).value, QString("p-3"));
    QCOMPARE(keyring->readNow("login_draft_password").value, QString("p-3"));
    QCOMPARE(fileKeys(withKeyring.filePath(), kService), QStringList());
    // Another service's entries are not this store's to move.
    QCOMPARE(fileKeys(withKeyring.filePath(), QStringLiteral("pelora-test-other")),
             QStringList{"user_token"});

    // A secret written while no keyring could be reached, then found again with one: the file's copy is
    // the newer one and wins; a write with the keyring leaves no copy in the file.
    {
        KeychainSecretStore bare(kService, folder.path(), nullptr);
        QVERIFY(runTask(bare.write("user_token", "t-2")).isOk());
    }
    KeychainSecretStore again(kService, folder.path(), keyring);
    QCOMPARE(runTask(again.read("user_token")).value, QString("t-2"));
    QCOMPARE(keyring->readNow("user_token").value, QString("t-2"));
    QVERIFY(runTask(again.write("user_token", "t-3")).isOk());
    QCOMPARE(fileKeys(again.filePath(), kService), QStringList());
    QVERIFY(runTask(again.remove("user_token")).isOk());
    QVERIFY(runTask(again.read("user_token")).isMissing());
}

// The message database key follows the secrets: a keyring that appears finds the history of the start
// without it. A keyring that goes away takes its key out of reach for that start: the history is set aside
// under a dated name, not deleted, the user is told once and a new database works; with the keyring back,
// the newer history is read.
void SecretStoreFallbackTest::historySurvivesTheKeyringComingAndGoing() {
    const QString room = QStringLiteral("direct:9");
    QTemporaryDir data;
    QTemporaryDir documents;
    QVERIFY(data.isValid() && documents.isValid());
    setDocumentsDirectoryOverride(documents.path());
    QStringList told;
    MessageLocalStore::setDatabaseSetAsideListener([&told](const QString& name) { told << name; });
    auto keyring = std::make_shared<InMemorySecretStore>();
    const auto texts = [&](const std::shared_ptr<MessageLocalStore>& store) {
        QStringList shown;
        if (const auto page = runTask(store->fetchPage(7, 1, 20, room))) {
            for (const ChatMessage& message : page->items) {
                shown << message.text;
            }
        }
        shown.sort();
        return shown;
    };
    // One start: a new keyring store (or none) over the same folders, one message written.
    const auto start = [&](bool withKeyring, int id) {
        SecretStore::setInstance(
            std::make_shared<KeychainSecretStore>(kService, data.path(), withKeyring ? keyring : nullptr));
        std::shared_ptr<MessageLocalStore> store = runTask(MessageLocalStore::openForUser(7));
        if (store) {
            runTask(store->upsertMessage(testkit::textMessageAt(id, 1000 * id, QStringLiteral("m%1").arg(id)),
                                         room));
            runTask(store->flushWrites());
        }
        return store;
    };

    auto store = start(false, 1);
    QVERIFY(store);
    QCOMPARE(texts(store), QStringList{"m1"});
    runTask(MessageLocalStore::close());
    store = start(true, 2);
    QCOMPARE(texts(store), (QStringList{"m1", "m2"}));
    const QString keyringKeyBefore = keyring->readNow("chat_local_db_aes_v1_7").value;
    QVERIFY(!keyringKeyBefore.isEmpty());
    runTask(MessageLocalStore::close());
    QVERIFY(told.isEmpty());

    // The keyring is gone for one start.
    LogCapture log;
    store = start(false, 3);
    QCOMPARE(texts(store), QStringList{"m3"});
    QCOMPARE(told.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^messages_7\.unreadable-\d{8}-\d{6}\.db$)"))
                 .match(told.first())
                 .hasMatch(),
             qPrintable(told.first()));
    const QString setAside = QDir(chatDatabaseDirectory()).filePath(told.first());
    QVERIFY(QFileInfo(setAside).size() > 0);
    QVERIFY(log.contains("set aside as " + told.first()));
    runTask(MessageLocalStore::close());

    store = start(true, 4);
    QCOMPARE(texts(store), (QStringList{"m3", "m4"}));
    QCOMPARE(told.size(), 1);
    runTask(MessageLocalStore::close());

    // The set-aside history still opens with the key it was written under.
    QVERIFY(QFile::remove(chatDatabasePath(7)));
    QVERIFY(QFile::rename(setAside, chatDatabasePath(7)));
    auto original = std::make_shared<InMemorySecretStore>();
    original->writeNow("chat_local_db_aes_v1_7", keyringKeyBefore);
    SecretStore::setInstance(original);
    store = runTask(MessageLocalStore::openForUser(7));
    QCOMPARE(texts(store), (QStringList{"m1", "m2"}));
    runTask(MessageLocalStore::close());
    QCOMPARE(told.size(), 1);

    MessageLocalStore::setDatabaseSetAsideListener(nullptr);
    SecretStore::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
}

QTEST_GUILESS_MAIN(SecretStoreFallbackTest)
#include "secret_store_fallback_test.moc"

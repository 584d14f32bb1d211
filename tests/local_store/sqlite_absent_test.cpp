// Without SQLite on the machine the client goes on: opening a user's store fails with "SQLite is not
// available" in the log, and the conversation's pages come from the server. A process of its own, since a
// loaded library stays loaded.

#include "chat_repositories/chat_rig.h"
#include "local/app_database.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/message_local_store.h"
#include "local/sqlite_library.h"
#include "main/test_registry.h"
#include "repositories/chat_local_repository.h"
#include "utils/lazy_library.h"

#include "support/log_capture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace chattest;

namespace {

const QString kAbsent = QStringLiteral("libpelora-absent-sqlite.so.9");

// The text of what `task` failed with; empty when it did not fail.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class SqliteAbsentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void openingTheStoreFailsWithTheReason();
    void aConnectionMadeDirectlyFailsItsRequests();
    void chatPagesStillComeFromTheServer();

private:
    QTemporaryDir m_documents;
};

void SqliteAbsentTest::initTestCase() {
    QVERIFY(m_documents.isValid());
    setDocumentsDirectoryOverride(m_documents.path());
    sqliteLibrary().setFileNames({kAbsent});
}

void SqliteAbsentTest::cleanupTestCase() {
    setDocumentsDirectoryOverride(QString());
}

void SqliteAbsentTest::openingTheStoreFailsWithTheReason() {
    LogCapture logs;
    QVERIFY(!runTask(MessageLocalStore::openForUser(kAnn)));
    QVERIFY(!MessageLocalStore::current());
    QVERIFY2(logs.contains(QStringLiteral("MessageLocalStore.openForUser failed: SQLite is not available: ")),
             qPrintable(logs.lines().join(QLatin1Char('\n'))));
    // The reason names the file that was tried.
    QVERIFY(logs.contains(kAbsent));
    // Nothing of the user's data was made on disk.
    QVERIFY(!QFileInfo::exists(chatDatabaseDirectory()));

    // The failure is remembered and given again, with its reason, to the next opening.
    const QString again = failureOf(AppDatabase::openForUser(kAnn));
    QVERIFY2(again.startsWith(QStringLiteral("SQLite is not available: ")), qPrintable(again));
    QVERIFY(again.contains(kAbsent));
    QCOMPARE(again, sqliteLibrary().failure());
}

void SqliteAbsentTest::aConnectionMadeDirectlyFailsItsRequests() {
    // Past the store's own check, a connection's first statement still fails instead of ending the process.
    DatabaseConnection connection(QDir(m_documents.path()).filePath(QStringLiteral("direct.db")));
    const QString error = failureOf(connection.run<int>([](DatabaseSession&) { return 1; }));
    QVERIFY2(error.startsWith(QStringLiteral("SQLite is not available: ")), qPrintable(error));
    runTask(connection.close());
    QVERIFY(!QFileInfo::exists(connection.path()));
}

void SqliteAbsentTest::chatPagesStillComeFromTheServer() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    for (int i = 0; i < 3; ++i) {
        rig.addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    QVERIFY(!runTask(MessageLocalStore::openForUser(kAnn)));

    ChatLocalRepository::setInstance(nullptr);
    const std::shared_ptr<ChatLocalRepository> repository = ChatLocalRepository::sharedInstance();
    ChatLocalRepository::FetchMessagesRequest request;
    request.currentUserId = kAnn;
    request.isCurrent = [] { return true; };
    request.page = 1;
    request.pageSize = 20;
    request.roomId = kBen;
    int networkStarts = 0;
    request.onNetworkLoadStarted = [&networkStarts] { ++networkStarts; };
    const auto page = runTask(repository->fetchMessages(request));
    QCOMPARE(page.items.size(), size_t(3));
    QCOMPARE(networkStarts, 1);
    QCOMPARE(rig.count(QStringLiteral("/chat/firend-chat-message")), 1);
    ChatLocalRepository::setInstance(nullptr);
}

PELORA_TEST_MAIN(SqliteAbsentTest)
#include "sqlite_absent_test.moc"

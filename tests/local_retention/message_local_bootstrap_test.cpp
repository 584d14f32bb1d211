// The sign-in and sign-out hooks over a real store and a real media cache, with an in-memory credential
// store whose failures can be staged.

#include "local_data_fixture.h"
#include "main/test_registry.h"

#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/database_session.h"
#include "local/message_local_store.h"
#include "local_data/message_local_bootstrap.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "services/media_cache_service.h"
#include "settings/settings_service.h"
#include "utils/async/manual_clock.h"

#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the sign-in and sign-out hooks end to end and then looks at what is left on disk, in the
// credential store, in the preferences and in the media cache. A test signs a user in, through the
// signIn helper or by calling the hook itself, and reads the result back through the current store
// and the cache's bound user. The current store, the settings and the preferences are
// process-wide, so the tests rely on the fixture being set up and torn down around each of them.
// The retention pass runs on after sign-in has returned, and signIn therefore waits for its mark
// before a test counts messages.
class MessageLocalBootstrapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void noUserOpensNothing_data();
    void noUserOpensNothing();
    void signInOpensBindsAndPurges();
    void signOutErasesEveryPiece_data();
    void signOutErasesEveryPiece();
    void anotherUserGetsOnlyHisData();
    void aFailingCacheStartStillSignsIn();

private:
    // Signs in and waits for the retention pass it started.
    std::shared_ptr<MessageLocalStore> signIn(qint64 userId, MediaCacheService* cache);
    // A file in the user's media folder, as a finished download leaves it.
    void putMediaFile(qint64 userId);

    // Owns the manual clock and the in-memory credential store that the tests steer; init and
    // cleanup renew its state around each test function and data row.
    localdata::Fixture m_data;
};

namespace {

using namespace localdata;


// The credential entry that holds a user's database key, one per user id: user 7 gives
// chat_local_db_aes_v1_7. The name is spelled out here, so a renamed entry makes the lookups in
// these tests fail.
QString keyEntry(qint64 userId) {
    return QStringLiteral("chat_local_db_aes_v1_%1").arg(userId);
}

// An absent mark reads as 0, the same value signIn stores to mean that retention has never run.
qint64 lastRetentionRun() {
    return Preferences::instance().getInt(QStringLiteral("localMessageLastRetentionMs")).value_or(0);
}

} // namespace

void MessageLocalBootstrapTest::init() {
    QVERIFY(m_data.setUp());
}

void MessageLocalBootstrapTest::cleanup() {
    m_data.tearDown();
}

// Returns null when no store was opened or when the retention pass did not leave its mark in time,
// so callers check one pointer for both.
std::shared_ptr<MessageLocalStore> MessageLocalBootstrapTest::signIn(qint64 userId,
                                                                     MediaCacheService* cache) {
    // The mark is shared by all users. Without this reset a second sign-in at the same clock time
    // would find kNow already stored: the pass would not be due, and the wait below would end at
    // once without proving anything.
    runTask(SettingsService::instance().setValue(QStringLiteral("localMessageLastRetentionMs"), qint64(0)));
    const auto store = runTask(MessageLocalBootstrap::onUserLogin(userId, cache));
    // The pass writes the clock's time as its mark once it is done, so seeing kNow means the purge
    // is over. With no store there is no pass to wait for.
    if (store && !pumpUntil([] { return lastRetentionRun() == kNow; })) {
        return nullptr;
    }
    return store;
}

void MessageLocalBootstrapTest::putMediaFile(qint64 userId) {
    const QString folder = MediaCacheService::userRootDirFor(userId) + QStringLiteral("/content/image");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/cached.jpg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
}

void MessageLocalBootstrapTest::noUserOpensNothing_data() {
    QTest::addColumn<qint64>("userId");
    QTest::newRow("0") << qint64(0);
    QTest::newRow("-4") << qint64(-4);
}

// An id of 0 or below must leave no trace at sign-in: no bound cache, no current store, no
// database directory and no key entry. The second half signs user 7 in and checks that a sign-out
// with the bad id leaves that store and its key alone.
void MessageLocalBootstrapTest::noUserOpensNothing() {
    QFETCH(qint64, userId);
    MediaCacheService cache;
    QVERIFY(!runTask(MessageLocalBootstrap::onUserLogin(userId, &cache)));
    QCOMPARE(cache.boundUserId(), qint64(0));
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(!QFileInfo::exists(chatDatabaseDirectory()));
    QVERIFY(m_data.secrets->keys().isEmpty());

    // Nothing to erase for such an id, and nothing else is touched.
    const auto other = signIn(7, nullptr);
    QVERIFY(other);
    runTask(MessageLocalBootstrap::onUserLogout(userId, &cache));
    QCOMPARE(MessageLocalStore::current(), other);
    QVERIFY(m_data.secrets->contains(keyEntry(7)));
}

// Of the two earlier messages, the one 100 days old lies beyond the default 90 days and goes,
// while the one a day old stays, which gives the count of 1.
void MessageLocalBootstrapTest::signInOpensBindsAndPurges() {
    // A message from before the default 90 days, stored in an earlier session.
    auto earlier = runTask(MessageLocalStore::openForUser(7));
    QVERIFY(earlier);
    runTask(earlier->upsertMessage(messageAt(1, kNow - 100 * kDay), QStringLiteral("direct:9")));
    runTask(earlier->upsertMessage(messageAt(2, kNow - kDay), QStringLiteral("direct:9")));
    runTask(MessageLocalStore::close());
    // close() has ended the session; dropping this pointer too means the test no longer holds the
    // old store when sign-in opens a new one.
    earlier.reset();

    MediaCacheService cache;
    const auto store = signIn(7, &cache);
    QVERIFY(store);
    QCOMPARE(MessageLocalStore::current(), store);
    QCOMPARE(store->userId(), qint64(7));
    QCOMPARE(cache.boundUserId(), qint64(7));
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(1));

    // Within the day a second sign-in opens the same store and purges nothing more.
    runTask(store->upsertMessage(messageAt(3, kNow - 200 * kDay), QStringLiteral("direct:9")));
    // One millisecond short of a day since the mark, so retention is not due yet. The hook is
    // called directly below because signIn would set the mark back to 0 and make it due.
    m_data.clock->clock().advance(kDay - 1);
    QCOMPARE(runTask(MessageLocalBootstrap::onUserLogin(7, &cache)), store);
    // A purge would be queued on the store's one worker ahead of the count below.
    drainEvents();
    // The message 200 days old is still counted beside the one that survived the first purge,
    // which shows that no second purge ran.
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(2));
    QCOMPARE(lastRetentionRun(), kNow);
}

void MessageLocalBootstrapTest::signOutErasesEveryPiece_data() {
    QTest::addColumn<QString>("fault"); // "", "key", "file"
    QTest::addColumn<bool>("withCache");
    QTest::newRow("clean") << QString() << true;
    QTest::newRow("no cache given") << QString() << false;
    QTest::newRow("key entry will not go") << QStringLiteral("key") << true;
    QTest::newRow("database file will not go") << QStringLiteral("file") << true;
    QTest::newRow("database file will not go, no cache") << QStringLiteral("file") << false;
}

// Signs out with one staged fault at most and checks the pieces one by one: current store,
// database file, key entry and media folder. The cache is bound at sign-in in every row; only what
// sign-out receives varies, so the rows without a cache show that the media folder goes without
// its help.
void MessageLocalBootstrapTest::signOutErasesEveryPiece() {
    QFETCH(QString, fault);
    QFETCH(bool, withCache);
    MediaCacheService cache;
    MediaCacheService* given = withCache ? &cache : nullptr;
    QVERIFY(signIn(7, &cache));
    putMediaFile(7);
    const QString database = chatDatabasePath(7);
    const QString mediaFolder = MediaCacheService::userRootDirFor(7);
    QVERIFY(QFileInfo::exists(database));
    QVERIFY(m_data.secrets->contains(keyEntry(7)));

    if (fault == QLatin1String("key")) {
        m_data.secrets->failNext(InMemorySecretStore::Op::remove, keyEntry(7), 1,
                            QStringLiteral("keyring locked"));
    } else if (fault == QLatin1String("file")) {
        // Something the file deletion cannot remove now sits where the file was.
        QVERIFY(QFile::remove(database));
        // A directory with something in it cannot be removed as a file, and it still counts as
        // existing at the database path, which the check after sign-out relies on.
        QVERIFY(QDir().mkpath(database + QStringLiteral("/blocker")));
    }
    LogCapture log;
    // A probe keeps the failure and its text for the checks below, since the rows with a fault
    // expect the task to fail. The log capture has to exist before the task starts.
    TaskProbe<void> signingOut(MessageLocalBootstrap::onUserLogout(7, given));
    QVERIFY(signingOut.waitDone());

    QVERIFY(!MessageLocalStore::current());
    // The failing piece stays; every other piece is gone all the same.
    QCOMPARE(signingOut.failed(), !fault.isEmpty());
    QCOMPARE(QFileInfo::exists(database), fault == QLatin1String("file"));
    QCOMPARE(m_data.secrets->contains(keyEntry(7)), fault == QLatin1String("key"));
    QVERIFY(!QFileInfo::exists(mediaFolder));
    if (fault == QLatin1String("key")) {
        QVERIFY(signingOut.errorText().contains(QStringLiteral("keyring locked")));
    } else if (fault == QLatin1String("file")) {
        QVERIFY(signingOut.errorText().contains(QStringLiteral("could not delete")));
    }
    if (!fault.isEmpty()) {
        QVERIFY(
            log.contains(QStringLiteral("[MessageLocalBootstrap] MessageLocalStore.wipeForUser failed: ") +
                         signingOut.errorText()));
    }
}

void MessageLocalBootstrapTest::aFailingCacheStartStillSignsIn() {
    // A file whose media index cannot be read: the cache's first load and prune at sign-in fail.
    auto earlier = runTask(MessageLocalStore::openForUser(7));
    QVERIFY(earlier);
    runTask(earlier->upsertMessage(messageAt(1, kNow - kDay), QStringLiteral("direct:9")));
    std::function<void(DatabaseSession&)> dropIndex = [](DatabaseSession& session) {
        session.execute("DROP TABLE media_cache_entries");
    };
    // Runs on the store's own connection while it is open; the table stays missing in the file
    // that sign-in opens afterwards.
    runTask(earlier->database()->connection().run<void>(dropIndex));
    runTask(MessageLocalStore::close());
    earlier.reset();

    MediaCacheService cache;
    LogCapture log;
    TaskProbe<std::shared_ptr<MessageLocalStore>> signingIn(MessageLocalBootstrap::onUserLogin(7, &cache));
    QVERIFY(signingIn.waitDone());
    QVERIFY2(!signingIn.failed(), qPrintable(signingIn.errorText()));
    const auto store = signingIn.value();
    QVERIFY(store);
    QCOMPARE(MessageLocalStore::current(), store);
    // The cache counts as bound although its start failed, and the failure shows in the log rather
    // than in the sign-in result.
    QCOMPARE(cache.boundUserId(), qint64(7));
    QVERIFY(log.contains(QStringLiteral("binding the media cache failed")));
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(1));
}

void MessageLocalBootstrapTest::anotherUserGetsOnlyHisData() {
    MediaCacheService cache;
    const auto first = signIn(7, &cache);
    QVERIFY(first);
    runTask(first->upsertMessage(messageAt(1, kNow - 1000), QStringLiteral("direct:9")));
    putMediaFile(7);
    runTask(MessageLocalBootstrap::onUserLogout(7, &cache));

    const auto second = signIn(8, &cache);
    // The first store is still held here, so its address cannot be reused and the inequality
    // proves that a new store was made.
    QVERIFY(second && second != first);
    QCOMPARE(MessageLocalStore::current(), second);
    QCOMPARE(second->userId(), qint64(8));
    QCOMPARE(cache.boundUserId(), qint64(8));
    QCOMPARE(runTask(second->database()->messageDao().countAllMessages()), qint64(0));
    QVERIFY(QFileInfo::exists(chatDatabasePath(8)));
    // Comparing the whole key list shows that user 8 has an entry and that nothing of user 7
    // remains.
    QCOMPARE(m_data.secrets->keys(), QStringList{keyEntry(8)});
    QVERIFY(!QFileInfo::exists(chatDatabasePath(7)));
    QVERIFY(!QFileInfo::exists(MediaCacheService::userRootDirFor(7)));

    // Switching straight to a third user without a sign-out closes the second user's store.
    const auto third = signIn(9, &cache);
    QVERIFY(third);
    QCOMPARE(MessageLocalStore::current(), third);
    QCOMPARE(cache.boundUserId(), qint64(9));
    // The test's own pointer keeps the second store alive after the switch, which makes it
    // possible to ask whether its connection was closed.
    QVERIFY(second->database()->connection().isClosed());
}

PELORA_TEST_GUILESS_MAIN(MessageLocalBootstrapTest)
#include "message_local_bootstrap_test.moc"

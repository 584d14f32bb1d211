/*
 * Opens per-user message databases through the application's own classes, then inspects the files
 * they leave with a separate SQLite program. The usual path is open(uid), a first statement that
 * makes the file appear, close, and then sqliteCli or describeSchema on the path for that user.
 * Upgrade tests prepare an old, newer or damaged file at that path beforehand, and take a file
 * made by the current code as the model. The threading tests hold a database worker on a
 * semaphore, and have to release it before the database can close.
 */
#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/database_session.h"
#include "main/test_registry.h"
#include "sqlite_cli.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <memory>

// The database file: where it lies, when it opens, how old files are brought to version 7, and what the
// partial rows write. Files are checked with the sqlite3 command line.
class LocalDbSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init and cleanup around each test function, and again around each data row, so
    // a user id has to be unique only within one test.
    void init();
    void cleanup();
    void freshFileOpensAtFirstStatement();
    // Qt Test calls the function with the _data suffix first, to fill the table whose rows the
    // plain function then fetches.
    void olderFilesReachTheSameSchema_data();
    void olderFilesReachTheSameSchema();
    void currentFileWithoutPagingIndexGetsIt();
    void newerFileIsRecreatedNotStampedDown();
    void failedOpeningSurfacesAndIsRetried();
    void filesPerUserAndDeletion();
    void requestsRunOnOneWorkerThread();
    void aSecondConnectionWaitsForTheWriteLock();
    void closedDatabaseRefusesRequests();
    void insertFillsDefaults();
    void refusedRowsWriteNothing_data();
    void refusedRowsWriteNothing();
    void updateAndUpsertChangeOnlyPresentColumns();
    void rowValues();

private:
    // Waits for the database object only. The file is not opened until a statement runs, which is
    // why tests call countAllMessages even where the count itself hardly matters.
    std::shared_ptr<AppDatabase> open(qint64 uid) { return runTask(AppDatabase::openForUser(uid)); }
    QString fixture(const QString& name) const {
        return testSourcePath(QStringLiteral("tests/local_db/fixtures/") + name);
    }
    // A fresh version-7 file of user 999, made by this code, as the reference schema.
    QString referenceSchema();

    // Owns the folder that holds the database files of the running test; resetting it deletes
    // them.
    std::unique_ptr<QTemporaryDir> m_documents;
};

void LocalDbSchemaTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
}

void LocalDbSchemaTest::cleanup() {
    // The override is changed before the folder is deleted, so that it does not go on naming a
    // removed directory.
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

// User 999 keeps this file apart from the one under test, such as messages_5.db. The count forces
// the file to be created with its tables, and the close comes before the command line reads it.
QString LocalDbSchemaTest::referenceSchema() {
    auto db = open(999);
    runTask(db->messageDao().countAllMessages());
    runTask(db->close());
    return describeSchema(chatDatabasePath(999));
}

// Separates the two stages of opening: openForUser creates the folder, and the first statement
// creates the file.
void LocalDbSchemaTest::freshFileOpensAtFirstStatement() {
    const QString folder = QDir(m_documents->path()).filePath("chat_db");
    QVERIFY(!QDir(folder).exists());
    auto db = open(42);
    const QString file = QDir(folder).filePath("messages_42.db");
    QCOMPARE(db->path(), file);
    QVERIFY(QDir(folder).exists());
    QVERIFY2(!QFile::exists(file), "the file must not open before the first statement");

    QCOMPARE(runTask(db->messageDao().countAllMessages()), 0);
    QVERIFY(QFile::exists(file));
    runTask(db->close());

    QCOMPARE(sqliteCli(file, "PRAGMA user_version;").trimmed(), QString("7"));
    // In a fresh file the rowid order of sqlite_master is the order of creation, so this list also
    // fixes the sequence in which the tables are made. An AUTOINCREMENT key would show up here
    // too, as a sqlite_sequence table.
    QCOMPARE(sqliteCli(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
             QString("local_messages\nroom_sync_states\nmedia_cache_entries\nmedia_cache_refs\n"
                     "group_settings_cache\nroom_clear_rev_acks\n"));
    // No trigger or view; beside the key indexes SQLite makes itself only the paging index, which the
    // page and count queries use without sorting or visiting the rows.
    QCOMPARE(sqliteCli(file, "SELECT type, name FROM sqlite_master WHERE type <> 'table' AND name NOT LIKE "
                             "'sqlite_autoindex_%' ORDER BY name;"),
             QString("index|local_messages_room_page\n"));
    // EXPLAIN QUERY PLAN plans the query without running it, so an empty table will do. SQLite
    // reports a TEMP B-TREE when it has to sort; its absence means the index already delivers the
    // rows by timestamp and message id.
    const QString pagePlan =
        sqliteCli(file, "EXPLAIN QUERY PLAN SELECT * FROM local_messages WHERE room_key = 'a' "
                        "AND is_deleted = 0 ORDER BY timestamp_ms DESC, message_id DESC "
                        "LIMIT 50 OFFSET 0;");
    QVERIFY2(pagePlan.contains("local_messages_room_page") && !pagePlan.contains("TEMP B-TREE"),
             qPrintable(pagePlan));
    // SQLite says COVERING INDEX when the index alone can answer a query. An index change that
    // forced a look into the table for this count would lose that word and fail here.
    const QString countPlan =
        sqliteCli(file, "EXPLAIN QUERY PLAN SELECT COUNT(message_id) FROM local_messages "
                        "WHERE room_key = 'a' AND is_deleted = 0;");
    QVERIFY2(countPlan.contains("COVERING INDEX local_messages_room_page"), qPrintable(countPlan));
}

void LocalDbSchemaTest::olderFilesReachTheSameSchema_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("version"); // stamped over the script's own; 0 keeps it
    // Tables that must hold rows before the upgrade and exactly the same rows after it.
    QTest::addColumn<QStringList>("tablesWithRows");
    const QStringList withMedia{"local_messages", "room_sync_states", "media_cache_entries",
                                "media_cache_refs"};
    QTest::newRow("version 2") << "messages_v2.sql" << 0 << QStringList{"local_messages", "room_sync_states"};
    QTest::newRow("version 3") << "messages_v3.sql" << 0 << withMedia;
    // Versions 4 and 5 reuse the version 3 script and change only the stamp, so these upgrades
    // start from the same tables and rows but enter at a later version.
    QTest::newRow("version 4") << "messages_v3.sql" << 4 << withMedia;
    QTest::newRow("version 5") << "messages_v3.sql" << 5 << withMedia;
    QTest::newRow("version 6") << "messages_v6.sql" << 0
                               << QStringList{"local_messages", "room_sync_states", "media_cache_entries",
                                              "media_cache_refs", "group_settings_cache"};
}

// Builds an old file, records its rows as text, lets the application open it, and then compares
// both the schema and the rows.
void LocalDbSchemaTest::olderFilesReachTheSameSchema() {
    QFETCH(QString, script);
    QFETCH(int, version);
    QFETCH(QStringList, tablesWithRows);
    const QString reference = referenceSchema();

    const qint64 uid = 5;
    QDir().mkpath(chatDatabaseDirectory());
    const QString file = chatDatabasePath(uid);
    buildFixtureDatabase(fixture(script), file);
    if (version > 0) {
        sqliteCli(file, QString("PRAGMA user_version = %1;").arg(version));
    }
    const QString stored = sqliteCli(file, "PRAGMA user_version;").trimmed();
    // Guards the fixture: a file already stamped 7 would pass the later version check without any
    // upgrade.
    QVERIFY(stored != QString("7"));
    // The tables that the upgrade has to add must be missing at the start, or finding them
    // afterwards would prove nothing. Only the version 6 script already has group_settings_cache.
    QCOMPARE(sqliteCli(file, "SELECT name FROM sqlite_master WHERE name IN ('group_settings_cache', "
                             "'room_clear_rev_acks');"),
             QString(tablesWithRows.contains("group_settings_cache") ? "group_settings_cache\n" : ""));
    QMap<QString, QString> before;
    for (const QString& table : tablesWithRows) {
        // SELECT * catches changed columns as well as changed values: a column added to an old
        // table would lengthen every line, turning for instance a|1 into a|1|0.
        before[table] = sqliteCli(file, QString("SELECT * FROM %1 ORDER BY rowid;").arg(table));
        // An empty snapshot would match an emptied table and hide lost rows.
        QVERIFY(!before[table].isEmpty());
    }

    auto db = open(uid);
    QVERIFY(runTask(db->messageDao().countAllMessages()) > 0);
    runTask(db->close());

    QCOMPARE(sqliteCli(file, "PRAGMA user_version;").trimmed(), QString("7"));
    // The description also lists indexes by name, so an upgraded file without the paging index
    // fails here.
    QCOMPARE(describeSchema(file), reference);
    for (const QString& table : tablesWithRows) {
        QCOMPARE(sqliteCli(file, QString("SELECT * FROM %1 ORDER BY rowid;").arg(table)), before[table]);
    }
    QCOMPARE(sqliteCli(file, "SELECT COUNT(*) FROM room_clear_rev_acks;").trimmed(), QString("0"));
}

// The file is stamped 7 but has no paging index. Since the stamp already equals the current
// version, the index has to be added on opening without relying on a version difference.
void LocalDbSchemaTest::currentFileWithoutPagingIndexGetsIt() {
    const QString reference = referenceSchema();
    QDir().mkpath(chatDatabaseDirectory());
    const QString file = chatDatabasePath(6);
    buildFixtureDatabase(fixture("messages_v6.sql"), file);
    // Brings the version 6 fixture up to the version 7 tables by hand and leaves out the index
    // alone.
    sqliteCli(file, "CREATE TABLE room_clear_rev_acks (\"room_key\" TEXT NOT NULL, \"message_clear_rev_ack\" "
                    "INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (\"room_key\")); PRAGMA user_version = 7;");
    auto db = open(6);
    // The fixture's single message is still there, so the file was completed rather than
    // recreated.
    QCOMPARE(runTask(db->messageDao().countAllMessages()), 1);
    runTask(db->close());
    QCOMPARE(describeSchema(file), reference);
}

void LocalDbSchemaTest::newerFileIsRecreatedNotStampedDown() {
    const qint64 uid = 8;
    // Nothing has opened a database in this test yet, and sqlite3 does not create missing
    // directories.
    QDir().mkpath(chatDatabaseDirectory());
    const QString file = chatDatabasePath(uid);
    // A newer build's file: a table this build does not know, a row, version 9.
    sqliteCli(file, "CREATE TABLE future_things (x INTEGER);"
                    "CREATE TABLE local_messages (room_key TEXT, message_id INTEGER, extra TEXT);"
                    "INSERT INTO local_messages VALUES ('direct:1', 1, 'x');"
                    "PRAGMA user_version = 9;");
    // Set up ahead of the first statement, because the message checked below is logged while the
    // file opens.
    LogCapture log;
    auto db = open(uid);
    // The prepared file held one message, so a count of 0 shows that its contents were dropped.
    QCOMPARE(runTask(db->messageDao().countAllMessages()), 0);
    runTask(db->close());

    QVERIFY(log.contains("has schema version 9, newer than 7; recreating it"));
    QCOMPARE(sqliteCli(file, "PRAGMA user_version;").trimmed(), QString("7"));
    QCOMPARE(describeSchema(file), referenceSchema());
}

void LocalDbSchemaTest::failedOpeningSurfacesAndIsRetried() {
    const qint64 uid = 9;
    QDir().mkpath(chatDatabaseDirectory());
    const QString file = chatDatabasePath(uid);
    {
        // The inner block closes the file, which flushes the 4096 bytes to disk before the
        // database reads them. They lack the header that SQLite expects.
        QFile garbage(file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    // Opening succeeds even here, since the file is not touched until the first statement.
    auto db = open(uid);
    // The probe keeps the failure so that it can be checked; runTask would throw it into the test.
    TaskProbe<qint64> first(db->messageDao().countAllMessages());
    QVERIFY(first.waitDone());
    QVERIFY2(first.failed(), "a file that is no database must fail the first statement");

    // The opening is repeated at the next statement; once the file is gone it succeeds.
    QVERIFY(QFile::remove(file));
    QCOMPARE(runTask(db->messageDao().countAllMessages()), 0);
    runTask(db->close());
    QCOMPARE(sqliteCli(file, "PRAGMA user_version;").trimmed(), QString("7"));
}

// The two users store different keys and values, so a shared file would show both rows in each
// query instead of one.
void LocalDbSchemaTest::filesPerUserAndDeletion() {
    auto a = open(1);
    auto b = open(2);
    runTask(a->messageDao().setMessageClearRevAck(3, "direct:2"));
    runTask(b->messageDao().setMessageClearRevAck(4, "direct:1"));
    runTask(a->close());
    runTask(b->close());
    QCOMPARE(sqliteCli(chatDatabasePath(1), "SELECT * FROM room_clear_rev_acks;"), QString("direct:2|3\n"));
    QCOMPARE(sqliteCli(chatDatabasePath(2), "SELECT * FROM room_clear_rev_acks;"), QString("direct:1|4\n"));

    // A journal left beside the file goes with it, or SQLite would replay it into the next file.
    QFile journal(chatDatabasePath(1) + "-journal");
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.close();

    runTask(AppDatabase::deleteDatabaseFile(1));
    QVERIFY(!QFile::exists(chatDatabasePath(1)));
    QVERIFY(!QFile::exists(chatDatabasePath(1) + "-journal"));
    // Deleting user 1 must leave the file of user 2 and the common folder in place.
    QVERIFY(QFile::exists(chatDatabasePath(2)));
    QVERIFY(QDir(chatDatabaseDirectory()).exists());
    runTask(AppDatabase::deleteDatabaseFile(3)); // never existed: no error
}

void LocalDbSchemaTest::requestsRunOnOneWorkerThread() {
    auto db = open(11);
    QSemaphore release;
    // Never leave the worker held when a check fails: closing would wait for it forever.
    const auto unblock = qScopeGuard([&release] { release.release(); });
    // Written on the worker and read on the test thread, hence atomic.
    std::atomic<bool> entered = false;
    std::function<QThread*(DatabaseSession&)> held = [&release, &entered](DatabaseSession&) {
        entered = true;
        release.acquire();
        return QThread::currentThread();
    };
    std::function<QThread*(DatabaseSession&)> where = [](DatabaseSession&) {
        return QThread::currentThread();
    };
    TaskProbe<QThread*> first(db->connection().run<QThread*>(held));
    TaskProbe<QThread*> second(db->connection().run<QThread*>(where));
    // The worker is held inside the first request: the caller's event loop keeps running meanwhile, and
    // the second request waits behind the first.
    QVERIFY(pumpUntil([&entered] { return entered.load(); }));
    QVERIFY(!first.isDone());
    QVERIFY(!second.isDone());
    release.release();
    QVERIFY(second.waitDone());
    // Only the second request was waited for, so finding the first one done confirms their order.
    QVERIFY(first.isDone());
    QVERIFY(first.value() != QThread::currentThread());
    QCOMPARE(first.value(), second.value());
    runTask(db->close());
}

void LocalDbSchemaTest::aSecondConnectionWaitsForTheWriteLock() {
    // Two connections to one file (an opening that overlaps a closing one, a second process): a write
    // that meets the other's lock waits for it instead of failing with "database is locked".
    auto holder = open(12);
    auto waiter = open(12);
    QCOMPARE(runTask(holder->messageDao().countAllMessages()), 0);
    QCOMPARE(runTask(waiter->messageDao().countAllMessages()), 0);

    QSemaphore release;
    const auto unblock = qScopeGuard([&release] { release.release(); });
    std::atomic<bool> locked = false;
    std::function<void(DatabaseSession&)> holdLock = [&release, &locked](DatabaseSession& session) {
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would put it off until
        // the first write. By the time locked turns true the lock is held.
        session.execute("BEGIN IMMEDIATE");
        session.execute("INSERT INTO room_clear_rev_acks VALUES ('direct:1', 1)");
        locked = true;
        release.acquire();
        session.execute("COMMIT");
    };
    std::atomic<bool> writing = false;
    std::function<void(DatabaseSession&)> write = [&writing](DatabaseSession& session) {
        // Set just before the INSERT, so the test releases the holder only after the write request
        // has begun to run.
        writing = true;
        session.execute("INSERT INTO room_clear_rev_acks VALUES ('direct:2', 2)");
    };
    TaskProbe<void> held(holder->connection().run<void>(holdLock));
    QVERIFY(pumpUntil([&locked] { return locked.load(); }));
    // The second connection waits for a lock rather than failing at once.
    std::function<int(DatabaseSession&)> readTimeout = [](DatabaseSession& session) {
        return session.db().execAndGet("PRAGMA busy_timeout").getInt();
    };
    QCOMPARE(runTask(waiter->connection().run<int>(readTimeout)), DatabaseSession::busyTimeoutMs);
    TaskProbe<void> second(waiter->connection().run<void>(write));
    QVERIFY(pumpUntil([&writing] { return writing.load(); }));
    release.release();
    QVERIFY(held.waitDone());
    QVERIFY2(!held.failed(), qPrintable(held.errorText()));
    QVERIFY(second.waitDone());
    QVERIFY2(!second.failed(), qPrintable(second.errorText()));
    runTask(holder->close());
    runTask(waiter->close());
    // Both rows are present, so the waiting write went through after the holder's commit.
    QCOMPARE(sqliteCli(chatDatabasePath(12), "SELECT * FROM room_clear_rev_acks ORDER BY room_key;"),
             QString("direct:1|1\ndirect:2|2\n"));
}

// Unlike a failed opening, which the next statement repeats, a close is final: a later request
// fails with an error that mentions it.
void LocalDbSchemaTest::closedDatabaseRefusesRequests() {
    auto db = open(12);
    runTask(db->messageDao().countAllMessages());
    runTask(db->close());
    TaskProbe<qint64> late(db->messageDao().countAllMessages());
    QVERIFY(late.waitDone());
    QVERIFY(late.failed());
    QVERIFY(late.errorText().contains("closed"));
}

void LocalDbSchemaTest::insertFillsDefaults() {
    auto db = open(13);
    MediaCacheEntriesCompanion entry;
    entry.contentKey = QString("image||image/a.jpg");
    entry.messageType = QString("image");
    entry.remotePath = QString("image/a.jpg");
    entry.localPath = QString("/tmp/a.jpg");
    entry.lastAccessAtMs = qint64(10);
    entry.createdAtMs = qint64(11);
    QCOMPARE(runTask(db->insert(entry)), 1);

    GroupSettingsCacheCompanion group;
    group.groupId = qint64(77);
    runTask(db->insert(group));
    // Without a group id SQLite hands out one (the key is the rowid).
    runTask(db->insert(GroupSettingsCacheCompanion{}));
    RoomSyncStatesCompanion sync;
    sync.roomKey = QString("group:1");
    runTask(db->insert(sync));
    runTask(db->close());

    const QString file = chatDatabasePath(13);
    // quote() prints an empty text as '' and a null as NULL, which the plain output would both
    // show as nothing.
    QCOMPARE(sqliteCli(file, "SELECT quote(provider_key), file_size FROM media_cache_entries;"),
             QString("''|0\n"));
    // The row inserted without an id gets 78, the largest existing rowid plus one.
    QCOMPARE(sqliteCli(file, "SELECT group_id, quote(announcement), is_mute, quote(my_group_nickname), "
                             "updated_at_ms FROM group_settings_cache ORDER BY group_id;"),
             QString("77|''|0|NULL|0\n78|''|0|NULL|0\n"));
    // Only the room key was given; the seven zeros are the column defaults.
    QCOMPARE(sqliteCli(file, "SELECT * FROM room_sync_states;"), QString("group:1|0|0|0|0|0|0|0\n"));
}

void LocalDbSchemaTest::refusedRowsWriteNothing_data() {
    // Selects the way the bad row is written: 0 a single insert, 1 a direct session write,
    // anything else a batch.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("required column absent") << 0 << "required column payload_json is absent";
    QTest::newRow("null in a non-nullable column") << 1 << "NULL in non-nullable column";
    QTest::newRow("second row of a batch refused") << 2 << "required column payload_json is absent";
}

void LocalDbSchemaTest::refusedRowsWriteNothing() {
    QFETCH(int, fault);
    QFETCH(QString, message);
    auto db = open(14);
    LocalMessagesCompanion good;
    good.roomKey = QString("direct:2");
    good.messageId = qint64(1);
    good.senderId = qint64(2);
    good.timestampMs = qint64(100);
    good.payloadJson = QString("{}");
    good.updatedAtMs = qint64(100);

    // Differs from the good row in its key and the missing payload only. The separate key keeps
    // the two rows from colliding in the batch.
    LocalMessagesCompanion bad = good;
    bad.messageId = qint64(2);
    bad.payloadJson = ColumnValue<QString>::absent();
    // Edits the column list directly and hands it to the session, with std::monostate standing for
    // NULL. Index 0 relies on toColumns putting a non-nullable column first.
    std::function<int(DatabaseSession&)> nullRoom = [&](DatabaseSession& session) {
        ColumnMap columns = good.toColumns();
        columns[0].value = std::monostate{};
        return session.write(WriteMode::insert, LocalMessages::instance(), columns);
    };

    std::exception_ptr error;
    try {
        if (fault == 0) {
            runTask(db->insert(bad));
        } else if (fault == 1) {
            runTask(db->connection().run<int>(nullRoom));
        } else {
            runTask(db->messageDao().upsertMessages({good, bad}));
        }
    } catch (const InvalidRowError& e) {
        QVERIFY2(QString(e.what()).contains(message), e.what());
        error = std::current_exception();
    }
    QVERIFY2(error, "the row must be refused");
    // In the batch case the good row comes before the bad one, so a count of 0 shows that the
    // batch is written whole or not at all.
    QCOMPARE(runTask(db->messageDao().countAllMessages()), 0);
    runTask(db->close());
}

void LocalDbSchemaTest::updateAndUpsertChangeOnlyPresentColumns() {
    auto db = open(15);
    RoomSyncStatesCompanion full;
    full.roomKey = QString("direct:3");
    full.maxLoadedPage = qint64(4);
    full.newestMessageId = qint64(500);
    full.peerLastReadMessageId = qint64(490);
    full.myLastReadMessageId = qint64(480);
    full.lastRemoteSyncAtMs = qint64(1000);
    full.totalRemote = qint64(80);
    full.totalPagesRemote = qint64(4);
    runTask(db->upsert(full));

    RoomSyncStatesCompanion newest;
    newest.roomKey = QString("direct:3");
    newest.newestMessageId = qint64(510);
    newest.lastRemoteSyncAtMs = qint64(2000);
    // Carries two values besides the key: the newest id goes from 500 to 510 and the sync time
    // from 1000 to 2000, while the other five keep what the full row stored.
    runTask(db->upsert(newest));

    RoomSyncStatesCompanion page;
    page.roomKey = QString("direct:3");
    page.maxLoadedPage = qint64(1);
    // The result is the number of rows changed: 1 for the stored room, 0 for the unknown one
    // below.
    QCOMPARE(runTask(db->update(page)), 1);
    page.roomKey = QString("direct:404");
    QCOMPARE(runTask(db->update(page)), 0); // an update creates no row

    // A key alone inserts a default row for a new key and leaves a stored one as it is.
    RoomSyncStatesCompanion keyOnly;
    keyOnly.roomKey = QString("direct:3");
    runTask(db->upsert(keyOnly));

    const std::optional<RoomSyncState> row = runTask(db->messageDao().getRoomSyncState("direct:3"));
    QVERIFY(row);
    // The update lowered this from 4 to 1: the given value replaces the stored one and no maximum
    // is kept.
    QCOMPARE(row->maxLoadedPage, 1);
    QCOMPARE(row->newestMessageId, 510);
    QCOMPARE(row->peerLastReadMessageId, 490);
    QCOMPARE(row->myLastReadMessageId, 480);
    QCOMPARE(row->lastRemoteSyncAtMs, 2000);
    QCOMPARE(row->totalRemote, 80);
    QCOMPARE(row->totalPagesRemote, 4);
    QVERIFY(!runTask(db->messageDao().getRoomSyncState("direct:404")));
    runTask(db->close());
}

void LocalDbSchemaTest::rowValues() {
    LocalMessage row;
    row.roomKey = "direct:1";
    row.messageId = 5;
    row.payloadJson = "{}";
    // The client message id is not set yet, so toColumns leaves its column out and yields 8; once
    // the id is set there are 9.
    ColumnMap columns = row.toColumns();
    QCOMPARE(columns.size(), size_t(8));
    for (const SqlColumn& column : columns) {
        QVERIFY(QByteArray(column.name) != "client_message_id");
    }
    row.clientMessageId = QString("c-5");
    QCOMPARE(row.toColumns().size(), size_t(9));

    LocalMessage same = row;
    QVERIFY(same == row);
    // Rows that compare equal must hash equally, or lookups in a hash container would miss them.
    QCOMPARE(qHash(same), qHash(row));
    same.isRecalled = true;
    QVERIFY(!(same == row));
    // Copies the row afresh to undo the recalled flag, so the id is the only difference in the
    // last comparison.
    same = row;
    same.clientMessageId = QString();
    QVERIFY2(!(same == row), "an empty client message id is not the stored one");
}

PELORA_TEST_GUILESS_MAIN(LocalDbSchemaTest)
#include "local_db_schema_test.moc"

/*
 * Runs the message and group-settings data-access objects against a real database file opened for
 * user 1. Each test gets its own temporary directory and database: init redirects the documents
 * directory and then opens, cleanup closes first and removes the directory last. Tests fill
 * companion rows, whose fields can be unset, null or a value, drive each asynchronous call to its
 * end with runTask, and compare what is read back. Two tests close the database themselves and
 * reset m_db, which cleanup takes as already done.
 */
#include "local/app_database.h"
#include "local/cached_group_settings.h"
#include "local/daos/group_settings_dao.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/database_session.h"
#include "local/sql_like_pattern.h"
#include "main/test_registry.h"

#include "sqlite_cli.h"
#include "support/run_task.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The message tables and the cached group settings through their data-access objects.
class LocalDbMessagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void pagesAreNewestFirstWithTiesById();
    void upsertReplacesTheStoredRow();
    void purgeCutOffIsStrict();
    void countsSkipDeletedRows();
    void deleteRoomKeepsTheClearRevision();
    void syncStateMaintenance();
    void clearRevisionNeverGoesBackwards_data();
    void clearRevisionNeverGoesBackwards();
    void emptyRoomKeyTouchesNothing();
    void sealedPayloadProbe();
    void likePrefixesMatchLiterally_data();
    void likePrefixesMatchLiterally();
    void groupSettingsPartialUpserts();
    void wipeAllEmptiesTheTables();

private:
    LocalMessagesCompanion row(const QString& room, qint64 id, qint64 timestampMs,
                               const QString& payload = QStringLiteral("{}")) const;

    // Holds the directory the database file lives in. It is declared before m_db, so it is
    // destroyed after it, as members go in reverse order.
    std::unique_ptr<QTemporaryDir> m_documents;
    // Null once a test has closed the database itself; otherwise cleanup closes it.
    std::shared_ptr<AppDatabase> m_db;
};

// Qt Test calls this before each test function and again for each data row, so no row sees what
// another one stored.
void LocalDbMessagesTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    // Has to come before the open, which is given a user id but no path.
    setDocumentsDirectoryOverride(m_documents->path());
    m_db = runTask(AppDatabase::openForUser(1));
}

// The order matters: the close is awaited before the last owner is dropped, and the directory is
// deleted only after that, so no open file is left in it.
void LocalDbMessagesTest::cleanup() {
    if (m_db) {
        runTask(m_db->close());
        m_db.reset();
    }
    // Replaced before the directory is deleted, so the override does not go on naming a path that
    // is gone.
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

// Builds a row that is neither deleted nor recalled, with the same sender and update time
// throughout, so tests differ in room, id, time and payload and change other fields afterwards.
LocalMessagesCompanion LocalDbMessagesTest::row(const QString& room, qint64 id, qint64 timestampMs,
                                                const QString& payload) const {
    LocalMessagesCompanion r;
    r.roomKey = room;
    r.messageId = id;
    // An empty optional assigned here makes the field present with a null value, which is not the
    // same as leaving it unset: an upsert then overwrites a stored client message id with null.
    r.clientMessageId = std::optional<QString>();
    r.senderId = qint64(7);
    r.timestampMs = timestampMs;
    r.isDeleted = false;
    r.isRecalled = false;
    r.payloadJson = payload;
    r.updatedAtMs = qint64(1);
    return r;
}

void LocalDbMessagesTest::pagesAreNewestFirstWithTiesById() {
    MessageDao& dao = m_db->messageDao();
    std::vector<LocalMessagesCompanion> rows;
    // 25 rows; ids 10 and 11 share a time, and the ids run against the times so that ordering by id
    // alone would give another order.
    for (int i = 0; i < 25; ++i) {
        // Ids fall while times rise: i = 0 gives id 100 at 1000, i = 24 gives id 76 at 1240.
        rows.push_back(row("direct:2", 100 - i, 1000 + i * 10));
    }
    rows.push_back(row("direct:2", 500, 1000)); // same time as id 100
    rows.push_back(row("group:2", 999, 5000));  // another room
    runTask(dao.upsertMessages(rows));

    const auto ids = [](const std::vector<LocalMessage>& page) {
        QList<qint64> out;
        for (const LocalMessage& m : page) {
            out.append(m.messageId);
        }
        return out;
    };
    // Pages count from 1 and the second argument is the page size. The room has 26 rows, so page 1
    // covers i = 24 down to 5, starting with id 76, and page 2 gets the six left over: i = 4 to 0
    // and id 500.
    const std::vector<LocalMessage> first = runTask(dao.fetchMessagePage(1, 20, "direct:2"));
    QCOMPARE(first.size(), size_t(20));
    QCOMPARE(first.front().messageId, 76);
    // Ties on time come back by id, descending: 500 before 100.
    QCOMPARE(ids(runTask(dao.fetchMessagePage(2, 20, "direct:2"))),
             (QList<qint64>{96, 97, 98, 99, 500, 100}));
    // A page past the end is an empty list and not an error.
    QVERIFY(runTask(dao.fetchMessagePage(3, 20, "direct:2")).empty());
    QCOMPARE(ids(runTask(dao.fetchMessagePage(1, 20, "group:2"))), QList<qint64>{999});
}

void LocalDbMessagesTest::upsertReplacesTheStoredRow() {
    MessageDao& dao = m_db->messageDao();
    LocalMessagesCompanion first = row("direct:2", 1, 100, "old");
    first.clientMessageId = std::optional<QString>(QString("c-1"));
    runTask(dao.upsertMessages({first}));
    // Same room key and message id as the first row, so it lands on the stored row. Since row()
    // sets the client message id to a present null, "c-1" must be gone afterwards.
    LocalMessagesCompanion second = row("direct:2", 1, 200, "new");
    second.isRecalled = true;
    runTask(dao.upsertMessages({second}));

    const std::vector<LocalMessage> page = runTask(dao.fetchMessagePage(1, 20, "direct:2"));
    QCOMPARE(page.size(), size_t(1));
    QCOMPARE(page[0].payloadJson, QString("new"));
    QCOMPARE(page[0].timestampMs, 200);
    QVERIFY(page[0].isRecalled);
    QVERIFY2(!page[0].clientMessageId, "a present null replaces the stored client message id");
    QCOMPARE(runTask(dao.countAllMessages()), 1);
}

// Four rows around a cut-off of 1000: those at 999 and 500 are older and go, those at 1000 and
// 2000 stay. Listing and deleting have to draw the line at the same place.
void LocalDbMessagesTest::purgeCutOffIsStrict() {
    MessageDao& dao = m_db->messageDao();
    runTask(dao.upsertMessages({row("direct:2", 1, 999), row("direct:2", 2, 1000), row("group:3", 3, 500),
                                row("group:4", 4, 2000)}));
    // One older message is enough to list a room: direct:2 appears although its other row, at
    // 1000, survives the purge.
    QStringList rooms = runTask(dao.listRoomKeysWithMessagesBefore(1000));
    // Sorted here so that the comparison does not depend on the order in which the rooms are
    // returned.
    rooms.sort();
    QCOMPARE(rooms, (QStringList{"direct:2", "group:3"}));
    QCOMPARE(runTask(dao.deleteMessagesBefore(1000)), 2);
    const std::vector<LocalMessage> left = runTask(dao.fetchMessagePage(1, 20, "direct:2"));
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].timestampMs, 1000); // a row at the cut-off stays
    // The return value is the number of rows removed, so a repeated purge with the same cut-off
    // gives 0.
    QCOMPARE(runTask(dao.deleteMessagesBefore(1000)), 0);
    QVERIFY(runTask(dao.listRoomKeysWithMessagesBefore(1000)).isEmpty());
}

// A row flagged as deleted stays in the table but is left out of the active count and of pages. Of
// the four rows, direct:2 shows two, while the count over the whole table still gives 4.
void LocalDbMessagesTest::countsSkipDeletedRows() {
    MessageDao& dao = m_db->messageDao();
    LocalMessagesCompanion deleted = row("direct:2", 3, 300);
    deleted.isDeleted = true;
    runTask(dao.upsertMessages(
        {row("direct:2", 1, 100), row("direct:2", 2, 200), deleted, row("group:2", 4, 1)}));
    QCOMPARE(runTask(dao.countActiveMessagesFast("direct:2")), 2);
    QCOMPARE(runTask(dao.countActiveMessagesFast("direct:9")), 0);
    QCOMPARE(runTask(dao.countAllMessages()), 4);
    QCOMPARE(runTask(dao.fetchMessagePage(1, 20, "direct:2")).size(), size_t(2));
    // The result is the number of rows affected, so repeating the call gives 0. Id and room must
    // both match: id 4 exists, but in group:2.
    QCOMPARE(runTask(dao.deleteMessageById(2, "direct:2")), 1);
    QCOMPARE(runTask(dao.deleteMessageById(2, "direct:2")), 0);
    QCOMPARE(runTask(dao.deleteMessageById(4, "direct:2")), 0); // id of another room
}

// Deleting a room drops its messages and its sync row but leaves the acknowledged clear revision
// at 6. The message in direct:3 shows that the delete stays within the room.
void LocalDbMessagesTest::deleteRoomKeepsTheClearRevision() {
    MessageDao& dao = m_db->messageDao();
    runTask(dao.upsertMessages({row("direct:2", 1, 100), row("direct:3", 2, 100)}));
    RoomSyncStatesCompanion sync;
    sync.roomKey = QString("direct:2");
    runTask(dao.upsertRoomSyncState(sync));
    runTask(dao.setMessageClearRevAck(6, "direct:2"));

    runTask(dao.deleteRoom("direct:2"));
    QCOMPARE(runTask(dao.countActiveMessagesFast("direct:2")), 0);
    QCOMPARE(runTask(dao.countActiveMessagesFast("direct:3")), 1);
    QVERIFY(!runTask(dao.getRoomSyncState("direct:2")));
    QCOMPARE(runTask(dao.getMessageClearRevAck("direct:2")), 6);
}

// Three sync rows start at page 5, but only direct:2 has a message; the reset goes by the room
// list, the later sweep by whether messages exist.
void LocalDbMessagesTest::syncStateMaintenance() {
    MessageDao& dao = m_db->messageDao();
    runTask(dao.upsertMessages({row("direct:2", 1, 100)}));
    for (const char* key : {"direct:2", "direct:3", "group:4"}) {
        RoomSyncStatesCompanion sync;
        sync.roomKey = QString(key);
        sync.maxLoadedPage = qint64(5);
        runTask(dao.upsertRoomSyncState(sync));
    }
    // Empty, repeated and unknown keys may stand in the list. Named rooms with a sync row go back
    // to page 1, not 0; direct:3 is not named and keeps 5.
    runTask(dao.resetMaxLoadedPageForRooms({"direct:2", "", "direct:2", "group:4", "direct:404"}));
    QCOMPARE(runTask(dao.getRoomSyncState("direct:2"))->maxLoadedPage, 1);
    QCOMPARE(runTask(dao.getRoomSyncState("direct:3"))->maxLoadedPage, 5);
    QCOMPARE(runTask(dao.getRoomSyncState("group:4"))->maxLoadedPage, 1);
    QVERIFY2(!runTask(dao.getRoomSyncState("direct:404")), "a reset creates no sync row");
    // An empty list has to be accepted and complete without an error.
    runTask(dao.resetMaxLoadedPageForRooms({}));

    // Rooms without a message lose their sync row.
    runTask(dao.deleteEmptyRoomSyncStates());
    QVERIFY(runTask(dao.getRoomSyncState("direct:2")));
    QVERIFY(!runTask(dao.getRoomSyncState("direct:3")));
    QVERIFY(!runTask(dao.getRoomSyncState("group:4")));
}

// Each row gives the revisions written in order and the one read at the end. The stored value acts
// as a running maximum: 9 then 5 reads 9, and 9 then 0 also reads 9.
void LocalDbMessagesTest::clearRevisionNeverGoesBackwards_data() {
    QTest::addColumn<QList<qint64>>("writes");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("nothing stored") << QList<qint64>{} << qint64(0);
    QTest::newRow("first write") << QList<qint64>{9} << qint64(9);
    QTest::newRow("larger replaces") << QList<qint64>{5, 9} << qint64(9);
    QTest::newRow("smaller after larger") << QList<qint64>{9, 5} << qint64(9);
    QTest::newRow("zero after larger") << QList<qint64>{9, 0} << qint64(9);
    QTest::newRow("same again") << QList<qint64>{7, 7} << qint64(7);
}

void LocalDbMessagesTest::clearRevisionNeverGoesBackwards() {
    QFETCH(QList<qint64>, writes);
    QFETCH(qint64, expected);
    MessageDao& dao = m_db->messageDao();
    for (qint64 rev : writes) {
        runTask(dao.setMessageClearRevAck(rev, "group:8"));
    }
    QCOMPARE(runTask(dao.getMessageClearRevAck("group:8")), expected);
    // A room that was never written reads as 0, and the writes to group:8 do not show up under
    // group:9.
    QCOMPARE(runTask(dao.getMessageClearRevAck("group:9")), 0);
}

// Empty input must be answered before a database request is made. Closing first makes this
// visible, because a call that did reach the database would fail.
void LocalDbMessagesTest::emptyRoomKeyTouchesNothing() {
    MessageDao& dao = m_db->messageDao();
    runTask(m_db->close());
    // The database is closed: any request would fail, so these answer without one.
    QCOMPARE(runTask(dao.getMessageClearRevAck("")), 0);
    runTask(dao.setMessageClearRevAck(4, ""));
    runTask(dao.upsertMessages({}));
    // The list itself is not empty, so the blank keys have to be dropped before deciding that
    // there is nothing to do.
    runTask(dao.resetMaxLoadedPageForRooms({"", ""}));
    // Tells cleanup that the close has been done; dao was obtained from this object and must not
    // be used from here on.
    m_db.reset();
}

// The probe looks for a payload that begins with the sealed mark and returns it still sealed. The
// first plain row has "enc1:" in the middle of its text; the second starts with capitals and has
// no colon.
void LocalDbMessagesTest::sealedPayloadProbe() {
    MessageDao& dao = m_db->messageDao();
    QVERIFY(!runTask(dao.findAnyEncryptedPayloadSample()));
    runTask(dao.upsertMessages(
        {row("direct:2", 1, 100, "{\"text\":\"enc1:\"}"), row("direct:2", 2, 100, "ENC1x")}));
    QVERIFY2(!runTask(dao.findAnyEncryptedPayloadSample()), "plain rows only: nothing sealed to probe");
    runTask(dao.upsertMessages({row("direct:2", 3, 100, "enc1:QUJD")}));
    QCOMPARE(runTask(dao.findAnyEncryptedPayloadSample()), std::optional<QString>("enc1:QUJD"));
}

// In LIKE, "_" stands for one character and "%" for any run, so unescaped "group_" would also
// match "group:1" and "groupX1". An unescaped trailing backslash would turn the closing wildcard
// into a literal percent sign, and "a\b" would not be found.
void LocalDbMessagesTest::likePrefixesMatchLiterally_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << "group:" << QStringList{"group:1"};
    QTest::newRow("underscore") << "group_" << QStringList{"group_1"};
    QTest::newRow("percent") << "group%" << QStringList{"group%1"};
    QTest::newRow("backslash") << "a\\" << QStringList{"a\\b"};
}

void LocalDbMessagesTest::likePrefixesMatchLiterally() {
    QFETCH(QString, prefix);
    QFETCH(QStringList, expected);
    MessageDao& dao = m_db->messageDao();
    int id = 1;
    // "groupX1" and "aXb" are decoys that no row expects; they turn up only if a special character
    // acts as a wildcard.
    for (const char* key : {"group:1", "group_1", "group%1", "groupX1", "a\\b", "aXb"}) {
        runTask(dao.upsertMessages({row(QString(key), id++, 100)}));
    }
    const QString pattern = likePrefixPattern(prefix);
    // The pattern is captured by copy, so the query does not depend on this function's locals when
    // the connection runs it.
    std::function<QStringList(DatabaseSession&)> query = [pattern](DatabaseSession& session) {
        // The SQL text receives a single backslash as its escape character, which has to be the
        // one that likePrefixPattern puts in front of special characters.
        SQLite::Statement& statement = session.prepared(
            "SELECT room_key FROM local_messages WHERE room_key LIKE ? ESCAPE '\\' ORDER BY room_key");
        // Parameters are numbered from 1, whereas result columns, read below, are numbered from 0.
        bindValue(statement, 1, SqlValue(pattern));
        QStringList keys;
        while (statement.executeStep()) {
            keys.append(QString::fromUtf8(statement.getColumn(0).getText()));
        }
        return keys;
    };
    QCOMPARE(runTask(m_db->connection().run<QStringList>(query)), expected);
}

// Writes one group four times to show that an upsert changes just the fields that are set: an
// unset field keeps its stored value, and a present null clears it.
void LocalDbMessagesTest::groupSettingsPartialUpserts() {
    GroupSettingsDao& dao = m_db->groupSettingsDao();
    QVERIFY(!runTask(dao.getByGroupId(7)));

    GroupSettingsCacheCompanion created;
    created.groupId = qint64(7);
    created.announcement = QString("");
    runTask(dao.upsertRow(created));
    std::optional<GroupSettingsCacheData> stored = runTask(dao.getByGroupId(7));
    QVERIFY(stored);
    QCOMPARE(stored->announcement, QString(""));
    // Needed beside the comparison above, because Qt treats a null QString and an empty one as
    // equal; an empty announcement must not come back as null.
    QVERIFY(!stored->announcement.isNull());
    // Fields not given at creation read as not muted and no nickname. The extra parentheses keep
    // the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(CachedGroupSettings::fromRow(*stored), (CachedGroupSettings{QString(""), false, std::nullopt}));

    GroupSettingsCacheCompanion full;
    full.groupId = qint64(7);
    full.announcement = QString("Hello");
    full.myGroupNickname = std::optional<QString>(QString("Nick"));
    full.updatedAtMs = qint64(50);
    runTask(dao.upsertRow(full));

    GroupSettingsCacheCompanion muteOnly;
    muteOnly.groupId = qint64(7);
    muteOnly.isMute = true;
    runTask(dao.upsertRow(muteOnly));
    // Only the mute flag has changed: the text "Hello", the nickname "Nick" and the update time 50
    // survive from the write before.
    QCOMPARE(*runTask(dao.getByGroupId(7)), (GroupSettingsCacheData{7, "Hello", true, QString("Nick"), 50}));

    GroupSettingsCacheCompanion clearNick;
    clearNick.groupId = qint64(7);
    // Present but null, so the nickname is erased; had the field been left unset, "Nick" would
    // have stayed.
    clearNick.myGroupNickname = std::optional<QString>();
    runTask(dao.upsertRow(clearNick));
    QCOMPARE(*runTask(dao.getByGroupId(7)), (GroupSettingsCacheData{7, "Hello", true, std::nullopt, 50}));
}

// Puts one row into each of the four tables, wipes them and counts from outside the application's
// own connection.
void LocalDbMessagesTest::wipeAllEmptiesTheTables() {
    runTask(m_db->groupSettingsDao().wipeAll()); // empty table: fine
    runTask(m_db->messageDao().upsertMessages({row("direct:2", 1, 100)}));
    RoomSyncStatesCompanion sync;
    sync.roomKey = QString("direct:2");
    runTask(m_db->messageDao().upsertRoomSyncState(sync));
    runTask(m_db->messageDao().setMessageClearRevAck(3, "direct:2"));
    GroupSettingsCacheCompanion group;
    group.groupId = qint64(7);
    runTask(m_db->groupSettingsDao().upsertRow(group));

    // Both wipes run on the session of one transaction, so the tables are emptied together or not
    // at all.
    std::function<void(DatabaseSession&)> wipe = [](DatabaseSession& session) {
        MessageDao::wipeAllIn(session);
        GroupSettingsDao::wipeAllIn(session);
    };
    runTask(m_db->transaction(wipe));
    // Closed before the command-line tool opens the same file, so the count comes from what
    // reached the disk; the reset keeps cleanup from closing again.
    runTask(m_db->close());
    m_db.reset();
    // Counts cannot be negative, so a sum of 0 means that each of the four tables is empty. The
    // path still resolves to the temporary directory because cleanup has not run yet.
    QCOMPARE(sqliteCli(chatDatabasePath(1),
                       "SELECT (SELECT COUNT(*) FROM local_messages) + (SELECT COUNT(*) FROM "
                       "room_sync_states) + (SELECT COUNT(*) FROM room_clear_rev_acks) + "
                       "(SELECT COUNT(*) FROM group_settings_cache);")
                 .trimmed(),
             QString("0"));
}

PELORA_TEST_GUILESS_MAIN(LocalDbMessagesTest)
#include "local_db_messages_test.moc"

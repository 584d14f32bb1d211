/*
 * Drives the store's opening, closing, repair and storage rules through its own calls, and reaches
 * past them to the message DAO, the credential entries and the files to check or damage what lies
 * underneath. The open store is process-wide state: opening, closing, wiping and resetting all
 * change what current() returns, so the fixture installs its directory and credential store before
 * a test opens anything and closes the store before taking them away. Most calls go through
 * runTask, which hands back the finished result; TaskProbe is used where calls have to overlap.
 * Tests that depend on time hold a manual clock, and tests of repairs also check the captured log.
 */
#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "local/message_room_key.h"
#include "local/message_secure_key_store.h"
#include "main/test_registry.h"
#include "platform/secret_store.h"
#include "utils/async/manual_clock.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/sample_messages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The per-user message store over real database files, a real vault and an in-memory credential store.
class MessageLocalStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after every test function, and for a data-driven
    // one around each row, so no test sees files or keys from another.
    void init();
    void cleanup();

    // Qt Test pairs this slot with the next by the _data suffix and runs roomKeysAndServerIds()
    // once per row, so the two names must change together.
    void roomKeysAndServerIds_data();
    void roomKeysAndServerIds();
    void oneUserAtATime();
    void overlappingOpeningsLeaveOneConnection();
    void lostKeySetsTheFileAside();
    void plainRowsPassTheProbe();
    void unreadableRowsHealThePage();
    void aSecondResetWaitsForNothing();
    void repairsActOnlyForTheOpenUser();
    void onlyServerIdsAreStored();
    void newestIdOnlyMovesForward();
    void remotePagesMergeTheSyncState();
    void pagesFromStoredRows();
    void purgeAndWipe();
    void groupSettingsKeepWhatIsNotGiven();

private:
    // The default text matters: lostKeySetsTheFileAside() recognises the restored history by "hi".
    ChatMessage message(qint64 id, qint64 timestampMs, const QString& text = QStringLiteral("hi")) const;
    // Runs the opening to its end and returns its store, which is null for user id 0.
    std::shared_ptr<MessageLocalStore> open(qint64 userId);

    // Holds the database files of the running test. Resetting it deletes the directory, so the
    // store has to be closed by then.
    std::unique_ptr<QTemporaryDir> m_documents;
    // The same object that SecretStore hands out, kept here so that tests can read, remove or
    // rewrite a user's key entry directly.
    std::shared_ptr<InMemorySecretStore> m_secrets;
};

// Both replacements must be in place before the first opening, because an opening creates its
// database file under the documents directory and its key entry in the credential store.
void MessageLocalStoreTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
    m_secrets = std::make_shared<InMemorySecretStore>();
    SecretStore::setInstance(m_secrets);
}

// The order counts: the store is closed while its directory and credential store still exist, then
// the global overrides are undone, and only then is the temporary directory deleted.
void MessageLocalStoreTest::cleanup() {
    runTask(MessageLocalStore::close());
    SecretStore::setInstance(nullptr);
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

ChatMessage MessageLocalStoreTest::message(qint64 id, qint64 timestampMs, const QString& text) const {
    return testkit::textMessageAt(id, timestampMs, text);
}

// Leaves the opened store as current(). Opening another user closes the previous store's
// connection, so a pointer returned earlier may refer to a closed database.
std::shared_ptr<MessageLocalStore> MessageLocalStoreTest::open(qint64 userId) {
    return runTask(MessageLocalStore::openForUser(userId));
}

// Using 0 for "none" loses nothing, since zero is itself refused as a server id. Surrounding
// blanks are tolerated, but the rest must be a whole positive number: "12abc" does not parse as
// 12, nor "local_12" as 12.
void MessageLocalStoreTest::roomKeysAndServerIds_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("parsed"); // 0: none
    QTest::newRow("plain") << QStringLiteral("42") << qint64(42);
    QTest::newRow("padded") << QStringLiteral(" 42 ") << qint64(42);
    QTest::newRow("optimistic") << QStringLiteral("local_5d0c") << qint64(0);
    QTest::newRow("optimistic digits") << QStringLiteral("local_12") << qint64(0);
    QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
    QTest::newRow("negative") << QStringLiteral("-5") << qint64(0);
    QTest::newRow("text") << QStringLiteral("abc") << qint64(0);
    QTest::newRow("mixed") << QStringLiteral("12abc") << qint64(0);
    QTest::newRow("fraction") << QStringLiteral("1.5") << qint64(0);
    QTest::newRow("empty") << QString() << qint64(0);
    // Twenty digits exceed the qint64 maximum of 9223372036854775807, and the result is none
    // rather than a wrapped or clamped number.
    QTest::newRow("too large") << QStringLiteral("99999999999999999999") << qint64(0);
}

// The id check depends on the row, while the room key checks repeat unchanged. A room key is the
// chat type, a colon and the id; for id 0 it is an empty string, which the store's writes treat as
// no room.
void MessageLocalStoreTest::roomKeysAndServerIds() {
    QFETCH(QString, id);
    QFETCH(qint64, parsed);
    QCOMPARE(parseServerMessageId(id).value_or(0), parsed);
    QCOMPARE(MessageRoomKey::from(ChatType::group, 5), QStringLiteral("group:5"));
    QCOMPARE(MessageRoomKey::from(ChatType::direct, 9), QStringLiteral("direct:9"));
    QCOMPARE(MessageRoomKey::from(ChatType::group, 0), QString());
}

void MessageLocalStoreTest::oneUserAtATime() {
    const auto a = open(7);
    QVERIFY(a);
    QCOMPARE(MessageLocalStore::current(), a);
    // A refused opening must not disturb the user who is already open.
    QVERIFY(!open(0));
    QCOMPARE(MessageLocalStore::current(), a);
    // Opening the user who is already open returns the same object, so callers share one
    // connection. Tests that want a real reopening therefore have to close first.
    QCOMPARE(open(7), a);

    runTask(a->upsertMessage(message(1, 1000), QStringLiteral("direct:9")));
    const auto b = open(8);
    QVERIFY(b && b != a);
    QCOMPARE(MessageLocalStore::current(), b);
    // A's database was closed before B's was opened: its operations now fail.
    QVERIFY(a->database()->connection().isClosed());
    // User 7 stored a message under this very room key. User 8 finds none there, because the rows
    // are kept in separate files per user and not merely filtered.
    QVERIFY(!runTask(b->fetchPage(8, 1, 20, QStringLiteral("direct:9"))));

    // Wiping A removes its file and key; B stays untouched apart from being closed.
    runTask(MessageLocalStore::wipeForUser(7));
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(!QFileInfo::exists(chatDatabasePath(7)));
    QVERIFY(!m_secrets->contains(QStringLiteral("chat_local_db_aes_v1_7")));
    QVERIFY(m_secrets->contains(QStringLiteral("chat_local_db_aes_v1_8")));
}

// The three openings are started before any is awaited. The last user asked for ends up current,
// and the repeated request for user 8 shares that store. The caller for user 7 still receives a
// non-null store, but one whose connection is already closed.
void MessageLocalStoreTest::overlappingOpeningsLeaveOneConnection() {
    TaskProbe<std::shared_ptr<MessageLocalStore>> first(MessageLocalStore::openForUser(7));
    TaskProbe<std::shared_ptr<MessageLocalStore>> second(MessageLocalStore::openForUser(8));
    TaskProbe<std::shared_ptr<MessageLocalStore>> again(MessageLocalStore::openForUser(8));
    QVERIFY(first.waitDone() && second.waitDone() && again.waitDone());
    QVERIFY(first.value() && second.value());
    QCOMPARE(again.value(), second.value());
    QCOMPARE(MessageLocalStore::current(), second.value());
    QVERIFY(first.value()->database()->connection().isClosed());
    QVERIFY(!second.value()->database()->connection().isClosed());
}

// A key that no longer opens the rows (lost, or out of reach for this start) never costs the history: the
// file is set aside under a dated name, the user is told once, and a new database is opened.
void MessageLocalStoreTest::lostKeySetsTheFileAside() {
    const QString room = QStringLiteral("direct:9");
    // The set-aside name is built from this moment in local time: 4 March 2026, 05:06:07 becomes
    // 20260304-050607. The clock is not advanced, which is what makes the second loss below
    // collide on the name.
    ScopedManualClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch());
    auto store = open(7);
    runTask(store->upsertMessage(message(5, 1000), room));
    runTask(MessageLocalStore::close());
    // The credential store loses the entry behind the application's back.
    const QString lostKey = m_secrets->readNow(QStringLiteral("chat_local_db_aes_v1_7")).value;
    // The store is closed at this point, so the next opening has to look up the key again and
    // finds none. The old value was saved first because it is needed to read the set-aside file at
    // the end.
    QVERIFY(m_secrets->removeNow(QStringLiteral("chat_local_db_aes_v1_7")).isOk());

    QStringList told;
    MessageLocalStore::setDatabaseSetAsideListener([&told](const QString& name) { told << name; });
    LogCapture log;
    store = open(7);
    QVERIFY(store);
    const QString setAsideName = QStringLiteral("messages_7.unreadable-20260304-050607.db");
    QCOMPARE(told, QStringList{setAsideName});
    QVERIFY(
        log.contains(QStringLiteral("MessageLocalStore: AES key mismatch with existing DB; messages_7.db set "
                                    "aside as ") +
                     setAsideName));
    // The fresh database has no rows for the room, and a page without rows is reported as none
    // rather than as an empty page.
    QVERIFY(!runTask(store->fetchPage(7, 1, 20, room)));
    // The new key opens the new rows, also after reopening, and nobody is told again.
    runTask(store->upsertMessage(message(6, 2000, QStringLiteral("after")), room));
    runTask(MessageLocalStore::close());
    // The first opening logged the mismatch, so the capture is emptied to make the next check
    // speak only for the reopening.
    log.clear();
    store = open(7);
    QVERIFY(!log.contains(QStringLiteral("mismatch")));
    const auto page = runTask(store->fetchPage(7, 1, 20, room));
    QVERIFY(page);
    QCOMPARE(page->items.size(), size_t(1));
    QCOMPARE(page->items[0].text, QStringLiteral("after"));
    QCOMPARE(told.size(), 1);

    // A second loss within the same second keeps both files.
    runTask(MessageLocalStore::close());
    QVERIFY(m_secrets->removeNow(QStringLiteral("chat_local_db_aes_v1_7")).isOk());
    store = open(7);
    // The base name is already taken, so the second file gets the suffix -2 and the first one is
    // not overwritten.
    QCOMPARE(told, (QStringList{setAsideName, QStringLiteral("messages_7.unreadable-20260304-050607-2.db")}));
    runTask(MessageLocalStore::close());

    // The set-aside file still holds the history for the key it was written under.
    const QString setAside = QFileInfo(chatDatabasePath(7)).absolutePath() + u'/' + setAsideName;
    // (The last opening wrote nothing, so it may have left no file.)
    QFile::remove(chatDatabasePath(7));
    // QFile::rename does not replace an existing file, so the target path had to be freed first.
    // The store was closed before the files were moved.
    QVERIFY(QFile::rename(setAside, chatDatabasePath(7)));
    // The openings since the loss put a new key under this entry. The old one must be back before
    // the next opening, or the restored file would be taken for a mismatch again.
    QVERIFY(m_secrets->writeNow(QStringLiteral("chat_local_db_aes_v1_7"), lostKey).isOk());
    store = open(7);
    const auto kept = runTask(store->fetchPage(7, 1, 20, room));
    QVERIFY(kept);
    QCOMPARE(kept->items.size(), size_t(1));
    QCOMPARE(kept->items[0].text, QStringLiteral("hi"));

    // Signing out erases set-aside files with the rest; another user's stay.
    QVERIFY(
        QFile::copy(chatDatabasePath(7), QFileInfo(chatDatabasePath(8)).absolutePath() +
                                             QStringLiteral("/messages_8.unreadable-20260101-000000.db")));
    runTask(MessageLocalStore::wipeForUser(7));
    const QDir folder(QFileInfo(chatDatabasePath(7)).absolutePath());
    // Both the live messages_7.db and the remaining file with the -2 suffix are gone. The file for
    // user 8 matches the same messages_* pattern, which shows that the erasing goes by user.
    QCOMPARE(folder.entryList({QStringLiteral("messages_*")}, QDir::Files),
             QStringList{QStringLiteral("messages_8.unreadable-20260101-000000.db")});
    // The listener refers to the local list told, so it is removed before that list goes out of
    // scope.
    MessageLocalStore::setDatabaseSetAsideListener(nullptr);
}

namespace {

// Builds a row for the DAO directly, so the payload is stored exactly as given. Going through
// upsertMessage() would seal it with the user's key, and neither plain nor foreign payloads could
// be set up.
LocalMessagesCompanion rawRow(const QString& room, qint64 id, qint64 timestampMs, const QString& payload) {
    LocalMessagesCompanion r;
    r.roomKey = room;
    r.messageId = id;
    r.clientMessageId = std::optional<QString>();
    r.senderId = qint64(9);
    r.timestampMs = timestampMs;
    r.isDeleted = false;
    r.isRecalled = false;
    r.payloadJson = payload;
    r.updatedAtMs = qint64(1);
    return r;
}

} // namespace

// A payload stored as plain JSON is not evidence of a wrong key. Opening must not set such a file
// aside, and fetchPage() must read the row as it stands.
void MessageLocalStoreTest::plainRowsPassTheProbe() {
    const QString room = QStringLiteral("group:3");
    auto store = open(7);
    runTask(store->database()->messageDao().upsertMessages(
        {rawRow(room, 1, 1000, QStringLiteral(R"({"id":1,"text":"plain","timestamp":1000})"))}));
    // The key check happens on opening, and open(7) on a store that is still open would just
    // return it, so the close is what makes the check run against the plain row.
    runTask(MessageLocalStore::close());
    LogCapture log;
    store = open(7);
    QVERIFY(!log.contains(QStringLiteral("mismatch")));
    const auto page = runTask(store->fetchPage(7, 1, 20, room));
    QVERIFY(page);
    QCOMPARE(page->items.at(0).text, QStringLiteral("plain"));
}

void MessageLocalStoreTest::unreadableRowsHealThePage() {
    const QString room = QStringLiteral("direct:9");
    auto store = open(7);
    runTask(store->upsertMessage(message(1, 1000), room));
    // A row sealed under some other key: its tag cannot verify.
    const QString foreign = MessagePayloadVault::sealWith(QByteArray(32, 'k'), QByteArray(R"({"id":2})"));
    // This row sits beside a readable one in the same room, so the page below mixes good and bad
    // payloads.
    runTask(store->database()->messageDao().upsertMessages({rawRow(room, 2, 2000, foreign)}));
    const QString keyBefore = m_secrets->readNow(QStringLiteral("chat_local_db_aes_v1_7")).value;

    LogCapture log;
    // One row that fails verification makes the whole page none, even though message 1 could be
    // read. The same call also replaces the database before it returns.
    QVERIFY(!runTask(store->fetchPage(7, 1, 20, room)));
    QVERIFY(
        log.contains(QStringLiteral("MessageLocalStore.fetchPage decrypt MAC failed, healing local db: ")));
    const auto healed = MessageLocalStore::current();
    // Healing installs a new store object, so the pointer held from before is out of date and
    // later calls must go through current().
    QVERIFY(healed && healed != store);
    QCOMPARE(healed->userId(), qint64(7));
    // Healing empties the database: message 1, which was readable, is gone too and has to be
    // fetched from the server again.
    QVERIFY(!runTask(healed->fetchPage(7, 1, 20, room)));
    // Unlike the lost-key case, the key entry stays the same, because the damage lay in the row
    // and not in the key.
    QCOMPARE(m_secrets->readNow(QStringLiteral("chat_local_db_aes_v1_7")).value, keyBefore);

    // A payload that is not a sealed form at all gives none and changes nothing.
    runTask(healed->upsertMessage(message(3, 3000), room));
    runTask(
        healed->database()->messageDao().upsertMessages({rawRow(room, 4, 4000, QStringLiteral("enc1:%%%"))}));
    log.clear();
    QVERIFY(!runTask(healed->fetchPage(7, 1, 20, room)));
    QVERIFY(log.contains(QStringLiteral("MessageLocalStore.fetchPage decrypt failed: ")));
    // The same object is still current, so this kind of failure did not trigger a reset. Only a
    // failed verification does that here.
    QCOMPARE(MessageLocalStore::current(), healed);
}

void MessageLocalStoreTest::aSecondResetWaitsForNothing() {
    const QString room = QStringLiteral("direct:9");
    auto store = open(7);
    runTask(store->upsertMessage(message(1, 1000), room));
    // Deliberately not awaited, so that the second call starts while this reset is still in
    // progress.
    TaskProbe<std::shared_ptr<MessageLocalStore>> first(MessageLocalStore::resetDatabaseKeepingKey(7));
    // Started while the first one (its reopening included) runs: answers at once, deletes nothing.
    TaskProbe<std::shared_ptr<MessageLocalStore>> second(MessageLocalStore::resetDatabaseKeepingKey(7));
    QVERIFY(second.waitDone());
    QVERIFY(first.waitDone());
    QVERIFY(first.value());
    QCOMPARE(MessageLocalStore::current(), first.value());
    // Gives the third reset something to delete; the fetch after it finds nothing, which shows
    // that it really ran.
    runTask(first.value()->upsertMessage(message(2, 2000), room));
    // A reset after the first has ended runs again.
    const auto third = runTask(MessageLocalStore::resetDatabaseKeepingKey(7));
    QVERIFY(third && third != first.value());
    QVERIFY(!runTask(third->fetchPage(7, 1, 20, room)));
    // User id 0 gives null even while a store for user 7 is open.
    QVERIFY(!runTask(MessageLocalStore::resetDatabaseKeepingKey(0)));
}

void MessageLocalStoreTest::repairsActOnlyForTheOpenUser() {
    const QString room = QStringLiteral("direct:9");
    const QString keyEntry = QStringLiteral("chat_local_db_aes_v1_7");
    auto signedOut = open(7);
    runTask(signedOut->upsertMessage(message(1, 1000), room));
    runTask(MessageLocalStore::wipeForUser(7));
    QVERIFY(!m_secrets->contains(keyEntry));

    // A repair that comes after sign-out (a page read that was still running) brings nothing back.
    QVERIFY(!runTask(MessageLocalStore::resetDatabaseKeepingKey(7)));
    // Had the reset gone ahead, it would have reopened the user and left a store, a new key and a
    // new file behind after sign-out. The three checks cover one of these each.
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(!m_secrets->contains(keyEntry));
    QVERIFY(!QFileInfo::exists(chatDatabasePath(7)));

    // Nor does it touch another user's open store.
    auto other = open(8);
    runTask(other->upsertMessage(message(2, 2000), room));
    // The result is the store that is open now, not one for the user asked for, so a caller must
    // not assume that the returned store belongs to the id it passed.
    QCOMPARE(runTask(MessageLocalStore::resetDatabaseKeepingKey(7)), other);
    QCOMPARE(MessageLocalStore::current(), other);
    QVERIFY(!other->database()->connection().isClosed());
    // User 8's row is still there, so the call neither emptied nor reopened that database.
    QCOMPARE(runTask(other->database()->messageDao().countAllMessages()), qint64(1));
    QVERIFY(!m_secrets->contains(keyEntry));
    QVERIFY(!QFileInfo::exists(chatDatabasePath(7)));
}

void MessageLocalStoreTest::onlyServerIdsAreStored() {
    const QString room = QStringLiteral("direct:9");
    auto store = open(7);
    // The message starts out valid and only its id is replaced, so a refusal can be due to nothing
    // but the id.
    for (const QString& id : {QStringLiteral("local_1"), QStringLiteral("0"), QStringLiteral("-5"),
                              QStringLiteral("abc"), QString()}) {
        ChatMessage m = message(1, 1000);
        m.id = id;
        runTask(store->upsertMessage(m, room));
    }
    // The reverse case: a good id with an empty room key is dropped as well.
    runTask(store->upsertMessage(message(1, 1000), QString()));
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(0));
    // A refused message must not create a sync state either, or the room would look as if it had
    // been synchronised.
    QVERIFY(!runTask(store->database()->messageDao().getRoomSyncState(room)));
}

void MessageLocalStoreTest::newestIdOnlyMovesForward() {
    ScopedManualClock clock(5'000);
    const QString room = QStringLiteral("group:3");
    auto store = open(7);
    runTask(store->upsertMessage(message(120, 1000), room));
    clock->advance(10);
    runTask(store->upsertMessage(message(100, 900), room));
    auto sync = runTask(store->database()->messageDao().getRoomSyncState(room));
    QCOMPARE(sync->newestMessageId, qint64(120));
    // Message 100 arrived at 5'010 but is older than 120, so it moved neither the newest id nor
    // the sync time.
    QCOMPARE(sync->lastRemoteSyncAtMs, qint64(5'000));
    // Messages stored singly do not count as a loaded page; only upsertRemotePage() raises this
    // value.
    QCOMPARE(sync->maxLoadedPage, qint64(0));
    clock->advance(10);
    runTask(store->upsertMessage(message(130, 1100), room));
    sync = runTask(store->database()->messageDao().getRoomSyncState(room));
    QCOMPARE(sync->newestMessageId, qint64(130));
    // Message 130 raises the newest id, and the time follows: 5'000 plus two advances of 10.
    QCOMPARE(sync->lastRemoteSyncAtMs, qint64(5'020));
}

void MessageLocalStoreTest::remotePagesMergeTheSyncState() {
    ScopedManualClock clock(5'000);
    const QString room = QStringLiteral("direct:9");
    auto store = open(7);
    PagedListResponse<ChatMessage> page5;
    page5.page = 5;
    page5.total = 90;
    page5.totalPages = 5;
    page5.peerLastReadMessageId = 40;
    page5.items = {message(10, 100), message(11, 110)};
    runTask(store->upsertRemotePage(page5, room));

    clock->advance(10);
    PagedListResponse<ChatMessage> page3;
    page3.page = 3;
    // A total of 0 stands for "not given" here and must not overwrite the 90 from the earlier
    // page.
    page3.total = 0;
    page3.myLastReadMessageId = 50;
    ChatMessage optimistic = message(1, 300);
    optimistic.id = QStringLiteral("local_x");
    page3.items = {message(30, 300), optimistic, message(20, 200)};
    runTask(store->upsertRemotePage(page3, room));
    // Merged from both pages: highest page 5 rather than the later 3, newest id 30 over 11, the
    // peer's read id 40 kept from the first page, the own read id 50 from the second, the time of
    // the second write, and the totals 90 and 5 kept because the second page brought none.
    const RoomSyncState expected{room, 5, 30, 40, 50, 5'010, 90, 5};
    QCOMPARE(*runTask(store->database()->messageDao().getRoomSyncState(room)), expected);
    // Two rows from page 5 and two from page 3; the optimistic message in the middle was skipped
    // without stopping the rest.
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(4));

    // A page with only unstorable items touches nothing, the sync state included.
    clock->advance(10);
    PagedListResponse<ChatMessage> onlyLocal;
    // Page 9 would raise the highest loaded page from 5 if this write counted.
    onlyLocal.page = 9;
    onlyLocal.items = {optimistic};
    runTask(store->upsertRemotePage(onlyLocal, room));
    QCOMPARE(*runTask(store->database()->messageDao().getRoomSyncState(room)), expected);
    // Page 5 is the highest page merged so far, so 5 counts as cached and 6 does not.
    QVERIFY(runTask(store->hasCachedPage(5, room)));
    QVERIFY(!runTask(store->hasCachedPage(6, room)));
    QVERIFY(!runTask(store->hasCachedPage(1, QString())));
}

void MessageLocalStoreTest::pagesFromStoredRows() {
    const QString room = QStringLiteral("direct:9");
    auto store = open(7);
    PagedListResponse<ChatMessage> all;
    for (int i = 1; i <= 45; ++i) {
        ChatMessage m = message(i, 1000 + i);
        // Odd ids are sent by user 7, for whom the pages are read, and even ids by user 9. This
        // decides isMe below.
        m.senderId = i % 2 ? 7 : 9;
        all.items.push_back(m);
    }
    // Stored one by one: no server totals.
    for (const ChatMessage& m : all.items) {
        runTask(store->upsertMessage(m, room));
    }
    const auto page2 = runTask(store->fetchPage(7, 2, 20, room));
    QVERIFY(page2);
    // Without server totals the figures come from the stored rows: 45 rows at 20 per page make 3
    // pages.
    QCOMPARE(page2->total, 45);
    QCOMPARE(page2->totalPages, 3);
    QVERIFY(page2->hasPrevPage && page2->hasNextPage);
    // Pages run from the newest message down: page 1 holds 45 to 26, page 2 holds 25 to 6 and page
    // 3 holds 5 to 1. Id 25 is odd and so the reader's own; the next item, 24, is not.
    QCOMPARE(page2->items.front().id, QStringLiteral("25"));
    QVERIFY(page2->items.front().isMe);
    QVERIFY(!page2->items[1].isMe);
    const auto page3 = runTask(store->fetchPage(7, 3, 20, room));
    QCOMPARE(page3->items.size(), size_t(5));
    QVERIFY(!page3->hasNextPage);
    // A page past the last row is none, not an empty page.
    QVERIFY(!runTask(store->fetchPage(7, 4, 20, room)));

    // The server's totals win once a server page is stored.
    PagedListResponse<ChatMessage> server;
    server.page = 1;
    server.total = 200;
    server.totalPages = 10;
    // Message 45 is already stored, so this page adds no row and changes only the room's sync
    // state.
    server.items = {message(45, 1045)};
    runTask(store->upsertRemotePage(server, room));
    const auto page3again = runTask(store->fetchPage(7, 3, 20, room));
    QCOMPARE(page3again->total, 200);
    // Page 3 still ends with the last stored row, yet it now reports a next page because the
    // server speaks of 10 pages.
    QVERIFY(page3again->hasNextPage);

    runTask(store->deleteMessage(45, room));
    // Id 0 is not a server id, so this deletes nothing; 44 is the newest message left after 45
    // went.
    runTask(store->deleteMessage(0, room));
    QCOMPARE(runTask(store->fetchPage(7, 1, 20, room))->items.front().id, QStringLiteral("44"));
    runTask(store->setMessageClearRevAck(4, room));
    runTask(store->clearRoom(room));
    QVERIFY(!runTask(store->fetchPage(7, 1, 20, room)));
    // The acknowledged clear revision outlives the clearing of the room, so it must not be deleted
    // along with the messages.
    QCOMPARE(runTask(store->getMessageClearRevAck(room)), qint64(4));
}

void MessageLocalStoreTest::purgeAndWipe() {
    auto store = open(7);
    const QString a = QStringLiteral("direct:9");
    const QString b = QStringLiteral("group:3");
    PagedListResponse<ChatMessage> page;
    page.page = 4;
    page.items = {message(1, 100), message(2, 200), message(3, 300)};
    runTask(store->upsertRemotePage(page, a));
    // The page number 4 carries over, so both rooms start with 4 as their highest loaded page.
    // Message id 1 now exists in both rooms as two separate rows.
    page.items = {message(1, 150)};
    runTask(store->upsertRemotePage(page, b));
    ChatMessage picture = message(2, 200);
    picture.type = MessageType::image;
    picture.media = MessageMedia{QStringLiteral("image/p.jpg")};
    runTask(store->localMediaCacheIndex().syncMessageRefs(picture, 2, a));
    // The second argument, not the id inside the picture, names the referring message. Messages 2
    // and 3 of room a therefore both refer to the same file.
    runTask(store->localMediaCacheIndex().syncMessageRefs(picture, 3, a));

    // The bound is exclusive: the message at exactly 100 stays.
    QCOMPARE(runTask(store->purgeMessagesBefore(100)), (MessageRetentionStats{0, 0, 0}));
    // The three messages removed are those at 100 and 200 in room a and the one at 150 in room b.
    // Message 3, at 300, stays.
    QCOMPARE(runTask(store->purgeMessagesBefore(250)), (MessageRetentionStats{3, 1, 2}));
    // Room b lost everything: its sync state went. Room a keeps page 1 only.
    QVERIFY(!runTask(store->database()->messageDao().getRoomSyncState(b)));
    QCOMPARE(runTask(store->database()->messageDao().getRoomSyncState(a))->maxLoadedPage, qint64(1));
    // The reference held by message 2 went with its row, while that of message 3 remains.
    QCOMPARE(runTask(store->localMediaCacheIndex().refCount(QStringLiteral("image||image/p.jpg"))),
             qint64(1));

    runTask(store->upsertGroupSettings(3, QStringLiteral("hello")));
    runTask(store->localMediaCacheIndex().upsertReadyFile(1, QStringLiteral("/x"), std::nullopt,
                                                          QStringLiteral("image/p.jpg"), MessageType::image));
    // By now only message 3 of room a is left. The wipe also has to clear the media entries, the
    // references and the group settings, which the checks below cover.
    QCOMPARE(runTask(store->wipeAllLocalChatData()), qint64(1));
    QCOMPARE(runTask(store->database()->messageDao().countAllMessages()), qint64(0));
    QVERIFY(runTask(store->localMediaCacheIndex().listEntries()).empty());
    QCOMPARE(runTask(store->localMediaCacheIndex().refCount(QStringLiteral("image||image/p.jpg"))),
             qint64(0));
    QVERIFY(!runTask(store->getGroupSettings(3)));
}

void MessageLocalStoreTest::groupSettingsKeepWhatIsNotGiven() {
    auto store = open(7);
    QVERIFY(!runTask(store->getGroupSettings(0)));
    runTask(store->upsertGroupSettings(0, QStringLiteral("ignored")));
    runTask(store->upsertGroupSettings(8, std::nullopt, true));
    // A text that was not given reads back as an empty string, while the last value, also not
    // given, stays without a value.
    QCOMPARE(*runTask(store->getGroupSettings(8)), (CachedGroupSettings{QString(), true, std::nullopt}));
    runTask(store->upsertGroupSettings(7, QStringLiteral("rules"), false, QStringLiteral("Annie")));
    runTask(store->upsertGroupSettings(7, std::nullopt, true));
    QCOMPARE(*runTask(store->getGroupSettings(7)),
             (CachedGroupSettings{QStringLiteral("rules"), true, QStringLiteral("Annie")}));
    // An empty string is a given value and clears the text, whereas std::nullopt leaves the stored
    // value alone. Callers must keep the two apart, or they erase a setting they meant to keep.
    runTask(store->upsertGroupSettings(7, QString(), std::nullopt, std::nullopt));
    QCOMPARE(*runTask(store->getGroupSettings(7)),
             (CachedGroupSettings{QString(), true, QStringLiteral("Annie")}));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class definition.
PELORA_TEST_GUILESS_MAIN(MessageLocalStoreTest)
#include "message_local_store_test.moc"

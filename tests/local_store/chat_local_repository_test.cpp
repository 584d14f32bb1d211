// The local chat repository against the in-process local service over real loopback, with a real store.

#include "chat_repositories/chat_rig.h"
#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/database_connection.h"
#include "local/database_session.h"
#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"

#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/sample_messages.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace chattest;

// Runs the chat repository against a local service and, in most tests, a real on-disk store,
// checking which of the two answers a page and what ends up stored. Tests seed messages through
// the rig, build fetches with request(), and read the outcome from returned pages, request counts,
// the callback counters and the store itself. Opening the store is left to each test, since init()
// only signs Ann in and one test needs it absent. Local writes finish asynchronously, so tests
// pump events until the store shows the result, or queue a read behind the write.
class ChatLocalRepositoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void withoutStoreEverythingComesFromTheServer();
    void storedPage1FirstThenTheServersPage();
    void mergeOrdersEqualTimesByWhenMade();
    void olderPagesFromTheStoreWhenStored();
    void clearRevisionsReconcile();
    void recallAndDeleteFollowTheServer();
    void writesKeepMediaReferencesInStep();
    void storeReadFailuresGoToTheServer();
    void storeWriteFailuresStillDeliverThePage();
    void reconcileGoesOnPastAFailingRoom();
    void roomWritesLandInTheOrderMade_data();
    void roomWritesLandInTheOrderMade();
    void queuedWritesLandBeforeTheStoreCloses();
    void searchOnlyInDirectChats();
    void assetBatch();

private:
    ChatLocalRepository::FetchMessagesRequest request(qint64 roomId, int page, bool isGroup = false);

    // The temporary directory is declared first, so it is destroyed last, after the rig and the
    // repository that may still use files below it.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<Rig> m_rig;
    std::shared_ptr<ChatLocalRepository> m_repo;
    // Read through the isCurrent callback each time it is called, so flipping it also affects
    // requests that have already been handed to the repository.
    bool m_current = true;
    // Counts onNetworkLoadStarted calls. A page served from the store leaves it unchanged, even
    // when a background refresh then asks the server, so it separates waiting for the server from
    // refreshing behind a stored page.
    int m_networkStarts = 0;
    int m_loaded = 0;
};

namespace {

// Records what the repository asks of the media cache.
class RecordingMediaCache final : public MediaCacheService {
public:
    // One entry per call rather than a running total, so a test can tell a single prefetch of 3
    // messages from several smaller ones.
    QList<QPair<int, MediaCacheScope>> prefetches; // (messages, scope)
    int prunes = 0;

    // A QCoro task starts running when it is called, so the entry is there as soon as the
    // repository makes the call, whether or not it awaits the result.
    QCoro::Task<> prefetchMessages(QList<ChatMessage> messages, MediaCacheScope scope) override {
        prefetches.append({int(messages.size()), scope});
        co_return;
    }
    QCoro::Task<> prune() override {
        ++prunes;
        co_return;
    }
};

// Keeps the order of the items, so comparing two of these lists checks both which messages are
// present and how they are sorted.
QStringList idsOf(const std::vector<ChatMessage>& items) {
    QStringList ids;
    for (const ChatMessage& m : items) {
        ids.append(m.id);
    }
    return ids;
}

// References the open store's media index holds for one file.
qint64 refCount(const QString& contentKey) {
    // Needs an open store, because current() is dereferenced without a check; storedCount() below
    // can be called without one.
    return runTask(MessageLocalStore::current()->localMediaCacheIndex().refCount(contentKey));
}

// Statements straight on the open store's connection: how a test stages a failing disk or schema.
void execSql(const std::shared_ptr<MessageLocalStore>& store, const std::string& sql) {
    // The lambda holds its own copy of the statement, so the text stays valid wherever the
    // connection runs the work. runTask() waits for it, so the change is in place before the
    // test's next step.
    std::function<void(DatabaseSession&)> work = [sql](DatabaseSession& session) { session.execute(sql); };
    runTask(store->database()->connection().run<void>(work));
}

// A trigger that refuses every statement of one kind on the table, as a full or failing disk would.
std::string refuse(const char* what, const char* table, const char* when = "1") {
    // For example, refuse("DELETE", "local_messages", "old.room_key = 'direct:9'") makes the
    // trigger refuse_DELETE_local_messages, which fires only for rows of that room. The default
    // condition "1" is true for each row. The name is built from statement and table alone, so a
    // second trigger for the same pair in one database would clash. RAISE(FAIL) aborts the
    // statement with an error but does not itself roll back the transaction.
    return std::string("CREATE TRIGGER refuse_") + what + "_" + table + " BEFORE " + what + " ON " + table +
           " WHEN " + when + " BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END";
}

// Gives -1 when no store is open, so a closed store can't pass for an empty room, which gives 0.
qint64 storedCount(const QString& roomKey) {
    const auto store = MessageLocalStore::current();
    return store ? runTask(store->database()->messageDao().countActiveMessagesFast(roomKey)) : -1;
}

} // namespace

// The documents directory is redirected before anything can open a store, so each test's database
// lands in its own temporary directory. The shared repository instance is dropped before a new one
// is asked for, which keeps state from an earlier test out. The counters start at zero because
// QtTest runs all the slots on the same object.
void ChatLocalRepositoryTest::init() {
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_documents->isValid());
    setDocumentsDirectoryOverride(m_documents->path());
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->signIn(QStringLiteral("ann")));
    ChatLocalRepository::setInstance(nullptr);
    m_repo = ChatLocalRepository::sharedInstance();
    m_current = true;
    m_networkStarts = 0;
    m_loaded = 0;
}

// The order matters: the store is closed while its directory still exists, and the repository lets
// go before the rig with the service is destroyed. Both m_repo and the shared instance hold the
// repository, so both are cleared. The directory goes last, since destroying a QTemporaryDir
// deletes its files.
void ChatLocalRepositoryTest::cleanup() {
    runTask(MessageLocalStore::close());
    m_repo.reset();
    ChatLocalRepository::setInstance(nullptr);
    m_rig.reset();
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
}

// Builds a fetch as Ann with 20 messages a page, the size that the page arithmetic in the tests
// relies on. The callbacks capture this and touch only members, so they stay valid after the test
// function's own locals are gone.
ChatLocalRepository::FetchMessagesRequest ChatLocalRepositoryTest::request(qint64 roomId, int page,
                                                                           bool isGroup) {
    ChatLocalRepository::FetchMessagesRequest r;
    r.currentUserId = kAnn;
    r.isCurrent = [this] { return m_current; };
    r.isGroup = isGroup;
    r.onLoaded = [this](const PagedListResponse<ChatMessage>&) { ++m_loaded; };
    r.onNetworkLoadStarted = [this] { ++m_networkStarts; };
    r.page = page;
    r.pageSize = 20;
    // The prefix marks avatars that went through the resolver, and a missing avatar becomes just
    // "resolved:", so a message without one still shows that the callback was applied.
    r.resolveAvatarUrl = [](const std::optional<QString>& avatar) {
        return std::optional<QString>(QStringLiteral("resolved:") + avatar.value_or(QString()));
    };
    r.roomId = roomId;
    return r;
}

void ChatLocalRepositoryTest::withoutStoreEverythingComesFromTheServer() {
    for (int i = 0; i < 3; ++i) {
        m_rig->addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    // The spy is attached before the fetch, because a refresh announced earlier would not be
    // counted and the zero at the end would prove nothing.
    QSignalSpy refreshes(m_repo.get(), &ChatLocalRepository::page1Refreshes);
    const auto page = runTask(m_repo->fetchMessages(request(kBen, 1)));
    QCOMPARE(page.items.size(), size_t(3));
    QCOMPARE(m_networkStarts, 1);
    QCOMPARE(m_loaded, 1);
    QVERIFY(page.items[0].senderAvatar->startsWith(QStringLiteral("resolved:")));
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(!QFileInfo::exists(chatDatabasePath(kAnn)));
    // The local parts are skipped quietly.
    QVERIFY(!runTask(m_repo->reconcileRoomMessageClearRev(nullptr, ChatRoom{})));

    // A failing server page raises the service's message.
    QVERIFY_THROWS_EXCEPTION(std::exception, runTask(m_repo->fetchMessages(request(kBensPrivate, 1, true))));
    // That later answer came back; a background refresh of the first page would have asked before it.
    QCOMPARE(m_rig->count(QStringLiteral("/chat/firend-chat-message")), 1);
    // Lets signals and callbacks that are already queued arrive first; otherwise the count could
    // be zero merely because they had not been delivered yet.
    drainEvents();
    QCOMPARE(refreshes.count(), 0);
}

void ChatLocalRepositoryTest::storedPage1FirstThenTheServersPage() {
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    RecordingMediaCache cache;
    for (int i = 0; i < 3; ++i) {
        m_rig->addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    // The request carries only a pointer to the cache, which is a local of this test, so the cache
    // is declared ahead of the fetch and lives until the test ends.
    auto first = request(kBen, 1);
    first.mediaCache = &cache;
    const auto fromServer = runTask(m_repo->fetchMessages(first));
    QCOMPARE(m_networkStarts, 1);
    // Ben's user id is 9, so the conversation with him is stored under "direct:9"; groups use
    // "group:" and their own id.
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(3));
    QCOMPARE(cache.prefetches.size(), 1);
    QCOMPARE(cache.prefetches[0], (QPair<int, MediaCacheScope>(3, MediaCacheScope::direct)));

    m_rig->addMessage(false, kBen, kAnn, QStringLiteral("newer"));
    QSignalSpy refreshes(m_repo.get(), &ChatLocalRepository::page1Refreshes);
    // Taken after the first fetch, so the one extra request counted below belongs to the
    // background refresh alone.
    const int before = m_rig->count(QStringLiteral("/chat/firend-chat-message"));
    const auto stored = runTask(m_repo->fetchMessages(request(kBen, 1)));
    // The stored page came back without waiting for the server.
    QCOMPARE(m_networkStarts, 1);
    QCOMPARE(idsOf(stored.items), idsOf(fromServer.items));
    QVERIFY(refreshes.wait(5000));
    QCOMPARE(m_rig->count(QStringLiteral("/chat/firend-chat-message")), before + 1);
    const auto refresh = refreshes.at(0).at(0).value<ChatRoomPage1Refresh>();
    QCOMPARE(refresh.roomKey, QStringLiteral("direct:9"));
    QCOMPARE(refresh.page.items.size(), size_t(4));
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(4));
    // Shown and refreshed pages merge by id: the newer message once, the others once.
    const std::vector<ChatMessage> merged =
        ChatLocalRepository::mergeMessagesById(stored.items, refresh.page.items);
    // The 3 stored messages all appear among the 4 refreshed ones, so the merge must give 4 ids
    // and not 7, in the order of the server's page.
    QCOMPARE(idsOf(merged), idsOf(refresh.page.items));

    // A conversation that moved on is not told, and the server is not even asked.
    m_current = false;
    // The baseline is read before the fetch made while not current, so a request from that fetch
    // would make the final count asked + 2 instead of asked + 1.
    const int asked = m_rig->count(QStringLiteral("/chat/firend-chat-message"));
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    // Back on the conversation, the next refresh is the one answer the server gives: the one before it,
    // which would have asked first, never did.
    m_current = true;
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    QVERIFY(refreshes.wait(5000));
    drainEvents();
    // Two in total: the refresh that brought the newer message, and the one after the conversation
    // became current again. The fetch between them adds none.
    QCOMPARE(refreshes.count(), 2);
    QCOMPARE(m_rig->count(QStringLiteral("/chat/firend-chat-message")), asked + 1);
}

void ChatLocalRepositoryTest::mergeOrdersEqualTimesByWhenMade() {
    // The times are 123 ms past the second, so "3", placed one millisecond earlier, sorts by time
    // alone, while local_c9, 5 and 4 share a timestamp and need the tie rule.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    const auto message = [&](const char* id, qint64 msOffset) {
        ChatMessage m;
        m.id = QString::fromLatin1(id);
        m.timestamp = at.addMSecs(msOffset);
        return m;
    };
    // In the same millisecond: the higher server id is newer, and a message still being sent is newer than both.
    const std::vector<ChatMessage> shown{message("local_c9", 0), message("3", -1)};
    // Message 3 is in both lists and must come out once. The unsent local_c9 is only in the shown
    // list, so the merge must also keep messages that the server's page lacks.
    const std::vector<ChatMessage> fresh{message("5", 0), message("4", 0), message("3", -1)};
    QCOMPARE(idsOf(ChatLocalRepository::mergeMessagesById(shown, fresh)),
             (QStringList{QStringLiteral("local_c9"), QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3")}));
}

void ChatLocalRepositoryTest::olderPagesFromTheStoreWhenStored() {
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    // With 20 to a page, 45 messages make pages of 20, 20 and 5, so page 2 is full with one more
    // after it and page 3 is the short last one.
    for (int i = 0; i < 45; ++i) {
        m_rig->addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    const QString path = QStringLiteral("/chat/firend-chat-message");
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    const auto page2 = runTask(m_repo->fetchMessages(request(kBen, 2)));
    QCOMPARE(m_networkStarts, 2);
    QCOMPARE(m_rig->count(path), 2);
    // Page 2 is stored now: served from the store, no refresh, no request.
    m_current = true;
    QSignalSpy refreshes(m_repo.get(), &ChatLocalRepository::page1Refreshes);
    const auto again = runTask(m_repo->fetchMessages(request(kBen, 2)));
    QCOMPARE(idsOf(again.items), idsOf(page2.items));
    // The store's answer still carries the server's total of 45, not the 40 messages stored so
    // far. As 2 x 20 is less than 45, a next page is reported although page 3 has not been fetched
    // yet.
    QCOMPARE(again.total, 45);
    QVERIFY(again.hasNextPage);
    // Page 3 goes to the server and is stored; a request or refresh for page 2 would have come before it.
    const auto page3 = runTask(m_repo->fetchMessages(request(kBen, 3)));
    QCOMPARE(page3.items.size(), size_t(5));
    QCOMPARE(m_rig->count(path), 3);
    drainEvents();
    QCOMPARE(refreshes.count(), 0);
    QVERIFY(runTask(MessageLocalStore::current()->hasCachedPage(3, QStringLiteral("direct:9"))));
}

void ChatLocalRepositoryTest::clearRevisionsReconcile() {
    auto store = runTask(MessageLocalStore::openForUser(kAnn));
    QVERIFY(store);
    m_rig->addMessage(false, kBen, kAnn, QStringLiteral("hello"));
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    const QString room = QStringLiteral("direct:9");
    QCOMPARE(storedCount(room), qint64(1));

    ChatRoom ben;
    ben.id = QString::number(kBen);
    ben.type = ChatType::direct;
    ben.messageClearRev = 5;
    // The acknowledged revision equals the server's 5, so there is nothing to catch up with: the
    // reconcile returns false and the stored message stays.
    runTask(store->setMessageClearRevAck(5, room));
    QVERIFY(!runTask(m_repo->reconcileRoomMessageClearRev(nullptr, ben)));
    QCOMPARE(storedCount(room), qint64(1));

    // Acknowledged 4, the server is at 5: wipe, acknowledge 5, then nothing more.
    runTask(store->clearRoom(room));
    runTask(store->database()->messageDao().wipeAll());
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    // Set after the refetch, so the reconcile compares 4 with the server's 5 whatever the fetch
    // did to the room's bookkeeping.
    runTask(store->setMessageClearRevAck(4, room));
    RecordingMediaCache cache;
    QVERIFY(runTask(m_repo->reconcileRoomMessageClearRev(&cache, ben)));
    QCOMPARE(storedCount(room), qint64(0));
    QCOMPARE(runTask(store->getMessageClearRevAck(room)), qint64(5));
    QCOMPARE(cache.prunes, 1);
    // The wipe moved the acknowledged revision to 5, so the same room with the same revision now
    // gives false. Repeating a reconcile does no further work.
    QVERIFY(!runTask(m_repo->reconcileRoomMessageClearRev(nullptr, ben)));

    // Many rooms, in order, sorted into groups and directs; unreadable ids are skipped.
    m_rig->addMessage(true, kCid, kAnnsPlain, QStringLiteral("plain"));
    runTask(m_repo->fetchMessages(request(kAnnsPlain, 1, true)));
    ChatRoom plain;
    plain.id = QString::number(kAnnsPlain);
    plain.type = ChatType::group;
    plain.messageClearRev = 2;
    // Copied from the group with its type and revision, so only the id "x", which is not a number,
    // can keep it out. It also stands first in the list, which shows that an unreadable room does
    // not end the run.
    ChatRoom broken = plain;
    broken.id = QStringLiteral("x");
    // Ben's room was acknowledged at 5, so 6 makes it due again. It holds no messages by now, yet
    // it is still reported as cleared: the revision decides, not the number of rows removed.
    ben.messageClearRev = 6;
    const auto cleared = runTask(m_repo->reconcileRoomsMessageClearRev({broken, plain, ben}));
    QCOMPARE(cleared.groups.size(), 1);
    QCOMPARE(cleared.groups[0].id, plain.id);
    QCOMPARE(cleared.directs.size(), 1);
    QCOMPARE(storedCount(QStringLiteral("group:102")), qint64(0));

    // Clearing on the server: the service's revision is acknowledged after the local wipe.
    runTask(m_repo->fetchMessages(request(kHikers, 1, true)));
    m_rig->addMessage(true, kBen, kHikers, QStringLiteral("again"));
    runTask(m_repo->fetchMessages(request(kHikers, 1, true)));
    QVERIFY(storedCount(QStringLiteral("group:100")) > 0);
    const auto clearedRemote = runTask(m_repo->clearGroupChatRemote(kHikers, &cache));
    QVERIFY2(clearedRemote.success, qPrintable(clearedRemote.message));
    QVERIFY(*clearedRemote.result > 0);
    QCOMPARE(storedCount(QStringLiteral("group:100")), qint64(0));
    // The acknowledged value is the revision the service returned for this clear, so a later
    // reconcile at that same revision finds nothing left to wipe.
    QCOMPARE(runTask(store->getMessageClearRevAck(QStringLiteral("group:100"))), *clearedRemote.result);
    // A group the user does not manage: the service refuses and nothing changes.
    m_rig->addMessage(true, kBen, kBensGroup, QStringLiteral("ben's"));
    runTask(m_repo->fetchMessages(request(kBensGroup, 1, true)));
    const auto refused = runTask(m_repo->clearGroupChatRemote(kBensGroup, nullptr));
    QVERIFY(!refused.success);
    QCOMPARE(storedCount(QStringLiteral("group:101")), qint64(1));

    // Disband and friend removal wipe and acknowledge.
    runTask(m_repo->clearGroupRoomOnDisband(kBensGroup, 9));
    QCOMPARE(storedCount(QStringLiteral("group:101")), qint64(0));
    QCOMPARE(runTask(store->getMessageClearRevAck(QStringLiteral("group:101"))), qint64(9));
}

void ChatLocalRepositoryTest::recallAndDeleteFollowTheServer() {
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    const qint64 mine = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("mine"));
    const qint64 his = m_rig->addMessage(false, kBen, kAnn, QStringLiteral("his"));
    const auto page = runTask(m_repo->fetchMessages(request(kBen, 1)));
    QCOMPARE(page.items.size(), size_t(2));
    const QString room = QStringLiteral("direct:9");

    // Pages are newest first, so items[1] is Ann's earlier message and items[0] is Ben's. The id
    // check further down confirms this before the recall is sent.
    ChatMessage recalled =
        page.items[1].copyWith({.text = QStringLiteral("You recalled a message"), .isRecalled = true});
    // Answered with a failure: nothing changes locally.
    const auto refusedRecall =
        runTask(m_repo->recallMessageRemote(false, his, page.items[0], ChatType::direct, kBen));
    // Accepts either form of refusal: an unsuccessful response, or a successful one whose result
    // is not true. Only success together with true counts as a recall, and the accepted case below
    // demands both.
    QVERIFY(!(refusedRecall.success && refusedRecall.result == std::optional<bool>(true)));
    // A local write would be queued on the store's one worker ahead of this read.
    auto stored = runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, room));
    QVERIFY(!stored->items[0].isRecalled.value_or(false));

    // No message with this id was added, so the service refuses the deletion, and both stored
    // messages must remain.
    const auto refusedDelete =
        runTask(m_repo->deleteMessageRemote(false, 999999, QStringLiteral("999999"), ChatType::direct, kBen));
    QVERIFY(!refusedDelete.success);
    QCOMPARE(storedCount(room), qint64(2));

    QCOMPARE(recalled.id, QString::number(mine));
    const auto ok = runTask(m_repo->recallMessageRemote(false, mine, recalled, ChatType::direct, kBen));
    QVERIFY2(ok.success && ok.result == std::optional<bool>(true), qPrintable(ok.toString()));
    // The response can arrive before the local write is finished, so the store is polled. Both
    // messages must still be there: a recall changes the row in place and does not remove it.
    QVERIFY(pumpUntil([&] {
        const auto p = runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, room));
        return p && p->items.size() == 2 && p->items[1].isRecalled.value_or(false);
    }));

    const auto deleted =
        runTask(m_repo->deleteMessageRemote(false, mine, QString::number(mine), ChatType::direct, kBen));
    QVERIFY2(deleted.success, qPrintable(deleted.toString()));
    QVERIFY(pumpUntil([&] { return storedCount(room) == 1; }));
}

void ChatLocalRepositoryTest::writesKeepMediaReferencesInStep() {
    auto store = runTask(MessageLocalStore::openForUser(kAnn));
    ChatMessage picture;
    picture.id = QStringLiteral("77");
    picture.type = MessageType::video;
    picture.timestamp = QDateTime::fromMSecsSinceEpoch(1000);
    picture.media = MessageMedia{QStringLiteral("/video/a/b.mp4")};
    // Index keys are the kind, two bars and the path. One video message accounts for two of them,
    // the video itself and a poster image whose path is derived from it: b.mp4 gives b_poster.jpg.
    const QString video = QStringLiteral("video||/video/a/b.mp4");
    const QString poster = QStringLiteral("image||/video/a/b_poster.jpg");

    ChatMessage optimistic = picture;
    optimistic.id = QStringLiteral("local_abc");
    // A message with a "local_" id is not stored. It carries the same video as the real one, so if
    // it were, the counts below would come to 2 rather than 1.
    m_repo->persistMessage(optimistic, ChatType::group, 5);
    m_repo->persistMessage(picture, ChatType::group, 0); // no room
    m_repo->persistMessage(picture, ChatType::group, 5);
    QVERIFY(pumpUntil([&] { return refCount(poster) == 1; }));
    QCOMPARE(refCount(video), qint64(1));
    QCOMPARE(storedCount(QStringLiteral("group:5")), qint64(1));

    // The recalled form has the same id but no media, so storing it must release both the video
    // and the poster reference that the earlier form held.
    ChatMessage recalled = picture;
    recalled.isRecalled = true;
    recalled.type = MessageType::text;
    recalled.media.reset();
    m_repo->markRecalled(recalled, ChatType::group, 5);
    QVERIFY(pumpUntil([&] { return refCount(video) == 0; }));
    QCOMPARE(refCount(poster), qint64(0));

    // Writing the picture over its recalled form takes the references again, which gives the
    // deletion below something to release.
    m_repo->persistMessage(picture, ChatType::group, 5);
    QVERIFY(pumpUntil([&] { return refCount(video) == 1; }));
    m_repo->deleteMessage(QStringLiteral("77"), ChatType::group, 5);
    QVERIFY(pumpUntil([&] { return storedCount(QStringLiteral("group:5")) == 0; }));
    // Checked without a further wait: once the row is gone, its media reference must be gone too.
    QCOMPARE(refCount(video), qint64(0));
}

void ChatLocalRepositoryTest::storeReadFailuresGoToTheServer() {
    auto store = runTask(MessageLocalStore::openForUser(kAnn));
    QVERIFY(store);
    // 25 messages make a full page of 20 and a second page of 5. Both are fetched and stored
    // first, so without the dropped table neither would have to wait for the server.
    for (int i = 0; i < 25; ++i) {
        m_rig->addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    runTask(m_repo->fetchMessages(request(kBen, 2)));
    QCOMPARE(m_networkStarts, 2);
    // The room's bookkeeping can no longer be read: every page comes from the server.
    execSql(store, "DROP TABLE room_sync_states");
    LogCapture log;
    for (int page : {1, 2}) {
        const auto fetched = runTask(m_repo->fetchMessages(request(kBen, page)));
        QCOMPARE(fetched.page, page);
        QCOMPARE(fetched.items.size(), size_t(page == 1 ? 20 : 5));
    }
    // Both pages waited for the server again, taking the count from 2 to 4. The equal request
    // count shows that no background refresh was sent on top.
    QCOMPARE(m_networkStarts, 4);
    QCOMPARE(m_rig->count(QStringLiteral("/chat/firend-chat-message")), 4);
    QVERIFY(log.contains(QStringLiteral("reading the stored page failed")));
}

void ChatLocalRepositoryTest::storeWriteFailuresStillDeliverThePage() {
    auto store = runTask(MessageLocalStore::openForUser(kAnn));
    QVERIFY(store);
    // Set up before the first fetch, so each message insert fails while reads still work, and the
    // zero row count can still be read afterwards.
    execSql(store, refuse("INSERT", "local_messages"));
    for (int i = 0; i < 3; ++i) {
        m_rig->addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    LogCapture log;
    const auto page = runTask(m_repo->fetchMessages(request(kBen, 1)));
    QCOMPARE(page.items.size(), size_t(3));
    QCOMPARE(m_loaded, 1);
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(0));
    QVERIFY(log.contains(QStringLiteral("storing the server's page failed")));
    // A failed write must not close or replace the store: the same object is still current and can
    // serve later reads.
    QCOMPARE(MessageLocalStore::current(), store);
}

void ChatLocalRepositoryTest::reconcileGoesOnPastAFailingRoom() {
    auto store = runTask(MessageLocalStore::openForUser(kAnn));
    QVERIFY(store);
    m_rig->addMessage(false, kBen, kAnn, QStringLiteral("direct"));
    m_rig->addMessage(true, kCid, kAnnsPlain, QStringLiteral("plain"));
    m_rig->addMessage(false, kCid, kAnn, QStringLiteral("cid"));
    runTask(m_repo->fetchMessages(request(kBen, 1)));
    runTask(m_repo->fetchMessages(request(kAnnsPlain, 1, true)));
    runTask(m_repo->fetchMessages(request(kCid, 1)));
    // Ben's room cannot be wiped.
    execSql(store, refuse("DELETE", "local_messages", "old.room_key = 'direct:9'"));

    const auto roomOf = [](qint64 id, ChatType type) {
        ChatRoom room;
        room.id = QString::number(id);
        room.type = type;
        room.messageClearRev = 3;
        return room;
    };
    LogCapture log;
    // The failing room comes first, so the two cleared rooms prove that the loop carries on. None
    // has an acknowledged revision yet, which reads as 0, so revision 3 makes all three due.
    const auto cleared = runTask(m_repo->reconcileRoomsMessageClearRev({roomOf(kBen, ChatType::direct),
                                                                        roomOf(kAnnsPlain, ChatType::group),
                                                                        roomOf(kCid, ChatType::direct)}));
    QCOMPARE(cleared.groups.size(), 1);
    QCOMPARE(cleared.groups[0].id, QString::number(kAnnsPlain));
    QCOMPARE(cleared.directs.size(), 1);
    QCOMPARE(cleared.directs[0].id, QString::number(kCid));
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(1));
    QCOMPARE(storedCount(QStringLiteral("group:102")), qint64(0));
    // The failed room is not acknowledged, so the next refresh tries it again.
    QCOMPARE(runTask(store->getMessageClearRevAck(QStringLiteral("direct:9"))), qint64(0));
    QCOMPARE(runTask(store->getMessageClearRevAck(QStringLiteral("group:102"))), qint64(3));
    QVERIFY(log.contains(QStringLiteral("reconciling room direct:9 failed")));
}

void ChatLocalRepositoryTest::roomWritesLandInTheOrderMade_data() {
    QTest::addColumn<bool>("recall"); // else a deletion follows the first write
    QTest::newRow("recall") << true;
    QTest::newRow("delete") << false;
}

void ChatLocalRepositoryTest::roomWritesLandInTheOrderMade() {
    QFETCH(bool, recall);
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    const QString room = QStringLiteral("group:5");
    // Large texts take long to seal, so a later, smaller write would overtake them if it could.
    ChatMessage first = testkit::textMessageAt(41, 1000, QString(400'000, QLatin1Char('a')));
    ChatMessage last = testkit::textMessageAt(42, 2000, QString(1'600'000, QLatin1Char('b')));
    // None of the three calls is waited for, so they are all handed over before the first can be
    // assumed finished. Only the repository's own ordering keeps them in sequence.
    m_repo->persistMessage(first, ChatType::group, 5);
    if (recall) {
        ChatMessage recalled = first.copyWith({.text = QStringLiteral("recalled"), .isRecalled = true});
        m_repo->markRecalled(recalled, ChatType::group, 5);
    } else {
        // If the deletion overtook the first write, it would find nothing to delete and message 41
        // would then be stored, leaving two messages instead of one.
        m_repo->deleteMessage(first.id, ChatType::group, 5);
    }
    m_repo->persistMessage(last, ChatType::group, 5);
    // The last message was handed over last and has the later time, 2000 against 1000, so once it
    // heads the page the two writes before it have also been carried out and the page can be
    // judged.
    QVERIFY(pumpUntil([&] {
        const auto page = runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, room));
        return page && page->items.front().id == last.id;
    }));
    const auto page = runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, room));
    if (recall) {
        QCOMPARE(page->items.size(), size_t(2));
        QCOMPARE(page->items[1].id, first.id);
        QVERIFY(page->items[1].isRecalled.value_or(false));
        QCOMPARE(page->items[1].text, QStringLiteral("recalled"));
    } else {
        QCOMPARE(page->items.size(), size_t(1));
    }
}

void ChatLocalRepositoryTest::queuedWritesLandBeforeTheStoreCloses() {
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    // Texts large enough to be sealed off the UI thread, so the writes are still under way at the close.
    const QString text(200'000, QLatin1Char('q'));
    // Ids 1 to 3 get times 1000, 2000 and 3000, so the newest message is also the last one handed
    // over, which the check of newestMessageId relies on.
    for (qint64 id = 1; id <= 3; ++id) {
        m_repo->persistMessage(testkit::textMessageAt(id, id * 1000, text), ChatType::direct, kBen);
    }
    // Closed at once, as quitting does: what was handed over is written first, bookkeeping included.
    runTask(MessageLocalStore::close());
    auto reopened = runTask(MessageLocalStore::openForUser(kAnn));
    QVERIFY(reopened);
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(3));
    // Counting rows would not show whether the room's sync state was written too, so it is read
    // separately from the reopened store.
    const auto sync =
        runTask(reopened->database()->messageDao().getRoomSyncState(QStringLiteral("direct:9")));
    QVERIFY(sync);
    QCOMPARE(sync->newestMessageId, qint64(3));

    // The quit path's close, after the event loop has ended, does the same.
    m_repo->persistMessage(testkit::textMessageAt(4, 4000, text), ChatType::direct, kBen);
    // A plain call rather than a task, so it needs no running event loop. When it returns, the
    // store is closed and the fourth message must already be on disk.
    MessageLocalStore::closeBeforeExit();
    QVERIFY(!MessageLocalStore::current());
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(4));
}

void ChatLocalRepositoryTest::searchOnlyInDirectChats() {
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    m_rig->addMessage(false, kBen, kAnn, QStringLiteral("see you at the Lake"));
    m_rig->addMessage(false, kBen, kAnn, QStringLiteral("other"));
    m_rig->addMessage(true, kBen, kHikers, QStringLiteral("lake trip"));
    // The search ignores case, as "lake" finds "Lake", and stays within one conversation: the
    // group message with the same word is not returned.
    const auto found =
        runTask(m_repo->searchMessages(kAnn, ChatType::direct, kBen, QStringLiteral("lake"), 1, 20));
    QCOMPARE(found.items.size(), size_t(1));
    QCOMPARE(found.items[0].text, QStringLiteral("see you at the Lake"));
    // Search results are returned but not stored. A lone hit kept as if it were part of a page
    // would leave gaps in the room's history.
    QCOMPARE(storedCount(QStringLiteral("direct:9")), qint64(0));

    // A group's id is never used as a friend's: the search is refused before any request.
    const int before = m_rig->count(QStringLiteral("/chat/firend-chat-message"));
    QVERIFY_THROWS_EXCEPTION(std::exception, runTask(m_repo->searchMessages(kAnn, ChatType::group, kHikers,
                                                                            QStringLiteral("lake"), 1, 20)));
    // A room id of 0 is refused in the same way even for a direct chat, and the unchanged request
    // count covers both refusals.
    QVERIFY_THROWS_EXCEPTION(std::exception, runTask(m_repo->searchMessages(kAnn, ChatType::direct, 0,
                                                                            QStringLiteral("lake"), 1, 20)));
    QCOMPARE(m_rig->count(QStringLiteral("/chat/firend-chat-message")), before);
}

void ChatLocalRepositoryTest::assetBatch() {
    // The records vary how the id is given: a number under "id", a number under "Id", and the text
    // "12". All three are accepted, while an id of 0 makes the record unusable.
    m_rig->service.storage().setAsset(5, Json{{"id", 5}, {"processStatus", 1}});
    m_rig->service.storage().setAsset(9, Json{{"Id", 9}, {"posterPath", "/image/p.jpg"}});
    m_rig->service.storage().setAsset(12, Json{{"id", "12"}, {"processStatus", "ready"}});
    m_rig->service.storage().setAsset(13, Json{{"id", 0}});
    const QString route = QStringLiteral("/media/asset/batch");

    // Ids of zero or below are dropped before asking, and when none are left the answer is an
    // empty map with no request sent.
    QVERIFY(runTask(m_repo->fetchMediaAssetsBatch({0, -3})).isEmpty());
    QVERIFY(runTask(m_repo->fetchMediaAssetsBatch({})).isEmpty());
    QCOMPARE(m_rig->count(route), 0);

    // The repeated 5 does no harm and all ids go out in one request. Of the rest, 13 is left out
    // because its record has id 0, and 7 because no asset was set for it.
    const auto records = runTask(m_repo->fetchMediaAssetsBatch({5, 5, 9, 12, 13, 7}));
    QCOMPARE(m_rig->count(route), 1);
    QCOMPARE(records.keys(), (QList<qint64>{5, 9, 12}));
    QVERIFY(records.value(9)["posterPath"] == Json("/image/p.jpg"));
    // Only the id is normalised; other fields come through as the service sent them, so a status
    // given as text stays text.
    QVERIFY(records.value(12)["processStatus"] == Json("ready"));

    // A failing service gives the empty map after a log line.
    m_rig->service.knobs().setBusy(QStringLiteral("/chatapi/media/asset/batch"), 1);
    LogCapture log;
    QVERIFY(runTask(m_repo->fetchMediaAssetsBatch({5})).isEmpty());
    QVERIFY(log.contains(QStringLiteral("MediaAssetRepository.fetchBatch failed: code=")));
}

// The test class has Q_OBJECT and is declared in a .cpp file, so its generated moc code is
// included at the end, after the class definition it refers to.
PELORA_TEST_GUILESS_MAIN(ChatLocalRepositoryTest)
#include "chat_local_repository_test.moc"

/*
 * Checks ChatStore on its own, with fake services behind it and a clock moved by hand: refreshing,
 * merging, sorting, caching, starting up and signing out. A test builds the environment, then the
 * fake, then the store on top of it, sets the answers the fake will give and calls the store. A
 * call either gets a prepared answer, and runTask takes it to its end, or stays open until
 * answerAt, so that the store can be looked at between request and reply. Results are read from
 * the store's public state and from the calls the fake recorded. Rooms are named by keys such as
 * "d:12" for direct and "g:12" for group, because the two types may share an id.
 */
#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "services/chat_rooms_cache_service.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/paged_controller.h"

#include <QTest>

#include <ctime>

#include <nlohmann/json.hpp>

using RoomList = QList<ChatRoom>;

// Qt Test runs the private slots one by one as tests. Each builds its own environment, fake and
// store, so no test relies on the state another leaves in a store.
class ChatStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refreshWhileRunningRunsOnceMore();
    void refreshFromNowWaitsForTheFetchAfterIt();
    void refreshFromNowWaiterGoesOnAfterSignOut();
    void longListMergeKeepsChangesMadeMeanwhile();
    // Qt Test calls a slot with the _data suffix first, then runs the slot of the plain name once
    // for each row it added.
    void mergeRules_data();
    void mergeRules();
    void emptyStoreTakesServerListSorted();
    void failedAnswerKeepsListAndShowsToast();
    void failedLoadIsKeptUntilASuccess();
    void clearedHistoryDropsLocalPreview();
    void sortPutsPinnedFirstAndMissingTimeLast();
    void sortFollowsInstantsAcrossClockChanges();
    void cacheWrittenAfterLastChange();
    void hydrationSchedulesNoWrite();
    void startRunsOnceAndAgainAfterFailure();
    void clearForLogoutResetsUserState();
    void answerForSignedOutUserIsDropped();
    void roomOperationsKeepTypesApart_data();
    void roomOperationsKeepTypesApart();
    void upsertKeepsPreviewAndPublishesGroups();
    void pinAndReadChangeRevisionOnlyOnChange();
    void activeRoomReadAndCleared();
    void peerProfileFetchedOncePerPeer();
    void refreshCompletesUnknownPeer();
};

namespace {

// The store works through the services the fake hands out, so callers declare the fake before the
// store: locals are destroyed in reverse order, and the store goes first.
std::unique_ptr<ChatStore> makeStore(FakeChatServices& fake) {
    return std::make_unique<ChatStore>(fake.services());
}

} // namespace

// Requests made during a running refresh are folded into one rerun. The first caller is released
// by its own answer, while the store stays in the refreshing state until the rerun has been
// answered too.
void ChatStoreTest::refreshWhileRunningRunsOnceMore() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    // With no automatic answer a rooms call stays open until answerAt is given its index, counted
    // from 0 in the order of the calls.
    fake.rooms.autoAnswer = {};
    auto store = makeStore(fake);

    TaskProbe<void> first(store->refreshChatRooms());
    QVERIFY(store->isRefreshingChatRooms());
    // Three requests, not one, so that a store which counted them would show up as three reruns
    // below instead of one.
    for (int i = 0; i < 3; ++i) {
        TaskProbe<void> extra(store->refreshChatRooms());
        QVERIFY(extra.isDone()); // does not wait for the running refresh
    }
    QCOMPARE(fake.rooms.count(), 1);

    // The answer resumes the waiting coroutine on the spot: the checks below run without pumping
    // events, and by then the rerun has already made its call.
    fake.rooms.answerAt(0, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5))}));
    QVERIFY(first.isDone());
    QCOMPARE(fake.rooms.count(), 2); // exactly one rerun
    QVERIFY(store->isRefreshingChatRooms());

    // The rerun was asked for before this answer and nothing has asked since, so it ends the
    // chain: still two calls, and the refreshing state is over.
    fake.rooms.answerAt(1, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5))}));
    QCOMPARE(fake.rooms.count(), 2);
    QVERIFY(!store->isRefreshingChatRooms());
    QVERIFY(store->hasLoadedChatRooms());
}

// A caller that must see an answer given after its call: while a fetch runs it waits for the rerun, and
// gets the rerun's list; when nothing runs it fetches at once.
void ChatStoreTest::refreshFromNowWaitsForTheFetchAfterIt() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    fake.rooms.autoAnswer = {};
    auto store = makeStore(fake);

    // This fetch began before the second call, so its answer may lack a change the second caller
    // knows about. That is why the second caller has to wait for another one.
    TaskProbe<void> running(store->refreshChatRooms());
    TaskProbe<void> fromNow(store->refreshChatRoomsFromNow());
    QVERIFY(!fromNow.isDone());
    QCOMPARE(fake.rooms.count(), 1);

    fake.rooms.answerAt(0, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5))}));
    QVERIFY(running.isDone());
    QVERIFY(!fromNow.isDone()); // that answer may predate the call
    QCOMPARE(fake.rooms.count(), 2);

    // The rerun lists two rooms where the first answer had one, so the size check shows that the
    // waiter goes on only after the newer list is in the store.
    fake.rooms.answerAt(1, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5)),
                                               makeRoom("2", ChatType::direct, env.secondsAgo(6))}));
    QVERIFY(fromNow.isDone());
    QCOMPARE(store->chatRooms().size(), 2);
    QVERIFY(!store->isRefreshingChatRooms());

    // Nothing runs now, so this call makes fetch number 3 itself and is done with that very
    // answer. The last count shows that it asks for no rerun on top.
    TaskProbe<void> idle(store->refreshChatRoomsFromNow());
    QCOMPARE(fake.rooms.count(), 3);
    QVERIFY(!idle.isDone());
    fake.rooms.answerAt(2, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5))}));
    QVERIFY(idle.isDone());
    QCOMPARE(fake.rooms.count(), 3);
}

// A sign-out drops the rerun; whoever waited for it goes on once the reset is over, with no fetch.
void ChatStoreTest::refreshFromNowWaiterGoesOnAfterSignOut() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    fake.rooms.autoAnswer = {};
    auto store = makeStore(fake);

    TaskProbe<void> running(store->refreshChatRooms());
    TaskProbe<void> fromNow(store->refreshChatRoomsFromNow());
    // The first fetch is never answered in this test, so only the sign-out can release the waiter.
    store->clearForLogout();
    // The waiter is not resumed inside clearForLogout but from the event loop afterwards, so its
    // code does not run in the middle of a reset.
    QVERIFY(!fromNow.isDone());
    drainEvents();
    QVERIFY(fromNow.isDone());
    // Released means finished normally: a sign-out is not reported to the waiter as an error.
    QVERIFY(!fromNow.failed());
    QCOMPARE(fake.rooms.count(), 1);
}

// 12,000 rooms merge on a worker; a room a hub message makes while that runs is not lost: the merge runs
// again with the changed list.
void ChatStoreTest::longListMergeKeepsChangesMadeMeanwhile() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    RoomList rooms;
    // Ids 100000 to 105999 with ages from 600 s upwards, each a second older than the one before,
    // so 100000 is the newest and the order after sorting is known.
    for (int i = 0; i < 6000; ++i) {
        rooms.push_back(makeRoom(QString::number(100000 + i), ChatType::direct, env.secondsAgo(600 + i)));
    }
    fake.rooms.always(okResponse(rooms));
    // This first refresh fills an empty store. Only the next one has 6000 local rooms to merge
    // with 6000 from the service.
    runTask(store->refreshChatRooms());
    QCOMPARE(store->chatRooms().size(), 6000);

    TaskProbe<void> refresh(store->refreshChatRooms());
    QVERIFY(!refresh.isDone()); // the merge runs on a worker
    // The change lands in the live list at once, at the front because it is 1 s old, while the
    // worker still merges the list as it was before.
    store->upsertRoom(makeRoom(QStringLiteral("7"), ChatType::direct, env.secondsAgo(1)));
    QCOMPARE(store->chatRooms().front().id, QStringLiteral("7"));
    QVERIFY(pumpUntil([&] { return refresh.isDone(); }));

    // The service does not list room 7, yet it stays: it is a direct room with a fresh message,
    // which the merge keeps for a while. 6000 listed rooms and this one make 6001.
    QCOMPARE(store->chatRooms().size(), 6001);
    QCOMPARE(store->chatRooms().front().id, QStringLiteral("7"));
    QCOMPARE(store->chatRooms()[1].id, QStringLiteral("100000"));
    QVERIFY(!store->isRefreshingChatRooms());
}

// One row for each rule about a room that both sides may know. Ages are in seconds, so the smaller
// age is the newer preview. For a dropped room the unread column is not checked.
void ChatStoreTest::mergeRules_data() {
    QTest::addColumn<qint64>("localAgeS"); // -1: no local room
    QTest::addColumn<int>("localUnread");
    QTest::addColumn<qint64>("serverAgeS"); // -1: the service does not list the room
    QTest::addColumn<int>("serverUnread");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("hubMessageSeen"); // a hub message id is stored for the room
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("unread");

    // A new direct chat can reach the store through the hub before the service lists it, so a
    // recent one survives. This row and the next put the limit somewhere between 30 s and 120 s.
    QTest::newRow("direct room unknown to the service, 30 s old: kept")
        << 30LL << 1 << -1LL << 0 << false << false << false << true << 1;
    QTest::newRow("direct room unknown to the service, 2 min old: dropped")
        << 120LL << 1 << -1LL << 0 << false << false << false << false << 0;
    // Groups get no such grace: even at 5 s, a group the service does not list is dropped.
    QTest::newRow("group room unknown to the service, 5 s old: dropped")
        << 5LL << 1 << -1LL << 0 << true << false << false << false << 0;
    // With equal times neither side is newer, so the larger count wins: of 4 and 2 it is 4 here,
    // and of 1 and 3 it is 3 in the next row.
    QTest::newRow("equal times keep the larger count (local)")
        << 60LL << 4 << 60LL << 2 << false << false << false << true << 4;
    QTest::newRow("equal times keep the larger count (server)")
        << 60LL << 1 << 60LL << 3 << true << false << false << true << 3;
    // The service's 7 belongs to an older preview, 60 s against 10 s, so the local 2 stands even
    // though it is smaller.
    QTest::newRow("newer local preview keeps the local count")
        << 10LL << 2 << 60LL << 7 << false << false << false << true << 2;
    QTest::newRow("newer server preview takes the server count")
        << 60LL << 2 << 10LL << 1 << false << false << false << true << 1;
    // The same ages as in the row above, but a stored hub message id marks the local count as
    // raised by the hub, so 3 stays although the service's preview is newer and says 1.
    QTest::newRow("hub-raised count stays against a newer server list")
        << 60LL << 3 << 10LL << 1 << false << true << false << true << 3;
    QTest::newRow("active room has no unread")
        << 60LL << 2 << 10LL << 4 << false << false << true << true << 0;
    // Being active comes before the hub rule: without it this row would keep the local 3.
    QTest::newRow("active room with a hub-raised count has no unread")
        << 60LL << 3 << 10LL << 4 << true << true << true << true << 0;
}

// Builds the local side through the store's own calls, lets the fake list the server side,
// refreshes once and looks at room 12 alone.
void ChatStoreTest::mergeRules() {
    QFETCH(qint64, localAgeS);
    QFETCH(int, localUnread);
    QFETCH(qint64, serverAgeS);
    QFETCH(int, serverUnread);
    QFETCH(bool, group);
    QFETCH(bool, hubMessageSeen);
    QFETCH(bool, active);
    QFETCH(bool, kept);
    QFETCH(int, unread);

    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    const ChatType type = group ? ChatType::group : ChatType::direct;
    // Another room both sides know, so the store's list is never empty.
    const ChatRoom anchor = makeRoom("99", ChatType::direct, env.secondsAgo(3600));
    // An empty store takes the service's list as it is, without merging, so without this room a
    // row could pass with no rule applied.
    store->upsertRoom(anchor);
    store->upsertRoom(makeRoom("12", type, env.secondsAgo(localAgeS), localUnread));
    if (hubMessageSeen) {
        // The stored id is the only trace of a hub message that the merge needs here; no hub takes
        // part in the test.
        store->setLastMessageId(ChatStore::storeRoomKey("12", type), QStringLiteral("m-1"));
    }
    if (active) {
        // Only the active state is wanted from this call. It also sets the unread count to 0,
        // which would hide whether the merge itself clears the count.
        store->setActiveRoom("12", type);
        // setActiveRoom reads the room; put the count back as a hub message would.
        store->removeRoom("12", type);
        // The room had to be removed first because an upsert keeps the unread count of a room
        // already in the list. The stored message id outlives the removal, which the last row
        // relies on.
        store->upsertRoom(makeRoom("12", type, env.secondsAgo(localAgeS), localUnread));
    }
    RoomList server{anchor};
    // A negative age leaves room 12 out of the service's list; the anchor is still in it, so the
    // answer is never empty.
    if (serverAgeS >= 0) {
        server.push_back(makeRoom("12", type, env.secondsAgo(serverAgeS), serverUnread));
    }
    fake.rooms.always(okResponse(server));

    runTask(store->refreshChatRooms());

    const ChatRoom* room = findRoom(store->chatRooms(), ChatStore::storeRoomKey("12", type).text());
    QCOMPARE(room != nullptr, kept);
    if (room) {
        QCOMPARE(room->unreadCount, unread);
    }
    QVERIFY(findRoom(store->chatRooms(), "d:99"));
}

// With nothing local to merge, the service's list is only sorted: duplicates stay and the active
// room keeps its count.
void ChatStoreTest::emptyStoreTakesServerListSorted() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    ChatRoom older = makeRoom("1", ChatType::direct, env.secondsAgo(600), 2);
    ChatRoom newer = makeRoom("2", ChatType::group, env.secondsAgo(10), 1);
    ChatRoom duplicate = makeRoom("1", ChatType::direct, env.secondsAgo(300), 5);
    fake.rooms.always(okResponse(RoomList{older, newer, duplicate}));
    store->setActiveRoom("1", ChatType::direct); // the merge rules do not apply to an empty store

    runTask(store->refreshChatRooms());

    // Given as 600 s, 10 s and 300 s old, the rooms come out as 10, 300 and 600. Both entries of
    // direct 1 survive.
    QCOMPARE(keysOf(store->chatRooms()), (QStringList{"g:2", "d:1", "d:1"}));
    // Whole rooms are compared, so this also proves that the unread count of 5 was left alone
    // although direct 1 is the active room.
    QCOMPARE(store->chatRooms()[1], duplicate);
    QCOMPARE(store->chatRooms()[2], older);
    // Only group rooms are passed on as wanted hub groups, as numbers and not as the strings the
    // rooms carry.
    QCOMPARE(fake.desiredGroups.back(), (std::vector<qint64>{2}));
}

// A failed answer must not touch what the user sees: the same rooms and the same revision, with
// the service's own message shown once as a toast.
void ChatStoreTest::failedAnswerKeepsListAndShowsToast() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    store->upsertRoom(makeRoom("1", ChatType::direct, env.secondsAgo(600)));
    const RoomList before = store->chatRooms();
    // The revision is compared as well as the list, since a rewrite with equal content would still
    // make whoever follows the revision redraw.
    const qint64 revision = store->chatRoomsRevision();
    fake.rooms.always(failedResponse<RoomList>(QStringLiteral("服务繁忙")));

    runTask(store->refreshChatRooms());

    QCOMPARE(store->chatRooms(), before);
    QCOMPARE(store->chatRoomsRevision(), revision);
    // The only answer was a failure, yet the list counts as loaded and the refresh as over, so a
    // view that waits for these two states does not wait forever.
    QVERIFY(store->hasLoadedChatRooms());
    QVERIFY(!store->isRefreshingChatRooms());
    QCOMPARE(fake.toasts.size(), size_t(1));
    QCOMPARE(fake.toasts[0].text, QStringLiteral("服务繁忙"));
    QCOMPARE(fake.toasts[0].position, ChatStore::ToastPosition::center);
}

// A refused reply (too large, unreadable) leaves its reason for the list to show with a retry, never an
// empty list that looks like no chats; the next answer that reads clears it, as does the sign-out.
void ChatStoreTest::failedLoadIsKeptUntilASuccess() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    fake.rooms.always(failedResponse<RoomList>(QStringLiteral("response too large")));
    runTask(store->refreshChatRooms());
    QVERIFY(store->chatRooms().isEmpty());
    QCOMPARE(store->chatRoomsLoadFailure(), QStringLiteral("response too large"));

    fake.rooms.always(okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(5))}));
    runTask(store->refreshChatRooms());
    QCOMPARE(store->chatRooms().size(), 1);
    QVERIFY(store->chatRoomsLoadFailure().isEmpty());

    // The service gives no text this time. The store must still hold some reason, because an empty
    // one means that no load has failed.
    fake.rooms.always(failedResponse<RoomList>(QString()));
    runTask(store->refreshChatRooms());
    QVERIFY(!store->chatRoomsLoadFailure().isEmpty());
    store->clearForLogout();
    QVERIFY(store->chatRoomsLoadFailure().isEmpty());
}

// Normally a newer local preview wins the merge. A history cleared on the service overrides that,
// or the old message would come back with each refresh. Direct 7 and group 7 start out alike, so
// the clear has to be matched by type as well as by id.
void ChatStoreTest::clearedHistoryDropsLocalPreview() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    // The hub gave direct 7 a newer preview than the service knows; the service then cleared its history.
    store->upsertRoom(makeRoom("7", ChatType::direct, env.secondsAgo(5), 2));
    store->upsertRoom(makeRoom("7", ChatType::group, env.secondsAgo(5), 2));
    store->setLastMessageId(ChatStoreRoomKey(ChatType::direct, "7"), "m-9");
    ChatRoom serverDirect = makeRoom("7", ChatType::direct);
    serverDirect.messageClearRev = 3;
    fake.rooms.always(okResponse(RoomList{serverDirect, makeRoom("7", ChatType::group)}));
    // The local repository decides which rooms were cleared. Here it names only the direct room,
    // although the service sends both rooms without a preview.
    fake.local->clearedStoreKeys = {"d:7"};

    runTask(store->refreshChatRooms());

    // The repository is asked once for each refresh, with both listed rooms in one call.
    QCOMPARE(fake.local->reconciled.size(), size_t(1));
    QCOMPARE(fake.local->reconciled[0].size(), 2);
    const ChatRoom* direct = findRoom(store->chatRooms(), "d:7");
    QVERIFY(direct);
    QVERIFY(!direct->lastMessage);
    QVERIFY(!direct->lastMessageTime);
    QCOMPARE(direct->unreadCount, 0);
    // The hub message id has to go as well, or the unread count would still pass for one raised by
    // the hub.
    QCOMPARE(store->lastMessageId(ChatStoreRoomKey(ChatType::direct, "7")), QString());
    // The group room with the same id was not cleared: its newer local preview stays.
    const ChatRoom* group = findRoom(store->chatRooms(), "g:7");
    QVERIFY(group && group->lastMessage);
    QCOMPARE(group->unreadCount, 2);
}

void ChatStoreTest::sortPutsPinnedFirstAndMissingTimeLast() {
    ChatStoreEnvironment env;
    // Five minutes past midnight, so a real but very old time still has to sort ahead of a room
    // with no time at all.
    const QDateTime early = QDateTime(QDate(1970, 1, 1), QTime(0, 5), Qt::LocalTime);
    RoomList rooms{makeRoom("1", ChatType::direct, env.secondsAgo(10)),
                   makeRoom("2", ChatType::direct), // no time: 1970-01-01 00:00
                   makeRoom("3", ChatType::group, early, 0, true), makeRoom("4", ChatType::direct, early),
                   makeRoom("5", ChatType::group, env.secondsAgo(20), 0, true)};
    const RoomList sorted = ChatStore::sortRooms(rooms);
    // Among the pinned, g:5 at 20 s comes before g:3 from 1970. The unpinned follow by age, so d:1
    // stands behind g:3 although it is the newest room of all.
    QCOMPARE(keysOf(sorted), (QStringList{"g:5", "g:3", "d:1", "d:4", "d:2"}));
}

// Local clock readings can run backwards while time goes on. Of the autumn times, 00:38 UTC reads
// 02:38 in Berlin and 01:29 UTC reads 02:29, so comparing readings would put these two the wrong
// way round.
void ChatStoreTest::sortFollowsInstantsAcrossClockChanges() {
    // Local times around both clock changes of a zone with summer time, the repeated hour included: the
    // order must be that of the instants.
    const QByteArray previousZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library keeps the zone it has read; tzset makes it read TZ again, here and after the
    // variable is put back.
    tzset();
    RoomList rooms;
    // Both starts are half an hour or more ahead of a change at 01:00 UTC, and the steps reach up
    // to 187 minutes further, so each set has times on both sides of its change.
    const QList<qint64> starts{QDateTime(QDate(2024, 3, 31), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch(),
                               QDateTime(QDate(2024, 10, 26), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch()};
    int n = 0;
    for (qint64 start : starts) {
        // 7 and 12 share no factor, so step * 7 % 12 meets each of 0 to 11 once, in the order 0,
        // 7, 2, 9 and so on: twelve different times, none twice.
        for (qint64 step = 0; step < 12; ++step) {
            // 17 minutes apart, added out of order.
            const qint64 at = start + ((step * 7) % 12) * 17 * 60'000;
            rooms.push_back(
                makeRoom(QString::number(++n), ChatType::direct, QDateTime::fromMSecsSinceEpoch(at)));
        }
    }
    const RoomList sorted = ChatStore::sortRooms(rooms);
    // The 24 instants all differ, so neighbours must be strictly descending. Comparing
    // milliseconds since the epoch keeps the zone out of the check itself.
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        QVERIFY2(sorted[i - 1].lastMessageTime->toMSecsSinceEpoch() >
                     sorted[i].lastMessageTime->toMSecsSinceEpoch(),
                 qPrintable(sorted[i - 1].lastMessageTime->toString(Qt::ISODate) + " before " +
                            sorted[i].lastMessageTime->toString(Qt::ISODate)));
    }
    // qgetenv gives an empty array when TZ is not set, and setting an empty value is not the same
    // as having none, so the variable is removed in that case.
    if (previousZone.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", previousZone);
    }
    tzset();
}

// Each change starts the 400 ms wait afresh, and the write takes the list as it stands when the
// wait ends.
void ChatStoreTest::cacheWrittenAfterLastChange() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    const QString key = ChatRoomsCacheService::keyForUser(5);

    store->upsertRoom(makeRoom("1", ChatType::direct, env.secondsAgo(10)));
    env.clock->advance(300);
    store->upsertRoom(makeRoom("2", ChatType::group, env.secondsAgo(5)));
    // 699 ms after the first change but only 399 after the second. One more millisecond makes 400
    // from the second, and the write happens.
    env.clock->advance(399);
    QVERIFY(!env.prefs->contains(key)); // 400 ms after the last change, not the first
    env.clock->advance(1);
    QVERIFY(env.prefs->contains(key));
    QVERIFY(!store->isCacheWritePending());

    ChatRoomsCacheService::resetInstance(); // decode what was stored
    const std::optional<RoomList> cached = ChatRoomsCacheService::instance().read(5);
    QVERIFY(cached);
    QCOMPARE(keysOf(*cached), keysOf(store->chatRooms()));

    // A burst of changes is one write.
    env.prefs->remove(key);
    // The store is the same and the stored entry has just been removed, so what is read below can
    // only come from these three changes.
    store->setRoomName("1", "a");
    store->setRoomName("1", "b");
    store->setRoomPinned("1", true);
    env.clock->advance(400);
    ChatRoomsCacheService::resetInstance();
    // The first entry is room 1 only because the pin moved it ahead of the newer group 2. The
    // check therefore covers the pin too, and the later of the two names.
    QCOMPARE(ChatRoomsCacheService::instance().read(5)->first().name, QStringLiteral("b"));
}

// Rooms read from the cache are already stored there, so showing them must not schedule a write.
// The list is sorted on the way in and counts as one change of revision.
void ChatStoreTest::hydrationSchedulesNoWrite() {
    ChatStoreEnvironment env;
    ChatRoomsCacheService::instance().write(
        5, RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(600)),
                    makeRoom("2", ChatType::direct, env.secondsAgo(10), 0, true)});
    FakeChatServices fake;
    auto store = makeStore(fake);

    store->hydrateChatRoomsFromCache();
    // Stored as d:1, d:2; the pinned d:2 comes first after reading.
    QCOMPARE(keysOf(store->chatRooms()), (QStringList{"d:2", "d:1"}));
    QVERIFY(store->hasLoadedChatRooms());
    QCOMPARE(store->chatRoomsRevision(), 1);
    QVERIFY(!store->isCacheWritePending());

    // Skipped when the list already holds rooms.
    ChatRoomsCacheService::instance().write(5, RoomList{makeRoom("3", ChatType::direct)});
    // The cache now holds room 3 alone. The two rooms in the store stay, so a late hydration
    // cannot replace a list already in use with an older one.
    store->hydrateChatRoomsFromCache();
    QCOMPARE(store->chatRooms().size(), 2);

    // Skipped when no user is known.
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
    // A second store is needed, because the first one would skip hydration anyway for the rooms it
    // holds.
    FakeChatServices other;
    ChatStore anonymous(other.services());
    anonymous.hydrateChatRoomsFromCache();
    QVERIFY(anonymous.chatRooms().isEmpty());
    QVERIFY(!anonymous.hasLoadedChatRooms());
}

// Calls made while a start is running share it and its outcome. A failed start is not remembered,
// so the next call tries again; a successful one is.
void ChatStoreTest::startRunsOnceAndAgainAfterFailure() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    // The hub bootstrap is held open, so both callers are waiting when it fails.
    fake.bootstraps.autoAnswer = {};
    auto store = makeStore(fake);
    LogCapture log;

    TaskProbe<void> a(store->ensureInitialized());
    TaskProbe<void> b(store->ensureInitialized());
    QCOMPARE(fake.bootstraps.count(), 1);
    // The exception reaches both waiting callers through the one shared start, and the store logs
    // its text.
    fake.bootstraps.calls[0].reply.fail(std::make_exception_ptr(std::runtime_error("hub unreachable")));
    QVERIFY(a.failed());
    QVERIFY(b.failed());
    QVERIFY(!store->isInitialized());
    QVERIFY(log.contains(QStringLiteral("[ChatStore] ensureInitialized failed: hub unreachable")));

    TaskProbe<void> c(store->ensureInitialized());
    QCOMPARE(fake.bootstraps.count(), 2);
    fake.bootstraps.answerAt(1, true);
    QVERIFY(c.isDone() && !c.failed());
    QVERIFY(store->isInitialized());
    // All four loads ran: rooms, labels and both first pages.
    QCOMPARE(fake.rooms.count(), 1);
    // The counts cover both starts, so a 1 also shows that the failed start ended before it loaded
    // anything.
    QCOMPARE(fake.snapshots.count(), 1);
    QCOMPARE(fake.friendsPages.count(), 1);
    QCOMPARE(fake.requestPages.count(), 1);

    // After a success the call returns at once and makes no further bootstrap.
    TaskProbe<void> d(store->ensureInitialized());
    QVERIFY(d.isDone());
    QCOMPARE(fake.bootstraps.count(), 2);
}

// First gives each piece of user state a value other than its default, since a reset of something
// still at its default would prove nothing, then signs out and checks the pieces in turn.
void ChatStoreTest::clearForLogoutResetsUserState() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    PlayerinfoModel friendInfo;
    friendInfo.id = 7;
    friendInfo.contactNickName = QStringLiteral("Seven");
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({friendInfo}, true, 30)));
    fake.requestPages.always(okResponse(FakeChatServices::pageJson({friendInfo}, true, 4)));
    ChatLabelSnapshot snapshot;
    snapshot.labels = {ChatLabel{3, "work", ChatLabelKind::custom, 1}};
    fake.snapshots.always(okResponse(snapshot));
    fake.rooms.always(okResponse(RoomList{makeRoom("7", ChatType::direct, env.secondsAgo(5), 2)}));
    auto store = makeStore(fake);
    runTask(store->ensureInitialized());
    // A search account is set and the friends are loaded with it, so the end of the test can show
    // that the next user's first page does not carry the old search.
    store->setFriendsSearchAccount("se");
    runTask(store->friendsPagedController().loadInitial());
    store->setActiveRoom("7", ChatType::direct);
    store->setChatListFilter(ChatListFilterKind::label, 3);
    store->setChatListSearchKeyword("x");
    store->markContactsStale();
    store->setLastMessageId(ChatStoreRoomKey(ChatType::direct, "7"), "m-1");
    // This change is there to leave a cache write waiting at the moment of the sign-out.
    store->upsertRoom(makeRoom("8", ChatType::group, env.secondsAgo(1)));
    QVERIFY(store->isCacheWritePending());
    QCOMPARE(store->friends()->size(), size_t(1));
    // The answer carries one request but gives a total of 4. The badge count follows the total,
    // not the number of loaded items.
    QCOMPARE(store->pendingFriendRequestCount(), 4);

    store->clearForLogout();

    QVERIFY(store->chatRooms().isEmpty());
    // The revision starts again from 0; the reset is not counted as one more change.
    QCOMPARE(store->chatRoomsRevision(), 0);
    QVERIFY(!store->isCacheWritePending());
    QVERIFY(!store->hasLoadedChatRooms() && !store->isRefreshingChatRooms() && !store->isInitialized());
    QCOMPARE(store->currentUserId(), 0);
    QCOMPARE(store->lastMessageId(ChatStoreRoomKey(ChatType::direct, "7")), QString());
    QCOMPARE(store->contactRemarkOf(7), QString());
    QVERIFY(!store->activeRoomId() && !store->activeRoomType());
    QCOMPARE(store->friendsSearchAccount(), QString());
    QVERIFY(!store->contactsStale());
    // Both pagers go back to how they start: nothing loaded, page 1, and more to fetch, so that
    // the next start can load its first page.
    for (PagedController<PlayerinfoModel>* pager :
         {&store->friendsPagedController(), &store->friendRequestsPagedController()}) {
        QVERIFY(pager->items()->empty());
        QCOMPARE(pager->page(), 1);
        QCOMPARE(pager->total(), 0);
        QVERIFY(pager->hasMore());
        QVERIFY(!pager->isLoading());
    }
    QCOMPARE(store->pendingFriendRequestCount(), 0);
    QVERIFY(store->chatLabels().isEmpty());
    QCOMPARE(store->chatLabelsRevision(), 0);
    QCOMPARE(store->chatListFilterSelection().kind, ChatListFilterKind::all);
    QCOMPARE(store->chatListSearchKeyword(), QString());
    // Well past the 400 ms delay, so a write still waiting would have happened by now and stored
    // something under this user's key.
    env.clock->advance(1000);
    QVERIFY(!env.prefs->contains(ChatRoomsCacheService::keyForUser(5))); // the pending write was cancelled

    // The next start runs the whole sequence again, first pages included.
    const int friendsBefore = fake.friendsPages.count();
    runTask(store->ensureInitialized());
    QCOMPARE(fake.friendsPages.count(), friendsBefore + 1);
    QCOMPARE(fake.friendsPages.calls.back().args.account, QString());
}

// Replies may arrive after the user they were meant for has gone. They must not fill the store for
// whoever comes next.
void ChatStoreTest::answerForSignedOutUserIsDropped() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    fake.rooms.autoAnswer = {};
    fake.friendsPages.autoAnswer = {};
    auto store = makeStore(fake);
    TaskProbe<void> refresh(store->refreshChatRooms());
    TaskProbe<void> friends(store->friendsPagedController().loadInitial());

    // Both requests are still open here, so the answers below belong to a user the store has
    // already let go.
    store->clearForLogout();
    PlayerinfoModel friendInfo;
    friendInfo.id = 7;
    fake.friendsPages.answerAt(0, okResponse(FakeChatServices::pageJson({friendInfo}, false)));
    fake.rooms.answerAt(0, okResponse(RoomList{makeRoom("1", ChatType::direct, env.secondsAgo(1))}));

    // The tasks still end, so their callers are not left waiting; only the content of the answers
    // is dropped.
    QVERIFY(refresh.isDone() && friends.isDone());
    QVERIFY(store->chatRooms().isEmpty());
    QVERIFY(store->friends()->empty());
    // Unlike a failed answer for the present user, a dropped one does not mark the list as loaded.
    QVERIFY(!store->hasLoadedChatRooms());
}

// Direct 12 and group 12 sit side by side with 3 and 4 unread, and each row names what must be
// left of both. A store that matched by id alone would change the wrong room as well.
void ChatStoreTest::roomOperationsKeepTypesApart_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("keys");      // rooms left, in order
    QTest::addColumn<QStringList>("previewed"); // rooms that still show a preview
    QTest::addColumn<QList<int>>("unread");     // unread of d:12, g:12 (-1 when gone)

    QTest::newRow("remove direct 12")
        << "removeDirect" << QStringList{"g:12"} << QStringList{"g:12"} << QList<int>{-1, 4};
    QTest::newRow("remove group 12") << "removeGroup" << QStringList{"d:12"} << QStringList{"d:12"}
                                     << QList<int>{3, -1};
    // Without a type the id matches both rooms, so nothing is left.
    QTest::newRow("remove 12 without a type")
        << "removeAny" << QStringList{} << QStringList{} << QList<int>{-1, -1};
    // Clearing keeps the room but drops its preview and unread count. Direct 12 stays first
    // although it now has no time, so clearing does not sort the list again.
    QTest::newRow("clear direct 12") << "clearDirect" << QStringList{"d:12", "g:12"} << QStringList{"g:12"}
                                     << QList<int>{0, 4};
    QTest::newRow("clear group 12") << "clearGroup" << QStringList{"d:12", "g:12"} << QStringList{"d:12"}
                                    << QList<int>{3, 0};
    // Reading changes the count alone: the preview stays, unlike after a clear.
    QTest::newRow("read direct 12") << "readDirect" << QStringList{"d:12", "g:12"}
                                    << QStringList{"d:12", "g:12"} << QList<int>{0, 4};
    QTest::newRow("read group 12") << "readGroup" << QStringList{"d:12", "g:12"}
                                   << QStringList{"d:12", "g:12"} << QList<int>{3, 0};
    QTest::newRow("disband group 12")
        << "removeGroupIds" << QStringList{"d:12"} << QStringList{"d:12"} << QList<int>{3, -1};
    QTest::newRow("rename direct 12")
        << "renameDirect" << QStringList{"d:12", "g:12"} << QStringList{"d:12", "g:12"} << QList<int>{3, 4};
    QTest::newRow("rename group 12") << "renameGroup" << QStringList{"d:12", "g:12"}
                                     << QStringList{"d:12", "g:12"} << QList<int>{3, 4};
}

// Applies the operation named by the row to a fresh pair of rooms and then checks order, previews,
// counts, names and stored message ids, including those the operation must leave alone.
void ChatStoreTest::roomOperationsKeepTypesApart() {
    QFETCH(QString, operation);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, previewed);
    QFETCH(QList<int>, unread);

    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    store->upsertRoom(makeRoom("12", ChatType::direct, env.secondsAgo(10), 3));
    store->upsertRoom(makeRoom("12", ChatType::group, env.secondsAgo(20), 4));
    // Both rooms get an id, so the last two checks can tell that a clear forgets one and that a
    // removal leaves it stored.
    store->setLastMessageId(ChatStoreRoomKey(ChatType::direct, "12"), "m-1");
    store->setLastMessageId(ChatStoreRoomKey(ChatType::group, "12"), "m-2");

    if (operation == "removeDirect") {
        store->removeRoom("12", ChatType::direct);
    } else if (operation == "removeGroup") {
        store->removeRoom("12", ChatType::group);
    } else if (operation == "removeAny") {
        store->removeRoom("12");
    } else if (operation == "clearDirect") {
        store->clearRoomMessagePreview("12", ChatType::direct);
    } else if (operation == "clearGroup") {
        store->clearRoomMessagePreview("12", ChatType::group);
    } else if (operation == "readDirect") {
        store->markRoomRead("12", ChatType::direct);
    } else if (operation == "readGroup") {
        store->markRoomRead("12", ChatType::group);
    } else if (operation == "removeGroupIds") {
        // A disband message carries ids only. 12 must match the group and not the direct room,
        // while 0 and -3 belong to no room and must change nothing.
        store->removeGroupRoomsByIds({12, 0, -3});
    } else if (operation == "renameDirect") {
        store->setRoomName("12", "renamed", ChatType::direct);
    } else if (operation == "renameGroup") {
        store->setRoomName("12", "renamed", ChatType::group);
    }

    QCOMPARE(keysOf(store->chatRooms()), keys);
    QStringList withPreview;
    for (const ChatRoom& room : store->chatRooms()) {
        // Either part counts as a preview still shown, so a cleared room has to lose both its text
        // and its time.
        if (room.lastMessage || room.lastMessageTime) {
            withPreview << ChatStore::storeRoomKey(room).text();
        }
    }
    QCOMPARE(withPreview, previewed);
    const ChatRoom* direct = findRoom(store->chatRooms(), "d:12");
    const ChatRoom* group = findRoom(store->chatRooms(), "g:12");
    QCOMPARE(direct ? direct->unreadCount : -1, unread[0]);
    QCOMPARE(group ? group->unreadCount : -1, unread[1]);
    // Compared for each row and not just the renames, so an operation that changed a name by
    // mistake fails here too.
    QCOMPARE(direct && direct->name == QStringLiteral("renamed"), operation == "renameDirect");
    QCOMPARE(group && group->name == QStringLiteral("renamed"), operation == "renameGroup");
    // Only a cleared room forgets its last hub message id.
    QCOMPARE(store->lastMessageId(ChatStoreRoomKey(ChatType::direct, "12")).isEmpty(), operation == "clearDirect");
    QCOMPARE(store->lastMessageId(ChatStoreRoomKey(ChatType::group, "12")).isEmpty(), operation == "clearGroup");
}

// An upsert into a known room updates what it can tell about the room but never its message state,
// and empty fields do not wipe known ones. The wanted hub groups follow the group rooms in the
// list.
void ChatStoreTest::upsertKeepsPreviewAndPublishesGroups() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    ChatRoom stored = makeRoom("5", ChatType::direct, env.secondsAgo(10), 2, true);
    stored.avatar = QStringLiteral("https://img/a.png");
    stored.directRelationKind = DirectRelationKind::friend_;
    store->upsertRoom(stored);

    ChatRoom update = makeRoom("5", ChatType::direct, env.secondsAgo(1), 9);
    // A name of blanks counts as no name, and the missing avatar counts as no avatar, so both
    // stored values stay.
    update.name = QStringLiteral("   ");
    update.directRelationKind = 3; // an unknown code does not replace a known relation
    store->upsertRoom(update);
    QCOMPARE(store->chatRooms().size(), 1);
    const ChatRoom& merged = store->chatRooms()[0];
    QCOMPARE(merged.name, stored.name);
    QCOMPARE(merged.avatar, stored.avatar);
    // The update is newer, 1 s against 10 s, and says 9 unread, yet the stored time and the count
    // of 2 remain.
    QCOMPARE(merged.lastMessageTime, stored.lastMessageTime);
    QCOMPARE(merged.unreadCount, 2);
    QVERIFY(merged.isPinned);
    QCOMPARE(merged.directRelationKind, int(DirectRelationKind::friend_));
    QVERIFY(fake.desiredGroups.empty()); // no group room yet

    store->upsertRoom(makeRoom("41", ChatType::group, env.secondsAgo(1)));
    QCOMPARE(fake.desiredGroups.back(), (std::vector<qint64>{41}));
    store->removeRoom("41", ChatType::group);
    // When the last group goes, an empty list is sent and not nothing; otherwise the hub side
    // would keep 41 as a wanted group.
    QCOMPARE(fake.desiredGroups.back(), std::vector<qint64>{});
}

// The revision tells followers that the list changed, so a call that changes nothing must leave it
// as it is, and a real change raises it by exactly 1.
void ChatStoreTest::pinAndReadChangeRevisionOnlyOnChange() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    store->upsertRoom(makeRoom("1", ChatType::direct, env.secondsAgo(10), 1));
    store->upsertRoom(makeRoom("2", ChatType::direct, env.secondsAgo(600)));
    QCOMPARE(keysOf(store->chatRooms()), (QStringList{"d:1", "d:2"}));

    store->setRoomPinned("2", true);
    QCOMPARE(keysOf(store->chatRooms()), (QStringList{"d:2", "d:1"}));
    const qint64 revision = store->chatRoomsRevision();
    // Four calls without effect: already pinned, nothing unread, no such room, and a name that
    // equals the present one once its blanks are trimmed.
    store->setRoomPinned("2", true);
    store->markRoomRead("2");
    store->removeRoom("404");
    store->setRoomName("2", "  room 2 ");
    QCOMPARE(store->chatRoomsRevision(), revision);

    store->markRoomRead("1");
    QCOMPARE(store->chatRoomsRevision(), revision + 1);
    // Room 1 is at index 1 because the pinned room 2 stands ahead of it.
    QCOMPARE(store->chatRooms()[1].unreadCount, 0);
}

// Opening a room reads it, matching id and type. Ids are trimmed both when a room becomes active
// and when it is cleared.
void ChatStoreTest::activeRoomReadAndCleared() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    store->upsertRoom(makeRoom("12", ChatType::direct, env.secondsAgo(10), 3));
    store->upsertRoom(makeRoom("12", ChatType::group, env.secondsAgo(10), 5));

    store->setActiveRoom(" 12 ", ChatType::direct);
    QCOMPARE(store->activeRoomId(), std::optional<QString>("12"));
    QCOMPARE(findRoom(store->chatRooms(), "d:12")->unreadCount, 0);
    QCOMPARE(findRoom(store->chatRooms(), "g:12")->unreadCount, 5);

    // Another room's id leaves the active room alone, so a view that closes late cannot clear the
    // room opened after it.
    store->clearActiveRoom("13");
    QVERIFY(store->activeRoomId());
    store->clearActiveRoom("  12  ");
    QVERIFY(!store->activeRoomId());
    QVERIFY(!store->activeRoomType());
}

// While a peer's profile is being fetched, a second request for the same peer ends at once without
// waiting or asking again. The answer creates the direct room if the list does not have it.
void ChatStoreTest::peerProfileFetchedOncePerPeer() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    TaskProbe<void> first(store->hydrateDirectPeerProfile(7));
    TaskProbe<void> second(store->hydrateDirectPeerProfile(7));
    QVERIFY(second.isDone());
    QCOMPARE(fake.playerInfo.count(), 1);

    PlayerinfoModel profile;
    profile.id = 7;
    profile.account = QStringLiteral("acc7");
    // The blanks around the nickname are trimmed, so the room is called "Lin".
    profile.nickName = QStringLiteral("  Lin ");
    profile.avatar = QStringLiteral("relative/path.png"); // not an address: no avatar
    fake.playerInfo.answerAt(0, okResponse(profile));
    QVERIFY(first.isDone());
    const ChatRoom* room = findRoom(store->chatRooms(), "d:7");
    QVERIFY(room);
    QCOMPARE(room->name, QStringLiteral("Lin"));
    QVERIFY(!room->avatar);
    QCOMPARE(room->directRelationKind, int(DirectRelationKind::temporary));

    // Once the first has ended, the peer can be fetched again.
    fake.playerInfo.always(failedResponse<PlayerinfoModel>("gone"));
    // This fetch fails. The room from the first answer must stay as it is, with its name.
    runTask(store->hydrateDirectPeerProfile(7));
    QCOMPARE(fake.playerInfo.count(), 2);
    QCOMPARE(findRoom(store->chatRooms(), "d:7")->name, QStringLiteral("Lin"));
}

// A refresh also fetches the profile of a direct peer whose room has only a placeholder name, and
// fills in name and avatar before the refresh ends.
void ChatStoreTest::refreshCompletesUnknownPeer() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    auto store = makeStore(fake);
    ChatRoom unknown = makeRoom("8", ChatType::direct, env.secondsAgo(10));
    unknown.name = QStringLiteral("Unknown User");
    ChatRoom namedFriend = makeRoom("9", ChatType::direct, env.secondsAgo(20));
    namedFriend.directRelationKind = DirectRelationKind::friend_;
    ChatRoom group = makeRoom("10", ChatType::group, env.secondsAgo(30));
    // A group without a name must not lead to a profile fetch, since its id is a group's and not a
    // person's.
    group.name = QString();
    fake.rooms.always(okResponse(RoomList{unknown, namedFriend, group}));
    PlayerinfoModel profile;
    profile.id = 8;
    profile.nickName = QStringLiteral("Eight");
    profile.avatar = QStringLiteral("https://img/8.png");
    fake.playerInfo.always(okResponse(profile));

    runTask(store->refreshChatRooms());

    // Three rooms but one fetch, for peer 8: the named friend and the nameless group are passed
    // over.
    QCOMPARE(fake.playerInfo.count(), 1);
    QCOMPARE(fake.playerInfo.calls[0].args, 8);
    const ChatRoom* room = findRoom(store->chatRooms(), "d:8");
    QCOMPARE(room->name, QStringLiteral("Eight"));
    QCOMPARE(room->avatar, std::optional<QString>("https://img/8.png"));
}

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included at
// the end, where the class is fully known.
PELORA_TEST_GUILESS_MAIN(ChatStoreTest)
#include "chat_store_test.moc"

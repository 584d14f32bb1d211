/*
 * Runs the chat store over fake services to check how contact data spreads: friend pages bring
 * remarks and friendships, which then show up in the names, avatars and relation kinds of direct
 * rooms. Each test creates the environment, the fake and then the store, sets canned answers where
 * it needs them, and either runs a store task to its end or holds it in a probe while something
 * else changes. Time moves only when a test advances the environment's clock, so throttling can be
 * checked to the millisecond. The fake records its calls, and the checks read them beside the
 * store's own state.
 */
#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "state/chat_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/paged_controller.h"

#include <QTest>

class ChatStoreContactsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void remarksComeFromFriendPages();
    void remarkRenamesDirectRoom();
    void contactsRefreshThrottled();
    void failedRefreshKeepsShownContacts();
    void failedNextPageCanBeAskedAgain();
    void refreshIfStaleWaitsForFirstPagesAndIdlePagers();
    void friendPageMarksDirectRooms();
    void peerDisplayName_data();
    void peerDisplayName();
    void friendRequestNotice();
    void friendRequestNoticeOutlivedByStore();
    void profileUpdateReachesFriendsAndRooms();
};

namespace {

// Builds a friend or request entry. The account is derived from the id, so 7 gives "acc7"; the
// remark goes into contactNickName and is empty unless passed.
PlayerinfoModel person(qint64 id, const QString& nick, const QString& remark = QString()) {
    PlayerinfoModel p;
    p.id = id;
    p.account = QStringLiteral("acc%1").arg(id);
    p.nickName = nick;
    p.contactNickName = remark;
    return p;
}

using Json = nlohmann::ordered_json;

// Takes the completer by value so that the suspended coroutine owns its copy. The lambda that
// calls it may be destroyed before the wait ends, as happens when the store is reset in
// friendRequestNoticeOutlivedByStore. The bool result is dropped, since only the moment of
// completion matters.
QCoro::Task<> waitFor(Completer<bool> done) {
    QCoro::Task<bool> waiting = done.future();
    co_await std::move(waiting);
}

} // namespace

void ChatStoreContactsTest::remarksComeFromFriendPages() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // The remark must be stored trimmed, "  Boss  " as "Boss", and the entry with id 0 must leave
    // no remark although it carries "y".
    fake.friendsPages.always(
        okResponse(FakeChatServices::pageJson({person(7, "Lin", "  Boss  "), person(0, "x", "y")}, false)));
    runTask(store.friendsPagedController().loadInitial());
    QCOMPARE(store.contactRemarkOf(7), QStringLiteral("Boss"));
    QCOMPARE(store.contactRemarkOf(0), QString());

    // The same friend returns with a blank remark. A refresh has to erase the remembered one;
    // merely skipping blank values would leave "Boss" in place.
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({person(7, "Lin", "  ")}, false)));
    runTask(store.friendsPagedController().refresh());
    QCOMPARE(store.contactRemarkOf(7), QString());
}

void ChatStoreContactsTest::remarkRenamesDirectRoom() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({person(7, "Lin")}, false)));
    runTask(store.friendsPagedController().loadInitial());
    ChatRoom direct = makeRoom("7", ChatType::direct, env.secondsAgo(30));
    direct.name = QStringLiteral("Lin");
    store.upsertRoom(direct);
    // The group shares id 7 with the direct room, so a rename that matched by id alone would hit
    // both.
    ChatRoom group = makeRoom("7", ChatType::group, env.secondsAgo(10));
    store.upsertRoom(group);
    const QStringList order = keysOf(store.chatRooms());
    int notified = 0;
    connect(&store, &ChatStore::changed, [&notified]() { ++notified; });

    // One call has to reach three places, trimmed in each: the direct room's name, the friend list
    // entry and the remark lookup. The order of the rooms must stay as it was, since a rename is
    // not a new message.
    store.setContactRemark(7, "  Boss ");
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->name, QStringLiteral("Boss"));
    QCOMPARE(findRoom(store.chatRooms(), "g:7")->name,
             group.name); // the group with the same id keeps its name
    QCOMPARE(keysOf(store.chatRooms()), order);
    QCOMPARE(store.friends()->at(0).contactNickName, QStringLiteral("Boss"));
    QCOMPARE(store.contactRemarkOf(7), QStringLiteral("Boss"));
    // Asks for at least one notification and leaves the exact number open.
    QVERIFY(notified > 0);

    store.setContactRemark(7, "");
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->name, QStringLiteral("Lin"));
    QCOMPARE(store.contactRemarkOf(7), QString());

    // Without a nickname the account names the room.
    store.setContactRemark(7, "", QStringLiteral("acc7"), QStringLiteral(" "));
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->name, QStringLiteral("acc7"));
}

void ChatStoreContactsTest::contactsRefreshThrottled() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());

    // A single refresh asks for both lists, one page of friends and one of friend requests.
    runTask(store.refreshContacts());
    QCOMPARE(fake.friendsPages.count(), 1);
    QCOMPARE(fake.requestPages.count(), 1);
    env.clock->advance(5000);
    runTask(store.refreshContacts());
    QCOMPARE(fake.friendsPages.count(), 1);
    // Passing true gets past the throttle at 5000 ms and also restarts its window, which the next
    // steps measure from here.
    runTask(store.refreshContacts(true));
    QCOMPARE(fake.friendsPages.count(), 2);
    QCOMPARE(fake.requestPages.count(), 2);
    // The window is 10,000 ms: 9999 ms after the forced refresh the call is still dropped, and one
    // more millisecond lets it through.
    env.clock->advance(9999);
    runTask(store.refreshContacts());
    QCOMPARE(fake.friendsPages.count(), 2);
    env.clock->advance(1);
    runTask(store.refreshContacts());
    QCOMPARE(fake.friendsPages.count(), 3);
}

void ChatStoreContactsTest::failedRefreshKeepsShownContacts() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // The total of 41 and the "more" flag go beyond the two entries on the page, so the test can
    // tell whether a failed refresh keeps the paging state as well as the items.
    fake.friendsPages.always(
        okResponse(FakeChatServices::pageJson({person(7, "Lin"), person(8, "Mo")}, true, 41)));
    // One entry is loaded but the total is 3. The pending count checked below is therefore the
    // total, not the number of loaded items.
    fake.requestPages.always(okResponse(FakeChatServices::pageJson({person(9, "Ask")}, false, 3)));
    runTask(store.friendsPagedController().loadInitial());
    runTask(store.friendRequestsPagedController().loadInitial());
    store.markContactsStale();

    fake.friendsPages.always(failedResponse<Json>(QStringLiteral("服务繁忙")));
    fake.requestPages.always(failedResponse<Json>(QStringLiteral("服务繁忙")));
    runTask(store.refreshContacts(true));

    QCOMPARE(store.friends()->size(), size_t(2));
    QVERIFY(store.friendsPagedController().hasMore());
    QCOMPARE(store.friendsPagedController().total(), 41);
    QCOMPARE(store.friendRequestsPagedController().items()->size(), size_t(1));
    QCOMPARE(store.pendingFriendRequestCount(), 3);
    QVERIFY(!store.contactsStale()); // cleared also after a failure
    // Each of the two pagers reports its own failure, which makes two toasts.
    QCOMPARE(fake.toasts.size(), size_t(2));
    QCOMPARE(fake.toasts[0].position, ChatStore::ToastPosition::center);
}

void ChatStoreContactsTest::failedNextPageCanBeAskedAgain() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({person(7, "Lin")}, true, 2)));
    runTask(store.friendsPagedController().loadInitial());

    fake.friendsPages.always(failedResponse<Json>(QStringLiteral("timeout")));
    // The probe starts the task without waiting for it, so the clock can be moved while the task
    // is under way; runTask would leave no room for that.
    TaskProbe<void> next(store.friendsPagedController().loadNext());
    env.clock->advance(1000);
    QVERIFY(next.waitDone());
    // Page 2 is requested here and again after the failure. If a failed load moved the page number
    // on, the retry would ask for page 3 and "Mo" would be missed.
    QCOMPARE(fake.friendsPages.calls.back().args.page, 2);
    QCOMPARE(store.friends()->size(), size_t(1));
    QVERIFY(store.friendsPagedController().hasMore());

    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({person(8, "Mo")}, false, 2)));
    TaskProbe<void> again(store.friendsPagedController().loadNext());
    env.clock->advance(1000);
    QVERIFY(again.waitDone());
    QCOMPARE(fake.friendsPages.calls.back().args.page, 2);
    QCOMPARE(store.friends()->size(), size_t(2));
}

void ChatStoreContactsTest::refreshIfStaleWaitsForFirstPagesAndIdlePagers() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    store.markContactsStale();
    // Neither the stale mark nor the force argument is enough before the pagers have requested
    // their first page.
    runTask(store.refreshContactsIfStale(true));
    QCOMPARE(fake.friendsPages.count(), 0); // no first page requested yet

    runTask(store.friendsPagedController().loadInitial());
    // Without an automatic answer the request stays open until answerLast, which keeps this pager
    // in its loading state.
    fake.requestPages.autoAnswer = {};
    TaskProbe<void> requests(store.friendRequestsPagedController().loadInitial());
    runTask(store.refreshContactsIfStale(true));
    // The one call counted is the loadInitial above, so the forced refresh added nothing while the
    // other pager was busy.
    QCOMPARE(fake.friendsPages.count(), 1); // the requests pager is loading
    fake.requestPages.answerLast(okResponse(FakeChatServices::pageJson({}, false)));
    QVERIFY(requests.isDone());

    fake.requestPages.always(okResponse(FakeChatServices::pageJson({}, false)));
    runTask(store.refreshContactsIfStale());
    QCOMPARE(fake.friendsPages.count(), 2); // stale, no force needed
    QVERIFY(!store.contactsStale());
    // 20 seconds is well past the throttle window, so the absence of a new call can only come from
    // the cleared stale mark.
    env.clock->advance(20'000);
    runTask(store.refreshContactsIfStale());
    QCOMPARE(fake.friendsPages.count(), 2); // no longer stale
}

void ChatStoreContactsTest::friendPageMarksDirectRooms() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // The room starts as temporary, and the friend page that lists user 7 has to turn it into a
    // friend room. The group with the same id must keep relation kind 0.
    ChatRoom temporary = makeRoom("7", ChatType::direct, env.secondsAgo(5));
    temporary.directRelationKind = DirectRelationKind::temporary;
    store.upsertRoom(temporary);
    store.upsertRoom(makeRoom("7", ChatType::group, env.secondsAgo(6)));
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({person(7, "Lin")}, false)));
    runTask(store.friendsPagedController().loadInitial());
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->directRelationKind, int(DirectRelationKind::friend_));
    QCOMPARE(findRoom(store.chatRooms(), "g:7")->directRelationKind, 0);

    // removeFriend takes the friend out of the list (through the pager).
    store.removeFriend(7);
    QVERIFY(store.friends()->empty());
}

// The columns run in order of precedence: remark, group nickname, nickname, account, fallback. The
// first one that is not blank wins, and it is returned trimmed.
void ChatStoreContactsTest::peerDisplayName_data() {
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("groupNick");
    QTest::addColumn<QString>("nickName");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("expected");

    QTest::newRow("remark first") << "Boss"
                                  << "G"
                                  << "Nick"
                                  << "acc"
                                  << "F"
                                  << "Boss";
    QTest::newRow("group nickname next") << ""
                                         << " G "
                                         << "Nick"
                                         << "acc"
                                         << "F"
                                         << "G";
    QTest::newRow("blank nickname gives the trimmed account") << ""
                                                              << ""
                                                              << "   "
                                                              << " acc "
                                                              << ""
                                                              << "acc";
    QTest::newRow("fallback last") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "F"
                                   << "F";
    QTest::newRow("nothing") << ""
                             << ""
                             << " "
                             << ""
                             << ""
                             << "";
}

void ChatStoreContactsTest::peerDisplayName() {
    QFETCH(QString, remark);
    QFETCH(QString, groupNick);
    QFETCH(QString, nickName);
    QFETCH(QString, account);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // The remark is not an argument of resolvePeerDisplayName; the store looks it up by the peer
    // id 7, so it has to be set first. An empty remark counts as none.
    store.setContactRemark(7, remark);
    QCOMPARE(store.resolvePeerDisplayName(account, nickName, 7, fallback, groupNick), expected);
}

void ChatStoreContactsTest::friendRequestNotice() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    LogCapture log;
    // Peer id 0 names nobody, so the task ends without sending a notice.
    runTask(store.notifyFriendRequestSent(0, true));
    QVERIFY(fake.friendRequestNotices.empty());

    runTask(store.notifyFriendRequestSent(42, true));
    QCOMPARE(fake.friendRequestNotices.back(), std::make_pair(qint64(42), true));
    QVERIFY(log.contains(QStringLiteral("[ChatStore] FriendRequest 已通知 peer=42 instant=true")));

    // A failed notice ends up in the log with the peer id and the reason, and the caller's task
    // still finishes normally.
    fake.failFriendRequestNotice = true;
    runTask(store.notifyFriendRequestSent(43, false)); // does not throw
    QVERIFY(log.contains(QStringLiteral("⚠️ 通知好友申请失败(peer=43): hub down")));
}

void ChatStoreContactsTest::friendRequestNoticeOutlivedByStore() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    // The copy captured by the hook and this one share their state: completing it here resumes the
    // coroutine that waits on the copy.
    Completer<bool> connected;
    ChatStore::Services services = fake.services();
    services.hubEnsureConnected = [connected]() { return waitFor(connected); };
    // Held by pointer so that the test can destroy the store while its task is still suspended.
    auto store = std::make_unique<ChatStore>(std::move(services));
    LogCapture log;

    TaskProbe<void> notice(store->notifyFriendRequestSent(42, true));
    QVERIFY(!notice.isDone());
    store.reset(); // signed out or closed while the hub was still connecting
    connected.complete(true);

    // The resumed task has to notice that its store is gone: it must finish, but neither send the
    // notice nor write the success line.
    QVERIFY(notice.isDone());
    QVERIFY(fake.friendRequestNotices.empty());
    QVERIFY(!log.contains(QStringLiteral("FriendRequest 已通知")));
}

void ChatStoreContactsTest::profileUpdateReachesFriendsAndRooms() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    PlayerinfoModel friendInfo = person(7, "Lin", "Boss");
    friendInfo.gender = 2;
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({friendInfo}, false)));
    runTask(store.friendsPagedController().loadInitial());
    ChatRoom direct = makeRoom("7", ChatType::direct, env.secondsAgo(5));
    direct.avatar = QStringLiteral("https://img/old.png");
    store.upsertRoom(direct);
    store.upsertRoom(makeRoom("7", ChatType::group, env.secondsAgo(6)));

    // Gender and remark are left unset in the update. The merge must take them as "not given" and
    // keep 2 and "Boss", while the nickname, avatar and signature are replaced and the avatar is
    // trimmed.
    PlayerinfoModel changed = person(7, "Lin2");
    changed.avatar = QStringLiteral("  https://img/new.png ");
    changed.signature = QStringLiteral("hi");
    store.applyPlayerLocalUpdate(changed);

    const PlayerinfoModel& updated = store.friends()->at(0);
    QCOMPARE(updated.nickName, QStringLiteral("Lin2"));
    QCOMPARE(updated.avatar, QStringLiteral("https://img/new.png"));
    QCOMPARE(updated.signature, QStringLiteral("hi"));
    QCOMPARE(updated.gender, 2);                               // kept
    QCOMPARE(updated.contactNickName, QStringLiteral("Boss")); // kept
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->avatar, std::optional<QString>("https://img/new.png"));
    // The new nickname goes to the friend entry only; the room keeps the name it was inserted
    // with.
    QCOMPARE(findRoom(store.chatRooms(), "d:7")->name, direct.name);
    // Group 7 is not user 7, so it must not receive the avatar.
    QVERIFY(!findRoom(store.chatRooms(), "g:7")->avatar);
}

PELORA_TEST_GUILESS_MAIN(ChatStoreContactsTest)
#include "chat_store_contacts_test.moc"

/*
 * Exercises the chat store's labels over fake services: loading them, changing which rooms carry
 * them, editing the labels themselves, and the filtered room list that results. Label state comes
 * in through refreshChatLabels(), which applies the fake's snapshot, while edits go out as service
 * calls. The checks compare the calls the fake recorded with what the store shows. Filter and
 * search keyword work on top of labels and rooms, so the display tests load both before they read
 * the list.
 */
#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "state/chat_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

class ChatStoreLabelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotSortsLabelsAndSkipsEmptyItems();
    void toggleShownAtOnceAndRestoredWhenRefused();
    void reorderStopsAtFirstFailure();
    void filterFollowsLabelRemoval();
    void createAndRename();
    void displayList_data();
    void displayList();
    void displayListMemoised();
};

namespace {

ChatLabel label(qint64 id, const QString& name, int sortOrder, ChatLabelKind kind = ChatLabelKind::custom) {
    return ChatLabel{id, name, kind, sortOrder};
}

// The chat type is a plain number here: 1 stands for a direct room and 2 for a group, as the first
// test's lookups for room 12 show.
ChatLabelItem item(qint64 labelId, int chatType, qint64 targetId) {
    return ChatLabelItem{labelId, chatType, targetId};
}

ChatLabelSnapshot snapshotOf(QList<ChatLabel> labels, QList<ChatLabelItem> items) {
    ChatLabelSnapshot s;
    s.labels = std::move(labels);
    s.items = std::move(items);
    return s;
}

// Keeps the order of the input, so comparing the result also checks the sorting.
QList<qint64> idsOf(const QList<ChatLabel>& labels) {
    QList<qint64> ids;
    for (const ChatLabel& l : labels) {
        ids << l.id;
    }
    return ids;
}

} // namespace

void ChatStoreLabelsTest::snapshotSortsLabelsAndSkipsEmptyItems() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // Labels sort by sortOrder and then by id: 4 has 0, 3 and 9 share 1, and 5 has 2, giving 4, 3,
    // 9, 5. The items with label id 0 or target id 0 must be dropped, which leaves label 9 on
    // direct room 12 and label 3 on group 12.
    fake.snapshots.always(okResponse(snapshotOf(
        {label(5, "a", 2), label(9, "b", 1), label(3, "c", 1), label(4, "fav", 0, ChatLabelKind::favorites)},
        {item(9, 1, 12), item(0, 1, 12), item(3, 1, 0), item(3, 2, 12)})));

    runTask(store.refreshChatLabels());

    QCOMPARE(idsOf(store.chatLabels()), (QList<qint64>{4, 3, 9, 5}));
    // The custom list has the same order but leaves out the favorites label.
    QCOMPARE(idsOf(store.customChatLabels()), (QList<qint64>{3, 9, 5}));
    QCOMPARE(store.favoritesLabelId(), std::optional<qint64>(4));
    QCOMPARE(store.labelIdsForRoom(makeRoom("12", ChatType::direct)), (QSet<qint64>{9}));
    QCOMPARE(store.labelIdsForRoom(makeRoom("12", ChatType::group)), (QSet<qint64>{3}));
    QCOMPARE(store.chatLabelsRevision(), 1);

    // A failed snapshot keeps what was there and shows nothing.
    LogCapture log;
    fake.snapshots.always(failedResponse<ChatLabelSnapshot>(QStringLiteral("down")));
    runTask(store.refreshChatLabels());
    QCOMPARE(store.chatLabels().size(), 4);
    QVERIFY(fake.toasts.empty());
    QVERIFY(log.contains(QStringLiteral("[ChatStore] refreshChatLabels failed: down")));
}

void ChatStoreLabelsTest::toggleShownAtOnceAndRestoredWhenRefused() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // Only group 12 carries label 3. The direct room with the same number starts without it, so
    // mixing up the two chat types would show at once.
    const ChatLabelSnapshot service = snapshotOf({label(3, "work", 1)}, {item(3, 2, 12)});
    fake.snapshots.always(okResponse(service));
    runTask(store.refreshChatLabels());
    const ChatRoom group = makeRoom("12", ChatType::group);
    const ChatRoom direct = makeRoom("12", ChatType::direct);

    // Already there: no call.
    QVERIFY(runTask(store.toggleRoomLabel(group, 3, true)));
    QCOMPARE(fake.toggles.count(), 0);
    // Invalid arguments.
    QVERIFY(!runTask(store.toggleRoomLabel(makeRoom("abc", ChatType::direct), 3, true)));
    QVERIFY(!runTask(store.toggleRoomLabel(direct, 0, true)));

    // Shown before the service answers, then refused: the service's memberships come back.
    TaskProbe<bool> toggle(store.toggleRoomLabel(direct, 3, true));
    QCOMPARE(store.labelIdsForRoom(direct), (QSet<qint64>{3}));
    QCOMPARE(fake.toggles.calls[0].args.chatType, 1);
    QCOMPARE(fake.toggles.calls[0].args.targetId, 12);
    QVERIFY(fake.toggles.calls[0].args.add);
    fake.toggles.answerAt(0, okResponse(false)); // success but not true counts as refused
    QVERIFY(toggle.isDone());
    QVERIFY(!toggle.value());
    // The fake's snapshot lists only the group's membership, so restoring from it takes the label
    // off the direct room and leaves it on the group.
    QVERIFY(store.labelIdsForRoom(direct).isEmpty());
    QCOMPARE(store.labelIdsForRoom(group), (QSet<qint64>{3}));
    QCOMPARE(fake.toasts.size(), size_t(1));
    QCOMPARE(fake.toasts[0].position, ChatStore::ToastPosition::bottom);

    // Removing the last label of a room drops its entry; accepted, no reload.
    const int snapshotsBefore = fake.snapshots.count();
    fake.toggles.always(okResponse(true));
    QVERIFY(runTask(store.toggleRoomLabel(group, 3, false)));
    QVERIFY(store.labelIdsForRoom(group).isEmpty());
    QCOMPARE(fake.snapshots.count(), snapshotsBefore);
}

void ChatStoreLabelsTest::reorderStopsAtFirstFailure() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    fake.labelUpdates.always(okResponse(true));
    QVERIFY(runTask(store.reorderCustomChatLabels({7, 5, 6})));
    QCOMPARE(fake.labelUpdates.count(), 3);
    // Positions count from 1 in the order given: 7 gets 1, 5 gets 2 and 6 gets 3. The name stays
    // unset so that a reorder cannot rename.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(fake.labelUpdates.calls[i].args.sortOrder, std::optional<int>(i + 1));
        QVERIFY(!fake.labelUpdates.calls[i].args.name);
    }
    QCOMPARE(fake.labelUpdates.calls[0].args.id, 7);
    // The labels are reloaded once for the whole batch, not once for each update.
    QCOMPARE(fake.snapshots.count(), 1);

    fake.labelUpdates.calls.clear();
    // Refuses label 5, the second of three. Label 7 has been moved by then, so the service holds a
    // half-applied order, and the store reloads to match it.
    fake.labelUpdates.autoAnswer = [](const FakeChatServices::UpdateArgs& args) {
        return std::optional(args.id == 5 ? failedResponse<bool>(QStringLiteral("no")) : okResponse(true));
    };
    QVERIFY(!runTask(store.reorderCustomChatLabels({7, 5, 6})));
    QCOMPARE(fake.labelUpdates.count(), 2); // the third is not sent
    QCOMPARE(fake.snapshots.count(), 2);
    QCOMPARE(fake.toasts.back().text, QStringLiteral("no"));

    // An empty order succeeds without any call.
    QVERIFY(runTask(store.reorderCustomChatLabels({})));
    QCOMPARE(fake.labelUpdates.count(), 2);
}

void ChatStoreLabelsTest::filterFollowsLabelRemoval() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    fake.snapshots.always(okResponse(snapshotOf({label(3, "work", 1), label(4, "home", 2)}, {})));
    runTask(store.refreshChatLabels());

    // A label id has meaning only for the label filter, so it is dropped when another kind is set.
    store.setChatListFilter(ChatListFilterKind::groups, 3);
    QVERIFY(!store.chatListFilterSelection().labelId);

    store.setChatListFilter(ChatListFilterKind::label, 3);
    fake.labelDeletes.always(okResponse(true));
    // The snapshot loses label 3 before the delete runs, so a reload triggered by the delete does
    // not bring it back.
    fake.snapshots.always(okResponse(snapshotOf({label(4, "home", 2)}, {})));
    QVERIFY(runTask(store.deleteChatLabel(3)));
    QCOMPARE(store.chatListFilterSelection().kind, ChatListFilterKind::all);

    // A snapshot without the filter's label resets the filter too.
    store.setChatListFilter(ChatListFilterKind::label, 4);
    fake.snapshots.always(okResponse(snapshotOf({}, {})));
    runTask(store.refreshChatLabels());
    QCOMPARE(store.chatListFilterSelection().kind, ChatListFilterKind::all);
    QVERIFY(!store.chatListFilterSelection().labelId);

    fake.labelDeletes.always(failedResponse<bool>(QStringLiteral("refused")));
    QVERIFY(!runTask(store.deleteChatLabel(4)));
    QVERIFY(!runTask(store.deleteChatLabel(0)));
    // The two calls are the deletes of 3 and 4; id 0 is turned down before anything is sent.
    QCOMPARE(fake.labelDeletes.count(), 2);
}

void ChatStoreLabelsTest::createAndRename() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    // A name that is blank after trimming is rejected without asking the service.
    QVERIFY(!runTask(store.createChatLabel("   ")));
    QCOMPARE(fake.createdLabels.count(), 0);

    fake.createdLabels.always(okResponse(label(8, "new", 3)));
    // Refuses only room 2, the middle one, so a loop that stopped at the first refusal would make
    // two calls and not three.
    fake.toggles.autoAnswer = [](const FakeChatServices::ToggleArgs& args) {
        return std::optional(args.targetId == 2 ? failedResponse<bool>(QStringLiteral("no"))
                                                : okResponse(true));
    };
    const std::optional<ChatLabel> made = runTask(store.createChatLabelWithRooms(
        " new ",
        {makeRoom("1", ChatType::direct), makeRoom("2", ChatType::group), makeRoom("3", ChatType::direct)}));
    // The label exists once it has been created, so it is returned even though one room could not
    // be added.
    QVERIFY(made);
    QCOMPARE(fake.createdLabels.calls[0].args, QStringLiteral("new"));
    QCOMPARE(fake.toggles.count(), 3); // every room is tried, whatever the answers

    // The blank rename is never sent: calls[0] below is the later, valid one, with its name
    // trimmed. Its sortOrder is unset, so renaming leaves the position alone.
    QVERIFY(!runTask(store.renameChatLabel(8, "  ")));
    fake.labelUpdates.always(okResponse(true));
    QVERIFY(runTask(store.renameChatLabel(8, " renamed ")));
    QCOMPARE(fake.labelUpdates.calls[0].args.name, std::optional<QString>("renamed"));
    QVERIFY(!fake.labelUpdates.calls[0].args.sortOrder);
}

void ChatStoreLabelsTest::displayList_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("labelId"); // 0: none
    QTest::addColumn<bool>("withFavorites");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("expected");

    // The filter kinds travel through the table as int and are cast back in the test body.
    const int all = int(ChatListFilterKind::all), unread = int(ChatListFilterKind::unread),
              fav = int(ChatListFilterKind::favorites), groups = int(ChatListFilterKind::groups),
              byLabel = int(ChatListFilterKind::label);
    // Rooms appear by age, at 10, 20 and 30 seconds; room 4 is created without a time and comes
    // last.
    QTest::newRow("all") << all << 0LL << true << "" << QStringList{"d:1", "g:2", "d:3", "g:4"};
    QTest::newRow("unread") << unread << 0LL << true << "" << QStringList{"g:2", "d:3"};
    QTest::newRow("favorites") << fav << 0LL << true << "" << QStringList{"d:1"};
    // The memberships for label 4 are still in the snapshot, but with no favorites label to point
    // to them the list is empty.
    QTest::newRow("favorites without the label") << fav << 0LL << false << "" << QStringList{};
    QTest::newRow("groups") << groups << 0LL << true << "" << QStringList{"g:2", "g:4"};
    QTest::newRow("label") << byLabel << 3LL << true << "" << QStringList{"g:2", "d:3"};
    QTest::newRow("label without an id") << byLabel << 0LL << true << "" << QStringList{};
    // The keyword is trimmed and compared without regard to case, so "  TEAM " finds both "Team
    // Alpha" and "the team".
    QTest::newRow("mixed-case search in names")
        << all << 0LL << true << "  TEAM " << QStringList{"g:2", "g:4"};
    QTest::newRow("search in last messages") << all << 0LL << true << "Lunch" << QStringList{"d:3"};
    QTest::newRow("blank search") << all << 0LL << true << "   " << QStringList{"d:1", "g:2", "d:3", "g:4"};
    // Both conditions must hold: label 3 covers g:2 and d:3, and only g:2 has "team" in its name.
    QTest::newRow("label and search") << byLabel << 3LL << true << "team" << QStringList{"g:2"};
}

void ChatStoreLabelsTest::displayList() {
    QFETCH(int, kind);
    QFETCH(qint64, labelId);
    QFETCH(bool, withFavorites);
    QFETCH(QString, keyword);
    QFETCH(QStringList, expected);

    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    QList<ChatLabel> labels{label(3, "work", 1)};
    if (withFavorites) {
        labels << label(4, "fav", 0, ChatLabelKind::favorites);
    }
    // Label 4 is on direct room 1 and also on a group 1 that is not among the rooms; label 3 is on
    // group 2 and direct room 3.
    fake.snapshots.always(
        okResponse(snapshotOf(labels, {item(4, 1, 1), item(3, 2, 2), item(3, 1, 3), item(4, 2, 1)})));
    runTask(store.refreshChatLabels());
    ChatRoom r1 = makeRoom("1", ChatType::direct, env.secondsAgo(10));
    ChatRoom r2 = makeRoom("2", ChatType::group, env.secondsAgo(20), 2);
    r2.name = QStringLiteral("Team Alpha");
    ChatRoom r3 = makeRoom("3", ChatType::direct, env.secondsAgo(30), 1);
    r3.lastMessage = QStringLiteral("lunch at noon?");
    ChatRoom r4 = makeRoom("4", ChatType::group);
    r4.name = QStringLiteral("the team");
    for (const ChatRoom& r : {r1, r2, r3, r4}) {
        store.upsertRoom(r);
    }
    // The table's 0 becomes an absent label id here.
    store.setChatListFilter(ChatListFilterKind(kind), labelId > 0 ? std::optional(labelId) : std::nullopt);
    store.setChatListSearchKeyword(keyword);
    QCOMPARE(keysOf(store.displayChatRooms()), expected);
}

void ChatStoreLabelsTest::displayListMemoised() {
    ChatStoreEnvironment env;
    FakeChatServices fake;
    ChatStore store(fake.services());
    fake.snapshots.always(okResponse(snapshotOf({label(3, "work", 1)}, {})));
    runTask(store.refreshChatLabels());
    store.upsertRoom(makeRoom("1", ChatType::direct, env.secondsAgo(10)));
    store.upsertRoom(makeRoom("2", ChatType::group, env.secondsAgo(20)));
    store.setChatListFilter(ChatListFilterKind::label, 3);

    const QList<ChatRoom> first = store.displayChatRooms();
    QVERIFY(first.isEmpty());
    const QList<ChatRoom> again = store.displayChatRooms();
    // isSharedWith tells whether two lists use the same data block, which shows a cached result
    // being handed out again. Empty lists may have no block to share, so two empty results are
    // accepted as well.
    QVERIFY(first.isSharedWith(again) || (first.isEmpty() && again.isEmpty()));

    // A room joins the shown label: the list follows without any room change.
    fake.toggles.always(okResponse(true));
    // The rooms stay the same and only the label membership changes, so a cache that watched the
    // rooms alone would still return the empty list.
    QVERIFY(runTask(store.toggleRoomLabel(makeRoom("2", ChatType::group), 3, true)));
    const QList<ChatRoom> withRoom = store.displayChatRooms();
    QCOMPARE(keysOf(withRoom), QStringList{"g:2"});
    QVERIFY(store.displayChatRooms().isSharedWith(withRoom));

    store.setChatListFilter(ChatListFilterKind::all);
    const QList<ChatRoom> everything = store.displayChatRooms();
    // With no filter and no keyword the store's own list is handed out, sharing its data.
    QVERIFY(everything.isSharedWith(store.chatRooms()));
    // The local copy keeps the old data alive. After the rename the store must return a different
    // block, with the new name in it.
    store.setRoomName("1", "renamed");
    QVERIFY(!store.displayChatRooms().isSharedWith(everything));
    QCOMPARE(store.displayChatRooms().first().name, QStringLiteral("renamed"));
}

PELORA_TEST_GUILESS_MAIN(ChatStoreLabelsTest)
#include "chat_store_labels_test.moc"

// The chat, message and label repositories against the in-process local service over real loopback: the
// room list, friends, remarks, pins, read status, clearing, history pages, the recall fallback and labels,
// with the rights the service takes from the token.

#include "chat_rig.h"
#include "local_service/square_board.h"
#include "main/test_registry.h"
#include "repositories/chat_label_repository.h"
#include "repositories/chat_message_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/group_repository.h"
#include "repositories/profile_repository.h"
#include "repositories/square_repository.h"
#include "support/log_capture.h"
#include "utils/paged_list_response.h"

#include <QTest>

using namespace chattest;

// Runs repository calls to their end with runTask and compares the answers with what the service
// holds. Each test but the last builds its own Rig, so messages, labels and request counts start
// afresh, then plants data through the rig and signs a user in before the first repository call,
// because that sign-in decides the rights. Small helpers turn answers into rooms or lists of ids,
// so order and content are checked in one comparison. Several tests also look past the answer at
// the stored message or at how often a route was called. The last test uses no service: it hands a
// JSON list to the room reader and turns the event loop by hand.
class TestChatRepositories : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roomListFriendsAndRemarks();
    void readStatusClearingAndFriendDeletion();
    void historyPagesNewestFirst();
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row it added, so the two names must stay paired.
    void recallFallback_data();
    void recallFallback();
    void recallOfAnotherUsersMessage();
    void labels();
    void nonMemberIsRefused_data();
    void nonMemberIsRefused();
    void oversizedPageKeepsWhatWasAsked_data();
    void oversizedPageKeepsWhatWasAsked();
    void longRoomListIsReadInSlices();
};

namespace {

// Both type and id must match, since users and groups are numbered apart and a bare number does
// not say which is meant. The pointer returned points into the caller's list, so it is good only
// while that list lives and is not reassigned; null means there is no such room.
const ChatRoom* findRoom(const QList<ChatRoom>& rooms, ChatType type, qint64 id) {
    for (const ChatRoom& room : rooms) {
        if (room.type == type && room.id == QString::number(id)) {
            return &room;
        }
    }
    return nullptr;
}

// A failed fetch is logged and becomes an empty list, so a test sees it as a missing room and the
// cause is in the output.
QList<ChatRoom> rooms() {
    const auto response = runTask(ChatRepository().fetchChatRooms());
    if (!response.success || !response.result) {
        qWarning() << response.toString();
        return {};
    }
    return *response.result;
}

// A response without a result is read as an empty JSON object, so this can be called on a failure
// too. It does not tell a failed call from an empty page; callers check success for that.
PagedListResponse<Json> page(const ApiResponse<Json>& response) {
    return PagedListResponse<Json>::fromJson(response.result.value_or(Json::object()));
}

// Keeps the order of the page, which lets a single comparison check both which items came and how
// they were sorted. Each item must have a numeric "id".
QList<qint64> idsOf(const PagedListResponse<Json>& list) {
    QList<qint64> ids;
    for (const Json& item : list.items) {
        ids.append(item["id"].get<qint64>());
    }
    return ids;
}

} // namespace

void TestChatRepositories::roomListFriendsAndRemarks() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    rig.addMessage(false, kBen, kAnn, QStringLiteral("hello ann"));
    // dee is not ann's friend, so this message alone is what gives ann a direct room with her, and
    // that room must be marked temporary.
    rig.addMessage(false, kDee, kAnn, QStringLiteral("not a friend yet"));
    rig.addMessage(true, kCid, kHikers, QStringLiteral("trail at 8"));

    QList<ChatRoom> list = rooms();
    const ChatRoom* hikers = findRoom(list, ChatType::group, kHikers);
    QVERIFY(hikers);
    QCOMPARE(hikers->myGroupRole, 2);
    QCOMPARE(hikers->unreadCount, 1);
    QCOMPARE(hikers->lastMessage, std::optional<QString>(QStringLiteral("trail at 8")));
    QVERIFY(!findRoom(list, ChatType::group, kBensPrivate));
    const ChatRoom* ben = findRoom(list, ChatType::direct, kBen);
    QVERIFY(ben);
    QCOMPARE(ben->directRelationKind, 1);
    // Without a remark the room shows ben's own nickname. Once ann sets "Benny" below, the same
    // room must carry that name instead.
    QCOMPARE(ben->name, QStringLiteral("Nick ben"));
    const ChatRoom* dee = findRoom(list, ChatType::direct, kDee);
    QVERIFY(dee);
    QVERIFY(dee->isTemporaryDirect());

    // Friends by search text, with the remark beside each; the requests are the users who asked.
    ChatRepository repo;
    // The upper-case text must still find ben, so the search ignores case. The empty text used
    // further down gives all of ann's friends, ben and cid.
    auto friends = runTask(repo.fetchFriendsPage(QStringLiteral("BEN"), 1, 20));
    QVERIFY2(friends.success, qPrintable(friends.toString()));
    QCOMPARE(idsOf(page(friends)), QList<qint64>{kBen});
    const auto requests = runTask(repo.fetchFriendRequestsPage(1, 20));
    QCOMPARE(idsOf(page(requests)), QList<qint64>{kDee});
    QCOMPARE(page(requests).total, 1);

    const auto renamed = runTask(repo.updateDirectContactNickName(kBen, QStringLiteral("Benny"), kAnn));
    QVERIFY(renamed.success && renamed.result == std::optional<bool>(true));
    const auto remark = runTask(repo.fetchDirectContactNickName(kBen, kAnn));
    QVERIFY(remark.result == std::optional<Json>(Json("Benny")));
    friends = runTask(repo.fetchFriendsPage(QString(), 1, 20));
    QCOMPARE(idsOf(page(friends)), (QList<qint64>{kBen, kCid}));
    QVERIFY(page(friends).items[0]["contactNickName"] == Json("Benny"));

    const auto pinned = runTask(repo.updateDirectPin(kBen, true, kAnn));
    QVERIFY(pinned.success && *pinned.result);
    // Reassigning the list ends the life of the rooms that hikers, ben and dee point to, so those
    // pointers must not be used from here on.
    list = rooms();
    QVERIFY(findRoom(list, ChatType::direct, kBen)->isPinned);
    QCOMPARE(findRoom(list, ChatType::direct, kBen)->name, QStringLiteral("Benny"));

    // Another user's id in "playerId" does not make the call that user's.
    const auto forged = runTask(repo.updateDirectPin(kAnn, true, kBen));
    QVERIFY(!forged.success);
    QCOMPARE(forged.code, 403);

    // The signed-in user's own record and another's, which lacks the private fields.
    const auto own = runTask(repo.fetchPlayerInfo(0));
    QVERIFY(own.success && own.result);
    // The id asked for was 0, which stands for whoever is signed in; the answer carries the real
    // id.
    QCOMPARE(own.result->id, kAnn);
    const auto other = runTask(repo.fetchPlayerInfo(kBen));
    QVERIFY(other.success && other.result);
    QCOMPARE(other.result->account, QStringLiteral("ben"));
}

void TestChatRepositories::readStatusClearingAndFriendDeletion() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    for (int i = 0; i < 3; ++i) {
        rig.addMessage(false, kBen, kAnn, QStringLiteral("m%1").arg(i));
    }
    // The list from rooms() is a temporary that lives until the end of the full expression, long
    // enough to read one field through the pointer. Storing the pointer for a later line would
    // leave it dangling.
    QCOMPARE(findRoom(rooms(), ChatType::direct, kBen)->unreadCount, 3);

    ChatRepository repo;
    // The first argument says what the id is: 2 goes with a user's id here, while the non-member
    // test passes 3 with a group's id.
    const auto status = runTask(repo.setMessageStatus(2, kBen));
    QVERIFY2(status.success, qPrintable(status.toString()));
    QCOMPARE(findRoom(rooms(), ChatType::direct, kBen)->unreadCount, 0);

    const auto cleaned = runTask(repo.cleanFriendMessages(kBen, kAnn));
    QVERIFY(cleaned.success);
    // The result is not the number of messages cleared, which would be 3. The room's
    // messageClearRev, read below, has the same value 1.
    QCOMPARE(cleaned.result, std::optional<qint64>(1));
    const auto history = runTask(ChatMessageRepository().fetchChatMessages(false, kBen, 1, 20));
    QVERIFY(history.success);
    QCOMPARE(page(history).total, 0);
    // Clearing empties the history but keeps the room in the list, otherwise the lookup would give
    // null here.
    QCOMPARE(findRoom(rooms(), ChatType::direct, kBen)->messageClearRev, 1);

    const auto deleted = runTask(repo.deleteFriend(kBen, kAnn));
    QCOMPARE(deleted.result, std::optional<qint64>(2));
    // Asks the service's own state, so the check does not rest on what the repository reported.
    QVERIFY(!rig.state().areFriends(kAnn, kBen));
    // The friendship is already gone, so a second delete must come back as a failure with no
    // result and not as a silent success.
    const auto again = runTask(repo.deleteFriend(kBen, kAnn));
    QVERIFY(!again.success);
    QVERIFY(!again.result);
}

void TestChatRepositories::historyPagesNewestFirst() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    QList<qint64> sent;
    for (int i = 0; i < 25; ++i) {
        // Prepending keeps the newest id first, the order the pages must have: sent[0] is the
        // message of i = 24 and sent[24] that of i = 0. Even i are from ben and odd ones from ann,
        // so both directions have to appear in the one conversation.
        sent.prepend(
            rig.addMessage(false, i % 2 ? kAnn : kBen, i % 2 ? kBen : kAnn,
                           i == 7 ? QStringLiteral("Summit photo") : QStringLiteral("line %1").arg(i)));
    }
    // Added last, so if cid's message leaked into ben's conversation it would head the first page
    // and shift all the ids after it by one.
    rig.addMessage(false, kCid, kAnn, QStringLiteral("another room"));
    ChatMessageRepository repo;

    const auto first = runTask(repo.fetchChatMessages(false, kBen, 1, 10));
    QVERIFY2(first.success, qPrintable(first.toString()));
    QCOMPARE(idsOf(page(first)), sent.mid(0, 10));
    QVERIFY(page(first).hasNextPage);
    // 25 messages at 10 a page round up to 3 pages. Page 1 has i = 24 to 15, and page 3 the five
    // left over, i = 4 to 0.
    QCOMPARE(page(first).totalPages, 3);
    const auto last = runTask(repo.fetchChatMessages(false, kBen, 3, 10));
    QCOMPARE(idsOf(page(last)), sent.mid(20));
    QVERIFY(!page(last).hasNextPage);

    // The match has i = 7, index 17 in the newest-first list, so without a search it would be on
    // page 2. Finding it on page 1 shows that the text is filtered before the pages are cut, and
    // that case is ignored.
    const auto search = runTask(repo.fetchChatMessages(false, kBen, 1, 10, QStringLiteral("summit")));
    QCOMPARE(page(search).items.size(), size_t(1));
    QVERIFY(page(search).items[0]["text"] == Json("Summit photo"));

    // A group's pages with the group's id under "FriendId".
    const qint64 groupMessage = rig.addMessage(true, kBen, kHikers, QStringLiteral("group line"));
    const auto group = runTask(repo.fetchChatMessages(true, kHikers, 1, 20));
    QCOMPARE(idsOf(page(group)), QList<qint64>{groupMessage});
}

void TestChatRepositories::recallFallback_data() {
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<int>("forcedStatus"); // 0: the service answers itself
    QTest::addColumn<QString>("forcedMessage");
    // This is the code inside the JSON body, apart from the HTTP status in forcedStatus; the two
    // differ in rows where a 200 answer carries a refusal.
    QTest::addColumn<int>("forcedCode");
    QTest::addColumn<bool>("fallsBack");
    QTest::addColumn<bool>("recalled");
    QTest::addColumn<qint64>("code");

    QTest::newRow("direct recall accepted") << false << 0 << QString() << 0 << false << true << qint64(200);
    QTest::newRow("group recall accepted") << true << 0 << QString() << 0 << false << true << qint64(200);
    QTest::newRow("direct 404 falls back to delete")
        << false << 404 << QStringLiteral("Not Found") << 404 << true << true << qint64(200);
    QTest::newRow("group 404 falls back to delete")
        << true << 404 << QStringLiteral("Not Found") << 404 << true << true << qint64(200);
    // The HTTP status is 200 and the code 403, so only the words "NOT FOUND" in the message lead
    // to the fallback. The last row has the same status and code with another message and must
    // stop at the refusal.
    QTest::newRow("code 403 saying NOT FOUND falls back")
        << false << 200 << QStringLiteral("Message NOT FOUND for recall") << 403 << true << true
        << qint64(200);
    // A server error does not say that the message or route is missing, so no delete may follow
    // and the caller gets the 500 itself.
    QTest::newRow("500 is final") << false << 500 << QStringLiteral("Internal error") << 500 << false << false
                                  << qint64(500);
    QTest::newRow("403 refusal is final")
        << true << 200 << QStringLiteral("无权操作") << 403 << false << false << qint64(403);
}

void TestChatRepositories::recallFallback() {
    QFETCH(bool, isGroup);
    QFETCH(int, forcedStatus);
    QFETCH(QString, forcedMessage);
    QFETCH(int, forcedCode);
    QFETCH(bool, fallsBack);
    QFETCH(bool, recalled);
    QFETCH(qint64, code);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    const qint64 target = isGroup ? kHikers : kBen;
    // ann is the sender, so the service has no reason of its own to refuse the recall; what
    // differs between rows comes from the forced answer.
    const qint64 messageId = rig.addMessage(isGroup, kAnn, target, QStringLiteral("oops"));
    const QString prefix = isGroup ? QStringLiteral("/group/") : QStringLiteral("/chat/");
    if (forcedStatus) {
        const Json body{{"code", forcedCode},
                        {"message", forcedMessage.toStdString()},
                        {"result", nullptr},
                        {"success", false}};
        // Only the recall route is forced. The delete route still answers for itself, so in the
        // fallback rows a recalled message can only be the work of that second request.
        rig.service.knobs().forceStatus(route(prefix + QStringLiteral("recall-message")), forcedStatus, 1,
                                        body);
    }

    const auto response =
        runTask(ChatMessageRepository().recallMessageWithFallback(isGroup, messageId, target));
    QCOMPARE(response.code, code);
    QCOMPARE(response.success, recalled);
    // A missing result counts as false, so the rows that end in failure can use the same
    // comparison as those that succeed.
    QCOMPARE(response.result.value_or(false), recalled);
    // One recall request in every row, even after a 500: the call is not retried. The delete count
    // then shows whether the fallback ran.
    QCOMPARE(rig.count(prefix + QStringLiteral("recall-message")), 1);
    QCOMPARE(rig.count(prefix + QStringLiteral("delete-message")), fallsBack ? 1 : 0);
    // The fallback recalls: the message stays, marked recalled, and is not deleted.
    const localsvc::StoredMessage* stored = rig.state().messages().find(messageId);
    QCOMPARE(stored->recalled, recalled);
    QVERIFY(!stored->deleted);
}

void TestChatRepositories::recallOfAnotherUsersMessage() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("cid")));
    const qint64 bens = rig.addMessage(true, kBen, kHikers, QStringLiteral("ben's words"));
    ChatMessageRepository repo;
    // A plain member may neither recall nor delete another's message; the refusal (403) is final.
    const auto recall = runTask(repo.recallMessageWithFallback(true, bens, kHikers));
    QCOMPARE(recall.code, 403);
    // The code alone would not show this, as a delete tried after the refusal could have been
    // refused with 403 as well. The count proves that no second request was sent.
    QCOMPARE(rig.count(QStringLiteral("/group/delete-message")), 0);
    QVERIFY(!runTask(repo.deleteMessage(true, bens, kHikers)).success);
    QVERIFY(!rig.state().messages().find(bens)->recalled);

    // The owner moderates the group; an unknown message is 404, and its fallback finds nothing either.
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    const auto byOwner = runTask(repo.recallMessage(true, bens, kHikers));
    QVERIFY(byOwner.success && *byOwner.result);
    QVERIFY(rig.state().messages().find(bens)->recalled);
    const auto unknown = runTask(repo.recallMessageWithFallback(false, 99999, kBen));
    QCOMPARE(unknown.code, 404);
    // The recall's 404 sent the call on to the delete route, which answered 404 in turn. The path
    // is the one under /chat/, since the first argument was false.
    QCOMPARE(rig.count(QStringLiteral("/chat/delete-message")), 1);
    // Deleting outright marks the message deleted even though it was already recalled; the two
    // marks are kept apart in the store.
    const auto deleted = runTask(repo.deleteMessage(true, bens, kHikers));
    QVERIFY(deleted.success);
    QVERIFY(rig.state().messages().find(bens)->deleted);
}

void TestChatRepositories::labels() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    ChatLabelRepository repo;

    auto snapshot = runTask(repo.fetchSnapshot());
    QVERIFY2(snapshot.success && snapshot.result, qPrintable(snapshot.message));
    QCOMPARE(snapshot.result->labels.size(), 1); // ben's label is not ann's
    QCOMPARE(snapshot.result->labels[0].kind, ChatLabelKind::favorites);
    QCOMPARE(snapshot.result->items.size(), 1);
    QCOMPARE(snapshot.result->items[0].targetId, kHikers);

    const auto created = runTask(repo.createLabel(QStringLiteral("  Trips ")));
    QVERIFY(created.success && created.result);
    // The spaces around the name are gone from what the service stored, so a caller must use the
    // returned name and not the text it sent.
    QCOMPARE(created.result->name, QStringLiteral("Trips"));
    const qint64 trips = created.result->id;

    // Only the sort order: the name stays.
    const auto reordered = runTask(repo.updateLabel(trips, std::nullopt, 5));
    QVERIFY(reordered.success && *reordered.result);
    // The last argument sets the state wanted, on or off, and does not flip the present one. The
    // type before the id is 1 for a user and 2 for a group. ben's group is put on and taken off
    // again, so ben is the only item left under the new label.
    QVERIFY(runTask(repo.toggleItem(trips, 1, kBen, true)).success);
    QVERIFY(runTask(repo.toggleItem(trips, 2, kBensGroup, true)).success);
    QVERIFY(runTask(repo.toggleItem(trips, 2, kBensGroup, false)).success);
    snapshot = runTask(repo.fetchSnapshot());
    QCOMPARE(snapshot.result->labels.size(), 2);
    QCOMPARE(snapshot.result->labels[1],
             (ChatLabel{trips, QStringLiteral("Trips"), ChatLabelKind::custom, 5}));
    // One item is the hikers group that was under favourites from the start, the other is ben
    // under the new label.
    QCOMPARE(snapshot.result->items.size(), 2);
    QCOMPARE(snapshot.result->items[1], (ChatLabelItem{trips, 1, kBen}));

    // A group ann is not in, another user's label, the favourites label's name: refused.
    QCOMPARE(runTask(repo.toggleItem(trips, 2, kBensPrivate, true)).code, 403);
    // Another user's label is answered with 404 and not 403, unlike label 1 below, which may not
    // be deleted.
    QCOMPARE(runTask(repo.updateLabel(2, QStringLiteral("mine now"))).code, 404);
    QCOMPARE(runTask(repo.deleteLabel(1)).code, 403);

    const auto deleted = runTask(repo.deleteLabel(trips));
    QVERIFY(deleted.success && *deleted.result);
    QCOMPARE(runTask(repo.fetchSnapshot()).result->labels.size(), 1);
}

void TestChatRepositories::nonMemberIsRefused_data() {
    // The number picks a case in the test's switch. Anything without a case of its own runs the
    // label branch, so a new row needs a new case.
    QTest::addColumn<int>("call");
    QTest::newRow("group history") << 0;
    QTest::newRow("group recall") << 1;
    QTest::newRow("group read status") << 2;
    QTest::newRow("label on the group") << 3;
}

// dee is in no group: each call about group 100 is refused by the service (code 403, success false), and
// the repository reports it as a failure without a result.
void TestChatRepositories::nonMemberIsRefused() {
    QFETCH(int, call);
    Rig rig;
    const qint64 message = rig.addMessage(true, kAnn, kHikers, QStringLiteral("members only"));
    QVERIFY(rig.signIn(QStringLiteral("dee")));
    // The starting values are the opposite of what is expected at the end, so a branch that forgot
    // to fill them in would fail the test.
    qint64 code = 0;
    bool success = true;
    bool hasResult = true;
    switch (call) {
    case 0: {
        const auto r = runTask(ChatMessageRepository().fetchChatMessages(true, kHikers, 1, 20));
        code = r.code, success = r.success, hasResult = r.result.has_value();
        break;
    }
    case 1: {
        const auto r = runTask(ChatMessageRepository().recallMessageWithFallback(true, message, kHikers));
        code = r.code, success = r.success, hasResult = r.result.has_value();
        break;
    }
    case 2: {
        const auto r = runTask(ChatRepository().setMessageStatus(3, kHikers));
        code = r.code, success = r.success, hasResult = r.result.has_value();
        break;
    }
    default: {
        // dee may create labels of her own. The refusal has to come from putting a group she is
        // not in under one, so the creation must succeed first.
        const auto created = runTask(ChatLabelRepository().createLabel(QStringLiteral("spy")));
        QVERIFY(created.result);
        const auto r = runTask(ChatLabelRepository().toggleItem(created.result->id, 2, kHikers, true));
        code = r.code, success = r.success, hasResult = r.result.has_value();
        break;
    }
    }
    QCOMPARE(code, qint64(403));
    QVERIFY(!success);
    QVERIFY(!hasResult);
    // Matters most for the recall row: a refused call must also leave the stored message as it
    // was.
    QVERIFY(!rig.state().messages().find(message)->recalled);
}

namespace {

// The values travel through the test table as int and are cast back to Pager in the test, so a row
// must be built from one of these names.
enum Pager {
    messages,
    search,
    friends,
    friendRequests,
    invitePlayers,
    groupMembers,
    squareFeed,
    squareComments
};

// The ids of the page `pager` gives when it asks for `size` items.
QList<qint64> askPage(Pager pager, int size, qint64 postId) {
    const auto jsonIds = [](const ApiResponse<Json>& r) {
        return r.success ? idsOf(page(r)) : QList<qint64>{-1};
    };
    switch (pager) {
    case messages:
        return jsonIds(runTask(ChatMessageRepository().fetchChatMessages(false, kBen, 1, size)));
    // Same route and conversation as the case above; the search text is the only difference.
    case search:
        return jsonIds(
            runTask(ChatMessageRepository().fetchChatMessages(false, kBen, 1, size, QStringLiteral("line"))));
    case friends:
        return jsonIds(runTask(ChatRepository().fetchFriendsPage(QString(), 1, size)));
    case friendRequests:
        return jsonIds(runTask(ChatRepository().fetchFriendRequestsPage(1, size)));
    case invitePlayers:
        return jsonIds(runTask(ProfileRepository().fetchInvitePlayersPage(1, size, QString())));
    case groupMembers:
        return jsonIds(runTask(GroupRepository().fetchGroupMemberList(1, size, kHikers)));
    case squareFeed: {
        const auto r = runTask(SquareRepository().fetchFeed(QStringLiteral("recommend"), 1, 0));
        QList<qint64> ids;
        for (const SquarePost& post : r.result ? r.result->items : QList<SquarePost>{}) {
            ids.append(post.id);
        }
        return r.success ? ids : QList<qint64>{-1};
    }
    case squareComments: {
        const auto r = runTask(SquareRepository().fetchComments(postId));
        QList<qint64> ids;
        for (const SquareComment& comment : r.result.value_or(QList<SquareComment>{})) {
            ids.append(comment.id);
        }
        return r.success ? ids : QList<qint64>{-1};
    }
    }
    return {};
}

} // namespace

void TestChatRepositories::oversizedPageKeepsWhatWasAsked_data() {
    QTest::addColumn<int>("pager");
    QTest::addColumn<QString>("path");
    // Must be the number the request really asks for, as it is used both to cut the expected list
    // and to build the log line. For the square rows that means the repository's constants.
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("tag");
    // The comment list's result is the list itself; every other page keeps its list under "items".
    QTest::addColumn<bool>("bareList");
    const QString chats = QStringLiteral("[ChatRepository]");
    QTest::newRow("conversation page") << int(messages) << QStringLiteral("/chat/firend-chat-message") << 20
                                       << QStringLiteral("[ChatMessageRepository]") << false;
    QTest::newRow("message search") << int(search) << QStringLiteral("/chat/firend-chat-message") << 10
                                    << QStringLiteral("[ChatMessageRepository]") << false;
    QTest::newRow("friends") << int(friends) << QStringLiteral("/chat/my-friends") << 20 << chats << false;
    QTest::newRow("friend requests") << int(friendRequests) << QStringLiteral("/chat/friend-requests") << 20
                                     << chats << false;
    QTest::newRow("user search") << int(invitePlayers) << QStringLiteral("/Chat/invite-players") << 20
                                 << QStringLiteral("[ProfileRepository]") << false;
    QTest::newRow("group members") << int(groupMembers) << QStringLiteral("/group/group-member-list") << 100
                                   << QStringLiteral("[GroupRepository]") << false;
    QTest::newRow("square feed") << int(squareFeed) << QStringLiteral("/Square/feed")
                                 << SquareRepository::feedPageSize << QStringLiteral("[SquareRepository]")
                                 << false;
    QTest::newRow("square comments") << int(squareComments) << QStringLiteral("/Square/comment-list")
                                     << SquareRepository::commentPageSize
                                     << QStringLiteral("[SquareRepository]") << true;
}

// A service that answers a page of N with thousands of items: the first N, in the service's order, reach
// the caller, and one line under the repository's tag says what was dropped.
void TestChatRepositories::oversizedPageKeepsWhatWasAsked() {
    QFETCH(int, pager);
    QFETCH(QString, path);
    QFETCH(int, asked);
    QFETCH(QString, tag);
    QFETCH(bool, bareList);
    Rig rig;
    localsvc::SquareBoard::Post post;
    post.authorId = kBen;
    post.tagId = 1;
    post.content = QStringLiteral("a post");
    // The comment list is asked for by post, so a real one has to exist. The other rows do not
    // need it.
    const qint64 postId = rig.service.square().addPost(post).id;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    // The call is static, so what it clears is not tied to one repository object and could carry
    // over from an earlier row. A page kept from then would hide the oversized answer.
    SquareRepository::clearCaches();

    constexpr int kSent = 5000;
    Json items = Json::array();
    QList<qint64> expected;
    for (int i = 0; i < kSent; ++i) {
        // Descending ids, so a client that sorted or kept the last ones would show it.
        const qint64 id = 900000 - i;
        // Each item has the fields of messages, users, posts and comments together, so one array
        // serves all the rows.
        items.push_back(Json{{"id", id}, {"postId", postId}, {"content", "x"}, {"text", "x"}});
        // With 20 asked, the expected ids run from 900000 down to 899981, while the answer goes on
        // to 895001.
        if (i < asked) {
            expected.append(id);
        }
    }
    // The bare array or the object with "items" replaces or amends the route's result in the shape
    // its reader expects. The last argument limits this to one answer, so the second askPage below
    // gets an ordinary page.
    rig.service.knobs().amendResult(route(path), bareList ? items : Json{{"items", items}}, 1);

    // Has to exist before the call, or the line it logs would be missed.
    LogCapture log;
    QCOMPARE(askPage(Pager(pager), asked, postId), expected);
    // For the friends row this is "[ChatRepository] a page of 20 came with 5000 items".
    const QString line = tag + QStringLiteral(" a page of %1 came with %2 items").arg(asked).arg(kSent);
    QVERIFY2(log.contains(line), qPrintable(log.lines().join(u'\n')));

    // A page within what was asked for is read as it is, without a line.
    log.clear();
    // Only success is checked here, through the absence of -1; an empty page is fine.
    QVERIFY(!askPage(Pager(pager), asked, postId).contains(-1));
    QVERIFY(!log.contains(tag + QStringLiteral(" a page of")));
}

// 2,500 rooms: read in slices with the event loop running between them (the first at once), every
// room kept in the service's order, each room's JSON freed once read.
void TestChatRepositories::longRoomListIsReadInSlices() {
    constexpr int kRooms = 2500;
    // The test keeps its own share of the list, so it can look at the entries after the reader has
    // finished with them.
    auto list = std::make_shared<Json>(Json::array());
    for (int i = 0; i < kRooms; ++i) {
        list->push_back(Json{{"id", std::to_string(5000 - i)}, {"name", "room"}, {"type", "direct"}});
    }
    // An entry that is not an object must be passed over without ending the read: the room count
    // below stays at 2500. It is set to null like the others.
    list->push_back("not a room");
    QList<ChatRoom> rooms;
    bool read = false;
    int turns = 0;
    // The lambda captures nothing and takes all it needs as arguments, because a coroutine's
    // arguments are kept in its frame while captures would stay in the lambda object. The two
    // pointers refer to locals of the test, which must outlive the reading.
    auto reading = [](std::shared_ptr<Json> json, QList<ChatRoom>* out, bool* done) -> QCoro::Task<> {
        QCoro::Task<QList<ChatRoom>> task = ChatRepository::readRoomList(std::move(json));
        *out = co_await std::move(task);
        *done = true;
    };
    // A QCoro task starts running when it is called, so the first slice is read inside this line.
    // The check below shows that it then gave way with the list unfinished.
    QCoro::Task<> task = reading(list, &rooms, &read);
    QVERIFY(!read);
    // The limit of 100 turns makes a reader that never finishes fail the test and not hang it.
    while (!read && turns < 100) {
        // One turn of the event loop runs one slice.
        QCoreApplication::processEvents();
        ++turns;
    }
    QVERIFY(read);
    // A lower bound only. A reader that took all the rest in a single turn would leave turns at 1
    // and fall short of it.
    QVERIFY(turns >= kRooms / int(ChatRepository::roomsPerSlice));
    QCOMPARE(rooms.size(), kRooms);
    for (int i = 0; i < kRooms; ++i) {
        QCOMPARE(rooms[i].id, QString::number(5000 - i));
    }
    // The reader works on the shared list itself and not on a copy, so the freed entries show up
    // here as null.
    for (const Json& entry : *list) {
        QVERIFY(entry.is_null());
    }
}

// The moc file is included after this because the Q_OBJECT class is declared in a .cpp file, and
// its generated code needs to see the full class.
PELORA_TEST_GUILESS_MAIN(TestChatRepositories)
#include "chat_repositories_test.moc"

// A live room's management on the manual clock: muting, kicking and room admins with the sets they keep,
// the viewer list and whose lists it reads, following the host, quick phrases, and the host's volumes and
// devices, against the local service's live desk, the rooms' messaging over its WebSocket and a loopback
// engine.

#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "repositories/live_repository.h"

#include <QTest>

using livesession::LineLog;
using livesession::SessionRig;

namespace {

// The role settles a whole row's setup: who is logged in (alice for the host, bob for the other
// three), whether bob is an admin on the desk, and whether the admin list is refused.
enum class ModViewerRole { plainViewer, roomAdmin, roomAdminListRefused, host };

// Each value stands for one call on one fixed user, so a table row can name an action. modApply
// turns it into the call.
enum class ModOp { muteErin, unmuteCarol, kickCarol, kickBob, addErin, removeBob, removeErin };

// The same users as text. The controller's marks and the messaging's member list go by string ids,
// while the desk and the moderation calls take the numeric ones.
const QString kModBob = QString::number(liverig::kBob);
const QString kModCarol = QString::number(liverig::kCarol);
const QString kModErin = QString::number(liverig::kErin);
const QString kModAlice = QString::number(liverig::kAlice);

// Another user's own messaging client in the room, listed among its members.
std::unique_ptr<WsRoomMessagingClient> modMember(SessionRig& rig, qint64 userId) {
    // The login has to come before entering the room, and a failed login skips the entering.
    // Either failure comes back as a null pointer, which the caller has to check.
    liverig::RoomMessagingGuest guest = liverig::roomMessagingGuest(rig.live.service(), userId);
    if (rig.outcome(guest.client->login(QString::number(userId), QStringLiteral("u%1").arg(userId),
                                        guest.token)) != u"<ok>" ||
        rig.outcome(guest.client->enterRoom(QStringLiteral("live_1024"), QStringLiteral("room"))) !=
            u"<ok>") {
        return nullptr;
    }
    // A member of a local object is not moved implicitly, so without std::move this would try to
    // copy a unique_ptr and not compile. The caller then owns the client.
    return std::move(guest.client);
}

// Alice's own room, live.
LiveRoomController* modLiveHost(SessionRig& rig) {
    LiveRoomController* room = rig.host();
    // The order is fixed: the room is prepared, then started, and only then must it be living.
    // QVERIFY leaves a function with a bare return and so does not fit a helper that returns a
    // pointer; failure is reported as null instead.
    if (rig.outcome(room->prepareHost()) != u"<ok>" ||
        rig.outcome(room->startLive(QStringLiteral("今晚聊聊"))) != u"<ok>" ||
        room->phase() != LiveRoomPhase::living) {
        return nullptr;
    }
    return room;
}

// Bob watching alice's live room.
LiveRoomController* modLiveViewer(SessionRig& rig) {
    // Alice's room is started before bob's controller enters, so the entry meets a live room.
    if (!rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob"))) {
        return nullptr;
    }
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    // The joined chat room is required as well as the phase, because the viewer list and the chat
    // depend on it.
    if (!rig.enter(room) || room->phase() != LiveRoomPhase::living || !room->imJoined()) {
        return nullptr;
    }
    return room;
}

// The muted and admin marks of bob, carol and erin, as the viewer list shows them.
QString modMarks(const LiveRoomController* room) {
    QStringList muted;
    QStringList admins;
    // Goes through the users in a fixed order, so the text does not depend on how the sets are
    // ordered. With carol muted and bob an admin it reads muted[10003] admins[10002].
    for (const QString& id : {kModBob, kModCarol, kModErin}) {
        if (room->isUserMuted(id)) {
            muted.append(id);
        }
        if (room->isRoomAdmin(id)) {
            admins.append(id);
        }
    }
    return QStringLiteral("muted[%1] admins[%2]").arg(muted.join(u','), admins.join(u','));
}

// A plain function and no coroutine: it hands on the controller's task without awaiting it, so the
// caller has to run it to its end and read its result.
QCoro::Task<> modApply(LiveRoomController* room, ModOp op) {
    switch (op) {
    case ModOp::muteErin:
        return room->moderate(LiveModerationAction::mute, liverig::kErin);
    case ModOp::unmuteCarol:
        return room->moderate(LiveModerationAction::unmute, liverig::kCarol);
    case ModOp::kickCarol:
        return room->moderate(LiveModerationAction::kick, liverig::kCarol);
    case ModOp::kickBob:
        return room->moderate(LiveModerationAction::kick, liverig::kBob);
    case ModOp::addErin:
        return room->setRoomAdmin(liverig::kErin, true);
    case ModOp::removeBob:
        return room->setRoomAdmin(liverig::kBob, false);
    // Leaves the switch for the return below it. That way each operation is named in the switch
    // and the function still returns a task on every path.
    case ModOp::removeErin:
        break;
    }
    return room->setRoomAdmin(liverig::kErin, false);
}

QStringList modMemberIds(const std::vector<RoomMember>& members) {
    QStringList ids;
    for (const RoomMember& member : members) {
        ids.append(member.userId);
    }
    return ids;
}

} // namespace

// Each slot, and each data row, works on a rig of its own. The tests compare three views of one
// change: what the controller shows, what the service's desk holds, and how many requests went out
// to a route.
class LiveRoomModerationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void viewerListReadsTheListsOnlyForManagers_data();
    void viewerListReadsTheListsOnlyForManagers();
    void viewerListNeedsTheChatRoom();
    void moderationKeepsTheSets_data();
    void moderationKeepsTheSets();
    void viewerModerationIsRefused();
    void mutedViewerCannotChat_data();
    void mutedViewerCannotChat();
    void followTogglesAndAFailureKeepsIt();
    void followDoesNothingForTheHostOrWhileBusy();
    void quickPhrasesFillBothListsAndAFailureKeepsThem();
    void volumesAreClamped_data();
    void volumesAreClamped();
    void settingsNeedTheEngine();
};

// listReads is the number of reads expected on the muted list and on the admin route alike. The
// plain viewer's marks stay empty although carol is muted on the desk, because he does not read
// the lists.
void LiveRoomModerationTest::viewerListReadsTheListsOnlyForManagers_data() {
    QTest::addColumn<ModViewerRole>("role");
    QTest::addColumn<QString>("adminRoute");
    QTest::addColumn<int>("listReads");
    QTest::addColumn<QString>("marks");
    QTest::newRow("plain viewer") << ModViewerRole::plainViewer << QStringLiteral("/live/roomAdminList") << 0
                                  << QStringLiteral("muted[] admins[]");
    QTest::newRow("room admin") << ModViewerRole::roomAdmin << QStringLiteral("/live/roomAdminList") << 1
                                << QStringLiteral("muted[%1] admins[%2]").arg(kModCarol, kModBob);
    // The admins failing costs their marks only: the members and the muted list still come.
    QTest::newRow("room admin, admin list refused")
        << ModViewerRole::roomAdminListRefused << QStringLiteral("/live/roomAdminList") << 1
        << QStringLiteral("muted[%1] admins[]").arg(kModCarol);
    // The host reads the admins over a different route from a room admin's, which is why the route
    // is a column.
    QTest::newRow("host") << ModViewerRole::host << QStringLiteral("/live/roomAdmins") << 1
                          << QStringLiteral("muted[%1] admins[%2]").arg(kModCarol, kModBob);
}

void LiveRoomModerationTest::viewerListReadsTheListsOnlyForManagers() {
    QFETCH(ModViewerRole, role);
    QFETCH(QString, adminRoute);
    QFETCH(int, listReads);
    QFETCH(QString, marks);
    SessionRig rig;
    const bool host = role == ModViewerRole::host;
    QVERIFY(rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob")));
    // Written straight into the service's sets with no event posted, so the controller can learn
    // of these marks only by asking.
    localsvc::LiveDesk::Room* desked = rig.desk().room(liverig::kAliceRoom);
    desked->muted.insert(liverig::kCarol);
    // Bob is made an admin in the host's row as well, where he is a mark for alice to read and not
    // the logged-in user.
    if (role != ModViewerRole::plainViewer) {
        desked->admins.insert(liverig::kBob);
    }
    LiveRoomController* room = host ? modLiveHost(rig) : modLiveViewer(rig);
    QVERIFY(room);
    // The host is listed by the room's messaging: as the process's own login, or through his own client.
    std::vector<std::unique_ptr<WsRoomMessagingClient>> others;
    // The logged-in user is in the chat room through the process's own client, so only the other
    // two are added: bob and carol beside alice, or alice and carol beside bob. Each row ends up
    // with all three in the room.
    for (qint64 id : {host ? liverig::kBob : liverig::kAlice, liverig::kCarol}) {
        // Kept in the vector so the clients live until the test ends and are still in the room
        // when the list is read.
        others.push_back(modMember(rig, id));
        QVERIFY(others.back());
    }

    // Set after the entry, and for a single request, so that the refusal is there for the listing
    // and not used up by the entry.
    if (role == ModViewerRole::roomAdminListRefused) {
        rig.knobs().refuse(SessionRig::route(adminRoute), QStringLiteral("服务繁忙"), 1);
    }
    // The counts are taken just before the listing, so requests made while entering do not come
    // into the differences below.
    const int mutedReads = rig.requests(QStringLiteral("/live/moderationList"));
    const int adminReads = rig.requests(adminRoute);
    TaskProbe<std::vector<RoomMember>> listing(room->onlineMembers());
    QVERIFY(rig.settle([&] { return listing.isDone(); }));
    QVERIFY2(!listing.failed(), qPrintable(listing.errorText()));
    const QStringList ids = modMemberIds(listing.value());
    // Alice has to be left out even where she is in the room through a client of her own, as in
    // the three rows where bob is logged in.
    QVERIFY2(!ids.contains(kModAlice), qPrintable(ids.join(u',')));
    QVERIFY2(ids.contains(kModCarol) && ids.contains(kModBob), qPrintable(ids.join(u',')));
    // A refused request counts too, so the row with the refused admin list still expects one read
    // on each route.
    QCOMPARE(rig.requests(QStringLiteral("/live/moderationList")) - mutedReads, listReads);
    QCOMPARE(rig.requests(adminRoute) - adminReads, listReads);
    // In the refused row the desk has bob as an admin, but the list did not come, so the marks
    // read muted[10003] admins[]. The muted half is not lost with it.
    QCOMPARE(modMarks(room), marks);
}

// Bob is an admin on the desk, so his role would allow the reads. What stops them is that he has
// not entered: the call fails with its message and the count of list requests stays where it was.
void LiveRoomModerationTest::viewerListNeedsTheChatRoom() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    rig.desk().room(liverig::kAliceRoom)->admins.insert(liverig::kBob);
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    const int mutedReads = rig.requests(QStringLiteral("/live/moderationList"));
    QCOMPARE(rig.outcome(room->onlineMembers()), QStringLiteral("聊天室未连接，暂时无法查看观众"));
    QCOMPARE(rig.requests(QStringLiteral("/live/moderationList")), mutedReads);
}

// Each row gives the marks after one operation, starting from carol muted and bob an admin. The
// ids inside the brackets follow the order of modMarks: bob, carol, erin.
void LiveRoomModerationTest::moderationKeepsTheSets_data() {
    QTest::addColumn<ModOp>("op");
    QTest::addColumn<QString>("marks");
    const QString bob = kModBob;
    const QString carol = kModCarol;
    const QString erin = kModErin;
    QTest::newRow("mute erin") << ModOp::muteErin
                               << QStringLiteral("muted[%1,%2] admins[%3]").arg(carol, erin, bob);
    QTest::newRow("unmute carol") << ModOp::unmuteCarol << QStringLiteral("muted[] admins[%1]").arg(bob);
    // A kick changes neither set: carol stays muted and bob, in the next row, stays an admin, so
    // both marks are still there if they come back.
    QTest::newRow("kick the muted carol")
        << ModOp::kickCarol << QStringLiteral("muted[%1] admins[%2]").arg(carol, bob);
    QTest::newRow("kick the admin bob")
        << ModOp::kickBob << QStringLiteral("muted[%1] admins[%2]").arg(carol, bob);
    QTest::newRow("add erin as admin")
        << ModOp::addErin << QStringLiteral("muted[%1] admins[%2,%3]").arg(carol, bob, erin);
    QTest::newRow("remove bob") << ModOp::removeBob << QStringLiteral("muted[%1] admins[]").arg(carol);
    // Erin is not an admin here. Removing her succeeds all the same and leaves both sets as they
    // were.
    QTest::newRow("remove erin, no admin")
        << ModOp::removeErin << QStringLiteral("muted[%1] admins[%2]").arg(carol, bob);
}

void LiveRoomModerationTest::moderationKeepsTheSets() {
    QFETCH(ModOp, op);
    QFETCH(QString, marks);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = modLiveHost(rig);
    QVERIFY(room);
    // The starting marks are made through the controller's own calls and not on the desk, so its
    // sets are filled without the viewer list being read.
    QCOMPARE(rig.outcome(room->setRoomAdmin(liverig::kBob, true)), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(room->moderate(LiveModerationAction::mute, liverig::kCarol)),
             QStringLiteral("<ok>"));
    // Confirms the starting point, so a row that expects unchanged marks cannot pass on sets that
    // were wrong from the beginning.
    QCOMPARE(modMarks(room), QStringLiteral("muted[%1] admins[%2]").arg(kModCarol, kModBob));

    // The task is held in a variable and then moved into outcome, since a QCoro task can be moved
    // but not copied.
    QCoro::Task<> doing = modApply(room, op);
    QCOMPARE(rig.outcome(std::move(doing)), QStringLiteral("<ok>"));
    // Compared as soon as the call is done, before any time has passed for the events: the
    // controller updates its sets itself and does not wait to be told.
    QCOMPARE(modMarks(room), marks);
    // The service's events about the same change agree with it.
    rig.pass(1'000);
    QCOMPARE(modMarks(room), marks);
    // Kicking bob or carol must not be taken for the host's own removal and end her room.
    QCOMPARE(room->phase(), LiveRoomPhase::living);
}

// Bob is a plain viewer here. The refusal must leave both sides alone: no mark in his controller,
// and nobody muted on the desk.
void LiveRoomModerationTest::viewerModerationIsRefused() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = modLiveViewer(rig);
    QVERIFY(room);
    QCOMPARE(rig.outcome(room->moderate(LiveModerationAction::mute, liverig::kCarol)),
             QStringLiteral("无权操作"));
    QVERIFY(!room->isUserMuted(kModCarol));
    QVERIFY(!rig.desk().room(liverig::kAliceRoom)->muted.contains(liverig::kCarol));
}

// checks is the number of chat check requests the line costs. The user reads the same refusal in
// both rows; only the place where the line is stopped differs.
void LiveRoomModerationTest::mutedViewerCannotChat_data() {
    QTest::addColumn<bool>("told");
    QTest::addColumn<int>("checks");
    // Told by the room's event, the line stops here; muted before the event came, the service refuses it.
    QTest::newRow("told by the room") << true << 0;
    QTest::newRow("refused by the service") << false << 1;
}

void LiveRoomModerationTest::mutedViewerCannotChat() {
    QFETCH(bool, told);
    QFETCH(int, checks);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = modLiveViewer(rig);
    QVERIFY(room);
    LineLog log(room);
    log.clear();
    // Changing the desk's set tells nobody. Without the event posted below, bob's controller does
    // not know that he is muted.
    rig.desk().room(liverig::kAliceRoom)->muted.insert(liverig::kBob);
    if (told) {
        rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_mute"),
                             liverig::Json{{"targetId", "10002"}});
        // The event names bob's id, 10002, so his controller marks itself muted and adds exactly
        // one notice to the room's lines.
        QVERIFY(rig.settle([&] { return room->isMuted(); }));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("你已被禁言")});
    }
    const int before = rig.requests(QStringLiteral("/live/chat/check"));
    QCOMPARE(rig.outcome(room->sendChat(QStringLiteral("还能说话吗"))), QStringLiteral("你已被禁言"));
    QCOMPARE(rig.requests(QStringLiteral("/live/chat/check")) - before, checks);
    // The refused line must not be left among the room's messages, not even as the sender's own
    // copy.
    for (const LiveChatMessage& line : room->chat()) {
        QVERIFY(line.text != u"还能说话吗");
    }
}

void LiveRoomModerationTest::followTogglesAndAFailureKeepsIt() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = modLiveViewer(rig);
    QVERIFY(room);
    // A reference into the desk's room and not a copy, so the later checks see the follower set as
    // it is at that moment. It is valid only as long as the rig.
    const QSet<qint64>& followers = rig.desk().room(liverig::kAliceRoom)->followers;
    QVERIFY(!room->isFollowing());

    // Refused once only, so the next follow, made for the red packet, reaches the service.
    rig.knobs().refuse(SessionRig::route(QStringLiteral("/live/follow")), QStringLiteral("关注太频繁"), 1);
    QCOMPARE(rig.outcome(room->toggleFollow()), QStringLiteral("关注太频繁"));
    QVERIFY(!room->isFollowing());
    // The busy flag has to drop after a failure as well. If it stayed up, each later toggle would
    // return at once and do nothing.
    QVERIFY(!room->followBusy());

    // The red packet's follow goes through the same toggle.
    QCOMPARE(rig.outcome(room->followHostForRedPacket()), QStringLiteral("<ok>"));
    QVERIFY(room->isFollowing());
    QVERIFY(followers.contains(liverig::kBob));

    // Bob follows by now, so the toggle goes to the unfollow route and the refusal is set there.
    // It fails once, and the repeat below succeeds.
    rig.knobs().refuse(SessionRig::route(QStringLiteral("/live/unfollow")), QStringLiteral("取消关注失败"),
                       1);
    QCOMPARE(rig.outcome(room->toggleFollow()), QStringLiteral("取消关注失败"));
    QVERIFY(room->isFollowing());
    QVERIFY(!room->followBusy());
    QCOMPARE(rig.outcome(room->toggleFollow()), QStringLiteral("<ok>"));
    QVERIFY(!room->isFollowing());
    QVERIFY(!followers.contains(liverig::kBob));
}

// Each half stands in its own block, so the first rig is gone before the second one starts.
void LiveRoomModerationTest::followDoesNothingForTheHostOrWhileBusy() {
    {
        SessionRig rig;
        QVERIFY(rig.start(QStringLiteral("bob")));
        LiveRoomController* viewer = modLiveViewer(rig);
        QVERIFY(viewer);
        // Keeps the first follow waiting for two seconds, which is the window for the second call.
        rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/follow")), 2'000);
        int busyNotices = 0;
        // Counts only the notices sent while the flag is up, so a count of 1 shows that the view
        // was told that the follow began, without waiting for its end.
        QObject::connect(viewer, &LiveRoomController::changed, viewer,
                         [&] { busyNotices += viewer->followBusy() ? 1 : 0; });
        // The task runs up to its first wait as soon as it is made. The flag and the notice are
        // therefore checked with no time passing in between.
        TaskProbe<void> first(viewer->toggleFollow());
        QVERIFY(viewer->followBusy());
        QCOMPARE(busyNotices, 1);
        // A second change while one runs returns at once and asks nothing.
        TaskProbe<void> second(viewer->toggleFollow());
        // Already done without settling, and not a failure: a repeated click is dropped quietly.
        QVERIFY(second.isDone() && !second.failed());
        QVERIFY(rig.settle([&] { return first.isDone(); }));
        QVERIFY(!first.failed());
        QCOMPARE(rig.requests(QStringLiteral("/live/follow")), 1);
        // Still following at the end, so the second call was neither queued nor turned into an
        // unfollow after the first.
        QVERIFY(viewer->isFollowing());
        QVERIFY(!viewer->followBusy());
    }
    {
        // The host's own room: nothing to follow.
        SessionRig rig;
        QVERIFY(rig.start(QStringLiteral("alice")));
        LiveRoomController* host = modLiveHost(rig);
        QVERIFY(host);
        // Success and not an error, with no request on either route: the call is simply without
        // effect for the host.
        QCOMPARE(rig.outcome(host->toggleFollow()), QStringLiteral("<ok>"));
        QVERIFY(!host->followBusy());
        QCOMPARE(rig.requests(QStringLiteral("/live/follow")), 0);
        QCOMPARE(rig.requests(QStringLiteral("/live/unfollow")), 0);
    }
}

void LiveRoomModerationTest::quickPhrasesFillBothListsAndAFailureKeepsThem() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // The controller does not enter the room, so loading the phrases needs neither the engine nor
    // the chat room.
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(room->viewerPhrases().isEmpty() && room->hostPhrases().isEmpty());
    QCOMPARE(rig.outcome(room->loadQuickPhrases()), QStringLiteral("<ok>"));
    const QStringList viewerPhrases{QStringLiteral("主播好"), QStringLiteral("666"),
                                    QStringLiteral("来了来了")};
    const QStringList hostPhrases{QStringLiteral("欢迎来到直播间"), QStringLiteral("喜欢的点个关注")};
    QCOMPARE(room->viewerPhrases(), viewerPhrases);
    QCOMPARE(room->hostPhrases(), hostPhrases);

    rig.knobs().refuse(SessionRig::route(QStringLiteral("/live/quick-phrases")), QStringLiteral("服务繁忙"),
                       1);
    // A failed load is still reported as success, so the caller cannot tell from the result; the
    // phrases loaded before simply stay.
    QCOMPARE(rig.outcome(room->loadQuickPhrases()), QStringLiteral("<ok>"));
    // The second request shows that the reload did ask the service. Lists served from memory would
    // look the same in the checks below.
    QCOMPARE(rig.requests(QStringLiteral("/live/quick-phrases")), 2);
    QCOMPARE(room->viewerPhrases(), viewerPhrases);
    QCOMPARE(room->hostPhrases(), hostPhrases);
}

// Both volumes run from 0 to 200. Values outside are pulled to the nearer end, so 250 and 201
// become 200, and -1 and -3 become 0, while 137 goes through unchanged.
void LiveRoomModerationTest::volumesAreClamped_data() {
    QTest::addColumn<bool>("mic");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("applied");
    QTest::newRow("microphone 250") << true << 250 << 200;
    QTest::newRow("microphone -1") << true << -1 << 0;
    QTest::newRow("microphone 137") << true << 137 << 137;
    QTest::newRow("speaker -3") << false << -3 << 0;
    QTest::newRow("speaker 201") << false << 201 << 200;
}

void LiveRoomModerationTest::volumesAreClamped() {
    QFETCH(bool, mic);
    QFETCH(int, value);
    QFETCH(int, applied);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    // The room is only in preview, so the volumes can be set before the live starts.
    QCOMPARE(room->phase(), LiveRoomPhase::preview);
    // Drops the calls made while preparing, so that the list compared below holds only what the
    // volume change caused.
    rig.engine->clearCalls();
    int notices = 0;
    QObject::connect(room, &LiveRoomController::changed, room, [&] { ++notices; });
    QCOMPARE(rig.outcome(mic ? room->setMicVolume(value) : room->setSpeakerVolume(value)),
             QStringLiteral("<ok>"));
    const QString call =
        mic ? QStringLiteral("setCaptureVolume(%1)") : QStringLiteral("setAllPlayStreamVolume(%1)");
    // The whole list is compared: exactly one call, already carrying the clamped value. For the
    // microphone at 250 that is setCaptureVolume(200).
    QCOMPARE(rig.engine->calls(), QStringList{call.arg(applied)});
    // The room keeps the clamped value too, so what it shows agrees with what the engine was
    // given.
    QCOMPARE(mic ? room->devices().micVolume : room->devices().speakerVolume, applied);
    QVERIFY(notices > 0);
}

// Goes through the refusal twice: before prepareHost has taken the engine over and after leave has
// handed it back. Between the two, the same call succeeds.
void LiveRoomModerationTest::settingsNeedTheEngine() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    const QString notReady = QStringLiteral("音视频引擎未就绪，请稍后再试");
    LiveRoomController* room = rig.host();
    // Before the takeover there is no engine to apply anything to.
    QCOMPARE(rig.outcome(room->setMicVolume(50)), notReady);
    QCOMPARE(rig.outcome(room->selectCamera(QStringLiteral("cam-1"))), notReady);
    QCOMPARE(rig.outcome(room->updateBeauty(LiveBeautyParams{})), notReady);

    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(room->setMicVolume(50)), QStringLiteral("<ok>"));
    // Handed back, the engine is the calls' again: the room's settings no longer reach it.
    QCOMPARE(rig.outcome(room->leave()), QStringLiteral("<ok>"));
    // The engine object is still there after leave, so the refusal rests on the room having given
    // it up and not on a missing engine. Clearing the calls leaves only what the refused settings
    // might add.
    rig.engine->clearCalls();
    QCOMPARE(rig.outcome(room->setMicVolume(80)), notReady);
    QCOMPARE(rig.outcome(room->selectSpeaker(QStringLiteral("spk-1"))), notReady);
    QVERIFY2(rig.engine->calls().isEmpty(), qPrintable(rig.engine->calls().join(u',')));
    // 50 was applied while the room had the engine and 80 was refused afterwards. The room still
    // shows 50, so a refused value is not stored.
    QCOMPARE(room->devices().micVolume, 50);
}

// As the Q_OBJECT class is declared in this .cpp file, the moc output has to be included at its
// end for the class's meta-object to be there at link time.
PELORA_TEST_MAIN(LiveRoomModerationTest)
#include "live_room_moderation_test.moc"

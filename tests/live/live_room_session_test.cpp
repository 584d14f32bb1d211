// The live room session on the manual clock: entry checks and steps, going live and stopping, the periodic
// work, the end, and the leave that hands the engine and the live flag back, against the local service's live
// desk, the rooms' messaging over its WebSocket and a loopback engine.

#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "platform/room_messaging/ws_room_messaging_client.h"

#include <QTest>

using livesession::LineLog;
using livesession::SessionRig;

namespace {

// Each value names one obstacle that entryRefusals() puts up in its switch before the room is
// entered. The row's host column decides separately whether alice opens her own room or bob enters
// it as a viewer.
enum class SessionRefusal {
    callRoomHeld,
    enterTooSlow,
    bannedNoReason,
    bannedWithReason,
    cameraRefused,
    microphoneRefused
};

// Another user's messaging client in the room, as a viewer counted online.
std::unique_ptr<WsRoomMessagingClient> sessionMember(SessionRig& rig, qint64 userId, const QString& roomNo) {
    // The guest signs in with its own token and its own client, so the account the rig itself runs
    // as is left alone.
    liverig::RoomMessagingGuest guest = liverig::roomMessagingGuest(rig.live.service(), userId);
    if (rig.outcome(guest.client->login(QString::number(userId), QStringLiteral("u%1").arg(userId),
                                        guest.token)) != u"<ok>" ||
        rig.outcome(guest.client->enterRoom(roomNo, QStringLiteral("room"))) != u"<ok>") {
        // Null stands for a refused login or a refused room entry. Callers check it with QVERIFY,
        // because that macro returns from a void function and cannot be used in a helper that
        // returns a value.
        return nullptr;
    }
    // The move is needed: client is a member of a local struct, not a local variable, so a plain
    // return would try to copy a unique_ptr.
    return std::move(guest.client);
}

// Alice's room in preview, then live.
bool sessionGoLive(SessionRig& rig, LiveRoomController* room) {
    // The chain stops at the first step that fails and yields false, so startLive() is not tried
    // unless prepareHost() really led to preview. Checking the phase as well as the outcome
    // matters, since a refused entry also finishes with <ok> and shows its failure in the phase
    // alone.
    return rig.outcome(room->prepareHost()) == u"<ok>" && room->phase() == LiveRoomPhase::preview &&
           rig.outcome(room->startLive(QStringLiteral("今晚聊聊"))) == u"<ok>" &&
           room->phase() == LiveRoomPhase::living;
}

} // namespace

// QTest runs the private slots as tests, and a slot named with _data fills the rows for the test
// of the same name. Tests build their own SessionRig, but the live flag and previousLeave() are
// static on LiveRoomController, and the engine service and call controllers are singletons, so a
// test that opens a room has process-wide state to think of. The class sits in a .cpp file, which
// is why the moc output is included at the end.
class LiveRoomSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryRefusals_data();
    void entryRefusals();
    void viewerEntryFromLoginToLines();
    void hostStreamDuringLoginMeansLiving();
    void heartbeatCountsViewersOnly_data();
    void heartbeatCountsViewersOnly();
    void viewersCountAsTheHostDoes_data();
    void viewersCountAsTheHostDoes();
    void stopFromPreviewSendsNothing();
    void loginFailureWhileGoingLiveRollsBack();
    void goingLiveAndStopping();
    void heartbeatNotLiveEndsTheRoom();
    void noChatRoomStillEnters();
    void callsAndGroupVoiceRefuseWhileOpen();
    void nextRoomWaitsForThePreviousLeave();
    void lateLoginIsUndone_data();
    void lateLoginIsUndone();
    void lateTakeoverInstallsNothing();
    void lateLeaveLeavesTheNextRoomAlone();
    void handBackRunsEveryStep();
    void leaveSendsAFailedStopAgain();
    void goingLiveAgainAfterASlowStop_data();
    void goingLiveAgainAfterASlowStop();
    void serverEventsReachTheRoom_data();
    void serverEventsReachTheRoom();
    void viewerLikesAreFlushed();
    void renamedRoomReachesViewers();
    void entryWithASilentChatService_data();
    void entryWithASilentChatService();
    void leaveWithASilentServiceHandsTheEngineBack_data();
    void leaveWithASilentServiceHandsTheEngineBack();
    void heartbeatBeatsWithoutTheOnlineCount();
    void periodicWorkNeverOverlapsItself_data();
    void periodicWorkNeverOverlapsItself();
};

void LiveRoomSessionTest::entryRefusals_data() {
    QTest::addColumn<SessionRefusal>("refusal");
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flagSet");
    // This is the one row with flagSet false: the entry is turned away before it claims the live
    // flag, so the flag cannot end up set beside a running call.
    QTest::newRow("call room held") << SessionRefusal::callRoomHeld << false
                                    << QStringLiteral("正在通话中，无法进入直播间") << false;
    QTest::newRow("enter takes 16 s")
        << SessionRefusal::enterTooSlow << false << QStringLiteral("进入直播间超时，请稍后重试") << true;
    QTest::newRow("banned, no reason")
        << SessionRefusal::bannedNoReason << true << QStringLiteral("直播间已被封禁") << true;
    QTest::newRow("banned with reason")
        << SessionRefusal::bannedWithReason << true << QStringLiteral("直播间已被封禁：违规内容") << true;
    QTest::newRow("camera refused") << SessionRefusal::cameraRefused << true
                                    << QStringLiteral("需要摄像头权限才能开播") << true;
    QTest::newRow("microphone refused")
        << SessionRefusal::microphoneRefused << true << QStringLiteral("需要麦克风权限才能开播") << true;
}

void LiveRoomSessionTest::entryRefusals() {
    QFETCH(SessionRefusal, refusal);
    QFETCH(bool, host);
    QFETCH(QString, text);
    QFETCH(bool, flagSet);
    // The obstacle has to be in place before the room is opened, so the order here is rig, then
    // switch, then controller.
    SessionRig rig;
    QVERIFY(rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob")));
    switch (refusal) {
    // Bob, user 10002, logs the shared engine service into a call room first. The live entry then
    // finds the engine in use.
    case SessionRefusal::callRoomHeld: {
        const qint64 appId = rig.live.service().rtcTokens().appId();
        CallSession call{QStringLiteral("c1"),    QStringLiteral("call_c1"), appId,
                         QStringLiteral("10002"), QStringLiteral("t"),       CallMediaType::audio};
        QCOMPARE(rig.outcome(RtcEngineService::instance().loginAndPublish(call)), QStringLiteral("<ok>"));
        break;
    }
    case SessionRefusal::enterTooSlow:
        // The answer comes at 16 s, after the entry step has given up, so the timeout text is what
        // the viewer sees rather than a late success.
        rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/enter")), 16'000);
        break;
    case SessionRefusal::bannedNoReason:
        rig.desk().banRoom(liverig::kAliceRoom, QString());
        break;
    case SessionRefusal::bannedWithReason:
        rig.desk().banRoom(liverig::kAliceRoom, QStringLiteral("违规内容"));
        break;
    case SessionRefusal::cameraRefused:
        // The status is what the room finds when it looks, the answer is what it gets when it
        // asks. Both say denied, so the request is made once and fails.
        rig.permissions.setStatus(MediaPermissions::Device::camera, MediaPermissions::Status::denied);
        rig.permissions.setAnswer(MediaPermissions::Device::camera, MediaPermissions::Status::denied);
        break;
    case SessionRefusal::microphoneRefused:
        // Asked once; a limited grant of the camera passes.
        rig.permissions.setStatus(MediaPermissions::Device::camera, MediaPermissions::Status::limited);
        // The microphone starts as denied and the request turns it into permanentlyDenied. The
        // host gets the same text for this as for a plain refusal.
        rig.permissions.setStatus(MediaPermissions::Device::microphone, MediaPermissions::Status::denied);
        rig.permissions.setAnswer(MediaPermissions::Device::microphone,
                                  MediaPermissions::Status::permanentlyDenied);
        break;
    }
    LiveRoomController* room = host ? rig.host() : rig.viewer(liverig::kAliceRoom);
    // A refused entry is not a failed task: prepareHost() and enterAsViewer() finish with <ok> and
    // the refusal is read from phase() and errorText(). startLive() differs, its failure text
    // comes back as the outcome.
    QCOMPARE(rig.outcome(host ? room->prepareHost() : room->enterAsViewer()), QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::error);
    QCOMPARE(room->errorText().value_or(QString()), text);
    if (refusal == SessionRefusal::cameraRefused) {
        // The exact list shows that a refused camera ends the entry before the microphone is asked
        // for. In the microphone case below, the limited camera causes no request of its own.
        QCOMPARE(rig.permissions.requests, QStringList{QStringLiteral("request camera")});
    } else if (refusal == SessionRefusal::microphoneRefused) {
        QCOMPARE(rig.permissions.requests, QStringList{QStringLiteral("request microphone")});
    }
    // The flag stays with a failed entry until the page is left.
    QCOMPARE(LiveRoomController::liveRoomActive(), flagSet);
    // dispose() starts the leave without waiting for it, so the flag is awaited through settle()
    // rather than read at once.
    room->dispose();
    QVERIFY(rig.settle([] { return !LiveRoomController::liveRoomActive(); }));
    // The engine went back to the call side's scenario if the room ever had it.
    if (rig.engine && refusal != SessionRefusal::callRoomHeld) {
        QCOMPARE(rig.engine->scenario(), RtcScenario::StandardVideoCall);
    }
}

void LiveRoomSessionTest::viewerEntryFromLoginToLines() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // Alice's room is started at the service before bob enters, which is what makes the phase
    // living here. Tests that skip this step find the room in the waiting phase.
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    // The log is attached before the entry so that the welcome line, the notice and the gift line
    // are seen in the order they were added.
    LineLog log(room);
    QVERIFY(rig.enter(room));
    QCOMPARE(room->phase(), LiveRoomPhase::living);
    QVERIFY(LiveRoomController::liveRoomActive());
    QVERIFY(room->startTime().has_value());
    QCOMPARE(room->myId(), QString::number(liverig::kBob));
    QCOMPARE(rig.engine->scenario(), RtcScenario::Broadcast);
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(QStringLiteral("live_1024")));
    // The list is compared whole, so taking the wake lock twice during one entry would fail the
    // test.
    QCOMPARE(rig.wakeLock.calls, QStringList{QStringLiteral("on")});
    QVERIFY(room->imJoined());
    QVERIFY(rig.im.enteredRooms().contains(QStringLiteral("live_1024")));
    QCOMPARE(log.lines().size(), 3);
    QCOMPARE(log.lines()[0], QStringLiteral("欢迎来到直播间，请文明发言，共建良好氛围"));
    QCOMPARE(log.lines()[1], QStringLiteral("公告：欢迎来聊天"));
    // The middle of the line, the gift itself, is left open. The test pins the prefix, the count
    // and the hint at the end.
    QVERIFY2(log.lines()[2].startsWith(QStringLiteral("新人礼包：")) &&
                 log.lines()[2].endsWith(QStringLiteral(" ×3 已放入背包，打开礼物面板即可赠送")),
             qPrintable(log.lines()[2]));

    // A minute of watching is reported; the viewer count follows the room's messaging every 30 s.
    const int ticks = rig.requests(QStringLiteral("/live/watchTick"));
    rig.pass(LiveRoomController::watchTickMs);
    QCOMPARE(rig.requests(QStringLiteral("/live/watchTick")), ticks + 1);

    room->dispose();
    // previousLeave() is static, so it is read right after dispose(), while the leave it stands
    // for is this room's.
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    QVERIFY(!LiveRoomController::liveRoomActive());
    QCOMPARE(rig.engine->roomId(), std::nullopt);
    QCOMPARE(rig.engine->scenario(), RtcScenario::StandardVideoCall);
    // One on and one off: the leave gives the wake lock back once, and does so before the leave
    // counts as done.
    QCOMPARE(rig.wakeLock.calls, (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
    QVERIFY(!rig.im.enteredRooms().contains(QStringLiteral("live_1024")));
    // No timer runs on after the leave.
    rig.pass(LiveRoomController::watchTickMs);
    QCOMPARE(rig.requests(QStringLiteral("/live/watchTick")), ticks + 1);
}

void LiveRoomSessionTest::hostStreamDuringLoginMeansLiving() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // The service still says not living, but the host's stream is in the engine room already.
    auto alice = rig.peer(QString::number(liverig::kAlice), QStringLiteral("live_1024"),
                          QStringLiteral("live_1024_10001"));
    // The peer is seated before the controller is made, so its stream is already there when bob's
    // engine logs in and no later event is needed to reach the living phase.
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // The two checks belong together. The detail still says not living, so the living phase can
    // have come from the stream alone.
    QVERIFY(!room->detail()->isLiving);
    QCOMPARE(room->phase(), LiveRoomPhase::living);
}

void LiveRoomSessionTest::heartbeatCountsViewersOnly_data() {
    QTest::addColumn<int>("others");
    QTest::addColumn<qint64>("sent");
    QTest::newRow("the host alone") << 0 << qint64(0);
    // With four guests the messaging room holds five members, alice among them. The beat reports 5
    // - 1 = 4, and with no guests 1 - 1 = 0.
    QTest::newRow("five online") << 4 << qint64(4);
}

void LiveRoomSessionTest::heartbeatCountsViewersOnly() {
    QFETCH(int, others);
    QFETCH(qint64, sent);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    // Set before the room goes live, so that the session beats every 10 s and the 11 s wait below
    // covers one full period.
    rig.desk().setHeartbeatSeconds(10);
    LiveRoomController* room = rig.host();
    QVERIFY(sessionGoLive(rig, room));
    // The vector owns the guests' clients and keeps them alive, and so counted, until the beat has
    // been checked.
    std::vector<std::unique_ptr<WsRoomMessagingClient>> members;
    for (int i = 0; i < others; ++i) {
        members.push_back(sessionMember(rig, 20001 + i, QStringLiteral("live_1024")));
        QVERIFY(members.back());
    }
    // Taken after the guests have joined. The beat sent on going live may have gone out before
    // them, with a smaller count, so the test waits for one more than were seen so far.
    const int beats = rig.live.seen(QStringLiteral("/live/heartbeat")).size();
    QVERIFY(
        rig.settle([&] { return rig.live.seen(QStringLiteral("/live/heartbeat")).size() > beats; }, 11'000));
    const liverig::SeenRequest last = rig.live.seen(QStringLiteral("/live/heartbeat")).last();
    // The whole body is compared, so an extra field would fail as much as a wrong number.
    QVERIFY(last.body == liverig::Json({{"onlineCount", sent}}));
    QCOMPARE(room->viewerCount(), sent);
}

void LiveRoomSessionTest::viewersCountAsTheHostDoes_data() {
    QTest::addColumn<int>("quiet");     // members seated without a client of their own
    // In the row with a report, the host's number is one short, because bob was not yet there when
    // it was sent. The expected count is the same with or without it.
    QTest::addColumn<bool>("hostBeat"); // the host reported his count before bob came
    QTest::newRow("bob alone with the host") << 0 << false;
    QTest::newRow("four more watching") << 4 << false;
    QTest::newRow("four more, the host reported them") << 4 << true;
}

// Bob's top bar reads the room as the host's does: every member of the room's messaging but the host, from
// the entry's answer on and at each refresh.
void LiveRoomSessionTest::viewersCountAsTheHostDoes() {
    QFETCH(int, quiet);
    QFETCH(bool, hostBeat);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    // startRoomAs() makes the room live at the service, but the count is about the messaging room.
    // Alice is seated there with her own client so that there is a host to leave out of it.
    const auto alice = sessionMember(rig, liverig::kAlice, QStringLiteral("live_1024"));
    QVERIFY(alice);
    rig.live.service().roomMessaging().seatQuietMembers(QStringLiteral("live_1024"), quiet, 40'001);
    if (hostBeat) {
        // LiveApi::heartbeat() takes no user and goes out as whoever is signed in. Alice signs in
        // to send it and bob signs back in, otherwise the entry below would be made as the host.
        QVERIFY(rig.live.signIn(QStringLiteral("alice")));
        QCOMPARE(rig.outcome(LiveApi::heartbeat(quiet)), QStringLiteral("<ok>"));
        QVERIFY(rig.live.signIn(QStringLiteral("bob")));
    }
    // With quiet at 4 the messaging room holds alice, four quiet members and bob, six in all, and
    // without the host 5. With quiet at 0 it is bob alone, 1.
    const qint64 viewers = quiet + 1; // bob too

    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Three readings have to agree: the count in the entry's answer, the one shown within a second
    // of entering, and the one after a full refresh period. A difference would show as a number
    // that jumps while bob watches.
    QCOMPARE(room->detail()->onlineCount, viewers);
    QVERIFY(rig.settle([&] { return room->viewerCount() == viewers; }, 1'000));
    rig.pass(LiveRoomController::viewerRefreshMs);
    QCOMPARE(room->viewerCount(), viewers);
}

void LiveRoomSessionTest::stopFromPreviewSendsNothing() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::preview);
    QCOMPARE(rig.engine->roomId(), std::nullopt); // no engine room before going live
    // From preview there is no session at the service to end. The phase still moves to ended and
    // the usual end message is set, but no request is made.
    QCOMPARE(rig.outcome(room->stopLive()), QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::ended);
    QCOMPARE(room->endMessage().value_or(QString()), QStringLiteral("直播已结束"));
    // The summary is missing because no stop was sent. After a real stop, as in
    // goingLiveAndStopping(), it has a value.
    QVERIFY(!room->summary().has_value());
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 0);
    // A second stop does nothing either, nor does the leave.
    QCOMPARE(rig.outcome(room->stopLive()), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(room->leave()), QStringLiteral("<ok>"));
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 0);
}

void LiveRoomSessionTest::loginFailureWhileGoingLiveRollsBack() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    // prepareHost() has made the engine by now, so the failure can be set on it. The call log is
    // cleared next, so that the loop below looks at the calls of startLive() and nothing earlier.
    rig.engine->failLogin(1002033);
    rig.engine->clearCalls();
    // The engine's code is put into the text as it is, and the phase falls back to preview rather
    // than to error, which keeps the page usable.
    QCOMPARE(rig.outcome(room->startLive(QStringLiteral("试试"))), QStringLiteral("进入直播间失败(1002033)"));
    QCOMPARE(room->phase(), LiveRoomPhase::preview);
    QVERIFY(!room->publishing());
    // The service had already opened the session when the engine login failed. One stop takes it
    // back, otherwise the room would be listed as live with no stream in it.
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 1);
    QVERIFY(!rig.desk().room(liverig::kAliceRoom)->living);
    // Nothing was published, so nothing is stopped; nothing was entered, so nothing is left.
    for (const QString& call : rig.engine->calls()) {
        QVERIFY2(!call.startsWith(QStringLiteral("stopPublishingStream")) &&
                     !call.startsWith(QStringLiteral("logoutRoom")),
                 qPrintable(call));
    }
    // The host may try again.
    QCOMPARE(rig.outcome(room->startLive(QStringLiteral("再试"))), QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::living);
}

void LiveRoomSessionTest::goingLiveAndStopping() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    LineLog log(room);
    QVERIFY(sessionGoLive(rig, room));
    // The host gets this single line. The welcome, notice and gift lines that a viewer sees on
    // entering are not added for him.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("开播成功，快邀请好友来看吧")});
    QCOMPARE(room->detail()->title, QStringLiteral("今晚聊聊"));
    QVERIFY(room->detail()->isLiving);
    QVERIFY(room->publishing());
    // The stream id is the room id followed by the user id: live_1024 and 10001 give
    // live_1024_10001. The peer in hostStreamDuringLoginMeansLiving() uses the same form.
    QCOMPARE(rig.engine->publishedStreamId(), std::optional<QString>(QStringLiteral("live_1024_10001")));
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(QStringLiteral("live_1024")));
    QVERIFY(room->imJoined());

    QCOMPARE(rig.outcome(room->stopLive()), QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::ended);
    QVERIFY(room->summary().has_value());
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 1);
    // The engine's logout may still be under way when stopLive() finishes, so it is awaited. The
    // published stream must be gone once the room is.
    QVERIFY(rig.settle([&] { return !rig.engine->roomId().has_value(); }));
    QCOMPARE(rig.engine->publishedStreamId(), std::nullopt);
    // The leave after a stop asks nothing more of the service.
    QCOMPARE(rig.outcome(room->leave()), QStringLiteral("<ok>"));
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 1);

    // Going live again in a new page resumes nothing: the service ended the session.
    LiveRoomController* again = rig.host();
    LineLog againLog(again);
    QVERIFY(sessionGoLive(rig, again));
    QCOMPARE(againLog.lines(), QStringList{QStringLiteral("开播成功，快邀请好友来看吧")});
}

void LiveRoomSessionTest::heartbeatNotLiveEndsTheRoom() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    rig.desk().setHeartbeatSeconds(10);
    LiveRoomController* room = rig.host();
    QVERIFY(sessionGoLive(rig, room));
    // A refused beat with this text ends the room, unlike a refused stop, which leaves it living.
    // The refusal is set after going live so that the start itself is not disturbed.
    rig.knobs().refuse(SessionRig::route(QStringLiteral("/live/heartbeat")), QStringLiteral("未开播"), -1);
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::ended; }, 11'000));
    // The host reads the same message as when the service closes the live for a timeout, see the
    // timeout row of serverEventsReachTheRoom_data().
    QCOMPARE(room->endMessage().value_or(QString()), QStringLiteral("网络中断过久，直播已自动结束"));
    QVERIFY(rig.settle([&] { return !rig.engine->roomId().has_value(); }));
}

void LiveRoomSessionTest::noChatRoomStillEnters() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // A factory that yields null leaves the room without a messaging client from the start. Entry
    // must treat chat as optional: the outcome is still <ok>, imJoined() stays false and a line
    // tells the viewer why.
    rig.im.setClientFactory([](qint64) { return std::unique_ptr<RoomMessagingClient>(); });
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    LineLog log(room);
    QVERIFY(rig.enter(room));
    // Nobody started alice's room in this test, so the viewer waits. The missing chat has no part
    // in that phase.
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
    QVERIFY(!room->imJoined());
    QVERIFY(log.lines().contains(QStringLiteral("聊天室初始化失败，暂时无法使用公屏")));
    // The failure comes first, ahead of whatever else the entry adds to the lines.
    QCOMPARE(log.lines().first(), QStringLiteral("聊天室初始化失败，暂时无法使用公屏"));
}

void LiveRoomSessionTest::callsAndGroupVoiceRefuseWhileOpen() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // The live room and the calls share one engine, so both call controllers turn a new call away
    // while a room is open. Here the refusal is the task's own outcome, with a text for each kind
    // of call.
    QCOMPARE(rig.outcome(CallController::instance().startOutgoing(liverig::kCarol, QStringLiteral("carol"),
                                                                  std::nullopt, CallMediaType::audio)),
             QStringLiteral("正在直播间中，无法发起通话"));
    QCOMPARE(rig.outcome(GroupVoiceController::instance().startOrCreate(1, QStringLiteral("群"))),
             QStringLiteral("正在直播间中，无法进入群语音"));
    room->dispose();
    QVERIFY(rig.settle([] { return !LiveRoomController::liveRoomActive(); }));
}

void LiveRoomSessionTest::nextRoomWaitsForThePreviousLeave() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* first = rig.host();
    QVERIFY(sessionGoLive(rig, first));
    // The first page's stop request takes 3 s.
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/stop")), 3'000);
    // Read before dispose(), so the 3 s of the delayed stop are counted from the moment the page
    // closed.
    const qint64 closedAt = rig.clock().nowMs();
    first->dispose();
    TaskProbe<void> previous(LiveRoomController::previousLeave());
    // The second room is opened while the first still leaves. Its entry has to hold back until
    // that leave is done, or the old room's hand-back would fall into the new room's takeover.
    LiveRoomController* second = rig.viewer(liverig::kErinRoom);
    TaskProbe<void> entering(second->enterAsViewer());
    // The enter request is the first sign at the service that the second room got past its wait.
    // At that point the old leave must be done and at least 3 s must have gone by.
    QVERIFY(rig.settle([&] { return rig.requests(QStringLiteral("/live/enter")) > 0; }));
    QVERIFY(previous.isDone());
    QVERIFY(rig.clock().nowMs() - closedAt >= 3'000);
    QVERIFY(rig.settle([&] { return entering.isDone(); }));
    QCOMPARE(second->phase(), LiveRoomPhase::waiting);
    // The flag is set although the first room has just cleared its own claim: the second took it
    // after the leave, not before.
    QVERIFY(LiveRoomController::liveRoomActive());
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(QStringLiteral("live_2048")));
}

void LiveRoomSessionTest::lateLoginIsUndone_data() {
    QTest::addColumn<bool>("leaveMeanwhile");
    // Both rows have the login answered after nobody wants it any more. In one the entry has timed
    // out and shows an error, in the other the page is gone before the limit is reached.
    QTest::newRow("the step ran out") << false;
    QTest::newRow("the page closed") << true;
}

void LiveRoomSessionTest::lateLoginIsUndone() {
    QFETCH(bool, leaveMeanwhile);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // The engine is made ahead of the entry, because rig.engine must exist before a login delay
    // can be set on it.
    QCOMPARE(rig.outcome(RtcEngineService::instance().ensureEngine(rig.live.service().rtcTokens().appId())),
             QStringLiteral("<ok>"));
    rig.engine->delayLogin(20'000);
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    TaskProbe<void> entering(room->enterAsViewer());
    // The login has to be on its way before the page is closed. A dispose() ahead of it would
    // leave no login to undo and the test would prove nothing.
    QVERIFY(rig.settle(
        [&] { return rig.engine->calls().contains(QStringLiteral("loginRoom(live_1024, 10002)")); }));
    if (leaveMeanwhile) {
        room->dispose();
    } else {
        QVERIFY(rig.settle([&] { return entering.isDone(); }, 16'000));
        QCOMPARE(room->phase(), LiveRoomPhase::error);
        QCOMPARE(room->errorText().value_or(QString()), QStringLiteral("登录音视频房间超时，请稍后重试"));
    }
    // The login answers at 20 s; the engine leaves that room again at once.
    QVERIFY(rig.settle([&] { return rig.engine->calls().contains(QStringLiteral("logoutRoom(live_1024)")); },
                       25'000));
    QCOMPARE(rig.engine->roomId(), std::nullopt);
    // The token entry must go with the room, otherwise a renewer would keep track of a room the
    // engine is no longer in.
    QVERIFY(!RtcTokenRenewer::expiryOf(QStringLiteral("live_1024")).has_value());
}

void LiveRoomSessionTest::lateTakeoverInstallsNothing() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // The engine takes 20 s to be made: the takeover step runs out at 15 s.
    rig.createDelayMs = 20'000;
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    TaskProbe<void> entering(room->enterAsViewer());
    QVERIFY(rig.settle([&] { return entering.isDone(); }, 16'000));
    QCOMPARE(room->phase(), LiveRoomPhase::error);
    QCOMPARE(room->errorText().value_or(QString()), QStringLiteral("初始化音视频引擎超时，请稍后重试"));
    // The entry gave up at about 15 s and the engine is ready at 20 s, so 6 s more are enough to
    // see it arrive.
    QVERIFY(rig.settle([] { return RtcEngineService::instance().engineCreated(); }, 6'000));
    // The checks below are about things that do not happen, so there is nothing to wait for. The
    // extra second gives a late continuation of the takeover the time to show itself.
    rig.pass(1'000);
    // Made late, the engine stays the call side's: no scenario, no level monitor, no wake lock.
    QCOMPARE(rig.engine->scenario(), RtcScenario::StandardVideoCall);
    // The scenario alone would not reveal a switch to Broadcast that was undone again. The call
    // log would.
    QVERIFY(!rig.engine->calls().contains(QStringLiteral("setRoomScenario(Broadcast)")));
    QVERIFY(!rig.engine->soundLevelMonitorRunning());
    QVERIFY(rig.wakeLock.calls.isEmpty());
    QVERIFY(!room->views());
}

void LiveRoomSessionTest::lateLeaveLeavesTheNextRoomAlone() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    LiveRoomController* first = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(first));
    // The first room's last like flush and its leave of the chat room are held for 8 s; each gives up after
    // 5 s, so the leave runs past the 5 s the next room waits.
    rig.live.service().roomMessaging().setDelayMs(8'000);
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/like")), 8'000);
    // One pending like gives the leave something to flush. Without it the leave would wait for the
    // chat room alone, about 5 s, and might not outlast the next room's wait.
    first->like();
    first->dispose();
    TaskProbe<void> previous(LiveRoomController::previousLeave());
    LiveRoomController* second = rig.viewer(liverig::kErinRoom);
    TaskProbe<void> entering(second->enterAsViewer());
    QVERIFY(rig.settle(
        [&] { return rig.engine->roomId() == std::optional<QString>(QStringLiteral("live_2048")); }));
    // This check makes the overlap certain: the second room is in the engine while the first leave
    // still runs. The flush and the chat leave can take 5 s + 5 s = 10 s, and the second room goes
    // ahead after 5 s.
    QVERIFY(!previous.isDone());
    QVERIFY(rig.settle([&] { return previous.isDone(); }));
    rig.live.service().roomMessaging().setDelayMs(0);
    QVERIFY(rig.settle([&] { return entering.isDone(); }));
    // The first leave ended after the second room took over: the flag, the scenario, the handlers and the
    // wake lock stay the second room's.
    QVERIFY(LiveRoomController::liveRoomActive());
    QCOMPARE(rig.engine->scenario(), RtcScenario::Broadcast);
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(QStringLiteral("live_2048")));
    // An off from the first leave would be appended after the second room's on and would show up
    // here as the last call.
    QCOMPARE(rig.wakeLock.calls.last(), QStringLiteral("on"));
    QVERIFY(rig.wakeLock.enabled());
    // The kick is the probe for the engine's handlers. If the late leave had put the call side's
    // back, the second room would not hear it and would stay open.
    rig.engine->kickOut();
    QVERIFY(rig.settle([&] { return second->phase() == LiveRoomPhase::ended; }));
    QCOMPARE(second->endMessage().value_or(QString()), QStringLiteral("您已被移出直播间"));
}

void LiveRoomSessionTest::handBackRunsEveryStep() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // The microphone and camera are put in the wrong state on purpose, so that the checks after
    // the leave see a real reset and not a default that was left untouched.
    QCOMPARE(rig.outcome(rig.engine->muteMicrophone(true)), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(rig.engine->enableCamera(false)), QStringLiteral("<ok>"));
    // Two steps of the hand-back are made to fail. A sequence that stopped at its first error
    // would leave the steps after it undone, and one of the checks below would show it.
    rig.engine->failNextCall(QStringLiteral("setLowlightEnhancement"));
    rig.engine->failNextCall(QStringLiteral("setCaptureVolume"));
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    QVERIFY(!rig.engine->microphoneMuted());
    QVERIFY(rig.engine->cameraEnabled());
    QCOMPARE(rig.engine->scenario(), RtcScenario::StandardVideoCall);
    QVERIFY(rig.engine->calls().contains(QStringLiteral("setAllPlayStreamVolume(100)")));
    for (const char* control : {"enableAEC(true)", "enableANS(true)", "enableAGC(true)"}) {
        QVERIFY2(rig.engine->calls().contains(QLatin1String(control)), control);
    }
    QVERIFY(!rig.engine->soundLevelMonitorRunning());
    QVERIFY(!LiveRoomController::liveRoomActive());

    // The call side has its handlers back: a call's room hears the peer's stream through the service.
    const qint64 appId = rig.live.service().rtcTokens().appId();
    const CallSession call{QStringLiteral("c2"),    QStringLiteral("call_c2"), appId,
                           QStringLiteral("10002"), QStringLiteral("t"),       CallMediaType::audio};
    QStringList added;
    // The listener is the context of the connection and is declared after the list, so it is
    // destroyed first and the lambda cannot run on a list that is gone.
    QObject listener;
    QObject::connect(RtcEngineService::instance().onRemoteStreamAdded(), &RtcStreamEvents::added, &listener,
                     [&added](const QString& streamId) { added.append(streamId); });
    QCOMPARE(rig.outcome(RtcEngineService::instance().loginAndPublish(call)), QStringLiteral("<ok>"));
    // The peer joins after the call has logged in, so its stream arrives as an event. It reaches
    // the list only if the service's own handler is installed on the engine again.
    auto carol = rig.peer(QStringLiteral("10003"), QStringLiteral("call_c2"), QStringLiteral("s_10003_c2"));
    QVERIFY(rig.settle([&] { return added.contains(QStringLiteral("s_10003_c2")); }));
    // The engine service is a singleton and would carry the call room beyond this test.
    QCOMPARE(rig.outcome(RtcEngineService::instance().hangup()), QStringLiteral("<ok>"));
}

void LiveRoomSessionTest::leaveSendsAFailedStopAgain() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QVERIFY(sessionGoLive(rig, room));
    rig.knobs().refuse(SessionRig::route(QStringLiteral("/live/stop")), QStringLiteral("服务繁忙"), 1);
    // The refusal is the host's to see; the room goes on living and may be stopped again.
    QCOMPARE(rig.outcome(room->stopLive()), QStringLiteral("服务繁忙"));
    // A stop that the service refused must not end the room on the host's side alone, as the
    // session is still live there. The phase, the stopping flag and the missing summary all say
    // that nothing has ended.
    QCOMPARE(room->phase(), LiveRoomPhase::living);
    QVERIFY(!room->stopping());
    QVERIFY(!room->summary().has_value());
    QVERIFY(rig.desk().room(liverig::kAliceRoom)->living);
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    // The first request is the refused one, the second was sent by the leave, which knows that the
    // session was not ended. That one succeeds and the desk shows the room as not living.
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 2);
    QVERIFY(!rig.desk().room(liverig::kAliceRoom)->living);
}

void LiveRoomSessionTest::goingLiveAgainAfterASlowStop_data() {
    QTest::addColumn<int>("stopDelayMs");
    // The stop is answered at 8 s and the leave gives up at 5 s, so the next start has about 3 s
    // left to wait before it may go on.
    QTest::addColumn<QString>("firstStart");
    // Answered while the next start waits: that start goes on once the old session has ended.
    QTest::newRow("past the leave's wait") << 8'000 << QStringLiteral("<ok>");
    // Still unanswered when the start gives up: nothing is started; the host tries again later.
    QTest::newRow("past the start's wait") << 30'000 << QStringLiteral("开播失败");
}

// The leave waits 5 s for its stop, but the request goes on. The stop must end the session it was sent for,
// never the one the host starts next.
void LiveRoomSessionTest::goingLiveAgainAfterASlowStop() {
    QFETCH(int, stopDelayMs);
    QFETCH(QString, firstStart);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    rig.desk().setHeartbeatSeconds(10);
    LiveRoomController* first = rig.host();
    QVERIFY(sessionGoLive(rig, first));
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/stop")), stopDelayMs);
    first->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    // The leave is over but the old session still stands at the service, since the delayed stop
    // has not taken effect. This is the state in which the next start has to be careful.
    QVERIFY(rig.desk().room(liverig::kAliceRoom)->living);

    LiveRoomController* again = rig.host();
    LineLog log(again);
    QCOMPARE(rig.outcome(again->prepareHost()), QStringLiteral("<ok>"));
    // The limit of 40 s is longer than the longest stop delay, so the outcome is the controller's
    // own decision and not the test running out of patience.
    QCOMPARE(rig.outcome(again->startLive(QStringLiteral("再来一场")), 40'000), firstStart);
    if (firstStart != u"<ok>") {
        QCOMPARE(again->phase(), LiveRoomPhase::preview);
        // The one start counted is the first session's. The second try gave up before sending its
        // own, so the late stop cannot hit a new session.
        QCOMPARE(rig.requests(QStringLiteral("/live/start")), 1);
        // Once the old stop lands the desk shows the room as not living, and the same controller
        // may start from preview again.
        QVERIFY(rig.settle([&] { return !rig.desk().room(liverig::kAliceRoom)->living; }, 20'000));
        QCOMPARE(rig.outcome(again->startLive(QStringLiteral("再来一场"))), QStringLiteral("<ok>"));
    }
    // A single stop for the whole test: the new start waits for the one already sent and does not
    // add another.
    QCOMPARE(rig.requests(QStringLiteral("/live/stop")), 1);
    QCOMPARE(again->phase(), LiveRoomPhase::living);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("开播成功，快邀请好友来看吧")});
    // The new session is the service's live one and stays so past its heartbeats; viewers find the stream.
    rig.pass(25'000);
    QVERIFY(rig.desk().room(liverig::kAliceRoom)->living);
    QCOMPARE(again->phase(), LiveRoomPhase::living);
    // Both sessions publish under the same stream id, so a late clean-up of the first could take
    // away the stream of the second. It is therefore looked up in the network, not just in the
    // controller.
    QVERIFY(rig.network.streamsIn(QStringLiteral("live_1024")).contains(QStringLiteral("live_1024_10001")));
    QVERIFY(rig.engine->sendsVideo());
}

void LiveRoomSessionTest::serverEventsReachTheRoom_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("ended"); // empty: the room stays open
    // The strings in the type, reason and message columns are plain literals; QTest stores them as
    // QString, which is what the columns are declared as.
    QTest::newRow("host, admin") << true << "live_end"
                                 << "admin"
                                 << "违规内容" << QStringLiteral("直播已被管理员关闭：违规内容");
    // With an empty message the text ends without the colon, so the host is not shown a reason
    // that is blank.
    QTest::newRow("host, admin, no message") << true << "live_end"
                                             << "admin"
                                             << "" << QStringLiteral("直播已被管理员关闭");
    QTest::newRow("host, timeout") << true << "live_end"
                                   << "timeout"
                                   << "" << QStringLiteral("网络中断过久，直播已自动结束");
    // A restart is not an end for the host, and the viewer row below expects the same: the phase
    // stays living and no end message is set.
    QTest::newRow("host, restart") << true << "live_end"
                                   << "restart"
                                   << "" << QString();
    // The viewer gets the plain end text. The admin's message is part of the event but is shown to
    // the host alone.
    QTest::newRow("viewer, admin") << false << "live_end"
                                   << "admin"
                                   << "违规内容" << QStringLiteral("直播已结束");
    QTest::newRow("viewer, restart") << false << "live_end"
                                     << "restart"
                                     << "" << QString();
    // Reason and message are empty because this event is posted by itself and not through
    // endLive(), which is what uses them.
    QTest::newRow("viewer kicked") << false << "live_kick"
                                   << ""
                                   << "" << QStringLiteral("您已被移出直播间");
}

void LiveRoomSessionTest::serverEventsReachTheRoom() {
    QFETCH(bool, host);
    QFETCH(QString, type);
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QFETCH(QString, ended);
    SessionRig rig;
    LiveRoomController* room = nullptr;
    if (host) {
        QVERIFY(rig.start(QStringLiteral("alice")));
        room = rig.host();
        QVERIFY(sessionGoLive(rig, room));
        // The first heartbeat is answered before the service ends the live: its "未开播" would end it too.
        QVERIFY(rig.settle([&] { return !rig.live.seen(QStringLiteral("/live/heartbeat")).isEmpty(); }));
        // seen() tells that the request has arrived, not that its answer is back. The pause lets
        // the answer reach the room before the live is ended.
        rig.pass(500);
    } else {
        QVERIFY(rig.start(QStringLiteral("bob")));
        QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
        room = rig.viewer(liverig::kAliceRoom);
        QVERIFY(rig.enter(room));
        QCOMPARE(room->phase(), LiveRoomPhase::living);
    }
    if (type == u"live_end") {
        rig.desk().endLive(liverig::kAliceRoom, reason, message);
    } else {
        // The event is posted to the room and names its target in the body. 10002 is bob, the
        // viewer of this rig.
        rig.desk().postEvent(liverig::kAliceRoom, type, liverig::Json{{"targetId", "10002"}});
    }
    if (ended.isEmpty()) {
        // Nothing is expected to change, so there is no condition to settle on. A second is passed
        // and the room must be as it was.
        rig.pass(1'000);
        QCOMPARE(room->phase(), LiveRoomPhase::living);
        QVERIFY(!room->endMessage().has_value());
        return;
    }
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::ended; }));
    QCOMPARE(room->endMessage().value_or(QString()), ended);
    QVERIFY(rig.settle([&] { return !rig.engine->roomId().has_value(); }));
}

void LiveRoomSessionTest::viewerLikesAreFlushed() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Two likes within one flush period go out as one request with a count of 2. likeTicks() moves
    // at once, ahead of the flush.
    room->like();
    room->like();
    QCOMPARE(room->likeTicks(), qint64(2));
    QVERIFY(rig.settle([&] { return rig.live.seen(QStringLiteral("/live/like")).size() == 1; },
                       LiveRoomController::likeFlushMs + 100));
    QVERIFY(rig.live.seen(QStringLiteral("/live/like")).first().body["count"] == 2);
    // The last likes go out with the leave.
    room->like();
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    QCOMPARE(rig.live.seen(QStringLiteral("/live/like")).size(), 2);
    // The count is 1, not 3: likes that were flushed are taken off what is pending, so the leave
    // sends just the rest.
    QVERIFY(rig.live.seen(QStringLiteral("/live/like")).last().body["count"] == 1);
}

void LiveRoomSessionTest::renamedRoomReachesViewers() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
    QCOMPARE(room->detail()->title, QStringLiteral("周五夜聊"));
    // Alice starts her room under a new title while bob is already waiting in it. He does not
    // enter again, so the title has to come to him by the room's own messages.
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("周六早茶")));
    QVERIFY(rig.settle([&] { return room->detail()->title == u"周六早茶"; }));
    // The notice did not change and must survive the update, which would be lost if the new title
    // replaced the whole detail.
    QCOMPARE(room->detail()->notice.value_or(QString()), QStringLiteral("欢迎来聊天"));
}

void LiveRoomSessionTest::entryWithASilentChatService_data() {
    QTest::addColumn<bool>("host");  // the host going live, else a viewer entering
    QTest::addColumn<QString>("op"); // the chat service's request left unanswered
    QTest::addColumn<QString>("line");
    // The client's timeout code is put into the expected text from its constant, so the rows
    // follow it if the value changes.
    const QString timedOut = QString::number(WsRoomMessagingClient::requestTimedOut);
    const QString noChat = QStringLiteral("，暂时无法使用公屏");
    QTest::newRow("viewer, login") << false << "login"
                                   << QStringLiteral("聊天室登录失败(%1)").arg(timedOut) + noChat;
    QTest::newRow("viewer, room entry")
        << false << "enter" << QStringLiteral("进入聊天室失败(%1)").arg(timedOut) + noChat;
    QTest::newRow("host, login") << true << "login"
                                 << QStringLiteral("聊天室登录失败(%1)").arg(timedOut) + noChat;
    QTest::newRow("host, room entry")
        << true << "enter" << QStringLiteral("进入聊天室失败(%1)").arg(timedOut) + noChat;
}

// The chat service keeps the socket open and never answers: the viewer's entry and going live end within the
// request limits, in the room without chat and saying why, instead of loading for ever.
void LiveRoomSessionTest::entryWithASilentChatService() {
    QFETCH(bool, host);
    QFETCH(QString, op);
    QFETCH(QString, line);
    SessionRig rig;
    QVERIFY(rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob")));
    // The host row starts the room itself through startLive(), so the service must not have it
    // live beforehand. The short circuit skips startRoomAs() there.
    QVERIFY(host || rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    LiveRoomController* room = host ? rig.host() : rig.viewer(liverig::kAliceRoom);
    if (host) {
        // The preview is prepared while the chat service still answers, so that the silence
        // strikes going live and nothing before it.
        QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    }
    rig.live.service().roomMessaging().silence({op});
    // Three request limits are the bound for the whole entry. A step that waited without a limit
    // would use them up and the outcome would not be <ok>.
    const qint64 limit = 3 * WsRoomMessagingClient::requestLimitMs;
    QCOMPARE(rig.outcome(host ? room->startLive(QStringLiteral("今晚聊聊")) : room->enterAsViewer(), limit),
             QStringLiteral("<ok>"));
    QCOMPARE(room->phase(), LiveRoomPhase::living);
    // This confirms that the room did send the request the row is about, and that it was left open
    // rather than refused.
    QVERIFY(rig.live.service().roomMessaging().unanswered(op) >= 1);
    // The log is made after the entry and still has the line, so the room keeps its lines for a
    // reader who comes later.
    QVERIFY2(LineLog(room).lines().contains(line), qPrintable(LineLog(room).lines().join(u'|')));
}

void LiveRoomSessionTest::leaveWithASilentServiceHandsTheEngineBack_data() {
    QTest::addColumn<QStringList>("silent"); // chat requests left unanswered from the leave on
    QTest::addColumn<bool>("likeStalls");    // the last like flush meets a service that does not answer
    QTest::newRow("chat room leave") << QStringList{"leave"} << false;
    QTest::newRow("last like flush") << QStringList{} << true;
    QTest::newRow("both") << QStringList{"leave"} << true;
    QTest::newRow("the whole chat service") << QStringList{"*"} << true;
}

// Leaving gives the engine and the live flag back within a bound, whatever the chat room's leave and the last
// like flush do, so a call may start again.
void LiveRoomSessionTest::leaveWithASilentServiceHandsTheEngineBack() {
    QFETCH(QStringList, silent);
    QFETCH(bool, likeStalls);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // The chat room has to be joined for the leave to have a request to send. Otherwise the rows
    // that silence it would pass without testing it.
    QVERIFY(rig.im.enteredRooms().contains(QStringLiteral("live_1024")));
    rig.live.service().roomMessaging().silence(silent);
    if (likeStalls) {
        // Ten minutes is far beyond the leave's limit, so the flush can end only by giving up. The
        // like must be pending before dispose(), or the leave would have nothing to flush.
        rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/like")), 10 * 60'000);
        room->like();
    }
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    // The like flush and the chat room's leave each give up after the leave's request limit.
    QVERIFY(
        rig.settle([&] { return leaving.isDone(); }, 2 * LiveRoomController::leaveRequestLimitMs + 1'000));
    QVERIFY(!LiveRoomController::liveRoomActive());
    QCOMPARE(rig.engine->roomId(), std::nullopt);
    QCOMPARE(rig.engine->scenario(), RtcScenario::StandardVideoCall);
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/like")), 0);
}

// The host's heartbeat goes out every period even when the chat service never answers the online count.
void LiveRoomSessionTest::heartbeatBeatsWithoutTheOnlineCount() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    rig.desk().setHeartbeatSeconds(10);
    LiveRoomController* room = rig.host();
    QVERIFY(sessionGoLive(rig, room));
    // The beat of going live is out; the count goes silent from the first tick on.
    QVERIFY(rig.settle([&] { return rig.live.seen(QStringLiteral("/live/heartbeat")).size() == 1; }, 1'000));
    rig.live.service().roomMessaging().silence({QStringLiteral("count")});
    // The ticks come at 10, 20 and 30 s, and each beat goes out after its wait for the count has
    // run out. The window is therefore three periods plus one such wait and 2 s of margin, and
    // must end before a fourth beat could be sent.
    rig.pass(3 * 10'000 + LiveRoomController::heartbeatCountWaitMs + 2'000);
    QCOMPARE(rig.live.seen(QStringLiteral("/live/heartbeat")).size(), 1 + 3);
    // The count was asked for at each of the three ticks and not answered, so the beats did go out
    // without it.
    QVERIFY(rig.live.service().roomMessaging().unanswered(QStringLiteral("count")) >= 3);
}

void LiveRoomSessionTest::periodicWorkNeverOverlapsItself_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("path"); // the endpoint that stalls
    QTest::addColumn<qint64>("periodMs");
    // The period has to match the setHeartbeatSeconds(10) in the test, as one turn of its loop
    // stands for one tick.
    QTest::newRow("heartbeat") << true << "/live/heartbeat" << qint64(10'000);
    QTest::newRow("like flush") << false << "/live/like" << LiveRoomController::likeFlushMs;
}

// A tick that finds its previous run still waiting on a stalled endpoint skips: one request in flight.
void LiveRoomSessionTest::periodicWorkNeverOverlapsItself() {
    QFETCH(bool, host);
    QFETCH(QString, path);
    QFETCH(qint64, periodMs);
    SessionRig rig;
    QVERIFY(rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob")));
    QVERIFY(host || rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    rig.desk().setHeartbeatSeconds(10);
    LiveRoomController* room = host ? rig.host() : rig.viewer(liverig::kAliceRoom);
    if (host) {
        QVERIFY(sessionGoLive(rig, room));
    } else {
        QVERIFY(rig.enter(room));
    }
    // The beat of going live gets time to finish, so it is part of the base count and does not
    // hold up the first stalled tick.
    rig.pass(1'000);
    const int before = rig.requests(path);
    rig.knobs().setDelay(SessionRig::route(path), 10 * 60'000);
    // Well within the 60 s a request may take; likes wait at every tick.
    for (int tick = 0; tick < 5; ++tick) {
        room->like();
        rig.pass(periodMs);
    }
    // Over five periods the first tick sends its request, which stalls, and the four after it find
    // it unanswered and skip. A controller without this rule would show before + 5.
    QCOMPARE(rig.requests(path), before + 1);
    rig.knobs().setDelay(SessionRig::route(path), 0);
}

PELORA_TEST_MAIN(LiveRoomSessionTest)
#include "live_room_session_test.moc"

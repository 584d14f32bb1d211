// The live room's side of the media engine on a loopback network: the room's streams and the phase they
// move, the camera and microphone sets, how streams are played and fall back, the kick-out, the network
// states with the manual reconnect, and the blur notice.

#include "live/live_media_settings.h"
#include "live/live_session_rig.h"
#include "live/live_stream_view_manager.h"
#include "main/test_registry.h"

#include <QTest>

using livesession::LineLog;
using livesession::SessionRig;

namespace {

// The ids are built from each other: the host's stream is the room number followed by alice's user
// id 10001, and the guest's adds "co" before carol's 10003. Change the room number and both stream
// ids have to change with it.
const QString kEngineRoomNo = QStringLiteral("live_1024");
const QString kEngineHostStream = QStringLiteral("live_1024_10001");
const QString kEngineGuestStream = QStringLiteral("live_1024_co_10003");

// Matches on the start of the recorded call's text, so a prefix that stops in the middle of the
// arguments, such as the call name and a stream id, counts that call whatever its remaining
// arguments are. The count runs from the engine's last clearCalls, or over all recorded calls if
// there was none.
int engineCallsStarting(const LoopbackRtcEngine& engine, const QString& prefix) {
    int count = 0;
    for (const QString& call : engine.calls()) {
        if (call.startsWith(prefix)) {
            ++count;
        }
    }
    return count;
}

} // namespace

// Each slot builds its own SessionRig, so no test sees the state of another. Time moves through
// the rig: settle runs until a condition holds, while pass lets a fixed span go by, which is what
// a check that nothing happens needs.
class LiveRoomEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anotherRoomsUpdatesAreIgnored();
    void hostStreamMovesWaitingAndLiving();
    void removedStreamsLeaveTheOffSets();
    // Qt Test calls this slot first and then runs playFailureFallsBackOnce once for each row it
    // adds. The pairing is by name, so the two have to be renamed together.
    void playFailureFallsBackOnce_data();
    void playFailureFallsBackOnce();
    void playConfigurationByRole();
    void kickOutEndsTheRoomAndItsRenewal();
    void kickOutDuringTheEntryStaysEnded();
    void networkStatesAndManualReconnect();
    void hostReconnectPublishesAgain();
    void blurNoticeFollowsTheEngine();
};

// The foreign report comes first and the right one after it. The second half shows that reports do
// arrive, so the first cannot pass merely because nothing was delivered.
void LiveRoomEngineTest::anotherRoomsUpdatesAreIgnored() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
    const RtcStream host{kEngineHostStream, RtcUser{QStringLiteral("10001"), QStringLiteral("alice")}};
    // The stream is alice's own in both reports and only the room number differs, so a controller
    // that went by the stream id alone would fail here.
    rig.engine->reportStreamUpdate(QStringLiteral("live_2048"), RtcUpdateType::Add, {host});
    // There is no condition to wait for when nothing should change, so half a second goes by to
    // let a wrongly accepted report show itself.
    rig.pass(500);
    QVERIFY(room->streamIds().isEmpty());
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
    // The same report for this room counts.
    rig.engine->reportStreamUpdate(kEngineRoomNo, RtcUpdateType::Add, {host});
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::living; }));
    QCOMPARE(room->streamIds(), QStringList{kEngineHostStream});
}

// Bob enters before alice publishes, so the room starts out waiting and without a start time. From
// there only the host's stream may move the phase, in both directions.
void LiveRoomEngineTest::hostStreamMovesWaitingAndLiving() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
    QVERIFY(!room->startTime().has_value());

    // Puts a second between the entry and the stream's arrival. A start time taken from the entry
    // would then fall short of the arrival time and fail the comparison below.
    rig.pass(1'000);
    const qint64 arrived = rig.clock().nowMs();
    auto alice = rig.peer(QString::number(liverig::kAlice), kEngineRoomNo, kEngineHostStream);
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::living; }));
    QVERIFY(room->startTime().has_value());
    QVERIFY(room->startTime()->toMSecsSinceEpoch() >= arrived);
    // Waited for apart from the phase: the room being live does not by itself show that the engine
    // was asked to play the host.
    QVERIFY(rig.settle([&] { return rig.engine->playingStreams().contains(kEngineHostStream); }));

    // A guest's stream coming and going leaves the phase as it is.
    auto carol = rig.peer(QString::number(liverig::kCarol), kEngineRoomNo, kEngineGuestStream);
    QVERIFY(rig.settle([&] { return room->streamIds().contains(kEngineGuestStream); }));
    QCOMPARE(room->phase(), LiveRoomPhase::living);

    QCOMPARE(rig.outcome(alice->stopPublishingStream()), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::waiting; }));
    QVERIFY(rig.settle([&] { return !rig.engine->playingStreams().contains(kEngineHostStream); }));
    // The guest leaves after the host, so a guest's stream is also seen going while the room
    // waits, and the phase must not move then either.
    QCOMPARE(rig.outcome(carol->stopPublishingStream()), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->streamIds().contains(kEngineGuestStream); }));
    QCOMPARE(room->phase(), LiveRoomPhase::waiting);
}

// The off marks are kept by stream id and have to go with the stream. Left behind, they would show
// a guest who comes back under the same id as off before any new report about the devices.
void LiveRoomEngineTest::removedStreamsLeaveTheOffSets() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Carol's engine is set up step by step on the rig's network, which lets her camera and
    // microphone be off before the stream is first published. Declared after the rig, she is also
    // destroyed before it.
    auto carol = std::make_unique<LoopbackRtcEngine>(rig.network);
    QCOMPARE(rig.outcome(carol->createEngine(RtcEngineProfile{1, RtcScenario::Broadcast, QString(), false})),
             QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(carol->loginRoom(
                 kEngineRoomNo, RtcUser{QStringLiteral("10003"), QStringLiteral("carol")}, RtcRoomConfig{})),
             QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(carol->enableCamera(false)), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(carol->muteMicrophone(true)), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(carol->startPublishingStream(kEngineGuestStream)), QStringLiteral("<ok>"));
    // The device states reach the players of the stream: the controller's view plays only the host, so ask
    // the engine to play the guest too, as a seat would.
    QCOMPARE(rig.outcome(rig.engine->startPlayingStream(kEngineGuestStream, std::nullopt)),
             QStringLiteral("<ok>"));
    // Both marks must be seen set first, or the checks after the removal would pass on sets that
    // were never filled.
    QVERIFY(rig.settle(
        [&] { return room->isCameraOff(kEngineGuestStream) && room->isMicOff(kEngineGuestStream); }));

    QCOMPARE(rig.outcome(carol->stopPublishingStream()), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->streamIds().contains(kEngineGuestStream); }));
    // Neither mark is waited for: as soon as the stream is gone from the list, its marks must be
    // gone too.
    QVERIFY(!room->isCameraOff(kEngineGuestStream));
    QVERIFY(!room->isMicOff(kEngineGuestStream));
}

// The first column decides which plays the engine refuses, the second is how many times the host's
// stream is played in all, and the third whether it is playing at the end.
void LiveRoomEngineTest::playFailureFallsBackOnce_data() {
    QTest::addColumn<bool>("lowLatencyOnly");
    QTest::addColumn<int>("plays");
    QTest::addColumn<bool>("playing");
    // Refused on the low-latency resource only: played again once with the default, and that holds.
    QTest::newRow("low latency refused") << true << 2 << true;
    // Refused everywhere: the one fallback fails too and is only logged.
    QTest::newRow("every play refused") << false << 2 << false;
}

void LiveRoomEngineTest::playFailureFallsBackOnce() {
    QFETCH(bool, lowLatencyOnly);
    QFETCH(int, plays);
    QFETCH(bool, playing);
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // rig.engine is null until something creates the engine, so it is created ahead of the entry
    // here. Otherwise there would be nothing to set the refusal on before the first play.
    QCOMPARE(rig.outcome(RtcEngineService::instance().ensureEngine(rig.live.service().rtcTokens().appId())),
             QStringLiteral("<ok>"));
    rig.engine->refusePlays(kEngineHostStream, 1004020, lowLatencyOnly);
    // Alice publishes before bob enters, so his entry already finds the stream and the first play
    // meets the refusal set above.
    auto alice = rig.peer(QString::number(liverig::kAlice), kEngineRoomNo, kEngineHostStream);
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Checked without waiting: the host's stream was in the room before the entry, and a refused
    // play does not hold the phase back.
    QCOMPARE(room->phase(), LiveRoomPhase::living);
    QVERIFY(rig.settle([&] { return room->lowLatencyFailed(kEngineHostStream); }));
    // Leaves time for a third play, should the fallback be tried more than once.
    rig.pass(2'000);
    QCOMPARE(engineCallsStarting(*rig.engine, QStringLiteral("startPlayingStream(") + kEngineHostStream),
             plays);
    // The same count with the view in the prefix. Both being 2 means that the fallback was given a
    // view as well, not only the first play.
    QCOMPARE(engineCallsStarting(*rig.engine, QStringLiteral("startPlayingStream(") + kEngineHostStream +
                                                  QStringLiteral(", view=")),
             plays);
    QCOMPARE(rig.engine->playingStreams().contains(kEngineHostStream), playing);
    // The first play asked for the low-latency resource, the fallback for the default.
    QCOMPARE(rig.engine->calls().filter(QStringLiteral(", lowLatency)")).size(), 1);
}

// The answer depends on the controller's role and needs no stream to be present: nobody publishes
// here. The host gets no configuration for a guest's stream, nor for one of another room.
void LiveRoomEngineTest::playConfigurationByRole() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* host = rig.host();
    QCOMPARE(rig.outcome(host->prepareHost()), QStringLiteral("<ok>"));
    QVERIFY(!host->playerConfigOf(kEngineGuestStream).has_value());
    QVERIFY(!host->playerConfigOf(QStringLiteral("live_2048_10005")).has_value());
    // This viewer is made in alice's own session and does not enter the room, so what differs from
    // the checks above is the role and not the login.
    LiveRoomController* viewer = LiveRoomController::viewer(rig.services(), liverig::kAliceRoom, host);
    const std::optional<RtcPlayerConfig> config = viewer->playerConfigOf(kEngineHostStream);
    // QVERIFY returns from the test when it fails, so the optional is only read below when it
    // holds a value.
    QVERIFY(config.has_value());
    QCOMPARE(config->resourceMode, RtcStreamResourceMode::OnlyLowLatency);
}

void LiveRoomEngineTest::kickOutEndsTheRoomAndItsRenewal() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Checked before the kick-out, so the missing expiry further down means the renewal was
    // dropped and not that none was ever kept.
    QVERIFY(RtcTokenRenewer::expiryOf(kEngineRoomNo).has_value());
    rig.engine->kickOut();
    QVERIFY(rig.settle([&] { return room->phase() == LiveRoomPhase::ended; }));
    QCOMPARE(room->endMessage().value_or(QString()), QStringLiteral("您已被移出直播间"));
    // No renewal is kept for a room the engine was put out of.
    QVERIFY(!RtcTokenRenewer::expiryOf(kEngineRoomNo).has_value());
    rig.engine->clearCalls();
    // The chat room is left after the phase has already ended, so this is waited for on its own
    // before the second report is sent.
    QVERIFY(rig.settle([&] { return !room->imJoined(); }));
    // A second kick-out report changes nothing.
    rig.engine->kickOut();
    rig.pass(500);
    QCOMPARE(room->endMessage().value_or(QString()), QStringLiteral("您已被移出直播间"));
    // Counts from the clearCalls above, so it covers the leaving of the chat room and the second
    // report.
    QCOMPARE(engineCallsStarting(*rig.engine, QStringLiteral("logoutRoom")), 0);
}

void LiveRoomEngineTest::kickOutDuringTheEntryStaysEnded() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    // Tokens take 3 s, so the entry is still joining the chat room when the engine puts the user out.
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/zego/token")), 3'000);
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    // The probe holds the entry as a running task, where rig.enter would see it through, so the
    // test can act in the middle of it.
    TaskProbe<void> entering(room->enterAsViewer());
    // The engine pointer is tested first because the entry is what creates the engine. Once a room
    // id is there, the kick-out has a room to put the user out of.
    QVERIFY(rig.settle([&] { return rig.engine && rig.engine->roomId().has_value(); }));
    rig.engine->kickOut();
    QVERIFY(rig.settle([&] { return entering.isDone(); }));
    // The rest of the entry runs on after the kick-out and must not write waiting or living over
    // the ended phase.
    QCOMPARE(room->phase(), LiveRoomPhase::ended);
    QCOMPARE(room->endMessage().value_or(QString()), QStringLiteral("您已被移出直播间"));
}

// Goes through the three states a manual reconnect can meet. Connected or still reconnecting, it
// returns without a login; only after the connection has failed does it log in again.
void LiveRoomEngineTest::networkStatesAndManualReconnect() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    LineLog log(room);
    QVERIFY(rig.enter(room));
    log.clear();

    // Nothing to reconnect while connected.
    rig.engine->clearCalls();
    QCOMPARE(rig.outcome(room->reconnect()), QStringLiteral("<ok>"));
    QCOMPARE(engineCallsStarting(*rig.engine, QStringLiteral("loginRoom")), 0);

    rig.engine->interrupt();
    QVERIFY(rig.settle([&] { return room->netState() == LiveNetState::reconnecting; }));
    QCOMPARE(rig.outcome(room->reconnect()), QStringLiteral("<ok>"));
    // The calls were last cleared before the first reconnect, so this zero covers both attempts.
    // While the engine is trying by itself, a second login would get in its way.
    QCOMPARE(engineCallsStarting(*rig.engine, QStringLiteral("loginRoom")), 0);
    // restore(true) brings the interrupted connection back, while restore(false) below gives it up
    // and leaves the room's state at failed.
    rig.engine->restore(true);
    QVERIFY(rig.settle([&] { return room->netState() == LiveNetState::connected; }));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("网络已恢复")});

    rig.engine->interrupt();
    rig.engine->restore(false);
    QVERIFY(rig.settle([&] { return room->netState() == LiveNetState::failed; }));
    // The engine is out of the room after a failure, which is why the reconnect has to log in and
    // cannot just wait.
    QCOMPARE(rig.engine->roomId(), std::nullopt);
    QCOMPARE(rig.outcome(room->reconnect()), QStringLiteral("<ok>"));
    QCOMPARE(room->netState(), LiveNetState::connected);
    QVERIFY(!room->reconnecting());
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(kEngineRoomNo));
    // The failure adds no line of its own: the log goes from the first recovery straight to the
    // manual one.
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("网络已恢复"), QStringLiteral("已重新连接")}));

    // A reconnect whose login is refused reports its own failure and stays failed.
    rig.engine->interrupt();
    rig.engine->restore(false);
    QVERIFY(rig.settle([&] { return room->netState() == LiveNetState::failed; }));
    rig.engine->failLogin(1002001);
    // The viewer gets the room's own text, not the engine's error code. The busy flag checked
    // below must drop on this path too, as it did after the success.
    QCOMPARE(rig.outcome(room->reconnect()), QStringLiteral("重连失败，请检查网络后重试"));
    QCOMPARE(room->netState(), LiveNetState::failed);
    QVERIFY(!room->reconnecting());
}

void LiveRoomEngineTest::hostReconnectPublishesAgain() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(room->startLive(QString())), QStringLiteral("<ok>"));
    rig.engine->interrupt();
    rig.engine->restore(false);
    QVERIFY(rig.settle([&] { return room->netState() == LiveNetState::failed; }));
    // The failed connection takes the published stream along with the room. Logging in alone would
    // leave the host in the room with nothing sent, so the reconnect has to publish as well.
    QCOMPARE(rig.engine->publishedStreamId(), std::nullopt);
    QCOMPARE(rig.outcome(room->reconnect()), QStringLiteral("<ok>"));
    QCOMPARE(rig.engine->roomId(), std::optional<QString>(kEngineRoomNo));
    QCOMPARE(rig.engine->publishedStreamId(), std::optional<QString>(kEngineHostStream));
    QCOMPARE(room->phase(), LiveRoomPhase::living);
}

void LiveRoomEngineTest::blurNoticeFollowsTheEngine() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    QVERIFY(room->mediaSettings());
    // Set before the update, so that switching the blur on meets this error.
    rig.engine->setSegmentationError(1000);
    LiveAvConfig av = room->pushConfig().av;
    av.blur = LiveBackgroundBlur::medium;
    // The update itself succeeds. The error comes separately through the engine's report, so the
    // notice is waited for afterwards.
    QCOMPARE(rig.outcome(room->mediaSettings()->updateAvConfig(av)), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->blurError().has_value(); }));
    QCOMPARE(*room->blurError(), QStringLiteral("当前版本暂不支持背景虚化"));
    // The configuration now asks for medium blur, yet it does not count as active: the engine's
    // report decides, not the setting.
    QVERIFY(!room->blurActive());
    // A later report without an error clears it.
    rig.engine->setSegmentationError(0);
    av.blur = LiveBackgroundBlur::high;
    QCOMPARE(rig.outcome(room->mediaSettings()->updateAvConfig(av)), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->blurError().has_value(); }));
    // Not waited for: the report that clears the error must also have made the blur active.
    QVERIFY(room->blurActive());
}

// The moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
// Without it the class's meta-object code would be missing at link time.
PELORA_TEST_MAIN(LiveRoomEngineTest)
#include "live_room_engine_test.moc"

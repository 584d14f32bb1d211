// Co-hosting in a live room on the manual clock: applying, going on and off the mic, the co-host events, the
// host's answers, the own microphone and the seats, against the local service's live desk, the rooms'
// messaging and a loopback engine.

#include "live/live_session_rig.h"
#include "live/live_stream_view_manager.h"
#include "main/test_registry.h"

#include <QTest>

using livesession::LineLog;
using livesession::SessionRig;

namespace {

// Drives a live room controller through co-hosting and checks four things after each step: the
// phase, the screen lines, the loopback engine's state and the requests the service received. Most
// tests open a viewer's room first, go on the mic through an auto-accepting service if they need
// it, then clear the line log and act. Events are posted through the service's live desk and
// arrive later, so a test waits for a condition before it compares. Where nothing should happen
// there is no condition to wait for, and the tests let clock time pass instead. The ids below
// spell out what the service builds from alice's room 1024, alice 10001 and carol 10003.
const QString kCoRoomNo = QStringLiteral("live_1024");
const QString kCoHostStream = QStringLiteral("live_1024_10001");
const QString kCoCarolStream = QStringLiteral("live_1024_co_10003");

// Alice's room started through the service, its host stream published by a bare engine, and carol (who may
// co-host) entered as a viewer.
struct CoViewerWorld {
    // Declared first so that it is destroyed last: alice's engine goes away while the rig it came
    // from is still there.
    SessionRig rig;
    // Owned here because the host stream must stay published for the whole test; stays null when
    // open is told that the host does not publish.
    std::unique_ptr<LoopbackRtcEngine> alice;
    // Not owned, and null until open reaches its last step, so onMic and the tests may use it only
    // after open returned true.
    LiveRoomController* room = nullptr;

    // Signs `account` in, has alice start the room, then enters it as that account. The host
    // stream is published before the viewer enters, so it is already in the room when the
    // controller joins. Returns false as soon as a step fails, and also when the room was entered
    // but is not living.
    bool open(const QString& account = QStringLiteral("carol"), bool hostPublishes = true) {
        if (!rig.start(account) || !rig.startRoomAs(QStringLiteral("alice"), account)) {
            return false;
        }
        if (hostPublishes) {
            alice = rig.peer(QString::number(liverig::kAlice), kCoRoomNo, kCoHostStream);
        }
        room = rig.viewer(liverig::kAliceRoom);
        return rig.enter(room) && room->phase() == LiveRoomPhase::living;
    }

    // Carol's application, accepted at once by the service.
    bool onMic() {
        // The switch stays on afterwards, so any later application in the same test is accepted at
        // once too.
        rig.desk().setCoHostAutoAccept(true);
        // The phase must be onMic as soon as the application returns, with no waiting. Only the
        // engine's published stream is waited for, so a true result means carol's stream id is
        // really the one being published.
        return rig.outcome(room->applyCoHost()) == u"<ok>" && room->coHostPhase() == LiveCoHostPhase::onMic &&
               rig.settle([&] { return rig.engine->publishedStreamId() == kCoCarolStream; });
    }
};

// Flattens seats to text so that one comparison covers their order, their streams and which one is
// local. Carol on the mic beside alice gives "live_1024_10001", "local:live_1024_co_10003".
QStringList coSeatIds(const QList<LiveStreamSeat>& seats) {
    QStringList ids;
    for (const LiveStreamSeat& seat : seats) {
        ids.append((seat.isLocal ? QStringLiteral("local:") : QString()) + seat.streamId);
    }
    return ids;
}

// The engine's plays of `streamId` in its call log, each as logged.
QStringList coPlays(const LoopbackRtcEngine& engine, const QString& streamId) {
    QStringList plays;
    for (const QString& call : engine.calls()) {
        // A start is logged with more arguments after the stream id and a stop with the id alone,
        // hence the comma in one prefix and the closing bracket in the other. Matching that
        // character also keeps out a longer id that begins with `streamId`.
        if (call.startsWith(QStringLiteral("startPlayingStream(") + streamId + u',') ||
            call.startsWith(QStringLiteral("stopPlayingStream(") + streamId + u')')) {
            plays.append(call);
        }
    }
    return plays;
}

// Builds the accept event as an event object; the caller passes its type and data on to the desk.
// The nickname is always "carol", whatever `playerId` is.
LiveImEvent coAcceptEvent(qint64 coHostId, qint64 playerId, const QString& streamId) {
    return LiveImEvent(QStringLiteral("live_cohost_accept"),
                       liverig::Json{{"coHostId", coHostId},
                                     {"targetId", playerId},
                                     {"nickName", "carol"},
                                     {"streamId", streamId.toStdString()}});
}

// A running battle of alice's room (inviter) against erin's, as the service sends it.
liverig::Json coBattle(double aliceScore, double erinScore, const QString& erinStream) {
    // Both sides have the same fields, and the scores stay doubles so that a test can send 10.5
    // and look at the rounding. Alice's nickname here differs from the "Nick alice" her account
    // has, so a seat's name shows which source it was taken from. An empty `erinStream` gives an
    // opponent without a stream.
    const auto side = [](qint64 roomId, qint64 hostId, const QString& stream, const char* nick,
                         double score) {
        return liverig::Json{{"roomId", roomId}, {"hostId", hostId}, {"streamId", stream.toStdString()},
                             {"nickName", nick}, {"avatar", ""},     {"score", score}};
    };
    return liverig::Json{
        {"pkId", 41},
        {"status", 2},
        {"inviter", side(liverig::kAliceRoom, liverig::kAlice, kCoHostStream, "安琪", aliceScore)},
        {"invitee", side(liverig::kErinRoom, liverig::kErin, erinStream, "艺琳", erinScore)},
        {"winnerHostId", 0},
        {"fightRemainMs", 60'000}};
}

} // namespace

// QtTest runs each slot without the _data suffix once per row of its _data slot, or once if there
// is none. The class keeps no fields: each run builds its own rig on the stack, so rows pass
// nothing to each other through it.
class LiveRoomCoHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applyRefusals_data();
    void applyRefusals();
    void twoQuickAppliesSendOneRequest();
    void applyAnswer_data();
    void applyAnswer();
    void goingOnMicReplaysTheHostWithTheDefaultPlay();
    void failedPublishLeavesTheMic();
    void failedLeaveStillLeaves_data();
    void failedLeaveStillLeaves();
    void acceptGoesOnlyForMyWaitingApplication_data();
    void acceptGoesOnlyForMyWaitingApplication();
    void endEvent_data();
    void endEvent();
    void toggleMicChangesOnlyWhatTheEngineTook();
    void leavingTheRoomEndsTheCoHosting_data();
    void leavingTheRoomEndsTheCoHosting();
    void applicationAnsweredAfterTheLeaveIsWithdrawn_data();
    void applicationAnsweredAfterTheLeaveIsWithdrawn();
    void hostAnswersRequests();
    void rightsStayTheService();
    void fiveGuestsKeepFourSeats_data();
    void fiveGuestsKeepFourSeats();
    void seatNames_data();
    void seatNames();
    void battleSeats_data();
    void battleSeats();
};

// Each row breaks one condition and leaves the other two met, so the text tells which check
// refused.
void LiveRoomCoHostTest::applyRefusals_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("living");
    QTest::addColumn<bool>("messaging");
    QTest::addColumn<QString>("text");
    QTest::newRow("no co-host right")
        << QStringLiteral("bob") << true << true << QStringLiteral("暂无连麦权限，请联系客服开通");
    QTest::newRow("host not live") << QStringLiteral("carol") << false << true
                                   << QStringLiteral("主播未开播，暂时无法连麦");
    QTest::newRow("no chat room") << QStringLiteral("carol") << true << false
                                  << QStringLiteral("聊天室未连接，无法连麦");
}

// All three refusals are made before anything is sent: the caller gets the text as a failure, the
// service sees no application, and the room is neither applying nor busy afterwards.
void LiveRoomCoHostTest::applyRefusals() {
    QFETCH(QString, account);
    QFETCH(bool, living);
    QFETCH(bool, messaging);
    QFETCH(QString, text);
    SessionRig rig;
    QVERIFY(rig.start(account));
    if (living) {
        QVERIFY(rig.startRoomAs(QStringLiteral("alice"), account));
    } else {
        // The service lets carol co-host in a room that is not live yet.
        rig.knobs().amendResult(SessionRig::route(QStringLiteral("/live/enter")),
                                liverig::Json{{"canCoHost", true}});
    }
    if (!messaging) {
        // A factory that returns null leaves the room without a messaging client. It has to be set
        // before the room is entered, and entering still succeeds without the chat room.
        rig.im.setClientFactory([](qint64) { return std::unique_ptr<RoomMessagingClient>(); });
    }
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // Confirms that the row reached the state it is about; otherwise the refusal could come from a
    // different condition than the one named.
    QCOMPARE(room->phase(), living ? LiveRoomPhase::living : LiveRoomPhase::waiting);
    QCOMPARE(rig.outcome(room->applyCoHost()), text);
    QCOMPARE(rig.requests(QStringLiteral("/live/cohost/apply")), 0);
    QCOMPARE(room->coHostPhase(), LiveCoHostPhase::none);
    QVERIFY(!room->coBusy());
}

// The second call comes while the first request is still out. It finishes at once, without an
// error and without a request of its own, so a double tap costs nothing and shows nothing.
void LiveRoomCoHostTest::twoQuickAppliesSendOneRequest() {
    CoViewerWorld world;
    QVERIFY(world.open());
    LineLog log(world.room);
    log.clear();
    TaskProbe<void> first(world.room->applyCoHost());
    // The task runs up to its first suspension as soon as it is created, so the busy flag is
    // already set here, before the event loop has turned.
    QVERIFY(world.room->coBusy());
    TaskProbe<void> second(world.room->applyCoHost());
    // Checked without settling: the second call must not wait for the first one's answer.
    QVERIFY(second.isDone());
    QVERIFY(!second.failed());
    QVERIFY(world.rig.settle([&] { return first.isDone(); }));
    QVERIFY(!first.failed());
    QCOMPARE(world.rig.requests(QStringLiteral("/live/cohost/apply")), 1);
    QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::applying);
    QVERIFY(!world.room->coBusy());
    // Exactly one line, so the ignored call did not announce an application either.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("已申请连麦，等待主播同意")});
}

// An accepted answer is enough to go on the mic only if it brings a stream id. In the middle row
// the service accepts but the id is blanked, and the guest stays applying, just as when the host
// has not answered.
void LiveRoomCoHostTest::applyAnswer_data() {
    QTest::addColumn<bool>("autoAccept");
    QTest::addColumn<bool>("blankStream");
    QTest::addColumn<LiveCoHostPhase>("phase");
    QTest::newRow("accepted with a stream") << true << false << LiveCoHostPhase::onMic;
    QTest::newRow("accepted without a stream") << true << true << LiveCoHostPhase::applying;
    QTest::newRow("waiting") << false << false << LiveCoHostPhase::applying;
}

void LiveRoomCoHostTest::applyAnswer() {
    QFETCH(bool, autoAccept);
    QFETCH(bool, blankStream);
    QFETCH(LiveCoHostPhase, phase);
    CoViewerWorld world;
    QVERIFY(world.open());
    world.rig.desk().setCoHostAutoAccept(autoAccept);
    if (blankStream) {
        // Only the answer is changed; the desk itself has still accepted the application.
        world.rig.knobs().amendResult(SessionRig::route(QStringLiteral("/live/cohost/apply")),
                                      liverig::Json{{"streamId", ""}});
    }
    LineLog log(world.room);
    log.clear();
    QCOMPARE(world.rig.outcome(world.room->applyCoHost()), QStringLiteral("<ok>"));
    QCOMPARE(world.room->coHostPhase(), phase);
    // Everything below follows from the phase: publishing, the engine's stream and the on-mic line
    // appear together, or none of them does and the waiting line is shown instead.
    const bool onMic = phase == LiveCoHostPhase::onMic;
    QCOMPARE(world.room->publishing(), onMic);
    QCOMPARE(world.rig.engine->publishedStreamId(), onMic ? std::optional(kCoCarolStream) : std::nullopt);
    QCOMPARE(log.lines().contains(QStringLiteral("你已上麦，正在与主播连麦")), onMic);
    QCOMPARE(log.lines().contains(QStringLiteral("已申请连麦，等待主播同意")), !onMic);
    if (onMic) {
        // The guest publishes the service's stream id with the 540p video, camera on and microphone open.
        QCOMPARE(world.rig.engine->videoConfig(), std::optional(RtcVideoConfig::preset540P()));
        QVERIFY(world.rig.engine->cameraEnabled());
        QVERIFY(!world.rig.engine->microphoneMuted());
        QVERIFY(!world.room->micMuted());
        QCOMPARE(coSeatIds(world.room->seats()),
                 (QStringList{kCoHostStream, QStringLiteral("local:") + kCoCarolStream}));
        QVERIFY(world.rig.network.streamsIn(kCoRoomNo).contains(kCoCarolStream));
    }
}

// A guest on the mic must hear the host through the default play rather than the low-latency one.
// The engine's call log shows the change as a stop followed by a new start of the same stream.
void LiveRoomCoHostTest::goingOnMicReplaysTheHostWithTheDefaultPlay() {
    CoViewerWorld world;
    QVERIFY(world.open());
    // Playing starts some time after the room is entered, so the log is read only once the host
    // stream is playing.
    QVERIFY(world.rig.settle([&] { return world.rig.engine->playingStreams().contains(kCoHostStream); }));
    // Off the mic the host is played from the low-latency resource.
    const QStringList before = coPlays(*world.rig.engine, kCoHostStream);
    QCOMPARE(before.size(), 1);
    QVERIFY2(before.first().endsWith(QStringLiteral(", lowLatency)")), qPrintable(before.first()));
    // With the first play dropped from the log, the two calls counted below can only be the ones
    // made by going on the mic.
    world.rig.engine->clearCalls();
    QVERIFY(world.onMic());
    // Both conditions are needed: the stream also counts as playing before the switch begins, and
    // the two log entries show that the stop and the new start have both been made.
    QVERIFY(world.rig.settle([&] {
        return world.rig.engine->playingStreams().contains(kCoHostStream) &&
               coPlays(*world.rig.engine, kCoHostStream).size() == 2;
    }));
    const QStringList after = coPlays(*world.rig.engine, kCoHostStream);
    QCOMPARE(after.first(), QStringLiteral("stopPlayingStream(") + kCoHostStream + u')');
    QVERIFY2(after.last().startsWith(QStringLiteral("startPlayingStream(") + kCoHostStream + u',') &&
                 !after.last().contains(QStringLiteral("lowLatency")),
             qPrintable(after.last()));
    // The token is renewed before the guest publishes.
    const QStringList calls = world.rig.engine->calls();
    const qsizetype renewed = calls.indexOf(QStringLiteral("renewToken(") + kCoRoomNo + u')');
    const qsizetype published =
        calls.indexOf(QStringLiteral("startPublishingStream(") + kCoCarolStream + u')');
    // indexOf gives -1 for a missing call. Without this check a renewal that never happened would
    // still satisfy `published > renewed`.
    QVERIFY(renewed >= 0);
    QVERIFY(published > renewed);
    QCOMPARE(coSeatIds(world.room->seats()),
             (QStringList{kCoHostStream, QStringLiteral("local:") + kCoCarolStream}));
}

void LiveRoomCoHostTest::failedPublishLeavesTheMic() {
    CoViewerWorld world;
    QVERIFY(world.open());
    // Set after the room is open and before the application, so that it hits the guest's own
    // publish.
    world.rig.engine->failNextCall(QStringLiteral("startPublishingStream"));
    world.rig.desk().setCoHostAutoAccept(true);
    LineLog log(world.room);
    log.clear();
    // Going on the mic reports its failure on the screen, not to the caller.
    QCOMPARE(world.rig.outcome(world.room->applyCoHost()), QStringLiteral("<ok>"));
    // The failed publish is undone completely: the phase goes back to none, and the camera that
    // going on the mic turns on is off again.
    QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::none);
    QVERIFY(!world.room->publishing());
    QVERIFY(!world.rig.engine->publishedStreamId().has_value());
    QVERIFY(!world.rig.engine->cameraEnabled());
    // The service's accept and end events, whenever they come, add nothing.
    world.rig.pass(1'000);
    QVERIFY2(log.lines().size() == 1, qPrintable(log.lines().join(u'|')));
    QVERIFY2(log.lines().first().startsWith(QStringLiteral("上麦失败：")), qPrintable(log.lines().first()));
    // The service is told the co-hosting ended, and the seats are the host's alone again.
    QCOMPARE(world.rig.requests(QStringLiteral("/live/cohost/end")), 1);
    QCOMPARE(coSeatIds(world.room->seats()), QStringList{kCoHostStream});
}

// The two ways a leave request can fail: the service says no and keeps the co-hosting, or it ends
// it and the caller never learns so.
void LiveRoomCoHostTest::failedLeaveStillLeaves_data() {
    QTest::addColumn<bool>("served");
    QTest::newRow("refused") << false;
    QTest::newRow("answer lost") << true;
}

// The guest must get off the mic whatever becomes of the request. The error still reaches the
// caller, but the phase, the stream, the seats and the single line are those of a leave that
// worked.
void LiveRoomCoHostTest::failedLeaveStillLeaves() {
    CoViewerWorld world;
    QVERIFY(world.open());
    QVERIFY(world.onMic());
    QFETCH(bool, served);
    const QString endRoute = SessionRig::route(QStringLiteral("/live/cohost/end"));
    if (served) {
        // The service ends the co-hosting and sends its event, but the answer is lost.
        world.rig.knobs().dropReplies(endRoute, 1);
    } else {
        world.rig.knobs().refuse(endRoute, QStringLiteral("下麦暂时不可用"));
    }
    LineLog log(world.room);
    log.clear();
    const QString outcome = world.rig.outcome(world.room->leaveCoHost());
    // A refusal carries the service's own text, so it is compared exactly; a lost answer has no
    // fixed text, so any failure will do.
    QVERIFY2(served ? outcome != u"<ok>" : outcome == u"下麦暂时不可用", qPrintable(outcome));
    // The service's own end event, whenever it comes, adds no second line.
    world.rig.pass(1'000);
    QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::none);
    QVERIFY(!world.room->publishing());
    QVERIFY(!world.rig.engine->publishedStreamId().has_value());
    QVERIFY(!world.room->coBusy());
    QCOMPARE(log.lines(), QStringList{QStringLiteral("你已下麦")});
    QCOMPARE(coSeatIds(world.room->seats()), QStringList{kCoHostStream});
    // Looks for carol herself instead of an empty list: after a refusal the service still has her
    // on the mic, and this room must have dropped her all the same.
    for (const LiveCoHost& guest : world.room->coHostsOnMic()) {
        QVERIFY(guest.playerId != liverig::kCarol);
    }
}

// All four events name carol as the target and carry a stream id. What decides is whether she is
// waiting right now and whether the id is that of the application she is waiting on.
void LiveRoomCoHostTest::acceptGoesOnlyForMyWaitingApplication_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("ownId");
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("my waiting application") << QStringLiteral("apply") << true << true;
    QTest::newRow("after a cancel") << QStringLiteral("apply, cancel") << true << false;
    QTest::newRow("never applied") << QString() << true << false;
    QTest::newRow("another application's id") << QStringLiteral("apply") << false << false;
}

// `before` is a small script: text beginning with "apply" applies, and text ending in "cancel"
// then cancels. An empty one does neither.
void LiveRoomCoHostTest::acceptGoesOnlyForMyWaitingApplication() {
    QFETCH(QString, before);
    QFETCH(bool, ownId);
    QFETCH(bool, goesOn);
    CoViewerWorld world;
    QVERIFY(world.open());
    // Used as it is only by the row that never applied; the other rows replace it with the id the
    // service gave.
    qint64 coHostId = 777;
    if (before.startsWith(QStringLiteral("apply"))) {
        QCOMPARE(world.rig.outcome(world.room->applyCoHost()), QStringLiteral("<ok>"));
        QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::applying);
        const QList<liverig::SeenRequest> applies = world.rig.live.seen(QStringLiteral("/live/cohost/apply"));
        QCOMPARE(applies.size(), 1);
        QVERIFY(world.rig.settle([&] { return !world.rig.desk().outbox().empty(); }));
        // The application's id is read from the event the service sent to the room. If there were
        // several such events, the last one would count.
        for (const localsvc::LiveDesk::Event& event : world.rig.desk().outbox()) {
            if (event.type == u"live_cohost_apply") {
                coHostId = event.data["coHostId"].get<qint64>();
            }
        }
        if (!ownId) {
            // One more than the real id gives an accept for another application, though it is
            // addressed to the same player.
            ++coHostId;
        }
    }
    if (before.endsWith(QStringLiteral("cancel"))) {
        // After this the id is still the one carol was given, so the late accept matches in
        // everything except that she no longer waits.
        QCOMPARE(world.rig.outcome(world.room->cancelCoHost()), QStringLiteral("<ok>"));
        QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::none);
    }
    LineLog log(world.room);
    log.clear();
    const LiveImEvent accept = coAcceptEvent(coHostId, liverig::kCarol, kCoCarolStream);
    world.rig.desk().postEvent(liverig::kAliceRoom, accept.type(), accept.data());
    if (goesOn) {
        QVERIFY(world.rig.settle([&] { return world.room->publishing(); }));
        QCOMPARE(world.room->coHostPhase(), LiveCoHostPhase::onMic);
        QCOMPARE(world.rig.engine->publishedStreamId(), std::optional(kCoCarolStream));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("你已上麦，正在与主播连麦")});
        return;
    }
    // There is nothing to wait for when the event is ignored, so two seconds of clock time give it
    // the chance to arrive and do harm.
    world.rig.pass(2'000);
    QVERIFY(!world.room->publishing());
    QVERIFY(!world.rig.engine->publishedStreamId().has_value());
    // An ignored accept leaves the phase alone: the row with the wrong id is still applying, and
    // the other two are at none.
    QCOMPARE(world.room->coHostPhase(),
             before == u"apply" ? LiveCoHostPhase::applying : LiveCoHostPhase::none);
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(coSeatIds(world.room->seats()), QStringList{kCoHostStream});
}

// The line depends on who is named and, for carol, on the reason: "hangup" blames the host, while
// "leave" reads like her own leaving. An end that names someone else must not touch her.
void LiveRoomCoHostTest::endEvent_data() {
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("stillOnMic");
    QTest::newRow("the host hangs me up")
        << liverig::kCarol << QStringLiteral("hangup") << QStringLiteral("主播结束了与你的连麦") << false;
    QTest::newRow("I left elsewhere")
        << liverig::kCarol << QStringLiteral("leave") << QStringLiteral("你已下麦") << false;
    QTest::newRow("another guest") << qint64(20001) << QStringLiteral("hangup")
                                   << QStringLiteral("dave 下麦了") << true;
}

// Two guests are on the mic before the event, carol and dave, and one after it in every row. The
// rows differ in which of them remains.
void LiveRoomCoHostTest::endEvent() {
    QFETCH(qint64, target);
    QFETCH(QString, reason);
    QFETCH(QString, line);
    QFETCH(bool, stillOnMic);
    CoViewerWorld world;
    QVERIFY(world.open());
    QVERIFY(world.onMic());
    // Dave's accept brings his nickname, which the end event does not, so the line "dave 下麦了" can
    // only take its name from here.
    world.rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_cohost_accept"),
                               liverig::Json{{"coHostId", 900}, {"targetId", 20001}, {"nickName", "dave"}});
    QVERIFY(world.rig.settle([&] { return world.room->coHostsOnMic().size() == 2; }));
    LineLog log(world.room);
    log.clear();
    world.rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_cohost_end"),
                               liverig::Json{{"targetId", target}, {"reason", reason.toStdString()}});
    // Waits for the list first and for the engine second, because taking carol off the mic also
    // means stopping her stream.
    QVERIFY(world.rig.settle([&] { return world.room->coHostsOnMic().size() == 1; }));
    QVERIFY(world.rig.settle([&] { return world.room->publishing() == stillOnMic; }));
    QCOMPARE(log.lines(), QStringList{line});
    QCOMPARE(world.room->coHostPhase(), stillOnMic ? LiveCoHostPhase::onMic : LiveCoHostPhase::none);
    QCOMPARE(world.rig.engine->publishedStreamId().has_value(), stillOnMic);
    // Dave never publishes, so he has no seat even while he is on the mic: two seats are the host
    // and carol, one is the host alone.
    QCOMPARE(world.room->seats().size(), stillOnMic ? 2 : 1);
    QCOMPARE(world.room->seats().first().streamId, kCoHostStream);
}

// The shown state follows the engine and not the tap. A mute the engine refuses fails to the
// caller and leaves both unmuted, so the next tap mutes instead of undoing something that never
// happened.
void LiveRoomCoHostTest::toggleMicChangesOnlyWhatTheEngineTook() {
    CoViewerWorld world;
    QVERIFY(world.open());
    QVERIFY(world.onMic());
    world.rig.engine->failNextCall(QStringLiteral("muteMicrophone"));
    QVERIFY(world.rig.outcome(world.room->toggleMic()) != u"<ok>");
    QVERIFY(!world.room->micMuted());
    QVERIFY(!world.rig.engine->microphoneMuted());
    QCOMPARE(world.rig.outcome(world.room->toggleMic()), QStringLiteral("<ok>"));
    QVERIFY(world.room->micMuted());
    QVERIFY(world.rig.engine->microphoneMuted());
    // The own seat shows the muted microphone.
    QVERIFY(world.room->seats().last().isLocal);
    QVERIFY(world.room->seats().last().micOff);
    QCOMPARE(world.rig.outcome(world.room->toggleMic()), QStringLiteral("<ok>"));
    QVERIFY(!world.room->micMuted());
    QVERIFY(!world.rig.engine->microphoneMuted());
}

// An application that waits is cancelled and a co-hosting that runs is ended, each by its own
// request. The last row has the service refuse the end.
void LiveRoomCoHostTest::leavingTheRoomEndsTheCoHosting_data() {
    QTest::addColumn<bool>("onMic");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("path");
    QTest::newRow("on the mic") << true << false << QStringLiteral("/live/cohost/end");
    QTest::newRow("applying") << false << false << QStringLiteral("/live/cohost/cancel");
    QTest::newRow("refused end") << true << true << QStringLiteral("/live/cohost/end");
}

void LiveRoomCoHostTest::leavingTheRoomEndsTheCoHosting() {
    QFETCH(bool, onMic);
    QFETCH(bool, refused);
    QFETCH(QString, path);
    CoViewerWorld world;
    QVERIFY(world.open());
    if (onMic) {
        QVERIFY(world.onMic());
    } else {
        QCOMPARE(world.rig.outcome(world.room->applyCoHost()), QStringLiteral("<ok>"));
    }
    if (refused) {
        world.rig.knobs().refuse(SessionRig::route(path), QStringLiteral("暂不可用"));
    }
    // Counted before the leave so that the check below is about this leave alone: one more
    // request, and no second try after a refusal.
    const int sent = world.rig.requests(path);
    // The room is disposed of without waiting for its leave. The rest runs in a task that belongs
    // to no room object, which is why it is fetched from the class and why `room` is not used
    // again.
    world.room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(world.rig.settle([&] { return leaving.isDone(); }));
    QCOMPARE(world.rig.requests(path), sent + 1);
    // Whatever the service said, nothing is published and the engine is back with the call side.
    QVERIFY(!world.rig.engine->publishedStreamId().has_value());
    QVERIFY(!world.rig.engine->roomId().has_value());
    QVERIFY(!LiveRoomController::liveRoomActive());
}

// Which request takes the application back depends on the late answer: a waiting one is cancelled,
// one accepted at once is ended.
void LiveRoomCoHostTest::applicationAnsweredAfterTheLeaveIsWithdrawn_data() {
    QTest::addColumn<bool>("autoAccept");
    QTest::addColumn<QString>("path");
    QTest::newRow("waiting") << false << QStringLiteral("/live/cohost/cancel");
    QTest::newRow("accepted at once") << true << QStringLiteral("/live/cohost/end");
}

// Leaves the room while the application is still on its way. The leave cannot withdraw what it has
// no answer for, so that falls to the application's own task once the answer comes, after the room
// is gone.
void LiveRoomCoHostTest::applicationAnsweredAfterTheLeaveIsWithdrawn() {
    QFETCH(bool, autoAccept);
    QFETCH(QString, path);
    CoViewerWorld world;
    QVERIFY(world.open());
    world.rig.desk().setCoHostAutoAccept(autoAccept);
    world.rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/cohost/apply")), 3'000);
    TaskProbe<void> applying(world.room->applyCoHost());
    // The request has to be at the service before the room goes; otherwise there would be no late
    // answer to withdraw.
    QVERIFY(world.rig.settle([&] { return world.rig.requests(QStringLiteral("/live/cohost/apply")) == 1; }));
    world.room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(world.rig.settle([&] { return leaving.isDone(); }));
    // The leave found no application yet; the late answer is withdrawn at the service, nothing published.
    QCOMPARE(world.rig.requests(path), 0);
    // The limit of 5'000 leaves room for the 3'000 the answer is held back.
    QVERIFY(world.rig.settle([&] { return world.rig.requests(path) == 1; }, 5'000));
    QVERIFY(!world.rig.engine->publishedStreamId().has_value());
    const localsvc::LiveDesk::Event* left = nullptr;
    for (const localsvc::LiveDesk::Event& event : world.rig.desk().outbox()) {
        // Keeps the last cancel or end event and passes over all others. A non-null result shows
        // that the service acted on the withdrawal and did not merely receive it.
        left = event.type == u"live_cohost_cancel" || event.type == u"live_cohost_end" ? &event : left;
    }
    QVERIFY(left);
}

// Goes through the host's side in one room: accept, hang up, reject and reload. The host's lists
// are checked right after each answer without settling, so they must change with the answer and
// not with the event that follows it.
void LiveRoomCoHostTest::hostAnswersRequests() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomController* room = rig.host();
    QVERIFY(rig.outcome(room->prepareHost()) == u"<ok>");
    QVERIFY(rig.outcome(room->startLive(QStringLiteral("连麦夜"))) == u"<ok>");
    QCOMPARE(room->phase(), LiveRoomPhase::living);
    LineLog log(room);
    log.clear();
    // Carol applies with the REST session of her own, then alice's is back.
    const auto applyAs = [&](const QString& account) {
        // Only the REST session changes hands. Alice's room stays open throughout and learns of
        // the application by its event, so callers settle on coRequests afterwards.
        return rig.live.signIn(account) &&
               rig.outcome(LiveApi::coHostApply(liverig::kAliceRoom)) == u"<ok>" &&
               rig.live.signIn(QStringLiteral("alice"));
    };
    QVERIFY(applyAs(QStringLiteral("carol")));
    QVERIFY(rig.settle([&] { return room->coRequests().size() == 1; }));
    QCOMPARE(room->coRequests().first().playerId, liverig::kCarol);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Nick carol 申请连麦")});

    // A copy, because accepting removes the entry from the list it came from.
    const LiveCoHost request = room->coRequests().first();
    QCOMPARE(rig.outcome(room->acceptCoHost(request)), QStringLiteral("<ok>"));
    QVERIFY(room->coRequests().isEmpty());
    QCOMPARE(room->coHostsOnMic().size(), 1);
    QCOMPARE(room->coHostsOnMic().first().playerId, liverig::kCarol);
    QVERIFY(rig.settle([&] { return log.lines().contains(QStringLiteral("Nick carol 上麦了")); }));

    // The guest's stream takes the seat after the host's own.
    auto carol = rig.peer(QString::number(liverig::kCarol), kCoRoomNo, kCoCarolStream);
    QVERIFY(rig.settle([&] { return room->seats().size() == 2; }));
    QCOMPARE(coSeatIds(room->seats()),
             (QStringList{QStringLiteral("local:") + kCoHostStream, kCoCarolStream}));
    QCOMPARE(room->seats().last().name, QStringLiteral("Nick carol"));

    QCOMPARE(rig.outcome(room->hangUpCoHost(liverig::kCarol)), QStringLiteral("<ok>"));
    QVERIFY(room->coHostsOnMic().isEmpty());
    // This JSON type keeps its keys in order and compares that order too, so roomId has to come
    // before playerId here as it does in the request.
    QVERIFY(rig.live.seen(QStringLiteral("/live/cohost/end")).last().body ==
            liverig::Json({{"roomId", liverig::kAliceRoom}, {"playerId", liverig::kCarol}}));

    // A new request is rejected; the reload agrees with the service.
    QVERIFY(applyAs(QStringLiteral("carol")));
    QVERIFY(rig.settle([&] { return room->coRequests().size() == 1; }));
    QCOMPARE(rig.outcome(room->rejectCoHost(room->coRequests().first())), QStringLiteral("<ok>"));
    QVERIFY(room->coRequests().isEmpty());
    QVERIFY(applyAs(QStringLiteral("carol")));
    QVERIFY(rig.settle([&] { return room->coRequests().size() == 1; }));
    // The reload replaces what events have built up, and must arrive at the same picture: one
    // waiting request and nobody on the mic.
    QCOMPARE(rig.outcome(room->refreshCoHosts()), QStringLiteral("<ok>"));
    QCOMPARE(room->coRequests().size(), 1);
    QVERIFY(room->coHostsOnMic().isEmpty());
}

// Bob is only a viewer, so accepting, hanging up and rejecting all fail with the same text and
// leave nobody on the mic.
void LiveRoomCoHostTest::rightsStayTheService() {
    CoViewerWorld world;
    QVERIFY(world.open(QStringLiteral("bob")));
    // Carol's request waits in alice's room.
    QVERIFY(world.rig.live.signIn(QStringLiteral("carol")));
    // Bob's attempts need a real waiting application. With an invented one, the refusals could be
    // about an unknown request instead of about his rights.
    TaskProbe<LiveCoHost> applied(LiveApi::coHostApply(liverig::kAliceRoom));
    QVERIFY(world.rig.settle([&] { return applied.isDone(); }));
    QVERIFY(!applied.failed());
    QVERIFY(world.rig.live.signIn(QStringLiteral("bob")));
    QCOMPARE(world.rig.outcome(world.room->acceptCoHost(applied.value())), QStringLiteral("无权操作"));
    QCOMPARE(world.rig.outcome(world.room->hangUpCoHost(liverig::kCarol)), QStringLiteral("无权操作"));
    QCOMPARE(world.rig.outcome(world.room->rejectCoHost(applied.value())), QStringLiteral("无权操作"));
    QVERIFY(world.room->coHostsOnMic().isEmpty());
}

// Four seats at most, with the host and the own stream placed before the guests. A host is both at
// once and has room for three guests; a guest on the mic uses two seats and has room for two.
void LiveRoomCoHostTest::fiveGuestsKeepFourSeats_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QStringList>("seats");
    QTest::newRow("the host") << true
                              << QStringList{QStringLiteral("local:") + kCoHostStream,
                                             QStringLiteral("g_20001"), QStringLiteral("g_20002"),
                                             QStringLiteral("g_20003")};
    QTest::newRow("a guest on the mic")
        << false
        << QStringList{kCoHostStream, QStringLiteral("local:") + kCoCarolStream, QStringLiteral("g_20001"),
                       QStringLiteral("g_20002")};
}

// Works through the local `room` because `world.room` stays null in the host's branch, where the
// rig is started directly and alice's own controller publishes the host stream.
void LiveRoomCoHostTest::fiveGuestsKeepFourSeats() {
    QFETCH(bool, host);
    QFETCH(QStringList, seats);
    CoViewerWorld world;
    LiveRoomController* room = nullptr;
    if (host) {
        QVERIFY(world.rig.start(QStringLiteral("alice")));
        room = world.rig.host();
        QVERIFY(world.rig.outcome(room->prepareHost()) == u"<ok>");
        QVERIFY(world.rig.outcome(room->startLive(QString())) == u"<ok>");
    } else {
        QVERIFY(world.open());
        QVERIFY(world.onMic());
        room = world.room;
    }
    std::vector<std::unique_ptr<LoopbackRtcEngine>> guests;
    // Published in reverse: the seats order them by stream id.
    for (int i = 5; i >= 1; --i) {
        const QString id = QString::number(20000 + i);
        guests.push_back(world.rig.peer(id, kCoRoomNo, QStringLiteral("g_") + id));
    }
    QVERIFY(world.rig.settle([&] { return room->streamIds().size() >= 5; }));
    QCOMPARE(coSeatIds(room->seats()), seats);
    // The views follow the seats.
    QVERIFY(world.rig.settle([&] {
        QStringList ids = room->views()->streamIds();
        QStringList wanted;
        for (const QString& seat : seats) {
            // The views know plain stream ids, so the six characters of "local:" are cut off. Both
            // lists are sorted because only the set of views matters here, not their order.
            wanted.append(seat.startsWith(QStringLiteral("local:")) ? seat.mid(6) : seat);
        }
        ids.sort();
        wanted.sort();
        return ids == wanted && room->views()->pendingCount() == 0;
    }));
}

// A name comes from the co-host list, looked up by the number of the user who publishes. A listed
// guest without a nickname becomes "用户20001", while a publisher who is not in the list, or whose
// id is no number, is shown by the bare id.
void LiveRoomCoHostTest::seatNames_data() {
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("nickName");
    QTest::addColumn<QString>("name");
    QTest::newRow("a known guest") << QStringLiteral("20001") << QStringLiteral("dave")
                                   << QStringLiteral("dave");
    QTest::newRow("a guest without a name")
        << QStringLiteral("20001") << QString() << QStringLiteral("用户20001");
    QTest::newRow("not a number") << QStringLiteral("guest-x") << QStringLiteral("dave")
                                  << QStringLiteral("guest-x");
    QTest::newRow("no guest known") << QStringLiteral("20002") << QStringLiteral("dave")
                                    << QStringLiteral("20002");
}

// Bob watches without co-hosting, so the room has exactly two seats, the host's and the guest's,
// and the last one is the seat in question.
void LiveRoomCoHostTest::seatNames() {
    QFETCH(QString, userId);
    QFETCH(QString, nickName);
    QFETCH(QString, name);
    CoViewerWorld world;
    QVERIFY(world.open(QStringLiteral("bob")));
    liverig::Json accepted{{"coHostId", 900}, {"targetId", 20001}, {"streamId", "g_20001"}};
    // Without a nickname the field is left out of the event altogether, not sent empty.
    if (!nickName.isEmpty()) {
        accepted["nickName"] = nickName.toStdString();
    }
    world.rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_cohost_accept"), accepted);
    // The guest is in the list before the stream appears, so the seat can be named correctly from
    // its first showing.
    QVERIFY(world.rig.settle([&] { return world.room->coHostsOnMic().size() == 1; }));
    auto guest = world.rig.peer(userId, kCoRoomNo, QStringLiteral("g_") + userId);
    QVERIFY(world.rig.settle([&] { return world.room->seats().size() == 2; }));
    const QList<LiveStreamSeat> seats = world.room->seats();
    QCOMPARE(seats.first().streamId, kCoHostStream);
    // The host's seat is named from the room's host brief.
    QCOMPARE(seats.first().name, QStringLiteral("Nick alice"));
    QCOMPARE(seats.last().name, name);
    QVERIFY(!seats.last().isLocal);
    QCOMPARE(seats.last().team, LiveSeatTeam::None);
    QVERIFY(!seats.last().score.has_value());
}

// Scores are rounded to whole numbers with halves going up for these positive values: 10.5 gives
// 11 and 2.5 gives 3, where rounding to the even neighbour would give 10 and 2. The others go to
// the nearest: 3.4 to 3 and 7.49 to 7. An empty score list marks the row in which the battle
// changes no seats.
void LiveRoomCoHostTest::battleSeats_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<double>("ownScore");
    QTest::addColumn<double>("otherScore");
    QTest::addColumn<QString>("erinStream");
    QTest::addColumn<QStringList>("seats");
    QTest::addColumn<QList<int>>("scores");
    const QString erin = QStringLiteral("live_2048_10005");
    QTest::newRow("the host, halves away from zero")
        << true << 10.5 << 3.4 << erin << QStringList{QStringLiteral("local:") + kCoHostStream, erin}
        << QList<int>{11, 3};
    QTest::newRow("a viewer") << false << 2.5 << 7.49 << erin << QStringList{kCoHostStream, erin}
                              << QList<int>{3, 7};
    QTest::newRow("opponent without a stream: the usual seats")
        << false << 1.0 << 1.0 << QString() << QStringList{kCoHostStream, QStringLiteral("g_20001")}
        << QList<int>{};
}

// A running battle replaces the usual seats with two, this room's host and the opponent. That
// needs the opponent's stream id; without it the room is in the battle all the same, but keeps its
// ordinary seats.
void LiveRoomCoHostTest::battleSeats() {
    QFETCH(bool, host);
    QFETCH(double, ownScore);
    QFETCH(double, otherScore);
    QFETCH(QString, erinStream);
    QFETCH(QStringList, seats);
    QFETCH(QList<int>, scores);
    CoViewerWorld world;
    LiveRoomController* room = nullptr;
    if (host) {
        QVERIFY(world.rig.start(QStringLiteral("alice")));
        room = world.rig.host();
        QVERIFY(world.rig.outcome(room->prepareHost()) == u"<ok>");
        QVERIFY(world.rig.outcome(room->startLive(QString())) == u"<ok>");
    } else {
        QVERIFY(world.open());
        room = world.room;
    }
    // A guest's stream, which a battle does not show.
    auto guest = world.rig.peer(QStringLiteral("20001"), kCoRoomNo, QStringLiteral("g_20001"));
    // The guest must be in the room before the battle starts, or its missing seat would prove
    // nothing.
    QVERIFY(world.rig.settle([&] { return room->streamIds().contains(QStringLiteral("g_20001")); }));
    world.rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_start"),
                               coBattle(ownScore, otherScore, erinStream));
    QVERIFY(world.rig.settle([&] { return room->isInPk(); }));
    const QList<LiveStreamSeat> shown = room->seats();
    // No engine publishes erin's stream in this test, so her seat comes from the battle's data and
    // not from the streams found in the room.
    QCOMPARE(coSeatIds(shown), seats);
    if (scores.isEmpty()) {
        for (const LiveStreamSeat& seat : shown) {
            // The ordinary seats carry no trace of the battle: no side and no score, not even a
            // zero.
            QCOMPARE(seat.team, LiveSeatTeam::None);
            QVERIFY(!seat.score.has_value());
        }
        return;
    }
    // The sides are seen from the room, not from the user: alice is Self for carol, who only
    // watches, just as she is for herself.
    QCOMPARE(shown[0].team, LiveSeatTeam::Self);
    QCOMPARE(shown[1].team, LiveSeatTeam::Opponent);
    QCOMPARE(shown[0].score, std::optional(scores[0]));
    QCOMPARE(shown[1].score, std::optional(scores[1]));
    // The own side is named as this room knows its host; the other side as the battle names it.
    QCOMPARE(shown[0].name, QStringLiteral("Nick alice"));
    QCOMPARE(shown[1].name, QStringLiteral("艺琳"));
    // The views play the opponent's stream and drop the guest's.
    QVERIFY(world.rig.settle([&] {
        const QStringList ids = room->views()->streamIds();
        return ids.contains(erinStream) && !ids.contains(QStringLiteral("g_20001")) &&
               room->views()->pendingCount() == 0;
    }));
}

// The Q_OBJECT class is defined in this source file, so its moc output is included below, where
// the class is already complete.
PELORA_TEST_MAIN(LiveRoomCoHostTest)
#include "live_room_cohost_test.moc"

// The one engine handed between calls and live rooms on the manual clock: a room sets what it relies on
// whatever a call left in the engine, and hands the engine back in the state calls rely on, against the local
// service's live desk, the rooms' messaging and a loopback engine.

#include "live/live_session_rig.h"
#include "main/test_registry.h"

#include <QTest>

using livesession::SessionRig;

namespace {

enum class HandoverRole { host, viewer, guest };

const QString kHandoverRoomNo = QStringLiteral("live_1024");
const QString kHandoverHostStream = QStringLiteral("live_1024_10001");
const QString kHandoverGuestStream = QStringLiteral("live_1024_co_10003");

// One person's side: signed in as the host (alice) or as carol, who may co-host in alice's room.
struct HandoverWorld {
    SessionRig rig;
    std::unique_ptr<LoopbackRtcEngine> alice;
    LiveRoomController* room = nullptr;
    qint64 me = 0;

    bool start(HandoverRole role) {
        me = role == HandoverRole::host ? liverig::kAlice : liverig::kCarol;
        return rig.start(role == HandoverRole::host ? QStringLiteral("alice") : QStringLiteral("carol"));
    }

    // A one-to-one call of the signed-in user through the call side's engine service, hung up again.
    // `muted`: the microphone and the speaker were switched off during the call.
    bool callAndHangUp(CallMediaType media, bool muted) {
        RtcEngineService& service = RtcEngineService::instance();
        const CallSession call{QStringLiteral("c1"),
                               QStringLiteral("call_c1"),
                               rig.live.service().rtcTokens().appId(),
                               QString::number(me),
                               QStringLiteral("t"),
                               media};
        if (rig.outcome(service.loginAndPublish(call)) != u"<ok>") {
            return false;
        }
        if (muted && (rig.outcome(service.setMicrophoneMuted(true)) != u"<ok>" ||
                      rig.outcome(rig.engine->muteSpeaker(true)) != u"<ok>")) {
            return false;
        }
        return rig.outcome(service.hangup()) == u"<ok>";
    }

    // The room opened in `role`: alice live in hers; carol watching it, and on its mic as a guest.
    bool open(HandoverRole role) {
        if (role == HandoverRole::host) {
            room = rig.host();
            return rig.outcome(room->prepareHost()) == u"<ok>" && room->phase() == LiveRoomPhase::preview &&
                   rig.outcome(room->startLive(QStringLiteral("今晚聊聊"))) == u"<ok>" &&
                   room->phase() == LiveRoomPhase::living;
        }
        if (!rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("carol"))) {
            return false;
        }
        alice = rig.peer(QString::number(liverig::kAlice), kHandoverRoomNo, kHandoverHostStream);
        room = rig.viewer(liverig::kAliceRoom);
        if (!rig.enter(room) || room->phase() != LiveRoomPhase::living) {
            return false;
        }
        if (role == HandoverRole::viewer) {
            return true;
        }
        rig.desk().setCoHostAutoAccept(true);
        return rig.outcome(room->applyCoHost()) == u"<ok>" && room->coHostPhase() == LiveCoHostPhase::onMic &&
               rig.settle([&] { return rig.engine->publishedStreamId() == kHandoverGuestStream; });
    }

    bool leave() {
        room->dispose();
        TaskProbe<void> leaving(LiveRoomController::previousLeave());
        return rig.settle([&] { return leaving.isDone(); });
    }
};

} // namespace

class LiveEngineHandoverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomSetsWhatItReliesOn_data();
    void roomSetsWhatItReliesOn();
    void handBackRestoresTheCallFormat_data();
    void handBackRestoresTheCallFormat();
    void lateLeaveSparesTheNextRoom();
};

void LiveEngineHandoverTest::roomSetsWhatItReliesOn_data() {
    QTest::addColumn<HandoverRole>("role");
    QTest::addColumn<CallMediaType>("media");
    QTest::addColumn<bool>("muted");

    QTest::newRow("host after a voice call") << HandoverRole::host << CallMediaType::audio << false;
    QTest::newRow("host after a muted voice call") << HandoverRole::host << CallMediaType::audio << true;
    QTest::newRow("host after a muted video call") << HandoverRole::host << CallMediaType::video << true;
    QTest::newRow("viewer after a muted voice call") << HandoverRole::viewer << CallMediaType::audio << true;
    QTest::newRow("guest after a muted voice call") << HandoverRole::guest << CallMediaType::audio << true;
}

// What the room publishes carries the camera and the sound, and the room hears its streams, whatever the call
// before left switched off.
void LiveEngineHandoverTest::roomSetsWhatItReliesOn() {
    QFETCH(HandoverRole, role);
    QFETCH(CallMediaType, media);
    QFETCH(bool, muted);
    HandoverWorld world;
    QVERIFY(world.start(role));
    QVERIFY(world.callAndHangUp(media, muted));
    QVERIFY(world.open(role));

    LoopbackRtcEngine& engine = *world.rig.engine;
    QVERIFY(!engine.speakerMuted());
    if (role == HandoverRole::viewer) {
        QVERIFY(!engine.publishedStreamId().has_value());
        return;
    }
    QVERIFY(engine.sendsVideo());
    QVERIFY(!engine.microphoneMuted());
    QVERIFY(!world.room->micMuted());
    // The room's own viewers are told the camera is open.
    auto watcher = world.rig.peer(QStringLiteral("10009"), kHandoverRoomNo);
    QStringList cameraStates;
    watcher->setRemoteCameraStateUpdateHandler([&](const QString& streamId, RtcRemoteDeviceState state) {
        cameraStates.append(streamId + (state == RtcRemoteDeviceState::Open ? QStringLiteral(":open")
                                                                              : QStringLiteral(":closed")));
    });
    const QString published = *engine.publishedStreamId();
    QCOMPARE(world.rig.outcome(watcher->startPlayingStream(published, std::nullopt)), QStringLiteral("<ok>"));
    QVERIFY(world.rig.settle([&] { return !cameraStates.isEmpty(); }));
    QCOMPARE(cameraStates, QStringList{published + QStringLiteral(":open")});
}

void LiveEngineHandoverTest::handBackRestoresTheCallFormat_data() {
    QTest::addColumn<HandoverRole>("role");
    QTest::newRow("host at 1080P") << HandoverRole::host;
    QTest::newRow("guest at 540P") << HandoverRole::guest;
}

// After a room the next call publishes in the engine's own format again, not in the room's.
void LiveEngineHandoverTest::handBackRestoresTheCallFormat() {
    QFETCH(HandoverRole, role);
    HandoverWorld world;
    QVERIFY(world.start(role));
    QVERIFY(world.open(role));
    LoopbackRtcEngine& engine = *world.rig.engine;
    if (role == HandoverRole::host) {
        LiveAvConfig av = world.room->pushConfig().av;
        av.resolution = LiveVideoResolution::p1080;
        QCOMPARE(world.rig.outcome(world.room->updateAvConfig(av)), QStringLiteral("<ok>"));
        QCOMPARE(engine.videoConfig()->encodeHeight, 1920);
    } else {
        QCOMPARE(engine.videoConfig(), std::optional(RtcVideoConfig::preset540P()));
    }
    QVERIFY(world.leave());

    QVERIFY(world.callAndHangUp(CallMediaType::video, false));
    QCOMPARE(engine.videoConfig(), std::optional(RtcVideoConfig::presetCall()));
    QCOMPARE(engine.audioConfig(), std::optional(RtcAudioConfig::presetCall()));
}

// A guest's leave that the service holds up (the mic's end, the last likes) outlasts the next room's wait for
// it: the next room, in the same room again, still logs in and plays, and what the late leave does afterwards
// neither logs it out nor stops its streams.
void LiveEngineHandoverTest::lateLeaveSparesTheNextRoom() {
    HandoverWorld world;
    QVERIFY(world.start(HandoverRole::guest));
    QVERIFY(world.open(HandoverRole::guest));
    SessionRig& rig = world.rig;
    LoopbackRtcEngine& engine = *rig.engine;
    world.room->like();
    world.room->like();
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/cohost/end")), 60'000);
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/like")), 60'000);
    world.room->dispose();
    TaskProbe<void> firstLeave(LiveRoomController::previousLeave());

    LiveRoomController* next = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(next));
    QVERIFY2(next->phase() == LiveRoomPhase::living, qPrintable(next->errorText().value_or(QString())));
    QVERIFY(rig.settle([&] { return engine.playingStreams().contains(kHandoverHostStream); }));
    QVERIFY2(!firstLeave.isDone(), "the first room's leave should still be running");
    // The guest's stream went with the takeover: a viewer publishes nothing.
    QCOMPARE(engine.publishedStreamId(), std::optional<QString>());

    QVERIFY(rig.settle([&] { return firstLeave.isDone(); }));
    QCOMPARE(engine.roomId(), std::optional(kHandoverRoomNo));
    QCOMPARE(engine.playingStreams(), QStringList{kHandoverHostStream});
    QCOMPARE(next->phase(), LiveRoomPhase::living);
}

PELORA_TEST_GUILESS_MAIN(LiveEngineHandoverTest)
#include "live_engine_handover_test.moc"

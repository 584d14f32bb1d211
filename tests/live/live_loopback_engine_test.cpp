// What the loopback engine offers live rooms: plays by stream id across rooms, the publisher's camera and
// microphone state at its players, refused plays, scripted sound levels and the segmentation report.

#include "live_views_rig.h"
#include "main/test_registry.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/synthetic_devices.h"
#include "platform/rtc/synthetic_frame_painter.h"

#include <QTest>

namespace {

// The id joins the room and user ids that TwoRooms logs the publisher in with. Refusals are
// matched against the whole id: the row with "live_1024_99" leaves this stream playable.
const QString kAliceStream = QStringLiteral("live_1024_10001");

// Turns engine callbacks into text lines in arrival order, so a test can look for one line, take
// the last or compare the whole sequence. A started play reads "player live_1024_10001 2 0":
// stream, state as a number, code.
struct StateLog {
    QStringList lines;
    // The handlers capture this, so the log must stay at one address while the engine can still
    // call them. Copying or moving an attached log would leave the handlers writing to the old
    // one.
    void attach(LoopbackRtcEngine& engine) {
        // The state is logged as its enum number, so the literals 2 and 0 in the expected lines
        // depend on the order of RtcPlayerState. Reordering that enum means changing them.
        engine.setPlayerStateUpdateHandler([this](const QString& stream, RtcPlayerState state, int code) {
            lines.append(QStringLiteral("player %1 %2 %3").arg(stream).arg(int(state)).arg(code));
        });
        engine.setRemoteCameraStateUpdateHandler([this](const QString& stream, RtcRemoteDeviceState state) {
            // The two-argument arg fills both places in one pass, so a percent sign inside a
            // stream id is not taken for a marker. Any state other than Open is logged as closed.
            lines.append(QStringLiteral("camera %1 %2")
                             .arg(stream, state == RtcRemoteDeviceState::Open ? QStringLiteral("open")
                                                                              : QStringLiteral("closed")));
        });
        engine.setRemoteMicStateUpdateHandler([this](const QString& stream, RtcRemoteDeviceState state) {
            lines.append(QStringLiteral("mic %1 %2")
                             .arg(stream, state == RtcRemoteDeviceState::Open ? QStringLiteral("open")
                                                                              : QStringLiteral("closed")));
        });
    }
};

// Alice publishes in "live_1024" on the rig's network; the rig's engine (bob) sits in "live_2048".
struct TwoRooms {
    // Must be declared before alice, whose engine is built on this rig's network. Members are
    // destroyed in reverse, so the network also outlives that engine.
    LiveEngineRig rig;
    LoopbackRtcEngine alice{rig.network};
    StateLog bob;

    TwoRooms() {
        runTask(alice.createEngine(RtcEngineProfile{1024, RtcScenario::Broadcast, QString(), false}));
        runTask(alice.loginRoom(QStringLiteral("live_1024"),
                                RtcUser{QStringLiteral("10001"), QStringLiteral("alice")}, RtcRoomConfig{}));
        runTask(alice.startPublishingStream(kAliceStream));
        // The rig's engine starts out in "live_1024" and has to leave it; otherwise both engines
        // would share a room and the tests would no longer show a play across rooms.
        runTask(rig.engine.logoutRoom(QStringLiteral("live_1024")));
        runTask(rig.engine.loginRoom(QStringLiteral("live_2048"),
                                     RtcUser{QStringLiteral("10002"), QStringLiteral("bob")},
                                     RtcRoomConfig{}));
        // Attached after the room change and before the run, so whatever the run delivers is
        // logged. Tests that compare the whole log clear it first.
        bob.attach(rig.engine);
        rig.run(10);
    }
};

// A canvas that keeps the last frame it was given.
class LoopbackFrameCatcher : public QObject, public RtcFrameSink {
    Q_OBJECT
    Q_INTERFACES(RtcFrameSink)
public:
    // Counting matters as much as keeping the frame: two equal pictures in a row can't be told
    // apart by looking at last, but count shows that a new one came.
    void presentFrame(const QImage& frame) override {
        last = frame;
        ++count;
    }
    // A null image until the first frame is presented.
    QImage last;
    int count = 0;
};

} // namespace

class LiveLoopbackEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void playsAStreamOfAnotherRoom();
    void publisherDeviceStateReachesPlayers();
    void refusedPlays_data();
    void refusedPlays();
    void stopPlayingEndsThePlay();
    void levelsOnlyWhileMonitoring();
    void segmentationReportsItsCode();
    void devicesAreTheSyntheticOnes();
    void secondCameraPaintsItsPattern();
};

void LiveLoopbackEngineTest::playsAStreamOfAnotherRoom() {
    TwoRooms world;
    runTask(world.rig.engine.startPlayingStream(kAliceStream, std::nullopt));
    world.rig.run(10);
    QCOMPARE(world.rig.engine.playingStreams(), QStringList{kAliceStream});
    QVERIFY(world.bob.lines.contains(QStringLiteral("player %1 2 0").arg(kAliceStream)));
    // Playing by id must not pull the stream into the player's own room: "live_2048" still lists
    // nothing although a stream is playing there.
    QVERIFY(world.rig.network.streamsIn(QStringLiteral("live_2048")).isEmpty());
}

void LiveLoopbackEngineTest::publisherDeviceStateReachesPlayers() {
    TwoRooms world;
    // Closed before bob arrives: a later player hears it as it starts.
    runTask(world.alice.muteMicrophone(true));
    runTask(world.rig.engine.startPlayingStream(kAliceStream, std::nullopt));
    world.rig.run(10);
    QVERIFY(world.bob.lines.contains(QStringLiteral("camera %1 open").arg(kAliceStream)));
    QVERIFY(world.bob.lines.contains(QStringLiteral("mic %1 closed").arg(kAliceStream)));
    // Clearing drops the lines of the start, so the comparison below covers exactly what one
    // camera change causes.
    world.bob.lines.clear();
    runTask(world.alice.enableCamera(false));
    world.rig.run(10);
    // One change reports both devices, camera first. The microphone line comes again although it
    // was closed before, so a handler must accept a repeated state.
    QCOMPARE(world.bob.lines, (QStringList{QStringLiteral("camera %1 closed").arg(kAliceStream),
                                           QStringLiteral("mic %1 closed").arg(kAliceStream)}));
    world.bob.lines.clear();
    runTask(world.alice.enableCamera(true));
    runTask(world.alice.muteMicrophone(false));
    world.rig.run(10);
    // Since a camera change repeats the microphone state too, a "mic closed" line may precede this
    // one. The last line is what shows the final state.
    QCOMPARE(world.bob.lines.last(), QStringLiteral("mic %1 open").arg(kAliceStream));
    QVERIFY(world.bob.lines.contains(QStringLiteral("camera %1 open").arg(kAliceStream)));
}

// Each row gives the refusal (stream, and whether it covers low-latency plays alone), the mode bob
// asks for and whether the play goes through. A default QString as the stream covers every stream.
// With lowLatencyOnly true, a default-mode play still succeeds; with false, it is refused as well.
void LiveLoopbackEngineTest::refusedPlays_data() {
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("lowLatencyOnly");
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<bool>("plays");
    QTest::newRow("low latency refused") << kAliceStream << true << true << false;
    QTest::newRow("default still plays") << kAliceStream << true << false << true;
    QTest::newRow("every stream") << QString() << true << true << false;
    QTest::newRow("other stream") << QStringLiteral("live_1024_99") << true << true << true;
    QTest::newRow("all modes") << kAliceStream << false << false << false;
}

void LiveLoopbackEngineTest::refusedPlays() {
    QFETCH(QString, refused);
    QFETCH(bool, lowLatencyOnly);
    QFETCH(bool, lowLatency);
    QFETCH(bool, plays);
    TwoRooms world;
    // The refusal has to be in place before the play starts, because the play is decided as soon
    // as it is asked for.
    world.rig.engine.refusePlays(refused, 1004025, lowLatencyOnly);
    // No config at all stands for the default mode, so the two cases differ in whether a config is
    // passed, not in a field of it.
    const std::optional<RtcPlayerConfig> config =
        lowLatency ? std::optional(RtcPlayerConfig{RtcStreamResourceMode::OnlyLowLatency}) : std::nullopt;
    // A refused play ends as a failed task, and the probe lets the test read that outcome. It is
    // already done before the rig runs, so refusal and acceptance both need no waiting.
    TaskProbe<void> playing(world.rig.engine.startPlayingStream(kAliceStream, std::nullopt, config));
    QVERIFY(playing.isDone());
    QCOMPARE(playing.failed(), !plays);
    world.rig.run(10);
    QCOMPARE(world.rig.engine.playingStreams().contains(kAliceStream), plays);
    // A refusal reaches the player state handler as well as the task: state 0 with the refusal's
    // code 1004025, where an accepted play gives state 2 with code 0.
    QVERIFY(world.bob.lines.contains(plays ? QStringLiteral("player %1 2 0").arg(kAliceStream)
                                           : QStringLiteral("player %1 0 1004025").arg(kAliceStream)));
}

void LiveLoopbackEngineTest::stopPlayingEndsThePlay() {
    TwoRooms world;
    runTask(world.rig.engine.startPlayingStream(kAliceStream, std::nullopt));
    runTask(world.rig.engine.stopPlayingStream(kAliceStream));
    world.rig.run(10);
    QVERIFY(world.rig.engine.playingStreams().isEmpty());
    // An ordinary stop ends in state 0 with code 0. The code is what sets it apart from a refused
    // play, which has the same state with 1004025.
    QCOMPARE(world.bob.lines.last(), QStringLiteral("player %1 0 0").arg(kAliceStream));
}

void LiveLoopbackEngineTest::levelsOnlyWhileMonitoring() {
    LiveEngineRig rig;
    std::vector<double> captured;
    std::map<QString, double> remote;
    rig.engine.setCapturedSoundLevelUpdateHandler([&](double level) { captured.push_back(level); });
    rig.engine.setRemoteSoundLevelUpdateHandler(
        [&](const std::map<QString, double>& levels) { remote = levels; });
    // Reported while no monitor runs, so it is dropped and not held back. The comparison with
    // exactly {42} further down would fail if this 10 turned up once monitoring starts.
    rig.engine.reportSoundLevels(10, {{kAliceStream, 20}});
    rig.run(10);
    QVERIFY(captured.empty());
    runTask(rig.engine.startSoundLevelMonitor(200));
    rig.engine.reportSoundLevels(42, {{kAliceStream, 77}});
    rig.run(10);
    QVERIFY(captured == std::vector<double>{42});
    QCOMPARE(remote.at(kAliceStream), 77.0);
    runTask(rig.engine.stopSoundLevelMonitor());
    rig.engine.reportSoundLevels(1, {});
    rig.run(10);
    // The size is still 1 after the report of level 1, so stopping the monitor cuts the reports
    // off again.
    QCOMPARE(captured.size(), std::size_t(1));
}

void LiveLoopbackEngineTest::segmentationReportsItsCode() {
    LiveEngineRig rig;
    QStringList reports;
    rig.engine.setVideoObjectSegmentationStateChangedHandler([&](RtcSegmentationState state, int code) {
        reports.append(
            QStringLiteral("%1 %2")
                .arg(state == RtcSegmentationState::On ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(code));
    });
    runTask(rig.engine.enableVideoObjectSegmentation(true, {}));
    // The error applies to enabling: the next enable reports "off 1000" instead of "on 0".
    // Disabling still reports "off 0" with the error set.
    rig.engine.setSegmentationError(1000);
    runTask(rig.engine.enableVideoObjectSegmentation(true, {}));
    runTask(rig.engine.enableVideoObjectSegmentation(false, {}));
    rig.run(10);
    QCOMPARE(reports,
             (QStringList{QStringLiteral("on 0"), QStringLiteral("off 1000"), QStringLiteral("off 0")}));
}

void LiveLoopbackEngineTest::devicesAreTheSyntheticOnes() {
    LiveEngineRig rig;
    QVERIFY(runTask(rig.engine.getVideoDeviceList()) == SyntheticDevices::cameras());
    QCOMPARE(runTask(rig.engine.getAudioDeviceList(RtcAudioDeviceType::Input)).size(), std::size_t(2));
    QCOMPARE(SyntheticDevices::microphoneToneHz(QStringLiteral("synthetic_microphone_2")), 660);
    // The index counts from zero, so the device named with a 2 has index 1. That index matches the
    // pattern number 1 its frames are painted with in secondCameraPaintsItsPattern.
    QCOMPARE(SyntheticDevices::cameraIndex(QStringLiteral("synthetic_camera_2")), 1);
    // The lists replace the synthetic devices, they don't add to them: the cameras become empty
    // and the third list becomes the outputs, with its one entry.
    rig.engine.setDevices({}, {}, {{QStringLiteral("s"), QStringLiteral("S")}});
    QVERIFY(runTask(rig.engine.getVideoDeviceList()).empty());
    QCOMPARE(runTask(rig.engine.getAudioDeviceList(RtcAudioDeviceType::Output)).size(), std::size_t(1));
}

void LiveLoopbackEngineTest::secondCameraPaintsItsPattern() {
    // Both patterns keep the block code whole.
    for (const int pattern : {0, 1}) {
        const QImage frame =
            SyntheticFramePainter::paint(QStringLiteral("x"), QStringLiteral("10001"), 1234, pattern);
        QCOMPARE(SyntheticFramePainter::patternOf(frame), std::optional<int>(pattern));
        QVERIFY(SyntheticFramePainter::isWhole(frame, QStringLiteral("10001")));
    }
    TwoRooms world;
    // Has to come before createCanvasView, which gets its view from the installed factory. Without
    // it the cast to LoopbackFrameCatcher below would give null.
    RtcCanvasFactory::install([] { return new LoopbackFrameCatcher(); });
    int viewId = -1;
    QObject* view = runTask(world.rig.engine.createCanvasView([&](int id) { viewId = id; }));
    // The view id comes through the callback and may arrive after the task has returned the view,
    // so the test waits until it leaves -1. Playing needs the id, not the pointer.
    QVERIFY(world.rig.runUntil([&] { return viewId >= 0; }));
    auto* catcher = qobject_cast<LoopbackFrameCatcher*>(view);
    QVERIFY(catcher);
    runTask(world.rig.engine.startPlayingStream(kAliceStream, RtcCanvas{viewId, RtcViewMode::AspectFill}));
    // Read without running the rig first: starting the play has already put a frame on the canvas,
    // painted with the first camera's pattern 0.
    QCOMPARE(SyntheticFramePainter::patternOf(catcher->last), std::optional<int>(0));
    runTask(world.alice.useVideoDevice(QStringLiteral("synthetic_camera_2")));
    // Taken after the switch, so a higher count proves that frames kept coming from then on. Three
    // frame intervals leave room for the new pattern to reach the canvas.
    const int before = catcher->count;
    world.rig.run(3 * LoopbackRtcNetwork::frameIntervalMs);
    QVERIFY2(catcher->count > before, qPrintable(QString::number(catcher->count)));
    QCOMPARE(SyntheticFramePainter::patternOf(catcher->last), std::optional<int>(1));
    QCOMPARE(SyntheticFramePainter::read(catcher->last)->publisherHash,
             SyntheticFramePainter::publisherHash("10001"));
    // The publisher's configured size is what the player is painted.
    runTask(world.alice.setVideoConfig(RtcVideoConfig::preset540P()));
    world.rig.run(3 * LoopbackRtcNetwork::frameIntervalMs);
    // The canvas gets the publisher's 540 by 960 portrait size, and the camera chosen earlier
    // survives the new configuration, as its pattern is still 1.
    QCOMPARE(catcher->last.size(), QSize(540, 960));
    QCOMPARE(SyntheticFramePainter::patternOf(catcher->last), std::optional<int>(1));
    QVERIFY(SyntheticFramePainter::isWhole(catcher->last, QStringLiteral("10001")));
}

// The Q_OBJECT classes are defined in this .cpp, so the moc output has to be included here, below
// their definitions.
PELORA_TEST_MAIN(LiveLoopbackEngineTest)
#include "live_loopback_engine_test.moc"

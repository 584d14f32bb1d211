/*
 * Checks how the engine service drives its engine through login, preview, playing and hangup,
 * using a loopback engine that records its calls. Most tests arm a failure or a delay, run a
 * service task while settle works the manual clock, then compare the recorded calls, the service's
 * state and the log. The rig's engine pointer is filled when the factory runs, so a test has to
 * bring the engine into being before it can arm anything on it. The last tests leave the service
 * aside and check that painted test pictures carry a code that can be read back and that damage is
 * noticed.
 */
#include "main/test_registry.h"
#include "rtc_rig.h"

#include "platform/rtc/synthetic_frame_painter.h"
#include "support/log_capture.h"
#include "support/test_screenshot.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

constexpr qint64 kAppId = 4242;

// The call id stays 100_7_9 whatever room is passed, so the stream id stays s_7_100_7_9 too. The
// token is 16 characters long, which the log check of the refused login counts on.
CallSession session(CallMediaType type, const QString& room = QStringLiteral("call_100_7_9"),
                    const QString& user = QStringLiteral("7")) {
    return CallSession{QStringLiteral("100_7_9"),          room, kAppId, user,
                       QStringLiteral("tok-secret-value"), type};
}

QString failureOf(const TaskProbe<void>& probe) {
    return probe.failed() ? probe.errorText() : QString();
}

RtcCanvasView* canvasOf(QObject* view) {
    return qobject_cast<RtcCanvasView*>(view);
}

} // namespace

// Qt Test runs the private slots one after another; a slot ending in _data only feeds rows to its
// namesake. There is no init or cleanup slot, as each test that needs a clock and a rig makes its
// own.
class RtcEngineServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ensureEngineRefusesAppIdsBelowOne_data();
    void ensureEngineRefusesAppIdsBelowOne();
    void engineCreationFailures_data();
    void engineCreationFailures();
    void videoLoginPreviewsAndPublishes();
    void audioLoginInPreviewStopsIt();
    void refusedLoginEntersNoRoom();
    void previewCanvasFailures_data();
    void previewCanvasFailures();
    void stopDuringViewIdWaitStartsNoPreview();
    void remoteIdThatNeverComesPlaysNothing();
    void secondStartPlayingReplacesFirstCanvas();
    void streamRemovalKeepsPlaying();
    void hangupWithoutEngineCallsNothing();
    void remotePeerCountCountsUsersOfCurrentRoom();
    void failuresOfSideStepsAreSwallowed_data();
    void failuresOfSideStepsAreSwallowed();
    void restoreEventHandlersAfterTakeOver();
    void syntheticFramesCarryTheirCode_data();
    void syntheticFramesCarryTheirCode();
    void onlyWholeSyntheticFramesPass_data();
    void onlyWholeSyntheticFramesPass();
    void syntheticFramesReadAtTheirOwnSize_data();
    void syntheticFramesReadAtTheirOwnSize();
};

void RtcEngineServiceTest::ensureEngineRefusesAppIdsBelowOne_data() {
    QTest::addColumn<qint64>("appId");
    QTest::addColumn<bool>("createdFirst");
    // The rows with an engine already there show that the id is checked before the existing engine
    // is accepted; otherwise 0 would pass once an engine had been created.
    QTest::newRow("0 before creation") << qint64(0) << false;
    QTest::newRow("0 after creation") << qint64(0) << true;
    QTest::newRow("negative after creation") << qint64(-3) << true;
}

void RtcEngineServiceTest::ensureEngineRefusesAppIdsBelowOne() {
    QFETCH(qint64, appId);
    QFETCH(bool, createdFirst);
    // Made before the rig and so destroyed after it; the tests below keep the same order.
    ScopedManualClock clock;
    RtcRig rig;
    if (createdFirst) {
        runTask(rig.service().ensureEngine(kAppId));
        QVERIFY(rig.service().engineCreated());
    }
    TaskProbe<void> probe(rig.service().ensureEngine(appId));
    QVERIFY(probe.waitDone());
    QCOMPARE(failureOf(probe), QStringLiteral("无效的 AppId: ") + QString::number(appId));
    QCOMPARE(rig.service().engineCreated(), createdFirst);
    // A later app id keeps the first engine.
    if (createdFirst) {
        runTask(rig.service().ensureEngine(kAppId + 1));
        QCOMPARE(rig.factoryCalls, 1);
        QCOMPARE(rig.serviceEngine->appId(), kAppId);
    }
}

void RtcEngineServiceTest::engineCreationFailures_data() {
    QTest::addColumn<bool>("platformMissing");
    QTest::addColumn<QString>("expected");
    // Both rows raise the same error, code 77 with "boom"; only the platform-missing flag differs.
    // With the flag the service gives a fixed message, without it the engine's own text comes
    // through.
    QTest::newRow("plug-in missing") << true << QStringLiteral("音视频插件未注册，无法使用通话功能");
    QTest::newRow("other failure passes on") << false << QStringLiteral("RtcError(77): boom");
}

void RtcEngineServiceTest::engineCreationFailures() {
    QFETCH(bool, platformMissing);
    QFETCH(QString, expected);
    ScopedManualClock clock;
    RtcRig rig;
    LogCapture log;
    // The factory makes the engine on the first ensureEngine; arm it through a first failed-then-retried run.
    RtcEngineService::setEngineFactory([&rig, platformMissing] {
        auto engine = std::make_unique<LoopbackRtcEngine>(rig.network);
        // The failure is armed on every engine this factory makes, so a fresh engine would fail
        // again. The retry at the end passes because the service keeps the engine object from the
        // first try and the armed failure strikes once.
        engine->failCreate(RtcError(77, QStringLiteral("boom"), platformMissing));
        rig.serviceEngine = engine.get();
        return std::unique_ptr<RtcEngine>(std::move(engine));
    });
    TaskProbe<void> probe(rig.service().ensureEngine(kAppId));
    QVERIFY(probe.waitDone());
    QCOMPARE(failureOf(probe), expected);
    QVERIFY(!rig.service().engineCreated());
    QVERIFY(log.contains(QStringLiteral("[Rtc] createEngine failed: RtcError(77): boom")));
    // The next try creates it.
    runTask(rig.service().ensureEngine(kAppId));
    QVERIFY(rig.service().engineCreated());
}

void RtcEngineServiceTest::videoLoginPreviewsAndPublishes() {
    ScopedManualClock clock;
    RtcRig rig;
    QSignalSpy changed(&rig.service(), &RtcEngineService::changed);
    TaskProbe<void> probe(rig.service().loginAndPublish(session(CallMediaType::video)));
    QVERIFY(settle(clock.clock(), [&] { return probe.isDone(); }));
    QCOMPARE(failureOf(probe), QString());

    RtcEngineService& s = rig.service();
    QCOMPARE(s.currentRoomId(), std::optional<QString>(QStringLiteral("call_100_7_9")));
    QCOMPARE(s.publishingStreamId(), std::optional<QString>(QStringLiteral("s_7_100_7_9")));
    QVERIFY(s.previewing());
    QVERIFY(s.localView());
    QCOMPARE(s.localViewId(), std::optional<int>(1));
    QVERIFY(changed.count() >= 2); // the canvas, then the running preview
    // callsFrom gives the list from the first call of that name onwards, and is empty if there is
    // none. The order is the point: log set-up before creation, login before camera and canvas,
    // publishing last. The list is compared whole, so an engine call added, dropped or moved
    // within it fails here.
    QCOMPARE(
        callsFrom(rig.serviceEngine->calls(), QStringLiteral("setLogConfig")),
        QStringList({QStringLiteral("setLogConfig(size=5242880)"),
                     QStringLiteral("createEngine(appId=4242, scenario=StandardVideoCall)"),
                     QStringLiteral("loginRoom(call_100_7_9, 7)"), QStringLiteral("muteMicrophone(false)"),
                     QStringLiteral("muteSpeaker(false)"), QStringLiteral("enableCamera(true)"),
                     QStringLiteral("enableCamera(true)"), QStringLiteral("useFrontCamera(true)"),
                     QStringLiteral("createCanvasView() -> 1"), QStringLiteral("startPreview(view=1)"),
                     QStringLiteral("mutePublishStreamVideo(false)"),
                     QStringLiteral("startPublishingStream(s_7_100_7_9)")}));
    // The preview shows our own camera: frames coded with our user id, fresh on every tick.
    RtcCanvasView* canvas = canvasOf(s.localView());
    QVERIFY(canvas);
    const std::optional<SyntheticFramePainter::Code> first = SyntheticFramePainter::read(canvas->frame());
    QVERIFY(first);
    QCOMPARE(first->publisherHash, SyntheticFramePainter::publisherHash(QStringLiteral("7")));
    const int frames = canvas->frameCount();
    clock->advance(LoopbackRtcNetwork::frameIntervalMs);
    QVERIFY(canvas->frameCount() > frames);
    const std::optional<SyntheticFramePainter::Code> next = SyntheticFramePainter::read(canvas->frame());
    QVERIFY(next && next->captureLow != first->captureLow);

    QWidget window;
    window.resize(240, 320);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    window.show();
    saveTestScreenshot(window.grab(), QStringLiteral("rtc_local_preview"));
    canvas->setParent(nullptr); // the engine's view, not the window's
}

void RtcEngineServiceTest::audioLoginInPreviewStopsIt() {
    ScopedManualClock clock;
    RtcRig rig;
    // No login yet: startLocalPreview takes the app id because it may have to create the engine
    // itself.
    TaskProbe<void> preview(rig.service().startLocalPreview(kAppId));
    QVERIFY(settle(clock.clock(), [&] { return preview.isDone(); }));
    QCOMPARE(failureOf(preview), QString());
    QVERIFY(rig.service().previewing());
    // A QPointer turns null when its object is deleted, so the last check can see that the canvas
    // is really gone and not just forgotten by the service.
    const QPointer<QObject> previewView = rig.service().localView();
    rig.serviceEngine->clearCalls();

    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    QCOMPARE(failureOf(login), QString());
    // The engine exists already, so the list opens with the login. The preview is stopped and its
    // canvas released before the camera goes off, and outgoing video is muted before publishing
    // starts, so an audio call sends no picture.
    QCOMPARE(
        rig.serviceEngine->calls(),
        QStringList({QStringLiteral("loginRoom(call_100_7_9, 7)"), QStringLiteral("muteMicrophone(false)"),
                     QStringLiteral("muteSpeaker(false)"), QStringLiteral("stopPreview()"),
                     QStringLiteral("destroyCanvasView(1)"), QStringLiteral("enableCamera(false)"),
                     QStringLiteral("mutePublishStreamVideo(true)"),
                     QStringLiteral("startPublishingStream(s_7_100_7_9)")}));
    QVERIFY(!rig.service().previewing());
    QVERIFY(!rig.service().localView());
    QVERIFY(!rig.service().localViewId());
    QVERIFY(!rig.serviceEngine->cameraEnabled());
    // The canvas is deleted through deleteLater, so the object outlives the call that dropped it.
    // The pending deletes are carried out by hand here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!previewView);
}

void RtcEngineServiceTest::refusedLoginEntersNoRoom() {
    ScopedManualClock clock;
    RtcRig rig;
    LogCapture log;
    // The engine has to exist before a login failure can be armed on it, since the rig gets its
    // pointer from the factory.
    runTask(rig.service().ensureEngine(kAppId));
    rig.serviceEngine->failLogin(1002053);
    TaskProbe<void> probe(rig.service().loginAndPublish(session(CallMediaType::video)));
    QVERIFY(settle(clock.clock(), [&] { return probe.isDone(); }));
    QCOMPARE(failureOf(probe), QStringLiteral("进房失败: 1002053"));
    QVERIFY(!rig.service().currentRoomId());
    QVERIFY(!rig.service().publishingStreamId());
    // The login comes before any canvas or stream, so a refused one leaves nothing to undo.
    QVERIFY(callsFrom(rig.serviceEngine->calls(), QStringLiteral("startPublishingStream")).isEmpty());
    QVERIFY(callsFrom(rig.serviceEngine->calls(), QStringLiteral("createCanvasView")).isEmpty());
    // The line gives the token's length, 16 for this one, in place of its text; the check after it
    // makes sure the text stays out of the log.
    QVERIFY(log.contains(QStringLiteral(
        "[Rtc] loginRoom failed code=1002053 room=call_100_7_9 user=7 appId=4242 tokenLen=16")));
    QVERIFY(!log.contains(QStringLiteral("tok-secret-value")));
}

void RtcEngineServiceTest::previewCanvasFailures_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no canvas") << "failNextCanvas" << QStringLiteral("创建本地预览画布失败");
    QTest::newRow("id never comes") << "never" << QStringLiteral("本地预览画布超时");
    // The digits after "delay" are milliseconds. 5001 is over the limit and fails like an id that
    // never comes, while 4990 is under it and passes. An empty expected text stands for success.
    QTest::newRow("id after 5 s") << "delay5001" << QStringLiteral("本地预览画布超时");
    QTest::newRow("id just in time") << "delay4990" << QString();
}

void RtcEngineServiceTest::previewCanvasFailures() {
    QFETCH(QString, knob);
    QFETCH(QString, expected);
    ScopedManualClock clock;
    RtcRig rig;
    runTask(rig.service().ensureEngine(kAppId));
    LoopbackRtcEngine* engine = rig.serviceEngine;
    if (knob == u"failNextCanvas") {
        engine->failNextCanvas();
    } else if (knob == u"never") {
        engine->neverDeliverViewId(true);
    } else {
        // mid(5) cuts off the word "delay", so "delay4990" gives 4990.
        engine->delayViewId(knob.mid(5).toInt());
    }
    TaskProbe<void> probe(rig.service().startLocalPreview(kAppId));
    // The limit of 6000 lets settle go on past the wait for the view id, so that the service's own
    // timeout ends the task.
    QVERIFY(settle(
        clock.clock(), [&] { return probe.isDone(); }, 6000));
    QCOMPARE(failureOf(probe), expected);
    QCOMPARE(rig.service().previewing(), expected.isEmpty());
    // startPreview needs the view id, so it is called just when the row succeeds: with an empty
    // expected text both sides are false.
    QCOMPARE(callsFrom(engine->calls(), QStringLiteral("startPreview")).isEmpty(), !expected.isEmpty());
}

void RtcEngineServiceTest::stopDuringViewIdWaitStartsNoPreview() {
    ScopedManualClock clock;
    RtcRig rig;
    runTask(rig.service().ensureEngine(kAppId));
    // The slow id opens a gap in which the canvas exists but its id does not; the stop below falls
    // into that gap.
    rig.serviceEngine->delayViewId(1000);
    TaskProbe<void> probe(rig.service().startLocalPreview(kAppId));
    QVERIFY(settle(clock.clock(), [&] { return rig.service().localView() != nullptr; }));
    TaskProbe<void> stop(rig.service().stopLocalPreview());
    // Done at once, with no settle in between: stopping does not wait for the id.
    QVERIFY(stop.isDone());
    QVERIFY(settle(
        clock.clock(), [&] { return probe.isDone(); }, 2000));
    // Being stopped is not an error for the start task; it ends quietly.
    QCOMPARE(failureOf(probe), QString());
    // The id came after the stop: the canvas is released, no preview runs, the camera picture is not shown.
    QVERIFY(!rig.service().previewing());
    QVERIFY(!rig.serviceEngine->isPreviewing());
    QVERIFY(callsFrom(rig.serviceEngine->calls(), QStringLiteral("startPreview")).isEmpty());
    QVERIFY(!callsFrom(rig.serviceEngine->calls(), QStringLiteral("destroyCanvasView(1)")).isEmpty());
}

// Unlike the local preview, a play task does not fail when the wait runs out. It ends normally,
// the canvas stays without an id, and the engine is not asked to play the stream.
void RtcEngineServiceTest::remoteIdThatNeverComesPlaysNothing() {
    ScopedManualClock clock;
    RtcRig rig;
    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    // Set after the login; an audio login makes no canvas, so this strikes the remote one.
    rig.serviceEngine->neverDeliverViewId(true);
    TaskProbe<void> play(rig.service().startPlaying(QStringLiteral("s_9_100_7_9")));
    QVERIFY(settle(
        clock.clock(), [&] { return play.isDone(); }, 6000));
    QCOMPARE(failureOf(play), QString());
    QVERIFY(clock->monotonicMs() >= RtcEngineService::viewIdWaitMs);
    QVERIFY(rig.service().remoteView());
    QVERIFY(!rig.service().remoteViewId());
    QVERIFY(callsFrom(rig.serviceEngine->calls(), QStringLiteral("startPlayingStream")).isEmpty());
}

void RtcEngineServiceTest::secondStartPlayingReplacesFirstCanvas() {
    ScopedManualClock clock;
    RtcRig rig;
    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    TaskProbe<void> first(rig.service().startPlaying(QStringLiteral("s_a")));
    QVERIFY(settle(clock.clock(), [&] { return first.isDone(); }));
    const QPointer<QObject> firstView = rig.service().remoteView();
    QVERIFY(firstView);
    rig.serviceEngine->clearCalls();
    TaskProbe<void> second(rig.service().startPlaying(QStringLiteral("s_b")));
    QVERIFY(settle(clock.clock(), [&] { return second.isDone(); }));
    // The old canvas goes before the new one is made, and no stop call is sent for s_a in between.
    // The new view gets id 2; the released 1 is not given out again.
    QCOMPARE(rig.serviceEngine->calls(),
             QStringList({QStringLiteral("destroyCanvasView(1)"), QStringLiteral("createCanvasView() -> 2"),
                          QStringLiteral("startPlayingStream(s_b, view=2)")}));
    QCOMPARE(rig.service().remoteViewId(), std::optional<int>(2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!firstView);
}

void RtcEngineServiceTest::streamRemovalKeepsPlaying() {
    ScopedManualClock clock;
    RtcRig rig;
    // Bob publishes before the service logs in, so the added signal has to report streams that
    // were there already, not just new ones.
    std::unique_ptr<LoopbackRtcEngine> bob = rig.peer(kAppId);
    runTask(bob->loginRoom(QStringLiteral("call_100_7_9"), RtcUser{QStringLiteral("9"), QStringLiteral("9")},
                           RtcRoomConfig{0, true, QStringLiteral("t")}));
    runTask(bob->startPublishingStream(QStringLiteral("s_9_100_7_9")));

    QStringList added;
    QObject listening; // the connection ends with the test
    // Connected before the login, or the signal for bob's stream could be missed.
    connect(rig.service().onRemoteStreamAdded(), &RtcStreamEvents::added, &listening,
            [&](const QString& id) { added.append(id); });
    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    // The end of the login and the news of the stream need not come together, so both are awaited.
    QVERIFY(settle(clock.clock(), [&] { return login.isDone() && !added.isEmpty(); }));
    QCOMPARE(added, QStringList({QStringLiteral("s_9_100_7_9")}));
    TaskProbe<void> play(rig.service().startPlaying(added.first()));
    QVERIFY(settle(clock.clock(), [&] { return play.isDone(); }));
    RtcCanvasView* canvas = canvasOf(rig.service().remoteView());
    QVERIFY(canvas && canvas->frameCount() > 0);

    runTask(bob->stopPublishingStream());
    // Lets the news of the stop arrive and any frame under way run out before the count is taken;
    // the next 500 ms must then add none.
    clock->advance(500);
    drainEvents();
    const int frames = canvas->frameCount();
    clock->advance(500);
    // Still playing with its canvas; only the frames stopped with the stream.
    QCOMPARE(rig.service().remoteView(), static_cast<QObject*>(canvas));
    QCOMPARE(rig.service().remoteViewId(), std::optional<int>(1));
    QCOMPARE(rig.serviceEngine->playingStreams(), QStringList({QStringLiteral("s_9_100_7_9")}));
    QCOMPARE(canvas->frameCount(), frames);
    QVERIFY(SyntheticFramePainter::read(canvas->frame()));

    // Hangup, not the end of the stream, is what releases the canvas.
    runTask(rig.service().hangup());
    QVERIFY(!rig.service().remoteView());
    QVERIFY(!callsFrom(rig.serviceEngine->calls(), QStringLiteral("destroyCanvasView(1)")).isEmpty());
}

void RtcEngineServiceTest::hangupWithoutEngineCallsNothing() {
    ScopedManualClock clock;
    RtcRig rig;
    QSignalSpy changed(&rig.service(), &RtcEngineService::changed);
    // Hangup does not create an engine just to tear it down, yet it still signals one change, so
    // listeners hear of a hangup even when there was nothing to end.
    runTask(rig.service().hangup());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.factoryCalls, 0);
    QVERIFY(!rig.service().engineCreated());
    QVERIFY(!rig.service().currentRoomId());
    QVERIFY(!rig.service().localView() && !rig.service().remoteView());
    QCOMPARE(rig.service().remotePeerCount(), 0);
}

void RtcEngineServiceTest::remotePeerCountCountsUsersOfCurrentRoom() {
    ScopedManualClock clock;
    RtcRig rig;
    const QString room = QStringLiteral("call_100_7_9");
    const RtcRoomConfig config{0, true, QStringLiteral("t")};
    std::unique_ptr<LoopbackRtcEngine> bob = rig.peer(kAppId);
    std::unique_ptr<LoopbackRtcEngine> cid = rig.peer(kAppId);
    runTask(bob->loginRoom(room, RtcUser{QStringLiteral("9"), QStringLiteral("9")}, config));
    // Bob publishes and cid does not, so a count by streams would give 1 below instead of 2.
    runTask(bob->startPublishingStream(QStringLiteral("s_9")));
    runTask(cid->loginRoom(room, RtcUser{QStringLiteral("11"), QStringLiteral("11")}, config));

    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    drainEvents();
    // Two users, one stream.
    QCOMPARE(rig.service().remotePeerCount(), 2);
    // The ids are expected in the order of joining, 9 and then 11; sorted as text, "11" would come
    // first.
    QCOMPARE(rig.service().remoteUserIds(), QStringList({QStringLiteral("9"), QStringLiteral("11")}));
    runTask(cid->logoutRoom(room));
    drainEvents();
    QCOMPARE(rig.service().remotePeerCount(), 1);

    // A user who joins the old room just before we leave it is told to us late: the next room must not
    // count them.
    std::unique_ptr<LoopbackRtcEngine> dee = rig.peer(kAppId);
    // Draining events between this login and the hangup would deliver the news in time, and the
    // late case would no longer be tested.
    runTask(dee->loginRoom(room, RtcUser{QStringLiteral("13"), QStringLiteral("13")}, config));
    runTask(rig.service().hangup());
    QCOMPARE(rig.service().remotePeerCount(), 0);
    TaskProbe<void> next(
        rig.service().loginAndPublish(session(CallMediaType::audio, QStringLiteral("call_200_7_11"))));
    QVERIFY(settle(clock.clock(), [&] { return next.isDone(); }));
    // By now the late news has had its chance to arrive. It belongs to call_100_7_9 and so must
    // not count in call_200_7_11, where the service is alone.
    drainEvents();
    QCOMPARE(rig.service().remotePeerCount(), 0);
    runTask(rig.service().hangup());
    QCOMPARE(rig.service().remotePeerCount(), 0);
}

void RtcEngineServiceTest::failuresOfSideStepsAreSwallowed_data() {
    // The first column names the engine call that fails, the second the start of the log line. The
    // line uses the service's own step names: startPlayingStream is logged as startPlayingAudio
    // and destroyCanvasView as destroyLocalView.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("logged");
    QTest::newRow("microphone") << "muteMicrophone"
                                << "[Rtc] muteMicrophone: RtcError";
    QTest::newRow("speaker") << "muteSpeaker"
                             << "[Rtc] muteSpeaker: RtcError";
    QTest::newRow("audio playback") << "startPlayingStream"
                                    << "[Rtc] startPlayingAudio failed: RtcError";
    QTest::newRow("stop publishing") << "stopPublishingStream"
                                     << "[Rtc] stopPublishingStream: RtcError";
    QTest::newRow("logout") << "logoutRoom"
                            << "[Rtc] logoutRoom: RtcError";
    QTest::newRow("destroy canvas") << "destroyCanvasView"
                                    << "[Rtc] destroyLocalView: RtcError";
}

void RtcEngineServiceTest::failuresOfSideStepsAreSwallowed() {
    QFETCH(QString, operation);
    QFETCH(QString, logged);
    ScopedManualClock clock;
    RtcRig rig;
    // A video login, so that there is a local canvas whose release can fail.
    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::video)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    QCOMPARE(failureOf(login), QString());
    LogCapture log;
    // Armed after the login, which itself calls muteMicrophone and muteSpeaker and would use up
    // the failure.
    rig.serviceEngine->failNextCall(operation);
    // Every row runs all four steps, though just the armed call fails. The last one, hangup,
    // covers three rows: stopping the stream, leaving the room and releasing the canvas.
    runTask(rig.service().setMicrophoneMuted(true));
    runTask(rig.service().setSpeakerMuted(false));
    runTask(rig.service().startPlayingAudio(QStringLiteral("s_9")));
    runTask(rig.service().hangup());
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
    // The teardown went on to the end.
    QVERIFY(!rig.service().currentRoomId());
    QVERIFY(!rig.service().publishingStreamId());
    QVERIFY(!rig.service().localView());
    QVERIFY(!rig.service().previewing());
}

void RtcEngineServiceTest::restoreEventHandlersAfterTakeOver() {
    ScopedManualClock clock;
    RtcRig rig;
    TaskProbe<void> login(rig.service().loginAndPublish(session(CallMediaType::audio)));
    QVERIFY(settle(clock.clock(), [&] { return login.isDone(); }));
    QStringList added;
    QObject listening; // the connection ends with the test
    connect(rig.service().onRemoteStreamAdded(), &RtcStreamEvents::added, &listening,
            [&](const QString& id) { added.append(id); });
    // Another owner takes the stream handler over and clears it when it leaves.
    rig.serviceEngine->setRoomStreamUpdateHandler({});
    std::unique_ptr<LoopbackRtcEngine> bob = rig.peer(kAppId);
    runTask(bob->loginRoom(QStringLiteral("call_100_7_9"), RtcUser{QStringLiteral("9"), QStringLiteral("9")},
                           RtcRoomConfig{0, true, QStringLiteral("t")}));
    runTask(bob->startPublishingStream(QStringLiteral("s_one")));
    drainEvents();
    QVERIFY(added.isEmpty());
    rig.service().restoreEventHandlers();
    runTask(bob->startPublishingStream(QStringLiteral("s_two")));
    drainEvents();
    // s_one is not reported afterwards: restoring sets the handlers again but does not replay what
    // was missed.
    QCOMPARE(added, QStringList({QStringLiteral("s_two")}));
}

void RtcEngineServiceTest::syntheticFramesCarryTheirCode_data() {
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<qint64>("captureMs");
    QTest::newRow("short id") << "9" << qint64(1'700'000'000'123);
    QTest::newRow("empty id") << "" << qint64(0);
    // The low 32 bits of this time are all ones, 0xffffffff, the largest value captureLow can
    // hold.
    QTest::newRow("long id, late time") << "user-with-a-long-id-1234567890" << qint64(0x7fff'ffff'ffff);
}

void RtcEngineServiceTest::syntheticFramesCarryTheirCode() {
    QFETCH(QString, publisher);
    QFETCH(qint64, captureMs);
    const QImage frame = SyntheticFramePainter::paint(QStringLiteral("s_x"), publisher, captureMs);
    const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
    QVERIFY(code);
    QCOMPARE(code->publisherHash, SyntheticFramePainter::publisherHash(publisher));
    QCOMPARE(code->captureLow, quint32(quint64(captureMs) & 0xffffffffu));
    // A flat picture of the right size: the reader has to report no code at all, rather than take
    // it for some code.
    QImage plain(SyntheticFramePainter::width, SyntheticFramePainter::height, QImage::Format_RGB32);
    plain.fill(Qt::gray);
    QVERIFY(!SyntheticFramePainter::read(plain));
}

void RtcEngineServiceTest::onlyWholeSyntheticFramesPass_data() {
    QTest::addColumn<qint64>("captureMs");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("whole");
    QTest::newRow("as painted, bar at the left") << qint64(0) << "none" << true;
    QTest::newRow("as painted, bar at the right") << qint64(3999) << "none" << true;
    // Lossy coding moves flat colours by a few levels.
    QTest::newRow("colours a little off") << qint64(1200) << "shifted" << true;
    // Nothing is damaged in this row: the picture is painted for 10002 and checked against 10001,
    // so isWhole has to compare the publisher as well.
    QTest::newRow("another publisher's picture") << qint64(1200) << "publisher" << false;
    // Blocks predicted from a missing reference: grey where the background should be.
    QTest::newRow("grey block above the code") << qint64(1200) << "above" << false;
    QTest::newRow("grey block under the code") << qint64(1200) << "under" << false;
    QTest::newRow("code row smeared") << qint64(1200) << "code" << false;
}

void RtcEngineServiceTest::onlyWholeSyntheticFramesPass() {
    QFETCH(qint64, captureMs);
    QFETCH(QString, damage);
    QFETCH(bool, whole);
    const QString publisher = QStringLiteral("10001");
    QImage frame = SyntheticFramePainter::paint(
        QStringLiteral("s_x"), damage == u"publisher" ? QStringLiteral("10002") : publisher, captureMs);
    // Fills a 16 by 16 block from its top left corner without a bounds check, so callers keep x +
    // 15 and y + 15 inside the frame.
    const auto grey = [&frame](int x, int y) {
        for (int dy = 0; dy < 16; ++dy) {
            for (int dx = 0; dx < 16; ++dx) {
                frame.setPixel(x + dx, y + dy, qRgb(128, 128, 128));
            }
        }
    };
    const int h = SyntheticFramePainter::height;
    if (damage == u"shifted") {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < SyntheticFramePainter::width; ++x) {
                const QRgb p = frame.pixel(x, y);
                // Red and blue go up and green goes down by 10, held within 0 to 255: a red of 250
                // becomes 255, a green of 4 becomes 0.
                frame.setPixel(
                    x, y, qRgb(qMin(255, qRed(p) + 10), qMax(0, qGreen(p) - 10), qMin(255, qBlue(p) + 10)));
            }
        }
    } else if (damage == u"above") {
        // Covers rows h - 64 to h - 49 and so ends right above the block that smears the code,
        // which starts at h - 48. The block under the code covers h - 16 to h - 1, the last row.
        grey(320, h - 64);
    } else if (damage == u"under") {
        grey(16, h - 16);
    } else if (damage == u"code") {
        grey(48, h - 48);
    }
    QCOMPARE(SyntheticFramePainter::isWhole(frame, publisher), whole);
}

void RtcEngineServiceTest::syntheticFramesReadAtTheirOwnSize_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("readable");
    QTest::newRow("landscape, unconfigured") << QSize(640, 360) << true;
    QTest::newRow("360P portrait") << QSize(360, 640) << true;
    QTest::newRow("540P portrait") << QSize(540, 960) << true;
    QTest::newRow("1080P portrait") << QSize(1080, 1920) << true;
    QTest::newRow("odd size") << QSize(333, 517) << true;
    // Blocks of 3 pixels would not survive coding: such a picture carries no code.
    QTest::newRow("too narrow for the code") << QSize(120, 200) << false;
}

void RtcEngineServiceTest::syntheticFramesReadAtTheirOwnSize() {
    QFETCH(QSize, size);
    QFETCH(bool, readable);
    const QString publisher = QStringLiteral("10001");
    // The low 32 bits are 0x56789abc; the leading 0x1234 is not part of what the picture gives
    // back.
    const qint64 captureMs = 0x1234'5678'9abcLL;
    for (const int pattern : {0, 1}) {
        const QImage frame =
            SyntheticFramePainter::paint(QStringLiteral("s_x"), publisher, captureMs, pattern, size);
        // Holds for the unreadable row too: paint returns a picture of the size asked for even
        // when it carries no code.
        QCOMPARE(frame.size(), size);
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        QCOMPARE(bool(code), readable);
        // Without a code, isWhole is false and patternOf gives nothing, so an unreadable picture
        // is not taken for a whole one.
        QCOMPARE(SyntheticFramePainter::isWhole(frame, publisher), readable);
        QCOMPARE(SyntheticFramePainter::patternOf(frame),
                 readable ? std::optional<int>(pattern) : std::nullopt);
        if (code) {
            QCOMPARE(code->publisherHash, SyntheticFramePainter::publisherHash(publisher));
            QCOMPARE(code->captureLow, quint32(quint64(captureMs) & 0xffffffffu));
        }
    }
}

PELORA_TEST_MAIN(RtcEngineServiceTest)
#include "rtc_engine_service_test.moc"

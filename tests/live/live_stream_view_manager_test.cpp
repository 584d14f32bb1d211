// The canvas table of a live room against the loopback engine on the manual clock: what a wish creates,
// keeps and releases, the 5 s wait for a view id and the settle before a start, and the order of work on one
// stream (a release during a creation, an acquire after a release, a dispose during a creation).

#include "live/live_stream_view_manager.h"
#include "live_views_rig.h"
#include "main/test_registry.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The ids are plain text to these tests: they are pasted into the expected call strings with
// arg(), and the table is asked for its canvases by the same text.
const QString kHost = QStringLiteral("live_1024_10001");
const QString kGuest = QStringLiteral("live_1024_10003");
const QString kMine = QStringLiteral("live_1024_10002");

// The flag comes first in a wish: false plays a remote stream, true previews the local camera. The
// order matters to callers, because the host's canvas then gets view id 1 and the own one view id
// 2, and the expected call strings contain those numbers.
std::vector<LiveStreamWish> hostAndMine() {
    return {{false, kHost}, {true, kMine}};
}

} // namespace

// Each test builds its own rig and manager, so view ids count from 1 every time. The rig is
// declared before the manager, which holds a pointer to the rig's engine and so must be destroyed
// first.
class LiveStreamViewManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wishCreatesPreviewAndPlays();
    void emptyWishReleasesEverything();
    void repeatedWishCreatesNothing();
    void twoAcquiresMakeOneCreation();
    void viewIsThereBeforeItsId();
    void releaseDuringIdWaitEndsAfterTheCreation();
    void acquireAfterReleaseGetsAFreshCanvas();
    void arrivingIdAfterDisposeDestroysAndStartsNothing();
    void idThatNeverComesLeavesAnInertCanvas();
    // Qt Test takes the _data slot as the row source of the slot with the same name and does not
    // run it as a test of its own.
    void engineFailuresAreLoggedAndSkipped_data();
    void engineFailuresAreLoggedAndSkipped();
    void playsWithThePlayerConfigOfTheStream();
};

void LiveStreamViewManagerTest::wishCreatesPreviewAndPlays() {
    LiveEngineRig rig;
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> syncing(views.sync(hostAndMine()));
    // Nothing starts before the id and the settle after it.
    rig.run(LiveStreamViewManager::settleMs - 10);
    // The clock stands 10 ms short of the settle time, so even an id that came at once cannot have
    // led to a start yet.
    QVERIFY(rig.callsStartingWith(QStringLiteral("start")).isEmpty());
    QVERIFY(rig.runUntil([&] { return syncing.isDone(); }));
    QCOMPARE(views.streamIds(), (QStringList{kHost, kMine}));
    QCOMPARE(rig.callsStartingWith(QStringLiteral("start")),
             (QStringList{QStringLiteral("startPlayingStream(%1, view=1)").arg(kHost),
                          QStringLiteral("startPreview(view=2)")}));
    QCOMPARE(rig.engine.playingStreams(), QStringList{kHost});
    QVERIFY(rig.engine.isPreviewing());
}

void LiveStreamViewManagerTest::emptyWishReleasesEverything() {
    LiveEngineRig rig;
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> first(views.sync(hostAndMine()));
    QVERIFY(rig.runUntil([&] { return first.isDone(); }));
    // Drops the creations and starts of the first sync, leaving only the teardown in the log.
    rig.engine.clearCalls();
    QSignalSpy changed(&views, &LiveStreamViewManager::changed);

    TaskProbe<void> emptied(views.sync({}));
    QVERIFY(rig.runUntil([&] { return emptied.isDone(); }));
    QVERIFY(views.streamIds().isEmpty());
    // One signal for each canvas that leaves the table, not one for the whole sync. The spy was
    // made after the first sync, so the two creations are not counted.
    QCOMPARE(changed.count(), 2);
    const QStringList calls = rig.engine.calls();
    // The calls are looked up one by one because the order of work between two different streams
    // is not part of what is checked.
    QVERIFY(calls.contains(QStringLiteral("stopPlayingStream(%1)").arg(kHost)));
    QVERIFY(calls.contains(QStringLiteral("stopPreview()")));
    QVERIFY(calls.contains(QStringLiteral("destroyCanvasView(1)")));
    QVERIFY(calls.contains(QStringLiteral("destroyCanvasView(2)")));
    QVERIFY(rig.engine.playingStreams().isEmpty());
    QVERIFY(!rig.engine.isPreviewing());
}

void LiveStreamViewManagerTest::repeatedWishCreatesNothing() {
    LiveEngineRig rig;
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> first(views.sync(hostAndMine()));
    QVERIFY(rig.runUntil([&] { return first.isDone(); }));
    QObject* hostView = views.viewOf(kHost);
    rig.engine.clearCalls();

    // The same wish again, with a repeated entry whose later side wins: still nothing to do.
    TaskProbe<void> again(views.sync({{true, kHost}, {false, kHost}, {true, kMine}}));
    QVERIFY(rig.runUntil([&] { return again.isDone(); }));
    // An empty log rules out a stop or destroy as well as a creation. Had the first kHost entry
    // counted, the host would have been wanted as the local side instead of the played stream it
    // already is.
    QVERIFY(rig.engine.calls().isEmpty());
    QCOMPARE(views.viewOf(kHost), hostView);
}

void LiveStreamViewManagerTest::twoAcquiresMakeOneCreation() {
    LiveEngineRig rig;
    // The late id keeps the first creation open, so the second acquire arrives while it is still
    // under way.
    rig.engine.delayViewId(300);
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> first(views.acquire(kGuest, false));
    TaskProbe<void> second(views.acquire(kGuest, false));
    // No clock time has passed yet: both acquires have already run up to their first wait, and the
    // second joined the first one's creation.
    QCOMPARE(views.pendingCount(), 1);
    QVERIFY(rig.runUntil([&] { return first.isDone() && second.isDone(); }));
    QCOMPARE(rig.callsStartingWith(QStringLiteral("createCanvasView")).size(), 1);
    QCOMPARE(rig.callsStartingWith(QStringLiteral("startPlayingStream")).size(), 1);
    QCOMPARE(views.streamIds(), QStringList{kGuest});
    QCOMPARE(views.pendingCount(), 0);
}

void LiveStreamViewManagerTest::viewIsThereBeforeItsId() {
    LiveEngineRig rig;
    rig.engine.delayViewId(1000);
    LiveStreamViewManager views(&rig.engine, {});
    QSignalSpy changed(&views, &LiveStreamViewManager::changed);
    TaskProbe<void> acquiring(views.acquire(kHost, false));
    rig.run(100);
    QObject* view = views.viewOf(kHost);
    QVERIFY(view);
    QCOMPARE(view->objectName(), QStringLiteral("live_view_") + kHost);
    // The signal comes when the canvas enters the table, 900 ms before its id is due, so a
    // listener can show the view early.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!acquiring.isDone());
    QVERIFY(rig.runUntil([&] { return acquiring.isDone(); }));
    QCOMPARE(views.viewOf(kHost), view); // the same object, named the same, for the canvas's life
    QCOMPARE(view->objectName(), QStringLiteral("live_view_") + kHost);
}

void LiveStreamViewManagerTest::releaseDuringIdWaitEndsAfterTheCreation() {
    LiveEngineRig rig;
    rig.engine.delayViewId(1000);
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> acquiring(views.acquire(kHost, false));
    rig.run(100);
    // The release comes at 100 ms and the next check at 600 ms, still 400 ms before the id is due.
    TaskProbe<void> releasing(views.release(kHost));
    rig.run(500);
    QVERIFY(!releasing.isDone()); // the creation still waits for its id
    QVERIFY(views.viewOf(kHost));
    QVERIFY(rig.runUntil([&] { return releasing.isDone(); }));
    QVERIFY(acquiring.isDone());
    // The whole log in order: the creation is not cut short. The play really starts, and only then
    // does the release stop it and destroy the canvas.
    QCOMPARE(rig.engine.calls(), (QStringList{QStringLiteral("createCanvasView() -> 1"),
                                              QStringLiteral("startPlayingStream(%1, view=1)").arg(kHost),
                                              QStringLiteral("stopPlayingStream(%1)").arg(kHost),
                                              QStringLiteral("destroyCanvasView(1)")}));
    QVERIFY(!views.viewOf(kHost));
    QVERIFY(rig.engine.playingStreams().isEmpty());
}

void LiveStreamViewManagerTest::acquireAfterReleaseGetsAFreshCanvas() {
    // A seat removed and added again at once: the add must not join the creation the release destroys.
    LiveEngineRig rig;
    rig.engine.delayViewId(1000);
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> first(views.acquire(kHost, false));
    rig.run(100);
    TaskProbe<void> releasing(views.release(kHost));
    // No clock time passes between the release and this acquire, so the release is still waiting
    // for the first creation to end.
    TaskProbe<void> again(views.acquire(kHost, false));
    QVERIFY(rig.runUntil([&] { return again.isDone(); }));
    QVERIFY(releasing.isDone());
    QCOMPARE(
        rig.callsStartingWith(QStringLiteral("createCanvasView")),
        (QStringList{QStringLiteral("createCanvasView() -> 1"), QStringLiteral("createCanvasView() -> 2")}));
    QCOMPARE(rig.callsStartingWith(QStringLiteral("destroyCanvasView")),
             QStringList{QStringLiteral("destroyCanvasView(1)")});
    // The second play is the last call of all, so the stop of the first canvas cannot hit the
    // stream after it was started anew.
    QCOMPARE(rig.engine.calls().last(), QStringLiteral("startPlayingStream(%1, view=2)").arg(kHost));
    QCOMPARE(rig.engine.playingStreams(), QStringList{kHost});
    QVERIFY(views.viewOf(kHost));
    QCOMPARE(views.viewOf(kHost), rig.engine.canvasView(2));
}

void LiveStreamViewManagerTest::arrivingIdAfterDisposeDestroysAndStartsNothing() {
    LiveEngineRig rig;
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> shown(views.acquire(kMine, true));
    QVERIFY(rig.runUntil([&] { return shown.isDone(); }));
    // Set only after the preview is up, so dispose meets both cases: a finished canvas with view
    // id 1 and a creation still waiting for view id 2.
    rig.engine.delayViewId(1000);
    TaskProbe<void> late(views.acquire(kHost, false));
    rig.run(100);
    rig.engine.clearCalls();
    QSignalSpy changed(&views, &LiveStreamViewManager::changed);

    views.dispose();
    // The dispose call gives nothing to wait on, so its end is read from the log: one stopPreview
    // and two destroyCanvasView calls make three.
    QVERIFY(rig.runUntil([&] { return late.isDone() && rig.engine.calls().size() >= 3; }));
    // Extra time for a late start to show itself before the log is checked for one.
    rig.run(200);
    QVERIFY(views.isDisposed());
    QVERIFY(rig.callsStartingWith(QStringLiteral("start")).isEmpty());
    const QStringList calls = rig.engine.calls();
    QVERIFY(calls.contains(QStringLiteral("stopPreview()")));
    QVERIFY(calls.contains(QStringLiteral("destroyCanvasView(1)")));
    QVERIFY(calls.contains(QStringLiteral("destroyCanvasView(2)")));
    // Dispose empties the table silently, unlike an empty wish, which signals for each canvas.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!views.viewOf(kHost));
}

void LiveStreamViewManagerTest::idThatNeverComesLeavesAnInertCanvas() {
    LiveEngineRig rig;
    rig.engine.neverDeliverViewId(true);
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> acquiring(views.acquire(kHost, false));
    // With the 5 s wait this checks at 4.9 s and then at 5.1 s, so the wait must end between the
    // two.
    rig.run(LiveStreamViewManager::viewIdWaitMs - 100);
    QVERIFY(!acquiring.isDone());
    rig.run(200);
    QVERIFY(acquiring.isDone());
    QVERIFY(views.viewOf(kHost));
    QVERIFY(rig.callsStartingWith(QStringLiteral("start")).isEmpty());

    TaskProbe<void> releasing(views.release(kHost));
    QVERIFY(rig.runUntil([&] { return releasing.isDone(); }));
    QVERIFY(!views.viewOf(kHost));
    // The canvas never got an id, so there is none to pass to destroyCanvasView and the release
    // leaves the table without that call.
    QVERIFY(rig.callsStartingWith(QStringLiteral("destroyCanvasView")).isEmpty());
}

void LiveStreamViewManagerTest::engineFailuresAreLoggedAndSkipped_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("logged");
    // An empty name selects the canvas failure instead of a failing engine call. The second column
    // says whether the canvas stays in the table: without a canvas nothing is registered, while a
    // failed play keeps its entry.
    QTest::newRow("no canvas") << QString() << false
                               << QStringLiteral("[LiveView] create canvas failed stream=") + kHost;
    QTest::newRow("play") << QStringLiteral("startPlayingStream") << true
                          << QStringLiteral("[LiveView] start play failed stream=") + kHost + u':';
}

void LiveStreamViewManagerTest::engineFailuresAreLoggedAndSkipped() {
    QFETCH(QString, failing);
    QFETCH(bool, registered);
    QFETCH(QString, logged);
    LiveEngineRig rig;
    LogCapture log;
    if (failing.isEmpty()) {
        rig.engine.failNextCanvas();
    } else {
        rig.engine.failNextCall(failing);
    }
    LiveStreamViewManager views(&rig.engine, {});
    TaskProbe<void> acquiring(views.acquire(kHost, false));
    QVERIFY(rig.runUntil([&] { return acquiring.isDone(); }));
    // An engine failure ends in the log and not in the task, so a caller awaiting the acquire sees
    // no error.
    QVERIFY(!acquiring.failed());
    QCOMPARE(views.viewOf(kHost) != nullptr, registered);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));

    // A later wish tries again.
    TaskProbe<void> again(views.sync({{false, kHost}}));
    // The failure was armed for one call only, so in the first row this sync can create the canvas
    // that was missing.
    QVERIFY(rig.runUntil([&] { return again.isDone(); }));
    QVERIFY(views.viewOf(kHost));
}

void LiveStreamViewManagerTest::playsWithThePlayerConfigOfTheStream() {
    LiveEngineRig rig;
    LogCapture log;
    rig.engine.refusePlays(kGuest, 1004025);
    // The manager asks for a config by stream id. What it returns shows in the call text as ",
    // lowLatency", which is absent in the tests that pass no callback.
    LiveStreamViewManager views(&rig.engine, [](const QString& streamId) -> std::optional<RtcPlayerConfig> {
        if (streamId == kMine) {
            return std::nullopt;
        }
        return RtcPlayerConfig{RtcStreamResourceMode::OnlyLowLatency};
    });
    TaskProbe<void> syncing(views.sync({{false, kHost}, {false, kGuest}}));
    QVERIFY(rig.runUntil([&] { return syncing.isDone(); }));
    // The refused play is logged as a call too, so both streams appear here, but only the host is
    // among the playing ones below. One refusal does not keep the other stream from starting.
    QCOMPARE(rig.callsStartingWith(QStringLiteral("startPlayingStream")),
             (QStringList{QStringLiteral("startPlayingStream(%1, view=1, lowLatency)").arg(kHost),
                          QStringLiteral("startPlayingStream(%1, view=2, lowLatency)").arg(kGuest)}));
    QCOMPARE(rig.engine.playingStreams(), QStringList{kHost});
    QVERIFY(views.viewOf(kGuest)); // a refused play keeps its canvas until it is released
    QVERIFY(log.contains(QStringLiteral("[LiveView] start play failed stream=") + kGuest));
}

PELORA_TEST_MAIN(LiveStreamViewManagerTest)
#include "live_stream_view_manager_test.moc"

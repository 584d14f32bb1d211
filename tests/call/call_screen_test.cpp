// The call screen over a window, driven by ann's real call controller: ben plays the other side through the
// local service's hub and a bare loopback engine.

#include "call_rig.h"
#include "main/test_registry.h"

#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QAbstractButton>
#include <QTest>

using namespace calltest;
using testkit::kAnn;
using testkit::kBen;

// Checks what the call page shows and when it goes away, using a real CallScreen pushed over a
// plain window. Each test starts a ScreenRig and brings up a call, either through ann's controller
// or by an invite pushed from the service. It then acts as ben, as the user or as the clock, and
// settles until the controller's phase, the engine service's views or the screen pointer change.
// The screen pointer is a QPointer, so its turning null is the sign that the page was destroyed.
// The controller and engine service are process-wide instances, and a call left running is reset
// by the rig's destructor.
class CallScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outgoingVideoCallThroughItsPhases();
    void incomingRinging_data();
    void incomingRinging();
    void escapeWhileRingingInRejectsAndCloses();
    void endingWhileTheHubIsHeldTearsDownWithinThreeSeconds_data();
    void endingWhileTheHubIsHeldTearsDownWithinThreeSeconds();
};

namespace {

struct ScreenRig {
    ScreenRig() {
        window.resize(420, 720);
        window.setStyleSheet(QStringLiteral("background: white;"));
        window.show();
        // Must be set before any call begins: with no window the rig's pushCallScreen hook only
        // stores the close callback, and rig.screen would stay null.
        rig.screenWindow = &window;
    }
    bool start() { return rig.start(); }

    // Declared before the window and so destroyed after it: the rig's logout and disconnect run
    // when the window is already gone.
    CallRig rig;
    QWidget window;
};

// Unlike benInvites, this lets a test choose the call id and the caller's name. The service pushes
// the event itself, so the call is registered by hand first; otherwise ann's answer would name a
// call the registry had not been told of. The name must be valid UTF-8, which the JSON library
// requires when it serializes.
void pushInvite(CallRig& rig, const QString& callId, const QString& mediaType, const char* name) {
    rig.calls().registerCall(callId, kBen, kAnn);
    rig.fixture.service().hub().pushEvent(kAnn, QStringLiteral("CallInvite"),
                                          Json::array({Json{{"callId", callId.toStdString()},
                                                            {"roomId", ("call_" + callId).toStdString()},
                                                            {"callerUserId", kBen},
                                                            {"callerNickName", name},
                                                            {"mediaType", mediaType.toStdString()}}}));
}

} // namespace

void CallScreenTest::outgoingVideoCallThroughItsPhases() {
    ScreenRig s;
    QVERIFY(s.start());
    CallRig& rig = s.rig;
    TaskProbe<void> starting(
        rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::video));
    QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
    QVERIFY2(!starting.failed(), qPrintable(starting.errorText()));
    // The reference below is only good while the page lives, hence the null check first.
    QVERIFY(rig.screen);
    CallScreen& screen = *rig.screen;
    QCOMPARE(screen.geometry(), s.window.rect());

    // Ringing out: the own camera fills the page, no small window.
    QCOMPARE(screen.statusText(), QStringLiteral("正在呼叫…"));
    QCOMPARE(screen.buttonLabels(), QStringList({QStringLiteral("取消")}));
    QCOMPARE(screen.peerNameText(), QStringLiteral("ben"));
    QVERIFY(rig.settleUntil([&] { return screen.background() == RtcEngineService::instance().localView(); }));
    QVERIFY(!screen.pictureInPicture());
    // The condition is never true, so this just runs the rig up to the 200 ms limit to let frames
    // arrive; the false result is expected and ignored.
    rig.settleUntil([] { return false; }, 200);
    saveTestScreenshot(s.window.grab(), QStringLiteral("call_outgoing_ringing"));

    // Accepted, no picture of ben yet: the preview shows in the window and, mirrored, behind it.
    const QString callId = rig.controller().session()->callId;
    // Ann's controller made up this call id, so it is read from the session while the call is live
    // and reused for ben's join and hang-up.
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(callId)));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall; }));
    QCOMPARE(screen.statusText(), QStringLiteral("视频通话中"));
    QCOMPARE(screen.buttonLabels(), QStringList({QStringLiteral("挂断")}));
    QCOMPARE(screen.pictureInPicture(), qobject_cast<QWidget*>(RtcEngineService::instance().localView()));
    // One widget cannot be in two places, so the picture behind the small window has to be a
    // different widget from the preview.
    QVERIFY(screen.background() && screen.background() != screen.pictureInPicture());
    QCOMPARE(screen.pictureInPicture()->size(), QSize(CallScreen::pipWidth, CallScreen::pipHeight));
    // QRect::right() is left + width - 1, hence the extra 1: in a 420 wide window with a 16 pixel
    // margin the last column is 403.
    QCOMPARE(screen.pictureInPicture()->geometry().right(), s.window.width() - 16 - 1);

    // Ben's picture takes the page.
    std::unique_ptr<LoopbackRtcEngine> ben = rig.benJoins(callId);
    QVERIFY(ben);
    // The null test matters: before either view exists, two null pointers would compare equal and
    // end the wait too early.
    QVERIFY(rig.settleUntil([&] {
        return screen.background() && screen.background() == RtcEngineService::instance().remoteView();
    }));
    rig.settleUntil([] { return false; }, 300);
    saveTestScreenshot(s.window.grab(), QStringLiteral("call_in_call"));

    // Ben hangs up: the page draws its empty frame and goes; the canvas views live on with the engine.
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeHangupCall"), rig.benPayload(callId)));
    // From here the screen reference may dangle, so only the QPointer is asked.
    QVERIFY(rig.settleUntil([&] { return rig.screen.isNull(); }));
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
    QVERIFY(!rig.controller().screenOpen());
}

// The avatar column is compared for audio calls only, so the video row leaves it empty. An empty
// name must still give a "?" avatar.
void CallScreenTest::incomingRinging_data() {
    QTest::addColumn<QString>("mediaType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("avatar");
    QTest::newRow("video") << "video"
                           << "ben"
                           << "邀请你视频通话"
                           << "";
    QTest::newRow("audio") << "audio"
                           << "ben"
                           << "邀请你语音通话"
                           << "b";
    QTest::newRow("audio, empty name") << "audio"
                                       << ""
                                       << "邀请你语音通话"
                                       << "?";
}

void CallScreenTest::incomingRinging() {
    QFETCH(QString, mediaType);
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QString, avatar);
    ScreenRig s;
    QVERIFY(s.start());
    CallRig& rig = s.rig;
    // The temporary byte array lives until the call returns, and pushInvite has copied the name
    // into its JSON by then.
    pushInvite(rig, QStringLiteral("4_9_7"), mediaType, name.toUtf8().constData());
    QVERIFY(rig.settleUntil([&] { return rig.screen != nullptr; }));
    CallScreen& screen = *rig.screen;
    QCOMPARE(screen.statusText(), status);
    QCOMPARE(screen.buttonLabels(), QStringList({QStringLiteral("拒接"), QStringLiteral("接听")}));
    QCOMPARE(screen.peerNameText(), name);
    if (mediaType == u"audio") {
        QCOMPARE(screen.avatarText(), avatar);
        saveTestScreenshot(s.window.grab(), QStringLiteral("call_incoming_audio"));
    } else {
        // The callee's own camera while it rings.
        QVERIFY(rig.settleUntil([&] {
            return screen.background() && screen.background() == RtcEngineService::instance().localView();
        }));
        QVERIFY(!screen.pictureInPicture());
        rig.settleUntil([] { return false; }, 200);
        saveTestScreenshot(s.window.grab(), QStringLiteral("call_incoming_video"));
    }
}

void CallScreenTest::escapeWhileRingingInRejectsAndCloses() {
    ScreenRig s;
    QVERIFY(s.start());
    CallRig& rig = s.rig;
    pushInvite(rig, QStringLiteral("6_9_7"), QStringLiteral("audio"), "ben");
    QVERIFY(rig.settleUntil([&] { return rig.screen != nullptr; }));
    QTest::keyClick(rig.screen.data(), Qt::Key_Escape);
    QVERIFY(rig.settleUntil([&] { return rig.screen.isNull(); }));
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
    // Comparing the whole list also proves that the reject went out once and that ann sent no
    // other call method.
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeRejectCall:6_9_7")}));
    QCOMPARE(rig.screensPushed, 1);
}

// The phase column picks the setup. The action is the label of the button to click, except for
// "ring" and "join", which select a timer to run out instead.
void CallScreenTest::endingWhileTheHubIsHeldTearsDownWithinThreeSeconds_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("action");
    QTest::newRow("hang up") << "inCall"
                             << "挂断";
    QTest::newRow("cancel") << "outgoingRinging"
                            << "取消";
    QTest::newRow("reject") << "incomingRinging"
                            << "拒接";
    QTest::newRow("ring time-out") << "outgoingRinging"
                                   << "ring";
    QTest::newRow("peer-join time-out") << "inCall"
                                        << "join";
}

// Ann ends a video call while her hub reconnects (and cannot): the notice waits, but camera, microphone
// and screen go within three seconds.
void CallScreenTest::endingWhileTheHubIsHeldTearsDownWithinThreeSeconds() {
    QFETCH(QString, phase);
    QFETCH(QString, action);
    ScreenRig s;
    QVERIFY(s.start());
    CallRig& rig = s.rig;
    if (phase == u"incomingRinging") {
        pushInvite(rig, QStringLiteral("8_9_7"), QStringLiteral("video"), "ben");
        // The page can appear before the camera runs, so this waits for the preview that the end
        // of the call must later stop.
        QVERIFY(rig.settleUntil([&] { return RtcEngineService::instance().previewing(); }));
    } else {
        TaskProbe<void> starting(
            rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::video));
        QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
        QVERIFY2(!starting.failed(), qPrintable(starting.errorText()));
        // Ben accepts but never joins the room, which is what leaves the peer-join timer running
        // for the "join" row.
        if (phase == u"inCall") {
            QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"),
                                  rig.benPayload(rig.controller().session()->callId)));
            QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall; }));
        }
    }
    QVERIFY(rig.screen);
    QVERIFY(RtcEngineService::instance().previewing());
    // The timers run to a second before they fire; the hub goes just before the end.
    const qint64 timer = action == u"ring"   ? CallController::ringTimeoutMs
                         : action == u"join" ? CallController::peerJoinTimeoutMs
                                             : 0;
    if (timer > 0) {
        // Time spent settling since the timer started comes on top of this, so the next check
        // makes sure the call has not ended early.
        QVERIFY(rig.pass(timer - 1000));
        QVERIFY(callPhaseIsLive(rig.controller().phase()));
    }
    // Refusal comes before the drop, or ann's client could reconnect at once and deliver its
    // notice. Draining events then lets her side notice the loss before the call ends.
    rig.fixture.service().hub().refuseNegotiations(-1);
    QVERIFY(rig.fixture.service().hub().dropConnections(kAnn) > 0);
    drainEvents();

    if (timer > 0) {
        QVERIFY(rig.pass(1000));
    } else {
        QAbstractButton* button = nullptr;
        // Buttons are found by their visible text, so a changed label fails at the check below
        // instead of clicking null.
        for (QAbstractButton* b : rig.screen->findChildren<QAbstractButton*>()) {
            if (b->text() == action) {
                button = b;
            }
        }
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The limit is the controller's own wait for the notice plus 200 ms of slack; an ending that
    // held out for the hub would overrun it.
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; },
                            CallController::endNoticeWaitMs + 200));
    QVERIFY(!RtcEngineService::instance().previewing());
    QVERIFY(!RtcEngineService::instance().localView());
    // Asks the loopback engine directly, since the service could forget its state while the engine
    // kept capturing or publishing.
    QVERIFY(!rig.rtc.serviceEngine->isPreviewing());
    QVERIFY(!rig.rtc.serviceEngine->publishedStreamId());
    QVERIFY(rig.settleUntil([&] { return rig.screen.isNull(); }, 200));
}

PELORA_TEST_MAIN(CallScreenTest)
#include "call_screen_test.moc"

// Calls and an open live room exclude each other: ann's call controller over the hub, with the live flag
// wired as the composition root wires it, and ann's live room controller beside it.

#include "call/call_rig.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"

#include <QTest>

using calltest::CallRig;

namespace {

// Ann's host with the live flag asked as the composition root asks it.
void callLiveWire(CallRig& rig) {
    CallHost host = rig.host();
    host.liveRoomActive = &LiveRoomController::liveRoomActive;
    rig.controller().setHost(std::move(host));
}

// Disposes the room and waits for its leave.
bool callLiveLeave(CallRig& rig, LiveRoomController* room) {
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    return rig.settleUntil([&] { return leaving.isDone(); });
}

} // namespace

class CallLiveRoomTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ringingCallKeepsTheRoomClosed();
    void openRoomAnswersInvitationsBusy();
};

void CallLiveRoomTest::ringingCallKeepsTheRoomClosed() {
    CallRig rig;
    LiveImService im;
    LiveWealthRegistry wealth;
    QVERIFY(rig.start());
    callLiveWire(rig);
    rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    LiveRoomController* room = LiveRoomController::viewer({im, wealth}, 1024);
    TaskProbe<void> entering(room->enterAsViewer());
    QVERIFY(rig.settleUntil([&] { return entering.isDone(); }));
    QCOMPARE(room->phase(), LiveRoomPhase::error);
    QCOMPARE(room->errorText().value_or(QString()), QStringLiteral("正在通话中，无法进入直播间"));
    QVERIFY(!LiveRoomController::liveRoomActive());
    // The call rings on, untouched.
    QCOMPARE(rig.controller().phase(), CallPhase::incomingRinging);
    QVERIFY(rig.annSent().isEmpty());
    QVERIFY(callLiveLeave(rig, room));
}

void CallLiveRoomTest::openRoomAnswersInvitationsBusy() {
    CallRig rig;
    LiveImService im;
    LiveWealthRegistry wealth;
    QVERIFY(rig.start());
    callLiveWire(rig);
    // The room's entry fails past its check (no such room here): the flag stays until the page closes.
    LiveRoomController* room = LiveRoomController::viewer({im, wealth}, 4242);
    TaskProbe<void> entering(room->enterAsViewer());
    QVERIFY(rig.settleUntil([&] { return entering.isDone(); }));
    QCOMPARE(room->phase(), LiveRoomPhase::error);
    QVERIFY(LiveRoomController::liveRoomActive());

    TaskProbe<void> calling(rig.controller().startOutgoing(testkit::kBen, QStringLiteral("ben"), std::nullopt,
                                                           CallMediaType::audio));
    QVERIFY(rig.settleUntil([&] { return calling.isDone(); }));
    QCOMPARE(calling.errorText(), QStringLiteral("正在直播间中，无法发起通话"));

    const QString busy = rig.benInvites(QStringLiteral("video"));
    QVERIFY(!busy.isEmpty());
    QVERIFY(rig.settleUntil([&] { return !rig.annSent().isEmpty(); }));
    QCOMPARE(rig.annSent(), QStringList{QStringLiteral("SubscribeBusyCall:") + busy});
    QCOMPARE(rig.controller().phase(), CallPhase::idle);

    // Once the page is left, calls ring again.
    QVERIFY(callLiveLeave(rig, room));
    QVERIFY(!LiveRoomController::liveRoomActive());
    rig.benInvites(QStringLiteral("audio"), 2);
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
}

PELORA_TEST_MAIN(CallLiveRoomTest)
#include "call_live_room_test.moc"

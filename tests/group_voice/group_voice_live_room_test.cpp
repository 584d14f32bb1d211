// Group voice and an open live room exclude each other: ann's group voice controller over the hub, with the
// live flag wired as the composition root wires it, and ann's live room controller beside it.

#include "group_voice/group_voice_rig.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"

#include <QTest>

using gvtest::GroupVoiceRig;

namespace {

QString gvLiveOutcome(GroupVoiceRig& rig, QCoro::Task<> task) {
    TaskProbe<void> probe(std::move(task));
    if (!rig.settleUntil([&] { return probe.isDone(); })) {
        return QStringLiteral("(still running)");
    }
    return probe.failed() ? probe.errorText() : QString();
}

bool gvLiveLeave(GroupVoiceRig& rig, LiveRoomController* room) {
    room->dispose();
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    return rig.settleUntil([&] { return leaving.isDone(); });
}

} // namespace

class GroupVoiceLiveRoomTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachKeepsTheOtherOut();
};

void GroupVoiceLiveRoomTest::eachKeepsTheOtherOut() {
    GroupVoiceRig rig;
    LiveImService im;
    LiveWealthRegistry wealth;
    QVERIFY(rig.start());
    GroupVoiceHost host = rig.host();
    host.liveRoomActive = &LiveRoomController::liveRoomActive;
    rig.voice().setHost(std::move(host));

    // In a group voice room, a live room does not open, and says why.
    QCOMPARE(gvLiveOutcome(rig, rig.voice().startOrCreate(gvtest::kHikers, QStringLiteral("Hikers"))),
             QString());
    QVERIFY(rig.voice().inRoom());
    LiveRoomController* refused = LiveRoomController::viewer({im, wealth}, 1024);
    QCOMPARE(gvLiveOutcome(rig, refused->enterAsViewer()), QString());
    QCOMPARE(refused->phase(), LiveRoomPhase::error);
    QCOMPARE(refused->errorText().value_or(QString()), QStringLiteral("正在群语音中，无法进入直播间"));
    QVERIFY(!LiveRoomController::liveRoomActive());
    QVERIFY(gvLiveLeave(rig, refused));
    QVERIFY(rig.voice().inRoom());
    QCOMPARE(gvLiveOutcome(rig, rig.voice().leave()), QString());

    // With a live room open (its entry failed past the check: the flag stays until the page closes), group
    // voice refuses.
    LiveRoomController* open = LiveRoomController::viewer({im, wealth}, 4242);
    QCOMPARE(gvLiveOutcome(rig, open->enterAsViewer()), QString());
    QVERIFY(LiveRoomController::liveRoomActive());
    QCOMPARE(gvLiveOutcome(rig, rig.voice().startOrCreate(gvtest::kHikers, QStringLiteral("Hikers"))),
             QStringLiteral("正在直播间中，无法进入群语音"));
    QVERIFY(!rig.voice().inRoom());
    QVERIFY(gvLiveLeave(rig, open));
    QVERIFY(!LiveRoomController::liveRoomActive());
}

PELORA_TEST_MAIN(GroupVoiceLiveRoomTest)
#include "group_voice_live_room_test.moc"

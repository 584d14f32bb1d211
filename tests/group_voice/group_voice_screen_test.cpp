// The group voice screen over a window, driven by ann's controller in a room of the local service.

#include "group_voice_rig.h"

#include "l10n/group_voice_texts.h"
#include "main/test_registry.h"
#include "screens/call/call_screen.h"
#include "screens/group_voice/group_voice_screen.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QPointer>
#include <QTest>

using namespace gvtest;

// Puts the group voice page over a plain window, with the rig standing in for the service and the
// media engine, and compares what the page shows with what the controller reports. Each test makes
// its own ScreenRig and enters the room through it. It then changes the room by a pushed snapshot,
// a tap, a key or a ringing call, and waits with settleUntil before it checks. The page is watched
// through a QPointer, which turns null when the page is deleted; that is how the tests see it
// close.
class GroupVoiceScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeParticipantsHostAndMute();
    void labelsAndEmptyRoom();
    void downArrowKeepsTheRoom();
    void leavingClosesThePage();
    void callRingsOverTheRoom();
};

namespace {

struct ScreenRig {
    ScreenRig() {
        window.resize(420, 720);
        window.setStyleSheet(QStringLiteral("background: white;"));
        window.show();
        // Runs when the controller wants its page shown. The closed callback goes on to the page,
        // and screen stays null until this has run. The lambda keeps this, so a ScreenRig must
        // stay where it was built.
        rig.pushed = [this](std::function<void()> closed) {
            screen = GroupVoiceScreen::pushOver(&window, std::move(closed));
        };
    }

    // Ann in Hikers' room (started by her), the page open.
    bool enter() {
        if (!rig.start()) {
            return false;
        }
        TaskProbe<void> starting(rig.voice().startOrCreate(kHikers, QStringLiteral("Hikers")));
        // A start that succeeds without a page also counts as failure: the task must have ended,
        // without an error, and screen must be set.
        return rig.settleUntil([&] { return starting.isDone(); }) && !starting.failed() && screen;
    }

    // The room as the service would describe it after members came and went.
    void roomIs(const QList<std::pair<qint64, QString>>& participants, qint64 host = kBen) {
        // Needs ann to be in a room already, since current() is read without a check. Reusing its
        // call id makes the snapshot speak of the room she is in, not of a new call.
        const QString callId = rig.voice().current()->callId;
        rig.pushToAnn(QStringLiteral("GroupVoiceMemberJoined"), snapshotJson(kHikers, callId, host, participants));
        // Waits for the page and the controller both, as either may be updated first. Only the
        // counts are compared, so a snapshot with as many members as before would not be waited
        // for. The result is not returned; a timeout shows in the checks that follow.
        rig.settleUntil([&] {
            return screen && screen->tiles().size() == participants.size() &&
                   int(rig.voice().current()->participants.size()) == participants.size();
        });
    }

    // Members are destroyed from the last to the first, so the window and what it holds go while
    // the rig is still alive.
    GroupVoiceRig rig;
    QWidget window;
    QPointer<GroupVoiceScreen> screen;
};

} // namespace

void GroupVoiceScreenTest::threeParticipantsHostAndMute() {
    ScreenRig s;
    QVERIFY(s.enter());
    s.roomIs({{kBen, QStringLiteral("ben")}, {testkit::kAnn, QStringLiteral("ann")}, {kCid, QStringLiteral("cid")}});
    // Good only while the page lives, so the waits below ask s.screen again instead of using this
    // reference.
    GroupVoiceScreen& screen = *s.screen;
    QCOMPARE(screen.titleText(), QStringLiteral("群语音通话"));
    QCOMPARE(screen.countText(), QStringLiteral("3 人正在通话"));
    const QList<GroupVoiceScreen::Tile> tiles = screen.tiles();
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(tiles[0].label, QStringLiteral("ben"));
    QVERIFY(tiles[0].host);
    QVERIFY(!tiles[1].host && !tiles[2].host);
    // Three columns of tiles 0.85 as wide as high.
    QCOMPARE(tiles[0].geometry.top(), tiles[2].geometry.top());
    // Tiles stand in the snapshot's order: equal tops put the first and third in one row, and the
    // rising left edges put ben, ann and cid from left to right.
    QVERIFY(tiles[0].geometry.left() < tiles[1].geometry.left());
    QVERIFY(tiles[1].geometry.left() < tiles[2].geometry.left());
    // The tolerance leaves room for rounding to whole pixels: 120 by 140 gives 0.857 and passes,
    // while a square tile gives 1 and fails.
    QVERIFY(qAbs(double(tiles[0].geometry.width()) / tiles[0].geometry.height() - 0.85) < 0.02);
    QCOMPARE(screen.buttonLabels(), QStringList({QStringLiteral("静音"), QStringLiteral("结束"), QStringLiteral("离开")}));
    saveTestScreenshot(s.window.grab(), QStringLiteral("group_voice_three"));

    QVERIFY(screen.tapAction(QStringLiteral("静音")));
    // value(0) gives an empty string for an empty list, so a page without buttons only keeps the
    // wait going.
    QVERIFY(s.rig.settleUntil([&] { return s.screen && s.screen->buttonLabels().value(0) == u"已静音"; }));
    QVERIFY(s.rig.voice().micMuted());
    // The label, the controller's flag and the engine's microphone are three separate states; a
    // mute that only changed the label would pass the wait and fail here.
    QVERIFY(s.rig.rtc.serviceEngine->microphoneMuted());
    saveTestScreenshot(s.window.grab(), QStringLiteral("group_voice_three_muted"));
    // Buttons are found by the label they show now, so unmuting has to tap the muted label.
    QVERIFY(s.screen->tapAction(QStringLiteral("已静音")));
    QVERIFY(s.rig.settleUntil([&] { return s.screen && s.screen->buttonLabels().value(0) == u"静音"; }));
    QVERIFY(!s.rig.rtc.serviceEngine->microphoneMuted());
}

void GroupVoiceScreenTest::labelsAndEmptyRoom() {
    ScreenRig s;
    QVERIFY(s.enter());
    // Ann started the room: her own tile is the host's.
    QCOMPARE(s.screen->tiles().size(), 1);
    QVERIFY(s.screen->tiles()[0].host);
    QCOMPARE(s.screen->countText(), QStringLiteral("1 人正在通话"));

    // The first member has no name, so the label falls back to the id and the letter to its first
    // digit. Ben is the host by roomIs's default but is not among these two, so neither tile is
    // marked.
    s.roomIs({{1234, QString()}, {kCid, QStringLiteral("Øyvind")}});
    QCOMPARE(s.screen->tiles()[0].letter, QStringLiteral("1"));
    QCOMPARE(s.screen->tiles()[0].label, QStringLiteral("1234"));
    QCOMPARE(s.screen->tiles()[1].letter, QStringLiteral("Ø"));
    QVERIFY(!s.screen->tiles()[0].host && !s.screen->tiles()[1].host);

    // A joined event without participants keeps ann in the room: 0 and an empty grid.
    s.roomIs({});
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::inRoom);
    QVERIFY(s.screen);
    QCOMPARE(s.screen->countText(), QStringLiteral("0 人正在通话"));
    QVERIFY(s.screen->tiles().isEmpty());
}

void GroupVoiceScreenTest::downArrowKeepsTheRoom() {
    ScreenRig s;
    QVERIFY(s.enter());
    const QString callId = s.rig.voice().current()->callId;
    QVERIFY(s.rig.entersMedia(s.rig.ben, QStringLiteral("gvoice_500_") + callId, callId));
    const QString benStream = QStringLiteral("s_9_") + callId;
    // Ben's stream has to be playing before the page closes; otherwise finding it afterwards would
    // say nothing about the room having gone on.
    QVERIFY(s.rig.settleUntil([&] { return s.rig.rtc.serviceEngine->playingStreams().contains(benStream); }));

    s.screen->tapDownArrow();
    // Null means the page was deleted, not just hidden.
    QVERIFY(s.rig.settleUntil([&] { return !s.screen; }));
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::inRoom);
    QVERIFY(!s.rig.voice().screenOpen());
    QVERIFY(s.rig.rtc.serviceEngine->playingStreams().contains(benStream));
    QVERIFY(s.rig.rtc.serviceEngine->publishedStreamId().has_value());

    // Back (Escape) only closes it too; starting again brings it back.
    TaskProbe<void> again(s.rig.voice().startOrCreate(kHikers, QStringLiteral("Hikers")));
    // The task's end and the page's arrival are separate events, so both are awaited before the
    // key is sent.
    QVERIFY(s.rig.settleUntil([&] { return again.isDone() && s.screen; }));
    QTest::keyClick(s.screen.data(), Qt::Key_Escape);
    QVERIFY(s.rig.settleUntil([&] { return !s.screen; }));
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::inRoom);
    // One push from enter() and one from starting again; closing the page pushed nothing.
    QCOMPARE(s.rig.screensPushed, 2);
}

void GroupVoiceScreenTest::leavingClosesThePage() {
    ScreenRig s;
    QVERIFY(s.enter());
    QVERIFY(s.screen->tapAction(QStringLiteral("离开")));
    QVERIFY(s.rig.settleUntil([&] { return !s.screen; }));
    // Here the button ends ann's part in the room, where the down arrow left the phase at inRoom.
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::idle);
    QVERIFY(!s.rig.voice().screenOpen());
    // The leave message must also be the last one, so nothing was sent to the hub after it.
    QCOMPARE(s.rig.annSent().last(), QStringLiteral("SubscribeLeaveGroupVoice:500"));
}

// A video call rings over the room's page: the call's page covers the window while the room goes on under it;
// rejecting brings the room's page back, ann still in the room.
void GroupVoiceScreenTest::callRingsOverTheRoom() {
    ScreenRig s;
    QVERIFY(s.enter());
    s.roomIs({{kAnn, QStringLiteral("ann")}, {kCid, QStringLiteral("cid")}}, kAnn);
    QPointer<CallScreen> call;
    CallHost host;
    host.navigatorReady = [] { return true; };
    // The call's page goes over the same window as the room's page, so the two really overlap.
    host.pushCallScreen = [&](std::function<void()> closed) {
        call = CallScreen::pushOver(&s.window, std::move(closed));
    };
    GroupVoiceRig::calls().setHost(std::move(host));

    // arg() fills the lowest marker first: ben, who calls, becomes %1 and ann, who is called, %2.
    const QString callId = QStringLiteral("1_%1_%2").arg(kBen).arg(kAnn);
    QVERIFY(s.rig.ben.invoke(QStringLiteral("SubscribeInviteCall"),
                             Json{{"calleeUserId", kAnn},
                                  {"callId", callId.toStdString()},
                                  {"roomId", ("call_" + callId).toStdString()},
                                  {"mediaType", "video"}}));
    // The page can appear before the local view is set as its background, so the wait covers both;
    // the screenshot below would otherwise depend on timing.
    QVERIFY(s.rig.settleUntil([&] {
        return call && call->isVisible() && GroupVoiceRig::calls().phase() == CallPhase::incomingRinging &&
               call->background() == RtcEngineService::instance().localView();
    }));
    QCOMPARE(call->buttonLabels(), QStringList({QStringLiteral("拒接"), QStringLiteral("接听")}));
    QCOMPARE(call->geometry(), s.window.rect());
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::inRoom);
    // The room's page is covered, not closed: its object still exists under the call.
    QVERIFY(s.screen);
    saveTestScreenshot(s.window.grab(), QStringLiteral("group_voice_call_ringing_over_the_room"));

    TaskProbe<void> rejecting(GroupVoiceRig::calls().rejectIncoming());
    QVERIFY(s.rig.settleUntil([&] { return rejecting.isDone() && !call; }));
    QCOMPARE(s.rig.voice().phase(), GroupVoicePhase::inRoom);
    // Existing is not enough here, as it existed during the call too; it must be visible again
    // once the call's page is gone.
    QVERIFY(s.screen && s.screen->isVisible());
    QCOMPARE(s.screen->countText(), QStringLiteral("2 人正在通话"));
    saveTestScreenshot(s.window.grab(), QStringLiteral("group_voice_after_the_call_rang"));
}

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp; without it
// the class's meta-object code would be missing at link time.
PELORA_TEST_MAIN(GroupVoiceScreenTest)

#include "group_voice_screen_test.moc"

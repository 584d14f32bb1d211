// Ann's call controller against the local service's hub and token desk, her media on the loopback engine;
// ben is a raw hub client with a bare engine.

#include "call_rig.h"
#include "main/test_registry.h"

#include "platform/preferences.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "session/storage_provider.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

using namespace calltest;
using testkit::kAnn;
using testkit::kBen;

// Drives Ann's call controller through whole calls, refused starts, competing invitations, stale
// events, lost connections and sign-out. A test builds its own CallRig and starts it before
// anything else, then opens a call through annCallsBen, rig.benInvites or a direct startOutgoing.
// Ben's hub invocations, events pushed straight to Ann, or a moved clock carry the call on. The
// outcome is read from several sides: the controller's phase and session, what the hub recorded
// from Ann, the tokens asked for, and the views of the shared RtcEngineService instance.
// Controller work runs asynchronously, so it sits in a TaskProbe and is awaited with settleUntil
// before its result is compared.
Q_DECLARE_METATYPE(CallPhase)
Q_DECLARE_METATYPE(CallMediaType)

namespace {

// A value that is not a string gives an empty QString instead of an exception from get, so a
// wrongly typed call id shows up as a failed comparison or as the empty id that annCallsBen's
// callers check for.
QString str(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Ann's outgoing call to ben, ringing; its call id (empty when it did not ring).
QString annCallsBen(CallRig& rig, CallMediaType type = CallMediaType::video) {
    // The probe holds the running start while settleUntil lets it proceed. A start that never
    // finishes and one that fails are both logged and end in an empty id.
    TaskProbe<void> starting(rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, type));
    if (!rig.settleUntil([&] { return starting.isDone(); }) || starting.failed()) {
        qWarning() << "start failed:" << starting.errorText();
        return {};
    }
    // The id is taken from the invitation that reached ben and not from Ann's own session, so a
    // non-empty result also proves that the hub delivered the call.
    const std::optional<Json> invite = rig.benEvent(QStringLiteral("CallInvite"));
    if (!invite) {
        return {};
    }
    return str((*invite)["callId"]);
}

// Made to be polled by settleUntil, so the states before media arrives simply give false: no
// remote view yet (qobject_cast passes null through), a view without a frame, or a frame whose
// code cannot be read.
bool remoteShowsBen() {
    auto* remote = qobject_cast<RtcCanvasView*>(RtcEngineService::instance().remoteView());
    if (!remote || remote->frameCount() == 0) {
        return false;
    }
    // The painted frame carries a hash of its publisher's id. Comparing it with the hash of "9",
    // ben's user id as text, tells ben's picture from a frame published by somebody else, such as
    // Ann's own camera.
    const auto code = SyntheticFramePainter::read(remote->frame());
    return code && code->publisherHash == SyntheticFramePainter::publisherHash(QStringLiteral("9"));
}

} // namespace

// Qt Test runs these private slots one after another, and a slot with a _data partner once per
// row. There is no init or cleanup slot: the rig is a local variable, so it is torn down at the
// end of a row, also when a failed QVERIFY returns early.
class CallControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void videoCallConnectsShowsBenAndEnds_data();
    void videoCallConnectsShowsBenAndEnds();
    void peerEndsARingingCall_data();
    void peerEndsARingingCall();
    void ringTimeoutTellsThePeer();
    void nobodyJoinsWithinTwentySeconds();
    void startRefusals_data();
    void startRefusals();
    void doubleStartSendsOneInvitation();
    void invitationDuringTheStartWins_data();
    void invitationDuringTheStartWins();
    void leftoverCallEndsWithItsPhaseNotice_data();
    void leftoverCallEndsWithItsPhaseNotice();
    void incomingInvitationReading();
    void duplicateAndBusyInvitations();
    void acceptTooLateRejects();
    void cancelDuringThePromptSendsNoAccept();
    void loginFailureAfterAcceptingHangsUp();
    void staleOrForeignAcceptIsAnsweredWithHangup_data();
    void staleOrForeignAcceptIsAnsweredWithHangup();
    void repeatedAcceptJoinsTheRunningEntry();
    void endingEventsMatchTheCurrentCall();
    void screenOpensOnceANavigatorExists();
    void endNoticeWaitsAtMostThreeSeconds();
    void engineLosesTheCall_data();
    void engineLosesTheCall();
    void resetForLogoutThenBindSubscribesAgain();
};

void CallControllerTest::videoCallConnectsShowsBenAndEnds_data() {
    QTest::addColumn<bool>("annHangsUp");
    QTest::newRow("ann hangs up") << true;
    QTest::newRow("ben hangs up") << false;
}

void CallControllerTest::videoCallConnectsShowsBenAndEnds() {
    // Both rows share the connection and the final clean-up checks. They differ in who ends the
    // call and in what proves that it ended properly.
    QFETCH(bool, annHangsUp);
    CallRig rig;
    QVERIFY(rig.start());
    CallController& ann = rig.controller();

    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    // The id ends in caller and callee: "_7_9" is Ann (7) calling ben (9). A call in the other
    // direction ends in "_9_7", as "5_9_7" does in incomingInvitationReading.
    QVERIFY2(callId.endsWith(QStringLiteral("_7_9")), qPrintable(callId));
    QCOMPARE(ann.phase(), CallPhase::outgoingRinging);
    // The room name is derived from the call id, so both sides can find the room without agreeing
    // on it separately: "12_7_9" would give "call_12_7_9".
    QCOMPARE(ann.session()->roomId, QStringLiteral("call_") + callId);
    QCOMPARE(rig.screensPushed, 1);
    QVERIFY(rig.ringtone.contains(QStringLiteral("start")));
    QVERIFY(rig.settleUntil([&] { return rig.wakeLock.enabled(); }));
    // Ann's own camera shows while it rings.
    QVERIFY(RtcEngineService::instance().localView());

    // Ben is in the room before he accepts, so his stream is already there when Ann enters and
    // remoteShowsBen can become true. nobodyJoinsWithinTwentySeconds covers an accept without this
    // step.
    std::unique_ptr<LoopbackRtcEngine> ben = rig.benJoins(callId);
    QVERIFY(ben);
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(callId)));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == CallPhase::inCall; }));
    // Connecting is a passing phase that may be over before settleUntil looks again, so it is
    // looked up in the recorded phases and not compared with the current one.
    QVERIFY(rig.phases.contains(CallPhase::connecting));
    QCOMPARE(rig.ringtone.last(), QStringLiteral("stop"));
    QVERIFY(rig.settleUntil(remoteShowsBen));

    // When Ann hangs up, the proof is the CallHangup that ben receives with her id and the call's
    // id. When ben does, the proof is that Ann's record still holds nothing but her invitation,
    // because answering a hang-up with another one would be wrong.
    if (annHangsUp) {
        TaskProbe<void> hangingUp(ann.hangup());
        QVERIFY(rig.settleUntil([&] { return hangingUp.isDone(); }));
        const std::optional<Json> notice = rig.benEvent(QStringLiteral("CallHangup"));
        QVERIFY(notice);
        QCOMPARE(str((*notice)["callId"]), callId);
        QCOMPARE((*notice)["fromUserId"].get<qint64>(), kAnn);
    } else {
        QVERIFY(rig.benInvoke(QStringLiteral("SubscribeHangupCall"), rig.benPayload(callId)));
        QVERIFY(rig.settleUntil([&] { return ann.phase() == CallPhase::idle; }));
        QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeInviteCall:") + callId}));
    }
    // Whoever ended it, the call must leave no session, room or remote view behind. The wake lock
    // is waited for because its release may come after the phase change.
    QCOMPARE(ann.phase(), CallPhase::idle);
    QVERIFY(!ann.session());
    QVERIFY(!RtcEngineService::instance().currentRoomId());
    QVERIFY(!RtcEngineService::instance().remoteView());
    QVERIFY(rig.settleUntil([&] { return !rig.wakeLock.enabled(); }));
}

void CallControllerTest::peerEndsARingingCall_data() {
    QTest::addColumn<QString>("benMethod");
    QTest::newRow("busy") << "SubscribeBusyCall";
    QTest::newRow("reject") << "SubscribeRejectCall";
    QTest::newRow("hang up") << "SubscribeHangupCall";
}

// Busy, reject and hang-up reach Ann as different events but must have the same effect: back to
// idle, with the ringtone stopped.
void CallControllerTest::peerEndsARingingCall() {
    QFETCH(QString, benMethod);
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig, CallMediaType::audio);
    QVERIFY(!callId.isEmpty());
    QVERIFY(rig.benInvoke(benMethod, rig.benPayload(callId)));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
    // The peer's ending is not answered.
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeInviteCall:") + callId}));
    QCOMPARE(rig.ringtone.last(), QStringLiteral("stop"));
}

void CallControllerTest::ringTimeoutTellsThePeer() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    // Stopping 2000 ms short of the limit shows that the call does not end early. The margin also
    // absorbs time that passed between the start of the ringing and this line.
    QVERIFY(rig.pass(CallController::ringTimeoutMs - 2000));
    QCOMPARE(rig.controller().phase(), CallPhase::outgoingRinging);
    QVERIFY(rig.pass(2000));
    // The timeout must reach ben as a CallTimeout for this very call, so his side stops ringing as
    // well. Ann's phase going back to idle would not prove that.
    const std::optional<Json> timeout = rig.benEvent(QStringLiteral("CallTimeout"));
    QVERIFY(timeout);
    QCOMPARE(str((*timeout)["callId"]), callId);
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
    QVERIFY(!RtcEngineService::instance().localView());
}

void CallControllerTest::nobodyJoinsWithinTwentySeconds() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    // Ben accepts but never enters the room.
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(callId)));
    // The phase becomes inCall on ben's accept and Ann's own entry, although nobody else is in the
    // room. It therefore says nothing about ben's media, and a separate timer has to watch for his
    // arrival.
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall; }));
    // With that time used up and no peer in the room, Ann's side hangs up by itself. Ben is told
    // with an ordinary CallHangup, since he did accept the call.
    QVERIFY(rig.pass(CallController::peerJoinTimeoutMs));
    const std::optional<Json> hangup = rig.benEvent(QStringLiteral("CallHangup"));
    QVERIFY(hangup);
    QCOMPARE(str((*hangup)["callId"]), callId);
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
}

void CallControllerTest::startRefusals_data() {
    // The setup word names the one thing that is broken before the start, and is empty where the
    // peer id itself is at fault. The rang column splits the rows: the first five must fail before
    // the outgoingRinging phase, the last two only after it.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("peer");
    QTest::addColumn<int>("mediaType");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("rang");
    // The media type travels through the table as an int and is cast back to CallMediaType where
    // the call is started.
    const int audio = int(CallMediaType::audio);
    const int video = int(CallMediaType::video);
    QTest::newRow("peer id 0") << "" << qint64(0) << audio << "无法发起通话：对方无效" << false;
    QTest::newRow("not signed in") << "signedOut" << kBen << audio << "未登录" << false;
    QTest::newRow("microphone refused")
        << "noMicrophone" << kBen << audio << "需要麦克风权限才能通话" << false;
    QTest::newRow("camera refused") << "noCamera" << kBen << video << "需要摄像头权限才能通话" << false;
    QTest::newRow("explanation declined") << "declined" << kBen << audio << "需要麦克风权限才能通话" << false;
    QTest::newRow("callee offline") << "offline" << kBen << audio << "对方不在线" << true;
    QTest::newRow("hub down") << "hubDown" << kBen << audio << "信令未连接，无法发起通话" << true;
}

void CallControllerTest::startRefusals() {
    QFETCH(QString, setup);
    QFETCH(qint64, peer);
    QFETCH(int, mediaType);
    QFETCH(QString, expected);
    QFETCH(bool, rang);
    CallRig rig;
    QVERIFY(rig.start());
    using Device = MediaPermissions::Device;
    using Status = MediaPermissions::Status;
    if (setup == u"signedOut") {
        Preferences::instance().remove(QString::fromLatin1(StorageProvider::userInfoKey));
    } else if (setup == u"noMicrophone" || setup == u"declined") {
        // The status is what the controller finds, the answer is what a system request would
        // return. Both microphone rows are set up alike and differ only in the explanation:
        // accepted, it leads on to a request that is refused; declined, it must stop before any
        // request. The user sees the same message either way.
        rig.permissions.setStatus(Device::microphone, Status::denied);
        rig.permissions.setAnswer(Device::microphone, Status::permanentlyDenied);
        rig.explanationAnswer.complete(setup == u"noMicrophone");
    } else if (setup == u"noCamera") {
        rig.permissions.setStatus(Device::camera, Status::denied);
        rig.permissions.setAnswer(Device::camera, Status::denied);
        rig.explanationAnswer.complete(true);
    } else if (setup == u"offline") {
        rig.calls().setOffline(kBen, true);
    } else if (setup == u"hubDown") {
        // The disconnect is run to its end first, so the start meets a hub that is already down
        // and not one that is still closing.
        runTask(SignalRProvider::instance().disconnectSignalR());
    }
    // Counted after the setup, so the comparison below covers just the tokens requested by the
    // start under test.
    const int tokensBefore = int(rig.desk().requests().size());
    TaskProbe<void> starting(
        rig.controller().startOutgoing(peer, QStringLiteral("ben"), std::nullopt, CallMediaType(mediaType)));
    QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
    QVERIFY(starting.failed());
    QCOMPARE(starting.errorText(), expected);
    // The current phase is idle again by now, so whether it rang can be told only from the
    // recorded phases.
    QCOMPARE(rig.phases.contains(CallPhase::outgoingRinging), rang);
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
    QVERIFY(!rig.controller().session());
    // A start refused before ringing must leave no trace: no call screen, nothing at the hub, no
    // token spent. A check moved behind one of those steps would break this for all the rows that
    // do not ring.
    if (!rang) {
        QCOMPARE(rig.screensPushed, 0);
        QVERIFY(rig.calls().log().isEmpty());
        QCOMPARE(int(rig.desk().requests().size()), tokensBefore);
    } else if (setup == u"offline") {
        // The call that rang is cancelled at the hub.
        QCOMPARE(rig.annSent().size(), 2);
        QVERIFY(rig.annSent().last().startsWith(QStringLiteral("SubscribeCancelCall:")));
    }
    // The order matters to the user: the explanation is shown once, then the system is asked once.
    // Neither may be repeated after the refusal.
    if (setup == u"noMicrophone") {
        QCOMPARE(rig.explained, QStringList({QStringLiteral("microphone")}));
        QCOMPARE(rig.permissions.requests, QStringList({QStringLiteral("request microphone")}));
    }
    // A declined explanation must not lead to the system request, as a refusal there may be
    // remembered by the platform and block later attempts.
    if (setup == u"declined") {
        QVERIFY(rig.permissions.requests.isEmpty());
    }
}

void CallControllerTest::doubleStartSendsOneInvitation() {
    CallRig rig;
    QVERIFY(rig.start());
    TaskProbe<void> first(
        rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::audio));
    // Issued before the first start has been waited for, like a double tap on the call button. The
    // second one must finish without an error and without an invitation of its own.
    TaskProbe<void> second(
        rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::audio));
    QVERIFY(rig.settleUntil([&] { return first.isDone() && second.isDone(); }));
    QVERIFY(!first.failed());
    QVERIFY(!second.failed());
    QCOMPARE(rig.annSent().size(), 1);
    QCOMPARE(rig.controller().phase(), CallPhase::outgoingRinging);
}

void CallControllerTest::invitationDuringTheStartWins_data() {
    // The rows hold the enum itself, which works because CallMediaType is declared as a meta type
    // at the top; QTest columns are stored and fetched by their registered type.
    QTest::addColumn<CallMediaType>("start");
    QTest::addColumn<QString>("invitation");
    QTest::addColumn<bool>("previewAfter");
    QTest::newRow("audio start, audio invitation") << CallMediaType::audio << "audio" << false;
    // The refused start's preview goes with it...
    QTest::newRow("video start, audio invitation") << CallMediaType::video << "audio" << false;
    // ...unless the ringing video call shows the same camera.
    QTest::newRow("video start, video invitation") << CallMediaType::video << "video" << true;
}

void CallControllerTest::invitationDuringTheStartWins() {
    QFETCH(CallMediaType, start);
    QFETCH(QString, invitation);
    QFETCH(bool, previewAfter);
    CallRig rig;
    QVERIFY(rig.start());
    // Ann's token takes five seconds; ben's invitation rings meanwhile.
    rig.fixture.service().knobs().setDelay(testkit::LocalServiceFixture::route(QStringLiteral("/zego/token")),
                                           5000);
    TaskProbe<void> starting(
        rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, start));
    // Lets the start get under way before ben's invitation arrives. Without it, the invitation
    // could be there first and the start would then meet a leftover call, which has a different
    // outcome.
    drainEvents();
    const QString incoming = rig.benInvites(invitation);
    // The limit of 1000 ms is well below the token's 5000 ms, so the ringing seen here must come
    // from ben's invitation while Ann's start is still waiting.
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }, 1000));
    QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
    // The start finds out after its wait that the controller now belongs to another call. It has
    // to fail without touching that call: the session keeps ben's id and no invitation of Ann's
    // goes out.
    QVERIFY(starting.failed());
    QCOMPARE(starting.errorText(), QStringLiteral("正在通话中，无法发起通话"));
    QCOMPARE(rig.controller().phase(), CallPhase::incomingRinging);
    QCOMPARE(rig.controller().session()->callId, incoming);
    QVERIFY(rig.annSent().isEmpty());
    // The invitation's own preview takes its token's time too.
    QVERIFY(rig.settleUntil([&] {
        return RtcEngineService::instance().previewing() == previewAfter &&
               (RtcEngineService::instance().localView() != nullptr) == previewAfter;
    }));
    // Asks the engine itself as well, since the service's flag and view could be right while the
    // camera still runs. Without an engine the expression is false, which is the expected value in
    // the audio rows.
    QCOMPARE(rig.rtc.serviceEngine && rig.rtc.serviceEngine->isPreviewing(), previewAfter);
}

void CallControllerTest::leftoverCallEndsWithItsPhaseNotice_data() {
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<QString>("notice");
    QTest::newRow("incoming ringing") << "incoming"
                                      << "SubscribeRejectCall";
    QTest::newRow("outgoing ringing") << "outgoing"
                                      << "SubscribeCancelCall";
    QTest::newRow("in call") << "inCall"
                             << "SubscribeHangupCall";
}

// A call that exists before the start gives way to it, the reverse of
// invitationDuringTheStartWins. The notice sent for the old call depends on its phase, so the
// other side learns whether it was rejected, cancelled or hung up.
void CallControllerTest::leftoverCallEndsWithItsPhaseNotice() {
    QFETCH(QString, leftover);
    QFETCH(QString, notice);
    CallRig rig;
    QVERIFY(rig.start());
    QString oldCall;
    if (leftover == u"incoming") {
        oldCall = rig.benInvites(QStringLiteral("audio"));
        QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    } else {
        oldCall = annCallsBen(rig, CallMediaType::audio);
        QVERIFY(!oldCall.isEmpty());
        if (leftover == u"inCall") {
            QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(oldCall)));
            QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall; }));
        }
    }
    rig.clock().advance(5);
    TaskProbe<void> starting(
        rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::audio));
    QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
    QVERIFY2(!starting.failed(), qPrintable(starting.errorText()));
    const QStringList sent = rig.annSent();
    // Entries in Ann's record have the form method:callId, so this ties the notice to the old
    // call; the row for a ringing invitation expects "SubscribeRejectCall:" followed by the old
    // id.
    QVERIFY(sent.contains(notice + u':' + oldCall));
    // With the invitation as the last entry, the old call's notice must have gone out before it.
    // In the reverse order, ben could still be in the old call when the new one reaches him.
    QVERIFY(sent.last().startsWith(QStringLiteral("SubscribeInviteCall:")));
    QVERIFY(rig.controller().session()->callId != oldCall);
    QCOMPARE(rig.controller().phase(), CallPhase::outgoingRinging);
}

void CallControllerTest::incomingInvitationReading() {
    CallRig rig;
    QVERIFY(rig.start());
    CallController& ann = rig.controller();
    // No caller id, or a blank call id: nothing rings, nothing is sent.
    const int pushedBefore = rig.fixture.service().hub().pushEvent(
        kAnn, QStringLiteral("CallInvite"), Json::array({Json{{"callId", "x_1"}, {"mediaType", "video"}}}));
    QCOMPARE(pushedBefore, 1);
    rig.fixture.service().hub().pushEvent(kAnn, QStringLiteral("CallInvite"),
                                          Json::array({Json{{"callId", "  "}, {"callerUserId", 9}}}));
    drainEvents();
    // The condition is never true, so this runs for the full 200 ms and gives an unwanted ring
    // time to appear. Its result is ignored on purpose.
    rig.settleUntil([] { return false; }, 200);
    QCOMPARE(ann.phase(), CallPhase::idle);
    QVERIFY(rig.calls().log().isEmpty());

    // "VIDEO" rings as video, a missing name shows as "对方", and the callee's camera starts.
    rig.calls().registerCall(QStringLiteral("5_9_7"), kBen, kAnn);
    rig.fixture.service().hub().pushEvent(
        kAnn, QStringLiteral("CallInvite"),
        Json::array({Json{
            {"callId", "5_9_7"}, {"roomId", "call_5_9_7"}, {"callerUserId", "9"}, {"mediaType", "VIDEO"}}}));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == CallPhase::incomingRinging; }));
    QCOMPARE(ann.session()->mediaType, CallMediaType::video);
    QCOMPARE(ann.session()->peerName, QStringLiteral("对方"));
    // The caller id came as the text "9" and must be read as the number 9. The missing name and
    // avatar must not stop the call from ringing.
    QCOMPARE(ann.session()->peerUserId, kBen);
    QCOMPARE(ann.session()->direction, CallDirection::incoming);
    QVERIFY(!ann.session()->peerAvatar);
    QVERIFY(rig.settleUntil([] { return RtcEngineService::instance().localView() != nullptr; }));
    QCOMPARE(rig.screensPushed, 1);
}

void CallControllerTest::duplicateAndBusyInvitations() {
    CallRig rig;
    QVERIFY(rig.start());
    CallController& ann = rig.controller();
    const QString callId = rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == CallPhase::incomingRinging; }));
    QCOMPARE(rig.screensPushed, 1);
    // The same invitation again only asks for the screen, which is open already.
    const QString again = rig.benInvites(QStringLiteral("audio"));
    QCOMPARE(again, callId);
    // Waits out 200 ms so that a second screen or a mistaken busy answer to the repeated
    // invitation would have shown up.
    rig.settleUntil([] { return false; }, 200);
    QCOMPARE(ann.session()->callId, callId);
    QCOMPARE(rig.screensPushed, 1);
    QVERIFY(rig.annSent().isEmpty());

    // Another call while this one rings is answered busy and changes nothing.
    rig.calls().registerCall(QStringLiteral("8_11_7"), testkit::kCid, kAnn);
    rig.fixture.service().hub().pushEvent(kAnn, QStringLiteral("CallInvite"),
                                          Json::array({Json{{"callId", "8_11_7"},
                                                            {"roomId", "call_8_11_7"},
                                                            {"callerUserId", testkit::kCid},
                                                            {"mediaType", "video"}}}));
    QVERIFY(rig.settleUntil([&] { return !rig.annSent().isEmpty(); }));
    // The busy answer must name the new call, 8_11_7. Sent with the ringing call's id, it would
    // turn ben away instead of the second caller.
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeBusyCall:8_11_7")}));
    QCOMPARE(ann.session()->callId, callId);
    QCOMPARE(ann.phase(), CallPhase::incomingRinging);
}

void CallControllerTest::acceptTooLateRejects() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    // The ring timer's firing was held up: 36 s passed on the wall clock, none of it on the timers.
    rig.clock().setNowMs(rig.clock().nowMs() + 36'000);
    // No timer has ended the ringing, so accepting has to compare the wall clock with the start of
    // the ringing itself. A late accept is not an error for the user: the task succeeds, but the
    // hub gets a reject and no accept.
    TaskProbe<void> accepting(rig.controller().acceptIncoming());
    QVERIFY(rig.settleUntil([&] { return accepting.isDone(); }));
    QVERIFY(!accepting.failed());
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeRejectCall:") + callId}));
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
}

void CallControllerTest::cancelDuringThePromptSendsNoAccept() {
    CallRig rig;
    QVERIFY(rig.start());
    rig.permissions.setStatus(MediaPermissions::Device::microphone, MediaPermissions::Status::denied);
    const QString callId = rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    TaskProbe<void> accepting(rig.controller().acceptIncoming());
    // Once the explanation is on screen, the accept is suspended in the middle of its permission
    // check, which is the moment this test needs for ben's cancel.
    QVERIFY(rig.settleUntil([&] { return rig.explained.size() == 1; }));
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeCancelCall"), rig.benPayload(callId)));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
    // Answered only after the call has gone idle. The resumed accept holds a granted explanation
    // for a call that no longer exists and must notice that before it notifies the hub or requests
    // a token.
    rig.explanationAnswer.complete(true);
    QVERIFY(rig.settleUntil([&] { return accepting.isDone(); }));
    QVERIFY(rig.annSent().isEmpty());
    QVERIFY(rig.desk().requests().isEmpty());
}

void CallControllerTest::loginFailureAfterAcceptingHangsUp() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    // The engine is created ahead of the accept, because the login failure can be armed only on an
    // engine that exists.
    runTask(RtcEngineService::instance().ensureEngine(rig.desk().appId()));
    QVERIFY(rig.rtc.serviceEngine);
    rig.rtc.serviceEngine->failLogin(1002001);
    TaskProbe<void> accepting(rig.controller().acceptIncoming());
    QVERIFY(rig.settleUntil([&] { return accepting.isDone(); }));
    QVERIFY(!accepting.failed());
    // The accept goes out before the room login, so ben already believes the call is on when the
    // login fails. The hang-up after it is what releases him; going idle silently would leave him
    // waiting.
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeAcceptCall:") + callId,
                                         QStringLiteral("SubscribeHangupCall:") + callId}));
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
}

void CallControllerTest::staleOrForeignAcceptIsAnsweredWithHangup_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("another call's accept") << "otherCall";
    QTest::newRow("accept from a stranger") << "stranger";
}

void CallControllerTest::staleOrForeignAcceptIsAnsweredWithHangup() {
    QFETCH(QString, kind);
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig, CallMediaType::audio);
    QVERIFY(!callId.isEmpty());
    LogCapture log;
    // Exactly one detail is wrong in each row: ben accepts with the foreign id 3_7_9, or a
    // stranger accepts with the right id. The controller must check both the call and the sender.
    const QString acceptedCall = kind == u"otherCall" ? QStringLiteral("3_7_9") : callId;
    const qint64 from = kind == u"stranger" ? testkit::kCid : kBen;
    rig.calls().registerCall(QStringLiteral("3_7_9"), kAnn, kBen);
    rig.fixture.service().hub().pushEvent(
        kAnn, QStringLiteral("CallAccept"),
        Json::array(
            {Json{{"callId", acceptedCall.toStdString()}, {"fromUserId", from}, {"mediaType", "audio"}}}));
    QVERIFY(rig.settleUntil([&] { return log.contains(QStringLiteral("stale Accept ignored/replied")); }));
    if (kind == u"otherCall") {
        // Two entries are Ann's original invitation and the hang-up that answers the stale accept.
        QVERIFY(rig.settleUntil([&] { return rig.annSent().size() == 2; }));
        QCOMPARE(rig.annSent().last(), QStringLiteral("SubscribeHangupCall:3_7_9"));
    } else {
        // The reply names cid as the peer of ann's call with ben: the service refuses it, so ben's side of
        // the call never hears a hang-up.
        QVERIFY(rig.settleUntil([&] { return log.contains(QStringLiteral("reply stale Accept failed")); }));
        QCOMPARE(rig.annSent().size(), 1);
    }
    // In neither row may the odd accept connect or end the real call, which goes on ringing under
    // its own id.
    QCOMPARE(rig.controller().phase(), CallPhase::outgoingRinging);
    QCOMPARE(rig.controller().session()->callId, callId);
}

void CallControllerTest::repeatedAcceptJoinsTheRunningEntry() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    std::unique_ptr<LoopbackRtcEngine> ben = rig.benJoins(callId);
    QVERIFY(ben);
    // Makes the service deliver the accept repeatedly. The second one belongs to the current call,
    // so it must neither start another entry nor be answered as stale with a hang-up.
    rig.calls().repeatEvents(QStringLiteral("CallAccept"));
    // Taken after ben has joined, so a token used for his entry is not counted in the difference
    // of one expected below.
    const int tokensBefore = int(rig.desk().requests().size());
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(callId)));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall; }));
    QVERIFY(rig.settleUntil(remoteShowsBen));
    // One entry: one token, one login, nothing sent back.
    QCOMPARE(int(rig.desk().requests().size()), tokensBefore + 1);
    QCOMPARE(rig.rtc.serviceEngine->calls().filter(QStringLiteral("loginRoom")).size(), 1);
    QCOMPARE(rig.annSent().size(), 1);
}

void CallControllerTest::endingEventsMatchTheCurrentCall() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig, CallMediaType::audio);
    QVERIFY(!callId.isEmpty());
    localsvc::LocalService& service = rig.fixture.service();
    // An ending that names another call is ignored: "other_1" does not match, and Ann is still
    // ringing after 200 ms.
    service.hub().pushEvent(kAnn, QStringLiteral("CallHangup"), Json::array({Json{{"callId", "other_1"}}}));
    rig.settleUntil([] { return false; }, 200);
    QCOMPARE(rig.controller().phase(), CallPhase::outgoingRinging);
    // Without a callId there is nothing to mismatch, so the event counts for the current call and
    // ends it.
    service.hub().pushEvent(kAnn, QStringLiteral("CallHangup"), Json::array({Json{{"reason", "gone"}}}));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
}

void CallControllerTest::screenOpensOnceANavigatorExists() {
    CallRig rig;
    QVERIFY(rig.start());
    rig.navigatorReady = false;
    rig.benInvites(QStringLiteral("audio"));
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
    // Two seconds without a navigator must neither open a screen nor make the controller give up;
    // the call keeps ringing meanwhile.
    rig.clock().advance(2000);
    drainEvents();
    QCOMPARE(rig.screensPushed, 0);
    rig.navigatorReady = true;
    // One more retry interval after the navigator appears must be enough. A count of one shows
    // that the failed attempts have not piled up into several screens.
    rig.clock().advance(CallController::screenRetryMs);
    drainEvents();
    QCOMPARE(rig.screensPushed, 1);
    // Closing the page by other means while it rings rejects the call.
    rig.closeScreen();
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
    QVERIFY(rig.annSent().last().startsWith(QStringLiteral("SubscribeRejectCall:")));
}

void CallControllerTest::endNoticeWaitsAtMostThreeSeconds() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    QVERIFY(RtcEngineService::instance().localView());
    // Ann's hub is gone and cannot come back: the notice waits, the camera goes after three seconds anyway.
    rig.fixture.service().hub().refuseNegotiations(-1);
    // Dropped after the refusal is in place; the other way round, a quick reconnection could slip
    // in and deliver the notice. The check for more than zero makes sure that Ann really had a
    // connection to lose.
    QVERIFY(rig.fixture.service().hub().dropConnections(kAnn) > 0);
    TaskProbe<void> ending(rig.controller().endLocal(QStringLiteral("test"), true));
    // The limit is the notice wait plus 2000 ms of slack, so an ending that waited for the hub to
    // return would fail here.
    QVERIFY(rig.settleUntil([&] { return ending.isDone(); }, CallController::endNoticeWaitMs + 2000));
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
    QVERIFY(!RtcEngineService::instance().localView());
}

void CallControllerTest::engineLosesTheCall_data() {
    QTest::addColumn<bool>("kickedOut");
    QTest::addColumn<QString>("message");
    QTest::newRow("reconnection failed") << false << "网络连接已断开，通话已结束";
    QTest::newRow("kicked out") << true << "您已被移出通话";
}

// The engine gives the call's room up: the call ends with its notice to ben, and ann is told why.
void CallControllerTest::engineLosesTheCall() {
    QFETCH(bool, kickedOut);
    QFETCH(QString, message);
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig);
    QVERIFY(!callId.isEmpty());
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(callId)));
    std::unique_ptr<LoopbackRtcEngine> ben = rig.benJoins(callId);
    QVERIFY(ben);
    // Waits for ben's picture as well as the phase, so the call is fully up when the engine loses
    // it and the missing-peer timer is not what ends it.
    QVERIFY(
        rig.settleUntil([&] { return rig.controller().phase() == CallPhase::inCall && remoteShowsBen(); }));
    if (kickedOut) {
        rig.rtc.serviceEngine->kickOut();
    } else {
        rig.rtc.serviceEngine->interrupt();
        // Lets the interruption be handled before the failed restore follows, so the controller
        // sees the two as separate steps.
        drainEvents();
        rig.rtc.serviceEngine->restore(false);
    }
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }));
    // The list must hold exactly this one text: the user is told the reason once, even though
    // losing the room can touch several parts of the clean-up.
    QCOMPARE(rig.messages, QStringList({message}));
    QCOMPARE(rig.annSent().last(), QStringLiteral("SubscribeHangupCall:") + callId);
    QVERIFY(!RtcEngineService::instance().currentRoomId());
    QVERIFY(!RtcEngineService::instance().localView());
    QVERIFY(!rig.rtc.serviceEngine->isPreviewing());
}

void CallControllerTest::resetForLogoutThenBindSubscribesAgain() {
    CallRig rig;
    QVERIFY(rig.start());
    const QString callId = annCallsBen(rig, CallMediaType::audio);
    QVERIFY(!callId.isEmpty());
    runTask(rig.controller().resetForLogout());
    QCOMPARE(rig.controller().phase(), CallPhase::idle);
    QVERIFY(!rig.controller().isBound());
    // The provider is released together with the subscriptions, so hub events can no longer reach
    // the controller until bindSignalR is called again.
    QVERIFY(!rig.controller().provider());
    // No notice to the hub on sign-out.
    QCOMPARE(rig.annSent().size(), 1);
    rig.controller().bindSignalR(SignalRProvider::instance());
    QVERIFY(rig.controller().isBound());
    rig.benInvites(QStringLiteral("audio"), 2);
    // isBound alone would not show that events arrive. An invitation that rings proves that the
    // handlers are attached again after the reset.
    QVERIFY(rig.settleUntil([&] { return rig.controller().phase() == CallPhase::incomingRinging; }));
}

PELORA_TEST_MAIN(CallControllerTest)
#include "call_controller_test.moc"

// Ann's group voice controller against the local service's hub and token desk, her media on the loopback
// engine; ben and cid are raw hub clients with bare engines.

#include "group_voice_rig.h"

#include "main/test_registry.h"
#include "platform/preferences.h"
#include "session/storage_provider.h"
#include "support/run_task.h"

#include <QTest>

using namespace gvtest;

namespace {

QList<qint64> idsOf(const std::optional<GroupVoiceSnapshot>& snapshot) {
    QList<qint64> ids;
    if (snapshot) {
        for (const GroupVoiceParticipant& p : snapshot->participants) {
            ids.append(p.userId);
        }
    }
    return ids;
}

// Runs ann's join (or start) to its end; the failure text, empty on success.
QString annEnters(GroupVoiceRig& rig, bool start, qint64 groupId, const QString& callId = {}) {
    TaskProbe<void> entering(start ? rig.voice().startOrCreate(groupId, QStringLiteral("Hikers"))
                                   : rig.voice().joinExisting(callId, groupId, QStringLiteral("Hikers")));
    if (!rig.settleUntil([&] { return entering.isDone(); })) {
        return QStringLiteral("(still running)");
    }
    return entering.failed() ? entering.errorText() : QString();
}

} // namespace

class GroupVoiceControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotReading_data();
    void snapshotReading();
    void roomWithBenAndCid();
    void refusedRoomLoginLeavesTheHubRoom();
    void refusals_data();
    void refusals();
    void startInOwnRoomOnlyReopensTheScreen();
    void doubleTapMakesOneMembership();
    void callStartedDuringThePromptWins();
    void tokenForTheRoomTheServiceNames_data();
    void tokenForTheRoomTheServiceNames();
    void memberEvents();
    void bannerRefresh();
    void endRefusedStillLeaves();
    void hiddenLeaves();
    void callsAndVoiceRoomsTogether();
    void invitationEndsBesideTheRoom_data();
    void invitationEndsBesideTheRoom();
    void engineLosesTheRoom_data();
    void engineLosesTheRoom();
    void refusedReconnectWaitsForTheTokenRenewal_data();
    void refusedReconnectWaitsForTheTokenRenewal();
};

void GroupVoiceControllerTest::snapshotReading_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<QString>("callId");
    QTest::addColumn<qint64>("host");
    QTest::addColumn<QList<qint64>>("participants");
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<bool>("ended");
    QTest::newRow("camel") << QByteArray(R"({"groupId":5,"callId":"c","hostUserId":7,"participants":[)"
                                         R"({"userId":7,"nickName":"ann"}],"ended":true})")
                           << qint64(5) << "c" << qint64(7) << QList<qint64>{7} << "ann" << true;
    QTest::newRow("pascal") << QByteArray(R"({"GroupId":5,"CallId":12,"HostUserId":"7","Participants":[)"
                                          R"({"UserId":"9","NickName":"ben"}],"Ended":true})")
                            << qint64(5) << "12" << qint64(7) << QList<qint64>{9} << "ben" << true;
    QTest::newRow("camel first") << QByteArray(R"({"groupId":5,"GroupId":6,"ended":false,"Ended":true})")
                                 << qint64(5) << "" << qint64(0) << QList<qint64>{} << "" << false;
    QTest::newRow("text true is not ended")
        << QByteArray(R"({"groupId":5,"ended":"true"})") << qint64(5) << "" << qint64(0) << QList<qint64>{} << ""
        << false;
    QTest::newRow("only object entries") << QByteArray(R"({"participants":[1,"x",{"userId":3},null]})")
                                         << qint64(0) << "" << qint64(0) << QList<qint64>{3} << "" << false;
    QTest::newRow("participants not a list") << QByteArray(R"({"participants":{"userId":3}})") << qint64(0) << ""
                                             << qint64(0) << QList<qint64>{} << "" << false;
}

void GroupVoiceControllerTest::snapshotReading() {
    QFETCH(QByteArray, json);
    const GroupVoiceSnapshot s = GroupVoiceSnapshot::fromJson(Json::parse(json.toStdString()));
    QTEST(s.groupId, "groupId");
    QTEST(s.callId, "callId");
    QTEST(s.hostUserId, "host");
    QTEST(idsOf(s), "participants");
    QTEST(s.participants.empty() ? QString() : s.participants.front().nickName, "firstName");
    QTEST(s.ended, "ended");
}

// Ben starts, ann sees the banner and joins with its call id, hears ben audio-only; cid joins and leaves;
// ben ends the room and ann leaves it locally without telling the service.
void GroupVoiceControllerTest::roomWithBenAndCid() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    GroupVoiceController& ann = rig.voice();

    const QString callId = rig.startsRoom(rig.ben, kHikers);
    QVERIFY(!callId.isEmpty());
    QVERIFY(rig.settleUntil([&] { return ann.bannerForGroup(kHikers).has_value(); }));
    const QString roomId = QStringLiteral("gvoice_500_") + callId;
    QCOMPARE(ann.bannerForGroup(kHikers)->roomId, roomId);
    QCOMPARE(ann.bannerForGroup(kHikers)->hostUserId, kBen);
    QVERIFY(!ann.current());
    QVERIFY(rig.entersMedia(rig.ben, roomId, callId));

    QCOMPARE(annEnters(rig, false, kHikers, ann.bannerForGroup(kHikers)->callId), QString());
    QCOMPARE(ann.phase(), GroupVoicePhase::inRoom);
    QCOMPARE(idsOf(ann.current()), (QList<qint64>{kBen, kAnn}));
    QCOMPARE(rig.screensPushed, 1);
    QVERIFY(!ann.micMuted());
    // One token, for the room the banner named.
    QCOMPARE(rig.tokenRooms(), QStringList({roomId}));
    QCOMPARE(rig.rtc.serviceEngine->roomId(), std::optional<QString>(roomId));
    const QString annStream = QStringLiteral("s_7_") + callId;
    QCOMPARE(rig.rtc.serviceEngine->publishedStreamId(), std::optional<QString>(annStream));
    const QString benStream = QStringLiteral("s_9_") + callId;
    QVERIFY(rig.settleUntil([&] { return rig.rtc.serviceEngine->playingStreams().contains(benStream); }));
    // Audio only: played without a canvas, the camera off.
    QVERIFY(rig.rtc.serviceEngine->calls().contains(QStringLiteral("startPlayingStream(%1)").arg(benStream)));
    QVERIFY(!rig.rtc.serviceEngine->cameraEnabled());
    QVERIFY(rig.settleUntil([&] { return rig.wakeLock.enabled(); }));

    QVERIFY(rig.cid.invoke(QStringLiteral("SubscribeJoinGroupVoice"), Json{{"groupId", kHikers}}));
    QVERIFY(rig.settleUntil([&] { return idsOf(ann.current()).size() == 3; }));
    QCOMPARE(idsOf(ann.current()), (QList<qint64>{kBen, kAnn, kCid}));
    QVERIFY(rig.cid.invoke(QStringLiteral("SubscribeLeaveGroupVoice"),
                           Json{{"groupId", kHikers}, {"callId", callId.toStdString()}}));
    QVERIFY(rig.settleUntil([&] { return idsOf(ann.current()).size() == 2; }));
    QCOMPARE(idsOf(ann.bannerForGroup(kHikers)), (QList<qint64>{kBen, kAnn}));

    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeEndGroupVoice"),
                           Json{{"groupId", kHikers}, {"callId", callId.toStdString()}}));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == GroupVoicePhase::idle; }));
    QVERIFY(!ann.current());
    QVERIFY(!ann.bannerForGroup(kHikers));
    QVERIFY(!rig.rtc.serviceEngine->roomId());
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeJoinGroupVoice:500")}));
    QVERIFY(rig.settleUntil([&] { return !rig.wakeLock.enabled(); }));
}

void GroupVoiceControllerTest::refusedRoomLoginLeavesTheHubRoom() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    const QString callId = rig.startsRoom(rig.ben, kHikers);
    QVERIFY(rig.settleUntil([&] { return rig.voice().bannerForGroup(kHikers).has_value(); }));
    rig.refuseLoginsOf = QString::number(kAnn);

    const QString failure = annEnters(rig, false, kHikers, callId);
    QVERIFY2(failure.contains(QStringLiteral("进房失败")), qPrintable(failure));
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::idle);
    QVERIFY(!rig.voice().current());
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeJoinGroupVoice:500"),
                                         QStringLiteral("SubscribeLeaveGroupVoice:500")}));
    QCOMPARE(rig.registry().participantIds(kHikers), QList<qint64>{kBen});
    QCOMPARE(rig.screensPushed, 0);
}

// Each row adds one more reason to refuse; the refusal given is the one first in the checks' order.
void GroupVoiceControllerTest::refusals_data() {
    QTest::addColumn<int>("reasons");
    QTest::addColumn<bool>("start");
    QTest::addColumn<QString>("expected");
    const char* texts[] = {"发起群语音失败", "信令未连接", "未登录", "需要麦克风权限", "已在其他群语音中",
                           "正在通话中，无法进入群语音"};
    for (int reasons = 0; reasons < 6; ++reasons) {
        for (const bool start : {true, false}) {
            QString text = QString::fromUtf8(texts[reasons]);
            if (reasons == 0 && !start) {
                text = QStringLiteral("加入失败");
            }
            QTest::addRow("%d %s", reasons, start ? "start" : "join") << reasons << start << text;
        }
    }
}

void GroupVoiceControllerTest::refusals() {
    QFETCH(int, reasons);
    QFETCH(bool, start);
    QFETCH(QString, expected);
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    using Device = MediaPermissions::Device;
    using Status = MediaPermissions::Status;
    // Built from the last check backwards: a reason never stops a later one from being set up.
    if (reasons >= 4) {
        // Ann is in Pair's room, then ben calls her: the invitation still rings.
        QVERIFY(!rig.startsRoom(rig.ben, kPair).isEmpty());
        QCOMPARE(annEnters(rig, false, kPair), QString());
    }
    if (reasons >= 5) {
        const QString callId = QStringLiteral("1_%1_%2").arg(kBen).arg(kAnn);
        QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeInviteCall"),
                               Json{{"calleeUserId", kAnn},
                                    {"callId", callId.toStdString()},
                                    {"roomId", ("call_" + callId).toStdString()},
                                    {"mediaType", "audio"}}));
        QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::incomingRinging; }));
        QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);
    }
    if (reasons >= 3) {
        rig.permissions.setStatus(Device::microphone, Status::denied);
        rig.permissions.setAnswer(Device::microphone, Status::denied);
        rig.explanationAnswer.complete(true);
    }
    if (reasons >= 2) {
        Preferences::instance().remove(QString::fromLatin1(StorageProvider::userInfoKey));
    }
    if (reasons >= 1) {
        runTask(SignalRProvider::instance().disconnectSignalR());
    }
    rig.registry().answerNothing(QStringLiteral("SubscribeStartGroupVoice"));
    rig.registry().answerNothing(QStringLiteral("SubscribeJoinGroupVoice"));
    rig.registry().clearLog();
    const qsizetype tokensBefore = rig.tokenRooms().size();
    const QString failure = annEnters(rig, start, kHikers, QString());
    QCOMPARE(failure, expected);
    QVERIFY(!rig.voice().current() || rig.voice().current()->groupId == kPair);
    // Nothing reached the service before the checks passed.
    if (reasons >= 1) {
        QVERIFY(rig.annSent().isEmpty());
        QCOMPARE(rig.tokenRooms().size(), tokensBefore);
    } else {
        // The answer was empty: nothing to enter and nothing to roll back.
        QCOMPARE(rig.annSent().size(), 1);
        QVERIFY(!rig.voice().current());
    }
}

// Starting again in the room ann is in only brings the screen back, and a screen already open is not
// pushed again.
void GroupVoiceControllerTest::startInOwnRoomOnlyReopensTheScreen() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    const qint64 before = rig.clock().nowMs();
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    const QString callId = rig.voice().current()->callId;
    QVERIFY2(callId.endsWith(QStringLiteral("_g500")), qPrintable(callId));
    const qint64 madeAt = callId.section(u'_', 0, 0).toLongLong();
    QVERIFY(madeAt >= before && madeAt <= rig.clock().nowMs());
    QCOMPARE(rig.voice().current()->roomId, QStringLiteral("gvoice_500_") + callId);
    QCOMPARE(rig.voice().current()->hostUserId, testkit::kAnn);
    QCOMPARE(rig.screensPushed, 1);

    QCOMPARE(annEnters(rig, true, kHikers), QString());
    QCOMPARE(annEnters(rig, false, kHikers, callId), QString());
    QCOMPARE(rig.screensPushed, 1);
    rig.closeScreen();
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    QCOMPARE(rig.screensPushed, 2);
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeStartGroupVoice:500")}));
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);
}

void GroupVoiceControllerTest::doubleTapMakesOneMembership() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    TaskProbe<void> first(rig.voice().startOrCreate(kHikers, QStringLiteral("Hikers")));
    TaskProbe<void> second(rig.voice().startOrCreate(kHikers, QStringLiteral("Hikers")));
    QVERIFY(rig.settleUntil([&] { return first.isDone() && second.isDone(); }));
    QVERIFY2(!first.failed(), qPrintable(first.errorText()));
    QVERIFY2(!second.failed(), qPrintable(second.errorText()));
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeStartGroupVoice:500")}));
    QCOMPARE(rig.screensPushed, 1);
    QCOMPARE(rig.registry().participantIds(kHikers), QList<qint64>{testkit::kAnn});
}

// An invitation that starts ringing while ann answers the microphone prompt wins: no room is started.
void GroupVoiceControllerTest::callStartedDuringThePromptWins() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    rig.permissions.setStatus(MediaPermissions::Device::microphone, MediaPermissions::Status::denied);
    TaskProbe<void> starting(rig.voice().startOrCreate(kHikers, QStringLiteral("Hikers")));
    QVERIFY(rig.settleUntil([&] { return rig.explained == 1; }));
    const QString callId = QStringLiteral("1_%1_%2").arg(kBen).arg(testkit::kAnn);
    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeInviteCall"),
                           Json{{"calleeUserId", testkit::kAnn},
                                {"callId", callId.toStdString()},
                                {"roomId", ("call_" + callId).toStdString()},
                                {"mediaType", "audio"}}));
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::incomingRinging; }));
    rig.explanationAnswer.complete(true);
    QVERIFY(rig.settleUntil([&] { return starting.isDone(); }));
    QCOMPARE(starting.errorText(), QStringLiteral("正在通话中，无法进入群语音"));
    QVERIFY(rig.annSent().isEmpty());
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::idle);
}

// A token is bound to one room: whenever the service names a room other than the one the first token was
// for, a second token is taken for it. Join without a call id probes first.
void GroupVoiceControllerTest::tokenForTheRoomTheServiceNames_data() {
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("otherRoom");
    QTest::addColumn<bool>("pascal");
    QTest::newRow("join probe") << false << false << false;
    QTest::newRow("join probe, PascalCase") << false << false << true;
    QTest::newRow("start, service names another room") << true << true << false;
    QTest::newRow("start, service names another room, PascalCase") << true << true << true;
}

void GroupVoiceControllerTest::tokenForTheRoomTheServiceNames() {
    QFETCH(bool, start);
    QFETCH(bool, otherRoom);
    QFETCH(bool, pascal);
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    rig.registry().setPascalCase(pascal);
    QString named;
    if (!start) {
        const QString callId = rig.startsRoom(rig.ben, kHikers);
        named = QStringLiteral("gvoice_500_") + callId;
    }
    if (otherRoom) {
        named = QStringLiteral("gvoice_500_elsewhere");
        rig.registry().setAnsweredRoomId(named);
    }
    QCOMPARE(annEnters(rig, start, kHikers, QString()), QString());
    const QStringList rooms = rig.tokenRooms();
    QCOMPARE(rooms.size(), 2);
    if (!start) {
        QCOMPARE(rooms[0], QStringLiteral("gvoice_500_probe"));
    } else {
        QVERIFY2(rooms[0].endsWith(QStringLiteral("_g500")), qPrintable(rooms[0]));
    }
    QCOMPARE(rooms[1], named);
    QCOMPARE(rig.voice().current()->roomId, named);
    QCOMPARE(rig.rtc.serviceEngine->roomId(), std::optional<QString>(named));
}

// The four events: banners follow every group; only the end of the room takes ann out of it.
void GroupVoiceControllerTest::memberEvents() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    GroupVoiceController& ann = rig.voice();
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    const QString callId = ann.current()->callId;

    // Another group's room: its banner only.
    rig.pushToAnn(QStringLiteral("GroupVoiceStarted"), snapshotJson(kPair, QStringLiteral("p"), kBen, {{kBen, "ben"}}));
    QVERIFY(rig.settleUntil([&] { return ann.bannerForGroup(kPair).has_value(); }));
    QCOMPARE(ann.current()->groupId, kHikers);

    // "ended" as the text "true" is not ended: the banner and room take the snapshot.
    rig.pushToAnn(QStringLiteral("GroupVoiceMemberLeft"),
                  snapshotJson(kHikers, callId, testkit::kAnn, {{testkit::kAnn, "ann"}, {kCid, "cid"}}, "true"));
    QVERIFY(rig.settleUntil([&] { return idsOf(ann.current()).size() == 2; }));
    QVERIFY(ann.bannerForGroup(kHikers));

    // No participants: the banner goes, ann stays in the room as she was.
    rig.pushToAnn(QStringLiteral("GroupVoiceMemberLeft"), snapshotJson(kHikers, callId, testkit::kAnn, {}));
    QVERIFY(rig.settleUntil([&] { return !ann.bannerForGroup(kHikers).has_value(); }));
    QCOMPARE(ann.phase(), GroupVoicePhase::inRoom);
    QCOMPARE(idsOf(ann.current()), (QList<qint64>{testkit::kAnn, kCid}));

    // Another group's end does not touch ann's room.
    rig.pushToAnn(QStringLiteral("GroupVoiceEnded"), snapshotJson(kPair, QStringLiteral("p"), kBen, {}, true));
    QVERIFY(rig.settleUntil([&] { return !ann.bannerForGroup(kPair).has_value(); }));
    QCOMPARE(ann.phase(), GroupVoicePhase::inRoom);

    // A list argument is read from its first map; anything else is ignored.
    rig.fixture.service().hub().pushEvent(testkit::kAnn, QStringLiteral("GroupVoiceMemberJoined"),
                                          Json::array({Json("junk")}));
    rig.pushToAnn(QStringLiteral("GroupVoiceEnded"), snapshotJson(kHikers, callId, testkit::kAnn, {}, true));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == GroupVoicePhase::idle; }));
    QVERIFY(!ann.current());
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeStartGroupVoice:500")}));
}

void GroupVoiceControllerTest::bannerRefresh() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    GroupVoiceController& ann = rig.voice();
    int changes = 0;
    QObject watch;
    QObject::connect(&ann, &GroupVoiceController::changed, &watch, [&] { ++changes; });

    // Group id 0 asks nothing.
    runTask(ann.refreshGroupBanner(0));
    QVERIFY(rig.annSent().isEmpty());
    QCOMPARE(changes, 0);

    const QString callId = rig.startsRoom(rig.ben, kHikers);
    QVERIFY(rig.settleUntil([&] { return ann.bannerForGroup(kHikers).has_value(); }));
    // A failing refresh changes nothing.
    rig.registry().refuseMethod(QStringLiteral("SubscribeGetGroupVoice"));
    runTask(ann.refreshGroupBanner(int(kHikers)));
    QVERIFY(ann.bannerForGroup(kHikers));
    rig.registry().clearKnobs();

    // The room ended: {"ended": true} drops the banner; a refresh then finds it again once restarted.
    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeEndGroupVoice"),
                           Json{{"groupId", kHikers}, {"callId", callId.toStdString()}}));
    rig.startsRoom(rig.ben, kPair);
    QVERIFY(rig.settleUntil([&] { return !ann.bannerForGroup(kHikers).has_value(); }));
    runTask(ann.refreshGroupBanner(int(kPair)));
    QVERIFY(ann.bannerForGroup(kPair));
    QCOMPARE(ann.bannerForGroup(kPair)->hostUserId, kBen);
    runTask(ann.refreshGroupBanner(int(kHikers)));
    QVERIFY(!ann.bannerForGroup(kHikers));
    QCOMPARE(rig.annSent().count(QStringLiteral("SubscribeGetGroupVoice:500")), 2);

    // Before binding there is no answer: the banner goes.
    runTask(ann.resetForLogout());
    changes = 0;
    runTask(ann.refreshGroupBanner(int(kPair)));
    QVERIFY(!ann.bannerForGroup(kPair));
    QCOMPARE(changes, 1);
    QCOMPARE(rig.annSent().count(QStringLiteral("SubscribeGetGroupVoice:501")), 1);
}

// The service ends a room only for its host: a member who asks still leaves it there.
void GroupVoiceControllerTest::endRefusedStillLeaves() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    const QString callId = rig.startsRoom(rig.ben, kHikers);
    QCOMPARE(annEnters(rig, false, kHikers, callId), QString());
    QCOMPARE(rig.registry().participantIds(kHikers), (QList<qint64>{kBen, testkit::kAnn}));
    runTask(rig.voice().endForAll());
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::idle);
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeJoinGroupVoice:500"),
                                         QStringLiteral("SubscribeEndGroupVoice:500"),
                                         QStringLiteral("SubscribeLeaveGroupVoice:500")}));
    QCOMPARE(rig.registry().participantIds(kHikers), QList<qint64>{kBen});

    // The host's end ends it for all; his is the last word, so no leave follows.
    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeLeaveGroupVoice"),
                           Json{{"groupId", kHikers}, {"callId", callId.toStdString()}}));
    // The room ended with ben's leave: ann starts a new one once she has heard so.
    QVERIFY(rig.settleUntil([&] { return !rig.voice().bannerForGroup(kHikers); }));
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    rig.registry().clearLog();
    runTask(rig.voice().endForAll());
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeEndGroupVoice:500")}));
    QVERIFY(!rig.registry().room(kHikers));
}

void GroupVoiceControllerTest::hiddenLeaves() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    using State = GroupVoiceController::LifecycleState;
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    for (const State state : {State::paused, State::inactive, State::resumed}) {
        rig.voice().didChangeAppLifecycleState(state);
    }
    drainEvents();
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);
    rig.voice().didChangeAppLifecycleState(State::hidden);
    QVERIFY(rig.settleUntil([&] { return rig.voice().phase() == GroupVoicePhase::idle; }));
    QCOMPARE(rig.annSent().last(), QStringLiteral("SubscribeLeaveGroupVoice:500"));
    QVERIFY(!rig.registry().room(kHikers));

    QCOMPARE(annEnters(rig, true, kHikers), QString());
    rig.voice().didChangeAppLifecycleState(State::detached);
    QVERIFY(rig.settleUntil([&] { return rig.voice().phase() == GroupVoicePhase::idle; }));
}

// In a room: ann's own call is refused, an invitation rings and the wake lock stays while either holds
// it; accepting leaves the room first.
void GroupVoiceControllerTest::callsAndVoiceRoomsTogether() {
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    QCOMPARE(annEnters(rig, true, kHikers), QString());
    QVERIFY(rig.settleUntil([&] { return rig.wakeLock.enabled(); }));

    TaskProbe<void> calling(rig.calls().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, CallMediaType::audio));
    QVERIFY(rig.settleUntil([&] { return calling.isDone(); }));
    QCOMPARE(calling.errorText(), QStringLiteral("正在群语音中，无法发起通话"));

    const auto invite = [&](int n) {
        const QString callId = QStringLiteral("%1_%2_%3").arg(n).arg(kBen).arg(testkit::kAnn);
        rig.ben.invoke(QStringLiteral("SubscribeInviteCall"), Json{{"calleeUserId", testkit::kAnn},
                                                                   {"callId", callId.toStdString()},
                                                                   {"roomId", ("call_" + callId).toStdString()},
                                                                   {"mediaType", "audio"}});
        return callId;
    };
    const QString first = invite(1);
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::incomingRinging; }));
    // The caller cancels: the call lets the wake lock go, the room keeps it.
    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeCancelCall"),
                           Json{{"callId", first.toStdString()}, {"peerUserId", testkit::kAnn}}));
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::idle; }));
    drainEvents();
    QVERIFY(rig.wakeLock.enabled());
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);

    // Accepting leaves the room at the service and locally, then enters the call's.
    const QString second = invite(2);
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::incomingRinging; }));
    runTask(rig.calls().acceptIncoming());
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::inCall; }));
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::idle);
    QCOMPARE(rig.annSent().last(), QStringLiteral("SubscribeLeaveGroupVoice:500"));
    QVERIFY(!rig.registry().room(kHikers));
    QCOMPARE(rig.rtc.serviceEngine->roomId(), std::optional<QString>(QStringLiteral("call_") + second));
    QVERIFY(rig.wakeLock.enabled());
}

namespace {

// Ann in Hikers' room she started, cid in it too and playing her stream; ann's stream id.
QString annAndCidInARoom(GroupVoiceRig& rig) {
    if (!annEnters(rig, true, kHikers).isEmpty() || !rig.voice().current()) {
        return {};
    }
    const GroupVoiceSnapshot room = *rig.voice().current();
    if (!rig.entersMedia(rig.cid, room.roomId, room.callId)) {
        return {};
    }
    const QString annStream = QStringLiteral("s_7_") + room.callId;
    runTask(rig.cid.engine->startPlayingStream(annStream, std::nullopt));
    return annStream;
}

// Ann is still in her room, sending sound only, and cid still plays her stream.
bool roomCarriesOnSoundOnly(GroupVoiceRig& rig, const QString& annStream) {
    const QString roomId = rig.voice().current() ? rig.voice().current()->roomId : QString();
    LoopbackRtcEngine* ann = rig.rtc.serviceEngine;
    return rig.voice().inRoom() && ann->roomId() == std::optional<QString>(roomId) &&
           ann->publishedStreamId() == std::optional<QString>(annStream) && !ann->sendsVideo() &&
           rig.rtc.network.streamsIn(roomId).contains(annStream) &&
           rig.cid.engine->playingStreams().contains(annStream) &&
           rig.rtc.service().currentRoomId() == std::optional<QString>(roomId);
}

} // namespace

void GroupVoiceControllerTest::invitationEndsBesideTheRoom_data() {
    QTest::addColumn<QString>("mediaType");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("annSends");
    for (const char* media : {"video", "audio"}) {
        QTest::addRow("%s, caller cancels", media) << media << "cancel"
                                                   << "";
        QTest::addRow("%s, ann rejects", media) << media << "reject"
                                                << "SubscribeRejectCall";
        QTest::addRow("%s, ring time-out", media) << media << "timeout"
                                                  << "SubscribeTimeoutCall";
    }
}

// An invitation that rings while ann is in a voice room and then ends leaves the room as it was: still in
// it, publishing sound only (a video invitation's preview does not reach the room), cid still hearing her.
void GroupVoiceControllerTest::invitationEndsBesideTheRoom() {
    QFETCH(QString, mediaType);
    QFETCH(QString, ending);
    QFETCH(QString, annSends);
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    const QString annStream = annAndCidInARoom(rig);
    QVERIFY(!annStream.isEmpty());
    QVERIFY(roomCarriesOnSoundOnly(rig, annStream));

    const QString callId = QStringLiteral("1_%1_%2").arg(kBen).arg(kAnn);
    QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeInviteCall"),
                           Json{{"calleeUserId", kAnn},
                                {"callId", callId.toStdString()},
                                {"roomId", ("call_" + callId).toStdString()},
                                {"mediaType", mediaType.toStdString()}}));
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::incomingRinging; }));
    if (mediaType == u"video") {
        // Ann sees her own camera while it rings; the room does not.
        QVERIFY(rig.settleUntil([&] { return rig.rtc.service().previewing(); }));
        QVERIFY(rig.rtc.serviceEngine->cameraEnabled());
    }
    QVERIFY(roomCarriesOnSoundOnly(rig, annStream));

    if (ending == u"cancel") {
        QVERIFY(rig.ben.invoke(QStringLiteral("SubscribeCancelCall"),
                               Json{{"callId", callId.toStdString()}, {"peerUserId", kAnn}}));
    } else if (ending == u"reject") {
        TaskProbe<void> rejecting(rig.calls().rejectIncoming());
        QVERIFY(rig.settleUntil([&] { return rejecting.isDone(); }));
    } else {
        // A second at a time, events handled between steps, as time passes for real.
        for (qint64 passed = 0; passed < CallController::ringTimeoutMs; passed += 1000) {
            rig.clock().advance(1000);
            drainEvents();
        }
    }
    QVERIFY(rig.settleUntil([&] { return rig.calls().phase() == CallPhase::idle; }));
    drainEvents();
    QVERIFY(roomCarriesOnSoundOnly(rig, annStream));
    QVERIFY(!rig.rtc.service().previewing());
    QVERIFY(!rig.rtc.service().localView());
    QVERIFY(!rig.rtc.serviceEngine->cameraEnabled());
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeStartGroupVoice:500")}));
    const QStringList callLog = rig.fixture.service().calls().log();
    const QString sent = QString::number(kAnn) + u':' + annSends + u':' + callId;
    QCOMPARE(callLog.contains(sent), !annSends.isEmpty());
    QVERIFY(rig.messages.isEmpty());
}

void GroupVoiceControllerTest::engineLosesTheRoom_data() {
    QTest::addColumn<bool>("kickedOut");
    QTest::addColumn<QString>("message");
    QTest::newRow("reconnection failed") << false << "voice: 网络连接已断开，已退出群语音";
    QTest::newRow("kicked out") << true << "voice: 您已被移出群语音";
}

// The engine gives the room up: ann leaves it at the service and locally, and is told why.
void GroupVoiceControllerTest::engineLosesTheRoom() {
    QFETCH(bool, kickedOut);
    QFETCH(QString, message);
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    QVERIFY(!annAndCidInARoom(rig).isEmpty());
    if (kickedOut) {
        rig.rtc.serviceEngine->kickOut();
    } else {
        rig.rtc.serviceEngine->interrupt();
        drainEvents();
        rig.rtc.serviceEngine->restore(false);
    }
    QVERIFY(rig.settleUntil([&] { return rig.voice().phase() == GroupVoicePhase::idle; }));
    QCOMPARE(rig.messages, QStringList({message}));
    QCOMPARE(rig.annSent().last(), QStringLiteral("SubscribeLeaveGroupVoice:500"));
    QVERIFY(!rig.registry().participantIds(kHikers).contains(kAnn));
    QVERIFY(!rig.rtc.service().currentRoomId());
    QVERIFY(rig.settleUntil([&] { return !rig.wakeLock.enabled(); }));
}

void GroupVoiceControllerTest::refusedReconnectWaitsForTheTokenRenewal_data() {
    QTest::addColumn<bool>("renewalRunning");
    QTest::newRow("renewal still running") << true;
    // The new token came while the engine was still trying with the old one.
    QTest::newRow("renewal done first") << false;
}

// A reconnection refused while the room's token is being renewed (or just after) waits for the renewal and
// enters the room again with the new token: ann stays in it, cid hears her again, nobody is told anything.
void GroupVoiceControllerTest::refusedReconnectWaitsForTheTokenRenewal() {
    QFETCH(bool, renewalRunning);
    GroupVoiceRig rig;
    QVERIFY(rig.start());
    // Tokens live 30 s: stale from the start, so a reconnection renews.
    rig.desk().setExpireIn(30);
    const QString annStream = annAndCidInARoom(rig);
    QVERIFY(!annStream.isEmpty());
    const QString roomId = rig.voice().current()->roomId;
    const int tokensBefore = int(rig.tokenRooms().size());
    if (renewalRunning) {
        rig.fixture.service().knobs().setDelay(
            testkit::LocalServiceFixture::route(QStringLiteral("/zego/token")), 2000);
    }
    rig.rtc.serviceEngine->interrupt();
    if (renewalRunning) {
        QVERIFY(rig.settleUntil([&] { return RtcTokenRenewer::isRunning(roomId); }, 500));
    } else {
        QVERIFY(rig.settleUntil(
            [&] { return rig.tokenRooms().size() > tokensBefore && !RtcTokenRenewer::isRunning(roomId); }));
    }
    rig.rtc.serviceEngine->restore(false);
    if (renewalRunning) {
        drainEvents();
        QVERIFY(!rig.rtc.serviceEngine->roomId());
    }
    QVERIFY(
        rig.settleUntil([&] { return rig.rtc.serviceEngine->roomId() == std::optional<QString>(roomId); }));
    // Cid's bare engine plays what it is told: the stream is there for it again.
    QVERIFY(rig.settleUntil([&] { return rig.rtc.network.streamsIn(roomId).contains(annStream); }));
    QCOMPARE(rig.rtc.serviceEngine->publishedStreamId(), std::optional<QString>(annStream));
    QVERIFY(!rig.rtc.serviceEngine->sendsVideo());
    QCOMPARE(rig.rtc.service().currentRoomId(), std::optional<QString>(roomId));
    QCOMPARE(rig.tokenRooms().mid(tokensBefore), QStringList({roomId}));
    QCOMPARE(rig.voice().phase(), GroupVoicePhase::inRoom);
    QCOMPARE(rig.annSent(), QStringList({QStringLiteral("SubscribeStartGroupVoice:500")}));
    QVERIFY(rig.messages.isEmpty());
}

PELORA_TEST_MAIN(GroupVoiceControllerTest)

#include "group_voice_controller_test.moc"

// PK battles of a live room on the manual clock: the host's operations and their refusals, a battle from the
// invitation to its end over the local service's live desk, the PK events and their lines, the received and
// own invitations' deadlines, the reload after an end request, and the service's refusals reaching the
// caller. Alice hosts room 1024 through the controller; erin (room 2048) acts through the REST client
// directly.

#include "live/live_api.h"
#include "live/live_session_rig.h"
#include "live/live_stream_view_manager.h"
#include "main/test_registry.h"

#include <QTest>

#include <functional>

using liverig::Json;
using livesession::LineLog;
using livesession::SessionRig;

namespace {

const QString kPkAliceStream = QStringLiteral("live_1024_10001");
const QString kPkErinStream = QStringLiteral("live_2048_10005");
constexpr qint64 kPkCarolRoom = 4096;

// Erin's room lives, then alice's room goes live through its controller. Heartbeats are asked for rarely, so
// erin's room, which sends none, outlives the test.
bool pkAliceLive(SessionRig& rig, LiveRoomController*& room) {
    if (!rig.start(QStringLiteral("alice"))) {
        return false;
    }
    rig.desk().setHeartbeatSeconds(600);
    if (!rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice"))) {
        return false;
    }
    room = rig.host();
    return rig.outcome(room->prepareHost()) == u"<ok>" &&
           rig.outcome(room->startLive(QStringLiteral("PK 夜"))) == u"<ok>" &&
           room->phase() == LiveRoomPhase::living;
}

// Runs `call` signed in as `account`, then signs alice in again; its failure text or "<ok>".
template <typename Make> QString pkAs(SessionRig& rig, const QString& account, Make call) {
    if (!rig.live.signIn(account)) {
        return QStringLiteral("<no sign-in>");
    }
    const QString result = rig.outcome(call());
    return rig.live.signIn(QStringLiteral("alice")) ? result : QStringLiteral("<no sign-in back>");
}

LivePkCandidate pkErinCandidate() {
    LivePkCandidate candidate;
    candidate.roomId = liverig::kErinRoom;
    candidate.hostId = liverig::kErin;
    candidate.nickName = QStringLiteral("艺琳");
    return candidate;
}

// A PK between alice's room (inviter) and erin's as the service sends it in events.
Json pkJson(qint64 pkId, int status, qint64 winner = 0, qint64 remainMs = 60'000,
            const QString& endReason = QString(), const QString& erinStream = kPkErinStream) {
    Json json{{"pkId", pkId},
              {"status", status},
              {"inviter",
               {{"roomId", liverig::kAliceRoom},
                {"hostId", liverig::kAlice},
                {"streamId", kPkAliceStream.toStdString()},
                {"nickName", "安琪"},
                {"score", 0}}},
              {"invitee",
               {{"roomId", liverig::kErinRoom},
                {"hostId", liverig::kErin},
                {"streamId", erinStream.toStdString()},
                {"nickName", "艺琳"},
                {"score", 0}}},
              {"winnerHostId", winner},
              {"durationSeconds", 300},
              {"punishSeconds", 60}};
    json[status == 1 ? "inviteRemainMs" : status == 2 ? "fightRemainMs" : "punishRemainMs"] = remainMs;
    if (!endReason.isEmpty()) {
        json["endReason"] = endReason.toStdString();
    }
    return json;
}

// Erin's invitation to alice, as the service sends it.
Json pkInviteToAlice(qint64 pkId, qint64 remainMs) {
    Json json = pkJson(pkId, 1, 0, remainMs);
    std::swap(json["inviter"], json["invitee"]);
    return json;
}

// Lets the service's room events through to the rooms' messaging unless `held` is set, as if they were lost.
void pkHoldableEvents(SessionRig& rig, const bool& held) {
    localsvc::RoomMessagingServer* messaging = &rig.live.service().roomMessaging();
    rig.desk().setEventListener(
        [messaging, &held](const QString& roomNo, const localsvc::LiveDesk::Event& event) {
            if (!held) {
                messaging->deliverRoomEvent(roomNo, event.type, event.data);
            }
        });
}

// Posts a PK event into alice's room and waits until `done` holds.
bool pkPost(SessionRig& rig, const QString& type, Json data, const std::function<bool()>& done) {
    rig.desk().postEvent(liverig::kAliceRoom, type, std::move(data));
    return rig.settle(done, 5'000);
}

// The PK id of the last event of `type` the service made.
qint64 pkLastEventId(SessionRig& rig, const QString& type) {
    qint64 id = 0;
    for (const localsvc::LiveDesk::Event& event : rig.desk().outbox()) {
        if (event.type == type) {
            id = event.data.value("pkId", qint64(0));
        }
    }
    return id;
}

enum class PkRefusal { preview, viewer, inBattle, inviting, guestOnMic, busy };

} // namespace

class LiveRoomPkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inviteRefusals_data();
    void inviteRefusals();
    void battleOverTheServiceFromInvitationToEnd();
    void endLines_data();
    void endLines();
    void otherPksChangeNothingAndScoresCountOnlyInBattle();
    void acceptedInvitationAnnouncesOnce();
    void inviteAnswerAfterTheStartKeepsTheBattle();
    void rejectedAndCancelledInvitations();
    void receivedInvitationGoesAtItsDeadline_data();
    void receivedInvitationGoesAtItsDeadline();
    void ownInvitationIsReloadedAfterItsDeadline();
    void stalledChecksDoNotPileUp();
    void endRequestReloadsThreeSecondsLater();
    void serviceRefusalsReachTheCaller();
    void viewerEntryLoadsTheRunningPkQuietly();
    void viewerSeesBothSidesAndTheOpponentFallsBack();
    void resumedStartLoadsTheRunningPk();
    void viewerCatchesUpWithALostSettlement();
    void answersAfterDisposalChangeNothing();
    void battleSeatsNeedTheOpponentsStream();
    void candidatesAskWithTheTrimmedKeyword_data();
    void candidatesAskWithTheTrimmedKeyword();
};

void LiveRoomPkTest::inviteRefusals_data() {
    QTest::addColumn<PkRefusal>("refusal");
    QTest::addColumn<QString>("text");
    QTest::newRow("host in preview") << PkRefusal::preview << QStringLiteral("开播后才能 PK");
    QTest::newRow("viewer") << PkRefusal::viewer << QStringLiteral("开播后才能 PK");
    QTest::newRow("battle running") << PkRefusal::inBattle << QStringLiteral("正在 PK 中");
    QTest::newRow("own invitation waiting") << PkRefusal::inviting << QStringLiteral("已有等待中的邀请");
    QTest::newRow("guest on the mic") << PkRefusal::guestOnMic << QStringLiteral("请先结束连麦再发起 PK");
    QTest::newRow("another PK operation awaits") << PkRefusal::busy << QStringLiteral("操作进行中，请稍候");
}

void LiveRoomPkTest::inviteRefusals() {
    QFETCH(PkRefusal, refusal);
    QFETCH(QString, text);
    SessionRig rig;
    LiveRoomController* room = nullptr;
    std::unique_ptr<TaskProbe<void>> first;
    switch (refusal) {
    case PkRefusal::preview:
        QVERIFY(rig.start(QStringLiteral("alice")));
        room = rig.host();
        QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
        QCOMPARE(room->phase(), LiveRoomPhase::preview);
        break;
    case PkRefusal::viewer:
        // A viewer in a living room: the client refuses before the service is asked.
        QVERIFY(rig.start(QStringLiteral("bob")));
        QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
        room = rig.viewer(liverig::kAliceRoom);
        QVERIFY(rig.enter(room));
        QCOMPARE(room->phase(), LiveRoomPhase::living);
        break;
    case PkRefusal::inBattle:
        QVERIFY(pkAliceLive(rig, room));
        QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(77, 2), [&] { return room->isInPk(); }));
        break;
    case PkRefusal::inviting:
        QVERIFY(pkAliceLive(rig, room));
        QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
        QVERIFY(room->isPkInviting());
        break;
    case PkRefusal::guestOnMic:
        // Carol applied and went on the mic at once (the service accepts automatically).
        QVERIFY(pkAliceLive(rig, room));
        rig.desk().setCoHostAutoAccept(true);
        QCOMPARE(pkAs(rig, QStringLiteral("carol"), [] { return LiveApi::coHostApply(liverig::kAliceRoom); }),
                 QStringLiteral("<ok>"));
        QVERIFY(rig.settle([&] { return room->coHostsOnMic().size() == 1; }));
        break;
    case PkRefusal::busy:
        QVERIFY(pkAliceLive(rig, room));
        rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/pk/invite")), 2'000);
        first = std::make_unique<TaskProbe<void>>(room->invitePk(pkErinCandidate()));
        QVERIFY(room->pkBusy());
        break;
    }
    // The running invitation of the busy row is the only one the service hears of.
    const int invites = refusal == PkRefusal::busy ? 1 : rig.requests(QStringLiteral("/live/pk/invite"));
    const std::optional<LivePk> before = room->pk();
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), text);
    QCOMPARE(room->pk().has_value(), before.has_value());
    if (refusal == PkRefusal::busy) {
        // The other operations share the guard; the running one goes on and frees it.
        QCOMPARE(rig.outcome(room->cancelPkInvite()), text);
        QCOMPARE(rig.outcome(room->endPk()), text);
        QVERIFY(rig.settle([&] { return first->isDone(); }));
        QVERIFY(!first->failed());
        QVERIFY(!room->pkBusy());
        QVERIFY(room->isPkInviting());
    } else {
        QVERIFY(!room->pkBusy());
    }
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/invite")), invites);
}

void LiveRoomPkTest::battleOverTheServiceFromInvitationToEnd() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    rig.desk().setPkSeconds(30, 20, 10);
    LineLog log(room);
    log.clear();
    int changes = 0;
    QObject::connect(room, &LiveRoomController::changed, room, [&] { ++changes; });

    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    QVERIFY(changes > 0);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("已向 艺琳 发起 PK 邀请")});
    QVERIFY(rig.live.seen(QStringLiteral("/live/pk/invite")).first().body == Json({{"roomId", 2048}}));
    QVERIFY(room->isPkInviting());
    QVERIFY(!room->isInPk());
    const qint64 pkId = room->pk()->pkId;

    // Erin accepts on her side: the start event reaches alice's room.
    log.clear();
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkAccept(pkId); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->isInPk(); }));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("PK 开始！对手：Nick erin，送礼为主播助力")});
    QVERIFY(!room->isPkInviting());

    // Carol's gift to erin's room counts for erin.
    QCOMPARE(pkAs(rig, QStringLiteral("carol"),
                  [&] {
                      return LiveApi::sendGift(liverig::kErinRoom, 1, 1, LiveGiftSource::balance,
                                               std::nullopt);
                  }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->pk() && room->pk()->invitee.score > 0; }));
    QCOMPARE(room->pk()->inviter.score, 0.0);

    // The battle settles on the service's clock: erin won, alice's punishment begins; then it ends.
    log.clear();
    QVERIFY(rig.settle([&] { return room->pk() && room->pk()->status == 3; }, 25'000));
    QCOMPARE(room->pk()->winnerHostId, liverig::kErin);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("PK 失败，惩罚时间开始")});
    QVERIFY(room->isInPk());
    QVERIFY(rig.settle([&] { return !room->pk(); }, 15'000));
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("PK 失败，惩罚时间开始"), QStringLiteral("PK 已结束")}));
    QVERIFY(!room->isInPk());
}

void LiveRoomPkTest::endLines_data() {
    QTest::addColumn<bool>("settled");
    QTest::addColumn<qint64>("winner");
    QTest::addColumn<QString>("endReason");
    QTest::addColumn<QStringList>("lines"); // from the start event on
    const QString start = QStringLiteral("PK 开始！对手：艺琳，送礼为主播助力");
    QTest::newRow("won, settled, ended")
        << true << liverig::kAlice << QString()
        << QStringList{start, QStringLiteral("PK 胜利！"), QStringLiteral("PK 已结束")};
    QTest::newRow("lost, settled, the other host stopped")
        << true << liverig::kErin << QStringLiteral("live_end")
        << QStringList{start, QStringLiteral("PK 失败，惩罚时间开始"), QStringLiteral("对方已下播，PK 结束")};
    QTest::newRow("draw, settled") << true << qint64(0) << QStringLiteral("host_end")
                                   << QStringList{start, QStringLiteral("PK 结果：平局"),
                                                  QStringLiteral("PK 已结束")};
    QTest::newRow("lost without settlement")
        << false << liverig::kErin << QString()
        << QStringList{start, QStringLiteral("PK 失败"), QStringLiteral("PK 已结束")};
    QTest::newRow("won without settlement, the other host stopped")
        << false << liverig::kAlice << QStringLiteral("live_end")
        << QStringList{start, QStringLiteral("PK 胜利！"), QStringLiteral("对方已下播，PK 结束")};
    QTest::newRow("ended without settlement, no winner")
        << false << qint64(0) << QString()
        << QStringList{start, QStringLiteral("PK 结果：平局"), QStringLiteral("PK 已结束")};
}

void LiveRoomPkTest::endLines() {
    QFETCH(bool, settled);
    QFETCH(qint64, winner);
    QFETCH(QString, endReason);
    QFETCH(QStringList, lines);
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(91, 2), [&] { return room->isInPk(); }));
    if (settled) {
        QVERIFY(pkPost(rig, QStringLiteral("live_pk_settle"), pkJson(91, 3, winner),
                       [&] { return room->pk()->status == 3; }));
        // The settlement repeated (a reload, a second delivery) adds no second result.
        QVERIFY(pkPost(rig, QStringLiteral("live_pk_settle"), pkJson(91, 3, winner),
                       [&] { return log.lines().size() == 2; }));
    }
    // The end carries the PK as it ended: still a battle when it never settled.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_end"), pkJson(91, settled ? 3 : 2, winner, 0, endReason),
                   [&] { return !room->pk(); }));
    QCOMPARE(log.lines(), lines);
    // A second end of the same PK finds none and adds nothing.
    rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_end"), pkJson(91, 3, winner));
    rig.pass(1'000);
    QCOMPARE(log.lines(), lines);
}

void LiveRoomPkTest::otherPksChangeNothingAndScoresCountOnlyInBattle() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();
    // A PK between two other rooms is not this room's.
    Json others = pkJson(5, 2);
    others["inviter"]["roomId"] = 7001;
    others["invitee"]["roomId"] = 7002;
    rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_start"), others);
    rig.pass(1'000);
    QVERIFY(!room->pk());
    QVERIFY(log.lines().isEmpty());

    QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(6, 2), [&] { return room->isInPk(); }));
    // Scores of another PK, and an end, cancel or reject of another PK id, leave this one alone.
    for (const char* type : {"live_pk_score", "live_pk_cancel", "live_pk_reject"}) {
        rig.desk().postEvent(liverig::kAliceRoom, QString::fromLatin1(type),
                             Json{{"pkId", 99}, {"inviterScore", 50}, {"inviteeScore", 50}});
    }
    rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_end"), pkJson(99, 3));
    rig.pass(1'000);
    QVERIFY(room->isInPk());
    QCOMPARE(room->pk()->pkId, qint64(6));
    QCOMPARE(room->pk()->inviter.score, 0.0);
    // A battle's cancel or reject (status 2) changes nothing either.
    for (const char* type : {"live_pk_cancel", "live_pk_reject"}) {
        rig.desk().postEvent(liverig::kAliceRoom, QString::fromLatin1(type), Json{{"pkId", 6}});
    }
    // Scores arrive as decimals and are kept as they come.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_score"),
                   Json{{"pkId", 6}, {"inviterScore", 10.5}, {"inviteeScore", 3.4}},
                   [&] { return room->pk() && room->pk()->inviter.score > 0; }));
    QCOMPARE(room->pk()->inviter.score, 10.5);
    QCOMPARE(room->pk()->invitee.score, 3.4);
    QVERIFY(room->isInPk());
    QCOMPARE(log.lines(), QStringList{QStringLiteral("PK 开始！对手：艺琳，送礼为主播助力")});
    // Scores of the punishment period are not counted.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_settle"), pkJson(6, 3, liverig::kAlice),
                   [&] { return room->pk()->status == 3; }));
    rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_score"),
                         Json{{"pkId", 6}, {"inviterScore", 99}, {"inviteeScore", 1}});
    rig.pass(1'000);
    QCOMPARE(room->pk()->inviter.score, 0.0);
}

void LiveRoomPkTest::acceptedInvitationAnnouncesOnce() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [] { return LiveApi::pkInvite(liverig::kAliceRoom); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->incomingPkInvite().has_value(); }));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Nick erin 邀请你 PK")});
    QVERIFY(!room->pk());
    const qint64 pkId = room->incomingPkInvite()->pkId;

    QCOMPARE(rig.outcome(room->acceptPk()), QStringLiteral("<ok>"));
    QVERIFY(rig.live.seen(QStringLiteral("/live/pk/accept")).first().body == Json({{"pkId", pkId}}));
    QVERIFY(!room->incomingPkInvite());
    QVERIFY(room->isInPk());
    // The answer and the start event both carry the battle: one line.
    rig.pass(1'000);
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("Nick erin 邀请你 PK"),
                                       QStringLiteral("PK 开始！对手：Nick erin，送礼为主播助力")}));
    // The own side is the invitee here: the inviter is the opponent.
    QCOMPARE(room->pk()->invitee.roomId, liverig::kAliceRoom);
}

void LiveRoomPkTest::inviteAnswerAfterTheStartKeepsTheBattle() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();
    // The invitation's answer comes 10 s late, after the battle of the same PK started and scored.
    const QString invite = SessionRig::route(QStringLiteral("/live/pk/invite"));
    rig.knobs().setDelay(invite, 10'000);
    rig.knobs().amendResult(invite, Json{{"pkId", 4242}}, 1);
    TaskProbe<void> inviting(room->invitePk(pkErinCandidate()));
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(4242, 2), [&] { return room->isInPk(); }));
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_score"),
                   Json{{"pkId", 4242}, {"inviterScore", 7}, {"inviteeScore", 2}},
                   [&] { return room->pk()->inviter.score > 0; }));
    QVERIFY(!inviting.isDone());
    QVERIFY(rig.settle([&] { return inviting.isDone(); }));
    QVERIFY(!inviting.failed());
    QVERIFY(room->isInPk());
    QVERIFY(!room->isPkInviting());
    QCOMPARE(room->pk()->inviter.score, 7.0);
    QCOMPARE(room->seats().size(), 2);
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("PK 开始！对手：艺琳，送礼为主播助力"),
                                       QStringLiteral("已向 艺琳 发起 PK 邀请")}));
}

void LiveRoomPkTest::rejectedAndCancelledInvitations() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();

    // A received invitation rejected: gone at once, the service told.
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [] { return LiveApi::pkInvite(liverig::kAliceRoom); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->incomingPkInvite().has_value(); }));
    const qint64 received = room->incomingPkInvite()->pkId;
    QCOMPARE(rig.outcome(room->rejectPk()), QStringLiteral("<ok>"));
    QVERIFY(!room->incomingPkInvite());
    QVERIFY(rig.live.seen(QStringLiteral("/live/pk/reject")).first().body == Json({{"pkId", received}}));

    // The own invitation rejected by erin.
    log.clear();
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkReject(room->pk()->pkId); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->pk(); }));
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("已向 艺琳 发起 PK 邀请"), QStringLiteral("对方拒绝了 PK 邀请")}));

    // The own invitation cancelled by alice: no line; erin's room hears of it.
    log.clear();
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    const qint64 own = room->pk()->pkId;
    rig.desk().clearOutbox();
    QCOMPARE(rig.outcome(room->cancelPkInvite()), QStringLiteral("<ok>"));
    QVERIFY(!room->pk());
    QCOMPARE(log.lines(), QStringList{QStringLiteral("已向 艺琳 发起 PK 邀请")});
    QCOMPARE(rig.desk().outbox().size(), size_t(1));
    QCOMPARE(rig.desk().outbox().front().roomId, liverig::kErinRoom);
    QVERIFY(rig.desk().outbox().front().data == Json({{"pkId", own}}));

    // Unanswered: the service's cancel reaches the inviter with its line.
    log.clear();
    rig.desk().setPkSeconds(3, 300, 60);
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->pk(); }, 4'000));
    QCOMPARE(log.lines(),
             (QStringList{QStringLiteral("已向 艺琳 发起 PK 邀请"), QStringLiteral("对方未响应 PK 邀请")}));
}

void LiveRoomPkTest::receivedInvitationGoesAtItsDeadline_data() {
    QTest::addColumn<qint64>("remainMs");
    QTest::newRow("deadline in 7 s") << qint64(7'000);
    QTest::newRow("no deadline") << qint64(0);
}

void LiveRoomPkTest::receivedInvitationGoesAtItsDeadline() {
    QFETCH(qint64, remainMs);
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    // The service never cancels this one: the client's own check drops it.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_invite"), pkInviteToAlice(40, remainMs),
                   [&] { return room->incomingPkInvite().has_value(); }));
    const qint64 deadline = room->incomingPkInvite()->deadlineMs.value_or(rig.clock().nowMs());
    if (remainMs > 0) {
        rig.pass(remainMs - 1'000);
        QVERIFY(room->incomingPkInvite().has_value());
    }
    QVERIFY(rig.settle([&] { return !room->incomingPkInvite(); }, LiveRoomController::pkCheckMs + 1'100));
    // Within one check period of the deadline (and the clock's step).
    QVERIFY(rig.clock().nowMs() - deadline <= LiveRoomController::pkCheckMs + 100);
    // Dropping it asks the service nothing.
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), 0);
}

void LiveRoomPkTest::ownInvitationIsReloadedAfterItsDeadline() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    LineLog log(room);
    log.clear();
    // The checks run every 5 s from going live; the invitation is timed so that one falls inside the grace.
    const qint64 checksFrom = rig.clock().nowMs();
    rig.pass(1'000);
    rig.desk().setPkSeconds(6, 300, 60);
    // The service's cancel event is lost: the client's reload finds no PK.
    bool held = true;
    pkHoldableEvents(rig, held);
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    const qint64 deadline = *room->pk()->deadlineMs;
    const qint64 period = LiveRoomController::pkCheckMs;
    const qint64 checkAfterDeadline = checksFrom + ((deadline - checksFrom) / period + 1) * period;
    QVERIFY(checkAfterDeadline - deadline < LiveRoomController::pkDeadlineGraceMs - 500);
    QVERIFY(
        rig.settle([&] { return rig.clock().nowMs() >= deadline + LiveRoomController::pkDeadlineGraceMs; }));
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), 0);
    QVERIFY(room->isPkInviting());
    QVERIFY(rig.settle([&] { return !room->pk(); }, LiveRoomController::pkCheckMs + 100));
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), 1);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("已向 艺琳 发起 PK 邀请")});
}

void LiveRoomPkTest::endRequestReloadsThreeSecondsLater() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [] { return LiveApi::pkInvite(liverig::kAliceRoom); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->incomingPkInvite().has_value(); }));
    QCOMPARE(rig.outcome(room->acceptPk()), QStringLiteral("<ok>"));
    QVERIFY(room->isInPk());
    // The end event is lost: the reload 3 s after the request finds the PK gone.
    bool held = true;
    pkHoldableEvents(rig, held);
    const int reloadsBefore = rig.requests(QStringLiteral("/live/pk/current"));
    QCOMPARE(rig.outcome(room->endPk()), QStringLiteral("<ok>"));
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/end")), 1);
    const qint64 endedAt = rig.clock().nowMs();
    QVERIFY(room->isInPk());
    QVERIFY(rig.settle([&] { return !room->pk(); }, LiveRoomController::pkReloadAfterEndMs + 500));
    QVERIFY(rig.clock().nowMs() - endedAt >= LiveRoomController::pkReloadAfterEndMs);
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), reloadsBefore + 1);

    // When the end event cleared the PK first, the reload is not made.
    held = false;
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(55, 2), [&] { return room->isInPk(); }));
    // The service knows no such PK and refuses; nothing is reloaded for a refused end.
    QCOMPARE(rig.outcome(room->endPk()), QStringLiteral("当前没有 PK"));
    QVERIFY(room->isInPk());
    QVERIFY(!room->pkBusy());
    const int reloadsNow = rig.requests(QStringLiteral("/live/pk/current"));
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_end"), pkJson(55, 2), [&] { return !room->pk(); }));
    rig.pass(LiveRoomController::pkReloadAfterEndMs + 500);
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), reloadsNow);
}

void LiveRoomPkTest::serviceRefusalsReachTheCaller() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    // Erin invites carol's room; alice is told of that PK as if it were hers. The service knows better.
    rig.desk().addRoom(liverig::kCarol, kPkCarolRoom, QStringLiteral("可心的房间"));
    QVERIFY(rig.startRoomAs(QStringLiteral("carol"), QStringLiteral("alice")));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [] { return LiveApi::pkInvite(kPkCarolRoom); }),
             QStringLiteral("<ok>"));
    const qint64 carolsPk = pkLastEventId(rig, QStringLiteral("live_pk_invite"));
    QVERIFY(carolsPk > 0);
    const Json forged = pkInviteToAlice(carolsPk, 30'000);
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_invite"), forged,
                   [&] { return room->incomingPkInvite().has_value(); }));
    QCOMPARE(rig.outcome(room->acceptPk()), QStringLiteral("无权操作"));
    QVERIFY(!room->incomingPkInvite());
    QVERIFY(!room->pk());
    QVERIFY(!room->pkBusy());
    // Nor can alice reject it for carol.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_invite"), forged,
                   [&] { return room->incomingPkInvite().has_value(); }));
    QCOMPARE(rig.outcome(room->rejectPk()), QStringLiteral("无权操作"));
    QVERIFY(!room->incomingPkInvite());
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/reject")), 1);
}

void LiveRoomPkTest::viewerEntryLoadsTheRunningPkQuietly() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    rig.desk().setHeartbeatSeconds(600);
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("bob")));
    QCOMPARE(pkAs(rig, QStringLiteral("alice"), [] { return LiveApi::pkInvite(liverig::kErinRoom); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.live.signIn(QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    // A pending invitation is the hosts' business: the viewer keeps nothing of it.
    QVERIFY(rig.settle([&] { return rig.requests(QStringLiteral("/live/pk/current")) == 1; }));
    rig.pass(500);
    QVERIFY(!room->pk());
    QVERIFY(!room->incomingPkInvite());

    const qint64 pkId = pkLastEventId(rig, QStringLiteral("live_pk_invite"));
    QVERIFY(pkId > 0);
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkAccept(pkId); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.live.signIn(QStringLiteral("bob")));
    // A second viewer page entering during the battle: loaded without the start line.
    room->dispose();
    LiveRoomController* late = rig.viewer(liverig::kAliceRoom);
    LineLog lateLog(late);
    QVERIFY(rig.enter(late));
    QVERIFY(rig.settle([&] { return late->isInPk(); }));
    for (const QString& line : lateLog.lines()) {
        QVERIFY2(!line.startsWith(QStringLiteral("PK")), qPrintable(line));
    }
    QCOMPARE(late->pk()->pkId, pkId);
    // A viewer has no right to end it: the service says so.
    QCOMPARE(rig.outcome(late->endPk()), QStringLiteral("您还没有直播间"));
    QVERIFY(late->isInPk());
    QVERIFY(!late->pkBusy());
}

void LiveRoomPkTest::viewerSeesBothSidesAndTheOpponentFallsBack() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    rig.desk().setHeartbeatSeconds(600);
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("bob")));
    QCOMPARE(rig.outcome(RtcEngineService::instance().ensureEngine(rig.live.service().rtcTokens().appId())),
             QStringLiteral("<ok>"));
    // Erin's stream plays from her own room; its low-latency play is refused once.
    rig.engine->refusePlays(kPkErinStream, 1004020, true);
    auto alice = rig.peer(QString::number(liverig::kAlice), QStringLiteral("live_1024"), kPkAliceStream);
    auto erin = rig.peer(QString::number(liverig::kErin), QStringLiteral("live_2048"), kPkErinStream);
    QCOMPARE(pkAs(rig, QStringLiteral("alice"), [] { return LiveApi::pkInvite(liverig::kErinRoom); }),
             QStringLiteral("<ok>"));
    const qint64 pkId = pkLastEventId(rig, QStringLiteral("live_pk_invite"));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkAccept(pkId); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.live.signIn(QStringLiteral("bob")));

    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    QVERIFY(rig.enter(room));
    QVERIFY(rig.settle([&] { return room->isInPk(); }));
    QList<LiveStreamSeat> seats = room->seats();
    QCOMPARE(seats.size(), 2);
    QCOMPARE(seats[0].streamId, kPkAliceStream);
    QCOMPARE(seats[0].team, LiveSeatTeam::Self);
    QCOMPARE(seats[1].streamId, kPkErinStream);
    QCOMPARE(seats[1].team, LiveSeatTeam::Opponent);
    QCOMPARE(seats[1].name, QStringLiteral("Nick erin"));
    // Not a stream of the engine room, yet its failed play falls back like one.
    QVERIFY(!room->streamIds().contains(kPkErinStream));
    QVERIFY(rig.settle([&] { return room->lowLatencyFailed(kPkErinStream); }));
    QVERIFY(rig.settle([&] { return rig.engine->playingStreams().contains(kPkErinStream); }));
    QVERIFY(rig.engine->playingStreams().contains(kPkAliceStream));

    // Decimal scores are shown rounded.
    rig.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_pk_score"),
                         Json{{"pkId", pkId}, {"inviterScore", 10.5}, {"inviteeScore", 3.4}});
    QVERIFY(rig.settle([&] { return room->seats().first().score == std::optional<int>(11); }));
    QCOMPARE(room->seats()[1].score, std::optional<int>(3));

    // Once the battle is over, the opponent's stream is no longer this room's.
    QCOMPARE(pkAs(rig, QStringLiteral("alice"), [] { return LiveApi::pkEnd(); }), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return !room->pk(); }));
    QVERIFY(rig.settle([&] { return !rig.engine->playingStreams().contains(kPkErinStream); }));
    QCOMPARE(room->seats().size(), 1);
    QCOMPARE(room->seats().first().team, LiveSeatTeam::None);
}

void LiveRoomPkTest::viewerCatchesUpWithALostSettlement() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    rig.desk().setHeartbeatSeconds(600);
    rig.desk().setPkSeconds(30, 8, 60);
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob")));
    QVERIFY(rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("bob")));
    LiveRoomController* room = rig.viewer(liverig::kAliceRoom);
    LineLog log(room);
    QVERIFY(rig.enter(room));
    log.clear();
    QCOMPARE(pkAs(rig, QStringLiteral("alice"), [] { return LiveApi::pkInvite(liverig::kErinRoom); }),
             QStringLiteral("<ok>"));
    const qint64 pkId = pkLastEventId(rig, QStringLiteral("live_pk_invite"));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkAccept(pkId); }),
             QStringLiteral("<ok>"));
    QVERIFY(rig.live.signIn(QStringLiteral("bob")));
    QVERIFY(rig.settle([&] { return room->isInPk(); }));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("PK 开始！对手：Nick erin，送礼为主播助力")});
    const qint64 deadline = *room->pk()->deadlineMs;
    // The settlement never reaches the room: the viewer's check reloads it once the fight is over.
    bool held = true;
    pkHoldableEvents(rig, held);
    QVERIFY(rig.settle([&] { return room->pk()->status == 3; }, deadline - rig.clock().nowMs() +
                                                                    LiveRoomController::pkDeadlineGraceMs +
                                                                    LiveRoomController::pkCheckMs + 500));
    QVERIFY(rig.clock().nowMs() > deadline + LiveRoomController::pkDeadlineGraceMs);
    QVERIFY(room->isInPk());
    // Reloaded quietly: the result line belongs to the event.
    QCOMPARE(log.lines().size(), 1);
}

void LiveRoomPkTest::resumedStartLoadsTheRunningPk() {
    SessionRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    rig.desk().setHeartbeatSeconds(600);
    QVERIFY(rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice")));
    // Alice's session still runs at the service (an earlier page) and is in a battle with erin.
    QVERIFY(rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("alice")));
    QCOMPARE(rig.outcome(LiveApi::pkInvite(liverig::kErinRoom)), QStringLiteral("<ok>"));
    const qint64 pkId = pkLastEventId(rig, QStringLiteral("live_pk_invite"));
    QCOMPARE(pkAs(rig, QStringLiteral("erin"), [&] { return LiveApi::pkAccept(pkId); }),
             QStringLiteral("<ok>"));

    LiveRoomController* room = rig.host();
    LineLog log(room);
    QCOMPARE(rig.outcome(room->prepareHost()), QStringLiteral("<ok>"));
    QCOMPARE(rig.outcome(room->startLive(QString())), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return room->isInPk(); }));
    QCOMPARE(room->pk()->pkId, pkId);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("已恢复上一场直播")});
    QCOMPARE(room->seats().size(), 2);
}

void LiveRoomPkTest::answersAfterDisposalChangeNothing() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    rig.knobs().setDelay(SessionRig::route(QStringLiteral("/live/pk/invite")), 2'000);
    QPointer<LiveRoomController> watched(room);
    TaskProbe<void> inviting(room->invitePk(pkErinCandidate()));
    room->dispose();
    // The leave runs on and the controller goes once it has ended, before or after the answer: no line, no
    // crash, and the leave still completes.
    QVERIFY(rig.settle([&] { return inviting.isDone(); }));
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone() && !watched; }));
    QVERIFY(!LiveRoomController::liveRoomActive());
}

void LiveRoomPkTest::battleSeatsNeedTheOpponentsStream() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    // Without the opponent's stream id the battle shows the normal seats: the host alone, no score.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_start"), pkJson(31, 2, 0, 60'000, QString(), QString()),
                   [&] { return room->isInPk(); }));
    QList<LiveStreamSeat> seats = room->seats();
    QCOMPARE(seats.size(), 1);
    QCOMPARE(seats[0].streamId, kPkAliceStream);
    QCOMPARE(seats[0].team, LiveSeatTeam::None);
    QCOMPARE(seats[0].score, std::nullopt);
    // With it, the host's own local seat and the opponent, scored.
    QVERIFY(pkPost(rig, QStringLiteral("live_pk_settle"), pkJson(31, 3, liverig::kAlice),
                   [&] { return room->seats().size() == 2; }));
    seats = room->seats();
    QVERIFY(seats[0].isLocal);
    QCOMPARE(seats[0].team, LiveSeatTeam::Self);
    QCOMPARE(seats[0].score, std::optional<int>(0));
    QCOMPARE(seats[1].streamId, kPkErinStream);
    QVERIFY(!seats[1].isLocal);
    QCOMPARE(seats[1].team, LiveSeatTeam::Opponent);
}

void LiveRoomPkTest::candidatesAskWithTheTrimmedKeyword_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("sent"); // "<none>": no keyword key
    QTest::addColumn<int>("found");
    QTest::newRow("empty") << QString() << "<none>" << 1;
    QTest::newRow("blank") << QStringLiteral("  ") << "<none>" << 1;
    QTest::newRow("padded") << QStringLiteral(" erin ") << QStringLiteral("erin") << 1;
    QTest::newRow("no match") << QStringLiteral("无此人") << QStringLiteral("无此人") << 0;
}

void LiveRoomPkTest::candidatesAskWithTheTrimmedKeyword() {
    QFETCH(QString, keyword);
    QFETCH(QString, sent);
    QFETCH(int, found);
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    TaskProbe<QList<LivePkCandidate>> loading(room->loadPkCandidates(keyword));
    QVERIFY(rig.settle([&] { return loading.isDone(); }));
    QCOMPARE(loading.value().size(), found);
    if (found > 0) {
        QCOMPARE(loading.value().first().roomId, liverig::kErinRoom);
    }
    const Json body = rig.live.seen(QStringLiteral("/live/pk/candidates")).last().body;
    if (sent == u"<none>") {
        QVERIFY(!body.contains("keyword"));
    } else {
        QVERIFY(body["keyword"] == Json(sent.toStdString()));
    }
}

// The PK checks meet a stalled service: a check that finds the previous look-up still waiting skips it, so
// one look-up is in flight however long the service keeps it.
void LiveRoomPkTest::stalledChecksDoNotPileUp() {
    SessionRig rig;
    LiveRoomController* room = nullptr;
    QVERIFY(pkAliceLive(rig, room));
    rig.desk().setPkSeconds(6, 300, 60);
    bool held = true;
    pkHoldableEvents(rig, held);
    QCOMPARE(rig.outcome(room->invitePk(pkErinCandidate())), QStringLiteral("<ok>"));
    const qint64 deadline = *room->pk()->deadlineMs;
    const QString route = SessionRig::route(QStringLiteral("/live/pk/current"));
    rig.knobs().setDelay(route, 10 * 60'000);
    QVERIFY(rig.settle([&] { return rig.requests(QStringLiteral("/live/pk/current")) == 1; },
                       deadline - rig.clock().nowMs() + LiveRoomController::pkDeadlineGraceMs +
                           2 * LiveRoomController::pkCheckMs));
    // Six more checks, all within the 60 s the look-up may take.
    rig.pass(6 * LiveRoomController::pkCheckMs);
    QCOMPARE(rig.requests(QStringLiteral("/live/pk/current")), 1);
    rig.knobs().setDelay(route, 0);
}

PELORA_TEST_MAIN(LiveRoomPkTest)
#include "live_room_pk_test.moc"

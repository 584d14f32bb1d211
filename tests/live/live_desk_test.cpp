// The live rooms as their users meet them, through LiveApi against the local service's live desk on the
// manual clock: a room's life as three users, the session's heartbeats, co-hosting, a PK battle, red
// packets, and who may manage whom.

#include "live/live_api.h"
#include "live/live_push_config.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "repositories/rtc_token_repository.h"
#include "support/run_task.h"

#include <QTest>

using liverig::Json;
using liverig::kAlice;
using liverig::kAliceRoom;
using liverig::kBob;
using liverig::kCarol;
using liverig::kErinRoom;
using liverig::Rig;

namespace {

// Keeps the outbox's order and its duplicates, so comparing the result with a list checks how
// often and in what order events were sent, not just which ones occurred.
QStringList eventTypes(const std::vector<localsvc::LiveDesk::Event>& events) {
    QStringList types;
    for (const localsvc::LiveDesk::Event& event : events) {
        types.append(event.type);
    }
    return types;
}

// Searches from the newest event backwards and returns null if the type was never sent. The
// pointer leads into the desk's own outbox, so read it before the next call that may send an
// event: growing the vector can move its elements and leave the pointer dangling.
const localsvc::LiveDesk::Event* lastEvent(const localsvc::LiveDesk& desk, const QString& type) {
    const auto& events = desk.outbox();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->type == type) {
            return &*it;
        }
    }
    return nullptr;
}

// Matches on the shown name and returns the first hit. A gift that is missing from the backpack
// counts as 0, the same as an entry with none left.
qint64 backpackQuantity(const QList<LiveBackpackItem>& items, const QString& giftName) {
    for (const LiveBackpackItem& item : items) {
        if (item.gift.name == giftName) {
            return item.quantity;
        }
    }
    return 0;
}

} // namespace

// QtTest runs init() before and cleanup() after each test slot, so every test gets its own Rig.
// Balances, rooms, sent events and clock time don't carry over, and the slots don't depend on
// their order.
class LiveDeskTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void roomLifeAsThreeUsers();
    void missedHeartbeatsEndTheSession();
    void coHostingNeedsTheRight();
    void pkRunsOnTheServiceClock();
    void unansweredPkInvitationLapses();
    void aBattleStartedByTheServiceCountsScoresUntilItSettles();
    void redPacketOpensAfterItsDelayAndRefundsAtExpiry();
    void managersAndTheRoomToken();
    void roomAdminsAreCappedAndRemovalIsIdempotent();
    void giftsBecomeEarningsRanksAndWealth();
    void withdrawalFromEarnings();
    void watchRewardIsClaimedOnce();
    void pushConfigurationOutlivesTheSession();

private:
    // LiveApi calls name no acting user: the latest sign-in decides who makes them. Wrap this in
    // QVERIFY, or after a failed sign-in the following calls would run under the wrong account.
    bool as(const char* account) { return m_rig->signIn(QString::fromLatin1(account)); }
    // Reaches into the service's state directly, past the client API. Tests use it to set timings,
    // to act as the service itself and to read the events it sent.
    localsvc::LiveDesk& desk() { return m_rig->desk(); }

    std::unique_ptr<Rig> m_rig;
};

// If QVERIFY fails here, QtTest skips the test function, so no test runs against a rig that did
// not start.
void LiveDeskTest::init() {
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
}

void LiveDeskTest::cleanup() {
    m_rig.reset();
}

// Follows one session from start to stop, switching accounts on the way. The closing summary and
// the event list are checked against what the three users did, so an extra request in the middle
// can change the figures at the end.
void LiveDeskTest::roomLifeAsThreeUsers() {
    QVERIFY(as("alice"));
    const LiveStartResult started = runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("周五夜聊")));
    QCOMPARE(started.roomNo, QStringLiteral("live_1024"));
    QCOMPARE(started.streamId, QStringLiteral("live_1024_10001"));
    QVERIFY(!started.resumed);

    QVERIFY(as("bob"));
    const LiveRoomDetail detail = runTask(LiveApi::enter(kAliceRoom));
    QVERIFY(detail.isLiving);
    QCOMPARE(detail.myRole, LiveRole::viewer);
    QCOMPARE(detail.host.id, kAlice);
    QVERIFY(detail.newbieReward);
    QCOMPARE(detail.newbieReward->gift.name, QStringLiteral("小心心"));
    // The newcomer's gift comes with the first entry; entering again yields none.
    QVERIFY(!runTask(LiveApi::enter(kAliceRoom)).newbieReward);
    runTask(LiveApi::like(kAliceRoom, 3));
    QCOMPARE(backpackQuantity(runTask(LiveApi::backpack()), QStringLiteral("玫瑰")), qint64(5));
    // Gift 2 is the rose. One of Bob's five is spent, and the reply and a fresh read of the
    // backpack must both say four are left.
    const LiveSendGiftResult sent =
        runTask(LiveApi::sendGift(kAliceRoom, 2, 1, LiveGiftSource::backpack, std::nullopt));
    QCOMPARE(sent.backpackQuantity, std::optional<qint64>(4));
    QCOMPARE(backpackQuantity(runTask(LiveApi::backpack()), QStringLiteral("玫瑰")), qint64(4));

    // Gift 3 costs 520 (ten of them cost 5200 in giftsBecomeEarningsRanksAndWealth), while Carol
    // has 15.00. The refused purchase must leave her balance whole.
    QVERIFY(as("carol"));
    QCOMPARE(liverig::failureOf(LiveApi::sendGift(kAliceRoom, 3, 1, LiveGiftSource::balance, std::nullopt)),
             QStringLiteral("余额不足"));
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(1500));

    QVERIFY(as("alice"));
    // Time passes only through advance(), so three steps of 30 s make the 90 s in the summary. A
    // heartbeat after each step keeps the session from timing out.
    for (int beat = 0; beat < 3; ++beat) {
        m_rig->clock().advance(30'000);
        runTask(LiveApi::heartbeat(1));
    }
    const std::optional<LiveSessionSummary> summary = runTask(LiveApi::stop());
    QVERIFY(summary);
    QCOMPARE(summary->durationSeconds, qint64(90));
    QCOMPARE(summary->giftCount, qint64(1));
    QCOMPARE(summary->likeCount, qint64(3));
    QCOMPARE(summary->peakOnline, qint64(1));
    QCOMPARE(summary->earnAmount.cents, qint64(10)); // one coin at ten coins a yuan

    // The full list also shows what sends nothing: Bob entered twice but there is one live_enter,
    // and Carol's refused gift, the start and the heartbeats leave no trace.
    QCOMPARE(eventTypes(desk().outbox()),
             (QStringList{QStringLiteral("live_enter"), QStringLiteral("live_like"),
                          QStringLiteral("live_gift"), QStringLiteral("live_end")}));
    for (const localsvc::LiveDesk::Event& event : desk().outbox()) {
        QCOMPARE(event.roomId, kAliceRoom);
    }
    // The room's event as the room's messaging will hand it over, read by the client's reader.
    const localsvc::LiveDesk::Event& gift = desk().outbox()[2];
    const LiveGiftEvent shown = LiveGiftEvent::fromIm(LiveImEvent(gift.type, gift.data));
    QCOMPARE(shown.senderId, QStringLiteral("10002"));
    QCOMPARE(shown.gift.name, QStringLiteral("玫瑰"));
    QVERIFY(shown.gift.isCombo());
    QCOMPARE(shown.count, qint64(1));
    QVERIFY(!shown.giftLogId.isEmpty() && shown.giftLogId == sent.giftLogId);
    QVERIFY(desk().outbox()[1].data["totalLikes"] == Json(3));

    // A room whose session has ended can still be entered; it just reports that it is not living.
    QVERIFY(as("bob"));
    QVERIFY(!runTask(LiveApi::enter(kAliceRoom)).isLiving);
}

void LiveDeskTest::missedHeartbeatsEndTheSession() {
    // Set before the start, because the start's reply tells the client which interval to keep.
    desk().setHeartbeatSeconds(10);
    QVERIFY(as("alice"));
    QCOMPARE(runTask(LiveApi::start(QStringLiteral("{}"), QString())).heartbeatIntervalSeconds, qint64(10));
    // Two whole periods without a heartbeat are tolerated. The heartbeat at 20 s restarts the
    // count, so the session lasts through 49 s and ends at 50 s, which is 20 + 3 × 10.
    m_rig->clock().advance(20'000);
    runTask(LiveApi::heartbeat(0));
    // Two periods after the last heartbeat the session still runs; the third ends it.
    m_rig->clock().advance(29'000);
    QVERIFY(desk().room(kAliceRoom)->living);
    m_rig->clock().advance(1'000);
    QVERIFY(!desk().room(kAliceRoom)->living);
    const localsvc::LiveDesk::Event* end = lastEvent(desk(), QStringLiteral("live_end"));
    QVERIFY(end);
    QVERIFY(end->data["reason"] == Json("timeout"));
    // A heartbeat that comes too late is refused and does not revive the session.
    QCOMPARE(liverig::failureOf(LiveApi::heartbeat(0)), QStringLiteral("未开播"));

    // A fresh start is a new session, not a resumed one.
    const LiveStartResult again = runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(!again.resumed);
    // The session begun just above is still running, so this second start joins it and says so.
    QVERIFY(runTask(LiveApi::start(QStringLiteral("{}"), QString())).resumed);
}

// Bob's account lacks the right to co-host and Carol's has it. A request waits with status 1 and
// becomes status 2 once the guest is on the mic, which is also when a stream id is checked for.
void LiveDeskTest::coHostingNeedsTheRight() {
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("bob"));
    QCOMPARE(liverig::failureOf(LiveApi::coHostApply(kAliceRoom)), QStringLiteral("您没有连麦权限"));

    QVERIFY(as("carol"));
    const LiveCoHost request = runTask(LiveApi::coHostApply(kAliceRoom));
    QCOMPARE(request.status, qint64(1));
    QCOMPARE(request.playerId, kCarol);
    const localsvc::LiveDesk::Event* applied = lastEvent(desk(), QStringLiteral("live_cohost_apply"));
    QVERIFY(applied);
    // The event carries the same request id as Carol's reply, so a host who learns of the request
    // from the event can accept it by that id.
    QCOMPARE(LiveCoHost::fromEvent(LiveImEvent(applied->type, applied->data), 1).coHostId, request.coHostId);
    // Carol is still signed in: applicants cannot accept their own request, that is up to the
    // host.
    QCOMPARE(liverig::failureOf(LiveApi::coHostAccept(request.coHostId)), QStringLiteral("无权操作"));

    QVERIFY(as("alice"));
    const LiveCoHost guest = runTask(LiveApi::coHostAccept(request.coHostId));
    QCOMPARE(guest.status, qint64(2));
    QCOMPARE(guest.streamId, std::optional<QString>(QStringLiteral("live_1024_co_10003")));
    QCOMPARE(runTask(LiveApi::coHostList(kAliceRoom)).size(), 1);
    // Naming the guest is how the host takes someone off the mic, and the reason is "hangup".
    // Further down Carol leaves by the call without a player id, and the reason is "leave".
    runTask(LiveApi::coHostEnd(kAliceRoom, kCarol));
    QVERIFY(lastEvent(desk(), QStringLiteral("live_cohost_end"))->data["reason"] == Json("hangup"));
    QVERIFY(runTask(LiveApi::coHostList(kAliceRoom)).isEmpty());

    // With auto-accept the request goes on the mic at once.
    desk().setCoHostAutoAccept(true);
    QVERIFY(as("carol"));
    const LiveCoHost onMic = runTask(LiveApi::coHostApply(kAliceRoom));
    QCOMPARE(onMic.status, qint64(2));
    QCOMPARE(onMic.streamId, std::optional<QString>(QStringLiteral("live_1024_co_10003")));
    runTask(LiveApi::coHostEnd(kAliceRoom));
    QVERIFY(lastEvent(desk(), QStringLiteral("live_cohost_end"))->data["reason"] == Json("leave"));
}

void LiveDeskTest::pkRunsOnTheServiceClock() {
    // In order: seconds to answer an invitation, seconds of battle, and seconds the settled result
    // stays up. The three steps below check 30, 60 and 20 against the clock.
    desk().setPkSeconds(30, 60, 20);
    // Erin goes live first so that Alice finds her among the candidates. The list then holds
    // Erin's room alone, which shows that a host is not offered her own.
    QVERIFY(as("erin"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    const QList<LivePkCandidate> candidates = runTask(LiveApi::pkCandidates(std::nullopt));
    QCOMPARE(candidates.size(), 1);
    QCOMPARE(candidates.first().roomId, kErinRoom);
    const LivePk invited = runTask(LiveApi::pkInvite(kErinRoom));
    QCOMPARE(invited.status, qint64(1));
    QCOMPARE(invited.deadlineMs, std::optional<qint64>(m_rig->clock().nowMs() + 30'000));

    QVERIFY(as("erin"));
    const LivePk running = runTask(LiveApi::pkAccept(invited.pkId));
    QCOMPARE(running.status, qint64(2));
    // Accepting starts a new count from the moment of the accept; what was left of the 30 s to
    // answer plays no part.
    QCOMPARE(running.deadlineMs, std::optional<qint64>(m_rig->clock().nowMs() + 60'000));

    QVERIFY(as("bob"));
    runTask(LiveApi::enter(kAliceRoom));
    // Two roses at one coin each give the inviter's side 2.0. The score is then read through
    // Erin's room, since both rooms share one battle.
    runTask(LiveApi::sendGift(kAliceRoom, 2, 2, LiveGiftSource::backpack, QStringLiteral("combo-1")));
    const localsvc::LiveDesk::Event* score = lastEvent(desk(), QStringLiteral("live_pk_score"));
    QVERIFY(score);
    QCOMPARE(LiveImEvent(score->type, score->data).number("inviterScore"), 2.0);
    QCOMPARE(runTask(LiveApi::pkCurrent(kErinRoom))->inviter.score, 2.0);

    // At exactly 60 s the battle is settled, 2.0 to 0 for Alice. It stays readable with status 3
    // for the 20 s after that, and then pkCurrent has nothing to return.
    m_rig->clock().advance(60'000);
    const std::optional<LivePk> settled = runTask(LiveApi::pkCurrent(kAliceRoom));
    QVERIFY(settled);
    QCOMPARE(settled->status, qint64(3));
    QCOMPARE(settled->winnerHostId, kAlice);
    QVERIFY(lastEvent(desk(), QStringLiteral("live_pk_settle")));

    m_rig->clock().advance(20'000);
    QVERIFY(!runTask(LiveApi::pkCurrent(kAliceRoom)));
    QVERIFY(lastEvent(desk(), QStringLiteral("live_pk_end")));
}

void LiveDeskTest::unansweredPkInvitationLapses() {
    desk().setPkSeconds(30, 60, 20);
    QVERIFY(as("erin"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    const LivePk invited = runTask(LiveApi::pkInvite(kErinRoom));
    // Checks both sides of the limit: at 29,999 ms the invitation still stands, at 30,000 ms it is
    // gone.
    m_rig->clock().advance(29'999);
    QVERIFY(runTask(LiveApi::pkCurrent(kAliceRoom)));
    m_rig->clock().advance(1);
    QVERIFY(!runTask(LiveApi::pkCurrent(kAliceRoom)));
    QVERIFY(lastEvent(desk(), QStringLiteral("live_pk_cancel"))->data["pkId"] == Json(invited.pkId));
    // Erin's late accept must fail as if the battle had never existed, not start one from a lapsed
    // invitation.
    QVERIFY(as("erin"));
    QCOMPARE(liverig::failureOf(LiveApi::pkAccept(invited.pkId)), QStringLiteral("PK 不存在"));
}

// Here the service pairs the rooms itself, with no invitation or accept. startPk returns the
// battle's id, or 0 when it refuses because a room is not living or is already in a battle.
void LiveDeskTest::aBattleStartedByTheServiceCountsScoresUntilItSettles() {
    desk().setPkSeconds(30, 60, 20);
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QCOMPARE(desk().startPk(kAliceRoom, kErinRoom), qint64(0)); // erin is not living
    QVERIFY(as("erin"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    const qint64 pkId = desk().startPk(kAliceRoom, kErinRoom);
    QVERIFY(pkId > 0);
    QCOMPARE(desk().startPk(kErinRoom, kAliceRoom), qint64(0)); // both rooms are busy
    const localsvc::LiveDesk::Event* started = lastEvent(desk(), QStringLiteral("live_pk_start"));
    QVERIFY(started && started->data["pkId"] == Json(pkId));
    // One battle sends two start events. The two refused startPk calls add none, or the count
    // would be higher.
    QCOMPARE(eventTypes(desk().outbox()).count(QStringLiteral("live_pk_start")), 2);

    // addPkScore takes hundredths of a coin: 250 becomes 2.5 and 100 becomes 1.0. The first room
    // given to startPk, Alice's, is the inviter, so Erin's score appears on the invitee's side.
    desk().addPkScore(kErinRoom, 250);
    desk().addPkScore(kAliceRoom, 100);
    const localsvc::LiveDesk::Event* score = lastEvent(desk(), QStringLiteral("live_pk_score"));
    QVERIFY(score);
    QCOMPARE(LiveImEvent(score->type, score->data).number("inviterScore"), 1.0);
    QCOMPARE(LiveImEvent(score->type, score->data).number("inviteeScore"), 2.5);
    const std::optional<LivePk> running = runTask(LiveApi::pkCurrent(kAliceRoom));
    QVERIFY(running);
    QCOMPARE(running->status, qint64(2));
    QCOMPARE(running->invitee.score, 2.5);
    // The clock has not moved since startPk, so the full 60 s still lie ahead.
    QCOMPARE(running->deadlineMs, std::optional<qint64>(m_rig->clock().nowMs() + 60'000));

    // Settled on the service's clock; coins after that count for nothing.
    m_rig->clock().advance(60'000);
    // Taken after the settlement has sent its own events, so an unchanged size means the late 1000
    // was dropped without even a score event.
    const qsizetype eventsAtSettle = desk().outbox().size();
    desk().addPkScore(kErinRoom, 1000);
    QCOMPARE(desk().outbox().size(), eventsAtSettle);
    const std::optional<LivePk> settled = runTask(LiveApi::pkCurrent(kAliceRoom));
    QVERIFY(settled);
    QCOMPARE(settled->status, qint64(3));
    QCOMPARE(settled->invitee.score, 2.5);
    QCOMPARE(settled->winnerHostId, settled->invitee.hostId);
}

// Follows the money through a packet. Alice has 120.50 and puts in 10.00, leaving 110.50; Bob
// draws 5.00; the unclaimed 5.00 comes back at expiry, so she ends with 115.50.
void LiveDeskTest::redPacketOpensAfterItsDelayAndRefundsAtExpiry() {
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    const LiveRedPacketRules rules = runTask(LiveApi::redPacketRules());
    QCOMPARE(rules.delaySeconds, (QList<qint64>{0, 60, 180, 300}));
    const LiveRedPacketSent sent =
        runTask(LiveApi::sendRedPacket(kAliceRoom, 10, 2, 60, true, QStringLiteral("恭喜发财")));
    QCOMPARE(sent.balance, std::optional<LiveMoney>(LiveMoney::fromCents(11050)));
    QCOMPARE(sent.packet.totalAmount.cents, qint64(1000));
    QVERIFY(!sent.packet.isOpen());
    QVERIFY(lastEvent(desk(), QStringLiteral("live_red_packet")));

    QVERIFY(as("bob"));
    // A grab that is turned down comes back as a normal result with a code, not as a failure. Bob
    // does not follow Alice yet either, so "not_open" shows that the opening time is checked
    // before the follow.
    QCOMPARE(runTask(LiveApi::grabRedPacket(sent.packet.packetId)).code, QStringLiteral("not_open"));
    m_rig->clock().advance(60'000);
    const LiveRedPacket listed = runTask(LiveApi::redPackets(kAliceRoom)).value(0);
    QVERIFY(listed.isOpen());
    QVERIFY(listed.isActive());
    QCOMPARE(runTask(LiveApi::grabRedPacket(sent.packet.packetId)).code, QStringLiteral("follow_required"));
    QVERIFY(runTask(LiveApi::follow(kAlice)));
    // Half of the 1000 cents. Bob's balance afterwards is the same 500, so he started with
    // nothing.
    const LiveRedPacketGrab grabbed = runTask(LiveApi::grabRedPacket(sent.packet.packetId));
    QVERIFY(grabbed.success);
    QCOMPARE(grabbed.amount.cents, qint64(500));
    QCOMPARE(grabbed.balance, std::optional<LiveMoney>(LiveMoney::fromCents(500)));
    QVERIFY(grabbed.packet && grabbed.packet->claimedByMe);
    QCOMPARE(runTask(LiveApi::grabRedPacket(sent.packet.packetId)).code, QStringLiteral("claimed"));

    // At its expiry the rest goes back to the sender.
    m_rig->clock().advance(10 * 60'000);
    QVERIFY(lastEvent(desk(), QStringLiteral("live_red_packet_end"))->data["status"] == Json(3));
    // An expired packet leaves the room's list but can still be looked up by its id, claims
    // included. Bob's claim is the sole one and therefore the best.
    const LiveRedPacketDetail detail = runTask(LiveApi::redPacketDetail(sent.packet.packetId));
    QCOMPARE(detail.packet.status, qint64(3));
    QVERIFY(!detail.packet.isActive());
    QCOMPARE(detail.claims.size(), 1);
    QVERIFY(detail.claims.first().isBest);
    QVERIFY(runTask(LiveApi::redPackets(kAliceRoom)).isEmpty());
    QVERIFY(as("alice"));
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(11550));
}

// Walks the ladder of rights: a viewer manages nobody, a room admin manages viewers but not the
// host, and the host manages admins. It then follows what a mute, a kick and a ban each take away,
// down to the token for the room's audio and video.
void LiveDeskTest::managersAndTheRoomToken() {
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("carol"));
    runTask(LiveApi::enter(kAliceRoom));
    QVERIFY(as("bob"));
    runTask(LiveApi::enter(kAliceRoom));
    // Bob is a plain viewer at this point. The refused call and canManage on the user card must
    // agree, since the card tells a client whether to offer the action.
    QCOMPARE(liverig::failureOf(LiveApi::moderate(LiveModerationAction::mute, kAliceRoom, kCarol)),
             QStringLiteral("无权操作"));
    QVERIFY(!runTask(LiveApi::userCard(kAliceRoom, kCarol)).canManage);

    QVERIFY(as("alice"));
    runTask(LiveApi::setRoomAdmin(kBob, true));
    QCOMPARE(runTask(LiveApi::roomAdmins()).value(0).id, kBob);
    QVERIFY(runTask(LiveApi::userCard(kAliceRoom, kBob)).canManage);

    QVERIFY(as("bob"));
    QCOMPARE(runTask(LiveApi::enter(kAliceRoom)).myRole, LiveRole::roomAdmin);
    QVERIFY(runTask(LiveApi::userCard(kAliceRoom, kCarol)).canManage);
    QVERIFY(!runTask(LiveApi::userCard(kAliceRoom, kAlice)).canManage);
    runTask(LiveApi::moderate(LiveModerationAction::mute, kAliceRoom, kCarol));
    QCOMPARE(runTask(LiveApi::mutedPlayerIds(kAliceRoom)), QSet<qint64>{kCarol});
    QVERIFY(runTask(LiveApi::userCard(kAliceRoom, kCarol)).isMuted);

    QVERIFY(as("carol"));
    QCOMPARE(liverig::failureOf(LiveApi::checkChat(kAliceRoom, QStringLiteral("hi"))),
             QStringLiteral("你已被禁言"));
    QCOMPARE(liverig::failureOf(LiveApi::moderate(LiveModerationAction::kick, kAliceRoom, kBob)),
             QStringLiteral("无权操作"));
    // A mute stops Carol's chat but not her watching, so she still gets a token. After the kick
    // further down the same request fails.
    QVERIFY(runTask(RtcTokenRepository::issueToken(QStringLiteral("live_1024"))).success);

    QVERIFY(as("bob"));
    runTask(LiveApi::moderate(LiveModerationAction::kick, kAliceRoom, kCarol));
    QVERIFY(as("carol"));
    QCOMPARE(liverig::failureOf(LiveApi::enter(kAliceRoom)), QStringLiteral("您已被移出直播间"));
    // Refusing the entry is not enough: someone kicked out could otherwise still join the stream
    // with a new token.
    QVERIFY(!runTask(RtcTokenRepository::issueToken(QStringLiteral("live_1024"))).success);

    // A banned room ends its session and lets nobody in.
    desk().banRoom(kAliceRoom, QStringLiteral("违规"));
    QVERIFY(as("bob"));
    QCOMPARE(liverig::failureOf(LiveApi::enter(kAliceRoom)), QStringLiteral("直播间已被封禁"));
    QVERIFY(!runTask(RtcTokenRepository::issueToken(QStringLiteral("live_1024"))).success);
    QVERIFY(as("alice"));
    // The host can still read her own banned room, and learns the reason there.
    const MyLiveRoom own = runTask(LiveApi::myRoom());
    QCOMPARE(own.status, qint64(2));
    QCOMPARE(own.banReason, std::optional<QString>(QStringLiteral("违规")));
    QVERIFY(lastEvent(desk(), QStringLiteral("live_end"))->data["reason"] == Json("admin"));
}

// No session is started here, so admins can be managed while the room is not living.
void LiveDeskTest::roomAdminsAreCappedAndRemovalIsIdempotent() {
    QVERIFY(as("alice"));
    // Removing someone who is no admin succeeds, changes nothing and tells nobody.
    const size_t events = desk().outbox().size();
    QCOMPARE(liverig::failureOf(LiveApi::setRoomAdmin(kCarol, false)), QStringLiteral("<ok>"));
    QCOMPARE(desk().outbox().size(), events);
    QVERIFY(runTask(LiveApi::roomAdmins()).isEmpty());

    runTask(LiveApi::setRoomAdmin(kBob, true));
    // Bob holds one place and the loop adds the limit minus one, which fills the room exactly.
    // With a limit of 3 it would insert 900001 and 900002. Writing to the desk's set avoids
    // needing that many real accounts.
    for (qint64 filler = 1; filler < localsvc::LiveDesk::maxRoomAdmins; ++filler) {
        desk().room(kAliceRoom)->admins.insert(900'000 + filler);
    }
    QCOMPARE(liverig::failureOf(LiveApi::setRoomAdmin(kCarol, true)), QStringLiteral("房管人数已达上限"));
    QVERIFY(!desk().room(kAliceRoom)->admins.contains(kCarol));
    // Naming an admin again at the limit is no new admin.
    QCOMPARE(liverig::failureOf(LiveApi::setRoomAdmin(kBob, true)), QStringLiteral("<ok>"));
    // Removing Bob frees one place, Carol takes it, and the size is back at the limit.
    runTask(LiveApi::setRoomAdmin(kBob, false));
    QCOMPARE(liverig::failureOf(LiveApi::setRoomAdmin(kCarol, true)), QStringLiteral("<ok>"));
    QCOMPARE(desk().room(kAliceRoom)->admins.size(), localsvc::LiveDesk::maxRoomAdmins);
}

// One purchase seen from every side. Ten rockets at 520 take 5200 from Carol's 5200.50 and leave
// 50 cents; the rank counts the 5200 coins; at ten coins a yuan Alice earns 520.00, which is 52000
// cents.
void LiveDeskTest::giftsBecomeEarningsRanksAndWealth() {
    m_rig->fixture().state().editableUser(kCarol)->profile["money"] = 5200.5;
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("carol"));
    runTask(LiveApi::enter(kAliceRoom));
    const LiveSendGiftResult rockets =
        runTask(LiveApi::sendGift(kAliceRoom, 3, 10, LiveGiftSource::balance, std::nullopt));
    QCOMPARE(rockets.balance, std::optional<LiveMoney>(LiveMoney::fromCents(50)));
    // Paid from the balance, so the reply has no backpack count to report.
    QVERIFY(!rockets.backpackQuantity);
    QVERIFY(rockets.levelUp);
    QCOMPARE(rockets.wealthLevel, qint64(5));
    const LiveWealth wealth = runTask(LiveApi::wealth());
    QCOMPARE(wealth.levels.size(), 10);
    // value_or gives a missing level a default value, so the comparison fails cleanly instead of
    // reading an empty optional. next() is dereferenced only after this has passed.
    QCOMPARE(wealth.current().value_or(LiveWealthLevel{}).level, qint64(5));
    QCOMPARE(wealth.next().value_or(LiveWealthLevel{}).level, qint64(6));
    QVERIFY(wealth.next()->hasEntryEffect());
    QCOMPARE(wealth.levels[2].entryEffect, QStringLiteral("banner"));
    QCOMPARE(wealth.levels[5].entryEffect, QStringLiteral("animation"));
    const LiveRank rank = runTask(LiveApi::rank(kAliceRoom, LiveRankScope::session));
    QCOMPARE(rank.items.size(), 1);
    QCOMPARE(rank.items.first().playerId, kCarol);
    QCOMPARE(rank.items.first().amount, 5200.0);
    QVERIFY(rank.mine && rank.mine->rank == 1);

    QVERIFY(as("alice"));
    const std::optional<LiveSessionSummary> summary = runTask(LiveApi::stop());
    QCOMPARE(summary.value_or(LiveSessionSummary{}).earnAmount.cents, qint64(52000));
    // The session's rank ends with the session, while the room's total keeps the gift.
    QVERIFY(runTask(LiveApi::rank(kAliceRoom, LiveRankScope::session)).items.isEmpty());
    QCOMPARE(runTask(LiveApi::rank(kAliceRoom, LiveRankScope::total)).items.size(), 1);
    const LiveLeaderboard hosts =
        runTask(LiveApi::leaderboard(LiveLeaderboardType::host, LiveLeaderboardPeriod::day));
    QCOMPARE(hosts.items.value(0).item.playerId, kAlice);
    QCOMPARE(hosts.items.value(0).roomId, kAliceRoom);
    QVERIFY(!hosts.items.value(0).isLiving);
    QVERIFY(hosts.mine);

    const LiveEarningsSummary earnings = runTask(LiveApi::earningsSummary());
    QCOMPARE(earnings.totalAmount.cents, qint64(52000));
    QCOMPARE(earnings.todayAmount.cents, qint64(52000));
    QCOMPARE(earnings.withdrawableAmount.cents, qint64(52000));
    QCOMPARE(earnings.exchangeRate, 10.0);
    const LivePage<LiveEarningsSession> sessions = runTask(LiveApi::earningsSessions(1));
    QVERIFY(!sessions.hasMore);
    QCOMPARE(sessions.items.size(), 1);
    // Coins are held in hundredths too: 5200 coins read as 520000, against 52000 cents of yuan for
    // the same gifts.
    QCOMPARE(sessions.items.first().earnCoins.cents, qint64(520000));
    QCOMPARE(sessions.items.first().giftCount, qint64(10));

    QVERIFY(as("bob"));
    QCOMPARE(liverig::failureOf(LiveApi::earningsSummary()), QStringLiteral("您还不是主播"));
}

void LiveDeskTest::withdrawalFromEarnings() {
    // Exactly the price of one rocket: 520 coins become 52.00 for Alice to withdraw.
    m_rig->fixture().state().editableUser(kCarol)->profile["money"] = 520;
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(as("carol"));
    runTask(LiveApi::sendGift(kAliceRoom, 3, 1, LiveGiftSource::balance, std::nullopt));
    QVERIFY(as("alice"));
    runTask(LiveApi::stop());

    LiveWithdrawAccount account;
    account.accountType = QStringLiteral("alipay");
    account.qrCodeUrl = QStringLiteral("image/qr/alice.png");
    account.isDefault = true;
    runTask(LiveApi::saveWithdrawAccount(account));
    const LiveWithdrawAccount saved = runTask(LiveApi::withdrawAccounts()).value(0);
    QVERIFY(saved.id > 0);
    QCOMPARE(saved.summary(), QStringLiteral("收款二维码"));
    QVERIFY(!saved.isCoolingDown());
    // 20.00 is well within the 52.00 earned, so the refusal can only come from the missing
    // certification. A malformed id number does not count as one; after the well-formed one the
    // next request goes through.
    QCOMPARE(liverig::failureOf(LiveApi::applyWithdraw(saved.id, LiveMoney::fromUnits(20), QString())),
             QStringLiteral("请先完成实名认证"));
    QCOMPARE(liverig::failureOf(LiveApi::submitCert(QStringLiteral("安琪"), QStringLiteral("1234"))),
             QStringLiteral("身份证号格式不正确"));
    runTask(LiveApi::submitCert(QStringLiteral("安琪"), QStringLiteral("11010519491231002X")));

    // 52.00 earned: 14.50 asked, the fee counted in cents.
    runTask(LiveApi::applyWithdraw(saved.id, LiveMoney::fromCents(1450), QStringLiteral(" 周末 ")));
    const LiveWithdrawRules rules = runTask(LiveApi::withdrawRules());
    QVERIFY(rules.certified);
    // One request has used up a place and an amount: two more may follow, and 14.50 has come off
    // the limit of 5000.00.
    QCOMPARE(rules.remainingCount(), std::optional<qint64>(2));
    QCOMPARE(rules.remainingAmount(), std::optional<LiveMoney>(LiveMoney::fromCents(500000 - 1450)));
    QCOMPARE(rules.feeFor(LiveMoney::fromCents(1450)).cents, qint64(15));
    const LiveWithdrawOrder order = runTask(LiveApi::withdrawOrders(1)).items.value(0);
    QCOMPARE(order.amount.cents, qint64(1450));
    // The order keeps the same 15 cents that feeFor works out in the client. The fee comes out of
    // the amount asked, not on top of it: 1450 - 15 = 1435.
    QCOMPARE(order.fee.cents, qint64(15));
    QCOMPARE(order.actualAmount.cents, qint64(1435));
    QCOMPARE(order.status, qint64(0));
    QCOMPARE(order.remark, std::optional<QString>(QStringLiteral("周末")));
    QCOMPARE(order.accountSummary(), QString());
    LiveEarningsSummary earnings = runTask(LiveApi::earningsSummary());
    QCOMPARE(earnings.pendingAmount.cents, qint64(1450));
    // The amount is held back as soon as it is asked for, before anything is paid out. That leaves
    // 3750 cents, so the 40.00 tried next is refused although 52.00 was earned.
    QCOMPARE(earnings.withdrawableAmount.cents, qint64(5200 - 1450));
    QCOMPARE(liverig::failureOf(LiveApi::applyWithdraw(saved.id, LiveMoney::fromUnits(40), QString())),
             QStringLiteral("可提现余额不足"));

    // Cancelling gives back the whole 14.50 with no fee kept, so all 5200 cents can be withdrawn
    // again. The order stays listed with status 3, and a second cancel is refused, so the money
    // cannot be returned twice.
    runTask(LiveApi::cancelWithdraw(order.id));
    QCOMPARE(runTask(LiveApi::withdrawOrders(1)).items.value(0).status, qint64(3));
    QCOMPARE(liverig::failureOf(LiveApi::cancelWithdraw(order.id)), QStringLiteral("订单无法撤销"));
    earnings = runTask(LiveApi::earningsSummary());
    QCOMPARE(earnings.pendingAmount.cents, qint64(0));
    QCOMPARE(earnings.withdrawableAmount.cents, qint64(5200));
    runTask(LiveApi::deleteWithdrawAccount(saved.id));
    QVERIFY(runTask(LiveApi::withdrawAccounts()).isEmpty());
}

void LiveDeskTest::watchRewardIsClaimedOnce() {
    QVERIFY(as("bob"));
    QList<LiveRewardTask> tasks = runTask(LiveApi::rewards());
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(tasks.first().kind, QStringLiteral("watch"));
    QVERIFY(!tasks.first().claimable);
    QCOMPARE(liverig::failureOf(LiveApi::claimReward(QStringLiteral("watch"))),
             QStringLiteral("观看时长不足"));
    // A tick counts one minute and returns the running total, here with the clock standing still.
    // Five of them make the reward claimable.
    for (qint64 minute = 1; minute <= 5; ++minute) {
        QCOMPARE(runTask(LiveApi::watchTick(kAliceRoom)), minute);
    }
    tasks = runTask(LiveApi::rewards());
    QVERIFY(tasks.first().claimable);
    QCOMPARE(tasks.first().watchedMinutes, qint64(5));
    const LiveRewardGrant grant = runTask(LiveApi::claimReward(QStringLiteral("watch")));
    QCOMPARE(grant.count, qint64(1));
    // The gift lands in the backpack as a single piece. The second claim is refused, so it cannot
    // add another.
    QCOMPARE(backpackQuantity(runTask(LiveApi::backpack()), grant.gift.name), qint64(1));
    QCOMPARE(liverig::failureOf(LiveApi::claimReward(QStringLiteral("watch"))), QStringLiteral("已领取"));
    QVERIFY(runTask(LiveApi::rewards()).first().claimed);
}

// What a host's start sends as the push configuration is what her own room gives back, after the session
// too, so her next preview starts from her last beauty and quality; each start replaces it whole.
void LiveDeskTest::pushConfigurationOutlivesTheSession() {
    QVERIFY(as("alice"));
    // Before her first start there is no configuration. value_or accepts both an absent and an
    // empty one.
    QCOMPARE(runTask(LiveApi::myRoom()).pushConfigJson.value_or(QString()), QString());
    LivePushConfig first;
    first.beauty.enabled = false;
    first.beauty.smooth = 73;
    first.av.fps = 30;
    first.av.blur = LiveBackgroundBlur::high;
    runTask(LiveApi::start(first.encode(), QStringLiteral("周五夜聊")));
    // Compared after decoding, so the text has to survive the trip through the service and the
    // client's reader must rebuild each setting that equality looks at.
    QVERIFY(LivePushConfig::decode(runTask(LiveApi::myRoom()).pushConfigJson.value_or(QString())) == first);

    // A start that resumes the running session still takes the newer configuration.
    LivePushConfig second = first;
    second.beauty.enabled = true;
    second.av.resolution = LiveVideoResolution::p1080;
    QVERIFY(runTask(LiveApi::start(second.encode(), QString())).resumed);
    QCOMPARE(runTask(LiveApi::myRoom()).pushConfigJson, std::optional<QString>(second.encode()));

    QVERIFY(runTask(LiveApi::stop()));
    QVERIFY(!desk().room(kAliceRoom)->living);
    // Read again once the session is gone: the configuration belongs to the room, not to the
    // session.
    QCOMPARE(runTask(LiveApi::myRoom()).pushConfigJson, std::optional<QString>(second.encode()));
    // Nobody else's room carries it.
    QVERIFY(as("erin"));
    QVERIFY(runTask(LiveApi::myRoom()).pushConfigJson.value_or(QString()) != second.encode());
}

// Supplies the program's main function. The moc file has to be included after it because a
// Q_OBJECT class declared in a .cpp gets its meta-object code that way.
PELORA_TEST_MAIN(LiveDeskTest)
#include "live_desk_test.moc"

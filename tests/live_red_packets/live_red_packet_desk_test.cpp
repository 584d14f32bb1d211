// The live desk's red packets under the knobs the red-packet views are tested with, over loopback on the
// manual clock: the demo seed, the offered delays (also what a send may use), refused rules, grabs refused
// with a chosen code, a follow answered false, and one best claim even when shares are equal.

#include "live/live_api.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "support/run_task.h"

#include <QTest>

#include <optional>
#include <vector>

using liverig::Rig;

namespace {

const QString kRpdNotOpen = QStringLiteral("not_open");

// Alice's room living on the demo, alice signed in.
std::unique_ptr<Rig> rpdWorld() {
    // Null stands for a failed start or sign-in, so the tests check the returned rig before
    // touching it.
    auto rig = std::make_unique<Rig>();
    if (!rig->start()) {
        return nullptr;
    }
    // The largest clock step in these tests is 60 seconds, far below this hour, so heartbeats do
    // not come due in the middle of a check.
    rig->desk().setHeartbeatSeconds(3600);
    rig->desk().seedRedPacketDemo();
    // The explicit move is needed: a conditional expression is not moved implicitly on return, and
    // a unique_ptr cannot be copied.
    return rig->signIn(QStringLiteral("alice")) ? std::move(rig) : nullptr;
}

// Sends as whoever is signed in, which is alice until a test signs in someone else. The amount is
// in whole coins and the delay in seconds; the optional last argument is left out.
qint64 rpdSend(qint64 units, qint64 count, qint64 delay, bool followOnly) {
    return runTask(LiveApi::sendRedPacket(liverig::kAliceRoom, units, count, delay, followOnly, std::nullopt))
        .packet.packetId;
}

} // namespace

class LiveRedPacketDeskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void demoSeed();
    void offeredDelaysAreTheAcceptedOnes_data();
    void offeredDelaysAreTheAcceptedOnes();
    void refusedRules();
    void grabsThroughTheKnobs();
    void oneBestClaimAmongEqualShares();
};

void LiveRedPacketDeskTest::demoSeed() {
    const std::unique_ptr<Rig> rig = rpdWorld();
    QVERIFY(rig);
    QVERIFY(rig->desk().room(liverig::kAliceRoom)->living);
    // The finished packet is no longer listed, and what alice sends next never takes its id.
    QVERIFY(runTask(LiveApi::redPackets(liverig::kAliceRoom)).isEmpty());
    QVERIFY(rpdSend(10, 3, 0, false) > localsvc::LiveDesk::redPacketDemoFinishedId);

    QVERIFY(rig->signIn(QStringLiteral("bob")));
    QCOMPARE(runTask(LiveApi::balance()), LiveMoney::fromCents(10000));
    // A finished packet leaves the room's list but can still be read by its id.
    const LiveRedPacketDetail detail =
        runTask(LiveApi::redPacketDetail(localsvc::LiveDesk::redPacketDemoFinishedId));
    // Status 2 is the same value the end message carries once the last share is taken.
    QCOMPARE(detail.packet.status, qint64(2));
    QCOMPARE(detail.packet.remainCount, qint64(0));
    QCOMPARE(detail.packet.totalAmount, LiveMoney::fromUnits(10));
    QCOMPARE(detail.claims.size(), 3);
    QCOMPARE(detail.claims[0].playerId, liverig::kBob);
    QVERIFY(detail.claims[0].isBest && !detail.claims[1].isBest && !detail.claims[2].isBest);
    // The claim time is optional: the second seeded claim has none, so a reader must check before
    // dereferencing it.
    QVERIFY(detail.claims[0].claimTime);
    QVERIFY(!detail.claims[1].claimTime);
    QCOMPARE(*detail.claims[2].claimTime, QDateTime(QDate(2024, 5, 6), QTime(5, 5, 9), Qt::UTC));
    // This depends on who asks: bob is signed in here and made the first claim.
    QVERIFY(detail.packet.claimedByMe);

    QVERIFY(rig->signIn(QStringLiteral("carol")));
    QCOMPARE(runTask(LiveApi::balance()), LiveMoney::fromCents(9950));
}

void LiveRedPacketDeskTest::offeredDelaysAreTheAcceptedOnes_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QList<qint64>>("delays");
    QTest::addColumn<QList<qint64>>("offered");
    QTest::addColumn<qint64>("accepted");
    QTest::addColumn<qint64>("refused");
    // Without a set list the default delays apply, and 30 seconds is refused because it is not
    // among them.
    QTest::newRow("default") << false << QList<qint64>{} << QList<qint64>{0, 60, 180, 300} << qint64(60)
                             << qint64(30);
    // Zero is refused here, so sending without a delay is not a special case once a list without
    // it is set.
    QTest::newRow("30 and 120") << true << QList<qint64>{30, 120} << QList<qint64>{30, 120} << qint64(30)
                                << qint64(0);
    // An empty list is not the same as no list: nothing is offered, yet a send with delay 0 still
    // works and 60, a default delay, is refused.
    QTest::newRow("none offered") << true << QList<qint64>{} << QList<qint64>{} << qint64(0) << qint64(60);
}

void LiveRedPacketDeskTest::offeredDelaysAreTheAcceptedOnes() {
    QFETCH(bool, set);
    QFETCH(QList<qint64>, delays);
    QFETCH(QList<qint64>, offered);
    QFETCH(qint64, accepted);
    QFETCH(qint64, refused);
    const std::unique_ptr<Rig> rig = rpdWorld();
    QVERIFY(rig);
    // Set, then set again as the row asks, so a knob left over never decides.
    rig->desk().setRedPacketDelays(std::vector<qint64>{45});
    // An empty optional brings the defaults back, while an optional holding an empty vector offers
    // no delays at all.
    rig->desk().setRedPacketDelays(set ? std::optional(std::vector<qint64>(delays.begin(), delays.end()))
                                       : std::nullopt);
    QCOMPARE(runTask(LiveApi::redPacketRules()).delaySeconds, offered);
    QVERIFY(rpdSend(10, 3, accepted, false) > 0);
    // Only the fact of a failure is checked, not its text; "<ok>" is what failureOf gives when the
    // task succeeds.
    QVERIFY(liverig::failureOf(
                LiveApi::sendRedPacket(liverig::kAliceRoom, 10, 3, refused, false, std::nullopt)) != u"<ok>");
}

void LiveRedPacketDeskTest::refusedRules() {
    const std::unique_ptr<Rig> rig = rpdWorld();
    QVERIFY(rig);
    // The knob is turned on and off again within one world, so the second read also shows that a
    // refusal leaves nothing behind.
    rig->desk().refuseRedPacketRules(true);
    QCOMPARE(liverig::failureOf(LiveApi::redPacketRules()), QStringLiteral("红包规则暂不可用"));
    rig->desk().refuseRedPacketRules(false);
    QCOMPARE(runTask(LiveApi::redPacketRules()).maxCount, qint64(100));
}

void LiveRedPacketDeskTest::grabsThroughTheKnobs() {
    const std::unique_ptr<Rig> rig = rpdWorld();
    QVERIFY(rig);
    const qint64 id = rpdSend(10, 3, 60, true);
    QVERIFY(rig->signIn(QStringLiteral("bob")));
    // Bob does not follow alice yet either, so this answer shows that the opening time is checked
    // before the follow rule.
    QCOMPARE(runTask(LiveApi::grabRedPacket(id)).code, kRpdNotOpen);
    // Exactly the 60 second delay in milliseconds: the packet is open at the boundary itself, not
    // only after it.
    rig->clock().advance(60'000);
    // A refused grab is an ordinary answer with a code, not a failed task, which is why runTask
    // can return it.
    QCOMPARE(runTask(LiveApi::grabRedPacket(id)).code, QStringLiteral("follow_required"));

    // A follow answered false follows nobody: the packet still asks for a follower.
    rig->desk().refuseFollow(true);
    QCOMPARE(runTask(LiveApi::follow(liverig::kAlice)), false);
    QCOMPARE(runTask(LiveApi::grabRedPacket(id)).code, QStringLiteral("follow_required"));
    rig->desk().refuseFollow(false);
    QCOMPARE(runTask(LiveApi::follow(liverig::kAlice)), true);

    // A chosen refusal takes no share.
    rig->desk().refuseGrabsWith(QStringLiteral("busy"), QStringLiteral("系统繁忙，请稍后再试"));
    const LiveRedPacketGrab refused = runTask(LiveApi::grabRedPacket(id));
    QVERIFY(!refused.success);
    QCOMPARE(refused.code, QStringLiteral("busy"));
    QCOMPARE(refused.message, QStringLiteral("系统繁忙，请稍后再试"));
    QCOMPARE(refused.amount, LiveMoney());
    // The refusal still carries the packet, and its count of 3 shows that no share was used up.
    QCOMPARE(refused.packet->remainCount, qint64(3));

    // Lifts the chosen refusal, so the next grab goes by the ordinary rules again.
    rig->desk().refuseGrabsWith(QString(), QString());
    const LiveRedPacketGrab got = runTask(LiveApi::grabRedPacket(id));
    QVERIFY(got.success);
    // 1000 cents over 3 claims is 333 each with 1 left over, and the first claim gets it: 334.
    // Bob's 100.00 becomes 103.34.
    QCOMPARE(got.amount, LiveMoney::fromCents(334));
    QCOMPARE(got.balance, std::optional(LiveMoney::fromCents(10000 + 334)));
    // A player gets one share per packet, even while others remain.
    QCOMPARE(runTask(LiveApi::grabRedPacket(id)).code, QStringLiteral("claimed"));

    // Two more claims take the last shares and so end the packet. Both players must follow alice
    // first, because the packet was sent for followers only.
    for (const QString& other : {QStringLiteral("carol"), QStringLiteral("erin")}) {
        QVERIFY(rig->signIn(other));
        runTask(LiveApi::follow(liverig::kAlice));
        QVERIFY(runTask(LiveApi::grabRedPacket(id)).success);
    }
    // The end message is the newest entry only until something else is sent, so it is read before
    // the next request.
    const auto& last = rig->desk().outbox().back();
    QCOMPARE(last.type, QStringLiteral("live_red_packet_end"));
    QVERIFY(last.data == (liverig::Json{{"packetId", id}, {"status", 2}}));
    const LiveRedPacketDetail detail = runTask(LiveApi::redPacketDetail(id));
    QCOMPARE(detail.claims.size(), 3);
    QCOMPARE(detail.claims.first().playerId, liverig::kBob);
    QVERIFY(detail.claims.first().isBest);
    // The manual clock has not moved since the packet opened, so the claim time equals the present
    // time exactly.
    QCOMPARE(detail.claims.first().claimTime->toMSecsSinceEpoch(), rig->clock().nowMs());
}

void LiveRedPacketDeskTest::oneBestClaimAmongEqualShares() {
    const std::unique_ptr<Rig> rig = rpdWorld();
    QVERIFY(rig);
    // 10 coins in 10 shares give 1 coin each, so every claim ties with the others.
    const qint64 id = rpdSend(10, 10, 0, false);
    for (const QString& who : {QStringLiteral("bob"), QStringLiteral("carol")}) {
        QVERIFY(rig->signIn(who));
        QCOMPARE(runTask(LiveApi::grabRedPacket(id)).amount, LiveMoney::fromUnits(1));
    }
    const LiveRedPacketDetail detail = runTask(LiveApi::redPacketDetail(id));
    QCOMPARE(detail.claims.size(), 2);
    // On a tie the earlier claim keeps the mark. Only 2 of 10 shares are taken, so the mark does
    // not wait for the packet to end.
    QVERIFY(detail.claims[0].isBest);
    QVERIFY(!detail.claims[1].isBest);
}

PELORA_TEST_MAIN(LiveRedPacketDeskTest)
#include "live_red_packet_desk_test.moc"

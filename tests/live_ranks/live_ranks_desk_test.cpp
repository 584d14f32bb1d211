// The local service's ranks, leaderboards and wealth levels as the client's LiveApi meets them on the ranks
// demo: the own row even when unranked, gifts that rank the giver, demo boards with living, off-air and
// roomless hosts, levels out of order, and the knobs that hold or refuse each of the three.

#include "live/live_api.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QTest>

using liverig::kAlice;
using liverig::kAliceRoom;
using liverig::kBob;
using liverig::kCarol;
using liverig::kErin;
using liverig::kErinRoom;
using liverig::Rig;

namespace {

// These ids tie the tests to the seeded data: grace heads alice's total ranks, the nameless viewer
// closes them, and the roomless host is the last entry of the host day board.
constexpr qint64 kRanksGrace = 10007;
constexpr qint64 kRanksNameless = 30001;
constexpr qint64 kRanksRoomlessHost = 29001;

// Keeps the order of the reply, so first(), last() and indexOf() on the result speak of places in
// the ranks.
QList<qint64> ranksPlayers(const QList<LiveRankItem>& items) {
    QList<qint64> ids;
    for (const LiveRankItem& item : items) {
        ids << item.playerId;
    }
    return ids;
}

// The same for a leaderboard, whose entries wrap the rank item together with the room and its
// living state.
QList<qint64> ranksBoardPlayers(const LiveLeaderboard& board) {
    QList<qint64> ids;
    for (const LiveLeaderboardItem& entry : board.items) {
        ids << entry.item.playerId;
    }
    return ids;
}

} // namespace

// Each test function, and each data row, runs on a Rig of its own, so coins, wealth, gifts and
// knobs set in one never reach the next.
class LiveRanksDeskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_rig.reset(); }
    void roomRanksCarryTheOwnRowEvenUnranked();
    void giftsRankTheGiverAndRaiseHisWealth();
    void demoBoards_data();
    void demoBoards();
    void hostEntriesCarryTheirRooms();
    void levelsOutOfOrderStillGiveTheHighestReached();
    void knobsHoldAndRefuse_data();
    void knobsHoldAndRefuse();

private:
    std::unique_ptr<Rig> m_rig;
};

// Bob signs in last, so every test starts with him as the caller and "mine" is his row until a
// test signs someone else in. A failed QVERIFY here makes Qt Test skip the test function.
void LiveRanksDeskTest::init() {
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedPlazaDemo();
    m_rig->desk().seedRanksDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

// Compares the two scopes of two rooms: alice's session is empty while her total has entries, and
// erin's has entries in both. Rank 0 marks an own row that is not among the items.
void LiveRanksDeskTest::roomRanksCarryTheOwnRowEvenUnranked() {
    const LiveRank aliceSession = runTask(LiveApi::rank(kAliceRoom, LiveRankScope::session));
    QVERIFY(aliceSession.items.isEmpty());
    QVERIFY(aliceSession.mine);
    QCOMPARE(aliceSession.mine->rank, qint64(0));
    QCOMPARE(aliceSession.mine->playerId, kBob);

    const LiveRank aliceTotal = runTask(LiveApi::rank(kAliceRoom, LiveRankScope::total));
    QCOMPARE(ranksPlayers(aliceTotal.items).first(), kRanksGrace);
    QCOMPARE(ranksPlayers(aliceTotal.items).last(), kRanksNameless);
    QCOMPARE(aliceTotal.items.size(), 5);
    QCOMPARE(aliceTotal.items.first().amount, 5000.0);
    QCOMPARE(aliceTotal.items.last().amount, 12.5);
    // A missing nickname has to arrive as an empty optional, not as some substitute text.
    QVERIFY(!aliceTotal.items.last().nickName);
    // Ranks count from 1 and follow the order of the list, so the item at index 0 has rank 1 and
    // the fifth has rank 5.
    for (qsizetype i = 0; i < aliceTotal.items.size(); ++i) {
        QCOMPARE(aliceTotal.items[i].rank, qint64(i + 1));
    }
    QCOMPARE(aliceTotal.mine.value_or(LiveRankItem{}).rank, qint64(0));

    const LiveRank erinSession = runTask(LiveApi::rank(kErinRoom, LiveRankScope::session));
    QCOMPARE(erinSession.items.size(), 4);
    QCOMPARE(erinSession.items.first().playerId, kCarol);
    QCOMPARE(erinSession.items.first().amount, 1200.0);
    // Bob is ranked in erin's total only: his own row is that entry.
    const LiveRank erinTotal = runTask(LiveApi::rank(kErinRoom, LiveRankScope::total));
    QVERIFY(erinTotal.mine);
    QCOMPARE(erinTotal.mine->playerId, kBob);
    QCOMPARE(erinTotal.mine->amount, 66.0);
    // indexOf() gives -1 for a missing player, which would make the expected rank 0; the check for
    // a rank above 1 below rules that case out as well.
    QCOMPARE(erinTotal.mine->rank, qint64(ranksPlayers(erinTotal.items).indexOf(kBob) + 1));
    QVERIFY(erinTotal.mine->rank > 1);
}

// Follows one paid gift into three places: the session ranks, the total ranks and the giver's
// wealth, each of which must grow by the same 1040.
void LiveRanksDeskTest::giftsRankTheGiverAndRaiseHisWealth() {
    // The desk counts in cents: 200000 cents are 2000 coins, enough for the 1040 spent below.
    m_rig->desk().setCoinCents(kBob, 2000 * 100);
    // Read before the gift because the seeded wealth is not zero; the later checks compare against
    // this value plus 1040.
    const double wealthBefore = runTask(LiveApi::wealth()).amount;
    // start() names no room and acts for the signed-in user, so alice has to be signed in to go
    // live; bob then comes back and enters before he gives.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
    runTask(LiveApi::enter(kAliceRoom));
    runTask(LiveApi::sendGift(kAliceRoom, 3, 2, LiveGiftSource::balance, std::nullopt));

    const LiveRank session = runTask(LiveApi::rank(kAliceRoom, LiveRankScope::session));
    // Nobody had given in alice's session before, so bob is its only entry and takes rank 1.
    QCOMPARE(ranksPlayers(session.items), QList<qint64>{kBob});
    QCOMPARE(session.mine.value_or(LiveRankItem{}).rank, qint64(1));
    QCOMPARE(session.mine->amount, 1040.0);
    // The total already held grace's 5000: bob comes after her.
    const LiveRank total = runTask(LiveApi::rank(kAliceRoom, LiveRankScope::total));
    // Third, not second: another seeded giver stands between grace's 5000 and bob's 1040.
    QCOMPARE(total.mine.value_or(LiveRankItem{}).rank, qint64(3));
    QCOMPARE(runTask(LiveApi::wealth()).amount, wealthBefore + 1040.0);
    // A gift from the backpack was paid for before: it adds nothing to his wealth.
    m_rig->desk().giveBackpack(kBob, 3, 1);
    runTask(LiveApi::sendGift(kAliceRoom, 3, 1, LiveGiftSource::backpack, std::nullopt));
    QCOMPARE(runTask(LiveApi::wealth()).amount, wealthBefore + 1040.0);
}

// The values of each row must follow the order of the columns. A board's "mine" is expected for
// the host day only.
void LiveRanksDeskTest::demoBoards_data() {
    QTest::addColumn<LiveLeaderboardType>("type");
    QTest::addColumn<LiveLeaderboardPeriod>("period");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<double>("firstAmount");
    QTest::addColumn<bool>("withMine");

    QTest::newRow("host day") << LiveLeaderboardType::host << LiveLeaderboardPeriod::day << 6 << kAlice
                              << 123456789.0 << true;
    QTest::newRow("host week, two") << LiveLeaderboardType::host << LiveLeaderboardPeriod::week << 2
                                    << qint64(20001) << 500000.0 << false;
    QTest::newRow("host month") << LiveLeaderboardType::host << LiveLeaderboardPeriod::month << 5 << kAlice
                                << 400000000.0 << false;
    QTest::newRow("rich day") << LiveLeaderboardType::rich << LiveLeaderboardPeriod::day << 5 << qint64(10004)
                              << 10000.0 << false;
    // The player and amount of this row are fillers: with a count of 0, demoBoards() skips the
    // comparisons that would use them.
    QTest::newRow("rich week, empty")
        << LiveLeaderboardType::rich << LiveLeaderboardPeriod::week << 0 << qint64(0) << 0.0 << false;
    QTest::newRow("rich month") << LiveLeaderboardType::rich << LiveLeaderboardPeriod::month << 6
                                << qint64(10004) << 123456.0 << false;
}

void LiveRanksDeskTest::demoBoards() {
    QFETCH(LiveLeaderboardType, type);
    QFETCH(LiveLeaderboardPeriod, period);
    QFETCH(int, count);
    QFETCH(qint64, first);
    QFETCH(double, firstAmount);
    QFETCH(bool, withMine);
    const LiveLeaderboard board = runTask(LiveApi::leaderboard(type, period));
    QCOMPARE(board.items.size(), count);
    // An empty board has no first entry to read, so the checks on the leader depend on the count.
    if (count > 0) {
        QCOMPARE(board.items.first().item.playerId, first);
        QCOMPARE(board.items.first().item.amount, firstAmount);
        QCOMPARE(board.items.first().item.rank, qint64(1));
    }
    // Starts at the second entry and compares each with the one before it, so equal amounts pass
    // and boards of no or one entry skip the loop.
    for (qsizetype i = 1; i < board.items.size(); ++i) {
        QVERIFY(board.items[i - 1].item.amount >= board.items[i].item.amount);
    }
    QCOMPARE(board.mine.has_value(), withMine);
}

// Walks the host day board entry by entry, since room and living state vary independently: a room
// may be off air, and a host may have no room at all.
void LiveRanksDeskTest::hostEntriesCarryTheirRooms() {
    const LiveLeaderboard day =
        runTask(LiveApi::leaderboard(LiveLeaderboardType::host, LiveLeaderboardPeriod::day));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    QCOMPARE(ranksBoardPlayers(day), (QList<qint64>{kAlice, 20001, 20002, kErin, 20003, kRanksRoomlessHost}));
    const QList<double> amounts{123456789.0, 1234567.0, 999999.0, 12345.0, 9999.4, 1200.0};
    // The comparison above has already fixed the board at six entries, so indexing the six amounts
    // stays in range.
    for (qsizetype i = 0; i < day.items.size(); ++i) {
        QCOMPARE(day.items[i].item.amount, amounts[i]);
    }
    QCOMPARE(day.items[0].roomId, kAliceRoom);
    QVERIFY(!day.items[0].isLiving);
    QCOMPARE(day.items[1].roomId, qint64(3001));
    QVERIFY(day.items[1].isLiving);
    QCOMPARE(day.items[1].item.nickName, std::optional<QString>(QStringLiteral("小满")));
    QVERIFY(day.items[2].isLiving);
    QCOMPARE(day.items[4].roomId, qint64(3003));
    QVERIFY(!day.items[4].isLiving);
    // Room id 0 stands for no room, and such a host cannot be living.
    QCOMPARE(day.items[5].roomId, qint64(0));
    QVERIFY(!day.items[5].isLiving);
    // Bob is no host: his own row is there, unranked; alice's is her place.
    QCOMPARE(day.mine.value_or(LiveLeaderboardItem{}).item.rank, qint64(0));
    QCOMPARE(day.mine->item.playerId, kBob);
    // The board stays the same but the caller changes: alice leads it, so her own row now carries
    // rank 1 instead of 0.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    const LiveLeaderboard asAlice =
        runTask(LiveApi::leaderboard(LiveLeaderboardType::host, LiveLeaderboardPeriod::day));
    QCOMPARE(asAlice.mine.value_or(LiveLeaderboardItem{}).item.rank, qint64(1));
}

// The seeded list puts level 10 before level 9. A search that stopped at the first unreached level
// would give 8 for an amount that reaches 9, which is what the first case below catches.
void LiveRanksDeskTest::levelsOutOfOrderStillGiveTheHighestReached() {
    const LiveWealth seeded = runTask(LiveApi::wealth());
    QList<qint64> numbers;
    for (const LiveWealthLevel& level : seeded.levels) {
        numbers << level.level;
    }
    // From the ninth entry on, a position no longer matches its level number; the indexes used
    // below stay under that point, so levels[7] is level 8.
    QCOMPARE(numbers, (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 10, 9}));
    QCOMPARE(seeded.levels[1].name, QStringLiteral("白银"));
    QCOMPARE(seeded.levels[7].danmakuColor, std::optional<QString>(QStringLiteral("金色")));
    QCOMPARE(seeded.levels[0].entryEffect, QStringLiteral("none"));
    QCOMPARE(seeded.levels[2].entryEffect, QStringLiteral("banner"));
    QCOMPARE(seeded.levels[5].entryEffect, QStringLiteral("animation"));
    QCOMPARE(seeded.level, qint64(5));

    const struct {
        qint64 cents;
        qint64 level;
        qint64 next;
    } cases[] = {{6'000'000, 9, 10}, {15'000'000, 10, 0}, {120'050, 4, 5}};
    for (const auto& c : cases) {
        m_rig->desk().setWealthCents(kBob, c.cents);
        const LiveWealth wealth = runTask(LiveApi::wealth());
        QCOMPARE(wealth.amount, double(c.cents) / 100.0);
        QCOMPARE(wealth.level, c.level);
        QCOMPARE(wealth.next().value_or(LiveWealthLevel{}).level, c.next);
    }
}

void LiveRanksDeskTest::knobsHoldAndRefuse_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("rank") << QStringLiteral("/live/rank");
    QTest::newRow("leaderboard") << QStringLiteral("/live/leaderboard");
    QTest::newRow("wealth") << QStringLiteral("/live/wealth");
}

// Takes one path through delay, normal answer, refusal and normal answer again, and checks that
// refusing it leaves another path alone.
void LiveRanksDeskTest::knobsHoldAndRefuse() {
    QFETCH(QString, path);
    // What each path answers, as a failure text ("<ok>" on success).
    const auto ask = [&path]() -> QString {
        if (path.endsWith(u"rank")) {
            return liverig::failureOf(LiveApi::rank(kAliceRoom, LiveRankScope::total));
        }
        if (path.endsWith(u"leaderboard")) {
            return liverig::failureOf(
                LiveApi::leaderboard(LiveLeaderboardType::rich, LiveLeaderboardPeriod::day));
        }
        return liverig::failureOf(LiveApi::wealth());
    };

    m_rig->desk().setEconomyLoad(path, 4'000, false);
    // A template, because the three calls return tasks of different types. It gives false if the
    // reply is never held or the task ends before the clock moves; only then does it advance the
    // 4000 ms and wait for success.
    const auto heldUntilTheClock = [this]<typename T>(QCoro::Task<T> task) {
        TaskProbe<T> held(std::move(task));
        if (!pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }) || held.isDone()) {
            return false;
        }
        m_rig->clock().advance(4'000);
        return held.waitDone() && !held.failed();
    };
    // The branches cannot share one variable, as each call has its own result type.
    if (path.endsWith(u"rank")) {
        QVERIFY(heldUntilTheClock(LiveApi::rank(kAliceRoom, LiveRankScope::total)));
    } else if (path.endsWith(u"leaderboard")) {
        QVERIFY(
            heldUntilTheClock(LiveApi::leaderboard(LiveLeaderboardType::rich, LiveLeaderboardPeriod::day)));
    } else {
        QVERIFY(heldUntilTheClock(LiveApi::wealth()));
    }
    // The delay has to go before ask() runs, because nothing moves the manual clock from here on.
    m_rig->desk().setEconomyLoad(path, 0, false);
    QCOMPARE(ask(), QStringLiteral("<ok>"));

    m_rig->desk().setEconomyLoad(path, 0, true);
    QCOMPARE(ask(), QStringLiteral("服务繁忙，请稍后再试"));
    // Only that path is refused.
    QCOMPARE(path.endsWith(u"wealth") ? liverig::failureOf(LiveApi::rank(kAliceRoom, LiveRankScope::total))
                                      : liverig::failureOf(LiveApi::wealth()),
             QStringLiteral("<ok>"));
    m_rig->desk().setEconomyLoad(path, 0, false);
    QCOMPARE(ask(), QStringLiteral("<ok>"));
}

PELORA_TEST_MAIN(LiveRanksDeskTest)
#include "live_ranks_desk_test.moc"

// The local service's gift panel demo as the client's LiveApi meets it on the manual clock: a gift found only
// in backpacks, the reward tasks and their one-time claims, sends paid from the balance or the backpack, and
// the knobs that hold sends and balance answers, refuse claims and name the recharge address.

#include "live/live_api.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QTest>

using liverig::kAliceRoom;
using liverig::kBob;
using liverig::Rig;
using localsvc::LiveDesk;

namespace {

// Ids in the seeded gift list. By the sums in these tests a rose costs 100 cents and a rocket
// 52,000.
constexpr qint64 kGiftDeskHeart = 1;
constexpr qint64 kGiftDeskRose = 2;
constexpr qint64 kGiftDeskRocket = 3;

// The quantity of the gift in the backpack; -1 when it has no entry.
qint64 giftDeskQuantity(const QList<LiveBackpackItem>& items, qint64 giftId) {
    for (const LiveBackpackItem& item : items) {
        if (item.gift.id == giftId) {
            return item.quantity;
        }
    }
    // Distinct from a quantity of 0, because a gift used up has no entry in the backpack at all.
    return -1;
}

// Points into the caller's list, so the result holds only until that list is reassigned or
// destroyed. Null when no task is of this kind.
const LiveRewardTask* giftDeskTask(const QList<LiveRewardTask>& tasks, const QString& kind) {
    for (const LiveRewardTask& task : tasks) {
        if (task.kind == kind) {
            return &task;
        }
    }
    return nullptr;
}

} // namespace

// QtTest runs init() and cleanup() around every test and every data row, so balances, backpacks,
// claims and knobs start again from the seeded demo each time.
class LiveGiftPanelDeskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_rig.reset(); }
    void backpackOnlyGiftIsListedInTheBackpackOnly();
    void rewardsAreClaimedOnceIntoTheBackpack();
    void aRefusedClaimGrantsNothing();
    void sends_data();
    void sends();
    void aHeldSendIsAnsweredLate();
    void balanceAnswersComeOutOfOrder();
    void rechargeAddress_data();
    void rechargeAddress();

private:
    // Changes the account that later LiveApi calls act for; the desk's own state stays as it is.
    bool as(const char* account) { return m_rig->signIn(QString::fromLatin1(account)); }
    LiveDesk& desk() { return m_rig->desk(); }

    // Made in init() and gone after cleanup(), so references from desk() must not be kept from one
    // test to the next.
    std::unique_ptr<Rig> m_rig;
};

// The service must run before the desk is seeded and anyone signs in. Alice opens the room that
// gifts are sent to, and bob signs in last, so tests act as bob unless they switch.
void LiveGiftPanelDeskTest::init() {
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    desk().seedGiftPanelDemo();
    QVERIFY(as("alice"));
    runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("周五夜聊")));
    QVERIFY(as("bob"));
}

void LiveGiftPanelDeskTest::backpackOnlyGiftIsListedInTheBackpackOnly() {
    const QList<LiveGift> gifts = runTask(LiveApi::gifts());
    QList<qint64> ids;
    for (const LiveGift& gift : gifts) {
        ids << gift.id;
    }
    QVERIFY(!ids.contains(LiveDesk::giftPanelBackpackOnlyGiftId));
    QVERIFY(ids.contains(kGiftDeskHeart) && ids.contains(kGiftDeskRose) && ids.contains(kGiftDeskRocket));

    const QList<LiveBackpackItem> backpack = runTask(LiveApi::backpack());
    const auto only = std::find_if(backpack.begin(), backpack.end(), [](const LiveBackpackItem& item) {
        return item.gift.id == LiveDesk::giftPanelBackpackOnlyGiftId;
    });
    // Leaves the test before the end iterator could be dereferenced below.
    QVERIFY(only != backpack.end());
    QVERIFY(only->gift.backpackOnly);
    QVERIFY(!only->gift.name.isEmpty());
    QVERIFY(only->gift.icon.has_value());
    // The counts the panel's count menu is tried with: below, between and above its options.
    QCOMPARE(only->quantity, qint64(25));
    QCOMPARE(giftDeskQuantity(backpack, kGiftDeskRose), qint64(5));
    QCOMPARE(giftDeskQuantity(backpack, kGiftDeskHeart), qint64(2000));
    // Bob's starting balance is 1000.00; the sums in the tests that follow count down from it.
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(100000));
}

void LiveGiftPanelDeskTest::rewardsAreClaimedOnceIntoTheBackpack() {
    QList<LiveRewardTask> tasks = runTask(LiveApi::rewards());
    QCOMPARE(tasks.size(), 2);
    const LiveRewardTask* watch = giftDeskTask(tasks, QStringLiteral("watch"));
    const LiveRewardTask* signIn = giftDeskTask(tasks, QStringLiteral("signin"));
    QVERIFY(watch && signIn);
    // Twelve of thirty minutes watched, so this task starts neither claimable nor claimed, while
    // the sign-in task can be claimed at once.
    QCOMPARE(watch->watchedMinutes, qint64(12));
    QCOMPARE(watch->requiredMinutes, qint64(30));
    QVERIFY(!watch->claimable && !watch->claimed);
    QVERIFY(signIn->claimable && !signIn->claimed);
    for (const LiveRewardTask& task : tasks) {
        QCOMPARE(task.reward.gift.name, QStringLiteral("玫瑰"));
        QCOMPARE(task.reward.count, qint64(3));
    }

    // failureOf gives the message of a failed call, so the service's reason for refusing is
    // checked, not just that it refused.
    QCOMPARE(liverig::failureOf(LiveApi::claimReward(QStringLiteral("watch"))),
             QStringLiteral("观看时长不足"));
    const LiveRewardGrant grant = runTask(LiveApi::claimReward(QStringLiteral("signin")));
    QCOMPARE(grant.gift.id, kGiftDeskRose);
    QCOMPARE(grant.count, qint64(3));
    // The five seeded roses and the three granted make eight.
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), kGiftDeskRose), qint64(8));
    QCOMPARE(liverig::failureOf(LiveApi::claimReward(QStringLiteral("signin"))), QStringLiteral("已领取"));
    // The refused second claim must leave the backpack at eight.
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), kGiftDeskRose), qint64(8));

    // Thirty minutes make the watch task claimable; it too grants once.
    desk().setWatchMinutes(kBob, 30);
    // Reassigning the list ends the life of what `watch` and `signIn` point to, so from here on
    // tasks are looked up again.
    tasks = runTask(LiveApi::rewards());
    QVERIFY(giftDeskTask(tasks, QStringLiteral("watch"))->claimable);
    QVERIFY(giftDeskTask(tasks, QStringLiteral("signin"))->claimed);
    QVERIFY(!giftDeskTask(tasks, QStringLiteral("signin"))->claimable);
    QCOMPARE(runTask(LiveApi::claimReward(QStringLiteral("watch"))).count, qint64(3));
    // Eight roses and the watch task's three make eleven.
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), kGiftDeskRose), qint64(11));
    tasks = runTask(LiveApi::rewards());
    QVERIFY(giftDeskTask(tasks, QStringLiteral("watch"))->claimed);
    QVERIFY(!giftDeskTask(tasks, QStringLiteral("watch"))->claimable);

    // Another user's tasks are his own.
    QVERIFY(as("carol"));
    // The temporary list lives until the end of this statement, which is just long enough for the
    // pointer into it.
    QVERIFY(giftDeskTask(runTask(LiveApi::rewards()), QStringLiteral("signin"))->claimable);
}

void LiveGiftPanelDeskTest::aRefusedClaimGrantsNothing() {
    // The knob refuses a claim that would otherwise succeed, since bob's sign-in task is claimable
    // from the start.
    desk().refuseRewardClaim(true);
    const QString refused = liverig::failureOf(LiveApi::claimReward(QStringLiteral("signin")));
    // failureOf returns "<ok>" when the call succeeds, so this line is what proves a refusal.
    QVERIFY(refused != u"<ok>");
    QVERIFY(!refused.isEmpty());
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), kGiftDeskRose), qint64(5));
    // A refused claim does not use the task up: it stays claimable, and the same claim succeeds
    // once the knob is off.
    QVERIFY(giftDeskTask(runTask(LiveApi::rewards()), QStringLiteral("signin"))->claimable);

    desk().refuseRewardClaim(false);
    QCOMPARE(runTask(LiveApi::claimReward(QStringLiteral("signin"))).count, qint64(3));
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), kGiftDeskRose), qint64(8));
}

// Each row sets the balance itself, while backpack counts come from the seed: bob holds 5 roses, 2
// rockets and 25 of the backpack-only gift, and carol has no rocket. `failure` is "<ok>" for a
// send that must succeed.
void LiveGiftPanelDeskTest::sends_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<qint64>("coinCents");
    QTest::addColumn<qint64>("giftId");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("fromBackpack");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<qint64>("balanceAfter");
    QTest::addColumn<qint64>("backpackAfter"); // of the gift; -1: no entry

    // Ten roses at 100 cents take 1,000 cents from the balance; the five roses in the backpack are
    // not touched.
    QTest::newRow("roses from the balance") << "bob" << qint64(100000) << kGiftDeskRose << qint64(10) << false
                                            << "<ok>" << qint64(99000) << qint64(5);
    // A balance equal to the price is enough and ends at exactly zero.
    QTest::newRow("the whole balance") << "bob" << qint64(52000) << kGiftDeskRocket << qint64(1) << false
                                       << "<ok>" << qint64(0) << qint64(2);
    // One cent below the price of 52,000; the refusal takes nothing.
    QTest::newRow("rocket a cent short") << "carol" << qint64(51999) << kGiftDeskRocket << qint64(1) << false
                                         << "余额不足" << qint64(51999) << qint64(-1);
    QTest::newRow("carol's rocket with 100.00") << "carol" << qint64(10000) << kGiftDeskRocket << qint64(1)
                                                << false << "余额不足" << qint64(10000) << qint64(-1);
    QTest::newRow("backpack costs no coins") << "bob" << qint64(100000) << kGiftDeskRose << qint64(4) << true
                                             << "<ok>" << qint64(100000) << qint64(1);
    // Sending all 25 removes the entry, so the list reads -1 afterwards rather than 0.
    QTest::newRow("the last backpack units")
        << "bob" << qint64(100000) << LiveDesk::giftPanelBackpackOnlyGiftId << qint64(25) << true << "<ok>"
        << qint64(100000) << qint64(-1);
    // Six of five is refused whole; no part of it is sent and the balance does not make up the
    // rest.
    QTest::newRow("more than the backpack holds") << "bob" << qint64(100000) << kGiftDeskRose << qint64(6)
                                                  << true << "背包数量不足" << qint64(100000) << qint64(5);
    // 520 coins times this count wraps round to -156.16 in 64-bit cents.
    QTest::newRow("a count whose value wraps round")
        << "bob" << qint64(100000) << kGiftDeskRocket << qint64(354'745'078'340'568) << false
        << "参数错误: count" << qint64(100000) << qint64(2);
    // Refused for its source, not for lack of coins; the 25 in the backpack stay.
    QTest::newRow("a backpack-only gift is not sold")
        << "bob" << qint64(100000) << LiveDesk::giftPanelBackpackOnlyGiftId << qint64(1) << false
        << "参数错误: source" << qint64(100000) << qint64(25);
}

void LiveGiftPanelDeskTest::sends() {
    QFETCH(QString, account);
    QFETCH(qint64, coinCents);
    QFETCH(qint64, giftId);
    QFETCH(qint64, count);
    QFETCH(bool, fromBackpack);
    QFETCH(QString, failure);
    QFETCH(qint64, balanceAfter);
    QFETCH(qint64, backpackAfter);

    QVERIFY(m_rig->signIn(account));
    // Rows use only bob and carol; any other account name would set carol's balance by mistake.
    const qint64 userId = account == u"bob" ? kBob : liverig::kCarol;
    desk().setCoinCents(userId, coinCents);
    // Events are compared by count before and after, so whatever the setup has already put in the
    // outbox does not matter.
    const qsizetype eventsBefore = qsizetype(desk().outbox().size());
    const LiveGiftSource source = fromBackpack ? LiveGiftSource::backpack : LiveGiftSource::balance;
    if (failure == u"<ok>") {
        // A probe instead of runTask, so that an unexpected failure is reported with its text.
        TaskProbe<LiveSendGiftResult> sent(
            LiveApi::sendGift(kAliceRoom, giftId, count, source, std::nullopt));
        QVERIFY(sent.waitDone());
        QVERIFY2(!sent.failed(), qPrintable(sent.errorText()));
        QCOMPARE(sent.value().balance, std::optional<LiveMoney>(LiveMoney::fromCents(balanceAfter)));
        // The answer counts a used-up gift as 0 where the backpack list drops it, hence -1 is
        // raised to 0 here. A send paid from the balance reports no backpack quantity.
        QCOMPARE(sent.value().backpackQuantity,
                 fromBackpack ? std::optional<qint64>(std::max<qint64>(backpackAfter, 0)) : std::nullopt);
        // One send makes one event whatever its count; the count travels inside the event.
        QCOMPARE(qsizetype(desk().outbox().size()), eventsBefore + 1);
        const LiveDesk::Event& event = desk().outbox().back();
        QCOMPARE(event.type, QStringLiteral("live_gift"));
        QVERIFY(event.data["count"] == count);
        QVERIFY(event.data["giftId"] == giftId);
    } else {
        QCOMPARE(liverig::failureOf(LiveApi::sendGift(kAliceRoom, giftId, count, source, std::nullopt)),
                 failure);
        // A refused send must not be announced to the room.
        QCOMPARE(qsizetype(desk().outbox().size()), eventsBefore);
    }
    // Read back from the service after both outcomes, so the stored balance and backpack are
    // checked and not only the answer to the send.
    QCOMPARE(runTask(LiveApi::balance()).cents, balanceAfter);
    QCOMPARE(giftDeskQuantity(runTask(LiveApi::backpack()), giftId), backpackAfter);
}

// A combo's later taps carry the same combo id to the room; held past 3 s, the answer still comes.
void LiveGiftPanelDeskTest::aHeldSendIsAnsweredLate() {
    desk().holdSendGift(3'500);
    const QString comboId = QStringLiteral("%1_%2").arg(kBob).arg(liverig::kStartMs);
    TaskProbe<LiveSendGiftResult> held(
        LiveApi::sendGift(kAliceRoom, kGiftDeskRose, 10, LiveGiftSource::balance, comboId));
    // The request has to reach the service before the clock moves; otherwise the time advanced
    // below would not count towards the hold.
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    // One millisecond short of the 3,500 ms hold, so the next step shows the exact moment of
    // release.
    m_rig->clock().advance(3'499);
    QVERIFY(!held.isDone());
    m_rig->clock().advance(1);
    QVERIFY(held.waitDone());
    QVERIFY2(!held.failed(), qPrintable(held.errorText()));
    // The held send is charged like any other: 100,000 less 1,000 cents.
    QCOMPARE(held.value().balance, std::optional<LiveMoney>(LiveMoney::fromCents(99000)));
    QVERIFY(desk().outbox().back().data["comboId"] == comboId.toStdString());

    // Back to answering at once.
    desk().holdSendGift(0);
    const LiveSendGiftResult next =
        runTask(LiveApi::sendGift(kAliceRoom, kGiftDeskRose, 10, LiveGiftSource::balance, comboId));
    // The same combo id does not make this a repeat of the first send: another ten roses are
    // charged, leaving 98,000.
    QCOMPARE(next.balance, std::optional<LiveMoney>(LiveMoney::fromCents(98000)));
    QVERIFY(desk().outbox().back().data["comboId"] == comboId.toStdString());
}

// A balance read held past a send carries the balance from before it, and arrives after a newer read.
void LiveGiftPanelDeskTest::balanceAnswersComeOutOfOrder() {
    // Each balance answer uses up one entry in turn: the first read is held 500 ms and the second
    // 200 ms.
    desk().holdBalanceAnswers({500, 200});
    TaskProbe<LiveMoney> older(LiveApi::balance());
    // Makes sure the first read was taken at the service before the send below changes the
    // balance.
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    const LiveSendGiftResult sent =
        runTask(LiveApi::sendGift(kAliceRoom, kGiftDeskRose, 10, LiveGiftSource::balance, std::nullopt));
    QCOMPARE(sent.balance, std::optional<LiveMoney>(LiveMoney::fromCents(99000)));
    TaskProbe<LiveMoney> newer(LiveApi::balance());
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 2; }));

    // Both holds run on the same clock: after 200 ms the newer read is released while the older
    // still has 300 ms to go.
    m_rig->clock().advance(200);
    QVERIFY(newer.waitDone());
    QVERIFY(!older.isDone());
    QCOMPARE(newer.value().cents, qint64(99000));
    m_rig->clock().advance(300);
    QVERIFY(older.waitDone());
    // The later arrival carries the older amount, so a client that keeps whichever answer comes
    // last would show 100,000 after spending 1,000.
    QCOMPARE(older.value().cents, qint64(100000));

    // The entries used up, answers go at once.
    TaskProbe<LiveMoney> after(LiveApi::balance());
    QVERIFY(after.waitDone());
    QCOMPARE(after.value().cents, qint64(99000));
    QCOMPARE(m_rig->service().repliesHeld(), 0);
}

// `url` is what the desk is told to name and `read` is what the client gets from it.
void LiveGiftPanelDeskTest::rechargeAddress_data() {
    QTest::addColumn<std::optional<QString>>("url");
    QTest::addColumn<std::optional<QString>>("read");

    // An explicit none takes the service's own default page away; it does not bring it back.
    QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
    QTest::newRow("https") << std::optional<QString>(QStringLiteral("https://pay.example.com/recharge"))
                           << std::optional<QString>(QStringLiteral("https://pay.example.com/recharge"));
    QTest::newRow("http") << std::optional<QString>(QStringLiteral("http://pay.example.com/recharge"))
                          << std::optional<QString>(QStringLiteral("http://pay.example.com/recharge"));
    // The address comes through unchanged whatever its scheme; reading it does not pick out web
    // addresses.
    QTest::newRow("script") << std::optional<QString>(QStringLiteral("javascript:alert(1)"))
                            << std::optional<QString>(QStringLiteral("javascript:alert(1)"));
    // An address of blanks alone reads as none, so callers need no case of their own for it.
    QTest::newRow("blank") << std::optional<QString>(QStringLiteral("  ")) << std::optional<QString>();
}

void LiveGiftPanelDeskTest::rechargeAddress() {
    QFETCH(std::optional<QString>, url);
    QFETCH(std::optional<QString>, read);
    // Unless told, the service names its own page.
    QVERIFY(runTask(LiveApi::rechargeUrl()).value_or(QString()).endsWith(u"/recharge"));
    // Set only after the default has been read, since from here on the desk's value replaces it.
    desk().setRechargeUrl(url);
    QCOMPARE(runTask(LiveApi::rechargeUrl()), read);
}

PELORA_TEST_MAIN(LiveGiftPanelDeskTest)
#include "live_gift_panel_desk_test.moc"

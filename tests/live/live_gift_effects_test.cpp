// The gift effect queue on the manual clock: repeats, the bounded memory of gift log ids, two banners on
// show with the rest waiting (and a bound on those), bursts folding into one banner, the luxury queue and
// finishes matched by sequence number.

#include "live/live_gift_effects.h"
#include "main/test_registry.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <limits>

namespace {

// The defaults describe one ordinary gift sent outside a combo. The queue folds by sender, gift
// and combo, so tests that want separate banners change the sender or leave the combo out, and
// tests that want a merge repeat all three with a new log id.
LiveGiftEvent giftEvent(const QString& logId, const QString& sender, qint64 giftId = 1,
                        std::optional<QString> combo = std::nullopt, bool luxury = false, qint64 count = 1) {
    LiveGiftEvent e;
    e.giftLogId = logId;
    e.senderId = sender;
    e.senderName = QStringLiteral("用户") + sender;
    e.gift.id = giftId;
    e.gift.name = QStringLiteral("gift");
    // The type text is what sends a gift to the luxury queue as well as to a banner when it goes
    // through add.
    e.gift.giftType = luxury ? QStringLiteral("luxury") : QStringLiteral("normal");
    e.count = count;
    e.comboId = std::move(combo);
    return e;
}

// Lists the senders in display order, so a comparison checks the places of the banners too.
// Waiting banners are not part of it; waitingCount covers those.
QStringList giftShownSenders(const LiveGiftEffects& effects) {
    QStringList senders;
    for (const LiveGiftBanner& banner : effects.banners()) {
        senders.append(banner.event.senderId);
    }
    return senders;
}

} // namespace

// Each test declares the manual clock before the effects, so the timers run on it from the start
// and the clock outlives the object that uses it. Time moves only through advance, which lets the
// tests check the millisecond before and after a limit.
class LiveGiftEffectsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void repeatsAreIgnoredAndOnly500IdsRemembered();
    void twoBannersShowAndTheThirdWaitsForAFreedPlace();
    void aBurstFoldsIntoOneBannerHeldAfterItsLastMerge();
    void withoutComboEachSendIsItsOwnBanner();
    void aMergeIntoAWaitingBannerMovesNothing();
    void waitingBannersAreBounded();
    void theLuxuryQueueIsBoundedButTheBannerStays();
    void finishesMatchTheirSequenceNumberOnly();
    void disposeStopsEverything();
};

void LiveGiftEffectsTest::repeatsAreIgnoredAndOnly500IdsRemembered() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    int changes = 0;
    connect(&effects, &LiveGiftEffects::changed, this, [&] { ++changes; });
    QVERIFY(effects.add(giftEvent(QStringLiteral("log0"), QStringLiteral("a"))));
    QCOMPARE(changes, 1);
    // A repeated id is turned away before it touches a banner: add returns false, no change is
    // signalled and the count stays at 1.
    QVERIFY(!effects.add(giftEvent(QStringLiteral("log0"), QStringLiteral("a"))));
    QCOMPARE(changes, 1);
    QCOMPARE(effects.banners().first().count, 1);
    // An empty log id is never remembered.
    QVERIFY(effects.add(giftEvent(QString(), QStringLiteral("b"))));
    QVERIFY(effects.add(giftEvent(QString(), QStringLiteral("b"))));

    // The clock stands still here, so nothing expires while the ids pile up. Together with log0
    // the loop makes 501 ids, one more than are remembered.
    for (int i = 1; i <= 500; ++i) {
        QVERIFY(effects.add(giftEvent(QStringLiteral("log%1").arg(i), QStringLiteral("c"))));
    }
    // 501 distinct ids: the first is forgotten, the second still known.
    QVERIFY(effects.add(giftEvent(QStringLiteral("log0"), QStringLiteral("a"))));
    // log500 is the newest id of the loop, so it is still among those remembered after log0 has
    // come back in.
    QVERIFY(!effects.add(giftEvent(QStringLiteral("log500"), QStringLiteral("c"))));
}

// A banner is held for 3 s from the moment it is shown, not from its arrival. Here a is shown at
// 0, b at 1000, and c arrives at 1000 but is shown only at 3000 and so stays until 6000.
void LiveGiftEffectsTest::twoBannersShowAndTheThirdWaitsForAFreedPlace() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    effects.add(giftEvent(QStringLiteral("1"), QStringLiteral("a")));
    clock->advance(1000);
    effects.add(giftEvent(QStringLiteral("2"), QStringLiteral("b")));
    effects.add(giftEvent(QStringLiteral("3"), QStringLiteral("c")));
    QCOMPARE(giftShownSenders(effects), (QStringList{"a", "b"}));
    QCOMPARE(effects.waitingCount(), 1);
    // The time is now 2999, one millisecond before the first banner ends.
    clock->advance(1999);
    QCOMPARE(giftShownSenders(effects), (QStringList{"a", "b"}));
    clock->advance(1);
    // At 3 s the first goes and the waiting one takes its place at the end.
    QCOMPARE(giftShownSenders(effects), (QStringList{"b", "c"}));
    QCOMPARE(effects.waitingCount(), 0);
    // At 4000 the 3 s of b are over, while c has had only one of its own.
    clock->advance(1000);
    QCOMPARE(giftShownSenders(effects), QStringList{"c"});
    clock->advance(2000);
    QVERIFY(effects.banners().isEmpty());
}

// Each merge starts the 3 s hold again. The sends come at 0, 500, 1000, 1500 and 2000, so the
// banner lasts until 5000 and not until 3000.
void LiveGiftEffectsTest::aBurstFoldsIntoOneBannerHeldAfterItsLastMerge() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    for (int i = 0; i < 5; ++i) {
        // Sender, gift and combo stay the same and only the log id changes; with a repeated id the
        // send would be ignored instead of merged.
        QVERIFY(effects.add(
            giftEvent(QStringLiteral("c%1").arg(i), QStringLiteral("a"), 7, QStringLiteral("combo"))));
        clock->advance(500);
    }
    QCOMPARE(effects.banners().size(), 1);
    QCOMPARE(effects.banners().first().count, 5);
    // The first send creates the banner and the other four merge into it, so five gifts make four
    // merges.
    QCOMPARE(effects.banners().first().mergeCount, 4);
    // The banner carries the event of the latest send, while its count covers them all.
    QCOMPARE(effects.banners().first().event.giftLogId, QStringLiteral("c4"));
    // The fifth came at 2 s; 500 ms have passed since.
    clock->advance(2499);
    QCOMPARE(effects.banners().size(), 1);
    clock->advance(1);
    QVERIFY(effects.banners().isEmpty());
}

void LiveGiftEffectsTest::withoutComboEachSendIsItsOwnBanner() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    effects.add(giftEvent(QStringLiteral("x1"), QStringLiteral("a"), 7));
    effects.add(giftEvent(QStringLiteral("x2"), QStringLiteral("a"), 7));
    QCOMPARE(effects.banners().size(), 2);
    // Without a combo the log id becomes the last part of the key, so two sends of the same gift
    // by the same sender cannot fold together.
    QCOMPARE(effects.banners().at(0).key, QStringLiteral("a_7_x1"));
    QCOMPARE(effects.banners().at(1).key, QStringLiteral("a_7_x2"));
}

void LiveGiftEffectsTest::aMergeIntoAWaitingBannerMovesNothing() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    effects.add(giftEvent(QStringLiteral("1"), QStringLiteral("a")));
    effects.add(giftEvent(QStringLiteral("2"), QStringLiteral("b")));
    effects.add(giftEvent(QStringLiteral("3"), QStringLiteral("c"), 1, QStringLiteral("k")));
    effects.add(giftEvent(QStringLiteral("4"), QStringLiteral("d")));
    // Taken once a and b are on show and c and d wait, to compare with the number after the merge.
    const int timers = clock->pendingCount();
    clock->advance(1000);
    effects.add(giftEvent(QStringLiteral("5"), QStringLiteral("c"), 1, QStringLiteral("k")));
    // A waiting banner has no hold running yet, so a merge into it must not start a timer; one
    // started here could end the banner before it was ever seen.
    QCOMPARE(clock->pendingCount(), timers);
    QCOMPARE(effects.waitingCount(), 2);
    QCOMPARE(giftShownSenders(effects), (QStringList{"a", "b"}));
    // At 3000 both shown banners end together, so both waiting ones move up in one step.
    clock->advance(2000);
    // "c" was first in the queue and still is: it shows with both counts.
    QCOMPARE(giftShownSenders(effects), (QStringList{"c", "d"}));
    QCOMPARE(effects.banners().first().count, 2);
    QCOMPARE(effects.banners().first().mergeCount, 1);
}

// A flood from many senders must not make the waiting list grow without limit. The 50 sends beyond
// both limits are still accepted by add, but the number waiting stays at the maximum.
void LiveGiftEffectsTest::waitingBannersAreBounded() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    const int distinct = LiveGiftEffects::maxShown + LiveGiftEffects::maxWaiting + 50;
    for (int i = 0; i < distinct; ++i) {
        QVERIFY(effects.add(giftEvent(QStringLiteral("w%1").arg(i), QStringLiteral("s%1").arg(i))));
    }
    QCOMPARE(effects.waitingCount(), LiveGiftEffects::maxWaiting);
    // A count that would pass 64 bits stays at the largest.
    LiveGiftEvent huge = giftEvent(QStringLiteral("h1"), QStringLiteral("s0"), 1, QStringLiteral("big"),
                                   false, std::numeric_limits<qint64>::max());
    // A fresh queue, because in the full one the huge gift would have to wait and would not be the
    // first banner.
    LiveGiftEffects other;
    other.add(huge);
    // The new log id lets the second send through, and the equal sender, gift and combo make it
    // merge: the largest value plus itself must stay at the largest instead of wrapping to a
    // negative count.
    huge.giftLogId = QStringLiteral("h2");
    other.add(huge);
    QCOMPARE(other.banners().first().count, std::numeric_limits<qint64>::max());
}

void LiveGiftEffectsTest::theLuxuryQueueIsBoundedButTheBannerStays() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    // The first luxury gift plays at once and takes no place in the queue, so the next 20 fill it
    // exactly.
    QVERIFY(effects.add(giftEvent(QStringLiteral("L0"), QStringLiteral("a"), 9, std::nullopt, true)));
    QVERIFY(effects.currentLuxury());
    for (int i = 1; i <= 20; ++i) {
        effects.add(
            giftEvent(QStringLiteral("L%1").arg(i), QStringLiteral("a"), 9, QStringLiteral("k"), true));
    }
    // Luxury gifts of one combo share a banner but each still queues its own effect.
    QCOMPARE(effects.luxuryQueued(), 20);
    const qint64 before = effects.banners().last().count;
    // With the queue full the effect is dropped, but the gift itself still counts: add returns
    // true and the banner goes up by one.
    QVERIFY(effects.add(giftEvent(QStringLiteral("L21"), QStringLiteral("a"), 9, QStringLiteral("k"), true)));
    QCOMPARE(effects.luxuryQueued(), 20);
    QCOMPARE(effects.banners().last().count, before + 1);
    int changes = 0;
    // Connected only now, so the counter sees nothing but the call that follows.
    connect(&effects, &LiveGiftEffects::changed, this, [&] { ++changes; });
    // addFullscreen on a full queue changes nothing and therefore signals nothing.
    effects.addFullscreen(giftEvent(QStringLiteral("F"), QStringLiteral("b")));
    QCOMPARE(changes, 0);
    QCOMPARE(effects.luxuryQueued(), 20);
}

void LiveGiftEffectsTest::finishesMatchTheirSequenceNumberOnly() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    // Two equal gifts: a finish of the first, repeated late, must not end the second.
    const LiveGiftEvent rocket = giftEvent(QString(), QStringLiteral("a"), 9, std::nullopt, true);
    effects.addFullscreen(rocket);
    // Without a log id the same event can be added twice: the first is playing and the second is
    // queued.
    effects.addFullscreen(rocket);
    const quint64 first = effects.currentLuxury()->sequence;
    // A number that belongs to no effect leaves both the current one and the queue alone.
    effects.finishLuxury(first + 100);
    QCOMPARE(effects.currentLuxury()->sequence, first);
    QCOMPARE(effects.luxuryQueued(), 1);
    effects.finishLuxury(first);
    const quint64 second = effects.currentLuxury()->sequence;
    // The numbers differ although the events are equal; the event alone could not tell which of
    // the two has finished.
    QVERIFY(second != first);
    effects.finishLuxury(first);
    QCOMPARE(effects.currentLuxury()->sequence, second);
    effects.finishLuxury(second);
    QVERIFY(!effects.currentLuxury());
}

void LiveGiftEffectsTest::disposeStopsEverything() {
    ScopedManualClock clock;
    LiveGiftEffects effects;
    int changes = 0;
    connect(&effects, &LiveGiftEffects::changed, this, [&] { ++changes; });
    // One luxury gift and three senders fill all the places clear has to empty: the banners on
    // show, the waiting list and the current effect.
    effects.add(giftEvent(QStringLiteral("1"), QStringLiteral("a"), 1, std::nullopt, true));
    effects.add(giftEvent(QStringLiteral("2"), QStringLiteral("b")));
    effects.add(giftEvent(QStringLiteral("3"), QStringLiteral("c")));
    effects.clear();
    QVERIFY(effects.banners().isEmpty());
    QVERIFY(!effects.currentLuxury());
    QCOMPARE(effects.waitingCount(), 0);
    // The seen ids stay after a clear.
    QVERIFY(!effects.add(giftEvent(QStringLiteral("1"), QStringLiteral("a"))));
    effects.dispose();
    // Read after dispose, so only changes signalled from here on would count.
    const int seen = changes;
    QVERIFY(!effects.add(giftEvent(QStringLiteral("9"), QStringLiteral("z"))));
    // Ten seconds are well past the 3 s hold, so a timer left running would fire here and show as
    // a change.
    clock->advance(10000);
    QCOMPARE(changes, seen);
    QVERIFY(effects.banners().isEmpty());
}

PELORA_TEST_GUILESS_MAIN(LiveGiftEffectsTest)
#include "live_gift_effects_test.moc"

// Wealth levels on the manual clock: the registry's cache age, joined loads and the sign-out's reset;
// colours read from the service's texts; the entry banners' queue.

#include "live/live_entry_effects.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "support/run_task.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <memory>

#include <nlohmann/json.hpp>

namespace {

// Builds the record a load answers with. Entries are appended in the order given and repeated
// numbers are kept, so a test can hand the registry two levels of the same number.
LiveWealth wealthWithLevels(std::initializer_list<std::pair<qint64, const char*>> levels) {
    LiveWealth w;
    for (const auto& [number, name] : levels) {
        LiveWealthLevel l;
        l.level = number;
        // The names are UTF-8 literals with Chinese text, so they are decoded explicitly.
        l.name = QString::fromUtf8(name);
        l.badgeColor = QStringLiteral("#FF8A00");
        w.levels.append(l);
    }
    w.level = 1;
    return w;
}

// Loads that end when the test says.
struct WealthLoads {
    // Counts loads really begun; a refresh served from the cache or joined to a running load
    // leaves it alone.
    int started = 0;
    // The completer of the newest load only. A test that wants to end an older one must copy it
    // out before the next load starts.
    std::optional<Completer<LiveWealth>> pending;

    // The returned loader keeps a pointer to this object, so each test declares its loads before
    // the registry that calls them.
    LiveWealthRegistry::Loader loader() {
        // A plain lambda rather than a coroutine: the count and the completer are set as soon as
        // it is called, which lets tests use `pending` right after refresh().
        return [this]() -> QCoro::Task<LiveWealth> {
            ++started;
            pending.emplace();
            return pending->future();
        };
    }
};

} // namespace

// Each registry or banner test makes its own manual clock before the object under test, so that
// object lives wholly on manual time.
class LiveWealthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refreshesWithin300sUseTheCache();
    void forceJoinsARunningLoad();
    void aFailedLoadKeepsThePreviousLevels();
    void theSignOutEmptiesTheRegistryAndDropsALateLoad();
    void aRegistryGoneMidLoadEndsTheLoadWithNone();
    void hexColours_data();
    void hexColours();
    void entryBannersQueueTenAndStep();
    void entryBannersAfterDisposeDoNothing();
};

void LiveWealthTest::refreshesWithin300sUseTheCache() {
    ScopedManualClock clock;
    WealthLoads loads;
    LiveWealthRegistry registry;
    registry.setLoader(loads.loader());
    TaskProbe<std::optional<LiveWealth>> first(registry.refresh());
    loads.pending->complete(wealthWithLevels({{1, "青铜"}, {2, "白银"}, {2, "白银二"}}));
    QVERIFY(first.waitDone());
    // The record keeps all three entries, the repeated number included; only the lookup by number
    // settles on one.
    QCOMPARE(first.value()->levels.size(), 3);
    // A later entry of the same number replaces an earlier one.
    QCOMPARE(registry.of(2)->name, QStringLiteral("白银二"));
    // Numbers without an entry, zero and negatives included, give nothing rather than a nearest
    // level.
    QVERIFY(!registry.of(0));
    QVERIFY(!registry.of(-1));
    QVERIFY(!registry.of(3));

    // One millisecond short of 300 s the cache still answers. The next millisecond brings its age
    // to exactly 300,000 ms, which already counts as stale.
    clock->advance(299'999);
    QVERIFY(runTask(registry.refresh()).has_value());
    QCOMPARE(loads.started, 1);
    clock->advance(1);
    TaskProbe<std::optional<LiveWealth>> stale(registry.refresh());
    QCOMPARE(loads.started, 2);
    loads.pending->complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(stale.waitDone());
    // The new record replaces the old one whole; level 2 is not carried over.
    QVERIFY(!registry.of(2));
}

void LiveWealthTest::forceJoinsARunningLoad() {
    ScopedManualClock clock;
    WealthLoads loads;
    LiveWealthRegistry registry;
    registry.setLoader(loads.loader());
    TaskProbe<std::optional<LiveWealth>> first(registry.refresh());
    TaskProbe<std::optional<LiveWealth>> forced(registry.refresh(true));
    // Even a forced refresh shares the load in flight, so the single completion below ends both
    // tasks.
    QCOMPARE(loads.started, 1);
    loads.pending->complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(first.waitDone());
    QVERIFY(forced.waitDone());
    QVERIFY(forced.value().has_value());
    // Forced with nothing running: a new load even though the cache is fresh.
    TaskProbe<std::optional<LiveWealth>> again(registry.refresh(true));
    QCOMPARE(loads.started, 2);
    loads.pending->complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(again.waitDone());
}

void LiveWealthTest::aFailedLoadKeepsThePreviousLevels() {
    ScopedManualClock clock;
    WealthLoads loads;
    LiveWealthRegistry registry;
    registry.setLoader(loads.loader());
    TaskProbe<std::optional<LiveWealth>> first(registry.refresh());
    loads.pending->complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(first.waitDone());
    // Forced, because the levels just loaded are fresh and a plain refresh would not reach the
    // loader.
    TaskProbe<std::optional<LiveWealth>> failing(registry.refresh(true));
    loads.pending->fail(std::make_exception_ptr(std::runtime_error("down")));
    QVERIFY(failing.waitDone());
    // The loader's exception stops at the registry: the caller sees a finished task with no value,
    // not a failed one.
    QVERIFY(!failing.failed());
    QVERIFY(!failing.value().has_value());
    QCOMPARE(registry.of(1)->name, QStringLiteral("青铜"));
}

void LiveWealthTest::theSignOutEmptiesTheRegistryAndDropsALateLoad() {
    ScopedManualClock clock;
    WealthLoads loads;
    LiveWealthRegistry registry;
    registry.setLoader(loads.loader());
    TaskProbe<std::optional<LiveWealth>> first(registry.refresh());
    loads.pending->complete(wealthWithLevels({{5, "黄金"}}));
    QVERIFY(first.waitDone());
    QVERIFY(registry.of(5));

    TaskProbe<std::optional<LiveWealth>> late(registry.refresh(true));
    // The next refresh replaces `pending`, so the late load's completer is copied while it is
    // still the newest.
    Completer<LiveWealth> lateLoad = *loads.pending;
    registry.reset();
    QVERIFY(!registry.of(5));
    QVERIFY(!registry.record());
    // The next user's refresh does not wait for the last user's load, nor take it.
    TaskProbe<std::optional<LiveWealth>> next(registry.refresh());
    // The three loads are the first, the late one and the next user's, which starts although the
    // late one is still open.
    QCOMPARE(loads.started, 3);
    // The old load answers while the new one is still running; its caller finishes, but level 5
    // must not come back.
    lateLoad.complete(wealthWithLevels({{5, "黄金"}}));
    QVERIFY(late.waitDone());
    QVERIFY(!registry.of(5));
    loads.pending->complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(next.waitDone());
    QVERIFY(registry.of(1));
}

// The registry goes (its root view closed) while a load waits for the service: the load ends with none
// once the answer comes, touching nothing of the registry.
void LiveWealthTest::aRegistryGoneMidLoadEndsTheLoadWithNone() {
    ScopedManualClock clock;
    WealthLoads loads;
    auto registry = std::make_unique<LiveWealthRegistry>();
    registry->setLoader(loads.loader());
    TaskProbe<std::optional<LiveWealth>> loading(registry->refresh());
    Completer<LiveWealth> answer = *loads.pending;
    // This resets the unique_ptr and so destroys the registry, unlike the registry's own reset()
    // used in the sign-out test.
    registry.reset();
    answer.complete(wealthWithLevels({{1, "青铜"}}));
    QVERIFY(loading.waitDone());
    QVERIFY(!loading.failed());
    QVERIFY(!loading.value().has_value());
}

// An empty `colour` means the text is refused. Accepted texts are compared in the lower-case form
// that QColor::name() gives.
void LiveWealthTest::hexColours_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("hash and blanks") << " #ff8a00 "
                                     << "#ff8a00";
    QTest::newRow("bare") << "FF8A00"
                          << "#ff8a00";
    // One hash is passed over wherever it stands, leaving FF8A00; a second one, as in the row with
    // two hashes, makes the text invalid.
    QTest::newRow("hash inside") << "FF8A#00"
                                 << "#ff8a00";
    QTest::newRow("three digits") << "fff"
                                  << "";
    QTest::newRow("eight digits") << "FF8A00CC"
                                  << "";
    QTest::newRow("not hexadecimal") << "GG8A00"
                                     << "";
    // Six characters long, and a number conversion would take the plus as a sign, so neither
    // length nor conversion alone refuses it.
    QTest::newRow("sign") << "+F8A00"
                          << "";
    QTest::newRow("two hashes") << "##FF8A00"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
}

void LiveWealthTest::hexColours() {
    QFETCH(QString, text);
    QFETCH(QString, colour);
    const std::optional<QColor> parsed = parseHexColor(text);
    // Qt treats a null and an empty QString as equal, so a refused text matches the empty column.
    QCOMPARE(parsed ? parsed->name() : QString(), colour);
    if (parsed) {
        // name() leaves the alpha out, so opacity needs its own check.
        QCOMPARE(parsed->alpha(), 255);
    }
    QVERIFY(!parseHexColor(std::nullopt));
}

void LiveWealthTest::entryBannersQueueTenAndStep() {
    ScopedManualClock clock;
    LiveEntryEffects effects;
    QList<qint64> shown;
    connect(&effects, &LiveEntryEffects::changed, this,
            [&] { shown.append(effects.currentBanner() ? effects.currentBanner()->sequence : -1); });
    // Of twelve banners the first shows at once, 2 to 11 fill the ten waiting places and 12 is
    // dropped.
    for (qint64 i = 1; i <= 12; ++i) {
        effects.add(LiveEntryBanner{i, QStringLiteral("u%1").arg(i), std::nullopt, 3});
    }
    QCOMPARE(effects.waitingCount(), 10);
    // Banners that only join the queue, or are dropped, send no notice.
    QCOMPARE(shown, QList<qint64>{1});
    for (qint64 i = 2; i <= 11; ++i) {
        // Checks both sides of the step: the old banner stays until the last millisecond, and the
        // next takes over exactly at showMs.
        clock->advance(LiveEntryEffects::showMs - 1);
        QCOMPARE(effects.currentBanner()->sequence, i - 1);
        clock->advance(1);
        QCOMPARE(effects.currentBanner()->sequence, i);
    }
    clock->advance(LiveEntryEffects::showMs);
    QVERIFY(!effects.currentBanner());
    // One notice per banner, then the empty state; the two beyond ten never showed.
    QCOMPARE(shown.size(), 12);
    QCOMPARE(shown.last(), -1);
}

void LiveWealthTest::entryBannersAfterDisposeDoNothing() {
    ScopedManualClock clock;
    LiveEntryEffects effects;
    effects.add(LiveEntryBanner{1, QStringLiteral("a"), std::nullopt, 3});
    effects.add(LiveEntryBanner{2, QStringLiteral("b"), std::nullopt, 3});
    int changes = 0;
    // Connected after the first two banners, so the count covers only what happens from dispose()
    // on.
    connect(&effects, &LiveEntryEffects::changed, this, [&] { ++changes; });
    effects.dispose();
    effects.add(LiveEntryBanner{3, QStringLiteral("c"), std::nullopt, 3});
    clock->advance(10 * LiveEntryEffects::showMs);
    QCOMPARE(changes, 0);
    // Disposing stops the stepping but leaves the banner that was showing in place; it is not
    // cleared.
    QCOMPARE(effects.currentBanner()->sequence, 1);
}

PELORA_TEST_GUILESS_MAIN(LiveWealthTest)
#include "live_wealth_test.moc"

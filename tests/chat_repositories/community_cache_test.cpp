// The per-user community cache: freshness of the memory and the stored copy, users kept apart, damaged
// entries, and clearing.

#include "main/test_registry.h"
#include "platform/preferences.h"
#include "services/community_cache_service.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <memory>

// Checks the community cache against an in-memory preferences store and a clock moved by hand. The
// cache is one process-wide object with two layers, memory and stored text, so init() and
// cleanup() empty the memory and swap the store around each test. A test chooses the layer it
// reads from by emptying the other one first. Stored keys carry the user's id, which lets the
// tests check one user's entries while another's stay in place.
class TestCommunityCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listFreshness_data();
    void listFreshness();
    void detailsKeptApartByUser();
    void damagedEntries_data();
    void damagedEntries();
    void invalidateAndClear();
    void idsBelowOneDoNothing();

private:
    // Shared with Preferences, so a test can inspect, damage or remove stored keys behind the
    // cache's back.
    std::shared_ptr<InMemoryPreferences> m_prefs;
};

namespace {

CommunitySummary summary(qint64 id) {
    CommunitySummary s;
    s.id = id;
    s.name = QStringLiteral("c%1").arg(id);
    return s;
}

// Adds one joined sub-group whose id is derived from the community's, 40 giving 400, so a
// comparison after a round trip through the store also covers the nested list.
CommunityDetail detail(qint64 id, const QString& name) {
    CommunityDetail d;
    d.id = id;
    d.name = name;
    CommunitySubGroup sub;
    sub.groupId = id * 10;
    sub.isJoined = true;
    d.joinedSubGroups = {sub};
    return d;
}

CommunityCacheService& cache() {
    return CommunityCacheService::instance();
}

} // namespace

// A new store needs emptied memory too: entries left in memory by an earlier test would answer
// reads that the empty store cannot.
void TestCommunityCache::init() {
    m_prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(m_prefs);
    cache().resetMemoryForTests();
}

void TestCommunityCache::cleanup() {
    cache().resetMemoryForTests();
    Preferences::setInstance(nullptr);
}

void TestCommunityCache::listFreshness_data() {
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("fromMemoryOnly"); // the stored copy removed before the read
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("keyKept");
    QTest::newRow("299 s from memory") << qint64(299000) << true << true << true;
    QTest::newRow("300 s still fresh") << qint64(300000) << false << true << true;
    // A stale read does more than answer nothing: it also deletes the stored key.
    QTest::newRow("301 s stale: key removed") << qint64(301000) << false << false << false;
    QTest::newRow("dated 60 s ahead counts as fresh") << qint64(-60000) << false << true << true;
}

void TestCommunityCache::listFreshness() {
    QFETCH(qint64, ageMs);
    QFETCH(bool, fromMemoryOnly);
    QFETCH(bool, found);
    QFETCH(bool, keyKept);
    ScopedManualClock clock;
    const QString key = QStringLiteral("community_list_cache_v1_12");
    // The clock is only moved forwards here, so a time ahead is written by hand: an age of -60000
    // stores now + 60000.
    if (ageMs < 0) {
        // An entry written by a clock that was ahead.
        m_prefs->setString(
            key,
            QStringLiteral("{\"cachedAtMs\": %1, \"items\": [{\"id\": 5}]}").arg(clock->nowMs() - ageMs));
    } else {
        // The entry is dated by the manual clock, so advancing it gives an exact age without
        // waiting: 300000 ms still reads, 301000 ms does not.
        runTask(cache().writeList(12, {summary(5)}));
        clock->advance(ageMs);
    }
    // With the key gone only memory can answer the read; with the memory emptied only the store
    // can.
    if (fromMemoryOnly) {
        m_prefs->remove(key);
    } else {
        cache().resetMemoryForTests();
    }
    const auto list = runTask(cache().readList(12));
    QCOMPARE(list.has_value(), found);
    if (found) {
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->at(0).id, 5);
    }
    // In the memory-only row the test itself removed the key, so it must still be absent: a read
    // from memory does not write it back.
    QCOMPARE(m_prefs->contains(key), keyKept && !fromMemoryOnly);
}

void TestCommunityCache::detailsKeptApartByUser() {
    ScopedManualClock clock;
    runTask(cache().writeDetail(13, 40, detail(40, QStringLiteral("of 13"))));
    // User 12 never gets user 13's copy, from memory or from the store.
    QVERIFY(!runTask(cache().readDetail(12, 40)));
    runTask(cache().writeDetail(12, 40, detail(40, QStringLiteral("of 12"))));
    cache().resetMemoryForTests();
    QCOMPARE(runTask(cache().readDetail(13, 40))->name, QStringLiteral("of 13"));
    QCOMPARE(runTask(cache().readDetail(12, 40))->name, QStringLiteral("of 12"));
    // Read back from the store with its sub-groups in order.
    QCOMPARE(*runTask(cache().readDetail(12, 40)), detail(40, QStringLiteral("of 12")));

    // One millisecond past three minutes is already too old for a detail, while a list is still
    // fresh at five.
    clock->advance(180001);
    QVERIFY(!runTask(cache().readDetail(12, 40)));
    QVERIFY(!m_prefs->contains(QStringLiteral("community_detail_cache_v1_12_40")));
}

void TestCommunityCache::damagedEntries_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("keyKept");
    QTest::newRow("not JSON: removed") << QStringLiteral("{not json") << false;
    QTest::newRow("no time: kept") << QStringLiteral("{\"items\": []}") << true;
    QTest::newRow("time as text: kept") << QStringLiteral("{\"cachedAtMs\": \"1\", \"items\": []}") << true;
    QTest::newRow("items not a list: kept") << QStringLiteral("{\"cachedAtMs\": %1, \"items\": {}}") << true;
    QTest::newRow("a list, not a map: kept") << QStringLiteral("[1, 2]") << true;
}

void TestCommunityCache::damagedEntries() {
    QFETCH(QString, stored);
    QFETCH(bool, keyKept);
    ScopedManualClock clock;
    const QString key = QStringLiteral("community_list_cache_v1_12");
    // Only the row with a place marker gets the current time, which leaves the shape of its items
    // as the one thing wrong with it.
    m_prefs->setString(key, stored.contains(QStringLiteral("%1")) ? stored.arg(clock->nowMs()) : stored);
    QVERIFY(!runTask(cache().readList(12)));
    QCOMPARE(m_prefs->contains(key), keyKept);
}

void TestCommunityCache::invalidateAndClear() {
    ScopedManualClock clock;
    runTask(cache().writeList(12, {summary(1)}));
    runTask(cache().writeList(123, {summary(2)}));
    runTask(cache().writeDetail(12, 1, detail(1, QStringLiteral("a"))));
    runTask(cache().writeDetail(12, 2, detail(2, QStringLiteral("b"))));
    runTask(cache().writeDetail(123, 1, detail(1, QStringLiteral("c"))));
    m_prefs->setString(QStringLiteral("unrelated"), QStringLiteral("x"));

    // User 12's entries go; user 123's, whose keys also begin with "12", stay.
    runTask(cache().invalidateAllForUser(12));
    QVERIFY(!runTask(cache().readList(12)));
    QVERIFY(!runTask(cache().readDetail(12, 2)));
    QVERIFY(runTask(cache().readList(123)));
    QVERIFY(runTask(cache().readDetail(123, 1)));

    runTask(cache().writeList(12, {summary(1)}));
    runTask(cache().writeDetail(12, 2, detail(2, QStringLiteral("b"))));
    runTask(cache().writeDetail(12, 3, detail(3, QStringLiteral("d"))));
    // Five entries: user 123's list and detail, which outlived the invalidation above, and the
    // three just written for user 12.
    QCOMPARE(runTask(cache().clearAll()), 5);
    QVERIFY(!runTask(cache().readDetail(123, 1)));
    QVERIFY(m_prefs->contains(QStringLiteral("unrelated")));

    runTask(cache().writeDetail(12, 7, detail(7, QStringLiteral("e"))));
    runTask(cache().invalidateDetail(12, 7));
    QVERIFY(!runTask(cache().readDetail(12, 7)));
}

void TestCommunityCache::idsBelowOneDoNothing() {
    ScopedManualClock clock;
    runTask(cache().writeList(0, {summary(1)}));
    runTask(cache().writeDetail(12, 0, detail(0, QStringLiteral("x"))));
    QVERIFY(m_prefs->keys().isEmpty());
    QVERIFY(!runTask(cache().readList(0)));
    QVERIFY(!runTask(cache().readDetail(0, 1)));
}

PELORA_TEST_GUILESS_MAIN(TestCommunityCache)
#include "community_cache_test.moc"

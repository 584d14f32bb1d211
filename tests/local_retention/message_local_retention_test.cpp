// Retention over a real store (real database files, a real vault, an in-memory credential store and
// preferences) on the manual clock.

#include "local_data_fixture.h"
#include "main/test_registry.h"

#include "local/app_database.h"
#include "local/daos/message_dao.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local_data/message_local_retention.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "services/media_cache_service.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/async/manual_clock.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Checks when retention runs, what it deletes and what it reports, using real stores opened for
// user 7 and filled with messages at chosen distances from kNow. The tests call the automatic run,
// the manual run or the clear-all and compare the returned result with the stored rows, the number
// of cache prunes and the last-run mark in the preferences. The three must agree: a run that did
// not happen leaves rows, prune count and mark as they were. Store, settings and preferences are
// process-wide, so the fixture has to be set up before a store is opened and torn down after each
// test.
class MessageLocalRetentionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void retentionDays_data();
    void retentionDays();
    void setRetentionDays_data();
    void setRetentionDays();
    void autoRunIsDueOncePerDay_data();
    void autoRunIsDueOncePerDay();
    void cutOffIsExact();
    void nothingOpenIsSkipped();
    void failedPurgeIsReportedAndRetried();
    void clearAllEmptiesTheStore();
    void clearAllFailureIsReported();

private:
    std::shared_ptr<MessageLocalStore> openWithMessages(const QList<qint64>& timestamps);
    qint64 storedCount() const;

    // Holds the environment the process-wide services work in; it is renewed for each data row
    // too, so a setting stored by one row is absent in the next.
    localdata::Fixture m_data;
};

namespace {

using namespace localdata;

const QString kRoom = QStringLiteral("direct:9");

// Counts prunes; everything else is the real cache, bound to no user.
class CountingMediaCache final : public MediaCacheService {
public:
    int prunes = 0;
    // Does not call the base class, so a prune is counted and nothing is deleted from disk.
    QCoro::Task<> prune() override {
        ++prunes;
        co_return;
    }
};

// Gives -999 for an absent entry, the same marker the data tables use, so a row that expects no
// entry can be compared without a special case.
qint64 storedInt(const QString& key) {
    return Preferences::instance().getInt(key).value_or(-999);
}

} // namespace

void MessageLocalRetentionTest::init() {
    QVERIFY(m_data.setUp());
}

void MessageLocalRetentionTest::cleanup() {
    m_data.tearDown();
}

// Stores the messages in list order under ids 101, 102 and so on, whatever their timestamps. Gives
// null when the store does not open, which the callers check.
std::shared_ptr<MessageLocalStore>
MessageLocalRetentionTest::openWithMessages(const QList<qint64>& timestamps) {
    const auto store = runTask(MessageLocalStore::openForUser(7));
    if (!store) {
        return store;
    }
    qint64 id = 100;
    for (const qint64 at : timestamps) {
        runTask(store->upsertMessage(messageAt(++id, at), kRoom));
    }
    return store;
}

// Gives -1 when no store is current, so that a missing store cannot pass for an empty one.
qint64 MessageLocalRetentionTest::storedCount() const {
    const auto store = MessageLocalStore::current();
    return store ? runTask(store->database()->messageDao().countAllMessages()) : -1;
}

void MessageLocalRetentionTest::retentionDays_data() {
    QTest::addColumn<qint64>("stored"); // -999: absent
    QTest::addColumn<int>("days");
    QTest::newRow("absent") << qint64(-999) << 90;
    QTest::newRow("zero is off") << qint64(0) << 0;
    QTest::newRow("negative is off") << qint64(-3) << 0;
    QTest::newRow("one") << qint64(1) << 1;
    QTest::newRow("upper bound") << qint64(3650) << 3650;
    QTest::newRow("above the bound") << qint64(5000) << 3650;
    // Larger than a 32-bit int can hold, while the function returns an int; the answer must still
    // be the upper bound.
    QTest::newRow("huge") << qint64(10'000'000'000) << 3650;
}

// Reading applies the limits itself, so a value that was stored without them, as here through the
// settings service, still comes out between 0 and 3650, with 0 for off.
void MessageLocalRetentionTest::retentionDays() {
    QFETCH(qint64, stored);
    QFETCH(int, days);
    if (stored != -999) {
        runTask(SettingsService::instance().setValue(SettingKeys::localMessageRetentionDays.name(), stored));
    }
    QCOMPARE(MessageLocalRetention::retentionDays(), days);
}

void MessageLocalRetentionTest::setRetentionDays_data() {
    QTest::addColumn<qint64>("given");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("5000") << qint64(5000) << qint64(3650);
    QTest::newRow("0") << qint64(0) << qint64(0);
    QTest::newRow("-1") << qint64(-1) << qint64(0);
    QTest::newRow("1") << qint64(1) << qint64(1);
    QTest::newRow("30") << qint64(30) << qint64(30);
    QTest::newRow("3650") << qint64(3650) << qint64(3650);
}

// Writing applies the same limits before the value is stored: 5000 is kept as 3650 and -1 as 0.
// Whatever the input, listeners hear of one change.
void MessageLocalRetentionTest::setRetentionDays() {
    QFETCH(qint64, given);
    QFETCH(qint64, stored);
    int notified = 0;
    const auto connection =
        connect(&SettingsService::instance(), &SettingsService::changed, this, [&notified] { ++notified; });
    runTask(MessageLocalRetention::setRetentionDays(given));
    // The lambda refers to a local counter while the settings service outlives this function.
    // Disconnecting comes before the comparisons because a failing one returns at once.
    disconnect(connection);
    QCOMPARE(storedInt(QStringLiteral("localMessageRetentionDays")), stored);
    QCOMPARE(notified, 1);
}

void MessageLocalRetentionTest::autoRunIsDueOncePerDay_data() {
    QTest::addColumn<qint64>("retention"); // -999: absent (90)
    QTest::addColumn<qint64>("lastRun");   // -999: absent; else milliseconds before now, 0 itself as 0
    QTest::addColumn<bool>("runs");
    QTest::newRow("never ran") << qint64(-999) << qint64(-999) << true;
    // The column counts back from now, so kNow gives kNow - kNow = 0 as the stored mark, and a
    // mark of 0 is taken as never run.
    QTest::newRow("stored 0 means never") << qint64(-999) << qint64(kNow) << true;
    QTest::newRow("a millisecond short of a day") << qint64(-999) << qint64(86'399'999) << false;
    QTest::newRow("exactly a day") << qint64(-999) << qint64(86'400'000) << true;
    QTest::newRow("a week") << qint64(-999) << qint64(7 * kDay) << true;
    QTest::newRow("just now") << qint64(-999) << qint64(0) << false;
    QTest::newRow("retention off (0)") << qint64(0) << qint64(-999) << false;
    QTest::newRow("retention off (-3)") << qint64(-3) << qint64(-999) << false;
}

// Retention is due once a full day has passed: a mark 86'399'999 ms old is too young, one of
// 86'400'000 ms is old enough. A retention of 0 or below switches the run off even when no mark
// exists.
void MessageLocalRetentionTest::autoRunIsDueOncePerDay() {
    QFETCH(qint64, retention);
    QFETCH(qint64, lastRun);
    QFETCH(bool, runs);
    SettingsService& settings = SettingsService::instance();
    if (retention != -999) {
        runTask(settings.setValue(QStringLiteral("localMessageRetentionDays"), retention));
    }
    const qint64 lastRunAt = lastRun == -999 ? -999 : kNow - lastRun;
    if (lastRun != -999) {
        runTask(settings.setValue(QStringLiteral("localMessageLastRetentionMs"), lastRunAt));
    }
    // One message far older than any retention, one from today.
    QVERIFY(openWithMessages({kNow - 4000 * kDay, kNow - 1000}));
    CountingMediaCache cache;

    const MessageLocalRetentionResult result = runTask(MessageLocalRetention::runAutoIfDue(&cache));

    QCOMPARE(result.ran, runs);
    QVERIFY(!result.error);
    QCOMPARE(result.deletedMessages, runs ? qint64(1) : qint64(0));
    QCOMPARE(storedCount(), runs ? qint64(1) : qint64(2));
    QCOMPARE(cache.prunes, runs ? 1 : 0);
    // A run moves the mark to the current time. A skipped run leaves the old value, and for an
    // absent mark both sides are -999.
    QCOMPARE(storedInt(QStringLiteral("localMessageLastRetentionMs")), runs ? kNow : lastRunAt);
}

// The cut-off itself is kept: with 90 days, the messages at cutoff - 1 and at 4000 days go, which
// makes two, and those at cutoff and cutoff + 1 stay.
void MessageLocalRetentionTest::cutOffIsExact() {
    const qint64 cutoff = kNow - 90 * kDay;
    QVERIFY(openWithMessages({cutoff - 1, cutoff, cutoff + 1, kNow - 4000 * kDay}));

    // Zero days means off for a manual run as well, not delete everything. The null cache shows
    // that a run works without one.
    QCOMPARE(runTask(MessageLocalRetention::runManual(nullptr, 0)).ran, false);
    QCOMPARE(storedCount(), qint64(4));

    const MessageLocalRetentionResult result = runTask(MessageLocalRetention::runManual(nullptr, 90));
    QVERIFY(result.ran);
    QCOMPARE(result.deletedMessages, qint64(2));
    const auto page = runTask(MessageLocalStore::current()->fetchPage(7, 1, 20, kRoom));
    QVERIFY(page);
    QStringList timestamps;
    for (const ChatMessage& m : page->items) {
        // Written as the distance from the cut-off, so the expected list reads 1, 0 with the
        // newest message first.
        timestamps.append(QString::number(m.timestamp.toMSecsSinceEpoch() - cutoff));
    }
    QCOMPARE(timestamps, (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
}

// Without an open store the three entry points report a skip: not run and no error either.
// Retention is on by default and no mark exists, so the missing store is what holds the automatic
// run back, and the absent mark leaves it due for later.
void MessageLocalRetentionTest::nothingOpenIsSkipped() {
    CountingMediaCache cache;
    // Bound, so that a scope clear would reach its prune.
    runTask(cache.bindUser(7));
    const MessageLocalRetentionResult automatic = runTask(MessageLocalRetention::runAutoIfDue(&cache));
    const MessageLocalRetentionResult manual = runTask(MessageLocalRetention::runManual(&cache, 90));
    const MessageLocalRetentionResult all = runTask(MessageLocalRetention::runClearAll(cache));
    for (const MessageLocalRetentionResult& r : {automatic, manual, all}) {
        QVERIFY(!r.ran);
        QCOMPARE(r.deletedMessages, qint64(0));
        QVERIFY(!r.error);
    }
    // The cache was not asked for anything.
    QCOMPARE(cache.prunes, 0);
    QCOMPARE(storedInt(QStringLiteral("localMessageLastRetentionMs")), qint64(-999));
}

void MessageLocalRetentionTest::failedPurgeIsReportedAndRetried() {
    const auto store = openWithMessages({kNow - 4000 * kDay});
    QVERIFY(store);
    // A mark of 1 ms after the epoch is far more than a day old, so the run is due, and unlike 0
    // it can be told apart from an unset mark when checked at the end.
    runTask(SettingsService::instance().setValue(QStringLiteral("localMessageLastRetentionMs"), qint64(1)));
    // The store stays current while its database is gone: every statement fails.
    runTask(store->database()->close());
    CountingMediaCache cache;
    LogCapture log;

    const MessageLocalRetentionResult result = runTask(MessageLocalRetention::runAutoIfDue(&cache));

    QVERIFY(!result.ran);
    QVERIFY(result.error && !result.error->isEmpty());
    QCOMPARE(result.deletedMessages, qint64(0));
    // The log line names runManual although the automatic run was called, because the automatic
    // run purges through it.
    QVERIFY(log.contains(QStringLiteral("MessageLocalRetention.runManual failed: ") + *result.error));
    // The prune follows a successful purge, so a failed purge never reaches it.
    QCOMPARE(cache.prunes, 0);
    // The mark stays, so the next sign-in tries again.
    QCOMPARE(storedInt(QStringLiteral("localMessageLastRetentionMs")), qint64(1));
}

void MessageLocalRetentionTest::clearAllEmptiesTheStore() {
    const auto store = openWithMessages({kNow - 3000, kNow - 2000, kNow - 1000});
    QVERIFY(store);
    runTask(store->upsertMessage(messageAt(900, kNow), QStringLiteral("group:4")));
    runTask(store->upsertGroupSettings(4, QStringLiteral("notice")));
    CountingMediaCache cache;
    runTask(cache.bindUser(7));

    const MessageLocalRetentionResult result = runTask(MessageLocalRetention::runClearAll(cache));

    QVERIFY(result.ran);
    // Both scopes were cleared, each ending in a prune.
    QCOMPARE(cache.prunes, 2);
    QVERIFY(!result.error);
    // Three messages in the direct room and one in the group give 4; the group settings row is
    // erased as well but is not part of the count.
    QCOMPARE(result.deletedMessages, qint64(4));
    QCOMPARE(storedCount(), qint64(0));
    QVERIFY(!runTask(store->getGroupSettings(4)));
    // The store stays open for what comes next.
    QCOMPARE(MessageLocalStore::current(), store);
}

void MessageLocalRetentionTest::clearAllFailureIsReported() {
    const auto store = openWithMessages({kNow - 1000});
    QVERIFY(store);
    // Closing the database under a store that stays current makes this a failure with an error
    // text, unlike the silent skip when nothing is open.
    runTask(store->database()->close());
    CountingMediaCache cache;
    LogCapture log;

    const MessageLocalRetentionResult result = runTask(MessageLocalRetention::runClearAll(cache));

    QVERIFY(!result.ran);
    QVERIFY(result.error && !result.error->isEmpty());
    QVERIFY(log.contains(QStringLiteral("MessageLocalRetention.runClearAll failed: ") + *result.error));
    QCOMPARE(cache.prunes, 0);
}

PELORA_TEST_GUILESS_MAIN(MessageLocalRetentionTest)
#include "message_local_retention_test.moc"

/*
 * Checks which hub calls the group subscription manager and the scene reporter make, in what order
 * and when, with no network and no real waiting. A test changes the wanted groups, the scene or
 * the connection through a rig, lets the event loop run, then compares the fake invoker's recorded
 * calls with expected strings. Holding the invoker freezes a pass or recovery halfway, so that
 * overlapping requests can be tried. Time moves only when a test advances the manual clock, and
 * each advance is followed by a settle so that the woken work runs before the checks.
 */
#include "fake_hub_invoker.h"
#include "main/test_registry.h"
#include "signal/signalr_group_subscription_manager.h"
#include "signal/signalr_scene_reporter.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <memory>

using Json = nlohmann::ordered_json;

namespace {

// The manual clock, a fake invoker and the two hub-state objects over it, built in that order.
struct Rig {
    // Members are destroyed in reverse order, so the reporter goes before the manager and invoker
    // it was given, and the clock goes last. Keep this order when adding members.
    ScopedManualClock clock;
    FakeHubInvoker invoker;
    SignalRGroupSubscriptionManager groups{invoker};
    SignalRSceneReporter scenes{invoker, groups};

    // Runs a fixed three rounds of the event loop rather than waiting for a condition, so it also
    // returns while calls are held. Work that is still waiting for the clock or the gate stays
    // pending.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void setDesired(std::vector<qint64> ids) {
        groups.syncGroupsFromChatList(ids);
        settle();
    }
    void connectAs(const QString& id) {
        // The new state and id must be in place before onConnected(), because recovery is decided
        // by the connection id.
        invoker.connected = true;
        invoker.id = id;
        scenes.onConnected();
        settle();
    }
    // Counts the reports recorded since the test last cleared the calls, whether they succeeded or
    // failed.
    int reportCount() const { return int(invoker.methods().count(QStringLiteral("SubscribeReportScene"))); }
};

// Builds the text that trace() gives for a join: the method, a space and the compact JSON dump, so
// id 3 gives "SubscribeJoinGroup [3]".
QString joinOf(qint64 id) {
    return QStringLiteral("SubscribeJoinGroup [%1]").arg(id);
}
QString unjoinOf(qint64 id) {
    return QStringLiteral("SubscribeUnjoinGroup [%1]").arg(id);
}
// The key order matters because the comparison is on text and ordered_json dumps keys in the order
// they were inserted.
QString sceneOf(qint64 type, qint64 target) {
    return QStringLiteral(R"(SubscribeReportScene [{"sceneType":%1,"senderId":0,"targetId":%2}])")
        .arg(type)
        .arg(target);
}

} // namespace

// Each test function builds its own Rig, so no joined group, scene or clock time carries over from
// one test to the next.
class HubGroupsScenesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void syncJoinsPositiveIdsOnce();
    void sameDesiredSetStartsNoSecondSync();
    void removedGroupIsLeftEvenWhenLeaveFails();
    void failedJoinIsRetriedOnNextPass();
    void changesDuringSyncCoalesceIntoOneRerun();
    void callsArePacedAndBoundedInFlight();
    void nothingHappensWhileDisconnected();
    void resetDuringPassForgetsEverything();
    void newConnectionRejoinsEveryDesiredGroup();
    void recoveryRunsOncePerConnectionId();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs the test once
    // for each row it adds.
    void recoveryReportsSceneUnlessConversationOpen_data();
    void recoveryReportsSceneUnlessConversationOpen();
    void connectionDuringRecoveryWaitsAndIsRecoveredToo();
    void waitForRecoveryGivesUpAfterTenSeconds();
    void heartbeatSkipsFreshReport_data();
    void heartbeatSkipsFreshReport();
    void heartbeatSkipsOverlappingRun();
    void sceneReportRules();
};

void HubGroupsScenesTest::syncJoinsPositiveIdsOnce() {
    Rig rig;
    // Zero and negative ids are dropped and the second 3 is ignored, which leaves 3 and 5 to join.
    rig.setDesired({3, 0, -2, 5, 3});
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), joinOf(5)}));
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({3, 5}));
    rig.invoker.calls.clear();
    runTask(rig.groups.sync());
    QVERIFY(rig.invoker.calls.isEmpty());
}

void HubGroupsScenesTest::sameDesiredSetStartsNoSecondSync() {
    Rig rig;
    rig.setDesired({3, 5});
    // A pass with nothing to join or leave makes no hub call and would not show in the trace.
    // Reads of the connection id reveal it, as each pass makes one.
    const int passes = rig.invoker.connectionIdReads;
    // Without the 0 and regardless of order, this is the same set as {3, 5}.
    rig.setDesired({5, 3, 0});
    QCOMPARE(rig.invoker.connectionIdReads, passes);
    QCOMPARE(rig.invoker.calls.size(), 2);
}

void HubGroupsScenesTest::removedGroupIsLeftEvenWhenLeaveFails() {
    Rig rig;
    rig.setDesired({3, 5});
    rig.invoker.calls.clear();
    rig.invoker.failWhen = [](const QString& method, const Json&) {
        return method == "SubscribeUnjoinGroup";
    };
    rig.setDesired({5});
    QCOMPARE(rig.invoker.trace(), QStringList({unjoinOf(3)}));
    // Group 3 no longer counts as joined although its leave failed, so the pass below does not try
    // the leave again.
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({5}));
    rig.invoker.calls.clear();
    runTask(rig.groups.sync());
    QVERIFY(rig.invoker.calls.isEmpty());
}

void HubGroupsScenesTest::failedJoinIsRetriedOnNextPass() {
    Rig rig;
    rig.invoker.failWhen = [](const QString&, const Json& arguments) {
        // Matches on the arguments alone, so of the three joins only the one for group 5 fails.
        return arguments == Json::array({5});
    };
    rig.setDesired({3, 5, 7});
    // The failure of 5 does not stop the pass: 7 is still joined. Group 5 stays desired but not
    // joined, which is what makes the next pass pick it up.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), joinOf(5), joinOf(7)}));
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({3, 7}));
    QCOMPARE(rig.groups.desiredGroupIds(), std::vector<qint64>({3, 5, 7}));

    // An empty function makes the fake answer every call successfully again.
    rig.invoker.failWhen = nullptr;
    rig.invoker.calls.clear();
    runTask(rig.groups.sync());
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(5)}));
}

void HubGroupsScenesTest::changesDuringSyncCoalesceIntoOneRerun() {
    Rig rig;
    rig.invoker.hold();
    rig.setDesired({3});
    QVERIFY(rig.groups.isSyncing());
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3)}));

    // Three requests while the first pass waits: each returns at once, together they make one more pass.
    rig.setDesired({4});
    rig.setDesired({5});
    TaskProbe<void> ensured(rig.groups.ensureGroupSubscribed(6));
    QVERIFY(ensured.isDone());
    // Still the one read of the first pass, so none of the three requests has begun a pass of its
    // own.
    QCOMPARE(rig.invoker.connectionIdReads, 1);

    // The gate is removed before the held call is answered, so the calls of the second pass do not
    // wait.
    rig.invoker.release();
    Rig::settle();
    QVERIFY(!rig.groups.isSyncing());
    QCOMPARE(rig.invoker.connectionIdReads, 2);
    // The second pass works from the final set only: {5} replaced {4}, and 6 was added to it.
    // Group 4 is therefore never joined, and 3, joined by the first pass, is left before the new
    // joins.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), unjoinOf(3), joinOf(5), joinOf(6)}));
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({5, 6}));
}

void HubGroupsScenesTest::callsArePacedAndBoundedInFlight() {
    using Manager = SignalRGroupSubscriptionManager;
    Rig rig;
    std::vector<qint64> ids;
    for (qint64 id = 1; id <= 100; ++id) {
        ids.push_back(id);
    }
    rig.invoker.connected = false;
    // Disconnected, this only stores the ids, so the whole batch of joins starts with the
    // connection below.
    rig.setDesired(ids);
    rig.invoker.hold();
    // The connection joins all of them: no more than the bound wait for their answer at once.
    rig.connectAs(QStringLiteral("B"));
    QCOMPARE(rig.invoker.calls.size(), Manager::maxCallsInFlight);

    // Answered at once from here: the pace stops the pass at its window's share until the clock moves.
    rig.invoker.release();
    Rig::settle();
    QCOMPARE(rig.invoker.calls.size(), Manager::callsPerPace);
    QVERIFY(rig.groups.isSyncing());
    rig.clock->advance(Manager::paceMs);
    Rig::settle();
    QCOMPARE(rig.invoker.calls.size(), 2 * Manager::callsPerPace);

    // With the two windows already used, this allows twelve in all. If the pace is lowered so far
    // that 100 calls need more, the loop ends early and the next check fails.
    for (int i = 0; i < 10 && rig.groups.isSyncing(); ++i) {
        rig.clock->advance(Manager::paceMs);
        Rig::settle();
    }
    QVERIFY(!rig.groups.isSyncing());
    // Joins only: no scene was set, so the recovery has none to report.
    QCOMPARE(rig.invoker.calls.size(), 100);
    QCOMPARE(rig.invoker.calls.front().arguments, std::string("[1]"));
    QCOMPARE(rig.invoker.calls.back().arguments, std::string("[100]"));
    // Joined in the order the answers came.
    std::vector<qint64> joined = rig.groups.joinedGroupIds();
    std::sort(joined.begin(), joined.end());
    QCOMPARE(joined, ids);
}

void HubGroupsScenesTest::nothingHappensWhileDisconnected() {
    Rig rig;
    rig.invoker.connected = false;
    rig.setDesired({3});
    runTask(rig.groups.ensureGroupSubscribed(4));
    QVERIFY(rig.invoker.calls.isEmpty());
    QVERIFY(rig.groups.joinedGroupIds().empty());
    // The ids are kept although nothing was sent, including the one from ensureGroupSubscribed(),
    // which finishes without an error.
    QCOMPARE(rig.groups.desiredGroupIds(), std::vector<qint64>({3, 4}));
}

void HubGroupsScenesTest::resetDuringPassForgetsEverything() {
    Rig rig;
    rig.invoker.hold();
    rig.setDesired({3});
    rig.groups.reset();
    QVERIFY(!rig.groups.isSyncing());
    QVERIFY(rig.groups.desiredGroupIds().empty());

    // The join from before the reset completes but no longer counts.
    rig.invoker.release();
    Rig::settle();
    QVERIFY(rig.groups.joinedGroupIds().empty());

    rig.setDesired({4});
    // There is no leave for 3 here: after the reset it is neither desired nor joined. The first
    // entry is the join sent before the reset.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), joinOf(4)}));
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({4}));
}

void HubGroupsScenesTest::newConnectionRejoinsEveryDesiredGroup() {
    Rig rig;
    rig.connectAs(QStringLiteral("A"));
    rig.setDesired({3, 5});
    rig.invoker.calls.clear();

    rig.invoker.connected = false;
    rig.connectAs(QStringLiteral("B"));
    // The id changed from A to B, so the earlier joins no longer count and both are sent again,
    // though the desired set is the same.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), joinOf(5)}));
    QCOMPARE(rig.groups.joinedGroupIds(), std::vector<qint64>({3, 5}));
}

void HubGroupsScenesTest::recoveryRunsOncePerConnectionId() {
    Rig rig;
    rig.setDesired({3});
    rig.scenes.setLastScene(1, 42);
    rig.invoker.calls.clear();

    rig.connectAs(QStringLiteral("B"));
    // Groups are rejoined first and the scene is reported after them.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), sceneOf(1, 42)}));
    rig.invoker.calls.clear();

    // A repeated "connected" for the same connection changes nothing.
    rig.connectAs(QStringLiteral("B"));
    QVERIFY(rig.invoker.calls.isEmpty());

    rig.connectAs(QStringLiteral("C"));
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), sceneOf(1, 42)}));
}

void HubGroupsScenesTest::recoveryReportsSceneUnlessConversationOpen_data() {
    QTest::addColumn<qint64>("activeType");
    QTest::addColumn<qint64>("activeTarget");
    QTest::addColumn<QStringList>("reports");
    // The last scene is (2, 9) in every row. An active chat list is reported in its place, while
    // an active conversation suppresses the report altogether. The last row shows that a last
    // scene of type 2 is still reported when none is active.
    QTest::newRow("chat list active") << qint64(1) << qint64(42) << QStringList({sceneOf(1, 42)});
    QTest::newRow("group chat active") << qint64(3) << qint64(77) << QStringList();
    QTest::newRow("direct chat active") << qint64(2) << qint64(66) << QStringList();
    QTest::newRow("none active: the last scene") << qint64(0) << qint64(0) << QStringList({sceneOf(2, 9)});
}

void HubGroupsScenesTest::recoveryReportsSceneUnlessConversationOpen() {
    QFETCH(qint64, activeType);
    QFETCH(qint64, activeTarget);
    QFETCH(QStringList, reports);
    Rig rig;
    rig.scenes.setLastScene(2, 9);
    rig.scenes.setActiveScene(activeType, activeTarget);
    rig.connectAs(QStringLiteral("B"));
    QCOMPARE(rig.invoker.trace(), reports);
}

void HubGroupsScenesTest::connectionDuringRecoveryWaitsAndIsRecoveredToo() {
    Rig rig;
    rig.setDesired({3});
    rig.invoker.calls.clear();
    rig.invoker.hold();
    rig.connectAs(QStringLiteral("B"));
    QVERIFY(rig.scenes.isRecovering());
    // Starts waiting during the recovery for B, so it must stay pending across the change to C.
    TaskProbe<void> waiter(rig.scenes.waitForConnectedRecovery());

    // The connection changes while the recovery waits for its join; the second "connected" starts nothing.
    rig.connectAs(QStringLiteral("C"));
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3)}));
    QVERIFY(!waiter.isDone());

    rig.invoker.release();
    Rig::settle();
    QVERIFY(waiter.isDone());
    QVERIFY(!waiter.failed());
    QVERIFY(!rig.scenes.isRecovering());
    // The entries look alike but belong to different connections: the first join was sent for B,
    // the second for C, where the join made on B does not count.
    QCOMPARE(rig.invoker.trace(), QStringList({joinOf(3), joinOf(3)}));
}

void HubGroupsScenesTest::waitForRecoveryGivesUpAfterTenSeconds() {
    Rig rig;
    runTask(rig.scenes.waitForConnectedRecovery()); // nothing running: at once

    rig.setDesired({3});
    rig.invoker.hold();
    rig.connectAs(QStringLiteral("B"));
    TaskProbe<void> waiter(rig.scenes.waitForConnectedRecovery());
    rig.clock->advance(9'999);
    Rig::settle();
    QVERIFY(!waiter.isDone());
    // Reaches exactly 10,000 ms. The wait then ends normally rather than with an error, and the
    // recovery itself carries on until its join is answered.
    rig.clock->advance(1);
    Rig::settle();
    QVERIFY(waiter.isDone());
    QVERIFY(!waiter.failed());
    QVERIFY(rig.scenes.isRecovering());
    rig.invoker.release();
    Rig::settle();
    QVERIFY(!rig.scenes.isRecovering());
}

void HubGroupsScenesTest::heartbeatSkipsFreshReport_data() {
    QTest::addColumn<qint64>("reportAgeMs"); // age of the last report when the heartbeat runs; -1: none
    QTest::addColumn<bool>("reportFails");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("heartbeatReports");
    // These three rows fix the limit: a successful report counts as fresh below 120 s, and at
    // exactly 120 s the heartbeat reports again.
    QTest::newRow("119 s after a report") << qint64(119'000) << false << true << 0;
    QTest::newRow("120 s after a report") << qint64(120'000) << false << true << 1;
    QTest::newRow("121 s after a report") << qint64(121'000) << false << true << 1;
    // At 10 s a successful report would be fresh, so the expected 1 shows that a failed one does
    // not count.
    QTest::newRow("failed report 10 s before") << qint64(10'000) << true << true << 1;
    QTest::newRow("last scene only set") << qint64(-1) << false << true << 1;
    // At 150 s a connected heartbeat would report, so the 0 here comes from the lost connection
    // alone.
    QTest::newRow("disconnected") << qint64(150'000) << false << false << 0;
}

void HubGroupsScenesTest::heartbeatSkipsFreshReport() {
    QFETCH(qint64, reportAgeMs);
    QFETCH(bool, reportFails);
    QFETCH(bool, connected);
    QFETCH(int, heartbeatReports);
    Rig rig;
    rig.scenes.setLastScene(1, 42);
    const qint64 age = reportAgeMs >= 0 ? reportAgeMs : 0;
    // Places the report so that it has the wanted age at the first heartbeat: for 119 s the clock
    // moves 61 s, the report is made, and the later 119 s reach 180 s. With no report the age is 0
    // and the full interval passes here.
    rig.clock->advance(SignalRSceneReporter::heartbeatIntervalMs - age);
    if (reportAgeMs >= 0) {
        rig.invoker.failWhen = [reportFails](const QString&, const Json&) { return reportFails; };
        TaskProbe<void> report(rig.scenes.reportScene(1, 42));
        QVERIFY(report.waitDone());
        QCOMPARE(report.failed(), reportFails);
        rig.invoker.failWhen = nullptr;
        // Drops the setup report so that only heartbeat reports are counted below.
        rig.invoker.calls.clear();
    }
    // Set only now, so that the setup report above is still made while connected.
    rig.invoker.connected = connected;

    rig.clock->advance(age); // the first run, at 180 s
    Rig::settle();
    QCOMPARE(rig.reportCount(), heartbeatReports);
    if (heartbeatReports == 1) {
        QCOMPARE(rig.invoker.trace().last(), sceneOf(1, 42));
    } else if (connected) {
        // Skipped as fresh: the next run reports.
        rig.clock->advance(SignalRSceneReporter::heartbeatIntervalMs);
        Rig::settle();
        // At 360 s the setup report is 119 + 180 = 299 s old, well past the limit.
        QCOMPARE(rig.reportCount(), 1);
    }
}

void HubGroupsScenesTest::heartbeatSkipsOverlappingRun() {
    Rig rig;
    rig.scenes.setLastScene(3, 77);
    rig.invoker.hold();
    rig.clock->advance(SignalRSceneReporter::heartbeatIntervalMs);
    Rig::settle();
    QCOMPARE(rig.reportCount(), 1);
    rig.clock->advance(SignalRSceneReporter::heartbeatIntervalMs);
    Rig::settle();
    QCOMPARE(rig.reportCount(), 1); // the first run still waits

    rig.invoker.release();
    Rig::settle();
    // The report finished at 360 s, so the run at 540 s finds it 180 s old and reports.
    rig.clock->advance(SignalRSceneReporter::heartbeatIntervalMs);
    Rig::settle();
    QCOMPARE(rig.reportCount(), 2);
}

void HubGroupsScenesTest::sceneReportRules() {
    Rig rig;
    // A scene needs a positive type and a positive target. Otherwise it is neither sent nor
    // remembered, and the call still finishes without an error.
    runTask(rig.scenes.reportScene(1, 0));
    runTask(rig.scenes.reportScene(0, 5));
    rig.scenes.setActiveScene(3, -1);
    QVERIFY(rig.invoker.calls.isEmpty());
    QVERIFY(!rig.scenes.lastScene());
    QVERIFY(!rig.scenes.activeScene());

    // A failed report still remembers the scene; the failure reaches the caller.
    rig.invoker.failWhen = [](const QString&, const Json&) { return true; };
    TaskProbe<void> failed(rig.scenes.reportScene(2, 9));
    QVERIFY(failed.waitDone());
    QVERIFY(failed.failed());
    QCOMPARE(rig.scenes.lastScene(), std::optional(SignalRSceneReporter::Scene{2, 9}));

    rig.invoker.failWhen = nullptr;
    rig.invoker.calls.clear();
    rig.scenes.setActiveScene(1, 42);
    // The refresh reports the active scene (1, 42), not the remembered (2, 9), and afterwards (1,
    // 42) is the last scene.
    runTask(rig.scenes.refreshLastScene());
    QCOMPARE(rig.invoker.trace(), QStringList({sceneOf(1, 42)}));
    QCOMPARE(rig.scenes.lastScene(), std::optional(SignalRSceneReporter::Scene{1, 42}));
}

PELORA_TEST_GUILESS_MAIN(HubGroupsScenesTest)
#include "hub_groups_scenes_test.moc"

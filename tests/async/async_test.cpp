/*
 * Drives the coroutine helpers step by step and checks the outcome after each step. A Completer
 * serves as a gate: a task starts under a TaskProbe, stops at the gate's future, and goes on
 * inside the call that settles the gate, so checks can follow that call directly. Tests of limits
 * and timers put a ScopedManualClock in place first, and time then moves through advance(). The
 * system clock sleep and the detached failure use the real clock and really wait.
 */
#include "main/test_registry.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "utils/async/single_flight.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"

#include <QTest>

#include <stdexcept>

namespace {

// The gate comes in by value, so the coroutine frame holds its own handle. Copies share one state:
// completing the test's gate opens this one too.
QCoro::Task<int> valueAfter(Completer<int> gate) {
    QCoro::Task<int> opened = gate.future();
    co_return co_await std::move(opened);
}

QCoro::Task<int> failing() {
    throw std::runtime_error("boom");
    // Never reached, but it makes the function a coroutine. Without it the throw would leave the
    // call itself instead of ending up in the returned task.
    co_return 0;
}

} // namespace

class TestAsync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completerDeliversToEveryWaiterInOrder();
    void completerFirstSettlementWins();
    void singleFlightSharesOneRunAndRestartsAfter();
    void singleFlightSharesFailureAndOutlivesOwner();
    void singleFlightJoinedByAwaitingCallers();
    void withTimeoutGivesUpButWorkGoesOn();
    void withTimeoutPassesResultAndFailureThrough();
    void manualClockFiresInTimeOrderIncludingNewTimers();
    void repeatingTimerFiresEachInterval();
    void systemClockSleepWaitsRealTime();
    void spawnDetachedLogsFailure();
    void runTaskRethrows();
};

void TestAsync::completerDeliversToEveryWaiterInOrder() {
    Completer<int> c;
    QList<int> order;
    // The captures live in the lambda object, not in the coroutine frame, so the lambda must stay
    // a named local that outlasts both waiters.
    auto waiter = [&](int tag) -> QCoro::Task<> {
        QCoro::Task<int> completed = c.future();
        const int v = co_await std::move(completed);
        // The tag keeps the waiters apart: tag 1 with value 7 gives 107, tag 2 gives 207, and the
        // list shows who resumed first.
        order << tag * 100 + v;
    };
    TaskProbe<void> a(waiter(1));
    TaskProbe<void> b(waiter(2));
    QVERIFY(!a.isDone());
    QVERIFY(c.complete(7));
    QVERIFY(a.isDone() && b.isDone());
    QCOMPARE(order, (QList<int>{107, 207}));
    // A waiter arriving after completion gets the value at once.
    QCOMPARE(runTask(c.future()), 7);
}

void TestAsync::completerFirstSettlementWins() {
    Completer<int> c;
    TaskProbe<int> p(c.future());
    QVERIFY(c.fail(std::make_exception_ptr(std::runtime_error("first"))));
    // A second settlement returns false and changes nothing: the waiter still sees the error
    // "first", not the value 3.
    QVERIFY(!c.complete(3));
    QVERIFY(p.failed());
    QCOMPARE(p.errorText(), QStringLiteral("first"));

    Completer<void> v;
    TaskProbe<void> pv(v.future());
    QVERIFY(v.complete());
    QVERIFY(pv.isDone() && !pv.failed());
}

void TestAsync::singleFlightSharesOneRunAndRestartsAfter() {
    SingleFlight<int> flight;
    int starts = 0;
    Completer<int> gate;
    auto factory = [&]() {
        ++starts;
        return valueAfter(gate);
    };
    TaskProbe<int> a(flight.run(factory));
    // Joins the run that the first call began. Its factory is not called, so starts stays at 1.
    TaskProbe<int> b(flight.run(factory));
    QCOMPARE(starts, 1);
    QVERIFY(flight.isRunning());
    gate.complete(42);
    QCOMPARE(a.value(), 42);
    QCOMPARE(b.value(), 42);
    QVERIFY(!flight.isRunning());

    // A fresh gate is needed because the first is already settled, and a run waiting on that one
    // would end at once.
    Completer<int> gate2;
    auto factory2 = [&]() {
        ++starts;
        return valueAfter(gate2);
    };
    TaskProbe<int> c(flight.run(factory2));
    QCOMPARE(starts, 2);
    gate2.complete(5);
    QCOMPARE(c.value(), 5);
}

void TestAsync::singleFlightSharesFailureAndOutlivesOwner() {
    Completer<int> gate;
    // Held outside the block so that the probes outlive the flight they came from.
    std::optional<TaskProbe<int>> a, b;
    {
        SingleFlight<int> flight;
        a.emplace(flight.run([&] { return valueAfter(gate); }));
        b.emplace(flight.run([&] { return valueAfter(gate); }));
        // Detached flights keep their waiters; a new caller starts its own run.
        flight.detach();
        // The gate is still closed here, so the shared run has not ended; the flight has merely
        // let go of it.
        QVERIFY(!flight.isRunning());
    }
    gate.fail(std::make_exception_ptr(std::runtime_error("down")));
    QVERIFY(a->failed() && b->failed());
    QCOMPARE(b->errorText(), QStringLiteral("down"));

    SingleFlight<int> flight;
    // This factory's task fails before it ever suspends, so the whole run is over within run().
    // The flight must not stay marked as running afterwards.
    TaskProbe<int> sync(flight.run([] { return failing(); }));
    QCOMPARE(sync.errorText(), QStringLiteral("boom"));
    QVERIFY(!flight.isRunning());
}

// Callers that co_await run() directly in their own coroutines, as services do.
void TestAsync::singleFlightJoinedByAwaitingCallers() {
    SingleFlight<int> flight;
    Completer<int> gate;
    int starts = 0;
    auto caller = [&](int add) -> QCoro::Task<int> {
        QCoro::Task<int> joined = flight.run([&] {
            ++starts;
            return valueAfter(gate);
        });
        co_return add + co_await std::move(joined);
    };
    TaskProbe<int> a(caller(1));
    TaskProbe<int> b(caller(2));
    TaskProbe<int> c(caller(3));
    // All three callers are suspended by now. The one value 10 reaches each of them, and each adds
    // its own number: 1 + 10 = 11, then 12 and 13.
    gate.complete(10);
    QCOMPARE(starts, 1);
    QCOMPARE(a.value(), 11);
    QCOMPARE(b.value(), 12);
    QCOMPARE(c.value(), 13);
}

void TestAsync::withTimeoutGivesUpButWorkGoesOn() {
    ScopedManualClock clock;
    Completer<int> gate;
    bool workFinished = false;
    auto work = [&]() -> QCoro::Task<int> {
        QCoro::Task<int> opened = gate.future();
        const int v = co_await std::move(opened);
        workFinished = true;
        co_return v;
    };
    TaskProbe<int> p(withTimeout(work(), 5000, "Host detection timed out"));
    // One millisecond short of the 5000 limit; the next advance(1) lands exactly on it, and that
    // is enough to time out.
    clock->advance(4999);
    QVERIFY(!p.isDone());
    clock->advance(1);
    QVERIFY(p.failed());
    QCOMPARE(p.errorText(), QStringLiteral("Host detection timed out"));
    QVERIFY_THROWS_EXCEPTION(TimeoutError, std::rethrow_exception(p.error()));
    // The timeout ended only the waiting. The work still sits at its gate, and opening the gate
    // lets it run to its end.
    gate.complete(1);
    QVERIFY(workFinished);
}

void TestAsync::withTimeoutPassesResultAndFailureThrough() {
    ScopedManualClock clock;
    Completer<int> gate;
    TaskProbe<int> ok(withTimeout(valueAfter(gate), 1000));
    gate.complete(9);
    QCOMPARE(ok.value(), 9);
    // The limit's timer is released with the waiter: advancing later fires nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(clock->pendingCount(), 0);

    // The task has failed before the limit starts to matter, so its own error comes through rather
    // than a TimeoutError.
    TaskProbe<int> bad(withTimeout(failing(), 1000));
    QCOMPARE(bad.errorText(), QStringLiteral("boom"));
}

void TestAsync::manualClockFiresInTimeOrderIncludingNewTimers() {
    ScopedManualClock clock;
    QStringList fired;
    // Created and started before the early timer, so the expected order can only come from the due
    // times.
    auto* late = Clock::instance().createTimer(this);
    late->setSingleShot(true);
    connect(late, &ClockTimer::timeout, this,
            [&] { fired << QStringLiteral("late@%1").arg(clock->monotonicMs()); });
    late->start(300);
    auto* early = Clock::instance().createTimer(this);
    early->setSingleShot(true);
    connect(early, &ClockTimer::timeout, this, [&] {
        fired << QStringLiteral("early@%1").arg(clock->monotonicMs());
        // A timer started from a callback and due within the same advance fires in this advance too.
        auto* chained = Clock::instance().createTimer(this);
        chained->setSingleShot(true);
        connect(chained, &ClockTimer::timeout, this,
                [&] { fired << QStringLiteral("chained@%1").arg(clock->monotonicMs()); });
        // Started while the clock stands at 100, so it is due at 150, ahead of the late timer at
        // 300.
        chained->start(50);
    });
    early->start(100);
    const qint64 wallBefore = clock->nowMs();
    // Each callback reads its own due time from the clock, not the end of the advance, while the
    // wall time moves by the full 1000.
    clock->advance(1000);
    QCOMPARE(fired, (QStringList{"early@100", "chained@150", "late@300"}));
    QCOMPARE(clock->nowMs() - wallBefore, 1000);
    QCOMPARE(clock->pendingCount(), 0);
    delete late;
    delete early;
}

void TestAsync::repeatingTimerFiresEachInterval() {
    ScopedManualClock clock;
    int ticks = 0;
    auto* t = Clock::instance().createTimer(this);
    connect(t, &ClockTimer::timeout, this, [&] {
        // Stopping from inside the callback takes effect within the same advance: five intervals
        // pass, but only three ticks are counted.
        if (++ticks == 3) {
            t->stop();
        }
    });
    t->start(60000);
    clock->advance(60000 * 5);
    QCOMPARE(ticks, 3);
    QVERIFY(!t->isActive());
    delete t;
}

void TestAsync::systemClockSleepWaitsRealTime() {
    const qint64 start = Clock::instance().monotonicMs();
    runTask(Clock::instance().sleep(30));
    // One millisecond below the 30 asked for, as slack for a timer that wakes slightly early.
    QVERIFY(Clock::instance().monotonicMs() - start >= 29);
}

void TestAsync::spawnDetachedLogsFailure() {
    LogCapture log;
    auto fails = []() -> QCoro::Task<> {
        // The pause makes the failure happen after spawnDetached has returned, when no caller is
        // left to receive it and the log has to tell.
        QCoro::Task<> pause = Clock::instance().sleep(1);
        co_await std::move(pause);
        throw std::runtime_error("disk full");
    };
    QObject owner;
    spawnDetached(&owner, fails(), QStringLiteral("[Test]"));
    QTRY_VERIFY(log.contains(QStringLiteral("[Test] detached task failed: disk full")));
}

void TestAsync::runTaskRethrows() {
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(failing()));
}

PELORA_TEST_GUILESS_MAIN(TestAsync)
#include "async_test.moc"

// Work of one channel in order: small work with nothing queued runs at once on the calling thread; large
// work runs on a worker while the event loop keeps turning, and everything behind it waits its turn.

#include "main/test_registry.h"
#include "support/run_task.h"
#include "utils/async/offload.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdexcept>

class OffloadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smallWorkRunsAtOnceOnTheCallingThread();
    void largeWorkRunsOnAWorkerWhileTheLoopTurns();
    void resultsComeBackInTheOrderAsked();
    void failuresComeBackToTheirCallerOnly();
};

namespace {

constexpr qsizetype kLarge = offloadInlineLimit + 1;

// Asks the lane for `work` and records the result in `seen` as soon as it comes back.
QCoro::Task<> ask(OrderedOffload& lane, qsizetype size, std::function<int()> work, QList<int>* seen) {
    QCoro::Task<int> running = lane.run<int>(size, std::move(work));
    const int value = co_await std::move(running);
    seen->append(value);
}

} // namespace

void OffloadTest::smallWorkRunsAtOnceOnTheCallingThread() {
    OrderedOffload lane;
    QThread* ranOn = nullptr;
    TaskProbe<int> probe(lane.run<int>(offloadInlineLimit, [&ranOn] {
        ranOn = QThread::currentThread();
        return 5;
    }));
    QVERIFY(probe.isDone());
    QCOMPARE(probe.value(), 5);
    QCOMPARE(ranOn, QThread::currentThread());
}

void OffloadTest::largeWorkRunsOnAWorkerWhileTheLoopTurns() {
    OrderedOffload lane;
    QSemaphore started;
    QSemaphore release;
    QThread* ranOn = nullptr;
    TaskProbe<int> probe(lane.run<int>(kLarge, [&] {
        ranOn = QThread::currentThread();
        started.release();
        release.acquire();
        return 9;
    }));
    QVERIFY(started.tryAcquire(1, 10000));
    QVERIFY(!probe.isDone());
    // The work is held on its worker; the calling thread's loop goes on meanwhile.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(0);
    QTRY_VERIFY(ticks >= 3);
    QVERIFY(!probe.isDone());
    release.release();
    QVERIFY(probe.waitDone());
    QCOMPARE(probe.value(), 9);
    QVERIFY(ranOn != QThread::currentThread());
}

void OffloadTest::resultsComeBackInTheOrderAsked() {
    OrderedOffload lane;
    QList<int> seen;
    QSemaphore release;
    // A large job that waits, small ones behind it, another large one, then small again.
    std::vector<TaskProbe<void>> probes;
    probes.emplace_back(ask(
        lane, kLarge,
        [&release] {
            release.acquire();
            return 1;
        },
        &seen));
    probes.emplace_back(ask(
        lane, 10, [] { return 2; }, &seen));
    probes.emplace_back(ask(
        lane, kLarge, [] { return 3; }, &seen));
    probes.emplace_back(ask(
        lane, 10, [] { return 4; }, &seen));
    QVERIFY(seen.isEmpty());
    release.release();
    QTRY_COMPARE(seen.size(), 4);
    QCOMPARE(seen, (QList<int>{1, 2, 3, 4}));

    // Once the lane is empty, small work runs at once again.
    probes.emplace_back(ask(
        lane, 10, [] { return 5; }, &seen));
    QCOMPARE(seen.last(), 5);
}

void OffloadTest::failuresComeBackToTheirCallerOnly() {
    OrderedOffload lane;
    TaskProbe<int> failing(lane.run<int>(kLarge, []() -> int { throw std::runtime_error("bad record"); }));
    TaskProbe<int> next(lane.run<int>(10, [] { return 7; }));
    QVERIFY(failing.waitDone());
    QVERIFY(failing.failed());
    QCOMPARE(failing.errorText(), QStringLiteral("bad record"));
    QVERIFY(next.waitDone());
    QCOMPARE(next.value(), 7);
}

PELORA_TEST_GUILESS_MAIN(OffloadTest)
#include "offload_test.moc"

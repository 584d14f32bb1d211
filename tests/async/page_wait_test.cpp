/*
 * Checks that a coroutine waiting through whilePageLives goes on while its page exists and is
 * freed, never resumed, once the page is gone. Plain QObjects stand for pages and a Completer
 * decides when the wait ends. Each coroutine reports into a Trace owned by the test, which must
 * outlive the frame because the frame's locals write to it as they are destroyed. The tests vary
 * the order of three events: the page's end, the end of the wait, and the release of the task by
 * its holder.
 */
#include "main/test_registry.h"
#include "support/run_task.h"
#include "utils/async/completer.h"
#include "utils/async/page_wait.h"

#include <QPromise>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// What a page coroutine did: how far it got and whether its locals were destroyed.
struct Trace {
    // Counts only waits that delivered a value; a caught failure goes to failures instead.
    int resumed = 0;
    int failures = 0;
    int value = 0;
    int localsGone = 0;
};

// Its destructor runs both when a coroutine finishes and when a suspended frame is destroyed, so
// localsGone shows that the frame's locals were released, and released once.
struct Local {
    Trace* trace;
    ~Local() { ++trace->localsGone; }
};

QCoro::Task<int> gated(Completer<int> gate) {
    QCoro::Task<int> opened = gate.future();
    co_return co_await std::move(opened);
}

QCoro::Task<int> pageStep(QObject* page, Completer<int> gate, Trace* trace) {
    Local local{trace};
    PageWait<int> waiting = whilePageLives(page, gated(gate));
    // Tells a failed wait from a closed page: a failure is caught here and becomes -1, while a
    // destroyed frame passes through neither the catch nor the lines after it.
    try {
        trace->value = co_await std::move(waiting);
    } catch (const std::exception&) {
        ++trace->failures;
        co_return -1;
    }
    ++trace->resumed;
    co_return trace->value;
}

// A page coroutine that awaits another of the same page.
QCoro::Task<> pageOuter(QObject* page, Completer<int> gate, Trace* inner, Trace* outer) {
    Local local{outer};
    // The inner step guards its own wait with the same page, so closing the page has to free two
    // frames, one awaiting the other.
    PageWait<int> stepping = whilePageLives(page, pageStep(page, gate, inner));
    outer->value = co_await std::move(stepping);
    ++outer->resumed;
}

QCoro::Task<> pageAfterFuture(QObject* page, QFuture<int> future, Trace* trace) {
    Local local{trace};
    PageWait<int> waiting = whilePageLives(page, std::move(future));
    trace->value = co_await std::move(waiting);
    ++trace->resumed;
}

} // namespace

class TestPageWait : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void livingPageResumes_data();
    void livingPageResumes();
    void closedPageNeverResumes_data();
    void closedPageNeverResumes();
    void heldTaskIsFreedByItsHolder();
    void futureIsGuardedLikeATask();
};

void TestPageWait::livingPageResumes_data() {
    QTest::addColumn<bool>("fails");
    // With readyBefore the gate is settled before the coroutine starts, which covers a wait that
    // finds its result already there.
    QTest::addColumn<bool>("readyBefore");
    QTest::newRow("value after the wait") << false << false;
    QTest::newRow("failure after the wait") << true << false;
    QTest::newRow("value already there") << false << true;
    QTest::newRow("failure already there") << true << true;
}

void TestPageWait::livingPageResumes() {
    QFETCH(bool, fails);
    QFETCH(bool, readyBefore);
    QObject page;
    Completer<int> gate;
    Trace trace;
    const auto settle = [&] {
        if (fails)
            gate.fail(std::make_exception_ptr(std::runtime_error("refused")));
        else
            gate.complete(7);
    };
    if (readyBefore)
        settle();
    TaskProbe<int> probe(pageStep(&page, gate, &trace));
    if (!readyBefore) {
        QVERIFY(!probe.isDone());
        settle();
    }
    QVERIFY(probe.isDone());
    QCOMPARE(probe.value(), fails ? -1 : 7);
    QCOMPARE(trace.failures, fails ? 1 : 0);
    QCOMPARE(trace.resumed, fails ? 0 : 1);
    // The probe still holds the task, yet the locals are gone, exactly once, because the coroutine
    // ran to its end.
    QCOMPARE(trace.localsGone, 1);
}

void TestPageWait::closedPageNeverResumes_data() {
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("fails");
    QTest::newRow("one coroutine, value") << false << false;
    QTest::newRow("one coroutine, failure") << false << true;
    QTest::newRow("coroutine awaiting another of the page, value") << true << false;
    QTest::newRow("coroutine awaiting another of the page, failure") << true << true;
}

void TestPageWait::closedPageNeverResumes() {
    QFETCH(bool, nested);
    QFETCH(bool, fails);
    // Held by pointer so that the test can end the page at a chosen moment, in the middle of the
    // wait.
    auto page = std::make_unique<QObject>();
    Completer<int> gate;
    Trace inner;
    Trace outer;
    // The returned task is dropped at once, so nobody holds the coroutine. It stays suspended all
    // the same, as the count of 0 below shows, until the page goes.
    if (nested)
        pageOuter(page.get(), gate, &inner, &outer);
    else
        pageStep(page.get(), gate, &inner);
    QCOMPARE(inner.localsGone, 0);

    page.reset();
    // Both frames are freed with the page, before the wait ends.
    QCOMPARE(inner.localsGone, 1);
    QCOMPARE(outer.localsGone, nested ? 1 : 0);

    // The wait ends only after the frames are freed. Neither a value nor a failure may reach them,
    // so value keeps its initial 0.
    if (fails)
        gate.fail(std::make_exception_ptr(std::runtime_error("refused")));
    else
        gate.complete(7);
    QCOMPARE(inner.resumed, 0);
    QCOMPARE(inner.failures, 0);
    QCOMPARE(inner.value, 0);
    QCOMPARE(outer.resumed, 0);
}

void TestPageWait::heldTaskIsFreedByItsHolder() {
    auto page = std::make_unique<QObject>();
    Completer<int> gate;
    Trace trace;
    {
        // Here the task is kept, unlike in the tests above, so the frame belongs to its holder and
        // the page's end must not free it a second time.
        QCoro::Task<int> held = pageStep(page.get(), gate, &trace);
        page.reset();
        // Its holder still has it: the frame waits for the holder.
        QCOMPARE(trace.localsGone, 0);
    }
    QCOMPARE(trace.localsGone, 1);
    // Settling the gate after the frame is gone must find nobody to resume.
    gate.complete(7);
    QCOMPARE(trace.resumed, 0);
}

void TestPageWait::futureIsGuardedLikeATask() {
    Trace living;
    Trace closed;
    QPromise<int> forLiving;
    QPromise<int> forClosed;
    forLiving.start();
    forClosed.start();
    QObject page;
    auto closing = std::make_unique<QObject>();
    pageAfterFuture(&page, forLiving.future(), &living);
    pageAfterFuture(closing.get(), forClosed.future(), &closed);
    closing.reset();
    QCOMPARE(closed.localsGone, 1);
    forLiving.addResult(5);
    forLiving.finish();
    forClosed.addResult(5);
    forClosed.finish();
    // The living page resumes through the event loop. Both futures have finished by then, so the
    // closed page's coroutine had its chance to resume wrongly before it is checked.
    QTRY_COMPARE(living.resumed, 1);
    QCOMPARE(living.value, 5);
    QCOMPARE(closed.resumed, 0);
}

PELORA_TEST_GUILESS_MAIN(TestPageWait)
#include "page_wait_test.moc"

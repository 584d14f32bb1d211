// The relay engine's waits for answers, which loop while answers for other requests pass by.
#include "main/test_registry.h"
#include "platform/rtc/gst_module/answer_waits.h"

#include <QCoro/QCoroTask>
#include <QTest>

using gstrtc::AnswerWaits;

namespace {

// Waits in a loop until a text equal to `wanted` arrives or a wait runs out; records what each wait got.
QCoro::Task<> waitFor(AnswerWaits& waits, QByteArray wanted, int timeoutMs, QList<QByteArray>* seen) {
    while (true) {
        const std::optional<QByteArray> text = co_await waits.next(timeoutMs);
        seen->append(text.value_or(QByteArrayLiteral("<timeout>")));
        if (!text || *text == wanted) {
            co_return;
        }
    }
}

} // namespace

class AnswerWaitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachWaitGetsOnlyTextsAfterItBegan();
    void deadlineEndsTheWaitOnce();
    void waitOutlivesItsOwner();
};

void AnswerWaitsTest::eachWaitGetsOnlyTextsAfterItBegan() {
    AnswerWaits waits;
    QList<QByteArray> first;
    QList<QByteArray> second;
    QCoro::Task<> a = waitFor(waits, "a", 10000, &first);
    QCoro::Task<> b = waitFor(waits, "b", 10000, &second);
    // A burst of texts in one go: each waiter loops back after every one and sees each exactly once.
    waits.deliver("x");
    waits.deliver("a");
    waits.deliver("y");
    waits.deliver("b");
    waits.deliver("z");
    QCOMPARE(first, (QList<QByteArray>{"x", "a"}));
    QCOMPARE(second, (QList<QByteArray>{"x", "a", "y", "b"}));
    QVERIFY(a.isReady());
    QVERIFY(b.isReady());
}

void AnswerWaitsTest::deadlineEndsTheWaitOnce() {
    AnswerWaits waits;
    QList<QByteArray> seen;
    QCoro::Task<> task = waitFor(waits, "never", 20, &seen);
    QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 5000));
    waits.deliver("late"); // delivery resumes waiters at once, so nothing more can arrive
    QCOMPARE(seen, (QList<QByteArray>{"<timeout>"}));
}

// The engine goes away while a request waits: the wait still ends, at its deadline.
void AnswerWaitsTest::waitOutlivesItsOwner() {
    QList<QByteArray> seen;
    auto waits = std::make_unique<AnswerWaits>();
    QCoro::Task<> task = waitFor(*waits, "a", 20, &seen);
    waits.reset();
    QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 5000));
    QCOMPARE(seen, (QList<QByteArray>{"<timeout>"}));
}

PELORA_TEST_GUILESS_MAIN(AnswerWaitsTest)
#include "answer_waits_test.moc"

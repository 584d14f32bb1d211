// Waiting for a network reply: the waiter resumes once even when the reply signals finished() twice (as an
// aborted reply can), and learns when the reply is destroyed before it finishes.

#include "support/run_task.h"
#include "utils/reply_finished.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// A reply we drive by hand.
class HandReply : public QNetworkReply {
public:
    using QNetworkReply::QNetworkReply;
    void abort() override {}
    // Sets the finished flag before emitting, so a waiter that asks isFinished() from the signal
    // gets true. Both signals go out back to back, with no event loop turn between them.
    void finishTwice() {
        setFinished(true);
        Q_EMIT finished();
        Q_EMIT finished();
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

QCoro::Task<> waitAndCount(QNetworkReply* reply, std::shared_ptr<int> resumed, std::shared_ptr<bool> result) {
    QCoro::Task<bool> finishing = replyFinished(reply);
    *result = co_await std::move(finishing);
    // Reached once per resumption of the await, so the count tells a second wake-up from the
    // first. The coroutine holds its own shared pointers, so they outlive its suspension.
    ++*resumed;
}

} // namespace

class ReplyFinishedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resumesOnceWhenFinishedIsSignalledTwice();
    void destroyedReplyGivesFalse();
    void finishedReplyDoesNotWait();
};

void ReplyFinishedTest::resumesOnceWhenFinishedIsSignalledTwice() {
    auto reply = std::make_unique<HandReply>();
    auto resumed = std::make_shared<int>(0);
    auto result = std::make_shared<bool>(false);
    TaskProbe<void> probe(waitAndCount(reply.get(), resumed, result));
    QCOMPARE(*resumed, 0);
    reply->finishTwice();
    QVERIFY(probe.isDone());
    QCOMPARE(*resumed, 1);
    QVERIFY(*result);
}

void ReplyFinishedTest::destroyedReplyGivesFalse() {
    auto* reply = new HandReply();
    auto resumed = std::make_shared<int>(0);
    // Starts as true, so the false checked below can only have been written by the waiter.
    auto result = std::make_shared<bool>(true);
    TaskProbe<void> probe(waitAndCount(reply, resumed, result));
    delete reply;
    QVERIFY(probe.isDone());
    QCOMPARE(*resumed, 1);
    QVERIFY(!*result);
}

void ReplyFinishedTest::finishedReplyDoesNotWait() {
    HandReply reply;
    // The signals are gone before anyone listens, so the waiter has to look at the reply's
    // finished state instead of waiting for a signal that will not come again.
    reply.finishTwice();
    auto resumed = std::make_shared<int>(0);
    auto result = std::make_shared<bool>(false);
    TaskProbe<void> probe(waitAndCount(&reply, resumed, result));
    QVERIFY(probe.isDone());
    QVERIFY(*result);
}

QTEST_GUILESS_MAIN(ReplyFinishedTest)
#include "reply_finished_test.moc"

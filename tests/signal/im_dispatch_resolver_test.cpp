/*
 * Tests how the resolver finds, caches and refreshes the hub address, on a manual clock and a
 * scripted endpoint instead of a network. ResolverRig plugs three coroutines into the resolver: a
 * token check, a fetch that takes the next queued answer, and an owner callback that records
 * outcomes. A test queues answers, calls ensureUrl or refresh, moves the clock, then compares
 * fetches, results and retryCount. Retries run from timers, so a clock step must be followed by
 * event processing before its effect can be read. readResponse does without the rig and checks how
 * a reply body becomes a response.
 */
#include "main/test_registry.h"
#include "signal/im_dispatch_resolver.h"
#include "support/run_task.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <deque>
#include <memory>

using Json = nlohmann::ordered_json;

namespace {

// The resolver over a scripted endpoint: each fetch takes the next scripted answer (none when the script is
// empty), or waits on `hold` when set.
struct ResolverRig {
    // Declared before the resolver, so the manual clock is in place when the resolver is built and
    // still there when it is destroyed.
    ScopedManualClock clock;
    bool tokenOk = true;
    std::deque<std::optional<ImDispatchResponse>> answers;
    std::optional<Completer<std::optional<ImDispatchResponse>>> hold;
    int fetches = 0;
    // Outcomes handed to the owner callback, kept apart from what refresh() returns, because
    // ensureUrl and a joining refresh report nothing here.
    QList<ImDispatchRefreshResult> results;
    std::unique_ptr<ImDispatchResolver> resolver;

    ResolverRig() {
        resolver = std::make_unique<ImDispatchResolver>(
            [this]() -> QCoro::Task<bool> { co_return tokenOk; },
            [this]() -> QCoro::Task<std::optional<ImDispatchResponse>> {
                ++fetches;
                if (hold) {
                    // The copy shares its state with `hold`, so a test that completes its own copy
                    // later releases this fetch.
                    const Completer<std::optional<ImDispatchResponse>> waiting = *hold;
                    QCoro::Task<std::optional<ImDispatchResponse>> released = waiting.future();
                    co_return co_await std::move(released);
                }
                // An unscripted fetch counts as a failed one, so a test gets failures simply by
                // queuing nothing.
                if (answers.empty()) {
                    co_return std::nullopt;
                }
                const auto next = answers.front();
                answers.pop_front();
                co_return next;
            },
            [this](ImDispatchRefreshResult result) -> QCoro::Task<> {
                results << result;
                co_return;
            });
    }

    void answer(const QString& url) { answers.push_back(ImDispatchResponse{url, QStringLiteral("node")}); }
    std::optional<QString> ensureUrl() { return runTask(resolver->ensureUrl()); }
    ImDispatchRefreshResult refresh(bool bypass = false) {
        return runTask(resolver->refreshAfterConnectionFailure(bypass));
    }
    // Gives due work a few turns of the event loop before a check that nothing happened, where
    // there is no condition to wait for.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

ImDispatchRefreshResult result(const QString& url, bool reused, bool fetched) {
    return ImDispatchRefreshResult{url, reused, fetched};
}

} // namespace

class ImDispatchResolverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readResponse_data();
    void readResponse();
    void ensureUrlFetchesOnceThenUsesTheCache();
    void ensureUrlWithoutTokenMakesNoRequestAndNoRetry();
    void blankUrlCountsAsEmpty();
    void forcedRefreshesAreRateLimited();
    void failedForcedRefreshKeepsThePreviousAddress();
    void retriesBackOffAndStopAfterTen();
    void refreshInFlightAnswersFromTheCache();
    void resetForgetsEverything();
};

void ImDispatchResolverTest::readResponse_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("nodeId");
    QTest::newRow("full") << QByteArray(R"({"success":true,"result":{"url":"http://h/hub","nodeId":"n1"}})")
                          << true << "http://h/hub"
                          << "n1";
    // A number is accepted as the node id and becomes text, 42 to "42". The missing url reads as
    // empty, yet the response still counts as present.
    QTest::newRow("numeric node, no url")
        << QByteArray(R"({"success":true,"result":{"nodeId":42}})") << true << ""
        << "42";
    QTest::newRow("null values") << QByteArray(R"({"success":true,"result":{"url":null,"nodeId":null}})")
                                 << true << ""
                                 << "";
    // The success flag decides before the content does: the url in this body is ignored and no
    // response comes back.
    QTest::newRow("not successful") << QByteArray(R"({"success":false,"result":{"url":"http://h"}})") << false
                                    << ""
                                    << "";
    QTest::newRow("no result") << QByteArray(R"({"success":true})") << false << ""
                               << "";
    QTest::newRow("result not an object")
        << QByteArray(R"({"success":true,"result":"http://h"})") << false << ""
        << "";
}

void ImDispatchResolverTest::readResponse() {
    QFETCH(QByteArray, body);
    QFETCH(bool, present);
    QFETCH(QString, url);
    QFETCH(QString, nodeId);
    const auto response = ApiResponse<Json>::fromJson(Json::parse(body.toStdString()));
    // Through fetchFromApi, which asks once.
    int asked = 0;
    // The lambda is a coroutine that uses captured references, so it has to finish while they are
    // valid; runTask completes it within this statement.
    const auto read = runTask(ImDispatchResolver::fetchFromApi([&]() -> QCoro::Task<ApiResponse<Json>> {
        ++asked;
        co_return response;
    }));
    QCOMPARE(asked, 1);
    QCOMPARE(read.has_value(), present);
    // Without a response there is nothing to dereference, so the url and node columns of those
    // rows are not compared.
    if (present) {
        QCOMPARE(read->url, url);
        QCOMPARE(read->nodeId, nodeId);
    }
}

void ImDispatchResolverTest::ensureUrlFetchesOnceThenUsesTheCache() {
    ResolverRig rig;
    // The surrounding spaces check trimming: both calls below must return the bare address, the
    // second without a fetch.
    rig.answer(QStringLiteral("  http://node-a/hub "));
    QCOMPARE(rig.ensureUrl(), std::optional<QString>(QStringLiteral("http://node-a/hub")));
    QCOMPARE(rig.ensureUrl(), std::optional<QString>(QStringLiteral("http://node-a/hub")));
    QCOMPARE(rig.fetches, 1);
    QVERIFY(rig.results.isEmpty()); // ensureUrl hands nothing to the owner
}

void ImDispatchResolverTest::ensureUrlWithoutTokenMakesNoRequestAndNoRetry() {
    ResolverRig rig;
    rig.tokenOk = false;
    QVERIFY(!rig.ensureUrl());
    // 60 s is far past the 3 s after which a first retry would run, so a retry scheduled by
    // mistake would show up in `fetches`.
    rig.clock->advance(60000);
    rig.settle();
    QCOMPARE(rig.fetches, 0);
}

void ImDispatchResolverTest::blankUrlCountsAsEmpty() {
    ResolverRig rig;
    // Three spaces trim to nothing, so the fetch answers but leaves no usable address, and that
    // starts the retry timer like a failed fetch.
    rig.answer(QStringLiteral("   "));
    QVERIFY(!rig.ensureUrl());
    QVERIFY(!rig.resolver->cachedUrl());
    // A retry follows in 3 s and hands its address to the owner.
    rig.answer(QStringLiteral("http://node-b/hub"));
    rig.clock->advance(2999);
    rig.settle();
    QCOMPARE(rig.fetches, 1);
    // 2999 + 1 ms reaches the 3000 ms delay exactly. The fetch then ends on the event loop, which
    // is why the result is polled.
    rig.clock->advance(1);
    QTRY_COMPARE(rig.results.size(), 1);
    QCOMPARE(rig.results[0], result(QStringLiteral("http://node-b/hub"), false, true));
    QCOMPARE(rig.resolver->retryCount(), 0);
}

void ImDispatchResolverTest::forcedRefreshesAreRateLimited() {
    ResolverRig rig;
    rig.answer(QStringLiteral("http://node-a/hub"));
    QCOMPARE(rig.ensureUrl(), std::optional<QString>(QStringLiteral("http://node-a/hub")));

    rig.answer(QStringLiteral("http://node-b/hub"));
    // This forced refresh goes through right after ensureUrl's fetch, so that fetch does not start
    // the rate limit.
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-b/hub"), false, true));
    QCOMPARE(rig.fetches, 2);

    // 10 s later: no request, the cached address reused.
    rig.clock->advance(10000);
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-b/hub"), true, false));
    QCOMPARE(rig.fetches, 2);
    // A retry's refresh is not limited.
    rig.answer(QStringLiteral("http://node-c/hub"));
    QCOMPARE(rig.refresh(true), result(QStringLiteral("http://node-c/hub"), false, true));
    QCOMPARE(rig.fetches, 3);
    // 15 s after the last forced fetch the limit is over.
    rig.clock->advance(14999);
    // The bypassing fetch restarted the 15 s window: this call comes 24999 ms after the first
    // forced fetch but 14999 ms after the latest one, and is still limited.
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-c/hub"), true, false));
    rig.clock->advance(1);
    rig.answer(QStringLiteral("http://node-c/hub")); // the same address again is still used
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-c/hub"), false, true));
    QCOMPARE(rig.fetches, 4);
    // Five refresh calls gave five outcomes, the two answered from the cache included; ensureUrl
    // added none.
    QCOMPARE(rig.results.size(), 5);
}

void ImDispatchResolverTest::failedForcedRefreshKeepsThePreviousAddress() {
    ResolverRig rig;
    rig.answer(QStringLiteral("http://node-a/hub"));
    QVERIFY(rig.ensureUrl());
    // The script is empty by now, so the forced fetch fails. The old address comes back with both
    // flags false: neither reused under the rate limit nor newly fetched.
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-a/hub"), false, false));
    QCOMPARE(rig.resolver->cachedUrl(), std::optional<QString>(QStringLiteral("http://node-a/hub")));
    QCOMPARE(rig.results, QList{result(QStringLiteral("http://node-a/hub"), false, false)});

    // With nothing cached the outcome is the empty one.
    ResolverRig bare;
    QCOMPARE(bare.refresh(), ImDispatchRefreshResult::empty);
    QCOMPARE(bare.results, QList{ImDispatchRefreshResult::empty});
}

void ImDispatchResolverTest::retriesBackOffAndStopAfterTen() {
    ResolverRig rig;
    QVERIFY(!rig.ensureUrl());
    QCOMPARE(rig.fetches, 1);
    // Seconds before each retry, 3 + 2 * n for n from 0 to 9. Each delay counts from the failure
    // before it, so the loop advances by one delay at a time.
    const QList<qint64> delays{3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
    for (int i = 0; i < delays.size(); ++i) {
        rig.clock->advance(delays[i] * 1000 - 1);
        rig.settle();
        // One ms short of the delay, the count is still the first fetch plus the i retries already
        // made.
        QCOMPARE(rig.fetches, i + 1);
        rig.clock->advance(1);
        QTRY_COMPARE(rig.fetches, i + 2);
        QCOMPARE(rig.resolver->retryCount(), i + 1);
    }
    rig.clock->advance(120000);
    rig.settle();
    // One fetch by ensureUrl and ten retries make 11. The ten retries each gave the owner an
    // outcome, ensureUrl's own failure did not.
    QCOMPARE(rig.fetches, 11);
    QCOMPARE(rig.results.size(), 10);

    // A later connection failure fetches again; success sets the count back to 0.
    rig.answer(QStringLiteral("http://node-z/hub"));
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-z/hub"), false, true));
    QCOMPARE(rig.resolver->retryCount(), 0);
}

void ImDispatchResolverTest::refreshInFlightAnswersFromTheCache() {
    ResolverRig rig;
    rig.answer(QStringLiteral("http://node-a/hub"));
    QVERIFY(rig.ensureUrl());
    rig.hold.emplace();
    // A probe holds the running task, because runTask would wait here for an answer that the test
    // gives only further down.
    TaskProbe<ImDispatchRefreshResult> first(rig.resolver->refreshAfterConnectionFailure());
    QVERIFY(!first.isDone());
    // The cache was cleared for the forced fetch: the joiner gets the empty outcome at once.
    TaskProbe<ImDispatchRefreshResult> second(rig.resolver->refreshAfterConnectionFailure());
    QVERIFY(second.waitDone(1000));
    QCOMPARE(second.value(), ImDispatchRefreshResult::empty);
    QVERIFY(rig.results.isEmpty());
    // ensureUrl and the first refresh fetched; the joiner neither fetched nor reported to the
    // owner.
    QCOMPARE(rig.fetches, 2);

    Completer<std::optional<ImDispatchResponse>> held = *rig.hold;
    held.complete(ImDispatchResponse{QStringLiteral("http://node-b/hub"), QString()});
    QVERIFY(first.waitDone());
    QCOMPARE(first.value(), result(QStringLiteral("http://node-b/hub"), false, true));
    QCOMPARE(rig.results.size(), 1);
}

void ImDispatchResolverTest::resetForgetsEverything() {
    ResolverRig rig;
    rig.answer(QStringLiteral("http://node-a/hub"));
    QVERIFY(rig.ensureUrl());
    QVERIFY(rig.refresh().url); // a forced fetch: the rate limit is now running
    // Leaves a timer pending, so that reset has a retry to cancel as well as an address to forget.
    rig.resolver->scheduleRetry();
    rig.resolver->reset();
    QVERIFY(!rig.resolver->cachedUrl());
    rig.clock->advance(60000);
    rig.settle();
    QCOMPARE(rig.fetches, 2); // the retry was cancelled
    rig.answer(QStringLiteral("http://node-b/hub"));
    QCOMPARE(rig.refresh(), result(QStringLiteral("http://node-b/hub"), false, true)); // no rate limit left
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
PELORA_TEST_GUILESS_MAIN(ImDispatchResolverTest)
#include "im_dispatch_resolver_test.moc"

/*
 * Drives a PagedController<int> with a loader whose replies the test settles by hand, under a
 * manual clock, and checks the list, page number, flags and notifications after each step. A test
 * starts a load, reads the request FakeLoader recorded, completes or fails that request's
 * Completer, then looks at the controller. Recorder stores the controller's state at each
 * changed() signal, which shows how often listeners were told and what they saw. The manual clock
 * is installed before the controller is made, and code sleeping on it resumes only when the event
 * queue runs, so time is moved through advance().
 */
#include "main/test_registry.h"
#include "support/log_capture.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "utils/paged_controller.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

using Page = PagedListResponse<int>;
using Controller = PagedController<int>;

// `hasNext` is what hasMore() reports once the page has landed. The total stays 0 in tests that do
// not look at it.
Page pageOf(std::vector<int> items, bool hasNext, int total = 0) {
    Page page;
    page.items = std::move(items);
    page.hasNextPage = hasNext;
    page.total = total;
    return page;
}

// The text ends up in the controller's log line, where the failure tests look for it.
std::exception_ptr boom() {
    return std::make_exception_ptr(std::runtime_error("boom"));
}

// A loader whose pages arrive when the test says so.
class FakeLoader {
public:
    // One request as the controller made it. Its Completer stays usable after newer requests were
    // recorded, which lets a test settle loads out of order.
    struct Call {
        int page;
        int pageSize;
        std::function<void()> onNetworkLoadStarted;
        Completer<Page> reply;
    };
    // In the order of asking and never shortened, so the size is the number of requests made so
    // far.
    std::vector<Call> calls;

    Controller::Loader loader() {
        // The lambda keeps a pointer to this loader, so the FakeLoader has to outlive the
        // controller's last request; the tests declare it before the controller.
        return [this](int page, int pageSize, std::function<void()> onNetworkLoadStarted) {
            Completer<Page> reply;
            // The stored Completer is a copy of the one whose future is returned. Copies share one
            // state, so completing the stored one resumes the controller that waits on the future.
            calls.push_back({page, pageSize, std::move(onNetworkLoadStarted), reply});
            return reply.future();
        };
    }
    // A reference into the vector, valid only until the next request is recorded. A test that
    // needs an older request copies its reply or callback out first.
    Call& last() { return calls.back(); }
};

// What the listeners saw at each notification.
struct Seen {
    qint64 atMs;
    // The handle that items() returned, not a copy of the numbers. Comparing two handles compares
    // list identity, and holding one keeps that version of the list unchanged.
    Controller::Items items;
    bool isLoading;
    bool isLoadingMore;
    bool isRefreshing;
    int page;
};

class Recorder {
public:
    explicit Recorder(Controller& controller) {
        // The slot runs inside the signal, so it reads the state exactly as a listener would find
        // it. The controller is the context object: the connection ends with the controller, not
        // with the recorder, so no change may arrive after the recorder is gone.
        QObject::connect(&controller, &PagedControllerBase::changed, &controller, [this, &controller] {
            seen.push_back({Clock::instance().monotonicMs(), controller.items(), controller.isLoading(),
                            controller.isLoadingMore(), controller.isRefreshing(), controller.page()});
        });
    }
    std::vector<Seen> seen;
};

// Copies the numbers, so the result stays as it was whatever the controller does later.
std::vector<int> itemsOf(const Controller& controller) {
    return *controller.items();
}

void advance(ManualClock& clock, qint64 ms) {
    clock.advance(ms);
    // The clock's sleepers resume through queued signals.
    QCoreApplication::processEvents();
}

PagedControllerOptions noDelays() {
    PagedControllerOptions options;
    // Only the next-page minimum has to be cleared. With the initial minimum left at its default,
    // a first page already lands as soon as its reply is completed.
    options.minNextPageDelayMs = 0;
    return options;
}

// Page 1 loaded with `items`, more to come.
void loadFirstPage(Controller& controller, FakeLoader& fake, std::vector<int> items) {
    controller.loadInitial();
    // Completing the reply resumes the waiting load on the spot, so the list is filled when this
    // returns and no event loop turn is needed. The total of 100 and the open end let a test go on
    // with loadNext().
    fake.last().reply.complete(pageOf(std::move(items), true, 100));
}

} // namespace

class PagedControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsPagesUntilNoMore();
    void failedNextPageIsAskedAgain();
    void refusesToOverlapLoads();
    void refreshReplacesOrKeepsList();
    void minimumDurations_data();
    void minimumDurations();
    void defersIndicatorUntilNetwork();
    void supersededLoadNeverLands_data();
    void supersededLoadNeverLands();
    void listOperations_data();
    void listOperations();
    void survivesDestructionDuringLoad();
    void nextPageIsToldApart();
};

void PagedControllerTest::loadsPagesUntilNoMore() {
    ScopedManualClock clock;
    FakeLoader fake;
    Controller controller(20, fake.loader(), noDelays());
    Recorder recorder(controller);

    controller.loadInitial();
    QCOMPARE(fake.calls.size(), size_t(1));
    QCOMPARE(fake.last().page, 1);
    QCOMPARE(fake.last().pageSize, 20);
    // Without the deferred indicator the loader is handed an empty function, so a loader has to
    // test it before calling.
    QVERIFY(!fake.last().onNetworkLoadStarted);
    QVERIFY(controller.isLoading());
    fake.last().reply.complete(pageOf({1, 2}, true, 4));
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2}));
    QVERIFY(!controller.isLoading());
    QVERIFY(controller.hasMore());
    QCOMPARE(controller.total(), 4);

    controller.loadNext();
    QCOMPARE(fake.last().page, 2);
    // The number moves on when the request is made, not when the page arrives. That is why a
    // failed load has to put it back.
    QCOMPARE(controller.page(), 2);
    QVERIFY(controller.isLoading());
    fake.last().reply.complete(pageOf({3, 4}, false, 4));
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4}));
    QVERIFY(!controller.hasMore());

    // No more pages: nothing is asked and nobody is told.
    const size_t notifications = recorder.seen.size();
    controller.loadNext();
    QCOMPARE(fake.calls.size(), size_t(2));
    QCOMPARE(controller.page(), 2);
    QCOMPARE(recorder.seen.size(), notifications);

    // Every change came with a new list.
    for (size_t i = 1; i < recorder.seen.size(); ++i) {
        if (*recorder.seen[i].items != *recorder.seen[i - 1].items) {
            QVERIFY(recorder.seen[i].items != recorder.seen[i - 1].items);
        }
    }
}

void PagedControllerTest::failedNextPageIsAskedAgain() {
    ScopedManualClock clock;
    LogCapture log;
    FakeLoader fake;
    Controller controller(2, fake.loader(), noDelays());
    loadFirstPage(controller, fake, {1, 2});
    controller.loadNext();
    // Two pages are in before the failure, so going back from page 3 must give 2; a reset to 1
    // would show.
    fake.last().reply.complete(pageOf({3, 4}, true));
    QCOMPARE(controller.page(), 2);

    controller.loadNext();
    QCOMPARE(fake.last().page, 3);
    // The exception comes out of the awaited future inside the load. The controller logs it,
    // clears its flags and steps back from page 3 to 2, which makes the next loadNext() ask for 3
    // again.
    fake.last().reply.fail(boom());
    QCOMPARE(controller.page(), 2);
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4}));
    QVERIFY(!controller.isLoading());
    QVERIFY(!controller.isLoadingMore());
    QVERIFY(log.contains(QStringLiteral("分页加载失败: boom")));

    controller.loadNext();
    QCOMPARE(fake.last().page, 3);
    fake.last().reply.complete(pageOf({5}, false));
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4, 5}));
    QCOMPARE(controller.page(), 3);
}

void PagedControllerTest::refusesToOverlapLoads() {
    ScopedManualClock clock;
    FakeLoader fake;
    PagedControllerOptions deferred = noDelays();
    deferred.deferLoadingIndicatorUntilNetwork = true;
    Controller controller(20, fake.loader(), deferred);
    loadFirstPage(controller, fake, {1});

    // A deferred load shows no flag while it reads local data, but it still runs.
    controller.loadNext();
    QVERIFY(!controller.isLoading() && !controller.isLoadingMore());
    // Both calls are dropped because the load of page 2 still runs: the count stays at two
    // requests, page 1 and page 2, and the page number is not moved a second time. The flags
    // cannot serve as the guard here, since both are down.
    controller.loadNext();
    controller.refresh();
    QCOMPARE(fake.calls.size(), size_t(2));
    QCOMPARE(controller.page(), 2);

    fake.last().reply.complete(pageOf({2}, true));
    // Once page 2 has landed the way is free again, and the third request is for page 3.
    controller.loadNext();
    QCOMPARE(fake.calls.size(), size_t(3));
    QCOMPARE(fake.last().page, 3);
}

void PagedControllerTest::refreshReplacesOrKeepsList() {
    ScopedManualClock clock;
    LogCapture log;
    FakeLoader fake;
    Controller controller(2, fake.loader(), noDelays());
    Recorder recorder(controller);
    loadFirstPage(controller, fake, {1, 2});
    controller.loadNext();
    fake.last().reply.complete(pageOf({3, 4}, true, 9));

    // While the refresh runs the old list stays shown under the refresh indicator.
    controller.refresh();
    QCOMPARE(fake.last().page, 1);
    QVERIFY(!fake.last().onNetworkLoadStarted);
    QVERIFY(controller.isRefreshing());
    QVERIFY(controller.isLoading());
    // The number drops to 1 as soon as the refresh starts, although the list still holds two
    // pages. A failed refresh must therefore restore the old number.
    QCOMPARE(controller.page(), 1);
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4}));
    fake.last().reply.fail(boom());
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4}));
    QVERIFY(!controller.isRefreshing());
    QVERIFY(!controller.isLoading());
    QCOMPARE(recorder.seen.back().isRefreshing, false);
    QVERIFY(log.contains(QStringLiteral("分页刷新失败: boom")));
    // The kept list still ends with page 2, so the next page asked is 3, not a second copy of page 2.
    QCOMPARE(controller.page(), 2);
    controller.loadNext();
    QCOMPARE(fake.last().page, 3);
    fake.last().reply.complete(pageOf({5, 6}, true, 9));

    controller.refresh();
    // A successful refresh takes everything from the new page: the list, the end mark, and the
    // total, which goes from 9 to 2.
    fake.last().reply.complete(pageOf({7, 8}, false, 2));
    QCOMPARE(itemsOf(controller), (std::vector<int>{7, 8}));
    QCOMPARE(controller.page(), 1);
    QVERIFY(!controller.hasMore());
    QCOMPARE(controller.total(), 2);
    QVERIFY(!controller.isRefreshing());
}

void PagedControllerTest::minimumDurations_data() {
    QTest::addColumn<bool>("nextPage"); // else the first page of loadInitial
    QTest::addColumn<qint64>("minInitial");
    QTest::addColumn<qint64>("minNext");
    QTest::addColumn<bool>("defer");
    // Milliseconds from the start of the load to the moment the loader's reply is settled.
    QTest::addColumn<qint64>("arrivesAt");
    QTest::addColumn<bool>("fails");
    // Counted from the same start. A page that is held back shows at the later of its arrival and
    // the minimum: arrival at 200 with a minimum of 1000 gives 1000, arrival at 1500 gives 1500.
    QTest::addColumn<qint64>("shownAt");

    QTest::newRow("next page early waits for 1000")
        << true << qint64(0) << qint64(1000) << false << qint64(200) << false << qint64(1000);
    QTest::newRow("next page late is shown at once")
        << true << qint64(0) << qint64(1000) << false << qint64(1500) << false << qint64(1500);
    QTest::newRow("no minimum") << true << qint64(0) << qint64(0) << false << qint64(200) << false
                                << qint64(200);
    // Deferring the indicator lifts the minimum for later pages only; the row for the deferred
    // first page below still waits until 500.
    QTest::newRow("deferred next page has no minimum")
        << true << qint64(0) << qint64(1000) << true << qint64(200) << false << qint64(200);
    QTest::newRow("failure is not held back")
        << true << qint64(0) << qint64(1000) << false << qint64(200) << true << qint64(200);
    QTest::newRow("first page early waits for 500")
        << false << qint64(500) << qint64(1000) << false << qint64(100) << false << qint64(500);
    QTest::newRow("deferred first page keeps its minimum")
        << false << qint64(500) << qint64(1000) << true << qint64(100) << false << qint64(500);
    QTest::newRow("first page without minimum")
        << false << qint64(0) << qint64(1000) << false << qint64(100) << false << qint64(100);
}

void PagedControllerTest::minimumDurations() {
    QFETCH(bool, nextPage);
    QFETCH(qint64, minInitial);
    QFETCH(qint64, minNext);
    QFETCH(bool, defer);
    QFETCH(qint64, arrivesAt);
    QFETCH(bool, fails);
    QFETCH(qint64, shownAt);

    ScopedManualClock clock;
    FakeLoader fake;
    PagedControllerOptions options;
    options.minInitialLoadDelayMs = minInitial;
    options.minNextPageDelayMs = minNext;
    options.deferLoadingIndicatorUntilNetwork = defer;
    Controller controller(20, fake.loader(), options);
    // For a next-page row the first page is brought in before the recorder exists and before the
    // start time is read, so neither its notifications nor its delay count in the row.
    if (nextPage) {
        controller.loadInitial();
        advance(clock.clock(), minInitial);
        fake.last().reply.complete(pageOf({1}, true));
        QCoreApplication::processEvents();
        QVERIFY(!controller.isLoading());
    }
    Recorder recorder(controller);
    const qint64 start = clock->monotonicMs();
    nextPage ? controller.loadNext() : controller.loadInitial();
    if (defer) {
        // Raises the indicator as a loader does when it turns to the network, so deferred rows
        // also have a flag for the landing page to clear.
        fake.last().onNetworkLoadStarted();
    }
    advance(clock.clock(), arrivesAt);
    // Counted after the waiting time but before the reply is settled, so whatever the start of the
    // load announced is left out and only the landing is measured.
    const size_t before = recorder.seen.size();
    fails ? fake.last().reply.fail(boom()) : fake.last().reply.complete(pageOf({2, 3}, true));
    // Single steps of 1 ms make the recorded time exact. Arrival at 200 with a minimum of 1000
    // takes 800 steps, while a page that lands at once takes none. The cap of 3000 ends the loop
    // if nothing ever lands.
    for (int i = 0; i < 3000 && recorder.seen.size() == before; ++i) {
        advance(clock.clock(), 1);
    }
    // The page reaches the listeners once, together with the cleared flags.
    QCOMPARE(recorder.seen.size(), before + 1);
    const Seen& shown = recorder.seen.back();
    QCOMPARE(shown.atMs - start, shownAt);
    QVERIFY(!shown.isLoading && !shown.isLoadingMore);
    // The one failing row is a next-page row, so the list it must keep is the first page, {1}.
    const std::vector<int> expected =
        fails ? std::vector<int>{1} : (nextPage ? std::vector<int>{1, 2, 3} : std::vector<int>{2, 3});
    QCOMPARE(*shown.items, expected);
    // The arriving page alone has two items, while the list before it has at most one. An earlier
    // notification with two or more items and no flag raised would mean that the page leaked out
    // ahead of its minimum.
    for (size_t i = 0; i < before; ++i) {
        QVERIFY(recorder.seen[i].isLoading || recorder.seen[i].isLoadingMore ||
                recorder.seen[i].items->size() < 2);
    }
}

void PagedControllerTest::defersIndicatorUntilNetwork() {
    ScopedManualClock clock;
    FakeLoader fake;
    PagedControllerOptions options;
    options.deferLoadingIndicatorUntilNetwork = true;
    Controller controller(20, fake.loader(), options);

    // Page 1 on an empty list: isLoading once the network part starts.
    controller.loadInitial();
    QVERIFY(!controller.isLoading());
    QVERIFY(fake.last().onNetworkLoadStarted);
    // The callback picks the flag by the state of the list at this moment: isLoading while it is
    // empty, isLoadingMore when something is shown.
    fake.last().onNetworkLoadStarted();
    QVERIFY(controller.isLoading());
    QVERIFY(!controller.isLoadingMore());
    fake.last().reply.complete(pageOf({1}, true));
    QVERIFY(!controller.isLoading());
    // A late call from a finished load raises nothing.
    fake.last().onNetworkLoadStarted();
    QVERIFY(!controller.isLoading() && !controller.isLoadingMore());

    // Later pages: isLoadingMore.
    controller.loadNext();
    fake.last().onNetworkLoadStarted();
    QVERIFY(controller.isLoadingMore());
    QVERIFY(!controller.isLoading());
    fake.last().reply.complete(pageOf({2}, true));
    QVERIFY(!controller.isLoadingMore());

    // Page 1 with items already shown (the loader showed local ones): isLoadingMore.
    controller.loadInitial();
    // loadInitial() has emptied the list. The item put in here stands for a local one, so the list
    // is no longer empty when the callback fires.
    controller.prepend(9);
    fake.last().onNetworkLoadStarted();
    QVERIFY(controller.isLoadingMore());
    QVERIFY(!controller.isLoading());

    // A superseded load reporting its network part does not raise flags for the newer one.
    std::function<void()> stale = fake.last().onNetworkLoadStarted;
    // Unlike loadNext() and an unforced refresh(), loadInitial() is not refused while a load runs:
    // it takes over and lowers the flag the old load had raised.
    controller.loadInitial();
    QVERIFY(!controller.isLoadingMore());
    stale();
    QVERIFY(!controller.isLoading() && !controller.isLoadingMore());
    // This load never reported a network part, so no flag went up for it, and its page must land
    // all the same.
    fake.last().reply.complete(pageOf({5}, false));
    QCOMPARE(itemsOf(controller), (std::vector<int>{5}));
    QVERIFY(!controller.isLoading() && !controller.isLoadingMore());
}

void PagedControllerTest::supersededLoadNeverLands_data() {
    QTest::addColumn<bool>("byRefresh");  // forced refresh, else loadInitial
    QTest::addColumn<bool>("staleFirst"); // the superseded page arrives before the new one
    QTest::addColumn<bool>("staleFails");
    // When false, the superseded load is a loadNext() for page 3.
    QTest::addColumn<bool>("staleIsFirstPage"); // the superseded load is itself a first page

    QTest::newRow("refresh, stale next page late") << true << false << false << false;
    QTest::newRow("refresh, stale next page early") << true << true << false << false;
    QTest::newRow("refresh, stale next page fails early") << true << true << true << false;
    QTest::newRow("refresh, stale refresh early") << true << true << false << true;
    QTest::newRow("refresh, stale refresh fails late") << true << false << true << true;
    QTest::newRow("initial, stale next page late") << false << false << false << false;
    QTest::newRow("initial, stale next page early") << false << true << false << false;
    QTest::newRow("initial, stale next page fails early") << false << true << true << false;
    QTest::newRow("initial, stale initial early") << false << true << false << true;
    QTest::newRow("initial, stale initial fails late") << false << false << true << true;
}

void PagedControllerTest::supersededLoadNeverLands() {
    QFETCH(bool, byRefresh);
    QFETCH(bool, staleFirst);
    QFETCH(bool, staleFails);
    QFETCH(bool, staleIsFirstPage);

    ScopedManualClock clock;
    FakeLoader fake;
    Controller controller(2, fake.loader(), noDelays());
    loadFirstPage(controller, fake, {1, 2});
    controller.loadNext();
    // Two pages are loaded so that the two ways of starting over differ: a refresh keeps showing
    // all four items, loadInitial() shows none.
    fake.last().reply.complete(pageOf({3, 4}, true));

    if (staleIsFirstPage) {
        byRefresh ? controller.refresh() : controller.loadInitial();
    } else {
        controller.loadNext();
        QCOMPARE(fake.last().page, 3);
    }
    // Copied out before the next request is recorded, because last() will then mean the newer one.
    Completer<Page> stale = fake.last().reply;
    // The refresh has to be forced, as a plain one would be dropped while the first load still
    // runs.
    byRefresh ? controller.refresh(/*force=*/true) : controller.loadInitial();
    QCOMPARE(fake.last().page, 1);
    Completer<Page> fresh = fake.last().reply;
    QVERIFY(controller.isLoading());
    const std::vector<int> shownDuringLoad = itemsOf(controller);
    QCOMPARE(shownDuringLoad, byRefresh ? (std::vector<int>{1, 2, 3, 4}) : std::vector<int>{});

    // Attached after both loads have started, so it stays empty until something lands.
    Recorder recorder(controller);
    const auto settleStale = [&] {
        // Differs from the fresh page in every field: items 90 and 91, no further page and a total
        // of 50, against 10 and 11, more to come and 7. Whichever field leaked, one of the final
        // checks would show it.
        staleFails ? stale.fail(boom()) : stale.complete(pageOf({90, 91}, false, 50));
    };
    if (staleFirst) {
        settleStale();
        // Neither its page nor its end reaches the list or the newer load's flags.
        QVERIFY(recorder.seen.empty());
        QCOMPARE(itemsOf(controller), shownDuringLoad);
        QVERIFY(controller.isLoading());
        QCOMPARE(controller.isRefreshing(), byRefresh);
        QCOMPARE(controller.page(), 1);
    }
    fresh.complete(pageOf({10, 11}, true, 7));
    QCOMPARE(itemsOf(controller), (std::vector<int>{10, 11}));
    QVERIFY(!controller.isLoading() && !controller.isRefreshing());
    if (!staleFirst) {
        const size_t notifications = recorder.seen.size();
        settleStale();
        // A late page or failure is dropped without a notification, so listeners do not redraw for
        // a load nobody waits for.
        QCOMPARE(recorder.seen.size(), notifications);
    }
    QCOMPARE(itemsOf(controller), (std::vector<int>{10, 11}));
    QVERIFY(controller.hasMore());
    QCOMPARE(controller.total(), 7);
    QCOMPARE(controller.page(), 1);

    controller.loadNext();
    // Page 2 follows the fresh page 1; the number 3 of a superseded next page left no trace.
    QCOMPARE(fake.last().page, 2);
}

void PagedControllerTest::listOperations_data() {
    QTest::addColumn<QList<int>>("start");
    // The method name followed by its numbers, separated by single spaces. A name without numbers
    // passes an empty list, as in "append nothing".
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("notifies");
    // The index of the first added item when the change was an addition at the end, or -1 when
    // appendedAfter() must give no value.
    QTest::addColumn<int>("appendedFrom");

    QTest::newRow("prepend") << QList<int>{1, 2} << "prepend 0" << QList<int>{0, 1, 2} << true << -1;
    QTest::newRow("prepend to empty") << QList<int>{} << "prepend 0" << QList<int>{0} << true << -1;
    QTest::newRow("append") << QList<int>{1} << "appendAll 2 3" << QList<int>{1, 2, 3} << true << 1;
    QTest::newRow("append nothing") << QList<int>{1} << "appendAll" << QList<int>{1} << false << -1;
    QTest::newRow("assign") << QList<int>{1} << "assignAll 4 5" << QList<int>{4, 5} << true << -1;
    // assignAll() counts as a change even when the contents are equal, whereas replaceAt() with an
    // equal value does not.
    QTest::newRow("assign the same") << QList<int>{1, 2} << "assignAll 1 2" << QList<int>{1, 2} << true << -1;
    QTest::newRow("assign empty to empty") << QList<int>{} << "assignAll" << QList<int>{} << true << -1;
    QTest::newRow("replace") << QList<int>{1, 2} << "replaceAt 1 7" << QList<int>{1, 7} << true << -1;
    QTest::newRow("replace with equal") << QList<int>{1, 2} << "replaceAt 1 2" << QList<int>{1, 2} << false << -1;
    QTest::newRow("replace past the end") << QList<int>{1, 2} << "replaceAt 2 7" << QList<int>{1, 2} << false << -1;
    QTest::newRow("replace negative") << QList<int>{1, 2} << "replaceAt -1 7" << QList<int>{1, 2} << false << -1;
    QTest::newRow("remove even") << QList<int>{1, 2, 3, 4} << "removeEven" << QList<int>{1, 3} << true << -1;
    QTest::newRow("remove nothing") << QList<int>{1, 3} << "removeEven" << QList<int>{1, 3} << false << -1;
    QTest::newRow("clear") << QList<int>{1} << "clearItems" << QList<int>{} << true << -1;
    QTest::newRow("clear empty") << QList<int>{} << "clearItems" << QList<int>{} << false << -1;
}

void PagedControllerTest::listOperations() {
    QFETCH(QList<int>, start);
    QFETCH(QString, operation);
    QFETCH(QList<int>, expected);
    QFETCH(bool, notifies);
    QFETCH(int, appendedFrom);

    ScopedManualClock clock;
    FakeLoader fake;
    Controller controller(20, fake.loader(), noDelays());
    // Page state the list operations must leave alone.
    loadFirstPage(controller, fake, {});
    controller.loadNext();
    // Leaves page 2, a total of 42 and no further page, values that a reset by a list operation
    // would disturb visibly.
    fake.last().reply.complete(pageOf({}, false, 42));
    controller.assignAll(std::vector<int>(start.begin(), start.end()));
    // Taken after assignAll(), which always makes a new list. Holding this handle also forces the
    // operation to leave the old list alone, and the old contents are read back through it at the
    // end.
    const Controller::Items before = controller.items();
    const quint64 revision = controller.itemsRevision();
    Recorder recorder(controller);

    const QStringList words = operation.split(u' ');
    std::vector<int> numbers;
    for (qsizetype i = 1; i < words.size(); ++i) {
        numbers.push_back(words[i].toInt());
    }
    const QString& name = words[0];
    if (name == "prepend") {
        controller.prepend(numbers[0]);
    } else if (name == "appendAll") {
        controller.appendAll(numbers);
    } else if (name == "assignAll") {
        controller.assignAll(numbers);
    } else if (name == "replaceAt") {
        controller.replaceAt(numbers[0], numbers[1]);
    } else if (name == "removeEven") {
        controller.removeWhere([](int v) { return v % 2 == 0; });
    } else if (name == "clearItems") {
        controller.clearItems();
    } else {
        // Returns from the test, so a misspelt name in a row fails instead of passing as an
        // operation that changed nothing.
        QFAIL("unknown operation");
    }

    QCOMPARE(itemsOf(controller), std::vector<int>(expected.begin(), expected.end()));
    QCOMPARE(recorder.seen.size(), size_t(notifies ? 1 : 0));
    // A change is always a new list; no change keeps the old one.
    QCOMPARE(controller.items() != before, notifies);
    QCOMPARE(*before, std::vector<int>(start.begin(), start.end()));
    // Only an addition at the end is told apart, so a listener can take in the new items alone.
    QCOMPARE(controller.appendedAfter(revision),
             appendedFrom < 0 ? std::nullopt : std::optional<size_t>(size_t(appendedFrom)));
    QCOMPARE(controller.page(), 2);
    QCOMPARE(controller.total(), 42);
    QVERIFY(!controller.hasMore());
}

void PagedControllerTest::survivesDestructionDuringLoad() {
    ScopedManualClock clock;
    FakeLoader fake;
    // The default options are kept here because the second part needs a next-page minimum above
    // zero.
    auto controller = std::make_unique<Controller>(20, fake.loader(), PagedControllerOptions{});
    loadFirstPage(*controller, fake, {1});

    // Gone while the loader runs.
    QCoro::Task<> running = controller->loadNext();
    controller.reset();
    fake.last().reply.complete(pageOf({2}, true));
    // Ready at once, without any clock time: a load that finds its controller gone does not wait
    // out the minimum.
    QVERIFY(running.isReady());

    // Gone while the minimum duration runs.
    controller = std::make_unique<Controller>(20, fake.loader(), PagedControllerOptions{});
    loadFirstPage(*controller, fake, {1});
    running = controller->loadNext();
    fake.last().reply.complete(pageOf({2}, true));
    // The page has arrived but the load still sleeps, so the controller is destroyed at a
    // different suspension point than before.
    QVERIFY(!running.isReady());
    controller.reset();
    // Long enough to pass the default next-page minimum. The woken load must then end without
    // touching the controller.
    advance(clock.clock(), 1000);
    QVERIFY(running.isReady());

    // Gone before a failure arrives.
    controller = std::make_unique<Controller>(20, fake.loader(), PagedControllerOptions{});
    running = controller->refresh();
    controller.reset();
    // The same rule on the error path: handling the failure must not reach back into the destroyed
    // controller.
    fake.last().reply.fail(boom());
    QVERIFY(running.isReady());
}

void PagedControllerTest::nextPageIsToldApart() {
    ScopedManualClock clock;
    FakeLoader fake;
    Controller controller(20, fake.loader(), noDelays());
    loadFirstPage(controller, fake, {1, 2});
    const quint64 shown = controller.itemsRevision();

    // The flags of a starting load change no items.
    controller.loadNext();
    QVERIFY(controller.isLoading());
    // The revision counts changes of the items only, although the start of a load also emits
    // changed().
    QCOMPARE(controller.itemsRevision(), shown);
    // Nobody holds the list now: it is moved on, not copied, and still reads right.
    fake.last().reply.complete(pageOf({3, 4}, true, 100));
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4}));
    // The value is the length before the addition: two items were there, so the new ones start at
    // index 2.
    QCOMPARE(controller.appendedAfter(shown), std::optional<size_t>(2));
    // A listener that missed a change cannot take the last one as the only one.
    QCOMPARE(controller.appendedAfter(shown - 1), std::nullopt);

    // A listener holding the list keeps it as it was.
    const Controller::Items held = controller.items();
    controller.loadNext();
    fake.last().reply.complete(pageOf({5}, false, 100));
    QCOMPARE(*held, (std::vector<int>{1, 2, 3, 4}));
    QCOMPARE(itemsOf(controller), (std::vector<int>{1, 2, 3, 4, 5}));
    // The previous page raised the revision by exactly one, so `shown + 1` names the list of four
    // items, and the fifth was added at index 4.
    QCOMPARE(controller.appendedAfter(shown + 1), std::optional<size_t>(4));

    // Any other change is not an addition at the end.
    const quint64 before = controller.itemsRevision();
    controller.prepend(0);
    QCOMPARE(controller.appendedAfter(before), std::nullopt);
}

PELORA_TEST_GUILESS_MAIN(PagedControllerTest)
#include "paged_controller_test.moc"

// The withdrawal orders list of the earnings page over 10,000 orders in 500 pages of 20: a page appended as
// the user scrolls to the end (budget 4 ms), and a scroll frame over the full list, laid out and painted
// (budget 16 ms). Only the rows in view exist as widgets; the counter says how many.

#include "screens/live/live_earnings_screen.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPages = 500;
// Taken from the list's own page size, so the pages cut by orderPage and the pages the list counts
// stay the same length.
constexpr int kOrders = kPages * LivePagedListBase::kPageSize;
constexpr int kListWidth = 420;
constexpr int kListHeight = 720;
constexpr int kScrollStepPx = 120;
constexpr double kAppendBudgetMs = 4.0;
constexpr double kFrameBudgetMs = 16.0;

LiveWithdrawOrder makeOrder(int i) {
    LiveWithdrawOrder o;
    o.id = 100000 + i;
    // Every fifth order has status 7 and the rest cycle through 0 to 3: i = 4 and i = 9 give 7, i
    // = 5 gives 1 and i = 8 gives 0.
    o.status = i % 5 == 4 ? 7 : i % 4;
    o.amount = LiveMoney::fromCents(10000 + i * 7);
    o.fee = i % 2 ? LiveMoney::fromCents(150) : LiveMoney{};
    // Needs amount and fee to be set already. For i = 1 that is 10,007 - 150 = 9,857 cents; even
    // orders carry no fee.
    o.actualAmount = o.amount - o.fee;
    o.coins = LiveMoney::fromUnits((o.amount.cents / 100) * 10);
    o.accountType = i % 3 ? QStringLiteral("bank") : QStringLiteral("wechat");
    o.bankName = QStringLiteral("示例银行");
    o.accountNo = QStringLiteral("6222020000%1").arg(i, 6, 10, QLatin1Char('0'));
    o.realName = QStringLiteral("艾丽斯");
    o.remark = i % 7 == 0 ? std::optional<QString>(QStringLiteral("月底结算")) : std::nullopt;
    o.createTime = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000 + qint64(i) * 60'000);
    // Orders with status 0 have no handling time; the others count as handled the moment they were
    // created.
    o.handleTime = o.status == 0 ? std::nullopt : o.createTime;
    return o;
}

const std::vector<LiveWithdrawOrder>& allOrders() {
    // Built on the first call and then shared by every list, so a later page only copies its 20
    // orders.
    static const std::vector<LiveWithdrawOrder> orders = [] {
        std::vector<LiveWithdrawOrder> list;
        list.reserve(kOrders);
        for (int i = 0; i < kOrders; ++i) {
            list.push_back(makeOrder(i));
        }
        return list;
    }();
    return orders;
}

// A page straight from memory: the list's own work is what is measured.
QCoro::Task<LivePage<LiveWithdrawOrder>> orderPage(qint64 page) {
    LivePage<LiveWithdrawOrder> out;
    const auto& orders = allOrders();
    // Pages count from 1: page 1 covers orders 0 to 19 and page 500 covers 9,980 to 9,999. There
    // hasMore turns false, since 9,980 + 20 is not below 10,000. A page past the end comes back
    // empty.
    const size_t first = size_t(page - 1) * LivePagedListBase::kPageSize;
    for (size_t i = first; i < orders.size() && i < first + LivePagedListBase::kPageSize; ++i) {
        out.items.append(orders[i]);
    }
    out.hasMore = first + LivePagedListBase::kPageSize < orders.size();
    // Nothing is awaited in the body and a QCoro task starts at once, so the page is complete when
    // the call returns.
    co_return out;
}

std::unique_ptr<LivePagedList<LiveWithdrawOrder>> makeList() {
    LiveWithdrawHooks hooks;
    auto list = std::make_unique<LivePagedList<LiveWithdrawOrder>>(
        orderPage,
        [hooks](QWidget* parent, const LiveWithdrawOrder& order, std::function<void()>) -> QWidget* {
            // The hooks are captured by value because the factory outlives makeList. Each tile is
            // handed its parent, which then owns it.
            return new LiveWithdrawOrderTile(order, hooks, {}, parent);
        },
        QStringLiteral("还没有提现记录"), QMargins(0, 8, 0, 8));
    list->resize(kListWidth, kListHeight);
    list->show();
    // Lets the show and first layout happen here, before a benchmark starts its timer.
    QCoreApplication::processEvents();
    return list;
}

// What the event loop would do between two frames: layouts, polish, moves and deletions; left queued,
// they pile up and every later post scans them.
void settle() {
    QCoreApplication::sendPostedEvents();
    // Without a running event loop, deferred deletes stay queued unless they are asked for by
    // type. They go second, so widgets released while the first call ran are deleted too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_AppendPage(benchmark::State& state) {
    auto list = makeList();
    // Rows made for the first view are subtracted later, so the average covers only the pages
    // appended in the loop.
    const int madeBefore = list->rowsMade();
    for (auto _ : state) {
        // A full list has no further page to append, so a new one takes its place while the timer
        // is paused.
        if (list->itemCount() >= kOrders) {
            state.PauseTiming();
            list = makeList();
            state.ResumeTiming();
        }
        QScrollBar* bar = list->scrollBar();
        // Going to the very end is what brings in the next page. settle then lets the layout catch
        // up, so the next pass finds a larger maximum to move to.
        bar->setValue(bar->maximum());
        settle();
    }
    state.counters["rows built"] = double(list->builtRows().size());
    state.counters["rows made a page"] = double(list->rowsMade() - madeBefore) / double(state.iterations());
}

void BM_ScrollFrame(benchmark::State& state) {
    auto list = makeList();
    // Fills the list before the timing starts. The loop ends only once all orders are in, so it
    // relies on every scroll to the end bringing another page.
    while (list->itemCount() < kOrders) {
        list->scrollBar()->setValue(list->scrollBar()->maximum());
        settle();
    }
    list->scrollBar()->setValue(0);
    // The image is sized in device pixels and then told its ratio, so painting keeps the list's
    // own coordinates. At a ratio of 2 it is 840 x 1440 pixels.
    QImage canvas(list->size() * list->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(list->devicePixelRatio());
    int direction = 1;
    for (auto _ : state) {
        QScrollBar* bar = list->scrollBar();
        // Turns round where a full step would pass either end, so no frame is a shortened move.
        // The first frame starts at 0, where a plain flip would point upwards and measure no
        // scroll at all; hence 0 always sets the direction to down.
        if (bar->value() + kScrollStepPx > bar->maximum() || bar->value() - kScrollStepPx < 0) {
            direction = bar->value() == 0 ? 1 : -direction;
        }
        bar->setValue(bar->value() + direction * kScrollStepPx);
        settle();
        QPainter painter(&canvas);
        list->render(&painter);
    }
    state.counters["items"] = double(list->itemCount());
    state.counters["rows built"] = double(list->builtRows().size());
}

// A new list starts with its first page, which leaves 499 to append. The fixed count becomes part
// of the benchmark's name, and printSummary looks it up as "/iterations:499", so the two must
// change together.
BENCHMARK(BM_AppendPage)->Unit(benchmark::kMillisecond)->Iterations(kPages - 1);
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double append = timeOf(ms, "BM_AppendPage/iterations:499");
    const double frame = timeOf(ms, "BM_ScrollFrame");
    std::printf("\n%d orders in %d pages, %dx%d list\n", kOrders, kPages, kListWidth, kListHeight);
    std::printf("  %-16s %7.3f ms  (budget %.0f ms: %s)\n", "a page appended", append, kAppendBudgetMs,
                append <= kAppendBudgetMs ? "within" : "OVER");
    std::printf("  %-16s %7.3f ms  (budget %.0f ms: %s)\n", "a scroll frame", frame, kFrameBudgetMs,
                frame <= kFrameBudgetMs ? "within" : "OVER");
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come first. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

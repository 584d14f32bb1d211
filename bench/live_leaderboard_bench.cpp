// The leaderboard opened on a host board of 1,000 entries (names, wealth badges, living hosts), answered at
// once: from the screen's construction to its first painted frame, layout included. Budget: 16 ms, one
// frame. The baseline is the same screen on an empty board, so the ratio says what the entries add; the
// counter "rows" is how many row widgets exist after the frame (only those in view should).

#include "live/live_wealth_registry.h"
#include "repositories/live_repository.h"
#include "screens/live/live_leaderboard_screen.h"
#include "widgets/member_list_item/member_row_list.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int kLlbEntries = 1000;
constexpr int kLlbWidth = 420;
constexpr int kLlbHeight = 900;
constexpr double kLlbBudgetMs = 16.0;

LiveLeaderboard llbBoard(int count) {
    LiveLeaderboard board;
    for (int i = 0; i < count; ++i) {
        LiveLeaderboardItem entry;
        entry.item.rank = i + 1;
        entry.item.playerId = 20'000 + i;
        if (i % 10 != 3) {
            entry.item.nickName = QStringLiteral("A host with a rather long name %1").arg(i);
        }
        entry.item.amount = 123'456'789.0 / (i + 1);
        entry.item.wealthLevel = i % 11;
        entry.roomId = 3000 + i;
        entry.isLiving = i % 2 == 0;
        board.items.append(entry);
    }
    LiveLeaderboardItem mine;
    mine.item.playerId = 10'002;
    board.mine = mine;
    return board;
}

QCoro::Task<LiveLeaderboard> llbReady(LiveLeaderboard board) {
    co_return board;
}

struct LlbScreen {
    LiveWealthRegistry levels;
    LiveLeaderboard board;
    QImage canvas{QSize(kLlbWidth, kLlbHeight), QImage::Format_ARGB32_Premultiplied};

    explicit LlbScreen(int count)
        : board(llbBoard(count)) {}

    LiveLeaderboardHooks hooks() const {
        LiveLeaderboardHooks h;
        const LiveLeaderboard answer = board;
        h.load = [answer](LiveLeaderboardType, LiveLeaderboardPeriod) { return llbReady(answer); };
        h.push = [](QString) {};
        h.feedback = [](QWidget*, QString) {};
        return h;
    }

    // One opening: the screen, its board, the layout it posts and the first paint. Answers the row widgets
    // that exist then, or -1 when the board did not reach the list.
    int firstFrame() {
        LiveLeaderboardScreen screen(levels, hooks());
        screen.resize(kLlbWidth, kLlbHeight);
        screen.show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPainter painter(&canvas);
        screen.render(&painter);
        LiveBoardTab* tab = screen.boardTab(0);
        if (!tab || tab->boards().value(LiveLeaderboardPeriod::day).items.size() != board.items.size()) {
            return -1;
        }
        return int(tab->list()->rowWidgets().size());
    }
};

void run(benchmark::State& state, int count) {
    LlbScreen screen(count);
    int rows = 0;
    for (auto _ : state) {
        rows = screen.firstFrame();
    }
    if (rows < 0) {
        state.SkipWithError("the board did not reach the list");
        return;
    }
    state.counters["rows"] = double(rows);
}

void BM_EmptyBoard(benchmark::State& state) {
    run(state, 0);
}

void BM_ThousandEntries(benchmark::State& state) {
    run(state, kLlbEntries);
}

BENCHMARK(BM_EmptyBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandEntries)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double baseline = timeOf(ms, "BM_EmptyBoard");
    const double thousand = timeOf(ms, "BM_ThousandEntries");
    std::printf("\n%d entries, %d x %d px page; budget %.0f ms to the first frame\n", kLlbEntries, kLlbWidth,
                kLlbHeight, kLlbBudgetMs);
    if (thousand > 0 && baseline > 0) {
        std::printf("  %-20s %7.3f ms  = %6.1f x an empty board (%.3f ms)  (%s budget)\n",
                    "BM_ThousandEntries", thousand, thousand / baseline, baseline,
                    thousand <= kLlbBudgetMs ? "within" : "OVER");
    }
}

} // namespace

int main(int argc, char** argv) {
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

// The live plaza's room grid at its largest: 10,000 rooms arrived as 500 pages of 20, with 20 banners of
// three pictures between them, at 420 x 860 offscreen. Two figures, each as a ratio to the same work on an
// empty grid: appending the 500th page with its layout (budget 2 ms), and one frame of scrolling (the grid
// moved and rendered; budget 16 ms). The tiles each frame paints are counted: more than the viewport can show
// fails the benchmark, as does a budget passed.

#include "platform/preferences.h"
#include "screens/live/live_banner_carousel.h"
#include "screens/live/live_room_grid_view.h"
#include "support/in_memory_preferences.h"
#include "support/timing_reporter.h"
#include "utils/async/manual_clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPages = 500;
constexpr int kPageSize = 20;
constexpr int kBanners = 20;
constexpr int kScrollStep = 37;
const QSize kGridSize(420, 860);
constexpr double kAppendBudgetMs = 2.0;
constexpr double kFrameBudgetMs = 16.0;

// Carries the tile counts from scrollFrames to printSummary, which is handed only the times. The
// maximum is never reset, so it spans every run the library makes of the benchmark, including
// those that look for an iteration count.
int g_mostPainted = 0;
int g_mostShown = 0;

QList<LiveRoomCard> benchPage(int page) {
    QList<LiveRoomCard> rooms;
    for (int i = 0; i < kPageSize; ++i) {
        // Ids run on from page to page: page 0 holds 1 to 20 and page 499 holds 9,981 to 10,000.
        // The remainders below mix the cases: 7 has no title, 11 has no cover, and 77 has neither.
        const qint64 id = qint64(page) * kPageSize + i + 1;
        LiveRoomCard card;
        card.roomId = id;
        card.title = id % 7 == 0 ? QString() : QStringLiteral("周末一起来听歌聊天的直播间 %1").arg(id);
        card.coverUrl =
            id % 11 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("live/cover/%1.jpg").arg(id));
        card.onlineCount = id * 37;
        card.isLiving = id % 4 != 0;
        card.isRecommend = id % 9 == 0;
        card.host.id = 50000 + id;
        card.host.nickName = QStringLiteral("主播%1号").arg(id);
        card.host.avatar = QStringLiteral("image/avatar/%1.png").arg(id);
        rooms.append(card);
    }
    return rooms;
}

QList<LiveBanner> benchBanners(int count) {
    QList<LiveBanner> banners;
    for (int i = 0; i < count; ++i) {
        LiveBanner banner;
        banner.id = i + 1;
        banner.title = QStringLiteral("活动%1").arg(i + 1);
        // Spread over the 5,000 rows.
        banner.insertRow = 2 + qint64(i) * 250;
        for (int p = 0; p < 3; ++p) {
            LiveBannerImage image;
            image.imageUrl = QStringLiteral("live/banner/%1_%2.jpg").arg(i).arg(p);
            image.linkUrl = QStringLiteral("/live/leaderboard");
            banner.images.append(image);
        }
        banners.append(banner);
    }
    return banners;
}

const QList<QList<LiveRoomCard>>& benchPages() {
    // Made once and kept, so neither benchmark pays for building cards after the first call.
    static const QList<QList<LiveRoomCard>> pages = [] {
        QList<QList<LiveRoomCard>> all;
        for (int page = 0; page < kPages; ++page) {
            all.append(benchPage(page));
        }
        return all;
    }();
    return pages;
}

// The grid holding `pages` pages, shown.
void benchFill(LiveRoomGridView& grid, int pages) {
    // Begins with no rooms, so refilling a grid that was used in the pass before gives exactly the
    // pages asked for.
    grid.clearRooms();
    for (int page = 0; page < pages; ++page) {
        grid.appendRooms(benchPages()[page]);
    }
}

// Adds the same last page to a grid already holding `before` pages. The two callers pass 0 and
// 499, so a difference between their times comes from what the grid held already.
void appendLast(benchmark::State& state, int before) {
    ScopedManualClock clock;
    LiveRoomGridView grid;
    grid.resize(kGridSize);
    grid.setBanners(benchBanners(kBanners));
    grid.show();
    // Fetched before the loop, so the first use, which builds all the pages, is not timed.
    const QList<LiveRoomCard>& last = benchPages()[kPages - 1];
    for (auto _ : state) {
        state.PauseTiming();
        // Every pass appends one page, so the grid is put back to `before` pages with the timer
        // paused.
        benchFill(grid, before);
        state.ResumeTiming();
        grid.appendRooms(last);
        // The scroll range depends on the rows as laid out, so it is read while the timer still
        // runs.
        benchmark::DoNotOptimize(grid.maxScrollOffset());
    }
    // Looks at what the last pass left: (499 + 1) x 20 = 10,000 rooms, or 20 for the first page.
    if (grid.roomCount() != qsizetype(before + 1) * kPageSize) {
        state.SkipWithError("the grid does not hold the pages appended");
    }
}

void BM_AppendFirstPage(benchmark::State& state) {
    appendLast(state, 0);
}

void BM_AppendPage500(benchmark::State& state) {
    appendLast(state, kPages - 1);
}

// Rows of the viewport's height at most, plus one cut at each edge.
int visibleTilesAtMost(const LiveRoomGridView& grid) {
    const QRect first = grid.tileRect(0);
    // Two tiles share a row, so tile 2 opens the second row and the distance between the tops is
    // one row's step. The grid must hold at least three rooms. The lower bound of 1 keeps the
    // division below valid.
    const int rowStep = std::max(1, grid.tileRect(2).top() - first.top());
    // With a viewport 860 high and a step of 250, say, 860 / 250 gives 3, plus 2 makes 5 rows, or
    // 10 tiles.
    return 2 * (grid.viewport()->height() / rowStep + 2);
}

void scrollFrames(benchmark::State& state, bool filled) {
    ScopedManualClock clock;
    LiveRoomGridView grid;
    grid.resize(kGridSize);
    // The baseline grid gets neither rooms nor banners, so its frame costs only the bare view.
    if (filled) {
        grid.setBanners(benchBanners(kBanners));
        benchFill(grid, kPages);
    }
    grid.show();
    QCoreApplication::processEvents();
    QImage canvas(kGridSize, QImage::Format_ARGB32_Premultiplied);
    int offset = 0;
    // Worked out after the grid is shown and its events are handled, as it reads the tiles'
    // places. An empty grid has no tiles to ask.
    const int most = filled ? visibleTilesAtMost(grid) : 0;
    for (auto _ : state) {
        // Wraps round at the end of the range: with a maximum of 100 the offsets would go 37, 74,
        // 11. An empty grid may have nothing to scroll, and the test keeps the remainder from
        // dividing by zero.
        offset = grid.maxScrollOffset() > 0 ? (offset + kScrollStep) % grid.maxScrollOffset() : 0;
        grid.setScrollOffset(offset);
        grid.render(&canvas);
        benchmark::DoNotOptimize(canvas.bits());
        if (filled) {
            // Read after render, so it counts the tiles of the frame just painted; the largest
            // count over all frames is kept.
            g_mostPainted = std::max(g_mostPainted, int(grid.paintedTiles().size()));
        }
    }
    if (filled) {
        g_mostShown = most;
        state.counters["tiles_painted_most"] = g_mostPainted;
        state.counters["carousels"] = double(grid.carousels().size());
    }
}

void BM_ScrollFrameEmptyGrid(benchmark::State& state) {
    scrollFrames(state, false);
}

void BM_ScrollFrame10000Rooms(benchmark::State& state) {
    scrollFrames(state, true);
}

// Fixed counts: each run first fills the grid again, outside the timing.
BENCHMARK(BM_AppendFirstPage)->Unit(benchmark::kMicrosecond)->Iterations(200);
// The count appears in the benchmark's name, and printSummary looks for "/iterations:30", so both
// must change together. Each pass refills 499 pages, which is why it is kept well below the 200 of
// the first page.
BENCHMARK(BM_AppendPage500)->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_ScrollFrameEmptyGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame10000Rooms)->Unit(benchmark::kMillisecond);

// Starts true and can only be turned false by printSummary; main makes it the exit code.
bool g_ok = true;

void printSummary(const TimingReporter::Times& times) {
    const double firstUs = timeOf(times, "BM_AppendFirstPage/iterations:200");
    const double lastUs = timeOf(times, "BM_AppendPage500/iterations:30");
    const double emptyMs = timeOf(times, "BM_ScrollFrameEmptyGrid");
    const double frameMs = timeOf(times, "BM_ScrollFrame10000Rooms");
    // When either time is not above zero, the pair is neither printed nor judged and g_ok stays as
    // it was.
    if (firstUs > 0 && lastUs > 0) {
        // The append times are in microseconds and the budget in milliseconds: 1,500 us becomes
        // 1.5 ms, within the 2 ms.
        const bool within = lastUs / 1000 < kAppendBudgetMs;
        g_ok = g_ok && within;
        std::printf(
            "\nAppending page 500 (10,000 rooms, %d banners) with its layout: %.3f ms = %.2f x the first "
            "page on an empty grid (%s the %.0f ms budget)\n",
            kBanners, lastUs / 1000, lastUs / firstUs, within ? "within" : "OVER", kAppendBudgetMs);
    }
    if (emptyMs > 0 && frameMs > 0) {
        const bool within = frameMs < kFrameBudgetMs;
        // Zero painted tiles fails as well, since a grid that drew nothing would otherwise pass as
        // staying under the limit.
        const bool onlyVisible = g_mostPainted > 0 && g_mostPainted <= g_mostShown;
        g_ok = g_ok && within && onlyVisible;
        std::printf(
            "A scroll frame over 10,000 rooms: %.2f ms = %.2f x an empty grid's frame (%s the %.0f ms "
            "budget); at most %d tiles painted a frame, %d fit the viewport: %s\n",
            frameMs, frameMs / emptyMs, within ? "within" : "OVER", kFrameBudgetMs, g_mostPainted,
            g_mostShown, onlyVisible ? "only visible tiles" : "WRONG");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Must run before QApplication is constructed, which is when the platform is chosen; a value
    // set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Read only after the run, because printSummary, called through the reporter, is what settles
    // it.
    return g_ok ? 0 : 1;
}

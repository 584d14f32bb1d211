// The live room's overlay views under a busy room, at 1280 x 800 offscreen where the page puts them: the top
// bar, the chat list (left 10, bottom + 64, 0.72 W x 0.3 H) and the like hearts (right 4, bottom + 60). 200
// lines, then 50 new lines a second for 10 s with a like burst and a subtitle tick each second, on the manual
// clock. Each frame renders the whole page; the baseline is an empty page of the same size. Budget: every
// frame under 16 ms. Figures are printed, not judged; the repaint counts are: a subtitle tick repaints only
// the subtitle, a like only the hearts, a new line only the chat list, or the benchmark fails.

#include "live/live_format.h"
#include "live/live_wealth_registry.h"
#include "platform/preferences.h"
#include "support/empty_page_frame.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_like_hearts.h"
#include "widgets/live/live_top_bar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPageWidth = 1280;
constexpr int kPageHeight = 800;
constexpr int kFirstLines = 200;
constexpr int kKeptLines = 200;
constexpr int kLinesPerSecond = 50;
constexpr int kSeconds = 10;
// Simulated time between two frames. The manual clock moves by this much however long a render
// really took.
constexpr int kFrameMs = 16;
constexpr int kLikesPerBurst = 3;
constexpr double kFrameBudgetMs = 16.0;

LiveChatMessage benchLine(int i) {
    LiveChatMessage line;
    line.id = QStringLiteral("m%1").arg(i);
    line.kind = i % 10 == 0 ? LiveChatKind::enter : (i % 17 == 0 ? LiveChatKind::gift : LiveChatKind::chat);
    line.senderId = QString::number(20000 + i % 300);
    line.senderName = QStringLiteral("观众") + line.senderId;
    line.text = line.kind == LiveChatKind::enter
                    ? QStringLiteral("进入了直播间")
                    : QStringLiteral("第 %1 条弹幕，主播好厉害，今天唱的这首歌真好听 %2")
                          .arg(i)
                          .arg(QString(i % 5 * 6, u'哈'));
    line.wealthLevel = i % 4 == 0 ? 1 + i % 9 : 0;
    return line;
}

// Counts the paint events a widget gets.
class BenchPaints : public QObject {
public:
    // Installing the filter passes no ownership. The counter must live as long as it is meant to
    // count, and Qt drops the filter when the counter is destroyed.
    explicit BenchPaints(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;
    // Union of the areas painted since the last clear, in the watched widget's coordinates.
    QRegion region;
    void clear() {
        count = 0;
        region = QRegion();
    }

protected:
    // Sees the event before the widget does; returning false lets the widget go on and paint.
    // Paint events of child widgets do not arrive here, as the filter sits on the watched widget
    // alone.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            region += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

void benchDrain() {
    // Handling one event may post another, such as a layout that asks for a repaint, so one round
    // might not be enough. The fixed five rounds also keep a view that repaints without end from
    // hanging the benchmark.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct OverlayPage {
    OverlayPage() {
        page.resize(kPageWidth, kPageHeight);
        // The page fills its own black background. runRoom copies this palette to the empty page,
        // so both pay for the same fill and the difference is the views.
        page.setAutoFillBackground(true);
        QPalette black = page.palette();
        black.setColor(QPalette::Window, Qt::black);
        page.setPalette(black);
        topBar = new LiveTopBar(&page);
        topBar->setGeometry(10, 8, kPageWidth - 12, LiveTopBar::barHeight);
        LiveHostBrief host;
        host.id = 10001;
        host.nickName = QStringLiteral("主播小美");
        topBar->setHost(host);
        topBar->setSubtitle(QStringLiteral("直播中 00:00"));
        topBar->setCounts(1234, 56789);
        topBar->setFollow(true, false);
        topBar->setRankShown(true);
        chat = new LiveChatList(levels, &page);
        // At 800 high this gives 240, so the list's top is at 800 - 64 - 240 = 496; its width is
        // 921.6 cut down to 921.
        const int chatHeight = int(kPageHeight * 0.3);
        chat->setGeometry(10, kPageHeight - 64 - chatHeight, int(kPageWidth * 0.72), chatHeight);
        hearts = new LiveLikeHearts(&page);
        hearts->move(kPageWidth - 4 - LiveLikeHearts::areaWidth,
                     kPageHeight - 60 - LiveLikeHearts::areaHeight);
        hearts->setCounter(0);
    }

    // Before the page: the chat list reads it while it lives.
    LiveWealthRegistry levels;
    QWidget page;
    // These three are children of the page, which deletes them; nothing here may delete them
    // again.
    LiveTopBar* topBar = nullptr;
    LiveChatList* chat = nullptr;
    LiveLikeHearts* hearts = nullptr;
};

// render paints the widget and its children before it returns, so the elapsed time holds the whole
// frame. This is real time, unaffected by the manual clock.
double renderMs(QWidget& page, QImage& canvas) {
    QElapsedTimer timer;
    timer.start();
    page.render(&canvas);
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    double max = 0;
};

// Takes a copy, so sorting leaves the caller's frame order alone. The position is rounded down: of
// 625 values p50 is the one at index 312 and p95 the one at 592 (0.95 x 624 = 592.8). The input
// must not be empty, as size() - 1 would wrap round.
Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) { return values[size_t(share * double(values.size() - 1))]; };
    return {at(0.5), at(0.95), values.back()};
}

struct RoomRun {
    Percentiles page;
    Percentiles empty;
    int frames = 0;
    int linesAdded = 0;
    int heartsMost = 0;
};

RoomRun runRoom() {
    // Declared before the page, so the clock is in place when the views are built and is still
    // there when they are destroyed.
    ScopedManualClock clock;
    OverlayPage overlay;
    QWidget empty;
    empty.resize(kPageWidth, kPageHeight);
    empty.setAutoFillBackground(true);
    empty.setPalette(overlay.page.palette());
    QImage canvas(kPageWidth, kPageHeight, QImage::Format_ARGB32_Premultiplied);

    QList<LiveChatMessage> lines;
    int next = 0;
    for (; next < kFirstLines; ++next) {
        lines.append(benchLine(next));
    }
    overlay.chat->setLines(lines);

    RoomRun run;
    std::vector<double> pageMs;
    std::vector<double> emptyMs;
    qint64 likes = 0;
    const qint64 endMs = qint64(kSeconds) * 1000;
    for (qint64 now = 0; now < endMs; now += kFrameMs) {
        // The lines due by the end of this frame, the controller keeping the newest 200.
        const int due = int((now + kFrameMs) * kLinesPerSecond / 1000);
        bool added = false;
        for (; run.linesAdded < due; ++run.linesAdded) {
            lines.append(benchLine(next++));
            added = true;
        }
        if (added) {
            // The run starts with 200 lines, so from the first new one on, each addition drops the
            // oldest from the front.
            if (lines.size() > kKeptLines) {
                lines.remove(0, lines.size() - kKeptLines);
            }
            overlay.chat->setLines(lines);
        }
        // Each second a like burst and the subtitle's tick.
        if (now % 1000 < kFrameMs) {
            likes += kLikesPerBurst;
            overlay.hearts->setCounter(likes);
            overlay.topBar->setSubtitle(QStringLiteral("直播中 ") + formatLiveDuration(now / 1000));
        }
        // Time moves before the render, so timers and animations due by this frame have already
        // run when it is painted.
        clock->advance(kFrameMs);
        run.heartsMost = std::max(run.heartsMost, overlay.hearts->heartCount());
        pageMs.push_back(renderMs(overlay.page, canvas));
        // The baseline is taken right after each page frame and into the same image, so a slow
        // spell on the machine tends to touch both.
        emptyMs.push_back(renderMs(empty, canvas));
    }
    run.frames = int(pageMs.size());
    run.page = percentiles(pageMs);
    run.empty = percentiles(emptyMs);
    return run;
}

struct RepaintCheck {
    const char* what;
    int topBar = 0;
    // A flag rather than a count: 1 when the top bar was painted anywhere outside the subtitle.
    int subtitleOutside = 0;
    int chat = 0;
    int hearts = 0;
    bool ok = false;
};

// On a shown page: what one change repaints, per view.
std::vector<RepaintCheck> checkRepaints() {
    ScopedManualClock clock;
    OverlayPage overlay;
    QList<LiveChatMessage> lines;
    for (int i = 0; i < kFirstLines; ++i) {
        lines.append(benchLine(i));
    }
    overlay.chat->setLines(lines);
    // A hidden widget gets no paint events from update(), so the page has to be shown for anything
    // to be counted.
    overlay.page.show();
    // The first full paint is let through before the counters are attached, so it does not count
    // towards a change.
    benchDrain();
    BenchPaints topBar(overlay.topBar);
    BenchPaints chat(overlay.chat);
    BenchPaints hearts(overlay.hearts);
    const auto clear = [&] {
        topBar.clear();
        chat.clear();
        hearts.clear();
    };
    const auto counts = [&](const char* what) {
        RepaintCheck check;
        check.what = what;
        check.topBar = topBar.count;
        // Takes the subtitle's rectangle away from the painted area; whatever remains was painted
        // beyond it. Nothing painted also gives 0.
        check.subtitleOutside = (topBar.region - QRegion(overlay.topBar->subtitleRect())).isEmpty() ? 0 : 1;
        check.chat = chat.count;
        check.hearts = hearts.count;
        return check;
    };
    std::vector<RepaintCheck> checks;

    clear();
    // Differs from the 00:00 set when the page was built, so there is a real change to paint,
    // expected as exactly one paint event.
    overlay.topBar->setSubtitle(QStringLiteral("直播中 00:01"));
    benchDrain();
    RepaintCheck tick = counts("a subtitle tick");
    tick.ok = tick.topBar == 1 && tick.subtitleOutside == 0 && tick.chat == 0 && tick.hearts == 0;
    checks.push_back(tick);

    clear();
    overlay.hearts->setCounter(1);
    benchDrain();
    RepaintCheck like = counts("a like");
    // The hearts may be painted more than once, so only a minimum is set for them; the other two
    // views must not be painted at all.
    like.ok = like.topBar == 0 && like.chat == 0 && like.hearts >= 1;
    checks.push_back(like);
    // The hearts float away and their timer stops.
    clock->advance(LiveLikeHearts::heartMs + kFrameMs);
    // Any last paints of the hearts are delivered now, because the next check allows none.
    benchDrain();

    clear();
    lines.append(benchLine(kFirstLines));
    // One line in and one out keeps the list at 200, as a busy room does.
    lines.remove(0);
    overlay.chat->setLines(lines);
    benchDrain();
    RepaintCheck line = counts("a new chat line");
    line.ok = line.topBar == 0 && line.hearts == 0 && line.chat == 1;
    checks.push_back(line);

    clear();
    // Each value repeats the one last set: 00:01 from the tick, the counts from OverlayPage, the
    // lines from the step above and the like counter of 1. A value changed earlier has to be
    // changed here as well, or this check sees a real update.
    overlay.topBar->setSubtitle(QStringLiteral("直播中 00:01"));
    overlay.topBar->setCounts(1234, 56789);
    overlay.chat->setLines(lines);
    overlay.hearts->setCounter(1);
    benchDrain();
    RepaintCheck same = counts("equal values again");
    same.ok = same.topBar == 0 && same.chat == 0 && same.hearts == 0;
    checks.push_back(same);
    return checks;
}

void BM_OverlayPageFrame(benchmark::State& state) {
    ScopedManualClock clock;
    OverlayPage overlay;
    QList<LiveChatMessage> lines;
    for (int i = 0; i < kKeptLines; ++i) {
        lines.append(benchLine(i));
    }
    overlay.chat->setLines(lines);
    overlay.hearts->setCounter(kLikesPerBurst);
    // Moves past the start of the burst and then leaves the clock still, so every pass renders the
    // same moment.
    clock->advance(400);
    QImage canvas(kPageWidth, kPageHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        overlay.page.render(&canvas);
    }
}

void BM_EmptyPageFrame(benchmark::State& state) {
    // Uses the overlay page's size, so the two benchmark times can be compared directly.
    benchEmptyPageFrame(state, QSize(kPageWidth, kPageHeight));
}

BENCHMARK(BM_OverlayPageFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPageFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Set before a benchmark or a page is built, so code that asks for the preferences gets this
    // set held in memory.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const RoomRun run = runRoom();
    std::printf(
        "\nA busy room at %d x %d, %d frames of %d ms (%d lines then %d a second for %d s, %d hearts at "
        "most):\n",
        kPageWidth, kPageHeight, run.frames, kFrameMs, kFirstLines, kLinesPerSecond, kSeconds,
        run.heartsMost);
    // The verdict rests on the slowest frame, not on p95, so a single frame of 16 ms or more
    // prints OVER. It does not touch the exit code.
    std::printf("  page frame   p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms (budget %.0f ms: %s)\n",
                run.page.p50, run.page.p95, run.page.max, kFrameBudgetMs,
                run.page.max < kFrameBudgetMs ? "within" : "OVER");
    std::printf("  empty page   p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", run.empty.p50, run.empty.p95,
                run.empty.max);
    std::printf("  ratio at p50 %.2f x the empty page, at p95 %.2f x\n", run.page.p50 / run.empty.p50,
                run.page.p95 / run.empty.p95);

    bool ok = true;
    std::printf("\nRepaints per view after one change:\n");
    for (const RepaintCheck& check : checkRepaints()) {
        std::printf("  %-20s top bar %d%s, chat list %d, hearts %d: %s\n", check.what, check.topBar,
                    check.subtitleOutside ? " (beyond the subtitle)" : "", check.chat, check.hearts,
                    check.ok ? "as expected" : "WRONG");
        // One failed check keeps ok false, but the loop goes on so that every result is printed.
        ok = ok && check.ok;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

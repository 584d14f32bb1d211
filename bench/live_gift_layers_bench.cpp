// The gift banner and full-screen layers of a 1280 x 800 room page under a storm of gifts, offscreen on the
// manual clock: 200 gift events a second for 10 s from 400 senders (roses in bursts of a combo each, hearts,
// one in 20 a luxury gift that plays the icon animation), each event through the room's gift queue, and a
// frame every 16 ms that renders the whole page. The baseline is an empty page of the same size. Budgets:
// every frame's processor time under 16 ms and its wall time too at the 99th percentile, and the luxury queue
// held at 20 while full-screen effects play one at a time. Figures are printed; the run fails when a budget
// is broken.

#include "live/live_gift_effects.h"
#include "live/svga_movie_store.h"
#include "platform/preferences.h"
#include "support/empty_page_frame.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"
#include "widgets/live/live_gift_layers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kGlbWidth = 1280;
constexpr int kGlbHeight = 800;
constexpr int kGlbEventsPerSecond = 200;
constexpr int kGlbSeconds = 10;
constexpr int kGlbFrameMs = 16;
constexpr int kGlbSenders = 400;
constexpr double kGlbFrameBudgetMs = 16.0;

struct GlbFigures {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
};

GlbFigures glbFigures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        return {};
    }
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)],
            ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

// The UI thread's own processor time: unlike the wall clock it does not count time the machine gave others.
double glbThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

LiveGiftEvent glbGift(qint64 serial, qint64 nowMs) {
    LiveGiftEvent e;
    const qint64 sender = 30'000 + (serial * 7) % kGlbSenders;
    e.giftLogId = QStringLiteral("b%1").arg(serial);
    e.senderId = QString::number(sender);
    e.senderName = QStringLiteral("观众") + e.senderId;
    e.gift.icon = std::nullopt;
    if (serial % 20 == 0) {
        e.gift.id = 4;
        e.gift.name = QStringLiteral("流星雨");
        e.gift.giftType = QStringLiteral("luxury");
        e.gift.animationType = QStringLiteral("mp4");
    } else if (serial % 3 == 0) {
        e.gift.id = 1;
        e.gift.name = QStringLiteral("小心心");
    } else {
        e.gift.id = 2;
        e.gift.name = QStringLiteral("玫瑰");
        e.gift.giftType = QStringLiteral("combo");
        // A burst per sender every two seconds.
        e.comboId = QStringLiteral("c%1_%2").arg(sender).arg(nowMs / 2000);
    }
    return e;
}

// The two layers where the room page puts them: the banners above the chat at the left, the full-screen
// effect over the whole page.
struct GlbPage {
    SvgaMovieStore movies;
    QWidget page;
    LiveGiftEffects effects;
    LiveGiftBannerLayer* banners = nullptr;
    LiveGiftFullscreenLayer* fullscreen = nullptr;

    GlbPage() {
        page.resize(kGlbWidth, kGlbHeight);
        page.setAutoFillBackground(true);
        banners = new LiveGiftBannerLayer(&effects, &page);
        const int bottom = kGlbHeight - 64 - int(kGlbHeight * 0.3) - 8;
        banners->setGeometry(10, bottom - LiveGiftBannerLayer::layerHeight, kGlbWidth - 20,
                             LiveGiftBannerLayer::layerHeight);
        fullscreen = new LiveGiftFullscreenLayer(&effects, movies, &page);
        fullscreen->setGeometry(page.rect());
    }
};

struct GlbRun {
    GlbFigures page;
    GlbFigures pageCpu;
    GlbFigures empty;
    int frames = 0;
    int luxuryQueuedMost = 0;
    int luxuryPlayed = 0;
    int bannersShownMost = 0;
    bool oneAtATime = true;
};

GlbRun glbRunStorm() {
    ScopedManualClock clock;
    GlbPage room;
    QWidget empty;
    empty.resize(kGlbWidth, kGlbHeight);
    empty.setAutoFillBackground(true);
    QImage canvas(kGlbWidth, kGlbHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> pageMs;
    std::vector<double> pageCpuMs;
    std::vector<double> emptyMs;
    GlbRun run;
    qint64 serial = 0;
    quint64 lastSequence = 0;
    QElapsedTimer timer;
    const qint64 totalMs = qint64(kGlbSeconds) * 1000;
    // Fonts, icons and the first views load once per process: a banner and an icon animation before the
    // storm, in a page of their own.
    {
        GlbPage warm;
        warm.effects.add(glbGift(1, 0));
        warm.effects.add(glbGift(20, 0));
        for (int i = 0; i < 20; ++i) {
            clock->advance(kGlbFrameMs);
            warm.page.render(&canvas);
        }
        empty.render(&canvas);
    }
    for (qint64 at = 0; at < totalMs; at += kGlbFrameMs) {
        // The events due in this frame, then the clock to the frame's end.
        const qint64 due = (at + kGlbFrameMs) * kGlbEventsPerSecond / 1000;
        timer.start();
        const double cpuStart = glbThreadCpuMs();
        while (serial < due) {
            room.effects.add(glbGift(++serial, at));
        }
        clock->advance(kGlbFrameMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        room.page.render(&canvas);
        pageMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        pageCpuMs.push_back(glbThreadCpuMs() - cpuStart);
        timer.start();
        empty.render(&canvas);
        emptyMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        run.luxuryQueuedMost = std::max(run.luxuryQueuedMost, room.effects.luxuryQueued());
        run.bannersShownMost = std::max(run.bannersShownMost, int(room.banners->bannerViews().size()));
        const quint64 playing = room.fullscreen->playingSequence();
        if (playing != 0 && playing != lastSequence) {
            ++run.luxuryPlayed;
            lastSequence = playing;
        }
        // One player at a time: the layer holds exactly the current effect's.
        const int players =
            int(room.fullscreen->findChildren<LuxuryPlayer*>(Qt::FindDirectChildrenOnly).size());
        run.oneAtATime =
            run.oneAtATime && players <= 1 &&
            (room.effects.currentLuxury() != std::nullopt) == (room.fullscreen->player() != nullptr);
        ++run.frames;
    }
    run.page = glbFigures(pageMs);
    run.pageCpu = glbFigures(pageCpuMs);
    run.empty = glbFigures(emptyMs);
    return run;
}

// One frame with two banners popping and the icon animation at its peak.
void BM_GiftLayersFrame(benchmark::State& state) {
    ScopedManualClock clock;
    GlbPage room;
    for (qint64 i = 1; i <= 40; ++i) {
        room.effects.add(glbGift(i, 0));
    }
    clock->advance(LuxuryPlayer::fallbackMs / 4);
    QImage canvas(kGlbWidth, kGlbHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        room.page.render(&canvas);
    }
}

void BM_GiftLayersEmptyPage(benchmark::State& state) {
    benchEmptyPageFrame(state, QSize(kGlbWidth, kGlbHeight));
}

BENCHMARK(BM_GiftLayersFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiftLayersEmptyPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const GlbRun run = glbRunStorm();
    // Every frame's own processor time, and the wall time at the 99th percentile: on a shared machine a
    // single frame may wait for the processor while others run.
    const bool framesOk = run.pageCpu.max < kGlbFrameBudgetMs && run.page.p99 < kGlbFrameBudgetMs;
    const bool queueOk = run.luxuryQueuedMost == LiveGiftEffects::maxLuxuryQueued && run.oneAtATime;
    std::printf(
        "\nA gift storm at %d x %d: %d events a second for %d s from %d senders, %d frames of %d ms\n",
        kGlbWidth, kGlbHeight, kGlbEventsPerSecond, kGlbSeconds, kGlbSenders, run.frames, kGlbFrameMs);
    std::printf("  frame (events in, clock, render)  p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms "
                "(budget %.0f "
                "ms at p99: %s)\n",
                run.page.p50, run.page.p95, run.page.p99, run.page.max, kGlbFrameBudgetMs,
                framesOk ? "within" : "OVER");
    std::printf("  frame, UI thread's processor time p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms "
                "(budget %.0f "
                "ms for every frame)\n",
                run.pageCpu.p50, run.pageCpu.p95, run.pageCpu.p99, run.pageCpu.max, kGlbFrameBudgetMs);
    std::printf("  empty page                        p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
                run.empty.p50, run.empty.p95, run.empty.max);
    std::printf("  ratio at p50 %.2f x the empty page, at p95 %.2f x\n", run.page.p50 / run.empty.p50,
                run.page.p95 / run.empty.p95);
    std::printf(
        "  banners on show at most %d; luxury queue at most %d (bound %d); effects played %d, one at a "
        "time: %s\n",
        run.bannersShownMost, run.luxuryQueuedMost, LiveGiftEffects::maxLuxuryQueued, run.luxuryPlayed,
        run.oneAtATime ? "yes" : "NO");
    std::fflush(stdout);
    return framesOk && queueOk ? 0 : 1;
}

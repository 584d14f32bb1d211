// One frame of the 3 s gift movie (the test writer's, decoded through the module beside this program),
// painted by paintSvgaFrame at 1280 x 800, the view box fitted and centred, each frame of the movie in turn
// on a cleared canvas. Baseline: the same canvas with the movie's first sprite alone, its picture and no
// other sprite. Budget: a frame under 8 ms, judged on the UI thread's CPU time at p95 (the wall time on a
// shared machine is printed beside it); the ratio to the baseline is printed too. The same budget is judged for
// the worst movie the decoder accepts: a vector glow kept in every frame, its path the longest the decoder's
// per-frame painting bound allows.

#include "widgets/live/svga_player_view.h"
#include "platform/svga_decoder.h"
#include "platform/svga_movie.h"
#include "support/process_usage.h"
#include "svga_writer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 800;
constexpr double kFrameBudgetMs = 8.0;
constexpr int kRounds = 20;

std::shared_ptr<const SvgaMovie> g_movie;
std::shared_ptr<const SvgaMovie> g_firstImage;
std::shared_ptr<const SvgaMovie> g_worst;

// The movie that asks the painter for the most a frame may: a glow whose path is the longest that keeps the
// frame within SvgaDecoder::maxPaintedElementsPerFrame.
QByteArray worstAcceptedMovie() {
    svgawriter::MovieSpec spec;
    spec.frames = 60;
    spec.sprites = 3;
    spec.glows = 1;
    QByteArray accepted;
    for (int pairs = 1; pairs <= SvgaDecoder::maxPaintedElementsPerFrame; ++pairs) {
        spec.path = "M0 0" + QByteArray(" L1 1 L0 0").repeated(pairs);
        const QByteArray movie = svgawriter::movie(spec);
        if (!SvgaDecoder::decode(movie).movie) {
            break;
        }
        accepted = movie;
    }
    return accepted;
}

// The movie with only its first sprite, without shapes or masks: its first picture painted alone.
std::shared_ptr<const SvgaMovie> firstImageOf(const SvgaMovie& movie) {
    auto alone = std::make_shared<SvgaMovie>();
    alone->viewBox = movie.viewBox;
    alone->fps = movie.fps;
    alone->frames = movie.frames;
    alone->images = movie.images;
    if (!movie.sprites.empty()) {
        SvgaSprite first = movie.sprites.front();
        for (SvgaFrame& frame : first.frames) {
            frame.clip.reset();
            frame.shapes.clear();
        }
        alone->sprites.push_back(std::move(first));
    }
    return alone;
}

void paintOnce(QImage& canvas, const SvgaMovie& movie, int frame) {
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    paintSvgaFrame(painter, movie, frame, QRectF(0, 0, kCanvasWidth, kCanvasHeight));
}

void BM_SvgaMovieFrame(benchmark::State& state) {
    QImage canvas(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        paintOnce(canvas, *g_movie, frame);
        frame = (frame + 1) % g_movie->frames;
    }
}

void BM_SvgaFirstImageAlone(benchmark::State& state) {
    QImage canvas(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        paintOnce(canvas, *g_firstImage, frame);
        frame = (frame + 1) % g_firstImage->frames;
    }
}

BENCHMARK(BM_SvgaMovieFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgaFirstImageAlone)->Unit(benchmark::kMillisecond);

struct Spread {
    double p50 = 0;
    double p95 = 0;
    double max = 0;
};

struct FrameTimes {
    Spread wall;
    Spread cpu;
};

Spread spreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return Spread{ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

// Every frame of the movie, kRounds times, each timed on its own.
FrameTimes timeFrames(const SvgaMovie& movie) {
    QImage canvas(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> wall;
    std::vector<double> cpu;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        for (int frame = 0; frame < movie.frames; ++frame) {
            const qint64 cpuBefore = threadCpuNs();
            timer.start();
            paintOnce(canvas, movie, frame);
            wall.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpu.push_back(double(threadCpuNs() - cpuBefore) / 1e6);
        }
    }
    return FrameTimes{spreadOf(std::move(wall)), spreadOf(std::move(cpu))};
}

void printSpread(const char* what, const Spread& spread) {
    std::printf("  %-28s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", what, spread.p50, spread.p95,
                spread.max);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const SvgaDecoder::Result decoded = SvgaDecoder::decode(svgawriter::threeSecondMovie());
    if (!decoded.movie || decoded.movie->frames <= 0) {
        std::fprintf(stderr, "the 3 s movie did not decode: %s\n", qPrintable(decoded.error));
        return 1;
    }
    g_movie = decoded.movie;
    g_firstImage = firstImageOf(*g_movie);
    const SvgaDecoder::Result worst = SvgaDecoder::decode(worstAcceptedMovie());
    if (!worst.movie) {
        std::fprintf(stderr, "the worst accepted movie did not decode: %s\n", qPrintable(worst.error));
        return 1;
    }
    g_worst = worst.movie;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const FrameTimes movie = timeFrames(*g_movie);
    const FrameTimes alone = timeFrames(*g_firstImage);
    std::printf(
        "\nThe 3 s movie (%g x %g, %d fps, %d frames, %zu sprites, %lld images) at %d x %d, %d rounds:\n",
        g_movie->viewBox.width(), g_movie->viewBox.height(), g_movie->fps, g_movie->frames,
        g_movie->sprites.size(), qlonglong(g_movie->images.size()), kCanvasWidth, kCanvasHeight, kRounds);
    printSpread("movie frame, CPU", movie.cpu);
    printSpread("movie frame, wall", movie.wall);
    printSpread("first image alone, CPU", alone.cpu);
    printSpread("first image alone, wall", alone.wall);
    std::printf("  budget %.0f ms at p95 of CPU time: %s\n", kFrameBudgetMs,
                movie.cpu.p95 < kFrameBudgetMs ? "within" : "OVER");
    std::printf("  ratio at p50 %.2f x the first image alone, at p95 %.2f x (CPU time)\n",
                movie.cpu.p50 / alone.cpu.p50, movie.cpu.p95 / alone.cpu.p95);
    const FrameTimes worstTimes = timeFrames(*g_worst);
    std::printf("\nThe worst accepted movie (%zu sprites, %d frames) at %d x %d, %d rounds:\n",
                g_worst->sprites.size(), g_worst->frames, kCanvasWidth, kCanvasHeight, kRounds);
    printSpread("worst frame, CPU", worstTimes.cpu);
    printSpread("worst frame, wall", worstTimes.wall);
    std::printf("  budget %.0f ms at p95 of CPU time: %s\n", kFrameBudgetMs,
                worstTimes.cpu.p95 < kFrameBudgetMs ? "within" : "OVER");
    std::fflush(stdout);
    return 0;
}

// A live room's video, two ways.
// 1. Publishing: a host engine of our GStreamer module publishes 720P at 15 fps (VP8) plus Opus for 20 s
//    (PELORA_LIVE_BENCH_SECONDS) over the local service's relay, and a viewer engine in another room plays it
//    by id; once with beauty off and once at the beauty sheet's defaults (smooth 50, whiten 40, rosy 30,
//    sharpen 20). Reports the process CPU per wall second of each (budget: defaults at most 1.6x off) and the
//    capture-to-paint latency read from the frames' block codes (budget: median < 150 ms).
// 2. Seats: 10,000 random wishes of up to four seats over 8 published streams, one every 10 ms of the manual
//    clock (100 a second), through the stream view manager on the loopback engine. Checks after every wish
//    that the registered canvases never outnumber the wished streams plus the creations still pending, and
//    reports the UI thread's time per sync (the call and the events it leaves queued).

#include "call/rtc_relay_address.h"
#include "live/live_stream_view_manager.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/rtc/gst_rtc_library.h"
#include "support/loopback_rtc_engine.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "support/media_bench.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The host streams and the viewer plays for this many seconds in each publish run. An unset,
// non-numeric, zero or negative variable reads as 0 or less and gives 20. The first second of
// playback yields no latency samples, so a value of 1 leaves hardly any.
int publishSeconds() {
    const int fromEnv = qEnvironmentVariableIntValue("PELORA_LIVE_BENCH_SECONDS");
    return fromEnv > 0 ? fromEnv : 20;
}

// Takes a copy because it sorts. The index is p times the count, cut to a whole number: with 4
// values p 0.5 picks index 2, the upper of the middle two. An empty list gives -1, which no sorted
// position could mean.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    // With p 1.0 the product equals the count, one past the end, so the clamp turns it into the
    // last value, the maximum.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Latencies of coded frames as they are painted, in ms, from the second second on.
struct PaintLog {
    qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    std::vector<double> samples;
    QSize size;

    void frame(const QImage& image) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        size = image.size();
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(image);
        // Frames without a readable code still update the size but give no sample. The start time
        // is set again when playing begins, so the skipped second is the first one of playback.
        if (code && now - startMs > 1000) {
            // The code holds only the low 32 bits of the capture time. Subtracting modulo 2^32 and
            // reading the result as signed survives a wrap: a capture at 4294967290 painted at low
            // bits 34 gives 40 ms.
            samples.push_back(double(qint32(quint32(now) - code->captureLow)));
        }
    }
};

// The canvas factory hands sinks out as plain QObject pointers, so the interface has to be
// declared to Qt for a qobject_cast to reach the frame method.
class PaintSink : public QObject, public RtcFrameSink {
    Q_OBJECT
    Q_INTERFACES(RtcFrameSink)
public:
    // The sink does not own the log, which must outlive every frame presented.
    explicit PaintSink(PaintLog* log)
        : m_log(log) {}
    void presentFrame(const QImage& frame) override { m_log->frame(frame); }

private:
    PaintLog* m_log;
};

// The latencies stay at -1 when no sample was taken.
struct PublishResult {
    double cpuPerSecond = 0;
    double medianMs = -1;
    double p95Ms = -1;
    // Counts the latency samples, that is, frames with a readable code after the first second.
    size_t frames = 0;
    QSize size;
};

// The two runs leave their results here for the summary, which is printed after all benchmarks;
// zero frames marks a run that did not happen.
PublishResult g_plain;
PublishResult g_beauty;

void BM_LivePublish(benchmark::State& state) {
    const bool beauty = state.range(0) != 0;
    PublishResult result;
    for (auto _ : state) {
        localsvc::LocalService service;
        if (!service.listen()) {
            state.SkipWithError("the local service did not listen");
            return;
        }
        const QUrl relay = *RtcRelayAddress::fromOrigin(service.origin());
        PaintLog log;
        // Declared after the service and the log, so on every way out, the early returns included,
        // the engines are destroyed before what they use.
        std::unique_ptr<RtcEngine> engines[2]; // host, viewer
        const QString rooms[2] = {QStringLiteral("live_1024"), QStringLiteral("live_2048")};
        for (int i = 0; i < 2; ++i) {
            GstRtcOptions options;
            options.relayAddress = [relay]() -> QCoro::Task<QUrl> { co_return relay; };
            options.syntheticDevices = true;
            options.makeCanvas = [&log]() -> QObject* { return new PaintSink(&log); };
            engines[i] = GstRtcLibrary::createEngine(options);
            if (!engines[i]) {
                state.SkipWithError(qPrintable(GstRtcLibrary::lastError()));
                return;
            }
            runTask(engines[i]->createEngine(
                RtcEngineProfile{service.rtcTokens().appId(), RtcScenario::Broadcast, {}, false}));
            runTask(engines[i]->setRoomScenario(RtcScenario::Broadcast));
            const QString user = QString::number(10001 + i);
            // The token is issued for the same user and room that the login below names, so both
            // must come from the same index.
            const Json token = service.rtcTokens().issue(10001 + i, rooms[i]);
            runTask(engines[i]->loginRoom(
                rooms[i], RtcUser{user, user},
                RtcRoomConfig{0, true, QString::fromStdString(token["token"].get<std::string>())}));
        }
        RtcEngine& host = *engines[0];
        runTask(host.setVideoConfig(RtcVideoConfig::preset720P()));
        if (beauty) {
            runTask(host.startEffectsEnv());
            runTask(host.enableEffectsBeauty(true));
            // The values are positional: whiten 40, rosy 30, smooth 50, sharpen 20. That is not
            // the order in which the beauty sheet's defaults are listed above.
            runTask(host.setEffectsBeautyParam(RtcBeautyParam{40, 30, 50, 20}));
        }
        const QString stream = QStringLiteral("live_1024_10001");
        runTask(host.startPublishingStream(stream));
        int viewId = -1;
        runTask(engines[1]->createCanvasView([&viewId](int id) { viewId = id; }));
        // The id comes through the callback, so events are pumped until it replaces -1; playing
        // needs it for its canvas.
        while (viewId < 0) {
            pumpEvents(5);
        }
        // Lets the start of publishing settle before the CPU baseline is read.
        pumpEvents(500);
        // Host, viewer and relay all run in this process, so the figure covers the three together
        // in both runs; the difference between the runs is the beauty work.
        const double cpuStart = processCpuSeconds();
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        log.startMs = wallStart;
        runTask(engines[1]->startPlayingStream(stream, RtcCanvas{viewId, RtcViewMode::AspectFill}));
        pumpEvents(publishSeconds() * 1000);
        // Both spans are closed before the engines are torn down, which keeps the teardown out of
        // the figures.
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = double(QDateTime::currentMSecsSinceEpoch() - wallStart) / 1000.0;
        for (auto& engine : engines) {
            engine.reset();
        }
        // CPU seconds per wall second: 12 over 20 gives 0.6, and several busy threads can push it
        // above 1.
        result = PublishResult{cpu / wall, percentile(log.samples, 0.5), percentile(log.samples, 0.95),
                               log.samples.size(), log.size};
    }
    (beauty ? g_beauty : g_plain) = result;
    state.counters["cpu_per_s"] = result.cpuPerSecond;
    state.counters["median_ms"] = result.medianMs;
    state.counters["p95_ms"] = result.p95Ms;
    state.counters["frames"] = double(result.frames);
}

struct SeatResult {
    int wishes = 0;
    int overruns = 0; // checks where canvases outnumbered wished plus pending
    int mostCanvases = 0;
    double meanSyncUs = 0;
    double p99SyncUs = 0;
    double maxSyncUs = 0;
};

SeatResult g_seats;

void BM_SeatWishes(benchmark::State& state) {
    constexpr int kStreams = 8;
    constexpr int kWishes = 10000;
    constexpr qint64 kStepMs = 10;
    SeatResult result;
    for (auto _ : state) {
        ManualClock clock;
        Clock::setInstance(&clock);
        RtcCanvasFactory::install([] { return new QObject(); });
        {
            // The inner block makes the manager, the engines and the network go away before the
            // canvas factory and the clock are reset below. Within it the network comes first, so
            // it outlives its engines.
            LoopbackRtcNetwork network;
            std::vector<std::unique_ptr<LoopbackRtcEngine>> hosts;
            QStringList streams;
            for (int i = 0; i < kStreams; ++i) {
                auto engine = std::make_unique<LoopbackRtcEngine>(network);
                runTask(engine->createEngine(RtcEngineProfile{1024, RtcScenario::Broadcast, {}, false}));
                const QString user = QString::number(20001 + i);
                runTask(engine->loginRoom(QStringLiteral("live_1024"), RtcUser{user, user}, RtcRoomConfig{}));
                streams.append(QStringLiteral("live_1024_") + user);
                runTask(engine->startPublishingStream(streams.back()));
                hosts.push_back(std::move(engine));
            }
            LoopbackRtcEngine viewer(network);
            runTask(viewer.createEngine(RtcEngineProfile{1024, RtcScenario::Broadcast, {}, false}));
            runTask(viewer.loginRoom(QStringLiteral("live_1024"),
                                     RtcUser{QStringLiteral("10002"), QStringLiteral("bob")},
                                     RtcRoomConfig{}));
            LiveStreamViewManager views(&viewer, [](const QString&) { return std::nullopt; });

            // The fixed seed repeats the same wishes in every run.
            QRandomGenerator random(20261217);
            std::vector<double> syncUs;
            syncUs.reserve(kWishes);
            for (int n = 0; n < kWishes; ++n) {
                std::vector<LiveStreamWish> wish;
                QStringList pool = streams;
                const int seats = random.bounded(5); // 0..4
                for (int s = 0; s < seats; ++s) {
                    // Taking the stream out of the pool keeps a wish free of duplicates, so its
                    // size is the number of distinct streams. At least 5 of the 8 remain for the
                    // fourth seat.
                    wish.push_back(LiveStreamWish{false, pool.takeAt(random.bounded(pool.size()))});
                }
                QElapsedTimer ui;
                ui.start();
                QCoro::Task<> syncing = views.sync(wish);
                Q_UNUSED(syncing); // the controller does not wait for one sync before the next
                QCoreApplication::processEvents();
                syncUs.push_back(double(ui.nsecsElapsed()) / 1000.0);
                // The clock moves outside the timed span, so what the step sets off is not charged
                // to the sync.
                clock.advance(kStepMs);
                QCoreApplication::processEvents();
                const int canvases = int(views.streamIds().size());
                result.mostCanvases = std::max(result.mostCanvases, canvases);
                // With two wished streams and one creation pending, three canvases pass and a
                // fourth is an overrun. An empty wish with nothing pending allows none.
                if (canvases > int(wish.size()) + views.pendingCount()) {
                    ++result.overruns;
                }
                ++result.wishes;
            }
            double sum = 0;
            for (const double us : syncUs) {
                sum += us;
            }
            result.meanSyncUs = syncUs.empty() ? 0 : sum / double(syncUs.size());
            result.p99SyncUs = percentile(syncUs, 0.99);
            result.maxSyncUs = percentile(syncUs, 1.0);
            views.dispose();
            // Gives work still under way after the dispose one second of manual time, 100 steps of
            // 10 ms, while the engines still exist.
            for (int i = 0; i < 100; ++i) {
                clock.advance(kStepMs);
                QCoreApplication::processEvents();
            }
        }
        RtcCanvasFactory::install({});
        Clock::setInstance(nullptr);
    }
    g_seats = result;
    state.counters["overruns"] = result.overruns;
    state.counters["most_canvases"] = result.mostCanvases;
    state.counters["mean_sync_us"] = result.meanSyncUs;
    state.counters["p99_sync_us"] = result.p99SyncUs;
}

// One iteration each, since the library would otherwise repeat these long runs to fill its minimum
// time. Real time is used because much of the work happens off the calling thread.
BENCHMARK(BM_LivePublish)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SeatWishes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void printSummary() {
    // Needs both runs, as the ratio compares them; a filter that selects only one prints no
    // publish summary.
    if (g_plain.frames > 0 && g_beauty.frames > 0) {
        // For example, 0.75 s/s with beauty against 0.5 without is 1.5, within the budget, while
        // 0.85 would be 1.7 and over.
        const double ratio = g_plain.cpuPerSecond > 0 ? g_beauty.cpuPerSecond / g_plain.cpuPerSecond : -1;
        std::printf(
            "\nlive publish %dx%d over the relay, beauty off: %zu frames painted, CPU %.3f s/s, latency "
            "median %.0f ms p95 %.0f ms\n",
            g_plain.size.width(), g_plain.size.height(), g_plain.frames, g_plain.cpuPerSecond,
            g_plain.medianMs, g_plain.p95Ms);
        std::printf(
            "beauty defaults: %zu frames painted, CPU %.3f s/s (%.2fx off, budget 1.6x), latency median "
            "%.0f ms (budget 150) p95 %.0f ms: %s\n",
            g_beauty.frames, g_beauty.cpuPerSecond, ratio, g_beauty.medianMs, g_beauty.p95Ms,
            ratio <= 1.6 && g_beauty.medianMs < 150 && g_plain.medianMs < 150 ? "within budgets"
                                                                              : "OVER a budget");
    }
    if (g_seats.wishes > 0) {
        std::printf("seat wishes: %d over 8 streams, canvases above wished plus pending %d times (budget 0), "
                    "at most %d canvases; UI time per sync mean %.1f us, p99 %.1f us, max %.1f us\n",
                    g_seats.wishes, g_seats.overruns, g_seats.mostCanvases, g_seats.meanSyncUs,
                    g_seats.p99SyncUs, g_seats.maxSyncUs);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the application object, which picks its platform plugin when constructed. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    useBuiltMediaModule();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}

#include "live_publish_bench.moc"

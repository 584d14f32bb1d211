// A call both ways between two engines of our GStreamer module over the local service's relay, in one
// process: 640x360 at 15 fps (VP8) plus Opus each way for 20 s (PELORA_RTC_BENCH_SECONDS). Reports the
// capture-to-paint latency read from the frames' block codes (budget: median < 150 ms, p95 < 250 ms), the
// time from play to the first remote frame (< 1 s), and the CPU per client against the baseline: the same
// capture and playback pipelines linked directly in one process (budget <= 1.5x; absolute times reported).

#include "call/rtc_relay_address.h"
#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/rtc/gst_module/gst_media.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "support/media_bench.h"
#include "support/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so those cases, like
// zero and negative values, fall back to 20. Both benchmarks take their run length from here,
// which keeps their CPU figures comparable.
int seconds() {
    const int fromEnv = qEnvironmentVariableIntValue("PELORA_RTC_BENCH_SECONDS");
    return fromEnv > 0 ? fromEnv : 20;
}

// Latencies of coded frames as they are painted, in ms, from the second second on.
struct LatencyLog {
    // The construction time is only a starting value: each benchmark overwrites it when media
    // begins to flow, since both the warm-up cut and the first-frame time are counted from it.
    qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    // Stays -1 until a frame is painted. A frame without a readable code sets it too, though it
    // adds no sample.
    qint64 firstFrameMs = -1;
    std::vector<double> samples;

    void frame(const QImage& image) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (firstFrameMs < 0) {
            firstFrameMs = now;
        }
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(image);
        if (code && now - startMs > 1000) {
            // The subtraction is done modulo 2^32 and then read as signed, so it survives a wrap
            // of the low 32 bits: with now at 5 and a capture stamp of 4294967290 the result is 11
            // ms. A stamp slightly ahead of now gives a small negative number, not one near four
            // billion.
            samples.push_back(double(qint32(quint32(now) - code->captureLow)));
        }
    }
};

// Takes its own copy because sorting reorders the values. The index is p times the count, rounded
// down and capped at the last element: with 10 samples, 0.5 picks index 5 (the sixth smallest),
// 0.95 picks index 9, and 1.0 would give 10 but is capped to 9. An empty list gives -1, the same
// "no value" mark as in Result.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The canvas handed to an engine as a plain QObject; Q_INTERFACES is what lets qobject_cast find
// the RtcFrameSink side of it. Having Q_OBJECT in a source file is why the moc output is included
// at the end.
class RecordingSink : public QObject, public RtcFrameSink {
    Q_OBJECT
    Q_INTERFACES(RtcFrameSink)
public:
    explicit RecordingSink(LatencyLog* log)
        : m_log(log) {}
    void presentFrame(const QImage& frame) override { m_log->frame(frame); }

private:
    // Not owned: it points into the logs array of BM_CallOverRelay, which is declared before the
    // engines and so outlives them.
    LatencyLog* m_log;
};

struct Result {
    double cpuPerClient = 0; // CPU seconds per client per wall second
    double medianMs = -1;
    double p95Ms = -1;
    double firstFrameMs = -1;
    size_t frames = 0;
};

// Both results outlive their benchmarks because printSummary compares them after the whole run. A
// benchmark that was filtered out or stopped early leaves its defaults here, with frames at 0.
Result g_direct;
Result g_relay;

void report(benchmark::State& state, const Result& r) {
    state.counters["cpu_per_client"] = r.cpuPerClient;
    state.counters["median_ms"] = r.medianMs;
    state.counters["p95_ms"] = r.p95Ms;
    state.counters["first_frame_ms"] = r.firstFrameMs;
    state.counters["frames"] = double(r.frames);
}

// The baseline: capture and playback pipelines linked directly, both ways, no relay.
void BM_DirectPipelines(benchmark::State& state) {
    for (auto _ : state) {
        QString error;
        gstrtc::missingElements(&error);
        LatencyLog logs[2];
        std::unique_ptr<gstrtc::Playback> playbacks[2];
        std::unique_ptr<gstrtc::Capture> captures[2];
        // Both playbacks are running with their stream added before a capture starts, so the first
        // packets already have somewhere to go.
        for (int i = 0; i < 2; ++i) {
            gstrtc::Playback::Callbacks pc;
            LatencyLog* log = &logs[i];
            pc.frame = [log](const QString&, QImage frame) {
                // Queued to the application object, so the log is written from the event loop run
                // by pumpEvents and not inside the pipeline's callback. The wait in that queue
                // counts towards the latency.
                QMetaObject::invokeMethod(qApp, [log, frame] { log->frame(frame); }, Qt::QueuedConnection);
            };
            pc.keyFrameWanted = [](const QString&) {};
            playbacks[i] = std::make_unique<gstrtc::Playback>(true, pc);
            playbacks[i]->start(&error);
            playbacks[i]->addStream(QStringLiteral("s"), &error);
        }
        const double cpuStart = processCpuSeconds();
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 2; ++i) {
            // The two sides are crossed: capture 0 feeds playback 1 and capture 1 feeds playback
            // 0. The start time set below therefore goes to the log of the receiving side, 1 - i.
            gstrtc::Playback* other = playbacks[1 - i].get();
            gstrtc::Capture::Callbacks cc;
            cc.rtp = [other](gstrtc::MediaKind kind, QByteArray packet) { other->push(kind, QStringLiteral("s"), packet); };
            cc.preview = [](QImage) {};
            captures[i] = std::make_unique<gstrtc::Capture>(true, true, cc);
            captures[i]->setPublisher(QString::number(i + 1), QString::number(i + 1));
            captures[i]->start(&error);
            captures[i]->setSending(true);
            logs[1 - i].startMs = QDateTime::currentMSecsSinceEpoch();
        }
        pumpEvents(seconds() * 1000);
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = double(QDateTime::currentMSecsSinceEpoch() - wallStart) / 1000.0;
        // The captures go first because their rtp callback pushes into the playbacks through a raw
        // pointer. CPU and wall time are already taken, so the teardown is not measured.
        captures[0].reset();
        captures[1].reset();
        std::vector<double> all = logs[0].samples;
        all.insert(all.end(), logs[1].samples.begin(), logs[1].samples.end());
        // The CPU time is that of the whole process, hence the division by two clients: 12 CPU
        // seconds over 20 wall seconds give 0.6, or 0.3 per client. Samples of both directions are
        // pooled, and the later first frame is the one reported.
        g_direct = Result{cpu / wall / 2, percentile(all, 0.5), percentile(all, 0.95),
                          double(std::max(logs[0].firstFrameMs - logs[0].startMs, logs[1].firstFrameMs - logs[1].startMs)),
                          all.size()};
    }
    report(state, g_direct);
}

// Two engines of the module over the in-process relay, each publishing and playing the other.
void BM_CallOverRelay(benchmark::State& state) {
    for (auto _ : state) {
        localsvc::LocalService service;
        if (!service.listen()) {
            state.SkipWithError("the local service did not listen");
            return;
        }
        const QUrl relay = *RtcRelayAddress::fromOrigin(service.origin());
        const QString room = QStringLiteral("bench_room");
        LatencyLog logs[2];
        std::unique_ptr<RtcEngine> engines[2];
        for (int i = 0; i < 2; ++i) {
            GstRtcOptions options;
            options.relayAddress = [relay]() -> QCoro::Task<QUrl> { co_return relay; };
            options.syntheticDevices = true;
            LatencyLog* log = &logs[i];
            options.makeCanvas = [log]() -> QObject* { return new RecordingSink(log); };
            engines[i] = GstRtcLibrary::createEngine(options);
            if (!engines[i]) {
                state.SkipWithError(qPrintable(GstRtcLibrary::lastError()));
                return;
            }
        }
        // Starts after the engines are created but before login and publishing, so connecting to
        // the relay is part of the measured CPU time.
        const double cpuStart = processCpuSeconds();
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        // Both sides log in and publish before either one plays, so the stream each asks for in
        // the next loop has already been published.
        for (int i = 0; i < 2; ++i) {
            RtcEngine& engine = *engines[i];
            runTask(engine.createEngine(RtcEngineProfile{service.rtcTokens().appId(), RtcScenario::StandardVideoCall, {}, false}));
            const QString user = QString::number(i + 1);
            const Json token = service.rtcTokens().issue(i + 1, room);
            runTask(engine.loginRoom(room, RtcUser{user, user},
                                     RtcRoomConfig{0, true, QString::fromStdString(token["token"].get<std::string>())}));
            runTask(engine.startPublishingStream(QStringLiteral("s_") + user));
        }
        for (int i = 0; i < 2; ++i) {
            int viewId = -1;
            runTask(engines[i]->createCanvasView([&viewId](int id) { viewId = id; }));
            // The view id comes through a callback, so events are pumped until it has replaced the
            // -1; startPlayingStream needs the real id for its canvas.
            while (viewId < 0) {
                pumpEvents(5);
            }
            // Set after the view exists and just before playing, so creating the canvas does not
            // count towards the first-frame time.
            logs[i].startMs = QDateTime::currentMSecsSinceEpoch();
            // The stream number 2 - i names the other side: engine 0 (user 1) plays s_2 and engine
            // 1 (user 2) plays s_1.
            runTask(engines[i]->startPlayingStream(QStringLiteral("s_") + QString::number(2 - i),
                                                   RtcCanvas{viewId, RtcViewMode::AspectFill}));
        }
        pumpEvents(seconds() * 1000);
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = double(QDateTime::currentMSecsSinceEpoch() - wallStart) / 1000.0;
        // The engines are destroyed before the logs are merged, and while the service they are
        // connected to still exists.
        for (auto& engine : engines) {
            engine.reset();
        }
        std::vector<double> all = logs[0].samples;
        all.insert(all.end(), logs[1].samples.begin(), logs[1].samples.end());
        // The relay runs in this process too, so its CPU time is shared out over the two clients
        // along with their own.
        g_relay = Result{cpu / wall / 2, percentile(all, 0.5), percentile(all, 0.95),
                         double(std::max(logs[0].firstFrameMs - logs[0].startMs, logs[1].firstFrameMs - logs[1].startMs)),
                         all.size()};
    }
    report(state, g_relay);
}

// One iteration is already a full run of seconds(), so the count is fixed to stop the library from
// repeating it. Real time is used because the main thread mostly waits while the media is handled.
BENCHMARK(BM_DirectPipelines)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CallOverRelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void printSummary() {
    if (g_relay.frames == 0) {
        return;
    }
    // With 0.42 s/s over the relay and 0.30 s/s linked directly the ratio is 1.40. It is -1 when
    // there is no baseline to divide by.
    const double ratio = g_direct.cpuPerClient > 0 ? g_relay.cpuPerClient / g_direct.cpuPerClient : -1;
    std::printf("\ncall over the relay: %zu frames painted, latency median %.0f ms (budget 150) p95 %.0f ms (250), "
                "first frame %.0f ms after play (1000)\n",
                g_relay.frames, g_relay.medianMs, g_relay.p95Ms, g_relay.firstFrameMs);
    std::printf("CPU per client: %.3f s/s over the relay, %.3f s/s linked directly: %.2fx (budget 1.5x) %s\n",
                g_relay.cpuPerClient, g_direct.cpuPerClient, ratio,
                g_relay.medianMs < 150 && g_relay.p95Ms < 250 && g_relay.firstFrameMs < 1000 && ratio <= 1.5
                    ? "within budgets"
                    : "OVER a budget");
}

} // namespace

// The platform must be chosen before QGuiApplication is constructed, as that is when Qt loads the
// platform plugin. A value already set in the environment is kept.
int main(int argc, char** argv) {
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

#include "rtc_call_bench.moc"

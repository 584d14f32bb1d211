// Start-up to the first shown window, and resident memory once it shows.
//
// Each iteration starts pelora_startup_child, the client's start linked like the client, so every sample is
// a fresh process: the benchmark notes CLOCK_MONOTONIC just before starting it, the child reports the same
// clock once its window's first frame is painted, then VmRSS after that first paint and whether that frame is
// one flat colour. The baseline is pelora_bare_window, a bare Qt Widgets window showing one line of text (a
// QLabel), built beside this benchmark and started the same way (a fresh process, the same environment and
// platform plugin); the ratios are taken against it. Budgets: first window within 1.25x of the bare one,
// resident memory within 1.6x, and the client's first frame already shows its first screen (not a
// blank window). Each is printed as "within" or "OVER".
//
// Runs once offscreen and once on the xcb platform; the xcb run needs a display (e.g. under xvfb-run) and
// reports an error without one. The benchmark stays connected to the display while it runs: an X server
// resets itself whenever its last client leaves (Xvfb does by default), and a reset running beside the
// next start would be measured with it.

#include "support/first_frame_probe.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

struct Sample {
    double ms = 0;
    double rssMb = 0;
    bool blank = false;
};

std::optional<Sample> runOnce(const char* self, bool baseline, const QString& platform, QString* error) {
    static QTemporaryDir profile; // an empty settings folder, the same for every run
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.path());
    QProcess child;
    child.setProcessEnvironment(env);
    const QString program = QString::fromLocal8Bit(self);
    const qint64 startNs = monotonicNs();
    const QString name =
        baseline ? QStringLiteral("pelora_bare_window") : QStringLiteral("pelora_startup_child");
    child.start(QFileInfo(program).dir().filePath(name), {});
    if (!child.waitForFinished(30000) || child.exitCode() != 0) {
        *error = QStringLiteral("child failed: %1 %2")
                     .arg(child.errorString(), QString::fromLocal8Bit(child.readAllStandardError()));
        return std::nullopt;
    }
    const QByteArray out = child.readAllStandardOutput();
    long long shownNs = 0;
    long long rssKb = 0;
    int blank = 0;
    const qsizetype at = out.indexOf("shown_ns=");
    if (at < 0 || std::sscanf(out.constData() + at, "shown_ns=%lld rss_kb=%lld blank=%d", &shownNs, &rssKb,
                              &blank) != 3) {
        *error = QStringLiteral("no report from the child: %1").arg(QString::fromLocal8Bit(out));
        return std::nullopt;
    }
    return Sample{double(shownNs - startNs) / 1e6, double(rssKb) / 1024.0, blank != 0};
}

const char* g_self = nullptr;

// A connection to the display held open, so the server does not reset between the started processes.
class DisplayHold {
public:
    DisplayHold()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~DisplayHold() { xcb_disconnect(m_connection); }
    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

private:
    xcb_connection_t* m_connection;
};

void BM_StartupToFirstWindow(benchmark::State& state) {
    const QString platform = state.range(0) == 0 ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    state.SetLabel(platform.toStdString());
    std::optional<DisplayHold> display;
    if (platform == QLatin1String("xcb")) {
        display.emplace();
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !display->ok()) {
            state.SkipWithError("no display for the xcb platform (run under xvfb-run)");
            return;
        }
    }
    double sumMs = 0, sumRss = 0, sumBaseMs = 0, sumBaseRss = 0, maxMs = 0, maxRss = 0;
    int runs = 0, blankFrames = 0, blankBaseFrames = 0;
    for (auto _ : state) {
        QString error;
        const auto base = runOnce(g_self, true, platform, &error);
        const auto real = base ? runOnce(g_self, false, platform, &error) : std::nullopt;
        if (!real) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(real->ms / 1000.0);
        sumMs += real->ms;
        sumRss += real->rssMb;
        sumBaseMs += base->ms;
        sumBaseRss += base->rssMb;
        maxMs = std::max(maxMs, real->ms);
        maxRss = std::max(maxRss, real->rssMb);
        blankFrames += real->blank ? 1 : 0;
        blankBaseFrames += base->blank ? 1 : 0;
        ++runs;
    }
    const double ratioMs = sumMs / sumBaseMs;
    const double ratioRss = sumRss / sumBaseRss;
    state.counters["first_window_ms"] = sumMs / runs;
    state.counters["first_window_ms_max"] = maxMs;
    state.counters["rss_MB"] = sumRss / runs;
    state.counters["rss_MB_max"] = maxRss;
    state.counters["baseline_ms"] = sumBaseMs / runs;
    state.counters["baseline_rss_MB"] = sumBaseRss / runs;
    state.counters["ratio_ms"] = ratioMs;
    state.counters["ratio_rss"] = ratioRss;
    state.counters["within_1.25x"] = ratioMs <= 1.25 ? 1 : 0;
    state.counters["within_1.6x_rss"] = ratioRss <= 1.6 ? 1 : 0;
    state.counters["blank_first_frames"] = blankFrames;
    state.counters["blank_baseline_frames"] = blankBaseFrames;
    std::printf("\n%s: first window %.1f ms = %.2fx the bare window's %.1f ms (budget 1.25x: %s)\n",
                qPrintable(platform), sumMs / runs, ratioMs, sumBaseMs / runs,
                ratioMs <= 1.25 ? "within" : "OVER");
    std::printf("%s: resident %.1f MB = %.2fx the bare window's %.1f MB (budget 1.6x: %s)\n",
                qPrintable(platform), sumRss / runs, ratioRss, sumBaseRss / runs,
                ratioRss <= 1.6 ? "within" : "OVER");
    std::printf("%s: first frame blank in %d of %d starts, the bare window's in %d (budget none: %s)\n\n",
                qPrintable(platform), blankFrames, runs, blankBaseFrames,
                blankFrames == 0 ? "within" : "OVER");
}
BENCHMARK(BM_StartupToFirstWindow)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

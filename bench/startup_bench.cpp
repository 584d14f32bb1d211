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

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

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
    std::vector<double> ms, rss, baseMs, baseRss, pairMs, pairRss;
    int blankFrames = 0, blankBaseFrames = 0;
    for (auto _ : state) {
        QString error;
        const auto base = runOnce(g_self, true, platform, &error);
        const auto real = base ? runOnce(g_self, false, platform, &error) : std::nullopt;
        if (!real) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(real->ms / 1000.0);
        ms.push_back(real->ms);
        rss.push_back(real->rssMb);
        baseMs.push_back(base->ms);
        baseRss.push_back(base->rssMb);
        pairMs.push_back(real->ms / base->ms);
        pairRss.push_back(real->rssMb / base->rssMb);
        blankFrames += real->blank ? 1 : 0;
        blankBaseFrames += base->blank ? 1 : 0;
    }
    const int runs = int(ms.size());
    const double maxMs = *std::max_element(ms.begin(), ms.end());
    const double maxRss = *std::max_element(rss.begin(), rss.end());
    // Each start is paired with the bare one just before it and the ratio is the median of the pairs: the
    // machine's speed drifts over a run, and one delayed start would move a mean by several per cent.
    const double medianMs = median(ms), medianRss = median(rss);
    const double medianBaseMs = median(baseMs), medianBaseRss = median(baseRss);
    const double ratioMs = median(pairMs);
    const double ratioRss = median(pairRss);
    state.counters["first_window_ms"] = medianMs;
    state.counters["first_window_ms_max"] = maxMs;
    state.counters["rss_MB"] = medianRss;
    state.counters["rss_MB_max"] = maxRss;
    state.counters["baseline_ms"] = medianBaseMs;
    state.counters["baseline_rss_MB"] = medianBaseRss;
    state.counters["ratio_ms"] = ratioMs;
    state.counters["ratio_rss"] = ratioRss;
    state.counters["within_1.25x"] = ratioMs <= 1.25 ? 1 : 0;
    state.counters["within_1.6x_rss"] = ratioRss <= 1.6 ? 1 : 0;
    state.counters["blank_first_frames"] = blankFrames;
    state.counters["blank_baseline_frames"] = blankBaseFrames;
    std::printf("\n%s: first window %.1f ms = %.2fx the bare window's %.1f ms (medians of %d pairs; budget 1.25x: %s)\n",
                qPrintable(platform), medianMs, ratioMs, medianBaseMs, runs,
                ratioMs <= 1.25 ? "within" : "OVER");
    std::printf("%s: resident %.1f MB = %.2fx the bare window's %.1f MB (budget 1.6x: %s)\n",
                qPrintable(platform), medianRss, ratioRss, medianBaseRss,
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
    ->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The gift panel with 500 gifts and 500 backpack entries, 640 x 420 offscreen, against the local service in a
// child process (this program with --load), so only the client's work counts. Every event the UI thread
// handles is timed (a slice: the longest one is the longest frame the user could see stall):
// - opening: the panel made and shown, the gifts and the backpack requested, answered, laid out and painted,
//   and the rewards that follow; the figure is each open's longest slice, its median over ten opens held to
//   the budget (the slowest is reported too: on a busy machine one preemption can land in any slice), the
//   benchmark's time the slices' sum;
// - switching tabs: one switch and a full repaint of the panel, synchronously, as one frame.
// Budget: 16 ms a frame for both. The baseline is the same panel over empty lists. The grid's cells painted
// per frame are counted: more than the viewport can show fails the benchmark, as does a budget passed.

#include "local_service/local_service.h"
#include "local_service/service_knobs.h"
#include "local_service/state_store.h"
#include "screens/live/live_gift_grid_view.h"
#include "screens/live/live_gift_panel.h"
#include "support/load_process.h"
#include "support/local_service_fixture.h"
#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kGpbViewer = 10002;
constexpr int kGpbItems = 500;
const QSize kGpbPanelSize(640, 420);
constexpr double kGpbFrameBudgetMs = 16.0;
constexpr int kGpbLoadTimeoutMs = 20'000;
// Real time left for the rewards' answer after the grid has painted, its slices counted too.
constexpr int kGpbSettleMs = 40;

Json gpbSeed() {
    return Json{{"users", Json::array({testkit::seedUser(kGpbViewer, QStringLiteral("bob"))})}};
}

Json gpbGift(int i) {
    static const char* const types[] = {"normal", "combo", "luxury"};
    return Json{{"id", 1000 + i},
                {"name", QStringLiteral("礼物名字也可以很长的第%1号").arg(i).toStdString()},
                {"icon", ""},
                {"price", i % 4 == 0 ? Json(i) : Json(i + 0.5)},
                {"giftType", types[i % 3]},
                {"animationType", "none"},
                {"animationUrl", nullptr},
                {"backpackOnly", false}};
}

// The load side: the service answering 500 gifts and 500 backpack entries ("full"), or its own empty lists
// ("empty"); "ok" once switched.
int gpbRunLoad(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    localsvc::LocalService service(localsvc::StateStore::fromJson(gpbSeed()));
    if (!service.listen()) {
        std::fprintf(stderr, "the local service did not listen\n");
        return 1;
    }
    Json gifts = Json::array();
    Json backpack = Json::array();
    for (int i = 0; i < kGpbItems; ++i) {
        gifts.push_back(gpbGift(i));
        backpack.push_back(Json{{"gift", gpbGift(kGpbItems + i)}, {"quantity", 1 + i * 7}});
    }
    return serveLoadCommands(app, service.port(), [&](const std::string& line) {
        service.knobs().clear();
        if (line == "full") {
            service.knobs().amendResult(testkit::LocalServiceFixture::route(QStringLiteral("/live/gifts")),
                                        gifts);
            service.knobs().amendResult(testkit::LocalServiceFixture::route(QStringLiteral("/live/backpack")),
                                        backpack);
        }
        std::printf("ok\n");
        std::fflush(stdout);
    });
}

// Times every event the UI thread handles from the event loop (nested sends count with their sender).
class GpbApp : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0 || !m_measuring) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer slice;
        slice.start();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        addSlice(double(slice.nsecsElapsed()) / 1e6);
        return handled;
    }

    void startMeasuring() {
        m_measuring = true;
        m_longestMs = 0;
        m_busyMs = 0;
    }
    void stopMeasuring() { m_measuring = false; }
    // Work the caller did itself, outside any event.
    void addSlice(double ms) {
        m_longestMs = std::max(m_longestMs, ms);
        m_busyMs += ms;
    }
    double longestMs() const { return m_longestMs; }
    double busyMs() const { return m_busyMs; }

private:
    int m_depth = 0;
    bool m_measuring = false;
    double m_longestMs = 0;
    double m_busyMs = 0;
};

GpbApp* g_app = nullptr;
QProcess* g_load = nullptr;
bool g_ok = true;
// Of the opens' longest frames: the median and the longest. Empty lists first, then full ones.
double g_openMedianMs[2] = {0, 0};
double g_openWorstMs[2] = {0, 0};
int g_mostPainted = 0;
int g_mostShown = 0;

bool gpbSwitchLoad(const char* mode) {
    g_load->write(mode);
    g_load->write("\n");
    g_load->waitForBytesWritten();
    return readLoadLine(*g_load, 10'000) == u"ok";
}

// Cells a viewport of the grid's height shows at most: its rows, one cut at each edge.
int gpbVisibleCellsAtMost(const LiveGiftGridView& grid) {
    const int rowStep = LiveGiftGridView::cellHeight + LiveGiftGridView::cellGap;
    return grid.columnCount() * (grid.viewport()->height() / rowStep + 2);
}

void gpbNotePainted(const LiveGiftGridView& grid) {
    g_mostPainted = std::max(g_mostPainted, int(grid.paintedCells().size()));
    g_mostShown = std::max(g_mostShown, gpbVisibleCellsAtMost(grid));
}

bool gpbPumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The panel made, shown and loaded, and the rewards' answer let in; false (with the reason) when it did not
// load.
bool gpbOpenOnce(int expected, bool full, QString& failure) {
    QElapsedTimer made;
    made.start();
    auto panel = std::make_unique<LiveGiftPanel>(nullptr);
    panel->resize(kGpbPanelSize);
    panel->show();
    g_app->addSlice(double(made.nsecsElapsed()) / 1e6);
    LiveGiftGridView* grid = panel->grid();
    const bool loaded = gpbPumpUntil(
        [&] {
            return !panel->loading() && grid->cells().size() == expected &&
                   (expected == 0 || !grid->paintedCells().isEmpty());
        },
        kGpbLoadTimeoutMs);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kGpbSettleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!loaded || panel->error()) {
        failure = panel->error().value_or(QStringLiteral("the panel did not load"));
        return false;
    }
    if (full) {
        gpbNotePainted(*grid);
    }
    return true;
}

// Each open's longest slice is its frame figure. One open before the measured ones pays what only the
// process's first panel pays (fonts, styles, the connection), as the room page has long paid it in the app.
void openPanel(benchmark::State& state, bool full) {
    const int expected = full ? kGpbItems : 0;
    QString failure;
    if (!gpbSwitchLoad(full ? "full" : "empty") || !gpbOpenOnce(expected, full, failure)) {
        state.SkipWithError(failure.isEmpty() ? "the load process did not switch its lists"
                                              : qPrintable(failure));
        return;
    }
    std::vector<double> longest;
    for (auto _ : state) {
        g_app->startMeasuring();
        const bool opened = gpbOpenOnce(expected, full, failure);
        g_app->stopMeasuring();
        QCoreApplication::processEvents();
        if (!opened) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        longest.push_back(g_app->longestMs());
        state.SetIterationTime(g_app->busyMs() / 1000);
    }
    std::sort(longest.begin(), longest.end());
    g_openMedianMs[full ? 1 : 0] = longest[longest.size() / 2];
    g_openWorstMs[full ? 1 : 0] = longest.back();
    state.counters["frame_median_ms"] = longest[longest.size() / 2];
    state.counters["frame_worst_ms"] = longest.back();
}

void BM_OpenEmptyPanel(benchmark::State& state) {
    openPanel(state, false);
}

void BM_OpenPanel500(benchmark::State& state) {
    openPanel(state, true);
}

// One tab switch and the repaint of the whole panel, as one frame.
void switchTabs(benchmark::State& state, bool full) {
    const int expected = full ? kGpbItems : 0;
    if (!gpbSwitchLoad(full ? "full" : "empty")) {
        state.SkipWithError("the load process did not switch its lists");
        return;
    }
    LiveGiftPanel panel(nullptr);
    panel.resize(kGpbPanelSize);
    panel.show();
    if (!gpbPumpUntil([&] { return !panel.loading() && panel.grid()->cells().size() == expected; },
                      kGpbLoadTimeoutMs)) {
        state.SkipWithError("the panel did not load");
        return;
    }
    int tab = 0;
    for (auto _ : state) {
        tab = 1 - tab;
        panel.switchTab(tab);
        panel.repaint();
        if (full) {
            gpbNotePainted(*panel.grid());
        }
    }
    if (panel.grid()->cells().size() != expected) {
        state.SkipWithError("the grid does not hold the tab's items");
    }
}

void BM_SwitchTabsEmptyPanel(benchmark::State& state) {
    switchTabs(state, false);
}

void BM_SwitchTabs500(benchmark::State& state) {
    switchTabs(state, true);
}

BENCHMARK(BM_OpenEmptyPanel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_OpenPanel500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_SwitchTabsEmptyPanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchTabs500)->Unit(benchmark::kMillisecond);

const char* gpbVerdict(bool within) {
    return within ? "within" : "OVER";
}

void gpbSummary(const TimingReporter::Times& times) {
    const double openEmptyMs = timeOf(times, "BM_OpenEmptyPanel/iterations:10/manual_time");
    const double openMs = timeOf(times, "BM_OpenPanel500/iterations:10/manual_time");
    const double switchEmptyMs = timeOf(times, "BM_SwitchTabsEmptyPanel");
    const double switchMs = timeOf(times, "BM_SwitchTabs500");
    if (openEmptyMs > 0 && openMs > 0) {
        const bool within = g_openMedianMs[1] < kGpbFrameBudgetMs;
        g_ok = g_ok && within;
        std::printf(
            "\nOpening with %d gifts and %d backpack entries: longest frame %.2f ms in the median open "
            "(%s the %.0f ms budget), %.2f ms in the slowest; with empty lists %.2f and %.2f ms; UI "
            "thread busy %.2f ms = %.2f x the empty panel's\n",
            kGpbItems, kGpbItems, g_openMedianMs[1], gpbVerdict(within), kGpbFrameBudgetMs, g_openWorstMs[1],
            g_openMedianMs[0], g_openWorstMs[0], openMs, openMs / openEmptyMs);
    } else {
        g_ok = false;
        std::printf("\nOpening was not measured\n");
    }
    if (switchEmptyMs > 0 && switchMs > 0) {
        const bool within = switchMs < kGpbFrameBudgetMs;
        const bool onlyVisible = g_mostPainted > 0 && g_mostPainted <= g_mostShown;
        g_ok = g_ok && within && onlyVisible;
        std::printf(
            "A tab switch with its repaint: %.2f ms = %.2f x the empty panel's (%s the %.0f ms budget); "
            "at most %d cells painted a frame, %d fit the viewport: %s\n",
            switchMs, switchMs / switchEmptyMs, gpbVerdict(within), kGpbFrameBudgetMs, g_mostPainted,
            g_mostShown, onlyVisible ? "only visible cells" : "WRONG");
    } else {
        g_ok = false;
        std::printf("Tab switches were not measured\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--load") {
        return gpbRunLoad(argc, argv);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    GpbApp app(argc, argv);
    g_app = &app;
    QProcess child;
    const QString origin = startLoadProcess(child, QCoreApplication::applicationFilePath());
    if (origin.isEmpty()) {
        return 1;
    }
    g_load = &child;
    int code = 1;
    {
        testkit::LocalServiceFixture::Options options;
        options.externalOrigin = origin;
        testkit::LocalServiceFixture fixture(gpbSeed(), options);
        if (fixture.start() && fixture.signIn(QStringLiteral("bob"))) {
            benchmark::Initialize(&argc, argv);
            TimingReporter reporter(gpbSummary);
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            code = g_ok ? 0 : 1;
        } else {
            std::fprintf(stderr, "bob could not sign in\n");
        }
    }
    stopLoadProcess(child);
    return code;
}

// A community's home showing a community with 1,000 sub-groups (half joined): the profile card, the
// content's header and the cards in view, laid out and painted once. Budget: 16 ms, one frame. The
// baseline is the same community with no sub-groups, so the ratio says what the sub-groups add.

#include "screens/community/community_home_screen.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>

namespace {

constexpr int kSubGroups = 1000;
constexpr int kPageWidth = 480;
constexpr int kPageHeight = 800;
constexpr double kBudgetMs = 16.0;

CommunityDetail makeDetail(int subGroups) {
    CommunityDetail detail;
    detail.id = 300;
    detail.name = QStringLiteral("山野社");
    detail.descript = QStringLiteral("爱爬山的人，周末一起出发");
    detail.ownerId = 1;
    detail.isCommunityAdmin = true;
    detail.announcement.groupId = 400;
    detail.announcement.latestMessage = QStringLiteral("周六早上七点集合");
    detail.announcement.latestSenderName = QStringLiteral("ann");
    for (int i = 0; i < subGroups; ++i) {
        CommunitySubGroup group;
        group.groupId = 1000 + i;
        group.name = QStringLiteral("路线规划 %1").arg(i);
        group.isJoined = i % 2 == 0;
        group.latestMessage = i % 3 == 0 ? QString() : QStringLiteral("明天去哪条线？");
        (group.isJoined ? detail.joinedSubGroups : detail.unjoinedSubGroups).append(group);
    }
    return detail;
}

struct Bench {
    CommunityDetail many = makeDetail(kSubGroups);
    CommunityDetail none = makeDetail(0);
    // No context: nothing is fetched while measuring, the page only shows what it is given.
    CommunityHomeScreen home{nullptr, 300};
    QImage canvas;

    Bench() {
        home.resize(kPageWidth, kPageHeight);
        home.show();
        QCoreApplication::processEvents();
        canvas = QImage(home.size() * home.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(home.devicePixelRatio());
    }

    void step(const CommunityDetail& detail) {
        home.showDetail(detail);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPainter painter(&canvas);
        home.render(&painter);
        // What the last step replaced goes now, not inside the next step.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

std::unique_ptr<Bench> g_bench;

Bench& bench() {
    if (!g_bench) {
        g_bench = std::make_unique<Bench>();
    }
    return *g_bench;
}

void BM_NoSubGroups(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.step(b.none);
    }
}

void BM_ThousandSubGroups(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.step(b.many);
    }
    state.counters["cards"] = double(b.home.cards().size());
}

BENCHMARK(BM_NoSubGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandSubGroups)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double baseline = timeOf(ms, "BM_NoSubGroups");
    const double step = timeOf(ms, "BM_ThousandSubGroups");
    std::printf("\n%d sub-groups, %dx%d page; budget %.0f ms to show the detail, lay it out and paint once\n",
                kSubGroups, kPageWidth, kPageHeight, kBudgetMs);
    if (step > 0 && baseline > 0) {
        std::printf("  %-22s %7.3f ms  = %5.2f x no sub-groups (%.3f ms)  (%s budget)\n",
                    "BM_ThousandSubGroups", step, step / baseline, baseline,
                    step <= kBudgetMs ? "within" : "OVER");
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
    g_bench.reset();
    return 0;
}

// The admin add page with 5,000 loaded members: a search applied (every member filtered against the text)
// and the list rebuilt, which makes widgets for the rows in view only, then one paint of the page. Budget:
// 16 ms, one frame. The baseline is the same step with no members loaded, so the ratio says what the
// members add on top of the page's fixed cost.

#include "screens/group/group_admin_add_screen.h"
#include "utils/paged_controller.h"
#include "widgets/member_list_item/member_row_list.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kMembers = 5000;
constexpr int kPageWidth = 480;
constexpr int kPageHeight = 800;
constexpr double kBudgetMs = 16.0;

std::vector<InvitePlayer> makeMembers() {
    std::mt19937 rng(17);
    std::vector<InvitePlayer> members;
    members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        InvitePlayer member;
        member.id = 10'000 + i;
        member.account = QStringLiteral("climber_%1").arg(rng() % 1'000'000);
        member.nickName = QStringLiteral("Rope Team %1").arg(i);
        if (i % 4 == 0) {
            member.hisNickName = QStringLiteral("Belayer %1").arg(i % 89);
        }
        member.role = i == 0 ? GroupAdminAddScreen::excludedRole : 1;
        members.push_back(member);
    }
    return members;
}

struct Bench {
    std::unique_ptr<GroupAdminAddScreen> page;
    QImage canvas;

    Bench() {
        GroupAdminAddScreen::Hooks hooks;
        // Group id 0: the page asks the service for nothing; the members are handed in below.
        page = std::make_unique<GroupAdminAddScreen>(0, QList<qint64>{10'001, 10'002}, std::move(hooks));
        page->resize(kPageWidth, kPageHeight);
        page->show();
        QCoreApplication::processEvents();
        canvas = QImage(page->size() * page->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(page->devicePixelRatio());
    }

    void load(bool withMembers) {
        page->pagedController().assignPage(withMembers ? makeMembers() : std::vector<InvitePlayer>{}, false,
                                           withMembers ? kMembers : 0);
        QCoreApplication::processEvents();
    }

    // One step as the user sees it: the text applied, the list rebuilt, the page painted.
    void step(const QString& text) {
        page->searchField()->setText(text);
        page->search();
        QPainter painter(&canvas);
        page->render(&painter);
    }
};

std::unique_ptr<Bench> g_bench;

Bench& bench() {
    if (!g_bench) {
        g_bench = std::make_unique<Bench>();
    }
    return *g_bench;
}

void run(benchmark::State& state, const QString& text, bool withMembers) {
    Bench& b = bench();
    b.load(withMembers);
    for (auto _ : state) {
        b.step(text);
        // The rows made by the step leave with deleteLater: gone before the next step, outside the timing.
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["listed"] = double(b.page->listedIds().size());
    state.counters["rowWidgets"] = double(b.page->list()->rowWidgets().size());
}

void BM_NoMembers(benchmark::State& state) {
    run(state, QStringLiteral("team 7"), false);
}

// About 110 members match: a viewport of rows built.
void BM_SearchSome(benchmark::State& state) {
    run(state, QStringLiteral("team 7"), true);
}

// A text nobody matches: every nickname and account is compared, the empty view shows.
void BM_SearchNone(benchmark::State& state) {
    run(state, QStringLiteral("zq"), true);
}

// A text every member matches: all 5,000 offered but two admins and the owner.
void BM_SearchAll(benchmark::State& state) {
    run(state, QStringLiteral("rope"), true);
}

BENCHMARK(BM_NoMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAll)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double baseline = timeOf(ms, "BM_NoMembers");
    std::printf("\n%d members, %dx%d px page; budget %.0f ms for a search, the rebuilt list and one paint\n",
                kMembers, kPageWidth, kPageHeight, kBudgetMs);
    for (const char* name : {"BM_SearchSome", "BM_SearchNone", "BM_SearchAll"}) {
        const double step = timeOf(ms, name);
        if (step > 0 && baseline > 0) {
            std::printf("  %-16s %7.3f ms  = %6.1f x no members (%.3f ms)  (%s budget)\n", name, step,
                        step / baseline, baseline, step <= kBudgetMs ? "within" : "OVER");
        }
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

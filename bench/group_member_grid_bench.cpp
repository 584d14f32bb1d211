// The member grid of a group with 5,000 members, inside a scroll area as on the settings page: a new state
// (filtering every member against the query, the tiles' height), the layout pass that follows and one paint
// of the visible part. Budget: 16 ms, one frame. The baseline is the same step with no members, so the ratio
// says what the members add on top of the widgets' fixed cost.

#include "configs/player_role_enum.h"
#include "screens/group/group_member_grid.h"
#include "widgets/local_search_bar.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kMembers = 5000;
constexpr int kPageWidth = 600;
constexpr int kPageHeight = 800;
constexpr double kBudgetMs = 16.0;

std::shared_ptr<const std::vector<InvitePlayer>> makeMembers() {
    std::mt19937 rng(11);
    auto members = std::make_shared<std::vector<InvitePlayer>>();
    members->reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        InvitePlayer member;
        member.id = 10'000 + i;
        member.account = QStringLiteral("member_%1").arg(rng() % 1'000'000);
        member.nickName = QStringLiteral("Hiker Number %1").arg(i);
        if (i % 3 == 0) {
            member.hisNickName = QStringLiteral("Trail crew %1").arg(i % 97);
        }
        member.avatar = QString(); // the person icon: no downloads while measuring
        members->push_back(member);
    }
    return members;
}

struct Bench {
    std::shared_ptr<const std::vector<InvitePlayer>> members = makeMembers();
    QHash<qint64, QString> remarks;
    QScrollArea page;
    GroupMemberGrid* grid = nullptr;
    QImage canvas;

    Bench() {
        for (int i = 0; i < kMembers; i += 10) {
            remarks.insert(10'000 + i, QStringLiteral("Remark for %1").arg(i));
        }
        GroupMemberGrid::Lookup lookup;
        lookup.remarkOf = [this](qint64 id) { return remarks.value(id); };
        lookup.displayName = [](const InvitePlayer& member) {
            return member.hisNickName.isEmpty() ? member.nickName : member.hisNickName;
        };
        grid = new GroupMemberGrid(std::move(lookup));
        page.setWidgetResizable(true);
        page.setWidget(grid);
        page.resize(kPageWidth, kPageHeight);
        page.show();
        QCoreApplication::processEvents();
        canvas =
            QImage(page.viewport()->size() * page.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(page.devicePixelRatio());
    }

    // Types `text` into the search field as a user would: a tap to start editing, then the keys.
    void type(const QString& text) {
        QLineEdit* field = grid->searchBar()->field();
        const QPointF at(4, 4);
        QMouseEvent press(QEvent::MouseButtonPress, at, field->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, field->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &release);
        field->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &erase);
        for (const QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &key);
        }
    }

    // One step as the page sees it: the new state, the layout requests it posts, the visible part painted.
    void step(const GroupMemberGrid::State& state) {
        grid->setState(state);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPainter painter(&canvas);
        page.viewport()->render(&painter);
    }

    GroupMemberGrid::State state(bool withMembers) const {
        // The owner's view: a removal badge on every other tile.
        return {withMembers ? members : nullptr, GroupMemberGrid::columnsForWidth(kPageWidth), true, 10'001,
                true, GroupRoleEnum::groupBuilder};
    }
};

// Made on first use, gone before the application is.
std::unique_ptr<Bench> g_bench;

Bench& bench() {
    if (!g_bench) {
        g_bench = std::make_unique<Bench>();
    }
    return *g_bench;
}

void run(benchmark::State& state, const QString& query, bool withMembers) {
    Bench& b = bench();
    b.type(query);
    if (b.grid->query() != query.trimmed()) {
        state.SkipWithError("the query did not reach the grid");
        return;
    }
    const GroupMemberGrid::State next = b.state(withMembers);
    for (auto _ : state) {
        b.step(next);
    }
    state.counters["shown"] = double(b.grid->shownMemberIds().size());
    state.counters["matched"] = double(b.grid->matchedCount());
}

void BM_NoMembers(benchmark::State& state) {
    run(state, QStringLiteral("7"), false);
}

// Most members match somewhere (the digit is in about two accounts in three): thousands of tiles.
void BM_QueryOverAll(benchmark::State& state) {
    run(state, QStringLiteral("7"), true);
}

// A query nobody matches: every field of every member, and every remark, is compared.
void BM_QueryNoMatch(benchmark::State& state) {
    run(state, QStringLiteral("zq"), true);
}

// No query, expanded: all 5,000 tiles and the add tile.
void BM_ExpandedNoQuery(benchmark::State& state) {
    run(state, QString(), true);
}

BENCHMARK(BM_NoMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOverAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedNoQuery)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double baseline = timeOf(ms, "BM_NoMembers");
    std::printf("\n%d members, %d px page; budget %.0f ms for a state, its layout and one paint\n", kMembers,
                kPageWidth, kBudgetMs);
    for (const char* name : {"BM_QueryOverAll", "BM_QueryNoMatch", "BM_ExpandedNoQuery"}) {
        const double step = timeOf(ms, name);
        if (step > 0 && baseline > 0) {
            std::printf("  %-20s %7.3f ms  = %6.1f x no members (%.3f ms)  (%s budget)\n", name, step,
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

// The live room's viewer list with 100 online members, as the host sees it (badges, three swipe actions per
// row, one open-row holder): from the sheet's construction with the members at hand to its first painted
// frame, layout included. Budget: 16 ms, one frame. The baseline is the same sheet with nobody else in the
// room, so the ratio says what the rows add to the sheet's fixed cost.

#include "repositories/live_repository.h"
#include "screens/live/live_viewer_list_sheet.h"
#include "widgets/live/live_swipe_action_tile.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kVlbMembers = 100;
constexpr int kVlbWidth = 420;
constexpr int kVlbHeight = 450; // half of a 900 px window
constexpr double kVlbBudgetMs = 16.0;

std::vector<RoomMember> vlbMembers(int count) {
    std::vector<RoomMember> members;
    for (int i = 0; i < count; ++i) {
        // Every tenth has no name, one has an id that is no number; avatars stay empty (no downloads).
        const QString id = i == 7 ? QStringLiteral("guest-7") : QString::number(20'000 + i);
        members.push_back(
            {id, i % 10 == 3 ? QString() : QStringLiteral("Viewer with a long name %1").arg(i), QString()});
    }
    return members;
}

QCoro::Task<std::vector<RoomMember>> vlbReady(std::vector<RoomMember> members) {
    co_return members;
}

QCoro::Task<bool> vlbDone() {
    co_return true;
}

struct VlbRoom {
    std::vector<RoomMember> members;
    QSet<QString> admins;
    QSet<QString> muted;
    QImage canvas{QSize(kVlbWidth, kVlbHeight), QImage::Format_ARGB32_Premultiplied};

    explicit VlbRoom(int count)
        : members(vlbMembers(count)) {
        for (int i = 0; i < count; i += 9) {
            admins.insert(QString::number(20'000 + i));
        }
        for (int i = 0; i < count; i += 5) {
            muted.insert(QString::number(20'000 + i));
        }
    }

    LiveViewerListSource source() const {
        LiveViewerListSource s;
        std::vector<RoomMember> listed = members;
        s.load = [listed] { return vlbReady(listed); };
        s.onlineCount = qint64(members.size()) + 1;
        s.canManage = true;
        s.isHost = true;
        s.myId = QStringLiteral("10001");
        s.isMuted = [this](const QString& id) { return muted.contains(id); };
        s.isRoomAdmin = [this](const QString& id) { return admins.contains(id); };
        s.moderate = [](LiveModerationAction, qint64, QString) { return vlbDone(); };
        s.setRoomAdmin = [](qint64, bool) { return vlbDone(); };
        s.openRoomAdmins = [] {};
        return s;
    }

    // One opening: the sheet, its members, the layout it posts and the first paint.
    int firstFrame() {
        QWidget window;
        window.resize(kVlbWidth, kVlbHeight);
        auto* sheet = new LiveViewerListSheet(source(), &window);
        sheet->setGeometry(0, 0, kVlbWidth, kVlbHeight);
        window.show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPainter painter(&canvas);
        window.render(&painter);
        return int(sheet->shownMembers().size());
    }
};

void run(benchmark::State& state, int count) {
    VlbRoom room(count);
    int shown = 0;
    for (auto _ : state) {
        shown = room.firstFrame();
    }
    if (shown != count) {
        state.SkipWithError("the members did not reach the list");
        return;
    }
    state.counters["rows"] = double(shown);
}

void BM_NobodyElse(benchmark::State& state) {
    run(state, 0);
}

void BM_HundredMembers(benchmark::State& state) {
    run(state, kVlbMembers);
}

BENCHMARK(BM_NobodyElse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredMembers)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double baseline = timeOf(ms, "BM_NobodyElse");
    const double hundred = timeOf(ms, "BM_HundredMembers");
    std::printf("\n%d members, %d x %d px sheet; budget %.0f ms to the first frame\n", kVlbMembers, kVlbWidth,
                kVlbHeight, kVlbBudgetMs);
    if (hundred > 0 && baseline > 0) {
        std::printf("  %-20s %7.3f ms  = %6.1f x nobody else (%.3f ms)  (%s budget)\n", "BM_HundredMembers",
                    hundred, hundred / baseline, baseline, hundred <= kVlbBudgetMs ? "within" : "OVER");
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
    return 0;
}

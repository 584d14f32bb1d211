// A live room holding 200 active red packets, every one counting down, so each second changes every row: the
// list sheet's one-second rebuild (the controller's ordering, the rows whose texts changed, and the layout it
// posts) and the pendant's one-second tick. Budgets: 8 ms for the list's rebuild, 1 ms for the pendant's
// tick. The clock is a manual one moved by a second between runs without firing timers, so only the measured
// call does the work.

#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_room_public_screen.h"
#include "live/live_wealth_registry.h"
#include "screens/live/live_red_packet_pendant.h"
#include "screens/live/live_red_packet_sheets.h"
#include "utils/async/manual_clock.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QApplication>

#include <cstdio>

namespace {

constexpr int kRpbPackets = 200;
constexpr int kRpbWidth = 420;
constexpr int kRpbHeight = 540; // 60 % of a 900 px window
constexpr double kRpbListBudgetMs = 8.0;
constexpr double kRpbPendantBudgetMs = 1.0;
constexpr qint64 kRpbStartMs = 1'750'000'000'000;

struct RpbRoom {
    ManualClock clock{kRpbStartMs};
    LiveImService im;
    LiveWealthRegistry wealth;
    LiveRoomController* room = nullptr;

    RpbRoom() {
        Clock::setInstance(&clock);
        room = LiveRoomController::viewer({im, wealth}, 1024);
        for (int i = 0; i < kRpbPackets; ++i) {
            // Opening from 10 minutes on, a second apart; a few follower-only, senders of their own.
            const nlohmann::ordered_json json{
                {"packetId", 1 + i},
                {"senderId", 20'000 + i},
                {"senderName", "Sender with a longer name " + std::to_string(i)},
                {"totalAmount", 10 + i % 7 * 0.5},
                {"totalCount", 10},
                {"remainCount", 1 + i % 10},
                {"followOnly", i % 3 == 0},
                {"status", 1},
                {"openRemainMs", 600'000 + i * 1000},
                {"expireRemainMs", 3'600'000}};
            room->publicScreen()->upsertRedPacket(LiveRedPacket::fromJson(json));
        }
    }
    ~RpbRoom() {
        // The controller deletes itself once its leave has run.
        room->dispose();
        Clock::setInstance(nullptr);
    }
};

// Made in main() while the application lives.
RpbRoom* g_rpbRoom = nullptr;

RpbRoom& rpbRoom() {
    return *g_rpbRoom;
}

void BM_ListRebuild(benchmark::State& state) {
    RpbRoom& world = rpbRoom();
    QWidget window;
    window.resize(kRpbWidth, kRpbHeight);
    auto* sheet = new LiveRedPacketListSheet(world.room, &window);
    sheet->setGeometry(0, 0, kRpbWidth, kRpbHeight);
    window.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (auto _ : state) {
        state.PauseTiming();
        world.clock.stall(1000);
        state.ResumeTiming();
        sheet->rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    if (sheet->rows().size() != kRpbPackets) {
        state.SkipWithError("the packets did not reach the list");
        return;
    }
    state.counters["rows"] = double(sheet->rows().size());
}

void BM_PendantTick(benchmark::State& state) {
    RpbRoom& world = rpbRoom();
    QWidget window;
    auto* pendant = new LiveRedPacketPendant(world.room, &window);
    window.show();
    QString label;
    for (auto _ : state) {
        state.PauseTiming();
        world.clock.stall(1000);
        state.ResumeTiming();
        pendant->refresh();
        label = pendant->label();
    }
    if (label.isEmpty() || pendant->badge() != kRpbPackets) {
        state.SkipWithError("the pendant shows no packet");
    }
}

BENCHMARK(BM_ListRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PendantTick)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double list = timeOf(ms, "BM_ListRebuild");
    const double pendant = timeOf(ms, "BM_PendantTick");
    std::printf("\n%d active packets, all counting down\n", kRpbPackets);
    if (list > 0) {
        std::printf("  %-16s %7.3f ms  (budget %.0f ms: %s)\n", "list rebuild", list, kRpbListBudgetMs,
                    list <= kRpbListBudgetMs ? "within" : "OVER");
    }
    if (pendant > 0) {
        std::printf("  %-16s %7.3f ms  (budget %.0f ms: %s)\n", "pendant tick", pendant, kRpbPendantBudgetMs,
                    pendant <= kRpbPendantBudgetMs ? "within" : "OVER");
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
    {
        RpbRoom room;
        g_rpbRoom = &room;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_rpbRoom = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}

// The open conversation's list under load: the first page shown from a store of 100,000 messages, an upsert
// into 5,000 listed messages, and the server's page 1 merged into 2,000. Each beside a baseline of the same
// run: the store's own page read, one plain copy of the list, the id merge alone.

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "repositories/chat_local_repository.h"
#include "support/conversation_world.h"
#include "support/in_memory_preferences.h"
#include "support/timing_reporter.h"
#include "utils/paged_controller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Baseline for BM_LoadInitialFromStore: the same 20-row page of the same store, read with no
// conversation around it. The page's size is checked so that a short or missing page is not timed
// as a fast one.
void BM_StorePageRead(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto page = runSync(w.store->fetchPage(7, 1, 20, kRoomKey));
        if (!page || page->items.size() != 20) {
            state.SkipWithError("wrong page");
        }
    }
}

// Times loadInitial alone, up to a filled list. The bare world() call keeps a first-use set-up of
// the shared world out of the loop, and each round gets a new Screen so that no round starts from
// a list already loaded.
void BM_LoadInitialFromStore(benchmark::State& state) {
    world();
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<Screen>();
        // The refresh of page 1 asks whether the screen still shows the room; nothing of the network runs.
        screen->active = false;
        state.ResumeTiming();
        runSync(screen->list.loadInitial());
        // The list runs newest first, so of 100,000 messages the one with id 100000 must lead the
        // 20 rows.
        if (screen->list.items()->size() != 20 || screen->list.items()->front().id != QStringLiteral("100000")) {
            state.SkipWithError("wrong first page");
        }
        state.PauseTiming();
        // Destroyed while the clock is paused, so the teardown is not counted as loading.
        screen.reset();
        state.ResumeTiming();
    }
}

void BM_CopyList5000(benchmark::State& state) {
    const std::vector<ChatMessage> listed = newestFirst(1, 5000);
    for (auto _ : state) {
        std::vector<ChatMessage> copy(listed);
        benchmark::DoNotOptimize(copy.data());
    }
}

// Edits one message already listed, over and over: the cost is finding and replacing a row among
// 5,000, not growing the list.
void BM_UpsertInto5000(benchmark::State& state) {
    // No store is open here: the upsert's own work alone (its write is handed off and runs later anyway).
    const std::shared_ptr<MessageLocalStore> store = world().store;
    // The store is shared with the other benchmarks, and the library may call this function
    // several times while it settles the iteration count, so every call that closes it must open
    // it again at the end.
    runSync(MessageLocalStore::close());
    Screen screen;
    screen.list.assignPage(newestFirst(1, 5000), false, 5000);
    // Id 2500 sits half-way down the 5,000 rows, so neither end of the list flatters the search.
    ChatMessage edited = message(2500);
    int round = 0;
    for (auto _ : state) {
        // A new text each round, so no upsert repeats the one before it.
        edited.text = QStringLiteral("edited %1").arg(++round);
        screen.module->upsertMessage(edited);
    }
    // An upsert of a listed id must replace its row; one that added a row instead would show here
    // as more than 5,000.
    if (screen.list.items()->size() != 5000) {
        state.SkipWithError("list changed size");
    }
    world().store = runSync(MessageLocalStore::openForUser(7));
}

// Baseline for the page 1 merge. Ids 1991 to 2010 against 1 to 2000: ten overlap and ten are new,
// so both cases of the merge are exercised.
void BM_MergeIdsOnly(benchmark::State& state) {
    const std::vector<ChatMessage> shown = newestFirst(1, 2000);
    const std::vector<ChatMessage> page = newestFirst(1991, 2010);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChatLocalRepository::mergeMessagesById(shown, page));
    }
}

// Unlike the baseline, the page (1981 to 2000) holds only ids already shown, under five rows with
// local ids that the page does not contain.
void BM_MergePage1Into2000(benchmark::State& state) {
    std::vector<ChatMessage> shown = newestFirst(1, 2000);
    for (int i = 0; i < 5; ++i) {
        ChatMessage pending = message(3000 + i);
        pending.id = QStringLiteral("local_p%1").arg(i);
        // Each goes in at the front, so local_p4 ends up first and the list stays newest first.
        shown.insert(shown.begin(), pending);
    }
    const std::vector<ChatMessage> page = newestFirst(1981, 2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RoomTimeline::mergePage1(shown, page));
    }
}

BENCHMARK(BM_StorePageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInitialFromStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyList5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertInto5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeIdsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePage1Into2000)->Unit(benchmark::kMillisecond);

// Sets each step beside its baseline. The verdict compares the step's own time with its budget,
// the limit itself counting as within; the ratio is only informative. A step of 0.5 ms over a
// baseline of 0.1 ms prints 5.0 x and is within a 1 ms budget.
void printSummary(const TimingReporter::Times& ms) {
    struct Row {
        const char* name;
        const char* baseline;
        double budgetMs;
    };
    std::printf("\n");
    for (const Row& row : {Row{"BM_LoadInitialFromStore", "BM_StorePageRead", 20.0},
                           Row{"BM_UpsertInto5000", "BM_CopyList5000", 1.0},
                           Row{"BM_MergePage1Into2000", "BM_MergeIdsOnly", 2.0}}) {
        const double step = timeOf(ms, row.name);
        const double base = timeOf(ms, row.baseline);
        // Both times must be above zero, which also guards the division.
        if (step > 0 && base > 0) {
            std::printf("  %-24s %8.3f ms = %5.1f x %-18s (budget %.0f ms: %s)\n", row.name, step, step / base,
                        row.baseline, row.budgetMs, step <= row.budgetMs ? "within" : "OVER");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Nothing is painted here, so the core application is enough; it must exist before any
    // benchmark runs an event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

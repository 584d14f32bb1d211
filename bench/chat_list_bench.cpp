// The chat list following a store change with 5,000 rooms: the store notifies, the panel reads the display
// list again, the room list re-models its rows and the visible tiles are painted. Budget: 10 ms. The
// baseline is the store's own sort of the same rooms, so the ratio says what the list adds on top of the
// store's work.
//
// Then 100,000 rooms once through (a user may really have them; the room list is not paged): each step's
// time on the UI thread, the longest of them (budget ~100 ms, so the window keeps repainting) and the
// resident memory the list costs (budget 300 MB), read from /proc/self/statm after malloc_trim.

#include "platform/preferences.h"
#include "repositories/chat_repository.h"
#include "services/chat_rooms_cache_service.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/chat_list/chat_list_widget.h"

#include "support/quiet_local_repository.h"
#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kRooms = 5000;

QList<ChatRoom> makeRooms(qint64 now, int count = kRooms) {
    std::mt19937 rng(7);
    QList<ChatRoom> rooms;
    rooms.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatRoom r;
        r.id = QString::number(1000 + i);
        r.type = i % 3 == 0 ? ChatType::group : ChatType::direct;
        r.name = QStringLiteral("Room number %1").arg(i);
        r.lastMessage = QStringLiteral("the last thing somebody said in room %1").arg(i);
        r.lastMessageTime = QDateTime::fromMSecsSinceEpoch(now - qint64(rng() % 86'400'000));
        r.unreadCount = int(rng() % 5);
        r.isPinned = rng() % 50 == 0;
        r.directRelationKind = r.type == ChatType::direct ? int(1 + rng() % 2) : 0;
        rooms.push_back(r);
    }
    return rooms;
}

struct Bench {
    ScopedManualClock clock;
    QList<ChatRoom> rooms = makeRooms(clock->nowMs());
    std::unique_ptr<ChatStore> store;
    std::unique_ptr<ChatListPanel> panel;
    QImage canvas;

    Bench() {
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        ChatStore::Services services;
        const QList<ChatRoom> answer = rooms;
        services.fetchChatRooms = [answer]() -> QCoro::Task<ApiResponse<QList<ChatRoom>>> {
            ApiResponse<QList<ChatRoom>> r;
            r.success = true;
            r.result = answer;
            co_return r;
        };
        services.localRepository = std::make_shared<QuietLocalRepository>();
        services.setDesiredGroupIds = [](const std::vector<qint64>&) {};
        store = std::make_unique<ChatStore>(std::move(services));
        QCoro::Task<> fill = store->refreshChatRooms();
        ChatListWidget::Services none;
        panel = std::make_unique<ChatListPanel>(store.get(), none);
        panel->resize(360, 800);
        panel->show();
        QCoreApplication::processEvents();
        canvas = QImage(panel->list()->viewport()->size() * panel->devicePixelRatio(),
                        QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(panel->devicePixelRatio());
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_StoreSort(benchmark::State& state) {
    const QList<ChatRoom>& rooms = bench().rooms;
    for (auto _ : state) {
        QList<ChatRoom> sorted = ChatStore::sortRooms(QList<ChatRoom>(rooms.begin(), rooms.end()));
        benchmark::DoNotOptimize(sorted.data());
    }
}

// A hub-like change of one room (a new name) and what the list does with it.
void BM_ChangeRemodelRepaint(benchmark::State& state) {
    Bench& b = bench();
    int step = 0;
    for (auto _ : state) {
        const ChatRoom& target = b.store->chatRooms()[step % 100];
        b.store->setRoomName(target.id, QStringLiteral("Renamed %1").arg(++step));
        if (b.panel->list()->params().chatRooms.size() != b.store->chatRooms().size()) {
            state.SkipWithError("the list did not follow the store");
            break;
        }
        QPainter painter(&b.canvas);
        b.panel->list()->viewport()->render(&painter);
    }
}

// Painting the visible tiles alone.
void BM_RepaintOnly(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        QPainter painter(&b.canvas);
        b.panel->list()->viewport()->render(&painter);
    }
}

BENCHMARK(BM_StoreSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeRemodelRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintOnly)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double sort = timeOf(ms, "BM_StoreSort");
    std::printf("\n%d rooms; budget 10 ms for a change, re-model and repaint\n", kRooms);
    for (const char* name : {"BM_ChangeRemodelRepaint", "BM_RepaintOnly"}) {
        const double step = timeOf(ms, name);
        if (step > 0 && sort > 0) {
            std::printf("  %-24s %7.2f ms  = %5.2f x the store's sort  (%s budget)\n", name, step,
                        step / sort, step <= 10.0 ? "within" : "OVER");
        }
    }
}

// ---- 100,000 rooms

constexpr int kManyRooms = 100'000;

// Resident memory in MB, with the freed heap handed back first so it counts what is held.
double residentMb() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What the heap holds in MB (every arena), without the freed pages an arena keeps for later.
double heapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Step {
    const char* name;
    double ms;
};

QCoro::Task<> readInto(std::shared_ptr<nlohmann::ordered_json> list, QList<ChatRoom>* rooms, bool* read) {
    QCoro::Task<QList<ChatRoom>> reading = ChatRepository::readRoomList(std::move(list));
    *rooms = co_await std::move(reading);
    *read = true;
}

template <typename Work> double timed(Work&& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Starts `work`, then runs the event loop until `done`: the longest stretch the UI thread spent at once.
template <typename Work, typename Done> double longestStretch(Work&& work, Done&& done) {
    double longest = timed(work);
    while (!done()) {
        longest = std::max(longest, timed([] { QCoreApplication::processEvents(); }));
    }
    return longest;
}

void manyRooms() {
    ScopedManualClock clock;
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    const double before = residentMb();
    const double heapBefore = heapInUseMb();
    std::vector<Step> steps;

    // The service's answer as the repository reads it: parsed on a worker (so in that thread's heap).
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    {
        const QList<ChatRoom> made = makeRooms(clock->nowMs(), kManyRooms);
        std::thread parser([&] {
            for (const ChatRoom& room : made) {
                answer.push_back(room.toJson());
            }
        });
        parser.join();
    }
    // Read by the repository in slices, the event loop running between them: the longest slice is the
    // stretch that counts.
    QList<ChatRoom> rooms;
    bool read = false;
    double slices = 0;
    double longestSlice = timed([&] {
        QCoro::Task<> reading =
            readInto(std::make_shared<nlohmann::ordered_json>(std::move(answer)), &rooms, &read);
    });
    slices += longestSlice;
    while (!read) {
        const double slice = timed([] { QCoreApplication::processEvents(); });
        slices += slice;
        longestSlice = std::max(longestSlice, slice);
    }
    std::printf("\n%d rooms read from the answer's JSON in %.1f ms, in slices of %lld\n", kManyRooms, slices,
                static_cast<long long>(ChatRepository::roomsPerSlice));
    steps.push_back({"read the answer: longest slice", longestSlice});

    auto answers = std::make_shared<QList<ChatRoom>>(std::move(rooms));
    ChatStore::Services services;
    services.fetchChatRooms = [answers]() -> QCoro::Task<ApiResponse<QList<ChatRoom>>> {
        ApiResponse<QList<ChatRoom>> r;
        r.success = true;
        r.result = *answers;
        co_return r;
    };
    services.localRepository = std::make_shared<QuietLocalRepository>();
    services.setDesiredGroupIds = [](const std::vector<qint64>&) {};
    auto store = std::make_unique<ChatStore>(std::move(services));
    // The merge and sort of a long list run on a worker: the stretches around them count.
    const auto refreshed = [&] { return !store->isRefreshingChatRooms(); };
    steps.push_back({"first refresh (merge, sort)",
                     longestStretch([&] { QCoro::Task<> r = store->refreshChatRooms(); }, refreshed)});
    steps.push_back(
        {"second refresh", longestStretch([&] { QCoro::Task<> r = store->refreshChatRooms(); }, refreshed)});
    steps.push_back(
        {"display list", timed([&] { benchmark::DoNotOptimize(store->displayChatRooms().size()); })});
    steps.push_back({"rooms cache write",
                     timed([&] { ChatRoomsCacheService::instance().write(7, store->chatRooms()); })});
    steps.push_back({"rooms cache read", timed([&] {
                         ChatRoomsCacheService::instance().resetInstance();
                         benchmark::DoNotOptimize(ChatRoomsCacheService::instance().read(7));
                     })});

    ChatListWidget::Services none;
    std::unique_ptr<ChatListPanel> panel;
    steps.push_back({"panel: first rows", timed([&] {
                         panel = std::make_unique<ChatListPanel>(store.get(), none);
                         panel->resize(360, 800);
                         panel->show();
                         QCoreApplication::processEvents();
                     })});
    QImage canvas(panel->list()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    steps.push_back({"one room renamed, list follows, repaint", timed([&] {
                         store->setRoomName(store->chatRooms()[kManyRooms / 2].id, QStringLiteral("Renamed"));
                         QPainter painter(&canvas);
                         panel->list()->viewport()->render(&painter);
                     })});
    steps.push_back({"a room moves to the top (new message), repaint", timed([&] {
                         ChatRoom moved = store->chatRooms()[kManyRooms - 1];
                         moved.lastMessage = QStringLiteral("news");
                         moved.lastMessageTime = QDateTime::fromMSecsSinceEpoch(clock->nowMs() + 1000);
                         store->upsertRoom(moved);
                         QPainter painter(&canvas);
                         panel->list()->viewport()->render(&painter);
                     })});
    steps.push_back(
        {"the delayed cache write", timed([&] { clock->advance(ChatStore::cacheWriteDelayMs); })});
    answers->clear();
    const double after = residentMb();
    const double heapAfter = heapInUseMb();

    std::printf("\n%d rooms, each step one stretch of the UI thread (budget ~100 ms):\n", kManyRooms);
    double longest = 0;
    for (const Step& step : steps) {
        std::printf("  %-48s %9.1f ms\n", step.name, step.ms);
        longest = std::max(longest, step.ms);
    }
    std::printf("  longest stretch %.1f ms (%s)\n", longest, longest <= 100.0 ? "within" : "OVER");
    std::printf("  resident: %.1f MB before, %.1f MB with the list shown: %.1f MB, %.0f bytes a room (budget "
                "300 MB: %s)\n",
                before, after, after - before, (after - before) * 1024.0 * 1024.0 / kManyRooms,
                after - before <= 300.0 ? "within" : "OVER");
    std::printf(
        "  heap in use: %.1f MB more, %.0f bytes a room (the rest of the resident growth is freed memory\n"
        "  the parsing thread's heap keeps for its next reply)\n",
        heapAfter - heapBefore, (heapAfter - heapBefore) * 1024.0 * 1024.0 / kManyRooms);
    // The static bench of the benchmarks above is torn down after the application at exit, which crashes:
    // what was printed must be out by then.
    std::fflush(stdout);
    panel.reset();
    store.reset();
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
    if (!qEnvironmentVariableIsSet("PELORA_BENCH_SKIP_MANY_ROOMS")) {
        manyRooms();
    }
    return 0;
}

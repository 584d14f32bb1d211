// The chat list's refresh with 5,000 rooms: the service's page merged into the store's list (with counts the
// hub raised meanwhile) and sorted. Budget: 20 ms. The baseline is one plain copy of the same list, the one
// copy a change is allowed, so the ratio says how much the merge and sort add on top of it.

#include "platform/preferences.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"

#include "support/quiet_local_repository.h"
#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kRooms = 5000;

struct Lists {
    QList<ChatRoom> local;
    QList<ChatRoom> server;
};

ChatRoom room(int i, qint64 timeMs, int unread, std::mt19937& rng) {
    ChatRoom r;
    r.id = QString::number(1000 + i);
    r.type = i % 3 == 0 ? ChatType::group : ChatType::direct;
    r.name = QStringLiteral("Room number %1").arg(i);
    r.avatar = QStringLiteral("https://media.example.test/avatars/%1.png").arg(i);
    r.lastMessage = QStringLiteral("the last thing somebody said in room %1").arg(i);
    r.lastMessageTime = QDateTime::fromMSecsSinceEpoch(timeMs);
    r.unreadCount = unread;
    r.isPinned = rng() % 50 == 0;
    r.directRelationKind = r.type == ChatType::direct ? 1 : 0;
    return r;
}

// The store holds yesterday's order; the service lists the same rooms with newer previews for a tenth of
// them, in its own order, plus a few new rooms.
Lists makeLists(qint64 now) {
    std::mt19937 rng(42);
    Lists lists;
    lists.local.reserve(kRooms);
    for (int i = 0; i < kRooms; ++i) {
        lists.local.push_back(room(i, now - qint64(rng() % 86'400'000), int(rng() % 4), rng));
    }
    lists.server = lists.local;
    for (int i = 0; i < kRooms; i += 10) {
        lists.server[i].lastMessageTime = QDateTime::fromMSecsSinceEpoch(now - qint64(rng() % 1000));
        lists.server[i].unreadCount += 1;
    }
    std::shuffle(lists.server.begin(), lists.server.end(), rng);
    for (int i = 0; i < 20; ++i) {
        lists.server.push_back(room(kRooms + i, now - 5000, 1, rng));
    }
    return lists;
}

struct Bench {
    ScopedManualClock clock;
    Lists lists = makeLists(clock->nowMs());
    std::unique_ptr<ChatStore> store;

    Bench() {
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        ChatStore::Services services;
        // The first answer fills the empty store with yesterday's list; every later one is today's page.
        auto answers = std::make_shared<std::vector<QList<ChatRoom>>>(
            std::vector<QList<ChatRoom>>{lists.server, lists.local});
        services.fetchChatRooms = [answers]() -> QCoro::Task<ApiResponse<QList<ChatRoom>>> {
            ApiResponse<QList<ChatRoom>> r;
            r.success = true;
            r.result = answers->back();
            if (answers->size() > 1) {
                answers->pop_back();
            }
            co_return r;
        };
        services.localRepository = std::make_shared<QuietLocalRepository>();
        services.setDesiredGroupIds = [](const std::vector<qint64>&) {};
        store = std::make_unique<ChatStore>(std::move(services));
        // Hub messages raised the counts of every 7th room since the last refresh.
        for (int i = 0; i < kRooms; i += 7) {
            const ChatRoom& r = lists.local[i];
            store->setLastMessageId(ChatStore::storeRoomKey(r), QStringLiteral("m-%1").arg(i));
        }
        QCoro::Task<> fill = store->refreshChatRooms();
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_CopyRoomList(benchmark::State& state) {
    const QList<ChatRoom>& local = bench().lists.local;
    for (auto _ : state) {
        QList<ChatRoom> copy(local.begin(), local.end());
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_MergeAndSort(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        QList<ChatRoom> merged = b.store->mergeChatRooms(b.lists.local, b.lists.server);
        benchmark::DoNotOptimize(merged.data());
    }
}

// The whole refresh as the store runs it: answer, reconcile with the local store, merge, sort, revision,
// hub groups, notification.
void BM_Refresh(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        QCoro::Task<> refresh = b.store->refreshChatRooms();
        benchmark::DoNotOptimize(b.store->chatRoomsRevision());
        if (b.store->isRefreshingChatRooms()) {
            state.SkipWithError("the refresh did not finish at once");
            break;
        }
    }
}

void BM_SortOnly(benchmark::State& state) {
    const QList<ChatRoom>& server = bench().lists.server;
    for (auto _ : state) {
        QList<ChatRoom> sorted = ChatStore::sortRooms(QList<ChatRoom>(server.begin(), server.end()));
        benchmark::DoNotOptimize(sorted.data());
    }
}

BENCHMARK(BM_CopyRoomList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

// Each step's time against the plain copy and against the 20 ms budget.
void printSummary(const TimingReporter::Times& ms) {
    const double copy = timeOf(ms, "BM_CopyRoomList");
    std::printf("\n%d rooms; budget 20 ms for merge and sort\n", kRooms);
    for (const char* name : {"BM_SortOnly", "BM_MergeAndSort", "BM_Refresh"}) {
        const double step = timeOf(ms, name);
        if (step > 0 && copy > 0) {
            std::printf("  %-16s %7.2f ms  = %5.1f x one plain copy  (%s budget)\n", name, step, step / copy,
                        step <= 20.0 ? "within" : "OVER");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

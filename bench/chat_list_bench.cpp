// The chat list following a store change with 5,000 rooms: the store notifies, the panel reads the display
// list again, the room list re-models its rows and the visible tiles are painted. Budget: 10 ms. The
// baseline is the store's own sort of the same rooms, so the ratio says what the list adds on top of the
// store's work.

#include "platform/preferences.h"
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

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int kRooms = 5000;

QList<ChatRoom> makeRooms(qint64 now) {
    std::mt19937 rng(7);
    QList<ChatRoom> rooms;
    rooms.reserve(kRooms);
    for (int i = 0; i < kRooms; ++i) {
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

// The open conversation's message list as it is drawn: the first page of a room of 100,000 stored messages
// loaded and painted as a full viewport, scrolling through 2,000 loaded messages frame by frame, and an
// older page appended to 2,000 messages against the same page appended to 20 (the rows on screen must not
// move). Beside baselines of the same run: the store's own page read and an empty paint of the viewport.
// Then the painted list itself: one own message's acknowledgement changing, up to its row repainted, in
// 10,000 shown rows against 100 (the cost must not grow with the rows), and a full viewport painted.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "support/conversation_world.h"
#include "support/timing_reporter.h"

#include "conversation/modules/chat_scroll_controller.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "widgets/message_bubble/message_list_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const QSize kViewport(720, 900);

// A window holding the conversation's list view over one screen's paged list.
struct Shown {
    Screen screen;
    ChatScrollController scroll;
    QWidget window;
    ChatDetailMessageList* view = nullptr;

    Shown() {
        ChatDetailMessageList::Inputs inputs;
        inputs.timeline = screen.timeline;
        inputs.scrollController = &scroll;
        inputs.onResend = [](const QString&, bool) {};
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ChatDetailMessageList(inputs);
        layout->addWidget(view);
        window.resize(kViewport);
        window.show();
        QCoreApplication::processEvents();
    }

    // Paints the list's viewport now, as a frame does.
    void paint() { view->listView()->viewport()->repaint(); }
};

void BM_StorePageRead(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto page = runSync(w.store->fetchPage(7, 1, 20, kRoomKey));
        if (!page || page->items.size() != 20) {
            state.SkipWithError("wrong page");
        }
    }
}

void BM_EmptyPaint(benchmark::State& state) {
    QWidget window;
    window.resize(kViewport);
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window.repaint();
    }
}

void BM_LoadInitialToPaintedViewport(benchmark::State& state) {
    world();
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<Shown>();
        // The refresh of page 1 asks whether the screen still shows the room; nothing of the network runs.
        shown->screen.active = false;
        state.ResumeTiming();
        runSync(shown->screen.list.loadInitial());
        shown->paint();
        if (shown->view->listView()->count() != 20 || shown->view->listView()->distanceFromNewest() != 0 ||
            shown->view->listView()->contentHeight() < kViewport.height()) {
            state.SkipWithError("the first page does not fill the viewport at the newest end");
        }
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
}

void BM_ScrollFrameThrough2000(benchmark::State& state) {
    Shown shown;
    shown.screen.list.assignPage(newestFirst(1, 2000), true, 2000);
    MessageListView* list = shown.view->listView();
    const int bottom = list->contentHeight() - kViewport.height();
    int at = 0;
    for (auto _ : state) {
        at = (at + 96) % bottom;
        shown.scroll.jumpTo(at);
        shown.paint();
    }
    if (list->distanceFromNewest() != qRound(shown.scroll.offset())) {
        state.SkipWithError("the view does not follow the scroll position");
    }
}

// Appends the next older page to `count` listed messages while the user reads in the middle.
void appendOlder(benchmark::State& state, qint64 count) {
    const std::vector<ChatMessage> base = newestFirst(50000 - count + 1, 50000);
    const std::vector<ChatMessage> older = newestFirst(50000 - count - 19, 50000 - count);
    Shown shown;
    MessageListView* list = shown.view->listView();
    for (auto _ : state) {
        state.PauseTiming();
        shown.screen.list.assignPage(base, true, int(count) + 20);
        shown.scroll.jumpTo(std::min<double>(400, list->contentHeight() - kViewport.height()));
        shown.paint();
        const QString anchor = list->itemAt(int(count) / 2)->message.id;
        const QRect before = list->rowRect(anchor);
        state.ResumeTiming();
        shown.screen.list.appendAll(older);
        shown.paint();
        state.PauseTiming();
        if (list->count() != int(count) + 20 || list->rowRect(anchor) != before) {
            state.SkipWithError("appending an older page moved the rows on screen");
        }
        state.ResumeTiming();
    }
}

void BM_AppendOlderPageTo20(benchmark::State& state) {
    appendOlder(state, 20);
}

void BM_AppendOlderPageTo2000(benchmark::State& state) {
    appendOlder(state, 2000);
}

// A window holding the painted list alone, with `count` rows of own and received messages; every own
// message carries its acknowledgement, as the conversation hands them in.
struct ShownRows {
    QWidget window;
    MessageListView* view = nullptr;
    QList<ChatMessageItem> items;

    explicit ShownRows(qint64 count) {
        view = new MessageListView(MessageViewContext{}, &window);
        window.resize(kViewport);
        view->setGeometry(window.rect());
        window.show();
        for (const ChatMessage& message : newestFirst(1, count)) {
            ChatMessageItem item;
            item.message = message;
            if (message.isMe) {
                item.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::sent);
            }
            items.append(item);
        }
        view->setItems(items);
        QCoreApplication::processEvents();
        view->viewport()->repaint();
    }
};

// One own message on screen goes sent -> delivered (and back, every other round); its row is laid out again
// and repainted now, as the frame after the change would.
void rowChange(benchmark::State& state, qint64 count) {
    ShownRows shown(count);
    MessageListView* list = shown.view;
    const ChatMessageItem* own = nullptr;
    for (const ChatMessageItem& item : std::as_const(shown.items)) {
        if (item.ackStatus) {
            own = &item;
            break;
        }
    }
    const QString id = own->message.id;
    const int made = list->layoutsMade();
    qint64 rounds = 0;
    for (auto _ : state) {
        own->ackStatus->setValue(rounds % 2 ? MessageAckStatus::sent : MessageAckStatus::delivered);
        list->viewport()->repaint(list->rowRect(id));
        ++rounds;
    }
    if (list->layoutsMade() != made + rounds) {
        state.SkipWithError("a row's change laid out other rows too");
    }
}

void BM_RowChangeIn100(benchmark::State& state) {
    rowChange(state, 100);
}

void BM_RowChangeIn10000(benchmark::State& state) {
    rowChange(state, 10000);
}

// The viewport at the newest end of 10,000 shown rows painted whole, layouts made.
void BM_FullViewportPaint(benchmark::State& state) {
    ShownRows shown(10000);
    const int made = shown.view->layoutsMade();
    for (auto _ : state) {
        shown.view->viewport()->repaint();
    }
    if (shown.view->distanceFromNewest() != 0 || shown.view->layoutsMade() != made) {
        state.SkipWithError("the paint left the newest end or laid rows out again");
    }
}

BENCHMARK(BM_StorePageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInitialToPaintedViewport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrameThrough2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOlderPageTo20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOlderPageTo2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowChangeIn100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowChangeIn10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullViewportPaint)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    struct Row {
        const char* name;
        const char* baseline;
        double budgetMs;
    };
    std::printf("\n");
    for (const Row& row : {Row{"BM_LoadInitialToPaintedViewport", "BM_StorePageRead", 30.0},
                           Row{"BM_ScrollFrameThrough2000", "BM_EmptyPaint", 8.0},
                           Row{"BM_AppendOlderPageTo2000", "BM_AppendOlderPageTo20", 0}}) {
        const double step = timeOf(ms, row.name);
        const double base = timeOf(ms, row.baseline);
        if (step > 0 && base > 0) {
            std::printf("  %-32s %8.3f ms = %5.1f x %-24s", row.name, step, step / base, row.baseline);
            if (row.budgetMs > 0) {
                std::printf(" (budget %.0f ms: %s)\n", row.budgetMs,
                            step <= row.budgetMs ? "within" : "OVER");
            } else {
                std::printf("\n");
            }
        }
    }
    // The painted list's own figures, in the lines the budget checks read.
    const double change100 = timeOf(ms, "BM_RowChangeIn100");
    const double change10000 = timeOf(ms, "BM_RowChangeIn10000");
    const double fullPaint = timeOf(ms, "BM_FullViewportPaint");
    if (change100 > 0 && change10000 > 0) {
        std::printf("row change 10000 vs 100: %.2fx\n", change10000 / change100);
        std::printf("row change 10000: %.3f ms\n", change10000);
    }
    if (fullPaint > 0) {
        std::printf("full viewport paint: %.3f ms\n", fullPaint);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    world();
    SettingsService::instance().resetForTests();
    runSync(SettingsService::instance().init());
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The open conversation's message list as it is drawn: the first page of a room of 100,000 stored messages
// loaded and painted as a full viewport, scrolling through 2,000 loaded messages frame by frame, and an
// older page appended to 2,000 messages against the same page appended to 20 (the rows on screen must not
// move). Beside baselines of the same run: the store's own page read and an empty paint of the viewport.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "support/conversation_world.h"
#include "support/timing_reporter.h"

#include "screens/chat/modules/chat_scroll_controller.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "state/settings_service.h"
#include "theme/app_theme.h"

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

BENCHMARK(BM_StorePageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadInitialToPaintedViewport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrameThrough2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOlderPageTo20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOlderPageTo2000)->Unit(benchmark::kMillisecond);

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
                std::printf(" (budget %.0f ms: %s)\n", row.budgetMs, step <= row.budgetMs ? "within" : "OVER");
            } else {
                std::printf("\n");
            }
        }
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

// The square's feed restored from its cache: 200 posts (text, rich bodies with lists and a table, pictures)
// put back into a new feed list and its first viewport painted. Budget: 16 ms after the first build. The
// baseline is painting an empty widget of the same size, so the ratio says what the cards add; the live
// card count shows that only the cards near the viewport are built.

#include "platform/preferences.h"
#include "repositories/square_repository.h"
#include "support/in_memory_preferences.h"
#include "widgets/square/square_feed_list.h"
#include "widgets/square/square_post_card.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kPosts = 200;
// Shared by the widgets and the images they are painted into, so both benchmarks cover the same
// number of pixels.
const QSize kWindow(420, 860);

// Builds the posts newest first, ten minutes apart, so the last one (i = 199) is 119,400 s or
// about 33 hours old. The remainder of i by 4 picks the body, giving 50 posts of each kind spread
// evenly, so that the first viewport meets a mixture.
QList<SquarePost> posts() {
    QList<SquarePost> list;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < kPosts; ++i) {
        SquarePost p;
        p.id = 10'000 + i;
        p.authorId = 7 + i % 3;
        p.author.nickName = QStringLiteral("Author %1").arg(i % 17);
        p.tagId = 1 + i % 3;
        p.tagName = QStringLiteral("Tag %1").arg(p.tagId);
        p.likeCount = i % 11;
        p.commentCount = i % 5;
        p.createTime = now.addSecs(-i * 600);
        p.content = QStringLiteral("Post %1").arg(i);
        switch (i % 4) {
        case 0:
            p.contentHtml = QStringLiteral("<p>A short note number %1 with a few words in it.</p>").arg(i);
            break;
        case 1:
            p.contentHtml =
                QStringLiteral(
                    "<h3>Heading %1</h3><p>Some <strong>bold</strong> and <em>italic</em> text.</p>"
                    "<ul><li>first</li><li>second</li><li>third</li></ul><blockquote>a quote</blockquote>"
                    "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>")
                    .arg(i);
            break;
        case 2: {
            AvatarMediaModel m;
            // The picture address is on the local machine, so the timing does not depend on an
            // outside network.
            m.path = QStringLiteral("http://127.0.0.1:9/square/p%1.jpg").arg(i);
            m.mimeType = QStringLiteral("image/jpeg");
            p.media = {m};
            p.contentHtml = std::nullopt;
            break;
        }
        default:
            p.contentHtml = QStringLiteral("<p>Line one of %1</p><p>Line two</p><p>Line three</p>").arg(i);
        }
        list.append(p);
    }
    return list;
}

// Replaces the preferences before the repository is created, then fills the cache once. The feed
// name has to match the feedType that BM_RestoreAndPaint asks for, or the list would not find
// these posts.
struct Bench {
    Bench() {
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SquareRepository().putFeedCache(QStringLiteral("recommend"), 0, posts(), true, 11);
    }
};

// Built on the first call, which comes after main has created the QApplication, and kept from then
// on: the library may call a benchmark function several times while it settles the iteration
// count.
Bench& bench() {
    static Bench b;
    return b;
}

void BM_EmptyPaint(benchmark::State& state) {
    QImage image(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The widget is made anew in each pass, as the feed list is, so the ratio compares
        // construction plus painting on both sides.
        QWidget widget;
        widget.resize(kWindow);
        widget.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_RestoreAndPaint(benchmark::State& state) {
    // Called ahead of the loop so that filling the cache is not timed.
    bench();
    QImage image(kWindow, QImage::Format_ARGB32_Premultiplied);
    int cards = 0;
    for (auto _ : state) {
        SquareFeedList::Params params;
        params.feedType = QStringLiteral("recommend");
        SquareFeedList list(params);
        list.resize(kWindow);
        // Renders into the image without showing the list. No event loop runs between construction
        // and the check below, so the restore has to be complete by then without one.
        list.render(&image);
        cards = int(list.cards().size());
        // All 200 posts must be present as items even though far fewer cards may be built. Without
        // this check a list still loading would pass as a very fast restore.
        if (list.items().size() != kPosts || list.isLoading()) {
            state.SkipWithError("the feed was not restored from the cache");
            break;
        }
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["cards"] = cards;
}

BENCHMARK(BM_EmptyPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreAndPaint)->Unit(benchmark::kMillisecond);

// Prints only if both benchmarks have a time, so a filtered run stays silent. For example, 12 ms
// against 0.5 ms for the empty paint is 24.0x and within budget.
void printSummary(const TimingReporter::Times& ms) {
    const double empty = timeOf(ms, "BM_EmptyPaint");
    const double feed = timeOf(ms, "BM_RestoreAndPaint");
    if (empty > 0 && feed > 0) {
        std::printf("\n%d cached posts: restore and first viewport %.2f ms = %.1f x an empty paint (%s the "
                    "16 ms budget)\n",
                    kPosts, feed, feed / empty, feed <= 16.0 ? "within" : "OVER");
    }
}

} // namespace

// Widgets need a QApplication, and the platform has to be set before it is constructed.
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

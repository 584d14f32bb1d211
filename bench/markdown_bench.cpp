// Laying out message Markdown: 10,000 messages of a mixed fixture (paragraphs with emphasis, links, mentions
// and short codes, lists, quotes, tables, code blocks, inline and block formulas) rendered at 300 px, against
// a plain QTextLayout of the same texts at the same width. Highlighting is not part of layout (it comes
// later, from a worker). Budget: 200 µs per message. Then a 1280x800 viewport of markdown rows painted from
// the cached row layouts, budget 8 ms. Last, one message each of hostile texts of 64 KB (and a few larger),
// laid out at 300 px: each must stay well under 100 ms.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "models/user_profile_demo_data.h"
#include "platform/preferences.h"
#include "support/in_memory_preferences.h"
#include "theme/app_theme.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/message_list_view.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTextLayout>

#include <cstdio>

namespace {

// The eight shapes of fixture() come up equally often, 1,250 times each, and printSummary divides
// by the same constant to get the time per message.
constexpr int kMessages = 10000;
constexpr qreal kWidth = 300;

// The remainder of i by 8 picks the shape and i itself is written into the text, so no two
// messages are alike: 13 gives 13 % 8 = 5, the block formula followed by "for n = 13".
QString fixture(int i) {
    switch (i % 8) {
    case 0:
        // arg() fills in both places marked %1, so the build number and the end of the link are
        // the same value.
        return QStringLiteral("Hi @Aurelia, the **build** %1 is *green* :tada: see [the log](https://example.com/%1)")
            .arg(i);
    case 1:
        return QStringLiteral("Plans for %1:\n\n- pack the bags\n- buy `tickets`\n- [x] book the room\n- [ ] call Dorian")
            .arg(i);
    case 2:
        return QStringLiteral("> Ship small changes, often.\n\nAgreed, number %1. ~~Later~~ now.").arg(i);
    case 3:
        return QStringLiteral("```cpp\nint main() {\n    return %1;\n}\n```").arg(i);
    case 4:
        // Only the number in brackets changes; the two formulas are the same in each message of
        // this shape.
        return QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$, and the area is $\\pi r^2$ (%1).").arg(i);
    case 5:
        return QStringLiteral("$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$\nfor n = %1").arg(i);
    case 6:
        return QStringLiteral("| item | count |\n|---|--:|\n| apples | %1 |\n| pears | 3 |").arg(i);
    default:
        return QStringLiteral("A plain message %1 that goes on for a while so that it wraps over two or three lines "
                              "in a narrow bubble.")
            .arg(i);
    }
}

const QStringList& texts() {
    // Built on the first call and kept for the process, so the plain and the Markdown benchmark
    // walk the same strings in the same order.
    static const QStringList list = [] {
        QStringList out;
        for (int i = 0; i < kMessages; ++i) {
            out << fixture(i);
        }
        return out;
    }();
    return list;
}

// The theme is held by address: main has to install it before a benchmark calls this, and it must
// stay in place while the env is in use. Name lookups go to the demo profiles, and their time
// counts as part of the work measured.
MarkdownRenderer::Env renderEnv() {
    MarkdownRenderer::Env env;
    env.theme = &AppTheme::current();
    env.knownName = [](const QString& name) { return UserProfileDemoData::findByUsername(name).has_value(); };
    return env;
}

// The baseline for the ratio in printSummary. Markup is laid out as the characters it is written
// with, so the gap to BM_MarkdownLayout is the price of understanding and styling it.
void BM_PlainTextLayout(benchmark::State& state) {
    QFont font = QGuiApplication::font();
    // A size in pixels keeps the line breaks at kWidth independent of the screen's resolution.
    font.setPixelSize(14);
    for (auto _ : state) {
        qreal total = 0;
        for (const QString& text : texts()) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            qreal y = 0;
            // createLine() hands out the next stretch of text and returns an invalid line when
            // none is left, which ends the loop. It may only be called between beginLayout() and
            // endLayout().
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width comes first because it decides how much text the line takes; the
                // height read below is that of the filled line.
                line.setLineWidth(kWidth);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            total += y;
        }
        // Handing over the sum keeps the compiler from dropping the layouts as unused work.
        benchmark::DoNotOptimize(total);
    }
}

void BM_MarkdownLayout(benchmark::State& state) {
    const MarkdownRenderer::Env env = renderEnv();
    for (auto _ : state) {
        qreal total = 0;
        for (const QString& text : texts()) {
            // A new renderer for each text, so nothing is carried over in the object itself.
            // Asking for its height means that parsing and layout are both done within the timed
            // loop.
            const MarkdownRenderer renderer(text, kWidth, env);
            total += renderer.size().height();
        }
        benchmark::DoNotOptimize(total);
    }
}

// Texts a stranger might send, filled to about `size` characters.
QString filled(const QString& head, const QString& unit, const QString& tail, qsizetype size) {
    // The tail is counted before each unit is added, so the result stays within size as long as
    // head and tail fit by themselves: "+ " with the tail "x" at 65,536 gives 32,767 units and
    // 65,535 characters. The unit must not be empty, or the loop would not end.
    QString out = head;
    while (out.size() + unit.size() + tail.size() <= size) {
        out += unit;
    }
    return out + tail;
}

// The name becomes the label of the result, as the benchmark's own name shows just an index.
struct Hostile {
    const char* name;
    QString text;
};

// The position in this list is the argument of BM_HostileParse and BM_HostileLayout. A text added
// or removed here needs the DenseRange bounds at the registrations changed with it.
const std::vector<Hostile>& hostileTexts() {
    static const std::vector<Hostile> list = [] {
        constexpr qsizetype kb64 = 64 * 1024;
        std::vector<Hostile> out;
        QString code;
        // Stopping 100 characters early leaves room for the last line, which may run past the
        // limit, and for the two fences.
        for (int i = 0; code.size() < kb64 - 100; ++i) {
            code += QStringLiteral("    int value%1 = compute(value%1, %1); // step\n").arg(i);
        }
        out.push_back({"code block 64 KB", QStringLiteral("```cpp\n") + code + QStringLiteral("```")});
        out.push_back({"code block one line 64 KB", filled(QStringLiteral("```\n"), QStringLiteral("x = 1; "),
                                                           QStringLiteral("\n```"), kb64)});
        out.push_back({"code block 5 MB", filled(QStringLiteral("```\n"), QStringLiteral("let a = 1;\n"),
                                                 QStringLiteral("```"), 5 * 1024 * 1024)});
        out.push_back({"words 64 KB", filled({}, QStringLiteral("word "), {}, kb64)});
        out.push_back({"one word 64 KB", filled({}, QStringLiteral("w"), {}, kb64)});
        out.push_back({"text 10 MB", filled({}, QStringLiteral("word "), {}, 10 * 1024 * 1024)});
        out.push_back({"lines 64 KB", filled({}, QStringLiteral("a\n"), {}, kb64)});
        // Each marker opens a list inside the item before it, so one line nests 32,767 deep.
        out.push_back({"bullets on a line", filled({}, QStringLiteral("+ "), QStringLiteral("x"), kb64)});
        // The first line opens 16,383 quotes. The 16,384 lines after it have no marker, and by the
        // lazy continuation rule of Markdown they still belong to the paragraph in the innermost
        // quote.
        out.push_back(
            {"quotes then lazy lines", filled({}, QStringLiteral("> "), QStringLiteral("x\n"), kb64 / 2) +
                                           filled({}, QStringLiteral("y\n"), {}, kb64 / 2)});
        out.push_back({"quote lines each deeper", [] {
                           QString o;
                           // Line k starts with k markers until 300, and later lines stay at 300.
                           // That makes 363 lines; the 400 characters held back cover the last
                           // one, at most 303 long.
                           for (int k = 1; o.size() < kb64 - 400; ++k) {
                               o += QString(qMin(k, 300), QLatin1Char('>')) + QStringLiteral(" q\n");
                           }
                           return o;
                       }()});
        out.push_back({"indented lists", [] {
                           QString o;
                           // The indent grows by two spaces a line, so the size grows with the
                           // square of the depth: 254 lines reach 65,278 characters, the last one
                           // indented by 506.
                           for (int k = 0; o.size() < kb64 - 600; ++k) {
                               o += QString(2 * k, QLatin1Char(' ')) + QStringLiteral("- x\n");
                           }
                           return o;
                       }()});
        // 10,922 openings are followed by as many closings, so the emphasis is balanced and each
        // span lies within the one before.
        out.push_back({"emphasis each a word deeper", filled({}, QStringLiteral("*a "), {}, kb64 / 2) +
                                                          filled({}, QStringLiteral(" a*"), {}, kb64 / 2)});
        out.push_back(
            {"stars around a word", filled(QStringLiteral("a"), QStringLiteral("*"), {}, kb64 / 2) +
                                        filled(QStringLiteral("x"), QStringLiteral("*"), {}, kb64 / 2)});
        out.push_back({"links", filled({}, QStringLiteral("[a](https://e.com) "), {}, kb64)});
        // There are 21,845 opening brackets but only 10,922 link endings, so about half of the
        // brackets find no partner.
        out.push_back({"links inside links",
                       filled({}, QStringLiteral("["), {}, kb64 / 3) +
                           filled(QStringLiteral("x"), QStringLiteral("](u)"), {}, kb64 * 2 / 3)});
        out.push_back({"open brackets", filled({}, QStringLiteral("["), {}, kb64)});
        out.push_back({"addresses", filled({}, QStringLiteral("a@"), {}, kb64)});
        out.push_back({"mentions", filled({}, QStringLiteral("@Aurelia "), {}, kb64)});
        out.push_back({"formulas", filled({}, QStringLiteral("$x^2$ "), {}, kb64)});
        // No formula occurs twice, unlike in the entry above, so a result kept for one formula is
        // of no use to the next.
        out.push_back({"distinct formulas", [] {
                           QString o;
                           for (int k = 0; o.size() < kb64 - 40; ++k) {
                               o += QStringLiteral("$\\frac{%1}{x_%1}$ ").arg(k);
                           }
                           return o;
                       }()});
        // Header and delimiter rows take 260 of the 300 characters held back; the rest holds 505
        // rows of 64 cells.
        out.push_back(
            {"table 64 columns",
             QLatin1Char('|') + QStringLiteral("h|").repeated(64) + QStringLiteral("\n|") +
                 QStringLiteral("-|").repeated(64) + QLatin1Char('\n') +
                 filled({}, QStringLiteral("|c").repeated(64) + QLatin1Char('\n'), {}, kb64 - 300)});
        // Table rows may have fewer cells than the header, and the missing ones count as empty. So
        // 16,718 rows of one written cell under 8,000 columns stand for more than 133 million
        // cells in 64 KB of text.
        out.push_back({"wide table", QLatin1Char('|') + QStringLiteral("h|").repeated(8000) +
                                         QStringLiteral("\n|") + QStringLiteral("-|").repeated(8000) +
                                         QLatin1Char('\n') +
                                         filled({}, QStringLiteral("c\n"), {}, kb64 - 32100)});
        return out;
    }();
    return list;
}

void BM_HostileLayout(benchmark::State& state) {
    const MarkdownRenderer::Env env = renderEnv();
    // The index is not checked; it has to lie within the list.
    const Hostile& hostile = hostileTexts()[size_t(state.range(0))];
    state.SetLabel(hostile.name);
    for (auto _ : state) {
        const MarkdownRenderer renderer(hostile.text, kWidth, env);
        benchmark::DoNotOptimize(renderer.size());
    }
}

// The parse alone, to tell the library's share from the layout's.
void BM_HostileParse(benchmark::State& state) {
    // Only the name lookup of the env is used, as parsing needs neither theme nor width. The same
    // index in BM_HostileLayout means the same text, so the two results can be compared row by
    // row.
    const MarkdownRenderer::Env env = renderEnv();
    const Hostile& hostile = hostileTexts()[size_t(state.range(0))];
    state.SetLabel(hostile.name);
    for (auto _ : state) {
        const MarkdownDocument document = MarkdownDocument::parse(hostile.text, env.knownName);
        benchmark::DoNotOptimize(document.blocks().size());
    }
}

// The window is declared first because the view is created as its child, and it deletes the view
// when it goes.
struct Viewport {
    QWidget window;
    MessageListView* view;
    QImage target{QSize(1280, 800), QImage::Format_ARGB32_Premultiplied};

    Viewport()
        : view(new MessageListView(MessageViewContext{}, &window)) {
        window.resize(target.size());
        view->setGeometry(window.rect());
        window.show();
        QList<ChatMessageItem> items;
        // Item 0 is the newest and each later one is a minute older: the view takes its items
        // newest first.
        for (int i = 0; i < 400; ++i) {
            ChatMessageItem item;
            item.message.id = QString::number(i);
            item.message.isMe = i % 3 == 0;
            item.message.senderId = item.message.isMe ? 1 : 2;
            item.message.text = fixture(i);
            item.message.timestamp = QDateTime::currentDateTime().addSecs(-60LL * i);
            items.append(item);
        }
        view->setItems(items);
        view->setDistanceFromNewest(3000);
    }
};

void BM_PaintMarkdownViewport(benchmark::State& state) {
    // Function-local, so the widgets are created after main has made the QApplication, and outside
    // the timed loop. Repeated runs share them.
    static Viewport v;
    for (auto _ : state) {
        v.target.fill(Qt::white);
        v.view->viewport()->render(&v.target);
        benchmark::DoNotOptimize(v.target.constBits());
    }
}

BENCHMARK(BM_PlainTextLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintMarkdownViewport)->Unit(benchmark::kMillisecond);
// Both ends are included: 0 to 21 covers the 22 entries of hostileTexts().
BENCHMARK(BM_HostileParse)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLayout)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double plain = timeOf(ms, "BM_PlainTextLayout");
    const double markdown = timeOf(ms, "BM_MarkdownLayout");
    const double paint = timeOf(ms, "BM_PaintMarkdownViewport");
    if (plain > 0 && markdown > 0) {
        // The time covers all messages, in milliseconds: 1,500 ms * 1000 / 10,000 = 150 µs each,
        // within budget.
        const double perMessage = markdown * 1000.0 / kMessages;
        std::printf("\n%d mixed messages at %.0f px\n", kMessages, kWidth);
        std::printf("  markdown layout %7.1f µs per message = %5.2f x plain QTextLayout (%s 200 µs budget)\n",
                    perMessage, markdown / plain, perMessage <= 200 ? "within" : "OVER");
    }
    // Going over a budget changes a word in the output, not the exit code.
    if (paint > 0) {
        std::printf("  viewport of markdown rows painted in %6.3f ms (%s 8 ms budget)\n", paint,
                    paint <= 8.0 ? "within" : "OVER");
    }
}

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when the QApplication is constructed, so the variable has to
    // be set before. An empty value counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Preferences and theme are process-wide and have to be in place before a benchmark builds an
    // env or a view.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

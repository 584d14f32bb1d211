// Laying out message Markdown: 10,000 messages of a mixed fixture (paragraphs with emphasis, links, mentions
// and short codes, lists, quotes, tables, code blocks, inline and block formulas) rendered at 300 px, against
// a plain QTextLayout of the same texts at the same width. Highlighting is not part of layout (it comes
// later, from a worker). Budget: 200 µs per message. Then a 1280x800 viewport of markdown rows painted from
// the cached row layouts, budget 8 ms.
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

constexpr int kMessages = 10000;
constexpr qreal kWidth = 300;

QString fixture(int i) {
    switch (i % 8) {
    case 0:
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
    static const QStringList list = [] {
        QStringList out;
        for (int i = 0; i < kMessages; ++i) {
            out << fixture(i);
        }
        return out;
    }();
    return list;
}

MarkdownRenderer::Env renderEnv() {
    MarkdownRenderer::Env env;
    env.theme = &AppTheme::current();
    env.knownName = [](const QString& name) { return UserProfileDemoData::findByUsername(name).has_value(); };
    return env;
}

void BM_PlainTextLayout(benchmark::State& state) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    for (auto _ : state) {
        qreal total = 0;
        for (const QString& text : texts()) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            qreal y = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(kWidth);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            total += y;
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_MarkdownLayout(benchmark::State& state) {
    const MarkdownRenderer::Env env = renderEnv();
    for (auto _ : state) {
        qreal total = 0;
        for (const QString& text : texts()) {
            const MarkdownRenderer renderer(text, kWidth, env);
            total += renderer.size().height();
        }
        benchmark::DoNotOptimize(total);
    }
}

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

void printSummary(const TimingReporter::Times& ms) {
    const double plain = timeOf(ms, "BM_PlainTextLayout");
    const double markdown = timeOf(ms, "BM_MarkdownLayout");
    const double paint = timeOf(ms, "BM_PaintMarkdownViewport");
    if (plain > 0 && markdown > 0) {
        const double perMessage = markdown * 1000.0 / kMessages;
        std::printf("\n%d mixed messages at %.0f px\n", kMessages, kWidth);
        std::printf("  markdown layout %7.1f µs per message = %5.2f x plain QTextLayout (%s 200 µs budget)\n",
                    perMessage, markdown / plain, perMessage <= 200 ? "within" : "OVER");
    }
    if (paint > 0) {
        std::printf("  viewport of markdown rows painted in %6.3f ms (%s 8 ms budget)\n", paint,
                    paint <= 8.0 ? "within" : "OVER");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

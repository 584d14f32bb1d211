// Painting the message list: a 1280x800 viewport of mixed text rows (own and others', short and wrapped,
// multi-line, with ticks), picture rows (decoded pictures kept per message) and video, audio and file rows
// drawn from the rows' cached
// layouts, against QPainter::drawText of the same texts
// in the same places, word-wrapped. Budget: 8 ms per full viewport. Also checks, before timing, that
// appending an older page leaves the rows on screen where they were.
// "Hostile": a room of 2,000 messages among which strangers' worst (nesting 100,000 deep, megabytes of
// text, code and link-card title) is scrolled through a frame at a time; budget 8 ms per frame.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "theme/app_theme.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"

#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>

namespace {

constexpr int kMessages = 3000;
const QSize kViewport(1280, 800);

// Five shapes by i % 5, from one word to a long paragraph, so that row heights differ. A negative
// i that is not a multiple of 5 has a negative remainder and gets the forwarded text.
QString textOf(int i) {
    switch (i % 5) {
    case 0:
        return QStringLiteral("ok %1").arg(i);
    case 1:
        return QStringLiteral("Are we still meeting at the station tomorrow morning? Message %1").arg(i);
    case 2:
        return QStringLiteral("First line of %1\nsecond line\nthird line with a few more words").arg(i);
    case 3:
        return QStringLiteral(
                   "A long paragraph that wraps over several lines in the bubble because it goes on "
                   "and on about the plans for the weekend, the weather, the train times and what "
                   "everyone should bring along, number %1.")
            .arg(i);
    default:
        return QStringLiteral("[Forwarded]\nforwarded body %1").arg(i);
    }
}

// One photo-sized picture shared by every picture row (each row still decodes and keeps its own copy).
const QByteArray& pictureBytes() {
    static const QByteArray bytes = [] {
        // 1200 by 800 is a ratio of 1.5, the same as items() states for its picture rows.
        QImage image(1200, 800, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 1200, 800);
        gradient.setColorAt(0, QColor(30, 120, 200));
        gradient.setColorAt(1, QColor(230, 200, 120));
        painter.fillRect(image.rect(), gradient);
        // The painter has to finish before the image is encoded.
        painter.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return out;
    }();
    return bytes;
}

// The list runs from the newest message to the oldest, with ids counting down: items(3000, 3000)
// holds 3000 to 1. items(0, 200) goes on from there with 0 to -199, where no remainder test for
// pictures or media matches, so that page is text only.
QList<ChatMessageItem> items(int newestId, int count) {
    QList<ChatMessageItem> list;
    const QDateTime base = QDateTime::currentDateTime();
    for (int k = 0; k < count; ++k) {
        const int id = newestId - k;
        ChatMessageItem item;
        item.message.id = QString::number(id);
        item.message.isMe = id % 3 == 0;
        item.message.senderId = item.message.isMe ? 1 : 2;
        item.message.senderName = QStringLiteral("Member %1").arg(id % 7);
        item.message.text = textOf(id);
        // Of twelve ids in a row two are pictures (remainders 4 and 10 by 12), three are video,
        // audio and file (1, 5 and 7), and seven remain text.
        if (id % 6 == 4) {
            item.message.type = MessageType::image;
            MessageMedia media;
            media.path = QStringLiteral("image/bench/%1.jpg").arg(id);
            media.aspectRatio = 1.5;
            media.bytes = pictureBytes();
            item.message.media = media;
        } else if (id % 12 == 1 || id % 12 == 5 || id % 12 == 7) {
            // Video, audio and file rows: remote paths, no cache, so they draw their idle look.
            const MessageType type = id % 12 == 1   ? MessageType::video
                                     : id % 12 == 5 ? MessageType::audio
                                                    : MessageType::file;
            item.message.type = type;
            MessageMedia media;
            media.path = QStringLiteral("%1/bench/%2.bin")
                             .arg(type == MessageType::video   ? u"video"
                                  : type == MessageType::audio ? u"audio"
                                                               : u"files")
                             .arg(id);
            media.fileName = QStringLiteral("report-%1.pdf").arg(id);
            media.fileSize = 1024LL * id;
            // Only a video gets a poster and a shape; audio and file rows go without.
            if (type == MessageType::video) {
                media.posterPath = QStringLiteral("image/bench/%1_poster.jpg").arg(id);
                media.aspectRatio = 16.0 / 9.0;
            }
            item.message.media = media;
        }
        item.message.timestamp = base.addSecs(-60LL * k);
        // Ticks belong to own messages, whose ids are multiples of 3: 3 is odd and read, 6 is even
        // and delivered.
        if (item.message.isMe) {
            item.ackStatus = ObservableValue<MessageAckStatus>::create(id % 2 ? MessageAckStatus::read
                                                                              : MessageAckStatus::delivered);
        }
        item.isGroup = true;
        list.append(item);
    }
    return list;
}

// Holds one list for both benchmarks of normal rows, along with the texts it shows and their
// places, so that the baseline draws the same words at the same spots.
struct Bench {
    QWidget window;
    MessageListView* view = nullptr;
    QImage target{kViewport, QImage::Format_ARGB32_Premultiplied};
    // The visible texts and where the list draws them, for the baseline.
    QList<QPair<QRect, QString>> texts;

    Bench() {
        view = new MessageListView(MessageViewContext{}, &window);
        window.resize(kViewport);
        view->setGeometry(window.rect());
        window.show();
        QList<ChatMessageItem> list = items(kMessages, kMessages);
        view->setItems(list);
        view->setDistanceFromNewest(4000);
        // Done before the rows are gathered and timed, so the benchmark paints finished pictures.
        decodeVisiblePictures();
        for (int i = 0; i < view->count(); ++i) {
            const QString id = view->itemAt(i)->message.id;
            const QRect row = view->rowRect(id);
            // Row rectangles are relative to the viewport: a row that ends above 0 or begins below
            // the height is off screen, and one that is cut by an edge still counts.
            if (row.bottom() < 0 || row.top() > kViewport.height()) {
                continue;
            }
            const MessageRowLayout* layout = view->rowLayout(id);
            // Picture and media rows are counted but add nothing to the texts, so the baseline
            // does not draw them.
            if (layout->picture()) {
                ++pictures;
                continue;
            }
            if (layout->media()) {
                ++mediaRows;
                continue;
            }
            // The layout's rectangles are relative to the row and are moved down by its top. The
            // bubble is narrowed by its padding first: a bubble 4 px into a row at 200 gives text
            // from 200 + 4 + 8 = 212.
            texts.append(
                {layout->bubbleRect().adjusted(12, 8, -12, -8).translated(0, row.top()), layout->bodyText()});
            texts.append({layout->timeRect().translated(0, row.top()), layout->timeText()});
            if (!layout->nameText().isEmpty()) {
                texts.append(
                    {QRect(layout->bubbleRect().left(), row.top() + 4, 300, 16), layout->nameText()});
            }
        }
    }

    // Members with initial values are set before the constructor body runs, wherever they are
    // declared, so the counting above starts from 0.
    int pictures = 0;
    int mediaRows = 0;

    // Paints once so the visible picture rows decode their pictures (on workers), then waits for them.
    void decodeVisiblePictures() {
        view->viewport()->render(&target);
        QDeadlineTimer deadline(30000);
        // True while a row on screen has a picture entry whose image is still null. Rows further
        // off are passed over, since painting the viewport did not ask for them.
        auto pending = [this] {
            for (int i = 0; i < view->count(); ++i) {
                const QString id = view->itemAt(i)->message.id;
                const QRect row = view->rowRect(id);
                if (row.bottom() < 0 || row.top() > kViewport.height()) {
                    continue;
                }
                const MessagePictureRow* picture = view->rowLayout(id)->picture();
                if (picture && picture->image.isNull()) {
                    return true;
                }
            }
            return false;
        };
        // Results from the workers can only reach the view while events are processed, hence short
        // turns of the event loop instead of a plain wait. After 30 seconds the setup goes on with
        // what has arrived.
        while (pending() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        view->viewport()->render(&target);
    }

    // Appending an older page must not move the rows on screen.
    bool olderPageKeepsRowsStill() {
        // With 3,000 messages this is the row at index 60.
        const QString watched = view->itemAt(view->count() / 50)->message.id;
        const QRect before = view->rowRect(watched);
        QList<ChatMessageItem> list;
        for (int i = 0; i < view->count(); ++i) {
            // setItems() takes the whole list, so the present items are copied and the older page
            // is added behind them, at the old end.
            list.append(*view->itemAt(i));
        }
        list.append(items(0, 200));
        view->setItems(list);
        // Compares size as well as position. The longer list stays in the view, so the timings run
        // on 3,200 messages, and the gathered texts still fit only because the rows have not
        // moved.
        return view->rowRect(watched) == before;
    }
};

Bench& bench() {
    // Created on first use, which has to come after main has set up the application, the
    // preferences and the theme.
    static Bench b;
    return b;
}

// The hostile messages, one of each kind.
QList<ChatMessage> hostileMessages() {
    // Depth for the first four texts: nested lists, quotes, emphasis and fractions. The two after
    // them are about size instead, ten million characters as words and as a single word with no
    // place to break.
    const int deep = 100'000;
    QStringList texts{QStringLiteral("- ").repeated(deep) + u'x',
                      QStringLiteral(">").repeated(deep) + QStringLiteral(" x"),
                      QStringLiteral("*").repeated(deep) + u'x' + QStringLiteral("*").repeated(deep),
                      QStringLiteral("$$") + QStringLiteral("\\frac{1}{").repeated(deep) + u'x' +
                          QStringLiteral("}").repeated(deep) + QStringLiteral("$$"),
                      QStringLiteral("lorem ipsum dolor sit amet ").repeated(10'000'000 / 27),
                      QString(10'000'000, u'w')};
    QString code = QStringLiteral("```cpp\n");
    // Whole lines are added until the limit is reached, so the block may end up to one line past
    // five million characters.
    while (code.size() < 5'000'000) {
        code += QStringLiteral("for (int i = 0; i < n; ++i) { total += values[i] * weights[i]; }\n");
    }
    texts << code + QStringLiteral("```");
    QList<ChatMessage> out;
    for (const QString& text : texts) {
        ChatMessage m;
        m.text = text;
        out.append(m);
    }
    // The eighth kind needs its own type and payload. The long text sits in the title and the
    // description; the message text is just the address.
    ChatMessage card;
    card.type = MessageType::linkCard;
    card.text = QStringLiteral("https://cards.example/a");
    LinkCardPayload payload;
    payload.title = QString(10'000'000, u't');
    payload.desc = QString(1'000'000, u'd');
    payload.linkUrl = card.text;
    payload.status = LinkCardStatus::success;
    card.linkCard = payload;
    out.append(card);
    return out;
}

// A room of its own, so the extreme messages do not affect the other two benchmarks. It also keeps
// the scroll position from one frame to the next.
struct HostileBench {
    static constexpr int kRoom = 2000;
    static constexpr int kStep = 120;
    QWidget window;
    MessageListView* view = nullptr;
    QImage target{kViewport, QImage::Format_ARGB32_Premultiplied};
    int height = 0;
    int distance = 0;
    double setItemsMs = 0;

    HostileBench() {
        view = new MessageListView(MessageViewContext{}, &window);
        window.resize(kViewport);
        view->setGeometry(window.rect());
        window.show();
        QList<ChatMessageItem> list = items(kRoom, kRoom);
        const QList<ChatMessage> hostile = hostileMessages();
        // Spread through the room, each kind twice.
        for (int k = 0; k < 2 * hostile.size(); ++k) {
            // With 8 kinds there are 16 places, about 125 apart: k = 0 lands on 2000 / 32 = 62 and
            // k = 15 on 31 * 2000 / 32 = 1937, within the list. A kind comes back after 8 steps,
            // half a room away.
            ChatMessageItem& item = list[(k * 2 + 1) * kRoom / (4 * hostile.size())];
            // Id and time are kept from the row being replaced, so the order holds and the two
            // copies of a kind have different ids.
            const QString id = item.message.id;
            const QDateTime time = item.message.timestamp;
            // Starts from an empty item, or media and ticks set by items() would remain.
            item = ChatMessageItem{};
            item.message = hostile[k % hostile.size()];
            item.message.id = id;
            item.message.timestamp = time;
            item.message.senderId = 2;
            item.message.senderName = QStringLiteral("Stranger");
            item.isGroup = true;
        }
        QElapsedTimer timer;
        timer.start();
        // Timed separately, since taking in the list happens once and not per frame; the benchmark
        // reports it as set_items_ms.
        view->setItems(list);
        setItemsMs = timer.nsecsElapsed() / 1e6;
        // Asks for a distance far beyond the end and reads back where the view stopped, which
        // serves as the length of the scroll. Half the maximum leaves headroom for sums in int.
        view->setDistanceFromNewest(std::numeric_limits<int>::max() / 2);
        height = view->distanceFromNewest();
    }

    // One frame: the next step of the scroll through the room, painted.
    void frame() {
        // Goes back to the newest message when the next step would pass the end: with a height of
        // 1,000 the distances run 120, 240 and so on to 960, then 0.
        distance = distance + kStep > height ? 0 : distance + kStep;
        view->setDistanceFromNewest(distance);
        view->viewport()->render(&target);
    }
};

HostileBench& hostileBench() {
    static HostileBench b;
    return b;
}

void BM_HostileScrollFrame(benchmark::State& state) {
    HostileBench& b = hostileBench();
    double worst = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        b.frame();
        // The result is an average, in which one slow frame among many would disappear, so the
        // slowest is kept as well.
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(b.target.constBits());
    }
    state.counters["worst_ms"] = worst;
    state.counters["set_items_ms"] = b.setItemsMs;
    state.counters["room_px"] = double(b.height);
}

void BM_PaintFromCachedLayouts(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.target.fill(Qt::white);
        b.view->viewport()->render(&b.target);
        benchmark::DoNotOptimize(b.target.constBits());
    }
    // These counters tell how much was on screen, without which the time means little. A text row
    // adds two or three texts: body, time and perhaps the name.
    state.counters["texts"] = double(b.texts.size());
    state.counters["pictures"] = double(b.pictures);
    state.counters["media"] = double(b.mediaRows);
}

void BM_DrawTextBaseline(benchmark::State& state) {
    Bench& b = bench();
    // One font for all the texts, names and times included.
    QFont body = QGuiApplication::font();
    body.setPixelSize(14);
    for (auto _ : state) {
        // Filled here too, so that both sides of the ratio include the cost of clearing the image.
        b.target.fill(Qt::white);
        QPainter painter(&b.target);
        painter.setFont(body);
        // as_const keeps the loop from detaching the shared list, which would copy it.
        for (const auto& [rect, text] : std::as_const(b.texts)) {
            // drawText() breaks the lines anew on each call, the work that cached layouts save.
            painter.drawText(rect, Qt::TextWordWrap, text);
        }
        painter.end();
        benchmark::DoNotOptimize(b.target.constBits());
    }
}

BENCHMARK(BM_DrawTextBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFromCachedLayouts)->Unit(benchmark::kMillisecond);
// Enough frames to pass through the whole room at least once.
BENCHMARK(BM_HostileScrollFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void printSummary(const TimingReporter::Times& ms) {
    const double base = timeOf(ms, "BM_DrawTextBaseline");
    const double paint = timeOf(ms, "BM_PaintFromCachedLayouts");
    // The baseline is the divisor of the ratio, so without it this part is left out.
    if (base > 0) {
        std::printf("\n%d messages, %dx%d viewport; budget 8 ms\n", kMessages, kViewport.width(),
                    kViewport.height());
        std::printf("  paint from cached layouts %7.3f ms = %5.2f x QPainter::drawText of the same texts (%s "
                    "budget)\n",
                    paint, paint / base, paint <= 8.0 ? "within" : "OVER");
    }
    // This is the benchmark's time, not the slowest frame, which is in the worst_ms counter.
    const double hostile = timeOf(ms, "BM_HostileScrollFrame");
    if (hostile > 0) {
        std::printf("  hostile room of %d: a scroll frame %7.3f ms (%s budget)\n", HostileBench::kRoom,
                    hostile, hostile <= 8.0 ? "within" : "OVER");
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
    // The first call of bench() builds the view, so its setup is paid here whichever benchmarks
    // are chosen. A failed check ends the program with 1 before anything is timed.
    if (!bench().olderPageKeepsRowsStill()) {
        std::fprintf(stderr, "appending an older page moved the visible rows\n");
        return 1;
    }
    // The counts were taken in the constructor, for the rows at the starting position. If there
    // were none, the budget would be met without painting what it is meant to cover.
    if (bench().mediaRows == 0) {
        std::fprintf(stderr, "no video, audio or file rows on screen\n");
        return 1;
    }
    // Decoding on the UI thread would hold up painting, so even a single one counts as a failure.
    if (bench().pictures == 0 || MessagePictureImages::decodesOnUiThread() != 0) {
        std::fprintf(stderr, "no picture rows on screen, or a picture was decoded on the UI thread\n");
        return 1;
    }
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

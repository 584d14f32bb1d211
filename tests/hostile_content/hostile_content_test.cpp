// What another user can send, rendered by the receiving client: messages nested 100,000 deep, megabytes of
// text, code and link-card title, and a post whose HTML nests 100,000 deep. Each renders (flat or cut)
// without a crash, and the UI thread never stalls for long on it. (What a 10 MB text costs the receiver's
// memory is measured in tests/conversation_session.)

#include "chat_repositories/chat_world.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/square/square_html_content.h"

#include <QTest>
#include <QTimer>

#include <ctime>
#include <QVBoxLayout>

using namespace chattest;
using OJson = nlohmann::ordered_json;

namespace {

// The longest stretch in which the UI thread worked without its event loop turning: a precise 1 ms timer
// notes the UI thread's CPU time between its ticks; work the test itself runs between ticks counts too. CPU
// time, not the wall clock, so that other processes busy on the machine (a parallel test run, a build) do not
// count as the client's stall.
class StretchMonitor : public QObject {
public:
    StretchMonitor() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_last = threadCpuMs();
        m_timer.start();
    }
    void tick() {
        const qint64 now = threadCpuMs();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    qint64 longestMs() {
        tick();
        return m_longest;
    }

private:
    static qint64 threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    }

    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QString codeBlock(qsizetype bytes) {
    QString code = QStringLiteral("```cpp\n");
    const QString line = QStringLiteral("for (int i = 0; i < n; ++i) { total += values[i] * weights[i]; }\n");
    while (code.size() < bytes) {
        code += line;
    }
    return code + QStringLiteral("```");
}

struct Hostile {
    QString text;
    QString type = QStringLiteral("text");
    std::optional<OJson> linkCard;
    // The longest the UI thread may stall on it. A hub message of 10 MB and more also costs its transport on
    // the UI thread (the socket's text and the record, about 60 to 100 ms in this unoptimised build), so
    // those rows get twice the budget of the rendering alone.
    qint64 budgetMs = 100;
};

} // namespace

Q_DECLARE_METATYPE(Hostile)

class HostileContentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void messagesRenderWithinBounds_data();
    void messagesRenderWithinBounds();
    void deepPostHtmlRendersFlat();

private:
    // Ben's message to ann as the hub delivers it; gives its id.
    QString push(const Hostile& hostile);
    MessageListView* list() const;

    ChatWorld m_world;
    std::unique_ptr<QWidget> m_window;
    ChatDetailScreen* m_screen = nullptr;
    qint64 m_nextId = 70'000;
};

void HostileContentTest::initTestCase() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    QVERIFY(m_world.open());

    m_window = std::make_unique<QWidget>();
    m_window->setLayout(new QVBoxLayout);
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    ChatDetailScreen::Hooks hooks =
        ChatDetailScreen::Hooks::real(m_world.store.get(), nullptr, &SignalRProvider::instance());
    hooks.push = [](const QString&) {};
    hooks.go = [](const QString&) {};
    hooks.canPop = [] { return true; };
    hooks.pop = [] {};
    hooks.currentLocation = [] { return QStringLiteral("/chat/%1").arg(kBen); };
    hooks.feedback = [](QWidget*, const QString&) {};
    m_screen = new ChatDetailScreen(QString::number(kBen), ChatType::direct, std::move(hooks));
    m_window->layout()->addWidget(m_screen);
    m_window->resize(1000, 720);
    m_window->show();
    QVERIFY(pumpUntil([this] { return list() != nullptr; }));
    // An ordinary message first, so what is measured below is the hostile one, not the first of all.
    const QString first = push(Hostile{QStringLiteral("hello **there**")});
    QVERIFY(pumpUntil([&] { return list()->rowLayout(first) != nullptr; }, 30'000));
    m_window->grab();
}

void HostileContentTest::cleanupTestCase() {
    m_window.reset();
    m_world.close();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

MessageListView* HostileContentTest::list() const {
    return m_screen ? m_screen->findChild<MessageListView*>() : nullptr;
}

QString HostileContentTest::push(const Hostile& hostile) {
    const qint64 id = m_nextId++;
    OJson message{{"id", id},
                  {"clientMessageId", QStringLiteral("ben-%1").arg(id).toStdString()},
                  {"text", hostile.text.toStdString()},
                  {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                  {"senderId", kBen},
                  {"toId", kAnn},
                  {"type", hostile.type.toStdString()}};
    if (hostile.linkCard) {
        message["linkCard"] = *hostile.linkCard;
    }
    const int delivered = m_world.rig->service.hub().pushEvent(kAnn, QStringLiteral("ReceivePrivateMessage"),
                                                         OJson::array({message}));
    return delivered == 1 ? QString::number(id) : QString();
}

void HostileContentTest::messagesRenderWithinBounds_data() {
    QTest::addColumn<Hostile>("hostile");
    const int deep = 100'000;
    const QString word = QStringLiteral("x");
    QTest::newRow("nested lists") << Hostile{QStringLiteral("- ").repeated(deep) + word};
    QTest::newRow("nested indented lists") << Hostile{[&] {
        QString text;
        for (int i = 0; i < 2'000; ++i) {
            text += QString(i * 2, u' ') + QStringLiteral("- level %1\n").arg(i);
        }
        return text;
    }()};
    QTest::newRow("nested blockquotes") << Hostile{QStringLiteral(">").repeated(deep) + u' ' + word};
    QTest::newRow("nested emphasis") << Hostile{QStringLiteral("*").repeated(deep) + word +
                                                QStringLiteral("*").repeated(deep)};
    QTest::newRow("nested strikethrough and links")
        << Hostile{QStringLiteral("~~[").repeated(deep / 4) + word +
                   QStringLiteral("](https://a.example)~~").repeated(deep / 4)};
    QTest::newRow("nested fractions")
        << Hostile{QStringLiteral("$$") + QStringLiteral("\\frac{1}{").repeated(deep) + word +
                   QStringLiteral("}").repeated(deep) + QStringLiteral("$$")};
    QTest::newRow("10 MB text") << Hostile{
        QStringLiteral("lorem ipsum dolor sit amet ").repeated(10'000'000 / 27),
        QStringLiteral("text"),
        {},
        200};
    QTest::newRow("10 MB single word") << Hostile{QString(10'000'000, u'w'), QStringLiteral("text"), {}, 200};
    QTest::newRow("5 MB code block") << Hostile{codeBlock(5'000'000)};
    QTest::newRow("10 MB link-card title")
        << Hostile{QStringLiteral("https://cards.example/a"), QStringLiteral("link_card"),
                   OJson{{"title", QString(10'000'000, u't').toStdString()},
                         {"desc", QString(1'000'000, u'd').toStdString()},
                         {"linkUrl", "https://cards.example/a"},
                         {"status", "success"}},
                   200};
}

void HostileContentTest::messagesRenderWithinBounds() {
    QFETCH(Hostile, hostile);
    MessageListView* view = list();
    QVERIFY(view);
    const QString id = push(hostile);
    QVERIFY(!id.isEmpty());

    StretchMonitor stretches;
    QVERIFY2(pumpUntil([&] { return view->rowLayout(id) != nullptr; }, 60'000),
             "the message was never shown");
    // Painted at the newest end, then scrolled through once, as a reader would.
    view->scrollToNewest();
    QPixmap shown = m_window->grab();
    stretches.tick();
    for (int step = 0; step < 5; ++step) {
        view->setDistanceFromNewest(step * 300);
        view->viewport()->repaint();
        stretches.tick();
    }
    view->scrollToNewest();
    drainEvents();
    const qint64 longest = stretches.longestMs();

    const QRect row = view->rowRect(id);
    QVERIFY(row.isValid());
    const ChatMessage& shownMessage = view->itemAt(view->indexOfMessage(id))->message;
    if (shownMessage.linkCard) {
        // Read cut: the megabytes never reach the row, the store or the preview.
        QVERIFY(shownMessage.linkCard->title->size() <= LinkCardPayload::maxTextChars + 1);
        QVERIFY(shownMessage.linkCard->desc->size() <= LinkCardPayload::maxTextChars + 1);
    }
    QVERIFY2(row.height() < 20'000, qPrintable(QStringLiteral("row %1 px high").arg(row.height())));
    saveTestScreenshot(shown, QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    qInfo("%s: longest UI-thread stretch %lld ms", QTest::currentDataTag(), longest);
    QVERIFY2(longest < hostile.budgetMs,
             qPrintable(QStringLiteral("the UI thread stalled %1 ms").arg(longest)));
}

void HostileContentTest::deepPostHtmlRendersFlat() {
    const int deep = 100'000;
    // What stands before the nesting shows; the nesting itself is cut where it passes the limits.
    const QString intro = QStringLiteral("<p>shown before</p>");
    QStringList cases{intro + QStringLiteral("<div>").repeated(deep) + QStringLiteral("deep") +
                          QStringLiteral("</div>").repeated(deep),
                      intro + QStringLiteral("<blockquote><b>").repeated(deep) + QStringLiteral("deep"),
                      intro + QStringLiteral("<ul><li>").repeated(deep) + QStringLiteral("deep"),
                      intro + QStringLiteral("<table><tr><td>").repeated(deep / 10) + QStringLiteral("deep")};
    for (const QString& html : cases) {
        StretchMonitor stretches;
        QWidget holder;
        auto* content = new SquareHtmlContent(html, std::nullopt, {}, &holder);
        holder.resize(600, 800);
        content->setGeometry(0, 0, 600, content->heightForWidth(600));
        holder.grab();
        QVERIFY(content->view());
        QVERIFY(content->view()->plainText().contains(QStringLiteral("shown before")));
        QVERIFY(content->heightForWidth(600) < 20'000);
        const qint64 longest = stretches.longestMs();
        qInfo("post HTML %s: longest stretch %lld ms", qPrintable(html.left(20)), longest);
        QVERIFY2(longest < 100, qPrintable(QStringLiteral("the UI thread stalled %1 ms").arg(longest)));
    }
}

PELORA_TEST_MAIN(HostileContentTest)
#include "hostile_content_test.moc"

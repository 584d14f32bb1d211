// The room's chat list: colours per kind and level, what a tap opens, keeping to the newest line until the
// user scrolls back, one layout per line and width, only the lines in view painted, and the faded top edge.

#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/emoji_text.h"
#include "widgets/live/live_chat_bubble.h"
#include "widgets/live/live_chat_list.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace {

// Builds one configured level. The badge colour is the same for every number, so
// aLevelLoadedLaterRecolours can compare it with a fixed value, while the chat colour is handed
// through untouched, spaces and malformed digits included. std::nullopt stands for a level that
// sets no chat colour.
LiveWealthLevel chatListLevel(qint64 number, std::optional<QString> danmaku) {
    LiveWealthLevel level;
    level.level = number;
    level.name = QStringLiteral("等级") + QString::number(number);
    level.badgeColor = QStringLiteral("#4FC3F7");
    level.danmakuColor = std::move(danmaku);
    return level;
}

// The table the registry loads in place of a service. Each level feeds one row of
// coloursFollowKindAndLevel: 3 has a good colour wrapped in spaces, 5 has none, 6 has five digits,
// 7 has letters outside hexadecimal. Level 9 is used there as the unconfigured one, so adding a 9
// here would empty that row of its meaning.
QCoro::Task<LiveWealth> chatListLevels() {
    LiveWealth wealth;
    wealth.levels = {chatListLevel(3, QStringLiteral(" #7cfc00 ")), chatListLevel(5, std::nullopt),
                     chatListLevel(6, QStringLiteral("#12345")), chatListLevel(7, QStringLiteral("zzzzzz"))};
    co_return wealth;
}

// Builds one line. The sender id is fixed, since the tap test compares it with what the signal
// carries. The defaults of 0 mean no wealth level and no red packet, so a test names only what
// matters to it.
LiveChatMessage chatListLine(QString id, LiveChatKind kind, QString name, QString text, qint64 level = 0,
                             qint64 redPacket = 0) {
    LiveChatMessage line;
    line.id = std::move(id);
    line.kind = kind;
    line.senderId = QStringLiteral("10042");
    line.senderName = std::move(name);
    line.text = std::move(text);
    line.wealthLevel = level;
    line.redPacketId = redPacket;
    return line;
}

// Numbers run from the given start, and the id, name and text all carry them, so separate calls
// continue one another: chatListMany(0, 40) followed by chatListMany(40, 1) gives m0 to m40
// without a repeated id. Every fourth line has level 3, which mixes lines with and without a
// badge.
QList<LiveChatMessage> chatListMany(int from, int count) {
    QList<LiveChatMessage> lines;
    for (int i = from; i < from + count; ++i) {
        lines.append(chatListLine(QStringLiteral("m%1").arg(i), LiveChatKind::chat,
                                  QStringLiteral("观众%1").arg(i), QStringLiteral("第 %1 条弹幕").arg(i),
                                  i % 4 == 0 ? 3 : 0));
    }
    return lines;
}

// Turns the wheel over the middle of the widget. sendEvent delivers at once, so the caller can
// read the new offset on its next line. An angle of 120 is one notch; a positive one goes back to
// older lines, a negative one towards the newest.
void chatListWheel(QWidget* target, int angle) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &wheel);
}

// The list drawn alone on a transparent ground, as it blends over the video.
QImage chatListAlone(LiveChatList& list) {
    // The format keeps an alpha channel, which theTopEdgeFades reads pixel by pixel.
    QImage image(list.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the DrawWindowBackground flag, so no window background is
    // filled in under the bubbles and the transparent ground survives between them.
    list.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row.
// The registry is the only state the fixture holds; lists are locals of the tests, so offsets,
// layout counts and signals start afresh each time.
class LiveChatListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void coloursFollowKindAndLevel_data();
    void coloursFollowKindAndLevel();
    void aLevelLoadedLaterRecolours();
    void tapsOpenWhatTheLineShows_data();
    void tapsOpenWhatTheLineShows();
    void keepsToTheNewestUntilScrolledBack();
    void dragScrollsWithoutTapping();
    void laysOutOncePerLineAndWidthAndPaintsOnlyWhatShows();
    void theTopEdgeFades();
    void outsideTextsAreCut();
    void aReceiverMayReplaceTheLines();
    void emojiPaintInColour_data();
    void emojiPaintInColour();
    void emojiRangesAreWhatReadsAsEmoji_data();
    void emojiRangesAreWhatReadsAsEmoji();

private:
    // Lists are built on a reference to this registry, so it has to outlive them. That holds
    // because each list is a local of its test and is gone before cleanup() drops the registry.
    std::unique_ptr<LiveWealthRegistry> m_wealth;
};

// Runs before each test and each data row, so a test that resets or reloads the levels leaves
// nothing behind for the next. The refresh is run to its end here, which means the levels are
// present before a list is built. A failed check in init() keeps the test itself from running.
void LiveChatListTest::init() {
    m_wealth = std::make_unique<LiveWealthRegistry>();
    m_wealth->setLoader([]() { return chatListLevels(); });
    QVERIFY(runTask(m_wealth->refresh(true)).has_value());
}

void LiveChatListTest::cleanup() {
    m_wealth.reset();
}

// The rows pair a kind and level with the two colours expected. A chat colour that is absent or
// can't be read falls back to white text, and the name stays blue whatever the level.
void LiveChatListTest::coloursFollowKindAndLevel_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<QColor>("name");
    QTest::addColumn<QColor>("text");
    const QColor blue(0x9F, 0xD8, 0xFF);
    const QColor white(Qt::white);
    QTest::newRow("chat, level with chat colour")
        << int(LiveChatKind::chat) << qint64(3) << blue << QColor(0x7C, 0xFC, 0x00);
    QTest::newRow("chat, level without chat colour") << int(LiveChatKind::chat) << qint64(5) << blue << white;
    QTest::newRow("chat, colour of five digits") << int(LiveChatKind::chat) << qint64(6) << blue << white;
    QTest::newRow("chat, colour not hexadecimal") << int(LiveChatKind::chat) << qint64(7) << blue << white;
    QTest::newRow("chat, level not configured") << int(LiveChatKind::chat) << qint64(9) << blue << white;
    QTest::newRow("chat, no level") << int(LiveChatKind::chat) << qint64(0) << blue << white;
    // This row and the two below also carry level 3, whose chat colour is green: none of them may
    // pick it up, since the level colours the text of chat lines only. An alpha of 178 out of 255
    // makes the enter text about 70 percent opaque.
    QTest::newRow("enter") << int(LiveChatKind::enter) << qint64(3) << blue << QColor(255, 255, 255, 178);
    QTest::newRow("gift") << int(LiveChatKind::gift) << qint64(3) << QColor(0xFF, 0xB3, 0xCF)
                          << QColor(0xFF, 0x8D, 0xB8);
    QTest::newRow("system") << int(LiveChatKind::system) << qint64(3) << QColor(0xFF, 0xD6, 0x6B)
                            << QColor(0xFF, 0xD6, 0x6B);
}

void LiveChatListTest::coloursFollowKindAndLevel() {
    QFETCH(int, kind);
    QFETCH(qint64, level);
    QFETCH(QColor, name);
    QFETCH(QColor, text);
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    list.setLines({chatListLine(QStringLiteral("a"), LiveChatKind(kind), QStringLiteral("alice"),
                                QStringLiteral("你好"), level)});
    const ChatBubble* bubble = list.bubble(0);
    QVERIFY(bubble);
    // Comparing rgba() compares the four channels at 8 bits, alpha included, which the enter row
    // needs. Comparing the QColor objects would also compare how each colour is stored.
    QCOMPARE(bubble->nameColour().rgba(), name.rgba());
    QCOMPARE(bubble->textColour().rgba(), text.rgba());
}

void LiveChatListTest::aLevelLoadedLaterRecolours() {
    // Empties the registry that init() filled, so the list is built while level 3 is still unknown
    // and its text starts out white.
    m_wealth->reset();
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    list.setLines({chatListLine(QStringLiteral("a"), LiveChatKind::chat, QStringLiteral("alice"),
                                QStringLiteral("你好"), 3)});
    QCOMPARE(list.bubble(0)->textColour().rgba(), QColor(Qt::white).rgba());
    QVERIFY(runTask(m_wealth->refresh(true)).has_value());
    // setLines() isn't called again after the refresh: the list has to follow the registry by
    // itself. The bubble is fetched anew for each check instead of keeping a pointer across the
    // change.
    QCOMPARE(list.bubble(0)->textColour().rgba(), QColor(0x7C, 0xFC, 0x00).rgba());
    QCOMPARE(list.bubble(0)->badge().colour.rgba(), QColor(0x4F, 0xC3, 0xF7).rgba());
}

// The rows hold three rules together: a name is shown for chat, gift and enter lines that have one
// but not for system lines, a badge needs both a shown name and a level, and a red packet takes
// the tap away from the user. The last two columns count the signals one click must give.
void LiveChatListTest::tapsOpenWhatTheLineShows_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<qint64>("redPacket");
    QTest::addColumn<bool>("showsName");
    QTest::addColumn<bool>("showsBadge");
    QTest::addColumn<int>("userTaps");
    QTest::addColumn<int>("packetTaps");
    const int chat = int(LiveChatKind::chat);
    const int system = int(LiveChatKind::system);
    QTest::newRow("chat with name and level")
        << chat << "alice" << qint64(3) << qint64(0) << true << true << 1 << 0;
    QTest::newRow("chat with name, no level")
        << chat << "alice" << qint64(0) << qint64(0) << true << false << 1 << 0;
    // Level 3 is configured, yet without a name there is no badge either, and a tap has nobody to
    // open.
    QTest::newRow("chat without name") << chat << "" << qint64(3) << qint64(0) << false << false << 0 << 0;
    QTest::newRow("gift with name") << int(LiveChatKind::gift) << "bob" << qint64(5) << qint64(0) << true
                                    << true << 1 << 0;
    QTest::newRow("enter with name") << int(LiveChatKind::enter) << "bob" << qint64(0) << qint64(0) << true
                                     << false << 1 << 0;
    QTest::newRow("system with a name")
        << system << "管理员" << qint64(3) << qint64(0) << false << false << 0 << 0;
    QTest::newRow("red packet of a system line")
        << system << "" << qint64(0) << qint64(88) << false << false << 0 << 1;
    // Name and badge are both shown here, but the click must give one packet tap and no user tap,
    // so a single press can't open two things.
    QTest::newRow("red packet of a named line")
        << chat << "alice" << qint64(3) << qint64(88) << true << true << 0 << 1;
}

void LiveChatListTest::tapsOpenWhatTheLineShows() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(qint64, level);
    QFETCH(qint64, redPacket);
    QFETCH(bool, showsName);
    QFETCH(bool, showsBadge);
    QFETCH(int, userTaps);
    QFETCH(int, packetTaps);
    LiveChatList list(*m_wealth);
    list.resize(320, 200);
    list.setLines({chatListLine(QStringLiteral("t"), LiveChatKind(kind), name, QStringLiteral("发了一个红包"),
                                level, redPacket)});
    list.show();
    const ChatBubble* bubble = list.bubble(0);
    QCOMPARE(bubble->showsName(), showsName);
    QCOMPARE(bubble->showsBadge(), showsBadge);
    // Any string starts with an empty one, so the name has to be checked for emptiness too. For
    // the row without a name startsWith() is true, and only the second half makes the result false
    // as expected.
    QCOMPARE(bubble->text().startsWith(name) && !name.isEmpty(), showsName);
    // The closing words that invite a tap appear exactly when the line carries a packet id of 1 or
    // more.
    QCOMPARE(bubble->text().endsWith(QStringLiteral("  查看 >")), redPacket >= 1);
    if (showsName && LiveChatKind(kind) == LiveChatKind::chat) {
        QVERIFY(bubble->text().startsWith(name + QStringLiteral("：")));
    }

    // The spies are attached after the text checks and before the click, so they count this click
    // alone.
    QSignalSpy users(&list, &LiveChatList::userTapped);
    QSignalSpy packets(&list, &LiveChatList::redPacketTapped);
    // The click lands in the middle of the bubble, not on the name or the closing words, so the
    // whole bubble has to act as one target.
    QTest::mouseClick(&list, Qt::LeftButton, {}, list.bubbleRect(0).center().toPoint());
    QCOMPARE(users.size(), userTaps);
    QCOMPARE(packets.size(), packetTaps);
    if (userTaps) {
        QCOMPARE(users.at(0).at(0).value<LiveChatMessage>().senderId, QStringLiteral("10042"));
    }
    if (packetTaps) {
        QCOMPARE(packets.at(0).at(0).toLongLong(), redPacket);
    }
    // Beside the bubble nothing reacts.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(list.width() - 2, 2));
    // The two counts are summed, so an extra signal of either sort from the second click breaks
    // the comparison.
    QCOMPARE(users.size() + packets.size(), userTaps + packetTaps);
}

void LiveChatListTest::keepsToTheNewestUntilScrolledBack() {
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    QList<LiveChatMessage> lines = chatListMany(0, 40);
    list.setLines(lines);
    list.show();
    // The offset is measured upwards from the newest line: 0 means pinned to the bottom, and
    // larger values show older lines. The last bubble's lower edge therefore meets the list's
    // height of 200.
    QCOMPARE(list.scrollOffset(), 0.0);
    QCOMPARE(list.bubbleRect(39).bottom(), 200.0);
    QVERIFY(list.maxScrollOffset() > 0);

    // Pinned: a new line takes the bottom.
    lines.append(chatListMany(40, 1));
    list.setLines(lines);
    QCOMPARE(list.scrollOffset(), 0.0);
    QCOMPARE(list.bubbleRect(40).bottom(), 200.0);

    // Scrolled back: new lines below, old ones dropped above, the lines in view stay put.
    chatListWheel(&list, 120);
    QVERIFY(list.scrollOffset() > 0);
    // Looks for the lowest line that lies wholly above the bottom edge. After one notch the newest
    // line, index 40, hangs below it, so the search must stop at an earlier one.
    int watched = int(lines.size()) - 1;
    while (list.bubbleRect(watched).bottom() > 200) {
        --watched;
    }
    const QRectF before = list.bubbleRect(watched);
    // The watched line has to be fully in view, or its unchanged place would say nothing about
    // what the user sees.
    QVERIFY(watched < 40 && before.top() >= 0);
    // Drops m0 to m2 and adds m41 to m45, so 41 lines become 43 and every surviving index falls by
    // 3. Line m30, say, moves from index 30 to 27, which is why the checks below use watched - 3.
    lines = lines.mid(3) + chatListMany(41, 5);
    list.setLines(lines);
    QCOMPARE(list.bubble(watched - 3)->line().id, QStringLiteral("m%1").arg(watched));
    // The rectangle must be equal, not merely close. The offset therefore has to grow by the
    // height of the five lines added below, while the three dropped above leave it alone.
    QCOMPARE(list.bubbleRect(watched - 3), before);
    QVERIFY(list.bubbleRect(lines.size() - 1).top() >= 200);

    // Back at the bottom it keeps to the newest again.
    chatListWheel(&list, -120 * 100);
    // A hundred notches go far beyond the end, so this checks that the offset stops at 0 and that
    // reaching it turns the pinning on again, as the line added next shows.
    QCOMPARE(list.scrollOffset(), 0.0);
    lines.append(chatListMany(46, 1));
    list.setLines(lines);
    QCOMPARE(list.bubbleRect(lines.size() - 1).bottom(), 200.0);
    // Never past the oldest line.
    chatListWheel(&list, 120 * 100);
    QCOMPARE(list.scrollOffset(), list.maxScrollOffset());
    // At the largest offset the oldest bubble touches the top edge, with no empty space above it.
    QCOMPARE(list.bubbleRect(0).top(), 0.0);
}

void LiveChatListTest::dragScrollsWithoutTapping() {
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    list.setLines(chatListMany(0, 40));
    list.show();
    QSignalSpy users(&list, &LiveChatList::userTapped);
    // The press starts on a bubble that would answer a tap, so a missing signal is owed to the
    // drag and not to the place.
    const QPoint start = list.bubbleRect(38).center().toPoint();
    QTest::mousePress(&list, Qt::LeftButton, {}, start);
    QTest::mouseMove(&list, start + QPoint(0, 20));
    QTest::mouseMove(&list, start + QPoint(0, 50));
    QTest::mouseRelease(&list, Qt::LeftButton, {}, start + QPoint(0, 50));
    // The offset is the full 50 pixels from the press to the release, so no part of the way is
    // lost to telling a drag from a tap. Dragging downwards shows older lines.
    QCOMPARE(list.scrollOffset(), 50.0);
    QCOMPARE(users.size(), 0);
    // A still press is a tap.
    const QPoint line = list.bubbleRect(38).center().toPoint();
    // The bubble has moved down by the drag, so its place was asked for again before this click.
    // One signal in total also shows that the drag's own release left none behind.
    QTest::mouseClick(&list, Qt::LeftButton, {}, line);
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.at(0).at(0).value<LiveChatMessage>().id, QStringLiteral("m38"));
}

// layoutsMade() counts up over the list's whole life, so each step below checks the total so far:
// 200 for the first lines, one more for an added line, one more for a changed one, then 200 for a
// new width.
void LiveChatListTest::laysOutOncePerLineAndWidthAndPaintsOnlyWhatShows() {
    LiveChatList list(*m_wealth);
    list.resize(300, 240);
    list.show();
    QList<LiveChatMessage> lines = chatListMany(0, 200);
    list.setLines(lines);
    QCOMPARE(list.layoutsMade(), 200);
    list.setLines(lines);
    // The same lines given twice cost no layout, so a caller may hand over its whole window each
    // time.
    QCOMPARE(list.layoutsMade(), 200);
    // The controller's window moves on: one line dropped, one added, one laid out.
    lines = lines.mid(1) + chatListMany(200, 1);
    list.setLines(lines);
    QCOMPARE(list.layoutsMade(), 201);
    // A line whose level arrives later is a new line to show.
    lines.last() = lines.last().withLevel(5);
    list.setLines(lines);
    QCOMPARE(list.layoutsMade(), 202);

    const QImage shown = chatListAlone(list);
    int inView = 0;
    for (int i = 0; i < list.lineCount(); ++i) {
        const QRectF rect = list.bubbleRect(i);
        // Counts the bubbles that overlap the view. The comparisons are strict: a bubble whose
        // bottom is exactly 0 or whose top is exactly 240 only touches the edge and isn't counted
        // as painted.
        inView += rect.bottom() > 0 && rect.top() < list.height() ? 1 : 0;
    }
    // Guards the next comparison, which would also hold if nothing were in view and nothing
    // painted.
    QVERIFY(inView > 3);
    QCOMPARE(list.linesPainted(), inView);
    saveTestScreenshot(shown, QStringLiteral("chat_list_many"));

    // A new width lays every line out again, once.
    list.resize(200, 240);
    // 202 layouts so far plus 200 lines at the new width make 402. The second resize changes the
    // height alone, which affects what is in view but not how text wraps.
    QCOMPARE(list.layoutsMade(), 402);
    list.resize(200, 300);
    QCOMPARE(list.layoutsMade(), 402);
}

void LiveChatListTest::theTopEdgeFades() {
    LiveChatList list(*m_wealth);
    list.resize(300, 300);
    // The sixty plain lines fill the list past its top edge, so some bubbles are sure to lie in
    // the faded band. The three added after them put a red packet, a gift and a wrapped line at
    // the bottom of the picture.
    QList<LiveChatMessage> lines = chatListMany(0, 60);
    lines.append(chatListLine(QStringLiteral("rp"), LiveChatKind::system, QString(),
                              QStringLiteral("alice 发了一个 10 元的红包，快来抢"), 0, 7));
    lines.append(chatListLine(QStringLiteral("g"), LiveChatKind::gift, QStringLiteral("bob"),
                              QStringLiteral("送出 火箭 x1"), 5));
    // 120 full-width characters can't fit in one row of a list 300 pixels wide, so this line has
    // to wrap.
    lines.append(chatListLine(QStringLiteral("long"), LiveChatKind::chat, QStringLiteral("carol"),
                              QString(120, QChar(0x597D)), 3));
    list.setLines(lines);
    const QImage image = chatListAlone(list);
    saveTestScreenshot(image, QStringLiteral("chat_list_kinds"));
    // A line wraps within the list's width.
    QVERIFY(list.bubbleRect(int(lines.size()) - 1).height() > 3 * ChatBubble::textPx);
    QVERIFY(list.bubbleRect(int(lines.size()) - 1).width() <= list.width());

    // The bubbles' ground just inside their left edge: full below the faded band, fading out above it.
    const qreal fade = list.height() * LiveChatList::fadeShare;
    int fullAlpha = -1;
    int faded = 0;
    // Goes from the newest line upwards, because the first bubble below the band sets fullAlpha
    // and the faded ones are judged against it. Starting at the top would compare them with -1.
    for (int i = list.lineCount() - 1; i >= 0; --i) {
        const QRectF rect = list.bubbleRect(i);
        const int y = int(rect.center().y());
        if (y < 0 || y >= list.height()) {
            continue;
        }
        // Five pixels in from the left, at half height, the sample is meant to meet the bubble's
        // ground and not its text.
        const int alpha = qAlpha(image.pixel(int(rect.left()) + 5, y));
        // Rows from 5 pixels above the band's lower edge to 1 below it are judged by neither
        // branch, which leaves room for rounding.
        if (y > fade + 1) {
            if (fullAlpha < 0) {
                fullAlpha = alpha;
            }
            QCOMPARE(alpha, fullAlpha);
        } else if (y < fade - 5) {
            ++faded;
            // The bound falls in a straight line to the top edge. With a full alpha of 100, a
            // bubble halfway up the band may reach 100 / 2 + 3 = 53. The division is in floating
            // point, since fade is a qreal.
            QVERIFY2(alpha <= fullAlpha * y / fade + 3,
                     qPrintable(QStringLiteral("alpha %1 at %2").arg(alpha).arg(y)));
        }
    }
    // Without these two checks the loop would also pass on an invisible ground, or if no bubble
    // had lain in the band.
    QVERIFY(fullAlpha > 40);
    QVERIFY(faded > 0);
}

// Names and texts come from other users, so their length has no bound a layout could rely on. The
// name has 100,000 characters and the text a million, each with a line break near its start.
void LiveChatListTest::outsideTextsAreCut() {
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    list.setLines({chatListLine(QStringLiteral("huge"), LiveChatKind::chat,
                                QStringLiteral("第一行\n") + QString(100'000, u'名'),
                                QStringLiteral("开头\n") + QString(1'000'000, u'字'), 3)});
    const ChatBubble* bubble = list.bubble(0);
    QVERIFY(!bubble->text().contains(u'\n'));
    // The limit covers the whole bubble: name, colon and text together.
    QVERIFY(bubble->text().size() < 1000);
    // The line break turns into a space, so the words on either side don't run together.
    QVERIFY(bubble->text().startsWith(QStringLiteral("第一行 ")));
    QVERIFY(bubble->text().endsWith(QChar(0x2026)));
    QVERIFY(list.bubbleRect(0).width() <= list.width());
}

void LiveChatListTest::aReceiverMayReplaceTheLines() {
    LiveChatList list(*m_wealth);
    list.resize(300, 200);
    list.setLines(chatListMany(0, 3));
    list.show();
    QString seenId;
    QString seenText;
    // The first receiver replaces the lines (their memory is likely reused at once); the next still gets
    // the tapped line whole.
    connect(&list, &LiveChatList::userTapped, &list, [&list] { list.setLines(chatListMany(100, 50)); });
    // Direct connections run in the order they were made, so this receiver comes second, when the
    // list already holds the new lines. It copies the id and text at once, because the reference
    // is only good during the call.
    connect(&list, &LiveChatList::userTapped, &list, [&](const LiveChatMessage& line) {
        seenId = line.id;
        seenText = line.text;
    });
    QTest::mouseClick(&list, Qt::LeftButton, {}, list.bubbleRect(2).center().toPoint());
    QCOMPARE(list.lineCount(), 50);
    // Index 2 now belongs to m102, so getting m2 shows that the signal carries the line that was
    // tapped and doesn't look it up again by its place.
    QCOMPARE(seenId, QStringLiteral("m2"));
    QCOMPARE(seenText, QStringLiteral("第 2 条弹幕"));
}

void LiveChatListTest::emojiPaintInColour_data() {
    QTest::addColumn<QString>("emoji");
    // Each has a monochrome glyph in common text fonts, which would win without the colour emoji font.
    QTest::newRow("smiley") << QString::fromUtf8("\U0001F600");
    // U+2764 reads as text by default; the variation selector U+FE0F behind it asks for the emoji
    // form.
    QTest::newRow("heart asked as emoji") << QString::fromUtf8("\u2764\uFE0F");
    QTest::newRow("high voltage") << QString::fromUtf8("\u26A1");
}

// A chat line's emoji look as they do in the emoji panel: in colour, within the line's white text.
void LiveChatListTest::emojiPaintInColour() {
    QFETCH(QString, emoji);
    LiveChatList list(*m_wealth);
    list.resize(320, 120);
    // The line has no sender and no level on purpose. The name's blue, 9F D8 FF, has full
    // saturation and a lightness of about 0.81, so a name would pass the colour test below and
    // hide a monochrome emoji.
    list.setLines(
        {chatListLine(QStringLiteral("e"), LiveChatKind::chat, QString(), emoji + QStringLiteral(" 好耶"))});
    list.show();
    drainEvents();
    const QImage picture = list.grab().toImage();
    // Rounds the bubble outwards to whole pixels, then clips it to the picture, so pixelColor() is
    // never asked for a point outside.
    const QRect bubble = list.bubbleRect(0).toAlignedRect().intersected(picture.rect());
    QVERIFY(!bubble.isEmpty());
    int coloured = 0;
    for (int y = bubble.top(); y <= bubble.bottom(); ++y) {
        for (int x = bubble.left(); x <= bubble.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // White and grey text has a saturation near 0. The lightness limits are needed because
            // close to black or white a trace of tint counts as strong colour: RGB 2, 0, 0 has a
            // saturation of 1 at a lightness of 0.004.
            if (c.hslSaturationF() > 0.5 && c.lightnessF() > 0.15 && c.lightnessF() < 0.9) {
                ++coloured;
            }
        }
    }
    // The row's name becomes part of the picture's name, so each row keeps its own: "high voltage"
    // ends up as live_chat_emoji_high_voltage.
    saveTestScreenshot(picture.copy(bubble),
                       QStringLiteral("live_chat_emoji_") +
                           QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY2(coloured >= 10, qPrintable(QString::number(coloured)));
}

void LiveChatListTest::emojiRangesAreWhatReadsAsEmoji_data() {
    QTest::addColumn<QString>("text");
    // Start and length of each range, in UTF-16 units.
    QTest::addColumn<QList<int>>("ranges");
    // Digits and # can open a keycap sequence, but on their own they stay text.
    QTest::newRow("plain text and digits") << QStringLiteral("第 12 条 ok #1") << QList<int>{};
    // These symbols have no U+FE0F behind them, so they keep their text form; the next heart row
    // differs by that selector alone.
    QTest::newRow("symbols read as text") << QString::fromUtf8("\u2605 \u2713 \u2764") << QList<int>{};
    // The smiley lies beyond U+FFFF and takes two UTF-16 units, so the range starts at 1, after
    // the letter, and has length 2.
    QTest::newRow("a smiley between letters") << QString::fromUtf8("a\U0001F600b") << QList<int>{1, 2};
    QTest::newRow("a heart asked as emoji") << QString::fromUtf8("\u2764\uFE0F") << QList<int>{0, 2};
    QTest::newRow("with a skin tone") << QString::fromUtf8("\U0001F44D\U0001F3FD") << QList<int>{0, 4};
    // Three people of two units each and two joiners of one unit make 3 * 2 + 2 = 8, all in one
    // range.
    QTest::newRow("a joined family") << QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467")
                                     << QList<int>{0, 8};
    QTest::newRow("a flag") << QString::fromUtf8("\U0001F1E8\U0001F1F3") << QList<int>{0, 4};
    QTest::newRow("a keycap, digit included") << QString::fromUtf8("1\uFE0F\u20E3") << QList<int>{0, 3};
    // Two smileys side by side fill units 0 to 3 and give one range of 4. The space, x and space
    // take units 4 to 6, so the last sign starts at 7 with length 1.
    QTest::newRow("neighbours join, apart stay apart")
        << QString::fromUtf8("\U0001F600\U0001F600 x \u26A1") << QList<int>{0, 4, 7, 1};
}

void LiveChatListTest::emojiRangesAreWhatReadsAsEmoji() {
    QFETCH(QString, text);
    QFETCH(QList<int>, ranges);
    // Ranges are flattened into start, length, start, length, so a missing, extra or split range
    // shows up as a plain difference between two lists.
    QList<int> found;
    for (const EmojiRange& range : emojiRanges(text)) {
        found << int(range.start) << int(range.length);
    }
    QCOMPARE(found, ranges);
}

PELORA_TEST_MAIN(LiveChatListTest)
#include "live_chat_list_test.moc"

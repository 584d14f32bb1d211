// Texts of any length from other users: a body over the bubble's limit shows its plain start and "Show all",
// which opens the whole text in a viewer that lays out only what is on screen; names, greetings, card titles
// and notices are cut where they are shown.

#include "main/test_registry.h"
#include "support/message_rows_support.h"

#include "l10n/app_localizations.h"
#include "models/message_model.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "widgets/elided_label.h"
#include "utils/shown_text.h"
#include "widgets/message_bubble/link_card/message_link_card_bubble.h"
#include "widgets/message_bubble/long_text_view.h"
#include "widgets/message_bubble/long_text_viewer_page.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/message_bubble/red_packet/message_red_packet_bubble.h"

#include <QCoreApplication>
#include <QTextLayout>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace rows;

// Checks that long or awkward message text stays bounded where it is shown and can still be read
// whole in the viewer. Qt Test calls a `_data` function to fill a table, then runs the test of the
// same name once per row, with init() and cleanup() around each run. Several tests put items into
// a Harness's message view and read the row layout back by message id; others call ShownText, a
// bubble or a label directly. repeated() makes the long texts to an exact size, so a limit can be
// met or passed by one character. Viewer tests must flush deferred deletions before they ask
// whether a page is gone.
class LongTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void longBodyShowsItsStart_data();
    void longBodyShowsItsStart();
    void showAllOpensTheWholeText_data();
    void showAllOpensTheWholeText();
    void partlyRenderedMarkdownOffersShowAll();
    void viewerScrollsToTheEndLayingOutOnlyWhatShows_data();
    void viewerScrollsToTheEndLayingOutOnlyWhatShows();
    void shortTextsAreCutWhereShown_data();
    void shortTextsAreCutWhereShown();
    void startsAreCutBetweenCharacters_data();
    void startsAreCutBetweenCharacters();
    void outsideTextReordersNothingAroundIt_data();
    void outsideTextReordersNothingAroundIt();
    void addressesAndFileNamesShowDirectionMarks();
    void combiningMarksStayInTheirBubble();
    void labelsOfSomeLinesShowWholeLines_data();
    void labelsOfSomeLinesShowWholeLines();

private:
    // Lives for one run of one data row: made in init(), dropped in cleanup(), so it is null while
    // a `_data` function runs.
    std::unique_ptr<Environment> m_env;
};

namespace {

// Counted in QChar, not in bytes: 10,485,760 UTF-16 units, which take about 20 MB in a QString.
constexpr qsizetype tenMegabytes = 10 * 1024 * 1024;

// `unit` repeated until the text has `size` characters.
QString repeated(const QString& unit, qsizetype size) {
    QString text;
    text.reserve(size);
    // Whole units go in while another one still fits. `unit` must not be empty, or the text would
    // not grow and the loop would not end.
    while (text.size() + unit.size() <= size) {
        text.append(unit);
    }
    // The front of one more unit fills the gap: 1,048,576 characters from an 11-character unit are
    // 95,325 whole units plus its first character. left() counts UTF-16 units, so a size that
    // falls inside an emoji would leave half of it at the end.
    text.append(unit.left(size - text.size()));
    return text;
}

// Sets the message alone; a test that needs an acknowledgement or other state adds it to the
// returned item.
ChatMessageItem longItemOf(const ChatMessage& message) {
    ChatMessageItem item;
    item.message = message;
    return item;
}

LongTextViewerPage* openViewer(const QWidget& window) {
    // A dismissed page is still found as a child until its deferred deletion has run, so a test
    // that expects null here calls dropDeletedWidgets() first. If there are several pages, the
    // last one found is taken.
    const QList<LongTextViewerPage*> pages = window.findChildren<LongTextViewerPage*>();
    return pages.isEmpty() ? nullptr : pages.last();
}

// Paints the view as the screen would (an offscreen window is never exposed, so repaint() draws nothing).
void paint(LongTextView* view) {
    // grab() renders into a pixmap at once, and the pixmap is thrown away. What counts is that the
    // view has painted, since paintedPieces() is read right afterwards.
    view->viewport()->grab();
}

void dropDeletedWidgets() {
    // A test body does not get back to an event loop while it runs, so deletions asked for with
    // deleteLater() would stay pending. They are delivered here by hand; a null receiver means
    // those of any object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void LongTextsTest::init() {
    // Runs before each data row, so no row sees an Environment that an earlier one has used.
    m_env = std::make_unique<Environment>();
}

void LongTextsTest::cleanup() {
    m_env.reset();
}

void LongTextsTest::longBodyShowsItsStart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body"); // what the bubble stands for: a forwarded text's body alone
    QTest::addColumn<bool>("cut");
    const QString words = repeated(QStringLiteral("word "), tenMegabytes);
    QTest::newRow("10 MB of words") << words << words << true;
    const QString oneWord = QString(tenMegabytes, u'x');
    QTest::newRow("10 MB without a space") << oneWord << oneWord << true;
    const QString lines = repeated(QStringLiteral("a line\n"), tenMegabytes);
    QTest::newRow("10 MB of short lines") << lines << lines << true;
    // The fence opens and closes properly and the code holds Markdown signs, so the row shows that
    // length alone decides: over the limit even a well-formed block is cut as plain text.
    const QString code = QStringLiteral("```cpp\n") +
                         repeated(QStringLiteral("int x = 1; // **not bold**\n"), 5 * 1024 * 1024) +
                         QStringLiteral("```");
    QTest::newRow("5 MB code block") << code << code << true;
    // The body expected is the text after the marker line, without outer blanks: 10,485,760 is a
    // multiple of 5, so the words end in a space that trimmed() takes off.
    QTest::newRow("forwarded 10 MB") << QStringLiteral("[Forwarded]\n") + words << words.trimmed() << true;
    // This row and the next fix the limit from both sides: a text of exactly bodyChars is still
    // rendered, one character more is cut.
    const QString atLimit = repeated(QStringLiteral("word "), ShownText::bodyChars);
    QTest::newRow("at the limit") << atLimit << atLimit << false;
    const QString overLimit = repeated(QStringLiteral("word "), ShownText::bodyChars + 1);
    QTest::newRow("one over the limit") << overLimit << overLimit << true;
}

void LongTextsTest::longBodyShowsItsStart() {
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(bool, cut);
    Harness h;
    // The layout can be asked for right after setItems(), without painting the view first.
    h.view->setItems({longItemOf(message(QStringLiteral("41"), false, text))});
    const MessageRowLayout* row = h.view->rowLayout(QStringLiteral("41"));
    QVERIFY(row);
    if (!cut) {
        // A body within the limit is rendered, Markdown and all; "Show all" only where the rendering had to
        // leave lines out.
        QVERIFY(row->markdown());
        // The two are compared rather than expected to be false, because a body within the limit
        // may still have too many lines for the renderer.
        QCOMPARE(row->offersShowAll(), row->markdown()->isCut());
        return;
    }
    QVERIFY(row->offersShowAll());
    // The start of the body as plain text (no Markdown: the code fence shows as typed), ending in "…".
    QVERIFY(!row->markdown());
    const QString shown = row->bodyText();
    // One more than the limit, for the "…" that is added after the cut.
    QVERIFY(shown.size() <= ShownText::bodyStartChars + 1);
    // Breaks are counted, not lines: a text of n lines has n - 1 breaks, hence "less than".
    QVERIFY(shown.count(u'\n') < ShownText::bodyStartLines);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // chopped(1) takes off the "…"; what remains must be an unchanged prefix of the body. For a
    // forwarded text this also shows that the marker line is not part of it.
    QVERIFY(body.startsWith(shown.chopped(1)));
    QCOMPARE(row->showAllText(), QStringLiteral("Show all"));
    // "Show all" sits inside the bubble under the text, and the row is a screenful at most.
    QVERIFY(row->bubbleRect().contains(row->showAllRect()));
    QVERIFY(row->showAllRect().top() > row->textOrigin().y());
    QVERIFY(row->height() < 800);
    // The click area is tested with the rectangle that is painted, so the two cannot drift apart
    // unnoticed.
    QCOMPARE(row->hitTest(row->showAllRect().center()), MessageRowLayout::Hit::showAll);
}

void LongTextsTest::showAllOpensTheWholeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<QString>("preset"); // the theme of the screenshots
    const QString paragraphs = repeated(
        QStringLiteral("The quick brown fox jumps over the lazy dog while the message goes on and on. "
                       "Another sentence follows it.\n\n"),
        tenMegabytes);
    QTest::newRow("10 MB from the other side") << paragraphs << paragraphs << false << ThemePreset::white;
    QTest::newRow("10 MB of my own, orange") << paragraphs << paragraphs << true << ThemePreset::orange;
    // The unit has no space and no line break, so the viewer has to split a single line of a
    // megabyte by itself.
    const QString line = repeated(QStringLiteral("一行很长的文字没有换行"), 1024 * 1024);
    QTest::newRow("1 MB on one line, forwarded, dark")
        << QStringLiteral("[转发]\n") + line << line << false << ThemePreset::richBlack;
}

void LongTextsTest::showAllOpensTheWholeText() {
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(bool, isMe);
    QFETCH(QString, preset);
    Harness h(MessageViewContext{}, QSize(820, 760));
    const ThemeBrightness brightness =
        preset == ThemePreset::richBlack ? ThemeBrightness::dark : ThemeBrightness::light;
    // The theme is a global setting, so it is put in place before the rows are laid out and the
    // screenshots taken.
    AppTheme::setCurrent(AppTheme::build(brightness, std::nullopt, preset, 1.0).tokens);
    QPalette palette = h.window.palette();
    palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
    h.window.setPalette(palette);
    ChatMessageItem item = longItemOf(message(QStringLiteral("41"), isMe, text));
    // The acknowledgement is given to own messages only; the other side's item keeps none.
    if (isMe) {
        item.ackStatus = ObservableValue<MessageAckStatus>::create(MessageAckStatus::read);
    }
    ChatMessageItem before =
        longItemOf(message(QStringLiteral("40"), !isMe, QStringLiteral("Send me the report?")));
    // Five minutes older than the long message, in keeping with its place: the list runs newest
    // first, so "41" has index 0 and "40" index 1.
    before.message.timestamp = now().addSecs(-300);
    h.view->setItems({item, before});
    const MessageRowLayout* row = h.view->rowLayout(QStringLiteral("41"));
    // `row` is used again for the second click below, so nothing in between may replace the items
    // or lay this row out anew.
    QVERIFY(row && row->offersShowAll());
    h.view->viewport()->repaint();
    saveTestScreenshot(h.window.grab(), QStringLiteral("long_text_row_") + QTest::currentDataTag());

    h.click(QStringLiteral("41"), row->showAllRect());
    LongTextViewerPage* page = openViewer(h.window);
    QVERIFY(page);
    QVERIFY(page->isVisible());
    // The page is a child laid over the whole window, so its geometry is compared with the
    // window's own rectangle.
    QCOMPARE(page->geometry(), h.window.rect());
    QCOMPARE(page->title(), QStringLiteral("Full message"));
    // The whole text is there, not the bubble's start.
    QCOMPARE(page->view()->text(), body);
    page->view()->viewport()->repaint();
    saveTestScreenshot(h.window.grab(), QStringLiteral("long_text_viewer_") + QTest::currentDataTag());
    // The grab for the screenshot has just painted the page, which is what puts entries in
    // paintedPieces(); before a paint, first() would have no element to return.
    QCOMPARE(page->view()->paintedPieces().first(), 0);
    QVERIFY(body.startsWith(page->view()->piece(0)));

    // Back returns to the conversation as it was.
    page->backButton()->click();
    // Without this the closed page would still be among the window's children and openViewer()
    // would find it.
    dropDeletedWidgets();
    QVERIFY(!openViewer(h.window));
    QVERIFY(h.view->isVisible());
    QCOMPARE(h.view->indexOfMessage(QStringLiteral("41")), 0);

    // Escape closes it as well.
    h.click(QStringLiteral("41"), row->showAllRect());
    page = openViewer(h.window);
    QVERIFY(page);
    // The key goes to the text view, not to the page, since a reader who has scrolled the text has
    // the focus there.
    QTest::keyClick(page->view(), Qt::Key_Escape);
    dropDeletedWidgets();
    QVERIFY(!openViewer(h.window));
}

void LongTextsTest::partlyRenderedMarkdownOffersShowAll() {
    // Short enough to render, too many code lines to show whole.
    const QString code =
        QStringLiteral("```\n") + repeated(QStringLiteral("step();\n"), 400 * 8) + QStringLiteral("```");
    Harness h;
    h.view->setItems({longItemOf(message(QStringLiteral("41"), false, code))});
    const MessageRowLayout* row = h.view->rowLayout(QStringLiteral("41"));
    QVERIFY(row && row->markdown());
    QVERIFY(row->markdown()->isCut());
    QVERIFY(row->offersShowAll());
    QVERIFY(row->bubbleRect().contains(row->showAllRect()));
    h.click(QStringLiteral("41"), row->showAllRect());
    LongTextViewerPage* page = openViewer(h.window);
    QVERIFY(page);
    // The viewer gets the text as typed, with its fences, although the bubble shows it rendered.
    QCOMPARE(page->view()->text(), code);

    // Code that fits offers nothing more.
    h.view->setItems({longItemOf(message(QStringLiteral("42"), false, QStringLiteral("```\nstep();\n```")))});
    // Asked for again, because setItems() has taken message "41" out of the list and its old
    // layout must not be read any more.
    row = h.view->rowLayout(QStringLiteral("42"));
    QVERIFY(row && row->markdown() && !row->markdown()->isCut());
    QVERIFY(!row->offersShowAll());
}

void LongTextsTest::viewerScrollsToTheEndLayingOutOnlyWhatShows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("end");
    // 6,291,456 characters of a 13-character line leave 2 over, so the last line reads "a the
    // end". That is why the test asks how the last piece ends and not what it equals.
    QTest::newRow("a 4 MB line, then short lines")
        << repeated(QStringLiteral("lorem ipsum "), 4 * 1024 * 1024) + u'\n' +
               repeated(QStringLiteral("a short line\n"), 6 * 1024 * 1024) + QStringLiteral("the end")
        << QStringLiteral("the end");
    // Here the number of lines is the burden, not their length: more than ten million, nearly all
    // of them empty.
    QTest::newRow("10 MB of line breaks")
        << QString(tenMegabytes, u'\n') + QStringLiteral("the end") << QStringLiteral("the end");
    // Each unit has a short line ended by CRLF and then 1,500 emoji in a row, two UTF-16 units
    // each, so a piece boundary can easily fall inside a surrogate pair.
    QTest::newRow("emoji without a space, CRLF lines")
        << repeated(QStringLiteral("😀😀😀😀😀😀😀\r\n") + repeated(QStringLiteral("😀"), 3000), tenMegabytes / 2)
        << QString();
}

void LongTextsTest::viewerScrollsToTheEndLayingOutOnlyWhatShows() {
    QFETCH(QString, text);
    QFETCH(QString, end);
    Harness h(MessageViewContext{}, QSize(700, 600));
    // Opened directly, without a bubble, so that the text reaches the viewer exactly as given and
    // offsets can be compared.
    LongTextViewerPage* page = LongTextViewerPage::open(&h.window, text, QStringLiteral("Full message"));
    QVERIFY(page);
    LongTextView* view = page->view();
    paint(view);
    // The pieces are the text in order, each bounded, a line break between two of them in neither; none
    // ends inside a surrogate pair.
    qsizetype at = 0;
    // `at` is the offset in the text where the next piece must begin. With "ab\ncd" in the pieces
    // "ab" and "cd" it goes 0, 2, past the break to 3, then 5, the size. Where a long line is
    // split there is no break to skip, and the next piece starts right at `at`.
    for (int i = 0; i < view->pieceCount(); ++i) {
        const QString piece = view->piece(i);
        QVERIFY(piece.size() <= LongTextView::pieceChars);
        // A view is compared, so the text is not copied for each of its many pieces.
        QVERIFY(QStringView(text).mid(at, piece.size()) == piece);
        QVERIFY(piece.isEmpty() || !piece.back().isHighSurrogate());
        at += piece.size();
        // Only "\n" may be left out. The "\r" of a CRLF has to be in a piece, or the next
        // comparison fails.
        if (at < text.size() && text.at(at) == u'\n') {
            ++at;
        }
    }
    // Reaching the exact size shows that the pieces drop nothing at the end.
    QCOMPARE(at, text.size());
    // Only the pieces on screen are laid out.
    QVERIFY(!view->paintedPieces().isEmpty());
    QCOMPARE(view->paintedPieces().first(), 0);
    // One layout more than was painted is allowed, for a piece next to the visible ones.
    QVERIFY(view->laidOutPieces() <= view->paintedPieces().size() + 1);

    QTest::keyClick(view, Qt::Key_End);
    // The key moves the view, but paintedPieces() still tells of the previous paint until the view
    // is painted again.
    paint(view);
    QCOMPARE(view->paintedPieces().last(), view->pieceCount() - 1);
    QVERIFY(view->piece(view->pieceCount() - 1).endsWith(end));
    // The end stays at the bottom: scrolling further moves nothing.
    const int first = view->firstShownPiece();
    view->scrollByPixels(10000);
    QCOMPARE(view->firstShownPiece(), first);
    // Layouts from the start of the text may still be kept after the jump, so the bound here is
    // the size of the store, not what is on screen.
    QVERIFY(view->laidOutPieces() <= LongTextView::keptLayouts);

    // Scrolling back up by pixels walks the pieces back; Home returns to the start.
    view->scrollByPixels(-100 * view->height());
    QVERIFY(view->firstShownPiece() < first);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->firstShownPiece(), 0);
    page->dismiss();
    dropDeletedWidgets();
    QVERIFY(!openViewer(h.window));
}

void LongTextsTest::shortTextsAreCutWhereShown_data() {
    // A row stores a function, not its result. This table is filled outside init() and cleanup(),
    // while there is no Environment, so each Harness has to be built later, inside the test. The
    // lambdas capture by value because they outlive this function.
    QTest::addColumn<std::function<QStringList()>>("shown");
    QTest::addColumn<QString>("start");
    QTest::addColumn<qsizetype>("maxChars");
    const QString nick = repeated(QStringLiteral("Nick"), 1024 * 1024);
    const QString greeting = repeated(QStringLiteral("恭喜发财，大吉大利！"), 1024 * 1024);
    const QString title = repeated(QStringLiteral("Breaking news "), tenMegabytes);

    QTest::newRow("sender name in the row") << std::function<QStringList()>([nick] {
        Harness h;
        ChatMessage m = message(QStringLiteral("41"), false, QStringLiteral("hi"));
        m.senderName = nick;
        ChatMessageItem item;
        item.message = m;
        item.isGroup = true;
        h.view->setItems({item});
        return QStringList{h.view->rowLayout(QStringLiteral("41"))->nameText()};
    }) << QStringLiteral("NickNick") << ShownText::nameChars + 1;
    // The message text is the long part here, and the recall notice built from it must be cut too.
    QTest::newRow("recall notice") << std::function<QStringList()>([title] {
        Harness h;
        ChatMessageItem item;
        item.message = message(QStringLiteral("41"), false, title);
        item.recalled = ObservableValue<bool>::create(true);
        h.view->setItems({item});
        return QStringList{h.view->rowLayout(QStringLiteral("41"))->recallText()};
    }) << QStringLiteral("Breaking news")
                                   << ShownText::lineChars + 1;
    QTest::newRow("upload error") << std::function<QStringList()>([title] {
        Harness h;
        ChatMessageItem item;
        item.message = message(QStringLiteral("local_1"), true, QStringLiteral("report.pdf"));
        // The second member is the error text. It comes from outside the view just like a name
        // does, so it is given at full length.
        item.uploadState = ObservableValue<MessageUploadState>::create(MessageUploadState{0, title});
        h.view->setItems({item});
        return h.view->rowLayout(QStringLiteral("local_1"))->statusLines();
    }) << QStringLiteral("Breaking news")
                                  << ShownText::messageChars + 1;
    QTest::newRow("red-packet greeting") << std::function<QStringList()>([greeting] {
        ChatMessage m = message(QStringLiteral("41"), false, greeting, QDateTime(), MessageType::redPacket);
        RedPacketPayload payload;
        payload.blessing = greeting;
        m.redPacket = payload;
        const MessageRedPacketBubble card(m);
        // Picks the first two texts, where the greeting stands. The test wants the "…" on the last
        // string of the list, so later texts of the card must stay out.
        return card.shownTexts(MessageRedPacketBubble::width).mid(0, 2);
    }) << QStringLiteral("恭喜发财") << ShownText::lineChars + 1;
    QTest::newRow("red-packet receiver") << std::function<QStringList()>([nick] {
        ChatMessage m = message(QStringLiteral("41"), false, QString(), QDateTime(), MessageType::redPacket);
        RedPacketPayload payload;
        payload.packetType = QStringLiteral("exclusive");
        payload.targetPlayerName = nick;
        m.redPacket = payload;
        return QStringList{MessageRedPacketBubble(m).footer()};
    }) << QStringLiteral("发给") << ShownText::nameChars + 20;
    // Builds a card whose preview succeeded, so that title and description are shown and not the
    // bare address. Each caller makes one of the two long and picks its lines out of the result.
    auto cardLines = [](const QString& title, const QString& desc) {
        ChatMessage m = message(QStringLiteral("41"), false, QStringLiteral("https://news.example.org/a"),
                                QDateTime(), MessageType::linkCard);
        LinkCardPayload card;
        card.linkUrl = QStringLiteral("https://news.example.org/a");
        card.status = LinkCardStatus::success;
        card.title = title;
        card.desc = desc;
        card.sourceHost = QStringLiteral("news.example.org");
        m.linkCard = card;
        const MessageLinkCardBubble bubble(m, false, {}, {});
        return bubble.content(false)->shownTexts(280);
    };
    QTest::newRow("link-card title") << std::function<QStringList()>([cardLines, title] {
        return cardLines(title, QStringLiteral("short")).mid(0, 2);
    }) << QStringLiteral("Breaking news")
                                     << ShownText::lineChars + 1;
    QTest::newRow("link-card description") << std::function<QStringList()>([cardLines, title] {
        // The short title takes the first entry, so the description starts at index 1; at most
        // three entries are looked at.
        return cardLines(QStringLiteral("A title"), title).mid(1, 3);
    }) << QStringLiteral("Breaking news") << ShownText::lineChars + 1;
}

void LongTextsTest::shortTextsAreCutWhereShown() {
    QFETCH(std::function<QStringList()>, shown);
    QFETCH(QString, start);
    QFETCH(qsizetype, maxChars);
    // The Harness, where one is used, lives and dies inside this call; what comes back are copies
    // of the strings.
    const QStringList lines = shown();
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.first().startsWith(start));
    for (const QString& line : lines) {
        // The limit holds for each line alone, not for their sum. The message gives the size, as
        // printing the line itself could mean megabytes.
        QVERIFY2(line.size() <= maxChars, qPrintable(QString::number(line.size())));
    }
    // What is cut says so.
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
}

// `start` is what cutLines() must give and `line` what oneLine() must give for the same text. The
// "…" is not counted in maxChars: "abcdef" at 4 becomes "abcd…", five characters.
void LongTextsTest::startsAreCutBetweenCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("line");
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("short text whole")
        << QStringLiteral("a\nb") << 10 << 3 << QStringLiteral("a\nb") << QStringLiteral("a b");
    // The emoji takes units 2 and 3, so a limit of 3 would keep its first half; the cut steps back
    // to 2.
    QTest::newRow("emoji across the limit left out whole")
        << QStringLiteral("ab😀cd") << 3 << 5 << QStringLiteral("ab") + ellipsis
        << QStringLiteral("ab") + ellipsis;
    // The second line loses its two blanks before the "…". In oneLine() a CRLF becomes one space,
    // so those two blanks and the break give the three spaces before "three"; its 22 characters
    // are under 100 and nothing is cut.
    QTest::newRow("line limit before the character limit, blank end dropped")
        << QStringLiteral("one\r\ntwo  \r\nthree\nfour") << 100 << 2
        << QStringLiteral("one\r\ntwo") + ellipsis << QStringLiteral("one two   three four");
    QTest::newRow("character limit inside the lines")
        << QStringLiteral("abcdef\nghi") << 4 << 2 << QStringLiteral("abcd") + ellipsis
        << QStringLiteral("abcd") + ellipsis;
    // Three bytes a character, at and past the limit.
    QTest::newRow("wide characters exactly at the limit")
        << QStringLiteral("中文中文") << 4 << 5 << QStringLiteral("中文中文") << QStringLiteral("中文中文");
    QTest::newRow("wide characters one past the limit")
        << QStringLiteral("中文中文中") << 4 << 5 << QStringLiteral("中文中文") + ellipsis
        << QStringLiteral("中文中文") + ellipsis;
    // Three emoji are six units. A limit of 3 falls inside the second, so one is left.
    QTest::newRow("emoji only") << QStringLiteral("😀😀😀") << 3 << 5 << QStringLiteral("😀") + ellipsis
                                << QStringLiteral("😀") + ellipsis;
}

void LongTextsTest::startsAreCutBetweenCharacters() {
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(int, maxLines);
    QFETCH(QString, start);
    QFETCH(QString, line);
    QCOMPARE(ShownText::cutLines(text, maxChars, maxLines), start);
    QCOMPARE(ShownText::oneLine(text, maxChars), line);
    // Read from UTF-8 on arrival, only the head is converted, and it ends where cut() ends it.
    QCOMPARE(ShownText::cutUtf8(text.toStdString(), maxChars), ShownText::cut(text, maxChars));
}

void LongTextsTest::outsideTextReordersNothingAroundIt_data() {
    QTest::addColumn<QString>("text");
    const QChar rlo(0x202E), rle(0x202B), pdi(0x2069), rli(0x2067);
    QTest::newRow("override") << QStringLiteral("invoice_") + rlo + QStringLiteral("fdp.exe");
    QTest::newRow("embedding") << rle + QStringLiteral("abc");
    // A closing isolate inside the text would end an isolate put around it, and the override after
    // it would then act on what follows.
    QTest::newRow("stray closing isolate then override") << QString(pdi) + rlo + QStringLiteral("abc");
    // An isolate without its closing mark runs on to the end of the paragraph, so the time behind
    // the text would be drawn into it.
    QTest::newRow("isolate left open") << rli + QStringLiteral("abc") + rlo;
    QTest::newRow("override on the first of two lines") << rlo + QStringLiteral("ab\ncd");
    QTest::newRow("Hebrew text") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
}

// What stands after another user's text stays after it, at the line's right end, whatever the text holds.
void LongTextsTest::outsideTextReordersNothingAroundIt() {
    QFETCH(QString, text);
    for (const bool byLines : {false, true}) {
        QString shown = QStringLiteral("Ben: ") + (byLines ? ShownText::isolatedLines(text) : ShownText::isolated(text));
        // Done after the isolating, on purpose: a line break would end a paragraph and with it any
        // open direction mark. As a space it ends nothing, so a mark left open on the first line
        // would show.
        shown.replace(u'\n', u' ');
        shown += QStringLiteral(" 12:30");
        QTextLayout layout(shown, QFont());
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Wide enough for the whole text on one line, since positions are compared along that line
        // only.
        line.setLineWidth(100000);
        layout.endLayout();
        const qsizetype tail = shown.size() - 5; // where "12:30" starts
        const qreal tailX = line.cursorToX(int(tail));
        for (int i = 0; i < int(tail); ++i) {
            // A position right of the tail would mean that the time was moved in front of some of
            // the text. Half a pixel is allowed for rounding.
            QVERIFY2(line.cursorToX(i) <= tailX + 0.5, qPrintable(QStringLiteral("position %1").arg(i)));
        }
        // "Ben: " stays at the start.
        QCOMPARE(line.cursorToX(0), 0.0);
        // The positions before and after the space in "Ben: " must run left to right.
        QVERIFY(line.cursorToX(5) >= line.cursorToX(4));
    }
}

void LongTextsTest::addressesAndFileNamesShowDirectionMarks() {
    const QString address = QStringLiteral("https://example.org/\r\nevil\u202Egpj.exe\r\nline3");
    ChatMessage m = message(QStringLiteral("41"), false, address, QDateTime(), MessageType::linkCard);
    LinkCardPayload card;
    card.linkUrl = address;
    // A failed preview shows the address itself.
    card.status = LinkCardStatus::failed;
    m.linkCard = card;
    const MessageLinkCardBubble bubble(m, false, {}, {});
    QVERIFY(bubble.form() == MessageLinkCardBubble::Form::failed);
    const QStringList lines = bubble.content(false)->shownTexts(280);
    // Joined without a separator, so that a "[RLO]" broken across two wrapped lines is still
    // found.
    QVERIFY2(lines.join(QString()).contains(QStringLiteral("[RLO]")), qPrintable(lines.join(u'|')));
    for (const QString& line : lines) {
        QVERIFY(!line.contains(u'\r') && !line.contains(u'\n') && !line.contains(QChar(0x202E)));
    }
    // The card still opens what it was given.
    QCOMPARE(bubble.address(), address.trimmed());

    QCOMPARE(ShownText::withVisibleDirectionMarks(QStringLiteral("a\u200Fb\u2066c\u2069\u061C")),
             QStringLiteral("a[RLM]b[LRI]c[PDI][ALM]"));
}

// A letter under a stack of combining marks paints far above and below its line; nothing of it reaches
// past the bubble onto the name or the time.
void LongTextsTest::combiningMarksStayInTheirBubble() {
    // Each call has a Harness of its own, so the two pictures differ by the text alone. The
    // bubble's rectangle is handed out beside the image because the layout goes away with the
    // Harness.
    const auto paint = [](const QString& text, QRect* bubble) {
        Harness h;
        ChatMessageItem item;
        item.message = message(QStringLiteral("77"), false, text);
        item.message.senderName = QStringLiteral("Ben");
        item.isGroup = true;
        h.view->setItems({item});
        *bubble = h.view->rowLayout(QStringLiteral("77"))->bubbleRect();
        return h.paintRow(QStringLiteral("77"));
    };
    QRect plainBubble;
    QRect stackedBubble;
    const QImage plain = paint(QStringLiteral("ab"), &plainBubble);
    // 300 acute accents above the "a" and 300 grave accents below the "b": without clipping they
    // would run out of the bubble both ways.
    const QImage stacked =
        paint(QStringLiteral("a") + QString(300, QChar(0x0301)) + QStringLiteral("b") + QString(300, QChar(0x0316)),
              &stackedBubble);
    QCOMPARE(stacked.size(), plain.size());
    // The marks must not make the bubble larger either, which also lets one rectangle serve for
    // both pictures.
    QCOMPARE(stackedBubble, plainBubble);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // Inside the bubble the pictures may differ; outside, a single changed pixel is a
            // failure.
            if (!plainBubble.contains(x, y) && stacked.pixel(x, y) != plain.pixel(x, y)) {
                QFAIL(qPrintable(QStringLiteral("a mark painted at %1,%2, outside the bubble").arg(x).arg(y)));
            }
        }
    }
}

void LongTextsTest::labelsOfSomeLinesShowWholeLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("elided");
    // `lines` is the number expected, which can be less than `maxLines`: a short name must not
    // leave room for a second line.
    QTest::newRow("short name") << QStringLiteral("Hikers") << 2 << 1 << false;
    QTest::newRow("name of two lines") << QStringLiteral("The weekend hikers of the northern hills") << 2 << 2
                                       << false;
    QTest::newRow("name longer than two lines") << repeated(QStringLiteral("hill walkers "), 400) << 2 << 2
                                                << true;
    QTest::newRow("one megabyte of description") << repeated(QStringLiteral("a b\n"), 1024 * 1024) << 3 << 3
                                                 << true;
    // There is no space to wrap at, so the word has to be broken inside to fill three lines.
    QTest::newRow("one unbroken word") << QString(5000, u'x') << 3 << 3 << true;
}

// A label of a few lines (a community's name and description) shows whole lines only: its height is that
// of the lines it shows, the last ends in "…" when text remains, and a long text lays out only those lines.
void LongTextsTest::labelsOfSomeLinesShowWholeLines() {
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(int, lines);
    QFETCH(bool, elided);
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new ElidedLabel(&holder);
    QFont large = label->font();
    // A fixed pixel size, as the expected line counts depend on how much text fits into 240
    // pixels.
    large.setPixelSize(22);
    label->setFont(large);
    label->setMaxLines(maxLines);
    label->setFullText(text);
    column->addWidget(label);
    // Takes up the spare height of the 600-pixel holder, so the label keeps its own height, which
    // is measured below.
    column->addStretch(1);
    holder.resize(240, 600);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    // The label stores the lines it shows with "\n" between them, so they can be counted.
    const QStringList shown = label->text().split(u'\n');
    QCOMPARE(int(shown.size()), lines);
    QCOMPARE(shown.last().endsWith(QChar(0x2026)), elided);
    const QFontMetrics metrics(large);
    for (const QString& line : shown) {
        QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
    }
    // With no part of a further line: two lines shown give exactly twice the line spacing.
    QCOMPARE(label->height(), lines * metrics.lineSpacing());
    QCOMPARE(label->fullText(), text);
}

// The class with Q_OBJECT is declared in a .cpp, so the .moc with its meta-object code has to be
// included below it.
PELORA_TEST_MAIN(LongTextsTest)
#include "long_texts_test.moc"

// Message Markdown parsed into the block tree: the added syntaxes (mentions, short codes, formulas), their
// precedence against code spans and addresses, line breaks, footnotes, tables, task lists and raw HTML.

#include "main/test_registry.h"
#include "widgets/message_bubble/markdown/markdown_document.h"

#include <QTest>

namespace {

// A compact picture of the tree: blocks as KIND[...] and inline pieces as kind:text, neighbouring text
// pieces of the same look merged so the picture does not depend on how the parser split them.
QString dumpInlines(const QList<MdInline>& pieces) {
    QStringList out;
    // Text waits here until its look changes or another kind of piece comes. "Hi " followed by a
    // mention of alice is written as "t:Hi " and then "chip:alice", which join to "t:Hi
    // |chip:alice".
    QString pendingText;
    QString pendingStyle;
    // Writes nothing for an empty buffer, so two breaks in a row leave no empty entry between
    // them. It leaves pendingStyle alone; the caller sets that after the call, since the waiting
    // text must go out under its old style.
    auto flush = [&] {
        if (!pendingText.isEmpty()) {
            out << pendingStyle + QLatin1Char(':') + pendingText;
        }
        pendingText.clear();
    };
    for (const MdInline& piece : pieces) {
        // The letters are added in a fixed order, b, i, s and then the link target, so one look
        // has one spelling: bold struck text is "tbs", never "tsb".
        QString style = QStringLiteral("t");
        if (piece.bold) {
            style += QLatin1Char('b');
        }
        if (piece.italic) {
            style += QLatin1Char('i');
        }
        if (piece.strike) {
            style += QLatin1Char('s');
        }
        // The target is part of the style, so neighbouring pieces with different links are not
        // merged into one.
        if (!piece.link.isEmpty()) {
            style += QStringLiteral("<") + piece.link + QStringLiteral(">");
        }
        if (piece.kind == MdInline::Kind::text) {
            // A style is at least "t" and pendingStyle starts empty, so the first text piece comes
            // through here; the flush then finds nothing to write.
            if (style != pendingStyle) {
                flush();
                pendingStyle = style;
            }
            pendingText += piece.text;
            continue;
        }
        flush();
        pendingStyle.clear();
        // Bold, italic, strike and link are not printed for these kinds: a code span in bold dumps
        // as plain "code:...".
        switch (piece.kind) {
        case MdInline::Kind::code:
            out << QStringLiteral("code:") + piece.text;
            break;
        case MdInline::Kind::lineBreak:
            out << QStringLiteral("br");
            break;
        case MdInline::Kind::mention:
            out << QStringLiteral("chip:") + piece.text;
            break;
        case MdInline::Kind::formula:
            out << QStringLiteral("tex:") + piece.text;
            break;
        case MdInline::Kind::footnoteRef:
            out << QStringLiteral("fn:") + piece.text;
            break;
        default:
            break;
        }
    }
    flush();
    return out.join(QLatin1Char('|'));
}

// Siblings are joined by a blank, leaves stand in square brackets and containers in braces. It
// calls itself once per level, so it is used for the small sources of parses(); the deeply nested
// sources are measured with nesting() instead.
QString dump(const std::vector<MdBlock>& blocks) {
    QStringList out;
    for (const MdBlock& b : blocks) {
        switch (b.kind) {
        case MdBlock::Kind::paragraph:
            out << QStringLiteral("P[") + dumpInlines(b.inlines) + QLatin1Char(']');
            break;
        case MdBlock::Kind::heading:
            out << QStringLiteral("H%1[").arg(b.level) + dumpInlines(b.inlines) + QLatin1Char(']');
            break;
        case MdBlock::Kind::code:
            out << QStringLiteral("CODE(") + b.language + QStringLiteral(")[") + b.text + QLatin1Char(']');
            break;
        case MdBlock::Kind::formula:
            out << QStringLiteral("TEX[") + b.text + QLatin1Char(']');
            break;
        case MdBlock::Kind::image:
            out << QStringLiteral("IMG(") + b.url + QLatin1Char(',') + b.title + QStringLiteral(")[") +
                       b.text + QLatin1Char(']');
            break;
        case MdBlock::Kind::quote:
            out << QStringLiteral("QUOTE{") + dump(b.children) + QLatin1Char('}');
            break;
        // For a list the level carries the number it starts at, -1 for bullets: "3. a" gives LIST3
        // and "- [x] done" gives LIST-1.
        case MdBlock::Kind::list:
            out << QStringLiteral("LIST%1{").arg(b.level) + dump(b.children) + QLatin1Char('}');
            break;
        // The checked state is printed only for a task item; an ordinary item has nothing between
        // ITEM and the brace.
        case MdBlock::Kind::listItem:
            out << QStringLiteral("ITEM%1{").arg(
                       b.task ? (b.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]")) : QString()) +
                       dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::footnotes:
            out << QStringLiteral("NOTES{") + dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::rule:
            out << QStringLiteral("HR");
            break;
        // Cells are joined by commas and rows by semicolons, with the head as the first row: a
        // head of a and b over 1 and `2` reads "TABLE{t:a,t:b;t:1,code:2}".
        case MdBlock::Kind::table: {
            QStringList rows;
            for (const auto& row : b.rows) {
                QStringList cells;
                for (const QList<MdInline>& cell : row) {
                    cells << dumpInlines(cell);
                }
                rows << cells.join(QLatin1Char(','));
            }
            out << QStringLiteral("TABLE{") + rows.join(QLatin1Char(';')) + QLatin1Char('}');
            break;
        }
        }
    }
    return out.join(QLatin1Char(' '));
}

// How many lists and quotes stand inside each other at the deepest place, walked without recursion.
int nesting(const std::vector<MdBlock>& blocks) {
    int deepest = 0;
    // Each entry pairs a block with the number of lists and quotes around it. The pointers stay
    // valid because the tree is not changed during the walk.
    std::vector<std::pair<const MdBlock*, int>> stack;
    for (const MdBlock& b : blocks) {
        stack.emplace_back(&b, 0);
    }
    while (!stack.empty()) {
        // Taken by value, because the next line removes the entry from the stack and a reference
        // to it would dangle.
        const auto [block, above] = stack.back();
        stack.pop_back();
        // Only quotes and lists add a level; items and paragraphs pass on the one they got. "> -
        // x" counts 1 for the quote and 2 for the list, and its item and paragraph stay at 2.
        const int level =
            above + (block->kind == MdBlock::Kind::quote || block->kind == MdBlock::Kind::list ? 1 : 0);
        deepest = qMax(deepest, level);
        for (const MdBlock& child : block->children) {
            stack.emplace_back(&child, level);
        }
    }
    return deepest;
}

// Adds up block formulas and formulas among a block's inline pieces, on a stack of its own so that
// depth costs no recursion. The cells of a table are kept in rows and are not visited.
int formulaCount(const std::vector<MdBlock>& blocks) {
    int count = 0;
    std::vector<const MdBlock*> stack;
    for (const MdBlock& b : blocks) {
        stack.push_back(&b);
    }
    while (!stack.empty()) {
        const MdBlock* block = stack.back();
        stack.pop_back();
        count += block->kind == MdBlock::Kind::formula ? 1 : 0;
        for (const MdInline& piece : block->inlines) {
            count += piece.kind == MdInline::Kind::formula ? 1 : 0;
        }
        for (const MdBlock& child : block->children) {
            stack.push_back(&child);
        }
    }
    return count;
}

// The unit is read as Latin-1, so it has to be plain characters: repeated("> ", 3) gives "> > > ".
QString repeated(const char* unit, int times) {
    return QString::fromLatin1(unit).repeated(times);
}

// Parses with a single known name, alice in whatever case, so the rows can tell a mention that
// becomes a chip from one like @zed that stays text.
MarkdownDocument parse(const QString& text) {
    return MarkdownDocument::parse(text, [](const QString& name) {
        return name.compare(QLatin1String("alice"), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data", and QFETCH
// picks the columns by name, so a column name has to match in both places.
class MarkdownDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parses_data();
    void parses();
    void plainTextKeepsTheWords();
    void hostileNestingStandsFlat_data();
    void hostileNestingStandsFlat();
    void deepIndentedListsKeepEveryItem();
    void wideTablesStayText_data();
    void wideTablesStayText();
    void longSourceIsCut();
    void longTablesKeepTheirHead();
    void bareAddressesLinkUpToALimit_data();
    void bareAddressesLinkUpToALimit();
};

// The expected column is written in the notation of dump() and dumpInlines(); a change there means
// changing these rows too.
void MarkdownDocumentTest::parses_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // mentions
    QTest::newRow("known name is a chip") << "Hi @alice"
                                          << "P[t:Hi |chip:alice]";
    QTest::newRow("unknown name stays text") << "Hi @zed"
                                             << "P[t:Hi @zed]";
    QTest::newRow("mention before a line break") << "@alice\nnext"
                                                 << "P[chip:alice|br|t:next]";
    // The name is a known one, so it is the comma that keeps this from being a chip. The rows
    // above show that the end of the text and a line break do end a mention; this row and the next
    // show that punctuation does not.
    QTest::newRow("comma after the name") << "@alice, hi"
                                          << "P[t:@alice, hi]";
    QTest::newRow("full stop after the name") << "see @alice."
                                              << "P[t:see @alice.]";
    QTest::newRow("e-mail address is a mail link")
        << "write to alice@example.com today"
        << "P[t:write to |t<mailto:alice@example.com>:alice@example.com|t: today]";
    // The code span wins over the mention and keeps the blank before its closing mark.
    QTest::newRow("mention inside a code span") << "`@alice `"
                                                << "P[code:@alice ]";
    // short codes
    QTest::newRow("known short code") << "hi :smile:"
                                      << "P[t:hi 😄]";
    QTest::newRow("unknown short code") << "hi :nosuchname:"
                                        << "P[t:hi :nosuchname:]";
    QTest::newRow("plus one") << ":+1: ok"
                              << "P[t:👍 ok]";
    QTest::newRow("web address keeps its colon")
        << "see https://example.com/a:b"
        << "P[t:see |t<https://example.com/a:b>:https://example.com/a:b]";
    // formulas
    QTest::newRow("inline formula") << "$E = mc^2$"
                                    << "P[tex:E = mc^2]";
    // The line breaks next to the dollar signs belong to the formula's text, unlike those next to
    // a code fence, which are dropped.
    QTest::newRow("block formula over lines") << "$$\n\\int_0^1 x\n= 1\n$$"
                                              << "TEX[\n\\int_0^1 x\n= 1\n]";
    // One paragraph becomes three blocks, and the blanks beside the formula stay with the text
    // pieces.
    QTest::newRow("block formula splits the paragraph") << "before $$x^2$$ after"
                                                        << "P[t:before ] TEX[x^2] P[t: after]";
    // The second dollar sign closes what the first opened, so the formula's text is "5 and " with
    // its last blank.
    QTest::newRow("two prices make one formula") << "costs $5 and $10"
                                                 << "P[t:costs |tex:5 and |t:10]";
    QTest::newRow("dollar in a code span") << "`$x$` and $y$"
                                           << "P[code:$x$|t: and |tex:y]";
    QTest::newRow("no line break inside inline formula") << "$a\nb$"
                                                         << "P[t:$a|br|t:b$]";
    QTest::newRow("empty pair is no formula") << "$$ alone"
                                              << "P[t:$$ alone]";
    QTest::newRow("escaped dollar") << "\\$5 and \\$6"
                                    << "P[t:$5 and $6]";
    // text
    QTest::newRow("single line break stays") << "one\ntwo"
                                             << "P[t:one|br|t:two]";
    QTest::newRow("raw inline html is text") << "<b>x</b>"
                                             << "P[t:<b>x</b>]";
    QTest::newRow("raw html block is text") << "<div>\nhi\n</div>"
                                            << "P[t:<div>|br|t:hi|br|t:</div>]";
    QTest::newRow("strikethrough") << "~~gone~~ here"
                                   << "P[ts:gone|t: here]";
    // The link's title "T" does not show in the expected text, since dumpInlines() prints only the
    // target.
    QTest::newRow("emphasis and link") << "**b** *i* [x](https://e.com \"T\")"
                                       << "P[tb:b|t: |ti:i|t: |t<https://e.com>:x]";
    // blocks
    QTest::newRow("fenced code with language") << "```sql\nSELECT 1;\n```"
                                               << "CODE(sql)[SELECT 1;]";
    QTest::newRow("fenced code without language") << "```\na\nb\n```"
                                                  << "CODE()[a\nb]";
    QTest::newRow("indented code") << "    x = 1"
                                   << "CODE()[x = 1]";
    QTest::newRow("task list") << "- [x] done\n- [ ] todo"
                               << "LIST-1{ITEM[x]{P[t:done]} ITEM[ ]{P[t:todo]}}";
    QTest::newRow("ordered list") << "3. a\n4. b"
                                  << "LIST3{ITEM{P[t:a]} ITEM{P[t:b]}}";
    // The delimiter row yields no row of its own, and the alignment it sets is not part of the
    // dump.
    QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | `2` |"
                           << "TABLE{t:a,t:b;t:1,code:2}";
    // The reference shows the number 1 in place of the label n, and the notes stand in a block of
    // their own after the text.
    QTest::newRow("footnote") << "Note[^n].\n\n[^n]: the note"
                              << "P[t:Note|fn:1|t:.] NOTES{ITEM{P[t:the note]}}";
    QTest::newRow("quote and rule") << "> quoted\n\n---"
                                    << "QUOTE{P[t:quoted]} HR";
    QTest::newRow("picture") << "![alt text](https://e.com/p.png \"Title\")"
                             << "IMG(https://e.com/p.png,Title)[alt text]";
    QTest::newRow("heading") << "## Two"
                             << "H2[t:Two]";
    // A picture becomes a block when it stands alone, as in the "picture" row; within a cell only
    // its alternative text is left, merged with the words around it.
    QTest::newRow("picture in a cell keeps its place") << "| a ![p](https://e.com/p.png) b |\n|---|"
                                                       << "TABLE{t:a p b}";
    // The same characters could open 40 nested bullets, but a line of nothing except dashes and
    // blanks is a rule.
    QTest::newRow("a long rule of dashes stays a rule") << QString(repeated("- ", 40)) << "HR";
}

void MarkdownDocumentTest::parses() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(dump(parse(source).blocks()), expected);
}

// Blocks are joined by a single line break. Heading marks, stars and the fence with its language
// go, while the formula keeps its dollar signs.
void MarkdownDocumentTest::plainTextKeepsTheWords() {
    const MarkdownDocument doc =
        parse(QStringLiteral("# Title\n\nHi @alice, **bold** $x^2$\n\n```js\nlet a;\n```"));
    QCOMPARE(doc.plainText(), QStringLiteral("Title\nHi @alice, bold $x^2$\nlet a;"));
}

// Nesting from a stranger, up to 100,000 levels: the parse finishes, nothing stands deeper than the limit,
// and the words (and formulas) at the bottom are still there. Sources past the parsed length are cut.
void MarkdownDocumentTest::hostileNestingStandsFlat_data() {
    QTest::addColumn<QString>("source");
    // The exact nesting expected, not an upper bound: the limit for quotes and lists, and 0 for
    // emphasis, strikes, links and pictures, which are inline and add no block level.
    QTest::addColumn<int>("depth");
    // How the plain text ends. Where the source is cut the "x" is lost and marks are left at the
    // end; elsewhere the "x" or the last words must still be there.
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("formulas");
    QTest::addColumn<bool>("cut");
    const int limit = MarkdownDocument::maxDepth;
    // (A line of nothing but "- " is a rule, so the one cut short uses "+".)
    QTest::newRow("100,000 bullets on a line")
        << repeated("+ ", 100000) + "x" << limit << "+ + +" << 0 << true;
    // 40,001 characters, so nothing is cut. The bullets past the limit are no longer lists and
    // stay as typed in front of the "x".
    QTest::newRow("20,000 bullets on a line")
        << repeated("- ", 20000) + "x" << limit << "- - x" << 0 << false;
    QTest::newRow("20,000 numbers on a line")
        << repeated("1. ", 20000) + "x" << limit << "1. 1. x" << 0 << false;
    QTest::newRow("100,000 quotes") << repeated("> ", 100000) + "x" << limit << "> > >" << 0 << true;
    QTest::newRow("20,000 quotes") << repeated("> ", 20000) + "x" << limit << "> > x" << 0 << false;
    QTest::newRow("60,000 quote marks without blanks")
        << repeated(">", 60000) + "x" << limit << ">>>x" << 0 << false;
    QTest::newRow("quotes and bullets") << repeated("> - ", 15000) + "x" << limit << "> - x" << 0 << false;
    // The "y" lines carry no quote marks and so continue the innermost paragraph, which must not
    // add depth or lose lines.
    QTest::newRow("20,000 quotes then lazy lines")
        << repeated("> ", 20000) + "x\n" + repeated("y\n", 10000) << limit << "y\ny" << 0 << false;
    // Line k opens with k marks, so the depth asked for grows line by line up to 300, past the
    // limit.
    QTest::newRow("quote lines each deeper") << [] {
        QString out;
        for (int k = 1; k <= 300; ++k) {
            out += repeated(">", k) + QStringLiteral(" q%1\n").arg(k);
        }
        return out;
    }() << limit << "> q300" << 0 << false;
    QTest::newRow("100,000 stars around a word")
        << "a" + repeated("*", 100000) + "x" + repeated("*", 100000) << 0 << "***" << 0 << true;
    QTest::newRow("20,000 stars around a word")
        << repeated("*", 20000) + "x" + repeated("*", 20000) << 0 << "x" << 0 << false;
    QTest::newRow("20,000 underscores around a word")
        << repeated("_", 20000) + "x" + repeated("_", 20000) << 0 << "x" << 0 << false;
    QTest::newRow("10,000 strikes around a word")
        << "a " + repeated("~~", 10000) + "x" + repeated("~~", 10000) << 0 << "~~~~" << 0 << false;
    // The source has 8,000 pairs: 32,000 characters on either side of the "x", 64,001 in all,
    // which is still parsed whole.
    QTest::newRow("10,000 strikes each a word deeper")
        << repeated("~~a ", 8000) + "x" + repeated(" a~~", 8000) << 0 << "a a" << 0 << false;
    QTest::newRow("10,000 emphases each a word deeper")
        << repeated("*a ", 10000) + "x" + repeated(" a*", 10000) << 0 << "a a" << 0 << false;
    // 10,000 brackets open but only 3,000 links close, which makes 58,001 characters and keeps the
    // source uncut. The tail shows closing parts left as text.
    QTest::newRow("10,000 links inside links")
        << repeated("[", 10000) + "x" + repeated("](https://e.com)", 3000) << 0 << "](https://e.com)" << 0
        << false;
    QTest::newRow("10,000 pictures inside pictures")
        << repeated("![", 10000) + "x" + repeated("](u)", 10000) << 0 << "x" << 0 << false;
    // The formula has to be found although it stands within thousands of stars, hence the count of
    // 1.
    QTest::newRow("formula inside 10,000 emphases")
        << repeated("*", 10000) + "$x^2$" + repeated("*", 10000) << 0 << "$x^2$" << 1 << false;
    QTest::newRow("formula inside 20,000 quotes")
        << repeated("> ", 20000) + "$x$" << limit << "> $x$" << 1 << false;
}

void MarkdownDocumentTest::hostileNestingStandsFlat() {
    QFETCH(QString, source);
    QFETCH(int, depth);
    QFETCH(QString, tail);
    QFETCH(int, formulas);
    QFETCH(bool, cut);
    const MarkdownDocument doc = parse(source);
    QVERIFY(!doc.blocks().empty());
    QCOMPARE(nesting(doc.blocks()), depth);
    QCOMPARE(formulaCount(doc.blocks()), formulas);
    QCOMPARE(doc.isCut(), cut);
    const QString plain = doc.plainText();
    // Only the last 40 characters go into the failure message, as the whole text can run to tens
    // of thousands.
    QVERIFY2(plain.endsWith(tail), qPrintable(plain.right(40)));
    // A copy is as deep as the original and goes away with it.
    const MarkdownDocument copy = doc;
    QCOMPARE(copy.plainText(), plain);
}

// Indentation nests lists too, one level per line: items past the limit stand as paragraphs of the last
// level, every one of them in order.
void MarkdownDocumentTest::deepIndentedListsKeepEveryItem() {
    QString source;
    QStringList expected;
    // Item k is indented by 2 * k blanks, which puts it one level inside item k - 1: item 3 stands
    // behind six blanks.
    for (int k = 0; k < 200; ++k) {
        source += QString(2 * k, QLatin1Char(' ')) + QStringLiteral("- item %1\n").arg(k);
        expected << QStringLiteral("item %1").arg(k);
    }
    const MarkdownDocument doc = parse(source);
    QCOMPARE(nesting(doc.blocks()), MarkdownDocument::maxDepth);
    // Comparing the whole text catches a lost, doubled or reordered item, and also a "- " left
    // standing in front of one past the limit.
    QCOMPARE(doc.plainText(), expected.join(QLatin1Char('\n')));
}

void MarkdownDocumentTest::wideTablesStayText_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("table");
    QTest::newRow("at the limit") << MarkdownDocument::maxTableColumns << true;
    QTest::newRow("one past the limit") << MarkdownDocument::maxTableColumns + 1 << false;
    QTest::newRow("10,000 columns") << 10000 << false;
}

void MarkdownDocumentTest::wideTablesStayText() {
    QFETCH(int, columns);
    QFETCH(bool, table);
    // For two columns this gives "|a|a|", "|-|-|" and "|b|b", then 1,000 lines of "c". No blank
    // line comes between, so where the head opens a table the "c" lines are further rows of it.
    const QString source = QLatin1Char('|') + repeated("a|", columns) + QLatin1Char('\n') + QLatin1Char('|') +
                           repeated("-|", columns) + QLatin1Char('\n') + repeated("|b", columns) +
                           QLatin1Char('\n') + repeated("c\n", 1000);
    const MarkdownDocument doc = parse(source);
    // The test for an empty document comes first because front() on an empty vector is undefined.
    QCOMPARE(!doc.blocks().empty() && doc.blocks().front().kind == MdBlock::Kind::table, table);
    if (table) {
        QCOMPARE(doc.blocks().front().rows.front().size(), size_t(columns));
    } else {
        // The rows stay as typed, the delimiter row without the backslash that kept it from opening a table.
        QVERIFY(doc.plainText().contains(QLatin1Char('|') + repeated("-|", columns)));
    }
}

void MarkdownDocumentTest::longSourceIsCut() {
    // Five characters a word, so the text is never longer than the limit and must not be cut. The
    // second half needs at least maxSourceChars - 1 characters here, so that the two halves of the
    // emoji fall on either side of the limit; that holds while maxSourceChars is a multiple of 5
    // or one more.
    const QString head = repeated("word ", int(MarkdownDocument::maxSourceChars / 5));
    const MarkdownDocument whole = parse(head);
    QVERIFY(!whole.isCut());
    // A surrogate pair across the cut goes as a whole.
    const QString source = head.left(MarkdownDocument::maxSourceChars - 1) + QString::fromUtf8("😀") + "tail";
    const MarkdownDocument doc = parse(source);
    QVERIFY(doc.isCut());
    // Half an emoji left behind would show as an extra character at the end. The expected text is
    // trimmed because the parsed paragraph does not keep its outer blanks.
    QCOMPARE(doc.plainText(), head.left(MarkdownDocument::maxSourceChars - 1).trimmed());
}

// A table keeps its head and the rows that fit in the cells a message shows; the document says it is cut.
void MarkdownDocumentTest::longTablesKeepTheirHead() {
    // The head and 1,000 rows of four cells make 4,004 cells in about 10,000 characters. Longer
    // sources pass uncut in the nesting rows, so it is the number of cells that sets the flag
    // here.
    const QString source =
        QStringLiteral("|a|b|c|d|\n|-|-|-|-|\n") + QStringLiteral("|1|2|3|4|\n").repeated(1000);
    const MarkdownDocument doc = parse(source);
    QCOMPARE(doc.blocks().size(), size_t(1));
    QCOMPARE(doc.blocks().front().kind, MdBlock::Kind::table);
    // The head counts as one of these rows and its four cells are part of the sum.
    QCOMPARE(doc.blocks().front().rows.size(), size_t(MarkdownDocument::maxTableCells / 4));
    QVERIFY(doc.isCut());
    // A small table must leave the flag unset, or the check above would prove nothing.
    QVERIFY(!parse(QStringLiteral("|a|b|\n|-|-|\n|1|2|")).isCut());
}

void MarkdownDocumentTest::bareAddressesLinkUpToALimit_data() {
    QTest::addColumn<int>("addresses");
    QTest::addColumn<bool>("linked");
    QTest::newRow("at the limit") << MarkdownDocument::maxAddressSigns << true;
    QTest::newRow("one past the limit") << MarkdownDocument::maxAddressSigns + 1 << false;
    QTest::newRow("5,000") << 5000 << false;
}

// The library links each bare e-mail address at a cost that grows faster than their number: past the
// limit of "@" signs no bare address is linked, while a written link still is.
void MarkdownDocumentTest::bareAddressesLinkUpToALimit() {
    QFETCH(int, addresses);
    QFETCH(bool, linked);
    const MarkdownDocument doc = parse(QStringLiteral("[site](https://e.com) www.e.com ") +
                                       QStringLiteral("x@y.org ").repeated(addresses));
    const QList<MdInline>& pieces = doc.blocks().front().inlines;
    // The written link comes first in the text and must be linked on both sides of the limit.
    QCOMPARE(pieces.first().link, QStringLiteral("https://e.com"));
    int links = 0;
    for (const MdInline& piece : pieces) {
        // Counts pieces, so each linked address has to be one piece of its own. The mail prefix
        // leaves out the written link and the web address.
        links += piece.link.startsWith(QLatin1String("mailto:")) ? 1 : 0;
    }
    QCOMPARE(links, linked ? addresses : 0);
    // The words are the same with or without links. Only the repeated part is trimmed, which takes
    // off the blank after the last address.
    QCOMPARE(doc.plainText(),
             QStringLiteral("site www.e.com ") + QStringLiteral("x@y.org ").repeated(addresses).trimmed());
}

PELORA_TEST_GUILESS_MAIN(MarkdownDocumentTest)
#include "markdown_document_test.moc"

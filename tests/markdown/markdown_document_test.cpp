// Message Markdown parsed into the block tree: the added syntaxes (mentions, short codes, formulas), their
// precedence against code spans and addresses, line breaks, footnotes, tables, task lists and raw HTML.

#include "widgets/message_bubble/markdown/markdown_document.h"

#include <QTest>

namespace {

// A compact picture of the tree: blocks as KIND[...] and inline pieces as kind:text, neighbouring text
// pieces of the same look merged so the picture does not depend on how the parser split them.
QString dumpInlines(const QList<MdInline>& pieces) {
    QStringList out;
    QString pendingText;
    QString pendingStyle;
    auto flush = [&] {
        if (!pendingText.isEmpty()) {
            out << pendingStyle + QLatin1Char(':') + pendingText;
        }
        pendingText.clear();
    };
    for (const MdInline& piece : pieces) {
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
        if (!piece.link.isEmpty()) {
            style += QStringLiteral("<") + piece.link + QStringLiteral(">");
        }
        if (piece.kind == MdInline::Kind::text) {
            if (style != pendingStyle) {
                flush();
                pendingStyle = style;
            }
            pendingText += piece.text;
            continue;
        }
        flush();
        pendingStyle.clear();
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
            out << QStringLiteral("IMG(") + b.url + QLatin1Char(',') + b.title + QStringLiteral(")[") + b.text +
                       QLatin1Char(']');
            break;
        case MdBlock::Kind::quote:
            out << QStringLiteral("QUOTE{") + dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::list:
            out << QStringLiteral("LIST%1{").arg(b.level) + dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::listItem:
            out << QStringLiteral("ITEM%1{").arg(b.task ? (b.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"))
                                                      : QString()) +
                       dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::footnotes:
            out << QStringLiteral("NOTES{") + dump(b.children) + QLatin1Char('}');
            break;
        case MdBlock::Kind::rule:
            out << QStringLiteral("HR");
            break;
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

MarkdownDocument parse(const QString& text) {
    return MarkdownDocument::parse(text, [](const QString& name) {
        return name.compare(QLatin1String("alice"), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

class MarkdownDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parses_data();
    void parses();
    void plainTextKeepsTheWords();
};

void MarkdownDocumentTest::parses_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // mentions
    QTest::newRow("known name is a chip") << "Hi @alice" << "P[t:Hi |chip:alice]";
    QTest::newRow("unknown name stays text") << "Hi @zed" << "P[t:Hi @zed]";
    QTest::newRow("mention before a line break") << "@alice\nnext" << "P[chip:alice|br|t:next]";
    QTest::newRow("comma after the name") << "@alice, hi" << "P[t:@alice, hi]";
    QTest::newRow("full stop after the name") << "see @alice." << "P[t:see @alice.]";
    QTest::newRow("e-mail address is a mail link")
        << "write to alice@example.com today"
        << "P[t:write to |t<mailto:alice@example.com>:alice@example.com|t: today]";
    QTest::newRow("mention inside a code span") << "`@alice `" << "P[code:@alice ]";
    // short codes
    QTest::newRow("known short code") << "hi :smile:" << "P[t:hi 😄]";
    QTest::newRow("unknown short code") << "hi :nosuchname:" << "P[t:hi :nosuchname:]";
    QTest::newRow("plus one") << ":+1: ok" << "P[t:👍 ok]";
    QTest::newRow("web address keeps its colon")
        << "see https://example.com/a:b" << "P[t:see |t<https://example.com/a:b>:https://example.com/a:b]";
    // formulas
    QTest::newRow("inline formula") << "$E = mc^2$" << "P[tex:E = mc^2]";
    QTest::newRow("block formula over lines") << "$$\n\\int_0^1 x\n= 1\n$$" << "TEX[\n\\int_0^1 x\n= 1\n]";
    QTest::newRow("block formula splits the paragraph") << "before $$x^2$$ after" << "P[t:before ] TEX[x^2] P[t: after]";
    QTest::newRow("two prices make one formula") << "costs $5 and $10" << "P[t:costs |tex:5 and |t:10]";
    QTest::newRow("dollar in a code span") << "`$x$` and $y$" << "P[code:$x$|t: and |tex:y]";
    QTest::newRow("no line break inside inline formula") << "$a\nb$" << "P[t:$a|br|t:b$]";
    QTest::newRow("empty pair is no formula") << "$$ alone" << "P[t:$$ alone]";
    QTest::newRow("escaped dollar") << "\\$5 and \\$6" << "P[t:$5 and $6]";
    // text
    QTest::newRow("single line break stays") << "one\ntwo" << "P[t:one|br|t:two]";
    QTest::newRow("raw inline html is text") << "<b>x</b>" << "P[t:<b>x</b>]";
    QTest::newRow("raw html block is text") << "<div>\nhi\n</div>" << "P[t:<div>|br|t:hi|br|t:</div>]";
    QTest::newRow("strikethrough") << "~~gone~~ here" << "P[ts:gone|t: here]";
    QTest::newRow("emphasis and link") << "**b** *i* [x](https://e.com \"T\")"
                                       << "P[tb:b|t: |ti:i|t: |t<https://e.com>:x]";
    // blocks
    QTest::newRow("fenced code with language") << "```sql\nSELECT 1;\n```" << "CODE(sql)[SELECT 1;]";
    QTest::newRow("fenced code without language") << "```\na\nb\n```" << "CODE()[a\nb]";
    QTest::newRow("indented code") << "    x = 1" << "CODE()[x = 1]";
    QTest::newRow("task list")
        << "- [x] done\n- [ ] todo" << "LIST-1{ITEM[x]{P[t:done]} ITEM[ ]{P[t:todo]}}";
    QTest::newRow("ordered list") << "3. a\n4. b" << "LIST3{ITEM{P[t:a]} ITEM{P[t:b]}}";
    QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | `2` |" << "TABLE{t:a,t:b;t:1,code:2}";
    QTest::newRow("footnote") << "Note[^n].\n\n[^n]: the note" << "P[t:Note|fn:1|t:.] NOTES{ITEM{P[t:the note]}}";
    QTest::newRow("quote and rule") << "> quoted\n\n---" << "QUOTE{P[t:quoted]} HR";
    QTest::newRow("picture") << "![alt text](https://e.com/p.png \"Title\")" << "IMG(https://e.com/p.png,Title)[alt text]";
    QTest::newRow("heading") << "## Two" << "H2[t:Two]";
}

void MarkdownDocumentTest::parses() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(dump(parse(source).blocks()), expected);
}

void MarkdownDocumentTest::plainTextKeepsTheWords() {
    const MarkdownDocument doc = parse(QStringLiteral("# Title\n\nHi @alice, **bold** $x^2$\n\n```js\nlet a;\n```"));
    QCOMPARE(doc.plainText(), QStringLiteral("Title\nHi @alice, bold $x^2$\nlet a;"));
}

QTEST_GUILESS_MAIN(MarkdownDocumentTest)
#include "markdown_document_test.moc"

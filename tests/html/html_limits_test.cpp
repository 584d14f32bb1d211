// Outside HTML of any shape costs bounded stack, time and memory: the text before the parser is cut where
// nesting, tags or attributes pass a limit, the allow-listed tree keeps 32 levels and 5,000 elements, and the
// view makes a bounded number of widgets.

#include "main/test_registry.h"
#include "utils/html/allowed_html.h"
#include "utils/html/html_parse_bound.h"
#include "widgets/html_block_view.h"

#include <QLayout>
#include <QTest>

#include <gumbo.h>

#include <vector>

namespace {

HtmlAllowList postElements() {
    HtmlAllowList allow;
    for (const char* tag :
         {"p",  "b",  "i",  "a",  "div", "blockquote", "ul", "ol", "li",  "table", "tbody",
          "tr", "td", "th", "br", "hr",  "img",        "h1", "h2", "pre", "code",  "span"}) {
        allow.elements.insert(QString::fromLatin1(tag));
    }
    allow.attributes.insert(QStringLiteral("a"), {QStringLiteral("href")});
    allow.attributes.insert(QStringLiteral("img"), {QStringLiteral("src")});
    return allow;
}

QString repeated(const QString& piece, int times) {
    return piece.repeated(times);
}

QString numbered(const QString& pattern, int times) {
    QString out;
    for (int i = 0; i < times; ++i) {
        out += pattern.arg(i);
    }
    return out;
}

struct TreeSize {
    int depth = 0;
    int elements = 0;
};

// Walked with a stack of our own, since the tree under test may be deep.
TreeSize measure(const HtmlNode& root) {
    TreeSize size;
    std::vector<std::pair<const HtmlNode*, int>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        size.depth = qMax(size.depth, depth);
        for (const HtmlNode& child : node->children) {
            if (!child.isText) {
                ++size.elements;
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
    return size;
}

// The depth of gumbo's own tree for a text, walked with a stack of our own.
int parsedDepth(const QByteArray& html) {
    GumboOptions options{};
    options.allocator = [](void*, size_t size) { return malloc(size); };
    options.deallocator = [](void*, void* pointer) { free(pointer); };
    options.tab_stop = 8;
    options.max_errors = -1;
    options.fragment_context = GUMBO_TAG_LAST;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, html.constData(), size_t(html.size()));
    int deepest = 0;
    std::vector<std::pair<const GumboNode*, int>> pending{{output->root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = qMax(deepest, depth);
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                pending.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
            }
        }
    }
    gumbo_destroy_output(&options, output);
    return deepest;
}

void addHostileRows() {
    QTest::addColumn<QString>("html");
    const int deep = 100000;
    QTest::newRow("div") << repeated(QStringLiteral("<div>"), deep) + QStringLiteral("x");
    QTest::newRow("b") << repeated(QStringLiteral("<b>"), deep) + QStringLiteral("x");
    QTest::newRow("blockquote") << repeated(QStringLiteral("<blockquote>"), deep) + QStringLiteral("x");
    QTest::newRow("ul li") << repeated(QStringLiteral("<ul><li>"), deep) + QStringLiteral("x");
    QTest::newRow("table") << repeated(QStringLiteral("<table>"), deep) + QStringLiteral("x");
    QTest::newRow("table cell") << repeated(QStringLiteral("<table><tr><td>"), deep) + QStringLiteral("x");
    QTest::newRow("self-closed div") << repeated(QStringLiteral("<div/>"), deep) + QStringLiteral("x");
    QTest::newRow("closed all at once")
        << repeated(QStringLiteral("<div><b><i>"), deep) + repeated(QStringLiteral("</i></b></div>"), deep);
    // Unclosed formatting elements are opened again in every paragraph.
    QTest::newRow("formatting reopened") << numbered(QStringLiteral("<p><b class=%1>x"), deep);
    QTest::newRow("formatting after end p")
        << numbered(QStringLiteral("<b class=%1>"), 300) + repeated(QStringLiteral("</p>x"), deep);
    // A list item inside a quote does not close the item outside it, nor does its end tag.
    QTest::newRow("item in quote") << repeated(QStringLiteral("<li><blockquote>"), deep);
    QTest::newRow("end item in list") << repeated(QStringLiteral("<li><ul></li>"), deep);
    // Raw text ends at its own end tag, even inside what looks like a quoted attribute.
    QTest::newRow("script quote") << QStringLiteral("<script><a b=\"</script>") +
                                         repeated(QStringLiteral("<div>"), deep) + QStringLiteral("\">");
    QTest::newRow("comment") << QStringLiteral("<!-->") + repeated(QStringLiteral("<div>"), deep);
    // Inside foreign content "plaintext" is an element like any other, and a "div" leaves the foreign content.
    QTest::newRow("plaintext in svg") << QStringLiteral("<svg><plaintext>") + repeated(QStringLiteral("<div>"), deep);
    QTest::newRow("attributes") << QStringLiteral("<b ") + numbered(QStringLiteral(" a%1"), deep) +
                                       QStringLiteral(">x</b>");
    QTest::newRow("million siblings") << repeated(QStringLiteral("<b>x</b>"), 1000000);
    QTest::newRow("million paragraphs") << repeated(QStringLiteral("<p>x"), 1000000);
    QTest::newRow("long text") << repeated(QStringLiteral("word "), 2000000);
}

} // namespace

class HtmlLimitsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parserSeesBoundedNesting_data();
    void parserSeesBoundedNesting();
    void hostileDocumentIsBounded_data();
    void hostileDocumentIsBounded();
    void ordinaryDocumentsAreWhole_data();
    void ordinaryDocumentsAreWhole();
    void deepElementsKeepTheirText();
    void elementsPastTheLimitAreCut();
    void viewMakesBoundedWidgets();
    void tablesAreBounded_data();
    void tablesAreBounded();
    void listGoesOnAfterABlock_data();
    void listGoesOnAfterABlock();
};

// What the scan keeps, gumbo parses no deeper than the scan's limit (and the few elements it adds itself).
void HtmlLimitsTest::parserSeesBoundedNesting_data() {
    addHostileRows();
}

void HtmlLimitsTest::parserSeesBoundedNesting() {
    QFETCH(QString, html);
    parseAllowedHtml(QString(), postElements()); // loads gumbo for the direct calls below
    QByteArray bytes = html.toUtf8();
    bytes.truncate(HtmlParseBound::keptLength(bytes));
    QVERIFY(bytes.size() <= HtmlParseBound::maxBytes);
    QVERIFY2(parsedDepth(bytes) <= HtmlParseBound::maxDepth + 4,
             qPrintable(QString::number(parsedDepth(bytes))));
}

void HtmlLimitsTest::hostileDocumentIsBounded_data() {
    addHostileRows();
}

void HtmlLimitsTest::hostileDocumentIsBounded() {
    QFETCH(QString, html);
    const HtmlNode root = parseAllowedHtml(html, postElements());
    const TreeSize size = measure(root);
    QVERIFY2(size.depth <= AllowedHtmlLimits::maxDepth, qPrintable(QString::number(size.depth)));
    QVERIFY(size.elements <= AllowedHtmlLimits::maxElements);

    HtmlBlockView view(root, {});
    view.resize(360, qBound(1, view.heightForWidth(360), 100000));
    QVERIFY(!view.grab(QRect(0, 0, 360, 400)).isNull());
    QVERIFY(view.plainText().size() <= AllowedHtmlLimits::maxTextLength + AllowedHtmlLimits::maxElements);
}

// Sloppy but ordinary documents: unclosed paragraphs, items and cells are siblings, not levels.
void HtmlLimitsTest::ordinaryDocumentsAreWhole_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("last");
    QTest::newRow("closed paragraphs")
        << numbered(QStringLiteral("<p>Line <b>n%1.</b> <a href=\"https://e.com\">x</a></p>"), 1500)
        << QStringLiteral("n1499.");
    QTest::newRow("unclosed paragraphs")
        << numbered(QStringLiteral("<p><i>n%1.</i>"), 2000) << QStringLiteral("n1999.");
    QTest::newRow("unclosed items") << QStringLiteral("<ul>") + numbered(QStringLiteral("<li><p>n%1."), 2000)
                                    << QStringLiteral("n1999.");
    QTest::newRow("items in divs") << QStringLiteral("<ol>") + numbered(QStringLiteral("<li><div>n%1."), 2000)
                                   << QStringLiteral("n1999.");
    QTest::newRow("unclosed cells") << QStringLiteral("<table>") +
                                           numbered(QStringLiteral("<tr><td>n%1.<td>b"), 200)
                                    << QStringLiteral("n199.");
    QTest::newRow("bold cells") << QStringLiteral("<table>") +
                                       numbered(QStringLiteral("<tr><td><b>n%1.<td><i>b"), 200)
                                << QStringLiteral("n199.");
    QTest::newRow("nested lists") << repeated(QStringLiteral("<ul><li>level"), 30) +
                                         numbered(QStringLiteral("<li>n%1."), 1000)
                                  << QStringLiteral("n999.");
}

void HtmlLimitsTest::ordinaryDocumentsAreWhole() {
    QFETCH(QString, html);
    QFETCH(QString, last);
    const QByteArray bytes = html.toUtf8();
    QCOMPARE(HtmlParseBound::keptLength(bytes), bytes.size());
    HtmlBlockView view(parseAllowedHtml(html, postElements()), {});
    QVERIFY2(view.plainText().contains(last), qPrintable(view.plainText().right(80)));
}

void HtmlLimitsTest::deepElementsKeepTheirText() {
    const QString html = repeated(QStringLiteral("<blockquote><b>"), 40) + QStringLiteral("deep words") +
                         repeated(QStringLiteral("</b></blockquote>"), 40) + QStringLiteral("<p>after</p>");
    const HtmlNode root = parseAllowedHtml(html, postElements());
    QCOMPARE(measure(root).depth, AllowedHtmlLimits::maxDepth);
    HtmlBlockView view(root, {});
    QVERIFY(view.plainText().contains(QLatin1String("deep words")));
    QVERIFY(view.plainText().contains(QLatin1String("after")));
}

void HtmlLimitsTest::elementsPastTheLimitAreCut() {
    const HtmlNode root = parseAllowedHtml(numbered(QStringLiteral("<p>n%1.</p>"), 6000), postElements());
    QCOMPARE(measure(root).elements, AllowedHtmlLimits::maxElements);
    const HtmlNode& last = root.children.constLast();
    QCOMPARE(last.children.constFirst().text, QStringLiteral("n%1.").arg(AllowedHtmlLimits::maxElements - 1));
}

void HtmlLimitsTest::viewMakesBoundedWidgets() {
    int pictures = 0;
    HtmlBlockView::Options options;
    options.imageBuilder = [&pictures](const QHash<QString, QString>&) {
        ++pictures;
        return new QWidget;
    };
    const QString html = repeated(QStringLiteral("<img src=\"https://e.com/p.png\">"), 300) +
                         repeated(QStringLiteral("<hr><p>text</p>"), 3000);
    HtmlBlockView view(parseAllowedHtml(html, postElements()), options);
    QCOMPARE(pictures, HtmlBlockView::maxPictures);
    QCOMPARE(view.layout()->count(), HtmlBlockView::maxBlocks);
}

// A text table's layout costs per cell of its grid (rows times the widest row), so the grid is bounded.
void HtmlLimitsTest::tablesAreBounded_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notShown");
    QTest::newRow("long") << QStringLiteral("<table>") + numbered(QStringLiteral("<tr><td>r%1.<td>x"), 1500)
                          << QStringLiteral("r249.") << QStringLiteral("r250.");
    QTest::newRow("wide") << QStringLiteral("<table><tr>") + numbered(QStringLiteral("<td>c%1."), 300)
                          << QStringLiteral("c49.") << QStringLiteral("c50.");
    // One wide row makes every row as wide.
    QTest::newRow("wide row among many")
        << QStringLiteral("<table>") + repeated(QStringLiteral("<td>w"), 50) +
               numbered(QStringLiteral("<tr><td>r%1."), 1000)
        << QStringLiteral("r8.") << QStringLiteral("r9.");
    QTest::newRow("shared by tables")
        << numbered(QStringLiteral("<table><tr><td>t%1.<td>x<tr><td>y<td>z</table>"), 300)
        << QStringLiteral("t124.") << QStringLiteral("t125.");
}

void HtmlLimitsTest::tablesAreBounded() {
    QFETCH(QString, html);
    QFETCH(QString, shown);
    QFETCH(QString, notShown);
    HtmlBlockView view(parseAllowedHtml(html, postElements()), {});
    QVERIFY2(view.plainText().contains(shown), qPrintable(view.plainText().right(80)));
    QVERIFY(!view.plainText().contains(notShown));
}

// A picture, rule or box inside a list hands the document of the items so far to a widget (or drops it when
// empty); the next item starts a list of its own instead of joining one in another document. Found by the
// post HTML fuzz target.
void HtmlLimitsTest::listGoesOnAfterABlock_data() {
    QTest::addColumn<QString>("html");
    QTest::newRow("empty item, picture")
        << QStringLiteral("<ul><li><img src=\"https://e.com/p.png\">one<li>two</ul>");
    QTest::newRow("item, picture") << QStringLiteral(
        "<ol><li>one<img src=\"https://e.com/p.png\"></li><li>two</ol>");
    QTest::newRow("item, rule") << QStringLiteral("<ul><li>one<hr><li>two</ul>");
    QTest::newRow("item, quote") << QStringLiteral("<ul><li><blockquote>one</blockquote><li>two</ul>");
}

void HtmlLimitsTest::listGoesOnAfterABlock() {
    QFETCH(QString, html);
    HtmlBlockView::Options options;
    options.imageBuilder = [](const QHash<QString, QString>&) { return new QWidget; };
    HtmlBlockView view(parseAllowedHtml(html, postElements()), options);
    QVERIFY(view.plainText().contains(QLatin1String("one")));
    QVERIFY(view.plainText().contains(QLatin1String("two")));
}

PELORA_TEST_MAIN(HtmlLimitsTest)
#include "html_limits_test.moc"

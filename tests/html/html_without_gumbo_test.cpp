// Outside HTML while gumbo cannot be loaded: the allow-list gives the empty body it gives for a text it
// could not parse, never the raw HTML, the reason is logged once, and a post shows without its body. A
// loaded library stays loaded, so this runs in a process of its own.

#include "main/test_registry.h"
#include "support/log_capture.h"
#include "utils/html/allowed_html.h"
#include "utils/html/gumbo_library.h"
#include "utils/lazy_library.h"
#include "widgets/html_block_view.h"
#include "widgets/square/square_html_content.h"

#include <QTest>

namespace {

const QString kMissing = QStringLiteral("libpelora-missing-gumbo.so");

HtmlAllowList paragraphs() {
    HtmlAllowList allow;
    allow.elements = {QStringLiteral("p"), QStringLiteral("b"), QStringLiteral("a")};
    allow.attributes.insert(QStringLiteral("a"), {QStringLiteral("href")});
    return allow;
}

} // namespace

class HtmlWithoutGumboTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void logsTheReasonOnce();
    void givesNoRawHtml_data();
    void givesNoRawHtml();
    void postShowsWithoutItsBody();
};

void HtmlWithoutGumboTest::initTestCase() {
    gumboLibrary().setFileNames({kMissing});
}

void HtmlWithoutGumboTest::logsTheReasonOnce() {
    LogCapture log;
    parseAllowedHtml(QStringLiteral("<p>one</p>"), paragraphs());
    parseAllowedHtml(QStringLiteral("<p>two</p>"), paragraphs());
    QStringList reasons;
    for (const QString& line : log.lines()) {
        if (line.contains(QLatin1String("HTML parsing is not available: "))) {
            reasons << line;
        }
    }
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(reasons.first().contains(kMissing), qPrintable(reasons.first()));
}

void HtmlWithoutGumboTest::givesNoRawHtml_data() {
    QTest::addColumn<QString>("html");
    QTest::newRow("allowed markup") << QStringLiteral(
        "<p>Hello <b>world</b> <a href=\"https://example.com\">x</a></p>");
    QTest::newRow("script") << QStringLiteral("<script>alert(1)</script>after");
    QTest::newRow("handler") << QStringLiteral("<img src=x onerror=alert(1)><p onclick=\"y\">text</p>");
    QTest::newRow("unclosed") << QStringLiteral("<p><b>never closed");
    QTest::newRow("plain text") << QStringLiteral("just words");
}

void HtmlWithoutGumboTest::givesNoRawHtml() {
    QFETCH(QString, html);
    const HtmlNode root = parseAllowedHtml(html, paragraphs());
    QCOMPARE(root.tag, QStringLiteral("body"));
    QVERIFY(!root.isText);
    QVERIFY(root.children.isEmpty());
}

// The square's post body: built, laid out and painted with nothing in it.
void HtmlWithoutGumboTest::postShowsWithoutItsBody() {
    SquareHtmlContent body(QStringLiteral("<p>Hello <script>alert(1)</script><b>world</b></p>"), std::nullopt,
                           {});
    QVERIFY(!body.isEmpty());
    QCOMPARE(body.view()->plainText(), QString());
    body.resize(320, 40);
    QVERIFY(!body.grab().isNull());
}

PELORA_TEST_MAIN(HtmlWithoutGumboTest)
#include "html_without_gumbo_test.moc"

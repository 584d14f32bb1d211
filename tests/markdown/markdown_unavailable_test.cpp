// Message texts while cmark-gfm cannot be loaded: each shows as typed, as plain text with nothing lost, and
// the reason is logged once. A loaded library stays loaded, so this runs in a process of its own, built
// twice: without the core library, and with it but without the extensions library (the later check).

#include "main/test_registry.h"
#include "support/log_capture.h"
#include "utils/lazy_library.h"
#include "widgets/message_bubble/markdown/cmark_library.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"

#include <QTest>

namespace {

#ifdef PELORA_TEST_WITHOUT_EXTENSIONS
const QString kMissing = QStringLiteral("libpelora-missing-cmark-extensions.so");
#else
const QString kMissing = QStringLiteral("libpelora-missing-cmark.so");
#endif

MarkdownDocument parseWithoutLibrary(const QString& text) {
    // Every name is known: a chip would show if the text were parsed after all.
    return MarkdownDocument::parse(text, [](const QString&) { return true; });
}

// The pieces of the only paragraph as "text:..." and "br"; anything styled or of another kind shows up.
QStringList pieces(const MarkdownDocument& document) {
    QStringList out;
    for (const MdBlock& block : document.blocks()) {
        if (block.kind != MdBlock::Kind::paragraph || !block.children.empty()) {
            out << QStringLiteral("block of another kind");
            continue;
        }
        for (const MdInline& piece : block.inlines) {
            const bool styled = piece.bold || piece.italic || piece.strike || !piece.link.isEmpty();
            if (piece.kind == MdInline::Kind::lineBreak) {
                out << QStringLiteral("br");
            } else if (piece.kind == MdInline::Kind::text && !styled) {
                out << QStringLiteral("text:") + piece.text;
            } else {
                out << QStringLiteral("styled or special:") + piece.text;
            }
        }
    }
    return out;
}

} // namespace

class MarkdownUnavailableTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void logsTheReasonOnce();
    void showsTheTextAsTyped_data();
    void showsTheTextAsTyped();
    void rendersAsOneRunOfText();
};

void MarkdownUnavailableTest::initTestCase() {
#ifdef PELORA_TEST_WITHOUT_EXTENSIONS
    cmarkExtensionsLibrary().setFileNames({kMissing});
#else
    cmarkLibrary().setFileNames({kMissing});
#endif
}

void MarkdownUnavailableTest::logsTheReasonOnce() {
    LogCapture log;
    QCOMPARE(parseWithoutLibrary(QStringLiteral("**one**")).plainText(), QStringLiteral("**one**"));
    QCOMPARE(parseWithoutLibrary(QStringLiteral("_two_")).plainText(), QStringLiteral("_two_"));
    QStringList reasons;
    for (const QString& line : log.lines()) {
        if (line.contains(QLatin1String("Markdown parsing is not available: "))) {
            reasons << line;
        }
    }
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(reasons.first().contains(kMissing), qPrintable(reasons.first()));
#ifdef PELORA_TEST_WITHOUT_EXTENSIONS
    // The core library was loaded first, as the extensions library needs it.
    QVERIFY(cmarkLibrary().ensureLoaded());
#endif
}

void MarkdownUnavailableTest::showsTheTextAsTyped_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");
    const QString markup =
        QStringLiteral("**bold** _it_ `code` [a](https://example.com) ~~gone~~ ![p](x.png)");
    QTest::newRow("markup") << markup << QStringList{QStringLiteral("text:") + markup};
    const QString html = QStringLiteral("<b>x</b> &amp; <script>alert(1)</script>");
    QTest::newRow("raw html") << html << QStringList{QStringLiteral("text:") + html};
    const QString added = QStringLiteral("@alice :smile: $x^2$ $$y$$ www.example.com");
    QTest::newRow("added syntaxes") << added << QStringList{QStringLiteral("text:") + added};
    QTest::newRow("blocks and blank lines")
        << QStringLiteral("# Title\n\n- [x] item\n| a | b |\n|---|---|\n    indented\n")
        << QStringList{QStringLiteral("text:# Title"),
                       QStringLiteral("br"),
                       QStringLiteral("br"),
                       QStringLiteral("text:- [x] item"),
                       QStringLiteral("br"),
                       QStringLiteral("text:| a | b |"),
                       QStringLiteral("br"),
                       QStringLiteral("text:|---|---|"),
                       QStringLiteral("br"),
                       QStringLiteral("text:    indented"),
                       QStringLiteral("br")};
    QTest::newRow("empty") << QString() << QStringList{};
}

void MarkdownUnavailableTest::showsTheTextAsTyped() {
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    const MarkdownDocument document = parseWithoutLibrary(source);
    QCOMPARE(pieces(document), expected);
    QCOMPARE(document.plainText(), source);
}

// What a message row shows: the renderer lays the text out as one run, without chips, code or rules.
void MarkdownUnavailableTest::rendersAsOneRunOfText() {
    const QString source = QStringLiteral("**bold** and `code`\n@alice\n---");
    MarkdownRenderer::Env env;
    env.knownName = [](const QString&) { return true; };
    const MarkdownRenderer renderer(source, 300, env);
    const QList<MarkdownRenderer::Piece> drawn = renderer.pieces();
    QCOMPARE(drawn.size(), 1);
    QCOMPARE(drawn.first().kind, QStringLiteral("text"));
    QCOMPARE(drawn.first().text, QString(source).replace(QLatin1Char('\n'), QChar::LineSeparator));
    QVERIFY(!drawn.first().mono);
    QVERIFY(renderer.size().height() > 0);
    QCOMPARE(renderer.plainText(), source);
}

PELORA_TEST_MAIN(MarkdownUnavailableTest)
#include "markdown_unavailable_test.moc"

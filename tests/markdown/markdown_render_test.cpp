// Rendered message Markdown: formulas typeset or fail visibly, code blocks with label, copy and late
// highlighting in both palettes, pictures and their full-screen page, links, chips, and a look at a whole
// message set (PELORA_TEST_SCREENSHOTS=1).

#include "main/test_registry.h"
#include "support/fake_chat_services.h"
#include "support/message_rows_support.h"

#include "models/user_profile_demo_data.h"
#include "platform/code_highlight_library.h"
#include "platform/url_opener.h"
#include "state/chat_store.h"
#include "support/recording_url_opener.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/manual_clock.h"
#include "utils/paged_controller.h"
#include "utils/tex/tex_formula.h"
#include "widgets/message_bubble/markdown/code_highlighter.h"
#include "widgets/message_bubble/markdown/markdown_image_preview.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/snack_bar_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace rows;

namespace {

// Both token sets are function statics, built on the first call and kept until the program ends,
// so the pointer in the returned Env outlives the call and can be held by a renderer. Names are
// known through the demo profiles: "Aurelia" is found there and "nobody" is not, which the chip
// tests rely on.
MarkdownRenderer::Env env(bool dark = false) {
    static ThemeTokens light =
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens;
    static ThemeTokens darkTokens =
        AppTheme::build(ThemeBrightness::dark, std::nullopt, QStringLiteral("white"), 1.0).tokens;
    MarkdownRenderer::Env e;
    e.theme = dark ? &darkTokens : &light;
    e.knownName = [](const QString& name) { return UserProfileDemoData::findByUsername(name).has_value(); };
    return e;
}

// Copies the matching pieces in the order the renderer lists them. Callers that take first() or
// last() need at least one match, since both are undefined on an empty QList.
QList<MarkdownRenderer::Piece> piecesOf(const MarkdownRenderer& r, const QString& kind) {
    QList<MarkdownRenderer::Piece> out;
    for (const MarkdownRenderer::Piece& p : r.pieces()) {
        if (p.kind == kind) {
            out.append(p);
        }
    }
    return out;
}

// Leaves a margin of 8 pixels on each side, so a point (x, y) of the layout lands on (x + 8, y +
// 8) of the image. Callers shift piece rects by (8, 8) before they read pixels.
QImage paint(const MarkdownRenderer& r, const QColor& background) {
    QImage image(r.size().toSize() + QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    r.paint(painter, QPointF(8, 8), Qt::black);
    return image;
}

// The rows from the top of the highest to the bottom of the lowest pixel darker than mid grey, within the
// columns [left, right) of `image`; 0 without ink.
int inkHeight(const QImage& image, int left, int right) {
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Clamping lets callers pass columns that run past the image, as the search for the text's
        // letter may do.
        for (int x = qMax(0, left); x < qMin(right, image.width()); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                top = top < 0 ? y : top;
                bottom = y;
                // One dark pixel is enough for a row. Blank rows between the first and the last
                // dark one still count: ink in rows 5 and 9 alone gives a height of 5.
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// Waits for the highlighting of (language, code) to be in the cache.
std::shared_ptr<const QList<CodeHighlighter::Span>> highlighted(const QString& language, const QString& code) {
    CodeHighlighter& h = CodeHighlighter::instance();
    auto spans = h.spans(language, code);
    if (!spans) {
        QSignalSpy done(&h, &CodeHighlighter::highlighted);
        // The cache is asked before each wait, so a result that is already there ends the loop
        // without a signal. A signal for some other code only leads to another look. When 10
        // seconds pass without a signal, the loop ends and null is returned.
        while (!(spans = h.cached(language, code)) && done.wait(10000)) {
        }
    }
    return spans;
}

} // namespace

// Qt Test finds the tests through the private slots: a function named like a test with "_data"
// added fills its table, and the test then runs once for each row. A new test has to be declared
// here to run at all.
class MarkdownRenderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void formulas_data();
    void formulas();
    void formulaFailuresShow_data();
    void formulaFailuresShow();
    void blockFormulaCentredOrScrolls();
    void formulaInTableCellShows_data();
    void formulaInTableCellShows();
    void inlineFormulaAsTallAsTheText_data();
    void inlineFormulaAsTallAsTheText();
    void codeBlockLabelAndHighlighting_data();
    void codeBlockLabelAndHighlighting();
    void codeBackgroundsInBothThemes_data();
    void codeBackgroundsInBothThemes();
    void copyButtonCopiesTheCode();
    void chipsOnlyForKnownNames();
    void chipInTableCellShows();
    void friendsAccountsBecomeChips();
    void linksOpenOnlyWebAddresses_data();
    void linksOpenOnlyWebAddresses();
    void failedPictureShowsAltTextAndOpensPage_data();
    void failedPictureShowsAltTextAndOpensPage();
    void missingModuleLeavesCodePlain();
    void hostileTextsLayOutBounded_data();
    void hostileTextsLayOutBounded();
    void longCodeShowsItsHead_data();
    void longCodeShowsItsHead();
    void formulasChipsAndPicturesPastTheBudget();
    void wrappedLinkIsHitOnEveryLine();
    void highlightedCodePaintsItsColours_data();
    void highlightedCodePaintsItsColours();
    void screenshots();

private:
    std::unique_ptr<Environment> m_env;
    std::shared_ptr<RecordingUrlOpener> m_opener;
};

// Qt Test calls this before each test and each data row, so no row sees addresses recorded, or
// clock time advanced, by the one before. The recorder takes the place of the real opener, so a
// tapped link starts no browser.
void MarkdownRenderTest::init() {
    m_env = std::make_unique<Environment>();
    m_opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(m_opener);
}

void MarkdownRenderTest::cleanup() {
    // The global opener is taken back before the environment goes away. The recorder itself lives
    // on in m_opener until the next init() replaces it.
    UrlOpener::setInstance(nullptr);
    m_env.reset();
}

void MarkdownRenderTest::formulas_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("error"); // empty: typesets
    QTest::newRow("euler") << "e^{i\\pi} + 1 = 0" << false << "";
    QTest::newRow("integral") << "\\int_0^1 x^2 \\, dx = \\frac{1}{3}" << true << "";
    QTest::newRow("sum") << "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}" << true << "";
    QTest::newRow("probability") << "P(A \\cap B)" << false << "";
    QTest::newRow("root with index") << "\\sqrt[3]{x} + \\sqrt{y^2}" << false << "";
    QTest::newRow("limit and arrows") << "\\lim_{x \\to \\infty} \\frac{1}{x} = 0 \\Rightarrow \\alpha" << true << "";
    QTest::newRow("left right") << "\\left( \\frac{a}{b} \\right]" << true << "";
    QTest::newRow("fonts and functions")
        << "\\mathbb{R} \\mathbf{v} \\mathrm{d} \\text{if } \\operatorname{rank} \\sin\\theta \\quad \\hat{x}\\vec{v}"
        << false << "";
    QTest::newRow("matrices and cases")
        << "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} \\begin{bmatrix}1\\end{bmatrix} "
           "f = \\begin{cases} 0 & x < 0 \\\\ 1 & x \\ge 0 \\end{cases}"
        << true << "";
    // From here on the rows hold the exact text of the parse error, so rewording a message in the
    // typesetter means changing it here too.
    QTest::newRow("unknown command") << "x + \\foo" << false << "Undefined control sequence: \\foo";
    QTest::newRow("open group") << "\\frac{1}{2" << false << "Expected '}'";
    QTest::newRow("missing right") << "\\left( x" << false << "Missing \\right";
    QTest::newRow("unknown environment") << "\\begin{align}x\\end{align}" << true << "No such environment: align";
    QTest::newRow("double superscript") << "x^1^2" << false << "Double superscript";
}

void MarkdownRenderTest::formulas() {
    QFETCH(QString, source);
    QFETCH(bool, display);
    QFETCH(QString, error);
    const auto formula = TexFormula::typeset(source, 16, display);
    if (error.isEmpty()) {
        QCOMPARE(formula->status(), TexFormula::Status::ok);
        // Only lower bounds are checked, so the test does not hang on exact font metrics. They
        // still catch a formula that reports success with an empty layout.
        QVERIFY(formula->width() > 10);
        QVERIFY(formula->ascent() > 0);
    } else {
        QCOMPARE(formula->status(), TexFormula::Status::parseError);
        QCOMPARE(formula->error(), error);
    }
}

void MarkdownRenderTest::formulaFailuresShow_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("mono");
    // Both sources are well formed, 40 opening and 40 closing braces round one letter and a run of
    // 2001 letters, so it is their size and not a syntax error that makes them fail.
    const QString deep = QString(40, QLatin1Char('{')) + QLatin1Char('x') + QString(40, QLatin1Char('}'));
    const QString longOne = QString(2001, QLatin1Char('x'));
    // A parse error shows the typesetter's message in the normal font. The two rows after it show
    // the source as typed, dollar signs included, in monospace.
    QTest::newRow("unknown command: the typesetter's text")
        << "see $\\foo$" << "Undefined control sequence: \\foo" << false;
    QTest::newRow("too deep inline: the source in red monospace") << "$" + deep + "$" << "$" + deep + "$" << true;
    QTest::newRow("too long block: the source with its delimiters")
        << "$$" + longOne + "$$" << "$$" + longOne + "$$" << true;
}

void MarkdownRenderTest::formulaFailuresShow() {
    QFETCH(QString, markdown);
    QFETCH(QString, shown);
    QFETCH(bool, mono);
    const MarkdownRenderer r(markdown, 300, env());
    // Code blocks use the kind "label" for their language too. None of these sources has a code
    // block, so the one label found is the failure text.
    const QList<MarkdownRenderer::Piece> labels = piecesOf(r, QStringLiteral("label"));
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].text, shown);
    QVERIFY(labels[0].error);
    QCOMPARE(labels[0].mono, mono);
    // A failed formula must leave no formula piece beside its label, or both would be painted.
    QVERIFY(piecesOf(r, QStringLiteral("formula")).isEmpty());
}

void MarkdownRenderTest::blockFormulaCentredOrScrolls() {
    // The line of text makes the layout wider than the formula. With the formula alone, a layout
    // that shrinks to its content would pass the centring check even if it aligned to the left.
    const MarkdownRenderer narrow(QStringLiteral("A line of text wider than the formula below it.\n\n$$x^2$$"), 400,
                                  env());
    const QList<MarkdownRenderer::Piece> formulas = piecesOf(narrow, QStringLiteral("formula"));
    QCOMPARE(formulas.size(), 1);
    QVERIFY(!formulas[0].scrolls);
    // The centre is measured against the width the layout took, not against the 400 it was
    // offered.
    QVERIFY(qAbs(formulas[0].rect.center().x() - narrow.size().width() / 2) < 1.5);

    QString wide = QStringLiteral("$$");
    // Thirty subscripted terms on one line are far wider than the 200 pixels given below, so the
    // formula has to scroll instead of widening the layout.
    for (int i = 0; i < 30; ++i) {
        wide += QStringLiteral("a_{%1} + ").arg(i);
    }
    wide += QStringLiteral("z$$");
    MarkdownRenderer r(wide, 200, env());
    const QList<MarkdownRenderer::Piece> scrolling = piecesOf(r, QStringLiteral("formula"));
    QCOMPARE(scrolling.size(), 1);
    QVERIFY(scrolling[0].scrolls);
    QVERIFY(r.size().width() <= 200);
    // Only the height of the centre is used. The rect of a scrolling formula may be wider than the
    // view, so its middle could lie outside it, while x = 50 is inside.
    const QPointF inside = scrolling[0].rect.center();
    // The return value says whether anything moved, and the order of the three calls matters. From
    // 0, +80 moves to the right; -500 is stopped at the start but still moved, so it is true; -10
    // then has nowhere to go and is false.
    QVERIFY(r.scrollSideways(QPointF(50, inside.y()), 80));
    QVERIFY(r.scrollSideways(QPointF(50, inside.y()), -500)); // back at the start, then no further
    QVERIFY(!r.scrollSideways(QPointF(50, inside.y()), -10));
}

void MarkdownRenderTest::formulaInTableCellShows_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("body cell") << "| a | b |\n|---|---|\n| $x^2$ | y |";
    QTest::newRow("head cell") << "| $x^2$ | b |\n|---|---|\n| a | y |";
    QTest::newRow("centred column") << "| a | b |\n|:-:|---|\n| $x^2$ | longer text here |";
    QTest::newRow("right column") << "| a | b |\n|---|--:|\n| y | $\\frac{1}{2}$ |";
    QTest::newRow("with text around") << "| a | b |\n|---|---|\n| so $x^2$ here | y |";
}

// A formula in a table cell is typeset and painted inside the table.
void MarkdownRenderTest::formulaInTableCellShows() {
    QFETCH(QString, source);
    const MarkdownRenderer r(source, 400, env());
    const QList<MarkdownRenderer::Piece> formulas = piecesOf(r, QStringLiteral("formula"));
    QCOMPARE(formulas.size(), 1);
    const QRectF box = formulas[0].rect;
    QVERIFY(box.width() > 4 && box.height() > 4);
    // The check also guards the pixel test below: QImage::copy fills what lies outside the image
    // with zeros, which inkHeight would count as dark. With the box inside the layout, the margin
    // of 8 keeps the copied area inside the image.
    QVERIFY(QRectF(QPointF(0, 0), r.size()).contains(box));
    const QImage image = paint(r, Qt::white);
    const QRect inImage = box.translated(8, 8).toAlignedRect();
    // Half the height is asked for, not all of it, since a formula's box can hold blank space
    // above and below its glyphs. An unpainted formula gives 0 and fails.
    QVERIFY(inkHeight(image.copy(inImage), 0, inImage.width()) >= box.height() / 2);
}

void MarkdownRenderTest::inlineFormulaAsTallAsTheText_data() {
    QTest::addColumn<QString>("source");
    // Each row sets the same letter twice, first as a formula and then as text, so the two ink
    // heights can be compared directly. The headings repeat this at other text sizes.
    QTest::newRow("paragraph") << "$x$ x";
    QTest::newRow("heading 1") << "# $x$ x";
    QTest::newRow("heading 2") << "## $x$ x";
    QTest::newRow("heading 3") << "### $x$ x";
}

// An inline formula's letters are at least as tall as the text's lower-case letters beside them.
void MarkdownRenderTest::inlineFormulaAsTallAsTheText() {
    QFETCH(QString, source);
    const MarkdownRenderer r(source, 400, env());
    const QList<MarkdownRenderer::Piece> formulas = piecesOf(r, QStringLiteral("formula"));
    QCOMPARE(formulas.size(), 1);
    // Painted four times larger, so that a quarter pixel shows.
    constexpr int scale = 4;
    QImage image((r.size().toSize() + QSize(16, 16)) * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read. The scale is set before
        // painting, so the origin (8, 8) is in layout units and becomes (32, 32) in the image.
        QPainter painter(&image);
        painter.scale(scale, scale);
        r.paint(painter, QPointF(8, 8), Qt::black);
    }
    // Shifted in layout units first and multiplied by the scale only when the columns are
    // computed, in the same order as the painter does it.
    const QRectF box = formulas[0].rect.translated(8, 8);
    const int formula = inkHeight(image, int(box.left() * scale), int(box.right() * scale));
    // The text's "x" follows a space; a letter is about as wide as the formula's one.
    const int text =
        inkHeight(image, int((box.right() + 2) * scale), int((box.right() + 2 + 2 * box.width()) * scale));
    // Without this a search that misses the text's letter would return 0, and any formula height
    // would pass the comparison below.
    QVERIFY(text > 0);
    // One row of slack in the enlarged image is a quarter of a layout pixel: beside text of 32
    // rows, a formula of 31 passes and one of 30 fails.
    QVERIFY2(formula >= text - 1, qPrintable(QStringLiteral("formula %1, text %2").arg(formula).arg(text)));
}

void MarkdownRenderTest::codeBlockLabelAndHighlighting_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("coloured");
    QTest::newRow("sql") << "sql" << "SELECT id FROM users WHERE id = 1;" << true;
    QTest::newRow("cpp") << "cpp" << "int main() { return 0; } // done" << true;
    // The last three rows differ in their label but agree in their colouring: an absent language,
    // "plaintext" and a language without a definition all end with an empty span list.
    QTest::newRow("no language") << "" << "SELECT id FROM users;" << false;
    QTest::newRow("plaintext") << "plaintext" << "int x = 1;" << false;
    QTest::newRow("language without definition") << "kotlin" << "fun main() {}" << false;
}

void MarkdownRenderTest::codeBlockLabelAndHighlighting() {
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(bool, coloured);
    const MarkdownRenderer r(QStringLiteral("```%1\n%2\n```").arg(language, code), 400, env());
    const QList<MarkdownRenderer::Piece> labels = piecesOf(r, QStringLiteral("label"));
    // A fence without a language gets no label piece at all, not an empty one. The copy button is
    // there in either case.
    if (language.isEmpty()) {
        QVERIFY(labels.isEmpty());
    } else {
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].text, language);
    }
    QCOMPARE(piecesOf(r, QStringLiteral("copy")).size(), 1);
    const auto spans = highlighted(language, code);
    // Languages that get no colours must still yield a list. If they stayed null, they would look
    // like work that never finished.
    QVERIFY(spans);
    QCOMPARE(!spans->isEmpty(), coloured);
    if (language == u"sql") {
        // SELECT is a keyword at the start.
        QCOMPARE(spans->first().start, 0);
        QCOMPARE(spans->first().length, 6);
        QCOMPARE(spans->first().role, int(CodeHighlighter::keyword));
    }
    // Asked again: the cache answers, no new work.
    const int jobs = CodeHighlighter::instance().jobsStarted();
    QVERIFY(CodeHighlighter::instance().spans(language, code));
    QCOMPARE(CodeHighlighter::instance().jobsStarted(), jobs);
}

void MarkdownRenderTest::codeBackgroundsInBothThemes_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("background");
    QTest::newRow("dark") << true << QColor(0x0D, 0x11, 0x17);
    QTest::newRow("light") << false << QColor(0xF6, 0xF8, 0xFA);
}

void MarkdownRenderTest::codeBackgroundsInBothThemes() {
    QFETCH(bool, dark);
    QFETCH(QColor, background);
    // The blank lines between "x" and "y" give the probe a stretch with no glyphs, and the missing
    // language keeps a label out of the layout.
    const MarkdownRenderer r(QStringLiteral("```\nx\n\n\ny\n```"), 300, env(dark));
    // Magenta is neither of the expected colours, so a block that paints no background fails
    // instead of passing on the colour of the canvas.
    const QImage image = paint(r, Qt::magenta);
    const MarkdownRenderer::Piece body = piecesOf(r, QStringLiteral("text")).first();
    // Below the first line, at the right end of the frame: only the block's background is there.
    const QPoint probe(8 + int(r.size().width()) - 6, 8 + int(body.rect.top()) + 30);
    QCOMPARE(image.pixelColor(probe).rgb(), background.rgb());
}

void MarkdownRenderTest::copyButtonCopiesTheCode() {
    Harness h;
    ChatMessageItem item;
    item.message = message(QStringLiteral("m1"), false, QStringLiteral("Run this:\n\n```sql\nSELECT 1;\n```"));
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("m1"));
    QVERIFY(layout->markdown());
    const MarkdownRenderer::Piece copy = piecesOf(*layout->markdown(), QStringLiteral("copy")).first();
    // Pieces are placed relative to the Markdown's own corner, while a click needs row
    // coordinates, so the text origin is added.
    const QRect inRow = copy.rect.translated(layout->textOrigin()).toRect();
    // Clears what an earlier test may have copied, so that the comparison after the click can only
    // succeed through this click.
    QGuiApplication::clipboard()->clear();
    h.click(QStringLiteral("m1"), inRow);
    // Only the code is copied: neither the paragraph before it, nor the fence, nor a newline at
    // the end.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT 1;"));
    QVERIFY(h.snackBar->isShowing());
    QCOMPARE(h.snackBar->currentText(), QStringLiteral("Code copied to clipboard"));
    // The manual clock walks up to the edge without waiting: after 1999 ms the message is still
    // there, and one more makes 2000 and hides it.
    m_env->clock->clock().advance(1999);
    QVERIFY(h.snackBar->isShowing());
    m_env->clock->clock().advance(1);
    QVERIFY(!h.snackBar->isShowing());
}

void MarkdownRenderTest::chipsOnlyForKnownNames() {
    const MarkdownRenderer known(QStringLiteral("Hi @Aurelia"), 300, env());
    const QList<MarkdownRenderer::Piece> chips = piecesOf(known, QStringLiteral("chip"));
    QCOMPARE(chips.size(), 1);
    QCOMPARE(chips[0].text, QStringLiteral("@Aurelia"));
    QCOMPARE(chips[0].rect.height(), 24.0);
    const MarkdownRenderer unknown(QStringLiteral("Hi @nobody"), 300, env());
    QVERIFY(piecesOf(unknown, QStringLiteral("chip")).isEmpty());
    // An unknown name stays in the text with its "@", so nothing the sender typed is lost.
    QCOMPARE(unknown.plainText(), QStringLiteral("Hi @nobody"));
}

// A table cell takes a mention's chip like a line of text does.
void MarkdownRenderTest::chipInTableCellShows() {
    // One cell has a known name and the other an unknown one, so the count of one shows that a
    // cell looks names up instead of turning each "@" word into a chip.
    const MarkdownRenderer r(QStringLiteral("| who | what |\n|---|---|\n| @Aurelia | hi @nobody |"), 400,
                             env());
    const QList<MarkdownRenderer::Piece> chips = piecesOf(r, QStringLiteral("chip"));
    QCOMPARE(chips.size(), 1);
    QCOMPARE(chips[0].text, QStringLiteral("@Aurelia"));
    QVERIFY(QRectF(QPointF(0, 0), r.size()).contains(chips[0].rect));
    QVERIFY(r.plainText().contains(QLatin1String("hi @nobody")));
}

void MarkdownRenderTest::friendsAccountsBecomeChips() {
    ChatStoreEnvironment storeEnv;
    // Locals are destroyed in reverse order, so the harness with its view goes first, then the
    // store it points to, then the fake services behind the store. Keep this order of declaration.
    FakeChatServices fake;
    ChatStore store(fake.services());
    Harness h(MessageViewContext{&store, nullptr});
    ChatMessageItem mention;
    mention.message = message(QStringLiteral("m1"), false, QStringLiteral("Hi @lin_acc and @stranger"));
    h.view->setItems({mention});
    // Asks the view for the row's layout on each call. A pointer kept from before the friends
    // arrived could belong to a layout the row has since replaced.
    auto chips = [&] {
        return piecesOf(*h.view->rowLayout(QStringLiteral("m1"))->markdown(), QStringLiteral("chip"));
    };
    QVERIFY(chips().isEmpty());
    // The friends arrive after the row was laid out: the row follows.
    PlayerinfoModel friend7;
    friend7.id = 7;
    // The account is spelled with capitals and the mention is not: the match ignores case, and the
    // chip keeps the spelling of the message.
    friend7.account = QStringLiteral("Lin_Acc");
    // The answer has to be in place before loadInitial() asks for the page.
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({friend7}, false)));
    runTask(store.friendsPagedController().loadInitial());
    // Retries through the event loop, since the row need not have followed yet when the load
    // returns. The count of one also shows that "@stranger" stayed plain.
    QTRY_COMPARE(chips().size(), 1);
    QCOMPARE(chips().first().text, QStringLiteral("@lin_acc"));
}

void MarkdownRenderTest::linksOpenOnlyWebAddresses_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("opened"); // empty: refused
    QTest::newRow("web link") << "[guide](https://example.com/guide)" << "https://example.com/guide";
    QTest::newRow("bare address") << "https://example.com/x" << "https://example.com/x";
    // The refused addresses still have to be links in the layout, because the test looks for a
    // link hit in each row. The refusal comes only when the link is tapped.
    QTest::newRow("mail link refused") << "write bob@example.com" << "";
    QTest::newRow("file link refused") << "[f](file:///etc/passwd)" << "";
    QTest::newRow("script link refused") << "[s](javascript:alert(1))" << "";
}

void MarkdownRenderTest::linksOpenOnlyWebAddresses() {
    QFETCH(QString, markdown);
    QFETCH(QString, opened);
    Harness h;
    ChatMessageItem item;
    item.message = message(QStringLiteral("m1"), false, markdown);
    h.view->setItems({item});
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("m1"));
    // The link's first line: find a point on it.
    const MarkdownRenderer* r = layout->markdown();
    QPointF onLink(-1, -1);
    // Walks along the first line in steps of 2 pixels and stops at the first link hit. The mail
    // row needs this, as its link starts only after the word "write".
    for (qreal x = 0; x < r->size().width() && onLink.x() < 0; x += 2) {
        const QPointF p(x, 8);
        if (r->hitAt(p).kind == MarkdownRenderer::Hit::Kind::link) {
            onLink = p;
        }
    }
    // Without a point on the link, the click would hit nothing and the refused rows would pass for
    // the wrong reason.
    QVERIFY(onLink.x() >= 0);
    h.click(QStringLiteral("m1"), QRect((onLink + QPointF(layout->textOrigin())).toPoint(), QSize(1, 1)));
    if (opened.isEmpty()) {
        QVERIFY(m_opener->opened().isEmpty());
    } else {
        // Comparing the whole list also fails when one tap opens the address twice.
        QCOMPARE(m_opener->opened(), QList<QUrl>{QUrl(opened)});
    }
}

void MarkdownRenderTest::failedPictureShowsAltTextAndOpensPage_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("title");
    // The page's title is the quoted title when there is one, "Cat" here and not "a cat". The
    // second row has none and falls back to the alternative text.
    QTest::newRow("local file, titled") << "![a cat](file:///etc/hosts \"Cat\")" << "Cat";
    // A loopback address keeps the request on this machine, so the failure does not depend on a
    // network.
    QTest::newRow("unreachable, untitled") << "![a dog](http://127.0.0.1:1/dog.png)" << "a dog";
}

void MarkdownRenderTest::failedPictureShowsAltTextAndOpensPage() {
    QFETCH(QString, markdown);
    QFETCH(QString, title);
    Harness h;
    ChatMessageItem item;
    item.message = message(QStringLiteral("m1"), false, markdown);
    h.view->setItems({item});
    const MarkdownRenderer::Piece image =
        piecesOf(*h.view->rowLayout(QStringLiteral("m1"))->markdown(), QStringLiteral("image")).first();
    // The picture states live in one shared instance, keyed by the address that the piece holds in
    // its text. They outlast a row of this test, so the starting state is read, not assumed.
    MarkdownImages& images = MarkdownImages::instance();
    if (images.state(image.text) == MarkdownImages::State::held) {
        // Not a host of the service: it loads only once the reader asks.
        images.allow(image.text);
    }
    // The state is read again because allow() may have changed it. A picture that has already
    // failed skips the wait and goes straight to the comparison.
    if (images.state(image.text) == MarkdownImages::State::loading) {
        QSignalSpy changed(&images, &MarkdownImages::changed);
        QTRY_VERIFY_WITH_TIMEOUT(images.state(image.text) == MarkdownImages::State::failed, 15000);
    }
    QCOMPARE(images.state(image.text), MarkdownImages::State::failed);
    // The box shows the alternative text: its pixels differ from the plain box colour somewhere.
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("m1"));
    const QImage row = h.paintRow(QStringLiteral("m1"));
    const QRect box = image.rect.translated(layout->textOrigin()).toRect();
    // The reference is a pixel 3 in from the left edge at half height, and the scan runs along the
    // same row of pixels. It stops short of the right edge, so the border of the box cannot be
    // taken for text.
    const QColor boxColor = row.pixelColor(box.left() + 3, box.center().y());
    bool text = false;
    for (int x = box.left() + 4; x < box.right() - 4 && !text; ++x) {
        text = row.pixelColor(x, box.center().y()) != boxColor;
    }
    QVERIFY(text);
    h.click(QStringLiteral("m1"), box);
    auto* page = h.window.findChild<MarkdownImagePreview*>();
    QVERIFY(page);
    QCOMPARE(page->title(), title);
    // The page is checked with retries because it may learn of the failure only after it has
    // opened.
    QTRY_VERIFY(page->hasFailed());
    page->close();
}

// Texts a stranger might send: each lays out within the width, no taller than the message's lines allow,
// paints and answers taps, and says whether part of it is left out.
void MarkdownRenderTest::hostileTextsLayOutBounded_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("cut");
    auto repeated = [](const char* unit, int times) { return QString::fromLatin1(unit).repeated(times); };
    QTest::newRow("100,000 nested lists") << repeated("+ ", 100000) + "x" << true;
    QTest::newRow("100,000 nested quotes") << repeated("> ", 100000) + "x" << true;
    QTest::newRow("100,000 nested emphases")
        << "a" + repeated("*", 100000) + "x" + repeated("*", 100000) << true;
    // Not cut although it nests 10,000 deep: the words are single letters, and together they fit
    // into the lines a message shows. A limit on depth must not drop text that would fit.
    QTest::newRow("10,000 emphases each a word deeper")
        << repeated("*a ", 10000) + "x" + repeated(" a*", 10000) << false;
    // (Past the deepest level the rest of the line is one paragraph of more lines than a message shows.)
    QTest::newRow("quotes, lists and formulas mixed") << repeated("> - *$x$ ", 5000) + "x" << true;
    // Item k is indented by 2k spaces, so the last one, item 199, starts after 398 spaces. All 200
    // lines must still be shown.
    QTest::newRow("200 indented lists") << [] {
        QString out;
        for (int k = 0; k < 200; ++k) {
            out += QString(2 * k, QLatin1Char(' ')) + QStringLiteral("- item %1\n").arg(k);
        }
        return out;
    }() << false;
    QTest::newRow("30,000 lines") << repeated("a\n", 30000) << true;
    // The two single words lie on either side of the limit at this width: 65,536 letters are cut
    // and 16,384 are shown whole.
    QTest::newRow("one word of 64 KB") << QString(64 * 1024, QLatin1Char('w')) << true;
    QTest::newRow("one word of 16 KB") << QString(16 * 1024, QLatin1Char('w')) << false;
    QTest::newRow("a table of 64 columns and 500 rows")
        << "|" + repeated("h|", 64) + "\n|" + repeated("-|", 64) + "\n" +
               (repeated("|c", 64) + "\n").repeated(500)
        << true;
    // 500,000 lines of 11 characters make 5.5 million characters. The row after it has 9,000 times
    // 7, or 63,000, on a single line, so the number of lines and the length of a line are tried
    // apart.
    QTest::newRow("5 MB code block") << "```\n" + repeated("let a = 1;\n", 500000) + "```" << true;
    QTest::newRow("64 KB of code on one line") << "```\n" + repeated("x = 1; ", 9000) + "\n```" << true;
}

void MarkdownRenderTest::hostileTextsLayOutBounded() {
    QFETCH(QString, markdown);
    QFETCH(bool, cut);
    const qreal width = 300;
    const MarkdownRenderer r(markdown, width, env());
    QCOMPARE(r.isCut(), cut);
    QVERIFY(r.size().height() > 0);
    // The bound allows 40 pixels for each line a message may show, whatever the length of the
    // source. The printed height helps when it fails.
    QVERIFY2(r.size().height() < MarkdownRenderer::maxLines * 40,
             qPrintable(QString::number(r.size().height())));
    QVERIFY(r.size().width() <= width);
    for (const MarkdownRenderer::Piece& piece : r.pieces()) {
        // Fills and pieces that scroll are left out. For the others the left edge must stay within
        // the width, which fails if deep nesting keeps indenting without a limit.
        if (!piece.scrolls && piece.kind != QLatin1String("fill")) {
            QVERIFY2(piece.rect.left() >= -1 && piece.rect.left() < width, qPrintable(piece.kind));
        }
    }
    // The canvas is only 400 pixels high, so a taller layout must also cope with being painted
    // past its end.
    QImage image(320, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    r.paint(painter, QPointF(0, 0), Qt::black);
    painter.end();
    // The answers are not looked at: each call only has to return. A layout 300 high is tapped at
    // 0, 97, 194 and 291.
    for (int y = 0; y < r.size().height(); y += 97) {
        r.hitAt(QPointF(width / 2, y));
    }
}

void MarkdownRenderTest::longCodeShowsItsHead_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("lines"); // shown, with the "⋯" line
    QTest::addColumn<bool>("cut");
    QString many;
    for (int i = 0; i < 5000; ++i) {
        many += QStringLiteral("line %1\n").arg(i);
    }
    many.chop(1);
    QTest::newRow("5,000 lines") << many << MarkdownRenderer::maxCodeLines + 1 << true;
    // section() includes both ends, so 0 to maxCodeLines - 1 gives exactly maxCodeLines lines.
    // This is the largest block that needs no "⋯" line.
    QTest::newRow("the most lines shown whole")
        << many.section(QLatin1Char('\n'), 0, MarkdownRenderer::maxCodeLines - 1)
        << MarkdownRenderer::maxCodeLines << false;
    // A single line that is too long counts as cut but still shows as one line: it gets its own
    // ellipsis and no "⋯" below it. The next row sits exactly on the limit and stays whole.
    QTest::newRow("one line of 60,000 characters") << QString(60000, QLatin1Char('x')) << 1 << true;
    QTest::newRow("one line at the most characters")
        << QString(MarkdownRenderer::maxCodeLineChars, QLatin1Char('x')) << 1 << false;
}

// A long code block shows its first lines, each cut with an ellipsis, and a "⋯" for the lines left out;
// the copy button copies all of the code.
void MarkdownRenderTest::longCodeShowsItsHead() {
    QFETCH(QString, code);
    QFETCH(int, lines);
    QFETCH(bool, cut);
    const MarkdownRenderer r(QStringLiteral("```\n") + code + QStringLiteral("\n```"), 400, env());
    QCOMPARE(r.isCut(), cut);
    const QList<MarkdownRenderer::Piece> bodies = piecesOf(r, QStringLiteral("text"));
    QCOMPARE(bodies.size(), 1);
    const QStringList shown = bodies[0].text.split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), lines);
    // The ellipsis is not part of the code, so it is taken off before the prefix is compared. A
    // first line shown whole is compared as it is.
    QVERIFY(code.startsWith(shown.first().chopped(shown.first().endsWith(QChar(0x2026)) ? 1 : 0)));
    for (const QString& line : shown) {
        // The one extra character is the ellipsis of a line that was cut.
        QVERIFY(line.size() <= MarkdownRenderer::maxCodeLineChars + 1);
    }
    // The "⋯" line stands for missing lines only. For the 60,000 characters on one line, cut is
    // true but lines is 1, so the last line must not be "⋯".
    QCOMPARE(shown.last() == QString(QChar(0x22EF)), cut && lines > 1);
    QCOMPARE(shown.first().endsWith(QChar(0x2026)),
             code.section(QLatin1Char('\n'), 0, 0).size() > MarkdownRenderer::maxCodeLineChars);
    const MarkdownRenderer::Piece copy = piecesOf(r, QStringLiteral("copy")).first();
    const MarkdownRenderer::Hit hit = r.hitAt(copy.rect.center());
    QCOMPARE(hit.kind, MarkdownRenderer::Hit::Kind::copyCode);
    // The hit carries the whole source, including the lines and characters that the display leaves
    // out.
    QCOMPARE(hit.code, code);
}

// 100,000 formulas and mentions: only the first of each are typeset or chips, the rest show as typed.
void MarkdownRenderTest::formulasChipsAndPicturesPastTheBudget() {
    const MarkdownRenderer formulas(QStringLiteral("$x^2$ ").repeated(100000), 300, env());
    QCOMPARE(piecesOf(formulas, QStringLiteral("formula")).size(), MarkdownRenderer::maxFormulas);
    const QList<MarkdownRenderer::Piece> texts = piecesOf(formulas, QStringLiteral("text"));
    QVERIFY(!texts.isEmpty() && texts.first().text.contains(QLatin1String("$x^2$")));

    QString blocks;
    // Display formulas stand in blocks of their own, so the 20 past the budget become 20 separate
    // text pieces. The last has the index maxFormulas + 19, as counting starts at 0.
    for (int i = 0; i < MarkdownRenderer::maxFormulas + 20; ++i) {
        blocks += QStringLiteral("$$x_{%1}$$\n\n").arg(i);
    }
    const MarkdownRenderer display(blocks, 300, env());
    QCOMPARE(piecesOf(display, QStringLiteral("formula")).size(), MarkdownRenderer::maxFormulas);
    QCOMPARE(piecesOf(display, QStringLiteral("text")).size(), 20);
    QCOMPARE(piecesOf(display, QStringLiteral("text")).last().text,
             QStringLiteral("$$x_{%1}$$").arg(MarkdownRenderer::maxFormulas + 19));

    const MarkdownRenderer chips(QStringLiteral("@Aurelia ").repeated(1000), 300, env());
    QCOMPARE(piecesOf(chips, QStringLiteral("chip")).size(), MarkdownRenderer::maxChips);
    QVERIFY(piecesOf(chips, QStringLiteral("text")).first().text.contains(QLatin1String("@Aurelia")));

    // Pictures past the budget are links of their alternative text; none of them is downloaded.
    QString pictures;
    // Three pictures more than the budget: the indices from maxPictures to maxPictures + 2 must
    // become links. The first of them is looked for in imageUrls(), the last is tapped.
    for (int i = 0; i < MarkdownRenderer::maxPictures + 3; ++i) {
        pictures += QStringLiteral("![alt %1](https://e.com/%1.png)\n\n").arg(i);
    }
    const MarkdownRenderer many(pictures, 300, env());
    QCOMPARE(piecesOf(many, QStringLiteral("image")).size(), MarkdownRenderer::maxPictures);
    QVERIFY(!many.imageUrls().contains(
        QStringLiteral("https://e.com/%1.png").arg(MarkdownRenderer::maxPictures)));
    const MarkdownRenderer::Piece last = piecesOf(many, QStringLiteral("text")).last();
    QCOMPARE(last.text, QStringLiteral("alt %1").arg(MarkdownRenderer::maxPictures + 2));
    // Taps 5 pixels in from the left, where the words are. The rect of a text piece may be wider
    // than a short text, so its centre could miss the link.
    const MarkdownRenderer::Hit hit = many.hitAt(QPointF(last.rect.left() + 5, last.rect.center().y()));
    QCOMPARE(hit.kind, MarkdownRenderer::Hit::Kind::link);
    QCOMPARE(hit.url, QStringLiteral("https://e.com/%1.png").arg(MarkdownRenderer::maxPictures + 2));
}

// A link that wraps is a link on each of its lines, after many lines before it.
void MarkdownRenderTest::wrappedLinkIsHitOnEveryLine() {
    const QString link = QStringLiteral("a link whose words go on over several lines of a narrow column");
    const MarkdownRenderer r(QStringLiteral("line\n").repeated(50) +
                                 QStringLiteral("[%1](https://e.com/x)").arg(link),
                             120, env());
    const MarkdownRenderer::Piece text = piecesOf(r, QStringLiteral("text")).first();
    // An estimate that counts fifty short lines and six for the link. If the link took only four,
    // the value would be 54/56 of the real height and the walk would start less than two lines too
    // early, where nothing is hit.
    const qreal lineHeight = text.rect.height() / 56;
    int hits = 0;
    // Steps of half a line reach each line of the link about twice, even when the estimated height
    // is a little off.
    for (qreal y = text.rect.top() + 50 * lineHeight; y < text.rect.bottom(); y += lineHeight / 2) {
        for (qreal x = 1; x < 120; x += 4) {
            const MarkdownRenderer::Hit hit = r.hitAt(QPointF(x, y));
            if (hit.kind == MarkdownRenderer::Hit::Kind::link) {
                QCOMPARE(hit.url, QStringLiteral("https://e.com/x"));
                ++hits;
                // One hit is enough for this height, so the count goes up by at most one per step,
                // however wide the link is there.
                break;
            }
        }
    }
    QVERIFY2(hits >= 6, qPrintable(QString::number(hits))); // half-line steps over at least three lines
    // The first of the short lines must not be a link, so the link's area does not spread over the
    // text before it.
    QCOMPARE(r.hitAt(QPointF(5, text.rect.top() + lineHeight / 2)).kind, MarkdownRenderer::Hit::Kind::none);
}

void MarkdownRenderTest::highlightedCodePaintsItsColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// Once the highlighting is there, the code is painted in its colours (the layout holds the spans).
void MarkdownRenderTest::highlightedCodePaintsItsColours() {
    QFETCH(bool, dark);
    const QString code = QStringLiteral("SELECT 1;");
    // The renderer is not built again after the wait, so spans that arrive later than the layout
    // have to be picked up when it paints.
    const MarkdownRenderer r(QStringLiteral("```sql\n") + code + QStringLiteral("\n```"), 300, env(dark));
    const auto spans = highlighted(QStringLiteral("sql"), code);
    QVERIFY(spans && !spans->isEmpty());
    // A span whose colour is far from the plain text's.
    auto distance = [](const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    };
    QColor keyword;
    for (const QTextLayout::FormatRange& range : CodeHighlighter::formats(*spans, dark, QFont())) {
        // When several spans lie this far from the base colour, the last one is used. A pixel
        // within 30 of it is still at least 120 away from the base colour, so plain code text is
        // not counted.
        if (distance(range.format.foreground().color(), CodeHighlighter::baseColor(dark)) > 150) {
            keyword = range.format.foreground().color();
        }
    }
    QVERIFY(keyword.isValid());
    const MarkdownRenderer::Piece body = piecesOf(r, QStringLiteral("text")).first();
    auto keywordPixels = [&] {
        const QImage image = paint(r, CodeHighlighter::background(dark));
        int count = 0;
        // Shifted by the margin of paint() and trimmed to the image, since reading a pixel outside
        // it gives no valid colour.
        const QRect area = body.rect.translated(8, 8).toAlignedRect().intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += distance(c, keyword) < 30 ? 1 : 0;
            }
        }
        return count;
    };
    QVERIFY(keywordPixels() > 10);
    QVERIFY(keywordPixels() > 10); // and again, from the layout that now holds the spans
}

void MarkdownRenderTest::missingModuleLeavesCodePlain() {
    const QString module = CodeHighlightLibrary::modulePath();
    CodeHighlightLibrary::setModulePath(QStringLiteral("/nonexistent/libpelora_code_highlight.so"));
    // Clears the cache, because an earlier answer for the same code would hide that the module
    // cannot be loaded.
    CodeHighlighter::instance().clear();
    QVERIFY_THROWS_EXCEPTION(CodeHighlightLibrary::Unavailable,
                             CodeHighlightLibrary::highlight(QStringLiteral("python"), QStringLiteral("x = 1")));
    // The library throws, while the highlighter answers the same request with an empty list, so a
    // missing module costs the colours and not the code block.
    const auto spans = highlighted(QStringLiteral("python"), QStringLiteral("x = 1"));
    QVERIFY(spans);
    QVERIFY(spans->isEmpty());
    CodeHighlightLibrary::setModulePath(module);
    // The plain answer from the failed try may be cached too. Without clearing it again, the
    // restored module would not be asked.
    CodeHighlighter::instance().clear();
    const auto again = highlighted(QStringLiteral("python"), QStringLiteral("x = 1"));
    QVERIFY(again && !again->isEmpty());
}

void MarkdownRenderTest::screenshots() {
    const QString set[] = {
        QStringLiteral("# Heading one\n## Heading two\n\nHi @Aurelia have you seen this? :tada:\n\n"
                       "- first\n- second with **bold** and `code`\n  1. nested\n\n- [x] done\n- [ ] todo"),
        QStringLiteral("> Ship small changes, often.\n\n| Name | Score |\n|---|--:|\n| Brennan | 12 |\n| Dorian | 7 |"
                       "\n\nFootnote here[^1].\n\n[^1]: The note."),
        QStringLiteral("```sql\nSELECT id, name\n  FROM users\n WHERE id = 42; -- one\n```"),
        QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$ and $P(A \\cap B)$.\n\n$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$\n\n"
                       "$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$"),
        QStringLiteral("$$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} \\sqrt[3]{x} "
                       "\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1$$\n\nBad: $\\foo$ ~~old~~ [link](https://example.com)"),
    };
    for (bool dark : {false, true}) {
        Harness h;
        AppTheme::setCurrent(AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt,
                                             QStringLiteral("white"), 1.0)
                                 .tokens);
        QList<ChatMessageItem> items;
        int n = 0;
        for (const QString& text : set) {
            ChatMessageItem item;
            ++n;
            // Sides alternate, with even numbers on one and odd on the other, and the times lie a
            // minute apart: message 1 is 540 seconds old and message 5 is 300.
            item.message = message(QString::number(n), n % 2 == 0, text, now().addSecs(-600 + n * 60));
            // Prepending puts the newest message first, so the view gets the set in the order 5,
            // 4, 3, 2, 1.
            items.prepend(item);
        }
        h.window.resize(700, 1800);
        h.view->setGeometry(h.window.rect());
        h.view->setItems(items);
        // Waits for exactly the code of the third message, so that the picture is taken with its
        // colours and not while the highlighting is still running.
        highlighted(QStringLiteral("sql"), QStringLiteral("SELECT id, name\n  FROM users\n WHERE id = 42; -- one"));
        // The window's own background follows the theme only through its palette, and it shows in
        // the grab wherever the view paints nothing.
        QPalette palette = h.window.palette();
        palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
        h.window.setPalette(palette);
        const QImage shot = h.window.grab().toImage();
        QVERIFY(!shot.isNull());
        saveTestScreenshot(shot, dark ? QStringLiteral("markdown_dark") : QStringLiteral("markdown_light"));
    }
}

// The class with Q_OBJECT is defined in this .cpp file, so the output of moc has to be included
// below, after the full definition, for its slots to be found.
PELORA_TEST_MAIN(MarkdownRenderTest)
#include "markdown_render_test.moc"

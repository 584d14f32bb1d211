// Rendered message Markdown: formulas typeset or fail visibly, code blocks with label, copy and late
// highlighting in both palettes, pictures and their full-screen page, links, chips, and a look at a whole
// message set (PELORA_TEST_SCREENSHOTS=1).

#include "../chat_store/fake_chat_services.h"
#include "../message_rows/message_rows_support.h"

#include "platform/code_highlight_library.h"
#include "state/chat_store.h"
#include "support/run_task.h"
#include "utils/paged_controller.h"
#include "platform/url_opener.h"
#include "support/recording_url_opener.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/manual_clock.h"
#include "utils/tex/tex_formula.h"
#include "widgets/message_bubble/markdown/code_highlighter.h"
#include "widgets/message_bubble/markdown/markdown_image_preview.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/snack_bar_host.h"
#include "models/user_profile_demo_data.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace rows;

namespace {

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

QList<MarkdownRenderer::Piece> piecesOf(const MarkdownRenderer& r, const QString& kind) {
    QList<MarkdownRenderer::Piece> out;
    for (const MarkdownRenderer::Piece& p : r.pieces()) {
        if (p.kind == kind) {
            out.append(p);
        }
    }
    return out;
}

QImage paint(const MarkdownRenderer& r, const QColor& background) {
    QImage image(r.size().toSize() + QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    r.paint(painter, QPointF(8, 8), Qt::black);
    return image;
}

// Waits for the highlighting of (language, code) to be in the cache.
std::shared_ptr<const QList<CodeHighlighter::Span>> highlighted(const QString& language, const QString& code) {
    CodeHighlighter& h = CodeHighlighter::instance();
    auto spans = h.spans(language, code);
    if (!spans) {
        QSignalSpy done(&h, &CodeHighlighter::highlighted);
        while (!(spans = h.cached(language, code)) && done.wait(10000)) {
        }
    }
    return spans;
}

} // namespace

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
    void codeBlockLabelAndHighlighting_data();
    void codeBlockLabelAndHighlighting();
    void codeBackgroundsInBothThemes_data();
    void codeBackgroundsInBothThemes();
    void copyButtonCopiesTheCode();
    void chipsOnlyForKnownNames();
    void friendsAccountsBecomeChips();
    void linksOpenOnlyWebAddresses_data();
    void linksOpenOnlyWebAddresses();
    void failedPictureShowsAltTextAndOpensPage_data();
    void failedPictureShowsAltTextAndOpensPage();
    void missingModuleLeavesCodePlain();
    void screenshots();

private:
    std::unique_ptr<Environment> m_env;
    std::shared_ptr<RecordingUrlOpener> m_opener;
};

void MarkdownRenderTest::init() {
    m_env = std::make_unique<Environment>();
    m_opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(m_opener);
}

void MarkdownRenderTest::cleanup() {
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
    const QString deep = QString(40, QLatin1Char('{')) + QLatin1Char('x') + QString(40, QLatin1Char('}'));
    const QString longOne = QString(2001, QLatin1Char('x'));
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
    const QList<MarkdownRenderer::Piece> labels = piecesOf(r, QStringLiteral("label"));
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].text, shown);
    QVERIFY(labels[0].error);
    QCOMPARE(labels[0].mono, mono);
    QVERIFY(piecesOf(r, QStringLiteral("formula")).isEmpty());
}

void MarkdownRenderTest::blockFormulaCentredOrScrolls() {
    const MarkdownRenderer narrow(QStringLiteral("A line of text wider than the formula below it.\n\n$$x^2$$"), 400,
                                  env());
    const QList<MarkdownRenderer::Piece> formulas = piecesOf(narrow, QStringLiteral("formula"));
    QCOMPARE(formulas.size(), 1);
    QVERIFY(!formulas[0].scrolls);
    QVERIFY(qAbs(formulas[0].rect.center().x() - narrow.size().width() / 2) < 1.5);

    QString wide = QStringLiteral("$$");
    for (int i = 0; i < 30; ++i) {
        wide += QStringLiteral("a_{%1} + ").arg(i);
    }
    wide += QStringLiteral("z$$");
    MarkdownRenderer r(wide, 200, env());
    const QList<MarkdownRenderer::Piece> scrolling = piecesOf(r, QStringLiteral("formula"));
    QCOMPARE(scrolling.size(), 1);
    QVERIFY(scrolling[0].scrolls);
    QVERIFY(r.size().width() <= 200);
    const QPointF inside = scrolling[0].rect.center();
    QVERIFY(r.scrollSideways(QPointF(50, inside.y()), 80));
    QVERIFY(r.scrollSideways(QPointF(50, inside.y()), -500)); // back at the start, then no further
    QVERIFY(!r.scrollSideways(QPointF(50, inside.y()), -10));
}

void MarkdownRenderTest::codeBlockLabelAndHighlighting_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("coloured");
    QTest::newRow("sql") << "sql" << "SELECT id FROM users WHERE id = 1;" << true;
    QTest::newRow("cpp") << "cpp" << "int main() { return 0; } // done" << true;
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
    if (language.isEmpty()) {
        QVERIFY(labels.isEmpty());
    } else {
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].text, language);
    }
    QCOMPARE(piecesOf(r, QStringLiteral("copy")).size(), 1);
    const auto spans = highlighted(language, code);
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
    const MarkdownRenderer r(QStringLiteral("```\nx\n\n\ny\n```"), 300, env(dark));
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
    const QRect inRow = copy.rect.translated(layout->textOrigin()).toRect();
    QGuiApplication::clipboard()->clear();
    h.click(QStringLiteral("m1"), inRow);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT 1;"));
    QVERIFY(h.snackBar->isShowing());
    QCOMPARE(h.snackBar->currentText(), QStringLiteral("Code copied to clipboard"));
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
    QCOMPARE(unknown.plainText(), QStringLiteral("Hi @nobody"));
}

void MarkdownRenderTest::friendsAccountsBecomeChips() {
    ChatStoreEnvironment storeEnv;
    FakeChatServices fake;
    ChatStore store(fake.services());
    Harness h(MessageViewContext{&store, nullptr});
    ChatMessageItem mention;
    mention.message = message(QStringLiteral("m1"), false, QStringLiteral("Hi @lin_acc and @stranger"));
    h.view->setItems({mention});
    auto chips = [&] {
        return piecesOf(*h.view->rowLayout(QStringLiteral("m1"))->markdown(), QStringLiteral("chip"));
    };
    QVERIFY(chips().isEmpty());
    // The friends arrive after the row was laid out: the row follows.
    PlayerinfoModel friend7;
    friend7.id = 7;
    friend7.account = QStringLiteral("Lin_Acc");
    fake.friendsPages.always(okResponse(FakeChatServices::pageJson({friend7}, false)));
    runTask(store.friendsPagedController().loadInitial());
    QTRY_COMPARE(chips().size(), 1);
    QCOMPARE(chips().first().text, QStringLiteral("@lin_acc"));
}

void MarkdownRenderTest::linksOpenOnlyWebAddresses_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("opened"); // empty: refused
    QTest::newRow("web link") << "[guide](https://example.com/guide)" << "https://example.com/guide";
    QTest::newRow("bare address") << "https://example.com/x" << "https://example.com/x";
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
    for (qreal x = 0; x < r->size().width() && onLink.x() < 0; x += 2) {
        const QPointF p(x, 8);
        if (r->hitAt(p).kind == MarkdownRenderer::Hit::Kind::link) {
            onLink = p;
        }
    }
    QVERIFY(onLink.x() >= 0);
    h.click(QStringLiteral("m1"), QRect((onLink + QPointF(layout->textOrigin())).toPoint(), QSize(1, 1)));
    if (opened.isEmpty()) {
        QVERIFY(m_opener->opened().isEmpty());
    } else {
        QCOMPARE(m_opener->opened(), QList<QUrl>{QUrl(opened)});
    }
}

void MarkdownRenderTest::failedPictureShowsAltTextAndOpensPage_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("title");
    QTest::newRow("local file, titled") << "![a cat](file:///etc/hosts \"Cat\")" << "Cat";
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
    MarkdownImages& images = MarkdownImages::instance();
    if (images.state(image.text) == MarkdownImages::State::loading) {
        QSignalSpy changed(&images, &MarkdownImages::changed);
        QTRY_VERIFY_WITH_TIMEOUT(images.state(image.text) == MarkdownImages::State::failed, 15000);
    }
    QCOMPARE(images.state(image.text), MarkdownImages::State::failed);
    // The box shows the alternative text: its pixels differ from the plain box colour somewhere.
    const MessageRowLayout* layout = h.view->rowLayout(QStringLiteral("m1"));
    const QImage row = h.paintRow(QStringLiteral("m1"));
    const QRect box = image.rect.translated(layout->textOrigin()).toRect();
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
    QTRY_VERIFY(page->hasFailed());
    page->close();
}

void MarkdownRenderTest::missingModuleLeavesCodePlain() {
    const QString module = CodeHighlightLibrary::modulePath();
    CodeHighlightLibrary::setModulePath(QStringLiteral("/nonexistent/libpelora_code_highlight.so"));
    CodeHighlighter::instance().clear();
    QVERIFY_THROWS_EXCEPTION(CodeHighlightLibrary::Unavailable,
                             CodeHighlightLibrary::highlight(QStringLiteral("python"), QStringLiteral("x = 1")));
    const auto spans = highlighted(QStringLiteral("python"), QStringLiteral("x = 1"));
    QVERIFY(spans);
    QVERIFY(spans->isEmpty());
    CodeHighlightLibrary::setModulePath(module);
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
            item.message = message(QString::number(n), n % 2 == 0, text, now().addSecs(-600 + n * 60));
            items.prepend(item);
        }
        h.window.resize(700, 1800);
        h.view->setGeometry(h.window.rect());
        h.view->setItems(items);
        highlighted(QStringLiteral("sql"), QStringLiteral("SELECT id, name\n  FROM users\n WHERE id = 42; -- one"));
        QPalette palette = h.window.palette();
        palette.setColor(QPalette::Window, AppTheme::current().pageBackground);
        h.window.setPalette(palette);
        const QImage shot = h.window.grab().toImage();
        QVERIFY(!shot.isNull());
        saveTestScreenshot(shot, dark ? QStringLiteral("markdown_dark") : QStringLiteral("markdown_light"));
    }
}

QTEST_MAIN(MarkdownRenderTest)
#include "markdown_render_test.moc"

/*
 * Opens the user agreement and privacy policy screens against a local service and checks the
 * requested language, the text shown and its layout. A test first sets what the service will
 * answer and which language is stored, then shows a screen and waits for `loaded`. The screen
 * starts in the loading view and ends either in the document view, with the served or the built-in
 * text, or in the error view with a reload button. The service content is shared by reference, so
 * a test can change the next answer while the screen is open. The last test reads the laid-out
 * text blocks and the drawn pixels.
 */
#include "l10n/app_localizations.h"
#include "local_service/home_endpoints.h"
#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "screens/me/legal_document_screen.h"
#include "settings/settings_service.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "widgets/html_block_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>
#include <optional>

using View = LegalDocumentScreen::View;

// Both screens share the base class `LegalDocumentScreen`, so most checks use its members and the
// subclass only decides which document is requested.
class LegalDocumentsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void languageTag_data();
    void languageTag();
    void requestCarriesTheTag_data();
    void requestCarriesTheTag();
    void whatIsShown_data();
    void whatIsShown();
    void reloadAfterARefusal();
    void headingRuleAndLineHeight();

private:
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
};

void LegalDocumentsTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void LegalDocumentsTest::init() {
    // Each test and each data row gets a fresh service, so request counts start again and no
    // document or refusal carries over. The assignment releases the previous fixture before
    // `start()` is called on the new one.
    m_fixture = std::make_unique<testkit::LocalServiceFixture>();
    QVERIFY(m_fixture->start());
}

void LegalDocumentsTest::languageTag_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("tag");
    // Hong Kong, Macau and Taiwan map to the traditional text, other Chinese locales to the
    // simplified one, and a language that is not Chinese to English. So `fr_FR` asks for "en-US",
    // and `en_GB` does too.
    QTest::newRow("zh HK") << "zh_HK"
                           << "zh-TW";
    QTest::newRow("zh MO") << "zh_MO"
                           << "zh-TW";
    QTest::newRow("zh TW") << "zh_TW"
                           << "zh-TW";
    QTest::newRow("zh CN") << "zh_CN"
                           << "zh-CN";
    QTest::newRow("zh SG") << "zh_SG"
                           << "zh-CN";
    // `QLocale` fills in the likely territory for a bare "zh", which is China, so this row ends up
    // like `zh_CN`.
    QTest::newRow("zh alone") << "zh"
                              << "zh-CN";
    QTest::newRow("en US") << "en_US"
                           << "en-US";
    QTest::newRow("en GB") << "en_GB"
                           << "en-US";
    QTest::newRow("fr FR") << "fr_FR"
                           << "en-US";
}

void LegalDocumentsTest::languageTag() {
    QFETCH(QString, locale);
    QFETCH(QString, tag);
    QCOMPARE(LegalDocumentScreen::resolveLang(QLocale(locale)), tag);
}

void LegalDocumentsTest::requestCarriesTheTag_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tag");
    QTest::newRow("zh") << "zh"
                        << "zh-CN";
    QTest::newRow("en") << "en"
                        << "en-US";
}

void LegalDocumentsTest::requestCarriesTheTag() {
    QFETCH(QString, language);
    QFETCH(QString, tag);
    // The language is stored before the screen exists, because the tag under test belongs to the
    // screen's very first request.
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), language));
    UserAgreementScreen screen;
    QSignalSpy loaded(&screen, &LegalDocumentScreen::loaded);
    screen.show();
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(m_fixture->service().homeContent().lastLegalLang, tag);
    // One load must send one request; a repeated request would still carry the right tag and pass
    // the check above.
    QCOMPARE(m_fixture->count(QStringLiteral("/home/user-agreement")), 1);
}

// Each row gives the service's answer and what must come of it. `builtIn` says whether `content()`
// is the text that ships with the screen, and `view` is stored as an int so that it is compared as
// a plain number.
void LegalDocumentsTest::whatIsShown_data() {
    QTest::addColumn<bool>("agreement");
    QTest::addColumn<QString>("document"); // served for "zh-CN"
    QTest::addColumn<bool>("pascalOnly");
    QTest::addColumn<std::optional<QString>>("refusal");
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<QString>("shown"); // a text the page shows
    // An empty optional means that the service doesn't refuse. It differs from an optional holding
    // an empty string, which is a refusal without a message.
    const std::optional<QString> none;
    QTest::newRow("document, trimmed") << true << "  <h1>条款</h1><p>第一条</p>\n"
                                       << false << none << int(View::document) << false << "第一条";
    QTest::newRow("PascalCase only") << false << "<p>政策正文</p>" << true << none << int(View::document)
                                     << false << "政策正文";
    // Three spaces trim down to nothing, so the answer counts as missing and the built-in
    // agreement is shown in the document view.
    QTest::newRow("blank camelCase") << true << "   " << false << none << int(View::document) << true
                                     << "用户服务协议";
    // Only a refusal that brings a message leads to the error view, where that message is the text
    // shown. `content()` is the built-in text even then.
    QTest::newRow("refused with a message")
        << false << "<p>x</p>" << false << std::optional<QString>(QStringLiteral("服务维护中"))
        << int(View::error) << true << "服务维护中";
    // With no message to show, the refusal falls back to the built-in text instead of an error
    // page. The served "<p>x</p>" must not be used.
    QTest::newRow("refused without a message")
        << true << "<p>x</p>" << false << std::optional<QString>(QString()) << int(View::document) << true
        << "1. 协议的接受与修改";
    // `content()` still equals the served text, script included; the script disappears only when
    // the text is laid out for display.
    QTest::newRow("script dropped") << false << "<p>正文</p><script>alert(1)</script><p>尾</p>" << false
                                    << none << int(View::document) << false << "正文";
}

void LegalDocumentsTest::whatIsShown() {
    QFETCH(bool, agreement);
    QFETCH(QString, document);
    QFETCH(bool, pascalOnly);
    QFETCH(std::optional<QString>, refusal);
    QFETCH(int, view);
    QFETCH(bool, builtIn);
    QFETCH(QString, shown);
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
    // A reference into the running service, so the values set here are in place before the screen
    // sends its request.
    localsvc::HomeContent& home = m_fixture->service().homeContent();
    (agreement ? home.userAgreement : home.privacyPolicy).insert(QStringLiteral("zh-CN"), document);
    home.legalPascalCaseOnly = pascalOnly;
    home.legalRefusal = refusal;

    std::unique_ptr<LegalDocumentScreen> screen;
    if (agreement) {
        screen = std::make_unique<UserAgreementScreen>();
    } else {
        screen = std::make_unique<PrivacyPolicyScreen>();
    }
    // Attached before `show()`, so the first `loaded` can't be missed.
    QSignalSpy loaded(screen.get(), &LegalDocumentScreen::loaded);
    screen->resize(480, 760);
    screen->show();
    // Read before the event loop runs again: showing the screen must enter the loading view at
    // once, ahead of the answer.
    QCOMPARE(screen->view(), View::loading);
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(int(screen->view()), view);
    // Compares two booleans, so rows that expect the served text also fail if the screen quietly
    // falls back to the built-in one.
    QCOMPARE(screen->content() == screen->builtIn(), builtIn);
    if (!builtIn) {
        // The screen keeps the document as served apart from the surrounding white space: "
        // <h1>…</p>\n" loses its two leading spaces and the newline.
        QCOMPARE(screen->content(), document.trimmed());
    }
    if (screen->view() == View::error) {
        QCOMPARE(screen->errorLabel()->text(), shown);
        QCOMPARE(screen->reloadButton()->text(), QStringLiteral("重新加载"));
        QVERIFY(screen->reloadButton()->isVisible());
        saveTestScreenshot(screen->grab(), QStringLiteral("legal-error"));
    } else {
        QVERIFY2(screen->shownText().contains(shown), qPrintable(screen->shownText()));
        // Matters for the row with a script, whose code must not turn up as visible text; the
        // other rows pass it trivially.
        QVERIFY(!screen->shownText().contains(QStringLiteral("alert")));
        if (builtIn && agreement) {
            saveTestScreenshot(screen->grab(), QStringLiteral("legal-built-in"));
        }
    }
}

void LegalDocumentsTest::reloadAfterARefusal() {
    localsvc::HomeContent& home = m_fixture->service().homeContent();
    home.privacyPolicy.insert(QStringLiteral("zh-CN"), QStringLiteral("<p>新版政策</p>"));
    home.legalRefusal = QStringLiteral("稍后再试");
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
    PrivacyPolicyScreen screen;
    QSignalSpy loaded(&screen, &LegalDocumentScreen::loaded);
    screen.show();
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(screen.view(), View::error);
    // The service now accepts, but the screen stays in the error view until the button is pressed.
    home.legalRefusal.reset();
    QTest::mouseClick(screen.reloadButton(), Qt::LeftButton);
    // The click itself must switch to the loading view, before the second answer can arrive.
    QCOMPARE(screen.view(), View::loading);
    QTRY_COMPARE(loaded.size(), 2);
    QCOMPARE(screen.view(), View::document);
    // The old refusal text has to be gone after a successful load, not just hidden behind the
    // document.
    QCOMPARE(screen.errorText(), QString());
    QVERIFY(screen.shownText().contains(QStringLiteral("新版政策")));
    // The refused request and the one from the button make two.
    QCOMPARE(m_fixture->count(QStringLiteral("/home/privacy-policy")), 2);
}

// The title is underlined in the divider colour, below its padding; paragraphs run at 1.7 lines.
void LegalDocumentsTest::headingRuleAndLineHeight() {
    localsvc::HomeContent& home = m_fixture->service().homeContent();
    home.userAgreement.insert(QStringLiteral("zh-CN"),
                              QStringLiteral("<h1>服务协议</h1><p>第一段</p><h2>1. 范围</h2><p>第二段</p>"));
    runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
    UserAgreementScreen screen;
    QSignalSpy loaded(&screen, &LegalDocumentScreen::loaded);
    screen.resize(420, 600);
    screen.show();
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(screen.view(), View::document);
    const ThemeTokens& tokens = AppTheme::current();
    // Works out the expected colour: the theme's divider colour if it has one, otherwise the
    // scheme's outline variant.
    const QColor divider = tokens.dividerColor.isValid() ? tokens.dividerColor : tokens.scheme.outlineVariant;

    // Collects the text blocks by their text from each document under the screen, since the page
    // may be split over several. Equal texts would overwrite each other and an empty block would
    // add a key, so a size of 4 shows that exactly the four served texts were laid out.
    QHash<QString, QTextBlock> blocks;
    for (QTextDocument* document : screen.findChildren<QTextDocument*>()) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            blocks.insert(block.text(), block);
        }
    }
    QCOMPARE(blocks.size(), 4);
    const QTextBlock title = blocks.value(QStringLiteral("服务协议"));
    QCOMPARE(title.blockFormat().colorProperty(HtmlBlockView::borderBottomColorProperty), divider);
    QCOMPARE(title.blockFormat().topMargin(), 16.0);
    // Only the h1 carries the underline property; the h2 must lack it altogether, not merely hold
    // another colour.
    QVERIFY(!blocks.value(QStringLiteral("1. 范围"))
                 .blockFormat()
                 .hasProperty(HtmlBlockView::borderBottomColorProperty));
    for (const QString& paragraph : {QStringLiteral("第一段"), QStringLiteral("第二段")}) {
        const QTextBlockFormat format = blocks.value(paragraph).blockFormat();
        QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // Proportional line heights are given in percent, so 170 stands for 1.7 lines. Without the
        // type check above, 170 could also be a height in pixels.
        QCOMPARE(format.lineHeight(), 170.0);
        QVERIFY(!format.hasProperty(HtmlBlockView::borderBottomColorProperty));
    }

    // The line is drawn 8 under the title's text.
    const QTextDocument* document = title.document();
    // The document's parent is the widget that paints it, which leads from a text block back to
    // something that can be grabbed.
    auto* view = qobject_cast<QWidget*>(document->parent());
    QVERIFY(view);
    const QImage drawn = view->grab().toImage();
    // The rectangle is in document coordinates and is used below as image pixels. That needs the
    // document to be painted from the view's top edge, at one image pixel per unit.
    const QRectF text = document->documentLayout()->blockBoundingRect(title);
    const int x = drawn.width() / 2;
    bool ruled = false;
    // Looks at three rows around the expected one to allow for rounding: a bottom of 40.6 is cut
    // to 40, so rows 47, 48 and 49 are read. The height check keeps `y` inside the image.
    for (int y = int(text.bottom()) + 7; y <= int(text.bottom()) + 9 && y < drawn.height(); ++y) {
        // `rgb()` leaves out the alpha on both sides, so only the colour itself is compared.
        ruled = ruled || drawn.pixelColor(x, y).rgb() == divider.rgb();
    }
    QVERIFY(ruled);
    saveTestScreenshot(screen.grab(), QStringLiteral("legal-user-agreement"));
}

PELORA_TEST_MAIN(LegalDocumentsTest)
#include "legal_documents_test.moc"

// The square's views: post bodies from allow-listed HTML (links, tables, pictures, hostile input), the
// picture's thumbnail fallback, and the feed list and screens against the local service.

#include "main/test_registry.h"
#include "square_rig.h"

#include "l10n/app_localizations.h"
#include "local_service/object_storage.h"
#include "screens/square/square_my_posts_screen.h"
#include "screens/square/square_screen.h"
#include "session/user_location_helper.h"
#include "support/event_pump.h"
#include "support/recording_url_opener.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "utils/network_image_cache.h"
#include "widgets/square/square_content_meta_row.h"
#include "widgets/square/square_feed_list.h"
#include "widgets/square/square_html_content.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_media_image.h"
#include "widgets/square/square_post_card.h"
#include "widgets/square/square_tag_row.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

using namespace squaretest;

// Builds the square's widgets for real and checks them through their accessors, simulated clicks,
// pixel samples and the service's request counts. Tests that need data start a Rig, put posts or
// stored pictures on the service and only then create the widget, because a feed list starts
// loading in its constructor and a picture does too. Loading is asynchronous, so they pump events
// until a state is reached before asserting. The caches and the URL opener are shared by the whole
// process: init() clears the caches before each run, and the tests that install an opener remove
// it at their end. Several tests also save a screenshot for viewing by eye.
class SquareViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void richBodyAndLinks();
    void hostilePostIsInert();
    void cutHtmlFallsBackToPlainText_data();
    void cutHtmlFallsBackToPlainText();
    void pictureFallback_data();
    void pictureFallback();
    void feedPagingAndCache();
    void tagSwitchDuringRequest();
    void pullRefreshKeepsCards();
    void emptyFeeds();
    void emptyComposeFollowsTheTheme();
    void metaRowFitsTheCard_data();
    void metaRowFitsTheCard();
    void ownPostsLikes();
    void screensLookedAt();
};

namespace {

// Encodes a picture of one colour in memory, so storage serves bytes that really decode; RGB32 has
// no alpha, which JPEG could not hold.
QByteArray jpeg(int w, int h, const QColor& color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Clicks the first link of `href` in any text block of `root`; false when there is none.
bool clickLink(QWidget* root, const QString& href) {
    // Each text document is a child of the widget that draws it, so the document's parent is the
    // widget to click, and document coordinates can be used as that widget's own.
    for (QTextDocument* document : root->findChildren<QTextDocument*>()) {
        auto* block = qobject_cast<QWidget*>(document->parent());
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() != href) {
                    continue;
                }
                const QRectF box = document->documentLayout()->blockBoundingRect(b);
                // One past the link's first character, counted from the block's start: a fragment
                // at 20 in a block starting at 15 gives 6. The x of that cursor position is the
                // first character's far edge, so the click lands on the link and not on the text
                // before it.
                const int at = fragment.position() - b.position() + 1;
                // A wrapped paragraph has several lines, so the one holding the link is looked up
                // and its vertical middle is used below.
                const QTextLine line = b.layout()->lineForTextPosition(at);
                const QPoint point(int(box.left() + line.cursorToX(at)),
                                   int(box.top() + line.y() + line.height() / 2));
                // The events go straight to the block widget. A true result says that a click was
                // sent, not that anything opened; the caller has to look at the opener for that.
                QTest::mousePress(block, Qt::LeftButton, {}, point);
                QTest::mouseRelease(block, Qt::LeftButton, {}, point);
                return true;
            }
        }
    }
    return false;
}

// Everything else keeps its default, including the current user, so a test about own posts has to
// set currentUserId itself.
SquareFeedList::Params feed(const QString& type, qint64 tagId = 0) {
    SquareFeedList::Params p;
    p.feedType = type;
    p.tagId = tagId;
    return p;
}

QString requestCount(Rig& rig) {
    return QString::number(rig.count(QStringLiteral("/Square/feed")));
}

// Returns at once when nothing is loading, so it has to be called after the request has started.
// The result must be checked, as it is false if the list is still loading when the wait ends.
bool settle(SquareFeedList& list) {
    return pumpUntil([&list] { return !list.isLoading(); });
}

} // namespace

// Qt Test calls this before each test function and each data row. Without the clearing, a list
// could show an earlier test's feed without asking the service, and the download counts would be
// too low. The language is fixed because the expected labels are Chinese.
void SquareViewsTest::init() {
    SquareRepository::clearCaches();
    NetworkImageCache::instance().clear();
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void SquareViewsTest::richBodyAndLinks() {
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(opener);
    const QString html = QStringLiteral(
        "<h2>Title</h2><p>Some <strong>bold</strong> and <a href=\"https://example.com/x\">a link</a>.</p>"
        "<ul><li>one</li><li>two</li></ul><blockquote>quoted</blockquote>"
        "<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td>"
        "a very long cell that needs more room than the view gives it, so it scrolls sideways</td></tr>"
        "</tbody></table><p><a href=\"mailto:x@example.com\">mail</a></p>");
    SquareHtmlContent body(html, std::nullopt, {});
    // The height depends on the width through wrapping, so it is asked for at the same 320 that
    // the widget is given.
    body.resize(320, body.heightForWidth(320));
    body.show();
    QVERIFY(!body.isEmpty());
    const QString text = body.view()->plainText();
    for (const char* expected : {"Title", "bold", "one", "two", "quoted", "B", "very long cell"}) {
        QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(text));
    }
    // The table sits in its own sideways scroll area, wider than the view.
    const QList<QScrollArea*> tables = body.findChildren<QScrollArea*>();
    QCOMPARE(tables.size(), 1);
    QVERIFY(tables.first()->widget()->width() > tables.first()->viewport()->width());
    // At 1200 the paragraphs wrap less than at 320, so the body must be lower.
    QVERIFY(body.heightForWidth(320) > body.heightForWidth(1200));

    QVERIFY(clickLink(&body, QStringLiteral("https://example.com/x")));
    // The click reaches the mailto link as well, but the check below expects the https address
    // alone to have been passed to the opener.
    QVERIFY(clickLink(&body, QStringLiteral("mailto:x@example.com")));
    QCOMPARE(opener->opened(), (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
    saveTestScreenshot(body.grab(), QStringLiteral("rich-body"));

    // Nothing to show: a box of no size.
    SquareHtmlContent empty(QStringLiteral("  "), QStringLiteral(" "), {});
    // Blank HTML and blank plain text together count as empty, so the fallback to the plain text
    // does not produce a line of spaces.
    QVERIFY(empty.isEmpty());
    QCOMPARE(empty.heightForWidth(300), 0);
    // The opener is global to the process; removing the recorder keeps later tests from sharing
    // it.
    UrlOpener::setInstance(nullptr);
}

// Each row gives the post's HTML, its plain text and the text that should end up on show. Qt Test
// pairs this with the slot of the same name without _data.
void SquareViewsTest::cutHtmlFallsBackToPlainText_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("shown");
    // The words sit inside 300 open divs, deeper than the parser goes, so they are dropped and the
    // HTML yields nothing to show.
    const QString nested = QStringLiteral("<div>").repeated(300) + QStringLiteral("lost in the nesting");
    QTest::newRow("nesting past the parser's bound") << nested << "the post's words" << "the post's words";
    // Each repeat opens two elements, so 200 of them nest 400 deep.
    QTest::newRow("nested lists past the bound")
        << QStringLiteral("<ul><li>").repeated(200) + QStringLiteral("deep") << "plain words" << "plain words";
    QTest::newRow("HTML that shows something") << "<p>html words</p>" << "plain words" << "html words";
    // The body has no words but does have a picture, so the plain text must not replace it; the
    // expected text is therefore empty.
    QTest::newRow("a picture counts as shown")
        << "<p><img data-square-path=\"/square/a.jpg\"/></p>" << "plain words" << "";
    QTest::newRow("cut, no plain text") << nested << "" << "";
}

void SquareViewsTest::cutHtmlFallsBackToPlainText() {
    QFETCH(QString, html);
    QFETCH(QString, content);
    QFETCH(QString, shown);
    SquareHtmlContent body(html, content, {});
    // The view exists even when there is nothing to show, as in the last row, so the text can be
    // read in each case.
    QVERIFY(body.view());
    QCOMPARE(body.view()->plainText().trimmed(), shown);
}

void SquareViewsTest::hostilePostIsInert() {
    Rig rig;
    QVERIFY(rig.start());
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(opener);
    localsvc::ObjectStorage& storage = rig.service.storage();
    storage.putObject(QStringLiteral("square/ok.jpg"), jpeg(64, 48, Qt::green));
    // These objects really exist in storage, so a request for one would be counted by
    // mediaGetCount. A count of 0 later means that the body never asked, not that the file was
    // missing.
    for (const char* key : {"frame.jpg", "svg.jpg", "style.jpg", "object.jpg", "event.jpg"}) {
        storage.putObject(QStringLiteral("square/") + QLatin1String(key), jpeg(8, 8, Qt::red));
    }
    const QString media = rig.service.origin() + QStringLiteral("/media/square/");
    // The single arg() call replaces each %1, so all five addresses point at the service and would
    // be seen there.
    const QString html =
        QStringLiteral("<p onclick=\"x()\" style=\"background:url(%1style.jpg)\">hello</p>"
                       "<script>document.write('SCRIPTED')</script><style>p{color:red}STYLED</style>"
                       "<iframe src=\"%1frame.jpg\">FRAMED</iframe><object data=\"%1object.jpg\">OBJ</object>"
                       "<form><input value=\"FORM\"></form>"
                       "<svg><image href=\"%1svg.jpg\"/><text>SVGTEXT</text></svg>"
                       "<p><a href=\"javascript:alert(1)\">js</a> <a href=\"file:///etc/passwd\">file</a></p>"
                       "<p><img src=\"file:///etc/passwd\" data-square-path=\"file:///etc/passwd\""
                       " onerror=\"%1event.jpg\"/></p><p><img src=\"content://x/y.jpg\"/></p>"
                       "<p><img data-square-path=\"/square/ok.jpg\" data-square-provider-key=\"local\"/></p>")
            .arg(media);
    SquareHtmlContent body(html, std::nullopt, {});
    body.resize(360, body.heightForWidth(360));
    body.show();
    const QString text = body.view()->plainText();
    QVERIFY(text.contains(QStringLiteral("hello")));
    // "color" comes from the style sheet's text, so its absence shows that the element's content
    // went along with its tag.
    for (const char* gone : {"SCRIPTED", "STYLED", "FRAMED", "OBJ", "FORM", "SVGTEXT", "color"}) {
        QVERIFY2(!text.contains(QLatin1String(gone)), qPrintable(text));
    }
    // The local sources show the broken box; only the stored picture loads.
    const QList<SquareMediaImage*> images = body.findChildren<SquareMediaImage*>();
    // Three img tags are given, but the file: and content: sources create no image widget, which
    // leaves the stored one.
    QCOMPARE(images.size(), 1);
    QVERIFY(pumpUntil([&] { return images.first()->phase() == SquareMediaImage::Phase::shown; }));
    // The post carries just a path and a provider key; the full address is worked out from the
    // upload configuration that the Rig signs in with.
    QVERIFY(images.first()->currentUrl().startsWith(media));
    for (const char* key : {"frame.jpg", "svg.jpg", "style.jpg", "object.jpg", "event.jpg"}) {
        // Checked after the stored picture has arrived, so the body has had time to make requests
        // of its own.
        QCOMPARE(storage.mediaGetCount(QStringLiteral("square/") + QLatin1String(key)), 0);
    }
    // The link text is still there to be clicked and clickLink finds it, so the empty opener below
    // is due to the address being refused.
    QVERIFY(clickLink(&body, QStringLiteral("javascript:alert(1)")));
    QVERIFY(clickLink(&body, QStringLiteral("file:///etc/passwd")));
    QVERIFY(opener->opened().isEmpty());
    saveTestScreenshot(body.grab(), QStringLiteral("hostile-body"));
    UrlOpener::setInstance(nullptr);
}

// The last two columns are the downloads expected for the thumbnail and for the full picture,
// which show the path taken and not just its outcome.
void SquareViewsTest::pictureFallback_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<bool>("thumbFails");
    QTest::addColumn<bool>("fullFails");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("thumbGets");
    QTest::addColumn<int>("fullGets");
    QTest::newRow("thumbnail") << "square/p.jpg"
                               << "image/jpeg" << false << false << true << 1 << 0;
    // The thumbnail is tried once and fails, then the full picture is fetched once: 1 and 1. When
    // the thumbnail works, the full picture is not fetched at all.
    QTest::newRow("thumbnail 404, full") << "square/p.jpg"
                                         << "image/jpeg" << true << false << true << 1 << 1;
    QTest::newRow("both fail") << "square/p.jpg"
                               << "image/jpeg" << true << true << false << 1 << 1;
    // A type that is not a picture goes straight to the full file. fullFails is set so that the
    // run ends in the failed state, as the stored bytes would otherwise decode.
    QTest::newRow("no picture type") << "square/doc.bin"
                                     << "application/pdf" << false << true << false << 0 << 1;
}

void SquareViewsTest::pictureFallback() {
    QFETCH(QString, path);
    QFETCH(QString, mimeType);
    QFETCH(bool, thumbFails);
    QFETCH(bool, fullFails);
    QFETCH(bool, shown);
    QFETCH(int, thumbGets);
    QFETCH(int, fullGets);
    Rig rig;
    QVERIFY(rig.start());
    localsvc::ObjectStorage& storage = rig.service.storage();
    // Cuts at the last dot: "square/p.jpg" gives "square/p", so the thumbnail is
    // "square/p_thumb.jpg". It ends in .jpg whatever the original's extension, as with doc.bin.
    const QString stem = path.left(path.lastIndexOf(u'.'));
    // Both objects are stored in every row, so a count of 0 comes from the widget's choice and not
    // from a missing object. Failures are set up before the widget exists because it loads from
    // its construction on.
    storage.putObject(path, jpeg(200, 100, Qt::blue));
    storage.putObject(stem + QStringLiteral("_thumb.jpg"), jpeg(40, 20, Qt::blue));
    if (thumbFails) {
        storage.failMedia(stem + QStringLiteral("_thumb.jpg"), 404);
    }
    if (fullFails) {
        storage.failMedia(path, 404);
    }
    AvatarMediaModel media;
    // The model's path starts with a slash, while the storage key does not.
    media.path = u'/' + path;
    media.providerKey = QStringLiteral("local");
    media.mimeType = mimeType;
    SquareMediaImage image(media, SquareMediaImage::Fit::contain);
    image.resize(300, 160);
    QCOMPARE(image.phase(), SquareMediaImage::Phase::loading);
    QVERIFY(pumpUntil([&] { return image.phase() != SquareMediaImage::Phase::loading; }));
    QCOMPARE(image.phase() == SquareMediaImage::Phase::shown, shown);
    QCOMPARE(storage.mediaGetCount(stem + QStringLiteral("_thumb.jpg")), thumbGets);
    QCOMPARE(storage.mediaGetCount(path), fullGets);
    if (!shown) {
        // Without a picture there is no aspect ratio to follow, so the height is the fixed one of
        // the placeholder box.
        QCOMPARE(image.heightForWidth(300), SquareMediaImage::boxHeight);
    }
}

void SquareViewsTest::feedPagingAndCache() {
    Rig rig;
    QVERIFY(rig.start());
    rig.addPosts(25, kBen);
    auto list = std::make_unique<SquareFeedList>(feed(QStringLiteral("recommend")));
    list->resize(400, 600);
    list->show();
    // Nothing is cached and no reply has been handled yet, so the first page shows a spinner row
    // and no items.
    QVERIFY(list->showsSpinnerRow());
    QVERIFY(list->items().isEmpty());
    QVERIFY(settle(*list));
    QCOMPARE(list->items().size(), 20);
    QVERIFY(list->hasMore());
    QCOMPARE(list->nextPage(), 2);
    // Only cards near the viewport exist.
    QVERIFY(!list->cards().isEmpty());
    // Cards are made on demand, so code that needs the widget of an item cannot count on one
    // existing for each of the 20.
    QVERIFY(list->cards().size() < 20);

    // Scroll through (short of the end) so every card's real height replaces its estimate.
    QScrollBar* bar = list->verticalScrollBar();
    // The maximum is read again on each pass because it moves as real heights come in. Stopping
    // two thresholds short keeps the sweep from setting off the next page.
    for (int v = 0; v < bar->maximum() - 2 * SquareFeedList::loadMoreThreshold; v += 150) {
        bar->setValue(v);
    }
    QVERIFY(!list->isLoading());
    // Tests the exact edge: one pixel further from the end than the threshold must not load, and
    // the threshold itself must.
    bar->setValue(bar->maximum() - SquareFeedList::loadMoreThreshold - 1);
    QVERIFY(!list->isLoading());
    bar->setValue(bar->maximum() - SquareFeedList::loadMoreThreshold);
    QVERIFY(list->isLoading());
    // Adding a page is not a refresh, so the state that keeps old items on show while they are
    // being replaced stays off.
    QVERIFY(!list->keepsStale());
    QVERIFY(settle(*list));
    QCOMPARE(list->items().size(), 25);
    QVERIFY(!list->hasMore());
    // Two requests brought 20 and 5 items. Scrolling to the very end afterwards must not start a
    // third, as hasMore is false.
    QCOMPARE(rig.count(QStringLiteral("/Square/feed")), 2);
    bar->setValue(bar->maximum());
    QVERIFY(!list->isLoading());

    // A new list of the same feed shows the cached items without a request.
    const int scrolledTo = bar->value();
    auto again = std::make_unique<SquareFeedList>(feed(QStringLiteral("recommend")));
    QCOMPARE(again->items(), list->items());
    QVERIFY(!again->hasMore());
    QVERIFY(!again->isLoading());
    QCOMPARE(requestCount(rig), QStringLiteral("2"));
    // Building a second list from the cache must not move the first one.
    QCOMPARE(bar->value(), scrolledTo);
}

void SquareViewsTest::tagSwitchDuringRequest() {
    Rig rig;
    QVERIFY(rig.start());
    const QList<qint64> daily = rig.addPosts(3, kBen, 1);
    const QList<qint64> food = rig.addPosts(2, kBen, 2);
    // The delay keeps the first tag's request unanswered while the tag is switched, so the two
    // requests overlap.
    rig.service.knobs().setDelay(testkit::LocalServiceFixture::route(QStringLiteral("/Square/feed")), 300);
    SquareFeedList list(feed(QStringLiteral("recommend"), 1));
    QVERIFY(list.isLoading());
    // Copies the list's own parameters so that the tag is the one thing that changes.
    SquareFeedList::Params food2 = list.params();
    food2.tagId = 2;
    list.setParams(food2);
    QVERIFY(list.isLoading());
    // Both replies arrive; only the second may show or be cached.
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/Square/feed")) == 2 && !list.isLoading(); }));
    QList<qint64> shown;
    for (const SquarePost& p : list.items()) {
        shown.append(p.id);
    }
    QCOMPARE(shown, food);
    // The first tag's reply belongs to parameters no longer in use, so it is dropped altogether,
    // even from the cache. A new repository object can check this because the cache is shared
    // between objects.
    QVERIFY(!SquareRepository().peekFeedCache(QStringLiteral("recommend"), 1));
    QVERIFY(SquareRepository().peekFeedCache(QStringLiteral("recommend"), 2));
    rig.service.knobs().clear();
    Q_UNUSED(daily);

    // Back to the first tag: nothing cached there, so it loads.
    SquareFeedList::Params back = list.params();
    back.tagId = 1;
    list.setParams(back);
    // This also confirms the dropped reply: had it been cached, the list would show it without
    // loading.
    QVERIFY(list.isLoading());
    QVERIFY(settle(list));
    QCOMPARE(list.items().size(), 3);
}

void SquareViewsTest::pullRefreshKeepsCards() {
    Rig rig;
    QVERIFY(rig.start());
    rig.addPosts(25, kBen);
    SquareFeedList list(feed(QStringLiteral("recommend")));
    list.resize(400, 600);
    list.show();
    QVERIFY(settle(list));
    // Reaching the end starts page 2, so the refresh below begins with 25 items from two pages.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QVERIFY(settle(list));
    QCOMPARE(list.items().size(), 25);
    // The post goes straight to the board, so the list cannot know of it until it asks again.
    const qint64 newest = rig.addPosts(1, kCid).first();

    QSignalSpy refreshed(&list, &SquareFeedList::refreshed);
    list.onPullRefresh();
    QVERIFY(list.isLoading());
    // During a refresh the old cards stay in place and no spinner row appears, unlike a first
    // load.
    QVERIFY(list.keepsStale());
    QVERIFY(!list.showsSpinnerRow());
    QCOMPARE(list.items().size(), 25);
    QVERIFY(refreshed.wait());
    // The reply replaces the list and is not merged into it: of 26 posts the first 20 are shown,
    // and paging starts again at page 2.
    QCOMPARE(list.items().size(), 20);
    QCOMPARE(list.items().first().id, newest);
    QCOMPARE(list.nextPage(), 2);

    // A failed refresh leaves what is shown (a next page may have started from the end of the list).
    QVERIFY(settle(list));
    // Taken after the list has settled, so a page still loading cannot change the items between
    // this copy and the comparison.
    const QList<SquarePost> before = list.items();
    rig.service.knobs().forceStatus(testkit::LocalServiceFixture::route(QStringLiteral("/Square/feed")), 500,
                                    -1);
    list.onPullRefresh();
    // The signal comes after a failed refresh too; a caller waiting for the end of a pull gets it
    // either way.
    QVERIFY(pumpUntil([&] { return refreshed.size() == 2; }));
    QCOMPARE(list.items(), before);
    rig.service.knobs().clear();
}

// The empty feed's compose button bakes the primary fill and the plus in; a theme change, and the change
// back, redraw both.
void SquareViewsTest::emptyComposeFollowsTheTheme() {
    // The tokens, the palette and the style sheet are set together, since icons are drawn from the
    // first while widgets take their colours from the other two.
    const auto apply = [](ThemeBrightness brightness) {
        const AppThemeData theme = AppTheme::build(brightness, std::nullopt, ThemePreset::white, 1.0);
        AppTheme::setCurrent(theme.tokens);
        QApplication::setPalette(theme.palette);
        qApp->setStyleSheet(theme.styleSheet);
    };
    // Declared first, so it is destroyed last, after the list and the rig.
    const ScopedPlainTheme plainAgain;
    Rig rig;
    QVERIFY(rig.start());
    rig.board.setEmptyFeedPages(-1);
    apply(ThemeBrightness::light);
    const QColor lightFill = AppTheme::current().scheme.primary;
    SquareFeedList list(feed(QStringLiteral("recommend")));
    list.resize(400, 600);
    list.show();
    QVERIFY(settle(list));
    auto* compose = list.findChild<QPushButton*>(QStringLiteral("emptyCompose"));
    QVERIFY(compose);
    // The list was built in light, so dark followed by light makes two real changes and tests the
    // way back as well.
    for (const ThemeBrightness brightness : {ThemeBrightness::dark, ThemeBrightness::light}) {
        apply(brightness);
        // Lets the widgets handle pending change events before they are looked at.
        QCoreApplication::processEvents();
        const ColorScheme& colors = AppTheme::current().scheme;
        if (brightness == ThemeBrightness::dark) {
            // If both themes had the same primary colour, an old fill would go unnoticed below, so
            // the difference is checked first.
            QVERIFY(colors.primary.rgb() != lightFill.rgb());
        }
        const qreal ratio = list.devicePixelRatioF();
        QCOMPARE(compose->icon().pixmap(QSize(18, 18), ratio).toImage(),
                 SquareIcons::plus(18, colors.onPrimary, ratio).toImage());
        const QImage shot = compose->grab().toImage();
        // The image is in device pixels: 8 logical pixels from the left become 16 at a ratio of 2,
        // while shot.height() is already in device pixels and needs no scaling. The spot is meant
        // to hit plain fill, away from the icon and text.
        const QColor fill = shot.pixelColor(int(8 * shot.devicePixelRatio()), shot.height() / 2);
        QCOMPARE(fill.name(), colors.primary.name());
    }
}

void SquareViewsTest::emptyFeeds() {
    Rig rig;
    QVERIFY(rig.start());
    rig.board.setEmptyFeedPages(-1);
    SquareFeedList list(feed(QStringLiteral("recommend")));
    QVERIFY(settle(list));
    QVERIFY(list.showsEmptyBlock());
    // The square's feeds and one's own posts have different texts for the empty state, so both are
    // checked in this test.
    QCOMPARE(list.emptyBlockText(), QStringLiteral("暂无内容，来发布第一条吧"));
    // The button carries the plus as its icon, not as text.
    const auto* compose = list.findChild<QPushButton*>(QStringLiteral("emptyCompose"));
    QVERIFY(compose);
    QCOMPARE(compose->text(), QStringLiteral("发布瞬间"));
    QVERIFY(!compose->icon().isNull());
    const qreal ratio = list.devicePixelRatioF();
    const QPixmap plus = SquareIcons::plus(18, AppTheme::current().scheme.onPrimary, ratio);
    QCOMPARE(compose->icon().pixmap(QSize(18, 18), ratio).toImage(), plus.toImage());

    SquareMyPostsScreen mine;
    mine.resize(400, 700);
    mine.show();
    QVERIFY(settle(*mine.list()));
    QVERIFY(mine.list()->showsEmptyBlock());
    QCOMPARE(mine.list()->emptyBlockText(), QStringLiteral("你还没有发布内容"));
    saveTestScreenshot(mine.grab(), QStringLiteral("my-posts-empty"));

    // A failed first page also shows the empty block.
    rig.board.setEmptyFeedPages(0);
    rig.service.knobs().forceStatus(testkit::LocalServiceFixture::route(QStringLiteral("/Square/feed")), 500,
                                    1);
    // This feed type has not been loaded in this test, so no cached page can stand in for the
    // failed request.
    SquareFeedList failed(feed(QStringLiteral("following")));
    QVERIFY(settle(failed));
    QVERIFY(failed.showsEmptyBlock());
    // The failed page looks like an empty one but differs here: hasMore stays true because the end
    // of the feed was never reported.
    QVERIFY(failed.hasMore());
}

void SquareViewsTest::metaRowFitsTheCard_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("tag");
    // The card keeps 14 pixels of padding on each side, so 420, 190 and 200 leave 392, 162 and 172
    // for the row.
    QTest::newRow("wide") << 420 << QString();
    QTest::newRow("narrow") << 190 << QString();
    QTest::newRow("narrow with a tag") << 200 << QStringLiteral("美食");
}

// Time, distance, likes and comments all show whole, on one line or several, inside the card's padding.
void SquareViewsTest::metaRowFitsTheCard() {
    QFETCH(int, width);
    QFETCH(QString, tag);
    SquarePost post;
    post.id = 1;
    post.authorId = kBen;
    post.author.nickName = QStringLiteral("ben");
    post.createTime = QDateTime::currentDateTime().addDays(-3);
    // The viewer's position below is 0.1 degree away in both directions, roughly 15 km, so there
    // is a distance to show.
    post.publishLatitude = 31.2304;
    post.publishLongitude = 121.4737;
    // Five and four digits make the labels wide enough to press on the narrow cards.
    post.likeCount = 12345;
    post.commentCount = 6789;
    if (!tag.isEmpty()) {
        post.tagName = tag;
    }
    SquarePostCard::Params params;
    params.post = post;
    params.isZh = true;
    params.latitude = 31.3304;
    params.longitude = 121.5737;
    const std::optional<QString> distance = UserLocationHelper::distanceLabelBetween(
        post.publishLatitude, post.publishLongitude, params.latitude, params.longitude);
    QVERIFY(distance);
    SquarePostCard card(params);
    card.resize(width, card.heightForWidth(width));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    drainEvents();
    // A top-level window may be given another width than asked for, which would make the bounds
    // below meaningless.
    QCOMPARE(card.width(), width);
    // The bottom margin belongs to the card widget but lies outside its visible box, so it is
    // taken off together with the padding.
    const QRect inside = card.rect().adjusted(14, 14, -14, -14 - SquarePostCard::bottomMargin);
    bool sawDistance = false;
    for (QLabel* label : card.metaRow()->findChildren<QLabel*>()) {
        QVERIFY(label->isVisible());
        // The labels are nested in the row, so their position is mapped to the card before it is
        // compared with the card's bounds.
        const QRect at(label->mapTo(&card, QPoint(0, 0)), label->size());
        QVERIFY2(inside.contains(at), qPrintable(label->text()));
        if (!label->text().isEmpty()) {
            // Lying inside the padding is not enough: a label narrower than its text would be cut
            // off.
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->text()));
        }
        sawDistance = sawDistance || label->text() == *distance;
    }
    // Also fails if the loop found no labels, in which case none of the checks above would have
    // run.
    QVERIFY(sawDistance);
    saveTestScreenshot(card.grab(), QStringLiteral("post-card-%1").arg(width));
}

void SquareViewsTest::ownPostsLikes() {
    Rig rig;
    QVERIFY(rig.start());
    const qint64 bens = rig.addPosts(1, kBen).first();
    const qint64 own = rig.addPosts(1, kAnn).first();
    SquareFeedList::Params params = feed(QStringLiteral("recommend"));
    // The list needs the user's id to tell own posts from others; a like on an own post does not
    // react.
    params.currentUserId = kAnn;
    SquareFeedList list(params);
    // Cards exist just near the viewport, so the list is made tall enough for both posts to have
    // one.
    list.resize(400, 800);
    list.show();
    QVERIFY(settle(list));
    SquarePostCard* ownCard = list.cardFor(own);
    SquarePostCard* otherCard = list.cardFor(bens);
    QVERIFY(ownCard && otherCard);
    QVERIFY(!ownCard->metaRow()->likeReacts());
    QVERIFY(otherCard->metaRow()->likeReacts());

    // Set up before the click so that the change cannot be missed.
    QSignalSpy changed(&list, &SquareFeedList::stateChanged);
    QTest::mouseClick(otherCard->metaRow()->likeStat(), Qt::LeftButton);
    QVERIFY(changed.wait());
    // Ann's post was added later and comes first, so ben's is at index 1.
    const SquarePost liked = list.items().at(1);
    QCOMPARE(liked.id, bens);
    QVERIFY(liked.likedByMe);
    QCOMPARE(liked.likeCount, 1);
    // The board keeps the order of adding, so ben's post is at the front here, the reverse of the
    // feed.
    QVERIFY(rig.board.posts().front().likedBy.contains(kAnn));
    // The like has to reach the cached page too, or a new list of this feed would show the post as
    // not liked.
    QCOMPARE(SquareRepository().peekFeedCache(QStringLiteral("recommend"), 0)->items.at(1), liked);
    QVERIFY(list.cardFor(bens)->metaRow()->likeReacts());
}

void SquareViewsTest::screensLookedAt() {
    Rig rig;
    QVERIFY(rig.start());
    rig.board.seedDemo();
    SquareScreen screen;
    screen.resize(420, 860);
    screen.show();
    QVERIFY(pumpUntil([&] { return !screen.loadingTags(); }));
    QCOMPARE(screen.tagRow()->chips().size(), 4);
    QVERIFY(screen.tagRow()->isVisible());
    SquareFeedList* recommend = screen.recommendList();
    QVERIFY(settle(*recommend));
    QCOMPARE(recommend->items().size(), 20);
    // Wait for the first card's pictures.
    QVERIFY(pumpUntil([&] {
        const QList<SquareMediaImage*> images = recommend->findChildren<SquareMediaImage*>();
        // The list must not be empty, because all_of is true for no elements and the wait could
        // end before any picture widget exists.
        return !images.isEmpty() && std::all_of(images.begin(), images.end(), [](SquareMediaImage* i) {
            return i->phase() != SquareMediaImage::Phase::loading;
        });
    }));
    saveTestScreenshot(screen.grab(), QStringLiteral("square-tab"));

    // Tabs keep their items and position.
    recommend->verticalScrollBar()->setValue(300);
    // The first tab's list is left at 300 while the other one loads; coming back must neither
    // reload it nor reset it.
    screen.tabBar()->setCurrentIndex(1);
    QVERIFY(settle(*screen.followingList()));
    screen.tabBar()->setCurrentIndex(0);
    QCOMPARE(recommend->verticalScrollBar()->value(), 300);
    QCOMPARE(recommend->items().size(), 20);

    // A tag chip reloads both lists for that tag.
    screen.tagRow()->tapChip(2);
    QCOMPARE(screen.selectedTagId(), 2);
    QCOMPARE(recommend->params().tagId, 2);
    // The following list changes its tag too although its tab is hidden, so both tabs agree with
    // the selected chip.
    QCOMPARE(screen.followingList()->params().tagId, 2);
    QVERIFY(settle(*recommend));
    for (const SquarePost& post : recommend->items()) {
        QCOMPARE(post.tagId, 2);
    }
    recommend->verticalScrollBar()->setValue(0);
    QVERIFY(pumpUntil([&] {
        const QList<SquareMediaImage*> images = recommend->findChildren<SquareMediaImage*>();
        // Here no pictures at all is accepted, since posts under this tag are not required to have
        // one.
        return std::all_of(images.begin(), images.end(), [](SquareMediaImage* i) {
            return i->phase() != SquareMediaImage::Phase::loading;
        });
    }));
    saveTestScreenshot(screen.grab(), QStringLiteral("square-tab-food"));

    SquareMyPostsScreen mine;
    mine.resize(420, 860);
    mine.show();
    QVERIFY(settle(*mine.list()));
    // Guards the loop below, which would pass without checking anything on an empty list.
    QVERIFY(!mine.list()->items().isEmpty());
    for (const SquarePost& post : mine.list()->items()) {
        QCOMPARE(post.authorId, kAnn);
    }
    saveTestScreenshot(mine.grab(), QStringLiteral("my-posts"));
}

// Widgets, fonts and screenshots need a full QApplication, unlike the repository's tests.
PELORA_TEST_MAIN(SquareViewsTest)
#include "square_views_test.moc"

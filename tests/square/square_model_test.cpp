// The square's records, comment threads, relative times, the post HTML writer and display rewrite, and the
// repository's pure parts (result readers, cache keys, freshness).

#include "main/test_registry.h"
#include "models/square_model.h"
#include "repositories/square_repository.h"
#include "uploads/square_html.h"
#include "utils/async/manual_clock.h"
#include "utils/json/json_format_error.h"

#include <QTest>
#include <QTimeZone>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Checks the square's data layer without widgets or a service: reading JSON into records, grouping
// comments, wording times, writing and rewriting HTML, and the repository's static caches. The
// table-driven cases take their rows from the method with the same name and _data, so column names
// and types must agree between the two. Fields that posts and comments share are read through both
// types from the same JSON. Cases that need the current time hold a ScopedManualClock while they
// run. The metatypes declared here let table columns carry optionals and media.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(AvatarMediaModel)

class SquareModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void integerFields_data();
    void integerFields();
    void strictBooleans_data();
    void strictBooleans();
    void coordinates_data();
    void coordinates();
    void textsAuthorAndMedia();
    void createTime();
    void grouping();
    void relativeTime_data();
    void relativeTime();
    void publishHtml_data();
    void publishHtml();
    void displayRewrite_data();
    void displayRewrite();
    void attributeReading();
    void feedPageAndResultReaders();
    void caches();
};

void SquareModelTest::integerFields_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("id");
    QTest::newRow("integer") << R"({"id": 42})" << qint64(42);
    // Whole-number text is accepted as well as a JSON integer.
    QTest::newRow("text") << R"({"id": "42"})" << qint64(42);
    // JSON keeps 42.0 as a floating number, and the reader refuses it although its value is whole.
    // Anything that cannot be read ends as 0, the same as an absent id.
    QTest::newRow("floating") << R"({"id": 42.0})" << qint64(0);
    // Text with a fraction is not cut down to 12; it counts as unreadable.
    QTest::newRow("fraction text") << R"({"id": "12.5"})" << qint64(0);
    QTest::newRow("no number") << R"({"id": "x"})" << qint64(0);
    QTest::newRow("only PascalCase") << R"({"Id": 7})" << qint64(7);
    // A null under the camelCase key counts as absent, so the PascalCase key is read next.
    QTest::newRow("null camelCase") << R"({"id": null, "Id": 7})" << qint64(7);
    QTest::newRow("absent") << R"({})" << qint64(0);
}

void SquareModelTest::integerFields() {
    QFETCH(QString, json);
    QFETCH(qint64, id);
    const Json map = Json::parse(json.toStdString());
    QCOMPARE(SquarePost::fromJson(map).id, id);
    QCOMPARE(SquareComment::fromJson(map).id, id);
    QCOMPARE(SquareTag::fromJson(map).id, id);
}

void SquareModelTest::strictBooleans_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("liked");
    QTest::newRow("true") << R"({"likedByMe": true})" << true;
    // Only a JSON true counts. The number 1 and the text "true" are both read as false.
    QTest::newRow("number 1") << R"({"likedByMe": 1})" << false;
    QTest::newRow("text true") << R"({"likedByMe": "true"})" << false;
    QTest::newRow("only PascalCase") << R"({"LikedByMe": true})" << true;
    // The two spellings are joined by "or": a false under one key does not hide a true under the
    // other. Integers differ, since there the second key stands in for a missing or null first
    // one.
    QTest::newRow("camel false, Pascal true") << R"({"likedByMe": false, "LikedByMe": true})" << true;
    QTest::newRow("camel true, Pascal false") << R"({"likedByMe": true, "LikedByMe": false})" << true;
}

void SquareModelTest::strictBooleans() {
    QFETCH(QString, json);
    QFETCH(bool, liked);
    const Json map = Json::parse(json.toStdString());
    QCOMPARE(SquarePost::fromJson(map).likedByMe, liked);
    QCOMPARE(SquareComment::fromJson(map).likedByMe, liked);
}

void SquareModelTest::coordinates_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<std::optional<double>>("latitude");
    QTest::addColumn<bool>("fails");
    QTest::newRow("number") << R"({"publishLatitude": 31.2})" << std::optional<double>(31.2) << false;
    QTest::newRow("text") << R"({"publishLatitude": "31.2"})" << std::optional<double>(31.2) << false;
    // Empty text means no coordinate, the same as an absent field, and a boolean is ignored too.
    // Only text that is not empty and not a number is an error, as the last row shows.
    QTest::newRow("empty text") << R"({"publishLatitude": ""})" << std::optional<double>() << false;
    QTest::newRow("absent") << R"({})" << std::optional<double>() << false;
    QTest::newRow("boolean") << R"({"publishLatitude": true})" << std::optional<double>() << false;
    QTest::newRow("no number") << R"({"publishLatitude": "x"})" << std::optional<double>() << true;
}

void SquareModelTest::coordinates() {
    QFETCH(QString, json);
    QFETCH(std::optional<double>, latitude);
    QFETCH(bool, fails);
    const Json map = Json::parse(json.toStdString());
    // A bad coordinate makes the whole record fail instead of being dropped. The latitude column
    // has no meaning in such a row.
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, SquarePost::fromJson(map));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, SquareComment::fromJson(map));
        return;
    }
    QCOMPARE(SquarePost::fromJson(map).publishLatitude, latitude);
    QCOMPARE(SquareComment::fromJson(map).publishLatitude, latitude);
}

void SquareModelTest::textsAuthorAndMedia() {
    // A post keeps a missing text absent; a comment reads it as "".
    QVERIFY(!SquarePost::fromJson(Json::object()).content.has_value());
    QCOMPARE(SquareComment::fromJson(Json::object()).content, QString());
    // A number where text is expected is turned into its text form.
    QCOMPARE(SquarePost::fromJson(Json{{"content", 5}}).content, QStringLiteral("5"));
    QCOMPARE(SquarePost::fromJson(Json::object()).author, SquareAuthor());

    const SquarePost post = SquarePost::fromJson(Json::parse(R"({
        "author": {"nickName": "Ann", "avatar": "https://cdn.example.com/a.png"},
        "media": [{"path": "/square/a.jpg", "providerKey": "local"},
                  {"path": "   "},
                  "{\"path\": \"/square/b.png\", \"mimeType\": \"image/png\"}",
                  7]
    })"));
    QCOMPARE(post.author.nickName, QStringLiteral("Ann"));
    QCOMPARE(post.author.avatar, QStringLiteral("https://cdn.example.com/a.png"));
    // Two of the four entries survive. The object with a path is kept, the one whose path is blank
    // is dropped, the text is parsed as JSON and gives the second picture, and the bare 7 is
    // skipped.
    QCOMPARE(post.media.size(), 2);
    QCOMPARE(post.media[0].path, QStringLiteral("/square/a.jpg"));
    QCOMPARE(post.media[1].path, QStringLiteral("/square/b.png"));
    QCOMPARE(post.media[1].mimeType, QStringLiteral("image/png"));
    // A media field that is not a list is read as no media and does not throw.
    QVERIFY(SquarePost::fromJson(Json{{"media", "not a list"}}).media.isEmpty());

    // A stored avatar path without a configured provider stays the trimmed path.
    QCOMPARE(SquarePost::fromJson(Json{{"author", {{"avatar", " player/x.png "}}}}).author.avatar,
             QStringLiteral("player/x.png"));
    // An author that is present but not an object is an error, while a missing author gives the
    // default one. The comment line checks the same for the PascalCase key.
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, SquarePost::fromJson(Json{{"author", "Ann"}}));
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, SquareComment::fromJson(Json{{"Author", 3}}));

    const SquareComment comment =
        SquareComment::fromJson(Json{{"id", 3}, {"likeCount", 2}, {"content", "hi"}});
    // Only the like count and the flag are replaced; the text and the id come over from the
    // original.
    const SquareComment liked = comment.copyWith(3, true);
    QCOMPARE(liked.likeCount, 3);
    QVERIFY(liked.likedByMe);
    QCOMPARE(liked.content, QStringLiteral("hi"));
    QCOMPARE(liked.id, 3);
}

void SquareModelTest::createTime() {
    // With the clock held, the fallback to the current time can be compared exactly.
    ScopedManualClock clock(1'700'000'000'000);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // Null, empty text, text that is no date and a number all fall back to the current time.
    for (const Json& value : {Json(), Json(""), Json("yesterday"), Json(12345)}) {
        QCOMPARE(SquarePost::fromJson(Json{{"createTime", value}}).createTime, now);
    }
    QCOMPARE(SquarePost::fromJson(Json::object()).createTime, now);
    const QDateTime read = SquarePost::fromJson(Json{{"createTime", "2024-03-01T08:30:00Z"}}).createTime;
    // The time is converted to local time but stays the same instant. QDateTime compares instants,
    // so the check against 08:30 UTC holds in whatever time zone the test runs.
    QCOMPARE(read.timeSpec(), Qt::LocalTime);
    QCOMPARE(read, QDateTime(QDate(2024, 3, 1), QTime(8, 30), QTimeZone::utc()));
}

void SquareModelTest::grouping() {
    QVERIFY(groupSquareComments({}).isEmpty());
    const QDateTime t0(QDate(2024, 1, 1), QTime(10, 0));
    const auto comment = [&](qint64 id, qint64 parent, int minutes) {
        SquareComment c;
        c.id = id;
        c.parentCommentId = parent;
        c.createTime = t0.addSecs(minutes * 60);
        return c;
    };
    // A: root, oldest but one; B: root, oldest; C reply to A, newest; D reply to A, older than C;
    // E reply to C (itself a reply); F reply to a comment not in the list.
    const SquareComment a = comment(1, 0, 2), b = comment(2, 0, 1), c = comment(3, 1, 9),
                        d = comment(4, 1, 5), e = comment(5, 3, 6), f = comment(6, 99, 3);
    // The input is deliberately out of order, so the order of the result must come from the times
    // and not from the list.
    const QList<SquareCommentThread> threads = groupSquareComments({a, c, e, b, f, d});
    QList<qint64> roots;
    for (const SquareCommentThread& t : threads) {
        roots.append(t.root.id);
    }
    // Roots run from oldest to newest: B at 1 minute, A at 2, F at 3, E at 6. F becomes a root
    // because its parent 99 is not in the list, and E because its parent 3 is itself a reply.
    QCOMPARE(roots, (QList<qint64>{2, 1, 6, 5}));
    QVERIFY(threads[0].replies.isEmpty());
    QCOMPARE(threads[1].replies.size(), 2);
    // Replies also run from oldest to newest: D at 5 minutes comes before C at 9.
    QCOMPARE(threads[1].replies[0].id, 4);
    QCOMPARE(threads[1].replies[1].id, 3);
    QVERIFY(threads[2].replies.isEmpty());
    QVERIFY(threads[3].replies.isEmpty());
}

void SquareModelTest::relativeTime_data() {
    QTest::addColumn<qint64>("agoMs");
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    // Both units are 64-bit because the larger products need it: 366 days are 31'622'400'000 ms,
    // far beyond a 32-bit int.
    const qint64 s = 1000, day = 86'400'000;
    QTest::newRow("59 s") << 59 * s << QStringLiteral("刚刚") << QStringLiteral("now");
    QTest::newRow("61 s") << 61 * s << QStringLiteral("1分钟前") << QStringLiteral("1m ago");
    QTest::newRow("23 h") << 23 * 3600 * s << QStringLiteral("23小时前") << QStringLiteral("23h ago");
    QTest::newRow("3 d") << 3 * day << QStringLiteral("3天前") << QStringLiteral("3d ago");
    // 30 days are still given in days and 31 become a month. 365 days are still given in months,
    // 12 of them, which fits 30-day months rounded down; 366 turn into a year.
    QTest::newRow("30 d") << 30 * day << QStringLiteral("30天前") << QStringLiteral("30d ago");
    QTest::newRow("31 d") << 31 * day << QStringLiteral("1个月前") << QStringLiteral("1mo ago");
    QTest::newRow("365 d") << 365 * day << QStringLiteral("12个月前") << QStringLiteral("12mo ago");
    QTest::newRow("366 d") << 366 * day << QStringLiteral("1年前") << QStringLiteral("1y ago");
    // A negative age puts the time 5 days ahead of now. It reads as "now" and never as a negative
    // number.
    QTest::newRow("future") << -5 * day << QStringLiteral("刚刚") << QStringLiteral("now");
}

void SquareModelTest::relativeTime() {
    QFETCH(qint64, agoMs);
    QFETCH(QString, zh);
    QFETCH(QString, en);
    const qint64 now = 1'700'000'000'000;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(now - agoMs);
    // `now` is passed in, so this case needs no manual clock.
    QCOMPARE(formatSquareRelativeTime(time, true, now), zh);
    QCOMPARE(formatSquareRelativeTime(time, false, now), en);
}

void SquareModelTest::publishHtml_data() {
    QTest::addColumn<std::optional<QString>>("content");
    QTest::addColumn<QList<AvatarMediaModel>>("media");
    QTest::addColumn<QString>("html");

    // Each line becomes a paragraph after trimming, and lines left empty are dropped, so the blank
    // line and the trailing \r\n leave no trace.
    QTest::newRow("lines") << std::optional<QString>(QStringLiteral("a\n\n  b  \r\n"))
                           << QList<AvatarMediaModel>{} << QStringLiteral("<p>a</p><p>b</p>");
    // Angle brackets, ampersands and double quotes are escaped; single quotes stay as they are,
    // since attributes are written in double quotes.
    QTest::newRow("escaping") << std::optional<QString>(QStringLiteral("1 < 2 & \"x\" 'y'"))
                              << QList<AvatarMediaModel>{}
                              << QStringLiteral("<p>1 &lt; 2 &amp; &quot;x&quot; 'y'</p>");
    // Only a path is given, so the rest shows the defaults: a leading slash is added, and the
    // provider, name and MIME type are filled in. A file size of 0 leaves its attribute out.
    AvatarMediaModel bare;
    bare.path = QStringLiteral("square/a.png");
    bare.fileSize = 0;
    QTest::newRow("picture defaults")
        << std::optional<QString>() << QList<AvatarMediaModel>{bare}
        << QStringLiteral("<p><img src=\"/square/a.png\" data-square-path=\"/square/a.png\" "
                          "data-square-provider-key=\"local\" data-square-file-name=\"image\" "
                          "data-square-mime-type=\"image/jpeg\" alt=\"image\"/></p>");
    // The opposite case: the provider key is trimmed, the quote in the name is escaped in both
    // places where it is written, and the size appears. A MIME type that is set but empty is
    // written as "", unlike the unset one above, which gets the default.
    AvatarMediaModel full;
    full.path = QStringLiteral("/square/b.jpg");
    full.providerKey = QStringLiteral(" s3 ");
    full.fileName = QStringLiteral("a\"b.jpg");
    full.fileSize = 2048;
    full.mimeType = QString();
    // A picture whose path is only spaces is skipped. It is placed before `full` to show that the
    // pictures after it are still written.
    AvatarMediaModel blank;
    blank.path = QStringLiteral("  ");
    QTest::newRow("text then pictures")
        << std::optional<QString>(QStringLiteral("hi")) << QList<AvatarMediaModel>{blank, full}
        << QStringLiteral(
               "<p>hi</p><p><img src=\"/square/b.jpg\" data-square-path=\"/square/b.jpg\" "
               "data-square-provider-key=\"s3\" data-square-file-name=\"a&quot;b.jpg\" "
               "data-square-file-size=\"2048\" data-square-mime-type=\"\" alt=\"a&quot;b.jpg\"/></p>");
    // Blank lines and a blank picture together give an empty string, not an empty paragraph.
    QTest::newRow("nothing") << std::optional<QString>(QStringLiteral(" \n "))
                             << QList<AvatarMediaModel>{blank} << QString();
}

void SquareModelTest::publishHtml() {
    QFETCH(std::optional<QString>, content);
    QFETCH(QList<AvatarMediaModel>, media);
    QFETCH(QString, html);
    QCOMPARE(buildSquarePublishHtml(content, media), html);
}

void SquareModelTest::displayRewrite_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("display");
    // Without a stored upload configuration no provider resolves, so relative paths stay paths.
    QTest::newRow("path only gets a src")
        << QStringLiteral("<img data-square-path=\"square/a.png\">")
        << QStringLiteral("<img data-square-path=\"square/a.png\" src=\"/square/a.png\">");
    // The new src goes in before the closing slash, and the tag keeps its upper case and its
    // single quotes.
    QTest::newRow("self-closing") << QStringLiteral("<IMG data-square-path='/square/a.png'/>")
                                  << QStringLiteral(
                                         "<IMG data-square-path='/square/a.png' src=\"/square/a.png\" />");
    // An existing src is replaced where it stands, with double quotes and a leading slash; the
    // other attributes are not touched.
    QTest::newRow("single-quoted src")
        << QStringLiteral("<img src='x.png' alt=a>") << QStringLiteral("<img src=\"/x.png\" alt=a>");
    QTest::newRow("unquoted src") << QStringLiteral("<p><img src=x.png></p>")
                                  << QStringLiteral("<p><img src=\"/x.png\"></p>");
    // A full https address is trimmed but gets no slash in front.
    QTest::newRow("https stays") << QStringLiteral("<img src=\" https://a.example/b.png \">")
                                 << QStringLiteral("<img src=\"https://a.example/b.png\">");
    // An img with neither a path nor a src is left alone, and imgx must not be taken for an img
    // merely because its name starts the same way.
    QTest::newRow("no path") << QStringLiteral("<img alt=\"x\"><imgx src=a>")
                             << QStringLiteral("<img alt=\"x\"><imgx src=a>");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("   ");
}

void SquareModelTest::displayRewrite() {
    QFETCH(QString, html);
    QFETCH(QString, display);
    QCOMPARE(resolveSquareHtmlForDisplay(html), display);
}

void SquareModelTest::attributeReading() {
    using namespace SquareHtmlText;
    // One tag with the awkward forms together: an upper-case name, spaces around the equals sign
    // and inside the quotes, an entity, and an unquoted value that ends at the bracket.
    const QString tag = QStringLiteral("<img SRC = ' a.png ' data-x=\"&amp;\" alt=b>");
    QCOMPARE(readHtmlAttr(tag, QStringLiteral("src")), QStringLiteral("a.png"));
    // The value comes back as written; entities are not decoded.
    QCOMPARE(readHtmlAttr(tag, QStringLiteral("data-x")), QStringLiteral("&amp;"));
    QCOMPARE(readHtmlAttr(tag, QStringLiteral("alt")), QStringLiteral("b"));
    QVERIFY(!readHtmlAttr(tag, QStringLiteral("title")).has_value());
    QCOMPARE(replaceHtmlAttr(QStringLiteral("<img alt=x>"), QStringLiteral("a\"b")),
             QStringLiteral("<img alt=x src=\"a&quot;b\">"));
    // Without a closing bracket there is no place to insert the attribute, so the text comes back
    // unchanged.
    QCOMPARE(replaceHtmlAttr(QStringLiteral("<img alt=x"), QStringLiteral("a")),
             QStringLiteral("<img alt=x"));

    // Blank HTML falls back to text and pictures; present HTML is used as it is.
    AvatarMediaModel m;
    m.path = QStringLiteral("/square/c.jpg");
    // The media overload must give the same result as writing the publish HTML and then rewriting
    // it, so both sides are computed instead of being spelled out.
    QCOMPARE(buildSquareDisplayHtml(QStringLiteral("t"), QStringLiteral("  "), {m}),
             resolveSquareHtmlForDisplay(buildSquarePublishHtml(QStringLiteral("t"), {m})));
    QCOMPARE(buildSquareDisplayHtml(QStringLiteral("t"), QStringLiteral(" <p>h</p> "), {m}),
             QStringLiteral("<p>h</p>"));
}

void SquareModelTest::feedPageAndResultReaders() {
    // Three rules in one page: the null "items" gives way to "Items", the 5 among the items is
    // skipped, and the 1 under "hasMore" does not count while the true under "HasMore" does.
    const SquareFeedPage page = SquareFeedPage::fromJson(
        Json::parse(R"({"Items": [{"id": 1}, 5, {"id": 2}], "items": null, "hasMore": 1, "HasMore": true})"));
    QCOMPARE(page.items.size(), 2);
    QCOMPARE(page.items[1].id, 2);
    QVERIFY(page.hasMore);
    QVERIFY(!SquareFeedPage::fromJson(Json{{"hasMore", 1}}).hasMore);

    QVERIFY(SquareRepository::mapBool(Json(true)));
    // Looser than the records' booleans: here the number 1 counts as true, though 2 and the text
    // "true" do not.
    QVERIFY(SquareRepository::mapBool(Json(1)));
    QVERIFY(!SquareRepository::mapBool(Json("true")));
    QVERIFY(!SquareRepository::mapBool(Json(2)));
    // The fraction is cut off here, whereas a record's id given as a floating number is read as 0.
    QCOMPARE(SquareRepository::mapInteger(Json(12.9)), 12);
    QCOMPARE(SquareRepository::mapInteger(Json("42")), 42);
    QCOMPARE(SquareRepository::mapInteger(Json("x")), 0);
    QCOMPARE(SquareRepository::mapInteger(Json(true)), 0);
}

void SquareModelTest::caches() {
    ScopedManualClock clock(1'700'000'000'000);
    const SquareRepository repository;
    // The caches are shared by the whole process, so the case starts from empty ones and empties
    // them again at the end.
    SquareRepository::clearCaches();
    SquarePost post;
    post.id = 5;
    repository.putFeedCache(QStringLiteral("following"), 0, {post}, true, 2);
    // Another name with the same number and the same name with another number both miss, so both
    // are part of the key.
    QVERIFY(!repository.peekFeedCache(QStringLiteral("recommend"), 0));
    QVERIFY(!repository.peekFeedCache(QStringLiteral("following"), 1));
    const std::optional<SquareFeedCacheEntry> entry =
        repository.peekFeedCache(QStringLiteral("following"), 0);
    QVERIFY(entry);
    QCOMPARE(entry->items.size(), 1);
    QVERIFY(entry->hasMore);
    QCOMPARE(entry->nextPage, 2);

    repository.putDetailCache(5, post, {});
    const std::optional<SquareDetailCacheEntry> detail = repository.peekDetailCache(5);
    QVERIFY(detail);
    // Entries are stamped in microseconds while the clock counts milliseconds, hence the factor of
    // 1000. An age of 180'000'000 is still fresh; one microsecond more is not.
    const qint64 savedMicros = 1'700'000'000'000LL * 1000;
    QVERIFY(detail->isFresh(savedMicros + 180'000'000));
    QVERIFY(!detail->isFresh(savedMicros + 180'000'001));
    // 181 s, just past the limit. Peeking still returns the entry, and it is up to the caller to
    // ask isFresh().
    clock->advance(181'000);
    QVERIFY(repository.peekDetailCache(5)); // kept whatever its age
    QVERIFY(!repository.peekDetailCache(5)->isFresh());
    repository.invalidateDetailCache(5);
    QVERIFY(!repository.peekDetailCache(5));

    int notified = 0;
    // The revision is static and may have been raised earlier, so only the difference is checked.
    const int before = SquareRepository::feedRevision().value();
    QObject context;
    SquareRepository::feedRevision().listen(&context, [&notified](int) { ++notified; });
    SquareRepository::notifyFeedChanged();
    QCOMPARE(SquareRepository::feedRevision().value(), before + 1);
    // Exactly one call: listening does not itself call the listener with the current value.
    QCOMPARE(notified, 1);

    SquareRepository::clearCaches();
    QVERIFY(!repository.peekFeedCache(QStringLiteral("following"), 0));
}

// Nothing here needs a widget, so the variant without a GUI application is enough.
PELORA_TEST_GUILESS_MAIN(SquareModelTest)
#include "square_model_test.moc"

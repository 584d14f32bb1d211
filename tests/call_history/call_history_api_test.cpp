// The call history client: its readers over hand-made records, and its three operations against the local
// service's call records and knobs.

#include "call/call_history_api.h"
#include "local_service/call_history_book.h"
#include "main/test_registry.h"
#include "models/avatar_media_model.h"
#include "models/upload_config.h"
#include "repositories/call_history_repository.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"

#include <QTest>

using Json = nlohmann::ordered_json;
using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;

namespace {

// forceStatus is handed the path with its /chatapi prefix, while the fixture's request counts
// further down are asked for with the shorter /call/... form.
const QString kRecentRoute = QStringLiteral("/chatapi/call/recent");

// The text must end in Z or an offset: Qt reads ISO text without a zone as local time, and toUTC
// would then shift it by the machine's own offset.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// One field of a read record in a comparable text form.
QString fieldOf(const CallHistoryItem& item, const QString& field) {
    // The data table names its field as text, so one test body can check every kind of value. A
    // new field needs a line here before a row can use it.
    if (field == u"id") return QString::number(item.id);
    if (field == u"peerUserId") return QString::number(item.peerUserId);
    if (field == u"peerName") return item.peerName;
    if (field == u"peerAvatar") return item.peerAvatar;
    if (field == u"mediaType") return item.mediaType;
    if (field == u"direction") return item.direction;
    if (field == u"status") return item.status;
    // Printing in UTC keeps the expected texts independent of the machine's time zone. The format
    // always writes three millisecond digits, hence "10:00:00.000Z" for a time sent without them.
    if (field == u"startedAt") return item.startedAt.toUTC().toString(Qt::ISODateWithMs);
    if (field == u"durationSeconds") return QString::number(item.durationSeconds);
    if (field == u"isMissedStyle") return item.isMissedStyle ? QStringLiteral("true") : QStringLiteral("false");
    if (field == u"isOutgoing") return item.isOutgoing() ? QStringLiteral("true") : QStringLiteral("false");
    if (field == u"isVideo") return item.isVideo() ? QStringLiteral("true") : QStringLiteral("false");
    // No row expects this text, so a misspelt field name fails the comparison instead of passing
    // unnoticed.
    return QStringLiteral("<no field>");
}

// Each record has one owner, so a call between two people takes two of them. The media type is
// fixed to video, which the isVideo check on the first page relies on. A test that needs a
// record's id takes the one add returns, not the leading 0 given here.
localsvc::CallHistoryBook::Record record(qint64 owner, qint64 peer, bool outgoing, qint64 startedAtMs,
                                          const char* status = "completed", qint64 duration = 0,
                                          bool missed = false) {
    return {0, owner, peer, outgoing, QStringLiteral("video"), QString::fromLatin1(status), startedAtMs, duration,
            missed};
}

// Reduces a task to one text, so that a single comparison tells the expected message from another
// message, a success or a hang. The last two come back as bracketed markers and show up as the
// actual value when the comparison fails. A result value is dropped.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<still running>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<succeeded>");
}

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data, once per row. The class has no fields: a test that needs the service starts its own
// fixture, so added records and knobs need no undoing.
class CallHistoryApiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsRecords_data();
    void readsRecords();
    void peerDetailReading();
    void avatarResolution_data();
    void avatarResolution();

    void recentPagesAgainstTheService();
    void pageShapesTheServiceMaySend_data();
    void pageShapesTheServiceMaySend();
    void recentFailureCarriesTheMessage();
    void peerDetailAgainstTheService();
    void deleteRules();
};

void CallHistoryApiTest::readsRecords_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Rows carry raw JSON text, which lets them send wrong types and odd key spellings that a
    // typed builder would hide.
    QTest::newRow("camel id") << R"({"id": 4})" << "id" << "4";
    QTest::newRow("pascal id") << R"({"Id": 5})" << "id" << "5";
    // A null under the camelCase key counts as absent, so the PascalCase key is still tried: null
    // and 9 give 9. Only a camelCase key with a value wins, as the next row shows.
    QTest::newRow("null camel falls through") << R"({"peerUserId": null, "PeerUserId": 9})" << "peerUserId" << "9";
    QTest::newRow("camel wins") << R"({"peerName": "a", "PeerName": "b"})" << "peerName" << "a";
    QTest::newRow("numeric name as text") << R"({"peerName": 12})" << "peerName" << "12";
    QTest::newRow("media type default") << R"({})" << "mediaType" << "audio";
    QTest::newRow("direction default") << R"({})" << "direction" << "outgoing";
    QTest::newRow("upper-case video") << R"({"mediaType": "VIDEO"})" << "isVideo" << "true";
    QTest::newRow("incoming") << R"({"Direction": "Incoming"})" << "isOutgoing" << "false";
    QTest::newRow("duration text") << R"({"durationSeconds": "75"})" << "durationSeconds" << "75";
    // Text has to be a whole number to count, so "7.5" gives 0, while the JSON number 7.9 in the
    // next row is cut to 7.
    QTest::newRow("duration fraction text") << R"({"durationSeconds": "7.5"})" << "durationSeconds" << "0";
    QTest::newRow("duration fraction") << R"({"durationSeconds": 7.9})" << "durationSeconds" << "7";
    QTest::newRow("duration garbage") << R"({"durationSeconds": "soon"})" << "durationSeconds" << "0";
    // Only a JSON true sets the flag. The number 1 and the text "true" both read as false, unlike
    // the durations, which do accept text.
    QTest::newRow("missed true") << R"({"isMissedStyle": true})" << "isMissedStyle" << "true";
    QTest::newRow("missed 1") << R"({"isMissedStyle": 1})" << "isMissedStyle" << "false";
    QTest::newRow("missed text") << R"({"isMissedStyle": "true"})" << "isMissedStyle" << "false";
    QTest::newRow("missed pascal") << R"({"IsMissedStyle": true})" << "isMissedStyle" << "true";
    // 10:00:00.250 at +08:00 is eight hours earlier in UTC, 02:00:00.250. The millisecond row
    // below names the same instant as a number, so both forms must agree.
    QTest::newRow("iso with offset and ms")
        << R"({"startedAt": "2026-03-01T10:00:00.250+08:00"})" << "startedAt" << "2026-03-01T02:00:00.250Z";
    QTest::newRow("iso trimmed, utc") << R"({"StartedAt": "  2026-03-01T10:00:00Z "})" << "startedAt"
                                      << "2026-03-01T10:00:00.000Z";
    QTest::newRow("milliseconds are that instant")
        << R"({"startedAt": 1772330400250})" << "startedAt" << "2026-03-01T02:00:00.250Z";
    // A time that cannot be read becomes the epoch rather than an invalid QDateTime, and so does
    // an absent one, so the field holds a valid time in either case.
    QTest::newRow("unparseable is the epoch") << R"({"startedAt": "yesterday"})" << "startedAt"
                                              << "1970-01-01T00:00:00.000Z";
    QTest::newRow("absent is the epoch") << R"({})" << "startedAt" << "1970-01-01T00:00:00.000Z";
    QTest::newRow("absolute avatar trimmed") << R"({"peerAvatar": "  https://pics.example/a.png "})"
                                             << "peerAvatar" << "https://pics.example/a.png";
    // A relative path needs a provider's base address. With no upload configuration stored there
    // is none, and the avatar is left empty instead of keeping a path that leads nowhere.
    QTest::newRow("relative avatar without configuration") << R"({"peerAvatar": "image/a.png"})" << "peerAvatar"
                                                           << "";
    // Having a scheme is not enough: file: and content: addresses are dropped, whereas the https
    // one above passes through with only its blanks trimmed.
    QTest::newRow("local file avatar") << R"({"peerAvatar": "file:///home/me/a.png"})" << "peerAvatar" << "";
    QTest::newRow("content avatar") << R"({"peerAvatar": "content://media/1"})" << "peerAvatar" << "";
}

void CallHistoryApiTest::readsRecords() {
    QFETCH(QString, json);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // No request is made here, yet the reader resolves avatars against the upload configuration.
    // The row with a relative avatar counts on a fixture in which none has been saved.
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    const CallHistoryItem item = CallHistoryItem::fromJson(Json::parse(json.toStdString()));
    QCOMPARE(fieldOf(item, field), expected);
    // Times always come back as local time.
    QCOMPARE(item.startedAt.timeSpec(), Qt::LocalTime);
}

void CallHistoryApiTest::peerDetailReading() {
    // An id sent as text is converted, and a null about stays without a value instead of turning
    // into an empty string.
    const CallPeerDetail bare = CallPeerDetail::fromJson(Json{{"PeerUserId", "9"}, {"about", nullptr}});
    QCOMPARE(bare.peerUserId, qint64(9));
    QVERIFY(bare.calls.isEmpty());
    QVERIFY(!bare.about);

    // A numeric about is taken as text. In the calls list, entries that are not objects are
    // skipped and the others keep their order: of id 1, "junk", 3 and id 2, two calls remain, and
    // index 1 holds id 2.
    const CallPeerDetail detail = CallPeerDetail::fromJson(
        Json{{"peerName", "ben"},
             {"peerAccount", "ben01"},
             {"About", 42},
             {"Calls", Json::array({Json{{"id", 1}}, "junk", 3, Json{{"id", 2}}})}});
    QCOMPARE(detail.peerName, QStringLiteral("ben"));
    QCOMPARE(detail.peerAccount, QStringLiteral("ben01"));
    QCOMPARE(detail.about, std::optional<QString>(QStringLiteral("42")));
    QCOMPARE(detail.calls.size(), 2);
    QCOMPARE(detail.calls[1].id, qint64(2));
    // Calls that are not an array read as an empty list, not as an error.
    QVERIFY(CallPeerDetail::fromJson(Json{{"calls", "none"}}).calls.isEmpty());
}

void CallHistoryApiTest::avatarResolution_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    const bool with = true;
    const bool without = false;
    // The media may arrive as JSON packed in a string. Its path is joined to the base address of
    // the provider it names, and the address's trailing slash is not doubled.
    QTest::newRow("media text through its provider")
        << with << R"({"peerAvatarMedia": "{\"path\": \"image/a.png\", \"providerKey\": \"cdn\"}"})"
        << "https://cdn.example/image/a.png";
    // Both forms of avatar are present here and the media wins, even though the plain text is a
    // complete address. It also covers the PascalCase key and media sent as an object.
    QTest::newRow("media map wins over the text")
        << with << R"({"peerAvatar": "https://old.example/x.png", "PeerAvatarMedia": {"path": "image/b.png", "providerKey": "cdn"}})"
        << "https://cdn.example/image/b.png";
    QTest::newRow("relative text through the media's provider")
        << with << R"({"peerAvatar": "image/c.png", "peerAvatarMedia": "not json"})"
        << "https://cdn.example/image/c.png";
    QTest::newRow("relative text through the first usable provider")
        << with << R"({"peerAvatar": " image/d.png "})" << "https://cdn.example/image/d.png";
    QTest::newRow("relative text, no configuration") << without << R"({"peerAvatar": "image/d.png"})" << "";
    // The number 7 is neither JSON text nor an object, so it is ignored. An absolute address needs
    // no provider and works without a configuration.
    QTest::newRow("unreadable media, absolute text")
        << without << R"({"peerAvatar": "http://pics.example/e.png", "peerAvatarMedia": 7})"
        << "http://pics.example/e.png";
    QTest::newRow("nothing") << with << R"({"peerAvatar": "  "})" << "";
}

void CallHistoryApiTest::avatarResolution() {
    QFETCH(bool, configured);
    QFETCH(QString, json);
    QFETCH(QString, expected);
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    if (configured) {
        // The first provider has no address and is passed over.
        runTask(UploadConfig::saveRawResult(Json{
            {"route", {{"image", "cdn"}}},
            {"providers",
             Json::array({Json{{"key", "bare"}, {"enabled", true}, {"publicBaseUrl", " "}},
                          Json{{"key", " cdn "}, {"enabled", true}, {"publicBaseUrl", "https://cdn.example/"}}})}}));
        // Checked before the avatar itself, so a wrong provider choice fails here and not as a
        // puzzling address. The stored key " cdn " has blanks around it and must come back
        // trimmed.
        QCOMPARE(firstCallAvatarProviderKey(), std::optional<QString>(QStringLiteral("cdn")));
    } else {
        // Guards the precondition of these rows: a configuration left over from an earlier row
        // would otherwise give the relative path an address.
        QVERIFY(!firstCallAvatarProviderKey());
    }
    QCOMPARE(CallHistoryItem::fromJson(Json::parse(json.toStdString())).peerAvatar, expected);
}

void CallHistoryApiTest::recentPagesAgainstTheService() {
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    localsvc::CallHistoryBook& book = fixture.service().callHistory();
    const qint64 base = utc("2026-03-01T00:00:00Z").toMSecsSinceEpoch();
    // 51 records of ann's, one of ben's own: two pages, newest first.
    for (int i = 0; i < 51; ++i) {
        // The duration equals i and the starts are a minute apart, so a duration identifies its
        // record. The newest, i = 50, starts at 00:50:00 and heads page one, which runs down to i
        // = 1. Only i = 0, with duration 0, is left for page two.
        book.add(record(kAnn, kBen, i % 2 == 0, base + i * 60'000, "completed", i));
    }
    // This record is newer than all of ann's, so if the owners were mixed it would head her first
    // page and break the checks on the first item.
    book.add(record(kBen, kAnn, true, base + 999'000'000));

    const CallHistoryPage first = runTask(CallHistoryRepository::fetchRecent(1));
    QVERIFY(first.hasMore);
    QCOMPARE(first.items.size(), 50);
    QCOMPARE(first.items.first().durationSeconds, qint64(50));
    QCOMPARE(first.items.first().startedAt.toUTC(), utc("2026-03-01T00:50:00Z"));
    QCOMPARE(first.items.first().peerUserId, kBen);
    // The record holds only the peer's id; the name is added by the service when it answers.
    QCOMPARE(first.items.first().peerName, QStringLiteral("Nick ben"));
    QVERIFY(first.items.first().isVideo());
    const CallHistoryPage second = runTask(CallHistoryRepository::fetchRecent(2));
    QVERIFY(!second.hasMore);
    QCOMPARE(second.items.size(), 1);
    QCOMPARE(second.items.first().durationSeconds, qint64(0));
    // Two fetches cost two requests, so hasMore comes with the page itself and needs no extra
    // request.
    QCOMPARE(fixture.count(QStringLiteral("/call/recent")), 2);
}

void CallHistoryApiTest::pageShapesTheServiceMaySend_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<bool>("hasMore");
    // Each row turns on at most one knob, and the empty name turns on none. The data is the same
    // for all rows, so a difference in the result comes from the shape alone.
    QTest::newRow("camelCase") << "" << true;
    QTest::newRow("PascalCase") << "pascal" << true;
    // There is a second page here too, but hasMore must be a JSON boolean. Sent as text it reads
    // as false, and paging ends.
    QTest::newRow("hasMore as text") << "hasMoreText" << false;
    QTest::newRow("millisecond times") << "milliseconds" << true;
}

void CallHistoryApiTest::pageShapesTheServiceMaySend() {
    QFETCH(QString, knob);
    QFETCH(bool, hasMore);
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    localsvc::CallHistoryBook& book = fixture.service().callHistory();
    const qint64 at = utc("2026-03-01T08:30:00.125Z").toMSecsSinceEpoch();
    for (int i = 0; i < 50; ++i) {
        // Starts run backwards a millisecond at a time, so i = 0 is the newest. The record with
        // ben, a full second older, is the 51st: it stays off page one and is the reason hasMore
        // is true.
        book.add(record(kAnn, kCid, false, at - i, "busy", 0, true));
    }
    book.add(record(kAnn, kBen, true, at - 1000));
    book.setPascalCase(knob == u"pascal");
    book.setHasMoreAsText(knob == u"hasMoreText");
    book.setMillisecondTimes(knob == u"milliseconds");

    const CallHistoryPage page = runTask(CallHistoryRepository::fetchRecent(1));
    QCOMPARE(page.hasMore, hasMore);
    QCOMPARE(page.items.size(), 50);
    const CallHistoryItem& top = page.items.first();
    QCOMPARE(top.peerUserId, kCid);
    QVERIFY(top.isMissedStyle);
    QVERIFY(!top.isOutgoing());
    QCOMPARE(top.status, QStringLiteral("busy"));
    // The 125 ms in the start time must survive both as ISO text and as a number.
    QCOMPARE(top.startedAt.toUTC(), QDateTime::fromMSecsSinceEpoch(at, Qt::UTC));
}

void CallHistoryApiTest::recentFailureCarriesTheMessage() {
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    fixture.service().callHistory().failPage(1, QStringLiteral("记录服务维护中"));
    QCOMPARE(failureOf(CallHistoryRepository::fetchRecent(1)), QStringLiteral("记录服务维护中"));
    // A success without a result has no reason to show but the fixed one.
    fixture.service().knobs().forceStatus(kRecentRoute, 200, 1, Json{{"code", 200}, {"success", true}, {"message", "success"}});
    // The forced answer claims success and its message is "success", which would make no sense as
    // an error text, so the fixed one is shown.
    QCOMPARE(failureOf(CallHistoryRepository::fetchRecent(1)), QStringLiteral("加载通话记录失败"));
    // Both prepared failures are used up by now, so the third fetch gets through. Ann has no
    // records, and an empty page is a success, not a failure.
    QVERIFY(runTask(CallHistoryRepository::fetchRecent(1)).items.isEmpty());
}

void CallHistoryApiTest::peerDetailAgainstTheService() {
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    localsvc::CallHistoryBook& book = fixture.service().callHistory();
    // Only two of these four records are both ann's and with ben. The one with cid and the one ben
    // owns have to be left out. Newest first puts the timeout from 3000 at index 0 and the 75 s
    // call at index 1.
    book.add(record(kAnn, kBen, true, 1000, "completed", 75));
    book.add(record(kAnn, kCid, true, 2000));
    book.add(record(kAnn, kBen, false, 3000, "timeout", 0, true));
    book.add(record(kBen, kAnn, false, 4000));
    // The signature in ben's profile is what the detail later returns as about.
    fixture.state().editableUser(kBen)->profile["signature"] = "on the road";

    const CallPeerDetail detail = runTask(CallHistoryRepository::fetchPeerDetail(kBen));
    QCOMPARE(detail.peerUserId, kBen);
    QCOMPARE(detail.peerName, QStringLiteral("Nick ben"));
    QCOMPARE(detail.peerAccount, QStringLiteral("ben"));
    QCOMPARE(detail.about, std::optional<QString>(QStringLiteral("on the road")));
    QCOMPARE(detail.calls.size(), 2);
    QVERIFY(detail.calls[0].isMissedStyle);
    QCOMPARE(detail.calls[1].durationSeconds, qint64(75));

    book.setPascalCase(true);
    QCOMPARE(runTask(CallHistoryRepository::fetchPeerDetail(kBen)).calls.size(), 2);
    QCOMPARE(failureOf(CallHistoryRepository::fetchPeerDetail(4242)), QStringLiteral("用户不存在"));
    // The path spells out the id 9, so it has to agree with kBen for the forced 502 to hit the
    // next fetch.
    fixture.service().knobs().forceStatus(QStringLiteral("/chatapi/call/peer/9"), 502, 1);
    QVERIFY(!failureOf(CallHistoryRepository::fetchPeerDetail(kBen)).isEmpty());
    // A negative id ends in the fixed load-failure text, not in the unknown-user message that 4242
    // gets from the service.
    QCOMPARE(failureOf(CallHistoryRepository::fetchPeerDetail(-3)), QStringLiteral("加载通话详情失败"));
}

void CallHistoryApiTest::deleteRules() {
    testkit::LocalServiceFixture fixture;
    QVERIFY(fixture.start());
    QVERIFY(fixture.signIn(QStringLiteral("ann")));
    localsvc::CallHistoryBook& book = fixture.service().callHistory();
    const qint64 mine = book.add(record(kAnn, kBen, true, 1000));
    // Ben's own copy, under his ownership, which ann must not be able to delete although she is
    // the peer in it.
    const qint64 bens = book.add(record(kBen, kAnn, false, 1000));
    const qint64 other = book.add(record(kAnn, kCid, true, 2000));

    // No request for an id that cannot be one.
    fixture.service().knobs().resetCounters();
    QCOMPARE(failureOf(CallHistoryRepository::del(0)), QStringLiteral("无效的通话记录"));
    QCOMPARE(failureOf(CallHistoryRepository::del(-1)), QStringLiteral("无效的通话记录"));
    // The counters were reset just before, so a count of 0 shows that the refusal came from the
    // client without asking the service.
    QCOMPARE(fixture.count(QStringLiteral("/call/0")), 0);

    // Someone else's record is refused with the service's message and stays.
    QCOMPARE(failureOf(CallHistoryRepository::del(bens)), QStringLiteral("通话记录不存在"));
    QCOMPARE(book.records().size(), size_t(3));

    const QString route = QStringLiteral("/chatapi/call/%1").arg(other);
    // The result becomes the text "true" for one answer. Only a boolean counts as a deletion, so
    // the client reports a failure although the answer itself arrived normally.
    fixture.service().knobs().amendResult(route, Json("true"), 1);
    QCOMPARE(failureOf(CallHistoryRepository::del(other)), QStringLiteral("删除失败"));

    TaskProbe<void> deleting(CallHistoryRepository::del(mine));
    QVERIFY(deleting.waitDone());
    QVERIFY(!deleting.failed());
    // The second attempt gets the same message as a record that belongs to someone else, which
    // shows that the first one really removed it.
    QCOMPARE(failureOf(CallHistoryRepository::del(mine)), QStringLiteral("通话记录不存在"));
}

PELORA_TEST_MAIN(CallHistoryApiTest)
#include "call_history_api_test.moc"

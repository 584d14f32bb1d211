#include "main/test_registry.h"
#include "utils/api_response.h"
#include "utils/async/manual_clock.h"
#include "utils/json/json_format_error.h"
#include "utils/paged_list_response.h"

#include <QTest>

#include <map>

using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kNowMs = 1'700'000'000'000;

Json jsonOf(const QString& text) {
    return Json::parse(text.toStdString());
}

struct Member {
    qint64 id = 0;
    QString name;
    Json toJson() const { return {{"id", id}, {"name", name.toStdString()}}; }
    static Member fromJson(const Json& json) {
        return {JsonReader::readInt64(json, "id"), JsonReader::readText(json, "name")};
    }
};

// A result type with a text form but no JSON form.
struct Tag {
    QString label;
    QString toString() const { return QStringLiteral("Tag(%1)").arg(label); }
};

} // namespace

class ApiResponseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsEnvelope_data();
    void readsEnvelope();
    void mapsResult();
    void factories_data();
    void factories();
    void extrasFromMapsOnly();
    void sessionVerdicts_data();
    void sessionVerdicts();
    void writesJsonAndText();

    void readsPage_data();
    void readsPage();
    void readsReadPositionsLeniently_data();
    void readsReadPositionsLeniently();
    void writesPage();
};

void ApiResponseTest::readsEnvelope_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("failure"); // empty when the reading succeeds
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("result"); // JSON, "-" for none
    QTest::addColumn<QString>("extras"); // JSON, "-" for none
    QTest::addColumn<bool>("success");
    QTest::addColumn<qint64>("timeMs");

    QTest::newRow("empty object") << "{}"
                                  << "" << qint64(0) << ""
                                  << "-"
                                  << "-" << false << kNowMs;
    QTest::newRow("everything")
        << R"({"code": 200, "message": "ok", "result": {"id": 1}, "extras": {"errorCode": "X"},
               "success": true, "time": "2024-05-01T10:00:00.123Z"})"
        << "" << qint64(200) << "ok"
        << R"({"id":1})"
        << R"({"errorCode":"X"})" << true << qint64(1714557600123);
    QTest::newRow("nulls count as absent")
        << R"({"code": null, "message": null, "result": null, "success": null, "time": null})"
        << "" << qint64(0) << ""
        << "-"
        << "-" << false << kNowMs;
    QTest::newRow("64-bit code") << R"({"code": 5000000000})"
                                 << "" << qint64(5000000000) << ""
                                 << "-"
                                 << "-" << false << kNowMs;
    QTest::newRow("falsy result kept") << R"({"result": false})"
                                       << "" << qint64(0) << ""
                                       << "false"
                                       << "-" << false << kNowMs;
    QTest::newRow("time with offset and seven fraction digits")
        << R"({"time": "2024-05-01T10:00:00.1234567+08:00"})"
        << "" << qint64(0) << ""
        << "-"
        << "-" << false << qint64(1714528800123);
    QTest::newRow("PascalCase extras") << R"({"Extras": {"a": 1}})"
                                       << "" << qint64(0) << ""
                                       << "-"
                                       << R"({"a":1})" << false << kNowMs;
    QTest::newRow("null extras falls through to Extras") << R"({"extras": null, "Extras": {"a": 1}})"
                                                         << "" << qint64(0) << ""
                                                         << "-"
                                                         << R"({"a":1})" << false << kNowMs;
    QTest::newRow("camelCase extras first") << R"({"extras": {"a": 1}, "Extras": {"b": 2}})"
                                            << "" << qint64(0) << ""
                                            << "-"
                                            << R"({"a":1})" << false << kNowMs;
    QTest::newRow("extras as JSON text") << R"({"extras": "{\"errorCode\": \"X\"}"})"
                                         << "" << qint64(0) << ""
                                         << "-"
                                         << "-" << false << kNowMs;
    QTest::newRow("extras as list") << R"({"extras": [1]})"
                                    << "" << qint64(0) << ""
                                    << "-"
                                    << "-" << false << kNowMs;
    QTest::newRow("extras as number") << R"({"extras": 3})"
                                      << "" << qint64(0) << ""
                                      << "-"
                                      << "-" << false << kNowMs;

    const auto failing = [](const char* name, const char* body, const char* failure) {
        QTest::newRow(name) << body << failure << qint64(0) << ""
                            << "-"
                            << "-" << false << qint64(0);
    };
    failing("code as text", R"({"code": "200"})", R"("code" is not an integer)");
    failing("code as fraction", R"({"code": 200.5})", R"("code" is not an integer)");
    failing("message as number", R"({"message": 5})", R"("message" is not a text)");
    failing("success as text", R"({"success": "true"})", R"("success" is not a boolean)");
    failing("success as number", R"({"success": 1})", R"("success" is not a boolean)");
    failing("time as number", R"({"time": 1714557600})", R"("time" is not a text)");
    failing("time no date", R"({"time": "yesterday"})", R"("time" is not a date)");
    failing("not an object", R"([{"code": 0}])", "the response is not an object");
}

void ApiResponseTest::readsEnvelope() {
    QFETCH(QString, body);
    QFETCH(QString, failure);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    QFETCH(QString, result);
    QFETCH(QString, extras);
    QFETCH(bool, success);
    QFETCH(qint64, timeMs);

    ScopedManualClock clock(kNowMs);
    const Json json = jsonOf(body);
    if (!failure.isEmpty()) {
        try {
            ApiResponse<>::fromJson(json);
            QFAIL("the reading should have failed");
        } catch (const JsonFormatError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
        }
        return;
    }
    const ApiResponse<> r = ApiResponse<>::fromJson(json);
    QCOMPARE(r.code, code);
    QCOMPARE(r.message, message);
    QCOMPARE(r.result ? QString::fromStdString(r.result->dump()) : QStringLiteral("-"), result);
    QCOMPARE(r.extras ? QString::fromStdString(r.extras->dump()) : QStringLiteral("-"), extras);
    QCOMPARE(r.success, success);
    QVERIFY(r.time.isValid());
    QCOMPARE(r.time.toMSecsSinceEpoch(), timeMs);
}

void ApiResponseTest::mapsResult() {
    const Json body =
        jsonOf(R"({"code": 0, "success": true, "result": [{"Id": "7", "name": "a"}, {"id": 8}]})");
    const auto mapList = [](const Json& list) {
        std::vector<Member> members;
        for (const Json& item : list) {
            members.push_back(Member::fromJson(item));
        }
        return members;
    };
    const auto r = ApiResponse<std::vector<Member>>::fromJson(body, mapList);
    QVERIFY(r.result);
    QCOMPARE(r.result->size(), size_t(2));
    QCOMPARE((*r.result)[0].id, qint64(7));
    QCOMPARE((*r.result)[0].name, QStringLiteral("a"));
    QCOMPARE((*r.result)[1].id, qint64(8));

    // A mapper that fails makes the reading fail; without a result the mapper is not called.
    const auto throwing = [](const Json&) -> int { throw JsonFormatError("bad result"); };
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, ApiResponse<int>::fromJson(body, throwing));
    QVERIFY(!ApiResponse<int>::fromJson(jsonOf(R"({"result": null})"), throwing).result);
}

void ApiResponseTest::factories_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("extras");

    QTest::newRow("error") << 0 << qint64(-1) << "Exception: boom"
                           << "-";
    QTest::newRow("network error") << 1 << qint64(-2) << "network_error"
                                   << "-";
    QTest::newRow("unauthorized, default text") << 2 << qint64(401) << "登录已过期，请重新登录"
                                                << "-";
    QTest::newRow("unauthorized with text and extras")
        << 3 << qint64(401) << "您的账号已在其他设备登录，请重新登录"
        << R"({"errorCode":"LoginSessionReplaced"})";
}

void ApiResponseTest::factories() {
    QFETCH(int, kind);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    QFETCH(QString, extras);

    ScopedManualClock clock(kNowMs);
    clock->advance(5);
    ApiResponse<int> r;
    switch (kind) {
    case 0:
        r = ApiResponse<int>::error(QStringLiteral("Exception: boom"));
        break;
    case 1:
        r = ApiResponse<int>::networkError();
        break;
    case 2:
        r = ApiResponse<int>::unauthorized();
        break;
    default:
        r = ApiResponse<int>::unauthorized(message, jsonOf(extras));
    }
    QCOMPARE(r.code, code);
    QCOMPARE(r.message, message);
    QVERIFY(!r.result);
    QCOMPARE(r.extras ? QString::fromStdString(r.extras->dump()) : QStringLiteral("-"), extras);
    QCOMPARE(r.success, false);
    QCOMPARE(r.time.toMSecsSinceEpoch(), kNowMs + 5);
}

void ApiResponseTest::extrasFromMapsOnly() {
    // A map with number keys gets text keys; text-keyed maps stay as they are.
    const std::map<int, Json> numbered{{1, "a"}, {20, Json{{"x", true}}}};
    const std::optional<Json> converted = ApiResponse<>::parseExtrasMap(numbered);
    QVERIFY(converted);
    QCOMPARE(QString::fromStdString(converted->dump()), QStringLiteral(R"({"1":"a","20":{"x":true}})"));
    const std::map<QString, int> named{{QStringLiteral("errorCode"), 3}};
    QCOMPARE(QString::fromStdString(ApiResponse<>::parseExtrasMap(named)->dump()),
             QStringLiteral(R"({"errorCode":3})"));
    QCOMPARE(QString::fromStdString(ApiResponse<>::parseExtrasMap(jsonOf(R"({"b":1,"a":2})"))->dump()),
             QStringLiteral(R"({"b":1,"a":2})"));
    QVERIFY(ApiResponse<>::parseExtrasMap(jsonOf("{}")));

    // Nothing, JSON text, lists and numbers carry no extras.
    for (const char* raw : {"null", R"("{\"a\": 1}")", "[1, 2]", "3", "true"}) {
        QVERIFY2(!ApiResponse<>::parseExtrasMap(jsonOf(QString::fromLatin1(raw))), raw);
    }
}

void ApiResponseTest::sessionVerdicts_data() {
    QTest::addColumn<QString>("extras"); // parsed extras, "-" for none
    QTest::addColumn<QString>("rawExtras");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("expiredFromRaw");

    QTest::newRow("PascalCase key in raw extras")
        << "-"
        << R"({"ErrorCode": "LoginSessionReplaced"})" << true << false;
    QTest::newRow("camelCase key") << "-"
                                   << R"({"errorCode": "LoginSessionReplaced"})" << true << false;
    QTest::newRow("camelCase wins") << "-"
                                    << R"({"errorCode": "Other", "ErrorCode": "LoginSessionReplaced"})"
                                    << false << false;
    QTest::newRow("null camelCase falls through")
        << "-"
        << R"({"errorCode": null, "ErrorCode": "LoginSessionExpired"})" << false << true;
    QTest::newRow("expired") << "-"
                             << R"({"errorCode": "LoginSessionExpired"})" << false << true;
    QTest::newRow("parsed extras win over raw") << R"({"errorCode": "LoginSessionReplaced"})"
                                                << R"({"errorCode": "Other"})" << true << false;
    QTest::newRow("raw extras as JSON text")
        << "-"
        << R"("{\"errorCode\": \"LoginSessionReplaced\"}")" << false << false;
    QTest::newRow("no extras") << "-"
                               << "null" << false << false;
    QTest::newRow("number code") << "-"
                                 << R"({"errorCode": 401})" << false << false;
}

void ApiResponseTest::sessionVerdicts() {
    QFETCH(QString, extras);
    QFETCH(QString, rawExtras);
    QFETCH(bool, replaced);
    QFETCH(bool, expiredFromRaw);

    const std::optional<Json> parsed = extras == "-" ? std::nullopt : std::optional<Json>(jsonOf(extras));
    const Json raw = jsonOf(rawExtras);
    QCOMPARE(ApiResponse<>::isLoginSessionReplaced(parsed, raw), replaced);
    QCOMPARE(ApiResponse<>::isLoginSessionExpired(raw), expiredFromRaw);
}

void ApiResponseTest::writesJsonAndText() {
    ScopedManualClock clock;
    // The verdict survives a full reading of the envelope.
    const auto read =
        ApiResponse<>::fromJson(jsonOf(R"({"code": 401, "Extras": {"ErrorCode": "LoginSessionReplaced"},
                                                       "time": "2024-05-01T10:00:00.123Z"})"));
    QVERIFY(ApiResponse<>::isLoginSessionReplaced(read.extras));
    QCOMPARE(QString::fromStdString(read.toJson().dump()),
             QStringLiteral(R"({"code":401,"message":"","success":false,"time":"2024-05-01T10:00:00.123Z",)"
                            R"("extras":{"ErrorCode":"LoginSessionReplaced"},"result":null})"));
    QCOMPARE(read.toString(),
             QStringLiteral("ApiResponse(code: 401, success: false, message: , result: null, "
                            "extras: {\"ErrorCode\":\"LoginSessionReplaced\"}, "
                            "time: 2024-05-01T10:00:00.123Z)"));

    // Results: a model by its own JSON form, a list of models item by item, a text-only type by its text.
    ApiResponse<Member> member = ApiResponse<Member>::fromJson(
        jsonOf(
            R"({"success": true, "message": "%1", "result": {"id": 3, "name": "b"}, "time": "2024-05-01T10:00:00Z"})"),
        Member::fromJson);
    QCOMPARE(QString::fromStdString(member.toJson()["result"].dump()),
             QStringLiteral(R"({"id":3,"name":"b"})"));
    QCOMPARE(member.toString(), QStringLiteral("ApiResponse(code: 0, success: true, message: %1, "
                                               "result: {\"id\":3,\"name\":\"b\"}, extras: null, "
                                               "time: 2024-05-01T10:00:00.000Z)"));
    ApiResponse<std::vector<Member>> members;
    members.result = std::vector<Member>{{1, QStringLiteral("x")}};
    QCOMPARE(QString::fromStdString(members.toJson()["result"].dump()),
             QStringLiteral(R"([{"id":1,"name":"x"}])"));
    ApiResponse<Tag> tag;
    tag.result = Tag{QStringLiteral("t")};
    QCOMPARE(QString::fromStdString(tag.toJson()["result"].dump()), QStringLiteral(R"x("Tag(t)")x"));
    ApiResponse<QString> text;
    text.result = QStringLiteral("plain");
    QCOMPARE(QString::fromStdString(text.toJson()["result"].dump()), QStringLiteral(R"("plain")"));
}

void ApiResponseTest::readsPage_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("failure");  // empty when the reading succeeds
    QTest::addColumn<QString>("expected"); // the page's toJson

    QTest::newRow("empty object")
        << "{}"
        << ""
        << R"({"page":1,"pageSize":20,"total":0,"totalPages":0,"items":[],"hasPrevPage":false,)"
           R"("hasNextPage":false,"summary":null,"peerLastReadMessageId":0,"myLastReadMessageId":0})";
    QTest::newRow("everything")
        << R"({"page": 2, "pageSize": 10, "total": 25, "totalPages": 3, "items": [{"id": 1}, {"id": 2}],
               "hasPrevPage": true, "hasNextPage": true, "summary": {"unread": 4},
               "peerLastReadMessageId": 90, "myLastReadMessageId": "91"})"
        << ""
        << R"({"page":2,"pageSize":10,"total":25,"totalPages":3,"items":[{"id":1},{"id":2}],"hasPrevPage":true,)"
           R"("hasNextPage":true,"summary":{"unread":4},"peerLastReadMessageId":90,"myLastReadMessageId":91})";
    QTest::newRow("summary of any kind") << R"({"summary": [1, "a"]})"
                                         << ""
                                         << R"({"page":1,"pageSize":20,"total":0,"totalPages":0,"items":[],)"
                                            R"("hasPrevPage":false,"hasNextPage":false,"summary":[1,"a"],)"
                                            R"("peerLastReadMessageId":0,"myLastReadMessageId":0})";
    QTest::newRow("page as text") << R"({"page": "2"})"
                                  << R"("page" is not an integer)"
                                  << "";
    QTest::newRow("total as fraction") << R"({"total": 2.5})"
                                       << R"("total" is not an integer)"
                                       << "";
    QTest::newRow("items as object") << R"({"items": {"a": 1}})"
                                     << R"("items" is not a list)"
                                     << "";
    QTest::newRow("hasNextPage as number") << R"({"hasNextPage": 1})"
                                           << R"("hasNextPage" is not a boolean)"
                                           << "";
    QTest::newRow("not an object") << "[]"
                                   << "the page is not an object"
                                   << "";
}

void ApiResponseTest::readsPage() {
    QFETCH(QString, body);
    QFETCH(QString, failure);
    QFETCH(QString, expected);

    const Json json = jsonOf(body);
    if (!failure.isEmpty()) {
        try {
            PagedListResponse<>::fromJson(json);
            QFAIL("the reading should have failed");
        } catch (const JsonFormatError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
        }
        return;
    }
    QCOMPARE(QString::fromStdString(PagedListResponse<>::fromJson(json).toJson().dump()), expected);
}

void ApiResponseTest::readsReadPositionsLeniently_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<qint64>("peer");
    QTest::addColumn<qint64>("mine");

    QTest::newRow("text with blanks") << R"({"PeerLastReadMessageId": " 42 "})" << qint64(42) << qint64(0);
    QTest::newRow("fraction") << R"({"PeerLastReadMessageId": 42.9})" << qint64(42) << qint64(0);
    QTest::newRow("no number") << R"({"PeerLastReadMessageId": "abc"})" << qint64(0) << qint64(0);
    QTest::newRow("boolean") << R"({"peerLastReadMessageId": true})" << qint64(0) << qint64(0);
    QTest::newRow("camelCase first") << R"({"peerLastReadMessageId": 1, "PeerLastReadMessageId": 2})"
                                     << qint64(1) << qint64(0);
    QTest::newRow("PascalCase mine") << R"({"MyLastReadMessageId": 9007199254740993})" << qint64(0)
                                     << qint64(9007199254740993);
}

void ApiResponseTest::readsReadPositionsLeniently() {
    QFETCH(QString, body);
    QFETCH(qint64, peer);
    QFETCH(qint64, mine);

    const auto page = PagedListResponse<>::fromJson(jsonOf(body));
    QCOMPARE(page.peerLastReadMessageId, peer);
    QCOMPARE(page.myLastReadMessageId, mine);
}

void ApiResponseTest::writesPage() {
    // Items of a model type go through the mapper in, and their own JSON form out.
    const auto page = PagedListResponse<Member>::fromJson(
        jsonOf(R"({"items": [{"Id": 5, "Name": "c"}], "hasNextPage": true})"), Member::fromJson);
    QCOMPARE(page.items.size(), size_t(1));
    QCOMPARE(page.items[0].id, qint64(5));
    QCOMPARE(page.items[0].name, QStringLiteral("c"));
    QCOMPARE(QString::fromStdString(page.toJson()["items"].dump()),
             QStringLiteral(R"([{"id":5,"name":"c"}])"));
}

PELORA_TEST_GUILESS_MAIN(ApiResponseTest)
#include "api_response_test.moc"

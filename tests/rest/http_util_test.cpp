// The REST client's rules in isolation: id paths, the answer mapping table (against scripted endpoints of
// the local service), the standard headers and the resume after a time in the background.

#include "local_service/service_reply.h"
#include "main/test_registry.h"
#include "rest_rig.h"
#include "support/shared_metatypes.h"

#include <QTest>

using namespace resttest;
using localsvc::HttpMethod;
using localsvc::SealedRequest;
using localsvc::ServiceReply;

// Checks the REST client in four separate areas, two of them driven by data tables. The path test
// calls the path builder directly, with no service. The mapping and header tests each build a
// fresh Rig, add a sealed endpoint to its local service and send real requests through HttpUtil,
// so the answer passes through the encrypted session before it is judged. The resume test signs in
// first, because it needs a live session to see kept or dropped.
class HttpUtilTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with its "_data" slot by name: the data slot fills the table, then the
    // test slot runs once per row. Rename both together, or the rows are no longer found.
    void restPath_data();
    void restPath();
    void responseMapping_data();
    void responseMapping();
    void headers();
    void resumeAfterBackground();
};

void HttpUtilTest::restPath_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("self");
    QTest::addColumn<std::optional<QString>>("expected");
    // Typed as the column is, since Qt Test compares a streamed value's type with the column's; a
    // bare std::nullopt would not match.
    const std::optional<QString> none;
    QTest::newRow("positive") << "/players/info/"
                              << "42" << false << std::optional<QString>("/players/info/42");
    QTest::newRow("zero refused") << "/players/info/"
                                  << "0" << false << none;
    QTest::newRow("zero as self") << "/players/info/"
                                  << "0" << true << std::optional<QString>("/players/info/0");
    // Uses the self rule on purpose: it lets in 0 and nothing below it.
    QTest::newRow("negative") << "/players/info/"
                              << "-3" << true << none;
    QTest::newRow("traversal") << "/players/info/"
                               << "../login/logout" << false << none;
    QTest::newRow("query") << "/players/info/"
                           << "5?x=1" << false << none;
    QTest::newRow("blank around") << "/players/info/"
                                  << " 5" << false << none;
    QTest::newRow("leading zero") << "/players/info/"
                                  << "05" << false << none;
    // Twenty digits, more than a 64-bit integer can hold, so the id must be refused rather than
    // wrapped or clamped.
    QTest::newRow("overflow") << "/players/info/"
                              << "99999999999999999999" << false << none;
    // From here the id is fine and the prefix alone causes the refusal.
    QTest::newRow("prefix not fixed") << "/players/../"
                                      << "5" << false << none;
    QTest::newRow("prefix without slash") << "/players/info"
                                          << "5" << false << none;
}

void HttpUtilTest::restPath() {
    QFETCH(QString, prefix);
    QFETCH(QString, id);
    QFETCH(bool, self);
    QFETCH(std::optional<QString>, expected);
    const auto rule = self ? RestPath::IdRule::selfOrPositive : RestPath::IdRule::positive;
    QCOMPARE(RestPath::withId(prefix, id, rule), expected);
    // The overload taking a parsed id must agree with the text one. Rows with an unparsable id
    // skip this, but both bad-prefix rows reach it with 5 and must be refused here too.
    if (const auto parsed = RestPath::parseId(id, rule)) {
        QCOMPARE(RestPath::withId(prefix, *parsed, rule), expected);
    }
}

void HttpUtilTest::responseMapping_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<Json>("body"); // null: an empty body
    QTest::addColumn<bool>("mapperThrows");
    // Rows wrap their codes in qint64() because a plain int would not match this column's type.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("success");
    QTest::addColumn<Json>("result");
    QTest::addColumn<bool>("newHandshake");

    const Json envelope{{"code", 200}, {"message", "好"}, {"result", {{"a", 1}}}, {"success", true}};
    QTest::newRow("200 envelope") << 200 << envelope << false << qint64(200) << "好" << true << Json{{"a", 1}}
                                  << false;
    QTest::newRow("200 empty") << 200 << Json() << false << qint64(200) << "Success with empty response"
                               << true << Json() << false;
    QTest::newRow("204 empty") << 204 << Json() << false << qint64(204) << "Success with empty response"
                               << true << Json() << false;
    // A body that is not an object has no envelope to unpack, so the whole array becomes the
    // result.
    QTest::newRow("200 list") << 200 << Json{1, 2} << false << qint64(200) << "success" << true << Json{1, 2}
                              << false;
    // HTTP 200 alone does not make a success: with no code in the object, the code reads 0 and the
    // call fails, though its message is kept.
    QTest::newRow("200 object without code")
        << 200 << Json{{"message", "m"}} << false << qint64(0) << "m" << false << Json() << false;
    QTest::newRow("400 envelope, new handshake")
        << 400 << Json{{"code", 400}, {"message", "坏"}, {"success", false}} << false << qint64(400) << "坏"
        << false << Json() << true;
    QTest::newRow("401 with Message") << 401 << Json{{"Message", "走开"}, {"Extras", {{"errorCode", "X"}}}}
                                      << false << qint64(401) << "走开" << false << Json() << false;
    // The body claims success with code 1, yet the HTTP status decides both the outcome and the
    // message.
    QTest::newRow("415") << 415 << Json{{"code", 1}, {"success", true}} << false << qint64(415)
                         << "Unsupported Media Type" << false << Json() << false;
    QTest::newRow("500 without envelope")
        << 500 << Json{{"error", "x"}} << false << qint64(500) << "server_error" << false << Json() << false;
    QTest::newRow("500 empty") << 500 << Json() << false << qint64(500) << "Error with status code: 500"
                               << false << Json() << false;
    QTest::newRow("mapper throws") << 200 << envelope << true << qint64(-1) << "回调处理数据失败: bad result"
                                   << false << Json() << false;
    // Only the fixed start of the message is listed; the rest is the exception's own text.
    QTest::newRow("code field of wrong type")
        << 200 << Json{{"code", "x"}, {"success", true}} << false << qint64(-1)
        << "回调处理数据失败:" << false << Json() << false;
}

void HttpUtilTest::responseMapping() {
    QFETCH(int, status);
    QFETCH(Json, body);
    QFETCH(bool, mapperThrows);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    QFETCH(bool, success);
    QFETCH(Json, result);
    QFETCH(bool, newHandshake);

    Rig rig;
    rig.service.addSealedEndpoint(HttpMethod::Get, QStringLiteral("/t/answer"), [&](const SealedRequest&) {
        // A null body becomes nullopt, so the service sends no body at all instead of the JSON
        // text "null".
        return ServiceReply::raw(status, body.is_null() ? std::nullopt : std::optional<Json>(body));
    });
    auto mapper = [mapperThrows](const Json& j) -> Json {
        if (mapperThrows) {
            throw std::runtime_error("bad result");
        }
        return j;
    };
    // Without a login: the mapping alone is under test here.
    const auto response = runTask(HttpUtil::get(QStringLiteral("/t/answer"), mapper, false));
    QCOMPARE(response.code, code);
    // Compared by prefix, so a row may leave out a variable ending.
    QVERIFY2(response.message.startsWith(message), qPrintable(response.message));
    QCOMPARE(response.success, success);
    // A missing result and a JSON null count as equal here, which lets failure rows expect Json().
    QVERIFY2(response.result.value_or(Json()) == result, response.result.value_or(Json()).dump().c_str());

    // Counted after the first request, so that its own handshake is left out. The second request
    // then shows whether the first answer cost the session: one more handshake in the 400 row,
    // none in the others.
    const int handshakes = rig.count(QStringLiteral("/crypto/handshake"));
    QVERIFY(runTask(HttpUtil::get(QStringLiteral("/t/answer"), &HttpUtil::keepJson, false)).code != -2);
    QCOMPARE(rig.count(QStringLiteral("/crypto/handshake")) - handshakes, newHandshake ? 1 : 0);
}

void HttpUtilTest::headers() {
    Rig rig;
    QList<SealedRequest> seen;
    rig.service.addSealedEndpoint(HttpMethod::Post, QStringLiteral("/t/echo"), [&](const SealedRequest& r) {
        seen << r;
        return ServiceReply::ok(r.body);
    });
    // Stands in for a sign-in: the first post requires a login and takes its bearer value from
    // this stored token.
    runTask(StorageProvider::saveToken(token(QStringLiteral("tok-1"), 30)));

    HttpUtil::PostOptions options;
    // Lower case on purpose: the caller's value must be the one found under "Accept" below.
    options.headers.insert(QStringLiteral("accept"), QStringLiteral("text/plain"));
    const auto response =
        runTask(HttpUtil::post(QStringLiteral("/t/echo"), Json{{"x", 1}}, &HttpUtil::keepJson, options));
    QVERIFY(response.success);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QVERIFY(*response.result == (Json{{"x", 1}}));
    // The token stays stored, so the missing Authorization header on the second request comes from
    // this option alone.
    options.requireLogin = false;
    QVERIFY(runTask(HttpUtil::post(QStringLiteral("/t/echo"), Json{}, &HttpUtil::keepJson, options)).success);

    // A failed compare leaves the test here, before the indexing below could run past the end.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].header("Accept"), QByteArray("text/plain"));
    QCOMPARE(seen[0].header("User-Agent"), QByteArray("viduDuv/1.0 (Qt; Windows)"));
    QCOMPARE(seen[0].header("X-Client-Platform"), QByteArray("Windows"));
    QCOMPARE(seen[0].header("Authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(seen[1].header("Authorization").isEmpty());
}

void HttpUtilTest::resumeAfterBackground() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const auto session = CryptoSessionManager::instance().sessionId();
    // Without this check, two empty session ids would compare equal below and prove nothing.
    QVERIFY(session.has_value());
    // One second under the limit keeps the session, as does an unknown duration; exactly 180000 ms
    // drops it. The dropping call comes last because the others need the session alive.
    HttpUtil::prepareForResumeAfterBackground(179000);
    QCOMPARE(CryptoSessionManager::instance().sessionId(), session);
    HttpUtil::prepareForResumeAfterBackground(std::nullopt);
    QCOMPARE(CryptoSessionManager::instance().sessionId(), session);
    HttpUtil::prepareForResumeAfterBackground(180000);
    QVERIFY(!CryptoSessionManager::instance().sessionId().has_value());
}

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
PELORA_TEST_GUILESS_MAIN(HttpUtilTest)
#include "http_util_test.moc"

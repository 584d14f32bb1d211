// The REST client's rules in isolation: id paths, the token's user id, the answer mapping table (against
// scripted endpoints of the local service) and the renewal by user id with its candidates, passes and waits.

#include "local_service/service_reply.h"
#include "rest_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace resttest;
using localsvc::HttpMethod;
using localsvc::SealedRequest;
using localsvc::ServiceReply;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Json)

class HttpUtilTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restPath_data();
    void restPath();
    void userIdFromToken_data();
    void userIdFromToken();
    void responseMapping_data();
    void responseMapping();
    void headers();
    void authIdCandidates_data();
    void authIdCandidates();
    void networkWaitBeforeRenewal_data();
    void networkWaitBeforeRenewal();
    void resumeAfterBackground();
};

namespace {

QString jwt(const Json& payload) {
    const QByteArray body = QByteArray::fromStdString(payload.dump())
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(body) + QStringLiteral(".sig");
}

TokenModel token(const QString& access, int minutes) {
    TokenModel t;
    t.accessToken = access;
    t.expiresIn = minutes;
    t.refreshToken = QStringLiteral("refresh-1");
    return t;
}

PlayerinfoModel user(qint64 id) {
    return PlayerinfoModel::fromJson(Json{
        {"id", id}, {"account", "ben"}, {"gender", 1}, {"status", 1}, {"regTimer", "2025-01-02T03:04:05Z"}});
}

} // namespace

void HttpUtilTest::restPath_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("self");
    QTest::addColumn<std::optional<QString>>("expected");
    const std::optional<QString> none;
    QTest::newRow("positive") << "/players/info/"
                              << "42" << false << std::optional<QString>("/players/info/42");
    QTest::newRow("zero refused") << "/players/info/"
                                  << "0" << false << none;
    QTest::newRow("zero as self") << "/players/info/"
                                  << "0" << true << std::optional<QString>("/players/info/0");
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
    QTest::newRow("overflow") << "/players/info/"
                              << "99999999999999999999" << false << none;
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
    if (const auto parsed = RestPath::parseId(id, rule)) {
        QCOMPARE(RestPath::withId(prefix, *parsed, rule), expected);
    }
}

void HttpUtilTest::userIdFromToken_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<std::optional<QString>>("expected");
    const std::optional<QString> none;
    QTest::newRow("UserId text") << jwt({{"UserId", "7"}}) << std::optional<QString>("7");
    QTest::newRow("userId integer") << jwt({{"userId", 12}}) << std::optional<QString>("12");
    QTest::newRow("UserId before userId")
        << jwt({{"userId", 3}, {"UserId", 4}}) << std::optional<QString>("4");
    QTest::newRow("trimmed digits") << jwt({{"UserId", " 15 "}}) << std::optional<QString>("15");
    QTest::newRow("zero") << jwt({{"UserId", "0"}}) << none;
    QTest::newRow("negative") << jwt({{"UserId", -5}}) << none;
    QTest::newRow("not digits") << jwt({{"UserId", "7a"}}) << none;
    QTest::newRow("no id") << jwt({{"sub", "x"}}) << none;
    QTest::newRow("one part") << QStringLiteral("abc") << none;
    QTest::newRow("bad base64 length") << QStringLiteral("a.bcdef.c") << none;
    QTest::newRow("payload not json") << QStringLiteral("a.bm90IGpzb24.c") << none;
    QTest::newRow("empty") << QString() << none;
}

void HttpUtilTest::userIdFromToken() {
    QFETCH(QString, token);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(HttpUtil::userIdFromStoredJwt(token), expected);
}

void HttpUtilTest::responseMapping_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<Json>("body"); // null: an empty body
    QTest::addColumn<bool>("mapperThrows");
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
    QTest::newRow("200 list") << 200 << Json{1, 2} << false << qint64(200) << "success" << true << Json{1, 2}
                              << false;
    QTest::newRow("200 object without code")
        << 200 << Json{{"message", "m"}} << false << qint64(0) << "m" << false << Json() << false;
    QTest::newRow("400 envelope, new handshake")
        << 400 << Json{{"code", 400}, {"message", "坏"}, {"success", false}} << false << qint64(400) << "坏"
        << false << Json() << true;
    QTest::newRow("401 with Message") << 401 << Json{{"Message", "走开"}, {"Extras", {{"errorCode", "X"}}}}
                                      << false << qint64(401) << "走开" << false << Json() << false;
    QTest::newRow("415") << 415 << Json{{"code", 1}, {"success", true}} << false << qint64(415)
                         << "Unsupported Media Type" << false << Json() << false;
    QTest::newRow("500 without envelope")
        << 500 << Json{{"error", "x"}} << false << qint64(500) << "server_error" << false << Json() << false;
    QTest::newRow("500 empty") << 500 << Json() << false << qint64(500) << "Error with status code: 500"
                               << false << Json() << false;
    QTest::newRow("mapper throws") << 200 << envelope << true << qint64(-1) << "回调处理数据失败: bad result"
                                   << false << Json() << false;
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
    QVERIFY2(response.message.startsWith(message), qPrintable(response.message));
    QCOMPARE(response.success, success);
    QVERIFY2(response.result.value_or(Json()) == result, response.result.value_or(Json()).dump().c_str());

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
    runTask(StorageProvider::saveToken(token(QStringLiteral("tok-1"), 30)));

    HttpUtil::PostOptions options;
    options.headers.insert(QStringLiteral("accept"), QStringLiteral("text/plain"));
    const auto response =
        runTask(HttpUtil::post(QStringLiteral("/t/echo"), Json{{"x", 1}}, &HttpUtil::keepJson, options));
    QVERIFY(response.success);
    QVERIFY(*response.result == (Json{{"x", 1}}));
    options.requireLogin = false;
    QVERIFY(runTask(HttpUtil::post(QStringLiteral("/t/echo"), Json{}, &HttpUtil::keepJson, options)).success);

    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].header("Accept"), QByteArray("text/plain"));
    QCOMPARE(seen[0].header("User-Agent"), QByteArray("viduDuv/1.0 (Qt; Windows)"));
    QCOMPARE(seen[0].header("X-Client-Platform"), QByteArray("Windows"));
    QCOMPARE(seen[0].header("Authorization"), QByteArray("Bearer tok-1"));
    QVERIFY(seen[1].header("Authorization").isEmpty());
}

// Token names user 7, the stored user is 9. "/login/refresh" refuses, so the renewal goes by user id.
void HttpUtilTest::authIdCandidates_data() {
    QTest::addColumn<bool>("tokenNamesUser");
    QTest::addColumn<QStringList>("script"); // answers in order: ok, expired, replaced, plain, busy
    QTest::addColumn<QList<qint64>>("tried");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("expired for 7, then 9")
        << true << QStringList{"expired", "ok"} << QList<qint64>{7, 9} << true << QString() << false;
    QTest::newRow("plain refusal: 7 only, in both passes")
        << true << QStringList{"plain", "plain"} << QList<qint64>{7, 7} << false << "不对" << false;
    QTest::newRow("no id in token: 9 only")
        << false << QStringList{"ok"} << QList<qint64>{9} << true << QString() << false;
    QTest::newRow("both expired: local session kept")
        << true << QStringList{"expired", "expired"} << QList<qint64>{7, 9} << false
        << "登录已过期，请重新登录" << false;
    QTest::newRow("busy: second pass on a fresh session")
        << true << QStringList{"busy", "ok"} << QList<qint64>{7, 7} << true << QString() << false;
    QTest::newRow("replaced: signed out")
        << true << QStringList{"replaced"} << QList<qint64>{7} << false << "LoginSessionReplaced" << true;
}

void HttpUtilTest::authIdCandidates() {
    QFETCH(bool, tokenNamesUser);
    QFETCH(QStringList, script);
    QFETCH(QList<qint64>, tried);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(bool, signedOut);

    Rig rig;
    QSignalSpy forced(&SessionRevocation::instance(), &SessionRevocation::forcedLogout);
    QList<qint64> ids;
    QStringList handshakeSessions;
    rig.service.addSealedEndpoint(HttpMethod::Post, QStringLiteral("/login/refresh"),
                                  [](const SealedRequest&) { return ServiceReply::unauthorized(); });
    rig.service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/login/authid"), [&](const SealedRequest& r) {
            ids << r.body["userId"].get<qint64>();
            handshakeSessions << r.sessionId;
            const QString next = script.isEmpty() ? QStringLiteral("plain") : script.takeFirst();
            if (next == QLatin1String("ok")) {
                return ServiceReply::ok(
                    Json{{"accessToken", "renewed"}, {"refreshToken", "refresh-2"}, {"expiresIn", 60}});
            }
            if (next == QLatin1String("expired")) {
                return ServiceReply::loginSessionExpired();
            }
            if (next == QLatin1String("replaced")) {
                return ServiceReply::loginSessionReplaced();
            }
            if (next == QLatin1String("busy")) {
                return ServiceReply::busy();
            }
            return ServiceReply::unauthorized(QStringLiteral("不对"));
        });
    const QString access = tokenNamesUser ? jwt({{"UserId", "7"}}) : jwt({{"sub", "x"}});
    runTask(StorageProvider::saveToken(token(access, 2))); // valid, expiring within 3 minutes
    StorageProvider::savePlayerInfo(user(9));

    TaskProbe<TokenEnsureResult> renewal(HttpUtil::ensureValidToken());
    QVERIFY(driveUntilDone(renewal, rig.clock.clock(), 50));
    QCOMPARE(renewal.value(), (TokenEnsureResult{ok, ok}));
    QCOMPARE(ids, tried);
    if (tried.size() == 2 && tried[0] == tried[1]) {
        QVERIFY(handshakeSessions[0] != handshakeSessions[1]); // the second pass runs on a fresh session
    }
    QCOMPARE(HttpUtil::sessionFlags().lastRenewFailureMessage.value_or(QString()), message);
    QVERIFY(waitFor([&] { return forced.count() == (signedOut ? 1 : 0); }, 2000));
    QCOMPARE(HttpUtil::sessionRevoked(), signedOut);
    QCOMPARE(StorageProvider::getPlayerInfo().has_value(), !signedOut);
    if (ok) {
        QCOMPARE(rig.secrets->readNow(QString::fromLatin1(StorageProvider::userTokenKey)).value,
                 QStringLiteral("renewed"));
    }
}

// A renewal that finds no valid token waits for the network up to 20 s before it sends anything.
void HttpUtilTest::networkWaitBeforeRenewal_data() {
    QTest::addColumn<qint64>("downForMs");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("down 10 s: waits, then renews") << qint64(10000) << true;
    QTest::newRow("down 25 s: gives up without a request") << qint64(25000) << false;
}

void HttpUtilTest::networkWaitBeforeRenewal() {
    QFETCH(qint64, downForMs);
    QFETCH(bool, renewed);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.clock->advance(121 * kMinuteMs);
    rig.connectivity.setState(Connectivity::State::disconnected);
    const int before =
        rig.count(QStringLiteral("/login/refresh")) + rig.count(QStringLiteral("/login/authid"));

    TaskProbe<TokenEnsureResult> renewal(HttpUtil::ensureValidToken());
    const qint64 start = rig.clock->nowMs();
    while (!renewal.isDone() && rig.clock->nowMs() - start < downForMs) {
        QTest::qWait(1);
        rig.clock->advance(500);
    }
    rig.connectivity.setState(Connectivity::State::connected);
    QVERIFY(driveUntilDone(renewal, rig.clock.clock()));
    QCOMPARE(renewal.value(), (TokenEnsureResult{renewed, renewed}));
    const int after =
        rig.count(QStringLiteral("/login/refresh")) + rig.count(QStringLiteral("/login/authid"));
    QCOMPARE(after - before, renewed ? 1 : 0);
    QCOMPARE(HttpUtil::sessionFlags().lastRenewFailureTransient, !renewed);
    QVERIFY(!HttpUtil::sessionRevoked());
    QVERIFY(StorageProvider::getPlayerInfo().has_value());
}

void HttpUtilTest::resumeAfterBackground() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const auto session = CryptoSessionManager::instance().sessionId();
    QVERIFY(session.has_value());
    HttpUtil::prepareForResumeAfterBackground(179000);
    QCOMPARE(CryptoSessionManager::instance().sessionId(), session);
    HttpUtil::prepareForResumeAfterBackground(std::nullopt);
    QCOMPARE(CryptoSessionManager::instance().sessionId(), session);
    HttpUtil::prepareForResumeAfterBackground(180000);
    QVERIFY(!CryptoSessionManager::instance().sessionId().has_value());
}

QTEST_GUILESS_MAIN(HttpUtilTest)
#include "http_util_test.moc"

// Sign-in, token renewal, sign-out, the signed-in user's record and the upload configuration of the local
// service, seen only through sealed HTTP as a client sees them.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "support/log_capture.h"
#include "support/service_test_client.h"
#include "support/shared_metatypes.h"

#include <QDateTime>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <memory>
#include <optional>

using localsvc::LocalService;
using localsvc::ServiceReply;
using localsvc::StateStore;

using namespace svctest;

namespace {

// Lifetimes are set in minutes and the service clock runs in milliseconds, so a lifetime of 45
// becomes 45 * 60000 = 2700000 ms.
constexpr qint64 kMinuteMs = 60000;
const QString kDeviceA = QStringLiteral("desktop:0b5c7a8e-4f5d-4c3e-9a2b-1d0e6f7a8b9c");
const QString kDeviceB = QStringLiteral("desktop:6f1e2d3c-4b5a-4968-8776-655443322110");
// Compared in full with the service's message. Replies with and without the LoginSessionExpired
// code both carry this text, so the message alone does not tell them apart; the extras do.
const QString kExpiredText = QStringLiteral("登录已过期，请重新登录");
// The message that goes with the LoginSessionReplaced code, met by the tokens of a session that a
// sign-in on another device has pushed out.
const QString kReplacedText = QStringLiteral("您的账号已在其他设备登录，请重新登录");

// Two users whose ids and passwords the tests rely on: ann is 1 with "ann-pw", ben is 2 with
// "ben-pw". Changing an id here breaks the literal ids used throughout, such as activeSession(1)
// and the check that a newly registered user gets an id above 2.
Json loginSeed() {
    auto user = [](qint64 id, const char* account) {
        return Json{{"account", account},
                    {"password", std::string(account) + "-pw"},
                    {"user",
                     {{"id", id},
                      {"nickName", std::string("Nick ") + account},
                      {"email", std::string(account) + "@test.invalid"},
                      {"gender", 1},
                      {"mobile", "1380000000" + std::to_string(id)},
                      {"money", 12.5},
                      {"lockedMoney", 1.0},
                      {"regTimer", "2025-01-02T03:04:05Z"},
                      {"permission", "1,2"},
                      {"status", 1}}}};
    };
    // The inner braces become a JSON array because their elements are objects; a list made up of
    // pairs that start with a string would become an object instead.
    return Json{{"users", {user(1, "ann"), user(2, "ben")}}};
}

// The payload of a JWT-shaped token, or null.
Json jwtPayload(const QString& token) {
    // The signature part is not verified; the token is merely split to reach its middle part.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return nullptr;
    }
    // JWT parts use the URL alphabet of Base64. With the abort flag a bad character makes the
    // conversion fail, where the default would skip it and decode the rest.
    const auto bytes = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Undecodable Base64 gives null. Bytes that are not JSON give a discarded value, since the
    // last argument turns parse exceptions off.
    return bytes ? Json::parse((*bytes).toStdString(), nullptr, false) : Json();
}

// One answer as the tests look at it. The accessors can be called on any answer, because
// contains() is false for whatever is not a JSON object, the discarded value included.
struct Reply {
    int status = 0;
    bool sealed = false;
    Json json; // the opened body; discarded when it could not be opened or read

    QString message() const { return json.contains("message") ? str(json["message"]) : QString(); }
    // An absent field and an explicit null both come back as null, which is why tests compare with
    // Json() to say that there is no error code.
    Json extras() const { return json.contains("extras") ? json["extras"] : Json(); }
    Json result() const { return json.contains("result") ? json["result"] : Json(); }
};

// The credentials of one login session. The access and refresh tokens change with a renewal, while
// the nonce stays the same for as long as the session lasts.
struct Tokens {
    QString access;
    QString refresh;
    QString nonce;
};

// A refused sign-in has no result object and gives three empty strings; call() then sends no
// Authorization header for such a token. A result that is an object must hold all three keys,
// because indexing a const Json with a missing key is undefined.
Tokens tokensOf(const Reply& reply) {
    const Json result = reply.result();
    if (!result.is_object()) {
        return {};
    }
    return {str(result["accessToken"]), str(result["refreshToken"]), str(result["sessionNonce"])};
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so every
// row starts with a new service, a new handshake and no login session. Tests change the service
// directly through m_service and observe the effect through call().
class TestLocalServiceLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void signIn_data();
    void signIn();
    void playerInfo_data();
    void playerInfo();
    void expiredAccessToken_data();
    void expiredAccessToken();
    void refreshRotation();
    void refreshRefusals_data();
    void refreshRefusals();
    void authIdRenewal_data();
    void authIdRenewal();
    void replacedSession_data();
    void replacedSession();
    void logout_data();
    void logout();
    void forcedUnauthorized();
    void busyRenewals();
    void uploadConfig();
    void captcha();
    void registration_data();
    void registration();
    void startUpContent();
    void demoUsersSignIn();
    void nodeClientSignIn();
    void noSecretsLogged();

private:
    Reply call(const QByteArray& method, const QString& path, const std::optional<Json>& body,
               const QString& token = {});
    Reply signIn(const QString& account, const QString& password, const QString& device = kDeviceA);
    // The default id "0" stands for the caller, so info(token) doubles as the check whether an
    // access token is still accepted.
    Reply info(const QString& token, const QString& id = QStringLiteral("0"));
    // Takes an access token, not a refresh token: this route is proved by the bearer header and
    // has no body. Renewal by refresh token goes through authId().
    Reply refresh(const QString& token) {
        return call("POST", QStringLiteral("/login/refresh"), std::nullopt, token);
    }
    // Sends no bearer header; the refresh token in the body is the proof.
    Reply authId(const Json& body) { return call("POST", QStringLiteral("/login/authid"), body); }
    Json authIdBody(qint64 userId, const QString& account, const QString& refreshToken,
                    const QString& device = kDeviceA) const;
    void useService(StateStore state);

    // Holds the server side in the same process, which lets tests compare what the client received
    // with the session and user records kept by the service.
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    // Belongs to the handshake made with the current m_service. Its key opens the sealed replies,
    // so it has to be renewed whenever the service is replaced.
    ClientSession m_session;
    qint64 m_now = 0; // the service's clock
};

// Starts a service on the given state and makes it the one that call() talks to. It may be called
// again within a test to swap the state. A failing QVERIFY leaves just this function, so a caller
// that goes on must check for failure itself.
void TestLocalServiceLogin::useService(StateStore state) {
    m_service = std::make_unique<LocalService>(std::move(state));
    // Port 0 lets the system pick a free port, so the origin is worth reading after this line and
    // not before.
    QVERIFY(m_service->listen(0));
    m_now = QDateTime::currentMSecsSinceEpoch();
    // The lambda reads m_now on each call, so a test moves the service's time by changing the
    // member. Between such changes time stands still, which makes exact comparisons of expiry
    // times possible.
    m_service->logins().setClock([this] { return m_now; });
    // Needs a listening service and an existing m_nam; the calls that follow are sealed with the
    // session agreed here.
    handshakeOn(*m_nam, m_service->origin(), QStringLiteral("/chatapi"), m_session);
}

// The network manager comes first because useService() dereferences it for the handshake.
void TestLocalServiceLogin::init() {
    m_nam = std::make_unique<QNetworkAccessManager>();
    useService(StateStore::fromJson(loginSeed()));
}

// The client goes before the server, so its connections are closed while the service they lead to
// still exists.
void TestLocalServiceLogin::cleanup() {
    m_nam.reset();
    m_service.reset();
}

// Sends one sealed request and unpacks the answer. Paths are given without the /chatapi prefix,
// whereas the knobs of the service name the same routes with it. A body of nullopt differs from an
// empty object: the first sends no JSON at all.
Reply TestLocalServiceLogin::call(const QByteArray& method, const QString& path,
                                  const std::optional<Json>& body, const QString& token) {
    Headers extra;
    // An empty token leaves the header out altogether, which is how the tests express a request
    // without credentials.
    if (!token.isEmpty()) {
        extra.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    }
    const HttpResult http = sealedHttpCall(*m_nam, m_service->origin(), m_session, method, path, body, extra);
    Reply reply;
    reply.status = http.status;
    reply.sealed = http.header("X-Enc") == "1";
    // The response header decides how the body is read, so an unsealed answer is still readable
    // here. Tests for which sealing matters have to check reply.sealed themselves.
    if (reply.sealed) {
        const std::optional<Json> opened = openEnvelope(m_session.key, http.json());
        // A body that cannot be opened becomes the discarded value, which stays distinct from a
        // genuine JSON null.
        reply.json = opened ? *opened : Json(Json::value_t::discarded);
    } else {
        reply.json = http.json();
    }
    return reply;
}

Reply TestLocalServiceLogin::signIn(const QString& account, const QString& password, const QString& device) {
    const Json body{{"account", account.toStdString()},
                    {"password", password.toStdString()},
                    {"loginDevice", device.toStdString()}};
    return call("POST", QStringLiteral("/login/auth"), body);
}

// The id is appended as it stands, without escaping, so a caller can pass a query along:
// "0?userId=2" requests /players/info/0 with userId=2.
Reply TestLocalServiceLogin::info(const QString& token, const QString& id) {
    return call("GET", QStringLiteral("/players/info/") + id, std::nullopt, token);
}

// Builds a body that renews the session if the arguments match it. Tests for refusals start from
// this and spoil a single aspect.
Json TestLocalServiceLogin::authIdBody(qint64 userId, const QString& account, const QString& refreshToken,
                                       const QString& device) const {
    return Json{{"userId", userId},
                {"account", account.toStdString()},
                {"loginDevice", device.toStdString()},
                {"refreshToken", refreshToken.toStdString()}};
}

void TestLocalServiceLogin::signIn_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("refusal"); // empty: the sign-in succeeds
    QTest::newRow("right password") << "ann"
                                    << "ann-pw"
                                    << "";
    // The password is a real one, but of another account, so the row fails if the service checks
    // passwords without regard to the account.
    QTest::newRow("wrong password") << "ann"
                                    << "ben-pw"
                                    << "账号或密码错误";
    // The blank counts: passwords are compared as sent, unlike account names at registration,
    // which are trimmed.
    QTest::newRow("password with a trailing blank") << "ann"
                                                    << "ann-pw "
                                                    << "账号或密码错误";
    // Same text as for a wrong password, so the answer does not reveal whether an account exists.
    QTest::newRow("unknown account") << "zed"
                                     << "ann-pw"
                                     << "账号或密码错误";
    // Missing input has a text of its own and is not reported as a wrong password.
    QTest::newRow("empty password") << "ann"
                                    << ""
                                    << "请输入账号和密码";
}

void TestLocalServiceLogin::signIn() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, refusal);
    // Set before signing in, since the lifetime in force at that moment shows up twice below: as
    // 45 in expiresIn and as m_now + 2700000 ms in the stored session.
    m_service->logins().setAccessLifetimeMinutes(45);
    const Reply reply = signIn(account, password);

    // Refusals are ordinary answers: a 401 would send the client into token renewal.
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.sealed);
    if (!refusal.isEmpty()) {
        JSON_COMPARE(reply.json["success"], Json(false));
        JSON_COMPARE(reply.json["code"], Json(400));
        QCOMPARE(reply.message(), refusal);
        QVERIFY(reply.result().is_null());
        // A refused attempt must leave no session behind. User 1 is the one to look at, as all but
        // the unknown account row try to sign in as ann.
        QVERIFY(!m_service->logins().activeSession(1));
        return;
    }
    JSON_COMPARE(reply.json["code"], Json(200));
    JSON_COMPARE(reply.json["success"], Json(true));
    const Json result = reply.result();
    // The comparison covers the order as well as the set of keys. Sorted keys would put expiresIn
    // second, so Json has to keep members in the order in which they arrived. An additional key in
    // the result fails the test too.
    QCOMPARE(QStringList({"accessToken", "refreshToken", "expiresIn", "sessionNonce"}), [&result] {
        QStringList keys;
        for (const auto& item : result.items()) {
            keys << QString::fromStdString(item.key());
        }
        return keys;
    }());
    // The unit is minutes, not seconds.
    JSON_COMPARE(result["expiresIn"], Json(45));
    const Tokens tokens = tokensOf(reply);
    QVERIFY(!tokens.refresh.isEmpty() && !tokens.nonce.isEmpty());
    // The access token's payload names the user, as clients read it to order their renewal attempts.
    JSON_COMPARE(jwtPayload(tokens.access)["UserId"], Json("1"));

    // Looks at the service's own record, to show that the tokens sent to the client are the ones
    // it will accept later.
    const auto session = m_service->logins().activeSession(1);
    QVERIFY(session);
    QCOMPARE(session->accessToken, tokens.access);
    QCOMPARE(session->refreshToken, tokens.refresh);
    // Exact equality works because m_now has not moved since the sign-in.
    QCOMPARE(session->accessExpiresAtMs, m_now + 45 * kMinuteMs);
    QCOMPARE(session->device, kDeviceA);
}

void TestLocalServiceLogin::playerInfo_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("expectedId"); // 0: refused with `code`
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("ownRecord");
    QTest::newRow("0 is the caller") << "0" << qint64(1) << 200 << true;
    QTest::newRow("own id") << "1" << qint64(1) << 200 << true;
    // The id in the path decides; the query parameter must not redirect the request to user 2.
    QTest::newRow("a query naming someone else") << "0?userId=2" << qint64(1) << 200 << true;
    QTest::newRow("another user") << "2" << qint64(2) << 200 << false;
    // For this row and the next the code is in the JSON body while the HTTP status stays 200, as
    // the test checks for all rows.
    QTest::newRow("unknown user") << "99" << qint64(0) << 404 << false;
    QTest::newRow("not a number") << "me" << qint64(0) << 400 << false;
}

void TestLocalServiceLogin::playerInfo() {
    QFETCH(QString, path);
    QFETCH(qint64, expectedId);
    QFETCH(int, code);
    QFETCH(bool, ownRecord);
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const Reply reply = info(ann.access, path);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.sealed);
    JSON_COMPARE(reply.json["code"], Json(code));
    if (expectedId == 0) {
        JSON_COMPARE(reply.json["success"], Json(false));
        return;
    }
    const Json user = reply.result();
    JSON_COMPARE(user["id"], Json(expectedId));
    // The expected record comes from the service's state and not from loginSeed(), because the
    // profile also carries the account, which the seed keeps outside its "user" part. The pointer
    // is valid since rows with a non-zero expectedId name seeded users.
    const Json seeded = m_service->state().user(expectedId)->profile;
    if (ownRecord) {
        // The caller's own record must match as a whole, private fields included, with nothing
        // added.
        JSON_COMPARE(user, seeded);
    } else {
        // Someone else's contact details and balances stay private; the rest is the record as seeded.
        for (const char* key : {"email", "mobile", "money", "lockedMoney"}) {
            QVERIFY2(!user.contains(key), key);
        }
        for (const char* key : {"account", "nickName", "gender", "regTimer", "status", "permission"}) {
            JSON_COMPARE(user[key], seeded[key]);
        }
    }
}

void TestLocalServiceLogin::expiredAccessToken_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expired");
    // Together with the next row this pins the boundary: a token is valid strictly before its
    // expiry time and refused from that very millisecond on.
    QTest::newRow("one ms before the expiry") << "clock" << false;
    QTest::newRow("at the expiry") << "clock" << true;
    QTest::newRow("lifetime 0") << "lifetime 0" << true;
    QTest::newRow("expired on demand") << "knob" << true;
}

void TestLocalServiceLogin::expiredAccessToken() {
    QFETCH(QString, how);
    QFETCH(bool, expired);
    // Has to precede the sign-in, because the expiry is fixed when the token is issued. With
    // lifetime 0 it equals the current time, and as the clock stands still the token is already
    // expired at its first use.
    if (how == QLatin1String("lifetime 0")) {
        m_service->logins().setAccessLifetimeMinutes(0);
    }
    const Reply signedIn = signIn(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    const Tokens ann = tokensOf(signedIn);
    if (how == QLatin1String("clock")) {
        // With a lifetime of 30 minutes, for example, the clock moves by 1800000 ms for the
        // expired row and by 1799999 ms for the valid one.
        m_now += m_service->logins().accessLifetimeMinutes() * kMinuteMs - (expired ? 0 : 1);
    } else if (how == QLatin1String("knob")) {
        // The check makes sure that there was a session to act on; otherwise the row would go on
        // without having expired anything.
        QVERIFY(m_service->logins().expireAccessToken(1));
    }

    // Two routes that need a signed-in user, so that the same answer is shown to hold beyond a
    // single handler.
    for (const QString& path : {QStringLiteral("/players/info/0"), QStringLiteral("/home/uploadConfig")}) {
        const Reply reply = call("GET", path, std::nullopt, ann.access);
        if (!expired) {
            QCOMPARE(reply.status, 200);
            continue;
        }
        // In contrast to a refused sign-in this is a real HTTP 401, and the error code in the
        // extras tells the client that the session can be renewed.
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.sealed);
        JSON_COMPARE(reply.json["code"], Json(401));
        JSON_COMPARE(reply.json["success"], Json(false));
        QCOMPARE(reply.message(), kExpiredText);
        JSON_COMPARE(reply.extras(), Json({{"errorCode", "LoginSessionExpired"}}));
    }
}

// Follows one session through two renewals, first by access token and then by refresh token, and
// tries the outdated tokens in between. The steps build on each other: refused attempts in the
// middle must leave the second pair of tokens usable for the last step.
void TestLocalServiceLogin::refreshRotation() {
    const Tokens first = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // Refresh accepts the session's latest access token even after it expired.
    m_now += m_service->logins().accessLifetimeMinutes() * kMinuteMs + 1;
    // Confirms that the token really is expired for ordinary requests before it is used to
    // refresh.
    QCOMPARE(info(first.access).status, 401);

    const Reply renewed = refresh(first.access);
    QCOMPARE(renewed.status, 200);
    JSON_COMPARE(renewed.json["success"], Json(true));
    const Tokens second = tokensOf(renewed);
    QVERIFY(second.access != first.access);
    QVERIFY(second.refresh != first.refresh);
    QCOMPARE(second.nonce, first.nonce); // the same login session
    JSON_COMPARE(renewed.result()["expiresIn"], Json(m_service->logins().accessLifetimeMinutes()));
    QCOMPARE(m_service->logins().refreshCount(), 1);
    QCOMPARE(m_service->logins().activeSession(1)->accessToken, second.access);
    // The clock is still past the first token's expiry, so this also shows that the new token's
    // lifetime counts from the renewal.
    QCOMPARE(info(second.access).status, 200);

    // The old refresh token stops working at once; the new one renews.
    const Reply oldRefresh = authId(authIdBody(1, QStringLiteral("ann"), first.refresh));
    QCOMPARE(oldRefresh.status, 401);
    JSON_COMPARE(oldRefresh.extras(), Json({{"errorCode", "LoginSessionExpired"}}));
    // An older access token no longer proves the session.
    const Reply oldAccess = refresh(first.access);
    QCOMPARE(oldAccess.status, 401);
    // The two outdated tokens are refused differently: the refresh token with LoginSessionExpired,
    // the access token without a code.
    QVERIFY(oldAccess.extras().is_null());
    // Still 1 from the successful refresh; refused attempts do not count.
    QCOMPARE(m_service->logins().refreshCount(), 1);

    const Reply third = authId(authIdBody(1, QStringLiteral("ann"), second.refresh));
    JSON_COMPARE(third.json["success"], Json(true));
    QCOMPARE(tokensOf(third).nonce, first.nonce);
    // Renewals through /login/authid have their own counter, separate from refreshCount().
    QCOMPARE(m_service->logins().renewCount(), 1);
}

void TestLocalServiceLogin::refreshRefusals_data() {
    QTest::addColumn<QString>("token"); // what is sent in place of ann's current access token
    QTest::addColumn<QString>("errorCode");
    QTest::newRow("no token") << "none"
                              << "";
    QTest::newRow("a token never issued") << "foreign"
                                          << "";
    QTest::newRow("a token outside any login session") << "test token"
                                                       << "";
    QTest::newRow("the refresh token's lifetime passed") << "refresh expired"
                                                         << "LoginSessionExpired";
}

void TestLocalServiceLogin::refreshRefusals() {
    QFETCH(QString, token);
    QFETCH(QString, errorCode);
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QString sent = ann.access;
    if (token == QLatin1String("none")) {
        sent.clear();
    } else if (token == QLatin1String("foreign")) {
        // Has the three dot-separated parts of a real token, so it is refused for being unknown to
        // the service and not for its shape.
        sent = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJVc2VySWQiOiIxIn0.c2ln");
    } else if (token == QLatin1String("test token")) {
        // Issued by the state store and not by the login service, so it names user 1 without
        // belonging to a login session that could be refreshed.
        sent = m_service->state().issueToken(1);
    } else {
        // Moves the clock exactly to the end of the refresh lifetime, which already counts as
        // passed. The access token sent is still the session's latest one, so the age of the
        // session is the sole reason for refusal.
        m_now += m_service->logins().refreshLifetimeMinutes() * kMinuteMs;
    }
    const Reply reply = refresh(sent);
    QCOMPARE(reply.status, 401);
    JSON_COMPARE(reply.json["code"], Json(401));
    QCOMPARE(reply.message(), kExpiredText);
    JSON_COMPARE(reply.extras(),
                 errorCode.isEmpty() ? Json() : Json({{"errorCode", errorCode.toStdString()}}));
    QCOMPARE(m_service->logins().refreshCount(), 0);
    // The session stays on record with its tokens unchanged, even in the row where its refresh
    // lifetime has passed: expiry makes it unusable but does not remove it.
    QCOMPARE(m_service->logins().activeSession(1)->accessToken, ann.access);
}

void TestLocalServiceLogin::authIdRenewal_data() {
    QTest::addColumn<Json>("change"); // fields replaced in a body that would renew ann's session
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorCode"); // empty: none
    QTest::addColumn<bool>("renews");
    QTest::newRow("renews") << Json::object() << 200 << "" << true;
    // Clients may send the id as text or as a number, and both renew.
    QTest::newRow("user id as text") << Json{{"userId", "1"}} << 200 << "" << true;
    QTest::newRow("device in upper case")
        << Json{{"loginDevice", kDeviceA.toUpper().toStdString()}} << 200 << "" << true;
    // A candidate id the refresh token does not belong to: expired, so a client tries its next candidate.
    QTest::newRow("another user's id")
        << Json{{"userId", 2}, {"account", "ben"}} << 401 << "LoginSessionExpired" << false;
    QTest::newRow("unknown refresh token")
        << Json{{"refreshToken", "nope"}} << 401 << "LoginSessionExpired" << false;
    // The refresh token is right but the device is not. This and the next row get a 401 without a
    // code, unlike a token that does not belong to the user id.
    QTest::newRow("another device") << Json{{"loginDevice", kDeviceB.toStdString()}} << 401 << "" << false;
    QTest::newRow("another account") << Json{{"account", "ben"}} << 401 << "" << false;
    // Incomplete input is an ordinary refusal with HTTP 200, in this row and the next, and not a
    // 401.
    QTest::newRow("no refresh token") << Json{{"refreshToken", ""}} << 200 << "" << false;
    QTest::newRow("no user id") << Json{{"userId", 0}} << 200 << "" << false;
    // "_advance" is an instruction to the test, not a field: the loop in authIdRenewal() moves the
    // clock for it and does not put it into the body.
    QTest::newRow("refresh lifetime passed")
        << Json{{"_advance", true}} << 401 << "LoginSessionExpired" << false;
}

void TestLocalServiceLogin::authIdRenewal() {
    QFETCH(Json, change);
    QFETCH(int, status);
    QFETCH(QString, errorCode);
    QFETCH(bool, renews);
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    Json body = authIdBody(1, QStringLiteral("ann"), ann.refresh);
    // Starts from a valid body and overwrites the named fields. An empty change leaves it valid,
    // which is the plain renewal row.
    for (const auto& item : change.items()) {
        if (item.key() == "_advance") {
            m_now += m_service->logins().refreshLifetimeMinutes() * kMinuteMs;
        } else {
            body[item.key()] = item.value();
        }
    }
    // The access token, expired or not, may ride along; it proves nothing here.
    const Reply reply = call("POST", QStringLiteral("/login/authid"), body, ann.access);
    QCOMPARE(reply.status, status);
    QVERIFY(reply.sealed);
    JSON_COMPARE(reply.extras(),
                 errorCode.isEmpty() ? Json() : Json({{"errorCode", errorCode.toStdString()}}));
    JSON_COMPARE(reply.json["success"], Json(renews));
    QCOMPARE(m_service->logins().renewCount(), renews ? 1 : 0);
    if (!renews) {
        // After a refusal the old refresh token must still be the current one, or a client with a
        // mistaken first try would be locked out of its session.
        QCOMPARE(m_service->logins().activeSession(1)->refreshToken, ann.refresh);
        return;
    }
    const Tokens renewed = tokensOf(reply);
    QVERIFY(renewed.refresh != ann.refresh);
    QCOMPARE(renewed.nonce, ann.nonce);
    // The renewed access token is put to use at once, and it must still lead to ann.
    JSON_COMPARE(info(renewed.access).result()["id"], Json(1));
}

void TestLocalServiceLogin::replacedSession_data() {
    QTest::addColumn<QString>("secondDevice");
    QTest::addColumn<QString>("errorCode"); // what the older session's tokens meet
    QTest::newRow("another device") << kDeviceB << "LoginSessionReplaced";
    // Signing in again on the same device also ends the older session, but without the verdict
    // that another device took over.
    QTest::newRow("the same device") << kDeviceA << "";
}

void TestLocalServiceLogin::replacedSession() {
    QFETCH(QString, secondDevice);
    QFETCH(QString, errorCode);
    const Tokens older = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw"), kDeviceA));
    // Ben signs in on the same device between ann's two sign-ins, to show that sharing a device
    // does not make one user's session replace another's.
    const Tokens ben = tokensOf(signIn(QStringLiteral("ben"), QStringLiteral("ben-pw"), kDeviceA));
    const Tokens newer = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw"), secondDevice));
    QVERIFY(newer.nonce != older.nonce);

    // What the older tokens should meet: LoginSessionReplaced for another device, or null extras
    // for the same device.
    const Json verdict = errorCode.isEmpty() ? Json() : Json({{"errorCode", errorCode.toStdString()}});
    const QString message = errorCode.isEmpty() ? kExpiredText : kReplacedText;
    const Reply fetched = info(older.access);
    const Reply refreshed = refresh(older.access);
    const Reply renewed = authId(authIdBody(1, QStringLiteral("ann"), older.refresh));
    for (const Reply& reply : {fetched, refreshed}) {
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.message(), message);
        JSON_COMPARE(reply.extras(), verdict);
    }
    QCOMPARE(renewed.status, 401);
    JSON_COMPARE(renewed.extras(),
                 errorCode.isEmpty() ? Json({{"errorCode", "LoginSessionExpired"}}) : verdict);

    // The newer session and other users are untouched.
    JSON_COMPARE(info(newer.access).result()["id"], Json(1));
    JSON_COMPARE(info(ben.access).result()["id"], Json(2));
    QCOMPARE(m_service->logins().activeSession(1)->device, secondDevice);
}

void TestLocalServiceLogin::logout_data() {
    QTest::addColumn<QString>("credential");
    QTest::addColumn<bool>("ends");
    QTest::newRow("bearer token") << "bearer" << true;
    // Signing out has to work with an expired access token, since a client may well be idle for
    // longer than the token's lifetime.
    QTest::newRow("expired bearer token") << "expired bearer" << true;
    QTest::newRow("user id and refresh token") << "body" << true;
    // The refresh token is valid but belongs to ann, so together with ben's id it ends nobody's
    // session.
    QTest::newRow("another user's id with the refresh token") << "body of ben" << false;
    QTest::newRow("user id alone") << "user id" << false;
    QTest::newRow("nothing") << "none" << false;
}

void TestLocalServiceLogin::logout() {
    QFETCH(QString, credential);
    QFETCH(bool, ends);
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QString bearer;
    Json body = Json::object();
    // Matches both "bearer" and "expired bearer"; the inner check then tells them apart. The other
    // credentials are compared in full, so "body" does not catch "body of ben".
    if (credential.contains(QLatin1String("bearer"))) {
        bearer = ann.access;
        if (credential.startsWith(QLatin1String("expired"))) {
            m_now += m_service->logins().accessLifetimeMinutes() * kMinuteMs;
        }
    } else if (credential == QLatin1String("body")) {
        body = Json{{"userId", 1}, {"refreshToken", ann.refresh.toStdString()}};
    } else if (credential == QLatin1String("body of ben")) {
        body = Json{{"userId", 2}, {"refreshToken", ann.refresh.toStdString()}};
    } else if (credential == QLatin1String("user id")) {
        body = Json{{"userId", 1}};
    }

    // For the bearer rows the body is an empty object, and for the others no Authorization header
    // is sent, so each row offers one kind of proof at most.
    const Reply reply = call("POST", QStringLiteral("/login/logout"), body, bearer);
    QCOMPARE(reply.status, ends ? 200 : 401);
    JSON_COMPARE(reply.json["success"], Json(ends));
    QCOMPARE(bool(m_service->logins().activeSession(1)), !ends);
    if (!ends) {
        return;
    }
    // Takes back the jump made for the expired row. The old access token is then within its
    // lifetime again, and the refusals below are due to the ended session and not to age.
    m_now = QDateTime::currentMSecsSinceEpoch();
    // Every token of the ended session is refused without a verdict; the refresh token is gone.
    const Reply fetched = info(ann.access);
    QCOMPARE(fetched.status, 401);
    QVERIFY(fetched.extras().is_null());
    QCOMPARE(refresh(ann.access).status, 401);
    JSON_COMPARE(authId(authIdBody(1, QStringLiteral("ann"), ann.refresh)).extras(),
                 Json({{"errorCode", "LoginSessionExpired"}}));
    // Signing in again works.
    QCOMPARE(info(tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw"))).access).status, 200);
}

void TestLocalServiceLogin::forcedUnauthorized() {
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const QString route = QStringLiteral("/chatapi/players/info/0");
    // Forces the next two answers on this route to be a 401 with the body the service itself uses
    // for a replaced session. The knob needs the full route with its /chatapi prefix.
    m_service->knobs().forceStatus(route, 401, 2, ServiceReply::loginSessionReplaced().body);
    for (int i = 0; i < 2; ++i) {
        const Reply reply = info(ann.access);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.message(), kReplacedText);
        JSON_COMPARE(reply.extras(), Json({{"errorCode", "LoginSessionReplaced"}}));
    }
    // A forced answer changes nothing in the service: the session lives on.
    QCOMPARE(info(ann.access).status, 200);
    // Forced answers are counted as requests too: two forced and one real make three.
    QCOMPARE(m_service->knobs().requestCount(route), 3);
}

void TestLocalServiceLogin::busyRenewals() {
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    m_service->knobs().setBusy(QStringLiteral("/chatapi/login/authid"), 2);
    m_service->knobs().setBusy(QStringLiteral("/chatapi/login/refresh"), 1);

    // The elements of a braced list are evaluated from left to right, so all three calls are
    // finished, in this order, before the first reply is checked. They use up both busy answers of
    // authid and the single one of refresh.
    for (const Reply& reply : {authId(authIdBody(1, QStringLiteral("ann"), ann.refresh)), refresh(ann.access),
                               authId(authIdBody(1, QStringLiteral("ann"), ann.refresh))}) {
        // An ordinary sealed answer without a result, whose message says the service is busy.
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.sealed);
        JSON_COMPARE(reply.json["success"], Json(false));
        QVERIFY(reply.result().is_null());
        QVERIFY2(reply.message().contains(QStringLiteral("繁忙")), qPrintable(reply.message()));
    }
    // A busy answer must not rotate the tokens, otherwise the client would hold a dead refresh
    // token when it tries again.
    QCOMPARE(m_service->logins().activeSession(1)->refreshToken, ann.refresh);

    const Reply renewed = authId(authIdBody(1, QStringLiteral("ann"), ann.refresh));
    JSON_COMPARE(renewed.json["success"], Json(true));
    QCOMPARE(m_service->logins().renewCount(), 1);
    // Uses the access token from the renewal just made, because ann.access is no longer the
    // session's latest one and would be refused.
    JSON_COMPARE(refresh(tokensOf(renewed).access).json["success"], Json(true));
    QCOMPARE(m_service->logins().refreshCount(), 1);
    // Two busy answers and one real renewal; the route of refresh is counted separately.
    QCOMPARE(m_service->knobs().requestCount(QStringLiteral("/chatapi/login/authid")), 3);
}

void TestLocalServiceLogin::uploadConfig() {
    const Reply refused = call("GET", QStringLiteral("/home/uploadConfig"), std::nullopt);
    // The configuration is not public: without a token the answer is 401.
    QCOMPARE(refused.status, 401);

    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const Reply reply = call("GET", QStringLiteral("/home/uploadConfig"), std::nullopt, ann.access);
    QCOMPARE(reply.status, 200);
    JSON_COMPARE(reply.json["success"], Json(true));
    const Json config = reply.result();

    // Complete for multipart sending, in the value kinds the client's reader is strict about.
    QVERIFY(config["chunkSizeBytes"].is_number_integer());
    const qint64 chunk = config["chunkSizeBytes"].get<qint64>();
    // Both bounds are inclusive: 65536 is 64 KiB and 8388608 is 8 MiB.
    QVERIFY(chunk >= 65536 && chunk <= 8388608);
    for (const char* key : {"imageMaxSize", "videoMaxSize", "audioMaxSize", "fileMaxSize"}) {
        QVERIFY2(config["limits"][key].is_number_integer() && config["limits"][key].get<qint64>() > 0, key);
    }
    const Json direct = config["directUpload"];
    JSON_COMPARE(direct["enabled"], Json(true));
    JSON_COMPARE(direct["mode"], Json("multipart"));
    QVERIFY(direct["expiresSeconds"].is_number_integer());
    QVERIFY(direct["partSizeBytes"].is_number_integer());
    // The exact count goes with the eight names checked below, so an endpoint added to the service
    // has to be added to the list as well.
    QCOMPARE(int(direct["endpoints"].size()), 8);
    for (const char* key : {"createUpload", "completeUpload", "createMultipartUpload",
                            "createDerivedMultipartUpload", "signMultipartPart", "completeMultipartUpload",
                            "completeDerivedMultipartUpload", "abortMultipartUpload"}) {
        // Endpoints are paths that start with a slash, not full addresses.
        QVERIFY2(direct["endpoints"][key].is_string() && str(direct["endpoints"][key]).startsWith('/'), key);
    }
    for (const char* key : {"imageExt", "chunkedExt"}) {
        QVERIFY2(config["allow"][key].is_array() && !config["allow"][key].empty(), key);
    }

    // Every media kind routes to a provider whose public address is this service's origin.
    QSet<QString> providerKeys;
    // Collects the keys of the providers, all of which must be enabled, for the routing check
    // after the loop.
    for (const Json& provider : config["providers"]) {
        JSON_COMPARE(provider["enabled"], Json(true));
        const QUrl base(str(provider["publicBaseUrl"]));
        // The authority includes the port, which differs from run to run, so the service has to
        // build this address from its actual origin.
        QCOMPARE(base.scheme() + QStringLiteral("://") + base.authority(), m_service->origin());
        // Without the closing slash, a relative key appended to the address would run into its
        // last path segment.
        QVERIFY(base.path().endsWith('/'));
        QVERIFY(provider["capabilities"]["directUpload"].is_boolean());
        providerKeys.insert(str(provider["key"]));
    }
    for (const char* kind : {"image", "video", "audio", "file"}) {
        // A route holds a provider's key. One that names a provider missing from the list would
        // leave that kind of media with nowhere to go.
        QVERIFY2(providerKeys.contains(str(config["route"][kind])), kind);
    }
}

void TestLocalServiceLogin::captcha() {
    const Reply first = call("GET", QStringLiteral("/login/captcha"), std::nullopt);
    const Reply second = call("GET", QStringLiteral("/login/captcha"), std::nullopt);
    JSON_COMPARE(first.json["success"], Json(true));
    const qint64 firstId = str(first.result()["id"]).toLongLong();
    // Ids are handed out in sequence, and two requests in a row get different captchas.
    QCOMPARE(str(second.result()["id"]).toLongLong(), firstId + 1);
    const QString img = str(first.result()["img"]);
    QVERIFY(img.startsWith(QStringLiteral("data:image/png;base64,")));
    // Takes everything after the first comma of the data URL, which is the Base64 text of the PNG.
    const QImage picture = QImage::fromData(QByteArray::fromBase64(img.section(u',', 1).toLatin1()), "PNG");
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(120, 48));
    // Reads the solution on the server side, as no reply tells it to the client.
    const std::optional<QString> answer = m_service->captchas().answer(firstId);
    QVERIFY(answer && answer->size() == 4);
    QVERIFY(answer->toInt() >= 0);
}

void TestLocalServiceLogin::registration_data() {
    QTest::addColumn<Json>("change");
    QTest::addColumn<QString>("refusal"); // empty: registered
    QTest::newRow("valid") << Json::object() << "";
    QTest::newRow("name trimmed") << Json{{"account", "  newbie  "}} << "";
    // "codeIdAsText" and "wrongCode" are instructions to the test, like "_advance" above; the loop
    // in registration() turns them into changes to codeId and checkCode.
    QTest::newRow("code id as number text") << Json{{"codeIdAsText", true}} << "";
    QTest::newRow("name too short") << Json{{"account", "ab"}} << "账号需为3-30位字母、数字或下划线";
    QTest::newRow("name with a hyphen") << Json{{"account", "new-bie"}} << "账号需为3-30位字母、数字或下划线";
    // Long enough and made of letters alone, so it is refused as a reserved word, though with the
    // same text as a malformed name.
    QTest::newRow("reserved name") << Json{{"account", "Undefined"}} << "账号需为3-30位字母、数字或下划线";
    // Account names are compared without regard to case: "BEN" collides with the seeded "ben".
    QTest::newRow("name taken in another case") << Json{{"account", "BEN"}} << "账号已存在";
    QTest::newRow("short password") << Json{{"password", "12345"}} << "密码长度需为6-32位";
    QTest::newRow("unknown gender") << Json{{"gender", 3}} << "性别无效";
    // 21 characters, one more than the limit of 20.
    QTest::newRow("long nickname") << Json{{"nickName", std::string(21, 'n')}} << "昵称不能超过20个字符";
    QTest::newRow("wrong code") << Json{{"wrongCode", true}} << "验证码错误或已过期";
}

// Each row takes a fresh captcha, changes one aspect of a valid form and posts it. After the
// outcome is checked, a second attempt with the same captcha shows that the first one used it up,
// whether it succeeded or not.
void TestLocalServiceLogin::registration() {
    QFETCH(Json, change);
    QFETCH(QString, refusal);
    const Reply issued = call("GET", QStringLiteral("/login/captcha"), std::nullopt);
    const qint64 id = str(issued.result()["id"]).toLongLong();
    // Looking up the answer does not use the captcha up, or the valid rows could not register
    // afterwards.
    const QString code = *m_service->captchas().answer(id);
    Json body{{"account", "newbie"},
              {"password", "secret-1"},
              {"nickName", ""},
              {"gender", 2},
              {"codeId", id},
              {"checkCode", code.toStdString()},
              {"registerDevice", kDeviceA.toStdString()}};
    for (const auto& [key, value] : change.items()) {
        if (key == "wrongCode") {
            // Picks a code that is certain to be wrong: "0000", unless that happens to be the
            // answer, in which case "1111".
            body["checkCode"] = code == u"0000" ? "1111" : "0000";
        } else if (key == "codeIdAsText") {
            body["codeId"] = QString::number(id).toStdString();
        } else {
            body[key] = value;
        }
    }
    const Reply reply = call("POST", QStringLiteral("/login/register"), body);
    QCOMPARE(reply.status, 200);
    if (!refusal.isEmpty()) {
        JSON_COMPARE(reply.json["success"], Json(false));
        QCOMPARE(reply.message(), refusal);
        QVERIFY(!m_service->state().userByAccount(QStringLiteral("newbie")));
    } else {
        JSON_COMPARE(reply.json["success"], Json(true));
        JSON_COMPARE(reply.result(), Json(true));
        // Signs in with the untrimmed row in mind as well: "  newbie  " must have been stored as
        // "newbie".
        const Reply signedIn = signIn(QStringLiteral("newbie"), QStringLiteral("secret-1"));
        JSON_COMPARE(signedIn.json["success"], Json(true));
        const Json own = info(tokensOf(signedIn).access).result();
        QCOMPARE(str(own["account"]), QStringLiteral("newbie"));
        QCOMPARE(str(own["nickName"]), QStringLiteral("newbie")); // an empty nickname takes the name
        JSON_COMPARE(own["gender"], Json(2));
        // Ids 1 and 2 belong to the seeded users and must not be given out again.
        QVERIFY(own["id"].get<qint64>() > 2);
    }
    // Any attempt uses the captcha up: the right answer no longer works.
    QVERIFY(!m_service->captchas().answer(id));
    // Undoes whatever the row changed and takes an unused name, so the form is valid with the
    // right code. The used-up captcha is then the sole reason left for the refusal.
    body["account"] = "another_one";
    body["checkCode"] = code.toStdString();
    body["password"] = "secret-1";
    body["gender"] = 1;
    body["nickName"] = "";
    QCOMPARE(call("POST", QStringLiteral("/login/register"), body).message(),
             QStringLiteral("验证码错误或已过期"));
}

// Version and notice are fetched without a token, as a client needs them before anyone has signed
// in. The test sets the content through homeContent() on the running service and expects the next
// request to show it.
void TestLocalServiceLogin::startUpContent() {
    m_service->homeContent().latestVersion = QStringLiteral("2.1");
    m_service->homeContent().warmNotice.insert(QStringLiteral("zh"), QStringLiteral("<p>中文</p>"));
    m_service->homeContent().warmNotice.insert(QStringLiteral("en"), QStringLiteral("<p>English</p>"));
    const Reply version = call("GET", QStringLiteral("/home/ver-latest?id=1"), std::nullopt);
    JSON_COMPARE(version.result()["ver"], Json("2.1"));
    for (const char* key : {"id", "frce", "appType"}) {
        QVERIFY2(version.result()[key].is_number_integer(), key);
    }
    for (const char* key : {"downLoadUrl", "desc"}) {
        QVERIFY2(version.result()[key].is_string(), key);
    }
    // An app id without version information is refused and does not fall back to the version of id
    // 1.
    JSON_COMPARE(call("GET", QStringLiteral("/home/ver-latest?id=2"), std::nullopt).json["success"],
                 Json(false));
    JSON_COMPARE(
        call("GET", QStringLiteral("/home/warm-notice?lang=en"), std::nullopt).result()["warmNotice"],
        Json("<p>English</p>"));
    // A language without its own text gets the Chinese one.
    JSON_COMPARE(
        call("GET", QStringLiteral("/home/warm-notice?lang=fr"), std::nullopt).result()["warmNotice"],
        Json("<p>中文</p>"));
}

void TestLocalServiceLogin::demoUsersSignIn() {
    // Replaces the service started by init(), along with its handshake; m_nam is kept.
    CHECKED(useService(StateStore::demo()));
    // A second copy supplies the accounts, passwords and expected profiles, so demo() has to
    // return the same content on each call.
    const StateStore demo = StateStore::demo();
    for (qint64 id : demo.userIds()) {
        const localsvc::StoredUser* user = demo.user(id);
        const Reply signedIn = signIn(user->account, user->password);
        JSON_COMPARE(signedIn.json["success"], Json(true));
        const Reply own = info(tokensOf(signedIn).access);
        QCOMPARE(own.status, 200);
        // The complete profile is expected here, since users are looking at their own record.
        JSON_COMPARE(own.result(), user->profile);
        const Reply config =
            call("GET", QStringLiteral("/home/uploadConfig"), std::nullopt, tokensOf(signedIn).access);
        JSON_COMPARE(config.json["success"], Json(true));
    }
}

// Node's crypto signs in and fetches the signed-in user, so neither step leans on our own envelope code.
void TestLocalServiceLogin::nodeClientSignIn() {
    QString error;
    const Json credentials{
        {"account", "ben"}, {"password", "ben-pw"}, {"loginDevice", kDeviceB.toStdString()}};
    // The arguments are origin, token, path, body and optionally the method. The token is empty
    // because nobody is signed in yet. A missing result means that the client did not run
    // properly, and error then holds the reason for the failure message.
    const std::optional<Json> signedIn =
        runNodeClient({m_service->origin(), QString(), QStringLiteral("/login/auth"),
                       QString::fromStdString(credentials.dump())},
                      &error);
    QVERIFY2(signedIn, qPrintable(error));
    JSON_COMPARE((*signedIn)["status"], Json(200));
    const Json tokens = (*signedIn)["reply"]["result"];
    // Ben is user 2. The token read by the outside client has to be the very one that the service
    // recorded for his session.
    QCOMPARE(str(tokens["accessToken"]), m_service->logins().activeSession(2)->accessToken);

    const std::optional<Json> fetched =
        runNodeClient({m_service->origin(), str(tokens["accessToken"]), QStringLiteral("/players/info/0"),
                       QString(), QStringLiteral("GET")},
                      &error);
    QVERIFY2(fetched, qPrintable(error));
    JSON_COMPARE((*fetched)["status"], Json(200));
    JSON_COMPARE((*fetched)["reply"]["result"], m_service->state().user(2)->profile);
}

void TestLocalServiceLogin::noSecretsLogged() {
    // Has to exist before the first request, as it can hold only what is logged from here on.
    LogCapture log;
    const Tokens ann = tokensOf(signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // A mistyped password is a secret too, often a near miss of the real one, so it is among the
    // strings searched for.
    signIn(QStringLiteral("ann"), QStringLiteral("wrong-secret"));
    refresh(ann.access);
    // The refresh just made has replaced ann.refresh, so this call is refused. That way the search
    // also covers what is logged about a rejected token.
    authId(authIdBody(1, QStringLiteral("ann"), ann.refresh));
    // A refused plain request is logged by path and reason.
    httpCall(*m_nam, "POST", QUrl(m_service->restBaseUrl() + QStringLiteral("/login/auth")),
             {{"Content-Type", "application/json"}}, dump(Json{{"account", "ann"}, {"password", "ann-pw"}}));
    // Guards against an empty success: without any captured lines, the search below would pass
    // whatever the service logs.
    QVERIFY(!log.lines().isEmpty());
    for (const QString& secret :
         {QStringLiteral("ann-pw"), QStringLiteral("wrong-secret"), ann.access, ann.refresh, ann.nonce}) {
        QVERIFY2(!log.contains(secret), qPrintable(log.lines().join('\n')));
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included at
// the end, after the class is complete.
PELORA_TEST_GUILESS_MAIN(TestLocalServiceLogin)
#include "local_service_login_test.moc"

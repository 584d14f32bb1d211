// The token renewal against scripted endpoints of the local service: the user id read from the stored
// token, the renewal by user id with its candidates and passes, and the wait for the network before it.

#include "local_service/service_reply.h"
#include "main/test_registry.h"
#include "rest_rig.h"
#include "session/token_renewal.h"
#include "support/event_pump.h"
#include "support/shared_metatypes.h"
#include "widgets/app_toast.h"

#include <QSignalSpy>
#include <QTest>

using namespace resttest;
using localsvc::HttpMethod;
using localsvc::SealedRequest;
using localsvc::ServiceReply;

class TokenRenewalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void userIdFromToken_data();
    void userIdFromToken();
    void authIdCandidates_data();
    void authIdCandidates();
    void networkWaitBeforeRenewal_data();
    void networkWaitBeforeRenewal();
    void lostTokensEndTheSession_data();
    void lostTokensEndTheSession();
    void authIdFailurePasses_data();
    void authIdFailurePasses();
};

namespace {

QString jwt(const Json& payload) {
    const QByteArray body = QByteArray::fromStdString(payload.dump())
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(body) + QStringLiteral(".sig");
}

PlayerinfoModel user(qint64 id) {
    return PlayerinfoModel::fromJson(Json{
        {"id", id}, {"account", "ben"}, {"gender", 1}, {"status", 1}, {"regTimer", "2025-01-02T03:04:05Z"}});
}

} // namespace

void TokenRenewalTest::userIdFromToken_data() {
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

void TokenRenewalTest::userIdFromToken() {
    QFETCH(QString, token);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(TokenRenewal::userIdFromStoredJwt(token), expected);
}

// Token names user 7, the stored user is 9. "/login/refresh" refuses, so the renewal goes by user id.
void TokenRenewalTest::authIdCandidates_data() {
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

void TokenRenewalTest::authIdCandidates() {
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

    TaskProbe<TokenEnsureResult> renewal(TokenRenewal::ensureValidToken());
    QVERIFY(driveUntilDone(renewal, rig.clock.clock(), 50));
    QCOMPARE(renewal.value(), (TokenEnsureResult{ok, ok}));
    QCOMPARE(ids, tried);
    if (tried.size() == 2 && tried[0] == tried[1]) {
        QVERIFY(handshakeSessions[0] != handshakeSessions[1]); // the second pass runs on a fresh session
    }
    QCOMPARE(TokenRenewal::flags().lastRenewFailureMessage.value_or(QString()), message);
    QVERIFY(waitFor([&] { return forced.count() == (signedOut ? 1 : 0); }, 2000));
    QCOMPARE(TokenRenewal::flags().sessionRevoked, signedOut);
    QCOMPARE(StorageProvider::getPlayerInfo().has_value(), !signedOut);
    if (ok) {
        QCOMPARE(rig.secrets->readNow(QString::fromLatin1(StorageProvider::userTokenKey)).value,
                 QStringLiteral("renewed"));
    }
}

// A renewal that finds no valid token waits for the network up to 20 s before it sends anything.
void TokenRenewalTest::networkWaitBeforeRenewal_data() {
    QTest::addColumn<qint64>("downForMs");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("down 10 s: waits, then renews") << qint64(10000) << true;
    QTest::newRow("down 25 s: gives up without a request") << qint64(25000) << false;
}

void TokenRenewalTest::networkWaitBeforeRenewal() {
    QFETCH(qint64, downForMs);
    QFETCH(bool, renewed);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.clock->advance(121 * kMinuteMs);
    rig.connectivity.setState(Connectivity::State::disconnected);
    const int before =
        rig.count(QStringLiteral("/login/refresh")) + rig.count(QStringLiteral("/login/authid"));

    TaskProbe<TokenEnsureResult> renewal(TokenRenewal::ensureValidToken());
    const qint64 start = rig.clock->nowMs();
    while (!renewal.isDone() && rig.clock->nowMs() - start < downForMs) {
        drainEvents();
        rig.clock->advance(500);
    }
    rig.connectivity.setState(Connectivity::State::connected);
    QVERIFY(driveUntilDone(renewal, rig.clock.clock()));
    QCOMPARE(renewal.value(), (TokenEnsureResult{renewed, renewed}));
    const int after =
        rig.count(QStringLiteral("/login/refresh")) + rig.count(QStringLiteral("/login/authid"));
    QCOMPARE(after - before, renewed ? 1 : 0);
    QCOMPARE(TokenRenewal::flags().lastRenewFailureTransient, !renewed);
    QVERIFY(!TokenRenewal::flags().sessionRevoked);
    QVERIFY(StorageProvider::getPlayerInfo().has_value());
}

// The credential store lost the tokens (a restart on a desktop that kept them nowhere): with neither token
// nothing can renew the session, which ends on the sign-in page with a notice instead of failing every
// request. A refresh token alone lost, with the access token kept, is not given up on.
void TokenRenewalTest::lostTokensEndTheSession_data() {
    QTest::addColumn<bool>("accessTokenLost");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ended");
    QTest::newRow("both tokens lost") << true << "登录状态无法恢复，请重新登录" << true;
    QTest::newRow("refresh token lost, access token kept") << false << "登录状态恢复中，请稍后重试" << false;
}

void TokenRenewalTest::lostTokensEndTheSession() {
    QFETCH(bool, accessTokenLost);
    QFETCH(QString, message);
    QFETCH(bool, ended);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.service.addSealedEndpoint(HttpMethod::Post, QStringLiteral("/login/refresh"),
                                  [](const SealedRequest&) { return ServiceReply::unauthorized(); });
    QVERIFY(rig.secrets->removeNow(QString::fromLatin1(StorageProvider::refreshTokenKey)).isOk());
    if (accessTokenLost) {
        QVERIFY(rig.secrets->removeNow(QString::fromLatin1(StorageProvider::userTokenKey)).isOk());
    } else {
        rig.expireStoredTokenIn(-1);
    }
    QSignalSpy loginPage(&SessionRevocation::instance(), &SessionRevocation::loginPageRequested);
    QSignalSpy notices(&AppToast::instance(), &AppToast::shown);

    TaskProbe<ApiResponse<PlayerinfoModel>> request(
        HttpUtil::get(*RestPath::playerInfo(0), [](const Json& j) { return PlayerinfoModel::fromJson(j); }));
    QVERIFY(driveUntilDone(request, rig.clock.clock(), 50));
    QVERIFY(!request.value().success);
    QCOMPARE(request.value().code, 401);
    QCOMPARE(request.value().message, message);
    QCOMPARE(rig.count(QStringLiteral("/login/authid")), 0);
    QCOMPARE(TokenRenewal::flags().sessionRevoked, ended);
    QCOMPARE(loginPage.size(), ended ? 1 : 0);
    QCOMPARE(notices.size(), ended ? 1 : 0);
    if (ended) {
        QCOMPARE(notices[0][0].toString(), message);
        // The stored session is erased; the next request does not try again.
        QVERIFY(!StorageProvider::getPlayerInfo().has_value());
        TaskProbe<ApiResponse<PlayerinfoModel>> again(HttpUtil::get(
            *RestPath::playerInfo(0), [](const Json& j) { return PlayerinfoModel::fromJson(j); }));
        QVERIFY(driveUntilDone(again, rig.clock.clock(), 50));
        QCOMPARE(again.value().message, message);
        QCOMPARE(loginPage.size(), 1);
    } else {
        QVERIFY(StorageProvider::getPlayerInfo().has_value());
    }
}

// How often the renewal asks by user id when the answer fails: a temporary failure (no answer, a time-out,
// a service that cannot serve now) earns the pause, the second pass and the last pass once the network is
// there, and keeps the failure's notice temporary; a refusal gets only the second pass on a fresh encrypted
// session. A dropped connection is also tried again by the REST request itself.
void TokenRenewalTest::authIdFailurePasses_data() {
    QTest::addColumn<int>("status"); // 0: the connection is dropped without an answer
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("transient");
    QTest::newRow("500") << 500 << 3 << true;
    QTest::newRow("503") << 503 << 3 << true;
    QTest::newRow("408") << 408 << 3 << true;
    // Three passes of two REST tries each (the network layer may send a dropped one again, as it is).
    QTest::newRow("dropped") << 0 << 6 << true;
    QTest::newRow("403") << 403 << 2 << false;
    // A refusal like 403: asking again gets the same answer.
    QTest::newRow("404") << 404 << 2 << false;
    QTest::newRow("400") << 400 << 2 << false;
}

void TokenRenewalTest::authIdFailurePasses() {
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(bool, transient);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.expireStoredTokenIn(100000);
    rig.service.knobs().forceStatus(route(QStringLiteral("/login/refresh")), 500, -1);
    if (status == 0) {
        rig.service.knobs().dropRequests(route(QStringLiteral("/login/authid")), -1);
    } else {
        rig.service.knobs().forceStatus(route(QStringLiteral("/login/authid")), status, -1);
    }
    const QString authId = route(QStringLiteral("/login/authid"));
    const int before = rig.service.knobs().distinctRequestCount(authId);

    TaskProbe<TokenEnsureResult> renewal(TokenRenewal::ensureValidToken());
    QVERIFY(driveUntilDone(renewal, rig.clock.clock(), 50));
    QVERIFY(!renewal.value().ok);
    QCOMPARE(rig.service.knobs().distinctRequestCount(authId) - before, requests);
    QCOMPARE(TokenRenewal::flags().lastRenewFailureTransient, transient);
    QVERIFY(!TokenRenewal::flags().sessionRevoked);
}

PELORA_TEST_GUILESS_MAIN(TokenRenewalTest)
#include "token_renewal_test.moc"

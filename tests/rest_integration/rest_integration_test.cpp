// The signed-in session end to end: the REST client and the token renewal against the in-process local
// service over real loopback with real crypto, from sign-in to a forced sign-out.

#include "../rest/rest_rig.h"
#include "local_service/service_reply.h"
#include "main/test_registry.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

using namespace resttest;
using localsvc::ServiceReply;

namespace {

// Drives the REST client through a signed-in session and judges it mostly by what the local
// service counted. A test builds a Rig, signs ann in, then bends one side: the service's view (an
// expired token, a second device, a forced or dropped reply) or the client's view (the stored
// expiry, the clock). It then makes calls such as getSelf() and compares request counts, the
// stored token and the session flags. Counts grow over the life of a Rig and the sign-in itself
// fetches kSelf once, so tests subtract a baseline or allow for that fetch.
const QString kRefresh = QStringLiteral("/login/refresh");
const QString kAuthId = QStringLiteral("/login/authid");
const QString kHandshake = QStringLiteral("/crypto/handshake");
// Says that the account has signed in on another device and asks for a new sign-in.
const QString kReplacedText = QStringLiteral("您的账号已在其他设备登录，请重新登录");
const QString kOtherDevice = QStringLiteral("desktop:6f1e2d3c-4b5a-4968-8776-655443322110");

QString storedAccess(Rig& rig) {
    return rig.secrets->readNow(QString::fromLatin1(StorageProvider::userTokenKey)).value;
}

// A failed QVERIFY in here returns from this helper only: the failure is recorded, but the calling
// test runs on to its next line.
void verifyCleanFlags() {
    const HttpUtil::SessionFlags flags = HttpUtil::sessionFlags();
    QVERIFY(!flags.sessionRevoked);
    QVERIFY(!flags.loginRedirectScheduled);
    QVERIFY2(!flags.lastRenewFailureMessage, qPrintable(flags.lastRenewFailureMessage.value_or(QString())));
    QVERIFY(!flags.lastRenewFailureTransient);
    QVERIFY(!flags.renewInterruptedByNetwork);
}

} // namespace

class RestIntegrationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signedInSessionSurvivesExpiryAndForced401();
    void earlyRefreshWindow_data();
    void earlyRefreshWindow();
    void concurrentCallsShareOneRefresh();
    void cooldownSendsValidTokenWithoutRequest();
    void validTokenSentWhenEarlyRefreshFails();
    void second401IsReturnedUnchanged();
    void replacedSessionSignsOutOnce();
    void renewalMeetingReplacedSignsOutOnce();
    void noLoginCallKeepsStoredSession();
    void unreachableServiceGivesNetworkError();
    void secretsNeverLogged();
};

void RestIntegrationTest::signedInSessionSurvivesExpiryAndForced401() {
    Rig rig;
    int refreshedCallbacks = 0;
    HttpUtil::setOnTokenRefreshed([&refreshedCallbacks] { ++refreshedCallbacks; });
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QCOMPARE(StorageProvider::getPlayerInfo()->id, 7);
    const auto config = UploadConfig::loadCached();
    QVERIFY(config.has_value());
    QCOMPARE(config->providers.size(), 1);
    QCOMPARE(config->providers[0].key, QStringLiteral("local"));

    // Another user's record through the id path builder.
    const auto other = runTask(HttpUtil::get(*RestPath::playerInfo(9), &HttpUtil::keepJson));
    QVERIFY(other.success);
    QCOMPARE((*other.result)["id"].get<qint64>(), 9);

    // The service lets the access token expire before the client expects it: its verdict leads to one
    // renewal (the access-token refresh) and one resend.
    const QString first = storedAccess(rig);
    // Only the service's side changes: the client still holds the token as unexpired and sends it,
    // which makes this a refusal and not an early refresh.
    QVERIFY(rig.service.logins().expireAccessToken(7));
    int selfBefore = rig.count(kSelf);
    auto response = runTask(getSelf());
    QVERIFY2(response.success, qPrintable(response.toString()));
    QCOMPARE(rig.count(kSelf) - selfBefore, 2);
    QCOMPARE(rig.service.logins().refreshCount(), 1);
    QVERIFY(storedAccess(rig) != first);
    QCOMPARE(refreshedCallbacks, 1);

    // A forced 401 with the expiry verdict: one renewal, one resend.
    rig.service.knobs().forceStatus(route(kSelf), 401, 1, ServiceReply::loginSessionExpired().body);
    selfBefore = rig.count(kSelf);
    response = runTask(getSelf());
    QVERIFY2(response.success, qPrintable(response.toString()));
    QCOMPARE(rig.count(kSelf) - selfBefore, 2);
    QCOMPARE(rig.service.logins().refreshCount(), 2);
    QCOMPARE(rig.count(kAuthId), 0);

    // When the access-token refresh itself is refused, the renewal by user id takes over.
    rig.service.knobs().forceStatus(route(kSelf), 401, 1, ServiceReply::loginSessionExpired().body);
    // Both replies are forced once. The request is refused, the refresh is refused, the renewal by
    // user id succeeds, and the resend then meets the service's ordinary answer.
    rig.service.knobs().forceStatus(route(kRefresh), 401, 1, ServiceReply::unauthorized().body);
    response = runTask(getSelf());
    QVERIFY2(response.success, qPrintable(response.toString()));
    QCOMPARE(rig.service.logins().renewCount(), 1);
    // Two refreshes and one renewal by user id: the callback fires for the fallback as well.
    QCOMPARE(refreshedCallbacks, 3);

    // The client's own clock runs the token out: the call renews before it sends.
    rig.clock->advance(121 * kMinuteMs);
    selfBefore = rig.count(kSelf);
    TaskProbe<ApiResponse<Json>> late(getSelf());
    QVERIFY(driveUntilDone(late, rig.clock.clock()));
    QVERIFY2(late.value().success, qPrintable(late.value().toString()));
    // One request where the steps above took two: the client sees the expiry itself, so no attempt
    // is spent on a refusal.
    QCOMPARE(rig.count(kSelf) - selfBefore, 1);

    // The first value says whether a usable token is at hand, the second whether a renewal took
    // place for it. The token was renewed just now, so nothing is due.
    QCOMPARE(runTask(HttpUtil::ensureValidToken()), (TokenEnsureResult{true, false}));
    verifyCleanFlags();
    // The callback refers to a local counter, so it has to be taken out before that counter goes
    // out of scope.
    HttpUtil::setOnTokenRefreshed({});
}

// The edge belongs to the window: a token with exactly 180 s left is refreshed, one with 181 s is
// not. No reply is forced here, so the renewal is the client's own decision.
void RestIntegrationTest::earlyRefreshWindow_data() {
    QTest::addColumn<qint64>("expiresInMs");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("181 s left: used as it is") << qint64(181000) << 0;
    QTest::newRow("180 s left: refreshed") << qint64(180000) << 1;
    QTest::newRow("179 s left: refreshed") << qint64(179000) << 1;
}

void RestIntegrationTest::earlyRefreshWindow() {
    QFETCH(qint64, expiresInMs);
    QFETCH(int, refreshes);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const QString before = storedAccess(rig);
    rig.expireStoredTokenIn(expiresInMs);

    const auto response = runTask(getSelf());
    QVERIFY2(response.success, qPrintable(response.toString()));
    QCOMPARE(rig.count(kRefresh), refreshes);
    QCOMPARE(storedAccess(rig) != before, refreshes == 1);
}

void RestIntegrationTest::concurrentCallsShareOneRefresh() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // 100 s is inside the 180 s window, so a refresh is due for all three tasks. They are started
    // before the first wait; awaiting them one by one would let the first finish its refresh and
    // leave nothing to share.
    rig.expireStoredTokenIn(100000);
    TaskProbe<ApiResponse<Json>> a(getSelf());
    TaskProbe<ApiResponse<Json>> b(getSelf());
    TaskProbe<TokenEnsureResult> c(HttpUtil::ensureValidToken());
    QVERIFY(a.waitDone(15000) && b.waitDone(15000) && c.waitDone(15000));
    QVERIFY(a.value().success && b.value().success);
    // A caller reports the shared refresh as its own renewal, whichever of the three began it.
    QCOMPARE(c.value(), (TokenEnsureResult{true, true}));
    QCOMPARE(rig.count(kRefresh), 1);
    QCOMPARE(rig.service.logins().refreshCount(), 1);
}

void RestIntegrationTest::cooldownSendsValidTokenWithoutRequest() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // 150 s is inside the refresh window, so without the mark below a refresh would be due. After
    // 59 s the token has 91 s left and the attempt is 59 s old: the cooldown still holds renewal
    // back and the valid token is sent.
    rig.expireStoredTokenIn(150000);
    StorageProvider::markTokenRenewAttempt();
    rig.clock->advance(59000);

    QCOMPARE(runTask(HttpUtil::ensureValidToken()), (TokenEnsureResult{true, false}));
    const auto response = runTask(getSelf());
    QVERIFY(response.success);
    QCOMPARE(rig.count(kRefresh), 0);
    QCOMPARE(rig.count(kAuthId), 0);
}

// Refresh and renewal fail for a passing reason, yet the token has 100 s left: the call goes out with it.
void RestIntegrationTest::validTokenSentWhenEarlyRefreshFails() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const QString token = storedAccess(rig);
    rig.expireStoredTokenIn(100000);
    // Both ways to renew stay shut for the whole test. With a limited count a later pass could
    // succeed and replace the token.
    rig.service.knobs().forceStatus(route(kRefresh), 500, -1);
    rig.service.knobs().setBusy(route(kAuthId), -1);

    TaskProbe<ApiResponse<Json>> call(getSelf());
    QVERIFY(driveUntilDone(call, rig.clock.clock(), 50));
    QVERIFY2(call.value().success, qPrintable(call.value().toString()));
    QCOMPARE(storedAccess(rig), token);
    QCOMPARE(rig.count(kAuthId), 3); // three passes: busy is a passing failure
    QVERIFY(HttpUtil::sessionFlags().lastRenewFailureTransient);
    QVERIFY(!HttpUtil::sessionRevoked());
}

void RestIntegrationTest::second401IsReturnedUnchanged() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const int before = rig.count(kSelf);
    const Json body = ServiceReply::unauthorized(QStringLiteral("还是不行")).body.value();
    // Two forced replies cover the first request and its resend. A third request would get the
    // ordinary answer and succeed, so a client that kept retrying would fail the checks on code
    // and count.
    rig.service.knobs().forceStatus(route(kSelf), 401, 2, body);

    const auto response = runTask(getSelf());
    QCOMPARE(response.code, 401);
    QCOMPARE(response.message, QStringLiteral("还是不行"));
    QCOMPARE(rig.count(kSelf) - before, 2);
    QCOMPARE(rig.service.logins().refreshCount(), 1); // the one renewal between them
    QVERIFY(!HttpUtil::sessionRevoked());
}

void RestIntegrationTest::replacedSessionSignsOutOnce() {
    Rig rig;
    // The spies count from before the sign-in, so an extra signal at any later point shows up in
    // the totals.
    QSignalSpy forced(&SessionRevocation::instance(), &SessionRevocation::forcedLogout);
    QSignalSpy loginPage(&SessionRevocation::instance(), &SessionRevocation::loginPageRequested);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // This sign-in is made on the service itself: the client learns nothing of it and still holds
    // a token that looks valid.
    rig.service.logins().signIn(7, kOtherDevice);

    QList<std::shared_ptr<TaskProbe<ApiResponse<Json>>>> calls;
    for (int i = 0; i < 3; ++i) {
        calls << std::make_shared<TaskProbe<ApiResponse<Json>>>(getSelf());
    }
    for (const auto& call : calls) {
        QVERIFY(call->waitDone(15000));
        QVERIFY2(call->value().code == 401, qPrintable(call->value().toString()));
        QCOMPARE(call->value().message, kReplacedText);
    }
    // The login page request can come after the calls have been answered, so it is waited for
    // before the exact counts are taken.
    QVERIFY(waitFor([&] { return loginPage.count() > 0; }));
    QCOMPARE(forced.count(), 1);
    QCOMPARE(forced.at(0).at(0).toString(), kReplacedText);
    QCOMPARE(loginPage.count(), 1);
    QCOMPARE(rig.count(kAuthId), 0);
    QVERIFY(StorageProvider::getPlayerInfo() == std::nullopt);
    QVERIFY(!runTask(StorageProvider::hasValidToken()));

    const HttpUtil::SessionFlags flags = HttpUtil::sessionFlags();
    QVERIFY(flags.sessionRevoked);
    QVERIFY(flags.loginRedirectScheduled);
    QCOMPARE(flags.lastRenewFailureMessage.value_or(QString()), kReplacedText);

    // From now on nothing that needs a login reaches the network.
    const int selfBefore = rig.count(kSelf);
    // A call refused too late could still set up a crypto session on its way, so the handshakes
    // are counted as well as the requests.
    const int handshakes = rig.count(kHandshake);
    const auto after = runTask(getSelf());
    QCOMPARE(after.code, 401);
    QCOMPARE(after.message, kReplacedText);
    const auto deleted = runTask(HttpUtil::del(*RestPath::withId(u"/chat/", 3), &HttpUtil::keepJson));
    QCOMPARE(deleted.code, 401);
    QCOMPARE(runTask(HttpUtil::ensureValidToken()), (TokenEnsureResult{false, false}));
    QCOMPARE(runTask(UploadConfigRepository::refresh()), false);
    QCOMPARE(rig.count(kSelf), selfBefore);
    QCOMPARE(rig.count(kHandshake), handshakes);
    QCOMPARE(rig.count(kRefresh) + rig.count(kAuthId), 0);
    QCOMPARE(forced.count(), 1);

    // The next sign-in clears the revocation.
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    verifyCleanFlags();
}

// Several calls wait on one renewal that meets the replaced verdict: one sign-out, every caller refused.
void RestIntegrationTest::renewalMeetingReplacedSignsOutOnce() {
    Rig rig;
    QSignalSpy forced(&SessionRevocation::instance(), &SessionRevocation::forcedLogout);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // With the session replaced and the client's token expired, the verdict arrives in the reply
    // to the refresh, before any of the four calls is sent.
    rig.service.logins().signIn(7, kOtherDevice);
    rig.clock->advance(121 * kMinuteMs); // the client's token has run out: calls renew before sending

    QList<std::shared_ptr<TaskProbe<ApiResponse<Json>>>> calls;
    for (int i = 0; i < 4; ++i) {
        calls << std::make_shared<TaskProbe<ApiResponse<Json>>>(getSelf());
    }
    for (const auto& call : calls) {
        QVERIFY(driveUntilDone(*call, rig.clock.clock()));
        QCOMPARE(call->value().code, 401);
        // The callers get the verdict's code name here, not the Chinese text that the direct
        // refusal in the test above carries.
        QCOMPARE(call->value().message, QStringLiteral("LoginSessionReplaced"));
    }
    QCOMPARE(forced.count(), 1);
    QCOMPARE(rig.count(kRefresh), 1);
    QCOMPARE(rig.count(kAuthId), 0);
    QCOMPARE(rig.count(kSelf), 1); // only the sign-in's own fetch
    QVERIFY(HttpUtil::sessionRevoked());
}

// A call made without a login returns the service's 401 as it is: no renewal, no resend, no sign-out of the
// user stored earlier.
void RestIntegrationTest::noLoginCallKeepsStoredSession() {
    Rig rig;
    QSignalSpy forced(&SessionRevocation::instance(), &SessionRevocation::forcedLogout);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const QString captcha = QStringLiteral("/login/captcha");
    // On a call with a login this verdict signs the user out, as the tests above show. The false
    // passed to get() below is what turns that off.
    rig.service.knobs().forceStatus(route(captcha), 401, -1, ServiceReply::loginSessionReplaced().body);

    const auto response = runTask(HttpUtil::get(captcha, &HttpUtil::keepJson, false));
    QCOMPARE(response.code, 401);
    QVERIFY(ApiResponseCommon::isLoginSessionReplaced(response.extras));
    QCOMPARE(rig.count(captcha), 1);
    QCOMPARE(rig.count(kRefresh) + rig.count(kAuthId), 0);
    // A sign-out would have started with the reply; it would be running or done by now.
    drainEvents();
    QVERIFY(!SessionLogoutService::instance().isRunning());
    QCOMPARE(forced.count(), 0);
    QVERIFY(StorageProvider::getPlayerInfo().has_value());
    QVERIFY(runTask(StorageProvider::hasValidToken()));
    verifyCleanFlags();

    // A wrong password at sign-in is the service's refusal, passed on as it is.
    HttpUtil::PostOptions options;
    options.requireLogin = false;
    const Json body{{"account", "ann"}, {"password", "wrong"}, {"loginDevice", "desktop:x"}};
    const auto refused =
        runTask(HttpUtil::post(QStringLiteral("/login/auth"), body, &HttpUtil::keepJson, options));
    QVERIFY(!refused.success);
    QCOMPARE(refused.message, QStringLiteral("账号或密码错误"));
    QVERIFY(runTask(StorageProvider::hasValidToken()));
}

void RestIntegrationTest::unreachableServiceGivesNetworkError() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.service.knobs().dropRequests(route(kSelf), -1);
    const auto dropped = runTask(getSelf(), 30000);
    QCOMPARE(dropped.code, -2);
    QCOMPARE(dropped.message, QStringLiteral("network_error"));
    // A network failure also drops the crypto session, so the next call has to make one new
    // handshake first. The login is not touched: no revocation follows and the user stays stored.
    QVERIFY(!CryptoSessionManager::instance().sessionId().has_value());

    rig.service.knobs().clear();
    const int handshakes = rig.count(kHandshake);
    const auto next = runTask(getSelf());
    QVERIFY(next.success);
    QCOMPARE(rig.count(kHandshake), handshakes + 1);
    QVERIFY(!HttpUtil::sessionRevoked());
    QVERIFY(StorageProvider::getPlayerInfo().has_value());
}

void RestIntegrationTest::secretsNeverLogged() {
    // Declared before the rig, so the capture also covers the rig's setup and the sign-in, where
    // the password is in use.
    LogCapture log;
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    rig.service.knobs().forceStatus(route(kRefresh), 401, 1, ServiceReply::unauthorized().body);
    // The two forced replies take the call through its longest route: refused request, refused
    // refresh, renewal by user id, resend. The renew count below confirms that it was taken.
    rig.service.knobs().forceStatus(route(kSelf), 401, 1, ServiceReply::loginSessionExpired().body);
    QVERIFY(runTask(getSelf()).success);
    QCOMPARE(rig.service.logins().renewCount(), 1);
    const auto session = rig.service.logins().activeSession(7);
    QVERIFY(session.has_value());
    // Header names stand next to the secret values, so a logged header line is caught even if its
    // value were cut short.
    for (const QString& secret :
         {session->accessToken, session->refreshToken, session->nonce, QStringLiteral("ann-pw"),
          QStringLiteral("Bearer"), QStringLiteral("Authorization"), QStringLiteral("EncSessionKey")}) {
        QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
}

PELORA_TEST_GUILESS_MAIN(RestIntegrationTest)
#include "rest_integration_test.moc"

// The user's own sign-out against the in-process local service on the manual clock: what the "/login/logout"
// call carries for the session that is stored, and that the session ends on the service too.

#include "flow_rig.h"
#include "flows/session_logout_service.h"
#include "main/test_registry.h"
#include "utils/async/completer.h"

#include <QScopeGuard>

using namespace flowtest;

namespace {

const QString kLogout = QStringLiteral("/login/logout");

// What reached the service's "/login/logout".
struct SeenLogout {
    bool seen = false;
    bool hasAuthorization = false;
    QString bearer;
    Json body;
};

} // namespace

class SignOutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logoutCallCarriesWhatIsStored_data();
    void logoutCallCarriesWhatIsStored();
    void aSilentLiveLogoutDoesNotHoldTheSignOut();
};

void SignOutTest::logoutCallCarriesWhatIsStored_data() {
    QTest::addColumn<bool>("accessTokenValid");
    QTest::newRow("valid access token") << true;
    // The access token has run out; the refresh token and the stored user still name the session.
    QTest::newRow("refresh token only") << false;
}

void SignOutTest::logoutCallCarriesWhatIsStored() {
    QFETCH(bool, accessTokenValid);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    const QString accessToken = storedSecret(rig, StorageProvider::userTokenKey);
    const QString refreshToken = storedSecret(rig, StorageProvider::refreshTokenKey);
    QVERIFY(!refreshToken.isEmpty() && refreshToken != u"<none>");
    if (!accessTokenValid) {
        rig.expireStoredTokenIn(-1000);
        QVERIFY(!runTask(StorageProvider::getToken()).has_value());
    }
    QVERIFY(rig.service.logins().activeSession(7).has_value());

    SeenLogout seen;
    rig.service.setSealedRequestObserver([&seen](const localsvc::SealedRequest& r) {
        if (r.path == kLogout) {
            seen.seen = true;
            seen.hasAuthorization = !r.header("Authorization").isEmpty();
            seen.bearer = r.bearerToken;
            seen.body = r.body;
        }
    });
    runTask(SessionLogoutService::instance().performForcedLogout(true, std::nullopt, QString()));
    rig.service.setSealedRequestObserver(nullptr);

    QVERIFY(seen.seen);
    QCOMPARE(rig.count(kLogout), 1);
    if (accessTokenValid) {
        QVERIFY(seen.hasAuthorization);
        QCOMPARE(seen.bearer, accessToken);
    } else {
        QVERIFY(!seen.hasAuthorization);
    }
    QVERIFY2(seen.body.is_object(), seen.body.dump().c_str());
    QCOMPARE(seen.body.value("userId", qint64(0)), qint64(7));
    QCOMPARE(QString::fromStdString(seen.body.value("refreshToken", std::string())), refreshToken);
    // The service ended the session it was named, and nothing of it stays on this side.
    QVERIFY(!rig.service.logins().activeSession(7).has_value());
    QVERIFY(!StorageProvider::getPlayerInfo());
    QCOMPARE(storedSecret(rig, StorageProvider::refreshTokenKey), QStringLiteral("<none>"));
    QVERIFY(HttpUtil::sessionRevoked());
}

// The live rooms' logout meets a service that never answers: the sign-out still ends, after the logout limit
// and not before it.
void SignOutTest::aSilentLiveLogoutDoesNotHoldTheSignOut() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    Completer<void> never;
    int liveSteps = 0;
    SessionLogoutService::instance().setLiveSignOut([&]() -> QCoro::Task<> {
        ++liveSteps;
        return never.future();
    });
    const auto restore = qScopeGuard([] { SessionLogoutService::instance().setLiveSignOut({}); });
    TaskProbe<void> signingOut(
        SessionLogoutService::instance().performForcedLogout(false, std::nullopt, QString()));
    QVERIFY(driveUntil([&] { return liveSteps == 1; }, rig.clock.clock()));
    const qint64 waitFrom = rig.clock.clock().monotonicMs();
    QVERIFY(driveUntilDone(signingOut, rig.clock.clock()));
    QVERIFY(!signingOut.failed());
    QVERIFY(rig.clock.clock().monotonicMs() - waitFrom >= SessionLogoutService::logoutCallLimitMs);
    QVERIFY(HttpUtil::sessionRevoked());
    QVERIFY(!StorageProvider::getPlayerInfo());
}

PELORA_TEST_GUILESS_MAIN(SignOutTest)
#include "sign_out_test.moc"

// The user's own sign-out against the in-process local service on the manual clock: what the "/login/logout"
// call carries for the session that is stored, and that the session ends on the service too.

#include "app/app_composition.h"
#include "flow_rig.h"
#include "flows/session_logout_service.h"
#include "live/live_im_service.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "state/app_context.h"
#include "utils/async/completer.h"

#include <QScopeGuard>

#include <memory>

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

QCoro::Task<LiveWealth> oneWealthLevel() {
    LiveWealthLevel level;
    level.level = 1;
    level.name = QStringLiteral("青铜");
    LiveWealth wealth;
    wealth.levels.append(level);
    wealth.level = 1;
    co_return wealth;
}

} // namespace

class SignOutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logoutCallCarriesWhatIsStored_data();
    void logoutCallCarriesWhatIsStored();
    void aSilentLiveLogoutDoesNotHoldTheSignOut();
    void theSignOutClearsTheLiveServicesOfItsOwnContext_data();
    void theSignOutClearsTheLiveServicesOfItsOwnContext();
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

void SignOutTest::theSignOutClearsTheLiveServicesOfItsOwnContext_data() {
    QTest::addColumn<bool>("servicesGone");
    QTest::newRow("the context's services live") << false;
    // The root view that made them went first: the sign-out skips them and still ends.
    QTest::newRow("the context's services are gone") << true;
}

// Two contexts in one process each have their own wealth levels: the sign-out installed for one empties
// that one's and leaves the other's.
void SignOutTest::theSignOutClearsTheLiveServicesOfItsOwnContext() {
    QFETCH(bool, servicesGone);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    auto im = std::make_unique<LiveImService>();
    auto levels = std::make_unique<LiveWealthRegistry>();
    LiveWealthRegistry otherLevels;
    levels->setLoader(&oneWealthLevel);
    otherLevels.setLoader(&oneWealthLevel);
    QVERIFY(runTask(levels->refresh()).has_value());
    QVERIFY(runTask(otherLevels.refresh()).has_value());
    AppContext context;
    context.liveIm = im.get();
    context.liveWealth = levels.get();
    AppComposition::installLiveSignOut(context);
    const auto restore = qScopeGuard([] { SessionLogoutService::instance().setLiveSignOut({}); });
    if (servicesGone) {
        levels.reset();
        im.reset();
    }

    TaskProbe<void> signingOut(
        SessionLogoutService::instance().performForcedLogout(false, std::nullopt, QString()));
    QVERIFY(driveUntilDone(signingOut, rig.clock.clock()));
    QVERIFY(!signingOut.failed());
    QVERIFY(!StorageProvider::getPlayerInfo());
    if (levels) {
        QVERIFY(!levels->of(1).has_value());
        QVERIFY(!levels->record().has_value());
    }
    QCOMPARE(otherLevels.of(1).value_or(LiveWealthLevel()).name, QStringLiteral("青铜"));
}

PELORA_TEST_GUILESS_MAIN(SignOutTest)
#include "sign_out_test.moc"

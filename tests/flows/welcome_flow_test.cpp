// The start-up decision without the start page, on the manual clock against the local service: the first
// launch waits for a press or 3 s, no stored user leads to sign-in, a handshake failure enters the chat tab
// offline, a 401 leads to sign-in only when the session was revoked, the decision is bounded by 8 s and
// the splash stays exactly 3000 ms from the start of the decision.

#include "flow_rig.h"
#include "flows/welcome_flow.h"
#include "local_service/service_reply.h"
#include "main/test_registry.h"
#include "signal/signalr_provider.h"
#include "support/log_capture.h"
#include "widgets/app_toast.h"

#include <QSignalSpy>

using namespace flowtest;

namespace {

struct Welcome {
    QStringList wentTo;
    MediaCacheService cache;
    std::unique_ptr<WelcomeFlow> flow;
    std::unique_ptr<TaskProbe<void>> opening;

    Welcome() {
        flow = std::make_unique<WelcomeFlow>(
            WelcomeFlow::Hooks{[this](const QString& to) { wentTo.append(to); }, &cache});
    }
    void open() { opening = std::make_unique<TaskProbe<void>>(flow->open()); }
    bool waitDecided(int ms = 15000) {
        return pumpUntil([this] { return flow->pendingDestination().has_value(); }, ms);
    }
};

} // namespace

class WelcomeFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void firstLaunchStartsAfterThreeSeconds();
    void pressStartsFirstLaunchAtOnce();
    void decision_data();
    void decision();
    void pressAfterDecisionLeadsThereAtOnce();
    void slowServiceIsNotWaitedForBeyondTheLimit();
    void lostTokensLeadToSignIn();
};

// A 401 sends the session to the sign-in page, which disconnects the hub and so makes the process's provider;
// it must not outlive the case whose clock its timers run on.
void WelcomeFlowTest::cleanup() {
    SignalRProvider::resetInstance();
}

void WelcomeFlowTest::firstLaunchStartsAfterThreeSeconds() {
    Rig rig;
    Welcome f;
    f.open();
    QVERIFY(f.opening->isDone());
    QVERIFY(f.flow->isFirstLaunch());
    QVERIFY(!f.flow->isBusy());
    QVERIFY(f.flow->acceptsPress());
    rig.clock->advance(WelcomeFlow::firstLaunchAutoStartMs - 1);
    QVERIFY(!rig.prefs->getBool(QStringLiteral("isFirstLaunch")).has_value());
    QVERIFY(!f.flow->pendingDestination());
    QVERIFY(f.flow->isFirstLaunch());

    rig.clock->advance(1);
    // No stored user: the sign-in page, after the rest of the splash.
    QVERIFY(f.waitDecided());
    QCOMPARE(rig.prefs->getBool(QStringLiteral("isFirstLaunch")), std::optional<bool>(false));
    QCOMPARE(*f.flow->pendingDestination(), QStringLiteral("/login"));
    rig.clock->advance(WelcomeFlow::minimumSplashMs - 1);
    QVERIFY(f.wentTo.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(f.wentTo, QStringList{"/login"});
    QVERIFY(f.flow->hasNavigated());
    // Nothing navigates twice.
    QVERIFY(!f.flow->acceptsPress());
    f.flow->press();
    rig.clock->advance(5000);
    QCOMPARE(f.wentTo.size(), 1);
}

void WelcomeFlowTest::pressStartsFirstLaunchAtOnce() {
    Rig rig;
    Welcome f;
    f.open();
    f.flow->press();
    QVERIFY(f.waitDecided());
    QCOMPARE(rig.prefs->getBool(QStringLiteral("isFirstLaunch")), std::optional<bool>(false));
    QVERIFY(!f.flow->isFirstLaunch());
    // The automatic start that was pending runs no second decision.
    QSignalSpy decided(f.flow.get(), &WelcomeFlow::decided);
    rig.clock->advance(WelcomeFlow::firstLaunchAutoStartMs);
    QCOMPARE(f.wentTo, QStringList{"/login"});
    QCOMPARE(decided.size(), 0);
}

void WelcomeFlowTest::decision_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("cacheBound");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("signed in") << "ok"
                               << "/chat" << true << QString();
    QTest::newRow("handshake fails") << "no-handshake"
                                     << "/chat" << true << QStringLiteral("Bootstrap 握手失败，离线进入主页");
    QTest::newRow("401 revoked") << "revoked"
                                 << "/login" << false << QString();
    QTest::newRow("401 not revoked") << "refused"
                                     << "/chat" << true << QString();
    QTest::newRow("no stored user") << "signed-out"
                                    << "/login" << false << QString();
    QTest::newRow("user id 0") << "user-0"
                               << "/chat" << false << QString();
}

void WelcomeFlowTest::decision() {
    QFETCH(QString, situation);
    QFETCH(QString, destination);
    QFETCH(bool, cacheBound);
    QFETCH(QString, logLine);

    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    if (situation != u"signed-out") {
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    }
    // A fresh start of the application: no session with the service yet.
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    const QString self = route(kSelf);
    if (situation == u"no-handshake") {
        rig.service.knobs().dropRequests(route(QStringLiteral("/crypto/handshake")));
        rig.service.knobs().dropRequests(route(QStringLiteral("/crypto/public-key")));
    } else if (situation == u"revoked") {
        rig.service.knobs().forceStatus(self, 401, -1, localsvc::ServiceReply::loginSessionReplaced().body);
    } else if (situation == u"refused") {
        rig.service.knobs().forceStatus(self, 401, -1, localsvc::ServiceReply::unauthorized().body);
    } else if (situation == u"user-0") {
        PlayerinfoModel stored = *StorageProvider::getPlayerInfo();
        stored.id = 0;
        StorageProvider::savePlayerInfo(stored);
        rig.service.knobs().forceStatus(self, 500);
    }
    LogCapture log;
    const qint64 started = rig.clock->monotonicMs();
    Welcome f;
    QSignalSpy decided(f.flow.get(), &WelcomeFlow::decided);
    f.open();
    QVERIFY(f.waitDecided());
    QCOMPARE(*f.flow->pendingDestination(), destination);
    QCOMPARE(decided.size(), 1);
    QCOMPARE(f.cache.boundUserId(), cacheBound ? qint64(7) : qint64(0));
    if (!logLine.isEmpty()) {
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(u'\n')));
    }
    if (situation == u"ok") {
        QCOMPARE(rig.count(kSelf), 2); // the sign-in's and the start's
        QVERIFY(UploadConfig::loadCached().has_value());
    }
    // However fast the decision was, the splash stays 3000 ms from its start: not at 2999, at 3000.
    const qint64 spent = rig.clock->monotonicMs() - started;
    QVERIFY2(spent < WelcomeFlow::minimumSplashMs, qPrintable(QString::number(spent)));
    QVERIFY(f.wentTo.isEmpty());
    rig.clock->advance(WelcomeFlow::minimumSplashMs - spent - 1);
    QVERIFY(f.wentTo.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(f.wentTo, QStringList{destination});
    QVERIFY(log.contains(QStringLiteral("[Welcome] go ") + destination));
}

void WelcomeFlowTest::pressAfterDecisionLeadsThereAtOnce() {
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    Welcome f;
    f.open();
    QVERIFY(f.waitDecided());
    QVERIFY(f.flow->acceptsPress());
    QSignalSpy navigated(f.flow.get(), &WelcomeFlow::navigatedTo);
    f.flow->press();
    QCOMPARE(f.wentTo, QStringList{"/chat"});
    QCOMPARE(navigated.size(), 1);
    rig.clock->advance(WelcomeFlow::minimumSplashMs);
    QCOMPARE(f.wentTo.size(), 1);
}

void WelcomeFlowTest::slowServiceIsNotWaitedForBeyondTheLimit() {
    const QString destination = QStringLiteral("/chat");
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // The service takes the key exchange but does not answer the user request in time.
    rig.service.knobs().setDelay(route(kSelf), 30'000);
    LogCapture log;
    Welcome f;
    f.open();
    QVERIFY(pumpUntil([&] { return rig.count(kSelf) >= 2; }, 10000));
    rig.clock->advance(WelcomeFlow::decisionLimitMs - 1);
    QVERIFY(!f.flow->pendingDestination());
    QVERIFY(f.flow->isBusy());

    rig.clock->advance(1);
    QVERIFY(f.waitDecided(5000));
    QCOMPARE(*f.flow->pendingDestination(), destination);
    QVERIFY2(log.contains(QStringLiteral("Bootstrap 初始化超时")), qPrintable(log.lines().join(u'\n')));
    // The user stored on this machine enters the chat tab.
    QVERIFY(log.contains(QStringLiteral("使用本地登录信息进入主页")));
    // The splash has been up longer than its minimum: the chat tab follows at once.
    QVERIFY(pumpUntil([&] { return f.wentTo == QStringList{destination}; }, 2000));
}

// A start after the credential store lost both tokens: the stored user alone cannot restore the session,
// so the start ends on the sign-in page with a notice, not in a chat tab whose every request fails. The
// local messages stay on the machine.
void WelcomeFlowTest::lostTokensLeadToSignIn() {
    // The earlier case's slow start may still be answering; its late replies must not meet this sign-in.
    QVERIFY(pumpUntil([] { return HttpUtil::requestsInFlight() == 0; }));
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    QVERIFY(rig.secrets->removeNow(QString::fromLatin1(StorageProvider::userTokenKey)).isOk());
    QVERIFY(rig.secrets->removeNow(QString::fromLatin1(StorageProvider::refreshTokenKey)).isOk());
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    QSignalSpy notices(&AppToast::instance(), &AppToast::shown);
    LogCapture log;
    Welcome f;
    f.open();
    // The renewal reads the refresh token a few times, a quarter second apart, before it gives up.
    driveUntil([&] { return f.flow->pendingDestination().has_value(); }, rig.clock.clock(), 50, 15000);
    QVERIFY(f.flow->pendingDestination());
    QCOMPARE(*f.flow->pendingDestination(), QStringLiteral("/login"));
    QCOMPARE(f.cache.boundUserId(), qint64(0));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("登录状态无法恢复，请重新登录"));
    QVERIFY2(log.contains(QStringLiteral("the session cannot be restored")),
             qPrintable(log.lines().join(u'\n')));
    QVERIFY(!StorageProvider::getPlayerInfo().has_value());
    QCOMPARE(rig.count(QStringLiteral("/login/authid")), 0);
    rig.clock->advance(WelcomeFlow::minimumSplashMs);
    QCOMPARE(f.wentTo, QStringList{"/login"});
}

// A widget application: a 401 reaches the composition root's session handlers, which show their notices as
// toasts.
PELORA_TEST_MAIN(WelcomeFlowTest)
#include "welcome_flow_test.moc"

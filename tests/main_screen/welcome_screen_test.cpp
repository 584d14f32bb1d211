// The start decision on the manual clock against the local service: the first launch waits for the button
// or 3 s, a handshake failure enters the chat tab offline, a 401 leads to sign-in only when the session was
// revoked, and the splash stays at least 3000 ms from the start of the decision.

#include "../rest/rest_rig.h"
#include "l10n/app_localizations.h"
#include "local_service/service_reply.h"
#include "screens/welcome_screen.h"
#include "services/media_cache_service.h"
#include "support/event_pump.h"
#include "support/log_capture.h"

#include <QPushButton>
#include <QTest>

using namespace resttest;

class WelcomeScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstLaunchStartsAfterThreeSeconds();
    void buttonStartsFirstLaunchAtOnce();
    void decision_data();
    void decision();
    void decidedButtonLeadsThereAtOnce();
    void slowServiceIsNotWaitedForBeyondTheLimit();
};

namespace {

struct Page {
    QStringList wentTo;
    MediaCacheService cache;
    std::unique_ptr<WelcomeScreen> screen;

    Page() {
        screen = std::make_unique<WelcomeScreen>([this](const QString& to) { wentTo.append(to); }, &cache);
        screen->resize(800, 600);
        screen->show();
    }
    bool waitDecided(int ms = 15000) {
        return pumpUntil([this] { return screen->pendingDestination().has_value(); }, ms);
    }
};

} // namespace

void WelcomeScreenTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh-CN")});
}

void WelcomeScreenTest::firstLaunchStartsAfterThreeSeconds() {
    Rig rig;
    Page page;
    // The button reads the start text at once (after the first frame) and nothing is decided yet.
    QVERIFY(pumpUntil([&] { return !page.screen->isBusy(); }));
    QCOMPARE(page.screen->button()->text(), QStringLiteral("开始使用"));
    QVERIFY(page.screen->button()->isEnabled());
    rig.clock->advance(2999);
    pumpFor(50);
    QVERIFY(!rig.prefs->getBool(QStringLiteral("isFirstLaunch")).has_value());
    QVERIFY(!page.screen->pendingDestination());

    rig.clock->advance(1);
    // No stored user: the sign-in page, after the rest of the splash.
    QVERIFY(page.waitDecided());
    QCOMPARE(rig.prefs->getBool(QStringLiteral("isFirstLaunch")), std::optional<bool>(false));
    QCOMPARE(*page.screen->pendingDestination(), QStringLiteral("/login"));
    rig.clock->advance(2999);
    pumpFor(20);
    QVERIFY(page.wentTo.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(page.wentTo, QStringList{"/login"});
    // Nothing navigates twice.
    QTest::mouseClick(page.screen->button(), Qt::LeftButton);
    rig.clock->advance(5000);
    QCOMPARE(page.wentTo.size(), 1);
}

void WelcomeScreenTest::buttonStartsFirstLaunchAtOnce() {
    Rig rig;
    Page page;
    QVERIFY(pumpUntil([&] { return !page.screen->isBusy(); }));
    QTest::mouseClick(page.screen->button(), Qt::LeftButton);
    QVERIFY(page.waitDecided());
    QCOMPARE(rig.prefs->getBool(QStringLiteral("isFirstLaunch")), std::optional<bool>(false));
    // The automatic start that was pending does not run a second decision.
    rig.clock->advance(3000);
    pumpFor(50);
    QCOMPARE(page.wentTo, QStringList{"/login"});
}

void WelcomeScreenTest::decision_data() {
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

void WelcomeScreenTest::decision() {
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
    const QString self = route(QStringLiteral("/players/info/0"));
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
    Page page;
    const qint64 started = rig.clock->monotonicMs();
    QVERIFY(page.waitDecided());
    QCOMPARE(*page.screen->pendingDestination(), destination);
    QCOMPARE(page.cache.boundUserId(), cacheBound ? qint64(7) : qint64(0));
    if (!logLine.isEmpty()) {
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(u'\n')));
    }
    if (situation == u"ok") {
        QCOMPARE(rig.count(QStringLiteral("/players/info/0")), 2); // the sign-in's and the start's
        QVERIFY(UploadConfig::loadCached().has_value());
    }
    // However fast the decision was, the splash stays 3000 ms from its start.
    const qint64 spent = rig.clock->monotonicMs() - started;
    QVERIFY2(spent < WelcomeScreen::minimumSplashMs, qPrintable(QString::number(spent)));
    pumpFor(20);
    QVERIFY(page.wentTo.isEmpty());
    rig.clock->advance(WelcomeScreen::minimumSplashMs - spent - 1);
    pumpFor(20);
    QVERIFY(page.wentTo.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(page.wentTo, QStringList{destination});
}

void WelcomeScreenTest::decidedButtonLeadsThereAtOnce() {
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    Page page;
    QVERIFY(page.waitDecided());
    QVERIFY(page.screen->button()->isEnabled());
    QCOMPARE(page.screen->button()->text(), QStringLiteral("开始使用"));
    QTest::mouseClick(page.screen->button(), Qt::LeftButton);
    QCOMPARE(page.wentTo, QStringList{"/chat"});
    rig.clock->advance(3000);
    QCOMPARE(page.wentTo.size(), 1);
}

void WelcomeScreenTest::slowServiceIsNotWaitedForBeyondTheLimit() {
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // The service takes the key exchange but does not answer the user request in time.
    rig.service.knobs().setDelay(route(QStringLiteral("/players/info/0")), 30'000);
    LogCapture log;
    Page page;
    QVERIFY(pumpUntil([&] { return rig.count(QStringLiteral("/players/info/0")) >= 2; }, 10000));
    rig.clock->advance(WelcomeScreen::decisionLimitMs - 1);
    pumpFor(50);
    QVERIFY(!page.screen->pendingDestination());

    rig.clock->advance(1);
    // The user stored on this machine enters the chat tab.
    QVERIFY(page.waitDecided(5000));
    QCOMPARE(*page.screen->pendingDestination(), QStringLiteral("/chat"));
    QVERIFY2(log.contains(QStringLiteral("Bootstrap 初始化超时")), qPrintable(log.lines().join(u'\n')));
    // The splash has been up longer than its minimum: the chat tab follows at once.
    QVERIFY(pumpUntil([&] { return page.wentTo == QStringList{"/chat"}; }, 2000));
}

QTEST_MAIN(WelcomeScreenTest)
#include "welcome_screen_test.moc"

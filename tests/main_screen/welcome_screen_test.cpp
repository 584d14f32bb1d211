// The start page on the manual clock against the local service: the button through the first launch and
// the decision, and the page going where its flow decided after the splash. The decision's rules (401,
// handshake, the 8 s limit, 2999/3000 ms) are tests/flows/welcome_flow_test.cpp's.

#include "../rest/rest_rig.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/welcome_screen.h"
#include "services/media_cache_service.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"

#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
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
    void splashIsAPictureInEveryTheme_data();
    void splashIsAPictureInEveryTheme();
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
    drainEvents();
    QVERIFY(!rig.prefs->getBool(QStringLiteral("isFirstLaunch")).has_value());
    QVERIFY(!page.screen->pendingDestination());

    rig.clock->advance(1);
    // No stored user: the sign-in page, after the rest of the splash.
    QVERIFY(page.waitDecided());
    QCOMPARE(rig.prefs->getBool(QStringLiteral("isFirstLaunch")), std::optional<bool>(false));
    QCOMPARE(*page.screen->pendingDestination(), QStringLiteral("/login"));
    rig.clock->advance(2999);
    drainEvents();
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
    QVERIFY(pumpUntil([&] { return !page.wentTo.isEmpty(); }));
    drainEvents();
    QCOMPARE(page.wentTo, QStringList{"/login"});
}

void WelcomeScreenTest::decision_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("destination");
    QTest::newRow("signed in") << true << "/chat";
    QTest::newRow("no stored user") << false << "/login";
}

void WelcomeScreenTest::decision() {
    QFETCH(bool, signedIn);
    QFETCH(QString, destination);
    Rig rig;
    rig.prefs->setBool(QStringLiteral("isFirstLaunch"), false);
    if (signedIn) {
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    }
    // A fresh start of the application: no session with the service yet.
    CryptoSessionManager::instance().reset();
    Server::resetBaseUrl();
    Page page;
    QSignalSpy decided(page.screen.get(), &WelcomeScreen::decided);
    const qint64 started = rig.clock->monotonicMs();
    QVERIFY(page.waitDecided());
    QCOMPARE(decided.size(), 1);
    QCOMPARE(decided[0][0].toString(), destination);
    // The page's cache is the one the opening binds.
    QCOMPARE(page.cache.boundUserId(), signedIn ? qint64(7) : qint64(0));
    // While the splash lasts the button already leads there.
    QVERIFY(page.screen->button()->isEnabled());
    QCOMPARE(page.screen->button()->text(), QStringLiteral("开始使用"));
    const qint64 spent = rig.clock->monotonicMs() - started;
    QVERIFY(page.wentTo.isEmpty());
    rig.clock->advance(WelcomeScreen::minimumSplashMs - spent - 1);
    QVERIFY(page.wentTo.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(page.wentTo, QStringList{destination});
    QVERIFY(page.screen->hasNavigated());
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

void WelcomeScreenTest::splashIsAPictureInEveryTheme_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::newRow("light, 720") << false << 720;
    QTest::newRow("light, 1400") << false << 1400;
    QTest::newRow("dark, 720") << true << 720;
    QTest::newRow("dark, 1400") << true << 1400;
}

// No splash picture is bundled: the page draws its own in the theme's colours instead of a black window
// with a button.
void WelcomeScreenTest::splashIsAPictureInEveryTheme() {
    QFETCH(bool, dark);
    QFETCH(int, width);
    const ThemeTokens before = AppTheme::current();
    AppTheme::setCurrent(AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt,
                                         QStringLiteral("white"), 1.0)
                             .tokens);
    Rig rig;
    Page page;
    page.screen->resize(width, 800);
    const QImage shot = page.screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
    AppTheme::setCurrent(before);
    saveTestScreenshot(shot, QStringLiteral("welcome_%1_%2").arg(dark ? "dark" : "light").arg(width));
    qint64 black = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4) {
            const QRgb pixel = shot.pixel(x, y);
            black += qGray(pixel) < 12 ? 1 : 0;
            colours.insert(pixel);
        }
    }
    const qint64 sampled = qint64((shot.height() + 3) / 4) * ((shot.width() + 3) / 4);
    QVERIFY2(black * 20 < sampled,
             qPrintable(QStringLiteral("%1 of %2 samples black").arg(black).arg(sampled)));
    // A picture, not a flat fill.
    QVERIFY2(colours.size() > 100, qPrintable(QString::number(colours.size())));
}

PELORA_TEST_MAIN(WelcomeScreenTest)
#include "welcome_screen_test.moc"

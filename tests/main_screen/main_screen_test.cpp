// The main screen over a router of plain pages: rail or bottom bar by width, the bar left out on
// conversations, tab selection, the start-up after the first frame and which application states reach the
// flow as a stay in the background, on the manual clock with recorded services. The rules of the start-up
// and of a return live in tests/flows/startup_resume_flow_test.cpp.

#include "main/test_registry.h"
#include "paths/live_deep_link.h"
#include "screens/main_screen.h"
#include "support/event_pump.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "ui_platform/app_lifecycle.h"
#include "ui_platform/router/navigation_shell.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/async/manual_clock.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

class MainScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void railOrBottomBarByWidth_data();
    void railOrBottomBarByWidth();
    void bottomBarOnChatAddresses_data();
    void bottomBarOnChatAddresses();
    void bottomBarHidesNothingOfThePage_data();
    void bottomBarHidesNothingOfThePage();
    void selectingATabGoesToItsRoot();
    void startupWithToken();
    void pausedAndResumedReachTheFlow_data();
    void pausedAndResumedReachTheFlow();
    void onlyInactiveNeverCountsAsBackground();
    void selectedIconsKeepTheirCutOuts_data();
    void selectedIconsKeepTheirCutOuts();
    void themeChangeRepaintsTheTabIcons();

private:
    MainScreen* screen() const;
    void open(bool token = true);
    // Lets the start-up sequence run to its end, moving the clock past its pause.
    bool finishStartup();

    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<ManualAppLifecycle> m_lifecycle;
    std::unique_ptr<Router> m_router;
    QStringList m_calls;
    bool m_token = true;
    bool m_callUnderWay = false;
};

namespace {

RoutePage plain(const QString& text) {
    return {[text] {
                auto* label = new QLabel(text);
                label->setTextFormat(Qt::PlainText);
                return static_cast<QWidget*>(label);
            },
            PageKind::standard,
            {}};
}

RouteNode leaf(const QString& path, QList<RouteNode> children = {}) {
    return RouteNode::page(
        path, [path](const RouteState&) { return plain(path); }, children);
}

// The theme on the whole application, as the root view puts it there.
void applyTheme(const QString& preset, ThemeBrightness brightness) {
    const AppThemeData theme = AppTheme::build(brightness, std::nullopt, preset, 1.0);
    AppTheme::setCurrent(theme.tokens);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

// A tab's icon as drawn, in the 24 by 24 grid of the symbol files.
QImage tabIconImage(const QToolButton* button, bool selected) {
    return button->icon()
        .pixmap(QSize(24, 24), QIcon::Normal, selected ? QIcon::On : QIcon::Off)
        .toImage()
        .scaled(24, 24, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

bool sameColour(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

void MainScreenTest::init() {
    m_clock = std::make_unique<ScopedManualClock>(1'000'000);
    m_lifecycle = std::make_unique<ManualAppLifecycle>();
    AppLifecycle::setInstance(m_lifecycle.get());
    LiveDeepLink::resetForTests();
    m_calls.clear();
    m_token = true;
    m_callUnderWay = false;
}

void MainScreenTest::cleanup() {
    m_router.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AppLifecycle::setInstance(nullptr);
    m_lifecycle.reset();
    m_clock.reset();
    resetApplicationTheme();
}

MainScreen* MainScreenTest::screen() const {
    return m_router->view()->findChild<MainScreen*>();
}

bool MainScreenTest::finishStartup() {
    for (int i = 0; i < 100 && !screen()->isStartupDone(); ++i) {
        drainEvents();
        (*m_clock)->advance(100);
    }
    return screen()->isStartupDone();
}

void MainScreenTest::open(bool token) {
    m_token = token;
    MainScreen::Services s;
    const auto record = [this](const QString& name) -> QCoro::Task<> {
        m_calls.append(name);
        co_return;
    };
    s.hasValidToken = [this]() -> QCoro::Task<bool> { co_return m_token; };
    s.hydrateChatRoomsFromCache = [this] { m_calls.append(QStringLiteral("hydrate")); };
    s.bootstrapHub = [record] { return record(QStringLiteral("hub")); };
    s.ensureChatStoreInitialized = [record] { return record(QStringLiteral("store")); };
    s.callOnSignalRReady = [record] { return record(QStringLiteral("callReady")); };
    s.callNeedsSignalRWarmup = [this] { return m_callUnderWay; };
    s.refreshUploadConfig = [this]() -> QCoro::Task<bool> {
        m_calls.append(QStringLiteral("upload"));
        co_return true;
    };
    s.checkAndPromptUpgrade = [record](DialogAnchor) { return record(QStringLiteral("upgrade")); };
    s.syncCurrentLocation = [record](QString reason, DialogAnchor) {
        return record(QStringLiteral("location:") + reason);
    };
    s.resetEncryptedSession = [this] { m_calls.append(QStringLiteral("reset")); };
    s.ensureValidToken = [this]() -> QCoro::Task<TokenEnsureResult> {
        m_calls.append(QStringLiteral("token"));
        co_return TokenEnsureResult{true, false};
    };
    s.ensureHubSessionAfterTokenRefresh = [record](bool) { return record(QStringLiteral("hubSession")); };
    s.refreshLastScene = [record] { return record(QStringLiteral("scene")); };

    auto holder = std::make_shared<Router*>(nullptr);
    QList<RouteBranch> branches;
    for (const MainScreen::Tab& tab : MainScreen::tabs()) {
        QList<RouteNode> routes{leaf(tab.rootAddress, {leaf(QStringLiteral("sub"))})};
        if (tab.rootAddress == u"/chat") {
            routes = {leaf(QStringLiteral("/chat")), leaf(QStringLiteral("/chat/invite-friend")),
                      leaf(QStringLiteral("/chat/scan-join-group")),
                      leaf(QStringLiteral("/chat/user/:userId")), leaf(QStringLiteral("/chat/:roomId"))};
        }
        branches.append({tab.rootAddress.mid(1) + QStringLiteral("Nav"), tab.rootAddress, routes});
    }
    QList<RouteNode> routes{
        leaf(QStringLiteral("/start")),
        RouteNode::statefulShell(
            [holder, s](NavigationShell* shell) { return new MainScreen(*holder, shell, s); }, branches)};
    m_router = std::make_unique<Router>(routes, QStringLiteral("rootNav"), QStringLiteral("/start"));
    *holder = m_router.get();
    m_router->go(QStringLiteral("/chat"));
    m_router->view()->resize(1000, 700);
    m_router->view()->show();
    QVERIFY(screen());
}

void MainScreenTest::railOrBottomBarByWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("rail");
    QTest::newRow("599") << 599 << false;
    QTest::newRow("600") << 600 << true;
    QTest::newRow("1280") << 1280 << true;
}

void MainScreenTest::railOrBottomBarByWidth() {
    QFETCH(int, width);
    QFETCH(bool, rail);
    open();
    m_router->view()->resize(width, 700);
    QVERIFY(
        pumpUntil([&] { return screen()->isRailShown() == rail && screen()->isBottomBarShown() != rail; }));
    QCOMPARE(screen()->isRailShown(), rail);
    QCOMPARE(screen()->isBottomBarShown(), !rail);
    // Six destinations either way, labelled in the active language, the messages tab selected.
    const QString prefix = rail ? QStringLiteral("railTab") : QStringLiteral("barTab");
    for (int i = 0; i < 6; ++i) {
        auto* button = screen()->findChild<QToolButton*>(prefix + QString::number(i));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->isChecked(), i == 1);
    }
}

void MainScreenTest::bottomBarOnChatAddresses_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("bar");
    QTest::newRow("room") << "/chat/42" << false;
    QTest::newRow("scanner") << "/chat/scan-join-group" << false;
    QTest::newRow("invite friend") << "/chat/invite-friend" << true;
    QTest::newRow("chat list") << "/chat" << true;
    QTest::newRow("profile") << "/chat/user/7" << true;
}

void MainScreenTest::bottomBarOnChatAddresses() {
    QFETCH(QString, location);
    QFETCH(bool, bar);
    open();
    m_router->view()->resize(599, 700);
    m_router->go(location);
    QVERIFY(pumpUntil([&] { return m_router->currentLocation() == location; }));
    drainEvents();
    QCOMPARE(m_router->currentLocation(), location);
    QCOMPARE(screen()->isBottomBarShown(), bar);
    // Back on the list the bar returns.
    m_router->go(QStringLiteral("/chat"));
    QVERIFY(screen()->isBottomBarShown());
}

void MainScreenTest::bottomBarHidesNothingOfThePage_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// On a narrow window the bar is a solid panel in the surface colour, and the page ends where the bar's
// straight edge begins: no row of the list lies behind the bar, half seen through it.
void MainScreenTest::bottomBarHidesNothingOfThePage() {
    QFETCH(QString, theme);
    const ThemeTokens before = AppTheme::current();
    AppTheme::setCurrent(AppTheme::build(theme == u"dark" ? ThemeBrightness::dark : ThemeBrightness::light,
                                         std::nullopt, QStringLiteral("white"), 1.0)
                             .tokens);
    open();
    m_router->view()->resize(420, 700);
    QVERIFY(pumpUntil([&] { return screen()->isBottomBarShown(); }));
    drainEvents();
    auto* bar = screen()->findChild<QWidget*>(QStringLiteral("bottomBar"));
    auto* page = screen()->findChild<NavigationShell*>();
    QVERIFY(bar && page);
    const QRect barRect(bar->mapTo(screen(), QPoint(0, 0)), bar->size());
    const QRect pageRect(page->mapTo(screen(), QPoint(0, 0)), page->size());
    QVERIFY(pageRect.bottom() < barRect.top() + 16);
    QCOMPARE(pageRect.width(), screen()->width());
    // What the page paints does not show through the bar.
    page->setAutoFillBackground(true);
    QPalette red = page->palette();
    red.setColor(QPalette::Window, Qt::red);
    page->setPalette(red);
    const QImage shot = screen()->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QPoint inBar(barRect.left() + 3, barRect.top() + 20); // beside the first button, below the corners
    QCOMPARE(shot.pixelColor(int(inBar.x() * ratio), int(inBar.y() * ratio)).rgb(),
             AppTheme::current().scheme.surface.rgb());
    // With no bar (a wide window) the page fills the height again.
    m_router->view()->resize(1000, 700);
    QVERIFY(pumpUntil([&] { return screen()->isRailShown(); }));
    drainEvents();
    QCOMPARE(page->height(), screen()->height());
    AppTheme::setCurrent(before);
}

void MainScreenTest::selectingATabGoesToItsRoot() {
    open();
    QTest::mouseClick(screen()->findChild<QToolButton*>(QStringLiteral("railTab4")), Qt::LeftButton);
    QCOMPARE(m_router->currentLocation(), QStringLiteral("/square"));
    QCOMPARE(screen()->currentIndex(), 4);
    m_router->go(QStringLiteral("/square/sub"));
    QCOMPARE(m_router->navigationShell()->currentNavigator()->depth(), 2);
    // The selected tab again: back to its root page.
    QTest::mouseClick(screen()->findChild<QToolButton*>(QStringLiteral("railTab4")), Qt::LeftButton);
    QCOMPARE(m_router->currentLocation(), QStringLiteral("/square"));
    QCOMPARE(m_router->navigationShell()->currentNavigator()->depth(), 1);
    screen()->selectDestination(6);
    screen()->selectDestination(-1);
    QCOMPARE(m_router->currentLocation(), QStringLiteral("/square"));
}

void MainScreenTest::startupWithToken() {
    open();
    QVERIFY(pumpUntil([this] { return m_calls.contains(QStringLiteral("upload")); }));
    QVERIFY(LiveDeepLink::isAttached());
    QCOMPARE(m_calls, (QStringList{"hydrate", "hub", "store", "callReady", "upload"}));
    // The first upgrade check 300 ms after the upload configuration, once per page.
    (*m_clock)->advance(299);
    drainEvents();
    QVERIFY(!m_calls.contains(QStringLiteral("upgrade")));
    (*m_clock)->advance(1);
    QVERIFY(pumpUntil([this] { return screen()->isStartupDone(); }));
    QCOMPARE(m_calls.count(QStringLiteral("upgrade")), 1);
    screen()->hide();
    screen()->show();
    (*m_clock)->advance(1000);
    drainEvents();
    QCOMPARE(m_calls.count(QStringLiteral("upgrade")), 1);
    QCOMPARE(m_calls.count(QStringLiteral("hub")), 1);
    // Leaving the tab shell detaches the deep link.
    m_router->go(QStringLiteral("/start"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!LiveDeepLink::isAttached());
}

void MainScreenTest::pausedAndResumedReachTheFlow_data() {
    QTest::addColumn<int>("away");
    QTest::newRow("paused") << int(AppLifecycle::State::paused);
    QTest::newRow("detached") << int(AppLifecycle::State::detached);
}

void MainScreenTest::pausedAndResumedReachTheFlow() {
    QFETCH(int, away);
    open();
    QVERIFY(finishStartup());
    m_calls.clear();
    QSignalSpy handled(screen(), &MainScreen::resumeHandled);
    m_lifecycle->setState(AppLifecycle::State::inactive);
    m_lifecycle->setState(AppLifecycle::State(away));
    QVERIFY(screen()->isInBackground());
    (*m_clock)->advance(180000);
    m_lifecycle->setState(AppLifecycle::State::resumed);
    QVERIFY(!screen()->isInBackground());
    QCOMPARE(handled.size(), 1);
    // The stay counted from the lifecycle's report: long enough to drop the encrypted session.
    QVERIFY(pumpUntil([this] { return m_calls.contains(QStringLiteral("callReady")); }));
    QVERIFY(m_calls.contains(QStringLiteral("reset")));
    QVERIFY(m_calls.contains(QStringLiteral("location:app_resumed")));
}

void MainScreenTest::onlyInactiveNeverCountsAsBackground() {
    open();
    QVERIFY(finishStartup());
    m_calls.clear();
    m_lifecycle->setState(AppLifecycle::State::inactive);
    m_lifecycle->setState(AppLifecycle::State::hidden);
    (*m_clock)->advance(600000);
    QSignalSpy handled(screen(), &MainScreen::resumeHandled);
    m_lifecycle->setState(AppLifecycle::State::resumed);
    // Nothing was in the background: the return is not even handled, so nothing can have started.
    QCOMPARE(handled.size(), 0);
    QVERIFY(!screen()->isInBackground());
    QVERIFY(m_calls.isEmpty());
}

void MainScreenTest::selectedIconsKeepTheirCutOuts_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QPoint>("cutOut");
    // The least share of the disc left open: a needle of a few pixels reads as a plain disc.
    QTest::addColumn<double>("openShare");
    // The square's compass needle and the head of the person on the me tab are cut out of a filled disc.
    QTest::newRow("square, rail") << "railTab4" << QPoint(12, 12) << 0.12;
    QTest::newRow("square, bar") << "barTab4" << QPoint(12, 12) << 0.12;
    QTest::newRow("me, rail") << "railTab5" << QPoint(12, 10) << 0.0;
    QTest::newRow("me, bar") << "barTab5" << QPoint(12, 10) << 0.0;
}

// A selected tab's filled symbol is drawn in the primary colour with its inner shapes left open, not as a
// solid disc.
void MainScreenTest::selectedIconsKeepTheirCutOuts() {
    QFETCH(QString, button);
    QFETCH(QPoint, cutOut);
    QFETCH(double, openShare);
    open();
    auto* tab = screen()->findChild<QToolButton*>(button);
    QVERIFY(tab);
    const QImage icon = tabIconImage(tab, true);
    const QColor primary = AppTheme::current().scheme.primary;
    // Inside the disc, left of the inner shape.
    const QColor disc = icon.pixelColor(6, 12);
    QVERIFY2(disc.alpha() == 255 && sameColour(disc, primary), qPrintable(disc.name(QColor::HexArgb)));
    const QColor hole = icon.pixelColor(cutOut);
    QVERIFY2(hole.alpha() < 40, qPrintable(hole.name(QColor::HexArgb)));
    // Within the disc (radius 7, inside its outline), how much is left open.
    int inside = 0;
    int opened = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            if ((x - 12) * (x - 12) + (y - 12) * (y - 12) <= 7 * 7) {
                ++inside;
                opened += icon.pixelColor(x, y).alpha() < 128 ? 1 : 0;
            }
        }
    }
    QVERIFY2(opened >= openShare * inside,
             qPrintable(QStringLiteral("%1 of %2 open").arg(opened).arg(inside)));
}

// Going to another theme and back redraws the tabs' icons in the colours of the theme on screen.
void MainScreenTest::themeChangeRepaintsTheTabIcons() {
    open();
    auto* square = screen()->findChild<QToolButton*>(QStringLiteral("railTab4"));
    QVERIFY(square);
    struct Step {
        const char* preset;
        ThemeBrightness brightness;
    };
    for (const Step& step : {Step{"rich_black", ThemeBrightness::dark},
                             Step{"orange", ThemeBrightness::light}, Step{"white", ThemeBrightness::light}}) {
        applyTheme(QString::fromLatin1(step.preset), step.brightness);
        const ColorScheme& scheme = AppTheme::current().scheme;
        // The ring of the compass at its left edge, in both states.
        const QColor selected = tabIconImage(square, true).pixelColor(3, 12);
        const QColor quiet = tabIconImage(square, false).pixelColor(3, 12);
        QVERIFY2(sameColour(selected, scheme.primary),
                 qPrintable(QStringLiteral("%1: %2").arg(step.preset, selected.name())));
        QVERIFY2(sameColour(quiet, scheme.onSurfaceVariant),
                 qPrintable(QStringLiteral("%1: %2").arg(step.preset, quiet.name())));
    }
}

PELORA_TEST_MAIN(MainScreenTest)
#include "main_screen_test.moc"

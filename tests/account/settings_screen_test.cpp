/*
 * Exercises the settings screen in windows of different widths and checks that its controls and
 * the stored settings follow each other. Each test runs on fresh in-memory preferences behind the
 * shared `SettingsService`. A test may store values first, then builds a `Host`, finds a control
 * by its setting key, operates it and waits for the service to hold the new value. The layout
 * tests follow the selected category instead: a wide screen opens on one by itself, while a narrow
 * one starts on the list and uses back to return to it.
 */
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "screens/me/settings_screen.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

SettingsService& settings() {
    return SettingsService::instance();
}

// Waits for the write to finish, so a screen created afterwards starts from the stored value.
void store(const QString& key, const QVariant& value) {
    runTask(settings().setValue(key, value));
}

// A top-level window holding the screen, optionally beside a fixed-width rail.
struct Host {
    QWidget window;
    SettingsScreen* screen;
    explicit Host(int width, int rail = 0) {
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (rail > 0) {
            auto* side = new QWidget;
            side->setFixedWidth(rail);
            row->addWidget(side);
        }
        screen = new SettingsScreen;
        // The stretch of 1 gives the screen the space that the fixed rail doesn't take.
        row->addWidget(screen, 1);
        window.resize(width, 720);
        window.show();
    }
};

} // namespace

class SettingsScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void percentText_data();
    void percentText();
    void titlesFallBackToTheKey();
    void wideOpensOnAppearanceNarrowOnTheList();
    void narrowBackReturnsToTheListThenLeaves();
    void narrowPaneInAWideWindowHasNoTopBar();
    void unknownStoredChoiceShowsTheDefault();
    void legacyAndMissingFontsAreRewritten_data();
    void legacyAndMissingFontsAreRewritten();
    void windowSliderStopsAtATenthAndSetsTheOpacity();
    void chatNotificationsShowTwoSwitches();
};

void SettingsScreenTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void SettingsScreenTest::init() {
    // The order matters: the new preferences go in first, then the service drops what it held, and
    // `init()` then starts it on the empty store. Initialising earlier would tie it to the
    // previous test's values.
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    settings().resetForTests();
    runTask(settings().init());
}

void SettingsScreenTest::cleanup() {
    // The service is reset while its preferences are still in place, and only then are they taken
    // away.
    settings().resetForTests();
    Preferences::setInstance(nullptr);
}

void SettingsScreenTest::percentText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.35") << 0.35 << "35%";
    // 0.125 is exact in binary, so the product is exactly 12.5 and really tests the tie. Rounding
    // half to even would give 12%.
    QTest::newRow("half rounds away from zero") << 0.125 << "13%";
    QTest::newRow("zero") << 0.0 << "0%";
    QTest::newRow("one") << 1.0 << "100%";
    QTest::newRow("window minimum") << 0.1 << "10%";
}

void SettingsScreenTest::percentText() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(SettingsScreen::percentText(value), text);
}

void SettingsScreenTest::titlesFallBackToTheKey() {
    QCOMPARE(SettingsScreen::settingTitle(QStringLiteral("settingsSendModeTitle")),
             QStringLiteral("发送模式"));
    QCOMPARE(SettingsScreen::categoryTitle(QStringLiteral("settingsCategoryNotifications")),
             QStringLiteral("通知"));
    // A key without a translation comes back unchanged, so a missing title shows up as its key and
    // not as an empty label.
    QCOMPARE(SettingsScreen::settingTitle(QStringLiteral("noSuchKey")), QStringLiteral("noSuchKey"));
}

void SettingsScreenTest::wideOpensOnAppearanceNarrowOnTheList() {
    {
        // The inner block destroys the wide window before the narrow one is built. A width of 800
        // counts as wide, 599 does not.
        Host host(800);
        QVERIFY(host.screen->isWide());
        // The category is chosen some time after the window is shown, hence the wait. Here
        // `selectedCategory()` is an optional, empty while the list is shown alone.
        QTRY_COMPARE(host.screen->selectedCategory(), std::optional(SettingCategory::appearance));
        QVERIFY(host.screen->control(QStringLiteral("language")));
        // The wait above returns as soon as the category is set, so the transition should still be
        // running here. Its end is awaited next, or the screenshot would catch it halfway.
        QVERIFY(host.screen->isTransitioning());
        QTRY_VERIFY(!host.screen->isTransitioning());
        QVERIFY(!host.screen->contentTopBar());
        saveTestScreenshot(host.window.grab(), QStringLiteral("settings-wide"));
        // The selection survives a change of width.
        host.window.resize(500, 720);
        QTRY_VERIFY(!host.screen->isWide());
        QCOMPARE(host.screen->selectedCategory(), std::optional(SettingCategory::appearance));
        // Now narrow with a category open, the screen shows its content alone and needs a top bar
        // that leads back.
        QVERIFY(host.screen->contentTopBar());
    }
    Host host(599);
    QVERIFY(!host.screen->isWide());
    QVERIFY(host.screen->findChild<QWidget*>(QStringLiteral("settingsCategories")));
    // Gives a delayed automatic selection the chance to happen; without this, the empty result
    // below would prove little.
    QCoreApplication::processEvents();
    QCOMPARE(host.screen->selectedCategory(), std::nullopt);
    saveTestScreenshot(host.window.grab(), QStringLiteral("settings-narrow-list"));
}

// Back has two levels in a narrow window. The first Escape closes the category and must not emit
// `leaveRequested`; the second, pressed on the list, emits it once.
void SettingsScreenTest::narrowBackReturnsToTheListThenLeaves() {
    Host host(400);
    QSignalSpy left(host.screen, &SettingsScreen::leaveRequested);
    auto* entry =
        host.screen->findChild<QAbstractButton*>(QStringLiteral("category:settingsCategoryNotifications"));
    QVERIFY(entry);
    QTest::mouseClick(entry, Qt::LeftButton);
    QCOMPARE(host.screen->selectedCategory(), std::optional(SettingCategory::notifications));
    QVERIFY(host.screen->contentTopBar());
    // Unlike the wide layout, opening a category here runs no transition, so the screenshot can
    // follow at once.
    QVERIFY(!host.screen->isTransitioning());
    saveTestScreenshot(host.window.grab(), QStringLiteral("settings-narrow-content"));
    QTest::keyClick(host.screen, Qt::Key_Escape);
    QCOMPARE(host.screen->selectedCategory(), std::nullopt);
    QCOMPARE(left.size(), 0);
    QTest::keyClick(host.screen, Qt::Key_Escape);
    QCOMPARE(left.size(), 1);
}

// `isWide()` goes by the screen's own width, 500 here, but the top bar does not: a 500 wide screen
// that fills its window has one, while the same width inside a 900 wide window has none.
void SettingsScreenTest::narrowPaneInAWideWindowHasNoTopBar() {
    Host host(900, 400);
    QTRY_COMPARE(host.screen->width(), 500);
    QVERIFY(!host.screen->isWide());
    host.screen->selectCategory(SettingCategory::appearance);
    QVERIFY(host.screen->control(QStringLiteral("theme")));
    QVERIFY(!host.screen->contentTopBar());
    // `handleBack()` returns true when it used the request to close a category. On the list it
    // returns false, which leaves the request to the caller.
    QVERIFY(host.screen->handleBack());
    QCOMPARE(host.screen->selectedCategory(), std::nullopt);
    QVERIFY(!host.screen->handleBack());
}

void SettingsScreenTest::unknownStoredChoiceShowsTheDefault() {
    store(QStringLiteral("language"), QStringLiteral("fr"));
    store(QStringLiteral("theme"), QStringLiteral("neon"));
    Host host(800);
    QTRY_VERIFY(host.screen->control(QStringLiteral("language")));
    auto* language = qobject_cast<QComboBox*>(host.screen->control(QStringLiteral("language")));
    auto* theme = qobject_cast<QComboBox*>(host.screen->control(QStringLiteral("theme")));
    QCOMPARE(language->currentText(), QStringLiteral("跟随系统"));
    QCOMPARE(theme->currentText(), QStringLiteral("纯白色"));
    // The default is only displayed. The unknown "fr" stays stored until the user picks something.
    QCOMPARE(settings().getValue<QString>(QStringLiteral("language"), {}), QStringLiteral("fr"));
    // Choosing stores the option's value.
    language->activated(2);
    // Emitting `activated` doesn't move the combo box's index, so the "English" checked below
    // proves that the screen refreshed the box after the value was stored.
    QTRY_COMPARE(settings().getValue<QString>(QStringLiteral("language"), {}), QStringLiteral("en"));
    QTRY_COMPARE(language->currentText(), QStringLiteral("English"));
}

// Unlike an unknown language, an outdated or missing font name is replaced in storage as well. The
// two old ids get their present names, and a family that isn't installed becomes "System Default".
void SettingsScreenTest::legacyAndMissingFontsAreRewritten_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("rewritten");
    QTest::newRow("harmonyos") << "harmonyos"
                               << "HarmonyOS Sans SC";
    QTest::newRow("system") << "system"
                            << "System Default";
    QTest::newRow("not installed") << "No Such Family 42"
                                   << "System Default";
}

void SettingsScreenTest::legacyAndMissingFontsAreRewritten() {
    QFETCH(QString, stored);
    QFETCH(QString, rewritten);
    store(QStringLiteral("fontFamily"), stored);
    Host host(800);
    QTRY_VERIFY(host.screen->control(QStringLiteral("fontFamily")));
    QTRY_COMPARE(settings().getValue<QString>(QStringLiteral("fontFamily"), {}), rewritten);
    auto* combo = qobject_cast<QComboBox*>(host.screen->control(QStringLiteral("fontFamily")));
    // The item's data, not its visible text, holds the stored value, so this shows that the
    // selected entry is the rewritten font.
    QCOMPARE(combo->currentData().toString(), rewritten);
}

// The slider counts in whole steps while the setting is a fraction. Its lowest position stands for
// 0.1, so the window can't be made fully invisible.
void SettingsScreenTest::windowSliderStopsAtATenthAndSetsTheOpacity() {
    Host host(800);
    QTRY_VERIFY(host.screen->control(QStringLiteral("windowOpacity")));
    auto* slider = qobject_cast<QSlider*>(host.screen->control(QStringLiteral("windowOpacity")));
    auto* label = host.screen->findChild<QLabel*>(QStringLiteral("sliderValue:windowOpacity"));
    QCOMPARE(label->text(), QStringLiteral("100%"));
    slider->setValue(slider->minimum());
    // The fallback of 1.0 differs from the expected 0.1, so a value that was never stored would
    // fail here. In 8 bits 0.1 becomes 25 or 26 of 255, about 0.098 or 0.102, which the tolerance
    // of 0.01 below accepts.
    QTRY_COMPARE(settings().getValue<double>(QStringLiteral("windowOpacity"), 1.0), 0.1);
    // The window keeps its opacity in 8 bits.
    QTRY_VERIFY(qAbs(host.window.windowOpacity() - 0.1) < 0.01);
    QCOMPARE(label->text(), QStringLiteral("10%"));
    QCOMPARE(slider->toolTip(), QStringLiteral("10%"));
    // Each step is 0.05: 0.1 + 5 steps = 0.35.
    slider->setValue(slider->minimum() + 5);
    QTRY_COMPARE(label->text(), QStringLiteral("35%"));
    QTRY_VERIFY(qAbs(host.window.windowOpacity() - 0.35) < 0.01);

    // The card slider reaches 0 and leaves the window alone.
    auto* card = qobject_cast<QSlider*>(host.screen->control(QStringLiteral("cardOpacity")));
    card->setValue(card->minimum());
    // Here the lowest position is 0, not 0.1. The window must still be at the 0.35 set before,
    // since the two sliders share no effect.
    QTRY_COMPARE(settings().getValue<double>(QStringLiteral("cardOpacity"), 1.0), 0.0);
    QVERIFY(qAbs(host.window.windowOpacity() - 0.35) < 0.01);
}

// One control stands for a pair of settings: its key finds the group, and the two switches inside
// store under keys of their own.
void SettingsScreenTest::chatNotificationsShowTwoSwitches() {
    Host host(800);
    host.screen->selectCategory(SettingCategory::notifications);
    // Asked for without waiting, because selecting a category must create its controls at once.
    QWidget* group = host.screen->control(QStringLiteral("chatNotifications"));
    QVERIFY(group);
    QVERIFY(group->findChildren<QComboBox*>().isEmpty());
    const QList<QCheckBox*> switches = group->findChildren<QCheckBox*>();
    QCOMPARE(switches.size(), 2);
    QCOMPARE(switches.at(0)->objectName(), QStringLiteral("setting:privateChat"));
    QCOMPARE(switches.at(1)->objectName(), QStringLiteral("setting:groupChat"));
    QVERIFY(switches.at(0)->isChecked());
    switches.at(1)->click();
    QTRY_COMPARE(settings().getValue<bool>(QStringLiteral("groupChat"), true), false);
    // The fallback false comes back although the switch is on, because clicking one switch writes
    // only its own key. If the click had stored `privateChat` as true as well, this would fail.
    QCOMPARE(settings().getValue<bool>(QStringLiteral("privateChat"), false), false);
    QVERIFY(switches.at(0)->isChecked());
    saveTestScreenshot(host.window.grab(), QStringLiteral("settings-notifications"));
}

PELORA_TEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"

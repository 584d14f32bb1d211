/*
 * Checks how the stored opacity is read and how WindowControl sizes, places, shows and notifies
 * about a top-level widget. Functions ending in _data run before the test of the same name and
 * supply its rows. The windows live on the stack of each test, so no window state passes from one
 * test to the next. Results that arrive through the event loop are polled with QTRY_VERIFY, while
 * plain checks straight after a call demand that the effect is already there.
 */
#include "app/app_startup.h"
#include "app/app_window.h"
#include "main/test_registry.h"
#include "ui_platform/window_control.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <limits>
#include <map>
#include <optional>

namespace {

// Stands in for the settings service: answers getValue from a map and remembers the keys asked for.
struct FakeSettings {
    std::map<QString, double> values;
    // Mutable because getValue is const, as a reader expects, yet has to log the key.
    mutable QStringList asked;

    // FakeSettings has no base class, so readWindowOpacity accepts it by the shape of this method
    // alone. A missing key returns the caller's default, which lets a test see the default the
    // caller chose.
    template <typename T> T getValue(const QString& key, T defaultValue) const {
        asked << key;
        const auto it = values.find(key);
        return it == values.end() ? defaultValue : T(it->second);
    }
};

// Keeps the calls in order, so comparing the whole list catches a missing, an extra and a swapped
// notification alike.
struct RecordingListener : WindowListener {
    QStringList events;
    void onWindowMaximize() override { events << QStringLiteral("maximize"); }
    void onWindowUnmaximize() override { events << QStringLiteral("unmaximize"); }
};

// windowState() can also carry Qt::WindowActive, which depends on focus. Masking with these three
// flags keeps focus out of the comparisons.
constexpr Qt::WindowStates kOffNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

class WindowControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The accepted range is 0.1 to 1.0 and a value outside moves to the nearer end: 0.05 becomes
    // 0.1 and 1.7 becomes 1.0. An empty optional stands for a key that was not stored.
    void opacityFromSettings_data() {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("below range") << std::optional<double>(0.05) << 0.1;
        QTest::newRow("above range") << std::optional<double>(1.7) << 1.0;
        QTest::newRow("absent") << std::optional<double>() << 1.0;
        QTest::newRow("inside") << std::optional<double>(0.5) << 0.5;
        QTest::newRow("lower bound") << std::optional<double>(0.1) << 0.1;
        QTest::newRow("negative") << std::optional<double>(-3.0) << 0.1;
        // Comparisons with NaN are false, so a range check alone could let it through. The row
        // demands a fully opaque window instead.
        QTest::newRow("not a number")
            << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << 1.0;
    }

    void opacityFromSettings() {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, expected);
        FakeSettings settings;
        // The absent row leaves the map empty, so the expected 1.0 must come from the default that
        // readWindowOpacity passes in.
        if (stored) {
            settings.values[QStringLiteral("windowOpacity")] = *stored;
        }
        QCOMPARE(readWindowOpacity(settings), expected);
        // Exactly one lookup under this key: a second read or another spelling fails here.
        QCOMPARE(settings.asked, QStringList{QStringLiteral("windowOpacity")});
    }

    // The window opens with the start options once the event loop runs, not during the call.
    void startOptionsApplied() {
        AppWindow window;
        setupDesktopWindow(*window.control(), 0.6);
        QVERIFY(!window.isVisible());
        QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));

        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(1280, 800));
        QCOMPARE(window.minimumSize(), QSize(400, 700));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window.windowType(), Qt::Window); // a plain window stays in the taskbar
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        // Qt keeps the opacity of a widget in steps of 1/255. 0.6 is 153 steps, so it reads back
        // unchanged, whereas 0.5 would come back as 127/255.
        QCOMPARE(window.windowOpacity(), 0.6);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Each dimension is raised to the minimum on its own: 300x300 becomes 400x700, while
        // 390x900 keeps its height and becomes 400x900.
        window.resize(300, 300);
        QCOMPARE(window.size(), QSize(400, 700));
        window.resize(390, 900);
        QCOMPARE(window.size(), QSize(400, 900));
    }

    // Whatever state the system left the window in, it is normal before it is sized and centred.
    void leftOverStateClearedBeforeSizing_data() {
        QTest::addColumn<Qt::WindowStates>("state");
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized);
        QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen);
        // Two flags at once: clearing only the minimised one would leave the window maximised.
        QTest::newRow("minimised from maximised") << (Qt::WindowMinimized | Qt::WindowMaximized);
    }

    void leftOverStateClearedBeforeSizing() {
        QFETCH(Qt::WindowStates, state);
        AppWindow window;
        // Differs from the 1280x800 of the start options, so the size check at the end cannot pass
        // by leaving the window alone.
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setWindowState(state);
        // Without this the test could pass with no state to clear.
        QCOMPARE(window.windowState() & kOffNormal, state);

        bool called = false;
        // The callback writes to a local by reference, so the test waits for it before returning.
        // State and size are checked with no further wait, as both must be settled by the time it
        // runs.
        window.control()->waitUntilReadyToShow(startWindowOptions(), [&] { called = true; });
        QTRY_VERIFY(called);
        QCOMPARE(window.windowState() & kOffNormal, Qt::WindowStates());
        QCOMPARE(window.size(), QSize(1280, 800));
    }

    void centring_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fits");
        QTest::newRow("fits the screen") << QSize(300, 200) << true;
        // Relies on a test screen smaller than this size; on a larger one the expected position
        // would be wrong.
        QTest::newRow("larger than the screen") << QSize(4000, 3000) << false;
    }

    void centring() {
        QFETCH(QSize, size);
        QFETCH(bool, fits);
        QWidget window;
        const QRect area = window.screen()->availableGeometry();
        WindowOptions options;
        options.size = size;
        options.center = true;
        bool called = false;
        (new WindowControl(&window))->waitUntilReadyToShow(options, [&] { called = true; });
        QTRY_VERIFY(called);
        QCOMPARE(window.size(), size);
        if (fits) {
            // Integer centres may differ by one pixel. In an area 801 wide the centre is 400,
            // while a window 300 wide placed at (801 - 300) / 2 = 250 has its centre at 399.
            QVERIFY((window.geometry().center() - area.center()).manhattanLength() <= 1);
        } else {
            // The title bar must stay on the screen.
            QCOMPARE(window.pos(), area.topLeft());
        }
    }

    // The listener hears about entering and leaving maximised, whoever changes the state: our own calls or
    // the native window (as a shortcut of the window manager would change it).
    void listenerFollowsMaximised() {
        QWidget window;
        auto* control = new WindowControl(&window);
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingListener listener;
        control->addListener(&listener);
        control->addListener(&listener); // twice is once

        control->maximize();
        QVERIFY(control->isMaximized());
        control->restore();
        QVERIFY(!control->isMaximized());
        // Had the second addListener call registered the listener again, there would be four
        // entries. No event loop runs in between, so the control has to notify within maximize()
        // and restore().
        QCOMPARE(listener.events, (QStringList{"maximize", "unmaximize"}));

        // Setting the native window's state from here, the offscreen plugin passes the widget through a
        // brief unmaximise before it settles; what counts is that the last word matches the window.
        listener.events.clear();
        window.windowHandle()->setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY(window.isMaximized());
        QCOMPARE(listener.events.last(), QStringLiteral("maximize"));
        listener.events.clear();
        window.windowHandle()->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(!window.isMaximized());
        QCOMPARE(listener.events.last(), QStringLiteral("unmaximize"));

        // Minimising and coming back is no maximise event.
        listener.events.clear();
        control->minimize();
        QVERIFY(control->isMinimized());
        control->restore();
        QVERIFY(!control->isMinimized());
        QCOMPARE(listener.events, QStringList());

        control->removeListener(&listener);
        control->maximize();
        QCOMPARE(listener.events, QStringList());
    }

    // The two states stack: the first restore() removes only the minimised state and uncovers the
    // maximised one, the second returns the window to normal.
    void minimisedFromMaximisedRestoresToMaximised() {
        QWidget window;
        auto* control = new WindowControl(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        control->maximize();
        control->minimize();
        QVERIFY(control->isMinimized());
        control->restore();
        QVERIFY(!control->isMinimized());
        QVERIFY(control->isMaximized());
        control->restore();
        QVERIFY(!control->isMaximized());
    }

    void listenerMayRemoveItselfWhileNotified() {
        QWidget window;
        auto* control = new WindowControl(&window);
        window.show();
        // Changes the list of listeners from inside a notification, removing both itself and the
        // one due next. The control must survive this and must not call a listener that has just
        // gone.
        struct SelfRemoving : RecordingListener {
            WindowControl* control = nullptr;
            RecordingListener* other = nullptr;
            void onWindowMaximize() override {
                RecordingListener::onWindowMaximize();
                control->removeListener(this);
                control->removeListener(other);
            }
        } first;
        RecordingListener second;
        first.control = control;
        first.other = &second;
        control->addListener(&first);
        control->addListener(&second);
        control->maximize();
        // Both listeners are gone by now, so this change must add nothing to either list.
        control->unmaximize();
        QCOMPARE(first.events, QStringList{"maximize"});
        QCOMPARE(second.events, QStringList()); // removed before its turn
    }

    // Qt counts a minimised window as visible, so the isVisible() check alone would not prove that
    // show() brought it back.
    void showRestoresMinimisedWindow() {
        QWidget window;
        auto* control = new WindowControl(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        control->minimize();
        control->show();
        QVERIFY(!control->isMinimized());
        QVERIFY(window.isVisible());
    }

    // No control is made beforehand, so the first call, from a nested widget, has to create one
    // for the top-level window. The second call must find that same object, not make another.
    void ofFindsTheWindowsControl() {
        QWidget window;
        auto* inner = new QWidget(&window);
        auto* control = WindowControl::of(inner);
        QCOMPARE(control->window(), &window);
        QCOMPARE(WindowControl::of(&window), control);
    }
};

PELORA_TEST_MAIN(WindowControlTest)
#include "window_control_test.moc"

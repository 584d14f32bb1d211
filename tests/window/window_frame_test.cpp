/*
 * Runs the app's real widget tree in a window and checks the title bar, the layout around it, the
 * system title and the hidden guide. Most tests build a Shell, look up widgets by type or object
 * name, drive them with synthetic events and compare what the user would see, so renaming such an
 * object breaks the tests. State changes that come back from the native window are polled. The
 * start test depends on running first, and the language test replaces process-wide settings and
 * puts them back at its end.
 */
#include "app/app_startup.h"
#include "app/app_window.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/event_pump.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "ui_platform/window_control.h"
#include "utils/async/manual_clock.h"
#include "utils/bundled_image.h"
#include "widgets/app_back_handler.h"
#include "widgets/custom_title_bar.h"
#include "widgets/ios_pwa_guide.h"
#include "widgets/window_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <memory>

namespace {

// Counts the moves the title bar asks for; the offscreen platform cannot move windows itself.
class DragCountingControl : public WindowControl {
public:
    using WindowControl::WindowControl;
    int drags = 0;
    // Returns true without calling the base class, so the bar is told that the move has started
    // although no native move happens.
    bool startDragging() override {
        ++drags;
        return true;
    }
};

// The window as the app builds it, shown offscreen.
struct Shell {
    // Owns the whole widget tree; bar only points into it and is valid as long as the window keeps
    // that tree.
    AppWindow window;
    CustomTitleBar* bar = nullptr;

    // The root view goes in before the lookup, since findChild sees only children that already
    // exist. The size of 1000x800 is the basis of the widths and heights expected in the layout
    // tests.
    Shell() {
        window.setRootView(buildRootView(&window));
        window.resize(1000, 800);
        window.show();
        bar = window.findChild<CustomTitleBar*>();
    }

    // Searches the bar at any depth and gives null for an unknown name. barLayout checks for that;
    // maximizeTooltip() and the other callers use the result directly.
    QAbstractButton* button(const char* name) const {
        return bar->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    QString maximizeTooltip() const { return button("maximizeButton")->toolTip(); }
};

// Sends the enter event by hand, so no test depends on where a real cursor is. sendEvent delivers
// before it returns, so the widget has handled the event when the next line runs.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

void unhover(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

} // namespace

class WindowFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, while no test has loaded a picture: the start shows its pictures without loading any image
    // format plugin, and the window made by the start routine gets its frameless flag on the native window.
    void startLoadsNoImagePlugin() {
        // Qt Test runs the slots in the order of their declaration, so this one has to stay at the
        // top of the class.
        AppWindow window;
        setupDesktopWindow(*window.control(), 1.0);
        window.setRootView(buildRootView(&window));
        QTRY_VERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        drainEvents();
        QVERIFY(window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
        auto* logo = window.findChild<QLabel*>(QStringLiteral("logo"));
        QVERIFY(logo);
        QVERIFY(!logo->pixmap().isNull());

        // On Linux this file lists what is mapped into the process, including the path of each
        // loaded plugin, and Qt keeps its image plugins in a directory named imageformats. The
        // list covers the whole process, so a plugin loaded by an earlier test would fail this one
        // too.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/imageformats/"), "an image format plugin was loaded at start");

        // The picture is decoded to its full 128x128, while a missing resource yields a null image
        // and not an error.
        QCOMPARE(readBundledImage(QStringLiteral(":/assets/logo.png")).size(), QSize(128, 128));
        QVERIFY(readBundledImage(QStringLiteral(":/assets/missing.png")).isNull());
    }

    void prefetchedPictureIsTheSame() {
        const QString logo = QStringLiteral(":/assets/logo.png");
        // Read before any prefetch, as the reference for the later reads. Comparing two QImages
        // compares their pixels, not their identity.
        const QImage direct = readBundledImage(logo);
        prefetchBundledImage(logo);
        // Asking twice for the same path must not change what the readers get.
        prefetchBundledImage(logo);
        QCOMPARE(readBundledImage(logo), direct);
        // Readers after the one that took the prefetched picture still get it.
        QCOMPARE(readBundledImage(logo), direct);
        // Prefetching a path that does not exist is allowed, and the read after it still gives a
        // null image.
        prefetchBundledImage(QStringLiteral(":/assets/missing.png"));
        QVERIFY(readBundledImage(QStringLiteral(":/assets/missing.png")).isNull());
    }

    void barLayout() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QVERIFY(shell.bar);
        QCOMPARE(shell.bar->height(), 40);
        QCOMPARE(shell.bar->width(), 1000);
        const char* names[] = {"minimizeButton", "maximizeButton", "closeButton"};
        // Each button must start further right than the one before, which fixes the order
        // minimise, maximise, close and keeps the first one off the left edge.
        int left = 0;
        for (const char* name : names) {
            QAbstractButton* button = shell.button(name);
            QVERIFY2(button, name);
            QCOMPARE(button->size(), QSize(46, 40));
            QVERIFY(button->x() > left);
            left = button->x();
        }
        // QRect::right() is the last column inside the rectangle, x + width - 1. In a bar 1000
        // wide the close button covers 954 to 999, so no gap is left at the window's edge.
        QCOMPARE(shell.button("closeButton")->geometry().right(), shell.bar->width() - 1);
        QCOMPARE(shell.button("minimizeButton")->toolTip(), QStringLiteral("最小化"));
        QCOMPARE(shell.maximizeTooltip(), QStringLiteral("最大化"));
        QCOMPARE(shell.button("closeButton")->toolTip(), QStringLiteral("关闭"));

        auto* logo = shell.bar->findChild<QLabel*>(QStringLiteral("logo"));
        QCOMPARE(logo->size(), QSize(20, 20));
        QVERIFY(!logo->pixmap().isNull());
        // Centred vertically: (40 - 20) / 2 = 10. mapTo gives the position within the bar even if
        // the logo sits in a nested widget.
        QCOMPARE(logo->mapTo(shell.bar, QPoint()), QPoint(12, 10));
        auto* title = shell.bar->findChild<QLabel*>(QStringLiteral("titleLabel"));
        QCOMPARE(title->text(), QStringLiteral("Pelora"));
        QCOMPARE(title->font().pixelSize(), 13);
        QCOMPARE(title->font().weight(), QFont::Medium);
        // right() is the last column of the logo, so one more is taken off to get the gap between
        // the two. A logo on columns 12 to 31 and a title starting at 40 give 40 - 31 - 1 = 8.
        // Both positions are relative to the parent, so the sum needs the two labels to share one.
        QCOMPARE(title->x() - logo->geometry().right() - 1, 8);
    }

    // Frame, back handler and guide around the frame shell's pages: the title bar on top, the page filling
    // the rest.
    void composition() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        auto* guide = shell.window.rootView()->findChild<IosPwaGuide*>();
        QVERIFY(guide);
        // The nesting is guide, frame, back handler, page, and each layer hands out the next
        // through child().
        auto* frame = qobject_cast<WindowFrame*>(guide->child());
        QVERIFY(frame);
        QCOMPARE(frame->title(), QStringLiteral("Pelora"));
        AppBackHandler* handler = frame->child();
        QCOMPARE(handler->navigatorKey(), QStringLiteral("shellNav"));
        // The bar takes the top 40 of the 800 pixels, which leaves 760 for the page area at full
        // width.
        QCOMPARE(handler->geometry(), QRect(0, 40, 1000, 760));
        QCOMPARE(handler->child()->geometry(), handler->rect());
        QCOMPARE(shell.window.windowTitle(), QStringLiteral("Pelora"));
    }

    // The middle button follows the window whoever maximises it: our control, the bar's button, or the
    // system changing the native window's state.
    void middleButtonFollowsWindowState_data() {
        QTest::addColumn<int>("driver");
        QTest::newRow("window control") << 0;
        QTest::newRow("button click") << 1;
        QTest::newRow("native window state") << 2;
    }

    void middleButtonFollowsWindowState() {
        QFETCH(int, driver);
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        // The button only toggles, so its case ignores the argument. It works because the window
        // starts out normal and the calls alternate between true and false.
        auto setMaximized = [&](bool on) {
            switch (driver) {
            case 0:
                on ? shell.window.control()->maximize() : shell.window.control()->restore();
                break;
            case 1:
                shell.button("maximizeButton")->click();
                break;
            default:
                shell.window.windowHandle()->setWindowState(on ? Qt::WindowMaximized : Qt::WindowNoState);
            }
        };
        setMaximized(true);
        QTRY_VERIFY(shell.window.isMaximized());
        // The tooltip names what a click would do next, so a maximised window shows 还原 (restore)
        // and a normal one 最大化 (maximise).
        QCOMPARE(shell.maximizeTooltip(), QStringLiteral("还原"));
        QVERIFY(shell.bar->isMaximizedFlag());
        setMaximized(false);
        QTRY_VERIFY(!shell.window.isMaximized());
        QCOMPARE(shell.maximizeTooltip(), QStringLiteral("最大化"));
        QVERIFY(!shell.bar->isMaximizedFlag());
    }

    // A bar that appears in an already maximised window asks once and shows the restore button.
    void barAsksOnceWhenShown() {
        AppWindow window;
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Maximised before the bar exists, so no notification can reach it; the bar can learn the
        // state only by asking.
        window.control()->maximize();
        window.setRootView(buildRootView(&window));
        auto* bar = window.findChild<CustomTitleBar*>();
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(bar->isMaximizedFlag());
        QCOMPARE(bar->findChild<QAbstractButton*>(QStringLiteral("maximizeButton"))->toolTip(),
                 QStringLiteral("还原"));
    }

    void doubleClickTogglesMaximised() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        auto* title = shell.bar->findChild<QLabel*>(QStringLiteral("titleLabel"));
        // Aimed at the label, so it works only if a double click on a child of the bar counts as
        // one on the bar.
        QTest::mouseDClick(title, Qt::LeftButton);
        QTRY_VERIFY(shell.window.isMaximized());
        QCOMPARE(shell.maximizeTooltip(), QStringLiteral("还原"));
        // Free space of the bar, right of the title.
        QTest::mouseDClick(shell.bar, Qt::LeftButton, {}, QPoint(400, 20));
        QTRY_VERIFY(!shell.window.isMaximized());
        QCOMPARE(shell.maximizeTooltip(), QStringLiteral("最大化"));
    }

    void minimiseAndCloseButtons() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QTest::mouseClick(shell.button("minimizeButton"), Qt::LeftButton);
        QVERIFY(shell.window.isMinimized());
        // Brings the window back first, so that the close button is clicked in a window that is
        // not minimised.
        shell.window.control()->show();
        QVERIFY(!shell.window.isMinimized());

        QTest::mouseClick(shell.button("closeButton"), Qt::LeftButton);
        QVERIFY(!shell.window.isVisible());
        // Closing must hide the window at once, without a dialog that asks for confirmation.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void dragStartsWindowMoveOutsideButtons() {
        QWidget window;
        // Made before the frame, so it is already attached to the window when the bar needs a
        // control to start a move.
        auto* control = new DragCountingControl(&window);
        auto* frame = new WindowFrame(new AppBackHandler(new QWidget, QStringLiteral("rootNav")),
                                      QStringLiteral("Pelora"), &window);
        // The frame is a plain child with no layout around it, so it has to be given its size by
        // hand.
        frame->resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* bar = frame->findChild<CustomTitleBar*>();
        // Enough to pass the distance at which Qt takes a press for a drag. With a distance of 10,
        // far is 15 and the first long move goes from 300 to 315, the second to 330.
        const int far = QApplication::startDragDistance() + 5;

        // A click without moving is no drag.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
        // One pixel is below the drag distance, so the press still counts as a click.
        QTest::mouseMove(bar, QPoint(301, 20));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(301, 20));
        QCOMPARE(control->drags, 0);

        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 20));
        QTest::mouseMove(bar, QPoint(300 + far, 20));
        QTest::mouseMove(bar, QPoint(300 + 2 * far, 20)); // one move per press
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300 + 2 * far, 20));
        QCOMPARE(control->drags, 1);

        // Over the logo and title, too.
        auto* title = bar->findChild<QLabel*>(QStringLiteral("titleLabel"));
        // Positions here are relative to the label, not to the bar.
        QTest::mousePress(title, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseMove(title, QPoint(2 + far, 2));
        QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(2 + far, 2));
        QCOMPARE(control->drags, 2);

        auto* close = bar->findChild<QAbstractButton*>(QStringLiteral("closeButton"));
        // A press that begins on a button belongs to the button: moving past the drag distance
        // leaves the count at 2.
        QTest::mousePress(close, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(close, QPoint(5 + far, 5));
        QCOMPARE(control->drags, 2);
        QTest::mouseRelease(close, Qt::LeftButton, {}, QPoint(-50, 5)); // released outside: no click
        QVERIFY(window.isVisible());
    }

    void tooltipAfterHalfASecond() {
        // Declared before the shell, so the manual time is in force while the widgets are built
        // and is given back only after they are destroyed.
        ScopedManualClock clock;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QAbstractButton* close = shell.button("closeButton");
        hover(close);
        // Stops one millisecond short of the delay; the next step reaches exactly 500, so both
        // sides of the limit are tested.
        clock->advance(499);
        QVERIFY(!QToolTip::isVisible());
        clock->advance(1);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("关闭"));
        unhover(close);
        QTRY_VERIFY(!QToolTip::isVisible());

        // Leaving early cancels it.
        QAbstractButton* minimize = shell.button("minimizeButton");
        hover(minimize);
        // Leaves at 300 of the 500 milliseconds, then goes well past the limit. A timer still
        // running after the leave event would show the tooltip here.
        clock->advance(300);
        unhover(minimize);
        clock->advance(1000);
        QVERIFY(!QToolTip::isVisible());
    }

    void hoverColours() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        const QColor surface = shell.bar->palette().color(QPalette::Window);
        QAbstractButton* close = shell.button("closeButton");
        // A pixel near the corner, away from the symbol in the middle, gives the background.
        // Without hover the button must look like the bar itself.
        QCOMPARE(close->grab().toImage().pixelColor(2, 2).rgb(), surface.rgb());
        hover(close);
        // Grabs the bar and not the button, so that a translucent hover colour is seen as blended
        // over the bar.
        const QColor red = shell.bar->grab().toImage().pixelColor(close->geometry().topLeft() + QPoint(2, 2));
        QVERIFY2(red.red() > 200 && red.green() < 100 && red.blue() < 100, qPrintable(red.name()));
        unhover(close);

        QAbstractButton* minimize = shell.button("minimizeButton");
        hover(minimize);
        const QColor tint =
            shell.bar->grab().toImage().pixelColor(minimize->geometry().topLeft() + QPoint(2, 2));
        QVERIFY(tint.rgb() != surface.rgb());
        QVERIFY(qAbs(tint.lightness() - surface.lightness()) < 40); // a faint tint, not a solid fill
    }

    // The title the system shows follows the language; the bar drawn by the app always says "Pelora".
    void systemTitleFollowsLanguage() {
        // The in-memory store goes in before the service is reset and initialised, so that init()
        // reads from it and not from the real preferences.
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SettingsService::instance().resetForTests();
        runTask(SettingsService::instance().init());
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("en")));
        Shell shell;
        QCOMPARE(shell.window.windowTitle(), QStringLiteral("Pelora"));
        // The shell already exists, so the title has to change in the open window without
        // rebuilding it.
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
        QCOMPARE(shell.window.windowTitle(), QStringLiteral("岚汀"));
        auto* title = shell.bar->findChild<QLabel*>(QStringLiteral("titleLabel"));
        QCOMPARE(title->text(), QStringLiteral("Pelora"));
        // The service and the preferences are shared by the whole process; left as they are, the
        // later tests would run with the language set to zh.
        SettingsService::instance().resetForTests();
        Preferences::setInstance(nullptr);
    }

    void guideNeverShows() {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        drainEvents();
        auto* guide = shell.window.rootView()->findChild<IosPwaGuide*>();
        QVERIFY(guide);
        QVERIFY(!guide->isShowingGuide());
        // The card exists in the tree even though it is not shown, which is why its texts can be
        // checked.
        auto* card = guide->findChild<QWidget*>(QStringLiteral("iosPwaGuideCard"));
        QVERIFY(card);
        QVERIFY(!card->isVisible());
        QStringList texts;
        // Labels without text are skipped; the rest keep the order of the widget tree, so the
        // comparison below fixes both the wording and the sequence.
        for (auto* label : card->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
        QCOMPARE(texts, (QStringList{"添加到主屏幕", "为了更好的体验，请按以下步骤操作：",
                                     "1. 点击浏览器底部的", "按钮", "2. 向下滑动并选择", "添加到主屏幕"}));
        // The hidden guide takes no space: its child covers the whole area.
        QCOMPARE(guide->child()->geometry(), guide->rect());
    }
};

PELORA_TEST_MAIN(WindowFrameTest)
#include "window_frame_test.moc"

// Short messages as the user sees them: feedback goes to the snack bar the root view hosts at the foot of the
// window (blank texts show nothing, a new text replaces the one showing), and the chat store's toasts appear
// where each operation asks, the failures of label operations at the bottom of the window.

#include "../rest/rest_rig.h"
#include "app/app_composition.h"
#include "app/brindle_app.h"
#include "flows/navigation_service.h"
#include "flows/session_logout_service.h"
#include "main/test_registry.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "widgets/app_feedback.h"
#include "widgets/app_toast.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

class AppFeedbackTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void feedbackShowsInTheRootSnackBar_data();
    void feedbackShowsInTheRootSnackBar();
    void blankTextShowsNothing_data();
    void blankTextShowsNothing();
    void newTextReplacesTheShownOne();
    void storeToastsAppearWhereAsked_data();
    void storeToastsAppearWhereAsked();
    void labelFailureShowsAtTheBottom();
    void forcedSignOutNoticeStaysToBeRead();

private:
    std::optional<ScopedManualClock> m_clock;
    std::shared_ptr<InMemoryPreferences> m_prefs;
};

namespace {

// The widget a screen would hand in: the page on top of the root navigator.
QWidget* shownPage(BrindleApp& app) {
    return app.router()->visibleNavigators().last()->topWidget();
}

// The one snack bar whose text is visible in the window, or null.
SnackBarHost* visibleSnackBar(QWidget* window) {
    SnackBarHost* found = nullptr;
    for (SnackBarHost* host : window->findChildren<SnackBarHost*>()) {
        if (host->isVisible()) {
            if (found) {
                return nullptr;
            }
            found = host;
        }
    }
    return found;
}

QLabel* shownToast(QWidget* window) {
    return window->findChild<QLabel*>(QStringLiteral("appToast"));
}

} // namespace

void AppFeedbackTest::init() {
    m_clock.emplace();
    m_prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(m_prefs);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
}

void AppFeedbackTest::cleanup() {
    // The process-wide store was made on this case's clock.
    ChatStore::resetInstance();
    NavigationService::instance().setHost(NavigationHost{});
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
    m_clock.reset();
}

void AppFeedbackTest::feedbackShowsInTheRootSnackBar_data() {
    QTest::addColumn<bool>("fromPage");
    QTest::newRow("from a page") << true;
    // Code outside any page reaches the root navigator's host.
    QTest::newRow("without a context") << false;
}

void AppFeedbackTest::feedbackShowsInTheRootSnackBar() {
    QFETCH(bool, fromPage);
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.router()->go(QStringLiteral("/settings"));
    QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);

    showAppFeedback(fromPage ? shownPage(app) : nullptr, QStringLiteral("  Saved  "));
    SnackBarHost* bar = visibleSnackBar(&app);
    QVERIFY(bar);
    QCOMPARE(bar->currentText(), QStringLiteral("Saved"));
    QCOMPARE(toasts.count(), 0);
    // Along the foot of the window, across its width.
    const QRect place(bar->mapTo(&app, QPoint(0, 0)), bar->size());
    QVERIFY2(place.bottom() >= app.height() - 40 && place.bottom() < app.height(),
             qPrintable(QStringLiteral("%1 %2").arg(place.top()).arg(place.bottom())));
    QVERIFY(place.width() > app.width() / 2);
    saveTestScreenshot(app.grab().toImage(), QStringLiteral("snack_bar"));

    // It closes after its duration.
    m_clock->clock().advance(SnackBarHost::durationMs - 1);
    QVERIFY(visibleSnackBar(&app));
    m_clock->clock().advance(1);
    QVERIFY(!visibleSnackBar(&app));
}

void AppFeedbackTest::blankTextShowsNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("  \t \n ");
}

void AppFeedbackTest::blankTextShowsNothing() {
    QFETCH(QString, text);
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.router()->go(QStringLiteral("/settings"));
    QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);
    showAppFeedback(shownPage(app), QStringLiteral("Before"));
    showAppFeedback(shownPage(app), text);
    // The blank text neither replaced the message showing nor fell back to a toast.
    QVERIFY(visibleSnackBar(&app));
    QCOMPARE(visibleSnackBar(&app)->currentText(), QStringLiteral("Before"));
    QCOMPARE(toasts.count(), 0);
}

void AppFeedbackTest::newTextReplacesTheShownOne() {
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.router()->go(QStringLiteral("/settings"));
    showAppFeedback(shownPage(app), QStringLiteral("First"));
    m_clock->clock().advance(SnackBarHost::durationMs - 1000);
    showAppFeedback(nullptr, QStringLiteral("Second"));
    SnackBarHost* bar = visibleSnackBar(&app);
    QVERIFY(bar);
    QCOMPARE(bar->currentText(), QStringLiteral("Second"));
    saveTestScreenshot(app.grab().toImage(), QStringLiteral("snack_bar_replaced"));
    // The new message has its own full duration.
    m_clock->clock().advance(SnackBarHost::durationMs - 1);
    QVERIFY(visibleSnackBar(&app));
    QCOMPARE(visibleSnackBar(&app)->currentText(), QStringLiteral("Second"));
    m_clock->clock().advance(1);
    QVERIFY(!visibleSnackBar(&app));
}

void AppFeedbackTest::storeToastsAppearWhereAsked_data() {
    QTest::addColumn<bool>("bottom");
    QTest::newRow("centre") << false;
    QTest::newRow("bottom") << true;
}

// The composition root shows the store's toasts where the store asks.
void AppFeedbackTest::storeToastsAppearWhereAsked() {
    QFETCH(bool, bottom);
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.router()->go(QStringLiteral("/settings"));
    const ChatStore::Services services = AppComposition::chatStoreServices();
    services.showToast(QStringLiteral("Label name taken"),
                       bottom ? ChatStore::ToastPosition::bottom : ChatStore::ToastPosition::center);
    QLabel* toast = shownToast(&app);
    QVERIFY(toast);
    QCOMPARE(toast->text(), QStringLiteral("Label name taken"));
    const QRect place(toast->mapTo(&app, QPoint(0, 0)), toast->size());
    QVERIFY(qAbs(place.center().x() - app.width() / 2) <= 2);
    if (bottom) {
        QVERIFY2(place.top() > app.height() * 3 / 4 && place.bottom() < app.height(),
                 qPrintable(QString::number(place.top())));
    } else {
        QVERIFY2(qAbs(place.center().y() - app.height() / 2) <= 2, qPrintable(QString::number(place.top())));
    }
    m_clock->clock().advance(AppToast::durationMs);
    QVERIFY(!AppToast::instance().isShowing());
}

// A label operation the service refuses shows the service's message at the bottom of the window.
void AppFeedbackTest::labelFailureShowsAtTheBottom() {
    m_clock.reset();
    {
        resttest::Rig rig;
        QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        NavigationHost host;
        host.dialogContext = [&window]() -> QWidget* { return &window; };
        NavigationService::instance().setHost(std::move(host));
        QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);

        ChatStore store(AppComposition::chatStoreServices());
        QVERIFY(!runTask(store.deleteChatLabel(987654)));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("标签不存在"));
        QLabel* toast = shownToast(&window);
        QVERIFY(toast);
        const QRect place(toast->mapTo(&window, QPoint(0, 0)), toast->size());
        QVERIFY2(place.top() > window.height() * 3 / 4 && place.bottom() < window.height(),
                 qPrintable(QString::number(place.top())));
        saveTestScreenshot(window.grab().toImage(), QStringLiteral("label_failure_toast"));
        rig.clock->advance(AppToast::durationMs);
        NavigationService::instance().setHost(NavigationHost{});
    }
    m_clock.emplace();
}

// Signed out from elsewhere, the user sees why over the sign-in page that replaces the window, for as long
// as it takes to read the sentence, not the usual short toast.
void AppFeedbackTest::forcedSignOutNoticeStaysToBeRead() {
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.router()->go(QStringLiteral("/settings"));
    runTask(
        SessionLogoutService::instance().performForcedLogout(false, QStringLiteral("LoginSessionKicked")));
    QVERIFY(QTest::qWaitFor([&] { return app.router()->currentLocation() == u"/login"; }));
    drainEvents();

    const QString notice = SessionLogoutService::defaultNotice();
    const auto shownOnTop = [&] {
        QLabel* toast = shownToast(&app);
        if (!toast || !toast->isVisible() || toast->text() != notice) {
            return false;
        }
        // Drawn over the sign-in page: the toast's dark fill at its left padding, not the page.
        const QPoint inside = toast->mapTo(&app, QPoint(6, toast->height() / 2));
        return app.grab().toImage().pixelColor(inside).lightness() < 80;
    };
    QVERIFY(shownOnTop());
    saveTestScreenshot(app.grab().toImage(), QStringLiteral("forced_sign_out_notice"));
    // Past the usual toast's time it is still there; it goes once the sentence had time to be read.
    const qint64 readingMs = AppToast::readingTimeMs(notice);
    QVERIFY(readingMs > AppToast::durationMs);
    m_clock->clock().advance(AppToast::durationMs);
    QVERIFY(shownOnTop());
    m_clock->clock().advance(readingMs - AppToast::durationMs - 1);
    QVERIFY(AppToast::instance().isShowing());
    m_clock->clock().advance(1);
    QVERIFY(!AppToast::instance().isShowing());
}

PELORA_TEST_MAIN(AppFeedbackTest)
#include "app_feedback_test.moc"

// The notice that this desktop has no keyring, as the user sees it: the root view shows it at the foot of
// the window once the secret store reports the missing keyring, a press on its close button hides it, and
// a dismissal is remembered for later starts.

#include "app/brindle_app.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "settings/settings_service.h"
#include "state/chat_store.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "widgets/app_toast.h"
#include "widgets/keyring_notice_banner.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>

class KeyringNoticeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void shownOnceTheStoreReportsIt_data();
    void shownOnceTheStoreReportsIt();
    void dismissalIsRemembered();
    void noticesStayAboveTheStrip();

private:
    std::optional<ScopedManualClock> m_clock;
    std::shared_ptr<InMemoryPreferences> m_prefs;
};

namespace {

// A store of this process that found no keyring.
class NoKeyringStore : public SecretStore {
public:
    static void report() { reportKeyringMissing(); }
};

void setSetting(const char* key, const QVariant& value) {
    runTask(SettingsService::instance().setValue(QString::fromLatin1(key), value));
}

} // namespace

void KeyringNoticeTest::init() {
    m_clock.emplace();
    m_prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(m_prefs);
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
}

void KeyringNoticeTest::cleanup() {
    SecretStore::setKeyringMissingListener(nullptr);
    ChatStore::resetInstance();
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
    m_clock.reset();
}

void KeyringNoticeTest::shownOnceTheStoreReportsIt_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    QTest::newRow("light, Chinese, narrow") << "white"
                                            << "zh" << 720;
    QTest::newRow("dark, Chinese, wide") << "rich_black"
                                         << "zh" << 1400;
    QTest::newRow("light, English, wide") << "white"
                                          << "en" << 1400;
    QTest::newRow("dark, English, narrow") << "rich_black"
                                           << "en" << 720;
}

void KeyringNoticeTest::shownOnceTheStoreReportsIt() {
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, width);
    setSetting("theme", theme);
    setSetting("language", language);
    BrindleApp app;
    app.resize(width, 800);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    KeyringNoticeBanner* banner = app.keyringNotice();
    QVERIFY(banner);
    // The first report of the process comes before or after the window: either way the notice shows.
    const bool reportedBefore = SecretStore::isKeyringMissing();
    if (!reportedBefore) {
        QVERIFY(!banner->isVisible());
    }
    NoKeyringStore::report();
    QVERIFY(banner->isVisible());

    const QString expected =
        language == u"zh" ? QStringLiteral("此桌面没有系统密钥环") : QStringLiteral("no keyring");
    QVERIFY2(banner->shownText().contains(expected), qPrintable(banner->shownText()));
    auto* label = banner->findChild<QLabel*>();
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // At the foot of the window, across its width, and the whole text fits.
    QCoreApplication::processEvents();
    const QRect area = banner->geometry();
    QCOMPARE(area.bottom(), app.height() - 1);
    QCOMPARE(area.width(), app.width());
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(banner->closeButton()->geometry().right() <= area.width());
    saveTestScreenshot(app.grab(),
                       QStringLiteral("keyring_notice_%1").arg(QString::fromLatin1(QTest::currentDataTag())));
}

void KeyringNoticeTest::dismissalIsRemembered() {
    NoKeyringStore::report();
    {
        BrindleApp app;
        app.resize(900, 700);
        app.show();
        KeyringNoticeBanner* banner = app.keyringNotice();
        QVERIFY(banner->isVisible());
        QSignalSpy dismissed(banner, &KeyringNoticeBanner::dismissed);
        QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!banner->isVisible());
        QCOMPARE(m_prefs->getBool(QString::fromLatin1(KeyringNoticeBanner::dismissedKey)),
                 std::optional<bool>(true));
    }
    // The next start on the same preferences stays quiet.
    BrindleApp again;
    again.resize(900, 700);
    again.show();
    QVERIFY(!again.keyringNotice()->isVisible());
    again.keyringNotice()->showUnlessDismissed();
    QVERIFY(!again.keyringNotice()->isVisible());
}

// A toast at the foot of the window and the root snack bar rise above the strip instead of covering it.
void KeyringNoticeTest::noticesStayAboveTheStrip() {
    BrindleApp app;
    app.resize(900, 700);
    app.show();
    NoKeyringStore::report();
    KeyringNoticeBanner* banner = app.keyringNotice();
    QVERIFY(banner->isVisible());
    QCoreApplication::processEvents();
    const int stripTop = banner->geometry().top();

    AppToast::instance().show(QStringLiteral("保存成功"), &app, AppToast::Position::bottom);
    auto* toast = app.findChild<QLabel*>(QStringLiteral("appToast"));
    QVERIFY(toast && toast->isVisible());
    QVERIFY2(toast->geometry().bottom() < stripTop,
             qPrintable(QStringLiteral("toast ends at %1, strip starts at %2")
                            .arg(toast->geometry().bottom())
                            .arg(stripTop)));

    SnackBarHost* snack = SnackBarHost::of(&app);
    QVERIFY(snack);
    snack->showSnackBar(QStringLiteral("成员移出成功"));
    QVERIFY(snack->isVisible());
    const QRect snackArea(snack->mapTo(&app, QPoint(0, 0)), snack->size());
    QVERIFY2(snackArea.bottom() < stripTop, qPrintable(QStringLiteral("snack bar ends at %1, strip starts at %2")
                                                           .arg(snackArea.bottom())
                                                           .arg(stripTop)));
    saveTestScreenshot(app.grab(), QStringLiteral("keyring_notice_with_toast"));
}

PELORA_TEST_MAIN(KeyringNoticeTest)
#include "keyring_notice_test.moc"

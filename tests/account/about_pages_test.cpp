/*
 * Runs the about page and the version page with injected package info, a navigation callback and a
 * URL opener that records instead of opening. The opener and the configuration are process-wide,
 * so `cleanup` puts both back after every test row. The language is process-wide too but is not
 * put back, which is why the tests that compare texts set it before they build a screen.
 */
#include "configs/app_config.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "screens/me/about_screen.h"
#include "screens/me/version_upgrade_screen.h"
#include "support/log_capture.h"
#include "support/recording_url_opener.h"
#include "support/test_screenshot.h"
#include "widgets/account/account_list_row.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

AboutScreen::PackageInfoSource source(std::optional<PackageInfo> info) {
    // `info` stays in the closure and not in the coroutine frame, so the function object has to be
    // alive when it is read. QCoro starts a task at once and nothing suspends before the read, so
    // that happens within the call.
    return [info]() -> QCoro::Task<std::optional<PackageInfo>> { co_return info; };
}

} // namespace

class AboutPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void headerShowsNameVersionAndBuild_data();
    void headerShowsNameVersionAndBuild();
    void unreadablePackageInfoIsLogged();
    void linksOpenPagesAndAddresses();
    void configuredLinks();
    void versionPageOnlyExplains_data();
    void versionPageOnlyExplains();

private:
    std::shared_ptr<RecordingUrlOpener> m_opener;
};

void AboutPagesTest::initTestCase() {
    // The tests close their windows one after another; by default Qt would take the last one
    // closing as a request to quit while later tests still need the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

void AboutPagesTest::cleanup() {
    UrlOpener::setInstance(nullptr);
    AppConfig::setInstance(AppConfig());
}

void AboutPagesTest::headerShowsNameVersionAndBuild_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("line");
    QTest::newRow("zh") << "zh" << true << "版本 1.2.3 (45)";
    QTest::newRow("en") << "en" << true << "Version 1.2.3 (45)";
    // Without a record version and build are both empty, which leaves the two spaces of the
    // pattern side by side.
    QTest::newRow("unavailable") << "zh" << false << "版本  ()";
}

void AboutPagesTest::headerShowsNameVersionAndBuild() {
    QFETCH(QString, language);
    QFETCH(bool, available);
    QFETCH(QString, line);
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    std::optional<PackageInfo> info;
    if (available) {
        // The name differs from the `Pelora` expected below, so the checks show that the page
        // keeps its own name and takes only version and build from this record.
        info = PackageInfo{QStringLiteral("other-name"), QStringLiteral("app.pelora"),
                           QStringLiteral("1.2.3"), QStringLiteral("45"), QString()};
    }
    AboutScreen screen(source(info), [](const QString&) {});
    screen.resize(480, 640);
    screen.show();
    // The record arrives through a task, so the label is polled rather than read once.
    QTRY_COMPARE(screen.versionLabel()->text(), line);
    QCOMPARE(screen.nameLabel()->text(), QStringLiteral("Pelora"));
    QCOMPARE(screen.packageInfo().appName, QStringLiteral("Pelora"));
    if (available && language == u"zh") {
        saveTestScreenshot(screen.grab(), QStringLiteral("about"));
    }
}

void AboutPagesTest::unreadablePackageInfoIsLogged() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    LogCapture log;
    // An exception thrown inside a coroutine is kept in its task and comes out where the task is
    // awaited; the call of the source itself returns normally.
    AboutScreen screen(
        []() -> QCoro::Task<std::optional<PackageInfo>> { throw std::runtime_error("no package"); },
        [](const QString&) {});
    const QString line =
        QStringLiteral("AboutScreen package info unreadable, the initial record stays: no package");
    QTRY_VERIFY2(log.contains(line), qPrintable(log.lines().join(u'\n')));
    QCOMPARE(screen.versionLabel()->text(), QStringLiteral("Version  ()"));
}

void AboutPagesTest::linksOpenPagesAndAddresses() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    m_opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(m_opener);
    AppConfig config;
    config.setAboutLinks(QStringLiteral("https://site.test/home"), QStringLiteral("https://chat.test/team"),
                         QStringLiteral("team"));
    AppConfig::setInstance(config);
    QStringList pushed;
    // `pushed` is captured by reference and declared first, so it outlives the screen.
    AboutScreen screen(source(std::nullopt), [&pushed](const QString& location) { pushed.append(location); });
    screen.show();
    QCOMPARE(screen.linkRow(QStringLiteral("官网"))->subtitle(), QStringLiteral("https://site.test/home"));
    // The row shows the handle with an @, while a click opens the separately configured address.
    QCOMPARE(screen.linkRow(QStringLiteral("Telegram"))->subtitle(), QStringLiteral("@team"));
    screen.linkRow(QStringLiteral("官网"))->click();
    screen.linkRow(QStringLiteral("Telegram"))->click();
    screen.linkRow(QStringLiteral("隐私政策"))->click();
    screen.linkRow(QStringLiteral("用户协议"))->click();
    // Website and chat go to the opener in click order; the two legal pages go to the navigation
    // callback, and neither list gets the other's entries.
    QCOMPARE(m_opener->opened(), (QList<QUrl>{QUrl(QStringLiteral("https://site.test/home")),
                                              QUrl(QStringLiteral("https://chat.test/team"))}));
    QCOMPARE(pushed, (QStringList{QStringLiteral("/account/privacy-policy"),
                                  QStringLiteral("/account/user-agreement")}));

    // Anything but http(s) is not opened.
    AboutScreen::openUrl(QStringLiteral("file:///etc/passwd"));
    AboutScreen::openUrl(QStringLiteral("javascript:alert(1)"));
    // Still the two addresses from the clicks above.
    QCOMPARE(m_opener->opened().size(), 2);
}

void AboutPagesTest::configuredLinks() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"json({"websiteUrl": "https://pelora.test/", "contactUrl": "javascript:alert(1)",
                      "contactHandle": "helpdesk"})json");
    // Closing flushes the text to disk before `loadFile` opens the same path.
    file.close();
    const AppConfig config = AppConfig::loadFile(path);
    QCOMPARE(config.websiteUrl(), QStringLiteral("https://pelora.test/"));
    // An address with a refused scheme falls back to the built-in default, while the other values
    // of the same file are still taken.
    QCOMPARE(config.contactUrl(), AppConfig().contactUrl());
    QCOMPARE(config.contactHandle(), QStringLiteral("helpdesk"));
}

void AboutPagesTest::versionPageOnlyExplains_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("hint");
    QTest::newRow("zh") << "zh"
                        << "PC模式不检查更新";
    QTest::newRow("en") << "en"
                        << "Update check is disabled on desktop";
}

void AboutPagesTest::versionPageOnlyExplains() {
    QFETCH(QString, language);
    QFETCH(QString, hint);
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    VersionUpgradeScreen screen;
    screen.show();
    QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("pcModeHint"))->text(), hint);
    QVERIFY(!screen.checkButton()->isEnabled());
    // A disabled button ignores the mouse, so the spy has to stay empty.
    QSignalSpy clicked(screen.checkButton(), &QPushButton::clicked);
    QTest::mouseClick(screen.checkButton(), Qt::LeftButton);
    QCOMPARE(clicked.size(), 0);
}

PELORA_TEST_MAIN(AboutPagesTest)
#include "about_pages_test.moc"

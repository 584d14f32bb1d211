#include "l10n/app_localizations.h"
#include "state/settings_service.h"

#include "support/in_memory_preferences.h"
#include "support/run_task.h"

#include <QTest>

#include <functional>

using Builder = std::function<QString(const AppLocalizations&)>;
Q_DECLARE_METATYPE(Builder)

class L10nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        AppLocalizations::setSystemLanguagesForTests(std::nullopt);
        SettingsService::instance().resetForTests();
        Preferences::setInstance(nullptr);
    }

    void choice_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("french then taiwanese chinese") << "system" << QStringList{"fr-FR", "zh-TW"} << "zh";
        QTest::newRow("french only") << "system" << QStringList{"fr-FR"} << "en";
        QTest::newRow("no preferred languages") << "system" << QStringList{} << "en";
        QTest::newRow("first supported wins") << "system" << QStringList{"de-DE", "en-GB", "zh-CN"} << "en";
        QTest::newRow("script and country ignored") << "system" << QStringList{"zh-Hant-HK"} << "zh";
        QTest::newRow("underscore form") << "system" << QStringList{"ja_JP", "zh_CN"} << "zh";
        QTest::newRow("bare language code") << "system" << QStringList{"zh"} << "zh";
        QTest::newRow("C locale is not english") << "system" << QStringList{"C", "zh-CN"} << "zh";
        QTest::newRow("en forced on chinese system") << "en" << QStringList{"zh-CN", "zh"} << "en";
        QTest::newRow("zh forced on english system") << "zh" << QStringList{"en-US"} << "zh";
        QTest::newRow("unknown setting follows system") << "fr" << QStringList{"zh-CN"} << "zh";
    }

    void choice() {
        QFETCH(QString, setting);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        QCOMPARE(AppLocalizations::forSetting(setting, system).localeName(), expected);
    }

    void forLanguage() {
        QCOMPARE(AppLocalizations::forLanguage(QStringLiteral("zh-TW")).localeName(), QStringLiteral("zh"));
        QCOMPARE(&AppLocalizations::forLanguage(QStringLiteral("zh-TW")),
                 &AppLocalizations::forLanguage(QStringLiteral("zh")));
        QCOMPARE(AppLocalizations::forLanguage(QStringLiteral("en-US")).localeName(), QStringLiteral("en"));
        QVERIFY(AppLocalizations::isSupported(QStringLiteral("en_GB")));
        QVERIFY(!AppLocalizations::isSupported(QStringLiteral("fr")));
        QCOMPARE(AppLocalizations::supportedLocales(), (QStringList{"en", "zh"}));
    }

    // The active set follows the setting at once, and the system's languages for "system".
    void currentFollowsTheSetting() {
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SettingsService::instance().resetForTests();
        AppLocalizations::setSystemLanguagesForTests(QStringList{"fr-FR", "zh-TW"});
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("岚汀")); // before init: "system"

        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("en")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("Pelora"));
        QVERIFY(!AppLocalizations::current().isChinese());

        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("岚汀"));
        QVERIFY(AppLocalizations::current().isChinese());

        AppLocalizations::setSystemLanguagesForTests(QStringList{"fr-FR"});
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("system")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("Pelora"));
    }

    void textsWithPlaceholder_data() {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        const QString x = QStringLiteral("X");
        QTest::newRow("resend") << Builder([x](const AppLocalizations& l) {
            return l.chatSendResendFailedWithError(x);
        }) << "Resend failed: X"
                                << "重发失败：X";
        QTest::newRow("recall") << Builder([x](const AppLocalizations& l) {
            return l.chatRecallFailedWithMessage(x);
        }) << "Recall failed: X"
                                << "撤回失败：X";
        QTest::newRow("delete, ascii colon")
            << Builder([x](const AppLocalizations& l) { return l.chatDeleteFailedWithMessage(x); })
            << "Delete failed: X"
            << "删除失败: X";
        QTest::newRow("forward") << Builder([x](const AppLocalizations& l) {
            return l.messageForwardFailed(x);
        }) << "Forward failed: X"
                                 << "转发失败：X";
        QTest::newRow("moderation") << Builder([x](const AppLocalizations& l) {
            return l.messageModerationFailed(x);
        }) << "Action failed: X"
                                    << "操作失败：X";
        QTest::newRow("remove member, ascii colon")
            << Builder([x](const AppLocalizations& l) { return l.groupMemberRemoveFailed(x); })
            << "Failed to remove member: X"
            << "成员移出失败: X";
    }

    // The argument follows the prefix; the Chinese prefixes keep their own colons.
    void textsWithPlaceholder() {
        QFETCH(Builder, build);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QCOMPARE(build(AppLocalizations::forLanguage(QStringLiteral("en"))), english);
        QCOMPARE(build(AppLocalizations::forLanguage(QStringLiteral("zh"))), chinese);
    }

    void screenLabels_data() {
        QTest::addColumn<Builder>("build");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        const auto row = [](const char* name, QString (AppLocalizations::*text)() const, const char* english,
                            const char* chinese) {
            QTest::newRow(name) << Builder([text](const AppLocalizations& l) { return (l.*text)(); })
                                << QString::fromUtf8(english) << QString::fromUtf8(chinese);
        };
        row("welcome start", &AppLocalizations::welcomeStartButton, "Get Started", "开始使用");
        row("tab calls", &AppLocalizations::mainTabCalls, "Calls", "通话");
        row("tab messages", &AppLocalizations::mainTabMessages, "Messages", "消息");
        row("tab live", &AppLocalizations::mainTabLive, "Live", "直播");
        row("tab community", &AppLocalizations::mainTabCommunity, "Community", "社群");
        row("tab square", &AppLocalizations::mainTabSquare, "Square", "广场");
        row("tab me", &AppLocalizations::mainTabMe, "Me", "我的");
    }

    void screenLabels() {
        QFETCH(Builder, build);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QCOMPARE(build(AppLocalizations::forLanguage(QStringLiteral("en"))), english);
        QCOMPARE(build(AppLocalizations::forLanguage(QStringLiteral("zh"))), chinese);
    }
};

QTEST_GUILESS_MAIN(L10nTest)
#include "l10n_test.moc"

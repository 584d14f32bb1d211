/*
 * Checks that the app picks the right one of its two text sets, English or Chinese, and that the
 * texts read correctly in both. Some tests ask for a set directly and hand it to the texts, so
 * they need no settings. Others go through process-wide state: a preferences store in memory, the
 * settings service and an override of the system's languages, which together decide the active
 * set. Those tests put the store in place before they reset the service, and write the language
 * setting before they read a text that depends on it. The tables hold callables, so one test body
 * can run many texts.
 */
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/square_texts.h"
#include "main/test_registry.h"
#include "settings/settings_service.h"

#include "support/in_memory_preferences.h"
#include "support/run_task.h"

#include <QTest>

#include <functional>

using Builder = std::function<QString(const AppLocalizations&)>;
// Lets a table hold the type as a column, since addColumn and QFETCH find column types through
// Qt's meta-type system.
Q_DECLARE_METATYPE(Builder)
using CountText = QString (*)(qint64);
// A plain function pointer fits static functions that take just a count. A pointer to a non-static
// member would not convert to it.
Q_DECLARE_METATYPE(CountText)

class L10nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each table row. The language override, the
    // settings and the store are process-wide, so without this step one row's language would carry
    // over into the next.
    void cleanup() {
        AppLocalizations::setSystemLanguagesForTests(std::nullopt);
        SettingsService::instance().resetForTests();
        Preferences::setInstance(nullptr);
    }

    // The system list is in order of preference and the first language with a text set wins. With
    // de-DE, en-GB, zh-CN there is no set for de, en has one, and zh is not reached.
    void choice_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("french then taiwanese chinese") << "system" << QStringList{"fr-FR", "zh-TW"} << "zh";
        // With no supported language in the list English is the fallback, and an empty list ends
        // the same way.
        QTest::newRow("french only") << "system" << QStringList{"fr-FR"} << "en";
        QTest::newRow("no preferred languages") << "system" << QStringList{} << "en";
        QTest::newRow("first supported wins") << "system" << QStringList{"de-DE", "en-GB", "zh-CN"} << "en";
        QTest::newRow("script and country ignored") << "system" << QStringList{"zh-Hant-HK"} << "zh";
        QTest::newRow("underscore form") << "system" << QStringList{"ja_JP", "zh_CN"} << "zh";
        QTest::newRow("bare language code") << "system" << QStringList{"zh"} << "zh";
        // If "C" counted as English this row would give en. It is passed over like an unsupported
        // language, so zh-CN decides.
        QTest::newRow("C locale is not english") << "system" << QStringList{"C", "zh-CN"} << "zh";
        QTest::newRow("en forced on chinese system") << "en" << QStringList{"zh-CN", "zh"} << "en";
        QTest::newRow("zh forced on english system") << "zh" << QStringList{"en-US"} << "zh";
        // "fr" has no text set and is not "system" either. It is treated as "system", so the list
        // decides and the result is zh, not the English fallback.
        QTest::newRow("unknown setting follows system") << "fr" << QStringList{"zh-CN"} << "zh";
    }

    // forSetting gets both inputs as arguments, so these rows need neither a stored setting nor
    // the override of the system's languages.
    void choice() {
        QFETCH(QString, setting);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        QCOMPARE(AppLocalizations::forSetting(setting, system).localeName(), expected);
    }

    void forLanguage() {
        QCOMPARE(AppLocalizations::forLanguage(QStringLiteral("zh-TW")).localeName(), QStringLiteral("zh"));
        // Compares addresses, not texts: zh-TW and zh share one object, so a regional variant does
        // not get a set of its own.
        QCOMPARE(&AppLocalizations::forLanguage(QStringLiteral("zh-TW")),
                 &AppLocalizations::forLanguage(QStringLiteral("zh")));
        QCOMPARE(AppLocalizations::forLanguage(QStringLiteral("en-US")).localeName(), QStringLiteral("en"));
        QVERIFY(AppLocalizations::isSupported(QStringLiteral("en_GB")));
        QVERIFY(!AppLocalizations::isSupported(QStringLiteral("fr")));
        // QStringList compares element by element, so the order is checked too, English first.
        QCOMPARE(AppLocalizations::supportedLocales(), (QStringList{"en", "zh"}));
    }

    // The active set follows the setting at once, and the system's languages for "system".
    void currentFollowsTheSetting() {
        // An empty store goes in before the service is reset, so that no language from elsewhere
        // decides the first title below.
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SettingsService::instance().resetForTests();
        AppLocalizations::setSystemLanguagesForTests(QStringList{"fr-FR", "zh-TW"});
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("岚汀")); // before init: "system"

        // The system list still leads to Chinese here, so an English title proves that an explicit
        // setting outranks the list.
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("en")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("Pelora"));
        QVERIFY(!AppLocalizations::current().isChinese());

        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("zh")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("岚汀"));
        QVERIFY(AppLocalizations::current().isChinese());

        // The list changes while "zh" is still forced. The switch back to "system" then meets a
        // list with no supported language and ends at English.
        AppLocalizations::setSystemLanguagesForTests(QStringList{"fr-FR"});
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), QStringLiteral("system")));
        QCOMPARE(AppLocalizations::current().appTitle(), QStringLiteral("Pelora"));
    }

    // Each callable captures the placeholder by value, because it runs in the test body after this
    // function has returned. The text set is its argument, so one callable serves both languages.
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
        // The Chinese text here has an ASCII colon and a space, while the recall text has a
        // full-width colon and no space. The comparison is exact, so unifying the colons would
        // fail these rows.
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
        // Wraps a pointer to a text member in a Builder. The pointer is captured by value because
        // the Builder runs long after this call has ended.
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

    // A count reads with its noun in the active language: one of a thing is singular in English, and the
    // Chinese counters stay as they are.
    void countedNouns_data() {
        QTest::addColumn<CountText>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        const CountText views = &SquareTexts::views;
        const CountText comments = &SquareTexts::commentHeader;
        const CountText cleared = &AccountTexts::clearedMessages;
        // Zero takes the plural in English, so the singular must depend on the count being exactly
        // 1.
        QTest::newRow("views, en 0") << views << "en" << qint64(0) << "0 views";
        QTest::newRow("views, en 1") << views << "en" << qint64(1) << "1 view";
        QTest::newRow("views, en 2") << views << "en" << qint64(2) << "2 views";
        // Eleven ends in 1 but is plural. A rule that looked at the last digit would give "11
        // view"; the row with 21 comments guards against the same mistake.
        QTest::newRow("views, en 11") << views << "en" << qint64(11) << "11 views";
        QTest::newRow("views, zh 1") << views << "zh" << qint64(1) << "1 次浏览";
        QTest::newRow("comments, en 0") << comments << "en" << qint64(0) << "0 comments";
        QTest::newRow("comments, en 1") << comments << "en" << qint64(1) << "1 comment";
        QTest::newRow("comments, en 21") << comments << "en" << qint64(21) << "21 comments";
        QTest::newRow("comments, zh 1") << comments << "zh" << qint64(1) << "共 1 条评论";
        QTest::newRow("cleared, en 1") << cleared << "en" << qint64(1) << "Cleared 1 local message";
        QTest::newRow("cleared, en 42") << cleared << "en" << qint64(42) << "Cleared 42 local messages";
        QTest::newRow("cleared, zh 1") << cleared << "zh" << qint64(1) << "已清空 1 条本地消息";
    }

    // These text functions take no language, so the row's language must be made active through the
    // setting before the text is built.
    void countedNouns() {
        QFETCH(CountText, text);
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        SettingsService::instance().resetForTests();
        runTask(SettingsService::instance().setValue(QStringLiteral("language"), language));
        QCOMPARE(text(count), expected);
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output is included below the class. Without
// that include the class's meta-object would be missing at link time.
PELORA_TEST_GUILESS_MAIN(L10nTest)
#include "l10n_test.moc"

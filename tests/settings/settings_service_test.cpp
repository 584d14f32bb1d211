/*
 * Tests the settings service on top of a preference store: the table of keys and defaults, the
 * screen's table, typed reads and writes, JSON values, change signals and the one-time theme
 * migration. The service and the store are both process-wide, so a test first calls useStore,
 * which resets the service and installs a store in memory or on a file. It then runs the service's
 * init, or leaves it out to see what happens before it. A restart is played by closing the store
 * and installing a new one on the file. Cleanup closes the store after each run, so neither state
 * nor open files carry over.
 */
#include "main/test_registry.h"
#include "models/settings_model.h"
#include "settings/settings_service.h"

#include "support/in_memory_preferences.h"
#include "support/run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

// Checked at compile time, because a default literal could convert to another alternative: a
// string literal is a pointer and can become a bool, and a plain int is not a qint64.
static_assert(std::holds_alternative<const char*>(SettingKeys::theme.defaultValue));
static_assert(std::holds_alternative<qint64>(SettingKeys::mediaCacheCapacityGB.defaultValue));
static_assert(std::holds_alternative<double>(SettingKeys::windowOpacity.defaultValue));

class SettingsServiceTest : public QObject {
    Q_OBJECT

private:
    // One object for the whole process, so whatever a test changes in it lasts until useStore
    // resets it.
    SettingsService& service() { return SettingsService::instance(); }

    // Puts `prefs` in place as the process-wide store, with the service back to "not initialised".
    void useStore(std::shared_ptr<Preferences> prefs) {
        // Reset before the swap, so that the service does not count as initialised while a store
        // it has not opened is in place.
        service().resetForTests();
        Preferences::setInstance(std::move(prefs));
    }

    // Each call makes a new store object, and the same name means the same file within one test.
    // Don't keep the returned pointer past closeStore: the store would stay alive and its file
    // might not be written out.
    std::shared_ptr<QSettingsPreferences> fileStore(const QString& name = QStringLiteral("preferences.ini")) {
        return std::make_shared<QSettingsPreferences>(m_dir->filePath(name));
    }

    // Drops the service's and the test's handles so the file is flushed, as at the end of a run.
    void closeStore() { useStore(nullptr); }

    // Files are closed in cleanup, before the next init replaces the directory and deletes the old
    // one.
    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup() { closeStore(); }

    void keyTable_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("defaultValue");
        using T = SettingValueType;
        // Makes a QString variant, the type that getValue<QString> gives, so the two can be
        // compared directly.
        const auto text = [](const char* s) { return QVariant(QString::fromUtf8(s)); };
        QTest::newRow("theme") << "theme" << int(T::Text) << text("white");
        QTest::newRow("language") << "language" << int(T::Text) << text("system");
        QTest::newRow("fontFamily") << "fontFamily" << int(T::Text) << text("HarmonyOS Sans SC");
        QTest::newRow("customFontName") << "customFontName" << int(T::Text) << text("");
        QTest::newRow("cardOpacity") << "cardOpacity" << int(T::Double) << QVariant(1.0);
        QTest::newRow("windowOpacity") << "windowOpacity" << int(T::Double) << QVariant(1.0);
        QTest::newRow("backgroundImagePath") << "backgroundImagePath" << int(T::Text) << text("");
        QTest::newRow("sendMode") << "sendMode" << int(T::Text) << text("enter");
        QTest::newRow("enableMarkdownRendering")
            << "enableMarkdownRendering" << int(T::Bool) << QVariant(true);
        QTest::newRow("systemNotifications") << "systemNotifications" << int(T::Bool) << QVariant(true);
        QTest::newRow("privateChat") << "privateChat" << int(T::Bool) << QVariant(true);
        QTest::newRow("groupChat") << "groupChat" << int(T::Bool) << QVariant(true);
        QTest::newRow("groupMessageSoundEnabled")
            << "groupMessageSoundEnabled" << int(T::Bool) << QVariant(true);
        QTest::newRow("groupMessageSoundVolume")
            << "groupMessageSoundVolume" << int(T::Double) << QVariant(1.0);
        QTest::newRow("localMessageRetentionDays")
            << "localMessageRetentionDays" << int(T::Int) << QVariant(qint64(90));
        QTest::newRow("localMessageLastRetentionMs")
            << "localMessageLastRetentionMs" << int(T::Int) << QVariant(qint64(0));
        QTest::newRow("mediaCacheCapacityGB") << "mediaCacheCapacityGB" << int(T::Int) << QVariant(qint64(5));
        // JsonText keys have no default; the invalid variant only fills the column, as keyTable
        // returns before comparing it.
        QTest::newRow("customColors") << "customColors" << int(T::JsonText) << QVariant();
        QTest::newRow("upload_config") << "upload_config" << int(T::JsonText) << QVariant();
        QTest::newRow("theme_migration_v2_done")
            << "theme_migration_v2_done" << int(T::Bool) << QVariant(false);
    }

    // Each key has its type and default, and an initialised service reads that default from an empty store.
    void keyTable() {
        QFETCH(QString, key);
        QFETCH(int, type);
        QFETCH(QVariant, defaultValue);

        const auto it = std::find_if(SettingKeys::all.begin(), SettingKeys::all.end(),
                                     [&](const SettingDefinition& d) { return d.name() == key; });
        // Must stay ahead of the uses of the iterator, which would otherwise point past the end
        // for a key missing from the table.
        QVERIFY(it != SettingKeys::all.end());
        QCOMPARE(int(it->type), type);

        // The store is empty apart from what the migration writes, so read on a store without it.
        useStore(std::make_shared<InMemoryPreferences>());
        runTask(service().init());
        // The migration run by init sets theme to "white" and the done flag to true. Without this
        // removal, theme_migration_v2_done would read as true and not as its default, false.
        Preferences::instance().remove(key);
        QVariant read;
        // The read type is a template argument, so the type known at run time has to be mapped to
        // one call each.
        switch (it->type) {
        case SettingValueType::Text:
            read = service().getValue<QString>(*it);
            break;
        case SettingValueType::Bool:
            read = service().getValue<bool>(*it);
            break;
        case SettingValueType::Int:
            read = service().getValue<qint64>(*it);
            break;
        case SettingValueType::Double:
            read = service().getValue<double>(*it);
            break;
        case SettingValueType::JsonText:
            QVERIFY(std::holds_alternative<std::monostate>(it->defaultValue));
            QVERIFY(!service().getJsonValue(key));
            // Leaves before the final comparison, since a JSON key has no default to compare with.
            return;
        }
        QCOMPARE(read, defaultValue);
    }

    // Together with keyTable this fixes the exact set of keys: its 20 rows are each found in the
    // table, and the table has 20 entries with 20 different names. A new setting therefore needs a
    // row there and a higher number here.
    void keyTableHasNoOtherKeys() {
        QCOMPARE(int(SettingKeys::all.size()), 20);
        QSet<QString> names;
        for (const SettingDefinition& d : SettingKeys::all) {
            names.insert(d.name());
        }
        QCOMPARE(names.size(), 20);
    }

    // The screen's table: two categories in order, rows in order, option values and labels, the description
    // key rule, the children of the heading, and every row default equal to the reader's default.
    void settingsScreenTable() {
        const QList<SettingCategoryData>& table = settingsCategories();
        QCOMPARE(table.size(), 2);
        QCOMPARE(table[0].category, SettingCategory::appearance);
        QCOMPARE(table[0].titleKey, QStringLiteral("settingsCategoryAppearance"));
        QCOMPARE(table[1].category, SettingCategory::notifications);
        QCOMPARE(table[1].titleKey, QStringLiteral("settingsCategoryNotifications"));

        // One expected line of the screen. The default is not listed, because checkRow takes it
        // from SettingKeys.
        struct Row {
            const char* key;
            SettingType type;
            const char* titleKey;
            QStringList options; // "value=labelKey"
        };
        // The outer index is the category and the inner one the row, in the order of the screen.
        // An empty option list is checked too: the table must offer no options for that row.
        const QList<QList<Row>> expected = {
            {
                {"language",
                 SettingType::dropdown,
                 "settingsLanguageTitle",
                 {"system=settingsLanguageSystem", "zh=settingsLanguageZh", "en=settingsLanguageEn"}},
                {"theme",
                 SettingType::dropdown,
                 "settingsPresetThemeTitle",
                 {"white=settingsThemePureWhite", "orange=settingsThemeDarkOrange",
                  "rich_black=settingsThemeRichBlack"}},
                {"fontFamily", SettingType::dropdown, "settingsFontFamilyTitle", {}},
                {"sendMode",
                 SettingType::radio,
                 "settingsSendModeTitle",
                 {"enter=settingsSendModeEnter", "ctrlEnter=settingsSendModeCtrlEnter"}},
                {"enableMarkdownRendering", SettingType::switchSetting, "settingsEnableMarkdownTitle", {}},
                {"cardOpacity", SettingType::slider, "settingsCardOpacityTitle", {}},
                {"windowOpacity", SettingType::slider, "settingsWindowOpacityTitle", {}},
                {"backgroundImage", SettingType::customWidget, "settingsBackgroundImageTitle", {}},
            },
            {
                {"systemNotifications", SettingType::switchSetting, "settingsSystemNotificationsTitle", {}},
                {"groupMessageSoundVolume", SettingType::slider, "settingsNotificationSoundVolumeTitle", {}},
                {"chatNotifications", SettingType::dropdown, "settingsChatNotificationsTitle", {}},
            },
        };
        // The two chat keys are children of the last row, so they meet this set only in the calls
        // of checkRow after the loop.
        const QSet<QString> withoutDescription = {"groupMessageSoundVolume", "privateChat", "groupChat"};

        // A failing QCOMPARE in here returns from the lambda only, which is why the loop below
        // asks whether the test has failed.
        auto checkRow = [&](const SettingItem& item, const Row& row) {
            QCOMPARE(item.key, QString::fromLatin1(row.key));
            QCOMPARE(item.type, row.type);
            QCOMPARE(item.titleKey, QString::fromLatin1(row.titleKey));
            QStringList options;
            for (const SettingOption& o : item.options) {
                // Joins both parts into one text, such as "zh=settingsLanguageZh", so that a
                // single list comparison covers values, labels and order.
                options << o.value + u'=' + o.labelKey;
            }
            QCOMPARE(options, row.options);
            QString description = item.titleKey;
            // The rule is a plain replacement: "settingsLanguageTitle" must go with
            // "settingsLanguageDesc".
            description.replace(QStringLiteral("Title"), QStringLiteral("Desc"));
            QCOMPARE(item.descriptionKey, withoutDescription.contains(item.key) ? QString() : description);

            const auto def = std::find_if(SettingKeys::all.begin(), SettingKeys::all.end(),
                                          [&](const SettingDefinition& d) { return d.name() == item.key; });
            // Rows that are not stored settings, backgroundImage and chatNotifications, have no
            // entry in SettingKeys. Their defaults are checked separately after the loop.
            if (def != SettingKeys::all.end()) {
                const QVariant expectedDefault =
                    def->type == SettingValueType::Bool     ? QVariant(def->defaultAs<bool>())
                    : def->type == SettingValueType::Double ? QVariant(def->defaultAs<double>())
                                                            : QVariant(def->defaultAs<QString>());
                QCOMPARE(item.defaultValue, expectedDefault);
            }
        };

        for (int c = 0; c < 2; ++c) {
            // Comparing the sizes first keeps the index in range for both lists and makes sure
            // that last() below has a row to give.
            QCOMPARE(table[c].items.size(), expected[c].size());
            for (int r = 0; r < expected[c].size(); ++r) {
                checkRow(table[c].items[r], expected[c][r]);
                if (QTest::currentTestFailed()) {
                    return;
                }
            }
        }
        const SettingItem& backgroundImage = table[0].items.last();
        QVERIFY(!backgroundImage.defaultValue.isValid());
        const SettingItem& heading = table[1].items.last();
        QCOMPARE(heading.defaultValue, QVariant(QStringLiteral("both")));
        // Has to pass before the two children are taken by index.
        QCOMPARE(heading.children.size(), 2);
        checkRow(heading.children[0],
                 {"privateChat", SettingType::switchSetting, "settingsPrivateChatTitle", {}});
        checkRow(heading.children[1],
                 {"groupChat", SettingType::switchSetting, "settingsGroupChatTitle", {}});
    }

    // Values written through the service come back with their types from the file after a restart.
    void typedRoundTripAcrossRestart() {
        useStore(fileStore());
        runTask(service().init());
        runTask(service().setValue(QStringLiteral("privateChat"), false));
        runTask(service().setValue(QStringLiteral("theme"), QStringLiteral("orange")));
        // Given as an int and read back as an int, while the store keeps whole numbers as qint64.
        runTask(service().setValue(QStringLiteral("mediaCacheCapacityGB"), 8));
        // Far above 2147483647, so it would be damaged if it went through a 32-bit int on the way.
        runTask(service().setValue(QStringLiteral("localMessageLastRetentionMs"), qint64(1700000000123LL)));
        runTask(service().setValue(QStringLiteral("windowOpacity"), 0.35));
        runTask(service().setValue(QStringLiteral("customFontName"), "Noto Serif"));
        runTask(
            service().setJsonValue(QStringLiteral("upload_config"),
                                   nlohmann::ordered_json{{"zeta", 1}, {"alpha", 2.0}, {"list", {1, 2}}}));
        // Closes the file before it is copied; otherwise the copy could lack the latest writes.
        closeStore();

        // The new name makes the second store read from disk, not from what Qt may still hold in
        // memory for the first path.
        QVERIFY(QFile::copy(m_dir->filePath(QStringLiteral("preferences.ini")),
                            m_dir->filePath(QStringLiteral("restart.ini"))));
        useStore(fileStore(QStringLiteral("restart.ini")));
        runTask(service().init());
        // The fallback given to each read differs from the value written, here true against false,
        // so a lost value cannot pass for a stored one.
        QCOMPARE(service().getValue<bool>(QStringLiteral("privateChat"), true), false);
        QCOMPARE(service().getValue<QString>(QStringLiteral("theme"), QStringLiteral("white")),
                 QStringLiteral("orange"));
        QCOMPARE(service().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), 5), 8);
        QCOMPARE(service().getValue<qint64>(QStringLiteral("localMessageLastRetentionMs"), 0),
                 qint64(1700000000123LL));
        QCOMPARE(service().getValue<double>(QStringLiteral("windowOpacity"), 1.0), 0.35);
        QCOMPARE(service().getValue<QString>(QStringLiteral("customFontName"), QString()),
                 QStringLiteral("Noto Serif"));

        const std::optional<nlohmann::ordered_json> config =
            service().getJsonValue(QStringLiteral("upload_config"));
        QVERIFY(config);
        // Key order counts: ordered_json keeps "zeta" ahead of "alpha", and 2.0 must keep its
        // decimal part to come back as a float and not as an integer.
        QCOMPARE(config->dump(), std::string(R"({"zeta":1,"alpha":2.0,"list":[1,2]})"));
        QVERIFY(config->at("zeta").is_number_integer());
        QVERIFY(config->at("alpha").is_number_float());
    }

    // The service does not convert between types on reading. A whole number may be read as an int
    // only when it fits: 2^40 is 1099511627776, so that row must give the fallback.
    void getValueOfAnotherTypeGivesTheDefault_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("readAs");
        QTest::newRow("int read as double") << QVariant(qint64(1)) << int(QMetaType::Double);
        QTest::newRow("text read as bool") << QVariant(QStringLiteral("false")) << int(QMetaType::Bool);
        QTest::newRow("double read as int") << QVariant(8.0) << int(QMetaType::Int);
        QTest::newRow("double read as int64") << QVariant(8.0) << int(QMetaType::LongLong);
        QTest::newRow("bool read as text") << QVariant(true) << int(QMetaType::QString);
        QTest::newRow("int too big for int") << QVariant(qint64(1) << 40) << int(QMetaType::Int);
        QTest::newRow("unread type") << QVariant(QStringLiteral("a")) << int(QMetaType::QStringList);
    }

    void getValueOfAnotherTypeGivesTheDefault() {
        QFETCH(QVariant, stored);
        QFETCH(int, readAs);
        useStore(std::make_shared<InMemoryPreferences>());
        runTask(service().init());
        const QString key = QStringLiteral("probe");
        runTask(service().setValue(key, stored));
        // Rules out the other cause of a fallback: the value is present, so only its type can be
        // the reason.
        QCOMPARE(Preferences::instance().value(key), stored); // it is there, under its own type

        // Each fallback differs from what a conversion would give. The text "false" would become
        // false, so the fallback is true; the stored 8.0 would become 8, so the fallback is 5.
        switch (readAs) {
        case QMetaType::Double:
            QCOMPARE(service().getValue<double>(key, 0.75), 0.75);
            break;
        case QMetaType::Bool:
            QCOMPARE(service().getValue<bool>(key, true), true);
            break;
        case QMetaType::Int:
            QCOMPARE(service().getValue<int>(key, 5), 5);
            break;
        case QMetaType::LongLong:
            QCOMPARE(service().getValue<qint64>(key, 5), qint64(5));
            break;
        case QMetaType::QString:
            QCOMPARE(service().getValue<QString>(key, QStringLiteral("white")), QStringLiteral("white"));
            break;
        case QMetaType::QStringList:
            QCOMPARE(service().getValue<QStringList>(key, QStringList{QStringLiteral("d")}),
                     QStringList{QStringLiteral("d")});
            break;
        }
    }

    // Only a stored bool true counts as done. The text "true" looks the same to a reader but must
    // still let the migration run.
    void migration_data() {
        QTest::addColumn<QVariant>("doneFlag");
        QTest::addColumn<bool>("migrates");
        QTest::newRow("never ran") << QVariant() << true;
        QTest::newRow("flag false") << QVariant(false) << true;
        QTest::newRow("flag stored as text") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("already ran") << QVariant(true) << false;
    }

    // The old theme keys are dropped and the preset starts at "white", once; listeners hear nothing of it.
    void migration() {
        QFETCH(QVariant, doneFlag);
        QFETCH(bool, migrates);
        {
            // Lives in its own scope so that the file is written out before the service's store
            // opens it.
            auto old = fileStore();
            old->setString(QStringLiteral("theme"), QStringLiteral("dark"));
            old->setInt(QStringLiteral("themeColor"), 0xff2196f3);
            old->setString(QStringLiteral("customColors"), QStringLiteral(R"({"seedColor":1})"));
            old->setString(QStringLiteral("customTheme"), QStringLiteral("x"));
            old->setBool(QStringLiteral("presetTheme"), true);
            old->setString(QStringLiteral("sendMode"), QStringLiteral("ctrlEnter"));
            if (doneFlag.typeId() == QMetaType::Bool) {
                old->setBool(QStringLiteral("theme_migration_v2_done"), doneFlag.toBool());
            } else if (doneFlag.isValid()) {
                old->setString(QStringLiteral("theme_migration_v2_done"), doneFlag.toString());
            }
        }

        useStore(fileStore());
        // Connected before init, so that a signal sent during the migration would be counted.
        QSignalSpy changed(&service(), &SettingsService::changed);
        runTask(service().init());
        QCOMPARE(changed.count(), 0);

        Preferences& prefs = Preferences::instance();
        if (migrates) {
            QCOMPARE(prefs.value(QStringLiteral("theme")), QVariant(QStringLiteral("white")));
            for (const char* key : {"themeColor", "customColors", "customTheme", "presetTheme"}) {
                QVERIFY2(!prefs.contains(QString::fromLatin1(key)), key);
            }
            QCOMPARE(prefs.value(QStringLiteral("theme_migration_v2_done")), QVariant(true));
        } else {
            // Nothing was dropped or added: the six keys written above and the done flag make
            // seven.
            QCOMPARE(prefs.keys().size(), 7);
            QCOMPARE(prefs.value(QStringLiteral("theme")), QVariant(QStringLiteral("dark")));
        }
        // Holds for all rows, because the migration must leave settings unrelated to the theme as
        // they are.
        QCOMPARE(prefs.getString(QStringLiteral("sendMode")), QStringLiteral("ctrlEnter"));

        // The user picks a preset; the next start leaves it alone.
        runTask(service().setValue(QStringLiteral("theme"), QStringLiteral("orange")));
        runTask(service().init()); // a second call in the same run does nothing
        closeStore();
        // A migration that ran again here would put "white" back, so reading "orange" shows that
        // the stored flag stopped it.
        useStore(fileStore());
        runTask(service().init());
        QCOMPARE(service().getValue<QString>(QStringLiteral("theme"), QStringLiteral("white")),
                 QStringLiteral("orange"));
    }

    // A write before init opens the store first, and so runs a due migration before the write.
    void writeBeforeInitRunsTheMigrationFirst() {
        // The test keeps its own pointer to look into the store directly, past the service.
        auto prefs = std::make_shared<InMemoryPreferences>();
        prefs->setString(QStringLiteral("theme"), QStringLiteral("dark"));
        useStore(prefs);
        runTask(service().setValue(QStringLiteral("theme"), QStringLiteral("rich_black")));
        QVERIFY(service().isInitialized());
        // In the other order the migration would overwrite the new choice, and this would read
        // "white".
        QCOMPARE(prefs->getString(QStringLiteral("theme")), QStringLiteral("rich_black"));
        QCOMPARE(prefs->getBool(QStringLiteral("theme_migration_v2_done")), true);
    }

    // Reading does not open the store, unlike writing: 8 is already stored, yet the read gives the
    // fallback 5 until init has run. Code that needs the user's values must wait for init.
    void readsBeforeInitGiveTheDefault() {
        auto prefs = std::make_shared<InMemoryPreferences>();
        prefs->setInt(QStringLiteral("mediaCacheCapacityGB"), 8);
        prefs->setString(QStringLiteral("upload_config"), QStringLiteral(R"({"a":1})"));
        useStore(prefs);
        QCOMPARE(service().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), 5), 5);
        QVERIFY(!service().getJsonValue(QStringLiteral("upload_config")));
        runTask(service().init());
        QCOMPARE(service().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), 5), 8);
        QVERIFY(service().getJsonValue(QStringLiteral("upload_config")));
    }

    void setValueStoresOnlySettingTypes_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::newRow("bool") << QVariant(true) << QVariant(true);
        QTest::newRow("int") << QVariant(7) << QVariant(qint64(7));
        // The smaller integer types are widened, so a setting written as int or unsigned can be
        // read back in the one stored integer type.
        QTest::newRow("unsigned") << QVariant(7u) << QVariant(qint64(7));
        QTest::newRow("int64") << QVariant(qint64(-1) << 40) << QVariant(qint64(-1) << 40);
        QTest::newRow("double") << QVariant(0.5) << QVariant(0.5);
        // 0.5 is exact in binary, so the float widens to the same double. A value like 0.1f would
        // not equal 0.1.
        QTest::newRow("float") << QVariant(0.5f) << QVariant(0.5);
        QTest::newRow("text") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("x"));
        QTest::newRow("list of texts") << QVariant(QStringList{QStringLiteral("a")}) << QVariant();
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << QVariant();
        QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}}) << QVariant();
        QTest::newRow("bytes") << QVariant(QByteArray("x")) << QVariant();
        // This is 18446744073709551615, above the largest qint64. It must be refused, not wrapped
        // around to -1.
        QTest::newRow("unsigned beyond int64") << QVariant(quint64(-1)) << QVariant();
        QTest::newRow("invalid") << QVariant() << QVariant();
    }

    // Supported values are stored under their type; others store nothing. Listeners hear of every call,
    // after the write.
    void setValueStoresOnlySettingTypes() {
        QFETCH(QVariant, value);
        QFETCH(QVariant, stored);
        useStore(std::make_shared<InMemoryPreferences>());
        runTask(service().init());

        const QString key = QStringLiteral("probe");
        // A text that no row expects. With an invalid variant as the start, a listener that never
        // ran would look right in the rows that store nothing.
        QVariant seenByListener = QStringLiteral("not called");
        int notifications = 0;
        // The lambda refers to locals of this function while the service outlives it. Put no check
        // between here and the disconnect: a failing one returns at once and would leave the
        // connection with dangling references.
        const QMetaObject::Connection connection = connect(&service(), &SettingsService::changed, this, [&] {
            ++notifications;
            // Reads the store during the signal, which proves that the write is done before
            // listeners are told.
            seenByListener = Preferences::instance().value(key);
        });
        runTask(service().setValue(key, value));
        disconnect(connection);

        QCOMPARE(notifications, 1);
        QCOMPARE(Preferences::instance().value(key), stored);
        // Needed beside the value check, because variants of different numeric types can compare
        // equal: a stored int 7 would pass for qint64(7).
        QCOMPARE(Preferences::instance().value(key).typeId(), stored.typeId());
        QCOMPARE(seenByListener, stored);
        QCOMPARE(Preferences::instance().contains(key), stored.isValid());
    }

    void removeThenReadGivesTheDefault() {
        useStore(std::make_shared<InMemoryPreferences>());
        runTask(
            service().setValue(QStringLiteral("backgroundImagePath"), QStringLiteral("/pictures/sea.png")));
        // Created after the first write, so only the signal from the removal is counted.
        QSignalSpy changed(&service(), &SettingsService::changed);
        runTask(service().remove(QStringLiteral("backgroundImagePath")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(service().getValue<QString>(SettingKeys::backgroundImagePath), QString());
        QVERIFY(!Preferences::instance().contains(QStringLiteral("backgroundImagePath")));
    }

    // Only a JSON object counts as a value. Lists, numbers, texts and null are valid JSON but give
    // nothing, just like broken text or an entry of another type.
    void getJsonValue_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("isMap");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("not json") << QVariant(QStringLiteral("{oops")) << false;
        QTest::newRow("list") << QVariant(QStringLiteral("[1,2]")) << false;
        QTest::newRow("number") << QVariant(QStringLiteral("42")) << false;
        QTest::newRow("json text") << QVariant(QStringLiteral("\"x\"")) << false;
        QTest::newRow("null") << QVariant(QStringLiteral("null")) << false;
        QTest::newRow("stored as int") << QVariant(qint64(1)) << false;
        // The keys are out of alphabetical order and one value is not ASCII, so sorting the keys
        // or escaping the text would show up in the comparison.
        QTest::newRow("map") << QVariant(QStringLiteral(R"({"b":{"c":[true]},"a":"文"})")) << true;
    }

    void getJsonValue() {
        QFETCH(QVariant, stored);
        QFETCH(bool, isMap);
        useStore(std::make_shared<InMemoryPreferences>());
        runTask(service().init());
        if (stored.isValid()) {
            // Goes through setValue and not setJsonValue, as that is the way to store broken text
            // or an integer under this key.
            runTask(service().setValue(QStringLiteral("upload_config"), stored));
        }
        const std::optional<nlohmann::ordered_json> value =
            service().getJsonValue(QStringLiteral("upload_config"));
        QCOMPARE(value.has_value(), isMap);
        if (isMap) {
            // Comparing the texts works because the row is written just as dump() prints it, with
            // no spaces.
            QCOMPARE(QString::fromStdString(value->dump()), stored.toString());
        }
    }

    void setJsonValueNotifies() {
        // Init is left out on purpose. The migration is still due in this empty store and drops
        // customColors, so the value would be lost if it ran after the write.
        useStore(std::make_shared<InMemoryPreferences>());
        QSignalSpy changed(&service(), &SettingsService::changed);
        runTask(service().setJsonValue(QStringLiteral("customColors"),
                                       nlohmann::ordered_json{{"seedColor", 4280391411LL}}));
        // One signal for the write, and none for what the migration changes.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Preferences::instance().getString(QStringLiteral("customColors")),
                 QStringLiteral(R"({"seedColor":4280391411})"));
    }
};

PELORA_TEST_GUILESS_MAIN(SettingsServiceTest)
#include "settings_service_test.moc"

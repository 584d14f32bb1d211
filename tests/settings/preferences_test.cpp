/*
 * Checks that a preference store gives back each value in the type it was written with, both in
 * memory and in a file. The helpers write and readAs turn a QVariant into the matching typed call,
 * so a data table can drive the stores through one loop. Tests on files let a store go out of
 * scope and then open the file again, which stands for a restart. Each run gets a fresh temporary
 * directory, and the process-wide instance is cleared after it, so no run sees what another one
 * left.
 */
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "support/in_memory_preferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

namespace {

// Picks the setter by the exact type id, with no conversion: a whole number must be a qint64,
// since a plain int lands in the default branch.
void write(Preferences& prefs, const QString& key, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        prefs.setBool(key, value.toBool());
        break;
    case QMetaType::LongLong:
        prefs.setInt(key, value.toLongLong());
        break;
    case QMetaType::Double:
        prefs.setDouble(key, value.toDouble());
        break;
    case QMetaType::QString:
        prefs.setString(key, value.toString());
        break;
    case QMetaType::QStringList:
        prefs.setStringList(key, value.toStringList());
        break;
    default:
        // Leaves this helper only; the calling test is marked as failed but goes on running.
        QFAIL("unexpected type in the test table");
    }
}

// What each typed getter gives for `key`, as a variant (invalid when nothing).
QVariant readAs(const Preferences& prefs, const QString& key, int type) {
    // A getter that finds nothing falls through to the invalid variant at the end, as does a type
    // not listed here, so callers can compare "nothing" like a value.
    switch (type) {
    case QMetaType::Bool:
        if (auto v = prefs.getBool(key)) {
            return *v;
        }
        break;
    case QMetaType::LongLong:
        if (auto v = prefs.getInt(key)) {
            return *v;
        }
        break;
    case QMetaType::Double:
        if (auto v = prefs.getDouble(key)) {
            return *v;
        }
        break;
    case QMetaType::QString:
        if (auto v = prefs.getString(key)) {
            return *v;
        }
        break;
    case QMetaType::QStringList:
        if (auto v = prefs.getStringList(key)) {
            return *v;
        }
        break;
    }
    return {};
}

// The same five types that write and readAs handle. A new type has to be added in all three
// places, or the round trip won't try its getter against the other types.
const int kTypes[] = {QMetaType::Bool, QMetaType::LongLong, QMetaType::Double, QMetaType::QString,
                      QMetaType::QStringList};

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT

private:
    // Needs init to have run, since it goes through m_dir.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Replaced before every test function and data row; replacing it deletes the previous
    // directory with its files. The round trip relies on this, because QFile::copy fails when
    // copy.ini already exists.
    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    // Runs once ahead of the tests, so the name is set by the time processWideInstance checks the
    // default path, which it expects to end in /Pelora/preferences.ini.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Pelora")); }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // When this fails, Qt Test skips the test function, so no test works on paths in a missing
        // directory.
        QVERIFY(m_dir->isValid());
    }

    // Runs after a failed test too, so a store installed by processWideInstance does not stay in
    // place for what follows.
    void cleanup() { Preferences::setInstance(nullptr); }

    void roundTripKeepsTheWrittenType_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bool true") << QVariant(true);
        QTest::newRow("bool false") << QVariant(false);
        QTest::newRow("int zero") << QVariant(qint64(0));
        QTest::newRow("int negative") << QVariant(qint64(-7));
        // This is 2^53 + 1. A store that passed integers through a double would give back
        // 9007199254740992, one less.
        QTest::newRow("int beyond double precision") << QVariant(qint64(9007199254740993LL));
        QTest::newRow("int max") << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("double whole") << QVariant(1.0);
        QTest::newRow("double tenth") << QVariant(0.1);
        QTest::newRow("double third") << QVariant(1.0 / 3.0);
        QTest::newRow("double negative") << QVariant(-2.5);
        QTest::newRow("text empty") << QVariant(QString());
        // Text that could be taken for another type must stay text: the bool and int getters have
        // to give nothing for "true" and "42".
        QTest::newRow("text looks like bool") << QVariant(QStringLiteral("true"));
        QTest::newRow("text looks like int") << QVariant(QStringLiteral("42"));
        QTest::newRow("text with comma") << QVariant(QStringLiteral("a, b"));
        // QSettings gives a leading @ a meaning of its own in its files, and this very text is how
        // it writes an invalid variant, so the store has to keep it apart.
        QTest::newRow("text with at sign") << QVariant(QStringLiteral("@Invalid()"));
        QTest::newRow("text chinese and newline") << QVariant(QStringLiteral("岚汀\nline \"two\""));
        QTest::newRow("text json") << QVariant(QStringLiteral(R"({"a":[1,2],"b":"x;y=z"})"));
        // The list rows hold shapes that are easily mixed up in a text file: no elements, one
        // empty element, and one element with a comma, which must not come back as two.
        QTest::newRow("list empty") << QVariant(QStringList{});
        QTest::newRow("list one") << QVariant(QStringList{QStringLiteral("one")});
        QTest::newRow("list one empty text") << QVariant(QStringList{QString()});
        QTest::newRow("list one with comma") << QVariant(QStringList{QStringLiteral("a, b")});
        QTest::newRow("list several")
            << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral("@d")});
    }

    // Whatever is written comes back in its own type from memory, from the same file re-opened, and from a
    // copy of the file that this process never had open (so it is read from disk, not from Qt's cache).
    void roundTripKeepsTheWrittenType() {
        QFETCH(QVariant, value);
        const QString key = QStringLiteral("key");

        InMemoryPreferences memory;
        write(memory, key, value);

        {
            // The inner scope ends the store before the file is copied, so that its contents have
            // been written out by then.
            QSettingsPreferences first(path(QStringLiteral("a.ini")));
            write(first, key, value);
            QCOMPARE(first.value(key), value);
        }
        QVERIFY(QFile::copy(path(QStringLiteral("a.ini")), path(QStringLiteral("copy.ini"))));
        QSettingsPreferences reopened(path(QStringLiteral("a.ini")));
        QSettingsPreferences copy(path(QStringLiteral("copy.ini")));

        // The casts give the three pointers one type, which a braced list in a range-for needs.
        for (const Preferences* prefs :
             {static_cast<const Preferences*>(&memory), static_cast<const Preferences*>(&reopened),
              static_cast<const Preferences*>(&copy)}) {
            QVERIFY(prefs->contains(key));
            const QVariant stored = prefs->value(key);
            // Compared on its own because QVariant equality converts between numeric types:
            // qint64(1) equals 1.0, so the value check alone would miss a changed type.
            QCOMPARE(stored.typeId(), value.typeId());
            QCOMPARE(stored, value);
            // Only the getter of the written type answers.
            for (int type : kTypes) {
                // For a stored qint64(0), the LongLong getter gives 0 and the other four give
                // nothing. Even int to double is refused here, unlike in
                // handEditedFileIsReadAsAsked, where the entry has no recorded type.
                QCOMPARE(readAs(*prefs, key, type), type == value.typeId() ? value : QVariant());
            }
        }
    }

    // The same entry appears under several types on purpose: count=42 reads as the integer 42 and
    // the double 42.0, but gives nothing as a bool. An invalid variant in the last column means
    // that the getter must find nothing.
    void handEditedFileIsReadAsAsked_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("bool") << "flag" << int(QMetaType::Bool) << QVariant(true);
        // The file has FALSE in capitals, so the bool getter must ignore case.
        QTest::newRow("bool in capitals") << "flagUpper" << int(QMetaType::Bool) << QVariant(false);
        QTest::newRow("int") << "count" << int(QMetaType::LongLong) << QVariant(qint64(42));
        QTest::newRow("int as double") << "count" << int(QMetaType::Double) << QVariant(42.0);
        QTest::newRow("double") << "ratio" << int(QMetaType::Double) << QVariant(0.5);
        QTest::newRow("text") << "name" << int(QMetaType::QString) << QVariant(QStringLiteral("hello"));
        QTest::newRow("text as one-element list")
            << "name" << int(QMetaType::QStringList) << QVariant(QStringList{QStringLiteral("hello")});
        QTest::newRow("list") << "list" << int(QMetaType::QStringList)
                              << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
        QTest::newRow("text not an int") << "name" << int(QMetaType::LongLong) << QVariant();
        QTest::newRow("double not an int") << "ratio" << int(QMetaType::LongLong) << QVariant();
        QTest::newRow("int not a bool") << "count" << int(QMetaType::Bool) << QVariant();
        QTest::newRow("absent") << "missing" << int(QMetaType::QString) << QVariant();
    }

    // Entries without a type record are text in the file; each getter reads them as its own type.
    void handEditedFileIsReadAsAsked() {
        QFETCH(QString, key);
        QFETCH(int, type);
        QFETCH(QVariant, expected);
        QFile file(path(QStringLiteral("hand.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the [values] group is written. The entry "a, b" has to come back as two elements,
        // without the space after the comma.
        file.write("[values]\nflag=true\nflagUpper=FALSE\ncount=42\nratio=0.5\nname=hello\nlist=a, b\n");
        file.close();

        QSettingsPreferences prefs(file.fileName());
        QCOMPARE(readAs(prefs, key, type), expected);
    }

    void keysAreFlat_data() {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("memory") << false;
        QTest::newRow("file") << true;
    }

    // Keys are one flat space: separators, escape-like text and the file's own group names are plain keys,
    // and removing one leaves the others (and their types) alone.
    void keysAreFlat() {
        QFETCH(bool, onDisk);
        const QString file = path(QStringLiteral("keys.ini"));
        // Opening again reads the same file on disk, but gives a new and empty store in memory.
        // That is why the reopening below is done for the file only.
        auto open = [&]() -> std::unique_ptr<Preferences> {
            if (onDisk) {
                return std::make_unique<QSettingsPreferences>(file);
            }
            return std::make_unique<InMemoryPreferences>();
        };
        std::unique_ptr<Preferences> prefs = open();
        prefs->setString(QStringLiteral("a/b"), QStringLiteral("slash"));
        // If "/" were stored as "%2F" without escaping "%" as well, this key and "a/b" would
        // become the same entry.
        prefs->setString(QStringLiteral("a%2Fb"), QStringLiteral("escaped"));
        prefs->setString(QStringLiteral("back\\slash"), QStringLiteral("backslash"));
        prefs->setBool(QStringLiteral("types"), true);
        prefs->setInt(QStringLiteral("values"), 3);
        prefs->setStringList(QStringLiteral("empty"), {});
        prefs->setDouble(QStringLiteral("ratio"), 0.25);

        if (onDisk) {
            // Has to come before the next open: a plain assignment would build the new store while
            // the old one was still alive and perhaps not yet written out.
            prefs.reset(); // flush
            prefs = open();
        }
        QStringList keys = prefs->keys();
        // Sorted so that the check does not depend on the order in which a store lists its keys;
        // "%" sorts before "/".
        keys.sort();
        QCOMPARE(keys, (QStringList{"a%2Fb", "a/b", "back\\slash", "empty", "ratio", "types", "values"}));
        QVERIFY(prefs->contains(QStringLiteral("empty")));
        QCOMPARE(prefs->getStringList(QStringLiteral("empty")), QStringList{});

        prefs->remove(QStringLiteral("a/b"));
        prefs->remove(QStringLiteral("types"));
        prefs->remove(QStringLiteral("values"));
        // Removing an unknown key must do nothing. Seven keys were written and three of these four
        // exist, which leaves the four counted at the end.
        prefs->remove(QStringLiteral("never written"));
        QVERIFY(!prefs->contains(QStringLiteral("a/b")));
        QVERIFY(!prefs->value(QStringLiteral("a/b")).isValid());
        QCOMPARE(prefs->getBool(QStringLiteral("types")), std::nullopt);
        QCOMPARE(prefs->getString(QStringLiteral("a%2Fb")), QStringLiteral("escaped"));
        QCOMPARE(prefs->getString(QStringLiteral("back\\slash")), QStringLiteral("backslash"));
        QCOMPARE(prefs->value(QStringLiteral("ratio")), QVariant(0.25));
        QCOMPARE(prefs->keys().size(), 4);
    }

    // A removed key stays removed after a restart, and a key written again takes its new type.
    void removeAndRetypeSurviveReopen() {
        const QString file = path(QStringLiteral("retype.ini"));
        {
            QSettingsPreferences prefs(file);
            prefs.setString(QStringLiteral("gone"), QStringLiteral("x"));
            prefs.setString(QStringLiteral("retyped"), QStringLiteral("1"));
        }
        {
            QSettingsPreferences prefs(file);
            prefs.remove(QStringLiteral("gone"));
            prefs.setInt(QStringLiteral("retyped"), 1);
        }
        QSettingsPreferences prefs(file);
        QVERIFY(!prefs.contains(QStringLiteral("gone")));
        QCOMPARE(prefs.value(QStringLiteral("retyped")), QVariant(qint64(1)));
        // Shows that the old type went along with the old value: 1 must not be readable as the
        // text "1" any more.
        QCOMPARE(prefs.getString(QStringLiteral("retyped")), std::nullopt);
    }

    void processWideInstance() {
        auto memory = std::make_shared<InMemoryPreferences>();
        Preferences::setInstance(memory);
        QCOMPARE(&Preferences::instance(), memory.get());

        Preferences::setInstance(nullptr);
        // With no store installed, instance() has to give a file store at the default path.
        auto* real = dynamic_cast<QSettingsPreferences*>(&Preferences::instance());
        QVERIFY(real);
        QCOMPARE(real->filePath(), QSettingsPreferences::defaultFilePath());
        QVERIFY(real->filePath().endsWith(QStringLiteral("/Pelora/preferences.ini")));
        real->setBool(QStringLiteral("probe"), true);
        // The store stays alive here, so the file checked next depends on this call and not on the
        // destructor.
        real->sync();
        QVERIFY(QFile::exists(real->filePath()));
        QCOMPARE(&Preferences::instance(), real); // kept, not re-created
    }
};

PELORA_TEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"

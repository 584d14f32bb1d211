/*
 * Checks how the app's configuration is read from a JSON file, which hosts it accepts and what it
 * logs about the rest. The table-driven tests write each row's content to a config.json in a fresh
 * temporary directory, load it by path and compare the getters. Another table puts bare host names
 * straight to the loopback check that decides where plain http is allowed. The last test goes
 * through the shared instance instead, so it works on the default path, and the application name
 * must be set before it runs.
 */
#include "configs/app_config.h"
#include "main/test_registry.h"

#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// JSON written with single quotes, to keep the table readable.
QByteArray json(const char* text) {
    // Every single quote is replaced, so a table text can't hold an apostrophe as data.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class TestAppConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other slots. The default path is expected to end in
    // /Pelora/config.json, so the name has to be in place before that path is asked for.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Pelora")); }

    // `kind` says what stands at the path: "file" writes `content`, "directory" makes a directory
    // of that name, and anything else, such as "missing", leaves nothing there. `logged` holds the
    // beginnings of the expected [Config] lines, in order.
    void loadFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("apiHosts");
        QTest::addColumn<QString>("mediaHost");
        QTest::addColumn<QStringList>("logged");

        const QStringList none;
        // Having no file is a normal state: empty values and no log line, unlike a path that
        // exists but can't be read.
        QTest::newRow("missing file") << "missing" << QByteArray() << none << QString() << none;
        QTest::newRow("unreadable") << "directory" << QByteArray() << none << QString()
                                    << QStringList{"[Config] cannot read"};
        QTest::newRow("invalid json") << "file" << json("{'apiHosts': ['https://a.example'") << none
                                      << QString() << QStringList{"[Config] invalid configuration file"};
        QTest::newRow("not an object") << "file" << json("['https://a.example']") << none << QString()
                                       << QStringList{"[Config] invalid configuration file"};
        QTest::newRow("hosts not a list") << "file" << json("{'apiHosts': 'https://a.example'}") << none
                                          << QString() << QStringList{"[Config] invalid configuration file"};
        // One entry of the wrong type rejects the whole file: neither the valid first host nor the
        // valid media host survives.
        QTest::newRow("non-text host")
            << "file" << json("{'apiHosts': ['https://a.example', 7], 'mediaHost': 'https://m.example'}")
            << none << QString() << QStringList{"[Config] invalid configuration file"};
        QTest::newRow("empty object") << "file" << QByteArray("{}") << none << QString() << none;
        // Hosts are kept exactly as written: one without a scheme and even a single blank pass
        // through untrimmed and unlogged.
        QTest::newRow("as written") << "file"
                                    << json("{'apiHosts': ['https://a.example', 'b.example:8443', ' '],"
                                            " 'mediaHost': 'https://m.example'}")
                                    << QStringList{"https://a.example", "b.example:8443", " "}
                                    << "https://m.example" << none;
        QTest::newRow("http only on loopback")
            << "file"
            << json("{'apiHosts': ['http://127.0.0.1:8080', 'http://a.example', 'http://127.9.8.7',"
                    " 'http://[::1]:9000/', 'http://LocalHost:3000', 'HTTP://b.example',"
                    " 'http://127.0.0.1.evil.example', 'http://10.0.0.1'],"
                    " 'mediaHost': 'http://localhost:8081'}")
            << QStringList{"http://127.0.0.1:8080", "http://127.9.8.7", "http://[::1]:9000/",
                           "http://LocalHost:3000"}
            << "http://localhost:8081"
            << QStringList{"[Config] dropped non-loopback http host: http://a.example",
                           "[Config] dropped non-loopback http host: HTTP://b.example",
                           "[Config] dropped non-loopback http host: http://127.0.0.1.evil.example",
                           "[Config] dropped non-loopback http host: http://10.0.0.1"};
        // A dropped media host becomes empty and leaves the API hosts alone, unlike a value of the
        // wrong type.
        QTest::newRow("http media host dropped")
            << "file" << json("{'apiHosts': ['https://a.example'], 'mediaHost': 'http://m.example'}")
            << QStringList{"https://a.example"} << QString()
            << QStringList{"[Config] dropped non-loopback http host: http://m.example"};
    }

    void loadFile() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, apiHosts);
        QFETCH(QString, mediaHost);
        QFETCH(QStringList, logged);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.json"));
        if (kind == QLatin1String("file")) {
            // The file lives only in this block, so its destructor flushes and closes it before
            // the configuration is loaded.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config.json")));
        }

        // Capturing has to begin before the load, which is when the expected lines are written.
        LogCapture log;
        const AppConfig config = AppConfig::loadFile(path);
        QCOMPARE(config.apiHosts(), apiHosts);
        QCOMPARE(config.mediaHost(), mediaHost);

        QStringList configLines;
        for (const QString& line : log.lines()) {
            // Lines from elsewhere are left out so that they can't upset the count.
            if (line.startsWith(QStringLiteral("[Config]"))) {
                configLines << line;
            }
        }
        // Comparing the sizes first stops the test on a mismatch, so the loop can index both lists
        // by `i`.
        QCOMPARE(configLines.size(), logged.size());
        for (qsizetype i = 0; i < logged.size(); ++i) {
            // Only the beginning is compared, leaving room for details after the expected text.
            QVERIFY2(configLines[i].startsWith(logged[i]), qPrintable(configLines[i]));
        }
    }

    // Plain http is allowed only for these: the name localhost and loopback address literals.
    void loopbackHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("name") << "localhost" << true;
        QTest::newRow("name, capitals") << "LocalHost" << true;
        QTest::newRow("v4") << "127.0.0.1" << true;
        // The whole 127.x.x.x block counts, not just 127.0.0.1.
        QTest::newRow("v4, end of the block") << "127.255.255.254" << true;
        QTest::newRow("v6") << "::1" << true;
        QTest::newRow("v4 in v6") << "::ffff:127.0.0.1" << true;
        QTest::newRow("v4 outside") << "128.0.0.1" << false;
        QTest::newRow("v6 outside") << "::2" << false;
        QTest::newRow("private v4 in v6") << "::ffff:10.0.0.1" << false;
        QTest::newRow("name starting like one") << "127.0.0.1.evil.example" << false;
        QTest::newRow("empty") << "" << false;
    }

    void loopbackHosts() {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(AppConfig::isLoopbackHost(host), loopback);
    }

    void rtcKeys_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("rtcHost");
        QTest::addColumn<bool>("synthetic");
        QTest::newRow("absent") << QByteArray("{}") << QString() << false;
        QTest::newRow("as written") << json("{'rtcHost': 'https://rtc.example', 'rtcDevices': 'synthetic'}")
                                    << "https://rtc.example" << true;
        QTest::newRow("http only on loopback") << json("{'rtcHost': 'http://rtc.example'}") << QString() << false;
        // Only the text 'synthetic' turns synthetic devices on; 'system' gives false, just as an
        // absent key does.
        QTest::newRow("loopback http") << json("{'rtcHost': 'http://127.0.0.1:9', 'rtcDevices': 'system'}")
                                       << "http://127.0.0.1:9" << false;
        // Values of the wrong type read as if absent: the number gives an empty host, and a JSON
        // true doesn't switch synthetic devices on.
        QTest::newRow("other kinds") << json("{'rtcHost': 5, 'rtcDevices': true}") << QString() << false;
    }

    void rtcKeys() {
        QFETCH(QByteArray, content);
        QFETCH(QString, rtcHost);
        QFETCH(bool, synthetic);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // `file` stays in scope during the load, so it must be closed by hand for the buffered
        // content to reach the disk.
        file.close();
        const AppConfig config = AppConfig::loadFile(path);
        QCOMPARE(config.rtcHost(), rtcHost);
        QCOMPARE(config.syntheticRtcDevices(), synthetic);
    }

    void instanceReadsTheAppConfigDirectory() {
        const QString path = AppConfig::defaultFilePath();
        QVERIFY2(path.endsWith(QStringLiteral("/Pelora/config.json")), qPrintable(path));
        // The directory may not exist yet, and opening a file for writing doesn't create it.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                json("{'apiHosts': ['https://a.example', 'http://b.example'], 'mediaHost': 'm.example'}"));
        }
        // Makes the shared instance take up the file just written; the http host is then filtered
        // as in a load by path.
        AppConfig::reload();
        QCOMPARE(AppConfig::instance().apiHosts(), QStringList{"https://a.example"});
        QCOMPARE(AppConfig::instance().mediaHost(), QStringLiteral("m.example"));

        // Values set directly bypass the file and its rules.
        AppConfig::setInstance(AppConfig({"http://b.example"}, QString()));
        QCOMPARE(AppConfig::instance().apiHosts(), QStringList{"http://b.example"});

        QVERIFY(QFile::remove(path));
        // With the file gone, reloading also replaces the instance set directly above, so its host
        // doesn't linger.
        AppConfig::reload();
        QVERIFY(AppConfig::instance().apiHosts().isEmpty());
    }
};

PELORA_TEST_GUILESS_MAIN(TestAppConfig)
#include "app_config_test.moc"

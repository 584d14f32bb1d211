/*
 * Checks that a log line is filed under the category of its area: from a source path alone,
 * through the log functions, under filter rules, and from real writers in other folders. The tests
 * are driven by data: a method ending in _data fills the rows that its namesake fetches one at a
 * time. Three of the tests hold a CategoryCapture, which takes over Qt's message handler for the
 * scope, and then compare what it stored. Handler and filter rules belong to the whole process, so
 * the capture's destructor and cleanup() put them back.
 */
#include "configs/app_config.h"
#include "main/test_registry.h"
#include "platform/url_opener.h"
#include "utils/async/spawn_detached.h"
#include "utils/bounded_image_decoder.h"
#include "utils/log.h"

#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

struct LoggedLine {
    QString category;
    QString text;
};

// Keeps every message with its category while it lives and passes none on, so a test sees which category a
// line reached the handler under.
class CategoryCapture {
public:
    // The target is set before the handler is installed, so the first message already finds it.
    // There is a single slot, so captures must not overlap.
    CategoryCapture() {
        s_active = this;
        m_previous = qInstallMessageHandler(&CategoryCapture::handler);
    }
    // The earlier handler returns first; a message arriving between the two steps goes to it
    // instead of being dropped.
    ~CategoryCapture() {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }

    // Hands out a copy made under the lock, so callers can loop over it without holding the mutex
    // while more messages are logged.
    QList<LoggedLine> lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

    // The categories of the lines that contain `fragment`, in order.
    QStringList categoriesOf(const QString& fragment) const {
        QStringList found;
        for (const LoggedLine& line : lines()) {
            if (line.text.contains(fragment)) {
                found << line.category;
            }
        }
        return found;
    }

private:
    // Qt takes a plain function pointer, hence a static function that reaches its object through
    // s_active. A message that finds it null is dropped.
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (CategoryCapture* self = s_active) {
            QMutexLocker lock(&self->m_mutex);
            // The category is copied into a QString because the context's pointers are only lent
            // for the call.
            self->m_lines.append({QString::fromLatin1(context.category), message});
        }
    }

    static inline CategoryCapture* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<LoggedLine> m_lines;
};

// The rule test logs in this order, and its expected lists must follow it.
const QList<LogArea> kAreas = {LogArea::net, LogArea::hub,   LogArea::db,
                               LogArea::ui,  LogArea::media, LogArea::rtc};

QString categoryName(LogArea area) {
    return QString::fromLatin1(logCategory(area).categoryName());
}

// A BMP whose header claims a picture far above the decoding limit; its pixels are never read.
QByteArray oversizedPictureHeader() {
    // Qt writes a valid 1 x 1 file first, so only the two sizes patched below are untrue.
    QImage small(1, 1, QImage::Format_RGB32);
    small.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "BMP");
    // The info header's width and height, little-endian, at offsets 18 and 22: 10000 x 10000 is above the
    // decoder's limit and below what the BMP reader refuses by itself.
    const char huge[] = {0x10, 0x27, 0x00, 0x00};
    // The bytes 10 27 00 00 read as 0x2710, which is 10000. Four bytes replace four, so every
    // later offset stays where it was.
    bytes.replace(18, 4, huge, 4);
    bytes.replace(22, 4, huge, 4);
    return bytes;
}

// The co_return is never reached, but it makes this a coroutine: the exception then ends up in the
// task, not in the expression that calls the function.
QCoro::Task<> failsAtOnce() {
    throw std::runtime_error("probe failure");
    co_return;
}

// A failing QVERIFY here leaves only this helper; the failure is still recorded against the
// running test.
void readUnparsableConfig() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not json");
    // Closing flushes the text to disk before the loader opens the file by its path.
    file.close();
    AppConfig::loadFile(path);
}

void openFileAddress() {
    DesktopUrlOpener opener;
    QVERIFY(!opener.open(QUrl(QStringLiteral("file:///etc/passwd"))));
}

void detachFailingTask() {
    spawnDetached(nullptr, failsAtOnce(), QStringLiteral("[Probe]"));
}

} // namespace

// Both types travel through QTest's data table as columns, which needs them known to the meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(LogArea)
Q_DECLARE_METATYPE(std::function<void()>)

class TestLogCategories : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void sourceFolderDecidesArea_data();
    void sourceFolderDecidesArea();
    void eachAreaReachesHandlerUnderItsCategory_data();
    void eachAreaReachesHandlerUnderItsCategory();
    void rulesSilenceOnlyTheirAreas_data();
    void rulesSilenceOnlyTheirAreas();
    void callSitesLogUnderTheirArea_data();
    void callSitesLogUnderTheirArea();
};

// Runs after every data row. Without it, the rules of a row such as "all off" would still silence
// the tests that follow.
void TestLogCategories::cleanup() {
    QLoggingCategory::setFilterRules(QString());
}

void TestLogCategories::sourceFolderDecidesArea_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("area");
    // Areas are compared as int because the lookup answers -1 for a path that belongs to none.
    const auto index = [](LogArea area) { return static_cast<int>(area); };
    QTest::newRow("folder") << "/work/p/src/signal/signalr_client.cpp" << index(LogArea::hub);
    QTest::newRow("sub-folder of its own")
        << "/work/p/src/platform/rtc/gst_module/gst_media.cpp" << index(LogArea::rtc);
    QTest::newRow("sub-folder over its parent")
        << "/work/p/src/platform/signalr/hub_connection.cpp" << index(LogArea::hub);
    QTest::newRow("parent without the sub-folder")
        << "/work/p/src/platform/mpv_library.cpp" << index(LogArea::media);
    QTest::newRow("sub-folder without an entry")
        << "/work/p/src/screens/chat/detail/chat_detail_body.cpp" << index(LogArea::ui);
    QTest::newRow("call screens") << "/work/p/src/screens/call/call_screen.cpp" << index(LogArea::rtc);
    // Two folders are named src here. The first is followed by pelora, the last by local, and it
    // is the last that gives db.
    QTest::newRow("checkout below a src folder")
        << "/home/u/src/pelora/src/local/app_database.cpp" << index(LogArea::db);
    QTest::newRow("relative path") << "src/session/http_util.cpp" << index(LogArea::net);
    QTest::newRow("test file") << "/work/p/tests/logging/log_categories_test.cpp" << index(LogArea::ui);
    QTest::newRow("generated moc file")
        << "/work/p/build/default/src/pelora_core_autogen/mocs_compilation.cpp" << index(LogArea::ui);
    QTest::newRow("folder in no entry") << "/work/p/src/nowhere/file.cpp" << -1;
    // A folder has to match by its whole name; a shared beginning is not enough.
    QTest::newRow("name sharing a prefix") << "/work/p/src/utilsx/file.cpp" << -1;
    QTest::newRow("file directly in src") << "/work/p/src/loose.cpp" << -1;
}

void TestLogCategories::sourceFolderDecidesArea() {
    QFETCH(QString, path);
    QFETCH(int, area);
    // The view only points into these bytes, so they need a variable that outlives the call.
    const QByteArray bytes = path.toUtf8();
    QCOMPARE(logAreaIndexOf(std::string_view(bytes.constData(), size_t(bytes.size()))), area);
}

void TestLogCategories::eachAreaReachesHandlerUnderItsCategory_data() {
    QTest::addColumn<LogArea>("area");
    QTest::addColumn<QString>("category");
    QTest::newRow("net") << LogArea::net << "pelora.net";
    QTest::newRow("hub") << LogArea::hub << "pelora.hub";
    QTest::newRow("db") << LogArea::db << "pelora.db";
    QTest::newRow("ui") << LogArea::ui << "pelora.ui";
    QTest::newRow("media") << LogArea::media << "pelora.media";
    QTest::newRow("rtc") << LogArea::rtc << "pelora.rtc";
}

void TestLogCategories::eachAreaReachesHandlerUnderItsCategory() {
    QFETCH(LogArea, area);
    QFETCH(QString, category);
    CategoryCapture capture;
    logDebug(QStringLiteral("[Probe]"), QStringLiteral("tagged line"), area);
    logLine(QStringLiteral("untagged line"), area);
    qCDebug(logCategory(area)).noquote() << "[Probe]"
                                         << "streamed line";

    const QList<LoggedLine> lines = capture.lines();
    // QCOMPARE returns on a mismatch, so the indexing below stays in range.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].text, QStringLiteral("[Probe] tagged line"));
    QCOMPARE(lines[1].text, QStringLiteral("untagged line"));
    QCOMPARE(lines[2].text, QStringLiteral("[Probe] streamed line"));
    for (const LoggedLine& line : lines) {
        QCOMPARE(line.category, category);
    }
}

void TestLogCategories::rulesSilenceOnlyTheirAreas_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("heard");
    const QStringList all = {"pelora.net", "pelora.hub",   "pelora.db",
                             "pelora.ui",  "pelora.media", "pelora.rtc"};
    QTest::newRow("no rules: every area, as before") << QString() << all;
    QTest::newRow("one area off") << "pelora.hub.debug=false"
                                  << QStringList{"pelora.net", "pelora.db", "pelora.ui", "pelora.media",
                                                 "pelora.rtc"};
    QTest::newRow("another area off")
        << "pelora.media.debug=false"
        << QStringList{"pelora.net", "pelora.hub", "pelora.db", "pelora.ui", "pelora.rtc"};
    QTest::newRow("all off") << "pelora.*.debug=false" << QStringList();
    // Later rules win over earlier ones: the first line turns all six areas off, the second turns
    // db on again.
    QTest::newRow("all off but one") << "pelora.*.debug=false\npelora.db.debug=true"
                                     << QStringList{"pelora.db"};
    // The probe lines are debug messages, so a rule for warnings leaves all six to be heard.
    QTest::newRow("warnings only off") << "pelora.*.warning=false" << all;
}

void TestLogCategories::rulesSilenceOnlyTheirAreas() {
    QFETCH(QString, rules);
    QFETCH(QStringList, heard);
    QLoggingCategory::setFilterRules(rules);
    CategoryCapture capture;
    for (LogArea area : kAreas) {
        logDebug(QStringLiteral("[Probe]"), QStringLiteral("from ") + categoryName(area), area);
    }
    QStringList categories;
    for (const LoggedLine& line : capture.lines()) {
        // The text names the area the line was written for, so a line arriving under another
        // area's category fails here.
        QCOMPARE(line.text, QStringLiteral("[Probe] from ") + line.category);
        categories << line.category;
    }
    // Compares order and number too: a line missing, doubled or out of turn fails.
    QCOMPARE(categories, heard);
}

// Lines of real writers: the folder's area, an area named where a file differs from its folder, and helpers
// that log in their caller's area (this test's, ui, while their own folder's is net).
void TestLogCategories::callSitesLogUnderTheirArea_data() {
    QTest::addColumn<std::function<void()>>("write");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("category");
    using Write = std::function<void()>;
    // The column holds std::function, and QTest wants exactly that type, so the pointer is wrapped
    // explicitly.
    QTest::newRow("configs folder") << Write(&readUnparsableConfig) << "[Config] invalid configuration file"
                                    << "pelora.net";
    QTest::newRow("file named apart from its folder") << Write(&openFileAddress) << "[UrlOpener] refused"
                                                      << "pelora.ui";
    QTest::newRow("detached task, caller's area")
        << Write(&detachFailingTask) << "[Probe] detached task failed: probe failure"
        << "pelora.ui";
    QTest::newRow("picture decoder, caller's area")
        << Write([] { BoundedImageDecoder::decode(oversizedPictureHeader(), QStringLiteral("[Probe]")); })
        << "[Probe] picture refused"
        << "pelora.ui";
    QTest::newRow("picture decoder, named area") << Write([] {
        BoundedImageDecoder::decode(oversizedPictureHeader(), QStringLiteral("[Probe]"), LogArea::media);
    }) << "[Probe] picture refused"
                                                 << "pelora.media";
}

void TestLogCategories::callSitesLogUnderTheirArea() {
    QFETCH(std::function<void()>, write);
    QFETCH(QString, fragment);
    QFETCH(QString, category);
    CategoryCapture capture;
    // No event loop runs between this call and the check, so each writer must have logged by the
    // time it returns.
    write();
    // Expects a list of one: no matching line, or two of them, fails as well. Lines without the
    // fragment are ignored.
    QCOMPARE(capture.categoriesOf(fragment), QStringList{category});
}

PELORA_TEST_GUILESS_MAIN(TestLogCategories)
#include "log_categories_test.moc"

/*
 * Checks how the dominant colours of a picture are found, and how the settings screen stores a
 * background picture and the colours taken from it. Preferences, the settings service and the file
 * dialogs are process-wide; `init` replaces or resets them before every test row and `cleanup`
 * undoes that. The screen tests click a line, wait for `backgroundActionSettled` and only then
 * read the settings and the message shown.
 */
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "screens/me/settings_screen.h"
#include "settings/settings_service.h"
#include "support/fake_file_dialogs.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/image_theme_colors.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

SettingsService& themeSettings() {
    return SettingsService::instance();
}

QImage filled(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A settings screen and its message host in one visible window. Qt parentage ties both to
// `window`, so the two pointers are borrowed and end with the struct.
struct ThemeHost {
    QWidget window;
    SettingsScreen* screen;
    SnackBarHost* snacks;
    ThemeHost() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new SettingsScreen;
        layout->addWidget(screen);
        snacks = new SnackBarHost(&window);
        window.resize(800, 900);
        window.show();
    }
    // Null while the screen has no widget of that name, so the tests wait for a line before they
    // use it.
    QWidget* line(const char* name) const { return screen->findChild<QWidget*>(QString::fromLatin1(name)); }
};

} // namespace

class BackgroundThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void dominantColours_data();
    void dominantColours();
    void tallNarrowPictureIsRefused();
    void undecodableBytesFail();
    void chooseStoresThePathAndClearRemovesIt();
    void generateStoresTheColours();
    void movedFileReportsTheFailure();

private:
    QTemporaryDir m_dir;
    std::shared_ptr<FakeFileDialogs> m_dialogs;
};

void BackgroundThemeTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    QVERIFY(m_dir.isValid());
}

void BackgroundThemeTest::init() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    // Reset after the empty preferences are installed and before loading, so nothing read by an
    // earlier test stays behind.
    themeSettings().resetForTests();
    runTask(themeSettings().init());
    m_dialogs = std::make_shared<FakeFileDialogs>();
    FileDialogs::setInstance(m_dialogs);
}

void BackgroundThemeTest::cleanup() {
    FileDialogs::setInstance(nullptr);
    // The service drops its state while the preferences are still installed.
    themeSettings().resetForTests();
    Preferences::setInstance(nullptr);
}

void BackgroundThemeTest::dominantColours_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QList<quint32>>("expected");
    // 255 falls to 224, or 0xE0, in every channel: 4292927712 is 0xFFE0E0E0. Black stays
    // 0xFF000000.
    QTest::newRow("white") << filled(50, 50, Qt::white) << QList<quint32>{4292927712u};
    QTest::newRow("black") << filled(300, 20, Qt::black) << QList<quint32>{4278190080u};
    // 70 % red-ish on the left, 30 % blue-ish on the right; the channels fall to multiples of 32.
    QImage split = filled(100, 40, QColor(250, 10, 40));
    {
        QPainter p(&split);
        p.fillRect(70, 0, 30, 40, QColor(20, 40, 230));
    }
    // 250, 10, 40 becomes 224, 0, 32 and 20, 40, 230 becomes 0, 32, 224. The larger share comes
    // first.
    QTest::newRow("70/30") << split << QList<quint32>{0xFFE00020u, 0xFF0020E0u};
    QImage three = filled(200, 100, QColor(0, 0, 0));
    {
        QPainter p(&three);
        p.fillRect(0, 0, 100, 100, QColor(255, 255, 255));
        // Painted over the white, which leaves black 100 of the 200 columns, white 80 and grey 20:
        // the expected order. The grey's 100 falls to 96, or 0x60.
        p.fillRect(0, 0, 20, 100, QColor(100, 100, 100));
    }
    QTest::newRow("three, scaled") << three << QList<quint32>{0xFF000000u, 0xFFE0E0E0u, 0xFF606060u};
    // Scaled to a width of 100 the height would be 0.4 pixels; with no row left the result is an
    // empty list and not an error.
    QTest::newRow("too flat for a row") << filled(1000, 4, Qt::white) << QList<quint32>{};
}

void BackgroundThemeTest::dominantColours() {
    QFETCH(QImage, image);
    QFETCH(QList<quint32>, expected);
    QCOMPARE(ImageThemeColors::fromImage(image), expected);
}

void BackgroundThemeTest::tallNarrowPictureIsRefused() {
    // 10 x 100,000 would become 100 x 1,000,000 pixels.
    QCOMPARE(ImageThemeColors::scaledHeight(10, 100000), qint64(1000000));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ImageThemeColors::fromImage(filled(10, 100000, Qt::red)));
    // 10 x 2,000 becomes 100 x 20,000, a narrow picture that is still accepted.
    QCOMPARE(ImageThemeColors::fromImage(filled(10, 2000, Qt::red)).size(), 1);
}

void BackgroundThemeTest::undecodableBytesFail() {
    try {
        // Bytes that are no picture throw, unlike a picture that is too flat, which gives an empty
        // list.
        ImageThemeColors::extract(QByteArray("not a picture"));
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to decode image"));
    }
}

void BackgroundThemeTest::chooseStoresThePathAndClearRemovesIt() {
    ThemeHost host;
    QTRY_VERIFY(host.line("backgroundChoose"));
    QSignalSpy settled(host.screen, &SettingsScreen::backgroundActionSettled);
    QVERIFY(!host.line("backgroundClear")->isVisible());
    QVERIFY(!host.line("backgroundGenerate")->isVisible());

    // Cancelled: nothing stored.
    m_dialogs->answer({});
    QTest::mouseClick(host.line("backgroundChoose"), Qt::LeftButton);
    // A cancelled dialog settles as well, so the count rises by one with every click and tells the
    // actions apart.
    QTRY_COMPARE(settled.size(), 1);
    QVERIFY(!host.snacks->isShowing());

    // No file is created at this path: choosing stores the path without reading the picture.
    const QString path = m_dir.filePath(QStringLiteral("pick.png"));
    m_dialogs->answer({PickedFile{QStringLiteral("pick.png"), path, 0, std::nullopt}});
    QTest::mouseClick(host.line("backgroundChoose"), Qt::LeftButton);
    QTRY_COMPARE(settled.size(), 2);
    QCOMPARE(themeSettings().getValue<QString>(QStringLiteral("backgroundImagePath"), {}), path);
    QCOMPARE(host.snacks->currentText(), QStringLiteral("已选择背景图片"));
    QVERIFY(host.line("backgroundClear")->isVisible());
    QVERIFY(host.line("backgroundGenerate")->isVisible());

    QTest::mouseClick(host.line("backgroundClear"), Qt::LeftButton);
    QTRY_COMPARE(settled.size(), 3);
    QCOMPARE(host.snacks->currentText(), QStringLiteral("已清除背景图片"));
    // Clearing removes the key itself; an empty value left behind would fail here.
    QVERIFY(!Preferences::instance().contains(QStringLiteral("backgroundImagePath")));
    QVERIFY(!host.line("backgroundGenerate")->isVisible());
}

void BackgroundThemeTest::generateStoresTheColours() {
    const QString path = m_dir.filePath(QStringLiteral("two.png"));
    QImage two = filled(100, 100, Qt::white);
    {
        QPainter p(&two);
        // 30 of 100 rows are black, so white leads with 70 % and becomes the seed colour, black
        // the primary one.
        p.fillRect(0, 0, 100, 30, Qt::black);
    }
    QVERIFY(two.save(path));
    // Stored before the screen is built, so the generate line is offered from the start.
    runTask(themeSettings().setValue(QStringLiteral("backgroundImagePath"), path));
    ThemeHost host;
    QTRY_VERIFY(host.line("backgroundGenerate"));
    QSignalSpy settled(host.screen, &SettingsScreen::backgroundActionSettled);
    QTest::mouseClick(host.line("backgroundGenerate"), Qt::LeftButton);
    QTRY_COMPARE(settled.size(), 1);
    const std::optional<nlohmann::ordered_json> stored =
        themeSettings().getJsonValue(QStringLiteral("customColors"));
    QVERIFY(stored);
    // The ordered JSON keeps its insertion order, so comparing the text also fixes the order of
    // the keys.
    QCOMPARE(QString::fromStdString(stored->dump()),
             QStringLiteral("{\"seedColor\":4292927712,\"primary\":4278190080}"));
    QCOMPARE(host.snacks->currentText(), QStringLiteral("已从背景图片提取主题色"));
    // The screenshot waits for the transition to end, so no half-way state is grabbed.
    QTRY_VERIFY(!host.screen->isTransitioning());
    saveTestScreenshot(host.window.grab(), QStringLiteral("themeSettings-background"));
}

void BackgroundThemeTest::movedFileReportsTheFailure() {
    // The directory exists but this file was not created, as if the picture had been moved after
    // it was chosen.
    runTask(themeSettings().setValue(QStringLiteral("backgroundImagePath"),
                                     m_dir.filePath(QStringLiteral("gone.png"))));
    ThemeHost host;
    QTRY_VERIFY(host.line("backgroundGenerate"));
    QSignalSpy settled(host.screen, &SettingsScreen::backgroundActionSettled);
    QTest::mouseClick(host.line("backgroundGenerate"), Qt::LeftButton);
    QTRY_COMPARE(settled.size(), 1);
    // Only the fixed beginning is compared; the error text follows it.
    QVERIFY(host.snacks->currentText().startsWith(QStringLiteral("提取颜色失败: ")));
    QVERIFY(!themeSettings().getJsonValue(QStringLiteral("customColors")));
}

PELORA_TEST_MAIN(BackgroundThemeTest)
#include "background_theme_test.moc"

/*
 * Drives the storage page of the app through its own buttons and combo boxes, then compares its
 * labels and snack bar with what the message store, the media cache and the preferences hold. A
 * test prepares stored data first, then builds a `MediaCacheService`, a `Page` around it and a spy
 * on `settled`. That signal is the clock of these tests: the first load emits it once, a dismissed
 * dialog once more, and a confirmed clearing twice. The running count therefore tells a test when
 * the labels are ready to be read. The fixture is set up and torn down around each test, so no
 * stored messages or files carry over.
 */
#include "l10n/app_localizations.h"
#include "local/app_database.h"
#include "local/daos/media_cache_dao.h"
#include "local/daos/message_dao.h"
#include "local_data/message_local_retention.h"
#include "local_retention/local_data_fixture.h"
#include "main/test_registry.h"
#include "screens/me/cache_management_screen.h"
#include "services/media_cache_service.h"
#include "support/test_screenshot.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

const QString kRoom = QStringLiteral("direct:9");

// Puts the screen and a snack bar host in one shown window, so dialogs and messages have a parent
// to appear over. The window is a value member and owns the other two through Qt's parent links,
// so they go when the `Page` does. The screen keeps working with the cache passed in; tests
// declare the cache before the page so that it is destroyed after it.
struct Page {
    QWidget window;
    CacheManagementScreen* screen;
    SnackBarHost* snacks;
    explicit Page(MediaCacheService* cache) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new CacheManagementScreen(cache);
        layout->addWidget(screen);
        snacks = new SnackBarHost(&window);
        window.resize(640, 760);
        window.show();
    }
    // Finds a clickable row or button of the screen by its object name. A wrong name gives null,
    // which callers dereference without a check.
    QAbstractButton* line(const char* name) const {
        return screen->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
};

// Counts the messages in the store that is open now. The -1 keeps "no store is open" apart from an
// open store with 0 messages, so a comparison with 0 also proves that the store is still there.
qint64 storedCount() {
    const auto store = MessageLocalStore::current();
    return store ? runTask(store->database()->messageDao().countAllMessages()) : -1;
}

} // namespace

// Qt Test runs the private slots in declaration order, with `initTestCase` once at the start and
// `init` and `cleanup` around each test. A slot ending in `_data` fills the table for the slot of
// the same name, and `init` and `cleanup` then run for each row.
class CacheManagementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void formatBytes_data();
    void formatBytes();
    void storedValuesOutsideTheChoices();
    void wipeReportsWhatWentAndDismissingKeepsAll();
    void wipeOfAnEmptyStore_data();
    void wipeOfAnEmptyStore();
    void scopeClearingAsksFirst();
    void clearingAScopeLowersTheTotal();

private:
    localdata::Fixture m_data;
};

void CacheManagementTest::initTestCase() {
    // Each test destroys its window on return; with the default setting, the last window closing
    // could ask the application to quit while tests remain.
    QApplication::setQuitOnLastWindowClosed(false);
    // The expected texts below are Chinese, so the language must not depend on the machine running
    // the tests.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void CacheManagementTest::init() {
    QVERIFY(m_data.setUp());
}

void CacheManagementTest::cleanup() {
    m_data.tearDown();
}

void CacheManagementTest::formatBytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The rows sit on the unit borders: bytes are printed whole below 1024, KB and MB with one
    // decimal, GB with two. The unit is chosen before rounding, which is why one byte under 1 GB,
    // 1023.999999 MB, prints as "1024.0 MB" and not as "1.00 GB". 1572864 is 1.5 * 1024 * 1024.
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
    QTest::newRow("just under 1 GB") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("1 GB") << qint64(1073741824) << "1.00 GB";
}

void CacheManagementTest::formatBytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(CacheManagementScreen::formatBytes(bytes), text);
}

// Stored numbers that match no entry of a combo box are shown as one that exists. A capacity of 0
// shows as 1 GB and 12 as 10 GB, while a retention of 365 days shows as 90.
void CacheManagementTest::storedValuesOutsideTheChoices() {
    for (const auto& [capacity, shown] :
         {std::pair{0, QStringLiteral("1 GB")}, std::pair{12, QStringLiteral("10 GB")}}) {
        Preferences::instance().setInt(QStringLiteral("localMessageRetentionDays"), 365);
        Preferences::instance().setInt(QStringLiteral("mediaCacheCapacityGB"), capacity);
        MediaCacheService cache;
        Page page(&cache);
        // The spy is attached after the page is built and shown, so the first `settled` has to
        // come later, from the event loop. The same holds for the other tests that wait for a
        // count of 1.
        QSignalSpy settled(page.screen, &CacheManagementScreen::settled);
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(page.screen->retentionSelector()->currentText(), QStringLiteral("保留 90 天"));
        // Showing 90 days must not write 90 back: opening the page leaves the stored 365 as it
        // was.
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("localMessageRetentionDays")), qint64(365));
        QCOMPARE(page.screen->capacitySelector()->currentText(), shown);
        QCOMPARE(page.screen->usedSpaceLabel()->text(),
                 QStringLiteral("总计：0 B  |  群聊：0 B  |  私聊：0 B"));
        if (capacity == 0) {
            saveTestScreenshot(page.window.grab(), QStringLiteral("cache-management"));
        }
    }
    // Choosing stores the choice.
    MediaCacheService cache;
    Page page(&cache);
    // Emitting `activated` by hand runs the screen's handler but doesn't move the combo box's own
    // index. Row 1 of the retention choices stands for 30 days.
    page.screen->retentionSelector()->activated(1);
    QTRY_COMPARE(Preferences::instance().getInt(QStringLiteral("localMessageRetentionDays")), qint64(30));
    page.screen->capacitySelector()->activated(2);
    QTRY_COMPARE(Preferences::instance().getInt(QStringLiteral("mediaCacheCapacityGB")), qint64(3));
    // Since the emitted signal leaves the index alone, the text can reach "3 GB" only if the
    // screen updates the combo box after storing the choice.
    QTRY_COMPARE(page.screen->capacitySelector()->currentText(), QStringLiteral("3 GB"));
}

void CacheManagementTest::wipeReportsWhatWentAndDismissingKeepsAll() {
    const auto store = runTask(MessageLocalStore::openForUser(7));
    QVERIFY(store);
    for (qint64 id = 1; id <= 42; ++id) {
        runTask(store->upsertMessage(localdata::messageAt(id, localdata::kNow - id * 1000), kRoom));
    }
    MediaCacheService cache;
    Page page(&cache);
    QSignalSpy settled(page.screen, &CacheManagementScreen::settled);
    QTRY_COMPARE(settled.size(), 1);

    // Cancel, then a click beside the dialog.
    for (const bool viaCancel : {true, false}) {
        page.line("clearAllHistory")->click();
        ConfirmDialog* dialog = ConfirmDialog::showingOver(&page.window);
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("清空本地聊天记录"));
        if (viaCancel) {
            dialog->cancelButton()->click();
        } else {
            // The point is in the dialog widget's own coordinates. The widget reaches past its
            // visible panel, so its top left corner counts as beside the dialog.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        }
        // A dismissal emits `settled` too, which gives the test a moment to wait for before it
        // checks that nothing was deleted.
        QTRY_COMPARE(settled.size(), viaCancel ? 2 : 3);
    }
    QCOMPARE(storedCount(), qint64(42));
    QVERIFY(!page.snacks->isShowing());

    page.line("clearAllHistory")->click();
    ConfirmDialog::showingOver(&page.window)->confirmButton()->click();
    // Checked before the event loop runs again, so the clearing state must be set within the click
    // itself. The disabled button then keeps a second wipe from starting during the first.
    QVERIFY(page.screen->isClearing());
    QVERIFY(!page.line("clearAllHistory")->isEnabled());
    QTRY_COMPARE(settled.size(), 5); // the reload after the wipe, then the wipe
    QCOMPARE(page.snacks->currentText(), QStringLiteral("已清空 42 条本地消息"));
    QCOMPARE(storedCount(), qint64(0));
    QVERIFY(!page.screen->isClearing());
    QVERIFY(page.line("clearAllHistory")->isEnabled());
}

// Wiping must answer with the same "nothing here" text whether a store is open but empty or no
// store is open at all.
void CacheManagementTest::wipeOfAnEmptyStore_data() {
    QTest::addColumn<bool>("storeOpen");
    QTest::newRow("empty store") << true;
    QTest::newRow("no store open") << false;
}

void CacheManagementTest::wipeOfAnEmptyStore() {
    QFETCH(bool, storeOpen);
    if (storeOpen) {
        QVERIFY(runTask(MessageLocalStore::openForUser(7)));
    }
    MediaCacheService cache;
    Page page(&cache);
    QSignalSpy settled(page.screen, &CacheManagementScreen::settled);
    QTRY_COMPARE(settled.size(), 1);
    page.line("clearAllHistory")->click();
    ConfirmDialog::showingOver(&page.window)->confirmButton()->click();
    // The count rises by two, from 1 to 3, even when there was nothing to delete.
    QTRY_COMPARE(settled.size(), 3);
    QCOMPARE(page.snacks->currentText(), QStringLiteral("本地暂无聊天记录"));
}

void CacheManagementTest::scopeClearingAsksFirst() {
    MediaCacheService cache;
    Page page(&cache);
    QSignalSpy settled(page.screen, &CacheManagementScreen::settled);
    QTRY_COMPARE(settled.size(), 1);
    page.line("clearDirect")->click();
    ConfirmDialog* dialog = ConfirmDialog::showingOver(&page.window);
    QVERIFY(dialog);
    QCOMPARE(dialog->bodyLabel()->text(), QStringLiteral("确定要清空 私聊缓存文件夹 吗？"));
    dialog->cancelButton()->click();
    // Cancelling adds one emission, 1 to 2, and the confirmed clearing below adds two, 2 to 4.
    QTRY_COMPARE(settled.size(), 2);
    QVERIFY(!page.snacks->isShowing());

    page.line("clearGroup")->click();
    ConfirmDialog::showingOver(&page.window)->confirmButton()->click();
    QTRY_COMPARE(settled.size(), 4);
    QCOMPARE(page.snacks->currentText(), QStringLiteral("群聊缓存文件夹 已清空"));
}

// Files that only the cleared scope showed leave the disk at once, so the total on the page goes down; a file
// the other scope still shows stays.
void CacheManagementTest::clearingAScopeLowersTheTotal() {
    QVERIFY(runTask(MessageLocalStore::openForUser(7)));
    MediaCacheService cache;
    runTask(cache.bindUser(7));
    MediaCacheDao& dao = MessageLocalStore::current()->database()->mediaCacheDao();
    const QString provider = QStringLiteral("p1");
    struct File {
        QString path;
        int size;
        QString room;
    };
    // The sizes are picked so that the three figures on the page differ: 3000 / 1024 gives 2.9 KB,
    // 1000 stays below 1024 and prints in bytes, and the sum 4000 / 1024 gives 3.9 KB.
    const File files[] = {{QStringLiteral("/image/g/only_group.jpg"), 3000, QStringLiteral("group:5")},
                          {QStringLiteral("/image/d/only_direct.jpg"), 1000, QStringLiteral("direct:9")}};
    qint64 messageId = 1;
    for (const File& file : files) {
        const QString source = m_data.documents->filePath(QFileInfo(file.path).fileName());
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(file.size, 'x'));
        // Closing flushes the buffered bytes, so the whole file is on disk before it is
        // registered.
        out.close();
        const MediaCacheScope scope =
            file.room.startsWith(QLatin1String("group")) ? MediaCacheScope::group : MediaCacheScope::direct;
        runTask(cache.registerLocalCopy(source, provider, file.path, scope, MessageType::image));
    }
    // Waits until both files are listed; the list read after it is the one the references are
    // built from.
    QTRY_COMPARE(runTask(dao.listEntries()).size(), size_t(2));
    const std::vector<MediaCacheEntry> entries = runTask(dao.listEntries());
    for (const File& file : files) {
        for (const MediaCacheEntry& entry : entries) {
            // Entries are matched by file name, so the order in which the DAO returns them doesn't
            // matter.
            if (entry.localPath.endsWith(QFileInfo(file.path).fileName())) {
                // Gives each file one message of its own, ids 1 and 2, in one room. Neither file
                // is shared between the scopes, so clearing the groups may remove the first and
                // must keep the second.
                runTask(dao.replaceMessageRefs({entry.contentKey}, messageId++, file.room));
            }
        }
    }

    // Built only after the files and their references are stored, so that the first load already
    // counts them.
    Page page(&cache);
    QSignalSpy settled(page.screen, &CacheManagementScreen::settled);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(page.screen->usedSpaceLabel()->text(),
             QStringLiteral("总计：3.9 KB  |  群聊：2.9 KB  |  私聊：1000 B"));

    page.line("clearGroup")->click();
    ConfirmDialog::showingOver(&page.window)->confirmButton()->click();
    QTRY_COMPARE(settled.size(), 3);
    QCOMPARE(page.snacks->currentText(), QStringLiteral("群聊缓存文件夹 已清空"));
    QCOMPARE(page.screen->usedSpaceLabel()->text(),
             QStringLiteral("总计：1000 B  |  群聊：0 B  |  私聊：1000 B"));
    // Asks the service as well, to show that the page's new total matches the cache's own count.
    QCOMPARE(runTask(cache.getUsedBytes()), qint64(1000));
}

PELORA_TEST_MAIN(CacheManagementTest)
#include "cache_management_test.moc"

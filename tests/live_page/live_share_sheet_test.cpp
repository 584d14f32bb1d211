// The share sheet over the live desk, as bob: the poster's texts and the copied text without a host name or
// title, the link handed to the share sheet, saved posters with their time stamps and a QR code that reads
// back, the one poster file per room, one action at a time, the toast's time, and failures.

#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "platform/qr_codes.h"
#include "platform/share_sheet.h"
#include "screens/live/live_share_sheet.h"
#include "support/event_pump.h"
#include "support/recording_share_sheet.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/qr_save_helper.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// tap() finds an action by these captions, so a caption reworded in the sheet fails the lookup
// here.
const QString kShsCopyLink = QStringLiteral("复制链接");
const QString kShsShareLink = QStringLiteral("分享链接");
const QString kShsSavePoster = QStringLiteral("保存海报");
const QString kShsSharePoster = QStringLiteral("分享海报");
const QString kShsCopiedForSharing = QStringLiteral("已复制，可粘贴到其他应用分享");
const QString kShsSaved = QStringLiteral("海报已保存到下载目录");

// Bob signed in, a window, the share sheet over it, and the folders it writes into.
struct ShsWorld {
    // Members are destroyed in reverse order: the task probe goes first, then the folders and the
    // window, and the rig outlives them all.
    livesession::SessionRig rig;
    QWidget window;
    ScopedRecordingShareSheet sharing;
    QTemporaryDir downloads;
    QTemporaryDir temp;
    // Read while the object is built, before start() overwrites the variable, so the destructor
    // has the old value to put back.
    QByteArray oldTemp = qgetenv("TMPDIR");
    std::unique_ptr<TaskProbe<void>> showing;
    // Turns null by itself when the sheet is deleted; idle() relies on that.
    QPointer<liveshare::ShareSheetView> sheet;

    // Both settings belong to the whole process and would leak into the next test. Undoing them in
    // the destructor covers a test that a failed QVERIFY leaves early, and it happens before the
    // temporary folders are removed.
    ~ShsWorld() {
        QrSaveHelper::setFoldersForTests(std::nullopt, std::nullopt);
        qputenv("TMPDIR", oldTemp);
    }

    // Must succeed before open(). It returns false when bob cannot sign in or a temporary folder
    // could not be made, and in that case no folder setting has been changed yet.
    bool start(int windowHeight = 800) {
        if (!rig.start(QStringLiteral("bob")) || !downloads.isValid() || !temp.isValid()) {
            return false;
        }
        QrSaveHelper::setFoldersForTests(downloads.path(), QString());
        // On Unix Qt takes its temporary path from TMPDIR, so shared posters land in this test's
        // own folder, where sharedPosters() looks.
        qputenv("TMPDIR", temp.path().toUtf8());
        window.resize(420, windowHeight);
        window.show();
        drainEvents();
        return true;
    }
    // Opens the sheet for `roomId` and waits for its share data or its error.
    bool open(qint64 roomId = liverig::kAliceRoom) {
        // The probe holds the sheet's task, which ends when the sheet closes. A new call replaces
        // the probe of the sheet before it, so a test that asks whether the earlier task ended has
        // to do so first.
        showing = std::make_unique<TaskProbe<void>>(showLiveShareSheet(&window, roomId));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<liveshare::ShareSheetView*>() : nullptr;
        // A missing sheet gives false without waiting. An error counts as opened too, so a test of
        // refused share data also gets true here and then reads error().
        return sheet && rig.settle([&] { return sheet->info() || sheet->error(); });
    }
    void tap(const QString& caption) {
        // QVERIFY returns from this function only: a missing action marks the test as failed, but
        // the caller carries on. It also needs a void function, which is why waiting and its bool
        // result are left to runAction().
        QVERIFY(sheet->action(caption));
        QTest::mouseClick(sheet->action(caption), Qt::LeftButton);
    }
    bool idle() {
        // A sheet that is gone counts as idle, so closing it during the wait neither reads a dead
        // pointer nor runs into the time limit.
        return rig.settle([&] { return !sheet || !sheet->running(); });
    }
    // Taps and waits for the action to end.
    bool runAction(const QString& caption) {
        tap(caption);
        return idle();
    }
    // An empty string stands for no toast. Tests that must see that the toast is gone ask
    // toastText() itself. The sheet has to be alive.
    QString toast() const { return sheet->toastText().value_or(QString()); }
    QString url() {
        // The address is built from the rig's own origin and is that of Alice's room, whichever
        // room open() was given.
        return rig.live.service().origin() + QStringLiteral("/live/room/%1").arg(liverig::kAliceRoom);
    }
    QStringList files(const QTemporaryDir& folder, const QString& pattern) const {
        // Sorted by name, so a test can compare the whole list. For posters whose time stamps have
        // the same number of digits, that is also the order of saving.
        return QDir(folder.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }
    // The shared posters: in a folder of their own below the temporary folder.
    QStringList sharedPosters() const {
        QStringList found;
        // Looks exactly one folder deep. A poster written straight into the temporary folder is
        // not found, so a test that expects one poster would fail on it.
        const QStringList folders = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& folder : folders) {
            const QDir dir(QDir(temp.path()).filePath(folder));
            // Only plain files count: a directory with a poster's name adds nothing to the result.
            const QStringList posters = dir.entryList({QStringLiteral("live_share_*")}, QDir::Files);
            for (const QString& poster : posters) {
                found.append(dir.filePath(poster));
            }
        }
        return found;
    }
};

// The texts of the QR codes in a saved picture.
QStringList shsCodesIn(const QString& path) {
    // Reads the file from disk, so a match shows that the code survived drawing, scaling and
    // saving, not just that one was made.
    return runTask(QrCodes::decodeFile(path));
}

} // namespace

class LiveShareSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyHostNameAndTitle();
    void posterTexts_data();
    void posterTexts();
    void shareLinkAndCopyLink();
    void savedPostersAreWholeAndReadBack();
    void sharedPosterReplacesItsFile();
    void aTapWhileAnActionRunsDoesNothing();
    void aSecondToastHasAFullTwoSeconds();
    void refusedShareDataOffersNoActions();
    void failedActionsToastAndFreeTheActions_data();
    void failedActionsToastAndFreeTheActions();
    void addressTooLongForACodeStillSaves();
    void shortWindowShowsThePosterSmallerOnly();
    void clipboardSheetCopiesWhatItShares();
    void closingWhileWorkRuns();
};

void LiveShareSheetTest::emptyHostNameAndTitle() {
    ShsWorld world;
    QVERIFY(world.start());
    // Name and title are emptied before open(), because the sheet takes its share data when it
    // opens.
    world.rig.desk().room(liverig::kAliceRoom)->title.clear();
    world.rig.live.service().state().editableUser(liverig::kAlice)->profile["nickName"] = "";
    QVERIFY(world.open());
    QVERIFY(world.sheet->poster());
    QCOMPARE(world.sheet->poster()->shownHost(), QStringLiteral("主播"));
    QCOMPARE(world.sheet->poster()->shownTitle(), QStringLiteral("主播的直播间"));

    // A known text goes in first, so the comparison below cannot pass on something an earlier test
    // left in the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QVERIFY(world.runAction(kShsCopyLink));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("主播 正在直播「主播的直播间」，点击进入直播间：") + world.url());
    QCOMPARE(world.toast(), QStringLiteral("链接已复制，快去分享吧"));
    QVERIFY(world.sheet->toastLabel()->isVisible());
}

void LiveShareSheetTest::posterTexts_data() {
    QTest::addColumn<std::optional<QString>>("hostName");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("shownHost");
    QTest::addColumn<QString>("shownTitle");
    // The line break and the 2 that the row below appends come after 10,000 characters. The
    // expected text holds neither, only the first lineChars characters and an ellipsis.
    const QString longTitle = QString(10'000, QChar(0x6211));
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << QStringLiteral("主播")
                             << QStringLiteral("主播的直播间");
    QTest::newRow("name only") << std::optional<QString>(QStringLiteral("小明")) << std::optional<QString>()
                               << QStringLiteral("小明") << QStringLiteral("小明的直播间");
    // Laid out cut: the poster never lays out the service's whole text.
    QTest::newRow("long texts, on one line")
        << std::optional<QString>(QString(5'000, QLatin1Char('n')))
        << std::optional<QString>(longTitle + "\n2")
        << QString(ShownText::nameChars, QLatin1Char('n')) + QStringLiteral("…")
        << longTitle.left(ShownText::lineChars) + QStringLiteral("…");
}

void LiveShareSheetTest::posterTexts() {
    QFETCH(std::optional<QString>, hostName);
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, shownHost);
    QFETCH(QString, shownTitle);
    // Needs no rig and no window: the poster works out its texts, code and layout size from this
    // plain data when it is built, so they can be read without showing it.
    LiveShareInfo info;
    info.url = QStringLiteral("https://example.test/live/room/1024");
    info.hostName = hostName;
    info.title = title;
    const liveshare::Poster poster(info);
    QCOMPARE(poster.shownHost(), shownHost);
    QCOMPARE(poster.shownTitle(), shownTitle);
    QVERIFY(poster.hasQrCode());
    // The layout width is fixed whatever the length of the texts, so even the 5,000-character name
    // must not widen the poster.
    QCOMPARE(poster.layoutSize().width(), liveshare::Poster::layoutWidth);
}

void LiveShareSheetTest::shareLinkAndCopyLink() {
    ShsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    const LiveShareInfo info = *world.sheet->info();
    QVERIFY(info.hostName && info.title);

    QVERIFY(world.runAction(kShsShareLink));
    // The recording sheet keeps each call instead of opening a system dialog. Until
    // setCopied(false) it reports that it copied, which is what makes the share sheet show its
    // toast.
    QCOMPARE(world.sharing->shared().size(), 1);
    const RecordingShareSheet::Shared link = world.sharing->shared().front();
    QCOMPARE(link.text, info.shareText());
    QCOMPARE(link.subject, std::optional<QString>(info.displayTitle()));
    // A link share carries text and subject but no files. The poster share is the reverse: a file
    // and a text, with no subject.
    QVERIFY(link.paths.isEmpty());
    // Anchored at the sheet on screen.
    QVERIFY(!link.anchor.isEmpty());
    // The anchor tells the platform where to place its own dialog, so it has to match the sheet's
    // current position.
    QCOMPARE(link.anchor, world.sheet->shareOrigin());
    QCOMPARE(world.toast(), kShsCopiedForSharing);

    // A share target that took it needs no word from the sheet.
    world.rig.pass(2'100);
    // The 2,100 ms just passed outlast the two-second toast, so a toast seen after the next share
    // could only come from that share.
    world.sharing->setCopied(false);
    QVERIFY(world.runAction(kShsShareLink));
    QCOMPARE(world.sharing->shared().size(), 2);
    QVERIFY(!world.sheet->toastText());
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_share_sheet"));
}

void LiveShareSheetTest::savedPostersAreWholeAndReadBack() {
    ShsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    // Read before the tap, because the file name must carry exactly this time.
    const qint64 first = world.rig.clock().nowMs();
    QVERIFY(world.runAction(kShsSavePoster));
    QCOMPARE(world.toast(), kShsSaved);
    // Moving the clock gives the second poster a stamp of its own. With the same stamp both saves
    // would aim at one name and the list below would hold a single file.
    world.rig.pass(250);
    const qint64 second = world.rig.clock().nowMs();
    QVERIFY(world.runAction(kShsSavePoster));
    QCOMPARE(world.toast(), kShsSaved);

    const QStringList saved = world.files(world.downloads, QStringLiteral("*.png"));
    QCOMPARE(saved, (QStringList{QStringLiteral("live_1024_%1.png").arg(first),
                                 QStringLiteral("live_1024_%1.png").arg(second)}));
    const QString path = QDir(world.downloads.path()).filePath(saved.front());
    const QImage picture(path);
    // The picture has the poster's layout size, so neither the screen's pixel ratio nor the size
    // shown on screen may leak into the file.
    QCOMPARE(picture.size(), world.sheet->poster()->layoutSize());
    QCOMPARE(picture.width(), liveshare::Poster::layoutWidth);
    // Exactly one code is expected, and it must read back as the full room address.
    QCOMPARE(shsCodesIn(path), QStringList{world.url()});
}

void LiveShareSheetTest::sharedPosterReplacesItsFile() {
    ShsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    // Another account took the predictable name in the shared temporary folder first.
    QVERIFY(QDir(world.temp.path()).mkdir(QStringLiteral("live_share_1024.png")));
    QVERIFY(world.runAction(kShsSharePoster));
    // The second share must overwrite the first one's file. Unlike a saved poster, a shared one
    // has no time stamp in its name, so repeated shares do not pile up.
    QVERIFY(world.runAction(kShsSharePoster));

    // The directory made above has the poster's name but holds no file, so the one entry found is
    // the real poster in another folder.
    const QStringList posters = world.sharedPosters();
    QCOMPARE(posters.size(), 1);
    const QString file = posters.front();
    QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("live_share_1024.png"));
    // Its folder is the user's alone.
    QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QCOMPARE(world.sharing->shared().size(), 2);
    // Both shares name the same path, so a receiver that opens the first one late finds the second
    // picture there. The drawing is the same room's poster.
    for (const RecordingShareSheet::Shared& poster : world.sharing->shared()) {
        QCOMPARE(poster.paths, QStringList{file});
        QCOMPARE(poster.text, world.sheet->info()->shareText());
        QVERIFY(!poster.subject);
    }
    QCOMPARE(QImage(file).width(), liveshare::Poster::layoutWidth);
    QCOMPARE(world.toast(), kShsCopiedForSharing);
    // Sharing goes through the temporary folder only and must leave nothing in the downloads.
    QVERIFY(world.files(world.downloads, QStringLiteral("*")).isEmpty());
}

void LiveShareSheetTest::aTapWhileAnActionRunsDoesNothing() {
    ShsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Saving writes on a worker: the other taps land while it runs.
    world.tap(kShsSavePoster);
    // tap() returns without waiting, so the save is still under way here; runAction() would have
    // waited it out. running() names the action by an identifier, not by its caption.
    QCOMPARE(world.sheet->running(), std::optional<QString>(QStringLiteral("savePoster")));
    QVERIFY(world.sheet->action(kShsSavePoster)->isRunning());
    // Two other actions and the running one itself: the guard covers the whole sheet, not just the
    // button that was pressed.
    world.tap(kShsCopyLink);
    world.tap(kShsShareLink);
    world.tap(kShsSavePoster);
    QVERIFY(world.idle());

    // The taps were dropped, not queued. After the save ended the clipboard still holds the old
    // text, nothing was shared and there is one file, not two.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(world.sharing->shared().isEmpty());
    QCOMPARE(world.files(world.downloads, QStringLiteral("*.png")).size(), 1);
    QCOMPARE(world.toast(), kShsSaved);
    QVERIFY(!world.sheet->action(kShsSavePoster)->isRunning());
    // And once it ended, the others run again.
    QVERIFY(world.runAction(kShsCopyLink));
    QCOMPARE(QGuiApplication::clipboard()->text(), world.sheet->info()->shareText());
}

void LiveShareSheetTest::aSecondToastHasAFullTwoSeconds() {
    ShsWorld world;
    QVERIFY(world.start());
    // With the media configuration the demo cover shows.
    QVERIFY(world.rig.live.signInWithMedia(QStringLiteral("bob")));
    QVERIFY(world.open());
    // open() waits for the share data only. The cover can arrive later, and the screenshot below
    // should include it.
    QVERIFY(world.rig.settle([&] { return world.sheet->poster()->showsCover(); }));
    QVERIFY(world.runAction(kShsCopyLink));
    // Leaves the first toast 500 ms of its 2,000. At 3,000 ms after the first toast the second is
    // 1,500 ms old and has to be there still; 600 ms more bring it to 2,100, past its end.
    world.rig.pass(1'500);
    QVERIFY(world.runAction(kShsShareLink));
    QCOMPARE(world.toast(), kShsCopiedForSharing);
    // Past the first toast's end: the second stays.
    world.rig.pass(1'500);
    QCOMPARE(world.toast(), kShsCopiedForSharing);
    QVERIFY(world.sheet->toastLabel()->isVisible());
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_share_sheet_toast"));
    world.rig.pass(600);
    // State and label are checked apart: a cleared text with the label left on screen would still
    // be wrong.
    QVERIFY(!world.sheet->toastText());
    QVERIFY(!world.sheet->toastLabel()->isVisible());
}

void LiveShareSheetTest::refusedShareDataOffersNoActions() {
    ShsWorld world;
    QVERIFY(world.start());
    // Set before open(), since the request goes out as the sheet opens.
    world.rig.desk().refuseShareInfo(true);
    QVERIFY(world.open());
    QCOMPARE(world.sheet->error(), std::optional<QString>(QStringLiteral("获取分享链接失败")));
    QVERIFY(world.sheet->message()->isVisible());
    QCOMPARE(world.sheet->message()->text(), QStringLiteral("获取分享链接失败"));
    // Without share data there is no poster and no action, so poster() may only be used after a
    // successful opening.
    QVERIFY(!world.sheet->poster());
    QVERIFY(world.sheet->actions().isEmpty());
    QVERIFY(!world.sheet->spinner()->isVisible());
}

// Each row takes away one thing, the folder or the drawn poster. Saving answers both with the same
// words, while sharing has a text of its own for a poster that could not be drawn.
void LiveShareSheetTest::failedActionsToastAndFreeTheActions_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("downloadsFolder");
    QTest::addColumn<bool>("posterShown");
    QTest::addColumn<QString>("toast");
    QTest::newRow("no downloads folder")
        << kShsSavePoster << false << true << QStringLiteral("保存失败，请检查相册权限");
    QTest::newRow("poster not drawn, save")
        << kShsSavePoster << true << false << QStringLiteral("保存失败，请检查相册权限");
    QTest::newRow("poster not drawn, share")
        << kShsSharePoster << true << false << QStringLiteral("海报生成失败");
}

void LiveShareSheetTest::failedActionsToastAndFreeTheActions() {
    QFETCH(QString, caption);
    QFETCH(bool, downloadsFolder);
    QFETCH(bool, posterShown);
    QFETCH(QString, toast);
    ShsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    if (!downloadsFolder) {
        // Replaces the folder that start() set, after the sheet is open, so the failure comes at
        // the action itself. The destructor of ShsWorld resets this as well.
        QrSaveHelper::setFoldersForTests(QString(), QString());
    }
    // A poster off screen draws nothing.
    world.sheet->poster()->setVisible(posterShown);
    QVERIFY(world.runAction(caption));
    QCOMPARE(world.toast(), toast);
    QVERIFY(world.sharing->shared().isEmpty());
    // A failed action must not leave a half-written file behind, in the downloads or in the
    // temporary folder.
    QVERIFY(world.files(world.downloads, QStringLiteral("*")).isEmpty());
    QVERIFY(world.sharedPosters().isEmpty());
    for (liveshare::ShareAction* action : world.sheet->actions()) {
        QVERIFY(!action->isRunning());
    }
    // Sharing the link needs neither the downloads folder nor the poster, so it works in each row.
    // That it runs at all shows that the failed action let go of the sheet.
    QVERIFY(world.runAction(kShsShareLink));
    QCOMPARE(world.sharing->shared().size(), 1);
}

void LiveShareSheetTest::addressTooLongForACodeStillSaves() {
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    // There is no ShsWorld in this test, so it sets the folder by itself and clears it on its last
    // line.
    QrSaveHelper::setFoldersForTests(downloads.path(), QString());
    LiveShareInfo info;
    // The address is 38 + 3,000 = 3,038 characters long. The largest QR code holds 2,953 bytes, so
    // no code can be made at any error correction level.
    info.url = QStringLiteral("https://example.test/live/room/1024?t=") + QString(3'000, QLatin1Char('a'));
    QWidget window;
    // The window owns the poster. It also has to be shown before the save, because a poster that
    // is not visible draws nothing.
    auto* poster = new liveshare::Poster(info, &window);
    window.show();
    drainEvents();
    QVERIFY(!poster->hasQrCode());
    QVERIFY(runTask(QrSaveHelper::saveQrCodeToDownloads(poster, QStringLiteral("long.png"))));
    const QImage picture(QDir(downloads.path()).filePath(QStringLiteral("long.png")));
    QCOMPARE(picture.width(), liveshare::Poster::layoutWidth);
    // The white box stays empty: its centre is white, not a module.
    const int rowHeight = picture.height() - 225 - 2 * 14;
    // The box lies against the right margin of 14 pixels, its centre another 46 further in, and is
    // centred in the row that starts 225 + 14 pixels down. For a picture 345 high, rowHeight is 92
    // and the centre is at 225 + 14 + 46 = 285.
    const int boxCentreX = liveshare::Poster::layoutWidth - 14 - 46;
    const int boxCentreY = 225 + 14 + rowHeight / 2;
    QCOMPARE(picture.pixelColor(boxCentreX, boxCentreY), QColor(Qt::white));
    // A white centre alone would not rule out a code, as a module there may be white too; that
    // nothing decodes settles it.
    QCOMPARE(QrCodes::decode(picture), QStringList());
    QrSaveHelper::setFoldersForTests(std::nullopt, std::nullopt);
}

void LiveShareSheetTest::shortWindowShowsThePosterSmallerOnly() {
    ShsWorld world;
    // The other tests use a height of 800. At 500 the poster no longer fits at full size and has
    // to be scaled.
    QVERIFY(world.start(500));
    QVERIFY(world.open());
    liveshare::Poster* poster = world.sheet->poster();
    QVERIFY(poster->shownScale() < 1.0);
    // 250 is half the window's height of 500.
    QVERIFY(poster->height() <= 250);
    QVERIFY(poster->width() < liveshare::Poster::layoutWidth);
    QVERIFY(world.runAction(kShsSavePoster));
    const QStringList saved = world.files(world.downloads, QStringLiteral("*.png"));
    QCOMPARE(saved.size(), 1);
    const QString path = QDir(world.downloads.path()).filePath(saved.front());
    // The scale applies to the screen only: the file keeps the full layout size, which also keeps
    // the code large enough to read.
    QCOMPARE(QImage(path).size(), poster->layoutSize());
    QCOMPARE(shsCodesIn(path), QStringList{world.url()});
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_share_sheet_short_window"));
}

void LiveShareSheetTest::clipboardSheetCopiesWhatItShares() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("poster.png"));
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(path));
    // The clipboard version is built directly, since ShsWorld puts the recording sheet in its
    // place.
    ClipboardShareSheet sheet;

    QVERIFY(sheet.shareText(QStringLiteral("看直播"), QStringLiteral("标题"), QRect()).copied);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("看直播"));

    // One clipboard entry carries the text, the file's address and the picture, so the program
    // pasted into can take the form it understands.
    QVERIFY(sheet.shareFiles({path}, QStringLiteral("海报"), QRect(0, 0, 10, 10)).copied);
    // The clipboard owns this object, so it must not be deleted here or used after the clipboard
    // changes again.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("海报"));
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    const QImage copied = qvariant_cast<QImage>(data->imageData());
    QCOMPARE(copied.size(), picture.size());
}

void LiveShareSheetTest::closingWhileWorkRuns() {
    // The share data and a poster share, each ending only after the sheet closed: nothing reaches the gone
    // sheet and nothing is shared.
    ShsWorld world;
    QVERIFY(world.start());
    // Keeps the answer in flight for 1,000 ms, so the sheet can be closed before it arrives.
    world.rig.knobs().setDelay(world.rig.route(QStringLiteral("/live/share/info")), 1'000);
    // Not through open(), which would wait until the delayed data had come.
    world.showing = std::make_unique<TaskProbe<void>>(showLiveShareSheet(&world.window, liverig::kAliceRoom));
    drainEvents();
    QVERIFY(BottomSheet::showingOver(&world.window));
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    // Runs past the 1,000 ms delay, so the late answer does arrive, with no sheet left to take it.
    world.rig.pass(1'500);
    QVERIFY(world.showing->isDone());

    // Without the delay open() gets its data at once and the poster actions are there to tap.
    world.rig.knobs().setDelay(world.rig.route(QStringLiteral("/live/share/info")), 0);
    QVERIFY(world.open());
    world.tap(kShsSharePoster);
    // Makes sure the share is unfinished when the sheet closes; otherwise the empty list at the
    // end would prove nothing.
    QVERIFY(world.sheet->running());
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    world.rig.pass(1'500);
    QVERIFY(world.showing->isDone());
    QVERIFY(world.sharing->shared().isEmpty());
}

PELORA_TEST_MAIN(LiveShareSheetTest)
#include "live_share_sheet_test.moc"

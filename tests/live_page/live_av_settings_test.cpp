// The live room's settings sheet over the page and a real controller: what each role sees, the host's
// picture and sound settings as read from the stored push configuration, the device pickers' hints, a
// volume drag, the device refresh, a setting that moves before (and stays after) its call, the blur notice
// and the microphone level bar.

#include "live/live_push_config.h"
#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "screens/live/live_av_settings_sheet.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <memory>

using roomscreen::PaintLog;
using roomscreen::ScreenRig;

namespace {

// Opens the settings sheet either over a full room page or over a bare window, then compares three
// things: what the sheet displays, what the loopback engine was asked to do and what the
// controller holds afterwards. AvsWorld brings a page to the phase its role needs, while
// AvsUnenteredHost stops before entry so that settings calls fail. Engine delays, device lists and
// errors meant for the opening are set before the sheet is shown, because it queries devices as it
// opens. After that the tests act on a widget, drain the event queue and compare; where calls are
// counted, the log is cleared just before the action.
enum class AvsRole { host, guest, viewer };

// The sheet's content over `page`, once shown.
liveav::AvSettingsSheet* avsSheetOf(const QWidget* page) {
    // The sheet is looked up through the window and not the page itself. The result is null both
    // when no bottom sheet is showing and when the one showing holds other content, so callers
    // check it before use.
    BottomSheet* sheet = BottomSheet::showingOver(page->window());
    return sheet ? sheet->findChild<liveav::AvSettingsSheet*>() : nullptr;
}

bool avsShown(const QWidget* widget) {
    // Visibility is asked relative to the window, so a widget counts as shown when neither it nor
    // a parent below the window is hidden, even if the window itself is not on screen. Being
    // scrolled out of view does not make it hidden. Null counts as not shown.
    return widget && widget->isVisibleTo(widget->window());
}

// Matches keep the order in which the engine recorded them, so callers can compare whole
// sequences. The test is a plain prefix match: a call whose name merely begins with the same
// letters would be included too.
QStringList avsCallsStartingWith(const LoopbackRtcEngine& engine, const QString& prefix) {
    QStringList found;
    for (const QString& call : engine.calls()) {
        if (call.startsWith(prefix)) {
            found.append(call);
        }
    }
    return found;
}

// Finds a chip by its exact label, the way a user would. An unknown label gives null, and several
// callers hand the result straight to a mouse click, so their labels must match the sheet's text
// exactly.
QPushButton* avsChip(const liveav::Chips* chips, const QString& label) {
    for (QPushButton* chip : chips->buttons()) {
        if (chip->text() == label) {
            return chip;
        }
    }
    return nullptr;
}

// A page of the given role in alice's demo room (the host's own page in preview, else a viewer's in her
// living room, the guest on the mic), and the sheet opened over it.
struct AvsWorld {
    // Members are destroyed in reverse order, so the probe of the sheet's task goes first and the
    // rig, which everything else here leans on, goes last. Keep the rig at the top.
    ScreenRig rig;
    std::unique_ptr<LoopbackRtcEngine> alice;
    LiveRoomScreen* page = nullptr;
    std::unique_ptr<TaskProbe<void>> showing;

    // `stored`: the push configuration alice's room keeps on the service.
    bool open(AvsRole role, const std::optional<LivePushConfig>& stored = std::nullopt) {
        if (role == AvsRole::host) {
            if (!rig.start(QStringLiteral("alice"))) {
                return false;
            }
            if (stored) {
                // The configuration is stored in its encoded form and before the page opens, so
                // entering the room has to fetch and decode it. Set after the open call, it would
                // come too late for the preview the tests look at.
                rig.session.desk().room(liverig::kAliceRoom)->pushConfigJson = stored->encode();
            }
            page = rig.open(std::nullopt);
            return rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); });
        }
        const QString account = role == AvsRole::guest ? QStringLiteral("carol") : QStringLiteral("bob");
        // The account is signed in first, and the room is started only if that succeeded: the
        // short circuit skips the second call after a failure.
        if (!rig.start(account) || !rig.session.startRoomAs(QStringLiteral("alice"), account)) {
            return false;
        }
        alice =
            rig.session.peer(QString::number(liverig::kAlice), roomscreen::kRoomNo, roomscreen::kHostStream);
        page = rig.open(liverig::kAliceRoom);
        if (!rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); })) {
            return false;
        }
        if (role == AvsRole::guest) {
            // Automatic acceptance is switched on before the request is made, since no one in the
            // test would answer it. Without it the guest would not reach the microphone and the
            // wait below would fail.
            rig.session.desk().setCoHostAutoAccept(true);
            if (rig.session.outcome(rig.room()->applyCoHost()) != u"<ok>") {
                return false;
            }
            // A successful request is not yet a place on the microphone, so the phase is awaited
            // separately. The sheet opened afterwards then has the guest's content from the start.
            return rig.settle([&] { return rig.room()->coHostPhase() == LiveCoHostPhase::onMic; });
        }
        return true;
    }

    liveav::AvSettingsSheet* showSheet() {
        // The probe keeps the sheet's task, which stays unfinished while the sheet is open, and
        // lets a test ask whether it has ended. Draining the queue afterwards lets the sheet
        // appear and lets an undelayed device list arrive before the caller looks at it.
        showing = std::make_unique<TaskProbe<void>>(showLiveAvSettingsSheet(page, rig.room()));
        drainEvents();
        return avsSheetOf(page);
    }
    void closeSheet() {
        // Finishing with no result ends the sheet's task as a dismissal would. With no sheet
        // showing, this just drains the queue.
        if (BottomSheet* sheet = BottomSheet::showingOver(page->window())) {
            sheet->finish(std::nullopt);
        }
        drainEvents();
    }
    // Dereferences the session's engine, so it may be called only after open() has succeeded.
    LoopbackRtcEngine& engine() const { return *rig.session.engine; }
};

// The sheet alone in a window over a host's controller before its entry: it holds no engine, so every
// settings call fails, and nothing under the sheet repaints.
struct AvsUnenteredHost {
    ScreenRig rig;
    LiveRoomController* room = nullptr;
    // Declared before the probe so that the probe is destroyed while the window under its sheet
    // still exists.
    QWidget window;
    std::unique_ptr<TaskProbe<void>> showing;

    liveav::AvSettingsSheet* open() {
        if (!rig.start(QStringLiteral("alice"))) {
            return nullptr;
        }
        // The controller is taken from the session without opening a page, which is what keeps it
        // in the state before entry. The window is then shown at the page's size, so the sheet
        // gets the usual room for its layout.
        room = rig.session.host();
        window.resize(roomscreen::kPageWidth, roomscreen::kPageHeight);
        window.show();
        showing = std::make_unique<TaskProbe<void>>(showLiveAvSettingsSheet(&window, room));
        drainEvents();
        return avsSheetOf(&window);
    }
};

} // namespace

// Qt Test runs the private slots in the order declared and pairs a test with its table by the
// _data suffix, so both names must change together. The tests build their own world and share no
// members; preferences, however, belong to the whole process.
class LiveAvSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contentByRole_data();
    void contentByRole();
    void hostSettingsReadTheStoredConfig_data();
    void hostSettingsReadTheStoredConfig();
    void devicePickers_data();
    void devicePickers();
    void speakerDragAppliesEveryStepAndPersistsOnRelease();
    void refreshShowsASpinnerWhileTheQueryRuns();
    void listArrivingAfterCloseIsDropped();
    void chipMovesAtOnceAndStaysWhenTheCallFails();
    void blurNoticeIsTheControllersText();
    void levelBarFollowsTheEngine();
    void levelRepaintsOnlyTheBar();
};

void LiveAvSettingsTest::contentByRole_data() {
    QTest::addColumn<AvsRole>("role");
    QTest::addColumn<bool>("speaks"); // camera and microphone pickers, microphone volume and level bar
    QTest::addColumn<bool>("hostPart");
    QTest::addColumn<QString>("shot");
    QTest::newRow("host") << AvsRole::host << true << true << "host";
    QTest::newRow("guest on the mic") << AvsRole::guest << true << false << "guest";
    QTest::newRow("viewer off the mic") << AvsRole::viewer << false << false << "viewer";
}

void LiveAvSettingsTest::contentByRole() {
    QFETCH(AvsRole, role);
    QFETCH(bool, speaks);
    QFETCH(bool, hostPart);
    QFETCH(QString, shot);

    AvsWorld world;
    QVERIFY(world.open(role));
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    BottomSheet* bottom = BottomSheet::of(sheet);
    QVERIFY(bottom->liveStyle());
    QCOMPARE(bottom->liveStyle()->heightShare, 0.8);
    // 0xF0 is 240 of 255, so the panel is about 94 percent opaque and the live picture faintly
    // shows through.
    QCOMPARE(bottom->liveStyle()->panelColor.alpha(), 0xF0);

    QVERIFY(avsShown(sheet->speakerPicker()));
    QVERIFY(avsShown(sheet->speakerVolume()));
    QCOMPARE(avsShown(sheet->cameraPicker()), speaks);
    QCOMPARE(avsShown(sheet->microphonePicker()), speaks);
    QCOMPARE(avsShown(sheet->micVolume()), speaks);
    QCOMPARE(avsShown(sheet->levelBar()), speaks);
    QCOMPARE(avsShown(sheet->hostPart()), hostPart);
    // Every role hears the engine's speakers, and the speaker's volume is the controller's.
    QCOMPARE(sheet->speakerPicker()->box()->count(), int(sheet->deviceLists().speakers.size()));
    // Guards the comparison above: with no speakers listed, zero entries would equal zero devices
    // and prove nothing.
    QVERIFY(sheet->speakerPicker()->box()->count() > 0);
    QCOMPARE(sheet->speakerVolume()->valueLabel()->text(),
             QString::number(world.rig.room()->devices().speakerVolume) + u'%');
    if (speaks) {
        // The bar lies under the slider's groove.
        const int barLeft = sheet->levelBar()->mapTo(sheet, QPoint(0, 0)).x();
        // Both left edges are mapped into the sheet's coordinates, since the bar and the slider
        // have different parents and their own x values could not be compared. Up to 12 pixels of
        // difference to either side is accepted.
        const int grooveLeft = sheet->micVolume()->slider()->mapTo(sheet, QPoint(0, 0)).x();
        QVERIFY2(qAbs(barLeft - grooveLeft) <= 12,
                 qPrintable(QStringLiteral("%1 vs %2").arg(barLeft).arg(grooveLeft)));
    }
    saveTestScreenshot(world.page->grab(), QStringLiteral("live_av_settings_") + shot);
}

void LiveAvSettingsTest::hostSettingsReadTheStoredConfig_data() {
    QTest::addColumn<LiveVideoResolution>("resolution");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<bool>("publishing");
    QTest::addColumn<QString>("bitrateText");
    QTest::addColumn<QString>("bitrateChip");
    QTest::addColumn<QString>("audioText");

    // A bitrate of 0 stands for automatic: the chip says so, while the label shows the rate of the
    // resolution's table row, here 1200 for 540P.
    QTest::newRow("automatic bitrate at 540P")
        << LiveVideoResolution::p540 << 0 << false << "码率（当前 1200 kbps）"
        << "自动"
        << "音质";
    // A bitrate other than 0 wins over the table, so both the label and the chip show the stored
    // 3000.
    QTest::newRow("own bitrate at 720P")
        << LiveVideoResolution::p720 << 3000 << false << "码率（当前 3000 kbps）"
        << "3000"
        << "音质";
    // The label reads 3000 again, but by the other path: the bitrate is 0 and the figure comes
    // from the 1080P row. This row also covers the longer audio caption used once publishing has
    // begun.
    QTest::newRow("publishing") << LiveVideoResolution::p1080 << 0 << true << "码率（当前 3000 kbps）"
                                << "自动"
                                << "音质（开播后不能修改）";
}

void LiveAvSettingsTest::hostSettingsReadTheStoredConfig() {
    QFETCH(LiveVideoResolution, resolution);
    QFETCH(int, bitrate);
    QFETCH(bool, publishing);
    QFETCH(QString, bitrateText);
    QFETCH(QString, bitrateChip);
    QFETCH(QString, audioText);

    AvsWorld world;
    LivePushConfig stored;
    stored.av.resolution = resolution;
    stored.av.bitrate = bitrate;
    // These values are given explicitly so the comparisons below can tell a loaded configuration
    // from an untouched sheet. Echo cancellation is left at its default, which is expected to be
    // on, while noise suppression is stored as off.
    stored.av.fps = 25;
    stored.av.audio = LiveAudioQuality::high;
    stored.av.ans = false;
    QVERIFY(world.open(AvsRole::host, stored));
    if (publishing) {
        // The stream starts before the sheet opens, so the sheet has to take the publishing state
        // from the controller when it is built, not from a later notice.
        QCOMPARE(world.rig.session.outcome(world.rig.room()->startLive(QString())), QStringLiteral("<ok>"));
        QVERIFY(world.rig.room()->publishing());
    }
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->bitrateLabel()->text(), bitrateText);
    QCOMPARE(sheet->bitrateChips()->selectedLabel(), bitrateChip);
    QCOMPARE(sheet->resolutionChips()->selectedLabel(),
             QString::fromUtf8(LiveSettingsTables::row(resolution).label));
    QCOMPARE(sheet->fpsChips()->selectedLabel(), QStringLiteral("25 fps"));
    QCOMPARE(sheet->audioChips()->selectedLabel(), QStringLiteral("高音质"));
    QVERIFY(sheet->aecSwitch()->knob()->isChecked());
    QVERIFY(!sheet->ansSwitch()->knob()->isChecked());
    QCOMPARE(sheet->audioLabel()->text(), audioText);

    // While publishing the quality chips are dimmed and a tap on one sends nothing.
    QPushButton* standard = avsChip(sheet->audioChips(), QStringLiteral("标准"));
    QVERIFY(standard);
    QCOMPARE(standard->isEnabled(), !publishing);
    if (publishing) {
        QScrollArea* list = sheet->findChild<QScrollArea*>();
        QVERIFY(list);
        // Scrolls the lower settings into view for the screenshot. The events must be drained
        // before grabbing, or the picture could show the old position.
        list->ensureWidgetVisible(sheet->agcSwitch());
        drainEvents();
        saveTestScreenshot(world.page->grab(), QStringLiteral("live_av_settings_host_publishing"));
    }
    world.engine().clearCalls();
    QTest::mouseClick(standard, Qt::LeftButton);
    drainEvents();
    // The same outcome is checked in three places: the sheet's own copy, the selected chip and the
    // controller's configuration. Before publishing all three move from high to standard; while
    // publishing the disabled chip swallows the click and all three stay at high.
    QCOMPARE(sheet->av()->audio, publishing ? LiveAudioQuality::high : LiveAudioQuality::standard);
    QCOMPARE(sheet->audioChips()->selectedLabel(),
             publishing ? QStringLiteral("高音质") : QStringLiteral("标准"));
    QCOMPARE(world.rig.room()->pushConfig().av.audio,
             publishing ? LiveAudioQuality::high : LiveAudioQuality::standard);
}

void LiveAvSettingsTest::devicePickers_data() {
    QTest::addColumn<QStringList>("cameras"); // what the engine lists when the sheet opens
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");

    // The host chose synthetic_camera_2 before.
    QTest::newRow("chosen camera listed")
        << QStringList{"synthetic_camera", "synthetic_camera_2"} << 1 << "系统默认" << true;
    // A chosen camera that is no longer listed leaves the picker without a selection, showing the
    // system default hint. It stays enabled because another camera can still be chosen.
    QTest::newRow("chosen camera gone") << QStringList{"synthetic_camera"} << -1 << "系统默认" << true;
    // An empty list is a different case from a missing choice: the hint says no device was found
    // and the picker is disabled, although a camera was chosen earlier.
    QTest::newRow("no camera") << QStringList{} << -1 << "未检测到设备" << false;
}

void LiveAvSettingsTest::devicePickers() {
    QFETCH(QStringList, cameras);
    QFETCH(int, index);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);

    AvsWorld world;
    QVERIFY(world.open(AvsRole::host));
    // The choice is made before the lists are replaced below, so the sheet meets a controller that
    // already holds an id which the new list may or may not contain.
    QCOMPARE(world.rig.session.outcome(world.rig.room()->selectCamera(QStringLiteral("synthetic_camera_2"))),
             QStringLiteral("<ok>"));
    std::vector<RtcDeviceInfo> listed;
    for (const QString& id : cameras) {
        listed.push_back({id, QStringLiteral("Camera ") + id});
    }
    world.engine().setDevices(listed, {{QStringLiteral("mic"), QStringLiteral("Microphone")}},
                              {{QStringLiteral("out"), QStringLiteral("Speakers")}});
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    QComboBox* box = sheet->cameraPicker()->box();
    QCOMPARE(box->count(), int(cameras.size()));
    QCOMPARE(box->currentIndex(), index);
    QCOMPARE(box->placeholderText(), hint);
    QCOMPARE(box->isEnabled(), enabled);
    if (index >= 0) {
        // The entry displays the device's name, not its id: here the prefix "Camera " followed by
        // synthetic_camera_2.
        QCOMPARE(box->currentText(), QStringLiteral("Camera synthetic_camera_2"));
    }
    // No microphone was chosen: the system's default.
    QCOMPARE(sheet->microphonePicker()->box()->currentIndex(), -1);
    QCOMPARE(sheet->microphonePicker()->box()->placeholderText(), QStringLiteral("系统默认"));
    if (cameras.isEmpty()) {
        return;
    }
    // Choosing an entry hands its id to the controller.
    world.engine().clearCalls();
    // Emitting the signal reports a user's choice without moving the box's own index. The final
    // index of 0 therefore shows that the sheet set it, from 1 in the first row and from -1 in the
    // second.
    Q_EMIT box->activated(0);
    drainEvents();
    QCOMPARE(avsCallsStartingWith(world.engine(), QStringLiteral("useVideoDevice")),
             QStringList{QStringLiteral("useVideoDevice(synthetic_camera)")});
    QCOMPARE(world.rig.room()->devices().cameraId, std::optional(QStringLiteral("synthetic_camera")));
    QCOMPARE(box->currentIndex(), 0);
}

void LiveAvSettingsTest::speakerDragAppliesEveryStepAndPersistsOnRelease() {
    AvsWorld world;
    QVERIFY(world.open(AvsRole::viewer));
    // Preferences outlive a single test, so a volume left by an earlier run is removed first.
    // Otherwise the check that nothing is stored during the drag could fail for the wrong reason.
    Preferences::instance().remove(QString::fromLatin1(LiveDeviceSelection::speakerVolumeKey));
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    QSlider* slider = sheet->speakerVolume()->slider();
    // The slider has 40 steps of 5 percent, so position 21 means 105, 24 means 120 and 30 means
    // 150.
    QCOMPARE(slider->maximum() - slider->minimum(), 40);
    world.engine().clearCalls();

    // Marking the handle as held makes the following moves a drag and not finished changes. Events
    // are drained after every position so that the steps are applied one by one.
    slider->setSliderDown(true);
    for (const int position : {21, 24, 30}) {
        slider->setSliderPosition(position);
        drainEvents();
    }
    QCOMPARE(avsCallsStartingWith(world.engine(), QStringLiteral("setAllPlayStreamVolume")),
             (QStringList{QStringLiteral("setAllPlayStreamVolume(105)"),
                          QStringLiteral("setAllPlayStreamVolume(120)"),
                          QStringLiteral("setAllPlayStreamVolume(150)")}));
    // The controller's notices during the drag leave the handle where the user holds it.
    QCOMPARE(slider->sliderPosition(), 30);
    QCOMPARE(sheet->speakerVolume()->valueLabel()->text(), QStringLiteral("150%"));
    // The engine has already heard 150, yet nothing is stored: the preference is written on
    // release, once for the whole drag.
    QVERIFY(!Preferences::instance().contains(QString::fromLatin1(LiveDeviceSelection::speakerVolumeKey)));

    slider->setSliderDown(false);
    drainEvents();
    QCOMPARE(Preferences::instance().getInt(QString::fromLatin1(LiveDeviceSelection::speakerVolumeKey)),
             std::optional<qint64>(150));
    QCOMPARE(world.rig.room()->devices().speakerVolume, 150);
    QCOMPARE(sheet->speakerVolume()->valueLabel()->text(), QStringLiteral("150%"));

    // A key press is a change and its end at once; the range ends at 200.
    world.engine().clearCalls();
    // With the handle not held, this is a complete change. Position 40 is the top, 40 times 5
    // giving 200, and the engine hears it twice: once for the change and once for its end, which
    // also stores it.
    slider->setValue(40);
    drainEvents();
    QCOMPARE(avsCallsStartingWith(world.engine(), QStringLiteral("setAllPlayStreamVolume")),
             (QStringList{QStringLiteral("setAllPlayStreamVolume(200)"),
                          QStringLiteral("setAllPlayStreamVolume(200)")}));
    QCOMPARE(Preferences::instance().getInt(QString::fromLatin1(LiveDeviceSelection::speakerVolumeKey)),
             std::optional<qint64>(200));
}

void LiveAvSettingsTest::refreshShowsASpinnerWhileTheQueryRuns() {
    AvsWorld world;
    QVERIFY(world.open(AvsRole::guest));
    // The delay has to be in place before the sheet opens, because opening starts the first query.
    // At 1'100 ms the 1'000 ms delay has passed and the lists are in.
    world.engine().delayDeviceLists(1'000);
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->loading());
    QVERIFY(avsShown(sheet->spinner()));
    QVERIFY(!avsShown(sheet->refreshButton()));
    world.rig.pass(1'100);
    QVERIFY(!sheet->loading());
    QVERIFY(!avsShown(sheet->spinner()));
    QVERIFY(avsShown(sheet->refreshButton()));
    QCOMPARE(sheet->cameraPicker()->box()->count(), 2);

    // A camera plugged in shows after the next refresh, and only then.
    world.engine().setDevices({{QStringLiteral("a"), QStringLiteral("A")},
                               {QStringLiteral("b"), QStringLiteral("B")},
                               {QStringLiteral("c"), QStringLiteral("C")}},
                              {}, {});
    world.engine().clearCalls();
    QTest::mouseClick(static_cast<QAbstractButton*>(sheet->refreshButton()), Qt::LeftButton);
    drainEvents();
    QVERIFY(avsShown(sheet->spinner()));
    // Asked again while loading: the one query runs on.
    sheet->refreshDevices();
    QCOMPARE(avsCallsStartingWith(world.engine(), QStringLiteral("getVideoDeviceList")).size(), 1);
    // The old list of two cameras stays in place while the query runs, so the picker does not go
    // empty during a refresh.
    QCOMPARE(sheet->cameraPicker()->box()->count(), 2);
    world.rig.pass(1'100);
    QCOMPARE(sheet->cameraPicker()->box()->count(), 3);
    // The second answer held no microphones, so a picker that had been usable is disabled and
    // changes its hint.
    QVERIFY(!sheet->microphonePicker()->box()->isEnabled());
    QCOMPARE(sheet->microphonePicker()->box()->placeholderText(), QStringLiteral("未检测到设备"));
}

void LiveAvSettingsTest::listArrivingAfterCloseIsDropped() {
    AvsWorld world;
    QVERIFY(world.open(AvsRole::viewer));
    world.engine().delayDeviceLists(1'000);
    // A guarded pointer, since closing may delete the sheet while its query is still running; it
    // then turns null instead of dangling.
    QPointer<liveav::AvSettingsSheet> sheet = world.showSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->loading());
    world.closeSheet();
    QVERIFY(world.showing->isDone());
    world.rig.pass(1'100);
    // Either outcome is accepted: the sheet is already deleted, or it still exists and still
    // counts as loading, which means the late list did not reach it.
    QVERIFY(!sheet || sheet->loading());
    QVERIFY(!avsSheetOf(world.page));
    // The page still works: the sheet opens again from scratch.
    world.engine().delayDeviceLists(0);
    liveav::AvSettingsSheet* again = world.showSheet();
    QVERIFY(again);
    QVERIFY(!again->loading());
}

void LiveAvSettingsTest::chipMovesAtOnceAndStaysWhenTheCallFails() {
    AvsUnenteredHost world;
    liveav::AvSettingsSheet* sheet = world.open();
    QVERIFY(sheet);
    LiveRoomController* room = world.room;
    ScreenRig& rig = world.rig;
    TaskProbe<void>& showing = *world.showing;
    QCOMPARE(sheet->resolutionChips()->selectedLabel(), QStringLiteral("720P"));

    QTest::mouseClick(avsChip(sheet->resolutionChips(), QStringLiteral("1080P")), Qt::LeftButton);
    drainEvents();
    QCOMPARE(sheet->resolutionChips()->selectedLabel(), QStringLiteral("1080P"));
    QCOMPARE(sheet->av()->resolution, LiveVideoResolution::p1080);
    // Sheet and controller now disagree on purpose: the sheet keeps 1080P as the user's choice,
    // while the controller stays at 720P because the call failed.
    QCOMPARE(room->pushConfig().av.resolution, LiveVideoResolution::p720);
    QVERIFY(sheet->snackBar()->isShowing());
    QCOMPARE(sheet->snackBar()->currentText(), QStringLiteral("音视频引擎未就绪，请稍后再试"));
    // The bitrate label follows the sheet's copy.
    QCOMPARE(sheet->bitrateLabel()->text(),
             QStringLiteral("码率（当前 %1 kbps）")
                 .arg(LiveSettingsTables::row(LiveVideoResolution::p1080).bitrateKbps));

    // A controller notice keeps the copy; the message goes after 2 s.
    Q_EMIT room->changed();
    QCOMPARE(sheet->resolutionChips()->selectedLabel(), QStringLiteral("1080P"));
    // 1'900 ms is just short of the message's 2 s and the further 200 ms takes it to 2'100, so the
    // two checks bracket the moment it disappears.
    rig.pass(1'900);
    QVERIFY(sheet->snackBar()->isShowing());
    rig.pass(200);
    QVERIFY(!sheet->snackBar()->isShowing());

    // Tapping the selected chip sends the same settings again; a switch goes the same way.
    QTest::mouseClick(avsChip(sheet->resolutionChips(), QStringLiteral("1080P")), Qt::LeftButton);
    drainEvents();
    QCOMPARE(sheet->resolutionChips()->selectedLabel(), QStringLiteral("1080P"));
    QVERIFY(sheet->snackBar()->isShowing());
    QTest::mouseClick(sheet->agcSwitch()->knob(), Qt::LeftButton);
    drainEvents();
    QVERIFY(!sheet->agcSwitch()->knob()->isChecked());
    QVERIFY(!sheet->av()->agc);
    // Repeated failures leave the sheet's task running: an error is reported inside the sheet and
    // does not close it.
    QVERIFY(!showing.isDone());
}

void LiveAvSettingsTest::blurNoticeIsTheControllersText() {
    AvsWorld world;
    QVERIFY(world.open(AvsRole::host));
    // The failure is prepared before the blur level is tapped, and nothing is shown until then:
    // the notice belongs to an attempt, not to opening the sheet.
    world.engine().setSegmentationError(1000);
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    QVERIFY(!avsShown(sheet->blurNotice()));
    QTest::mouseClick(avsChip(sheet->blurChips(), QStringLiteral("中度")), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return world.rig.room()->blurError().has_value(); }));
    QVERIFY(avsShown(sheet->blurNotice()));
    QCOMPARE(sheet->blurNotice()->text(), *world.rig.room()->blurError());
    // The level the engine could not apply shows as no choice at all, and the notice is a sentence without
    // the engine's code; tapping the level again changes neither.
    const auto noneChecked = [&] {
        const QList<QPushButton*> chips = sheet->blurChips()->buttons();
        return std::none_of(chips.begin(), chips.end(), [](QPushButton* chip) { return chip->isChecked(); });
    };
    QVERIFY(noneChecked());
    // Digits and both the plain and full-width brackets are ruled out, so a text ending in
    // something like "(1000)" would fail here.
    QVERIFY2(!sheet->blurNotice()->text().contains(QRegularExpression(QStringLiteral("[0-9()（）]"))),
             qPrintable(sheet->blurNotice()->text()));
    QTest::mouseClick(avsChip(sheet->blurChips(), QStringLiteral("中度")), Qt::LeftButton);
    drainEvents();
    QVERIFY(noneChecked());
    QVERIFY(avsShown(sheet->blurNotice()));
    saveTestScreenshot(world.page->grab(), QStringLiteral("live_av_settings_blur_unavailable"));

    // Sent again (turned off), the notice goes.
    world.engine().setSegmentationError(0);
    QTest::mouseClick(avsChip(sheet->blurChips(), QStringLiteral("关闭")), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return !world.rig.room()->blurError().has_value(); }));
    QVERIFY(!avsShown(sheet->blurNotice()));
    QCOMPARE(sheet->blurChips()->selectedLabel(), QStringLiteral("关闭"));
}

void LiveAvSettingsTest::levelBarFollowsTheEngine() {
    AvsWorld world;
    QVERIFY(world.open(AvsRole::guest));
    liveav::AvSettingsSheet* sheet = world.showSheet();
    QVERIFY(sheet);
    world.engine().reportSoundLevels(90, {});
    QVERIFY(world.rig.settle([&] { return sheet->levelBar()->level() == 90.0; }, 1'000));
    // The fill is the level over 100, so 90 gives 0.9.
    QCOMPARE(sheet->levelBar()->fill(), 0.9);
}

void LiveAvSettingsTest::levelRepaintsOnlyTheBar() {
    AvsUnenteredHost world;
    liveav::AvSettingsSheet* sheet = world.open();
    QVERIFY(sheet);
    // Created after the sheet has opened and its events are drained, so the paints of the opening
    // are not counted against the level change.
    PaintLog paints;
    // The controller's signal is emitted by hand because a host before entry has no engine to
    // report a level.
    Q_EMIT world.room->capturedSoundLevelChanged(42);
    drainEvents();
    QCOMPARE(sheet->levelBar()->level(), 42.0);
    QVERIFY(paints.of(sheet->levelBar()) > 0);
    const QList<const QWidget*> others{sheet->micVolume(), sheet->speakerVolume(), sheet->cameraPicker(),
                                       sheet->speakerPicker(), sheet->hostPart()};
    for (const QWidget* other : others) {
        QCOMPARE(paints.of(other), 0);
    }
    // The same level again paints nothing.
    paints.clear();
    Q_EMIT world.room->capturedSoundLevelChanged(42);
    drainEvents();
    QCOMPARE(paints.of(sheet), 0);

    struct Case {
        double level;
        double fill;
        bool loud;
    };
    // The level is divided by 100 and held between 0 and 1: 150 fills the bar and -5 leaves it
    // empty. The loud colour starts above 80, so 80 itself is still quiet and 80.5, filling 0.805,
    // is loud.
    for (const Case& c : {Case{0, 0, false}, Case{80, 0.8, false}, Case{80.5, 0.805, true},
                          Case{150, 1, true}, Case{-5, 0, false}}) {
        sheet->levelBar()->setLevel(c.level);
        QCOMPARE(sheet->levelBar()->fill(), c.fill);
        // Green while quiet, orange-red when loud.
        const QColor colour = sheet->levelBar()->fillColor();
        QCOMPARE(colour.red() > colour.green(), c.loud);
    }
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// after it; without that include its meta-object would be undefined at link time.
PELORA_TEST_MAIN(LiveAvSettingsTest)
#include "live_av_settings_test.moc"

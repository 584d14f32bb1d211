// The host's co-host sheet over a real controller and the live desk: the empty lines, names, the busy
// buttons of one record while another's operation runs, one accept for a double press, a guest and an
// application sharing an id, an accepted application moving to the guests, failures as snacks.

#include "live/live_room_controller.h"
#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_cohost_sheet.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using livecohost::CoHostSheet;
using livecohost::CoHostTile;

namespace {

// The same path picks the route to delay or refuse and the requests to count, so both always speak
// of one endpoint.
const QString kCoshList = QStringLiteral("/live/cohost/list");
const QString kCoshAccept = QStringLiteral("/live/cohost/accept");
const QString kCoshReject = QStringLiteral("/live/cohost/reject");
const QString kCoshEnd = QStringLiteral("/live/cohost/end");
constexpr qint64 kCoshSeven = 7; // a player without an account, and an application's id

// Alice living as the host, a window and the sheet over it.
struct CoshWorld {
    // Declared first so that it is destroyed last: members go in reverse order, so the probe and
    // the window, with the sheet over it, are gone before the rig that hands out the controller.
    livesession::SessionRig rig;
    QWidget window;
    // Comes from the rig and isn't owned here; null until start() has got that far.
    LiveRoomController* room = nullptr;
    // Holds the running task that shows the sheet. It is done once the sheet has closed, which
    // closingWhileAnOperationRuns waits for.
    std::unique_ptr<TaskProbe<void>> showing;
    // A QPointer turns null by itself when the sheet is deleted, so a closed sheet can be told
    // from an open one.
    QPointer<CoHostSheet> sheet;

    // Brings the room to the living phase, stopping with false at the first step that fails, so a
    // test has to check the result before it touches room. The order counts: sign in, prepare as
    // host, go live, and only then show the window.
    bool start() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        room = rig.host();
        // The || stops at the first failure, so the live isn't started unless the preparation came
        // out well.
        if (rig.outcome(room->prepareHost()) != u"<ok>" ||
            rig.outcome(room->startLive(QStringLiteral("连麦夜"))) != u"<ok>") {
            return false;
        }
        window.resize(420, 800);
        window.show();
        drainEvents();
        return room->phase() == LiveRoomPhase::living;
    }
    // Opens the sheet; waits for its first refresh unless told not to.
    bool open(bool waitForLoad = true) {
        // The task is started first and the events drained after it, so the sheet is up before it
        // is looked for.
        showing = std::make_unique<TaskProbe<void>>(showLiveCoHostSheet(&window, room));
        drainEvents();
        // No sheet over the window leaves the pointer null, and open() then answers false instead
        // of waiting for a load that can't come.
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<CoHostSheet*>() : nullptr;
        return sheet && (!waitForLoad || rig.settle([&] { return !sheet->loading(); }));
    }
    // Reads the full text of each name, since a narrow row may show it shortened. The cast relies
    // on nameLabel() being an ElidedLabel.
    static QStringList names(const QList<CoHostTile*>& tiles) {
        QStringList shown;
        for (CoHostTile* tile : tiles) {
            shown.append(static_cast<ElidedLabel*>(tile->nameLabel())->fullText());
        }
        return shown;
    }
    // Presses like a user, so a disabled button swallows the click, which the double accept test
    // relies on. The events are drained before returning, so the caller sees the sheet as the
    // press left it.
    void click(QPushButton* button) {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    // Gives an empty string when no snack is showing, so one comparison covers both the text and
    // its absence. The sheet must still be open.
    QString snack() const {
        return sheet->snackBar()->isShowing() ? sheet->snackBar()->currentText() : QString();
    }
};

} // namespace

// Each slot builds its own CoshWorld, so request counts, delays and refusals never carry over from
// one test or row to the next.
class LiveCoHostSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyLists();
    void listsNamesAndButtons();
    void doubleAcceptSendsOneAndRejectWaits();
    void guestAndApplicationSharingAnIdRunApart();
    void failures_data();
    void failures();
    void failedFirstRefreshStillShowsTheLists();
    void closingWhileAnOperationRuns();
};

void LiveCoHostSheetTest::emptyLists() {
    CoshWorld world;
    QVERIFY(world.start());
    // The first refresh is held: the spinner stands in for the lists meanwhile.
    world.rig.knobs().setDelay(world.rig.route(kCoshList), 1000);
    // Waiting for the load here would step over the very state to be checked, so the sheet is
    // opened without it.
    QVERIFY(world.open(false));
    CoHostSheet* sheet = world.sheet;
    QVERIFY(sheet->loading());
    // isVisibleTo() tells whether the widget would show if the sheet did, so the answer doesn't
    // hang on the state of the window itself.
    QVERIFY(sheet->spinner()->isVisibleTo(sheet));
    QVERIFY(!sheet->guestsHeader()->isVisibleTo(sheet));
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    // Opening the sheet asks for the lists exactly once.
    QCOMPARE(world.rig.requests(kCoshList), 1);

    QCOMPARE(sheet->title()->text(), QStringLiteral("连麦管理"));
    QCOMPARE(sheet->refreshButton()->toolTip(), QStringLiteral("刷新"));
    QVERIFY(!sheet->spinner()->isVisibleTo(sheet));
    QCOMPARE(sheet->guestsHeader()->text(), QStringLiteral("麦上嘉宾（0）"));
    QVERIFY(sheet->noGuests()->isVisibleTo(sheet));
    QCOMPARE(sheet->noGuests()->text(), QStringLiteral("暂无嘉宾在麦上"));
    QCOMPARE(sheet->applicationsHeader()->text(), QStringLiteral("连麦申请（0）"));
    QVERIFY(sheet->noApplications()->isVisibleTo(sheet));
    QCOMPARE(sheet->noApplications()->text(), QStringLiteral("暂无连麦申请"));
    QVERIFY(sheet->guestTiles().isEmpty());
    QVERIFY(sheet->applicationTiles().isEmpty());
}

// Two records on each side, one of them a guest without an account, whose name has to be made up
// from the id: 7 becomes 用户7.
void LiveCoHostSheetTest::listsNamesAndButtons() {
    CoshWorld world;
    QVERIFY(world.start());
    localsvc::LiveDesk& desk = world.rig.desk();
    desk.addCoHost(liverig::kAliceRoom, liverig::kCarol, true);
    desk.addCoHost(liverig::kAliceRoom, kCoshSeven, true);
    desk.addCoHost(liverig::kAliceRoom, liverig::kBob, false);
    desk.addCoHost(liverig::kAliceRoom, liverig::kErin, false);
    QVERIFY(world.open());
    CoHostSheet* sheet = world.sheet;
    QCOMPARE(sheet->guestsHeader()->text(), QStringLiteral("麦上嘉宾（2）"));
    QCOMPARE(sheet->applicationsHeader()->text(), QStringLiteral("连麦申请（2）"));
    QVERIFY(!sheet->noGuests()->isVisibleTo(sheet));
    QVERIFY(!sheet->noApplications()->isVisibleTo(sheet));
    QStringList guests = CoshWorld::names(sheet->guestTiles());
    // The order of the guests isn't part of what is checked, so they are sorted first. The
    // applications below are compared as they stand, in the order they were added.
    guests.sort();
    // The extra parentheses keep the comma inside the braces from being read by the preprocessor
    // as one more argument of the macro.
    QCOMPARE(guests, (QStringList{QStringLiteral("Nick carol"), QStringLiteral("用户7")}));
    QCOMPARE(CoshWorld::names(sheet->applicationTiles()),
             (QStringList{QStringLiteral("Nick bob"), QStringLiteral("Nick erin")}));
    for (CoHostTile* tile : sheet->guestTiles()) {
        QCOMPARE(tile->hangUpButton()->text(), QStringLiteral("挂断"));
        QVERIFY(tile->hangUpButton()->isEnabled());
        // A tile holds only the buttons of its own kind; the others are null, not hidden, so code
        // that handles both kinds has to check.
        QVERIFY(!tile->rejectButton() && !tile->acceptButton());
    }
    for (CoHostTile* tile : sheet->applicationTiles()) {
        QCOMPARE(tile->rejectButton()->text(), QStringLiteral("拒绝"));
        QCOMPARE(tile->acceptButton()->text(), QStringLiteral("同意"));
        QVERIFY(tile->rejectButton()->isEnabled() && tile->acceptButton()->isEnabled());
        QVERIFY(!tile->hangUpButton() && !tile->spinner());
    }
    // The guests come first, then the applications, each under its own line.
    const int guestsAt = sheet->guestsHeader()->mapTo(sheet, QPoint()).y();
    // Positions are mapped into the sheet's coordinates, because headers and tiles may have
    // different parents and their own y values couldn't be compared.
    const int applicationsAt = sheet->applicationsHeader()->mapTo(sheet, QPoint()).y();
    for (CoHostTile* tile : sheet->guestTiles()) {
        const int y = tile->mapTo(sheet, QPoint()).y();
        QVERIFY(y > guestsAt && y < applicationsAt);
    }
    for (CoHostTile* tile : sheet->applicationTiles()) {
        QVERIFY(tile->mapTo(sheet, QPoint()).y() > applicationsAt);
    }
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_cohost_sheet"));
}

void LiveCoHostSheetTest::doubleAcceptSendsOneAndRejectWaits() {
    CoshWorld world;
    QVERIFY(world.start());
    // addCoHost() returns the record's id, and it is by this id, not by the user's, that tiles and
    // busy states are looked up.
    const qint64 bobs = world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kBob, false);
    const qint64 erins = world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kErin, false);
    QVERIFY(world.open());
    CoHostSheet* sheet = world.sheet;
    // Taken after opening, so that a later equal count proves no further refresh was sent.
    const int listed = world.rig.requests(kCoshList);
    world.rig.knobs().setDelay(world.rig.route(kCoshAccept), 1000);

    world.click(sheet->applicationTile(bobs)->acceptButton());
    QVERIFY(sheet->isApplicationBusy(bobs));
    // The tile is looked up again after the press instead of kept from before it, since the sheet
    // may have rebuilt its rows to show the busy state.
    CoHostTile* busy = sheet->applicationTile(bobs);
    QVERIFY(busy->spinner());
    // The spinner takes the place of the pressed button's words, while its neighbour keeps its own
    // and is only disabled.
    QVERIFY(busy->acceptButton()->text().isEmpty());
    QVERIFY(!busy->acceptButton()->isEnabled());
    QCOMPARE(busy->rejectButton()->text(), QStringLiteral("拒绝"));
    QVERIFY(!busy->rejectButton()->isEnabled());
    // The other application's buttons stay live.
    QVERIFY(sheet->applicationTile(erins)->acceptButton()->isEnabled());

    // Presses that reach the sheet while the accept runs go nowhere.
    sheet->accept(busy->coHost());
    // Calling the sheet directly goes around the disabled buttons, so the sheet itself has to turn
    // away a second operation on a busy record. The click after it tries the same through the
    // button.
    sheet->reject(busy->coHost());
    world.click(busy->acceptButton());
    // 200 ms is well inside the 1000 ms hold, so the accept is still running when the requests are
    // counted.
    world.rig.pass(200);
    QCOMPARE(world.rig.requests(kCoshAccept), 1);
    QCOMPARE(world.rig.requests(kCoshReject), 0);

    QVERIFY(world.rig.settle([&] { return !sheet->isApplicationBusy(bobs); }));
    // Goes on for another 500 ms after the answer, so that a press queued up and sent late would
    // be counted too.
    world.rig.pass(500);
    QCOMPARE(world.rig.requests(kCoshAccept), 1);
    QCOMPARE(world.rig.requests(kCoshReject), 0);
    // Bob is a guest now, without a refresh of the lists.
    QCOMPARE(world.rig.requests(kCoshList), listed);
    // Both lists and both counts have to change together: one application fewer, one guest more.
    QCOMPARE(CoshWorld::names(sheet->guestTiles()), QStringList{QStringLiteral("Nick bob")});
    QCOMPARE(CoshWorld::names(sheet->applicationTiles()), QStringList{QStringLiteral("Nick erin")});
    QCOMPARE(sheet->guestsHeader()->text(), QStringLiteral("麦上嘉宾（1）"));
    QCOMPARE(sheet->applicationsHeader()->text(), QStringLiteral("连麦申请（1）"));

    // A reject takes the row away; its "拒绝" never spins.
    world.rig.knobs().setDelay(world.rig.route(kCoshReject), 1000);
    world.click(sheet->applicationTile(erins)->rejectButton());
    QVERIFY(sheet->isApplicationBusy(erins));
    QVERIFY(sheet->applicationTile(erins)->rejectButton()->text() == QStringLiteral("拒绝"));
    // Waits for the row to go, not for the busy state to end, as there is no tile left to ask
    // afterwards.
    QVERIFY(world.rig.settle([&] { return sheet->applicationTiles().isEmpty(); }));
    QCOMPARE(world.rig.requests(kCoshReject), 1);
    QVERIFY(sheet->noApplications()->isVisibleTo(sheet));
}

void LiveCoHostSheetTest::guestAndApplicationSharingAnIdRunApart() {
    CoshWorld world;
    QVERIFY(world.start());
    localsvc::LiveDesk& desk = world.rig.desk();
    desk.addCoHost(liverig::kAliceRoom, kCoshSeven, true);
    // The last argument gives Carol's application the id 7, the same as the id of the guest above.
    // A busy state kept by id alone would mix the two up.
    desk.addCoHost(liverig::kAliceRoom, liverig::kCarol, false, kCoshSeven);
    QVERIFY(world.open());
    CoHostSheet* sheet = world.sheet;
    QVERIFY(sheet->guestTile(kCoshSeven));
    QVERIFY(sheet->applicationTile(kCoshSeven));
    // Both routes are held for the same time, so that the two operations overlap and neither is
    // over before the other begins.
    world.rig.knobs().setDelay(world.rig.route(kCoshEnd), 1000);
    world.rig.knobs().setDelay(world.rig.route(kCoshAccept), 1000);

    // Hanging up guest 7 leaves application 7 pressable, and accepting it runs beside the hang-up.
    world.click(sheet->guestTile(kCoshSeven)->hangUpButton());
    QVERIFY(sheet->isGuestBusy(kCoshSeven));
    QVERIFY(!sheet->isApplicationBusy(kCoshSeven));
    QVERIFY(sheet->guestTile(kCoshSeven)->spinner());
    QVERIFY(sheet->applicationTile(kCoshSeven)->acceptButton()->isEnabled());
    QVERIFY(sheet->applicationTile(kCoshSeven)->rejectButton()->isEnabled());
    // Pressed while the hang-up is still held. From here on both records numbered 7 are busy, each
    // in its own list.
    world.click(sheet->applicationTile(kCoshSeven)->acceptButton());
    QVERIFY(sheet->isApplicationBusy(kCoshSeven));
    QVERIFY(sheet->isGuestBusy(kCoshSeven));
    world.rig.pass(300);
    // Both requests are out while both are held.
    QCOMPARE(world.rig.requests(kCoshEnd), 1);
    QCOMPARE(world.rig.requests(kCoshAccept), 1);
    // 300 ms into holds of 1000 ms, both still run, so the counts above can't come from one
    // request following the other.
    QVERIFY(sheet->isGuestBusy(kCoshSeven) && sheet->isApplicationBusy(kCoshSeven));

    QVERIFY(world.rig.settle(
        [&] { return !sheet->isGuestBusy(kCoshSeven) && !sheet->isApplicationBusy(kCoshSeven); }));
    // Guest 7 is gone and Carol has moved up from the applications. Had either answer been applied
    // to the wrong list, this name or the empty one below would differ.
    QCOMPARE(CoshWorld::names(sheet->guestTiles()), QStringList{QStringLiteral("Nick carol")});
    QVERIFY(sheet->applicationTiles().isEmpty());
    QVERIFY(world.snack().isEmpty());
}

// One row for each operation. The accepting column only matters where guest is false, as a guest
// can only be hung up on.
void LiveCoHostSheetTest::failures_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("guest");
    QTest::addColumn<bool>("accepting");
    QTest::newRow("hang-up") << kCoshEnd << true << false;
    QTest::newRow("accept") << kCoshAccept << false << true;
    QTest::newRow("reject") << kCoshReject << false << false;
}

void LiveCoHostSheetTest::failures() {
    QFETCH(QString, route);
    QFETCH(bool, guest);
    QFETCH(bool, accepting);
    CoshWorld world;
    QVERIFY(world.start());
    // Each row gets both a guest and an application, so the check that neither list changed means
    // something for all three operations.
    world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kCarol, true);
    const qint64 bobs = world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kBob, false);
    QVERIFY(world.open());
    CoHostSheet* sheet = world.sheet;
    // The refusal is set after the sheet has loaded, and its text has to reach the user as it is.
    world.rig.knobs().refuse(world.rig.route(route), QStringLiteral("操作太频繁"));

    CoHostTile* tile = guest ? sheet->guestTile(liverig::kCarol) : sheet->applicationTile(bobs);
    world.click(guest ? tile->hangUpButton() : accepting ? tile->acceptButton() : tile->rejectButton());
    // Waits on both ids, so that one condition serves all rows; the record that wasn't touched is
    // idle from the start.
    QVERIFY(world.rig.settle(
        [&] { return !sheet->isGuestBusy(liverig::kCarol) && !sheet->isApplicationBusy(bobs); }));
    QCOMPARE(world.snack(), QStringLiteral("操作太频繁"));
    // The lists stay as the controller holds them, the row pressable again.
    QCOMPARE(sheet->guestTiles().size(), 1);
    QCOMPARE(sheet->applicationTiles().size(), 1);
    // Looked up again, because the tile pressed before may have been replaced when the row was
    // redrawn.
    tile = guest ? sheet->guestTile(liverig::kCarol) : sheet->applicationTile(bobs);
    QVERIFY(guest ? tile->hangUpButton()->isEnabled() : tile->acceptButton()->isEnabled());
    // The snack has to leave by itself after snackMs; the extra 100 ms keeps the check off the
    // exact moment.
    world.rig.pass(CoHostSheet::snackMs + 100);
    QVERIFY(world.snack().isEmpty());
}

void LiveCoHostSheetTest::failedFirstRefreshStillShowsTheLists() {
    CoshWorld world;
    QVERIFY(world.start());
    world.rig.knobs().refuse(world.rig.route(kCoshList), QStringLiteral("服务繁忙"));
    // open() waits for loading() to end, so its success already shows that a refused refresh ends
    // the loading state too.
    QVERIFY(world.open());
    CoHostSheet* sheet = world.sheet;
    QCOMPARE(world.snack(), QStringLiteral("服务繁忙"));
    QVERIFY(!sheet->spinner()->isVisibleTo(sheet));
    QCOMPARE(sheet->guestsHeader()->text(), QStringLiteral("麦上嘉宾（0）"));
    QVERIFY(sheet->noApplications()->isVisibleTo(sheet));

    // The refresh button brings the service's lists; the spinner does not come back meanwhile.
    world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kBob, false);
    world.rig.knobs().setDelay(world.rig.route(kCoshList), 500);
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    drainEvents();
    // loading() stands for the first refresh only. A later one leaves the lists on screen until
    // the new ones arrive, so the empty line is still there while this request is held.
    QVERIFY(!sheet->loading());
    QVERIFY(!sheet->spinner()->isVisibleTo(sheet));
    QVERIFY(sheet->noApplications()->isVisibleTo(sheet));
    // Bob was added after the failed load, so his row can only come from the refresh just pressed.
    QVERIFY(world.rig.settle([&] { return sheet->applicationTiles().size() == 1; }));
    QCOMPARE(sheet->applicationsHeader()->text(), QStringLiteral("连麦申请（1）"));
}

void LiveCoHostSheetTest::closingWhileAnOperationRuns() {
    CoshWorld world;
    QVERIFY(world.start());
    const qint64 bobs = world.rig.desk().addCoHost(liverig::kAliceRoom, liverig::kBob, false);
    QVERIFY(world.open());
    // The hold keeps the accept unanswered while the sheet closes, so the answer finds the sheet
    // gone.
    world.rig.knobs().setDelay(world.rig.route(kCoshAccept), 1000);
    world.click(world.sheet->applicationTile(bobs)->acceptButton());
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    // Once the showing task is done the sheet may no longer exist, so everything after this asks
    // the controller and not world.sheet.
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    // The controller still takes the answer.
    QVERIFY(world.rig.settle([&] { return world.room->coHostsOnMic().size() == 1; }));
    // Accepting moves the record inside the controller: one guest on the microphone and no
    // application left, with no sheet needed to carry it out.
    QVERIFY(world.room->coRequests().isEmpty());
}

PELORA_TEST_MAIN(LiveCoHostSheetTest)
#include "live_cohost_sheet_test.moc"

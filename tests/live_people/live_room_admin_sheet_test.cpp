// The room admin sheet over a real controller and the live desk: the header count, the hints and the "移除"
// pill by role, the names shown, the removal with its question, its busy pill and a refusal, a failed load
// and the refresh.

#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_room_admin_sheet.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Runs a list of room admins against the live desk and checks that the widgets, the room
// controller and the desk's own admin set agree after loads, removals and refusals. AdsWorld signs
// in, writes the admins into the desk and picks a host or viewer controller; open() then shows the
// sheet and waits for its first load, so whatever that load should meet must be set up before it.
// Delays and refusals set through the rig's knobs let the tests look at the sheet while a request
// is pending or after it failed.
const QString kAdsHostHint =
    QStringLiteral("房管可在你的直播间禁言、踢人、挂断连麦。开播后在在线观众列表中左滑用户即可设为房管。");
const QString kAdsViewerHint = QStringLiteral("房管可在本直播间禁言、踢人、挂断连麦，由主播设置。");
const QString kAdsRemove = QStringLiteral("/live/roomAdmin/remove");
constexpr qint64 kAdsStranger = 777'777; // an admin id no user has: no nick name at all

// Alice (the host, before going live) or bob (watching her living room), a window and the sheet over it.
struct AdsWorld {
    livesession::SessionRig rig;
    QWidget window;
    // Comes from the rig and is not deleted here; null until start() has set it.
    LiveRoomController* room = nullptr;
    std::unique_ptr<TaskProbe<void>> showing;
    QPointer<liveadmins::RoomAdminSheet> sheet;

    bool start(bool host, const QSet<qint64>& admins) {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        // Written straight into the desk before the controller is fetched, so the tests begin from
        // a known set without sending any admin request.
        rig.desk().room(liverig::kAliceRoom)->admins = admins;
        if (host) {
            room = rig.host();
        } else {
            // A viewer needs a room that is live and must enter it, whereas the host's controller
            // is used before going live.
            if (!rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob"))) {
                return false;
            }
            room = rig.viewer(liverig::kAliceRoom);
            if (!rig.enter(room)) {
                return false;
            }
        }
        window.resize(420, 800);
        window.show();
        drainEvents();
        // Also confirms the role, because the hint and the "移除" pills depend on it.
        return room && room->isHost() == host;
    }
    void setNick(qint64 id, const QString& nick) {
        // Changes the service's user record, so call it before open() for the first load to bring
        // the new name. The user must exist, as the record is used without a null check.
        rig.live.service().state().editableUser(id)->profile["nickName"] = nick.toStdString();
    }
    // Opens the sheet and waits for its first load.
    bool open() {
        showing = std::make_unique<TaskProbe<void>>(showLiveRoomAdminSheet(&window, room));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<liveadmins::RoomAdminSheet*>() : nullptr;
        // A refused load ends the loading too, so true means the load is over, not that the admins
        // arrived. The null test keeps settle() from asking a sheet that never came up.
        return sheet && rig.settle([&] { return !sheet->loading(); });
    }
    QStringList names() const {
        QStringList shown;
        for (liveadmins::AdminRow* row : sheet->rows()) {
            shown.append(static_cast<ElidedLabel*>(row->nameLabel())->fullText());
        }
        // The admins are kept in a QSet, which has no fixed order; sorting lets the tests compare
        // with a fixed list, which must itself be in sorted order.
        shown.sort();
        return shown;
    }
    ConfirmDialog* question() const { return ConfirmDialog::showingOver(&window); }
    // Presses the row's "移除" and answers the question.
    void remove(qint64 id, bool confirm) {
        QTest::mouseClick(sheet->rowOf(id)->removeButton(), Qt::LeftButton);
        drainEvents();
        // On failure this leaves just the helper: the test is marked as failed, but the caller
        // runs on.
        QVERIFY(question());
        QTest::mouseClick(confirm ? question()->confirmButton() : question()->cancelButton(), Qt::LeftButton);
        drainEvents();
    }
    int removals() { return rig.requests(kAdsRemove); }
};

} // namespace

// Apart from the name test, which needs no sheet, each test builds its own AdsWorld, so admins,
// delays and refusals do not carry over.
class LiveRoomAdminSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nameOfAdmin_data();
    void nameOfAdmin();
    void contentByRole_data();
    void contentByRole();
    void removalAsksThenRemovesOnce();
    void refusedRemovalKeepsTheRow();
    void failedLoadAndRefresh();
    void closingWhileWorkRuns();
};

void LiveRoomAdminSheetTest::nameOfAdmin_data() {
    QTest::addColumn<std::optional<QString>>("nick");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << std::optional<QString>() << QStringLiteral("用户42");
    QTest::newRow("empty") << std::optional<QString>(QString()) << QStringLiteral("用户42");
    // The name is trimmed before it is tested for being empty, so spaces alone also give way to
    // the name made from the id.
    QTest::newRow("spaces only") << std::optional<QString>(QStringLiteral("   ")) << QStringLiteral("用户42");
    QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral(" 小明 ")) << QStringLiteral("小明");
}

void LiveRoomAdminSheetTest::nameOfAdmin() {
    QFETCH(std::optional<QString>, nick);
    QFETCH(QString, shown);
    LiveHostBrief admin;
    admin.id = 42;
    admin.nickName = nick;
    QCOMPARE(liveadmins::nameOf(admin), shown);
}

void LiveRoomAdminSheetTest::contentByRole_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QSet<qint64>>("admins");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("names");
    // The third name is erin's: her nick is set to spaces in the test, so her id stands in for it.
    // She still counts in the header.
    QTest::newRow("host, three admins, one without a name")
        << true << QSet<qint64>{liverig::kBob, liverig::kCarol, liverig::kErin}
        << QStringLiteral("房管（3/20）")
        << QStringList{QStringLiteral("Nick bob"), QStringLiteral("Nick carol"), QStringLiteral("用户10005")};
    QTest::newRow("host, none") << true << QSet<qint64>{} << QStringLiteral("房管（0/20）") << QStringList{};
    // The unknown id has no user behind it but still counts, which gives 2 of 20 and a name made
    // from the id.
    QTest::newRow("viewer, two admins")
        << false << QSet<qint64>{liverig::kCarol, kAdsStranger} << QStringLiteral("房管（2/20）")
        << QStringList{QStringLiteral("Nick carol"), QStringLiteral("用户777777")};
    QTest::newRow("viewer, none") << false << QSet<qint64>{} << QStringLiteral("房管（0/20）")
                                  << QStringList{};
}

void LiveRoomAdminSheetTest::contentByRole() {
    QFETCH(bool, host);
    QFETCH(QSet<qint64>, admins);
    QFETCH(QString, header);
    QFETCH(QStringList, names);
    AdsWorld world;
    QVERIFY(world.start(host, admins));
    // Done for each row, though it shows only where erin is an admin, and before open() so that
    // the load sees it.
    world.setNick(liverig::kErin, QStringLiteral("   "));
    QVERIFY(world.open());
    liveadmins::RoomAdminSheet* sheet = world.sheet;
    QCOMPARE(sheet->header()->text(), header);
    QCOMPARE(sheet->hint()->text(), host ? kAdsHostHint : kAdsViewerHint);
    QCOMPARE(sheet->refreshButton()->toolTip(), QStringLiteral("刷新"));
    QVERIFY(sheet->refreshButton()->isEnabled());
    QVERIFY(!sheet->spinner()->isVisibleTo(sheet));
    QCOMPARE(world.names(), names);
    // The message takes the place of the list: visible exactly when there are no names, for host
    // and viewer alike.
    QCOMPARE(sheet->message()->isVisibleTo(sheet), names.isEmpty());
    if (names.isEmpty()) {
        QCOMPARE(sheet->message()->text(), QStringLiteral("还没有房管"));
    }
    for (liveadmins::AdminRow* row : sheet->rows()) {
        // A viewer's row has no pill at all, not a disabled one, so the pill may be used only
        // under the host check.
        QCOMPARE(row->removeButton() != nullptr, host);
        if (host) {
            QCOMPARE(row->removeButton()->text(), QStringLiteral("移除"));
            QVERIFY(row->removeButton()->isEnabled());
        }
    }
    // One row of the table meets this, so the picture is written once and not overwritten.
    if (host && !names.isEmpty()) {
        saveTestScreenshot(world.window.grab(), QStringLiteral("live_room_admin_sheet_host"));
    }
}

void LiveRoomAdminSheetTest::removalAsksThenRemovesOnce() {
    AdsWorld world;
    QVERIFY(world.start(true, {liverig::kBob, liverig::kCarol}));
    QVERIFY(world.open());

    // Clicked by hand instead of through remove(), so the question's texts can be read while it is
    // open.
    QTest::mouseClick(world.sheet->rowOf(liverig::kBob)->removeButton(), Qt::LeftButton);
    drainEvents();
    ConfirmDialog* question = world.question();
    QVERIFY(question);
    QCOMPARE(question->titleLabel()->text(), QStringLiteral("移除房管"));
    QCOMPARE(question->bodyLabel()->text(), QStringLiteral("确定取消「Nick bob」的房管身份吗？"));
    QCOMPARE(question->cancelButton()->text(), QStringLiteral("取消"));
    QCOMPARE(question->confirmButton()->text(), QStringLiteral("移除"));
    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    drainEvents();
    // Leaves time for a removal sent despite the "取消" to be counted.
    world.rig.pass(500);
    QCOMPARE(world.removals(), 0);
    QCOMPARE(world.sheet->rows().size(), 2);
    QVERIFY(!world.sheet->isRemoving(liverig::kBob));

    // Confirmed: the pill turns busy and a second "移除" on the row does nothing while the removal runs (held
    // on the service for a second of clock time).
    world.rig.knobs().setDelay(world.rig.route(kAdsRemove), 1000);
    world.remove(liverig::kBob, true);
    QVERIFY(world.sheet->isRemoving(liverig::kBob));
    // Use this pointer only until the removal ends, since bob's row leaves the list then.
    QPushButton* pill = world.sheet->rowOf(liverig::kBob)->removeButton();
    QVERIFY(!pill->isEnabled());
    QVERIFY(pill->text().isEmpty());
    QVERIFY(world.sheet->rowOf(liverig::kBob)->spinner());
    // Busy is kept per admin: carol's pill stays pressable while bob's removal runs.
    QVERIFY(world.sheet->rowOf(liverig::kCarol)->removeButton()->isEnabled());
    QTest::mouseClick(pill, Qt::LeftButton);
    // The disabled pill swallows the click, so remove() is also called directly with a record for
    // the same id. Neither may open a second question.
    LiveHostBrief bob;
    bob.id = liverig::kBob;
    bob.nickName = QStringLiteral("Nick bob");
    world.sheet->remove(bob);
    drainEvents();
    QCOMPARE(world.question(), nullptr);

    QVERIFY(world.rig.settle([&] { return !world.sheet->isRemoving(liverig::kBob); }));
    QCOMPARE(world.removals(), 1);
    // The removal has to show in three places: the desk's set, the sheet's header and names, and
    // the controller's own answer about bob.
    QCOMPARE(world.rig.desk().room(liverig::kAliceRoom)->admins, QSet<qint64>{liverig::kCarol});
    QCOMPARE(world.sheet->header()->text(), QStringLiteral("房管（1/20）"));
    QCOMPARE(world.names(), QStringList{QStringLiteral("Nick carol")});
    QVERIFY(!world.room->isRoomAdmin(QString::number(liverig::kBob)));
    // A removal that worked is silent; the snack bar is for refusals.
    QVERIFY(!world.sheet->snackBar()->isShowing());
}

void LiveRoomAdminSheetTest::refusedRemovalKeepsTheRow() {
    AdsWorld world;
    QVERIFY(world.start(true, {liverig::kBob, liverig::kCarol}));
    QVERIFY(world.open());
    // Refuses one request, so the second try at the end succeeds.
    world.rig.knobs().refuse(world.rig.route(kAdsRemove), QStringLiteral("操作太频繁"), 1);
    world.remove(liverig::kCarol, true);
    QVERIFY(world.rig.settle([&] { return !world.sheet->isRemoving(liverig::kCarol); }));

    QCOMPARE(world.sheet->snackBar()->currentText(), QStringLiteral("操作太频繁"));
    QVERIFY(world.sheet->snackBar()->isShowing());
    // A refusal leaves the count and the names as they were, and the desk still holds both admins.
    QCOMPARE(world.sheet->header()->text(), QStringLiteral("房管（2/20）"));
    // The extra parentheses keep the comma between the two names from splitting the macro's
    // arguments; the one-name lists do not need them.
    QCOMPARE(world.names(), (QStringList{QStringLiteral("Nick bob"), QStringLiteral("Nick carol")}));
    QPushButton* pill = world.sheet->rowOf(liverig::kCarol)->removeButton();
    QVERIFY(pill->isEnabled());
    QCOMPARE(pill->text(), QStringLiteral("移除"));
    QCOMPARE(world.rig.desk().room(liverig::kAliceRoom)->admins,
             (QSet<qint64>{liverig::kBob, liverig::kCarol}));
    // The snack bar goes after 2 s.
    world.rig.pass(liveadmins::RoomAdminSheet::snackMs + 200);
    QVERIFY(!world.sheet->snackBar()->isShowing());

    // Pressable again: the next try goes through.
    world.remove(liverig::kCarol, true);
    QVERIFY(world.rig.settle([&] { return !world.sheet->isRemoving(liverig::kCarol); }));
    QCOMPARE(world.names(), QStringList{QStringLiteral("Nick bob")});
}

void LiveRoomAdminSheetTest::failedLoadAndRefresh() {
    AdsWorld world;
    QVERIFY(world.start(true, {liverig::kBob}));
    // Set before open() so that it meets the first load, and for one request so that the refresh
    // below gets through.
    world.rig.knobs().refuse(world.rig.route(QStringLiteral("/live/roomAdmins")), QStringLiteral("服务繁忙"),
                             1);
    QVERIFY(world.open());
    liveadmins::RoomAdminSheet* sheet = world.sheet;
    QVERIFY(sheet->message()->isVisibleTo(sheet));
    // The label that says there are no admins carries the load error too.
    QCOMPARE(sheet->message()->text(), QStringLiteral("服务繁忙"));
    QVERIFY(sheet->rows().isEmpty());

    // While loading the refresh button cannot be pressed and a spinner shows.
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    // Read before settle(), while the load is still running; the old error is gone as soon as it
    // starts.
    QVERIFY(sheet->loading());
    QVERIFY(!sheet->refreshButton()->isEnabled());
    QVERIFY(sheet->spinner()->isVisibleTo(sheet));
    QVERIFY(!sheet->message()->isVisibleTo(sheet));
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QCOMPARE(world.names(), QStringList{QStringLiteral("Nick bob")});
    QVERIFY(!sheet->message()->isVisibleTo(sheet));

    // An admin added meanwhile elsewhere shows only after a refresh.
    QCOMPARE(world.rig.outcome(world.room->setRoomAdmin(liverig::kCarol, true)), QStringLiteral("<ok>"));
    drainEvents();
    // The sheet shows the list it loaded and does not follow the controller, so it still counts 1
    // although carol has been added.
    QCOMPARE(sheet->header()->text(), QStringLiteral("房管（1/20）"));
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QCOMPARE(sheet->header()->text(), QStringLiteral("房管（2/20）"));
    QCOMPARE(world.names(), (QStringList{QStringLiteral("Nick bob"), QStringLiteral("Nick carol")}));
}

void LiveRoomAdminSheetTest::closingWhileWorkRuns() {
    // A load and then a removal, each answered only after the sheet was swiped away: nothing is applied to
    // the gone sheet, the removal still happened on the service.
    AdsWorld world;
    QVERIFY(world.start(true, {liverig::kBob}));
    QVERIFY(world.open());
    // Holds the answer back for a second, so the sheet can be closed while the removal is pending.
    world.rig.knobs().setDelay(world.rig.route(kAdsRemove), 1000);
    world.remove(liverig::kBob, true);
    QVERIFY(world.sheet->isRemoving(liverig::kBob));
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    QVERIFY(world.rig.settle([&] { return world.showing->isDone() && world.removals() == 1; }));
    // Outlasts the 1000 ms delay, so the answer comes in after the sheet has been closed.
    world.rig.pass(1500);
    // A widget given to deleteLater() goes only when its deferred delete is handled; forcing that
    // here lets the null check below prove the sheet is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!world.sheet);
    QVERIFY(world.rig.desk().room(liverig::kAliceRoom)->admins.isEmpty());

    world.rig.knobs().setDelay(world.rig.route(QStringLiteral("/live/roomAdmins")), 1000);
    // Shown without open(), which would wait for the very load that has to be still running when
    // the sheet closes.
    world.showing = std::make_unique<TaskProbe<void>>(showLiveRoomAdminSheet(&world.window, world.room));
    drainEvents();
    BottomSheet* again = BottomSheet::showingOver(&world.window);
    QVERIFY(again);
    QVERIFY(again->findChild<liveadmins::RoomAdminSheet*>()->loading());
    again->finish(std::nullopt);
    // Again longer than the delay, so the late list arrives with the sheet already closed.
    world.rig.pass(1500);
    QVERIFY(world.showing->isDone());
}

PELORA_TEST_MAIN(LiveRoomAdminSheetTest)
#include "live_room_admin_sheet_test.moc"

// The gift panel over bob's viewer controller in alice's living room, against the live desk on the manual
// clock: the two tabs and the backpack-only gift, the count menu, sends and their refusals, combos with the
// 3 s ring, the last backpack unit, the reward tasks and their claim, the balance with its resume refresh and
// out-of-order answers, the recharge path with its address rule, and the hint line's 2 s.

#include "l10n/failure_texts.h"
#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_gift_combo_button.h"
#include "screens/live/live_gift_grid_view.h"
#include "screens/live/live_gift_panel.h"
#include "screens/live/live_reward_chip.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/recording_url_opener.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "ui_platform/app_lifecycle.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// The paths serve two uses: counting or reading what reached the service, and, through the rig's
// route(), choosing which request a knob refuses, delays or drops. A path that no longer matched
// would leave the knob without effect and the counts at zero.
const QString kGpSend = QStringLiteral("/live/sendGift");
const QString kGpClaim = QStringLiteral("/live/rewards/claim");
const QString kGpRewards = QStringLiteral("/live/rewards");
const QString kGpBalance = QStringLiteral("/players/info/0");
const QString kGpConfig = QStringLiteral("/live/config");
const QString kGpGifts = QStringLiteral("/live/gifts");
constexpr qint64 kGpHeart = 1;
constexpr qint64 kGpRose = 2;
constexpr qint64 kGpRocket = 3;
// Taken from the desk, so the id follows its seed. Bob holds 25 units of this gift, which makes it
// the one for testing counts above his five roses.
constexpr qint64 kGpOnly = localsvc::LiveDesk::giftPanelBackpackOnlyGiftId;

// Bob (or carol) watching alice's living room, a window and the panel over it, a recording opener and a
// lifecycle that changes only when told.
struct GpWorld {
    // Members are destroyed in reverse order, so the rig, declared first, outlives the window, the
    // probe and the lifecycle. Keep it first: `room` is a plain pointer to a controller obtained
    // from it.
    livesession::SessionRig rig;
    QWidget window;
    LiveRoomController* room = nullptr;
    std::unique_ptr<TaskProbe<void>> showing;
    // Turns null by itself when the panel is deleted. The destructor and closedWhileAGiftIsSent
    // rely on that to tell a closed panel from an open one.
    QPointer<LiveGiftPanel> panel;
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    ManualAppLifecycle lifecycle;

    GpWorld() {
        // Both instances are process-wide, so two worlds must not exist at once. They are
        // installed before the panel is shown, so no address opens a real browser and the app's
        // state changes only through `lifecycle`.
        UrlOpener::setInstance(opener);
        AppLifecycle::setInstance(&lifecycle);
    }
    ~GpWorld() {
        // A test that ends early on a failed check leaves its sheet open. It is finished here, and
        // the events are drained while the opener and the lifecycle are still installed, so
        // closing code can still reach them. The instances are cleared last: AppLifecycle holds a
        // raw pointer to a member about to die.
        if (panel) {
            if (BottomSheet* sheet = BottomSheet::of(panel)) {
                sheet->finish(std::nullopt);
            }
        }
        drainEvents();
        AppLifecycle::setInstance(nullptr);
        UrlOpener::setInstance(nullptr);
    }

    // Must succeed before open(), because it sets `room` and shows the window the sheet is placed
    // over. The result is false as soon as one step fails, so callers check it with QVERIFY before
    // going on. Desk settings that the panel's load should see go between start() and open().
    bool start(const QString& account = QStringLiteral("bob")) {
        if (!rig.start(account)) {
            return false;
        }
        // Far longer than the few seconds a test lets pass on the manual clock, so heartbeats stay
        // out of the way.
        rig.desk().setHeartbeatSeconds(600);
        rig.desk().seedGiftPanelDemo();
        // Signed in with the upload configuration, so the gifts' pictures resolve.
        if (!rig.startRoomAs(QStringLiteral("alice"), account) || !rig.live.signInWithMedia(account)) {
            return false;
        }
        room = rig.viewer(liverig::kAliceRoom);
        window.resize(480, 860);
        window.show();
        drainEvents();
        return rig.enter(room) && room->phase() == LiveRoomPhase::living;
    }
    // Opens the panel and waits for its load and its first rewards.
    bool open() {
        // The probe is kept as a member because the task runs for as long as the sheet is shown;
        // closedWhileAGiftIsSent checks that it ends with the sheet.
        showing = std::make_unique<TaskProbe<void>>(showLiveGiftPanel(&window, room));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        // The panel is looked up in the sheet over this window, so a sheet that failed to appear
        // gives null and open() returns false instead of crashing.
        panel = shown ? shown->findChild<LiveGiftPanel*>() : nullptr;
        // The rewards are waited for separately, as the end of loading does not prove they have
        // arrived. The balance is not waited for: balanceUnknownResumeAndOrder opens the panel
        // while that answer is held. A failed gift load passes too, since loading has ended by
        // then.
        return panel && rig.settle([&] { return !panel->loading() && !panel->rewards().isEmpty(); });
    }
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    // Taps the grid cell of `giftId` in the open tab.
    bool tapCell(qint64 giftId) {
        // The reference is not used again once the events have run, because a tap may lead the
        // grid to rebuild its cells. A gift missing from the open tab gives false without any
        // click.
        const QList<LiveGiftCell>& cells = panel->grid()->cells();
        for (int i = 0; i < cells.size(); ++i) {
            if (cells[i].gift.id == giftId) {
                QTest::mouseClick(panel->grid()->viewport(), Qt::LeftButton, {},
                                  panel->grid()->cellRect(i).center());
                drainEvents();
                return panel->selectedId() == giftId;
            }
        }
        return false;
    }
    QList<qint64> cellIds() const {
        QList<qint64> ids;
        for (const LiveGiftCell& cell : panel->grid()->cells()) {
            ids.append(cell.gift.id);
        }
        return ids;
    }
    // Reads the open tab only, and the meaning changes with it: the price in the gifts tab ("10"
    // for the heart), the units left in the backpack ("×5" for bob's roses). A gift without a cell
    // gives an empty string, so a comparison fails cleanly.
    QString subLineOf(qint64 giftId) const {
        for (const LiveGiftCell& cell : panel->grid()->cells()) {
            if (cell.gift.id == giftId) {
                return cell.subLine;
            }
        }
        return {};
    }
    // Taps "赠送" (or the combo button while a combo runs) and waits for the send to end.
    bool tapSend() {
        // The two buttons replace each other, so a click aimed at the hidden one would test
        // nothing a user can do.
        if (panel->comboButton()->isVisible()) {
            QTest::mouseClick(panel->comboButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
        }
        drainEvents();
        // True means only that no send is running now. It is also true after a refusal, or when a
        // check in the panel stopped the tap before any request, so callers look at the hint, the
        // combo or the request count as well.
        return rig.settle([&] { return !panel->sending(); });
    }
    // Chooses the count menu's entry labelled `label`.
    bool chooseCount(const QString& label) {
        // Needs a selected gift, since the count button is disabled without one. The label must
        // match exactly, including the space in "全部 25", and an entry that is not offered gives
        // false.
        click(panel->countButton());
        QMenu* menu = panel->countMenu();
        if (!menu) {
            return false;
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == label) {
                // Triggering an action from code does not close its popup, so the menu is closed
                // by hand; left open, it would take the next mouse click.
                action->trigger();
                menu->close();
                drainEvents();
                return true;
            }
        }
        menu->close();
        return false;
    }
    int requests(const QString& path) { return rig.requests(path); }
    QList<liverig::SeenRequest> seen(const QString& path) const { return rig.live.seen(path); }
    LiveRechargeDialog* dialog() const { return LiveRechargeDialog::showingOver(&window); }
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot with the suffix _data
// supplies a table. Tests that need the panel build their own GpWorld, so balance, backpack and
// clock start afresh and the order of the tests does not matter.
class LiveGiftPanelSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countMenuEntries_data();
    void countMenuEntries();
    void rechargeAddressRule_data();
    void rechargeAddressRule();
    void tabsListTheirGiftsAndSwitchingClearsTheSelection();
    void countMenuInTheBackpack();
    void comboChainsTapsWithinThreeSeconds();
    void comboAnswerAfterTheRingResumes();
    void comboAnswerAfterAnotherGiftWasPickedStartsNoCombo();
    void failedComboSendShowsNoComboButton();
    void lastBackpackUnitRemovesTheEntry();
    void checksNeverReachTheService();
    void insufficientBalance_data();
    void insufficientBalance();
    void rechargeLink_data();
    void rechargeLink();
    void rewardTasksAndClaim();
    void refusedClaimShowsTheMessageAndReloads();
    void olderRewardsAnswerIsDropped();
    void balanceUnknownResumeAndOrder();
    void sendBalanceBeatsAnOlderRefresh();
    void secondHintGetsItsFullTwoSeconds();
    void loadFailureOffersRetry();
    void aLostReplyWaitsForTheReloads_data();
    void aLostReplyWaitsForTheReloads();
    void closedWhileAGiftIsSent();
};

void LiveGiftPanelSheetTest::countMenuEntries_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<qint64>("quantity");
    QTest::addColumn<QStringList>("labels");
    // The rule behind the rows: the backpack offers the options up to the quantity, plus a "全部"
    // entry when the quantity is not itself an option. With 25 units, 1 and 10 fit and "全部 25" is
    // added; with 10 units the option 10 already means everything. The gifts tab ignores the
    // quantity, which is why its row passes 0.
    const QStringList all{"1", "10", "66", "99", "188", "520", "1314"};
    QTest::newRow("gifts tab: every option") << 0 << qint64(0) << all;
    QTest::newRow("5: 1 and all 5") << 1 << qint64(5) << QStringList{"1", "全部 5"};
    QTest::newRow("10: an option itself") << 1 << qint64(10) << QStringList{"1", "10"};
    QTest::newRow("1: alone") << 1 << qint64(1) << QStringList{"1"};
    QTest::newRow("25") << 1 << qint64(25) << QStringList{"1", "10", "全部 25"};
    QTest::newRow("1314: the largest option") << 1 << qint64(1314) << all;
    QTest::newRow("2000: all and all 2000") << 1 << qint64(2000) << all + QStringList{"全部 2000"};
    QTest::newRow("0: empty") << 1 << qint64(0) << QStringList{};
}

void LiveGiftPanelSheetTest::countMenuEntries() {
    QFETCH(int, tab);
    QFETCH(qint64, quantity);
    QFETCH(QStringList, labels);
    const QList<LiveGiftCountEntry> entries = liveGiftCountMenu(tab, quantity);
    QStringList shown;
    for (const LiveGiftCountEntry& entry : entries) {
        shown.append(entry.label);
        // The "全部" entry sends the whole quantity; the others their own number.
        QCOMPARE(entry.value,
                 entry.label.startsWith(QStringLiteral("全部")) ? quantity : entry.label.toLongLong());
    }
    // Comparing whole lists also checks the order and catches missing or surplus entries. For
    // quantity 0 the loop above never runs, and this is the check that counts.
    QCOMPARE(shown, labels);
}

void LiveGiftPanelSheetTest::rechargeAddressRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://pay.example.com/recharge?u=1" << true;
    QTest::newRow("https, upper-case scheme, padded") << "  HTTPS://Pay.Example.com/r  " << true;
    QTest::newRow("http") << "http://pay.example.com/recharge" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "payapp://recharge" << false;
    QTest::newRow("https without a host") << "https:///recharge" << false;
    QTest::newRow("relative") << "/recharge" << false;
    QTest::newRow("blank") << "   " << false;
}

void LiveGiftPanelSheetTest::rechargeAddressRule() {
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(liveRechargeAddressAllowed(address), allowed);
}

void LiveGiftPanelSheetTest::tabsListTheirGiftsAndSwitchingClearsTheSelection() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;

    // The backpack-only gift is never among the gifts bought with the balance.
    QCOMPARE(world.cellIds().mid(0, 3), (QList<qint64>{kGpHeart, kGpRose, kGpRocket}));
    QVERIFY(!world.cellIds().contains(kGpOnly));
    QCOMPARE(world.subLineOf(kGpHeart), QStringLiteral("10"));
    QVERIFY(panel->balanceLabel()->isVisible());
    QVERIFY(!panel->backpackNote()->isVisible());
    QVERIFY(!panel->rewardRow()->isVisible());
    QVERIFY(world.tapCell(kGpRose));
    // A count other than 1 is chosen before the switch; otherwise the reset to 1 checked below
    // would pass even if the switch left the count alone.
    QVERIFY(world.chooseCount(QStringLiteral("66")));
    QCOMPARE(panel->count(), 66);

    world.click(panel->backpackTab());
    QCOMPARE(panel->tab(), 1);
    QVERIFY(world.cellIds().contains(kGpOnly));
    QCOMPARE(world.subLineOf(kGpRose), QStringLiteral("×5"));
    // Selection and count are cleared together: a count of 66 carried into the backpack could
    // exceed the units there, and without a gift there is no menu to offer, so the count button is
    // disabled.
    QCOMPARE(panel->selectedId(), std::nullopt);
    QCOMPARE(panel->count(), 1);
    QCOMPARE(panel->countButton()->text(), QStringLiteral("×1"));
    QVERIFY(!panel->countButton()->isEnabled());
    QVERIFY(panel->backpackNote()->isVisible());
    QVERIFY(!panel->balanceLabel()->isVisible());
    QVERIFY(panel->rewardRow()->isVisible());

    // Tapping the open tab changes nothing.
    QVERIFY(world.tapCell(kGpRose));
    world.click(panel->backpackTab());
    QCOMPARE(panel->selectedId(), kGpRose);
    world.click(panel->giftsTab());
    QCOMPARE(panel->selectedId(), std::nullopt);
    QVERIFY(!world.cellIds().contains(kGpOnly));
}

void LiveGiftPanelSheetTest::countMenuInTheBackpack() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    world.click(panel->backpackTab());

    // Bob holds 25 of this gift, so the menu read from the real widget must match the "25" row of
    // countMenuEntries.
    QVERIFY(world.tapCell(kGpOnly));
    world.click(panel->countButton());
    QVERIFY(panel->countMenu());
    QStringList labels;
    for (QAction* action : panel->countMenu()->actions()) {
        labels.append(action->text());
    }
    // Closed before chooseCount clicks the count button again, since an open popup would take that
    // click.
    panel->countMenu()->close();
    QCOMPARE(labels, (QStringList{"1", "10", "全部 25"}));
    QVERIFY(world.chooseCount(QStringLiteral("全部 25")));
    QCOMPARE(panel->count(), 25);
    QCOMPARE(panel->countButton()->text(), QStringLiteral("×25"));

    // A gift with fewer units than the count puts the count back to 1.
    QVERIFY(world.tapCell(kGpRose));
    // Bob has 5 roses and the count was 25. Keeping it would leave a send that the backpack cannot
    // cover.
    QCOMPARE(panel->count(), 1);
    QVERIFY(world.tapCell(kGpOnly));
    QVERIFY(world.chooseCount(QStringLiteral("10")));
    // Tapping the gift already selected keeps both selection and count: 10 still fits into 25
    // units.
    QVERIFY(world.tapCell(kGpOnly));
    QCOMPARE(panel->count(), 10);
}

void LiveGiftPanelSheetTest::comboChainsTapsWithinThreeSeconds() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(world.tapCell(kGpRose));
    QVERIFY(world.chooseCount(QStringLiteral("10")));

    // Read before the first tap because the combo id is built from the sender's id and the time of
    // that tap. The clock is manual, so the exact id can be predicted.
    const qint64 firstTapMs = world.rig.clock().nowMs();
    // The first tap goes to the send button and the next two to the combo button that took its
    // place. One second passes after each success, well inside the 3 s ring, so the three sends
    // form one combo.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(world.tapSend());
        QVERIFY(panel->comboId().has_value());
        world.rig.pass(1'000);
    }
    const QList<liverig::SeenRequest> sends = world.seen(kGpSend);
    QCOMPARE(sends.size(), 3);
    const QString comboId = QString::fromStdString(sends[0].body.value("comboId", std::string()));
    QCOMPARE(comboId, QStringLiteral("%1_%2").arg(liverig::kBob).arg(firstTapMs));
    for (const liverig::SeenRequest& send : sends) {
        QVERIFY(send.body.value("comboId", std::string()) == comboId.toStdString());
        QVERIFY(send.body.value("count", 0) == 10);
        QVERIFY(send.body.value("source", std::string()) == "balance");
    }
    // Three sends of 10 roses make 30. At 1.00 a rose they take 30.00 from bob's 1000.00, which
    // leaves 970.00.
    QCOMPARE(panel->comboCount(), 30);
    QVERIFY(panel->comboButton()->isVisible());
    QVERIFY(!panel->countButton()->isVisible());
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("970.00"));
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_gift_panel_combo"));

    // 3 s after the last success the combo ends and the count selector is back with its count.
    world.rig.pass(2'200);
    QCOMPARE(panel->comboId(), std::nullopt);
    QCOMPARE(panel->comboCount(), 0);
    QVERIFY(!panel->comboButton()->isVisible());
    QVERIFY(panel->countButton()->isVisible());
    QCOMPARE(panel->countButton()->text(), QStringLiteral("×10"));

    // The next tap starts a combo of its own.
    QVERIFY(world.tapSend());
    const QList<liverig::SeenRequest> after = world.seen(kGpSend);
    QCOMPARE(after.size(), 4);
    // The new combo takes its id from a later tap time, and its count starts again at 10 instead
    // of going on to 40.
    QVERIFY(after[3].body.value("comboId", std::string()) != comboId.toStdString());
    QCOMPARE(panel->comboCount(), 10);
}

void LiveGiftPanelSheetTest::comboAnswerAfterTheRingResumes() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(world.tapCell(kGpRose));
    QVERIFY(world.chooseCount(QStringLiteral("10")));
    QVERIFY(world.tapSend());
    // Kept to compare with the id after the late answer. The next checks depend on a combo already
    // running from this first send.
    const QString comboId = *panel->comboId();

    // The second answer takes 3.5 s: the ring runs out meanwhile and the combo ends.
    world.rig.desk().holdSendGift(3'500);
    QTest::mouseClick(panel->comboButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(panel->sending());
    // Taps during the request are dropped, not queued.
    QTest::mouseClick(panel->comboButton(), Qt::LeftButton);
    // Here the combo is over while the request is still under way, the state in which the late
    // answer must find the panel.
    QVERIFY(world.rig.settle([&] { return !panel->comboId().has_value(); }));
    QVERIFY(panel->sending());
    QVERIFY(world.rig.settle([&] { return !panel->sending(); }));
    // Two requests for three taps show that the tap made during the send was dropped.
    QCOMPARE(world.requests(kGpSend), 2);
    // The late success brings back the id it was sent with, but the counter holds only its own 10
    // roses, not 20, because the first send's count went when the ring ran out.
    QCOMPARE(panel->comboId(), comboId);
    QCOMPARE(panel->comboCount(), 10);
    QVERIFY(panel->comboButton()->isVisible());
}

void LiveGiftPanelSheetTest::comboAnswerAfterAnotherGiftWasPickedStartsNoCombo() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(world.tapCell(kGpRose));
    // Holds the answer long enough for another gift to be picked. The grid stays usable during a
    // send, so the selection may differ from the gift in the request by the time the answer
    // arrives.
    world.rig.desk().holdSendGift(1'000);
    QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(panel->sending());
    QVERIFY(world.tapCell(kGpHeart));
    QVERIFY(world.rig.settle([&] { return !panel->sending(); }));
    QCOMPARE(world.requests(kGpSend), 1);
    // The rose's combo id must not ride on the heart's next send.
    QCOMPARE(panel->comboId(), std::nullopt);
    QVERIFY(!panel->comboButton()->isVisible());
    QVERIFY(panel->sendButton()->isVisible());
}

void LiveGiftPanelSheetTest::failedComboSendShowsNoComboButton() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(world.tapCell(kGpRose));
    world.rig.knobs().refuse(world.rig.route(kGpSend), QStringLiteral("送礼太频繁"));
    // tapSend returns true here although the service refused: it reports only that the send has
    // ended. The checks below show the outcome, with the service's own text as the hint.
    QVERIFY(world.tapSend());
    QCOMPARE(panel->comboId(), std::nullopt);
    QVERIFY(!panel->comboButton()->isVisible());
    QVERIFY(panel->sendButton()->isVisible());
    QCOMPARE(panel->hint(), QStringLiteral("送礼太频繁"));
    // Nothing is tried again by the panel.
    world.rig.pass(5'000);
    QCOMPARE(world.requests(kGpSend), 1);
}

void LiveGiftPanelSheetTest::lastBackpackUnitRemovesTheEntry() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    world.click(panel->backpackTab());
    QVERIFY(world.tapCell(kGpRose));
    // Bob's five roses one by one, as one combo.
    for (int sent = 1; sent <= 4; ++sent) {
        QVERIFY(world.tapSend());
        QCOMPARE(panel->comboCount(), sent);
    }
    QCOMPARE(world.subLineOf(kGpRose), QStringLiteral("×1"));
    QVERIFY(world.tapSend());
    // The source follows the open tab: "backpack" here, "balance" in the gifts tab.
    QCOMPARE(world.seen(kGpSend).last().body.value("source", std::string()), std::string("backpack"));
    // With no units left, the cell, the selection and the combo go together. A combo button left
    // behind would offer a send of a gift bob no longer has.
    QVERIFY(!world.cellIds().contains(kGpRose));
    QCOMPARE(panel->selectedId(), std::nullopt);
    QCOMPARE(panel->comboId(), std::nullopt);
    QVERIFY(!panel->comboButton()->isVisible());
}

void LiveGiftPanelSheetTest::checksNeverReachTheService() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;

    // The panel makes three checks before a send: a gift is selected, the backpack covers the
    // count, and the room can take gifts. Each is made to fail in turn, and the request count at
    // the end covers all three.
    world.click(panel->sendButton());
    QCOMPARE(panel->hint(), QStringLiteral("请先选择礼物"));

    world.click(panel->backpackTab());
    QVERIFY(world.tapCell(kGpRose));
    // Set directly, because the menu for five roses offers only 1 and "全部 5" and could never reach
    // a count of 10.
    panel->setCount(10);
    world.click(panel->sendButton());
    QCOMPARE(panel->hint(), QStringLiteral("背包数量不足"));

    world.rig.desk().endLive(liverig::kAliceRoom, QStringLiteral("host"));
    // The viewer's controller learns of the end only after the desk has acted, so the test waits
    // for it before tapping.
    QVERIFY(world.rig.settle([&] { return !world.room->canSendGift(); }));
    // Back to a count the backpack covers, so that the ended live is the only reason left for the
    // refusal.
    panel->setCount(1);
    world.click(panel->sendButton());
    QCOMPARE(panel->hint(), QStringLiteral("主播未开播，暂时不能送礼"));
    QCOMPARE(world.requests(kGpSend), 0);
}

void LiveGiftPanelSheetTest::insufficientBalance_data() {
    QTest::addColumn<std::optional<QString>>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("no address") << std::optional<QString>() << false;
    QTest::newRow("https") << std::optional<QString>(QStringLiteral("https://pay.example.com/r")) << true;
}

void LiveGiftPanelSheetTest::insufficientBalance() {
    QFETCH(std::optional<QString>, address);
    QFETCH(bool, opens);
    GpWorld world;
    QVERIFY(world.start(QStringLiteral("carol")));
    // In cents: 100'00 is 100.00, less than the rocket costs. The balance, the address and the
    // backpack rose are all set before open(), so the panel's load already sees them.
    world.rig.desk().setCoinCents(liverig::kCarol, 100'00);
    world.rig.desk().setRechargeUrl(address);
    world.rig.desk().giveBackpack(liverig::kCarol, kGpRose, 1);
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(world.tapCell(kGpRocket));
    QVERIFY(world.tapSend());
    // The refused send leads into the recharge path, which asks the service for the address after
    // the send itself has ended. Both must be over before the outcome can be read.
    QVERIFY(world.rig.settle([&] { return !panel->recharging(); }));
    drainEvents();
    if (opens) {
        QCOMPARE(world.opener->opened(), (QList<QUrl>{QUrl(*address)}));
        QVERIFY(!world.dialog());
    } else {
        QVERIFY(world.opener->opened().isEmpty());
        QVERIFY(world.dialog());
        QCOMPARE(world.dialog()->titleLabel()->text(), QStringLiteral("余额不足"));
        QCOMPARE(world.dialog()->bodyLabel()->text(),
                 QStringLiteral("请联系客服充值，到账后重新打开礼物面板即可看到最新余额。"));
        QCOMPARE(world.dialog()->closeButton()->text(), QStringLiteral("知道了"));
        world.rig.pass(200);
        saveTestScreenshot(world.window.grab(), QStringLiteral("live_gift_panel_recharge_dialog"));
        world.click(world.dialog()->closeButton());
        QVERIFY(!world.dialog());
    }
    // The opened page or the dialog takes the place of a hint, so the same refusal is not told
    // twice.
    QCOMPARE(panel->hint(), std::nullopt);

    // The same refusal of a backpack send is only a hint.
    world.click(panel->backpackTab());
    QVERIFY(world.tapCell(kGpRose));
    world.rig.knobs().refuse(world.rig.route(kGpSend), QStringLiteral("余额不足"));
    // Taken after the first half, because that one may already have asked for the configuration.
    // An unchanged number then shows that the backpack refusal never entered the recharge path.
    const int configAsked = world.requests(kGpConfig);
    QVERIFY(world.tapSend());
    QCOMPARE(panel->hint(), QStringLiteral("余额不足"));
    QCOMPARE(world.requests(kGpConfig), configAsked);
    QVERIFY(!world.dialog());
}

void LiveGiftPanelSheetTest::rechargeLink_data() {
    QTest::addColumn<std::optional<QString>>("address");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << std::optional<QString>(QStringLiteral("https://pay.example.com/r?u=10002"))
                           << false << true;
    QTest::newRow("none") << std::optional<QString>() << false << false;
    QTest::newRow("http") << std::optional<QString>(QStringLiteral("http://pay.example.com/r")) << false
                          << false;
    QTest::newRow("script") << std::optional<QString>(QStringLiteral("javascript:alert(1)")) << false
                            << false;
    QTest::newRow("blank") << std::optional<QString>(QStringLiteral("   ")) << false << false;
    // The address would be accepted, so the failed request is the only thing that can lead to the
    // dialog in this row.
    QTest::newRow("request failed") << std::optional<QString>(QStringLiteral("https://pay.example.com/r"))
                                    << true << false;
}

void LiveGiftPanelSheetTest::rechargeLink() {
    QFETCH(std::optional<QString>, address);
    QFETCH(bool, refused);
    QFETCH(bool, opens);
    GpWorld world;
    QVERIFY(world.start());
    world.rig.desk().setRechargeUrl(address);
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    if (refused) {
        world.rig.knobs().refuse(world.rig.route(kGpConfig), QStringLiteral("配置不可用"));
    }
    // Held on the service's timers, so the link's spinner can be seen.
    world.rig.knobs().setDelay(world.rig.route(kGpConfig), 500);
    // Created before the click, so that it catches what the recharge path logs.
    LogCapture log;
    world.click(panel->rechargeButton());
    QVERIFY(panel->recharging());
    QVERIFY(panel->rechargeSpinner()->isVisible());
    QVERIFY(!panel->rechargeButton()->isVisible());
    QVERIFY(world.rig.settle([&] { return !panel->recharging(); }));
    drainEvents();
    QVERIFY(panel->rechargeButton()->isVisible());
    if (opens) {
        QCOMPARE(world.opener->opened(), (QList<QUrl>{QUrl(*address)}));
        QVERIFY(!world.dialog());
    } else {
        QVERIFY(world.opener->opened().isEmpty());
        QVERIFY(world.dialog());
        QCOMPARE(world.dialog()->titleLabel()->text(), QStringLiteral("充值"));
    }
    // One tap asks once, and since the count covers the panel's load too, opening the panel does
    // not ask for the configuration.
    QCOMPARE(world.requests(kGpConfig), 1);
    // A refused address is logged, never written out: it may carry the user's payment details.
    QCOMPARE(log.contains(QStringLiteral("recharge address refused")),
             !opens && !refused && address && !address->trimmed().isEmpty());
    // The first two conditions skip rows without any text to search for: a missing address cannot
    // be dereferenced, and an empty string would be found in any log.
    QVERIFY(!address || address->trimmed().isEmpty() || !log.contains(address->trimmed()));
}

void LiveGiftPanelSheetTest::rewardTasksAndClaim() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    // Claimable sign-in: the dot shows while the gifts tab is open too.
    QVERIFY(panel->backpackDot()->isVisible());
    world.click(panel->backpackTab());
    // The order matters below: index 0 is the watch task and index 1 the daily sign-in, for the
    // rewards and the chips alike.
    QCOMPARE(panel->rewardChips().size(), 2);
    QCOMPARE(liveRewardTitle(panel->rewards()[0]), QStringLiteral("观看 12/30 分钟"));
    QCOMPARE(liveRewardTitle(panel->rewards()[1]), QStringLiteral("每日签到"));
    QCOMPARE(panel->rewardChips()[1]->actionButton()->text(), QStringLiteral("签到"));
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_gift_panel_backpack"));

    // The watch task becomes claimable on the service; the panel does not know yet, and its chip is inert
    // while the sign-in claims.
    world.rig.desk().setWatchMinutes(liverig::kBob, 30);
    panel->refreshRewards();
    QVERIFY(world.rig.settle([&] { return panel->rewards()[0].claimable; }));
    // Keeps the sign-in claim under way while the other task is tried.
    world.rig.knobs().setDelay(world.rig.route(kGpClaim), 500);
    world.click(panel->rewardChips()[1]->actionButton());
    QCOMPARE(panel->claimingKind(), QStringLiteral("signin"));
    world.click(panel->rewardChips()[0]->actionButton());
    // Called directly as well, so that the guard in claim() is tested and not just the inert chip
    // in front of it. The single request counted below shows that neither attempt got through.
    panel->claim(panel->rewards()[0]);
    QVERIFY(world.rig.settle([&] { return !panel->claimingKind(); }));
    QCOMPARE(world.requests(kGpClaim), 1);
    QCOMPARE(panel->hint(), QStringLiteral("已领取 玫瑰 ×3，已放入背包"));
    // Bob's 5 roses plus the 3 claimed make 8, shown without leaving the tab.
    QCOMPARE(world.subLineOf(kGpRose), QStringLiteral("×8"));
    // Waited for on its own: the claim ends first, and the chip's "claimed" state comes with the
    // rewards loaded after it.
    QVERIFY(world.rig.settle([&] { return panel->rewards()[1].claimed; }));
    QCOMPARE(liveRewardAction(panel->rewards()[1]), QStringLiteral("已签到"));
    // The watch task is still claimable: the dot stays until it is claimed too.
    QVERIFY(panel->backpackDot()->isVisible());
    world.click(panel->rewardChips()[0]->actionButton());
    QVERIFY(world.rig.settle([&] { return !panel->claimingKind() && panel->rewards()[0].claimed; }));
    QCOMPARE(world.requests(kGpClaim), 2);
    QVERIFY(!panel->backpackDot()->isVisible());
}

void LiveGiftPanelSheetTest::refusedClaimShowsTheMessageAndReloads() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    world.click(panel->backpackTab());
    world.rig.desk().refuseRewardClaim(true);
    // Counted before the tap, so that the reload after the refusal can be told from the loads made
    // while opening.
    const int rewardLoads = world.requests(kGpRewards);
    world.click(panel->rewardChips()[1]->actionButton());
    QVERIFY(
        world.rig.settle([&] { return !panel->claimingKind() && world.requests(kGpRewards) > rewardLoads; }));
    // The wording is left open. It must be a readable message: present, not empty and without the
    // technical prefix of an exception.
    QVERIFY(panel->hint().has_value());
    QVERIFY(!panel->hint()->isEmpty());
    QVERIFY(!panel->hint()->startsWith(QStringLiteral("Exception: ")));
    // Still five roses, so the refused claim added nothing to the backpack.
    QCOMPARE(world.subLineOf(kGpRose), QStringLiteral("×5"));
}

void LiveGiftPanelSheetTest::olderRewardsAnswerIsDropped() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    // The first refresh's answer (watch 12 of 30) is held past the second's (watch 30 of 30, claimable).
    world.rig.knobs().holdReplies(world.rig.route(kGpRewards), {3'000});
    const int asked = world.requests(kGpRewards);
    panel->refreshRewards();
    // The first request must have reached the service before the watch minutes change. Otherwise
    // its answer could carry 30 minutes too, and dropping it or using it would look the same.
    QVERIFY(world.rig.settle([&] { return world.requests(kGpRewards) > asked; }));
    world.rig.desk().setWatchMinutes(liverig::kBob, 30);
    panel->refreshRewards();
    QVERIFY(world.rig.settle([&] { return panel->rewards()[0].claimable; }));
    // Past the 3 s hold, so the older answer has arrived by now. Had it been applied, the title
    // would be back at 12/30 and the task no longer claimable.
    world.rig.pass(4'000);
    QVERIFY(panel->rewards()[0].claimable);
    QCOMPARE(liveRewardTitle(panel->rewards()[0]), QStringLiteral("观看 30/30 分钟"));
}

void LiveGiftPanelSheetTest::balanceUnknownResumeAndOrder() {
    GpWorld world;
    QVERIFY(world.start());
    // The first refresh (the load's) is held long; the one the resume starts answers at once.
    world.rig.desk().holdBalanceAnswers({5'000, 0});
    const std::optional<LiveMoney> known = world.room->balance();
    QVERIFY(!known.has_value());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    // An unknown balance is shown as "--", not as zero, which a viewer would read as having no
    // money.
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("--"));

    world.rig.desk().setCoinCents(liverig::kBob, 1234'50);
    // The load's own request is already counted although its answer is held, so exactly one more
    // must follow: resuming asks once, and pausing asks nothing.
    const int asked = world.requests(kGpBalance);
    world.lifecycle.setState(AppLifecycle::State::paused);
    world.lifecycle.setState(AppLifecycle::State::resumed);
    QVERIFY(world.rig.settle([&] { return panel->balance().has_value(); }));
    QCOMPARE(world.requests(kGpBalance), asked + 1);
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("1234.50"));

    // The held answer of the older refresh arrives last and is dropped, whatever it carries.
    world.rig.desk().setCoinCents(liverig::kBob, 1'00);
    world.rig.pass(6'000);
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("1234.50"));
}

void LiveGiftPanelSheetTest::sendBalanceBeatsAnOlderRefresh() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("1000.00"));
    world.rig.desk().holdBalanceAnswers({3'000});
    panel->refreshBalance();
    // Lets the refresh go out before the send starts; the order in which the two were asked is
    // what the test depends on.
    drainEvents();
    QVERIFY(world.tapCell(kGpHeart));
    QVERIFY(world.tapSend());
    // The refresh is still held, so this figure comes with the send: 1000.00 less 10.00 for one
    // heart.
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("990.00"));
    // The refresh asked before the send answers last, whatever it carries, and is dropped.
    world.rig.desk().setCoinCents(liverig::kBob, 5'00);
    world.rig.pass(4'000);
    QCOMPARE(panel->balanceLabel()->text(), QStringLiteral("990.00"));
}

void LiveGiftPanelSheetTest::secondHintGetsItsFullTwoSeconds() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    panel->showHint(QStringLiteral("一"));
    // Traced from the first hint: the second comes at 1.5 s, is still there at 3.3 s, long after
    // the first one's end at 2 s, and is gone at 3.6 s, 2.1 s after it appeared. A timer left over
    // from the first hint would clear the second after only half a second.
    world.rig.pass(1'500);
    panel->showHint(QStringLiteral("二"));
    QCOMPARE(panel->hintLabel()->text(), QStringLiteral("二"));
    world.rig.pass(1'800);
    QCOMPARE(panel->hint(), QStringLiteral("二"));
    QVERIFY(panel->hintLabel()->isVisible());
    world.rig.pass(300);
    QCOMPARE(panel->hint(), std::nullopt);
    QVERIFY(!panel->hintLabel()->isVisible());
}

void LiveGiftPanelSheetTest::loadFailureOffersRetry() {
    GpWorld world;
    QVERIFY(world.start());
    // Set before open(), because the gifts are asked for while the panel loads. The refusal
    // carries no message, and the retry line shows the panel's own text.
    world.rig.knobs().refuse(world.rig.route(kGpGifts), QString());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    QVERIFY(panel->retryButton()->isVisible());
    QCOMPARE(panel->retryButton()->text(), QStringLiteral("加载礼物失败，点击重试"));
    // The tabs and the bar stay usable; the balance and the rewards were still asked for.
    world.click(panel->backpackTab());
    QCOMPARE(panel->tab(), 1);
    // The refusal was used up by the first load, so the retry succeeds without touching the knob
    // again. The backpack tab stays open, and bob's roses appear in it.
    world.click(panel->retryButton());
    QVERIFY(world.rig.settle([&] { return !panel->loading() && !panel->error(); }));
    QVERIFY(world.cellIds().contains(kGpRose));
}

void LiveGiftPanelSheetTest::aLostReplyWaitsForTheReloads_data() {
    QTest::addColumn<QString>("path"); // the request whose reply is lost
    QTest::addColumn<qint64>(
        "giftId"); // sent from the backpack tab when `backpack`; 0: the sign-in is claimed
    QTest::addColumn<bool>("backpack");
    QTest::addColumn<QString>("balance"); // the bar once the reload answered
    QTest::addColumn<QString>("roses");   // the roses' backpack line then
    // The expected values assume the service did act although its answer was lost: the heart costs
    // 10.00 of 1000.00, one of five roses is gone, or the sign-in adds three to five. A panel that
    // took the lost reply for a failure would keep showing the old figures.
    QTest::newRow("a gift from the balance") << kGpSend << kGpHeart << false << "990.00"
                                             << "×5";
    QTest::newRow("a gift from the backpack") << kGpSend << kGpRose << true << "1000.00"
                                              << "×4";
    QTest::newRow("the sign-in reward") << kGpClaim << qint64(0) << true << "1000.00"
                                        << "×8";
}

void LiveGiftPanelSheetTest::aLostReplyWaitsForTheReloads() {
    QFETCH(QString, path);
    QFETCH(qint64, giftId);
    QFETCH(bool, backpack);
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    LiveGiftPanel* panel = world.panel;
    if (backpack) {
        world.click(panel->backpackTab());
    }
    // A gift id of 0 stands for the claim row, so this follows whichever of the two operations the
    // row starts.
    const auto busy = [&] { return giftId ? panel->sending() : panel->claimingKind().has_value(); };
    // The service acts on the request and the connection drops before its answer; the backpack's reload
    // is held a while.
    world.rig.knobs().dropReplies(world.rig.route(path), -1);
    world.rig.knobs().setDelay(world.rig.route(QStringLiteral("/live/backpack")), 3'000);
    const int before = world.requests(path);
    if (giftId) {
        QVERIFY(world.tapCell(giftId));
        QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
    } else {
        QTest::mouseClick(panel->rewardChips()[1]->actionButton(), Qt::LeftButton);
    }
    QVERIFY(world.rig.settle([&] { return panel->hint() == FailureTexts::outcomeUnknown(); }));
    // The panel stays busy after the hint until the reloads have answered. Were it free at once, a
    // viewer who does not know the outcome could tap again and pay or claim twice.
    QVERIFY(busy());
    QCOMPARE(world.requests(path), before + 1);
    world.rig.knobs().setDelay(world.rig.route(QStringLiteral("/live/backpack")), 0);
    world.rig.pass(3'000);
    QVERIFY(world.rig.settle([&] { return !busy(); }));
    // The request is not repeated by the panel: after an unknown outcome it reads the state again
    // instead of sending again.
    QCOMPARE(world.requests(path), before + 1);
    QTEST(panel->balanceLabel()->text(), "balance");
    // Needed for the balance row, which is still in the gifts tab. In the other rows the backpack
    // is already open and the click changes nothing.
    world.click(panel->backpackTab());
    QTEST(world.subLineOf(kGpRose), "roses");
}

void LiveGiftPanelSheetTest::closedWhileAGiftIsSent() {
    GpWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    QVERIFY(world.tapCell(kGpRose));
    world.rig.knobs().setDelay(world.rig.route(kGpSend), 3'000);
    const int before = world.requests(kGpSend);
    QTest::mouseClick(world.panel->sendButton(), Qt::LeftButton);
    // Closing must happen with the request already at the service, or the test would cover only a
    // send that never left.
    QVERIFY(world.rig.settle([&] { return world.requests(kGpSend) == before + 1; }));
    BottomSheet::of(world.panel)->finish(std::nullopt);
    drainEvents();
    // Draining events may leave objects queued by deleteLater() alive, so their deletion is forced
    // here. Without it the panel could still exist, and the late answer would not meet a deleted
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!world.panel);
    // The task returned by showLiveGiftPanel must end with the sheet; it does not wait for the
    // send still under way.
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    // The answer comes to a closed panel: nothing of it is touched, and nothing is sent again.
    world.rig.pass(3'500);
    QCOMPARE(world.requests(kGpSend), before + 1);
    QVERIFY(!BottomSheet::showingOver(&world.window));
}

// The .moc include below is required because a Q_OBJECT class is defined in this source file;
// without it the class's meta-object code would be missing at link time.
PELORA_TEST_MAIN(LiveGiftPanelSheetTest)

#include "live_gift_panel_sheet_test.moc"

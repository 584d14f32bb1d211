// The room's red-packet views over a real controller and the live desk on the manual clock: the pendant's
// label, badge and tap, the list sheet's rows and pills, the open dialog's countdown, follow step, grab and
// outcomes by role, the detail sheet's lines and claims, and the countdown and claim-time texts.

#include "l10n/failure_texts.h"
#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_red_packet_pendant.h"
#include "screens/live/live_red_packet_sheets.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"

#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

using RpvJson = nlohmann::ordered_json;

// These paths serve two ends: rig.route() turns them into the handle that the knobs delay, refuse
// or amend, and requests() counts calls by them. A test that does both has to use the same
// constant, or it would rig one route and count another.
const QString kRpvList = QStringLiteral("/live/redpacket/list");
const QString kRpvGrab = QStringLiteral("/live/redpacket/grab");
const QString kRpvDetail = QStringLiteral("/live/redpacket/detail");
const QString kRpvFollow = QStringLiteral("/live/follow");
// The expiry written into each packet that json() builds: one hour. The longest countdown walked
// with such a packet here is about 75 s, so no test reaches expiry by moving the clock.
constexpr qint64 kRpvLongMs = 3'600'000;

// A packet as the service lists it; amounts in yuan.
struct RpvPacket {
    // The defaults describe a packet bob can grab at once: sent by carol, already open, for
    // everyone, unclaimed, with 3 of 10 shares left. Tests name just the fields that differ.
    // Designated initializers must follow the declaration order, so moving a field here breaks the
    // initializers below.
    qint64 id = 1;
    qint64 sender = liverig::kCarol;
    double total = 10;
    qint64 count = 10;
    qint64 remain = 3;
    bool followOnly = false;
    qint64 openRemainMs = 0;
    bool claimed = false;
    // Left unset, this is sent as a JSON null and not as 0, so "nothing claimed" stays distinct
    // from an amount.
    std::optional<double> myAmount;
    qint64 status = 1;

    // Only carol gets a sender name. Any other sender goes out with an empty one, which makes the
    // views fall back to the id: bob's packet is titled "用户10002 的红包". No blessing is written
    // either, so the dialog shows its default one.
    RpvJson json() const {
        return RpvJson{{"packetId", id},
                       {"senderId", sender},
                       {"senderName", sender == liverig::kCarol ? "Carol" : ""},
                       {"totalAmount", total},
                       {"totalCount", count},
                       {"remainCount", remain},
                       {"followOnly", followOnly},
                       {"status", status},
                       {"openRemainMs", openRemainMs},
                       {"expireRemainMs", kRpvLongMs},
                       {"claimedByMe", claimed},
                       {"myAmount", myAmount ? RpvJson(*myAmount) : RpvJson()}};
    }
    // Goes through the same parser as a service answer, so a dialog can be opened on a packet that
    // the room's own list doesn't hold.
    LiveRedPacket read() const { return LiveRedPacket::fromJson(json()); }
};

// Alice lives in room 1024 and bob (or alice's own host controller) is in it; a window for the views.
struct RpvWorld {
    // Declaration order matters because destruction runs backwards: the probe with its task goes
    // first, then the window with the views in it, then the rig. The views use the controller
    // obtained from the rig, so the rig has to outlive them.
    livesession::SessionRig rig;
    QWidget window;
    // A plain pointer obtained from the rig and not deleted here. It stays null in a test that
    // calls none of the start functions, as demoDetail does.
    LiveRoomController* room = nullptr;
    // Holds the task of the view opened last. Opening another view replaces the probe, and
    // isDone() tells whether closing the view has ended its task.
    std::unique_ptr<TaskProbe<void>> showing;

    // `listed`, when given, is what the room's packet list answers when bob enters.
    bool start(std::optional<QList<RpvPacket>> listed = std::nullopt) {
        // Nothing given leaves the desk's own answer in place; an empty list is an answer too, and
        // replaces it with "no packets". Each step returns false on failure, so the caller's
        // QVERIFY stops the test before it uses a half-built world.
        if (!rig.start(QStringLiteral("alice")) ||
            !rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob"))) {
            return false;
        }
        if (listed) {
            RpvJson list = RpvJson::array();
            for (const RpvPacket& packet : *listed) {
                list.push_back(packet.json());
            }
            // The answer has to be in place before enter() below, because the controller asks for
            // the list as it enters. Set later, it would miss that request.
            rig.knobs().amendResult(rig.route(kRpvList), list, 1);
        }
        room = rig.viewer(liverig::kAliceRoom);
        if (!rig.enter(room)) {
            return false;
        }
        // Waits for the packets only when some are due. With an empty list there is nothing to
        // wait for: the controller's list looks the same before and after the answer, and this
        // condition would never come true.
        if (listed && !listed->isEmpty() && !rig.settle([&] { return !room->redPackets().isEmpty(); })) {
            return false;
        }
        showWindow();
        return true;
    }
    // Gives alice's own controller without starting a live in the room. That is enough for the
    // dialog, which needs to know only that its user is the host.
    bool startHost() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        room = rig.host();
        showWindow();
        return room->isHost();
    }
    void showWindow() {
        window.resize(420, 800);
        // A dark room behind the views, as a palette: a style sheet would reach every view inside.
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x30));
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        window.show();
        drainEvents();
    }
    // A real packet of alice's in her room, sent before bob came in; bob's controller learns it on entry.
    bool startWithSent(qint64 units, qint64 count, qint64 delaySeconds, bool followOnly) {
        // The order of sign-ins decides the roles. Alice is signed in while the packet is sent, so
        // she is its sender; bob signs in afterwards, so the controller taken from the rig is his
        // and he may grab. Unlike start(), this leaves the packet on the desk, so a grab really
        // takes a share.
        if (!rig.start(QStringLiteral("alice")) ||
            !rig.startRoomAs(QStringLiteral("alice"), QStringLiteral("alice"))) {
            return false;
        }
        // Alice must be able to pay before she sends, or the send below would not come back as
        // "<ok>" and the whole start would fail.
        rig.desk().setCoinCents(liverig::kAlice, 1'000'000);
        if (rig.outcome(LiveApi::sendRedPacket(liverig::kAliceRoom, units, count, delaySeconds, followOnly,
                                               QStringLiteral("大吉大利"))) != u"<ok>" ||
            !rig.live.signIn(QStringLiteral("bob"))) {
            return false;
        }
        room = rig.viewer(liverig::kAliceRoom);
        if (!rig.enter(room) || !rig.settle([&] { return !room->redPackets().isEmpty(); })) {
            return false;
        }
        showWindow();
        return true;
    }
    // Reads the controller's list anew at each call, so a test sees the packet after a grab or a
    // reload. On an empty list value(0) gives a default packet instead of asserting, which is why
    // the start functions wait for the list first.
    LiveRedPacket first() const { return room->redPackets().value(0); }

    // Opens the dialog and ends its entrance.
    LiveRedPacketOpenDialog* openDialog(const LiveRedPacket& packet) {
        // The probe keeps the task alive while the dialog is up. The events are drained before the
        // dialog is looked for over the window; the result is null when none came up, and callers
        // check that before using it.
        showing = std::make_unique<TaskProbe<void>>(showLiveRedPacketDialog(&window, room, packet));
        drainEvents();
        LiveRedPacketOpenDialog* dialog = LiveRedPacketOpenDialog::showingOver(&window);
        if (dialog && dialog->isEntering()) {
            // Setting the animation to its full length ends it at once, without waiting in real
            // time. After that the buttons are in their final place for the clicks that follow.
            dialog->entrance()->setCurrentTime(LiveRedPacketOpenDialog::entranceMs);
            drainEvents();
        }
        return dialog;
    }
    // The sheet's content sits inside a generic BottomSheet, so it is searched for as a child of
    // the one over the window. Null means that no sheet came up or that another kind did.
    LiveRedPacketListSheet* openList() {
        showing = std::make_unique<TaskProbe<void>>(showLiveRedPacketListSheet(&window, room));
        drainEvents();
        BottomSheet* sheet = BottomSheet::showingOver(&window);
        return sheet ? sheet->findChild<LiveRedPacketListSheet*>() : nullptr;
    }
    // Takes only an id, no controller: the detail sheet loads the packet itself, so this works
    // without a room. A refused load ends the loading as well and still returns the sheet, with
    // error() set. Null means that no such sheet came up or that it never stopped loading.
    LiveRedPacketDetailSheet* openDetail(qint64 packetId) {
        showing = std::make_unique<TaskProbe<void>>(showLiveRedPacketDetailSheet(&window, packetId));
        drainEvents();
        BottomSheet* sheet = BottomSheet::showingOver(&window);
        LiveRedPacketDetailSheet* detail = sheet ? sheet->findChild<LiveRedPacketDetailSheet*>() : nullptr;
        if (detail && !rig.settle([&] { return !detail->isLoading(); })) {
            return nullptr;
        }
        return detail;
    }
    // Moves the clock by whole seconds, one timer tick at a time.
    void seconds(int n) {
        for (int i = 0; i < n; ++i) {
            rig.clock().advance(1000);
            drainEvents();
        }
    }
    int requests(const QString& path) { return rig.requests(path); }
};

// Sets TZ for the life of the object.
class RpvZone {
public:
    explicit RpvZone(const char* zone)
        : m_previous(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; setting the variable alone may leave the earlier zone
        // in use. The destructor needs the same call after restoring it.
        tzset();
    }
    ~RpvZone() {
        // qgetenv gives an empty array for a variable that was not set, and in that case TZ is
        // removed again instead of being set to an empty string.
        if (m_previous.isEmpty()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", m_previous);
        }
        tzset();
    }

private:
    QByteArray m_previous;
};

// Folds a pill's text and its accent into one string, so a single comparison checks both: an
// accented "抢" reads "抢!", a plain "查看" stays as it is.
QStringList rpvPills(const LiveRedPacketListSheet* sheet) {
    QStringList pills;
    for (const LiveRedPacketListSheet::Row& row : sheet->rows()) {
        pills.append(row.pill + (row.pillAccent ? QStringLiteral("!") : QString()));
    }
    return pills;
}

} // namespace

// Lets RpvPacket travel through a test data column. The macro has to stand outside any namespace
// and after the full definition of the type.
Q_DECLARE_METATYPE(RpvPacket)

class LiveRedPacketViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the slot with the _data suffix first and then the test of the same name once
    // per row. The two names must stay in step: a data slot whose name no longer matches leaves
    // QFETCH without its columns.
    void countdownText_data();
    void countdownText();
    void claimTimeInTheLocalZone_data();
    void claimTimeInTheLocalZone();
    void pendantByPackets_data();
    void pendantByPackets();
    void pendantAndListCountDown();
    void listRowsAndEmpty();
    void listRowOpensTheDialog();
    void dialogCountsDownToTheGrabButton();
    void dialogByRole_data();
    void dialogByRole();
    void followOnlyBeforeOpening();
    void refusedFollowShowsNothing();
    void followOnlyGrabFollowsThenGrabs();
    void grabIsSingleFlight();
    void aLostGrabReplyWaitsForTheReloads();
    void grabOutcomes_data();
    void grabOutcomes();
    void claimedPacketOpensOnItsResult();
    void detailLines_data();
    void detailLines();
    void detailClaims();
    void bestShareOnlyOnceFinished_data();
    void bestShareOnlyOnceFinished();
    void detailFailure_data();
    void detailFailure();
    void demoDetail();
};

// Whole seconds are rounded down and minutes are never carried into hours. 3'725'000 ms is 3725 s,
// 62 times 60 plus 5, so "62:05"; 59'999 ms is still "00:59". Anything below zero counts as zero,
// which a countdown meets when its opening has just passed.
void LiveRedPacketViewsTest::countdownText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("75 s") << qint64(75'000) << QStringLiteral("01:15");
    QTest::newRow("0.7 s") << qint64(700) << QStringLiteral("00:00");
    QTest::newRow("an hour and more") << qint64(3'725'000) << QStringLiteral("62:05");
    QTest::newRow("three-digit minutes") << qint64(6'005'000) << QStringLiteral("100:05");
    QTest::newRow("just under a minute") << qint64(59'999) << QStringLiteral("00:59");
    QTest::newRow("negative") << qint64(-5'000) << QStringLiteral("00:00");
}

void LiveRedPacketViewsTest::countdownText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(liveRedPacketMmss(ms), text);
}

// Expected times are for a zone 8 hours ahead of UTC. 05:05:09Z gives 13:05:09; 05:05:09+02:00 is
// 03:05:09Z and gives 11:05:09. A time without a zone is taken as local already and not shifted.
// Fractions are dropped, and past midnight only the time of day shows, not the date.
void LiveRedPacketViewsTest::claimTimeInTheLocalZone_data() {
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTC") << QStringLiteral("2024-05-06T05:05:09Z") << QStringLiteral("13:05:09");
    QTest::newRow("offset") << QStringLiteral("2024-05-06T05:05:09+02:00") << QStringLiteral("11:05:09");
    QTest::newRow("no zone, as written")
        << QStringLiteral("2024-05-06T05:05:09") << QStringLiteral("05:05:09");
    QTest::newRow("UTC crossing midnight")
        << QStringLiteral("2024-05-06T20:00:01.5Z") << QStringLiteral("04:00:01");
}

void LiveRedPacketViewsTest::claimTimeInTheLocalZone() {
    QFETCH(QString, wire);
    QFETCH(QString, shown);
    // Fixed before the time is parsed and formatted, so the expected texts hold whatever zone the
    // machine is in.
    const RpvZone zone("Asia/Shanghai");
    const LiveRedPacketClaim claim = LiveRedPacketClaim::fromJson(RpvJson{{"claimTime", wire.toStdString()}});
    QVERIFY(claim.claimTime.has_value());
    QCOMPARE(liveRedPacketClaimTime(*claim.claimTime), shown);
}

// The tap depends on how many packets there are in all, the badge on how many are unclaimed. With
// one claimed and one open, the list opens but a single unclaimed packet gives no badge; three
// unclaimed give 3. A packet that can be grabbed now decides the label even when one still
// counting down comes first in the list.
void LiveRedPacketViewsTest::pendantByPackets_data() {
    QTest::addColumn<QList<RpvPacket>>("packets");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("badge"); // 0: none
    QTest::addColumn<bool>("opensList");
    RpvPacket claimedA{.id = 1, .claimed = true, .myAmount = 2.5};
    RpvPacket claimedB{.id = 2, .claimed = true, .myAmount = 1};
    RpvPacket open{.id = 3};
    RpvPacket later{.id = 4, .openRemainMs = 120'000};
    RpvPacket own{.id = 5, .sender = liverig::kBob};
    QTest::newRow("all claimed") << QList<RpvPacket>{claimedA, claimedB} << QStringLiteral("已领取") << 0
                                 << true;
    QTest::newRow("two, one claimed")
        << QList<RpvPacket>{claimedA, open} << QStringLiteral("抢红包") << 0 << true;
    QTest::newRow("one open") << QList<RpvPacket>{open} << QStringLiteral("抢红包") << 0 << false;
    QTest::newRow("three pending") << QList<RpvPacket>{later, open, own} << QStringLiteral("抢红包") << 3
                                   << true;
    QTest::newRow("own, open") << QList<RpvPacket>{own} << QStringLiteral("红包") << 0 << false;
    QTest::newRow("one counting down") << QList<RpvPacket>{later} << QStringLiteral("02:00") << 0 << false;
}

void LiveRedPacketViewsTest::pendantByPackets() {
    QFETCH(QList<RpvPacket>, packets);
    QFETCH(QString, label);
    QFETCH(int, badge);
    QFETCH(bool, opensList);
    RpvWorld world;
    QVERIFY(world.start(packets));
    // A stack object with a parent: declared after world, it is destroyed first and takes itself
    // off the window's children. Declared the other way round, the window would try to delete it.
    LiveRedPacketPendant pendant(world.room, &world.window);
    pendant.show();
    drainEvents();
    QVERIFY(pendant.isVisible());
    QVERIFY(pendant.isTicking());
    QCOMPARE(pendant.label(), label);
    QCOMPARE(pendant.badge().value_or(0), badge);

    QList<qint64> packetTaps;
    int listTaps = 0;
    connect(&pendant, &LiveRedPacketPendant::openPacket, this,
            [&](const LiveRedPacket& packet) { packetTaps.append(packet.packetId); });
    connect(&pendant, &LiveRedPacketPendant::openList, this, [&] { ++listTaps; });
    // One tap must send exactly one of the two signals, so both counts are checked. Rows that
    // expect the dialog hold a single packet, which is why first() names the one tapped.
    QTest::mouseClick(&pendant, Qt::LeftButton);
    QCOMPARE(listTaps, opensList ? 1 : 0);
    QCOMPARE(packetTaps, opensList ? QList<qint64>{} : QList<qint64>{packets.first().id});
    if (badge > 0) {
        saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_pendant"));
    }
    // Inactive (the room screen's other phases), it hides and its timer stops.
    pendant.setActive(false);
    QVERIFY(!pendant.isVisible());
    QVERIFY(!pendant.isTicking());
}

void LiveRedPacketViewsTest::pendantAndListCountDown() {
    RpvWorld world;
    QVERIFY(world.start(QList<RpvPacket>{{.id = 7, .openRemainMs = 76'000}}));
    // The list was read a few clock steps ago: bring the packet to exactly 75 s before its opening.
    world.rig.clock().advance(world.first().openRemainMs() - 75'000);
    LiveRedPacketPendant pendant(world.room, &world.window);
    pendant.show();
    LiveRedPacketListSheet* sheet = world.openList();
    QVERIFY(sheet);
    QCOMPARE(pendant.label(), QStringLiteral("01:15"));
    QCOMPARE(rpvPills(sheet), QStringList{QStringLiteral("01:15 后开抢")});
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_list_countdown"));

    // Both follow the clock on their own timers.
    world.seconds(1);
    QCOMPARE(pendant.label(), QStringLiteral("01:14"));
    QCOMPARE(rpvPills(sheet), QStringList{QStringLiteral("01:14 后开抢")});
    // From 74 s left, 73 steps lead to the last second, "00:01". One more reaches zero, where the
    // pendant and the pill both turn from a countdown into the offer to grab, the pill now
    // accented.
    world.seconds(73);
    QCOMPARE(pendant.label(), QStringLiteral("00:01"));
    world.seconds(1);
    QCOMPARE(pendant.label(), QStringLiteral("抢红包"));
    QCOMPARE(rpvPills(sheet), QStringList{QStringLiteral("抢!")});
}

void LiveRedPacketViewsTest::listRowsAndEmpty() {
    {
        // In a scope of its own, so this world with its rig and window is gone before the second
        // one is built.
        RpvWorld world;
        QVERIFY(world.start(QList<RpvPacket>{{.id = 1, .remain = 3, .followOnly = true},
                                             {.id = 2, .sender = liverig::kBob, .total = 5.5},
                                             {.id = 3, .claimed = true, .myAmount = 2.5},
                                             {.id = 4, .openRemainMs = 30'000}}));
        LiveRedPacketListSheet* sheet = world.openList();
        QVERIFY(sheet);
        QCOMPARE(sheet->title(), QStringLiteral("直播间红包（4）"));
        QVERIFY(!sheet->emptyLabel()->isVisibleTo(sheet));
        // Grabbable first (by opening time), then bob's own, then the claimed one.
        QStringList lines;
        QStringList titles;
        for (const LiveRedPacketListSheet::Row& row : sheet->rows()) {
            lines.append(row.line);
            titles.append(row.title);
        }
        // The packets arrive as 1, 2, 3, 4 and are shown as 1, 4, 2, 3. Whole amounts have no
        // decimals, others have two: "10 元" but "5.50 元". Rows two and four read the same here,
        // and it is their pills further down that tell packet 4 from packet 3.
        QCOMPARE(
            lines,
            (QStringList{QStringLiteral("10 元 · 剩 3/10 个 · 仅粉丝"), QStringLiteral("10 元 · 剩 3/10 个"),
                         QStringLiteral("5.50 元 · 剩 3/10 个"), QStringLiteral("10 元 · 剩 3/10 个")}));
        QCOMPARE(titles.first(), QStringLiteral("Carol 的红包"));
        QCOMPARE(titles.at(2), QStringLiteral("用户10002 的红包"));
        QCOMPARE(rpvPills(sheet).first(), QStringLiteral("抢!"));
        // Only the ending is compared: how much of the 30 s is left depends on the clock steps
        // spent on entering the room.
        QVERIFY(rpvPills(sheet).at(1).endsWith(QStringLiteral(" 后开抢")));
        QCOMPARE(rpvPills(sheet).mid(2),
                 (QStringList{QStringLiteral("查看"), QStringLiteral("已领 2.50 元")}));
        QCOMPARE(sheet->rowWidgets().size(), 4);
        saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_list"));
    }
    RpvWorld empty;
    QVERIFY(empty.start(QList<RpvPacket>{}));
    LiveRedPacketListSheet* sheet = empty.openList();
    QVERIFY(sheet);
    QCOMPARE(sheet->title(), QStringLiteral("直播间红包（0）"));
    // isVisibleTo asks whether the label would show inside the sheet, whatever the state of the
    // windows above it. The other visibility checks on parts of a view work the same way.
    QVERIFY(sheet->emptyLabel()->isVisibleTo(sheet));
    QCOMPARE(sheet->emptyLabel()->text(), QStringLiteral("红包都被抢完了"));
    QVERIFY(sheet->rowWidgets().isEmpty());
}

void LiveRedPacketViewsTest::listRowOpensTheDialog() {
    RpvWorld world;
    QVERIFY(world.start(QList<RpvPacket>{{.id = 1}, {.id = 2, .openRemainMs = 60'000}}));
    LiveRedPacketListSheet* sheet = world.openList();
    QVERIFY(sheet);
    // The row widgets follow the sorted order of the rows. Packet 1 is open already and comes
    // first, so index 1 is packet 2, which opens in a minute.
    QTest::mouseClick(sheet->rowWidgets().at(1), Qt::LeftButton);
    drainEvents();
    LiveRedPacketOpenDialog* dialog = LiveRedPacketOpenDialog::showingOver(&world.window);
    QVERIFY(dialog);
    QCOMPARE(dialog->packet().packetId, 2);
    // The sheet stays under the dialog.
    QVERIFY(BottomSheet::showingOver(&world.window));
}

void LiveRedPacketViewsTest::dialogCountsDownToTheGrabButton() {
    RpvWorld world;
    // Three shares of a 10 元 packet, opening in 60 s. The packet is really on the desk, so this
    // test can follow it from the countdown through the grab to the detail.
    QVERIFY(world.startWithSent(10, 3, 60, false));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    QCOMPARE(dialog->senderLine(), QStringLiteral("Nick alice 的红包"));
    QCOMPARE(dialog->blessingText(), QStringLiteral("大吉大利"));
    QCOMPARE(dialog->infoLine(), QStringLiteral("10 元 · 3 个"));
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Countdown);
    // Worked out from the time left at this moment and not written as "01:00", because entering
    // the room has already moved the clock.
    QCOMPARE(dialog->bigText(), liveRedPacketMmss(world.first().openRemainMs()));
    QCOMPARE(dialog->smallText(), QStringLiteral("后开抢，别走开"));
    QVERIFY(!dialog->grabButton()->isVisibleTo(dialog));
    QVERIFY(!dialog->followButton()->isVisibleTo(dialog));
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_dialog_countdown"));

    // To the millisecond of the opening the countdown stays; within a second after it "開" is there.
    world.rig.clock().advance(world.first().openRemainMs() - 1);
    drainEvents();
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Countdown);
    world.seconds(1);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::GrabButton);
    QVERIFY(dialog->grabButton()->isVisibleTo(dialog));
    QCOMPARE(dialog->grabButton()->text(), QStringLiteral("開"));
    QCOMPARE(dialog->smallText(), QString());

    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    // The answer comes through the rig's service, so the result is awaited and not expected right
    // after the click.
    QVERIFY(world.rig.settle([&] { return dialog->result().has_value(); }));
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Result);
    // Only the sign and the unit are checked, since this test sets no amount for the share. Where
    // the amount is rigged, in grabOutcomes, the whole text is compared.
    QVERIFY(dialog->bigText().startsWith(u'+'));
    QVERIFY(dialog->bigText().endsWith(QStringLiteral(" 元")));
    QCOMPARE(dialog->smallText(), QStringLiteral("已存入余额"));
    // The header follows the packet as the grab answered it.
    QCOMPARE(dialog->packet().remainCount, 2);
    // The grab must reach the controller's own list as well as the packet in the dialog. Otherwise
    // the pendant and the list sheet would go on offering a packet bob has claimed.
    QVERIFY(world.room->redPacketById(dialog->packet().packetId)->claimedByMe);
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_dialog_result"));

    // The detail link opens the detail above the dialog, which stays.
    QTest::mouseClick(dialog->detailLink(), Qt::LeftButton);
    drainEvents();
    QVERIFY(BottomSheet::showingOver(&world.window));
    QVERIFY(LiveRedPacketOpenDialog::showingOver(&world.window));
}

void LiveRedPacketViewsTest::dialogByRole_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<qint64>("openRemainMs");
    QTest::addColumn<QString>("big");
    QTest::addColumn<QString>("small");
    const QString hostText = QStringLiteral("主播不参与抢红包，红包留给观众");
    const QString ownText = QStringLiteral("自己发的红包不能抢，留给观众吧");
    QTest::newRow("host, before opening")
        << true << liverig::kCarol << qint64(75'000) << QStringLiteral("01:15 后开抢") << hostText;
    QTest::newRow("host, open") << true << liverig::kCarol << qint64(0) << QStringLiteral("已开抢，剩余 3 个")
                                << hostText;
    QTest::newRow("own, open") << false << liverig::kBob << qint64(0) << QStringLiteral("已开抢，剩余 3 个")
                               << ownText;
    QTest::newRow("own, before opening")
        << false << liverig::kBob << qint64(75'000) << QStringLiteral("01:15 后开抢") << ownText;
}

// The role comes before the packet's state: neither the host nor the sender may grab, so the body
// is NotForMe before and after the opening and only the big text changes. Being for followers only
// adds a note to the info line; it brings no follow button here.
void LiveRedPacketViewsTest::dialogByRole() {
    QFETCH(bool, host);
    QFETCH(qint64, sender);
    QFETCH(qint64, openRemainMs);
    QFETCH(QString, big);
    QFETCH(QString, small);
    RpvWorld world;
    QVERIFY(host ? world.startHost() : world.start(QList<RpvPacket>{}));
    // The packet is given straight to the dialog and is in no list of the room. It is made after
    // the world has started, so no clock step of the setup comes off its 75 s, and "01:15" can be
    // compared exactly.
    LiveRedPacketOpenDialog* dialog = world.openDialog(
        RpvPacket{.sender = sender, .followOnly = true, .openRemainMs = openRemainMs}.read());
    QVERIFY(dialog);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::NotForMe);
    QCOMPARE(dialog->bigText(), big);
    QCOMPARE(dialog->smallText(), small);
    QCOMPARE(dialog->infoLine(), QStringLiteral("10 元 · 10 个 · 仅粉丝可抢"));
    QCOMPARE(dialog->blessingText(), QStringLiteral("恭喜发财，大吉大利"));
    QVERIFY(!dialog->grabButton()->isVisibleTo(dialog));
    QVERIFY(!dialog->followButton()->isVisibleTo(dialog));
}

void LiveRedPacketViewsTest::followOnlyBeforeOpening() {
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 60, true));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    QCOMPARE(dialog->smallText(), QStringLiteral("后开抢，先关注主播才能抢哦"));
    QVERIFY(dialog->followButton()->isVisibleTo(dialog));
    QCOMPARE(dialog->followButton()->text(), QStringLiteral("关注主播"));

    // Held on the service: the button is off while the controller's follow runs, and a second press sends
    // nothing more.
    world.rig.knobs().setDelay(world.rig.route(kRpvFollow), 800);
    QTest::mouseClick(dialog->followButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(!dialog->followButton()->isEnabled());
    QTest::mouseClick(dialog->followButton(), Qt::LeftButton);
    // Both conditions are needed: the follow has to be known to the controller and its call has to
    // be over before the texts and the button are compared.
    QVERIFY(world.rig.settle([&] { return world.room->isFollowing() && !world.room->followBusy(); }));
    QCOMPARE(world.requests(kRpvFollow), 1);
    QCOMPARE(dialog->smallText(), QStringLiteral("后开抢，别走开"));
    QVERIFY(!dialog->followButton()->isVisibleTo(dialog));

    // Open and following: plain "開", no note about following.
    world.rig.clock().advance(world.first().openRemainMs());
    // The packet is open once the line above has used up its remaining time. This further second
    // gives the dialog's timer a tick on which to notice it.
    world.seconds(1);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::GrabButton);
    QCOMPARE(dialog->smallText(), QString());
}

void LiveRedPacketViewsTest::refusedFollowShowsNothing() {
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 60, true));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    world.rig.knobs().refuse(world.rig.route(kRpvFollow), QStringLiteral("关注太频繁"));
    QTest::mouseClick(dialog->followButton(), Qt::LeftButton);
    // followBusy() is false before the request goes out as well, so waiting for it alone could end
    // too early. The request count shows that the follow was really sent and refused.
    QVERIFY(world.rig.settle([&] { return world.requests(kRpvFollow) == 1 && !world.room->followBusy(); }));
    drainEvents();
    QVERIFY(!world.room->isFollowing());
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Countdown);
    QCOMPARE(dialog->messageText(), QString());
    QCOMPARE(dialog->smallText(), QStringLiteral("后开抢，先关注主播才能抢哦"));
    QVERIFY(dialog->followButton()->isVisibleTo(dialog));
    // The button has to be usable again after the refusal, since pressing it once more is how the
    // user retries the follow.
    QVERIFY(dialog->followButton()->isEnabled());
}

// For someone who doesn't follow yet, one press on "開" sends two requests, the follow and then the
// grab. The desk's follower list is checked as well, so the follow has to have reached the service
// and not just the dialog.
void LiveRedPacketViewsTest::followOnlyGrabFollowsThenGrabs() {
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, true));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::GrabButton);
    QCOMPARE(dialog->smallText(), QStringLiteral("打开即自动关注主播"));
    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return dialog->result().has_value(); }));
    QCOMPARE(world.requests(kRpvFollow), 1);
    QCOMPARE(world.requests(kRpvGrab), 1);
    QVERIFY(world.rig.desk().room(liverig::kAliceRoom)->followers.contains(liverig::kBob));
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Result);
    QCOMPARE(dialog->smallText(), QStringLiteral("已存入余额"));
}

void LiveRedPacketViewsTest::grabIsSingleFlight() {
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    // Holds the answer for a second, so the second press and the direct call below both fall
    // inside the running grab.
    world.rig.knobs().setDelay(world.rig.route(kRpvGrab), 1000);
    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(dialog->isGrabbing());
    QCOMPARE(dialog->grabButton()->text(), QString());
    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    // Calling grab() directly goes round the button, so the guard has to be in the dialog's own
    // method and not only in a disabled button.
    runTask(dialog->grab());
    QVERIFY(world.rig.settle([&] { return !dialog->isGrabbing(); }));
    QCOMPARE(world.requests(kRpvGrab), 1);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Result);
}

// When the grab's answer is lost, the client can't know whether it got a share. The controller
// reads its state again, and the dialog stays in its grabbing state until that is done; only then
// does it say that the outcome is unknown, with the balance and packet already up to date.
void LiveRedPacketViewsTest::aLostGrabReplyWaitsForTheReloads() {
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    QCOMPARE(world.first().remainCount, qint64(3));
    const std::optional<LiveMoney> before = world.room->balance();
    // The service hands bob his share and the connection drops before its answer; the packet list that
    // follows is held a while.
    world.rig.knobs().dropReplies(world.rig.route(kRpvGrab), -1);
    world.rig.knobs().setDelay(world.rig.route(kRpvList), 3'000);
    // Entering the room has already asked for the list, so the reload shows as a rise above this
    // count and not as a first request.
    const int lists = world.requests(kRpvList);
    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return world.requests(kRpvList) > lists; }));
    QVERIFY(dialog->isGrabbing());
    // Later list requests are answered without a wait. The one already under way keeps its delay
    // of 3 s, which the next line lets pass.
    world.rig.knobs().setDelay(world.rig.route(kRpvList), 0);
    world.rig.pass(3'000);
    QVERIFY(world.rig.settle([&] { return !dialog->isGrabbing(); }));
    // The grab isn't sent again by itself: the first one may have counted, as it did here.
    QCOMPARE(world.requests(kRpvGrab), 1);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Message);
    QCOMPARE(dialog->messageText(), FailureTexts::outcomeUnknown());
    // The balance and the packet as the service has them after the share went to bob.
    QVERIFY(world.room->balance().has_value());
    // Comparing optionals also holds when no balance was known before the grab, since an empty
    // optional differs from a filled one. The check above makes sure that there is an amount now.
    QVERIFY(world.room->balance() != before);
    QVERIFY(world.room->balance()->cents > 0);
    QCOMPARE(world.first().remainCount, qint64(2));
}

void LiveRedPacketViewsTest::grabOutcomes_data() {
    QTest::addColumn<QString>("amend");   // the grab's answer, amended (JSON); empty: refused
    QTest::addColumn<QString>("refusal"); // the refusal's message
    QTest::addColumn<int>("body");
    QTest::addColumn<QString>("message");
    // The shared part of the amended answers: no packet in them, so what the dialog shows has to
    // come from the code, the message and the amount.
    const RpvJson noPacket{{"packet", nullptr}};
    RpvJson notOpen = noPacket;
    notOpen.update(
        RpvJson{{"success", false}, {"code", "not_open"}, {"message", "红包尚未开启"}, {"amount", 0}});
    RpvJson follow = noPacket;
    follow.update(
        RpvJson{{"success", false}, {"code", "follow_required"}, {"message", "请先关注"}, {"amount", 0}});
    RpvJson other = noPacket;
    other.update(
        RpvJson{{"success", false}, {"code", "limit"}, {"message", "今日领取次数已达上限"}, {"amount", 0}});
    RpvJson claimed = noPacket;
    claimed.update(
        RpvJson{{"success", false}, {"code", "claimed"}, {"message", "您已领取过该红包"}, {"amount", 2.5}});
    RpvJson longRefusal = noPacket;
    longRefusal.update(RpvJson{{"success", false}, {"code", "x"}, {"message", std::string(20'000, 'a')}});
    // The bodies are carried as plain ints, so their column needs no metatype for the enum; the
    // test casts the dialog's body the same way before comparing.
    const int grab = int(LiveRedPacketOpenDialog::Body::GrabButton);
    const int message = int(LiveRedPacketOpenDialog::Body::Message);
    QTest::newRow("not_open: back, no message")
        << QString::fromStdString(notOpen.dump()) << QString() << grab << QString();
    QTest::newRow("follow_required: back, no message")
        << QString::fromStdString(follow.dump()) << QString() << grab << QString();
    QTest::newRow("another code: its message") << QString::fromStdString(other.dump()) << QString() << message
                                               << QStringLiteral("今日领取次数已达上限");
    // Though success is false, this answer carries the share bob got earlier. It is shown as a
    // result, "+2.50 元", and not as an error.
    QTest::newRow("claimed: a success") << QString::fromStdString(claimed.dump()) << QString()
                                        << int(LiveRedPacketOpenDialog::Body::Result) << QString();
    // A service message may be of any length. Of these 20'000 characters the first 500 are kept
    // and "…" is added, so a long text can't stretch the dialog.
    QTest::newRow("long refusal: cut") << QString::fromStdString(longRefusal.dump()) << QString() << message
                                       << QString(500, u'a') + QStringLiteral("…");
    // The leading "Exception: " is taken off and only the rest is shown.
    QTest::newRow("refused: the service's text") << QString() << QStringLiteral("Exception: 红包服务繁忙")
                                                 << message << QStringLiteral("红包服务繁忙");
    QTest::newRow("refused without text: the fallback")
        << QString() << QString() << message << QStringLiteral("抢红包失败");
}

void LiveRedPacketViewsTest::grabOutcomes() {
    QFETCH(QString, amend);
    QFETCH(QString, refusal);
    QFETCH(int, body);
    QFETCH(QString, message);
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    LiveRedPacketOpenDialog* dialog = world.openDialog(world.first());
    QVERIFY(dialog);
    // Two kinds of failure: a refusal makes the call itself fail, with the given text or none,
    // while an amended answer is a call that succeeds and says in its body what went wrong.
    if (amend.isEmpty()) {
        world.rig.knobs().refuse(world.rig.route(kRpvGrab), refusal);
    } else {
        world.rig.knobs().amendResult(world.rig.route(kRpvGrab), RpvJson::parse(amend.toStdString()), 1);
    }
    QTest::mouseClick(dialog->grabButton(), Qt::LeftButton);
    // A result is set for failures too, so it marks the end of an attempt and not a win. Waiting
    // for isGrabbing() as well makes sure that the body compared next is the final one.
    QVERIFY(world.rig.settle([&] { return dialog->result().has_value() && !dialog->isGrabbing(); }));
    QCOMPARE(int(dialog->body()), body);
    QCOMPARE(dialog->messageText(), message);
    if (body == int(LiveRedPacketOpenDialog::Body::Message)) {
        // The grab button is gone: closing and opening again is the retry.
        QVERIFY(!dialog->grabButton()->isVisibleTo(dialog));
        QCOMPARE(dialog->bigText(), QString());
    }
    if (body == int(LiveRedPacketOpenDialog::Body::Result)) {
        QCOMPARE(dialog->bigText(), QStringLiteral("+2.50 元"));
    }
}

void LiveRedPacketViewsTest::claimedPacketOpensOnItsResult() {
    RpvWorld world;
    QVERIFY(world.start(QList<RpvPacket>{}));
    LiveRedPacketOpenDialog* dialog = world.openDialog(RpvPacket{.claimed = true, .myAmount = 2.5}.read());
    QVERIFY(dialog);
    QCOMPARE(dialog->body(), LiveRedPacketOpenDialog::Body::Result);
    QCOMPARE(dialog->bigText(), QStringLiteral("+2.50 元"));
    QCOMPARE(dialog->smallText(), QStringLiteral("已存入余额"));
    // Time passes over several timer ticks to show that none of them starts a grab for a packet
    // that is claimed already.
    world.seconds(2);
    QCOMPARE(world.requests(kRpvGrab), 0);
    // Closing ends the dialog's task.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(world.showing->isDone());
}

// The number taken is the total count less what remains: with 10 shares and 3 left, "7/10". Status
// 2 reads as all taken and 3 as ended with the rest refunded. A packet not yet open shows its
// countdown instead, rounded down: 75'500 ms gives "01:15".
void LiveRedPacketViewsTest::detailLines_data() {
    QTest::addColumn<RpvPacket>("packet");
    QTest::addColumn<QString>("summary");
    QTest::newRow("grabbing") << RpvPacket{.remain = 3} << QStringLiteral("已领 7/10 个 · 共 10 元 · 抢夺中");
    QTest::newRow("all taken") << RpvPacket{.total = 5.5, .remain = 0, .status = 2}
                               << QStringLiteral("已领 10/10 个 · 共 5.50 元 · 已领完");
    QTest::newRow("ended") << RpvPacket{.remain = 4, .status = 3}
                           << QStringLiteral("已领 6/10 个 · 共 10 元 · 已结束，剩余金额已退回");
    QTest::newRow("not open yet") << RpvPacket{.remain = 10, .openRemainMs = 75'500}
                                  << QStringLiteral("已领 0/10 个 · 共 10 元 · 01:15 后开抢");
}

void LiveRedPacketViewsTest::detailLines() {
    QFETCH(RpvPacket, packet);
    QFETCH(QString, summary);
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    // The id asked for is that of alice's real packet, but the answer is replaced by one from
    // carol. The title "Carol 的红包" therefore shows that the sheet takes its texts from the detail
    // answer and not from the room's list.
    world.rig.knobs().amendResult(world.rig.route(kRpvDetail),
                                  RpvJson{{"packet", packet.json()}, {"claims", RpvJson::array()}}, 1);
    LiveRedPacketDetailSheet* sheet = world.openDetail(world.first().packetId);
    QVERIFY(sheet);
    QVERIFY(!sheet->error());
    QCOMPARE(sheet->title(), QStringLiteral("Carol 的红包"));
    QCOMPARE(sheet->summary(), summary);
    QCOMPARE(sheet->emptyText(), QStringLiteral("还没有人领取"));
    QVERIFY(sheet->claimRows().isEmpty());
}

void LiveRedPacketViewsTest::detailClaims() {
    const RpvZone zone("Asia/Shanghai");
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    // Each claim has its own edge: the first is complete, the second has an empty name and no
    // time, the third has a 300-character name, a time without a zone and a string where a boolean
    // belongs.
    const RpvJson claims = RpvJson::array(
        {RpvJson{{"playerId", liverig::kBob},
                 {"nickName", "Bob"},
                 {"amount", 5},
                 {"claimTime", "2024-05-06T05:05:09Z"},
                 {"isBest", true}},
         RpvJson{{"playerId", liverig::kCarol}, {"nickName", ""}, {"amount", 2.5}, {"isBest", false}},
         RpvJson{{"playerId", liverig::kErin},
                 {"nickName", std::string(300, 'n')},
                 {"amount", 2.5},
                 {"claimTime", "2024-05-06T07:08:09"},
                 {"isBest", "true"}}});
    world.rig.knobs().amendResult(
        world.rig.route(kRpvDetail),
        RpvJson{{"packet", RpvPacket{.remain = 0, .status = 2}.json()}, {"claims", claims}}, 1);
    LiveRedPacketDetailSheet* sheet = world.openDetail(world.first().packetId);
    QVERIFY(sheet);
    QCOMPARE(sheet->emptyText(), QString());
    const QList<LiveRedPacketDetailSheet::ClaimRow> rows = sheet->claimRows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).name, QStringLiteral("Bob"));
    QCOMPARE(rows.at(0).time, QStringLiteral("13:05:09"));
    QCOMPARE(rows.at(0).amount, QStringLiteral("5 元"));
    QCOMPARE(rows.at(1).name, QStringLiteral("用户10003"));
    QCOMPARE(rows.at(1).time, QString());
    QCOMPARE(rows.at(1).amount, QStringLiteral("2.50 元"));
    // Names are cut at 100 characters with "…" after them, so 300 letters become 100 and the mark.
    QCOMPARE(rows.at(2).name, QString(100, u'n') + QStringLiteral("…"));
    QCOMPARE(rows.at(2).time, QStringLiteral("07:08:09"));
    // Only the boolean true marks the best share.
    QCOMPARE((QList<bool>{rows.at(0).best, rows.at(1).best, rows.at(2).best}),
             (QList<bool>{true, false, false}));
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_red_packet_detail"));
}

// The mark appears when no share is left or when the packet has ended, and either is enough. With
// 4 shares left and status 3 no one can claim any more, so the largest share is final; with 1 left
// and status 1 it isn't.
void LiveRedPacketViewsTest::bestShareOnlyOnceFinished_data() {
    QTest::addColumn<RpvPacket>("packet");
    QTest::addColumn<bool>("best");
    QTest::newRow("still grabbing") << RpvPacket{.remain = 3} << false;
    QTest::newRow("one share left") << RpvPacket{.remain = 1} << false;
    QTest::newRow("all taken") << RpvPacket{.remain = 0, .status = 2} << true;
    QTest::newRow("ended, rest refunded") << RpvPacket{.remain = 4, .status = 3} << true;
    // The count is the news; the status may come a moment later.
    QTest::newRow("all taken, status not yet moved") << RpvPacket{.remain = 0} << true;
}

// The service marks the largest share so far; while shares remain, a later claim can still beat it.
void LiveRedPacketViewsTest::bestShareOnlyOnceFinished() {
    QFETCH(RpvPacket, packet);
    QFETCH(bool, best);
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    const RpvJson claims = RpvJson::array(
        {RpvJson{{"playerId", liverig::kBob}, {"nickName", "Bob"}, {"amount", 5}, {"isBest", true}},
         RpvJson{{"playerId", liverig::kErin}, {"nickName", "Erin"}, {"amount", 1}, {"isBest", false}}});
    world.rig.knobs().amendResult(world.rig.route(kRpvDetail),
                                  RpvJson{{"packet", packet.json()}, {"claims", claims}}, 1);
    LiveRedPacketDetailSheet* sheet = world.openDetail(world.first().packetId);
    QVERIFY(sheet);
    const QList<LiveRedPacketDetailSheet::ClaimRow> rows = sheet->claimRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE((QList<bool>{rows.at(0).best, rows.at(1).best}), (QList<bool>{best, false}));
    const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
    // The rows' data alone would not show what is drawn, so the visible labels are counted as
    // well: exactly one when the best share is settled, none before that.
    const auto shown = std::count_if(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->text() == QStringLiteral("手气最佳") && label->isVisibleTo(sheet);
    });
    QCOMPARE(shown, best ? 1 : 0);
    // One picture for each data row, with the spaces of its tag turned into underscores: "still
    // grabbing" is saved as "live_red_packet_best_still_grabbing".
    saveTestScreenshot(world.window.grab(),
                       QStringLiteral("live_red_packet_best_") +
                           QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_'));
}

void LiveRedPacketViewsTest::detailFailure_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the service's text") << QStringLiteral("红包不存在") << QStringLiteral("红包不存在");
    QTest::newRow("no text: the fallback") << QString() << QStringLiteral("加载红包详情失败");
}

void LiveRedPacketViewsTest::detailFailure() {
    QFETCH(QString, refusal);
    QFETCH(QString, shown);
    RpvWorld world;
    QVERIFY(world.startWithSent(10, 3, 0, false));
    world.rig.knobs().refuse(world.rig.route(kRpvDetail), refusal);
    LiveRedPacketDetailSheet* sheet = world.openDetail(world.first().packetId);
    QVERIFY(sheet);
    QCOMPARE(sheet->error().value_or(QString()), shown);
    QCOMPARE(sheet->title(), QString());
    // The failure is shown after a single request: the sheet doesn't try again by itself.
    QCOMPARE(world.requests(kRpvDetail), 1);
}

void LiveRedPacketViewsTest::demoDetail() {
    // The demo's finished packet as the desk answers it: times with a zone, one without any, the best share.
    const RpvZone zone("Asia/Shanghai");
    RpvWorld world;
    // Bob is only signed in; he enters no room and no controller exists. The detail sheet needs
    // just the packet's id, and the desk has to be seeded before it is opened.
    QVERIFY(world.rig.start(QStringLiteral("bob")));
    world.rig.desk().seedRedPacketDemo();
    world.showWindow();
    LiveRedPacketDetailSheet* sheet = world.openDetail(localsvc::LiveDesk::redPacketDemoFinishedId);
    QVERIFY(sheet);
    QCOMPARE(sheet->title(), QStringLiteral("Nick alice 的红包"));
    QCOMPARE(sheet->summary(), QStringLiteral("已领 3/3 个 · 共 10 元 · 已领完"));
    const QList<LiveRedPacketDetailSheet::ClaimRow> rows = sheet->claimRows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).amount, QStringLiteral("5 元"));
    // Only its presence is checked for the first claim. The third has a fixed time, and its
    // expected text holds because the zone was set at the start of the test.
    QVERIFY(!rows.at(0).time.isEmpty());
    QCOMPARE(rows.at(1).time, QString());
    QCOMPARE(rows.at(2).time, QStringLiteral("13:05:09"));
    QCOMPARE((QList<bool>{rows.at(0).best, rows.at(1).best, rows.at(2).best}),
             (QList<bool>{true, false, false}));
}

PELORA_TEST_MAIN(LiveRedPacketViewsTest)
#include "live_red_packet_views_test.moc"

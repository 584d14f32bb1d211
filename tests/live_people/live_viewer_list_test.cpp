// The viewer list sheet on a source of our own, offscreen: what it shows while loading, after a failure, when
// empty and per member (names, badges, swipe actions by role), taps, and actions that act once per row.

#include "main/test_registry.h"
#include "repositories/live_repository.h"
#include "screens/live/live_viewer_list_sheet.h"
#include "support/event_pump.h"
#include "utils/async/completer.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_swipe_action_tile.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

using VlMembers = std::vector<RoomMember>;

// A source whose load answers `members` once `gate` completes; the sets from the given ids; the page's
// actions counted and answered by `answers`.
struct VlWorld {
    Completer<VlMembers> gate;
    QSet<QString> muted;
    QSet<QString> admins;
    QStringList calls;
    std::shared_ptr<Completer<bool>> answer = std::make_shared<Completer<bool>>();

    LiveViewerListSource source(bool canManage, bool isHost, const QString& myId, qint64 count = 5) {
        LiveViewerListSource s;
        Completer<VlMembers> loadGate = gate;
        s.load = [loadGate] { return loadGate.future(); };
        s.onlineCount = count;
        s.canManage = canManage;
        s.isHost = isHost;
        s.myId = myId;
        s.isMuted = [this](const QString& id) { return muted.contains(id); };
        s.isRoomAdmin = [this](const QString& id) { return admins.contains(id); };
        s.moderate = [this](LiveModerationAction action, qint64 id, QString name) {
            calls.append(QStringLiteral("%1 %2 %3").arg(int(action)).arg(id).arg(name));
            return answer->future();
        };
        s.setRoomAdmin = [this](qint64 id, bool add) {
            calls.append(QStringLiteral("admin %1 %2").arg(id).arg(add));
            return answer->future();
        };
        return s;
    }
};

// The sheet in a window of its own, as tall as the sheet would be.
struct VlShown {
    QWidget window;
    LiveViewerListSheet* sheet;
    explicit VlShown(LiveViewerListSource source)
        : sheet(new LiveViewerListSheet(std::move(source), &window)) {
        window.resize(420, 560);
        sheet->setGeometry(0, 0, 420, 560);
        window.show();
        drainEvents();
    }
};

QStringList vlLabels(const QList<LiveSwipeAction>& actions) {
    QStringList labels;
    for (const LiveSwipeAction& action : actions) {
        labels.append(action.label);
    }
    return labels;
}

const VlMembers kVlRoom = {{QStringLiteral("10002"), QStringLiteral("bob"), QString()},
                           {QStringLiteral("10003"), QStringLiteral("carol"), QString()},
                           {QStringLiteral("10006"), QStringLiteral("frank"), QString()},
                           {QStringLiteral("10007"), QStringLiteral("grace"), QString()},
                           {QStringLiteral("10005"), QString(), QString()},
                           {QStringLiteral("guest-7"), QStringLiteral("guest-7"), QString()}};

} // namespace

class LiveViewerListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsEachStateOfTheLoad_data();
    void showsEachStateOfTheLoad();
    void actionsFollowTheRole_data();
    void actionsFollowTheRole();
    void rowsNamesBadgesAndTaps();
    void anActionRunsOncePerRowAndAKickRemovesTheRow();
    void aRefusedActionChangesNothing();
};

void LiveViewerListTest::showsEachStateOfTheLoad_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("failure"); // empty: the load answers the room
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message"); // empty: the list shows

    QTest::newRow("members") << qint64(7) << QString() << false << "在线观众 7" << QString();
    QTest::newRow("nobody else") << qint64(1) << QString() << true << "在线观众 1"
                                 << "暂时没有其他观众";
    QTest::newRow("not in the chat room")
        << qint64(0) << "Exception: 聊天室未连接，暂时无法查看观众" << false << "在线观众 0"
        << "聊天室未连接，暂时无法查看观众";
    QTest::newRow("many watching") << qint64(12345) << QString() << false << "在线观众 1.2万" << QString();
}

void LiveViewerListTest::showsEachStateOfTheLoad() {
    QFETCH(qint64, count);
    QFETCH(QString, failure);
    QFETCH(bool, empty);
    QFETCH(QString, title);
    QFETCH(QString, message);

    VlWorld world;
    VlShown shown(world.source(false, false, QStringLiteral("10003"), count));
    QCOMPARE(shown.sheet->titleLabel()->text(), title);
    // Loading: the spinner alone.
    QVERIFY(shown.sheet->spinner()->isVisible());
    QVERIFY(!shown.sheet->list()->isVisible());
    QVERIFY(!shown.sheet->messageLabel()->isVisible());

    if (!failure.isEmpty()) {
        world.gate.fail(std::make_exception_ptr(std::runtime_error(failure.toStdString())));
    } else {
        world.gate.complete(empty ? VlMembers{} : kVlRoom);
    }
    drainEvents();
    QVERIFY(!shown.sheet->spinner()->isVisible());
    QCOMPARE(shown.sheet->list()->isVisible(), message.isEmpty());
    QCOMPARE(shown.sheet->messageLabel()->isVisible(), !message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(shown.sheet->messageLabel()->text(), message);
    } else {
        QCOMPARE(shown.sheet->list()->rowCount(), int(kVlRoom.size()));
    }
}

void LiveViewerListTest::actionsFollowTheRole_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("expected"); // per member id: its swipe actions

    // bob and frank are admins, grace is muted; erin has no name; the guest's id is no number.
    QTest::newRow("host") << "host"
                          << "10002:取消房管,禁言,踢出|10003:设房管,禁言,踢出|10006:取消房管,禁言,踢出|"
                             "10007:设房管,解除禁言,踢出|10005:设房管,禁言,踢出|guest-7:";
    QTest::newRow("room admin bob")
        << "admin"
        << "10002:|10003:禁言,踢出|10006:|10007:解除禁言,踢出|10005:禁言,踢出|guest-7:";
    QTest::newRow("viewer carol") << "viewer"
                                  << "10002:|10003:|10006:|10007:|10005:|guest-7:";
}

void LiveViewerListTest::actionsFollowTheRole() {
    QFETCH(QString, role);
    QFETCH(QString, expected);

    VlWorld world;
    world.admins = {QStringLiteral("10002"), QStringLiteral("10006")};
    world.muted = {QStringLiteral("10007")};
    const QString myId = role == u"host"    ? QStringLiteral("10001")
                         : role == u"admin" ? QStringLiteral("10002")
                                            : QStringLiteral("10003");
    VlShown shown(world.source(role != u"viewer", role == u"host", myId));
    world.gate.complete(kVlRoom);
    drainEvents();

    QStringList seen;
    for (const RoomMember& member : kVlRoom) {
        const qint64 id = LiveViewerListSheet::idOf(member);
        seen.append(
            member.userId + u':' +
            vlLabels(shown.sheet->actionsFor(member, id, LiveViewerListSheet::nameOf(member))).join(u','));
    }
    QCOMPARE(seen.join(u'|'), expected);
    QCOMPARE(shown.sheet->adminButton() != nullptr, role != u"viewer");
}

// Names are the members' own and shown cut; an empty one is "用户" and the id; badges in their order; only
// a row with a well-formed id answers a tap, with that id.
void LiveViewerListTest::rowsNamesBadgesAndTaps() {
    VlWorld world;
    world.admins = {QStringLiteral("10002")};
    world.muted = {QStringLiteral("10002"), QStringLiteral("10007")};
    VlMembers members = kVlRoom;
    members.push_back({QStringLiteral("10008"), QString(200, u'长'), QString()});
    VlShown shown(world.source(true, true, QStringLiteral("10001")));
    world.gate.complete(members);
    drainEvents();

    QCOMPARE(shown.sheet->badgesFor(QStringLiteral("10002")), (QStringList{"房管", "已禁言"}));
    QCOMPARE(shown.sheet->badgesFor(QStringLiteral("10007")), QStringList{"已禁言"});
    QCOMPARE(shown.sheet->badgesFor(QStringLiteral("10003")), QStringList{});

    const auto nameShown = [&](const QString& id) {
        LiveSwipeActionTile* tile = shown.sheet->tileOf(id);
        ElidedLabel* name = tile ? tile->findChild<ElidedLabel*>(QStringLiteral("liveViewerName")) : nullptr;
        return name ? name->text() : QStringLiteral("<no row>");
    };
    QCOMPARE(nameShown(QStringLiteral("10005")), QStringLiteral("用户10005"));
    QCOMPARE(nameShown(QStringLiteral("10003")), QStringLiteral("carol"));
    const QString cut = nameShown(QStringLiteral("10008"));
    QVERIFY2(cut.endsWith(u'…') && cut.size() < 200, qPrintable(cut));
    // The badges of bob's row are on it.
    QStringList bobBadges;
    for (const QLabel* badge : shown.sheet->tileOf(QStringLiteral("10002"))
                                   ->findChildren<QLabel*>(QStringLiteral("liveViewerBadge"))) {
        bobBadges.append(badge->text());
    }
    QCOMPARE(bobBadges, (QStringList{"房管", "已禁言"}));

    QList<qint64> chosen;
    connect(shown.sheet, &LiveViewerListSheet::chosen, this, [&](qint64 id) { chosen.append(id); });
    for (const QString& id : {QStringLiteral("guest-7"), QStringLiteral("10003")}) {
        LiveSwipeActionTile* tile = shown.sheet->tileOf(id);
        QVERIFY2(tile, qPrintable(id));
        QWidget* row = tile->content();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    }
    QCOMPARE(chosen, QList<qint64>{10003});
}

// Tapping "踢出" twice while the page's kick runs asks the page once; on success the row goes without a
// reload.
void LiveViewerListTest::anActionRunsOncePerRowAndAKickRemovesTheRow() {
    VlWorld world;
    VlShown shown(world.source(true, true, QStringLiteral("10001")));
    world.gate.complete(kVlRoom);
    drainEvents();

    const RoomMember carol = kVlRoom[1];
    QList<LiveSwipeAction> actions = shown.sheet->actionsFor(carol, 10003, QStringLiteral("carol"));
    QCOMPARE(actions.last().label, QStringLiteral("踢出"));
    actions.last().run();
    actions.last().run();
    // Another row's action is its own.
    shown.sheet->actionsFor(kVlRoom[3], 10007, QStringLiteral("grace"))[1].run();
    drainEvents();
    QCOMPARE(world.calls,
             (QStringList{QStringLiteral("%1 10003 carol").arg(int(LiveModerationAction::kick)),
                          QStringLiteral("%1 10007 grace").arg(int(LiveModerationAction::mute))}));
    // Its buttons show busy meanwhile.
    QVERIFY(shown.sheet->tileOf(QStringLiteral("10003")));
    QVERIFY(shown.sheet->tileOf(QStringLiteral("10003"))->actions().last().busy);
    QVERIFY(!shown.sheet->tileOf(QStringLiteral("10002"))->actions().last().busy);

    world.answer->complete(true);
    drainEvents();
    QStringList ids;
    for (const RoomMember& member : shown.sheet->shownMembers()) {
        ids.append(member.userId);
    }
    QCOMPARE(ids, (QStringList{"10002", "10006", "10007", "10005", "guest-7"}));
    QVERIFY(!shown.sheet->tileOf(QStringLiteral("10003")));
    // Done: the next action on a row asks again.
    shown.sheet->actionsFor(kVlRoom[0], 10002, QStringLiteral("bob"))[0].run();
    QCOMPARE(world.calls.size(), 3);
}

// A refused action (the page showed why) leaves the rows as they were, and the row may act again.
void LiveViewerListTest::aRefusedActionChangesNothing() {
    VlWorld world;
    VlShown shown(world.source(true, false, QStringLiteral("10002")));
    world.gate.complete(kVlRoom);
    drainEvents();

    world.answer->complete(false);
    const RoomMember carol = kVlRoom[1];
    shown.sheet->actionsFor(carol, 10003, QStringLiteral("carol")).last().run();
    drainEvents();
    QCOMPARE(shown.sheet->shownMembers().size(), qsizetype(kVlRoom.size()));
    QVERIFY(shown.sheet->tileOf(QStringLiteral("10003")));
    shown.sheet->actionsFor(carol, 10003, QStringLiteral("carol")).last().run();
    drainEvents();
    QCOMPARE(world.calls.size(), 2);
}

PELORA_TEST_MAIN(LiveViewerListTest)
#include "live_viewer_list_test.moc"

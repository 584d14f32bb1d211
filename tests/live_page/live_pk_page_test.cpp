// The PK views on the live room page over the live desk on the manual clock: erin's invitation as a card over
// alice's room, answered from its buttons under the page's guard, and the battle's score bar and footer in
// the stream layout while the service runs the fight and its punishment, on the hosts' pages and a viewer's
// alike. With PELORA_TEST_SCREENSHOTS=1 the card and the band are saved for a person to look at.

#include "live/live_api.h"
#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_red_packet_pendant.h"
#include "support/test_screenshot.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_pk_views.h"
#include "widgets/live/live_stream_layout.h"
#include "widgets/snack_bar_host.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using roomscreen::ScreenRig;

namespace {

const QString kPkPageErinStream = QStringLiteral("live_2048_10005");
const QString kPkPageAccept = QStringLiteral("/live/pk/accept");
const QString kPkPageReject = QStringLiteral("/live/pk/reject");
constexpr int kPkPageFightSeconds = 60;
constexpr int kPkPagePunishSeconds = 20;

// Alice's host page living, with erin's room living and publishing beside it.
struct PkPageWorld {
    ScreenRig rig;
    std::unique_ptr<LoopbackRtcEngine> erin;
    LiveRoomScreen* page = nullptr;

    ~PkPageWorld() {
        rig.closePage();
        erin.reset();
    }

    bool hostLiving() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        rig.session.desk().setHeartbeatSeconds(600);
        rig.session.desk().setPkSeconds(30, kPkPageFightSeconds, kPkPagePunishSeconds);
        if (!rig.session.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice"))) {
            return false;
        }
        erin =
            rig.session.peer(QString::number(liverig::kErin), QStringLiteral("live_2048"), kPkPageErinStream);
        page = rig.open(std::nullopt);
        return rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }) &&
               rig.session.outcome(rig.room()->startLive(QStringLiteral("PK 夜"))) == u"<ok>";
    }

    // Erin invites alice through the service; the card is up once the invitation reached alice's room.
    bool erinInvites() {
        if (!rig.session.live.signIn(QStringLiteral("erin"))) {
            return false;
        }
        const QString invited = rig.session.outcome(LiveApi::pkInvite(liverig::kAliceRoom));
        return invited == u"<ok>" && rig.session.live.signIn(QStringLiteral("alice")) && rig.settle([&] {
            return rig.room()->incomingPkInvite() && page->pkInviteCard()->isVisible();
        });
    }

    bool pkStatusIs(qint64 status, qint64 limitMs) {
        return rig.settle([&] { return rig.room()->pk() && rig.room()->pk()->status == status; }, limitMs);
    }
};

// Whose page of alice's room looks at the battle.
enum class PkPageRole { viewer, invitedHost, invitingHost };

// A waiting red packet of carol's in alice's room, for the pendant beside the band.
liverig::Json pkPagePacket() {
    return liverig::Json{{"packetId", 61},          {"senderId", liverig::kCarol},
                         {"senderName", "Carol"},   {"totalAmount", 10},
                         {"totalCount", 10},        {"remainCount", 10},
                         {"followOnly", false},     {"status", 1},
                         {"openRemainMs", 600'000}, {"expireRemainMs", 1'200'000}};
}

// `role`'s page of alice's living room, erin's room living and publishing beside it; the service started the
// battle between the two rooms.
struct PkBattleWorld {
    ScreenRig rig;
    std::unique_ptr<LoopbackRtcEngine> erin;
    LiveRoomScreen* page = nullptr;

    ~PkBattleWorld() {
        rig.closePage();
        erin.reset();
    }

    bool open(PkPageRole role, QSize pageSize) {
        const bool host = role != PkPageRole::viewer;
        if (!rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob"))) {
            return false;
        }
        localsvc::LiveDesk& desk = rig.session.desk();
        desk.setHeartbeatSeconds(600);
        desk.setPkSeconds(30, kPkPageFightSeconds, kPkPagePunishSeconds);
        if (!host && !rig.aliceLiving(true)) {
            return false;
        }
        const QString me = host ? QStringLiteral("alice") : QStringLiteral("bob");
        if (!rig.session.startRoomAs(QStringLiteral("erin"), me)) {
            return false;
        }
        erin =
            rig.session.peer(QString::number(liverig::kErin), QStringLiteral("live_2048"), kPkPageErinStream);
        page = rig.open(host ? std::nullopt : std::optional<qint64>(liverig::kAliceRoom));
        page->resize(pageSize);
        if (host && !(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }) &&
                      rig.session.outcome(rig.room()->startLive(QStringLiteral("PK 夜"))) == u"<ok>")) {
            return false;
        }
        if (!rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); })) {
            return false;
        }
        desk.postEvent(liverig::kAliceRoom, QStringLiteral("live_red_packet"), pkPagePacket());
        if (!rig.settle([&] { return !rig.room()->redPackets().isEmpty(); })) {
            return false;
        }
        const bool aliceInvited = role != PkPageRole::invitingHost;
        return desk.startPk(aliceInvited ? liverig::kErinRoom : liverig::kAliceRoom,
                            aliceInvited ? liverig::kAliceRoom : liverig::kErinRoom) > 0 &&
               rig.settle([&] {
                   return rig.room()->seats().size() == 2 && page->pkFooter() &&
                          !page->streamLayout()->isAnimating();
               });
    }

    // Where `widget` is on the page.
    QRect onPage(const QWidget* widget) const {
        return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size());
    }
};

} // namespace

Q_DECLARE_METATYPE(PkPageRole)

class LivePkPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptedInvitationBringsTheBandThroughTheBattle();
    void rejectAndRefusedAcceptFromTheCard();
    void everyPageOfTheRoomShowsTheClockAndTheResult_data();
    void everyPageOfTheRoomShowsTheClockAndTheResult();
};

void LivePkPageTest::acceptedInvitationBringsTheBandThroughTheBattle() {
    PkPageWorld world;
    QVERIFY(world.hostLiving());
    LiveRoomScreen* page = world.page;
    LiveRoomController* room = world.rig.room();
    LivePkInviteCard* card = page->pkInviteCard();
    QVERIFY(!card->isVisible());
    QVERIFY(!page->pkScoreBar() && !page->pkFooter());

    QVERIFY(world.erinInvites());
    const LivePk invite = *room->incomingPkInvite();
    QCOMPARE(card->nameText(), invite.inviter.displayName());
    QCOMPARE(card->termsText(), QStringLiteral("邀请你 PK · 对战 1 分钟，惩罚 20 秒"));
    QVERIFY(card->width() <= 420 && card->x() * 2 + card->width() == page->width());
    const qint64 left = *invite.deadlineMs - world.rig.session.clock().nowMs();
    QCOMPARE(card->acceptButton()->text(), QStringLiteral("接受 %1s").arg(left / 1000));
    world.rig.pass(2'000);
    QCOMPARE(card->acceptButton()->text(), QStringLiteral("接受 %1s").arg((left - 2'000) / 1000));
    saveTestScreenshot(page->grab(), QStringLiteral("live_pk_invite_card"));

    // While the answer is on its way both buttons are out of reach: a reject tap sends nothing.
    world.rig.session.knobs().setDelay(livesession::SessionRig::route(kPkPageAccept), 2'000);
    QTest::mouseClick(card->acceptButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(room->pkBusy());
    QVERIFY(!card->acceptButton()->isEnabled() && !card->rejectButton()->isEnabled());
    QTest::mouseClick(card->rejectButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return room->isInPk(); }));
    QCOMPARE(world.rig.session.requests(kPkPageAccept), 1);
    QCOMPARE(world.rig.session.requests(kPkPageReject), 0);
    QVERIFY(!card->isVisible());

    // The battle: both bars in the stream layout above and below the band of the two hosts.
    QVERIFY(
        world.rig.settle([&] { return room->seats().size() == 2 && !page->streamLayout()->isAnimating(); }));
    LivePkScoreBar* bar = page->pkScoreBar();
    LivePkFooter* footer = page->pkFooter();
    QVERIFY(bar && footer);
    QCOMPARE(bar->parentWidget(), page->streamLayout());
    QVERIFY(bar->isVisibleTo(page) && footer->isVisibleTo(page));
    QVERIFY(bar->geometry().bottom() < footer->geometry().top());
    QCOMPARE(bar->targetRatio(), 0.5);
    QVERIFY2(QRegularExpression(QStringLiteral("^PK 0[01]:\\d\\d$")).match(footer->clockText()).hasMatch(),
             qPrintable(footer->clockText()));
    QCOMPARE(footer->chipText(), QString());

    // Gifts in alice's room move the bar her way; the same bar glides on.
    world.rig.session.desk().addPkScore(liverig::kAliceRoom, 1'200);
    QVERIFY(world.rig.settle(
        [&] { return bar->targetRatio() > 0.5 && bar->shownRatio() == bar->targetRatio(); }));
    QCOMPARE(page->pkScoreBar(), bar);
    QVERIFY2(bar->mineText() != QStringLiteral("我方 0"), qPrintable(bar->mineText()));
    QCOMPARE(bar->otherText(), QStringLiteral("0 对方"));
    saveTestScreenshot(page->grab(), QStringLiteral("live_pk_battle_band"));

    // The fight's time is up: alice is ahead, so the chip names her win beside the punishment clock.
    QVERIFY(world.pkStatusIs(3, (kPkPageFightSeconds + 5) * 1'000));
    QCOMPARE(footer->chipText(), QStringLiteral("我方胜利"));
    QVERIFY2(footer->clockText().startsWith(QStringLiteral("惩罚时间 00:")), qPrintable(footer->clockText()));
    saveTestScreenshot(page->grab(), QStringLiteral("live_pk_punishment"));

    // After the punishment the bars leave the layout.
    QVERIFY(world.rig.settle([&] { return !room->pk(); }, (kPkPagePunishSeconds + 5) * 1'000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!page->pkScoreBar() && !page->pkFooter());
}

void LivePkPageTest::rejectAndRefusedAcceptFromTheCard() {
    PkPageWorld world;
    QVERIFY(world.hostLiving());
    LiveRoomScreen* page = world.page;
    LiveRoomController* room = world.rig.room();
    LivePkInviteCard* card = page->pkInviteCard();

    QVERIFY(world.erinInvites());
    QTest::mouseClick(card->rejectButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return !room->incomingPkInvite() && !room->pkBusy(); }));
    QCOMPARE(world.rig.session.requests(kPkPageReject), 1);
    QVERIFY(!card->isVisible() && !room->pk());

    // A refused answer is a 2 s snack bar; the controller drops that invitation, and the card goes with it.
    QVERIFY(world.erinInvites());
    world.rig.session.knobs().refuse(livesession::SessionRig::route(kPkPageAccept),
                                     QStringLiteral("邀请已失效"));
    QTest::mouseClick(card->acceptButton(), Qt::LeftButton);
    QVERIFY(world.rig.settle([&] { return page->snackBar()->isShowing(); }, 5'000));
    QCOMPARE(page->snackBar()->currentText(), QStringLiteral("邀请已失效"));
    QVERIFY(!room->isInPk());
    QVERIFY(!room->incomingPkInvite() && !card->isVisible());
}

void LivePkPageTest::everyPageOfTheRoomShowsTheClockAndTheResult_data() {
    QTest::addColumn<PkPageRole>("role");
    QTest::addColumn<QSize>("pageSize");
    QTest::addColumn<qint64>("aliceCents");
    QTest::addColumn<qint64>("erinCents");
    QTest::addColumn<QString>("result");
    const QSize portrait(roomscreen::kPageWidth, roomscreen::kPageHeight);
    const QSize window(1280, 768); // the application's window below its title bar
    QTest::newRow("viewer, alice behind")
        << PkPageRole::viewer << portrait << qint64(0) << qint64(500) << "我方失败";
    QTest::newRow("viewer in the window, a draw")
        << PkPageRole::viewer << window << qint64(300) << qint64(300) << "平局";
    QTest::newRow("invited host in the window, ahead")
        << PkPageRole::invitedHost << window << qint64(900) << qint64(100) << "我方胜利";
    QTest::newRow("invited host, behind")
        << PkPageRole::invitedHost << portrait << qint64(0) << qint64(100) << "我方失败";
    QTest::newRow("inviting host, behind")
        << PkPageRole::invitingHost << portrait << qint64(0) << qint64(100) << "我方失败";
}

// Not only the inviting host's sheet: every page of the room carries the fight's clock under the band while
// it counts down, and the result chip beside the punishment clock once the fight is over.
void LivePkPageTest::everyPageOfTheRoomShowsTheClockAndTheResult() {
    QFETCH(PkPageRole, role);
    QFETCH(QSize, pageSize);
    QFETCH(qint64, aliceCents);
    QFETCH(qint64, erinCents);
    QFETCH(QString, result);
    PkBattleWorld world;
    QVERIFY(world.open(role, pageSize));
    LiveRoomScreen* page = world.page;
    LiveRoomController* room = world.rig.room();
    LivePkFooter* footer = page->pkFooter();
    LivePkScoreBar* bar = page->pkScoreBar();
    QVERIFY(bar && footer);
    QVERIFY(bar->isVisibleTo(page) && footer->isVisibleTo(page));
    // Right under the two hosts' pictures, on the page and above the chat, whatever the page's shape.
    const QRect shownFooter = world.onPage(footer);
    const QRect ownTile = world.onPage(page->streamLayout()->tileOf(roomscreen::kHostStream));
    QVERIFY(qAbs(shownFooter.top() - ownTile.bottom()) <= 1);
    QVERIFY(page->rect().contains(shownFooter));
    QVERIFY2(shownFooter.bottom() < world.onPage(page->chatList()).top(),
             qPrintable(QStringLiteral("footer %1..%2").arg(shownFooter.top()).arg(shownFooter.bottom())));
    QCOMPARE(footer->chipText(), QString());
    QVERIFY2(footer->clockText().startsWith(QStringLiteral("PK 0")), qPrintable(footer->clockText()));
    QVERIFY(world.rig.settle([&] { return footer->clockText() == u"PK 00:45"; }, 20'000));

    // The red packet pendant stands clear of the score bar, whose ends carry the two scores.
    LiveRedPacketPendant* pendant = page->redPacketPendant();
    QVERIFY(pendant->isVisible());
    QVERIFY(!pendant->tileGeometry().intersects(world.onPage(bar)));
    QVERIFY(!pendant->geometry().intersects(world.onPage(bar)));

    world.rig.session.desk().addPkScore(liverig::kAliceRoom, aliceCents);
    world.rig.session.desk().addPkScore(liverig::kErinRoom, erinCents);
    QVERIFY(world.rig.settle([&] {
        const LivePkScores scores = livePkScores(*room->pk(), liverig::kAliceRoom);
        return scores.mine * 100 == aliceCents && scores.other * 100 == erinCents;
    }));
    saveTestScreenshot(page->grab(), QStringLiteral("live_pk_clock_%1").arg(QTest::currentDataTag()));

    // The fight is over: the result on the band beside the punishment clock, for as long as it lasts.
    QVERIFY(world.rig.settle([&] { return room->pk() && room->pk()->status == 3; },
                             (kPkPageFightSeconds + 5) * 1'000));
    QCOMPARE(page->pkFooter(), footer);
    QCOMPARE(footer->chipText(), result);
    QVERIFY(footer->isVisibleTo(page));
    QVERIFY(world.rig.settle([&] { return footer->clockText() == u"惩罚时间 00:15"; }, 10'000));
    QCOMPARE(footer->chipText(), result);
    saveTestScreenshot(page->grab(), QStringLiteral("live_pk_result_%1").arg(QTest::currentDataTag()));

    QVERIFY(world.rig.settle([&] { return !room->pk(); }, (kPkPagePunishSeconds + 5) * 1'000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!page->pkScoreBar() && !page->pkFooter());
}

PELORA_TEST_MAIN(LivePkPageTest)
#include "live_pk_page_test.moc"

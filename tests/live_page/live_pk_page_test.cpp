// The PK views on alice's host page over the live desk on the manual clock: erin's invitation as a card over
// the room, answered from its buttons under the page's guard, and the battle's score bar and footer in the
// stream layout while the service runs the fight and its punishment. With PELORA_TEST_SCREENSHOTS=1 the card
// and the band are saved for a person to look at.

#include "live/live_api.h"
#include "live/widgets/live_pk_views.h"
#include "live/widgets/live_stream_layout.h"
#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "support/test_screenshot.h"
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

} // namespace

class LivePkPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptedInvitationBringsTheBandThroughTheBattle();
    void rejectAndRefusedAcceptFromTheCard();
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

PELORA_TEST_MAIN(LivePkPageTest)
#include "live_pk_page_test.moc"

// The live room page's bottom bars over a real controller: the host's bar (co-host badge, PK fill,
// microphone, "下播"), a viewer's three shapes through an application, its acceptance and "下麦", the two
// more sheets and when each row shows, the actions running only after their sheet has gone and only on a page
// still there, the chat input's blank rule, the refusal toasts, the co-host questions and their busy pills,
// and the rank row that closes its own sheet.

#include "live/live_api.h"
#include "live_room_screen_rig.h"
#include "local_service/live_desk.h"
#include "main/test_registry.h"
#include "screens/live/live_host_panels.h"
#include "screens/live/live_room_bars.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_input_sheet.h"
#include "widgets/live/live_room_buttons.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_top_bar.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using roomscreen::ScreenRig;

namespace {

// The sheets a page opened, in order, each as "name" or "name:id", with " (over a sheet)" when another sheet
// was still on show as it opened.
using BarsLog = std::shared_ptr<QStringList>;

// A QCoro task starts running as soon as it is called and this one never suspends, so the entry is
// in the log before the call returns. The parameters are taken by value and live in the
// coroutine's frame. The window is searched at that moment: "pk" stays "pk" with no sheet open and
// becomes "pk (over a sheet)" otherwise.
QCoro::Task<> barsRecord(BarsLog log, QWidget* context, QString what) {
    if (BottomSheet::showingOver(context->window())) {
        what += QStringLiteral(" (over a sheet)");
    }
    log->append(what);
    co_return;
}

// Builds a full set of openers that show nothing and only write to the log. Each opener holds its
// own copy of the shared pointer, so the list lives as long as some page still keeps these sheets.
LiveRoomSheets barsRecordingSheets(const BarsLog& log) {
    // For openers that are handed the controller: the entry is the bare name, and the controller
    // is not looked at.
    const auto forRoom = [log](const QString& name) {
        return [log, name](QWidget* context, LiveRoomController*) { return barsRecord(log, context, name); };
    };
    // For openers that are handed an id: the id is joined to the name with a colon, so name
    // "share" with id 1024 is logged as "share:1024".
    const auto forId = [log](const QString& name) {
        return [log, name](QWidget* context, qint64 id) {
            return barsRecord(log, context, name + u':' + QString::number(id));
        };
    };
    LiveRoomSheets sheets;
    sheets.giftPanel = forRoom(QStringLiteral("gifts"));
    sheets.redPacketSend = forRoom(QStringLiteral("redPacketSend"));
    // The opener gets a whole packet but logs only its id, which is enough to tell it from the
    // detail sheet: packet 70 gives "redPacketDialog:70" here and "redPacketDetail:70" there.
    sheets.redPacketDialog = [log](QWidget* context, LiveRoomController*, LiveRedPacket packet) {
        return barsRecord(log, context,
                          QStringLiteral("redPacketDialog:") + QString::number(packet.packetId));
    };
    sheets.redPacketDetail = forId(QStringLiteral("redPacketDetail"));
    sheets.share = forId(QStringLiteral("share"));
    sheets.coHost = forRoom(QStringLiteral("coHost"));
    sheets.pk = forRoom(QStringLiteral("pk"));
    sheets.roomAdmins = forRoom(QStringLiteral("roomAdmins"));
    sheets.avSettings = forRoom(QStringLiteral("avSettings"));
    sheets.beauty = forRoom(QStringLiteral("beauty"));
    sheets.rank = [log](QWidget* context, LiveWealthRegistry&, qint64 roomId, LiveRankRowAction) {
        return barsRecord(log, context, QStringLiteral("rank:") + QString::number(roomId));
    };
    // This lambda is itself a coroutine, and its captured log lives in the closure, not in the
    // coroutine's frame. It is read before the await, while the call is still running. The empty
    // result stands for a sheet closed without a choice.
    sheets.viewers = [log](QWidget* context, LiveViewerListSource) -> QCoro::Task<std::optional<qint64>> {
        QCoro::Task<> recording = barsRecord(log, context, QStringLiteral("viewers"));
        co_await std::move(recording);
        co_return std::nullopt;
    };
    // Logs the id of the player on the card, such as "userCard:10003", and answers with no action,
    // so nothing follows from the card. As with the viewers, the captured log is read before the
    // await.
    sheets.userCard = [log](QWidget* context, LiveWealthRegistry&, LiveUserCard card, bool,
                            bool) -> QCoro::Task<std::optional<LiveUserCardAction>> {
        QCoro::Task<> recording =
            barsRecord(log, context, QStringLiteral("userCard:") + QString::number(card.playerId));
        co_await std::move(recording);
        co_return std::nullopt;
    };
    return sheets;
}

// A null control is recorded as a failure here, but QVERIFY returns only from this helper, so the
// calling test runs on to its next check. The click is sent straight to the given widget, even
// when a sheet or dialog lies over it, and the events it queued are then processed.
void barsTap(QWidget* control) {
    QVERIFY(control);
    QTest::mouseClick(control, Qt::LeftButton);
    drainEvents();
}

// The search goes through the page's window, because sheets are shown over the window and not
// inside the page. The result is null when none is on show, which the tests use to check that a
// sheet has gone.
BottomSheet* barsSheet(const QWidget* page) {
    return BottomSheet::showingOver(page->window());
}

// The labels come in the order of the rows in the object tree, and the tests compare that order
// too. With no sheet open the list is empty, so a comparison with expected rows fails instead of
// crashing.
QStringList barsMoreLabels(const QWidget* page) {
    QStringList labels;
    if (BottomSheet* sheet = barsSheet(page)) {
        for (const QPushButton* row : sheet->findChildren<QPushButton*>(QStringLiteral("liveMoreEntry"))) {
            labels.append(row->text());
        }
    }
    return labels;
}

// The text must match exactly, so "红包" does not find the host's "发红包". Null means either no sheet
// or no such row; passed on to barsTap, it becomes a test failure.
QPushButton* barsMoreRow(const QWidget* page, const QString& label) {
    if (BottomSheet* sheet = barsSheet(page)) {
        for (QPushButton* row : sheet->findChildren<QPushButton*>(QStringLiteral("liveMoreEntry"))) {
            if (row->text() == label) {
                return row;
            }
        }
    }
    return nullptr;
}

// The order is title, body, cancel, confirm, and the expected lists in the tests follow it. A
// missing question gives an empty list, so comparing it fails without touching a null pointer.
QStringList barsQuestion(const ConfirmDialog* question) {
    if (!question) {
        return {};
    }
    return {question->titleLabel()->text(), question->bodyLabel()->text(), question->cancelButton()->text(),
            question->confirmButton()->text()};
}

// A dialog that has been answered can still be a child of the window for a while, so finished ones
// are found but counted as 0. Two children with one of them answered give 1.
int barsQuestionsOver(const QWidget* page) {
    int open = 0;
    for (const ConfirmDialog* question :
         page->window()->findChildren<ConfirmDialog*>(Qt::FindDirectChildrenOnly)) {
        open += question->isFinished() ? 0 : 1;
    }
    return open;
}

// QWidget::grab() is not const, hence the cast; callers can keep passing a const page. The name
// "host_living" is saved as "live_bars_host_living".
void barsShot(const LiveRoomScreen* page, const QString& name) {
    saveTestScreenshot(const_cast<LiveRoomScreen*>(page)->grab(), QStringLiteral("live_bars_") + name);
}

// Alice's room with one page over it: as its host, or as a viewer of it, living or waiting for her.
struct BarsWorld {
    // Declared first, so it is destroyed last: alice's engine and the log reference go while the
    // rig still stands. A new member that depends on the rig belongs below it.
    ScreenRig rig;
    // Set only by viewer() with living true, and null otherwise. It is kept here so that alice's
    // end of the call lasts as long as the world and not just until viewer() returns.
    std::unique_ptr<LoopbackRtcEngine> alice;
    BarsLog log = std::make_shared<QStringList>();
    LiveRoomScreen* page = nullptr;

    // Signs the account in, starts alice's live if asked, opens her room and waits for the
    // matching phase. False means a step failed, and page may then still be null, so callers check
    // the result before using anything else.
    bool viewer(const QString& account, bool living) {
        if (!rig.start(account)) {
            return false;
        }
        if (living) {
            // The room has to be live before the page opens for the viewer to arrive in a living
            // room. Without this step the same page settles in the waiting phase, which is what
            // living = false asks for.
            if (!rig.session.startRoomAs(QStringLiteral("alice"), account)) {
                return false;
            }
            alice = rig.session.peer(QString::number(liverig::kAlice), roomscreen::kRoomNo,
                                     roomscreen::kHostStream);
        }
        page = rig.open(liverig::kAliceRoom);
        page->setSheets(barsRecordingSheets(log));
        return rig.settle(
            [&] { return rig.phaseIs(living ? LiveRoomPhase::living : LiveRoomPhase::waiting); });
    }

    // The page is opened without a room id, which makes it the host's own and starts it in
    // preview. The && chain keeps the order: startLive is sent only once preview is reached, and
    // living is awaited only after an "<ok>".
    bool host() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        page = rig.open(std::nullopt);
        page->setSheets(barsRecordingSheets(log));
        return rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }) &&
               rig.session.outcome(rig.room()->startLive(QStringLiteral("晚安"))) == u"<ok>" &&
               rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); });
    }

    LiveRoomController* room() const { return rig.room(); }

    // The co-host id the service gave the viewer's waiting application.
    qint64 waitingCoHostId() {
        // The whole outbox is scanned and the last application wins, so an earlier one that was
        // withdrawn does not hide a newer one. 0 means there was none, and accept() refuses it.
        qint64 id = 0;
        for (const localsvc::LiveDesk::Event& event : rig.session.desk().outbox()) {
            if (event.type == u"live_cohost_apply") {
                id = event.data["coHostId"].get<qint64>();
            }
        }
        return id;
    }

    // Alice accepts the waiting application through the service; the viewer goes on the mic.
    bool accept(const QString& viewer) {
        // Needs an application already sent. Requests go out under the signed-in account, so the
        // session switches to alice for the accept and back to the viewer before waiting. The
        // chain stops at the first failure, so after a false result the session may still be
        // alice's. Success requires both the on-mic phase and a running publish.
        const qint64 coHostId = waitingCoHostId();
        livesession::SessionRig& session = rig.session;
        return coHostId > 0 && session.live.signIn(QStringLiteral("alice")) &&
               session.outcome(LiveApi::coHostAccept(coHostId)) == u"<ok>" && session.live.signIn(viewer) &&
               rig.settle(
                   [&] { return room()->coHostPhase() == LiveCoHostPhase::onMic && room()->publishing(); });
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot named like another plus
// "_data" fills the table that the other reads with QFETCH. Each test builds its own rig, so no
// room, log or request count carries over.
class LiveRoomBarsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostBarFollowsTheRoom();
    void pkButtonFilledWhileInvitingAndFighting();
    void viewerBarShapesThroughCoHosting();
    void viewerMoreRows_data();
    void viewerMoreRows();
    void moreActionsRunAfterTheSheetHasGone_data();
    void moreActionsRunAfterTheSheetHasGone();
    void mutedViewerGetsTheToastWithoutASheet();
    void inputSendsOnlyNonBlankText_data();
    void inputSendsOnlyNonBlankText();
    void refusalToasts();
    void questionsAndTheirCancel_data();
    void questionsAndTheirCancel();
    void busyCoHostPillIgnoresTaps_data();
    void busyCoHostPillIgnoresTaps();
    void gonePageRunsNothing_data();
    void gonePageRunsNothing();
    void rankRowClosesItsSheetThenOpensTheCard();
    void redPacketLineOpens_data();
    void redPacketLineOpens();
    void hostPhasesShowThePanelThenTheSummary();
};

void LiveRoomBarsTest::hostBarFollowsTheRoom() {
    BarsWorld world;
    QVERIFY(world.host());
    LiveRoomScreen* page = world.page;
    LiveHostBar* bar = page->hostBar();
    QVERIFY(bar);
    QVERIFY(!page->viewerBar());
    QVERIFY(bar->isVisibleTo(page));
    // Left 10, right 10, bottom 10 in the room overlay.
    QCOMPARE(bar->geometry().left(), 10);
    // QRect::right() is left + width - 1, and bottom() works the same way, which is where the
    // extra 1 comes from. On a page 400 wide, a margin of 10 puts right() at 389.
    QCOMPARE(bar->geometry().right(), page->width() - 10 - 1);
    QCOMPARE(bar->geometry().bottom(), page->height() - 10 - 1);
    QCOMPARE(bar->sayPill()->text(), QStringLiteral("说点什么…"));
    QCOMPARE(bar->endButton()->label(), QStringLiteral("下播"));
    barsShot(page, QStringLiteral("host_living"));

    // No badge for no requests; "99+" from 100 on.
    QCOMPARE(LiveRoundButton::badgeText(bar->coHostButton()->badgeCount()), QString());
    // The ids run from 500 to 599 and the applicants from 30000 to 30099, so each event is a
    // separate request by a different person and the list can reach exactly 100.
    for (int i = 0; i < 100; ++i) {
        world.rig.session.desk().postEvent(
            liverig::kAliceRoom, QStringLiteral("live_cohost_apply"),
            liverig::Json{{"coHostId", 500 + i}, {"targetId", 30'000 + i}, {"nickName", "guest"}});
    }
    // The requests arrive as events, so the badge is read only after the last one is in; at 99 the
    // text would not yet be the capped one.
    QVERIFY(world.rig.settle([&] { return world.room()->coRequests().size() == 100; }));
    QCOMPARE(LiveRoundButton::badgeText(bar->coHostButton()->badgeCount()), QStringLiteral("99+"));
    QVERIFY(!bar->coHostButton()->badgeRect().isEmpty());

    // The microphone's icon follows the engine's answer.
    QCOMPARE(bar->micButton()->iconPath(), LiveBarIcons::mic);
    barsTap(bar->micButton());
    QVERIFY(world.rig.settle([&] { return world.room()->micMuted(); }));
    QCOMPARE(bar->micButton()->iconPath(), LiveBarIcons::micOff);

    // The co-host and PK buttons open their sheets; the more sheet has the host's four rows.
    barsTap(bar->coHostButton());
    barsTap(bar->pkButton());
    // The recorders put no sheet on show, so the PK tap follows the co-host tap with nothing to
    // close, and neither entry carries the "(over a sheet)" mark.
    QCOMPARE(*world.log, (QStringList{QStringLiteral("coHost"), QStringLiteral("pk")}));
    barsTap(bar->moreButton());
    QCOMPARE(barsMoreLabels(page), (QStringList{QStringLiteral("发红包"), QStringLiteral("分享直播间"),
                                                QStringLiteral("美颜"), QStringLiteral("音视频设置")}));
    // Closes the more sheet with no row chosen, so no action runs and the question below is asked
    // with no sheet left open.
    barsSheet(page)->finish(std::nullopt);
    drainEvents();

    // "下播" is the page's close: the end-of-live question, and "再播一会" keeps the room.
    barsTap(bar->endButton());
    // value(0) gives an empty string when no question opened. The comparison then fails and leaves
    // the test before the next line uses the pointer.
    QCOMPARE(barsQuestion(world.rig.question()).value(0), QStringLiteral("结束直播"));
    world.rig.question()->cancelButton()->click();
    drainEvents();
    QVERIFY(world.rig.phaseIs(LiveRoomPhase::living));
    // The rig's count of page exits is still 0: asking the question and cancelling it must not
    // leave the page.
    QCOMPARE(world.rig.pops, 0);
}

void LiveRoomBarsTest::pkButtonFilledWhileInvitingAndFighting() {
    BarsWorld world;
    ScreenRig& rig = world.rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    // BarsWorld::host() is not used here, since these settings and erin's room have to be in place
    // between signing in and opening the page. The three PK lengths add up to 60, a tenth of the
    // heartbeat interval of 600, and are short enough for the waits below.
    rig.session.desk().setHeartbeatSeconds(600);
    rig.session.desk().setPkSeconds(30, 20, 10);
    QVERIFY(rig.session.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    QCOMPARE(rig.session.outcome(rig.room()->startLive(QStringLiteral("PK"))), QStringLiteral("<ok>"));
    LiveRoundButton* pk = page->hostBar()->pkButton();
    // The resting colour is checked before the invitation, so the accent seen later is a real
    // change and the last comparison a real return.
    QCOMPARE(pk->background(), LiveRoundButton::defaultBackground());

    LivePkCandidate erin;
    erin.roomId = liverig::kErinRoom;
    erin.hostId = liverig::kErin;
    erin.nickName = QStringLiteral("艺琳");
    QCOMPARE(rig.session.outcome(rig.room()->invitePk(erin)), QStringLiteral("<ok>"));
    QVERIFY(rig.room()->isPkInviting());
    // No waiting is needed: once the invitation has its answer the controller is inviting and the
    // button already shows it.
    QCOMPARE(pk->background(), LiveStyle::accent);

    // The id is taken while the invitation is still open. Erin has to be the signed-in account for
    // the accept, and alice is signed in again before waiting, because the page under test is
    // hers.
    const qint64 pkId = rig.room()->pk()->pkId;
    QVERIFY(rig.session.live.signIn(QStringLiteral("erin")));
    QCOMPARE(rig.session.outcome(LiveApi::pkAccept(pkId)), QStringLiteral("<ok>"));
    QVERIFY(rig.session.live.signIn(QStringLiteral("alice")));
    QVERIFY(rig.settle([&] { return rig.room()->isInPk() && rig.room()->pk()->status == 2; }));
    QCOMPARE(pk->background(), LiveStyle::accent);
    // The punishment is still the battle's.
    QVERIFY(rig.settle([&] { return rig.room()->pk() && rig.room()->pk()->status == 3; }, 25'000));
    QCOMPARE(pk->background(), LiveStyle::accent);
    QVERIFY(rig.settle([&] { return !rig.room()->pk(); }, 15'000));
    QCOMPARE(pk->background(), LiveRoundButton::defaultBackground());
}

// Carol may co-host: plain, then waiting after her application, on the mic once alice accepts, and plain
// again after "下麦".
void LiveRoomBarsTest::viewerBarShapesThroughCoHosting() {
    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("carol"), true));
    LiveRoomScreen* page = world.page;
    LiveViewerBar* bar = page->viewerBar();
    QVERIFY(bar);
    QVERIFY(!page->hostBar());
    // The list holds the widgets themselves, so the comparisons check identity and order, not just
    // the number of controls. It is used again at the end to show that the bar returns to this
    // very shape.
    const QList<QWidget*> plain{bar->sayPill(), bar->giftButton(), bar->likeButton(), bar->moreButton()};
    QCOMPARE(bar->shownControls(), plain);
    QCOMPARE(bar->giftButton()->background(), LiveStyle::accent);
    QCOMPARE(bar->geometry().bottom(), page->height() - 10 - 1);
    barsShot(page, QStringLiteral("viewer_plain"));

    barsTap(bar->moreButton());
    barsTap(barsMoreRow(page, QStringLiteral("申请连麦")));
    // The more sheet must have closed before the question is asked, so exactly one of the two is
    // open here.
    QVERIFY(!barsSheet(page));
    QVERIFY(world.rig.question());
    world.rig.question()->confirmButton()->click();
    // Waits for the step to end as well as for the phase, because the pill is checked below for
    // not being busy.
    QVERIFY(world.rig.settle(
        [&] { return world.room()->coHostPhase() == LiveCoHostPhase::applying && !world.room()->coBusy(); }));
    QCOMPARE(bar->shownControls(), (QList<QWidget*>{bar->sayPill(), bar->waitingPill(), bar->giftButton(),
                                                    bar->likeButton(), bar->moreButton()}));
    QCOMPARE(bar->waitingPill()->label(), QStringLiteral("连麦等待中"));
    QVERIFY(!bar->waitingPill()->isBusy());
    barsShot(page, QStringLiteral("viewer_applying"));

    QVERIFY(world.accept(QStringLiteral("carol")));
    QVERIFY(world.rig.settle([&] { return !world.room()->coBusy(); }));
    QCOMPARE(bar->shownControls(),
             (QList<QWidget*>{bar->sayPill(), bar->micButton(), bar->avButton(), bar->leaveMicPill()}));
    QCOMPARE(bar->micButton()->width(), LiveViewerBar::onMicButtonSize);
    QCOMPARE(bar->geometry().bottom(), page->height() - 10 - 1);
    barsShot(page, QStringLiteral("viewer_on_mic"));
    barsTap(bar->avButton());
    // The exact list also shows that the "申请连麦" row opened no sheet of its own: it leads to a
    // question, which the recorders do not log.
    QCOMPARE(*world.log, QStringList{QStringLiteral("avSettings")});

    barsTap(bar->leaveMicPill());
    QVERIFY(world.rig.question());
    world.rig.question()->confirmButton()->click();
    // The phase and the end of the step are awaited together, so the shape, the request count and
    // the silent snack bar are read when leaving the mic is complete.
    QVERIFY(world.rig.settle(
        [&] { return world.room()->coHostPhase() == LiveCoHostPhase::none && !world.room()->coBusy(); }));
    QCOMPARE(bar->shownControls(), plain);
    QCOMPARE(world.rig.session.requests(QStringLiteral("/live/cohost/end")), 1);
    QVERIFY(!world.page->snackBar()->isShowing());
}

void LiveRoomBarsTest::viewerMoreRows_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("living");
    QTest::addColumn<bool>("applying");
    QTest::addColumn<QStringList>("rows");

    const QString packet = QStringLiteral("红包");
    const QString apply = QStringLiteral("申请连麦");
    const QString share = QStringLiteral("分享直播间");
    const QString av = QStringLiteral("音视频设置");
    // Sharing and settings stand in all four cases. The red packet needs a living room; applying
    // needs a living room, the right to co-host and no application under way. So carol has four
    // rows in a living room, three once she has applied and two while waiting.
    QTest::newRow("may co-host, living") << "carol" << true << false << QStringList{packet, apply, share, av};
    QTest::newRow("may co-host, waiting") << "carol" << false << false << QStringList{share, av};
    QTest::newRow("application pending") << "carol" << true << true << QStringList{packet, share, av};
    QTest::newRow("without the right") << "bob" << true << false << QStringList{packet, share, av};
}

void LiveRoomBarsTest::viewerMoreRows() {
    QFETCH(QString, account);
    QFETCH(bool, living);
    QFETCH(bool, applying);
    QFETCH(QStringList, rows);

    BarsWorld world;
    QVERIFY(world.viewer(account, living));
    // The application goes through the controller and not through the bar, so the more sheet is
    // opened for the first time with the phase already at applying.
    if (applying) {
        QCOMPARE(world.rig.session.outcome(world.room()->applyCoHost()), QStringLiteral("<ok>"));
        QCOMPARE(world.room()->coHostPhase(), LiveCoHostPhase::applying);
    }
    barsTap(world.page->viewerBar()->moreButton());
    QCOMPARE(barsMoreLabels(world.page), rows);
    // Only the first case has four rows, so the picture is taken once and not overwritten. The
    // window is grabbed because the sheet lies over it and not inside the page.
    if (rows.size() == 4) {
        saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_bars_viewer_more"));
    }
}

void LiveRoomBarsTest::moreActionsRunAfterTheSheetHasGone_data() {
    QTest::addColumn<bool>("asHost");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("opened");

    // The host's "发红包" and the viewer's "红包" lead to the same sheet, and both share rows carry the
    // id of alice's room, 1024.
    QTest::newRow("host: red packet") << true << "发红包"
                                      << "redPacketSend";
    QTest::newRow("host: share") << true << "分享直播间"
                                 << "share:1024";
    QTest::newRow("host: beauty") << true << "美颜"
                                  << "beauty";
    QTest::newRow("host: settings") << true << "音视频设置"
                                    << "avSettings";
    QTest::newRow("viewer: red packet") << false << "红包"
                                        << "redPacketSend";
    QTest::newRow("viewer: share") << false << "分享直播间"
                                   << "share:1024";
    QTest::newRow("viewer: settings") << false << "音视频设置"
                                      << "avSettings";
}

// Each row's sheet opens once the more sheet has gone (the recording says when it opened over a sheet).
void LiveRoomBarsTest::moreActionsRunAfterTheSheetHasGone() {
    QFETCH(bool, asHost);
    QFETCH(QString, row);
    QFETCH(QString, opened);

    BarsWorld world;
    QVERIFY(asHost ? world.host() : world.viewer(QStringLiteral("bob"), true));
    barsTap(asHost ? static_cast<QWidget*>(world.page->hostBar()->moreButton())
                   : world.page->viewerBar()->moreButton());
    barsTap(barsMoreRow(world.page, row));
    // The whole list is compared, so a row that ran twice fails here as well as one that ran too
    // early, which would read for example "beauty (over a sheet)".
    QCOMPARE(*world.log, QStringList{opened});
    QVERIFY(!barsSheet(world.page));
}

void LiveRoomBarsTest::mutedViewerGetsTheToastWithoutASheet() {
    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("bob"), true));
    // The mute comes from the service while the page is open, so the pill has to change by itself;
    // the test waits for the controller to know before reading it.
    world.rig.session.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_mute"),
                                       liverig::Json{{"targetId", liverig::kBob}});
    QVERIFY(world.rig.settle([&] { return world.room()->isMuted(); }));
    LiveSayPill* pill = world.page->viewerBar()->sayPill();
    QCOMPARE(pill->text(), QStringLiteral("你已被禁言"));
    barsTap(pill);
    QVERIFY(!barsSheet(world.page));
    QVERIFY(world.page->snackBar()->isShowing());
    QCOMPARE(world.page->snackBar()->currentText(), QStringLiteral("你已被禁言"));
}

void LiveRoomBarsTest::inputSendsOnlyNonBlankText_data() {
    QTest::addColumn<bool>("asHost");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("dismissed");
    QTest::addColumn<QString>("line"); // the line the room gains; empty: none, and nothing sent

    // Trimming decides: three spaces become empty and nothing is sent, while " hi " is sent as
    // "hi". In the dismissed case the text would be good enough to send, so only the closing holds
    // it back.
    QTest::newRow("spaces only") << false << "   " << false << QString();
    QTest::newRow("spaces around") << false << " hi " << false << "hi";
    QTest::newRow("dismissed") << false << "hi" << true << QString();
    QTest::newRow("host") << true << " good night " << false << "good night";
}

void LiveRoomBarsTest::inputSendsOnlyNonBlankText() {
    QFETCH(bool, asHost);
    QFETCH(QString, typed);
    QFETCH(bool, dismissed);
    QFETCH(QString, line);

    BarsWorld world;
    QVERIFY(asHost ? world.host() : world.viewer(QStringLiteral("bob"), true));
    LiveRoomController* room = world.room();
    // The room's message channel is joined first, so the arrival of the line below does not depend
    // on how far the joining has got.
    QVERIFY(world.rig.settle([&] { return room->imJoined(); }));
    // Lines of the typed text, counted apart from entries that may still come in.
    const QString said = typed.trimmed();
    // The chat is held in a local so that begin() and end() belong to the same list. For blank
    // input the sought text is empty and the count stays 0 whatever the chat holds.
    const auto saidLines = [&] {
        const auto chat = room->chat();
        return std::count_if(chat.begin(), chat.end(),
                             [&](const auto& chatLine) { return !said.isEmpty() && chatLine.text == said; });
    };
    const auto before = saidLines();
    barsTap(asHost ? world.page->hostBar()->sayPill() : world.page->viewerBar()->sayPill());
    BottomSheet* sheet = barsSheet(world.page);
    QVERIFY(sheet);
    // The host's phrases for the host, the viewers' for a viewer.
    QStringList chips;
    // The phrase is read from the button's property and not from its label, and the order of the
    // chips must match the controller's list.
    for (const QPushButton* chip : sheet->findChildren<QPushButton*>(QStringLiteral("liveInputPhrase"))) {
        chips.append(chip->property("phrase").toString());
    }
    QCOMPARE(chips, asHost ? room->hostPhrases() : room->viewerPhrases());

    auto* field = sheet->findChild<LiveChatField*>(QStringLiteral("liveInputField"));
    QVERIFY(field);
    QTest::keyClicks(field, typed);
    // Finishing the sheet with no value is how it closes when the viewer turns away; the typed
    // text stays behind in the field.
    if (dismissed) {
        sheet->finish(std::nullopt);
    } else {
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("liveInputSend")), Qt::LeftButton);
    }
    drainEvents();
    if (line.isEmpty()) {
        // Time has to pass before checking that something did not happen, or a request sent late
        // would go unseen.
        world.rig.pass(2'000);
        QCOMPARE(world.rig.session.requests(QStringLiteral("/live/chat/check")), 0);
        QCOMPARE(saidLines(), before);
        return;
    }
    // Checks the table against itself: the typed text, once trimmed, must be the line the row
    // promises, since saidLines() counts the trimmed text.
    QCOMPARE(said, line);
    QVERIFY(world.rig.settle([&] { return saidLines() > before; }));
    QCOMPARE(world.rig.session.requests(QStringLiteral("/live/chat/check")), 1);
    QVERIFY(!world.page->snackBar()->isShowing());
}

void LiveRoomBarsTest::refusalToasts() {
    {
        // Gifts wait for the host; the panel opens once she is live.
        BarsWorld world;
        QVERIFY(world.viewer(QStringLiteral("bob"), false));
        barsTap(world.page->viewerBar()->giftButton());
        QCOMPARE(world.page->snackBar()->currentText(), QStringLiteral("主播未开播，暂时不能送礼"));
        QVERIFY(world.log->isEmpty());
    }
    {
        // The first world ended with its block, so this one starts with a fresh rig, page and log.
        BarsWorld world;
        QVERIFY(world.viewer(QStringLiteral("bob"), true));
        barsTap(world.page->viewerBar()->giftButton());
        QCOMPARE(*world.log, QStringList{QStringLiteral("gifts")});
        // The live ends while the more sheet is open: its "红包" then only says why.
        world.log->clear();
        barsTap(world.page->viewerBar()->moreButton());
        // Taken while the live still runs. The tap further down relies on the more sheet, and this
        // row in it, staying open through the change to ended.
        QPushButton* packet = barsMoreRow(world.page, QStringLiteral("红包"));
        QVERIFY(packet);
        world.rig.session.desk().endLive(liverig::kAliceRoom, QStringLiteral("host"));
        QVERIFY(world.rig.settle([&] { return world.rig.phaseIs(LiveRoomPhase::ended); }));
        // The row was built when packets were allowed, yet the tap is refused: the phase is judged
        // when the action runs and not when the sheet opened.
        barsTap(packet);
        QCOMPARE(world.page->snackBar()->currentText(), QStringLiteral("主播开播后才能发红包"));
        QVERIFY(world.log->isEmpty());
    }
}

void LiveRoomBarsTest::questionsAndTheirCancel_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("question");
    QTest::addColumn<QString>("route");
    QTest::addColumn<LiveCoHostPhase>("phase");

    // The phase column is the state before the question is answered, which "取消" must leave as it
    // was. Applying starts from none and so needs no preparation.
    QTest::newRow("apply") << "apply"
                           << QStringList{"申请连麦", "主播同意后会打开你的摄像头和麦克风，与主播同框直播。",
                                          "取消", "申请"}
                           << "/live/cohost/apply" << LiveCoHostPhase::none;
    QTest::newRow("withdraw") << "withdraw" << QStringList{"撤回申请", "确定撤回连麦申请吗？", "取消", "撤回"}
                              << "/live/cohost/cancel" << LiveCoHostPhase::applying;
    QTest::newRow("leave the mic") << "leave" << QStringList{"下麦", "确定结束连麦吗？", "取消", "下麦"}
                                   << "/live/cohost/end" << LiveCoHostPhase::onMic;
}

// Each co-host step asks first; "取消" sends nothing and the bar keeps its shape.
void LiveRoomBarsTest::questionsAndTheirCancel() {
    QFETCH(QString, step);
    QFETCH(QStringList, question);
    QFETCH(QString, route);
    QFETCH(LiveCoHostPhase, phase);

    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("carol"), true));
    LiveViewerBar* bar = world.page->viewerBar();
    if (step != u"apply") {
        // Must be set before applying. With auto-accept on, the application goes straight to the
        // mic for "leave"; with it off, it stays pending for "withdraw".
        world.rig.session.desk().setCoHostAutoAccept(step == u"leave");
        QCOMPARE(world.rig.session.outcome(world.room()->applyCoHost()), QStringLiteral("<ok>"));
        QCOMPARE(world.room()->coHostPhase(), phase);
    }
    // Counted after the preparation, so the checks below compare against this number and not
    // against zero.
    const int sent = world.rig.session.requests(route);
    // Applying takes two taps, through the more sheet; the other two steps start from the pill the
    // bar shows in that phase.
    const auto ask = [&] {
        if (step == u"apply") {
            barsTap(bar->moreButton());
            barsTap(barsMoreRow(world.page, QStringLiteral("申请连麦")));
        } else {
            barsTap(step == u"withdraw" ? bar->waitingPill() : bar->leaveMicPill());
        }
    };
    ask();
    QCOMPARE(barsQuestion(world.rig.question()), question);
    world.rig.question()->cancelButton()->click();
    drainEvents();
    // A request sent late after "取消" would show up within this time, so the unchanged count means
    // something.
    world.rig.pass(1'000);
    QCOMPARE(world.rig.session.requests(route), sent);
    QCOMPARE(world.room()->coHostPhase(), phase);

    // The same question answered with its confirm button sends the step once.
    ask();
    world.rig.question()->confirmButton()->click();
    // Any change of phase counts, since each step ends elsewhere: applying leaves none, and
    // withdrawing or leaving the mic goes back to none.
    QVERIFY(
        world.rig.settle([&] { return world.room()->coHostPhase() != phase && !world.room()->coBusy(); }));
    QCOMPARE(world.rig.session.requests(route), sent + 1);
}

void LiveRoomBarsTest::busyCoHostPillIgnoresTaps_data() {
    QTest::addColumn<bool>("onMic");
    QTest::addColumn<QString>("route");
    QTest::newRow("下麦") << true << "/live/cohost/end";
    QTest::newRow("撤回") << false << "/live/cohost/cancel";
}

// While the question is open, and while the step runs, a second tap on the pill asks nothing and sends
// nothing.
void LiveRoomBarsTest::busyCoHostPillIgnoresTaps() {
    QFETCH(bool, onMic);
    QFETCH(QString, route);

    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("carol"), true));
    // This choice decides which pill is on the bar: accepted at once puts carol on the mic with
    // "下麦", otherwise she waits and the waiting pill shows.
    world.rig.session.desk().setCoHostAutoAccept(onMic);
    QCOMPARE(world.rig.session.outcome(world.room()->applyCoHost()), QStringLiteral("<ok>"));
    LiveViewerBar* bar = world.page->viewerBar();
    LivePillButton* pill = onMic ? bar->leaveMicPill() : bar->waitingPill();
    QVERIFY(pill->isVisibleTo(world.page));

    barsTap(pill);
    // The second click reaches the pill even though the question lies over it, so it is the pill's
    // own handling that keeps the count at one.
    barsTap(pill);
    QCOMPARE(barsQuestionsOver(world.page), 1);

    // Set before confirming. The slow answer holds the step open long enough to look at the busy
    // pill and tap it again; without it the step could end before the checks.
    world.rig.session.knobs().setDelay(livesession::SessionRig::route(route), 3'000);
    world.rig.question()->confirmButton()->click();
    drainEvents();
    QVERIFY(world.room()->coBusy());
    QVERIFY(pill->isBusy());
    barsTap(pill);
    // The confirmed question is finished and no longer counts, so 0 means that the tap during the
    // running step opened no new one.
    QCOMPARE(barsQuestionsOver(world.page), 0);

    QVERIFY(world.rig.settle([&] { return !world.room()->coBusy(); }));
    // One request for the whole test: three taps on the pill and one confirmation.
    QCOMPARE(world.rig.session.requests(route), 1);
    QCOMPARE(world.room()->coHostPhase(), LiveCoHostPhase::none);
    world.rig.session.knobs().setDelay(livesession::SessionRig::route(route), 0);
}

void LiveRoomBarsTest::gonePageRunsNothing_data() {
    QTest::addColumn<bool>("question");
    QTest::newRow("more sheet row") << false;
    QTest::newRow("confirmation") << true;
}

// The page goes while its more sheet or its question is open over a window that stays: the choice made
// afterwards runs nothing.
void LiveRoomBarsTest::gonePageRunsNothing() {
    QFETCH(bool, question);

    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("carol")));
    QVERIFY(rig.session.startRoomAs(QStringLiteral("alice"), QStringLiteral("carol")));
    std::unique_ptr<LoopbackRtcEngine> alice =
        rig.session.peer(QString::number(liverig::kAlice), roomscreen::kRoomNo, roomscreen::kHostStream);
    // Declared after the rig, so it is destroyed first. If a check fails early, the page goes with
    // its window while the services it was given still exist.
    QWidget window;
    window.resize(roomscreen::kPageWidth, roomscreen::kPageHeight);
    auto* page = new LiveRoomScreen(rig.movies, rig.session.services(), liverig::kAliceRoom, &window);
    page->resize(window.size());
    BarsLog log = std::make_shared<QStringList>();
    page->setSheets(barsRecordingSheets(log));
    window.show();
    drainEvents();
    // The pointer clears itself if the controller is destroyed, and the wait below tests it before
    // each use.
    QPointer<LiveRoomController> room = page->controller();
    QVERIFY(rig.settle([&] { return room && room->phase() == LiveRoomPhase::living; }));

    barsTap(page->viewerBar()->moreButton());
    QPushButton* row =
        barsMoreRow(page, question ? QStringLiteral("申请连麦") : QStringLiteral("分享直播间"));
    QVERIFY(row);
    QPushButton* confirm = nullptr;
    // Tapping the apply row closes the more sheet, so from here on only the confirm button may be
    // used; in the other case the row stays untouched until the page has gone.
    if (question) {
        barsTap(row);
        ConfirmDialog* asked = ConfirmDialog::showingOver(&window);
        QVERIFY(asked);
        confirm = asked->confirmButton();
    }
    // Deleting the page also takes it out of the window's children, so the window does not delete
    // it again. The sheet and the dialog hang on the window, which is why their buttons can still
    // be clicked afterwards.
    delete page;
    drainEvents();
    (question ? confirm : row)->click();
    drainEvents();
    rig.pass(1'000);
    // The two checks cover the two cases: the share row would have logged an entry, and the
    // confirmed question would have sent an application.
    QVERIFY(log->isEmpty());
    QCOMPARE(rig.session.requests(QStringLiteral("/live/cohost/apply")), 0);
}

// The rank row closes the rank sheet itself (not whatever is on top, not the page), then opens the card.
void LiveRoomBarsTest::rankRowClosesItsSheetThenOpensTheCard() {
    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("bob"), true));
    LiveRoomScreen* page = world.page;
    // Empty until the rank sheet opens; the opener below stores the page's row action in it, so it
    // can be called only after rankClicked.
    LiveRankRowAction row;
    LiveRoomSheets sheets = barsRecordingSheets(world.log);
    // A real sheet is needed here, because the page has to close it. The outer lambda is no
    // coroutine and uses its reference to row at once; the inner one captures nothing and gets the
    // widget as a parameter, which its frame keeps while it waits for the sheet to close.
    sheets.rank = [&row](QWidget* context, LiveWealthRegistry&, qint64,
                         LiveRankRowAction onPlayer) -> QCoro::Task<> {
        row = std::move(onPlayer);
        return [](QWidget* on) -> QCoro::Task<> {
            QCoro::Task<std::optional<int>> showing =
                BottomSheet::showLive(on, new QWidget, LiveSheetStyle{});
            co_await std::move(showing);
        }(context);
    };
    // Replaces the set that viewer() installed, so this must come before the signal that opens the
    // rank sheet.
    page->setSheets(sheets);

    Q_EMIT page->topBar()->rankClicked();
    drainEvents();
    BottomSheet* rank = barsSheet(page);
    QVERIFY(rank);
    QVERIFY(row);
    row(liverig::kCarol);
    // The card follows the closing of the rank sheet, so it is awaited and not expected right
    // after the row action.
    QVERIFY(world.rig.settle([&] { return !world.log->isEmpty(); }));
    // The card opened with the rank sheet already gone.
    QVERIFY(!barsSheet(page));
    QCOMPARE(*world.log, QStringList{QStringLiteral("userCard:10003")});
    QCOMPARE(world.rig.pops, 0);

    // The online count opens the viewer list.
    world.log->clear();
    Q_EMIT page->topBar()->viewersClicked();
    drainEvents();
    QCOMPARE(*world.log, QStringList{QStringLiteral("viewers")});
}

void LiveRoomBarsTest::redPacketLineOpens_data() {
    QTest::addColumn<qint64>("remainCount"); // of the packet the room holds; -1: the room holds none
    QTest::addColumn<qint64>("expireRemainMs");
    QTest::addColumn<QString>("opened");

    // Both numbers must be above zero for the grab dialog: 3 left with 60'000 ms to go opens it,
    // while 0 left or 0 ms leads to the details. With -1 the test posts no packet at all.
    QTest::newRow("active") << qint64(3) << qint64(60'000) << "redPacketDialog:70";
    QTest::newRow("run out") << qint64(0) << qint64(60'000) << "redPacketDetail:70";
    QTest::newRow("expired") << qint64(3) << qint64(0) << "redPacketDetail:70";
    QTest::newRow("not in the room") << qint64(-1) << qint64(0) << "redPacketDetail:70";
}

// A red-packet line opens the grab dialog only for a packet the room holds that is still active.
void LiveRoomBarsTest::redPacketLineOpens() {
    QFETCH(qint64, remainCount);
    QFETCH(qint64, expireRemainMs);
    QFETCH(QString, opened);

    BarsWorld world;
    QVERIFY(world.viewer(QStringLiteral("bob"), true));
    if (remainCount >= 0) {
        // The status is 1 each time, so a packet that has run out or expired can be told only by
        // its remaining count or its remaining time.
        world.rig.session.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_red_packet"),
                                           liverig::Json{{"packetId", 70},
                                                         {"senderId", liverig::kAlice},
                                                         {"totalAmount", 10},
                                                         {"totalCount", 5},
                                                         {"remainCount", remainCount},
                                                         {"status", 1},
                                                         {"expireRemainMs", expireRemainMs}});
        QVERIFY(world.rig.settle([&] { return world.room()->redPacketById(70).has_value(); }));
    }
    // The signal carries just the id 70, so the page has to find the packet itself before it can
    // choose between dialog and details.
    Q_EMIT world.page->chatList()->redPacketTapped(70);
    drainEvents();
    QCOMPARE(*world.log, QStringList{opened});
}

// Preview shows the prepare panel, whose actions open the page's sheets; the end shows the summary, whose
// "完成" leaves the page.
void LiveRoomBarsTest::hostPhasesShowThePanelThenTheSummary() {
    // BarsWorld::host() would already have gone live, and the first half of this test needs the
    // preview.
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    BarsLog log = std::make_shared<QStringList>();
    page->setSheets(barsRecordingSheets(log));
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    HostPreparePanel* panel = page->preparePanel();
    QVERIFY(panel && panel->isVisibleTo(page));
    QCOMPARE(panel->geometry(), page->rect());
    QVERIFY(!page->hostSummary()->isVisibleTo(page));
    // The recorders show nothing, so the actions can be tapped one after another; the log then
    // gives their order on the panel.
    for (PrepareAction* action : panel->actions()) {
        barsTap(action);
    }
    QCOMPARE(*log, (QStringList{QStringLiteral("beauty"), QStringLiteral("avSettings"),
                                QStringLiteral("roomAdmins")}));
    Q_EMIT panel->toastRequested(QStringLiteral("请输入直播标题"));
    QCOMPARE(page->snackBar()->currentText(), QStringLiteral("请输入直播标题"));
    // Its close leaves the page at once.
    barsTap(panel->closeButton());
    // The rig counts the exit but the page stays, still in preview, so the rest of the test goes
    // on with the same page and expects the count to build on this 1.
    QCOMPARE(rig.pops, 1);
    QVERIFY(rig.phaseIs(LiveRoomPhase::preview));

    QCOMPARE(rig.session.outcome(rig.room()->startLive(QStringLiteral("晚安"))), QStringLiteral("<ok>"));
    QVERIFY(!panel->isVisibleTo(page));
    QVERIFY(page->hostBar()->isVisibleTo(page));
    rig.pass(3'000);
    QCOMPARE(rig.session.outcome(rig.room()->stopLive()), QStringLiteral("<ok>"));
    QVERIFY(rig.phaseIs(LiveRoomPhase::ended));
    QVERIFY(rig.room()->summary().has_value());
    HostSummary* summary = page->hostSummary();
    QVERIFY(summary->isVisibleTo(page));
    QVERIFY(!page->roomOverlay()->isVisibleTo(page));
    // The room's own end message comes first; the fixed text is expected only when there is none.
    QCOMPARE(summary->title(), rig.room()->endMessage().value_or(QStringLiteral("直播已结束")));
    QCOMPARE(summary->cells().size(), 6);
    // Ending the live must not leave the page by itself: the count is still the 1 from the panel's
    // close, and only the tap on "完成" makes it 2.
    QCOMPARE(rig.pops, 1);
    barsTap(summary->doneButton());
    QCOMPARE(rig.pops, 2);
}

// The class with Q_OBJECT is defined in a source file and not in a header, so its generated moc
// code has to be included after it.
PELORA_TEST_MAIN(LiveRoomBarsTest)
#include "live_room_bars_test.moc"

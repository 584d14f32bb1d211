// The host's PK sheet over a real controller and the live desk on the manual clock: the candidates with their
// empty, failed and busy states, the search keyword, numbered searches, the inviting page with its countdown
// and withdrawal, the battle page with the end question in both stages, controls disabled while a PK
// operation runs, failures as a 2 s snack bar, and answers after the sheet closed.

#include "live/live_session_rig.h"
#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_pk_sheet.h"
#include "screens/live/live_room_bars.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_pk_views.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using livepksheet::PkSheet;

namespace {

// These paths serve two purposes: the tests count the requests seen on each one, and rig.route()
// turns it into the route on which an answer is delayed or refused.
const QString kPksCandidates = QStringLiteral("/live/pk/candidates");
const QString kPksInvite = QStringLiteral("/live/pk/invite");
const QString kPksCancel = QStringLiteral("/live/pk/cancel");
const QString kPksEnd = QStringLiteral("/live/pk/end");
// The same line stands for nobody living and for a keyword that matches nobody;
// olderSearchNeverReplacesANewerList relies on the second case.
const QString kPksEmpty = QStringLiteral("暂无其他主播在直播");
constexpr qint64 kPksCarolRoom = 3001;
// The expected name "主播30002" is built from the host id below, so changing that id means changing
// candidatesWithBusyHosts too.
constexpr qint64 kPksNamelessRoom = 3002;
constexpr qint64 kPksNamelessHost = 30'002; // no account: no nick name at all

// Alice live through her controller, erin ("艺琳") living when asked, a window and the sheet over it.
struct PksWorld {
    // Members are destroyed in reverse order, so the probe holding the sheet's task goes first,
    // then the window, and the rig last.
    livesession::SessionRig rig;
    QWidget window;
    LiveRoomController* room = nullptr;
    std::unique_ptr<TaskProbe<void>> showing;
    // A QPointer turns null when the sheet is deleted, which is how answersAfterClosingAreDropped
    // proves that the sheet is really gone.
    QPointer<PkSheet> sheet;
    // Set this before start(), which writes it into erin's profile; a later change never reaches
    // the service.
    QString erinName = QStringLiteral("艺琳");

    // Returns true once alice is living. Erin's room is started before alice's, and with
    // `erinLiving` false alice's is the only living room, so the candidates come back empty.
    bool start(bool erinLiving = true) {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        // Rooms that send no heartbeat outlive the test.
        rig.desk().setHeartbeatSeconds(600);
        rig.live.service().state().editableUser(liverig::kErin)->profile["nickName"] = erinName.toStdString();
        if (erinLiving) {
            if (!rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice"),
                                 QStringLiteral("一起 PK"))) {
                return false;
            }
            // Shows up in the row as "12 人在看".
            rig.desk().room(liverig::kErinRoom)->onlineCount = 12;
        }
        room = rig.host();
        if (rig.outcome(room->prepareHost()) != u"<ok>" ||
            rig.outcome(room->startLive(QStringLiteral("PK 夜"))) != u"<ok>") {
            return false;
        }
        // The width of 420 is also the limit that longOpponentNameStaysOnOneLine holds the sheet
        // to.
        window.resize(420, 800);
        window.show();
        drainEvents();
        return room->phase() == LiveRoomPhase::living;
    }
    // A living room of `hostId` that no client runs.
    void addLivingRoom(qint64 hostId, qint64 roomId, const QString& title) {
        rig.desk().addRoom(hostId, roomId, title);
        localsvc::LiveDesk::Room* added = rig.desk().room(roomId);
        // The room is made living by writing the desk's record directly. Both times start at the
        // manual clock's now, so with the 600 s heartbeat set in start() no client has to send
        // beats during a test.
        added->living = true;
        added->startMs = rig.clock().nowMs();
        added->lastBeatMs = rig.clock().nowMs();
    }
    // Opens the sheet and waits for its first load.
    bool open() {
        // The probe holds the task of the showing sheet; the task is done when the sheet closes,
        // and sheetOpen() reads exactly that.
        showing = std::make_unique<TaskProbe<void>>(showLivePkSheet(&window, room));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        // Nothing showing over the window leaves `sheet` null and makes open() return false. A
        // refused load also ends the loading, so open() still returns true then and the caller
        // checks the message itself.
        sheet = shown ? shown->findChild<PkSheet*>() : nullptr;
        return sheet && rig.settle([&] { return !sheet->loading(); });
    }
    QStringList names() const {
        QStringList shown;
        for (livepksheet::CandidateRow* row : sheet->rows()) {
            // fullText() is the whole name, so the comparison does not depend on how much of it
            // fits in the row.
            shown.append(row->nameLabel()->fullText());
        }
        return shown;
    }
    // Needs an open sheet with erin's row in its list, because neither pointer is checked. It
    // returns a copy, which stays usable after the row has gone.
    LivePkCandidate erin() const { return sheet->rowOf(liverig::kErinRoom)->candidate(); }
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
    ConfirmDialog* question() const { return ConfirmDialog::showingOver(&window); }
    // Invites erin from her row and waits for the inviting page.
    bool inviteErin() {
        // A busy host's row has no invite button, so this is null when erin is already in a
        // battle.
        QPushButton* invite = sheet->rowOf(liverig::kErinRoom)->inviteButton();
        if (!invite) {
            return false;
        }
        click(invite);
        // Waits for pkBusy to clear as well as for the page: while the operation runs the withdraw
        // button is disabled, and a click following at once would do nothing.
        return rig.settle([&] { return sheet->page() == PkSheet::Page::inviting && !room->pkBusy(); });
    }
    // A battle between alice's room and erin's, in punishment when `punishing`.
    bool battle(bool punishing) {
        if (punishing) {
            // A fight of 1 s followed by 60 s of punishment: settling soon runs past the fight,
            // and the punishment then lasts long enough for the checks. The lengths are set before
            // startPk so that they apply to this battle.
            rig.desk().setPkSeconds(30, 1, 60);
        }
        if (rig.desk().startPk(liverig::kAliceRoom, liverig::kErinRoom) == 0) {
            return false;
        }
        // Status 2 is the fight and 3 the punishment. The wait is on the controller's copy of the
        // battle, not on the desk's, because the sheet is driven by the controller.
        return rig.settle([&] { return room->pk() && room->pk()->status == (punishing ? 3 : 2); });
    }
    int requests(const QString& path) { return rig.requests(path); }
    bool sheetOpen() const { return showing && !showing->isDone(); }
};

// Selects the page on which pkBusyDisablesEveryControl holds an operation, and with it the request
// path and the control under test.
enum class PksPage { candidates, inviting, battle };

} // namespace

// Each test builds its own world or rig, so no room, setting or request count carries over between
// tests or data rows.
class LivePkSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void candidatesWithBusyHosts();
    void emptyAndFailedLoads();
    void searchKeyword_data();
    void searchKeyword();
    void olderSearchNeverReplacesANewerList();
    void inviteWaitAndWithdraw();
    void endQuestion_data();
    void endQuestion();
    void pkBusyDisablesEveryControl_data();
    void pkBusyDisablesEveryControl();
    void failuresShowATwoSecondSnack_data();
    void failuresShowATwoSecondSnack();
    void answersAfterClosingAreDropped();
    void hostPageOpensTheSheet();
    void longOpponentNameStaysOnOneLine_data();
    void longOpponentNameStaysOnOneLine();
};

void LivePkSheetTest::candidatesWithBusyHosts() {
    PksWorld world;
    QVERIFY(world.start());
    // Carol's room and a room of a host without a name battle each other: both are busy.
    world.addLivingRoom(liverig::kCarol, kPksCarolRoom, QStringLiteral("可心的房间"));
    world.addLivingRoom(kPksNamelessHost, kPksNamelessRoom, QString());
    // The battle has to exist before the sheet opens: the list is fetched on opening, and a
    // controller notice does not fetch it again.
    QVERIFY(world.rig.desk().startPk(kPksCarolRoom, kPksNamelessRoom) != 0);
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;

    QCOMPARE(sheet->heading()->text(), QStringLiteral("主播 PK"));
    QCOMPARE(sheet->page(), PkSheet::Page::candidates);
    QCOMPARE(sheet->searchField()->placeholderText(), QStringLiteral("搜索主播昵称 / 账号 / 标题"));
    QVERIFY(!sheet->listSpinner()->isVisibleTo(sheet));
    QVERIFY(!sheet->message()->isVisibleTo(sheet));
    // Three kinds of name: a nick name set in the profile, the account's own nick name, and "主播"
    // with the host id when there is none. Alice's own room is not among the candidates.
    QCOMPARE(world.names(), (QStringList{QStringLiteral("艺琳"), QStringLiteral("Nick carol"),
                                         QStringLiteral("主播30002")}));

    livepksheet::CandidateRow* erin = sheet->rowOf(liverig::kErinRoom);
    QCOMPARE(erin->detailLabel()->fullText(), QStringLiteral("一起 PK  12 人在看"));
    QVERIFY(erin->inviteButton());
    QCOMPARE(erin->inviteButton()->text(), QStringLiteral("邀请"));
    QVERIFY(erin->inviteButton()->isEnabled());
    QVERIFY(!erin->busyLabel());
    // A row carries either the invite button or the busy label, and the one that does not apply is
    // null rather than hidden.
    for (qint64 busyRoom : {kPksCarolRoom, kPksNamelessRoom}) {
        livepksheet::CandidateRow* row = sheet->rowOf(busyRoom);
        QVERIFY(!row->inviteButton());
        QVERIFY(row->busyLabel());
        QCOMPARE(row->busyLabel()->text(), QStringLiteral("忙碌中"));
    }
    // The line is the title, two spaces and the count. With an empty title the two spaces remain
    // in front, as in "  0 人在看".
    QCOMPARE(sheet->rowOf(kPksNamelessRoom)->detailLabel()->fullText(), QStringLiteral("  0 人在看"));
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_pk_sheet_candidates"));
}

void LivePkSheetTest::emptyAndFailedLoads() {
    PksWorld world;
    QVERIFY(world.start(false));
    // The last argument limits the refusal to one answer, so the first load fails and the refresh
    // below gets a real list.
    world.rig.knobs().refuse(world.rig.route(kPksCandidates), QStringLiteral("服务繁忙"), 1);
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    QVERIFY(sheet->message()->isVisibleTo(sheet));
    QCOMPARE(sheet->message()->text(), QStringLiteral("服务繁忙"));
    QVERIFY(sheet->rows().isEmpty());
    // The field stays usable after a failure, so the host can search again from it.
    QVERIFY(sheet->searchField()->isEnabled());

    // The refresh shows the spinner at once, then nobody else is living.
    QTest::mouseClick(sheet->refreshButton(), Qt::LeftButton);
    // The click above is a plain mouseClick without draining events, so these checks see the state
    // the press itself set, before any answer can arrive.
    QVERIFY(sheet->loading());
    QVERIFY(sheet->listSpinner()->isVisibleTo(sheet));
    QVERIFY(!sheet->message()->isVisibleTo(sheet));
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QVERIFY(sheet->message()->isVisibleTo(sheet));
    QCOMPARE(sheet->message()->text(), kPksEmpty);
    QVERIFY(sheet->rows().isEmpty());

    // A controller notice does not load again; only a search does.
    const int asked = world.requests(kPksCandidates);
    // Erin goes live here so that an unwanted reload would be noticed twice: in the request count
    // and in the list, which would no longer be empty.
    QVERIFY(world.rig.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice")));
    Q_EMIT world.room->changed();
    drainEvents();
    QCOMPARE(world.requests(kPksCandidates), asked);
    QCOMPARE(sheet->message()->text(), kPksEmpty);
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    // Enter in the empty field searches for everyone, so erin's room, started after the last load,
    // now appears.
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QCOMPARE(world.names(), QStringList{QStringLiteral("艺琳")});
    QVERIFY(!sheet->message()->isVisibleTo(sheet));
}

void LivePkSheetTest::searchKeyword_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("spaces around abc, refresh")
        << QStringLiteral(" abc ") << false << QStringLiteral("abc") << QStringList{};
    QTest::newRow("only spaces, refresh")
        << QStringLiteral("   ") << false << QStringLiteral("<none>") << QStringList{QStringLiteral("艺琳")};
    QTest::newRow("a title word, Enter")
        << QStringLiteral(" 一起 ") << true << QStringLiteral("一起") << QStringList{QStringLiteral("艺琳")};
}

void LivePkSheetTest::searchKeyword() {
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(QString, sent);
    QFETCH(QStringList, names);
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    // The load on opening carries no keyword, and the request count taken next is the baseline for
    // the single search that follows.
    QVERIFY(!world.rig.live.seen(kPksCandidates).last().body.contains("keyword"));
    const int asked = world.requests(kPksCandidates);

    // Key events carry Latin-1 only; other text goes in as an input method commits it.
    world.sheet->searchField()->insert(typed);
    if (byEnter) {
        QTest::keyClick(world.sheet->searchField(), Qt::Key_Return);
    } else {
        world.click(world.sheet->refreshButton());
    }
    QVERIFY(world.rig.settle([&] { return !world.sheet->loading(); }));
    // One press is one request, whether by Enter or by the button. It also ensures that last()
    // below is the body of this search and not of the opening load.
    QCOMPARE(world.requests(kPksCandidates), asked + 1);
    const liverig::Json body = world.rig.live.seen(kPksCandidates).last().body;
    if (sent == u"<none>") {
        // Input of nothing but spaces is trimmed to nothing, and the field is then left out
        // instead of being sent empty.
        QVERIFY(!body.contains("keyword"));
    } else {
        QVERIFY(body["keyword"] == liverig::Json(sent.toStdString()));
    }
    QCOMPARE(world.names(), names);
    QCOMPARE(world.sheet->message()->isVisibleTo(world.sheet), names.isEmpty());
}

void LivePkSheetTest::olderSearchNeverReplacesANewerList() {
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    const QString route = world.rig.route(kPksCandidates);

    // The first search (everyone) is held on the service; the second (nobody) answers at once.
    world.rig.knobs().setDelay(route, 2'000);
    const int asked = world.requests(kPksCandidates);
    world.click(sheet->refreshButton());
    // The request must have reached the service before the delay is changed, so that the 2 s hold
    // applies to this search and the zero delay to the next one.
    QVERIFY(world.rig.settle([&] { return world.requests(kPksCandidates) == asked + 1; }));
    world.rig.knobs().setDelay(route, 0);
    sheet->searchField()->insert(QStringLiteral("没有这个人"));
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QCOMPARE(sheet->message()->text(), kPksEmpty);
    QVERIFY(sheet->message()->isVisibleTo(sheet));

    // The held answer comes afterwards and changes nothing.
    world.rig.pass(2'500);
    QCOMPARE(world.requests(kPksCandidates), asked + 2);
    QVERIFY(!sheet->loading());
    QVERIFY(sheet->candidates().isEmpty());
    QVERIFY(sheet->rows().isEmpty());
    QCOMPARE(sheet->message()->text(), kPksEmpty);

    // While a newer search runs, an older answer does not end its loading either.
    world.rig.knobs().setDelay(route, 1'000);
    world.click(sheet->refreshButton());
    QVERIFY(world.rig.settle([&] { return world.requests(kPksCandidates) == asked + 3; }));
    // The search in flight still has the keyword that matches nobody and is held 1 s; the next one
    // has no keyword and is held 3 s. After 1.5 s the older one is answered and the newer one is
    // not, so the spinner must still turn. Erin appears only with the newer answer.
    world.rig.knobs().setDelay(route, 3'000);
    sheet->searchField()->clear();
    world.click(sheet->refreshButton());
    world.rig.pass(1'500);
    QVERIFY(sheet->loading());
    QVERIFY(sheet->listSpinner()->isVisibleTo(sheet));
    QVERIFY(world.rig.settle([&] { return !sheet->loading(); }));
    QCOMPARE(world.names(), QStringList{QStringLiteral("艺琳")});
}

void LivePkSheetTest::inviteWaitAndWithdraw() {
    PksWorld world;
    QVERIFY(world.start());
    // 20 s to answer the invitation; the countdown texts and both time limits below are derived
    // from this number.
    world.rig.desk().setPkSeconds(20, 300, 60);
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;

    // A double press sends one invitation: the first one disables the pill at once.
    QPushButton* invite = sheet->rowOf(liverig::kErinRoom)->inviteButton();
    QTest::mouseClick(invite, Qt::LeftButton);
    QTest::mouseClick(invite, Qt::LeftButton);
    // Calling invite() directly goes past the disabled button, so this checks the sheet's own
    // guard as well as the button's state.
    sheet->invite(world.erin());
    drainEvents();
    QVERIFY(
        world.rig.settle([&] { return sheet->page() == PkSheet::Page::inviting && !world.room->pkBusy(); }));
    QCOMPARE(world.requests(kPksInvite), 1);
    // The later presses did nothing at all: not even the controller's refusal shows.
    QVERIFY(!sheet->snackBar()->isShowing());
    QVERIFY(world.sheetOpen());
    QCOMPARE(sheet->heading()->text(), QStringLiteral("主播 PK"));
    QCOMPARE(sheet->waitingLabel()->text(), QStringLiteral("等待 艺琳 响应…"));
    const QString first = sheet->countdownLabel()->text();
    // Settling moves the manual clock, so the first reading may already be one second down.
    QVERIFY2(first == u"20 秒后自动取消" || first == u"19 秒后自动取消", qPrintable(first));
    QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("撤回邀请"));
    QVERIFY(sheet->cancelButton()->isEnabled());
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_pk_sheet_inviting"));

    // The line counts down once a second.
    QVERIFY(world.rig.settle([&] { return sheet->countdownLabel()->text() == u"8 秒后自动取消"; }, 13'000));
    QVERIFY(world.rig.settle([&] { return sheet->countdownLabel()->text() == u"7 秒后自动取消"; }, 1'100));

    world.click(sheet->cancelButton());
    QVERIFY(world.rig.settle([&] { return sheet->page() == PkSheet::Page::candidates; }));
    QCOMPARE(world.requests(kPksCancel), 1);
    QVERIFY(!world.room->pk());
    QVERIFY(world.sheetOpen());

    // An invitation nobody answers goes at its deadline, and the sheet is back on the candidates.
    QVERIFY(world.inviteErin());
    // The 30 s limit covers the 20 s deadline with room to spare; nothing is clicked, so the page
    // changes only because the invitation ran out.
    QVERIFY(world.rig.settle([&] { return sheet->page() == PkSheet::Page::candidates; }, 30'000));
    QVERIFY(world.sheetOpen());
}

void LivePkSheetTest::longOpponentNameStaysOnOneLine_data() {
    QTest::addColumn<bool>("battle");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("tail");
    QTest::newRow("waiting for the answer") << false << QStringLiteral("等待 ") << QStringLiteral(" 响应…");
    QTest::newRow("fighting") << true << QStringLiteral("正在与 ") << QStringLiteral(" PK");
}

void LivePkSheetTest::longOpponentNameStaysOnOneLine() {
    QFETCH(bool, battle);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    PksWorld world;
    // 3000 characters cannot fit in a 420 pixel window, whatever font the machine has.
    world.erinName = QString(3000, u'长');
    QVERIFY(world.start());
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    QVERIFY(battle ? world.battle(false) : world.inviteErin());
    drainEvents();
    QLabel* label = battle ? sheet->battleHeading() : sheet->waitingLabel();
    // The name is cut short within the sheet's width; the words around it stay whole.
    const QString shown = label->text();
    // U+2026 is the ellipsis. Finding it together with the untouched tail shows that the name
    // alone was shortened; eliding the whole line would have cut the tail off.
    QVERIFY2(shown.startsWith(head) && shown.endsWith(tail) && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    // Measured with the label's own font, since an ellipsis alone does not prove that the text
    // fits. The next check rules out that the sheet made room by growing wider than the window.
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shown) <= label->contentsRect().width());
    QVERIFY(sheet->width() <= world.window.width());
}

void LivePkSheetTest::endQuestion_data() {
    QTest::addColumn<bool>("punishing");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::newRow("fighting") << false << QStringLiteral("正在与 艺琳 PK") << QStringLiteral("提前结束 PK")
                              << QStringLiteral("提前结束将按当前比分判定胜负，且不进入惩罚时间。");
    QTest::newRow("punishment") << true << QStringLiteral("惩罚时间") << QStringLiteral("结束惩罚")
                                << QStringLiteral("确定结束惩罚时间吗？");
}

void LivePkSheetTest::endQuestion() {
    QFETCH(bool, punishing);
    QFETCH(QString, heading);
    QFETCH(QString, button);
    QFETCH(QString, question);
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    QVERIFY(world.battle(punishing));
    // The battle was started on the service and not from the sheet, so the sheet must have changed
    // its page by following the controller.
    QCOMPARE(sheet->page(), PkSheet::Page::battle);
    QCOMPARE(sheet->battleHeading()->text(), heading);
    QVERIFY(sheet->scoreBar()->isVisibleTo(sheet));
    QVERIFY(sheet->footer()->isVisibleTo(sheet));
    QCOMPARE(sheet->endButton()->text(), button);
    QVERIFY(sheet->endButton()->isEnabled());
    if (!punishing) {
        // The bar follows the battle's scores as they change.
        QCOMPARE(sheet->scoreBar()->mineText(), QStringLiteral("我方 0"));
        world.rig.desk().addPkScore(liverig::kAliceRoom, 1'200);
        // 0.5 is an even score, so a ratio above it means the bar has moved towards alice's side.
        QVERIFY(world.rig.settle([&] { return sheet->scoreBar()->targetRatio() > 0.5; }, 2'000));
        QVERIFY(sheet->scoreBar()->mineText() != u"我方 0");
        QCOMPARE(sheet->scoreBar()->otherText(), QStringLiteral("0 对方"));
    }
    saveTestScreenshot(world.window.grab(), QStringLiteral("live_pk_sheet_battle_") +
                                                QString::fromLatin1(QTest::currentDataTag()));

    // "取消" keeps the battle and the sheet.
    world.click(sheet->endButton());
    QVERIFY(world.question());
    QCOMPARE(world.question()->titleLabel()->text(), QStringLiteral("结束 PK"));
    QCOMPARE(world.question()->bodyLabel()->text(), question);
    QCOMPARE(world.question()->cancelButton()->text(), QStringLiteral("取消"));
    QCOMPARE(world.question()->confirmButton()->text(), QStringLiteral("结束"));
    world.click(world.question()->cancelButton());
    // Gives a request sent by mistake time to be counted before the zero is checked.
    world.rig.pass(500);
    QCOMPARE(world.requests(kPksEnd), 0);
    QVERIFY(world.sheetOpen());
    QVERIFY(world.room->isInPk());
    QCOMPARE(sheet->page(), PkSheet::Page::battle);

    // "结束" ends it and closes the sheet.
    world.click(sheet->endButton());
    QVERIFY(world.question());
    world.click(world.question()->confirmButton());
    // The sheet's closing and the end of the battle in the controller are awaited separately,
    // because neither is assumed to come first.
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    QCOMPARE(world.requests(kPksEnd), 1);
    QVERIFY(world.rig.settle([&] { return !world.room->pk(); }));
}

void LivePkSheetTest::pkBusyDisablesEveryControl_data() {
    QTest::addColumn<PksPage>("page");
    QTest::newRow("candidates") << PksPage::candidates;
    QTest::newRow("inviting") << PksPage::inviting;
    QTest::newRow("battle") << PksPage::battle;
}

void LivePkSheetTest::pkBusyDisablesEveryControl() {
    QFETCH(PksPage, page);
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    if (page == PksPage::inviting) {
        QVERIFY(world.inviteErin());
    } else if (page == PksPage::battle) {
        QVERIFY(world.battle(false));
    }

    // An operation started elsewhere (the page, the invite card) is held on the service.
    std::unique_ptr<TaskProbe<void>> elsewhere;
    QAbstractButton* control = nullptr;
    QString path;
    switch (page) {
    case PksPage::candidates:
        path = kPksInvite;
        // The delay is set before the operation starts, so the operation is still running when the
        // busy state and the control are checked.
        world.rig.knobs().setDelay(world.rig.route(path), 2'000);
        elsewhere = std::make_unique<TaskProbe<void>>(world.room->invitePk(world.erin()));
        control = sheet->rowOf(liverig::kErinRoom)->inviteButton();
        break;
    case PksPage::inviting:
        path = kPksCancel;
        world.rig.knobs().setDelay(world.rig.route(path), 2'000);
        elsewhere = std::make_unique<TaskProbe<void>>(world.room->cancelPkInvite());
        control = sheet->cancelButton();
        break;
    case PksPage::battle:
        path = kPksEnd;
        world.rig.knobs().setDelay(world.rig.route(path), 2'000);
        elsewhere = std::make_unique<TaskProbe<void>>(world.room->endPk());
        control = sheet->endButton();
        break;
    }
    drainEvents();
    QVERIFY(world.room->pkBusy());
    QVERIFY(!control->isEnabled());
    world.click(control);
    if (page == PksPage::candidates) {
        // The disabled control already ignores the click, so the method behind it is called
        // directly too: the sheet itself must refuse while an operation runs.
        sheet->invite(world.erin());
    } else if (page == PksPage::inviting) {
        sheet->cancelInvite();
    } else {
        sheet->confirmEnd();
    }
    drainEvents();
    // On the battle page confirmEnd() must not even open the question while the room is busy.
    QVERIFY(!world.question());
    QVERIFY(world.rig.settle([&] { return elsewhere->isDone(); }));
    // The one request is the operation held above, so neither the click nor the direct call sent
    // another. Both were dropped silently, without a snack bar.
    QCOMPARE(world.requests(path), 1);
    QVERIFY(!sheet->snackBar()->isShowing());
    QVERIFY(!world.room->pkBusy());
}

void LivePkSheetTest::failuresShowATwoSecondSnack_data() {
    QTest::addColumn<bool>("busyEnd");
    QTest::addColumn<QString>("text");
    // The first text is the controller's own refusal; the second is handed to the service as its
    // refusal and must come through to the snack bar unchanged.
    QTest::newRow("end while another end runs") << true << QStringLiteral("操作进行中，请稍候");
    QTest::newRow("invitation refused") << false << QStringLiteral("对方正在 PK 中");
}

void LivePkSheetTest::failuresShowATwoSecondSnack() {
    QFETCH(bool, busyEnd);
    QFETCH(QString, text);
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    PkSheet* sheet = world.sheet;
    std::unique_ptr<TaskProbe<void>> elsewhere;
    if (busyEnd) {
        // The question is open when another end request starts; "结束" is then refused by the controller.
        QVERIFY(world.battle(false));
        // The question must be opened before the other end request starts, because a busy room
        // would not open it.
        world.click(sheet->endButton());
        QVERIFY(world.question());
        world.rig.knobs().setDelay(world.rig.route(kPksEnd), 3'000);
        elsewhere = std::make_unique<TaskProbe<void>>(world.room->endPk());
        drainEvents();
        world.click(world.question()->confirmButton());
    } else {
        world.rig.knobs().refuse(world.rig.route(kPksInvite), text, 1);
        world.click(sheet->rowOf(liverig::kErinRoom)->inviteButton());
    }
    // The limit of 1 s is well below the 3 s hold, so the snack bar cannot be waiting for the held
    // request's answer.
    QVERIFY(world.rig.settle([&] { return sheet->snackBar()->isShowing(); }, 1'000));
    QCOMPARE(sheet->snackBar()->currentText(), text);
    QVERIFY(world.sheetOpen());
    QCOMPARE(sheet->page(), busyEnd ? PkSheet::Page::battle : PkSheet::Page::candidates);

    // Together the two steps bracket the 2 s: still showing 1.8 s after it was seen, gone at 2.2
    // s.
    world.rig.pass(1'800);
    QVERIFY(sheet->snackBar()->isShowing());
    world.rig.pass(400);
    QVERIFY(!sheet->snackBar()->isShowing());
    QVERIFY(world.sheetOpen());
    if (elsewhere) {
        QVERIFY(world.rig.settle([&] { return elsewhere->isDone(); }));
        // Just the held request was sent; the confirmed one was refused before it reached the
        // service.
        QCOMPARE(world.requests(kPksEnd), 1);
    }
}

void LivePkSheetTest::answersAfterClosingAreDropped() {
    // A held search and a refused invitation answered after the sheet was swiped away: nothing is shown.
    PksWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open());
    world.rig.knobs().setDelay(world.rig.route(kPksInvite), 1'000);
    // Delay and refusal both apply to the invitation: it is held for 1 s and then refused, which
    // gives time to close the sheet in between.
    world.rig.knobs().refuse(world.rig.route(kPksInvite), QStringLiteral("对方正在 PK 中"), 1);
    world.click(world.sheet->rowOf(liverig::kErinRoom)->inviteButton());
    world.rig.knobs().setDelay(world.rig.route(kPksCandidates), 1'000);
    world.click(world.sheet->refreshButton());
    QVERIFY(world.sheet->loading());
    QPointer<SnackBarHost> snack = world.sheet->snackBar();
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    // The snack bar host may be deleted along with the sheet, so a null pointer counts as nothing
    // shown.
    QVERIFY(!snack || !snack->isShowing());
    // Longer than both 1 s holds, so the two answers arrive while no sheet is there to take them.
    world.rig.pass(1'500);
    QVERIFY(!snack || !snack->isShowing());
    QVERIFY(!world.room->pkBusy());
    QVERIFY(!world.room->pk());
    // Carries out deletions still waiting from deleteLater, so that the null check on the sheet
    // does not depend on when the event loop would get to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!world.sheet);
}

void LivePkSheetTest::hostPageOpensTheSheet() {
    // The PK button of the host's bar opens this sheet over her page; an invitation from it fills the button.
    roomscreen::ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    rig.session.desk().setHeartbeatSeconds(600);
    QVERIFY(rig.session.startRoomAs(QStringLiteral("erin"), QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    QCOMPARE(rig.session.outcome(rig.room()->startLive(QStringLiteral("PK"))), QStringLiteral("<ok>"));

    QTest::mouseClick(page->hostBar()->pkButton(), Qt::LeftButton);
    drainEvents();
    // The sheet is looked up over the page's window and not over the page itself.
    BottomSheet* shown = BottomSheet::showingOver(page->window());
    QVERIFY(shown);
    PkSheet* sheet = shown->findChild<PkSheet*>();
    QVERIFY(sheet);
    QVERIFY(rig.settle([&] { return !sheet->loading(); }));
    QVERIFY(sheet->rowOf(liverig::kErinRoom));
    QTest::mouseClick(sheet->rowOf(liverig::kErinRoom)->inviteButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return sheet->page() == PkSheet::Page::inviting; }));
    QCOMPARE(page->hostBar()->pkButton()->background(), LiveStyle::accent);
    // The invitation changes the page inside the same sheet; no second sheet is opened in its
    // place.
    QCOMPARE(BottomSheet::showingOver(page->window()), shown);
}

PELORA_TEST_MAIN(LivePkSheetTest)
#include "live_pk_sheet_test.moc"

// People in a live room through the page, offscreen over the live desk, the rooms' messaging and a loopback
// engine on the manual clock: alice hosts room 1024, bob (one of its admins) and carol watch; the page is one
// of theirs and the other two are in the room with messaging clients of their own. The desk's people demo
// adds frank (admin), grace (muted), erin and a member whose id is "guest-7".

#include "live_page/live_room_screen_rig.h"
#include "main/test_registry.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "repositories/live_repository.h"
#include "screens/live/live_report_sheet.h"
#include "screens/live/live_room_admin_sheet.h"
#include "screens/live/live_user_card_sheet.h"
#include "screens/live/live_viewer_list_sheet.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_swipe_action_tile.h"
#include "widgets/live/live_top_bar.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using roomscreen::ScreenRig;

namespace {

const QString kLpAlice = QString::number(liverig::kAlice);
const QString kLpBob = QString::number(liverig::kBob);
const QString kLpCarol = QString::number(liverig::kCarol);
const QString kLpErin = QString::number(liverig::kErin);
const QString kLpFrank = QStringLiteral("10006");
const QString kLpGrace = QStringLiteral("10007");
const QString kLpGuest = QStringLiteral("guest-7");

// What the page's report hook was asked, and answers true.
struct LpReports {
    QStringList asked;
};

// One user's page in alice's living room with the others in it.
class LpWorld {
public:
    bool open(const QString& account, bool realReports = false) {
        if (!rig.start(account)) {
            return false;
        }
        rig.session.desk().seedPeopleDemo();
        if (account == u"alice") {
            LiveRoomScreen* host = rig.open(std::nullopt);
            if (!rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }) ||
                rig.session.outcome(rig.room()->startLive(QStringLiteral("周五夜聊"))) != u"<ok>" ||
                !rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living) && rig.room()->imJoined(); })) {
                return false;
            }
            page = host;
        } else {
            if (!rig.session.startRoomAs(QStringLiteral("alice"), account)) {
                return false;
            }
            page = rig.open(liverig::kAliceRoom);
            if (!rig.settle([&] { return rig.room()->imJoined() && rig.room()->detail(); })) {
                return false;
            }
        }
        for (const auto& [other, id] : {std::pair{QStringLiteral("bob"), liverig::kBob},
                                        std::pair{QStringLiteral("carol"), liverig::kCarol}}) {
            if (other != account && !member(id)) {
                return false;
            }
        }
        if (realReports) {
            return true;
        }
        LiveRoomSheets sheets = LiveRoomSheets::defaults();
        std::shared_ptr<LpReports> log = reports;
        sheets.report = [log](QWidget*, bool reportRoom, qint64 roomId, QString name, qint64 target) {
            log->asked.append(
                QStringLiteral("%1 %2 %3 %4").arg(reportRoom).arg(roomId).arg(name).arg(target));
            return lpSubmitted();
        };
        page->setSheets(sheets);
        return true;
    }

    // Opens the viewer list from the top bar and waits for its members.
    LiveViewerListSheet* openList() {
        Q_EMIT page->topBar()->viewersClicked();
        LiveViewerListSheet* shown = nullptr;
        rig.settle([&] {
            shown = list();
            return shown && (!shown->shownMembers().isEmpty() || shown->messageLabel()->isVisible());
        });
        return shown;
    }
    LiveViewerListSheet* list() const { return shownContent<LiveViewerListSheet>(); }
    LiveUserCardSheet* card() const { return shownContent<LiveUserCardSheet>(); }
    // The content of that kind in any sheet on show over the page.
    template <typename T> T* shownContent() const {
        for (const BottomSheet* sheet : page->window()->findChildren<BottomSheet*>()) {
            if (T* content = sheet->isFinished() ? nullptr : sheet->panel()->findChild<T*>()) {
                return content;
            }
        }
        return nullptr;
    }
    int sheetsShown() const {
        int shown = 0;
        for (const BottomSheet* sheet : page->window()->findChildren<BottomSheet*>()) {
            shown += sheet->isFinished() ? 0 : 1;
        }
        return shown;
    }
    void closeSheet() {
        if (BottomSheet* sheet = BottomSheet::showingOver(page->window())) {
            sheet->finish(std::nullopt);
        }
        rig.pass(100);
    }
    QString toast() const {
        return page->snackBar()->isShowing() ? page->snackBar()->currentText() : QString();
    }
    QStringList shownIds() const {
        QStringList ids;
        for (const RoomMember& m : list()->shownMembers()) {
            ids.append(m.userId);
        }
        return ids;
    }
    // Runs the list's swipe action `label` on the member's row.
    bool runAction(const QString& userId, const QString& label) {
        LiveViewerListSheet* sheet = list();
        if (!sheet) {
            return false;
        }
        for (const RoomMember& m : sheet->shownMembers()) {
            if (m.userId != userId) {
                continue;
            }
            for (const LiveSwipeAction& action :
                 sheet->actionsFor(m, LiveViewerListSheet::idOf(m), LiveViewerListSheet::nameOf(m))) {
                if (action.label == label) {
                    action.run();
                    drainEvents();
                    return true;
                }
            }
        }
        return false;
    }
    QString actionsOf(const QString& userId) const {
        for (const RoomMember& m : list()->shownMembers()) {
            if (m.userId == userId) {
                QStringList labels;
                for (const LiveSwipeAction& action :
                     list()->actionsFor(m, LiveViewerListSheet::idOf(m), LiveViewerListSheet::nameOf(m))) {
                    labels.append(action.label);
                }
                return labels.join(u',');
            }
        }
        return QStringLiteral("<not listed>");
    }
    QStringList badgesShown(const QString& userId) const {
        QStringList badges;
        if (LiveSwipeActionTile* tile = list()->tileOf(userId)) {
            for (const QLabel* badge : tile->findChildren<QLabel*>(QStringLiteral("liveViewerBadge"))) {
                badges.append(badge->text());
            }
        }
        return badges;
    }
    QStringList cardButtons() const {
        QStringList texts;
        for (const QPushButton* button : card()->actionButtons()) {
            texts.append(button->text());
        }
        return texts;
    }
    // Waits for a question, answers it, and lets the outcome arrive.
    QStringList answerQuestion(bool confirm) {
        rig.settle([&] { return rig.question() != nullptr; }, 2'000);
        ConfirmDialog* asked = rig.question();
        if (!asked) {
            return {};
        }
        const QStringList texts{asked->titleLabel()->text(), asked->bodyLabel()->text(),
                                asked->confirmButton()->text()};
        (confirm ? asked->confirmButton() : asked->cancelButton())->click();
        drainEvents();
        return texts;
    }
    bool settleToast(const QString& text) {
        return rig.settle([&] { return toast() == text; }, 10'000);
    }

    ScreenRig rig;
    LiveRoomScreen* page = nullptr;
    std::shared_ptr<LpReports> reports = std::make_shared<LpReports>();

private:
    static QCoro::Task<bool> lpSubmitted() { co_return true; }

    bool member(qint64 userId) {
        liverig::RoomMessagingGuest guest = liverig::roomMessagingGuest(rig.session.live.service(), userId);
        std::unique_ptr<WsRoomMessagingClient> client = std::move(guest.client);
        const QString token = guest.token;
        const QString name = userId == liverig::kBob ? QStringLiteral("bob") : QStringLiteral("carol");
        if (rig.session.outcome(client->login(QString::number(userId), name, token)) != u"<ok>" ||
            rig.session.outcome(
                client->updateUserAvatarUrl(QStringLiteral("image/avatar_%1.png").arg(userId))) != u"<ok>" ||
            rig.session.outcome(client->enterRoom(roomscreen::kRoomNo, QStringLiteral("room"))) != u"<ok>") {
            return false;
        }
        m_members.push_back(std::move(client));
        return true;
    }

    std::vector<std::unique_ptr<WsRoomMessagingClient>> m_members;
};

} // namespace

class LivePeopleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void actionsByRole_data();
    void actionsByRole();
    void kickFromTheList();
    void muteAndAdminsFromTheList();
    void cardsOfAViewer();
    void aManagedViewersCard();
    void onlyTheLatestCardOpens();
    void theListWaitsForHeldMembers();
    void reportsFromTheCards();
    void adminSheetFromTheList();
    void looks();
};

void LivePeopleTest::actionsByRole_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("expected"); // per member: its swipe actions
    QTest::addColumn<bool>("adminButton");

    QTest::newRow("alice hosts")
        << "alice"
        << "10003:设房管,禁言,踢出|10002:取消房管,禁言,踢出|10006:取消房管,禁言,踢出|"
           "10007:设房管,解除禁言,踢出|10005:设房管,禁言,踢出|guest-7:"
        << true;
    QTest::newRow("bob is an admin")
        << "bob"
        << "10003:禁言,踢出|10002:|10006:|10007:解除禁言,踢出|10005:禁言,踢出|guest-7:" << true;
    QTest::newRow("carol watches") << "carol"
                                   << "10003:|10002:|10006:|10007:|10005:|guest-7:" << false;
}

// Rights as the service and the room's sets give them: the host on everyone, an admin on plain viewers only,
// a viewer on nobody; the host is never listed; erin shows by her nickname, as on her card.
void LivePeopleTest::actionsByRole() {
    QFETCH(QString, account);
    QFETCH(QString, expected);
    QFETCH(bool, adminButton);

    LpWorld world;
    QVERIFY(world.open(account));
    LiveViewerListSheet* list = world.openList();
    QVERIFY(list);
    QVERIFY2(!world.shownIds().contains(kLpAlice), qPrintable(world.shownIds().join(u',')));
    QStringList seen;
    for (const QString& id : {kLpCarol, kLpBob, kLpFrank, kLpGrace, kLpErin, kLpGuest}) {
        seen.append(id + u':' + world.actionsOf(id));
    }
    QCOMPARE(seen.join(u'|'), expected);
    QCOMPARE(list->adminButton() != nullptr, adminButton);
    QVERIFY(list->titleLabel()->text().startsWith(QStringLiteral("在线观众 ")));
    for (const RoomMember& m : list->shownMembers()) {
        if (m.userId == kLpErin) {
            QCOMPARE(LiveViewerListSheet::nameOf(m), QStringLiteral("Nick erin"));
        }
    }

    if (account != u"alice") {
        // The service decides: a viewer may mute nobody, an admin no other admin, and only the host changes
        // admins. Each refusal shows and changes nothing.
        const qint64 target = account == u"carol" ? liverig::kErin : 10006;
        TaskProbe<bool> muting(world.page->moderate(LiveModerationAction::mute, target, QStringLiteral("x")));
        QVERIFY(world.rig.settle([&] { return muting.isDone(); }));
        QVERIFY(!muting.value());
        QVERIFY(!world.toast().isEmpty());
        TaskProbe<bool> appointing(world.page->setRoomAdmin(liverig::kErin, true));
        QVERIFY(world.rig.settle([&] { return appointing.isDone(); }));
        QVERIFY(!appointing.value());
        const localsvc::LiveDesk::Room* room = world.rig.session.desk().room(liverig::kAliceRoom);
        QVERIFY(!room->muted.contains(target));
        QVERIFY(!room->admins.contains(liverig::kErin));
        QVERIFY(!world.rig.room()->isUserMuted(QString::number(target)));
    }
}

// "取消" sends nothing; "踢出" takes the row away without a reload, says so, and puts carol out of the room.
void LivePeopleTest::kickFromTheList() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("alice")));
    QVERIFY(world.openList());
    const QStringList before = world.shownIds();
    QVERIFY(before.contains(kLpCarol));

    QVERIFY(world.runAction(kLpCarol, QStringLiteral("踢出")));
    QCOMPARE(world.answerQuestion(false), (QStringList{"踢出直播间", "确定将carol踢出直播间吗？", "踢出"}));
    world.rig.pass(500);
    QCOMPARE(world.rig.session.requests(QStringLiteral("/live/kick")), 0);
    QCOMPARE(world.shownIds(), before);

    const int listRequests =
        world.rig.session.live.seen(liverig::Rig::route(QStringLiteral("/live/roomAdminList"))).size();
    QVERIFY(world.runAction(kLpCarol, QStringLiteral("踢出")));
    QCOMPARE(world.answerQuestion(true).value(0), QStringLiteral("踢出直播间"));
    QVERIFY(world.settleToast(QStringLiteral("已踢出直播间")));
    QStringList after = before;
    after.removeAll(kLpCarol);
    QCOMPARE(world.shownIds(), after);
    QVERIFY(!world.list()->tileOf(kLpCarol));
    // No reload: the members were not asked again.
    QCOMPARE(world.rig.session.live.seen(liverig::Rig::route(QStringLiteral("/live/roomAdminList"))).size(),
             listRequests);
    // Carol's room ends through the service's kick: she may not come back in.
    QCOMPARE(world.rig.session.desk().grantsRoom(liverig::kCarol, roomscreen::kRoomNo),
             std::optional<bool>(false));
    bool told = false;
    for (const localsvc::LiveDesk::Event& event : world.rig.session.desk().outbox()) {
        told = told || (event.type == u"live_kick" && event.data.value("targetId", std::string()) == "10003");
    }
    QVERIFY(told);
}

// Mute and unmute, make and unmake an admin: each toast, and the badges follow without a reload; a refused
// mute shows the service's text and leaves the list as it was.
void LivePeopleTest::muteAndAdminsFromTheList() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("alice")));
    QVERIFY(world.openList());
    QCOMPARE(world.badgesShown(kLpBob), QStringList{"房管"});

    QVERIFY(world.runAction(kLpBob, QStringLiteral("禁言")));
    QVERIFY(world.settleToast(QStringLiteral("已禁言（本场）")));
    QCOMPARE(world.badgesShown(kLpBob), (QStringList{"房管", "已禁言"}));
    QCOMPARE(world.actionsOf(kLpBob), QStringLiteral("取消房管,解除禁言,踢出"));

    QVERIFY(world.runAction(kLpBob, QStringLiteral("解除禁言")));
    QVERIFY(world.settleToast(QStringLiteral("已解除禁言")));
    QCOMPARE(world.badgesShown(kLpBob), QStringList{"房管"});

    QVERIFY(world.runAction(kLpCarol, QStringLiteral("设房管")));
    QVERIFY(world.settleToast(QStringLiteral("已设为房管")));
    QCOMPARE(world.badgesShown(kLpCarol), QStringList{"房管"});
    QVERIFY(world.rig.session.desk().room(liverig::kAliceRoom)->admins.contains(liverig::kCarol));
    QVERIFY(world.runAction(kLpCarol, QStringLiteral("取消房管")));
    QVERIFY(world.settleToast(QStringLiteral("已取消房管")));
    QCOMPARE(world.badgesShown(kLpCarol), QStringList{});

    const QStringList ids = world.shownIds();
    world.rig.session.knobs().refuse(liverig::Rig::route(QStringLiteral("/live/mute")),
                                     QStringLiteral("操作过于频繁"));
    QVERIFY(world.runAction(kLpCarol, QStringLiteral("禁言")));
    QVERIFY(world.settleToast(QStringLiteral("操作过于频繁")));
    QCOMPARE(world.badgesShown(kLpCarol), QStringList{});
    QCOMPARE(world.shownIds(), ids);
    QVERIFY(!world.rig.session.desk().room(liverig::kAliceRoom)->muted.contains(liverig::kCarol));
}

// Carol's cards: her own without "举报"; the host's with its fans, whose "举报" reports the room; bob's,
// whose "举报" reports him; a viewer row closes the list before bob's card opens; a chat line from an id that
// is no number opens nothing.
void LivePeopleTest::cardsOfAViewer() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("carol")));

    world.page->openUserCard(liverig::kCarol);
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QVERIFY(!world.card()->reportButton());
    QCOMPARE(world.card()->nameLabel()->fullText(), QStringLiteral("Nick carol"));
    QVERIFY(world.card()->actionButtons().isEmpty());
    world.closeSheet();

    Q_EMIT world.page->topBar()->hostClicked();
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QVERIFY(world.card()->fansLabel());
    QCOMPARE(world.card()->fansLabel()->text(), QStringLiteral("粉丝 9999"));
    QVERIFY(world.card()->reportButton());
    world.card()->reportButton()->click();
    QVERIFY(world.settleToast(QStringLiteral("举报已提交，感谢你的反馈")));
    QCOMPARE(world.reports->asked, QStringList{QStringLiteral("1 1024 Nick alice 10001")});
    QCOMPARE(world.sheetsShown(), 0);

    LiveViewerListSheet* list = world.openList();
    QVERIFY(list);
    LiveSwipeActionTile* bobRow = list->tileOf(kLpBob);
    QVERIFY(bobRow);
    QWidget* row = bobRow->content();
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QVERIFY(!world.list());
    QCOMPARE(world.sheetsShown(), 1);
    QCOMPARE(world.card()->nameLabel()->fullText(), QStringLiteral("Nick bob"));
    QVERIFY(world.card()->adminLabel());
    world.card()->reportButton()->click();
    QVERIFY(world.rig.settle([&] { return world.reports->asked.size() == 2; }));
    QCOMPARE(world.reports->asked.last(), QStringLiteral("0 1024 Nick bob 10002"));

    const int cards = world.rig.session.requests(QStringLiteral("/live/userCard"));
    LiveChatMessage line;
    line.id = QStringLiteral("g1");
    line.text = QStringLiteral("hi");
    line.senderId = kLpGuest;
    line.senderName = QStringLiteral("10002");
    Q_EMIT world.page->chatList()->userTapped(line);
    world.rig.pass(500);
    QCOMPARE(world.rig.session.requests(QStringLiteral("/live/userCard")), cards);
    QCOMPARE(world.sheetsShown(), 0);
}

// The host's card of a plain viewer offers the admin, mute and kick buttons; choosing one closes the card
// and runs it.
void LivePeopleTest::aManagedViewersCard() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("alice")));
    world.page->openUserCard(liverig::kCarol);
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QCOMPARE(world.cardButtons(), (QStringList{"设为房管", "禁言", "踢出直播间"}));
    world.card()->actionButtons()[1]->click();
    QVERIFY(world.settleToast(QStringLiteral("已禁言（本场）")));
    QCOMPARE(world.sheetsShown(), 0);
    QVERIFY(world.rig.session.desk().room(liverig::kAliceRoom)->muted.contains(liverig::kCarol));

    world.page->openUserCard(liverig::kCarol);
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QCOMPARE(world.cardButtons(), (QStringList{"设为房管", "解除禁言", "踢出直播间"}));
    world.card()->actionButtons()[2]->click();
    QCOMPARE(world.answerQuestion(true).value(1), QStringLiteral("确定将Nick carol踢出直播间吗？"));
    QVERIFY(world.settleToast(QStringLiteral("已踢出直播间")));
}

// A second tap while a card loads supersedes the first: one card opens, the later one's; failures.
void LivePeopleTest::onlyTheLatestCardOpens() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("bob")));
    world.rig.session.knobs().setDelay(liverig::Rig::route(QStringLiteral("/live/userCard")), 1'000);
    world.page->openUserCard(liverig::kCarol);
    world.page->openUserCard(liverig::kErin);
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    world.rig.pass(3'000);
    QCOMPARE(world.sheetsShown(), 1);
    QCOMPARE(world.card()->nameLabel()->fullText(), QStringLiteral("Nick erin"));
    QCOMPARE(world.rig.session.requests(QStringLiteral("/live/userCard")), 2);
    world.closeSheet();

    // A failed load says why and opens nothing; the failure of a superseded load says nothing.
    world.page->openUserCard(99'999);
    QVERIFY(world.settleToast(QStringLiteral("用户不存在")));
    QCOMPARE(world.sheetsShown(), 0);
    world.rig.pass(3'000);
    world.page->openUserCard(99'999);
    world.page->openUserCard(liverig::kCarol);
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QCOMPARE(world.card()->nameLabel()->fullText(), QStringLiteral("Nick carol"));
    QCOMPARE(world.toast(), QString());
}

// While the service holds the member page the list shows its spinner; then the members, each with the
// avatar its own client set.
void LivePeopleTest::theListWaitsForHeldMembers() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("bob")));
    world.rig.session.live.service().roomMessaging().holdMembers(true);
    Q_EMIT world.page->topBar()->viewersClicked();
    world.rig.pass(2'000);
    LiveViewerListSheet* list = world.list();
    QVERIFY(list);
    QVERIFY(list->spinner()->isVisible());
    QVERIFY(list->shownMembers().isEmpty());
    world.rig.session.live.service().roomMessaging().holdMembers(false);
    QVERIFY(world.rig.settle([&] { return !list->shownMembers().isEmpty(); }));
    QVERIFY(!list->spinner()->isVisible());
    for (const RoomMember& m : list->shownMembers()) {
        QCOMPARE(m.userAvatarUrl,
                 m.userId == kLpCarol ? QStringLiteral("image/avatar_10003.png") : QString());
    }
}

// The card's "举报" through the report sheet to the service: the host's card reports the room, another
// viewer's that viewer; no reason sends nothing; the note goes trimmed and only when not blank; a refusal
// without a message shows "举报失败" and keeps the chip and the note; a sheet swiped away shows nothing.
void LivePeopleTest::reportsFromTheCards() {
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("carol"), true));
    const auto reportSheet = [&] { return world.shownContent<livereport::ReportSheet>(); };
    const auto openReport = [&](qint64 playerId) {
        world.page->openUserCard(playerId);
        if (!world.rig.settle([&] { return world.card() != nullptr; }) || !world.card()->reportButton()) {
            return false;
        }
        world.card()->reportButton()->click();
        return world.rig.settle([&] { return reportSheet() != nullptr; });
    };
    const std::vector<localsvc::LiveDesk::Report>& taken = world.rig.session.desk().reports();

    QVERIFY(openReport(liverig::kAlice));
    livereport::ReportSheet* sheet = reportSheet();
    QCOMPARE(sheet->titleLabel()->text(), QStringLiteral("举报直播间"));
    sheet->submitButton()->click();
    world.rig.pass(500);
    QVERIFY(taken.empty());
    sheet->chip(QStringLiteral("辱骂攻击"))->click();
    sheet->note()->setPlainText(QStringLiteral(" 刷屏 "));
    sheet->submitButton()->click();
    QVERIFY(world.settleToast(QStringLiteral("举报已提交，感谢你的反馈")));
    QCOMPARE(taken.size(), size_t(1));
    QCOMPARE(taken[0].targetPlayerId, liverig::kAlice);
    QCOMPARE(taken[0].roomId, liverig::kAliceRoom);
    QCOMPARE(taken[0].reason, QStringLiteral("辱骂攻击"));
    QCOMPARE(taken[0].content, std::optional<QString>(QStringLiteral("刷屏")));
    QCOMPARE(world.sheetsShown(), 0);
    world.rig.pass(3'000);

    QVERIFY(openReport(liverig::kBob));
    sheet = reportSheet();
    QCOMPARE(sheet->titleLabel()->text(), QStringLiteral("举报 Nick bob"));
    world.rig.session.knobs().refuse(liverig::Rig::route(QStringLiteral("/live/report")), QString());
    sheet->chip(QStringLiteral("其他"))->click();
    sheet->note()->setPlainText(QStringLiteral("   "));
    sheet->submitButton()->click();
    QVERIFY(world.rig.settle([&] { return sheet->error().has_value() && !sheet->busy(); }));
    QCOMPARE(sheet->errorLabel()->text(), QStringLiteral("举报失败"));
    QCOMPARE(sheet->selectedReason(), std::optional<QString>(QStringLiteral("其他")));
    QCOMPARE(sheet->note()->toPlainText(), QStringLiteral("   "));
    saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_people_report_error"));
    // Again, accepted: a blank note sends no content.
    sheet->submitButton()->click();
    QVERIFY(world.settleToast(QStringLiteral("举报已提交，感谢你的反馈")));
    QCOMPARE(taken.size(), size_t(2));
    QCOMPARE(taken[1].targetPlayerId, liverig::kBob);
    QCOMPARE(taken[1].content, std::optional<QString>());
    world.rig.pass(3'000);

    // Swiped away: nothing reported, nothing shown.
    QVERIFY(openReport(liverig::kBob));
    reportSheet()->chip(QStringLiteral("其他"))->click();
    world.closeSheet();
    world.rig.pass(500);
    QCOMPARE(taken.size(), size_t(2));
    QCOMPARE(world.toast(), QString());
}

// The list's "房管" opens the room's admins over it: the host's hint and removal pills, an admin's other hint
// without them.
void LivePeopleTest::adminSheetFromTheList() {
    for (const QString& account : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        LpWorld world;
        QVERIFY(world.open(account));
        LiveViewerListSheet* list = world.openList();
        QVERIFY(list && list->adminButton());
        list->adminButton()->click();
        QVERIFY(world.rig.settle([&] {
            auto* admins = world.shownContent<liveadmins::RoomAdminSheet>();
            return admins && !admins->loading();
        }));
        auto* admins = world.shownContent<liveadmins::RoomAdminSheet>();
        QCOMPARE(admins->header()->text(), QStringLiteral("房管（2/20）"));
        const bool host = account == u"alice";
        QCOMPARE(
            admins->hint()->text(),
            host ? QStringLiteral(
                       "房管可在你的直播间禁言、踢人、挂断连麦。开播后在在线观众列表中左滑用户即可设为房管。")
                 : QStringLiteral("房管可在本直播间禁言、踢人、挂断连麦，由主播设置。"));
        QCOMPARE(admins->rows().size(), 2);
        for (liveadmins::AdminRow* row : admins->rows()) {
            QCOMPARE(row->removeButton() != nullptr, host);
        }
        if (host) {
            saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_people_admin_sheet"));
        }
    }
}

// The views as a person sees them (screenshots with PELORA_TEST_SCREENSHOTS=1): the host's list with grace's
// row open, carol's card as the host manages it, and the host's card as carol sees it.
void LivePeopleTest::looks() {
    {
        LpWorld world;
        QVERIFY(world.open(QStringLiteral("alice")));
        QVERIFY(world.openList());
        LiveSwipeActionTile* row = world.list()->tileOf(kLpGrace);
        QVERIFY(row);
        row->open();
        QVERIFY(world.rig.settle([&] { return row->openness() == 1.0 && !row->isAnimating(); }));
        QCOMPARE(row->content()->mapTo(row, QPoint()).x(), -3 * LiveViewerListSheet::actionWidth);
        saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_people_viewer_list_open_row"));
        world.closeSheet();

        world.page->openUserCard(liverig::kCarol);
        QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
        QCOMPARE(world.cardButtons().size(), 3);
        saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_people_managed_card"));
    }
    LpWorld world;
    QVERIFY(world.open(QStringLiteral("carol")));
    Q_EMIT world.page->topBar()->hostClicked();
    QVERIFY(world.rig.settle([&] { return world.card() != nullptr; }));
    QVERIFY(world.card()->wealthBadge());
    saveTestScreenshot(world.page->window()->grab(), QStringLiteral("live_people_host_card"));
}

PELORA_TEST_MAIN(LivePeopleTest)
#include "live_people_test.moc"

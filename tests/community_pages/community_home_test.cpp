// A community's home against the local service: joining and opening sub-groups, leaving, disbanding, being
// removed, editing and linking, and the change signals it follows.

#include "community_rig.h"
#include "main/test_registry.h"
#include "screens/community/community_home_screen.h"
#include "screens/community/community_screen.h"
#include "screens/community/edit_community_screen.h"
#include "screens/community/link_community_sub_group_screen.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/member_list_item/member_row_list.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace communitytest;

namespace {

// The rig logs each call as one string, "hub " plus the method or "POST " plus the path. Tests
// filter the log by these names, and repeated calls stay in the result, so the expected lists also
// pin how often a call was made.
const QString kJoinHub = QStringLiteral("hub SubscribeJoinCommunitySubGroup");
const QString kJoinRest = QStringLiteral("POST /Community/join-sub-group");
const QString kDetailRest = QStringLiteral("POST /Community/detail");
const QString kLeaveHub = QStringLiteral("hub SubscribeLeaveCommunity");
const QString kLeaveRest = QStringLiteral("POST /Community/leave-community");

// Sets just the fields the app bar cases vary. Ownership and the admin flag are independent here:
// an owner of kBen with the flag on makes kAnn an administrator who does not own the community.
CommunityDetail homeDetail(qint64 owner, bool admin) {
    CommunityDetail detail;
    detail.id = kCommunity;
    detail.ownerId = owner;
    detail.isCommunityAdmin = admin;
    return detail;
}

} // namespace

// QTest::addColumn and QFETCH pass these types through the meta-type system. The macro has to
// stand at global scope, so it comes after the anonymous namespace is closed.
Q_DECLARE_METATYPE(std::optional<CommunityDetail>)
Q_DECLARE_METATYPE(CommunityHomeScreen::Actions)

class CommunityHomeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init and cleanup around each test function and also around each data row, so
    // appBarActions gets a new rig per row although it never starts one.
    void init();
    void cleanup();
    void appBarActions_data();
    void appBarActions();
    void cardTexts();
    void joiningThenOpeningOnce();
    void hubRefusingTheJoinStopsThere();
    void leavingWithTheListBelow();
    void hubRefusingTheLeaveStopsThere();
    void disbandingClearsEveryGroup();
    void removalByTheOwner();
    void editingOnlyTheName();
    void linkingReloadsTheHome();
    void changeRaisedBeforeTheHomeExists();
    void aFailedLoadKeepsWhatWasShown();

private:
    // The home is shown because a child widget's isVisible() is false while its window is hidden,
    // and the tests check buttons that way. The caller owns the home; as a local of the test it is
    // destroyed before cleanup() takes away the context it points to.
    std::unique_ptr<CommunityHomeScreen> openHome() {
        auto home = std::make_unique<CommunityHomeScreen>(&rig().context, kCommunity, rig().hooks());
        home->resize(480, 720);
        home->show();
        return home;
    }
    // Waits for the end of the load and for the user id, since the leave or disband text stays
    // empty until the user is known. It says nothing about success: after a failed load it is true
    // as well, with detail() empty.
    bool loaded(CommunityHomeScreen& home) {
        return pumpUntil([&] { return !home.isLoading() && home.userId(); });
    }

    Rig& rig() { return *m_rigHolder; }

    // Set up afresh for each test.
    std::unique_ptr<Rig> m_rigHolder;
};

void CommunityHomeTest::init() {
    m_rigHolder = std::make_unique<Rig>();
}

// The rig is stopped while it still exists and then destroyed. Calling rig() after this
// dereferences null until the next init().
void CommunityHomeTest::cleanup() {
    m_rigHolder->stop();
    m_rigHolder.reset();
}

// Each row pairs a detail, the current user and the edit right with the expected actions. Editing
// takes both the admin flag and the right, while the destructive text depends on whether the user
// is the owner: disband for the owner, leave for others.
void CommunityHomeTest::appBarActions_data() {
    QTest::addColumn<std::optional<CommunityDetail>>("detail");
    QTest::addColumn<std::optional<qint64>>("user");
    QTest::addColumn<bool>("mayEdit");
    QTest::addColumn<CommunityHomeScreen::Actions>("expected");
    const std::optional<qint64> ann = kAnn;
    QTest::newRow("owner") << std::optional(homeDetail(kAnn, true)) << ann << true
                           << CommunityHomeScreen::Actions{true, QStringLiteral("解散社群")};
    QTest::newRow("administrator with the right")
        << std::optional(homeDetail(kBen, true)) << ann << true
        << CommunityHomeScreen::Actions{true, QStringLiteral("退出社群")};
    QTest::newRow("administrator without the right")
        << std::optional(homeDetail(kBen, true)) << ann << false
        << CommunityHomeScreen::Actions{false, QStringLiteral("退出社群")};
    QTest::newRow("member with the right") << std::optional(homeDetail(kBen, false)) << ann << true
                                           << CommunityHomeScreen::Actions{false, QStringLiteral("退出社群")};
    // Without a user id ownership cannot be decided, so the destructive text is empty. Editing is
    // offered already, because it rests on the admin flag and the right alone.
    QTest::newRow("detail before the user")
        << std::optional(homeDetail(kAnn, true)) << std::optional<qint64>() << true
        << CommunityHomeScreen::Actions{true, QString()};
    QTest::newRow("no detail") << std::optional<CommunityDetail>() << ann << true
                               << CommunityHomeScreen::Actions{};
}

// actionsFor is static and takes all it needs as arguments, so the rows run with no widget or
// service. The two fields are compared separately, which makes a failure name the one that
// differs.
void CommunityHomeTest::appBarActions() {
    QFETCH(std::optional<CommunityDetail>, detail);
    QFETCH(std::optional<qint64>, user);
    QFETCH(bool, mayEdit);
    QFETCH(CommunityHomeScreen::Actions, expected);
    const CommunityHomeScreen::Actions actions = CommunityHomeScreen::actionsFor(detail, user, mayEdit);
    QCOMPARE(actions.edit, expected.edit);
    QCOMPARE(actions.destructive, expected.destructive);
}

void CommunityHomeTest::cardTexts() {
    // A message that is empty or only spaces gives the placeholder even when a sender is known.
    // Otherwise the sender is put in front with a colon, and left out together with the colon when
    // the name is empty.
    const struct {
        const char* message;
        const char* sender;
        const char* line;
    } lines[] = {{"", "ann", "暂无广播消息"},
                 {"   ", "ann", "暂无广播消息"},
                 {"周六集合", "", "周六集合"},
                 {"周六集合", "ann", "ann: 周六集合"}};
    for (const auto& row : lines) {
        CommunityAnnouncement announcement;
        announcement.latestMessage = QString::fromUtf8(row.message);
        announcement.latestSenderName = QString::fromUtf8(row.sender);
        QCOMPARE(CommunityHomeScreen::announcementLine(announcement), QString::fromUtf8(row.line));
    }
    // The name is trimmed before it is judged: two spaces become empty and fall back to the
    // generic group name, while " 频道 " below keeps its text without the spaces. The numeric id 7
    // turns into the string "7".
    const ChatRoom unnamed =
        CommunityHomeScreen::chatRoomFor(7, kCommunity, 3, QStringLiteral("  "), std::nullopt);
    QCOMPARE(unnamed.name, QStringLiteral("群聊"));
    QCOMPARE(unnamed.id, QStringLiteral("7"));
    QVERIFY(unnamed.type == ChatType::group);
    QCOMPARE(unnamed.communityId, kCommunity);
    QCOMPARE(unnamed.groupKind, 3);
    QCOMPARE(CommunityHomeScreen::chatRoomFor(7, kCommunity, 2, QStringLiteral(" 频道 "), std::nullopt).name,
             QStringLiteral("频道"));
    // The JSON carries neither count. The line must still read one broadcast channel and zero
    // sub-groups.
    QCOMPARE(CommunityScreen::countsLine(CommunitySummary::fromJson(Json{{"id", 1}, {"name", "x"}})),
             QStringLiteral("含 1 个广播频道 · 0 个子群组"));
}

void CommunityHomeTest::joiningThenOpeningOnce() {
    QVERIFY(rig().start(communityWorld(), kBen, QStringLiteral("ben")));
    auto home = openHome();
    QVERIFY(loaded(*home));
    QCOMPARE(home->destructiveButton()->text(), QStringLiteral("退出社群"));
    QVERIFY(home->destructiveButton()->isVisible());
    QVERIFY(!home->editButton()->isVisible());
    QCOMPARE(home->cards().size(), 2);
    QCOMPARE(home->cards()[0].groupId, kJoined);
    QCOMPARE(home->cards()[1].groupId, kUnjoined);
    QVERIFY(!home->cards()[1].isJoined);
    saveTestScreenshot(home->grab(), QStringLiteral("community_home_member"));

    // Two taps on the unjoined card: one join, one chat.
    rig().log.clear();
    // Cards are found by object name, "subGroup" followed by the group id. The action button sits
    // inside the card and has the same name on each, so it is looked up from the card and not from
    // the page.
    auto* card = home->content()->findChild<QPushButton*>(QStringLiteral("subGroup%1").arg(kUnjoined));
    QVERIFY(card);
    // The test does not pump events between the two clicks, so the second arrives while the run
    // begun by the first is still open. It must be dropped, or the push and the join calls checked
    // below would appear twice.
    card->click();
    card->findChild<QPushButton*>(QStringLiteral("subGroupAction"))->click();
    // The run ends with the reload after the chat closed.
    QVERIFY(pumpUntil([&] { return !home->isOpening(); }));
    QCOMPARE(rig().pushedLocations(), QStringList{QStringLiteral("/group-chat/%1").arg(kUnjoined)});
    // The hub is asked first, then the service. Two detail loads follow: one after the join, one
    // after the chat has closed.
    QCOMPARE(rig().logOf({kJoinHub, kJoinRest, kDetailRest}),
             (QStringList{kJoinHub, kJoinRest, kDetailRest, kDetailRest}));
    QVERIFY(rig().fixture->state().room(kUnjoined)->hasMember(kBen));
    // The chat list has the room before the chat opens.
    QVERIFY(rig().hasRoom(kUnjoined));
    QVERIFY(pumpUntil([&] { return home->cards().size() == 2 && home->cards()[1].isJoined; }));

    // A joined sub-group opens with no call.
    rig().log.clear();
    // Both records are emptied, since the join above left entries that would satisfy the wait at
    // once and break the check for no join calls.
    rig().pushed.clear();
    home->content()->findChild<QPushButton*>(QStringLiteral("subGroup%1").arg(kJoined))->click();
    QVERIFY(pumpUntil([&] { return !rig().pushed.isEmpty(); }));
    QCOMPARE(rig().pushedLocations(), QStringList{QStringLiteral("/group-chat/%1").arg(kJoined)});
    QVERIFY(rig().logOf({kJoinHub, kJoinRest}).isEmpty());
}

void CommunityHomeTest::hubRefusingTheJoinStopsThere() {
    QVERIFY(rig().start(communityWorld(), kBen, QStringLiteral("ben")));
    auto home = openHome();
    QVERIFY(loaded(*home));
    // The hub call completes but answers false. The home has to treat that as a refusal and not go
    // on to the service, so the log holds the hub entry alone.
    rig().fixture->service().hubMethods().answerFalse(QStringLiteral("SubscribeJoinCommunitySubGroup"));
    rig().log.clear();
    // The task is run directly instead of through a click, so the checks can follow without a
    // wait. Index 1 is the unjoined group, by the card order checked in joiningThenOpeningOnce.
    runTask(home->openSubGroup(home->cards()[1]));
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("加入失败，请稍后重试")});
    QCOMPARE(rig().logOf({kJoinHub, kJoinRest}), QStringList{kJoinHub});
    QVERIFY(rig().pushed.isEmpty());

    // The service refusing after the hub said yes: its message, no chat.
    rig().toasts.clear();
    // Nothing resets the false answer given above, so this half counts on it having covered one
    // call only. With the hub agreeing, the service's own text is shown in place of the generic
    // failure text.
    rig().fixture->service().knobs().refuse(
        testkit::LocalServiceFixture::route(QStringLiteral("/Community/join-sub-group")),
        QStringLiteral("子群已满"));
    runTask(home->openSubGroup(home->cards()[1]));
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("子群已满")});
    QVERIFY(rig().pushed.isEmpty());
}

void CommunityHomeTest::leavingWithTheListBelow() {
    QVERIFY(rig().start(communityWorld(), kBen, QStringLiteral("ben")));
    // The rooms must be in the chat list first; otherwise their absence at the end would prove
    // nothing, as they might simply not have loaded yet.
    QVERIFY(pumpUntil([&] { return rig().hasRoom(kChannel) && rig().hasRoom(kJoined); }));
    // The list screen is built before the home and stays alive under it, as it would in the app.
    // Leaving has to empty this existing list by the time the home navigates, because the test
    // does not pump again before checking it.
    CommunityScreen list(&rig().context, rig().hooks());
    QVERIFY(pumpUntil([&] { return !list.isLoading() && list.communities().size() == 1; }));
    auto home = openHome();
    QVERIFY(loaded(*home));

    runTask(home->leaveCommunity());
    QVERIFY(pumpUntil([&] { return !rig().went.isEmpty(); }));
    QCOMPARE(rig().logOf({kLeaveHub, kLeaveRest}), (QStringList{kLeaveHub, kLeaveRest}));
    QVERIFY(list.communities().isEmpty());
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("已退出社群")});
    QCOMPARE(rig().went, QStringList{QStringLiteral("/community")});
    QVERIFY(!rig().hasRoom(kChannel));
    QVERIFY(!rig().hasRoom(kJoined));
}

void CommunityHomeTest::hubRefusingTheLeaveStopsThere() {
    QVERIFY(rig().start(communityWorld(), kBen, QStringLiteral("ben")));
    auto home = openHome();
    QVERIFY(loaded(*home));
    // Declining the confirmation must end the run before either call. The log is not cleared
    // afterwards, so the single hub entry expected later also proves that this first attempt added
    // nothing.
    rig().confirmAnswer = false;
    runTask(home->leaveCommunity());
    QVERIFY(rig().logOf({kLeaveHub, kLeaveRest}).isEmpty());

    rig().confirmAnswer = true;
    rig().fixture->service().hubMethods().answerFalse(QStringLiteral("SubscribeLeaveCommunity"));
    runTask(home->leaveCommunity());
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("退出失败，请稍后重试")});
    QCOMPARE(rig().logOf({kLeaveHub, kLeaveRest}), QStringList{kLeaveHub});
    QVERIFY(rig().went.isEmpty());
    // The service's own state is checked too: a refused leave must not have removed the member
    // there.
    QVERIFY(rig().fixture->state().community(kCommunity)->hasMember(kBen));
}

void CommunityHomeTest::disbandingClearsEveryGroup() {
    QVERIFY(rig().start(communityWorld()));
    QVERIFY(pumpUntil(
        [&] { return rig().hasRoom(kChannel) && rig().hasRoom(kJoined) && rig().hasRoom(kUnjoined); }));
    CommunityScreen list(&rig().context, rig().hooks());
    auto home = openHome();
    QVERIFY(loaded(*home));
    QCOMPARE(home->destructiveButton()->text(), QStringLiteral("解散社群"));
    QVERIFY(home->editButton()->isVisible());
    saveTestScreenshot(home->grab(), QStringLiteral("community_home_owner"));

    runTask(home->disbandCommunity());
    const QString disbandHub = QStringLiteral("hub SubscribeDisbandCommunity");
    // The order is the reverse of leaving: the service disbands first and the hub is told
    // afterwards. The wait allows for the hub entry being logged after the task has ended.
    QVERIFY(pumpUntil([&] { return rig().log.contains(disbandHub); }));
    QCOMPARE(rig().logOf({QStringLiteral("POST /Community/disband"), disbandHub}),
             (QStringList{QStringLiteral("POST /Community/disband"), disbandHub}));
    // The hub call takes one object holding the community, its groups and a clear revision per
    // group. The group list is compared as an ordered array, with the channel first. JSON object
    // keys are strings, so the revisions are looked up by the id's text.
    const Json told = rig().lastBody(disbandHub);
    QVERIFY(told.is_array() && told.size() == 1);
    QVERIFY(told[0]["communityId"] == Json(kCommunity));
    QVERIFY(told[0]["groupIds"] == Json({kChannel, kJoined, kUnjoined}));
    const Json revs = told[0]["groupClearRevs"];
    QVERIFY(revs.is_object() && revs.size() == 3);
    for (qint64 id : {kChannel, kJoined, kUnjoined}) {
        QVERIFY(revs.contains(std::to_string(id)));
    }
    QVERIFY(!rig().hasRoom(kChannel) && !rig().hasRoom(kJoined) && !rig().hasRoom(kUnjoined));
    QVERIFY(rig().toasts.contains(QStringLiteral("社群已解散")));
    // The owner caused the change, so the notice meant for a removed member must not appear next
    // to the success text.
    QVERIFY(!rig().toasts.contains(QStringLiteral("您已被移出该社群")));
    QCOMPARE(rig().went, QStringList{QStringLiteral("/community")});
    QVERIFY(!rig().fixture->state().community(kCommunity));

    // A refusal changes nothing else.
    rig().toasts.clear();
    // The refusal carries an empty message, so the home falls back to its own failure text, unlike
    // the sub-group refusal above, whose message is shown as it came.
    rig().fixture->service().knobs().refuse(
        testkit::LocalServiceFixture::route(QStringLiteral("/Community/disband")), QString());
    runTask(home->disbandCommunity());
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("解散失败")});
}

void CommunityHomeTest::removalByTheOwner() {
    QVERIFY(rig().start(communityWorld(), kBen, QStringLiteral("ben")));
    auto home = openHome();
    QVERIFY(loaded(*home));
    // The owner takes ben out; the service tells him.
    localsvc::StoredCommunity* community = rig().fixture->state().community(kCommunity);
    // The membership goes before the event is sent, so a load set off by the event already finds
    // ben outside the community.
    std::erase(community->memberIds, kBen);
    rig().fixture->service().hub().pushEvent(kBen, QStringLiteral("CommunityRemovedMessage"),
                                             Json::array({{{"communityId", kCommunity},
                                                           {"playerId", kBen},
                                                           {"groupIds", {kChannel, kJoined}},
                                                           {"groupClearRevs", Json::object()}}}));
    QVERIFY(pumpUntil([&] { return !rig().went.isEmpty(); }));
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("您已被移出该社群")});
    QCOMPARE(rig().went, QStringList{QStringLiteral("/community")});
    // The pending removal is asked of the class, not of this home, so an id left behind could
    // still be acted on by another one. Handling the event must use it up.
    QVERIFY(!CommunityRepository::pendingRemovedCommunityId());
}

void CommunityHomeTest::editingOnlyTheName() {
    QVERIFY(rig().start(communityWorld()));
    const Json icon = {{"path", "community/shan.png"}, {"provider", 1}};
    // The icon is stored before the home loads, so that the detail handed to the form includes it.
    // Saving a new name has to send it back unchanged.
    rig().fixture->state().community(kCommunity)->avatarMedia = icon;
    auto home = openHome();
    QVERIFY(loaded(*home));
    QVERIFY(home->detail() && home->detail()->avatarMedia);

    // The home pushes its detail; the form saves and pops with true.
    std::unique_ptr<EditCommunityScreen> form;
    // Stands in for the router while editCommunity() waits. It builds the form from the detail it
    // was given and returns an empty value at once, so the home sees a page closed without saving,
    // and the later reload has to come from the change signal.
    rig().onPush = [&](QString location, std::any extra) -> QCoro::Task<QVariant> {
        // The pointer form of any_cast gives null for another type instead of throwing. A wrong
        // type, a null detail or a wrong location leaves `form` unset, and the check after the run
        // fails.
        const auto* given = std::any_cast<std::shared_ptr<const CommunityDetail>>(&extra);
        if (location != QStringLiteral("/community/%1/edit").arg(kCommunity) || !given || !*given) {
            co_return QVariant();
        }
        form = std::make_unique<EditCommunityScreen>(kCommunity, **given, rig().hooks());
        co_return QVariant();
    };
    runTask(home->editCommunity());
    QVERIFY(form);
    QCOMPARE(form->nameField()->text(), QStringLiteral("山野社"));
    const int detailsBefore = rig().fixture->count(QStringLiteral("/Community/detail"));
    // The surrounding spaces must be trimmed before sending: the request below carries the bare
    // name, along with the untouched description.
    form->nameField()->setText(QStringLiteral("  山野社二  "));
    runTask(form->submit());
    QCOMPARE(rig().toasts, QStringList{QStringLiteral("保存成功")});
    QCOMPARE(rig().popped, QList<QVariant>{QVariant(true)});
    const Json sent = rig().lastBody(QStringLiteral("POST /Community/update-community"));
    QVERIFY(sent["name"] == Json("山野社二"));
    QVERIFY(sent["descript"] == Json("爱爬山的人"));
    // The contains() test has to come first, because operator[] on a const Json has no defined
    // result for a missing key.
    QVERIFY(sent.contains("avatarMedia") && sent["avatarMedia"]["path"] == icon["path"]);
    // The detail signal reloads the home by itself.
    QVERIFY(pumpUntil([&] { return home->detail() && home->detail()->name == QStringLiteral("山野社二"); }));
    QVERIFY(rig().fixture->count(QStringLiteral("/Community/detail")) > detailsBefore);

    // A blank name is refused under the field, with no request.
    rig().toasts.clear();
    form->nameField()->setText(QStringLiteral("   "));
    const int updates = rig().fixture->count(QStringLiteral("/Community/update-community"));
    runTask(form->submit());
    // The form is never shown in this test, so isVisible() would be false either way. isHidden()
    // reads the label's own state and works without a shown window.
    QVERIFY(!form->nameError()->isHidden());
    QCOMPARE(form->nameError()->text(), QStringLiteral("请输入社群名称"));
    QCOMPARE(rig().fixture->count(QStringLiteral("/Community/update-community")), updates);
}

void CommunityHomeTest::linkingReloadsTheHome() {
    QVERIFY(rig().start(communityWorld({501, 502, 503, 504, 505})));
    auto home = openHome();
    QVERIFY(loaded(*home));
    // The home pushes the link page; it ticks `ticks`, links, and what it pops with goes back.
    const auto linkThrough = [&](const QList<qint64>& ticks, const QString& expected) {
        rig().toasts.clear();
        rig().log.clear();
        // `ticks` is captured by copy because the handler stays in the rig after this helper
        // returns, and a reference to the parameter would then dangle.
        rig().onPush = [&, ticks](QString location, std::any) -> QCoro::Task<QVariant> {
            if (location != QStringLiteral("/community/%1/link-sub-group").arg(kCommunity)) {
                co_return QVariant();
            }
            // The page reports its result through the pop hook during submit(), so the value is
            // shared between hook and coroutine and read once submit() has finished. The page
            // lives in the coroutine frame until then.
            auto result = std::make_shared<QVariant>();
            LinkCommunitySubGroupScreen::Hooks hooks;
            hooks.toast = [this](const QString& text) { rig().toasts << text; };
            hooks.pop = [result](const QVariant& value) { *result = value; };
            LinkCommunitySubGroupScreen page(kCommunity, &SignalRProvider::instance(), hooks);
            for (qint64 id : ticks) {
                page.toggleSelection(id);
            }
            QCoro::Task<> submitting = page.submit();
            co_await std::move(submitting);
            co_return *result;
        };
        runTask(home->linkSubGroup());
        QCOMPARE(rig().toasts, QStringList{expected});
        // One notice goes out per ticked group, not per group newly linked: the second run expects
        // three although the service links only two.
        QCOMPARE(rig().log.count(QStringLiteral("hub SubscribeNotifyCommunityMembersAdded")),
                 int(ticks.size()));
        // The home reloaded after the page closed with true.
        QCOMPARE(rig().log.last(), kDetailRest);
    };
    linkThrough({501, 502, 503}, QStringLiteral("已成功关联 3 个群"));
    // The community starts with two cards, and three new links make five. The second run adds 504
    // and 505 but not 501 again, which makes seven.
    QCOMPARE(home->cards().size(), 5);
    // 501 is in the community already: the service links two of the three.
    linkThrough({504, 501, 505}, QStringLiteral("已关联 2/3 个群"));
    QCOMPARE(home->cards().size(), 7);
}

void CommunityHomeTest::changeRaisedBeforeTheHomeExists() {
    QVERIFY(rig().start(communityWorld()));
    // No home is listening yet, so the change is kept as a pending id. The home's normal load and
    // the forced reload for that id add up to the two detail requests expected below.
    CommunityRepository::notifyDetailChanged(kCommunity);
    auto home = openHome();
    QVERIFY(loaded(*home));
    // The forced reload comes from the first frame's check, which runs once; nothing else asks again.
    QVERIFY(pumpUntil([&] { return rig().fixture->count(QStringLiteral("/Community/detail")) == 2; }));
    QCOMPARE(rig().fixture->count(QStringLiteral("/Community/detail")), 2);
    QVERIFY(!CommunityRepository::pendingChangedCommunityId());
}

void CommunityHomeTest::aFailedLoadKeepsWhatWasShown() {
    QVERIFY(rig().start(communityWorld()));
    const QString detailRoute = testkit::LocalServiceFixture::route(QStringLiteral("/Community/detail"));

    // A first load the service cannot serve now says so rather than "no such community", and offers to
    // try again.
    rig().fixture->service().knobs().setBusy(detailRoute);
    auto home = openHome();
    QVERIFY(loaded(*home));
    QVERIFY(!home->detail());
    QCOMPARE(home->notFoundLabel()->text(), CommunityHomeScreen::loadFailedText());
    QVERIFY(home->retryButton()->isVisible());
    QVERIFY(!home->destructiveButton()->isVisible());
    rig().fixture->service().knobs().setBusy(detailRoute, 0);
    home->retryButton()->click();
    QVERIFY(pumpUntil([&] { return home->detail().has_value(); }));
    QVERIFY(!home->lastLoadFailed());
    QVERIFY(!home->retryButton()->isVisible());

    // A reload that fails keeps the community and its actions, and says it failed.
    rig().fixture->service().knobs().setBusy(detailRoute);
    // A failed reload is reported by toast, as the page still shows the community. The toasts are
    // not cleared in this test, so the single entry expected below also shows that the failed
    // first load raised none.
    runTask(home->loadDetail(true));
    QVERIFY(home->detail());
    QCOMPARE(home->detail()->name, QStringLiteral("山野社"));
    QVERIFY(home->destructiveButton()->isVisible());
    QCOMPARE(home->destructiveButton()->text(), QStringLiteral("解散社群"));
    QCOMPARE(rig().toasts, QStringList{CommunityHomeScreen::loadFailedText()});
    rig().fixture->service().knobs().setBusy(detailRoute, 0);

    // The service's refusal is its answer: a community the user is not in reads as not found.
    auto unknown = std::make_unique<CommunityHomeScreen>(&rig().context, 999, rig().hooks());
    unknown->show();
    QVERIFY(pumpUntil([&] { return !unknown->isLoading() && unknown->notFoundLabel()->isVisible(); }));
    QCOMPARE(unknown->notFoundLabel()->text(), QStringLiteral("社群不存在或无权访问"));
    QVERIFY(!unknown->retryButton()->isVisible());
}

// The test class is declared in this .cpp with Q_OBJECT, so its generated moc code has to be
// included here at the end of the file.
PELORA_TEST_MAIN(CommunityHomeTest)
#include "community_home_test.moc"

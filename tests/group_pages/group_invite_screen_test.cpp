// The friend picker offscreen against the local service: who is offered and how many pages load by
// themselves, picking only, inviting into a group or a community's sub-group, and a refused invitation.

#include "app/app_composition.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "main/test_registry.h"
#include "screens/group/friend_pick_list.h"
#include "screens/group/group_invite_screen.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/paged_controller.h"

#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

// The two groups differ in one way that matters to the invite tests: 101 is passed to the screen
// together with community 300, 100 without a community. That decides which hub notice is expected.
constexpr qint64 kPlainGroup = 100;
constexpr qint64 kSubGroup = 101;
constexpr qint64 kCommunity = 300;
// Extra friends are numbered upwards from here, so 1000 plus n names the friend with index n, and
// the service's account for 1002 reads f1002.
constexpr qint64 kFirstExtra = 1000;

// Ann with ben and `extraFriends` more friends (ids from 1000, listed by id), a plain group and a community's
// sub-group, both ann's and ben's.
Json world(int extraFriends) {
    // The extra friends are in neither member list, so they can be invited, while ben is a friend
    // who is already a member.
    Json plain = {{"id", kPlainGroup},
                  {"name", "Hikers"},
                  {"ownerId", kAnn},
                  {"memberIds", {kAnn, kBen}},
                  {"groupKind", 1}};
    Json sub = {{"id", kSubGroup},           {"name", "Routes"}, {"ownerId", kAnn},
                {"memberIds", {kAnn, kBen}}, {"groupKind", 3},   {"communityId", kCommunity}};
    // The tie between community and sub-group is written on both sides: the room carries
    // communityId, and the community lists the room in groupIds.
    Json community = {{"id", kCommunity},
                      {"name", "Mountains"},
                      {"ownerId", kAnn},
                      {"memberIds", {kAnn, kBen}},
                      {"groupIds", {kSubGroup}}};
    Json seed = testkit::annWithFriendsSeed(extraFriends, kFirstExtra);
    seed["rooms"] = {plain, sub};
    seed["communities"] = {community};
    return seed;
}

// Counts up from the first id: range(1000, 3) gives 1000, 1001, 1002, and a count of 0 gives an
// empty list.
QList<qint64> range(qint64 from, int count) {
    QList<qint64> ids;
    for (int i = 0; i < count; ++i) {
        ids << from + i;
    }
    return ids;
}

} // namespace

// Qt Test runs the private slots as tests, once per row where a _data slot exists, and calls
// cleanup after each run. The helpers therefore sit in the plain private section. A test calls
// start with the number of friends it needs, then open, then drives the screen with real mouse
// clicks and checks both what it shows and what the local service recorded.
class GroupInviteScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void offeredFriendsAndPagesThatLoadByThemselves_data();
    void offeredFriendsAndPagesThatLoadByThemselves();
    void pickingOnly();
    void invitingTellsTheHub_data();
    void invitingTellsTheHub();
    void refusedInvitationKeepsTheSelection();

private:
    void start(int extraFriends);
    std::unique_ptr<GroupInviteScreen> open(GroupInviteScreen::Args args);
    static void tap(GroupInviteScreen& screen, qint64 friendId);
    // Counts what the service's hub received since this test's fixture was made, so a test needs
    // no baseline of its own.
    int hubCalls(const char* method) {
        return m_fixture->service().hub().invocationCount(QString::fromLatin1(method));
    }
    QSet<int> friendPages() {
        // As a set, repeated requests for one page count once. Comparing its size with the number
        // of loads shows that the loads asked for different pages.
        const QList<int> pages =
            m_fixture->service().knobs().pagesAnswered(QStringLiteral("/chat/my-friends"));
        return QSet<int>(pages.begin(), pages.end());
    }

    // Deleting this object deletes the folder, so cleanup lets it go after the store and the
    // service, and after the override that points to it.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    // Screens receive a bare pointer to this store. Each test keeps its screen in a local
    // variable, which is gone before cleanup destroys the store.
    std::unique_ptr<ChatStore> m_store;
    // Filled by the snack service that open installs, in the order shown. It is emptied in start,
    // so a test sees its own texts.
    QStringList m_snacks;
};

void GroupInviteScreenTest::start(int extraFriends) {
    // The tests compare button texts such as Confirm(0), so the language must not depend on the
    // machine.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    m_documents = std::make_unique<QTemporaryDir>();
    // The override has to be in place before the store is made and initialized, or this test would
    // work in the real documents folder.
    setDocumentsDirectoryOverride(m_documents->path());
    AppComposition::installSessionServices();
    // The provider is a singleton shared by the tests. Dropping the old instance keeps the
    // connection of an earlier test out of this one.
    SignalRProvider::resetInstance();
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(world(extraFriends));
    QVERIFY(m_fixture->start());
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    m_store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
    // The store starts up as the signed-in user, so the sign-in comes first. The check after it
    // matters to the tests that count hub calls: without a connection they would see none.
    runTask(m_store->ensureInitialized());
    QVERIFY(SignalRProvider::instance().isConnected());
    m_snacks.clear();
}

void GroupInviteScreenTest::cleanup() {
    // cleanup also runs after a start that failed halfway, when there may be no store yet.
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    // The connection is closed and leftover events get a short time to run while the service still
    // exists; the fixture goes after that.
    runTask(SignalRProvider::instance().disconnectSignalR());
    pumpFor(50);
    SignalRProvider::resetInstance();
    m_fixture.reset();
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

std::unique_ptr<GroupInviteScreen> GroupInviteScreenTest::open(GroupInviteScreen::Args args) {
    GroupInviteScreen::Services services = GroupInviteScreen::defaultServices();
    // Texts are recorded in place of being shown. The lambda holds this test object, so the screen
    // must not outlive it.
    services.snack = [this](QWidget*, const QString& text) { m_snacks << text; };
    auto screen = std::make_unique<GroupInviteScreen>(std::move(args), m_store.get(),
                                                      &SignalRProvider::instance(), services);
    screen->resize(420, 640);
    screen->show();
    // QVERIFY leaves the function by a return without a value, which does not fit one that returns
    // a screen. A page that is not exposed is therefore logged and handed back all the same.
    if (!QTest::qWaitForWindowExposed(screen.get())) {
        qWarning("the page was not exposed");
    }
    return screen;
}

void GroupInviteScreenTest::tap(GroupInviteScreen& screen, qint64 friendId) {
    // Row numbers follow listedIds, so the position of the id there is the row to click. The click
    // goes to the viewport because that is the widget the rows are drawn on. Nothing is scrolled:
    // the tests that tap list five friends at most.
    const int index = int(screen.listedIds().indexOf(friendId));
    QVERIFY2(index >= 0, "the friend is not listed");
    FriendPickList* list = screen.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(index).center());
}

void GroupInviteScreenTest::offeredFriendsAndPagesThatLoadByThemselves_data() {
    QTest::addColumn<int>("extraFriends");
    QTest::addColumn<QList<qint64>>("excluded");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("listed");
    // Pages of 50, ben first: the members fill pages 1 and 2, page 3 offers 31.
    QTest::newRow("members fill two pages")
        << 130 << (QList<qint64>{kBen} + range(kFirstExtra, 99)) << 3 << 31;
    // 8 offered on page 1, then page 2's 50 are enough: pages 3 and 4 wait for scrolling.
    QTest::newRow("ten offered stop it") << 200 << (QList<qint64>{kBen} + range(kFirstExtra, 41)) << 2 << 58;
    // Everyone is a member: five loads and no more, though page 6 exists.
    QTest::newRow("five loads at most") << 300 << (QList<qint64>{kBen} + range(kFirstExtra, 300)) << 5 << 0;
    // Ben is the one friend and a member already, so the first page is also the last and the empty
    // text appears.
    QTest::newRow("no friends left to offer") << 0 << QList<qint64>{kBen} << 1 << 0;
}

void GroupInviteScreenTest::offeredFriendsAndPagesThatLoadByThemselves() {
    QFETCH(int, extraFriends);
    QFETCH(QList<qint64>, excluded);
    QFETCH(int, loads);
    QFETCH(int, listed);
    start(extraFriends);
    auto screen = open({QString::number(kPlainGroup), std::nullopt, excluded, false, {}});
    const PagedController<PlayerinfoModel>& friends = screen->pagedController();
    // This wait has a limit of its own because a row may need five loads, one after the other.
    QVERIFY(pumpUntil([&] { return screen->finishedLoads() == loads; }, 15000));
    // The decision to load more is taken as a load ends: nothing further has started.
    QVERIFY(!friends.isLoading() && !friends.isLoadingMore());
    QCOMPARE(friendPages().size(), loads);
    const QList<qint64> ids = screen->listedIds();
    QCOMPARE(ids.size(), listed);
    for (const qint64 id : excluded) {
        QVERIFY2(!ids.contains(id), "a member is offered");
    }
    // Listing nobody is not enough for the empty text. With 300 extra friends the list is empty
    // after five loads, but more pages exist, so the text stays away; with ben alone there are
    // none and it shows.
    QCOMPARE(screen->showsEmptyText(), listed == 0 && !friends.hasMore());
    QCOMPARE(screen->confirmButton()->text(), QStringLiteral("Confirm(0)"));
    // In inviting mode nothing can be confirmed without a selection, unlike picking mode, where
    // Confirm(0) stays enabled.
    QVERIFY(!screen->confirmButton()->isEnabled());
    saveTestScreenshot(screen->grab(),
                       QStringLiteral("invite_") + QString::fromLatin1(QTest::currentDataTag()));
}

void GroupInviteScreenTest::pickingOnly() {
    start(3);
    PlayerinfoModel ben;
    ben.id = kBen;
    ben.account = QStringLiteral("ben");
    // Without a group id and with the picking flag set, the screen hands friends back. Ben is
    // passed in as already picked, so the count starts at 1 and his row is marked as soon as it
    // loads.
    auto screen = open({std::nullopt, std::nullopt, {}, true, {ben}});
    QVERIFY(pumpUntil([&] { return screen->listedIds().size() == 4; }));
    QCOMPARE(screen->confirmButton()->text(), QStringLiteral("Confirm(1)"));
    QCOMPARE(screen->list()->rows().front().selected, true);

    // Selected again, a friend moves to the end of the order.
    tap(*screen, kFirstExtra);
    tap(*screen, kFirstExtra + 1);
    tap(*screen, kFirstExtra);
    tap(*screen, kFirstExtra);
    QCOMPARE(screen->selectedIds(), (QList<qint64>{kBen, kFirstExtra + 1, kFirstExtra}));
    QCOMPARE(screen->confirmButton()->text(), QStringLiteral("Confirm(3)"));

    // Starts with one blank friend, a size that neither confirmation gives, so the checks below
    // cannot pass on the starting value.
    std::vector<PlayerinfoModel> picked{PlayerinfoModel{}};
    connect(screen.get(), &GroupInviteScreen::picked, this,
            [&](const std::vector<PlayerinfoModel>& friends) { picked = friends; });
    // The result is read right after the click without pumping events: picked has to be emitted
    // while the click is handled.
    QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
    QCOMPARE(picked.size(), size_t(3));
    QCOMPARE(picked[2].account, QStringLiteral("f1000"));

    // Nothing selected still confirms, with an empty list; nothing goes to the service or the hub.
    const QList<qint64> chosen = screen->selectedIds();
    for (const qint64 id : chosen) {
        screen->toggleSelection(id);
    }
    QCOMPARE(screen->confirmButton()->text(), QStringLiteral("Confirm(0)"));
    QVERIFY(screen->confirmButton()->isEnabled());
    QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
    QVERIFY(picked.empty());
    QCOMPARE(m_fixture->count(QStringLiteral("/group/invite-group-member")), 0);
    QCOMPARE(hubCalls("SubscribeNotifyGroupMembersAdded"), 0);
}

void GroupInviteScreenTest::invitingTellsTheHub_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<bool>("hubConnected");
    QTest::addColumn<int>("groupNotices");
    QTest::addColumn<int>("communityNotices");
    QTest::newRow("plain group") << kPlainGroup << true << 1 << 0;
    QTest::newRow("community sub-group") << kSubGroup << true << 0 << 1;
    // The invitation itself must still succeed here; the row expects no notice of either kind.
    QTest::newRow("hub not connected") << kPlainGroup << false << 0 << 0;
}

void GroupInviteScreenTest::invitingTellsTheHub() {
    QFETCH(qint64, groupId);
    QFETCH(bool, hubConnected);
    QFETCH(int, groupNotices);
    QFETCH(int, communityNotices);
    start(5);
    const std::optional<qint64> community =
        groupId == kSubGroup ? std::optional<qint64>(kCommunity) : std::nullopt;
    auto screen = open({QString::number(groupId), community, {kAnn, kBen}, false, {}});
    QVERIFY(pumpUntil([&] { return screen->listedIds().size() == 5; }));
    tap(*screen, kFirstExtra + 2);
    tap(*screen, kFirstExtra);
    tap(*screen, kFirstExtra + 4);
    QCOMPARE(screen->confirmButton()->text(), QStringLiteral("Confirm(3)"));
    // The connection is cut after the friends are loaded and picked, so confirming is the one step
    // that runs without the hub.
    if (!hubConnected) {
        runTask(SignalRProvider::instance().disconnectSignalR());
    }

    std::optional<std::vector<InvitePlayer>> invited;
    connect(screen.get(), &GroupInviteScreen::invitedFriends, this,
            [&](const std::vector<InvitePlayer>& players) { invited = players; });
    QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return invited.has_value(); }));
    QCOMPARE(invited->size(), size_t(3));
    // The invited players come in the order of the taps, 1002, 1000, 1004, and not in the order of
    // the list.
    QCOMPARE((*invited)[0].id, kFirstExtra + 2);
    QCOMPARE((*invited)[1].id, kFirstExtra);
    QCOMPARE((*invited)[2].account, QStringLiteral("f1004"));
    QVERIFY((*invited)[0].isFriend && (*invited)[0].role == 0 && (*invited)[0].hisNickName.isEmpty());
    // Membership is read from the service's own state, so the screen cannot pass by merely
    // reporting success. Friend 1001 was listed but not tapped and must stay outside.
    const auto* room = m_fixture->service().state().room(groupId);
    QVERIFY(room->hasMember(kFirstExtra) && room->hasMember(kFirstExtra + 2) &&
            room->hasMember(kFirstExtra + 4));
    QVERIFY(!room->hasMember(kFirstExtra + 1));
    // The signal may come before the service has recorded the hub call, so the counts are polled.
    QTRY_COMPARE(hubCalls("SubscribeNotifyGroupMembersAdded"), groupNotices);
    QTRY_COMPARE(hubCalls("SubscribeNotifyCommunityMembersAdded"), communityNotices);
    QVERIFY(m_snacks.isEmpty());
}

void GroupInviteScreenTest::refusedInvitationKeepsTheSelection() {
    start(2);
    auto screen = open({QString::number(kPlainGroup), std::nullopt, {kAnn, kBen}, false, {}});
    QVERIFY(pumpUntil([&] { return screen->listedIds().size() == 2; }));
    tap(*screen, kFirstExtra + 1);
    // The refusal is set after the friends have loaded and covers the invite route alone, so the
    // list and the selection are real.
    m_fixture->service().knobs().refuse(
        testkit::LocalServiceFixture::route(QStringLiteral("/group/invite-group-member")),
        QStringLiteral("群已满"));
    bool closed = false;
    // invitedFriends stands for success, so this flag must stay false when the service refuses.
    connect(screen.get(), &GroupInviteScreen::invitedFriends, this, [&] { closed = true; });
    QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !m_snacks.isEmpty(); }));
    // The service's message is shown behind a prefix. Waiting for the snack above also makes sure
    // the answer has been handled before the selection is checked.
    QCOMPARE(m_snacks, QStringList{QStringLiteral("邀请失败: 群已满")});
    QVERIFY(!closed);
    QCOMPARE(screen->selectedIds(), QList<qint64>{kFirstExtra + 1});
    QVERIFY(screen->confirmButton()->isEnabled());
    QCOMPARE(hubCalls("SubscribeNotifyGroupMembersAdded"), 0);
    QVERIFY(!m_fixture->service().state().room(kPlainGroup)->hasMember(kFirstExtra + 1));
}

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included at the end,
// after the declaration.
PELORA_TEST_MAIN(GroupInviteScreenTest)
#include "group_invite_screen_test.moc"

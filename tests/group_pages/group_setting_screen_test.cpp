// The group settings page offscreen against the local service: which rows show for whom, the members and
// their search, removing and inviting, the three texts, the hub's mute and disband events, leaving and
// disbanding, and the page opened from the conversation with what it hands back.

#include "app/app_composition.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/session/chat_detail_composer.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "repositories/community_repository.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/chat_detail_body.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "screens/group/group_admin_list_screen.h"
#include "screens/group/group_invite_screen.h"
#include "screens/group/group_join_qr_card.h"
#include "screens/group/group_member_grid.h"
#include "screens/group/group_setting_screen.h"
#include "screens/profile/user_profile_screen.h"
#include "services/community_cache_service.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "repositories/chat_local_repository.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "utils/paged_controller.h"
#include "widgets/account/account_list_row.h"
#include "widgets/confirm_dialog.h"
#include "widgets/expanding_edit_row.h"
#include "widgets/expanding_panel_row.h"
#include "widgets/local_search_bar.h"
#include "widgets/snack_bar_host.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

// Room ids, user ids and the community id share one number space in this file, so a bare 100 in a
// payload or a recorded string means the hikers: joinCodeAndAdmins expects "admins 100", and the
// hub events carry 100 as a number or as text.
constexpr qint64 kHikers = 100;  // plain, ann owns it
constexpr qint64 kRoutes = 101;  // sub-group of the community, ben owns it, ann administers it
constexpr qint64 kChannel = 102; // the community's announcement channel
constexpr qint64 kReaders = 103; // plain, ben owns it, ann and dan are members
constexpr qint64 kMountains = 300;
constexpr qint64 kDan = 20; // nobody's friend
// Friends are numbered upwards from here, and their accounts and nicknames follow the id: 1000 is
// "f1000" with the nickname "Nick f1000". The search rows and the removal question rely on that
// spelling.
constexpr qint64 kFirstFriend = 1000;

// Refusals, delays and amended results are set on the service under the route this returns, while
// the request counts take the short path. Passing the one where the other is expected would
// address a different key.
QString route(const QString& path) {
    return testkit::LocalServiceFixture::route(path);
}

// Ann, ben, dan and ann's friends from 1000; the hikers hold ann, ben and the first `hikerExtras` friends.
Json settingsWorld(int friends, int hikerExtras) {
    // The friends are users 1000 to 1000 + friends - 1. Dan is added apart from them, so he can be
    // a group member whose profile still offers to add him as a friend.
    Json seed = testkit::annWithFriendsSeed(friends, kFirstFriend);
    seed["users"].push_back(testkit::seedUser(kDan, QStringLiteral("dan")));
    Json hikerIds = Json::array({kAnn, kBen});
    // These ids are counted up without a look at the friends that exist, so hikerExtras must not
    // exceed friends. With 5 and 2 the hikers are ann, ben, 1000 and 1001, four members, and 1002
    // to 1004 are left to invite. Their order matters: ann comes first, and
    // savedTextsAndWhatGoesBack reads her entry from the front of the list.
    for (int i = 0; i < hikerExtras; ++i) {
        hikerIds.push_back(kFirstFriend + i);
    }
    // Ann's part differs in each room: she owns the hikers, administers the routes, and is a plain
    // member of the channel and the readers. A test picks her permissions by picking the room. The
    // announcement "A" is the starting value that later edits are compared with.
    seed["rooms"] = Json::array(
        {{{"id", kHikers},
          {"name", "周末登山队"},
          {"ownerId", kAnn},
          {"memberIds", hikerIds},
          {"announcement", "A"}},
         {{"id", kRoutes},
          {"name", "路线规划"},
          {"ownerId", kBen},
          {"memberIds", {kBen, kAnn, kFirstFriend}},
          {"adminIds", {kAnn}},
          {"groupKind", 3},
          {"communityId", kMountains}},
         {{"id", kChannel},
          {"name", "山野社公告"},
          {"ownerId", kBen},
          {"memberIds", {kBen, kAnn, kFirstFriend}},
          {"groupKind", 2},
          {"communityId", kMountains}},
         {{"id", kReaders}, {"name", "读书会"}, {"ownerId", kBen}, {"memberIds", {kBen, kAnn, kDan}}}});
    // The link between community and groups is written on both sides: each of the two rooms names
    // the community, and the community lists both rooms. A group added to the community here needs
    // both entries.
    seed["communities"] = Json::array({{{"id", kMountains},
                                        {"name", "山野社"},
                                        {"ownerId", kBen},
                                        {"memberIds", {kBen, kAnn, kFirstFriend}},
                                        {"groupIds", {kRoutes, kChannel}}}});
    return seed;
}

// A real encoded picture, because the upload test hands over file bytes and not an image. The
// buffer writes straight into bytes, which is complete once save returns.
QByteArray settingJpeg() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A room made by hand, with nothing asked of the service or the store. It lets a test give ann a
// role or a kind that differs from the seed, and it is also what storeRoom answers for a group
// missing from the chat list.
ChatRoom groupRoom(qint64 id, int role, int kind, qint64 communityId) {
    ChatRoom room;
    room.id = QString::number(id);
    room.type = ChatType::group;
    room.name = QStringLiteral("group %1").arg(id);
    room.myGroupRole = role;
    room.groupKind = kind;
    room.communityId = communityId;
    return room;
}

// The application's message store, except that clearing a disbanded group's history waits for the test.
class HeldDisbandClears final : public ChatLocalRepository {
public:
    // The count goes up before the wait, so a test that sees waiting reach 1 knows the store has
    // got as far as the clear and is held there. The real clear then runs with the same arguments,
    // so the store ends in the same state as without the hold.
    QCoro::Task<> clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) override {
        ++waiting;
        QCoro::Task<> opening = gate.future();
        co_await std::move(opening);
        QCoro::Task<> clearing = ChatLocalRepository::clearGroupRoomOnDisband(groupId, messageClearRev);
        co_await std::move(clearing);
    }

    // The test completes this once to let the held clear go on; until then the disband stays half
    // done on the client while the service has already finished it.
    Completer<void> gate;
    int waiting = 0;
};

} // namespace

// A test calls start() to seed the local service and sign ann in, then open() to put a page into
// the window. The page's dialogs and navigation are replaced by hooks that write into the lists
// below, so a test acts on the page and then compares those lists, the service's state and the
// counts of requests and hub calls.
class GroupSettingScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase and cleanupTestCase once for the whole class, but cleanup after
    // each test function and after each data row. A slot ending in _data supplies the rows for the
    // slot of the same name, so the two names must change together.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void matchesCurrentGroup_data();
    void matchesCurrentGroup();
    void rowsByRoleKindAndLoad_data();
    void rowsByRoleKindAndLoad();
    void searchAndCountLine_data();
    void searchAndCountLine();
    void removingAMember_data();
    void removingAMember();
    void invitingThreeFriends();
    void savedTextsAndWhatGoesBack();
    void muteEventBeforeTheSettingsReply();
    void disbandEventClosesThePage();
    void leaving_data();
    void leaving();
    void disbanding_data();
    void disbanding();
    void openedFromTheConversation();
    void switches_data();
    void switches();
    void pictureUploadedAndSaved();
    void clearingTheHistory();
    void closedDuringASlowRequest_data();
    void closedDuringASlowRequest();
    void closedWhileTheDisbandIsStored();
    void joinCodeAndAdmins();

private:
    // Each test that needs a service calls this before open(). A given clockAtMs puts the
    // service's clock under the test's control, so that delayed replies wait for advance();
    // without it delays pass by themselves.
    void start(int friends = 5, int hikerExtras = 2, std::optional<qint64> clockAtMs = std::nullopt);
    // Takes the room, and with it ann's role, from the chat store. The other overload accepts a
    // room made by hand and a null store, for cases where the role must come from the room itself.
    GroupSettingScreen* open(qint64 groupId);
    GroupSettingScreen* open(ChatRoom room, ChatStore* store);
    ChatRoom storeRoom(qint64 groupId) const;
    // Counts the calls that reached the service's hub, not those the client has started. After an
    // action, wait with pumpUntil before comparing, or a call still on its way is missed.
    int hubCalls(const char* method) {
        return m_fixture->service().hub().invocationCount(QString::fromLatin1(method));
    }
    int requests(const char* path) { return m_fixture->count(QString::fromLatin1(path)); }
    bool loaded(GroupSettingScreen* page) {
        // With no refresh of the chat list still running, whose older answer could land over a change.
        return pumpUntil([this, page] {
            return page->settingsLoaded() && !page->members().isLoading() &&
                   !m_chat.store->isRefreshingChatRooms();
        });
    }

    testkit::SignedInChat m_chat;
    // The window's pages point into the chat store, and the signed-in chat talks to this service,
    // so cleanup() takes them down in that order instead of leaving it to the order of the
    // members.
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    // The chat store's message store when a test gives one; the application's otherwise.
    std::shared_ptr<ChatLocalRepository> m_localRepository;
    // Owns the pages and conversations put into its layout. Tests that delete one themselves do so
    // while the window is still alive, which removes it from the window's children.
    std::unique_ptr<QWidget> m_window;
    QStringList m_snacks;
    QStringList m_navigation;
    // What the confirm hook answers to each question. It is true before every test, so a click on
    // a row such as leaving or clearing goes straight through to the request.
    std::optional<bool> m_confirmAnswer = true;
    QStringList m_questions;
    // One entry for each time a page says it is finished, with what it hands back. An empty
    // optional is recorded as well, so the size tells how often the page finished, and a second
    // finish would show.
    QList<std::optional<Json>> m_finished;
    QStringList m_toasts;
    // An empty value plays the user cancelling the picker; pictureUploadedAndSaved uses both
    // cases.
    std::optional<SquaredAvatarPick> m_avatarPick;
    // Stands in for the invite dialog. It must be set before openInvite runs, since calling an
    // empty std::function throws.
    std::function<QCoro::Task<std::optional<std::vector<InvitePlayer>>>(QWidget*, GroupInviteScreen::Args)>
        m_invite;
};

// The expected messages and labels are Chinese literals, so the language is fixed here instead of
// following the machine the tests run on.
void GroupSettingScreenTest::initTestCase() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
}

void GroupSettingScreenTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// The chat is prepared before the service exists and opened only once the service runs, as opening
// signs in against it. A test that wants its own message store must set m_localRepository before
// calling this, because the chat store's services are put together here.
void GroupSettingScreenTest::start(int friends, int hikerExtras, std::optional<qint64> clockAtMs) {
    QVERIFY(m_chat.prepare());
    testkit::LocalServiceFixture::Options fixtureOptions;
    fixtureOptions.manualClockAtMs = clockAtMs;
    m_fixture =
        std::make_unique<testkit::LocalServiceFixture>(settingsWorld(friends, hikerExtras), fixtureOptions);
    QVERIFY(m_fixture->start());
    testkit::SignedInChat::Options options;
    options.withUploadConfig = true;
    // Only the message store is swapped; the other services stay those of the application. Without
    // a replacement options.services is left unset.
    if (m_localRepository) {
        ChatStore::Services services = AppComposition::chatStoreServices();
        services.localRepository = m_localRepository;
        options.services = std::move(services);
    }
    QVERIFY(m_chat.open(*m_fixture, options));
    // The window has to be shown: a child of a hidden window reports isVisible() as false, and
    // many checks here, as well as the mouse and key events, depend on visible widgets.
    m_window = std::make_unique<QWidget>();
    m_window->setLayout(new QVBoxLayout);
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_window->resize(1000, 800);
    m_window->show();
}

// The order counts. The window goes first, since its pages hold a plain pointer to the chat store;
// then the chat closes while its service is still there, and release() comes last, after the
// service is gone. Qt Test calls this after a failed test too, so the next one starts from the
// same state.
void GroupSettingScreenTest::cleanup() {
    m_window.reset();
    m_chat.close();
    m_fixture.reset();
    m_chat.release();
    m_localRepository.reset();
    m_snacks.clear();
    m_navigation.clear();
    m_confirmAnswer = true;
    m_questions.clear();
    m_finished.clear();
    // The function set by invitingThreeFriends refers to that test's local variables, so it must
    // not outlive the test.
    m_invite = nullptr;
    m_toasts.clear();
    m_avatarPick.reset();
}

// Gives a copy of the room as the store has it now, so ask again after a change. A group that is
// not in the list comes back with role 0. The tests use that as the sign that the group is gone:
// disbanding expects 0 after a success and 2 after a failure.
ChatRoom GroupSettingScreenTest::storeRoom(qint64 groupId) const {
    for (const ChatRoom& room : m_chat.store->chatRooms()) {
        // The type is compared along with the id, because the list also holds chats that are not
        // groups and an id alone does not tell which kind it belongs to.
        if (room.type == ChatType::group && room.id == QString::number(groupId)) {
            return room;
        }
    }
    return groupRoom(groupId, 0, 0, 0);
}

GroupSettingScreen* GroupSettingScreenTest::open(qint64 groupId) {
    return open(storeRoom(groupId), m_chat.store.get());
}

// The default hooks are the starting point, so whatever is not replaced below still does its real
// work. The replaced ones record instead of opening dialogs or changing the route, which lets the
// tests run without a second window waiting for an answer.
GroupSettingScreen* GroupSettingScreenTest::open(ChatRoom room, ChatStore* store) {
    GroupSettingScreen::Hooks hooks = GroupSettingScreen::defaultHooks();
    hooks.snack = [this](QWidget*, const QString& text) { m_snacks << text; };
    // Answers at once, without suspending, so the page goes on as if the user had pressed the
    // button immediately. The body is kept because the tests check which question was asked, and
    // how many.
    hooks.confirm = [this](QWidget*, ConfirmDialogTexts texts) -> QCoro::Task<std::optional<bool>> {
        m_questions << texts.body;
        co_return m_confirmAnswer;
    };
    // With something to pop, leaving and disbanding by the user show up as "pop". The hub's
    // disband event is recorded as "go /chat" in spite of this, so the two ways out can be told
    // apart.
    hooks.canPop = [] { return true; };
    hooks.pop = [this] { m_navigation << QStringLiteral("pop"); };
    hooks.go = [this](const QString& location) { m_navigation << QStringLiteral("go ") + location; };
    // m_invite is looked up when the page calls the hook, not when the page is made, so a test may
    // set it before or after open().
    hooks.invite = [this](QWidget* over, GroupInviteScreen::Args args) {
        return m_invite(over, std::move(args));
    };
    hooks.toast = [this](const QString& text) { m_toasts << text; };
    hooks.pickAvatar = [this](QWidget*, QString) -> QCoro::Task<std::optional<SquaredAvatarPick>> {
        co_return m_avatarPick;
    };
    // Returns at once, as if the admin list had been opened and closed again. What the page does
    // after the list closes therefore follows directly, which joinCodeAndAdmins uses to see the
    // refresh.
    hooks.openAdmins = [this](QWidget*, qint64 groupId) -> QCoro::Task<> {
        m_navigation << QStringLiteral("admins %1").arg(groupId);
        co_return;
    };
    auto* page =
        new GroupSettingScreen(std::move(room), store, &SignalRProvider::instance(), std::move(hooks));
    // Connected before the page is handed to the test, so no finish is missed. Finishing does not
    // remove the page here; it stays in the window until a test deletes it or cleanup() drops the
    // window.
    connect(page, &GroupSettingScreen::finished, this,
            [this](const std::optional<Json>& result) { m_finished << result; });
    // Adding the page to the layout gives it to the window, which then owns and shows it. The
    // pointer returned to the test does not own it.
    m_window->layout()->addWidget(page);
    return page;
}

// The rows fix how a room id in text form is compared with a group number. Blanks around it are
// ignored and a prefix ending in a colon, underscore or dash is skipped, so "group:12" and
// "room-12" both match 12. The digits must end the text ("12a" does not match), a digit inside the
// prefix spoils it ("g1_12"), and a group id of 0 matches nothing even when the text is a number.
void GroupSettingScreenTest::matchesCurrentGroup_data() {
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "12" << qint64(12) << true;
    QTest::newRow("blanks") << " 12 " << qint64(12) << true;
    QTest::newRow("colon") << "group:12" << qint64(12) << true;
    QTest::newRow("underscore") << "g_12" << qint64(12) << true;
    QTest::newRow("dash") << "room-12" << qint64(12) << true;
    QTest::newRow("letters after") << "12a" << qint64(12) << false;
    QTest::newRow("other id") << "13" << qint64(12) << false;
    QTest::newRow("no id") << "12" << qint64(0) << false;
    QTest::newRow("empty room") << "  " << qint64(12) << false;
    QTest::newRow("digits in prefix") << "g1_12" << qint64(12) << false;
}

void GroupSettingScreenTest::matchesCurrentGroup() {
    QFETCH(QString, roomId);
    QFETCH(qint64, groupId);
    QFETCH(bool, matches);
    QCOMPARE(GroupSettingScreen::matchesGroup(roomId, groupId), matches);
}

// The role column runs 1 for a member, 2 for the owner and 3 for an admin; the kind column 1 for a
// plain group, 2 for the announcement channel and 3 for a sub-group. The rows are compared as a
// list, so their order on the page is checked along with their presence.
void GroupSettingScreenTest::rowsByRoleKindAndLoad_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("community");
    QTest::addColumn<bool>("settingsAnswer");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("subtitle");
    // The expected lists are put together from blocks. An owner and an admin share the join code,
    // the tools and the switches; the owner has the admins row between the last two, so a new row
    // must go into the block that matches its place on the page.
    const QStringList tools{"announcement", "avatar", "nickname", "groupName"};
    const QStringList switches{"clear", "sound", "pin", "mute", "forbid"};
    const QStringList owned = QStringList{"qr"} + tools + QStringList{"admins"} + switches;
    const QStringList managed = QStringList{"qr"} + tools + switches;
    QTest::newRow("owner, plain") << kHikers << 2 << 1 << qint64(0) << true
                                  << (owned + QStringList{"disband"}) << QString();
    // The same owner as above, but without the disband row: the last row waits until the settings
    // have been loaded. muteEventBeforeTheSettingsReply checks the moment when it appears.
    QTest::newRow("owner, settings refused") << kHikers << 2 << 1 << qint64(0) << false << owned << QString();
    QTest::newRow("admin, plain") << kHikers << 3 << 1 << qint64(0) << true
                                  << (managed + QStringList{"leave"}) << QString();
    QTest::newRow("member, plain") << kReaders << 1 << 1 << qint64(0) << true
                                   << QStringList{"nickname", "sound", "leave"} << QString();
    // A role the page does not know gets the fewest rows, so an unexpected number from the service
    // does not open a manager's tools.
    QTest::newRow("unknown role counts as member")
        << kReaders << 9 << 0 << qint64(0) << true << QStringList{"nickname", "sound", "leave"} << QString();
    // A sub-group can be left like a plain group; only the subtitle tells the difference in this
    // list.
    QTest::newRow("admin, sub-group")
        << kRoutes << 3 << 3 << kMountains << true << (managed + QStringList{"leave"})
        << QStringLiteral("社群 · 附属子群");
    QTest::newRow("member, channel") << kChannel << 1 << 2 << kMountains << true
                                     << QStringList{"nickname", "sound"}
                                     << QStringLiteral("社群 · 全员广播频道");
    // No join code and no leaving in a community's announcement channel, for its managers either.
    QTest::newRow("admin, channel") << kChannel << 3 << 2 << kMountains << true << (tools + switches)
                                    << QStringLiteral("社群 · 全员广播频道");
    // Until the service says otherwise, kind 0 counts as a plain group of the community.
    QTest::newRow("community group, kind unknown")
        << kRoutes << 1 << 0 << kMountains << false << QStringList{"nickname", "sound"}
        << QStringLiteral("社群群聊");
}

void GroupSettingScreenTest::rowsByRoleKindAndLoad() {
    QFETCH(qint64, groupId);
    QFETCH(int, role);
    QFETCH(int, kind);
    QFETCH(qint64, community);
    QFETCH(bool, settingsAnswer);
    QFETCH(QStringList, rows);
    QFETCH(QString, subtitle);
    start();
    if (!settingsAnswer) {
        // Must be set before the page opens, since opening sends the request.
        m_fixture->service().knobs().refuse(route(QStringLiteral("/group/group-setting")),
                                            QStringLiteral("busy"));
    }
    // Without the chat list the room's own role counts.
    GroupSettingScreen* page = open(groupRoom(groupId, role, kind, community), nullptr);
    // The count says that the request reached the service, not that its answer came back. The
    // branches below deal with the answer: one waits for it, the other lets the pending events run
    // and then checks that the refusal did not count as loaded.
    QVERIFY(pumpUntil([&] { return requests("/group/group-setting") == 1 && !page->members().isLoading(); }));
    if (settingsAnswer) {
        QVERIFY(pumpUntil([&] { return page->settingsLoaded(); }));
    } else {
        drainEvents();
        QVERIFY(!page->settingsLoaded());
    }
    QCOMPARE(page->shownRows(), rows);
    QCOMPARE(page->subtitleLabel()->isVisible(), !subtitle.isEmpty());
    QCOMPARE(page->subtitleLabel()->text(), subtitle);
    // Holds for the refused row too: settings that fail to load leave the page with fewer rows but
    // show no message.
    QVERIFY(m_snacks.isEmpty());
}

// Each row finds a member by a different name, and each query differs in case from the stored
// text. "F100" fits f1000 to f1009, ten of the 83 friends, while f1010 already has another fourth
// character.
void GroupSettingScreenTest::searchAndCountLine_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("found");
    QTest::newRow("none") << QString() << QList<qint64>();
    QTest::newRow("account, upper case")
        << QStringLiteral("F100")
        << QList<qint64>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009};
    QTest::newRow("nickname") << QStringLiteral("NICK BEN") << QList<qint64>{kBen};
    QTest::newRow("group nickname") << QStringLiteral("RIDGE") << QList<qint64>{1040};
    QTest::newRow("remark") << QStringLiteral("TRAIL LEAD") << QList<qint64>{1041};
    QTest::newRow("no one") << QStringLiteral("zzz") << QList<qint64>();
}

void GroupSettingScreenTest::searchAndCountLine() {
    QFETCH(QString, query);
    QFETCH(QList<qint64>, found);
    start(83, 83);
    // The group nickname is written into the service's state, so it reaches the page with the
    // member list and must be set before the page opens. The remark in the next line is ann's own
    // and lives in the client's chat store, so the search has to look in both places.
    m_fixture->state().room(kHikers)->nicknames.insert(1040, QStringLiteral("Ridge"));
    m_chat.store->setContactRemark(1041, QStringLiteral("Trail lead"));
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    // Ann, ben and 83 friends make 85. The row without a query ends after this check, as it is
    // there for the plain form of the line.
    QCOMPARE(page->countLine()->text(), QStringLiteral("85 名群成员"));
    if (query.isEmpty()) {
        return;
    }
    QLineEdit* field = page->memberGrid()->searchBar()->field();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, query);
    // The keys arrive one at a time, so the grid may hold a shorter query for a while: "F10" would
    // also find f1010 and later ones. The results are compared only after the whole text has been
    // taken over.
    QVERIFY(pumpUntil([&] { return page->memberGrid()->query() == query; }));
    QCOMPARE(page->memberGrid()->shownMemberIds(), found);
    QCOMPARE(page->memberGrid()->showsNoMatch(), found.isEmpty());
    // While searching the line shows the hits before the total, such as "10 / 85", and an empty
    // result still shows it as "0 / 85". The tile for adding members is hidden during a search.
    QCOMPARE(page->countLine()->text(), QStringLiteral("%1 / 85 名群成员").arg(found.size()));
    QVERIFY(!page->memberGrid()->showsAddTile());
}

// The two kinds of group go opposite ways. In a plain group the request removes the member and the
// hub is told afterwards, so a refused request leaves the hub untouched. In a sub-group the hub is
// asked first, and its refusal means that the request is not sent.
void GroupSettingScreenTest::removingAMember_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<QString>("refusedRoute");
    QTest::addColumn<bool>("hubRefuses");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<QStringList>("calls"); // "rest", "leave", "hub" in the order they are made
    QTest::newRow("plain group") << kHikers << QString() << false << QStringLiteral("成员移出成功")
                                 << QStringList{"rest", "leave"};
    QTest::newRow("plain group, refused") << kHikers << QStringLiteral("/group/delete-group-member") << false
                                          << QStringLiteral("not now") << QStringList{"rest"};
    QTest::newRow("sub-group, as admin")
        << kRoutes << QString() << false << QStringLiteral("成员移出成功") << QStringList{"hub", "rest"};
    QTest::newRow("sub-group, hub refuses")
        << kRoutes << QString() << true << QStringLiteral("成员移出失败") << QStringList{"hub"};
}

void GroupSettingScreenTest::removingAMember() {
    QFETCH(qint64, groupId);
    QFETCH(QString, refusedRoute);
    QFETCH(bool, hubRefuses);
    QFETCH(QString, snack);
    QFETCH(QStringList, calls);
    start();
    if (!refusedRoute.isEmpty()) {
        m_fixture->service().knobs().refuse(route(refusedRoute), QStringLiteral("not now"));
    }
    if (hubRefuses) {
        // The hub call itself succeeds but answers false. No reason comes with that, which is why
        // the expected message is the general one and not "not now".
        m_fixture->service().hubMethods().answerFalse(
            QStringLiteral("SubscribeRemoveCommunitySubGroupMember"));
    }
    GroupSettingScreen* page = open(groupId);
    QVERIFY(loaded(page));
    // Four for the hikers, three for the sub-group. The total after the removal is compared with
    // this number instead of a fixed one.
    const int before = page->members().total();
    // The badge is waited for separately, because the members being loaded does not yet mean that
    // the grid has worked out who may be removed.
    QVERIFY(pumpUntil([&] { return page->memberGrid()->hasRemoveBadge(kFirstFriend); }));
    QVERIFY(!page->memberGrid()->hasRemoveBadge(kAnn));
    // Ann owns the hikers and may remove ben; in the sub-group she administers, ben is its owner.
    QCOMPARE(page->memberGrid()->hasRemoveBadge(kBen), groupId == kHikers);

    // Each call is recorded with what was made before it, to show their order.
    QStringList made;
    // Run on each turn of the waiting loops below, this notes a call the first time its count is
    // above zero. Calls first seen in the same turn are noted in the order hub, rest, leave. The
    // counts start from zero for each row, since start() makes a new service.
    const auto record = [&] {
        const int hub = hubCalls("SubscribeRemoveCommunitySubGroupMember");
        const int rest = requests("/group/delete-group-member");
        const int leave = hubCalls("SubscribeLeaveGroup");
        for (const auto& [name, count] : {std::pair{QStringLiteral("hub"), hub},
                                          {QStringLiteral("rest"), rest},
                                          {QStringLiteral("leave"), leave}}) {
            if (count > 0 && !made.contains(name)) {
                made << name;
            }
        }
    };
    // The page's own entry is used, so deleteMember gets the same name that the question must
    // show. If the friend is missing, member keeps its default id and the comparison below stops
    // the test.
    InvitePlayer member;
    for (const InvitePlayer& listed : *page->members().items()) {
        if (listed.id == kFirstFriend) {
            member = listed;
        }
    }
    QCOMPARE(member.id, kFirstFriend);
    // Started but not waited for yet, so that the loop can look at the counts while the removal is
    // under way. runTask then sees it through to its end before anything else is compared.
    auto running = page->deleteMember(member);
    QVERIFY(pumpUntil([&] {
        record();
        return !m_snacks.isEmpty();
    }));
    runTask(std::move(running));
    // In a plain group the message may show before the hub has been told, so that call gets its
    // own wait.
    if (calls.contains(QStringLiteral("leave"))) {
        QVERIFY(pumpUntil([&] {
            record();
            return hubCalls("SubscribeLeaveGroup") == 1;
        }));
    }
    // One more look after the pending events, so that a call which should not have been made, such
    // as the request after the hub's refusal, would still end up in the list.
    drainEvents();
    record();
    QCOMPARE(made, calls);
    QCOMPARE(m_snacks, QStringList{snack});
    // The question names the member; a refusal is shown in one language.
    QCOMPARE(m_questions, QStringList{QStringLiteral("确定将“Nick f1000”移出群组吗？")});
    const bool removed = snack == u"成员移出成功";
    QCOMPARE(page->members().total(), removed ? before - 1 : before);
    QCOMPARE(page->memberGrid()->shownMemberIds().contains(kFirstFriend), !removed);
    QCOMPARE(page->countLine()->text(), QStringLiteral("%1 名群成员").arg(page->members().total()));
}

void GroupSettingScreenTest::invitingThreeFriends() {
    start();
    QList<qint64> excluded;
    // The function refers to the test's local variables. That holds because it runs inside
    // runTask(page->openInvite()) below, while they are still alive.
    m_invite = [&](QWidget*,
                   GroupInviteScreen::Args args) -> QCoro::Task<std::optional<std::vector<InvitePlayer>>> {
        excluded = args.excludedIds;
        // The real invite screen is used without being shown, so the invitations really go to the
        // service. Only the user's clicks are replaced, by toggling each listed friend and
        // confirming.
        GroupInviteScreen picker(args, m_chat.store.get(), &SignalRProvider::instance());
        std::optional<std::vector<InvitePlayer>> invited;
        connect(&picker, &GroupInviteScreen::invitedFriends, this,
                [&invited](const std::vector<InvitePlayer>& players) { invited = players; });
        // The group's members are never offered: three friends are left.
        pumpUntil([&] { return picker.listedIds().size() == 3; });
        for (qint64 id : picker.listedIds()) {
            picker.toggleSelection(id);
        }
        QCoro::Task<> confirming = picker.confirm();
        co_await std::move(confirming);
        // Filled by the signal during confirm(). If the signal does not come this stays empty, and
        // the page is told that nothing was chosen.
        co_return invited;
    };
    int joinEvents = 0;
    // The provider is shared by the whole process while the handler writes to a local variable, so
    // the subscription has to be ended before the test returns.
    auto subscription = SignalRProvider::instance().subscribeSignalREvent(
        QStringLiteral("JoinGroupMessage"), SignalREventHandler([&joinEvents] { ++joinEvents; }));
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QCOMPARE(page->countLine()->text(), QStringLiteral("4 名群成员"));
    QVERIFY(page->memberGrid()->showsAddTile());
    runTask(page->openInvite());
    // The page passes its current members as the ones to leave out, in the order of its list. Of
    // the five friends 1000 and 1001 are among them, which leaves 1002, 1003 and 1004.
    QCOMPARE(excluded, (QList<qint64>{kAnn, kBen, 1000, 1001}));
    // Four members and three invited make seven. The count and the tiles are compared right after
    // openInvite ends, so the page must have them by then; the hub's events, one for each friend,
    // are waited for afterwards.
    QCOMPARE(page->countLine()->text(), QStringLiteral("7 名群成员"));
    QCOMPARE(page->memberGrid()->shownMemberIds(), (QList<qint64>{kAnn, kBen, 1000, 1001, 1002, 1003, 1004}));
    QVERIFY(pumpUntil([&] { return joinEvents == 3; }));
    SignalRProvider::instance().disposeSignalREventSubscription(subscription->id());
}

void GroupSettingScreenTest::savedTextsAndWhatGoesBack() {
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QCOMPARE(page->announcementRow()->text(), QStringLiteral("A"));
    // Nothing changed means nothing to hand back, and not an object with three nulls.
    QCOMPARE(page->result(), std::nullopt);

    // B saved over A: Cancel puts B back, and the change stays.
    page->announcementRow()->setOpen(true);
    // The blanks around the text test the trimming: the service must end up with "B" alone.
    page->announcementRow()->field()->setPlainText(QStringLiteral("  B  "));
    runTask(page->saveAnnouncement());
    QVERIFY(!page->announcementRow()->isOpen());
    QCOMPARE(m_fixture->state().room(kHikers)->announcement, QStringLiteral("B"));
    page->announcementRow()->setOpen(true);
    page->announcementRow()->field()->setPlainText(QStringLiteral("C, not saved"));
    // Cancel goes back to the text saved last, not to the one the page was opened with; otherwise
    // the row would show "A" although the service has "B".
    page->cancelAnnouncementEdit();
    QCOMPARE(page->announcementRow()->text(), QStringLiteral("B"));
    QVERIFY(page->announcementChanged());
    QCOMPARE(page->result(), (Json{{"announcement", "B"}, {"mute", nullptr}, {"groupNickname", nullptr}}));
    // Saving A again: nothing changed after all.
    page->announcementRow()->field()->setPlainText(QStringLiteral("A"));
    // What goes back is found by comparing with the values at opening, not by noting that
    // something was saved. Saved twice, from A to B and back to A, the announcement counts as
    // unchanged.
    runTask(page->saveAnnouncement());
    QCOMPARE(page->result(), std::nullopt);

    // Mute on and off again, each confirmed, changes nothing either. The hub's echo waits.
    m_fixture->service().hub().holdEvents(kAnn, {QStringLiteral("GroupMuteChanged")});
    runTask(page->updateGroupMute(true));
    QCOMPARE(page->result(), (Json{{"announcement", nullptr}, {"mute", true}, {"groupNickname", nullptr}}));
    // The hub must have the first change before the second one is made, so that the two calls
    // arrive in order.
    QVERIFY(pumpUntil([&] { return hubCalls("SubscribeUpdateGroupMute") == 1; }));
    runTask(page->updateGroupMute(false));
    QCOMPARE(page->result(), std::nullopt);

    // A name of blanks is refused here; a name with blanks around it goes trimmed.
    const int renames = requests("/group/update-group-name");
    page->groupNameRow()->field()->setPlainText(QStringLiteral("   "));
    runTask(page->saveGroupName());
    QCOMPARE(m_snacks, QStringList{QStringLiteral("请输入群名称")});
    QCOMPARE(requests("/group/update-group-name"), renames);
    page->groupNameRow()->field()->setPlainText(QStringLiteral("  山顶见  "));
    runTask(page->saveGroupName());
    QCOMPARE(m_fixture->state().room(kHikers)->name, QStringLiteral("山顶见"));
    // The new name must also reach the chat store, since the conversation list reads it from
    // there.
    QCOMPARE(storeRoom(kHikers).name, QStringLiteral("山顶见"));

    // The nickname loads when its panel opens, and a saved one shows on the user's own tile.
    runTask(page->toggleGroupNicknamePanel());
    QVERIFY(page->nicknameRow()->isOpen());
    QCOMPARE(requests("/group/me-group-nickname"), 1);
    // Waits for the arrow to finish turning, so that the picture shows the open panel at rest and
    // comes out the same each time.
    QVERIFY(QTest::qWaitFor([&] { return page->nicknameRow()->chevronTurn() == 1.0; }, 2000));
    saveTestScreenshot(m_window->grab(), QStringLiteral("group-settings-nickname-panel"));
    page->nicknameRow()->field()->setPlainText(QStringLiteral("领队"));
    runTask(page->saveGroupNickname());
    QCOMPARE(page->myGroupNickname(), QStringLiteral("领队"));
    QVERIFY(!page->members().items()->empty());
    // Ann is the first member of the hikers, so the front entry is her own. It changes on the page
    // without the member list being loaded again by the test.
    QCOMPARE(page->members().items()->front().hisNickName, QStringLiteral("领队"));

    // All three keys, whatever changed.
    runTask(page->updateGroupMute(true));
    page->announcementRow()->field()->setPlainText(QStringLiteral("D"));
    runTask(page->saveAnnouncement());
    // Each value is compared with its state at opening: "D" against "A", muted against not muted,
    // and the new nickname. The hub's mute event is still held here, so the true comes from the
    // page's own save.
    QCOMPARE(page->result(), (Json{{"announcement", "D"}, {"mute", true}, {"groupNickname", "领队"}}));
    page->handleBack();
    QCOMPARE(m_finished, (QList<std::optional<Json>>{page->result()}));
    // The one message is the refusal of the blank name. The saves that worked show none.
    QCOMPARE(m_snacks.size(), 1);
}

void GroupSettingScreenTest::muteEventBeforeTheSettingsReply() {
    // The settings reply waits on the service's clock, which only the test moves.
    start(5, 2, 1'700'000'000'000);
    // The delay is measured on the stopped clock, so the reply stays away until the test advances
    // it by 1000, however long the steps in between take.
    m_fixture->service().knobs().setDelay(route(QStringLiteral("/group/group-setting")), 1000);
    GroupSettingScreen* page = open(kHikers);
    // Both conditions are needed: events pushed before the page listens would be lost, and the
    // request must already be waiting for the reply to come in late.
    QVERIFY(pumpUntil([&] { return page->hubEventsFollowed() && requests("/group/group-setting") == 1; }));
    QVERIFY(!page->settingsLoaded());
    QVERIFY(!page->shownRows().contains(QStringLiteral("disband")));

    // A disband event needs the id as a number; a mute event takes it as text too.
    m_fixture->service().hubMethods().pushToParticipants(
        true, kBen, kHikers, QStringLiteral("GroupDisbanded"), Json{{"groupId", "100"}});
    m_fixture->service().hubMethods().pushToParticipants(
        true, kBen, kHikers, QStringLiteral("GroupMuteChanged"), Json{{"groupId", "100"}, {"mute", true}});
    // The disband event was pushed first, so by the time the mute event has taken effect the page
    // has had both. That makes the empty m_finished below a real check that the id in text form
    // was ignored.
    QVERIFY(pumpUntil([&] { return page->settingsLoaded(); }));
    // The mute event alone is enough to count the settings as loaded, and with that the owner gets
    // the disband row before the reply is there.
    QVERIFY(page->isMute());
    QCOMPARE(page->shownRows().last(), QStringLiteral("disband"));
    QVERIFY(m_finished.isEmpty());

    // The reply, later, still applies.
    m_fixture->clock().advance(1000);
    // The event was pushed without changing the stored room, so the late reply still says that the
    // group is not muted and replaces what the event had set. It also brings the announcement,
    // which the event did not carry.
    QVERIFY(pumpUntil([&] { return !page->isMute(); }));
    QCOMPARE(page->announcementRow()->text(), QStringLiteral("A"));
    QVERIFY(m_navigation.isEmpty());
}

void GroupSettingScreenTest::disbandEventClosesThePage() {
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QVERIFY(pumpUntil([&] { return page->hubEventsFollowed(); }));
    // Another group's end changes nothing.
    m_fixture->service().hubMethods().pushToParticipants(
        true, kBen, kReaders, QStringLiteral("GroupDisbanded"), Json{{"groupId", kReaders}});
    // Pushed after the event for the readers, so a page that reacted to the wrong group would have
    // finished once more and the list below would hold two entries.
    m_fixture->service().hubMethods().pushToParticipants(
        true, kBen, kHikers, QStringLiteral("GroupDisbanded"), Json{{"groupId", kHikers}});
    QVERIFY(pumpUntil([&] { return !m_finished.isEmpty(); }));
    QCOMPARE(m_finished, (QList<std::optional<Json>>{std::nullopt}));
    // The group ended without the user doing anything on this page, so it leads to the chat list
    // and does not step back to the group's conversation.
    QCOMPARE(m_navigation, QStringList{QStringLiteral("go /chat")});
}

// A plain group is left by the request alone. A sub-group asks the hub first and sends the request
// only if the hub agrees. A refusal by the request carries its reason into the message; the hub's
// false has none, so the text ends after the colon.
void GroupSettingScreenTest::leaving_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<bool>("hubRefuses");
    QTest::addColumn<QString>("refusedRoute");
    QTest::addColumn<int>("hubLeaves");
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("snack");
    QTest::newRow("plain group") << kReaders << false << QString() << 0 << true << QString();
    QTest::newRow("plain group, refused") << kReaders << false << QStringLiteral("/group/delete-group-member")
                                          << 0 << false << QStringLiteral("退出群组失败: not now");
    QTest::newRow("sub-group") << kRoutes << false << QString() << 1 << true << QString();
    QTest::newRow("sub-group, hub refuses")
        << kRoutes << true << QString() << 1 << false << QStringLiteral("退出群组失败: ");
}

void GroupSettingScreenTest::leaving() {
    QFETCH(qint64, groupId);
    QFETCH(bool, hubRefuses);
    QFETCH(QString, refusedRoute);
    QFETCH(int, hubLeaves);
    QFETCH(bool, left);
    QFETCH(QString, snack);
    start();
    if (hubRefuses) {
        m_fixture->service().hubMethods().answerFalse(QStringLiteral("SubscribeLeaveCommunitySubGroup"));
    }
    if (!refusedRoute.isEmpty()) {
        m_fixture->service().knobs().refuse(route(refusedRoute), QStringLiteral("not now"));
    }
    GroupSettingScreen* page = open(groupId);
    QVERIFY(loaded(page));
    QCOMPARE(page->shownRows().last(), QStringLiteral("leave"));
    // A cached detail of the community, which leaving one of its groups drops.
    runTask(CommunityCacheService::instance().writeDetail(kAnn, kMountains, CommunityDetail{}));
    // Leaving uses the same route as removing another member, so the count is compared as a
    // difference from here.
    const int restBefore = requests("/group/delete-group-member");
    page->leaveRow()->click();
    // Ends on success or on failure, whichever comes first, so that a wrong outcome shows up in
    // the comparisons and not as a timeout.
    QVERIFY(pumpUntil([&] { return !m_snacks.isEmpty() || !m_navigation.isEmpty(); }));
    QCOMPARE(hubCalls("SubscribeLeaveCommunitySubGroup"), hubLeaves);
    QCOMPARE(hubCalls("SubscribeLeaveGroup"), 0);
    QCOMPARE(requests("/group/delete-group-member") - restBefore, hubRefuses ? 0 : 1);
    QCOMPARE(m_questions, QStringList{QStringLiteral("确定退出群组吗？")});
    if (left) {
        QCOMPARE(m_navigation, QStringList{QStringLiteral("pop")});
        QCOMPARE(m_finished, (QList<std::optional<Json>>{std::nullopt}));
        QVERIFY(m_snacks.isEmpty());
        QVERIFY(!m_fixture->state().room(groupId)->hasMember(kAnn));
        // The detail written above is there to be dropped. It must be gone after leaving the
        // sub-group and still be there after leaving the readers, who belong to no community.
        const bool dropped = !runTask(CommunityCacheService::instance().readDetail(kAnn, kMountains));
        QCOMPARE(dropped, groupId == kRoutes);
        if (groupId == kRoutes) {
            // Leaving a sub-group also notes the community as changed, apart from dropping its
            // cached detail.
            QCOMPARE(CommunityRepository::pendingChangedCommunityId(), std::optional<qint64>(kMountains));
        }
    } else {
        QCOMPARE(m_snacks, QStringList{snack});
        QVERIFY(m_navigation.isEmpty());
        QVERIFY(m_finished.isEmpty());
        // A refused leave must not take the group out of the chat list; a missing room would show
        // as role 0.
        QVERIFY(storeRoom(groupId).myGroupRole != 0);
    }
}

// An empty amendment leaves the service's reply as it is. A clear revision of 0 counts as a
// failure even though the service answered with success. Without member ids the disband stands,
// but the hub is not called, as there is nobody to tell.
void GroupSettingScreenTest::disbanding_data() {
    QTest::addColumn<Json>("amendment");
    QTest::addColumn<bool>("disbanded");
    QTest::addColumn<int>("notices");
    QTest::newRow("disbanded") << Json() << true << 1;
    QTest::newRow("revision 0") << Json{{"messageClearRev", 0}} << false << 0;
    QTest::newRow("no member ids") << Json{{"memberIds", Json::array()}} << true << 0;
}

void GroupSettingScreenTest::disbanding() {
    QFETCH(Json, amendment);
    QFETCH(bool, disbanded);
    QFETCH(int, notices);
    start();
    if (!amendment.is_null()) {
        // The last argument limits the change to one reply; clearingTheHistory depends on the same
        // limit when its second try succeeds.
        m_fixture->service().knobs().amendResult(route(QStringLiteral("/group/disband-group")), amendment, 1);
    }
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QVERIFY(pumpUntil([&] { return page->hubEventsFollowed(); }));
    QCOMPARE(page->leaveRow()->text(), QStringLiteral("解散群"));
    page->leaveRow()->click();
    QVERIFY(pumpUntil([&] { return !m_snacks.isEmpty() || !m_navigation.isEmpty(); }));
    QCOMPARE(m_questions, QStringList{QStringLiteral("确定解散群组吗？")});
    if (disbanded) {
        // For a row with no notices this holds from the start, so it waits for nothing there.
        QVERIFY(pumpUntil([&] { return hubCalls("SubscribeDisbandGroup") == notices; }));
        if (notices > 0) {
            // The hub's echo of the disband reaches the page's handler, which stays quiet.
            QVERIFY(pumpUntil([&] { return m_fixture->state().room(kHikers) == nullptr; }));
        }
        drainEvents();
        // One pop and one finish although the hub's event for the same group may arrive as well.
        // Were the page to react to that too, a "go /chat" and a second finish would be recorded
        // here.
        QCOMPARE(m_navigation, QStringList{QStringLiteral("pop")});
        QCOMPARE(m_finished.size(), 1);
        QCOMPARE(storeRoom(kHikers).myGroupRole, 0);
        QVERIFY(m_snacks.isEmpty());
    } else {
        // Only the beginning is compared, since what follows the colon is the error's own text.
        QVERIFY(m_snacks.size() == 1 && m_snacks.front().startsWith(QStringLiteral("解散群组失败: ")));
        QVERIFY(m_navigation.isEmpty());
        QVERIFY(m_finished.isEmpty());
        QCOMPARE(storeRoom(kHikers).myGroupRole, 2);
        QCOMPARE(hubCalls("SubscribeDisbandGroup"), 0);
    }
}

void GroupSettingScreenTest::openedFromTheConversation() {
    start();
    // Here the conversation opens the real settings page with its real hooks, so the lists filled
    // by open() stay out of it. Only the route changes are recorded.
    ChatDetailScreen::Hooks hooks =
        ChatDetailScreen::Hooks::real(m_chat.store.get(), nullptr, &SignalRProvider::instance());
    hooks.push = [this](const QString& location) { m_navigation << QStringLiteral("push ") + location; };
    hooks.go = [this](const QString& location) { m_navigation << QStringLiteral("go ") + location; };
    // The page shown now (a closed one may wait for its deletion).
    const auto shownPage = [this]() -> GroupSettingScreen* {
        for (GroupSettingScreen* page : m_window->findChildren<GroupSettingScreen*>()) {
            if (page->isVisible()) {
                return page;
            }
        }
        return nullptr;
    };
    // Waits for the conversation's bar, presses its button and waits until the page has its
    // settings and members. It gives null if the bar or the page does not appear, so each caller
    // checks the result before using it.
    const auto openSettings = [&](ChatDetailScreen* conversation) -> GroupSettingScreen* {
        if (!pumpUntil([&] { return conversation->appBar() != nullptr; })) {
            return nullptr;
        }
        conversation->appBar()->moreButton()->click();
        GroupSettingScreen* page = nullptr;
        pumpUntil([&] {
            page = shownPage();
            return page && page->settingsLoaded() && !page->members().isLoading();
        });
        return page;
    };
    // Closing may delete the page while the events run, so it is watched through a QPointer and
    // both being deleted and being hidden count as closed. Do not use the page after this returns.
    const auto escape = [&](GroupSettingScreen* page) {
        QPointer<GroupSettingScreen> guard(page);
        QTest::keyClick(page->backButton(), Qt::Key_Escape);
        return pumpUntil([&] { return !guard || !guard->isVisible(); });
    };

    // A saved announcement reaches the conversation's banner.
    auto* conversation = new ChatDetailScreen(QString::number(kHikers), ChatType::group, hooks);
    m_window->layout()->addWidget(conversation);
    GroupSettingScreen* page = openSettings(conversation);
    QVERIFY(page);
    // Its messages show on the page, not beneath it.
    page->groupNameRow()->field()->setPlainText(QStringLiteral("   "));
    runTask(page->saveGroupName());
    SnackBarHost* host = SnackBarHost::of(page);
    QVERIFY(host && host->parentWidget() == page);
    QVERIFY(host->isShowing());
    QCOMPARE(host->currentText(), QStringLiteral("请输入群名称"));
    page->announcementRow()->field()->setPlainText(QStringLiteral("Bring water"));
    runTask(page->saveAnnouncement());
    saveTestScreenshot(m_window->grab(), QStringLiteral("group-settings-owner"));
    QVERIFY(escape(page));
    QVERIFY(pumpUntil([&] { return conversation->body()->announcementBanner()->isVisible(); }));
    // The conversation got the text from what the page handed back or from the shared state behind
    // it; either way it is shown without the conversation being opened again.
    QCOMPARE(conversation->body()->announcementBanner()->textLabel()->text(), QStringLiteral("Bring water"));

    // Escape after a mute change hands back the mute, before the hub's own event could tell it.
    m_fixture->service().hub().holdEvents(kAnn, {QStringLiteral("GroupMuteChanged")});
    page = openSettings(conversation);
    QVERIFY(page);
    // Makes sure the change seen below comes from this visit to the page.
    QVERIFY(!conversation->composition().groupMeta().isGroupMuted());
    runTask(page->updateGroupMute(true));
    QVERIFY(escape(page));
    QVERIFY(pumpUntil([&] { return conversation->composition().groupMeta().isGroupMuted(); }));

    // The admins open over the page; their back arrow shows the page again.
    page = openSettings(conversation);
    QVERIFY(page);
    page->adminsRow()->click();
    GroupAdminListScreen* admins = nullptr;
    QVERIFY(pumpUntil([&] {
        admins = m_window->findChild<GroupAdminListScreen*>();
        return admins && admins->isVisible() && !admins->isLoading();
    }));
    QPointer<GroupAdminListScreen> shownAdmins(admins);
    admins->backButton()->click();
    QVERIFY(pumpUntil([&] { return !shownAdmins || !shownAdmins->isVisible(); }));
    QVERIFY(page->isVisible());
    QVERIFY(escape(page));
    // Deleted before the next conversation is made, so that searching the window finds pages of
    // the second one and the layout holds a single conversation.
    delete conversation;

    // A member's tile opens his profile over the page, asking as from the group; back shows the page.
    m_fixture->state().room(kReaders)->forbidMemberAddFriend = true;
    auto* readers = new ChatDetailScreen(QString::number(kReaders), ChatType::group, hooks);
    m_window->layout()->addWidget(readers);
    page = openSettings(readers);
    QVERIFY(page);
    const std::optional<QRect> tile = page->memberGrid()->tileRect(kDan);
    QVERIFY(tile);
    // A mouse event sent by QTest goes to the widget it is given, so the child that really lies
    // under the tile is looked up, and the tile's centre is converted from the grid's coordinates
    // to that child's.
    QWidget* tiles = page->memberGrid()->childAt(tile->center());
    QVERIFY(tiles);
    QTest::mouseClick(tiles, Qt::LeftButton, {}, tiles->mapFrom(page->memberGrid(), tile->center()));
    UserProfileScreen* profile = nullptr;
    QVERIFY(pumpUntil([&] {
        profile = m_window->findChild<UserProfileScreen*>();
        return profile && profile->form() == UserProfileScreen::Form::profile &&
               requests("/Chat/friend-action-policy") == 1;
    }));
    // Adding him is offered but not allowed, which only the group's rule does: the request carried the group.
    QVERIFY(pumpUntil([&] { return profile->showsAddFriendPolicy() && !profile->canAddFriendPolicy(); }));
    QPointer<UserProfileScreen> shownProfile(profile);
    profile->closeButton()->click();
    QVERIFY(pumpUntil([&] { return !shownProfile || !shownProfile->isVisible(); }));
    QVERIFY(page->isVisible());
    saveTestScreenshot(m_window->grab(), QStringLiteral("group-settings-member"));
    delete readers;
}

// A refusal brings its reason into the message. An answer of false is a successful reply with a
// negative result, so the reason shown is that reply's own text, "success".
void GroupSettingScreenTest::switches_data() {
    QTest::addColumn<qint64>("groupId");
    QTest::addColumn<QString>("which");  // pin, mute, forbid
    QTest::addColumn<QString>("answer"); // ok, refused, false
    QTest::addColumn<QString>("snack");
    QTest::newRow("pin") << kHikers << "pin"
                         << "ok" << QString();
    QTest::newRow("pin refused") << kHikers << "pin"
                                 << "refused" << QStringLiteral("置顶更新失败: 不行");
    QTest::newRow("pin answered false") << kHikers << "pin"
                                        << "false" << QStringLiteral("置顶更新失败: success");
    QTest::newRow("mute") << kHikers << "mute"
                          << "ok" << QString();
    QTest::newRow("mute by an admin") << kRoutes << "mute"
                                      << "ok" << QString();
    QTest::newRow("mute refused") << kHikers << "mute"
                                  << "refused" << QStringLiteral("设置失败: 不行");
    QTest::newRow("mute answered false") << kHikers << "mute"
                                         << "false" << QStringLiteral("设置失败: success");
    QTest::newRow("forbid") << kHikers << "forbid"
                            << "ok" << QString();
    QTest::newRow("forbid refused") << kHikers << "forbid"
                                    << "refused" << QStringLiteral("设置失败: 不行");
}

void GroupSettingScreenTest::switches() {
    QFETCH(qint64, groupId);
    QFETCH(QString, which);
    QFETCH(QString, answer);
    QFETCH(QString, snack);
    start();
    const QString path = which == u"pin"    ? QStringLiteral("/group/update-pin")
                         : which == u"mute" ? QStringLiteral("/group/update-mute")
                                            : QStringLiteral("/group/update-forbid-member-add-friend");
    if (answer == u"refused") {
        m_fixture->service().knobs().refuse(route(path), QStringLiteral("不行"));
    } else if (answer == u"false") {
        // Only the result in the reply is replaced, once; the service has already done its work by
        // then.
        m_fixture->service().knobs().amendResult(route(path), Json(false), 1);
    }
    // Counts the hub's event as ann's client receives it, to show that a mute that worked comes
    // back to the members. The handler writes to a local variable, hence the subscription is ended
    // at the close of the test.
    int muteEvents = 0;
    auto listening = SignalRProvider::instance().subscribeSignalREvent(
        QStringLiteral("GroupMuteChanged"), SignalREventHandler([&muteEvents] { ++muteEvents; }));
    GroupSettingScreen* page = open(groupId);
    QVERIFY(loaded(page));
    QCheckBox* box = which == u"pin"    ? page->pinSwitch()
                     : which == u"mute" ? page->muteSwitch()
                                        : page->forbidSwitch();
    QVERIFY(box->isVisible() && !box->isChecked());
    box->click();
    // The new value shows at once, the switch waits for the service.
    QVERIFY(box->isChecked());
    // The switch is enabled again when the answer has been dealt with, so its state is final from
    // here: kept if the service agreed, turned back if not.
    QVERIFY(pumpUntil([&] { return box->isEnabled(); }));
    const bool ok = answer == u"ok";
    QCOMPARE(box->isChecked(), ok);
    QCOMPARE(m_snacks, snack.isEmpty() ? QStringList() : QStringList{snack});
    // An answer of false comes after the service's handler ran: its state moved, the page does not follow.
    const bool handled = answer != u"refused";
    const localsvc::StoredRoom* stored = m_fixture->state().room(groupId);
    if (which == u"pin") {
        // A pin belongs to the user, not to the group: the service keeps the ids of those who
        // pinned the room, and the client's store follows only after a good answer.
        QCOMPARE(storeRoom(groupId).isPinned, ok);
        QCOMPARE(stored->pinnedBy.contains(kAnn), handled);
    } else if (which == u"mute") {
        QCOMPARE(stored->allMuted, handled);
        // The hub hears of it only after the service agreed, and passes it on to the members.
        QVERIFY(pumpUntil([&] { return hubCalls("SubscribeUpdateGroupMute") == (ok ? 1 : 0); }));
        if (ok) {
            QVERIFY(pumpUntil([&] { return muteEvents == 1; }));
        }
    } else {
        QCOMPARE(stored->forbidMemberAddFriend, handled);
    }
    SignalRProvider::instance().disposeSignalREventSubscription(listening->id());
}

void GroupSettingScreenTest::pictureUploadedAndSaved() {
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    page->avatarRow()->header()->click();
    QVERIFY(page->avatarRow()->isOpen());
    QCOMPARE(page->avatarButton()->text(), QStringLiteral("上传头像"));

    // A cancelled pick changes nothing.
    page->avatarButton()->click();
    // The pick ends at once with an empty value, so running the pending events is enough for the
    // page to deal with it.
    drainEvents();
    QVERIFY(!page->isAvatarUploading() && !page->isAvatarSaving() && !page->isAvatarUploaded());
    QVERIFY(page->avatarButton()->isEnabled());
    QVERIFY(m_toasts.isEmpty());

    m_avatarPick = SquaredAvatarPick{settingJpeg(), QStringLiteral("group.jpg"), std::nullopt};
    page->avatarButton()->click();
    // Uploading and saving take several steps one after the other, so this wait is given 15
    // seconds.
    QVERIFY(pumpUntil([&] { return page->isAvatarUploaded(); }, 15000));
    QCOMPARE(m_toasts, (QStringList{QStringLiteral("头像已上传"), QStringLiteral("头像已上传")}));
    QCOMPARE(page->avatarButton()->text(), QStringLiteral("头像已上传"));
    // The button stays disabled after a success, so a second click does not send the picture
    // again. Closing and opening the row resets it, which the end of the test checks.
    QVERIFY(!page->avatarButton()->isEnabled());
    // The picture must have arrived in both places: in the service's room and in the client's chat
    // store.
    QVERIFY(!m_fixture->state().room(kHikers)->avatarMedia.is_null());
    QVERIFY(storeRoom(kHikers).hasAvatar());
    QVERIFY(storeRoom(kHikers).avatarMedia.has_value());
    // Closed and opened again, the button takes a new picture.
    page->avatarRow()->header()->click();
    page->avatarRow()->header()->click();
    QVERIFY(page->avatarButton()->isEnabled());
    QCOMPARE(page->avatarButton()->text(), QStringLiteral("上传头像"));
}

void GroupSettingScreenTest::clearingTheHistory() {
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    // A success whose revision is 0 clears nothing.
    m_fixture->service().knobs().amendResult(route(QStringLiteral("/group/clean-group-messages")), Json(0),
                                             1);
    // The result is a bare revision number. With 0 the page reports a failure, stays open and
    // enables the row again, so that the user can try once more; the second click below does just
    // that.
    page->clearRow()->click();
    QVERIFY(pumpUntil([&] { return !m_snacks.isEmpty(); }));
    QVERIFY(m_snacks.front().startsWith(QStringLiteral("清空群消息失败：")));
    QVERIFY(m_finished.isEmpty());
    QVERIFY(page->clearRow()->isEnabled());
    QCOMPARE(m_questions, QStringList{QStringLiteral("确定清空本群全部聊天记录吗？此操作不可恢复。")});

    // Emptied so that the next wait and comparison see only what the second try shows.
    m_snacks.clear();
    page->clearRow()->click();
    QVERIFY(pumpUntil([&] { return !m_finished.isEmpty(); }));
    // After clearing, the page hands back a different object from the three texts, to tell the
    // conversation that its messages are gone.
    QCOMPARE(m_finished, (QList<std::optional<Json>>{Json{{"messagesCleared", true}}}));
    QCOMPARE(m_snacks, QStringList{QStringLiteral("群消息已清空")});
    QVERIFY(m_fixture->state().room(kHikers)->messageClearRev >= 1);
}

void GroupSettingScreenTest::closedDuringASlowRequest_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("disband");
    QTest::newRow("disbanding") << QStringLiteral("/group/disband-group") << true;
    QTest::newRow("clearing the history") << QStringLiteral("/group/clean-group-messages") << false;
}

// The page is closed while its request waits for the service; when the answer comes nothing of the page runs.
void GroupSettingScreenTest::closedDuringASlowRequest() {
    // The path is used as it is for counting and turned into a route for the delay.
    QFETCH(QString, path);
    QFETCH(bool, disband);
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QVERIFY(pumpUntil([&] { return page->hubEventsFollowed(); }));
    const int before = m_fixture->count(path);
    // Long enough for the page to be deleted while the request is still waiting. The click must
    // come after this line, or the request would be answered without the delay.
    m_fixture->service().knobs().setDelay(route(path), 300);
    (disband ? page->leaveRow() : page->clearRow())->click();
    // Deleting the page before the request has reached the service would test something else: a
    // request that was perhaps not sent.
    QVERIFY(pumpUntil([&] { return m_fixture->count(path) == before + 1; }));
    delete page;

    // The service acts when it answers; a page opened after that answer loads after it reached the client.
    QVERIFY(pumpUntil([&] {
        const auto* room = m_fixture->state().room(kHikers);
        return disband ? room->disbanded : room->messageClearRev >= 1;
    }));
    // A page for another group serves as the signal that time has passed on the client: once it is
    // loaded, the earlier answer has been handled as well, and the empty lists below mean
    // something.
    GroupSettingScreen* again = open(kReaders);
    QVERIFY(loaded(again));
    // What follows a disband the service agreed to is done without the page: the members hear of it.
    QVERIFY(!disband || pumpUntil([&] { return hubCalls("SubscribeDisbandGroup") == 1; }));
    // The deleted page's hooks wrote into these lists, which belong to the test and outlive it.
    // Anything the page still did after its deletion would therefore show up here.
    QVERIFY(m_navigation.isEmpty());
    QVERIFY(m_finished.isEmpty());
    QVERIFY(m_snacks.isEmpty());
    QVERIFY(m_toasts.isEmpty());
}

// The service disbanded the group and the page is closed while the store still clears the group's history; when
// the clear ends nothing of the page runs (no navigation), and the members still hear of it from the hub.
void GroupSettingScreenTest::closedWhileTheDisbandIsStored() {
    // Kept under its own type as well, because the test needs the gate and the count, which the
    // base class does not have. It is set before start(), where the store receives it.
    auto clears = std::make_shared<HeldDisbandClears>();
    m_localRepository = clears;
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    QVERIFY(pumpUntil([&] { return page->hubEventsFollowed(); }));
    page->leaveRow()->click();
    // At this point the service has answered and the client's store is held in the middle of the
    // disband, which is the moment in which the page gets deleted.
    QVERIFY(pumpUntil([&] { return clears->waiting >= 1; }));
    QVERIFY(m_fixture->state().room(kHikers)->disbanded);
    delete page;

    clears->gate.complete();
    // The store finishes its part: the room leaves the chat list.
    QVERIFY(pumpUntil([&] {
        // The list is copied once, so that begin and end belong to the same list.
        const QList<ChatRoom> rooms = m_chat.store->chatRooms();
        return std::none_of(rooms.begin(), rooms.end(),
                            [](const ChatRoom& room) { return room.id == QString::number(kHikers); });
    }));
    // The members still hear of it; the closed page navigates and shows nothing.
    QVERIFY(pumpUntil([&] { return hubCalls("SubscribeDisbandGroup") == 1; }));
    // A full trip to the hub and back after the last call gives anything still on its way time to
    // arrive before the lists are found empty.
    QVERIFY(hubRoundTrip(m_fixture->service()));
    QVERIFY(m_navigation.isEmpty());
    QVERIFY(m_snacks.isEmpty());
}

void GroupSettingScreenTest::joinCodeAndAdmins() {
    start();
    GroupSettingScreen* page = open(kHikers);
    QVERIFY(loaded(page));
    // The card is made when the row is opened and not with the page, so qrCard() is null until
    // then.
    QVERIFY(!page->qrCard());
    page->qrRow()->header()->click();
    QVERIFY(page->qrCard());
    QVERIFY(pumpUntil([&] { return !page->qrCard()->isLoading(); }));
    QCOMPARE(page->qrCard()->validityLabel()->text(), QStringLiteral("有效期 30 分钟"));
    QVERIFY(
        page->qrCard()->qrText().value_or(QString()).contains(QStringLiteral("/group/join_group?token=")));
    saveTestScreenshot(m_window->grab(), QStringLiteral("group-settings-join-code"));

    // The admins open over the page; the chat list is asked again afterwards.
    const int refreshes = requests("/chat/chat-room");
    page->adminsRow()->click();
    QVERIFY(pumpUntil([&] { return requests("/chat/chat-room") > refreshes; }));
    QCOMPARE(m_navigation, QStringList{QStringLiteral("admins 100")});

    // The sound row keeps the setting's meaning: "Do Not Disturb" on means sounds off.
    QVERIFY(!page->soundSwitch()->isChecked());
    // The setting is written some time after the click, so both directions are waited for. The
    // second click also puts the setting back to enabled, as the settings service is shared by the
    // whole process.
    page->soundSwitch()->click();
    QVERIFY(pumpUntil(
        [] { return !SettingsService::instance().getValue<bool>(SettingKeys::groupMessageSoundEnabled); }));
    page->soundSwitch()->click();
    QVERIFY(pumpUntil(
        [] { return SettingsService::instance().getValue<bool>(SettingKeys::groupMessageSoundEnabled); }));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included here, below the class, for the slots to be found.
PELORA_TEST_MAIN(GroupSettingScreenTest)
#include "group_setting_screen_test.moc"

// Another user's profile with the friend actions, the user search and the signed-in user's own pages, run
// against the local service over loopback with the real chat store, hub and message store.

#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "chat_repositories/chat_rig.h"
#include "chat_store_hub/hub_peer.h"
#include "l10n/app_localizations.h"
#include "l10n/profile_texts.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "screens/me/account_screen.h"
#include "screens/me/auto_accept_friend_screen.h"
#include "screens/me/avatar_upload_screen.h"
#include "screens/me/password_change_screen.h"
#include "screens/me/profile_edit_screen.h"
#include "screens/profile/invite_friend_screen.h"
#include "screens/profile/user_profile_screen.h"
#include "session/user_location_helper.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/sample_messages.h"
#include "support/signed_in_chat.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/completer.h"
#include "utils/paged_controller.h"
#include "widgets/auth_form_field.h"
#include "widgets/member_list_item/member_list_item.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace chattest;

namespace {

constexpr qint64 kEve = 15; // accepts friend requests by herself
// The pals take ids 1001 to 1043, above those of the named users, so in a search ordered by id
// they come after them.
constexpr qint64 kFirstPal = 1001;
// pal00 to pal42. With 43 of them two full pages of 20 always exist, and "pal4" matches exactly
// pal40, pal41 and pal42; searchPagesAndReloads and scrollingLoadsAtTwoHundred rest on both facts.
constexpr int kPals = 43;
constexpr qint64 kStartMs = 1'767'225'600'000;
// Past both of the search list's minimum load times: a load started by what came before has ended.
constexpr qint64 kPastPageDelaysMs = InviteFriendScreen::minInitialLoadMs + InviteFriendScreen::minNextPageMs;

// Builds on the shared seed and adds what these tests need. The order matters: eve joins before
// the loop that amends users, the pals after it, so only ann and ben are given coordinates here.
Json profileSeed() {
    Json seed = chattest::seed();
    Json eve = testkit::seedUser(kEve, QStringLiteral("eve"));
    eve["user"]["autoAcceptFriendRequest"] = 1;
    seed["users"].push_back(eve);
    for (Json& user : seed["users"]) {
        if (user["user"]["id"] == kAnn) {
            // Ann and ben lie 0.01 degrees apart both ways. That is about 1.11 km north and, at
            // latitude 31, about 0.95 km east, so roughly 1.46 km in a straight line: the "1.5km"
            // badge that the search test expects. Moving either point changes that text.
            user["user"]["latitude"] = 31.2304;
            user["user"]["longitude"] = 121.4737;
            user["user"]["signature"] = "Out on the trail";
        }
        if (user["user"]["id"] == kBen) {
            user["user"]["latitude"] = 31.2404;
            user["user"]["longitude"] = 121.4837;
        }
    }
    for (int i = 0; i < kPals; ++i) {
        // The number is padded to two digits, so 4 gives "pal04" and not "pal4". Without the
        // padding a search for "pal4" would find a fourth user.
        seed["users"].push_back(
            testkit::seedUser(kFirstPal + i, QStringLiteral("pal%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    return seed;
}

// A top-level window for one page. The layout makes the page a child of the window, so the page
// dies with this object at the end of the test's scope; a pointer returned by hold must not be
// used after that.
struct Window {
    QWidget window;
    explicit Window(QSize size = QSize(480, 800)) {
        window.resize(size);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Shows the page and waits until the window system has exposed it, since the tests click real
    // buttons and ask isVisible. Returns the same pointer with its own type, so that creating and
    // holding fit in one expression.
    template <typename W> W* hold(W* widget) {
        window.layout()->addWidget(widget);
        window.show();
        // Only warns: QVERIFY returns without a value and so can't be used in a function that
        // returns a pointer. A window that never appears shows up through the checks that follow.
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not shown");
        }
        return widget;
    }
};

// What a page said and where it went.
struct Record {
    // Feedback and toasts both land here in the order they came, so a test can compare the whole
    // list and catch an extra message too.
    QStringList messages;
    QStringList pushed;
    QStringList went;
    // Counts the calls, so a page that closes twice is noticed.
    int closed = 0;
    // Set by pageHooks only; a UserProfileScreen closes without a value and leaves this invalid.
    QVariant closedWith;
};

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so every row gets a
// new service, store and sign-in. Pages are built with hooks that write to m_record instead of
// navigating, and time passes through the service's manual clock. A test therefore builds a page,
// acts on it, drives the clock until a condition holds and then compares m_record, the page and
// the service's state.
class ProfileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void policyResults_data();
    void policyResults();
    void addingAsksOrBefriendsAtOnce();
    void deletingDropsTheFriendAndTheHistory();
    void deleteWithRevisionZeroStays();
    void ownProfileAndGroupScene();
    void loadErrorsCloseOrReload();
    void notFoundPhrases_data();
    void notFoundPhrases();
    void sendMessageFollowsTheRoute();
    void badgeColours_data();
    void badgeColours();

    void searchPagesAndReloads();
    void shortPagesFillAtMostTenMore();
    void scrollingLoadsAtTwoHundred();
    void failedSecondPageEndsTheList();

    void profileEditSendsAndStores();
    void profileEditFieldIcons_data();
    void profileEditFieldIcons();
    void nicknameCounter();
    void profileEditBusyWhileSaving();
    void avatarUploadAtTheLimit();
    void avatarUpdateBusyWhileUploading();
    void passwordChange();
    void validatePwd_data();
    void validatePwd();
    void passwordLiveChecks();
    void autoAcceptPolicy();

    void screenshots();

private:
    bool open(const QString& account = QStringLiteral("ann"));
    bool advanceUntil(const std::function<bool()>& condition, qint64 stepMs = 200, int steps = 200);
    UserProfileScreen* showProfile(Window& w, qint64 id, ProfileFriendContext context = ProfileFriendContext::general(),
                                   QString path = QStringLiteral("/chat/user/"));
    UserProfileScreen::Hooks profileHooks();
    InviteFriendScreen* showSearch(Window& w);
    AccountPageHooks pageHooks();
    // Requests the service has counted for a path. Tests compare exact totals, so a request sent
    // once too often fails them as surely as a missing one.
    int count(const QString& path) { return m_service->count(path); }
    void connectBen();

    testkit::SignedInChat m_chat;
    std::unique_ptr<testkit::LocalServiceFixture> m_service;
    // An alias for the store inside m_chat, not a second owner. It needs m_chat to be declared
    // above it, and it follows whatever store m_chat holds after each open.
    std::unique_ptr<ChatStore>& m_store = m_chat.store;
    // Pages receive the address of this member, so it is refilled in place by open and has to
    // outlive every Window.
    AppContext m_context;
    Record m_record;
    // The answer of the delete dialog. The hook reads it when it is asked, so a test can change it
    // between two clicks on the same screen.
    bool m_confirmDelete = true;
    // Declared before ben's session and client, which are thus destroyed first if cleanup did not
    // get to them.
    std::unique_ptr<QNetworkAccessManager> m_nam;
    svctest::ClientSession m_benSession;
    std::unique_ptr<svctest::HubTestClient> m_ben;
};

// The language comes first because the expected texts are Chinese and the screens ask for theirs
// while they are built. If open fails, Qt Test skips the test function but still calls cleanup.
void ProfileTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    m_record = Record();
    m_confirmDelete = true;
    QVERIFY(open());
}

// Starts the service and signs the account in; false at the first step that fails. The order is
// fixed: the service must run before the account can be looked up and signed in, and the store
// exists only after m_chat.open.
bool ProfileTest::open(const QString& account) {
    if (!m_chat.prepare()) {
        return false;
    }
    // The location helper keeps state for the whole process. Resetting it here and in cleanup
    // keeps one test's position from reaching the next.
    UserLocationHelper::resetForTests();
    testkit::LocalServiceFixture::Options options;
    options.manualClockAtMs = kStartMs;
    m_service = std::make_unique<testkit::LocalServiceFixture>(profileSeed(), options);
    if (!m_service->start()) {
        return false;
    }
    // The id is taken from the seeded state, so callers give only an account name. An unknown
    // account gives null and ends open with false.
    const localsvc::StoredUser* user = m_service->state().userByAccount(account);
    if (!user ||
        !m_chat.open(*m_service, {.account = account, .userId = user->id, .withUploadConfig = true})) {
        return false;
    }
    // Holds plain pointers, so it can be filled only now that the store exists. Until the next
    // open replaces it, it must not be used after m_chat.close.
    m_context = AppContext{&SignalRProvider::instance(), m_store.get(), nullptr};
    // The first load of the friend list has to end here. Otherwise it would run on into the test
    // and could change the buttons of a profile or the state of the store in the middle of a
    // check.
    return advanceUntil([this] { return !m_store->friendsPagedController().isLoading(); });
}

// Takes things down from the users to what they use: widgets waiting for deletion, ben's client,
// its network manager, the chat, and then the service they all talked to. Each step copes with an
// open that stopped halfway, since resetting an empty pointer does nothing.
void ProfileTest::cleanup() {
    // deleteLater only queues a deletion. Sending these events now destroys such objects while the
    // store and service still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_ben.reset();
    m_nam.reset();
    m_chat.close();
    m_service.reset();
    m_chat.release();
    UserLocationHelper::resetForTests();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// Moves the manual clock in steps until the condition holds, false if it never does. The limit is
// steps times stepMs: 200 x 200 = 40,000 ms by default, and 100,000 ms for the uploads that pass
// 500. These are milliseconds of the manual clock, not of the test run. It dereferences m_service,
// so the service must exist.
bool ProfileTest::advanceUntil(const std::function<bool()>& condition, qint64 stepMs, int steps) {
    return driveClockUntil(m_service->clock(), condition,
                           {.stepMs = stepMs, .maxAdvanceMs = steps * stepMs, .pumpMs = 30});
}

// The hooks capture this and are copied into the screen, so screens may not outlive the test
// object. Tests that need another route or answer change the returned copy.
UserProfileScreen::Hooks ProfileTest::profileHooks() {
    UserProfileScreen::Hooks hooks;
    hooks.push = [this](const QString& location) { m_record.pushed << location; };
    hooks.go = [this](const QString& location) { m_record.went << location; };
    hooks.close = [this] { ++m_record.closed; };
    // A coroutine that ends at once with the current m_confirmDelete, which takes the place of a
    // modal dialog that would block the test.
    hooks.confirmDelete = [this](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return m_confirmDelete; };
    hooks.feedback = [this](const QString& text) { m_record.messages << text; };
    hooks.toast = [this](const QString& text) { m_record.messages << text; };
    return hooks;
}

// Opens the profile at a chosen route and returns when it shows something. The route is only
// reported through currentPath: "/chat/user/" and ben's id give "/chat/user/9", from which the
// screen decides how to open a chat.
UserProfileScreen* ProfileTest::showProfile(Window& w, qint64 id, ProfileFriendContext context, QString path) {
    UserProfileScreen::Hooks hooks = profileHooks();
    hooks.currentPath = [path, id] { return path + QString::number(id); };
    auto* screen = w.hold(new UserProfileScreen(&m_context, QString::number(id), context, QString(), hooks));
    // The error form ends the wait as well, so this also serves tests of users that can't be
    // loaded. Checking isLoading alone would not do, as it says nothing about whether a form was
    // chosen. After a timeout the screen is still returned and the caller's checks fail.
    if (!advanceUntil([screen] { return !screen->isLoading() && screen->form() != UserProfileScreen::Form::none; })) {
        qWarning("profile did not load");
    }
    return screen;
}

// Hooks for the account's own pages. Closing only records the call and its value; the page stays
// alive in its Window, so a test can go on looking at it after it has asked to close.
AccountPageHooks ProfileTest::pageHooks() {
    AccountPageHooks hooks;
    hooks.close = [this](const QVariant& value) {
        ++m_record.closed;
        m_record.closedWith = value;
    };
    hooks.feedback = [this](const QWidget*, const QString& text) { m_record.messages << text; };
    return hooks;
}

// Signs ben in on the hub with a client of his own, which makes him online for ann. It returns
// nothing, so callers check m_ben afterwards.
void ProfileTest::connectBen() {
    m_nam = std::make_unique<QNetworkAccessManager>();
    hubpeer::connect(m_service->service(), *m_nam, kBen, m_benSession, m_ben);
}

// ---- the profile

void ProfileTest::policyResults_data() {
    // The amendment is laid over the service's own policy answer; an empty object leaves that
    // answer untouched, as in the first row.
    QTest::addColumn<Json>("amendment");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("addEnabled");
    QTest::addColumn<bool>("gap");
    QTest::newRow("no send key: send shows") << Json::object() << QStringList{"添加好友", "发送消息"} << true << true;
    QTest::newRow("send false hides it")
        << Json{{"canShowSendMessage", false}} << QStringList{"添加好友"} << true << true;
    QTest::newRow("shown but not allowed: add disabled")
        << Json{{"canShowAddFriend", true}, {"canAddFriend", false}} << QStringList{"添加好友", "发送消息"} << false
        << true;
    // The camel-case keys are null and only the capitalised ones say true. Both buttons are
    // expected, so the second spelling has to count when the first gives no value.
    QTest::newRow("Pascal keys") << Json{{"canShowAddFriend", nullptr}, {"CanShowAddFriend", true}, {"canShowSendMessage", nullptr}, {"CanShowSendMessage", true}}
                                 << QStringList{"添加好友", "发送消息"} << true << true;
    // Only a real boolean counts: the number 1 leaves the add button out, while the send key with
    // true still shows its button. addEnabled has no effect in this row, because there is no add
    // button to look at.
    QTest::newRow("1 is not true")
        << Json{{"canShowAddFriend", 1}, {"canShowSendMessage", true}} << QStringList{"发送消息"} << false << true;
    QTest::newRow("both hidden: empty, no gap")
        << Json{{"canShowAddFriend", false}, {"canShowSendMessage", false}} << QStringList{} << false << false;
}

// Each row shows dee, who is not ann's friend, because the policy decides between these buttons
// only for a stranger.
void ProfileTest::policyResults() {
    QFETCH(Json, amendment);
    QFETCH(QStringList, buttons);
    QFETCH(bool, addEnabled);
    QFETCH(bool, gap);
    // Has to happen before showProfile, which loads the policy; a later amendment would not reach
    // this page.
    if (!amendment.empty()) {
        m_service->service().knobs().amendResult(route(QStringLiteral("/Chat/friend-action-policy")), amendment);
    }
    Window w;
    UserProfileScreen* screen = showProfile(w, kDee);
    QCOMPARE(screen->form(), UserProfileScreen::Form::profile);
    QStringList shown;
    // Collected in display order and compared as a list, so a swapped pair fails just like a
    // missing button.
    for (QPushButton* button : screen->actionButtons()) {
        shown << button->text();
    }
    QCOMPARE(shown, buttons);
    // Rows that hide the button skip this check; the comparison of the texts above has already
    // shown that it is absent.
    if (QPushButton* add = screen->actionButton(QStringLiteral("添加好友"))) {
        QCOMPARE(add->isEnabled(), addEnabled);
    }
    QCOMPARE(screen->actionSectionHasGap(), gap);
}

// The same click has two outcomes, decided by the other user. Dee gets a request and is no friend
// yet; eve's seeded autoAcceptFriendRequest of 1 makes her a friend at once.
void ProfileTest::addingAsksOrBefriendsAtOnce() {
    Window w;
    UserProfileScreen* screen = showProfile(w, kDee);
    QTest::mouseClick(screen->actionButton(QStringLiteral("添加好友")), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !m_record.messages.isEmpty(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("已发送申请")});
    // The hub call is separate from the HTTP request that led to the message, so it may arrive
    // later and has to be waited for. Exactly one is expected.
    QVERIFY(advanceUntil([&] {
        return m_service->service().hub().invocationCount(QStringLiteral("SubscribeNotifyFriendRequest")) == 1;
    }));
    const auto& requests = m_service->state().friendRequests();
    QVERIFY(std::any_of(requests.begin(), requests.end(),
                        [](const auto& r) { return r.fromUserId == kAnn && r.toUserId == kDee; }));
    QVERIFY(!m_service->state().areFriends(kAnn, kDee));

    // Eve accepts by herself: the friend list follows and the section turns to the friend buttons.
    m_record.messages.clear();
    // A second window, because the first still holds dee's profile. Clearing the messages before
    // it makes the next wait look at eve's answer and not at dee's.
    Window w2;
    UserProfileScreen* eve = showProfile(w2, kEve);
    QTest::mouseClick(eve->actionButton(QStringLiteral("添加好友")), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !eve->isAdding() && !m_record.messages.isEmpty(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("已添加为好友")});
    QVERIFY(m_service->state().areFriends(kAnn, kEve));
    // The buttons change when the friend list has followed, which can be later than the message,
    // hence a wait of its own before the other two buttons are checked.
    QVERIFY(advanceUntil([&] { return eve->actionButton(QStringLiteral("删除好友")) != nullptr; }));
    QVERIFY(eve->actionButton(QStringLiteral("发送消息")));
    QVERIFY(!eve->actionButton(QStringLiteral("添加好友")));
}

// Declines once and then confirms, and checks each place the friendship lives in: the service, the
// friend list, the chat rooms, the local history and the notice on the hub.
void ProfileTest::deletingDropsTheFriendAndTheHistory() {
    // A conversation with ben is stored locally.
    const QString roomKey = QStringLiteral("direct:9");
    // Stores a message under ben's room key, "direct:" and his id 9. The flush makes sure the
    // write has been carried out before the page is read back.
    runTask(MessageLocalStore::current()->upsertMessage(testkit::textMessageAt(700, kStartMs), roomKey));
    runTask(MessageLocalStore::current()->flushWrites());
    // Proves that the history can be read beforehand. Without it the check at the end would also
    // pass if the message had never been stored.
    QVERIFY(runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, roomKey)).has_value());

    Window w;
    UserProfileScreen* screen = showProfile(w, kBen);
    QVERIFY(advanceUntil([&] { return screen->actionButton(QStringLiteral("删除好友")) != nullptr; }));
    m_confirmDelete = false;
    QTest::mouseClick(screen->actionButton(QStringLiteral("删除好友")), Qt::LeftButton);
    // Nothing is expected to happen, so there is no condition to wait for. Letting open requests
    // settle gives a wrongly sent one the time to be counted.
    QVERIFY(settleRequests());
    QCOMPARE(count(QStringLiteral("/chat/delete-friend")), 0);

    m_confirmDelete = true;
    QTest::mouseClick(screen->actionButton(QStringLiteral("删除好友")), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return m_record.closed == 1; }));
    QCOMPARE(count(QStringLiteral("/chat/delete-friend")), 1);
    QVERIFY(!m_service->state().areFriends(kAnn, kBen));
    QVERIFY(std::none_of(m_store->friends()->begin(), m_store->friends()->end(),
                         [](const PlayerinfoModel& p) { return p.id == kBen; }));
    QVERIFY(std::none_of(m_store->chatRooms().begin(), m_store->chatRooms().end(), [](const ChatRoom& r) {
        return r.type == ChatType::direct && r.id == QString::number(kBen);
    }));
    // The same flush as before, so that a removal still queued is carried out before the read.
    runTask(MessageLocalStore::current()->flushWrites());
    const auto page = runTask(MessageLocalStore::current()->fetchPage(kAnn, 1, 20, roomKey));
    // Either no page at all or one without items counts as an empty history.
    QVERIFY(!page || page->items.empty());
    QVERIFY(advanceUntil([&] {
        return m_service->service().hub().invocationCount(QStringLiteral("SubscribeNotifyFriendDeleted")) == 1;
    }));
    // Success is silent: the page just closes. Any text here would be an error message.
    QVERIFY(m_record.messages.isEmpty());
}

// The service answers the call normally, but its result is replaced by 0, which the screen has to
// treat as not deleted. The page must stay open and be usable for another try.
void ProfileTest::deleteWithRevisionZeroStays() {
    m_service->service().knobs().amendResult(route(QStringLiteral("/chat/delete-friend")), Json(0), 1);
    Window w;
    UserProfileScreen* screen = showProfile(w, kBen);
    QVERIFY(advanceUntil([&] { return screen->actionButton(QStringLiteral("删除好友")) != nullptr; }));
    QTest::mouseClick(screen->actionButton(QStringLiteral("删除好友")), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !m_record.messages.isEmpty(); }));
    // The part after the colon is the answer's own message. It reads "success" because only the
    // result was changed, not the answer around it.
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("删除失败: success")});
    QCOMPARE(m_record.closed, 0);
    QVERIFY(!screen->isDeleting());
    QVERIFY(screen->actionButton(QStringLiteral("删除好友"))->isEnabled());

}

// Covers the two things that alter the buttons besides friendship: looking at oneself, and
// arriving from a group that forbids adding.
void ProfileTest::ownProfileAndGroupScene() {
    Window w;
    UserProfileScreen* own = showProfile(w, kAnn);
    QCOMPARE(own->form(), UserProfileScreen::Form::profile);
    QVERIFY(own->actionButtons().isEmpty());
    // One's own profile must not even ask for a policy. The empty button list alone would not show
    // that.
    QCOMPARE(count(QStringLiteral("/Chat/friend-action-policy")), 0);
    QVERIFY(!own->showsAddFriendPolicy() && !own->showsSendMessagePolicy());

    // Hikers forbids its members to add each other: only a group-member profile sends its id.
    m_service->state().room(kHikers)->forbidMemberAddFriend = true;
    // Dee is put into the room directly in the service's state, so that she is a member when the
    // policy is asked for with the group's id.
    m_service->state().room(kHikers)->memberIds.push_back(kDee);
    // The third value is the name she carries in the group; displayLine is expected to show it.
    ProfileFriendContext inGroup{ProfileFriendScene::groupMember, kHikers, QStringLiteral("Dee in Hikers")};
    Window w2;
    UserProfileScreen* member = showProfile(w2, kDee, inGroup);
    QVERIFY(advanceUntil([&] { return member->actionButton(QStringLiteral("添加好友")) != nullptr; }));
    QVERIFY(!member->canAddFriendPolicy());
    QVERIFY(!member->actionButton(QStringLiteral("添加好友"))->isEnabled());
    QCOMPARE(member->displayLine(), QStringLiteral("Dee in Hikers"));

    // Carries the same group id but the general scene. The add button stays enabled, so it is the
    // scene and not the presence of an id that brings the group's rule in.
    ProfileFriendContext general{ProfileFriendScene::general, kHikers, std::nullopt};
    Window w3;
    UserProfileScreen* other = showProfile(w3, kDee, general);
    QVERIFY(other->canAddFriendPolicy());
    QVERIFY(other->actionButton(QStringLiteral("添加好友"))->isEnabled());
    // A remark given later shows at once; one equal to the account hides the line.
    m_store->setContactRemark(kDee, QStringLiteral("Neighbour"));
    // Read without driving the clock: the new remark has to reach the open profile within the
    // setContactRemark call itself.
    QCOMPARE(other->displayLine(), QStringLiteral("Neighbour"));
    m_store->setContactRemark(kDee, QStringLiteral("dee"));
    QCOMPARE(other->displayLine(), QString());
}

// One confirm button with two meanings: it closes the page when the user doesn't exist and loads
// again after another error. Invalid ids end in the error form without a request.
void ProfileTest::loadErrorsCloseOrReload() {
    // Not found: "确认" closes the page.
    Window w;
    // 999 lies between the named users and the pals, so no seeded user has it.
    UserProfileScreen* missing = showProfile(w, 999);
    QCOMPARE(missing->form(), UserProfileScreen::Form::error);
    QCOMPARE(missing->errorText(), QStringLiteral("用户不存在"));
    QTest::mouseClick(missing->confirmButton(), Qt::LeftButton);
    QCOMPARE(m_record.closed, 1);

    // Another error: "确认" loads again.
    m_service->service().knobs().refuse(route(QStringLiteral("/players/info/13")), QStringLiteral("资料暂不可用"));
    Window w2;
    UserProfileScreen* busy = showProfile(w2, kDee);
    QCOMPARE(busy->errorText(), QStringLiteral("资料暂不可用"));
    // The first count is pinned before the click, so that the 2 below can come only from the
    // retry.
    QCOMPARE(count(QStringLiteral("/players/info/13")), 1);
    QTest::mouseClick(busy->confirmButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return busy->form() == UserProfileScreen::Form::profile; }));
    QCOMPARE(count(QStringLiteral("/players/info/13")), 2);
    // Still the one from the missing user: confirming here reloaded and did not close.
    QCOMPARE(m_record.closed, 1);

    // An address that names no user asks nothing.
    const int before = m_service->service().knobs().requestCount(route(QStringLiteral("/players/info/0")));
    // Ids that are not a plain positive number. "7/../0" matters because a path built from it
    // could be shortened to another address. The count for id 0 is compared with its earlier value
    // rather than with zero, as the signed-in user's own data is also read from that path.
    for (const QString& id : {QStringLiteral("0"), QStringLiteral("7/../0"), QStringLiteral("-7"), QStringLiteral("abc")}) {
        Window w3;
        auto* bad = w3.hold(new UserProfileScreen(&m_context, id, ProfileFriendContext::general(), QString(),
                                                  profileHooks()));
        QVERIFY(advanceUntil([&] { return bad->form() == UserProfileScreen::Form::error; }));
    }
    QCOMPARE(m_service->service().knobs().requestCount(route(QStringLiteral("/players/info/0"))), before);
    QCOMPARE(count(QStringLiteral("/players/info/7")), 0);
}

// The same words mean "not found" in one language and an ordinary error in the other: "does not
// exist" counts in English only, "不存在" in Chinese only. "NOT FOUND" is matched whatever its case.
void ProfileTest::notFoundPhrases_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("notFound");
    QTest::newRow("en: does not exist") << "en" << "User does not exist" << true;
    QTest::newRow("zh: does not exist reloads") << "zh" << "User does not exist" << false;
    QTest::newRow("zh: NOT FOUND in any case") << "zh" << "User NOT FOUND" << true;
    QTest::newRow("zh: 不存在") << "zh" << "用户不存在" << true;
    QTest::newRow("en: 不存在 reloads") << "en" << "用户不存在" << false;
    QTest::newRow("zh: 未找到") << "zh" << "未找到该用户" << true;
    QTest::newRow("none") << "en" << "Server busy" << false;
}

void ProfileTest::notFoundPhrases() {
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(bool, notFound);
    // Replaces the language set in init for this row; cleanup removes the setting again.
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    QCOMPARE(ProfileTexts::isNotFoundError(text), notFound);
}

// Inside the chat route the conversation is pushed on top; from the profile at "/user/" the app
// goes there instead. Both lead to "/chat/9", so the two lists in m_record are what tells the
// cases apart.
void ProfileTest::sendMessageFollowsTheRoute() {
    Window w;
    UserProfileScreen* inChat = showProfile(w, kBen, ProfileFriendContext::general(), QStringLiteral("/chat/user/"));
    QVERIFY(advanceUntil([&] { return inChat->actionButton(QStringLiteral("发送消息")) != nullptr; }));
    QTest::mouseClick(inChat->actionButton(QStringLiteral("发送消息")), Qt::LeftButton);
    QCOMPARE(m_record.pushed, QStringList{QStringLiteral("/chat/9")});
    Window w2;
    UserProfileScreen* atRoot = showProfile(w2, kBen, ProfileFriendContext::general(), QStringLiteral("/user/"));
    // The buttons of a friend may appear after the profile itself, and actionButton gives null
    // until then, so the click has to wait.
    QVERIFY(advanceUntil([&] { return atRoot->actionButton(QStringLiteral("发送消息")) != nullptr; }));
    QTest::mouseClick(atRoot->actionButton(QStringLiteral("发送消息")), Qt::LeftButton);
    QCOMPARE(m_record.went, QStringList{QStringLiteral("/chat/9")});

    // The copy button copies the account.
    QTest::mouseClick(atRoot->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ben"));
    QCOMPARE(m_record.messages.last(), QStringLiteral("账号已复制"));
}

// The pairs single out the number that decides. "1,99" and "1,2" differ in 99, which gives the
// first fixed colour; "5,2" and "1,2" differ in 5, which gives the second. All other values, the
// empty one included, take the theme's primary colour.
void ProfileTest::badgeColours_data() {
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("text");
    // Read from the theme rather than written out, so a new primary colour doesn't break these
    // rows. Qt Test calls a data function before init, so nothing from the session can be used
    // here.
    const QString primary = AppTheme::current().scheme.primary.name();
    QTest::newRow("super administrator") << "1,99" << "#e53935" << PlayerRoleEnum::formatDescriptions("1,99");
    QTest::newRow("may join groups") << "5,2" << "#fb8c00" << PlayerRoleEnum::formatDescriptions("5,2");
    QTest::newRow("others") << "1,2" << primary << PlayerRoleEnum::formatDescriptions("1,2");
    QTest::newRow("none known") << "42" << primary << "未知权限";
    QTest::newRow("empty") << "" << primary << "未知权限";
}

void ProfileTest::badgeColours() {
    QFETCH(QString, permission);
    QFETCH(QString, colour);
    QFETCH(QString, text);
    QCOMPARE(UserProfileScreen::permissionBadgeColor(permission).name(), colour);
    QCOMPARE(UserProfileScreen::permissionBadgeText(permission), text);
}

// ---- the search

InviteFriendScreen* ProfileTest::showSearch(Window& w) {
    InviteFriendScreen::Hooks hooks;
    hooks.push = [this](const QString& location) { m_record.pushed << location; };
    hooks.feedback = [this](const QString& text) { m_record.messages << text; };
    return w.hold(new InviteFriendScreen(hooks));
}

// Walks through the search in one session, with the request count as its thread: 1 for the first
// page, 2 for "pal4", 3 for the same text again, and 4 for the clear button. Each count shows what
// searched and what did not.
void ProfileTest::searchPagesAndReloads() {
    const QString path = QStringLiteral("/Chat/invite-players");
    connectBen();
    QVERIFY(m_ben);
    Window w(QSize(420, 700));
    InviteFriendScreen* screen = showSearch(w);
    // Both halves are needed: the items can be there while the controller is still busy, and a
    // search begun in that state would blur the counts that follow.
    QVERIFY(advanceUntil([&] { return screen->pagedController().items()->size() == 20 && !screen->pagedController().isLoading(); }));
    QCOMPARE(count(path), 1);
    // Everyone but ann, in id order: ben first, online and near; cid offline without a distance.
    QCOMPARE(screen->pagedController().items()->at(0).account, QStringLiteral("ben"));
    auto* benRow = qobject_cast<MemberListItem*>(screen->list()->rowWidget(0));
    auto* cidRow = qobject_cast<MemberListItem*>(screen->list()->rowWidget(1));
    QVERIFY(benRow && cidRow);
    QCOMPARE(benRow->statusText(), QStringLiteral("在线"));
    QCOMPARE(benRow->badgeText(), QStringLiteral("1.5km"));
    QCOMPARE(cidRow->statusText(), QStringLiteral("离线"));
    QCOMPARE(cidRow->badgeText(), QString());
    // No text and no ring: there are more pages, so the list may not claim to have ended.
    QCOMPARE(screen->footerText(), QString());
    QVERIFY(!screen->footerShowsProgress());

    // A row opens the profile.
    auto* row = qobject_cast<MemberListItem*>(screen->list()->rowWidget(0));
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(m_record.pushed, QStringList{QStringLiteral("/chat/user/9?scene=general")});

    QTest::keyClicks(screen->searchField(), QStringLiteral("pal4"));
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    // Typing four characters and pressing Return gives one request, not five, since typing alone
    // does not search.
    QVERIFY(advanceUntil([&] { return !screen->pagedController().isLoading() && count(path) == 2; }));
    // pal40, pal41 and pal42. Three items are fewer than a page of 20 and nothing follows them,
    // hence the closing line in the footer.
    QCOMPARE(int(screen->pagedController().items()->size()), 3);
    QCOMPARE(screen->footerText(), QStringLiteral("没有更多了"));

    // The same text again reloads page 1 at the top.
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    QVERIFY(advanceUntil([&] { return !screen->pagedController().isLoading() && count(path) == 3; }));
    QCOMPARE(screen->list()->offset(), 0);

    // Deleting by keyboard does not search; the clear button searches at once with nothing.
    QTest::keyClick(screen->searchField(), Qt::Key_Backspace);
    // A search started by the key press would be over after this time. Without moving the clock,
    // the unchanged count would prove nothing.
    QVERIFY(driveClockBy(m_service->clock(), kPastPageDelaysMs));
    QVERIFY(settleRequests());
    QCOMPARE(count(path), 3);
    // "pal" is still in the field, so there is something to clear.
    QVERIFY(screen->clearAction()->isVisible());
    screen->clearAction()->trigger();
    QVERIFY(advanceUntil([&] { return count(path) == 4 && !screen->pagedController().isLoading(); }));
    QCOMPARE(screen->searchField()->text(), QString());
    QCOMPARE(int(screen->pagedController().items()->size()), 20);

    // Nothing found.
    QTest::keyClicks(screen->searchField(), QStringLiteral("nobody"));
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    QVERIFY(advanceUntil([&] { return screen->showsNoResults(); }));
}

// While the rows don't fill the window, the list loads on by itself, but at most ten times per
// search. A service that keeps promising more would otherwise be asked without end.
void ProfileTest::shortPagesFillAtMostTenMore() {
    // Every page holds one user and says more follow: the window never fills.
    const QString path = QStringLiteral("/Chat/invite-players");
    m_service->service().knobs().amendResult(
        route(path), Json{{"items", Json::array({Json{{"id", kDee}, {"account", "dee"}}})}, {"hasNextPage", true}});
    // Tall enough that eleven rows leave space, so only the limit can stop the loading.
    Window w(QSize(420, 900));
    InviteFriendScreen* screen = showSearch(w);
    QVERIFY(advanceUntil([&] { return screen->autoLoadCount() == 10 && !screen->pagedController().isLoading(); }));
    // Another 20 seconds on the clock, enough for a twelfth request to appear if the limit did not
    // hold.
    QVERIFY(driveClockBy(m_service->clock(), 20'000, {.stepMs = 2000, .pumpMs = 10}));
    // The first page and ten automatic ones: 1 + 10 = 11. The same user comes back each time and
    // is kept each time, so there are 11 items as well.
    QCOMPARE(count(path), 11);
    QCOMPARE(int(screen->pagedController().items()->size()), 11);
    // A new search starts the count again.
    QTest::keyClick(screen->searchField(), Qt::Key_Return);
    // Return with an empty field searches anew and again costs 1 + 10 requests, so 11 + 11 = 22.
    QVERIFY(advanceUntil([&] { return count(path) == 22 && !screen->pagedController().isLoading(); }));
    QCOMPARE(screen->autoLoadCount(), 10);
}

// Pins the distance from the bottom at which the next page loads: 201 pixels left do nothing, 200
// do.
void ProfileTest::scrollingLoadsAtTwoHundred() {
    const QString path = QStringLiteral("/Chat/invite-players");
    Window w(QSize(420, 600));
    InviteFriendScreen* screen = showSearch(w);
    QVERIFY(advanceUntil([&] { return screen->pagedController().items()->size() == 20 && !screen->pagedController().isLoading(); }));
    MemberRowList* list = screen->list();
    // With more than 400 pixels to scroll, the list at its top is well clear of the 200 limit.
    // Otherwise the second page could load before the test scrolls at all.
    QVERIFY(list->maxExtent() > 400);
    QCOMPARE(screen->autoLoadCount(), 0);
    list->verticalScrollBar()->setValue(list->maxExtent() - 201);
    // Past the minimum load times, so the count of 1 below means that no load was started rather
    // than one not yet finished.
    QVERIFY(driveClockBy(m_service->clock(), kPastPageDelaysMs));
    QVERIFY(settleRequests());
    QCOMPARE(count(path), 1);
    list->verticalScrollBar()->setValue(list->maxExtent() - 200);
    QVERIFY(advanceUntil([&] { return screen->pagedController().items()->size() == 40; }));
    QCOMPARE(count(path), 2);
}

// An error on a later page keeps the 20 users already shown, reports the service's text once and
// ends the list, so that scrolling about at the bottom does not repeat the failing request.
void ProfileTest::failedSecondPageEndsTheList() {
    const QString path = QStringLiteral("/Chat/invite-players");
    Window w(QSize(420, 600));
    InviteFriendScreen* screen = showSearch(w);
    QVERIFY(advanceUntil([&] { return screen->pagedController().items()->size() == 20 && !screen->pagedController().isLoading(); }));
    // Set after the first page is in, so the refusal meets the second one.
    m_service->service().knobs().refuse(route(path), QStringLiteral("搜索太频繁"));
    screen->list()->verticalScrollBar()->setValue(screen->list()->maxExtent());
    QVERIFY(advanceUntil([&] { return count(path) == 2 && !screen->pagedController().isLoading(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("搜索太频繁")});
    QCOMPARE(int(screen->pagedController().items()->size()), 20);
    QCOMPARE(screen->footerText(), QStringLiteral("没有更多了"));
    screen->list()->verticalScrollBar()->setValue(screen->list()->maxExtent());
    QVERIFY(driveClockBy(m_service->clock(), kPastPageDelaysMs));
    QVERIFY(settleRequests());
    QCOMPARE(count(path), 2);
}

// ---- the account's own pages

void ProfileTest::profileEditSendsAndStores() {
    // Completed by the page's close hook and awaited by push. It is declared before the windows
    // and therefore outlives the page that completes it.
    Completer<QVariant> closed;
    AccountPageHooks hooks = pageHooks();
    // Replaces the recording hook, so m_record.closed stays 0 in this test; the end shows in the
    // probe instead.
    hooks.close = [&closed](const QVariant& value) { closed.complete(value); };
    ProfileEditScreen* edit = nullptr;
    Window w;
    // Plays the part of the navigator: it shows the page and suspends until the page closes, then
    // hands the closing value back to the tab.
    AccountScreen::Push push = [&](QString) -> QCoro::Task<QVariant> {
        edit = w.hold(new ProfileEditScreen(hooks));
        QCoro::Task<QVariant> waiting = closed.future();
        const QVariant answer = co_await std::move(waiting);
        co_return answer;
    };
    Window tabWindow;
    auto* tab = tabWindow.hold(new AccountScreen(&m_context, push));
    QVERIFY(advanceUntil([&] { return !tab->isLoading(); }));
    // The coroutine runs until its first real wait, so the page has been created by the time the
    // probe is constructed, and the next line can check it without moving the clock.
    TaskProbe<void> opening(tab->openEntry(QStringLiteral("/account/profile-edit")));
    QVERIFY(edit);
    QVERIFY(advanceUntil([&] { return !edit->showsProgressOnly(); }));
    QCOMPARE(edit->accountField()->text(), QStringLiteral("ann"));
    QVERIFY(edit->accountField()->isReadOnly());
    QCOMPARE(edit->nicknameField()->maxLength(), 50);
    QCOMPARE(edit->signatureField()->maxLength(), 100);
    // Each value tests a rule: spaces around the name are cut, so "Annie" is stored, and fields
    // holding only spaces are stored as empty.
    edit->nicknameField()->setText(QStringLiteral("  Annie  "));
    edit->emailField()->setText(QStringLiteral("   "));
    edit->signatureField()->setText(QStringLiteral(" "));
    edit->introductionField()->setPlainText(QString(600, QLatin1Char('x')));
    // The field itself cuts 600 characters to 500, before anything is saved.
    QCOMPARE(edit->introductionField()->toPlainText().size(), 500);
    // The re-read fails: the stored user takes the values sent.
    m_service->service().knobs().forceStatus(route(QStringLiteral("/players/info/0")), 500, 5);
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    // The probe is done only when the update was sent, the failed re-read was dealt with and the
    // page has closed, so everything below may be read at once.
    QVERIFY(advanceUntil([&] { return opening.isDone(); }));
    const localsvc::StoredUser* ann = m_service->state().user(kAnn);
    QCOMPARE(ann->profile["nickName"].get<std::string>(), std::string("Annie"));
    QCOMPARE(ann->profile["email"].get<std::string>(), std::string());
    QCOMPARE(ann->profile["signature"].get<std::string>(), std::string());
    const std::optional<PlayerinfoModel> stored = StorageProvider::getPlayerInfo();
    QCOMPARE(stored->nickName, QStringLiteral("Annie"));
    QCOMPARE(stored->email, QString());
    QCOMPARE(stored->introduction, QString(500, QLatin1Char('x')));
    // Not part of the form. It shows that the values sent are merged into the stored user and
    // don't replace it.
    QCOMPARE(stored->account, QStringLiteral("ann"));
    QVERIFY(m_record.messages.contains(QStringLiteral("资料已更新")));
    // The tab read the stored user again.
    QVERIFY(advanceUntil([&] { return !tab->isLoading(); }));
    QCOMPARE(tab->user()->nickName, QStringLiteral("Annie"));
}

void ProfileTest::profileEditFieldIcons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("account") << "editAccount"
                             << ":/icons/person.svg";
    QTest::newRow("nickname") << "editNickname"
                              << ":/icons/badge.svg";
    QTest::newRow("e-mail") << "editEmail"
                            << ":/icons/mail.svg";
    QTest::newRow("sign") << "editSignature"
                          << ":/icons/chat_bubble.svg";
    QTest::newRow("introduction") << "editIntroduction"
                                  << ":/icons/article.svg";
    QTest::newRow("save button") << "editSave"
                                 << ":/icons/save.svg";
}

// Each field, and the save button, shows its own icon.
void ProfileTest::profileEditFieldIcons() {
    // The object name of the field; its icon label carries the same name with "Icon" added.
    QFETCH(QString, name);
    QFETCH(QString, icon);
    Window w;
    auto* edit = w.hold(new ProfileEditScreen(pageHooks()));
    QVERIFY(advanceUntil([&] { return !edit->showsProgressOnly(); }));
    const auto* picture = edit->findChild<QLabel*>(name + QStringLiteral("Icon"));
    QVERIFY(picture);
    QVERIFY(picture->isVisible());
    const QPixmap shown = picture->pixmap();
    QVERIFY(!shown.isNull());
    const ColorScheme& c = AppTheme::current().scheme;
    // The save button's icon lies on the primary colour and needs the matching contrast colour;
    // the others stand on the page.
    const QColor color = name == u"editSave" ? c.onPrimary : c.onSurfaceVariant;
    // Compares pixels, so the expected icon has to be drawn at the same size, colour and device
    // pixel ratio. A ratio of 1 would fail on a scaled display.
    QCOMPARE(shown.toImage(), svgIconPixmap(icon, 20, color, shown.devicePixelRatio()).toImage());
}

void ProfileTest::nicknameCounter() {
    Window w;
    auto* edit = w.hold(new ProfileEditScreen(pageHooks()));
    QVERIFY(advanceUntil([&] { return !edit->showsProgressOnly(); }));
    const auto* counter = edit->findChild<QLabel*>(QStringLiteral("editNicknameCounter"));
    QVERIFY(counter);
    QVERIFY(counter->isVisible());
    // Before any edit the counter must already match the loaded nickname, not start from zero.
    QCOMPARE(counter->text(), QStringLiteral("%1/50").arg(edit->nicknameField()->text().size()));
    edit->nicknameField()->setText(QStringLiteral("Annie"));
    QCOMPARE(counter->text(), QStringLiteral("5/50"));
    // The field keeps 50 of the 60 characters, and the counter counts what was kept.
    edit->nicknameField()->setText(QString(60, QLatin1Char('n')));
    QCOMPARE(counter->text(), QStringLiteral("50/50"));
}

// While the update is held by the service the button is disabled and a ring stands in its icon's place; a
// refusal brings the button back.
void ProfileTest::profileEditBusyWhileSaving() {
    const QString path = QStringLiteral("/players/update-info");
    Window w;
    auto* edit = w.hold(new ProfileEditScreen(pageHooks()));
    QVERIFY(advanceUntil([&] { return !edit->showsProgressOnly(); }));
    auto* ring = edit->saveButton()->findChild<ProgressRing*>();
    const auto* icon = edit->findChild<QLabel*>(QStringLiteral("editSaveIcon"));
    QVERIFY(ring && icon);
    QVERIFY(!ring->isVisible());
    QVERIFY(icon->isVisible());
    // Measured on the manual clock: the answer is held until the test moves the clock by 5000 ms.
    // Together with the refusal the call first hangs and then fails.
    m_service->service().knobs().setDelay(route(path), 5000);
    m_service->service().knobs().refuse(route(path), QStringLiteral("昵称已被占用"));
    QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
    // pumpUntil and not advanceUntil: the latter moves the clock and would release the held answer
    // before the busy state could be looked at.
    QVERIFY(pumpUntil([&] { return count(path) == 1; }));
    drainEvents();
    QVERIFY(edit->isSaving());
    QVERIFY(!edit->saveButton()->isEnabled());
    QVERIFY(ring->isVisible());
    QVERIFY(!icon->isVisible());
    // The ring must stand at the height of the icon it replaces and inside the button, or the
    // button would seem to jump.
    QCOMPARE(ring->geometry().center().y(), icon->geometry().center().y());
    QVERIFY(edit->saveButton()->rect().contains(ring->geometry()));
    saveTestScreenshot(w.window.grab(), QStringLiteral("profile-edit-saving"));

    m_service->clock().advance(5000);
    QVERIFY(advanceUntil([&] { return !edit->isSaving(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("昵称已被占用")});
    QVERIFY(edit->saveButton()->isEnabled());
    QVERIFY(!ring->isVisible());
    QVERIFY(icon->isVisible());
    QCOMPARE(m_record.closed, 0);
}

// Checks both sides of the size limit: 300,001 bytes are refused before any upload, 300,000 go
// through. After that it follows the new picture into the stored user, the service and the account
// tab.
void ProfileTest::avatarUploadAtTheLimit() {
    std::optional<UploadConfig> config = UploadConfig::loadCached();
    QVERIFY(config && config->limits);
    const qint64 limit = 300'000;
    config->limits->imageMaxSize = limit;
    // Writes the lowered limit to the cache before the page exists, so the page finds it there.
    runTask(UploadConfig::saveRawResult(config->toJson()));
    QByteArray square(limit + 1, 'a');
    // Captures the bytes by reference, so shortening them later changes what the next pick returns
    // without building a new page.
    AvatarUploadScreen::Pick pick = [&square](QWidget*, QString) -> QCoro::Task<std::optional<SquaredAvatarPick>> {
        co_return SquaredAvatarPick{square, QStringLiteral("me.jpg"), {}};
    };
    Window w;
    auto* page = w.hold(new AvatarUploadScreen(pageHooks(), pick));
    QVERIFY(advanceUntil([&] { return page->user().has_value(); }));
    QCOMPARE(page->previewSource(), QStringLiteral("default"));
    // Updating without a picture only gives a hint.
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !m_record.messages.isEmpty(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("请先选择图片")});

    m_record.messages.clear();
    QTest::mouseClick(page->previewButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return page->hasPick(); }));
    QCOMPARE(page->selectedText(), QStringLiteral("已选择: me.jpg"));
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !m_record.messages.isEmpty() && !page->isSaving(); }, 500));
    // 300,000 bytes are about 0.29 MB, which the message shows as a whole number, hence 0.
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("文件过大，最大允许 0MB")});
    QCOMPARE(count(QStringLiteral("/players/update-avatar")), 0);

    // Exactly at the limit it goes up, and the stored user points at it.
    m_record.messages.clear();
    // One byte less makes it exactly 300,000, the largest size still allowed.
    square.chop(1);
    QTest::mouseClick(page->previewButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return page->previewSource() == u"picked"; }));
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return m_record.closed == 1; }, 500));
    QCOMPARE(m_record.closedWith, QVariant(true));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("头像已更新")});
    const std::optional<PlayerinfoModel> stored = StorageProvider::getPlayerInfo();
    QVERIFY(stored->avatarMedia);
    QVERIFY(stored->avatarMedia->path.startsWith(QStringLiteral("/image/7/")));
    // The stored address is the one resolved with the upload settings. The path would be the
    // fallback, but the next check asks for a full address.
    QCOMPARE(stored->avatar, UploadConfig::resolveAvatarUrl(stored->avatarMedia).value_or(stored->avatarMedia->path));
    QVERIFY(stored->avatar.startsWith(QStringLiteral("http")));
    QCOMPARE(m_service->state().user(kAnn)->profile["avatarMedia"]["path"].get<std::string>(),
             stored->avatarMedia->path.toStdString());

    // The tab shows the new picture, with a fresh version.
    Window tabWindow;
    // This push answers true at once, as the upload page does after saving, so the tab reloads
    // without the page being opened again.
    auto* tab = tabWindow.hold(new AccountScreen(&m_context, [](QString) -> QCoro::Task<QVariant> { co_return QVariant(true); }));
    QVERIFY(advanceUntil([&] { return !tab->isLoading(); }));
    TaskProbe<void> reopening(tab->openEntry(QStringLiteral("/account/avatar-upload")));
    QVERIFY(advanceUntil([&] { return reopening.isDone() && !tab->isLoading(); }));
    QCOMPARE(tab->user()->avatar, stored->avatar);
    QVERIFY(tab->avatarVersion() > 0);
    // The version becomes part of the address, so the tab asks for a different address than before
    // the change.
    QVERIFY(AccountScreen::resolveAvatarUrl(tab->user()->avatar, tab->avatarVersion())->contains(QStringLiteral("v=")));
}

// "更新" gives way to a ring while the upload is held by the service, and comes back when it ends.
void ProfileTest::avatarUpdateBusyWhileUploading() {
    const QString create = QStringLiteral("/upload/multipart/create");
    AvatarUploadScreen::Pick pick = [](QWidget*, QString) -> QCoro::Task<std::optional<SquaredAvatarPick>> {
        co_return SquaredAvatarPick{QByteArray(1000, 'a'), QStringLiteral("me.jpg"), {}};
    };
    Window w;
    auto* page = w.hold(new AvatarUploadScreen(pageHooks(), pick));
    QVERIFY(advanceUntil([&] { return page->user().has_value(); }));
    QTest::mouseClick(page->previewButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return page->hasPick(); }));
    auto* ring = page->updateButton()->findChild<ProgressRing*>();
    QVERIFY(ring);
    QVERIFY(!ring->isVisible());
    QCOMPARE(page->updateButton()->text(), QStringLiteral("更新"));

    // Holds the first request of the upload, so the page is certain to be busy while it is looked
    // at.
    m_service->service().knobs().setDelay(route(create), 5000);
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return count(create) == 1; }));
    drainEvents();
    QVERIFY(page->isSaving());
    QVERIFY(!page->updateButton()->isEnabled());
    QVERIFY(ring->isVisible());
    // Ring and text share the place in the button, so the text has to go while the ring is shown.
    QVERIFY(page->updateButton()->text().isEmpty());
    QVERIFY(page->updateButton()->rect().contains(ring->geometry()));
    saveTestScreenshot(w.window.grab(), QStringLiteral("avatar-uploading"));

    m_service->clock().advance(5000);
    QVERIFY(advanceUntil([&] { return m_record.closed == 1; }, 500));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("头像已更新")});
    // The page still exists after closing, since the close hook only counts, and so its return to
    // the idle state can be checked.
    QVERIFY(!page->isSaving());
    QVERIFY(page->updateButton()->isEnabled());
    QVERIFY(!ring->isVisible());
    QCOMPARE(page->updateButton()->text(), QStringLiteral("更新"));
}

// Three attempts: a wrong old password that the service refuses, one that the form itself stops,
// and one that succeeds and also renews the remembered login.
void ProfileTest::passwordChange() {
    // A remembered login has to exist, or there would be no saved password for the change to
    // update.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), QStringLiteral("ann-pw"), true));
    LogCapture log;
    Window w;
    auto* page = w.hold(new PasswordChangeScreen(pageHooks()));
    page->oldField()->edit()->setText(QStringLiteral("wrongpw1"));
    page->newField()->edit()->setText(QStringLiteral("Newpass99"));
    page->confirmField()->edit()->setText(QStringLiteral("Newpass99"));
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return !page->isSubmitting() && !m_record.messages.isEmpty(); }));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("修改失败: 旧密码错误")});
    // What was typed stays after a refusal, so only the old password has to be corrected.
    QCOMPARE(page->newField()->text(), QStringLiteral("Newpass99"));

    m_record.messages.clear();
    page->oldField()->edit()->setText(QStringLiteral("  ann-pw"));
    // No wait follows: the form check runs within the click, and its message must be there at
    // once.
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    // "ann-pw" breaks the character rule: nothing is sent.
    QCOMPARE(m_record.messages, QStringList{ProfileTexts::passwordFormInvalid()});
    QCOMPARE(page->oldField()->errorText(), QStringLiteral("仅允许数字或字母"));
    // The one request is from the first attempt.
    QCOMPARE(count(QStringLiteral("/players/update-passwd")), 1);

    // A password the rules take.
    m_service->state().editableUser(kAnn)->password = QStringLiteral("annpw123");
    // The remembered password must follow the one just set on the service, so that the draft again
    // matches the account.
    runTask(StorageProvider::saveLoginDraft(QStringLiteral("ann"), QStringLiteral("annpw123"), true));
    m_record.messages.clear();
    // The spaces around the password are cut on submission, so this is accepted, although
    // validatePwd itself refuses leading spaces.
    page->oldField()->edit()->setText(QStringLiteral("  annpw123 "));
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    QVERIFY(advanceUntil([&] { return m_record.closed == 1; }));
    QCOMPARE(m_record.closedWith, QVariant(true));
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("密码修改成功")});
    const std::optional<LoginDraft> draft = runTask(StorageProvider::getLoginDraft());
    QVERIFY(draft);
    QCOMPARE(draft->password, QStringLiteral("Newpass99"));
    QVERIFY(draft->remember);
    // Covers the whole test since the capture began: neither the old, the new nor the mistyped
    // password may appear in the log.
    for (const QString& secret : {QStringLiteral("Newpass99"), QStringLiteral("annpw123"), QStringLiteral("wrongpw1")}) {
        QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
    // Sign-in takes the new password only.
    QVERIFY(!m_service->signIn(QStringLiteral("ann"), QStringLiteral("annpw123")));
    QVERIFY(m_service->signIn(QStringLiteral("ann"), QStringLiteral("Newpass99")));
}

// Lengths 5, 6, 16 and 17 mark the edges of the allowed range. The rows with wrong characters all
// have a length within it, so their error can come only from the character rule.
void ProfileTest::validatePwd_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << "" << "请输入密码";
    QTest::newRow("5") << "abc12" << "长度需在6-16位";
    QTest::newRow("6") << "abc123" << "";
    QTest::newRow("16") << "abcdefgh12345678" << "";
    QTest::newRow("17") << "abcdefgh123456789" << "长度需在6-16位";
    QTest::newRow("space inside") << "abc 123" << "仅允许数字或字母";
    QTest::newRow("leading spaces while typing") << "  abc123" << "仅允许数字或字母";
    QTest::newRow("non-ASCII") << "abc123é" << "仅允许数字或字母";
    // Six characters that Unicode counts as letters and digits. A check with QChar::isDigit would
    // accept them; the rule allows ASCII only.
    QTest::newRow("full-width digits") << "abc１２３" << "仅允许数字或字母";
}

void ProfileTest::validatePwd() {
    QFETCH(QString, value);
    QFETCH(QString, error);
    QCOMPARE(PasswordChangeScreen::validatePwd(value), error);
}

void ProfileTest::passwordLiveChecks() {
    Window w;
    auto* page = w.hold(new PasswordChangeScreen(pageHooks()));
    page->newField()->edit()->setText(QStringLiteral("abc123"));
    // The mismatch shows only once the confirmation itself is valid.
    page->confirmField()->edit()->setText(QStringLiteral("abc"));
    // "abc" is both too short and different from the new password; the length is reported first.
    QCOMPARE(page->confirmField()->errorText(), QStringLiteral("长度需在6-16位"));
    page->confirmField()->edit()->setText(QStringLiteral("abc124"));
    QCOMPARE(page->confirmField()->errorText(), QStringLiteral("两次新密码不一致"));
    // A new password that makes them equal clears it.
    page->newField()->edit()->setText(QStringLiteral("abc124"));
    QCOMPARE(page->confirmField()->errorText(), QString());
    // A mismatch alone blocks the submission.
    page->oldField()->edit()->setText(QStringLiteral("ann123"));
    page->confirmField()->edit()->setText(QStringLiteral("abc125"));
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("请按要求填写密码(仅字母或数字,长度6-16位)")});
    QCOMPARE(page->confirmField()->errorText(), QStringLiteral("两次新密码不一致"));
    QCOMPARE(page->oldField()->errorText(), QString());
    QCOMPARE(count(QStringLiteral("/players/update-passwd")), 0);
    QCOMPARE(page->newField()->edit()->maxLength(), 16);
}

// The switch moves at once and is confirmed or taken back when the answer comes. In storage 1
// means on and 2 means off; 0 shows as off too.
void ProfileTest::autoAcceptPolicy() {
    const QString path = QStringLiteral("/players/update-auto-accept-friend");
    PlayerinfoModel::Changes zero;
    zero.autoAcceptFriendRequest = 0;
    // Stored before the page is built, so the page starts from a value that is neither of the two
    // it writes.
    StorageProvider::savePlayerInfo(StorageProvider::getPlayerInfo()->copyWith(zero));
    Window w;
    auto* page = w.hold(new AutoAcceptFriendScreen(pageHooks()));
    QVERIFY(advanceUntil([&] { return !page->showsSpinner(); }));
    QVERIFY(!page->toggle()->isChecked());

    page->toggle()->click();
    // Checked right after the click, with the clock standing still: the switch has moved while the
    // update is under way.
    QVERIFY(page->toggle()->isChecked());
    QVERIFY(page->isUpdating());
    QVERIFY(advanceUntil([&] { return !page->isUpdating(); }));
    QCOMPARE(StorageProvider::getPlayerInfo()->autoAcceptFriendRequest, 1);
    QCOMPARE(m_service->state().user(kAnn)->profile["autoAcceptFriendRequest"].get<int>(), 1);
    page->toggle()->click();
    QVERIFY(advanceUntil([&] { return !page->isUpdating(); }));
    QCOMPARE(StorageProvider::getPlayerInfo()->autoAcceptFriendRequest, 2);
    QVERIFY(!page->toggle()->isChecked());

    // "TRUE" confirms; 1 does not, and the switch goes back.
    m_service->service().knobs().amendResult(route(path), Json("TRUE"), 1);
    page->toggle()->click();
    QVERIFY(advanceUntil([&] { return !page->isUpdating(); }));
    QVERIFY(page->toggle()->isChecked());
    QCOMPARE(StorageProvider::getPlayerInfo()->autoAcceptFriendRequest, 1);
    m_service->service().knobs().amendResult(route(path), Json(1), 1);
    // Tries to switch off. The number 1 is no confirmation, so the switch returns to on and the
    // stored value stays 1.
    page->toggle()->click();
    QVERIFY(advanceUntil([&] { return !page->isUpdating(); }));
    QVERIFY(page->toggle()->isChecked());
    QCOMPARE(StorageProvider::getPlayerInfo()->autoAcceptFriendRequest, 1);
    QCOMPARE(m_record.messages, QStringList{QStringLiteral("更新自动同意设置失败")});
    // A refusal shows the service's text.
    m_service->service().knobs().refuse(route(path), QStringLiteral("设置暂不可用"));
    page->toggle()->click();
    QVERIFY(advanceUntil([&] { return !page->isUpdating(); }));
    QVERIFY(page->toggle()->isChecked());
    QCOMPARE(m_record.messages.last(), QStringLiteral("设置暂不可用"));
}

void ProfileTest::screenshots() {
    if (testScreenshotFolder().isEmpty()) {
        QSKIP("screenshots are off");
    }
    // Ben has to be online before the search opens, as the picture is to show an online user with
    // a distance.
    connectBen();
    QVERIFY(m_ben);
    {
        Window w(QSize(480, 760));
        UserProfileScreen* screen = showProfile(w, kDee);
        QVERIFY(screen->actionButton(QStringLiteral("添加好友")));
        // Gives the window real time to finish painting before it is grabbed; the manual clock
        // does not move here.
        pumpFor(100);
        saveTestScreenshot(w.window.grab(), QStringLiteral("profile-non-friend"));
    }
    {
        Window w(QSize(480, 760));
        UserProfileScreen* screen = showProfile(w, kBen);
        QVERIFY(advanceUntil([&] { return screen->actionButton(QStringLiteral("删除好友")) != nullptr; }));
        pumpFor(100);
        saveTestScreenshot(w.window.grab(), QStringLiteral("profile-friend"));
    }
    {
        Window w(QSize(420, 760));
        InviteFriendScreen* screen = showSearch(w);
        QVERIFY(advanceUntil([&] { return screen->pagedController().items()->size() == 20 && !screen->pagedController().isLoading(); }));
        QVERIFY(screen->pagedController().items()->at(0).isOnline);
        QVERIFY(screen->distanceLabelFor(screen->pagedController().items()->at(0)).has_value());
        pumpFor(100);
        saveTestScreenshot(w.window.grab(), QStringLiteral("user-search"));
    }
    {
        Window w(QSize(480, 760));
        auto* page = w.hold(new PasswordChangeScreen(pageHooks()));
        // One error of each kind in a single picture: too short, a forbidden character, and a
        // confirmation that is valid in itself but differs from the new password.
        page->oldField()->edit()->setText(QStringLiteral("abc"));
        page->newField()->edit()->setText(QStringLiteral("abc 123"));
        page->confirmField()->edit()->setText(QStringLiteral("abc1234"));
        pumpFor(100);
        saveTestScreenshot(w.window.grab(), QStringLiteral("password-change"));
    }
}

// The class with Q_OBJECT lives in this source file and not in a header, so moc's output is
// included below, after the class is complete.
PELORA_TEST_MAIN(ProfileTest)
#include "profile_test.moc"

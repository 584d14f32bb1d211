// The Contacts tab against the local service over real loopback: ann's client (REST, chat store) with the
// real tab, friend requests answered at the service, and the service's own rules for those answers.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "main/test_registry.h"

#include "l10n/app_localizations.h"
#include "local_service/hub_service.h"
#include "repositories/chat_local_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/friend_request_repository.h"
#include "screens/chat/contacts/contact_list_widget.h"
#include "state/chat_store.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "utils/paged_controller.h"
#include "widgets/local_search_bar.h"
#include "widgets/member_list_item/member_list_item.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/snack_bar_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::ordered_json;

// The extra friends take the ids 1001 to 1043 in turn.
constexpr qint64 kFirstExtraFriend = 1001;
constexpr int kExtraFriends = 43; // with ben and cid, 45 friends: three pages of 20

// Stands in for the chat storage on disk. Each call completes at once without doing anything, so
// the store can run its usual steps and no test leaves messages or cleared rooms behind.
class NoLocalStore final : public ChatLocalRepository {
public:
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom>) override { co_return {}; }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    void persistMessage(const ChatMessage&, ChatType, qint64) override {}
};

// The shared chat world, with enough friends for ann to page through.
Json pagingSeed() {
    Json seed = chattest::seed();
    for (int i = 0; i < kExtraFriends; ++i) {
        const qint64 id = kFirstExtraFriend + i;
        // The number is padded to two digits, so the accounts run from pal00 to pal42. None of
        // them contains "ben", which keeps the search for ben down to a single hit.
        seed["users"].push_back(testkit::seedUser(id, QStringLiteral("pal%1").arg(i, 2, 10, QLatin1Char('0'))));
        seed["friends"].push_back(Json{{"userId", chattest::kAnn}, {"friendId", id}});
    }
    // Assigned, not appended, so dee's request to ann is the only one whatever the shared seed
    // holds. The badge, the footer and the request counts below rely on that.
    seed["friendRequests"] = Json::array(
        {Json{{"fromUserId", chattest::kDee}, {"toUserId", chattest::kAnn}, {"createTimeStamp", 1'700'000'000'000}}});
    return seed;
}

// A window on the stack that owns what is put into it. Tests declare it after signIn(), so it is
// destroyed at the end of the test function, before cleanup() disposes the store its tab points
// to.
struct ServiceWindow {
    QWidget window;
    explicit ServiceWindow(QSize size) {
        window.resize(size);
        new SnackBarHost(&window);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Hands the widget to the window, shows both and returns the same pointer, now owned by the
    // window. A window that fails to appear gives only a warning, since QVERIFY cannot be used in
    // a function that returns a value.
    template <typename W> W* hold(W* widget) {
        window.layout()->addWidget(widget);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not shown");
        }
        return widget;
    }
};

} // namespace

class ContactsServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void emptyListAndFirstLoad();
    void shortListLoadsUntilItScrolls();
    void searchWaitsOrAppliesAtOnce();
    void focusingTheSearchCollapsesTheCard();
    void badgeAndRequestFooter();
    void noBadgeWithoutRequests();
    void allowingOnceMakesFriends();
    void refusedAnswerShowsTheMessage();
    void withoutUserNothingIsSent();
    void serviceChecksTheAnswer();
    void friendsCarryPresence();
    void screenshot();

private:
    void signIn(const QString& account);
    ContactListWidget* showTab(ServiceWindow& w);
    // The defaults allow 150 steps of 200 ms, 30 seconds on the manual clock. A smaller step also
    // shortens that limit: 10 ms steps give up after 1.5 seconds.
    bool advanceUntil(const std::function<bool()>& condition, qint64 stepMs = 200, int steps = 150);

    // Declared before the store, so that even without cleanup() the store is destroyed first and
    // the service it talks to afterwards.
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    std::unique_ptr<ChatStore> m_store;
    // What the tab showed and where it wanted to go, filled by the hooks that showTab() installs.
    QStringList m_feedback;
    QStringList m_pushed;
};

void ContactsServiceTest::init() {
    // The expected texts are English, so the language must not depend on the machine.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    AppComposition::installSessionServices();
    testkit::LocalServiceFixture::Options options;
    // The clock starts at the present time and from then on moves when a test advances it.
    options.manualClockAtMs = QDateTime::currentMSecsSinceEpoch();
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(pagingSeed(), options);
    QVERIFY(m_fixture->start());
    // One test object serves all the functions, so what the previous one recorded has to go.
    m_feedback.clear();
    m_pushed.clear();
}

void ContactsServiceTest::cleanup() {
    // Widgets waiting for deleteLater() are deleted now, while the store they may refer to still
    // exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Loads still on their way would land in the next test's session.
    if (m_store) {
        // The result is not checked: if a load never ends, the wait stops at its limit and the
        // rest is still taken down.
        advanceUntil([this] {
            return !m_store->friendsPagedController().isLoading() &&
                   !m_store->friendRequestsPagedController().isLoading() && !m_store->isRefreshingChatRooms();
        });
        pumpFor(50);
    }
    if (m_store) {
        // The store is closed before it is destroyed, and the fixture goes last because the
        // store's requests end at its service.
        m_store->dispose();
        m_store.reset();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_fixture.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ContactsServiceTest::signIn(const QString& account) {
    QVERIFY(m_fixture->signIn(account));
    // Starts from the services the application itself uses and replaces two of them: the local
    // storage and the toasts, which would otherwise need a place to appear.
    ChatStore::Services s = AppComposition::chatStoreServices();
    s.localRepository = std::make_shared<NoLocalStore>();
    s.showToast = [](const QString&, ChatStore::ToastPosition) {};
    // Created after the sign-in, so the store begins with this user. showTab() needs it, so
    // signIn() has to come first in a test.
    m_store = std::make_unique<ChatStore>(std::move(s));
}

// Moves the clock step by step and lets events run for 10 ms of real time after each, until the
// condition holds. Returns false once steps times stepMs have been used up.
bool ContactsServiceTest::advanceUntil(const std::function<bool()>& condition, qint64 stepMs, int steps) {
    // The friends pages wait on the clock while their request is open, so the clock moves meanwhile.
    return driveClockUntil(m_fixture->clock(), condition,
                           {.stepMs = stepMs,
                            .maxAdvanceMs = steps * stepMs,
                            .pumpMs = 10,
                            .stepWhileRequestsInFlight = true});
}

// Keeps the default hooks except two, which record the wanted page and the message in place of
// opening or showing them. The tab gets plain pointers into the store, so a test calls signIn()
// before this.
ContactListWidget* ContactsServiceTest::showTab(ServiceWindow& w) {
    ContactListWidget::Hooks hooks = ContactListWidget::defaultHooks();
    hooks.push = [this](const QString& location) { m_pushed << location; };
    hooks.showFeedback = [this](const QString& text) { m_feedback << text; };
    return w.hold(new ContactListWidget(m_store.get(), &m_store->friendsPagedController(), hooks));
}

void ContactsServiceTest::emptyListAndFirstLoad() {
    signIn(QStringLiteral("dee"));
    // dee has no friends in the seed. The delay keeps her first page open for 3 seconds, long
    // enough to look at the loading state.
    m_fixture->service().knobs().setDelay(chattest::route(QStringLiteral("/chat/my-friends")), 3000);
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    // Steps of 10 ms allow 1.5 seconds at the most, less than the delay of 3, so the page is still
    // loading when the next checks run.
    QVERIFY(advanceUntil([&] { return m_store->friendsPagedController().isLoading(); }, 10));
    // Only the indicator while the first page loads.
    QVERIFY(tab->showsFriendsSpinner());
    QVERIFY(!tab->showsNoFriends());
    QVERIFY(tab->friendsList()->isHidden());
    // With the default step the limit is 30 seconds, well past the delay.
    QVERIFY(advanceUntil([&] { return tab->showsNoFriends(); }));
    QVERIFY(tab->addFriendButton()->isVisible());
    QCOMPARE(tab->addFriendButton()->text(), QStringLiteral("Add friend"));
    QTest::mouseClick(tab->addFriendButton(), Qt::LeftButton);
    // The hook has recorded the route; no page was opened.
    QCOMPARE(m_pushed, QStringList{QStringLiteral("/chat/invite-friend")});
}

void ContactsServiceTest::shortListLoadsUntilItScrolls() {
    signIn(QStringLiteral("ann"));
    // Page 1 does not fill this window; pages 1 and 2 do.
    ServiceWindow w(QSize(420, 2000));
    ContactListWidget* tab = showTab(w);
    // Two pages of 20. The size alone is not enough, because the list must also be idle before the
    // next check can show that it stays so.
    QVERIFY(advanceUntil([&] { return m_store->friends()->size() == 40 && !m_store->friendsPagedController().isLoading(); }));
    // Ten more seconds in which a third page could be requested if the tab kept loading without
    // need.
    QVERIFY(driveClockBy(m_fixture->clock(), 10'000, {.stepMs = 1000, .pumpMs = 10}));
    QCOMPARE(int(m_store->friends()->size()), 40);
    // Page 1 is the normal first load, so page 2 is the one load the tab asked for by itself.
    QCOMPARE(tab->autoLoadCount(), 1);
    QVERIFY(tab->friendsList()->maxExtent() > 0);
    // More pages remain: no count yet.
    QCOMPARE(tab->friendsFooterText(), QString());
    // Rows exist only for what is in view.
    QVERIFY(tab->friendsList()->rowWidgets().size() < 40);

    // Scrolling to the end loads the last page; then the count shows.
    MemberRowList* list = tab->friendsList();
    // Moving the scroll bar to its end takes the place of a user's scrolling. The third page holds
    // the remaining 5 friends: 20 + 20 + 5 = 45.
    list->verticalScrollBar()->setValue(list->maxExtent());
    QVERIFY(advanceUntil([&] { return m_store->friends()->size() == 45 && !m_store->friendsPagedController().isLoading(); }));
    QCOMPARE(tab->friendsFooterText(), QStringLiteral("45 friends"));
}

void ContactsServiceTest::searchWaitsOrAppliesAtOnce() {
    signIn(QStringLiteral("ann"));
    QStringList applied;
    // The store outlives this test: listen only while `applied` lives.
    QObject listening;
    // The connection ends with "listening", which is declared after "applied" and so destroyed
    // before it; the lambda can never write to a list that is gone.
    connect(m_store.get(), &ChatStore::changed, &listening, [&] {
        const QString account = m_store->friendsSearchAccount();
        // The store also signals changes that have nothing to do with the search, so an account is
        // noted only when it differs from the last one.
        if (applied.isEmpty() || applied.last() != account) {
            applied << account;
        }
    });
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    // Waits for the unfiltered first page, so that the searches start from a settled list.
    QVERIFY(advanceUntil([&] { return m_store->friends()->size() >= 20; }));
    QLineEdit* field = tab->searchBar()->field();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("be"));
    // Long enough for time to pass between the keys, but shorter than the wait of the search, so
    // "be" is still pending when it is deleted.
    m_fixture->clock().advance(200);
    pumpFor(10);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    pumpFor(10);
    // The empty search applies at once (it is what the list had), and the two letters never run.
    QCOMPARE(m_store->friendsSearchAccount(), QString());
    // Gives a timer left over from the two letters a full second to fire before the record is
    // checked.
    QVERIFY(driveClockBy(m_fixture->clock(), 1000, {.stepMs = 200, .pumpMs = 10}));
    QVERIFY(!applied.contains(QStringLiteral("be")));

    // Submitting applies at once, without the timer.
    QTest::keyClicks(field, QStringLiteral(" ben "));
    QTest::keyClick(field, Qt::Key_Return);
    // Read directly after Return, with no clock step between, so a search still waiting for its
    // timer would fail here.
    QCOMPARE(m_store->friendsSearchAccount(), QStringLiteral("ben"));
    QVERIFY(advanceUntil([&] { return m_store->friends()->size() == 1 && !m_store->friendsPagedController().isLoading(); }, 10));
    QCOMPARE(m_store->friends()->at(0).account, QStringLiteral("ben"));
    QCOMPARE(tab->friendsFooterText(), QStringLiteral("1 friends"));
}

void ContactsServiceTest::focusingTheSearchCollapsesTheCard() {
    signIn(QStringLiteral("ann"));
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    // Neither list has to be loaded for this; the header opens the card and focusing the search
    // field closes it, both at once.
    QTest::mouseClick(tab->requestsHeader(), Qt::LeftButton);
    QVERIFY(tab->isRequestsExpanded());
    QTest::mouseClick(tab->searchBar()->field(), Qt::LeftButton);
    QVERIFY(!tab->isRequestsExpanded());
}

void ContactsServiceTest::badgeAndRequestFooter() {
    signIn(QStringLiteral("ann"));
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    // Opened through the setter, because here the content of the card matters and not the click on
    // its header.
    tab->setRequestsExpanded(true);
    // The text is in Chinese although the language is set to English: the footer does not follow
    // the language.
    QVERIFY(advanceUntil([&] { return tab->requestsFooterText() == QStringLiteral("1个新朋友"); }));
    QCOMPARE(tab->requestsBadgeText(), QStringLiteral("+1"));
    // The request row ends with the time the request was sent.
    auto* row = qobject_cast<MemberListItem*>(tab->requestsList()->rowWidget(0));
    // Rows are built for what is in view, so rowWidget() can return null and the cast as well.
    QVERIFY(row);
    // The time is formatted by the row's own function, so the check does not depend on the
    // machine's time zone.
    QCOMPARE(row->subtitleText(),
             QStringLiteral("Nick dee  •  ") + MemberListItem::requestTimeText(1'700'000'000'000));
    // The order of the buttons is part of what is checked: allowingOnceMakesFriends() clicks index
    // 0 to accept.
    QCOMPARE(row->actionButtons().at(0)->text(), QStringLiteral("Allow"));
    QCOMPARE(row->actionButtons().at(1)->text(), QStringLiteral("Reject"));

    // The footer's text is the same in Chinese.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    // Loads the requests again after the change of language, so the footer is set anew under
    // Chinese before it is compared.
    runTask(m_store->friendRequestsPagedController().refresh());
    pumpFor(10);
    QCOMPARE(tab->requestsFooterText(), QStringLiteral("1个新朋友"));
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});

}

void ContactsServiceTest::noBadgeWithoutRequests() {
    signIn(QStringLiteral("ben"));
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    tab->setRequestsExpanded(true);
    // The one seeded request goes to ann, so ben's list ends up empty. Waiting for the empty
    // notice makes sure the badge is read after the load and not before it.
    QVERIFY(advanceUntil([&] { return tab->showsNoRequests(); }));
    // Without requests the badge has no text at all, not a "+0".
    QCOMPARE(tab->requestsBadgeText(), QString());
}

void ContactsServiceTest::allowingOnceMakesFriends() {
    signIn(QStringLiteral("ann"));
    const QString route = chattest::route(QStringLiteral("/chat/handle-friend"));
    // Holds the first answer back for 500 ms, so that the next two attempts arrive while it is
    // still open.
    m_fixture->service().knobs().setDelay(route, 500);
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    tab->setRequestsExpanded(true);
    QVERIFY(advanceUntil([&] { return tab->requestsList()->rowWidget(0) != nullptr; }));
    auto* row = qobject_cast<MemberListItem*>(tab->requestsList()->rowWidget(0));
    QPushButton* allow = row->actionButtons().at(0);
    QTest::mouseClick(allow, Qt::LeftButton);
    QTest::mouseClick(allow, Qt::LeftButton);
    // A third attempt goes straight to the handler, past the button. A button that is merely
    // disabled after the first click would not stop it; the handler has to refuse by itself.
    runTask(tab->handleFriend(row->player(), FriendRequestRepository::allow));
    QVERIFY(advanceUntil([&] { return !m_feedback.isEmpty(); }, 100));
    // Counted at the service, so three attempts really made one request.
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/handle-friend")), 1);
    QCOMPARE(m_feedback, QStringList{QStringLiteral("Accepted")});
    // The three lists were refreshed before the feedback: dee is a friend, with a direct room.
    QVERIFY(m_store->friendRequestsPagedController().items()->empty());
    bool deeIsFriend = false;
    for (const PlayerinfoModel& p : *m_store->friends()) {
        deeIsFriend = deeIsFriend || p.id == chattest::kDee;
    }
    // After the refresh only the first pages may be loaded, and dee, as one of 46 friends, can be
    // on a later one. The service's own state, checked at the end, settles the question.
    QVERIFY(deeIsFriend || m_store->friendsPagedController().hasMore());
    bool room = false;
    for (const ChatRoom& r : m_store->chatRooms()) {
        // A direct room has the other person's id, written as text, as its own id.
        room = room || (r.type == ChatType::direct && r.id == QString::number(chattest::kDee));
    }
    QVERIFY(room);
    QVERIFY(m_fixture->state().areFriends(chattest::kAnn, chattest::kDee));
}

void ContactsServiceTest::refusedAnswerShowsTheMessage() {
    signIn(QStringLiteral("ann"));
    // The service now answers this route with a refusal and the given text, which the tab is
    // expected to show unchanged.
    m_fixture->service().knobs().refuse(chattest::route(QStringLiteral("/chat/handle-friend")),
                                        QStringLiteral("Try later"));
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    QVERIFY(advanceUntil([&] { return m_store->friendRequestsPagedController().items()->size() == 1; }));
    // The handler is called directly with the stored request, so no row has to be in view. Status
    // 2 rejects.
    runTask(tab->handleFriend(m_store->friendRequestsPagedController().items()->at(0), 2));
    QCOMPARE(m_feedback, QStringList{QStringLiteral("Try later")});
    // A refused answer changes nothing at the service, and below the tab no longer counts dee as
    // being answered, so the user can try again.
    QCOMPARE(m_fixture->state().friendRequests().size(), size_t(1));
    QVERIFY(!tab->isAnswering(chattest::kDee));
}

void ContactsServiceTest::withoutUserNothingIsSent() {
    signIn(QStringLiteral("ann"));
    ServiceWindow w(QSize(420, 720));
    ContactListWidget* tab = showTab(w);
    QVERIFY(advanceUntil([&] { return m_store->friendRequestsPagedController().items()->size() == 1; }));
    // Copied before the stored user is removed, so the handler still gets a complete requester
    // whatever happens to the store's list.
    const PlayerinfoModel requester = m_store->friendRequestsPagedController().items()->at(0);
    // Removes the stored user while the tab stays open, the state in which an answer has nobody to
    // come from.
    runTask(StorageProvider::clearStorage());
    runTask(tab->handleFriend(requester, 1));
    QCOMPARE(m_feedback, QStringList{QStringLiteral("Not logged in")});
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/handle-friend")), 0);
    // Nor does the repository send anything on its own.
    const ApiResponse<Json> answer = runTask(FriendRequestRepository().handleFriend(chattest::kDee, 1));
    QVERIFY(!answer.success);
    QCOMPARE(m_fixture->count(QStringLiteral("/chat/handle-friend")), 0);
}

void ContactsServiceTest::serviceChecksTheAnswer() {
    signIn(QStringLiteral("ann"));
    // Posts directly, past the checks of the tab and the repository, so the service has to judge
    // the values itself. playerId is the one who answers, friendId the one who asked; status 1
    // allows and 2 rejects.
    const auto post = [](qint64 playerId, qint64 friendId, int status) {
        return runTask(HttpUtil::post(QStringLiteral("/chat/handle-friend"),
                                      Json{{"playerId", playerId}, {"friendId", friendId}, {"status", status}},
                                      &HttpUtil::keepJson));
    };
    // Someone else's id is refused, and so is a request that does not exist.
    QVERIFY(!post(chattest::kBen, chattest::kDee, 1).success);
    // cid never sent ann a request, so there is nothing to allow.
    QVERIFY(!post(chattest::kAnn, chattest::kCid, 1).success);
    // The request from dee exists, but 3 is neither of the two answers.
    QVERIFY(!post(chattest::kAnn, chattest::kDee, 3).success);
    // Three refused answers later the request must still be there, untouched.
    QCOMPARE(m_fixture->state().friendRequests().size(), size_t(1));
    // Rejecting removes the request and makes no friends.
    const ApiResponse<Json> rejected = post(chattest::kAnn, chattest::kDee, 2);
    QVERIFY(rejected.success);
    QVERIFY(FriendRequestRepository::resultIsTrue(rejected.result));
    QVERIFY(m_fixture->state().friendRequests().empty());
    QVERIFY(!m_fixture->state().areFriends(chattest::kAnn, chattest::kDee));
    // The rejection used the request up, so allowing it afterwards is refused like one that never
    // existed.
    QVERIFY(!post(chattest::kAnn, chattest::kDee, 1).success);
}

void ContactsServiceTest::friendsCarryPresence() {
    // Ben signed in once; nobody but the client is connected to the hub.
    QVERIFY(m_fixture->signIn(QStringLiteral("ben")));
    // Read right after the sign-in, before the clock is moved, as the time the service should
    // report for ben.
    const qint64 benSignedIn = m_fixture->clock().nowMs();
    // A minute passes before ann signs in, so ben's time cannot be mistaken for hers or for the
    // time of the query.
    m_fixture->clock().advance(60'000);
    signIn(QStringLiteral("ann"));
    // The search text narrows the page to ben, so the first item is his.
    const ApiResponse<Json> page =
        runTask(ChatRepository().fetchFriendsPage(QStringLiteral("ben"), 1, 20));
    QVERIFY(page.success);
    const Json& ben = (*page.result)["items"][0];
    QCOMPARE(ben["isOnline"].get<bool>(), false);
    // Parsed with milliseconds, because the comparison below is exact to the millisecond.
    const QDateTime last = QDateTime::fromString(QString::fromStdString(ben["lastLoginTime"].get<std::string>()),
                                                 Qt::ISODateWithMs);
    QCOMPARE(last.toMSecsSinceEpoch(), benSignedIn);
    const ApiResponse<Json> cid = runTask(ChatRepository().fetchFriendsPage(QStringLiteral("cid"), 1, 20));
    const Json& never = (*cid.result)["items"][0];
    // cid has not signed in during this test. A missing field and a null one both say so, and
    // either is accepted.
    QVERIFY(!never.contains("lastLoginTime") || never["lastLoginTime"].is_null());
}

void ContactsServiceTest::screenshot() {
    // Without a folder for the pictures there is nothing to produce, so the test is skipped before
    // it signs anyone in.
    if (testScreenshotFolder().isEmpty()) {
        QSKIP("screenshots are off");
    }
    signIn(QStringLiteral("ann"));
    ServiceWindow w(QSize(420, 760));
    ContactListWidget* tab = showTab(w);
    tab->setRequestsExpanded(true);
    // Waits for both lists, so that the picture shows the request and a full first page of
    // friends.
    QVERIFY(advanceUntil([&] { return tab->requestsList()->rowWidget(0) && m_store->friends()->size() >= 20; }));
    pumpFor(50);
    // The panel's opening transition has ended once its height is free again.
    const QWidget* panel = tab->findChild<QWidget*>(QStringLiteral("friendRequestsPanel"));
    QVERIFY(panel);
    // This wait runs in real time, up to 5 seconds, and does not move the fixture's clock.
    QVERIFY(QTest::qWaitFor([&] { return panel->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    saveTestScreenshot(w.window.grab(), QStringLiteral("contacts"));
}

PELORA_TEST_MAIN(ContactsServiceTest)
#include "contacts_service_test.moc"

// The person row, the label screens, a direct chat's message search and the Contacts tab's own rules
// (automatic paging, answering requests) over a chat store with fake services and the manual clock.

#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "l10n/app_localizations.h"
#include "paths/app_routes.h"
#include "screens/chat/contacts/contact_list_widget.h"
#include "screens/chat/labels/create_chat_label_screen.h"
#include "screens/chat/labels/manage_chat_labels_screen.h"
#include "screens/chat/search/chat_search_messages_screen.h"
#include "state/app_context.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/paged_controller.h"
#include "widgets/account/profile_picture.h"
#include "widgets/app_toast.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/chat_list/chat_list_widget.h"
#include "widgets/chat_list/rename_label_dialog.h"
#include "widgets/confirm_dialog.h"
#include "widgets/member_list_item/member_list_item.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/snack_bar_host.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::ordered_json;

// A shown window holding the widget under test.
struct Window {
    // The held widget becomes a child of this one through the layout and is destroyed with it, so
    // tests keep plain pointers that are valid until their Window goes out of scope. Tests declare
    // the variables their hooks capture before the Window, so those outlive the screen.
    QWidget window;

    explicit Window(QSize size = QSize(420, 720)) {
        window.resize(size);
        // The host is parented to the window but left out of the layout, so it takes no room from
        // the widget under test.
        new SnackBarHost(&window);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Hands back the same pointer with its own type, so a test can create, show and keep the
    // widget in one expression. The window still owns it.
    template <typename W> W* hold(W* widget) {
        window.layout()->addWidget(widget);
        window.show();
        // A failed exposure just warns and the test goes on, so a later failed click or geometry
        // check may have its cause here.
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not shown");
        }
        return widget;
    }
};

PlayerinfoModel person(qint64 id, const QString& account, const QString& nick = {}) {
    PlayerinfoModel p;
    p.id = id;
    p.account = account;
    p.nickName = nick;
    return p;
}

// The snapshots and replies in these tests use custom labels. The sort order is passed by hand and
// has to agree with the position the test expects on screen.
ChatLabel label(qint64 id, const QString& name, int sortOrder) {
    return ChatLabel{id, name, ChatLabelKind::custom, sortOrder};
}

// A sender of std::nullopt makes a message without a name, which the search screen shows as
// "Other"; that is a different case from an empty name.
ChatMessage message(const QString& id, const QString& text, std::optional<QString> sender, QDateTime at) {
    ChatMessage m;
    m.id = id;
    m.text = text;
    m.senderName = std::move(sender);
    m.timestamp = at;
    return m;
}

// Builds one page of search results. The ids are the prefix plus an index, while the text is the
// same in the whole page, so the prefix tells pages apart: resultPage(2, 5, false, "p2-") gives
// ids p2-0 to p2-4, the text "p2- text" and a total of 5. With more pages to come the total is a
// flat 100.
PagedListResponse<ChatMessage> resultPage(int page, int count, bool hasNext, const QString& prefix) {
    PagedListResponse<ChatMessage> r;
    r.page = page;
    r.pageSize = ChatSearchMessagesScreen::pageSize;
    r.total = hasNext ? 100 : count;
    r.hasNextPage = hasNext;
    for (int i = 0; i < count; ++i) {
        r.items.push_back(message(prefix + QString::number(i), prefix + QStringLiteral(" text"),
                                  QStringLiteral("Bea"), QDateTime::currentDateTime()));
    }
    return r;
}

// Records the toasts shown from now on.
struct ToastLog {
    QStringList texts;
    // Kept because the connection has no receiver object, so Qt can't end it by itself when the
    // log goes away.
    QMetaObject::Connection connection;
    ToastLog() {
        connection = QObject::connect(&AppToast::instance(), &AppToast::shown,
                                      [this](const QString& text) { texts << text; });
    }
    // The toast object is shared and outlives the log. Without the disconnect, a toast in a later
    // test would write through a dangling this.
    ~ToastLog() { QObject::disconnect(connection); }
};

// The arguments of one searchMessages call in the order the hook receives them, recorded so that
// tests can check what the screen asked for.
struct SearchArgs {
    qint64 own;
    qint64 peer;
    QString keyword;
    int page;
    int pageSize;
};

} // namespace

// The fixture for these tests. Qt Test uses one object for the whole run, so init() rebuilds the
// state that tests change and cleanup() takes it down again. Calls that go out through the store
// are recorded in m_fake, while those that go through a screen's hooks are recorded in m_searches
// and m_answers.
class ContactsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each test function, and for data-driven tests
    // around each row, so rows share no store or recorded calls.
    void init();
    void cleanup();

    // Person rows.
    void memberRow_data();
    void memberRow();
    void requestTimeReadsSecondsAndMilliseconds();
    void actionWithoutHandlerIsDisabled();

    // Contacts tab rules.
    void automaticPagingStopsAfterTenLoads();
    void answerResults_data();
    void answerResults();
    void answeringTwiceSendsOnceAndRefreshesFirst();
    void answeringWithoutUserSendsNothing();

    // Label screens.
    void blankLabelNameIsRefused();
    void pickedRoomsJoinTheLabelBeforeItCloses();
    void dismissedPickerKeepsThePick();
    void plusChipMakesTheNewLabelTheFilter();
    void saveShowsFromTwoLabels();
    void movedOrderIsSavedAsShown();
    void renameToSameNameSendsNothing();
    void cancelledOrDismissedDeleteKeepsTheLabel();
    void deleteDropsTheUnsavedOrder();

    // Message search.
    void searchWaitsForTheLastKey();
    void clearShowsPromptAndCancels();
    void noResultsAndSenderFallback();
    void scrollingNearTheEndLoadsNextPage();
    void relativeTimes_data();
    void relativeTimes();
    void lastKeywordWinsOverALoadingPage();
    void screenshots();

private:
    ChatSearchMessagesScreen::Hooks searchHooks();
    void loadRooms(const QList<ChatRoom>& rooms);
    void loadLabels(const QList<ChatLabel>& labels);
    // Advances the manual clock in steps until `condition` holds.
    bool advanceUntil(const std::function<bool()>& condition, qint64 stepMs = 100, int steps = 200);

    // These three are declared in the order they are built: the store takes its services from
    // m_fake, so m_fake has to exist first and go last of the two.
    std::unique_ptr<ChatStoreEnvironment> m_env;
    std::unique_ptr<FakeChatServices> m_fake;
    std::unique_ptr<ChatStore> m_store;
    // Searches recorded by searchHooks(). They stay open until a test answers them, which lets a
    // test look at the screen while a page is loading.
    FakeCall<SearchArgs, PagedListResponse<ChatMessage>> m_searches;
    FakeCall<std::pair<qint64, int>, ApiResponse<Json>> m_answers;
    // Counts how often the search screen asked to be closed.
    int m_pops = 0;
};

// Pins the language to English first, since the tests compare texts such as "Accepted" and
// "Offline" literally.
void ContactsTest::init() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    m_env = std::make_unique<ChatStoreEnvironment>(5);
    m_fake = std::make_unique<FakeChatServices>();
    m_store = std::make_unique<ChatStore>(m_fake->services());
    // Tests compare absolute call counts, so calls left from an earlier test would break them.
    m_searches = {};
    m_answers = {};
    m_pops = 0;
}

// Takes things down in the reverse order of init(). Qt Test also calls this after a failed test,
// so one failure doesn't leave its state to the next.
void ContactsTest::cleanup() {
    m_store.reset();
    // Runs the pending deleteLater() calls now, while the fake services and the environment still
    // exist. Left to a later event loop, those destructors would run after both are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_fake.reset();
    m_env.reset();
    // Lifts the language override, including the switch to Chinese made by relativeTimes().
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// Sets the fake's answer and runs one refresh to its end, so the store already holds the rooms
// when a screen is built afterwards.
void ContactsTest::loadRooms(const QList<ChatRoom>& rooms) {
    m_fake->rooms.always(okResponse(rooms));
    runTask(m_store->refreshChatRooms());
}

// Replaces the labels in the store through a real refresh. It can be called again while a screen
// is open, which is how saveShowsFromTwoLabels() checks that the screen follows the store.
void ContactsTest::loadLabels(const QList<ChatLabel>& labels) {
    m_fake->snapshots.always(okResponse(ChatLabelSnapshot{labels, {}}));
    runTask(m_store->refreshChatLabels());
}

// The limit is steps times stepMs of manual time: 200 steps of 100 ms give up after 20,000 ms by
// default, and a step of 500 ms raises that to 100,000 ms. A larger step therefore also means a
// longer limit.
bool ContactsTest::advanceUntil(const std::function<bool()>& condition, qint64 stepMs, int steps) {
    return driveClockUntil(m_env->clock.clock(), condition,
                           {.stepMs = stepMs, .maxAdvanceMs = steps * stepMs, .pumpMs = 0});
}

// Hooks that replace the search screen's service, user id and navigation. The own id of 5 returned
// here is what searchWaitsForTheLastKey() expects to find in the recorded call. The lambdas write
// to this fixture's members, so the screen must not outlive the test.
ChatSearchMessagesScreen::Hooks ContactsTest::searchHooks() {
    ChatSearchMessagesScreen::Hooks hooks;
    hooks.searchMessages = [this](qint64 own, qint64 peer, QString keyword, int page, int size) {
        // The returned task stays unfinished until the test calls answerLast() or answerAt(), so
        // the test decides when a page arrives and in which order.
        return m_searches.record(SearchArgs{own, peer, keyword, page, size});
    };
    hooks.loadOwnUserId = [] { return qint64(5); };
    hooks.pop = [this] { ++m_pops; };
    return hooks;
}

// ---- person rows

void ContactsTest::memberRow_data() {
    // The values streamed into a row follow the order of these columns and must match their types,
    // hence the qint64(0) casts. Plain literals are turned into QString by Qt Test.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("showStatus");
    QTest::addColumn<QString>("offlineText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("status");
    // True when the area at the end of the row is expected to be shown; in these rows that goes
    // together with showStatus.
    QTest::addColumn<bool>("trailing");

    // Taken from the code under test because the text depends on the local time zone. The format
    // itself is checked in requestTimeReadsSecondsAndMilliseconds().
    const QString time = MemberListItem::requestTimeText(1'700'000'000);
    // The spaces around the account are dropped: " zoe " gives the title "zoe" and the initial
    // "Z".
    QTest::newRow("account only") << " zoe " << "" << "" << qint64(0) << false << false << "" << "zoe" << ""
                                  << "Z" << "" << false;
    // The remark wins over the nickname and is trimmed, so " Boss " becomes the subtitle "Boss".
    // The initial stays "Z", which shows that the avatar name is not taken from the remark.
    QTest::newRow("remark before nickname") << "zoe" << "Zed" << " Boss " << qint64(0) << false << false << ""
                                            << "zoe" << "Boss" << "Z" << "" << false;
    // Request times are switched on for every row here, so it is the zero stamp that leaves the
    // time out.
    QTest::newRow("stamp 0: the name only") << "zoe" << "Zed" << "" << qint64(0) << false << false << ""
                                            << "zoe" << "Zed" << "Z" << "" << false;
    QTest::newRow("name and time") << "zoe" << "Zed" << "" << qint64(1'700'000'000) << false << false << ""
                                   << "zoe" << "Zed  •  " + time << "Z" << "" << false;
    // Without a name the time stands alone, with no separator in front of it.
    QTest::newRow("time without name") << "zoe" << "" << "" << qint64(1'700'000'000) << false << false << ""
                                       << "zoe" << time << "Z" << "" << false;
    // An offline text of nothing but spaces counts as missing and falls back to "Offline". The
    // next row has a real text, which is trimmed and used.
    QTest::newRow("offline, blank text") << "zoe" << "" << "" << qint64(0) << false << true << "   " << "zoe"
                                         << "" << "Z" << "Offline" << true;
    QTest::newRow("offline, last seen") << "zoe" << "" << "" << qint64(0) << false << true << " Yesterday "
                                        << "zoe" << "" << "Z" << "Yesterday" << true;
    QTest::newRow("online whatever the text") << "zoe" << "" << "" << qint64(0) << true << true << "Yesterday"
                                              << "zoe" << "" << "Z" << "Online" << true;
}

// Builds one row widget from the fetched columns and compares what it shows. QTEST looks up the
// expected value by column name, so renaming a column means changing these strings too.
void ContactsTest::memberRow() {
    QFETCH(QString, account);
    QFETCH(QString, nick);
    QFETCH(QString, remark);
    QFETCH(qint64, stamp);
    QFETCH(bool, online);
    QFETCH(bool, showStatus);
    QFETCH(QString, offlineText);
    PlayerinfoModel p = person(3, account, nick);
    p.contactNickName = remark;
    p.createTimeStamp = stamp;
    p.isOnline = online;
    MemberListItem::Options options;
    options.showRequestTime = true;
    options.showOnlineStatus = showStatus;
    options.offlineText = offlineText;
    MemberListItem item(p, options);
    QTEST(item.titleText(), "title");
    QTEST(item.subtitleText(), "subtitle");
    QTEST(ProfilePictureWidget::initialOf(MemberListItem::avatarNameFor(p)), "initial");
    QTEST(item.statusText(), "status");
    // The item itself is not shown in this test, so isVisible() would be false whatever the
    // options say. isHidden() looks at the widget's own flag instead.
    QTEST(!item.trailing()->isHidden(), "trailing");
}

// The stamp's unit is decided by its size. 1,700,000,000 is read as seconds and 1,700,000,000,000
// as milliseconds, and both name the same instant, so the texts must be equal.
void ContactsTest::requestTimeReadsSecondsAndMilliseconds() {
    const QString seconds = MemberListItem::requestTimeText(1'700'000'000);
    QCOMPARE(MemberListItem::requestTimeText(1'700'000'000'000), seconds);
    // The expected text is computed in local time rather than written out, so the check holds in
    // whatever time zone the test runs.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000).toLocalTime();
    QCOMPARE(seconds, local.toString(QStringLiteral("MM-dd HH:mm")));
    // The largest stamp still read as seconds.
    QCOMPARE(MemberListItem::requestTimeText(999'999'999'999),
             QLocale().toString(QDateTime::fromMSecsSinceEpoch(999'999'999'999'000).toLocalTime(),
                                QStringLiteral("MM-dd HH:mm")));
}

// An action given without a handler still gets its button, but a disabled one, so the row keeps
// its two buttons and their positions.
void ContactsTest::actionWithoutHandlerIsDisabled() {
    int pressed = 0;
    MemberListItem::Options options;
    options.actions = {{QStringLiteral("Allow"), nullptr, MemberListItemActionStyle::filled},
                       {QStringLiteral("Reject"), [&pressed] { ++pressed; }, MemberListItemActionStyle::outlined}};
    Window w;
    auto* item = w.hold(new MemberListItem(person(3, QStringLiteral("zoe")), options));
    const QList<QPushButton*> buttons = item->actionButtons();
    QCOMPARE(buttons.size(), 2);
    QVERIFY(!buttons[0]->isEnabled());
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QCOMPARE(pressed, 0);
    QVERIFY(buttons[1]->isEnabled());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QCOMPARE(pressed, 1);
}

// ---- contacts tab

void ContactsTest::automaticPagingStopsAfterTenLoads() {
    // One friend a page and always more: the list never fills the view.
    m_fake->friendsPages.autoAnswer = [](const FakeChatServices::FriendsArgs& args) {
        return std::optional(okResponse(
            FakeChatServices::pageJson({person(100 + args.page, QStringLiteral("f%1").arg(args.page))}, true, 999)));
    };
    // A tall window, so that eleven single-friend pages still leave free space and the list keeps
    // a reason to load more.
    Window w(QSize(420, 1400));
    auto* tab = w.hold(new ContactListWidget(m_store.get(), &m_store->friendsPagedController(), {}));
    // Eleven requests are the list's first load plus ten automatic ones.
    QVERIFY(advanceUntil([&] { return m_fake->friendsPages.count() >= 11; }, 500));
    // No eleventh automatic load, however long it waits.
    QVERIFY(driveClockBy(m_env->clock.clock(), 10'000, {.stepMs = 1000, .pumpMs = 0}));
    QCOMPARE(m_fake->friendsPages.count(), 11);
    // The first load is not counted as automatic, so this counter is one behind the number of
    // requests.
    QCOMPARE(tab->autoLoadCount(), ContactListWidget::maxAutoLoads);
    QCOMPARE(int(m_store->friends()->size()), 11);
    // More pages remain, so no count in the footer.
    QCOMPARE(tab->friendsFooterText(), QString());

    // A pull to refresh starts the count again.
    runTask(tab->onRefresh());
    QVERIFY(advanceUntil([&] { return tab->autoLoadCount() >= 1; }, 500));
}

void ContactsTest::answerResults_data() {
    QTest::addColumn<bool>("success");
    // Kept as JSON text so that the boolean true and the string "true" can be told apart. The text
    // null means a reply without a result.
    QTest::addColumn<QString>("result"); // JSON text
    QTest::addColumn<QString>("message");
    // 1 accepts the request and 2 rejects it; the status decides which text a successful answer
    // shows.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("feedback");

    QTest::newRow("true allows") << true << "true" << "" << 1 << "Accepted";
    // The service may answer with a string instead of a boolean; the comparison ignores case, so
    // "TRUE" is a success.
    QTest::newRow("TRUE as text counts") << true << "\"TRUE\"" << "" << 1 << "Accepted";
    QTest::newRow("true rejects") << true << "true" << "" << 2 << "Rejected";
    // The call went through but the result is false, so the reply's message is shown instead of
    // "Accepted".
    QTest::newRow("false shows the message") << true << "false" << "Request gone" << 1 << "Request gone";
    // A string other than "true" counts as a refusal. With an empty message the general text
    // "Action failed" takes over.
    QTest::newRow("other text is false") << true << "\"yes\"" << "" << 1 << "Action failed";
    // A message of one space counts as no message at all, so the feedback never comes up blank.
    QTest::newRow("refused without message") << false << "null" << " " << 2 << "Action failed";
    QTest::newRow("refused with message") << false << "null" << "No right" << 1 << "No right";
}

// Calls handleFriend() directly on a tab that is not shown, with a reply that is ready at once,
// and checks the one feedback text that comes out.
void ContactsTest::answerResults() {
    QFETCH(bool, success);
    QFETCH(QString, result);
    QFETCH(QString, message);
    QFETCH(int, status);
    ApiResponse<Json> reply;
    reply.success = success;
    reply.code = success ? 200 : 400;
    reply.message = message;
    const Json value = Json::parse(result.toStdString());
    // For a JSON null the result is left unset, which is the shape of a refused reply; assigning
    // it would give a result that holds null.
    if (!value.is_null()) {
        reply.result = value;
    }
    m_answers.always(reply);
    QStringList shown;
    ContactListWidget::Hooks hooks;
    hooks.storedUserId = [] { return qint64(5); };
    hooks.handleFriend = [this](qint64 id, int s) { return m_answers.record({id, s}); };
    hooks.showFeedback = [&shown](const QString& text) { shown << text; };
    ContactListWidget tab(m_store.get(), &m_store->friendsPagedController(), hooks);
    runTask(tab.handleFriend(person(8, QStringLiteral("ida")), status));
    QCOMPARE(m_answers.count(), 1);
    QCOMPARE(m_answers.calls[0].args, (std::pair<qint64, int>(8, status)));
    QFETCH(QString, feedback);
    QCOMPARE(shown, QStringList{feedback});
    // The person's id must be released after a refusal as well as after a success, or the row's
    // buttons would stay disabled.
    QVERIFY(!tab.isAnswering(8));
}

// Holds the answer open, tries a second one, then holds the room refresh open as well, so that the
// state between the steps can be checked.
void ContactsTest::answeringTwiceSendsOnceAndRefreshesFirst() {
    // This answer also serves the refresh that follows the accepted request, so person 8 stays in
    // the list.
    m_fake->requestPages.always(okResponse(FakeChatServices::pageJson({person(8, QStringLiteral("ida"))}, false)));
    QStringList shown;
    ContactListWidget::Hooks hooks;
    hooks.storedUserId = [] { return qint64(5); };
    hooks.handleFriend = [this](qint64 id, int s) { return m_answers.record({id, s}); };
    hooks.showFeedback = [&shown](const QString& text) { shown << text; };
    Window w;
    auto* tab = w.hold(new ContactListWidget(m_store.get(), &m_store->friendsPagedController(), hooks));
    // The row can't be fetched until the store has loaded the request, so wait for that before
    // opening the section.
    QVERIFY(advanceUntil([&] { return m_store->friendRequestsPagedController().items()->size() == 1; }));
    tab->setRequestsExpanded(true);
    drainEvents();
    auto* row = qobject_cast<MemberListItem*>(tab->requestsList()->rowWidget(0));
    QVERIFY(row);
    QCOMPARE(row->actionButtons().size(), 2);
    // m_answers has no ready reply in this test, so the call started by this click stays open.
    QTest::mouseClick(row->actionButtons()[0], Qt::LeftButton);
    QCOMPARE(m_answers.count(), 1);
    drainEvents();
    // While it runs the row's buttons are disabled, and a second answer does nothing.
    row = qobject_cast<MemberListItem*>(tab->requestsList()->rowWidget(0));
    QVERIFY(row);
    QVERIFY(!row->actionButtons()[0]->isEnabled());
    QVERIFY(!row->actionButtons()[1]->isEnabled());
    // This task has to finish by itself although the first answer is still waiting. A probe with a
    // time limit makes a hang show up as a failure.
    TaskProbe<void> again(tab->handleFriend(person(8, QStringLiteral("ida")), 1));
    QVERIFY(again.waitDone(1000));
    QCOMPARE(m_answers.count(), 1);

    // The three lists refresh, and only then the feedback shows.
    const int requestsBefore = m_fake->requestPages.count();
    const int friendsBefore = m_fake->friendsPages.count();
    const int roomsBefore = m_fake->rooms.count();
    // Without a ready answer the room refresh stays open, which stops the flow halfway and lets
    // the checks below see that the feedback is still held back.
    m_fake->rooms.autoAnswer = nullptr;
    m_answers.answerLast(okResponse(Json(true)));
    QVERIFY(pumpUntil([&] { return m_fake->rooms.count() > roomsBefore; }, 2000));
    QCOMPARE(m_fake->requestPages.count(), requestsBefore + 1);
    QCOMPARE(m_fake->friendsPages.count(), friendsBefore + 1);
    drainEvents();
    // Answer accepted, rooms still loading: no text has been shown, and person 8 still counts as
    // being answered, which keeps the buttons locked through the refresh.
    QCOMPARE(shown, QStringList());
    QVERIFY(tab->isAnswering(8));
    // The room list was the last thing waited for; its answer lets the feedback through and
    // releases the id.
    m_fake->rooms.answerLast(okResponse(QList<ChatRoom>()));
    QVERIFY(pumpUntil([&] { return !shown.isEmpty(); }, 2000));
    QCOMPARE(shown, QStringList{QStringLiteral("Accepted")});
    QVERIFY(!tab->isAnswering(8));
}

// A stored user id of 0 stands for nobody logged in. The answer then stops before the service
// call, reports it, and leaves no mark on the person's id.
void ContactsTest::answeringWithoutUserSendsNothing() {
    QStringList shown;
    ContactListWidget::Hooks hooks;
    hooks.storedUserId = [] { return qint64(0); };
    hooks.handleFriend = [this](qint64 id, int s) { return m_answers.record({id, s}); };
    hooks.showFeedback = [&shown](const QString& text) { shown << text; };
    ContactListWidget tab(m_store.get(), &m_store->friendsPagedController(), hooks);
    runTask(tab.handleFriend(person(8, QStringLiteral("ida")), 1));
    QCOMPARE(m_answers.count(), 0);
    QCOMPARE(shown, QStringList{QStringLiteral("Not logged in")});
    QVERIFY(!tab.isAnswering(8));
}

// ---- label screens

void ContactsTest::blankLabelNameIsRefused() {
    // Created before the click, because the log records just the toasts shown during its lifetime.
    ToastLog toasts;
    Window w;
    auto* screen = w.hold(new CreateChatLabelScreen(m_store.get(), {}));
    QTest::keyClicks(screen->nameField(), QStringLiteral("   "));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    drainEvents();
    QCOMPARE(toasts.texts, QStringList{QStringLiteral("Please enter a label name")});
    // The name is trimmed before the check, so three spaces are as good as nothing and no label is
    // requested.
    QCOMPARE(m_fake->createdLabels.count(), 0);
    QVERIFY(!screen->isSubmitting());
}

void ContactsTest::pickedRoomsJoinTheLabelBeforeItCloses() {
    const QList<ChatRoom> rooms{makeRoom(QStringLiteral("12"), ChatType::direct),
                                makeRoom(QStringLiteral("7"), ChatType::group),
                                makeRoom(QStringLiteral("30"), ChatType::direct)};
    // The screen offers the rooms held by the store, so they must be loaded before the picker is
    // opened.
    loadRooms(rooms);
    QList<QSet<QString>> offered;
    CreateChatLabelScreen::Hooks hooks;
    // Replaces the picker dialog. It notes which rooms were preselected and confirms the first two
    // offered, which are 12 and 7 in the order loaded above. It finishes without suspending, so
    // pickRooms() has nothing to wait for.
    hooks.pickRooms = [&](QWidget*, QSet<QString> initial, QList<ChatRoom> offer) -> QCoro::Task<std::optional<QList<ChatRoom>>> {
        offered << initial;
        co_return offer.mid(0, 2);
    };
    std::vector<std::pair<int, int>> togglesAtPop;
    QVariant closedWith;
    hooks.pop = [&](const QVariant& value) {
        // The counts are taken at the moment of closing. Read after submit() they would not show
        // whether the rooms were added before or after the screen closed.
        togglesAtPop.emplace_back(m_fake->toggles.count(), m_fake->createdLabels.count());
        closedWith = value;
    };
    m_fake->createdLabels.always(okResponse(label(9, QStringLiteral("Work"), 3)));
    m_fake->toggles.always(okResponse(true));
    ToastLog toasts;
    Window w;
    auto* screen = w.hold(new CreateChatLabelScreen(m_store.get(), hooks));
    runTask(screen->pickRooms());
    // Nothing has been picked yet, so the picker opens with an empty preselection.
    QCOMPARE(offered, QList<QSet<QString>>{QSet<QString>()});
    QCOMPARE(screen->pickedRoomNames(), (QStringList{"room 12", "room 7"}));
    QTest::keyClicks(screen->nameField(), QStringLiteral("  Work "));
    runTask(screen->submit());
    // The name typed as "  Work " is sent without its outer spaces.
    QCOMPARE(m_fake->createdLabels.calls.at(0).args, QStringLiteral("Work"));
    QCOMPARE(togglesAtPop.size(), size_t(1));
    // One toggle for each picked room was already sent when the screen closed.
    QCOMPARE(togglesAtPop[0].first, 2);
    QCOMPARE(m_fake->toggles.calls[0].args.targetId, 12);
    QCOMPARE(m_fake->toggles.calls[1].args.targetId, 7);
    // The screen closes with the label from the service's reply, id 9, so the caller can go on
    // with it; plusChipMakesTheNewLabelTheFilter() relies on that.
    QCOMPARE(closedWith.value<ChatLabel>().id, 9);
    QVERIFY(toasts.texts.contains(QStringLiteral("Label created")));
}

void ContactsTest::dismissedPickerKeepsThePick() {
    loadRooms({makeRoom(QStringLiteral("12"), ChatType::direct), makeRoom(QStringLiteral("7"), ChatType::group)});
    // One scripted answer for each time the picker opens, taken from the front. The hook captures
    // the list by reference, so it can be filled after the screen is built but must be filled
    // before pickRooms() runs.
    std::vector<std::optional<QList<ChatRoom>>> answers;
    QList<QSet<QString>> offered;
    CreateChatLabelScreen::Hooks hooks;
    hooks.pickRooms = [&](QWidget*, QSet<QString> initial, QList<ChatRoom> offer) -> QCoro::Task<std::optional<QList<ChatRoom>>> {
        offered << initial;
        std::optional<QList<ChatRoom>> answer = answers.front();
        answers.erase(answers.begin());
        // A non-empty answer is just a marker for "pick the whole offer", because the offered
        // rooms are not known until the screen calls the hook. A dismissal and an empty pick pass
        // through unchanged.
        if (answer && answer->isEmpty() == false) {
            answer = offer;
        }
        co_return answer;
    };
    CreateChatLabelScreen screen(m_store.get(), hooks);
    // Three openings in a row: a pick, a dismissal (no value) and a confirmation with an empty
    // list. The last two differ in meaning, and the screen must not treat them alike.
    answers = {QList<ChatRoom>{ChatRoom()}, std::nullopt, QList<ChatRoom>()};
    runTask(screen.pickRooms());
    QCOMPARE(screen.pickedRooms().size(), 2);
    // Dismissed: the pick stays.
    runTask(screen.pickRooms());
    QCOMPARE(screen.pickedRooms().size(), 2);
    // The second opening received the first pick as its preselection. A key is the chat type and
    // the id, 1 for the direct room and 2 for the group, so rooms of different types with the same
    // id stay apart.
    QCOMPARE(offered[1], (QSet<QString>{QStringLiteral("1:12"), QStringLiteral("2:7")}));
    // Confirmed with nothing checked: the pick empties.
    runTask(screen.pickRooms());
    QVERIFY(screen.pickedRooms().isEmpty());
}

// Follows the whole path: the plus chip opens a sheet, its first action leads to the create screen
// in the router, and the label that screen closes with becomes the chat list's filter.
void ContactsTest::plusChipMakesTheNewLabelTheFilter() {
    m_fake->createdLabels.always(okResponse(label(9, QStringLiteral("Work"), 3)));
    // Later label refreshes must contain the new label, or the store would have no label 9 to
    // filter by.
    m_fake->snapshots.autoAnswer = [](const NoArgs&) {
        return std::optional(okResponse(ChatLabelSnapshot{{label(9, QStringLiteral("Work"), 3)}, {}}));
    };
    const AppContext context{nullptr, m_store.get(), nullptr};
    std::unique_ptr<Router> router(AppRoutes::createRouter(&context));
    router->view()->resize(420, 720);
    router->view()->show();
    // Starts on a different route, so that the arrival at /chat/labels/create checked below is the
    // work of the plus chip.
    router->go(QStringLiteral("/chat/scan-join-group"));
    drainEvents();
    // The panel sits in a window of its own beside the router's view. The sheet therefore appears
    // over this window, while the create screen has to be looked up in the router's view.
    Window w;
    auto* panel = w.hold(new ChatListPanel(m_store.get(), ChatListWidget::Services{}));
    // The task stays open until the create screen is closed, so it is watched by a probe while the
    // test plays the user.
    TaskProbe<void> plus(panel->handlePlusPressed());
    BottomSheet* sheet = nullptr;
    QVERIFY(pumpUntil([&] { return (sheet = BottomSheet::showingOver(&w.window)) != nullptr; }, 2000));
    QTest::mouseClick(sheet->actionButtons().at(0), Qt::LeftButton);
    CreateChatLabelScreen* screen = nullptr;
    QVERIFY(pumpUntil(
        [&] {
            // Looked up again on each round, since the screen doesn't exist until the route is
            // built, and it must be visible before it can be clicked.
            screen = router->view()->findChild<CreateChatLabelScreen*>();
            return screen && screen->isVisible();
        },
        10000));
    QCOMPARE(router->currentLocation(), QStringLiteral("/chat/labels/create"));
    screen->nameField()->setText(QStringLiteral("Work"));
    QTest::mouseClick(screen->submitButton(), Qt::LeftButton);
    // Submitting closes the screen with the new label, which lets the waiting plus task run to its
    // end.
    QVERIFY(plus.waitDone(3000));
    QVERIFY(pumpUntil([&] { return m_store->chatListFilterSelection().labelId == 9; }, 3000));
    QCOMPARE(m_store->chatListFilterSelection().kind, ChatListFilterKind::label);
}

void ContactsTest::saveShowsFromTwoLabels() {
    loadLabels({label(1, QStringLiteral("Work"), 1)});
    Window w;
    auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get(), {}));
    // A single label has no order to change, so there is nothing to save.
    QVERIFY(!screen->isSaveShown());
    QCOMPARE(screen->list()->count(), 1);
    loadLabels({label(1, QStringLiteral("Work"), 1), label(2, QStringLiteral("Home"), 2)});
    QVERIFY(screen->isSaveShown());
    QCOMPARE(screen->list()->count(), 2);
    // The screen was open with two labels; emptying the store must bring up the notice and take
    // the save button away again.
    loadLabels({});
    QVERIFY(screen->showsNoLabels());
    QVERIFY(!screen->isSaveShown());
}

void ContactsTest::movedOrderIsSavedAsShown() {
    loadLabels({label(1, QStringLiteral("A"), 1), label(2, QStringLiteral("B"), 2), label(3, QStringLiteral("C"), 3)});
    m_fake->labelUpdates.always(okResponse(true));
    ToastLog toasts;
    Window w;
    auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get(), {}));
    // The view's own move of the first row to the end (the drop index counts the row's own place).
    QVERIFY(screen->list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    // Lets the screen take the new order over from the list before it is checked.
    drainEvents();
    QVERIFY(screen->hasLocalOrder());
    QStringList names;
    for (const ChatLabel& l : screen->shownLabels()) {
        names << l.name;
    }
    QCOMPARE(names, (QStringList{"B", "C", "A"}));
    // Moving changes nothing but the local order; the service hears of it in saveOrder().
    QCOMPARE(m_fake->labelUpdates.count(), 0);
    runTask(screen->saveOrder());
    QList<qint64> ids;
    for (const auto& call : m_fake->labelUpdates.calls) {
        // The size of ids before the append is the index of this call, so the sort orders must run
        // 1, 2, 3. B (id 2) gets 1, C (id 3) gets 2 and A (id 1) gets 3.
        QCOMPARE(call.args.sortOrder, int(ids.size()) + 1);
        ids << call.args.id;
    }
    QCOMPARE(ids, (QList<qint64>{2, 3, 1}));
    // Once saved, the local order is dropped and the store's labels decide again what is shown.
    QVERIFY(!screen->hasLocalOrder());
    QVERIFY(toasts.texts.contains(QStringLiteral("Order saved")));
}

void ContactsTest::renameToSameNameSendsNothing() {
    loadLabels({label(1, QStringLiteral("Work"), 1)});
    ManageChatLabelsScreen::Hooks hooks = ManageChatLabelsScreen::defaultHooks();
    Window w;
    auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get(), hooks));
    // The real dialog, given the same name with spaces around it.
    TaskProbe<void> renaming(screen->renameLabel(label(1, QStringLiteral("Work"), 1)));
    RenameLabelDialog* dialog = nullptr;
    QVERIFY(pumpUntil([&] { return (dialog = RenameLabelDialog::showingOver(&w.window)) != nullptr; }, 2000));
    dialog->field()->setText(QStringLiteral("  Work  "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(renaming.waitDone(2000));
    // "  Work  " is trimmed to the name the label already has, so no update is sent.
    QCOMPARE(m_fake->labelUpdates.count(), 0);
    QVERIFY(!screen->isBusy());
}

void ContactsTest::cancelledOrDismissedDeleteKeepsTheLabel() {
    loadLabels({label(1, QStringLiteral("Work"), 1)});
    Window w;
    auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get()));
    // Both ways out run on the same screen, so the second round also shows that a cancelled delete
    // leaves the screen ready for another one.
    for (const bool outside : {false, true}) {
        TaskProbe<void> deleting(screen->deleteLabel(label(1, QStringLiteral("Work"), 1)));
        ConfirmDialog* dialog = nullptr;
        QVERIFY(pumpUntil([&] { return (dialog = ConfirmDialog::showingOver(&w.window)) != nullptr; }, 2000));
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Delete label"));
        if (outside) {
            // The point is in the dialog's own coordinates, close to its top left corner and away
            // from its buttons, which counts as a tap outside.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        } else {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        }
        QVERIFY(deleting.waitDone(2000));
        QCOMPARE(m_fake->labelDeletes.count(), 0);
    }
}

void ContactsTest::deleteDropsTheUnsavedOrder() {
    loadLabels({label(1, QStringLiteral("A"), 1), label(2, QStringLiteral("B"), 2), label(3, QStringLiteral("C"), 3)});
    ManageChatLabelsScreen::Hooks hooks;
    // Confirms at once, so deleteLabel() runs through without a dialog to operate.
    hooks.confirmDelete = [](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return true; };
    m_fake->labelDeletes.always(okResponse(true));
    ToastLog toasts;
    Window w;
    auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get(), hooks));
    // Calls the reorder handler directly, with the same meaning as a drag of the first row to the
    // end.
    screen->onReorder(0, 3);
    QVERIFY(screen->hasLocalOrder());
    loadLabels({label(1, QStringLiteral("A"), 1), label(2, QStringLiteral("B"), 2), label(3, QStringLiteral("C"), 3)});
    // Set before the delete, because the refresh after it has to find label 3 gone.
    m_fake->snapshots.always(okResponse(ChatLabelSnapshot{{label(1, QStringLiteral("A"), 1), label(2, QStringLiteral("B"), 2)}, {}}));
    runTask(screen->deleteLabel(label(3, QStringLiteral("C"), 3)));
    QCOMPARE(m_fake->labelDeletes.count(), 1);
    QCOMPARE(m_fake->labelDeletes.calls[0].args, 3);
    // The order moved by hand still belonged to three labels. After the delete it is forgotten,
    // and the two remaining labels are shown as the store has them.
    QVERIFY(!screen->hasLocalOrder());
    QCOMPARE(screen->shownLabels().size(), 2);
    QVERIFY(toasts.texts.contains(QStringLiteral("Label deleted")));
}

// ---- message search

void ContactsTest::searchWaitsForTheLastKey() {
    ChatRoom peer = makeRoom(QStringLiteral("12"), ChatType::direct);
    Window w;
    auto* screen = w.hold(new ChatSearchMessagesScreen(peer, searchHooks()));
    drainEvents();
    // Each key restarts the wait. The five keys take 1000 ms together, far more than the 350 ms
    // wait, yet no pause between them is longer than 200 ms, so no search starts.
    for (const QChar c : QStringLiteral("hello")) {
        QTest::keyClick(screen->field(), c.toLatin1());
        m_env->clock->advance(200);
        drainEvents();
    }
    QCOMPARE(m_searches.count(), 0);
    // The loop already let 200 ms pass after the last key. 149 more make 349, one short of the
    // wait, and the next single millisecond completes the 350.
    m_env->clock->advance(149);
    drainEvents();
    QCOMPARE(m_searches.count(), 0);
    m_env->clock->advance(1);
    drainEvents();
    QCOMPARE(m_searches.count(), 1);
    const SearchArgs& args = m_searches.calls[0].args;
    QCOMPARE(args.own, 5);
    QCOMPARE(args.peer, 12);
    QCOMPARE(args.keyword, QStringLiteral("hello"));
    QCOMPARE(args.page, 1);
    QCOMPARE(args.pageSize, 20);
    // The search has been sent but not answered, so the screen is still loading.
    QVERIFY(screen->showsProgressBar());
    // A space at the end starts nothing.
    QTest::keyClick(screen->field(), Qt::Key_Space);
    // Well past the 350 ms wait. The field now holds "hello ", but the trimmed keyword is the same
    // as before, so it is not searched again.
    m_env->clock->advance(1000);
    drainEvents();
    QCOMPARE(m_searches.count(), 1);
    QCOMPARE(screen->keyword(), QStringLiteral("hello"));
}

void ContactsTest::clearShowsPromptAndCancels() {
    Window w;
    auto* screen = w.hold(new ChatSearchMessagesScreen(makeRoom(QStringLiteral("12"), ChatType::direct), searchHooks()));
    QVERIFY(screen->showsPrompt());
    QTest::keyClicks(screen->field(), QStringLiteral("abc"));
    QVERIFY(!screen->clearButton()->isHidden());
    // Stops 50 ms before the search would start, so that the clear button meets a wait that is
    // still running.
    m_env->clock->advance(300);
    drainEvents();
    QTest::mouseClick(screen->clearButton(), Qt::LeftButton);
    QVERIFY(screen->field()->text().isEmpty());
    QVERIFY(screen->showsPrompt());
    QCOMPARE(screen->findChild<QWidget*>(QStringLiteral("searchPrompt"))
                 ->findChild<QLabel*>(QStringLiteral("noticeText"))
                 ->text(),
             QStringLiteral("Enter keywords to search messages"));
    // Goes past the moment the search for "abc" was due. That no search is recorded shows that
    // clearing cancelled the wait rather than just emptying the field.
    m_env->clock->advance(1000);
    drainEvents();
    QCOMPARE(m_searches.count(), 0);
}

void ContactsTest::noResultsAndSenderFallback() {
    Window w;
    auto* screen = w.hold(new ChatSearchMessagesScreen(makeRoom(QStringLiteral("12"), ChatType::direct), searchHooks()));
    screen->field()->setText(QStringLiteral("zzz"));
    m_env->clock->advance(350);
    // The search goes out through queued work after the clock has moved, so its call is waited for
    // instead of being expected at once.
    QVERIFY(pumpUntil([&] { return m_searches.count() == 1; }, 2000));
    m_searches.answerLast(resultPage(1, 0, false, QStringLiteral("x")));
    QVERIFY(pumpUntil([&] { return screen->showsNoResults(); }, 2000));
    QCOMPARE(screen->findChild<QWidget*>(QStringLiteral("noResults"))
                 ->findChild<QLabel*>(QStringLiteral("noticeText"))
                 ->text(),
             QStringLiteral("No matching messages found"));

    screen->field()->setText(QStringLiteral("hi"));
    m_env->clock->advance(350);
    QVERIFY(pumpUntil([&] { return m_searches.count() == 2; }, 2000));
    PagedListResponse<ChatMessage> page = resultPage(1, 1, false, QStringLiteral("m"));
    // No sender name, which the row must replace with "Other".
    page.items[0].senderName = std::nullopt;
    // Counted back from the environment's clock and not the computer's, so the age stays 30
    // seconds however long the test takes.
    page.items[0].timestamp = QDateTime::fromMSecsSinceEpoch(m_env->now() - 30'000);
    m_searches.answerLast(page);
    // The row's texts are empty until the row exists, so this waits for the results to reach the
    // screen.
    QVERIFY(pumpUntil([&] { return !screen->rowTexts(0).isEmpty(); }, 2000));
    QCOMPARE(screen->rowTexts(0), (QStringList{"Other", "m text", QStringLiteral("刚刚")}));
    // A tap on a result closes the screen.
    QTest::mouseClick(screen->results()->rowWidget(0), Qt::LeftButton);
    QCOMPARE(m_pops, 1);
}

void ContactsTest::scrollingNearTheEndLoadsNextPage() {
    Window w;
    auto* screen = w.hold(new ChatSearchMessagesScreen(makeRoom(QStringLiteral("12"), ChatType::direct), searchHooks()));
    screen->field()->setText(QStringLiteral("hello"));
    m_env->clock->advance(350);
    QVERIFY(pumpUntil([&] { return m_searches.count() == 1; }, 2000));
    // A full page of 20 with more to follow, which is what lets scrolling ask for page 2.
    m_searches.answerLast(resultPage(1, 20, true, QStringLiteral("p1-")));
    QVERIFY(pumpUntil([&] { return screen->results()->rowCount() == 20; }, 2000));
    MemberRowList* list = screen->results();
    // If the list were shorter than this distance, its top would already count as near the end and
    // the next check would mean nothing.
    QVERIFY(list->maxExtent() > ChatSearchMessagesScreen::loadDistance);
    // One pixel too far from the end: loadDistance + 1 remain, and no page may be asked for.
    list->verticalScrollBar()->setValue(list->maxExtent() - ChatSearchMessagesScreen::loadDistance - 1);
    drainEvents();
    QCOMPARE(m_searches.count(), 1);
    // Exactly loadDistance remain, and that already loads, so the limit itself is included.
    list->verticalScrollBar()->setValue(list->maxExtent() - ChatSearchMessagesScreen::loadDistance);
    QVERIFY(pumpUntil([&] { return m_searches.count() == 2; }, 2000));
    QCOMPARE(m_searches.calls[1].args.page, 2);
    QCOMPARE(m_searches.calls[1].args.keyword, QStringLiteral("hello"));
    QVERIFY(screen->footerSpinning());
    m_searches.answerLast(resultPage(2, 5, false, QStringLiteral("p2-")));
    // The second page is added to the first, 20 + 5 = 25 rows, instead of replacing it.
    QVERIFY(pumpUntil([&] { return screen->results()->rowCount() == 25; }, 2000));
    QVERIFY(!screen->footerSpinning());
}

// Ages and the texts expected for them. The texts are Chinese in both app languages, which
// relativeTimes() checks by switching the language.
void ContactsTest::relativeTimes_data() {
    QTest::addColumn<qint64>("agoMs");
    QTest::addColumn<QString>("text");
    const qint64 minute = 60'000;
    const qint64 day = 24 * 60 * minute;
    QTest::newRow("30 s") << qint64(30'000) << QStringLiteral("刚刚");
    QTest::newRow("5 min") << 5 * minute << QStringLiteral("5分钟前");
    // Hours are cut off and not rounded: 90 minutes are one whole hour.
    QTest::newRow("90 min") << 90 * minute << QStringLiteral("1小时前");
    // The last age still told in days; the eight-day case in relativeTimes() already shows a date.
    QTest::newRow("exactly 7 days") << 7 * day << QStringLiteral("7天前");
    QTest::newRow("1 day") << day << QStringLiteral("1天前");
}

void ContactsTest::relativeTimes() {
    QFETCH(qint64, agoMs);
    // A fixed moment handed to formatTime() as now, so the result depends neither on the
    // computer's clock nor on the manual one.
    const qint64 now = QDateTime(QDate(2026, 3, 20), QTime(12, 0)).toMSecsSinceEpoch();
    QTEST(ChatSearchMessagesScreen::formatTime(QDateTime::fromMSecsSinceEpoch(now - agoMs), now), "text");
    // Eight days back: month and day without leading zeros, in both languages.
    const QDateTime eightDays = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
    const qint64 later = eightDays.addDays(8).toMSecsSinceEpoch();
    QCOMPARE(ChatSearchMessagesScreen::formatTime(eightDays, later), QStringLiteral("3/5"));
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("zh")});
    QCOMPARE(ChatSearchMessagesScreen::formatTime(eightDays, later), QStringLiteral("3/5"));
    QTEST(ChatSearchMessagesScreen::formatTime(QDateTime::fromMSecsSinceEpoch(now - agoMs), now), "text");
}

// One search runs at a time. A keyword that becomes due meanwhile is kept back, and the running
// search's page is thrown away when it arrives.
void ContactsTest::lastKeywordWinsOverALoadingPage() {
    Window w;
    auto* screen = w.hold(new ChatSearchMessagesScreen(makeRoom(QStringLiteral("12"), ChatType::direct), searchHooks()));
    screen->field()->setText(QStringLiteral("ab"));
    m_env->clock->advance(350);
    QVERIFY(pumpUntil([&] { return m_searches.count() == 1; }, 2000));
    // A new keyword fires while the first page still loads: nothing more is asked yet.
    screen->field()->setText(QStringLiteral("abc"));
    // The wait for "abc" is over, but the search for "ab" has not been answered, so the count
    // stays at one.
    m_env->clock->advance(350);
    drainEvents();
    QCOMPARE(m_searches.count(), 1);
    // The older keyword's page arrives late and stays off the screen; the newer one then runs.
    m_searches.answerAt(0, resultPage(1, 3, false, QStringLiteral("old")));
    QVERIFY(pumpUntil([&] { return m_searches.count() == 2; }, 2000));
    // The three rows found for "ab" must not show up, not even while "abc" is being searched.
    QCOMPARE(screen->results()->rowCount(), 0);
    QCOMPARE(m_searches.calls[1].args.keyword, QStringLiteral("abc"));
    m_searches.answerLast(resultPage(1, 2, false, QStringLiteral("new")));
    QVERIFY(pumpUntil([&] { return screen->results()->rowCount() == 2; }, 2000));
    // The second of a row's texts is the message. value() gives an empty string for a missing
    // entry, so a row that isn't filled fails the comparison instead of stopping the test on an
    // assert.
    QCOMPARE(screen->rowTexts(0).value(1), QStringLiteral("new text"));
}

// Renders three screens for viewing and compares no pixels. Each block has its own Window, so one
// screen is gone before the next is built.
void ContactsTest::screenshots() {
    if (testScreenshotFolder().isEmpty()) {
        QSKIP("screenshots are off");
    }
    loadLabels({label(1, QStringLiteral("Work"), 1), label(2, QStringLiteral("Family"), 2),
                label(3, QStringLiteral("Hiking club"), 3)});
    {
        Window w;
        auto* screen = w.hold(new ManageChatLabelsScreen(m_store.get(), {}));
        drainEvents();
        saveTestScreenshot(screen->grab(), QStringLiteral("manage_labels"));
    }
    {
        loadRooms({makeRoom(QStringLiteral("12"), ChatType::direct), makeRoom(QStringLiteral("7"), ChatType::group)});
        CreateChatLabelScreen::Hooks hooks;
        // Confirms the whole offer, so the picture shows a direct chat and a group as picked.
        hooks.pickRooms = [](QWidget*, QSet<QString>, QList<ChatRoom> offer) -> QCoro::Task<std::optional<QList<ChatRoom>>> {
            co_return offer;
        };
        Window w;
        auto* screen = w.hold(new CreateChatLabelScreen(m_store.get(), hooks));
        screen->nameField()->setText(QStringLiteral("Work"));
        runTask(screen->pickRooms());
        drainEvents();
        saveTestScreenshot(screen->grab(), QStringLiteral("create_label"));
    }
    {
        Window w;
        auto* screen = w.hold(new ChatSearchMessagesScreen(makeRoom(QStringLiteral("12"), ChatType::direct), searchHooks()));
        screen->field()->setText(QStringLiteral("hello"));
        m_env->clock->advance(350);
        QVERIFY(pumpUntil([&] { return m_searches.count() == 1; }, 2000));
        // The four rows cover different looks: a named sender, one without a name, an age of 90
        // minutes, and one of 9 days, which is shown as a date.
        PagedListResponse<ChatMessage> page = resultPage(1, 4, false, QStringLiteral("hello"));
        page.items[1].senderName = std::nullopt;
        page.items[2].timestamp = QDateTime::fromMSecsSinceEpoch(m_env->now() - 90 * 60'000);
        page.items[3].timestamp = QDateTime::fromMSecsSinceEpoch(m_env->now() - 9 * 86'400'000LL);
        m_searches.answerLast(page);
        QVERIFY(pumpUntil([&] { return screen->results()->rowCount() == 4; }, 2000));
        drainEvents();
        saveTestScreenshot(screen->grab(), QStringLiteral("search_messages"));
    }
}

// The class is defined in a .cpp file, so its Q_OBJECT code has to be included from the .moc file
// below; without it the test would not link.
PELORA_TEST_MAIN(ContactsTest)
#include "contacts_test.moc"

// The forward page offscreen against the local service: what each tab lists and hints, the count on the
// confirm button, select-all over unloaded friend pages, and loading more on scrolling.

#include "app/app_composition.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "main/test_registry.h"
#include "screens/chat/message_forward_screen.h"
#include "screens/chat/widgets/forward_target_list.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/paged_controller.h"
#include "widgets/local_search_bar.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

// The seeded ids lie in separate ranges, groups from 100 and extra friends from 1000, so a listed
// id shows at once what kind of row it came from.
constexpr qint64 kHikersId = 100;
constexpr qint64 kBensGroupId = 101;
constexpr qint64 kFirstExtra = 1000;

// Ann with ben and `extraFriends` more friends ("f1000", ...), and two groups.
Json world(int extraFriends) {
    // Ann and Ben are members of both rooms and only the owner differs, so Ann's groups tab has
    // two rows to offer whoever owns them.
    auto room = [](qint64 id, const char* name, qint64 owner) {
        return Json{{"id", id}, {"name", name}, {"ownerId", owner}, {"memberIds", {kAnn, kBen}}, {"groupKind", 1}};
    };
    Json seed = testkit::annWithFriendsSeed(extraFriends, kFirstExtra);
    // Both elements are JSON objects, so nlohmann reads this brace list as an array of rooms, not
    // as key and value pairs.
    seed["rooms"] = {room(kHikersId, "Hikers", kAnn), room(kBensGroupId, "Ben's group", kBen)};
    return seed;
}

} // namespace

// QTest runs the private slots in declaration order and calls cleanup() after each one, and after
// each data row of hints(). A test therefore begins with start(), which builds a fresh service and
// store, and then opens the screen with page(). Tests share no state, so each can be run alone.
class MessageForwardScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void hints_data();
    void hints();
    void excludesTheOpenRoom();
    void confirmCountsEveryChoice();
    void selectAllFriendsLoadsEveryPage();
    void selectAllWithQuery();
    void selectAllStopsWhenAPageFails();
    void groupWithoutNumericIdKeepsSelectAll();
    void scrollingLoadsMoreOnlyWithoutQuery();

private:
    // English is the default because most tests compare button labels such as "Done (3)"
    // literally.
    void start(int extraFriends, const QString& language = QStringLiteral("en"));
    std::unique_ptr<MessageForwardScreen> page(std::optional<qint64> excludeFriend = std::nullopt,
                                               std::optional<qint64> excludeGroup = std::nullopt);
    static void type(MessageForwardScreen& screen, MessageForwardScreen::Tab tab, const QString& text);
    static void tap(MessageForwardScreen& screen, MessageForwardScreen::Tab tab, int row);
    static QList<qint64> listedIds(MessageForwardScreen& screen, MessageForwardScreen::Tab tab);
    // Distinct pages of the friends list the service answered: a page the client sent again after a dropped
    // connection is still one page.
    int friendPages() {
        // Putting the page numbers in a set drops repeats, so answers for pages 1, 2 and 2 count
        // as two. The count covers the current fixture only and starts over with each start().
        const QList<int> pages = m_fixture->service().knobs().pagesAnswered(QStringLiteral("/chat/my-friends"));
        return int(QSet<int>(pages.begin(), pages.end()).size());
    }

    // Members are destroyed in reverse order, so the store would go before the service and the
    // service before the directory. cleanup() keeps the same order by hand.
    std::unique_ptr<QTemporaryDir> m_documents;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
    std::unique_ptr<ChatStore> m_store;
};

// The language and the documents directory are overridden before the services and the store are
// created, so nothing built here starts from the machine's own settings. The service has to be
// running and Ann signed in before the store initialises, since the last check expects her rooms
// to be loaded already.
void MessageForwardScreenTest::start(int extraFriends, const QString& language) {
    AppLocalizations::setSystemLanguagesForTests(QStringList{language});
    m_documents = std::make_unique<QTemporaryDir>();
    setDocumentsDirectoryOverride(m_documents->path());
    AppComposition::installSessionServices();
    SignalRProvider::resetInstance();
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(world(extraFriends));
    QVERIFY(m_fixture->start());
    QVERIFY(m_fixture->signIn(QStringLiteral("ann")));
    m_store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
    runTask(m_store->ensureInitialized());
    QVERIFY(m_store->hasLoadedChatRooms());
}

// This also runs after a test that failed part way, so the store may never have been created. The
// store is disposed first, while the service is still up, then the connection is closed, and the
// service goes after that.
void MessageForwardScreenTest::cleanup() {
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    runTask(SignalRProvider::instance().disconnectSignalR());
    // Gives events left over from the disconnect 50 ms to be delivered before the provider
    // instance is dropped.
    pumpFor(50);
    SignalRProvider::resetInstance();
    m_fixture.reset();
    // The override is lifted before the next line deletes the temporary directory, so it never
    // points at a removed path.
    setDocumentsDirectoryOverride(QString());
    m_documents.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

// Opens a shown screen on the shared store and waits for the first page of friends. The screen
// gets a raw pointer to the store; callers hold the screen as a local, so it is gone before
// cleanup() disposes the store.
std::unique_ptr<MessageForwardScreen> MessageForwardScreenTest::page(std::optional<qint64> excludeFriend,
                                                                     std::optional<qint64> excludeGroup) {
    auto screen = std::make_unique<MessageForwardScreen>(m_store.get(), excludeFriend, excludeGroup);
    screen->resize(420, 640);
    screen->show();
    // QVERIFY returns without a value and so cannot be used in a function that returns one; a
    // warning is logged instead.
    if (!QTest::qWaitForWindowExposed(screen.get())) {
        qWarning("the page was not exposed");
    }
    const PagedController<PlayerinfoModel>& friends = m_store->friendsPagedController();
    // The wait looks at the store's friends, not at the rows on screen. With start(0) and Ben
    // excluded the tab lists nobody, yet Ben is in the store and the wait still ends. A timeout is
    // not reported here; the checks of the calling test show it.
    pumpUntil([&] { return !friends.isLoading() && !friends.items()->empty(); }, 5000);
    return screen;
}

// Replaces the query of a tab through real mouse and key events. The old text is selected and
// erased first, so passing an empty string just clears the query.
void MessageForwardScreenTest::type(MessageForwardScreen& screen, MessageForwardScreen::Tab tab,
                                    const QString& text) {
    screen.tabBar()->setCurrentIndex(tab);
    LocalSearchBar* search = screen.searchBar(tab);
    QTest::mouseClick(search->field(), Qt::LeftButton);
    search->field()->selectAll();
    QTest::keyClick(search->field(), Qt::Key_Backspace);
    QTest::keyClicks(search->field(), text);
}

// The row is an index into what the tab lists at that moment, so under a query row 0 is the first
// match. The click goes to the viewport, which is where a scroll area receives mouse events, and
// the row has to be scrolled into view.
void MessageForwardScreenTest::tap(MessageForwardScreen& screen, MessageForwardScreen::Tab tab, int row) {
    screen.tabBar()->setCurrentIndex(tab);
    ForwardTargetList* list = screen.list(tab);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(row).center());
}

// Returns the ids in row order, after exclusion and query. A group whose id is not a number
// appears as 0.
QList<qint64> MessageForwardScreenTest::listedIds(MessageForwardScreen& screen, MessageForwardScreen::Tab tab) {
    QList<qint64> out;
    for (const ForwardTargetList::Row& row : screen.list(tab)->rows()) {
        out << row.id;
    }
    return out;
}

void MessageForwardScreenTest::hints_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("extraFriends");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("hint");
    // Ben is the only friend here and is excluded by the test, so the tab is empty without a
    // query. The "zzz" rows have two friends to offer and are empty only because nothing matches.
    QTest::newRow("only the peer, en") << "en" << 0 << QString() << QStringLiteral("No friends");
    QTest::newRow("only the peer, zh") << "zh" << 0 << QString() << QStringLiteral("暂无好友");
    QTest::newRow("no match, en") << "en" << 2 << QStringLiteral("zzz") << QStringLiteral("No matching results");
    QTest::newRow("no match, zh") << "zh" << 2 << QStringLiteral("zzz") << QStringLiteral("无匹配结果");
}

void MessageForwardScreenTest::hints() {
    QFETCH(QString, language);
    QFETCH(int, extraFriends);
    QFETCH(QString, query);
    QFETCH(QString, hint);
    start(extraFriends, language);
    const auto screen = page(kBen);
    if (!query.isEmpty()) {
        type(*screen, MessageForwardScreen::friendsTab, query);
    }
    QCOMPARE(screen->emptyHint(MessageForwardScreen::friendsTab), hint);
    QVERIFY(!screen->list(MessageForwardScreen::friendsTab)->isVisible());
    // The groups tab answers the same way for its own query.
    type(*screen, MessageForwardScreen::groupsTab, QStringLiteral("zzz"));
    // Both seeded groups exist in every data row, so the hint here is the one for a failed search
    // even where the friends tab said there are no friends.
    QCOMPARE(screen->emptyHint(MessageForwardScreen::groupsTab),
             language == u"zh" ? QStringLiteral("无匹配结果") : QStringLiteral("No matching results"));
}

void MessageForwardScreenTest::excludesTheOpenRoom() {
    start(2);
    // Coming from the chat with Ben removes one friend and no group; coming from Hikers below
    // removes one group and leaves Ben on offer.
    const auto fromBen = page(kBen);
    QCOMPARE(listedIds(*fromBen, MessageForwardScreen::friendsTab), (QList<qint64>{kFirstExtra, kFirstExtra + 1}));
    QCOMPARE(listedIds(*fromBen, MessageForwardScreen::groupsTab).size(), 2);
    const auto fromHikers = page(std::nullopt, kHikersId);
    QVERIFY(listedIds(*fromHikers, MessageForwardScreen::friendsTab).contains(kBen));
    QCOMPARE(listedIds(*fromHikers, MessageForwardScreen::groupsTab), QList<qint64>{kBensGroupId});
}

void MessageForwardScreenTest::confirmCountsEveryChoice() {
    start(2);
    const auto screen = page(kBen);
    QPushButton* done = screen->doneButton();
    QCOMPARE(done->text(), QStringLiteral("Done (0)"));
    QVERIFY(!done->isEnabled());
    // Row 1 is tapped before row 0 so that the order of choosing differs from the order of
    // listing; the result below must be 1001, then 1000.
    tap(*screen, MessageForwardScreen::friendsTab, 1);
    tap(*screen, MessageForwardScreen::friendsTab, 0);
    // The order of the groups is not assumed, so the id in row 0 is read before it is tapped.
    const qint64 firstGroup = listedIds(*screen, MessageForwardScreen::groupsTab).value(0);
    tap(*screen, MessageForwardScreen::groupsTab, 0);
    // Two friends and one group make three: the button counts both tabs together.
    QCOMPARE(done->text(), QStringLiteral("Done (3)"));
    QVERIFY(done->isEnabled());
    // A choice hidden by a query still counts and goes with the result.
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f1001"));
    QCOMPARE(listedIds(*screen, MessageForwardScreen::friendsTab), QList<qint64>{kFirstExtra + 1});
    QCOMPARE(done->text(), QStringLiteral("Done (3)"));
    screen->tabBar()->setCurrentIndex(MessageForwardScreen::groupsTab);
    saveTestScreenshot(screen->grab(), QStringLiteral("forward_groups"));
    screen->tabBar()->setCurrentIndex(MessageForwardScreen::friendsTab);
    saveTestScreenshot(screen->grab(), QStringLiteral("forward_friends_query"));

    std::optional<MessageForwardSelection> result;
    // Sender and receiver live in the same thread, so the lambda runs during the click and the
    // result can be checked right after it.
    connect(screen.get(), &MessageForwardScreen::confirmed, this,
            [&result](const MessageForwardSelection& selection) { result = selection; });
    QTest::mouseClick(done, Qt::LeftButton);
    QVERIFY(result);
    QCOMPARE(result->friendIds, (QList<qint64>{kFirstExtra + 1, kFirstExtra}));
    QCOMPARE(result->groupIds, QList<qint64>{firstGroup});
}

void MessageForwardScreenTest::selectAllFriendsLoadsEveryPage() {
    // 46 friends: three pages of 20.
    start(45);
    const auto screen = page(kBen);
    QCOMPARE(friendPages(), 1);
    // Page 1 holds ben, who is not offered.
    QCOMPARE(listedIds(*screen, MessageForwardScreen::friendsTab).size(), 19);
    // One friend chosen under a query stays chosen by the select-all and goes with the clear.
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f1003"));
    tap(*screen, MessageForwardScreen::friendsTab, 0);
    type(*screen, MessageForwardScreen::friendsTab, QString());
    QPushButton* selectAll = screen->selectAllButton(MessageForwardScreen::friendsTab);
    QCOMPARE(selectAll->text(), QStringLiteral("Select all"));
    QTest::mouseClick(selectAll, Qt::LeftButton);
    // The click returns while the remaining pages are still outstanding, since their replies need
    // the event loop. This is the moment to catch the loading state.
    QVERIFY(screen->isSelectingAllFriends());
    saveTestScreenshot(screen->grab(), QStringLiteral("forward_select_all_loading"));
    QVERIFY(pumpUntil([&] { return !screen->isSelectingAllFriends(); }, 15000));
    QCOMPARE(friendPages(), 3);
    // 46 friends less Ben make 45; f1003, chosen beforehand, is not counted twice.
    QCOMPARE(screen->chosenFriendIds().size(), 45);
    QVERIFY(!screen->chosenFriendIds().contains(kBen));
    QCOMPARE(screen->doneButton()->text(), QStringLiteral("Done (45)"));
    QCOMPARE(selectAll->text(), QStringLiteral("Deselect all"));
    saveTestScreenshot(screen->grab(), QStringLiteral("forward_friends_all"));
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QVERIFY(screen->chosenFriendIds().isEmpty());
    QCOMPARE(selectAll->text(), QStringLiteral("Select all"));
}

void MessageForwardScreenTest::selectAllWithQuery() {
    start(45);
    const auto screen = page(kBen);
    // Only friends of the loaded first page match; the unloaded pages are not fetched.
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f101"));
    const QList<qint64> listed = listedIds(*screen, MessageForwardScreen::friendsTab);
    QVERIFY(listed.size() >= 5);
    for (const qint64 id : listed) {
        QVERIFY(QString::number(id).startsWith(QStringLiteral("101")));
    }
    tap(*screen, MessageForwardScreen::friendsTab, 0);
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f1000"));
    tap(*screen, MessageForwardScreen::friendsTab, 0);
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f101"));
    QPushButton* selectAll = screen->selectAllButton(MessageForwardScreen::friendsTab);
    QTest::mouseClick(selectAll, Qt::LeftButton);
    // The extra one is f1000, chosen under another query. The f101 friend tapped earlier is among
    // the listed ones and adds nothing.
    QCOMPARE(screen->chosenFriendIds().size(), listed.size() + 1);
    QCOMPARE(friendPages(), 1);
    QCOMPARE(selectAll->text(), QStringLiteral("Deselect all"));
    // Pressed again: only the listed ones go.
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QCOMPARE(screen->chosenFriendIds(), QList<qint64>{kFirstExtra});
}

void MessageForwardScreenTest::selectAllStopsWhenAPageFails() {
    start(45);
    const auto screen = page(kBen);
    // The failure is set only after page() has loaded the first page, so it hits the pages that
    // select-all asks for.
    m_fixture->service().knobs().forceStatus(testkit::LocalServiceFixture::route(QStringLiteral("/chat/my-friends")),
                                             500);
    QTest::mouseClick(screen->selectAllButton(MessageForwardScreen::friendsTab), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return !screen->isSelectingAllFriends(); }, 15000));
    // Not even the 19 friends already loaded are chosen: a select-all that cannot finish leaves
    // the selection as it was. The button goes back to its first state and can be pressed again.
    QVERIFY(screen->chosenFriendIds().isEmpty());
    QCOMPARE(screen->selectAllButton(MessageForwardScreen::friendsTab)->text(), QStringLiteral("Select all"));
    QVERIFY(screen->selectAllButton(MessageForwardScreen::friendsTab)->isEnabled());
}

void MessageForwardScreenTest::groupWithoutNumericIdKeepsSelectAll() {
    start(0);
    ChatRoom odd;
    odd.id = QStringLiteral("g-odd");
    odd.type = ChatType::group;
    odd.name = QStringLiteral("Odd one");
    // The room is added before the page opens, giving three rows: the two seeded groups and this
    // one, whose id "g-odd" has no numeric form.
    m_store->upsertRoom(odd);
    const auto screen = page(kBen);
    QCOMPARE(listedIds(*screen, MessageForwardScreen::groupsTab).size(), 3);
    QPushButton* selectAll = screen->selectAllButton(MessageForwardScreen::groupsTab);
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QCOMPARE(screen->chosenGroupIds().size(), 2);
    // One listed row stays unchosen, so the label does not change, and a second press selects
    // again instead of clearing: the count stays at two.
    QCOMPARE(selectAll->text(), QStringLiteral("Select all"));
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QCOMPARE(screen->chosenGroupIds().size(), 2);
    // Id 0 marks the row without a numeric id. Tapping it must change nothing.
    const int oddRow = int(listedIds(*screen, MessageForwardScreen::groupsTab).indexOf(0));
    tap(*screen, MessageForwardScreen::groupsTab, oddRow);
    QCOMPARE(screen->chosenGroupIds().size(), 2);
    // Filtered to numeric groups only, the bar can clear them.
    type(*screen, MessageForwardScreen::groupsTab, QStringLiteral("group"));
    // "group" matches "Ben's group" but neither "Hikers" nor "Odd one". Every listed row is now
    // chosen, so the button offers to clear; it removes 101 and leaves the hidden 100.
    QCOMPARE(selectAll->text(), QStringLiteral("Deselect all"));
    QTest::mouseClick(selectAll, Qt::LeftButton);
    QCOMPARE(screen->chosenGroupIds(), QList<qint64>{kHikersId});
}

void MessageForwardScreenTest::scrollingLoadsMoreOnlyWithoutQuery() {
    start(45);
    const auto screen = page(kBen);
    ForwardTargetList* list = screen->list(MessageForwardScreen::friendsTab);
    QCOMPARE(list->footer(), ForwardTargetList::Footer::blank);
    QScrollBar* bar = list->verticalScrollBar();
    // Makes sure the list is long enough for the next step: the position 20 above the threshold is
    // then still more than 30 away from the top.
    QVERIFY(bar->maximum() > MessageForwardScreen::loadMoreDistance + 50);

    // Not near the end: nothing.
    bar->setValue(bar->maximum() - MessageForwardScreen::loadMoreDistance - 20);
    drainEvents();
    QCOMPARE(friendPages(), 1);

    // A query: never.
    type(*screen, MessageForwardScreen::friendsTab, QStringLiteral("f10"));
    QCOMPARE(list->footer(), ForwardTargetList::Footer::none);
    bar->setValue(bar->maximum());
    drainEvents();
    QCOMPARE(friendPages(), 1);

    type(*screen, MessageForwardScreen::friendsTab, QString());
    // Ten inside the threshold is enough; the bar need not reach the very end.
    bar->setValue(bar->maximum() - MessageForwardScreen::loadMoreDistance + 10);
    QVERIFY(pumpUntil([&] { return friendPages() == 2; }, 5000));
    // The service may have answered before the screen lists the new rows, hence a second wait. Two
    // pages of 20 less Ben make 39.
    QVERIFY(pumpUntil([&] { return listedIds(*screen, MessageForwardScreen::friendsTab).size() == 39; }, 5000));
}

PELORA_TEST_MAIN(MessageForwardScreenTest)
#include "message_forward_screen_test.moc"

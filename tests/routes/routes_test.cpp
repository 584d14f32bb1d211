// The route table on the router: which page each address opens and in which navigator, the stacks the
// tab branches keep, pushing and popping, and opening a direct chat by window width.

#include "main/test_registry.h"
#include "paths/app_routes.h"
#include "paths/direct_chat_navigation.h"
#include "routes/chat_placeholder_panel.h"
#include "screens/live/live_room_screen.h"
#include "screens/login_screen.h"
#include "screens/register_screen.h"
#include "screens/welcome_screen.h"
#include "state/app_context.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "ui_platform/router/navigation_shell.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/not_found_page.h"
#include "ui_platform/router/route_matcher.h"
#include "ui_platform/router/router.h"
#include "widgets/custom_title_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

// Moves the application's router with go, push, pop and goBranch, and reads back the location, the
// navigators on show and the widgets in them. init() creates a router over the one AppContext that
// the test object holds; cleanup() deletes it and flushes the deferred deletes, so pages of one
// test do not reach the next. Most checks read the last visible navigator, which holds the page on
// top: a tab branch, the frame's shellNav or the rootNav around them. Removed pages go through
// deleteLater, so a test that expects one destroyed sends the deferred deletes first.
class RoutesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startsAtWelcomeInsideTheFrame();
    void addressOpensPage_data();
    void addressOpensPage();
    void integerParameter_data();
    void integerParameter();
    void liveRoomCoversTheFrameAndPopsBackToTheLiveTab();
    void branchKeepsItsStackAcrossTabSwitches();
    void leavingTheTabShellDiscardsItsStacks();
    void conversationPagesAreKeyedByTheirIdentity();
    void chatProfileFollowsTheWindowWidth_data();
    void chatProfileFollowsTheWindowWidth();
    void pushHandsBackThePoppedValue();
    void pushedPageHasAWayBack_data();
    void pushedPageHasAWayBack();
    void openDirectChat_data();
    void openDirectChat();
    void pathBuilders();

private:
    Router* router() const { return m_router; }
    // The last visible navigator is the one nearest the user, so this gives the page itself and
    // not the shell page that holds its navigator.
    QWidget* topWidget() const { return m_router->visibleNavigators().last()->topWidget(); }
    QString topNavigatorKey() const { return m_router->visibleNavigators().last()->key(); }
    // Pending events are run at once, so the layout has taken in the new width before a test goes
    // on.
    void resizeWindow(int width) {
        m_router->view()->resize(width, 800);
        QCoreApplication::processEvents();
    }

    // Outlives the routers that init() makes from its address, as cleanup() deletes the router
    // after each test.
    AppContext m_context;
    // Owned by this object: made in init(), deleted and set to null in cleanup().
    Router* m_router = nullptr;
};

namespace {

// The widget with that object name at or inside `page`: screens are named after their class.
QWidget* findScreen(QWidget* page, const QString& name) {
    // A null page gives null, so a caller can pass topWidget() unchecked and test the result
    // alone.
    if (!page) {
        return nullptr;
    }
    // findChild() looks at descendants alone, so the page itself has to be compared first.
    if (page->objectName() == name) {
        return page;
    }
    return page->findChild<QWidget*>(name);
}

// The text of the named line edit. A missing field gives a marker and not an empty string, so the
// check for an empty password cannot pass just because the field is absent.
QString fieldText(QWidget* page, const char* name) {
    auto* edit = page->findChild<QLineEdit*>(QString::fromLatin1(name));
    return edit ? edit->text() : QStringLiteral("<no field>");
}

// The property of that name of a built screen.
QString argumentOf(QWidget* screen, const QString& name) {
    // Read through the property system, so the test needs no header of the screen. An unknown
    // property gives an invalid QVariant and thus "<missing>", which stays distinct from the
    // "(none)" that a host room reports as its id.
    const QVariant value = screen->property(name.toUtf8().constData());
    return value.isValid() ? value.toString() : QStringLiteral("<missing>");
}

// The application's look in the light or the dark preset, as the root view applies it.
// The title bar on screen in `window`, if one shows.
CustomTitleBar* visibleTitleBar(QWidget* window) {
    // Several bars can exist at once, as a page on the root navigator brings its own besides the
    // frame's. isVisible() is also false when an ancestor is hidden, which rules out bars on
    // hidden pages.
    for (CustomTitleBar* bar : window->findChildren<CustomTitleBar*>()) {
        if (bar->isVisible()) {
            return bar;
        }
    }
    return nullptr;
}

// The widget's rectangle in the window's coordinates. mapTo() needs `window` to be an ancestor of
// `widget`.
QRect areaIn(QWidget* widget, QWidget* window) {
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

// The visible back arrow of a page (a profile's close button), if it has one.
QAbstractButton* backButtonOf(QWidget* page) {
    // The arrow has no common object name across the screens, so four names count. An arrow that
    // is built but hidden is passed over and the search goes on to the next button.
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        const QString name = button->objectName();
        if ((name == u"pageBack" || name == u"backButton" || name == u"profileClose" ||
             name == u"chatDetailBack") &&
            button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

void RoutesTest::init() {
    m_router = AppRoutes::createRouter(&m_context);
    // 1000 is above the 600 limit, so tests that set no width of their own run in the wide layout.
    // The size is set before show(), so the view first appears with it.
    resizeWindow(1000);
    m_router->view()->show();
}

// Runs after each test function and after each data row, so a row cannot inherit stacks from the
// one before. The deferred deletes are sent by hand, because deleteLater() otherwise waits for an
// event loop that may not run before the next init().
void RoutesTest::cleanup() {
    delete m_router;
    m_router = nullptr;
    // Pages leave with deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void RoutesTest::startsAtWelcomeInsideTheFrame() {
    // createRouter() also registers the router as the application's own, which the widget form of
    // openDirectChat() relies on.
    QCOMPARE(AppRoutes::router(), router());
    QCOMPARE(router()->currentLocation(), QStringLiteral("/welcome"));
    QCOMPARE(topNavigatorKey(), QStringLiteral("shellNav"));
    QVERIFY(qobject_cast<WelcomeScreen*>(topWidget()));
    // The frame shell's page on the root navigator carries the window frame with its title bar.
    Navigator* root = router()->navigator(QStringLiteral("rootNav"));
    QCOMPARE(root->depth(), 1);
    QVERIFY(root->topWidget()->findChild<CustomTitleBar*>());
    // No tab shell before the first tab address, and nothing to pop.
    QVERIFY(!router()->navigationShell());
    QVERIFY(!router()->canPop());
    // A pop with nothing to pop leaves the location as it is.
    router()->pop();
    QCOMPARE(router()->currentLocation(), QStringLiteral("/welcome"));
}

// `navigator` is the key of the topmost visible navigator and `depth` the number of pages on it,
// the shown one included. `argument` names a property of the screen and `value` its text; a row
// with an empty `argument` checks no property.
void RoutesTest::addressOpensPage_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("navigator");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("value");

    const QString none;
    QTest::newRow("root") << "/"
                          << "chatBranchNav"
                          << "chatPlaceholder" << 1 << none << none;
    QTest::newRow("chat") << "/chat"
                          << "chatBranchNav"
                          << "chatPlaceholder" << 1 << none << none;
    // A fixed segment wins over the room parameter: read as a room, this address would open
    // ChatDetailScreen.
    QTest::newRow("scanner, not a room") << "/chat/scan-join-group"
                                         << "chatBranchNav"
                                         << "ScanQrPage" << 1 << none << none;
    QTest::newRow("create group without community") << "/chat/create-group"
                                                    << "chatBranchNav"
                                                    << "CreateGroupScreen" << 1 << "communityId"
                                                    << "0";
    // This row and the next open the same address. The room id is trimmed to 42, while the
    // conversation key keeps the blanks and so stays apart from the key of a plain /chat/42.
    QTest::newRow("room with blanks") << "/chat/ 42 "
                                      << "chatBranchNav"
                                      << "ChatDetailScreen" << 1 << "roomId"
                                      << "42";
    QTest::newRow("room key keeps blanks") << "/chat/ 42 "
                                           << "chatBranchNav"
                                           << "ChatDetailScreen" << 1 << "conversationKey"
                                           << " 42 ";
    QTest::newRow("group chat keyed group-") << "/group-chat/42"
                                             << "rootNav"
                                             << "ChatDetailScreen" << 1 << "conversationKey"
                                             << "group-42";
    QTest::newRow("group chat type") << "/group-chat/42"
                                     << "rootNav"
                                     << "ChatDetailScreen" << 1 << "chatType"
                                     << "group";
    QTest::newRow("direct chat is full-window") << "/direct-chat/7"
                                                << "rootNav"
                                                << "ChatDetailScreen" << 1 << "chatType"
                                                << "direct";
    // Inside the chat tab the path does not tell the kind of a chat, so it comes from the type
    // query. Without the query the kind is none, as the row after next shows.
    QTest::newRow("room of the list, direct") << "/chat/7?type=direct"
                                              << "chatBranchNav"
                                              << "ChatDetailScreen" << 1 << "chatType"
                                              << "direct";
    QTest::newRow("room of the list, group") << "/chat/7?type=group"
                                             << "chatBranchNav"
                                             << "ChatDetailScreen" << 1 << "chatType"
                                             << "group";
    QTest::newRow("room without a kind") << "/chat/7"
                                         << "chatBranchNav"
                                         << "ChatDetailScreen" << 1 << "chatType"
                                         << "none";
    // Depth 2 because the community list lies beneath. As with the scanner, the fixed word is
    // matched before an id.
    QTest::newRow("community create, not an id") << "/community/create"
                                                 << "communityBranchNav"
                                                 << "CreateCommunityScreen" << 2 << none << none;
    QTest::newRow("community home over the list") << "/community/12"
                                                  << "communityBranchNav"
                                                  << "CommunityHomeScreen" << 2 << "communityId"
                                                  << "12";
    // The stack is list, home and edit, hence 3. The address alone carries no details of the
    // community, so the page on top shows the home screen in place of an edit form.
    QTest::newRow("edit without details shows the home") << "/community/12/edit"
                                                         << "communityBranchNav"
                                                         << "CommunityHomeScreen" << 3 << "communityId"
                                                         << "12";
    QTest::newRow("sub-group creation") << "/community/12/create-sub-group"
                                        << "communityBranchNav"
                                        << "CreateGroupScreen" << 3 << "communityId"
                                        << "12";
    // Depth 2 on the root: the frame shell's page lies beneath and the room above it. Apart from
    // the two live rooms, the root pages in this table stand alone at depth 1.
    QTest::newRow("live room covers the frame") << "/live/room/5"
                                                << "rootNav"
                                                << "LiveRoomScreen" << 2 << "roomId"
                                                << "5";
    QTest::newRow("host room has no id") << "/live/host"
                                         << "rootNav"
                                         << "LiveRoomScreen" << 2 << "roomId"
                                         << "(none)";
    // With no post handed over, the screen still takes the id from the address; a new post, in the
    // next row, has id 0.
    QTest::newRow("compose an edit without post") << "/square/compose/9"
                                                  << "squareBranchNav"
                                                  << "SquareComposeScreen" << 2 << "postId"
                                                  << "9";
    QTest::newRow("compose new") << "/square/compose"
                                 << "squareBranchNav"
                                 << "SquareComposeScreen" << 2 << "postId"
                                 << "0";
    QTest::newRow("call peer") << "/calls/peer/7"
                               << "callsBranchNav"
                               << "CallPeerDetailScreen" << 2 << "peerUserId"
                               << "7";
    QTest::newRow("account page in its tab") << "/account/settings"
                                             << "accountBranchNav"
                                             << "SettingsScreen" << 2 << none << none;
    // The path begins with /account, yet the page opens on the root navigator and not in the
    // account tab: the prefix does not decide the navigator.
    QTest::newRow("privacy policy on the root") << "/account/privacy-policy"
                                                << "rootNav"
                                                << "PrivacyPolicyScreen" << 1 << none << none;
    QTest::newRow("profile with query") << "/user/8?scene=group&groupId=3"
                                        << "rootNav"
                                        << "UserProfileScreen" << 1 << "query"
                                        << "scene=group&groupId=3";
    QTest::newRow("group admins") << "/group/3/admins"
                                  << "rootNav"
                                  << "GroupAdminListScreen" << 1 << "groupId"
                                  << "3";
    // The same screen as /account/settings, but in the frame's own navigator and with nothing
    // beneath it.
    QTest::newRow("settings from sign-in") << "/settings"
                                           << "shellNav"
                                           << "SettingsScreen" << 1 << none << none;
    // The slash is ignored when the route is matched but kept in currentLocation(), which the test
    // compares with the address as given.
    QTest::newRow("trailing slash") << "/community/12/"
                                    << "communityBranchNav"
                                    << "CommunityHomeScreen" << 2 << "communityId"
                                    << "12";
    QTest::newRow("unknown address") << "/nowhere"
                                     << "rootNav"
                                     << "notFoundPage" << 1 << none << none;
    // A known prefix does not help: without a route for the whole address, the not-found page
    // stands alone on the root, and the community page that would match the first part is not
    // shown.
    QTest::newRow("unknown under a tab") << "/community/12/unknown"
                                         << "rootNav"
                                         << "notFoundPage" << 1 << none << none;
}

// Each address lands on its screen, with its arguments, in its navigator, over the pages below it.
void RoutesTest::addressOpensPage() {
    QFETCH(QString, location);
    QFETCH(QString, navigator);
    QFETCH(QString, screen);
    QFETCH(int, depth);
    QFETCH(QString, argument);
    QFETCH(QString, value);

    // A go replaces the location: a root-level page stands alone on the root navigator, with its own
    // window frame.
    router()->go(QStringLiteral("/chat"));
    // The go to /chat has built the tab shell by now, so a row with depth 1 also shows that no
    // page of /chat is left beneath the new one in its navigator.
    router()->go(location);
    // The not-found page opens on the root as well but is left out of the title bar check.
    if (navigator == u"rootNav" && screen != u"notFoundPage") {
        QVERIFY(topWidget()->findChild<CustomTitleBar*>());
    }
    QCOMPARE(topNavigatorKey(), navigator);
    QCOMPARE(router()->visibleNavigators().last()->depth(), depth);
    QWidget* found = findScreen(topWidget(), screen);
    QVERIFY2(found, qPrintable(screen));
    if (!argument.isEmpty()) {
        QCOMPARE(argumentOf(found, argument), value);
    }
    // The location is kept exactly as given, with its blanks, query and trailing slash.
    QCOMPARE(router()->currentLocation(), location);
}

// Covers both fates of a bad id: most routes refuse it and show the not-found page, while the live
// room falls back to 0. Rows for the not-found page leave `id` empty, because the test compares
// the address there instead.
void RoutesTest::integerParameter_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("id");

    // A live room's id that is no number is room 0, still a viewer's room, whose entry the service refuses.
    QTest::newRow("letters in a live room") << "/live/room/abc"
                                            << "LiveRoomScreen"
                                            << "0";
    QTest::newRow("letters under a community") << "/community/abc/create-sub-group"
                                               << "notFoundPage" << QString();
    QTest::newRow("zero live room") << "/live/room/0"
                                    << "LiveRoomScreen"
                                    << "0";
    QTest::newRow("zero") << "/community/0"
                          << "notFoundPage" << QString();
    QTest::newRow("negative") << "/community/-4"
                              << "notFoundPage" << QString();
    // The sign alone is what is refused here: an ordinary integer parse would take +4 as 4.
    QTest::newRow("sign") << "/calls/peer/+4"
                          << "notFoundPage" << QString();
    QTest::newRow("trailing letters") << "/square/post/9x"
                                      << "notFoundPage" << QString();
    // The number exceeds 9223372036854775807, the largest signed 64-bit value. It has to be
    // refused, not wrapped or cut to some other group's id.
    QTest::newRow("beyond 64 bits") << "/group/99999999999999999999/admins"
                                    << "notFoundPage" << QString();
    // The id is read as a number and not kept as text, so 007 is room 7.
    QTest::newRow("leading zeros") << "/live/room/007"
                                   << "LiveRoomScreen"
                                   << "7";
    // The upper bound itself still passes and comes back unchanged.
    QTest::newRow("largest") << "/square/post/9223372036854775807"
                             << "SquarePostDetailScreen"
                             << "9223372036854775807";
}

// Malformed and non-positive ids show the not-found page instead of opening id 0; a live room opens room 0.
void RoutesTest::integerParameter() {
    QFETCH(QString, location);
    QFETCH(QString, screen);
    QFETCH(QString, id);

    router()->go(location);
    QWidget* found = findScreen(topWidget(), screen);
    QVERIFY2(found, qPrintable(screen));
    // The not-found page has no id to compare, but it keeps the address that failed.
    if (auto* notFound = qobject_cast<NotFoundPage*>(found)) {
        QCOMPARE(notFound->location(), location);
    } else {
        // A built screen shows its id as a property.
        const char* property = qobject_cast<LiveRoomScreen*>(found) ? "roomId" : "postId";
        QCOMPARE(found->property(property).toString(), id);
        // The screen also serves /live/host. An id of 0 must not be taken for that mode, so a
        // viewer's room is checked for it.
        if (auto* room = qobject_cast<LiveRoomScreen*>(found)) {
            QVERIFY(!room->isHostMode());
        }
    }
}

void RoutesTest::liveRoomCoversTheFrameAndPopsBackToTheLiveTab() {
    router()->go(QStringLiteral("/live/room/5"));
    Navigator* root = router()->navigator(QStringLiteral("rootNav"));
    // One page for the frame shell and one for the room. Going straight to the room also builds
    // the live tab beneath it, which the pop below uncovers.
    QCOMPARE(root->depth(), 2);
    // The room is the root's shown page, over the frame shell; on the desktop it keeps a title bar of its
    // own, so the window can still be moved and closed.
    QVERIFY(findScreen(root->currentWidget(), QStringLiteral("LiveRoomScreen")));
    QVERIFY(root->currentWidget()->findChild<CustomTitleBar*>());
    QVERIFY(router()->canPop());

    router()->pop();
    QCOMPARE(root->depth(), 1);
    QVERIFY(root->currentWidget()->findChild<CustomTitleBar*>());
    // Branches go by index: 2 is live, and the next test uses 0 for calls, 3 for community and 4
    // for square. A change of the tab order has to be carried into these numbers.
    QCOMPARE(router()->navigationShell()->currentBranchIndex(), 2);
    QCOMPARE(topNavigatorKey(), QStringLiteral("liveBranchNav"));
    QVERIFY(findScreen(topWidget(), QStringLiteral("LivePlazaScreen")));
    // The location follows the pop, though no go in this test named /live.
    QCOMPARE(router()->currentLocation(), QStringLiteral("/live"));
}

void RoutesTest::branchKeepsItsStackAcrossTabSwitches() {
    router()->go(QStringLiteral("/community/12"));
    NavigationShell* shell = router()->navigationShell();
    QVERIFY(shell);
    // A QPointer turns null when its page is deleted, so the comparisons below fail for a page
    // that was thrown away and built again.
    QPointer<QWidget> home = topWidget();
    QVERIFY(findScreen(home, QStringLiteral("CommunityHomeScreen")));
    // Branches are built on their first visit only.
    QVERIFY(!shell->branchNavigator(0));
    QVERIFY(!shell->branchNavigator(4));

    // Another tab, by address and by tab switch, then back by tab switch.
    router()->go(QStringLiteral("/square/mine"));
    QCOMPARE(shell->currentBranchIndex(), 4);
    // The calls tab has not been visited yet, so the switch opens its first page.
    shell->goBranch(0);
    QCOMPARE(router()->currentLocation(), QStringLiteral("/calls"));
    QVERIFY(findScreen(topWidget(), QStringLiteral("CallsScreen")));
    shell->goBranch(3);

    QCOMPARE(shell->currentBranchIndex(), 3);
    QCOMPARE(router()->currentLocation(), QStringLiteral("/community/12"));
    QCOMPARE(shell->branchNavigator(3)->depth(), 2);
    // The very same widget and not an equal one, so whatever state the page held is still there.
    QCOMPARE(topWidget(), home.data());
    saveTestScreenshot(router()->view()->grab(), QStringLiteral("routes_community"));
    // The square branch kept its page as well.
    shell->goBranch(4);
    QCOMPARE(router()->currentLocation(), QStringLiteral("/square/mine"));
    QCOMPARE(shell->branchNavigator(4)->depth(), 2);

    // Going deeper keeps the pages already on the stack; going up drops only the ones above.
    router()->go(QStringLiteral("/community/12/edit"));
    Navigator* community = shell->branchNavigator(3);
    QCOMPARE(community->depth(), 3);
    // Index 1 is the home page, between the list at 0 and the edit page at 2. It is the widget
    // from the start of the test, so going deeper did not rebuild it.
    QCOMPARE(community->pages()[1].widget.data(), home.data());
    router()->go(QStringLiteral("/community/12"));
    QCOMPARE(community->depth(), 2);
    QCOMPARE(topWidget(), home.data());
}

void RoutesTest::leavingTheTabShellDiscardsItsStacks() {
    router()->go(QStringLiteral("/community/12"));
    // The router lets go of the shell at once, while the object itself may live until its deferred
    // delete is sent. The QPointer lets the test check both moments.
    QPointer<NavigationShell> shell = router()->navigationShell();
    AppRoutes::TextMap extra{{QStringLiteral("username"), QStringLiteral("alice")}};
    router()->go(QStringLiteral("/login"), extra);

    QCOMPARE(topNavigatorKey(), QStringLiteral("shellNav"));
    QPointer<LoginScreen> login = qobject_cast<LoginScreen*>(topWidget());
    QVERIFY(login);
    QCOMPARE(fieldText(login, "usernameField"), QStringLiteral("alice"));
    // The extra held a username alone, so the password field is present but empty.
    QCOMPARE(fieldText(login, "passwordField"), QString());
    QVERIFY(!router()->navigationShell());
    QVERIFY(!router()->navigator(QStringLiteral("communityBranchNav")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shell.isNull());

    // Registration stacked over the sign-in page hands the new account back: the same sign-in page
    // takes the new name and password, the registration page goes.
    TaskProbe<QVariant> registration(router()->push(
        QStringLiteral("/register"), AppRoutes::TextMap{{QStringLiteral("username"), std::nullopt}}));
    QVERIFY(qobject_cast<RegisterScreen*>(topWidget()));
    // The address is already on the stack, beneath the pushed page. The go therefore drops what
    // lies above it, keeps the sign-in page and hands it the new extra; a rebuilt page would fail
    // the pointer comparison.
    router()->go(QStringLiteral("/login"),
                 AppRoutes::TextMap{{QStringLiteral("username"), QStringLiteral("bob")},
                                    {QStringLiteral("password"), QStringLiteral("pw 1")}});
    QCOMPARE(topWidget(), login.data());
    QCOMPARE(fieldText(login, "usernameField"), QStringLiteral("bob"));
    QCOMPARE(fieldText(login, "passwordField"), QStringLiteral("pw 1"));

    // A later visit starts the branch afresh.
    router()->go(QStringLiteral("/community"));
    // The branch stood at 2 before the visit to /login. Depth 1 means the list alone, without the
    // home page of community 12.
    QCOMPARE(router()->navigationShell()->branchNavigator(3)->depth(), 1);
}

void RoutesTest::conversationPagesAreKeyedByTheirIdentity() {
    router()->go(QStringLiteral("/chat/42"));
    QPointer<QWidget> first = topWidget();
    router()->go(QStringLiteral("/chat/42"));
    // A go to the address already shown keeps its page and does not build a second one.
    QCOMPARE(topWidget(), first.data());

    // The same room with blanks is another conversation page, for the same trimmed room.
    router()->go(QStringLiteral("/chat/ 42 "));
    // Compared before the deferred deletes are sent: while the first page still occupies its
    // memory, the new one cannot happen to get the same pointer value.
    QVERIFY(topWidget() != first.data());
    QCOMPARE(
        argumentOf(findScreen(topWidget(), QStringLiteral("ChatDetailScreen")), QStringLiteral("roomId")),
        QStringLiteral("42"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
}

// 600 is the first wide width. Below it the profile is a page of its own with the standard
// transition; from 600 on it shows beside the chat list, without a transition.
void RoutesTest::chatProfileFollowsTheWindowWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("besideTheList");
    QTest::addColumn<int>("kind");

    QTest::newRow("599") << 599 << false << int(PageKind::standard);
    QTest::newRow("600") << 600 << true << int(PageKind::noTransition);
}

void RoutesTest::chatProfileFollowsTheWindowWidth() {
    QFETCH(int, width);
    QFETCH(bool, besideTheList);
    QFETCH(int, kind);

    // Set before the go, so the page is built for this width from the start.
    resizeWindow(width);
    router()->go(QStringLiteral("/chat/user/7?scene=search"));
    QWidget* page = topWidget();
    QVERIFY(findScreen(page, QStringLiteral("UserProfileScreen")));
    // The chat shell stands around the profile in the wide layout alone, so its presence inside
    // the page tells the two layouts apart.
    QCOMPARE(findScreen(page, QStringLiteral("ChatShellScreen")) != nullptr, besideTheList);
    QCOMPARE(int(router()->visibleNavigators().last()->top()->kind), kind);
    QCOMPARE(argumentOf(findScreen(page, QStringLiteral("UserProfileScreen")), QStringLiteral("userId")),
             QStringLiteral("7"));
}

void RoutesTest::pushHandsBackThePoppedValue() {
    router()->go(QStringLiteral("/chat"));
    // push() returns a task that completes when the pushed page leaves. The probe holds that task
    // while the page is open, and the argument of pop() comes out as its result.
    TaskProbe<QVariant> popped(router()->push(QStringLiteral("/chat/invite-friend")));
    QCOMPARE(router()->navigator(QStringLiteral("chatBranchNav"))->depth(), 2);
    QVERIFY(findScreen(topWidget(), QStringLiteral("InviteFriendScreen")));
    router()->pop(QVariant(42));
    QVERIFY(popped.waitDone(2000));
    QCOMPARE(popped.value(), QVariant(42));
    QCOMPARE(router()->currentLocation(), QStringLiteral("/chat"));

    // A pushed page that leaves by a go completes its pusher with nothing.
    TaskProbe<QVariant> replaced(router()->push(QStringLiteral("/live/room/3")));
    QCOMPARE(topNavigatorKey(), QStringLiteral("rootNav"));
    router()->go(QStringLiteral("/square"));
    QVERIFY(replaced.waitDone(2000));
    // An invalid QVariant stands for a page that left without an answer. The task still has to
    // complete, or whoever awaits the push would wait for good.
    QVERIFY(!replaced.value().isValid());

    // Pushing an unknown address shows the not-found page, which pops like any page.
    TaskProbe<QVariant> unknown(router()->push(QStringLiteral("/nowhere")));
    QVERIFY(qobject_cast<NotFoundPage*>(topWidget()));
    router()->pop(QStringLiteral("back"));
    QVERIFY(unknown.waitDone(2000));
    QCOMPARE(router()->currentLocation(), QStringLiteral("/square"));
}

// Twenty pages, each with the page it is pushed from. A page with an arrow gives 8 rows: two
// widths by three ways in the light theme, plus the arrow in the dark theme at both widths. A live
// room gives 4, as its arrow rows drop out. That is 18 times 8 plus 2 times 4, or 152 rows.
void RoutesTest::pushedPageHasAWayBack_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");

    const QList<std::pair<const char*, const char*>> pages{
        {"/chat", "/chat/create-group"},
        {"/chat", "/chat/scan-join-group"},
        {"/chat", "/chat/invite-friend"},
        {"/chat", "/chat/labels/manage"},
        {"/community", "/community/create"},
        {"/community", "/community/12"},
        {"/community/12", "/community/12/link-sub-group"},
        {"/community/12", "/community/12/create-sub-group"},
        {"/community/12", "/group-chat/42"},
        {"/live", "/live/room/5"},
        {"/live", "/live/host"},
        {"/live", "/live/earnings"},
        {"/live", "/live/leaderboard"},
        {"/live", "/live/wealth"},
        {"/calls", "/calls/peer/7"},
        {"/account", "/account/about"},
        {"/account", "/account/cache-management"},
        {"/chat", "/account/privacy-policy"},
        {"/chat", "/group/3/admins"},
        {"/chat", "/user/8"},
    };
    // Each way at a narrow and a wide window; the arrow in both themes. A live room shows no arrow while it
    // enters: it leaves by Escape and the mouse's back button.
    for (const auto& [from, location] : pages) {
        // A viewer's room is known by its prefix, whatever its id; the host's room by its full
        // address.
        const bool liveRoom =
            QByteArray(location).startsWith("/live/room") || QByteArray(location) == "/live/host";
        for (const int width : {720, 1400}) {
            for (const char* way : {"back button", "escape", "mouse back button"}) {
                if (liveRoom && QByteArray(way) == "back button") {
                    continue;
                }
                // The row name is made of address, way and width, and the dark rows add a suffix,
                // so no two rows share a name and a single one can be run by it.
                QTest::addRow("%s by %s at %d", location, way, width)
                    << QString::fromLatin1(from) << QString::fromLatin1(location) << QString::fromLatin1(way)
                    << width << false;
            }
            if (liveRoom) {
                continue;
            }
            QTest::addRow("%s by back button at %d, dark", location, width)
                << QString::fromLatin1(from) << QString::fromLatin1(location) << QStringLiteral("back button")
                << width << true;
        }
    }
}

// A page pushed over another shows under the window's title bar and leaves by its arrow, Escape and the
// mouse's back button alike, back to the page beneath.
void RoutesTest::pushedPageHasAWayBack() {
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(QString, way);
    QFETCH(int, width);
    QFETCH(bool, dark);

    // Theme and width are set before the navigation, so the page is built with both.
    applyPlainTheme(dark);
    resizeWindow(width);
    router()->go(from);
    TaskProbe<QVariant> pushed(router()->push(location));
    QCOMPARE(router()->currentLocation(), location);
    QWidget* window = router()->view()->window();
    QWidget* page = topWidget();
    QVERIFY(page->isVisible());
    // One picture per page, width and theme is enough, so Escape and mouse rows save none.
    // replace() changes its string in place and therefore works on a copy. For /chat/create-group
    // at 720 the name becomes pushed__chat_create-group_720_light.
    if (way == u"back button") {
        saveTestScreenshot(window->grab(), QStringLiteral("pushed_%1_%2_%3")
                                               .arg(QString(location).replace(u'/', u'_'))
                                               .arg(width)
                                               .arg(dark ? "dark" : "light"));
    }

    CustomTitleBar* bar = visibleTitleBar(window);
    QVERIFY2(bar, "the window controls are gone");
    QCOMPARE(areaIn(bar, window).top(), 0);
    // Nothing lies over the title bar: what shows at its buttons is the bar itself.
    for (const QPoint at : {QPoint(bar->width() - 10, 10), QPoint(10, 10)}) {
        QWidget* shown = window->childAt(bar->mapTo(window, at));
        QVERIFY2(shown == bar || bar->isAncestorOf(shown), "the page covers the window controls");
    }

    if (way == u"back button") {
        QAbstractButton* back = backButtonOf(page);
        QVERIFY2(back, "no back button");
        QTest::mouseClick(back, Qt::LeftButton);
    } else {
        // Sent where the user's key or click lands: the innermost widget of the page.
        QWidget* inner = page->childAt(page->rect().center());
        QWidget* target = inner ? inner : page;
        if (way == u"escape") {
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            QTest::mouseClick(target, Qt::BackButton);
        }
    }
    // The push completes when the page has left, so this wait lets the way back take effect before
    // the location is read.
    QVERIFY(pushed.waitDone(2000));
    QCOMPARE(router()->currentLocation(), from);
    // The theme belongs to the application and not to the router that cleanup() deletes, so the
    // light one is put back for the tests that follow.
    applyPlainTheme(false);
}

// An id of 0 or below leaves the chat tab as it is. The width is a double so that 599.9 can be
// tried: rounded, it would count as 600, and it has to stay narrow.
void RoutesTest::openDirectChat_data() {
    QTest::addColumn<qint64>("peer");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("navigator");

    QTest::newRow("id 0 does nothing") << qint64(0) << 1000.0 << "/chat"
                                       << "chatBranchNav";
    QTest::newRow("negative id does nothing") << qint64(-3) << 1000.0 << "/chat"
                                              << "chatBranchNav";
    QTest::newRow("599.9 is narrow") << qint64(7) << 599.9 << "/direct-chat/7"
                                     << "rootNav";
    QTest::newRow("600 is wide") << qint64(7) << 600.0 << "/chat/7"
                                 << "chatBranchNav";
}

void RoutesTest::openDirectChat() {
    QFETCH(qint64, peer);
    QFETCH(double, width);
    QFETCH(QString, location);
    QFETCH(QString, navigator);

    // The leading :: on the calls is needed because this method has the same name and would hide
    // the free functions.
    router()->go(QStringLiteral("/chat"));
    ::openDirectChat(router(), width, peer);
    QCOMPARE(router()->currentLocation(), location);
    QCOMPARE(topNavigatorKey(), navigator);
    // The rows that do nothing still stand on /chat with no page pushed, so they have nothing to
    // pop.
    if (location != u"/chat") {
        // Pushed: popping returns to the chat tab.
        QVERIFY(router()->canPop());
        router()->pop();
        QCOMPARE(router()->currentLocation(), QStringLiteral("/chat"));
    }

    // The widget form reads the width of the context's window and uses the app's router.
    resizeWindow(int(width));
    ::openDirectChat(router()->view(), peer);
    QCOMPARE(router()->currentLocation(),
             width >= 600 || peer <= 0 ? location : QStringLiteral("/direct-chat/7"));
}

// The builders get different numbers, so one that returned another's path or id would fail its
// comparison.
void RoutesTest::pathBuilders() {
    QCOMPARE(AppRoutes::liveRoom(5), QStringLiteral("/live/room/5"));
    QCOMPARE(AppRoutes::squarePostDetail(6), QStringLiteral("/square/post/6"));
    QCOMPARE(AppRoutes::squareComposeEdit(7), QStringLiteral("/square/compose/7"));
    QCOMPARE(AppRoutes::callPeerDetail(8), QStringLiteral("/calls/peer/8"));
    QCOMPARE(AppRoutes::groupChat(9), QStringLiteral("/group-chat/9"));
    QCOMPARE(AppRoutes::communityHome(10), QStringLiteral("/community/10"));
    QCOMPARE(AppRoutes::editCommunity(11), QStringLiteral("/community/11/edit"));
    QCOMPARE(AppRoutes::createCommunitySubGroup(12), QStringLiteral("/community/12/create-sub-group"));
    QCOMPARE(AppRoutes::linkCommunitySubGroup(13), QStringLiteral("/community/13/link-sub-group"));
    QCOMPARE(AppRoutes::groupAdminSetting(14), QStringLiteral("/group/14/admins"));
    // Every built address leads to its page.
    for (const QString& address :
         {AppRoutes::liveRoom(5), AppRoutes::squarePostDetail(6), AppRoutes::squareComposeEdit(7),
          AppRoutes::callPeerDetail(8), AppRoutes::groupChat(9), AppRoutes::communityHome(10),
          AppRoutes::editCommunity(11), AppRoutes::createCommunitySubGroup(12),
          AppRoutes::linkCommunitySubGroup(13), AppRoutes::groupAdminSetting(14)}) {
        router()->go(address);
        // The location proves nothing by itself, since an unknown address is kept as the location
        // too. What tells the two apart is the page on top.
        QVERIFY2(!qobject_cast<NotFoundPage*>(topWidget()), qPrintable(address));
        QCOMPARE(router()->currentLocation(), address);
    }
}

PELORA_TEST_MAIN(RoutesTest)
#include "routes_test.moc"

// The chat tab's shell and list screen over a chat store with fake services and fake hub hooks: the two
// panes, the sidebar's drag, collapse and rail, the tabs and badge, the add menu, the start sequence, the
// resume refreshes and "LeaveGroupMessage".

#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "l10n/app_localizations.h"
#include "screens/chat/chat_list_screen.h"
#include "screens/chat/chat_shell_screen.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "ui_platform/app_lifecycle.h"
#include "utils/paged_controller.h"
#include "widgets/app_toast.h"
#include "widgets/chat_list/chat_list_panel.h"
#include "widgets/chat_list/chat_list_widget.h"
#include "widgets/local_search_bar.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace {

using Json = nlohmann::ordered_json;

// What the fake hooks saw.
struct HookLog {
    // Counted before the store begins its own start, so a value of 1 says the hook was called, not
    // that loading has ended.
    int starts = 0;
    QStringList subscribed;
    // Pairs of scene type and target in call order. A chat list report by user 5 is the pair 1, 5.
    QList<std::pair<qint64, qint64>> reports;
    QList<std::pair<qint64, qint64>> activeScenes;
    // Targets given to the go hook. Those given to push and to the list's navigate both land in
    // pushed, so a test can tell go from the other two but not those two from each other.
    QStringList went;
    QStringList pushed;
    // The hooks read this field and the ones below at call time, so a test may change them after
    // the screen is built.
    QString location = QStringLiteral("/chat");
    qint64 userId = 5;
    bool canCreateGroup = true;
    bool hubDown = false;
    // One handler per event name: a second subscription to the same event replaces the first here,
    // while subscribed keeps both entries. Nothing erases a handler when its subscription is
    // dropped, so call one only while the screen that registered it lives.
    std::map<QString, std::function<void(const std::optional<Json>&)>> handlers;
};

// Builds hooks that record into the log instead of navigating or reaching a hub. They hold the
// store by pointer and the log by reference, so both must outlive every screen given these hooks.
ChatListScreen::Hooks fakeHooks(ChatStore* store, HookLog& log) {
    ChatListScreen::Hooks hooks;
    // The captures of a coroutine lambda live in the closure, not in the coroutine's frame, so the
    // hooks object must stay alive while a call is suspended.
    hooks.ensureInitialized = [store, &log]() -> QCoro::Task<> {
        ++log.starts;
        QCoro::Task<> starting = store->ensureInitialized();
        co_await std::move(starting);
    };
    hooks.subscribe = [&log](const QString& event, std::function<void(const std::optional<Json>&)> handler) {
        log.subscribed << event;
        log.handlers[event] = std::move(handler);
        return std::make_shared<SignalREventSubscription>(event, nullptr);
    };
    hooks.storedUserId = [&log] { return log.userId; };
    hooks.storedUserCanCreateGroup = [&log] { return log.canCreateGroup; };
    hooks.ensureConnected = [&log]() -> QCoro::Task<> {
        if (log.hubDown) {
            throw std::runtime_error("SignalR 未连接，无法发送消息");
        }
        // Makes the lambda a coroutine although it awaits nothing. The error above is therefore
        // stored in the task and rethrown where the caller awaits it, as a failed connection would
        // be, instead of leaving the call itself.
        co_return;
    };
    hooks.reportScene = [&log](qint64 type, qint64 target) -> QCoro::Task<> {
        log.reports.append({type, target});
        co_return;
    };
    hooks.setActiveScene = [&log](qint64 type, qint64 target) { log.activeScenes.append({type, target}); };
    hooks.currentLocation = [&log] { return log.location; };
    hooks.go = [&log](const QString& location) { log.went << location; };
    hooks.push = [&log](const QString& location) { log.pushed << location; };
    // The widget and the flag are dropped; only the location is recorded.
    hooks.list.navigate = [&log](QWidget*, const QString& location, bool) { log.pushed << location; };
    hooks.list.currentUserId = [&log] { return log.userId; };
    return hooks;
}

// Room i has id 100 + i, is a group when i is odd and direct when even, and is dated i minutes
// before now, so a lower number is more recent. Room 1 is thus group 101, opened as
// "/chat/101?type=group".
ChatRoom numbered(int i, int unread = 0) {
    ChatRoom room = makeRoom(QString::number(100 + i), i % 2 ? ChatType::group : ChatType::direct,
                             QDateTime::currentDateTime().addSecs(-i * 60), unread);
    room.name = QStringLiteral("Room %1").arg(i);
    return room;
}

// The account differs from the nickname, so a label built from the wrong one fails the comparison.
PlayerinfoModel person(qint64 id, const QString& nick) {
    PlayerinfoModel p;
    p.id = id;
    p.account = QStringLiteral("acc%1").arg(id);
    p.nickName = nick;
    return p;
}

// What a tooltip shows: Qt reads a tooltip that looks like markup as HTML.
QString tooltipAsShown(const QString& tip) {
    // Plain text comes back untouched. Decoding it as HTML would change names that the tooltip
    // really shows literally.
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument document;
    // The round trip gives back what a reader sees: properly escaped markup returns as the typed
    // characters, while an unescaped tag disappears and the comparison with the name fails.
    document.setHtml(tip);
    return document.toPlainText();
}

// Changes application-wide state, which cleanup() puts back. The tokens are set first, so code
// that runs on the palette or style sheet change already finds the new theme in
// AppTheme::current().
void applyTheme(ThemeBrightness brightness) {
    const AppThemeData theme = AppTheme::build(brightness, std::nullopt, ThemePreset::white, 1.0);
    AppTheme::setCurrent(theme.tokens);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

// The places whose colour headerColour() can sample. The data rows pair a part with the colour
// role it must show.
enum class HeaderPart {
    selectedTabLine,
    addSymbol,
    menuSymbol,
    collapseSymbol,
    divider,
    newFriendsSymbol,
    requestsChevron
};

// Symbols are measured from their icon, the tab line and the divider from a pixel of a grabbed
// image. The sidebar form of the list is needed for the collapse symbol, because the full-screen
// list has no such button.
QColor headerColour(ChatListScreen* list, HeaderPart part) {
    switch (part) {
    case HeaderPart::selectedTabLine: {
        QTabBar* tabs = list->tabBar();
        const QImage image = tabs->grab().toImage();
        const QRect tab = tabs->tabRect(tabs->currentIndex());
        const qreal ratio = image.devicePixelRatio();
        // tabRect() is in logical pixels and the image in device pixels, hence the ratio. For a
        // tab from row 0 to row 39, 38.5 rounds to row 39 at ratio 1 and gives row 77 of 80 at
        // ratio 2, both at the lower edge where the line is drawn.
        return image.pixelColor(QPointF(tab.center().x() * ratio, (tab.bottom() - 0.5) * ratio).toPoint());
    }
    case HeaderPart::addSymbol:
        return iconInk(list->addButton()->icon());
    case HeaderPart::menuSymbol:
        return iconInk(list->addButton()->menu()->actions().first()->icon());
    case HeaderPart::collapseSymbol:
        return iconInk(list->collapseButton()->icon());
    case HeaderPart::newFriendsSymbol:
        // The symbol is a label's pixmap, wrapped in an icon so that the same measuring helper can
        // read it.
        return iconInk(QIcon(list->findChild<QLabel*>(QStringLiteral("friendRequestsIcon"))->pixmap()));
    case HeaderPart::requestsChevron:
        return iconInk(list->findChild<QToolButton*>(QStringLiteral("friendRequestsChevron"))->icon());
    case HeaderPart::divider: {
        const QImage image = list->findChild<QWidget*>(QStringLiteral("chatListDivider"))->grab().toImage();
        // The image's own width is already in device pixels, so no ratio is needed here.
        return image.pixelColor(image.width() / 2, 0);
    }
    }
    // Reached only by a value outside the enum; the result is then an invalid colour.
    return {};
}

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white;
// alpha is ignored. A grey lighter by 20 in each channel is 60 away.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

// Qt Test runs the private slots in declared order and takes the rows for a test from the slot of
// the same name ending in _data. init() and cleanup() surround each row, so a test starts with a
// fresh store, services, lifecycle and log. Most tests then set preferences or fake answers, build
// a shell or a bare list screen, act on it, and compare geometry, stored values or the log. The
// screens must be gone before cleanup() frees what they point to, which the local unique_ptr and
// stack objects in the tests ensure.
class ChatShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void panesFollowTheWindowWidth_data();
    void panesFollowTheWindowWidth();
    void dragClampsCollapsesAndStores();
    void storedWidthIsUsedUntilADrag();
    void sidebarLeavesThePageItsWidth_data();
    void sidebarLeavesThePageItsWidth();
    void dragStartsFromTheShownEdge_data();
    void dragStartsFromTheShownEdge();
    void collapseButtonCoversNoRow_data();
    void collapseButtonCoversNoRow();
    void collapseButtonOnlyWhileHovering();
    void collapsedRailShowsTenRooms();
    void railTooltipsShowNamesAsTyped_data();
    void railTooltipsShowNamesAsTyped();
    void collapsedFriendsRailFollowsItsFriends();
    void contactsBadge_data();
    void contactsBadge();
    void newScreenOpensOnTheLastTab();
    void tabChangeDropsFocusAndRefreshesOnce();
    void resumeOnMessagesRefreshesRoomsAndLabels();
    void createGroupNeedsTheRight();
    void startSubscribesAndReportsOnce();
    void noHubNoReportRoomsStillShown();
    void leaveGroupMessage_data();
    void leaveGroupMessage();
    void listFollowsTheTheme_data();
    void listFollowsTheTheme();
    void screenshots();

private:
    std::unique_ptr<ChatStoreEnvironment> m_env;
    std::unique_ptr<FakeChatServices> m_fake;
    std::unique_ptr<ChatStore> m_store;
    std::unique_ptr<ManualAppLifecycle> m_lifecycle;
    // Holds a bare pointer to m_store, so it is rebuilt in init() along with the store and must
    // not be used after cleanup().
    AppContext m_context;
    // Shared by the screens a test builds: with two shells open, both write to this one log.
    HookLog m_log;

    std::unique_ptr<ChatShellScreen> shell(int width, bool conversation = false, QLabel** page = nullptr);
    void loadRooms(const QList<ChatRoom>& rooms);
    void loadFriends(const std::vector<PlayerinfoModel>& friends);
};

void ChatShellTest::init() {
    // Pins the language, because tests compare English texts such as "Collapse" and "Expand" and
    // would otherwise depend on the machine.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    m_env = std::make_unique<ChatStoreEnvironment>(5);
    m_fake = std::make_unique<FakeChatServices>();
    // The store works on services from m_fake, so the fake is built first and freed after the
    // store.
    m_store = std::make_unique<ChatStore>(m_fake->services());
    m_lifecycle = std::make_unique<ManualAppLifecycle>();
    AppLifecycle::setInstance(m_lifecycle.get());
    m_context = AppContext{nullptr, m_store.get(), nullptr};
    // Assigned in place: the log keeps its address and loses the entries of the previous test.
    m_log = HookLog();
    // The last tab is static and outlives the screens. Without this, a test that ends on contacts
    // would make the next one open there too.
    ChatListScreen::setLastTabIndex(0);
}

void ChatShellTest::cleanup() {
    // Runs pending deleteLater() calls while the store and lifecycle still exist, because a
    // widget's destructor may still use them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The global instance is a bare pointer, so it is cleared before the object it points to is
    // freed.
    AppLifecycle::setInstance(nullptr);
    m_lifecycle.reset();
    m_store.reset();
    m_fake.reset();
    m_env.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
    // Undoes applyTheme(), whose palette and style sheet would otherwise carry over into the next
    // test.
    resetApplicationTheme();
}

// Sets the answer for room loads before starting one and waits for it, so the rooms are in the
// store before a screen is built.
void ChatShellTest::loadRooms(const QList<ChatRoom>& rooms) {
    m_fake->rooms.always(okResponse(rooms));
    runTask(m_store->refreshChatRooms());
}

// Does for the contacts what loadRooms() does for rooms, going through the paged controller that
// the contacts tab reads.
void ChatShellTest::loadFriends(const std::vector<PlayerinfoModel>& friends) {
    m_fake->friendsPages.always(okResponse(FakeChatServices::pageJson(friends, false)));
    runTask(m_store->friendsPagedController().refresh());
}

// Builds a shown shell with its layout settled. The label stands for the page beside the list and
// is handed out through page when the caller wants to measure it. Preferences and the last tab
// must be set before this call to affect how the shell opens.
std::unique_ptr<ChatShellScreen> ChatShellTest::shell(int width, bool conversation, QLabel** page) {
    auto* child = new QLabel(conversation ? QStringLiteral("conversation") : QStringLiteral("placeholder"));
    if (page) {
        *page = child;
    }
    auto screen =
        std::make_unique<ChatShellScreen>(m_context, child, conversation, fakeHooks(m_store.get(), m_log));
    // Sized before it is shown, so the first layout already has the tested width; draining the
    // events then lets posted layout work finish before anything is measured.
    screen->resize(width, 700);
    screen->show();
    drainEvents();
    return screen;
}

// ---- shell

void ChatShellTest::panesFollowTheWindowWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("conversation");
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<bool>("pageShown");
    QTest::addColumn<bool>("fullList");
    // The default 320, narrowed to leave the page 360 but not below the list's header (-1: that width).
    QTest::addColumn<int>("sidebarWidth");
    // 600 is the narrowest wide window. Leaving the page 360 would give the sidebar 240, which is
    // less than the header needs, so the header's width wins.
    QTest::newRow("600 list") << 600 << false << true << true << false << -1;
    QTest::newRow("600 conversation") << 600 << true << true << true << false << -1;
    // 1000 - 360 leaves room for up to 640, so the default 320 is not narrowed.
    QTest::newRow("1000 conversation") << 1000 << true << true << true << false << 320;
    // One pixel below the limit there is a single pane: the list when no conversation is open,
    // otherwise the page.
    QTest::newRow("599 list page") << 599 << false << false << false << true << 0;
    QTest::newRow("599 conversation") << 599 << true << false << true << false << 0;
}

void ChatShellTest::panesFollowTheWindowWidth() {
    QFETCH(int, width);
    QFETCH(bool, conversation);
    QFETCH(bool, sidebar);
    QFETCH(bool, pageShown);
    QFETCH(bool, fullList);
    QFETCH(int, sidebarWidth);
    QLabel* page = nullptr;
    auto screen = shell(width, conversation, &page);
    QCOMPARE(screen->isWide(), sidebar);
    QCOMPARE(screen->sidebar()->isVisible(), sidebar);
    QCOMPARE(page->isVisible(), pageShown);
    ChatListScreen* list = screen->listScreen();
    // In a narrow window with a conversation open no list screen exists at all, so listScreen() is
    // null there and must be checked.
    QCOMPARE(list != nullptr, sidebar || fullList);
    if (list) {
        QCOMPARE(list->aside().isAside, sidebar);
    }
    if (sidebar) {
        if (sidebarWidth < 0) {
            // The header's own width does not include the gap, so the margin is added to get the
            // whole sidebar.
            sidebarWidth = list->headerWidth() + ChatShellScreen::margin;
        }
        // The page fills the rest, 16 below the top.
        QCOMPARE(page->mapTo(screen.get(), QPoint(0, 0)), QPoint(sidebarWidth, ChatShellScreen::margin));
        QCOMPARE(page->width(), width - sidebarWidth);
    } else if (pageShown) {
        // In a single pane the page has no inset and covers the whole shell.
        QCOMPARE(page->size(), screen->size());
    }
}

void ChatShellTest::dragClampsCollapsesAndStores() {
    auto screen = shell(1000);
    Preferences& prefs = Preferences::instance();
    QCOMPARE(screen->sidebarWidth(), 320.0);
    // 320 - 500 is -180, clamped to the minimum of 210. The sidebar is not collapsed and nothing
    // is written until the drag ends.
    screen->updateDividerPosition(-500);
    QCOMPARE(screen->sidebarWidth(), 210.0);
    QVERIFY(!prefs.contains(ChatShellScreen::widthKey.toString()));
    screen->endDrag();
    QVERIFY(screen->isCollapsed());
    QCOMPARE(screen->sidebar()->width(), ChatShellScreen::collapsedWidth);
    // Ending at the minimum collapses the sidebar and stores 260 in place of 210, so reopening
    // gives a usable width rather than the one that triggered the collapse.
    QCOMPARE(prefs.getDouble(ChatShellScreen::widthKey.toString()), std::optional<double>(260));
    QCOMPARE(prefs.getBool(ChatShellScreen::collapsedKey.toString()), std::optional<bool>(true));

    // A drag on the collapsed sidebar opens it at 260 plus the distance; stored only on release.
    screen->updateDividerPosition(30);
    QVERIFY(!screen->isCollapsed());
    QCOMPARE(screen->sidebarWidth(), 290.0);
    QCOMPARE(screen->sidebar()->width(), 290);
    // Still the old value: the drag has opened the sidebar on screen, but the preference follows
    // on release.
    QCOMPARE(prefs.getBool(ChatShellScreen::collapsedKey.toString()), std::optional<bool>(true));
    screen->endDrag();
    QCOMPARE(prefs.getDouble(ChatShellScreen::widthKey.toString()), std::optional<double>(290));
    QCOMPARE(prefs.getBool(ChatShellScreen::collapsedKey.toString()), std::optional<bool>(false));

    // Two toggles give the same width back; the next shell opens as this one was left.
    screen->toggleCollapsed();
    screen->toggleCollapsed();
    QCOMPARE(screen->sidebarWidth(), 290.0);
    screen->toggleCollapsed();
    auto next = shell(1000);
    QVERIFY(next->isCollapsed());
    // Width and collapsed state are stored apart, so a collapsed sidebar still knows the 290 it
    // will reopen to.
    QCOMPARE(next->sidebarWidth(), 290.0);
}

void ChatShellTest::storedWidthIsUsedUntilADrag() {
    // Beyond the drag maximum of 520 but within the window, as 1400 - 360 allows 1040. A stored
    // width is used as it stands.
    Preferences::instance().setDouble(ChatShellScreen::widthKey.toString(), 1000);
    auto screen = shell(1400);
    QCOMPARE(screen->sidebarWidth(), 1000.0);
    QCOMPARE(screen->sidebar()->width(), 1000);
    // The first movement brings in the drag range: 1000 + 1 is clamped to 520.
    screen->updateDividerPosition(1);
    QCOMPARE(screen->sidebarWidth(), 520.0);
}

void ChatShellTest::sidebarLeavesThePageItsWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("shown"); // -1: as wide as the list's header needs
    // 720 - 360 leaves 360 for the sidebar, so 520 is cut to 360, while the 320 of the next row
    // fits unchanged.
    QTest::newRow("720, widest stored") << 720 << 520.0 << 360;
    QTest::newRow("720, default") << 720 << 320.0 << 320;
    // The 700 px window beside the navigation rail: the list keeps its tabs whole.
    QTest::newRow("600, default") << 600 << 320.0 << -1;
    QTest::newRow("1000, widest stored") << 1000 << 520.0 << 520;
    QTest::newRow("1400, widest stored") << 1400 << 520.0 << 520;
    // 1400 - 360 is 1040, so 1000 fits; at 720 in the next row the same stored width is shown as
    // 360.
    QTest::newRow("1400, stored beyond the drag range") << 1400 << 1000.0 << 1000;
    QTest::newRow("720, stored beyond the drag range") << 720 << 1000.0 << 360;
}

// However wide the stored sidebar, the page beside it keeps 360 px; the stored width is kept for a wider
// window.
void ChatShellTest::sidebarLeavesThePageItsWidth() {
    QFETCH(int, width);
    QFETCH(double, stored);
    QFETCH(int, shown);
    Preferences::instance().setDouble(ChatShellScreen::widthKey.toString(), stored);
    QLabel* page = nullptr;
    auto screen = shell(width, true, &page);
    const bool headerDecides = shown < 0;
    if (headerDecides) {
        shown = screen->listScreen()->headerWidth() + ChatShellScreen::margin;
        auto* tabs = screen->listScreen()->findChild<QTabBar*>(QStringLiteral("chatListTabs"));
        QVERIFY(tabs);
        // Tabs narrower than their size hint would be cut or scrolled, which is what the header's
        // minimum prevents.
        QVERIFY2(tabs->width() >= tabs->sizeHint().width(),
                 qPrintable(QStringLiteral("tabs %1 of %2").arg(tabs->width()).arg(tabs->sizeHint().width())));
    }
    QCOMPARE(screen->sidebar()->width(), shown);
    QCOMPARE(page->mapTo(screen.get(), QPoint(0, 0)).x(), shown);
    QCOMPARE(page->width(), width - shown);
    // The header case is exempt: there the sidebar takes more than 240 of the 600, so the page
    // gets less than its 360.
    QVERIFY(headerDecides || page->width() >= ChatShellScreen::minPageWidth);
    // Narrowing affects only what is shown. Neither the width in memory nor the preference may
    // change because the window is small.
    QCOMPARE(screen->sidebarWidth(), stored);
    QCOMPARE(Preferences::instance().getDouble(ChatShellScreen::widthKey.toString()),
             std::optional<double>(stored));
    // A wider window gives the stored width back.
    screen->resize(int(stored) + 600, 700);
    drainEvents();
    QCOMPARE(screen->sidebar()->width(), int(stored));
}

void ChatShellTest::dragStartsFromTheShownEdge_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("after");
    // Counted from the shown 360, not the stored 520. From 520 the result would be 510, cut back
    // to 360, and the edge would seem stuck for the first 160 pixels.
    QTest::newRow("720, pulled in") << 720 << 520.0 << -10.0 << 350.0;
    // 360 + 50 is 410, cut back to the 360 the page leaves.
    QTest::newRow("720, pushed out") << 720 << 520.0 << 50.0 << 360.0;
    QTest::newRow("720, pulled to the minimum") << 720 << 520.0 << -400.0 << 210.0;
    // Here the drag maximum decides: 320 + 300 is 620, held at 520 although the window would allow
    // 1040.
    QTest::newRow("1400, pushed out") << 1400 << 320.0 << 300.0 << 520.0;
}

// A drag moves the edge the user sees: from a stored width wider than the window allows it starts at the
// shown edge, and it cannot push the page below its 360 px.
void ChatShellTest::dragStartsFromTheShownEdge() {
    QFETCH(int, width);
    QFETCH(double, stored);
    QFETCH(double, dx);
    QFETCH(double, after);
    Preferences::instance().setDouble(ChatShellScreen::widthKey.toString(), stored);
    auto screen = shell(width, true);
    screen->updateDividerPosition(dx);
    QCOMPARE(screen->sidebarWidth(), after);
    // Measured before endDrag(), because ending at the minimum collapses the sidebar and changes
    // its width.
    QCOMPARE(screen->sidebar()->width(), int(after));
    screen->endDrag();
    QCOMPARE(
        Preferences::instance().getDouble(ChatShellScreen::widthKey.toString()),
        std::optional<double>(after <= ChatShellScreen::minWidth ? ChatShellScreen::reopenWidth : after));
}

void ChatShellTest::collapseButtonCoversNoRow_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("scroll"); // rows scrolled past the top
    // 600: the 700 px window beside the navigation rail, where the sidebar is only as wide as its header.
    QTest::newRow("600") << 600 << 0;
    QTest::newRow("600, scrolled") << 600 << 150;
    QTest::newRow("1000") << 1000 << 0;
}

// The collapse button shows while the pointer is on the sidebar, in a strip of its own beside the list: it
// covers no part of any visible row (its time, unread badge, hover or selection), and the list scrolls under
// nothing.
void ChatShellTest::collapseButtonCoversNoRow() {
    QFETCH(int, width);
    QFETCH(int, scroll);
    QList<ChatRoom> rooms;
    for (int i = 0; i < 30; ++i) {
        // Two rows in three carry a large unread badge, so the rows have content at the edge where
        // a misplaced button would cover it. Thirty rows make the list long enough to scroll by
        // 150.
        rooms << numbered(i, i % 3 ? 150 : 0);
    }
    loadRooms(rooms);
    auto screen = shell(width);
    ChatListScreen* aside = screen->listScreen();
    // A made-up enter event stands for the pointer, so the result does not depend on where the
    // real one is.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(aside, &enter);
    // The fade runs on the fake clock, so it is moved past its end instead of waited for.
    m_env->clock->advance(ChatListScreen::collapseFadeMs * 2);
    drainEvents();
    QCOMPARE(aside->collapseButtonOpacity(), 1.0);
    QToolButton* button = aside->collapseButton();
    ChatListWidget* list = aside->panel()->list();
    list->verticalScrollBar()->setValue(scroll);
    // A scroll bar clamps its value. If the list were too short, the row positions computed below
    // from scroll would be wrong.
    QCOMPARE(list->verticalScrollBar()->value(), scroll);
    drainEvents();
    QVERIFY(!list->rows().isEmpty());
    const QRect viewport(list->viewport()->mapTo(aside, QPoint(0, 0)), list->viewport()->size());
    // geometry() is relative to the button's parent, so comparing it with the viewport mapped into
    // the sidebar relies on the button being the sidebar's direct child.
    const QRect handle = button->geometry();
    int visible = 0;
    for (const ChatListWidget::Row& row : list->rows()) {
        // Row positions count from the top of the content. A row at 200 with 150 scrolled lies 50
        // below the viewport's top, and the intersection cuts off what is outside the view.
        const QRect shown =
            QRect(viewport.left(), viewport.top() + row.top - scroll, viewport.width(), row.height) & viewport;
        if (shown.isEmpty()) {
            continue;
        }
        ++visible;
        QVERIFY2(!shown.intersects(handle),
                 qPrintable(QStringLiteral("row at %1 (%2 x %3 at %4, %5) under the button at %6, %7")
                                .arg(row.top)
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(shown.left())
                                .arg(shown.top())
                                .arg(handle.left())
                                .arg(handle.top())));
    }
    // Without this the loop could skip all the rows and the test would pass without having checked
    // one.
    QVERIFY(visible > 0);
    // The button is in the sidebar, level with the rows, not pushed off its edge.
    QVERIFY(aside->rect().contains(handle));
    // The two overlap in height, so the button avoids the rows by standing beside them and not by
    // sitting above or below the list.
    QVERIFY(handle.top() < viewport.bottom() && handle.bottom() > viewport.top());
    // The full-screen list has no button and is as wide as its screen.
    auto narrow = shell(500);
    QVERIFY(!narrow->listScreen()->collapseButton());
    QCOMPARE(narrow->listScreen()->panel()->list()->width(), narrow->listScreen()->width());
}

void ChatShellTest::collapseButtonOnlyWhileHovering() {
    auto screen = shell(1000);
    ChatListScreen* aside = screen->listScreen();
    QToolButton* button = aside->collapseButton();
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Collapse"));
    // While faded out the button lets the mouse through, so an unseen control cannot collapse the
    // sidebar.
    QVERIFY(button->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(aside->collapseButtonOpacity(), 0.0);
    // Outside the sidebar a click reaches nothing.
    QTest::mouseClick(aside, Qt::LeftButton, {}, button->geometry().center());
    QVERIFY(!screen->isCollapsed());

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(aside, &enter);
    QVERIFY(screen->isHovering());
    QVERIFY(!button->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Halfway through, the opacity must lie strictly between the ends, which shows a fade and not
    // a jump. The next advance brings the total to one and a half durations.
    m_env->clock->advance(ChatListScreen::collapseFadeMs / 2);
    QVERIFY(aside->collapseButtonOpacity() > 0 && aside->collapseButtonOpacity() < 1);
    m_env->clock->advance(ChatListScreen::collapseFadeMs);
    QCOMPARE(aside->collapseButtonOpacity(), 1.0);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(screen->isCollapsed());
    QCOMPARE(aside->collapseButton()->toolTip(), QStringLiteral("Expand"));
    QCOMPARE(Preferences::instance().getBool(ChatShellScreen::collapsedKey.toString()),
             std::optional<bool>(true));
}

void ChatShellTest::collapsedRailShowsTenRooms() {
    QList<ChatRoom> rooms;
    for (int i = 0; i < 12; ++i) {
        // Badge limits: 150 becomes "99+", 99 is still written out, and 0 gives no text.
        rooms << numbered(i, i == 0 ? 150 : i == 1 ? 99 : 0);
    }
    loadRooms(rooms);
    // Set before the shell is built, because the shell takes its collapsed state from the
    // preferences when it opens.
    Preferences::instance().setBool(ChatShellScreen::collapsedKey.toString(), true);
    auto screen = shell(1000);
    ChatListScreen* aside = screen->listScreen();
    QVERIFY(aside->rail()->isVisible());
    const QList<QToolButton*> buttons = aside->railButtons();
    // Twelve rooms are loaded and the rail stops at ten.
    QCOMPARE(buttons.size(), ChatListScreen::railLimit);
    QCOMPARE(buttons[0]->toolTip(), QStringLiteral("Room 0"));
    QCOMPARE(aside->railBadgeText(0), QStringLiteral("99+"));
    QCOMPARE(aside->railBadgeText(1), QStringLiteral("99"));
    QCOMPARE(aside->railBadgeText(2), QString());
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QCOMPARE(m_log.went, QStringList{QStringLiteral("/chat/101?type=group")});
    saveTestScreenshot(screen->grab(), QStringLiteral("chat_shell_collapsed"));
}

void ChatShellTest::railTooltipsShowNamesAsTyped_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("name");
    // Names with a tag, with a tag and an ampersand, with a bare ampersand and with a typed
    // entity. Read as HTML without escaping, the last would show as "a < b".
    const QStringList names{QStringLiteral("<img src=/etc/hostname>"), QStringLiteral("<b>loud</b> & proud"),
                            QStringLiteral("Tom & Jerry"), QStringLiteral("a &lt; b")};
    for (const QString& name : names) {
        // The name is passed as an argument and not as part of the format, so its characters
        // cannot be taken for placeholders.
        QTest::addRow("room %s", qPrintable(name)) << 0 << name;
        QTest::addRow("friend %s", qPrintable(name)) << 1 << name;
    }
}

void ChatShellTest::railTooltipsShowNamesAsTyped() {
    QFETCH(int, tab);
    QFETCH(QString, name);
    ChatRoom room = numbered(1);
    room.name = name;
    // Both lists get the same name, and the tab decides which one fills the rail. One entry in
    // each makes the expected button count 1 either way.
    loadRooms({room});
    loadFriends({person(7, name)});
    ChatListScreen::setLastTabIndex(tab);
    Preferences::instance().setBool(ChatShellScreen::collapsedKey.toString(), true);
    auto screen = shell(1000);
    const QList<QToolButton*> buttons = screen->listScreen()->railButtons();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(tooltipAsShown(buttons[0]->toolTip()), name);
}

void ChatShellTest::collapsedFriendsRailFollowsItsFriends() {
    loadFriends({person(7, QStringLiteral("Lin")), person(8, QStringLiteral("Mo"))});
    ChatListScreen::setLastTabIndex(1);
    Preferences::instance().setBool(ChatShellScreen::collapsedKey.toString(), true);
    auto screen = shell(1000);
    ChatListScreen* aside = screen->listScreen();
    // Fetches the buttons anew at each call, because the rail may replace them when its friends
    // change.
    const auto tips = [aside] {
        QStringList shown;
        for (QToolButton* button : aside->railButtons()) {
            shown << tooltipAsShown(button->toolTip());
        }
        return shown;
    };
    QCOMPARE(tips(), (QStringList{QStringLiteral("Lin"), QStringLiteral("Mo")}));

    // As many friends as before, but another person first (a change the store makes without a load): the
    // button opens that person.
    m_store->friendsPagedController().replaceAt(0, person(9, QStringLiteral("Ada")));
    drainEvents();
    QCOMPARE(tips(), (QStringList{QStringLiteral("Ada"), QStringLiteral("Mo")}));
    QTest::mouseClick(aside->railButtons()[0], Qt::LeftButton);
    QCOMPARE(m_log.pushed.last(), QStringLiteral("/chat/user/9?scene=contacts"));

    // The same person renamed.
    m_store->friendsPagedController().replaceAt(0, person(9, QStringLiteral("Ada Lovelace")));
    drainEvents();
    QCOMPARE(tips(), (QStringList{QStringLiteral("Ada Lovelace"), QStringLiteral("Mo")}));
}

// ---- list screen

void ChatShellTest::contactsBadge_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("circle");
    QTest::newRow("7") << 7 << "7" << true;
    QTest::newRow("120") << 120 << "99+" << false;
    // No pending request gives no text, and neither size check below applies.
    QTest::newRow("0") << 0 << "" << false;
}

void ChatShellTest::contactsBadge() {
    QFETCH(int, count);
    QFETCH(QString, text);
    QFETCH(bool, circle);
    m_fake->requestPages.always(okResponse(FakeChatServices::pageJson({}, false, count)));
    m_store->ensureFriendRequestsLoaded();
    // The request count arrives asynchronously. The screen is built only after it is in the store,
    // so this covers the badge a new screen starts with.
    QVERIFY(pumpUntil([this, count] { return m_store->pendingFriendRequestCount() == count; }, 2000));
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    QCOMPARE(screen.contactsBadgeText(), text);
    if (circle) {
        // One digit gets a round badge of 14 by 14; longer text keeps the height and grows only in
        // width.
        QCOMPARE(screen.contactsBadgeSize(), QSize(14, 14));
    } else if (!text.isEmpty()) {
        QCOMPARE(screen.contactsBadgeSize().height(), 14);
        QVERIFY(screen.contactsBadgeSize().width() > 14);
    }
}

void ChatShellTest::newScreenOpensOnTheLastTab() {
    {
        // The inner scope destroys this screen before the second is built, so the tab can only
        // have been kept outside the screen.
        ChatListScreen first(m_store.get(), fakeHooks(m_store.get(), m_log));
        QCOMPARE(first.currentTab(), 0);
        first.tabBar()->setCurrentIndex(1);
    }
    ChatListScreen second(m_store.get(), fakeHooks(m_store.get(), m_log));
    QCOMPARE(second.currentTab(), 1);
}

void ChatShellTest::tabChangeDropsFocusAndRefreshesOnce() {
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    screen.resize(420, 700);
    screen.show();
    // The field can take focus only in a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    LocalSearchBar* search = screen.panel()->searchBar();
    QTest::mouseClick(search->field(), Qt::LeftButton);
    QVERIFY(search->field()->hasFocus());
    drainEvents();
    // Counted after the events are drained, so loads begun by showing the screen are not taken for
    // loads caused by the tab change.
    const int roomLoads = m_fake->rooms.count();
    const int friendLoads = m_fake->friendsPages.count();
    // Contacts shown long ago: the tab change loads them again.
    m_store->markContactsStale();
    // Being stale is not enough, as contact refreshes are also throttled; one millisecond past the
    // throttle lets the next one through.
    m_env->clock->advance(ChatStore::contactsRefreshThrottleMs + 1);

    screen.tabBar()->setCurrentIndex(1);
    QVERIFY(!search->field()->hasFocus());
    QVERIFY(!search->isEditing());
    QVERIFY(pumpUntil([&] { return m_fake->friendsPages.count() > friendLoads; }, 2000));

    // A swipe that settles back on the tab it began on does nothing.
    const int friendsNow = m_fake->friendsPages.count();
    // Tab 1 is already current, so settling on it again must load neither friends nor rooms.
    screen.onTabSettled(1);
    drainEvents();
    QCOMPARE(m_fake->friendsPages.count(), friendsNow);
    QCOMPARE(m_fake->rooms.count(), roomLoads);

    screen.tabBar()->setCurrentIndex(0);
    // Compared for equality and not just for growth, so a second load seen at that moment would
    // not be accepted as the expected one.
    QVERIFY(pumpUntil([&] { return m_fake->rooms.count() == roomLoads + 1; }, 2000));
}

void ChatShellTest::resumeOnMessagesRefreshesRoomsAndLabels() {
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    const int rooms = m_fake->rooms.count();
    const int labels = m_fake->snapshots.count();
    const int friends = m_fake->friendsPages.count();
    m_lifecycle->setState(AppLifecycle::State::paused);
    drainEvents();
    // Pausing by itself loads nothing; the refresh belongs to the resume.
    QCOMPARE(m_fake->rooms.count(), rooms);
    m_lifecycle->setState(AppLifecycle::State::resumed);
    QVERIFY(pumpUntil(
        [&] { return m_fake->rooms.count() == rooms + 1 && m_fake->snapshots.count() == labels + 1; }, 2000));
    // Gives a mistaken contacts load the chance to show up before the count is compared.
    drainEvents();
    QCOMPARE(m_fake->friendsPages.count(), friends);
    // Contacts are not on screen, so they are only marked stale and left for a later refresh.
    QVERIFY(m_store->contactsStale());
}

void ChatShellTest::createGroupNeedsTheRight() {
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    screen.resize(420, 700);
    screen.show();
    // Changed after the screen is built: the right is asked for when the menu entry is chosen, not
    // remembered from the start.
    m_log.canCreateGroup = false;
    runTask(screen.selectAddMenuAction(ChatListScreen::ChatAddMenuAction::createGroup));
    QCOMPARE(AppToast::instance().currentText(), QStringLiteral("暂无创建群组权限"));
    QVERIFY(m_log.pushed.isEmpty());
    m_log.canCreateGroup = true;
    runTask(screen.selectAddMenuAction(ChatListScreen::ChatAddMenuAction::createGroup));
    runTask(screen.selectAddMenuAction(ChatListScreen::ChatAddMenuAction::addFriend));
    runTask(screen.selectAddMenuAction(ChatListScreen::ChatAddMenuAction::scanJoinGroup));
    // Three entries for four actions: the refused attempt only showed the toast and pushed
    // nothing.
    QCOMPARE(m_log.pushed,
             (QStringList{"/chat/create-group", "/chat/invite-friend", "/chat/scan-join-group"}));
}

void ChatShellTest::startSubscribesAndReportsOnce() {
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    screen.show();
    QVERIFY(pumpUntil([&] { return screen.isSceneReported(); }, 2000));
    QCOMPARE(m_log.subscribed, (QStringList{"Connected", "LeaveGroupMessage"}));
    // Type 1 with the stored user's id as target, reported to the hub and set as the active scene
    // once each.
    QCOMPARE(m_log.reports, (QList<std::pair<qint64, qint64>>{{1, 5}}));
    QCOMPARE(m_log.activeScenes, (QList<std::pair<qint64, qint64>>{{1, 5}}));
    // Running the report and the whole start again must add neither a second report nor a second
    // subscription.
    runTask(screen.reportChatListScene());
    runTask(screen.startSequence());
    QCOMPARE(m_log.reports.size(), 1);
    QCOMPARE(m_log.subscribed.size(), 2);
    // The connected event is only logged.
    m_log.handlers.at(QStringLiteral("Connected"))(Json{{"connectionId", "secret-id"}});
}

void ChatShellTest::noHubNoReportRoomsStillShown() {
    // Rooms from the user's cache, written by an earlier run.
    ChatStore previous(m_fake->services());
    m_fake->rooms.always(okResponse(QList<ChatRoom>{numbered(1), numbered(2)}));
    // Fills this other store, whose delayed cache write is then released by moving the clock. The
    // tested store has loaded nothing yet.
    runTask(previous.refreshChatRooms());
    m_env->clock->advance(ChatStore::cacheWriteDelayMs);
    drainEvents();
    // From here on room loads fail, so the two rooms the list shows at the end can only come from
    // the cache.
    m_fake->rooms.always(failedResponse<QList<ChatRoom>>(QStringLiteral("offline")));

    m_log.hubDown = true;
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    screen.show();
    // Both conditions are needed, since the start is counted before the store has finished
    // initializing.
    QVERIFY(pumpUntil([&] { return m_log.starts == 1 && m_store->isInitialized(); }, 2000));
    drainEvents();
    QVERIFY(!screen.isSceneReported());
    QVERIFY(m_log.reports.isEmpty());
    // The missing connection stops the scene from being reported or set as active, but it must not
    // stop the rooms from being shown.
    QVERIFY(m_log.activeScenes.isEmpty());
    QCOMPARE(screen.panel()->list()->params().chatRooms.size(), 2);
}

void ChatShellTest::leaveGroupMessage_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("leaves");
    const QString own = QStringLiteral(R"({"GroupId": 12, "FromUserId": 5})");
    // A location without a type counts as the group chat, so this leaves just as the row naming
    // the group type does.
    QTest::newRow("own leave, room open") << own << "/chat/12" << true;
    QTest::newRow("own leave, group kind named") << own << "/chat/12?type=group" << true;
    QTest::newRow("own leave, root group page") << own << "/group-chat/12" << true;
    QTest::newRow("another user") << R"({"GroupId": 12, "FromUserId": 6})"
                                  << "/chat/12" << false;
    QTest::newRow("another room open") << own << "/chat/34" << false;
    // A direct chat can have the same number as a group, so the type in the query must be looked
    // at too.
    QTest::newRow("direct chat 12") << own << "/chat/12?type=direct" << false;
    // Guards against matching by prefix, as "/chat/123" begins with "/chat/12".
    QTest::newRow("room 123") << own << "/chat/123" << false;
    // The payload may come wrapped in a list, with other key names and with the id as text; it
    // still means user 5 left group 12.
    QTest::newRow("camel keys in a list") << R"([{"groupId": "12", "playerId": 5}])"
                                          << "/chat/12" << true;
    QTest::newRow("data envelope") << R"({"data": {"groupId": 12, "playerId": 5}})"
                                   << "/chat/12" << true;
    QTest::newRow("no group") << R"({"playerId": 5})"
                              << "/chat/12" << false;
    // The raw string holds a quoted 12, which is valid JSON but a string, so the handler must
    // ignore it and not fail on a key lookup.
    QTest::newRow("not a map") << R"("12")"
                               << "/chat/12" << false;
}

void ChatShellTest::leaveGroupMessage() {
    QFETCH(QString, payload);
    QFETCH(QString, location);
    QFETCH(bool, leaves);
    ChatListScreen screen(m_store.get(), fakeHooks(m_store.get(), m_log));
    m_log.location = location;
    screen.handleLeaveGroupMessage(Json::parse(payload.toStdString()));
    drainEvents();
    // Leaving goes to the chat root exactly once; in the other cases no navigation is recorded.
    QCOMPARE(m_log.went, leaves ? QStringList{QStringLiteral("/chat")} : QStringList());
}

// ---- theme

void ChatShellTest::listFollowsTheTheme_data() {
    QTest::addColumn<HeaderPart>("part");
    QTest::addColumn<QString>("role");
    QTest::newRow("selected tab line") << HeaderPart::selectedTabLine << QStringLiteral("primary");
    QTest::newRow("add symbol") << HeaderPart::addSymbol << QStringLiteral("onSurface");
    QTest::newRow("add menu symbol") << HeaderPart::menuSymbol << QStringLiteral("onSurface");
    QTest::newRow("collapse symbol") << HeaderPart::collapseSymbol << QStringLiteral("onSurface");
    QTest::newRow("divider") << HeaderPart::divider << QStringLiteral("outlineVariant");
    QTest::newRow("new friends symbol")
        << HeaderPart::newFriendsSymbol << QStringLiteral("onPrimaryContainer");
    QTest::newRow("requests chevron") << HeaderPart::requestsChevron << QStringLiteral("onSurfaceVariant");
}

void ChatShellTest::listFollowsTheTheme() {
    QFETCH(HeaderPart, part);
    QFETCH(QString, role);
    // Reads the current theme at each call, so it must be called after applyTheme(). A role not
    // named here falls through to outlineVariant, so a new row with another role needs a branch of
    // its own.
    const auto expected = [&role] {
        const ColorScheme& colors = AppTheme::current().scheme;
        return role == u"primary"              ? colors.primary
               : role == u"onSurface"          ? colors.onSurface
               : role == u"onPrimaryContainer" ? colors.onPrimaryContainer
               : role == u"onSurfaceVariant"   ? colors.onSurfaceVariant
                                               : colors.outlineVariant;
    };
    applyTheme(ThemeBrightness::light);
    const QColor light = expected();
    // Built under the light theme and then switched, so a colour fixed when the widgets were made
    // fails in the dark pass. Going back to light catches one that follows only the first change.
    auto screen = shell(1000);
    ChatListScreen* list = screen->listScreen();
    QVERIFY(list->collapseButton());
    for (const bool dark : {true, false}) {
        applyTheme(dark ? ThemeBrightness::dark : ThemeBrightness::light);
        drainEvents();
        const QColor want = expected();
        if (dark) {
            // With the themes more than 60 apart and a tolerance of 6 below, a colour left over
            // from the light theme cannot pass as the dark one.
            QVERIFY2(distance(want, light) > 60, "the two themes must tell the colour apart");
        }
        const QColor seen = headerColour(list, part);
        // The small tolerance absorbs differences from drawing and smoothing.
        QVERIFY2(distance(seen, want) <= 6,
                 qPrintable(QStringLiteral("saw %1, expected %2").arg(seen.name(), want.name())));
    }
}

void ChatShellTest::screenshots() {
    QList<ChatRoom> rooms;
    for (int i = 0; i < 6; ++i) {
        // Unread counts run from 0 to 5, except room 2 with 120, so the picture shows a row
        // without a badge, single digits and a count above 99.
        rooms << numbered(i, i == 2 ? 120 : i);
    }
    rooms[0].isPinned = true;
    loadRooms(rooms);
    auto wide = shell(1000);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(wide->listScreen(), &enter);
    // Completes the fade, so the collapse button is fully visible in the wide picture.
    m_env->clock->advance(ChatListScreen::collapseFadeMs);
    saveTestScreenshot(wide->grab(), QStringLiteral("chat_shell_wide"));
    auto narrow = shell(500);
    saveTestScreenshot(narrow->grab(), QStringLiteral("chat_shell_500"));
    // The pictures are saved without being compared here; the check is that a narrow window
    // without a conversation has a list.
    QVERIFY(narrow->listScreen());
}

PELORA_TEST_MAIN(ChatShellTest)
#include "chat_shell_test.moc"

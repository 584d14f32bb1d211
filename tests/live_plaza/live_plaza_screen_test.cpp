// The plaza against the local service's demo plaza over loopback, on the manual clock: the tabs from the
// categories, paging as the end comes near, a pull during a held page, the followed tab, the search's
// debounce and its grids, opening rooms and the reload on return; the tab and empty-text rules as tables.

#include "live/live_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_plaza_screen.h"
#include "screens/live/live_room_grid_view.h"
#include "session/storage_provider.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"
#include "widgets/local_search_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using liverig::Json;
using liverig::Rig;

namespace {

QStringList plazaTabNames(const QList<LiveCategory>& categories) {
    QStringList names;
    for (const LiveCategory& category : categories) {
        names << category.name;
    }
    return names;
}

// Builds the list the screen would get from the service: "3:聊天,7:" becomes {3, "聊天"} and {7, ""}.
// An empty text gives an empty list, and a blank after the colon is kept as the name, which the
// tab rules need for their blank-name row.
QList<LiveCategory> plazaCategoryList(const QString& text) {
    // "id:name,id:name"
    QList<LiveCategory> list;
    for (const QString& entry : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(u':');
        list.append(LiveCategory{entry.left(colon).toLongLong(), entry.mid(colon + 1)});
    }
    return list;
}

// A pull as the mouse makes one: back at the top, the wheel turned on upwards.
void plazaPull(LiveRoomGridView* view) {
    view->setScrollOffset(0);
    const QPointF at = QRectF(view->viewport()->rect()).center();
    // Two notches of 120 units each; a positive y turns the wheel away from the user, which is
    // upwards. sendEvent delivers them synchronously, so a caller may look at isRefreshing() as
    // soon as this returns.
    for (int notch = 0; notch < 2; ++notch) {
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
}

// A tap on the room's tile, scrolled into view first.
void plazaTap(LiveRoomGridView* view, qsizetype index) {
    // tileRect() is relative to the viewport, so adding the current offset gives the tile's place
    // in the content. With offset 300 and a tile top at 500 the new offset is 800. The rect is
    // read again below because scrolling has moved it.
    view->setScrollOffset(view->scrollOffset() + view->tileRect(index).top());
    const QPoint at = view->tileRect(index).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Gives the room's place in the grid's list, which plazaTap() takes as the tile index, or -1 when
// the room is not loaded. Callers must check for -1 before tapping.
qsizetype plazaIndexOf(const LiveRoomGrid& grid, qint64 roomId) {
    for (qsizetype i = 0; i < grid.rooms().size(); ++i) {
        if (grid.rooms()[i].roomId == roomId) {
            return i;
        }
    }
    return -1;
}

// The pages the plaza pushed, each open until the test closes it.
struct PlazaPushes {
    QStringList locations;
    // One completer for each pushed page, completed together by closeAll(). The plaza's wait for a
    // page lasts until then, as it would while a user stays on that page.
    QList<Completer<void>> open;

    // The push hook captures this object, so it must outlive the screens that hold the hook and
    // must not move. The fixture keeps it as a member and resets it in place by assignment.
    LivePlazaHooks hooks() {
        LivePlazaHooks h;
        h.push = [this](QString location) {
            locations << location;
            Completer<void> closed;
            // One copy stays in the list and another goes into the waiting task; completing the
            // stored one is what ends the wait.
            open << closed;
            return untilClosed(closed);
        };
        return h;
    }
    // A static coroutine that takes its completer by value: the parameter lives in the coroutine's
    // own frame, so the wait depends neither on this object nor on the list, which closeAll()
    // empties.
    static QCoro::Task<> untilClosed(Completer<void> closed) {
        QCoro::Task<> waiting = closed.future();
        co_await std::move(waiting);
    }
    // Ends the wait of each open page. The list is emptied afterwards, so the call in cleanup()
    // does not complete a page again that a test has already closed. The recorded locations stay.
    void closeAll() {
        for (Completer<void>& page : open) {
            page.complete();
        }
        open.clear();
    }
};

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so the request counts, the
// clock and the pushed pages start afresh. The tests mix two kinds of waiting: pumpUntil() for
// real loopback traffic, and clock().advance() for debounces and held replies.
class LivePlazaScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void categoriesBecomeTabs_data();
    void categoriesBecomeTabs();
    void emptyTexts_data();
    void emptyTexts();

    void theServiceCategoriesAndAFailure();
    void pagesLoadAsTheEndComesNear();
    void aFailedLaterPageIsRetriedByTheNextScroll();
    void repeatedRoomsAreShownOnce();
    void aPullDuringAHeldPageShowsPageOneOnly();
    void bannersAreKeptWhenTheirReloadFails();
    void theFollowedTabHasNoBanners();
    void searchDebouncesAndKeepsTheAllRoomsGrid();
    void openingARoom_data();
    void openingARoom();
    void theTrophyOpensTheLeaderboard();
    void answersForAGoneGridChangeNothing();

private:
    // Returns a shown plaza whose first page of 20 rooms and two banners have arrived. The service
    // must therefore be answering both when this is called: a test that holds or refuses them does
    // so after this. The categories are not waited for and may come later.
    std::unique_ptr<LivePlazaScreen> openPlaza() {
        auto screen = std::make_unique<LivePlazaScreen>(m_pushes.hooks());
        screen->resize(420, 800);
        screen->show();
        LivePlazaScreen* shown = screen.get();
        // QVERIFY contains a bare return, which would not compile in a function returning a
        // pointer. Inside the lambda a failure is recorded and leaves just the lambda, and the
        // screen is still returned.
        [&] {
            // The banners come beside the first page, in either order.
            QVERIFY(pumpUntil([shown] {
                return shown->grid(0) && shown->grid(0)->rooms().size() == 20 &&
                       !shown->grid(0)->isLoading() && shown->grid(0)->banners().size() == 2;
            }));
        }();
        // Lets the layout settle (a scroll bar coming narrows the tiles), so offsets read next stay true.
        drainEvents();
        return screen;
    }
    // Scrolls the grid to its end, as the user would, and waits for what that starts.
    void scrollToEnd(LiveRoomGrid& grid) {
        grid.view()->setScrollOffset(grid.view()->maxScrollOffset());
        // This also holds when the scroll started no load, so it does not prove that a page came.
        // Callers that expect one wait for the new room count themselves.
        QVERIFY(pumpUntil([&] { return !grid.isLoading(); }));
    }
    bool settled(LiveRoomGrid& grid) {
        return pumpUntil([&] { return !grid.isLoading(); });
    }
    // Counts requests as they arrive, including those refused or still held. pagesAsked() differs:
    // a held request appears there once its reply has gone out, as the held-page test shows.
    int requests(const QString& path) { return m_rig->service().knobs().requestCount(Rig::route(path)); }
    // The page numbers asked of "/live/rooms", oldest first.
    QList<qint64> pagesAsked() {
        QList<qint64> pages;
        for (const liverig::SeenRequest& request : m_rig->seen(QStringLiteral("/live/rooms"))) {
            // A request without a page number shows up as 0, so it would spoil a comparison
            // instead of being skipped.
            pages << request.body.value("page", qint64(0));
        }
        return pages;
    }

    std::unique_ptr<Rig> m_rig;
    PlazaPushes m_pushes;
};

void LivePlazaScreenTest::init() {
    // Forgets the locations of the test before; the tests wait for a list of exactly one location.
    m_pushes = PlazaPushes();
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    // The demo rooms, categories and banners must be in place before a screen opens, because a
    // screen asks for them right away.
    m_rig->desk().seedPlazaDemo();
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("bob")));
}

void LivePlazaScreenTest::cleanup() {
    // The waits end while the rig still exists, so whatever they resume still finds its service
    // and clock. The screens are locals of the tests and are gone by now.
    m_pushes.closeAll();
    m_rig.reset();
}

void LivePlazaScreenTest::categoriesBecomeTabs_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("tabs");
    // The tabs that are there whatever the service sends: all rooms with id 0 and the followed
    // hosts with id -1. Received categories come after these two.
    const QStringList fixed{QStringLiteral("全部"), QStringLiteral("关注")};
    // Of the five entries 3 and 5 remain: 0 would repeat the all-rooms tab, -2 is below zero, and
    // the name of 7 is a single blank. Two fixed tabs and two received ones make four.
    QTest::newRow("ids 0 and -2 and a blank name add no tab")
        << QStringLiteral("3:聊天,0:全部,5:游戏,-2:隐藏,7: ") << QString()
        << fixed + QStringList{QStringLiteral("聊天"), QStringLiteral("游戏")};
    QTest::newRow("an empty name adds no tab") << QStringLiteral("7:") << QString() << fixed;
    QTest::newRow("nothing received") << QString() << QString() << fixed;
    // Two categories after two others: the first pair stays, although both the ids and the names
    // differ.
    QTest::newRow("the same length changes nothing")
        << QStringLiteral("3:聊天,5:游戏") << QStringLiteral("8:音乐,9:户外")
        << fixed + QStringList{QStringLiteral("聊天"), QStringLiteral("游戏")};
    // One category after two: the received part of the tabs is replaced as a whole, not added to,
    // which leaves three tabs.
    QTest::newRow("another length replaces the tabs")
        << QStringLiteral("3:聊天,5:游戏") << QStringLiteral("8:音乐")
        << fixed + QStringList{QStringLiteral("音乐")};
}

void LivePlazaScreenTest::categoriesBecomeTabs() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, tabs);
    // Refused, so the service's own list does not come in between.
    m_rig->desk().refusePlaza(true, false);
    // The first flag refuses the categories, the second the banners. The banners must still be
    // answered, because openPlaza() waits for two of them.
    auto screen = openPlaza();
    screen->applyCategories(plazaCategoryList(first));
    // A row with no second text stops after the first list; an empty list is not applied in its
    // place.
    if (!second.isEmpty()) {
        screen->applyCategories(plazaCategoryList(second));
    }
    QCOMPARE(plazaTabNames(screen->categories()), tabs);
    // The list of categories and the tab bar are checked separately, since the one could change
    // without the other.
    QCOMPARE(screen->tabBar()->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i) {
        QCOMPARE(screen->tabBar()->tabText(i), tabs[i]);
    }
}

void LivePlazaScreenTest::emptyTexts_data() {
    QTest::addColumn<qint64>("category");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("text");
    QTest::newRow("a keyword") << qint64(0) << QStringLiteral("abc") << QStringLiteral("没有找到相关直播间");
    // Two blanks are a keyword that was given but has nothing in it, so the text is that of all
    // rooms and not that of a search without results.
    QTest::newRow("a blank keyword is none")
        << qint64(0) << QStringLiteral("  ") << QStringLiteral("暂时还没有直播间");
    QTest::newRow("followed") << qint64(-1) << QString() << QStringLiteral("还没有关注的主播");
    QTest::newRow("all rooms") << qint64(0) << QString() << QStringLiteral("暂时还没有直播间");
    QTest::newRow("a category") << qint64(5) << QString() << QStringLiteral("该分类下暂时还没有直播间");
}

void LivePlazaScreenTest::emptyTexts() {
    QFETCH(qint64, category);
    QFETCH(QString, keyword);
    // A null text in the table stands for no keyword at all, while the blank one is not null and
    // is passed on as it is. That keeps these two cases apart.
    QTEST(
        LiveRoomGrid::emptyText(category, keyword.isNull() ? std::nullopt : std::optional<QString>(keyword)),
        "text");
}

void LivePlazaScreenTest::theServiceCategoriesAndAFailure() {
    auto screen = openPlaza();
    // Two fixed tabs plus the two categories of the demo plaza. openPlaza() does not wait for
    // them, so this does.
    QVERIFY(pumpUntil([&] { return screen->categories().size() == 4; }));
    QCOMPARE(plazaTabNames(screen->categories()),
             (QStringList{QStringLiteral("全部"), QStringLiteral("关注"), QStringLiteral("聊天"),
                          QStringLiteral("游戏")}));
    // A category's grid is made when its tab is first shown, with its own banners.
    QVERIFY(!screen->grid(3));
    QVERIFY(screen->showCategory(3));
    LiveRoomGrid* chat = screen->grid(3);
    QVERIFY(chat);
    QVERIFY(pumpUntil([&] { return chat->rooms().size() == 20 && chat->banners().size() == 1; }));
    QCOMPARE(chat->objectName(), QStringLiteral("category_3"));
    saveTestScreenshot(screen->grab(), QStringLiteral("live_plaza_chat"));
    // Switching tabs keeps each grid as it was: nothing is asked again.
    LiveRoomGrid* all = screen->grid(0);
    // Taken after the chat grid has its first page, so a further request could come only from the
    // tab switches below.
    const int roomsAsked = requests(QStringLiteral("/live/rooms"));
    screen->tabBar()->setCurrentIndex(0);
    QVERIFY(all->isVisible());
    // Index 2 is the chat tab, after the two fixed ones.
    screen->tabBar()->setCurrentIndex(2);
    QVERIFY(chat->isVisible());
    QCOMPARE(screen->grid(0), all);
    QCOMPARE(screen->grid(3), chat);
    QCOMPARE(all->rooms().size(), 20);
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked);

    m_rig->desk().refusePlaza(true, false);
    const int asked = requests(QStringLiteral("/live/categories"));
    // Not opened through openPlaza(), since this part watches the refused request itself: first it
    // must reach the service, then the first page of all rooms must have been dealt with. The two
    // fixed tabs remain.
    auto refused = std::make_unique<LivePlazaScreen>(m_pushes.hooks());
    QVERIFY(pumpUntil([&] { return requests(QStringLiteral("/live/categories")) == asked + 1; }));
    // The tab is checked before its grid is used, as it may not be there yet.
    QVERIFY(pumpUntil([&] { return refused->allRoomsTab() && !refused->grid(0)->isLoading(); }));
    QCOMPARE(plazaTabNames(refused->categories()),
             (QStringList{QStringLiteral("全部"), QStringLiteral("关注")}));
    QCOMPARE(refused->tabBar()->count(), 2);
}

void LivePlazaScreenTest::pagesLoadAsTheEndComesNear() {
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    QCOMPARE(grid.nextPage(), qint64(2));
    QVERIFY(grid.hasMore());
    QCOMPARE(grid.view()->roomCount(), qsizetype(20));
    QCOMPARE(grid.banners().size(), 2);
    QCOMPARE(grid.view()->carousels().size(), 2);
    QCOMPARE(grid.view()->footerText(), QString());
    saveTestScreenshot(screen->grab(), QStringLiteral("live_plaza_all"));

    // Still more than 400 px below: nothing is asked.
    const int far = grid.view()->maxScrollOffset() - LiveRoomGridView::loadAheadPx - 50;
    QVERIFY(far > 0);
    grid.view()->setScrollOffset(far);
    drainEvents();
    QCOMPARE(pagesAsked(), (QList<qint64>{1}));

    scrollToEnd(grid);
    QVERIFY(pumpUntil([&] { return grid.rooms().size() == 40; }));
    scrollToEnd(grid);
    // The 45 demo rooms come as 20, 20 and 5. Each scrollToEnd() reads the end anew, because the
    // page before it made the content longer.
    QVERIFY(pumpUntil([&] { return grid.rooms().size() == 45 && !grid.isLoading(); }));
    QVERIFY(!grid.hasMore());
    QCOMPARE(grid.view()->roomCount(), qsizetype(45));
    QCOMPARE(grid.view()->footerText(), QStringLiteral("已加载全部内容"));
    // After the last page nothing more is asked.
    grid.view()->setScrollOffset(0);
    scrollToEnd(grid);
    drainEvents();
    QCOMPARE(pagesAsked(), (QList<qint64>{1, 2, 3}));
    QVERIFY(grid.errorText().isEmpty());
}

void LivePlazaScreenTest::aFailedLaterPageIsRetriedByTheNextScroll() {
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    // The last argument limits the refusal to one request, so the retry below is answered
    // normally.
    m_rig->service().knobs().refuse(Rig::route(QStringLiteral("/live/rooms")), QStringLiteral("服务繁忙"), 1);
    scrollToEnd(grid);
    QVERIFY(pumpUntil([&] { return grid.errorText() == u"服务繁忙"; }));
    QCOMPARE(grid.view()->footerText(), QStringLiteral("服务繁忙"));
    QCOMPARE(grid.rooms().size(), 20);
    // The failure leaves the page number at 2 and hasMore() true, which is what lets the next
    // scroll ask for the same page: 1, 2, 2 in the end.
    QCOMPARE(grid.nextPage(), qint64(2));
    QVERIFY(grid.hasMore());

    grid.view()->setScrollOffset(0);
    scrollToEnd(grid);
    QVERIFY(pumpUntil([&] { return grid.rooms().size() == 40; }));
    QVERIFY(grid.errorText().isEmpty());
    QCOMPARE(pagesAsked(), (QList<qint64>{1, 2, 2}));
}

void LivePlazaScreenTest::repeatedRoomsAreShownOnce() {
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    const qint64 listed = grid.rooms().first().roomId;
    // Three items of which one is new: the first repeats a room already shown, and 99001 comes
    // twice. The grid grows from 20 to 21, and the first card of an id wins, so the title is "new"
    // and neither "again" nor "twice".
    const Json repeated = Json{{"hasMore", true},
                               {"items", Json::array({Json{{"roomId", listed}, {"title", "again"}},
                                                      Json{{"roomId", 99'001}, {"title", "new"}},
                                                      Json{{"roomId", 99'001}, {"title", "twice"}}})}};
    m_rig->service().knobs().amendResult(Rig::route(QStringLiteral("/live/rooms")), repeated, 1);
    scrollToEnd(grid);
    // The short page leaves the end in reach, so the next page may follow at once.
    QVERIFY(pumpUntil([&] { return grid.rooms().size() >= 21; }));
    QCOMPARE(grid.rooms()[20].roomId, qint64(99'001));
    QCOMPARE(grid.rooms()[20].title, QStringLiteral("new"));
    QVERIFY(grid.rooms().first().title != u"again");
    QVERIFY(settled(grid));
    QSet<qint64> ids;
    // Goes through the view's own cards, not the grid's, so a repeat that reached the screen would
    // be found as well.
    for (const LiveRoomCard& card : grid.view()->rooms()) {
        QVERIFY2(!ids.contains(card.roomId), qPrintable(QString::number(card.roomId)));
        ids.insert(card.roomId);
    }
    QCOMPARE(grid.view()->roomCount(), grid.rooms().size());
}

void LivePlazaScreenTest::aPullDuringAHeldPageShowsPageOneOnly() {
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    const int bannersAsked = requests(QStringLiteral("/live/banners"));
    // The delay runs on the manual clock, so the reply stays held until the test advances it,
    // however long the real waiting takes.
    m_rig->desk().holdPlazaRooms(5'000);
    grid.view()->setScrollOffset(grid.view()->maxScrollOffset());
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    QVERIFY(grid.isLoading());
    // New requests are answered at once again, while the reply already held keeps its 5000 ms.
    // That lets the pull overtake page 2.
    m_rig->desk().holdPlazaRooms(0);

    plazaPull(grid.view());
    QVERIFY(grid.view()->isRefreshing());
    // Three requests have arrived: the first page 1, the held page 2 and the page 1 of the pull.
    // The grid is idle although page 2 is still out, so the pull has taken over from that load.
    QVERIFY(pumpUntil([&] { return requests(QStringLiteral("/live/rooms")) == 3 && !grid.isLoading(); }));
    QVERIFY(!grid.view()->isRefreshing());
    QVERIFY(pumpUntil([&] { return requests(QStringLiteral("/live/banners")) == bannersAsked + 1; }));
    // The service has answered page 1 twice; page 2 is still held.
    QCOMPARE(pagesAsked(), (QList<qint64>{1, 1}));
    QCOMPARE(grid.rooms().size(), 20);
    QCOMPARE(grid.nextPage(), qint64(2));

    // The held page 2 of before the pull comes late and is dropped.
    m_rig->clock().advance(5'000);
    QVERIFY(pumpUntil([&] { return pagesAsked().size() == 3 && m_rig->service().repliesHeld() == 0; }));
    drainEvents();
    QCOMPARE(grid.rooms().size(), 20);
    QCOMPARE(grid.view()->roomCount(), qsizetype(20));
    QCOMPARE(grid.nextPage(), qint64(2));
    QVERIFY(!grid.isLoading());

    scrollToEnd(grid);
    QVERIFY(pumpUntil([&] { return grid.rooms().size() == 40; }));
    // The dropped answer did not count as page 2, so the scroll asks for it again; this time its
    // rooms are added.
    QCOMPARE(pagesAsked(), (QList<qint64>{1, 1, 2, 2}));
}

void LivePlazaScreenTest::bannersAreKeptWhenTheirReloadFails() {
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    QCOMPARE(grid.banners().size(), 2);
    // This time the banners are refused and the categories are not. The rooms of the same pull
    // still reload.
    m_rig->desk().refusePlaza(false, true);
    const int asked = requests(QStringLiteral("/live/banners"));
    plazaPull(grid.view());
    QVERIFY(pumpUntil([&] { return requests(QStringLiteral("/live/banners")) == asked + 1; }));
    QVERIFY(settled(grid));
    // The request count rises when the service gets the request, before the grid has handled the
    // refusal; draining lets the grid react before its banners are checked.
    drainEvents();
    QCOMPARE(grid.banners().size(), 2);
    QCOMPARE(grid.rooms().size(), 20);
}

void LivePlazaScreenTest::theFollowedTabHasNoBanners() {
    auto screen = openPlaza();
    QVERIFY(screen->showCategory(-1));
    LiveRoomGrid* followed = screen->grid(-1);
    QVERIFY(followed);
    QVERIFY(pumpUntil([&] { return followed->rooms().size() == 2 && !followed->isLoading(); }));
    QVERIFY(!followed->hasMore());
    QVERIFY(followed->banners().isEmpty());
    for (const liverig::SeenRequest& request : m_rig->seen(QStringLiteral("/live/banners"))) {
        QVERIFY2(!request.query.contains(u"-1"), qPrintable(request.query));
    }
    // The followed rooms are asked for by a flag in the body. The tab's id of -1 is the plaza's
    // own and must not be sent as a category.
    const liverig::SeenRequest asked = m_rig->seen(QStringLiteral("/live/rooms")).last();
    QVERIFY(asked.body.value("followed", false));
    QVERIFY(!asked.body.contains("categoryId"));

    // Carol follows nobody: the empty area's text.
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("carol")));
    auto carols = openPlaza();
    QVERIFY(carols->showCategory(-1));
    LiveRoomGrid* none = carols->grid(-1);
    // With no rooms to count, the step to page 2 is the sign that page 1 was answered and not
    // merely still on its way.
    QVERIFY(pumpUntil([&] { return none->nextPage() == 2 && !none->isLoading(); }));
    QVERIFY(none->rooms().isEmpty());
    QCOMPARE(none->view()->footerText(), QStringLiteral("还没有关注的主播"));
    saveTestScreenshot(carols->grab(), QStringLiteral("live_plaza_followed_empty"));
}

void LivePlazaScreenTest::searchDebouncesAndKeepsTheAllRoomsGrid() {
    auto screen = openPlaza();
    AllRoomsTab* tab = screen->allRoomsTab();
    LiveRoomGrid& all = *tab->allRoomsGrid();
    scrollToEnd(all);
    QVERIFY(pumpUntil([&] { return all.rooms().size() == 40 && !all.isLoading(); }));
    const int leftAt = all.view()->maxScrollOffset() / 2;
    // Half way down two pages is a place that neither a reload nor a fresh grid would show, so
    // finding it again at the end proves that the grid was kept.
    all.view()->setScrollOffset(leftAt);
    const int roomsAsked = requests(QStringLiteral("/live/rooms"));

    QLineEdit* field = tab->searchBar()->field();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(tab->typedText(), QStringLiteral("abc"));
    // Typing takes no time on the manual clock, so the debounce of all three letters ends at
    // exactly debounceMs. One millisecond before that there must be no search grid and no request.
    m_rig->clock().advance(AllRoomsTab::debounceMs - 1);
    drainEvents();
    QVERIFY(!tab->searchGrid());
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked);
    m_rig->clock().advance(1);
    drainEvents();
    QCOMPARE(tab->keyword(), QStringLiteral("abc"));
    // A guarded pointer, because the next keyword deletes this grid and the test checks that it
    // has become null.
    QPointer<LiveRoomGrid> abc = tab->searchGrid();
    QVERIFY(abc);
    QCOMPARE(abc->objectName(), QStringLiteral("search_abc"));
    QVERIFY(!all.isVisible());
    QVERIFY(pumpUntil([&] { return abc->nextPage() == 2 && !abc->isLoading(); }));
    QVERIFY(abc->rooms().isEmpty());
    QVERIFY(abc->banners().isEmpty());
    QCOMPARE(abc->view()->footerText(), QStringLiteral("没有找到相关直播间"));
    const liverig::SeenRequest searched = m_rig->seen(QStringLiteral("/live/rooms")).last();
    QVERIFY(searched.body["keyword"] == Json("abc"));
    QVERIFY(searched.body["page"] == Json(1));
    const int bannersAsked = requests(QStringLiteral("/live/banners"));
    saveTestScreenshot(screen->grab(), QStringLiteral("live_plaza_search_empty"));

    // Blanks around the same word submit nothing new.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral(" abc "));
    QCOMPARE(tab->typedText(), QStringLiteral(" abc "));
    m_rig->clock().advance(AllRoomsTab::debounceMs);
    drainEvents();
    QCOMPARE(tab->searchGrid(), abc.data());
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked + 1);

    // A new keyword: a fresh grid from page 1, here a host's nickname; Enter submits at once.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("  erin "));
    QTest::keyClick(field, Qt::Key_Return);
    drainEvents();
    // The clock has not moved since the typing, so it was Enter that replaced the grid, not the
    // debounce.
    QVERIFY(!abc);
    LiveRoomGrid* erin = tab->searchGrid();
    QVERIFY(erin);
    QCOMPARE(erin->objectName(), QStringLiteral("search_erin"));
    QVERIFY(pumpUntil([&] { return erin->rooms().size() == 1 && !erin->isLoading(); }));
    QCOMPARE(erin->rooms().first().roomId, liverig::kErinRoom);
    // Trimmed, in the body only.
    const liverig::SeenRequest byName = m_rig->seen(QStringLiteral("/live/rooms")).last();
    QVERIFY(byName.body["keyword"] == Json("erin"));
    QVERIFY(byName.body["page"] == Json(1));
    QVERIFY(byName.query.isEmpty());
    QCOMPARE(requests(QStringLiteral("/live/banners")), bannersAsked);
    // The debounce of the last letter has nothing left to submit.
    m_rig->clock().advance(AllRoomsTab::debounceMs);
    drainEvents();
    QCOMPARE(tab->searchGrid(), erin);

    // Clearing shows the all-rooms grid as it was left, without asking again.
    QTest::mouseClick(tab->searchBar()->clearButton(), Qt::LeftButton);
    m_rig->clock().advance(AllRoomsTab::debounceMs);
    drainEvents();
    QVERIFY(!tab->searchGrid());
    QCOMPARE(tab->keyword(), QString());
    QVERIFY(all.isVisible());
    // Nothing was loaded again: both pages and the offset are as they were, and the two searches
    // for abc and erin are the only requests added.
    QCOMPARE(all.rooms().size(), 40);
    QCOMPARE(all.view()->roomCount(), qsizetype(40));
    QCOMPARE(all.view()->scrollOffset(), leftAt);
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked + 2);
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked + 2);
}

void LivePlazaScreenTest::openingARoom_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("storedIdZero");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<QString>("location");
    QTest::newRow("alice's own room as its host")
        << "alice" << false << liverig::kAliceRoom << QStringLiteral("/live/host");
    QTest::newRow("alice in erin's room")
        << "alice" << false << liverig::kErinRoom << QStringLiteral("/live/room/2048");
    QTest::newRow("bob in alice's room")
        << "bob" << false << liverig::kAliceRoom << QStringLiteral("/live/room/1024");
    // Alice's own room opens as a viewer's page here, unlike in the first row: a stored id of 0
    // must not be taken for the host's.
    QTest::newRow("a stored id 0 is a viewer of any room")
        << "alice" << true << liverig::kAliceRoom << QStringLiteral("/live/room/1024");
}

void LivePlazaScreenTest::openingARoom() {
    QFETCH(QString, account);
    QFETCH(bool, storedIdZero);
    QFETCH(qint64, room);
    QVERIFY(m_rig->signInWithMedia(account));
    // The stored player is changed after the sign-in, which provides it, and before the screen
    // opens and a tile is tapped.
    if (storedIdZero) {
        std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
        QVERIFY(user);
        user->id = 0;
        StorageProvider::savePlayerInfo(*user);
    }
    auto screen = openPlaza();
    LiveRoomGrid& grid = *screen->grid(0);
    // Alice's and erin's rooms are not living: they come on the last page.
    scrollToEnd(grid);
    // Two scrolls for pages 2 and 3; the wait below makes sure that both have come before the room
    // is looked up.
    scrollToEnd(grid);
    QVERIFY(pumpUntil([&] { return grid.rooms().size() == 45 && !grid.isLoading(); }));
    const qsizetype index = plazaIndexOf(grid, room);
    QVERIFY(index >= 0);
    const int roomsAsked = requests(QStringLiteral("/live/rooms"));
    const int bannersAsked = requests(QStringLiteral("/live/banners"));

    plazaTap(grid.view(), index);
    QVERIFY(pumpUntil([&] { return m_pushes.locations.size() == 1; }));
    QTEST(m_pushes.locations.first(), "location");
    drainEvents();
    // While the room's page is open the grid asks for nothing. The reload belongs to the end of
    // the push, which closeAll() brings about below.
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked);

    // Closing the room's page reloads the grid from page 1, banners included.
    m_pushes.closeAll();
    QVERIFY(pumpUntil([&] {
        return requests(QStringLiteral("/live/rooms")) == roomsAsked + 1 &&
               requests(QStringLiteral("/live/banners")) == bannersAsked + 1 && !grid.isLoading();
    }));
    QCOMPARE(pagesAsked().last(), qint64(1));
    // Back from 45 rooms to the first 20: the reload replaces the list instead of adding to it.
    QCOMPARE(grid.rooms().size(), 20);
    QCOMPARE(grid.nextPage(), qint64(2));
}

void LivePlazaScreenTest::theTrophyOpensTheLeaderboard() {
    auto screen = openPlaza();
    QCOMPARE(screen->leaderboardButton()->toolTip(), QStringLiteral("榜单"));
    QTest::mouseClick(screen->leaderboardButton(), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return m_pushes.locations.size() == 1; }));
    QCOMPARE(m_pushes.locations.first(), QStringLiteral("/live/leaderboard"));
}

// A grid closed while its page is held, or while the room it opened is shown, drops what comes after.
void LivePlazaScreenTest::answersForAGoneGridChangeNothing() {
    auto screen = openPlaza();
    QPointer<LiveRoomGrid> grid = screen->grid(0);
    plazaTap(grid->view(), 0);
    QVERIFY(pumpUntil([&] { return m_pushes.locations.size() == 1; }));

    m_rig->desk().holdPlazaRooms(5'000);
    // Made directly because openPlaza() would wait for the very page that is held here.
    auto held = std::make_unique<LivePlazaScreen>(m_pushes.hooks());
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() >= 1; }));
    // Two grids go at different moments: this one while its first page is held, the other while
    // the room it opened is still shown.
    held.reset();
    screen.reset();
    QVERIFY(!grid);
    // The held request was counted when it arrived, so its late reply does not change this number;
    // a reload would.
    const int roomsAsked = requests(QStringLiteral("/live/rooms"));

    // The completers belong to the fixture and outlive the screens, so a page can still close
    // after its plaza has gone.
    m_pushes.closeAll();
    m_rig->clock().advance(5'000);
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 0; }));
    drainEvents();
    // The closed room page reloads nothing for a grid that is gone.
    QCOMPARE(requests(QStringLiteral("/live/rooms")), roomsAsked);
}

PELORA_TEST_MAIN(LivePlazaScreenTest)
#include "live_plaza_screen_test.moc"

// The leaderboard against the live desk over loopback, on the manual clock: which boards load when, the
// podium's slots, taps on host and rich entries, the own bar, the empty and failed boards, pulls, and the
// amount texts as a table. Boards of a chosen shape are the desk's answers with their items replaced.

#include "live/live_rig.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "screens/live/live_leaderboard_screen.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QWheelEvent>

using liverig::Json;
using liverig::Rig;

namespace {

// An empty `name` leaves the nickName key out altogether, which is how the tests make an entry
// without a nickname. The defaults, room 0 and not living, describe a player with nothing to open.
// The wealth level is 0 until a caller overwrites it.
Json boardEntry(qint64 rank, qint64 playerId, const QString& name, double amount, qint64 roomId = 0,
                bool living = false) {
    Json entry{{"rank", rank},     {"playerId", playerId}, {"amount", amount},
               {"roomId", roomId}, {"isLiving", living},   {"wealthLevel", 0}};
    if (!name.isEmpty()) {
        entry["nickName"] = name.toStdString();
    }
    return entry;
}

// `count` entries, best first, every host living in a room of its own.
Json boardEntries(int count) {
    // The entries are regular so that tests can work out what to expect from an index. Index 0 is
    // rank 1, player 20000, 5000 and room 3000; index 3 is rank 4, player 20003, 4997 and room
    // 3003.
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        items.push_back(
            boardEntry(i + 1, 20000 + i, QStringLiteral("榜%1").arg(i + 1), 5000.0 - i, 3000 + i, true));
        // Levels cycle 0, 1, 2, 3, so index 3 has level 3 and index 4 is back at 0.
        items.back()["wealthLevel"] = i % 4;
    }
    return items;
}

// A pull as the mouse makes one: at the top, the wheel turned on upwards.
void boardPull(MemberRowList* list) {
    // The pull has to begin at the top, since anywhere else an upward wheel turn would scroll. The
    // events are sent, not posted, so whatever the pull starts has started by the time this
    // returns and callers can check isLoading() straight away.
    list->jumpToTop();
    const QPointF at = QRectF(list->viewport()->rect()).center();
    for (int notch = 0; notch < 2; ++notch) {
        // 120 is one notch of an ordinary wheel. The angle delta alone carries the movement; the
        // pixel delta stays null.
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
    }
}

// A sideways wheel turn over the list (a touchpad swipe); positive moves the content right.
void boardSwipe(MemberRowList* list, int x) {
    // One event with a horizontal delta only. How far x has to add up before the tab changes is
    // seen in the opening test: 120 does not switch, a second 120 does, and a single -240 does
    // too.
    const QPointF at = QRectF(list->viewport()->rect()).center();
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(x, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
}

// The click lands in the middle of the widget, so the widget must be laid out and have a real size
// first.
void boardTap(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

QString boardNameOf(QWidget* holder) {
    if (auto* row = qobject_cast<LiveBoardRankTile*>(holder)) {
        return row->nameText();
    }
    auto* name = holder->findChild<ElidedLabel*>(QStringLiteral("boardName"));
    return name ? name->fullText() : QStringLiteral("<none>");
}

// Works as boardNameOf() does. Seats and the own bar put 收礼 before the number while rows show the
// bare number, so expected texts differ by holder.
QString boardAmountOf(QWidget* holder) {
    if (auto* row = qobject_cast<LiveBoardRankTile*>(holder)) {
        return row->amountText();
    }
    auto* amount = holder->findChild<QLabel*>(QStringLiteral("boardAmount"));
    return amount ? amount->text() : QStringLiteral("<none>");
}

} // namespace

// One object runs all the slots, so state is rebuilt in init() rather than in a constructor. A
// test first arranges the desk's answers, then opens the screen, then waits with settled(); the
// order matters because opening already sends the first request.
class LiveLeaderboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    // Qt Test runs a slot once for each row of the function with the same name and the _data
    // suffix.
    void amountTexts_data();
    void amountTexts();

    void openingLoadsTheHostDayBoardAndRichWhenFirstShown();
    void aPeriodLoadedBeforeIsShownWithoutARequest();
    void twoItemsStandSecondFirstAndAnEmptySlot();
    void onlyRowsInViewExist();
    void tappingEntries_data();
    void tappingEntries();
    void theOwnBar_data();
    void theOwnBar();
    void namesAreCutAndMissingOnesAreTheIds();
    void anEmptyBoard();
    void aFailureIsARetryButtonOnlyWithoutABoard();
    void loadsAreStoredUnderTheirOwnPeriods();
    void theRanksDemoAsBobSeesIt();

private:
    // Showing the screen starts the host board's load, so answers, refusals and delays must be
    // arranged before this call. The caller owns the screen and lets it go at the end of the test
    // body, before cleanup() destroys the registry that the screen was given by reference.
    std::unique_ptr<LiveLeaderboardScreen> openBoards() {
        auto screen = std::make_unique<LiveLeaderboardScreen>(*m_wealth, hooks());
        screen->resize(420, 800);
        screen->show();
        return screen;
    }
    // Only the two hooks a tap can reach are replaced, by recorders; the others keep their
    // defaults. The lambdas hold `this`, which outlives the screens opened inside a test.
    LiveLeaderboardHooks hooks() {
        LiveLeaderboardHooks h = LiveLeaderboardHooks::defaults();
        h.push = [this](QString location) { m_pushed << location; };
        h.feedback = [this](QWidget*, QString text) { m_feedback << text; };
        return h;
    }
    // The next answer of the boards carries these items and own entry (null: none).
    void nextBoard(Json items, Json mine = nullptr, int times = 1) {
        // Items and own entry are swapped in the desk's real answer, and only for the next `times`
        // answers. With the default of 1, a second load gets the desk's own board unless
        // nextBoard() is called again. A null `mine` is sent as JSON null.
        m_rig->service().knobs().amendResult(Rig::route(QStringLiteral("/live/leaderboard")),
                                             Json{{"items", std::move(items)}, {"mine", std::move(mine)}},
                                             times);
    }
    // A load that failed counts as settled too, so what came of it has to be checked separately. A
    // tab that is not loading is settled at once; call this after the action that starts the load.
    static bool settled(LiveBoardTab* tab) {
        return pumpUntil([tab] { return !tab->isLoading(); });
    }
    // The query strings of every leaderboard request the rig has seen, in order. The rig is new
    // for each test, so the list starts empty and its size is the number of loads so far.
    QStringList boardQueries() const {
        QStringList queries;
        for (const liverig::SeenRequest& request : m_rig->seen(QStringLiteral("/live/leaderboard"))) {
            queries << request.query;
        }
        return queries;
    }

    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<LiveWealthRegistry> m_wealth;
    // What the hooks recorded, in the order of the taps.
    QStringList m_pushed;
    QStringList m_feedback;
};

// The recorders are cleared because the same test object serves the previous slot and the next.
// The sign-in as bob comes last, since it needs the started rig; bob is also the player of the own
// bar.
void LiveLeaderboardTest::init() {
    m_pushed.clear();
    m_feedback.clear();
    m_wealth = std::make_unique<LiveWealthRegistry>();
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

// The reverse of the order in init(): the rig goes first, the registry after it.
void LiveLeaderboardTest::cleanup() {
    m_rig.reset();
    m_wealth.reset();
}

// The unit is chosen from the raw amount and only then is the number rounded. Below 10,000 there
// is no unit, from 10,000 there is 万 with one decimal, from 1,000,000 whole 万, and the last row
// shows 亿 with two decimals.
void LiveLeaderboardTest::amountTexts_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("text");
    QTest::newRow("below ten thousand") << 9999.0 << QStringLiteral("9999");
    QTest::newRow("decimals dropped") << 9999.4 << QStringLiteral("9999");
    // 9999.6 is below 10,000, so no unit is chosen; rounding then gives 10000, not 1.0万.
    QTest::newRow("rounded up before the unit is looked at again") << 9999.6 << QStringLiteral("10000");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0");
    QTest::newRow("ten thousand") << 10000.0 << QStringLiteral("1.0万");
    QTest::newRow("tenths of wan") << 12345.0 << QStringLiteral("1.2万");
    // 999999 / 10000 is 99.9999, still in the one-decimal range, so it rounds to 100.0万. One more
    // makes 1000000, which belongs to the whole range and reads 100万.
    QTest::newRow("the unit is picked before rounding") << 999999.0 << QStringLiteral("100.0万");
    QTest::newRow("a million") << 1000000.0 << QStringLiteral("100万");
    // 1234567 / 10000 is 123.4567, which becomes 123 without decimals.
    QTest::newRow("whole wan") << 1234567.0 << QStringLiteral("123万");
    QTest::newRow("yi") << 123456789.0 << QStringLiteral("1.23亿");
}

void LiveLeaderboardTest::amountTexts() {
    QFETCH(double, amount);
    QFETCH(QString, text);
    QCOMPARE(liveBoardAmountText(amount), text);
}

void LiveLeaderboardTest::openingLoadsTheHostDayBoardAndRichWhenFirstShown() {
    auto screen = openBoards();
    QCOMPARE(screen->tabBar()->tabText(0), QStringLiteral("主播榜"));
    QCOMPARE(screen->tabBar()->tabText(1), QStringLiteral("土豪榜"));
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(host);
    QVERIFY(host->isHost());
    // No event has been pumped since the screen was shown, so the load and its spinner must begin
    // within the opening itself.
    QVERIFY(host->isLoading());
    QVERIFY(host->spinner()->isVisible());
    QVERIFY(settled(host));
    // The second tab is made on its first showing; until then its pointer is null and nothing has
    // been asked for it.
    QVERIFY(!screen->boardTab(1));
    QCOMPARE(boardQueries(), QStringList{QStringLiteral("type=host&period=day")});
    // The host board needs no wealth levels. Their request goes out with the rich board, and only
    // once.
    const int wealthAsked = m_rig->service().knobs().requestCount(Rig::route(QStringLiteral("/live/wealth")));
    QCOMPARE(wealthAsked, 0);

    screen->tabBar()->setCurrentIndex(1);
    LiveBoardTab* rich = screen->boardTab(1);
    QVERIFY(rich);
    QVERIFY(!rich->isHost());
    QVERIFY(settled(rich));
    // The levels are a request of their own, apart from the board's load, so a settled board does
    // not prove that it has arrived.
    QVERIFY(pumpUntil([&] {
        return m_rig->service().knobs().requestCount(Rig::route(QStringLiteral("/live/wealth"))) == 1;
    }));
    QCOMPARE(boardQueries(),
             (QStringList{QStringLiteral("type=host&period=day"), QStringLiteral("type=rich&period=day")}));

    // Back and forth, by the tabs and by sideways swipes, keeps both tabs and what they loaded.
    screen->tabBar()->setCurrentIndex(0);
    screen->tabBar()->setCurrentIndex(1);
    // Half the way: 120 alone leaves the rich tab in place, and the second 120 brings the sum to
    // 240 and switches to the tab on the left.
    boardSwipe(rich->list(), 120);
    QCOMPARE(screen->tabBar()->currentIndex(), 1);
    boardSwipe(rich->list(), 120);
    QCOMPARE(screen->tabBar()->currentIndex(), 0);
    // There is no tab to the left of the host tab, so this turn goes nowhere. It must not be
    // remembered either: a leftover of +240 would cancel the -240 that follows, and the switch to
    // the rich tab would fail.
    boardSwipe(host->list(), 240);
    QCOMPARE(screen->tabBar()->currentIndex(), 0);
    boardSwipe(host->list(), -240);
    QCOMPARE(screen->tabBar()->currentIndex(), 1);
    // Requests started by the switching would only show up once the events have run, so drain
    // before counting. The pointers compared next prove that the tabs were kept and not rebuilt.
    drainEvents();
    QCOMPARE(screen->boardTab(0), host);
    QCOMPARE(screen->boardTab(1), rich);
    QCOMPARE(boardQueries().size(), 2);
}

void LiveLeaderboardTest::aPeriodLoadedBeforeIsShownWithoutARequest() {
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    QVERIFY(host->chip(LiveLeaderboardPeriod::day)->property("selected").toBool());

    boardTap(host->chip(LiveLeaderboardPeriod::week));
    // Period and chips change with the tap, before the answer has come.
    QCOMPARE(host->period(), LiveLeaderboardPeriod::week);
    QVERIFY(host->chip(LiveLeaderboardPeriod::week)->property("selected").toBool());
    QVERIFY(!host->chip(LiveLeaderboardPeriod::day)->property("selected").toBool());
    QVERIFY(settled(host));
    boardTap(host->chip(LiveLeaderboardPeriod::day));
    QCOMPARE(host->period(), LiveLeaderboardPeriod::day);
    // Checked without pumping: a stored board is put on show directly, with no load in between.
    QVERIFY(!host->isLoading());
    // The chip of the period on show asks nothing either.
    boardTap(host->chip(LiveLeaderboardPeriod::day));
    drainEvents();
    QCOMPARE(boardQueries(),
             (QStringList{QStringLiteral("type=host&period=day"), QStringLiteral("type=host&period=week")}));
}

void LiveLeaderboardTest::twoItemsStandSecondFirstAndAnEmptySlot() {
    // Only the first host is living, although both have a room, so the tag can be told apart from
    // the room id. 12.4 also checks that the podium rounds: it reads 12.
    nextBoard(Json::array({boardEntry(1, 30001, QStringLiteral("冠军"), 1200, 11, true),
                           boardEntry(2, 30002, QStringLiteral("亚军"), 12.4, 12, false)}));
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    LiveBoardPodium* podium = host->podium();
    QVERIFY(podium);
    // Slots count from the left and seats from the best. Slot 0 holds seat 1 (second place), slot
    // 1 holds seat 0 (first place), and slot 2, for third place, stays null with two items.
    QVERIFY(podium->seatInSlot(0));
    QVERIFY(podium->seatInSlot(1));
    QVERIFY(!podium->seatInSlot(2));
    QCOMPARE(podium->seatInSlot(0)->seat(), 1);
    QCOMPARE(boardNameOf(podium->seatInSlot(0)), QStringLiteral("亚军"));
    QCOMPARE(boardAmountOf(podium->seatInSlot(0)), QStringLiteral("收礼 12"));
    QCOMPARE(podium->seatInSlot(1)->seat(), 0);
    QCOMPARE(boardNameOf(podium->seatInSlot(1)), QStringLiteral("冠军"));
    QCOMPARE(boardAmountOf(podium->seatInSlot(1)), QStringLiteral("收礼 1200"));
    // Only the living host wears the tag; the first seat stands taller.
    QVERIFY(podium->seatInSlot(1)->findChild<QLabel*>(QStringLiteral("boardLiveTag")));
    QVERIFY(!podium->seatInSlot(0)->findChild<QLabel*>(QStringLiteral("boardLiveTag")));
    QVERIFY(podium->seatInSlot(1)->height() > podium->seatInSlot(0)->height());
    QCOMPARE(podium->seatInSlot(0)->geometry().bottom(), podium->seatInSlot(1)->geometry().bottom());
    // The podium has taken both items. Rows begin with the fourth entry.
    QCOMPARE(host->list()->rowCount(), 0);
    QVERIFY(host->footerLabel());
    QCOMPARE(host->footerLabel()->text(), QStringLiteral("榜单每分钟更新一次"));
    QVERIFY(!host->emptyLabel());
    saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_host_two"));
}

void LiveLeaderboardTest::onlyRowsInViewExist() {
    nextBoard(boardEntries(500));
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    MemberRowList* list = host->list();
    // 500 entries less the three on the podium.
    QCOMPARE(list->rowCount(), 497);
    // The bound allows for a partly visible row at both ends. A view 10.5 rows high gives 10 + 2 =
    // 12, which is what it touches when scrolled by three quarters of a row.
    const int fit = list->viewport()->height() / LiveBoardRankTile::rowHeight + 2;
    const int inView = int(list->rowWidgets().size());
    QVERIFY2(inView > 0 && inView <= fit, qPrintable(QString::number(inView)));
    auto* first = qobject_cast<LiveBoardRankTile*>(list->rowWidget(0));
    QVERIFY(first);
    // Row 0 is entry index 3: rank 4 with 5000 - 3 = 4997.
    QCOMPARE(first->item().item.rank, 4);
    QVERIFY(first->showsLiveIcon());
    QCOMPARE(boardAmountOf(first), QStringLiteral("4997"));

    list->jumpToTop();
    list->verticalScrollBar()->setValue(list->maxExtent());
    drainEvents();
    // A row scrolled out of view has no widget, so rowWidget() gives null for it. The last of the
    // 497 rows has index 496.
    QVERIFY(!list->rowWidget(0));
    QVERIFY(list->rowWidget(496));
    QVERIFY(list->rowWidgets().size() <= fit);
    saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_host_rows"));
}

// A host entry with a positive room id opens the room when living and otherwise says that the host
// is off air. A room id of 0 or below does nothing in either case, and neither does an entry of
// the rich board, even with a living room.
void LiveLeaderboardTest::tappingEntries_data() {
    QTest::addColumn<bool>("rich");
    QTest::addColumn<qint64>("roomId");
    QTest::addColumn<bool>("living");
    QTest::addColumn<QStringList>("pushed");
    QTest::addColumn<QStringList>("feedback");
    QTest::newRow("a living host opens his room")
        << false << qint64(1024) << true << QStringList{QStringLiteral("/live/room/1024")} << QStringList();
    QTest::newRow("a host not living")
        << false << qint64(1024) << false << QStringList() << QStringList{QStringLiteral("主播暂未开播")};
    QTest::newRow("room id 0") << false << qint64(0) << true << QStringList() << QStringList();
    QTest::newRow("a negative room id, not living")
        << false << qint64(-5) << false << QStringList() << QStringList();
    QTest::newRow("a rich entry in a room") << true << qint64(1024) << true << QStringList() << QStringList();
}

void LiveLeaderboardTest::tappingEntries() {
    QFETCH(bool, rich);
    QFETCH(qint64, roomId);
    QFETCH(bool, living);
    QFETCH(QStringList, pushed);
    QFETCH(QStringList, feedback);
    // Four entries are the fewest that fill the podium and leave one row. Index 0 and index 3 get
    // the case's values, so a seat and a row are tested with the same data.
    Json items = boardEntries(4);
    items[0]["roomId"] = roomId;
    items[0]["isLiving"] = living;
    items[3]["roomId"] = roomId;
    items[3]["isLiving"] = living;
    nextBoard(items);
    auto screen = openBoards();
    if (rich) {
        // Opening the screen loads the host board first, which uses up the single amended answer.
        // The items are set again once that load is over, so that the rich board gets them.
        QVERIFY(settled(screen->boardTab(0)));
        nextBoard(items);
        screen->showTab(1);
    }
    LiveBoardTab* tab = screen->boardTab(rich ? 1 : 0);
    QVERIFY(settled(tab));
    // The first on the podium and the fourth in the rows.
    boardTap(tab->podium()->seatInSlot(1));
    auto* row = qobject_cast<LiveBoardRankTile*>(tab->list()->rowWidget(0));
    QVERIFY(row);
    boardTap(row);
    // Both taps have the same effect, so each expected list is doubled: one entry from the podium
    // seat and one from the row.
    QCOMPARE(m_pushed, pushed + pushed);
    QCOMPARE(m_feedback, feedback + feedback);
    if (rich) {
        saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_rich"));
    }
}

// Rank 0 reads 未上榜, a positive rank is shown as the number. An own entry without a nickname is
// called 我, not by its id as the others are. Without an own entry there is no bar.
void LiveLeaderboardTest::theOwnBar_data() {
    QTest::addColumn<qint64>("rank");
    QTest::addColumn<bool>("hasMine");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("name");
    QTest::newRow("not ranked, no nickname")
        << qint64(0) << true << QStringLiteral("未上榜") << QStringLiteral("我");
    QTest::newRow("ranked") << qint64(7) << true << QStringLiteral("7") << QStringLiteral("bob");
    QTest::newRow("no own entry") << qint64(0) << false << QString() << QString();
}

void LiveLeaderboardTest::theOwnBar() {
    QFETCH(qint64, rank);
    QFETCH(bool, hasMine);
    QFETCH(QString, place);
    QFETCH(QString, name);
    Json mine = nullptr;
    if (hasMine) {
        // The expected name 我 marks the case without a nickname: it becomes an empty name here,
        // and boardEntry() then leaves the key out.
        mine = boardEntry(rank, liverig::kBob, name == u"我" ? QString() : name, 12.4, 0, false);
    }
    nextBoard(boardEntries(5), mine);
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    if (!hasMine) {
        QVERIFY(!host->mineBar());
        return;
    }
    QVERIFY(host->mineBar());
    QVERIFY(host->mineBar()->isVisible());
    QCOMPARE(host->mineBar()->placeText(), place);
    QCOMPARE(boardNameOf(host->mineBar()), name);
    QCOMPARE(boardAmountOf(host->mineBar()), QStringLiteral("收礼 12"));
    saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_mine_") + QTest::currentDataTag());
    // The bar is pinned below the list, not part of it.
    QVERIFY(host->mineBar()->geometry().top() >= host->list()->geometry().bottom());
}

void LiveLeaderboardTest::namesAreCutAndMissingOnesAreTheIds() {
    Json items = boardEntries(4);
    items[0].erase("nickName");
    items[1]["nickName"] = QString(500, u'长').toStdString();
    items[3].erase("nickName");
    nextBoard(items);
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    QCOMPARE(boardNameOf(host->podium()->seatInSlot(1)), QStringLiteral("20000"));
    const QString cut = boardNameOf(host->podium()->seatInSlot(0));
    // 100 of the 500 characters and the ellipsis.
    QCOMPARE(cut.size(), 101);
    QVERIFY(cut.endsWith(u'…'));
    QCOMPARE(boardNameOf(host->list()->rowWidget(0)), QStringLiteral("20003"));
}

void LiveLeaderboardTest::anEmptyBoard() {
    nextBoard(Json::array());
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    QVERIFY(host->emptyLabel());
    QCOMPARE(host->emptyLabel()->text(), QStringLiteral("暂无上榜数据"));
    QVERIFY(host->emptyLabel()->isVisible());
    // An empty board has neither podium nor footer, only its text, and the pointers are null
    // rather than hidden widgets.
    QVERIFY(!host->podium());
    QVERIFY(!host->footerLabel());
    QVERIFY(!host->mineBar());

    // The empty board pulls to refresh too.
    nextBoard(boardEntries(2));
    boardPull(host->list());
    QVERIFY(host->isLoading());
    QVERIFY(host->showsPullIndicator());
    QVERIFY(settled(host));
    QVERIFY(!host->showsPullIndicator());
    QVERIFY(host->podium());
    QCOMPARE(boardQueries().size(), 2);
}

void LiveLeaderboardTest::aFailureIsARetryButtonOnlyWithoutABoard() {
    const QString route = Rig::route(QStringLiteral("/live/leaderboard"));
    // Refuses one request only; the load after it is answered normally.
    m_rig->service().knobs().refuse(route, QStringLiteral("榜单维护中"), 1);
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    // The refusal ends the load as an answer would, so settled() works for it too.
    QVERIFY(settled(host));
    QVERIFY(host->retryButton()->isVisible());
    QCOMPARE(host->retryButton()->text(), QStringLiteral("榜单维护中"));
    QCOMPARE(host->error(), std::optional<QString>(QStringLiteral("榜单维护中")));

    nextBoard(boardEntries(4));
    // The button shows the error text and is also what loads the board again.
    boardTap(host->retryButton());
    QVERIFY(settled(host));
    QVERIFY(!host->retryButton()->isVisible());
    QVERIFY(host->podium());
    QVERIFY(!host->error());

    // A failed refresh keeps the board and shows no error.
    m_rig->service().knobs().refuse(route, QStringLiteral("榜单维护中"), 1);
    boardPull(host->list());
    QVERIFY(settled(host));
    // The error is stored for the failed refresh even though nothing on screen shows it; the
    // button depends on there being no board for the period, not on the error alone.
    QCOMPARE(host->error(), std::optional<QString>(QStringLiteral("榜单维护中")));
    QVERIFY(!host->retryButton()->isVisible());
    QVERIFY(host->podium());
    QVERIFY(host->podium()->isVisible());
    QCOMPARE(boardNameOf(host->podium()->seatInSlot(1)), QStringLiteral("榜1"));

    // Without the service's message the fallback; without any text the retry prompt.
    m_rig->service().knobs().refuse(route, QString(), 1);
    // The month has no board yet, so its failure brings the button back, while the day's board
    // stays stored under its own period.
    boardTap(host->chip(LiveLeaderboardPeriod::month));
    QVERIFY(settled(host));
    QCOMPARE(host->retryButton()->text(), QStringLiteral("加载榜单失败"));
}

void LiveLeaderboardTest::loadsAreStoredUnderTheirOwnPeriods() {
    const QString route = Rig::route(QStringLiteral("/live/leaderboard"));
    // Replies wait for the manual clock, so both loads can be under way at the same time for as
    // long as the test needs.
    m_rig->service().knobs().setDelay(route, 1'000);
    // One amended answer, for the day's request, which is the first. The week's request then gets
    // the desk's own board.
    nextBoard(boardEntries(1), nullptr, 1);
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    // The day's reply must be held before the chip is tapped; otherwise the week's request could
    // come first and take the one-item answer.
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    // A switch during the day's load starts the week's at once.
    boardTap(host->chip(LiveLeaderboardPeriod::week));
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 2; }));
    m_rig->service().knobs().setDelay(route, 0);
    // The clock stood still between the two requests, so both replies fall due after the same
    // 1,000 ms and this one step releases them.
    m_rig->clock().advance(1'000);
    QVERIFY(pumpUntil([&] { return host->boards().size() == 2 && !host->isLoading(); }));
    // The one item is found under the day although the week is on show, so the answer was stored
    // by the period asked for and not by the current one.
    QCOMPARE(host->boards().value(LiveLeaderboardPeriod::day).items.size(), 1);
    QCOMPARE(host->period(), LiveLeaderboardPeriod::week);
    QCOMPARE(boardQueries(),
             (QStringList{QStringLiteral("type=host&period=day"), QStringLiteral("type=host&period=week")}));
}

void LiveLeaderboardTest::theRanksDemoAsBobSeesIt() {
    // Both seeds must be in place before the screen opens, as opening asks for the day's board.
    m_rig->desk().seedPlazaDemo();
    m_rig->desk().seedRanksDemo();
    auto screen = openBoards();
    LiveBoardTab* host = screen->boardTab(0);
    QVERIFY(settled(host));
    // Alice (not living), 20001 and 20002 on the podium; erin, the host off air and the one without a room
    // below, with the amounts as the service wrote them.
    LiveBoardPodium* podium = host->podium();
    QCOMPARE(boardAmountOf(podium->seatInSlot(1)), QStringLiteral("收礼 1.23亿"));
    QCOMPARE(boardAmountOf(podium->seatInSlot(0)), QStringLiteral("收礼 123万"));
    QCOMPARE(boardAmountOf(podium->seatInSlot(2)), QStringLiteral("收礼 100.0万"));
    QCOMPARE(host->list()->rowCount(), 3);
    QStringList rows;
    for (int i = 0; i < 3; ++i) {
        rows << boardAmountOf(host->list()->rowWidget(i));
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("1.2万"), QStringLiteral("9999"), QStringLiteral("1200")}));
    QCOMPARE(host->mineBar()->placeText(), QStringLiteral("未上榜"));

    // In order: the first seat is off air and gives the message, the second opens room 3001, row 1
    // is off air and gives the message again, and row 2 has no room and does nothing. That makes
    // two messages and one push.
    boardTap(podium->seatInSlot(1));
    boardTap(podium->seatInSlot(0));
    boardTap(host->list()->rowWidget(1));
    boardTap(host->list()->rowWidget(2));
    QCOMPARE(m_feedback, (QStringList{QStringLiteral("主播暂未开播"), QStringLiteral("主播暂未开播")}));
    QCOMPARE(m_pushed, QStringList{QStringLiteral("/live/room/3001")});
    saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_demo_host_day"));

    // The week's two hosts leave the right seat empty; the own row is on the day board only.
    boardTap(host->chip(LiveLeaderboardPeriod::week));
    QVERIFY(settled(host));
    QVERIFY(host->podium()->seatInSlot(0) && host->podium()->seatInSlot(1));
    QVERIFY(!host->podium()->seatInSlot(2));
    QVERIFY(!host->mineBar());

    screen->showTab(1);
    LiveBoardTab* rich = screen->boardTab(1);
    QVERIFY(settled(rich));
    QVERIFY(rich->podium());
    saveTestScreenshot(screen->grab(), QStringLiteral("leaderboard_demo_rich_day"));
    // The demo's rich board has players for the day but none for the week, so the empty text takes
    // the podium's place.
    boardTap(rich->chip(LiveLeaderboardPeriod::week));
    QVERIFY(settled(rich));
    QVERIFY(rich->emptyLabel());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included at the end
// of the same file.
PELORA_TEST_MAIN(LiveLeaderboardTest)
#include "live_leaderboard_test.moc"

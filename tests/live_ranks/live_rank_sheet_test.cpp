// The contribution rank sheet over the live desk's ranks demo, offscreen: the spinner and the first scope,
// one request per scope, the refresh that is inert while loading and reloads only the scope on show, the own
// row, names and amounts, the places' colours, the empty and failed texts, answers kept under their own
// scope, a row's tap, and rows made only in view.

#include "live/live_rig.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "repositories/live_repository.h"
#include "screens/live/live_rank_sheet.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_wealth_badge.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

using liverig::kAliceRoom;
using liverig::kBob;
using liverig::kErin;
using liverig::kErinRoom;

namespace {

const QString kRanksPath = QStringLiteral("/live/rank");
// A player of the demo's ranks without a nickname; the sheet calls him 用户30001.
constexpr qint64 kRankSheetNameless = 30001;
// The id for a room that emptyRanks() adds itself, with no gifts in either scope.
constexpr qint64 kRankSheetEmptyRoom = 4096;
// How long a held reply waits on the manual clock. Tests advance by exactly this much to release
// it.
constexpr int kRankSheetHoldMs = 3'000;

// Whether the widget's place in the window, drawn with the sheet's dark panel under it, has a pixel of
// `colour` (a glyph's solid core).
bool rankSheetPaints(QWidget* widget, const QColor& colour) {
    QWidget* window = widget->window();
    // The rectangle is the widget's, mapped into the window. The loops below take their bounds
    // from the image and not from the widget, since a grab is in device pixels and can be larger
    // than the widget's size.
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            // Each channel may be off by 8: for a red of 0xC9 (201), anything from 193 to 209
            // matches. One matching pixel is enough, as the smoothed edges of glyphs blend with
            // the panel.
            if (qAbs(seen.red() - colour.red()) <= 8 && qAbs(seen.green() - colour.green()) <= 8 &&
                qAbs(seen.blue() - colour.blue()) <= 8) {
                return true;
            }
        }
    }
    return false;
}

// Everything one test needs, with the steps its tests share. The order of the members counts: they
// are destroyed from the last to the first, so the running sheet task goes before the window and
// the levels it was given, and the rig goes last.
struct RankSheetWorld {
    liverig::Rig rig;
    LiveWealthRegistry levels;
    QWidget window;
    // The task of the open sheet. It is done once the sheet has been closed, which is how tests
    // tell an open sheet from a finished one.
    std::unique_ptr<TaskProbe<void>> showing;
    // Turns null by itself when the sheet is destroyed, so cleanup() and settled() can test it
    // after a sheet has closed.
    QPointer<LiveRankSheet> sheet;
    QList<qint64> tapped;

    // Returns false instead of using QVERIFY, which can only leave a function that returns void;
    // init() does the verifying. The ranks are seeded before bob signs in, and the window is shown
    // before a sheet is opened over it.
    bool start() {
        if (!rig.start()) {
            return false;
        }
        rig.desk().seedRanksDemo();
        if (!rig.signIn(QStringLiteral("bob"))) {
            return false;
        }
        window.resize(420, 800);
        window.show();
        drainEvents();
        return true;
    }
    // Opens the sheet; its row taps are recorded and close it, as the room page's do.
    bool open(qint64 roomId) {
        // The sheet sends its first request here, so load times, failures, rooms and ranks must be
        // set before the call. False means that no sheet was found over the window.
        showing =
            std::make_unique<TaskProbe<void>>(showLiveRankSheet(&window, levels, roomId, [this](qint64 id) {
                tapped.append(id);
                // The lookup can come back null if no sheet is over the window any more; the tap
                // is recorded in either case.
                if (BottomSheet* shown = BottomSheet::showingOver(&window)) {
                    shown->finish(std::nullopt);
                }
            }));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<LiveRankSheet*>() : nullptr;
        return sheet != nullptr;
    }
    bool settled() {
        // Fails if the sheet goes away while waiting, as the pointer is null from then on. A
        // failed load counts as settled too, and a sheet that is not loading is settled at once,
        // so call this after the action that starts a load. The drain lets events posted by the
        // answer run before the caller looks.
        const bool done = pumpUntil([&] { return sheet && !sheet->loading(); });
        drainEvents();
        return done;
    }
    // The scopes asked for, in order.
    QStringList scopesAsked() const {
        QStringList scopes;
        for (const liverig::SeenRequest& request : rig.seen(kRanksPath)) {
            // The scope travels in the request's body. A body without one adds an empty string, so
            // the list keeps one entry for each request.
            scopes.append(QString::fromStdString(request.body.value("scope", std::string())));
        }
        return scopes;
    }
    void tap(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        drainEvents();
    }
    // Full texts, best place first. The sheet must be open, as the pointer is used unchecked.
    QStringList names() const {
        QStringList shown;
        for (LiveRankRow* row : sheet->rows()) {
            shown.append(row->nameLabel()->fullText());
        }
        return shown;
    }
    // Text and visibility together: a hidden message may still carry an earlier text.
    bool messageShows(const QString& text) const {
        return sheet->message()->isVisible() && sheet->message()->text() == text;
    }
};

} // namespace

class LiveRankSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void spinnerThenTheSessionWithPlacesNamesAndAmounts();
    void eachScopeIsAskedForOnce();
    void refreshIsInertWhileLoadingAndReloadsTheScopeOnShow();
    void ownRowBelowTheList_data();
    void ownRowBelowTheList();
    void emptyRanks_data();
    void emptyRanks();
    void failuresShowOnlyWhileTheScopeHasNoRank();
    void answersLandUnderTheScopeAskedFor();
    void rowTapHandsItsPlayer();
    void rowNames_data();
    void rowNames();
    void longRanksMakeOnlyTheRowsInView();

private:
    // Rebuilt for every test, so held replies, changed ranks and recorded taps do not carry over.
    std::unique_ptr<RankSheetWorld> m_world;
};

void LiveRankSheetTest::init() {
    m_world = std::make_unique<RankSheetWorld>();
    QVERIFY(m_world->start());
}

void LiveRankSheetTest::cleanup() {
    // A test may end with its sheet open, closed by a tap, or with none opened because init()
    // failed; the checks cover all three. An open sheet is finished and the events are drained, so
    // that its task ends while the window and the rig still exist.
    if (m_world && m_world->sheet) {
        if (BottomSheet* shown = BottomSheet::of(m_world->sheet)) {
            shown->finish(std::nullopt);
        }
        drainEvents();
    }
    m_world.reset();
}

void LiveRankSheetTest::spinnerThenTheSessionWithPlacesNamesAndAmounts() {
    RankSheetWorld& w = *m_world;
    // The arguments after the path are the hold in milliseconds and whether requests fail. The
    // hold keeps the sheet in its loading state until the clock is advanced.
    w.rig.desk().setEconomyLoad(kRanksPath, kRankSheetHoldMs, false);
    QVERIFY(w.open(kErinRoom));
    // Once the reply is held the loading state cannot end by itself, so the checks below are not a
    // race with the answer.
    QVERIFY(pumpUntil([&] { return w.rig.service().repliesHeld() == 1; }));
    QVERIFY(w.sheet->loading());
    QVERIFY(w.sheet->spinner()->isVisible());
    QVERIFY(!w.sheet->message()->isVisible());
    QVERIFY(!w.sheet->list()->isVisible());
    QVERIFY(w.sheet->tab(LiveRankScope::session)->isSelected());
    QVERIFY(!w.sheet->tab(LiveRankScope::total)->isSelected());
    w.rig.clock().advance(kRankSheetHoldMs);
    QVERIFY(w.settled());

    QVERIFY(!w.sheet->spinner()->isVisible());
    QVERIFY(w.sheet->list()->isVisible());
    // A nickname is shown as it is; a player without one is 用户 and the id.
    QCOMPARE(w.names(), (QStringList{QStringLiteral("Nick carol"), QStringLiteral("用户30001"),
                                     QStringLiteral("用户10006"), QStringLiteral("用户10004")}));
    const QList<LiveRankRow*> rows = w.sheet->rows();
    // Whole amounts have no decimals, others have two: 1200 and 12.50. The sheet uses no 万.
    QCOMPARE(rows[0]->amountLabel()->text(), QStringLiteral("1200"));
    QCOMPARE(rows[3]->amountLabel()->text(), QStringLiteral("12.50"));
    QCOMPARE(rows[1]->item().playerId, kRankSheetNameless);
    // Places 1 to 3: coloured, extra bold, ringed; 4: grey, no ring.
    const QList<QColor> podium{QColor(0xFF, 0xC9, 0x4D), QColor(0xC9, 0xD3, 0xE0), QColor(0xE0, 0xA1, 0x6B)};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows[i]->placeLabel()->text(), QString::number(i + 1));
        QCOMPARE(rows[i]->ring(), std::optional<QColor>(podium[i]));
        // The label's colour is read from the painted pixels, so the place is checked as it is
        // drawn.
        QVERIFY2(rankSheetPaints(rows[i]->placeLabel(), podium[i]), qPrintable(QString::number(i)));
        QCOMPARE(rows[i]->placeLabel()->font().weight(), QFont::ExtraBold);
    }
    QCOMPARE(rows[3]->placeLabel()->text(), QStringLiteral("4"));
    QVERIFY(!rows[3]->ring());
    // Place 4 is checked against all three colours, since any of them would mark it as one of the
    // first three.
    for (const QColor& colour : podium) {
        QVERIFY(!rankSheetPaints(rows[3]->placeLabel(), colour));
    }
    QVERIFY(rankSheetPaints(rows[0]->nameLabel(), Qt::white));
    QVERIFY(rankSheetPaints(rows[0]->amountLabel(), Qt::white));
    QVERIFY(rows[3]->placeLabel()->font().weight() != QFont::ExtraBold);
    // The demo's lowest level starts at 0: every row has a badge of its own level; a row without one has
    // none.
    QVERIFY(rows[1]->badge());
    QCOMPARE(rows[1]->badge()->level(), rows[1]->item().wealthLevel);
    // An item whose wealth level is left unset. The row is built on its own, because all the
    // demo's players have a level.
    LiveRankItem unlevelled;
    unlevelled.rank = 4;
    LiveRankRow plain(w.levels, unlevelled, false, true);
    QVERIFY(!plain.badge());
    saveTestScreenshot(w.window.grab(), QStringLiteral("live_rank_sheet_session"));
}

void LiveRankSheetTest::eachScopeIsAskedForOnce() {
    RankSheetWorld& w = *m_world;
    QVERIFY(w.open(kErinRoom));
    QVERIFY(w.settled());
    // The total is loaded on its first showing. From then on both scopes are stored and the taps
    // below only change what is on show, so four switches come to two requests.
    w.tap(w.sheet->tab(LiveRankScope::total));
    QCOMPARE(w.sheet->scope(), LiveRankScope::total);
    QVERIFY(w.sheet->tab(LiveRankScope::total)->isSelected());
    QVERIFY(w.settled());
    QCOMPARE(w.names().first(), QStringLiteral("用户10007"));
    w.tap(w.sheet->tab(LiveRankScope::session));
    QVERIFY(w.settled());
    QCOMPARE(w.names().first(), QStringLiteral("Nick carol"));
    w.tap(w.sheet->tab(LiveRankScope::total));
    // The selected chip again is no switch.
    w.tap(w.sheet->tab(LiveRankScope::total));
    QVERIFY(w.settled());
    QCOMPARE(w.scopesAsked(), (QStringList{QStringLiteral("session"), QStringLiteral("total")}));
}

void LiveRankSheetTest::refreshIsInertWhileLoadingAndReloadsTheScopeOnShow() {
    RankSheetWorld& w = *m_world;
    w.rig.desk().setEconomyLoad(kRanksPath, kRankSheetHoldMs, false);
    QVERIFY(w.open(kErinRoom));
    QVERIFY(pumpUntil([&] { return w.rig.service().repliesHeld() == 1; }));
    QVERIFY(!w.sheet->refreshButton()->isEnabled());
    // A disabled button ignores click(), so nothing is sent; the list of scopes below shows the
    // one request from the opening.
    w.sheet->refreshButton()->click();
    drainEvents();
    w.rig.clock().advance(kRankSheetHoldMs);
    QVERIFY(w.settled());
    QCOMPARE(w.scopesAsked(), QStringList{QStringLiteral("session")});
    QVERIFY(w.sheet->refreshButton()->isEnabled());

    w.rig.desk().setEconomyLoad(kRanksPath, 0, false);
    w.tap(w.sheet->tab(LiveRankScope::total));
    QVERIFY(w.settled());
    // A gift since: the refresh shows it.
    w.rig.desk().room(kErinRoom)->totalRank[kBob] = 1'000'000;
    w.sheet->refreshButton()->click();
    QVERIFY(w.settled());
    // The third request is for the total alone: the session, though loaded as well, is not asked
    // for again.
    QCOMPARE(w.scopesAsked(),
             (QStringList{QStringLiteral("session"), QStringLiteral("total"), QStringLiteral("total")}));
    QCOMPARE(w.names().first(), QStringLiteral("Nick bob"));
    QCOMPARE(w.sheet->mineRow()->placeLabel()->text(), QStringLiteral("1"));
}

// Without a rank the own row still appears, with 未上榜 and an amount of 0. In erin's room bob is
// fifth with 66.
void LiveRankSheetTest::ownRowBelowTheList_data() {
    QTest::addColumn<qint64>("roomId");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("amount");
    QTest::newRow("unranked in alice's total")
        << kAliceRoom << QStringLiteral("未上榜") << QStringLiteral("0");
    QTest::newRow("ranked in erin's total") << kErinRoom << QStringLiteral("5") << QStringLiteral("66");
}

void LiveRankSheetTest::ownRowBelowTheList() {
    QFETCH(qint64, roomId);
    QFETCH(QString, place);
    QFETCH(QString, amount);
    RankSheetWorld& w = *m_world;
    QVERIFY(w.open(roomId));
    QVERIFY(w.settled());
    w.tap(w.sheet->tab(LiveRankScope::total));
    QVERIFY(w.settled());
    LiveRankRow* mine = w.sheet->mineRow();
    QVERIFY(mine && mine->isVisible());
    QVERIFY(mine->isMine());
    QCOMPARE(mine->placeLabel()->text(), place);
    QCOMPARE(mine->nameLabel()->fullText(), QStringLiteral("Nick bob（我）"));
    QCOMPARE(mine->amountLabel()->text(), amount);
    // Below the list, outside it.
    QVERIFY(!w.sheet->list()->isAncestorOf(mine));
    // Both tops are mapped into the sheet, as the row and the list need not share a parent. The
    // row must start at or below the list's lower edge.
    QVERIFY(mine->mapTo(w.sheet, QPoint()).y() >=
            w.sheet->list()->mapTo(w.sheet, QPoint()).y() + w.sheet->list()->height());
    // The own row takes no taps.
    w.tap(mine);
    // The sheet's tap handler records the player and closes the sheet, so an empty list and an
    // unfinished task together show that it did not run.
    QVERIFY(w.tapped.isEmpty());
    QVERIFY(!w.showing->isDone());
    saveTestScreenshot(w.window.grab(), QStringLiteral("live_rank_sheet_mine_") + QString::number(roomId));
}

void LiveRankSheetTest::emptyRanks_data() {
    QTest::addColumn<LiveRankScope>("scope");
    QTest::addColumn<QString>("text");
    QTest::newRow("session") << LiveRankScope::session << QStringLiteral("本场还没有人送礼，快来当第一名");
    QTest::newRow("total") << LiveRankScope::total << QStringLiteral("还没有人送过礼物");
}

void LiveRankSheetTest::emptyRanks() {
    QFETCH(LiveRankScope, scope);
    QFETCH(QString, text);
    RankSheetWorld& w = *m_world;
    // The room has to exist before the sheet asks for it. Nobody has given anything there, so both
    // scopes come back empty.
    w.rig.desk().addRoom(kErin, kRankSheetEmptyRoom, QStringLiteral("空房间"));
    QVERIFY(w.open(kRankSheetEmptyRoom));
    QVERIFY(w.settled());
    // For the session row this is the scope already on show.
    w.sheet->switchTo(scope);
    QVERIFY(w.settled());
    QVERIFY(w.messageShows(text));
    QVERIFY(!w.sheet->list()->isVisible());
    QVERIFY(!w.sheet->spinner()->isVisible());
    // Unranked, bob still has his own row.
    QVERIFY(w.sheet->mineRow() && w.sheet->mineRow()->placeLabel()->text() == QStringLiteral("未上榜"));
}

void LiveRankSheetTest::failuresShowOnlyWhileTheScopeHasNoRank() {
    RankSheetWorld& w = *m_world;
    // From here each request for the ranks fails at once, until the flag is cleared again.
    w.rig.desk().setEconomyLoad(kRanksPath, 0, true);
    QVERIFY(w.open(kErinRoom));
    QVERIFY(w.settled());
    QVERIFY(w.messageShows(QStringLiteral("服务繁忙，请稍后再试")));
    QVERIFY(!w.sheet->spinner()->isVisible());
    // The own row comes with the answer, so a scope that has had none has no own row.
    QVERIFY(!w.sheet->mineRow());
    // Nothing retries by itself; the refresh does.
    QCOMPARE(w.scopesAsked().size(), 1);
    w.rig.desk().setEconomyLoad(kRanksPath, 0, false);
    w.sheet->refreshButton()->click();
    QVERIFY(w.settled());
    QVERIFY(!w.sheet->message()->isVisible());
    QCOMPARE(w.sheet->rows().size(), 4);

    // A failed refresh of a loaded scope keeps the rank on show; the error is kept, not shown.
    w.rig.desk().setEconomyLoad(kRanksPath, 0, true);
    w.sheet->refreshButton()->click();
    QVERIFY(w.settled());
    QCOMPARE(w.sheet->rows().size(), 4);
    // The list is judged by whether the scope has a rank. The session has one from the load
    // before, so it stays on show and the text of the error can only be read through error().
    QVERIFY(w.sheet->list()->isVisible());
    QVERIFY(!w.sheet->message()->isVisible());
    QCOMPARE(w.sheet->error(LiveRankScope::session),
             std::optional<QString>(QStringLiteral("服务繁忙，请稍后再试")));
    // Another scope that fails to load shows the text in its place.
    w.tap(w.sheet->tab(LiveRankScope::total));
    QVERIFY(w.settled());
    QVERIFY(w.messageShows(QStringLiteral("服务繁忙，请稍后再试")));
}

void LiveRankSheetTest::answersLandUnderTheScopeAskedFor() {
    RankSheetWorld& w = *m_world;
    w.rig.desk().setEconomyLoad(kRanksPath, kRankSheetHoldMs, false);
    QVERIFY(w.open(kErinRoom));
    QVERIFY(pumpUntil([&] { return w.rig.service().repliesHeld() == 1; }));
    // A switch during the first load starts the second at once: one flag for both.
    w.sheet->switchTo(LiveRankScope::total);
    // Two held replies prove that the second scope did not wait for the first. The loading flag
    // covers both, so the spinner stays while either is out.
    QVERIFY(pumpUntil([&] { return w.rig.service().repliesHeld() == 2; }));
    QVERIFY(w.sheet->spinner()->isVisible());
    w.rig.clock().advance(kRankSheetHoldMs);
    // Waits for both ranks by name, since the sheet's scope on show says nothing about the other
    // one.
    QVERIFY(pumpUntil(
        [&] { return w.sheet->rank(LiveRankScope::session) && w.sheet->rank(LiveRankScope::total); }));
    QVERIFY(w.settled());
    // The sizes tell the answers apart: four players in the session, six in the total. Had they
    // been stored by the scope on show, the session would have no rank.
    QCOMPARE(w.sheet->rank(LiveRankScope::session)->items.size(), 4);
    QCOMPARE(w.sheet->rank(LiveRankScope::total)->items.size(), 6);
    QCOMPARE(w.sheet->scope(), LiveRankScope::total);
    QCOMPARE(w.names().size(), 6);
}

void LiveRankSheetTest::rowTapHandsItsPlayer() {
    RankSheetWorld& w = *m_world;
    QVERIFY(w.open(kErinRoom));
    QVERIFY(w.settled());
    // The row at index 1 is the player without a nickname, so the tap must hand over the id and
    // not the name.
    w.tap(w.sheet->rows().at(1));
    QCOMPARE(w.tapped, QList<qint64>{kRankSheetNameless});
    QVERIFY(w.showing->waitDone());
    QVERIFY(!BottomSheet::showingOver(&w.window));
}

// Spaces around a nickname are removed first, and one that is then empty counts as absent. The own
// suffix is added after the cut: 5,000 characters become 100, then the ellipsis, then （我）.
void LiveRankSheetTest::rowNames_data() {
    QTest::addColumn<std::optional<QString>>("nickName");
    QTest::addColumn<bool>("mine");
    QTest::addColumn<QString>("shown");
    QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("  小满 ")) << false
                             << QStringLiteral("小满");
    QTest::newRow("blank") << std::optional<QString>(QStringLiteral("   ")) << false
                           << QStringLiteral("用户1024");
    QTest::newRow("absent") << std::optional<QString>() << false << QStringLiteral("用户1024");
    QTest::newRow("own row") << std::optional<QString>() << true << QStringLiteral("用户1024（我）");
    QTest::newRow("cut, own suffix kept") << std::optional<QString>(QString(5000, u'名')) << true
                                          << QString(100, u'名') + QStringLiteral("…（我）");
}

void LiveRankSheetTest::rowNames() {
    QFETCH(std::optional<QString>, nickName);
    QFETCH(bool, mine);
    QFETCH(QString, shown);
    LiveRankItem item;
    item.rank = 7;
    item.playerId = 1024;
    item.nickName = nickName;
    // Declared before the row, so that it outlives the row that was given it by reference.
    LiveWealthRegistry levels;
    LiveRankRow row(levels, item, mine, !mine);
    QCOMPARE(row.nameLabel()->fullText(), shown);
}

void LiveRankSheetTest::longRanksMakeOnlyTheRowsInView() {
    RankSheetWorld& w = *m_world;
    // A reference to the desk's own map, filled before the sheet opens so that the first load of
    // the total has them all. The ids run from 500,001 to 501,000 with amounts from 100 to
    // 100,000.
    std::map<qint64, qint64>& total = w.rig.desk().room(kAliceRoom)->totalRank;
    for (qint64 player = 1; player <= 1000; ++player) {
        total[500'000 + player] = player * 100;
    }
    QVERIFY(w.open(kAliceRoom));
    QVERIFY(w.settled());
    w.sheet->switchTo(LiveRankScope::total);
    QVERIFY(w.settled());
    // 1,005 ranks came; a rank keeps its first 1,000.
    QCOMPARE(w.sheet->list()->rowCount(), LiveRepository::maxBoardRows);
    // Whole rows that fit, and two more for the rows cut off at the top and bottom.
    const int inView = w.sheet->list()->viewport()->height() / LiveRankRow::rowHeight + 2;
    QVERIFY2(w.sheet->list()->rowWidgets().size() <= inView,
             qPrintable(QString::number(w.sheet->list()->rowWidgets().size())));
    // The upper bound alone would also hold for a list that had made no rows.
    QVERIFY(w.sheet->list()->rowWidgets().size() >= 3);
}

PELORA_TEST_MAIN(LiveRankSheetTest)
#include "live_rank_sheet_test.moc"

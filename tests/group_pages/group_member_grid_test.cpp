// The member grid of the group settings page offscreen: the column rule, collapsing to five rows and
// expanding, the search over account, nicknames and remarks, the removal badges and what a tap reports.

#include "l10n/app_localizations.h"
#include "configs/player_role_enum.h"
#include "main/test_registry.h"
#include "screens/group/group_member_grid.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "widgets/local_search_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Filler ids start well above the named members' ids 1 to 5, so the two groups can't collide and
// an expected id list shows at once which group it means.
constexpr qint64 kGridFirstFiller = 100;
// Member 3 of gridMembers(). No role is set for that member there; the user's role reaches the
// grid through the state instead.
constexpr qint64 kGridSelf = 3;

// Five members with distinct names and remarks, then `fillers` plain ones (ids from 100).
std::shared_ptr<const std::vector<InvitePlayer>> gridMembers(int fillers) {
    auto members = std::make_shared<std::vector<InvitePlayer>>();
    // Appends a member with its role still at the default. A role is set through members->back()
    // straight after the call, so that line must stay directly below its add().
    const auto add = [&](qint64 id, const char* account, const char* nick, const char* groupNick) {
        InvitePlayer member;
        member.id = id;
        member.account = QString::fromUtf8(account);
        member.nickName = QString::fromUtf8(nick);
        member.hisNickName = QString::fromUtf8(groupNick);
        members->push_back(member);
    };
    add(1, "hiker_ann", "Ann", "Trail lead");
    members->back().role = GroupRoleEnum::groupBuilder;
    add(2, "ben77", "Benji", "");
    members->back().role = GroupRoleEnum::groupAdmin;
    add(3, "cid", "Cedric", "Map keeper");
    add(4, "dee", "Delia", "");
    members->back().role = GroupRoleEnum::player;
    // "Annex" holds "ann", so the query ANN finds this member by group nickname alone, while
    // member 1 matches by account and nickname.
    add(5, "eve", "Eve", "Annex crew");
    members->back().role = GroupRoleEnum::player;
    for (int i = 0; i < fillers; ++i) {
        // Account and nickname are filled in just below, because they carry the index: filler 0
        // becomes "filler0" and "Filler 0".
        add(kGridFirstFiller + i, "", "", "");
        members->back().account = QStringLiteral("filler%1").arg(i);
        members->back().nickName = QStringLiteral("Filler %1").arg(i);
    }
    return members;
}

// Plain fillers only, ids from 100.
std::shared_ptr<const std::vector<InvitePlayer>> fillerMembers(int count) {
    auto all = gridMembers(count);
    // Skips the five named members. The 5 has to follow the number of add() calls made in
    // gridMembers() before its loop.
    return std::make_shared<const std::vector<InvitePlayer>>(all->begin() + 5, all->end());
}

GroupMemberGrid::Lookup gridLookup() {
    GroupMemberGrid::Lookup lookup;
    // Only members 2 and 4 have a remark. "Cousin" occurs in no account or nickname, so a hit for
    // it proves that the search asks this function.
    lookup.remarkOf = [](qint64 id) {
        return id == 2   ? QStringLiteral("Climbing buddy")
               : id == 4 ? QStringLiteral("Cousin Dee")
                         : QString();
    };
    lookup.displayName = [](const InvitePlayer& member) { return member.nickName; };
    return lookup;
}

// A tap at `point` of the grid, delivered to the child that paints there.
void tapGrid(GroupMemberGrid& grid, QPoint point) {
    // childAt() gives null where no child lies. QVERIFY2 then records the failure and leaves this
    // helper only; the calling test runs on.
    QWidget* target = grid.childAt(point);
    QVERIFY2(target, "nothing under the point");
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&grid, point));
}

// Once the page has laid out again, the grid is at least `height` px tall.
bool pumpLayouts(const GroupMemberGrid* grid, int height) {
    // Layout changes arrive through the event loop, so a height read straight after a click or
    // setState() may be the old one. This returns as soon as the height is reached and gives up
    // after two seconds.
    return QTest::qWaitFor([&] { return grid->height() >= height; }, 2000);
}

void typeQuery(GroupMemberGrid& grid, const QString& text) {
    QLineEdit* field = grid.searchBar()->field();
    // The click gives the field the focus; keyClicks() then sends one key event per character,
    // which the count of queryChanged signals relies on.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, text);
}

// Looks for the label by its exact wording, so a change of that text in the grid has to be made
// here too. isVisibleTo() asks whether the label is hidden within the grid, not whether it is
// scrolled into view.
bool noMatchTextShown(const GroupMemberGrid& grid) {
    for (const QLabel* label : grid.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&grid) && label->text() == QStringLiteral("未找到匹配成员")) {
            return true;
        }
    }
    return false;
}

} // namespace

// Runs the grid inside a real scroll area. Qt Test calls init() and cleanup() around each data
// row, so every row starts without a page; a test that needs a grid gets one from openGrid(),
// passing the whole state at once.
class GroupMemberGridTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void columnsForWidth_data();
    void columnsForWidth();
    void collapsingAndExpanding_data();
    void collapsingAndExpanding();
    void searchFindsMembersByAnyName_data();
    void searchFindsMembersByAnyName();
    void removalBadges_data();
    void removalBadges();
    void tapsReportWhatWasTapped_data();
    void tapsReportWhatWasTapped();

private:
    GroupMemberGrid* openGrid(GroupMemberGrid::State state);

    // Owns the page, and through it the grid. The pointer openGrid() returns is therefore good
    // only until cleanup() or the next openGrid().
    std::unique_ptr<QScrollArea> m_page;
};

void GroupMemberGridTest::init() {
    // Pins the language, because the test compares the button's text with the English "More group
    // members" whatever the machine is set to.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
}

void GroupMemberGridTest::cleanup() {
    // The page goes first, so no grid is alive when the language override is lifted.
    m_page.reset();
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

GroupMemberGrid* GroupMemberGridTest::openGrid(GroupMemberGrid::State state) {
    // On the page the grid lies in a scroll area that gives it the height it asks for.
    m_page = std::make_unique<QScrollArea>();
    // Lets the scroll area size the grid: as wide as the viewport, and taller than it when the
    // grid asks for more. Without this the grid would keep its own size and pumpLayouts() could
    // wait in vain.
    m_page->setWidgetResizable(true);
    auto* grid = new GroupMemberGrid(gridLookup());
    m_page->setWidget(grid);
    grid->setState(std::move(state));
    // The low height makes a grid of many rows outgrow the viewport, so its height has to come
    // from its own request. The column count is not taken from this width; it is part of the
    // state.
    m_page->resize(1000, 300);
    m_page->show();
    if (!QTest::qWaitForWindowExposed(m_page.get())) {
        qWarning("the page was not exposed");
    }
    return grid;
}

// The rows follow (width - 28) / 56 rounded down, but at least 1. For 1000 that is 972 / 56 =
// 17.36, so 17; for 139 it is 111 / 56, still 1; for 140 it is 112 / 56 = 2.
void GroupMemberGridTest::columnsForWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("wide window") << 1000 << 17;
    QTest::newRow("one cell exactly") << 84 << 1;
    QTest::newRow("just over one cell") << 85 << 1;
    QTest::newRow("one short of two cells") << 139 << 1;
    QTest::newRow("two cells exactly") << 140 << 2;
    QTest::newRow("padding only") << 28 << 1;
    QTest::newRow("no width") << 0 << 1;
    QTest::newRow("narrower than the padding") << 10 << 1;
}

void GroupMemberGridTest::columnsForWidth() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(GroupMemberGrid::columnsForWidth(width), columns);
}

// Collapsed, the grid holds 5 * columns tiles, and a manager's add tile counts as one. The button
// appears once members plus add tile exceed that. With 3 columns and 16 members a manager has 17
// tiles for 15 places, so 15 members show and the add tile waits.
void GroupMemberGridTest::collapsingAndExpanding_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("memberCount");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<int>("shownCollapsed");
    QTest::addColumn<bool>("addCollapsed");
    QTest::addColumn<bool>("moreCollapsed");
    // Five rows of 17 are 85 tiles: the add tile is the 86th.
    QTest::newRow("85 members, manager") << 17 << 85 << true << 85 << false << true;
    QTest::newRow("84 members, manager: the add tile fits") << 17 << 84 << true << 84 << true << false;
    QTest::newRow("85 members, not manager") << 17 << 85 << false << 85 << false << false;
    QTest::newRow("86 members, not manager") << 17 << 86 << false << 85 << false << true;
    QTest::newRow("3 columns, 16 members, manager") << 3 << 16 << true << 15 << false << true;
}

void GroupMemberGridTest::collapsingAndExpanding() {
    QFETCH(int, columns);
    QFETCH(int, memberCount);
    QFETCH(bool, manager);
    QFETCH(int, shownCollapsed);
    QFETCH(bool, addCollapsed);
    QFETCH(bool, moreCollapsed);
    const auto members = fillerMembers(memberCount);
    QList<qint64> allIds;
    for (const InvitePlayer& member : *members) {
        allIds << member.id;
    }

    // The user is the first filler here and the last value is the expanded flag. The role is left
    // at its default, since badges play no part in this test.
    GroupMemberGrid* grid = openGrid({members, columns, manager, kGridFirstFiller, false});
    QSignalSpy expand(grid, &GroupMemberGrid::expandRequested);

    QCOMPARE(grid->matchedCount(), memberCount);
    // Collapsing cuts the tail and keeps the order. first() needs a length within the list, so
    // shownCollapsed may not exceed memberCount in the data.
    QCOMPARE(grid->shownMemberIds(), allIds.first(shownCollapsed));
    QCOMPARE(grid->showsAddTile(), addCollapsed);
    QCOMPARE(grid->moreButton()->isVisibleTo(grid), moreCollapsed);
    if (moreCollapsed) {
        QCOMPARE(grid->moreButton()->text(), QStringLiteral("More group members"));
        // The click is checked only for its single expandRequested signal; the expanded state is
        // handed in by the setState() below, as the page would do it.
        QTest::mouseClick(grid->moreButton(), Qt::LeftButton);
        QCOMPARE(expand.count(), 1);
        QVERIFY(pumpLayouts(grid, grid->moreButton()->geometry().bottom() + GroupMemberGrid::sidePadding));
    }

    grid->setState({members, columns, manager, kGridFirstFiller, true});
    QCOMPARE(grid->shownMemberIds(), allIds);
    QCOMPARE(grid->showsAddTile(), manager);
    QVERIFY(!grid->moreButton()->isVisibleTo(grid));

    // Rows of exactly `columns` equal cells between the paddings, in the members' order, the add tile last.
    const QList<qint64> shown = grid->shownMemberIds();
    // tileRect() is an optional and is filled for shown members. Every data row has at least 16
    // members, so front() and this rectangle exist.
    const QRect first = *grid->tileRect(shown.front());
    QCOMPARE(first.left(), GroupMemberGrid::sidePadding);
    // Integer division drops up to columns - 1 pixels, which the grid spreads over the cells. That
    // remainder is why the checks below allow some slack.
    const int cellWidth = (grid->width() - 2 * GroupMemberGrid::sidePadding) / columns;
    for (int i = 0; i < shown.size(); ++i) {
        const QRect tile = *grid->tileRect(shown[i]);
        QCOMPARE(tile.top(), first.top() + (i / columns) * first.height());
        // Each cell to the left can add at most one pixel of drift, so the allowance grows with
        // the column: none in column 0, three pixels in column 3.
        QVERIFY2(qAbs(tile.left() - (first.left() + (i % columns) * cellWidth)) <= i % columns,
                 qPrintable(QStringLiteral("tile %1 at x %2").arg(i).arg(tile.left())));
        QVERIFY(qAbs(tile.width() - cellWidth) <= 1);
    }
    if (shown.size() >= columns) {
        // The last column must end exactly at the padding, so no remainder is left over at the
        // right. QRect::right() is the last pixel inside, hence the - 1.
        QCOMPARE(grid->tileRect(shown[columns - 1])->right(),
                 grid->width() - GroupMemberGrid::sidePadding - 1);
    }
    int lowest = grid->tileRect(shown.back())->bottom();
    if (manager) {
        const QRect add = *grid->addTileRect();
        // The add tile takes the place after the last member. With 85 members in 17 columns slot
        // 85 is row 5, column 0; with 84 it is row 4, column 16.
        const int slot = int(shown.size());
        const QRect cell = *grid->tileRect(shown[slot % columns]);
        QCOMPARE(add.center().x(), cell.center().x());
        // The add tile need not be as high as a member's cell, so it is only required to lie
        // within its row.
        QVERIFY(add.top() >= first.top() + (slot / columns) * first.height());
        QVERIFY(add.bottom() < first.top() + (slot / columns + 1) * first.height());
        lowest = add.bottom();
    } else {
        QVERIFY(!grid->addTileRect());
    }
    // The page grows to hold every row.
    QVERIFY(pumpLayouts(grid, lowest + GroupMemberGrid::sidePadding));
    saveTestScreenshot(grid->grab(),
                       QStringLiteral("member_grid_") + QString::fromLatin1(QTest::currentDataTag()));
}

void GroupMemberGridTest::searchFindsMembersByAnyName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("found");
    // Must match the ids and order that gridMembers(120) produces, as the test compares the whole
    // list.
    QList<qint64> fillers;
    for (int i = 0; i < 120; ++i) {
        fillers << kGridFirstFiller + i;
    }
    // Upper case and outer spaces check that case is ignored and the query trimmed.
    QTest::newRow("account") << QStringLiteral(" HIKER ") << QList<qint64>{1};
    QTest::newRow("nickname") << QStringLiteral("BENJI") << QList<qint64>{2};
    QTest::newRow("group nickname") << QStringLiteral("MAP KEEP") << QList<qint64>{3};
    QTest::newRow("remark") << QStringLiteral("COUSIN") << QList<qint64>{4};
    QTest::newRow("account, nickname and group nickname at once")
        << QStringLiteral("ANN") << QList<qint64>{1, 5};
    // More than five rows of matches all show.
    QTest::newRow("every match, however many") << QStringLiteral("Filler") << fillers;
    QTest::newRow("no match") << QStringLiteral("ZZZ") << QList<qint64>{};
}

void GroupMemberGridTest::searchFindsMembersByAnyName() {
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, found);
    // 125 members and the add tile are far more than 85 places, so the grid starts collapsed and
    // the search has something to reveal.
    const auto members = gridMembers(120);
    GroupMemberGrid* grid = openGrid({members, 17, true, kGridSelf, false});
    QCOMPARE(grid->shownMemberIds().size(), 85);
    QVERIFY(grid->moreButton()->isVisibleTo(grid));
    QVERIFY(!noMatchTextShown(*grid));
    QSignalSpy changes(grid, &GroupMemberGrid::queryChanged);

    typeQuery(*grid, typed);
    // Every keystroke reports, even one that leaves the trimmed query unchanged: " HIKER " gives
    // seven signals, the first with an empty query and the last repeating "HIKER".
    QCOMPARE(changes.count(), typed.size());
    QCOMPARE(changes.last().at(0).toString(), typed.trimmed());
    QCOMPARE(grid->query(), typed.trimmed());
    QVERIFY(grid->searchBar()->clearButton()->isVisibleTo(grid));
    QCOMPARE(grid->shownMemberIds(), found);
    QCOMPARE(grid->matchedCount(), int(found.size()));
    // The user is a manager here, so it is the search that takes the add tile away.
    QVERIFY(!grid->showsAddTile());
    QVERIFY(!grid->addTileRect());
    QVERIFY(!grid->moreButton()->isVisibleTo(grid));
    QCOMPARE(grid->showsNoMatch(), found.isEmpty());
    QCOMPARE(noMatchTextShown(*grid), found.isEmpty());
    for (const qint64 id : found) {
        QVERIFY(grid->tileRect(id));
    }
    saveTestScreenshot(grid->grab(),
                       QStringLiteral("member_search_") + QString::fromLatin1(QTest::currentDataTag()));

    // Cleared, the collapsed grid is back.
    QTest::mouseClick(grid->searchBar()->clearButton(), Qt::LeftButton);
    QCOMPARE(changes.last().at(0).toString(), QString());
    QVERIFY(!grid->searchBar()->clearButton()->isVisibleTo(grid));
    QCOMPARE(grid->matchedCount(), int(members->size()));
    QCOMPARE(grid->shownMemberIds().size(), 85);
    QVERIFY(grid->moreButton()->isVisibleTo(grid));
    QVERIFY(!noMatchTextShown(*grid));
}

void GroupMemberGridTest::removalBadges_data() {
    QTest::addColumn<int>("role");
    // -1: the user is not known yet.
    QTest::addColumn<qint64>("self");
    // Member 1 owns the group, 2 administers it, 4 and 5 are ordinary, 3 is the user.
    QTest::addColumn<QList<qint64>>("badged");
    QTest::newRow("owner, user not known yet") << int(GroupRoleEnum::groupBuilder) << qint64(-1) << QList<qint64>{};
    // Member 1 stays without a badge as the owner, and member 3 because that is the user.
    QTest::newRow("owner: all but himself") << int(GroupRoleEnum::groupBuilder) << kGridSelf
                                            << QList<qint64>{2, 4, 5};
    QTest::newRow("administrator: ordinary members only")
        << int(GroupRoleEnum::groupAdmin) << kGridSelf << QList<qint64>{4, 5};
    QTest::newRow("plain member") << int(GroupRoleEnum::player) << kGridSelf << QList<qint64>{};
}

void GroupMemberGridTest::removalBadges() {
    QFETCH(int, role);
    QFETCH(qint64, self);
    QFETCH(QList<qint64>, badged);
    // The state carries both the manager flag and the role, so they are kept in agreement here.
    const bool manager = role == GroupRoleEnum::groupBuilder || role == GroupRoleEnum::groupAdmin;
    GroupMemberGrid* grid = openGrid(
        {gridMembers(0), 17, manager, self < 0 ? std::nullopt : std::optional(self), false, role});
    // One picture serves all the colour checks. Badge rectangles are in grid coordinates and
    // pixelColor() takes image pixels, so the two agree at a device pixel ratio of 1.
    const QImage shot = grid->grab().toImage();
    saveTestScreenshot(shot, QStringLiteral("member_badges_") + QString::fromLatin1(QTest::currentDataTag()));
    const QColor badgeColour = AppTheme::current().scheme.error;
    for (const qint64 id : grid->shownMemberIds()) {
        const bool shown = badged.contains(id);
        QCOMPARE(grid->hasRemoveBadge(id), shown);
        QCOMPARE(grid->badgeRect(id).has_value(), shown);
        if (shown) {
            const QRect badge = *grid->badgeRect(id);
            // A badge reaching outside its tile could be clipped or lie over a neighbour.
            QVERIFY(grid->tileRect(id)->contains(badge));
            // Painted in the error colour (below the minus in its middle).
            const QColor painted = shot.pixelColor(badge.center() + QPoint(0, badge.height() / 4));
            // The three channel differences are added up, and a total of 12 is let through for
            // small rendering deviations.
            QVERIFY2(qAbs(painted.red() - badgeColour.red()) + qAbs(painted.green() - badgeColour.green()) +
                             qAbs(painted.blue() - badgeColour.blue()) <=
                         12,
                     qPrintable(painted.name()));
        }
    }
}

void GroupMemberGridTest::tapsReportWhatWasTapped_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<qint64>("memberId");
    QTest::newRow("a member's tile") << QStringLiteral("tile") << QStringLiteral("member") << qint64(2);
    QTest::newRow("a member's badge") << QStringLiteral("badge") << QStringLiteral("remove") << qint64(2);
    // The user's own tile has no badge: its corner is part of the tile.
    QTest::newRow("own tile's corner")
        << QStringLiteral("own corner") << QStringLiteral("member") << kGridSelf;
    QTest::newRow("the add box") << QStringLiteral("add") << QStringLiteral("add") << qint64(0);
    QTest::newRow("an empty cell") << QStringLiteral("empty") << QString() << qint64(0);
}

void GroupMemberGridTest::tapsReportWhatWasTapped() {
    QFETCH(QString, target);
    QFETCH(QString, reported);
    QFETCH(qint64, memberId);
    // Opened as the owner, so member 2 has a badge to tap. The five members and the add tile fill
    // six of 17 cells, which leaves an empty one in the same row.
    GroupMemberGrid* grid = openGrid({gridMembers(0), 17, true, kGridSelf, false, GroupRoleEnum::groupBuilder});
    // All three handlers write to the same lists, so a badge tap that also reported the member
    // would leave two entries and fail the comparison.
    QStringList heard;
    QList<qint64> ids;
    connect(grid, &GroupMemberGrid::memberTapped, this, [&](const InvitePlayer& member) {
        heard << QStringLiteral("member");
        ids << member.id;
    });
    connect(grid, &GroupMemberGrid::removeTapped, this, [&](const InvitePlayer& member) {
        heard << QStringLiteral("remove");
        ids << member.id;
    });
    connect(grid, &GroupMemberGrid::addTapped, this, [&] {
        heard << QStringLiteral("add");
        ids << 0;
    });

    QPoint point;
    if (target == QStringLiteral("tile")) {
        point = grid->tileRect(memberId)->center();
    } else if (target == QStringLiteral("badge")) {
        point = grid->badgeRect(memberId)->center();
    } else if (target == QStringLiteral("own corner")) {
        // Where the badge sits on another member's tile, moved onto the user's own.
        point =
            grid->badgeRect(2)->center() - grid->tileRect(2)->topLeft() + grid->tileRect(memberId)->topLeft();
    } else if (target == QStringLiteral("add")) {
        point = grid->addTileRect()->center();
    } else {
        // The cell after the add tile.
        point = grid->addTileRect()->center() + QPoint(grid->tileRect(1)->width(), 0);
    }
    tapGrid(*grid, point);
    // Comparing the whole list also proves that nothing else was reported; for the empty cell it
    // must stay empty.
    QCOMPARE(heard, reported.isEmpty() ? QStringList() : QStringList{reported});
    QCOMPARE(ids, reported.isEmpty() ? QList<qint64>() : QList<qint64>{memberId});
}

PELORA_TEST_MAIN(GroupMemberGridTest)
#include "group_member_grid_test.moc"

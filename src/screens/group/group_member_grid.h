#pragma once

#include "models/invite_player.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LocalSearchBar;
class QLabel;
class QPushButton;
class GroupMemberTiles;

// The top of the group settings page: a search field and the group's members as avatar tiles in rows of
// equal cells, an add tile after them for managers. Without a query only the first five rows show until
// "more" is pressed; with one, every match shows and the add tile does not. Managers see a removal badge on
// every tile but the user's own. The owner holds the members and the expanded flag and hands them in.
class GroupMemberGrid : public QWidget {
    Q_OBJECT
public:
    // The 14 px on each side are what the column rule takes off the width.
    static constexpr int sidePadding = 14;
    static constexpr int cellWidth = 56;
    static constexpr int collapsedRows = 5;
    static constexpr double avatarRadius = 25;

    // Columns for a window `width` px wide: at least one.
    static int columnsForWidth(int width);
    // Whether `member` matches the trimmed, non-empty `query`: it is contained, ignoring case, in his account,
    // nickname, group nickname or `remark` (the user's remark for him).
    static bool memberMatches(const InvitePlayer& member, const QString& query, const QString& remark);

    struct Lookup {
        // The user's remark for a member, empty when none.
        std::function<QString(qint64 playerId)> remarkOf;
        // The name under a tile.
        std::function<QString(const InvitePlayer& member)> displayName;
    };

    struct State {
        std::shared_ptr<const std::vector<InvitePlayer>> members;
        int columns = 1;
        bool manager = false;
        // The signed-in user; unknown, no tile carries a removal badge.
        std::optional<qint64> selfId;
        bool expanded = false;
        // The user's group role (GroupRoleEnum code): a badge is offered only where it allows a removal.
        int myRole = -1;
    };

    explicit GroupMemberGrid(Lookup lookup, QWidget* parent = nullptr);
    ~GroupMemberGrid() override;

    void setState(State state);
    const State& state() const { return m_state; }

    // The trimmed text of the search field.
    QString query() const;
    LocalSearchBar* searchBar() const { return m_search; }
    QPushButton* moreButton() const { return m_more; }

    // What the grid shows now.
    bool showsNoMatch() const;
    // Members passing the query (all of them without one).
    int matchedCount() const;
    // The member tiles shown, in order.
    QList<qint64> shownMemberIds() const;
    bool showsAddTile() const;
    bool hasRemoveBadge(qint64 memberId) const;
    // In the grid's coordinates; nothing when not shown. The tiles are painted by one child widget: a point
    // in these rectangles reaches it through childAt() and mapFrom(). The add tile's rectangle is its box,
    // the part that takes a tap.
    std::optional<QRect> tileRect(qint64 memberId) const;
    std::optional<QRect> badgeRect(qint64 memberId) const;
    std::optional<QRect> addTileRect() const;

Q_SIGNALS:
    // Every edit of the search field, trimmed.
    void queryChanged(const QString& query);
    void memberTapped(const InvitePlayer& member);
    void removeTapped(const InvitePlayer& member);
    void addTapped();
    // "More group members" was pressed.
    void expandRequested();

private:
    void relayout();
    // The position of the member's tile among those shown; -1 when not shown.
    int shownTileOf(qint64 memberId) const;

    Lookup m_lookup;
    State m_state;
    LocalSearchBar* m_search;
    QLabel* m_noMatch;
    GroupMemberTiles* m_tiles;
    QPushButton* m_more;
    int m_matchedCount = 0;
    bool m_showsNoMatch = false;
};

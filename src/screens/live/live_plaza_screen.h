#pragma once

#include "live/live_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ClockTimer;
class LiveRoomGridView;
class LocalSearchBar;
class QStackedWidget;
class QTabBar;
class QToolButton;

// Where the plaza goes: a page by address, awaited until that page is closed. The default pushes it on the
// application's router.
struct LivePlazaHooks {
    std::function<QCoro::Task<>(QString location)> push;

    static LivePlazaHooks defaults();
};

// One grid of rooms: a category (0 all rooms, -1 the followed hosts' rooms, above 0 that category), or a
// search of all rooms by keyword. It keeps the loaded rooms (unique by id, in the order received), the next
// page, whether there are more, the running load and its error, and the banners, and hands them to its
// `LiveRoomGridView`. A refresh supersedes a running load: that load's page is dropped when it comes.
class LiveRoomGrid : public QWidget {
    Q_OBJECT
public:
    // A blank keyword is none.
    LiveRoomGrid(qint64 categoryId, std::optional<QString> keyword, LivePlazaHooks hooks,
                 QWidget* parent = nullptr);
    ~LiveRoomGrid() override;

    // What the grid shows without rooms.
    static QString emptyText(qint64 categoryId, const std::optional<QString>& keyword);

    // Page 1 again, the banners beside it.
    QCoro::Task<> refresh();
    // The next page; with `reset`, the first one, replacing the rooms. Nothing while a load runs, nor
    // without more pages unless resetting.
    QCoro::Task<> load(bool reset = false);
    // The banners replace those shown; a failure keeps them. None for the followed hosts or a search.
    QCoro::Task<> loadBanners();
    // The room's page: the user's own room as its host, any other as a viewer; the grid reloads when it
    // is closed.
    QCoro::Task<> open(LiveRoomCard card);

    qint64 categoryId() const { return m_categoryId; }
    const std::optional<QString>& keyword() const { return m_keyword; }
    const QList<LiveRoomCard>& rooms() const { return m_rooms; }
    const QList<LiveBanner>& banners() const { return m_banners; }
    qint64 nextPage() const { return m_page; }
    bool hasMore() const { return m_hasMore; }
    bool isLoading() const { return m_loading; }
    const QString& errorText() const { return m_error; }
    LiveRoomGridView* view() const { return m_view; }

private:
    bool bannersShown() const;
    void showStatus();
    void onPull();
    QCoro::Task<> pulled();

    const qint64 m_categoryId;
    const std::optional<QString> m_keyword;
    LivePlazaHooks m_hooks;
    LiveRoomGridView* m_view;
    QList<LiveRoomCard> m_rooms;
    QSet<qint64> m_roomIds;
    QList<LiveBanner> m_banners;
    qint64 m_page = 1;
    bool m_hasMore = true;
    bool m_loading = false;
    QString m_error;
    // Counts refreshes: a load that finds another number when it ends was superseded.
    quint64 m_generation = 0;
};

// The all-rooms tab: the search field over the all-rooms grid, which stays as it was left while a search
// grid for the submitted keyword covers it.
class AllRoomsTab : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 debounceMs = 400;

    explicit AllRoomsTab(LivePlazaHooks hooks, QWidget* parent = nullptr);

    // Every edit: the text is kept and submitted once it rests for 400 ms.
    void onKeywordChanged(const QString& text);
    // The trimmed text becomes the keyword unless it is the keyword already.
    void submit(const QString& text);

    const QString& typedText() const { return m_typed; }
    const QString& keyword() const { return m_keyword; }
    LocalSearchBar* searchBar() const { return m_searchBar; }
    LiveRoomGrid* allRoomsGrid() const { return m_allRooms; }
    // Null without a keyword.
    LiveRoomGrid* searchGrid() const { return m_search; }

private:
    LivePlazaHooks m_hooks;
    LocalSearchBar* m_searchBar;
    QStackedWidget* m_layers;
    LiveRoomGrid* m_allRooms;
    LiveRoomGrid* m_search = nullptr;
    ClockTimer* m_debounce;
    QString m_typed;
    QString m_keyword;
};

// The live tab's root page ("/live"): the tabs "全部" and "关注", then the service's categories, the trophy
// to the leaderboard, and one page per tab, made when the tab is first shown and kept after.
class LivePlazaScreen : public QWidget {
    Q_OBJECT
public:
    explicit LivePlazaScreen(std::optional<LivePlazaHooks> hooks = std::nullopt, QWidget* parent = nullptr);
    ~LivePlazaScreen() override;

    // The tabs for what the service listed: "全部" (0) and "关注" (-1), then every category with an id above
    // 0 and a name that is not blank, in the order received.
    static QList<LiveCategory> plazaCategories(const QList<LiveCategory>& received);
    // Takes plazaCategories(received) when its length differs from the tabs shown; otherwise nothing changes.
    void applyCategories(const QList<LiveCategory>& received);

    const QList<LiveCategory>& categories() const { return m_categories; }
    QTabBar* tabBar() const { return m_tabs; }
    QToolButton* leaderboardButton() const { return m_leaderboard; }
    // The tab page of a category; null until its tab was first shown.
    QWidget* page(qint64 categoryId) const;
    AllRoomsTab* allRoomsTab() const;
    // The grid of a category's tab (the all-rooms grid for 0); null until its tab was first shown.
    LiveRoomGrid* grid(qint64 categoryId) const;
    // Shows the tab of a category; false when there is none.
    bool showCategory(qint64 categoryId);

private:
    QCoro::Task<> loadCategories();
    void rebuildTabs();
    void showTab(int index);
    void restyle();

    LivePlazaHooks m_hooks;
    QList<LiveCategory> m_categories;
    QTabBar* m_tabs;
    QToolButton* m_leaderboard;
    QStackedWidget* m_pages;
    QMap<qint64, QWidget*> m_built; // category id -> its page
};

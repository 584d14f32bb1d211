#pragma once

#include "live/live_economy_models.h"
#include "repositories/live_repository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class LiveLoadView;
class LiveWealthRegistry;
class MemberRowList;
class ProgressRing;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The boards' amount: below 10000 whole; tenths of 万 from 10000, whole 万 from 1000000, hundredths of 亿
// from 100000000. The unit is picked before rounding (999999 is "100.0万").
QString liveBoardAmountText(double amount);

// Where the leaderboard loads from and goes; the service, the router and feedback unless a test or a
// benchmark says otherwise.
struct LiveLeaderboardHooks {
    std::function<QCoro::Task<LiveLeaderboard>(LiveLeaderboardType type, LiveLeaderboardPeriod period)> load;
    std::function<void(QString location)> push;
    std::function<void(QWidget* context, QString text)> feedback;

    static LiveLeaderboardHooks defaults();
};

using LiveBoardTapAction = std::function<void(const LiveLeaderboardItem& item)>;

// One place on the podium: crown, ringed avatar (with "直播中" for a living host), badge, name and amount.
class LiveBoardPodiumSeat : public QWidget {
    Q_OBJECT
public:
    LiveBoardPodiumSeat(LiveWealthRegistry& levels, const LiveLeaderboardItem& item, int seat, bool host,
                        LiveBoardTapAction onTap, QWidget* parent = nullptr);

    const LiveLeaderboardItem& item() const { return m_item; }
    int seat() const { return m_seat; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LiveLeaderboardItem m_item;
    int m_seat;
    LiveBoardTapAction m_onTap;
};

// The first three of a board in three equal slots: second, first, third; a missing item leaves its slot
// empty.
class LiveBoardPodium : public QWidget {
    Q_OBJECT
public:
    LiveBoardPodium(LiveWealthRegistry& levels, const QList<LiveLeaderboardItem>& firstThree, bool host,
                    LiveBoardTapAction onTap, QWidget* parent = nullptr);

    // The seat in slot 0 (left) .. 2 (right), null for an empty slot.
    LiveBoardPodiumSeat* seatInSlot(int slot) const { return m_slots.value(slot); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<LiveBoardPodiumSeat*> m_slots;
};

// A board's row from the fourth place on: the texts painted, only the avatar and badge are widgets, since a
// row is made each time it scrolls into view.
class LiveBoardRankTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 62;

    LiveBoardRankTile(LiveWealthRegistry& levels, const LiveLeaderboardItem& item, bool host,
                      LiveBoardTapAction onTap, QWidget* parent = nullptr);

    const LiveLeaderboardItem& item() const { return m_item; }
    // The name before eliding (cut), the amount, and whether the live icon follows the name.
    const QString& nameText() const { return m_name; }
    const QString& amountText() const { return m_amount; }
    bool showsLiveIcon() const { return m_live; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LiveLeaderboardItem m_item;
    LiveBoardTapAction m_onTap;
    QString m_name;
    QString m_amount;
    bool m_live;
    QWidget* m_avatar;
    QWidget* m_badge = nullptr;
};

// The signed-in user's own place, pinned below the board; it does not react to taps.
class LiveBoardMineBar : public QWidget {
    Q_OBJECT
public:
    LiveBoardMineBar(const LiveLeaderboardItem& item, bool host, QWidget* parent = nullptr);

    QString placeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_place;
};

// One board type ("host" or "rich"): the period chips, the board of the period on show (loaded when first
// asked for, kept until the screen closes) and the own bar.
class LiveBoardTab : public QWidget {
    Q_OBJECT
public:
    // `levels` outlives the tab.
    LiveBoardTab(LiveLeaderboardType type, LiveLeaderboardHooks hooks, LiveWealthRegistry& levels,
                 QWidget* parent = nullptr);
    ~LiveBoardTab() override;

    // Loads the period on show; its answer is kept under that period whatever is on show by then.
    QCoro::Task<> load();
    void select(LiveLeaderboardPeriod period);
    void open(const LiveLeaderboardItem& item);
    bool isHost() const { return m_type == LiveLeaderboardType::host; }

    LiveLeaderboardType type() const { return m_type; }
    LiveLeaderboardPeriod period() const { return m_period; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    const QMap<LiveLeaderboardPeriod, LiveLeaderboard>& boards() const { return m_boards; }

    // What is on show, for tests and the benchmark.
    QPushButton* chip(LiveLeaderboardPeriod period) const;
    ProgressRing* spinner() const;
    QPushButton* retryButton() const;
    MemberRowList* list() const;
    LiveBoardPodium* podium() const;
    QLabel* emptyLabel() const;
    QLabel* footerLabel() const;
    LiveBoardMineBar* mineBar() const { return m_mine; }
    bool showsPullIndicator() const;

Q_SIGNALS:
    // Every change of what the tab shows.
    void changed();

private:
    void rebuild();
    void showBoard(const LiveLeaderboard& board);

    const LiveLeaderboardType m_type;
    LiveLeaderboardHooks m_hooks;
    LiveWealthRegistry& m_levels;
    LiveLeaderboardPeriod m_period = LiveLeaderboardPeriod::day;
    QMap<LiveLeaderboardPeriod, LiveLeaderboard> m_boards;
    std::optional<QString> m_error;
    bool m_loading = false;

    QList<QPushButton*> m_chips;
    LiveLoadView* m_view;
    QLabel* m_empty = nullptr;
    QLabel* m_footer = nullptr;
    LiveBoardPodium* m_podium = nullptr;
    LiveBoardMineBar* m_mine = nullptr;
    // The board the list shows now, so a rebuild with the same board keeps its scroll position.
    std::optional<LiveLeaderboardPeriod> m_listed;
    quint64 m_listedVersion = 0;
    quint64 m_version = 0;
};

// The service-wide boards: "主播榜" and "土豪榜" as tabs, each built and loaded when first shown and kept
// while the screen is open.
class LiveLeaderboardScreen : public QWidget {
    Q_OBJECT
public:
    // `levels` (the application's wealth levels) outlives the screen.
    explicit LiveLeaderboardScreen(LiveWealthRegistry& levels,
                                   std::optional<LiveLeaderboardHooks> hooks = std::nullopt,
                                   QWidget* parent = nullptr);

    QTabBar* tabBar() const { return m_tabs; }
    // The tab of `index` (0 host, 1 rich), null until first shown.
    LiveBoardTab* boardTab(int index) const { return m_boardTabs.value(index); }
    void showTab(int index);

    // Sideways wheel travel (a touchpad's swipe) that turns to the next or previous board.
    static constexpr int swipeDistance = 240;

Q_SIGNALS:
    // The back arrow: whoever shows the page closes it.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LiveLeaderboardHooks m_hooks;
    LiveWealthRegistry& m_levels;
    int m_swipe = 0;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    QList<LiveBoardTab*> m_boardTabs;
};

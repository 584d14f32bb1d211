#pragma once

#include "live/live_economy_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class LiveLoadView;
class LiveWealthRegistry;
class MemberRowList;
class ProgressRing;
class QLabel;
class QPushButton;

// The header bar's value: the way from the current level's threshold (0 without one) to the next one,
// within 0..1; full without a next level; 0 when the next threshold is not above that base.
double liveWealthProgress(const LiveWealth& wealth);
// "距离 Lv.<n> <name> 还差 <amount>", "已达到最高等级" at the top level, else nothing.
QString liveWealthNextText(const LiveWealth& wealth);
// A level's perks in order: "专属勋章", "彩色弹幕", "进场飘条" or "进场飘条 + 全屏动画".
QStringList liveWealthPerks(const LiveWealthLevel& level);

// The user's wealth card: badge or "暂无等级", the amount, the bar and the way to the next level.
class LiveWealthHeader : public QWidget {
    Q_OBJECT
public:
    LiveWealthHeader(LiveWealthRegistry& levels, const LiveWealth& wealth, QWidget* parent = nullptr);

    QString badgeText() const; // "暂无等级", else the badge's text
    QString amountText() const;
    QString nextText() const;
    double progress() const { return m_progress; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    double m_progress = 0;
    QLabel* m_noLevel = nullptr;
    QWidget* m_badge = nullptr;
    QLabel* m_amount;
    QLabel* m_next;
};

// One level and its perks: "当前" / "已达成" once reached, else its threshold.
class LiveWealthLevelTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 96;

    LiveWealthLevelTile(LiveWealthRegistry& levels, const LiveWealthLevel& level, bool isCurrent,
                        bool reached, QWidget* parent = nullptr);

    QString perksText() const;
    QString stateText() const;
    // The "弹幕效果示例" pill, null without a readable danmaku colour.
    QLabel* sample() const { return m_sample; }
    bool isCurrent() const { return m_current; }
    bool isReached() const { return m_reached; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_current;
    bool m_reached;
    QLabel* m_perks;
    QLabel* m_state;
    QLabel* m_sample = nullptr;
};

// The user's wealth value, level, progress and every level's perks; it only reads.
class LiveWealthScreen : public QWidget {
    Q_OBJECT
public:
    // `levels` (the application's wealth levels) outlives the screen.
    explicit LiveWealthScreen(LiveWealthRegistry& levels, QWidget* parent = nullptr);

    // Asks the service again (joining a load already running); the data shown stays until the answer.
    QCoro::Task<> load();

    const std::optional<LiveWealth>& wealth() const { return m_wealth; }
    bool failed() const { return m_failed; }
    ProgressRing* spinner() const;
    QPushButton* retryButton() const;
    MemberRowList* list() const;
    LiveWealthHeader* header() const { return m_header; }
    QLabel* noLevelsLabel() const { return m_noLevels; }
    // The level rows in view, top to bottom.
    QList<LiveWealthLevelTile*> levelTiles() const;
    bool showsPullIndicator() const;

Q_SIGNALS:
    // The back arrow: whoever shows the page closes it.
    void closeRequested();
    // Every change of what the page shows.
    void changed();

private:
    void rebuild();
    void pullRefresh();

    LiveWealthRegistry& m_levels;
    std::optional<LiveWealth> m_wealth;
    bool m_failed = false;

    LiveLoadView* m_view;
    LiveWealthHeader* m_header = nullptr;
    QLabel* m_noLevels = nullptr;
};

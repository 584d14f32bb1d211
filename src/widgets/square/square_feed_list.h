#pragma once

#include "models/square_model.h"

#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ProgressRing;
class SquarePostCard;
class QPushButton;
class QLabel;

// One paged feed of the square: restored from the feed cache when it has an entry (no request), else
// loaded page by page; the next page starts 200 px before the end; pull (scrolling up at the top) reloads
// page 1 while the old cards stay, and so does a change of the feeds (a post published or edited), so the
// user finds the new post on top. Cards exist only near the viewport; their heights are kept per post.
class SquareFeedList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Params {
        QString feedType; // "recommend", "following", "mine"
        qint64 tagId = 0;
        bool isZh = false;
        std::optional<qint64> currentUserId;
        double latitude = 0;
        double longitude = 0;
        std::function<QCoro::Task<>()> onCompose;
        std::optional<QString> emptyText;
    };

    static constexpr int loadMoreThreshold = 200;
    static constexpr int sidePadding = 12;
    static constexpr int topPadding = 8;
    static constexpr int bottomPadding = 72;

    explicit SquareFeedList(Params params, QWidget* parent = nullptr);
    ~SquareFeedList() override;

    // A new feed type or tag restores or loads that feed; other changes only rebuild.
    void setParams(Params params);
    const Params& params() const { return m_params; }

    const QList<SquarePost>& items() const { return m_items; }
    bool isLoading() const { return m_loading; }
    bool keepsStale() const { return m_keepStale; }
    bool hasMore() const { return m_hasMore; }
    int nextPage() const { return m_page; }
    bool showsSpinnerRow() const { return m_loading && !m_keepStale; }
    bool showsEmptyBlock() const { return !m_loading && m_items.isEmpty(); }
    QString emptyBlockText() const;
    // Cards currently built, by post id.
    QList<SquarePostCard*> cards() const;
    SquarePostCard* cardFor(qint64 postId) const;

    void onPullRefresh();
    // Runs the like or unlike of the post at `index` (as the card's heart does).
    QCoro::Task<> toggleLike(SquarePost post, int index);

Q_SIGNALS:
    // Every change of what the list holds or shows (items, loading, paging).
    void stateChanged();
    // A pull-to-refresh's load ended.
    void refreshed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restoreOrLoad();
    bool restoreFromCache();
    QCoro::Task<> load(bool reset, bool keepStale = false);
    // The feeds changed: page 1 again, now or once the running load ends.
    void followFeedChange();
    void reloadIfFeedChanged();
    void onScroll();
    void saveToCache();
    void rebuild();
    void relayout();
    int heightOf(int index, int width);
    void openPost(const SquarePost& post);
    QString cacheKey() const;

    Params m_params;
    QList<SquarePost> m_items;
    bool m_loading = false;
    bool m_keepStale = false;
    bool m_hasMore = true;
    int m_page = 1;
    quint64 m_generation = 0;   // a new feed or tag makes older replies stale
    bool m_feedChanged = false; // the feeds changed while a load ran

    QHash<qint64, QPair<int, int>> m_heights; // post id -> (width, height)
    QHash<qint64, SquarePostCard*> m_cards;
    QList<int> m_offsets; // top of each item in content coordinates
    int m_contentHeight = 0;
    bool m_relayingOut = false;
    bool m_sized = false;
    int m_pullDistance = 0;

    ProgressRing* m_spinner = nullptr;
    ProgressRing* m_pullIndicator = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyLabel = nullptr;
};

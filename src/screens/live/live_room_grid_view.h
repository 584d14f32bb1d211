#pragma once

#include "live/live_models.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class LiveBannerCarousel;
class PaintedPictureLoads;
class ProgressRing;

// One section of a grid, in order: rooms [from, to), or the banner at `banner` (an index into the banners;
// from and to stay 0).
struct LiveGridSection {
    qsizetype from = 0;
    qsizetype to = 0;
    int banner = -1;
    bool isBanner() const { return banner >= 0; }
    bool operator==(const LiveGridSection&) const = default;
};

// The rooms split by the banners: each banner after insertRow rows of two (computed in 64 bits and clamped
// to the rooms not yet placed .. all rooms), so a banner never comes before the one ahead of it and a row
// beyond the loaded rooms puts it after all of them.
QList<LiveGridSection> liveGridSections(qsizetype roomCount, const QList<LiveBanner>& banners);

// What a room tile writes.
struct LiveRoomTileTexts {
    QString status;               // "直播中" or "未开播"
    bool recommend = false;       // the "推荐" badge
    std::optional<QString> count; // the online count, only while living
    QString title;                // the title, else "<host>的直播间"
    QString hostName;
};
LiveRoomTileTexts liveRoomTileTexts(const LiveRoomCard& card);

// One grid of rooms, painted and virtualised: two tiles a row (width : height 0.75), the banners' carousels
// placed at their rows (only those in or near view exist), then the footer line. Without rooms: the
// banners, then a 320 px area with the spinner, the error or the empty text. Scrolling up at the top pulls
// to refresh. The view only shows; its owner keeps the rooms' state and answers its signals.
class LiveRoomGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int loadAheadPx = 400;
    static constexpr int emptyAreaHeight = 320;
    static constexpr double tileRatio = 0.75;

    struct Status {
        bool loading = false;
        QString error;
        bool hasMore = true;
        QString emptyText;
    };

    explicit LiveRoomGridView(QWidget* parent = nullptr);
    ~LiveRoomGridView() override;

    // A reset: no rooms, back to the top.
    void clearRooms();
    // Rooms already de-duplicated by the caller; the scroll position stays.
    void appendRooms(const QList<LiveRoomCard>& rooms);
    void setBanners(const QList<LiveBanner>& banners);
    void setStatus(const Status& status);
    // The pull indicator: a pull shows it, the owner ends it with false once the refresh is done.
    void setRefreshing(bool refreshing);

    qsizetype roomCount() const { return m_rooms.size(); }
    const QList<LiveRoomCard>& rooms() const { return m_rooms; }
    const QList<LiveBanner>& banners() const { return m_banners; }
    const Status& status() const { return m_status; }
    bool isRefreshing() const { return m_refreshing; }

    int scrollOffset() const;
    void setScrollOffset(int offset);
    int maxScrollOffset() const;
    // In viewport coordinates (the view's own: it has no frame).
    QRect tileRect(qsizetype index) const;
    // The room indexes the last paint drew.
    const QList<qsizetype>& paintedTiles() const { return m_painted; }
    // The carousels that exist now, top to bottom.
    QList<LiveBannerCarousel*> carousels() const;
    // The footer line's text as shown ("已加载全部内容", the error, or empty).
    QString footerText() const;

Q_SIGNALS:
    // A pull at the top.
    void refreshRequested();
    // A scroll (at once), or a change of the rooms, banners or size or the grid coming on screen (queued,
    // only while shown), left less than 400 px below.
    void nearEnd();
    void roomTapped(const LiveRoomCard& card);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Placed {
        LiveGridSection section;
        int top = 0;
        int height = 0;
    };
    struct Geometry {
        int width = 0;
        int tileWidth = 0;
        int tileHeight = 0;
        int column = 0; // left of the second column
    };

    void relayout(bool contentChanged);
    void placeCarousels();
    void queueNearEnd();
    void checkNearEnd();
    Geometry geometry() const;
    int bannerHeight(int bannerIndex) const;
    int footerHeight() const;
    qsizetype tileAt(const QPoint& point) const;
    void paintTile(QPainter& p, const QRect& box, qsizetype index);
    void paintFooter(QPainter& p, const QRect& box);
    const std::optional<QString>& coverOf(qsizetype index);
    const std::optional<QString>& avatarOf(qsizetype index);

    QList<LiveRoomCard> m_rooms;
    QList<LiveBanner> m_banners;
    Status m_status;
    bool m_refreshing = false;

    QList<Placed> m_placed;
    int m_contentHeight = 0;
    int m_footerTop = 0;
    QHash<int, QPointer<LiveBannerCarousel>> m_carousels; // by banner index
    // Addresses resolved on first paint: liveMediaUrl reads the upload configuration.
    QList<std::optional<std::optional<QString>>> m_covers;
    QList<std::optional<std::optional<QString>>> m_avatars;
    std::unique_ptr<PaintedPictureLoads> m_pictures;
    QList<qsizetype> m_painted;

    ProgressRing* m_spinner = nullptr;
    ProgressRing* m_pullIndicator = nullptr;
    int m_pullDistance = 0;
    bool m_nearEndQueued = false;
    qsizetype m_pressedTile = -1;
    QPoint m_pressAt;
};

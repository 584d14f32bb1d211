#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <limits>

struct LiveStreamSeat;
class ClockTimer;
class SeatTile;

// The video area of a live room: one seat fills the page; two to four share a band across its upper part
// with the PK score bar above the band and the PK footer below it. Each seat has a tile named
// "seat_" + stream id that keeps its identity while seats come and go and glides to its new place over
// `durationMs` on the app clock; the background cross-fades between its one-seat and multi-seat forms.
// Canvas views are borrowed: a tile reparents the view its seat is given and hands it back (hidden, without
// a parent) when the seat goes or the tile dies; the layout never deletes one. It takes no mouse input.
class LiveStreamLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxSeats = 4;
    static constexpr int durationMs = 280;
    static constexpr int pkScoreBarHeight = 22;
    static constexpr int pkFooterHeight = 52;
    static constexpr qreal bandHeightShare = 0.72;
    static constexpr qreal tileGap = 1;
    static constexpr int frameMs = 16;
    static constexpr qreal noLimit = std::numeric_limits<qreal>::infinity();

    using ViewBuilder = std::function<QWidget*(const LiveStreamSeat&)>; // the seat's canvas widget or nullptr

    explicit LiveStreamLayout(QWidget* parent = nullptr);
    ~LiveStreamLayout() override;

    // Only the first `maxSeats` are drawn; a stream id already seated earlier in the list gets no second
    // tile. `viewOf` is asked once per drawn seat, now.
    void setSeats(const QList<LiveStreamSeat>& seats, ViewBuilder viewOf);
    void setBandTop(qreal bandTop);
    // The lowest y the PK footer may reach (the page keeps it above the chat); none unless set.
    void setFooterLimit(qreal footerLimit);
    // Either may be nullptr. The layout takes ownership of what it is given and deletes a bar it is no
    // longer given; both are shown only while two or more seats are drawn.
    void setPkBars(QWidget* scoreBar, QWidget* footer);

    // Pure geometry for tests: the tile rectangles of n seats in an area (n clamped to 0..4).
    static QList<QRectF> tileRects(int n, QSizeF area, qreal bandTop, qreal footerLimit = noLimit);
    // The seat band: full width from `bandTop`, 0.72 of the width high, but lower where the PK footer under
    // it would pass `footerLimit`.
    static QRectF bandRect(QSizeF area, qreal bandTop, qreal footerLimit = noLimit);

    QWidget* tileOf(const QString& streamId) const; // the "seat_"+streamId tile, or nullptr
    QList<QWidget*> tiles() const;                  // in seat order
    int seatCount() const { return int(m_tiles.size()); }
    bool isMultiSeat() const { return m_tiles.size() >= 2; }
    qreal bandTop() const { return m_bandTop; }
    // How far the background is from plain black (0) to the multi-seat gradient (1).
    qreal backgroundMix() const { return m_mix; }
    // True while a tile glides or the background fades (the frame timer runs).
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QPointer<SeatTile> tile;
        QRectF from;
        QRectF to;
    };

    void retarget(bool animate);
    void step();
    void placeTiles(qreal t);
    void placeBars();
    void dropBar(QPointer<QWidget>& bar, QWidget* replacement);

    QList<Placed> m_tiles;
    qreal m_bandTop = 0;
    qreal m_footerLimit = noLimit;
    QPointer<QWidget> m_scoreBar;
    QPointer<QWidget> m_footer;
    ClockTimer* m_frames = nullptr;
    qint64 m_moveStartMs = 0;
    bool m_moving = false;
    qreal m_shownProgress = 1; // of the move, as last placed
    qreal m_mix = 0;
    qreal m_mixFrom = 0;
    qreal m_mixTarget = 0;
    qint64 m_fadeStartMs = 0;
    bool m_fading = false;
};

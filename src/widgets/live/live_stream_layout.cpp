/*
 * Places up to four seat tiles and glides them between layouts while the background fades between
 * its two looks. setSeats() matches the wanted seats to existing tiles by stream id, then
 * retarget() gives each tile a start and an end rectangle. From there step() advances the glide
 * and the fade on one frame timer; each has its own start time, and the timer stops once both are
 * done. The seat count is the size of m_tiles, so that list must be up to date before
 * isMultiSeat() or any geometry is asked for.
 */
#include "widgets/live/live_stream_layout.h"

#include "live/live_stream_view_manager.h"
#include "utils/async/clock.h"
#include "widgets/live/live_seat_tile.h"

#include <QLinearGradient>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

const QColor kLayoutSingleBackground(Qt::black);
const QColor kLayoutMultiTopLeft(0x2A, 0x10, 0x48);     // deep purple
const QColor kLayoutMultiBottomRight(0x0B, 0x1C, 0x4A); // deep blue

// Whole pixels by rounding each edge, so tiles one logical pixel apart keep their gap.
QRect layoutSnapped(const QRectF& r) {
    // With a 400 wide band each of two tiles is 199.5 wide: the left one ends at 199.5, rounded to
    // 200, and the right one starts at 200.5, rounded to 201, so one pixel stays between them.
    // Sizes below zero, as in a band lower than the gap, become 0.
    const int left = int(std::floor(r.left() + 0.5));
    const int top = int(std::floor(r.top() + 0.5));
    const int right = int(std::floor(r.right() + 0.5));
    const int bottom = int(std::floor(r.bottom() + 0.5));
    return QRect(left, top, qMax(0, right - left), qMax(0, bottom - top));
}

QRectF layoutLerp(const QRectF& a, const QRectF& b, qreal t) {
    const auto mix = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QRectF(QPointF(mix(a.left(), b.left()), mix(a.top(), b.top())),
                  QPointF(mix(a.right(), b.right()), mix(a.bottom(), b.bottom())));
}

// The cast keeps the division from being a whole-number one, which would stay 0 until the end: 70
// ms of 280 give 0.25. The clamp catches a frame that comes late.
qreal layoutProgress(qint64 startMs) {
    const qint64 elapsed = Clock::instance().monotonicMs() - startMs;
    return std::clamp(qreal(elapsed) / LiveStreamLayout::durationMs, 0.0, 1.0);
}

} // namespace

LiveStreamLayout::LiveStreamLayout(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // paintEvent() must fill the whole widget, because Qt does not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // step() never starts this timer again, so it has to repeat by itself until stopped.
    m_frames = Clock::instance().createTimer(this);
    connect(m_frames, &ClockTimer::timeout, this, &LiveStreamLayout::step);
}

LiveStreamLayout::~LiveStreamLayout() {
    // Views go back to their owner before the tiles (and the views inside them) are deleted.
    for (const Placed& placed : std::as_const(m_tiles)) {
        if (placed.tile) {
            placed.tile->handBackView();
        }
    }
}

QRectF LiveStreamLayout::bandRect(QSizeF area, qreal bandTop, qreal footerLimit) {
    // On a page wider than it is tall, 0.72 of the width would push the footer (the PK clock and result)
    // below the chat or off the page.
    const qreal room = std::max<qreal>(0, footerLimit - pkFooterHeight - bandTop);
    // With a width of 400, a band top of 100 and a footer limit of 400, the share asks for 288 but
    // only 400 - 52 - 100 = 248 is free, so the band is 248 high. An infinite limit leaves the
    // 288.
    return QRectF(0, bandTop, area.width(), std::min(bandHeightShare * area.width(), room));
}

QList<QRectF> LiveStreamLayout::tileRects(int n, QSizeF area, qreal bandTop, qreal footerLimit) {
    n = std::clamp(n, 0, maxSeats);
    if (n == 0) {
        return {};
    }
    if (n == 1) {
        return {QRectF(QPointF(0, 0), area)};
    }
    const QRectF band = bandRect(area, bandTop, footerLimit);
    const qreal w = (band.width() - tileGap) / 2;
    const qreal h = (band.height() - tileGap) / 2;
    const qreal left = band.left();
    const qreal right = band.left() + w + tileGap;
    const qreal top = band.top();
    const qreal bottom = band.top() + h + tileGap;
    switch (n) {
    case 2:
        return {QRectF(left, top, w, band.height()), QRectF(right, top, w, band.height())};
    // Seats one and two are stacked on the left; the third takes the full height on the right.
    case 3:
        return {QRectF(left, top, w, h), QRectF(left, bottom, w, h), QRectF(right, top, w, band.height())};
    default:
        return {QRectF(left, top, w, h), QRectF(right, top, w, h), QRectF(left, bottom, w, h),
                QRectF(right, bottom, w, h)};
    }
}

void LiveStreamLayout::setSeats(const QList<LiveStreamSeat>& seats, ViewBuilder viewOf) {
    QList<LiveStreamSeat> shown;
    QSet<QString> seated;
    for (const LiveStreamSeat& seat : seats) {
        // Counted on accepted seats, so repeats use up no place: A, A, B, C, D still shows four
        // tiles.
        if (shown.size() == maxSeats) {
            break;
        }
        // One canvas cannot sit in two tiles: a repeated stream keeps its first seat only.
        if (seated.contains(seat.streamId)) {
            continue;
        }
        seated.insert(seat.streamId);
        shown.append(seat);
    }

    // Where every tile is shown now, so a move starts from there even in the middle of another.
    const qreal t = m_moving ? m_shownProgress : 1.0;
    QHash<QString, Placed> previous;
    for (const Placed& placed : std::as_const(m_tiles)) {
        if (placed.tile) {
            // Both ends are set to the current place, so the second interpolation in retarget()
            // gives the same rectangle whatever progress it uses.
            previous.insert(placed.tile->seat().streamId,
                            Placed{placed.tile, layoutLerp(placed.from, placed.to, t),
                                   layoutLerp(placed.from, placed.to, t)});
        }
    }
    QList<Placed> next;
    for (const LiveStreamSeat& seat : std::as_const(shown)) {
        if (auto found = previous.find(seat.streamId); found != previous.end()) {
            next.append(found.value());
            previous.erase(found);
        } else {
            // The null rectangles mark the tile as new for retarget(), which then places it
            // without a glide.
            next.append(Placed{new SeatTile(seat, this), QRectF(), QRectF()});
        }
    }
    // Kept tiles are the same objects, so comparing pointers by position finds added, removed and
    // reordered seats alike.
    bool changed = next.size() != m_tiles.size();
    for (int i = 0; !changed && i < next.size(); ++i) {
        changed = next[i].tile != m_tiles[i].tile;
    }
    for (const Placed& gone : std::as_const(previous)) {
        // Before the delete, or the borrowed view would die as a child of its tile.
        gone.tile->handBackView();
        delete gone.tile;
    }

    if (!changed) {
        // Same tiles in the same order: only what a seat shows may differ.
        const QList<QRectF> rects = tileRects(int(m_tiles.size()), QSizeF(size()), m_bandTop, m_footerLimit);
        const QRectF band = bandRect(QSizeF(size()), m_bandTop, m_footerLimit);
        for (int i = 0; i < m_tiles.size(); ++i) {
            SeatTile* tile = m_tiles[i].tile;
            tile->setSeat(shown[i], isMultiSeat(),
                          isMultiSeat() && rects[i].center().x() > band.center().x());
            tile->setView(viewOf ? viewOf(shown[i]) : nullptr);
        }
        // Leaving before retarget() lets a running glide or fade carry on undisturbed.
        return;
    }

    m_tiles = next;
    const bool multi = isMultiSeat();
    const QList<QRectF> rects = tileRects(int(m_tiles.size()), QSizeF(size()), m_bandTop, m_footerLimit);
    const QRectF band = bandRect(QSizeF(size()), m_bandTop, m_footerLimit);
    for (int i = 0; i < m_tiles.size(); ++i) {
        SeatTile* tile = m_tiles[i].tile;
        // The last argument is true for tiles centred right of the band's middle; with three seats
        // that is only the third.
        tile->setSeat(shown[i], multi, multi && rects[i].center().x() > band.center().x());
    }
    // Views after all seats: a view a removed or moved tile held is free to be taken by its new tile.
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i].tile->setView(viewOf ? viewOf(shown[i]) : nullptr);
        m_tiles[i].tile->raise();
    }
    retarget(true);
}

void LiveStreamLayout::setBandTop(qreal bandTop) {
    // The 1 is added because qFuzzyCompare does not work for values at or near zero.
    if (qFuzzyCompare(1 + bandTop, 1 + m_bandTop)) {
        return;
    }
    m_bandTop = bandTop;
    retarget(true);
}

void LiveStreamLayout::setFooterLimit(qreal footerLimit) {
    // Compared exactly: the default limit is infinite, and a fuzzy comparison of two infinities is
    // false.
    if (footerLimit == m_footerLimit) {
        return;
    }
    m_footerLimit = footerLimit;
    retarget(false);
}

void LiveStreamLayout::setPkBars(QWidget* scoreBar, QWidget* footer) {
    // Worked out first, since dropBar() overwrites the members.
    const bool changed = scoreBar != m_scoreBar || footer != m_footer;
    dropBar(m_scoreBar, scoreBar);
    dropBar(m_footer, footer);
    if (changed) {
        placeBars();
    }
}

void LiveStreamLayout::dropBar(QPointer<QWidget>& bar, QWidget* replacement) {
    if (bar == replacement) {
        return;
    }
    if (bar) {
        // Hidden at once, because the deletion waits for the event loop.
        bar->hide();
        bar->deleteLater();
    }
    bar = replacement;
    if (bar) {
        // Changing the parent hides a widget, so placeBars() has to run afterwards to show it.
        bar->setParent(this);
    }
}

QWidget* LiveStreamLayout::tileOf(const QString& streamId) const {
    for (const Placed& placed : m_tiles) {
        if (placed.tile && placed.tile->seat().streamId == streamId) {
            return placed.tile;
        }
    }
    return nullptr;
}

QList<QWidget*> LiveStreamLayout::tiles() const {
    QList<QWidget*> out;
    for (const Placed& placed : m_tiles) {
        out.append(placed.tile);
    }
    return out;
}

bool LiveStreamLayout::isAnimating() const {
    return m_moving || m_fading;
}

// Sends all tiles to the places that fit the current size and limits. Without `animate` start and
// end are the same, which also ends a glide in progress; a fade already heading for the right look
// goes on.
void LiveStreamLayout::retarget(bool animate) {
    const qreal t = m_moving ? m_shownProgress : 1.0;
    const bool multi = isMultiSeat();
    const QList<QRectF> rects = tileRects(int(m_tiles.size()), QSizeF(size()), m_bandTop, m_footerLimit);
    const QRectF band = bandRect(QSizeF(size()), m_bandTop, m_footerLimit);
    bool moves = false;
    for (int i = 0; i < m_tiles.size(); ++i) {
        Placed& placed = m_tiles[i];
        // A new tile starts where it belongs; one already shown leaves from where it is now.
        const QRectF now = placed.to.isNull() ? rects[i] : layoutLerp(placed.from, placed.to, t);
        placed.from = animate ? now : rects[i];
        placed.to = rects[i];
        moves = moves || placed.from != placed.to;
        placed.tile->setSeat(placed.tile->seat(), multi, multi && rects[i].center().x() > band.center().x());
        // The tile learns its final size up front, not the sizes it passes through on the way.
        placed.tile->setTargetSize(layoutSnapped(rects[i]).size());
    }
    m_moving = moves;
    if (moves) {
        m_moveStartMs = Clock::instance().monotonicMs();
    }
    // Also resets m_shownProgress, which must match the new start and end rectangles before the
    // next retarget() reads it.
    placeTiles(moves ? 0.0 : 1.0);

    const qreal mixTarget = multi ? 1.0 : 0.0;
    if (mixTarget != m_mixTarget) {
        m_mixTarget = mixTarget;
        // Starting from the mix now on screen lets a fade turn round halfway without a jump.
        m_mixFrom = m_mix;
        if (animate) {
            m_fading = true;
            m_fadeStartMs = Clock::instance().monotonicMs();
        } else {
            m_fading = false;
            m_mix = mixTarget;
            update();
        }
    }
    placeBars();
    if (isAnimating() && !m_frames->isActive()) {
        m_frames->start(frameMs);
    } else if (!isAnimating()) {
        m_frames->stop();
    }
}

void LiveStreamLayout::step() {
    if (m_moving) {
        const qreal t = layoutProgress(m_moveStartMs);
        placeTiles(t);
        // Cleared only after the tiles were placed at 1.0, so the last frame lands on the target.
        m_moving = t < 1.0;
    }
    if (m_fading) {
        const qreal t = layoutProgress(m_fadeStartMs);
        m_mix = m_mixFrom + (m_mixTarget - m_mixFrom) * t;
        m_fading = t < 1.0;
        update();
    }
    if (!isAnimating()) {
        m_frames->stop();
    }
}

void LiveStreamLayout::placeTiles(qreal t) {
    m_shownProgress = t;
    for (const Placed& placed : std::as_const(m_tiles)) {
        const QRect r = layoutSnapped(layoutLerp(placed.from, placed.to, t));
        if (placed.tile->geometry() != r) {
            placed.tile->setGeometry(r);
        }
        // Shown only once it has its geometry, so a new tile does not flash up elsewhere.
        if (placed.tile->isHidden()) {
            placed.tile->show();
        }
    }
}

// Uses the final band, not the gliding tiles, so the bars go straight to their place. They are
// raised because setSeats() raises every tile. A band top of 100 puts the score bar at 78 to 100.
void LiveStreamLayout::placeBars() {
    const bool multi = isMultiSeat();
    const QRectF band = bandRect(QSizeF(size()), m_bandTop, m_footerLimit);
    if (m_scoreBar) {
        if (multi) {
            m_scoreBar->setGeometry(
                layoutSnapped(QRectF(0, m_bandTop - pkScoreBarHeight, width(), pkScoreBarHeight)));
            m_scoreBar->raise();
        }
        m_scoreBar->setVisible(multi);
    }
    if (m_footer) {
        if (multi) {
            m_footer->setGeometry(layoutSnapped(QRectF(0, band.bottom(), width(), pkFooterHeight)));
            m_footer->raise();
        }
        m_footer->setVisible(multi);
    }
}

void LiveStreamLayout::resizeEvent(QResizeEvent*) {
    // Following the window is no change of seats: no glide.
    retarget(false);
}

void LiveStreamLayout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kLayoutSingleBackground);
    if (m_mix > 0) {
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, kLayoutMultiTopLeft);
        gradient.setColorAt(1, kLayoutMultiBottomRight);
        // The gradient lies over the black at this opacity, so a mix of 0.5 shows half of each.
        p.setOpacity(m_mix);
        p.fillRect(rect(), gradient);
    }
}

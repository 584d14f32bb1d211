/*
 * Lays a room list and its banners out as one tall column of sections and paints the rooms itself,
 * with only the banners being child widgets. Changes to rooms, banners, status or size go through
 * relayout, which rebuilds m_placed in content coordinates, sets the scroll range and then places
 * the carousels. Painting, hit testing and carousel placement read m_placed and subtract the
 * scroll offset, so m_placed has to match m_rooms and m_banners whenever they run. Scrolling
 * changes only the offset: carousels move, the viewport repaints and the distance to the end is
 * checked. Requests leave as signals, and the owner answers by calling the setters.
 */
#include "screens/live/live_room_grid_view.h"

#include "live/live_format.h"
#include "screens/live/live_banner_carousel.h"
#include "theme/app_theme.h"
#include "utils/blurred_pictures.h"
#include "utils/shown_text.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/painted_picture_loads.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QString kGridTag = QStringLiteral("[Live]");
const QString kGridPersonIcon = QStringLiteral(":/icons/person.svg");
const QColor kGridTileBase(0x1F, 0x1F, 0x2B);
// The shade laid over each picture runs from this faint alpha at the top to the darker one below,
// where the title and host name are written.
const QColor kGridShadeTop(0, 0, 0, 26);
const QColor kGridShadeBottom(0, 0, 0, 166);
const QColor kGridOffAirGround(0, 0, 0, 140);
const QColor kGridRecommend(0xFF, 0x98, 0x00);
const QColor kGridOnPicture(Qt::white);
const QColor kGridHostName(255, 255, 255, 204);
const QColor kGridAvatarDisc(0x2B, 0x2B, 0x3A);
const QColor kGridAllLoaded(0xBD, 0xBD, 0xBD);
constexpr int kGridPadding = 12;
constexpr int kGridGap = 8;
constexpr int kGridFooterHeight = 48;
constexpr int kGridFooterPx = 12;
constexpr int kGridEmptyPx = 14;
constexpr qreal kGridTileRadius = 8;
constexpr int kGridInset = 8;
constexpr int kGridBadgePx = 10;
constexpr int kGridBadgePadX = 6;
constexpr int kGridBadgePadY = 2;
constexpr int kGridBadgeGap = 4;
constexpr qreal kGridBadgeRadius = 4;
constexpr int kGridCountIcon = 12;
constexpr int kGridCountPx = 11;
constexpr int kGridTitlePx = 13;
constexpr int kGridHostPx = 11;
constexpr int kGridAvatar = 18;
constexpr int kGridLineGap = 4;
constexpr int kGridSpinner = 20;
// Carousels exist this far beyond the viewport, so a short scroll finds them ready.
constexpr int kGridCarouselMargin = 300;
// Wheel travel upwards at the top that counts as a pull (as the square's feed).
constexpr int kGridPullThreshold = 240;
constexpr int kGridPullTop = 8;
// The scroll bar's single step, which Qt multiplies by the system's wheel line count: at 3 lines a
// notch, one notch moves 120 px.
constexpr int kGridWheelStep = 40;

// Zero for a banner without images or a view without width. relayout then gives the section no gap
// either, and placeCarousels makes no widget for it.
int gridBannerHeightFor(const LiveBanner& banner, int width) {
    if (banner.images.isEmpty() || width <= 0) {
        return 0;
    }
    return int(std::lround(double(width) * LiveBannerCarousel::ratioHeight / LiveBannerCarousel::ratioWidth));
}

// An address a painted tile may fetch by itself, resolved once.
std::optional<QString> gridLoadable(const std::optional<QString>& raw) {
    // Empty for either of two reasons: liveMediaUrl gives no address, or mayLoad refuses the one
    // it gives. coverOf tells the two apart by asking liveMediaUrl again.
    std::optional<QString> address = liveMediaUrl(raw);
    if (address && !LivePictureLoad::mayLoad(*address)) {
        address.reset();
    }
    return address;
}

} // namespace

// Walks the banners in list order while `a` marks the first room not yet placed. With 5 rooms and
// two banners at row 1, the result is rooms 0 to 2, both banners in a row, then rooms 2 to 5. A
// banner at row 3 is past 5 / 2 = 2, so it takes c = 5 and follows every room. A negative row
// counts as 0.
QList<LiveGridSection> liveGridSections(qsizetype roomCount, const QList<LiveBanner>& banners) {
    QList<LiveGridSection> sections;
    const qint64 n = std::max<qint64>(0, roomCount);
    qint64 a = 0;
    for (int i = 0; i < banners.size(); ++i) {
        // insertRow rows of two, clamped to a..n; a row past n / 2 is past every room, so the product never
        // overflows.
        const qint64 row = std::max<qint64>(0, banners[i].insertRow);
        const qint64 c = row > n / 2 ? n : std::clamp<qint64>(row * 2, a, n);
        if (a < c) {
            sections.append({a, c, -1});
        }
        // Added even when no rooms precede it, so each banner gets exactly one section and
        // sections keep the banners' index order, which carousels() relies on.
        sections.append({0, 0, i});
        a = c;
    }
    if (a < n) {
        sections.append({a, n, -1});
    }
    return sections;
}

LiveRoomTileTexts liveRoomTileTexts(const LiveRoomCard& card) {
    LiveRoomTileTexts texts;
    texts.status = card.isLiving ? QStringLiteral("直播中") : QStringLiteral("未开播");
    texts.recommend = card.isRecommend;
    if (card.isLiving) {
        texts.count = formatLiveCount(card.onlineCount);
    }
    // Outside texts are cut before every paint elides them.
    texts.hostName = ShownText::oneLine(card.host.displayName(), ShownText::nameChars);
    // The fallback title is built from the host name already cut above, so it needs no cut of its
    // own.
    texts.title = card.title.isEmpty() ? texts.hostName + QStringLiteral("的直播间")
                                       : ShownText::oneLine(card.title, ShownText::lineChars);
    return texts;
}

LiveRoomGridView::LiveRoomGridView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kGridWheelStep);
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events would arrive only while a button is held, and the hand cursor
    // in viewportEvent would not follow a plain hover.
    viewport()->setMouseTracking(true);
    // The callback ignores which address it is told about and repaints the whole viewport, since
    // several tiles may show the same picture.
    m_pictures = std::make_unique<PaintedPictureLoads>(this, kGridTag,
                                                       [this](const QString&) { viewport()->update(); });
    // Both rings are children of the viewport, so Qt deletes them with it and their positions are
    // in viewport coordinates.
    m_spinner = new ProgressRing(kGridSpinner, 2, viewport());
    m_spinner->setObjectName(QStringLiteral("liveGridSpinner"));
    m_spinner->hide();
    m_pullIndicator = new ProgressRing(24, 2.5, viewport());
    m_pullIndicator->setObjectName(QStringLiteral("liveGridPull"));
    m_pullIndicator->hide();
}

// Defined here because the header only forward-declares PaintedPictureLoads, and unique_ptr needs
// the complete type to destroy it.
LiveRoomGridView::~LiveRoomGridView() = default;

// Empties the rooms together with their two address caches, which are indexed like m_rooms.
// Banners and status stay as they are. Without the explicit scroll to 0, relayout would merely
// clamp the old offset to the new range.
void LiveRoomGridView::clearRooms() {
    m_rooms.clear();
    m_covers.clear();
    m_avatars.clear();
    verticalScrollBar()->setValue(0);
    relayout(true);
}

void LiveRoomGridView::appendRooms(const QList<LiveRoomCard>& rooms) {
    // An empty page changes nothing and queues no near-end check, so it does not by itself lead to
    // another request.
    if (rooms.isEmpty()) {
        return;
    }
    m_rooms += rooms;
    // The caches grow to the same length as m_rooms. New slots start unresolved, while addresses
    // already resolved for earlier rooms are kept.
    m_covers.resize(m_rooms.size());
    m_avatars.resize(m_rooms.size());
    relayout(true);
}

// Runs while m_banners still holds the old list, because ids are compared index by index.
// placeCarousels reuses whatever widget sits at an index, so one left behind for a different
// banner would go on showing the old content.
void LiveRoomGridView::setBanners(const QList<LiveBanner>& banners) {
    // A carousel stays with its banner (same place, same id) and keeps its position.
    for (auto it = m_carousels.begin(); it != m_carousels.end();) {
        LiveBannerCarousel* carousel = it.value();
        const int index = it.key();
        if (carousel && index < banners.size() && banners[index].id == m_banners[index].id) {
            carousel->setBanner(banners[index]);
            ++it;
            continue;
        }
        delete carousel;
        it = m_carousels.erase(it);
    }
    m_banners = banners;
    relayout(true);
}

void LiveRoomGridView::setStatus(const Status& status) {
    m_status = status;
    // Passing false means a status change moves the spinner and repaints the footer but queues no
    // near-end check. An owner that answers nearEnd by setting `loading` is therefore not asked
    // again because of that call.
    relayout(false);
}

// Only shows or hides the ring and sets the flag that blocks further pulls in wheelEvent;
// refreshRequested is emitted there, not here, so the owner can call this freely.
void LiveRoomGridView::setRefreshing(bool refreshing) {
    m_refreshing = refreshing;
    m_pullIndicator->setVisible(refreshing);
    if (refreshing) {
        m_pullIndicator->raise();
    }
}

int LiveRoomGridView::scrollOffset() const {
    return verticalScrollBar()->value();
}

void LiveRoomGridView::setScrollOffset(int offset) {
    verticalScrollBar()->setValue(offset);
}

int LiveRoomGridView::maxScrollOffset() const {
    return verticalScrollBar()->maximum();
}

// Derived from the viewport width on each call, so layout, painting and hit testing agree. At 400
// px the inner width is 376, tiles are (376 - 8) / 2 = 184 wide and 184 / 0.75 = 245 high, and the
// second column starts at 12 + 184 + 8 = 204, ending 12 px from the right edge.
LiveRoomGridView::Geometry LiveRoomGridView::geometry() const {
    Geometry g;
    g.width = std::max(0, viewport()->width() - 2 * kGridPadding);
    g.tileWidth = std::max(0, (g.width - kGridGap) / 2);
    g.tileHeight = int(std::lround(g.tileWidth / tileRatio));
    g.column = kGridPadding + g.tileWidth + kGridGap;
    return g;
}

int LiveRoomGridView::bannerHeight(int bannerIndex) const {
    return gridBannerHeightFor(m_banners[bannerIndex], geometry().width);
}

int LiveRoomGridView::footerHeight() const {
    return m_rooms.isEmpty() ? emptyAreaHeight : kGridFooterHeight;
}

// Stacks the sections from the top padding down. With 245 px tiles, 5 rooms and no banner make 3
// rows: 3 * 245 + 2 * 8 = 751 px, placed at 12. The footer then starts at 12 + 751 + 8 = 771 and
// the content is 771 + 48 + 12 = 831 px high. In a 600 px view the scroll maximum is 231. Pass
// true for contentChanged when the owner may need to load more.
void LiveRoomGridView::relayout(bool contentChanged) {
    const Geometry g = geometry();
    m_placed.clear();
    int y = kGridPadding;
    for (const LiveGridSection& section : liveGridSections(m_rooms.size(), m_banners)) {
        int height = 0;
        if (section.isBanner()) {
            height = bannerHeight(section.banner);
        } else {
            // Rounds up, so an odd last room still gets a full row with its right cell empty.
            const qint64 rows = (section.to - section.from + 1) / 2;
            height = int(rows * g.tileHeight + (rows - 1) * kGridGap);
        }
        m_placed.append({section, y, height});
        // A banner of height 0 stays in m_placed but takes no gap, so the sections around it are
        // spaced as if it were not there.
        if (height > 0) {
            y += height + kGridGap;
        }
    }
    m_footerTop = y;
    m_contentHeight = y + footerHeight() + kGridPadding;
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    // Shrinking the range can clamp the offset, and Qt then runs scrollContentsBy at once. That is
    // why m_placed and m_footerTop are complete before this line.
    bar->setRange(0, std::max(0, m_contentHeight - viewHeight));
    bar->setPageStep(viewHeight);
    placeCarousels();
    viewport()->update();
    if (contentChanged) {
        queueNearEnd();
    }
}

// Matches the child widgets to the current layout and offset, on every relayout and every scroll.
// Wanted carousels are created or moved first, then the others are deleted. At offset 1000 in a
// 600 px view, a banner keeps its widget if it ends at 700 or later and starts at 1900 or earlier.
void LiveRoomGridView::placeCarousels() {
    const Geometry g = geometry();
    const int top = scrollOffset();
    const int viewHeight = viewport()->height();
    QSet<int> wanted;
    for (const Placed& placed : std::as_const(m_placed)) {
        if (!placed.section.isBanner() || placed.height <= 0) {
            continue;
        }
        if (placed.top + placed.height < top - kGridCarouselMargin ||
            placed.top > top + viewHeight + kGridCarouselMargin) {
            continue;
        }
        const int index = placed.section.banner;
        wanted.insert(index);
        // Looking up a new index adds a null entry, which the next lines fill. A QPointer also
        // turns null if the widget is destroyed elsewhere, and a fresh one is then made.
        QPointer<LiveBannerCarousel>& carousel = m_carousels[index];
        if (!carousel) {
            carousel = new LiveBannerCarousel(m_banners[index], viewport());
        }
        carousel->setGeometry(kGridPadding, placed.top - top, g.width, placed.height);
        carousel->show();
    }
    for (auto it = m_carousels.begin(); it != m_carousels.end();) {
        if (!wanted.contains(it.key()) || !it.value()) {
            delete it.value().data();
            it = m_carousels.erase(it);
        } else {
            ++it;
        }
    }

    // The spinner sits in the footer, or in the middle of the empty area.
    if (m_status.loading) {
        const int areaTop = m_footerTop - top;
        m_spinner->move((viewport()->width() - m_spinner->width()) / 2,
                        areaTop + (footerHeight() - m_spinner->height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
    }
    m_pullIndicator->move((viewport()->width() - m_pullIndicator->width()) / 2, kGridPullTop);
    // A carousel created above is stacked over its older siblings, so the ring has to be raised
    // again to stay visible.
    m_pullIndicator->raise();
}

// The hash has no order, so entries are sorted by banner index, which is also their order from top
// to bottom.
QList<LiveBannerCarousel*> LiveRoomGridView::carousels() const {
    QList<QPair<int, LiveBannerCarousel*>> ordered;
    for (auto it = m_carousels.cbegin(); it != m_carousels.cend(); ++it) {
        if (it.value()) {
            ordered.append({it.key(), it.value().data()});
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<LiveBannerCarousel*> result;
    for (const auto& entry : ordered) {
        result.append(entry.second);
    }
    return result;
}

// The first match wins: while loading there is no text because the spinner takes its place, then
// the error, then the empty text. The end line appears only with rooms present and hasMore false.
QString LiveRoomGridView::footerText() const {
    if (m_status.loading) {
        return {};
    }
    if (!m_status.error.isEmpty()) {
        return m_status.error;
    }
    if (m_rooms.isEmpty()) {
        return m_status.emptyText;
    }
    return m_status.hasMore ? QString() : QStringLiteral("已加载全部内容");
}

// Several layout changes in one turn of the event loop share one check through m_nearEndQueued.
// With `this` as context, Qt drops the queued call if the view is destroyed first.
void LiveRoomGridView::queueNearEnd() {
    if (m_nearEndQueued) {
        return;
    }
    m_nearEndQueued = true;
    // After the owner has finished the change that laid the grid out.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the visibility test and the signal, so that showEvent, or an append
            // made in answer to nearEnd, can queue a new check.
            m_nearEndQueued = false;
            // A hidden grid's size is not yet its own; showing it checks again.
            if (isVisible()) {
                checkNearEnd();
            }
        },
        Qt::QueuedConnection);
}

void LiveRoomGridView::checkNearEnd() {
    // Content that fits the view has a maximum of 0 and so counts as near the end. Neither
    // `loading` nor hasMore is consulted, and each scroll inside the last 400 px emits again, so
    // the owner has to expect repeats.
    if (std::max(0, maxScrollOffset() - scrollOffset()) < loadAheadPx) {
        Q_EMIT nearEnd();
    }
}

QRect LiveRoomGridView::tileRect(qsizetype index) const {
    const Geometry g = geometry();
    for (const Placed& placed : m_placed) {
        const LiveGridSection& s = placed.section;
        if (s.isBanner() || index < s.from || index >= s.to) {
            continue;
        }
        // Columns restart with each section: room 5 in a section from 2 has at = 3, so it sits in
        // the right column of that section's second row. An index in no section yields a null
        // rectangle.
        const qsizetype at = index - s.from;
        const int x = at % 2 == 0 ? kGridPadding : g.column;
        const int y = placed.top + int(at / 2) * (g.tileHeight + kGridGap) - scrollOffset();
        return {x, y, g.tileWidth, g.tileHeight};
    }
    return {};
}

// The inverse of tileRect: a viewport point to a room index, or -1 on padding, gaps, banners and
// the footer.
qsizetype LiveRoomGridView::tileAt(const QPoint& point) const {
    const Geometry g = geometry();
    if (g.tileHeight <= 0) {
        return -1;
    }
    const int y = point.y() + scrollOffset();
    int column = -1;
    if (point.x() >= kGridPadding && point.x() < kGridPadding + g.tileWidth) {
        column = 0;
    } else if (point.x() >= g.column && point.x() < g.column + g.tileWidth) {
        column = 1;
    }
    if (column < 0) {
        return -1;
    }
    for (const Placed& placed : m_placed) {
        const LiveGridSection& s = placed.section;
        if (s.isBanner() || y < placed.top || y >= placed.top + placed.height) {
            continue;
        }
        const int within = y - placed.top;
        const int row = within / (g.tileHeight + kGridGap);
        // With 245 px tiles the row step is 253, so 250 px into a section is row 0 but past its
        // tile, in the gap below.
        if (within - row * (g.tileHeight + kGridGap) >= g.tileHeight) {
            return -1;
        }
        const qsizetype index = s.from + qsizetype(row) * 2 + column;
        // In an odd last row the right cell computes s.to, which is no room of this section.
        return index < s.to ? index : -1;
    }
    return -1;
}

const std::optional<QString>& LiveRoomGridView::coverOf(qsizetype index) {
    // The outer optional says whether the address was resolved yet, the inner one whether there is
    // any. A room without a picture is thus resolved once too, not on every paint. The returned
    // reference holds only until the rooms change.
    std::optional<std::optional<QString>>& slot = m_covers[index];
    if (!slot) {
        const LiveRoomCard& card = m_rooms[index];
        // A card without a cover shows its host's picture.
        std::optional<QString> address = gridLoadable(card.coverUrl);
        // Tests the raw cover rather than `address`: a cover that exists but may not be loaded
        // leaves the tile on its base colour, without falling back to the host's picture.
        if (!liveMediaUrl(card.coverUrl)) {
            address = gridLoadable(card.host.avatar);
        }
        slot = address;
    }
    return *slot;
}

const std::optional<QString>& LiveRoomGridView::avatarOf(qsizetype index) {
    std::optional<std::optional<QString>>& slot = m_avatars[index];
    if (!slot) {
        slot = gridLoadable(m_rooms[index].host.avatar);
    }
    return *slot;
}

namespace {

// A small rounded label; its width.
int gridBadge(QPainter& p, const QFont& font, int x, int y, const QString& text, const QColor& ground) {
    const QFontMetrics metrics(font);
    const QRect box(x, y, metrics.horizontalAdvance(text) + 2 * kGridBadgePadX,
                    metrics.height() + 2 * kGridBadgePadY);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(box, kGridBadgeRadius, kGridBadgeRadius);
    p.setPen(kGridOnPicture);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
    return box.width();
}

} // namespace

// Paints back to front: base colour, cover, shade, badges and count, then title and host. The save
// and restore pair keeps the rounded clip and the fonts from leaking into the next tile or the
// footer.
void LiveRoomGridView::paintTile(QPainter& p, const QRect& box, qsizetype index) {
    const LiveRoomCard& card = m_rooms[index];
    const LiveRoomTileTexts texts = liveRoomTileTexts(card);
    p.save();
    QPainterPath round;
    round.addRoundedRect(QRectF(box), kGridTileRadius, kGridTileRadius);
    p.setClipPath(round);
    p.fillRect(box, kGridTileBase);
    if (const std::optional<QString>& cover = coverOf(index)) {
        const QImage picture = m_pictures->pictureFor(*cover);
        // Until there is a picture the base colour shows through, and the tile is complete without
        // it.
        if (!picture.isNull()) {
            p.drawImage(QRectF(box), picture, coverSource(picture.size(), QSizeF(box.size())));
        }
    }
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, kGridShadeTop);
    shade.setColorAt(1, kGridShadeBottom);
    p.fillRect(box, shade);

    const QFont badgeFont = LiveStyle::font(font(), kGridBadgePx, QFont::DemiBold);
    int x = box.left() + kGridInset;
    const int top = box.top() + kGridInset;
    // The returned width moves x to the end of the status badge, so the second badge follows it
    // whatever the text's length.
    x += gridBadge(p, badgeFont, x, top, texts.status, card.isLiving ? LiveStyle::accent : kGridOffAirGround);
    if (texts.recommend) {
        gridBadge(p, badgeFont, x + kGridBadgeGap, top, QStringLiteral("推荐"), kGridRecommend);
    }
    if (texts.count) {
        const QFont countFont = LiveStyle::font(font(), kGridCountPx);
        const QFontMetrics metrics(countFont);
        const int textWidth = metrics.horizontalAdvance(*texts.count);
        const int right = box.right() - kGridInset;
        const int lineHeight = std::max(kGridCountIcon, metrics.height());
        p.setFont(countFont);
        p.setPen(kGridOnPicture);
        // QRect's right edge is left + width - 1, so the extra pixel makes the text area end
        // exactly on `right`.
        p.drawText(QRect(right - textWidth, top, textWidth + 1, lineHeight),
                   Qt::AlignVCenter | Qt::AlignRight, *texts.count);
        const QPixmap& person =
            cachedSvgIconPixmap(kGridPersonIcon, kGridCountIcon, kGridOnPicture, devicePixelRatioF());
        p.drawPixmap(QPoint(right - textWidth - kGridBadgeGap / 2 - kGridCountIcon,
                            top + (lineHeight - kGridCountIcon) / 2),
                     person);
    }

    // Bottom: the title over the host's avatar and name.
    const int textLeft = box.left() + kGridInset;
    const int textWidth = box.width() - 2 * kGridInset;
    // box.bottom() is the last pixel row inside the tile, hence the + 1. In a 245 px tile at 0,
    // the avatar starts at 244 - 8 - 18 + 1 = 219 and ends 8 px above the edge.
    const int avatarTop = box.bottom() - kGridInset - kGridAvatar + 1;
    const QFont hostFont = LiveStyle::font(font(), kGridHostPx);
    const QFont titleFont = LiveStyle::font(font(), kGridTitlePx, QFont::Bold);
    const QFontMetrics titleMetrics(titleFont);
    const int titleTop = avatarTop - kGridLineGap - titleMetrics.height();
    p.setFont(titleFont);
    p.setPen(kGridOnPicture);
    p.drawText(QRect(textLeft, titleTop, textWidth, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
               titleMetrics.elidedText(texts.title, Qt::ElideRight, textWidth));

    const QRectF disc(textLeft, avatarTop, kGridAvatar, kGridAvatar);
    QPainterPath circle;
    circle.addEllipse(disc);
    p.fillPath(circle, kGridAvatarDisc);
    QImage avatar;
    if (const std::optional<QString>& address = avatarOf(index)) {
        avatar = m_pictures->pictureFor(*address);
    }
    if (!avatar.isNull()) {
        p.save();
        // Intersecting keeps the tile's rounded clip in force; the inner restore then drops only
        // the circle.
        p.setClipPath(circle, Qt::IntersectClip);
        p.drawImage(disc, avatar, coverSource(avatar.size(), disc.size()));
        p.restore();
    } else {
        const int icon = kGridAvatar * 3 / 5;
        const QPixmap& person =
            cachedSvgIconPixmap(kGridPersonIcon, icon, kGridHostName, devicePixelRatioF());
        p.drawPixmap(
            QPointF(disc.left() + (kGridAvatar - icon) / 2.0, disc.top() + (kGridAvatar - icon) / 2.0),
            person);
    }
    const QFontMetrics hostMetrics(hostFont);
    const int nameLeft = textLeft + kGridAvatar + kGridLineGap;
    // A very narrow tile would give a negative width, so it is held at 0.
    const int nameWidth = std::max(0, box.right() - kGridInset - nameLeft);
    p.setFont(hostFont);
    p.setPen(kGridHostName);
    p.drawText(QRect(nameLeft, avatarTop, nameWidth, kGridAvatar), Qt::AlignVCenter | Qt::AlignLeft,
               hostMetrics.elidedText(texts.hostName, Qt::ElideRight, nameWidth));
    p.restore();
}

void LiveRoomGridView::paintFooter(QPainter& p, const QRect& box) {
    const QString text = footerText();
    if (text.isEmpty()) {
        return;
    }
    // Given that the text is not empty, rooms without an error can only mean the end line, which
    // gets its own grey.
    const bool allLoaded = !m_rooms.isEmpty() && m_status.error.isEmpty();
    p.setFont(LiveStyle::font(font(), m_rooms.isEmpty() ? kGridEmptyPx : kGridFooterPx));
    p.setPen(allLoaded ? kGridAllLoaded : AppTheme::current().secondaryText);
    const QRect inner = box.adjusted(kGridPadding, 0, -kGridPadding, 0);
    const QFontMetrics metrics(p.font());
    p.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void LiveRoomGridView::paintEvent(QPaintEvent* event) {
    // Filled afresh on each paint, so after a partial repaint it lists only the tiles in the
    // exposed area.
    m_painted.clear();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Geometry g = geometry();
    const int top = scrollOffset();
    const QRect exposed = event->rect();
    const int visibleTop = top + exposed.top();
    const int visibleBottom = top + exposed.bottom();
    const int rowStep = g.tileHeight + kGridGap;
    if (rowStep > 0) {
        for (const Placed& placed : std::as_const(m_placed)) {
            const LiveGridSection& s = placed.section;
            if (s.isBanner() || placed.top > visibleBottom || placed.top + placed.height < visibleTop) {
                continue;
            }
            // Goes straight to the exposed rows instead of testing every room. With a section at
            // 12 and a step of 253, content rows 1000 to 1599 give rows 3 to 6. The max covers a
            // section that starts below the exposed top.
            const int firstRow = std::max(0, (visibleTop - placed.top) / rowStep);
            const qint64 rows = (s.to - s.from + 1) / 2;
            const qint64 lastRow = std::min<qint64>(rows - 1, (visibleBottom - placed.top) / rowStep);
            for (qint64 row = firstRow; row <= lastRow; ++row) {
                for (int column = 0; column < 2; ++column) {
                    const qsizetype index = s.from + row * 2 + column;
                    if (index >= s.to) {
                        break;
                    }
                    const QRect box(column == 0 ? kGridPadding : g.column,
                                    placed.top + int(row) * rowStep - top, g.tileWidth, g.tileHeight);
                    // The row range counts gaps as part of a row and ignores x, so a tile may
                    // still lie outside the exposed area. Skipping it also avoids asking for its
                    // pictures.
                    if (!box.intersects(exposed)) {
                        continue;
                    }
                    paintTile(p, box, index);
                    m_painted.append(index);
                }
            }
        }
    }
    const QRect footer(0, m_footerTop - top, viewport()->width(), footerHeight());
    if (footer.intersects(exposed)) {
        paintFooter(p, footer);
    }
}

void LiveRoomGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout(true);
}

void LiveRoomGridView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // A check queued while the grid was hidden ended without a signal, so it is repeated here.
    queueNearEnd();
}

// The deltas are unused because everything is placed from the absolute offset. The check comes
// last: directly connected slots run at once and may change the rooms.
void LiveRoomGridView::scrollContentsBy(int, int) {
    placeCarousels();
    viewport()->update();
    checkNearEnd();
}

void LiveRoomGridView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Counts only upward turns that begin at the top, so the notch that arrives there does not
    // count. At the usual 120 units a notch, two notches reach the threshold; a turn down starts
    // the count over.
    if (scrollOffset() == 0 && delta > 0) {
        m_pullDistance += delta;
        if (m_pullDistance >= kGridPullThreshold && !m_refreshing) {
            m_pullDistance = 0;
            // The state is set before the signal, so an owner that finishes at once and passes
            // false is not overruled afterwards.
            setRefreshing(true);
            Q_EMIT refreshRequested();
        }
    } else {
        m_pullDistance = 0;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool LiveRoomGridView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressAt = mouse->position().toPoint();
            // Pressing between tiles stores -1, which the release then ignores.
            m_pressedTile = tileAt(m_pressAt);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const qsizetype pressed = m_pressedTile;
        // Any button's release ends the press. The index is checked against m_rooms again below
        // because the list may have shrunk since. A tap also needs the pointer to stay within the
        // drag distance and on the same tile.
        m_pressedTile = -1;
        if (mouse->button() == Qt::LeftButton && pressed >= 0 && pressed < m_rooms.size() &&
            (mouse->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance() &&
            tileAt(mouse->position().toPoint()) == pressed) {
            // A copy: the owner may reset the rooms while it handles the tap.
            const LiveRoomCard card = m_rooms[pressed];
            Q_EMIT roomTapped(card);
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        viewport()->setCursor(tileAt(mouse->position().toPoint()) >= 0 ? Qt::PointingHandCursor
                                                                       : Qt::ArrowCursor);
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

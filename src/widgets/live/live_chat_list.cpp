/*
 * Stacks chat bubbles upward from the bottom of the widget, paints them through an off-screen
 * image, and turns wheel, drag and tap into scrolling or signals. setLines matches incoming lines
 * to existing bubbles by key, relayout stores each bubble's distance from the list's bottom, and
 * bubbleRect combines that distance with m_scroll, so painting and hit testing share one geometry.
 * Whatever can change heights, such as new lines, levels, font, width or a badge icon, has to run
 * relayout before scrollTo, because scrollTo clamps against the content height that relayout
 * computes.
 */
#include "widgets/live/live_chat_list.h"

#include "live/live_wealth_registry.h"
#include "widgets/live/live_chat_bubble.h"
#include "widgets/painted_picture_loads.h"

#include <QApplication>
#include <QHash>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

const QString kChatListTag = QStringLiteral("[LiveView]");
const QColor kChatListMaskClear(0, 0, 0, 0);
const QColor kChatListMaskFull(0, 0, 0, 255);
// A wheel notch scrolls about three lines.
constexpr qreal kChatListNotchPx = 60;
constexpr qreal kChatListNotchAngle = 120;

// Equal keys make equal bubbles: everything a bubble shows is in it.
QString chatListKey(const LiveChatMessage& line) {
    // The separator keeps neighbouring fields apart: without it, level 1 with packet 23 and level
    // 12 with packet 3 would both read "123" in the key.
    const QChar sep(0x1F);
    return line.id + sep + QString::number(int(line.kind)) + sep + QString::number(line.wealthLevel) + sep +
           QString::number(line.redPacketId) + sep + line.senderName + sep + line.text;
}

} // namespace

LiveChatList::LiveChatList(LiveWealthRegistry& levels, QWidget* parent)
    : QWidget(parent)
    , m_levels(levels) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    m_pictures = std::make_unique<PaintedPictureLoads>(this, kChatListTag,
                                                       [this](const QString& url) { badgeIconLoaded(url); });
    // Chat colours and badges come from the levels.
    connect(&m_levels, &LiveWealthRegistry::changed, this, [this] {
        rebuildBubbles();
        update();
    });
}

// Defined here because the header only forward-declares PaintedPictureLoads, and the unique_ptr
// needs the complete type to delete it.
LiveChatList::~LiveChatList() = default;

const ChatBubble* LiveChatList::bubble(int index) const {
    return index >= 0 && index < lineCount() ? m_entries[size_t(index)].bubble.get() : nullptr;
}

void LiveChatList::setLines(const QList<LiveChatMessage>& lines) {
    std::vector<Entry> entries;
    entries.reserve(size_t(lines.size()));
    // Starting from the size comparison keeps m_entries[i] in range below: the && stops reading it
    // once the lists differ.
    bool same = size_t(lines.size()) == m_entries.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Entry entry;
        entry.key = chatListKey(lines[i]);
        same = same && entry.key == m_entries[size_t(i)].key;
        entries.push_back(std::move(entry));
    }
    if (same) {
        return;
    }
    // Bubbles of lines already shown are kept with their layouts; only new lines make new ones.
    QHash<QString, std::shared_ptr<ChatBubble>> known;
    // If an old key occurs twice, the later bubble wins, and new lines with that key share it.
    for (const Entry& old : m_entries) {
        known.insert(old.key, old.bubble);
    }
    const QString oldNewest = m_entries.empty() ? QString() : m_entries.back().key;
    qsizetype newestKept = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Entry& entry = entries[size_t(i)];
        entry.bubble = known.value(entry.key);
        if (!entry.bubble) {
            entry.bubble = newBubble(lines[i]);
        }
        if (!oldNewest.isEmpty() && entry.key == oldNewest) {
            newestKept = i;
        }
    }
    const bool pinned = m_scroll <= 0;
    m_entries = std::move(entries);
    m_lines = lines;
    relayout();
    // When the old newest line is gone there is no anchor to measure from, so the list goes back
    // to the newest end.
    if (pinned || newestKept < 0) {
        m_scroll = 0;
    } else {
        // Scrolled back: the lines in view stay where they are while new ones come in below.
        const qreal below = m_entries[size_t(newestKept)].bottomOffset;
        // The old newest line sat at offset 0, so its offset now is the height added below it: two
        // new bubbles 26 high with a gap of 4 give 60, and a scroll of 100 becomes 160.
        scrollTo(m_scroll + below);
    }
    update();
}

void LiveChatList::rebuildBubbles() {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        m_entries[size_t(i)].bubble = newBubble(m_lines[i]);
    }
    relayout();
    scrollTo(m_scroll);
}

// A new bubble has no usable size until it is laid out, so both callers run relayout afterwards.
std::shared_ptr<ChatBubble> LiveChatList::newBubble(const LiveChatMessage& line) {
    auto bubble = std::make_shared<ChatBubble>(line, font(), m_levels);
    if (bubble->showsBadge() && bubble->badge().iconUrl) {
        // Asking starts the load; a picture already here is shown from the first paint.
        bubble->setBadgeIconShown(!m_pictures->pictureFor(*bubble->badge().iconUrl).isNull());
    }
    return bubble;
}

// Room for the icon can change how the text wraps and thus the bubble's height, hence the relayout
// and the scroll clamped again.
void LiveChatList::badgeIconLoaded(const QString& url) {
    bool changed = false;
    for (const Entry& entry : m_entries) {
        if (entry.bubble->showsBadge() && entry.bubble->badge().iconUrl == url) {
            entry.bubble->setBadgeIconShown(true);
            changed = true;
        }
    }
    if (changed) {
        relayout();
        scrollTo(m_scroll);
    }
    update();
}

void LiveChatList::relayout() {
    const qreal maxWidth = width();
    if (maxWidth <= 0) {
        // Not placed yet: laying out at no width would wrap every character; the first resize lays out.
        return;
    }
    // Offsets build up from the newest line. With the newest bubble 30 high and the one above it
    // 50, they are 0 and 34; the sum ends at 88, and taking off the gap above the oldest line
    // leaves a content height of 84.
    qreal offset = 0;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const int before = it->bubble->layoutsMade();
        const QSizeF size = it->bubble->layout(maxWidth);
        m_layoutsMade += it->bubble->layoutsMade() - before;
        it->bottomOffset = offset;
        offset += size.height() + lineGap;
    }
    m_contentHeight = m_entries.empty() ? 0 : offset - lineGap;
}

qreal LiveChatList::maxScrollOffset() const {
    return std::max<qreal>(0, m_contentHeight - height());
}

void LiveChatList::scrollTo(qreal offset) {
    // std::clamp needs its bounds in order, which holds because maxScrollOffset does not go below
    // 0.
    const qreal clamped = std::clamp<qreal>(offset, 0, maxScrollOffset());
    if (clamped != m_scroll) {
        m_scroll = clamped;
        update();
    }
}

QRectF LiveChatList::bubbleRect(int index) const {
    if (index < 0 || index >= lineCount()) {
        return {};
    }
    const Entry& entry = m_entries[size_t(index)];
    const QSizeF size = entry.bubble->size();
    // In a widget 400 high, a bubble at offset 34 has its bottom at 366; scrolled up by 50 it
    // moves down to 416, partly or wholly past the lower edge.
    const qreal bottom = height() + m_scroll - entry.bottomOffset;
    return QRectF(QPointF(0, bottom - size.height()), size);
}

int LiveChatList::indexAt(QPointF pos) const {
    // Bottoms move up from one line to the next older one, so the first bubble entirely above the
    // widget ends the search. Gaps and the space beside a bubble give -1.
    for (int i = lineCount() - 1; i >= 0; --i) {
        const QRectF rect = bubbleRect(i);
        if (rect.bottom() < 0) {
            break;
        }
        if (rect.contains(pos)) {
            return i;
        }
    }
    return -1;
}

void LiveChatList::paintEvent(QPaintEvent* event) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_buffer.size() != pixels || m_buffer.devicePixelRatio() != dpr) {
        m_buffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_buffer.setDevicePixelRatio(dpr);
    }
    const QRect dirty = event->rect();
    QPainter bp(&m_buffer);
    // Source mode replaces the old pixels with transparent ones. Under SourceOver a transparent
    // fill changes nothing, and the previous frame would show through.
    bp.setCompositionMode(QPainter::CompositionMode_Source);
    bp.fillRect(dirty, Qt::transparent);
    bp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    bp.setClipRect(dirty);
    bp.setRenderHint(QPainter::Antialiasing);
    bp.setRenderHint(QPainter::SmoothPixmapTransform);
    m_linesPainted = 0;
    for (int i = lineCount() - 1; i >= 0; --i) {
        const QRectF rect = bubbleRect(i);
        if (rect.bottom() < dirty.top()) {
            break;
        }
        // QRect::bottom() is the last row inside the rectangle, so + 1 gives the true edge. Lines
        // below the region are skipped, while the first one above it ends the loop.
        if (rect.top() > dirty.bottom() + 1) {
            continue;
        }
        const ChatBubble& b = *m_entries[size_t(i)].bubble;
        const QImage icon =
            b.showsBadge() && b.badge().iconUrl ? m_pictures->pictureFor(*b.badge().iconUrl) : QImage();
        b.paint(bp, rect.topLeft(), icon);
        ++m_linesPainted;
    }
    // The top edge fades out.
    const qreal fade = height() * fadeShare;
    // The mask multiplies the alpha already in the buffer, so it may touch just the pixels redrawn
    // in this pass. The clip set above sees to that; without it, the rest of the top edge would
    // fade further with each partial repaint.
    if (dirty.top() < fade) {
        QLinearGradient mask(0, 0, 0, fade);
        mask.setColorAt(0, kChatListMaskClear);
        mask.setColorAt(1, kChatListMaskFull);
        bp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        bp.fillRect(QRectF(0, 0, width(), fade), mask);
    }
    bp.end();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The target is in widget coordinates and the source in the buffer's own pixels: at a ratio of
    // 2, a region starting at y 10 is read from row 20.
    p.drawImage(QRectF(dirty), m_buffer,
                QRectF(dirty.x() * dpr, dirty.y() * dpr, dirty.width() * dpr, dirty.height() * dpr));
}

void LiveChatList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    scrollTo(m_scroll);
}

void LiveChatList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        rebuildBubbles();
        update();
    }
}

void LiveChatList::wheelEvent(QWheelEvent* event) {
    // Devices that report pixels scroll by exactly that much; otherwise the angle is converted, so
    // 120 gives 60 px and a finer step of 30 gives 15.
    const qreal delta = !event->pixelDelta().isNull()
                            ? event->pixelDelta().y()
                            : event->angleDelta().y() / kChatListNotchAngle * kChatListNotchPx;
    // Wheel up shows older lines.
    scrollTo(m_scroll + delta);
    event->accept();
}

void LiveChatList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position();
    m_pressScroll = m_scroll;
    m_pressIndex = indexAt(event->position());
}

void LiveChatList::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        const int index = indexAt(event->position());
        const bool live = index >= 0 && m_entries[size_t(index)].bubble->tap() != ChatBubble::Tap::none;
        setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    // Measured from the press rather than from the previous move, so the content stays tied to the
    // pointer after the scroll has been clamped at an end.
    const QPointF moved = event->position() - m_pressPos;
    if (!m_dragging && moved.manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
    }
    if (m_dragging) {
        // Dragging down pulls older lines into view.
        scrollTo(m_pressScroll + moved.y());
    }
}

void LiveChatList::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        return;
    }
    const int index = indexAt(event->position());
    // A tap needs press and release on the same line; sliding onto a neighbour within the drag
    // distance does nothing.
    if (index < 0 || index != m_pressIndex) {
        return;
    }
    // A copy: a receiver may replace the lines, and the bubble with them.
    const std::shared_ptr<ChatBubble> tapped = m_entries[size_t(index)].bubble;
    switch (tapped->tap()) {
    case ChatBubble::Tap::redPacket:
        Q_EMIT redPacketTapped(tapped->line().redPacketId);
        break;
    case ChatBubble::Tap::user:
        Q_EMIT userTapped(tapped->line());
        break;
    case ChatBubble::Tap::none:
        break;
    }
}

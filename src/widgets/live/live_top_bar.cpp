/*
 * Lays out, paints and hit-tests a one-row bar whose parts are plain rectangles, apart from the
 * avatar and the busy ring, which are child widgets. Setters store a value and, where it can move
 * something, call relayout(), which recomputes the rectangles and the shortened texts.
 * paintEvent() and partAt() read those same rectangles, so what is drawn and what reacts to a tap
 * agree. A tap is a press and a release on the same part, and emitFor() turns it into a signal.
 */
#include "widgets/live/live_top_bar.h"

#include "live/live_format.h"
#include "utils/shown_text.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kTopBarFill(0, 0, 0, 90);
const QColor kTopBarText(Qt::white);
const QColor kTopBarQuiet(255, 255, 255, 178);
const QString kTopBarPersonIcon = QStringLiteral(":/icons/person.svg");
const QString kTopBarHeartIcon = QStringLiteral(":/icons/live_heart.svg");
const QString kTopBarTrophyIcon = QStringLiteral(":/icons/live_trophy.svg");
const QString kTopBarCloseIcon = QStringLiteral(":/icons/close.svg");
const QString kTopBarFollowText = QStringLiteral("关注");

constexpr int kTopBarCapsuleHeight = 40;
constexpr int kTopBarAvatar = 34;
constexpr int kTopBarAvatarInset = 3;
constexpr int kTopBarTextGap = 6;
// Bounds of the name column: it follows the name between 72 and 110 px, and gives way below 72,
// down to 36, only when the row is short of room.
constexpr int kTopBarMinText = 72;
constexpr int kTopBarMaxText = 110;
constexpr int kTopBarLeastText = 36;
constexpr int kTopBarNamePx = 13;
constexpr int kTopBarSubtitlePx = 10;
constexpr int kTopBarNameTop = 5;
constexpr int kTopBarNameHeight = 18;
constexpr int kTopBarSubtitleHeight = 14;
constexpr int kTopBarCapsuleEnd = 12;
constexpr int kTopBarFollowWidth = 48;
constexpr int kTopBarFollowHeight = 26;
constexpr int kTopBarFollowEnd = 7;
constexpr int kTopBarFollowPx = 12;
constexpr int kTopBarRing = 14;
constexpr int kTopBarButton = 28;
constexpr int kTopBarButtonIcon = 16;
constexpr int kTopBarCountPx = 12;
constexpr int kTopBarCountIcon = 14;
constexpr int kTopBarCountPad = 9;
constexpr int kTopBarCountGap = 4;
constexpr int kTopBarRightGap = 6;
constexpr int kTopBarMiddleGap = 8;

void topBarPill(QPainter& p, const QRect& rect, const QColor& fill) {
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    p.fillPath(pill, fill);
}

} // namespace

LiveTopBar::LiveTopBar(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events come only while a button is held, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    setFixedHeight(barHeight);
    m_avatar = new LiveAvatar(std::nullopt, kTopBarAvatar, std::nullopt, this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->move(kTopBarAvatarInset, (barHeight - kTopBarAvatar) / 2);
    m_followRing = new ProgressRing(kTopBarRing, 2, this);
    m_followRing->setColor(kTopBarText);
    m_followRing->hide();
    // relayout() measures this text, so it has to be set first; the viewers capsule shows even at
    // a count of 0.
    m_viewersText = formatLiveCount(0);
    relayout();
}

// The right-hand parts hang on the right edge, so width() minus the leftmost left is their extent
// at any width. At 400 px with the leftmost at 310 they take 90; a capsule of 165 then gives 165 +
// 8 + 90 = 263. An empty rectangle has left 0 and would win the minimum, hence width() in its
// place.
QSize LiveTopBar::sizeHint() const {
    // The host's capsule and the buttons on the right, a gap between.
    const int rightSide = width() - std::min({m_closeRect.left(), m_viewersRect.left(),
                                              m_likesRect.isEmpty() ? width() : m_likesRect.left(),
                                              m_rankRect.isEmpty() ? width() : m_rankRect.left()});
    return QSize(m_hostRect.width() + kTopBarMiddleGap + rightSide, barHeight);
}

void LiveTopBar::setHost(const LiveHostBrief& host) {
    if (host.id == m_host.id && host.nickName == m_host.nickName && host.avatar == m_host.avatar) {
        return;
    }
    m_host = host;
    m_fullName = ShownText::oneLine(host.displayName(), ShownText::nameChars);
    m_avatar->setAvatar(host.avatar);
    relayout();
    update();
}

void LiveTopBar::setSubtitle(const QString& subtitle) {
    if (subtitle == m_subtitle) {
        return;
    }
    m_subtitle = subtitle;
    const QFontMetrics metrics(LiveStyle::font(font(), kTopBarSubtitlePx));
    m_shownSubtitle = metrics.elidedText(ShownText::oneLine(subtitle, ShownText::lineChars), Qt::ElideRight,
                                         m_subtitleRect.width());
    // The text column's width follows the name only, so a ticking subtitle never moves anything else.
    update(m_subtitleRect);
}

void LiveTopBar::setCounts(qint64 viewerCount, qint64 likeCount) {
    if (viewerCount == m_viewerCount && likeCount == m_likeCount) {
        return;
    }
    // A wider viewers text pushes the likes and rank parts left, so their old places are repainted
    // along with the new ones. A null rectangle adds nothing to the union.
    const QRect before = m_rankRect | m_likesRect | m_viewersRect;
    m_viewerCount = viewerCount;
    m_likeCount = likeCount;
    m_viewersText = formatLiveCount(viewerCount);
    m_likesText = likeCount > 0 ? formatLiveCount(likeCount) : QString();
    relayout();
    update(before | m_rankRect | m_likesRect | m_viewersRect);
}

void LiveTopBar::setFollow(bool shown, bool busy) {
    if (shown == m_followShown && busy == m_followBusy) {
        return;
    }
    // Losing the button shrinks the capsule by 49 px (61 after the text become 12); the old
    // rectangle covers the strip it leaves.
    const QRect before = m_hostRect;
    m_followShown = shown;
    m_followBusy = busy;
    relayout();
    update(before | m_hostRect);
}

void LiveTopBar::setHostTappable(bool tappable) {
    m_hostTappable = tappable;
}

void LiveTopBar::setRankShown(bool shown) {
    if (shown == m_rankShown) {
        return;
    }
    const QRect before = m_rankRect;
    m_rankShown = shown;
    relayout();
    update(before | m_rankRect);
}

void LiveTopBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// The right side is placed first because the space it leaves limits the host's text column.
// Nothing is repainted from here; the setters call update() themselves.
void LiveTopBar::relayout() {
    // Right side, from the right edge inwards.
    const QFontMetrics countMetrics(LiveStyle::font(font(), kTopBarCountPx, QFont::DemiBold));
    const int buttonTop = (barHeight - kTopBarButton) / 2;
    int right = width();
    m_closeRect = QRect(right - kTopBarButton, buttonTop, kTopBarButton, kTopBarButton);
    right = m_closeRect.left() - kTopBarRightGap;
    // Takes a capsule off the free space and moves `right` past it, so the calls must run from
    // right to left. A text 20 px wide gives 9 + 14 + 4 + 20 + 9 = 56; with `right` at 366 the
    // capsule starts at 310 and `right` becomes 304.
    const auto countRect = [&](const QString& text) {
        const int w = kTopBarCountPad + kTopBarCountIcon + kTopBarCountGap +
                      countMetrics.horizontalAdvance(text) + kTopBarCountPad;
        const QRect r(right - w, buttonTop, w, kTopBarButton);
        right = r.left() - kTopBarRightGap;
        return r;
    };
    m_viewersRect = countRect(m_viewersText);
    m_likesRect = m_likeCount > 0 ? countRect(m_likesText) : QRect();
    if (m_rankShown) {
        m_rankRect = QRect(right - kTopBarButton, buttonTop, kTopBarButton, kTopBarButton);
        right = m_rankRect.left() - kTopBarRightGap;
    } else {
        m_rankRect = QRect();
    }

    // The host's capsule: its text column as wide as the name within bounds, narrower when the row is short.
    const QFontMetrics nameMetrics(LiveStyle::font(font(), kTopBarNamePx, QFont::DemiBold));
    const int textLeft = kTopBarAvatarInset + kTopBarAvatar + kTopBarTextGap;
    const int tail =
        m_followShown ? kTopBarTextGap + kTopBarFollowWidth + kTopBarFollowEnd : kTopBarCapsuleEnd;
    // `right` already has the 6 px gap taken off, so that is added back before the wider 8 px one
    // is subtracted. With `right` at 304 and no follow button: 304 - 8 + 6 - 43 - 12 = 247.
    const int room = right - kTopBarMiddleGap + kTopBarRightGap - textLeft - tail;
    // A 50 px name gets 72, a 150 px one 110; if only 60 are free it gets 60, and with 20 free
    // still 36. The outer max also covers a negative `room`.
    const int textWidth = std::max(
        kTopBarLeastText,
        std::min(std::clamp(nameMetrics.horizontalAdvance(m_fullName), kTopBarMinText, kTopBarMaxText),
                 room));
    m_nameRect = QRect(textLeft, kTopBarNameTop, textWidth, kTopBarNameHeight);
    m_subtitleRect = QRect(textLeft, m_nameRect.bottom() + 1, textWidth, kTopBarSubtitleHeight);
    m_shownName = nameMetrics.elidedText(m_fullName, Qt::ElideRight, textWidth);
    const QFontMetrics subtitleMetrics(LiveStyle::font(font(), kTopBarSubtitlePx));
    // Cut from the full subtitle, not from the shown one, or letters lost in a narrow column would
    // not return when it widens.
    m_shownSubtitle = subtitleMetrics.elidedText(ShownText::oneLine(m_subtitle, ShownText::lineChars),
                                                 Qt::ElideRight, textWidth);
    int capsuleRight = textLeft + textWidth + kTopBarCapsuleEnd;
    if (m_followShown) {
        m_followRect = QRect(textLeft + textWidth + kTopBarTextGap, (barHeight - kTopBarFollowHeight) / 2,
                             kTopBarFollowWidth, kTopBarFollowHeight);
        // QRect::right() is one less than left plus width. With a 110 px column the button spans
        // 159 to 206 and the capsule ends at 206 + 1 + 7 = 214.
        capsuleRight = m_followRect.right() + 1 + kTopBarFollowEnd;
    } else {
        m_followRect = QRect();
    }
    m_hostRect = QRect(0, (barHeight - kTopBarCapsuleHeight) / 2, capsuleRight, kTopBarCapsuleHeight);

    const bool ring = m_followShown && m_followBusy;
    if (ring) {
        // The centre of an even-sized rectangle rounds down, hence the - 1: for a button at 159 to
        // 206 the centre is 182, and a 14 px ring starts at 176 with 17 px on both sides.
        m_followRing->move(m_followRect.center() - QPoint(kTopBarRing / 2 - 1, kTopBarRing / 2 - 1));
    }
    m_followRing->setVisible(ring);
}

// Qt clips the painter to the area under repaint, so drawing the whole capsule for a subtitle
// change does not lay its half-transparent fill twice over the rest.
void LiveTopBar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    const qreal dpr = devicePixelRatioF();

    if (dirty.intersects(m_hostRect)) {
        topBarPill(p, m_hostRect, kTopBarFill);
        p.setPen(kTopBarText);
        p.setFont(LiveStyle::font(font(), kTopBarNamePx, QFont::DemiBold));
        p.drawText(m_nameRect, Qt::AlignLeft | Qt::AlignVCenter, m_shownName);
        p.setPen(kTopBarQuiet);
        p.setFont(LiveStyle::font(font(), kTopBarSubtitlePx));
        p.drawText(m_subtitleRect, Qt::AlignLeft | Qt::AlignVCenter, m_shownSubtitle);
        if (m_followShown) {
            topBarPill(p, m_followRect, LiveStyle::accent);
            if (!m_followBusy) {
                p.setPen(kTopBarText);
                p.setFont(LiveStyle::font(font(), kTopBarFollowPx, QFont::DemiBold));
                p.drawText(m_followRect, Qt::AlignCenter, kTopBarFollowText);
            }
        }
    }

    const auto iconAt = [&](const QString& icon, const QColor& colour, const QRect& rect, int size) {
        p.drawPixmap(QPoint(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2),
                     cachedSvgIconPixmap(icon, size, colour, dpr));
    };
    const auto countAt = [&](const QString& icon, const QColor& colour, const QRect& rect,
                             const QString& text) {
        topBarPill(p, rect, kTopBarFill);
        p.drawPixmap(
            QPoint(rect.left() + kTopBarCountPad, rect.top() + (rect.height() - kTopBarCountIcon) / 2),
            cachedSvgIconPixmap(icon, kTopBarCountIcon, colour, dpr));
        p.setPen(kTopBarText);
        p.setFont(LiveStyle::font(font(), kTopBarCountPx, QFont::DemiBold));
        const int textLeft = rect.left() + kTopBarCountPad + kTopBarCountIcon + kTopBarCountGap;
        p.drawText(QRect(textLeft, rect.top(), rect.right() + 1 - textLeft, rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    if (m_rankShown && dirty.intersects(m_rankRect)) {
        topBarPill(p, m_rankRect, kTopBarFill);
        iconAt(kTopBarTrophyIcon, kTopBarText, m_rankRect, kTopBarButtonIcon);
    }
    if (m_likeCount > 0 && dirty.intersects(m_likesRect)) {
        countAt(kTopBarHeartIcon, LiveStyle::accent, m_likesRect, m_likesText);
    }
    if (dirty.intersects(m_viewersRect)) {
        countAt(kTopBarPersonIcon, kTopBarText, m_viewersRect, m_viewersText);
    }
    if (dirty.intersects(m_closeRect)) {
        topBarPill(p, m_closeRect, kTopBarFill);
        iconAt(kTopBarCloseIcon, kTopBarText, m_closeRect, kTopBarButtonIcon);
    }
}

// The follow button lies inside the capsule, so it is tested before it. A busy button still counts
// as follow, which keeps a tap on it from becoming a host tap. The likes capsule has no part of
// its own and ends in none.
LiveTopBar::Part LiveTopBar::partAt(QPoint pos) const {
    if (m_followShown && m_followRect.contains(pos)) {
        return Part::follow;
    }
    if (m_hostRect.contains(pos)) {
        return m_hostTappable ? Part::host : Part::none;
    }
    if (m_rankShown && m_rankRect.contains(pos)) {
        return Part::rank;
    }
    if (m_viewersRect.contains(pos)) {
        return Part::viewers;
    }
    if (m_closeRect.contains(pos)) {
        return Part::close;
    }
    return Part::none;
}

void LiveTopBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = partAt(event->position().toPoint());
    // An ignored press goes on to the parent widget, so empty space and the likes capsule do not
    // swallow it.
    if (m_pressed == Part::none) {
        event->ignore();
    }
}

void LiveTopBar::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the signal goes out and on the release of any button, so a press is used at
    // most once. Sliding to another part before letting go cancels the tap.
    const Part pressed = m_pressed;
    m_pressed = Part::none;
    if (event->button() == Qt::LeftButton && pressed != Part::none &&
        partAt(event->position().toPoint()) == pressed) {
        emitFor(pressed);
    }
}

void LiveTopBar::mouseMoveEvent(QMouseEvent* event) {
    const Part hovered = partAt(event->position().toPoint());
    const bool live = hovered != Part::none && !(hovered == Part::follow && m_followBusy);
    setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void LiveTopBar::emitFor(Part part) {
    switch (part) {
    case Part::follow:
        // A follow request is running: its ring takes no taps.
        if (!m_followBusy) {
            Q_EMIT followClicked();
        }
        break;
    case Part::host:
        Q_EMIT hostClicked();
        break;
    case Part::rank:
        Q_EMIT rankClicked();
        break;
    case Part::viewers:
        Q_EMIT viewersClicked();
        break;
    case Part::close:
        Q_EMIT closeClicked();
        break;
    case Part::none:
        break;
    }
}

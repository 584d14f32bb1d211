/*
 * Draws a small clickable tile that sums up a room's shown red packets. Everything goes through
 * refresh(): it reads the list from the controller, derives the label, the badge and the single
 * packet to open, then sets the ticker and the visibility. The constructor, setActive() and the
 * ticker's timeout all lead there. Painting and clicks use only what the last refresh stored.
 */
#include "screens/live/live_red_packet_pendant.h"

#include "live/live_room_controller.h"
#include "screens/live/live_red_packet_sheets.h"
#include "utils/async/clock.h"
#include "widgets/live/live_style.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kPendantTop(0xFF, 0x6A, 0x55);
const QColor kPendantBottom(0xD9, 0x2B, 0x2B);
const QColor kPendantGold(0xFF, 0xD9, 0x8A);
const QColor kPendantCoinText(0xC8, 0x2A, 0x2A);
constexpr int kPendantCoin = 28;
constexpr int kPendantBadge = 16;

} // namespace

LiveRedPacketPendant::LiveRedPacketPendant(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_ticker(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("liveRedPacketPendant"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(m_ticker, &ClockTimer::timeout, this, &LiveRedPacketPendant::refresh);
    refresh();
}

QSize LiveRedPacketPendant::sizeHint() const {
    return {tileWidth + badgeOverhang, tileHeight + badgeOverhang};
}

QRect LiveRedPacketPendant::tileGeometry() const {
    return {x(), y() + badgeOverhang, tileWidth, tileHeight};
}

void LiveRedPacketPendant::placeTile(QPoint topRight) {
    // For a top right corner of (300, 100) the widget moves to (248, 94), so tileGeometry() gives
    // x 248, y 100, width 52 and the tile ends at 300.
    move(topRight.x() - tileWidth, topRight.y() - badgeOverhang);
}

bool LiveRedPacketPendant::isTicking() const {
    return m_ticker->isActive();
}

void LiveRedPacketPendant::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    refresh();
}

void LiveRedPacketPendant::refresh() {
    // A vanished controller and an inactive pendant both give an empty list, which clears the
    // label, stops the ticker and hides the widget below.
    const QList<LiveRedPacket> shown =
        m_controller && m_active ? m_controller->shownRedPackets() : QList<LiveRedPacket>{};
    m_shown = int(shown.size());
    QString label;
    std::optional<int> badge;
    if (!shown.isEmpty()) {
        const LiveRedPacket& first = shown.first();
        // The order matters: a claimed packet reads as claimed even while it is open, and only an
        // unopened one gets the countdown.
        if (first.claimedByMe) {
            label = QStringLiteral("已领取");
        } else if (first.isOpen()) {
            label = m_controller->canGrabRedPacket(first) ? QStringLiteral("抢红包") : QStringLiteral("红包");
        } else {
            label = liveRedPacketMmss(first.openRemainMs());
        }
        const int pending = m_controller->pendingRedPacketCount();
        if (pending > 1) {
            badge = pending;
        }
    }
    // A copy is kept, so a tap sends the packet as it was at the last refresh.
    m_only = shown.size() == 1 ? std::optional(shown.first()) : std::nullopt;
    // The second's timer runs only while there is something to count down or show.
    if (shown.isEmpty()) {
        m_ticker->stop();
    } else if (!m_ticker->isActive()) {
        m_ticker->start(1000);
    }
    setVisible(!shown.isEmpty());
    if (label != m_label || badge != m_badge) {
        m_label = label;
        m_badge = badge;
        update();
    }
}

void LiveRedPacketPendant::paintEvent(QPaintEvent*) {
    if (m_label.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, badgeOverhang, tileWidth, tileHeight);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, kPendantTop);
    gradient.setColorAt(1, kPendantBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(tile, 10, 10);

    const QRectF coin(tile.center().x() - kPendantCoin / 2.0, tile.top() + 8, kPendantCoin, kPendantCoin);
    p.setBrush(kPendantGold);
    p.drawEllipse(coin);
    p.setPen(kPendantCoinText);
    p.setFont(LiveStyle::font(font(), 16, QFont::Bold));
    p.drawText(coin, Qt::AlignCenter, QStringLiteral("¥"));

    p.setPen(Qt::white);
    p.setFont(LiveStyle::font(font(), 11, QFont::DemiBold));
    // The coin spans y 14 to 42, so the label starts at 46 and its 22 pixels end 2 above the
    // tile's bottom edge at 70.
    const QRectF labelRect(tile.left(), coin.bottom() + 4, tile.width(), tile.bottom() - coin.bottom() - 6);
    p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, m_label);

    if (m_badge) {
        const QString number = QString::number(*m_badge);
        p.setFont(LiveStyle::font(font(), 10, QFont::Bold));
        // A short number keeps the minimum of 16, which makes a circle; a longer one widens the
        // pill to the left, since its right edge stays at 58.
        const qreal w = std::max<qreal>(kPendantBadge, p.fontMetrics().horizontalAdvance(number) + 8);
        const QRectF badge(tileWidth + badgeOverhang - w, 0, w, kPendantBadge);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(badge, kPendantBadge / 2.0, kPendantBadge / 2.0);
        p.setPen(kPendantBottom);
        p.drawText(badge, Qt::AlignCenter, number);
    }
}

void LiveRedPacketPendant::mousePressEvent(QMouseEvent* event) {
    // Accepting the left press makes Qt deliver the matching release here; other buttons pass on
    // to the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void LiveRedPacketPendant::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the widget cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || m_shown == 0) {
        return;
    }
    if (m_only) {
        Q_EMIT openPacket(*m_only);
    } else {
        Q_EMIT openList();
    }
}

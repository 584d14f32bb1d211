/*
 * Turns a hub state into a pixmap and a tooltip on a label. HubStatus announces a change,
 * rebuild() reads the current state from it, and showState() stores that state and sets both
 * outputs. The static functions depend on nothing but their arguments, so an icon can be made
 * without an indicator. Glyphs are drawn in 24-unit coordinates and scaled to the icon size by the
 * painter.
 */
#include "widgets/signalr_connection_indicator.h"

#include "state/hub_status.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The connection lamp keeps traffic-light colours in every theme.
constexpr QColor kLampOff(0x9e, 0x9e, 0x9e);
constexpr QColor kLampConnecting(0xff, 0x98, 0x00);
constexpr QColor kLampConnected(0x4c, 0xaf, 0x50);
constexpr QColor kLampFailed(0xf4, 0x43, 0x36);

enum class Glyph { wifiOff, sync, wifi, error };

Glyph glyphFor(SignalRConnectionState state) {
    switch (state) {
    case SignalRConnectionState::disconnected:
        return Glyph::wifiOff;
    case SignalRConnectionState::connecting:
    case SignalRConnectionState::reconnecting:
        return Glyph::sync;
    case SignalRConnectionState::connected:
        return Glyph::wifi;
    case SignalRConnectionState::failed:
        return Glyph::error;
    }
    // Reached only by a value outside the enumerators, which is then shown as disconnected.
    return Glyph::wifiOff;
}

// Drawn on a 24-unit grid, like the outlined symbols elsewhere in the client.
void drawWifi(QPainter& p) {
    // Three arcs share the centre (12, 19) with radii 4, 8.5 and 13. Each spans 45 to 135 degrees,
    // the quarter facing up, so the largest one reaches y = 6.
    for (int i = 0; i < 3; ++i) {
        const qreal r = 4.0 + i * 4.5;
        const QRectF box(12 - r, 19 - r, 2 * r, 2 * r);
        p.drawArc(box, 45 * 16, 90 * 16);
    }
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(12, 18.5), 1.3, 1.3);
    // Clears the brush again so that later shapes are not filled with the dot's colour.
    p.setBrush(Qt::NoBrush);
}

// One half of the sync sign: an arc of 150 degrees around (12, 12) and an open arrowhead a-tip-b.
// The starts 20 and 200 give arcs ending at 170 and 350, which leaves two gaps of 30 degrees. The
// tip must lie near the arc's end, so a new start angle needs new points too.
void drawArrowArc(QPainter& p, int startDeg, const QPointF& tip, const QPointF& a, const QPointF& b) {
    p.drawArc(QRectF(4.5, 4.5, 15, 15), startDeg * 16, 150 * 16);
    QPainterPath head;
    head.moveTo(a);
    head.lineTo(tip);
    head.lineTo(b);
    p.drawPath(head);
}

void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::wifi:
        drawWifi(p);
        break;
    case Glyph::wifiOff:
        drawWifi(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    case Glyph::sync:
        drawArrowArc(p, 20, QPointF(4.8, 10.5), QPointF(3, 7.5), QPointF(7.5, 9.5));
        drawArrowArc(p, 200, QPointF(19.2, 13.5), QPointF(21, 16.5), QPointF(16.5, 14.5));
        break;
    case Glyph::error:
        // The error sign is a filled disc, so the outline pen is dropped first and a white one
        // draws the mark on top.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        // A point drawn with a round cap appears as a dot as wide as the pen, 2.2 units.
        p.drawPoint(QPointF(12, 16.8));
        break;
    }
}

} // namespace

SignalRConnectionIndicator::SignalRConnectionIndicator(SignalRProvider* provider, QWidget* parent)
    : QLabel(parent)
    , m_status(new HubStatus(provider, this)) {
    setTextFormat(Qt::PlainText);
    setFixedSize(iconSize, iconSize);
    connect(m_status, &HubStatus::changed, this, &SignalRConnectionIndicator::rebuild);
    // Shows the state at construction, without waiting for a first change.
    rebuild();
}

void SignalRConnectionIndicator::rebuild() {
    showState(m_status->state());
}

void SignalRConnectionIndicator::showState(SignalRConnectionState state) {
    m_state = state;
    setPixmap(iconFor(state, devicePixelRatioF()));
    setToolTip(toolTipFor(state));
}

QString SignalRConnectionIndicator::toolTipFor(SignalRConnectionState state) {
    switch (state) {
    case SignalRConnectionState::disconnected:
        return QStringLiteral("连接已断开");
    case SignalRConnectionState::connecting:
        return QStringLiteral("正在连接...");
    case SignalRConnectionState::connected:
        return QStringLiteral("已连接");
    case SignalRConnectionState::reconnecting:
        return QStringLiteral("正在重新连接...");
    case SignalRConnectionState::failed:
        return QStringLiteral("连接失败");
    }
    return QString();
}

// Connecting and reconnecting share both colour and glyph; only the tooltip tells them apart.
QColor SignalRConnectionIndicator::colorFor(SignalRConnectionState state) {
    switch (state) {
    case SignalRConnectionState::disconnected:
        return kLampOff;
    case SignalRConnectionState::connecting:
    case SignalRConnectionState::reconnecting:
        return kLampConnecting;
    case SignalRConnectionState::connected:
        return kLampConnected;
    case SignalRConnectionState::failed:
        return kLampFailed;
    }
    return kLampOff;
}

QPixmap SignalRConnectionIndicator::iconFor(SignalRConnectionState state, qreal devicePixelRatio) {
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The pixmap is sized in device pixels: 18 at a ratio of 1.5 gives 27, still laid out as 18.
    QPixmap pixmap(qRound(iconSize * dpr), qRound(iconSize * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The factor is 18 / 24 = 0.75, so the 2-unit pen comes out 1.5 logical pixels wide.
    painter.scale(iconSize / 24.0, iconSize / 24.0);
    drawGlyph(painter, glyphFor(state), colorFor(state));
    return pixmap;
}

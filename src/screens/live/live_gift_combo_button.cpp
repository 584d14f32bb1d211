/*
 * Paints a round button with a send count and a countdown ring, and reports taps and the end of
 * the countdown as signals. restartRing() notes the start time on the app Clock and starts two
 * timers, one for repaints and one that ends the run. Each paint works out the ring's length from
 * the elapsed time, so late frames don't slow it down. A tap changes neither the count nor the
 * ring; that is left to the caller.
 */
#include "screens/live/live_gift_combo_button.h"

#include "utils/async/clock.h"
#include "widgets/live/live_style.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QColor kComboRingTrack(255, 255, 255, 40);
const QColor kComboRing(Qt::white);
const QColor kComboText(Qt::white);
constexpr qreal kComboRingStroke = 3;
constexpr int kComboTitlePx = 13;
constexpr int kComboCountPx = 12;
constexpr int kComboFrameMs = 16;

} // namespace

LiveComboButton::LiveComboButton(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(ringDiameter, ringDiameter);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    m_frameTimer = Clock::instance().createTimer(this);
    connect(m_frameTimer, &ClockTimer::timeout, this, &LiveComboButton::tick);
    m_expiryTimer = Clock::instance().createTimer(this);
    m_expiryTimer->setSingleShot(true);
    connect(m_expiryTimer, &ClockTimer::timeout, this, &LiveComboButton::expire);
}

QSize LiveComboButton::sizeHint() const {
    return QSize(ringDiameter, ringDiameter);
}

void LiveComboButton::setCount(qint64 count) {
    if (count == m_count) {
        return;
    }
    m_count = count;
    update();
}

void LiveComboButton::restartRing() {
    // Moving the start time also refills a ring that is already running: a restart after 2000 ms
    // takes ringValue() from about 0.67 back to 0.
    m_startedMs = Clock::instance().monotonicMs();
    m_running = true;
    m_expiryTimer->start(ringMs);
    m_frameTimer->start(kComboFrameMs);
    update();
}

// Ends the run without emitting expired(), unlike expire().
void LiveComboButton::stopRing() {
    m_running = false;
    m_expiryTimer->stop();
    m_frameTimer->stop();
    update();
}

double LiveComboButton::ringValue() const {
    if (!m_running) {
        return 1.0;
    }
    return std::clamp(double(Clock::instance().monotonicMs() - m_startedMs) / ringMs, 0.0, 1.0);
}

void LiveComboButton::setBusy(bool busy) {
    m_busy = busy;
    if (busy) {
        // Drops a press already under way, so its release can't tap even if the busy time ends
        // first.
        m_pressed = false;
    }
}

void LiveComboButton::tick() {
    // Frames only repaint; the expiry has its own timer, so a hidden button still ends the combo on time.
    if (!isVisible()) {
        m_frameTimer->stop();
        return;
    }
    update();
}

void LiveComboButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // tick() stops the frame timer while the button is hidden, so a ring still running needs it
    // started again here.
    if (m_running && !m_frameTimer->isActive()) {
        m_frameTimer->start(kComboFrameMs);
    }
}

void LiveComboButton::expire() {
    // Cleared before the signal goes out, so a slot that calls restartRing() keeps its new run.
    m_running = false;
    m_frameTimer->stop();
    update();
    Q_EMIT expired();
}

void LiveComboButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // The pen is centred on its path: (64 - 3) / 2 = 30.5, plus half the stroke, reaches 32, the
    // widget's edge.
    const qreal ringRadius = (ringDiameter - kComboRingStroke) / 2.0;
    const QRectF ringBox(centre.x() - ringRadius, centre.y() - ringRadius, 2 * ringRadius, 2 * ringRadius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kComboRingTrack, kComboRingStroke));
    p.drawEllipse(ringBox);
    // After 1500 of 3000 ms half is left: 0.5 * 360 * 16 = 2880 sixteenths of a degree, negated
    // below because Qt counts positive angles anticlockwise.
    const double filled = 1.0 - ringValue();
    if (filled > 0) {
        QPen pen(kComboRing, kComboRingStroke);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // From the top, clockwise.
        p.drawArc(ringBox, 90 * 16, -int(filled * 360 * 16));
    }

    const qreal radius = circleDiameter / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(LiveStyle::accent);
    p.drawEllipse(centre, radius, radius);

    const QFont title = LiveStyle::font(font(), kComboTitlePx, QFont::DemiBold);
    const QFont countFont = LiveStyle::font(font(), kComboCountPx, QFont::DemiBold);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics countMetrics(countFont);
    const qreal height = titleMetrics.height() + countMetrics.height();
    const qreal top = centre.y() - height / 2;
    p.setPen(kComboText);
    p.setFont(title);
    p.drawText(QRectF(centre.x() - radius, top, 2 * radius, titleMetrics.height()), Qt::AlignCenter,
               QStringLiteral("连送"));
    p.setFont(countFont);
    p.drawText(QRectF(centre.x() - radius, top + titleMetrics.height(), 2 * radius, countMetrics.height()),
               Qt::AlignCenter, countText());
}

QString LiveComboButton::countText() const {
    return QStringLiteral("×%1").arg(m_count);
}

void LiveComboButton::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton && !m_busy;
    event->accept();
}

void LiveComboButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool pressed = m_pressed;
    // Cleared whichever button is released, so one press gives at most one tap.
    m_pressed = false;
    event->accept();
    if (pressed && !m_busy && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}

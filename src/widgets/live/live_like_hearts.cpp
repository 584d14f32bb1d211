/*
 * Floats hearts up a small translucent widget whenever a counter rises. setCounter compares the
 * new total with the last, appends hearts stamped with the monotonic time and starts the frame
 * timer; frame drops those past their lifetime and stops the timer when the list is empty.
 * Painting stores nothing per frame: it works out place, opacity and scale from the age of each
 * heart.
 */
#include "widgets/live/live_like_hearts.h"

#include "utils/async/clock.h"
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <numbers>

namespace {

const QString kHeartsIcon = QStringLiteral(":/icons/live_heart.svg");
constexpr qreal kHeartsSize = 28;
constexpr qreal kHeartsLeft = 28;
constexpr qreal kHeartsSwayPx = 14;
constexpr qreal kHeartsRise = 240;
constexpr qreal kHeartsScaleFrom = 0.6;
constexpr qreal kHeartsScaleGrowth = 0.6;

} // namespace

const QList<QColor>& LiveLikeHearts::colours() {
    static const QList<QColor> kHeartsColours{QColor(0xFF, 0x3D, 0x7F), QColor(0xFF, 0xB4, 0x00),
                                              QColor(0x7C, 0x5C, 0xFF), QColor(0x00, 0xC2, 0xFF),
                                              QColor(0xFF, 0x6B, 0x3D)};
    return kHeartsColours;
}

LiveLikeHearts::LiveLikeHearts(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(areaWidth, areaHeight);
    m_frames = Clock::instance().createTimer(this);
    connect(m_frames, &ClockTimer::timeout, this, &LiveLikeHearts::frame);
}

bool LiveLikeHearts::animating() const {
    return m_frames->isActive();
}

// The base is replaced even when the counter falls, so a later rise is measured from the lower
// value: 10, 4, 6 spawns two hearts at the last step.
void LiveLikeHearts::setCounter(qint64 counter) {
    const std::optional<qint64> before = m_counter;
    m_counter = counter;
    if (!before) {
        return;
    }
    // Counted unsigned: a counter far from its base must not overflow the difference.
    const qint64 spawn =
        counter > *before ? qint64(std::min<quint64>(quint64(counter) - quint64(*before), maxSpawn)) : 0;
    if (spawn == 0) {
        return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    QRandomGenerator* random = QRandomGenerator::global();
    for (qint64 i = 0; i < spawn; ++i) {
        Heart heart;
        // Hearts of one batch share their start time and can differ only in colour and sway, which
        // runs from -1 up to but not including 1.
        heart.startMs = now;
        heart.colour = colours().at(int(random->bounded(qsizetype(colours().size()))));
        heart.sway = random->bounded(2.0) - 1.0;
        m_hearts.append(heart);
    }
    if (!m_frames->isActive()) {
        m_frames->start(frameMs);
    }
    update();
}

void LiveLikeHearts::frame() {
    const qint64 now = Clock::instance().monotonicMs();
    m_hearts.removeIf([now](const Heart& heart) { return now - heart.startMs >= heartMs; });
    if (m_hearts.isEmpty()) {
        m_frames->stop();
    }
    update();
}

// At sway 1 and height 260, t = 0.25 gives left 42 and bottom 200; t = 1 gives left 28 and bottom
// 20, which puts the box top at -8.
QRectF LiveLikeHearts::heartBox(qreal t, qreal sway, qreal height) {
    const qreal left = kHeartsLeft + kHeartsSwayPx * sway * std::sin(2 * std::numbers::pi * t);
    const qreal bottom = height - kHeartsRise * t;
    return QRectF(left, bottom - kHeartsSize, kHeartsSize, kHeartsSize);
}

qreal LiveLikeHearts::opacityAt(qreal t) {
    return 1 - t;
}

// Grows from 0.6 to 1.2 in the first quarter of the rise, then holds: t = 0.125 gives 0.9.
qreal LiveLikeHearts::scaleAt(qreal t) {
    return kHeartsScaleFrom + kHeartsScaleGrowth * std::min<qreal>(4 * t, 1);
}

QSize LiveLikeHearts::sizeHint() const {
    return QSize(areaWidth, areaHeight);
}

void LiveLikeHearts::paintEvent(QPaintEvent*) {
    if (m_hearts.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qint64 now = Clock::instance().monotonicMs();
    // The largest side, 28 * 1.2 = 33.6, rounded up to 34: one icon size serves the whole rise.
    const int iconPx = int(std::ceil(kHeartsSize * (kHeartsScaleFrom + kHeartsScaleGrowth)));
    for (const Heart& heart : m_hearts) {
        // A paint can come before frame has removed an expired heart; unclamped, its opacity would
        // fall below 0.
        const qreal t = std::clamp<qreal>(qreal(now - heart.startMs) / heartMs, 0, 1);
        const QRectF box = heartBox(t, heart.sway, height());
        const qreal side = kHeartsSize * scaleAt(t);
        const QRectF drawn(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        p.setOpacity(opacityAt(t));
        const QPixmap& icon = cachedSvgIconPixmap(kHeartsIcon, iconPx, heart.colour, devicePixelRatioF());
        p.drawPixmap(drawn, icon, QRectF(icon.rect()));
    }
}

/*
 * Draws a three-quarter arc whose start angle follows an endless animation. Each new value is
 * stored and asks for a repaint; the show and hide events start and stop the animation.
 */
#include "widgets/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressRing::ProgressRing(int diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent)
    , m_stroke(strokeWidth)
    , m_color(palette().color(QPalette::Highlight))
    , m_spin(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spin->setStartValue(0);
    m_spin->setEndValue(360);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toInt();
        update();
    });
}

void ProgressRing::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, m_stroke, Qt::SolidLine, Qt::RoundCap));
    // Half the stroke falls outside the arc's path, so a stroke of 2 needs an inset of 1.5.
    const qreal inset = m_stroke / 2 + 0.5;
    // Qt counts sixteenths of a degree counterclockwise; the minus turns the ring clockwise, so
    // angle 90 starts at -1440.
    painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_spin->start();
}

void ProgressRing::hideEvent(QHideEvent* event) {
    m_spin->stop();
    QWidget::hideEvent(event);
}

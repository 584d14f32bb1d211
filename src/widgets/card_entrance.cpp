/*
 * Plays a card's entrance with a still picture: begin grabs and hides the card, the overlay draws
 * the picture through paint, and end brings the real card back. The picture is also the state:
 * while it is not null the entrance runs, and paint and end do nothing without it.
 */
#include "widgets/card_entrance.h"

#include <QEasingCurve>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

CardEntrance::CardEntrance(QWidget* overlay, int durationMs, qreal startScale)
    : QObject(overlay)
    , m_overlay(overlay)
    , m_group(new QParallelAnimationGroup(this))
    , m_fade(new QVariantAnimation(m_group))
    , m_scale(new QVariantAnimation(m_group)) {
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_scale->setDuration(durationMs);
    m_scale->setStartValue(startScale);
    m_scale->setEndValue(1.0);
    m_scale->setEasingCurve(QEasingCurve::OutBack);
    m_group->addAnimation(m_fade);
    m_group->addAnimation(m_scale);
    // Both animations last equally long, so the repaints asked for by the scale serve the fade
    // too.
    connect(m_scale, &QVariantAnimation::valueChanged, m_overlay, [this] { m_overlay->update(); });
    connect(m_group, &QAbstractAnimation::finished, this, &CardEntrance::end);
}

void CardEntrance::begin(QWidget* card) {
    if (m_started || !card) {
        return;
    }
    m_started = true;
    m_card = card;
    m_frame = card->grab();
    card->hide();
    m_group->start();
}

void CardEntrance::end() {
    if (m_frame.isNull()) {
        return;
    }
    // Cleared before the card shows, so no later paint draws the picture over it.
    m_frame = QPixmap();
    if (m_card) {
        m_card->show();
    }
    m_overlay->update();
}

void CardEntrance::paint(QPainter& painter) const {
    if (m_frame.isNull() || !m_card) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(qBound(0.0, m_fade->currentValue().toReal(), 1.0));
    const QRectF card(m_card->geometry());
    // The back ease runs past its end value, so the scale exceeds 1 for a moment before it
    // settles.
    const qreal scale = m_scale->currentValue().toReal();
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.drawPixmap(QRectF(-card.width() / 2, -card.height() / 2, card.width(), card.height()), m_frame,
                       QRectF(m_frame.rect()));
    painter.restore();
}

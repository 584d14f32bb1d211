/*
 * Keeps the list's offset between 0 and the largest extent and announces its changes. View
 * reports, jumps and animation steps all end in applyOffset, which signals only when the value
 * differs. A view report, a jump or a new animation first stops the running one, so two never pull
 * at the offset together.
 */
#include "conversation/modules/chat_scroll_controller.h"

#include <QEasingCurve>
#include <QVariantAnimation>

#include <algorithm>

ChatScrollController::ChatScrollController(QObject* parent)
    : QObject(parent) {}

ChatScrollController::~ChatScrollController() = default;

void ChatScrollController::attach(double maxExtent) {
    m_hasPosition = true;
    setMaxExtent(maxExtent);
}

void ChatScrollController::detach() {
    if (m_animation) {
        m_animation->stop();
    }
    m_hasPosition = false;
}

void ChatScrollController::setMaxExtent(double maxExtent) {
    // A negative extent becomes 0, because std::clamp needs its upper bound not to lie below the
    // lower one.
    m_maxExtent = std::max(0.0, maxExtent);
    // An offset of 500 moves to 300 when the extent shrinks to 300; a growing extent leaves it
    // alone.
    if (m_offset > m_maxExtent) {
        applyOffset(m_maxExtent);
    }
}

void ChatScrollController::setOffsetFromView(double offset) {
    if (m_animation) {
        m_animation->stop();
    }
    applyOffset(clamp(offset));
    // Sent even when the clamped offset is the same as before, unlike offsetChanged.
    Q_EMIT scrolled(m_offset);
}

void ChatScrollController::jumpTo(double offset) {
    if (m_animation) {
        m_animation->stop();
    }
    applyOffset(clamp(offset));
}

void ChatScrollController::animateTo(double offset, int durationMs) {
    if (m_animation) {
        m_animation->stop();
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_offset);
    animation->setEndValue(clamp(offset));
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step is clamped again, since the extent may shrink after the end value was fixed.
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyOffset(clamp(value.toDouble())); });
    // The animation deletes itself after stopping, and the QPointer then turns null.
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatScrollController::applyOffset(double offset) {
    if (offset == m_offset) {
        return;
    }
    m_offset = offset;
    Q_EMIT offsetChanged(m_offset);
}

double ChatScrollController::clamp(double offset) const {
    return std::clamp(offset, 0.0, m_maxExtent);
}

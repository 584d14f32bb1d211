/*
 * A press records its origin and starts a single-shot timer; later moves are measured from that
 * origin, not from the previous move. If the timer ends first, the hold is signalled with the
 * origin and release() reports it.
 */
#include "widgets/press_and_hold.h"

#include "utils/async/clock.h"

PressAndHoldRecognizer::PressAndHoldRecognizer(QObject* parent)
    : QObject(parent)
    , m_timer(Clock::instance().createTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, [this] {
        if (!m_pressed) {
            return;
        }
        m_fired = true;
        Q_EMIT held(m_origin);
    });
}

void PressAndHoldRecognizer::press(QPoint position) {
    m_origin = position;
    m_pressed = true;
    m_fired = false;
    m_timer->start(holdMs);
}

void PressAndHoldRecognizer::move(QPoint position) {
    if (m_pressed && !m_fired && (position - m_origin).manhattanLength() > slopPx) {
        cancel();
    }
}

bool PressAndHoldRecognizer::release() {
    const bool fired = m_fired;
    m_pressed = false;
    m_fired = false;
    m_timer->stop();
    return fired;
}

// Leaves m_fired alone, so release() still reports a hold that already fired.
void PressAndHoldRecognizer::cancel() {
    m_pressed = false;
    m_timer->stop();
}

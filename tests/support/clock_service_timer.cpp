/*
 * Relays starts, stops and the single-shot flag to one timer taken from the process Clock when
 * constructed, and passes that timer's timeout on as the service's own.
 */
#include "support/clock_service_timer.h"

#include "utils/async/clock.h"

ClockServiceTimer::ClockServiceTimer(QObject* parent)
    : localsvc::ServiceTimer(parent)
    , m_timer(Clock::instance().createTimer(this)) {
    connect(m_timer, &ClockTimer::timeout, this, &localsvc::ServiceTimer::timeout);
}

localsvc::ServiceTimer::Factory ClockServiceTimer::factory() {
    return [](QObject* parent) -> localsvc::ServiceTimer* { return new ClockServiceTimer(parent); };
}

void ClockServiceTimer::start(int ms) {
    m_timer->start(ms);
}

void ClockServiceTimer::stop() {
    m_timer->stop();
}

void ClockServiceTimer::setSingleShot(bool singleShot) {
    m_timer->setSingleShot(singleShot);
}

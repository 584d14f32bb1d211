#include "utils/async/manual_clock.h"

#include <algorithm>

ManualClock::ManualClock(qint64 startEpochMs)
    : m_epochAtZero(startEpochMs) {}

ManualClock::~ManualClock() {
    // Timers still armed must not call back into a clock that is gone.
    for (const Entry& e : m_entries) {
        e.timer->m_active = false;
    }
}

void ManualClock::arm(ClockTimer* timer, qint64 intervalMs) {
    disarm(timer);
    // A repeating zero-interval timer would make advance() spin forever.
    const qint64 step = timer->isSingleShot() ? intervalMs : qMax<qint64>(1, intervalMs);
    m_entries.push_back({timer, m_monotonic + step, ++m_seq});
}

void ManualClock::disarm(ClockTimer* timer) {
    std::erase_if(m_entries, [timer](const Entry& e) { return e.timer == timer; });
}

void ManualClock::advance(qint64 ms) {
    const qint64 target = m_monotonic + qMax<qint64>(0, ms);
    for (;;) {
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (next == m_entries.end() || next->due > target) {
            break;
        }
        m_monotonic = qMax(m_monotonic, next->due);
        ClockTimer* timer = next->timer;
        // fire() re-arms a repeating timer or disarms a single-shot one before it emits.
        timer->fire();
    }
    m_monotonic = target;
}

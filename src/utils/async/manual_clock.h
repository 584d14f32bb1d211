#pragma once

#include "utils/async/clock.h"

#include <vector>

// A clock that moves only when told to. advance() fires every timer and sleeper that falls due,
// in time order, including ones started by the callbacks it runs.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startEpochMs = 1'700'000'000'000);
    ~ManualClock() override;

    qint64 nowMs() const override { return m_epochAtZero + m_monotonic; }
    qint64 monotonicMs() const override { return m_monotonic; }

    void advance(qint64 ms);
    // Moves time on without firing anything, as a thread busy for `ms` would: what fell due fires late, at
    // the next advance().
    void stall(qint64 ms) { m_monotonic += qMax<qint64>(0, ms); }
    void setNowMs(qint64 epochMs) { m_epochAtZero = epochMs - m_monotonic; }
    // Number of armed timers and sleepers.
    int pendingCount() const { return int(m_entries.size()); }

protected:
    void arm(ClockTimer* timer, qint64 intervalMs) override;
    void disarm(ClockTimer* timer) override;

private:
    struct Entry {
        ClockTimer* timer;
        qint64 due;
        quint64 seq;
    };
    qint64 m_epochAtZero;
    qint64 m_monotonic = 0;
    quint64 m_seq = 0;
    std::vector<Entry> m_entries;
};

// Installs a ManualClock for the scope of a test and restores the system clock after.
class ScopedManualClock {
public:
    explicit ScopedManualClock(qint64 startEpochMs = 1'700'000'000'000)
        : m_clock(startEpochMs) {
        Clock::setInstance(&m_clock);
    }
    ~ScopedManualClock() { Clock::setInstance(nullptr); }
    ManualClock* operator->() { return &m_clock; }
    ManualClock& clock() { return m_clock; }

private:
    ManualClock m_clock;
};

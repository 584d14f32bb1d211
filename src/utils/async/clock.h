#pragma once

#include <QObject>
#include <QtGlobal>

#include <QCoro/QCoroTask>

class Clock;

// A timer driven by a Clock: the system's in production, a ManualClock in tests. Same shape as QTimer.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    ~ClockTimer() override;

    void start(qint64 intervalMs);
    void stop();
    bool isActive() const { return m_active; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    qint64 interval() const { return m_intervalMs; }

Q_SIGNALS:
    void timeout();

protected:
    explicit ClockTimer(Clock* clock, QObject* parent);

private:
    friend class Clock;
    friend class SystemClock;
    friend class ManualClock;
    void fire();

    Clock* m_clock;
    qint64 m_intervalMs = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

// Time for every rule that counts seconds. Components read Clock::instance(); tests install a ManualClock
// so 5 s, 60 s and 180 s rules run in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time, milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
    // Monotonic milliseconds, for measuring durations.
    virtual qint64 monotonicMs() const = 0;

    // Completes after `ms` of this clock's time (at once for ms <= 0, still asynchronously).
    QCoro::Task<> sleep(qint64 ms);
    // A stopped timer owned by `parent`.
    ClockTimer* createTimer(QObject* parent = nullptr);

    static Clock& instance();
    // Tests only: installs `clock` as the process clock; nullptr restores the system clock.
    static void setInstance(Clock* clock);

protected:
    friend class ClockTimer;
    virtual void arm(ClockTimer* timer, qint64 intervalMs) = 0;
    virtual void disarm(ClockTimer* timer) = 0;
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    qint64 monotonicMs() const override;

protected:
    void arm(ClockTimer* timer, qint64 intervalMs) override;
    void disarm(ClockTimer* timer) override;
};

/*
 * Drives timers and sleeps from one replaceable source of time. A ClockTimer holds the interval
 * and active state and asks its clock to arm or disarm it; when the time is up, fire() updates
 * that state before emitting timeout. The system clock does the waiting with a child QTimer, and
 * sleep() awaits a completer that such a timer settles.
 */
#include "utils/async/clock.h"

#include "utils/async/completer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

Clock* g_override = nullptr;

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

} // namespace

ClockTimer::ClockTimer(Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

ClockTimer::~ClockTimer() {
    if (m_active) {
        m_clock->disarm(this);
    }
}

void ClockTimer::start(qint64 intervalMs) {
    if (m_active) {
        m_clock->disarm(this);
    }
    m_intervalMs = qMax<qint64>(0, intervalMs);
    m_active = true;
    m_clock->arm(this, m_intervalMs);
}

void ClockTimer::stop() {
    if (!m_active) {
        return;
    }
    m_active = false;
    m_clock->disarm(this);
}

void ClockTimer::fire() {
    if (!m_active) {
        return;
    }
    if (m_singleShot) {
        m_active = false;
        m_clock->disarm(this);
    } else {
        // A repeating timer is armed again before its receivers run, so their work does not push
        // the next tick back.
        m_clock->arm(this, m_intervalMs);
    }
    // Last statement: a receiver may delete this timer.
    Q_EMIT timeout();
}

QCoro::Task<> Clock::sleep(qint64 ms) {
    // Resumed straight from the timer's signal, so advancing a ManualClock resumes sleepers at once.
    Completer<void> done;
    QPointer<ClockTimer> timer = createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [done]() mutable { done.complete(); });
    timer->start(ms);
    QCoro::Task<> waiting = done.future();
    co_await std::move(waiting);
    if (timer) {
        // The coroutine resumes inside this timer's own timeout signal, so deletion is left to the
        // event loop.
        timer->deleteLater();
    }
}

ClockTimer* Clock::createTimer(QObject* parent) {
    return new ClockTimer(this, parent);
}

Clock& Clock::instance() {
    return g_override ? *g_override : systemClock();
}

void Clock::setInstance(Clock* clock) {
    g_override = clock;
}

qint64 SystemClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::monotonicMs() const {
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void SystemClock::arm(ClockTimer* timer, qint64 intervalMs) {
    auto* qt = timer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!qt) {
        qt = new QTimer(timer);
        qt->setTimerType(Qt::PreciseTimer);
        // Single shot even for repeating timers, because fire() arms the next round itself.
        qt->setSingleShot(true);
        QObject::connect(qt, &QTimer::timeout, timer, [timer]() { timer->fire(); });
    }
    // QTimer takes an int here, so an interval above 2147483647 ms, about 24.8 days, is cut to
    // that.
    qt->start(int(qMin<qint64>(intervalMs, std::numeric_limits<int>::max())));
}

void SystemClock::disarm(ClockTimer* timer) {
    if (auto* qt = timer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        qt->stop();
    }
}

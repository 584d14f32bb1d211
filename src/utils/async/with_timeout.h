#pragma once

#include "utils/async/clock.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <stdexcept>

// Thrown to the waiter of withTimeout when the limit passes first.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(const std::string& what = "timed out")
        : std::runtime_error(what) {}
};

namespace async_detail {

template <typename T> QCoro::Task<> settleFrom(QCoro::Task<T> task, Completer<T> completer) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completer.complete();
        } else {
            completer.complete(co_await std::move(task));
        }
    } catch (...) {
        completer.fail(std::current_exception());
    }
}

} // namespace async_detail

namespace async_detail {

// Stops and releases the limit's timer when the waiter resumes; deleteLater because the waiter may be
// resumed from inside the timer's own signal.
struct TimerRelease {
    QPointer<ClockTimer> timer;
    ~TimerRelease() {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
};

} // namespace async_detail

// The waiter gives up after `ms` of Clock time with TimeoutError; the work itself goes on and its late
// result is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, qint64 ms, std::string timeoutText = "timed out") {
    Completer<T> completer;
    async_detail::TimerRelease release{Clock::instance().createTimer()};
    release.timer->setSingleShot(true);
    QObject::connect(release.timer, &ClockTimer::timeout, release.timer, [completer, timeoutText]() mutable {
        completer.fail(std::make_exception_ptr(TimeoutError(timeoutText)));
    });
    release.timer->start(ms);
    async_detail::settleFrom(std::move(task), completer);
    QCoro::Task<T> settled = completer.future();
    co_return co_await std::move(settled);
}

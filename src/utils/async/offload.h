#pragma once

#include "utils/async/completer.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace offload_detail {
// Runs `work` on a worker thread and completes on the calling thread when it has returned. `work` must not
// throw.
QCoro::Task<> onWorker(std::function<void()> work);
// Completes `done` from the event loop, after what runs now has finished.
void completeLater(Completer<void> done);
} // namespace offload_detail

// Runs `work` on a worker thread and completes on the calling thread when it has returned. `work` must not
// throw.
inline QCoro::Task<> runOnWorker(std::function<void()> work) {
    return offload_detail::onWorker(std::move(work));
}

// Cipher and parsing work on texts above this size leaves the UI thread.
inline constexpr qsizetype offloadInlineLimit = 16 * 1024;

// Runs `work` at once when `size` is at most the inline limit, else on a worker thread; either way the result
// (or the exception) comes back on the calling thread.
template <typename T> QCoro::Task<T> runSized(qsizetype size, std::function<T()> work) {
    if (size <= offloadInlineLimit) {
        co_return work();
    }
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    QCoro::Task<> running = offload_detail::onWorker([state, work = std::move(work)] {
        try {
            state->value.emplace(work());
        } catch (...) {
            state->error = std::current_exception();
        }
    });
    co_await std::move(running);
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    co_return std::move(*state->value);
}

// The work of one channel (the replies of one session, the events of one hub connection) in arrival order:
// each job starts when the one before it has been handed back and its caller has gone on, so callers see
// results in the order they asked. Small work with nothing queued runs at once, on the calling thread.
class OrderedOffload {
public:
    template <typename T> QCoro::Task<T> run(qsizetype size, std::function<T()> work) {
        Completer<void> mine;
        std::optional<Completer<void>> before = std::exchange(m_tail, mine);
        const bool waits = (before && !before->isCompleted()) || size > offloadInlineLimit;
        if (before && !before->isCompleted()) {
            QCoro::Task<> waiting = before->future();
            co_await std::move(waiting);
        }
        std::optional<T> value;
        std::exception_ptr error;
        try {
            QCoro::Task<T> running = runSized<T>(size, std::move(work));
            value.emplace(co_await std::move(running));
        } catch (...) {
            error = std::current_exception();
        }
        // Whoever queued behind this job starts only after this caller has taken the result.
        if (waits) {
            offload_detail::completeLater(mine);
        } else {
            mine.complete();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        co_return std::move(*value);
    }

private:
    std::optional<Completer<void>> m_tail;
};

#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace async_detail {

struct Unit {};

template <typename T> using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <typename T> struct CompleterState {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    bool done() const { return value.has_value() || error; }

    void settle() {
        // Waiters may start new waits or complete other completers while resuming; take the list first.
        auto ready = std::move(waiters);
        waiters.clear();
        for (auto h : ready) {
            h.resume();
        }
    }
};

template <typename T> struct CompleterAwaiter {
    std::shared_ptr<CompleterState<T>> state;

    bool await_ready() const noexcept { return state->done(); }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    Stored<T> await_resume() const {
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        return *state->value;
    }
};

} // namespace async_detail

// A promise that any number of coroutines await. Copies share one state. The first complete() or fail()
// wins; later ones are ignored. Waiters resume in the order they started waiting.
template <typename T> class Completer {
public:
    Completer()
        : m_state(std::make_shared<async_detail::CompleterState<T>>()) {}

    bool isCompleted() const { return m_state->done(); }

    template <typename U = T>
    requires(!std::is_void_v<U>) bool complete(U value) {
        if (m_state->done()) {
            return false;
        }
        m_state->value.emplace(std::move(value));
        m_state->settle();
        return true;
    }

    template <typename U = T>
    requires std::is_void_v<U>
    bool complete() {
        if (m_state->done()) {
            return false;
        }
        m_state->value.emplace();
        m_state->settle();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (m_state->done()) {
            return false;
        }
        m_state->error = error;
        m_state->settle();
        return true;
    }

    // A task that completes with this completer's result (or rethrows its failure).
    QCoro::Task<T> future() const { return wait(m_state); }

private:
    static QCoro::Task<T> wait(std::shared_ptr<async_detail::CompleterState<T>> state) {
        // Named: GCC 12 destroys a braced temporary awaiter twice, dropping one reference too many.
        async_detail::CompleterAwaiter<T> awaiter{std::move(state)};
        if constexpr (std::is_void_v<T>) {
            co_await std::move(awaiter);
        } else {
            co_return co_await std::move(awaiter);
        }
    }

    std::shared_ptr<async_detail::CompleterState<T>> m_state;
};

#pragma once

#include "utils/async/clock.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// At most one running operation; callers that arrive while it runs join it and get its result or failure.
// Once it has finished, the next run() starts a new one.
template <typename T> class SingleFlight {
public:
    using Factory = std::function<QCoro::Task<T>()>;

    SingleFlight()
        : m_state(std::make_shared<State>()) {}

    bool isRunning() const { return m_state->running.has_value(); }

    // Monotonic start time of the running operation (Clock::monotonicMs), -1 when idle.
    qint64 startedAtMs() const { return isRunning() ? m_state->startedAt : -1; }

    QCoro::Task<T> run(Factory factory) {
        if (m_state->running) {
            return m_state->running->future();
        }
        // The operation may finish synchronously and clear `running` before start() returns.
        return start(std::move(factory)).future();
    }

    // Forgets the running operation: its waiters still get its result, the next run() starts afresh.
    void detach() { m_state->running.reset(); }

private:
    struct State {
        std::optional<Completer<T>> running;
        qint64 startedAt = -1;
        quint64 generation = 0;
    };

    Completer<T> start(Factory factory) {
        Completer<T> completer;
        m_state->running = completer;
        m_state->startedAt = Clock::instance().monotonicMs();
        const quint64 generation = ++m_state->generation;
        drive(m_state, generation, std::move(factory), completer);
        return completer;
    }

    // Runs the operation and settles the completer; the state is shared so the flight may outlive its owner.
    static QCoro::Task<> drive(std::shared_ptr<State> state, quint64 generation, Factory factory,
                               Completer<T> completer) {
        std::exception_ptr error;
        std::optional<async_detail::Stored<T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                QCoro::Task<T> operation = factory();
                co_await std::move(operation);
                value.emplace();
            } else {
                QCoro::Task<T> operation = factory();
                value.emplace(co_await std::move(operation));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (state->generation == generation) {
            state->running.reset();
        }
        if (error) {
            completer.fail(error);
        } else if constexpr (std::is_void_v<T>) {
            completer.complete();
        } else {
            completer.complete(std::move(*value));
        }
    }

    std::shared_ptr<State> m_state;
};

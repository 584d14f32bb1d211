#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Watches a task from a test without awaiting it: isDone(), value(), error(). Works with a ManualClock:
// start the task, advance the clock, then check. Pumps no events by itself.
template <typename T> class TaskProbe {
public:
    explicit TaskProbe(QCoro::Task<T> task)
        : m_state(std::make_shared<State>()) {
        watch(std::move(task), m_state);
    }

    bool isDone() const { return m_state->done; }
    bool failed() const { return m_state->done && m_state->error; }

    // Message of the failure, empty when it did not fail or failed with something that is no std::exception.
    QString errorText() const {
        if (!m_state->error) {
            return {};
        }
        try {
            std::rethrow_exception(m_state->error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return {};
        }
    }
    std::exception_ptr error() const { return m_state->error; }

    template <typename U = T>
    requires(!std::is_void_v<U>) const U& value() const {
        if (m_state->error) {
            std::rethrow_exception(m_state->error);
        }
        return *m_state->value;
    }

    // Pumps events until the task is done or `timeoutMs` of real time passed; true when done.
    bool waitDone(int timeoutMs = 10000) const {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_state->done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return m_state->done;
    }

private:
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };

    // A catching wrapper: QCoro's waitFor never returns when the awaited task throws.
    static QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace(true);
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
};

// Runs a task to completion on the event loop and returns its result or rethrows its failure.
// Throws std::runtime_error when it has not finished within `timeoutMs` of real time.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone(timeoutMs)) {
        throw std::runtime_error("runTask: the task did not finish in time");
    }
    if (probe.failed()) {
        std::rethrow_exception(probe.error());
    }
    if constexpr (!std::is_void_v<T>) {
        return probe.value();
    }
}

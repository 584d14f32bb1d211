#pragma once

#include "utils/async/page_wait.h"
#include "utils/error_text.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace CallHistoryOutcome {

template <typename T> struct Outcome {
    std::optional<T> value;
    QString failure; // shown text; meaningful only without a value
};

// The task's value, or the text of its failure.
template <typename T> QCoro::Task<Outcome<T>> settle(QObject* page, QCoro::Task<T> task) {
    Outcome<T> outcome;
    PageWait<T> waiting = whilePageLives(page, std::move(task));
    try {
        outcome.value = co_await std::move(waiting);
    } catch (...) {
        outcome.failure = shownFailureText(std::current_exception());
    }
    co_return outcome;
}

// None when the task succeeded, else the text of its failure.
inline QCoro::Task<std::optional<QString>> failureOf(QObject* page, QCoro::Task<> task) {
    std::optional<QString> failure;
    PageWait<> waiting = whilePageLives(page, std::move(task));
    try {
        co_await std::move(waiting);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
    }
    co_return failure;
}

} // namespace CallHistoryOutcome

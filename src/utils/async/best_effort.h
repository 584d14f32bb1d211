#pragma once

#include "utils/error_text.h"
#include "utils/log.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <utility>

// Awaits a step whose failure must not stop the caller (a sign-out step, a leave before a join): a failure is
// logged as "<what>: <error>" under `tag` in the caller's log area and reported as false. The one place such
// steps catch.
template <typename T>
QCoro::Task<bool> bestEffort(QCoro::Task<T> step, QString tag, QString what, LogArea area = kFileLogArea) {
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logDebug(tag, what + QStringLiteral(": ") + errorText(failure), area);
        co_return false;
    }
    co_return true;
}

#pragma once

#include "utils/failure_kind.h"

#include <QList>
#include <QtGlobal>

#include <exception>
#include <utility>

// How often an operation is tried and which failures earn another try. Each caller keeps one as its
// policy; the waiting itself goes through Clock, as everywhere else.
class RetryPolicy {
public:
    RetryPolicy(int attempts, QList<qint64> delaysMs, QList<FailureKind> retried)
        : m_attempts(attempts)
        , m_delaysMs(std::move(delaysMs))
        , m_retried(std::move(retried)) {}

    // Tries in all, the first included.
    int attempts() const { return m_attempts; }
    [[nodiscard]] bool retries(FailureKind kind) const { return m_retried.contains(kind); }
    [[nodiscard]] bool retries(const std::exception_ptr& error) const;
    // Whether a failure of the given kind on try `done` (from 1) is followed by another.
    [[nodiscard]] bool another(int done, FailureKind kind) const {
        return done < m_attempts && retries(kind);
    }
    [[nodiscard]] bool another(int done, const std::exception_ptr& error) const;
    // The wait before try `done + 1`; past the list its last entry, none without one.
    qint64 delayAfter(int done) const;

private:
    int m_attempts;
    QList<qint64> m_delaysMs;
    QList<FailureKind> m_retried;
};

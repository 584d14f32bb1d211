/*
 * Classifies exceptions for the retry rules and picks the wait between tries.
 */
#include "utils/retry_policy.h"

#include "utils/failure_classifier.h"

bool RetryPolicy::retries(const std::exception_ptr& error) const {
    return retries(FailureClassifier::ofException(error));
}

bool RetryPolicy::another(int done, const std::exception_ptr& error) const {
    return another(done, FailureClassifier::ofException(error));
}

qint64 RetryPolicy::delayAfter(int done) const {
    if (m_delaysMs.isEmpty() || done < 1) {
        return 0;
    }
    // With delays 100 and 500, tries 1, 2 and 3 give 100, 500 and 500.
    return m_delaysMs.at(qMin(done, int(m_delaysMs.size())) - 1);
}

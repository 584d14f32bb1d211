#pragma once

// What went wrong, as far as deciding what to do next needs to know, whatever carried the failure (an
// exception, an HTTP status, an ApiResponse code). FailureClassifier maps each carrier to one of these and
// RetryPolicy decides by them.
enum class FailureKind {
    // No answer: a socket, name lookup, TLS or proxy failure, a dropped connection, or a service that said
    // it cannot serve now (5xx, 429).
    network,
    // No answer in time.
    timeout,
    // The service wants a (new) login.
    unauthorised,
    // The service (or a rule of ours at the door) refused the request; asking again gets the same answer.
    // Also every failure not known to be anything else.
    rejected,
    // An answer came but cannot be read: not JSON, the wrong shape, an envelope that does not open.
    malformed,
    // Our own side gave up: a cancelled upload, an owner that went away.
    cancelled,
    // A request that may reach the service only once went out and no answer came (network or timeout):
    // the service may have acted on it. Never tried again; whoever shows it reloads what it changes.
    unknownOutcome,
};

// The kind's name, for log lines and test output.
inline const char* failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::network:
        return "network";
    case FailureKind::timeout:
        return "timeout";
    case FailureKind::unauthorised:
        return "unauthorised";
    case FailureKind::rejected:
        return "rejected";
    case FailureKind::malformed:
        return "malformed";
    case FailureKind::cancelled:
        return "cancelled";
    case FailureKind::unknownOutcome:
        return "unknownOutcome";
    }
    return "rejected";
}

#pragma once

#include "utils/failure_error.h"

#include <string>

// The encrypted session could not be set up (a handshake the service did not complete, an unusable public
// key) or is missing when a request needs it. The REST client starts the next call on a fresh session.
class CryptoSessionError : public FailureError {
public:
    CryptoSessionError(FailureKind kind, const std::string& what)
        : FailureError(kind, what) {}
};

#pragma once

#include "utils/failure_error.h"

// AES-GCM refused a ciphertext: wrong key, or the bytes or their tag were altered.
class EnvelopeAuthenticationError : public FailureError {
public:
    EnvelopeAuthenticationError();
};

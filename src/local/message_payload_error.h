#pragma once

#include "utils/failure_error.h"

#include <string>

// A stored payload that is not in the sealed or plain form, or does not read as a message. Its text
// never holds the payload's content: sizes, room key and message id only.
class MessagePayloadFormatError : public FailureError {
public:
    explicit MessagePayloadFormatError(const std::string& what)
        : FailureError(FailureKind::malformed, what) {}
};

// The payload's tag does not verify under the vault's key: sealed under another key, or altered.
class MessagePayloadAuthError : public FailureError {
public:
    explicit MessagePayloadAuthError(const std::string& what)
        : FailureError(FailureKind::malformed, what) {}
};

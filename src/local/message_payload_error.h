#pragma once

#include <stdexcept>
#include <string>

// A stored payload that is not in the sealed or plain form, or does not read as a message. Its text
// never holds the payload's content: sizes, room key and message id only.
class MessagePayloadFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The payload's tag does not verify under the vault's key: sealed under another key, or altered.
class MessagePayloadAuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

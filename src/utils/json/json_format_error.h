#pragma once

#include <stdexcept>
#include <string>

// A JSON value of the wrong type where a strict reader needs a certain one. Callers at the REST boundary
// turn it into an error value; it never reaches the user as a crash.
class JsonFormatError : public std::runtime_error {
public:
    explicit JsonFormatError(const std::string& what)
        : std::runtime_error(what) {}
};

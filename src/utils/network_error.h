#pragma once

#include <stdexcept>
#include <string>

// A request that got no HTTP answer: a socket failure or an error of the HTTP client itself. Time-outs are
// TimeoutError (utils/async/with_timeout.h). Together they are the failures worth one fresh retry.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const std::string& what)
        : std::runtime_error(what) {}
};

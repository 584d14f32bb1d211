#pragma once

#include "utils/failure_kind.h"

#include <QString>

#include <stdexcept>
#include <string>

// A failure that knows its kind where it is thrown, so nothing downstream has to guess it from the text.
// The project's own error types derive from it; the text is for logs and for showing, never for deciding.
class FailureError : public std::runtime_error {
public:
    FailureError(FailureKind kind, const std::string& what)
        : std::runtime_error(what)
        , m_kind(kind) {}

    FailureKind kind() const { return m_kind; }

private:
    FailureKind m_kind;
};

// Throws `text` as an error of no kind of its own: a broken promise of the program or of a peer, which no
// retry mends.
[[noreturn]] inline void failWith(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

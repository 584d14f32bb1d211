#pragma once

#include "utils/failure_error.h"

#include <QString>

// A failure of the hub connection: a refused start, an invocation the server answered with an error (the
// text is the server's own), or an invocation cut off by the connection closing. The kind says which.
class HubError : public FailureError {
public:
    HubError(FailureKind kind, const QString& text)
        : FailureError(kind, text.toStdString()) {}

    QString text() const { return QString::fromUtf8(what()); }
};

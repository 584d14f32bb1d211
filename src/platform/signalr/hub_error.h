#pragma once

#include <QString>

#include <stdexcept>

// A failure of the hub connection: a refused start, an invocation the server answered with an error (the
// text is the server's own), or an invocation cut off by the connection closing.
class HubError : public std::runtime_error {
public:
    explicit HubError(const QString& text)
        : std::runtime_error(text.toStdString()) {}

    QString text() const { return QString::fromUtf8(what()); }
};

#pragma once

#include <QString>

#include <exception>

// The text of a caught failure for log lines and error values: what() of a std::exception, else
// "unknown error".
QString errorText(const std::exception_ptr& error);
// A failure's text as the user sees it: without the leading "Exception: " that wrapped service errors carry.
QString withoutExceptionPrefix(const QString& text);
// errorText of a caught failure, as the user sees it.
QString shownFailureText(const std::exception_ptr& error);

#pragma once

#include <QString>

#include <exception>

// The text of a caught failure for log lines and error values: what() of a std::exception, else
// "unknown error".
QString errorText(const std::exception_ptr& error);

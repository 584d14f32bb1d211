#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// Our source-highlight module, loaded the first time code is highlighted: the process does not load it (nor
// source-highlight and boost behind it) at start. Safe to call from worker threads.
class CodeHighlightLibrary {
public:
    struct Span {
        int start = 0; // in UTF-16 units of the code
        int length = 0;
        QString element; // the language definition's element name ("keyword", "string", ...)
    };

    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The highlighted ranges of `code`, or none when the language has no definition. Throws Unavailable
    // ("code highlighting is not available: ...", remembered) when the module is missing, and
    // std::runtime_error when highlighting failed.
    static std::optional<QList<Span>> highlight(const QString& language, const QString& code);

    // Where the module is looked for: PELORA_CODE_HIGHLIGHT_MODULE, else beside the executable. Tests point
    // this elsewhere; setting it forgets an earlier attempt.
    static void setModulePath(const QString& path);
    static QString modulePath();
};

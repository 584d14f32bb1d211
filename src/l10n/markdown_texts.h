#pragma once

#include <QString>

// The texts of rendered message Markdown in the active language.
class MarkdownTexts {
public:
    static QString copyCode();
    static QString codeCopied();
};

#pragma once

#include <QByteArray>

// How much of an outside HTML text the parser is given. gumbo's time grows with the square of the nesting
// depth (every start tag walks the stack of open elements, and unclosed formatting elements are opened again
// after every block) and with the square of one tag's attribute count, and it frees its tree recursively. A
// cheap scan in front of it follows the open elements the way an HTML5 parser does, erring towards deeper,
// and cuts the text before the tag that passes a limit; what comes after it is not shown.
class HtmlParseBound {
public:
    static constexpr qsizetype maxBytes = 1024 * 1024;
    // Open elements, counting unclosed formatting elements that a later block opens again.
    static constexpr int maxDepth = 256;
    // Start and end tags.
    static constexpr int maxTags = 20000;
    static constexpr int maxAttributes = 256;
    // The sum of the depth at every tag: what the parser's walks over its stack cost together.
    static constexpr qint64 maxWork = 1000000;

    // The length of the prefix of html (UTF-8) that is parsed: all of it, or the text before the first tag
    // that passes a limit (or the first maxBytes bytes, cut at a character boundary).
    static qsizetype keptLength(const QByteArray& html);
};

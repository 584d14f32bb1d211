#pragma once

#include <QString>

// Reduces service-provided HTML to the formatting subset the notice views render: paragraphs, line breaks,
// lists, headings and inline emphasis, each keeping at most a "style" attribute without any address in it.
// Scripts, styles, frames, forms and embedded objects go with their content; pictures, links' targets
// (a link becomes plain text), comments and every other attribute are dropped. Loose "<" and ">" in text
// are escaped.
class HtmlSanitizer {
public:
    static QString sanitize(const QString& html);
};

/*
 * Guards the nlohmann parser with a linear scan that counts open brackets before a tree is built.
 * Text within the limit goes straight to the parser; deeper text is refused by exception, refused
 * by a discarded value, or rewritten with its too-deep parts as null, depending on the entry
 * point. Both scanning loops use the same small string tracker, so they agree on which brackets
 * count.
 */
#include "utils/json/json_parse.h"

#include "utils/json/json_format_error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace JsonParse {
namespace {

// Steps over the contents of strings, where brackets are text.
struct StringScan {
    bool inString = false;
    // Set for exactly one character after a backslash: in \" the quote does not end the string,
    // while in \\" the second backslash uses up the escape and the quote does.
    bool escaped = false;

    // True while `c` belongs to a string, its quotes included.
    bool inside(char c) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            return true;
        }
        // Outside a string only a quote changes the state, and that opening quote already counts
        // as inside.
        inString = c == '"';
        return inString;
    }
};

} // namespace

bool withinDepth(std::string_view text, int limit) {
    int depth = 0;
    StringScan strings;
    for (const char c : text) {
        if (strings.inside(c)) {
            continue;
        }
        switch (c) {
        case '[':
        case '{':
            if (++depth > limit) {
                return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

const char* tooDeepMessage() {
    // Ties the fixed wording to the constant: changing maxDepth stops the build until the message
    // is changed too.
    static_assert(maxDepth == 64, "the message names the limit");
    return "JSON nests deeper than 64 levels";
}

Json parse(std::string_view text) {
    if (!withinDepth(text)) {
        throw JsonFormatError(tooDeepMessage());
    }
    return Json::parse(text.data(), text.data() + text.size());
}

Json parseCappingDepth(std::string_view text, std::size_t* capped) {
    if (capped) {
        *capped = 0;
    }
    if (withinDepth(text)) {
        return Json::parse(text.data(), text.data() + text.size());
    }
    // The same scan as withinDepth; each container opening past the limit is replaced, brackets and all.
    std::string kept;
    kept.reserve(text.size());
    int depth = 0;
    StringScan strings;
    // Start of the stretch of `text` not yet copied to `kept`; it moves past each replaced
    // container.
    std::size_t skipFrom = 0;
    bool skipping = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (strings.inside(c)) {
            continue;
        }
        switch (c) {
        case '[':
        case '{':
            // True only when stepping from level 64 to 65. Openings further down just raise the
            // depth, so a whole nested block becomes one null and counts once in `capped`.
            if (++depth == maxDepth + 1) {
                kept.append(text.substr(skipFrom, i - skipFrom));
                skipping = true;
            }
            break;
        case ']':
        case '}':
            // Compares the depth before lowering it, so this is the bracket that closes the
            // container opened at level 65. At that level, [1,[2]] is left out entirely and "null"
            // takes its place.
            if (depth-- == maxDepth + 1 && skipping) {
                kept.append("null");
                skipping = false;
                skipFrom = i + 1;
                if (capped) {
                    ++*capped;
                }
            }
            break;
        default:
            break;
        }
    }
    // Unclosed brackets leave the text malformed either way: the parser refuses it.
    kept.append(skipping ? std::string_view("[") : text.substr(skipFrom));
    return Json::parse(kept);
}

Json parseOrDiscarded(std::string_view text) {
    if (!withinDepth(text)) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text.data(), text.data() + text.size(), nullptr, /*allow_exceptions=*/false);
}

} // namespace JsonParse

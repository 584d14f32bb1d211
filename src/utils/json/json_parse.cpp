#include "utils/json/json_parse.h"

#include "utils/json/json_format_error.h"

#include <nlohmann/json.hpp>

namespace JsonParse {

bool withinDepth(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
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
    static_assert(maxDepth == 64, "the message names the limit");
    return "JSON nests deeper than 64 levels";
}

Json parse(std::string_view text) {
    if (!withinDepth(text)) {
        throw JsonFormatError(tooDeepMessage());
    }
    return Json::parse(text.data(), text.data() + text.size());
}

Json parseOrDiscarded(std::string_view text) {
    if (!withinDepth(text)) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text.data(), text.data() + text.size(), nullptr, /*allow_exceptions=*/false);
}

} // namespace JsonParse

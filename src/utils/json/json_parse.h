#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

// The one way JSON from outside (the service, files a user could edit) becomes a tree. The parser itself
// keeps its own stack, but walking, copying and printing a tree recurse, so a text nested deeper than any
// legitimate document is refused before a tree is built. Uses no Qt: the hub protocol files share it.
namespace JsonParse {

using Json = nlohmann::ordered_json;

// Far above anything the service or our own files nest (a few levels), far below what recursion over a
// tree can take on a worker thread's stack.
inline constexpr int maxDepth = 64;

// Whether `text` nests arrays and objects at most `limit` levels deep, counting brackets outside strings
// (escapes honoured). Malformed text passes: the parser refuses it.
bool withinDepth(std::string_view text, int limit = maxDepth);

// Parses `text`; throws JsonFormatError (its message quotes nothing from the text) when it nests too deep,
// and nlohmann's parse_error when it is no JSON.
Json parse(std::string_view text);

// The same without exceptions: a discarded value (is_discarded()) for deep or malformed text.
Json parseOrDiscarded(std::string_view text);

// Parses `text` whose pieces are read one by one (a page's messages, an event's fields): an array or object
// opening deeper than `maxDepth` is read as null, so one deep value costs only itself. `capped` (when given)
// gets how many were. Throws nlohmann's parse_error when it is no JSON.
Json parseCappingDepth(std::string_view text, std::size_t* capped = nullptr);

// The error text of a refused deep document.
const char* tooDeepMessage();

} // namespace JsonParse

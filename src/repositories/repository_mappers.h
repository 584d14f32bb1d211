#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <vector>

// The result mappers the REST repositories share. Each takes the JSON of a response's "result" (HttpUtil
// does not call a mapper for an absent or null result). A mapper that throws makes the call a mapping
// failure (code -1).
namespace RepositoryMappers {

using Json = nlohmann::ordered_json;

// The result must be a map; it is handed on as it is. Anything else throws JsonFormatError.
Json object(const Json& value);
// True exactly for the boolean true (the number 1 and the text "true" are false).
bool strictTrue(const Json& value);
// The boolean as it is; a text that reads "true" in any letter case is true; anything else false.
bool booleanOrTrueText(const Json& value);
// True exactly for the boolean true or the number 1.
bool trueOrOne(const Json& value);
// A number truncated, a text holding an integer parsed; anything else (or unparsable text) 0.
qint64 id(const Json& value);
// As `id`, and the booleans true and false give 1 and 0.
qint64 clearRevision(const Json& value);
// Not a list: empty. Each entry as `id`; only ids above 0 remain, in order.
std::vector<qint64> positiveIds(const Json& value);

} // namespace RepositoryMappers

#pragma once

#include "utils/api_response.h"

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
[[nodiscard]] bool strictTrue(const Json& value);
// The boolean as it is; a text that reads "true" in any letter case is true; anything else false.
[[nodiscard]] bool booleanOrTrueText(const Json& value);
// True exactly for the boolean true or the number 1.
[[nodiscard]] bool trueOrOne(const Json& value);
// A number truncated, a text holding an integer parsed; anything else (or unparsable text) 0.
qint64 id(const Json& value);
// As `id`, and the booleans true and false give 1 and 0.
qint64 clearRevision(const Json& value);
// Not a list: empty. Each entry as `id`; only ids above 0 remain, in order.
std::vector<qint64> positiveIds(const Json& value);

// The response with its JSON result turned into a T by `make`, which gives none for a result it does not
// take (the response then has no result, and keeps its success).
template <typename T, typename Make>
ApiResponse<T> withOptionalResult(const ApiResponse<Json>& raw, Make make) {
    ApiResponse<T> out = ApiResponse<T>::error(raw.message);
    out.code = raw.code;
    out.success = raw.success;
    out.extras = raw.extras;
    out.time = raw.time;
    if (raw.result && !raw.result->is_null()) {
        out.result = make(*raw.result);
    }
    return out;
}

} // namespace RepositoryMappers

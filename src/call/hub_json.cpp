/*
 * Reads loosely shaped JSON without demanding an exact form: asMap unwraps a payload to one map,
 * and the other readers look up a single key in such a map.
 */
#include "call/hub_json.h"

#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

namespace HubJson {

std::optional<Json> asMap(const std::optional<Json>& argument) {
    if (!argument) {
        return std::nullopt;
    }
    if (argument->is_object()) {
        return *argument;
    }
    // Only the first element counts: [{"a":1},2] gives {"a":1}, while [] and [1,{"a":1}] give
    // none.
    if (argument->is_array() && !argument->empty() && argument->front().is_object()) {
        return argument->front();
    }
    return std::nullopt;
}

std::optional<QString> presentTextOf(const Json& map, const JsonKey& key) {
    const Json* value = JsonReader::find(map, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (std::optional<QString> text = JsonReader::toTextOpt(*value)) {
        return text;
    }
    // Keeps a present value from reading as absent.
    return QString::fromStdString(value->dump());
}

QString textOf(const Json& map, const JsonKey& key) {
    return presentTextOf(map, key).value_or(QString());
}

qint64 integerOf(const Json& map, const JsonKey& key) {
    const Json* value = JsonReader::find(map, key);
    return value ? JsonReader::toInt64(*value) : 0;
}

} // namespace HubJson

/*
 * Reads one field of a call's JSON object through JsonReader, with text as an optional and
 * integers falling back to 0.
 */
#include "call/call_json_fields.h"

#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

namespace CallJsonFields {

std::optional<QString> text(const nlohmann::ordered_json& object, const JsonKey& key) {
    const nlohmann::ordered_json* value = JsonReader::find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // What toTextOpt declines is dumped as JSON, so a present value still yields some text.
    if (std::optional<QString> plain = JsonReader::toTextOpt(*value)) {
        return plain;
    }
    return QString::fromStdString(value->dump());
}

qint64 integer(const nlohmann::ordered_json& object, const JsonKey& key) {
    const nlohmann::ordered_json* value = JsonReader::find(object, key);
    return value ? JsonReader::toInt64(*value) : 0;
}

} // namespace CallJsonFields

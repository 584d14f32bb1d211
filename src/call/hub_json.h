#pragma once

#include "utils/json/json_key.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Readers for the call and group voice payloads of the hub and for the call side's REST results.
namespace HubJson {

using Json = nlohmann::ordered_json;

// The argument as a map: the object itself, or the first element of a list when that is one.
std::optional<Json> asMap(const std::optional<Json>& argument);
// A present value's text form: texts as they are, numbers in decimal, anything else as JSON; none when absent
// or null.
std::optional<QString> presentTextOf(const Json& map, const JsonKey& key);
// The same with absent or null as empty.
QString textOf(const Json& map, const JsonKey& key);
// A tolerant integer; 0 when absent or unreadable.
qint64 integerOf(const Json& map, const JsonKey& key);

} // namespace HubJson

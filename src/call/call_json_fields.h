#pragma once

#include "utils/json/json_key.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The field readers the call side's REST results share: camelCase key first, then PascalCase, null counting
// as absent.
namespace CallJsonFields {

// A present value in its text form: texts as they are, numbers in decimal, anything else as JSON.
std::optional<QString> text(const nlohmann::ordered_json& object, const JsonKey& key);
// The tolerant integer reader; 0 when absent or unreadable.
qint64 integer(const nlohmann::ordered_json& object, const JsonKey& key);

} // namespace CallJsonFields

#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

// Strict readers for envelopes whose shape is fixed: an absent or null field gives std::nullopt, a field
// of the wrong type throws JsonFormatError naming the key.
namespace JsonStrict {

using Json = nlohmann::ordered_json;

// Throws unless `value` is an object; `what` names it in the error.
void requireObject(const Json& value, const std::string& what);

// The non-null value under `key`, else nullptr.
const Json* field(const Json& object, const std::string& key);

std::optional<qint64> int64Field(const Json& object, const std::string& key);
std::optional<int> intField(const Json& object, const std::string& key);
std::optional<bool> boolField(const Json& object, const std::string& key);
std::optional<QString> textField(const Json& object, const std::string& key);
// An ISO-8601 text; a text that is no date throws as well.
std::optional<QDateTime> dateTimeField(const Json& object, const std::string& key);

} // namespace JsonStrict

#pragma once

#include "utils/json/bool_policy.h"
#include "utils/json/json_key.h"

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Tolerant readers for service JSON. They never throw: a value that cannot be read gives the fallback
// (0, "", false) or std::nullopt from the ...Opt forms.
//
// Keyed readers look the key up camelCase first, then PascalCase; a null value counts as absent, so a
// null camelCase field falls through to the PascalCase one.
namespace JsonReader {

using Json = nlohmann::ordered_json;

// The value under `key`, or nullptr when neither spelling holds a non-null value or `object` is no object.
const Json* find(const Json& object, const JsonKey& key);

// Integers: an integer unchanged, another number cut towards zero, a text holding a decimal integer
// (blanks around it allowed). Anything else, or a value outside the target range, is unreadable.
std::optional<int> toIntOpt(const Json& value);
int toInt(const Json& value, int fallback = 0);
std::optional<qint64> toInt64Opt(const Json& value);
qint64 toInt64(const Json& value, qint64 fallback = 0);

// Doubles: any finite number, or a text holding one (blanks around it allowed).
std::optional<double> toDoubleOpt(const Json& value);
double toDouble(const Json& value, double fallback = 0.0);

// Text: a JSON text as it is; numbers as their decimal form, since ids arrive as either. Anything else
// is unreadable.
std::optional<QString> toTextOpt(const Json& value);
QString toText(const Json& value, const QString& fallback = QString());

// Booleans by `policy`. The Opt form gives std::nullopt for null and for values of a kind the policy
// does not read (objects, lists, and numbers or texts where the policy ignores them).
std::optional<bool> toBoolOpt(const Json& value, BoolPolicy policy);
bool toBool(const Json& value, BoolPolicy policy);

// An object given as an object or as a JSON text holding one.
std::optional<Json> toObject(const Json& value);

// Keyed forms of the above.
std::optional<int> readIntOpt(const Json& object, const JsonKey& key);
int readInt(const Json& object, const JsonKey& key, int fallback = 0);
std::optional<qint64> readInt64Opt(const Json& object, const JsonKey& key);
qint64 readInt64(const Json& object, const JsonKey& key, qint64 fallback = 0);
std::optional<double> readDoubleOpt(const Json& object, const JsonKey& key);
double readDouble(const Json& object, const JsonKey& key, double fallback = 0.0);
std::optional<QString> readTextOpt(const Json& object, const JsonKey& key);
QString readText(const Json& object, const JsonKey& key, const QString& fallback = QString());
std::optional<bool> readBoolOpt(const Json& object, const JsonKey& key, BoolPolicy policy);
bool readBool(const Json& object, const JsonKey& key, BoolPolicy policy);
std::optional<Json> readObject(const Json& object, const JsonKey& key);

} // namespace JsonReader

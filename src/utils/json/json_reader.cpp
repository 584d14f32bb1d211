/*
 * Reads loosely typed JSON values as integers, doubles, text, booleans or objects. Each keyed
 * reader first finds the value under either spelling of its key and then passes it to the matching
 * converter. The optional converters hold the rules, and the plain forms only add a fallback, so a
 * rule changed in an optional form reaches its plain and keyed forms as well. Absent and
 * unreadable values look the same to callers: both give std::nullopt or the fallback.
 */
#include "utils/json/json_reader.h"
#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace JsonReader {

namespace {

std::optional<qint64> int64FromDouble(double d) {
    // NaN and infinities have to go first, since NaN would pass both range comparisons below and
    // its cast to an integer is undefined.
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    // Cutting towards zero turns 2.9 into 2 and -2.9 into -2.
    const double cut = std::trunc(d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return qint64(cut);
}

// An exact comparison: letter case and surrounding blanks count, so "True" does not match "true".
bool textIsOneOf(const std::string& text, std::initializer_list<const char*> accepted) {
    for (const char* candidate : accepted) {
        if (text == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

const Json* find(const Json& object, const JsonKey& key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(std::string(key.camel()));
    if (it != object.end() && !it->is_null()) {
        // The pointer leads into `object`, so it must not be used after that tree is changed or
        // destroyed. The choice rests on null alone: in {"count":"x","Count":5} the unreadable "x"
        // is picked, and the 5 is not tried.
        return &*it;
    }
    const std::string pascal = key.pascal();
    // A key that does not start with a lower-case ASCII letter has the same derived spelling, so a
    // second lookup would only repeat the first.
    if (pascal == key.camel()) {
        return nullptr;
    }
    it = object.find(pascal);
    if (it != object.end() && !it->is_null()) {
        return &*it;
    }
    return nullptr;
}

std::optional<qint64> toInt64Opt(const Json& value) {
    // Unsigned has to be tested first: nlohmann's is_number_integer() is true for unsigned values
    // as well, and reading one above the signed maximum as qint64 would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(u);
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        return int64FromDouble(value.get<double>());
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed =
            QString::fromStdString(value.get_ref<const std::string&>()).trimmed().toLongLong(&ok, 10);
        // The conversion fails for an empty text, for "12.5" and "0x10", and for digits beyond the
        // 64-bit range; each of them is unreadable rather than 0.
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

qint64 toInt64(const Json& value, qint64 fallback) {
    return toInt64Opt(value).value_or(fallback);
}

std::optional<int> toIntOpt(const Json& value) {
    const std::optional<qint64> wide = toInt64Opt(value);
    // The narrowing is checked, not cut: 3000000000 fits qint64 but not int, so it is unreadable
    // instead of turning negative.
    if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*wide);
}

int toInt(const Json& value, int fallback) {
    return toIntOpt(value).value_or(fallback);
}

std::optional<double> toDoubleOpt(const Json& value) {
    double d = 0;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        d = QString::fromStdString(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

double toDouble(const Json& value, double fallback) {
    return toDoubleOpt(value).value_or(fallback);
}

std::optional<QString> toTextOpt(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    if (value.is_number()) {
        // Only numbers are dumped here, so 42 gives "42". dump() can throw on strings with invalid
        // UTF-8, and those never get this far.
        return QString::fromStdString(value.dump());
    }
    return std::nullopt;
}

QString toText(const Json& value, const QString& fallback) {
    return toTextOpt(value).value_or(fallback);
}

std::optional<bool> toBoolOpt(const Json& value, BoolPolicy policy) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        // Compared as double, so 1 and 1.0 are treated alike under each policy.
        const double d = value.get<double>();
        switch (policy) {
        case BoolPolicy::General:
        case BoolPolicy::MessageFlag:
        case BoolPolicy::HubPayload:
        case BoolPolicy::Community:
            return d != 0;
        case BoolPolicy::RoomPin:
            return d == 1;
        case BoolPolicy::GroupResult:
        case BoolPolicy::BooleanOnly:
            return std::nullopt;
        }
        // The switch has no default, which lets compilers warn when a new policy is not handled;
        // this return covers values outside the enumerators.
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        switch (policy) {
        case BoolPolicy::General:
            // Where a policy reads texts, an unlisted one such as "no" or "maybe" is a readable
            // false, not std::nullopt.
            return textIsOneOf(text, {"true", "1", "yes", "y"});
        case BoolPolicy::MessageFlag:
            return text == "true";
        case BoolPolicy::RoomPin:
            return text == "1";
        case BoolPolicy::HubPayload:
            return textIsOneOf(text, {"true", "1", "yes"});
        case BoolPolicy::Community:
            return textIsOneOf(text, {"true", "1"});
        case BoolPolicy::GroupResult:
            return QString::fromStdString(text).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        case BoolPolicy::BooleanOnly:
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool toBool(const Json& value, BoolPolicy policy) {
    return toBoolOpt(value, policy).value_or(false);
}

std::optional<Json> toObject(const Json& value) {
    if (value.is_object()) {
        return value;
    }
    if (value.is_string()) {
        Json parsed = JsonParse::parseOrDiscarded(value.get_ref<const std::string&>());
        // A discarded value is no object, so deep and malformed texts end as std::nullopt together
        // with texts holding a list or a number.
        if (parsed.is_object()) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<int> readIntOpt(const Json& object, const JsonKey& key) {
    const Json* v = find(object, key);
    return v ? toIntOpt(*v) : std::nullopt;
}

int readInt(const Json& object, const JsonKey& key, int fallback) {
    return readIntOpt(object, key).value_or(fallback);
}

std::optional<qint64> readInt64Opt(const Json& object, const JsonKey& key) {
    const Json* v = find(object, key);
    return v ? toInt64Opt(*v) : std::nullopt;
}

qint64 readInt64(const Json& object, const JsonKey& key, qint64 fallback) {
    return readInt64Opt(object, key).value_or(fallback);
}

std::optional<double> readDoubleOpt(const Json& object, const JsonKey& key) {
    const Json* v = find(object, key);
    return v ? toDoubleOpt(*v) : std::nullopt;
}

double readDouble(const Json& object, const JsonKey& key, double fallback) {
    return readDoubleOpt(object, key).value_or(fallback);
}

std::optional<QString> readTextOpt(const Json& object, const JsonKey& key) {
    const Json* v = find(object, key);
    return v ? toTextOpt(*v) : std::nullopt;
}

QString readText(const Json& object, const JsonKey& key, const QString& fallback) {
    return readTextOpt(object, key).value_or(fallback);
}

std::optional<bool> readBoolOpt(const Json& object, const JsonKey& key, BoolPolicy policy) {
    const Json* v = find(object, key);
    return v ? toBoolOpt(*v, policy) : std::nullopt;
}

bool readBool(const Json& object, const JsonKey& key, BoolPolicy policy) {
    return readBoolOpt(object, key, policy).value_or(false);
}

std::optional<Json> readObject(const Json& object, const JsonKey& key) {
    const Json* v = find(object, key);
    // The result is a copy, unlike the pointer from find(), so it may outlive `object`.
    return v ? toObject(*v) : std::nullopt;
}

} // namespace JsonReader

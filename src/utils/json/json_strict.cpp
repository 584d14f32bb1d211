/*
 * Reads fields of a fixed-shape envelope without converting between JSON types. Each typed reader
 * gets its value from one lookup that treats null as absent, then checks the type and throws with
 * the key in the message. The int reader builds on the 64-bit one and the date reader on the text
 * one, so they inherit those checks and add their own.
 */
#include "utils/json/json_strict.h"

#include "utils/json/json_format_error.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace JsonStrict {

void requireObject(const Json& value, const std::string& what) {
    if (!value.is_object()) {
        throw JsonFormatError(what + " is not an object");
    }
}

const Json* field(const Json& object, const std::string& key) {
    auto it = object.find(key);
    // On a value that is no object, nlohmann's find() returns end(), so every field seems absent;
    // requireObject() is what tells the two cases apart.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<qint64> int64Field(const Json& object, const std::string& key) {
    const Json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    // Comes before the integer test because unsigned values pass that test too, and one above the
    // signed maximum would wrap when read as qint64.
    if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
        throw JsonFormatError("\"" + key + "\" is out of range");
    }
    // Floating-point numbers fail even when whole: 5.0 throws, and so does the text "5".
    if (!v->is_number_integer()) {
        throw JsonFormatError("\"" + key + "\" is not an integer");
    }
    return v->get<qint64>();
}

std::optional<int> intField(const Json& object, const std::string& key) {
    const std::optional<qint64> wide = int64Field(object, key);
    if (!wide) {
        return std::nullopt;
    }
    if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
        throw JsonFormatError("\"" + key + "\" is out of range");
    }
    return int(*wide);
}

std::optional<bool> boolField(const Json& object, const std::string& key) {
    const Json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throw JsonFormatError("\"" + key + "\" is not a boolean");
    }
    return v->get<bool>();
}

std::optional<QString> textField(const Json& object, const std::string& key) {
    const Json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw JsonFormatError("\"" + key + "\" is not a text");
    }
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<QDateTime> dateTimeField(const Json& object, const std::string& key) {
    const std::optional<QString> text = textField(object, key);
    if (!text) {
        return std::nullopt;
    }
    // Milliseconds may be present or missing. A text without a zone or offset is taken as local
    // time, and an impossible day such as 30 February is invalid and throws below.
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        throw JsonFormatError("\"" + key + "\" is not a date");
    }
    return parsed;
}

} // namespace JsonStrict

/*
 * Reads loosely typed JSON into Qt values, with a default wherever a value does not fit. The keyed
 * readers fetch through valueAt, which turns a missing key or a non-object into one shared null,
 * and pass the result to the value readers, so a missing key and an explicit null end the same
 * way. Numbers inside strings are accepted because integer and decimal fall back on text. The
 * bounded readers add a clamp on top of these rules.
 */
#include "live/live_json.h"

#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <cmath>
#include <limits>

namespace LiveJson {

namespace {

// A static, so that valueAt can return a reference even for a missing key; a temporary would
// dangle.
const Json& nullJson() {
    static const Json null;
    return null;
}

// A double cut towards zero, or none when the 64-bit range cannot hold it (a cast would be undefined).
std::optional<qint64> truncated(double value) {
    // 2^63 is exactly representable; every double below it in magnitude truncates into range.
    constexpr double limit = 9223372036854775808.0;
    // The two ends differ on purpose: -2^63 is itself a valid qint64, while 2^63 is one past the
    // largest.
    if (!std::isfinite(value) || value >= limit || value < -limit) {
        return std::nullopt;
    }
    return qint64(value);
}

} // namespace

const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

const Json* objectAt(const Json& object, std::string_view key) {
    const Json* value = find(object, key);
    return value && value->is_object() ? value : nullptr;
}

const Json& objectOrEmpty(const Json& object, std::string_view key) {
    const Json* value = objectAt(object, key);
    return value ? *value : emptyObject();
}

// The pointer leads into `object`, so it is valid only while the caller keeps that document alive
// and unchanged. The references from valueAt and objectOrEmpty follow the same rule, except for
// their static fallbacks.
const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

qint64 integer(const Json& value) {
    if (value.is_number_integer()) {
        // is_number_integer also holds for unsigned values, and reading 9223372036854775808 as
        // qint64 would wrap to a negative number; it gives 0 instead.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
            return 0;
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        return truncated(value.get<double>()).value_or(0);
    }
    // Text must be a whole number: " 42 " gives 42, but "3.9" gives 0 although the number 3.9
    // gives 3. A boolean arrives as "true" or "false" and gives 0.
    bool ok = false;
    const qint64 parsed = text(value).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

double decimal(const Json& value) {
    double result = 0;
    if (value.is_number()) {
        result = value.get<double>();
    } else {
        bool ok = false;
        result = text(value).trimmed().toDouble(&ok);
        if (!ok) {
            return 0;
        }
    }
    return std::isfinite(result) ? result : 0;
}

QString text(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    // Without this case dump() would turn null into the word "null".
    if (value.is_null()) {
        return QString();
    }
    return QString::fromStdString(value.dump());
}

std::optional<QString> optionalText(const Json& value) {
    QString trimmed = text(value).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<QDateTime> optionalTime(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    QString iso = text(value).trimmed();
    // In "2024-05-01 08:30:00" the blank is at index 10. A bare date has only 10 characters, so
    // the size test also keeps at(10) in range.
    if (iso.size() > 10 && iso.at(10) == u' ') {
        iso[10] = u'T';
    }
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

// [3, "7", 0, -1, "x", 3] gives 3, 7, 3: numeric strings count, unreadable elements become 0 and
// drop out, duplicates stay.
QList<qint64> idList(const Json& value) {
    QList<qint64> ids;
    if (!value.is_array()) {
        return ids;
    }
    for (const Json& element : value) {
        const qint64 id = integer(element);
        if (id > 0) {
            ids.append(id);
        }
    }
    return ids;
}

bool flag(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// The loop lives here because the header only forward-declares the JSON type. `context` carries
// the caller's callable through the plain function pointer and is used only during this call.
void forEachObjectIn(const Json& list, void (*visit)(const Json&, void*), void* context) {
    if (!list.is_array()) {
        return;
    }
    for (const Json& element : list) {
        if (element.is_object()) {
            visit(element, context);
        }
    }
}

const Json& valueAt(const Json& object, std::string_view key) {
    const Json* found = find(object, key);
    return found ? *found : nullJson();
}

qint64 integerAt(const Json& object, std::string_view key) {
    return integer(valueAt(object, key));
}

qint64 remainMsAt(const Json& object, std::string_view key) {
    return std::clamp(integerAt(object, key), -maxRemainMs, maxRemainMs);
}

double decimalAt(const Json& object, std::string_view key) {
    return decimal(valueAt(object, key));
}

QString textAt(const Json& object, std::string_view key) {
    return text(valueAt(object, key));
}

std::optional<QString> optionalTextAt(const Json& object, std::string_view key) {
    return optionalText(valueAt(object, key));
}

std::optional<QDateTime> optionalTimeAt(const Json& object, std::string_view key) {
    return optionalTime(valueAt(object, key));
}

QList<qint64> idListAt(const Json& object, std::string_view key) {
    return idList(valueAt(object, key));
}

bool flagAt(const Json& object, std::string_view key) {
    return flag(valueAt(object, key));
}

// A string's stored bytes go straight to the cut, without first converting the whole text to a
// QString.
QString textAt(const Json& object, std::string_view key, qsizetype maxChars) {
    const Json& value = valueAt(object, key);
    if (value.is_string()) {
        return ShownText::cutUtf8(value.get_ref<const std::string&>(), maxChars);
    }
    return ShownText::cut(text(value), maxChars);
}

// The limit applies before the trim, so blanks around the text count towards maxChars.
std::optional<QString> optionalTextAt(const Json& object, std::string_view key, qsizetype maxChars) {
    QString trimmed = textAt(object, key, maxChars).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// 12.346 becomes 1234.6, rounds to 1235 and gives 12.35; -5 gives 0. The clamp lets -0.0 through
// because it compares equal to 0.0, hence the final addition.
double boundedScore(double score) {
    // Clamped, then to the cent: -0.000001 reads 0, never "-0" (adding 0.0 turns -0.0 into 0.0).
    const double cents =
        std::isfinite(score) ? std::round(std::clamp(score, 0.0, maxScore) * 100) / 100 : 0.0;
    return cents + 0.0;
}

double scoreAt(const Json& object, std::string_view key) {
    return boundedScore(decimalAt(object, key));
}

qint64 levelAt(const Json& object, std::string_view key) {
    return std::clamp<qint64>(integerAt(object, key), 0, maxLevel);
}

// A blank value takes the fallback too, which is returned untrimmed.
QString textOr(const Json& object, std::string_view key, const QString& fallback) {
    return optionalTextAt(object, key).value_or(fallback);
}

} // namespace LiveJson

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

// The reading rules every live model shares. Keys are looked up exactly as written (camelCase), unlike
// JsonReader, which also tries the PascalCase spelling. Nothing here throws: an unreadable value takes the
// rule's default.
namespace LiveJson {

using Json = nlohmann::ordered_json;

// The value under `key` of an object; nullptr when `object` is no object or has no such key.
const Json* find(const Json& object, std::string_view key);

// An integer as it is, another number cut towards zero, anything else through its text as a whole number.
// A number outside the 64-bit range and a non-finite one give 0.
qint64 integer(const Json& value);
// Any number as a double, anything else through its text; a non-finite result gives 0.
double decimal(const Json& value);
// The text form (a number as its decimal text), not trimmed; null gives "".
QString text(const Json& value);
// The text form trimmed; none when empty.
std::optional<QString> optionalText(const Json& value);
// An ISO-8601 date with an optional time (a blank may stand for the T); local time without a zone.
std::optional<QDateTime> optionalTime(const Json& value);
// A list's elements by the integer rule, those above 0 only, in order; not a list: empty.
QList<qint64> idList(const Json& value);
// Only the JSON boolean true.
bool flag(const Json& value);

// Calls `visit` with each object of `list` (nothing when it is no list).
void forEachObjectIn(const Json& list, void (*visit)(const Json&, void*), void* context);
template <typename Visit> void forEachObject(const Json& list, Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    forEachObjectIn(
        list, [](const Json& element, void* context) { (*static_cast<V*>(context))(element); },
        const_cast<std::remove_const_t<V>*>(&visit));
}

// The objects of `list`, each read by `reader`, in order; other elements are skipped, and a value that is
// no list gives none.
template <typename Reader> auto objectList(const Json& list, Reader reader) {
    using Item = std::decay_t<std::invoke_result_t<Reader&, const Json&>>;
    QList<Item> items;
    forEachObject(list, [&](const Json& element) { items.append(reader(element)); });
    return items;
}

// The keyed forms: a missing key reads as null.
qint64 integerAt(const Json& object, std::string_view key);
// A time left in milliseconds, within +-`maxRemainMs`, so adding it to a clock reading cannot overflow.
inline constexpr qint64 maxRemainMs = 366LL * 24 * 3600 * 1000;
qint64 remainMsAt(const Json& object, std::string_view key);
double decimalAt(const Json& object, std::string_view key);
QString textAt(const Json& object, std::string_view key);
std::optional<QString> optionalTextAt(const Json& object, std::string_view key);
std::optional<QDateTime> optionalTimeAt(const Json& object, std::string_view key);
QList<qint64> idListAt(const Json& object, std::string_view key);
bool flagAt(const Json& object, std::string_view key);
// The same two cut on arrival to `maxChars` (ShownText::cutUtf8): names, titles, descriptions and notices
// from outside are never kept longer than a screen can show.
QString textAt(const Json& object, std::string_view key, qsizetype maxChars);
std::optional<QString> optionalTextAt(const Json& object, std::string_view key, qsizetype maxChars);
// The optional text, or `fallback` when there is none.
QString textOr(const Json& object, std::string_view key, const QString& fallback);

// Scores and wealth values (boards, ranks, wealth, PK) are read to the cent within [0, maxScore]: a
// negative, non-finite or absurd value is clamped, so nothing prints 309 digits or "-0".
inline constexpr double maxScore = 1e12;
double scoreAt(const Json& object, std::string_view key);
double boundedScore(double score);
// Wealth levels within [0, maxLevel]: a negative level reads as none (0).
inline constexpr qint64 maxLevel = 999;
qint64 levelAt(const Json& object, std::string_view key);

// The value under `key`; null when missing.
const Json& valueAt(const Json& object, std::string_view key);
// objectList of the value under `key`.
template <typename Reader> auto objectListAt(const Json& object, std::string_view key, Reader reader) {
    return objectList(valueAt(object, key), std::move(reader));
}

// The shared empty object that non-objects read as.
const Json& emptyObject();
// The object under `key`; nullptr when the value is missing or no object.
const Json* objectAt(const Json& object, std::string_view key);
// The same, or the empty object.
const Json& objectOrEmpty(const Json& object, std::string_view key);

} // namespace LiveJson

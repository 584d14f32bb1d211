#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <ranges>
#include <string>
#include <type_traits>

// How generic containers (a REST result, a page of items) write a value of any type T: as JSON for
// toJson, as text for debug output.
namespace JsonValueForm {

using Json = nlohmann::ordered_json;

template <typename T> inline constexpr bool unsupported = false;

template <typename T>
concept HasToJson = requires(const T& v) {
    { v.toJson() } -> std::convertible_to<Json>;
};

template <typename T>
concept HasToString = requires(const T& v) {
    { v.toString() } -> std::convertible_to<QString>;
};

// A list of values other than a text (std::string and QString are ranges too).
template <typename T>
concept ValueList = std::ranges::range<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, QString> &&
                    !std::is_same_v<T, Json> && !std::is_convertible_v<const T&, std::string_view>;

// Maps, lists, texts, numbers and booleans as they are; anything else by its own toJson(), or by its text
// when it has none.
template <typename T> Json toJsonValue(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, QString>) {
        return value.toStdString();
    } else if constexpr (HasToJson<T>) {
        return value.toJson();
    } else if constexpr (std::is_constructible_v<Json, const T&>) {
        return Json(value);
    } else if constexpr (ValueList<T>) {
        Json list = Json::array();
        for (const auto& item : value) {
            list.push_back(toJsonValue(item));
        }
        return list;
    } else if constexpr (HasToString<T>) {
        return value.toString().toStdString();
    } else {
        static_assert(unsupported<T>, "the value has neither a JSON form nor a text form");
    }
}

template <typename T> QString toText(const T& value) {
    if constexpr (std::is_same_v<T, Json>) {
        return QString::fromStdString(value.dump());
    } else if constexpr (std::is_same_v<T, QString>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return QString::number(value);
    } else if constexpr (HasToString<T>) {
        return value.toString();
    } else {
        return QString::fromStdString(toJsonValue(value).dump());
    }
}

} // namespace JsonValueForm

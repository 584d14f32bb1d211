#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>

// Small readers the REST client and its token renewal share for the service's envelopes.
namespace JsonText {

// A JSON value as text: texts as they are, anything else in its JSON form.
inline QString of(const nlohmann::ordered_json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The non-null value of `key`, else of `fallback`.
inline const nlohmann::ordered_json* eitherKey(const nlohmann::ordered_json& object, const char* key,
                                               const char* fallback) {
    if (!object.is_object()) {
        return nullptr;
    }
    for (const char* name : {key, fallback}) {
        auto it = object.find(name);
        if (it != object.end() && !it->is_null()) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace JsonText

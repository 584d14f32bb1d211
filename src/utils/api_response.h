#pragma once

#include "utils/json/json_strict.h"
#include "utils/json/json_value_form.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// What every ApiResponse<T> shares, whatever its result type: the extras helpers and the session verdicts.
class ApiResponseCommon {
public:
    using Json = nlohmann::ordered_json;

    // Extras only from a map: an object is taken as it is; JSON text, a list, a number or nothing give none.
    static std::optional<Json> parseExtrasMap(const Json& raw);

    // A map built in code may have keys of any type; they become their text.
    template <typename Map>
    requires(!std::is_same_v<Map, Json> && requires {
        typename Map::key_type;
        typename Map::mapped_type;
    }) static std::optional<Json> parseExtrasMap(const Map& raw) {
        Json map = Json::object();
        for (const auto& [key, value] : raw) {
            map[keyText(key)] = JsonValueForm::toJsonValue(value);
        }
        return map;
    }

    // True when the extras (else the raw extras, read as by parseExtrasMap) carry "errorCode" (else
    // "ErrorCode") equal to "LoginSessionReplaced".
    static bool isLoginSessionReplaced(const std::optional<Json>& extras, const Json& rawExtras = Json());
    // The same test for "LoginSessionExpired".
    static bool isLoginSessionExpired(const Json& rawExtras);

protected:
    static QDateTime now();
    static QString timeText(const QDateTime& time);
    static bool hasErrorCode(const std::optional<Json>& extras, const char* code);

private:
    template <typename K> static std::string keyText(const K& key) {
        if constexpr (std::is_same_v<K, QString>) {
            return key.toStdString();
        } else if constexpr (std::is_convertible_v<const K&, std::string_view>) {
            return std::string(std::string_view(key));
        } else {
            const Json form = JsonValueForm::toJsonValue(key);
            return form.is_string() ? form.get<std::string>() : form.dump();
        }
    }
};

// The result of one REST call: the service's answer, or a failure the REST client made itself (transport
// error, unusable session). Failures are values; nothing at the REST boundary throws.
template <typename T = nlohmann::ordered_json> class ApiResponse : public ApiResponseCommon {
public:
    qint64 code = 0;
    QString message;
    std::optional<T> result;
    std::optional<Json> extras;
    bool success = false;
    QDateTime time;

    // Reads the service's envelope. `mapper` turns the JSON of "result" into T. A field of the wrong type
    // throws JsonFormatError, as does an exception of the mapper.
    template <typename Mapper>
    requires std::convertible_to<std::invoke_result_t<Mapper&, const Json&>, T>
    static ApiResponse fromJson(const Json& json, Mapper&& mapper) {
        JsonStrict::requireObject(json, "the response");
        ApiResponse r;
        r.code = JsonStrict::int64Field(json, "code").value_or(0);
        r.message = JsonStrict::textField(json, "message").value_or(QString());
        if (const Json* raw = JsonStrict::field(json, "result")) {
            r.result.emplace(mapper(*raw));
        }
        const Json* rawExtras = JsonStrict::field(json, "extras");
        if (!rawExtras) {
            rawExtras = JsonStrict::field(json, "Extras");
        }
        r.extras = rawExtras ? parseExtrasMap(*rawExtras) : std::nullopt;
        r.success = JsonStrict::boolField(json, "success").value_or(false);
        r.time = JsonStrict::dateTimeField(json, "time").value_or(now());
        return r;
    }

    // The result JSON kept as it is.
    static ApiResponse fromJson(const Json& json) requires std::is_same_v<T, Json> {
        return fromJson(json, [](const Json& v) { return v; });
    }

    static ApiResponse error(const QString& message) { return made(-1, message, std::nullopt); }

    // What to show when the answer did not do what was asked: a refusal's own message, else `fallback` (the
    // message of a success that carried a useless result says nothing of the failure).
    QString failureText(const QString& fallback) const {
        return success || message.isEmpty() ? fallback : message;
    }

    static ApiResponse networkError() { return made(-2, QStringLiteral("network_error"), std::nullopt); }

    static ApiResponse unauthorized(const std::optional<QString>& message = std::nullopt,
                                    std::optional<Json> extras = std::nullopt) {
        return made(401, message.value_or(QStringLiteral("登录已过期，请重新登录")), std::move(extras));
    }

    Json toJson() const {
        Json json = Json::object();
        json["code"] = code;
        json["message"] = message.toStdString();
        json["success"] = success;
        json["time"] = timeText(time).toStdString();
        json["extras"] = extras ? *extras : Json();
        json["result"] = result ? JsonValueForm::toJsonValue(*result) : Json();
        return json;
    }

    QString toString() const {
        return QStringLiteral(
                   "ApiResponse(code: %1, success: %2, message: %3, result: %4, extras: %5, time: %6)")
            .arg(QString::number(code), success ? QStringLiteral("true") : QStringLiteral("false"), message,
                 result ? JsonValueForm::toText(*result) : QStringLiteral("null"),
                 extras ? QString::fromStdString(extras->dump()) : QStringLiteral("null"), timeText(time));
    }

private:
    static ApiResponse made(qint64 code, const QString& message, std::optional<Json> extras) {
        ApiResponse r;
        r.code = code;
        r.message = message;
        r.extras = std::move(extras);
        r.success = false;
        r.time = now();
        return r;
    }
};

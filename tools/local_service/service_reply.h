#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace localsvc {

// What an endpoint answers: an HTTP status and a JSON body (none for an empty body). Bodies normally take the
// service's result shape {"code", "message", "result", "success", "time"}.
struct ServiceReply {
    int httpStatus = 200;
    std::optional<nlohmann::ordered_json> body;

    // HTTP 200, code 200, success true.
    static ServiceReply ok(nlohmann::ordered_json result = nullptr,
                           const QString& message = QStringLiteral("success"));
    // A refusal in the result shape: the given code and message, success false, no result.
    static ServiceReply failure(qint64 code, const QString& message, int httpStatus = 200);
    // Any status with any body, for replies that break the shape on purpose.
    static ServiceReply raw(int httpStatus, std::optional<nlohmann::ordered_json> body = std::nullopt);

    // HTTP 401 and code 401 without a session verdict: no usable token, or a refused renewal.
    static ServiceReply unauthorized(const QString& message = QStringLiteral("登录已过期，请重新登录"));
    // HTTP 401 and code 401 with the verdict in "extras": {"errorCode": "LoginSessionExpired"}.
    static ServiceReply loginSessionExpired();
    // The same with {"errorCode": "LoginSessionReplaced"}: the user signed in on another device.
    static ServiceReply loginSessionReplaced();
    // HTTP 200, code 503, success false, no result, and a message with "繁忙", which clients take for a
    // passing failure.
    static ServiceReply busy();

    // The result shape itself; "time" is the current time as ISO-8601 text in UTC; "extras" follows
    // "time" when given.
    static nlohmann::ordered_json resultShape(qint64 code, const QString& message,
                                              nlohmann::ordered_json result, bool success,
                                              std::optional<nlohmann::ordered_json> extras = std::nullopt);
};

} // namespace localsvc

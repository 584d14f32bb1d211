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

    // The result shape itself; "time" is the current time as ISO-8601 text in UTC.
    static nlohmann::ordered_json resultShape(qint64 code, const QString& message,
                                              nlohmann::ordered_json result, bool success);
};

} // namespace localsvc

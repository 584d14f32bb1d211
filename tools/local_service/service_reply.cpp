/*
 * Builds the replies that endpoints return, all but raw() passing through resultShape() for the
 * common JSON layout. The HTTP status and the code inside the body are set separately, so a
 * refusal can travel under HTTP 200 and still carry its own code.
 */
#include "local_service/service_reply.h"

#include <QDateTime>

namespace localsvc {

ServiceReply ServiceReply::ok(nlohmann::ordered_json result, const QString& message) {
    return {200, resultShape(200, message, std::move(result), true)};
}

ServiceReply ServiceReply::failure(qint64 code, const QString& message, int httpStatus) {
    // The nullptr becomes a JSON null, so a refusal still has its "result" key.
    return {httpStatus, resultShape(code, message, nullptr, false)};
}

ServiceReply ServiceReply::raw(int httpStatus, std::optional<nlohmann::ordered_json> body) {
    return {httpStatus, std::move(body)};
}

ServiceReply ServiceReply::unauthorized(const QString& message) {
    return {401, resultShape(401, message, nullptr, false)};
}

ServiceReply ServiceReply::loginSessionExpired() {
    return {401, resultShape(401, QStringLiteral("登录已过期，请重新登录"), nullptr, false,
                             nlohmann::ordered_json{{"errorCode", "LoginSessionExpired"}})};
}

ServiceReply ServiceReply::loginSessionReplaced() {
    return {401, resultShape(401, QStringLiteral("您的账号已在其他设备登录，请重新登录"), nullptr, false,
                             nlohmann::ordered_json{{"errorCode", "LoginSessionReplaced"}})};
}

ServiceReply ServiceReply::busy() {
    // Leaves the HTTP status at failure()'s default of 200, so the 503 shows only in the body.
    return failure(503, QStringLiteral("系统繁忙，请稍后重试"));
}

nlohmann::ordered_json ServiceReply::resultShape(qint64 code, const QString& message,
                                                 nlohmann::ordered_json result, bool success,
                                                 std::optional<nlohmann::ordered_json> extras) {
    // An ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the text sent.
    nlohmann::ordered_json shape;
    shape["code"] = code;
    shape["message"] = message.toStdString();
    shape["result"] = std::move(result);
    shape["success"] = success;
    shape["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    // Without extras the key is absent rather than null.
    if (extras) {
        shape["extras"] = std::move(*extras);
    }
    return shape;
}

} // namespace localsvc

#include "local_service/service_reply.h"

#include <QDateTime>

namespace localsvc {

ServiceReply ServiceReply::ok(nlohmann::ordered_json result, const QString& message) {
    return {200, resultShape(200, message, std::move(result), true)};
}

ServiceReply ServiceReply::failure(qint64 code, const QString& message, int httpStatus) {
    return {httpStatus, resultShape(code, message, nullptr, false)};
}

ServiceReply ServiceReply::raw(int httpStatus, std::optional<nlohmann::ordered_json> body) {
    return {httpStatus, std::move(body)};
}

nlohmann::ordered_json ServiceReply::resultShape(qint64 code, const QString& message,
                                                 nlohmann::ordered_json result, bool success) {
    nlohmann::ordered_json shape;
    shape["code"] = code;
    shape["message"] = message.toStdString();
    shape["result"] = std::move(result);
    shape["success"] = success;
    shape["time"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    return shape;
}

} // namespace localsvc

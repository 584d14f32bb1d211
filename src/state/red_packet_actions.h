#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// What the red packet pages ask of the service, so they need no repository header. Each call is the one
// request the red packet repository makes; results are the service's maps as sent.
namespace RedPacketActions {

using Json = nlohmann::ordered_json;

QCoro::Task<ApiResponse<Json>> create(Json body);
QCoro::Task<ApiResponse<Json>> grab(qint64 packetId);
QCoro::Task<ApiResponse<Json>> detail(qint64 packetId);

} // namespace RedPacketActions

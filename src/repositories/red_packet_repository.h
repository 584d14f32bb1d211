#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <nlohmann/json.hpp>

// The red-packet endpoints the conversation uses.
class RedPacketRepository {
public:
    using Json = nlohmann::ordered_json;

    // Ties a sent packet to the message that carries it; `createTime` goes as UTC ISO-8601 text.
    QCoro::Task<ApiResponse<Json>> bindMessage(qint64 packetId, qint64 messageId, QDateTime createTime) const;

    // The claim, the packet with its claims, and a new packet. Each result is the reply's map, or an empty
    // map when the service sent something else.
    QCoro::Task<ApiResponse<Json>> grab(qint64 packetId) const;
    QCoro::Task<ApiResponse<Json>> detail(qint64 packetId) const;
    QCoro::Task<ApiResponse<Json>> create(Json body) const;
};

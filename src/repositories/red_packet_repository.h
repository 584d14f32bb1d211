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
};

#pragma once

#include "call/rtc_token_api.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

// The service's room-token endpoint. Stateless: one request, its ApiResponse; it never throws, retries or
// logs.
class RtcTokenRepository {
public:
    // The service's path, as its contract names it.
    static constexpr const char* tokenPath = "/zego/token";

    // A token bound to `roomId` when it is not empty, else a room-less one.
    static QCoro::Task<ApiResponse<RtcTokenResult>> issueToken(QString roomId);
};

/*
 * Asks the service for a room token, leaving the room id out of the body rather than sending an
 * empty one.
 */
#include "repositories/rtc_token_repository.h"

#include "session/http_util.h"

QCoro::Task<ApiResponse<RtcTokenResult>> RtcTokenRepository::issueToken(QString roomId) {
    HttpUtil::Json body = HttpUtil::Json::object();
    if (!roomId.isEmpty()) {
        body["roomId"] = roomId.toStdString();
    }
    return HttpUtil::post(QString::fromLatin1(tokenPath), std::move(body), &RtcTokenResult::fromJson);
}

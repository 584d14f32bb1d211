#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>

// A room token as the service issued it.
struct RtcTokenResult {
    qint64 appId = 0;
    QString token;
    qint64 expireIn = 0; // seconds of lifetime left
    QString userId;      // the RTC user id the token was issued for

    // Each field under its camelCase key, else its PascalCase one; anything but an object reads as empty.
    static RtcTokenResult fromJson(const nlohmann::ordered_json& json);
};

// The room tokens the calls log in and renew with. The request itself is the REST repository's; the
// composition root hands it in, since this layer sits below the repositories.
class RtcTokenApi {
public:
    // Asks the service for a token for `roomId` (the empty text: a room-less one).
    using Request = std::function<QCoro::Task<ApiResponse<RtcTokenResult>>(QString roomId)>;

    // Once per process, before the first call; until then every issue fails.
    static void setRequest(Request request);

    // A token bound to `roomId` when one is given and not empty, else a room-less one. Records the expiry
    // with RtcTokenRenewer under the room id (the empty text for none). Fails with the service's message, or
    // "获取通话 Token 失败" when it gave none or a success carried no token.
    static QCoro::Task<RtcTokenResult> issueToken(std::optional<QString> roomId = std::nullopt);
};

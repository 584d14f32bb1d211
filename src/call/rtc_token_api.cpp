/*
 * Requests a room token over HTTP and hands it on only when it can be used. The JSON reply is read
 * leniently into a result, issueToken() then turns a refusal or an empty token into an exception,
 * and a good token's lifetime is recorded with the renewer before the caller sees it.
 */
#include "call/rtc_token_api.h"

#include "call/hub_json.h"
#include "call/rtc_token_renewer.h"
#include "session/http_util.h"
#include "utils/json/json_reader.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kTokenFailure = QStringLiteral("获取通话 Token 失败");

using HubJson::integerOf;
using HubJson::textOf;

} // namespace

RtcTokenResult RtcTokenResult::fromJson(const Json& json) {
    RtcTokenResult r;
    if (!json.is_object()) {
        // Not an error here: the empty token left in the result makes issueToken() fail.
        return r;
    }
    r.appId = integerOf(json, "appId");
    r.token = textOf(json, "token");
    r.expireIn = integerOf(json, "expireIn");
    r.userId = textOf(json, "userId");
    return r;
}

QCoro::Task<RtcTokenResult> RtcTokenApi::issueToken(std::optional<QString> roomId) {
    const QString room = roomId.value_or(QString());
    Json body = Json::object();
    if (!room.isEmpty()) {
        body["roomId"] = room.toStdString();
    }
    QCoro::Task<ApiResponse<RtcTokenResult>> posting =
        HttpUtil::post(QString::fromLatin1(tokenPath), std::move(body), &RtcTokenResult::fromJson);
    const ApiResponse<RtcTokenResult> response = co_await std::move(posting);
    if (!response.success) {
        // A message of nothing but spaces counts as none, so the user gets the fallback text.
        const QString message = response.message.trimmed().isEmpty() ? kTokenFailure : response.message;
        throw std::runtime_error(message.toStdString());
    }
    // A success without a result, or without a token, would have the engine log in or renew with nothing;
    // its message ("success") is no reason to show either.
    if (!response.result || response.result->token.isEmpty()) {
        throw std::runtime_error(kTokenFailure.toStdString());
    }
    // Runs after both checks, so a failed request leaves the expiry recorded for this room as it
    // was.
    RtcTokenRenewer::markIssued(room, *response.result);
    co_return *response.result;
}

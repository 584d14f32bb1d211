/*
 * Posts the stored user's answer to a friend request and interprets the loosely typed result.
 * handleFriend hands the service's JSON on as it came, and resultIsTrue can turn it into a yes or
 * no.
 */
#include "repositories/friend_request_repository.h"

#include "session/http_util.h"
#include "session/storage_provider.h"

QCoro::Task<ApiResponse<FriendRequestRepository::Json>>
FriendRequestRepository::handleFriend(qint64 friendId, int status) const {
    const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
    // A stored user with id 0 is treated like none.
    if (!user || user->id == 0) {
        ApiResponse<Json> refused;
        refused.code = 401;
        refused.success = false;
        co_return refused;
    }
    Json body{{"playerId", user->id}, {"friendId", friendId}, {"status", status}};
    QCoro::Task<ApiResponse<Json>> posting =
        HttpUtil::post(QStringLiteral("/chat/handle-friend"), std::move(body), &HttpUtil::keepJson);
    co_return co_await std::move(posting);
}

bool FriendRequestRepository::resultIsTrue(const std::optional<Json>& result) {
    if (!result) {
        return false;
    }
    if (result->is_boolean()) {
        return result->get<bool>();
    }
    // Other types count as false, so the number 1 is not a yes.
    return result->is_string() &&
           QString::fromStdString(result->get<std::string>()).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

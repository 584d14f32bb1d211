#include "repositories/chat_repository.h"

#include "repositories/repository_mappers.h"
#include "utils/http_util.h"
#include "utils/json/json_format_error.h"

namespace {

using Json = nlohmann::ordered_json;

QList<ChatRoom> roomList(const Json& value) {
    QList<ChatRoom> rooms;
    if (!value.is_array()) {
        return rooms;
    }
    for (const Json& entry : value) {
        if (entry.is_object()) {
            rooms.append(ChatRoom::fromJson(entry));
        }
    }
    return rooms;
}

PlayerinfoModel playerInfo(const Json& value) {
    if (!value.is_object()) {
        throw JsonFormatError("the user is not a map");
    }
    return PlayerinfoModel::fromJson(value);
}

HttpUtil::PostOptions pageOf(int pageSize) {
    HttpUtil::PostOptions options;
    options.page = {pageSize, QStringLiteral("[ChatRepository]")};
    return options;
}

Json pair(qint64 playerId, qint64 friendId) {
    return Json{{"playerId", playerId}, {"friendId", friendId}};
}

} // namespace

QCoro::Task<ApiResponse<QList<ChatRoom>>> ChatRepository::fetchChatRooms() const {
    return HttpUtil::get(QStringLiteral("/chat/chat-room"), &roomList);
}

QCoro::Task<ApiResponse<PlayerinfoModel>> ChatRepository::fetchPlayerInfo(qint64 playerId) const {
    return HttpUtil::get(QStringLiteral("/players/info/") + QString::number(playerId), &playerInfo);
}

QCoro::Task<ApiResponse<Json>> ChatRepository::fetchFriendsPage(QString account, int page,
                                                                int pageSize) const {
    Json body{{"page", page}, {"pageSize", pageSize}, {"account", account.toStdString()}};
    return HttpUtil::post(QStringLiteral("/chat/my-friends"), std::move(body), &RepositoryMappers::object,
                          pageOf(pageSize));
}

QCoro::Task<ApiResponse<Json>> ChatRepository::fetchFriendRequestsPage(int page, int pageSize) const {
    Json body{{"page", page}, {"pageSize", pageSize}};
    return HttpUtil::post(QStringLiteral("/chat/friend-requests"), std::move(body),
                          &RepositoryMappers::object, pageOf(pageSize));
}

QCoro::Task<ApiResponse<Json>> ChatRepository::fetchDirectContactNickName(qint64 friendId,
                                                                          qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/chat/me-friend-nickname"), pair(playerId, friendId),
                          &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<bool>> ChatRepository::updateDirectContactNickName(qint64 friendId, QString nickName,
                                                                           qint64 playerId) const {
    Json body = pair(playerId, friendId);
    body["nickName"] = nickName.toStdString();
    return HttpUtil::post(QStringLiteral("/chat/update-nickname"), std::move(body),
                          &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<bool>> ChatRepository::updateDirectPin(qint64 friendId, bool pin,
                                                               qint64 playerId) const {
    Json body = pair(playerId, friendId);
    body["pin"] = pin;
    return HttpUtil::post(QStringLiteral("/chat/update-pin"), std::move(body),
                          &RepositoryMappers::strictTrue);
}

QCoro::Task<ApiResponse<Json>> ChatRepository::setMessageStatus(int sceneType, qint64 targetId) const {
    Json body{{"sceneType", sceneType}, {"targetId", targetId}, {"senderId", 0}};
    return HttpUtil::post(QStringLiteral("/chat/set-message-status"), std::move(body),
                          &RepositoryMappers::object);
}

QCoro::Task<ApiResponse<qint64>> ChatRepository::cleanFriendMessages(qint64 friendId, qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/chat/clean-friend-message"), pair(playerId, friendId),
                          &RepositoryMappers::clearRevision);
}

QCoro::Task<ApiResponse<qint64>> ChatRepository::deleteFriend(qint64 friendId, qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/chat/delete-friend"), pair(playerId, friendId),
                          &RepositoryMappers::clearRevision);
}

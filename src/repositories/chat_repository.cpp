/*
 * Sends the requests for the room list, player details, friends, nicknames, pins, message status
 * and clears. Most methods build a small body and return HttpUtil's task with a mapper that turns
 * the result into the declared type. The room list takes a longer way: its array is moved out of
 * the reply in the worker callback, then turned into rooms in slices, with a turn of the event
 * loop between them so that a long list does not hold the thread.
 */
#include "repositories/chat_repository.h"

#include "repositories/repository_mappers.h"
#include "session/http_util.h"
#include "utils/async/event_loop_turn.h"
#include "utils/json/json_format_error.h"

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Uses nothing of the repository, so the coroutine may outlive the object that started it.
QCoro::Task<ApiResponse<QList<ChatRoom>>> fetchRooms() {
    auto list = std::make_shared<Json>(); // written by the worker before the reply is handed back
    HttpUtil::PostOptions options;
    // Accepts a bare array or a map with the array under "result". For {"result": [a, b]} the list
    // takes a and b and the reply goes on as {"result": []}. Any other shape leaves the list null,
    // which is later read as no rooms.
    options.readOnWorker = [list](Json& reply) {
        Json* rooms = &reply;
        if (reply.is_object()) {
            const auto result = reply.find("result");
            rooms = result == reply.end() ? nullptr : &*result;
        }
        // Moving avoids a copy of the whole array. A moved-from nlohmann value is null, so an
        // empty array is put back: the result test after the await tells a null result from a
        // present one.
        if (rooms && rooms->is_array()) {
            *list = std::move(*rooms);
            *rooms = Json::array();
        }
    };
    QCoro::Task<ApiResponse<Json>> fetching =
        HttpUtil::get(QStringLiteral("/chat/chat-room"), &HttpUtil::keepJson, std::move(options));
    const ApiResponse<Json> raw = co_await std::move(fetching);
    // Starts as an error without rooms, then takes over the reply's own fields, `success`
    // included, so a failed reply reaches the caller with its code and message.
    ApiResponse<QList<ChatRoom>> out = ApiResponse<QList<ChatRoom>>::error(raw.message);
    out.code = raw.code;
    out.success = raw.success;
    out.extras = raw.extras;
    out.time = raw.time;
    if (!raw.result || raw.result->is_null()) {
        co_return out;
    }
    // One entry that ChatRoom::fromJson rejects by throwing fails the whole list: the rooms read
    // so far are discarded and the caller gets an error response instead of an exception.
    try {
        QCoro::Task<QList<ChatRoom>> reading = ChatRepository::readRoomList(std::move(list));
        out.result = co_await std::move(reading);
    } catch (const std::exception& e) {
        co_return ApiResponse<QList<ChatRoom>>::error(HttpUtil::mappingFailure(QString::fromUtf8(e.what())));
    }
    co_return out;
}

// Raises on a result that is not a map, rather than passing it on to the model.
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

// Takes the player first, while the public methods take the friend first. Both are qint64, so the
// compiler will not notice swapped arguments.
Json pair(qint64 playerId, qint64 friendId) {
    return Json{{"playerId", playerId}, {"friendId", friendId}};
}

} // namespace

QCoro::Task<ApiResponse<QList<ChatRoom>>> ChatRepository::fetchChatRooms() const {
    return fetchRooms();
}

// Holds the array through a shared pointer taken by value, so it stays alive across the
// suspensions below. The array is used up: its entries are null afterwards.
QCoro::Task<QList<ChatRoom>> ChatRepository::readRoomList(std::shared_ptr<Json> list) {
    QList<ChatRoom> rooms;
    if (!list || !list->is_array()) {
        co_return rooms;
    }
    rooms.reserve(qsizetype(list->size()));
    qsizetype read = 0;
    for (Json& entry : *list) {
        // Entries that are not maps are skipped without an error, so the result can be shorter
        // than the array, but they still count towards the slice.
        if (entry.is_object()) {
            rooms.append(ChatRoom::fromJson(entry));
        }
        // Frees each entry once it is read, so the JSON shrinks as the rooms grow and its release
        // is spread over the slices too.
        entry = Json();
        // With a slice of 20, for example, 45 entries would give way after the 20th and the 40th,
        // and the last 5 would run straight to the end.
        if (++read % roomsPerSlice == 0) {
            QCoro::Task<> turning = nextEventLoopTurn();
            co_await std::move(turning);
        }
    }
    co_return rooms;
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
    // The shared pair is extended with the one changed field, giving for example {"playerId": 1,
    // "friendId": 2, "nickName": "Bo"}.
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
    // `senderId` is sent as 0 whatever the scene or target; callers have no way to set it.
    Json body{{"sceneType", sceneType}, {"targetId", targetId}, {"senderId", 0}};
    return HttpUtil::post(QStringLiteral("/chat/set-message-status"), std::move(body),
                          &RepositoryMappers::object);
}

// The result is a number read by the same mapper as for `deleteFriend`, not a flag as in the
// nickname and pin updates.
QCoro::Task<ApiResponse<qint64>> ChatRepository::cleanFriendMessages(qint64 friendId, qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/chat/clean-friend-message"), pair(playerId, friendId),
                          &RepositoryMappers::clearRevision);
}

QCoro::Task<ApiResponse<qint64>> ChatRepository::deleteFriend(qint64 friendId, qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/chat/delete-friend"), pair(playerId, friendId),
                          &RepositoryMappers::clearRevision);
}

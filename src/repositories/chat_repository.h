#pragma once

#include "models/chat_room.h"
#include "models/playerinfo_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

// The chat endpoints: the room list, one user's profile, friends, friend requests, contact remarks, the
// direct pin, read status, clearing a direct chat, deleting a friend and link previews. Stateless: every
// operation is one request and returns its ApiResponse; it never throws, retries or logs. A boolean result is
// true only for the boolean true, so callers check both `success` and the result.
class ChatRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr ChatRepository() = default;

    // A result that is not a list gives no rooms; entries that are not maps are skipped.
    QCoro::Task<ApiResponse<QList<ChatRoom>>> fetchChatRooms() const;
    // The room list is not paged and a user may really have 100,000 rooms: its JSON is taken out of the reply
    // on the worker that read it, then read here roomsPerSlice rooms at a time with one turn of the event
    // loop between slices, each room's JSON freed once read. Throws what ChatRoom::fromJson throws.
    static constexpr qsizetype roomsPerSlice = 1000;
    static QCoro::Task<QList<ChatRoom>> readRoomList(std::shared_ptr<Json> list);
    QCoro::Task<ApiResponse<PlayerinfoModel>> fetchPlayerInfo(qint64 playerId) const;
    // One page of friends (a paged list of users); `account` is the search text, empty for all.
    QCoro::Task<ApiResponse<Json>> fetchFriendsPage(QString account, int page, int pageSize) const;
    QCoro::Task<ApiResponse<Json>> fetchFriendRequestsPage(int page, int pageSize) const;
    // The remark the user gave that friend, as the service sends it.
    QCoro::Task<ApiResponse<Json>> fetchDirectContactNickName(qint64 friendId, qint64 playerId) const;
    QCoro::Task<ApiResponse<bool>> updateDirectContactNickName(qint64 friendId, QString nickName,
                                                               qint64 playerId) const;
    QCoro::Task<ApiResponse<bool>> updateDirectPin(qint64 friendId, bool pin, qint64 playerId) const;
    // `sceneType` 2 direct, 3 group: tells the service the user looks at that room (its messages read).
    QCoro::Task<ApiResponse<Json>> setMessageStatus(int sceneType, qint64 targetId) const;
    // Both give the direct room's new message-clearing revision.
    QCoro::Task<ApiResponse<qint64>> cleanFriendMessages(qint64 friendId, qint64 playerId) const;
    QCoro::Task<ApiResponse<qint64>> deleteFriend(qint64 friendId, qint64 playerId) const;

    // "/Chat/link-preview?url=" and the address encoded as a query component; "&refresh=true" when forced.
    static QString linkPreviewPath(const QString& address, bool refresh);
    // The preview card of a web address as the service sends it; `refresh` asks it not to use its cache.
    QCoro::Task<ApiResponse<Json>> fetchLinkPreview(QString address, bool refresh) const;
};

#pragma once

#include "models/avatar_media_model.h"
#include "models/playerinfo_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class SignalRProvider;

// What the signed-in user's own pages and the profile pages ask of the service and the hub, so those pages
// need no repository or hub header. Each request is the one the profile or chat repository makes.
namespace ProfileActions {

using Json = nlohmann::ordered_json;

// The user's own account.
QCoro::Task<ApiResponse<Json>> updateInfo(QString nickname, QString email, QString signature, QString introduction);
QCoro::Task<ApiResponse<Json>> updateAvatar(AvatarMediaModel avatarMedia);
QCoro::Task<ApiResponse<Json>> updatePassword(QString oldPassword, QString newPassword, QString confirmPassword);
QCoro::Task<ApiResponse<bool>> updateAutoAcceptFriend(bool enabled);

// Other users. `playerId` 0 reads the signed-in user.
QCoro::Task<ApiResponse<PlayerinfoModel>> fetchPlayerInfo(qint64 playerId);
QCoro::Task<ApiResponse<Json>> fetchFriendActionPolicy(qint64 targetPlayerId, qint64 groupId);
QCoro::Task<ApiResponse<Json>> fetchDirectContactNickName(qint64 friendId, qint64 playerId);
QCoro::Task<ApiResponse<Json>> fetchInvitePlayersPage(int page, int pageSize, QString account);
QCoro::Task<ApiResponse<Json>> addFriend(qint64 friendId, std::optional<qint64> groupId);
// The clear revision of the deleted friendship as the result.
QCoro::Task<ApiResponse<qint64>> deleteFriend(qint64 friendId, qint64 playerId);
// Tells the friend's devices over the hub, without waiting; nothing while there is no hub. A failure is
// logged under `tag`.
void announceFriendDeleted(SignalRProvider* hub, qint64 friendId, qint64 messageClearRev, const QString& tag);

} // namespace ProfileActions

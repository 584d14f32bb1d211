#pragma once

#include "models/avatar_media_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// The user endpoints of profiles and the account pages: friend actions on another user, the user search,
// and the signed-in user's own record, avatar, password and friend-request policy. Stateless; every call
// is one request and returns its ApiResponse without throwing. The acting user is the session's, so no
// call names him.
class ProfileRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr ProfileRepository() = default;

    // A map result as it is; anything else is a mapping failure.
    QCoro::Task<ApiResponse<Json>> fetchFriendActionPolicy(qint64 targetPlayerId, qint64 groupId) const;
    // The result as the service sends it.
    // With a group id when asked from a group's member profile; without, the body holds "friendId" only.
    QCoro::Task<ApiResponse<Json>> addFriend(qint64 friendId, std::optional<qint64> groupId) const;
    // Reports another user; `content` as typed (the service takes up to 500 characters).
    QCoro::Task<ApiResponse<Json>> submitComplaint(qint64 targetPlayerId, QString content) const;
    // One page of users whose account or nickname holds `account` (trimmed).
    QCoro::Task<ApiResponse<Json>> fetchInvitePlayersPage(int page, int pageSize, QString account) const;

    QCoro::Task<ApiResponse<Json>> updateInfo(QString nickname, QString email, QString signature,
                                              QString introduction) const;
    QCoro::Task<ApiResponse<Json>> updateAvatar(AvatarMediaModel avatarMedia) const;
    QCoro::Task<ApiResponse<Json>> updatePassword(QString oldPassword, QString newPassword,
                                                  QString confirmPassword) const;
    // The result read as a boolean: a boolean as it is, a text reading "true" in any case; else false.
    QCoro::Task<ApiResponse<bool>> updateAutoAcceptFriend(bool enabled) const;
};

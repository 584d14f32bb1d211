/*
 * Builds a JSON body for each user endpoint and hands it to HttpUtil with a mapper that decides
 * what the caller gets. Only the friend policy must be a map and only the auto-accept answer
 * becomes a boolean; the other calls pass the result on unread. The methods are not coroutines
 * themselves: they return HttpUtil's task, with the body moved into it. Text a user types is
 * trimmed first, save the complaint's content.
 */
#include "repositories/profile_repository.h"

#include "repositories/repository_mappers.h"
#include "session/http_util.h"

QCoro::Task<ApiResponse<ProfileRepository::Json>>
ProfileRepository::fetchFriendActionPolicy(qint64 targetPlayerId, qint64 groupId) const {
    Json body{{"targetPlayerId", targetPlayerId}, {"groupId", groupId}};
    return HttpUtil::post(QStringLiteral("/Chat/friend-action-policy"), std::move(body),
                          &RepositoryMappers::object);
}

QCoro::Task<ApiResponse<ProfileRepository::Json>> ProfileRepository::addFriend(
    qint64 friendId, std::optional<qint64> groupId) const {
    // nlohmann reads a brace list of pairs that start with a string as a map, so friend 7 gives
    // {"friendId":7}; the outer braces are what makes a single pair a map and not a list.
    Json body{{"friendId", friendId}};
    if (groupId) {
        body["groupId"] = *groupId;
    }
    return HttpUtil::post(QStringLiteral("/Chat/add-friend"), std::move(body), &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<ProfileRepository::Json>> ProfileRepository::submitComplaint(qint64 targetPlayerId,
                                                                                     QString content) const {
    Json body{{"targetPlayerId", targetPlayerId}, {"content", content.toStdString()}};
    return HttpUtil::post(QStringLiteral("/players/submit-complaint"), std::move(body), &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<ProfileRepository::Json>>
ProfileRepository::fetchInvitePlayersPage(int page, int pageSize, QString account) const {
    Json body{{"page", page}, {"pageSize", pageSize}, {"account", account.trimmed().toStdString()}};
    HttpUtil::PostOptions options;
    // The size goes to the service in the body and to HttpUtil here, so both must come from the
    // same pageSize; the label names this repository.
    options.page = {pageSize, QStringLiteral("[ProfileRepository]")};
    return HttpUtil::post(QStringLiteral("/Chat/invite-players"), std::move(body), &HttpUtil::keepJson,
                          std::move(options));
}

QCoro::Task<ApiResponse<ProfileRepository::Json>>
ProfileRepository::updateInfo(QString nickname, QString email, QString signature, QString introduction) const {
    // All four fields are sent on each call, so a field the user left alone must be passed with
    // its present value; a blank one goes out as empty text.
    Json body{{"nickname", nickname.trimmed().toStdString()},
              {"email", email.trimmed().toStdString()},
              {"signature", signature.trimmed().toStdString()},
              {"introduction", introduction.trimmed().toStdString()}};
    return HttpUtil::post(QStringLiteral("/players/update-info"), std::move(body), &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<ProfileRepository::Json>> ProfileRepository::updateAvatar(AvatarMediaModel avatarMedia) const {
    Json body{{"avatarMedia", avatarMedia.toJson()}};
    return HttpUtil::post(QStringLiteral("/players/update-avatar"), std::move(body), &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<ProfileRepository::Json>>
ProfileRepository::updatePassword(QString oldPassword, QString newPassword, QString confirmPassword) const {
    Json body{{"oldPassword", oldPassword.trimmed().toStdString()},
              {"newPassword", newPassword.trimmed().toStdString()},
              {"confirmPassword", confirmPassword.trimmed().toStdString()}};
    return HttpUtil::post(QStringLiteral("/players/update-passwd"), std::move(body), &HttpUtil::keepJson);
}

QCoro::Task<ApiResponse<bool>> ProfileRepository::updateAutoAcceptFriend(bool enabled) const {
    Json body{{"enabled", enabled}};
    return HttpUtil::post(QStringLiteral("/players/update-auto-accept-friend"), std::move(body),
                          &RepositoryMappers::booleanOrTrueText);
}

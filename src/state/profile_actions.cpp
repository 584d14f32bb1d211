/*
 * Passes the pages' profile and friend requests to two repository objects and returns their tasks
 * unchanged, so callers await the repository's own result. Account changes, policy, invitations
 * and adding friends go to the profile repository; player info, contact nicknames and deletion go
 * to the chat repository. Only the deletion notice uses the hub, and it runs detached.
 */
#include "state/profile_actions.h"

#include "repositories/chat_repository.h"
#include "repositories/profile_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/async/spawn_detached.h"

namespace ProfileActions {

namespace {

// Stateless; live for the process because a running request keeps its address.
const ProfileRepository kProfile;
const ChatRepository kChat;

} // namespace

// Text is taken by value and moved on, so the request does not depend on strings the page may have
// dropped by the time it resumes.
QCoro::Task<ApiResponse<Json>> updateInfo(QString nickname, QString email, QString signature, QString introduction) {
    return kProfile.updateInfo(std::move(nickname), std::move(email), std::move(signature), std::move(introduction));
}

QCoro::Task<ApiResponse<Json>> updateAvatar(AvatarMediaModel avatarMedia) {
    return kProfile.updateAvatar(std::move(avatarMedia));
}

QCoro::Task<ApiResponse<Json>> updatePassword(QString oldPassword, QString newPassword, QString confirmPassword) {
    return kProfile.updatePassword(std::move(oldPassword), std::move(newPassword), std::move(confirmPassword));
}

QCoro::Task<ApiResponse<bool>> updateAutoAcceptFriend(bool enabled) {
    return kProfile.updateAutoAcceptFriend(enabled);
}

QCoro::Task<ApiResponse<PlayerinfoModel>> fetchPlayerInfo(qint64 playerId) {
    return kChat.fetchPlayerInfo(playerId);
}

QCoro::Task<ApiResponse<Json>> fetchFriendActionPolicy(qint64 targetPlayerId, qint64 groupId) {
    return kProfile.fetchFriendActionPolicy(targetPlayerId, groupId);
}

QCoro::Task<ApiResponse<Json>> fetchDirectContactNickName(qint64 friendId, qint64 playerId) {
    return kChat.fetchDirectContactNickName(friendId, playerId);
}

QCoro::Task<ApiResponse<Json>> fetchInvitePlayersPage(int page, int pageSize, QString account) {
    return kProfile.fetchInvitePlayersPage(page, pageSize, std::move(account));
}

QCoro::Task<ApiResponse<Json>> addFriend(qint64 friendId, std::optional<qint64> groupId) {
    return kProfile.addFriend(friendId, groupId);
}

QCoro::Task<ApiResponse<qint64>> deleteFriend(qint64 friendId, qint64 playerId) {
    return kChat.deleteFriend(friendId, playerId);
}

// Separate from deleteFriend, whose result supplies the clear revision; the deletion therefore has
// to finish before this is called. No task is returned, so the caller cannot learn whether the
// notice arrived.
void announceFriendDeleted(SignalRProvider* hub, qint64 friendId, qint64 messageClearRev, const QString& tag) {
    if (hub) {
        spawnDetached(hub, hub->hub().notifyFriendDeleted(friendId, messageClearRev), tag);
    }
}

} // namespace ProfileActions

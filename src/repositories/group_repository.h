#pragma once

#include "models/avatar_media_model.h"
#include "models/disband_result.h"
#include "models/invite_player.h"
#include "models/linkable_group.h"
#include "models/me_group_nickname.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One new administrator of a group, as "/group/set-group-admin" takes them.
struct GroupAdminEntry {
    qint64 groupId = 0;
    qint64 playerId = 0;
};

// The group-management endpoints below "/group/". Stateless: every operation is one request and returns
// its ApiResponse; it never throws, retries or logs. Booleans are true for the boolean true or the text
// "true" in any case (1 reads false), so callers check both `success` and the result. The hub calls that go
// with some of these belong to the calling screens.
class GroupRepository {
public:
    using Json = nlohmann::ordered_json;

    constexpr GroupRepository() = default;

    // One page (from 1) of members, a paged list of InvitePlayer for the caller to read.
    QCoro::Task<ApiResponse<Json>> fetchGroupMemberList(int page, int pageSize, qint64 roomId) const;
    QCoro::Task<ApiResponse<bool>> deleteGroupMember(qint64 groupId, qint64 playerId) const;
    QCoro::Task<ApiResponse<bool>> updateMemberMute(qint64 groupId, bool mute, qint64 playerId) const;
    QCoro::Task<ApiResponse<bool>> updateAnnouncement(QString announcement, qint64 groupId) const;
    QCoro::Task<ApiResponse<bool>> updatePin(qint64 groupId, bool pin) const;
    // A result that is not a list gives no one; entries that are not maps are skipped.
    QCoro::Task<ApiResponse<QList<InvitePlayer>>> fetchGroupAdmins(qint64 groupId) const;
    // The joined group's information.
    QCoro::Task<ApiResponse<Json>> scanJoinGroup(QString token) const;
    QCoro::Task<ApiResponse<bool>> removeGroupAdmin(qint64 groupId, qint64 playerId) const;
    // Only ids above 0, in order.
    QCoro::Task<ApiResponse<QList<qint64>>> fetchMutedMemberIds(qint64 groupId) const;
    QCoro::Task<ApiResponse<bool>> updateForbidMemberAddFriend(bool forbid, qint64 groupId) const;
    // A non-map entry fails the whole call.
    QCoro::Task<ApiResponse<QList<LinkableGroup>>> fetchLinkableGroups() const;
    // `body` as the creation screen builds it: {"name", "descript", "avatarMedia", "playerIds"}. The new id.
    QCoro::Task<ApiResponse<qint64>> createGroup(Json body) const;
    // Sent as a JSON array of {"groupId", "playerId"}.
    QCoro::Task<ApiResponse<bool>> setGroupAdmins(QList<GroupAdminEntry> entries) const;
    // True for any result of a successful answer; a refused invitation has no result.
    QCoro::Task<ApiResponse<bool>> inviteGroupMembers(qint64 groupId, QList<qint64> userIds) const;
    QCoro::Task<ApiResponse<bool>> updateGroupName(qint64 groupId, QString name) const;
    QCoro::Task<ApiResponse<bool>> updateGroupNickname(qint64 groupId, QString nickname,
                                                       qint64 playerId) const;
    QCoro::Task<ApiResponse<MeGroupNickname>> fetchMeGroupNickname(qint64 groupId, qint64 playerId) const;
    // Without a picture "avatarMedia" is sent as null.
    QCoro::Task<ApiResponse<bool>> updateGroupAvatar(std::optional<AvatarMediaModel> avatarMedia,
                                                     qint64 groupId) const;
    QCoro::Task<ApiResponse<Json>> fetchGroupSetting(qint64 roomId) const;
    QCoro::Task<ApiResponse<DisbandGroupResult>> disbandGroup(qint64 groupId, qint64 playerId) const;
    QCoro::Task<ApiResponse<bool>> updateMute(qint64 groupId, bool mute) const;
    // The group's new message-clearing revision.
    QCoro::Task<ApiResponse<qint64>> cleanGroupMessages(qint64 groupId) const;
    QCoro::Task<ApiResponse<Json>> fetchJoinQrCodeToken(qint64 groupId) const;
    QCoro::Task<ApiResponse<bool>> resetJoinQrCode(qint64 groupId) const;
};

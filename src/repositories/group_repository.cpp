/*
 * Turns each group operation into one request and maps its result, without touching a cache or a
 * counter. The methods build a body or query and pass it on with a mapper, partly through the
 * small helpers at the top. The mappers differ in strictness: the member list skips entries it
 * cannot use, while the linkable groups and the nickname throw. Key spelling differs between
 * endpoints, such as "GroupId" and "groupId", so a body cannot simply be copied from one method to
 * another.
 */
#include "repositories/group_repository.h"

#include "repositories/repository_mappers.h"
#include "session/http_util.h"
#include "utils/json/json_format_error.h"

namespace {

using Json = nlohmann::ordered_json;

// Serves the endpoints that answer yes or no. QLatin1String only views `path` and does not copy
// it; the callers pass literals, which last for the whole run.
QCoro::Task<ApiResponse<bool>> postBoolean(const char* path, Json body) {
    return HttpUtil::post(QLatin1String(path), std::move(body), &RepositoryMappers::booleanOrTrueText);
}

QCoro::Task<ApiResponse<Json>> postObject(const char* path, Json body) {
    return HttpUtil::post(QLatin1String(path), std::move(body), &RepositoryMappers::object);
}

// Lenient: a result that is no list gives no members, and entries that are not maps are left out,
// so the list can be shorter than the one received.
QList<InvitePlayer> memberList(const Json& value) {
    QList<InvitePlayer> members;
    if (!value.is_array()) {
        return members;
    }
    for (const Json& entry : value) {
        if (entry.is_object()) {
            members.append(InvitePlayer::fromJson(entry));
        }
    }
    return members;
}

// The selection of ids is left to positiveIds; here its vector is only copied into the Qt list the
// method promises.
QList<qint64> idList(const Json& value) {
    const std::vector<qint64> ids = RepositoryMappers::positiveIds(value);
    return QList<qint64>(ids.begin(), ids.end());
}

QList<LinkableGroup> linkableGroups(const Json& value) {
    QList<LinkableGroup> groups;
    if (!value.is_array()) {
        return groups;
    }
    for (const Json& entry : value) {
        // Unlike in memberList, one bad entry fails the whole list: if the second of three entries
        // is a number, the first is not returned either. Only a result that is no list at all
        // counts as empty.
        if (!entry.is_object()) {
            throw JsonFormatError("a linkable group is not a map");
        }
        groups.append(LinkableGroup::fromJson(entry));
    }
    return groups;
}

MeGroupNickname myNickname(const Json& value) {
    // Anything but a map throws, null included, so a missing nickname is not passed off as an
    // empty one.
    if (!value.is_object()) {
        throw JsonFormatError("the nickname is not a map");
    }
    return MeGroupNickname::fromJson(value);
}

QCoro::Task<ApiResponse<bool>> invite(qint64 groupId, QList<qint64> userIds) {
    // An array from the start, so that no users are sent as [] and not as null.
    Json ids = Json::array();
    for (qint64 id : userIds) {
        ids.push_back(id);
    }
    Json body{{"GroupId", groupId}, {"UserIds", std::move(ids)}};
    // The mapper ignores what the service put in the result and answers true, so the outcome rests
    // on `success` alone. That is why the result has to be taken away again below when the call
    // failed.
    QCoro::Task<ApiResponse<bool>> sending = HttpUtil::post(
        QStringLiteral("/group/invite-group-member"), std::move(body), [](const Json&) { return true; });
    ApiResponse<bool> response = co_await std::move(sending);
    // A refusal that carries a result must not read as an invitation made.
    if (!response.success) {
        response.result.reset();
    }
    co_return response;
}

} // namespace

QCoro::Task<ApiResponse<Json>> GroupRepository::fetchGroupMemberList(int page, int pageSize,
                                                                     qint64 roomId) const {
    // The room id is sent as text here: room 42 goes out as "42". fetchGroupSetting sends its room
    // id as a number.
    Json body{{"RoomId", QString::number(roomId).toStdString()}, {"Page", page}, {"PageSize", pageSize}};
    HttpUtil::PostOptions options;
    // The page size asked for also serves as the row limit for the reply, with the tag for the
    // log.
    options.page = {pageSize, QStringLiteral("[GroupRepository]")};
    return HttpUtil::post(QStringLiteral("/group/group-member-list"), std::move(body),
                          &RepositoryMappers::object, std::move(options));
}

QCoro::Task<ApiResponse<bool>> GroupRepository::deleteGroupMember(qint64 groupId, qint64 playerId) const {
    return postBoolean("/group/delete-group-member", Json{{"GroupId", groupId}, {"PlayerId", playerId}});
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateMemberMute(qint64 groupId, bool mute,
                                                                 qint64 playerId) const {
    return postBoolean("/group/update-member-mute",
                       Json{{"groupId", groupId}, {"playerId", playerId}, {"mute", mute}});
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateAnnouncement(QString announcement,
                                                                   qint64 groupId) const {
    // The capital A belongs to the path, which is sent exactly as written.
    return postBoolean("/group/update-Announcement",
                       Json{{"groupId", groupId}, {"announcement", announcement.toStdString()}});
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updatePin(qint64 groupId, bool pin) const {
    return postBoolean("/group/update-pin", Json{{"groupId", groupId}, {"pin", pin}});
}

QCoro::Task<ApiResponse<QList<InvitePlayer>>> GroupRepository::fetchGroupAdmins(qint64 groupId) const {
    return HttpUtil::post(QStringLiteral("/group/get-group-admin"), Json{{"groupId", groupId}}, &memberList);
}

QCoro::Task<ApiResponse<Json>> GroupRepository::scanJoinGroup(QString token) const {
    return postObject("/group/scan-join-group", Json{{"token", token.toStdString()}});
}

QCoro::Task<ApiResponse<bool>> GroupRepository::removeGroupAdmin(qint64 groupId, qint64 playerId) const {
    return postBoolean("/group/remove-group-admin", Json{{"groupId", groupId}, {"playerId", playerId}});
}

QCoro::Task<ApiResponse<QList<qint64>>> GroupRepository::fetchMutedMemberIds(qint64 groupId) const {
    return HttpUtil::post(QStringLiteral("/group/muted-member-ids"), Json{{"groupId", groupId}}, &idList);
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateForbidMemberAddFriend(bool forbid,
                                                                            qint64 groupId) const {
    return postBoolean("/group/update-forbid-member-add-friend",
                       Json{{"groupId", groupId}, {"forbid", forbid}});
}

QCoro::Task<ApiResponse<QList<LinkableGroup>>> GroupRepository::fetchLinkableGroups() const {
    return HttpUtil::get(QStringLiteral("/group/linkable-groups"), &linkableGroups);
}

// The caller supplies the complete body, and nothing is added or changed here. Only the result is
// interpreted, as an id.
QCoro::Task<ApiResponse<qint64>> GroupRepository::createGroup(Json body) const {
    return HttpUtil::post(QStringLiteral("/group/create-group"), std::move(body), &RepositoryMappers::id);
}

QCoro::Task<ApiResponse<bool>> GroupRepository::setGroupAdmins(QList<GroupAdminEntry> entries) const {
    // The body is a bare array, and each entry names its own group, so one call can cover several.
    // Players 1 and 2 of group 7 give [{"groupId":7,"playerId":1},{"groupId":7,"playerId":2}]; no
    // entries give [].
    Json body = Json::array();
    for (const GroupAdminEntry& entry : entries) {
        body.push_back(Json{{"groupId", entry.groupId}, {"playerId", entry.playerId}});
    }
    return postBoolean("/group/set-group-admin", std::move(body));
}

QCoro::Task<ApiResponse<bool>> GroupRepository::inviteGroupMembers(qint64 groupId,
                                                                   QList<qint64> userIds) const {
    // Does not go through postBoolean, because the result of an invitation is derived from
    // `success` and not from the value sent back.
    return invite(groupId, std::move(userIds));
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateGroupName(qint64 groupId, QString name) const {
    return postBoolean("/group/update-group-name", Json{{"groupId", groupId}, {"name", name.toStdString()}});
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateGroupNickname(qint64 groupId, QString nickname,
                                                                    qint64 playerId) const {
    return postBoolean(
        "/group/update-nickname",
        Json{{"groupId", groupId}, {"playerId", playerId}, {"nickname", nickname.toStdString()}});
}

QCoro::Task<ApiResponse<MeGroupNickname>> GroupRepository::fetchMeGroupNickname(qint64 groupId,
                                                                                qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/group/me-group-nickname"),
                          Json{{"groupId", groupId}, {"playerId", playerId}}, &myNickname);
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateGroupAvatar(std::optional<AvatarMediaModel> avatarMedia,
                                                                  qint64 groupId) const {
    // The key is present either way: without a picture its value is null. The community requests
    // leave the key out instead, so withAvatar is no substitute here.
    Json body{{"groupId", groupId}, {"avatarMedia", avatarMedia ? avatarMedia->toJson() : Json()}};
    return postBoolean("/group/update-group-avatar", std::move(body));
}

QCoro::Task<ApiResponse<Json>> GroupRepository::fetchGroupSetting(qint64 roomId) const {
    return postObject("/group/group-setting", Json{{"roomId", roomId}});
}

QCoro::Task<ApiResponse<DisbandGroupResult>> GroupRepository::disbandGroup(qint64 groupId,
                                                                           qint64 playerId) const {
    return HttpUtil::post(QStringLiteral("/group/disband-group"),
                          Json{{"GroupId", groupId}, {"PlayerId", playerId}},
                          [](const Json& value) { return DisbandGroupResult::fromJson(value); });
}

QCoro::Task<ApiResponse<bool>> GroupRepository::updateMute(qint64 groupId, bool mute) const {
    return postBoolean("/group/update-mute", Json{{"groupId", groupId}, {"mute", mute}});
}

// The number handed back is a revision, not a count of the messages cleared.
QCoro::Task<ApiResponse<qint64>> GroupRepository::cleanGroupMessages(qint64 groupId) const {
    return HttpUtil::post(QStringLiteral("/group/clean-group-messages"), Json{{"groupId", groupId}},
                          &RepositoryMappers::clearRevision);
}

QCoro::Task<ApiResponse<Json>> GroupRepository::fetchJoinQrCodeToken(qint64 groupId) const {
    // A GET has no body here, so the id travels in the query: group 42 asks for
    // "/group/join-qrcode-token?groupId=42". Digits need no percent encoding.
    return HttpUtil::get(QStringLiteral("/group/join-qrcode-token?groupId=") + QString::number(groupId),
                         &RepositoryMappers::object);
}

// Answers only yes or no. The token itself has to be requested again through fetchJoinQrCodeToken.
QCoro::Task<ApiResponse<bool>> GroupRepository::resetJoinQrCode(qint64 groupId) const {
    return postBoolean("/group/reset-join-qrcode", Json{{"groupId", groupId}});
}

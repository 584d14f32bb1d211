#pragma once

#include "models/avatar_media_model.h"
#include "models/community_model.h"
#include "models/disband_result.h"
#include "repositories/community_revisions.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The community endpoints (all POST below "/Community/"). Holds no state of its own; after each successful
// change it keeps the signed-in user's community cache in step (awaited, before it returns) and then
// raises the process-wide counters of CommunityRevisions. A failed response is returned unchanged and
// touches neither. It never throws.
class CommunityRepository {
public:
    constexpr CommunityRepository() = default;

    // Lists cut where the reply is read, logged under "[CommunityRepository]". The list is no page: 500, as
    // many as the rooms cache keeps. A community's joined and other groups: 1,000 each.
    static constexpr int maxCommunities = 500;
    static constexpr int maxSubGroups = 1000;

    // A result that is not a list gives no rows; entries that are not maps are skipped.
    QCoro::Task<ApiResponse<QList<CommunitySummary>>> fetchCommunityList() const;
    // No result when the service's result is not a map.
    QCoro::Task<ApiResponse<CommunityDetail>> fetchCommunityDetail(qint64 communityId) const;
    // The new community's id. Without a picture "avatarMedia" is left out.
    QCoro::Task<ApiResponse<qint64>> createCommunity(QString name, QString descript,
                                                     std::optional<AvatarMediaModel> avatarMedia) const;
    QCoro::Task<ApiResponse<bool>> updateCommunity(qint64 communityId, QString name, QString descript,
                                                   std::optional<AvatarMediaModel> avatarMedia) const;
    // The new group's id.
    QCoro::Task<ApiResponse<qint64>> createSubGroup(qint64 communityId, QString name, QString descript,
                                                    std::optional<AvatarMediaModel> avatarMedia,
                                                    QList<qint64> playerIds) const;
    QCoro::Task<ApiResponse<bool>> joinSubGroup(qint64 communityId, qint64 groupId) const;
    QCoro::Task<ApiResponse<bool>> leaveCommunity(qint64 communityId) const;
    QCoro::Task<ApiResponse<DisbandCommunityResult>> disbandCommunity(qint64 communityId) const;
    // How many groups were linked (0 when the service gives no number).
    QCoro::Task<ApiResponse<qint64>> linkSubGroups(qint64 communityId, QList<qint64> groupIds) const;

    // The counters and the ids beside them.
    static CommunityRevisions& revisions() { return CommunityRevisions::instance(); }
    static int listRevision() { return revisions().listRevision(); }
    static int detailRevision() { return revisions().detailRevision(); }
    [[nodiscard]] static std::optional<qint64> pendingRemovedCommunityId() {
        return revisions().pendingRemovedCommunityId();
    }
    [[nodiscard]] static std::optional<qint64> pendingChangedCommunityId() {
        return revisions().pendingChangedCommunityId();
    }

    // For ids above 0: the changed id is set and the detail counter increased.
    static void notifyDetailChanged(qint64 communityId);
    // For ids above 0: starts dropping the list and that detail from the cache without waiting, and
    // increases the list counter with the community as the removed one.
    static void notifyCommunityRemoved(qint64 communityId);
    // Drops the signed-in user's cached detail of that community; no counter changes.
    static QCoro::Task<> invalidateCommunityDetail(qint64 communityId);
};

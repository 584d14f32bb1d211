/*
 * Links groups to a community through the service, then announces each group on the hub. The
 * service's answer alone decides the result; the announcements are best effort and cannot change
 * it.
 */
#include "flows/community_sub_groups.h"

#include "repositories/community_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

namespace CommunitySubGroups {

namespace {

const QString kTag = QStringLiteral("[CommunitySubGroups]");
// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const CommunityRepository kCommunities;

} // namespace

QCoro::Task<ApiResponse<qint64>> link(SignalRProvider* provider, qint64 communityId, QList<qint64> groupIds) {
    QPointer<SignalRProvider> hub(provider);
    QCoro::Task<ApiResponse<qint64>> linking = kCommunities.linkSubGroups(communityId, groupIds);
    ApiResponse<qint64> response = co_await std::move(linking);
    // Success without a positive result is handed back as it is, and the hub hears nothing.
    if (!response.success || response.result.value_or(0) <= 0) {
        co_return response;
    }
    try {
        for (const qint64 groupId : groupIds) {
            // Asked again for each group, since the provider may be destroyed during the previous
            // wait.
            if (!hub) {
                break;
            }
            // A false answer is ignored and the next group follows; only an exception leaves the
            // loop.
            QCoro::Task<bool> telling = hub->hub().notifyCommunityMembersAdded(communityId, groupId, {});
            co_await std::move(telling);
        }
    } catch (...) {
        logDebug(kTag, QStringLiteral("notifyCommunityMembersAdded failed: ") +
                           ::errorText(std::current_exception()));
    }
    co_return response;
}

} // namespace CommunitySubGroups

/*
 * Carries out leaving and disbanding as sequences in which the service's agreement is the turning
 * point. Before it, a refusal ends the sequence with `done` still false and the local state
 * untouched. After it, the local chat list is brought into step, along with the cached community
 * detail on leaving and the hub notice on disbanding. The store and hub are held by guarded
 * pointers, because either may be destroyed while a call is awaited; its step is then skipped.
 */
#include "flows/group_departure.h"

#include "flows/group_member_removal.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"

#include <QPointer>

#include <vector>

namespace GroupDeparture {

namespace {

const QString kTag = QStringLiteral("[GroupDeparture]");
// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kGroups;

} // namespace

QCoro::Task<Outcome> leave(ChatStore* chatStore, SignalRProvider* provider, Leaving leaving) {
    QPointer<ChatStore> store(chatStore);
    Outcome outcome;
    if (leaving.throughHub) {
        const qint64 communityId = leaving.communityId;
        const qint64 groupId = leaving.groupId;
        QCoro::Task<bool> asking =
            GroupMemberRemoval::callCommunityHub(provider, [communityId, groupId](SignalRHubClient& hub) {
                return hub.leaveCommunitySubGroup(communityId, groupId);
            });
        // A hub refusal returns before the service is asked, with `failure` left empty because
        // there is no service message to show.
        if (!co_await std::move(asking)) {
            co_return outcome;
        }
    }
    QCoro::Task<ApiResponse<bool>> deleting = kGroups.deleteGroupMember(leaving.groupId, leaving.userId);
    const ApiResponse<bool> response = co_await std::move(deleting);
    // The result must be present and true; a successful answer with false or no result still
    // counts as a failure.
    if (!response.success || response.result != std::optional<bool>(true)) {
        outcome.failure = response.message;
        co_return outcome;
    }
    if (leaving.communityId > 0) {
        // The cached detail is dropped, and the drop waited for, before the change is announced,
        // so that a listener reading the detail again does not meet the old copy.
        QCoro::Task<> dropping = CommunityRepository::invalidateCommunityDetail(leaving.communityId);
        co_await std::move(dropping);
        CommunityRepository::notifyDetailChanged(leaving.communityId);
    }
    if (store) {
        store->removeRoom(leaving.roomId, ChatType::group);
    }
    outcome.done = true;
    co_return outcome;
}

QCoro::Task<Outcome> disband(ChatStore* chatStore, SignalRProvider* provider, qint64 groupId, qint64 userId) {
    QPointer<ChatStore> store(chatStore);
    QPointer<SignalRProvider> hub(provider);
    Outcome outcome;
    QCoro::Task<ApiResponse<DisbandGroupResult>> disbanding = kGroups.disbandGroup(groupId, userId);
    const ApiResponse<DisbandGroupResult> response = co_await std::move(disbanding);
    // A missing result becomes revision 0, which the next check refuses. Past that check the
    // result is therefore known to exist, and the member ids can be read from it without another
    // test.
    const qint64 revision = response.result ? response.result->messageClearRev : 0;
    if (!response.success || revision <= 0) {
        outcome.failure = response.message;
        co_return outcome;
    }
    if (store) {
        // The store applies the same revision that the members are told of below.
        QCoro::Task<> applying = store->applyGroupDisbanded(groupId, revision);
        co_await std::move(applying);
    }
    if (hub) {
        std::vector<qint64> memberIds(response.result->memberIds.begin(), response.result->memberIds.end());
        // Not awaited: the disbanding is already done, and a slow or failing notice must not hold
        // back the outcome. The ids are moved in because the call may outlast this coroutine and
        // its `response`.
        spawnDetached(hub, hub->hub().notifyGroupDisbanded(groupId, std::move(memberIds), revision), kTag);
    }
    outcome.done = true;
    co_return outcome;
}

} // namespace GroupDeparture

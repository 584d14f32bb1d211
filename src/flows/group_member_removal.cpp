/*
 * Decides who may remove whom and performs the removal across the hub and the service. `run` takes
 * one of two orders: a community's group goes through `callCommunityHub` before the service, a
 * plain group straight to the service with a hub notice afterwards. `callCommunityHub` turns each
 * way the hub can fail into false, so its callers handle an outage just like a refusal. The
 * provider is held by a guarded pointer across the waits.
 */
#include "flows/group_member_removal.h"

#include "configs/player_role_enum.h"
#include "repositories/group_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

namespace GroupMemberRemoval {

// An administrator may remove a target whose role is -1, which counts as ordinary, but not another
// administrator. An actor whose own role is unknown falls to the default and may remove nobody.
bool mayRemove(int actorRole, int targetRole) {
    const bool ordinary = targetRole == GroupRoleEnum::player || !GroupRoleEnum::fromValue(targetRole);
    switch (actorRole) {
    case GroupRoleEnum::groupBuilder:
    case GroupRoleEnum::superAdmin:
        return targetRole != GroupRoleEnum::groupBuilder;
    case GroupRoleEnum::groupAdmin:
        return ordinary;
    default:
        return false;
    }
}

namespace {

const QString kTag = QStringLiteral("[GroupMemberRemoval]");
// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const GroupRepository kGroups;

} // namespace

QCoro::Task<Outcome> run(SignalRProvider* provider, Target target, std::function<bool()> stillWanted) {
    QPointer<SignalRProvider> hub(provider);
    // An empty `stillWanted` means the caller always wants the answer. Capturing by reference
    // works because the parameter lives in this coroutine's frame.
    const auto wanted = [&stillWanted] { return !stillWanted || stillWanted(); };
    Outcome outcome;
    // Ids below 1 return an outcome with nothing set: not removed, not abandoned and no message.
    if (target.groupId < 1 || target.memberId < 1) {
        co_return outcome;
    }
    if (target.communityId >= 1) {
        // The target is captured by value, so the call does not depend on this frame's copy.
        QCoro::Task<bool> asking = callCommunityHub(hub, [target](SignalRHubClient& client) {
            return target.announcementChannel
                       ? client.removeCommunityMember(target.communityId, target.memberId)
                       : client.removeCommunitySubGroupMember(target.communityId, target.groupId,
                                                              target.memberId);
        });
        const bool removed = co_await std::move(asking);
        // Checked before the hub's answer, so a caller that went away gets `abandoned` even when
        // the hub refused. The service has not been asked at this point.
        if (!wanted()) {
            outcome.abandoned = true;
            co_return outcome;
        }
        if (!removed) {
            co_return outcome;
        }
    }
    QCoro::Task<ApiResponse<bool>> deleting = kGroups.deleteGroupMember(target.groupId, target.memberId);
    const ApiResponse<bool> response = co_await std::move(deleting);
    const bool removed = response.success && response.result == std::optional<bool>(true);
    // Once the service removed him, the hub is told even when the caller went away. Only what is connected
    // now is told; the hub catches up on its own otherwise.
    if (removed && target.communityId < 1 && hub && hub->isConnected()) {
        // Detached, so the outcome neither waits for the notice nor depends on it. Community
        // groups skip this step because the hub did the removal itself.
        spawnDetached(hub, hub->hub().leaveGroup(target.groupId, target.memberId), kTag);
    }
    // Comes after the hub notice on purpose: a vanished caller loses only the report, not the
    // notice.
    if (!wanted()) {
        outcome.abandoned = true;
        co_return outcome;
    }
    if (!removed) {
        outcome.failure = response.message;
        co_return outcome;
    }
    outcome.removed = true;
    co_return outcome;
}

QCoro::Task<bool> callCommunityHub(SignalRProvider* provider,
                                   std::function<QCoro::Task<bool>(SignalRHubClient&)> call) {
    QPointer<SignalRProvider> hub(provider);
    if (!hub) {
        co_return false;
    }
    try {
        if (!hub->isConnected()) {
            QCoro::Task<> connecting = hub->ensureConnected();
            co_await std::move(connecting);
        }
        // The provider may have been destroyed while connecting, and a finished wait does not
        // prove a connection, so both are tested again.
        if (!hub || !hub->isConnected()) {
            co_return false;
        }
        // `call` is a parameter of this coroutine, so the function and its captures stay alive
        // until the task it returned has finished.
        QCoro::Task<bool> calling = call(hub->hub());
        const bool agreed = co_await std::move(calling);
        co_return agreed;
    } catch (...) {
        // Covers connecting as well as the call. The reason goes only to the log; the caller sees
        // false.
        logDebug(kTag, QStringLiteral("community hub call failed: ") + errorText(std::current_exception()));
        co_return false;
    }
}

} // namespace GroupMemberRemoval

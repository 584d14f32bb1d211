#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class SignalRHubClient;
class SignalRProvider;

// Removing someone from a group, as a manager does from the conversation or from the group's settings. In a
// community's group the hub removes him first (from the whole community on its announcement channel, else
// from the sub-group) and the service is asked only after the hub agreed; in a plain group the service goes
// first and, once it agreed, a connected hub is told he left.
namespace GroupMemberRemoval {

struct Target {
    qint64 groupId = 0;
    qint64 communityId = 0;
    bool announcementChannel = false;
    qint64 memberId = 0;
};

struct Outcome {
    bool removed = false;
    // The caller went away while a call ran: nothing to report.
    bool abandoned = false;
    // The service's message on failure; empty when the hub refused.
    QString failure;
};

// Whether a member of group role `actorRole` may remove one of `targetRole` (GroupRoleEnum codes; -1 not
// known): the owner removes anyone but an owner, an administrator ordinary members only, as the service
// allows. A member whose role the list did not carry counts as ordinary.
bool mayRemove(int actorRole, int targetRole);

// `stillWanted` is asked after every wait; once it answers false the removal stops where it is.
QCoro::Task<Outcome> run(SignalRProvider* hub, Target target, std::function<bool()> stillWanted);

// Runs a community membership call on the hub, connecting first when it is not connected. True only when the
// hub answered true; a hub that is missing, cannot connect or fails gives false.
QCoro::Task<bool> callCommunityHub(SignalRProvider* hub,
                                   std::function<QCoro::Task<bool>(SignalRHubClient&)> call);

} // namespace GroupMemberRemoval

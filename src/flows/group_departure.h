#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class ChatStore;
class SignalRProvider;

// Leaving a group, or disbanding it as its owner. Once the service agreed, the rest (the chat list, the
// community's cached detail, the members' hub notice) is done whether or not the page that asked is still
// open, so closing it midway loses none of it.
namespace GroupDeparture {

struct Outcome {
    bool done = false;
    // The service's message on failure; empty when the hub refused or the service gave none.
    QString failure;
};

struct Leaving {
    qint64 groupId = 0;
    QString roomId;
    qint64 userId = 0;
    // The group's community; 0 for a plain group.
    qint64 communityId = 0;
    // A community's sub-group is left through the hub first; the announcement channel and plain groups are not.
    bool throughHub = false;
};

QCoro::Task<Outcome> leave(ChatStore* store, SignalRProvider* hub, Leaving leaving);
QCoro::Task<Outcome> disband(ChatStore* store, SignalRProvider* hub, qint64 groupId, qint64 userId);

} // namespace GroupDeparture

#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace localsvc {

class LocalService;
struct HubCall;

// The one-to-one calls the hub has seen: "SubscribeInviteCall" registers a call between the inviting user
// and the callee and rings the callee with "CallInvite" (or answers {"offline": true} when the callee has
// no hub connection); accept, reject, cancel, hang-up, time-out and busy reach the other party as
// "CallAccept", "CallReject", ... Only the two parties of a known call may send them. The registry also tells
// the token desk who may have a token for a "call_<callId>" room.
class CallRegistry : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Call {
        QString callId;
        QString roomId;
        qint64 callerId = 0;
        qint64 calleeId = 0;
        QString mediaType;
        qint64 startedAtMs = 0;
        std::optional<qint64> connectedAtMs;
        bool ended = false;
    };

    explicit CallRegistry(LocalService& service, QObject* parent = nullptr);

    // Registers the seven call methods on the service's hub.
    void install();

    // Registers a call without an invitation, for tests that enter a call room directly. Before its
    // invitation, the room of a call id "<time>_<caller>_<callee>" is open to its caller only.
    void registerCall(const QString& callId, qint64 callerId, qint64 calleeId);
    std::optional<Call> call(const QString& callId) const;
    // Whether the user is a party of the call whose room is `roomId` ("call_<callId>").
    bool mayEnterRoom(qint64 userId, const QString& roomId) const;

    // --- knobs, until cleared ---
    // The user counts as offline for invitations even with a hub connection.
    void setOffline(qint64 userId, bool offline);
    // The next `times` events of this name ("CallAccept", ...) are not delivered.
    void dropEvents(const QString& event, int times = 1);
    // The next `times` events of this name are delivered twice.
    void repeatEvents(const QString& event, int times = 1);
    // Holding events for a user is the hub's knob (HubService::holdEvents).
    void clearKnobs();

    // The call methods served, as "<user>:<method>:<callId>", oldest first.
    const QStringList& log() const { return m_log; }
    void clearLog() { m_log.clear(); }

private:
    // The caller and callee a call id "<time>_<caller>_<callee>" names; none for another shape.
    static std::optional<std::pair<qint64, qint64>> partiesNamedBy(const QString& callId);
    std::optional<Json> invite(const HubCall& call);
    std::optional<Json> relay(const HubCall& call, const QString& event);
    void deliver(qint64 userId, const QString& event, const Json& payload);
    // Notes the answer, or writes both parties' records at the first ending.
    void noteCallEvent(const QString& callId, qint64 userId, const QString& event);

    LocalService& m_service;
    QHash<QString, Call> m_calls;
    QSet<qint64> m_offline;
    QHash<QString, int> m_drops;
    QHash<QString, int> m_repeats;
    QStringList m_log;
};

} // namespace localsvc

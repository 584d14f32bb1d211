/*
 * Routes call signalling between two users of the hub and keeps the state of each call by its id.
 * An invitation checks the id, room and callee, stores the call and rings the callee; the other
 * six methods share one relay, which looks the stored call up, notes the event and passes it to
 * the other party. The first ending after an invitation goes to the call history, and later ones
 * are relayed without a second record. Knobs act at delivery or on the offline answer, so a
 * dropped event still changes the call's state.
 */
#include "local_service/call_registry.h"

#include "local_service/call_history_book.h"
#include "local_service/endpoint_support.h"
#include "local_service/hub_service.h"
#include "local_service/local_service.h"

#include <QDebug>

namespace localsvc {

namespace {

// The reference points into `call` and lives no longer than it does. The refusal must not return,
// as the last line would then read an argument that may not exist.
const nlohmann::ordered_json& payloadOf(const HubCall& call) {
    if (call.arguments.size() != 1 || !call.arguments[0].is_object()) {
        refuseCall(QStringLiteral("%1 takes one object argument").arg(call.method));
    }
    return call.arguments[0];
}

} // namespace

CallRegistry::CallRegistry(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {}

void CallRegistry::install() {
    HubService& hub = m_service.hub();
    hub.addMethod(QStringLiteral("SubscribeInviteCall"),
                  [this](const HubCall& call) { return invite(call); });
    const std::pair<const char*, const char*> relayed[] = {
        {"SubscribeAcceptCall", "CallAccept"},   {"SubscribeRejectCall", "CallReject"},
        {"SubscribeCancelCall", "CallCancel"},   {"SubscribeHangupCall", "CallHangup"},
        {"SubscribeTimeoutCall", "CallTimeout"}, {"SubscribeBusyCall", "CallBusy"},
    };
    // One handler serves all six methods; only the event name differs. Each lambda holds its own
    // copy of `name`, since it is called long after the loop has ended.
    for (const auto& [method, event] : relayed) {
        const QString name = QLatin1String(event);
        hub.addMethod(QLatin1String(method), [this, name](const HubCall& call) { return relay(call, name); });
    }
}

// Replaces an entry with the same id and checks neither the id's shape nor the users. The call
// counts as video, and its start time stays 0.
void CallRegistry::registerCall(const QString& callId, qint64 callerId, qint64 calleeId) {
    m_calls.insert(
        callId, Call{callId, QStringLiteral("call_") + callId, callerId, calleeId, QStringLiteral("video")});
}

std::optional<CallRegistry::Call> CallRegistry::call(const QString& callId) const {
    const auto it = m_calls.constFind(callId);
    if (it == m_calls.cend()) {
        return std::nullopt;
    }
    // A copy, so changing it leaves the stored call as it is.
    return *it;
}

// "1700_5_9" gives caller 5 and callee 9. The first part only has to be a number; its value is not
// used. Ids below 1 and a caller equal to the callee, as in "1700_5_5", give none.
std::optional<std::pair<qint64, qint64>> CallRegistry::partiesNamedBy(const QString& callId) {
    const QStringList parts = callId.split(u'_');
    bool okTime = false;
    bool okCaller = false;
    bool okCallee = false;
    if (parts.size() != 3) {
        return std::nullopt;
    }
    parts[0].toLongLong(&okTime);
    const qint64 caller = parts[1].toLongLong(&okCaller);
    const qint64 callee = parts[2].toLongLong(&okCallee);
    if (!okTime || !okCaller || !okCallee || caller < 1 || callee < 1 || caller == callee) {
        return std::nullopt;
    }
    return std::pair{caller, callee};
}

bool CallRegistry::mayEnterRoom(qint64 userId, const QString& roomId) const {
    if (!roomId.startsWith(QStringLiteral("call_"))) {
        return false;
    }
    // Skips the five characters of "call_": room "call_1700_5_9" belongs to call "1700_5_9".
    const QString callId = roomId.mid(5);
    // Once a call is stored, its entry alone decides, and both parties may enter.
    if (const std::optional<Call> known = call(callId)) {
        return known->roomId == roomId && (known->callerId == userId || known->calleeId == userId);
    }
    // A caller takes its token before it invites: the id it made names it first and the callee second.
    const auto named = partiesNamedBy(callId);
    // Until then the callee is kept out, and the caller gets in only if the callee named by the id
    // exists.
    return named && named->first == userId && m_service.state().user(named->second);
}

void CallRegistry::setOffline(qint64 userId, bool offline) {
    if (offline) {
        m_offline.insert(userId);
    } else {
        m_offline.remove(userId);
    }
}

void CallRegistry::dropEvents(const QString& event, int times) {
    // Sets the count afresh and does not add to an earlier one. It goes by event name, whichever
    // user the event is for.
    m_drops[event] = times;
}

void CallRegistry::repeatEvents(const QString& event, int times) {
    m_repeats[event] = times;
}

void CallRegistry::clearKnobs() {
    m_offline.clear();
    m_drops.clear();
    m_repeats.clear();
}

// Every check comes before the call is stored, so a refused invitation leaves neither an entry nor
// a log line.
std::optional<CallRegistry::Json> CallRegistry::invite(const HubCall& call) {
    const Json& payload = payloadOf(call);
    const QString callId = trimmedStringField(payload, "callId");
    const auto callee = payload.find("calleeUserId");
    if (callId.isEmpty() || callee == payload.end() || !callee->is_number_integer() ||
        callee->get<qint64>() < 1) {
        refuseCall(QStringLiteral("SubscribeInviteCall needs \"callId\" and \"calleeUserId\""));
    }
    const qint64 calleeId = callee->get<qint64>();
    if (calleeId == call.userId || !m_service.state().user(calleeId)) {
        refuseCall(QStringLiteral("no such callee"));
    }
    // The room is the call's own: a client cannot borrow another call's room through its invitation.
    const QString roomId = QStringLiteral("call_") + callId;
    if (trimmedStringField(payload, "roomId") != roomId) {
        refuseCall(QStringLiteral("\"roomId\" must be call_<callId>"));
    }
    // The id names its caller and callee, so nobody can invite under another user's call.
    const auto named = partiesNamedBy(callId);
    if (!named || named->first != call.userId || named->second != calleeId) {
        refuseCall(QStringLiteral("\"callId\" must be <time>_<caller>_<callee>"));
    }
    // Invitations have just been held to the caller named in the id, so an entry with another
    // caller can only come from registerCall.
    if (const auto known = m_calls.constFind(callId);
        known != m_calls.cend() && known->callerId != call.userId) {
        refuseCall(QStringLiteral("call id taken"));
    }
    // Whatever does not come out as "video" is treated as an audio call.
    const QString mediaType = trimmedStringField(payload, "mediaType") == u"video" ? QStringLiteral("video")
                                                                                   : QStringLiteral("audio");
    // Stored before the offline check, so the caller can still cancel a call that never rang, and
    // the history gets it. A repeated invitation replaces the entry: a new start time, no answer
    // and not ended.
    m_calls.insert(callId, Call{callId, roomId, call.userId, calleeId, mediaType, m_service.logins().nowMs()});
    m_log.append(QStringLiteral("%1:%2:%3").arg(call.userId).arg(call.method, callId));

    if (m_offline.contains(calleeId) || m_service.hub().openConnections(calleeId).isEmpty()) {
        return Json{{"offline", true}};
    }
    // Who calls is the connection's user, shown with the service's own record of that user.
    const StoredUser* caller = m_service.state().user(call.userId);
    const Json profile = caller ? caller->profile : Json::object();
    const auto fromProfile = [&](const char* key, const char* sentKey) {
        const QString stored = trimmedStringField(profile, key);
        // The payload's own name or avatar is used only where the stored profile has none.
        return stored.isEmpty() ? trimmedStringField(payload, sentKey) : stored;
    };
    Json event{{"callId", callId.toStdString()},
               {"roomId", roomId.toStdString()},
               {"callerUserId", call.userId},
               {"callerNickName", fromProfile("nickName", "callerNickName").toStdString()},
               {"callerAvatar", fromProfile("avatar", "callerAvatar").toStdString()},
               {"mediaType", mediaType.toStdString()}};
    // The answer does not depend on the delivery: with a "CallInvite" drop set, the caller still
    // reads {"offline": false}.
    deliver(calleeId, QStringLiteral("CallInvite"), event);
    return Json{{"offline", false}};
}

std::optional<CallRegistry::Json> CallRegistry::relay(const HubCall& call, const QString& event) {
    const Json& payload = payloadOf(call);
    const QString callId = trimmedStringField(payload, "callId");
    const auto known = m_calls.constFind(callId);
    // An unknown call and a call between other users get the same refusal.
    if (known == m_calls.cend() || (known->callerId != call.userId && known->calleeId != call.userId)) {
        refuseCall(QStringLiteral("%1: not a party of this call").arg(call.method));
    }
    const qint64 peer = known->callerId == call.userId ? known->calleeId : known->callerId;
    // A notice naming someone else as the peer is not for this call's other party.
    if (const auto named = payload.find("peerUserId");
        named != payload.end() && (!named->is_number_integer() || named->get<qint64>() != peer)) {
        refuseCall(QStringLiteral("%1: \"peerUserId\" is not the other party").arg(call.method));
    }
    m_log.append(QStringLiteral("%1:%2:%3").arg(call.userId).arg(call.method, callId));
    Json out{{"callId", callId.toStdString()},
             {"roomId", known->roomId.toStdString()},
             {"fromUserId", call.userId},
             {"mediaType", known->mediaType.toStdString()}};
    // Noted before delivery, so the history is right even when the event is dropped on its way to
    // the peer.
    noteCallEvent(callId, call.userId, event);
    deliver(peer, event, out);
    // Unlike an invitation, a relayed method gives its sender no result.
    return std::nullopt;
}

void CallRegistry::noteCallEvent(const QString& callId, qint64 userId, const QString& event) {
    const auto it = m_calls.find(callId);
    if (it == m_calls.end() || it->ended) {
        return;
    }
    if (event == u"CallAccept") {
        // Only the first accept sets the time. Answered at 5000 ms and hung up at 12000 ms, the
        // call is recorded as "completed" with 7 seconds, even if a second accept came between.
        if (!it->connectedAtMs) {
            it->connectedAtMs = m_service.logins().nowMs();
        }
        return;
    }
    using Ending = CallHistoryBook::Ending;
    const std::pair<const char*, Ending> endings[] = {
        {"CallHangup", Ending::hangup}, {"CallCancel", Ending::cancel}, {"CallReject", Ending::reject},
        {"CallBusy", Ending::busy},     {"CallTimeout", Ending::timeout},
    };
    for (const auto& [name, ending] : endings) {
        if (event == QLatin1String(name)) {
            // This flag makes the record unique: when both sides hang up, the second event stops
            // at the check at the top.
            it->ended = true;
            m_service.callHistory().recordEnd(it->callerId, it->calleeId, it->mediaType, it->startedAtMs,
                                              it->connectedAtMs, userId, ending);
            return;
        }
    }
}

void CallRegistry::deliver(qint64 userId, const QString& event, const Json& payload) {
    // Drops come before repeats, and a dropped event does not use up a repeat. With one of each
    // set, the first event is lost and the second is sent twice.
    if (int& drops = m_drops[event]; drops > 0) {
        --drops;
        qDebug().noquote() << "[LocalService] call event dropped:" << event;
        return;
    }
    int copies = 1;
    if (int& repeats = m_repeats[event]; repeats > 0) {
        --repeats;
        copies = 2;
    }
    for (int i = 0; i < copies; ++i) {
        // The payload is wrapped in an array because the event's arguments are a list, here of one
        // object.
        m_service.hub().pushEvent(userId, event, Json::array({payload}));
    }
}

} // namespace localsvc

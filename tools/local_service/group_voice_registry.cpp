/*
 * Runs one voice room per group on top of the hub. Each of the five methods goes through serve(),
 * which reads the group id, applies the test switches, checks the caller's group membership and
 * hands over to start(), join(), leave(), end() or get(). Those work on two shared tables: m_rooms
 * for running rooms and m_ended for groups whose last room is over, and a group is in at most one
 * of them. A change is stored first, then broadcast to the group's members as a snapshot, then
 * answered to the caller.
 */
#include "local_service/group_voice_registry.h"

#include "local_service/endpoint_support.h"
#include "local_service/hub_service.h"
#include "local_service/local_service.h"

namespace localsvc {

namespace {

// Takes a text or an integer, so an id sent as 42 and one sent as " 42 " both become "42" and
// compare equal. A missing key or another kind of value gives an empty text.
QString textOrIdOf(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>()).trimmed();
    }
    return it->is_number_integer() ? QString::number(it->get<qint64>()) : QString();
}

// Raises the first letter only: "callId" becomes "CallId". The key must not be empty, because its
// first character is written.
QString pascal(const char* key) {
    QString name = QString::fromLatin1(key);
    name[0] = name[0].toUpper();
    return name;
}

// install() registers these names and serve() compares against the same constants, so a renamed
// method stays reachable in both places.
const QString kStart = QStringLiteral("SubscribeStartGroupVoice");
const QString kJoin = QStringLiteral("SubscribeJoinGroupVoice");
const QString kLeave = QStringLiteral("SubscribeLeaveGroupVoice");
const QString kEnd = QStringLiteral("SubscribeEndGroupVoice");
const QString kGet = QStringLiteral("SubscribeGetGroupVoice");

} // namespace

GroupVoiceRegistry::GroupVoiceRegistry(LocalService& service, QObject* parent)
    : QObject(parent)
    , m_service(service) {}

// The handlers capture this registry, so it must live as long as the hub may call them.
void GroupVoiceRegistry::install() {
    for (const QString& method : {kStart, kJoin, kLeave, kEnd, kGet}) {
        m_service.hub().addMethod(method, [this](const HubCall& call) { return serve(call); });
    }
}

// Hands out a copy, which stays valid when the running room changes or ends.
std::optional<GroupVoiceRegistry::Room> GroupVoiceRegistry::room(qint64 groupId) const {
    const auto it = m_rooms.constFind(groupId);
    if (it == m_rooms.cend()) {
        return std::nullopt;
    }
    return *it;
}

QList<qint64> GroupVoiceRegistry::participantIds(qint64 groupId) const {
    QList<qint64> ids;
    if (const std::optional<Room> running = room(groupId)) {
        for (const auto& [id, name] : running->participants) {
            ids.append(id);
        }
    }
    return ids;
}

void GroupVoiceRegistry::refuseMethod(const QString& method, bool refuse) {
    if (refuse) {
        m_refused.insert(method);
    } else {
        m_refused.remove(method);
    }
}

void GroupVoiceRegistry::answerNothing(const QString& method, bool nothing) {
    if (nothing) {
        m_silent.insert(method);
    } else {
        m_silent.remove(method);
    }
}

// Resets the test switches only; the rooms, the ended groups and the log stay as they are.
void GroupVoiceRegistry::clearKnobs() {
    m_refused.clear();
    m_silent.clear();
    m_pascal = false;
    m_answeredRoomId.reset();
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::serve(const HubCall& call) {
    // The code after a refuseCall relies on it not returning: the next line reads the first
    // argument without looking again.
    if (call.arguments.size() != 1) {
        refuseCall(call.method + QStringLiteral(" takes one argument"));
    }
    const Json& argument = call.arguments[0];
    qint64 groupId = 0;
    if (call.method == kGet) {
        if (!argument.is_number_integer()) {
            refuseCall(QStringLiteral("SubscribeGetGroupVoice takes the group id"));
        }
        groupId = argument.get<qint64>();
    } else {
        const auto id = argument.is_object() ? argument.find("groupId") : argument.end();
        // The order of the tests matters: the found entry is read only once the argument is known
        // to be an object that has the key.
        if (!argument.is_object() || id == argument.end() || !id->is_number_integer()) {
            refuseCall(call.method + QStringLiteral(" needs \"groupId\""));
        }
        groupId = id->get<qint64>();
    }
    // Logged before the refusals below, so a refused, a silent and a non-member's call appear in
    // the log too. Calls with a malformed argument do not.
    m_log.append(QStringLiteral("%1:%2:%3").arg(call.userId).arg(call.method).arg(groupId));
    if (m_refused.contains(call.method)) {
        refuseCall(call.method + QStringLiteral(" refused"));
    }
    // Only the group's members see or change its room.
    const StoredRoom* group = m_service.state().room(groupId);
    if (!group || group->disbanded || !group->hasMember(call.userId)) {
        refuseCall(QStringLiteral("not a member of this group"));
    }
    // A failing method does nothing and answers nothing.
    if (m_silent.contains(call.method)) {
        return std::nullopt;
    }
    std::optional<Json> result;
    if (call.method == kStart) {
        result = start(call, groupId, argument);
    } else if (call.method == kJoin) {
        result = join(call, groupId);
    } else if (call.method == kLeave) {
        result = leave(call, groupId, argument);
    } else if (call.method == kEnd) {
        result = end(call, groupId, argument);
    } else {
        result = get(groupId);
    }
    return result;
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::start(const HubCall& call, qint64 groupId,
                                                                  const Json& payload) {
    // With a room running, the payload's "callId" and "roomId" are not looked at, and the group
    // hears "GroupVoiceMemberJoined" instead of "GroupVoiceStarted".
    if (m_rooms.contains(groupId)) {
        // The running room is answered: the starter joins it.
        return join(call, groupId);
    }
    const QString callId = textOrIdOf(payload, "callId");
    const QString roomId = textOrIdOf(payload, "roomId");
    if (callId.isEmpty()) {
        refuseCall(QStringLiteral("SubscribeStartGroupVoice needs \"callId\""));
    }
    // The room belongs to the group and the call: nobody borrows another group's room.
    if (roomId != QStringLiteral("gvoice_%1_%2").arg(groupId).arg(callId)) {
        // For group 7 and call "abc" the one accepted room id is "gvoice_7_abc".
        refuseCall(QStringLiteral("\"roomId\" must be gvoice_<groupId>_<callId>"));
    }
    Room created;
    created.groupId = groupId;
    created.callId = callId;
    created.roomId = roomId;
    // The host stays the starter for the room's whole life, even after leaving it; end() compares
    // with this id and not with the participants.
    created.hostUserId = call.userId;
    created.hostNickName = nickNameOf(call.userId);
    created.participants.emplace_back(call.userId, created.hostNickName);
    m_rooms.insert(groupId, created);
    // Keeps a group out of m_ended while its room runs.
    m_ended.remove(groupId);
    // The event carries the real room id; only the answer below can be changed by
    // m_answeredRoomId.
    broadcast(groupId, QStringLiteral("GroupVoiceStarted"), snapshot(created));
    return answer(created);
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::join(const HubCall& call, qint64 groupId) {
    const auto it = m_rooms.find(groupId);
    if (it == m_rooms.end()) {
        // Joining without a room is answered with nothing, while leave() and end() refuse in that
        // case.
        return std::nullopt;
    }
    Room& running = *it;
    const bool already = std::any_of(running.participants.begin(), running.participants.end(),
                                     [&](const auto& p) { return p.first == call.userId; });
    // A second join, say from another connection of the same user, adds no second entry but is
    // still announced and answered.
    if (!already) {
        running.participants.emplace_back(call.userId, nickNameOf(call.userId));
    }
    broadcast(groupId, QStringLiteral("GroupVoiceMemberJoined"), snapshot(running));
    return answer(running);
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::leave(const HubCall& call, qint64 groupId,
                                                                  const Json& payload) {
    const auto it = m_rooms.find(groupId);
    // The call id must match as well, so a late leave for an earlier call cannot touch the group's
    // present room.
    if (it == m_rooms.end() || it->callId != textOrIdOf(payload, "callId")) {
        refuseCall(QStringLiteral("no such voice room"));
    }
    Room& running = *it;
    const auto before = running.participants.size();
    std::erase_if(running.participants, [&](const auto& p) { return p.first == call.userId; });
    // An unchanged size means the user was not in the list.
    if (running.participants.size() == before) {
        refuseCall(QStringLiteral("not in this voice room"));
    }
    if (running.participants.empty()) {
        // The snapshot is taken before the erase because "running" refers to the entry in m_rooms.
        // The last leaver is announced with "GroupVoiceMemberLeft" whose "ended" is true; no
        // "GroupVoiceEnded" follows.
        const Json last = snapshot(running, true);
        m_rooms.erase(it);
        m_ended.insert(groupId);
        broadcast(groupId, QStringLiteral("GroupVoiceMemberLeft"), last);
        return std::nullopt;
    }
    broadcast(groupId, QStringLiteral("GroupVoiceMemberLeft"), snapshot(running));
    return std::nullopt;
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::end(const HubCall& call, qint64 groupId,
                                                                const Json& payload) {
    const auto it = m_rooms.find(groupId);
    if (it == m_rooms.end() || it->callId != textOrIdOf(payload, "callId")) {
        refuseCall(QStringLiteral("no such voice room"));
    }
    if (it->hostUserId != call.userId) {
        refuseCall(QStringLiteral("only the host ends the room"));
    }
    // A copy, since the erase below destroys the entry; its participants are cleared so that the
    // final event shows an empty room.
    Room ended = *it;
    ended.participants.clear();
    m_rooms.erase(it);
    m_ended.insert(groupId);
    broadcast(groupId, QStringLiteral("GroupVoiceEnded"), snapshot(ended, true));
    return std::nullopt;
}

std::optional<GroupVoiceRegistry::Json> GroupVoiceRegistry::get(qint64 groupId) const {
    if (const std::optional<Room> running = room(groupId)) {
        return snapshot(*running);
    }
    // Tells a group whose room is over from one that has had none, which gets no answer.
    if (m_ended.contains(groupId)) {
        return Json{{"ended", true}};
    }
    return std::nullopt;
}

QString GroupVoiceRegistry::nickNameOf(qint64 userId) const {
    // Read when a user starts or joins and then kept in the room, so a later change of the profile
    // does not alter the running room. An unknown user gets an empty name.
    const StoredUser* user = m_service.state().user(userId);
    return user ? textOrIdOf(user->profile, "nickName") : QString();
}

GroupVoiceRegistry::Json GroupVoiceRegistry::snapshot(const Room& room, bool ended) const {
    // Builds each key in the chosen spelling, so that the room's own keys and those of its
    // participants switch together.
    const auto key = [this](const char* name) {
        return (m_pascal ? pascal(name) : QString::fromLatin1(name)).toStdString();
    };
    Json participants = Json::array();
    for (const auto& [id, name] : room.participants) {
        participants.push_back(Json{{key("userId"), id}, {key("nickName"), name.toStdString()}});
    }
    return Json{{key("groupId"), room.groupId},
                {key("callId"), room.callId.toStdString()},
                {key("roomId"), room.roomId.toStdString()},
                {key("hostUserId"), room.hostUserId},
                {key("hostNickName"), room.hostNickName.toStdString()},
                {key("participants"), participants},
                {key("ended"), ended}};
}

GroupVoiceRegistry::Json GroupVoiceRegistry::answer(const Room& room) const {
    Json out = snapshot(room);
    if (m_answeredRoomId) {
        // The key must have the spelling snapshot() used; the other one would add a second entry
        // instead of replacing the first.
        out[m_pascal ? "RoomId" : "roomId"] = m_answeredRoomId->toStdString();
    }
    return out;
}

void GroupVoiceRegistry::broadcast(qint64 groupId, const QString& event, const Json& snapshot) {
    const StoredRoom* group = m_service.state().room(groupId);
    if (!group) {
        return;
    }
    // Goes to the group's members and not just to the room's participants, so those outside can
    // see that a room runs. The acting user gets the event too.
    for (const qint64 member : group->memberIds) {
        m_service.hub().pushEvent(member, event, Json::array({snapshot}));
    }
}

} // namespace localsvc

#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace localsvc {

class LocalService;
struct HubCall;

// The groups' voice rooms. The acting user and his group membership come from the hub connection, never
// from the payload: "SubscribeStartGroupVoice" creates the group's room (or answers the running one and adds
// the user), "SubscribeJoinGroupVoice" adds him, "SubscribeLeaveGroupVoice" removes him (the last one out
// ends the room), "SubscribeEndGroupVoice" ends it for all (its host only), "SubscribeGetGroupVoice" answers
// the running room, {"ended": true} for one that ended, or nothing. Every change reaches every member of the
// group as "GroupVoiceStarted", "GroupVoiceMemberJoined", "GroupVoiceMemberLeft" or "GroupVoiceEnded".
class GroupVoiceRegistry : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Room {
        qint64 groupId = 0;
        QString callId;
        QString roomId;
        qint64 hostUserId = 0;
        QString hostNickName;
        std::vector<std::pair<qint64, QString>> participants; // user id and nickname, in joining order
    };

    explicit GroupVoiceRegistry(LocalService& service, QObject* parent = nullptr);

    // Registers the five methods on the service's hub.
    void install();

    std::optional<Room> room(qint64 groupId) const;
    // The ids of the room's participants, in joining order; empty without a room.
    QList<qint64> participantIds(qint64 groupId) const;

    // --- knobs, until cleared ---
    // The method (without "Enc") is refused with an error.
    void refuseMethod(const QString& method, bool refuse = true);
    // The method fails quietly: it does nothing and answers nothing.
    void answerNothing(const QString& method, bool nothing = true);
    // Snapshots in answers and events use PascalCase keys.
    void setPascalCase(bool pascal) { m_pascal = pascal; }
    // Answers of start and join name this room instead of the real one.
    void setAnsweredRoomId(std::optional<QString> roomId) { m_answeredRoomId = std::move(roomId); }
    void clearKnobs();

    // The methods served, as "<user>:<method>:<groupId>", oldest first.
    const QStringList& log() const { return m_log; }
    void clearLog() { m_log.clear(); }

private:
    std::optional<Json> serve(const HubCall& call);
    std::optional<Json> start(const HubCall& call, qint64 groupId, const Json& payload);
    std::optional<Json> join(const HubCall& call, qint64 groupId);
    std::optional<Json> leave(const HubCall& call, qint64 groupId, const Json& payload);
    std::optional<Json> end(const HubCall& call, qint64 groupId, const Json& payload);
    std::optional<Json> get(qint64 groupId) const;
    QString nickNameOf(qint64 userId) const;
    Json snapshot(const Room& room, bool ended = false) const;
    Json answer(const Room& room) const;
    void broadcast(qint64 groupId, const QString& event, const Json& snapshot);

    LocalService& m_service;
    QHash<qint64, Room> m_rooms;
    QSet<qint64> m_ended; // groups whose last room ended and none runs
    QSet<QString> m_refused;
    QSet<QString> m_silent;
    bool m_pascal = false;
    std::optional<QString> m_answeredRoomId;
    QStringList m_log;
};

} // namespace localsvc

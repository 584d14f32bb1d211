#pragma once

#include "local_service/hub_service.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace localsvc {

class LocalService;
struct StoredMessage;

// The client methods of the hub with the service's behaviour: messages stored and pushed, recall, delete
// and read index, group, community and friend notifications. The acting user is always the connection's
// (HubCall::userId); arguments naming another sender, or a group the user is not in, are refused: methods
// without a result fail, boolean methods answer false.
class HubMethodTable : public QObject {
    Q_OBJECT
public:
    struct Scene {
        qint64 type = 0;
        qint64 targetId = 0;
    };

    explicit HubMethodTable(LocalService& service, QObject* parent = nullptr);

    // Registers every method on the service's hub (a later addMethod of the same name replaces one).
    void install();

    // --- knobs, per method name as registered ("SubscribeLeaveCommunity"); -1 times means from now on ---
    // The next calls of a boolean method answer false without any effect; throws std::invalid_argument for
    // a method without a boolean result.
    void answerFalse(const QString& method, int times = 1);
    // The next calls of any method fail with `error`, without any effect.
    void failCalls(const QString& method, int times = 1,
                   const QString& error = QStringLiteral("Service unavailable"));
    // The card "SubscribeRetryLinkCard" hands out for a link address; without one the card is "failed".
    void setLinkCardPreview(const QString& linkUrl, const nlohmann::ordered_json& card);
    // The card of that table for an address, if any; "/Chat/link-preview" answers from it too.
    std::optional<nlohmann::ordered_json> linkCardPreview(const QString& linkUrl) const;
    // After a link-card message is stored, its card from that table is pushed as "MessageLinkCardUpdated"
    // after `ms`; none (the default): never.
    void setLinkCardPushDelay(std::optional<int> ms) { m_linkCardPushDelay = ms; }
    // The raw query of every "/Chat/link-preview" request, oldest first.
    QStringList linkPreviewQueries() const { return m_linkPreviewQueries; }
    void recordLinkPreviewQuery(const QString& query) { m_linkPreviewQueries.append(query); }
    // Pushes `event` to both users of a direct conversation, or to the group's members.
    void pushToParticipants(bool isGroup, qint64 senderId, qint64 toId, const QString& event,
                            const nlohmann::ordered_json& payload);
    // How a sent text holding a listed word is refused: its invocation fails with an error naming
    // "SensitiveWord", or it is answered by "MessageSendRejected" with the code "sensitive_word".
    enum class ProhibitedWordRefusal { failInvocation, rejectEvent };
    void setProhibitedWords(const QStringList& words, ProhibitedWordRefusal refusal);
    void clearKnobs();

    // --- observation ---
    QSet<qint64> joinedGroups(const QString& connectionId) const { return m_joined.value(connectionId); }
    std::optional<Scene> scene(const QString& connectionId) const;
    static bool isBoolean(const QString& method);

private:
    using Json = nlohmann::ordered_json;
    using Plain = std::function<std::optional<Json>(const HubCall&)>;
    using Boolean = std::function<bool(const HubCall&)>;

    void addPlain(const QString& name, Plain handler);
    void addBoolean(const QString& name, Boolean handler);
    // The fail knob: throws when a failure is due.
    void takeFailure(const QString& method);
    bool takeFalse(const QString& method);

    std::optional<Json> sendPrivate(const HubCall& call);
    std::optional<Json> sendGroup(const HubCall& call);
    std::optional<Json> recall(const HubCall& call);
    std::optional<Json> deleteMessage(const HubCall& call);
    std::optional<Json> readIndex(const HubCall& call);
    std::optional<Json> leaveGroup(const HubCall& call);
    std::optional<Json> memberMute(const HubCall& call);
    std::optional<Json> groupMute(const HubCall& call);
    std::optional<Json> groupMembersAdded(const HubCall& call);
    std::optional<Json> friendRequest(const HubCall& call);
    std::optional<Json> friendDeleted(const HubCall& call);
    std::optional<Json> disbandCommunity(const HubCall& call);
    std::optional<Json> disbandGroup(const HubCall& call);
    std::optional<Json> retryLinkCard(const HubCall& call);
    std::optional<Json> joinGroup(const HubCall& call);
    std::optional<Json> unjoinGroup(const HubCall& call);
    std::optional<Json> reportScene(const HubCall& call);
    bool removeSubGroupMember(const HubCall& call);
    bool removeCommunityMember(const HubCall& call);
    bool communityMembersAdded(const HubCall& call);
    bool joinSubGroup(const HubCall& call);
    bool leaveSubGroup(const HubCall& call);
    bool leaveCommunity(const HubCall& call);

    // Both users of a direct message, or the group's members.
    std::vector<qint64> participantsOf(bool isGroup, qint64 senderId, qint64 toId) const;
    void push(const std::vector<qint64>& users, const QString& event, const Json& payload);
    // Removes the user from the community and its groups; gives the groups left.
    std::vector<qint64> dropFromCommunity(qint64 communityId, qint64 userId);

    LocalService& m_service;
    struct Countdown {
        int remaining = 0;
        QString error;
    };
    QHash<QString, Countdown> m_failures;
    QHash<QString, int> m_falseAnswers;
    QHash<QString, Json> m_linkCards;
    std::optional<int> m_linkCardPushDelay;
    QStringList m_linkPreviewQueries;
    // Stores the card of the message's address in the message and pushes it to the room.
    void deliverLinkCard(StoredMessage& message, const QString& linkUrl);
    void scheduleLinkCardPush(const StoredMessage& message);
    QStringList m_prohibitedWords;
    ProhibitedWordRefusal m_prohibitedRefusal = ProhibitedWordRefusal::failInvocation;
    // True when the send was refused (its invocation then answers nothing); throws for a failing refusal.
    bool refuseProhibited(const HubCall& call, const Json& message, bool isGroup, qint64 toId);
    QHash<QString, QSet<qint64>> m_joined; // hub groups by connection id
    QHash<QString, Scene> m_scenes;        // last reported scene by connection id
};

} // namespace localsvc

#pragma once

#include "signal/hub_invoker.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <vector>

// The typed client-to-hub methods: each checks its ids, builds the argument list with the keys in the order
// the service expects, and invokes through the hub's owner. Operations with a boolean result turn every
// failure into false (logged); the two disband notifications log and swallow failures; the rest pass
// failures on. Holds nothing but the invoker.
class SignalRHubClient {
public:
    using Json = nlohmann::ordered_json;

    explicit SignalRHubClient(HubInvoker& invoker)
        : m_invoker(invoker) {}

    QCoro::Task<> sendPrivateMessage(Json message);
    QCoro::Task<> sendGroupMessage(Json message);
    // Falls back to deleteMessage with the recall marker when the recall itself fails.
    QCoro::Task<> recallMessage(qint64 messageId, qint64 toId, qint64 senderId, bool isGroup);
    QCoro::Task<> deleteMessage(qint64 messageId, qint64 toId, bool isGroup, qint64 senderId = 0,
                                bool isRecalled = false);
    QCoro::Task<> leaveGroup(qint64 groupId, qint64 playerId);
    QCoro::Task<bool> removeCommunitySubGroupMember(qint64 communityId, qint64 groupId, qint64 playerId);
    QCoro::Task<bool> removeCommunityMember(qint64 communityId, qint64 playerId);
    QCoro::Task<> updateGroupMemberMute(qint64 groupId, qint64 playerId, bool mute);
    QCoro::Task<> updateGroupMute(qint64 groupId, bool isMute);
    QCoro::Task<> notifyGroupMembersAdded(qint64 groupId, std::vector<qint64> playerIds);
    QCoro::Task<bool> notifyCommunityMembersAdded(qint64 communityId, qint64 groupId,
                                                  std::vector<qint64> playerIds = {});
    QCoro::Task<> notifyFriendRequest(qint64 friendId, bool instantAccepted);
    QCoro::Task<> notifyFriendDeleted(qint64 friendId, qint64 messageClearRev);
    QCoro::Task<bool> joinCommunitySubGroup(qint64 communityId, qint64 groupId);
    QCoro::Task<bool> leaveCommunitySubGroup(qint64 communityId, qint64 groupId);
    QCoro::Task<bool> leaveCommunity(qint64 communityId);
    // `groupClearRevs`: group id to its clear revision; the ids go on the wire as decimal text keys.
    QCoro::Task<> notifyCommunityDisbanded(qint64 communityId, std::vector<qint64> memberIds,
                                           std::vector<qint64> groupIds,
                                           std::map<qint64, qint64> groupClearRevs);
    QCoro::Task<> notifyGroupDisbanded(qint64 groupId, std::vector<qint64> memberIds, qint64 messageClearRev);
    QCoro::Task<> retryLinkCard(qint64 messageId, qint64 toId, qint64 senderId, bool isGroup, QString text,
                                QString linkUrl);
    QCoro::Task<> sendReadIndex(qint64 toId, bool isGroup, qint64 lastReadMessageId);
    QCoro::Task<> joinGroup(qint64 groupId);
    QCoro::Task<> unjoinGroup(qint64 groupId);
    // The owner's scene report, so every caller's scene is the one the heartbeat repeats and a new
    // connection reports again.
    QCoro::Task<> reportScene(qint64 sceneType, qint64 targetId);
    // The bare wire call behind the owner's report; nothing else calls it.
    static QCoro::Task<> sendSceneReport(HubInvoker& invoker, qint64 sceneType, qint64 targetId);

private:
    HubInvoker& m_invoker;
};

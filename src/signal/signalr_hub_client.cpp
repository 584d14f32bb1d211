/*
 * Builds the JSON argument list of each hub operation and hands it to the HubInvoker under the hub
 * method's name. Ids that an operation checks and finds not positive end it before any call, with
 * an already finished task or with false. The rest goes through one of a few helpers, which differ
 * in what happens to a failure: invoke() passes it to the caller, invokeBool() logs it and answers
 * false, invokeSwallowing() logs and drops it, and recallWithFallback() tries a second method. The
 * invoker is held by reference across the awaits, so it must outlive every task returned here.
 */
#include "signal/signalr_hub_client.h"

#include "utils/async/best_effort.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>
#include <string>
#include <utility>

// Every operation builds its task in a static coroutine over the invoker, so nothing reads the client after
// an await.
namespace {

using Json = nlohmann::ordered_json;

// The outer array is the argument list, so {"groupId": 5} becomes [{"groupId": 5}] and the hub
// method receives one object argument.
Json oneObject(Json object) {
    Json arguments = Json::array();
    arguments.push_back(std::move(object));
    return arguments;
}

// Result for rejected input: the caller can await it like a real call, but cannot tell it from a
// successful one.
QCoro::Task<> nothing() {
    co_return;
}

QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// Method and arguments are taken by value so that the coroutine frame owns them. An exception from
// the invoker reaches whoever awaits the task.
QCoro::Task<> invoke(HubInvoker& invoker, QString method, Json arguments) {
    QCoro::Task<> call = invoker.invokeHub(std::move(method), std::move(arguments));
    co_await std::move(call);
}

// True only when the hub answered the boolean true; any failure is logged after `failurePrefix` and gives
// false.
QCoro::Task<bool> invokeBool(HubInvoker& invoker, QString method, Json arguments, QString failurePrefix) {
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> call = invoker.invokeHubResult(std::move(method), std::move(arguments));
        const Json reply = co_await std::move(call);
        // The type test comes first because get<bool>() throws on other JSON types. A reply of
        // null, 1 or "true" therefore gives false without a log line.
        co_return reply.is_boolean() && reply.get<bool>();
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(failurePrefix + errorText(failure));
    co_return false;
}

// Notifications whose failure must not undo the disband the caller has already done: logged as
// "<tag> <what>: <error>" and dropped.
QCoro::Task<> invokeSwallowing(HubInvoker& invoker, QString method, Json arguments, QString tag,
                               QString what) {
    QCoro::Task<bool> call =
        bestEffort(invoker.invokeHub(std::move(method), std::move(arguments)), tag, what);
    co_await std::move(call);
}

// The two optional fields are left out rather than sent as 0 or false: message 9 to 4 with isGroup
// false, senderId 0 and isRecalled false gives [{"messageId": 9, "toId": 4, "isGroup": false}].
Json deleteArguments(qint64 messageId, qint64 toId, bool isGroup, qint64 senderId, bool isRecalled) {
    Json object = Json::object();
    object["messageId"] = messageId;
    object["toId"] = toId;
    object["isGroup"] = isGroup;
    if (senderId > 0) {
        object["senderId"] = senderId;
    }
    if (isRecalled) {
        object["isRecalled"] = true;
    }
    return oneObject(std::move(object));
}

// Any failure of the recall call leads to the delete call, whose own failure is passed to the
// caller. The recall always carries senderId, while the delete drops it when it is not above 0.
QCoro::Task<> recallWithFallback(HubInvoker& invoker, qint64 messageId, qint64 toId, qint64 senderId,
                                 bool isGroup) {
    Json object = Json::object();
    object["messageId"] = messageId;
    object["toId"] = toId;
    object["senderId"] = senderId;
    object["isGroup"] = isGroup;
    object["isRecalled"] = true;
    std::exception_ptr failure;
    try {
        QCoro::Task<> call =
            invoker.invokeHub(QStringLiteral("SubscribeRecallMessage"), oneObject(std::move(object)));
        co_await std::move(call);
    } catch (...) {
        // Stored because C++ forbids co_await inside a catch handler, and the fallback has to be
        // awaited.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    logDebug(QStringLiteral("[SignalR]"),
             QStringLiteral("SubscribeRecallMessage failed, deleting with the recall marker: ") +
                 errorText(failure));
    QCoro::Task<> fallback = invoker.invokeHub(QStringLiteral("SubscribeDeleteMessage"),
                                               deleteArguments(messageId, toId, isGroup, senderId, true));
    co_await std::move(fallback);
}

// Keeps order and duplicates and checks no id; an empty vector gives [], not null.
Json idList(const std::vector<qint64>& ids) {
    Json list = Json::array();
    for (qint64 id : ids) {
        list.push_back(id);
    }
    return list;
}

} // namespace

// The message is passed on unchecked as the single argument. Since push_back nests its value, even
// a message that is itself an array would stay one argument.
QCoro::Task<> SignalRHubClient::sendPrivateMessage(Json message) {
    Json arguments = Json::array();
    arguments.push_back(std::move(message));
    return invoke(m_invoker, QStringLiteral("SubscribeSendPrivateMessage"), std::move(arguments));
}

QCoro::Task<> SignalRHubClient::sendGroupMessage(Json message) {
    Json arguments = Json::array();
    arguments.push_back(std::move(message));
    return invoke(m_invoker, QStringLiteral("SubscribeSendGroupMessage"), std::move(arguments));
}

QCoro::Task<> SignalRHubClient::recallMessage(qint64 messageId, qint64 toId, qint64 senderId, bool isGroup) {
    return recallWithFallback(m_invoker, messageId, toId, senderId, isGroup);
}

// Checks no ids, unlike most operations below; what the caller passes goes to the hub, except a
// senderId of 0 or less.
QCoro::Task<> SignalRHubClient::deleteMessage(qint64 messageId, qint64 toId, bool isGroup, qint64 senderId,
                                              bool isRecalled) {
    return invoke(m_invoker, QStringLiteral("SubscribeDeleteMessage"),
                  deleteArguments(messageId, toId, isGroup, senderId, isRecalled));
}

QCoro::Task<> SignalRHubClient::leaveGroup(qint64 groupId, qint64 playerId) {
    if (groupId <= 0 || playerId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["groupId"] = groupId;
    object["playerId"] = playerId;
    return invoke(m_invoker, QStringLiteral("SubscribeLeaveGroup"), oneObject(std::move(object)));
}

// False has three causes: an id below 1, a reply other than true, or a failed call. Only the
// failed call is logged.
QCoro::Task<bool> SignalRHubClient::removeCommunitySubGroupMember(qint64 communityId, qint64 groupId,
                                                                  qint64 playerId) {
    if (communityId < 1 || groupId < 1 || playerId < 1) {
        return answer(false);
    }
    return invokeBool(m_invoker, QStringLiteral("SubscribeRemoveCommunitySubGroupMember"),
                      Json::array({communityId, groupId, playerId}),
                      QStringLiteral("🚩[移出子群成员] SubscribeRemoveCommunitySubGroupMember 调用失败: "));
}

QCoro::Task<bool> SignalRHubClient::removeCommunityMember(qint64 communityId, qint64 playerId) {
    if (communityId < 1 || playerId < 1) {
        return answer(false);
    }
    return invokeBool(m_invoker, QStringLiteral("SubscribeRemoveCommunityMember"),
                      Json::array({communityId, playerId}),
                      QStringLiteral("🚩[移出社群] SubscribeRemoveCommunityMember 调用失败: "));
}

// Sends a flat list of mixed types, for example [12, 40, true] to mute player 40 in group 12.
QCoro::Task<> SignalRHubClient::updateGroupMemberMute(qint64 groupId, qint64 playerId, bool mute) {
    if (groupId <= 0 || playerId <= 0) {
        return nothing();
    }
    return invoke(m_invoker, QStringLiteral("SubscribeUpdateGroupMemberMute"),
                  Json::array({groupId, playerId, mute}));
}

QCoro::Task<> SignalRHubClient::updateGroupMute(qint64 groupId, bool isMute) {
    if (groupId <= 0) {
        return nothing();
    }
    return invoke(m_invoker, QStringLiteral("SubscribeUpdateGroupMute"), Json::array({groupId, isMute}));
}

// An empty player list sends nothing, but the ids inside a non-empty list are not checked.
QCoro::Task<> SignalRHubClient::notifyGroupMembersAdded(qint64 groupId, std::vector<qint64> playerIds) {
    if (groupId <= 0 || playerIds.empty()) {
        return nothing();
    }
    Json object = Json::object();
    object["groupId"] = groupId;
    object["playerIds"] = idList(playerIds);
    return invoke(m_invoker, QStringLiteral("SubscribeNotifyGroupMembersAdded"),
                  oneObject(std::move(object)));
}

// An empty player list is still sent here, unlike in notifyGroupMembersAdded().
QCoro::Task<bool> SignalRHubClient::notifyCommunityMembersAdded(qint64 communityId, qint64 groupId,
                                                                std::vector<qint64> playerIds) {
    if (communityId < 1 || groupId < 1) {
        return answer(false);
    }
    Json arguments = Json::array();
    arguments.push_back(communityId);
    arguments.push_back(groupId);
    // Nested as the third argument, not appended id by id: [3, 12, [40, 41]].
    arguments.push_back(idList(playerIds));
    return invokeBool(m_invoker, QStringLiteral("SubscribeNotifyCommunityMembersAdded"), std::move(arguments),
                      QStringLiteral("🚩[社群成员加入] SubscribeNotifyCommunityMembersAdded 调用失败: "));
}

QCoro::Task<> SignalRHubClient::notifyFriendRequest(qint64 friendId, bool instantAccepted) {
    if (friendId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["friendId"] = friendId;
    object["instantAccepted"] = instantAccepted;
    return invoke(m_invoker, QStringLiteral("SubscribeNotifyFriendRequest"), oneObject(std::move(object)));
}

// Only friendId is checked; messageClearRev goes out as given, 0 included.
QCoro::Task<> SignalRHubClient::notifyFriendDeleted(qint64 friendId, qint64 messageClearRev) {
    if (friendId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["friendId"] = friendId;
    object["messageClearRev"] = messageClearRev;
    return invoke(m_invoker, QStringLiteral("SubscribeNotifyFriendDeleted"), oneObject(std::move(object)));
}

QCoro::Task<bool> SignalRHubClient::joinCommunitySubGroup(qint64 communityId, qint64 groupId) {
    if (communityId < 1 || groupId < 1) {
        return answer(false);
    }
    return invokeBool(m_invoker, QStringLiteral("SubscribeJoinCommunitySubGroup"),
                      Json::array({communityId, groupId}),
                      QStringLiteral("🚩[加入子群] SubscribeJoinCommunitySubGroup 调用失败: "));
}

QCoro::Task<bool> SignalRHubClient::leaveCommunitySubGroup(qint64 communityId, qint64 groupId) {
    if (communityId < 1 || groupId < 1) {
        return answer(false);
    }
    return invokeBool(m_invoker, QStringLiteral("SubscribeLeaveCommunitySubGroup"),
                      Json::array({communityId, groupId}),
                      QStringLiteral("🚩[退出子群] SubscribeLeaveCommunitySubGroup 调用失败: "));
}

QCoro::Task<bool> SignalRHubClient::leaveCommunity(qint64 communityId) {
    if (communityId < 1) {
        return answer(false);
    }
    Json arguments = Json::array();
    arguments.push_back(communityId);
    return invokeBool(m_invoker, QStringLiteral("SubscribeLeaveCommunity"), std::move(arguments),
                      QStringLiteral("🚩[退出社群] SubscribeLeaveCommunity 调用失败: "));
}

// All of communityId, memberIds and groupIds are required, while groupClearRevs may be empty and
// is then sent as {}. Its keys are not compared with groupIds. The caller never learns of a failed
// call, which is only logged.
QCoro::Task<> SignalRHubClient::notifyCommunityDisbanded(qint64 communityId, std::vector<qint64> memberIds,
                                                         std::vector<qint64> groupIds,
                                                         std::map<qint64, qint64> groupClearRevs) {
    if (communityId <= 0 || memberIds.empty() || groupIds.empty()) {
        return nothing();
    }
    Json revisions = Json::object();
    for (const auto& [groupId, clearRev] : groupClearRevs) {
        // JSON object keys must be strings, so revision 7 of group 12 becomes {"12": 7}.
        revisions[std::to_string(groupId)] = clearRev;
    }
    Json object = Json::object();
    object["communityId"] = communityId;
    object["memberIds"] = idList(memberIds);
    object["groupIds"] = idList(groupIds);
    object["groupClearRevs"] = std::move(revisions);
    return invokeSwallowing(m_invoker, QStringLiteral("SubscribeDisbandCommunity"),
                            oneObject(std::move(object)), QStringLiteral("🚩[解散社群]"),
                            QStringLiteral("SubscribeDisbandCommunity 通知失败"));
}

// Like the community variant, it needs at least one member and drops a failure after logging it. A
// messageClearRev of 0 does not stop the call.
QCoro::Task<> SignalRHubClient::notifyGroupDisbanded(qint64 groupId, std::vector<qint64> memberIds,
                                                     qint64 messageClearRev) {
    if (groupId <= 0 || memberIds.empty()) {
        return nothing();
    }
    Json object = Json::object();
    object["groupId"] = groupId;
    object["messageClearRev"] = messageClearRev;
    object["memberIds"] = idList(memberIds);
    return invokeSwallowing(m_invoker, QStringLiteral("SubscribeDisbandGroup"), oneObject(std::move(object)),
                            QStringLiteral("🚩[解散群]"), QStringLiteral("SubscribeDisbandGroup 通知失败"));
}

// Needs a positive messageId and toId; senderId is sent unchecked.
QCoro::Task<> SignalRHubClient::retryLinkCard(qint64 messageId, qint64 toId, qint64 senderId, bool isGroup,
                                              QString text, QString linkUrl) {
    if (messageId <= 0 || toId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["messageId"] = messageId;
    object["toId"] = toId;
    object["senderId"] = senderId;
    object["isGroup"] = isGroup;
    // Both texts are sent trimmed, and a blank one is left out: "  hi " is sent as "hi", and "   "
    // adds no field at all. toStdString() yields UTF-8, the encoding the JSON library expects.
    const QString trimmedText = text.trimmed();
    if (!trimmedText.isEmpty()) {
        object["text"] = trimmedText.toStdString();
    }
    const QString trimmedUrl = linkUrl.trimmed();
    if (!trimmedUrl.isEmpty()) {
        object["linkUrl"] = trimmedUrl.toStdString();
    }
    return invoke(m_invoker, QStringLiteral("SubscribeRetryLinkCard"), oneObject(std::move(object)));
}

// A lastReadMessageId of 0 counts as nothing to report, so no call is made.
QCoro::Task<> SignalRHubClient::sendReadIndex(qint64 toId, bool isGroup, qint64 lastReadMessageId) {
    if (toId <= 0 || lastReadMessageId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["toId"] = toId;
    object["isGroup"] = isGroup;
    object["lastReadMessageId"] = lastReadMessageId;
    return invoke(m_invoker, QStringLiteral("SubscribeSendReadIndex"), oneObject(std::move(object)));
}

// A failure reaches the caller; the group subscription manager relies on that to leave the group
// out of its joined set and try again in a later pass.
QCoro::Task<> SignalRHubClient::joinGroup(qint64 groupId) {
    if (groupId <= 0) {
        return nothing();
    }
    Json arguments = Json::array();
    arguments.push_back(groupId);
    return invoke(m_invoker, QStringLiteral("SubscribeJoinGroup"), std::move(arguments));
}

QCoro::Task<> SignalRHubClient::unjoinGroup(qint64 groupId) {
    if (groupId <= 0) {
        return nothing();
    }
    Json arguments = Json::array();
    arguments.push_back(groupId);
    return invoke(m_invoker, QStringLiteral("SubscribeUnjoinGroup"), std::move(arguments));
}

// Goes through the invoker's own reportScene() instead of calling sendSceneReport() directly, so
// the invoker decides how the report is sent.
QCoro::Task<> SignalRHubClient::reportScene(qint64 sceneType, qint64 targetId) {
    return m_invoker.reportScene(sceneType, targetId);
}

// Takes the invoker as a parameter, so it needs no client object. Both ids must be above 0, and
// senderId is always sent as 0.
QCoro::Task<> SignalRHubClient::sendSceneReport(HubInvoker& invoker, qint64 sceneType, qint64 targetId) {
    if (sceneType <= 0 || targetId <= 0) {
        return nothing();
    }
    Json object = Json::object();
    object["sceneType"] = sceneType;
    object["senderId"] = 0;
    object["targetId"] = targetId;
    return invoke(invoker, QStringLiteral("SubscribeReportScene"), oneObject(std::move(object)));
}

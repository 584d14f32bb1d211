/*
 * Runs the hub client's operations against a fake invoker that records calls, and checks what is
 * sent, when nothing is sent and what a failure turns into. Most tests are table driven: a data
 * slot wraps each client call in a coroutine that yields text, so operations with and without a
 * result fit one column, and the matching test slot runs it on a new invoker and client. The two
 * recall tests stand apart because a failed recall leads to a second hub call. Expected arguments
 * are compared as JSON text, so key order counts as much as the values.
 */
#include "fake_hub_invoker.h"
#include "main/test_registry.h"
#include "signal/signalr_hub_client.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

#include <functional>

using Json = nlohmann::ordered_json;

namespace {

// One operation of the hub client, run to completion: "done" for operations without a result, "true" or
// "false" for the boolean ones.
struct HubOp {
    // Takes the client as a parameter because rows are built before the test slot creates its
    // client. The wrappers capture nothing; the call's arguments are written into the lambda body
    // and evaluated when the operation runs.
    std::function<QCoro::Task<QString>(SignalRHubClient&)> run;
};

} // namespace

// Lets a HubOp travel through QVariant, which is how test data columns store their values. The
// macro must stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(HubOp)

#define VOID_OP(call)                                                                                        \
    HubOp {                                                                                                  \
        [](SignalRHubClient& c) -> QCoro::Task<QString> {                                                    \
            QCoro::Task<> t = c.call;                                                                        \
            co_await std::move(t);                                                                           \
            co_return QStringLiteral("done");                                                                \
        }                                                                                                    \
    }
#define BOOL_OP(call)                                                                                        \
    HubOp {                                                                                                  \
        [](SignalRHubClient& c) -> QCoro::Task<QString> {                                                    \
            QCoro::Task<bool> t = c.call;                                                                    \
            const bool result = co_await std::move(t);                                                       \
            co_return result ? QStringLiteral("true") : QStringLiteral("false");                             \
        }                                                                                                    \
    }

class HubMethodsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so renaming one of a pair means renaming both.
    void argumentShapes_data();
    void argumentShapes();
    void failurePolicy_data();
    void failurePolicy();
    void booleanResultOnlyForTrue_data();
    void booleanResultOnlyForTrue();
    // Recall has its own tests because the policy test expects exactly one hub call, while a
    // failed recall makes two.
    void failedRecallDeletesOnceWithRecallMarker();
    void recallFallbackFailureIsPassedOn();
};

// Each row holds a call, the hub method it must reach, the exact argument array and whether it
// goes through the invoker's result-returning path. Operations either send one object inside the
// array or send their values by position, and the rows pin which form each uses.
void HubMethodsTest::argumentShapes_data() {
    QTest::addColumn<HubOp>("op");
    QTest::addColumn<QString>("method"); // empty: nothing may be sent
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("viaResult");

    QTest::newRow("private message") << VOID_OP(sendPrivateMessage(Json{{"clientMsgId", "m1"}, {"toId", 9}}))
                                     << "SubscribeSendPrivateMessage"
                                     << R"([{"clientMsgId":"m1","toId":9}])" << false;
    // The caller passes four values, but the payload has a fifth: isRecalled is added as true by
    // the operation itself.
    QTest::newRow("recall") << VOID_OP(recallMessage(5, 6, 7, true)) << "SubscribeRecallMessage"
                            << R"([{"messageId":5,"toId":6,"senderId":7,"isGroup":true,"isRecalled":true}])"
                            << false;
    // With the sender and recall flag left at their defaults, both keys are absent from the
    // payload rather than sent as 0 and false.
    QTest::newRow("delete, default sender, not recalled")
        << VOID_OP(deleteMessage(5, 6, false)) << "SubscribeDeleteMessage"
        << R"([{"messageId":5,"toId":6,"isGroup":false}])" << false;
    // Here the optional keys follow isGroup, whereas the recall payload puts senderId before it.
    // The text comparison makes that order part of the expectation.
    QTest::newRow("delete with sender and recall")
        << VOID_OP(deleteMessage(5, 6, true, 7, true)) << "SubscribeDeleteMessage"
        << R"([{"messageId":5,"toId":6,"isGroup":true,"senderId":7,"isRecalled":true}])" << false;
    QTest::newRow("leave group") << VOID_OP(leaveGroup(4, 8)) << "SubscribeLeaveGroup"
                                 << R"([{"groupId":4,"playerId":8}])" << false;
    // A player id of 0 suppresses the call even though the group id is valid.
    QTest::newRow("leave group, no player") << VOID_OP(leaveGroup(4, 0)) << ""
                                            << "" << false;
    QTest::newRow("remove sub-group member")
        << BOOL_OP(removeCommunitySubGroupMember(1, 2, 3)) << "SubscribeRemoveCommunitySubGroupMember"
        << "[1,2,3]" << true;
    QTest::newRow("remove community member, no community") << BOOL_OP(removeCommunityMember(0, 3)) << ""
                                                           << "" << false;
    QTest::newRow("member mute") << VOID_OP(updateGroupMemberMute(4, 8, true))
                                 << "SubscribeUpdateGroupMemberMute"
                                 << "[4,8,true]" << false;
    QTest::newRow("group mute") << VOID_OP(updateGroupMute(4, false)) << "SubscribeUpdateGroupMute"
                                << "[4,false]" << false;
    QTest::newRow("members added") << VOID_OP(notifyGroupMembersAdded(4, {8, 9}))
                                   << "SubscribeNotifyGroupMembersAdded"
                                   << R"([{"groupId":4,"playerIds":[8,9]}])" << false;
    // An empty list means there is nobody to announce, so no call is made. The community
    // counterpart below treats the same case differently.
    QTest::newRow("members added, none") << VOID_OP(notifyGroupMembersAdded(4, {})) << ""
                                         << "" << false;
    // Leaving out the player list still sends the call, with an empty array as third argument: 1,
    // 2 and [] rather than just 1 and 2.
    QTest::newRow("community members added, no players")
        << BOOL_OP(notifyCommunityMembersAdded(1, 2)) << "SubscribeNotifyCommunityMembersAdded"
        << "[1,2,[]]" << true;
    QTest::newRow("community members added")
        << BOOL_OP(notifyCommunityMembersAdded(1, 2, {8})) << "SubscribeNotifyCommunityMembersAdded"
        << "[1,2,[8]]" << true;
    QTest::newRow("friend request") << VOID_OP(notifyFriendRequest(3, true)) << "SubscribeNotifyFriendRequest"
                                    << R"([{"friendId":3,"instantAccepted":true}])" << false;
    QTest::newRow("friend deleted") << VOID_OP(notifyFriendDeleted(3, 17)) << "SubscribeNotifyFriendDeleted"
                                    << R"([{"friendId":3,"messageClearRev":17}])" << false;
    QTest::newRow("leave community") << BOOL_OP(leaveCommunity(3)) << "SubscribeLeaveCommunity"
                                     << "[3]" << true;
    QTest::newRow("leave community 0") << BOOL_OP(leaveCommunity(0)) << ""
                                       << "" << false;
    QTest::newRow("join sub-group") << BOOL_OP(joinCommunitySubGroup(1, 2))
                                    << "SubscribeJoinCommunitySubGroup"
                                    << "[1,2]" << true;
    // groupIds keeps the caller's order, 11 then 10, while the clear revisions come out by key,
    // "10" then "11", although they were given the other way round. JSON object keys are strings,
    // so the numeric ids are quoted there.
    QTest::newRow("community disbanded")
        << VOID_OP(notifyCommunityDisbanded(9, {1, 2}, {11, 10}, {{11, 4}, {10, 3}}))
        << "SubscribeDisbandCommunity"
        << R"([{"communityId":9,"memberIds":[1,2],"groupIds":[11,10],"groupClearRevs":{"10":3,"11":4}}])"
        << false;
    // Without members nothing is sent, even though a group and its clear revision are given.
    QTest::newRow("community disbanded, no members")
        << VOID_OP(notifyCommunityDisbanded(9, {}, {10}, {{10, 3}})) << ""
        << "" << false;
    QTest::newRow("group disbanded") << VOID_OP(notifyGroupDisbanded(4, {1, 2}, 12))
                                     << "SubscribeDisbandGroup"
                                     << R"([{"groupId":4,"messageClearRev":12,"memberIds":[1,2]}])" << false;
    // Text of two spaces and a null link both count as blank, and their keys are left out instead
    // of being sent as empty strings.
    QTest::newRow("link card, blank text and link")
        << VOID_OP(retryLinkCard(5, 6, 7, false, QStringLiteral("  "), QString())) << "SubscribeRetryLinkCard"
        << R"([{"messageId":5,"toId":6,"senderId":7,"isGroup":false}])" << false;
    // Surrounding spaces are removed before sending: " see " becomes "see", and the link is
    // trimmed in the same way.
    QTest::newRow("link card, trimmed text and link")
        << VOID_OP(
               retryLinkCard(5, 6, 7, true, QStringLiteral(" see "), QStringLiteral(" https://a.test/x ")))
        << "SubscribeRetryLinkCard"
        << R"([{"messageId":5,"toId":6,"senderId":7,"isGroup":true,"text":"see","linkUrl":"https://a.test/x"}])"
        << false;
    // A message id of 0 stops the call although the text and link are usable.
    QTest::newRow("link card, no message") << VOID_OP(retryLinkCard(0, 6, 7, true, "t", "u")) << ""
                                           << "" << false;
    QTest::newRow("read index") << VOID_OP(sendReadIndex(6, true, 99)) << "SubscribeSendReadIndex"
                                << R"([{"toId":6,"isGroup":true,"lastReadMessageId":99}])" << false;
    // A last read id of 0 means there is no position to report, so the hub is not called.
    QTest::newRow("read index, nothing read") << VOID_OP(sendReadIndex(6, true, 0)) << ""
                                              << "" << false;
    QTest::newRow("join group") << VOID_OP(joinGroup(12)) << "SubscribeJoinGroup"
                                << "[12]" << false;
    QTest::newRow("unjoin group") << VOID_OP(unjoinGroup(12)) << "SubscribeUnjoinGroup"
                                  << "[12]" << false;
    QTest::newRow("join group 0") << VOID_OP(joinGroup(0)) << ""
                                  << "" << false;
    // The call names just the type and the target; the payload still carries a senderId, fixed at
    // 0 here.
    QTest::newRow("scene") << VOID_OP(reportScene(1, 42)) << "SubscribeReportScene"
                           << R"([{"sceneType":1,"senderId":0,"targetId":42}])" << false;
    QTest::newRow("scene without target") << VOID_OP(reportScene(1, 0)) << ""
                                          << "" << false;
}

// Runs one row from start to end and inspects the recorded calls. The fake is set up without a
// failure condition, so what is tested is the request, not the error handling.
void HubMethodsTest::argumentShapes() {
    QFETCH(HubOp, op);
    QFETCH(QString, method);
    QFETCH(QString, arguments);
    QFETCH(bool, viaResult);

    // A new invoker for each row starts with an empty call list, which the counts below rely on.
    // It is declared before the client that uses it, so it is destroyed after it.
    FakeHubInvoker invoker;
    SignalRHubClient client(invoker);
    const QString outcome = runTask(op.run(client));

    if (method.isEmpty()) {
        QVERIFY2(invoker.calls.isEmpty(), qPrintable(invoker.trace().join(u'\n')));
        // A skipped call must still complete normally: an operation without a result gives "done",
        // and a boolean one gives "false". A "true" here would claim success for something the hub
        // never heard of.
        QVERIFY(outcome == "done" || outcome == "false");
        return;
    }
    // Checked before indexing: QCOMPARE returns from the slot on a mismatch, so calls[0] is not
    // read from an empty list.
    QCOMPARE(invoker.calls.size(), 1);
    QCOMPARE(invoker.calls[0].method, method);
    QCOMPARE(QString::fromStdString(invoker.calls[0].arguments), arguments);
    QCOMPARE(invoker.calls[0].viaResult, viaResult);
}

// Sorts the operations by what the caller sees when the hub call throws. Rows marked "passed on"
// have an empty log text because the test returns before looking at the log.
void HubMethodsTest::failurePolicy_data() {
    QTest::addColumn<HubOp>("op");
    QTest::addColumn<QString>("outcome"); // "passed on", "false" or "done" (swallowed)
    QTest::addColumn<QString>("logPrefix");

    QTest::newRow("private message") << VOID_OP(sendPrivateMessage(Json::object())) << "passed on"
                                     << "";
    QTest::newRow("group message") << VOID_OP(sendGroupMessage(Json::object())) << "passed on"
                                   << "";
    QTest::newRow("delete") << VOID_OP(deleteMessage(5, 6, false)) << "passed on"
                            << "";
    QTest::newRow("leave group") << VOID_OP(leaveGroup(4, 8)) << "passed on"
                                 << "";
    QTest::newRow("member mute") << VOID_OP(updateGroupMemberMute(4, 8, true)) << "passed on"
                                 << "";
    QTest::newRow("group mute") << VOID_OP(updateGroupMute(4, true)) << "passed on"
                                << "";
    QTest::newRow("members added") << VOID_OP(notifyGroupMembersAdded(4, {8})) << "passed on"
                                   << "";
    QTest::newRow("friend request") << VOID_OP(notifyFriendRequest(3, false)) << "passed on"
                                    << "";
    QTest::newRow("friend deleted") << VOID_OP(notifyFriendDeleted(3, 1)) << "passed on"
                                    << "";
    QTest::newRow("link card") << VOID_OP(retryLinkCard(5, 6, 7, false, "", "")) << "passed on"
                               << "";
    QTest::newRow("read index") << VOID_OP(sendReadIndex(6, false, 9)) << "passed on"
                                << "";
    QTest::newRow("join group") << VOID_OP(joinGroup(4)) << "passed on"
                                << "";
    QTest::newRow("unjoin group") << VOID_OP(unjoinGroup(4)) << "passed on"
                                  << "";
    QTest::newRow("scene") << VOID_OP(reportScene(2, 4)) << "passed on"
                           << "";
    // Boolean operations turn the exception into false, so the log line is what still tells a hub
    // error from a plain refusal. It joins a label, the hub method and the error text.
    QTest::newRow("remove sub-group member")
        << BOOL_OP(removeCommunitySubGroupMember(1, 2, 3)) << "false"
        << "🚩[移出子群成员] SubscribeRemoveCommunitySubGroupMember 调用失败: hub down";
    QTest::newRow("remove community member")
        << BOOL_OP(removeCommunityMember(1, 3)) << "false"
        << "🚩[移出社群] SubscribeRemoveCommunityMember 调用失败: hub down";
    QTest::newRow("community members added")
        << BOOL_OP(notifyCommunityMembersAdded(1, 2)) << "false"
        << "🚩[社群成员加入] SubscribeNotifyCommunityMembersAdded 调用失败: hub down";
    QTest::newRow("join sub-group") << BOOL_OP(joinCommunitySubGroup(1, 2)) << "false"
                                    << "🚩[加入子群] SubscribeJoinCommunitySubGroup 调用失败: hub down";
    QTest::newRow("leave sub-group") << BOOL_OP(leaveCommunitySubGroup(1, 2)) << "false"
                                     << "🚩[退出子群] SubscribeLeaveCommunitySubGroup 调用失败: hub down";
    QTest::newRow("leave community") << BOOL_OP(leaveCommunity(1)) << "false"
                                     << "🚩[退出社群] SubscribeLeaveCommunity 调用失败: hub down";
    // The two disband notices have no result and swallow the failure: the task ends normally and
    // the error shows up in the log alone. Their wording also differs from that of the boolean
    // operations.
    QTest::newRow("community disbanded")
        << VOID_OP(notifyCommunityDisbanded(9, {1}, {10}, {{10, 3}})) << "done"
        << "🚩[解散社群] SubscribeDisbandCommunity 通知失败: hub down";
    QTest::newRow("group disbanded") << VOID_OP(notifyGroupDisbanded(4, {1}, 12)) << "done"
                                     << "🚩[解散群] SubscribeDisbandGroup 通知失败: hub down";
}

void HubMethodsTest::failurePolicy() {
    QFETCH(HubOp, op);
    QFETCH(QString, outcome);
    QFETCH(QString, logPrefix);

    FakeHubInvoker invoker;
    // Fails every call whatever its method or arguments, so each row meets the error on its first
    // call.
    invoker.failWhen = [](const QString&, const Json&) { return true; };
    SignalRHubClient client(invoker);
    // Must exist before the operation is started, because a QCoro task begins running as soon as
    // it is created and may log before anything waits on it.
    LogCapture log;

    // The probe keeps a thrown error for inspection, so one path can check both the operations
    // that throw and those that do not.
    TaskProbe<QString> probe(op.run(client));
    QVERIFY(probe.waitDone());
    // One recorded call also shows that a failed operation is not tried again.
    QCOMPARE(invoker.calls.size(), 1);
    if (outcome == "passed on") {
        QVERIFY(probe.failed());
        QCOMPARE(probe.errorText(), QStringLiteral("hub down"));
        return;
    }
    QVERIFY2(!probe.failed(), qPrintable(probe.errorText()));
    QCOMPARE(probe.value(), outcome);
    // The whole expected line must be among the captured ones: contains on a string list compares
    // complete entries, not beginnings.
    QVERIFY2(log.lines().contains(logPrefix), qPrintable(log.lines().join(u'\n')));
}

// A reply counts as success when it is the JSON boolean true and nothing else. Values that many
// languages treat as true, such as 1, the string "true" or an object with ok set, must give false.
void HubMethodsTest::booleanResultOnlyForTrue_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("text true") << R"("true")" << false;
    QTest::newRow("one") << "1" << false;
    QTest::newRow("null") << "null" << false;
    QTest::newRow("object") << R"({"ok":true})" << false;
}

void HubMethodsTest::booleanResultOnlyForTrue() {
    QFETCH(QString, reply);
    QFETCH(bool, expected);
    FakeHubInvoker invoker;
    // The column holds JSON source, so the quotes matter: the row with quoted true parses to a
    // string, the one without to a boolean.
    invoker.reply = Json::parse(reply.toStdString());
    SignalRHubClient client(invoker);
    QCOMPARE(runTask(client.leaveCommunity(1)), expected);
    QCOMPARE(runTask(client.joinCommunitySubGroup(1, 2)), expected);
    // Repeats the first call on the same client to show that the answer depends on the reply and
    // not on the calls made before it.
    QCOMPARE(runTask(client.leaveCommunity(1)), expected);
}

// When the recall call fails, the client falls back to deleting the message with the recall flag
// set. The recall error itself does not reach the caller as long as the delete succeeds.
void HubMethodsTest::failedRecallDeletesOnceWithRecallMarker() {
    FakeHubInvoker invoker;
    // Only the recall method fails, so the fallback delete goes through.
    invoker.failWhen = [](const QString& method, const Json&) { return method == "SubscribeRecallMessage"; };
    SignalRHubClient client(invoker);
    runTask(client.recallMessage(5, 6, 7, false));
    // The full trace fixes the order and the number of calls. Ids 5, 6 and 7 carry over unchanged,
    // and isRecalled is true in both payloads, which distinguishes this delete from an ordinary
    // one.
    QCOMPARE(
        invoker.trace(),
        QStringList(
            {R"(SubscribeRecallMessage [{"messageId":5,"toId":6,"senderId":7,"isGroup":false,"isRecalled":true}])",
             R"(SubscribeDeleteMessage [{"messageId":5,"toId":6,"isGroup":false,"senderId":7,"isRecalled":true}])"}));
}

// With both calls failing there is nothing left to fall back on, so the caller must get an error
// instead of a silent success.
void HubMethodsTest::recallFallbackFailureIsPassedOn() {
    FakeHubInvoker invoker;
    invoker.failWhen = [](const QString&, const Json&) { return true; };
    SignalRHubClient client(invoker);
    TaskProbe<void> probe(client.recallMessage(5, 6, 7, true));
    QVERIFY(probe.waitDone());
    QVERIFY(probe.failed());
    // Each method appears once, so the delete was attempted after the recall and neither was
    // repeated.
    QCOMPARE(invoker.methods(), QStringList({"SubscribeRecallMessage", "SubscribeDeleteMessage"}));
}

// The class with Q_OBJECT is declared in this .cpp, so its generated moc source has to be included
// here, after the class.
PELORA_TEST_GUILESS_MAIN(HubMethodsTest)
#include "hub_methods_test.moc"

// The service side of the hub's client methods, through real sockets: two or three signed-in users, sealed
// invocations and sealed events, the store behind them and the per-method knobs.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "support/hub_test_client.h"
#include "support/local_service_fixture.h"
#include "support/sample_messages.h"
#include "support/service_test_client.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using localsvc::LocalService;
using localsvc::MessageStore;
using localsvc::StateStore;

using namespace svctest;

// Runs the hub methods against a real service with three connected users and checks three sides of
// each call: the completion the caller gets, the events that reach the other sockets and the state
// kept by the service. A call is sealed with the caller's session and sent by call(), while
// event() takes the next pushed event of a name and opens it with the receiver's session. Events
// wait on the client until they are taken, so a test must take the expected ones before it can
// claim that no further one arrives. Service, sockets and seed data are made anew for each test
// and data row.
class TestLocalServiceHubMethods : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void privateMessageReachesPeerSealedAndIsAcknowledged();
    void resendWithTheSameClientIdIsDeduplicated();
    void groupMessageReachesMembersOnly();
    void refusals_data();
    void refusals();
    void readIndexReachesThePeerOnlyWhenItGrows();
    void recallAndDelete();
    void joinUnjoinAndScenes();
    void groupMuteByManagersOnly();
    void groupAndFriendNotifications();
    void communityMethodsAnswerBooleans();
    void falseAndFailKnobs();
    void restAndHubStepsInEitherOrder();

private:
    // One signed-in connection. The session seals and opens what passes through the client and
    // belongs to this user alone, and the connection id is what the service files joined groups
    // and scenes under.
    struct Link {
        std::unique_ptr<HubTestClient> client;
        ClientSession session;
        QString connectionId;
    };
    void connectHub(qint64 userId, Link& out);
    // Invokes the sealed method and waits for its completion record.
    std::optional<Json> call(Link& link, const QString& method, const Json& arguments);
    // The next event of that name, opened; its single argument.
    std::optional<Json> event(Link& link, const QString& name, int timeoutMs = 5000);
    // A private message from `from` to user `toId`; gives its stored id.
    qint64 sendPrivate(Link& from, qint64 toId, const QString& clientId, const QString& text);

    // The links are connected to this service and are set up through the network manager, so
    // cleanup lets go of the links first and of the service last.
    std::unique_ptr<LocalService> m_svc;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    Link m_ann; // user 1, owner of group 100 and community 300
    Link m_ben; // user 2, in group 100, group 200 and community 300
    Link m_cat; // user 3, owner of group 200
};

namespace {

// Ann and Ben are friends and share group 100, which already belongs to community 300. Group 200,
// shared by Ben and Cat, is linked to no community, and Cat starts outside community 300. Many
// refusals below rest on these gaps, so a change here can turn a refused call into an allowed one.
Json methodsSeed() {
    return Json{
        {"users",
         {testkit::seedUser(1, QStringLiteral("ann")), testkit::seedUser(2, QStringLiteral("ben")),
          testkit::seedUser(3, QStringLiteral("cat"))}},
        {"friends", {{{"userId", 1}, {"friendId", 2}}}},
        {"rooms",
         {{{"id", 100}, {"name", "Hikers"}, {"ownerId", 1}, {"memberIds", {1, 2}}},
          {{"id", 200}, {"name", "Tea"}, {"ownerId", 3}, {"memberIds", {2, 3}}}}},
        {"communities",
         {{{"id", 300}, {"name", "Valley"}, {"ownerId", 1}, {"memberIds", {1, 2}}, {"groupIds", {100}}}}}};
}

Headers methodsBearer(const QString& token) {
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

// The error text of a completion. A success and a completion that never came both give an empty
// string, so an empty result says only that no error was returned.
QString errorOf(const std::optional<Json>& completion) {
    return completion && completion->contains("error") ? str((*completion)["error"]) : QString();
}

} // namespace

// The service must be listening before the users connect, since its origin and hub address are
// used for the handshake and the negotiation.
void TestLocalServiceHubMethods::init() {
    m_svc = std::make_unique<LocalService>(StateStore::fromJson(methodsSeed()));
    QVERIFY(m_svc->listen());
    m_nam = std::make_unique<QNetworkAccessManager>();
    CHECKED(connectHub(1, m_ann));
    CHECKED(connectHub(2, m_ben));
    CHECKED(connectHub(3, m_cat));
}

void TestLocalServiceHubMethods::cleanup() {
    m_ann = {};
    m_ben = {};
    m_cat = {};
    m_nam.reset();
    m_svc.reset();
}

// Brings one user online in the order the service needs: issue a token, agree on a sealing
// session, negotiate, open the socket, then do the hub handshake. The socket address carries the
// user's token and the session id, which ties the connection to both.
void TestLocalServiceHubMethods::connectHub(qint64 userId, Link& out) {
    const QString token = m_svc->state().issueToken(userId);
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/imapi"), out.session));
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        methodsBearer(token));
    QCOMPARE(negotiated.status, 200);
    const Json answer = negotiated.json();
    // Negotiation gives two different ids. The connection id is kept for looking up per-connection
    // state later, while the connection token is what opens the socket.
    out.connectionId = str(answer["connectionId"]);
    out.client = std::make_unique<HubTestClient>();
    QVERIFY(out.client->open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(answer["connectionToken"]), token, out.session.id)));
    QVERIFY(out.client->handshake());
}

// The sealed and the visible name differ: SubscribeJoinGroup is invoked as SubscribeJoinGroupEnc,
// while its arguments are sealed under signalr:SubscribeJoinGroup. The wire call carries a single
// argument, the envelope as JSON text. Gives nothing when no completion arrives.
std::optional<Json> TestLocalServiceHubMethods::call(Link& link, const QString& method,
                                                     const Json& arguments) {
    const Json sealed = sealHubEnvelope(link.session, arguments, QStringLiteral("signalr:") + method);
    const std::string id = link.client->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
    return link.client->waitCompletion(id);
}

// The pushed record holds one envelope, and the envelope in turn holds an array with one argument.
// A timeout, a wrong count at either level or an envelope that does not open under this name all
// give nothing, so callers need one check.
std::optional<Json> TestLocalServiceHubMethods::event(Link& link, const QString& name, int timeoutMs) {
    const std::optional<Json> record = link.client->waitEvent(name, timeoutMs);
    if (!record || (*record)["arguments"].size() != 1) {
        return std::nullopt;
    }
    const std::optional<Json> opened =
        openHubEnvelope(link.session, (*record)["arguments"][0], QStringLiteral("signalr:event:") + name);
    if (!opened || !opened->is_array() || opened->size() != 1) {
        return std::nullopt;
    }
    return (*opened)[0];
}

// Takes the sender's MessageDelivered event, so a test that follows with event() on that name sees
// a later acknowledgement. The ReceivePrivateMessage events of both sides stay queued. Gives 0
// when the call fails or no acknowledgement comes, and real ids are above 0.
qint64 TestLocalServiceHubMethods::sendPrivate(Link& from, qint64 toId, const QString& clientId,
                                               const QString& text) {
    // The sender is recognised by the address of the link, so the argument has to be one of the
    // three members and not a copy.
    const qint64 senderId = &from == &m_ann ? 1 : &from == &m_ben ? 2 : 3;
    const std::optional<Json> done =
        call(from, QStringLiteral("SubscribeSendPrivateMessage"),
             Json::array({testkit::hubTextMessage(senderId, toId, clientId, text)}));
    if (!done || done->contains("error")) {
        return 0;
    }
    const std::optional<Json> ack = event(from, QStringLiteral("MessageDelivered"));
    return ack ? ack->value("messageId", qint64(0)) : 0;
}

// Follows one message through all its effects: the peer's event, the sender's identical copy, the
// acknowledgement, and silence for the third user.
void TestLocalServiceHubMethods::privateMessageReachesPeerSealedAndIsAcknowledged() {
    const std::optional<Json> done = call(m_ann, QStringLiteral("SubscribeSendPrivateMessage"),
                                          Json::array({testkit::hubTextMessage(1, 2, "c-1", "你好 Ben")}));
    QVERIFY(done);
    QVERIFY2(!done->contains("error"), done->dump().c_str());

    const std::optional<Json> received = event(m_ben, QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(received);
    const qint64 id = (*received)["id"].get<qint64>();
    QVERIFY(id > 0);
    JSON_COMPARE((*received)["clientMessageId"], "c-1");
    JSON_COMPARE((*received)["text"], "你好 Ben");
    JSON_COMPARE((*received)["senderId"], 1);
    JSON_COMPARE((*received)["toId"], 2);
    JSON_COMPARE((*received)["senderName"], "Nick ann");
    JSON_COMPARE((*received)["type"], "text");
    QVERIFY((*received)["timestamp"].is_number_integer());

    // The sender: its own copy, and the acknowledgement pairing the server id with its client id.
    const std::optional<Json> echo = event(m_ann, QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(echo);
    JSON_COMPARE(*echo, *received);
    const std::optional<Json> ack = event(m_ann, QStringLiteral("MessageDelivered"));
    QVERIFY(ack);
    JSON_COMPARE(*ack, (Json{{"messageId", id},
                             {"isGroup", false},
                             {"senderId", 1},
                             {"toId", 2},
                             {"clientMessageId", "c-1"}}));
    QVERIFY(!m_cat.client->waitEvent(QStringLiteral("ReceivePrivateMessage"), 150));

    // A later message of another room still gets a larger id.
    const qint64 next = sendPrivate(m_ben, 3, QStringLiteral("c-2"), QStringLiteral("hi cat"));
    QVERIFY(next > id);
    // The key is built here with the ids swapped, and the room is still found: a direct room does
    // not depend on who wrote first. Ben's message to Cat lies in another room, so the size stays
    // 1.
    QCOMPARE(int(m_svc->state().messages().room(MessageStore::directRoomKey(2, 1)).size()), 1);
    // Counted under the plain method name, without the suffix used on the wire: one send by Ann
    // and one by Ben.
    QCOMPARE(m_svc->hub().invocationCount(QStringLiteral("SubscribeSendPrivateMessage")), 2);
}

// A resend is recognised by sender and client id together. It is acknowledged with the first id,
// so a client that missed the first answer can still pair its message, but it is neither stored
// nor pushed again, and the first text stays.
void TestLocalServiceHubMethods::resendWithTheSameClientIdIsDeduplicated() {
    const qint64 first = sendPrivate(m_ann, 2, QStringLiteral("same"), QStringLiteral("once"));
    QVERIFY(first > 0);
    // Takes the push of the first send off Ben's queue. Left there, it would be found by the wait
    // further down that expects nothing.
    QVERIFY(event(m_ben, QStringLiteral("ReceivePrivateMessage")));

    const std::optional<Json> again = call(m_ann, QStringLiteral("SubscribeSendPrivateMessage"),
                                           Json::array({testkit::hubTextMessage(1, 2, "same", "once more")}));
    QVERIFY(again && !again->contains("error"));
    const std::optional<Json> ack = event(m_ann, QStringLiteral("MessageDelivered"));
    QVERIFY(ack);
    JSON_COMPARE((*ack)["messageId"], first);
    JSON_COMPARE((*ack)["clientMessageId"], "same");
    QVERIFY(!m_ben.client->waitEvent(QStringLiteral("ReceivePrivateMessage"), 200));
    const auto room = m_svc->state().messages().room(MessageStore::directRoomKey(1, 2));
    QCOMPARE(int(room.size()), 1);
    JSON_COMPARE(room.front()->payload["text"], "once");

    // The same client id aimed at another conversation is not taken for a resend.
    const std::optional<Json> elsewhere =
        call(m_ann, QStringLiteral("SubscribeSendPrivateMessage"),
             Json::array({testkit::hubTextMessage(1, 3, "same", "to cat")}));
    QVERIFY(!errorOf(elsewhere).isEmpty());
    // Another sender may use the same client id.
    QVERIFY(sendPrivate(m_ben, 1, QStringLiteral("same"), QStringLiteral("ben's")) > first);
}

// A group message has the group's id as its receiver and reaches the sender too, with the same
// content as the others get. The acknowledgement goes to the sender and is marked as a group one.
void TestLocalServiceHubMethods::groupMessageReachesMembersOnly() {
    const std::optional<Json> done =
        call(m_ben, QStringLiteral("SubscribeSendGroupMessage"),
             Json::array({testkit::hubTextMessage(2, 100, "g-1", "hello hikers")}));
    QVERIFY(done && !done->contains("error"));
    const std::optional<Json> atAnn = event(m_ann, QStringLiteral("ReceiveGroupMessage"));
    const std::optional<Json> atBen = event(m_ben, QStringLiteral("ReceiveGroupMessage"));
    QVERIFY(atAnn && atBen);
    JSON_COMPARE(*atAnn, *atBen);
    JSON_COMPARE((*atAnn)["toId"], 100);
    JSON_COMPARE((*atAnn)["senderId"], 2);
    const std::optional<Json> ack = event(m_ben, QStringLiteral("MessageDelivered"));
    QVERIFY(ack);
    JSON_COMPARE(*ack, (Json{{"messageId", (*atAnn)["id"]},
                             {"isGroup", true},
                             {"senderId", 2},
                             {"toId", 100},
                             {"clientMessageId", "g-1"}}));
    QVERIFY(!m_cat.client->waitEvent(QStringLiteral("ReceiveGroupMessage"), 200));

    // Cat is not in group 100: refused, nothing stored or pushed.
    const std::optional<Json> refused =
        call(m_cat, QStringLiteral("SubscribeSendGroupMessage"),
             Json::array({testkit::hubTextMessage(3, 100, "g-2", "let me in")}));
    QCOMPARE(errorOf(refused), QStringLiteral("Not a member of this group"));
    QVERIFY(!m_ann.client->waitEvent(QStringLiteral("ReceiveGroupMessage"), 200));
    // Counts Ben's message alone, so Cat's refused one was not stored.
    QCOMPARE(int(m_svc->state().messages().room(MessageStore::groupRoomKey(100)).size()), 1);
}

// Each row gives a method, its unsealed arguments and the exact error text. The calls are made by
// Ann, user 1, who belongs to group 100 but not to group 200, so a row with 200 asks for something
// in a foreign group.
void TestLocalServiceHubMethods::refusals_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<Json>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("private send naming another sender")
        << "SubscribeSendPrivateMessage" << Json::array({testkit::hubTextMessage(2, 3, "x", "spoof")})
        << "The sender is not the signed-in user";
    QTest::newRow("group send naming another sender")
        << "SubscribeSendGroupMessage" << Json::array({testkit::hubTextMessage(2, 100, "x", "spoof")})
        << "The sender is not the signed-in user";
    QTest::newRow("private send to oneself")
        << "SubscribeSendPrivateMessage" << Json::array({testkit::hubTextMessage(1, 1, "x", "me")})
        << "Unknown receiver";
    QTest::newRow("private send without an object")
        << "SubscribeSendPrivateMessage" << Json::array({"text"})
        << "SubscribeSendPrivateMessage takes one object argument";
    QTest::newRow("hub group not joined by a non-member")
        << "SubscribeJoinGroup" << Json::array({200}) << "Not a member of this group";
    QTest::newRow("read index in a foreign group")
        << "SubscribeSendReadIndex"
        << Json::array({{{"toId", 200}, {"isGroup", true}, {"lastReadMessageId", 1}}})
        << "Not a member of this group";
    QTest::newRow("scene naming another sender")
        << "SubscribeReportScene" << Json::array({{{"sceneType", 1}, {"senderId", 2}, {"targetId", 1}}})
        << "The sender is not the signed-in user";
    // A sender of 0 is let through as unspecified, so this row gets past the sender check and
    // fails on the group instead.
    QTest::newRow("scene of a foreign group")
        << "SubscribeReportScene" << Json::array({{{"sceneType", 3}, {"senderId", 0}, {"targetId", 200}}})
        << "Unknown scene";
    QTest::newRow("members added to a foreign group")
        << "SubscribeNotifyGroupMembersAdded" << Json::array({{{"groupId", 200}, {"playerIds", {1}}}})
        << "Not a member of this group";
    QTest::newRow("disbanding a foreign group")
        << "SubscribeDisbandGroup"
        << Json::array({{{"groupId", 200}, {"messageClearRev", 1}, {"memberIds", {2, 3}}}})
        << "Only the owner may disband the group";
    QTest::newRow("removing a member of a foreign group")
        << "SubscribeLeaveGroup" << Json::array({{{"groupId", 200}, {"playerId", 2}}})
        << "Not a member of this group";
    QTest::newRow("muting a foreign group")
        << "SubscribeUpdateGroupMute" << Json::array({200, true}) << "Not a member of this group";
    // Numbers sent as text are not converted. The error names the parameter, although the call
    // passes it by position.
    QTest::newRow("id as text") << "SubscribeJoinGroup" << Json::array({"100"})
                                << "\"groupId\" must be an integer";
}

void TestLocalServiceHubMethods::refusals() {
    QFETCH(QString, method);
    QFETCH(Json, arguments);
    QFETCH(QString, error);
    // Ann acts; the arguments name other users or groups she is not in.
    QCOMPARE(errorOf(call(m_ann, method, arguments)), error);
    // In the SignalR protocol type 1 is an invocation, which is how the service pushes events.
    // Matching on it catches an event of any name while leaving keep-alive records out.
    QVERIFY(!m_ben.client->waitRecord([](const Json& r) { return r.value("type", 0) == 1; }, 150));
    QVERIFY(!m_cat.client->waitRecord([](const Json& r) { return r.value("type", 0) == 1; }, 50));
    // The checks from here on cover the state that one or another row might have changed: a
    // message in the name of Ben, a joined group, a scene, or the members of group 200.
    QVERIFY(m_svc->state().messages().room(MessageStore::directRoomKey(2, 3)).empty());
    QVERIFY(m_svc->hubMethods().joinedGroups(m_ann.connectionId).isEmpty());
    QVERIFY(!m_svc->hubMethods().scene(m_ann.connectionId));
    QVERIFY(m_svc->state().room(200) && m_svc->state().room(200)->memberIds.size() == 2);
}

// A read index moves forward only. When it grows, the messages up to it are marked as read and the
// other side is told; the same id again changes nothing and sends nothing.
void TestLocalServiceHubMethods::readIndexReachesThePeerOnlyWhenItGrows() {
    const qint64 first = sendPrivate(m_ann, 2, QStringLiteral("r-1"), QStringLiteral("one"));
    const qint64 second = sendPrivate(m_ann, 2, QStringLiteral("r-2"), QStringLiteral("two"));
    QVERIFY(first > 0 && second > first);

    // The conversation is named from the caller's side: Ben reads his chat with Ann, so the
    // receiver is 1.
    auto readUpTo = [&](qint64 id) {
        return call(m_ben, QStringLiteral("SubscribeSendReadIndex"),
                    Json::array({{{"toId", 1}, {"isGroup", false}, {"lastReadMessageId", id}}}));
    };
    QVERIFY(errorOf(readUpTo(first)).isEmpty());
    const std::optional<Json> read = event(m_ann, QStringLiteral("MessageRead"));
    QVERIFY(read);
    JSON_COMPARE(*read, (Json{{"messageId", first}, {"isGroup", false}, {"readerId", 2}, {"toId", 1}}));
    const MessageStore& store = m_svc->state().messages();
    JSON_COMPARE(store.find(first)->payload["isRead"], true);
    // The second message lies above the reported id and stays unread, so the mark covers messages
    // up to the index and not the whole room.
    JSON_COMPARE(store.find(second)->payload["isRead"], false);
    QCOMPARE(store.readIndex(MessageStore::directRoomKey(1, 2), 2), first);

    // Reading again up to the same or a lower id tells nobody anything.
    QVERIFY(errorOf(readUpTo(first)).isEmpty());
    QVERIFY(!m_ann.client->waitEvent(QStringLiteral("MessageRead"), 200));
    QCOMPARE(store.readIndex(MessageStore::directRoomKey(1, 2), 2), first);

    // In a group the other members hear of it.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeSendReadIndex"),
                         Json::array({{{"toId", 100}, {"isGroup", true}, {"lastReadMessageId", second}}})))
                .isEmpty());
    const std::optional<Json> groupRead = event(m_ben, QStringLiteral("MessageRead"));
    QVERIFY(groupRead);
    JSON_COMPARE(*groupRead,
                 (Json{{"messageId", second}, {"isGroup", true}, {"readerId", 1}, {"toId", 100}}));
}

// Recall and delete share the MessageDeleted event and differ in its isRecalled flag. The test
// goes from a refused recall through a valid and a repeated one to deletion, and ends with a
// recall sent through the delete method.
void TestLocalServiceHubMethods::recallAndDelete() {
    const qint64 first = sendPrivate(m_ann, 2, QStringLiteral("d-1"), QStringLiteral("one"));
    const qint64 second = sendPrivate(m_ann, 2, QStringLiteral("d-2"), QStringLiteral("two"));
    QVERIFY(first > 0 && second > 0);
    // Waits until both messages have reached Ben, so that what follows acts on messages he has
    // already seen.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(event(m_ben, QStringLiteral("ReceivePrivateMessage")));
    }

    // Ben cannot recall Ann's message, nor name himself its sender.
    const Json recallSecond{
        {"messageId", second}, {"toId", 2}, {"senderId", 1}, {"isGroup", false}, {"isRecalled", true}};
    // Here the true sender is named and the call fails because Ben is not that sender. In the next
    // call he names himself, and it fails earlier because the name does not fit the message.
    QCOMPARE(errorOf(call(m_ben, QStringLiteral("SubscribeRecallMessage"),
                          Json::array({{{"messageId", second},
                                        {"toId", 1},
                                        {"senderId", 1},
                                        {"isGroup", false},
                                        {"isRecalled", true}}}))),
             QStringLiteral("Not allowed to recall this message"));
    QCOMPARE(errorOf(call(m_ben, QStringLiteral("SubscribeRecallMessage"),
                          Json::array({{{"messageId", second},
                                        {"toId", 1},
                                        {"senderId", 2},
                                        {"isGroup", false},
                                        {"isRecalled", true}}}))),
             QStringLiteral("The sender does not match the message"));
    QVERIFY(!m_svc->state().messages().find(second)->recalled);

    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeRecallMessage"), Json::array({recallSecond})))
                .isEmpty());
    const Json recalled{
        {"messageId", second}, {"isGroup", false}, {"senderId", 1}, {"toId", 2}, {"isRecalled", true}};
    const std::optional<Json> atBen = event(m_ben, QStringLiteral("MessageDeleted"));
    QVERIFY(atBen);
    JSON_COMPARE(*atBen, recalled);
    const std::optional<Json> atAnn = event(m_ann, QStringLiteral("MessageDeleted"));
    QVERIFY(atAnn);
    JSON_COMPARE(*atAnn, recalled);
    JSON_COMPARE(m_svc->state().messages().find(second)->payload["isRecalled"], true);
    // A second recall changes nothing and pushes nothing.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeRecallMessage"), Json::array({recallSecond})))
                .isEmpty());
    // Ben's event from the first recall has been taken above, so an event found here could come
    // only from the repeated call.
    QVERIFY(!m_ben.client->waitEvent(QStringLiteral("MessageDeleted"), 200));

    // Deleting: only the sender; the object without "senderId" is the plain delete.
    const Json deleteFirst{{"messageId", first}, {"toId", 2}, {"isGroup", false}};
    QCOMPARE(errorOf(call(m_ben, QStringLiteral("SubscribeDeleteMessage"),
                          Json::array({{{"messageId", first}, {"toId", 1}, {"isGroup", false}}}))),
             QStringLiteral("Only the sender may delete a message"));
    QVERIFY(
        errorOf(call(m_ann, QStringLiteral("SubscribeDeleteMessage"), Json::array({deleteFirst}))).isEmpty());
    const std::optional<Json> deleted = event(m_ben, QStringLiteral("MessageDeleted"));
    QVERIFY(deleted);
    JSON_COMPARE(
        *deleted,
        (Json{
            {"messageId", first}, {"isGroup", false}, {"senderId", 1}, {"toId", 2}, {"isRecalled", false}}));
    // A deleted message is marked and can still be found by its id; it does not vanish from the
    // store.
    QVERIFY(m_svc->state().messages().find(first)->deleted);
    // A message id outside the named conversation is refused.
    QCOMPARE(errorOf(call(m_ann, QStringLiteral("SubscribeDeleteMessage"),
                          Json::array({{{"messageId", first}, {"toId", 3}, {"isGroup", false}}}))),
             QStringLiteral("The message is not in this conversation"));

    // The recall fallback through delete, and the group owner recalling a member's message.
    QVERIFY(call(m_ben, QStringLiteral("SubscribeSendGroupMessage"),
                 Json::array({testkit::hubTextMessage(2, 100, "d-3", "group")})));
    const std::optional<Json> groupAck = event(m_ben, QStringLiteral("MessageDelivered"));
    QVERIFY(groupAck);
    const qint64 groupMessage = (*groupAck)["messageId"].get<qint64>();
    // The sender in the arguments is the author of the message, Ben, while the caller is Ann. She
    // may do this as the owner of group 100, and the recall flag turns the delete into a recall.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeDeleteMessage"),
                         Json::array({{{"messageId", groupMessage},
                                       {"toId", 100},
                                       {"isGroup", true},
                                       {"senderId", 2},
                                       {"isRecalled", true}}})))
                .isEmpty());
    const std::optional<Json> groupRecall = event(m_ben, QStringLiteral("MessageDeleted"));
    QVERIFY(groupRecall);
    JSON_COMPARE((*groupRecall)["isRecalled"], true);
    JSON_COMPARE((*groupRecall)["toId"], 100);
    QVERIFY(m_svc->state().messages().find(groupMessage)->recalled);
}

// Joined groups and the scene are kept per connection and are separate from membership: Ann owns
// group 100, yet her connection has joined nothing.
void TestLocalServiceHubMethods::joinUnjoinAndScenes() {
    QVERIFY(errorOf(call(m_ben, QStringLiteral("SubscribeJoinGroup"), Json::array({100}))).isEmpty());
    QVERIFY(errorOf(call(m_ben, QStringLiteral("SubscribeJoinGroup"), Json::array({200}))).isEmpty());
    QCOMPARE(m_svc->hubMethods().joinedGroups(m_ben.connectionId), (QSet<qint64>{100, 200}));
    QVERIFY(m_svc->hubMethods().joinedGroups(m_ann.connectionId).isEmpty());
    QVERIFY(errorOf(call(m_ben, QStringLiteral("SubscribeUnjoinGroup"), Json::array({200}))).isEmpty());
    // Leaving a group that is no longer joined succeeds, so a client may repeat the call without
    // having to track its state.
    QVERIFY(errorOf(call(m_ben, QStringLiteral("SubscribeUnjoinGroup"), Json::array({200}))).isEmpty());
    QCOMPARE(m_svc->hubMethods().joinedGroups(m_ben.connectionId), (QSet<qint64>{100}));

    // Reports a scene for Ben with sender 0, meaning no sender is named. Gives the error text,
    // empty when the scene was taken.
    auto scene = [&](qint64 type, qint64 target) {
        return errorOf(call(m_ben, QStringLiteral("SubscribeReportScene"),
                            Json::array({{{"sceneType", type}, {"senderId", 0}, {"targetId", target}}})));
    };
    // A later report replaces the earlier one; a connection has one scene at a time. Type 1 takes
    // Ben's own id, type 3 a group he belongs to, and type 2 is accepted here with user 1.
    QCOMPARE(scene(1, 2), QString());
    QCOMPARE(m_svc->hubMethods().scene(m_ben.connectionId)->type, 1);
    QCOMPARE(scene(3, 200), QString());
    QCOMPARE(m_svc->hubMethods().scene(m_ben.connectionId)->targetId, 200);
    QCOMPARE(scene(2, 1), QString());
    QCOMPARE(m_svc->hubMethods().scene(m_ben.connectionId)->type, 2);
    QVERIFY(!scene(1, 1).isEmpty()); // the list scene is the user's own
    QVERIFY(!scene(4, 1).isEmpty());
    QCOMPARE(m_svc->hubMethods().scene(m_ben.connectionId)->targetId, 1);
}

void TestLocalServiceHubMethods::groupMuteByManagersOnly() {
    // Ben is a plain member of group 100 until he administers it.
    QCOMPARE(errorOf(call(m_ben, QStringLiteral("SubscribeUpdateGroupMute"), Json::array({100, true}))),
             QStringLiteral("Only a manager may mute the group"));
    QVERIFY(!m_svc->state().room(100)->allMuted);
    // Changes the service's live state directly. The next call sees Ben as an administrator
    // without a new connection or sign-in.
    m_svc->state().room(100)->adminIds.insert(2);
    QVERIFY(
        errorOf(call(m_ben, QStringLiteral("SubscribeUpdateGroupMute"), Json::array({100, true}))).isEmpty());
    QVERIFY(m_svc->state().room(100)->allMuted);
    const std::optional<Json> muted = event(m_ann, QStringLiteral("GroupMuteChanged"));
    QVERIFY(muted);
    JSON_COMPARE(*muted, (Json{{"groupId", 100}, {"mute", true}}));
}

// Walks group 100 and the friendships through one chain of changes, and the order matters: Cat has
// to be added before she can be removed, and the disbanding comes last for the group because the
// steps before it need the group.
void TestLocalServiceHubMethods::groupAndFriendNotifications() {
    // Group mute: members hear of it and Ben's send is rejected, not stored.
    QVERIFY(
        errorOf(call(m_ann, QStringLiteral("SubscribeUpdateGroupMute"), Json::array({100, true}))).isEmpty());
    const std::optional<Json> muted = event(m_ben, QStringLiteral("GroupMuteChanged"));
    QVERIFY(muted);
    JSON_COMPARE(*muted, (Json{{"groupId", 100}, {"mute", true}}));
    // Sending into a muted group does not fail the call. The completion carries no error, and the
    // refusal comes as a separate event that names the client id and a code, so a client has to
    // listen for it.
    QVERIFY(errorOf(call(m_ben, QStringLiteral("SubscribeSendGroupMessage"),
                         Json::array({testkit::hubTextMessage(2, 100, "m-1", "shh")})))
                .isEmpty());
    const std::optional<Json> rejected = event(m_ben, QStringLiteral("MessageSendRejected"));
    QVERIFY(rejected);
    JSON_COMPARE((*rejected)["clientMessageId"], "m-1");
    JSON_COMPARE((*rejected)["code"], "group_muted");
    QVERIFY(!m_ann.client->waitEvent(QStringLiteral("ReceiveGroupMessage"), 150));
    QVERIFY(m_svc->state().messages().room(MessageStore::groupRoomKey(100)).empty());
    QCOMPARE(
        errorOf(call(m_ben, QStringLiteral("SubscribeUpdateGroupMemberMute"), Json::array({100, 1, true}))),
        QStringLiteral("Only the owner may mute a member"));

    // Members added: every member hears of each new one.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeNotifyGroupMembersAdded"),
                         Json::array({{{"groupId", 100}, {"playerIds", {3}}}})))
                .isEmpty());
    // Cat is told about her own joining, so the event goes to the member list as it stands after
    // the change.
    const std::optional<Json> joined = event(m_cat, QStringLiteral("JoinGroupMessage"));
    QVERIFY(joined);
    JSON_COMPARE(*joined, (Json{{"groupId", 100}, {"playerId", 3}}));
    QVERIFY(event(m_ben, QStringLiteral("JoinGroupMessage")));
    QVERIFY(m_svc->state().room(100)->hasMember(3));

    // The owner removes Cat again; a member cannot remove the owner.
    QCOMPARE(errorOf(call(m_ben, QStringLiteral("SubscribeLeaveGroup"),
                          Json::array({{{"groupId", 100}, {"playerId", 1}}}))),
             QStringLiteral("Only the owner may remove another member"));
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeLeaveGroup"),
                         Json::array({{{"groupId", 100}, {"playerId", 3}}})))
                .isEmpty());
    // Cat hears of her removal although she is no longer a member afterwards.
    const std::optional<Json> left = event(m_cat, QStringLiteral("LeaveGroupMessage"));
    QVERIFY(left);
    JSON_COMPARE(*left, (Json{{"groupId", 100}, {"playerId", 3}}));
    QVERIFY(!m_svc->state().room(100)->hasMember(3));

    // Disbanding: the service's member list, not the caller's, hears of it.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeDisbandGroup"),
                         Json::array({{{"groupId", 100}, {"messageClearRev", 7}, {"memberIds", {1}}}})))
                .isEmpty());
    const std::optional<Json> disbanded = event(m_ben, QStringLiteral("GroupDisbanded"));
    QVERIFY(disbanded);
    JSON_COMPARE(*disbanded, (Json{{"groupId", 100}, {"messageClearRev", 7}}));
    QVERIFY(!m_svc->state().room(100));
    // Disbanding also takes the group out of the community it was linked to, so no link to a
    // missing room remains.
    QVERIFY(!m_svc->state().community(300)->hasGroup(100));

    // Friends: a request instantly accepted makes friends; a deletion reaches both sides.
    QVERIFY(errorOf(call(m_cat, QStringLiteral("SubscribeNotifyFriendRequest"),
                         Json::array({{{"friendId", 1}, {"instantAccepted", true}}})))
                .isEmpty());
    const std::optional<Json> request = event(m_ann, QStringLiteral("FriendRequest"));
    QVERIFY(request);
    // The service fills in fromUserId from the connection; Cat did not send it.
    JSON_COMPARE(*request, (Json{{"fromUserId", 3}, {"friendId", 1}, {"instantAccepted", true}}));
    QVERIFY(m_svc->state().areFriends(1, 3));
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeNotifyFriendDeleted"),
                         Json::array({{{"friendId", 2}, {"messageClearRev", 4}}})))
                .isEmpty());
    // Both sides get the same content, with Ann as playerId and Ben as friendId. It is not turned
    // round for Ben, so a receiver has to compare both ids with its own.
    const Json friendDeleted{{"playerId", 1}, {"friendId", 2}, {"messageClearRev", 4}};
    for (Link* link : {&m_ann, &m_ben}) {
        const std::optional<Json> seen = event(*link, QStringLiteral("FriendDeleted"));
        QVERIFY(seen);
        JSON_COMPARE(*seen, friendDeleted);
    }
    QVERIFY(!m_svc->state().areFriends(1, 2));
}

// The screens make the REST call and the hub call of one change in a fixed order: disbanding a group goes to
// REST first (the hub then announces and removes it), leaving a community to the hub first (REST then
// confirms). Each second step must still succeed.
void TestLocalServiceHubMethods::restAndHubStepsInEitherOrder() {
    // Makes one sealed REST call as the given user. It opens a session of its own under /chatapi,
    // apart from the hub's session, and gives a null value when the reply cannot be opened, which
    // then fails the comparison.
    auto rest = [&](qint64 userId, const char* path, const Json& body) {
        ClientSession session;
        handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/chatapi"), session);
        const HttpResult reply = sealedHttpCall(*m_nam, m_svc->origin(), session, "POST", QLatin1String(path),
                                                body, methodsBearer(m_svc->state().issueToken(userId)));
        return openEnvelope(session.key, reply.json()).value_or(Json());
    };
    const Json disbanded = rest(1, "/group/disband-group", Json{{"GroupId", 100}, {"PlayerId", 1}});
    JSON_COMPARE(disbanded["success"], true);
    // The revision from the REST answer is what the client passes on to the hub in the next call.
    JSON_COMPARE(disbanded["result"]["messageClearRev"], 1);
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeDisbandGroup"),
                         Json::array({{{"groupId", 100}, {"messageClearRev", 1}, {"memberIds", {1, 2}}}})))
                .isEmpty());
    QVERIFY(event(m_ben, QStringLiteral("GroupDisbanded")));
    QVERIFY(!m_svc->state().room(100));

    const std::optional<Json> left =
        call(m_ben, QStringLiteral("SubscribeLeaveCommunity"), Json::array({300}));
    QVERIFY(left && (*left)["result"] == Json(true));
    // Ben is already out of the community through the hub call, and the REST step still reports
    // success. The service thus tells a member who has just left from someone who never belonged,
    // such as Cat below.
    const Json confirmed = rest(2, "/Community/leave-community", Json{{"communityId", 300}});
    JSON_COMPARE(confirmed["success"], true);
    // Someone who never belonged is still refused.
    const Json stranger = rest(3, "/Community/leave-community", Json{{"communityId", 300}});
    JSON_COMPARE(stranger["code"], 403);
}

// Builds one long history on community 300, in which later answers depend on earlier steps. Who is
// in the community, who is in its groups and who administers group 100 change as it goes, so
// moving a step changes what the following ones should answer.
void TestLocalServiceHubMethods::communityMethodsAnswerBooleans() {
    // Gives null when no result came back, and null equals neither true nor false. A call that
    // failed with an error therefore cannot pass for a refusal.
    auto answer = [&](Link& link, const char* method, const Json& arguments) {
        const std::optional<Json> done = call(link, QLatin1String(method), arguments);
        return done && done->contains("result") ? (*done)["result"] : Json();
    };
    // Refusals answer false rather than fail.
    JSON_COMPARE(answer(m_ben, "SubscribeRemoveCommunityMember", Json::array({300, 1})), false);
    JSON_COMPARE(answer(m_cat, "SubscribeJoinCommunitySubGroup", Json::array({300, 100})), false);
    JSON_COMPARE(answer(m_ann, "SubscribeLeaveCommunity", Json::array({300})), false); // the owner
    // An id sent as text also answers false here, whereas the group methods report such an
    // argument as an error.
    JSON_COMPARE(answer(m_ann, "SubscribeLeaveCommunity", Json::array({"300"})), false);

    // Linking group 200 needs the community's owner; Cat owns only the group.
    JSON_COMPARE(
        answer(m_cat, "SubscribeNotifyCommunityMembersAdded", Json::array({300, 200, Json::array()})), false);
    // Cat, who owns group 200, first brings Ann in. Ann then links the group with the very
    // arguments that were refused to Cat.
    QVERIFY(errorOf(call(m_cat, QStringLiteral("SubscribeNotifyGroupMembersAdded"),
                         Json::array({{{"groupId", 200}, {"playerIds", {1}}}})))
                .isEmpty());
    JSON_COMPARE(
        answer(m_ann, "SubscribeNotifyCommunityMembersAdded", Json::array({300, 200, Json::array()})), true);
    QVERIFY(m_svc->state().community(300)->hasGroup(200));

    // Ben leaves a sub-group, then the community: he hears of the groups he was taken out of.
    JSON_COMPARE(answer(m_ben, "SubscribeLeaveCommunitySubGroup", Json::array({300, 200})), true);
    QVERIFY(!m_svc->state().room(200)->hasMember(2));
    JSON_COMPARE(answer(m_ben, "SubscribeLeaveCommunity", Json::array({300})), true);
    const std::optional<Json> removed = event(m_ben, QStringLiteral("CommunityRemovedMessage"));
    QVERIFY(removed);
    JSON_COMPARE(
        *removed,
        (Json{
            {"communityId", 300}, {"playerId", 2}, {"groupIds", {100}}, {"groupClearRevs", Json::object()}}));
    QVERIFY(!m_svc->state().community(300)->hasMember(2));
    QVERIFY(!m_svc->state().room(100)->hasMember(2));
    std::optional<Json> annSaw;
    // Ann is a member of group 200 as well and may have heard of Ben leaving it first. The loop
    // skips that event and ends when group 100 turns up or when the wait runs out.
    do {
        annSaw = event(m_ann, QStringLiteral("LeaveGroupMessage"));
    } while (annSaw && (*annSaw)["groupId"] != 100);
    QVERIFY(annSaw);
    // The extra flag tells a member taken out together with the community from one who left the
    // group alone; the plain removal in the other test carries no such field.
    JSON_COMPARE(*annSaw, (Json{{"groupId", 100}, {"playerId", 2}, {"removedFromCommunity", true}}));

    // Cat joins through the owner adding her, then a sub-group; the owner removes her from it.
    JSON_COMPARE(answer(m_ann, "SubscribeNotifyCommunityMembersAdded", Json::array({300, 100, {3}})), true);
    QVERIFY(m_svc->state().community(300)->hasMember(3) && m_svc->state().room(100)->hasMember(3));
    JSON_COMPARE(answer(m_ann, "SubscribeRemoveCommunitySubGroupMember", Json::array({300, 100, 3})), true);
    QVERIFY(!m_svc->state().room(100)->hasMember(3));
    // Her removal touched the sub-group only. She is still in the community, so this time she may
    // join by herself, which was refused at the start when she was outside.
    JSON_COMPARE(answer(m_cat, "SubscribeJoinCommunitySubGroup", Json::array({300, 100})), true);
    QVERIFY(m_svc->state().room(100)->hasMember(3));

    // As administrator of the sub-group Cat removes a plain member, not another administrator nor the owner.
    JSON_COMPARE(answer(m_ann, "SubscribeNotifyCommunityMembersAdded", Json::array({300, 100, {2}})), true);
    // Points into the live state, so the assignments below take effect at once. It may be used
    // only while group 100 exists, which holds until the community is disbanded.
    localsvc::StoredRoom* subGroup = m_svc->state().room(100);
    subGroup->adminIds = {2, 3};
    JSON_COMPARE(answer(m_cat, "SubscribeRemoveCommunitySubGroupMember", Json::array({300, 100, 2})), false);
    JSON_COMPARE(answer(m_cat, "SubscribeRemoveCommunitySubGroupMember", Json::array({300, 100, 1})), false);
    QVERIFY(subGroup->hasMember(2) && subGroup->hasMember(1));
    // With Ben no longer an administrator the same call by Cat succeeds, so it was his role that
    // protected him before.
    subGroup->adminIds = {3};
    JSON_COMPARE(answer(m_cat, "SubscribeRemoveCommunitySubGroupMember", Json::array({300, 100, 2})), true);
    QVERIFY(!subGroup->hasMember(2));
    subGroup->adminIds.clear();
    // Ben is out of the sub-group but was added back to the community above, so there is still a
    // membership to remove.
    JSON_COMPARE(answer(m_ann, "SubscribeRemoveCommunityMember", Json::array({300, 2})), true);
    JSON_COMPARE(answer(m_ann, "SubscribeRemoveCommunityMember", Json::array({300, 3})), true);
    QVERIFY(!m_svc->state().community(300)->hasMember(3));

    // Disbanding reaches every member left; the community and its groups are gone.
    QVERIFY(errorOf(call(m_ann, QStringLiteral("SubscribeDisbandCommunity"),
                         Json::array({{{"communityId", 300},
                                       {"memberIds", {1}},
                                       {"groupIds", {100}},
                                       {"groupClearRevs", {{"100", 9}}}}})))
                .isEmpty());
    std::optional<Json> disbanded;
    do {
        // Ann may still have events about the removal of Ben and Cat waiting, so the loop goes on
        // until one names her, user 1.
        disbanded = event(m_ann, QStringLiteral("CommunityRemovedMessage"));
    } while (disbanded && (*disbanded)["playerId"] != 1);
    QVERIFY(disbanded);
    // The revisions given by the caller are passed on unchanged.
    JSON_COMPARE((*disbanded)["groupClearRevs"], (Json{{"100", 9}}));
    QVERIFY(!m_svc->state().community(300));
    // Group 200 goes too although the caller listed only group 100, because the service works from
    // its own list of linked groups.
    QVERIFY(!m_svc->state().room(100) && !m_svc->state().room(200));
}

// The knobs replace a method's answer for a number of calls before it has any effect. The test
// shows that the effect is skipped, that the count runs out and that normal service returns
// afterwards.
void TestLocalServiceHubMethods::falseAndFailKnobs() {
    localsvc::HubMethodTable& methods = m_svc->hubMethods();
    // Only a method that answers with a boolean can be told to answer false; for a send the knob
    // itself throws.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             methods.answerFalse(QStringLiteral("SubscribeSendPrivateMessage"), 1));

    // False for the next call only, without its effect.
    methods.answerFalse(QStringLiteral("SubscribeLeaveCommunity"), 1);
    // Ben gets false and stays a member. The identical call after it uses no knob any more and
    // takes him out.
    std::optional<Json> done = call(m_ben, QStringLiteral("SubscribeLeaveCommunity"), Json::array({300}));
    QVERIFY(done);
    JSON_COMPARE((*done)["result"], false);
    QVERIFY(m_svc->state().community(300)->hasMember(2));
    done = call(m_ben, QStringLiteral("SubscribeLeaveCommunity"), Json::array({300}));
    JSON_COMPARE((*done)["result"], true);
    QVERIFY(!m_svc->state().community(300)->hasMember(2));

    // Failures for the next two sends: nothing stored or pushed, then sending works again.
    methods.failCalls(QStringLiteral("SubscribeSendPrivateMessage"), 2, QStringLiteral("Try later"));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(errorOf(call(m_ann, QStringLiteral("SubscribeSendPrivateMessage"),
                              Json::array({testkit::hubTextMessage(1, 2, "k-1", "knob")}))),
                 QStringLiteral("Try later"));
    }
    QVERIFY(!m_ben.client->waitEvent(QStringLiteral("ReceivePrivateMessage"), 150));
    QVERIFY(m_svc->state().messages().room(MessageStore::directRoomKey(1, 2)).empty());
    // The client id of the failed sends works now, so a failed call does not record it and the
    // message is not mistaken for a resend.
    QVERIFY(sendPrivate(m_ann, 2, QStringLiteral("k-1"), QStringLiteral("knob")) > 0);
    // The two failed calls are counted along with the good one, so the count tells how often the
    // method was invoked and not how often it succeeded.
    QCOMPARE(m_svc->hub().invocationCount(QStringLiteral("SubscribeSendPrivateMessage")), 3);

    // A failure knob on a boolean method fails the call rather than answering false; -1 lasts.
    methods.failCalls(QStringLiteral("SubscribeJoinCommunitySubGroup"), -1);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(
            errorOf(call(m_ann, QStringLiteral("SubscribeJoinCommunitySubGroup"), Json::array({300, 100}))),
            QStringLiteral("Service unavailable"));
    }
    methods.clearKnobs();
    // Ann already belongs to group 100, and joining again answers true rather than being refused.
    done = call(m_ann, QStringLiteral("SubscribeJoinCommunitySubGroup"), Json::array({300, 100}));
    JSON_COMPARE((*done)["result"], true);
}

PELORA_TEST_GUILESS_MAIN(TestLocalServiceHubMethods)
#include "local_service_hub_methods_test.moc"

// The main road of a conversation against the local service: ann's conversation with ben composed by the
// screen's composer over the real hub provider, ben played by a raw hub client.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "chat_store_hub/hub_peer.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/room_timeline.h"
#include "conversation/session/chat_detail_session.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local_service/hub_method_table.h"
#include "local_service/hub_service.h"
#include "main/test_registry.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/conversation_rig.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/sample_messages.h"
#include "support/signed_in_chat.h"
#include "utils/paged_controller.h"

#include <QTest>

using namespace chattest;
using testkit::ConversationRig;

// Two clients share one local service: ann's page, built by openWithBen() on m_store, and ben's
// raw connection. A test acts through the page's composer or through ben, and the effect comes
// back over the hub. As that takes turns of the event loop, results are mostly polled with the
// QTRY macros, and a check that nothing changed first waits for the traffic to settle.
class ConversationHubTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sendDeliverReadAndReceive();
    void acknowledgementAfterTheEcho();
    void prohibitedWords_data();
    void prohibitedWords();
    void serviceRefusesWithoutThePrivateChatRight();
    void reconnectFlushesAndReportsTheSceneAgain();
    void deliveredRedPacketIsBoundToItsMessage();
    void burstIsOneTimelineInsert_data();
    void burstIsOneTimelineInsert();

private:
    std::unique_ptr<ConversationRig> openWithBen();
    bool benInvoke(const QString& method, const Json& argument);
    // The acknowledgement as a plain number, so QCOMPARE can hold it against a MessageAckStatus
    // code. It is empty when the controller knows no state for the id.
    std::optional<int> ackOf(ConversationRig& rig, const QString& id) {
        const auto state = rig.controller->messageAckState(id);
        return state ? std::optional<int>(state->value().code()) : std::nullopt;
    }

    testkit::SignedInChat m_chat;
    std::unique_ptr<Rig> m_rig;
    // Refers to the pointer inside m_chat, not to the store, so it stays right when open() and
    // close() change the store. m_chat has to be declared before it.
    std::unique_ptr<ChatStore>& m_store = m_chat.store;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    svctest::ClientSession m_benSession;
    std::unique_ptr<svctest::HubTestClient> m_ben;
};

// prepare() comes before the service is created and open() after it, since open() works against
// the running service. Ben connects last.
void ConversationHubTest::init() {
    QVERIFY(m_chat.prepare());
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_chat.open(*m_rig));
    m_nam = std::make_unique<QNetworkAccessManager>();
    hubpeer::connect(m_rig->service, *m_nam, kBen, m_benSession, m_ben);
}

// Undoes init() in reverse: ben's client before the network manager it was connected with, both
// clients before the service, and release(), the counterpart of prepare(), at the end.
void ConversationHubTest::cleanup() {
    m_ben.reset();
    m_chat.close();
    m_nam.reset();
    m_rig.reset();
    m_chat.release();
}

std::unique_ptr<ConversationRig> ConversationHubTest::openWithBen() {
    ConversationRig::Options options;
    options.roomId = QString::number(kBen);
    options.store = m_store.get();
    auto rig = std::make_unique<ConversationRig>(options);
    if (!rig->start()) {
        // QVERIFY leaves the function with a bare return, which does not compile where a value is
        // returned. A failed start is therefore logged, and the checks of the calling test have to
        // show it.
        qWarning("the conversation did not start");
    }
    return rig;
}

// Seals the argument for the plain method name and calls the method's "Enc" form:
// SubscribeSendReadIndex is sealed under "signalr:SubscribeSendReadIndex" and invoked as
// SubscribeSendReadIndexEnc. False means that no completion came or that it carried an error.
bool ConversationHubTest::benInvoke(const QString& method, const Json& argument) {
    const Json sealed = svctest::sealHubEnvelope(m_benSession, Json::array({argument}),
                                                 QStringLiteral("signalr:") + method);
    const std::string id = m_ben->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
    const std::optional<Json> done = m_ben->waitCompletion(id);
    return done && !done->contains("error");
}

void ConversationHubTest::sendDeliverReadAndReceive() {
    const auto rig = openWithBen();
    QVERIFY(rig->subscriptions->isRegistered());

    TaskProbe<void> sending(rig->sendText(QStringLiteral("hello ben")));
    // The message is listed under a local id before the send has finished, so its row can be read
    // at once, without waiting.
    const QString localId = rig->ids().value(0);
    QVERIFY(localId.startsWith(QStringLiteral("local_")));
    QVERIFY(sending.waitDone());
    // The echo and the acknowledgement turn it into the server's copy, delivered.
    QTRY_VERIFY(!rig->ids().value(0).startsWith(QStringLiteral("local_")));
    const QString serverId = rig->ids().value(0);
    QCOMPARE(rig->ids().size(), 1);
    QTRY_COMPARE(ackOf(*rig, serverId), std::optional<int>(MessageAckStatus::delivered));

    // Ben reads it.
    QVERIFY(benInvoke(QStringLiteral("SubscribeSendReadIndex"),
                      Json{{"toId", kAnn}, {"isGroup", false}, {"lastReadMessageId", serverId.toLongLong()}}));
    QTRY_COMPARE(ackOf(*rig, serverId), std::optional<int>(MessageAckStatus::read));

    // Ben writes: it enters ann's list and store, and the room reads as read while the page is visible.
    QVERIFY(hubpeer::sendMessage(*m_ben, m_benSession, false,
                                 testkit::hubTextMessage(kBen, kAnn, QStringLiteral("b-1"), QStringLiteral("hi ann"))));
    QTRY_COMPARE(rig->ids().size(), 2);
    // The list runs newest first, so ben's message is the first of the two.
    const ChatMessage received = *rig->find(rig->ids().first());
    QCOMPARE(received.text, QStringLiteral("hi ann"));
    QVERIFY(!received.isMe);
    // The same room has two keys: "d:9" in the chat store and "direct:9" in the message store,
    // used below.
    const ChatRoom* room = hubpeer::findRoom(*m_store, QStringLiteral("d:9"));
    QVERIFY(room);
    QCOMPARE(room->unreadCount, 0);
    const auto store = MessageLocalStore::current();
    // Waits for writes still under way, so the page read next contains both messages.
    runTask(store->flushWrites());
    const auto stored = runTask(store->fetchPage(kAnn, 1, 20, QStringLiteral("direct:9")));
    QVERIFY(stored && stored->items.size() == 2);
}

void ConversationHubTest::acknowledgementAfterTheEcho() {
    const auto rig = openWithBen();
    // Keeps back ann's MessageDelivered event, so the echo is sure to arrive before it.
    m_rig->service.hub().holdEvents(kAnn, {QStringLiteral("MessageDelivered")});
    runTask(rig->sendText(QStringLiteral("echo first")));
    QTRY_VERIFY(!rig->ids().value(0).startsWith(QStringLiteral("local_")));
    const QString serverId = rig->ids().value(0);
    QTRY_COMPARE(ackOf(*rig, serverId), std::optional<int>(MessageAckStatus::delivered));
    // The message already counts as delivered while the event is still held, so that state came
    // without it.
    QCOMPARE(m_rig->service.hub().heldEventCount(kAnn), 1);
    QCOMPARE(m_rig->service.hub().releaseHeldEvents(kAnn), 1);
    // The expected outcome is no change, which polling cannot show. The round trip and the settled
    // requests give the released event time to take effect first.
    QVERIFY(hubRoundTrip(m_rig->service));
    QVERIFY(settleRequests());
    QCOMPARE(rig->ids(), QStringList{serverId});
    QCOMPARE(ackOf(*rig, serverId), std::optional<int>(MessageAckStatus::delivered));
}

void ConversationHubTest::prohibitedWords_data() {
    QTest::addColumn<bool>("asEvent");
    QTest::newRow("invocation error") << false;
    QTest::newRow("rejection event") << true;
}

void ConversationHubTest::prohibitedWords() {
    QFETCH(bool, asEvent);
    const auto rig = openWithBen();
    // The service can refuse a word in two ways, by failing the call or by sending an event. Both
    // must end in the same notice on screen.
    m_rig->service.hubMethods().setProhibitedWords(
        {QStringLiteral("forbidden")}, asEvent ? localsvc::HubMethodTable::ProhibitedWordRefusal::rejectEvent
                                               : localsvc::HubMethodTable::ProhibitedWordRefusal::failInvocation);
    runTask(rig->sendText(QStringLiteral("a forbidden word")));
    // The notice takes the place of the message's text in its own row, so the row is looked up
    // again by its current id at each try.
    QTRY_COMPARE(rig->find(rig->ids().value(0))->text,
                 QStringLiteral("Message contains prohibited content and was not sent"));
    const ChatMessage notice = *rig->find(rig->ids().value(0));
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QVERIFY(rig->snacks.isEmpty());
    // A timer left running for the refused message could still act on a row that has become a
    // notice.
    QVERIFY(!rig->controller->hasAckTimer(notice.clientMessageId.value_or(QString())));
}

void ConversationHubTest::serviceRefusesWithoutThePrivateChatRight() {
    const auto rig = openWithBen();
    // Changed after the page has opened, so it is the send that meets the refusal and not the
    // start of the conversation.
    QVERIFY(m_rig->state().setPermission(kAnn, QStringLiteral("2")));
    runTask(rig->sendText(QStringLiteral("hello?")));
    QCOMPARE(rig->snacks.size(), 1);
    QVERIFY(rig->snacks.first().startsWith(QStringLiteral("Send failed: Exception: ")));
    QVERIFY(rig->snacks.first().contains(QStringLiteral("暂无私聊权限")));
    // The service took no message, so the row stays listed under its local id.
    QVERIFY(rig->ids().value(0).startsWith(QStringLiteral("local_")));
}

void ConversationHubTest::reconnectFlushesAndReportsTheSceneAgain() {
    const auto rig = openWithBen();
    const QString status = QStringLiteral("/chat/set-message-status");
    // The ordered start reported the room's scene once.
    QTRY_COMPARE(m_rig->count(status), 1);
    const int reports = 1;

    // A read index that found nothing yet, and then its message listed without an upsert.
    rig->delegate->onAckRead(5000, kBen);
    // No message of ann's is listed yet, so the read index has nothing to mark and must be kept
    // for later.
    QVERIFY(rig->delegate->hasPendingAcks());
    ChatMessage mine;
    mine.id = QStringLiteral("4999");
    mine.isMe = true;
    mine.timestamp = QDateTime::currentDateTime();
    // Lists message 4999 without applying the waiting read index, which leaves that to the
    // reconnect. As 4999 lies below 5000, the index covers it.
    rig->list->assignPage({mine}, false, 1);

    QVERIFY(m_rig->service.hub().dropConnections(kAnn) > 0);
    // The longer limit leaves room for the client to notice the lost connection and connect again
    // in real time.
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->count(status) == reports + 1, 15000);
    // Checked without waiting: by the time the second report has been counted, the kept
    // acknowledgement must have been applied.
    QVERIFY(!rig->delegate->hasPendingAcks());
    QCOMPARE(ackOf(*rig, QStringLiteral("4999")), std::optional<int>(MessageAckStatus::read));
}

void ConversationHubTest::deliveredRedPacketIsBoundToItsMessage() {
    const auto rig = openWithBen();
    // Lists a red packet of ann's own under its local id, as it stands before the service has
    // confirmed it.
    auto packetMessage = [&rig](const QString& clientId, qint64 packetId) {
        ChatMessage message;
        message.id = QStringLiteral("local_") + clientId;
        message.clientMessageId = clientId;
        message.isMe = true;
        message.type = MessageType::redPacket;
        // Given in UTC and turned into local time, as the app keeps it. Binding has to turn it
        // back, so 09:30 is expected at the service in whatever time zone the test runs.
        message.timestamp = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC).toLocalTime();
        RedPacketPayload part;
        part.packetId = packetId;
        message.redPacket = part;
        rig->listModule->upsertMessage(message);
    };
    const qint64 sent = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("a red packet"));
    packetMessage(QStringLiteral("rp-31"), 31);
    // The client id finds the listed packet and the second argument brings the server's message
    // id. Together they give the request that binds the two.
    rig->delegate->onAckDelivered(QStringLiteral("rp-31"), sent, kAnn);
    QTRY_COMPARE(m_rig->state().redPacket(31)->messageId, sent);
    QCOMPARE(m_rig->state().redPacket(31)->boundCreateTime, QStringLiteral("2026-03-01T09:30:00.000Z"));

    // Ben's packet is not ann's to bind: the service refuses and nothing changes on screen.
    const qint64 other = m_rig->addMessage(false, kAnn, kBen, QStringLiteral("not mine"));
    packetMessage(QStringLiteral("rp-32"), 32);
    const int binds = m_rig->count(QStringLiteral("/redPacket/bind-message"));
    rig->delegate->onAckDelivered(QStringLiteral("rp-32"), other, kAnn);
    // Waits for the request itself to be counted. Looking only at the unbound packet would also
    // pass if nothing had been sent.
    QTRY_COMPARE(m_rig->count(QStringLiteral("/redPacket/bind-message")), binds + 1);
    QCOMPARE(m_rig->state().redPacket(32)->messageId, qint64(0));
}

PELORA_TEST_MAIN(ConversationHubTest)

void ConversationHubTest::burstIsOneTimelineInsert_data() {
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("sendAfter"); // the user sends after this many of the burst's messages; -1: never
    QTest::newRow("a burst") << 30 << -1;
    QTest::newRow("a burst with a send of the user's inside") << 30 << 12;
}

// Ben's messages of one frame reach the open list as one insert, in their order; a message the user sends
// in the middle of the burst stands between the messages before and after it, and its echo replaces it.
void ConversationHubTest::burstIsOneTimelineInsert() {
    QFETCH(int, messages);
    QFETCH(int, sendAfter);
    const auto rig = openWithBen();
    QVERIFY(rig->subscriptions->isRegistered());
    QVERIFY(rig->ids().isEmpty());

    QList<int> inserts;
    QObject::connect(rig->session->timeline.get(), &RoomTimeline::rowsChanged, rig->session->timeline.get(),
                     [&inserts](const RoomRowChange& change) {
                         // Counts inserted rows only. The echo is expected to replace the user's
                         // row, so it must not appear here as a further insert.
                         if (change.kind == RoomRowChange::Kind::inserted) {
                             inserts << change.count;
                         }
                     });
    // The user's send, made by a handler behind the room's own, as the burst is being handed on.
    int heard = 0;
    // Holds a value only once the listener has sent, so the check below also shows that the
    // listener got that far.
    std::optional<TaskProbe<void>> sending;
    const auto listener = SignalRProvider::instance().subscribeSignalREvent(
        QStringLiteral("ReceivePrivateMessage"), [&](const std::optional<Json>&) {
            // The count starts at 1, so a sendAfter of -1 is never reached. With 12, the send
            // happens while the twelfth message is handed on.
            if (++heard == sendAfter) {
                sending.emplace(rig->sendText(QStringLiteral("mine")));
            }
        });

    // One frame with every record: the client reads them in one turn of the event loop.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - 60'000;
    QByteArray frame;
    QStringList hubIds;
    for (int i = 0; i < messages; ++i) {
        Json message = testkit::hubTextMessage(kBen, kAnn, QStringLiteral("burst-%1").arg(i),
                                               QStringLiteral("burst %1").arg(i), startMs + i);
        // Ids rise from 900000 in the order of the burst, so the list's order can be checked by
        // id.
        message["id"] = std::to_string(900'000 + i);
        hubIds << QString::number(900'000 + i);
        const Json record{{"type", 1}, {"target", "ReceivePrivateMessage"}, {"arguments", Json::array({message})}};
        // The hub's JSON protocol ends each record with the character 0x1E. That lets one frame
        // carry all the messages as separate invocations.
        frame += QByteArray::fromStdString(record.dump()) + '\x1e';
    }
    QVERIFY(m_rig->service.hub().sendRawText(kAnn, frame) >= 1);

    const int expectedRows = messages + (sendAfter >= 0 ? 1 : 0);
    QTRY_COMPARE(rig->ids().size(), expectedRows);
    QList<int> expectedInserts{messages};
    if (sendAfter >= 0) {
        QVERIFY(sending && sending->waitDone());
        // The echo gives the user's message its server id in its place.
        QTRY_VERIFY(!rig->ids().join(u',').contains(QStringLiteral("local_")));
        // With 30 messages and a send after the twelfth this is 12, 1, 18: the user's row splits
        // the burst into two inserts.
        expectedInserts = {sendAfter, 1, messages - sendAfter};
    }
    QCOMPARE(inserts, expectedInserts);

    // Newest first: the burst's later part, the user's message, the burst's earlier part; none twice.
    QStringList expectedIds;
    for (int i = messages - 1; i >= 0; --i) {
        expectedIds << hubIds.at(i);
    }
    QStringList ids = rig->ids();
    QCOMPARE(ids.size(), expectedRows);
    if (sendAfter >= 0) {
        // In the newest-first list of 31 rows, the 18 later messages fill indexes 0 to 17, the
        // user's stands at 18 and the 12 earlier ones follow. Taken out, it leaves just the burst
        // to compare.
        const int mine = messages - sendAfter;
        QCOMPARE(rig->find(ids.at(mine))->text, QStringLiteral("mine"));
        QVERIFY(rig->find(ids.at(mine))->isMe);
        ids.removeAt(mine);
    }
    QCOMPARE(ids, expectedIds);
    // The listener refers to heard, sending and rig, all local here, so the subscription has to
    // end before they go.
    listener->dispose();
}

#include "conversation_hub_test.moc"

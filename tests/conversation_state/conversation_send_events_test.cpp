// Sending a text and applying the room's hub events, with the conversation's pieces composed as the screen
// composes them over a recording hub, on the manual clock.

#include "screens/chat/chat_detail_controller.h"
#include "screens/chat/chat_detail_signalr_delegate.h"
#include "screens/chat/chat_send_message_controller.h"
#include "screens/chat/chat_signalr_subscription_manager.h"
#include "screens/chat/modules/chat_message_list_module.h"
#include "screens/chat/modules/chat_scroll_controller.h"
#include "signal_methods/fake_hub_invoker.h"
#include "state/send_message_timeline.h"
#include "support/conversation_rig.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/paged_controller.h"

#include <QTest>

using testkit::ConversationRig;

namespace {

constexpr qint64 kMe = 7;
constexpr qint64 kPeer = 9;

struct Rig {
    ScopedManualClock clock;
    FakeHubInvoker hub;
    std::unique_ptr<ConversationRig> rig;

    explicit Rig(ChatType type = ChatType::direct, QString roomId = QString::number(kPeer),
                 std::function<void(ConversationRig::Options&)> adjust = {}) {
        ConversationRig::Options options;
        options.roomId = std::move(roomId);
        options.type = type;
        options.hub = &hub;
        options.hubReady = [this] { return hub.connected; };
        if (adjust) {
            adjust(options);
        }
        rig = std::make_unique<ConversationRig>(options);
    }
    ConversationRig* operator->() { return rig.get(); }

    // The first argument of the last hub call.
    nlohmann::ordered_json lastPayload() const {
        return nlohmann::ordered_json::parse(hub.calls.last().arguments).at(0);
    }
    QString clientIdOf(int call = 0) const {
        return QString::fromStdString(
            nlohmann::ordered_json::parse(hub.calls.at(call).arguments).at(0).at("clientMessageId").get<std::string>());
    }
    void advance(qint64 ms) {
        clock.clock().advance(ms);
        QCoreApplication::processEvents();
    }
};

ChatSignalRMessageEnvelope echo(const QString& id, const QString& clientId, qint64 sender = kMe, qint64 to = kPeer) {
    ChatSignalRMessageEnvelope e;
    e.id = id;
    e.clientMessageId = clientId;
    e.text = QStringLiteral("hi");
    e.timestamp = QDateTime::currentDateTime();
    e.senderId = sender;
    e.toId = to;
    return e;
}

std::optional<int> ackOf(ConversationRig& rig, const QString& id) {
    const auto state = rig.controller->messageAckState(id);
    return state ? std::optional<int>(state->value().code()) : std::nullopt;
}

} // namespace

class ConversationSendEventsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendTable_data();
    void sendTable();
    void payloadKeysInOrder();
    void sendChecks_data();
    void sendChecks();
    void hubDownFailsWithTheText();
    void prohibitedWordsInTheInvocationError();
    void rejectionDuringTheInvocationStartsNoTimer();
    void rejectionTips_data();
    void rejectionTips();
    void serverCopyWithin15sOrTimeout();
    void acknowledgementOrders();
    void readAcknowledgements();
    void newMessageFollowsTheVisibleRoute();
    void recallsAndRemovals();
    void redPacketUpdatesAndBinding();
    void groupEvents();
    void roomRules_data();
    void roomRules();
    void envelopeReading();
};

void ConversationSendEventsTest::sendTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("draft"); // -1 none, else a LinkCardStatus
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("type"); // empty: nothing is sent
    QTest::addColumn<QString>("sentText");
    const QString url = QStringLiteral("https://news.example.org/a");
    QTest::newRow("white space only") << "   \n " << -1 << "" << "" << "";
    QTest::newRow("plain text") << "hello there" << -1 << "" << "text" << "hello there";
    QTest::newRow("address with a space") << "https://news.example.org/a b" << -1 << "" << "text"
                                          << "https://news.example.org/a b";
    QTest::newRow("bare address") << url << -1 << "" << "link_card" << url;
    QTest::newRow("bare address, pending draft") << url << int(LinkCardStatus::pending) << "" << "link_card" << url;
    QTest::newRow("bare address, failed draft") << url << int(LinkCardStatus::failed) << "" << "text" << url;
    QTest::newRow("bare address while replying") << url << -1 << "> ben: yo\n\n" << "text" << "> ben: yo\n\n" + url;
    QTest::newRow("another scheme") << "ftp://files.example.org/a" << -1 << "" << "text"
                                    << "ftp://files.example.org/a";
    QTest::newRow("reply with text") << "sure" << -1 << "> ben: coming?\n\n" << "text" << "> ben: coming?\n\nsure";
}

void ConversationSendEventsTest::sendTable() {
    QFETCH(QString, text);
    QFETCH(int, draft);
    QFETCH(QString, prefix);
    QFETCH(QString, type);
    QFETCH(QString, sentText);
    Rig rig;
    const std::optional<LinkCardStatus> draftStatus =
        draft < 0 ? std::nullopt : std::optional<LinkCardStatus>(LinkCardStatus(draft));
    runTask(rig->sendText(text, draftStatus, prefix.isEmpty() ? std::nullopt : std::optional<QString>(prefix)));

    if (type.isEmpty()) {
        QVERIFY(rig.hub.calls.isEmpty());
        QVERIFY(rig->ids().isEmpty());
        QVERIFY(rig->snacks.isEmpty());
        QCOMPARE(rig->inputClears, 0);
        return;
    }
    QCOMPARE(rig.hub.methods(), QStringList{"SubscribeSendPrivateMessage"});
    const auto payload = rig.lastPayload();
    QCOMPARE(QString::fromStdString(payload.at("type").get<std::string>()), type);
    QCOMPARE(QString::fromStdString(payload.at("text").get<std::string>()), sentText);
    QCOMPARE(payload.contains("linkCard"), type == u"link_card");
    const QString clientId = rig.clientIdOf();
    const QString localId = QStringLiteral("local_") + clientId;
    QCOMPARE(rig->ids(), QStringList{localId});
    const ChatMessage shown = *rig->find(localId);
    QCOMPARE(shown.text, sentText);
    QVERIFY(shown.isMe);
    QCOMPARE(shown.linkCard.has_value(), type == u"link_card");
    if (shown.linkCard) {
        QCOMPARE(shown.linkCard->status, LinkCardStatus::pending);
    }
    QCOMPARE(rig->inputClears, 1);
    QVERIFY(rig->controller->hasAckTimer(clientId));
    QVERIFY(rig->snacks.isEmpty());
}

void ConversationSendEventsTest::payloadKeysInOrder() {
    Rig group(ChatType::group, QStringLiteral("100"));
    runTask(group->sendText(QStringLiteral("hi all")));
    QCOMPARE(group.hub.methods(), QStringList{"SubscribeSendGroupMessage"});
    const auto sent = group.lastPayload();
    QStringList keys;
    for (const auto& [key, value] : sent.items()) {
        keys << QString::fromStdString(key);
    }
    QCOMPARE(keys, (QStringList{"id", "clientMessageId", "text", "timestamp", "senderId", "senderName", "senderAvatar",
                                "senderAvatarMedia", "toId", "type", "media"}));
    const auto payload = group.lastPayload();
    QCOMPARE(payload.at("id").get<int>(), 0);
    QCOMPARE(payload.at("toId").get<qint64>(), 100);
    QCOMPARE(payload.at("senderId").get<qint64>(), kMe);
    QVERIFY(payload.at("media").is_null());
    // The payload is kept for a resend.
    QVERIFY(group->controller->canResend(QStringLiteral("local_") + group.clientIdOf()));
}

void ConversationSendEventsTest::sendChecks_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<qint64>("userId");
    QTest::addColumn<bool>("groupMuted");
    QTest::addColumn<bool>("memberMuted");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("refusal"); // empty: sent
    const int direct = int(ChatType::direct);
    const int group = int(ChatType::group);
    QTest::newRow("not signed in") << direct << "9" << qint64(0) << false << false << false << "1" << "Send failed: not logged in";
    QTest::newRow("no target") << direct << "abc" << kMe << false << false << false << "1" << "Send failed: invalid target ID";
    QTest::newRow("group muted") << group << "100" << kMe << true << false << false << "1"
                                 << "This group is muted, you cannot send messages";
    QTest::newRow("member muted") << group << "100" << kMe << false << true << false << "1"
                                  << "You are muted and cannot send messages";
    QTest::newRow("both: the group first") << group << "100" << kMe << true << true << false << "1"
                                           << "This group is muted, you cannot send messages";
    QTest::newRow("manager is exempt") << group << "100" << kMe << true << true << true << "1" << "";
    QTest::newRow("no private-chat right") << direct << "9" << kMe << false << false << false << "2" << "暂无私聊权限";
    QTest::newRow("group needs no private-chat right") << group << "100" << kMe << false << false << false << "" << "";
}

void ConversationSendEventsTest::sendChecks() {
    QFETCH(int, type);
    QFETCH(QString, roomId);
    QFETCH(qint64, userId);
    QFETCH(bool, groupMuted);
    QFETCH(bool, memberMuted);
    QFETCH(bool, manager);
    QFETCH(QString, permission);
    QFETCH(QString, refusal);
    Rig rig(ChatType(type), roomId, [&](ConversationRig::Options& o) {
        o.userId = userId;
        o.permission = permission;
    });
    if (userId == 0) {
        rig->user.userId.reset();
    }
    rig->groupMuted = groupMuted;
    rig->selfMemberMuted = memberMuted;
    rig->groupManager = manager;
    runTask(rig->sendText(QStringLiteral("hello")));
    if (refusal.isEmpty()) {
        QCOMPARE(rig.hub.calls.size(), 1);
        QVERIFY(rig->snacks.isEmpty());
    } else {
        QVERIFY(rig.hub.calls.isEmpty());
        QVERIFY(rig->ids().isEmpty());
        QCOMPARE(rig->snacks, QStringList{refusal});
        QCOMPARE(rig->inputClears, 0);
    }
}

void ConversationSendEventsTest::hubDownFailsWithTheText() {
    Rig rig;
    rig.hub.connected = false;
    runTask(rig->sendText(QStringLiteral("anyone?")));
    QVERIFY(rig.hub.calls.isEmpty());
    const QString text = QStringLiteral("Send failed: Exception: SignalR 未连接，消息发送已取消");
    QCOMPARE(rig->snacks.last(), text);
    QCOMPARE(rig->ids().size(), 1);
    const QString localId = rig->ids().first();
    QCOMPARE(rig->controller->messageUploadState(localId)->value().error, std::optional<QString>(text));
    QVERIFY(rig->controller->canResend(localId));
}

void ConversationSendEventsTest::prohibitedWordsInTheInvocationError() {
    Rig rig;
    rig.hub.failWhen = [](const QString&, const nlohmann::ordered_json&) { return true; };
    rig.hub.failureText = "HubException: SensitiveWord: the message holds a listed word";
    runTask(rig->sendText(QStringLiteral("badword")));
    QVERIFY(rig->snacks.isEmpty());
    const QString localId = QStringLiteral("local_") + rig.clientIdOf();
    const ChatMessage notice = *rig->find(localId);
    QCOMPARE(notice.text, QStringLiteral("Message contains prohibited content and was not sent"));
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QCOMPARE(notice.toId, kPeer);
    QVERIFY(!rig->controller->hasAckTimer(rig.clientIdOf()));
    QVERIFY(!rig->controller->messageUploadState(localId));
}

void ConversationSendEventsTest::rejectionDuringTheInvocationStartsNoTimer() {
    Rig rig;
    rig.hub.hold();
    TaskProbe<void> sending(rig->sendText(QStringLiteral("hello")));
    QVERIFY(!sending.isDone());
    const QString clientId = rig.clientIdOf();
    rig->delegate->onSendRejected(clientId, QStringLiteral("sensitive_word"), QString());
    rig.hub.release();
    QVERIFY(sending.waitDone());
    QVERIFY(!rig->controller->hasAckTimer(clientId));
    const ChatMessage notice = *rig->find(QStringLiteral("local_") + clientId);
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QCOMPARE(notice.text, QStringLiteral("Message contains prohibited content and was not sent"));
}

void ConversationSendEventsTest::rejectionTips_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("tip");
    const QString localized = QStringLiteral("Message contains prohibited content and was not sent");
    QTest::newRow("sensitive word with a reason") << "sensitive_word" << "word 'x'" << localized;
    QTest::newRow("rejected, blank reason") << "rejected" << "  " << localized;
    QTest::newRow("another code with a reason") << "member_muted" << " You are muted in this group " << "You are muted in this group";
}

void ConversationSendEventsTest::rejectionTips() {
    QFETCH(QString, code);
    QFETCH(QString, reason);
    QFETCH(QString, tip);
    Rig rig;
    runTask(rig->sendText(QStringLiteral("hello")));
    const QString clientId = rig.clientIdOf();
    SendMessageTimeline::mark(clientId, 1);
    rig->delegate->onSendRejected(QStringLiteral(" ") + clientId, code, reason);
    const ChatMessage notice = *rig->find(QStringLiteral("local_") + clientId);
    QCOMPARE(notice.text, tip);
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QVERIFY(!rig->controller->hasAckTimer(clientId));
    QVERIFY(!SendMessageTimeline::contains(clientId));
}

void ConversationSendEventsTest::serverCopyWithin15sOrTimeout() {
    Rig rig;
    runTask(rig->sendText(QStringLiteral("first")));
    const QString first = rig.clientIdOf(0);
    rig.advance(10'000);
    rig->delegate->onNewMessage(echo(QStringLiteral("501"), first));
    QCOMPARE(rig->ids(), QStringList{"501"});
    QCOMPARE(ackOf(*rig.rig, QStringLiteral("501")), std::optional<int>(MessageAckStatus::delivered));
    QVERIFY(!rig->controller->hasAckTimer(first));

    runTask(rig->sendText(QStringLiteral("second")));
    const QString second = rig.clientIdOf(1);
    const QString localId = QStringLiteral("local_") + second;
    rig.advance(14'999);
    QVERIFY(!rig->controller->messageUploadState(localId));
    rig.advance(1);
    QCOMPARE(rig->controller->messageUploadState(localId)->value().error,
             std::optional<QString>(QStringLiteral("Send failed: message acknowledgment timed out")));
    QCOMPARE(rig->ids(), (QStringList{localId, "501"}));
}

void ConversationSendEventsTest::acknowledgementOrders() {
    // The acknowledgement before the echo: the twin takes the server id at once.
    Rig before;
    runTask(before->sendText(QStringLiteral("a")));
    const QString a = before.clientIdOf();
    before->delegate->onAckDelivered(a, 600, kMe);
    QCOMPARE(before->ids(), QStringList{"600"});
    QCOMPARE(ackOf(*before.rig, QStringLiteral("600")), std::optional<int>(MessageAckStatus::delivered));
    QVERIFY(!before->controller->hasAckTimer(a));
    before->delegate->onNewMessage(echo(QStringLiteral("600"), a));
    QCOMPARE(before->ids(), QStringList{"600"});

    // After the echo.
    Rig after;
    runTask(after->sendText(QStringLiteral("b")));
    const QString b = after.clientIdOf();
    after->delegate->onNewMessage(echo(QStringLiteral("601"), b));
    after->delegate->onAckDelivered(b, 601, 0); // no sender named: accepted
    QCOMPARE(after->ids(), QStringList{"601"});
    QCOMPARE(ackOf(*after.rig, QStringLiteral("601")), std::optional<int>(MessageAckStatus::delivered));

    // Another user's acknowledgement does nothing.
    Rig other;
    runTask(other->sendText(QStringLiteral("c")));
    other->delegate->onAckDelivered(other.clientIdOf(), 602, 42);
    QCOMPARE(other->ids().first().left(6), QStringLiteral("local_"));
    QVERIFY(other->controller->hasAckTimer(other.clientIdOf()));

    // Before anything is listed: it waits, and the first flush after the message is listed applies it.
    Rig early;
    early->delegate->onAckDelivered(std::nullopt, 700, kMe);
    QVERIFY(early->delegate->hasPendingAcks());
    ChatMessage mine;
    mine.id = QStringLiteral("700");
    mine.isMe = true;
    mine.timestamp = QDateTime::currentDateTime();
    early->listModule->upsertMessage(mine);
    QCoreApplication::processEvents(); // the frame after the upsert
    QVERIFY(!early->delegate->hasPendingAcks());
    QCOMPARE(ackOf(*early.rig, QStringLiteral("700")), std::optional<int>(MessageAckStatus::delivered));
}

void ConversationSendEventsTest::readAcknowledgements() {
    Rig rig;
    ChatMessage mine;
    mine.id = QStringLiteral("800");
    mine.isMe = true;
    mine.timestamp = QDateTime::currentDateTime();
    rig->listModule->upsertMessage(mine);
    rig->controller->ensureAckNotifier(mine.id, MessageAckStatus::delivered);

    rig->delegate->onAckRead(800, kMe); // the user's own read elsewhere
    QCOMPARE(ackOf(*rig.rig, mine.id), std::optional<int>(MessageAckStatus::delivered));
    rig->delegate->onAckRead(800, kPeer);
    QCOMPARE(ackOf(*rig.rig, mine.id), std::optional<int>(MessageAckStatus::read));

    // A read index that marks nothing yet waits for the message.
    rig->delegate->onAckRead(900, kPeer);
    QVERIFY(rig->delegate->hasPendingAcks());
    mine.id = QStringLiteral("850");
    rig->listModule->upsertMessage(mine);
    rig->delegate->flushPendingAcks();
    QCOMPARE(ackOf(*rig.rig, QStringLiteral("850")), std::optional<int>(MessageAckStatus::read));
    QVERIFY(!rig->delegate->hasPendingAcks());
}

void ConversationSendEventsTest::newMessageFollowsTheVisibleRoute() {
    Rig rig;
    rig->scroll->attach(5000);
    auto reports = [&rig] { return rig.hub.methods().count(QStringLiteral("SubscribeSendReadIndex")); };

    // Another screen covers the conversation: listed, but no read report.
    rig->routeVisible = false;
    rig->delegate->onNewMessage(echo(QStringLiteral("950"), QString(), kPeer, kMe));
    rig.advance(600);
    QCOMPARE(rig->ids(), QStringList{"950"});
    QCOMPARE(reports(), 0);

    // Visible but 150 px away from the newest end: still none; within 100 px: one.
    rig->routeVisible = true;
    rig->scroll->setOffsetFromView(150);
    rig->delegate->onNewMessage(echo(QStringLiteral("951"), QString(), kPeer, kMe));
    rig.advance(600);
    QCOMPARE(reports(), 0);
    rig->scroll->setOffsetFromView(100);
    rig->delegate->onNewMessage(echo(QStringLiteral("952"), QString(), kPeer, kMe));
    rig.advance(600);
    QCOMPARE(reports(), 1);
}

void ConversationSendEventsTest::recallsAndRemovals() {
    Rig rig;
    ChatMessage theirs;
    theirs.id = QStringLiteral("901");
    theirs.text = QStringLiteral("oops");
    theirs.timestamp = QDateTime::currentDateTime();
    rig->listModule->upsertMessage(theirs);

    // Not loaded: only the mark.
    rig->delegate->onMessageDeleted(true, 555);
    // A notifier exists for an unrecalled id only once it was marked.
    QVERIFY(rig->controller->ensureRecalledNotifier(QStringLiteral("555"), false));
    QVERIFY(!rig->controller->ensureRecalledNotifier(QStringLiteral("556"), false));
    QCOMPARE(rig->ids(), QStringList{"901"});

    rig->delegate->onMessageDeleted(true, 901);
    QCOMPARE(rig->find(QStringLiteral("901"))->text, QStringLiteral("The other party recalled a message"));
    QCOMPARE(rig->find(QStringLiteral("901"))->isRecalled, std::optional<bool>(true));

    rig->delegate->onMessageDeleted(false, 901);
    QVERIFY(rig->ids().isEmpty());

    // Nothing changes once the screen is gone.
    rig->listModule->upsertMessage(theirs);
    rig->mounted = false;
    rig->delegate->onMessageDeleted(false, 901);
    rig->mounted = true;
    QCOMPARE(rig->ids(), QStringList{"901"});
}

void ConversationSendEventsTest::redPacketUpdatesAndBinding() {
    Rig rig;

    ChatMessage packet;
    packet.id = QStringLiteral("local_rp");
    packet.clientMessageId = QStringLiteral("rp");
    packet.isMe = true;
    packet.type = MessageType::redPacket;
    packet.timestamp = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC).toLocalTime();
    RedPacketPayload part;
    part.packetId = 31;
    part.claimedByMe = true;
    part.myAmount = 2.5;
    packet.redPacket = part;
    rig->listModule->upsertMessage(packet);

    // An update about another user's grab, found by its packet: claimed-by-me and the amount stay.
    RedPacketPayload update;
    update.packetId = 31;
    update.remainCount = 1;
    update.myAmount = 9;
    rig->delegate->onRedPacketUpdated(kPeer, 0, 31, update, QString(), 1.25);
    const ChatMessage updated = *rig->find(QStringLiteral("local_rp"));
    QVERIFY(updated.redPacket->claimedByMe);
    QCOMPARE(updated.redPacket->myAmount, std::optional<double>(2.5));
    QCOMPARE(updated.redPacket->remainCount, 1);

    // My own grab takes the event's amount.
    rig->delegate->onRedPacketUpdated(kMe, 0, 31, update, QStringLiteral("claimed"), 3.75);
    QCOMPARE(rig->find(QStringLiteral("local_rp"))->redPacket->myAmount, std::optional<double>(3.75));
    QCOMPARE(rig->find(QStringLiteral("local_rp"))->text, QStringLiteral("claimed"));

    // Its acknowledgement ties the packet to the message, with the send time in UTC.
    rig->delegate->onAckDelivered(QStringLiteral("rp"), 640, kMe);
    QCOMPARE(rig->redPacketBinds, QStringList{"31 640 2026-03-01T09:30:00.000Z"});
    // A text message binds nothing.
    runTask(rig->sendText(QStringLiteral("thanks")));
    rig->delegate->onAckDelivered(rig.clientIdOf(), 641, kMe);
    QCOMPARE(rig->redPacketBinds.size(), 1);
}

void ConversationSendEventsTest::groupEvents() {
    Rig rig(ChatType::group, QStringLiteral("100"));
    LogCapture log;
    rig->delegate->onLeaveGroup(13, 100);
    QCOMPARE(rig->chatListVisits, 0);
    QVERIFY(log.contains(QStringLiteral("🚩[ChatDetail.onLeaveGroup] 群=100 成员离开 from=13")));
    rig->delegate->onLeaveGroup(kMe, 100);
    QCOMPARE(rig->chatListVisits, 1);
    rig->delegate->onJoinGroup(14, 100);
    QVERIFY(log.contains(QStringLiteral("🚩[ChatDetail.onJoinGroup] 群=100 新成员加入 from=14")));
}

void ConversationSendEventsTest::roomRules_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<QString>("rule"); // "direct", "group", "ack", "ackReader"
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<bool>("matches");
    const int direct = int(ChatType::direct);
    const int group = int(ChatType::group);
    QTest::newRow("own echo to the peer") << direct << "9" << "direct" << false << kMe << kPeer << true;
    QTest::newRow("the peer's message") << direct << "9" << "direct" << false << kPeer << kMe << true;
    QTest::newRow("two other users") << direct << "9" << "direct" << false << qint64(11) << qint64(13) << false;
    QTest::newRow("group 9's message in direct room 9") << direct << "9" << "group" << true << kPeer << kPeer << false;
    QTest::newRow("the group's message") << group << "100" << "group" << true << kMe << qint64(100) << true;
    QTest::newRow("another group") << group << "100" << "group" << true << kMe << qint64(101) << false;
    QTest::newRow("user 100's message in group room 100") << group << "100" << "direct" << false << qint64(100) << kMe
                                                          << false;
    QTest::newRow("delivered by target") << direct << "9" << "ack" << false << qint64(0) << kPeer << true;
    QTest::newRow("read by the peer alone") << direct << "9" << "ackReader" << false << kPeer << kMe << true;
    QTest::newRow("group ack needs the target") << group << "100" << "ackReader" << true << qint64(100) << qint64(5)
                                                << false;
}

void ConversationSendEventsTest::roomRules() {
    QFETCH(int, kind);
    QFETCH(QString, roomId);
    QFETCH(QString, rule);
    QFETCH(bool, isGroup);
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(bool, matches);
    const ChatType type = ChatType(kind);
    ChatSignalRSubscriptionManager manager(nullptr, roomId, [type] { return std::optional<ChatType>(type); });
    bool result = false;
    if (rule == u"direct" || rule == u"group") {
        result = manager.matchesByFlag(isGroup, a, b);
    } else if (rule == u"ack") {
        result = manager.matchesAck(isGroup, std::nullopt, b);
    } else {
        result = manager.matchesAck(isGroup, a, b);
    }
    QCOMPARE(result, matches);
}

void ConversationSendEventsTest::envelopeReading() {
    using Json = nlohmann::ordered_json;
    // PascalCase keys, a link card made from the text, a red packet under its third spelling.
    const Json map{{"Id", "42"},
                   {"ClientMessageId", "  c-1 "},
                   {"Text", " https://a.example/x "},
                   {"Type", "link_card"},
                   {"red_packet", {{"packetId", 5}}},
                   {"SenderAvatarMedia", {{"path", "/a.png"}}}};
    const auto envelope = ChatSignalRSubscriptionManager::buildMessageEnvelope(map, false, kPeer, kMe);
    QVERIFY(envelope);
    QCOMPARE(envelope->id, QStringLiteral("42"));
    QCOMPARE(envelope->clientMessageId, std::optional<QString>(QStringLiteral("c-1")));
    QCOMPARE(envelope->type, MessageType::linkCard);
    QCOMPARE(envelope->linkCard->linkUrl, QStringLiteral("https://a.example/x"));
    QCOMPARE(envelope->linkCard->status, LinkCardStatus::pending);
    QCOMPARE(envelope->redPacket->packetId, qint64(5));
    QCOMPARE(envelope->senderAvatarMedia, std::optional<QString>(QStringLiteral(R"({"path":"/a.png"})")));
    QVERIFY(!ChatSignalRSubscriptionManager::buildMessageEnvelope(Json{{"id", 0}}, true, 1, 100));
    QVERIFY(!ChatSignalRSubscriptionManager::buildMessageEnvelope(Json{{"text", "x"}}, true, 1, 100));
}

QTEST_GUILESS_MAIN(ConversationSendEventsTest)
#include "conversation_send_events_test.moc"

// Sending a text and applying the room's hub events, with the conversation composed by the screen's composer
// against the local service on the manual clock. Ann's own echoes and acknowledgements are held back by the
// service, so each test feeds the events it is about to the conversation's event delegate itself.

#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "chat_repositories/chat_rig.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "local_service/hub_method_table.h"
#include "main/test_registry.h"
#include "models/incoming_message.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "state/send_message_timeline.h"
#include "support/clock_drive.h"
#include "support/conversation_rig.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"
#include "utils/paged_controller.h"

#include <QTest>

using testkit::ConversationRig;
using Json = nlohmann::ordered_json;

namespace {

// The tests see the conversation from Ann's side, with Ben as the direct peer. The tables below
// also write the peer's room as the literal "9", so those rows depend on kBen having that value.
constexpr qint64 kMe = chattest::kAnn;
constexpr qint64 kPeer = chattest::kBen;
// The manual clock's start: 2026-03-01 12:00 UTC.
constexpr qint64 kStartMs = 1'772'366'400'000;

const QString kSendPrivate = QStringLiteral("SubscribeSendPrivateMessage");
const QString kSendGroup = QStringLiteral("SubscribeSendGroupMessage");

// By default the service's copy of Ann's own message to Ben; swap sender and target for a message
// from Ben. The id must be numeric, since toLongLong turns anything else into 0. The timestamp
// comes from the system clock, not the manual one, so tests should not measure intervals with it.
IncomingMessage echo(const QString& id, const QString& clientId, qint64 sender = kMe, qint64 to = kPeer) {
    IncomingMessage e;
    e.serverId = id.toLongLong();
    e.clientMessageId = clientId;
    e.text = QStringLiteral("hi");
    e.timestamp = QDateTime::currentDateTime();
    e.senderId = sender;
    e.toId = to;
    return e;
}

// Distinguishes a message without any acknowledgement state (nullopt) from one with a state, and
// returns the plain code so that QCOMPARE can compare and print it.
std::optional<int> ackOf(ConversationRig& rig, const QString& id) {
    const auto state = rig.controller->messageAckState(id);
    return state ? std::optional<int>(state->value().code()) : std::nullopt;
}

} // namespace

// init and cleanup run around each test function and each data row, so every row gets its own
// service, sign-in and call log. Within one test function, however, opening several conversations
// shares all of these.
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

    void init();
    void cleanup();

private:
    // Opens the room and waits for its ordered start; ann's echoes and acknowledgements are held from then on.
    std::unique_ptr<ConversationRig> open(ChatType type = ChatType::direct, const QString& roomId = QString::number(kPeer),
                                          bool recordRedPacketBinds = false);
    // The payloads of ann's sends, private and group, in order.
    std::vector<Json> sends() const;
    // The client message id of a send; the last one when -1.
    QString clientIdOf(int send = -1) const;
    void advance(qint64 ms);
    bool advanceUntil(const std::function<bool()>& condition);

    testkit::SignedInChat m_chat;
    std::unique_ptr<chattest::Rig> m_service;
    // A reference into m_chat, so it follows the store as sign-in creates it and closing drops it.
    // It has to be declared after m_chat, which must exist when the reference is bound.
    std::unique_ptr<ChatStore>& m_store = m_chat.store;
    std::unique_ptr<testkit::HubCallLog> m_calls;
};

// The service has to exist before Ann can sign in to it, and the call log needs the service's hub.
// The manual clock is fixed at the start, so time in these tests moves only when a test or a
// helper advances it. A failed check here makes Qt Test skip the test function.
void ConversationSendEventsTest::init() {
    QVERIFY(m_chat.prepare());
    testkit::LocalServiceFixture::Options options;
    options.manualClockAtMs = kStartMs;
    m_service = std::make_unique<chattest::Rig>(options);
    QVERIFY(m_chat.open(*m_service, {.userId = kMe}));
    m_calls = std::make_unique<testkit::HubCallLog>(m_service->service.hub());
}

// Undoes init in reverse: the log goes before the hub it was built on, and the chat closes while
// the service is still there to disconnect from. Conversations opened by a test are local to it
// and are gone by now.
void ConversationSendEventsTest::cleanup() {
    m_calls.reset();
    m_chat.close();
    m_service.reset();
    m_chat.release();
}

std::unique_ptr<ConversationRig> ConversationSendEventsTest::open(ChatType type, const QString& roomId,
                                                                  bool recordRedPacketBinds) {
    // Failures in this helper are only warnings, because QVERIFY expands to a plain return and
    // can't be used in a function that returns a value. A conversation that did not start
    // therefore shows up as a failed check in the calling test.
    ConversationRig::Options options;
    options.roomId = roomId;
    options.type = type;
    options.store = m_store.get();
    options.recordRedPacketBinds = recordRedPacketBinds;
    auto rig = std::make_unique<ConversationRig>(options);
    if (!advanceUntil([&rig] { return rig->serverPageShown(); })) {
        qWarning("the conversation did not start");
    }
    // Held only after the start, so opening the room runs undisturbed. From here on a sent message
    // stays optimistic, with its acknowledgement timer running, until the test feeds the delegate
    // an echo, an acknowledgement or a rejection.
    m_service->service.hub().holdEvents(
        kMe, {QStringLiteral("ReceivePrivateMessage"), QStringLiteral("ReceiveGroupMessage"),
              QStringLiteral("MessageDelivered")});
    // What the start scheduled runs now, before the test's own steps: the scene report goes to the service
    // and back in real time (a room without a valid id reports none), then the read report it schedules
    // falls due on the manual clock.
    if (roomId.toLongLong() > 0 && !pumpUntil([&rig] { return rig->context->lastSceneRoomId().has_value(); })) {
        qWarning("the scene report did not complete");
    }
    // The read report waits 500 ms after it is scheduled, so 1000 ms is enough to flush it. Left
    // pending, it would go out in the middle of a test and disturb the counts of read reports.
    advance(1000);
    return rig;
}

// Private payloads come first and group payloads after them, so the order of sending holds within
// each kind but not between the two. The list covers the whole test function, including sends from
// conversations that have since been closed.
std::vector<Json> ConversationSendEventsTest::sends() const {
    std::vector<Json> out = m_calls->payloadsOf(kSendPrivate);
    for (Json& payload : m_calls->payloadsOf(kSendGroup)) {
        out.push_back(std::move(payload));
    }
    return out;
}

// Needs at least one recorded send: back() on an empty vector is undefined, while an index beyond
// the end throws. Tests that expect a refusal must check sends() instead of calling this.
QString ConversationSendEventsTest::clientIdOf(int send) const {
    const std::vector<Json> all = sends();
    const Json& payload = send < 0 ? all.back() : all.at(size_t(send));
    return QString::fromStdString(payload.at("clientMessageId").get<std::string>());
}

// Moves the manual clock first, then drains events, so that work triggered by timers that fell due
// is done when the caller checks the result.
void ConversationSendEventsTest::advance(qint64 ms) {
    m_service->clock().advance(ms);
    drainEvents();
}

// Pumps real time for loopback traffic, moving the manual clock on whenever nothing is left to do.
bool ConversationSendEventsTest::advanceUntil(const std::function<bool()>& condition) {
    // The limit of 100 000 ms in steps of 500 allows about 200 steps before the wait ends with
    // false. The clock really moves during this wait, so a timer already running in the
    // conversation may fall due; use it before the steps whose timing is being measured.
    return driveClockUntil(m_service->clock(), condition,
                           {.stepMs = 500, .maxAdvanceMs = 100'000, .pumpMs = 40});
}

// A text goes out as a link card only if it is nothing but a web address, no reply prefix is set
// and the draft card has not failed. Any other text that isn't blank is sent as plain text, with
// the prefix put in front. No draft and a pending draft give the same result.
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
    // Differs from the row above only in the draft status: once the preview has failed, the same
    // address goes out as text.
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
    const auto rig = open();
    // -1 becomes nullopt, which is not the same as a draft with some status. An empty prefix below
    // likewise becomes nullopt, so those rows are sent as if no reply had been started.
    const std::optional<LinkCardStatus> draftStatus =
        draft < 0 ? std::nullopt : std::optional<LinkCardStatus>(LinkCardStatus(draft));
    runTask(rig->sendText(text, draftStatus, prefix.isEmpty() ? std::nullopt : std::optional<QString>(prefix)));

    if (type.isEmpty()) {
        // Blank input is dropped silently: no call, no list entry, no message to the user, and the
        // input field is left as it is.
        QVERIFY(sends().empty());
        QVERIFY(rig->ids().isEmpty());
        QVERIFY(rig->snacks.isEmpty());
        QCOMPARE(rig->inputClears, 0);
        return;
    }
    QCOMPARE(m_calls->count(kSendPrivate), 1);
    QCOMPARE(m_calls->count(kSendGroup), 0);
    const Json payload = sends().back();
    QCOMPARE(QString::fromStdString(payload.at("type").get<std::string>()), type);
    QCOMPARE(QString::fromStdString(payload.at("text").get<std::string>()), sentText);
    // The key is left out entirely for plain text rather than sent as null, unlike media, which
    // payloadKeysInOrder expects to be present with a null value.
    QCOMPARE(payload.contains("linkCard"), type == u"link_card");
    const QString clientId = clientIdOf();
    const QString localId = QStringLiteral("local_") + clientId;
    // The optimistic message is listed under "local_" plus the client message id from the payload.
    // This link lets a later echo or acknowledgement find it. The check also guarantees that find
    // returns something before the next line dereferences it.
    QCOMPARE(rig->ids(), QStringList{localId});
    const ChatMessage shown = *rig->find(localId);
    QCOMPARE(shown.text, sentText);
    QVERIFY(shown.isMe);
    QCOMPARE(shown.linkCard.has_value(), type == u"link_card");
    if (shown.linkCard) {
        // The listed card is pending in each link card row, including the one without a draft.
        QCOMPARE(shown.linkCard->status, LinkCardStatus::pending);
    }
    QCOMPARE(rig->inputClears, 1);
    // The invocation has returned but the echo is held, so the message still waits for its
    // acknowledgement and the timer must be running.
    QVERIFY(rig->controller->hasAckTimer(clientId));
    QVERIFY(rig->snacks.isEmpty());
}

// The order can be checked only because Json is nlohmann's ordered_json, which keeps keys as they
// were inserted; the default json type would sort them by name. The id is 0 as the service assigns
// the real one, and media is present even though it is null.
void ConversationSendEventsTest::payloadKeysInOrder() {
    const auto group = open(ChatType::group, QString::number(chattest::kHikers));
    runTask(group->sendText(QStringLiteral("hi all")));
    QCOMPARE(m_calls->count(kSendGroup), 1);
    QCOMPARE(m_calls->count(kSendPrivate), 0);
    const Json sent = sends().back();
    QStringList keys;
    for (const auto& [key, value] : sent.items()) {
        keys << QString::fromStdString(key);
    }
    QCOMPARE(keys, (QStringList{"id", "clientMessageId", "text", "timestamp", "senderId", "senderName", "senderAvatar",
                                "senderAvatarMedia", "toId", "type", "media"}));
    QCOMPARE(sent.at("id").get<int>(), 0);
    QCOMPARE(sent.at("toId").get<qint64>(), chattest::kHikers);
    QCOMPARE(sent.at("senderId").get<qint64>(), kMe);
    QVERIFY(sent.at("media").is_null());
    // The payload is kept for a resend.
    QVERIFY(group->controller->canResend(QStringLiteral("local_") + clientIdOf()));
}

// The rows also fix the order and scope of the checks: a muted group is reported before a muted
// member, a manager passes both, and the private-chat permission is looked at in direct rooms
// only. An empty refusal stands for a message that goes through.
void ConversationSendEventsTest::sendChecks_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("roomId");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("groupMuted");
    QTest::addColumn<bool>("memberMuted");
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("refusal"); // empty: sent
    const int direct = int(ChatType::direct);
    const int group = int(ChatType::group);
    // Ann manages the hikers; in ben's group she is a member only.
    const QString hikers = QString::number(chattest::kHikers);
    const QString bens = QString::number(chattest::kBensGroup);
    QTest::newRow("not signed in") << direct << "9" << false << false << false << "1" << "Send failed: not logged in";
    QTest::newRow("no target") << direct << "abc" << true << false << false << "1" << "Send failed: invalid target ID";
    QTest::newRow("group muted") << group << bens << true << true << false << "1"
                                 << "This group is muted, you cannot send messages";
    QTest::newRow("member muted") << group << bens << true << false << true << "1"
                                  << "You are muted and cannot send messages";
    QTest::newRow("both: the group first") << group << bens << true << true << true << "1"
                                           << "This group is muted, you cannot send messages";
    QTest::newRow("manager is exempt") << group << hikers << true << true << true << "1" << "";
    QTest::newRow("no private-chat right") << direct << "9" << true << false << false << "2" << "暂无私聊权限";
    QTest::newRow("group needs no private-chat right") << group << bens << true << false << false << "" << "";
}

void ConversationSendEventsTest::sendChecks() {
    QFETCH(int, type);
    QFETCH(QString, roomId);
    QFETCH(bool, signedIn);
    QFETCH(bool, groupMuted);
    QFETCH(bool, memberMuted);
    QFETCH(QString, permission);
    QFETCH(QString, refusal);
    // The group's settings as the service keeps them.
    if (localsvc::StoredRoom* room = m_service->state().room(roomId.toLongLong())) {
        // Written into the service before the conversation opens, so the room's start loads them
        // the way it would load real settings. The lookup finds no room for a row such as "abc",
        // and then there is nothing to set.
        room->allMuted = groupMuted;
        if (memberMuted) {
            room->mutedMemberIds.insert(kMe);
        }
    }
    // Stored before open because the conversation's user context takes the permission over while
    // starting, as the comparison further down confirms.
    ConversationRig::storeUserPermission(permission);
    const auto rig = open(ChatType(type), roomId);
    if (groupMuted) {
        // The mute state reaches the group module asynchronously. Sending before it has arrived
        // would test an unmuted room and let the message through.
        QVERIFY(pumpUntil([&rig] { return rig->meta->isGroupMuted(); }));
    }
    if (memberMuted) {
        QVERIFY(pumpUntil([&rig] { return rig->meta->isSelfMemberMuted(kMe); }));
    }
    QCOMPARE(rig->user->permission, permission);
    if (!signedIn) {
        // Cleared only now, since opening the conversation needs a signed-in user. It affects this
        // conversation's context alone; the session with the service goes on.
        rig->user->userId.reset();
    }
    runTask(rig->sendText(QStringLiteral("hello")));
    if (refusal.isEmpty()) {
        QCOMPARE(int(sends().size()), 1);
        QVERIFY(rig->snacks.isEmpty());
    } else {
        QVERIFY(sends().empty());
        // A refusal happens before anything is listed or cleared: no optimistic message appears
        // and the typed text stays in the input field.
        QVERIFY(rig->ids().isEmpty());
        QCOMPARE(rig->snacks, QStringList{refusal});
        QCOMPARE(rig->inputClears, 0);
    }
}

void ConversationSendEventsTest::hubDownFailsWithTheText() {
    const auto rig = open();
    // The hub goes and cannot be reached again.
    localsvc::HubService& hub = m_service->service.hub();
    // Both refusals are in place before the connection is dropped. In the other order a quick
    // reconnect could get through, and the message would be sent after all.
    hub.refuseNegotiations(-1);
    hub.refuseUpgrades(-1);
    hub.dropConnections(kMe);
    QVERIFY(advanceUntil([] { return !SignalRProvider::instance().isConnected(); }));
    // Started with a probe instead of runTask, because the attempt to reconnect waits on the
    // manual clock. advanceUntil has to keep moving that clock while the send is in progress.
    TaskProbe<void> sending(rig->sendText(QStringLiteral("anyone?")));
    QVERIFY(advanceUntil([&sending] { return sending.isDone(); }));
    QVERIFY(sends().empty());
    const QString text = QStringLiteral("Send failed: Exception: SignalR 未连接，消息发送已取消");
    // The same text goes to two places: the snack shown to the user and the upload state of the
    // message. The message itself stays in the list under its local id and can be resent, which is
    // how this differs from a refusal by the checks before sending.
    QCOMPARE(rig->snacks.last(), text);
    QCOMPARE(rig->ids().size(), 1);
    const QString localId = rig->ids().first();
    QCOMPARE(rig->controller->messageUploadState(localId)->value().error, std::optional<QString>(text));
    QVERIFY(rig->controller->canResend(localId));
}

// Here the hub call itself fails. This must not be handled like a lost connection: the optimistic
// message turns into a recalled notice under the same local id, with no snack, no upload error and
// no acknowledgement timer. The refused call is still in the log, which is why clientIdOf works.
void ConversationSendEventsTest::prohibitedWordsInTheInvocationError() {
    const auto rig = open();
    m_service->service.hubMethods().setProhibitedWords(
        {QStringLiteral("badword")}, localsvc::HubMethodTable::ProhibitedWordRefusal::failInvocation);
    runTask(rig->sendText(QStringLiteral("badword")));
    QVERIFY(rig->snacks.isEmpty());
    const QString localId = QStringLiteral("local_") + clientIdOf();
    const ChatMessage notice = *rig->find(localId);
    QCOMPARE(notice.text, QStringLiteral("Message contains prohibited content and was not sent"));
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QCOMPARE(notice.toId, kPeer);
    QVERIFY(!rig->controller->hasAckTimer(clientIdOf()));
    QVERIFY(!rig->controller->messageUploadState(localId));
}

void ConversationSendEventsTest::rejectionDuringTheInvocationStartsNoTimer() {
    const auto rig = open();
    // The service answers the invocation only after its rejection event.
    m_service->service.hubMethods().setProhibitedWords(
        {QStringLiteral("hello")}, localsvc::HubMethodTable::ProhibitedWordRefusal::rejectEvent);
    // The probe leaves the send in progress, and isDone being false confirms that the invocation
    // has not been answered yet. The rejection event then arrives first, and the invocation
    // succeeds after it.
    TaskProbe<void> sending(rig->sendText(QStringLiteral("hello")));
    QVERIFY(!sending.isDone());
    QVERIFY(sending.waitDone());
    const QString clientId = clientIdOf();
    // A successful invocation normally starts the timer, as sendTable shows. It must be skipped
    // for a message already rejected, or 15 s later the notice would be given a timeout error as
    // well.
    QVERIFY(!rig->controller->hasAckTimer(clientId));
    const ChatMessage notice = *rig->find(QStringLiteral("local_") + clientId);
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QCOMPARE(notice.text, QStringLiteral("Message contains prohibited content and was not sent"));
    QVERIFY(rig->snacks.isEmpty());
}

// The two codes about content give the localized text: "sensitive_word" even though a reason is
// supplied, "rejected" when its reason is blank. Another code shows the service's reason with the
// surrounding spaces removed.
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
    const auto rig = open();
    runTask(rig->sendText(QStringLiteral("hello")));
    const QString clientId = clientIdOf();
    // Puts an entry into the timeline by hand, so that the last check proves the rejection removed
    // it and doesn't pass merely because there never was one.
    SendMessageTimeline::mark(clientId, 1);
    // The leading space is deliberate: the delegate has to trim the client id before looking up
    // the message, the timer and the timeline entry.
    rig->delegate->onSendRejected(QStringLiteral(" ") + clientId, code, reason);
    const ChatMessage notice = *rig->find(QStringLiteral("local_") + clientId);
    QCOMPARE(notice.text, tip);
    QCOMPARE(notice.isRecalled, std::optional<bool>(true));
    QVERIFY(!rig->controller->hasAckTimer(clientId));
    QVERIFY(!SendMessageTimeline::contains(clientId));
}

void ConversationSendEventsTest::serverCopyWithin15sOrTimeout() {
    const auto rig = open();
    runTask(rig->sendText(QStringLiteral("first")));
    const QString first = clientIdOf(0);
    // 10 s is inside the 15 s limit. The echo carries the client id, so it replaces the optimistic
    // entry instead of adding a second one, marks the message delivered and stops the timer.
    advance(10'000);
    rig->delegate->onNewMessage(echo(QStringLiteral("501"), first));
    QCOMPARE(rig->ids(), QStringList{"501"});
    QCOMPARE(ackOf(*rig, QStringLiteral("501")), std::optional<int>(MessageAckStatus::delivered));
    QVERIFY(!rig->controller->hasAckTimer(first));

    runTask(rig->sendText(QStringLiteral("second")));
    const QString second = clientIdOf(1);
    const QString localId = QStringLiteral("local_") + second;
    // The second message has its own timer, counted from its own send: nothing has happened at 14
    // 999 ms, and the error is there at 15 000. The message keeps its local id and stays at the
    // front of the list, ahead of the older 501.
    advance(14'999);
    QVERIFY(!rig->controller->messageUploadState(localId));
    advance(1);
    QCOMPARE(rig->controller->messageUploadState(localId)->value().error,
             std::optional<QString>(QStringLiteral("Send failed: message acknowledgment timed out")));
    QCOMPARE(rig->ids(), (QStringList{localId, "501"}));
}

// Each block opens a fresh conversation, and the previous one is destroyed at the end of its
// scope, so only one delegate is live at a time. They share the store and the service, which is
// why the lists are compared relative to what the room showed on opening.
void ConversationSendEventsTest::acknowledgementOrders() {
    {
        // The acknowledgement before the echo: the twin takes the server id at once.
        const auto before = open();
        const QStringList listed = before->ids();
        runTask(before->sendText(QStringLiteral("a")));
        const QString a = clientIdOf();
        before->delegate->onAckDelivered(a, 600, kMe);
        QCOMPARE(before->ids(), QStringList{"600"} + listed);
        QCOMPARE(ackOf(*before, QStringLiteral("600")), std::optional<int>(MessageAckStatus::delivered));
        QVERIFY(!before->controller->hasAckTimer(a));
        // The echo arrives after the message has already taken the id 600. It must merge with that
        // entry; a second 600 in the list would be a duplicate.
        before->delegate->onNewMessage(echo(QStringLiteral("600"), a));
        QCOMPARE(before->ids(), QStringList{"600"} + listed);
    }
    {
        // After the echo.
        const auto after = open();
        const QStringList listed = after->ids();
        runTask(after->sendText(QStringLiteral("b")));
        const QString b = clientIdOf();
        after->delegate->onNewMessage(echo(QStringLiteral("601"), b));
        // A sender of 0 means the event names nobody, and such an acknowledgement is accepted. The
        // next block shows the contrast: a sender that is named and is not Ann is ignored, so the
        // message keeps its local id and its timer.
        after->delegate->onAckDelivered(b, 601, 0); // no sender named: accepted
        QCOMPARE(after->ids(), QStringList{"601"} + listed);
        QCOMPARE(ackOf(*after, QStringLiteral("601")), std::optional<int>(MessageAckStatus::delivered));
    }
    {
        // Another user's acknowledgement does nothing.
        const auto other = open();
        runTask(other->sendText(QStringLiteral("c")));
        other->delegate->onAckDelivered(clientIdOf(), 602, 42);
        QCOMPARE(other->ids().first(), QStringLiteral("local_") + clientIdOf());
        QVERIFY(other->controller->hasAckTimer(clientIdOf()));
    }
    {
        // Before anything is listed: it waits, and the first flush after the message is listed applies it.
        const auto early = open();
        // With no client id and no listed message 700, there is nothing to apply this to, so the
        // delegate keeps it. The upsert schedules a flush for the next frame, and by then the
        // message can be found.
        early->delegate->onAckDelivered(std::nullopt, 700, kMe);
        QVERIFY(early->delegate->hasPendingAcks());
        ChatMessage mine;
        mine.id = QStringLiteral("700");
        mine.isMe = true;
        mine.timestamp = QDateTime::currentDateTime();
        early->listModule->upsertMessage(mine);
        QCoreApplication::processEvents(); // the frame after the upsert
        QVERIFY(!early->delegate->hasPendingAcks());
        QCOMPARE(ackOf(*early, QStringLiteral("700")), std::optional<int>(MessageAckStatus::delivered));
    }
}

void ConversationSendEventsTest::readAcknowledgements() {
    const auto rig = open();
    ChatMessage mine;
    mine.id = QStringLiteral("800");
    mine.isMe = true;
    mine.timestamp = QDateTime::currentDateTime();
    rig->listModule->upsertMessage(mine);
    // Gives the message a known starting state, so the next check shows that Ann's own read leaves
    // delivered unchanged instead of finding no state at all.
    rig->controller->ensureAckNotifier(mine.id, MessageAckStatus::delivered);

    rig->delegate->onAckRead(800, kMe); // the user's own read elsewhere
    QCOMPARE(ackOf(*rig, mine.id), std::optional<int>(MessageAckStatus::delivered));
    rig->delegate->onAckRead(800, kPeer);
    QCOMPARE(ackOf(*rig, mine.id), std::optional<int>(MessageAckStatus::read));

    // A read index that marks nothing yet waits for the message.
    rig->delegate->onAckRead(900, kPeer);
    // A read acknowledgement is an index that covers messages up to that id. 800 is already read,
    // so 900 marks nothing new and is kept. When 850 is listed later, it lies below 900 and
    // becomes read at the flush, although no event ever named it.
    QVERIFY(rig->delegate->hasPendingAcks());
    mine.id = QStringLiteral("850");
    rig->listModule->upsertMessage(mine);
    rig->delegate->flushPendingAcks();
    QCOMPARE(ackOf(*rig, QStringLiteral("850")), std::optional<int>(MessageAckStatus::read));
    QVERIFY(!rig->delegate->hasPendingAcks());
}

// A read report needs both a visible route and a position near the newest end. The incoming ids
// rise from 950 to 952, so each would be a larger index worth reporting, and a missing report
// comes from these two rules rather than from an index already sent.
void ConversationSendEventsTest::newMessageFollowsTheVisibleRoute() {
    const auto rig = open();
    rig->scroll->attach(5000);
    advance(1000);
    const QString readIndex = QStringLiteral("SubscribeSendReadIndex");
    // Opening the room has already produced calls, so the test counts from this baseline. Each
    // wait of 600 ms below is longer than the 500 ms delay before a report goes out.
    const int before = m_calls->count(readIndex);
    auto reports = [&] { return m_calls->count(readIndex) - before; };

    // Another screen covers the conversation: listed, but no read report.
    rig->routeVisible = false;
    rig->delegate->onNewMessage(echo(QStringLiteral("950"), QString(), kPeer, kMe));
    advance(600);
    QCOMPARE(rig->ids(), QStringList{"950"});
    QCOMPARE(reports(), 0);

    // Visible but 150 px away from the newest end: still none; within 100 px: one.
    rig->routeVisible = true;
    rig->scroll->setOffsetFromView(150);
    rig->delegate->onNewMessage(echo(QStringLiteral("951"), QString(), kPeer, kMe));
    advance(600);
    QCOMPARE(reports(), 0);
    rig->scroll->setOffsetFromView(100);
    rig->delegate->onNewMessage(echo(QStringLiteral("952"), QString(), kPeer, kMe));
    advance(600);
    QCOMPARE(reports(), 1);
}

void ConversationSendEventsTest::recallsAndRemovals() {
    const auto rig = open();
    ChatMessage theirs;
    theirs.id = QStringLiteral("901");
    theirs.text = QStringLiteral("oops");
    theirs.timestamp = QDateTime::currentDateTime();
    rig->listModule->upsertMessage(theirs);

    // Not loaded: only the mark.
    rig->delegate->onMessageDeleted(true, 555);
    // A notifier exists for an unrecalled id only once it was marked.
    QVERIFY(rig->controller->ensureRecalledNotifier(QStringLiteral("555"), false));
    // The first call finds a notifier since 555 was marked, the second finds none for the unknown
    // 556. The list check after it confirms that marking an unloaded message adds no entry.
    QVERIFY(!rig->controller->ensureRecalledNotifier(QStringLiteral("556"), false));
    QCOMPARE(rig->ids(), QStringList{"901"});

    // The first argument chooses between the two events: true recalls, which keeps the entry but
    // replaces its text with a notice, and false removes the entry from the list.
    rig->delegate->onMessageDeleted(true, 901);
    QCOMPARE(rig->find(QStringLiteral("901"))->text, QStringLiteral("The other party recalled a message"));
    QCOMPARE(rig->find(QStringLiteral("901"))->isRecalled, std::optional<bool>(true));

    rig->delegate->onMessageDeleted(false, 901);
    QVERIFY(rig->ids().isEmpty());

    // Nothing changes once the screen is gone.
    rig->listModule->upsertMessage(theirs);
    // The delegate must check that the screen is still mounted before touching the list. The flag
    // is set back right after the event, and the entry is still there.
    rig->mounted = false;
    rig->delegate->onMessageDeleted(false, 901);
    rig->mounted = true;
    QCOMPARE(rig->ids(), QStringList{"901"});

    // In a group the notice names the member whose message went.
    const auto group = open(ChatType::group, QString::number(chattest::kHikers));
    ChatMessage members;
    members.id = QStringLiteral("902");
    members.text = QStringLiteral("oops");
    members.senderName = QStringLiteral("Ben");
    members.timestamp = QDateTime::currentDateTime();
    group->listModule->upsertMessage(members);
    group->delegate->onMessageDeleted(true, 902);
    QCOMPARE(group->find(QStringLiteral("902"))->text, QStringLiteral("Ben recalled a message"));
}

void ConversationSendEventsTest::redPacketUpdatesAndBinding() {
    const auto rig = open(ChatType::direct, QString::number(kPeer), true);

    ChatMessage packet;
    packet.id = QStringLiteral("local_rp");
    packet.clientMessageId = QStringLiteral("rp");
    packet.isMe = true;
    packet.type = MessageType::redPacket;
    // Built as 09:30 UTC and then converted to local time, so the binding further down has to
    // convert it back. The expected string is therefore the same in whatever time zone the test
    // runs.
    packet.timestamp = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC).toLocalTime();
    RedPacketPayload part;
    part.packetId = 31;
    part.claimedByMe = true;
    part.myAmount = 2.5;
    packet.redPacket = part;
    rig->listModule->upsertMessage(packet);

    // An update about another user's grab, found by its packet: claimed-by-me and the amount stay.
    RedPacketPayload update;
    // The update carries amounts that must not leak into Ann's message: myAmount is 9 here, and
    // the event about Ben's grab names 1.25. The message keeps its own 2.5 and its claimed flag,
    // while the remaining count of 1 is taken over. The 0 passed as message id leaves the packet
    // id 31 as the way to find it.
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
    // For Ann's own grab the amount comes from the event's argument, 3.75, and still not from the
    // 9 in the payload. The text is replaced too, because this event brings one.
    QCOMPARE(rig->find(QStringLiteral("local_rp"))->redPacket->myAmount, std::optional<double>(3.75));
    QCOMPARE(rig->find(QStringLiteral("local_rp"))->text, QStringLiteral("claimed"));

    // Its acknowledgement ties the packet to the message, with the send time in UTC.
    rig->delegate->onAckDelivered(QStringLiteral("rp"), 640, kMe);
    // The recorded entry holds the packet id, the server's message id and the send time. The
    // binding can't be made earlier, as the message has no server id until the acknowledgement
    // brings 640.
    QCOMPARE(rig->redPacketBinds, QStringList{"31 640 2026-03-01T09:30:00.000Z"});
    // A text message binds nothing.
    runTask(rig->sendText(QStringLiteral("thanks")));
    rig->delegate->onAckDelivered(clientIdOf(), 641, kMe);
    QCOMPARE(rig->redPacketBinds.size(), 1);
}

// Joining and another member's leaving are only logged here. Ann's own leave closes the
// conversation by going to the chat list, so the visit count rises to 1 at that event and not
// before.
void ConversationSendEventsTest::groupEvents() {
    const auto rig = open(ChatType::group, QString::number(chattest::kHikers));
    LogCapture log;
    rig->delegate->onLeaveGroup(13, 100);
    QCOMPARE(rig->chatListVisits, 0);
    QVERIFY(log.contains(QStringLiteral("🚩[ChatDetail.onLeaveGroup] 群=100 成员离开 from=13")));
    rig->delegate->onLeaveGroup(kMe, 100);
    QCOMPARE(rig->chatListVisits, 1);
    rig->delegate->onJoinGroup(14, 100);
    QVERIFY(log.contains(QStringLiteral("🚩[ChatDetail.onJoinGroup] 群=100 新成员加入 from=14")));
}

// For "direct" and "group", a is the sender and b the target; for "ackReader", a is the reader and
// b the target; for "ack", a is ignored. The qint64 casts are needed because Qt Test compares the
// type of each value with its column.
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
    // User ids and group ids can be the same number, so a match needs the event's group flag to
    // fit the room's type as well. This row and the one with user 100 cover the confusion in both
    // directions.
    QTest::newRow("group 9's message in direct room 9") << direct << "9" << "group" << true << kPeer << kPeer << false;
    QTest::newRow("the group's message") << group << "100" << "group" << true << kMe << qint64(100) << true;
    QTest::newRow("another group") << group << "100" << "group" << true << kMe << qint64(101) << false;
    QTest::newRow("user 100's message in group room 100") << group << "100" << "direct" << false << qint64(100) << kMe
                                                          << false;
    QTest::newRow("delivered by target") << direct << "9" << "ack" << false << qint64(0) << kPeer << true;
    // In a direct room the peer may appear on either side of an acknowledgement, so the reader
    // alone is enough here. In a group only the target counts: in the next row the reader's id
    // equals the room's, and it still must not match.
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
    // The matching rules use just the room id and the chat type, so the manager can be built with
    // a null first argument as long as nothing but the two match methods is called.
    ChatSignalRSubscriptionManager manager(nullptr, roomId, [type] { return std::optional<ChatType>(type); });
    bool result = false;
    if (rule == u"direct" || rule == u"group") {
        result = manager.matchesByFlag(isGroup, a, b);
    } else if (rule == u"ack") {
        // No reader is passed at all, which differs from passing 0: the rule has to decide from
        // the target alone.
        result = manager.matchesAck(isGroup, std::nullopt, b);
    } else {
        result = manager.matchesAck(isGroup, a, b);
    }
    QCOMPARE(result, matches);
}

PELORA_TEST_MAIN(ConversationSendEventsTest)
#include "conversation_send_events_test.moc"

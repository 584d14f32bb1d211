// When the open conversation follows new messages, when it tells the service how far the user has read,
// and when it shows the reconnecting hint: all on the manual clock, against a recording hub.

#include "conversation/chat_read_index_reporter.h"
#include "conversation/modules/chat_keyboard_read_index_module.h"
#include "conversation/modules/chat_message_scroll_module.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/modules/chat_signalr_ready_module.h"
#include "main/test_registry.h"
#include "models/message_model.h"
#include "signal_methods/fake_hub_invoker.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QTest>

namespace {

// Records what the rules ask of the list instead of moving it.
class RecordingScrollController : public ChatScrollController {
public:
    // One entry per request, in call order, such as "jump 0" or "animate 0 300". The overrides
    // don't call the base class, so the offset a test set stays put when a scroll is asked for.
    QStringList moves;
    void jumpTo(double offset) override { moves << QStringLiteral("jump %1").arg(offset); }
    void animateTo(double offset, int durationMs) override {
        moves << QStringLiteral("animate %1 %2").arg(offset).arg(durationMs);
    }
};

// Sets only the two fields the scroll and read rules are tested on. Whether an id starts with
// "local_" matters as much as isMe, so callers choose the id with care.
ChatMessage scrollMessage(const QString& id, bool isMe = false) {
    ChatMessage m;
    m.id = id;
    m.isMe = isMe;
    return m;
}

// Returns an immutable snapshot. A test that wants another list swaps the shared pointer for a new
// one instead of editing the vector, which the const element type forbids.
std::shared_ptr<const std::vector<ChatMessage>> itemsOf(std::initializer_list<QString> ids) {
    std::vector<ChatMessage> list;
    for (const QString& id : ids) {
        list.push_back(scrollMessage(id));
    }
    return std::make_shared<const std::vector<ChatMessage>>(std::move(list));
}

} // namespace

// Qt Test runs the private slots as test functions and uses a slot named X_data to supply the rows
// of X. The class lives in a .cpp file, so the .moc include at the end is needed for its Q_OBJECT
// code to link.
class ConversationScrollReadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsNewMessages_data();
    void followsNewMessages();
    void pendingAcksFlushAfterTheFrameWhileActive();
    void nearBottomForKeyboard();

    void lastVisibleMessageId_data();
    void lastVisibleMessageId();
    void burstSendsOneReportAfterTheLast();
    void sendsOnlyALargerIndex();
    void hubDownSendsNothingAndKeepsTheIndexDue();
    void failedSendIsLoggedAndRetried();
    void keyboardChangeReportsAfter750Ms();

    void reconnectHintAtMostOncePer3s();
};

// The rows sit on both sides of two limits: another user's message is followed up to and including
// 200 px from the newest end, and the move is animated up to and including 100 items. Values are
// streamed with the exact column type (5000.0 for a double, for instance), because Qt Test checks
// the type of each value against its column.
void ConversationScrollReadTest::followsNewMessages_data() {
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("moves");
    const QStringList animate{QStringLiteral("animate 0 300")};
    QTest::newRow("own optimistic, far up") << true << "local_c1" << true << 5000.0 << 30 << animate;
    QTest::newRow("other's at 250 px") << true << "41" << false << 250.0 << 30 << QStringList();
    QTest::newRow("other's at 200 px") << true << "41" << false << 200.0 << 30 << animate;
    QTest::newRow("other's at 150 px") << true << "41" << false << 150.0 << 30 << animate;
    // isMe alone does not force a scroll. The row with id "local_c1" is followed from 5000 px,
    // while the same user's message under the server id "42" obeys the distance rule and stays put
    // at 250 px.
    QTest::newRow("own server copy at 250 px") << true << "42" << true << 250.0 << 30 << QStringList();
    QTest::newRow("100 messages animate") << true << "41" << false << 0.0 << 100 << animate;
    QTest::newRow("101 messages jump") << true << "41" << false << 0.0 << 101 << QStringList{"jump 0"};
    QTest::newRow("no position") << false << "local_c1" << true << 0.0 << 3 << QStringList();
}

void ConversationScrollReadTest::followsNewMessages() {
    QFETCH(bool, attached);
    QFETCH(QString, id);
    QFETCH(bool, isMe);
    QFETCH(double, offset);
    QFETCH(int, count);
    QFETCH(QStringList, moves);

    RecordingScrollController controller;
    // Without attach the controller has no position, and the last row expects no move at all, even
    // for the user's own optimistic message.
    if (attached) {
        controller.attach(10'000);
        controller.setOffsetFromView(offset);
    }
    std::vector<std::function<void()>> frame;
    ChatMessageScrollModule::Hooks hooks;
    hooks.isActive = [] { return true; };
    hooks.itemCount = [count] { return count; };
    // Stands in for the next rendered frame: callbacks are collected here and run by hand, which
    // lets the test look at the state before and after the frame. The loops over this vector rely
    // on a callback not scheduling another frame, since a push_back would invalidate their
    // iterators.
    hooks.afterNextFrame = [&frame](std::function<void()> run) { frame.push_back(std::move(run)); };
    ChatMessageScrollModule module(&controller, hooks);

    module.onAfterMessageUpsert(scrollMessage(id, isMe));
    QVERIFY(controller.moves.isEmpty()); // only after the next frame
    for (const auto& run : frame) {
        run();
    }
    QCOMPARE(controller.moves, moves);
}

// hasPendingAcks stays true even after a flush, so the flush count shows how many frame callbacks
// got as far as flushing, not how many acknowledgements were waiting.
void ConversationScrollReadTest::pendingAcksFlushAfterTheFrameWhileActive() {
    RecordingScrollController controller;
    controller.attach(1000);
    bool active = true;
    int flushes = 0;
    std::vector<std::function<void()>> frame;
    ChatMessageScrollModule::Hooks hooks;
    hooks.isActive = [&active] { return active; };
    hooks.itemCount = [] { return 1; };
    hooks.hasPendingAcks = [] { return true; };
    hooks.flushPendingAcks = [&flushes] { ++flushes; };
    hooks.afterNextFrame = [&frame](std::function<void()> run) { frame.push_back(std::move(run)); };
    ChatMessageScrollModule module(&controller, hooks);

    module.onAfterMessageUpsert(scrollMessage(QStringLiteral("5")));
    QCOMPARE(flushes, 0);
    for (const auto& run : frame) {
        run();
    }
    QCOMPARE(flushes, 1);
    QCOMPARE(controller.moves.size(), 1);

    // The screen closed before the frame: neither the scroll nor the flush runs.
    frame.clear();
    // Emptied together with the frame list, so that neither the first callback nor its recorded
    // move can be mistaken for the second message's.
    controller.moves.clear();
    module.onAfterMessageUpsert(scrollMessage(QStringLiteral("6")));
    // Turned off after the upsert but before the callback runs. This proves that isActive is read
    // when the frame arrives; a check made only while scheduling would still scroll and flush
    // here.
    active = false;
    for (const auto& run : frame) {
        run();
    }
    QCOMPARE(flushes, 1);
    QVERIFY(controller.moves.isEmpty());
}

void ConversationScrollReadTest::nearBottomForKeyboard() {
    ChatScrollController controller;
    // Empty hooks are enough, as the answer depends on the controller alone: false without a
    // position, true at exactly 120 px, false from just above it.
    ChatMessageScrollModule module(&controller, {});
    QVERIFY(!module.isNearBottomForKeyboardReadIndex());
    controller.attach(1000);
    controller.setOffsetFromView(120);
    QVERIFY(module.isNearBottomForKeyboardReadIndex());
    controller.setOffsetFromView(120.5);
    QVERIFY(!module.isNearBottomForKeyboardReadIndex());
}

// The result is the largest positive numeric id, wherever it stands in the list. In {"12", "900",
// "40"} that is 900. Optimistic ids are skipped even when digits follow the prefix, and 0 means
// there is nothing to report.
void ConversationScrollReadTest::lastVisibleMessageId_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("largest, anywhere") << QStringList{"12", "900", "40"} << qint64(900);
    QTest::newRow("optimistic never count") << QStringList{"local_999", "local_5"} << qint64(0);
    QTest::newRow("not numbers and non-positive") << QStringList{"x", "-4", "0", "7"} << qint64(7);
    QTest::newRow("empty") << QStringList{} << qint64(0);
}

void ConversationScrollReadTest::lastVisibleMessageId() {
    QFETCH(QStringList, ids);
    QFETCH(qint64, expected);
    std::vector<ChatMessage> items;
    for (const QString& id : ids) {
        items.push_back(scrollMessage(id));
    }
    QCOMPARE(ChatReadIndexReporter::computeLastVisibleMessageId(items), expected);
}

namespace {

// A reporter wired to a fake hub and a group room 100 by default. The hooks capture this, so the
// rig must stay where it was constructed, and changes to active, items or hub take effect at the
// next read. The reporter is declared last and therefore destroyed first, while the members its
// hooks use still exist.
struct ReporterRig {
    ScopedManualClock clock;
    FakeHubInvoker hub;
    std::shared_ptr<const std::vector<ChatMessage>> items = itemsOf({QStringLiteral("local_a"), "31", "30"});
    bool active = true;
    std::unique_ptr<ChatReadIndexReporter> reporter;

    explicit ReporterRig(ChatType type = ChatType::group, qint64 roomId = 100) {
        ChatReadIndexReporter::Hooks hooks;
        hooks.isActive = [this] { return active; };
        hooks.boundRoomId = [roomId] { return std::optional<qint64>(roomId); };
        hooks.boundChatType = [type] { return std::optional<ChatType>(type); };
        hooks.items = [this] { return items; };
        hooks.hub = [this]() -> HubInvoker* { return &hub; };
        reporter = std::make_unique<ChatReadIndexReporter>(hooks);
    }
    // Moving the clock makes timers due; the pass through the event loop then lets queued work
    // finish before the caller inspects the hub.
    void advance(qint64 ms) {
        clock.clock().advance(ms);
        QCoreApplication::processEvents();
    }
};

// The default list is local_a, 31, 30, so 31 is the index expected from it. The text must match
// the recorded call exactly, including the order of the JSON keys.
const QString kReport31 =
    QStringLiteral(R"(SubscribeSendReadIndex [{"toId":100,"isGroup":true,"lastReadMessageId":31}])");

} // namespace

// Each request restarts the 500 ms wait. Requests at 0, 200 and 400 ms make the report due at 900:
// the checks fall at 899, where timers left over from the first two requests would already have
// fired at 500 and 700, and at 900.
void ConversationScrollReadTest::burstSendsOneReportAfterTheLast() {
    ReporterRig rig;
    rig.reporter->scheduleReport();
    rig.advance(200);
    rig.reporter->scheduleReport();
    rig.advance(200);
    rig.reporter->scheduleReport();
    rig.advance(499);
    QVERIFY(rig.hub.calls.isEmpty());
    rig.advance(1);
    QCOMPARE(rig.hub.trace(), QStringList{kReport31});
    QCOMPARE(rig.reporter->lastSentIndex(), qint64(31));

    // A direct room says so.
    ReporterRig direct(ChatType::direct, 9);
    direct.reporter->scheduleReport();
    direct.advance(500);
    QCOMPARE(direct.hub.trace(),
             QStringList{R"(SubscribeSendReadIndex [{"toId":9,"isGroup":false,"lastReadMessageId":31}])"});
}

void ConversationScrollReadTest::sendsOnlyALargerIndex() {
    ReporterRig rig;
    // With optimistic messages alone the computed index is 0, which is not larger than the initial
    // last sent index of 0, so the timer runs out without a call.
    rig.items = itemsOf({QStringLiteral("local_a"), QStringLiteral("local_b")});
    rig.reporter->scheduleReport();
    rig.advance(500);
    QVERIFY(rig.hub.calls.isEmpty());

    rig.items = itemsOf({"31", "30"});
    rig.reporter->scheduleReport();
    rig.advance(500);
    QCOMPARE(rig.hub.calls.size(), 1);
    rig.reporter->scheduleReport();
    rig.advance(500);
    QCOMPARE(rig.hub.calls.size(), 1);

    // reset forgets that 31 was sent, so the same index counts as new again. Without it the third
    // request would be dropped like the second.
    rig.reporter->reset();
    rig.reporter->scheduleReport();
    rig.advance(500);
    QCOMPARE(rig.hub.trace(), (QStringList{kReport31, kReport31}));

    // Nothing once the screen is gone or disposed.
    rig.items = itemsOf({"40"});
    rig.reporter->scheduleReport();
    // Index 40 is larger than the 31 already sent, so only the inactive screen can hold it back
    // here. The flag changes after scheduling, which shows that it is read when the timer fires.
    // The second attempt is active again and is stopped by dispose instead.
    rig.active = false;
    rig.advance(500);
    rig.active = true;
    rig.reporter->scheduleReport();
    rig.reporter->dispose();
    rig.advance(500);
    QCOMPARE(rig.hub.calls.size(), 2);
}

// A report that finds the hub down must leave lastSentIndex at 0. If it were raised to 31 without
// a send, the request after the reconnect would see no larger index and the service would never
// learn of it.
void ConversationScrollReadTest::hubDownSendsNothingAndKeepsTheIndexDue() {
    ReporterRig rig;
    rig.hub.connected = false;
    rig.reporter->scheduleReport();
    rig.advance(500);
    QVERIFY(rig.hub.calls.isEmpty());
    QCOMPARE(rig.reporter->lastSentIndex(), qint64(0));

    // The scene report after the reconnect asks again, and the index goes out.
    rig.hub.connected = true;
    rig.reporter->scheduleReport();
    rig.advance(500);
    QCOMPARE(rig.hub.trace(), QStringList{kReport31});
}

void ConversationScrollReadTest::failedSendIsLoggedAndRetried() {
    ReporterRig rig;
    LogCapture log;
    // Makes each invocation fail while the hub still counts as connected, a different path from
    // the hub being down: the call is attempted and recorded. That is why two calls are expected
    // below, one failed and one successful.
    rig.hub.failWhen = [](const QString&, const nlohmann::ordered_json&) { return true; };
    rig.reporter->scheduleReport();
    rig.advance(500);
    QVERIFY(log.contains(QStringLiteral("🚩上报 ReadIndex 失败: hub down")));
    QCOMPARE(rig.reporter->lastSentIndex(), qint64(0));

    rig.hub.failWhen = {};
    rig.reporter->scheduleReport();
    rig.advance(500);
    QCOMPARE(rig.hub.calls.size(), 2);
    QCOMPARE(rig.reporter->lastSentIndex(), qint64(31));
}

// A keyboard change counts from 80 on, in one step. The module only decides whether to ask; the
// reporter then waits 750 ms for a keyboard change instead of the usual 500.
void ConversationScrollReadTest::keyboardChangeReportsAfter750Ms() {
    ReporterRig rig;
    double inset = 0;
    bool nearBottom = true;
    ChatKeyboardReadIndexModule::Hooks hooks;
    hooks.isActive = [] { return true; };
    hooks.keyboardInset = [&inset] { return inset; };
    hooks.isNearBottom = [&nearBottom] { return nearBottom; };
    hooks.onSignificantChange = [&rig] { rig.reporter->scheduleReportAfterKeyboardChange(); };
    ChatKeyboardReadIndexModule keyboard(hooks);

    inset = 79;
    keyboard.handleMetricsChanged();
    rig.advance(2000);
    QVERIFY(rig.hub.calls.isEmpty());

    inset = 0; // 79 to 0 is no significant change either
    keyboard.handleMetricsChanged();
    // Going back through 0 first makes this a step of exactly 80. Straight from 79 it would have
    // been a step of 1.
    inset = 80;
    keyboard.handleMetricsChanged();
    rig.advance(749);
    QVERIFY(rig.hub.calls.isEmpty());
    rig.advance(1);
    QCOMPARE(rig.hub.trace(), QStringList{kReport31});

    // Away from the newest end a large change asks for nothing.
    rig.reporter->reset();
    // The reset above makes 31 sendable again, and 80 to 0 is a large enough change, so the
    // unchanged call count can come only from the list being away from its newest end.
    nearBottom = false;
    inset = 0;
    keyboard.handleMetricsChanged();
    rig.advance(2000);
    QCOMPARE(rig.hub.calls.size(), 1);

    QVERIFY(!ChatKeyboardReadIndexModule::isSignificantKeyboardChange(79.9, 0));
    QVERIFY(ChatKeyboardReadIndexModule::isSignificantKeyboardChange(0, 80));
}

// ensureReady turns a failed connection into false and a log line instead of letting the exception
// out. The hint is limited separately: it needs an active screen and more than 3000 ms since the
// last hint shown.
void ConversationScrollReadTest::reconnectHintAtMostOncePer3s() {
    ScopedManualClock clock;
    int hints = 0;
    bool active = true;
    ChatSignalRReadyModule::Hooks hooks;
    hooks.isActive = [&active] { return active; };
    hooks.showHint = [&hints] { ++hints; };
    hooks.connector = [](SignalRProvider*) -> QCoro::Task<> {
        throw std::runtime_error("SignalR 未连接，无法发送消息");
        // Never reached, but needed: co_return makes the lambda a coroutine, so the exception is
        // stored in the task and surfaces when it is awaited. Without it the lambda would be a
        // plain function that throws at the call.
        co_return;
    };
    ChatSignalRReadyModule ready(hooks);
    LogCapture log;

    QVERIFY(!runTask(ready.ensureReady(QStringLiteral("send_payload"))));
    QVERIFY(log.contains(
        QStringLiteral("??SignalR ensureConnected failed (send_payload): SignalR 未连接，无法发送消息")));
    clock.clock().advance(1000);
    QVERIFY(!runTask(ready.ensureReady(QStringLiteral("send_payload"))));
    QCOMPARE(hints, 1);
    // Now 3500 ms after the first hint but 2500 ms after the suppressed attempt. A second hint
    // here means that the interval counts from the last hint shown and that suppressed attempts
    // don't extend it.
    clock.clock().advance(2500);
    QVERIFY(!runTask(ready.ensureReady(QStringLiteral("send_payload"))));
    QCOMPARE(hints, 2);
    active = false;
    // Enough time has passed for a third hint, so the unchanged count comes from the inactive
    // screen.
    clock.clock().advance(5000);
    QVERIFY(!runTask(ready.ensureReady(QStringLiteral("send_payload"))));
    QCOMPARE(hints, 2);

    // No earlier hint means show one. The limit is strict: 1000 to 4000 is exactly 3000 ms and
    // still too soon, 4001 is the first moment allowed.
    QVERIFY(ChatSignalRReadyModule::shouldShowReconnectHint(std::nullopt, 0));
    QVERIFY(!ChatSignalRReadyModule::shouldShowReconnectHint(1000, 4000));
    QVERIFY(ChatSignalRReadyModule::shouldShowReconnectHint(1000, 4001));

    hooks.connector = [](SignalRProvider*) -> QCoro::Task<> { co_return; };
    ChatSignalRReadyModule up(hooks);
    QVERIFY(runTask(up.ensureReady(QStringLiteral("send_payload"))));
}

PELORA_TEST_GUILESS_MAIN(ConversationScrollReadTest)
#include "conversation_scroll_read_test.moc"

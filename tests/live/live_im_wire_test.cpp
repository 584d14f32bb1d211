// The live rooms' messaging end to end over loopback: LiveImService with its WebSocket client (as the
// composition root installs it) against the local service's "/im", on the manual clock. Bob is a bare
// client of his own on the same service.

#include "app/app_composition.h"
#include "call/rtc_token_api.h"
#include "call/rtc_token_renewer.h"
#include "live/live_api.h"
#include "live/live_im_service.h"
#include "live/live_rig.h"
#include "local_service/room_messaging_server.h"
#include "local_service/rtc_token_desk.h"
#include "main/test_registry.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QTest>

namespace {

// Both alice and bob enter this room, and the likes and room events the tests wait for arrive
// through it.
const QString kWireRoom = QStringLiteral("live_1024");

// Turns the outcome of a task into text, so one comparison tells success, a refusal with its
// message and a hang apart. A value the task returns is dropped; tests that need it use runTask
// instead.
template <typename T> QString wireFailure(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<still running>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

// Flattens an incoming item to one line for exact list comparisons: a line from bob at wealth
// level 5 becomes "chat|bob|5|" and its text. The last branch takes whatever is neither chat nor
// event as a join, so a further alternative in the variant needs its own branch here, or std::get
// throws.
QString wireItemText(const LiveImIncoming& item) {
    if (const auto* chat = std::get_if<LiveImChat>(&item)) {
        // The text is filled in last, so a percent marker inside it is not mistaken for a place
        // still to fill.
        return QStringLiteral("chat|%1|%2|%3")
            .arg(chat->message.senderName)
            .arg(chat->message.wealthLevel)
            .arg(chat->message.text);
    }
    if (const auto* event = std::get_if<LiveImServerEvent>(&item)) {
        return QStringLiteral("event|") + event->event.type();
    }
    return QStringLiteral("joined|") + QString::number(std::get<LiveImMembersJoined>(item).members.size());
}

} // namespace

// Alice is the LiveImService under test and bob a plain client beside her; both talk to the
// service inside the rig. Each test brings them in with aliceIn and bobIn, acts through one side
// or directly on the server, then pumps events until the recorded lists or the server's own state
// show the result. The order in which the two enter matters, because a member hears only those who
// join after them.
class LiveImWireTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void linesEventsAndForgedCommands();
    void aDroppedSocketIsReloggedAndRoomsReentered();
    void tokensAreRenewedBeforeTheyRunOut();
    void refusalsAndSignOut();
    void aQuietCrowdIsCountedAndListedButHearsNothing();
    void aSilentServiceFailsEachRequestInTime_data();
    void aSilentServiceFailsEachRequestInTime();
    void longTextsAreCutBeforeTheyAreSent_data();
    void longTextsAreCutBeforeTheyAreSent();
    void anOversizedFrameCostsOnlyItself();
    void aBurstIsHandedOnWholeAndInOrder();

private:
    // These two return bool because QVERIFY leaves a function with a plain return, which a helper
    // with a result cannot use; the caller wraps them in QVERIFY.
    bool aliceIn();
    bool bobIn();
    // The reference belongs to the rig's service, so it is good only between init and cleanup.
    localsvc::RoomMessagingServer& server() { return m_rig->service().roomMessaging(); }

    // Declared ahead of both clients, so it is destroyed after them even if cleanup has not run.
    std::unique_ptr<liverig::Rig> m_rig;
    std::unique_ptr<LiveImService> m_im;
    std::unique_ptr<WsRoomMessagingClient> m_bob;
    // What alice's service emitted, in order of arrival, as wireItemText writes it.
    QStringList m_items;
    QStringList m_bobJoined; // names of the members bob heard join
    // The server events among m_items, kept whole for tests that look into their payload.
    std::vector<LiveImEvent> m_events;
    // A barrage adds two entries here, its text and then "ext " with its extended data; a command
    // adds its raw bytes.
    QStringList m_bobSaw;
    QMetaObject::Connection m_listening;
};

void LiveImWireTest::init() {
    // Qt Test runs init before each test and each data row, so the server's counters start afresh
    // and the tests can compare logins with absolute numbers.
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    // The renewer is reached through static calls, so what it holds would outlive the rig and
    // carry over into the next test.
    RtcTokenRenewer::resetForTests();
    m_im = std::make_unique<LiveImService>();
    AppComposition::installLiveIm(*m_im);
    // One test object serves all tests, so the lists still hold what the previous test recorded.
    m_items.clear();
    m_bobSaw.clear();
    m_bobJoined.clear();
    m_events.clear();
    m_listening = connect(m_im.get(), &LiveImService::events, this,
                          [this](const LiveImIncoming& item) {
                              m_items.append(wireItemText(item));
                              if (const auto* event = std::get_if<LiveImServerEvent>(&item)) {
                                  m_events.push_back(event->event);
                              }
                          });
}

void LiveImWireTest::cleanup() {
    // Listening ends first, so nothing emitted during teardown is recorded. The clients go before
    // the rig, whose service they are connected to.
    disconnect(m_listening);
    m_im.reset();
    m_bob.reset();
    m_rig.reset();
}

// Gets a token through the app's own API, logs in and enters the room. A failed login skips the
// entry, and the caller sees only false, not the error text.
bool LiveImWireTest::aliceIn() {
    const RtcTokenResult token = runTask(RtcTokenApi::issueToken());
    return wireFailure(m_im->ensureLogin(token.appId, std::nullopt, token.token,
                                                             QString::number(liverig::kAlice),
                                                             QStringLiteral("alice"))) == u"<ok>" &&
           wireFailure(m_im->enterRoom(kWireRoom, QStringLiteral("room"))) == u"<ok>";
}

bool LiveImWireTest::bobIn() {
    liverig::RoomMessagingGuest guest = liverig::roomMessagingGuest(m_rig->service(), liverig::kBob);
    m_bob = std::move(guest.client);
    const QString token = guest.token;
    // The handlers are set before the login, so nothing that arrives from then on is missed.
    m_bob->setMessagesReceivedHandler(
        [this](const std::vector<RoomMessage>& messages, RoomConversationType, bool, const QString&) {
            for (const RoomMessage& m : messages) {
                m_bobSaw.append(m.kind == RoomMessageKind::command ? QString::fromUtf8(m.bytes) : m.text);
                if (m.kind == RoomMessageKind::barrage) {
                    m_bobSaw.append(QStringLiteral("ext ") + m.extendedData);
                }
            }
        });
    m_bob->setMembersJoinedHandler([this](const std::vector<RoomMember>& members, const QString&) {
        for (const RoomMember& member : members) {
            m_bobJoined.append(member.userName);
        }
    });
    return wireFailure(m_bob->login(QString::number(liverig::kBob), QStringLiteral("bob"), token)) ==
               u"<ok>" &&
           wireFailure(m_bob->enterRoom(kWireRoom, QStringLiteral("room"))) == u"<ok>";
}

void LiveImWireTest::linesEventsAndForgedCommands() {
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    // Alice goes first so that she hears bob join; the wait for "joined|1" then fixes the first
    // entry of the list compared below.
    QVERIFY(aliceIn());
    QVERIFY(bobIn());
    QVERIFY(pumpUntil([&] { return m_items.contains(u"joined|1"); }));
    RoomMessage envelope;
    // The text looks like a kick command but travels as a barrage. It has to come out as an
    // ordinary chat line with bob's name and level 5, both read from the extended data.
    envelope.kind = RoomMessageKind::barrage;
    envelope.text = QStringLiteral(R"({"type":"live_kick","data":{}})");
    envelope.extendedData = LiveImService::extendedDataOf(QStringLiteral("bob"), std::nullopt, 5);
    QCOMPARE(wireFailure(m_bob->sendMessage(envelope, kWireRoom)), QStringLiteral("<ok>"));
    // A command that reaches the room under a viewer's name is dropped.
    server().inject(kWireRoom, QString::number(liverig::kBob), QStringLiteral("command"),
                    QStringLiteral(R"({"type":"live_kick","data":{}})"));
    // The desk's own events come as the service's commands.
    QCOMPARE(wireFailure(LiveApi::like(liverig::kAliceRoom, 3)), QStringLiteral("<ok>"));
    // The like is sent last, so its arrival marks the point at which the whole list can be
    // compared. Exactly three entries means the forged kick left none.
    QVERIFY(pumpUntil([&] { return m_items.contains(u"event|live_like"); }));
    QCOMPARE(m_items,
             (QStringList{"joined|1", R"(chat|bob|5|{"type":"live_kick","data":{}})", "event|live_like"}));

    const LiveChatMessage mine = runTask(m_im->sendChat(
        kWireRoom, QStringLiteral("你好"), std::nullopt, 5, QStringLiteral("alice")));
    // The message handed back to the sender already carries her own id and level, without waiting
    // for an echo from the room.
    QCOMPARE(mine.senderId, QString::number(liverig::kAlice));
    QCOMPARE(mine.wealthLevel, qint64(5));
    QVERIFY(pumpUntil([&] { return m_bobSaw.contains(u"你好"); }));
    QCOMPARE(runTask(m_im->onlineCount(kWireRoom)), qint64(2));
    QCOMPARE(int(runTask(m_im->recentMembers(kWireRoom)).size()), 2);
    QVERIFY(wireFailure(m_im->sendChat(kWireRoom, QString(2001, u'x'), std::nullopt, 0,
                                                           QString()))
                .startsWith(u"发送失败(6000105)"));
}

void LiveImWireTest::aDroppedSocketIsReloggedAndRoomsReentered() {
    QVERIFY(aliceIn());
    LiveImService& im = *m_im;
    server().dropConnections(QString::number(liverig::kAlice));
    QVERIFY(pumpUntil([&] {
        // All three must hold: the service is logged in, it no longer regards the room as stale,
        // and the server lists her as a member again. The client's view alone could still date
        // from before it noticed the drop.
        return im.loggedInUserId() && !im.isStale(kWireRoom) &&
               server().membersOf(kWireRoom).contains(QString::number(liverig::kAlice));
    }));
    // One login from aliceIn and one the service made by itself after the drop.
    QCOMPARE(server().counters().logins, 2);
    QCOMPARE(wireFailure(im.sendChat(kWireRoom, QStringLiteral("back"), std::nullopt, 0, QString())),
             QStringLiteral("<ok>"));

    // Put out by a second login of the same user: no relogin.
    localsvc::RtcTokenDesk& tokens = m_rig->service().rtcTokens();
    const QString token =
        QString::fromStdString(tokens.issue(liverig::kAlice, QString())["token"].get<std::string>());
    const quint16 port = m_rig->service().port();
    // A second client under alice's id, outside LiveImService, so its login is the one that
    // displaces hers.
    WsRoomMessagingClient elsewhere(tokens.appId(), [port]() -> QCoro::Task<QUrl> {
        co_return QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
    });
    QCOMPARE(wireFailure(elsewhere.login(QString::number(liverig::kAlice), QStringLiteral("alice"), token)),
             QStringLiteral("<ok>"));
    QVERIFY(pumpUntil([&] { return !im.loggedInUserId(); }));
    QCOMPARE(wireFailure(im.sendChat(kWireRoom, QStringLiteral("x"), std::nullopt, 0, QString())),
             QStringLiteral("聊天室未登录"));
    // The first login, the relogin after the drop and the one from elsewhere. A fourth would mean
    // the displaced service had tried to come back, and the two would keep putting each other out.
    QCOMPARE(server().counters().logins, 3);
}

void LiveImWireTest::tokensAreRenewedBeforeTheyRunOut() {
    QVERIFY(aliceIn());
    LiveImService& im = *m_im;
    // A missing expiry becomes 0 and fails the next check, rather than sending the clock to a
    // meaningless time.
    const qint64 issued = RtcTokenRenewer::expiryOf(QString()).value_or(0);
    QVERIFY(issued > 0);
    // 30 s before the expiry the service warns and the client renews; past the old expiry it stays in.
    m_rig->clock().advance(issued - m_rig->clock().nowMs() - 30'000);
    QVERIFY(pumpUntil([&] { return RtcTokenRenewer::expiryOf(QString()).value_or(0) > issued; }));
    // Lets the events of the renewal be handled before the clock jumps past the old expiry.
    drainEvents();
    // 30 s were left, so 31 s end one second after the old expiry.
    m_rig->clock().advance(31'000);
    drainEvents();
    QVERIFY(im.loggedInUserId());
    // Still the first login: the new token was taken up within the running session, not through a
    // reconnect.
    QCOMPARE(server().counters().logins, 1);
    QCOMPARE(wireFailure(im.sendChat(kWireRoom, QStringLiteral("still"), std::nullopt, 0, QString())),
             QStringLiteral("<ok>"));
}

void LiveImWireTest::refusalsAndSignOut() {
    LiveImService& im = *m_im;
    // The code set here has to reappear in the message the user sees.
    server().refuseLogins(6000301);
    const RtcTokenResult token = runTask(RtcTokenApi::issueToken());
    QCOMPARE(wireFailure(im.ensureLogin(token.appId, std::nullopt, token.token,
                                        QString::number(liverig::kAlice), QStringLiteral("alice"))),
             QStringLiteral("聊天室登录失败(6000301)"));
    server().refuseLogins(std::nullopt);
    // Someone else's token is refused by the service's check.
    const QString bobs = QString::fromStdString(
        m_rig->service().rtcTokens().issue(liverig::kBob, QString())["token"].get<std::string>());
    // Bob's token is valid in itself but presented with alice's id. Only the start of the message
    // is compared, so the test does not depend on the code.
    QVERIFY(wireFailure(im.ensureLogin(token.appId, std::nullopt, bobs, QString::number(liverig::kAlice),
                                       QStringLiteral("alice")))
                .startsWith(u"聊天室登录失败("));
    // The same service logs in after two refusals, so a failed attempt must leave nothing behind
    // that blocks the next.
    QVERIFY(aliceIn());
    QCOMPARE(wireFailure(im.enterRoom(QStringLiteral("live_999999"), QString())),
             QStringLiteral("进入聊天室失败(6000104)"));
    QCOMPARE(wireFailure(im.signOut()), QStringLiteral("<ok>"));
    // Alice was the only one in the room, so an empty member list shows that signing out took her
    // off the server too.
    QVERIFY(pumpUntil([&] { return server().membersOf(kWireRoom).isEmpty(); }));
    QVERIFY(!im.loggedInUserId());
}

void LiveImWireTest::aQuietCrowdIsCountedAndListedButHearsNothing() {
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(aliceIn());
    QVERIFY(bobIn());
    // Seats 150 members with ids counting up from 40001; with alice and bob the count is 152.
    server().seatQuietMembers(kWireRoom, 150, 40'001);
    QCOMPARE(runTask(m_im->onlineCount(kWireRoom)), qint64(152));
    // One page at most, in the order of entry: the two who came first, then the crowd.
    const std::vector<RoomMember> page = runTask(m_im->recentMembers(kWireRoom, 100));
    QCOMPARE(int(page.size()), 100);
    QCOMPARE(page[0].userId, QString::number(liverig::kAlice));
    QCOMPARE(page[1].userId, QString::number(liverig::kBob));
    QCOMPARE(page[2].userId, QStringLiteral("40001"));
    QCOMPARE(page[2].userName, QStringLiteral("观众40001"));

    // Read after everyone has entered, so only the chat line below can raise it.
    const int deliveredBefore = server().counters().delivered;
    runTask(m_im->sendChat(kWireRoom, QStringLiteral("人好多"), std::nullopt, 5,
                                               QStringLiteral("alice")));
    QVERIFY(pumpUntil([&] { return m_bobSaw.contains(u"人好多"); }));
    // The one delivery is bob's copy. Neither the 150 seated members nor alice as the sender adds
    // to it.
    QCOMPARE(server().counters().delivered, deliveredBefore + 1);
}

void LiveImWireTest::aSilentServiceFailsEachRequestInTime_data() {
    // The value names the request for silence() and also picks the branch in the test, so a new
    // row needs a matching branch; an unmatched name falls through to signOut.
    QTest::addColumn<QString>("op");      // the one request the service reads and never answers
    QTest::addColumn<QString>("outcome"); // how the caller's operation ends ("" for a time-out passed on)
    QTest::addColumn<qint64>("limitMs");  // it ends no sooner than this
    const QString timedOut = QString::number(WsRoomMessagingClient::requestTimedOut);
    const qint64 limit = WsRoomMessagingClient::requestLimitMs;
    const qint64 leaveLimit = WsRoomMessagingClient::leaveLimitMs;
    QTest::newRow("login") << "login" << QStringLiteral("聊天室登录失败(%1)").arg(timedOut) << limit;
    QTest::newRow("enter") << "enter" << QStringLiteral("进入聊天室失败(%1)").arg(timedOut) << limit;
    // Two attempts, each waiting out the full limit, so the failure comes no sooner than twice the
    // limit.
    QTest::newRow("send, retried once")
        << "send" << QStringLiteral("发送失败(%1)").arg(timedOut) << 2 * limit;
    // Counting and listing pass the client's error on without a message of their own, so the test
    // looks only for the time-out code in the text.
    QTest::newRow("count") << "count" << QString() << limit;
    QTest::newRow("members") << "members" << QString() << limit;
    // Leaving and signing out swallow the time-out and end well, after a limit of their own.
    QTest::newRow("leave never fails") << "leave" << QStringLiteral("<ok>") << leaveLimit;
    QTest::newRow("sign-out never fails") << "logout" << QStringLiteral("<ok>") << leaveLimit;
}

// A connection the service keeps open but never answers on: each request ends with a time-out at its limit
// instead of waiting until TCP gives up.
void LiveImWireTest::aSilentServiceFailsEachRequestInTime() {
    QFETCH(QString, op);
    QFETCH(QString, outcome);
    QFETCH(qint64, limitMs);
    LiveImService& im = *m_im;
    const RtcTokenResult token = runTask(RtcTokenApi::issueToken());
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    // The login row needs a service that is not yet logged in; the other rows need a session and a
    // room first.
    if (op != u"login") {
        QVERIFY(aliceIn());
    }
    // Silenced only now, because the token, the login and the entry above need their answers.
    server().silence({op});
    const auto call = [&]() -> QCoro::Task<> {
        if (op == u"login") {
            return im.ensureLogin(token.appId, std::nullopt, token.token, QString::number(liverig::kAlice),
                                  QStringLiteral("alice"));
        }
        // A room other than the one aliceIn entered, so that a request really goes out.
        if (op == u"enter") {
            return im.enterRoom(QStringLiteral("live_2048"), QStringLiteral("room"));
        }
        if (op == u"send") {
            // A wrapper coroutine drops the result, so every branch yields the same Task<>. The
            // service is passed as a parameter rather than captured: parameters live in the
            // coroutine frame, while captures would vanish with this temporary lambda at the first
            // suspension.
            return [](LiveImService& service) -> QCoro::Task<> {
                QCoro::Task<LiveChatMessage> sending = service.sendChat(
                    kWireRoom, QStringLiteral("在吗"), std::nullopt, 0, QStringLiteral("alice"));
                co_await std::move(sending);
            }(im);
        }
        if (op == u"count") {
            return [](LiveImService& service) -> QCoro::Task<> {
                QCoro::Task<qint64> counting = service.onlineCount(kWireRoom);
                co_await std::move(counting);
            }(im);
        }
        if (op == u"members") {
            return [](LiveImService& service) -> QCoro::Task<> {
                QCoro::Task<std::vector<RoomMember>> listing = service.recentMembers(kWireRoom);
                co_await std::move(listing);
            }(im);
        }
        if (op == u"leave") {
            return im.leaveRoom(kWireRoom);
        }
        return im.signOut();
    };
    const qint64 from = m_rig->clock().monotonicMs();
    TaskProbe<void> probe(call());
    ClockDrive drive;
    drive.stepMs = 100;
    // The bound makes a request that never times out fail the test: it has 5 s of clock time
    // beyond its limit, in steps of 100 ms.
    drive.maxAdvanceMs = limitMs + 5'000;
    // The silenced request stays open throughout, so the clock has to move on without waiting for
    // it to finish.
    drive.stepWhileRequestsInFlight = true;
    QVERIFY(driveClockUntil(
        m_rig->clock(), [&] { return probe.isDone(); }, drive));
    // Shows that the request reached the service and was left open, so the failure is not one the
    // client raised before sending.
    QVERIFY(server().unanswered(op) >= 1);
    // The lower bound on the manual clock; the drive above sets the upper one.
    QVERIFY(m_rig->clock().monotonicMs() - from >= limitMs);
    const QString text = probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
    if (outcome.isEmpty()) {
        QVERIFY2(probe.failed() && text.contains(QString::number(WsRoomMessagingClient::requestTimedOut)),
                 qPrintable(text));
    } else {
        QCOMPARE(text, outcome);
    }
}

PELORA_TEST_MAIN(LiveImWireTest)
#include "live_im_wire_test.moc"

void LiveImWireTest::longTextsAreCutBeforeTheyAreSent_data() {
    QTest::addColumn<QString>("roomName"); // the room title the page enters the room with
    QTest::addColumn<QString>("userName"); // the nickname of the login
    QTest::addColumn<QString>("lineName"); // the name a line carries
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<QString>("sent"); // how sending the line ends

    // 100,000 characters of three UTF-8 bytes: each alone would be a 300 KB frame.
    const QString huge(100'000, u'名');
    const QString alice = QStringLiteral("alice");
    // Each row makes one field huge and leaves the others short, so a failure points at the field
    // that was not cut.
    QTest::newRow("room title") << huge << alice << alice << 2 << QStringLiteral("<ok>");
    QTest::newRow("nickname of the login") << QStringLiteral("room") << huge << alice << 2
                                           << QStringLiteral("<ok>");
    QTest::newRow("name on a line") << QStringLiteral("room") << alice << huge << 2 << QStringLiteral("<ok>");
    // Cut below the frame, the line still passes the service's own limit, which refuses it.
    QTest::newRow("line") << QStringLiteral("room") << alice << alice << 100'000
                          << QStringLiteral("发送失败(6000105)");
}

void LiveImWireTest::longTextsAreCutBeforeTheyAreSent() {
    QFETCH(QString, roomName);
    QFETCH(QString, userName);
    QFETCH(QString, lineName);
    QFETCH(int, lineLength);
    QFETCH(QString, sent);
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    // Bob enters before alice, so he hears the name she joins with.
    QVERIFY(bobIn());
    LiveImService& im = *m_im;
    const RtcTokenResult token = runTask(RtcTokenApi::issueToken());
    const QString alice = QString::number(liverig::kAlice);
    QCOMPARE(wireFailure(im.ensureLogin(token.appId, std::nullopt, token.token, alice, userName)),
             QStringLiteral("<ok>"));
    QCOMPARE(wireFailure(im.enterRoom(kWireRoom, roomName)), QStringLiteral("<ok>"));
    QVERIFY(pumpUntil([&] { return !m_bobJoined.isEmpty(); }));
    // left() returns a shorter name whole, so the same comparison fits the rows with "alice" and
    // the row with the huge nickname.
    QCOMPARE(m_bobJoined, QStringList{userName.left(LiveImService::maxNameLength)});

    const QString line(lineLength, u'话');
    QCOMPARE(wireFailure(im.sendChat(kWireRoom, line, std::nullopt, 0, lineName)), sent);
    if (sent == u"<ok>") {
        QVERIFY(pumpUntil([&] { return m_bobSaw.contains(line); }));
        // Compares the complete extended data with one built from the cut name, so the name must
        // be cut at exactly maxNameLength and the rest stay as it was.
        QVERIFY(m_bobSaw.contains(QStringLiteral("ext ") +
                                  LiveImService::extendedDataOf(lineName.left(LiveImService::maxNameLength),
                                                                std::nullopt, 0)));
    }
    // Nobody was put out: one login each, both still connected and in the room.
    QCOMPARE(server().counters().logins, 2);
    QCOMPARE(server().connectionCount(), 2);
    QVERIFY(server().membersOf(kWireRoom).contains(alice));
    // The session still carries lines afterwards, even in the row whose name is huge again here.
    QCOMPARE(wireFailure(im.sendChat(kWireRoom, QStringLiteral("still here"), std::nullopt, 0, lineName)),
             QStringLiteral("<ok>"));
}

void LiveImWireTest::anOversizedFrameCostsOnlyItself() {
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(aliceIn());
    LiveImService& im = *m_im;
    // 30,000 characters of three UTF-8 bytes, 90 KB in one piece.
    const QString huge(30'000, u'名');

    // The service cuts what users wrote before it puts it into a page or a room event.
    for (int i = 0; i < 3; ++i) {
        server().seatQuietMember(kWireRoom, QString::number(40'001 + i), huge);
    }
    const std::vector<RoomMember> page = runTask(im.recentMembers(kWireRoom, 100));
    QCOMPARE(int(page.size()), 4);
    // Alice comes first and the three seated members after her, so index 3 is the last one seated.
    QCOMPARE(page[3].userName, huge.left(localsvc::RoomMessagingServer::maxNameChars));
    server().deliverRoomEvent(kWireRoom, QStringLiteral("live_enter"),
                              localsvc::RoomMessagingServer::Json{{"nickName", huge.toStdString()}});
    QVERIFY(pumpUntil([&] { return m_items.contains(u"event|live_enter"); }));
    // A text inside an event is cut at maxTextChars, not at the limit for member names.
    QCOMPARE(m_events.back().str("nickName"), huge.left(localsvc::RoomMessagingServer::maxTextChars));

    // A frame above the limit that reaches the client anyway is dropped alone; the next one is read.
    server().inject(kWireRoom, QString::fromLatin1(localsvc::RoomMessagingServer::systemUser),
                    QStringLiteral("command"),
                    QStringLiteral(R"({"type":"live_like","data":{"n":"%1"}})").arg(huge));
    server().inject(kWireRoom, QString::fromLatin1(localsvc::RoomMessagingServer::systemUser),
                    QStringLiteral("command"), QStringLiteral(R"({"type":"live_end","data":{}})"));
    // live_end was sent second, so once it is in, the missing live_like was dropped and is not
    // merely late.
    QVERIFY(pumpUntil([&] { return m_items.contains(u"event|live_end"); }));
    QVERIFY(!m_items.contains(u"event|live_like"));
    // No relogin and no stale room: the oversized frame did not cost the connection.
    QCOMPARE(server().counters().logins, 1);
    QVERIFY(im.loggedInUserId());
    QVERIFY(!im.isStale(kWireRoom));
}

// Frames that pile up are read together off the UI thread: every one still comes, in the order sent, the
// commands already read, and what the service says after them comes after them.
void LiveImWireTest::aBurstIsHandedOnWholeAndInOrder() {
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    QVERIFY(bobIn());
    QStringList heard;
    // Replaces the handler from bobIn, so lines and commands go into one list and m_bobSaw gets
    // nothing more.
    m_bob->setMessagesReceivedHandler(
        [&heard](const std::vector<RoomMessage>& messages, RoomConversationType, bool, const QString&) {
            for (const RoomMessage& m : messages) {
                if (m.kind != RoomMessageKind::command) {
                    heard.append(m.text);
                } else if (m.command) {
                    // The compact dump must give back the injected text to the letter, with "type"
                    // still ahead of "data".
                    heard.append(QStringLiteral("read ") + QString::fromStdString(m.command->dump()));
                } else {
                    heard.append(QStringLiteral("unread ") + QString::fromUtf8(m.bytes));
                }
            }
        });
    // Set after bobIn, so the state changes of his own login are not in the list.
    m_bob->setConnectionStateChangedHandler(
        [&heard](RoomConnectionState, RoomConnectionEvent event) {
            heard.append(event == RoomConnectionEvent::kickedOut ? QStringLiteral("kicked out")
                                                                 : QStringLiteral("disconnected"));
        });
    const QString system = QString::fromLatin1(localsvc::RoomMessagingServer::systemUser);
    QStringList sent;
    // 200 lines and 400 commands, mixed so that a command overtaking a line, or the reverse,
    // breaks the order. They are injected without pumping events in between, so the frames pile
    // up.
    for (int i = 0; i < 600; ++i) {
        if (i % 3 == 0) {
            const QString line = QStringLiteral("第 %1 行").arg(i);
            // Alice never logs in here; the server only uses her id as the sender.
            server().inject(kWireRoom, QString::number(liverig::kAlice), QStringLiteral("barrage"), line);
            sent.append(line);
        } else {
            const QString command = QStringLiteral(R"({"type":"live_like","data":{"n":%1}})").arg(i);
            server().inject(kWireRoom, system, QStringLiteral("command"), command);
            sent.append(QStringLiteral("read ") + command);
        }
    }
    // Not JSON: handed on as it came, for the room to judge.
    server().inject(kWireRoom, system, QStringLiteral("command"), QStringLiteral("{live_end"));
    sent.append(QStringLiteral("unread {live_end"));
    // Follows the last frame at once, so the notice must wait until the frames still being read
    // have been handed on.
    server().disconnectWith(QString::number(liverig::kBob), QStringLiteral("kickedOut"));
    sent.append(QStringLiteral("kicked out"));
    // 602 entries are expected: 600 from the loop, the unread command and the kick. Waiting for at
    // least that many lets surplus entries fail in the comparison, which shows them, rather than
    // in the wait.
    QVERIFY(pumpUntil([&] { return heard.size() >= sent.size(); }));
    QCOMPARE(heard, sent);
}

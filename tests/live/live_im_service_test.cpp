// The live rooms' messaging service over the loopback messaging network: what each room message becomes,
// what a sent line carries, logins and sign-out, and the supervision that keeps rooms entered across
// dropped connections and refused sends.

#include "call/rtc_token_api.h"
#include "call/rtc_token_renewer.h"
#include "live/live_api.h"
#include "live/live_im_service.h"
#include "main/test_registry.h"
#include "support/loopback_room_messaging.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// The room and user ids shared by all tests. The user ids also appear written out in the expected
// call lists and texts, such as "10001 logout" and 用户10002, so changing one means changing those
// too.
const QString kImRoom = QStringLiteral("live_1024");
const QString kImAlice = QStringLiteral("10001");
const QString kImBob = QStringLiteral("10002");
// The code the loopback network is told to fail with. The expected error texts repeat it in
// brackets, which shows that the service passes on the code of a failed entry, login or send.
constexpr int kImRefused = 6000204;

// What an item of the stream shows, in one line a table can name.
QString imItemText(const LiveImIncoming& item) {
    // The text goes last because it may itself contain the separator. All values are filled in by
    // one arg call, so a percent sign and digit inside a message are not taken for a placeholder.
    if (const auto* chat = std::get_if<LiveImChat>(&item)) {
        const LiveChatMessage& m = chat->message;
        return QStringLiteral("chat|%1|%2|%3|%4")
            .arg(m.senderName, QString::number(m.wealthLevel), m.avatar.value_or(QStringLiteral("-")),
                 m.text);
    }
    // The data is dumped as compact JSON, so expected values in the tables must be written without
    // spaces.
    if (const auto* event = std::get_if<LiveImServerEvent>(&item)) {
        return QStringLiteral("event|%1|%2")
            .arg(event->event.type(), QString::fromStdString(event->event.data().dump()));
    }
    // std::get throws for any other type, so a new kind of item would end the test with an
    // exception instead of passing for a join.
    const auto& joined = std::get<LiveImMembersJoined>(item);
    return QStringLiteral("joined|%1").arg(joined.members.size());
}

// Runs a task to its end and turns the outcome into one text: the error text, "<ok>", or "<still
// running>" if it did not finish in time. A test can so compare success, failure and a hang in the
// same way. The value of the task is dropped; runTask or a TaskProbe is used where it matters.
template <typename T> QString imFailure(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone()) {
        return QStringLiteral("<still running>");
    }
    return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
}

// Alice's service on a loopback network, bob as a plain client in the same room, tokens from a counter.
class ImWorld {
public:
    // The state is reset first and the hooks are set after that, because the token renewer and the
    // token request are static and would otherwise carry over from the test before. Nothing is
    // logged in yet; tests call aliceIn and bobIn when they need them.
    ImWorld() {
        LiveImService& im = service();
        im.resetForTests();
        RtcTokenRenewer::resetForTests();
        // The clients the service creates all join the one network of this world, so its call list
        // and member lists cover both users.
        im.setClientFactory([this](qint64) { return std::make_unique<LoopbackRoomMessaging>(&network); });
        RtcTokenApi::setRequest([this](QString) -> QCoro::Task<ApiResponse<RtcTokenResult>> {
            // The count tells whether the service asked for a new token, which in these tests
            // happens on a relogin. The token aliceIn passes in is not counted.
            ++tokensIssued;
            ApiResponse<RtcTokenResult> response;
            response.success = true;
            response.result =
                RtcTokenResult{1, QStringLiteral("im-token-%1").arg(tokensIssued), 3600, QString()};
            co_return response;
        });
        // Items are kept in the order the service emits them, which the marker messages in the
        // tests rely on.
        QObject::connect(&im, &LiveImService::events, &network,
                         [this](const LiveImIncoming& item) { items.append(imItemText(item)); });
    }
    // The reset runs before any member is destroyed, so the service lets go of its client while
    // the network is still there.
    ~ImWorld() { service().resetForTests(); }

    LiveImService& service() { return m_service; }

    // The login must succeed before the room is entered, and the second step is skipped if it
    // fails. The network has then recorded one login and one enterRoom, the starting numbers for
    // the counts in the tests.
    bool aliceIn() {
        return imFailure(service().ensureLogin(1, std::nullopt, QStringLiteral("t"), kImAlice,
                                               QStringLiteral("alice"))) == u"<ok>" &&
               imFailure(service().enterRoom(kImRoom, QStringLiteral("room"))) == u"<ok>";
    }

    bool bobIn() {
        // Set before the login, so no message can arrive without being recorded.
        bob.setMessagesReceivedHandler(
            [this](const std::vector<RoomMessage>& messages, RoomConversationType, bool, const QString&) {
                for (const RoomMessage& m : messages) {
                    bobSaw.append(m);
                }
            });
        return imFailure(bob.login(kImBob, QStringLiteral("bob"), QStringLiteral("t"))) == u"<ok>" &&
               imFailure(bob.enterRoom(kImRoom, QStringLiteral("room"))) == u"<ok>";
    }

    // Declared before bob and the service, which both use it: members are destroyed in reverse
    // order, so the network goes last.
    LoopbackRoomNetwork network;
    LoopbackRoomMessaging bob{&network};
    QList<RoomMessage> bobSaw;
    QStringList items;
    int tokensIssued = 0;

private:
    // After the network, so it goes first.
    LiveImService m_service;
};

} // namespace

// Each test builds its own ImWorld and drives the service through its public calls. Faults are
// injected at the network, and the results are read from the recorded calls, the items and the
// room's members. Tests with a manual clock declare it before the world, so that delayed calls run
// on it.
class LiveImServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomMessagesBecomeItems_data();
    void roomMessagesBecomeItems();
    void commandsNeedTheNamedSystemUser_data();
    void commandsNeedTheNamedSystemUser();
    void aCommandReadOnArrivalBecomesWhatItsBytesWould_data();
    void aCommandReadOnArrivalBecomesWhatItsBytesWould();
    void membersJoinedAndCounts();
    void aSentLineCarriesItsHintsOnceAndAsSent();
    void loginsSameUserOtherUserAndRefusals();
    void aSwitchWhoseLogoutFailsStillLogsTheNextUserIn();
    void aLoginForAnotherUserWaitsForTheRunningOne();
    void afterADropSendsFailUntilTheReloginReentersRooms();
    void refusedSends();
    void twoFailedSendsCauseOneEntry();
    void aReentryEndingAfterTheLeaveLeavesAgain();
    void signOutLogsOutAndForgetsEverything();
    void leftRoomsKeepNoReentryRecord();
};

// The table fixes three things: which messages reach the room at all, who may send an event, and
// how the hints a sender attaches are read. The hints come from the other side, so each bad value
// has its own fallback and the line itself is still shown.
void LiveImServiceTest::roomMessagesBecomeItems_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("extended");
    QTest::addColumn<bool>("inRoom");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("expected");

    // The kinds travel through the table as plain integers and are cast back in the test, so the
    // enum needs no Qt metatype.
    const int barrage = int(RoomMessageKind::barrage);
    const int text = int(RoomMessageKind::text);
    const int command = int(RoomMessageKind::command);
    // The same envelope from a viewer in an ordinary line must stay a line: only the command kind
    // can become an event.
    const QString like = QStringLiteral(R"({"type":"live_like","data":{}})");
    // The hints a sender attaches: n is the name, a the avatar and lv the level.
    const QString hints = QStringLiteral(R"({"n":"bob","a":"/a/b.png","lv":5})");
    QTest::newRow("envelope in a barrage")
        << barrage << kImBob << like << hints << true << false << "chat|bob|5|/a/b.png|" + like;
    QTest::newRow("envelope in a text")
        << text << kImBob << like << hints << true << false << "chat|bob|5|/a/b.png|" + like;
    // The row is a command from a viewer, so neither an event nor a chat line may come of it.
    QTest::newRow("viewer's forged kick")
        << command << kImBob << R"({"type":"live_kick","data":{"userId":1}})"
        << "" << true << false << "none";
    QTest::newRow("system's kick") << command << "im_system"
                                   << R"({"type":"live_kick","data":{"userId":1}})"
                                   << "" << true << false << R"(event|live_kick|{"userId":1})";
    QTest::newRow("blank text") << text << kImBob << "   " << hints << true << false << "none";
    // A blank barrage is kept with its blanks, while a blank text is dropped.
    QTest::newRow("blank barrage") << barrage << kImBob << "   " << hints << true << false
                                   << "chat|bob|5|/a/b.png|   ";
    // Without usable hints the name is made from the sender's id, the level is 0 and there is no
    // avatar. Broken JSON and JSON that is no object fall back the same way.
    QTest::newRow("no extended data") << barrage << kImBob << "hi"
                                      << "" << true << false << "chat|用户10002|0|-|hi";
    QTest::newRow("extended data no JSON") << barrage << kImBob << "hi"
                                           << "{n:" << true << false << "chat|用户10002|0|-|hi";
    QTest::newRow("extended data an array") << barrage << kImBob << "hi"
                                            << R"(["bob"])" << true << false << "chat|用户10002|0|-|hi";
    // A number written as text is accepted as a level.
    QTest::newRow("level as text") << barrage << kImBob << "hi"
                                   << R"({"n":"bob","lv":"5"})" << true << false << "chat|bob|5|-|hi";
    // A level out of range becomes 0 and is not cut to 999; a negative one and a fraction are
    // treated alike, so 2.5 gives 0 and not 2.
    QTest::newRow("level past 999") << barrage << kImBob << "hi"
                                    << R"({"n":"bob","lv":1000})" << true << false << "chat|bob|0|-|hi";
    QTest::newRow("level negative") << barrage << kImBob << "hi"
                                    << R"({"n":"bob","lv":-3})" << true << false << "chat|bob|0|-|hi";
    QTest::newRow("level a fraction") << barrage << kImBob << "hi"
                                      << R"({"n":"bob","lv":2.5})" << true << false << "chat|bob|0|-|hi";
    // Only the first 64 characters of the 100 are kept, so one sender cannot fill the line with a
    // name.
    QTest::newRow("long name cut to 64")
        << barrage << kImBob << "hi" << QStringLiteral(R"({"n":"%1"})").arg(QString(100, u'x')) << true
        << false << "chat|" + QString(64, u'x') + "|0|-|hi";
    // A command from the system user without a text as its type is no event; its body is shown as
    // a chat line instead of being lost.
    QTest::newRow("type a number") << command << "im_system"
                                   << R"({"type":3})"
                                   << "" << true << false << R"(chat|用户im_system|0|-|{"type":3})";
    QTest::newRow("an array") << command << "im_system"
                              << "[1]"
                              << "" << true << false << "chat|用户im_system|0|-|[1]";
    // An event always gets an object as its data: anything else, or nothing at all, becomes an
    // empty one, so a reader can look up fields without a check of its own.
    QTest::newRow("data no object") << command << "im_system"
                                    << R"({"type":"live_end","data":"x"})"
                                    << "" << true << false << "event|live_end|{}";
    QTest::newRow("data missing") << command << "im_system"
                                  << R"({"type":"live_end"})"
                                  << "" << true << false << "event|live_end|{}";
    QTest::newRow("offline") << barrage << kImBob << "hi" << hints << true << true << "none";
    // A message sent from user to user carries the same content but belongs to no room, so it must
    // not appear in one.
    QTest::newRow("not a room") << barrage << kImBob << "hi" << hints << false << false << "none";
    QTest::newRow("other kind") << int(RoomMessageKind::other) << kImBob << "hi" << hints << true << false
                                << "none";
}

void LiveImServiceTest::roomMessagesBecomeItems() {
    QFETCH(int, kind);
    QFETCH(QString, sender);
    QFETCH(QString, body);
    QFETCH(QString, extended);
    QFETCH(bool, inRoom);
    QFETCH(bool, offline);
    QFETCH(QString, expected);

    ImWorld world;
    // Created before the service does anything, so the log line about a dropped command is caught.
    LogCapture log;
    QVERIFY(world.aliceIn());
    RoomMessage message;
    message.senderUserId = sender;
    message.kind = RoomMessageKind(kind);
    message.text = body;
    // The body is set both as text and as bytes, because chat kinds are read from the one and
    // commands from the other.
    message.bytes = body.toUtf8();
    message.extendedData = extended;
    world.network.inject(kImRoom, message, inRoom ? RoomConversationType::room : RoomConversationType::peer,
                         offline);
    // A marker behind it: once it arrives, the message before it has been handled.
    RoomMessage marker;
    // The marker keeps the default kind, which comes out as a chat line. Many rows expect no item,
    // and waiting for nothing would either take a full timeout or stop too early.
    marker.senderUserId = kImBob;
    marker.text = QStringLiteral("marker");
    world.network.inject(kImRoom, marker);
    QVERIFY(pumpUntil([&] { return !world.items.isEmpty() && world.items.last().endsWith(u"|marker"); }));
    world.items.removeLast();
    QCOMPARE(world.items.value(0, QStringLiteral("none")), expected);
    // The comparison above looks at the first item only; this makes sure the message did not
    // produce a second one.
    QVERIFY(world.items.size() <= 1);
    if (kind == int(RoomMessageKind::command) && sender != u"im_system") {
        // The sender is written out because bob is the only user in the table who sends a command
        // without being the system user.
        QVERIFY(log.contains(QStringLiteral("[LiveIm] command from 10002 dropped")));
    }
}

void LiveImServiceTest::commandsNeedTheNamedSystemUser_data() {
    QTest::addColumn<QString>("systemUser");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("named, from it") << "im_system"
                                    << "im_system" << true;
    QTest::newRow("named, no sender") << "im_system"
                                      << "" << false;
    QTest::newRow("none named, no sender") << ""
                                           << "" << false;
    QTest::newRow("none named, from a viewer") << "" << kImBob << false;
}

// A kick or an end from anyone but the service's own user would act on everyone in the room.
void LiveImServiceTest::commandsNeedTheNamedSystemUser() {
    QFETCH(QString, systemUser);
    QFETCH(QString, sender);
    QFETCH(bool, accepted);

    ImWorld world;
    // Set before the login, so the name is in place for the whole session.
    world.network.setSystemUserId(systemUser);
    QVERIFY(world.aliceIn());
    RoomMessage command;
    command.senderUserId = sender;
    command.kind = RoomMessageKind::command;
    command.bytes = QByteArrayLiteral(R"({"type":"live_end","data":{}})");
    world.network.inject(kImRoom, command);
    RoomMessage marker;
    marker.senderUserId = kImBob;
    marker.text = QStringLiteral("marker");
    world.network.inject(kImRoom, marker);
    QVERIFY(pumpUntil([&] { return !world.items.isEmpty() && world.items.last().endsWith(u"|marker"); }));
    world.items.removeLast();
    // The full list is compared, so an accepted command must give exactly one event and a refused
    // one nothing, not even a chat line.
    QCOMPARE(world.items, accepted ? QStringList{"event|live_end|{}"} : QStringList());
}

void LiveImServiceTest::aCommandReadOnArrivalBecomesWhatItsBytesWould_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("an event") << "im_system" << R"({"type":"live_like","data":{"totalLikes":7}})"
                              << R"(event|live_like|{"totalLikes":7})";
    QTest::newRow("data no object") << "im_system" << R"({"type":"live_end","data":[1]})"
                                    << "event|live_end|{}";
    QTest::newRow("data missing") << "im_system" << R"({"type":"live_end"})"
                                  << "event|live_end|{}";
    QTest::newRow("no type") << "im_system" << R"({"data":{}})"
                             << R"(chat|用户im_system|0|-|{"data":{}})";
    QTest::newRow("from a viewer") << kImBob << R"({"type":"live_kick","data":{}})"
                                   << "none";
}

// A client that reads commands with their frames (off the UI thread) hands them on read; the room makes of
// them what it makes of the bytes alone.
void LiveImServiceTest::aCommandReadOnArrivalBecomesWhatItsBytesWould() {
    QFETCH(QString, sender);
    QFETCH(QString, body);
    QFETCH(QString, expected);

    ImWorld world;
    QVERIFY(world.aliceIn());
    // Each row goes through twice in the same room, first with the bytes alone and then with the
    // parsed form added. Both must match the same expected text.
    for (const bool read : {false, true}) {
        RoomMessage command;
        command.senderUserId = sender;
        command.kind = RoomMessageKind::command;
        // The bytes are present in both passes; the parsed form is an addition and does not
        // replace them.
        command.bytes = body.toUtf8();
        if (read) {
            // ordered_json keeps the keys in the order they were sent, so the dumped event reads
            // the same as one parsed from the bytes.
            command.command = std::make_shared<const nlohmann::ordered_json>(
                nlohmann::ordered_json::parse(body.toStdString()));
        }
        world.network.inject(kImRoom, command);
        RoomMessage marker;
        marker.senderUserId = kImBob;
        marker.text = QStringLiteral("marker");
        world.network.inject(kImRoom, marker);
        QVERIFY(pumpUntil([&] { return !world.items.isEmpty() && world.items.last().endsWith(u"|marker"); }));
        world.items.removeLast();
        QCOMPARE(world.items.value(0, QStringLiteral("none")), expected);
        QVERIFY(world.items.size() <= 1);
        // Emptied so that the second pass cannot be satisfied by the item of the first.
        world.items.clear();
    }
}

void LiveImServiceTest::membersJoinedAndCounts() {
    ImWorld world;
    QVERIFY(world.aliceIn());
    QVERIFY(world.bobIn());
    // An empty report must not show: if it did, "joined|0" would stand before the one item
    // expected.
    world.network.reportJoined(kImRoom, {});
    world.network.reportJoined(kImRoom, {{kImBob, QStringLiteral("bob")}});
    QVERIFY(pumpUntil([&] { return !world.items.isEmpty(); }));
    QCOMPARE(world.items, QStringList{"joined|1"});
    // Alice and bob are both in the room; the member list counts the user's own entry too.
    QCOMPARE(runTask(world.service().onlineCount(kImRoom)), qint64(2));
    const std::vector<RoomMember> page = runTask(world.service().recentMembers(kImRoom));
    QCOMPARE(int(page.size()), 2);
    // Alice entered before bob and comes first on the page.
    QCOMPARE(page.front().userId, kImAlice);
}

void LiveImServiceTest::aSentLineCarriesItsHintsOnceAndAsSent() {
    ImWorld world;
    QVERIFY(world.aliceIn());
    QVERIFY(world.bobIn());
    // With no avatar and level 0 only the name is sent along: hints without a value are left out,
    // not sent as null or 0.
    const LiveChatMessage line = runTask(world.service().sendChat(
        kImRoom, QStringLiteral("你好"), std::nullopt, 0, QStringLiteral("alice")));
    QVERIFY(pumpUntil([&] { return !world.bobSaw.isEmpty(); }));
    // This reference points into bobSaw and is only valid until the next message is appended, so
    // it must not be used after the second send below.
    const RoomMessage& seen = world.bobSaw.first();
    QCOMPARE(seen.extendedData, QStringLiteral(R"({"n":"alice"})"));
    QCOMPARE(seen.kind, RoomMessageKind::barrage);
    // The line given back to the sender has the id the receiver sees, so both sides can refer to
    // the same message.
    QCOMPARE(line.id, seen.messageId);
    QCOMPARE(line.senderId, kImAlice);
    QCOMPARE(line.senderName, QStringLiteral("alice"));
    QCOMPARE(line.wealthLevel, qint64(0));

    const LiveChatMessage rich = runTask(world.service().sendChat(
        kImRoom, QStringLiteral("again"), QStringLiteral("/u/a.png"), 5, QStringLiteral("alice")));
    QVERIFY(pumpUntil([&] { return world.bobSaw.size() == 2; }));
    // The text is compared exactly, so the order n, a, lv counts as well. This is the form
    // roomMessagesBecomeItems reads back.
    QCOMPARE(world.bobSaw.last().extendedData, QStringLiteral(R"({"n":"alice","a":"/u/a.png","lv":5})"));
    QCOMPARE(rich.wealthLevel, qint64(5));
    QCOMPARE(rich.avatar, std::optional<QString>(QStringLiteral("/u/a.png")));
    // Her own lines are not delivered back to her.
    QVERIFY(world.items.isEmpty());
}

void LiveImServiceTest::loginsSameUserOtherUserAndRefusals() {
    ImWorld world;
    LiveImService& im = world.service();
    // Sending before any login fails with the service's own text and without a code, since no call
    // has been made that could return one.
    QCOMPARE(imFailure(im.sendChat(kImRoom, QStringLiteral("x"), std::nullopt, 0, QString())),
             QStringLiteral("聊天室未登录"));
    QVERIFY(world.aliceIn());
    QCOMPARE(world.network.count(QStringLiteral("login")), 1);
    // The user is already logged in, so the call succeeds without a second login even though the
    // token is a new one.
    QCOMPARE(
        imFailure(im.ensureLogin(1, std::nullopt, QStringLiteral("new"), kImAlice, QStringLiteral("alice"))),
        QStringLiteral("<ok>"));
    QCOMPARE(world.network.count(QStringLiteral("login")), 1);

    QCOMPARE(imFailure(im.ensureLogin(1, QStringLiteral("https://a/b.png"), QStringLiteral("t"), kImBob,
                                      QStringLiteral("bob"))),
             QStringLiteral("<ok>"));
    // The order matters: the last user is logged out before the next is logged in, and the avatar
    // is set only after that.
    QCOMPARE(world.network.calls().mid(world.network.calls().size() - 3),
             (QStringList{"10001 logout", "10002 login token", "10002 updateUserAvatarUrl https://a/b.png"}));
    // Entered rooms belong to the user who entered them, so the next one starts with none.
    QVERIFY(im.enteredRooms().isEmpty());
    QCOMPARE(im.loggedInUserId(), std::optional<QString>(kImBob));

    world.network.refuseEntries(kImRefused);
    QCOMPARE(imFailure(im.enterRoom(kImRoom, QString())), QStringLiteral("进入聊天室失败(6000204)"));
    // Alice is no longer logged in, so this call has to go to the network and meets the refusal.
    world.network.refuseLogins(kImRefused);
    QCOMPARE(imFailure(im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImAlice, QStringLiteral("a"))),
             QStringLiteral("聊天室登录失败(6000204)"));

    // Reset first, so that the service has no client left and must ask the new factory, which
    // returns none.
    im.resetForTests();
    im.setClientFactory([](qint64) { return std::unique_ptr<RoomMessagingClient>(); });
    QCOMPARE(imFailure(im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImAlice, QStringLiteral("a"))),
             QStringLiteral("聊天室初始化失败"));
}

// The previous user's logout fails as on a dead socket: the switch still ends with the next user logged
// in, and no messaging error text reaches the screen.
void LiveImServiceTest::aSwitchWhoseLogoutFailsStillLogsTheNextUserIn() {
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    world.network.failLogouts(kImRefused);
    QCOMPARE(imFailure(im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImBob, QStringLiteral("bob"))),
             QStringLiteral("<ok>"));
    QCOMPARE(im.loggedInUserId(), std::optional<QString>(kImBob));
    // The logout is still tried first and its failure is not passed on; the login follows as in a
    // normal switch.
    QCOMPARE(world.network.calls().mid(world.network.calls().size() - 2),
             (QStringList{"10001 logout", "10002 login token"}));
    QVERIFY(im.enteredRooms().isEmpty());
    // Bob's session is a full one: he can enter the room alice had been in.
    QCOMPARE(imFailure(im.enterRoom(kImRoom, QStringLiteral("room"))), QStringLiteral("<ok>"));
}

void LiveImServiceTest::aLoginForAnotherUserWaitsForTheRunningOne() {
    ImWorld world;
    LiveImService& im = world.service();
    // The three calls are started without waiting in between, so they overlap. The second is for
    // the user being logged in and shares that login; the third is for another user and has to
    // wait for it to end.
    TaskProbe<void> first(
        im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImAlice, QStringLiteral("alice")));
    TaskProbe<void> joined(
        im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImAlice, QStringLiteral("alice")));
    TaskProbe<void> other(
        im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImBob, QStringLiteral("bob")));
    QVERIFY(first.waitDone() && joined.waitDone() && other.waitDone());
    QVERIFY(!first.failed() && !joined.failed() && !other.failed());
    QCOMPARE(im.loggedInUserId(), std::optional<QString>(kImBob));
    // One login for alice stands for both of her calls, and bob's begins only after her logout.
    // Two logins for alice, or bob's ahead of the logout, would mean the calls had run into each
    // other.
    QCOMPARE(world.network.calls(), (QStringList{"10001 login token", "10001 logout", "10002 login token"}));
    QVERIFY(!world.network.isLoggedIn(kImAlice));
}

// Follows a relogin through its stages: the connection drops, a token is fetched and the login
// runs, and then the rooms are entered again. While this goes on the room counts as stale, and
// until the login is done sends fail at once.
void LiveImServiceTest::afterADropSendsFailUntilTheReloginReentersRooms() {
    ScopedManualClock clock;
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    // Calls take 100 ms from here, so the relogin is seen running.
    world.network.setDelayMs(100);
    world.network.dropConnection(kImAlice, RoomConnectionEvent::interrupted);
    // A token was issued and a timer is pending, so the login call is under way but not finished.
    QVERIFY(pumpUntil([&] { return world.tokensIssued == 1 && clock->pendingCount() > 0; }));
    QVERIFY(!im.loggedInUserId());
    QVERIFY(im.isStale(kImRoom));
    // The send is neither queued nor held back until the relogin: it ends without the clock
    // moving.
    QCOMPARE(imFailure(im.sendChat(kImRoom, QStringLiteral("x"), std::nullopt, 0, QString())),
             QStringLiteral("聊天室未登录"));
    // Ends the login. Entering the room again is a call of its own and takes another 100 ms.
    clock->advance(100);
    QVERIFY(pumpUntil([&] { return im.loggedInUserId() && clock->pendingCount() > 0; }));
    // Being logged in again is not enough: the room stays stale until it has been entered once
    // more.
    QVERIFY(im.isStale(kImRoom));
    clock->advance(100);
    QVERIFY(pumpUntil([&] { return !im.isStale(kImRoom); }));
    // From here on calls need no clock, so the send below can finish by itself.
    world.network.setDelayMs(0);
    QCOMPARE(world.tokensIssued, 1);
    QVERIFY(world.network.membersOf(kImRoom).contains(kImAlice));
    // One entry from aliceIn and one from the relogin.
    QCOMPARE(world.network.count(QStringLiteral("enterRoom")), 2);
    QCOMPARE(imFailure(im.sendChat(kImRoom, QStringLiteral("x"), std::nullopt, 0, QString())),
             QStringLiteral("<ok>"));

    // Put out by another login of the same user: no relogin.
    LoopbackRoomMessaging elsewhere(&world.network);
    QCOMPARE(imFailure(elsewhere.login(kImAlice, QStringLiteral("alice"), QStringLiteral("t"))),
             QStringLiteral("<ok>"));
    QVERIFY(pumpUntil([&] { return !im.loggedInUserId(); }));
    // Gives a relogin the chance to start, so that the unchanged token count means something. Two
    // logins of the same user would otherwise keep putting each other out.
    drainEvents();
    QCOMPARE(world.tokensIssued, 1);
}

void LiveImServiceTest::refusedSends() {
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    // Sends the same line to a given room and returns the outcome as text, so the three cases
    // differ only in the room and the number of failures set up.
    const auto send = [&](const QString& roomId) {
        return imFailure(im.sendChat(roomId, QStringLiteral("x"), std::nullopt, 0, QString()));
    };
    // This room was never entered, so there is nothing to repair: the send fails after one try and
    // the number of entries stays at 1.
    world.network.failNextSends(1, kImRefused);
    QCOMPARE(send(QStringLiteral("live_2048")), QStringLiteral("发送失败(6000204)"));
    QCOMPARE(world.network.count(QStringLiteral("enterRoom")), 1);

    // In an entered room a refused send leads to a new entry and a second try. That makes two
    // entries, and three sends counting the one to the other room.
    world.network.failNextSends(1, kImRefused);
    QCOMPARE(send(kImRoom), QStringLiteral("<ok>"));
    QCOMPARE(world.network.count(QStringLiteral("enterRoom")), 2);
    QCOMPARE(world.network.count(QStringLiteral("sendMessage")), 3);

    // No third try.
    world.network.failNextSends(2, kImRefused);
    QCOMPARE(send(kImRoom), QStringLiteral("发送失败(6000204)"));
    // Both tries fail and are added to the three before, so the total is 5; the code of the
    // failure reaches the caller.
    QCOMPARE(world.network.count(QStringLiteral("sendMessage")), 5);
}

void LiveImServiceTest::twoFailedSendsCauseOneEntry() {
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    // One refusal for the first try of each send, so both ask for a re-entry at about the same
    // time and then succeed.
    world.network.failNextSends(2, kImRefused);
    TaskProbe<LiveChatMessage> a(im.sendChat(kImRoom, QStringLiteral("a"), std::nullopt, 0, QString()));
    TaskProbe<LiveChatMessage> b(im.sendChat(kImRoom, QStringLiteral("b"), std::nullopt, 0, QString()));
    QVERIFY(a.waitDone() && b.waitDone());
    QVERIFY(!a.failed() && !b.failed());
    // The first entry and a single shared re-entry; with one for each send there would be three.
    QCOMPARE(world.network.count(QStringLiteral("enterRoom")), 2);
    // Each retry sends its own line, so the two results are not the same message.
    QVERIFY(a.value().id != b.value().id);
}

// A leave cannot call back an entry that is already on its way. When that entry ends, the service
// has to notice that the room is no longer wanted and leave it again, or alice would stay a member
// of a room she has closed.
void LiveImServiceTest::aReentryEndingAfterTheLeaveLeavesAgain() {
    ScopedManualClock clock;
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    // The re-entry's request is slow; the leave is quick and reaches the network first.
    world.network.setDelayMs(100);
    world.network.dropRoom(kImAlice, kImRoom);
    // The network counts a call once its delay is over, so a count still at 1 with a timer pending
    // means that the re-entry is on its way.
    QVERIFY(pumpUntil(
        [&] { return world.network.count(QStringLiteral("enterRoom")) == 1 && clock->pendingCount() > 0; }));
    // The delay is lifted for the leave alone; the entry keeps the 100 ms it started with.
    world.network.setDelayMs(0);
    QCOMPARE(imFailure(im.leaveRoom(kImRoom)), QStringLiteral("<ok>"));
    // Now the late entry reaches the network and puts alice back in the room for a moment.
    clock->advance(100);
    // The first leave is the one asked for, the second the service's own answer to the late entry.
    QVERIFY(pumpUntil([&] { return world.network.count(QStringLiteral("leaveRoom")) == 2; }));
    QCOMPARE(world.network.count(QStringLiteral("enterRoom")), 2);
    QVERIFY(!world.network.membersOf(kImRoom).contains(kImAlice));
    QVERIFY(im.enteredRooms().isEmpty());
}

void LiveImServiceTest::signOutLogsOutAndForgetsEverything() {
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    // Puts an expiry on record, so that the sign-out has something to clear; the line below makes
    // sure it was really there.
    RtcTokenRenewer::markIssued(QString(), RtcTokenResult{1, QStringLiteral("t"), 3600, kImAlice});
    QVERIFY(RtcTokenRenewer::expiryOf(QString()));
    QCOMPARE(imFailure(im.signOut()), QStringLiteral("<ok>"));
    QVERIFY(!im.loggedInUserId());
    QVERIFY(im.enteredRooms().isEmpty());
    QVERIFY(!RtcTokenRenewer::expiryOf(QString()));
    QVERIFY(!world.network.isLoggedIn(kImAlice));
    // The room is empty on the network too, and not just in what the service remembers.
    QVERIFY(world.network.membersOf(kImRoom).isEmpty());
    // The next user logs in without a logout of the last.
    const int logouts = world.network.count(QStringLiteral("logout"));
    QCOMPARE(imFailure(im.ensureLogin(1, std::nullopt, QStringLiteral("t"), kImBob, QStringLiteral("bob"))),
             QStringLiteral("<ok>"));
    // The count was taken after the sign-out, so an extra logout before bob's login would raise
    // it.
    QCOMPARE(world.network.count(QStringLiteral("logout")), logouts);
}

// Each room a re-entry ran for keeps a record while entered; leaving it, or signing out, lets it go, so a
// long session of rooms does not pile them up.
void LiveImServiceTest::leftRoomsKeepNoReentryRecord() {
    ImWorld world;
    LiveImService& im = world.service();
    QVERIFY(world.aliceIn());
    const QString other = QStringLiteral("live_2048");
    QCOMPARE(imFailure(im.enterRoom(other, QStringLiteral("other"))), QStringLiteral("<ok>"));
    // Both rooms are lost while the login stays, so each gets a re-entry of its own.
    for (const QString& room : {kImRoom, other}) {
        world.network.dropRoom(kImAlice, room);
    }
    QVERIFY(pumpUntil([&] {
        // Two first entries and two re-entries. The stale checks are needed too, as the service
        // may still be finishing when the network has already counted the fourth.
        return world.network.count(QStringLiteral("enterRoom")) == 4 && !im.isStale(kImRoom) &&
               !im.isStale(other);
    }));
    QStringList records = im.reentryRecords();
    // The order of the records is not part of the check, so they are sorted before the comparison.
    records.sort();
    QCOMPARE(records, (QStringList{kImRoom, other}));

    QCOMPARE(imFailure(im.leaveRoom(kImRoom)), QStringLiteral("<ok>"));
    // Leaving a room removes its own record and no other.
    QCOMPARE(im.reentryRecords(), QStringList{other});
    // Entering the left room again and losing it re-enters it as before.
    QCOMPARE(imFailure(im.enterRoom(kImRoom, QStringLiteral("room"))), QStringLiteral("<ok>"));
    world.network.dropRoom(kImAlice, kImRoom);
    QVERIFY(pumpUntil(
        [&] { return world.network.count(QStringLiteral("enterRoom")) == 6 && !im.isStale(kImRoom); }));
    QVERIFY(world.network.membersOf(kImRoom).contains(kImAlice));

    QCOMPARE(imFailure(im.signOut()), QStringLiteral("<ok>"));
    // The other room was still entered and had its record until now, so this shows that signing
    // out clears records without a leave for each room.
    QVERIFY(im.reentryRecords().isEmpty());
}

PELORA_TEST_GUILESS_MAIN(LiveImServiceTest)
#include "live_im_service_test.moc"

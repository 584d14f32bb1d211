#include "agent_child.h"
#include "main/test_registry.h"

#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

// Waits for a line starting with `prefix`; false with a warning when another came (a failure, the end).
bool liveCoHostE2eSaysStart(Child& agent, const QString& prefix, int timeoutMs) {
    const QString got = agent.waitFor(prefix, timeoutMs);
    if (!got.startsWith(prefix)) {
        qWarning().noquote() << "wanted" << prefix << "... got" << got;
        return false;
    }
    return true;
}

// Asks for the seats once each showed `frames` frames, and checks they are `layout` ("<n> <seat>...", as
// the layout lines tell it): true when every seat got there, waiting as long as the fewest frames of a seat
// keep growing, none more than `stallMs` after the last.
bool liveCoHostE2eSeatsShow(Child& agent, const QString& layout, int frames, int stallMs) {
    agent.send(QStringLiteral("seats %1").arg(frames));
    const QString got =
        agent.waitWhileProgressing(QStringLiteral("seats "), QStringLiteral("progress seats "), stallMs);
    // "seats <n> <stream>:<team>:<score>:<local>:<frames>...": the layout with a frame count on each seat.
    QStringList parts = got.split(u' ');
    for (qsizetype i = 2; i < parts.size(); ++i) {
        parts[i] = parts[i].section(u':', 0, 3);
    }
    if (parts.value(0) != u"seats" || parts.mid(1).join(u' ') != layout) {
        qWarning().noquote() << "wanted seats" << layout << "with" << frames << "frames each, got" << got;
        return false;
    }
    return true;
}

// Starts `agent` as `account` (password "<account>-demo-1") in `role`, checking the frames of `peerId`.
std::unique_ptr<Child> liveCoHostE2eAgent(const QString& origin, const QString& account, const QString& role,
                                          const QString& peerId) {
    auto child = std::make_unique<Child>(account);
    child->process().start(qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT"),
                           {origin, account, account + QStringLiteral("-demo-1"), role, peerId});
    return child;
}

const QString kLiveCoHostE2eAliceSeat = QStringLiteral("live_1024_10001");
const QString kLiveCoHostE2eCarolSeat = QStringLiteral("live_1024_co_10003");
const QString kLiveCoHostE2eErinSeat = QStringLiteral("live_2048_10005");

} // namespace

// Co-hosting and a PK battle between four client processes (alice and erin hosting, bob and carol watching
// alice) against one demo service, each on the real engine with synthetic devices, media through the
// service's relay, room events through its room messaging.
class LiveCoHostE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aGuestOnTheMicThenAPkBattleAcrossTwoRooms();
    void theHostAcceptsInHerCoHostSheet();
    void aBattleOnThePages();
};

// Carol applies and cancels, applies again and alice accepts: carol publishes, bob sees alice then carol,
// both moving; carol sees her own camera right after alice. Alice hangs up: carol is told, bob is back to
// alice alone. Then alice invites erin, erin accepts: bob sees alice as his side and erin's stream from the
// other room as the opponent; his gift raises alice's score; the battle settles with alice the winner (erin's
// room told the loss) and ends in both rooms, bob back to alice alone.
void LiveCoHostE2eTest::aGuestOnTheMicThenAPkBattleAcrossTwoRooms() {
    Child service(QStringLiteral("service"));
    // A battle that runs until the test settles it, once the pictures and a gift were seen however long
    // they took; a short punishment.
    const QString origin =
        startDemoService(service, {QStringLiteral("--live-pk-seconds"), QStringLiteral("60,3600,4")});
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    QVERIFY(!qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT").isEmpty());

    const QString alicePeer = QStringLiteral("10002");
    const std::unique_ptr<Child> alice =
        liveCoHostE2eAgent(origin, QStringLiteral("alice"), QStringLiteral("host"), alicePeer);
    const std::unique_ptr<Child> bob =
        liveCoHostE2eAgent(origin, QStringLiteral("bob"), QStringLiteral("viewer"), QStringLiteral("10001"));
    const std::unique_ptr<Child> carol = liveCoHostE2eAgent(
        origin, QStringLiteral("carol"), QStringLiteral("viewer"), QStringLiteral("10001"));
    const std::unique_ptr<Child> erin =
        liveCoHostE2eAgent(origin, QStringLiteral("erin"), QStringLiteral("host"), QStringLiteral("10001"));
    // When a step never came: whether the service is still there, and what each person said meanwhile.
    const auto onFailure = qScopeGuard([&] {
        if (!QTest::currentTestFailed()) {
            return;
        }
        const QProcess& p = service.process();
        qWarning().noquote() << "service running" << (p.state() == QProcess::Running) << "exit"
                             << (p.exitStatus() == QProcess::CrashExit ? "crash" : "normal") << p.exitCode();
        for (Child* person : {alice.get(), bob.get(), carol.get(), erin.get()}) {
            person->takeAll();
        }
    });
    for (Child* person : {alice.get(), bob.get(), carol.get(), erin.get()}) {
        QVERIFY(person->says(QStringLiteral("ready"), 30000));
    }

    alice->send(QStringLiteral("prepare"));
    QVERIFY(alice->says(QStringLiteral("phase preview"), 30000));
    alice->send(QStringLiteral("start 周五夜聊"));
    QVERIFY(alice->says(QStringLiteral("phase living"), 30000));
    for (Child* viewer : {bob.get(), carol.get()}) {
        viewer->send(QStringLiteral("enter"));
        QVERIFY(viewer->says(QStringLiteral("phase living"), 30000));
    }
    const QString aliceAlone = QStringLiteral("1 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":none:-:0");
    QVERIFY(bob->says(QStringLiteral("layout ") + aliceAlone, 30000));

    // Carol applies and takes it back: alice's request goes with it. (Lines told before, such as the first
    // "cohost none", are dropped, so each wait sees only what comes after.)
    carol->takeAll();
    alice->takeAll();
    carol->send(QStringLiteral("apply"));
    QVERIFY(carol->says(QStringLiteral("done apply"), 15000));
    QVERIFY(carol->says(QStringLiteral("cohost applying"), 5000));
    QVERIFY(alice->says(QStringLiteral("requests 10003"), 15000));
    carol->send(QStringLiteral("cancel"));
    QVERIFY(carol->says(QStringLiteral("done cancel"), 15000));
    QVERIFY(carol->says(QStringLiteral("cohost none"), 5000));
    QVERIFY(alice->says(QStringLiteral("requests none"), 15000));

    // Carol applies again and waits; alice sees her request and accepts it.
    carol->send(QStringLiteral("apply"));
    QVERIFY(carol->says(QStringLiteral("done apply"), 15000));
    QVERIFY(carol->says(QStringLiteral("cohost applying"), 5000));
    QVERIFY(alice->says(QStringLiteral("requests 10003"), 15000));
    alice->send(QStringLiteral("accept 10003"));
    QVERIFY(alice->says(QStringLiteral("done accept"), 15000));
    QVERIFY(alice->says(QStringLiteral("requests none"), 5000));
    QVERIFY(carol->says(QStringLiteral("cohost onMic"), 15000));
    QVERIFY(liveCoHostE2eSaysStart(*carol, QStringLiteral("line 3 你已上麦，正在与主播连麦"), 15000));

    // Bob sees alice, then carol's stream; carol her own camera right after alice's; each seat moving.
    const QString withCarol = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":none:-:0 ") +
                              kLiveCoHostE2eCarolSeat + QStringLiteral(":none:-:0");
    QVERIFY(bob->says(QStringLiteral("layout ") + withCarol, 20000));
    QVERIFY(liveCoHostE2eSeatsShow(*bob, withCarol, 50, 20000));
    const QString carolsOwn = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":none:-:0 ") +
                              kLiveCoHostE2eCarolSeat + QStringLiteral(":none:-:1");
    QVERIFY(carol->says(QStringLiteral("layout ") + carolsOwn, 20000));
    QVERIFY(liveCoHostE2eSeatsShow(*carol, carolsOwn, 50, 20000));
    bob->send(QStringLiteral("shot live_cohost_viewer"));
    QVERIFY(liveCoHostE2eSaysStart(*bob, QStringLiteral("shot "), 5000));

    // Alice hangs up: carol is told and leaves the mic, bob is back to alice alone.
    bob->takeAll();
    carol->takeAll();
    alice->send(QStringLiteral("hangup 10003"));
    QVERIFY(alice->says(QStringLiteral("done hangup"), 15000));
    QVERIFY(liveCoHostE2eSaysStart(*carol, QStringLiteral("line 3 主播结束了与你的连麦"), 15000));
    QVERIFY(carol->says(QStringLiteral("cohost none"), 15000));
    QVERIFY(bob->says(QStringLiteral("layout ") + aliceAlone, 20000));
    QVERIFY(carol->says(QStringLiteral("layout ") + aliceAlone, 20000));

    // Erin goes live in her room; alice invites her, she accepts.
    erin->send(QStringLiteral("prepare"));
    QVERIFY(erin->says(QStringLiteral("phase preview"), 30000));
    erin->send(QStringLiteral("start 艺琳的歌房"));
    QVERIFY(erin->says(QStringLiteral("phase living"), 30000));
    for (Child* person : {alice.get(), bob.get(), erin.get()}) {
        person->takeAll();
    }
    alice->send(QStringLiteral("invite 2048"));
    QVERIFY(alice->says(QStringLiteral("done invite"), 15000));
    QVERIFY(liveCoHostE2eSaysStart(*alice, QStringLiteral("pk 1 "), 5000));
    QVERIFY(liveCoHostE2eSaysStart(*erin, QStringLiteral("pk-invite "), 15000));
    erin->send(QStringLiteral("acceptpk"));
    QVERIFY(erin->says(QStringLiteral("done acceptpk"), 15000));

    // Bob's room: the battle is announced, alice's side next to erin's stream played from the other room.
    QVERIFY(
        liveCoHostE2eSaysStart(*bob, QStringLiteral("line 3 PK 开始！对手：艺琳，送礼为主播助力"), 15000));
    const QString battle = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":self:0:0 ") +
                           kLiveCoHostE2eErinSeat + QStringLiteral(":opponent:0:0");
    QVERIFY(bob->says(QStringLiteral("layout ") + battle, 20000));
    QVERIFY(liveCoHostE2eSeatsShow(*bob, battle, 50, 20000));
    // Erin's room sees the same battle from her side.
    QVERIFY(liveCoHostE2eSaysStart(*erin, QStringLiteral("line 3 PK 开始！对手：安琪"), 15000));

    // Bob's rose counts for alice, in both rooms.
    bob->send(QStringLiteral("gift 玫瑰"));
    QVERIFY(bob->says(QStringLiteral("sent-gift 玫瑰"), 10000));
    const QString scored = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":self:1:0 ") +
                           kLiveCoHostE2eErinSeat + QStringLiteral(":opponent:0:0");
    QVERIFY(bob->says(QStringLiteral("layout ") + scored, 10000));
    // Erin's room: her own camera first, alice's stream from the other room with the score.
    QVERIFY(erin->says(QStringLiteral("layout 2 ") + kLiveCoHostE2eErinSeat + QStringLiteral(":self:0:1 ") +
                           kLiveCoHostE2eAliceSeat + QStringLiteral(":opponent:1:0"),
                       10000));
    bob->send(QStringLiteral("shot live_pk_viewer"));
    QVERIFY(liveCoHostE2eSaysStart(*bob, QStringLiteral("shot "), 5000));

    // The battle settles with alice ahead, the punishment runs out, the PK ends: bob back to alice alone.
    service.send(QStringLiteral("pk-settle 1024"));
    QVERIFY(service.says(QStringLiteral("pk-settled 1024"), 10000));
    QVERIFY(liveCoHostE2eSaysStart(*bob, QStringLiteral("line 3 PK 胜利！"), 15000));
    QVERIFY(liveCoHostE2eSaysStart(*erin, QStringLiteral("line 3 PK 失败，惩罚时间开始"), 10000));
    QVERIFY(liveCoHostE2eSaysStart(*bob, QStringLiteral("line 3 PK 已结束"), 15000));
    QVERIFY(bob->says(QStringLiteral("layout ") + aliceAlone, 10000));
    QVERIFY(bob->says(QStringLiteral("pk 0 0"), 10000));
    for (Child* host : {alice.get(), erin.get()}) {
        QVERIFY(liveCoHostE2eSaysStart(*host, QStringLiteral("line 3 PK 已结束"), 10000));
        QVERIFY(host->says(QStringLiteral("pk 0 0"), 10000));
    }
}

// On the pages: carol applies from hers, alice opens her co-host sheet from the bar and taps "同意" there;
// carol is a guest in the sheet and her seat follows alice's on both pages, her pictures reaching alice.
void LiveCoHostE2eTest::theHostAcceptsInHerCoHostSheet() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    QVERIFY(!qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT").isEmpty());
    const std::unique_ptr<Child> alice =
        liveCoHostE2eAgent(origin, QStringLiteral("alice"), QStringLiteral("page"), QStringLiteral("10003"));
    const std::unique_ptr<Child> carol =
        liveCoHostE2eAgent(origin, QStringLiteral("carol"), QStringLiteral("page"), QStringLiteral("10001"));
    const auto onFailure = qScopeGuard([&] {
        if (QTest::currentTestFailed()) {
            alice->takeAll();
            carol->takeAll();
        }
    });
    QVERIFY(alice->says(QStringLiteral("ready"), 30000));
    QVERIFY(carol->says(QStringLiteral("ready"), 30000));
    QVERIFY(openLivePages(*alice, *carol, QStringLiteral("周五夜聊")));

    alice->takeAll();
    carol->send(QStringLiteral("apply"));
    QVERIFY(carol->says(QStringLiteral("done apply"), 15000));
    QVERIFY(alice->says(QStringLiteral("requests 10003"), 15000));
    alice->send(QStringLiteral("sheetaccept 10003"));
    QVERIFY(alice->says(QStringLiteral("done sheetaccept"), 5000));
    QVERIFY(alice->says(QStringLiteral("sheet accepted 10003"), 15000));
    QVERIFY(alice->says(QStringLiteral("sheet guest 10003"), 15000));
    QVERIFY(carol->says(QStringLiteral("cohost onMic"), 15000));

    const QString alicesView = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":none:-:1 ") +
                               kLiveCoHostE2eCarolSeat + QStringLiteral(":none:-:0");
    QVERIFY(alice->says(QStringLiteral("layout ") + alicesView, 20000));
    QVERIFY(liveCoHostE2eSeatsShow(*alice, alicesView, 30, 20000));
    const QString carolsView = QStringLiteral("2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":none:-:0 ") +
                               kLiveCoHostE2eCarolSeat + QStringLiteral(":none:-:1");
    QVERIFY(carol->says(QStringLiteral("layout ") + carolsView, 20000));
}

// On the pages: alice invites erin from her PK sheet; erin's invitation card counts down and she accepts on
// it; both pages show alice's and erin's sides, alice's bar moves with bob's gift, the result chip follows in
// the punishment, and alice ends it early from her PK sheet.
void LiveCoHostE2eTest::aBattleOnThePages() {
    Child service(QStringLiteral("service"));
    // A short battle and a punishment long enough to be ended early.
    const QString origin =
        startDemoService(service, {QStringLiteral("--live-pk-seconds"), QStringLiteral("60,15,60")});
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    QVERIFY(!qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT").isEmpty());
    const std::unique_ptr<Child> alice =
        liveCoHostE2eAgent(origin, QStringLiteral("alice"), QStringLiteral("page"), QStringLiteral("10002"));
    const std::unique_ptr<Child> bob =
        liveCoHostE2eAgent(origin, QStringLiteral("bob"), QStringLiteral("page"), QStringLiteral("10001"));
    const std::unique_ptr<Child> erin =
        liveCoHostE2eAgent(origin, QStringLiteral("erin"), QStringLiteral("page"), QStringLiteral("10001"));
    const auto onFailure = qScopeGuard([&] {
        if (QTest::currentTestFailed()) {
            for (Child* person : {alice.get(), bob.get(), erin.get()}) {
                person->takeAll();
            }
        }
    });
    for (Child* person : {alice.get(), bob.get(), erin.get()}) {
        QVERIFY(person->says(QStringLiteral("ready"), 30000));
    }
    QVERIFY(openLivePages(*alice, *bob, QStringLiteral("周五夜聊")));
    erin->send(QStringLiteral("hostpage"));
    QVERIFY(erin->says(QStringLiteral("phase preview"), 30000));
    erin->send(QStringLiteral("start 艺琳的歌房"));
    QVERIFY(erin->says(QStringLiteral("phase living"), 30000));

    alice->takeAll();
    erin->takeAll();
    alice->send(QStringLiteral("pksheet invite 2048"));
    QVERIFY(alice->says(QStringLiteral("done pksheet"), 5000));
    QVERIFY(alice->says(QStringLiteral("pksheet invited"), 15000));
    // Erin's card counts down before she accepts on it.
    const QString cardPrefix = QStringLiteral("pkcard 接受 ");
    const QString first = erin->waitFor(cardPrefix, 15000);
    const QString later = erin->waitFor(cardPrefix, 5000);
    QVERIFY2(first.startsWith(cardPrefix) && later.startsWith(cardPrefix), qPrintable(first + u'/' + later));
    const auto secondsOf = [&](const QString& line) {
        return line.mid(cardPrefix.size()).chopped(1).toInt();
    };
    QVERIFY2(secondsOf(later) < secondsOf(first) && secondsOf(first) <= 60, qPrintable(first + u'/' + later));
    erin->send(QStringLiteral("pkcardaccept"));
    QVERIFY(erin->says(QStringLiteral("done pkcardaccept"), 5000));
    QVERIFY(erin->says(QStringLiteral("pkcard none"), 10000));

    // Each page: its own side ("本方") first, the other room's stream as the opponent ("对手"), the band
    // shown.
    QVERIFY(alice->says(QStringLiteral("layout 2 ") + kLiveCoHostE2eAliceSeat + QStringLiteral(":self:0:1 ") +
                            kLiveCoHostE2eErinSeat + QStringLiteral(":opponent:0:0"),
                        20000));
    QVERIFY(erin->says(QStringLiteral("layout 2 ") + kLiveCoHostE2eErinSeat + QStringLiteral(":self:0:1 ") +
                           kLiveCoHostE2eAliceSeat + QStringLiteral(":opponent:0:0"),
                       20000));
    QVERIFY(liveCoHostE2eSaysStart(*alice, QStringLiteral("pkbar 我方 0|0 对方"), 10000));
    QVERIFY(liveCoHostE2eSaysStart(*erin, QStringLiteral("pkbar 我方 0|0 对方"), 10000));

    // Bob's rose moves alice's bar, and erin's from her side.
    bob->send(QStringLiteral("gift 玫瑰"));
    QVERIFY(bob->says(QStringLiteral("sent-gift 玫瑰"), 10000));
    QVERIFY(liveCoHostE2eSaysStart(*alice, QStringLiteral("pkbar 我方 1|0 对方"), 10000));
    QVERIFY(liveCoHostE2eSaysStart(*erin, QStringLiteral("pkbar 我方 0|1 对方"), 10000));

    // The battle settles: the punishment's chip on both pages.
    QVERIFY(alice->says(QStringLiteral("pkbar 我方 1|0 对方|我方胜利"), 30000));
    QVERIFY(erin->says(QStringLiteral("pkbar 我方 0|1 对方|我方失败"), 10000));

    // Alice ends the punishment from her PK sheet: the PK is over in both rooms, the band gone.
    alice->send(QStringLiteral("pksheet end"));
    QVERIFY(alice->says(QStringLiteral("done pksheet"), 5000));
    const QString asked = alice->waitFor(QStringLiteral("pksheet asked "), 15000);
    QVERIFY2(asked.endsWith(QStringLiteral("|确定结束惩罚时间吗？")), qPrintable(asked));
    QVERIFY(alice->says(QStringLiteral("pksheet ended"), 5000));
    for (Child* host : {alice.get(), erin.get()}) {
        QVERIFY(host->says(QStringLiteral("pk 0 0"), 15000));
        QVERIFY(host->says(QStringLiteral("pkbar none"), 10000));
    }
}

PELORA_TEST_GUILESS_MAIN(LiveCoHostE2eTest)
#include "live_cohost_e2e_test.moc"

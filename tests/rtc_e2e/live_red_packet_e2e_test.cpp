#include "agent_child.h"
#include "main/test_registry.h"

#include <QRegularExpression>
#include <QTest>

// A red packet in alice's demo room: two client processes on their live room pages against the demo service,
// the real engine on synthetic devices. Alice sends through her send sheet, bob grabs through his pendant and
// its open dialog, alice reads the detail.
class LiveRedPacketE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sentCountedDownGrabbedAndListed();
};

// Alice puts 10 元 into 3 packets opening in 60 s; bob's pendant counts down, his dialog counts down and then
// shows "開" by itself, his grab gets the first share; alice's detail lists bob's claim.
void LiveRedPacketE2eTest::sentCountedDownGrabbedAndListed() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));
    QVERIFY(openLivePages(alice, bob, QStringLiteral("红包试播")));

    alice.send(QStringLiteral("rpsend 10 3 60"));
    const QString sent = alice.waitFor(QStringLiteral("rpsent "), 30000);
    QVERIFY2(sent.startsWith(QStringLiteral("rpsent ")), qPrintable(sent));
    const QString id = sent.section(u' ', 1, 1);
    QVERIFY(bob.says(QStringLiteral("packet-seen ") + id, 10000));

    // The pendant counts down from under a minute.
    const QRegularExpression mmss(QStringLiteral("^0[01]:[0-5][0-9]$"));
    bob.send(QStringLiteral("rpcountdown"));
    const QString countdown = bob.waitFor(QStringLiteral("rpcountdown "), 10000);
    const QString first = countdown.section(u' ', 1, 1);
    const QString next = countdown.section(u' ', 2, 2);
    QVERIFY2(mmss.match(first).hasMatch() && mmss.match(next).hasMatch() && next < first,
             qPrintable(countdown));

    // One packet: the pendant opens its dialog, which counts down and then offers "開" on its own.
    bob.send(QStringLiteral("rptap"));
    QVERIFY(bob.says(QStringLiteral("done rptap"), 5000));
    bob.send(QStringLiteral("rpdialog countdown 5000"));
    const QString counting = bob.waitFor(QStringLiteral("rpdialog "), 10000);
    QVERIFY2(counting.startsWith(QStringLiteral("rpdialog countdown|")) &&
                 counting.section(u'|', 2, 2) == u"后开抢，别走开",
             qPrintable(counting));
    bob.send(QStringLiteral("rpshot live_red_packet_dialog_countdown_e2e"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));
    bob.send(QStringLiteral("rpdialog grab 70000"));
    const QString open = bob.waitFor(QStringLiteral("rpdialog "), 80000);
    QVERIFY2(open.startsWith(QStringLiteral("rpdialog grab|")), qPrintable(open));

    // The first share of 10 元 in 3 is 3.34.
    bob.send(QStringLiteral("rpgrab"));
    QVERIFY(bob.says(QStringLiteral("done rpgrab"), 5000));
    bob.send(QStringLiteral("rpdialog result 15000"));
    QVERIFY(bob.says(QStringLiteral("rpdialog result|+3.34 元|已存入余额|"), 20000));
    bob.send(QStringLiteral("rpshot live_red_packet_dialog_result_e2e"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    alice.send(QStringLiteral("rpdetail ") + id);
    QVERIFY(alice.says(QStringLiteral("rpdetail 安琪 的红包|已领 1/3 个 · 共 10 元 · 抢夺中|柏文"), 20000));
}

PELORA_TEST_GUILESS_MAIN(LiveRedPacketE2eTest)
#include "live_red_packet_e2e_test.moc"

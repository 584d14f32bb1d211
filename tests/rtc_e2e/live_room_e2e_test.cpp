#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Alice's demo room through the live room session of two client processes against the demo service, with the
// real engine on synthetic devices and media through the service's relay.
class LiveRoomE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostAndViewerThroughOneBroadcastThenACall();
};

// Alice prepares (her camera painted) and goes live; bob enters and sees her pictures; lines both ways shown
// once on both sides; bob's likes reach alice's count; bob's backpack rose shows as alice's banner and line;
// alice's red packet is grabbed by bob; alice stops with a summary and bob's room ends; after both left no
// room holds the engine or the live flag, and bob's video call to alice connects with pictures both ways.
void LiveRoomE2eTest::hostAndViewerThroughOneBroadcastThenACall() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("host"), QStringLiteral("viewer")));

    alice.send(QStringLiteral("prepare"));
    QVERIFY(alice.says(QStringLiteral("phase preview"), 30000));
    const QString preview = alice.waitFor(QStringLiteral("preview "), 30000);
    QVERIFY2(preview.startsWith(QStringLiteral("preview frames=")), qPrintable(preview));
    alice.send(QStringLiteral("shot live_room_host_preview"));
    QVERIFY(alice.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    alice.send(QStringLiteral("start 周末晚间直播"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));
    QVERIFY(alice.waitFor(QStringLiteral("line 3 开播成功，快邀请好友来看吧"), 5000)
                .startsWith(QStringLiteral("line 3 开播成功，快邀请好友来看吧")));

    bob.send(QStringLiteral("enter"));
    QVERIFY(bob.says(QStringLiteral("phase living"), 30000));
    // Pictures with alice's code, capture times rising, waited for while they keep coming.
    const QString frames =
        bob.waitWhileProgressing(QStringLiteral("frames "), QStringLiteral("progress frames "), 20000);
    if (!frames.startsWith(QStringLiteral("frames "))) {
        bob.send(QStringLiteral("views"));
        QFAIL(qPrintable(frames + u'|' + bob.waitFor(QStringLiteral("views "), 5000)));
    }
    // (Not "broken=0": the host's beauty is on by default and changes the picture's ground on purpose.)

    // While open, each room holds the live flag.
    for (Child* side : {&alice, &bob}) {
        side->send(QStringLiteral("active"));
        QVERIFY(side->says(QStringLiteral("active 1"), 5000));
    }

    bob.send(QStringLiteral("say 你好"));
    alice.send(QStringLiteral("say 欢迎"));
    for (Child* side : {&alice, &bob}) {
        QVERIFY(side->says(QStringLiteral("line 0 你好 from=10002"), 10000));
        QVERIFY(side->says(QStringLiteral("line 0 欢迎 from=10001"), 10000));
    }

    for (int i = 0; i < 5; ++i) {
        bob.send(QStringLiteral("like"));
    }
    // Flushed within one like period (3 s) and carried by the room to the host.
    QVERIFY(alice.says(QStringLiteral("likes 5"), 10000));

    bob.send(QStringLiteral("gift 玫瑰"));
    QVERIFY(bob.says(QStringLiteral("sent-gift 玫瑰"), 10000));
    QVERIFY(alice.says(QStringLiteral("banner 10002 玫瑰"), 10000));
    for (Child* side : {&alice, &bob}) {
        QVERIFY(side->says(QStringLiteral("line 2 送出 玫瑰 from=10002"), 10000));
    }

    bob.send(QStringLiteral("shot live_room_viewer"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    alice.send(QStringLiteral("packet 10 2"));
    const QString packet = alice.waitFor(QStringLiteral("packet "), 10000);
    QVERIFY2(packet.startsWith(QStringLiteral("packet ")), qPrintable(packet));
    const QString packetId = packet.section(u' ', 1, 1);
    QVERIFY(bob.says(QStringLiteral("packet-seen ") + packetId, 10000));
    bob.send(QStringLiteral("grab ") + packetId);
    // Ten yuan in two even shares.
    QVERIFY(bob.says(QStringLiteral("grabbed ok 500"), 10000));

    // Every line came once to each side, the own one included, with all the traffic since.
    for (Child* side : {&alice, &bob}) {
        for (const QString& text : {QStringLiteral("你好"), QStringLiteral("欢迎")}) {
            side->send(QStringLiteral("count ") + text);
            QVERIFY(side->says(QStringLiteral("counted 1"), 5000));
        }
    }

    alice.send(QStringLiteral("stop"));
    const QString summary = alice.waitFor(QStringLiteral("summary "), 15000);
    // The service's count of the session: bob's five likes and his one gift.
    QVERIFY2(summary.startsWith(QStringLiteral("summary ")) &&
                 summary.endsWith(QStringLiteral(" likes=5 gifts=1")),
             qPrintable(summary));
    QVERIFY(bob.says(QStringLiteral("end 直播已结束"), 15000));

    // Both leave and the live flag goes with them.
    for (Child* side : {&alice, &bob}) {
        side->send(QStringLiteral("leave"));
        QVERIFY(side->says(QStringLiteral("left active=0"), 15000));
    }

    // The call side has the engine back: bob's video call to alice rings, connects and carries pictures.
    bob.send(QStringLiteral("call 10001"));
    QVERIFY(alice.says(QStringLiteral("call incomingRinging"), 20000));
    alice.send(QStringLiteral("answer"));
    QVERIFY(alice.says(QStringLiteral("call inCall"), 30000));
    QVERIFY(bob.says(QStringLiteral("call inCall"), 30000));
    for (Child* side : {&alice, &bob}) {
        const QString ok =
            side->waitWhileProgressing(QStringLiteral("call-ok "), QStringLiteral("progress call "), 20000);
        QVERIFY2(ok.startsWith(QStringLiteral("call-ok ")) && ok.endsWith(QStringLiteral(" broken=0")),
                 qPrintable(ok));
    }
}

PELORA_TEST_GUILESS_MAIN(LiveRoomE2eTest)
#include "live_room_e2e_test.moc"

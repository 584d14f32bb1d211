#include "agent_child.h"
#include "main/test_registry.h"

#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/rtc_relay.h"
#include "local_service/state_store.h"

#include <QProcess>
#include <QTest>

// Two client processes in one voice room of a demo group, through the demo service's relay.
class RtcE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoClientsSeeAndHearEachOther();
    void videoCallBetweenTwoClients();
    void threeMembersInOneGroupVoiceRoom();
    void videoInvitationBesideAVoiceRoom();
    void aLiveViewerPlaysTheHostFromAnotherRoom();
};

void RtcE2eTest::twoClientsSeeAndHearEachOther() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    const QString agent = qEnvironmentVariable("PELORA_RTC_E2E_AGENT");
    QVERIFY(!agent.isEmpty());
    // Alice (10001) and bob (10002) share the demo group 20001.
    const QString room = QStringLiteral("gvoice_20001_e2e");
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    alice.startAs(agent, origin, QStringLiteral("alice"), {room, QStringLiteral("10002")});
    bob.process().start(
        agent, {origin, QStringLiteral("bob"), QStringLiteral("bob-demo-1"), room, QStringLiteral("10001")});
    QCOMPARE(alice.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));
    QCOMPARE(bob.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));

    // Each sees 100 frames coded with the other's id, capture times rising, and hears the tone; no frame
    // shown before them was anything but a whole picture.
    const QString aliceOk = alice.waitFor(QStringLiteral("ok "), 40000);
    const QString bobOk = bob.waitFor(QStringLiteral("ok "), 40000);
    QVERIFY2(aliceOk.startsWith(QStringLiteral("ok ")) && aliceOk.endsWith(QStringLiteral(" broken=0")),
             qPrintable(aliceOk));
    QVERIFY2(bobOk.startsWith(QStringLiteral("ok ")) && bobOk.endsWith(QStringLiteral(" broken=0")),
             qPrintable(bobOk));

    alice.send(QStringLiteral("screenshot rtc_e2e_alice"));
    bob.send(QStringLiteral("screenshot rtc_e2e_bob"));
    QVERIFY(alice.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));
    QVERIFY(bob.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    // Bob mutes: alice's level of his stream falls below -60 dBFS within a second.
    bob.send(QStringLiteral("mute"));
    const QString muted = bob.waitFor(QStringLiteral("muted "), 5000);
    QVERIFY2(muted.startsWith(QStringLiteral("muted ")), qPrintable(muted));
    alice.send(QStringLiteral("watch-quiet ") + muted.section(u' ', 1));
    const QString quiet = alice.waitFor(QStringLiteral("quiet "), 8000);
    QVERIFY2(quiet.startsWith(QStringLiteral("quiet ")), qPrintable(quiet));
    QVERIFY2(quiet.section(u' ', 1).toLongLong() <= 1000, qPrintable(quiet));
}

// Alice calls bob by video through the hub; bob answers; both reach the call and get each other's pictures
// and tone through the relay; bob hangs up and both are idle within a second.
void RtcE2eTest::videoCallBetweenTwoClients() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    const QString agent = qEnvironmentVariable("PELORA_CALL_E2E_AGENT");
    QVERIFY(!agent.isEmpty());
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    alice.process().start(
        agent, {origin, QStringLiteral("alice"), QStringLiteral("alice-demo-1"), QStringLiteral("10002")});
    bob.process().start(
        agent, {origin, QStringLiteral("bob"), QStringLiteral("bob-demo-1"), QStringLiteral("10001")});
    QCOMPARE(alice.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));
    QCOMPARE(bob.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));

    alice.send(QStringLiteral("call 10002 video"));
    QCOMPARE(alice.waitFor(QStringLiteral("phase outgoingRinging"), 20000),
             QStringLiteral("phase outgoingRinging"));
    QCOMPARE(bob.waitFor(QStringLiteral("phase incomingRinging"), 20000),
             QStringLiteral("phase incomingRinging"));
    alice.send(QStringLiteral("screenshot call_e2e_alice_ringing"));
    QVERIFY(alice.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));
    // Bob's own camera shows while it rings.
    QCOMPARE(bob.waitFor(QStringLiteral("preview"), 20000), QStringLiteral("preview"));
    bob.send(QStringLiteral("screenshot call_e2e_bob_ringing"));
    QVERIFY(bob.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    bob.send(QStringLiteral("accept"));
    QCOMPARE(bob.waitFor(QStringLiteral("phase inCall"), 30000), QStringLiteral("phase inCall"));
    QCOMPARE(alice.waitFor(QStringLiteral("phase inCall"), 30000), QStringLiteral("phase inCall"));
    // Each sees the other's pictures, and only whole ones from the first frame on.
    const QString aliceOk = alice.waitFor(QStringLiteral("ok "), 40000);
    const QString bobOk = bob.waitFor(QStringLiteral("ok "), 40000);
    QVERIFY2(aliceOk.startsWith(QStringLiteral("ok ")) && aliceOk.endsWith(QStringLiteral(" broken=0")),
             qPrintable(aliceOk));
    QVERIFY2(bobOk.startsWith(QStringLiteral("ok ")) && bobOk.endsWith(QStringLiteral(" broken=0")),
             qPrintable(bobOk));
    alice.send(QStringLiteral("screenshot call_e2e_alice_in_call"));
    QVERIFY(alice.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));
    bob.send(QStringLiteral("screenshot call_e2e_bob_in_call"));
    QVERIFY(bob.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    bob.send(QStringLiteral("hangup"));
    const QString hungUp = bob.waitFor(QStringLiteral("hangup "), 5000);
    QVERIFY2(hungUp.startsWith(QStringLiteral("hangup ")), qPrintable(hungUp));
    const qint64 at = hungUp.section(u' ', 1).toLongLong();
    const QString bobIdle = bob.waitFor(QStringLiteral("idle "), 5000);
    const QString aliceIdle = alice.waitFor(QStringLiteral("idle "), 5000);
    QVERIFY2(bobIdle.startsWith(QStringLiteral("idle ")), qPrintable(bobIdle));
    QVERIFY2(aliceIdle.startsWith(QStringLiteral("idle ")), qPrintable(aliceIdle));
    QVERIFY2(bobIdle.section(u' ', 1).toLongLong() - at <= 1000, qPrintable(bobIdle));
    QVERIFY2(aliceIdle.section(u' ', 1).toLongLong() - at <= 1000, qPrintable(aliceIdle));
}

// Alice starts the demo group's voice room, bob and carol join from the banner; each hears the other two;
// bob mutes and alice hears him fall silent within a second; carol leaves and every grid shows two; alice
// ends the room and all are idle with the banner gone.
void RtcE2eTest::threeMembersInOneGroupVoiceRoom() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    const QString agent = qEnvironmentVariable("PELORA_GROUP_VOICE_E2E_AGENT");
    QVERIFY(!agent.isEmpty());
    const QString group = QStringLiteral("20001");
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    Child carol(QStringLiteral("carol"));
    alice.startAs(agent, origin, QStringLiteral("alice"), {group});
    bob.startAs(agent, origin, QStringLiteral("bob"), {group});
    carol.startAs(agent, origin, QStringLiteral("carol"), {group});
    Child* members[] = {&alice, &bob, &carol};
    for (Child* member : members) {
        QCOMPARE(member->waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));
    }

    alice.send(QStringLiteral("start"));
    QCOMPARE(alice.waitFor(QStringLiteral("phase"), 30000), QStringLiteral("phase inRoom"));
    for (Child* member : {&bob, &carol}) {
        const QString banner = member->waitFor(QStringLiteral("banner "), 20000);
        QVERIFY2(banner.startsWith(QStringLiteral("banner ")) && banner != u"banner none", qPrintable(banner));
        member->send(QStringLiteral("join"));
        QCOMPARE(member->waitFor(QStringLiteral("phase"), 30000), QStringLiteral("phase inRoom"));
    }
    for (Child* member : members) {
        const QString ok = member->waitFor(QStringLiteral("ok streams=2"), 40000);
        QVERIFY2(ok.startsWith(QStringLiteral("ok streams=2")), qPrintable(ok));
    }
    for (Child* member : members) {
        QCOMPARE(member->waitFor(QStringLiteral("grid 3"), 10000), QStringLiteral("grid 3"));
    }
    alice.send(QStringLiteral("screenshot group_voice_e2e_alice"));
    QVERIFY(alice.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    bob.send(QStringLiteral("mute"));
    const QString muted = bob.waitFor(QStringLiteral("muted "), 5000);
    QVERIFY2(muted.startsWith(QStringLiteral("muted ")), qPrintable(muted));
    alice.send(QStringLiteral("watch-quiet ") + muted.section(u' ', 1) + QStringLiteral(" 10002"));
    const QString quiet = alice.waitFor(QStringLiteral("quiet "), 8000);
    QVERIFY2(quiet.startsWith(QStringLiteral("quiet ")), qPrintable(quiet));
    QVERIFY2(quiet.section(u' ', 1).toLongLong() <= 1000, qPrintable(quiet));

    carol.send(QStringLiteral("leave"));
    QCOMPARE(carol.waitFor(QStringLiteral("phase"), 10000), QStringLiteral("phase idle"));
    for (Child* member : {&alice, &bob}) {
        QCOMPARE(member->waitFor(QStringLiteral("grid 2"), 10000), QStringLiteral("grid 2"));
    }

    alice.send(QStringLiteral("end"));
    for (Child* member : {&alice, &bob}) {
        QCOMPARE(member->waitFor(QStringLiteral("phase"), 10000), QStringLiteral("phase idle"));
    }
    for (Child* member : members) {
        QCOMPARE(member->waitFor(QStringLiteral("banner none"), 10000), QStringLiteral("banner none"));
    }
}

// Alice and bob share the demo group's voice room; carol calls alice by video and cancels while it rings.
// Alice's ringing preview never reaches the room and the end of the call leaves her in it: bob hears her
// tone all along and decodes no video from her.
void RtcE2eTest::videoInvitationBesideAVoiceRoom() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    const QString voiceAgent = qEnvironmentVariable("PELORA_GROUP_VOICE_E2E_AGENT");
    const QString callAgent = qEnvironmentVariable("PELORA_CALL_E2E_AGENT");
    QVERIFY(!voiceAgent.isEmpty() && !callAgent.isEmpty());
    const QString group = QStringLiteral("20001");
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    Child carol(QStringLiteral("carol"));
    alice.process().start(voiceAgent,
                          {origin, QStringLiteral("alice"), QStringLiteral("alice-demo-1"), group});
    bob.process().start(voiceAgent, {origin, QStringLiteral("bob"), QStringLiteral("bob-demo-1"), group});
    carol.process().start(callAgent, {origin, QStringLiteral("carol"), QStringLiteral("carol-demo-1"),
                                      QStringLiteral("10001")});
    for (Child* member : {&alice, &bob, &carol}) {
        QCOMPARE(member->waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));
    }

    alice.send(QStringLiteral("start"));
    QCOMPARE(alice.waitFor(QStringLiteral("phase"), 30000), QStringLiteral("phase inRoom"));
    const QString banner = bob.waitFor(QStringLiteral("banner "), 20000);
    QVERIFY2(banner.startsWith(QStringLiteral("banner ")) && banner != u"banner none", qPrintable(banner));
    bob.send(QStringLiteral("join"));
    QCOMPARE(bob.waitFor(QStringLiteral("phase"), 30000), QStringLiteral("phase inRoom"));
    const QString hears = bob.waitFor(QStringLiteral("ok streams=1"), 40000);
    QVERIFY2(hears.startsWith(QStringLiteral("ok streams=1")), qPrintable(hears));

    carol.send(QStringLiteral("call 10001 video"));
    QCOMPARE(carol.waitFor(QStringLiteral("phase outgoingRinging"), 20000),
             QStringLiteral("phase outgoingRinging"));
    QCOMPARE(alice.waitFor(QStringLiteral("call incomingRinging"), 20000),
             QStringLiteral("call incomingRinging"));
    // Alice's own camera shows while it rings; bob, in the room, gets her sound and no picture.
    QCOMPARE(alice.waitFor(QStringLiteral("call-preview"), 20000), QStringLiteral("call-preview"));
    bob.send(QStringLiteral("watch-stream 10001"));
    const QString ringing = bob.waitFor(QStringLiteral("stream "), 5000);
    QVERIFY2(ringing.startsWith(QStringLiteral("stream ")) && ringing.contains(QStringLiteral(" frames=0 ")),
             qPrintable(ringing));

    carol.send(QStringLiteral("cancel"));
    QVERIFY(carol.waitFor(QStringLiteral("idle "), 10000).startsWith(QStringLiteral("idle ")));
    QCOMPARE(alice.waitFor(QStringLiteral("call idle"), 10000), QStringLiteral("call idle"));
    alice.send(QStringLiteral("state"));
    const QString state = alice.waitFor(QStringLiteral("state "), 5000);
    QVERIFY2(state.startsWith(QStringLiteral("state inRoom room=gvoice_20001_")) &&
                 state.endsWith(QStringLiteral(" preview=0")),
             qPrintable(state));

    // A second after the end: her sound still comes (50 packets a second) and is loud; still no picture.
    bob.send(QStringLiteral("watch-stream 10001"));
    const QString after = bob.waitFor(QStringLiteral("stream "), 5000);
    QVERIFY2(after.startsWith(QStringLiteral("stream ")), qPrintable(after));
    QVERIFY2(after.section(u' ', 1, 1).section(u'=', 1).toInt() >= 25, qPrintable(after));
    QCOMPARE(after.section(u' ', 2, 2), QStringLiteral("frames=0"));
    QVERIFY2(after.section(u' ', 3, 3).section(u'=', 1).toDouble() > -30, qPrintable(after));
}

// Alice publishes in her live room at 540P, 20 fps with the default beauty; bob, in another room, plays her
// stream by id through the stream view manager. The service runs in this process, so the test can turn the
// relay's low-latency refusal on.
void RtcE2eTest::aLiveViewerPlaysTheHostFromAnotherRoom() {
    localsvc::LocalService service(localsvc::StateStore::demo());
    service.live().seedDemo();
    QVERIFY(service.listen(0));
    const QString origin = service.origin();
    const QString agent = qEnvironmentVariable("PELORA_LIVE_E2E_AGENT");
    QVERIFY(!agent.isEmpty());
    const QString stream = QStringLiteral("live_1024_10001");

    Child alice(QStringLiteral("alice"));
    alice.startAs(agent, origin, QStringLiteral("alice"),
                  {QStringLiteral("host"), QStringLiteral("live_1024"), stream, QStringLiteral("10001")});
    QCOMPARE(alice.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));
    Child bob(QStringLiteral("bob"));
    bob.startAs(agent, origin, QStringLiteral("bob"),
                {QStringLiteral("viewer"), QStringLiteral("live_2048"), stream, QStringLiteral("10001")});
    QCOMPARE(bob.waitFor(QStringLiteral("ready"), 30000), QStringLiteral("ready"));

    // Frames with alice's code and rising capture times, at the configured portrait size, waited for while
    // they keep coming.
    const QString ok =
        bob.waitWhileProgressing(QStringLiteral("ok "), QStringLiteral("progress frames "), 20000);
    QVERIFY2(ok.startsWith(QStringLiteral("ok ")), qPrintable(ok));
    QVERIFY2(ok.section(u' ', 1, 1).section(u'=', 1).toInt() >= 100, qPrintable(ok));
    QCOMPARE(ok.section(u' ', 2, 2), QStringLiteral("size=540x960"));
    alice.send(QStringLiteral("screenshot live_e2e_host_preview_beauty"));
    QVERIFY(alice.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));
    bob.send(QStringLiteral("screenshot live_e2e_viewer_camera1"));
    QVERIFY(bob.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    // The second camera's pattern reaches bob within 2 s.
    alice.send(QStringLiteral("camera2"));
    bob.send(QStringLiteral("watch-pattern"));
    const QString pattern = bob.waitFor(QStringLiteral("pattern "), 8000);
    QVERIFY2(pattern.startsWith(QStringLiteral("pattern ")), qPrintable(pattern));
    QVERIFY2(pattern.section(u' ', 1).toInt() <= 2000, qPrintable(pattern));
    bob.send(QStringLiteral("screenshot live_e2e_viewer_camera2"));
    QVERIFY(bob.waitFor(QStringLiteral("shot"), 5000).startsWith(QStringLiteral("shot")));

    // Camera off and microphone muted: bob hears both closed.
    alice.send(QStringLiteral("camera-off"));
    alice.send(QStringLiteral("mute"));
    QCOMPARE(bob.waitFor(QStringLiteral("camera closed"), 10000), QStringLiteral("camera closed"));
    QCOMPARE(bob.waitFor(QStringLiteral("mic closed"), 10000), QStringLiteral("mic closed"));

    // The relay refuses low-latency plays of the stream: bob's new play ends in no play with its code.
    service.rtcRelay().refuseLowLatencyPlays(stream, 1004025);
    bob.send(QStringLiteral("low-latency"));
    QCOMPARE(bob.waitFor(QStringLiteral("player noplay 1004025"), 10000),
             QStringLiteral("player noplay 1004025"));
}

PELORA_TEST_GUILESS_MAIN(RtcE2eTest)
#include "rtc_e2e_test.moc"

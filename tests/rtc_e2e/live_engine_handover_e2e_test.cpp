#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// The one engine of a client process handed between live rooms and calls, one after another in the same run:
// alice (10001) and bob (10002) as two client processes against the demo service, media through its relay.
class LiveEngineHandoverE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondGoLiveReachesTheViewer();
    void secondGoLiveFromTheHostPage();
    void liveAfterAVoiceCallShowsTheCamera();
    void callAfterHostingPublishesTheCallFormat();
};

namespace {

// Both agents, alice first, each checking the other's pictures; true once both said they are ready.
bool startHandoverAgents(Child& alice, Child& bob, const QString& origin) {
    const QString agent = qEnvironmentVariable("PELORA_LIVE_HANDOVER_E2E_AGENT");
    if (agent.isEmpty()) {
        qWarning() << "PELORA_LIVE_HANDOVER_E2E_AGENT is not set";
        return false;
    }
    alice.startAs(agent, origin, QStringLiteral("alice"), {QStringLiteral("10002")});
    bob.startAs(agent, origin, QStringLiteral("bob"), {QStringLiteral("10001")});
    return alice.says(QStringLiteral("ready"), 30000) && bob.says(QStringLiteral("ready"), 30000);
}

// Alice goes live in her demo room (1024) and bob watches it until her pictures play in his canvas. The
// first failing step, or empty.
QString goLiveAndWatch(Child& alice, Child& bob, const QString& title) {
    alice.send(QStringLiteral("golive ") + title);
    if (!alice.says(QStringLiteral("phase living"), 30000)) {
        return QStringLiteral("alice is not living");
    }
    bob.send(QStringLiteral("watch 1024"));
    if (!bob.says(QStringLiteral("phase living"), 30000)) {
        return QStringLiteral("bob's room is not living");
    }
    const QString frames = bob.waitFor(QStringLiteral("frames "), 40000);
    if (!frames.startsWith(QStringLiteral("frames "))) {
        return QStringLiteral("no pictures of alice: ") + frames;
    }
    return {};
}

// Both close their rooms, alice stopping hers; empty once both have left.
QString endBoth(Child& alice, Child& bob) {
    for (Child* side : {&alice, &bob}) {
        side->send(QStringLiteral("end"));
        if (!side->says(QStringLiteral("left active=0"), 20000)) {
            return QStringLiteral("a room did not leave");
        }
    }
    return {};
}

// Bob calls alice (`media`: audio or video) and she answers; empty once both are in the call.
QString callAndAnswer(Child& alice, Child& bob, const QString& media) {
    bob.send(QStringLiteral("call 10001 ") + media);
    if (!alice.says(QStringLiteral("call incomingRinging"), 20000)) {
        return QStringLiteral("alice's phone did not ring");
    }
    alice.send(QStringLiteral("answer"));
    if (!alice.says(QStringLiteral("call inCall"), 30000) ||
        !bob.says(QStringLiteral("call inCall"), 30000)) {
        return QStringLiteral("the call did not connect");
    }
    return {};
}

} // namespace

// Alice goes live, ends, and goes live again in the same run: bob sees her pictures both times, each time
// through a new room of his own.
void LiveEngineHandoverE2eTest::secondGoLiveReachesTheViewer() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startHandoverAgents(alice, bob, origin));

    QString failed = goLiveAndWatch(alice, bob, QStringLiteral("第一场"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(endBoth(alice, bob).isEmpty());

    // Bob waits in her room this time; her stream comes to him as she goes live.
    bob.send(QStringLiteral("watch 1024"));
    QVERIFY(bob.says(QStringLiteral("phase waiting"), 30000));
    alice.send(QStringLiteral("golive 第二场"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));
    QVERIFY(bob.says(QStringLiteral("phase living"), 30000));
    const QString frames = bob.waitFor(QStringLiteral("frames "), 40000);
    QVERIFY2(frames.startsWith(QStringLiteral("frames ")), qPrintable(frames));
    QVERIFY(endBoth(alice, bob).isEmpty());

    failed = goLiveAndWatch(alice, bob, QStringLiteral("第三场"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    // Alice goes live again at once, while her last room is still being left.
    alice.send(QStringLiteral("end"));
    bob.send(QStringLiteral("end"));
    QVERIFY(bob.says(QStringLiteral("left active=0"), 20000));
    failed = goLiveAndWatch(alice, bob, QStringLiteral("第四场"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

// The same through the live room pages: alice's host page goes live, stops and closes, and a new host page
// goes live again; a fresh viewer process each time shows her pictures inside its page.
void LiveEngineHandoverE2eTest::secondGoLiveFromTheHostPage() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    Child alice(QStringLiteral("alice"));
    Child firstBob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, firstBob, origin, QStringLiteral("page"), QStringLiteral("page")));
    QVERIFY(openLivePages(alice, firstBob, QStringLiteral("第一场")));
    const QString first = firstBob.waitWhileProgressing(QStringLiteral("page-frames "),
                                                        QStringLiteral("progress page-frames "), 30000);
    QVERIFY2(first.startsWith(QStringLiteral("page-frames ")), qPrintable(first));

    alice.send(QStringLiteral("stop"));
    QVERIFY(alice.says(QStringLiteral("phase ended"), 15000));
    alice.send(QStringLiteral("close"));
    QVERIFY(alice.says(QStringLiteral("left active=0"), 20000));
    firstBob.send(QStringLiteral("quit"));

    Child bob(QStringLiteral("bob"));
    bob.startAs(qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT"), origin, QStringLiteral("bob"),
                {QStringLiteral("page"), QStringLiteral("10001")});
    QVERIFY(bob.says(QStringLiteral("ready"), 30000));
    QVERIFY(openLivePages(alice, bob, QStringLiteral("第二场")));
    const QString second = bob.waitWhileProgressing(QStringLiteral("page-frames "),
                                                    QStringLiteral("progress page-frames "), 30000);
    QVERIFY2(second.startsWith(QStringLiteral("page-frames ")), qPrintable(second));
}

// A voice call switches alice's camera off and keeps video out of what she publishes; her next live shows her
// camera to bob all the same.
void LiveEngineHandoverE2eTest::liveAfterAVoiceCallShowsTheCamera() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startHandoverAgents(alice, bob, origin));

    const QString called = callAndAnswer(alice, bob, QStringLiteral("audio"));
    QVERIFY2(called.isEmpty(), qPrintable(called));
    bob.send(QStringLiteral("hangup"));
    QVERIFY(alice.says(QStringLiteral("call idle"), 20000));
    QVERIFY(bob.says(QStringLiteral("call idle"), 20000));

    const QString failed = goLiveAndWatch(alice, bob, QStringLiteral("通话之后"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Nothing told bob her camera was closed on the way.
    for (const QString& line : bob.takeAll()) {
        QVERIFY2(line != u"camera-off", "bob's seat of alice showed her camera closed");
    }
}

// After alice hosted a room (720P at 1500 kbps, the room's audio preset), a video call with bob publishes in
// the call's own format again; bob sees her pictures at the call's size.
void LiveEngineHandoverE2eTest::callAfterHostingPublishesTheCallFormat() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startHandoverAgents(alice, bob, origin));

    // The format a first call publishes in.
    QString called = callAndAnswer(alice, bob, QStringLiteral("video"));
    QVERIFY2(called.isEmpty(), qPrintable(called));
    alice.send(QStringLiteral("format"));
    const QString callFormat = alice.waitFor(QStringLiteral("format "), 5000);
    QCOMPARE(callFormat, QStringLiteral("format video=640x360@15/1000 audio=32/1"));
    const QString firstFrames = bob.waitFor(QStringLiteral("call-frames "), 40000);
    QVERIFY2(firstFrames.endsWith(QStringLiteral(" 640x360")), qPrintable(firstFrames));
    bob.send(QStringLiteral("hangup"));
    QVERIFY(alice.says(QStringLiteral("call idle"), 20000));
    QVERIFY(bob.says(QStringLiteral("call idle"), 20000));

    alice.send(QStringLiteral("golive 先直播"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));
    alice.send(QStringLiteral("format"));
    const QString liveFormat = alice.waitFor(QStringLiteral("format "), 5000);
    QVERIFY2(liveFormat.startsWith(QStringLiteral("format video=720x1280@")), qPrintable(liveFormat));
    alice.send(QStringLiteral("end"));
    QVERIFY(alice.says(QStringLiteral("left active=0"), 20000));

    called = callAndAnswer(alice, bob, QStringLiteral("video"));
    QVERIFY2(called.isEmpty(), qPrintable(called));
    alice.send(QStringLiteral("format"));
    QCOMPARE(alice.waitFor(QStringLiteral("format "), 5000), callFormat);
    const QString frames = bob.waitFor(QStringLiteral("call-frames "), 40000);
    QVERIFY2(frames.startsWith(QStringLiteral("call-frames ")) && frames.endsWith(QStringLiteral(" 640x360")),
             qPrintable(frames));
}

PELORA_TEST_GUILESS_MAIN(LiveEngineHandoverE2eTest)
#include "live_engine_handover_e2e_test.moc"

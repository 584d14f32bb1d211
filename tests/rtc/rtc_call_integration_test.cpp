/*
 * Plays a call between two clients on one loopback network: one goes through the engine service
 * with tokens fetched from the local service, the other is a bare engine given tokens straight
 * from the token desk. The network asks that same desk about each login, so a room opens only to a
 * token the desk accepts for that app, room and user. Each test builds its own rig and starts it
 * first. Time is a manual clock moved by the test, so token lifetimes and camera frames follow the
 * steps of the test.
 */
#include "main/test_registry.h"
#include "rtc_rig.h"

#include "call/rtc_token_api.h"
#include "local_service/call_registry.h"
#include "local_service/rtc_token_desk.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "repositories/rtc_token_repository.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"
#include "support/test_screenshot.h"

#include <QHBoxLayout>
#include <QTest>

namespace {

using Json = nlohmann::ordered_json;
using localsvc::RtcTokenDesk;

constexpr qint64 kCallStartMs = 1'700'000'000'000;
const QString kCallId = QStringLiteral("1_7_9");
const QString kRoom = QStringLiteral("call_1_7_9");

// Ann's client (the engine service, tokens over REST from the local service) and ben's bare loopback engine
// on the same network, whose rooms take only tokens the local service signed.
class CallRig {
public:
    // Cid takes no part in the call; he is seeded so that a token for the right room but the wrong
    // user can be issued.
    CallRig()
        : fixture(testkit::usersSeed({{testkit::kAnn, QStringLiteral("ann")},
                                      {testkit::kBen, QStringLiteral("ben")},
                                      {testkit::kCid, QStringLiteral("cid")}}),
                  testkit::LocalServiceFixture::Options{kCallStartMs, true}) {}

    // Has to succeed before the rest of the rig is used. On false neither the token check nor the
    // call is set up, so tests wrap it in QVERIFY. Ann is signed in here because annSession asks
    // for its token as her.
    bool start() {
        if (!fixture.start() || !fixture.signIn(QStringLiteral("ann"))) {
            return false;
        }
        RtcTokenDesk* tokens = &desk();
        rtc.network.setTokenCheck(
            [tokens](qint64 appId, const QString& room, const QString& user, const QString& token) {
                // The network passes app, room, user, token, while the desk wants the token first.
                // Its answer becomes the login's error code, with 0 meaning accepted.
                return tokens->check(token, appId, room, user);
            });
        fixture.service().calls().registerCall(kCallId, testkit::kAnn, testkit::kBen);
        return true;
    }

    RtcTokenDesk& desk() { return fixture.service().rtcTokens(); }
    ManualClock& clock() { return fixture.clock(); }
    int requests() { return fixture.count(QString::fromLatin1(RtcTokenRepository::tokenPath)); }

    // Ann's session for the call room, with a token the service issued her.
    CallSession annSession(CallMediaType type) {
        // App and user id come from the answer, not from constants, so the login uses the values
        // the token was issued for.
        const RtcTokenResult token = runTask(RtcTokenApi::issueToken(kRoom));
        return CallSession{kCallId, kRoom, token.appId, token.userId, token.token, type};
    }

    // Uses the lifetime the desk has at this moment, so setExpireIn has to come first. An empty
    // room goes through as it is, which gives the room-less token.
    QString tokenFor(qint64 userId, const QString& room) {
        return QString::fromStdString(desk().issue(userId, room)["token"].get<std::string>());
    }

    // Ben's engine, logged into `room` with `token`; the login's error code.
    int benJoins(LoopbackRtcEngine& ben, const QString& room, const QString& token) {
        // The user is 9 whatever the token says; that mismatch is what gets cid's token refused.
        return runTask(ben.loginRoom(room, RtcUser{QStringLiteral("9"), QStringLiteral("9")},
                                     RtcRoomConfig{0, true, token}))
            .errorCode;
    }

    // Declared before rtc and so destroyed after it: the network's token check holds a bare
    // pointer to the desk inside this fixture.
    testkit::LocalServiceFixture fixture;
    RtcRig rtc;
};

} // namespace

class RtcCallIntegrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoClientsShareACallRoom();
    void roomsRefuseTokensNotTheirs_data();
    void roomsRefuseTokensNotTheirs();
    void tokenWillExpireRenewsThroughTheEngine();
    void reconnectingRenewsOnlyAStaleToken();
};

void RtcCallIntegrationTest::twoClientsShareACallRoom() {
    CallRig rig;
    QVERIFY(rig.start());
    RtcEngineService& ann = rig.rtc.service();
    std::unique_ptr<LoopbackRtcEngine> ben = rig.rtc.peer(rig.desk().appId());
    // Users and streams go into one list, as "+7" or "-s_7_1_7_9"; the s_ prefix keeps them apart.
    // The handlers are set before ben logs in, so news of who is already in the room is caught.
    QStringList benHeard;
    ben->setRoomUserUpdateHandler([&](const QString&, RtcUpdateType type, const std::vector<RtcUser>& users) {
        for (const RtcUser& u : users) {
            benHeard.append((type == RtcUpdateType::Add ? QStringLiteral("+") : QStringLiteral("-")) +
                            u.userId);
        }
    });
    ben->setRoomStreamUpdateHandler(
        [&](const QString&, RtcUpdateType type, const std::vector<RtcStream>& streams, const QString&) {
            for (const RtcStream& s : streams) {
                benHeard.append((type == RtcUpdateType::Add ? QStringLiteral("+") : QStringLiteral("-")) +
                                s.streamId);
            }
        });
    // As the call does: every stream added is played into the remote canvas, not awaited.
    QStringList added;
    std::vector<TaskProbe<void>> plays;
    QObject listening; // the connection ends with the test
    connect(ann.onRemoteStreamAdded(), &RtcStreamEvents::added, &listening, [&](const QString& id) {
        added.append(id);
        plays.emplace_back(ann.startPlaying(id));
    });

    const CallSession session = rig.annSession(CallMediaType::video);
    // Fetching the token also recorded its expiry for the room. The clock has not been moved
    // since, so one hour, 3,600,000 ms, can be compared exactly.
    QCOMPARE(RtcTokenRenewer::expiryOf(kRoom), std::optional<qint64>(rig.clock().nowMs() + 3600 * 1000));
    TaskProbe<void> login(ann.loginAndPublish(session));
    QVERIFY(settle(rig.clock(), [&] { return login.isDone(); }));
    QVERIFY2(!login.failed(), qPrintable(login.errorText()));

    QCOMPARE(rig.benJoins(*ben, kRoom, rig.tokenFor(testkit::kBen, kRoom)), 0);
    runTask(ben->startPublishingStream(QStringLiteral("s_9_") + kCallId));
    QVERIFY(settle(rig.clock(), [&] { return ann.remoteViewId().has_value(); }));
    QCOMPARE(added, QStringList({QStringLiteral("s_9_1_7_9")}));
    QVERIFY(settle(rig.clock(), [&] { return plays.front().isDone(); }));
    QVERIFY(!plays.front().failed());
    QCOMPARE(ann.remotePeerCount(), 1);
    QVERIFY(settle(rig.clock(), [&] { return benHeard.contains(QStringLiteral("+s_7_1_7_9")); }));
    QVERIFY(benHeard.contains(QStringLiteral("+7")));

    // Ann's remote canvas shows ben's camera, and it keeps moving.
    auto* remote = qobject_cast<RtcCanvasView*>(ann.remoteView());
    QVERIFY(remote);
    QVERIFY(settle(rig.clock(), [&] { return remote->frameCount() > 0; }));
    const std::optional<SyntheticFramePainter::Code> first = SyntheticFramePainter::read(remote->frame());
    QVERIFY(first);
    // The hash of "9" proves the picture is ben's; ann's own camera would carry the hash of "7".
    QCOMPARE(first->publisherHash, SyntheticFramePainter::publisherHash(QStringLiteral("9")));
    rig.clock().advance(LoopbackRtcNetwork::frameIntervalMs);
    const std::optional<SyntheticFramePainter::Code> later = SyntheticFramePainter::read(remote->frame());
    // captureLow is the low 32 bits of the capture time in milliseconds, so "greater" holds
    // between neighbouring frames except at a wrap, once in about 49.7 days.
    QVERIFY(later && later->captureLow > first->captureLow);

    auto* local = qobject_cast<RtcCanvasView*>(ann.localView());
    QVERIFY(local);
    QWidget callWindow;
    callWindow.resize(640, 360);
    auto* layout = new QHBoxLayout(&callWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(remote, 3);
    layout->addWidget(local, 1);
    callWindow.show();
    saveTestScreenshot(callWindow.grab(), QStringLiteral("rtc_call_remote_and_preview"));
    // The layout made the window the parent of both views. They are detached before hangup
    // releases them; otherwise the window would delete them as its children when it leaves scope.
    remote->setParent(nullptr);
    local->setParent(nullptr);

    runTask(ann.hangup());
    QVERIFY(!ann.currentRoomId());
    QVERIFY(!ann.remoteView() && !ann.localView());
    QVERIFY(!RtcTokenRenewer::expiryOf(kRoom));
    QVERIFY(settle(rig.clock(), [&] { return benHeard.contains(QStringLiteral("-7")); }));
    QVERIFY(benHeard.contains(QStringLiteral("-s_7_1_7_9")));
    QCOMPARE(rig.rtc.network.usersIn(kRoom), QStringList({QStringLiteral("9")}));
}

void RtcCallIntegrationTest::roomsRefuseTokensNotTheirs_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("another room's token") << "otherRoom" << RtcTokenDesk::otherRoom;
    QTest::newRow("another user's token") << "otherUser" << RtcTokenDesk::otherUser;
    // Expects otherRoom as well: a token that names no room does not open every room.
    QTest::newRow("room-less token") << "roomless" << RtcTokenDesk::otherRoom;
    QTest::newRow("expired token") << "expired" << RtcTokenDesk::expired;
    QTest::newRow("altered token") << "altered" << RtcTokenDesk::badSignature;
    // The engine's app id is one higher than the token's, and the desk reports this as a bad
    // signature.
    QTest::newRow("another app") << "otherApp" << RtcTokenDesk::badSignature;
    // The control row: same set-up with an untouched token, so the refusals above come from the
    // changes alone.
    QTest::newRow("own token") << "own" << 0;
}

void RtcCallIntegrationTest::roomsRefuseTokensNotTheirs() {
    QFETCH(QString, kind);
    QFETCH(int, code);
    CallRig rig;
    QVERIFY(rig.start());
    rig.desk().setExpireIn(120);
    qint64 appId = rig.desk().appId();
    QString token = rig.tokenFor(testkit::kBen, kRoom);
    if (kind == u"otherRoom") {
        token = rig.tokenFor(testkit::kBen, QStringLiteral("call_2_7_9"));
    } else if (kind == u"otherUser") {
        token = rig.tokenFor(testkit::kCid, kRoom);
    } else if (kind == u"roomless") {
        token = rig.tokenFor(testkit::kBen, QString());
    } else if (kind == u"expired") {
        // Exactly the lifetime, 120,000 ms: a token is refused from the very moment it expires,
        // not one tick later.
        rig.clock().advance(120 * 1000);
    } else if (kind == u"altered") {
        // Writes A, or B where A already stands, so the token always changes while its length
        // stays the same.
        token[token.size() - 2] = token[token.size() - 2] == u'A' ? u'B' : u'A';
    } else if (kind == u"otherApp") {
        appId += 1;
    }
    std::unique_ptr<LoopbackRtcEngine> ben = rig.rtc.peer(appId);
    QCOMPARE(rig.benJoins(*ben, kRoom, token), code);
    QCOMPARE(ben->roomId().has_value(), code == 0);
    QCOMPARE(rig.rtc.network.usersIn(kRoom).size(), code == 0 ? 1 : 0);
}

void RtcCallIntegrationTest::tokenWillExpireRenewsThroughTheEngine() {
    CallRig rig;
    QVERIFY(rig.start());
    LogCapture log;
    rig.desk().setExpireIn(3600);
    TaskProbe<void> login(rig.rtc.service().loginAndPublish(rig.annSession(CallMediaType::audio)));
    QVERIFY(settle(rig.clock(), [&] { return login.isDone(); }));
    QVERIFY2(!login.failed(), qPrintable(login.errorText()));
    const int before = rig.requests();
    rig.rtc.serviceEngine->clearCalls();
    // Not stale, yet the engine's warning renews.
    rig.rtc.serviceEngine->tokenWillExpire(30);
    QVERIFY(pumpUntil(
        [&] { return log.contains(QStringLiteral("[Rtc] token renewed key=call_1_7_9 attempt=1")); }));
    QVERIFY(log.contains(QStringLiteral("[Rtc] token will expire room=call_1_7_9 remain=30s")));
    QCOMPARE(rig.requests(), before + 1);
    // The whole list is compared: one renewal, and no second login or other engine call.
    QCOMPARE(rig.rtc.serviceEngine->calls(), QStringList({QStringLiteral("renewToken(call_1_7_9)")}));
    // The renewer keeps its state by room name, outside the rig. Hangup clears it, so the next
    // test with the same room starts fresh.
    runTask(rig.rtc.service().hangup());
}

void RtcCallIntegrationTest::reconnectingRenewsOnlyAStaleToken() {
    CallRig rig;
    QVERIFY(rig.start());
    LogCapture log;
    rig.desk().setExpireIn(120);
    TaskProbe<void> login(rig.rtc.service().loginAndPublish(rig.annSession(CallMediaType::audio)));
    QVERIFY(settle(rig.clock(), [&] { return login.isDone(); }));
    const int before = rig.requests();
    LoopbackRtcEngine* engine = rig.rtc.serviceEngine;
    engine->clearCalls();

    // Two minutes left: reconnecting asks for nothing.
    engine->interrupt();
    drainEvents();
    QVERIFY(!RtcTokenRenewer::isRunning(kRoom));
    engine->restore(true);
    drainEvents();
    QCOMPARE(rig.requests(), before);

    // 59 s left: the same drop renews the token.
    rig.clock().advance(61 * 1000);
    // No restore follows: the drop itself has to start the renewal, not the return of the
    // connection.
    engine->interrupt();
    // The renewal may already have ended here on a fast machine: its log line and request show it ran.
    QVERIFY(pumpUntil(
        [&] { return log.contains(QStringLiteral("[Rtc] token renewed key=call_1_7_9 attempt=1")); }));
    QCOMPARE(rig.requests(), before + 1);
    QCOMPARE(engine->calls(), QStringList({QStringLiteral("renewToken(call_1_7_9)")}));
    QVERIFY(!RtcTokenRenewer::isStale(kRoom));
    runTask(rig.rtc.service().hangup());
}

PELORA_TEST_MAIN(RtcCallIntegrationTest)
#include "rtc_call_integration_test.moc"

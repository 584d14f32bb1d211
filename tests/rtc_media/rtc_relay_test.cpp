#include "main/test_registry.h"
#include "rtc_media_rig.h"

#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "call/rtc_token_renewer.h"
#include "local_service/local_service.h"
#include "local_service/rtc_relay.h"
#include "local_service/call_registry.h"
#include "local_service/rtc_token_desk.h"
#include "platform/rtc/gst_rtc_library.h"
#include "support/local_service_fixture.h"

#include <QDir>
#include <QTest>
#include <QWebSocket>

namespace {

using Json = nlohmann::ordered_json;
using localsvc::RtcRelay;
using localsvc::RtcTokenDesk;

const QString kRoom = QStringLiteral("gvoice_20001_1");
const QString kAnnId = QString::number(testkit::kAnn);
const QString kBenId = QString::number(testkit::kBen);
const QString kCidId = QString::number(testkit::kCid);

QString annStream() {
    return QStringLiteral("s_") + kAnnId + QStringLiteral("_1");
}

class RelayRig {
public:
    RelayRig()
        : fixture(testkit::usersSeed({{testkit::kAnn, QStringLiteral("ann")},
                                      {testkit::kBen, QStringLiteral("ben")},
                                      {testkit::kCid, QStringLiteral("cid")}})) {}

    bool start() { return fixture.start(); }
    RtcTokenDesk& desk() { return fixture.service().rtcTokens(); }
    RtcRelay& relay() { return fixture.service().rtcRelay(); }
    qint64 appId() { return desk().appId(); }

    QString token(qint64 userId, const QString& room) {
        return QString::fromStdString(desk().issue(userId, room)["token"].get<std::string>());
    }

    // A client logged into `room` as `userId`; null when it could not log in.
    std::unique_ptr<RtcMediaClient> joined(qint64 userId, const QString& room) {
        auto client = RtcMediaClient::create(appId());
        if (!client || client->login(room, QString::number(userId), token(userId, room)) != 0) {
            return nullptr;
        }
        return client;
    }

    testkit::LocalServiceFixture fixture;
};

// Frames whose code names `publisher` keep arriving in `view` with rising capture times.
bool framesFlowFrom(RtcCanvasView* view, const QString& publisher, int frames) {
    const quint32 hash = SyntheticFramePainter::publisherHash(publisher);
    const int start = view->frameCount();
    std::optional<quint32> last;
    int rising = 0;
    const bool flowed = QTest::qWaitFor(
        [&] {
            const std::optional<SyntheticFramePainter::Code> code = codeShown(view);
            if (code && code->publisherHash == hash && (!last || code->captureLow > *last)) {
                last = code->captureLow;
                ++rising;
            }
            return rising >= frames && view->frameCount() - start >= frames;
        },
        15000);
    return flowed;
}

// A canvas that judges every frame it is given, not only the latest one a test happens to look at.
class JudgingCanvasView : public RtcCanvasView {
public:
    explicit JudgingCanvasView(QString publisher)
        : m_publisher(std::move(publisher)) {}

    void presentFrame(const QImage& frame) override {
        RtcCanvasView::presentFrame(frame);
        if (SyntheticFramePainter::isWhole(frame, m_publisher)) {
            ++whole;
        } else if (firstBroken.isNull()) {
            firstBroken = frame;
            brokenAt = frameCount();
        }
    }

    int whole = 0;
    QImage firstBroken; // kept to be looked at when the test fails
    int brokenAt = 0;

private:
    QString m_publisher;
};

// Plays `streamId` into `view`, a canvas of the test's own kind that the engine takes as its next one.
bool playInto(RtcMediaClient& player, RtcCanvasView* view, const QString& streamId) {
    RtcCanvasFactory::install([view]() -> QObject* { return view; });
    int viewId = -1;
    QObject* made = runTask(player.engine->createCanvasView([&viewId](int id) { viewId = id; }));
    RtcCanvasView::installAsCanvasFactory();
    if (made != view || !QTest::qWaitFor([&] { return viewId >= 0; }, 5000)) {
        return false;
    }
    runTask(player.engine->startPlayingStream(streamId, RtcCanvas{viewId, RtcViewMode::AspectFill}));
    return true;
}

// A canvas that notes the size and the capture time of every frame of `publisher` it is given; the camera
// paints at the configured size, so each frame reads at its own.
class FormatCanvasView : public RtcCanvasView {
public:
    explicit FormatCanvasView(QString publisher)
        : m_hash(SyntheticFramePainter::publisherHash(std::move(publisher))) {}

    struct Seen {
        QSize size;
        quint32 captureLow = 0;
    };

    void presentFrame(const QImage& frame) override {
        RtcCanvasView::presentFrame(frame);
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        if (code && code->publisherHash == m_hash) {
            seen.push_back({frame.size(), code->captureLow});
        }
    }

    // The median gap between capture times of the last `frames` frames of `size`; -1 when fewer came.
    int medianGapMs(QSize size, int frames) const {
        std::vector<quint32> times;
        for (auto it = seen.rbegin(); it != seen.rend() && int(times.size()) < frames; ++it) {
            if (it->size == size) {
                times.push_back(it->captureLow);
            }
        }
        if (int(times.size()) < frames) {
            return -1;
        }
        std::vector<int> gaps;
        for (size_t i = 1; i < times.size(); ++i) {
            gaps.push_back(int(times[i - 1] - times[i]));
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps[gaps.size() / 2];
    }

    int countOf(QSize size) const {
        return int(std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.size == size; }));
    }

    std::vector<Seen> seen;

private:
    quint32 m_hash;
};

// The mean size of the next `packets` audio packets the player gets; -1 when they do not come.
double audioPacketBytes(const RtcMediaClient& player, const QString& streamId, int packets) {
    const RtcPlayStats from = player.stats(streamId);
    if (!QTest::qWaitFor([&] { return player.stats(streamId).audioPackets >= from.audioPackets + packets; },
                         5000)) {
        return -1;
    }
    const RtcPlayStats to = player.stats(streamId);
    return double(to.audioBytes - from.audioBytes) / double(to.audioPackets - from.audioPackets);
}

// The mean grey of a frame's upper part, above the block code.
double meanGrey(const QImage& frame) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < frame.height() / 2; y += 4) {
        for (int x = 0; x < frame.width(); x += 4) {
            sum += qGray(frame.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / count : -1;
}

QString flowReport(RelayRig& rig, const RtcMediaClient& player, const QString& streamId) {
    const RtcRelay::StreamCounters c = rig.relay().counters(streamId);
    const RtcPlayStats s = player.stats(streamId);
    return QStringLiteral("relay in=%1 out=%2 dropped=%3 keyFrames=%4; player packets=%5 frames=%6 level=%7")
        .arg(c.packetsIn)
        .arg(c.packetsOut)
        .arg(c.dropped)
        .arg(c.keyFrameRequests)
        .arg(s.packets)
        .arg(s.decodedFrames)
        .arg(s.audioLevelDb);
}

} // namespace

class RtcRelayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void addresses_data();
    void addresses();
    void refusedTokens_data();
    void refusedTokens();
    void framesFlowAndALateJoinerGetsTheStreams();
    void aPlayerShowsOnlyWholeFrames_data();
    void aPlayerShowsOnlyWholeFrames();
    void removalsReachMembersOnly();
    void anotherUsersStreamIdIsRefused();
    void droppedConnectionReconnectsAndFramesResume();
    void kickOutLeavesTheRoom();
    void onlyThePublishersFittingPacketsAreForwarded();
    void tokenWillExpireRenewsAndTheRoomStays();
    void aViewerPlaysByIdAcrossRooms();
    void thePublishedFormatFollowsTheConfig();
    void aCameraBehindTheRateSendsNoRepeatedPictures_data();
    void aCameraBehindTheRateSendsNoRepeatedPictures();
    void lowLightLiftsDarkAreas();
};

void RtcRelayTest::initTestCase() {
    if (!GstRtcLibrary::createEngine(GstRtcOptions{})) {
        QFAIL(qPrintable(GstRtcLibrary::lastError()));
    }
}

void RtcRelayTest::addresses_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("relay");
    QTest::newRow("https") << "https://api.example.com" << "wss://api.example.com/rtc";
    QTest::newRow("https port and path") << "https://api.example.com:8443/chatapi?x=1" << "wss://api.example.com:8443/rtc";
    QTest::newRow("loopback http") << "http://127.0.0.1:5000" << "ws://127.0.0.1:5000/rtc";
    QTest::newRow("localhost ws") << "ws://localhost:7" << "ws://localhost:7/rtc";
    QTest::newRow("remote http") << "http://api.example.com" << "";
    QTest::newRow("remote ws") << "ws://api.example.com" << "";
    QTest::newRow("other scheme") << "ftp://api.example.com" << "";
    QTest::newRow("user info") << "https://u:p@api.example.com" << "";
    QTest::newRow("empty") << "" << "";
}

void RtcRelayTest::addresses() {
    QFETCH(QString, origin);
    QFETCH(QString, relay);
    const std::optional<QUrl> url = RtcRelayAddress::fromOrigin(origin);
    QCOMPARE(url ? url->toString() : QString(), relay);
}

void RtcRelayTest::refusedTokens_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("another room") << "room";
    QTest::newRow("another user") << "user";
    QTest::newRow("expired") << "expired";
    QTest::newRow("forged") << "forged";
    QTest::newRow("room-less") << "roomless";
    QTest::newRow("refusal knob") << "knob";
}

void RtcRelayTest::refusedTokens() {
    QFETCH(QString, kind);
    RelayRig rig;
    QVERIFY(rig.start());
    QString token;
    if (kind == u"room") {
        token = rig.token(testkit::kAnn, QStringLiteral("gvoice_20002_1"));
    } else if (kind == u"user") {
        token = rig.token(testkit::kBen, kRoom);
    } else if (kind == u"expired") {
        rig.desk().setExpireIn(0);
        token = rig.token(testkit::kAnn, kRoom);
    } else if (kind == u"forged") {
        token = rig.token(testkit::kAnn, kRoom);
        token[token.size() - 3] = token[token.size() - 3] == u'A' ? u'B' : u'A';
    } else if (kind == u"roomless") {
        token = rig.token(testkit::kAnn, QString());
    } else {
        token = rig.token(testkit::kAnn, kRoom);
        rig.relay().refuseLogins(4242);
    }
    auto ann = RtcMediaClient::create(rig.appId());
    QVERIFY(ann);
    const int code = ann->login(kRoom, kAnnId, token);
    QVERIFY2(code != 0, qPrintable(kind));
    if (kind == u"knob") {
        QCOMPARE(code, 4242);
    }
    QVERIFY(QTest::qWaitFor([&] { return ann->heardState(RtcRoomStateReason::LoginFailed); }, 5000));
    QCOMPARE(rig.relay().usersIn(kRoom), QStringList());
    // The refused client is not in the room: it may not publish.
    QVERIFY_THROWS_EXCEPTION(RtcError, runTask(ann->engine->startPublishingStream(annStream())));
}

void RtcRelayTest::framesFlowAndALateJoinerGetsTheStreams() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    QVERIFY(ann);
    runTask(ann->engine->startPublishingStream(annStream()));

    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ben);
    QVERIFY(QTest::qWaitFor([&] { return ben->heardStream(RtcUpdateType::Add, annStream()); }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return ann->users.size() == 1; }, 5000));
    QCOMPARE(ann->users.front(), std::make_pair(RtcUpdateType::Add, kBenId));

    RtcCanvasView* view = ben->play(annStream());
    QVERIFY(view);
    QVERIFY2(framesFlowFrom(view, kAnnId, 20), qPrintable(flowReport(rig, *ben, annStream())));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(annStream()).audioLevelDb > -30; }, 5000));
    QVERIFY(rig.relay().counters(annStream()).keyFrameRequests >= 1);

    // The microphone goes quiet on the player's side too.
    runTask(ann->engine->muteMicrophone(true));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(annStream()).audioLevelDb < -60; }, 3000));
}

void RtcRelayTest::aPlayerShowsOnlyWholeFrames_data() {
    QTest::addColumn<QString>("start");
    // Ben joins while ann's stream has run for a while, so her last key frame is long gone.
    QTest::newRow("joins a running stream") << "running";
    // Ben plays before ann publishes: the stream's first packets reach him.
    QTest::newRow("plays before publishing") << "early";
    // Ben's first packets, the key frame asked for when he joined among them, are lost on the way.
    QTest::newRow("loses the first packets") << "lossy";
}

void RtcRelayTest::aPlayerShowsOnlyWholeFrames() {
    QFETCH(QString, start);
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ann && ben);
    const auto counters = [&] { return rig.relay().counters(annStream()); };
    if (start != u"early") {
        runTask(ann->engine->startPublishingStream(annStream()));
        // About a second of sound and pictures: past the first key frame, short of the next one.
        QVERIFY(QTest::qWaitFor([&] { return counters().packetsIn >= 80; }, 5000));
    }
    if (start == u"lossy") {
        rig.relay().setDropPackets(true);
    }
    auto* view = new JudgingCanvasView(kAnnId);
    QVERIFY(playInto(*ben, view, annStream()));
    if (start == u"early") {
        runTask(ann->engine->startPublishingStream(annStream()));
    }
    if (start == u"lossy") {
        // Long enough for the key frame asked for on joining to be lost; what follows cannot be decoded
        // until the player gets another one.
        const qint64 until = counters().packetsIn + 60;
        QVERIFY(QTest::qWaitFor([&] { return counters().packetsIn >= until; }, 5000));
        QCOMPARE(view->frameCount(), 0);
        rig.relay().setDropPackets(false);
    }
    QVERIFY2(QTest::qWaitFor([&] { return view->whole >= 20; }, 10000),
             qPrintable(flowReport(rig, *ben, annStream())));
    if (!view->firstBroken.isNull()) {
        const QString path = QDir::temp().filePath(QStringLiteral("pelora_broken_frame_%1.png").arg(start));
        view->firstBroken.save(path);
        QFAIL(qPrintable(QStringLiteral("frame %1 of %2 was not whole, saved to %3")
                             .arg(view->brokenAt)
                             .arg(view->frameCount())
                             .arg(path)));
    }
}

void RtcRelayTest::removalsReachMembersOnly() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    auto ben = rig.joined(testkit::kBen, kRoom);
    auto cid = rig.joined(testkit::kCid, QStringLiteral("gvoice_20002_1"));
    QVERIFY(ann && ben && cid);
    runTask(ann->engine->startPublishingStream(annStream()));
    QVERIFY(QTest::qWaitFor([&] { return ben->heardStream(RtcUpdateType::Add, annStream()); }, 5000));
    runTask(ann->engine->stopPublishingStream());
    QVERIFY(QTest::qWaitFor([&] { return ben->heardStream(RtcUpdateType::Delete, annStream()); }, 5000));
    runTask(ann->engine->logoutRoom(kRoom));
    QVERIFY(QTest::qWaitFor([&] { return !ben->users.empty() && ben->users.back().first == RtcUpdateType::Delete; },
                            5000));
    // The member of another room heard nothing of it.
    QVERIFY(cid->streams.empty());
    QVERIFY(cid->users.empty());
    QCOMPARE(rig.relay().usersIn(kRoom), QStringList{kBenId});
}

void RtcRelayTest::anotherUsersStreamIdIsRefused() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ann && ben);
    runTask(ann->engine->startPublishingStream(annStream()));
    try {
        runTask(ben->engine->startPublishingStream(annStream()));
        QFAIL("ben published ann's stream");
    } catch (const RtcError& e) {
        QCOMPARE(e.code(), RtcRelay::streamTaken);
    }
    // Even once ann stopped: the id stays hers.
    runTask(ann->engine->stopPublishingStream());
    QVERIFY_THROWS_EXCEPTION(RtcError, runTask(ben->engine->startPublishingStream(annStream())));
}

void RtcRelayTest::droppedConnectionReconnectsAndFramesResume() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ann && ben);
    runTask(ann->engine->startPublishingStream(annStream()));
    RtcCanvasView* view = ben->play(annStream());
    QVERIFY(view);
    QVERIFY2(framesFlowFrom(view, kAnnId, 5), qPrintable(flowReport(rig, *ben, annStream())));

    // Both ends drop: the publisher must publish again and the player play again.
    rig.relay().dropConnections();
    QVERIFY(QTest::qWaitFor([&] { return ben->heardState(RtcRoomStateReason::Reconnected); }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return ann->heardState(RtcRoomStateReason::Reconnected); }, 15000));
    QVERIFY(ben->heardState(RtcRoomStateReason::Reconnecting));
    QCOMPARE(rig.relay().usersIn(kRoom), (QStringList{kAnnId, kBenId}));
    QVERIFY2(framesFlowFrom(view, kAnnId, 10), qPrintable(flowReport(rig, *ben, annStream())));
}

void RtcRelayTest::kickOutLeavesTheRoom() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = rig.joined(testkit::kAnn, kRoom);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ann && ben);
    rig.relay().kickOut(kBenId);
    QVERIFY(QTest::qWaitFor([&] { return ben->heardState(RtcRoomStateReason::KickOut); }, 5000));
    QVERIFY(!ben->heardState(RtcRoomStateReason::Reconnecting));
    QVERIFY(QTest::qWaitFor([&] { return rig.relay().usersIn(kRoom) == QStringList{kAnnId}; }, 5000));
    QVERIFY_THROWS_EXCEPTION(RtcError, runTask(ben->engine->startPublishingStream(QStringLiteral("s_9_1"))));
}

void RtcRelayTest::onlyThePublishersFittingPacketsAreForwarded() {
    RelayRig rig;
    QVERIFY(rig.start());
    // Ann speaks the relay's protocol by hand, so she can send what an engine never would.
    QWebSocket ann;
    QByteArray answer;
    connect(&ann, &QWebSocket::textMessageReceived, this, [&answer](const QString& t) { answer = t.toUtf8(); });
    ann.open(QUrl(rig.fixture.service().origin().replace(QStringLiteral("http"), QStringLiteral("ws")) +
                  QStringLiteral("/rtc")));
    QVERIFY(QTest::qWaitFor([&] { return ann.state() == QAbstractSocket::ConnectedState; }, 5000));
    const auto ask = [&](const Json& request) {
        answer.clear();
        ann.sendTextMessage(QString::fromStdString(request.dump()));
        return QTest::qWaitFor([&] { return !answer.isEmpty(); }, 5000)
                   ? Json::parse(answer.toStdString(), nullptr, false).value("code", -1)
                   : -1;
    };
    QCOMPARE(ask(Json{{"op", "login"}, {"seq", 1}, {"appId", rig.appId()}, {"room", kRoom.toStdString()},
                      {"user", kAnnId.toStdString()}, {"name", "ann"},
                      {"token", rig.token(testkit::kAnn, kRoom).toStdString()}, {"userStatus", true}}),
             0);
    QCOMPARE(ask(Json{{"op", "publish"}, {"seq", 2}, {"stream", annStream().toStdString()}}), 0);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ben);
    QVERIFY(ben->play(annStream()));
    const auto packet = [](const QString& stream, int payload) {
        const QByteArray id = stream.toUtf8();
        return QByteArray(1, char(1)) + char(id.size()) + id + QByteArray(payload, '\x80');
    };
    ann.sendBinaryMessage(packet(annStream(), 70 * 1024));
    ann.sendBinaryMessage(packet(QStringLiteral("s_9_1"), 100)); // not hers to send
    ann.sendBinaryMessage(packet(annStream(), 100));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(annStream()).packets == 1; }, 5000));
    QCOMPARE(rig.relay().oversizedPackets(), 1);
    QCOMPARE(rig.relay().counters(annStream()).packetsIn, 1);
    QCOMPARE(rig.relay().counters(QStringLiteral("s_9_1")).packetsIn, 0);
}

void RtcRelayTest::tokenWillExpireRenewsAndTheRoomStays() {
    RelayRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.fixture.signIn(QStringLiteral("ann")));
    RtcCanvasView::installAsCanvasFactory();
    RtcEngineService::instance().resetForTests();
    RtcTokenRenewer::resetForTests();
    RtcEngineService::setEngineFactory([] {
        GstRtcOptions options;
        options.relayAddress = &RtcRelayAddress::resolve;
        options.syntheticDevices = true;
        options.makeCanvas = &RtcCanvasFactory::create;
        return GstRtcLibrary::createEngine(options);
    });
    const QString callId = QStringLiteral("1_7_9");
    const QString room = QStringLiteral("call_") + callId;
    rig.fixture.service().calls().registerCall(callId, testkit::kAnn, testkit::kBen);
    // Tokens live 4 s and are announced as expiring 3.5 s early: a renewal about every half second.
    rig.desk().setExpireIn(4);
    rig.relay().setWarnBeforeExpiryMs(3500);
    const RtcTokenResult token = runTask(RtcTokenApi::issueToken(room));
    runTask(RtcEngineService::instance().loginAndPublish(
        CallSession{callId, room, token.appId, token.userId, token.token, CallMediaType::audio}));
    const qsizetype before = rig.desk().requests().size();
    // Eight renewals take longer than the first token lived; the room is kept through them.
    QVERIFY(QTest::qWaitFor([&] { return rig.desk().requests().size() >= before + 8; }, 20000));
    QCOMPARE(rig.relay().usersIn(room), QStringList{kAnnId});
    QCOMPARE(RtcEngineService::instance().currentRoomId(), std::optional<QString>(room));
    runTask(RtcEngineService::instance().hangup());
    RtcEngineService::instance().resetForTests();
    RtcTokenRenewer::resetForTests();
    RtcEngineService::setEngineFactory({});
}

void RtcRelayTest::aViewerPlaysByIdAcrossRooms() {
    RelayRig rig;
    QVERIFY(rig.start());
    const QString stream = QStringLiteral("live_1024_") + kAnnId;
    auto ann = rig.joined(testkit::kAnn, QStringLiteral("live_1024"));
    QVERIFY(ann);
    runTask(ann->engine->startPublishingStream(stream));
    auto ben = rig.joined(testkit::kBen, QStringLiteral("live_2048"));
    QVERIFY(ben);
    QStringList heard;
    ben->engine->setPlayerStateUpdateHandler([&](const QString& id, RtcPlayerState state, int code) {
        heard.append(QStringLiteral("player %1 %2 %3").arg(id).arg(int(state)).arg(code));
    });
    ben->engine->setRemoteCameraStateUpdateHandler([&](const QString& id, RtcRemoteDeviceState state) {
        heard.append(QStringLiteral("camera %1 %2").arg(id).arg(int(state)));
    });
    ben->engine->setRemoteMicStateUpdateHandler([&](const QString& id, RtcRemoteDeviceState state) {
        heard.append(QStringLiteral("mic %1 %2").arg(id).arg(int(state)));
    });
    const QString open = QString::number(int(RtcRemoteDeviceState::Open));
    const QString closed = QString::number(int(RtcRemoteDeviceState::Disable));

    RtcCanvasView* view = ben->play(stream);
    QVERIFY(view);
    QVERIFY2(framesFlowFrom(view, kAnnId, 20), qPrintable(flowReport(rig, *ben, stream)));
    QVERIFY(heard.contains(QStringLiteral("player %1 %2 0").arg(stream).arg(int(RtcPlayerState::Playing))));
    QVERIFY(heard.contains(QStringLiteral("camera %1 %2").arg(stream, open)));
    QVERIFY(heard.contains(QStringLiteral("mic %1 %2").arg(stream, open)));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(stream).audioLevelDb > -30; }, 5000));
    // A broadcast waits longer for late packets than a call.
    QCOMPARE(ben->stats(stream).jitterLatencyMs, 40);
    runTask(ben->engine->setRoomScenario(RtcScenario::Broadcast));
    QCOMPARE(ben->stats(stream).jitterLatencyMs, 200);

    // The second synthetic camera paints its own pattern, in time; a device not listed is refused.
    QCOMPARE(SyntheticFramePainter::patternOf(view->frame()), std::optional<int>(0));
    runTask(ann->engine->useVideoDevice(QStringLiteral("synthetic_camera_2")));
    QVERIFY(QTest::qWaitFor([&] { return SyntheticFramePainter::patternOf(view->frame()) == 1; }, 2000));
    QVERIFY(framesFlowFrom(view, kAnnId, 5));
    TaskProbe<void> unknown(ann->engine->useAudioDevice(QStringLiteral("hw:9"), RtcAudioDeviceType::Input));
    QVERIFY(unknown.waitDone());
    QVERIFY(unknown.failed());

    // The capture volume reaches what the player hears.
    runTask(ann->engine->setCaptureVolume(0));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(stream).audioLevelDb < -60; }, 3000));
    runTask(ann->engine->setCaptureVolume(100));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(stream).audioLevelDb > -30; }, 3000));

    // The publisher's camera and microphone state reaches the player in the other room.
    runTask(ann->engine->enableCamera(false));
    runTask(ann->engine->muteMicrophone(true));
    QVERIFY(QTest::qWaitFor([&] { return heard.endsWith(QStringLiteral("mic %1 %2").arg(stream, closed)); },
                            5000));
    QVERIFY(heard.contains(QStringLiteral("camera %1 %2").arg(stream, closed)));

    // A low-latency play the relay refuses: no play, with the relay's code.
    runTask(ben->engine->stopPlayingStream(stream));
    const QString stopped = QStringLiteral("player %1 %2 0").arg(stream).arg(int(RtcPlayerState::NoPlay));
    QVERIFY(QTest::qWaitFor([&] { return heard.endsWith(stopped); }, 5000));
    rig.relay().refuseLowLatencyPlays(stream, 1004025);
    heard.clear();
    TaskProbe<void> refused(ben->engine->startPlayingStream(
        stream, std::nullopt, RtcPlayerConfig{RtcStreamResourceMode::OnlyLowLatency}));
    QVERIFY(refused.waitDone());
    QVERIFY(refused.failed());
    QVERIFY(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 5000));
    QCOMPARE(heard, QStringList{
                        QStringLiteral("player %1 %2 1004025").arg(stream).arg(int(RtcPlayerState::NoPlay))});
    // The default resource still plays, and a later player hears the devices as they are now.
    runTask(ben->engine->startPlayingStream(stream, std::nullopt));
    QVERIFY(QTest::qWaitFor(
        [&] { return heard.contains(QStringLiteral("camera %1 %2").arg(stream, closed)); }, 5000));
}

void RtcRelayTest::thePublishedFormatFollowsTheConfig() {
    RelayRig rig;
    QVERIFY(rig.start());
    const QString stream = QStringLiteral("live_1024_") + kAnnId;
    auto ann = rig.joined(testkit::kAnn, QStringLiteral("live_1024"));
    auto ben = rig.joined(testkit::kBen, QStringLiteral("live_2048"));
    QVERIFY(ann && ben);
    RtcVideoConfig p540 = RtcVideoConfig::preset540P();
    p540.fps = 20;
    runTask(ann->engine->setVideoConfig(p540));
    runTask(ann->engine->setAudioConfig(RtcAudioConfig::preset(RtcAudioConfigPreset::StandardQuality)));
    TaskProbe<void> badVideo(ann->engine->setVideoConfig(RtcVideoConfig{540, 960, 0, 0, 20, 1200}));
    QVERIFY(badVideo.waitDone());
    QVERIFY(badVideo.failed());
    runTask(ann->engine->startPublishingStream(stream));

    auto* view = new FormatCanvasView(kAnnId);
    QVERIFY(playInto(*ben, view, stream));

    // Portrait 540 x 960 at 20 frames a second (the capture times 50 ms apart); Opus at 48 kbps mono, CBR:
    // 120 bytes per 20 ms with the RTP header and the frame's first byte on top.
    const QSize small(540, 960);
    QVERIFY2(QTest::qWaitFor([&] { return view->countOf(small) >= 30; }, 15000),
             qPrintable(flowReport(rig, *ben, stream)));
    // The rate a player sees depends on spare CPU (a starved player or encoder drops frames, and gaps only
    // grow): the engine must publish at the rate set, and no faster than it.
    QCOMPARE(GstRtcLibrary::publishFormat(ann->engine.get()).video.fps, 20);
    const int gap20 = view->medianGapMs(small, 25);
    QVERIFY2(gap20 >= 42, qPrintable(QString::number(gap20)));
    const double standard = audioPacketBytes(*ben, stream, 50);
    QVERIFY2(standard >= 125 && standard <= 140, qPrintable(QString::number(standard)));

    // Changed while publishing: the player follows to 720 x 1280 at 15 fps without caps on the wire, and
    // the sound to 192 kbps stereo.
    runTask(ann->engine->setVideoConfig(RtcVideoConfig::preset720P()));
    runTask(ann->engine->setAudioConfig(RtcAudioConfig::preset(RtcAudioConfigPreset::HighQualityStereo)));
    const QSize large(720, 1280);
    QVERIFY2(QTest::qWaitFor([&] { return view->countOf(large) >= 30; }, 15000),
             qPrintable(flowReport(rig, *ben, stream)));
    QVERIFY(view->seen.back().size == large);
    QCOMPARE(GstRtcLibrary::publishFormat(ann->engine.get()).video.fps, 15);
    const int gap15 = view->medianGapMs(large, 25);
    QVERIFY2(gap15 >= 60, qPrintable(QString::number(gap15)));
    double high = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            high = audioPacketBytes(*ben, stream, 25);
            return high >= 485 && high <= 500;
        },
        5000));
    QVERIFY(QTest::qWaitFor([&] { return ben->stats(stream).audioLevelDb > -30; }, 3000));
}

void RtcRelayTest::aCameraBehindTheRateSendsNoRepeatedPictures_data() {
    QTest::addColumn<int>("cameraFps"); // 0: the configured 15
    QTest::addColumn<int>("lowestGapMs");
    QTest::addColumn<int>("highestGapMs");
    QTest::newRow("keeps up") << 0 << 60 << 75;
    // A third of the rate: the rate converter fills two of every three frames with repeats, which must not
    // be encoded and sent in place of fresh ones.
    QTest::newRow("a third of the rate") << 5 << 180 << 220;
}

// Ann's camera paints fewer pictures than her configured 15 a second; every frame ben decodes is a new
// picture (no capture time twice), as often as the camera paints them.
void RtcRelayTest::aCameraBehindTheRateSendsNoRepeatedPictures() {
    QFETCH(int, cameraFps);
    QFETCH(int, lowestGapMs);
    QFETCH(int, highestGapMs);
    RelayRig rig;
    QVERIFY(rig.start());
    auto knobs = std::make_shared<GstSyntheticKnobs>();
    knobs->cameraFps = cameraFps;
    auto ann = RtcMediaClient::create(rig.appId(), knobs);
    QVERIFY(ann && ann->login(kRoom, kAnnId, rig.token(testkit::kAnn, kRoom)) == 0);
    auto ben = rig.joined(testkit::kBen, kRoom);
    QVERIFY(ben);
    runTask(ann->engine->startPublishingStream(annStream()));
    auto* view = new FormatCanvasView(kAnnId);
    QVERIFY(playInto(*ben, view, annStream()));

    const QSize size(SyntheticFramePainter::width, SyntheticFramePainter::height);
    QVERIFY2(QTest::qWaitFor([&] { return view->countOf(size) >= 30; }, 20000),
             qPrintable(flowReport(rig, *ben, annStream())));
    int repeated = 0;
    for (size_t i = 1; i < view->seen.size(); ++i) {
        repeated += view->seen[i].captureLow == view->seen[i - 1].captureLow ? 1 : 0;
    }
    QCOMPARE(repeated, 0);
    const int gap = view->medianGapMs(size, 25);
    QVERIFY2(gap >= lowestGapMs && gap <= highestGapMs, qPrintable(QString::number(gap)));
}

void RtcRelayTest::lowLightLiftsDarkAreas() {
    RelayRig rig;
    QVERIFY(rig.start());
    auto ann = RtcMediaClient::create(rig.appId());
    QVERIFY(ann);
    int viewId = -1;
    auto* view =
        qobject_cast<RtcCanvasView*>(runTask(ann->engine->createCanvasView([&](int id) { viewId = id; })));
    QVERIFY(view && QTest::qWaitFor([&] { return viewId >= 0; }, 5000));
    runTask(ann->engine->startPreview(RtcCanvas{viewId, RtcViewMode::AspectFill}));
    // The grey of frames painted after a change: a few frames on, the queues hold none from before.
    const auto greyAfterChange = [&] {
        const int from = view->frameCount();
        return QTest::qWaitFor([&] { return view->frameCount() >= from + 8; }, 5000) ? meanGrey(view->frame())
                                                                                     : -1.0;
    };
    const double plain = greyAfterChange();
    QVERIFY(plain > 0);
    runTask(ann->engine->setLowlightEnhancement(RtcLowlightEnhancementMode::On));
    const double lifted = greyAfterChange();
    QVERIFY2(lifted > plain + 30, qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(lifted)));
    runTask(ann->engine->setLowlightEnhancement(RtcLowlightEnhancementMode::Off));
    const double back = greyAfterChange();
    QVERIFY2(std::abs(back - plain) < 5, qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(back)));
}

PELORA_TEST_MAIN(RtcRelayTest)
#include "rtc_relay_test.moc"

// The engine's microphone path: echo, noise and gain control, its level, automatic low light and the
// machine's own device lists, with real GStreamer pipelines against the local service's relay.
#include "main/test_registry.h"
#include "rtc_media_rig.h"

#include "local_service/local_service.h"
#include "local_service/rtc_token_desk.h"
#include "platform/rtc/gst_module/lowlight_judge.h"
#include "support/local_service_fixture.h"

#include <QTest>

#include <algorithm>

namespace {

using VoiceFrames = QList<QPair<double, int>>; // mean luma, time in ms

const QString kVoiceRoom = QStringLiteral("gvoice_30001_1");

QString voiceStreamOf(qint64 userId) {
    return QStringLiteral("s_%1_1").arg(userId);
}

class VoiceRig {
public:
    VoiceRig()
        : fixture(testkit::usersSeed({{testkit::kAnn, QStringLiteral("ann")},
                                      {testkit::kBen, QStringLiteral("ben")},
                                      {testkit::kCid, QStringLiteral("cid")}})) {}

    std::unique_ptr<RtcMediaClient> joined(qint64 userId, std::shared_ptr<GstSyntheticKnobs> knobs = {}) {
        localsvc::RtcTokenDesk& desk = fixture.service().rtcTokens();
        auto client = RtcMediaClient::create(desk.appId(), std::move(knobs));
        const QString token =
            QString::fromStdString(desk.issue(userId, kVoiceRoom)["token"].get<std::string>());
        if (!client || client->login(kVoiceRoom, QString::number(userId), token) != 0) {
            return nullptr;
        }
        return client;
    }

    testkit::LocalServiceFixture fixture;
};

// The loudest level of `streamId` the player measured while its next `packets` sound packets (20 ms
// each) came; +1000 when they did not come.
double voiceLoudestOver(const RtcMediaClient& player, const QString& streamId, int packets) {
    const qint64 until = player.stats(streamId).audioPackets + packets;
    double loudest = -200.0;
    const bool came = QTest::qWaitFor(
        [&] {
            const RtcPlayStats stats = player.stats(streamId);
            loudest = std::max(loudest, stats.audioLevelDb);
            return stats.audioPackets >= until;
        },
        10000);
    return came ? loudest : 1000.0;
}

// Up to `windows` one-second windows until one is at most `ceilingDb` loud; the last window's level.
double voiceSettlesBelow(const RtcMediaClient& player, const QString& streamId, double ceilingDb,
                         int windows) {
    double loudest = 1000.0;
    for (int i = 0; i < windows && loudest > ceilingDb; ++i) {
        loudest = voiceLoudestOver(player, streamId, 50);
    }
    return loudest;
}

// The far end (ann) speaks a steady tone; the near end (ben) plays her, and his microphone hears his null
// speaker at `echoGain` and nothing else; a listener (cid) plays what ben sends. Nobody's sound is
// processed.
struct EchoScene {
    VoiceRig rig;
    std::shared_ptr<GstSyntheticKnobs> benKnobs = std::make_shared<GstSyntheticKnobs>();
    std::unique_ptr<RtcMediaClient> ann;
    std::unique_ptr<RtcMediaClient> ben;
    std::unique_ptr<RtcMediaClient> cid;
    const QString annStream = voiceStreamOf(testkit::kAnn);
    const QString benStream = voiceStreamOf(testkit::kBen);

    bool start(double echoGain) {
        benKnobs->toneVolume = 0.0;
        benKnobs->echoGain = echoGain;
        if (!rig.fixture.start()) {
            return false;
        }
        ann = rig.joined(testkit::kAnn);
        ben = rig.joined(testkit::kBen, benKnobs);
        cid = rig.joined(testkit::kCid);
        if (!ann || !ben || !cid) {
            return false;
        }
        for (RtcMediaClient* client : {ann.get(), ben.get()}) {
            runTask(client->engine->enableAEC(false));
            runTask(client->engine->enableANS(false));
            runTask(client->engine->enableAGC(false));
        }
        runTask(ann->engine->startPublishingStream(annStream));
        runTask(ben->engine->startPlayingStream(annStream, std::nullopt));
        runTask(ben->engine->startPublishingStream(benStream));
        runTask(cid->engine->startPlayingStream(benStream, std::nullopt));
        return QTest::qWaitFor([&] { return ben->stats(annStream).audioLevelDb > -30; }, 10000) &&
               QTest::qWaitFor([&] { return cid->stats(benStream).audioPackets > 50; }, 10000);
    }
};

// The captured levels an engine reported, 0..100.
struct VoiceLevels {
    std::vector<double> heard;

    // The highest of the next `reports` levels; -1 when they did not come.
    double highestOfNext(int reports) {
        const size_t from = heard.size();
        if (!QTest::qWaitFor([&] { return heard.size() >= from + size_t(reports); }, 10000)) {
            return -1;
        }
        return *std::max_element(heard.begin() + qsizetype(from), heard.end());
    }
};

double voiceMeanGrey(const QImage& frame) {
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

} // namespace

class RtcVoiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void voiceControlSwitchesWhilePublishing();
    void theSyntheticMicrophoneHearsTheNullSpeaker_data();
    void theSyntheticMicrophoneHearsTheNullSpeaker();
    void echoControlTakesTheFarEndOutOfWhatIsSent();
    void capturedLevelFollowsWhatIsSent_data();
    void capturedLevelFollowsWhatIsSent();
    void lowLightJudge_data();
    void lowLightJudge();
    void automaticLowLightFollowsTheDark();
    void theMachinesDevicesAreListedAndChosenById();
};

void RtcVoiceTest::initTestCase() {
    if (!GstRtcLibrary::createEngine(GstRtcOptions{})) {
        QFAIL(qPrintable(GstRtcLibrary::lastError()));
    }
}

void RtcVoiceTest::voiceControlSwitchesWhilePublishing() {
    // Ben speaks a steady tone, which the noise suppressor takes for noise; cid listens.
    VoiceRig rig;
    QVERIFY(rig.fixture.start());
    auto ben = rig.joined(testkit::kBen);
    auto cid = rig.joined(testkit::kCid);
    QVERIFY(ben && cid);
    const QString stream = voiceStreamOf(testkit::kBen);
    runTask(ben->engine->enableAEC(false));
    runTask(ben->engine->enableANS(false));
    runTask(ben->engine->enableAGC(false));
    runTask(ben->engine->startPublishingStream(stream));
    runTask(cid->engine->startPlayingStream(stream, std::nullopt));
    QVERIFY(QTest::qWaitFor([&] { return cid->stats(stream).audioLevelDb > -20; }, 10000));
    const double plain = voiceLoudestOver(*cid, stream, 50);
    QVERIFY2(plain > -20 && plain < 0, qPrintable(QString::number(plain)));

    // The gentlest suppression takes a few decibels off a steady tone; measurement noise is far below that.
    runTask(ben->engine->enableANS(true));
    const double suppressed = voiceSettlesBelow(*cid, stream, plain - 4, 15);
    QVERIFY2(suppressed <= plain - 4,
             qPrintable(QStringLiteral("plain %1 dB, suppressed %2 dB").arg(plain).arg(suppressed)));

    runTask(ben->engine->enableANS(false));
    double back = -200;
    for (int i = 0; i < 10 && back < plain - 1.5; ++i) {
        back = voiceLoudestOver(*cid, stream, 50);
    }
    QVERIFY2(back >= plain - 1.5,
             qPrintable(QStringLiteral("plain %1 dB, back at %2 dB").arg(plain).arg(back)));
}

void RtcVoiceTest::theSyntheticMicrophoneHearsTheNullSpeaker_data() {
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("belowPlayedDb"); // how much quieter the echo goes out; <0: silent
    QTest::newRow("no echo") << 0.0 << -1.0;
    QTest::newRow("half") << 0.5 << 6.0;
    QTest::newRow("whole") << 1.0 << 0.0;
}

// The echo path that echo cancellation is measured on: ben sends what his speaker plays, at the knob's gain.
void RtcVoiceTest::theSyntheticMicrophoneHearsTheNullSpeaker() {
    QFETCH(double, gain);
    QFETCH(double, belowPlayedDb);
    EchoScene scene;
    QVERIFY(scene.start(gain));
    const double played = voiceLoudestOver(*scene.ben, scene.annStream, 50);
    QVERIFY2(played > -20 && played < 0, qPrintable(QString::number(played)));
    const double sent = voiceLoudestOver(*scene.cid, scene.benStream, 50);
    const QString seen = QStringLiteral("played %1 dB, sent %2 dB").arg(played).arg(sent);
    if (belowPlayedDb < 0) {
        QVERIFY2(sent < -60, qPrintable(seen));
    } else {
        QVERIFY2(std::abs(played - belowPlayedDb - sent) < 3, qPrintable(seen));
    }
}

// Ben's microphone hears only his speaker playing ann's tone, as loud as it is played. With echo control on,
// once the canceller has had the echo's path unchanged for a few seconds, what he sends carries the far end
// at least 20 dB lower than without it. That holds only while the machine keeps real time: when the null
// speaker falls behind the echo breaks off and any canceller learns it anew, and sound that reaches the
// canceller late is matched against the wrong moment of the far end; seconds with either say nothing of the
// canceller and are not judged. A machine too busy for 15 such seconds in a row within a minute skips the
// measure, saying so; one that had them and still hears the far end fails.
void RtcVoiceTest::echoControlTakesTheFarEndOutOfWhatIsSent() {
    EchoScene scene;
    QVERIFY(scene.start(1.0));
    const double plain = voiceLoudestOver(*scene.cid, scene.benStream, 50);
    QVERIFY2(plain > -20 && plain < 0, qPrintable(QString::number(plain)));
    runTask(scene.ben->engine->enableAEC(true));
    // Seconds of what ben sends (50 packets each), each with the loudest level of the far end, whether the
    // path broke in it ("*") and how late sound reached the processor.
    constexpr int kLearningSeconds = 4; // the canceller learns an unchanged path within a few seconds
    constexpr int kLongSteady = 15;     // a canceller that has not learnt by then does not work
    // Sound late by more than a few ms (a third of the processor's 10 ms step) means the machine does not
    // keep real time; an idle one is on time or a millisecond or two behind now and then.
    constexpr int kLateMs = 3;
    int steady = 0;
    double level = 1000.0;
    QStringList seconds;
    const auto done = [&] {
        return (steady > kLearningSeconds && level <= plain - 20) || steady >= kLongSteady;
    };
    for (int i = 0; i < 60 && !done(); ++i) {
        const int breaks = scene.benKnobs->echoPathBreaks;
        scene.benKnobs->captureLateMs = 0;
        level = voiceLoudestOver(*scene.cid, scene.benStream, 50);
        const bool broke = scene.benKnobs->echoPathBreaks != breaks;
        const int late = scene.benKnobs->captureLateMs;
        steady = broke || late > kLateMs ? 0 : steady + 1;
        seconds << QString::number(level, 'f', 1) + (broke ? QStringLiteral("*") : QString()) +
                       (late > kLateMs ? QStringLiteral("(%1 ms late)").arg(late) : QString());
    }
    const QString seen = QStringLiteral("plain %1 dB, with echo control %2 (* the echo's path broke)")
                             .arg(plain, 0, 'f', 1)
                             .arg(seconds.join(u' '));
    qInfo().noquote() << seen;
    if (steady > kLearningSeconds && level <= plain - 20) {
        return;
    }
    if (steady < kLongSteady) {
        QSKIP(qPrintable(
            QStringLiteral("the echo's path and the sound's timing never held for %1 s in a minute: too "
                           "busy a machine to measure echo control; ")
                .arg(kLongSteady) +
            seen));
    }
    QFAIL(qPrintable(
        QStringLiteral("the far end not 20 dB down after %1 s of an unchanged path: ").arg(steady) + seen));
}

void RtcVoiceTest::capturedLevelFollowsWhatIsSent_data() {
    QTest::addColumn<int>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // The tone's sine of amplitude 0.4 is about -11 dBFS: 82 on the 0..100 scale over -60..0 dBFS.
    QTest::newRow("as captured") << 100 << false << 74.0 << 90.0;
    // Half the volume is 6 dB less: 10 points.
    QTest::newRow("half volume") << 50 << false << 64.0 << 80.0;
    QTest::newRow("silenced by volume") << 0 << false << 0.0 << 0.0;
    QTest::newRow("muted") << 100 << true << 0.0 << 0.0;
}

void RtcVoiceTest::capturedLevelFollowsWhatIsSent() {
    QFETCH(int, volume);
    QFETCH(bool, muted);
    QFETCH(double, low);
    QFETCH(double, high);
    VoiceRig rig;
    QVERIFY(rig.fixture.start());
    auto ann = rig.joined(testkit::kAnn);
    QVERIFY(ann);
    VoiceLevels levels;
    ann->engine->setCapturedSoundLevelUpdateHandler([&](double level) { levels.heard.push_back(level); });
    runTask(ann->engine->startSoundLevelMonitor(50));
    // Nothing is captured yet.
    QCOMPARE(levels.highestOfNext(2), 0.0);
    // A steady tone through the plain path: noise suppression would take it for noise.
    runTask(ann->engine->enableANS(false));
    runTask(ann->engine->enableAGC(false));
    runTask(ann->engine->setCaptureVolume(volume));
    runTask(ann->engine->muteMicrophone(muted));
    runTask(ann->engine->startPublishingStream(voiceStreamOf(testkit::kAnn)));
    double level = -1;
    const bool within = QTest::qWaitFor(
        [&] {
            level = levels.highestOfNext(4);
            return level >= low && level <= high;
        },
        5000);
    QVERIFY2(within, qPrintable(QString::number(level)));
    // Steady, not a passing value.
    level = levels.highestOfNext(6);
    QVERIFY2(level >= low && level <= high, qPrintable(QString::number(level)));
    runTask(ann->engine->stopPublishingStream());
    QCOMPARE(levels.highestOfNext(2), 0.0);
}

void RtcVoiceTest::lowLightJudge_data() {
    QTest::addColumn<VoiceFrames>("frames");
    QTest::addColumn<QList<bool>>("lifted"); // after each frame
    using F = VoiceFrames;
    using L = QList<bool>;
    QTest::newRow("bright stays off") << F{{120, 0}, {120, 1500}, {120, 3000}} << L{false, false, false};
    QTest::newRow("dark just short of a second")
        << F{{20, 0}, {20, 500}, {20, 999}} << L{false, false, false};
    QTest::newRow("dark for a second") << F{{20, 0}, {20, 500}, {20, 1000}} << L{false, false, true};
    QTest::newRow("a bright frame starts the second again")
        << F{{20, 0}, {20, 800}, {90, 900}, {20, 1000}, {20, 1900}, {20, 2000}}
        << L{false, false, false, false, false, true};
    QTest::newRow("off after a bright second")
        << F{{20, 0}, {20, 1000}, {90, 1100}, {90, 2000}, {90, 2100}} << L{false, true, true, true, false};
    // Between the two lines the state holds either way.
    QTest::newRow("dim keeps it on") << F{{20, 0}, {20, 1000}, {45, 1100}, {45, 5000}}
                                     << L{false, true, true, true};
    QTest::newRow("dim keeps it off") << F{{45, 0}, {45, 5000}} << L{false, false};
    // A camera whose times jump back starts over instead of counting a negative gap as long.
    QTest::newRow("time going back") << F{{20, 5000}, {20, 0}, {20, 900}, {20, 1000}}
                                     << L{false, false, false, true};
}

void RtcVoiceTest::lowLightJudge() {
    QFETCH(VoiceFrames, frames);
    QFETCH(QList<bool>, lifted);
    gstrtc::LowLightJudge judge;
    QList<bool> seen;
    for (const auto& [luma, ms] : frames) {
        seen.append(judge.feed(luma, quint64(ms) * 1'000'000));
    }
    QCOMPARE(seen, lifted);
}

void RtcVoiceTest::automaticLowLightFollowsTheDark() {
    VoiceRig rig;
    QVERIFY(rig.fixture.start());
    auto knobs = std::make_shared<GstSyntheticKnobs>();
    auto ann = RtcMediaClient::create(rig.fixture.service().rtcTokens().appId(), knobs);
    QVERIFY(ann);
    int viewId = -1;
    auto* view =
        qobject_cast<RtcCanvasView*>(runTask(ann->engine->createCanvasView([&](int id) { viewId = id; })));
    QVERIFY(view && QTest::qWaitFor([&] { return viewId >= 0; }, 5000));
    runTask(ann->engine->setLowlightEnhancement(RtcLowlightEnhancementMode::Auto));
    runTask(ann->engine->startPreview(RtcCanvas{viewId, RtcViewMode::AspectFill}));
    // The grey of the frame shown once `frames` more have come.
    const auto greyAfter = [&](int frames) {
        const int from = view->frameCount();
        return QTest::qWaitFor([&] { return view->frameCount() >= from + frames; }, 5000)
                   ? voiceMeanGrey(view->frame())
                   : -1.0;
    };
    // A bright picture is left alone, also after more than a second.
    const double plain = greyAfter(8);
    QVERIFY(plain > 0);
    const double stillPlain = greyAfter(24);
    QVERIFY2(std::abs(stillPlain - plain) < 5,
             qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(stillPlain)));

    // Dark: shown as it is at first, lifted once it has been dark for a second.
    knobs->cameraBrightness = 0.25;
    double dark = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            dark = voiceMeanGrey(view->frame());
            return dark < plain * 0.4;
        },
        5000));
    double lifted = -1;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     lifted = voiceMeanGrey(view->frame());
                     return lifted > dark + 25;
                 },
                 10000),
             qPrintable(QStringLiteral("plain %1, dark %2, now %3").arg(plain).arg(dark).arg(lifted)));

    // Bright again: lifted at first (brighter than plain), left alone once bright for a second.
    knobs->cameraBrightness = 1.0;
    double back = -1;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     back = voiceMeanGrey(view->frame());
                     return std::abs(back - plain) < 5;
                 },
                 10000),
             qPrintable(QStringLiteral("plain %1, now %2").arg(plain).arg(back)));
    // And the mode set off ends it at once, also in the dark.
    knobs->cameraBrightness = 0.25;
    runTask(ann->engine->setLowlightEnhancement(RtcLowlightEnhancementMode::Off));
    const double off = greyAfter(40);
    QVERIFY2(off < plain * 0.4,
             qPrintable(QStringLiteral("plain %1, off in the dark %2").arg(plain).arg(off)));
}

void RtcVoiceTest::theMachinesDevicesAreListedAndChosenById() {
    VoiceRig rig;
    QVERIFY(rig.fixture.start());
    auto client = RtcMediaClient::create(rig.fixture.service().rtcTokens().appId(), {}, false);
    QVERIFY(client);
    RtcEngine& engine = *client->engine;
    const std::vector<std::vector<RtcDeviceInfo>> lists = {
        runTask(engine.getVideoDeviceList()), runTask(engine.getAudioDeviceList(RtcAudioDeviceType::Input)),
        runTask(engine.getAudioDeviceList(RtcAudioDeviceType::Output))};
    for (const std::vector<RtcDeviceInfo>& list : lists) {
        QStringList ids;
        for (const RtcDeviceInfo& device : list) {
            // The machine's own: the synthetic stand-ins are never listed as devices.
            QVERIFY2(!device.deviceId.isEmpty() && !device.deviceId.startsWith(u"synthetic_"),
                     qPrintable(device.deviceId));
            ids.append(device.deviceId);
        }
        ids.removeDuplicates();
        QCOMPARE(ids.size(), qsizetype(list.size()));
    }
    // An id that is not listed is refused, a synthetic one included; the empty id is the system's default.
    for (const QString& id : {QStringLiteral("no_such_device"), QStringLiteral("synthetic_camera_2")}) {
        TaskProbe<void> camera(engine.useVideoDevice(id));
        TaskProbe<void> microphone(engine.useAudioDevice(id, RtcAudioDeviceType::Input));
        TaskProbe<void> speaker(engine.useAudioDevice(id, RtcAudioDeviceType::Output));
        QVERIFY(camera.waitDone() && microphone.waitDone() && speaker.waitDone());
        QVERIFY2(camera.failed() && microphone.failed() && speaker.failed(), qPrintable(id));
    }
    runTask(engine.useVideoDevice(QString()));
    runTask(engine.useAudioDevice(QString(), RtcAudioDeviceType::Input));
    runTask(engine.useAudioDevice(QString(), RtcAudioDeviceType::Output));
}

PELORA_TEST_MAIN(RtcVoiceTest)
#include "rtc_voice_test.moc"

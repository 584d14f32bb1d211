// The host's media settings: the stored push configuration read field by field, the device selection in the
// preferences, and what LiveMediaSettings sends to the engine (the loopback engine's call log) when it
// prepares, updates, picks devices and hears about segmentation.

#include "live/live_media_settings.h"
#include "live_views_rig.h"
#include "main/test_registry.h"
#include "support/in_memory_preferences.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// Compared with encode() character by character, so key order and the missing spaces count. The
// adjacent raw strings join into one text. A changed default must be changed here and in the
// decode rows that spell out the full line.
const QString kDefaultText = QStringLiteral(
    R"({"beauty":{"enabled":true,"smooth":50,"whiten":40,"rosy":30,"sharpen":20},)"
    R"("av":{"resolution":"p720","fps":15,"bitrate":0,"audio":"standard","aec":true,"ans":true,)"
    R"("agc":true,"lowlight":"off","blur":"off"}})");

// Puts each field of the configuration on one line, so a failed comparison shows which field is
// off. Each arg call fills the lowest marker still left, so the calls must follow the marker
// numbers; the call with two names fills %8 and %9 together. Switches print as 1 or 0.
QString describe(const LivePushConfig& c) {
    return QStringLiteral(
               "%1 fps=%2 bitrate=%3 %4 aec=%5 ans=%6 agc=%7 %8 %9 | on=%10 s=%11 w=%12 r=%13 sh=%14")
        .arg(QLatin1String(LiveSettingsTables::row(c.av.resolution).name))
        .arg(c.av.fps)
        .arg(c.av.bitrate)
        .arg(QLatin1String(LiveSettingsTables::row(c.av.audio).name))
        .arg(c.av.aec)
        .arg(c.av.ans)
        .arg(c.av.agc)
        .arg(QLatin1String(LiveSettingsTables::row(c.av.lowlight).name),
             QLatin1String(LiveSettingsTables::row(c.av.blur).name))
        .arg(c.beauty.enabled)
        .arg(c.beauty.smooth)
        .arg(c.beauty.whiten)
        .arg(c.beauty.rosy)
        .arg(c.beauty.sharpen);
}

// Settings on a loopback engine, with a switch for whether the user publishes.
struct SettingsRig {
    // The order of the members matters: settings is built last, from the engine and the
    // preferences above it, and is destroyed first, while both still exist.
    LiveEngineRig engineRig;
    InMemoryPreferences preferences;
    bool publishing = false;
    // The settings get a function, not a value, so a test can set publishing after the rig is
    // built and the next question sees it.
    LiveMediaSettings settings{&engineRig.engine, preferences, [this] { return publishing; }};

    // Runs the rig until the task is done and requires that it did not throw, so errors meant to
    // be just logged must not escape the task. A failing QVERIFY here returns from this helper
    // alone: the test is marked failed but goes on with its next line.
    void run(QCoro::Task<> task) {
        TaskProbe<void> probe(std::move(task));
        QVERIFY(engineRig.runUntil([&] { return probe.isDone(); }));
        QVERIFY(!probe.failed());
    }
    QStringList calls() const { return engineRig.engine.calls(); }
};

} // namespace

class LiveMediaSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test with its rows by name, so a slot and its _data twin have to be renamed
    // together.
    void decodesFieldByField_data();
    void decodesFieldByField();
    void defaultRoundTrips();
    void videoConfigOfTheResolution_data();
    void videoConfigOfTheResolution();
    void tablesFallBackToTheirDefaults();
    void prepareSendsEverythingInOrder();
    void audioPresetOnlyWhileNotPublishing_data();
    void audioPresetOnlyWhileNotPublishing();
    void blurSentOnlyWhenChanged_data();
    void blurSentOnlyWhenChanged();
    void resolutionChangeUnpublishedCyclesTheCamera_data();
    void resolutionChangeUnpublishedCyclesTheCamera();
    void failedUpdateIsLoggedAndAnnounced();
    void blurNoticeFollowsSegmentation();
    void beautyStartsItsEnvironmentOnce();
    void selectionLoadsAndSaves();
    void savedDevicesKeepOnlyListedOnes_data();
    void savedDevicesKeepOnlyListedOnes();
    void failedListKeepsTheOthers();
    void volumesClampAndPersistOnRequest();
};

void LiveMediaSettingsTest::decodesFieldByField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Taken from a default configuration, so rows expecting no effect follow a change of defaults
    // by themselves. Rows that write out the line don't.
    const QString byDefault = describe(LivePushConfig{});
    QTest::newRow("empty") << QString() << byDefault;
    QTest::newRow("null") << QStringLiteral("null") << byDefault;
    QTest::newRow("array") << QStringLiteral("[1,2]") << byDefault;
    QTest::newRow("not json") << QStringLiteral("{beauty:") << byDefault;
    // The fps of 30 is valid, yet it is not taken: a text nested too deep is given up as a whole,
    // where a wrong field costs just that field.
    QTest::newRow("nested past the limit")
        << QStringLiteral(R"({"av":{"fps":30},"x":%1%2})").arg(QString(100, u'['), QString(100, u']'))
        << byDefault;
    QTest::newRow("members of the wrong type") << QStringLiteral(R"({"beauty":3,"av":"p540"})") << byDefault;
    // 24 is not an accepted rate and falls back to 15. It is not moved to the nearest one, though
    // 25 survives a round trip in defaultRoundTrips.
    QTest::newRow("fps 24") << QStringLiteral(R"({"av":{"fps":24}})") << byDefault;
    // A fraction is cut before the rate is checked: 30.9 becomes 30, which is accepted. Rounding
    // would give 31.
    QTest::newRow("fps 30.9, no beauty")
        << QStringLiteral(R"({"av":{"fps":30.9}})")
        << QStringLiteral(
               "p720 fps=30 bitrate=0 standard aec=1 ans=1 agc=1 off off | on=1 s=50 w=40 r=30 sh=20");
    QTest::newRow("fps as text") << QStringLiteral(R"({"av":{"fps":"20"}})") << byDefault;
    // Bitrate is clamped rather than refused: 9000 becomes 8000, and -5 in the row further down
    // becomes 0, which is also the default.
    QTest::newRow("bitrate 9000")
        << QStringLiteral(R"({"av":{"bitrate":9000}})")
        << QStringLiteral(
               "p720 fps=15 bitrate=8000 standard aec=1 ans=1 agc=1 off off | on=1 s=50 w=40 r=30 sh=20");
    QTest::newRow("bitrate -5") << QStringLiteral(R"({"av":{"bitrate":-5}})") << byDefault;
    // Switches listen to a JSON boolean alone. The number 0 and the text "false" leave aec and agc
    // at their default of on, while a real false turns ans off.
    QTest::newRow("aec 0 stays on, ans false turns off")
        << QStringLiteral(R"({"av":{"aec":0,"ans":false,"agc":"false"}})")
        << QStringLiteral(
               "p720 fps=15 bitrate=0 standard aec=1 ans=0 agc=1 off off | on=1 s=50 w=40 r=30 sh=20");
    QTest::newRow("p480") << QStringLiteral(R"({"av":{"resolution":"p480"}})") << byDefault;
    QTest::newRow("every table named")
        << QStringLiteral(
               R"({"av":{"resolution":"p1080","audio":"highStereo","lowlight":"auto","blur":"high"}})")
        << QStringLiteral(
               "p1080 fps=15 bitrate=0 highStereo aec=1 ans=1 agc=1 auto high | on=1 s=50 w=40 r=30 sh=20");
    // Strengths are clamped and cut to whole numbers: 150 becomes 100, -3 becomes 0 and 7.8
    // becomes 7. Text is not converted, so whiten stays at 40 and enabled stays on.
    QTest::newRow("beauty clamped, text ignored")
        << QStringLiteral(
               R"({"beauty":{"smooth":150,"whiten":"80","enabled":"false","rosy":-3,"sharpen":7.8}})")
        << QStringLiteral(
               "p720 fps=15 bitrate=0 standard aec=1 ans=1 agc=1 off off | on=1 s=100 w=40 r=0 sh=7");
    // Turning beauty off keeps the strengths, so they are still there when it is turned on again.
    // The unknown key is ignored.
    QTest::newRow("beauty off")
        << QStringLiteral(R"({"beauty":{"enabled":false},"extra":1})")
        << QStringLiteral(
               "p720 fps=15 bitrate=0 standard aec=1 ans=1 agc=1 off off | on=0 s=50 w=40 r=30 sh=20");
}

void LiveMediaSettingsTest::decodesFieldByField() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(describe(LivePushConfig::decode(text)), expected);
}

void LiveMediaSettingsTest::defaultRoundTrips() {
    const LivePushConfig config;
    QCOMPARE(config.encode(), kDefaultText);
    QVERIFY(LivePushConfig::decode(config.encode()) == config);
    // Apart from the middle one of the three switches, the values here differ from the defaults. A
    // field lost in encode or decode would come back as its default and break the comparison.
    LivePushConfig changed;
    // Filled by position, so a field added or moved in LiveAvConfig must be matched here. Two
    // neighbouring switches could trade places without a compile error.
    changed.av = LiveAvConfig{LiveVideoResolution::p540,
                              25,
                              2000,
                              LiveAudioQuality::high,
                              false,
                              true,
                              false,
                              LiveLowlight::automatic,
                              LiveBackgroundBlur::medium};
    changed.beauty = LiveBeautyParams{false, 1, 2, 3, 4};
    QVERIFY(LivePushConfig::decode(changed.encode()) == changed);
}

// A bitrate of 0 stands for the resolution's own rate, so p540 gives 1200 and p360 gives 600. Any
// other value here is used as it is: 2000 stays 2000, and even 1 is not raised to a minimum.
void LiveMediaSettingsTest::videoConfigOfTheResolution_data() {
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<QString>("expected");
    QTest::newRow("p540 own bitrate")
        << QStringLiteral("p540") << 0 << QStringLiteral("540x960 20fps 1200kbps");
    QTest::newRow("p540 2000") << QStringLiteral("p540") << 2000 << QStringLiteral("540x960 20fps 2000kbps");
    QTest::newRow("p360") << QStringLiteral("p360") << 0 << QStringLiteral("360x640 20fps 600kbps");
    QTest::newRow("p1080 1") << QStringLiteral("p1080") << 1 << QStringLiteral("1080x1920 20fps 1kbps");
}

void LiveMediaSettingsTest::videoConfigOfTheResolution() {
    QFETCH(QString, resolution);
    QFETCH(int, bitrate);
    QFETCH(QString, expected);
    LiveAvConfig av;
    av.resolution = LiveSettingsTables::resolutionOf(resolution);
    av.bitrate = bitrate;
    // Set apart from the default of 15, so the expected text shows that the rate is taken from the
    // settings and not from the resolution.
    av.fps = 20;
    const RtcVideoConfig v = av.toVideoConfig();
    // Capture and encode size must agree; the text compared below shows the encode size alone.
    QCOMPARE(v.captureWidth, v.encodeWidth);
    QCOMPARE(v.captureHeight, v.encodeHeight);
    QCOMPARE(QStringLiteral("%1x%2 %3fps %4kbps")
                 .arg(v.encodeWidth)
                 .arg(v.encodeHeight)
                 .arg(v.fps)
                 .arg(v.bitrateKbps),
             expected);
}

void LiveMediaSettingsTest::tablesFallBackToTheirDefaults() {
    using namespace LiveSettingsTables;
    // No stored name and an unknown one both end at the table's default: p720 here, and off for
    // the unknown blur name "none".
    QCOMPARE(resolutionOf(std::nullopt), LiveVideoResolution::p720);
    QCOMPARE(audioOf(QStringLiteral("Standard")), LiveAudioQuality::standard);
    QCOMPARE(lowlightOf(QStringLiteral("auto")), LiveLowlight::automatic);
    QCOMPARE(blurOf(QStringLiteral("none")), LiveBackgroundBlur::off);
    QCOMPARE(resolutions().size(), std::size_t(4));
    // Labels are stored as UTF-8 bytes, so they need fromUtf8. The QLatin1String used for the
    // names would garble them.
    QCOMPARE(QString::fromUtf8(row(LiveAudioQuality::standardStereo).label), QStringLiteral("标准立体声"));
    QCOMPARE(QString::fromUtf8(row(LiveBackgroundBlur::high).label), QStringLiteral("重度"));
    // Off has no segmentation level, so code that reads a row's level has to handle its absence.
    // The level in the call that turns blur off does not come from this row.
    QVERIFY(!row(LiveBackgroundBlur::off).level.has_value());
}

void LiveMediaSettingsTest::prepareSendsEverythingInOrder() {
    SettingsRig rig;
    // Low-light and blur are moved off their defaults so that their calls appear in the log; a
    // prepare with blur off sends no segmentation call at all.
    LivePushConfig stored;
    stored.av.resolution = LiveVideoResolution::p540;
    stored.av.lowlight = LiveLowlight::on;
    stored.av.blur = LiveBackgroundBlur::low;
    rig.run(rig.settings.prepare(stored));
    // The whole log is compared, so an extra, missing or moved call fails. The video size is set
    // before the camera is turned on, and the effects environment starts before beauty is used.
    // With the stored bitrate of 0, p540 is sent with its own 1200 kbps.
    QCOMPARE(rig.calls(),
             (QStringList{
                 QStringLiteral("setVideoConfig(540x960, 15 fps, 1200 kbps)"),
                 QStringLiteral("setAudioConfig(48 kbps, 1 ch)"),
                 QStringLiteral("enableAEC(true)"),
                 QStringLiteral("enableANS(true)"),
                 QStringLiteral("enableAGC(true)"),
                 QStringLiteral("enableCamera(true)"),
                 QStringLiteral("setLowlightEnhancement(On)"),
                 QStringLiteral("enableVideoObjectSegmentation(true, Low)"),
                 QStringLiteral("startEffectsEnv()"),
                 QStringLiteral("enableEffectsBeauty(true)"),
                 QStringLiteral("setEffectsBeautyParam(whiten=40, rosy=30, smooth=50, sharpen=20)"),
             }));
    QVERIFY(rig.settings.pushConfig() == stored);
}

void LiveMediaSettingsTest::audioPresetOnlyWhileNotPublishing_data() {
    QTest::addColumn<bool>("publishing");
    QTest::newRow("not publishing") << false;
    QTest::newRow("publishing") << true;
}

void LiveMediaSettingsTest::audioPresetOnlyWhileNotPublishing() {
    QFETCH(bool, publishing);
    SettingsRig rig;
    rig.publishing = publishing;
    LiveAvConfig av;
    av.audio = LiveAudioQuality::highStereo;
    // Turned off so that its call differs from the default and can be recognised as coming from
    // this update.
    av.aec = false;
    rig.run(rig.settings.updateAvConfig(av));
    // The preset of 192 kbps on 2 channels is held back while publishing, yet the echo and gain
    // switches below are sent either way.
    QCOMPARE(rig.calls().contains(QStringLiteral("setAudioConfig(192 kbps, 2 ch)")), !publishing);
    QVERIFY(rig.calls().contains(QStringLiteral("enableAEC(false)")));
    QVERIFY(rig.calls().contains(QStringLiteral("enableAGC(true)")));
}

// Rows that prepare have no earlier level and leave the second column unset; the others prepare
// with it first and then update. The last column is the one segmentation call expected, or
// nothing.
void LiveMediaSettingsTest::blurSentOnlyWhenChanged_data() {
    QTest::addColumn<bool>("preparing");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("sent");
    QTest::newRow("prepare off") << true << QString() << QStringLiteral("off") << QString();
    QTest::newRow("prepare medium") << true << QString() << QStringLiteral("medium")
                                    << QStringLiteral("enableVideoObjectSegmentation(true, Medium)");
    QTest::newRow("same level") << false << QStringLiteral("low") << QStringLiteral("low") << QString();
    QTest::newRow("to high") << false << QStringLiteral("low") << QStringLiteral("high")
                             << QStringLiteral("enableVideoObjectSegmentation(true, High)");
    // Off has no level of its own, but the engine call needs one, so it goes out with Medium
    // although the level before was low.
    QTest::newRow("to off") << false << QStringLiteral("low") << QStringLiteral("off")
                            << QStringLiteral("enableVideoObjectSegmentation(false, Medium)");
}

void LiveMediaSettingsTest::blurSentOnlyWhenChanged() {
    QFETCH(bool, preparing);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, sent);
    SettingsRig rig;
    LivePushConfig config;
    config.av.blur = LiveSettingsTables::blurOf(after);
    if (preparing) {
        rig.run(rig.settings.prepare(config));
    } else {
        // A first prepare tells the settings which level the engine already has. The update is
        // then measured against it: low to low sends nothing, low to high sends one call.
        LivePushConfig first;
        first.av.blur = LiveSettingsTables::blurOf(before);
        rig.run(rig.settings.prepare(first));
        // Without this the segmentation call of the first prepare would be counted as sent by the
        // update.
        rig.engineRig.engine.clearCalls();
        rig.run(rig.settings.updateAvConfig(config.av));
        // The low-light mode did not change either.
        QVERIFY(!rig.calls().join(u' ').contains(QStringLiteral("setLowlightEnhancement")));
    }
    QStringList segmentation;
    // Other settings are sent along with the blur, so the log is narrowed to segmentation calls
    // before comparing. That also catches a call sent twice.
    for (const QString& call : rig.calls()) {
        if (call.startsWith(QStringLiteral("enableVideoObjectSegmentation"))) {
            segmentation.append(call);
        }
    }
    // Nothing expected must become an empty list; a list holding one empty text would never equal
    // it.
    QCOMPARE(segmentation, sent.isEmpty() ? QStringList() : QStringList{sent});
}

// A new size turns the camera off and on around the configuration, but just while unpublished.
// During a publish the camera is left running and the configuration alone is sent. p720 is the
// size the rig starts with, so that row has no camera calls even though it is unpublished.
void LiveMediaSettingsTest::resolutionChangeUnpublishedCyclesTheCamera_data() {
    QTest::addColumn<bool>("publishing");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QStringList>("video");
    const QString p540 = QStringLiteral("setVideoConfig(540x960, 15 fps, 1200 kbps)");
    QTest::newRow("unpublished, new size")
        << false << QStringLiteral("p540")
        << QStringList{QStringLiteral("enableCamera(false)"), p540, QStringLiteral("enableCamera(true)")};
    QTest::newRow("publishing, new size") << true << QStringLiteral("p540") << QStringList{p540};
    QTest::newRow("unpublished, same size")
        << false << QStringLiteral("p720")
        << QStringList{QStringLiteral("setVideoConfig(720x1280, 15 fps, 1500 kbps)")};
}

void LiveMediaSettingsTest::resolutionChangeUnpublishedCyclesTheCamera() {
    QFETCH(bool, publishing);
    QFETCH(QString, resolution);
    QFETCH(QStringList, video);
    SettingsRig rig;
    rig.publishing = publishing;
    LiveAvConfig av;
    av.resolution = LiveSettingsTables::resolutionOf(resolution);
    rig.run(rig.settings.updateAvConfig(av));
    // The expected calls must open the log in this order. Checking merely that they occur would
    // miss a camera turned on before the new size is set.
    QCOMPARE(rig.calls().mid(0, video.size()), video);
    // The call after them must already belong to the next group, so a stray camera call fails
    // here. While publishing, setAudioConfig is skipped and enableAEC comes next, hence the two
    // cases. Past the end, value() gives an empty string, which fails the check instead of
    // crashing.
    QCOMPARE(rig.calls().value(video.size()).startsWith(QStringLiteral("set")) ||
                 rig.calls().value(video.size()).startsWith(QStringLiteral("enableAEC")),
             true);
    QVERIFY(rig.settings.pushConfig().av == av);
}

void LiveMediaSettingsTest::failedUpdateIsLoggedAndAnnounced() {
    SettingsRig rig;
    LogCapture log;
    QSignalSpy changed(&rig.settings, &LiveMediaSettings::changed);
    // Fails just the next setVideoConfig; later calls work again.
    rig.engineRig.engine.failNextCall(QStringLiteral("setVideoConfig"), 1009999);
    LiveAvConfig av;
    av.fps = 30;
    // The helper also requires the task to succeed, so this line shows that the engine's failure
    // stays inside updateAvConfig and is not passed to its caller.
    rig.run(rig.settings.updateAvConfig(av));
    QVERIFY(log.contains(QStringLiteral("[Live] update av config failed: ")));
    QCOMPARE(changed.count(), 1);
    // The new rate is kept although the engine refused it: the configuration holds what the host
    // chose, not what the engine last accepted.
    QCOMPARE(rig.settings.pushConfig().av.fps, 30);
}

void LiveMediaSettingsTest::blurNoticeFollowsSegmentation() {
    SettingsRig rig;
    LogCapture log;
    // The test passes the engine's reports on by hand. Without this link the settings would learn
    // nothing about segmentation, and neither notice nor activity would change.
    rig.engineRig.engine.setVideoObjectSegmentationStateChangedHandler(
        [&](RtcSegmentationState state, int code) { rig.settings.onSegmentationStateChanged(state, code); });
    rig.engineRig.engine.setSegmentationError(1000);
    QSignalSpy changed(&rig.settings, &LiveMediaSettings::changed);
    LiveAvConfig av;
    av.blur = LiveBackgroundBlur::medium;
    rig.run(rig.settings.updateAvConfig(av));
    // The report may come after the update has finished, so the rig runs a little longer before
    // the notice is read.
    rig.engineRig.run(10);
    // A sentence for the host; the engine's code goes to the log only.
    QCOMPARE(rig.settings.blurError().value_or(QString()), QStringLiteral("当前版本暂不支持背景虚化"));
    QVERIFY(log.contains(QStringLiteral("[Live] background blur unavailable, code=1000")));
    QVERIFY(!rig.settings.blurActive());
    // A lower bound, since both the update and the report that follows it alter what a view shows.
    QVERIFY(changed.count() >= 2);

    // A new blur setting clears the notice; a report without an error keeps it clear.
    rig.engineRig.engine.setSegmentationError(0);
    av.blur = LiveBackgroundBlur::high;
    // Started with a probe and not with rig.run, so the next line can look before any report is
    // delivered. It shows that the update itself clears the old notice.
    TaskProbe<void> updating(rig.settings.updateAvConfig(av));
    QVERIFY(!rig.settings.blurError().has_value());
    QVERIFY(rig.engineRig.runUntil([&] { return updating.isDone(); }));
    rig.engineRig.run(10);
    QVERIFY(!rig.settings.blurError().has_value());
    QVERIFY(rig.settings.blurActive());
}

void LiveMediaSettingsTest::beautyStartsItsEnvironmentOnce() {
    SettingsRig rig;
    LogCapture log;
    // The first use starts the environment, then enables beauty and sends the strengths. Turning
    // it off afterwards sends a single call: no second start, and no strengths, as they have no
    // effect while off.
    rig.run(rig.settings.updateBeauty(LiveBeautyParams{true, 10, 20, 30, 40}));
    rig.run(rig.settings.updateBeauty(LiveBeautyParams{false, 10, 20, 30, 40}));
    QCOMPARE(rig.calls(),
             (QStringList{QStringLiteral("startEffectsEnv()"), QStringLiteral("enableEffectsBeauty(true)"),
                          QStringLiteral("setEffectsBeautyParam(whiten=20, rosy=30, smooth=10, sharpen=40)"),
                          QStringLiteral("enableEffectsBeauty(false)")}));
    QVERIFY(!rig.settings.pushConfig().beauty.enabled);

    rig.engineRig.engine.clearCalls();
    rig.run(rig.settings.beauty().dispose());
    // A second dispose sends nothing, as the one pair of calls in the log shows, so it may be
    // called without asking whether beauty was started.
    rig.run(rig.settings.beauty().dispose());
    QCOMPARE(rig.calls(),
             (QStringList{QStringLiteral("enableEffectsBeauty(false)"), QStringLiteral("stopEffectsEnv()")}));

    // A failure ends the sequence and is only logged.
    rig.engineRig.engine.clearCalls();
    // After the dispose above the environment has to be started again, so the failure hits that
    // start. Neither the enabling nor the strengths may follow it.
    rig.engineRig.engine.failNextCall(QStringLiteral("startEffectsEnv"));
    rig.run(rig.settings.updateBeauty(LiveBeautyParams{}));
    QCOMPARE(rig.calls(), QStringList{QStringLiteral("startEffectsEnv()")});
    QVERIFY(log.contains(QStringLiteral("[LiveBeauty] apply failed: ")));
    // Must stay false after a failed start; if it were true, the next update would skip the start
    // that beauty depends on.
    QVERIFY(!rig.settings.beauty().started());
}

void LiveMediaSettingsTest::selectionLoadsAndSaves() {
    InMemoryPreferences preferences;
    // Stored out of range on purpose: loading clamps 250 to 200. The speaker volume is not stored
    // at all and comes out as 100.
    preferences.setInt(QLatin1String(LiveDeviceSelection::micVolumeKey), 250);
    preferences.setString(QLatin1String(LiveDeviceSelection::speakerKey), QStringLiteral("spk"));
    LiveDeviceSelection loaded = LiveDeviceSelection::load(preferences);
    QCOMPARE(loaded.micVolume, 200);
    QCOMPARE(loaded.speakerVolume, 100);
    QVERIFY(!loaded.cameraId.has_value());
    QCOMPARE(loaded.speakerId.value_or(QString()), QStringLiteral("spk"));

    // A null id means no choice. Saving it removes the stored "spk" rather than writing an empty
    // text, so the key is gone afterwards.
    loaded.speakerId = QString();
    loaded.cameraId = QStringLiteral("cam");
    loaded.save(preferences);
    QVERIFY(!preferences.contains(QStringLiteral("live_device_speaker")));
    QCOMPARE(preferences.getString(QStringLiteral("live_device_camera")).value_or(QString()),
             QStringLiteral("cam"));
    // -1 lies outside the volume range, so a missing key can't pass for a stored value, not even
    // for a stored 0.
    QCOMPARE(preferences.getInt(QStringLiteral("live_mic_volume")).value_or(-1), 200);
    QCOMPARE(preferences.getInt(QStringLiteral("live_speaker_volume")).value_or(-1), 100);
    QVERIFY(!preferences.contains(QStringLiteral("live_device_microphone")));
}

// The saved camera is not among the listed devices, so neither row expects a camera call. Without
// capture, the saved microphone is left unused too, although it is listed.
void LiveMediaSettingsTest::savedDevicesKeepOnlyListedOnes_data() {
    QTest::addColumn<bool>("includeCapture");
    QTest::addColumn<QStringList>("used");
    QTest::newRow("host") << true
                          << QStringList{QStringLiteral("useAudioDevice(synthetic_microphone_2, Input)"),
                                         QStringLiteral("useAudioDevice(synthetic_speaker, Output)")};
    QTest::newRow("viewer") << false
                            << QStringList{QStringLiteral("useAudioDevice(synthetic_speaker, Output)")};
}

void LiveMediaSettingsTest::savedDevicesKeepOnlyListedOnes() {
    QFETCH(bool, includeCapture);
    QFETCH(QStringList, used);
    SettingsRig rig;
    rig.preferences.setString(QStringLiteral("live_device_camera"), QStringLiteral("unplugged_camera"));
    rig.preferences.setString(QStringLiteral("live_device_microphone"),
                              QStringLiteral("synthetic_microphone_2"));
    rig.preferences.setString(QStringLiteral("live_device_speaker"), QStringLiteral("synthetic_speaker"));
    rig.preferences.setInt(QStringLiteral("live_speaker_volume"), 80);
    rig.run(rig.settings.applySavedDevices(includeCapture));
    QStringList calls = rig.calls();
    // Both volumes go out ahead of the devices, in the viewer's case as well. The microphone
    // volume was never stored, so its default of 100 is sent.
    QCOMPARE(calls.mid(0, 2), (QStringList{QStringLiteral("setCaptureVolume(100)"),
                                           QStringLiteral("setAllPlayStreamVolume(80)")}));
    QStringList devices;
    for (const QString& call : calls) {
        if (call.startsWith(QStringLiteral("use"))) {
            devices.append(call);
        }
    }
    QCOMPARE(devices, used);
    // A saved id that is not listed is dropped from the selection, while the listed microphone
    // stays selected even when capture is left out and it is not sent to the engine.
    QVERIFY(!rig.settings.devices().cameraId.has_value());
    QCOMPARE(rig.settings.devices().microphoneId.value_or(QString()),
             QStringLiteral("synthetic_microphone_2"));
    QCOMPARE(rig.settings.deviceLists().cameras.size(), std::size_t(2));
}

void LiveMediaSettingsTest::failedListKeepsTheOthers() {
    LiveEngineRig rig;
    LogCapture log;
    // The name includes the argument, so the input list fails while the output list, asked for
    // through the same method, still works.
    rig.engine.failNextCall(QStringLiteral("getAudioDeviceList(Input)"));
    TaskProbe<LiveDeviceLists> probe(LiveDeviceLists::query(&rig.engine));
    QVERIFY(rig.runUntil([&] { return probe.isDone(); }));
    // Each list fails on its own: the query as a whole succeeds, the failed list is empty and the
    // error is logged. An empty list can therefore mean a failed query as well as no devices.
    QVERIFY(!probe.failed());
    QCOMPARE(probe.value().cameras.size(), std::size_t(2));
    QVERIFY(probe.value().microphones.empty());
    QCOMPARE(probe.value().speakers.size(), std::size_t(1));
    QVERIFY(log.contains(QStringLiteral("[LiveDevice] list failed: ")));
}

void LiveMediaSettingsTest::volumesClampAndPersistOnRequest() {
    SettingsRig rig;
    // 260 is clamped to 200, and without the second argument the value is kept in memory but not
    // stored. This lets a caller apply many values and save just one.
    rig.run(rig.settings.setMicVolume(260));
    QCOMPARE(rig.settings.devices().micVolume, 200);
    QVERIFY(!rig.preferences.contains(QStringLiteral("live_mic_volume")));
    // -4 is clamped to 0. Asking to save here writes the whole selection, so the 200 set for the
    // microphone before is stored along with it.
    rig.run(rig.settings.setSpeakerVolume(-4, true));
    QCOMPARE(rig.preferences.getInt(QStringLiteral("live_speaker_volume")).value_or(-1), 0);
    QCOMPARE(rig.preferences.getInt(QStringLiteral("live_mic_volume")).value_or(-1), 200);
    // Picking a device is stored without being asked to, unlike a volume, and it reaches the
    // engine in the same call.
    rig.run(rig.settings.selectCamera(QStringLiteral("synthetic_camera_2")));
    QCOMPARE(rig.preferences.getString(QStringLiteral("live_device_camera")).value_or(QString()),
             QStringLiteral("synthetic_camera_2"));
    QCOMPARE(rig.engineRig.engine.videoDevice(), QStringLiteral("synthetic_camera_2"));
    // The engine gets the clamped volumes, 200 and 0, never the 260 and -4 that were passed in.
    QCOMPARE(rig.calls(), (QStringList{QStringLiteral("setCaptureVolume(200)"),
                                       QStringLiteral("setAllPlayStreamVolume(0)"),
                                       QStringLiteral("useVideoDevice(synthetic_camera_2)")}));
}

// The test class is defined in this .cpp, so its moc output has to be included below it.
PELORA_TEST_MAIN(LiveMediaSettingsTest)
#include "live_media_settings_test.moc"

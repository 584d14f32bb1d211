#include "main/test_registry.h"
#include "rtc_media_rig.h"
#include "support/test_screenshot.h"

#include <QTest>

namespace {

// The measures look at the picture above the block code, whose capture time changes from frame to frame:
// a plain ground and the moving bar, the same in every frame but for where the bar is.
int beautyMeasuredHeight(const QImage& frame) {
    return frame.height() * 7 / 10;
}

// A client of the module with its camera previewing into a canvas; no room is needed for a preview.
struct BeautyRig {
    std::unique_ptr<RtcMediaClient> client;
    RtcCanvasView* view = nullptr;

    bool start(std::optional<RtcVideoConfig> config = std::nullopt) {
        client = RtcMediaClient::create(1);
        if (!client) {
            return false;
        }
        if (config) {
            runTask(client->engine->setVideoConfig(*config));
        }
        int viewId = -1;
        view = qobject_cast<RtcCanvasView*>(
            runTask(client->engine->createCanvasView([&viewId](int id) { viewId = id; })));
        if (!view || !QTest::qWaitFor([&] { return viewId >= 0; }, 5000)) {
            return false;
        }
        runTask(client->engine->startPreview(RtcCanvas{viewId, RtcViewMode::AspectFill}));
        return true;
    }

    RtcEngine& engine() { return *client->engine; }

    // Frames painted after a change: a few frames on, the queues hold none from before.
    std::vector<QImage> framesAfterChange(int count = 5) {
        std::vector<QImage> frames;
        const int from = view->frameCount();
        if (!QTest::qWaitFor([&] { return view->frameCount() >= from + 8; }, 5000)) {
            return frames;
        }
        int last = view->frameCount();
        frames.push_back(view->frame());
        while (int(frames.size()) < count &&
               QTest::qWaitFor([&] { return view->frameCount() > last; }, 5000)) {
            last = view->frameCount();
            frames.push_back(view->frame());
        }
        return frames;
    }
};

// Mean squared step of grey between neighbours, across and down: a blur spreads a step over more pixels,
// which keeps its summed height but lowers its square; sharpening steepens it.
double beautyEdgeEnergy(const QImage& frame) {
    const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y + 1 < beautyMeasuredHeight(grey); y += 2) {
        const uchar* row = grey.constScanLine(y);
        const uchar* below = grey.constScanLine(y + 1);
        for (int x = 0; x + 1 < grey.width(); ++x) {
            const int across = int(row[x + 1]) - int(row[x]);
            const int down = int(below[x]) - int(row[x]);
            sum += across * across + down * down;
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

double beautyMeanLuma(const QImage& frame) {
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < beautyMeasuredHeight(frame); y += 2) {
        for (int x = 0; x < frame.width(); x += 2) {
            sum += qGray(frame.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

// How much redder than green the picture is, on average.
double beautyRedOverGreen(const QImage& frame) {
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < beautyMeasuredHeight(frame); y += 2) {
        for (int x = 0; x < frame.width(); x += 2) {
            const QRgb p = frame.pixel(x, y);
            sum += qRed(p) - qGreen(p);
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

// The median over a few frames: a frame whose bar touches the picture's border has one edge less.
double beautyMeasure(const QString& metric, const std::vector<QImage>& frames) {
    if (frames.empty()) {
        return -1000;
    }
    std::vector<double> values;
    for (const QImage& frame : frames) {
        values.push_back(metric == u"edges"  ? beautyEdgeEnergy(frame)
                         : metric == u"luma" ? beautyMeanLuma(frame)
                                             : beautyRedOverGreen(frame));
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// The beauty filters of the module's camera, as the preview (and so the encoder behind the same tee) shows
// them, on the synthetic camera's sharp-edged picture.
class RtcBeautyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void eachFilterChangesThePicture_data();
    void eachFilterChangesThePicture();
    void theCameraPaintsAtTheConfiguredSizeReadableThroughBeauty_data();
    void theCameraPaintsAtTheConfiguredSizeReadableThroughBeauty();
    void beautyNeedsItsEnvironmentAndStopsWithIt();
};

void RtcBeautyTest::initTestCase() {
    if (!GstRtcLibrary::createEngine(GstRtcOptions{})) {
        QFAIL(qPrintable(GstRtcLibrary::lastError()));
    }
}

void RtcBeautyTest::eachFilterChangesThePicture_data() {
    QTest::addColumn<RtcBeautyParam>("param");
    QTest::addColumn<QString>("metric");
    QTest::addColumn<double>("change"); // at least this much up (positive) or down (negative)
    QTest::addColumn<double>("slack");  // how far frames of one setting differ as the bar moves
    // Edges: about 36 as painted, 5 at the strongest smoothing, 100 at the strongest sharpening.
    QTest::newRow("smoothing blurs edges") << RtcBeautyParam{0, 0, 100, 0} << "edges" << -15.0 << 2.0;
    QTest::newRow("sharpening raises edges") << RtcBeautyParam{0, 0, 0, 100} << "edges" << 20.0 << 2.0;
    QTest::newRow("whitening raises luma") << RtcBeautyParam{100, 0, 0, 0} << "luma" << 15.0 << 4.0;
    QTest::newRow("rosiness turns red over green") << RtcBeautyParam{0, 100, 0, 0} << "red" << 15.0 << 4.0;
}

void RtcBeautyTest::eachFilterChangesThePicture() {
    QFETCH(RtcBeautyParam, param);
    QFETCH(QString, metric);
    QFETCH(double, change);
    QFETCH(double, slack);
    BeautyRig rig;
    QVERIFY(rig.start());
    const double off = beautyMeasure(metric, rig.framesAfterChange());
    runTask(rig.engine().startEffectsEnv());
    runTask(rig.engine().enableEffectsBeauty(true));
    // Everything at 0 passes the picture through.
    runTask(rig.engine().setEffectsBeautyParam(RtcBeautyParam{}));
    const double zero = beautyMeasure(metric, rig.framesAfterChange());
    runTask(rig.engine().setEffectsBeautyParam(param));
    const std::vector<QImage> fullFrames = rig.framesAfterChange();
    const double full = beautyMeasure(metric, fullFrames);
    if (!fullFrames.empty()) {
        saveTestScreenshot(fullFrames.back(), QStringLiteral("rtc_beauty_") + QTest::currentDataTag());
    }
    // Switched off while running, the picture is as before.
    runTask(rig.engine().enableEffectsBeauty(false));
    const double offAgain = beautyMeasure(metric, rig.framesAfterChange());
    const QString figures =
        QStringLiteral("off %1, at 0 %2, at 100 %3, off again %4").arg(off).arg(zero).arg(full).arg(offAgain);
    QVERIFY2(off > -1000 && std::abs(zero - off) < slack, qPrintable(figures));
    QVERIFY2(change > 0 ? full >= zero + change : full <= zero + change, qPrintable(figures));
    QVERIFY2(std::abs(offAgain - off) < slack, qPrintable(figures));
}

void RtcBeautyTest::theCameraPaintsAtTheConfiguredSizeReadableThroughBeauty_data() {
    QTest::addColumn<RtcVideoConfig>("config");
    QTest::addColumn<bool>("beauty");
    QTest::newRow("unconfigured, plain") << RtcVideoConfig{0, 0, 0, 0, 0, 0} << false;
    QTest::newRow("360P, defaults") << RtcVideoConfig{360, 640, 360, 640, 15, 600} << true;
    QTest::newRow("540P, defaults") << RtcVideoConfig::preset540P() << true;
    QTest::newRow("720P, defaults") << RtcVideoConfig::preset720P() << true;
}

void RtcBeautyTest::theCameraPaintsAtTheConfiguredSizeReadableThroughBeauty() {
    QFETCH(RtcVideoConfig, config);
    QFETCH(bool, beauty);
    BeautyRig rig;
    const bool configured = config.encodeWidth > 0;
    QVERIFY(rig.start(configured ? std::optional(config) : std::nullopt));
    if (beauty) {
        // The beauty sheet's defaults: smooth 50, whiten 40, rosy 30, sharpen 20.
        runTask(rig.engine().startEffectsEnv());
        runTask(rig.engine().enableEffectsBeauty(true));
        runTask(rig.engine().setEffectsBeautyParam(RtcBeautyParam{40, 30, 50, 20}));
    }
    const QSize expected = configured ? QSize(config.encodeWidth, config.encodeHeight)
                                      : QSize(SyntheticFramePainter::width, SyntheticFramePainter::height);
    const std::vector<QImage> frames = rig.framesAfterChange();
    QVERIFY(!frames.empty());
    for (const QImage& frame : frames) {
        QCOMPARE(frame.size(), expected);
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        QVERIFY(code);
        QCOMPARE(code->publisherHash, SyntheticFramePainter::publisherHash(QString()));
        QCOMPARE(SyntheticFramePainter::patternOf(frame), std::optional<int>(0));
    }
    // The second camera's mark reads too.
    runTask(rig.engine().useVideoDevice(QStringLiteral("synthetic_camera_2")));
    const std::vector<QImage> second = rig.framesAfterChange(1);
    QVERIFY(!second.empty());
    QCOMPARE(SyntheticFramePainter::patternOf(second.front()), std::optional<int>(1));
    QVERIFY(SyntheticFramePainter::read(second.front()));
    saveTestScreenshot(second.front(), QStringLiteral("rtc_beauty_size_%1x%2_%3")
                                           .arg(expected.width())
                                           .arg(expected.height())
                                           .arg(beauty ? "beauty" : "plain"));
}

void RtcBeautyTest::beautyNeedsItsEnvironmentAndStopsWithIt() {
    BeautyRig rig;
    QVERIFY(rig.start());
    TaskProbe<void> early(rig.engine().enableEffectsBeauty(true));
    QVERIFY(early.waitDone());
    QVERIFY(early.failed());
    TaskProbe<void> earlyParam(rig.engine().setEffectsBeautyParam(RtcBeautyParam{100, 0, 0, 0}));
    QVERIFY(earlyParam.waitDone());
    QVERIFY(earlyParam.failed());
    const double plain = beautyMeasure(QStringLiteral("luma"), rig.framesAfterChange());

    runTask(rig.engine().startEffectsEnv());
    runTask(rig.engine().setEffectsBeautyParam(RtcBeautyParam{100, 0, 0, 0}));
    // Parameters wait for the switch.
    const double disabled = beautyMeasure(QStringLiteral("luma"), rig.framesAfterChange());
    QVERIFY2(std::abs(disabled - plain) < 4, qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(disabled)));
    runTask(rig.engine().enableEffectsBeauty(true));
    const double white = beautyMeasure(QStringLiteral("luma"), rig.framesAfterChange());
    QVERIFY2(white > plain + 15, qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(white)));
    // Stopping the environment takes the filters off; a new environment starts switched off.
    runTask(rig.engine().stopEffectsEnv());
    const double stopped = beautyMeasure(QStringLiteral("luma"), rig.framesAfterChange());
    QVERIFY2(std::abs(stopped - plain) < 4, qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(stopped)));
    runTask(rig.engine().startEffectsEnv());
    const double restarted = beautyMeasure(QStringLiteral("luma"), rig.framesAfterChange());
    QVERIFY2(std::abs(restarted - plain) < 4,
             qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(restarted)));
}

PELORA_TEST_MAIN(RtcBeautyTest)
#include "rtc_beauty_test.moc"

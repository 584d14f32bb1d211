// The camera's beauty pass on small BGRx frames, without a pipeline.
#include "main/test_registry.h"
#include "platform/rtc/gst_module/beauty_pass.h"

#include <QTest>

using gstrtc::BeautyPass;

namespace {

// A frame of one colour with `pad` spare bytes after each row, which the pass must leave alone.
struct PassFrame {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> bytes;

    // Members are initialised in declaration order, so `stride` must stay declared above `bytes`,
    // whose size depends on it. All bytes start as 0xAB and `set` writes only the first 4 * w of
    // each row, so the spare ones keep that mark.
    PassFrame(int w, int h, int pad, uint8_t b, uint8_t g, uint8_t r)
        : width(w)
        , height(h)
        , stride(4 * w + pad)
        , bytes(size_t(stride) * h, 0xAB) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                set(x, y, b, g, r);
            }
        }
    }
    // Rows are `stride` bytes apart, not 4 * width. There is no range check, so x and y must lie
    // inside the frame.
    uint8_t* at(int x, int y) { return bytes.data() + size_t(y) * stride + 4 * x; }
    void set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = at(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        // A mark in the unused fourth byte, so that a pass writing there is noticed.
        p[3] = 0x5A;
    }
    // Works in place with a fresh pass for each call, so no setting carries over from an earlier
    // run.
    void run(const RtcBeautyParam& param) {
        BeautyPass pass;
        pass.set(param);
        pass.apply(bytes.data(), width, height, stride);
    }
    // Mean squared step of green between neighbours along the rows.
    double edgeEnergy() {
        // Squaring is what tells a sharp step from a spread one: a single step of 140 adds 19600,
        // two steps of 70 only 9800. The width must be at least 2, or there are no neighbours to
        // divide by.
        double sum = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x + 1 < width; ++x) {
                const int d = int(at(x + 1, y)[1]) - int(at(x, y)[1]);
                sum += d * d;
            }
        }
        return sum / double(height * (width - 1));
    }
};

// Grey 60 on the left half, 200 on the right.
PassFrame passStep(int width, int height) {
    PassFrame frame(width, height, 0, 60, 60, 60);
    for (int y = 0; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            frame.set(x, y, 200, 200, 200);
        }
    }
    return frame;
}

} // namespace

// QTest runs each private slot as a test; one ending in `_data` supplies the rows for the slot it
// is named after, which then runs once per row.
class BeautyPassTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everythingAtZeroLeavesTheBytesAlone();
    void onlyThePixelsChange_data();
    void onlyThePixelsChange();
    void smoothingSpreadsOverTheFiveByFiveSquare_data();
    void smoothingSpreadsOverTheFiveByFiveSquare();
    void smoothingLowersAndSharpeningRaisesEdges();
    void sharpeningClampsInsteadOfWrapping();
    void flatAreasKeepTheirLumaUnderTheBlurs();
    void whiteningAndRosiness();
};

void BeautyPassTest::everythingAtZeroLeavesTheBytesAlone() {
    PassFrame frame = passStep(16, 8);
    const std::vector<uint8_t> before = frame.bytes;
    // All strengths are 0 here. The step in the frame would show any blur or sharpening, and the
    // comparison allows no rounding.
    frame.run(RtcBeautyParam{});
    QVERIFY(frame.bytes == before);
}

void BeautyPassTest::onlyThePixelsChange_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("pad");
    // Smaller than the 5 × 5 square, one pixel, one row or column, and rows with spare bytes.
    QTest::newRow("1x1") << 1 << 1 << 0;
    QTest::newRow("1x9") << 1 << 9 << 4;
    QTest::newRow("9x1") << 9 << 1 << 12;
    QTest::newRow("3x2") << 3 << 2 << 0;
    // A stride of 4 * 33 + 28 = 160 bytes, so a pass that took rows to be 132 bytes apart would
    // write into the spare ones.
    QTest::newRow("33x17 padded") << 33 << 17 << 28;
}

void BeautyPassTest::onlyThePixelsChange() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, pad);
    PassFrame frame(width, height, pad, 30, 90, 180);
    // One bright pixel gives the blurs something to work on; in the 1x1 row it is the whole frame.
    frame.set(width / 2, height / 2, 250, 250, 250);
    frame.run(RtcBeautyParam{40, 30, 50, 20});
    bool changed = false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            QCOMPARE(frame.at(x, y)[3], uint8_t(0x5A));
            changed = changed || frame.at(x, y)[0] != 30;
        }
        for (int i = 4 * width; i < frame.stride; ++i) {
            QCOMPARE(frame.bytes[size_t(y) * frame.stride + i], uint8_t(0xAB));
        }
    }
    QVERIFY(changed);
}

void BeautyPassTest::smoothingSpreadsOverTheFiveByFiveSquare_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("weight"); // how many of the 25 places around the bright pixel hold it
    QTest::newRow("inside") << 6 << 5 << 1;
    // Edges repeat outward: at a corner the pixel fills 3 × 3 of its square, at a side 3 × 1.
    QTest::newRow("corner") << 0 << 0 << 9;
    QTest::newRow("side") << 0 << 5 << 3;
}

void BeautyPassTest::smoothingSpreadsOverTheFiveByFiveSquare() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, weight);
    PassFrame frame(13, 11, 0, 0, 0, 0);
    frame.set(x, y, 250, 250, 250);
    // The strengths are in the order whitening, rosiness, smoothing, sharpening.
    frame.run(RtcBeautyParam{0, 0, 100, 0});
    // The mean of the 25 places, rounded to nearest by adding 12 first: weight 1 gives 262 / 25 =
    // 10, weight 3 gives 30 and weight 9 gives 90.
    const int expected = (250 * weight + 12) / 25;
    QVERIFY2(std::abs(frame.at(x, y)[1] - expected) <= 1,
             qPrintable(QStringLiteral("%1, expected %2").arg(frame.at(x, y)[1]).arg(expected)));
    for (int j = 0; j < frame.height; ++j) {
        for (int i = 0; i < frame.width; ++i) {
            const bool near = std::abs(i - x) <= 2 && std::abs(j - y) <= 2;
            // A pixel within two columns and two rows has the bright one in its square at least
            // once, so it gets 250 / 25 = 10 or more, less 1 for rounding. Further out nothing may
            // arrive, so those must be exactly 0.
            QVERIFY2(near ? frame.at(i, j)[1] >= 9 : frame.at(i, j)[1] == 0,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(i).arg(j).arg(frame.at(i, j)[1])));
        }
    }
}

void BeautyPassTest::smoothingLowersAndSharpeningRaisesEdges() {
    const double plain = passStep(20, 6).edgeEnergy();
    double previous = plain;
    for (int smooth : {25, 50, 100}) {
        // A new frame for each strength, so the results do not build on one another; each must go
        // strictly beyond the one before, the first beyond the untouched picture.
        PassFrame frame = passStep(20, 6);
        frame.run(RtcBeautyParam{0, 0, smooth, 0});
        QVERIFY2(frame.edgeEnergy() < previous, qPrintable(QString::number(smooth)));
        previous = frame.edgeEnergy();
    }
    previous = plain;
    for (int sharpen : {25, 50, 100}) {
        PassFrame frame = passStep(20, 6);
        frame.run(RtcBeautyParam{0, 0, 0, sharpen});
        QVERIFY2(frame.edgeEnergy() > previous, qPrintable(QString::number(sharpen)));
        previous = frame.edgeEnergy();
    }
    // Sharpening overshoots on both sides of the step.
    PassFrame sharp = passStep(20, 6);
    sharp.run(RtcBeautyParam{0, 0, 0, 100});
    // With a width of 20 the step lies between columns 9 and 10. Levels of 60 and 200 leave room
    // for the overshoot to show before it would be clipped.
    QVERIFY(sharp.at(9, 3)[1] < 60);
    QVERIFY(sharp.at(10, 3)[1] > 200);
}

void BeautyPassTest::sharpeningClampsInsteadOfWrapping() {
    PassFrame frame(10, 4, 0, 0, 0, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 5; x < 10; ++x) {
            // Black beside white leaves no room for overshoot: in eight bits a value just below 0
            // would wrap to near 255, and one just above 255 to near 0.
            frame.set(x, y, 255, 255, 255);
        }
    }
    frame.run(RtcBeautyParam{0, 0, 0, 100});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 10; ++x) {
            QCOMPARE(int(frame.at(x, y)[1]), x < 5 ? 0 : 255);
        }
    }
}

void BeautyPassTest::flatAreasKeepTheirLumaUnderTheBlurs() {
    for (const RtcBeautyParam& param : {RtcBeautyParam{0, 0, 100, 0}, RtcBeautyParam{0, 0, 0, 100}}) {
        // In one flat colour the mean of any square equals the pixel, so neither blur nor
        // sharpening has a difference to act on; 1 is allowed for rounding. Three different
        // channel values also expose mixed-up channels.
        PassFrame frame(12, 12, 0, 40, 120, 200);
        frame.run(param);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                const uint8_t* p = frame.at(x, y);
                QVERIFY2(std::abs(p[0] - 40) <= 1 && std::abs(p[1] - 120) <= 1 && std::abs(p[2] - 200) <= 1,
                         qPrintable(QStringLiteral("%1 %2 %3").arg(p[0]).arg(p[1]).arg(p[2])));
            }
        }
    }
}

void BeautyPassTest::whiteningAndRosiness() {
    // Whitening at the strongest: a grey rises by the brightness, a colour moves 0.2 of the way to its grey.
    PassFrame grey(2, 2, 0, 100, 100, 100);
    // A grey is its own luma, so the move towards grey changes nothing and only the brightening
    // shows.
    grey.run(RtcBeautyParam{100, 0, 0, 0});
    QVERIFY(std::abs(grey.at(1, 1)[1] - (100 + BeautyPass::kMaxBrighten)) <= 1);
    PassFrame red(2, 2, 0, 0, 0, 200);
    red.run(RtcBeautyParam{100, 0, 0, 0});
    // Red weighs 77 / 256 in the luma, and 128 rounds to nearest: 15528 >> 8 = 60. Red then falls
    // from 200 towards 60 and blue rises from 0 towards 60, before both are brightened.
    const int redLuma = (77 * 200 + 128) >> 8;
    const double kept = 1.0 - BeautyPass::kMaxDesaturate / 256.0;
    QVERIFY(std::abs(red.at(0, 0)[2] - (redLuma + (200 - redLuma) * kept + BeautyPass::kMaxBrighten)) <= 1.5);
    QVERIFY(std::abs(red.at(0, 0)[0] - (redLuma - redLuma * kept + BeautyPass::kMaxBrighten)) <= 1.5);
    // Rosiness at the strongest moves 0.3 of the way to pink; half of it half as far.
    for (int rosy : {100, 50}) {
        PassFrame white(2, 2, 0, 255, 255, 255);
        white.run(RtcBeautyParam{0, rosy, 0, 0});
        // The share of the way from white to pink, in proportion to the strength. `kPink` is read
        // as red, green, blue while the frame stores blue first, so `p[0]` pairs with `kPink[2]`.
        const double share = rosy / 100.0 * BeautyPass::kMaxRosy / 256.0;
        const uint8_t* p = white.at(0, 0);
        QCOMPARE(int(p[2]), 255);
        QVERIFY2(std::abs(p[1] - (255 - (255 - BeautyPass::kPink[1]) * share)) <= 1.5,
                 qPrintable(QString::number(p[1])));
        QVERIFY2(std::abs(p[0] - (255 - (255 - BeautyPass::kPink[2]) * share)) <= 1.5,
                 qPrintable(QString::number(p[0])));
    }
}

PELORA_TEST_MAIN(BeautyPassTest)
#include "beauty_pass_test.moc"

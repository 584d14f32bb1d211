// The SVGA decoder through our module: the writer's movies decode to what they hold, and every hostile file
// is refused with its reason, quickly and without a large allocation.

#include "main/test_registry.h"
#include "platform/svga_decoder.h"
#include "platform/svga_movie.h"
#include "support/log_capture.h"
#include "support/resident_memory.h"
#include "svga_writer.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

using svgawriter::MovieSpec;

// Checked against the decode call alone: the rows' bytes are built earlier, and the module is
// loaded in initTestCase.
constexpr qint64 kSvgaDecoderMaxMillis = 100;
// Bound on how far resident memory may rise above its level just before the decode. It is
// 67,108,864 bytes, so a decoder that allocated five of the 16 MB pictures in the "pictures above
// 128 MB" row before refusing it would already fail.
constexpr qint64 kSvgaDecoderMaxExtraBytes = 64LL * 1024 * 1024;

// A quick movie with no pictures: the glow sprite (index 2) carries the shapes under test.
MovieSpec svgaDecoderShapesSpec() {
    // Three sprites is the least that works, as the tests read sprites[2]. Two frames are enough
    // to see what the second keeps from the first. Callers change one or two settings, so a
    // refusal can be put down to the setting they changed.
    MovieSpec spec;
    spec.frames = 2;
    spec.images = 0;
    spec.sprites = 3;
    return spec;
}

SvgaDecoder::Result svgaDecoderDecode(const QByteArray& bytes) {
    return SvgaDecoder::decode(bytes);
}

// Compares edge by edge with an absolute tolerance, which also works where the expected edge is 0.
// Bounds of curves and arcs are computed and may carry a rounding residue. A NaN edge makes its
// comparison false, so it cannot pass as close.
bool svgaDecoderClose(const QRectF& a, const QRectF& b) {
    const auto near = [](qreal x, qreal y) { return std::fabs(x - y) < 1e-6; };
    return near(a.left(), b.left()) && near(a.top(), b.top()) && near(a.width(), b.width()) &&
           near(a.height(), b.height());
}

} // namespace

// QTest runs initTestCase first, then the slots in the order declared here, a slot with a _data
// partner once per row. withoutTheModule changes the static module path the other tests depend on,
// so it has to put the path back before it ends.
class SvgaDecoderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hostileFilesAreRefused_data();
    void hostileFilesAreRefused();
    void threeSecondMovie();
    void framesAndFps_data();
    void framesAndFps();
    void keepShapes_data();
    void keepShapes();
    void paintingIsChargedPerFrame_data();
    void paintingIsChargedPerFrame();
    void pathData_data();
    void pathData();
    void concurrentDecodes();
    void withoutTheModule();
};

// When this check fails QTest skips the remaining test functions, so an absent module is reported
// once and not as a wrong reason in row after row.
void SvgaDecoderTest::initTestCase() {
    // Loaded here, so no row pays for the module's first load.
    QVERIFY2(SvgaDecoder::isAvailable(), "libpelora_svga.so must be built and named by PELORA_SVGA_MODULE");
}

// QTest fills the whole table before it runs the first row, so writing and compressing the files
// counts toward neither the time nor the memory baseline of a row. Reasons are compared whole: a
// change of the decoder's wording has to be made here too.
void SvgaDecoderTest::hostileFilesAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    QTest::newRow("deflate bomb") << svgawriter::deflateBomb()
                                  << QStringLiteral("the inflated movie is above 32 MB");
    // The data is above the 32 MB limit as well, yet the expected reason is the malformed one: the
    // parser has to meet the zero tag at the start before the inflated size passes the limit. A
    // decoder that inflated everything first would give the other reason.
    QTest::newRow("zeros inflating to 48 MB") << svgawriter::compress(QByteArray(48 * 1024 * 1024, '\0'))
                                              << QStringLiteral("the movie data is malformed");
    QTest::newRow("5000 sprites") << svgawriter::manySprites(5000)
                                  << QStringLiteral("the movie has more than 512 sprites");
    // At four bytes a pixel this picture would take 3.6 GB, so the row can meet the memory bound
    // only if the size is judged from the header, before pixels are allocated.
    QTest::newRow("30000x30000 picture header")
        << svgawriter::hugeImageHeader(30000)
        << QStringLiteral("the image rocket is too large (30000 x 30000)");
    QTest::newRow("truncated") << svgawriter::truncatedMovie() << QStringLiteral("the movie is truncated");
    QTest::newRow("version 1 zip") << svgawriter::version1Zip()
                                   << QStringLiteral("version 1 movies (zip) are not supported");
    QTest::newRow("not a movie") << QByteArray("<html><body>not found</body></html>")
                                 << QStringLiteral("not an SVGA movie");
    // Empty input has a reason of its own, apart from "not an SVGA movie".
    QTest::newRow("empty") << QByteArray() << QStringLiteral("the file is empty");

    // One picture over the limit. With no sprites and a single frame, the picture count is the
    // rule left to break.
    MovieSpec images;
    images.images = 257;
    images.sprites = 0;
    images.frames = 1;
    QTest::newRow("257 images") << svgawriter::movie(images)
                                << QStringLiteral("the movie has more than 256 images");

    MovieSpec wide;
    wide.images = 1;
    // One pixel over the side limit. 2049 x 16 at four bytes is only about 131 KB, so the refusal
    // comes from the side and not from the byte budget.
    wide.claimedImageSize = QSize(2049, 16);
    QTest::newRow("picture wider than 2048")
        << svgawriter::movie(wide) << QStringLiteral("the image rocket is too large (2049 x 16)");

    // Nine pictures of 16 MB each: every header fits, their sum does not.
    MovieSpec budget;
    budget.images = 9;
    // A side of exactly 2048 is still accepted, so each picture passes alone at 2048 x 2048 x 4 =
    // 16 MB. Eight make exactly 128 MB and the ninth brings 144 MB. To stay within the memory
    // bound of the test, the sum has to be taken from the claimed sizes, before the pictures are
    // decoded.
    budget.claimedImageSize = QSize(2048, 2048);
    QTest::newRow("pictures above 128 MB")
        << svgawriter::movie(budget) << QStringLiteral("the decoded movie is above 128 MB");

    // This row and the next put one side out of range and leave the other at 750: the width tests
    // the lower bound, the height the upper one.
    MovieSpec narrow = svgaDecoderShapesSpec();
    narrow.viewBox = QSizeF(0.5, 750);
    QTest::newRow("view box below 1")
        << svgawriter::movie(narrow) << QStringLiteral("the view box 0.5 x 750 is out of range");
    MovieSpec vast = svgaDecoderShapesSpec();
    vast.viewBox = QSizeF(750, 4097);
    QTest::newRow("view box above 4096")
        << svgawriter::movie(vast) << QStringLiteral("the view box 750 x 4097 is out of range");

    MovieSpec noFrames = svgaDecoderShapesSpec();
    // No frames is an error, whereas 0 fps is raised to 1 (see framesAndFps_data).
    noFrames.frames = 0;
    QTest::newRow("no frames") << svgawriter::movie(noFrames) << QStringLiteral("the movie has no frames");

    MovieSpec longPath = svgaDecoderShapesSpec();
    // 4 + 32,768 = 32,772 bytes, just over the limit. The padding is blanks, so the path holds a
    // single command and only its length can be refused.
    longPath.path = "M0 0" + QByteArray(32 * 1024, ' ');
    QTest::newRow("path above 32 KB")
        << svgawriter::movie(longPath) << QStringLiteral("a path is longer than 32 KB");

    MovieSpec busyPath = svgaDecoderShapesSpec();
    // The move and 4096 lines make 4097 commands, one too many. At 4 + 4 x 4096 = 16,388 bytes the
    // path stays below 32 KB, so the length rule does not answer first.
    busyPath.path = "M0 0" + QByteArray("L1 1").repeated(4096);
    QTest::newRow("path above 4096 commands")
        << svgawriter::movie(busyPath) << QStringLiteral("path has more than 4096 commands");

    MovieSpec binaryPath = svgaDecoderShapesSpec();
    // The bytes ff and fe occur nowhere in UTF-8. The reason speaks of the movie data and not of
    // path data, so the text is refused before the path parser gets to read it.
    binaryPath.path = "M0 0 L\xff\xfe";
    QTest::newRow("path not UTF-8") << svgawriter::movie(binaryPath)
                                    << QStringLiteral("the movie data is malformed");

    MovieSpec shapes = svgaDecoderShapesSpec();
    shapes.shapes = 65;
    QTest::newRow("65 shapes in a frame")
        << svgawriter::movie(shapes) << QStringLiteral("a frame has more than 64 shapes");

    MovieSpec nan = svgaDecoderShapesSpec();
    nan.nonFiniteTransform = true;
    QTest::newRow("NaN in a transform")
        << svgawriter::movie(nan) << QStringLiteral("the movie holds a number that is not finite");

    // Field 4 opened as a group, nested ten thousand times.
    QTest::newRow("nested groups") << svgawriter::compress(QByteArray(10000, '\x23'))
                                   << QStringLiteral("the movie data is malformed");
    // A field number 0 is no field, even as the last byte.
    QTest::newRow("zero tag at the end")
        << svgawriter::compress(svgawriter::movieMessage(svgaDecoderShapesSpec()) + QByteArray(1, '\0'))
        << QStringLiteral("the movie data is malformed");
    // A sprite claiming more bytes than follow.
    QTest::newRow("length past the end") << svgawriter::compress(QByteArray("\x22\x7f\x0a\x01", 4))
                                         << QStringLiteral("the movie data is malformed");
}

// Decodes one row under a timer and a memory peak, then checks that there is no movie, that the
// reason matches exactly and that both limits hold. The measurements are all taken before the
// first check, so the checks' own work is not counted.
void SvgaDecoderTest::hostileFilesAreRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // Read before the decode, as the growth is the later peak minus this value.
    const qint64 before = ResidentMemory::currentBytes();
    // Without the reset the peak would still include earlier work, such as the 48 MB buffer the
    // table was built from, and the row would be blamed for it.
    const bool peakReset = ResidentMemory::resetPeak();
    QElapsedTimer timer;
    timer.start();
    const SvgaDecoder::Result result = svgaDecoderDecode(bytes);
    const qint64 elapsed = timer.elapsed();
    const qint64 extra = ResidentMemory::peakBytes() - before;

    QVERIFY(!result.movie);
    QCOMPARE(result.error, reason);
    QVERIFY2(elapsed < kSvgaDecoderMaxMillis, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    // Memory is checked only when both readings mean something: an old peak could belong to
    // earlier work, and a running process has a resident size above 0. Otherwise the row still
    // checks reason and time, and warns.
    if (peakReset && before > 0) {
        QVERIFY2(extra < kSvgaDecoderMaxExtraBytes,
                 qPrintable(QStringLiteral("grew by %1 bytes").arg(extra)));
    } else {
        qWarning("the kernel keeps no resettable peak: memory not measured");
    }
}

// Checks the decoded movie field by field against what the writer put in: 60 frames at 20 fps,
// three pictures, four sprites. The decode time is logged and has no limit here.
void SvgaDecoderTest::threeSecondMovie() {
    const QByteArray bytes = svgawriter::threeSecondMovie();
    QElapsedTimer timer;
    timer.start();
    const SvgaDecoder::Result result = svgaDecoderDecode(bytes);
    qInfo("the 3 s movie (%lld bytes) decoded in %lld ms", qint64(bytes.size()), timer.elapsed());
    QVERIFY2(result.movie, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    // The reference points into result, which has to stay alive for the rest of the test.
    const SvgaMovie& movie = *result.movie;

    QCOMPARE(movie.viewBox, QSizeF(750, 750));
    QCOMPARE(movie.fps, 20);
    QCOMPARE(movie.frames, 60);
    QCOMPARE(movie.images.size(), 3);
    for (const QString& key : {QStringLiteral("rocket"), QStringLiteral("flame"), QStringLiteral("star")}) {
        // value() gives a null image for a missing key, so a lost picture fails the size check
        // below and needs no separate lookup.
        const QImage image = movie.images.value(key);
        QCOMPARE(image.size(), QSize(96, 96));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    }
    // The rocket picture is opaque in its middle and clear in its corner.
    QCOMPARE(qAlpha(movie.images.value(QStringLiteral("rocket")).pixel(48, 50)), 255);
    QCOMPARE(qAlpha(movie.images.value(QStringLiteral("rocket")).pixel(0, 0)), 0);

    // One more sprite than there are pictures, as the glow has none.
    QCOMPARE(movie.sprites.size(), size_t(4));
    for (const SvgaSprite& sprite : movie.sprites) {
        QCOMPARE(sprite.frames.size(), size_t(60));
    }
    const SvgaSprite& rocket = movie.sprites[0];
    QCOMPARE(rocket.imageKey, QStringLiteral("rocket"));
    QCOMPARE(rocket.frames[0].alpha, 1.0);
    QCOMPARE(rocket.frames[0].layout, QRectF(0, 0, 96, 96));
    // The scale of 2 makes the 96 wide picture 192 wide, so a left edge of 375 - 96 = 279 centres
    // it in the 750 wide view box. A top of 750 places it just below the visible area.
    QCOMPARE(rocket.frames[0].transform, QTransform(2, 0, 0, 2, 375 - 96, 750));
    QVERIFY(rocket.frames[59].transform.dy() < 0); // flown out at the top
    QVERIFY(!rocket.frames[0].clip);

    const SvgaSprite& flame = movie.sprites[1];
    // 0.6 has no exact binary form and needs a tolerance; the 1.0 in the next frame is exact.
    QVERIFY(std::fabs(flame.frames[0].alpha - 0.6) < 1e-6);
    QCOMPARE(flame.frames[1].alpha, 1.0);
    QVERIFY(flame.frames[0].clip);
    // The control points reach down to 96 but the curve itself only to 90. The two rectangles
    // together show that the clip is still a curve and not straight lines through its control
    // points.
    QCOMPARE(flame.frames[0].clip->controlPointRect(), QRectF(0, 0, 96, 96));
    QVERIFY(svgaDecoderClose(flame.frames[0].clip->boundingRect(), QRectF(0, 0, 96, 90)));

    const SvgaSprite& glow = movie.sprites[2];
    QCOMPARE(glow.imageKey, QStringLiteral("glow"));
    // A sprite may name a picture the movie does not hold. The movie is still accepted, and the
    // sprite has its shapes to show.
    QVERIFY(!movie.images.contains(glow.imageKey));
    const QList<SvgaShape>& shapes = glow.frames[0].shapes;
    QCOMPARE(shapes.size(), 3);
    QCOMPARE(shapes[0].path.boundingRect(), QRectF(-187.5, -125, 375, 250));
    // QColor stores its channels as integers, so 0.35 comes back slightly rounded. The tolerance
    // is therefore wider than the 1e-6 used for plain numbers.
    QVERIFY(std::fabs(shapes[0].fill->alphaF() - 0.35) < 1e-3);
    QVERIFY(!shapes[0].stroke);
    QVERIFY(svgaDecoderClose(shapes[1].path.boundingRect(), QRectF(0, 0, 120, 100))); // the quadratic's peak
    // The transform is kept beside the path and not applied to it, which is why the bounds above
    // still begin at 0,0.
    QCOMPARE(shapes[1].transform, QTransform::fromTranslate(-60, -200));
    QCOMPARE(*shapes[1].stroke, QColor(Qt::white));
    QCOMPARE(shapes[1].strokeWidth, 4.0);
    QCOMPARE(shapes[1].cap, Qt::RoundCap);
    QCOMPARE(shapes[1].join, Qt::RoundJoin);
    QCOMPARE(shapes[1].miterLimit, 4.0);
    QCOMPARE(shapes[2].path.boundingRect(), QRectF(-150, 120, 300, 40));
    QVERIFY(!shapes[2].fill);
    // The outer parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    QCOMPARE(shapes[2].dash, (QList<qreal>{12, 6, 0}));
    // Later frames keep the first frame's shapes.
    QCOMPARE(glow.frames[1].shapes.size(), 3);
    // The last frame is checked as well as the second, so the shapes must survive the whole run of
    // keeping frames and not just one step.
    QCOMPARE(glow.frames[59].shapes[1].path, shapes[1].path);
    QCOMPARE(glow.frames[59].shapes[2].dash, shapes[2].dash);

    // 110,592 bytes. The movie's own count has to exceed this, since frames and paths are charged
    // too, but by less than 2 MB, although 60 frames show the glow's shapes.
    const qint64 pictures = 3 * 96 * 96 * 4;
    QVERIFY(movie.bytes > pictures);
    QVERIFY(movie.bytes < pictures + 2 * 1024 * 1024);
}

// The rate is brought into 1 to 60 first, and the frames are then cut to 15 s at that rate. 200
// fps becomes 60, which allows 900 frames, so all 60 stay. 0 fps becomes 1, which allows 15, so
// all 10 stay; with the raw rate none would.
void SvgaDecoderTest::framesAndFps_data() {
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("expectedFps");
    QTest::addColumn<int>("expectedFrames");
    QTest::newRow("20 s at 20 fps stops at 15 s") << 20 << 400 << 20 << 300;
    QTest::newRow("200 fps clamped to 60") << 200 << 60 << 60 << 60;
    QTest::newRow("60 fps, 20 s") << 60 << 1200 << 60 << 900;
    QTest::newRow("0 fps counts as 1") << 0 << 10 << 1 << 10;
    QTest::newRow("1 fps stops at 15 frames") << 1 << 100 << 1 << 15;
}

void SvgaDecoderTest::framesAndFps() {
    QFETCH(int, fps);
    QFETCH(int, frames);
    QFETCH(int, expectedFps);
    QFETCH(int, expectedFrames);
    MovieSpec spec = svgaDecoderShapesSpec();
    spec.fps = fps;
    spec.frames = frames;
    const SvgaDecoder::Result result = svgaDecoderDecode(svgawriter::movie(spec));
    QVERIFY2(result.movie, qPrintable(result.error));
    QCOMPARE(result.movie->fps, expectedFps);
    QCOMPARE(result.movie->frames, expectedFrames);
    // The cut has to reach the sprites' own frame lists as well, so that they stay as long as the
    // movie's frame count says.
    for (const SvgaSprite& sprite : result.movie->sprites) {
        QCOMPARE(sprite.frames.size(), size_t(expectedFrames));
    }
}

// A keep in the first frame has nothing to take over. That is no error: the frame has no shapes,
// and a second frame that keeps takes over that empty list.
void SvgaDecoderTest::keepShapes_data() {
    QTest::addColumn<bool>("leadingKeep");
    QTest::addColumn<bool>("keepShapes");
    QTest::addColumn<int>("firstFrameShapes");
    QTest::addColumn<int>("secondFrameShapes");
    QTest::newRow("keep after drawn shapes") << false << true << 3 << 3;
    QTest::newRow("keep with nothing before it") << true << true << 0 << 0;
    QTest::newRow("every frame its own") << false << false << 3 << 3;
}

void SvgaDecoderTest::keepShapes() {
    QFETCH(bool, leadingKeep);
    QFETCH(bool, keepShapes);
    QFETCH(int, firstFrameShapes);
    QFETCH(int, secondFrameShapes);
    MovieSpec spec = svgaDecoderShapesSpec();
    spec.leadingKeep = leadingKeep;
    spec.keepShapes = keepShapes;
    const SvgaDecoder::Result result = svgaDecoderDecode(svgawriter::movie(spec));
    QVERIFY2(result.movie, qPrintable(result.error));
    const SvgaSprite& glow = result.movie->sprites[2];
    QCOMPARE(glow.frames[0].shapes.size(), firstFrameShapes);
    QCOMPARE(glow.frames[1].shapes.size(), secondFrameShapes);
    // The sizes were compared above, so the indexes are in range; with 0 shapes the loop compares
    // nothing. The row where each frame has its own shapes expects equal ones too, as the writer
    // draws the same shapes again.
    for (int i = 0; i < secondFrameShapes; ++i) {
        QCOMPARE(glow.frames[1].shapes[i].path, glow.frames[0].shapes[i].path);
        QCOMPARE(glow.frames[1].shapes[i].fill, glow.frames[0].shapes[i].fill);
    }
}

// Kept shapes share their paths (memory counts them once) but are painted in every frame that shows them:
// what a frame paints over all its sprites is bounded, so no accepted movie holds the UI thread.
void SvgaDecoderTest::paintingIsChargedPerFrame_data() {
    QTest::addColumn<int>("glows");
    QTest::addColumn<int>("commands"); // of each glow's path
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("accepted");
    // A glow paints its path (commands + the move), an ellipse and a rounded rectangle, each shape charged
    // for its area too.
    QTest::newRow("one glow of 60 commands, kept") << 1 << 60 << true << true;
    // The path has 161 elements, and the other two shapes and the area charges still fit under
    // 640.
    QTest::newRow("one glow of 160 commands, kept") << 1 << 160 << true << true;
    // The path's 401 elements alone would fit under 640; it takes the other two shapes and the
    // area charges to go over.
    QTest::newRow("one glow of 400 commands, kept") << 1 << 400 << true << false;
    // Two glows painted a frame in 8.6 ms at p95 on a loaded machine, over the 8 ms budget.
    QTest::newRow("two glows of 60 commands, kept") << 2 << 60 << true << false;
    QTest::newRow("three glows of 60 commands, kept") << 3 << 60 << true << false;
    // Refused just like the kept row above: the charge depends on what a frame paints, not on
    // whether its shapes are shared.
    QTest::newRow("three glows of 60 commands, drawn anew") << 3 << 60 << false << false;
    // The two paths alone make 2 x 401 = 802 elements, over the limit before anything else is
    // charged.
    QTest::newRow("two glows of 400 commands, kept") << 2 << 400 << true << false;
}

// The lines are written in pairs: 60 commands become 30 pairs, and with the move the path has 61
// elements. The counts in the table have to be even, as an odd one would lose a line in the
// division.
void SvgaDecoderTest::paintingIsChargedPerFrame() {
    QFETCH(int, glows);
    QFETCH(int, commands);
    QFETCH(bool, keep);
    QFETCH(bool, accepted);
    MovieSpec spec = svgaDecoderShapesSpec();
    spec.frames = 4;
    // The glows come after the two picture sprites, so the sprite count has to grow with them.
    spec.sprites = 2 + glows;
    spec.glows = glows;
    spec.keepShapes = keep;
    // Each point differs from the one before it: a line to the same point adds nothing to a path.
    spec.path = "M0 0" + QByteArray(" L1 1 L0 0").repeated(commands / 2);
    const SvgaDecoder::Result result = svgaDecoderDecode(svgawriter::movie(spec));
    if (accepted) {
        QVERIFY2(result.movie, qPrintable(result.error));
        // What the painter gets in the last frame, which keeps the first frame's shapes.
        qint64 painted = 0;
        for (const SvgaSprite& sprite : result.movie->sprites) {
            for (const SvgaShape& shape : sprite.frames.back().shapes) {
                // Counts path elements plus one for each shape and leaves area out, so this is a
                // simpler sum than the decoder's own charge.
                painted += shape.path.elementCount() + 1;
            }
        }
        // Guards against a last frame that lost its shapes, which would meet the upper bound with
        // a sum of 0. For one glow of 60 commands the path alone gives 61 + 1 = 62.
        QVERIFY(painted > qint64(glows) * commands);
        QVERIFY(painted <= SvgaDecoder::maxPaintedElementsPerFrame);
    } else {
        QVERIFY(!result.movie);
        // The number is spelled out in the text, so a change to the decoder's limit has to be made
        // here as well.
        QCOMPARE(result.error, QStringLiteral("a frame paints more than 640 path elements"));
    }
}

// An empty error means the path is accepted and its bounds count; otherwise the bounds are left
// empty and not looked at. The bounds are those of the drawn curve, in the path's own coordinates
// with y pointing down.
void SvgaDecoderTest::pathData_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<QString>("error");
    QTest::newRow("relative lines") << QByteArray("m10 10 l20 0 l0 20 z") << QRectF(10, 10, 20, 20)
                                    << QString();
    // The points are 50,0 then 50,-30 then 40,-30 then 40,-25. Uppercase letters set a coordinate,
    // lowercase ones add to it.
    QTest::newRow("horizontal and vertical")
        << QByteArray("M0 0 H50 V-30 h-10 v5") << QRectF(0, -30, 50, 30) << QString();
    // S mirrors the last control point 10,10 about 10,0 and so starts with 10,-10. The first arch
    // peaks at 7.5 and the second at -7.5, giving a height of 15.
    QTest::newRow("smooth cubic") << QByteArray("M0 0 C0 10 10 10 10 0 S20 -10 20 0")
                                  << QRectF(0, -7.5, 20, 15) << QString();
    // T has no control point of its own: 10,10 mirrored about 20,0 gives 30,-10. The arches peak
    // at 5 and -5.
    QTest::newRow("smooth quadratic")
        << QByteArray("M0 0 Q10 10 20 0 T40 0") << QRectF(0, -5, 40, 10) << QString();
    // The ends are 20 apart, exactly twice the radius, so this is a half circle. With the sweep
    // flag set it runs through negative y.
    QTest::newRow("arc, sweep") << QByteArray("M0 0 A10 10 0 0 1 20 0") << QRectF(0, -10, 20, 10)
                                << QString();
    // A radius of 1 cannot span 20 units, so the radii are scaled up to 10 and not refused.
    // Without the sweep flag the half circle lies on the positive side.
    QTest::newRow("arc, radii too small")
        << QByteArray("M0 0 A1 1 0 0 0 20 0") << QRectF(0, 0, 20, 10) << QString();
    // A flag is a single digit, so 1020 reads as the flags 1 and 0 followed by the x of 20.
    QTest::newRow("arc, flags touching")
        << QByteArray("M0 0a10 10 0 1020 0") << QRectF(0, 0, 20, 10) << QString();
    // A second point or a minus sign starts a new number: 1.5, .5, -1e1 and -2. The second pair
    // repeats the L, giving lines to 1.5,0.5 and -10,-2.
    QTest::newRow("numbers without separators")
        << QByteArray("M0,0L1.5.5-1e1-2") << QRectF(-10, -2, 11.5, 2.5) << QString();
    QTest::newRow("pairs after a move are lines")
        << QByteArray("M0 0 10 0 10 10") << QRectF(0, 0, 10, 10) << QString();
    QTest::newRow("missing number") << QByteArray("M0 0 L10") << QRectF()
                                    << QStringLiteral("path data is malformed");
    QTest::newRow("unknown command") << QByteArray("M0 0 X5 5") << QRectF()
                                     << QStringLiteral("path command X is unknown");
    // Z takes no numbers, so unlike after M or L there is no command for the pair to repeat.
    QTest::newRow("numbers after close")
        << QByteArray("M0 0 L5 5 Z 5 5") << QRectF() << QStringLiteral("path data is malformed");
    QTest::newRow("no command") << QByteArray("5 5") << QRectF() << QStringLiteral("path data is malformed");
    // 1e999 is beyond the range of a double and has to be refused, not carried on as infinity.
    QTest::newRow("overflowing number")
        << QByteArray("M1e999 0") << QRectF() << QStringLiteral("path data is malformed");
}

void SvgaDecoderTest::pathData() {
    QFETCH(QByteArray, path);
    QFETCH(QRectF, bounds);
    QFETCH(QString, error);
    MovieSpec spec = svgaDecoderShapesSpec();
    spec.path = path;
    const SvgaDecoder::Result result = svgaDecoderDecode(svgawriter::movie(spec));
    // Compared before anything else, so a movie wrongly refused shows the decoder's reason in the
    // failure.
    QCOMPARE(result.error, error);
    if (!error.isEmpty()) {
        QVERIFY(!result.movie);
        return;
    }
    QVERIFY(result.movie);
    // Shape 1 of the glow carries the path under test. Its bounds are read without the shape's
    // transform, so they compare directly with the table.
    const QRectF got = result.movie->sprites[2].frames[0].shapes[1].path.boundingRect();
    QVERIFY2(svgaDecoderClose(got, bounds), qPrintable(QStringLiteral("bounds %1,%2 %3x%4")
                                                           .arg(got.x())
                                                           .arg(got.y())
                                                           .arg(got.width())
                                                           .arg(got.height())));
}

void SvgaDecoderTest::concurrentDecodes() {
    // Players decode on pool workers: decodes side by side must not disturb each other.
    const QByteArray movie = svgawriter::threeSecondMovie();
    // Every second decode is one that fails, so the error path runs beside successful decodes and
    // a mixed-up result would show.
    const QByteArray refused = svgawriter::manySprites(5000);
    QList<QFuture<SvgaDecoder::Result>> running;
    for (int i = 0; i < 8; ++i) {
        const QByteArray bytes = i % 2 ? refused : movie;
        // The bytes are captured by value, so a run still going when a failed check leaves this
        // function keeps its own data.
        running.append(QtConcurrent::run([bytes] { return svgaDecoderDecode(bytes); }));
    }
    for (int i = 0; i < running.size(); ++i) {
        // result() waits for that decode to end, and the parity of i tells which input it had.
        const SvgaDecoder::Result result = running[i].result();
        if (i % 2) {
            QCOMPARE(result.error, QStringLiteral("the movie has more than 512 sprites"));
        } else {
            QVERIFY2(result.movie, qPrintable(result.error));
            QCOMPARE(result.movie->sprites.size(), size_t(4));
            QCOMPARE(result.movie->images.size(), 3);
        }
    }
}

void SvgaDecoderTest::withoutTheModule() {
    // Kept so that the real module path can be put back below.
    const QByteArray module = qgetenv("PELORA_SVGA_MODULE");
    LogCapture log;
    SvgaDecoder::setModulePath(QStringLiteral("/nonexistent/libpelora_svga.so"));
    const SvgaDecoder::Result first = svgaDecoderDecode(svgawriter::threeSecondMovie());
    const SvgaDecoder::Result second = svgaDecoderDecode(svgawriter::threeSecondMovie());
    const bool available = SvgaDecoder::isAvailable();
    // Put back before the first check: a failing QVERIFY returns at once and would leave the
    // missing path set.
    SvgaDecoder::setModulePath(QString::fromLocal8Bit(module));

    QVERIFY(!first.movie);
    QCOMPARE(first.error, QStringLiteral("SVGA is not available"));
    QCOMPARE(second.error, QStringLiteral("SVGA is not available"));
    QVERIFY(!available);
    // Two decodes and isAvailable() all ran without the module, yet the log may say so only once.
    QCOMPARE(log.lines().filter(QStringLiteral("SVGA is not available")).size(), 1);
    // Pointed back at the module, decoding works again.
    QVERIFY(svgaDecoderDecode(svgawriter::threeSecondMovie()).movie);
}

PELORA_TEST_MAIN(SvgaDecoderTest)
#include "svga_decoder_test.moc"

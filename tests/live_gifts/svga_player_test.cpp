// The SVGA player: frames painted from movies built in memory, playback on the manual clock (the due frame,
// late frames skipped, one end), the fetch's refusals against loopback hosts, the store's budget, and the
// test writer's 3 s movie fetched, decoded through the module and played.

#include "live/svga_movie_store.h"
#include "main/test_registry.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "platform/svga_movie.h"
#include "settings/settings_service.h"
#include "support/event_pump.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "svga_writer.h"
#include "utils/async/manual_clock.h"
#include "widgets/live/svga_player_view.h"

#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// The three colours are far apart, so the colour of one probed pixel tells which sprite painted
// it: the red picture, the blue square or the green line.
const QColor kSvgaTestRed(0xE5, 0x39, 0x35);
const QColor kSvgaTestBlue(0x1E, 0x63, 0xD6);
const QColor kSvgaTestGreen(0x2E, 0x9D, 0x4F);
constexpr qint64 kSvgaTestMegabyte = 1024 * 1024;

// A loopback HTTP host that answers each path as the test set it and notes every path it was asked.
class SvgaTestHost {
public:
    // What the host sends for one path. The headers go into the reply as they are, so each line in
    // them must bring its own "\r\n". Without announceLength no Content-Length is sent, and only
    // the closing of the connection marks the end of the body.
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray headers;
        QByteArray body;
        bool announceLength = true;
    };

    // Listening on port 0 lets the system pick a free port, which url() reads back, so two hosts
    // can run side by side.
    SvgaTestHost() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // A failing QVERIFY returns from the function it stands in; inside the lambda that return
        // leaves only the lambda.
        [&] { QVERIFY(m_server.listen(QHostAddress::LocalHost, 0)); }();
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void answer(const QByteArray& path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    const QList<QByteArray>& asked() const { return m_asked; }
    void forget() {
        m_asked.clear();
        m_answers.clear();
    }

private:
    // A request may arrive in pieces, so the bytes are gathered per socket until the blank line
    // that ends the headers. Only the request line is used: "GET /live/a.svga HTTP/1.1" splits at
    // its spaces, and the second part is the path.
    void read(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QList<QByteArray> line = pending.left(pending.indexOf("\r\n")).split(' ');
        // This must come after the request line was copied out, because "pending" refers to the
        // entry removed here.
        m_pending.remove(socket);
        const QByteArray path = line.size() > 1 ? line[1] : QByteArray();
        m_asked.append(path);
        // A path without an answer gets an empty 404. Several tests rely on this to make a load
        // fail without setting anything up.
        const Answer answer = m_answers.value(path, Answer{"404 Not Found", {}, {}, true});
        QByteArray head = "HTTP/1.1 " + answer.status + "\r\nConnection: close\r\n" + answer.headers;
        if (answer.announceLength) {
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        }
        socket->write(head + "\r\n");
        socket->write(answer.body);
        // The socket closes only once the written bytes are sent. The close also ends a body whose
        // length was not announced.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Request bytes per connection, kept only until the headers are complete.
    QHash<QTcpSocket*, QByteArray> m_pending;
    QHash<QByteArray, Answer> m_answers;
    QList<QByteArray> m_asked;
};

// One solid colour, so scaling the 10 x 10 picture up to its 20 x 20 layout cannot change the
// colour a probe sees.
QImage svgaTestSwatch(const QColor& colour) {
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The shape sprites leave the layout and the transform at their defaults, since their paths are
// already given in the movie's coordinates.
SvgaFrame svgaTestFrame(qreal alpha, QRectF layout = {}, QTransform transform = {}) {
    SvgaFrame frame;
    frame.alpha = alpha;
    frame.layout = layout;
    frame.transform = transform;
    return frame;
}

// 100 x 100 at 10 fps, five frames. The red picture sits at (10, 10, 20, 20): shown in frame 0, hidden in
// frame 1, moved 50 to the right in frame 2, half see-through in frame 3. A blue square (60, 60, 30, 30)
// is masked to its left half in frame 0 and whole in frame 1. Frame 3 has a green line along y = 95, 4 wide,
// dashed 10 on, 10 off.
std::shared_ptr<SvgaMovie> svgaTestMovie() {
    auto movie = std::make_shared<SvgaMovie>();
    movie->viewBox = QSizeF(100, 100);
    movie->fps = 10;
    movie->frames = 5;
    movie->images.insert(QStringLiteral("red"), svgaTestSwatch(kSvgaTestRed));
    const QRectF layout(10, 10, 20, 20);

    SvgaSprite picture;
    // The key must match the one the picture was inserted under; paintsNothingOutsideTheMovie()
    // breaks this link on purpose.
    picture.imageKey = QStringLiteral("red");
    picture.frames = {svgaTestFrame(1, layout), svgaTestFrame(0, layout),
                      svgaTestFrame(1, layout, QTransform::fromTranslate(50, 0)), svgaTestFrame(0.5, layout),
                      svgaTestFrame(0, layout)};
    movie->sprites.push_back(picture);

    SvgaShape square;
    square.path.addRect(60, 60, 30, 30);
    square.fill = kSvgaTestBlue;
    SvgaSprite shapes;
    // The square is present in all five frames, but its alpha is 1 only in frames 0 and 1. In the
    // later frames it is the alpha alone that hides it.
    for (int i = 0; i < movie->frames; ++i) {
        SvgaFrame frame = svgaTestFrame(i < 2 ? 1 : 0);
        frame.shapes = {square};
        shapes.frames.push_back(frame);
    }
    QPainterPath mask;
    mask.addRect(60, 60, 15, 30);
    // The mask covers x from 60 to 75 of a square that runs from 60 to 90, and only frame 0 has
    // it, so frames 0 and 1 differ in the right half.
    shapes.frames[0].clip = mask;
    movie->sprites.push_back(shapes);

    SvgaShape dashed;
    dashed.path.moveTo(0, 95);
    dashed.path.lineTo(100, 95);
    dashed.stroke = kSvgaTestGreen;
    dashed.strokeWidth = 4;
    dashed.dash = {10, 10, 0};
    SvgaSprite line;
    // Every sprite gets as many entries as the movie has frames; only entry 3 of this one is given
    // a shape. Frame 4 therefore shows nothing from any sprite.
    line.frames.resize(std::size_t(movie->frames));
    line.frames[3].alpha = 1;
    line.frames[3].shapes = {dashed};
    movie->sprites.push_back(line);
    return movie;
}

// The test movie with another speed and length, for tests of timing rather than painting. The
// sprites are cut or lengthened to match the frame count. A count of 0 gives a movie with sprites
// but nothing to play, as failsAfterPlayReturnsAndOnlyOnce() needs.
std::shared_ptr<SvgaMovie> svgaTimedMovie(int fps, int frames) {
    auto movie = svgaTestMovie();
    movie->fps = fps;
    movie->frames = frames;
    for (SvgaSprite& sprite : movie->sprites) {
        sprite.frames.resize(std::size_t(frames));
    }
    return movie;
}

// Paints one frame over the whole canvas. The canvas starts transparent, so a pixel with alpha
// above 0 was touched by the painting.
QImage svgaPainted(const SvgaMovie& movie, int frame, QSize canvas) {
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSvgaFrame(painter, movie, frame, QRectF(QPointF(0, 0), QSizeF(canvas)));
    // The painter has to let go of the image before the image is handed back.
    painter.end();
    return image;
}

// Counts by alpha and not by colour, so even black or nearly transparent paint counts as drawn.
int svgaInkedPixels(const QImage& image) {
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return inked;
}

} // namespace

// Qt Test runs initTestCase() once, then each test slot, once per row where a slot with the same
// name and "_data" supplies rows. The hosts and the store are members shared by all tests, so
// cleanup() empties them after every run; a test that leaves something elsewhere must undo it
// itself.
class SvgaPlayerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void paintsTheFrame_data();
    void paintsTheFrame();
    void paintsNothingOutsideTheMovie();

    void playsTheDueFrame();
    void playsFromTheStoreItIsGiven();
    void finishesAfterTheLastFrame_data();
    void finishesAfterTheLastFrame();
    void aLateTickPastTheEndFinishesOnce();

    void refusesAndFails_data();
    void refusesAndFails();
    void followsARedirectBelowTheProvider();
    void failsAfterPlayReturnsAndOnlyOnce();
    void dropsAResultForAnEarlierPlay();
    void dropsAResultForAGoneView();
    void aStoreGoneMidLoadEndsTheLoad();

    void keepsMoviesWithinTheBudget();
    void playsTheWritersMovieOnce();

private:
    // The host the saved configuration names as provider; addresses below its /live/ folder may be
    // fetched.
    SvgaTestHost m_provider;
    // A second host that no configuration mentions. The tests only check that it is never asked.
    SvgaTestHost m_other;
    SvgaMovieStore m_movies;
};

// The in-memory preferences are put in place before the settings are reset and loaded, so both
// steps work on them. The provider's base address can be written here because the host has been
// listening, with its port known, since the test object was built.
void SvgaPlayerTest::initTestCase() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    const nlohmann::ordered_json config{
        {"providers",
         {{{"key", "live"},
           {"enabled", true},
           {"publicBaseUrl", m_provider.url(QStringLiteral("/live/")).toStdString()}}}}};
    runTask(UploadConfig::saveRawResult(config));
}

// Runs after each data row too. Rows reuse paths such as /live/moved.svga and /live/big.svga with
// different answers, and the checks on asked() count from an empty list.
void SvgaPlayerTest::cleanup() {
    m_movies.clear();
    m_provider.forget();
    m_other.forget();
}

// The settings are reset while the in-memory preferences are still installed, and only then are
// those taken away.
void SvgaPlayerTest::cleanupTestCase() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

void SvgaPlayerTest::paintsTheFrame_data() {
    QTest::addColumn<int>("frame");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QPoint>("probe");
    QTest::addColumn<QColor>("expected");
    const QColor none(Qt::transparent);
    // The canvas is transparent below the picture, so half opacity shows as alpha 0.5 with the red
    // itself unchanged, not as a paler red.
    QColor halfRed = kSvgaTestRed;
    halfRed.setAlphaF(0.5);
    // On 200 x 100 the view box keeps its aspect: scale 1, 50 px of margin each side.
    const QSize wide(200, 100);
    // Probes are canvas points. With the 50 px margin, (70, 20) is (20, 20) in the movie, the
    // middle of a picture spanning 10 to 30; (85, 20) is x = 35, just past it.
    QTest::newRow("picture in its layout") << 0 << wide << QPoint(70, 20) << kSvgaTestRed;
    QTest::newRow("beside the layout") << 0 << wide << QPoint(85, 20) << none;
    QTest::newRow("margin of the fit") << 0 << wide << QPoint(30, 20) << none;
    QTest::newRow("alpha 0 draws nothing") << 1 << wide << QPoint(70, 20) << none;
    // Canvas x = 120 is 70 in the movie; less the move of 50 that is 20, again the middle of the
    // picture.
    QTest::newRow("transform moves the sprite") << 2 << wide << QPoint(120, 20) << kSvgaTestRed;
    QTest::newRow("moved away from its layout") << 2 << wide << QPoint(70, 20) << none;
    QTest::newRow("alpha scales the opacity") << 3 << wide << QPoint(70, 20) << halfRed;
    // Canvas x = 115 is 65 in the movie, inside the mask's 60 to 75. Canvas x = 135 is 85, outside
    // the mask but still inside the square.
    QTest::newRow("mask keeps its inside") << 0 << wide << QPoint(115, 75) << kSvgaTestBlue;
    QTest::newRow("mask cuts its outside") << 0 << wide << QPoint(135, 75) << none;
    QTest::newRow("unmasked shape whole") << 1 << wide << QPoint(135, 75) << kSvgaTestBlue;
    // The dashes start at the line's left end: canvas x = 55, 65 and 75 are 5, 15 and 25 in the
    // movie, so they fall in a dash, a gap and the next dash. The stroke covers y from 93 to 97,
    // which leaves y = 90 empty.
    QTest::newRow("dash drawn") << 3 << wide << QPoint(55, 95) << kSvgaTestGreen;
    QTest::newRow("dash gap") << 3 << wide << QPoint(65, 95) << none;
    QTest::newRow("next dash") << 3 << wide << QPoint(75, 95) << kSvgaTestGreen;
    QTest::newRow("beside the stroke's width") << 3 << wide << QPoint(55, 90) << none;
    // On 400 x 200: scale 2, 100 px of margin each side.
    QTest::newRow("scaled to fit") << 0 << QSize(400, 200) << QPoint(150, 50) << kSvgaTestRed;
    // At scale 2, x = 170 less the margin of 100 is 70, or 35 in the movie, beyond the picture's
    // edge at 30. The row before lands on (25, 25), inside it.
    QTest::newRow("scaled beside the layout") << 0 << QSize(400, 200) << QPoint(170, 50) << none;
}

void SvgaPlayerTest::paintsTheFrame() {
    QFETCH(int, frame);
    QFETCH(QSize, canvas);
    QFETCH(QPoint, probe);
    QFETCH(QColor, expected);
    const QColor seen = svgaPainted(*svgaTestMovie(), frame, canvas).pixelColor(probe);
    // The small tolerances allow for rounding, as the alpha has 256 steps and the colour is stored
    // multiplied by it.
    QVERIFY2(qAbs(seen.alpha() - expected.alpha()) <= 2,
             qPrintable(QStringLiteral("alpha %1, expected %2").arg(seen.alpha()).arg(expected.alpha())));
    // A fully transparent pixel has no meaningful colour, so there only the alpha is compared.
    if (expected.alpha() > 0) {
        QVERIFY2(qAbs(seen.red() - expected.red()) <= 3 && qAbs(seen.green() - expected.green()) <= 3 &&
                     qAbs(seen.blue() - expected.blue()) <= 3,
                 qPrintable(seen.name() + QStringLiteral(" instead of ") + expected.name()));
    }
}

void SvgaPlayerTest::paintsNothingOutsideTheMovie() {
    const auto movie = svgaTestMovie();
    // Frame 4 exists but everything in it is hidden; 5 and -1 lie just outside the valid range of
    // 0 to 4.
    QCOMPARE(svgaInkedPixels(svgaPainted(*movie, 4, QSize(100, 100))), 0);
    QCOMPARE(svgaInkedPixels(svgaPainted(*movie, 5, QSize(100, 100))), 0);
    QCOMPARE(svgaInkedPixels(svgaPainted(*movie, -1, QSize(100, 100))), 0);
    // The picture alone: past its sprite's own frames, or without its picture, it draws nothing.
    movie->sprites.resize(1);
    // The movie still claims five frames, so frame 2 is valid for the movie but past the end of
    // this sprite's list. The check on frame 0 first proves that the picture does draw, which
    // gives the zeros after it their meaning.
    movie->sprites[0].frames.resize(1);
    QVERIFY(svgaInkedPixels(svgaPainted(*movie, 0, QSize(100, 100))) > 0);
    QCOMPARE(svgaInkedPixels(svgaPainted(*movie, 2, QSize(100, 100))), 0);
    movie->sprites[0].imageKey = QStringLiteral("missing");
    QCOMPARE(svgaInkedPixels(svgaPainted(*movie, 0, QSize(100, 100))), 0);
}

// At 10 fps each frame lasts 100 ms, so 99 ms still shows frame 0 and 100 ms shows frame 1.
void SvgaPlayerTest::playsTheDueFrame() {
    ScopedManualClock clock;
    const QString address = m_provider.url(QStringLiteral("/live/kept.svga"));
    m_movies.insert(address, svgaTestMovie());
    SvgaPlayerView view(m_movies);
    QSignalSpy finished(&view, &SvgaPlayerView::finished);
    QCOMPARE(view.currentFrame(), -1);
    view.play(address);
    QVERIFY(view.isPlaying());
    QCOMPARE(view.currentFrame(), 0);
    clock->advance(99);
    QCOMPARE(view.currentFrame(), 0);
    clock->advance(1);
    QCOMPARE(view.currentFrame(), 1);
    // A busy thread: the tick comes late and shows the frame due then, not the one after the last shown.
    clock->stall(250);
    clock->advance(0);
    QCOMPARE(view.currentFrame(), 3);
    // The next tick keeps to the movie's time, not the late one's.
    clock->advance(49);
    QCOMPARE(view.currentFrame(), 3);
    clock->advance(1);
    QCOMPARE(view.currentFrame(), 4);
    QCOMPARE(finished.count(), 0);
    QVERIFY(view.isPlaying());
    // No movie was fetched: the kept one played.
    QVERIFY(m_provider.asked().isEmpty());
}

// Views reach the movies through the store they are given: one store's kept movie plays at once, another
// store knows nothing of it and asks the provider.
void SvgaPlayerTest::playsFromTheStoreItIsGiven() {
    const QString address = m_provider.url(QStringLiteral("/live/own.svga"));
    m_movies.insert(address, svgaTestMovie());
    SvgaMovieStore other;

    SvgaPlayerView kept(m_movies);
    kept.play(address);
    QCOMPARE(kept.currentFrame(), 0);

    SvgaPlayerView stranger(other);
    QSignalSpy failed(&stranger, &SvgaPlayerView::failed);
    // The provider has no answer for this path, so the fetch ends in a 404. That is enough to show
    // that the second store did ask, and that neither store's contents changed through it.
    stranger.play(address);
    QCOMPARE(stranger.currentFrame(), -1);
    QVERIFY(pumpUntil([&] { return failed.count() > 0; }));
    QCOMPARE(m_provider.asked(), QList<QByteArray>({"/live/own.svga"}));
    QVERIFY(!other.cached(address));
    QVERIFY(m_movies.cached(address));
}

void SvgaPlayerTest::finishesAfterTheLastFrame_data() {
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("endMs");
    // The end is frames * 1000 / fps, rounded up to a whole millisecond: one frame at 7 fps lasts
    // 142.86 ms and ends at 143. Three frames at 30 fps end at exactly 100 although each boundary
    // between them falls between milliseconds, so rounding every frame by itself would drift.
    QTest::newRow("10 fps") << 10 << 5 << 500;
    QTest::newRow("30 fps, boundaries between milliseconds") << 30 << 3 << 100;
    QTest::newRow("7 fps, one frame") << 7 << 1 << 143;
    QTest::newRow("60 fps, 15 s") << 60 << 900 << 15000;
}

void SvgaPlayerTest::finishesAfterTheLastFrame() {
    QFETCH(int, fps);
    QFETCH(int, frames);
    QFETCH(int, endMs);
    ScopedManualClock clock;
    const QString address = m_provider.url(QStringLiteral("/live/timed.svga"));
    m_movies.insert(address, svgaTimedMovie(fps, frames));
    SvgaPlayerView view(m_movies);
    QSignalSpy finished(&view, &SvgaPlayerView::finished);
    QSignalSpy failed(&view, &SvgaPlayerView::failed);
    view.play(address);
    // One millisecond before the end the last frame is still showing, and the next one ends the
    // movie. This pins the end from both sides.
    clock->advance(endMs - 1);
    QCOMPARE(view.currentFrame(), frames - 1);
    QCOMPARE(finished.count(), 0);
    clock->advance(1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!view.isPlaying());
    QCOMPARE(view.currentFrame(), frames - 1);
    // A long wait afterwards would bring out a second signal, and the empty clock shows that no
    // tick is left scheduled.
    clock->advance(60'000);
    drainEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(clock->pendingCount(), 0);
}

void SvgaPlayerTest::aLateTickPastTheEndFinishesOnce() {
    ScopedManualClock clock;
    const QString address = m_provider.url(QStringLiteral("/live/late.svga"));
    m_movies.insert(address, svgaTestMovie());
    SvgaPlayerView view(m_movies);
    QSignalSpy finished(&view, &SvgaPlayerView::finished);
    view.play(address);
    // The movie lasts 500 ms, so the very first tick comes long after its end and has to finish at
    // once.
    clock->stall(10'000);
    clock->advance(0);
    QCOMPARE(finished.count(), 1);
    // The frames in between were never shown.
    QCOMPARE(view.currentFrame(), 0);
    clock->advance(10'000);
    QCOMPARE(finished.count(), 1);
}

// An empty path means no answer is set, for addresses that are to be refused before any request.
// The reason need only be contained in the error, so an empty reason accepts any error text.
void SvgaPlayerTest::refusesAndFails_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<QString>("reason");

    const QString provider = m_provider.url(QString());
    const QString other = m_other.url(QStringLiteral("/live/a.svga"));
    const QByteArray none;
    // The same machine and the same path, but another port: that alone must be enough for a
    // refusal.
    QTest::newRow("another host") << other << none << none << none << qint64(0) << true
                                  << QStringLiteral("address refused");
    QTest::newRow("plain http off this machine")
        << QStringLiteral("http://example.com/live/a.svga") << none << none << none << qint64(0) << true
        << QStringLiteral("address refused");
    QTest::newRow("outside the provider's folder")
        << provider + QStringLiteral("/other/a.svga") << none << none << none << qint64(0) << true
        << QStringLiteral("address refused");
    // The address begins with the allowed folder as text, but resolves to /other/a.svga.
    QTest::newRow("climbing out of the folder")
        << provider + QStringLiteral("/live/../other/a.svga") << none << none << none << qint64(0) << true
        << QStringLiteral("address refused");
    QTest::newRow("redirect to another host")
        << provider + QStringLiteral("/live/moved.svga") << QByteArray("/live/moved.svga")
        << QByteArray("302 Found") << QByteArray("Location: " + other.toUtf8() + "\r\n") << qint64(0) << true
        << QStringLiteral("redirect refused");
    QTest::newRow("redirect out of the folder")
        << provider + QStringLiteral("/live/moved.svga") << QByteArray("/live/moved.svga")
        << QByteArray("301 Moved Permanently") << QByteArray("Location: /secret/a.svga\r\n") << qint64(0)
        << true << QStringLiteral("redirect refused");
    QTest::newRow("redirect to itself, endlessly")
        << provider + QStringLiteral("/live/loop.svga") << QByteArray("/live/loop.svga")
        << QByteArray("302 Found") << QByteArray("Location: /live/loop.svga\r\n") << qint64(0) << true
        << QStringLiteral("too many redirects");
    // One byte above the limit, with the length announced in the headers.
    QTest::newRow("announced above 8 MB")
        << provider + QStringLiteral("/live/big.svga") << QByteArray("/live/big.svga") << QByteArray("200 OK")
        << none << SvgaMovieStore::maxFileBytes + 1 << true << QStringLiteral("larger than");
    // No length is announced here, so the excess can only be noticed by counting the bytes as they
    // come in.
    QTest::newRow("unannounced above 8 MB")
        << provider + QStringLiteral("/live/big.svga") << QByteArray("/live/big.svga") << QByteArray("200 OK")
        << none << 9 * kSvgaTestMegabyte << false << QStringLiteral("larger than");
    // The answer is set for a different path than the one requested, so the host replies with its
    // 404.
    QTest::newRow("missing") << provider + QStringLiteral("/live/gone.svga") << QByteArray("/live/other.svga")
                             << QByteArray("200 OK") << none << qint64(1) << true << QStringLiteral("404");
    QTest::newRow("not a movie") << provider + QStringLiteral("/live/text.svga")
                                 << QByteArray("/live/text.svga") << QByteArray("200 OK") << none
                                 << qint64(64) << true << QString();
}

void SvgaPlayerTest::refusesAndFails() {
    QFETCH(QString, address);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, headers);
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, announceLength);
    QFETCH(QString, reason);
    if (!path.isEmpty()) {
        m_provider.answer(path, {status, headers, QByteArray(bodyBytes, 'x'), announceLength});
    }
    // The store is asked directly first to learn the error. As failures are not kept, the view's
    // load below starts afresh, and the answer still set on the host leads to the same text.
    const SvgaMovieStore::Result result = runTask(m_movies.load(address));
    QVERIFY(!result.movie);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QVERIFY(!result.error.isEmpty());
    // The other host is never asked, not even through a redirect; nothing failed is kept.
    QVERIFY(m_other.asked().isEmpty());
    QVERIFY(!m_movies.cached(address));
    QCOMPARE(m_movies.keptBytes(), 0);

    // The view reports the same failure.
    SvgaPlayerView view(m_movies);
    QSignalSpy failed(&view, &SvgaPlayerView::failed);
    view.play(address);
    QVERIFY(pumpUntil([&] { return failed.count() > 0; }));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), result.error);
    QVERIFY(!view.isPlaying());
    QVERIFY(m_other.asked().isEmpty());
}

void SvgaPlayerTest::followsARedirectBelowTheProvider() {
    m_provider.answer("/live/old.svga", {"302 Found", "Location: /live/new.svga\r\n", {}, true});
    m_provider.answer("/live/new.svga", {"200 OK", {}, QByteArray(128, 'x'), true});
    const SvgaMovieStore::Result result =
        runTask(m_movies.load(m_provider.url(QStringLiteral("/live/old.svga"))));
    // Both requests are noted in order, which shows that the redirect was followed to a path
    // inside the provider's folder.
    QCOMPARE(m_provider.asked(), QList<QByteArray>({"/live/old.svga", "/live/new.svga"}));
    // The bytes reached the decoder, which refuses them: they are no movie.
    QVERIFY(!result.movie);
    QVERIFY(!result.error.isEmpty());
}

void SvgaPlayerTest::failsAfterPlayReturnsAndOnlyOnce() {
    ScopedManualClock clock;
    const QString address = m_provider.url(QStringLiteral("/live/empty.svga"));
    // The movie is already in the store, so play() finds it without waiting, yet it has no frame
    // to show. This is the case where a failure could be reported from within play() itself.
    m_movies.insert(address, svgaTimedMovie(10, 0));
    SvgaPlayerView view(m_movies);
    QSignalSpy failed(&view, &SvgaPlayerView::failed);
    QSignalSpy finished(&view, &SvgaPlayerView::finished);
    view.play(address);
    // Whoever called play() hears of the failure only after it returned.
    QCOMPARE(failed.count(), 0);
    drainEvents();
    QCOMPARE(failed.count(), 1);
    clock->advance(10'000);
    drainEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(view.currentFrame(), -1);
}

void SvgaPlayerTest::dropsAResultForAnEarlierPlay() {
    ScopedManualClock clock;
    const QString slow = m_provider.url(QStringLiteral("/live/slow.svga"));
    const QString kept = m_provider.url(QStringLiteral("/live/kept.svga"));
    m_movies.insert(kept, svgaTestMovie());
    SvgaPlayerView view(m_movies);
    QSignalSpy failed(&view, &SvgaPlayerView::failed);
    // Nothing is answered for this path, so the first load is bound to fail, and it is still under
    // way when the second play() replaces it.
    view.play(slow);
    view.play(kept);
    QCOMPARE(view.currentFrame(), 0);
    // The earlier address's failure arrives while the kept movie plays: it changes nothing.
    const SvgaMovieStore::Result late = runTask(m_movies.load(slow));
    QVERIFY(!late.error.isEmpty());
    drainEvents();
    QCOMPARE(failed.count(), 0);
    QVERIFY(view.isPlaying());
    clock->advance(100);
    QCOMPARE(view.currentFrame(), 1);
}

void SvgaPlayerTest::dropsAResultForAGoneView() {
    const QString address = m_provider.url(QStringLiteral("/live/gone.svga"));
    auto view = std::make_unique<SvgaPlayerView>(m_movies);
    QPointer<SvgaPlayerView> watched(view.get());
    view->play(address);
    // The view is destroyed before any events run, so its load is still open at this point.
    view.reset();
    // The load goes on without its view and ends without touching it.
    const SvgaMovieStore::Result late = runTask(m_movies.load(address));
    QVERIFY(!late.error.isEmpty());
    drainEvents();
    QVERIFY(!watched);
}

// A store destroyed while its fetch runs (the page or the application going): the load ends, touching
// nothing of the store.
void SvgaPlayerTest::aStoreGoneMidLoadEndsTheLoad() {
    auto store = std::make_unique<SvgaMovieStore>();
    // The task starts running when it is called and stops at its first wait. No events are
    // processed before the store is destroyed, so the fetch is certain to be unfinished then.
    QCoro::Task<SvgaMovieStore::Result> loading =
        store->load(m_provider.url(QStringLiteral("/live/going.svga")));
    store.reset();
    const SvgaMovieStore::Result result = runTask(std::move(loading));
    QVERIFY(!result.movie);
    QCOMPARE(result.error, QStringLiteral("download stopped"));
}

void SvgaPlayerTest::keepsMoviesWithinTheBudget() {
    SvgaMovieStore& store = m_movies;
    // The weight is set by hand in the movie's byte count, so the budget can be tested without
    // building large pictures.
    const auto weighing = [](qint64 megabytes) {
        auto movie = svgaTestMovie();
        movie->bytes = megabytes * kSvgaTestMegabyte;
        return movie;
    };
    store.insert(QStringLiteral("a"), weighing(50));
    store.insert(QStringLiteral("b"), weighing(50));
    QCOMPARE(store.keptBytes(), 100 * kSvgaTestMegabyte);
    // Asking for "a" makes "b" the least recently used, so "b" leaves for "c".
    QVERIFY(store.cached(QStringLiteral("a")));
    // A third movie would make 150 MB against a budget of 128 MB; dropping one of 50 brings it
    // back to 100.
    store.insert(QStringLiteral("c"), weighing(50));
    QVERIFY(store.cached(QStringLiteral("a")));
    QVERIFY(!store.cached(QStringLiteral("b")));
    QVERIFY(store.cached(QStringLiteral("c")));
    QCOMPARE(store.keptBytes(), 100 * kSvgaTestMegabyte);
    // The same address again replaces its movie without counting it twice.
    store.insert(QStringLiteral("c"), weighing(20));
    QCOMPARE(store.keptBytes(), 70 * kSvgaTestMegabyte);
    // A movie above the whole budget is not kept and drops nothing.
    store.insert(QStringLiteral("huge"), weighing(129));
    QVERIFY(!store.cached(QStringLiteral("huge")));
    QCOMPARE(store.keptBytes(), 70 * kSvgaTestMegabyte);
    // Exactly the budget fits, alone.
    store.insert(QStringLiteral("full"), weighing(128));
    QCOMPARE(store.keptBytes(), SvgaMovieStore::budgetBytes);
    QVERIFY(store.cached(QStringLiteral("full")));
    QVERIFY(!store.cached(QStringLiteral("a")));
}

void SvgaPlayerTest::playsTheWritersMovieOnce() {
    ScopedManualClock clock;
    m_provider.answer("/live/rocket.svga", {"200 OK", {}, svgawriter::threeSecondMovie(), true});
    const QString address = m_provider.url(QStringLiteral("/live/rocket.svga"));
    // Two views asking at once share one download and one decode.
    SvgaPlayerView view(m_movies);
    view.resize(640, 400);
    SvgaPlayerView twin(m_movies);
    QSignalSpy finished(&view, &SvgaPlayerView::finished);
    QSignalSpy failed(&view, &SvgaPlayerView::failed);
    view.play(address);
    twin.play(address);
    QCOMPARE(view.currentFrame(), -1);
    // The wait also ends when the view stops playing, so a failed load is reported with its own
    // message on the next line and not as a mere timeout. The manual clock stands still meanwhile,
    // so the view stays on frame 0 however long the download takes.
    QVERIFY(pumpUntil([&] { return view.currentFrame() == 0 || !view.isPlaying(); }));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QVERIFY(pumpUntil([&] { return twin.currentFrame() == 0; }));
    QCOMPARE(m_provider.asked().size(), 1);
    const std::shared_ptr<const SvgaMovie> movie = m_movies.cached(address);
    QVERIFY(movie);
    QCOMPARE(movie->frames, 60);
    QCOMPARE(movie->fps, 20);
    QVERIFY(m_movies.keptBytes() > 0);

    // Mid-play: the frame due at 1.5 s, painted.
    clock->advance(1500);
    QCOMPARE(view.currentFrame(), 30);
    const QImage shot = view.grab().toImage();
    saveTestScreenshot(shot, QStringLiteral("svga_player_mid_play"));
    // The threshold only tells a painted view from an empty one; the exact painting is checked by
    // paintsTheFrame().
    QVERIFY(svgaInkedPixels(shot.convertToFormat(QImage::Format_ARGB32)) > 100);
    clock->advance(1499);
    QCOMPARE(finished.count(), 0);
    clock->advance(1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!view.isPlaying());

    // Played again from the kept movie: from its first frame, without the host.
    view.play(address);
    QCOMPARE(view.currentFrame(), 0);
    // The count still stands at the one request made for both views, so the replay came from the
    // store.
    QCOMPARE(m_provider.asked().size(), 1);
}

PELORA_TEST_MAIN(SvgaPlayerTest)
#include "svga_player_test.moc"

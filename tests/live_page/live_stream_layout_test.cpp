// The seat layout of the live room page offscreen on the manual clock: the band and tile rectangles, what a
// tile shows (placeholder texts, label, mic-off badge, PK bars only with several seats), tiles that keep
// their identity and glide when seats change, canvas views that are borrowed and never deleted, and the
// blurred covers made once on a worker thread.

#include "live/live_rig.h"
#include "live/live_stream_view_manager.h"
#include "live/live_views_rig.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "ui_platform/rtc_canvas_view.h"
#include "utils/async/manual_clock.h"
#include "utils/blurred_pictures.h"
#include "utils/network_image_cache.h"
#include "widgets/live/live_seat_tile.h"
#include "widgets/live/live_stream_layout.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Feeds seat lists into a LiveStreamLayout and checks the geometry, widget parents, visibility and
// pixels that result. Small helpers build seats, pictures and a shown stage. Tests that involve
// movement put a manual clock in place before the layout exists, call setSeats, advance the clock
// past the glide and then read positions at rest. Canvas views come from a callback passed with
// the seats and stay owned by the test or the view manager. The blur and picture caches are
// process-wide singletons, so tests that use them clear them first and compare counters by
// difference.
constexpr qreal kSlBandTop = 100;
const QSize kSlPage(400, 800);

// The mic, camera and avatar fields keep their defaults here; tests that need them set them on the
// returned value.
LiveStreamSeat slSeat(const QString& id, const QString& name = {}, LiveSeatTeam team = LiveSeatTeam::None,
                      std::optional<int> score = std::nullopt) {
    LiveStreamSeat seat;
    seat.streamId = id;
    seat.name = name;
    seat.team = team;
    seat.score = score;
    return seat;
}

// Names are the prefix plus the id, so the labels of different seats never carry the same text.
QList<LiveStreamSeat> slSeats(const QStringList& ids) {
    QList<LiveStreamSeat> seats;
    for (const QString& id : ids) {
        seats.append(slSeat(id, QStringLiteral("主播") + id));
    }
    return seats;
}

// Null when the id has no tile, because qobject_cast passes null through. Callers that dereference
// the result at once rely on having seated that id just before.
SeatTile* slTile(const LiveStreamLayout& layout, const QString& id) {
    return qobject_cast<SeatTile*>(layout.tileOf(id));
}

// A layout of the page's size, shown, with the band where the screen puts it.
struct SlStage {
    SlStage() {
        layout.resize(kSlPage);
        layout.setBandTop(kSlBandTop);
        layout.show();
    }
    LiveStreamLayout layout;
};

// Counts paints of a widget and its children.
class SlPaintCounter : public QObject {
public:
    int paints = 0;
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            child->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False lets the event carry on to the widget, so counting does not change what is
        // painted.
        return false;
    }
};

// The middle band takes what the division by three leaves over, so no column stays unpainted. A
// width of 600 gives three bands of 200, with green from 200 to 399.
QImage slThreeBands(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int third = size.width() / 3;
    p.fillRect(0, 0, third, size.height(), Qt::red);
    p.fillRect(third, 0, size.width() - 2 * third, size.height(), Qt::green);
    p.fillRect(size.width() - third, 0, third, size.height(), Qt::blue);
    return image;
}

// QBuffer writes straight into the byte array it was given, so the array is complete as soon as
// save returns.
QByteArray slPng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// darker(300) divides the brightness by three, so the frame runs from the given colour at the top
// left to a third of it at the bottom right.
QImage slFrame(QColor colour) {
    QImage frame(QSize(320, 240), QImage::Format_RGB32);
    QPainter p(&frame);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, colour);
    g.setColorAt(1, colour.darker(300));
    p.fillRect(frame.rect(), g);
    return frame;
}

} // namespace

// Qt Test calls the private slots one by one in the order declared here, and a slot ending in
// _data supplies the rows for the slot it is named after. The object carries no state between
// them.
class LiveStreamLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tileRectangles_data();
    void tileRectangles();
    void drawsTheFirstFourDistinctSeats();
    void oneSeatHasNoLabelNorPkBarsButItsMicBadge();
    void placeholderText_data();
    void placeholderText();
    void labelsInTheRightHalfAlignRight();
    void aNewSeatGlidesTheFirstTileIntoTheBand();
    void equalValuesRepaintNothing();
    void canvasViewsAreBorrowedNeverDeleted();
    void blurredCoverCropsAndBlurs();
    void coversAreMadeOnceOffTheUiThread();
    void avatarsShowBlurredBehindTheirDisc();
    void looks();
};

// Rows are worked out by hand from three numbers: the band is 0.72 of the width high, the gap
// between tiles is 1, and the footer takes 52 under the band.
void LiveStreamLayoutTest::tileRectangles_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<QList<QRectF>>("expected");
    QTest::addColumn<qreal>("footerLimit"); // the lowest y of the PK footer under the band
    const QSizeF page(400, 800);
    // Half of what the gap leaves: (400 - 1) / 2 = 199.5 across and (288 - 1) / 2 = 143.5 down.
    // The second column therefore starts at 200.5 and the second row at 100 + 143.5 + 1 = 244.5.
    const qreal w = 199.5;
    const qreal h = 143.5;
    const QRectF topLeft(0, 100, w, h);
    const QRectF topRight(200.5, 100, w, h);
    const QRectF bottomLeft(0, 244.5, w, h);
    const QRectF bottomRight(200.5, 244.5, w, h);
    // Zero and negative counts both give an empty list rather than an error.
    QTest::newRow("none") << 0 << page << QList<QRectF>{} << LiveStreamLayout::noLimit;
    QTest::newRow("below none") << -1 << page << QList<QRectF>{} << LiveStreamLayout::noLimit;
    // A lone seat ignores the band and takes the whole area from y = 0.
    QTest::newRow("one covers the page")
        << 1 << page << QList<QRectF>{QRectF(0, 0, 400, 800)} << LiveStreamLayout::noLimit;
    // The band is 400 * 0.72 = 288 high and both columns use all of it.
    QTest::newRow("two columns") << 2 << page
                                 << QList<QRectF>{QRectF(0, 100, w, 288), QRectF(200.5, 100, w, 288)}
                                 << LiveStreamLayout::noLimit;
    // Three seats run down the left column first, so the second seat is bottom left here, while
    // with four it is top right.
    QTest::newRow("three: two left, one right")
        << 3 << page << QList<QRectF>{topLeft, bottomLeft, QRectF(200.5, 100, w, 288)}
        << LiveStreamLayout::noLimit;
    QTest::newRow("four in reading order")
        << 4 << page << QList<QRectF>{topLeft, topRight, bottomLeft, bottomRight}
        << LiveStreamLayout::noLimit;
    QTest::newRow("five draw four") << 5 << page << QList<QRectF>{topLeft, topRight, bottomLeft, bottomRight}
                                    << LiveStreamLayout::noLimit;
    // 1001 * 0.72 = 720.72, which is more than the page's own 700. Without a footer limit the page
    // height does not shorten the band.
    QTest::newRow("wider page") << 2 << QSizeF(1001, 700)
                                << QList<QRectF>{QRectF(0, 100, 500, 720.72), QRectF(501, 100, 500, 720.72)}
                                << LiveStreamLayout::noLimit;
    // The footer's 52 below the band stay above the limit; a limit that leaves room changes nothing.
    QTest::newRow("a limit with room to spare")
        << 2 << page << QList<QRectF>{QRectF(0, 100, w, 288), QRectF(200.5, 100, w, 288)} << qreal(496);
    // The limit leaves 500 - 52 - 100 = 348 for the band, less than the 720.72 the width asks for,
    // so the height is cut and the widths stay.
    QTest::newRow("wider page held above the limit")
        << 2 << QSizeF(1001, 700) << QList<QRectF>{QRectF(0, 100, 500, 348), QRectF(501, 100, 500, 348)}
        << qreal(500);
    // 474 - 52 - 100 = 322 replaces the 921.6 that 1280 * 0.72 would give. Two rows then get (322
    // - 1) / 2 = 160.5 each, the second starting at 261.5.
    QTest::newRow("four in the window held above the chat")
        << 4 << QSizeF(1280, 768)
        << QList<QRectF>{QRectF(0, 100, 639.5, 160.5), QRectF(640.5, 100, 639.5, 160.5),
                         QRectF(0, 261.5, 639.5, 160.5), QRectF(640.5, 261.5, 639.5, 160.5)}
        << qreal(474);
    // The limit belongs to the band, so it does not shorten a single seat.
    QTest::newRow("one still covers the page")
        << 1 << QSizeF(1280, 768) << QList<QRectF>{QRectF(0, 0, 1280, 768)} << qreal(474);
    // 120 - 52 - 100 is negative. The height stops at 0 instead of turning the rectangles inside
    // out, and the tiles keep their place and width.
    QTest::newRow("no room at all") << 2 << page
                                    << QList<QRectF>{QRectF(0, 100, w, 0), QRectF(200.5, 100, w, 0)}
                                    << qreal(120);
}

void LiveStreamLayoutTest::tileRectangles() {
    QFETCH(int, n);
    QFETCH(QSizeF, area);
    QFETCH(QList<QRectF>, expected);
    QFETCH(qreal, footerLimit);
    const QList<QRectF> rects = LiveStreamLayout::tileRects(n, area, kSlBandTop, footerLimit);
    // Sizes are compared first, so the loop below cannot index past the expected list.
    QCOMPARE(rects.size(), expected.size());
    for (int i = 0; i < rects.size(); ++i) {
        // The edges come from products such as 1001 * 0.72, which binary floating point does not
        // hold exactly, hence a small tolerance instead of equality.
        QVERIFY2(qAbs(rects[i].x() - expected[i].x()) < 1e-9 && qAbs(rects[i].y() - expected[i].y()) < 1e-9 &&
                     qAbs(rects[i].width() - expected[i].width()) < 1e-9 &&
                     qAbs(rects[i].height() - expected[i].height()) < 1e-9,
                 qPrintable(QStringLiteral("tile %1").arg(i)));
    }
    // Does not depend on the row: without a limit the band on the 400 wide page ends at 100 + 288
    // = 388.
    QCOMPARE(LiveStreamLayout::bandRect(QSizeF(400, 800), kSlBandTop), QRectF(0, 100, 400, 288));
}

void LiveStreamLayoutTest::drawsTheFirstFourDistinctSeats() {
    ScopedManualClock clock;
    SlStage stage;
    // The empty second argument supplies no canvas views, so these tiles have their placeholders
    // alone.
    stage.layout.setSeats(slSeats({"a", "b", "c", "d", "e"}), {});
    QCOMPARE(stage.layout.seatCount(), 4);
    QVERIFY(!stage.layout.tileOf(QStringLiteral("e")));
    const QList<QWidget*> tiles = stage.layout.tiles();
    QCOMPARE(tiles.size(), 4);
    QCOMPARE(tiles[0]->objectName(), QStringLiteral("seat_a"));
    QCOMPARE(tiles[3]->objectName(), QStringLiteral("seat_d"));
    // Whole pixels keep the one-pixel gap: the right column starts at 201, the left ends at 200.
    QCOMPARE(tiles[1]->geometry(), QRect(201, 100, 199, 144));
    // The exact tile is 199.5 by 143.5. Its edges are rounded rather than its size: right 199.5
    // becomes 200 and bottom 243.5 becomes 244, which gives 200 by 144 from y = 100.
    QCOMPARE(tiles[0]->geometry(), QRect(0, 100, 200, 144));
    // 244.5 rounds up to 245, which leaves pixel row 244 free as the gap.
    QCOMPARE(tiles[2]->geometry().top(), 245);

    // A stream seated twice gets one tile; the next seat moves up into the free place.
    stage.layout.setSeats(slSeats({"a", "a", "b", "c", "d"}), {});
    QCOMPARE(stage.layout.seatCount(), 4);
    QCOMPARE(stage.layout.tiles()[3]->objectName(), QStringLiteral("seat_d"));
    // Counts the tile objects themselves, so a second tile for the repeated id would show even if
    // tileOf and tiles did not report it.
    QCOMPARE(stage.layout.findChildren<SeatTile*>().size(), 4);

    stage.layout.setSeats({}, {});
    QCOMPARE(stage.layout.seatCount(), 0);
    // The last animation tick need not fall exactly on durationMs, so one frame more is allowed
    // before the end state is read.
    clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
    QCOMPARE(stage.layout.findChildren<SeatTile*>().size(), 0);
    // The mix is 0 with no seat or a single one, and reaches 1 once the band holds several.
    QCOMPARE(stage.layout.backgroundMix(), 0.0);
}

void LiveStreamLayoutTest::oneSeatHasNoLabelNorPkBarsButItsMicBadge() {
    ScopedManualClock clock;
    SlStage stage;
    // QPointer turns null when its widget is deleted, which is how the end of this test tells a
    // deleted bar from a hidden one.
    QPointer<QWidget> scoreBar = new QWidget;
    QPointer<QWidget> footer = new QWidget;
    stage.layout.setPkBars(scoreBar, footer);
    // A team and a score are set on purpose: with one seat they must still bring up neither the
    // label nor the bars.
    LiveStreamSeat host = slSeat(QStringLiteral("h"), QStringLiteral("主播"), LiveSeatTeam::Self, 12);
    host.micOff = true;
    stage.layout.setSeats({host}, {});
    SeatTile* tile = slTile(stage.layout, QStringLiteral("h"));
    QVERIFY(tile);
    QCOMPARE(tile->geometry(), QRect(QPoint(0, 0), kSlPage));
    QVERIFY(!tile->label()->isVisible());
    QVERIFY(tile->micBadge()->isVisible());
    // QRect's right edge is the last pixel inside it, so the corner is at 400 - 1 - inset and not
    // at 400 - inset.
    QCOMPARE(tile->micBadge()->geometry().topRight(),
             QPoint(kSlPage.width() - 1 - RoundIcon::inset, RoundIcon::inset));
    QVERIFY(!scoreBar->isVisible());
    QVERIFY(!footer->isVisible());
    // setPkBars takes the bar in as a child of the layout, even while the bar stays hidden.
    QCOMPARE(scoreBar->parentWidget(), &stage.layout);
    // Presses go through the seats to whatever lies under the layout.
    QWidget page;
    auto* under = new QWidget(&page);
    under->setGeometry(0, 0, 400, 800);
    // Created after its sibling, so it is stacked above it and would catch the presses if it took
    // any.
    auto* layoutOnTop = new LiveStreamLayout(&page);
    layoutOnTop->setGeometry(0, 0, 400, 800);
    layoutOnTop->setSeats({host}, {});
    page.show();
    // childAt skips widgets that are transparent for mouse events, so it finds the sibling below
    // even though the layout covers it.
    QCOMPARE(page.childAt(200, 400), under);
    // The second point is near the top right corner where the mic badge sits, since a badge could
    // take presses on its own.
    QCOMPARE(page.childAt(390, 10), under);

    // With a second seat the bars frame the band and the labels show.
    stage.layout.setSeats(
        {host, slSeat(QStringLiteral("o"), QStringLiteral("对面"), LiveSeatTeam::Opponent, 30)}, {});
    clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
    QVERIFY(scoreBar->isVisible());
    // The score bar ends where the band begins: 100 - 22 = 78 down to 100.
    QCOMPARE(scoreBar->geometry(), QRect(0, 100 - LiveStreamLayout::pkScoreBarHeight, 400, 22));
    QVERIFY(footer->isVisible());
    // The footer begins at the band's lower edge, 100 + 288 = 388.
    QCOMPARE(footer->geometry(), QRect(0, 388, 400, LiveStreamLayout::pkFooterHeight));
    QVERIFY(tile->label()->isVisible());
    QCOMPARE(tile->label()->badgeText(), QStringLiteral("本方"));
    QCOMPARE(tile->label()->scoreText(), QStringLiteral("12PK值"));
    QCOMPARE(slTile(stage.layout, QStringLiteral("o"))->label()->badgeText(), QStringLiteral("对手"));
    QVERIFY(!slTile(stage.layout, QStringLiteral("o"))->micBadge()->isVisible());

    // A bar no longer given is the layout's to delete; the one kept stays.
    stage.layout.setPkBars(scoreBar, nullptr);
    drainEvents();
    // deleteLater waits for an event loop to come round, and none is running here. Sending the
    // deferred deletes by hand makes the deletion visible to the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!footer);
    QVERIFY(scoreBar && scoreBar->isVisible());
}

// The disc follows the shorter side of the tile: 200 gives 64, while 400 gives 96 and both 76 and
// 77 give 36. The text needs a tile higher than the disc plus 40.
void LiveStreamLayoutTest::placeholderText_data() {
    QTest::addColumn<QSize>("page");
    QTest::addColumn<bool>("cameraOff");
    QTest::addColumn<bool>("withView");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("viewShown");
    QTest::addColumn<qreal>("disc");
    const QString off = QStringLiteral("摄像头已关闭");
    const QString coming = QStringLiteral("画面连接中…");
    // With the camera off the view stays hidden, yet the tile still holds it; the withView checks
    // in the test cover that.
    QTest::newRow("camera off hides the view") << kSlPage << true << true << off << false << 96.0;
    QTest::newRow("camera off, no view") << kSlPage << true << false << off << false << 96.0;
    QTest::newRow("no view yet") << kSlPage << false << false << coming << false << 96.0;
    QTest::newRow("view over the placeholder") << kSlPage << false << true << coming << true << 96.0;
    // 36 + 40 = 76, and a height of exactly 76 is still too little for the text. The next row has
    // 77 and shows it.
    QTest::newRow("d + 40 high: disc only") << QSize(200, 76) << true << false << QString() << false << 36.0;
    QTest::newRow("one more pixel: text") << QSize(200, 77) << true << false << off << false << 36.0;
    QTest::newRow("disc from the shorter side")
        << QSize(300, 200) << false << false << coming << false << 64.0;
}

void LiveStreamLayoutTest::placeholderText() {
    QFETCH(QSize, page);
    QFETCH(bool, cameraOff);
    QFETCH(bool, withView);
    QFETCH(QString, text);
    QFETCH(bool, viewShown);
    QFETCH(qreal, disc);
    ScopedManualClock clock;
    LiveStreamLayout layout;
    layout.resize(page);
    layout.show();
    RtcCanvasView view;
    LiveStreamSeat seat = slSeat(QStringLiteral("s"));
    seat.cameraOff = cameraOff;
    // The layout asks this callback for a seat's view, and null means there is none yet.
    layout.setSeats({seat}, [&](const LiveStreamSeat&) -> QWidget* { return withView ? &view : nullptr; });
    SeatTile* tile = slTile(layout, QStringLiteral("s"));
    QVERIFY(tile);
    QCOMPARE(tile->placeholder()->text(), text);
    QCOMPARE(tile->viewShown(), viewShown);
    QCOMPARE(view.isVisible(), viewShown);
    const QRectF discRect = tile->placeholder()->discRect();
    QCOMPARE(discRect.width(), disc);
    QCOMPARE(discRect.center().x(), tile->width() / 2.0);
    // The disc alone is centred; with the line below it the pair is.
    if (text.isEmpty()) {
        QCOMPARE(discRect.center().y(), tile->height() / 2.0);
    } else {
        // With text below it the disc moves up from the middle, and there must still be room for
        // the gap under it.
        QVERIFY(discRect.center().y() < tile->height() / 2.0);
        QVERIFY(discRect.bottom() + SeatPlaceholder::textGap < tile->height());
    }
    if (withView) {
        // Holds for the hidden view too: a camera that is off does not take the view out of its
        // tile or change its size.
        QCOMPARE(view.parentWidget(), tile);
        QCOMPARE(view.geometry(), tile->rect());
    }
    // Makes the layout give the view back while it is still alive. The view is declared after the
    // layout and so is destroyed before it.
    layout.setSeats({}, {});
}

void LiveStreamLayoutTest::labelsInTheRightHalfAlignRight() {
    ScopedManualClock clock;
    SlStage stage;
    // The same layout goes through all three counts, so tiles are reused and must change their
    // alignment with their place. Id 2 is on the right with three seats and on the left with four.
    for (const int n : {2, 3, 4}) {
        QStringList ids;
        for (int i = 0; i < n; ++i) {
            ids << QString::number(i);
        }
        stage.layout.setSeats(slSeats(ids), {});
        // Sides are judged from the tile geometry, so the glide has to be over first.
        clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
        for (int i = 0; i < n; ++i) {
            const SeatTile* tile = slTile(stage.layout, ids[i]);
            // On the 400 wide page the left tiles have their centre near 99 and the right ones
            // near 300, well clear of the dividing 200.
            const bool right = tile->geometry().center().x() > kSlPage.width() / 2;
            QCOMPARE(tile->isRightHalf(), right);
            const SeatLabel* label = tile->label();
            QVERIFY(label->isVisible());
            QCOMPARE(label->isRightAligned(), right);
            const QRect content = label->contentRect();
            QVERIFY(!content.isEmpty());
            // bottom() is the last pixel inside, so adding 1 gives the edge that the inset is
            // measured from. The same goes for right() below.
            QCOMPARE(content.bottom() + 1, label->height() - SeatLabel::inset);
            if (right) {
                QCOMPARE(content.right() + 1, label->width() - SeatLabel::inset);
            } else {
                QCOMPARE(content.left(), SeatLabel::inset);
            }
        }
    }
    // Seats 2 and 4 of a grid sit right, seat 3 of three spans the right column.
    QVERIFY(slTile(stage.layout, QStringLiteral("1"))->isRightHalf());
    // Ids count from 0, so id 2 is the third seat, at the bottom left of the grid of four that the
    // loop ended on.
    QVERIFY(!slTile(stage.layout, QStringLiteral("2"))->isRightHalf());
    QVERIFY(slTile(stage.layout, QStringLiteral("3"))->isRightHalf());

    // A name wider than the tile fills the strip between the insets and no more.
    QList<LiveStreamSeat> seats = slSeats({"0", "1"});
    // Sixty full-width characters cannot fit in a tile about 200 pixels wide.
    seats[1].name = QString(60, QChar(0x540D));
    stage.layout.setSeats(seats, {});
    const SeatLabel* label = slTile(stage.layout, QStringLiteral("1"))->label();
    QCOMPARE(label->contentRect().left(), SeatLabel::inset);
    QCOMPARE(label->contentRect().right() + 1, label->width() - SeatLabel::inset);
}

void LiveStreamLayoutTest::aNewSeatGlidesTheFirstTileIntoTheBand() {
    ScopedManualClock clock;
    SlStage stage;
    stage.layout.setSeats(slSeats({"a"}), {});
    QWidget* first = stage.layout.tileOf(QStringLiteral("a"));
    QCOMPARE(first->geometry(), QRect(QPoint(0, 0), kSlPage));
    // The first seat is put in place directly; there is no earlier position to glide from.
    QVERIFY(!stage.layout.isAnimating());
    QCOMPARE(stage.layout.backgroundMix(), 0.0);

    stage.layout.setSeats(slSeats({"a", "b"}), {});
    // Comparing pointers proves that the tile was moved and not rebuilt, which is what keeps a
    // canvas view in it undisturbed.
    QCOMPARE(stage.layout.tileOf(QStringLiteral("a")), first);
    // The newcomer starts in its place; the first tile leaves from where it was.
    QCOMPARE(stage.layout.tileOf(QStringLiteral("b"))->geometry(), QRect(201, 100, 199, 288));
    QCOMPARE(first->geometry(), QRect(QPoint(0, 0), kSlPage));
    QVERIFY(stage.layout.isAnimating());

    clock->advance(LiveStreamLayout::durationMs / 2);
    const QRect mid = first->geometry();
    // The ends of the glide are 400 and 200 wide, so a width strictly between them shows it is
    // under way. The wide bounds here and for the mix leave the easing curve free.
    QVERIFY2(mid.width() > 200 && mid.width() < 400, qPrintable(QString::number(mid.width())));
    QVERIFY(mid.height() > 288 && mid.height() < 800);
    QVERIFY(stage.layout.backgroundMix() > 0.3 && stage.layout.backgroundMix() < 0.7);
    saveTestScreenshot(stage.layout.grab(), QStringLiteral("stream_layout_one_to_two_halfway"));

    clock->advance(LiveStreamLayout::durationMs / 2 + LiveStreamLayout::frameMs);
    QCOMPARE(first->geometry(), QRect(0, 100, 200, 288));
    QCOMPARE(stage.layout.backgroundMix(), 1.0);
    QVERIFY(!stage.layout.isAnimating());
    // A finished glide must leave no timer on the clock, or the page would go on ticking at rest.
    QCOMPARE(clock->pendingCount(), 0);

    // A seat change halfway through another glides on from where the tile is.
    stage.layout.setSeats(slSeats({"a"}), {});
    clock->advance(LiveStreamLayout::durationMs / 2);
    const QRect back = first->geometry();
    stage.layout.setSeats(slSeats({"a", "c"}), {});
    // The new glide starts from the halfway rectangle. A jump to either end of the interrupted
    // glide would show up here.
    QCOMPARE(first->geometry(), back);
    clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
    QCOMPARE(first->geometry(), QRect(0, 100, 200, 288));
    // The seat that left in the interrupted change has no tile any more, even though its removal
    // and the next arrival overlapped.
    QVERIFY(!stage.layout.tileOf(QStringLiteral("b")));
}

void LiveStreamLayoutTest::equalValuesRepaintNothing() {
    ScopedManualClock clock;
    SlStage stage;
    RtcCanvasView view;
    const QList<LiveStreamSeat> seats = slSeats({"a", "b"});
    const auto views = [&](const LiveStreamSeat& seat) -> QWidget* {
        return seat.streamId == u"a" ? &view : nullptr;
    };
    QWidget* scoreBar = new QWidget;
    stage.layout.setPkBars(scoreBar, nullptr);
    stage.layout.setSeats(seats, views);
    // The glide and the first paints must be over before counting starts, otherwise they would be
    // taken for repaints caused by the equal values.
    clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
    drainEvents();
    // A second round handles events that were posted while the first was running.
    drainEvents();
    SlPaintCounter counter;
    counter.watch(&stage.layout);

    stage.layout.setSeats(seats, views);
    stage.layout.setBandTop(kSlBandTop);
    stage.layout.setPkBars(scoreBar, nullptr);
    drainEvents();
    // All three setters received what they already held, so none of them may schedule an update,
    // not even for a child.
    QCOMPARE(counter.paints, 0);
    QVERIFY(!stage.layout.isAnimating());

    // A changed name repaints that seat's label and nothing moves.
    QList<LiveStreamSeat> renamed = seats;
    renamed[1].name = QStringLiteral("新名字");
    stage.layout.setSeats(renamed, views);
    QVERIFY(!stage.layout.isAnimating());
    QCOMPARE(slTile(stage.layout, QStringLiteral("b"))->label()->nameText(), QStringLiteral("新名字"));
    // Renaming one seat passes the whole list and the callback in again; the other seat's view
    // must stay in its tile.
    QCOMPARE(view.parentWidget(), stage.layout.tileOf(QStringLiteral("a")));
}

void LiveStreamLayoutTest::canvasViewsAreBorrowedNeverDeleted() {
    LiveEngineRig rig;
    // Must come before sync, since the views created there have to be widgets for the casts below
    // to succeed.
    RtcCanvasView::installAsCanvasFactory();
    LiveStreamViewManager views(&rig.engine, {});
    const QString host = QStringLiteral("live_1024_10001");
    const QString guest = QStringLiteral("live_1024_10003");
    TaskProbe<void> syncing(views.sync({{false, host}, {false, guest}}));
    // sync is asynchronous, so the rig runs until the task is done; the views are looked up after
    // that.
    QVERIFY(rig.runUntil([&] { return syncing.isDone(); }));
    const QPointer<QWidget> hostView = qobject_cast<QWidget*>(views.viewOf(host));
    // Guarded pointers again: the rest of the test reads them to learn whether a view was deleted.
    const QPointer<QWidget> guestView = qobject_cast<QWidget*>(views.viewOf(guest));
    QVERIFY(hostView && guestView);
    QCOMPARE(hostView->objectName(), QStringLiteral("live_view_") + host);
    const auto viewOf = [&](const LiveStreamSeat& seat) {
        return qobject_cast<QWidget*>(views.viewOf(seat.streamId));
    };

    // Held by pointer so that the layout can be destroyed in the middle of the test while the
    // views live on.
    auto layout = std::make_unique<LiveStreamLayout>();
    layout->resize(kSlPage);
    layout->setBandTop(kSlBandTop);
    layout->show();
    layout->setSeats({slSeat(host)}, viewOf);
    QWidget* hostTile = layout->tileOf(host);
    QCOMPARE(hostView->parentWidget(), hostTile);
    QVERIFY(hostView->isVisible());
    // The camera going off and on hides and shows the same view in its tile.
    LiveStreamSeat cameraOff = slSeat(host);
    cameraOff.cameraOff = true;
    layout->setSeats({cameraOff}, viewOf);
    // Hiding keeps the parent, so turning the camera on again needs no new canvas.
    QCOMPARE(hostView->parentWidget(), hostTile);
    QVERIFY(!hostView->isVisible());
    layout->setSeats({slSeat(host)}, viewOf);
    QVERIFY(hostView->isVisible());

    // The guest joins and then takes the first place: the tiles swap places, each keeps its view.
    layout->setSeats({slSeat(host), slSeat(guest)}, viewOf);
    layout->setSeats({slSeat(guest), slSeat(host)}, viewOf);
    // The rig drives the time in this test, so the glide is run through it and not through a clock
    // of the test's own.
    rig.run(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
    QCOMPARE(layout->tileOf(host), hostTile);
    QCOMPARE(hostView->parentWidget(), hostTile);
    QCOMPARE(guestView->parentWidget(), layout->tileOf(guest));
    // The host is now second, so its tile has moved to the right column, which starts at 201.
    QCOMPARE(hostTile->x(), 201);
    QCOMPARE(hostView->size(), hostTile->size());

    // The guest leaves: its view is handed back hidden, not deleted.
    layout->setSeats({slSeat(host)}, viewOf);
    QVERIFY(guestView);
    // The view has to leave the tile before the tile goes, because Qt deletes children together
    // with their parent.
    QVERIFY(!guestView->parentWidget());
    // A widget without a parent becomes a window of its own, so it must be hidden or it would
    // appear on the desktop.
    QVERIFY(guestView->isHidden());
    // The layout goes: the host's view survives it.
    layout.reset();
    // Flushes deferred deletes first, so a view that had merely been scheduled for deletion would
    // be found out below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(hostView);
    QVERIFY(!hostView->parentWidget());
    QVERIFY(hostView->isHidden());

    // The view manager is the one that ends them.
    TaskProbe<void> releasing(views.sync({}));
    QVERIFY(rig.runUntil([&] { return releasing.isDone(); }));
    // Deletes that the manager deferred are carried out here, before the pointers are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!hostView);
    QVERIFY(!guestView);
}

void LiveStreamLayoutTest::blurredCoverCropsAndBlurs() {
    // A null picture or an empty target gives a null image, and callers can test for that.
    QVERIFY(blurredCover(QImage(), QSize(10, 10), 18).isNull());
    QVERIFY(blurredCover(slThreeBands(QSize(30, 10)), QSize(0, 10), 18).isNull());

    // A wide picture into a square keeps its middle third.
    const QImage square = blurredCover(slThreeBands(QSize(600, 200)), QSize(100, 100), 0);
    QCOMPARE(square.size(), QSize(100, 100));
    // 600 by 200 scaled to cover 100 by 100 becomes 300 by 100, and the centre cut takes source
    // columns 200 to 399, exactly the green band. With radius 0 even the corners stay green, apart
    // from a little mixing at the edges.
    for (const QPoint probe : {QPoint(0, 0), QPoint(50, 50), QPoint(99, 99)}) {
        QCOMPARE(QColor(square.pixel(probe)).green(), 255);
        QVERIFY(QColor(square.pixel(probe)).red() < 8 && QColor(square.pixel(probe)).blue() < 8);
    }

    // Black beside white: a large radius softens the edge over many pixels, the far sides stay.
    QImage halves(QSize(800, 400), QImage::Format_RGB32);
    halves.fill(Qt::black);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is read next.
    QPainter(&halves).fillRect(400, 0, 400, 400, Qt::white);
    // Both sizes are 2:1, so nothing is cropped and the edge at 400 lands on column 200.
    const QImage blurred = blurredCover(halves, QSize(400, 200), 18);
    QCOMPARE(blurred.size(), QSize(400, 200));
    const auto grey = [&](int x) { return qGray(blurred.pixel(x, 100)); };
    QVERIFY2(grey(0) < 10 && grey(399) > 245,
             qPrintable(QStringLiteral("%1 %2").arg(grey(0)).arg(grey(399))));
    // On the edge itself black and white mix to about half. Fifteen pixels to either side the grey
    // is still on its way, which a narrow blur would not reach.
    QVERIFY(grey(200) > 90 && grey(200) < 165);
    QVERIFY(grey(185) > 20 && grey(185) < grey(200));
    QVERIFY(grey(215) < 235 && grey(215) > grey(200));
    // Rows alike: the blur does not smear one direction only.
    QCOMPARE(qGray(blurred.pixel(150, 0)), qGray(blurred.pixel(150, 199)));
}

void LiveStreamLayoutTest::coversAreMadeOnceOffTheUiThread() {
    BlurredPictures& pictures = BlurredPictures::instance();
    pictures.clear();
    // The counters are read after clear and compared by difference, so covers made by earlier
    // tests do not matter.
    const int madeBefore = pictures.madeCount();
    const int offBefore = pictures.madeOffUiThreadCount();
    const QImage picture = slThreeBands(QSize(900, 300));
    const QString key = QStringLiteral("https://media.example/cover.png");
    QSignalSpy ready(&pictures, &BlurredPictures::ready);

    QVERIFY(!pictures.cover(key, picture, QSize(300, 200), 24));
    // Asking again while the first cover is still being made must not start a second one; the
    // count of one below proves it.
    QVERIFY(!pictures.cover(key, picture, QSize(300, 200), 24));
    // wait runs the event loop, which the ready signal needs in order to arrive from the worker
    // thread.
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.takeFirst().at(0).toString(), key);
    const std::optional<QImage> made = pictures.cover(key, picture, QSize(300, 200), 24);
    QVERIFY(made);
    QCOMPARE(made->size(), QSize(300, 200));
    QCOMPARE(pictures.madeCount(), madeBefore + 1);
    QCOMPARE(pictures.madeOffUiThreadCount(), offBefore + 1);

    // A hit makes nothing; another size or radius is a cover of its own.
    QVERIFY(pictures.cover(key, picture, QSize(300, 200), 24));
    QVERIFY(!pictures.cover(key, picture, QSize(150, 100), 24));
    QVERIFY(!pictures.cover(key, picture, QSize(300, 200), 18));
    QVERIFY(ready.wait(10000));
    // The two covers may be announced during one wait or in two, depending on how the worker
    // finishes, so a second wait is made when just one has come.
    if (ready.size() < 2) {
        QVERIFY(ready.wait(10000));
    }
    // One cover from the first request and two from the new size and the new radius; the repeated
    // request added none.
    QCOMPARE(pictures.madeCount(), madeBefore + 3);
    QCOMPARE(pictures.cover(key, picture, QSize(150, 100), 24)->size(), QSize(150, 100));
    QVERIFY(!ready.isEmpty());

    // A cover larger than the whole cache is still handed out once made, not made again on every ask.
    const QSize huge(5200, 3000);
    // 5200 * 3000 pixels at 4 bytes are 60937 KB. The check keeps the case meaningful should the
    // cache limit be raised.
    QVERIFY(qsizetype(huge.width()) * huge.height() * 4 / 1024 > BlurredPictures::maxCostKb);
    ready.clear();
    QVERIFY(!pictures.cover(key, picture, huge, 24));
    QVERIFY(ready.wait(30000));
    // Taken once the cover is ready, so any increase after this means a later request made it
    // again.
    const int madeHuge = pictures.madeCount();
    const std::optional<QImage> hugeCover = pictures.cover(key, picture, huge, 24);
    QVERIFY(hugeCover);
    QCOMPARE(hugeCover->size(), huge);
    QVERIFY(pictures.cover(key, picture, huge, 24));
    QCOMPARE(pictures.madeCount(), madeHuge);
    // Drops the huge cover so that the next test does not carry its memory.
    pictures.clear();
}

// Runs in real time against a local service, with no manual clock, because downloads and the
// worker thread do not follow one. Hence the checks that poll with a timeout.
void LiveStreamLayoutTest::avatarsShowBlurredBehindTheirDisc() {
    liverig::Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.signInWithMedia(QStringLiteral("alice")));
    rig.service().storage().putObject(QStringLiteral("image/live/seat_a.png"),
                                      slPng(slThreeBands(QSize(300, 300))));
    rig.service().storage().failMedia(QStringLiteral("image/live/seat_b.png"), 500);
    // Both caches must be empty, or a picture kept from an earlier run could stand in for the
    // download.
    NetworkImageCache::instance().clear();
    BlurredPictures::instance().clear();

    LiveStreamLayout layout;
    layout.resize(kSlPage);
    layout.setBandTop(kSlBandTop);
    layout.show();
    LiveStreamSeat pictured = slSeat(QStringLiteral("a"), QStringLiteral("有头像"));
    pictured.avatar = QStringLiteral("image/live/seat_a.png");
    LiveStreamSeat broken = slSeat(QStringLiteral("b"), QStringLiteral("头像坏了"));
    broken.avatar = QStringLiteral("image/live/seat_b.png");
    LiveStreamSeat elsewhere = slSeat(QStringLiteral("c"), QStringLiteral("外站头像"));
    elsewhere.avatar = QStringLiteral("https://elsewhere.example/face.png");
    layout.setSeats({pictured, broken, elsewhere}, {});
    const SeatPlaceholder* withPicture = slTile(layout, QStringLiteral("a"))->placeholder();
    // The blurred cover is the last step, after the download and the worker, so once it is there
    // the avatar picture can be checked without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(withPicture->hasBlurredCover(), 10000);
    QVERIFY(withPicture->hasAvatarPicture());
    // The picture covers the wide tile through the veil: its red left third at the left edge, its green
    // middle at the top centre.
    const QImage shown = layout.grab().toImage();
    const QRect tileRect = slTile(layout, QStringLiteral("a"))->geometry();
    // The tile is 200 by 144, so the square picture keeps its full width and loses height. The
    // thirds are about 67 wide: x = 2 is in the red one and the centre, 99, in the green. Both
    // points are 8 below the top, clear of the disc.
    const QColor left = shown.pixelColor(tileRect.topLeft() + QPoint(2, 8));
    const QColor middle = shown.pixelColor(QPoint(tileRect.center().x(), tileRect.top() + 8));
    // Channels are compared with each other rather than with fixed values, because the veil and
    // the blur change them.
    QVERIFY2(left.red() > left.green() && left.red() > left.blue(), qPrintable(left.name()));
    QVERIFY2(middle.green() > middle.red() && middle.green() > middle.blue(), qPrintable(middle.name()));

    // A picture that fails shows the navy ground and the person icon; one from an unconfigured host is
    // never asked for.
    const SeatPlaceholder* failed = slTile(layout, QStringLiteral("b"))->placeholder();
    // Waits until the picture has really been requested. Without this the two negative checks
    // below would pass before anything had been tried.
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.service().storage().mediaGetCount(QStringLiteral("image/live/seat_b.png")) > 0, 10000);
    drainEvents();
    QVERIFY(!failed->hasAvatarPicture());
    QVERIFY(!failed->hasBlurredCover());
    QVERIFY(!slTile(layout, QStringLiteral("c"))->placeholder()->hasAvatarPicture());
    saveTestScreenshot(layout.grab(), QStringLiteral("stream_layout_avatars"));
    layout.setSeats({}, {});
    BlurredPictures::instance().clear();
}

// Takes a screenshot at each seat count for a person to look at; the checks here cover just the
// seat count and the score bar.
void LiveStreamLayoutTest::looks() {
    ScopedManualClock clock;
    SlStage stage;
    RtcCanvasView hostView;
    hostView.presentFrame(slFrame(QColor(0xE0, 0x90, 0x60)));
    RtcCanvasView guestView;
    guestView.presentFrame(slFrame(QColor(0x60, 0xA0, 0xE0)));
    auto* scoreBar = new QWidget;
    // A plain QWidget child paints no background by itself, so without this the palette colour
    // would not show in the screenshot.
    scoreBar->setAutoFillBackground(true);
    scoreBar->setPalette(QPalette(QColor(0xFF, 0x3D, 0x7F)));
    auto* footer = new QWidget;
    footer->setAutoFillBackground(true);
    footer->setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    stage.layout.setPkBars(scoreBar, footer);
    const auto viewOf = [&](const LiveStreamSeat& seat) -> QWidget* {
        if (seat.streamId == u"host") {
            return &hostView;
        }
        return seat.streamId == u"guest" ? &guestView : nullptr;
    };
    LiveStreamSeat host =
        slSeat(QStringLiteral("host"), QStringLiteral("今晚唱歌的主播"), LiveSeatTeam::Self, 1280);
    LiveStreamSeat guest =
        slSeat(QStringLiteral("guest"), QStringLiteral("连麦嘉宾"), LiveSeatTeam::Opponent, 960);
    guest.micOff = true;
    // Neither this seat nor the waiting one has a team, a score or a view, so the pictures cover
    // the plain label and both placeholder texts.
    LiveStreamSeat dark = slSeat(QStringLiteral("dark"), QStringLiteral("一个名字非常非常长的观众朋友"));
    dark.cameraOff = true;
    LiveStreamSeat waiting = slSeat(QStringLiteral("waiting"), QStringLiteral("等待中"));
    waiting.micOff = true;
    // The list grows by one seat at a time on the same layout, so each step starts from the tiles
    // of the one before.
    const QList<QList<LiveStreamSeat>> steps{
        {host}, {host, guest}, {host, guest, dark}, {host, guest, dark, waiting}};
    for (const QList<LiveStreamSeat>& seats : steps) {
        stage.layout.setSeats(seats, viewOf);
        // The grab below must show the tiles at rest, so the glide is finished first.
        clock->advance(LiveStreamLayout::durationMs + LiveStreamLayout::frameMs);
        QCOMPARE(stage.layout.seatCount(), seats.size());
        QCOMPARE(scoreBar->isVisible(), seats.size() > 1);
        saveTestScreenshot(stage.layout.grab(), QStringLiteral("stream_layout_%1_seats").arg(seats.size()));
    }
    // Returns both canvas views while they still exist; they are declared after the stage and are
    // destroyed before it.
    stage.layout.setSeats({}, {});
}

// The test class has Q_OBJECT inside a source file, so the moc output has to be included below,
// after the class definition, or the link fails.
PELORA_TEST_MAIN(LiveStreamLayoutTest)
#include "live_stream_layout_test.moc"

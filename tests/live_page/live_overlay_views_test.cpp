// The room overlay's small views offscreen: the like hearts on the manual clock, the top bar's capsules,
// taps and repaints.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_like_hearts.h"
#include "widgets/live/live_top_bar.h"

#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

// Counts the paint events a widget gets and the area they cover.
class OverlayPaintCounter : public QObject {
public:
    // Qt drops the filter when the counter is destroyed, so a counter may go before the widget it
    // watches, as the stack order in subtitleRepaintsOnlyItself makes it do.
    explicit OverlayPaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;
    // The union of all paint regions so far, in the watched widget's coordinates. It grows until a
    // test clears it, and clearing count does not clear it.
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // False passes the event on, so the widget still paints itself; true would swallow the
        // paint that is being counted.
        return false;
    }
};

// Renders with DrawChildren alone, without DrawWindowBackground, so pixels that neither the widget
// nor its children paint stay transparent in the picture.
QImage overlayAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before anything is drawn over
    // it.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Builds a fresh host with the same values on each call; the repaint test relies on this to set an
// equal host that is not the same object.
LiveHostBrief overlayHost() {
    LiveHostBrief host;
    host.id = 10001;
    host.nickName = QStringLiteral("主播小美");
    return host;
}

} // namespace

// Qt Test runs a slot that has a _data partner once per row of that partner, so each row starts
// with its own widgets and, for the hearts, its own clock.
class LiveOverlayViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heartsSpawnPerRise_data();
    void heartsSpawnPerRise();
    void heartsFloatFor1600msOnOneTimer();
    void heartsFollowTheirPath_data();
    void heartsFollowTheirPath();

    void topBarCapsules_data();
    void topBarCapsules();
    void topBarTaps();
    void topBarCutsOutsideTexts();
    void subtitleRepaintsOnlyItself();
};

void LiveOverlayViewsTest::heartsSpawnPerRise_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("spawned");
    QTest::newRow("10 to 25: at most 3") << qint64(10) << qint64(25) << 3;
    QTest::newRow("25 to 20: none") << qint64(25) << qint64(20) << 0;
    QTest::newRow("unchanged: none") << qint64(7) << qint64(7) << 0;
    QTest::newRow("one up") << qint64(7) << qint64(8) << 1;
    QTest::newRow("two up") << qint64(0) << qint64(2) << 2;
    // The difference of these two does not fit a qint64, so a plain subtraction would overflow.
    // The top is one below the maximum because the test goes on to set to + 1.
    QTest::newRow("from the lowest to the highest")
        << std::numeric_limits<qint64>::min() << std::numeric_limits<qint64>::max() - 1 << 3;
}

void LiveOverlayViewsTest::heartsSpawnPerRise() {
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, spawned);
    ScopedManualClock clock;
    LiveLikeHearts hearts;
    // The first value is only the base, however high.
    hearts.setCounter(from);
    QCOMPARE(hearts.heartCount(), 0);
    QVERIFY(!hearts.animating());
    hearts.setCounter(to);
    QCOMPARE(hearts.heartCount(), spawned);
    QCOMPARE(hearts.animating(), spawned > 0);
    for (const LiveLikeHearts::Heart& heart : hearts.hearts()) {
        QVERIFY(LiveLikeHearts::colours().contains(heart.colour));
        QVERIFY(heart.sway >= -1 && heart.sway <= 1);
    }
    // A fall sets the new base: the next rise counts from it.
    hearts.setCounter(to + 1);
    // The clock never moves here, so no heart has expired and the new one adds to the burst: 10 to
    // 25 to 26 gives 3 + 1. The limit of three is for one rise, not for the hearts afloat. After a
    // fall from 25 to 20, 21 counts as one up.
    QCOMPARE(hearts.heartCount(), spawned + 1);
}

void LiveOverlayViewsTest::heartsFloatFor1600msOnOneTimer() {
    // Declared before the page, so it is destroyed after the widgets whose timer it drives.
    ScopedManualClock clock;
    QWidget page;
    page.resize(200, 320);
    auto* hearts = new LiveLikeHearts(&page);
    hearts->move(100, 40);
    page.show();
    QVERIFY(hearts->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(hearts->size(), QSize(80, 260));
    // Idle hearts keep no timer pending; the same must hold again once the last heart is gone.
    QCOMPARE(clock->pendingCount(), 0);

    // This first value only sets the base, so the 2 that follows spawns two hearts at time 0.
    hearts->setCounter(0);
    hearts->setCounter(2);
    QCOMPARE(clock->pendingCount(), 1);
    clock->advance(800);
    drainEvents();
    saveTestScreenshot(page.grab(), QStringLiteral("like_hearts_half_way"));
    // A later burst floats on the same timer.
    hearts->setCounter(3);
    QCOMPARE(hearts->heartCount(), 3);
    QCOMPARE(clock->pendingCount(), 1);
    // The time is now 1590: the first two hearts are 10 ms short of their end and the third is 790
    // ms old.
    clock->advance(790);
    QCOMPARE(hearts->heartCount(), 3);
    // One more frame takes the first pair past 1600 ms, provided frameMs is at least 10. The third
    // heart, born at 800, stays.
    clock->advance(LiveLikeHearts::frameMs);
    QCOMPARE(hearts->heartCount(), 1);
    QVERIFY(hearts->animating());
    // The third heart is now 1590 ms plus one frame old, so it ends too and the timer must stop
    // with it.
    clock->advance(800);
    QCOMPARE(hearts->heartCount(), 0);
    QVERIFY(!hearts->animating());
    QCOMPARE(clock->pendingCount(), 0);
}

// The rows fit a bottom of 260 - 240t, so 200 at a quarter, and an opacity of 1 - t. The scale
// goes from 0.6 to 1.2 within the first quarter and then holds, which makes 0.9 at an eighth. The
// left edge rests at 28 and swings by up to 14; the swing has changed sides by three quarters, so
// a sway of -1 gives 42 there, just as +1 does at a quarter.
void LiveOverlayViewsTest::heartsFollowTheirPath_data() {
    QTest::addColumn<qreal>("t");
    QTest::addColumn<qreal>("sway");
    QTest::addColumn<qreal>("left");
    QTest::addColumn<qreal>("bottom");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("opacity");
    QTest::newRow("start") << 0.0 << 1.0 << 28.0 << 260.0 << 0.6 << 1.0;
    QTest::newRow("a quarter, swaying right") << 0.25 << 1.0 << 42.0 << 200.0 << 1.2 << 0.75;
    QTest::newRow("three quarters, swaying left") << 0.75 << -1.0 << 42.0 << 80.0 << 1.2 << 0.25;
    QTest::newRow("an eighth grows half way") << 0.125 << 0.0 << 28.0 << 230.0 << 0.9 << 0.875;
    QTest::newRow("end") << 1.0 << 0.5 << 28.0 << 20.0 << 1.2 << 0.0;
}

void LiveOverlayViewsTest::heartsFollowTheirPath() {
    QFETCH(qreal, t);
    QFETCH(qreal, sway);
    QFETCH(qreal, left);
    QFETCH(qreal, bottom);
    QFETCH(qreal, scale);
    QFETCH(qreal, opacity);
    const QRectF box = LiveLikeHearts::heartBox(t, sway);
    QVERIFY(qAbs(box.left() - left) < 1e-6);
    QVERIFY(qAbs(box.bottom() - bottom) < 1e-6);
    // The box keeps its size along the whole path; growth is told by scaleAt alone.
    QCOMPARE(box.size(), QSizeF(28, 28));
    QVERIFY(qAbs(LiveLikeHearts::scaleAt(t) - scale) < 1e-6);
    QVERIFY(qAbs(LiveLikeHearts::opacityAt(t) - opacity) < 1e-6);
}

void LiveOverlayViewsTest::topBarCapsules_data() {
    QTest::addColumn<qint64>("viewers");
    QTest::addColumn<qint64>("likes");
    QTest::addColumn<bool>("likesShown");
    QTest::addColumn<QString>("viewersText");
    QTest::addColumn<QString>("likesText");
    // Zero likes hide their capsule and leave its text empty, while zero viewers still read "0".
    QTest::newRow("nothing yet") << qint64(0) << qint64(0) << false << "0"
                                 << "";
    QTest::newRow("one like") << qint64(3) << qint64(1) << true << "3"
                              << "1";
    // 万 is ten thousand and 亿 a hundred million: 12345 is 1.2345万, shown with one decimal as 1.2万.
    QTest::newRow("tens of thousands") << qint64(12345) << qint64(100000000) << true << "1.2万"
                                       << "1.0亿";
}

void LiveOverlayViewsTest::topBarCapsules() {
    QFETCH(qint64, viewers);
    QFETCH(qint64, likes);
    QFETCH(bool, likesShown);
    QFETCH(QString, viewersText);
    QFETCH(QString, likesText);
    LiveTopBar bar;
    bar.resize(420, LiveTopBar::barHeight);
    bar.setHost(overlayHost());
    bar.setSubtitle(QStringLiteral("粉丝 1.2万"));
    // Earlier counts with likes shown, so that the "nothing yet" row proves the likes capsule goes
    // away again.
    bar.setCounts(99, 99);
    bar.setCounts(viewers, likes);
    QCOMPARE(bar.likesShown(), likesShown);
    // A hidden capsule has an empty rectangle, not a stale one.
    QCOMPARE(bar.likesRect().isEmpty(), !likesShown);
    QCOMPARE(bar.viewersText(), viewersText);
    QCOMPARE(bar.likesText(), likesText);
    QVERIFY(!bar.viewersRect().isEmpty());
    // Right to left: close, viewers, likes; nothing overlaps the host's capsule.
    QVERIFY(bar.viewersRect().right() < bar.closeRect().left());
    if (likesShown) {
        QVERIFY(bar.likesRect().right() < bar.viewersRect().left());
    }
    QVERIFY(bar.hostRect().right() < (likesShown ? bar.likesRect() : bar.viewersRect()).left());
    // QRect::right() is left + width - 1, so flush with the edge of a 420 pixel bar means 419.
    QCOMPARE(bar.closeRect().right(), bar.width() - 1);
    saveTestScreenshot(overlayAlone(bar), QStringLiteral("top_bar_") + QTest::currentDataTag());
}

void LiveOverlayViewsTest::topBarTaps() {
    LiveTopBar bar;
    bar.resize(420, LiveTopBar::barHeight);
    bar.setHost(overlayHost());
    bar.setSubtitle(QStringLiteral("粉丝 12"));
    bar.setCounts(5, 0);
    bar.show();
    QSignalSpy follows(&bar, &LiveTopBar::followClicked);
    QSignalSpy hosts(&bar, &LiveTopBar::hostClicked);
    QSignalSpy viewers(&bar, &LiveTopBar::viewersClicked);
    QSignalSpy ranks(&bar, &LiveTopBar::rankClicked);
    QSignalSpy closes(&bar, &LiveTopBar::closeClicked);
    // Each call asks the bar for the rectangle anew, so a tap lands right even after a setter has
    // moved the capsules.
    const auto tap = [&](const QRect& rect) { QTest::mouseClick(&bar, Qt::LeftButton, {}, rect.center()); };

    // No follow button and no rank button until asked for.
    QVERIFY(!bar.followShown());
    QVERIFY(bar.followRect().isEmpty());
    QVERIFY(bar.rankRect().isEmpty());
    // The host's capsule reacts only when the screen wants its taps.
    tap(bar.hostRect());
    QCOMPARE(hosts.size(), 0);
    bar.setHostTappable(true);
    tap(bar.hostRect());
    QCOMPARE(hosts.size(), 1);

    // The first argument shows the button, the second marks it busy.
    bar.setFollow(true, true);
    QVERIFY(bar.followShown());
    QVERIFY(bar.hostRect().contains(bar.followRect()));
    saveTestScreenshot(overlayAlone(bar), QStringLiteral("top_bar_follow_busy"));
    tap(bar.followRect());
    // A busy button takes the tap without a signal. It lies inside the host's capsule, which is
    // tappable by now, so the host count staying at 1 shows that the tap did not fall through.
    QCOMPARE(follows.size(), 0);
    QCOMPARE(hosts.size(), 1);
    bar.setFollow(true, false);
    tap(bar.followRect());
    QCOMPARE(follows.size(), 1);
    QCOMPARE(hosts.size(), 1);
    saveTestScreenshot(overlayAlone(bar), QStringLiteral("top_bar_follow"));

    bar.setRankShown(true);
    QVERIFY(!bar.rankRect().isEmpty());
    QVERIFY(bar.rankRect().right() < bar.viewersRect().left());
    tap(bar.rankRect());
    tap(bar.viewersRect());
    tap(bar.closeRect());
    QCOMPARE(ranks.size(), 1);
    QCOMPARE(viewers.size(), 1);
    QCOMPARE(closes.size(), 1);
    // A press that ends elsewhere is no tap.
    QTest::mousePress(&bar, Qt::LeftButton, {}, bar.closeRect().center());
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.viewersRect().center());
    QCOMPARE(closes.size(), 1);
    QCOMPARE(viewers.size(), 1);
    bar.setRankShown(false);
    QVERIFY(bar.rankRect().isEmpty());
}

void LiveOverlayViewsTest::topBarCutsOutsideTexts() {
    LiveTopBar bar;
    bar.resize(420, LiveTopBar::barHeight);
    LiveHostBrief host = overlayHost();
    // The line break comes after five characters, well before the cut, so it would be seen in the
    // shown name if it were kept.
    host.nickName = QStringLiteral("很长的名字\n第二行") + QString(200'000, u'长');
    bar.setHost(host);
    bar.setSubtitle(QStringLiteral("粉丝\n") + QString(200'000, u'9'));
    QVERIFY(!bar.shownName().contains(u'\n'));
    QVERIFY(bar.shownName().endsWith(QChar(0x2026)));
    QVERIFY(bar.shownName().size() < 40);
    QVERIFY(!bar.shownSubtitle().contains(u'\n'));
    QVERIFY(bar.shownSubtitle().endsWith(QChar(0x2026)));
    QVERIFY(bar.hostRect().right() < bar.viewersRect().left());
    saveTestScreenshot(overlayAlone(bar), QStringLiteral("top_bar_long_texts"));
}

void LiveOverlayViewsTest::subtitleRepaintsOnlyItself() {
    QWidget page;
    page.resize(480, 120);
    auto* bar = new LiveTopBar(&page);
    bar->setGeometry(10, 8, 468, LiveTopBar::barHeight);
    bar->setHost(overlayHost());
    bar->setSubtitle(QStringLiteral("直播中 00:59"));
    bar->setCounts(12, 3);
    bar->setFollow(true, false);
    bar->setRankShown(true);
    page.show();
    // The first paints must be over before the counters are installed, or they would be counted as
    // well.
    drainEvents();
    OverlayPaintCounter barPaints(bar);
    OverlayPaintCounter avatarPaints(bar->avatar());

    bar->setSubtitle(QStringLiteral("直播中 01:00"));
    drainEvents();
    QCOMPARE(bar->subtitle(), QStringLiteral("直播中 01:00"));
    QCOMPARE(barPaints.count, 1);
    QVERIFY(QRegion(bar->subtitleRect()).contains(barPaints.painted.boundingRect()));
    // The avatar is a child widget, and an update of the bar reaching under it would repaint it
    // too.
    QCOMPARE(avatarPaints.count, 0);

    // Equal values paint nothing.
    barPaints.count = 0;
    bar->setSubtitle(QStringLiteral("直播中 01:00"));
    bar->setCounts(12, 3);
    bar->setFollow(true, false);
    bar->setHost(overlayHost());
    bar->setRankShown(true);
    drainEvents();
    QCOMPARE(barPaints.count, 0);

    // New counts repaint the counters, not the host's capsule.
    barPaints.painted = QRegion();
    bar->setCounts(13, 3);
    drainEvents();
    QCOMPARE(barPaints.count, 1);
    QVERIFY(!barPaints.painted.intersects(bar->hostRect()));
    QVERIFY(barPaints.painted.intersects(bar->viewersRect()));
    QCOMPARE(avatarPaints.count, 0);
}

PELORA_TEST_MAIN(LiveOverlayViewsTest)
#include "live_overlay_views_test.moc"

// The swipe action tile, offscreen on the manual clock with synthetic mouse events: where a drag ends up by
// its position and its fling speed, the linear slide, one open row per holder, actions that close first, a
// tap on the shifted content, and the gestures that never swipe.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "widgets/live/live_swipe_action_tile.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kSwtWidth = 360;
constexpr int kSwtRowHeight = 56;
// Two actions: 152 px open.
constexpr int kSwtOpenWidth = 2 * LiveSwipeActionTile::defaultActionWidth;

// A row's content that counts the taps (press and release inside) it gets.
class SwtContent : public QWidget {
public:
    SwtContent() { setFixedHeight(kSwtRowHeight); }
    int taps = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint())) {
            ++taps;
        }
    }
};

// Rows of one list sharing a holder, in a window, on a manual clock.
struct SwtList {
    ScopedManualClock clock;
    QWidget window;
    QVBoxLayout* column;
    LiveOpenRowHolder holder{&window};
    QStringList ran;

    SwtList() {
        column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        window.resize(kSwtWidth, 400);
        window.show();
    }

    QList<LiveSwipeAction> actions(const QString& key, int count = 2) {
        QList<LiveSwipeAction> list;
        for (int i = 0; i < count; ++i) {
            const QString name = key + QStringLiteral(":a%1").arg(i);
            list.append({i == 0 ? QStringLiteral("禁言") : QStringLiteral("踢出"),
                         i == 0 ? QColor(0xFF, 0x98, 0x00) : QColor(0xE5, 0x39, 0x35),
                         [this, name] { ran.append(name); }});
        }
        return list;
    }
    LiveSwipeActionTile* add(const QString& key, int actionCount = 2) {
        auto* tile =
            new LiveSwipeActionTile(key, &holder, actions(key, actionCount), new SwtContent, &window);
        column->insertWidget(column->count() - 1, tile);
        tile->show();
        drainEvents();
        return tile;
    }
    static SwtContent* content(LiveSwipeActionTile* tile) {
        return static_cast<SwtContent*>(tile->content());
    }

    // A mouse event at `tileX`,`tileY` of the tile's own (unmoving) frame, delivered to the content widget
    // the way a real press, its implicit grab and its release would reach it.
    void send(LiveSwipeActionTile* tile, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        const QPointF global = tile->mapToGlobal(at);
        QWidget* target = content(tile);
        const QPointF local = target->mapFromGlobal(global);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void press(LiveSwipeActionTile* tile, QPointF at) {
        send(tile, QEvent::MouseButtonPress, at, Qt::LeftButton);
    }
    void release(LiveSwipeActionTile* tile, QPointF at) {
        send(tile, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Moves by `dx` in steps of `step` px, `stepMs` of clock time apart; gives where the pointer is.
    QPointF move(LiveSwipeActionTile* tile, QPointF from, double dx, double step, qint64 stepMs) {
        const double sign = dx < 0 ? -1.0 : 1.0;
        double left = std::abs(dx);
        QPointF at = from;
        while (left > 0) {
            const double by = std::min(step, left);
            left -= by;
            at.rx() += sign * by;
            clock->advance(stepMs);
            send(tile, QEvent::MouseMove, at, Qt::LeftButton);
        }
        return at;
    }
    void tap(LiveSwipeActionTile* tile, QPointF at) {
        press(tile, at);
        release(tile, at);
    }
    void settle() {
        clock->advance(LiveSwipeActionTile::fullSlideMs + 20);
        drainEvents();
    }
    void openAndSettle(LiveSwipeActionTile* tile) {
        tile->open();
        settle();
    }
};

// Slow: 50 px/s. Fast: 500 px/s, long enough to fill the speed window on its own.
constexpr double kSwtSlowStep = 2;
constexpr qint64 kSwtSlowMs = 40;
constexpr double kSwtFastStep = 5;
constexpr qint64 kSwtFastMs = 10;

} // namespace

class LiveSwipeTileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void releaseSnapsByPositionAndFling_data();
    void releaseSnapsByPositionAndFling();
    void slideIsLinearAndProportional();
    void oneOpenRowPerHolder();
    void actionClosesTheRowBeforeItRuns();
    void busyActionDoesNothing();
    void tapOnShiftedContentOnlyCloses();
    void gesturesThatDoNotSwipe_data();
    void gesturesThatDoNotSwipe();
    void rowWithoutActionsStaysPut();
    void holderSwapAndRemoval();
};

void LiveSwipeTileTest::releaseSnapsByPositionAndFling_data() {
    // Distances are shares of the open width; positive is to the left (opening).
    QTest::addColumn<bool>("startOpen");
    QTest::addColumn<double>("slowShare");
    QTest::addColumn<double>("fastShare");
    QTest::addColumn<bool>("endsOpen");
    QTest::newRow("slow to 30% springs back") << false << 0.3 << 0.0 << false;
    QTest::newRow("slow to 50% opens") << false << 0.5 << 0.0 << true;
    QTest::newRow("slow to 45% opens") << false << 0.45 << 0.0 << true;
    QTest::newRow("fast fling left to 30% opens") << false << 0.0 << 0.3 << true;
    QTest::newRow("open, slow right to 60% stays open") << true << -0.4 << 0.0 << true;
    QTest::newRow("open, slow right to 30% closes") << true << -0.7 << 0.0 << false;
    QTest::newRow("open, fast fling right to 70% closes") << true << 0.0 << -0.3 << false;
    QTest::newRow("closed again, then fast fling left opens") << true << -1.0 << 0.3 << true;
    QTest::newRow("80%, then fast fling right closes at 50%") << false << 0.8 << -0.3 << false;
}

void LiveSwipeTileTest::releaseSnapsByPositionAndFling() {
    QFETCH(bool, startOpen);
    QFETCH(double, slowShare);
    QFETCH(double, fastShare);
    QFETCH(bool, endsOpen);
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    QCOMPARE(tile->openWidth(), kSwtOpenWidth);
    if (startOpen) {
        list.openAndSettle(tile);
        QCOMPARE(tile->openness(), 1.0);
    }
    const double startT = tile->openness();
    QPointF at(kSwtWidth / 2.0, kSwtRowHeight / 2.0);
    list.press(tile, at);
    // Past the start threshold slowly, so the start adds no speed of its own.
    at = list.move(tile, at, -(slowShare * kSwtOpenWidth), kSwtSlowStep, kSwtSlowMs);
    at = list.move(tile, at, -(fastShare * kSwtOpenWidth), kSwtFastStep, kSwtFastMs);
    // The drag follows the pointer exactly (the threshold's travel included).
    QVERIFY(qAbs(tile->openness() - std::clamp(startT + slowShare + fastShare, 0.0, 1.0)) < 0.02);
    list.release(tile, at);
    list.settle();
    QCOMPARE(tile->openness(), endsOpen ? 1.0 : 0.0);
    QCOMPARE(list.holder.value(), endsOpen ? std::optional<QString>(QStringLiteral("carol")) : std::nullopt);
    // A drag is no tap on the content.
    QCOMPARE(SwtList::content(tile)->taps, 0);
}

void LiveSwipeTileTest::slideIsLinearAndProportional() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    tile->open();
    list.clock->advance(LiveSwipeActionTile::fullSlideMs / 2);
    QVERIFY2(qAbs(tile->openness() - 0.5) <= 0.1, qPrintable(QString::number(tile->openness())));
    list.clock->advance(LiveSwipeActionTile::fullSlideMs / 2);
    QCOMPARE(tile->openness(), 1.0);
    QVERIFY(!tile->isAnimating());
    // The content slid by the open width; the buttons sit at the right end under it.
    QCOMPARE(SwtList::content(tile)->mapTo(tile, QPoint(0, 0)).x(), -kSwtOpenWidth);
    QCOMPARE(tile->actionButton(0)->geometry(),
             QRect(kSwtWidth - kSwtOpenWidth, 0, LiveSwipeActionTile::defaultActionWidth, kSwtRowHeight));
    saveTestScreenshot(list.window.grab(), QStringLiteral("live_swipe_tile_open"));

    // Dragged back to the middle and let go: it opens again from there, in half the time.
    list.press(tile, {200, 20});
    QPointF at = list.move(tile, {200, 20}, kSwtOpenWidth / 2.0, kSwtSlowStep, kSwtSlowMs);
    QVERIFY(qAbs(tile->openness() - 0.5) < 0.02);
    list.release(tile, at);
    QVERIFY(qAbs(tile->openness() - 0.5) < 0.02);
    list.clock->advance(LiveSwipeActionTile::fullSlideMs / 2 - 10);
    QVERIFY(tile->openness() > 0.6 && tile->openness() < 1.0);
    list.clock->advance(10);
    QCOMPARE(tile->openness(), 1.0);
}

void LiveSwipeTileTest::oneOpenRowPerHolder() {
    SwtList list;
    LiveSwipeActionTile* first = list.add(QStringLiteral("bob"));
    LiveSwipeActionTile* second = list.add(QStringLiteral("carol"));

    // Opening the second closes the first.
    list.openAndSettle(first);
    QCOMPARE(list.holder.value(), std::optional<QString>(QStringLiteral("bob")));
    second->open();
    QCOMPARE(list.holder.value(), std::optional<QString>(QStringLiteral("carol")));
    QVERIFY(first->isAnimating());
    list.settle();
    QCOMPARE(first->openness(), 0.0);
    QCOMPARE(second->openness(), 1.0);

    // Starting to drag the first closes the open second at once, before the drag ends.
    QPointF at(200, 20);
    list.press(first, at);
    QCOMPARE(list.holder.value(),
             std::optional<QString>(QStringLiteral("carol"))); // a press alone changes nothing
    at = list.move(first, at, -30, kSwtSlowStep, kSwtSlowMs);
    QCOMPARE(list.holder.value(), std::nullopt);
    list.clock->advance(LiveSwipeActionTile::fullSlideMs);
    QCOMPARE(second->openness(), 0.0);
    QVERIFY(first->openness() > 0.0);
    list.release(first, at);
    list.settle();
    QCOMPARE(first->openness(), 0.0);

    // Closing a row leaves another row's key in the holder alone.
    list.openAndSettle(second);
    first->close();
    QCOMPARE(list.holder.value(), std::optional<QString>(QStringLiteral("carol")));
    QCOMPARE(second->openness(), 1.0);
}

void LiveSwipeTileTest::actionClosesTheRowBeforeItRuns() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    list.openAndSettle(tile);
    std::optional<QString> holderWhenRun = QStringLiteral("unset");
    bool closingWhenRun = false;
    QPointer<LiveSwipeActionTile> guard(tile);
    QList<LiveSwipeAction> actions = list.actions(QStringLiteral("carol"));
    actions[1].run = [&] {
        holderWhenRun = list.holder.value();
        closingWhenRun = tile->isAnimating();
        list.ran.append(QStringLiteral("kick"));
        // The action may take the row away.
        tile->deleteLater();
    };
    tile->setActions(actions);
    QCOMPARE(tile->openness(), 1.0);
    QTest::mouseClick(tile->actionButton(1), Qt::LeftButton);
    QCOMPARE(list.ran, QStringList{QStringLiteral("kick")});
    QCOMPARE(holderWhenRun, std::nullopt);
    QVERIFY(closingWhenRun);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
    list.settle();
}

void LiveSwipeTileTest::busyActionDoesNothing() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    QList<LiveSwipeAction> actions = list.actions(QStringLiteral("carol"));
    actions[0].busy = true;
    tile->setActions(actions);
    list.openAndSettle(tile);
    QTest::mouseClick(tile->actionButton(0), Qt::LeftButton);
    QVERIFY(list.ran.isEmpty());
    QCOMPARE(tile->openness(), 1.0);
    QTest::mouseClick(tile->actionButton(1), Qt::LeftButton);
    QCOMPARE(list.ran, QStringList{QStringLiteral("carol:a1")});
}

void LiveSwipeTileTest::tapOnShiftedContentOnlyCloses() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    // Closed, a tap is the content's.
    list.tap(tile, {100, 20});
    QCOMPARE(SwtList::content(tile)->taps, 1);

    list.openAndSettle(tile);
    list.tap(tile, {100, 20});
    QCOMPARE(SwtList::content(tile)->taps, 1);
    QCOMPARE(list.holder.value(), std::nullopt);
    list.settle();
    QCOMPARE(tile->openness(), 0.0);
    QVERIFY(list.ran.isEmpty());

    // Part way open (a drag let go of mid-slide) counts as shifted too.
    list.openAndSettle(tile);
    tile->close();
    list.clock->advance(LiveSwipeActionTile::fullSlideMs / 3);
    QVERIFY(tile->openness() > 0.0);
    list.tap(tile, {100, 20});
    QCOMPARE(SwtList::content(tile)->taps, 1);
    list.settle();
    list.tap(tile, {100, 20});
    QCOMPARE(SwtList::content(tile)->taps, 2);
}

void LiveSwipeTileTest::gesturesThatDoNotSwipe_data() {
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<int>("taps");
    QTest::newRow("under the threshold") << -double(LiveSwipeActionTile::dragThreshold - 2) << 0.0 << 1;
    QTest::newRow("vertical scroll") << -4.0 << 60.0 << 0;
    QTest::newRow("to the right while closed") << 60.0 << 0.0 << 0;
}

void LiveSwipeTileTest::gesturesThatDoNotSwipe() {
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(int, taps);
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    const QPointF from(200, 10);
    list.press(tile, from);
    QPointF at = from;
    for (int i = 1; i <= 10; ++i) {
        at = from + QPointF(dx * i / 10, dy * i / 10);
        list.clock->advance(kSwtFastMs);
        list.send(tile, QEvent::MouseMove, at, Qt::LeftButton);
        QCOMPARE(tile->openness(), 0.0);
    }
    list.release(tile, at);
    list.settle();
    QCOMPARE(tile->openness(), 0.0);
    QCOMPARE(list.holder.value(), std::nullopt);
    // A short wobble is still the content's tap; the others end outside it or were handed back.
    QCOMPARE(SwtList::content(tile)->taps, taps);
}

void LiveSwipeTileTest::rowWithoutActionsStaysPut() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("bob"), 0);
    QCOMPARE(tile->openWidth(), 0);
    QCOMPARE(tile->actionButton(0), nullptr);
    QPointF at(200, 20);
    list.press(tile, at);
    at = list.move(tile, at, -120, kSwtFastStep, kSwtFastMs);
    list.release(tile, at);
    // The content had the whole gesture to itself: it ended inside it, so it was a tap.
    QCOMPARE(SwtList::content(tile)->taps, 1);
    tile->open();
    list.settle();
    QCOMPARE(tile->openness(), 0.0);
    QCOMPARE(list.holder.value(), std::nullopt);

    // Losing its actions while open (the viewer became an admin elsewhere) closes the row.
    LiveSwipeActionTile* other = list.add(QStringLiteral("carol"));
    list.openAndSettle(other);
    other->setActions({});
    QCOMPARE(other->openness(), 0.0);
    QCOMPARE(list.holder.value(), std::nullopt);
}

void LiveSwipeTileTest::holderSwapAndRemoval() {
    SwtList list;
    LiveSwipeActionTile* tile = list.add(QStringLiteral("carol"));
    auto next = std::make_unique<LiveOpenRowHolder>();
    tile->setHolder(next.get());
    list.openAndSettle(tile);
    QCOMPARE(next->value(), std::optional<QString>(QStringLiteral("carol")));
    // The old holder is no longer heard.
    list.holder.setValue(QStringLiteral("bob"));
    list.settle();
    QCOMPARE(tile->openness(), 1.0);
    next->setValue(QStringLiteral("bob"));
    list.settle();
    QCOMPARE(tile->openness(), 0.0);
    // A removed row hears nothing more.
    delete tile;
    next->setValue(QStringLiteral("carol"));
    next->setValue(std::nullopt);
    list.settle();
}

PELORA_TEST_MAIN(LiveSwipeTileTest)
#include "live_swipe_tile_test.moc"

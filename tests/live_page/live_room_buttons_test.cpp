// The live room's round buttons and say pill, offscreen: the badge's text and whether it is drawn, the
// circle's default and given fills, taps, and that an unchanged value repaints nothing.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "widgets/live/live_room_buttons.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

const QColor kRbPage = Qt::white;
constexpr int kRbSize = 40;

// Counts the paint events a widget gets.
class RbPaintCounter : public QObject {
public:
    explicit RbPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// A white page holding one widget at its top left.
struct RbPage {
    QWidget window;

    explicit RbPage(QWidget* widget) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kRbPage);
        window.setPalette(palette);
        window.resize(200, 120);
        widget->setParent(&window);
        widget->move(0, 0);
        window.show();
    }
};

bool rbNear(QColor a, QColor b, int tolerance = 4) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class LiveRoomButtonsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badgeText_data();
    void badgeText();
    void badgeDrawnOnlyForCounts_data();
    void badgeDrawnOnlyForCounts();
    void circleFill_data();
    void circleFill();
    void tapsCountOnlyWhenReleasedInside();
    void unchangedValuesRepaintNothing();
    void sayPillText();
};

void LiveRoomButtonsTest::badgeText_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-3) << QString();
    QTest::newRow("zero") << qint64(0) << QString();
    QTest::newRow("one") << qint64(1) << QStringLiteral("1");
    QTest::newRow("99") << qint64(99) << QStringLiteral("99");
    QTest::newRow("100") << qint64(100) << QStringLiteral("99+");
    QTest::newRow("beyond int") << qint64(5'000'000'000) << QStringLiteral("99+");
}

void LiveRoomButtonsTest::badgeText() {
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(LiveRoundButton::badgeText(count), text);
}

void LiveRoomButtonsTest::badgeDrawnOnlyForCounts_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("shown");
    QTest::newRow("0 hidden") << qint64(0) << false;
    QTest::newRow("99") << qint64(99) << true;
    QTest::newRow("100 as 99+") << qint64(100) << true;
}

void LiveRoomButtonsTest::badgeDrawnOnlyForCounts() {
    QFETCH(qint64, count);
    QFETCH(bool, shown);
    auto* button = new LiveRoundButton(QStringLiteral(":/icons/composer_gift.svg"), kRbSize);
    RbPage page(button);
    button->setBadgeCount(count);
    const QRect badge = button->badgeRect();
    QCOMPARE(!badge.isEmpty(), shown);
    const QImage shot = page.window.grab(button->geometry()).toImage();
    // The top right corner lies outside the circle: red only where a badge is drawn.
    const QColor corner = shot.pixelColor(kRbSize - 3, 4);
    QCOMPARE(corner.red() > 200 && corner.green() < 120, shown);
    saveTestScreenshot(shot, QStringLiteral("live_round_button_%1").arg(count));
    if (shown) {
        QVERIFY(badge.right() <= kRbSize - 1 && badge.top() == 0);
        QVERIFY(badge.width() <= kRbSize);
    }
}

void LiveRoomButtonsTest::circleFill_data() {
    QTest::addColumn<bool>("given");
    QTest::addColumn<QColor>("expected");
    // Black at 35 % over the white page.
    QTest::newRow("default") << false << QColor(166, 166, 166);
    QTest::newRow("given") << true << QColor(0x20, 0x80, 0x40);
}

void LiveRoomButtonsTest::circleFill() {
    QFETCH(bool, given);
    QFETCH(QColor, expected);
    auto* button = new LiveRoundButton(QStringLiteral(":/icons/composer_gift.svg"), kRbSize,
                                       given ? std::optional<QColor>(expected) : std::nullopt);
    RbPage page(button);
    const QImage shot = page.window.grab(button->geometry()).toImage();
    // Inside the circle, left of the icon (which spans the middle 55 %).
    const QColor fill = shot.pixelColor(kRbSize / 8, kRbSize / 2);
    QVERIFY2(rbNear(fill, expected), qPrintable(fill.name()));
    // The icon is white at the centre of its box for a filled symbol; at least some of the middle is white.
    bool white = false;
    for (int x = kRbSize / 4; x < kRbSize * 3 / 4 && !white; ++x) {
        white = rbNear(shot.pixelColor(x, kRbSize / 2), Qt::white, 10);
    }
    QVERIFY(white);
}

void LiveRoomButtonsTest::tapsCountOnlyWhenReleasedInside() {
    auto* button = new LiveRoundButton(QStringLiteral(":/icons/composer_gift.svg"), kRbSize);
    auto* pill = new LiveSayPill;
    RbPage page(button);
    pill->setParent(&page.window);
    pill->setGeometry(0, 60, 180, LiveSayPill::pillHeight);
    pill->show();
    for (QWidget* target : {static_cast<QWidget*>(button), static_cast<QWidget*>(pill)}) {
        QSignalSpy clicks(target, SIGNAL(clicked()));
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.size(), 1);
        // Pressed, then dragged off and released outside: no tap.
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(target->width() + 20, 10));
        QCOMPARE(clicks.size(), 1);
        QTest::mouseClick(target, Qt::RightButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.size(), 1);
    }
}

void LiveRoomButtonsTest::unchangedValuesRepaintNothing() {
    auto* button = new LiveRoundButton(QStringLiteral(":/icons/composer_gift.svg"), kRbSize);
    auto* pill = new LiveSayPill;
    RbPage page(button);
    pill->setParent(&page.window);
    pill->setGeometry(0, 60, 180, LiveSayPill::pillHeight);
    pill->show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    drainEvents();
    RbPaintCounter buttonPaints(button);
    RbPaintCounter pillPaints(pill);

    button->setBadgeCount(5);
    pill->setMuted(true);
    drainEvents();
    QCOMPARE(buttonPaints.paints, 1);
    QCOMPARE(pillPaints.paints, 1);

    // The same values, and a count that reads the same ("99+").
    button->setBadgeCount(5);
    pill->setMuted(true);
    drainEvents();
    QCOMPARE(buttonPaints.paints, 1);
    QCOMPARE(pillPaints.paints, 1);
    button->setBadgeCount(150);
    drainEvents();
    button->setBadgeCount(300);
    drainEvents();
    QCOMPARE(buttonPaints.paints, 2);
    QCOMPARE(button->badgeCount(), qint64(300));
}

void LiveRoomButtonsTest::sayPillText() {
    auto* pill = new LiveSayPill;
    RbPage page(pill);
    page.window.resize(240, 60);
    pill->resize(220, LiveSayPill::pillHeight);
    QCOMPARE(pill->text(), QStringLiteral("说点什么…"));
    const QImage prompt = page.window.grab(pill->geometry()).toImage();
    pill->setMuted(true);
    QCOMPARE(pill->text(), QStringLiteral("你已被禁言"));
    const QImage muted = page.window.grab(pill->geometry()).toImage();
    saveTestScreenshot(prompt, QStringLiteral("live_say_pill"));
    saveTestScreenshot(muted, QStringLiteral("live_say_pill_muted"));
    // The capsule: black at 35 % over the page, the text drawn on it and changed with the state.
    QVERIFY(rbNear(prompt.pixelColor(pill->width() - LiveSayPill::pillHeight / 2, 4), QColor(166, 166, 166)));
    QVERIFY(prompt != muted);
    pill->setMuted(false);
    QCOMPARE(page.window.grab(pill->geometry()).toImage(), prompt);
}

PELORA_TEST_MAIN(LiveRoomButtonsTest)
#include "live_room_buttons_test.moc"

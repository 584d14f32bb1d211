// The gift panel's views alone: the reward chip's texts and when its action reacts, the painted gift grid
// (columns for a width, cell places, taps, the selection's growth on the manual clock, the tags and the
// pictures by pixel) and the combo button's 3 s ring.

#include "live/live_format.h"
#include "live/live_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "screens/live/live_gift_combo_button.h"
#include "screens/live/live_gift_grid_view.h"
#include "screens/live/live_reward_chip.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/manual_clock.h"
#include "utils/network_image_cache.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

const QColor kGvAccent(0xFF, 0x3D, 0x7F);
const QColor kGvComboTag(0x7C, 0x4D, 0xFF);
const QColor kGvLuxuryTag(0xFF, 0xA7, 0x26);
const QColor kGvRed(0xE5, 0x39, 0x35);

LiveGift gvGift(qint64 id, const QString& type = QStringLiteral("normal"),
                std::optional<QString> icon = std::nullopt) {
    LiveGift gift;
    gift.id = id;
    gift.name = QStringLiteral("礼物%1").arg(id);
    gift.giftType = type;
    gift.icon = std::move(icon);
    gift.price = LiveMoney::fromCents(id * 100);
    return gift;
}

QList<LiveGiftCell> gvCells(int count, qint64 firstId = 1) {
    QList<LiveGiftCell> cells;
    for (int i = 0; i < count; ++i) {
        cells.append({gvGift(firstId + i), QStringLiteral("%1").arg(firstId + i)});
    }
    return cells;
}

LiveRewardTask gvTask(const QString& kind, bool claimed, bool claimable, qint64 required = 30,
                      qint64 watched = 12) {
    LiveRewardTask task;
    task.kind = kind;
    task.claimed = claimed;
    task.claimable = claimable;
    task.requiredMinutes = required;
    task.watchedMinutes = watched;
    task.reward.gift = gvGift(2);
    task.reward.gift.name = QStringLiteral("玫瑰");
    task.reward.count = 3;
    return task;
}

void gvMouse(QWidget* target, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void gvTap(QWidget* target, QPointF at) {
    gvMouse(target, QEvent::MouseButtonPress, at);
    gvMouse(target, QEvent::MouseButtonRelease, at);
}

QImage gvRender(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // Without the window's own ground: the views are see-through over the dark sheet.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool gvNear(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Some pixel of `area` is near `color`.
bool gvAreaHas(const QImage& image, const QRect& area, const QColor& color, int tolerance = 40) {
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (gvNear(image.pixelColor(x, y), color, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

QByteArray gvPng(QSize size, const QColor& color) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// The grid shown offscreen, its viewport `width` x 460 (the scroll bar, when shown, beside it).
struct GvGrid {
    explicit GvGrid(int width, QList<LiveGiftCell> cells) {
        view.resize(width, 460);
        view.setCells(std::move(cells));
        view.show();
        drainEvents();
        view.resize(width + view.width() - view.viewport()->width(), 460);
        drainEvents();
    }
    LiveGiftGridView view;
};

} // namespace

class LiveGiftViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void rewardTexts_data();
    void rewardTexts();
    void rewardChipBusyIgnoresTaps();

    void gridColumns_data();
    void gridColumns();
    void gridTapsAnswerTheCellsId();
    void gridPaintsOnlyVisibleCells();
    void gridSelectionGrowsOverTheClock();
    void gridTagsAndPlaceholder();
    void gridAndChipPictures();

    void comboRingEmptiesOverThreeSeconds();
    void comboBusyIgnoresTaps();
};

void LiveGiftViewsTest::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void LiveGiftViewsTest::cleanup() {
    drainEvents();
}

void LiveGiftViewsTest::rewardTexts_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<bool>("claimable");
    QTest::addColumn<qint64>("required");
    QTest::addColumn<qint64>("watched");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("reacts");

    QTest::newRow("watch in progress") << "watch" << false << false << 30LL << 12LL << "观看 12/30 分钟"
                                       << "未完成" << false;
    QTest::newRow("watch over the goal") << "watch" << false << true << 30LL << 45LL << "观看 30/30 分钟"
                                         << "领取" << true;
    QTest::newRow("watch below zero") << "watch" << false << false << 30LL << -3LL << "观看 0/30 分钟"
                                      << "未完成" << false;
    QTest::newRow("watch claimed") << "watch" << true << false << 30LL << 30LL << "观看 30/30 分钟"
                                   << "已领取" << false;
    QTest::newRow("watch without a goal") << "watch" << false << false << 0LL << 5LL << "观看 0/0 分钟"
                                          << "未完成" << false;
    QTest::newRow("sign-in open") << "daily" << false << true << 0LL << 0LL << "每日签到"
                                  << "签到" << true;
    QTest::newRow("sign-in claimed") << "daily" << true << false << 0LL << 0LL << "每日签到"
                                     << "已签到" << false;
    // The service still offering a claimed task keeps it tappable.
    QTest::newRow("claimed yet claimable") << "signin" << true << true << 0LL << 0LL << "每日签到"
                                           << "已签到" << true;
    QTest::newRow("any other kind") << "" << false << false << 30LL << 12LL << "每日签到"
                                    << "未完成" << false;
    QTest::newRow("kind case matters") << "Watch" << false << true << 30LL << 12LL << "每日签到"
                                       << "签到" << true;
}

void LiveGiftViewsTest::rewardTexts() {
    QFETCH(QString, kind);
    QFETCH(bool, claimed);
    QFETCH(bool, claimable);
    QFETCH(qint64, required);
    QFETCH(qint64, watched);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(bool, reacts);

    const LiveRewardTask task = gvTask(kind, claimed, claimable, required, watched);
    QCOMPARE(liveRewardIsWatch(task), kind == u"watch");
    QCOMPARE(liveRewardTitle(task), title);
    QCOMPARE(liveRewardAction(task), action);

    ScopedManualClock clock;
    LiveRewardChip chip;
    chip.resize(300, LiveRewardChip::chipHeight);
    chip.setTask(task, false);
    chip.show();
    drainEvents();
    QSignalSpy claims(&chip, &LiveRewardChip::claimTapped);
    QAbstractButton* button = chip.actionButton();
    QCOMPARE(button->text(), action);
    QCOMPARE(button->height(), 26);
    QVERIFY(button->width() >= 48);
    QVERIFY(chip.rect().contains(button->geometry()));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(claims.size(), reacts ? 1 : 0);
    QCOMPARE(chip.rewardText(), QStringLiteral("玫瑰 ×3"));

    // Pink only when claimable: the button's middle-left, clear of its label.
    const QImage image = gvRender(chip);
    const QPoint probe = button->geometry().topLeft() + QPoint(3, button->height() / 2);
    QCOMPARE(gvNear(image.pixelColor(probe), kGvAccent, 12), claimable);
}

void LiveGiftViewsTest::rewardChipBusyIgnoresTaps() {
    ScopedManualClock clock;
    LiveRewardChip chip;
    chip.resize(300, LiveRewardChip::chipHeight);
    chip.setTask(gvTask(QStringLiteral("watch"), false, true, 30, 30), true);
    chip.show();
    drainEvents();
    QSignalSpy claims(&chip, &LiveRewardChip::claimTapped);

    QTest::mouseClick(chip.actionButton(), Qt::LeftButton);
    QCOMPARE(claims.size(), 0);
    // The spinner stands in for the label.
    const QList<QWidget*> spinners = chip.actionButton()->findChildren<QWidget*>();
    QCOMPARE(spinners.size(), 1);
    QVERIFY(spinners.first()->isVisible());

    chip.setTask(chip.task(), false);
    QVERIFY(!spinners.first()->isVisible());
    QTest::mouseClick(chip.actionButton(), Qt::LeftButton);
    QCOMPARE(claims.size(), 1);

    // A long name is cut and elided, not laid out whole.
    LiveRewardTask longName = chip.task();
    longName.reward.gift.name = QString(100'000, QChar(u'花'));
    chip.setTask(longName, false);
    QVERIFY(chip.rewardText().size() < 200);
    QVERIFY(chip.rewardText().endsWith(QStringLiteral(" ×3")));
    saveTestScreenshot(gvRender(chip), QStringLiteral("live_reward_chip"));
}

void LiveGiftViewsTest::gridColumns_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("cellWidth");

    // The sheet at its widest: 620 between the paddings.
    QTest::newRow("640") << 640 << 7 << 83;
    // 96 between the paddings: exactly one cell.
    QTest::newRow("116") << 116 << 1 << 96;
    // One pixel more needs a second column.
    QTest::newRow("117") << 117 << 2 << 45;
    QTest::newRow("375") << 375 << 4 << 84;
    QTest::newRow("narrow") << 40 << 1 << 20;
}

void LiveGiftViewsTest::gridColumns() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, cellWidth);

    ScopedManualClock clock;
    GvGrid grid(width, gvCells(30));
    LiveGiftGridView& view = grid.view;
    QCOMPARE(view.viewport()->width(), width);
    QCOMPARE(view.columnCount(), columns);
    for (const int index : {0, columns - 1, columns, 2 * columns + 1}) {
        const QRect cell = view.cellRect(index);
        QCOMPARE(cell.width(), cellWidth);
        QCOMPARE(cell.height(), 104);
        QCOMPARE(cell.left(), 10 + (index % columns) * (cellWidth + 6));
        QCOMPARE(cell.top(), (index / columns) * 110);
        QVERIFY(cell.width() <= 96);
    }
    if (width >= 20 + 96) {
        // The row fits between the paddings.
        QVERIFY(view.cellRect(columns - 1).right() < width - 10);
    }
    QCOMPARE(view.cellRect(-1), QRect());
    QCOMPARE(view.cellRect(30), QRect());
    // Rows of 104, 6 apart, scroll below 460.
    const int rows = (30 + columns - 1) / columns;
    QCOMPARE(view.verticalScrollBar()->maximum(), std::max(0, rows * 110 - 6 - 460));
}

void LiveGiftViewsTest::gridTapsAnswerTheCellsId() {
    ScopedManualClock clock;
    GvGrid grid(375, gvCells(40, 100));
    LiveGiftGridView& view = grid.view;
    QSignalSpy taps(&view, &LiveGiftGridView::cellTapped);
    QWidget* viewport = view.viewport();

    gvTap(viewport, view.cellRect(5).center());
    QCOMPARE(taps.size(), 1);
    QCOMPARE(taps.takeFirst().at(0).toLongLong(), 105);

    // The gap between two cells and the padding answer nothing.
    const QRect first = view.cellRect(0);
    gvTap(viewport, QPoint(first.right() + 3, first.center().y()));
    gvTap(viewport, QPoint(first.center().x(), first.bottom() + 3));
    gvTap(viewport, QPoint(4, first.center().y()));
    // Past the last cell of the last row.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    gvTap(viewport, QPoint(view.cellRect(39).right() + 20, view.cellRect(39).center().y()));
    QCOMPARE(taps.size(), 0);

    // A drag is no tap, nor a release on another cell.
    const QPoint at = view.cellRect(38).center();
    gvMouse(viewport, QEvent::MouseButtonPress, at);
    gvMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(0, 30));
    gvMouse(viewport, QEvent::MouseButtonPress, view.cellRect(36).center());
    gvMouse(viewport, QEvent::MouseButtonRelease, view.cellRect(37).center());
    QCOMPARE(taps.size(), 0);

    // Scrolled: the cell under the pointer, at its scrolled place.
    QVERIFY(view.verticalScrollBar()->value() > 0);
    gvTap(viewport, view.cellRect(38).center());
    QCOMPARE(taps.size(), 1);
    QCOMPARE(taps.takeFirst().at(0).toLongLong(), 138);

    // A press on the old cells is no tap on the new ones; new cells answer their own ids at the same places.
    view.verticalScrollBar()->setValue(0);
    gvMouse(viewport, QEvent::MouseButtonPress, view.cellRect(1).center());
    view.setCells(gvCells(2, 900));
    gvMouse(viewport, QEvent::MouseButtonRelease, view.cellRect(1).center());
    QCOMPARE(taps.size(), 0);
    gvTap(viewport, view.cellRect(1).center());
    QCOMPARE(taps.size(), 1);
    QCOMPARE(taps.takeFirst().at(0).toLongLong(), 901);
}

void LiveGiftViewsTest::gridPaintsOnlyVisibleCells() {
    ScopedManualClock clock;
    GvGrid grid(640, gvCells(500));
    LiveGiftGridView& view = grid.view;
    const QRect viewport = view.viewport()->rect();
    QScrollBar* bar = view.verticalScrollBar();
    for (const int offset : {0, bar->maximum() / 2 + 37, bar->maximum()}) {
        bar->setValue(offset);
        view.viewport()->repaint();
        const QList<int> painted = view.paintedCells();
        // 460 px show at most five rows of seven.
        QVERIFY2(!painted.isEmpty() && painted.size() <= 35, qPrintable(QString::number(painted.size())));
        for (int index = 0; index < view.cells().size(); ++index) {
            QCOMPARE(painted.contains(index), view.cellRect(index).intersects(viewport));
        }
    }
    // The last row ends at the bottom when scrolled to the end.
    QCOMPARE(view.cellRect(499).bottom(), viewport.bottom());
}

void LiveGiftViewsTest::gridSelectionGrowsOverTheClock() {
    ScopedManualClock clock;
    GvGrid grid(375, gvCells(8, 1));
    LiveGiftGridView& view = grid.view;
    const QRect cell = view.cellRect(1);
    // The border at the middle of the cell's left edge.
    const QRect border(cell.left(), cell.center().y() - 2, 2, 5);
    QVERIFY(!gvAreaHas(gvRender(view), border, kGvAccent));

    view.setSelectedId(2);
    QCOMPARE(view.selectedId(), std::optional<qint64>(2));
    QCOMPARE(view.selectionOf(2), 0.0);
    clock->advance(75);
    QCOMPARE(view.selectionOf(2), 0.5);
    clock->advance(75);
    QCOMPARE(view.selectionOf(2), 1.0);
    drainEvents();
    const QImage selected = gvRender(view);
    QVERIFY(gvAreaHas(selected, border, kGvAccent));
    // The selected picture is 48 x 1.12 across: its placeholder reaches further out than an unselected one's.
    saveTestScreenshot(selected, QStringLiteral("live_gift_grid_selected"));
    // Nothing moves any more: the frame timer is stopped.
    clock->advance(100);
    QCOMPARE(clock->pendingCount(), 0);

    // Another cell: the new one grows while the old one shrinks.
    view.setSelectedId(3);
    clock->advance(75);
    QCOMPARE(view.selectionOf(3), 0.5);
    QCOMPARE(view.selectionOf(2), 0.5);
    // Back to the shrinking one: it grows on from where it is.
    view.setSelectedId(2);
    QCOMPARE(view.selectionOf(2), 0.5);
    QCOMPARE(view.selectionOf(3), 0.5);
    clock->advance(75);
    QCOMPARE(view.selectionOf(2), 1.0);
    QCOMPARE(view.selectionOf(3), 0.0);
    clock->advance(150);
    QCOMPARE(clock->pendingCount(), 0);

    // No selection: the last one shrinks away.
    view.setSelectedId(std::nullopt);
    clock->advance(150);
    QCOMPARE(view.selectionOf(2), 0.0);
    drainEvents();
    QVERIFY(!gvAreaHas(gvRender(view), border, kGvAccent));
}

void LiveGiftViewsTest::gridTagsAndPlaceholder() {
    ScopedManualClock clock;
    QList<LiveGiftCell> cells{{gvGift(1, QStringLiteral("combo")), QStringLiteral("1")},
                              {gvGift(2, QStringLiteral("luxury")), QStringLiteral("520")},
                              {gvGift(3), QStringLiteral("10")}};
    cells[2].gift.name = QString(100'000, QChar(u'心'));
    GvGrid grid(375, cells);
    const QImage image = gvRender(grid.view);
    saveTestScreenshot(image, QStringLiteral("live_gift_grid_tags"));

    for (int i = 0; i < 3; ++i) {
        const QRect cell = grid.view.cellRect(i);
        // The picture's top right, where the tag sits over its corner.
        const int pictureRight = cell.center().x() + 24;
        const QRect corner(pictureRight - 16, cell.top() + 2, 28, 16);
        QCOMPARE(gvAreaHas(image, corner, kGvComboTag, 16), i == 0);
        QCOMPARE(gvAreaHas(image, corner, kGvLuxuryTag, 16), i == 1);
        // Without an address the grey gift icon fills the picture's place.
        const QRect picture(cell.center().x() - 18, cell.top() + 8 + 9, 36, 36);
        QVERIFY2(gvAreaHas(image, picture, QColor(0x5A, 0x5A, 0x5A), 12), qPrintable(QString::number(i)));
    }
}

void LiveGiftViewsTest::gridAndChipPictures() {
    liverig::Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.signInWithMedia(QStringLiteral("bob")));
    // Twice as wide as high: fitted inside, it leaves the picture's place above and below empty.
    rig.service().storage().putObject(QStringLiteral("live/gift/wide.png"), gvPng(QSize(96, 48), kGvRed));

    QList<LiveGiftCell> cells{
        {gvGift(1, QStringLiteral("normal"), QStringLiteral("live/gift/wide.png")), {}},
        {gvGift(2, QStringLiteral("normal"), QStringLiteral("live/gift/missing.png")), {}}};
    GvGrid grid(375, cells);
    LiveRewardChip chip;
    chip.resize(300, LiveRewardChip::chipHeight);
    LiveRewardTask task = gvTask(QStringLiteral("watch"), false, false);
    task.reward.gift.icon = QStringLiteral("live/gift/wide.png");
    chip.setTask(task, false);
    chip.show();
    drainEvents();
    grid.view.viewport()->repaint();
    chip.repaint();
    for (const QString& path :
         {QStringLiteral("live/gift/wide.png"), QStringLiteral("live/gift/missing.png")}) {
        const std::optional<QString> address = liveMediaUrl(path);
        QVERIFY(address);
        runTask(NetworkImageCache::instance().load(*address));
    }
    drainEvents();

    const QImage image = gvRender(grid.view);
    saveTestScreenshot(image, QStringLiteral("live_gift_grid_pictures"));
    const QRect cell = grid.view.cellRect(0);
    const QPoint centre(cell.center().x(), cell.top() + 8 + 27);
    QVERIFY2(gvNear(image.pixelColor(centre), kGvRed), qPrintable(image.pixelColor(centre).name()));
    // 48 wide and 24 high: the place's top and bottom quarters stay black, its sides red.
    QVERIFY(!gvNear(image.pixelColor(centre + QPoint(0, -20)), kGvRed));
    QVERIFY(!gvNear(image.pixelColor(centre + QPoint(0, 20)), kGvRed));
    QVERIFY(gvNear(image.pixelColor(centre + QPoint(-21, 0)), kGvRed));
    // A picture that cannot be had leaves the grey gift icon.
    const QRect missing = grid.view.cellRect(1);
    QVERIFY(gvAreaHas(image, QRect(missing.center().x() - 18, missing.top() + 17, 36, 36),
                      QColor(0x5A, 0x5A, 0x5A), 12));
    QVERIFY(!gvAreaHas(image, missing, kGvRed));

    const QImage chipImage = gvRender(chip);
    saveTestScreenshot(chipImage, QStringLiteral("live_reward_chip_picture"));
    // The 26 x 26 place from x 8, fitted: red across the middle, not at its top edge.
    QVERIFY(gvNear(chipImage.pixelColor(8 + 13, 22), kGvRed));
    QVERIFY(!gvNear(chipImage.pixelColor(8 + 13, 22 - 11), kGvRed));
    QCOMPARE(rig.service().storage().mediaGetCount(QStringLiteral("live/gift/wide.png")), 1);
    NetworkImageCache::instance().clear();
}

void LiveGiftViewsTest::comboRingEmptiesOverThreeSeconds() {
    ScopedManualClock clock;
    LiveComboButton button;
    button.show();
    drainEvents();
    QSignalSpy expired(&button, &LiveComboButton::expired);
    QCOMPARE(button.size(), QSize(64, 64));
    button.setCount(30);
    QCOMPARE(button.countText(), QStringLiteral("×30"));

    button.restartRing();
    QCOMPARE(button.ringValue(), 0.0);
    // Full right after a send: the ring's left and right are both drawn.
    QImage image = gvRender(button);
    QVERIFY(gvNear(image.pixelColor(1, 32), Qt::white, 30));
    QVERIFY(gvNear(image.pixelColor(62, 32), Qt::white, 30));

    clock->advance(1500);
    QCOMPARE(button.ringValue(), 0.5);
    // Half empty: from the top clockwise, the right half is left.
    image = gvRender(button);
    saveTestScreenshot(image, QStringLiteral("live_combo_half"));
    QVERIFY(gvNear(image.pixelColor(62, 32), Qt::white, 30));
    QVERIFY(!gvNear(image.pixelColor(1, 32), Qt::white, 30));

    // A send restarts it: the 3 s count from there.
    button.restartRing();
    QCOMPARE(button.ringValue(), 0.0);
    clock->advance(2999);
    QCOMPARE(expired.size(), 0);
    QVERIFY(button.ringRunning());
    clock->advance(1);
    QCOMPARE(expired.size(), 1);
    QCOMPARE(button.ringValue(), 1.0);
    QVERIFY(!button.ringRunning());
    clock->advance(5000);
    QCOMPARE(expired.size(), 1);
    QCOMPARE(clock->pendingCount(), 0);

    // A stopped ring never expires; hidden, it still does.
    button.restartRing();
    button.stopRing();
    clock->advance(3000);
    QCOMPARE(expired.size(), 1);
    button.restartRing();
    button.hide();
    clock->advance(3000);
    QCOMPARE(expired.size(), 2);
}

void LiveGiftViewsTest::comboBusyIgnoresTaps() {
    ScopedManualClock clock;
    LiveComboButton button;
    button.show();
    drainEvents();
    QSignalSpy taps(&button, &LiveComboButton::tapped);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(taps.size(), 1);
    button.setBusy(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(taps.size(), 1);
    // A press made before the request started does not turn into a tap when it is released.
    button.setBusy(false);
    QTest::mousePress(&button, Qt::LeftButton);
    button.setBusy(true);
    button.setBusy(false);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(taps.size(), 1);
    // A release outside is no tap.
    QTest::mousePress(&button, Qt::LeftButton);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(taps.size(), 1);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(taps.size(), 2);
}

PELORA_TEST_MAIN(LiveGiftViewsTest)
#include "live_gift_views_test.moc"

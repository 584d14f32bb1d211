// The emoji panel as the composer shows it: the fixed set, the recent row that a new panel shows after a
// pick (an open one keeps its own), picks and backspace editing the message text, and the dark or light
// details chosen by the background.

#include "composer_harness.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "support/test_screenshot.h"
#include "widgets/chat_input/emoji_panel.h"

#include <QLabel>
#include <QPushButton>

class EmojiPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixedSet();
    void recentRowFollowsPicks();
    void backspaceButtonDeletesWholeEmoji();
    void backgroundChoosesTheLook_data();
    void backgroundChoosesTheLook();
};

namespace {

// The manual clock does not move by itself, so the 200 ms have to be granted here for the timed
// part of opening. The result is whatever panel the bar holds now: callers check it for null and
// fetch it again after each close.
EmojiPanel* openPanel(ComposerHarness& harness, ComposerEnvironment& env) {
    QTest::mouseClick(harness.bar->emojiToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();
    return harness.bar->emojiPanel();
}

// Clicks the same toggle as openPanel, so it closes only a panel that is open; on a closed one it
// would open it.
void closePanel(ComposerHarness& harness, ComposerEnvironment& env) {
    QTest::mouseClick(harness.bar->emojiToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();
}

// Cells are found by their rectangle inside the grid. The index counts in that grid's own list, so
// 1 in the recent grid means the second newest pick.
void clickCell(EmojiGrid* grid, int index) {
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(index).center());
}

} // namespace

void EmojiPanelTest::fixedSet() {
    const QStringList& all = EmojiPanel::allEmojis();
    QCOMPARE(all.size(), 192);
    QCOMPARE(all.first(), QString::fromUtf8("😀"));
    QCOMPARE(all.last(), QString::fromUtf8("👀"));
    // These entries are a base character followed by U+FE0F, the selector for emoji presentation.
    // Both code units must stay together in the list, since a pick inserts the entry as it is.
    QCOMPARE(all.at(104), QStringLiteral("\u270C\uFE0F"));
    QCOMPARE(all.at(112), QStringLiteral("\u2764\uFE0F"));
    // A set drops repeats, so an equal size shows that no emoji is listed twice.
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 192);
}

void EmojiPanelTest::recentRowFollowsPicks() {
    ComposerEnvironment env;
    ComposerHarness harness;
    harness.controller->setText(QStringLiteral("hi"));
    EmojiPanel* panel = openPanel(harness, env);
    QVERIFY(panel);
    QCOMPARE(panel->height(), ChatInputBar::emojiPanelHeight);
    // First start: only the fixed set.
    QVERIFY(!panel->recentTitle()->isVisible());
    QVERIFY(panel->allTitle()->isVisible());
    QCOMPARE(panel->allTitle()->text(), QStringLiteral("全部表情"));

    // The heart is picked first and the thumb second. The text therefore ends in heart, thumb,
    // while the recent row, newest first, later reads thumb, heart.
    clickCell(panel->allGrid(), 112);
    clickCell(panel->allGrid(), 96);
    drainEvents();
    QCOMPARE(harness.controller->text(), QStringLiteral("hi\u2764\uFE0F") + QString::fromUtf8("👍"));
    // The open panel keeps the row it loaded.
    QVERIFY(panel->recent().isEmpty());
    QVERIFY(!panel->recentTitle()->isVisible());

    closePanel(harness, env);
    panel = openPanel(harness, env);
    QVERIFY(panel);
    // The recent list is loaded by a task, so the row may appear after the panel itself; hence the
    // wait.
    QVERIFY(pumpUntil([&] { return panel->recentTitle()->isVisible(); }));
    QCOMPARE(panel->recentTitle()->text(), QStringLiteral("最近使用"));
    QCOMPARE(panel->recentGrid()->emojis(),
             (QStringList{QString::fromUtf8("👍"), QStringLiteral("\u2764\uFE0F")}));
    saveTestScreenshot(harness.window.grab(), QStringLiteral("emoji_panel_recent"));

    // Picking from the recent row moves that emoji first for the next panel only.
    clickCell(panel->recentGrid(), 1);
    // Index 1 was the heart. The grid on screen still starts with the thumb, while the stored list
    // already starts with the heart.
    QCOMPARE(panel->recentGrid()->emojis().first(), QString::fromUtf8("👍"));
    QCOMPARE(runTask(RecentEmojis::load()).first(), QStringLiteral("\u2764\uFE0F"));
}

void EmojiPanelTest::backspaceButtonDeletesWholeEmoji() {
    ComposerEnvironment env;
    ComposerHarness harness;
    const QString family = QString::fromUtf8("👨\u200D👩\u200D👧");
    // The family is three emojis of two UTF-16 units each with two joiners between them, 8 units
    // in all. After the "a" its end is at 9, so the cursor stands between the family and the "b".
    harness.controller->setValue(
        {QStringLiteral("a") + family + QStringLiteral("b"), TextSelection::collapsed(9), {}});
    EmojiPanel* panel = openPanel(harness, env);
    QVERIFY(panel);
    QTest::mouseClick(panel->backspaceButton(), Qt::LeftButton);
    QCOMPARE(harness.controller->text(), QStringLiteral("ab"));
    QCOMPARE(harness.field()->textCursor().position(), 1);
    // The cursor is at 1 now. The first of these clicks deletes the "a"; the second finds the
    // cursor at the start and must leave the "b" alone.
    QTest::mouseClick(panel->backspaceButton(), Qt::LeftButton);
    QTest::mouseClick(panel->backspaceButton(), Qt::LeftButton);
    QCOMPARE(harness.controller->text(), QStringLiteral("b"));
}

void EmojiPanelTest::backgroundChoosesTheLook_data() {
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("dark");
    // The colour expected in the painted button, so a row checks what is drawn as well as the
    // isDark() flag.
    QTest::addColumn<QColor>("button");
    QTest::newRow("dark") << QColor(0x1C, 0x1B, 0x1F) << true << QColor(0x3A, 0x3A, 0x3C);
    // Mid grey: luminance about 0.21, so still dark.
    QTest::newRow("mid grey") << QColor(128, 128, 128) << true << QColor(0x3A, 0x3A, 0x3C);
    QTest::newRow("light") << QColor(0xF7, 0xF2, 0xFA) << false << QColor(Qt::white);
}

void EmojiPanelTest::backgroundChoosesTheLook() {
    QFETCH(QColor, background);
    QFETCH(bool, dark);
    QFETCH(QColor, button);
    ComposerEnvironment env;
    // Built without a bar and with callbacks that do nothing, because only the look is checked
    // here.
    EmojiPanel panel([](const QString&) {}, [] {}, background);
    panel.resize(400, 220);
    panel.show();
    drainEvents();
    QCOMPARE(panel.isDark(), dark);
    const QImage shot = panel.grab().toImage();
    const QRect b = panel.backspaceButton()->geometry();
    QCOMPARE(b.size(), QSize(52, 40));
    // QRect::right() is the last column inside the rectangle, hence the extra 1. In a panel 400
    // wide the button covers 336 to 387, and 400 - 387 - 1 gives the margin of 12.
    QCOMPARE(panel.width() - b.right() - 1, 12);
    QCOMPARE(panel.height() - b.bottom() - 1, 12);
    // The widget geometry is in logical pixels and the grabbed image in device pixels, so
    // positions are scaled before a pixel is read.
    const qreal ratio = shot.devicePixelRatio();
    // Sampled near the left edge and halfway down the 40 px height, to hit the button's fill and
    // not what is drawn in its middle.
    QCOMPARE(shot.pixelColor(QPoint(int((b.left() + 6) * ratio), int((b.top() + 20) * ratio))), button);
    if (dark) {
        saveTestScreenshot(shot, QStringLiteral("emoji_panel_dark"));
    }
}

PELORA_TEST_MAIN(EmojiPanelTest)
#include "emoji_panel_test.moc"

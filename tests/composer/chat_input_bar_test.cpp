// The composer's keys, buttons and panels as the user meets them: Enter or Ctrl+Enter sends as "sendMode"
// says, a lost connection leaves only typing, the feature grid with its VIP gate and attachments, the reply
// line, and the grid and emoji panel taking turns.

#include "composer_harness.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/chat_input/emoji_panel.h"
#include "widgets/chat_input/feature_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QToolButton>

// Drives the chat input bar with real key, mouse and input method events inside a harness that
// counts what the bar reports: sends, calls, red packets, picked media and cancelled replies.
// Where a test needs an environment, it is made before the harness and supplies the send mode, the
// signed-in user, scripted file dialogs and a clock. The panels animate on that clock, so tests
// advance it and drain events before they check sizes or visibility. The theme test instead
// compares pixels of the drawn bar with the current colour scheme.
class ChatInputBarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void sendButtonIgnoresTheKeysSetting();
    void disconnectedLeavesOnlyTyping();
    void gridSizeFollowsTheRoom_data();
    void gridSizeFollowsTheRoom();
    void vipGate();
    void gridAndEmojiPanelTakeTurns();
    void attachments();
    void replyLabel_data();
    void replyLabel();
    void replyLineShowsAndCancels();
    void themeChangeRedrawsTheBar_data();
    void themeChangeRedrawsTheBar();
};

namespace {

// What a key press leads to: send is one send with the text left as it was, lineBreak is no send
// and a newline at the end, consumed is no send and no change.
enum class Outcome { send, lineBreak, consumed };

// Id and sender are fixed; 1002 is what a reply label falls back to when the sender's name is
// blank.
ChatMessage message(MessageType type, const QString& senderName, const QString& text) {
    ChatMessage m;
    m.id = QStringLiteral("41");
    m.senderId = 1002;
    m.senderName = senderName;
    m.type = type;
    m.text = text;
    return m;
}

// Gives null when no tile has the label, as for "视频通话" in a group room. Callers pass the result
// straight to a click, so they must ask for a tile the room has.
FeatureTile* tile(ChatInputBar* bar, QStringView label) {
    for (FeatureTile* t : bar->featureGrid()->tiles()) {
        if (t->label() == label) {
            return t;
        }
    }
    return nullptr;
}

QStringList labels(ChatInputBar* bar) {
    QStringList out;
    for (FeatureTile* t : bar->featureGrid()->tiles()) {
        out << t->label();
    }
    return out;
}

// What of the bar a theme change must redraw, and the colour role it is drawn in.
enum class BarPart { sendSymbol, emojiSymbol, fieldFill, cardFill };

// Symbols are rendered from their icons, and the most opaque pixel is taken because antialiased
// edges carry only part of the colour. Fills are read from a grab of the widget, at one point
// chosen away from its content.
QColor partColour(ChatInputBar* bar, BarPart part) {
    switch (part) {
    case BarPart::sendSymbol:
        return mostOpaquePixel(bar->sendButton()->icon().pixmap(QSize(24, 24), 2.0).toImage());
    case BarPart::emojiSymbol:
        return mostOpaquePixel(bar->emojiToggle()->icon().pixmap(QSize(24, 24), 2.0).toImage());
    case BarPart::fieldFill: {
        const QImage shot = bar->field()->grab().toImage();
        // A grab is measured in device pixels, so the offset is scaled: at ratio 2, a field 300
        // wide gives an image 600 wide and the sample lies at x = 580. Near the right edge of an
        // empty field no text is in the way.
        return shot.pixelColor(shot.width() - int(10 * shot.devicePixelRatio()), shot.height() / 2);
    }
    case BarPart::cardFill: {
        const QImage shot = bar->findChild<QWidget*>(QStringLiteral("chatInputCard"))->grab().toImage();
        return shot.pixelColor(shot.width() / 2, int(2 * shot.devicePixelRatio()));
    }
    }
    // Reached only by a value outside the enum; the cases above all return.
    return {};
}

// The tokens are set before the palette and the style sheet. Those two make Qt send change events,
// and a widget that reads the current theme while handling one must find the new colours.
void applyTheme(ThemeBrightness brightness) {
    const AppThemeData theme = AppTheme::build(brightness, std::nullopt, ThemePreset::white, 1.0);
    AppTheme::setCurrent(theme.tokens);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

} // namespace

// Lets an Outcome be stored in a QVariant, which is how a test data column holds its values.
Q_DECLARE_METATYPE(Outcome)

void ChatInputBarTest::keys_data() {
    // Each row gives a mode, a key press and the state of the field, with the outcome keys() must
    // see. Key and modifiers travel as plain ints and are turned back into Qt types there.
    QTest::addColumn<QString>("sendMode");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<Outcome>("outcome");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int meta = Qt::MetaModifier;
    const int shift = Qt::ShiftModifier;
    const int pad = Qt::KeypadModifier;
    const int ret = Qt::Key_Return;
    const int enter = Qt::Key_Enter;
    const QString hi = QStringLiteral("hi");
    // clang-format off
    QTest::newRow("enter: Enter sends")               << "enter" << ret << none << hi << false << false << Outcome::send;
    // The keypad's Enter is another key code and brings a modifier of its own, which must not
    // count as a held modifier the way Ctrl or Shift does.
    QTest::newRow("enter: keypad Enter sends")        << "enter" << enter << pad << hi << false << false << Outcome::send;
    QTest::newRow("enter: Ctrl+Enter breaks")         << "enter" << ret << ctrl << hi << false << false << Outcome::lineBreak;
    QTest::newRow("enter: Meta+Enter breaks")         << "enter" << ret << meta << hi << false << false << Outcome::lineBreak;
    QTest::newRow("enter: Shift+Enter breaks")        << "enter" << ret << shift << hi << false << false << Outcome::lineBreak;
    QTest::newRow("enter: Ctrl+Shift+Enter breaks")   << "enter" << ret << (ctrl | shift) << hi << false << false << Outcome::lineBreak;
    // Text of blanks and line breaks counts as empty: the key is swallowed, so nothing is sent and
    // no further newline is added.
    QTest::newRow("enter: blank text is consumed")    << "enter" << ret << none << "  \n " << false << false << Outcome::consumed;
    // A key held down must not send again and again: the first press sends, and its repeats only
    // break the line.
    QTest::newRow("enter: auto-repeat breaks")        << "enter" << ret << none << hi << true << false << Outcome::lineBreak;
    // While an input method is composing, Enter does not send, whatever the mode.
    QTest::newRow("enter: composition goes on")       << "enter" << ret << none << hi << false << true << Outcome::lineBreak;
    QTest::newRow("ctrlEnter: Enter breaks")          << "ctrlEnter" << ret << none << hi << false << false << Outcome::lineBreak;
    QTest::newRow("ctrlEnter: keypad Enter breaks")   << "ctrlEnter" << enter << pad << hi << false << false << Outcome::lineBreak;
    QTest::newRow("ctrlEnter: Ctrl+Enter sends")      << "ctrlEnter" << ret << ctrl << hi << false << false << Outcome::send;
    QTest::newRow("ctrlEnter: Ctrl+keypad sends")     << "ctrlEnter" << enter << (ctrl | pad) << hi << false << false << Outcome::send;
    // Meta is treated like Ctrl in both modes, sending here and breaking the line in "enter" mode.
    QTest::newRow("ctrlEnter: Meta+Enter sends")      << "ctrlEnter" << ret << meta << hi << false << false << Outcome::send;
    QTest::newRow("ctrlEnter: Shift+Enter breaks")    << "ctrlEnter" << ret << shift << hi << false << false << Outcome::lineBreak;
    // Shift wins over Ctrl: with both held the line breaks, although Ctrl alone would send.
    QTest::newRow("ctrlEnter: Ctrl+Shift+Enter breaks") << "ctrlEnter" << ret << (ctrl | shift) << hi << false << false << Outcome::lineBreak;
    QTest::newRow("ctrlEnter: blank is consumed")     << "ctrlEnter" << ret << ctrl << " " << false << false << Outcome::consumed;
    QTest::newRow("ctrlEnter: auto-repeat breaks")    << "ctrlEnter" << ret << ctrl << hi << true << false << Outcome::lineBreak;
    QTest::newRow("ctrlEnter: composition goes on")   << "ctrlEnter" << ret << ctrl << hi << false << true << Outcome::lineBreak;
    // A mode that is neither "enter" nor "ctrlEnter" makes no Enter combination a send; both rows
    // expect a line break.
    QTest::newRow("other mode: Enter breaks")         << "shiftEnter" << ret << none << hi << false << false << Outcome::lineBreak;
    QTest::newRow("other mode: Ctrl+Enter breaks")    << "shiftEnter" << ret << ctrl << hi << false << false << Outcome::lineBreak;
    // clang-format on
}

void ChatInputBarTest::keys() {
    QFETCH(QString, sendMode);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, composing);
    QFETCH(Outcome, outcome);
    ComposerEnvironment env;
    // Set before the harness is built, so the bar has this mode from the start.
    env.setSendMode(sendMode);
    ComposerHarness harness;
    harness.controller->setText(text);
    MentionTextField* field = harness.field();
    if (composing) {
        // Puts "ni" in the field as uncommitted text. It is not part of the controller's text, so
        // the line break case still expects the row's text plus one newline.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(field, &preedit);
        QVERIFY(harness.controller->value().isComposing());
    }
    const auto mods = Qt::KeyboardModifiers(modifiers);
    if (autoRepeat) {
        // keyClick cannot make an auto-repeat event, so both presses are built by hand. The first
        // must send, which is so for both rows that use this branch, and the count then goes back
        // to 0 so that only the repeat is judged.
        QKeyEvent first(QEvent::KeyPress, key, mods, QStringLiteral("\r"), false);
        QApplication::sendEvent(field, &first);
        QCOMPARE(harness.sends, 1);
        harness.sends = 0;
        QKeyEvent repeat(QEvent::KeyPress, key, mods, QStringLiteral("\r"), true);
        QApplication::sendEvent(field, &repeat);
    } else {
        QTest::keyClick(field, Qt::Key(key), mods);
    }
    switch (outcome) {
    case Outcome::send:
        QCOMPARE(harness.sends, 1);
        // The bar reports the send but does not clear the text; that is left to its owner.
        QCOMPARE(harness.controller->text(), text);
        break;
    case Outcome::lineBreak:
        QCOMPARE(harness.sends, 0);
        QCOMPARE(harness.controller->text(), text + QLatin1Char('\n'));
        break;
    case Outcome::consumed:
        QCOMPARE(harness.sends, 0);
        QCOMPARE(harness.controller->text(), text);
        break;
    }
}

// Uses a mode in which Enter never sends, so a send can only have come from the button.
void ChatInputBarTest::sendButtonIgnoresTheKeysSetting() {
    ComposerEnvironment env;
    env.setSendMode(QStringLiteral("shiftEnter"));
    ComposerHarness harness;
    // With an empty field a click on the button sends nothing. The next text has blanks at both
    // ends and something between them, which is enough to send.
    QTest::mouseClick(harness.bar->sendButton(), Qt::LeftButton);
    QCOMPARE(harness.sends, 0);
    harness.controller->setText(QStringLiteral(" hey "));
    QTest::mouseClick(harness.bar->sendButton(), Qt::LeftButton);
    QCOMPARE(harness.sends, 1);
}

void ChatInputBarTest::disconnectedLeavesOnlyTyping() {
    ComposerEnvironment env;
    // The same sign-in lets calls through in vipGate(). Tiles that do nothing further down are
    // therefore stopped by the lost connection and not by the VIP gate.
    env.signInAs(1);
    ComposerHarness harness;
    QTest::mouseClick(harness.bar->emojiToggle(), Qt::LeftButton);
    env.clock->advance(200);
    QVERIFY(harness.bar->emojiPanel());

    harness.setConnected(false);
    env.clock->advance(200);
    drainEvents();
    // Losing the connection destroys the panel and hides its host but keeps the open flag. That
    // flag is what brings the panel back on reconnecting.
    QVERIFY(!harness.bar->emojiPanel());
    QVERIFY(harness.bar->isEmojiPanelOpen());
    QVERIFY(!harness.bar->emojiPanelHost()->isVisible());
    QVERIFY(!harness.bar->sendButton()->isEnabled());
    QVERIFY(!harness.bar->emojiToggle()->isEnabled());

    harness.field()->setFocus();
    QTest::keyClicks(harness.field(), QStringLiteral("hi"));
    QTest::keyClick(harness.field(), Qt::Key_Return);
    // Enter falls back to a line break while the bar is offline, so the user's typing goes on and
    // nothing is sent.
    QCOMPARE(harness.controller->text(), QStringLiteral("hi\n"));
    QCOMPARE(harness.sends, 0);

    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    // Both paste shortcuts are swallowed: the text stays "hi\n" although the clipboard holds
    // "clip".
    QTest::keyClick(harness.field(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(harness.field(), Qt::Key_V, Qt::MetaModifier);
    QCOMPARE(harness.controller->text(), QStringLiteral("hi\n"));

    // Back online: the emoji panel the user left open shows again.
    harness.setConnected(true);
    env.clock->advance(200);
    drainEvents();
    QVERIFY(harness.bar->emojiPanel());
    QVERIFY(harness.bar->emojiPanel()->isVisible());
    QVERIFY(harness.bar->sendButton()->isEnabled());

    harness.setConnected(false);
    // The grid still opens without a connection, but its tiles are dimmed and their clicks lead
    // nowhere.
    QTest::mouseClick(harness.bar->gridToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();
    for (FeatureTile* t : harness.bar->featureGrid()->tiles()) {
        QCOMPARE(t->opacity(), 0.4);
        QTest::mouseClick(t, Qt::LeftButton);
    }
    // The counters only go up from 0, so a sum of 0 means that none of the three was called.
    QCOMPARE(harness.redPackets + harness.videoCalls + harness.voiceCalls, 0);
    QVERIFY(harness.media.isEmpty());
    QCOMPARE(env.dialogs->pickCount(), 0);
    // An offline tile is silent too: no notice explains the ignored click.
    QVERIFY(!harness.snackBar->isShowing());
}

// The one tile that a direct room has more makes the open panel 80 taller, 200 against 120.
void ChatInputBarTest::gridSizeFollowsTheRoom_data() {
    QTest::addColumn<bool>("direct");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<int>("height");
    QTest::newRow("direct room") << true << 9 << 200;
    QTest::newRow("group room") << false << 8 << 120;
}

void ChatInputBarTest::gridSizeFollowsTheRoom() {
    QFETCH(bool, direct);
    QFETCH(int, tiles);
    QFETCH(int, height);
    ComposerEnvironment env;
    ComposerHarness harness(direct);
    QCOMPARE(harness.bar->featureGrid()->tiles().size(), tiles);
    QStringList expected{"拍摄", "相册", "文件", "视频通话", "语音通话", "位置", "礼物", "红包", "智能回复"};
    // A group room loses only the video call; the voice call stays, which leaves 8 of the 9 labels
    // in the same order.
    if (!direct) {
        expected.removeAll(QStringLiteral("视频通话"));
    }
    QCOMPARE(labels(harness.bar), expected);
    QVERIFY(!harness.bar->featureGridPanel()->isVisible());
    QTest::mouseClick(harness.bar->gridToggle(), Qt::LeftButton);
    // Opening takes 200 ms. After 100 the height must lie strictly between 0 and the end value,
    // which shows that the panel grows and does not jump.
    env.clock->advance(100);
    drainEvents();
    const int halfway = harness.bar->featureGridPanel()->height();
    QVERIFY2(halfway > 0 && halfway < height, qPrintable(QString::number(halfway)));
    env.clock->advance(100);
    drainEvents();
    QCOMPARE(harness.bar->featureGridPanel()->height(), height);
    QCOMPARE(harness.bar->gridToggle()->toolTip(), AppLocalizations::current().composerCollapse());
    for (FeatureTile* t : harness.bar->featureGrid()->tiles()) {
        // Cells may shrink with the window but never grow beyond the grid's limit, in either
        // direction.
        QVERIFY(t->width() <= FeatureGrid::maxCell && t->height() <= FeatureGrid::maxCell);
    }
    if (direct) {
        saveTestScreenshot(harness.window.grab(), QStringLiteral("feature_grid_direct"));
    }
}

// The gate covers the two call tiles. The red packet tile works for everyone, and the gift tile is
// clicked to check that it raises no notice.
void ChatInputBarTest::vipGate() {
    ComposerEnvironment env;
    ComposerHarness harness;
    QTest::mouseClick(harness.bar->gridToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();
    const QString notVip = AppLocalizations::current().composerNotVip();

    // No user stored, then a user who is not VIP: the red packet works, the calls do not.
    for (int vip : {0, 2}) {
        // The round with 0 signs nobody in, so it tests the case of no stored user; the round with
        // 2 signs in a user without VIP.
        if (vip) {
            env.signInAs(vip);
        }
        QTest::mouseClick(tile(harness.bar, u"红包"), Qt::LeftButton);
        QTest::mouseClick(tile(harness.bar, u"视频通话"), Qt::LeftButton);
        QCOMPARE(harness.snackBar->currentText(), notVip);
        // Both call tiles show the same text, so the notice is hidden between the clicks.
        // Otherwise the second check could pass on what the first click left behind.
        harness.snackBar->hideCurrentSnackBar();
        QTest::mouseClick(tile(harness.bar, u"语音通话"), Qt::LeftButton);
        QCOMPARE(harness.snackBar->currentText(), notVip);
        harness.snackBar->hideCurrentSnackBar();
    }
    // One red packet from each of the two rounds.
    QCOMPARE(harness.redPackets, 2);
    QCOMPARE(harness.videoCalls + harness.voiceCalls, 0);

    env.signInAs(1);
    QTest::mouseClick(tile(harness.bar, u"视频通话"), Qt::LeftButton);
    QTest::mouseClick(tile(harness.bar, u"语音通话"), Qt::LeftButton);
    QTest::mouseClick(tile(harness.bar, u"礼物"), Qt::LeftButton);
    QCOMPARE(harness.videoCalls, 1);
    QCOMPARE(harness.voiceCalls, 1);
    QVERIFY(!harness.snackBar->isShowing());
}

void ChatInputBarTest::gridAndEmojiPanelTakeTurns() {
    ComposerEnvironment env;
    ComposerHarness harness;
    ChatInputBar* bar = harness.bar;
    QTest::mouseClick(bar->gridToggle(), Qt::LeftButton);
    QVERIFY(bar->isFeatureGridOpen());
    // Opening the grid takes the focus from the field at once, before any animation has run.
    QVERIFY(!harness.field()->hasFocus());

    QTest::mouseClick(bar->emojiToggle(), Qt::LeftButton);
    // One advance of 200 ms carries both animations to their end: the grid closing and the emoji
    // panel opening.
    env.clock->advance(200);
    drainEvents();
    QVERIFY(bar->isEmojiPanelOpen());
    QVERIFY(!bar->isFeatureGridOpen());
    QVERIFY(!bar->featureGridPanel()->isVisible());
    // The host is 8 taller than the panel it holds, so a change to either height must keep that
    // difference or change this check.
    QCOMPARE(bar->emojiPanelHost()->height(), ChatInputBar::emojiPanelHeight + 8);

    QTest::mouseClick(bar->gridToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();
    QVERIFY(!bar->isEmojiPanelOpen());
    // A closed emoji panel is destroyed, not merely hidden, so the pointer is null once the
    // animation is over.
    QVERIFY(!bar->emojiPanel());
    QVERIFY(bar->isFeatureGridOpen());

    // Closing the emoji panel gives the field the focus back.
    QTest::mouseClick(bar->emojiToggle(), Qt::LeftButton);
    QVERIFY(!harness.field()->hasFocus());
    // The second click comes without any advance of the clock, so the panel is closed while it is
    // still opening.
    QTest::mouseClick(bar->emojiToggle(), Qt::LeftButton);
    drainEvents();
    QVERIFY(!bar->isEmojiPanelOpen());
    QVERIFY(harness.field()->hasFocus());
}

void ChatInputBarTest::attachments() {
    ComposerEnvironment env;
    ComposerHarness harness;
    QTest::mouseClick(harness.bar->gridToggle(), Qt::LeftButton);
    env.clock->advance(200);
    drainEvents();

    // During an upload a click on an attachment tile gives the busy notice and stops before a file
    // dialog opens.
    harness.setUploading(true);
    QTest::mouseClick(tile(harness.bar, u"相册"), Qt::LeftButton);
    QCOMPARE(harness.snackBar->currentText(), AppLocalizations::current().composerUploadBusy());
    QCOMPARE(env.dialogs->pickCount(), 0);
    harness.setUploading(false);

    // An empty answer stands for a dialog the user cancelled: the pick is counted, but no media
    // follows.
    env.dialogs->answer({});
    QTest::mouseClick(tile(harness.bar, u"相册"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return env.dialogs->pickCount() == 1; }));
    QCOMPARE(env.dialogs->lastOptions().type, FileDialogs::FileType::media);
    // The album asks for a single file and does not have its bytes loaded; what is passed on is
    // the path.
    QVERIFY(!env.dialogs->lastOptions().allowMultiple);
    QVERIFY(!env.dialogs->lastOptions().withData);
    // Gives a wrongly sent file the time to arrive; without this the check could pass merely
    // because it came too early.
    drainEvents();
    QVERIFY(harness.media.isEmpty());

    env.dialogs->answer({PickedFile{QStringLiteral("clip.mp4"), QStringLiteral("/tmp/clip.mp4"), 10, {}}});
    QTest::mouseClick(tile(harness.bar, u"文件"), Qt::LeftButton);
    QVERIFY(pumpUntil([&] { return harness.media.size() == 1; }));
    QCOMPARE(env.dialogs->lastOptions().type, FileDialogs::FileType::any);
    // The message type follows the file and not the tile: an mp4 chosen through "文件" goes out as a
    // video.
    QCOMPARE(harness.media.first().type, MessageType::video);
    QCOMPARE(harness.media.first().file.path, QStringLiteral("/tmp/clip.mp4"));

    // No local path, or a failed pick: nothing is sent.
    env.dialogs->answer({PickedFile{QStringLiteral("a.png"), QString(), 0, {}}});
    QTest::mouseClick(tile(harness.bar, u"拍摄"), Qt::LeftButton);
    env.dialogs->fail(QStringLiteral("denied"));
    QTest::mouseClick(tile(harness.bar, u"拍摄"), Qt::LeftButton);
    // Four picks in all: the cancelled one, the mp4 and the two here. Waiting for the count makes
    // sure both were asked for before the media list is checked.
    QVERIFY(pumpUntil([&] { return env.dialogs->pickCount() == 4; }));
    drainEvents();
    // Still the mp4 alone.
    QCOMPARE(harness.media.size(), 1);
}

void ChatInputBarTest::replyLabel_data() {
    QTest::addColumn<ChatMessage>("replied");
    QTest::addColumn<QString>("expected");
    // The name is trimmed, inner line breaks become single spaces and the trailing one disappears.
    QTest::newRow("text with line breaks")
        << message(MessageType::text, " bob ", "  line one\nline two\r\n") << "回复 bob:line one line two";
    QTest::newRow("blank name gives the id") << message(MessageType::text, "  ", "yo") << "回复 1002:yo";
    QTest::newRow("link card") << message(MessageType::linkCard, "ann", "https://a.example\nsee")
                               << "回复 ann:https://a.example see";
    // The picture carries the text "x", but the label shows only the kind; a link card, in
    // contrast, shows its text.
    QTest::newRow("picture") << message(MessageType::image, "ann", "x") << "回复 ann:[图片]";
    QTest::newRow("video") << message(MessageType::video, "ann", "") << "回复 ann:[视频]";
    QTest::newRow("audio") << message(MessageType::audio, "ann", "") << "回复 ann:[音频]";
    QTest::newRow("file") << message(MessageType::file, "ann", "") << "回复 ann:[文件]";
    // A red packet has no label of its own and gets the one for files.
    QTest::newRow("red packet") << message(MessageType::redPacket, "ann", "") << "回复 ann:[文件]";
    // Only the start of a long name or text is read for the one elided line.
    QTest::newRow("megabyte name, 10 MB text")
        << message(MessageType::text, QString(1024 * 1024, u'n'), QString(10 * 1024 * 1024, u't'))
        << QStringLiteral("回复 ") + QString(ShownText::nameChars, u'n') + QChar(0x2026) + u':' +
               QString(ShownText::lineChars, u't') + QChar(0x2026);
}

void ChatInputBarTest::replyLabel() {
    QFETCH(ChatMessage, replied);
    QFETCH(QString, expected);
    QCOMPARE(ChatInputBar::replyLabelText(replied), expected);
}

void ChatInputBarTest::replyLineShowsAndCancels() {
    ComposerEnvironment env;
    ComposerHarness harness;
    QVERIFY(!harness.bar->replyLine()->isVisible());
    // Starts from a copy of the bar's present arguments, so that setArgs() changes the reply and
    // nothing else.
    ChatInputBarArgs args = harness.bar->args();
    args.replyingTo = message(MessageType::text, "bob", "line one\nline two");
    harness.bar->setArgs(args);
    drainEvents();
    QVERIFY(harness.bar->replyLine()->isVisible());
    QCOMPARE(harness.bar->replyLabel(), QStringLiteral("回复 bob:line one line two"));
    QCOMPARE(harness.bar->replyCloseButton()->toolTip(), AppLocalizations::current().composerCancelReply());
    saveTestScreenshot(harness.window.grab(), QStringLiteral("reply_line"));
    // The click only reports the cancel. The test then plays the owner, passing arguments without
    // a reply, and the line is hidden within that call.
    QTest::mouseClick(harness.bar->replyCloseButton(), Qt::LeftButton);
    QCOMPARE(harness.cancelledReplies, 1);
    args.replyingTo.reset();
    harness.bar->setArgs(args);
    QVERIFY(!harness.bar->replyLine()->isVisible());
}

void ChatInputBarTest::themeChangeRedrawsTheBar_data() {
    QTest::addColumn<BarPart>("part");
    QTest::addColumn<QString>("role");
    QTest::newRow("send symbol") << BarPart::sendSymbol << QStringLiteral("primary");
    QTest::newRow("emoji symbol") << BarPart::emojiSymbol << QStringLiteral("onSurfaceVariant");
    QTest::newRow("field fill") << BarPart::fieldFill << QStringLiteral("surface");
    QTest::newRow("card fill") << BarPart::cardFill << QStringLiteral("surfaceContainerHighest");
}

void ChatInputBarTest::themeChangeRedrawsTheBar() {
    QFETCH(BarPart, part);
    QFETCH(QString, role);
    // Declared before the harness and so destroyed after it: the bar is gone by the time this
    // guard ends.
    const ScopedPlainTheme plainAgain;
    // Reads the current theme on every call, so the same lambda gives the light colour first and
    // the dark one later. A role other than the three named ones counts as
    // surfaceContainerHighest.
    const auto expected = [&role] {
        const ColorScheme& c = AppTheme::current().scheme;
        return role == u"primary"            ? c.primary
               : role == u"onSurfaceVariant" ? c.onSurfaceVariant
               : role == u"surface"          ? c.surface
                                             : c.surfaceContainerHighest;
    };
    // The bar is built under the light theme and kept while the theme goes to dark and back, so a
    // colour fixed at construction fails in the dark round.
    applyTheme(ThemeBrightness::light);
    const QColor light = expected();
    ComposerHarness harness;
    for (const bool dark : {true, false}) {
        applyTheme(dark ? ThemeBrightness::dark : ThemeBrightness::light);
        QCoreApplication::processEvents();
        const QColor want = expected();
        if (dark) {
            // Lightness runs from 0 to 255. If the two themes were nearly alike in this role, a
            // bar that never redrew could pass unnoticed.
            QVERIFY2(std::abs(want.lightness() - light.lightness()) > 40, "the themes must differ");
        }
        const QColor seen = partColour(harness.bar, part);
        // The sum of the differences in red, green and blue. Three channels off by 2 give 6 and
        // pass; a single one off by 7 fails.
        const int distance = std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) +
                             std::abs(seen.blue() - want.blue());
        QVERIFY2(distance <= 6, qPrintable(QStringLiteral("%1 theme: saw %2, expected %3")
                                               .arg(dark ? u"dark" : u"light", seen.name(), want.name())));
    }
}

PELORA_TEST_MAIN(ChatInputBarTest)
#include "chat_input_bar_test.moc"

// The live chat input sheet, offscreen: the length rule (grapheme clusters and UTF-16 units, whole edits
// refused, compositions held until they commit), the remembered keyboard height, how the sheet closes
// (chips, send, Enter, Escape, scrim; once), and the emoji panel that takes the keyboard's place.

#include "main/test_registry.h"
#include "services/recent_emojis.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_input/emoji_panel.h"
#include "widgets/live/live_input_sheet.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// These samples pull apart the two limits the sheet keeps, 100 clusters and 200 UTF-16 units. The
// CJK character meets the cluster limit first; the emoji and the accented letter reach both
// together, 100 × 2 = 200; the flag runs out of units at 50 × 4 = 200, with clusters to spare. The
// same texts go first to the formatter alone, then to a field with its controller, and last to the
// whole sheet.
const QString kIsEmoji = QStringLiteral("\U0001F600");          // two units, one cluster
const QString kIsFlag = QStringLiteral("\U0001F1E8\U0001F1F3"); // four units, one cluster
const QString kIsAccented = QStringLiteral("e\u0301");          // two units, one cluster
const QString kIsCjk = QStringLiteral("中");

// Takes a string as its unit because the samples can be several UTF-16 units long, which QString's
// fill constructor cannot repeat. Zero times gives an empty text.
QString isRepeat(const QString& unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// A dark page like the live room's, shown and active.
struct IsPage {
    // Tests declare the page before the sheet opened over it, so C++ destroys it after the IsSheet
    // that refers to it.
    QWidget window;

    IsPage() {
        // Without this the palette colour would not be painted as the widget's background, and the
        // screenshot test reads its pixels.
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::black);
        window.setPalette(palette);
        window.resize(720, 900);
        window.show();
        // Keyboard focus is reported only in an active window. Activation may arrive later, so the
        // test that checks focus also waits for it.
        window.activateWindow();
    }
};

// The sheet opened over a page, and its parts.
struct IsSheet {
    // Holds the task that the sheet answers: done tells that it has closed, and the value is the
    // text, or nothing when it was dismissed.
    std::unique_ptr<TaskProbe<std::optional<QString>>> result;
    // The pointers below are borrowed from the sheet's widget tree and not owned. After a close,
    // the outcome is read from result and not through them.
    BottomSheet* sheet = nullptr;
    LiveChatField* field = nullptr;
    QPushButton* send = nullptr;
    QPushButton* toggle = nullptr;

    // The initialiser starts the task, which must have put the sheet up by the time the body looks
    // for it.
    IsSheet(QWidget& window, const QStringList& phrases)
        : result(std::make_unique<TaskProbe<std::optional<QString>>>(showLiveInputSheet(&window, phrases))) {
        sheet = BottomSheet::showingOver(&window);
        // With no sheet the other pointers stay null and complete answers false, so the test stops
        // at its QVERIFY instead of in this constructor.
        if (!sheet) {
            return;
        }
        field = sheet->findChild<LiveChatField*>(QStringLiteral("liveInputField"));
        send = sheet->findChild<QPushButton*>(QStringLiteral("liveInputSend"));
        toggle = sheet->findChild<QPushButton*>(QStringLiteral("liveInputEmojiToggle"));
        drainEvents();
    }

    bool complete() const { return sheet && field && send && toggle; }
    // Searched anew on each call because the toggle adds and removes the panel; null means it is
    // closed. A pointer kept from an earlier call may be stale after a toggle.
    EmojiPanel* panel() const { return sheet ? sheet->findChild<EmojiPanel*>() : nullptr; }
    // Reads the sheet without a null check, so call it only after complete has answered true.
    QList<QPushButton*> chips() const {
        return sheet->findChildren<QPushButton*>(QStringLiteral("liveInputPhrase"));
    }
};

// Goes through the clipboard, replacing what it held, so that the field meets a real paste: the
// whole text as one edit.
void isPaste(QLineEdit* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    field->paste();
}

// cellRect is in the grid's own coordinates, as mouseClick expects.
void isClickCell(EmojiGrid* grid, int index) {
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(index).center());
}

} // namespace

// QTest calls init before every test function and before each data row, so no row sees state left
// by another.
class LiveInputSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void graphemes_data();
    void graphemes();
    void formatter_data();
    void formatter();
    void keyboardHeight_data();
    void keyboardHeight();
    void fieldRefusesWholeEdits_data();
    void fieldRefusesWholeEdits();
    void compositionHeldUntilCommit();
    void sheetCloses_data();
    void sheetCloses();
    void closesOnce();
    void emojiToggleTakesTheKeyboardsPlace();
    void emojiFromPanelKeptToTheLimit();
    void screenshotOverDarkPage();
};

void LiveInputSheetTest::init() {
    // Both values live as long as the process. Without the reset, the height row that observes 250
    // would leave 250 behind, and the next row's check for the default height would fail, as would
    // the emoji panel's.
    LiveKeyboardHeight::resetForTests();
    RecentEmojis::resetForTests();
}

void LiveInputSheetTest::graphemes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("letters and CJK") << QStringLiteral("ab中文") << 4;
    QTest::newRow("two-unit emoji") << kIsEmoji + kIsEmoji << 2;
    QTest::newRow("flag") << kIsFlag << 1;
    QTest::newRow("combining accent") << kIsAccented + QStringLiteral("x") << 2;
    // Three emoji of two units and two joiners make eight units, yet one cluster.
    QTest::newRow("family joined by ZWJ")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << 1;
    QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD") << 1;
    // Digit, variation selector and enclosing keycap: three code points that count once.
    QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3") << 1;
    // A high surrogate with no low one after it counts as a cluster of its own and must not
    // swallow the letter that follows.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + QStringLiteral("a") << 2;
}

void LiveInputSheetTest::graphemes() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(LiveChatLengthFormatter::graphemeCount(text), count);
}

void LiveInputSheetTest::formatter_data() {
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<bool>("accepted");
    // Nothing of the text is kept, not even the first 100 characters: the old empty value comes
    // back.
    QTest::newRow("150 characters pasted into empty") << QString() << QString(150, u'a') << false << false;
    QTest::newRow("100 CJK") << QString() << isRepeat(kIsCjk, 100) << false << true;
    QTest::newRow("101 CJK") << isRepeat(kIsCjk, 100) << isRepeat(kIsCjk, 101) << false << false;
    // Exactly at both limits, so both bounds are inclusive.
    QTest::newRow("100 two-unit emoji (200 units)") << QString() << isRepeat(kIsEmoji, 100) << false << true;
    QTest::newRow("the 101st emoji") << isRepeat(kIsEmoji, 100) << isRepeat(kIsEmoji, 101) << false << false;
    QTest::newRow("100 clusters of two code points")
        << QString() << isRepeat(kIsAccented, 100) << false << true;
    QTest::newRow("101 clusters of two code points")
        << isRepeat(kIsAccented, 100) << isRepeat(kIsAccented, 101) << false << false;
    QTest::newRow("50 flags (200 units)") << QString() << isRepeat(kIsFlag, 50) << false << true;
    // Far below 100 clusters, so only the unit limit can refuse this one: 51 × 4 = 204.
    QTest::newRow("51 flags: 51 clusters but 204 units")
        << QString() << isRepeat(kIsFlag, 51) << false << false;
    // The same 300 letters would be refused as finished text; the composing range alone lets them
    // through.
    QTest::newRow("a composition over the limit")
        << QStringLiteral("ab") << QString(300, u'x') << true << true;
    // The old text is itself over the limit. Only the new text is judged, so an overlong field can
    // still be shortened.
    QTest::newRow("shorter than before") << QString(120, u'a') << QStringLiteral("ab") << false << true;
    QTest::newRow("empty") << QStringLiteral("ab") << QString() << false << true;
}

void LiveInputSheetTest::formatter() {
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(bool, composing);
    QFETCH(bool, accepted);
    // Both values have the cursor at the end and no composing range, so the text is the only
    // difference unless the row asks for a composition.
    const TextEditingValue before{oldText, TextSelection::collapsed(int(oldText.size())), TextRange{}};
    TextEditingValue after{newText, TextSelection::collapsed(int(newText.size())), TextRange{}};
    if (composing) {
        after.composing = TextRange{0, int(newText.size())};
    }
    const TextEditingValue result = LiveChatLengthFormatter::format(before, after);
    // The result must equal one of the two values completely, selection and composing range
    // included; a text trimmed to fit would match neither.
    QVERIFY(result == (accepted ? after : before));
    // fits judges a text alone and knows nothing of compositions, so the composing row, accepted
    // while over the limit, cannot be compared with it.
    if (!composing) {
        QCOMPARE(LiveChatLengthFormatter::fits(newText), accepted);
    }
}

void LiveInputSheetTest::keyboardHeight_data() {
    QTest::addColumn<int>("remembered");
    QTest::addColumn<int>("inset");
    QTest::addColumn<int>("expected");
    // An inset up to and including 150 keeps the remembered height. Anything above is taken and
    // brought into 220 to 360, so 151 becomes 220, 250 stays and 400 becomes 360.
    QTest::newRow("400 clamped to 360") << 280 << 400 << 360;
    QTest::newRow("100 not remembered") << 300 << 100 << 300;
    QTest::newRow("150 not remembered") << 300 << 150 << 300;
    QTest::newRow("151 raised to 220") << 300 << 151 << 220;
    QTest::newRow("250 as it is") << 280 << 250 << 250;
    QTest::newRow("no keyboard") << 240 << 0 << 240;
}

void LiveInputSheetTest::keyboardHeight() {
    QFETCH(int, remembered);
    QFETCH(int, inset);
    QFETCH(int, expected);
    QCOMPARE(LiveKeyboardHeight::next(remembered, inset), expected);
    // The process's value starts at the default and keeps the last keyboard seen.
    QCOMPARE(LiveKeyboardHeight::current(), LiveKeyboardHeight::defaultHeight);
    // The process starts from the default height and not from the row's remembered one, so the
    // expected value is worked out afresh with next.
    LiveKeyboardHeight::observe(inset);
    QCOMPARE(LiveKeyboardHeight::current(),
             LiveKeyboardHeight::next(LiveKeyboardHeight::defaultHeight, inset));
}

void LiveInputSheetTest::fieldRefusesWholeEdits_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("selectFrom");
    QTest::addColumn<int>("selectLength");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const QString paste = QStringLiteral("paste");
    const QString type = QStringLiteral("type");
    // 100 emoji are 200 units long, and the selection columns count units: 200 is the end of this
    // text and 196 lies just before its last two emoji.
    const QString full = isRepeat(kIsEmoji, 100);
    QTest::newRow("150 pasted into empty") << QString() << 0 << 0 << paste << QString(150, u'a') << QString();
    QTest::newRow("100 CJK pasted") << QString() << 0 << 0 << paste << isRepeat(kIsCjk, 100)
                                    << isRepeat(kIsCjk, 100);
    QTest::newRow("100 emoji pasted") << QString() << 0 << 0 << paste << full << full;
    QTest::newRow("one emoji past 100 emoji") << full << 200 << 0 << paste << kIsEmoji << full;
    // The selected emoji leave as the letters arrive: 98 + 2 = 100 clusters, which fits.
    QTest::newRow("two letters over the last two emoji")
        << full << 196 << 4 << paste << QStringLiteral("ab") << isRepeat(kIsEmoji, 98) + QStringLiteral("ab");
    // 98 + 3 = 101 clusters. The refusal must also bring back the two emoji that the paste would
    // have replaced.
    QTest::newRow("three letters over the last two emoji")
        << full << 196 << 4 << paste << QStringLiteral("abc") << full;
    QTest::newRow("a letter in the middle at the limit")
        << isRepeat(kIsCjk, 100) << 50 << 0 << paste << QStringLiteral("a") << isRepeat(kIsCjk, 100);
    // The clusters would just fit, 98 + 2 = 100, but the units would not: 196 + 4 + 2 = 202.
    // Neither the flag nor the emoji goes in.
    QTest::newRow("a flag that would pass 200 units")
        << isRepeat(kIsEmoji, 98) << 196 << 0 << paste << kIsFlag + kIsEmoji << isRepeat(kIsEmoji, 98);
    QTest::newRow("a letter typed at the limit")
        << isRepeat(kIsCjk, 100) << 100 << 0 << type << QStringLiteral("z") << isRepeat(kIsCjk, 100);
    QTest::newRow("a letter typed at 99")
        << isRepeat(kIsCjk, 99) << 99 << 0 << type << QStringLiteral("z") << isRepeat(kIsCjk, 99) + u'z';
    // Typing over one selected character keeps the count at 100, so a full field still takes a
    // replacement.
    QTest::newRow("a letter typed over a selection at the limit")
        << isRepeat(kIsCjk, 100) << 0 << 1 << type << QStringLiteral("z") << u'z' + isRepeat(kIsCjk, 99);
}

void LiveInputSheetTest::fieldRefusesWholeEdits() {
    QFETCH(QString, start);
    QFETCH(int, selectFrom);
    QFETCH(int, selectLength);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    TextEditingController controller;
    // The controller is filled first, so the field must take its starting text from it. It is also
    // declared first and therefore outlives the field that points to it.
    controller.setText(start);
    LiveChatField field(&controller);
    QCOMPARE(field.text(), start);
    // A length of zero means a bare cursor at selectFrom rather than a selection.
    if (selectLength > 0) {
        field.setSelection(selectFrom, selectLength);
    } else {
        field.setCursorPosition(selectFrom);
    }
    if (how == u"paste") {
        isPaste(&field, input);
    } else {
        // Each character goes in as a key press of its own, while the paste arrives as one edit.
        QTest::keyClicks(&field, input);
    }
    QCOMPARE(field.text(), expected);
    // A refused edit has to be undone on both sides; a mismatch here would mean the field shows
    // one text and the controller holds another.
    QCOMPARE(controller.text(), expected);
}

void LiveInputSheetTest::compositionHeldUntilCommit() {
    TextEditingController controller;
    LiveChatField field(&controller);
    // 99 characters leave room for exactly one more, which the commits below overrun or fill.
    const QString start = isRepeat(kIsCjk, 99);
    field.insert(start);
    QCOMPARE(controller.text(), start);

    // A long composition shows whole while it runs.
    QInputMethodEvent composing(QStringLiteral("zhongguoren"), {});
    QApplication::sendEvent(&field, &composing);
    QVERIFY(field.isComposing());
    QVERIFY(controller.value().isComposing());
    // The composed letters are not part of the text yet: the controller reports a composition but
    // still holds the 99 characters. Counted in, the 11 letters would make 110 and be over the
    // limit.
    QCOMPARE(controller.text(), start);

    // It commits three characters: 102 would be too many, the field keeps its old text.
    QInputMethodEvent commitTooLong;
    commitTooLong.setCommitString(QStringLiteral("中国人"));
    QApplication::sendEvent(&field, &commitTooLong);
    QVERIFY(!field.isComposing());
    QCOMPARE(field.text(), start);
    QCOMPARE(controller.text(), start);
    QVERIFY(!controller.value().isComposing());

    // A commit that comes with the next composition is let through while that runs, then held to the
    // limits once nothing is composed.
    QInputMethodEvent commitAndCompose(QStringLiteral("ren"), {});
    // 99 + 2 = 101 is over the limit, but the new preedit in the same event keeps the composition
    // running, so the check waits.
    commitAndCompose.setCommitString(QStringLiteral("中国"));
    QApplication::sendEvent(&field, &commitAndCompose);
    QVERIFY(controller.value().isComposing());
    // An event with neither preedit nor commit text ends the composition. The delayed check now
    // finds 101 characters and goes back to the last text that fitted, 99, and not merely to the
    // state one event ago.
    QInputMethodEvent cancel;
    QApplication::sendEvent(&field, &cancel);
    QCOMPARE(field.text(), start);
    QCOMPARE(controller.text(), start);

    // One character fits.
    QInputMethodEvent compose(QStringLiteral("zhong"), {});
    QApplication::sendEvent(&field, &compose);
    QInputMethodEvent commit;
    // 99 + 1 = 100, exactly the limit, so the commit stays.
    commit.setCommitString(kIsCjk);
    QApplication::sendEvent(&field, &commit);
    QCOMPARE(field.text(), start + kIsCjk);
    QCOMPARE(controller.text(), start + kIsCjk);
}

void LiveInputSheetTest::sheetCloses_data() {
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("action");
    // Tells an answer from a dismissal. Sending an empty field answers with an empty text, while
    // Escape and the scrim give no value; in those two rows the result column is not read.
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("result");
    const QStringList phrases{QStringLiteral("主播好"), QStringLiteral("来了来了"), QStringLiteral("666")};
    // The number counts from zero, so this presses the second phrase. The chip answers with its
    // own text, and what was typed is dropped.
    QTest::newRow("a chip, whatever the field holds")
        << phrases << QStringLiteral("xyz") << QStringLiteral("chip 1") << true << QStringLiteral("来了来了");
    QTest::newRow("send on an empty field")
        << QStringList() << QString() << QStringLiteral("send") << true << QString();
    QTest::newRow("send keeps the blanks")
        << phrases << QStringLiteral("  hi  ") << QStringLiteral("send") << true << QStringLiteral("  hi  ");
    QTest::newRow("Enter sends") << QStringList() << QStringLiteral(" 在吗") << QStringLiteral("enter")
                                 << true << QStringLiteral(" 在吗");
    QTest::newRow("Escape") << phrases << QStringLiteral("abc") << QStringLiteral("escape") << false
                            << QString();
    QTest::newRow("a click on the scrim")
        << QStringList() << QStringLiteral("abc") << QStringLiteral("scrim") << false << QString();
}

void LiveInputSheetTest::sheetCloses() {
    QFETCH(QStringList, phrases);
    QFETCH(QString, typed);
    QFETCH(QString, action);
    QFETCH(bool, answered);
    QFETCH(QString, result);
    IsPage page;
    IsSheet open(page.window, phrases);
    QVERIFY(open.complete());
    QVERIFY(open.sheet->liveStyle().has_value());
    QCOMPARE(open.sheet->panel()->width(), BottomSheet::liveMaxWidth);
    QCOMPARE(open.field->placeholderText(), QStringLiteral("说点什么…"));
    QCOMPARE(open.send->text(), QStringLiteral("发送"));
    // One chip per phrase in the given order; no row at all without phrases.
    QStringList chipTexts;
    for (QPushButton* chip : open.chips()) {
        chipTexts << chip->text();
    }
    // Compares the whole list, so a missing, extra or reordered chip fails, and an empty phrase
    // list must give no chips.
    QCOMPARE(chipTexts, phrases);
    QCOMPARE(open.sheet->findChild<QWidget*>(QStringLiteral("liveInputPhrases")) != nullptr,
             !phrases.isEmpty());

    open.field->insert(typed);
    QCOMPARE(open.field->text(), typed);
    if (action == u"chip 1") {
        QTest::mouseClick(open.chips().at(1), Qt::LeftButton);
    } else if (action == u"send") {
        QTest::mouseClick(open.send, Qt::LeftButton);
    } else if (action == u"enter") {
        QTest::keyClick(open.field, Qt::Key_Return);
    } else if (action == u"escape") {
        // The key goes to the field, which is where a user's Escape would land while typing.
        QTest::keyClick(open.field, Qt::Key_Escape);
    } else {
        // The sheet widget covers the window and its panel sits at the bottom, so a point near the
        // top left corner hits the scrim.
        QTest::mouseClick(open.sheet, Qt::LeftButton, {}, QPoint(5, 5));
    }
    drainEvents();
    // Checked before the value is read, so a sheet that stayed open fails here and not on a
    // missing result.
    QVERIFY(open.result->isDone());
    QCOMPARE(open.result->value().has_value(), answered);
    if (answered) {
        QCOMPARE(*open.result->value(), result);
    }
    QVERIFY(!BottomSheet::showingOver(&page.window));
}

void LiveInputSheetTest::closesOnce() {
    IsPage page;
    IsSheet open(page.window, {QStringLiteral("主播好")});
    QVERIFY(open.complete());
    // Counts the answers at the sheet itself; the task's result alone could not show a second one.
    QSignalSpy answers(open.sheet, &WindowOverlay::answered);
    // value(0) gives null on an empty list where at(0) would assert, and the next line turns that
    // into a plain failure.
    QPushButton* chip = open.chips().value(0);
    QVERIFY(chip);
    open.field->insert(QStringLiteral("first"));
    // A double tap on send, then a chip and Enter before the sheet has gone.
    open.send->click();
    // The text changes between the two sends, so if the later one won, the result would read
    // differently.
    open.field->setText(QStringLiteral("second"));
    open.send->click();
    chip->click();
    QTest::keyClick(open.field, Qt::Key_Return);
    // No events run before this point, so the two sends, the chip and Enter all meet a sheet that
    // has not gone yet. Draining earlier would leave the later ones without a target.
    drainEvents();
    QCOMPARE(answers.size(), 1);
    QVERIFY(open.result->isDone());
    QCOMPARE(open.result->value(), std::optional<QString>(QStringLiteral("first")));
}

void LiveInputSheetTest::emojiToggleTakesTheKeyboardsPlace() {
    IsPage page;
    // hasFocus is false in an inactive window whatever the sheet does, so the focus checks below
    // need this wait.
    QVERIFY(QTest::qWaitForWindowActive(&page.window));
    IsSheet open(page.window, {});
    QVERIFY(open.complete());
    // The field has the focus as soon as the sheet opens.
    QVERIFY(open.field->hasFocus());
    // The height without the panel, used to measure the growth and, after the second press, to
    // check that the sheet shrinks back exactly.
    const int closedHeight = open.sheet->panel()->height();

    QTest::mouseClick(open.toggle, Qt::LeftButton);
    drainEvents();
    EmojiPanel* panel = open.panel();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    // Holds because init has reset the remembered height and no keyboard has been observed since.
    QCOMPARE(panel->height(), LiveKeyboardHeight::defaultHeight);
    QVERIFY(!open.field->hasFocus());
    // The sheet grows by the panel, still along the window's bottom.
    QVERIFY(open.sheet->panel()->height() > closedHeight + LiveKeyboardHeight::defaultHeight);
    // At its size hint the panel is neither squeezed nor stretched by the added emoji panel.
    QCOMPARE(open.sheet->panel()->height(), open.sheet->panel()->sizeHint().height());
    // QRect's bottom is top + height - 1, so a panel flush with the lower edge ends at height - 1.
    QCOMPARE(open.sheet->panel()->geometry().bottom(), open.sheet->height() - 1);

    // Pressed again: the panel goes and the field has the focus back.
    QTest::mouseClick(open.toggle, Qt::LeftButton);
    drainEvents();
    QVERIFY(!open.panel());
    QVERIFY(open.field->hasFocus());
    QCOMPARE(open.sheet->panel()->height(), closedHeight);

    // A click into the field while the panel is open closes it.
    QTest::mouseClick(open.toggle, Qt::LeftButton);
    drainEvents();
    QVERIFY(open.panel());
    QTest::mouseClick(open.field, Qt::LeftButton);
    drainEvents();
    QVERIFY(!open.panel());
    QVERIFY(open.field->hasFocus());
    // Opening and closing the emoji panel is not an answer; the task must still be waiting.
    QVERIFY(!open.result->isDone());
    // The sheet is closed by hand, so its task ends while the page still exists.
    open.sheet->finish(std::nullopt);
}

void LiveInputSheetTest::emojiFromPanelKeptToTheLimit() {
    IsPage page;
    IsSheet open(page.window, {});
    QVERIFY(open.complete());
    const QString full = isRepeat(kIsCjk, 100);
    // Fills the field to the limit first, so the very next insertion has to be refused.
    open.field->insert(full);
    QTest::mouseClick(open.toggle, Qt::LeftButton);
    drainEvents();
    EmojiPanel* panel = open.panel();
    QVERIFY(panel);
    drainEvents();

    // At 100 characters the emoji is not inserted.
    isClickCell(panel->allGrid(), 0);
    QCOMPARE(open.field->text(), full);

    // The panel's delete key takes one character; then the emoji goes in at the cursor.
    QTest::mouseClick(panel->backspaceButton(), Qt::LeftButton);
    QCOMPARE(open.field->text(), isRepeat(kIsCjk, 99));
    isClickCell(panel->allGrid(), 0);
    // The grid's first cell shows the first entry of this list, so the clicked emoji is known
    // without writing it into the test.
    const QString first = EmojiPanel::allEmojis().first();
    QCOMPARE(open.field->text(), isRepeat(kIsCjk, 99) + first);
    // And the delete key removes the whole emoji, never half of it.
    QTest::mouseClick(panel->backspaceButton(), Qt::LeftButton);
    QCOMPARE(open.field->text(), isRepeat(kIsCjk, 99));

    // Into the middle, where the cursor is.
    open.field->setCursorPosition(10);
    isClickCell(panel->allGrid(), 0);
    // 10 + 1 + 89 = 100 clusters. The emoji lands at the cursor set before the click, so the grid
    // must not take the cursor along to the end.
    QCOMPARE(open.field->text(), isRepeat(kIsCjk, 10) + first + isRepeat(kIsCjk, 89));

    QTest::mouseClick(open.send, Qt::LeftButton);
    drainEvents();
    QCOMPARE(open.result->value(),
             std::optional<QString>(isRepeat(kIsCjk, 10) + first + isRepeat(kIsCjk, 89)));
}

void LiveInputSheetTest::screenshotOverDarkPage() {
    IsPage page;
    IsSheet open(page.window, {QStringLiteral("主播好"), QStringLiteral("来了来了"), QStringLiteral("666"),
                               QStringLiteral("这首歌叫什么名字？"), QStringLiteral("关注了")});
    QVERIFY(open.complete());
    open.field->insert(QStringLiteral("晚上好"));
    QTest::mouseClick(open.toggle, Qt::LeftButton);
    drainEvents();
    QVERIFY(open.panel());
    // The sheet lies inside the page's own window, so grabbing the window catches both it and the
    // dimmed page.
    const QImage shot = page.window.grab().toImage();
    saveTestScreenshot(shot, QStringLiteral("live_input_sheet_emoji_open"));
    // The panel is white as the sheet is, over a dimmed black page.
    const QRect panel = open.sheet->panel()->geometry();
    QCOMPARE(shot.pixelColor(panel.center().x(), panel.top() + 4), QColor(Qt::white));
    // One sample near the top and one near the bottom of the sheet, so the area where the emoji
    // panel sits is covered too. Both keep a few pixels off the edges.
    QCOMPARE(shot.pixelColor(panel.center().x(), panel.bottom() - 2), QColor(Qt::white));
    // This point lies above the sheet in the corner, where only the page and its dimming show. The
    // bound of 20 leaves room for blending instead of asking for pure black.
    const QColor beside = shot.pixelColor(10, 10);
    QVERIFY(beside.red() < 20 && beside.green() < 20 && beside.blue() < 20);
    open.sheet->finish(std::nullopt);
}

PELORA_TEST_MAIN(LiveInputSheetTest)
#include "live_input_sheet_test.moc"

// Inserting and deleting at the cursor of the message text, whole emoji sequences at a time, and the recent
// emoji list kept across panels and runs.

#include "main/test_registry.h"
#include "platform/preferences.h"
#include "services/recent_emojis.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "utils/text_cursor_edits.h"
#include "utils/text_editing_controller.h"

#include <QSignalSpy>
#include <QTest>

// Lets a TextSelection be stored in a test data column and fetched again.
Q_DECLARE_METATYPE(TextSelection)

class TextEditsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void insertAtCursor_data();
    void insertAtCursor();
    void backspaceAtCursor_data();
    void backspaceAtCursor();
    void editsDropTheComposition();
    void recentEmojisKeepTheNewestSixteenOnce();
    void recentEmojisSurviveTheProcess();

    // Runs after each test function and each data row. The recent list is reset before the
    // preferences are detached, so neither reaches the next test.
    void cleanup() {
        RecentEmojis::resetForTests();
        Preferences::setInstance(nullptr);
    }
};

namespace {

// Positions in the tables below count UTF-16 units: the heart has 2, the thumb with its skin tone
// 4, the family 8 and the flag 4.
const QString heart = QStringLiteral("\u2764\uFE0F");
const QString thumbMedium = QString::fromUtf8("👍🏽");
const QString family = QString::fromUtf8("👨\u200D👩\u200D👧");
const QString flag = QString::fromUtf8("🇨🇳");

} // namespace

void TextEditsTest::insertAtCursor_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextSelection>("selection");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursor");
    // A default TextSelection means that no cursor was ever placed, and the text is then added at
    // the end: 2 + 2 = 4. The sum is wrapped in QString so that the value has exactly the column's
    // type.
    QTest::newRow("no selection appends") << "hi" << TextSelection{} << heart << QString("hi" + heart) << 4;
    QTest::newRow("collapsed in the middle")
        << "abcd" << TextSelection::collapsed(2) << thumbMedium << QString("ab" + thumbMedium + "cd") << 6;
    QTest::newRow("start of the text") << "abc" << TextSelection::collapsed(0) << "x"
                                       << "xabc" << 1;
    QTest::newRow("range replaced") << "hello world" << TextSelection{6, 11} << "you"
                                    << "hello you" << 9;
    // The selection was made from right to left. The smaller end still counts as its start, so the
    // result is that of the row above.
    QTest::newRow("backwards range replaced") << "hello world" << TextSelection{11, 6} << "you"
                                              << "hello you" << 9;
    // Both ends lie beyond the two letters and are pulled back to 2, so "c" is appended and the
    // cursor is at 3.
    QTest::newRow("selection past a shorter text") << "ab" << TextSelection{5, 9} << "c"
                                                   << "abc" << 3;
}

void TextEditsTest::insertAtCursor() {
    QFETCH(QString, text);
    QFETCH(TextSelection, selection);
    QFETCH(QString, inserted);
    QFETCH(QString, expected);
    QFETCH(int, cursor);
    TextEditingController controller;
    // The empty third part means that nothing is being composed. The call that follows needs its
    // leading :: because the slot of the same name hides the free function.
    controller.setValue({text, selection, {}});
    ::insertAtCursor(controller, inserted);
    QCOMPARE(controller.text(), expected);
    QCOMPARE(controller.selection(), TextSelection::collapsed(cursor));
}

void TextEditsTest::backspaceAtCursor_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextSelection>("selection");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursor");
    QTest::newRow("heart with its variation selector") << QString("a" + heart) << TextSelection{} << "a" << 1;
    // The thumb and the tone are two code points of two units each. Removing just the last one
    // would leave a thumb without its tone, so all 4 units must go: 6 - 4 = 2.
    QTest::newRow("thumb with a skin tone")
        << QString("ok" + thumbMedium + "!") << TextSelection::collapsed(6) << "ok!" << 2;
    QTest::newRow("family joined by ZWJ") << QString(family) << TextSelection::collapsed(8) << "" << 0;
    // Four regional indicators stand in a row and pair up from the start. Only the second pair may
    // go, which leaves one flag and the cursor at 4.
    QTest::newRow("flag of two regional indicators")
        << QString(flag + flag) << TextSelection::collapsed(8) << QString(flag) << 4;
    QTest::newRow("plain letter keeps the text after the cursor")
        << "abc" << TextSelection::collapsed(2) << "ac" << 1;
    // The range covers "b", the heart at 2 and 3, and "c". A selection is deleted as it stands and
    // takes no further character before it.
    QTest::newRow("selection deletes exactly the range")
        << QString("ab" + heart + "cd") << TextSelection{1, 5} << "ad" << 1;
    QTest::newRow("start of the text") << "abc" << TextSelection::collapsed(0) << "abc" << 0;
    QTest::newRow("empty text") << "" << TextSelection{} << "" << 0;
    QTest::newRow("no selection deletes at the end") << QString("x" + family) << TextSelection{} << "x" << 1;
}

void TextEditsTest::backspaceAtCursor() {
    QFETCH(QString, text);
    QFETCH(TextSelection, selection);
    QFETCH(QString, expected);
    QFETCH(int, cursor);
    TextEditingController controller;
    controller.setValue({text, selection, {}});
    ::backspaceAtCursor(controller);
    QCOMPARE(controller.text(), expected);
    // Where nothing is deleted, the selection is left unchecked, because an unset one may then
    // stay unset.
    if (text != expected) {
        QCOMPARE(controller.selection(), TextSelection::collapsed(cursor));
    }
}

void TextEditsTest::editsDropTheComposition() {
    TextEditingController controller;
    controller.setValue({QStringLiteral("ni"), TextSelection::collapsed(2), TextRange{2, 4}});
    // Makes sure that a composition is really open first; otherwise the check after the edit would
    // prove nothing.
    QVERIFY(controller.value().isComposing());
    ::insertAtCursor(controller, heart);
    QVERIFY(!controller.value().isComposing());
    controller.setValue({QStringLiteral("ni"), TextSelection::collapsed(2), TextRange{2, 4}});
    // Created after setValue(), so it counts the backspace alone. One signal means that text,
    // cursor and composition change in a single step and listeners see no state in between.
    QSignalSpy changed(&controller, &TextEditingController::changed);
    ::backspaceAtCursor(controller);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(controller.value(), (TextEditingValue{QStringLiteral("n"), TextSelection::collapsed(1), {}}));
}

void TextEditsTest::recentEmojisKeepTheNewestSixteenOnce() {
    auto prefs = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(prefs);
    QCOMPARE(runTask(RecentEmojis::load()), QStringList());

    // Seventeen distinct emojis: sixteen to fill the list and one to overflow it.
    const QStringList many =
        QString::fromUtf8(
            "😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘")
            .split(QLatin1Char(' '));
    for (int i = 0; i < 16; ++i) {
        runTask(RecentEmojis::add(many.at(i)));
    }
    // Picked again: to the front, once.
    runTask(RecentEmojis::add(many.at(3)));
    QStringList recent = runTask(RecentEmojis::load());
    // Index 3 was already in the list, so adding it again moves it and pushes nothing out; index 0
    // is still the last.
    QCOMPARE(recent.size(), 16);
    QCOMPARE(recent.first(), many.at(3));
    QCOMPARE(recent.count(many.at(3)), 1);
    QCOMPARE(recent.last(), many.at(0));

    // The seventeenth distinct one pushes the oldest out.
    runTask(RecentEmojis::add(many.at(16)));
    recent = runTask(RecentEmojis::load());
    QCOMPARE(recent.size(), 16);
    QCOMPARE(recent.first(), many.at(16));
    QVERIFY(!recent.contains(many.at(0)));
    // Read directly from the store: add() has already written the list, in the same order that
    // load() returns.
    QCOMPARE(prefs->getStringList(QStringLiteral("recent_emojis")), recent);
}

void TextEditsTest::recentEmojisSurviveTheProcess() {
    auto prefs = std::make_shared<InMemoryPreferences>();
    // Written before RecentEmojis has seen these preferences, as an earlier run would have left
    // them.
    prefs->setStringList(QStringLiteral("recent_emojis"), {heart, flag});
    Preferences::setInstance(prefs);
    // A pick before any load still lands on top of the stored list.
    runTask(RecentEmojis::add(thumbMedium));
    QCOMPARE(runTask(RecentEmojis::load()), (QStringList{thumbMedium, heart, flag}));
    // Drops what is held in memory but keeps the preferences, so the next load has to read the
    // stored list.
    RecentEmojis::resetForTests();
    QCOMPARE(runTask(RecentEmojis::load()), (QStringList{thumbMedium, heart, flag}));
}

PELORA_TEST_GUILESS_MAIN(TextEditsTest)
#include "text_edits_test.moc"

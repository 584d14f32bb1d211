// Mentions as the user types them: the "@" word before the cursor offers up to 8 matching people above the
// field, a click puts "@name " in its place, and the list goes 150 ms after the field loses the focus.

#include "composer_harness.h"
#include "main/test_registry.h"
#include "support/test_screenshot.h"
#include "widgets/chat_input/mention_suggestion_list.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>

class MentionTextFieldTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trigger_data();
    void trigger();
    void typingOffersMatches_data();
    void typingOffersMatches();
    void choosingInsertsTheName_data();
    void choosingInsertsTheName();
    void listFollowsTyping();
    void clickSoonAfterFocusLossStillInserts();
    void contextMenuPastesThroughTheComposer();
};

namespace {

// The order matters, because suggestions keep it. "al" is found in Alice and sally, "b" in bob
// alone, and ten people are two more than a list of 8 can hold.
QList<MentionUser> people() {
    QList<MentionUser> users;
    for (const char* name :
         {"Alice", "bob", "sally", "Carol", "dave", "erin", "frank", "grace", "heidi", "ivan"}) {
        users.append(MentionUser{QString::fromLatin1(name), std::nullopt});
    }
    return users;
}

// Reduces the users to their names, so that a failed comparison prints readable text.
QStringList names(const QList<MentionUser>& users) {
    QStringList out;
    for (const MentionUser& user : users) {
        out << user.name;
    }
    return out;
}

// Types `text` into the focused field key by key, as a user would.
void typeText(MentionTextField* field, const QString& text) {
    // Each character is its own key press, so the suggestions are worked out again after every
    // one, as they are for a person typing.
    for (const QChar c : text) {
        if (c == QLatin1Char('\t')) {
            QTest::keyClick(field, Qt::Key_Tab);
        } else if (c == QLatin1Char('\n')) {
            // Shift is needed for a line break: a plain Return sends the message.
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        } else {
            QTest::keyClicks(field, QString(c));
        }
    }
}

} // namespace

// "before" is the text to the left of the cursor. "expected" is the index of the "@" that starts a
// mention, or -1 when there is none.
void MentionTextFieldTest::trigger_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("expected");
    QTest::newRow("after a word and space") << "hi @al" << 3;
    QTest::newRow("at the start") << "@" << 0;
    QTest::newRow("after a line break") << "hi\n@x" << 3;
    // The "@" at index 4 follows a letter, as in a mail address, so it starts no mention.
    QTest::newRow("inside a word") << "mail@al" << -1;
    QTest::newRow("a space after the @ word") << "@al bo" << -1;
    QTest::newRow("a tab does not end the word") << "@al\tbo" << 0;
    // The last "@" is at 2 and follows the letter "a", so the answer is -1. The search does not
    // fall back to the "@" at 0, which would qualify by itself.
    QTest::newRow("the nearest @ decides") << "@a@b" << -1;
    QTest::newRow("no @") << "hello" << -1;
    QTest::newRow("empty") << "" << -1;
}

void MentionTextFieldTest::trigger() {
    QFETCH(QString, before);
    QFETCH(int, expected);
    QCOMPARE(MentionTextField::findMentionTrigger(before), expected);
}

void MentionTextFieldTest::typingOffersMatches_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");
    // The typed part may match anywhere in a name and case is ignored. The result keeps the order
    // of people() and does not put the better match first.
    QTest::newRow("contains, any case, in order") << "hi @al" << QStringList{"Alice", "sally"};
    // An empty typed part matches all ten people, and the limit of 8 cuts off heidi and ivan.
    QTest::newRow("@ alone offers the first 8")
        << "@" << QStringList{"Alice", "bob", "sally", "Carol", "dave", "erin", "frank", "grace"};
    QTest::newRow("@ after a line break") << "x\n@AL" << QStringList{"Alice", "sally"};
    QTest::newRow("inside a word") << "mail@al" << QStringList{};
    QTest::newRow("space after the mention") << "@al bo" << QStringList{};
    // The tab does not end the mention word, so the mention is still open here. The list is empty
    // because no name contains "al", a tab and "x".
    QTest::newRow("tab inside the typed part") << "@al\tx" << QStringList{};
    QTest::newRow("no match") << "@zz" << QStringList{};
}

void MentionTextFieldTest::typingOffersMatches() {
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    ComposerEnvironment env;
    ComposerHarness harness(true, people());
    typeText(harness.field(), typed);
    // Shows that the tab and the line break really reached the text; without this an empty offer
    // could pass for the wrong reason.
    QCOMPARE(harness.controller->text(), typed);
    QCOMPARE(names(harness.field()->suggestions()), offered);
    // With nobody to offer there must be no list widget at all, not an empty one.
    QCOMPARE(harness.field()->suggestionList() != nullptr, !offered.isEmpty());
    if (!offered.isEmpty()) {
        QWidget* list = harness.field()->suggestionList();
        QVERIFY(list->isVisible());
        // The card's bottom edge sits 4 px above the field (the list keeps a margin for its shadow).
        const QPoint fieldTop = harness.field()->mapTo(&harness.window, QPoint(0, 0));
        // QRect::bottom() is the last row inside, hence + 1, and 8 is the list's own margin. With
        // the field's top at 500 the card ends at 496 and the widget around it at 504.
        QCOMPARE(list->geometry().bottom() + 1 - 8, fieldTop.y() - 4);
        QCOMPARE(list->x() + 8, fieldTop.x());
        // The rows are painted: the first row's name leaves ink of the text colour on the card.
        const auto* suggestions = static_cast<MentionSuggestionList*>(list);
        // The whole window is grabbed, not the list, so the rows also have to be on top of
        // whatever lies behind them.
        const QImage shot = harness.window.grab().toImage();
        const QRect rowRect(suggestions->row(0)->mapTo(&harness.window, QPoint(0, 0)),
                            suggestions->row(0)->size());
        // Taken 2 px inside the right end of the row, away from the name, as the background to
        // compare with.
        const QColor card = shot.pixelColor(rowRect.right() - 2, rowRect.center().y());
        int ink = 0;
        // Scans one line of pixels through the middle of the row, starting 40 px in so that what
        // is drawn at the row's start is not counted as text.
        for (int x = rowRect.left() + 40; x < rowRect.right() - 4; ++x) {
            const QColor c = shot.pixelColor(x, rowRect.center().y());
            // A difference above 60 in lightness, on a scale of 0 to 255, counts as ink; fainter
            // shades are passed over.
            ink += qAbs(c.lightness() - card.lightness()) > 60 ? 1 : 0;
        }
        if (offered.size() == 2) {
            saveTestScreenshot(shot, QStringLiteral("mention_list"));
        }
        // Checked after the screenshot, so that the picture is already saved when this fails.
        QVERIFY2(ink > 3, "the first row shows no text");
    }
}

void MentionTextFieldTest::choosingInsertsTheName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCursor");
    // The three units from 3 to 6 give way to "@Alice ", which has 7, so the cursor lands at 3 + 7
    // = 10.
    QTest::newRow("at the end") << "hi @al" << 6 << "hi @Alice " << 10;
    // The cursor stands after "@al", so only those three units are replaced; "rest" moves behind
    // the inserted space and the cursor stops before it at 7.
    QTest::newRow("text after the cursor survives") << "@alrest" << 3 << "@Alice rest" << 7;
}

void MentionTextFieldTest::choosingInsertsTheName() {
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);
    ComposerEnvironment env;
    ComposerHarness harness(true, people());
    // Sets the text and the cursor together and without keys. The list is read straight
    // afterwards, so it has to follow changes of the controller as well as typing.
    harness.controller->setValue({text, TextSelection::collapsed(cursor), {}});
    auto* list = harness.field()->suggestionList();
    QVERIFY(list);
    QWidget* alice = static_cast<MentionSuggestionList*>(list)->row(0);
    QVERIFY(alice);
    QTest::mouseClick(alice, Qt::LeftButton);
    drainEvents();
    QCOMPARE(harness.controller->text(), expected);
    // The controller and the field each hold a cursor, and the two must agree after the insertion.
    QCOMPARE(harness.controller->selection(), TextSelection::collapsed(expectedCursor));
    QCOMPARE(harness.field()->textCursor().position(), expectedCursor);
    QVERIFY(!harness.field()->suggestionList());
    QVERIFY(harness.field()->suggestions().isEmpty());
}

void MentionTextFieldTest::listFollowsTyping() {
    ComposerEnvironment env;
    ComposerHarness harness(true, people());
    typeText(harness.field(), QStringLiteral("@al"));
    QCOMPARE(harness.field()->suggestions().size(), 2);
    // "@alz" matches nobody, so the list goes; deleting the "z" must bring the same two people
    // back.
    typeText(harness.field(), QStringLiteral("z"));
    QVERIFY(!harness.field()->suggestionList());
    QTest::keyClick(harness.field(), Qt::Key_Backspace);
    QCOMPARE(names(harness.field()->suggestions()), (QStringList{"Alice", "sally"}));
    // Enter keeps the composer's meaning while the list is open: it sends.
    QTest::keyClick(harness.field(), Qt::Key_Return);
    QCOMPARE(harness.sends, 1);
}

void MentionTextFieldTest::clickSoonAfterFocusLossStillInserts() {
    ComposerEnvironment env;
    ComposerHarness harness(true, people());
    // A second widget that can take the focus, since the list's delay begins when the field loses
    // it. The window owns it.
    auto* elsewhere = new QLineEdit(&harness.window);
    // Children added to a window that is already visible stay hidden until they are shown, and a
    // hidden widget cannot take the focus.
    elsewhere->show();
    typeText(harness.field(), QStringLiteral("hi @al"));
    QWidget* list = harness.field()->suggestionList();
    QVERIFY(list);

    elsewhere->setFocus();
    drainEvents();
    QVERIFY(!harness.field()->hasFocus());
    // One millisecond short of the limit, the last moment at which a click must still count.
    env.clock->advance(149);
    drainEvents();
    QVERIFY(harness.field()->suggestionList());
    // Row 1 is sally. The pointer was taken before the focus left, so this also relies on the list
    // not being rebuilt in between.
    QTest::mouseClick(static_cast<MentionSuggestionList*>(list)->row(1), Qt::LeftButton);
    drainEvents();
    QCOMPARE(harness.controller->text(), QStringLiteral("hi @sally "));

    // Without a click the list goes 150 ms after the focus left.
    harness.field()->setFocus();
    harness.controller->setText(QStringLiteral("@b"));
    QVERIFY(harness.field()->suggestionList());
    elsewhere->setFocus();
    drainEvents();
    // The focus was lost anew, so the full 150 ms count from there.
    env.clock->advance(150);
    drainEvents();
    QVERIFY(!harness.field()->suggestionList());
    QCOMPARE(harness.controller->text(), QStringLiteral("@b"));
}

void MentionTextFieldTest::contextMenuPastesThroughTheComposer() {
    ComposerEnvironment env;
    ComposerHarness harness;
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    // The menu is handed to the caller, so the test has to delete it.
    std::unique_ptr<QMenu> menu(harness.field()->createContextMenu());
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.first()->objectName(), QStringLiteral("composer-paste"));
    int pastes = 0;
    for (QAction* action : actions) {
        // Qt names its own paste action "edit-paste", which would be counted here too. A total of
        // 1 means the composer's action took its place.
        pastes += action->objectName().contains(QLatin1String("paste")) ? 1 : 0;
    }
    QCOMPARE(pastes, 1);
    // Connected before the action is triggered, so the signal cannot be missed however early it
    // comes.
    QSignalSpy finished(harness.bar, &ChatInputBar::pasteFinished);
    actions.first()->trigger();
    // The paste may finish after trigger() has returned, so the text is compared only once the bar
    // reports the end.
    QVERIFY(pumpUntil([&] { return finished.count() == 1; }));
    QCOMPARE(harness.controller->text(), QStringLiteral("pasted"));
}

PELORA_TEST_MAIN(MentionTextFieldTest)
#include "mention_text_field_test.moc"

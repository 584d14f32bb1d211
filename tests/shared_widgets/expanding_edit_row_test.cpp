// The in-place edit row: the chevron and the panel follow setOpen only, the field keeps to its length and
// lines, edits are reported but set texts are not, and saving or loading take the buttons and the field away.
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "utils/async/manual_clock.h"
#include "widgets/expanding_edit_row.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

// Tests ExpandingEditRow inside a small shown window, with two kinds of time at work: the chevron
// moves when a test advances the manual clock, while the panel's fade needs real time and is
// waited for. RowHost builds the row from sampleSpec, and openFully brings both to rest before a
// test touches the field or the buttons. Tests then act through simulated input or the row's
// setters and check its state against the signals it sent. The length and theme tests are driven
// by data rows that carry functions, run later against a live row.
ExpandingEditRow::Spec sampleSpec(int maxLength = 30, int minLines = 1, int maxLines = 2) {
    ExpandingEditRow::Spec spec;
    spec.iconPath = QStringLiteral(":/icons/edit.svg");
    spec.title = QStringLiteral("Group name");
    spec.hint = QStringLiteral("Enter a group name");
    spec.minLines = minLines;
    spec.maxLines = maxLines;
    spec.maxLength = maxLength;
    spec.cancelText = QStringLiteral("Cancel");
    spec.saveText = QStringLiteral("Save");
    return spec;
}

// The row at the top of a shown window.
struct RowHost {
    QWidget window;
    ExpandingEditRow* row;

    explicit RowHost(ExpandingEditRow::Spec spec = sampleSpec()) {
        auto* column = new QVBoxLayout(&window);
        // The window is the row's parent and deletes it, so the raw pointer holds for as long as
        // the host does.
        row = new ExpandingEditRow(std::move(spec), &window);
        column->addWidget(row);
        // The stretch takes up the spare height, so the row is not pulled taller than it needs.
        column->addStretch();
        window.resize(360, 480);
        window.show();
    }

    // Opened and settled: the chevron turned and the fade over.
    [[nodiscard]] bool openFully(ScopedManualClock& clock) {
        // Opening comes before the advance, so the clock covers the whole turn from 0 to 1. The
        // fade does not end with it, hence the wait, which gives false after 5 seconds; callers
        // must check the result.
        row->setOpen(true);
        clock->advance(ExpandingEditRow::animationMs);
        return QTest::qWaitFor([this] { return !fading(); }, 5000);
    }

    bool fading() const {
        // A panel with no effect gives a null pointer here and counts as not fading, just like one
        // whose effect is switched off.
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel()->graphicsEffect());
        return effect && effect->isEnabled();
    }

    QWidget* panel() const { return row->findChild<QWidget*>(QStringLiteral("expandingEditPanel")); }
    QString counter() const {
        return row->findChild<QLabel*>(QStringLiteral("expandingEditCounter"))->text();
    }
    // Looks only below the save button, so a ring elsewhere in the panel is never taken for this
    // one.
    ProgressRing* saveRing() const { return row->saveButton()->findChild<ProgressRing*>(); }
};

using Act = std::function<void(QPlainTextEdit*)>;

// Each character goes in as a key press of its own, so the limit is met one character at a time.
// The text is captured by value because the action runs long after the data function has returned.
Act typeText(const QString& text) {
    return [text](QPlainTextEdit* field) { QTest::keyClicks(field, text); };
}

// Replaces the clipboard's content and sends the paste shortcut, so the whole text arrives as one
// edit, unlike typeText.
Act pasteText(const QString& text) {
    return [text](QPlainTextEdit* field) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(field, QKeySequence::Paste);
    };
}

using Role = std::function<QColor(const ColorScheme&)>;

// Sums the differences of the three channels, from 0 for equal colours to 765 for black against
// white; alpha is ignored. For example, (10, 20, 30) and (12, 20, 27) are 2 + 0 + 3 = 5 apart.
int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

// Qt Test runs a slot once, or once for each row when a slot of the same name ending in _data
// exists, so such pairs must be renamed together.
class ExpandingEditRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openingTurnsTheChevronAndClosingTurnsItBack();
    void closingHalfwayTurnsBackFromWhereItIs();
    void headerTapOnlyReports();
    void lengthIsCut_data();
    void lengthIsCut();
    void setTextReportsNothingAndEditsReport();
    void fieldGrowsBetweenItsLines();
    void savingTakesTheButtonsAndTheLabel();
    void loadingTakesThePlaceOfTheForm();
    void dropFieldFocusTakesTheFocus();
    void followsTheTheme_data();
    void followsTheTheme();
};

void ExpandingEditRowTest::openingTurnsTheChevronAndClosingTurnsItBack() {
    // Declared before the host and so destroyed after it: the clock outlives the row in every test
    // here.
    ScopedManualClock clock;
    RowHost host;
    QCOMPARE(host.row->chevronTurn(), 0.0);
    QVERIFY(host.panel()->isHidden());

    host.row->setOpen(true);
    QVERIFY(host.row->isOpen());
    QVERIFY(host.panel()->isVisible()); // fading in from now
    clock->advance(ExpandingEditRow::animationMs / 2);
    QVERIFY2(host.row->chevronTurn() > 0.0 && host.row->chevronTurn() < 1.0,
             qPrintable(QString::number(host.row->chevronTurn())));
    // The two halves make up the full duration only while animationMs is even, since the division
    // drops a remainder.
    clock->advance(ExpandingEditRow::animationMs / 2);
    QCOMPARE(host.row->chevronTurn(), 1.0);
    QVERIFY(QTest::qWaitFor([&] { return !host.fading(); }, 5000));
    QVERIFY(host.row->field()->isVisible());
    QVERIFY(host.row->saveButton()->isVisible());

    host.row->setOpen(false);
    QVERIFY(!host.row->isOpen());
    clock->advance(ExpandingEditRow::animationMs);
    QCOMPARE(host.row->chevronTurn(), 0.0);
    // The chevron is back at once on the manual clock, but the panel hides only when its fade has
    // run out in real time.
    QVERIFY(QTest::qWaitFor([&] { return host.panel()->isHidden(); }, 5000));
    QVERIFY(!host.row->field()->isVisible());
}

void ExpandingEditRowTest::closingHalfwayTurnsBackFromWhereItIs() {
    ScopedManualClock clock;
    RowHost host;
    host.row->setOpen(true);
    clock->advance(ExpandingEditRow::animationMs / 2);
    const double halfway = host.row->chevronTurn();
    QVERIFY(halfway > 0.0 && halfway < 1.0);

    host.row->setOpen(false);
    // A third is shorter than the half spent opening, so even a turn back at the same speed has
    // not reached 0 yet.
    clock->advance(ExpandingEditRow::animationMs / 3);
    // Both bounds matter. At an even speed, a turn restarted from 1.0 would stand near 0.67 now,
    // above the halfway value of about 0.5, and one that jumped to its end would be at 0.
    QVERIFY2(host.row->chevronTurn() < halfway && host.row->chevronTurn() > 0.0,
             qPrintable(QString::number(host.row->chevronTurn())));
    // More time than can be left: the turn must stop at 0 and not run past it.
    clock->advance(ExpandingEditRow::animationMs);
    QCOMPARE(host.row->chevronTurn(), 0.0);
    QVERIFY(QTest::qWaitFor([&] { return host.panel()->isHidden(); }, 5000));
}

void ExpandingEditRowTest::headerTapOnlyReports() {
    ScopedManualClock clock;
    RowHost host;
    QSignalSpy tapped(host.row, &ExpandingEditRow::headerTapped);
    QTest::mouseClick(host.row->header(), Qt::LeftButton);
    QCOMPARE(tapped.count(), 1);
    // Nothing should be moving, but the time is advanced anyway, so that a turn wrongly started by
    // the tap would show in the checks below.
    clock->advance(ExpandingEditRow::animationMs);
    QVERIFY(!host.row->isOpen());
    QCOMPARE(host.row->chevronTurn(), 0.0);
    QVERIFY(host.panel()->isHidden());

    // Open, a tap still only reports: closing is the owner's call too.
    QVERIFY(host.openFully(clock));
    QTest::mouseClick(host.row->header(), Qt::LeftButton);
    QCOMPARE(tapped.count(), 2);
    clock->advance(ExpandingEditRow::animationMs);
    QVERIFY(host.row->isOpen());
    QCOMPARE(host.row->chevronTurn(), 1.0);
    QVERIFY(host.panel()->isVisible());
}

// Both cursor columns count UTF-16 units, as QTextCursor does, while the counter column counts
// characters. The two part ways in the emoji row.
void ExpandingEditRowTest::lengthIsCut_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("expectedCursor");
    QTest::addColumn<QString>("counter");

    // 26 letters and 9 digits make 35 characters, so a limit of 30 keeps everything up to the
    // digit 3.
    const QString thirtyFive = QStringLiteral("abcdefghijklmnopqrstuvwxyz012345678");
    QTest::newRow("typed past the end")
        << QString() << 0 << typeText(thirtyFive) << thirtyFive.left(30) << 30 << QStringLiteral("30/30");
    QTest::newRow("pasted past the end") << QString() << 0 << pasteText(thirtyFive + thirtyFive)
                                         << thirtyFive.left(30) << 30 << QStringLiteral("30/30");
    // The pasted text gives way; what followed the cursor stays, and the cursor ends after what was kept.
    QTest::newRow("pasted in the middle")
        << QString(20, u'a') << 10 << pasteText(QString(15, u'b'))
        << QString(10, u'a') + QString(10, u'b') + QString(10, u'a') << 20 << QStringLiteral("30/30");
    // With no room left, the typed letters give way, not the text behind the cursor, and the
    // cursor stays at 5. As the text ends as it began, lengthIsCut expects no report at all.
    QTest::newRow("typed at the limit") << QString(30, u'a') << 5 << typeText(QStringLiteral("xyz"))
                                        << QString(30, u'a') << 5 << QStringLiteral("30/30");
    // An emoji is one character and is never split.
    const QString smile = QStringLiteral("\U0001F600");
    // There is room for two characters after the 28 letters, so the third emoji is dropped. Each
    // emoji takes two UTF-16 units, which puts the cursor at 28 + 4 = 32 while the counter reads
    // 30.
    QTest::newRow("emoji pasted at the end")
        << QString(28, u'a') << 28 << pasteText(smile + smile + smile) << QString(28, u'a') + smile + smile
        << 32 << QStringLiteral("30/30");
    QTest::newRow("within the limit") << QStringLiteral("Team") << 4 << typeText(QStringLiteral(" one"))
                                      << QStringLiteral("Team one") << 8 << QStringLiteral("8/30");
}

void ExpandingEditRowTest::lengthIsCut() {
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(Act, act);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);
    QFETCH(QString, counter);

    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    host.row->setText(start);
    QTextCursor place = host.row->field()->textCursor();
    // textCursor() hands out a copy, so the move takes effect only once the cursor is set back on
    // the field.
    place.setPosition(cursor);
    host.row->field()->setTextCursor(place);
    // Attached after the start text is in place, so that only what the action causes is counted.
    QSignalSpy edited(host.row, &ExpandingEditRow::edited);

    act(host.row->field());
    QCOMPARE(host.row->text(), expected);
    QCOMPARE(host.row->field()->textCursor().position(), expectedCursor);
    QCOMPARE(host.counter(), counter);
    if (expected == start) {
        QCOMPARE(edited.count(), 0); // nothing changed in the end
    } else {
        QVERIFY(!edited.isEmpty());
        QCOMPARE(edited.last().at(0).toString(), expected);
        // An overflowing text must never be reported before it is cut. Every row that changes the
        // text makes it longer, so no report on the way may exceed the final size; a paste of 70
        // characters reported whole would fail here.
        for (const QList<QVariant>& report : edited) {
            QVERIFY(report.at(0).toString().size() <= expected.size());
        }
    }
    // Undo takes the overflowing edit back whole.
    if (QByteArray(QTest::currentDataTag()).startsWith("pasted")) {
        // The prefix picks the two rows where a single paste overflows. One undo must revert the
        // paste and its cut together: in the middle row, from 30 characters back to the 20 it
        // started with.
        host.row->field()->undo();
        QCOMPARE(host.row->text(), start);
    }
}

void ExpandingEditRowTest::setTextReportsNothingAndEditsReport() {
    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    QSignalSpy edited(host.row, &ExpandingEditRow::edited);

    host.row->setText(QStringLiteral("Team"));
    QCOMPARE(host.row->text(), QStringLiteral("Team"));
    QCOMPARE(host.counter(), QStringLiteral("4/30"));
    // A set text is held to the same limit as a typed one: 40 characters become 30, and still
    // nothing is reported.
    host.row->setText(QString(40, u'x'));
    QCOMPARE(host.row->text(), QString(30, u'x'));
    QCOMPARE(host.counter(), QStringLiteral("30/30"));
    host.row->setText(QStringLiteral("Team"));
    QCOMPARE(edited.count(), 0);

    // Moves to the end first, so the result does not depend on where setText left the cursor.
    QTest::keyClick(host.row->field(), Qt::Key_End);
    QTest::keyClicks(host.row->field(), QStringLiteral("!?"));
    // One report for each key, each carrying the full text so far and not just the new character.
    QCOMPARE(edited.count(), 2);
    QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("Team!"));
    QCOMPARE(edited.at(1).at(0).toString(), QStringLiteral("Team!?"));
    QTest::keyClick(host.row->field(), Qt::Key_Backspace);
    QCOMPARE(edited.count(), 3);
    QCOMPARE(edited.last().at(0).toString(), QStringLiteral("Team!"));
    QCOMPARE(host.counter(), QStringLiteral("5/30"));

    host.row->setText(QString());
    // Still 3 from the keys above: clearing the text by setText is as silent as filling it.
    QCOMPARE(edited.count(), 3);
    QCOMPARE(host.counter(), QStringLiteral("0/30"));
}

void ExpandingEditRowTest::fieldGrowsBetweenItsLines() {
    ScopedManualClock clock;
    // The limit of 200 keeps the length cut out of this test: the longest text below is 100
    // letters joined by 99 spaces, 199 characters.
    RowHost host(sampleSpec(200, 2, 4));
    QVERIFY(host.openFully(clock));
    QPlainTextEdit* field = host.row->field();
    QCOMPARE(field->placeholderText(), QStringLiteral("Enter a group name"));
    const auto heightFor = [&](int lines) {
        QStringList text;
        for (int i = 0; i < lines; ++i) {
            text << QStringLiteral("line %1").arg(i);
        }
        host.row->setText(lines == 0 ? QString() : text.join(u'\n'));
        // The new height is read only after pending events have run, since the layout may apply it
        // later than setText returns.
        drainEvents();
        return field->height();
    };

    const int empty = heightFor(0);
    QCOMPARE(heightFor(1), empty); // the least is two lines
    const int two = heightFor(2);
    QCOMPARE(two, empty);
    const int three = heightFor(3);
    const int four = heightFor(4);
    QVERIFY2(three > two && four > three,
             qPrintable(QStringLiteral("%1 %2 %3").arg(two).arg(three).arg(four)));
    QCOMPARE(three - two, four - three);                // one line each
    QCOMPARE(field->verticalScrollBar()->maximum(), 0); // four lines fit whole

    QCOMPARE(heightFor(7), four); // beyond the most, it scrolls
    QVERIFY(field->verticalScrollBar()->maximum() > 0);

    // A long line wraps and grows the field as well.
    host.row->setText(QStringList(100, QStringLiteral("w")).join(u' '));
    drainEvents();
    // That text holds no line break, so only counting wrapped lines can have made the field taller
    // than its two-line least.
    QVERIFY(field->height() > two);
}

void ExpandingEditRowTest::savingTakesTheButtonsAndTheLabel() {
    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    QPushButton* save = host.row->saveButton();
    QPushButton* cancel = host.row->cancelButton();
    QSignalSpy saved(host.row, &ExpandingEditRow::saveTapped);
    QSignalSpy cancelled(host.row, &ExpandingEditRow::cancelTapped);
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QVERIFY(!host.saveRing()->isVisible());
    // Taken while the label is still there, to compare with once the ring has replaced it.
    const int width = save->width();

    host.row->setSaving(true);
    QVERIFY(host.row->isSaving());
    QVERIFY(!save->isEnabled());
    QVERIFY(!cancel->isEnabled());
    QVERIFY(save->text().isEmpty());
    QVERIFY(host.saveRing()->isVisible());
    drainEvents();
    QCOMPARE(save->width(), width); // no jump when the label goes
    // The ring's geometry is in the button's coordinates, as is rect(), so the two centres compare
    // directly; 2 px leaves room for rounding.
    QVERIFY((host.saveRing()->geometry().center() - save->rect().center()).manhattanLength() <= 2);
    // Qt gives mouse clicks to no disabled widget, so neither signal may fire while saving.
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(cancelled.count(), 0);

    host.row->setSaving(false);
    QVERIFY(!host.row->isSaving());
    QVERIFY(save->isEnabled());
    QVERIFY(cancel->isEnabled());
    QCOMPARE(save->text(), QStringLiteral("Save"));
    QVERIFY(!host.saveRing()->isVisible());
    QTest::mouseClick(save, Qt::LeftButton);
    // Exactly one: the click made during saving was dropped, not kept for later.
    QCOMPARE(saved.count(), 1);
    QCOMPARE(cancelled.count(), 0);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(saved.count(), 1);
}

void ExpandingEditRowTest::loadingTakesThePlaceOfTheForm() {
    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    QLabel* counter = host.row->findChild<QLabel*>(QStringLiteral("expandingEditCounter"));
    const QList<QWidget*> form{host.row->field(), counter, host.row->cancelButton(), host.row->saveButton()};
    // The save button's ring also sits below the panel but stands for saving, so it is passed
    // over. What remains is a ring shown in place of the form.
    const auto ringShown = [&] {
        for (ProgressRing* ring : host.panel()->findChildren<ProgressRing*>()) {
            if (ring->isVisible() && !host.row->saveButton()->isAncestorOf(ring)) {
                return true;
            }
        }
        return false;
    };
    QVERIFY(!ringShown());

    host.row->setLoading(true);
    QVERIFY(host.row->isLoading());
    for (QWidget* part : form) {
        QVERIFY2(!part->isVisible(), part->metaObject()->className());
    }
    // isVisible() also needs every parent to be visible, so this shows too that the form parts
    // were hidden one by one and not along with the whole panel.
    QVERIFY(ringShown());

    host.row->setLoading(false);
    QVERIFY(!host.row->isLoading());
    for (QWidget* part : form) {
        QVERIFY2(part->isVisible(), part->metaObject()->className());
    }
    QVERIFY(!ringShown());
}

void ExpandingEditRowTest::dropFieldFocusTakesTheFocus() {
    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    host.window.activateWindow();
    // A widget has the focus only in the active window, so without this wait the setFocus below
    // might not take hold and the test would prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    host.row->field()->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return host.row->field()->hasFocus(); }, 5000));

    host.row->dropFieldFocus();
    QVERIFY(!host.row->field()->hasFocus());
    QVERIFY(host.row->isOpen()); // the panel stays
}

void ExpandingEditRowTest::followsTheTheme_data() {
    // The points are given as functions because no row exists yet when the data is built, and the
    // position depends on the finished layout.
    QTest::addColumn<std::function<QPoint(ExpandingEditRow*)>>("probe");
    QTest::addColumn<Role>("role");
    // A pixel above the Save label, inside the fill.
    QTest::newRow("save fill") << std::function<QPoint(ExpandingEditRow*)>([](ExpandingEditRow* row) {
        QPushButton* save = row->saveButton();
        // Mapped to the row's coordinates, because the picture is grabbed from the whole row and
        // not from the button.
        return save->mapTo(row, QPoint(save->width() / 2, 3));
    }) << Role([](const ColorScheme& c) { return c.primary; });
    // The outline under the middle of the field.
    QTest::newRow("field outline") << std::function<QPoint(ExpandingEditRow*)>([](ExpandingEditRow* row) {
        QPlainTextEdit* field = row->field();
        return field->mapTo(row, QPoint(field->width() / 2, field->height() - 1));
    }) << Role([](const ColorScheme& c) { return c.outline; });
}

void ExpandingEditRowTest::followsTheTheme() {
    QFETCH(std::function<QPoint(ExpandingEditRow*)>, probe);
    QFETCH(Role, role);
    const ScopedPlainTheme plainAgain;
    applyPlainTheme(false);
    // The light colour is kept as the reference that the dark one must differ from.
    const QColor light = role(AppTheme::current().scheme);
    ScopedManualClock clock;
    RowHost host;
    QVERIFY(host.openFully(clock));
    host.row->dropFieldFocus(); // a focused outline takes the primary colour
    // The row was built under the light theme, so dark comes first to prove it follows a change,
    // and light then proves it finds its way back.
    for (const bool dark : {true, false}) {
        applyPlainTheme(dark);
        drainEvents();
        const QColor want = role(AppTheme::current().scheme);
        if (dark) {
            // Guards the check below: a row stuck on its light colour would be more than 54 away
            // from the dark one, far beyond the tolerance of 6.
            QVERIFY2(colourDistance(want, light) > 60, "the themes must differ");
        }
        const QColor seen = host.row->grab().toImage().pixelColor(probe(host.row));
        QVERIFY2(colourDistance(seen, want) <= 6,
                 qPrintable(QStringLiteral("%1 theme: saw %2, expected %3")
                                .arg(dark ? u"dark" : u"light", seen.name(), want.name())));
    }
}

PELORA_TEST_MAIN(ExpandingEditRowTest)
#include "expanding_edit_row_test.moc"

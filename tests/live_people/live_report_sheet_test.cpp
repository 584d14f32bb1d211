// The report sheet over the live desk, as bob: the title, what a submission sends (the reason, the note
// trimmed and only when not blank), the inert button without a reason or while sending, a refusal that keeps
// the choices, closing without a report, and the note's length rule.

#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_report_sheet.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/progress_ring.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Drives a report sheet with simulated clicks and then checks both ends: what the widgets show and
// what the desk recorded. RpsWorld signs in, open() starts the task that shows the sheet and looks
// the sheet up in the window, and pick() and submit() act on it, so start() and open() must
// succeed before the other sheet helpers are used. Requests are counted by this route, apart from
// the reports the desk holds. The length test builds a bare ReportSheet with no session, since it
// needs just the text field and its counter.
const QString kRpsReport = QStringLiteral("/live/report");

// Bob signed in, a window to open the sheet over, and the sheet once opened.
struct RpsWorld {
    // Declared first so it is destroyed last: a sheet still open when a test ends goes away with
    // the window while its session still exists.
    livesession::SessionRig rig;
    QWidget window;
    // Unfinished while the sheet is open; afterwards it holds true for a sent report and false for
    // a plain close.
    std::unique_ptr<TaskProbe<bool>> showing;
    // Turns null by itself when the sheet is deleted, which submit() relies on.
    QPointer<livereport::ReportSheet> sheet;

    // Gives a bool because QVERIFY returns from the function it stands in without a value; the
    // test itself verifies the result.
    bool start() {
        if (!rig.start(QStringLiteral("bob"))) {
            return false;
        }
        // The clicks and the visible-region check need shown, laid-out widgets, so this comes
        // before the sheet opens.
        window.resize(420, 800);
        window.show();
        drainEvents();
        return true;
    }
    // Gives null when no bottom sheet came up or it holds no report sheet, so the caller's QVERIFY
    // stops the test before anything is clicked. The room is alice's for a viewer's report too.
    livereport::ReportSheet* open(bool reportRoom, const QString& name, qint64 target) {
        showing = std::make_unique<TaskProbe<bool>>(
            showLiveReportSheet(&window, reportRoom, liverig::kAliceRoom, name, target));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<livereport::ReportSheet*>() : nullptr;
        return sheet;
    }
    void pick(const QString& reason) { QTest::mouseClick(sheet->chip(reason), Qt::LeftButton); }
    // Clicks "提交举报" and waits for the answer.
    bool submit() {
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        // Ends on an accepted report, a deleted sheet or a refusal, which leaves the sheet open
        // but no longer busy. The null test must come before busy(). True therefore does not mean
        // the report was accepted; callers look at `showing` or reports() for that.
        return rig.settle([&] { return showing->isDone() || !sheet || !sheet->busy(); });
    }
    int reportRequests() { return rig.requests(kRpsReport); }
    const std::vector<localsvc::LiveDesk::Report>& reports() { return rig.desk().reports(); }
    // Collects the checked chips instead of stopping at the first, so two reasons chosen at once
    // would show up in a comparison.
    QStringList checkedChips() const {
        QStringList checked;
        for (QPushButton* chip : sheet->chips()) {
            if (chip->isChecked()) {
                checked.append(chip->text());
            }
        }
        return checked;
    }
};

QString rpsRepeat(const QString& unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

} // namespace

// A slot with a _data partner runs once for each row, and builds its world or sheet anew, so no
// report, chip or note carries over between rows.
class LiveReportSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void submissionSends_data();
    void submissionSends();
    void withoutReasonOrWhileSendingNothingGoes();
    void refusalKeepsTheChoices_data();
    void refusalKeepsTheChoices();
    void closingReportsNothing();
    void noteHeldTo200Clusters_data();
    void noteHeldTo200Clusters();
};

// An empty `content` means the report carries no note at all, which is different from carrying an
// empty string. The column names and types must match the QFETCH lines below.
void LiveReportSheetTest::submissionSends_data() {
    QTest::addColumn<bool>("reportRoom");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("target");
    QTest::addColumn<QString>("note");
    QTest::addColumn<std::optional<QString>>("content");
    QTest::addColumn<QString>("title");
    QTest::newRow("the host's card: the room, a blank note")
        << true << QStringLiteral("alice") << liverig::kAlice << QStringLiteral("  \n  ")
        << std::optional<QString>() << QStringLiteral("举报直播间");
    QTest::newRow("a viewer, the note trimmed")
        << false << QStringLiteral("carol") << liverig::kCarol << QStringLiteral(" 刷屏 ")
        << std::optional<QString>(QStringLiteral("刷屏")) << QStringLiteral("举报 carol");
    QTest::newRow("no note") << false << QStringLiteral("carol") << liverig::kCarol << QString()
                             << std::optional<QString>() << QStringLiteral("举报 carol");
    // Trimming takes the first line break and the final space and line break, but leaves the break
    // between the two lines.
    QTest::newRow("lines kept inside")
        << false << QStringLiteral("carol") << liverig::kCarol << QStringLiteral("\n第一行\n第二行 \n")
        << std::optional<QString>(QStringLiteral("第一行\n第二行")) << QStringLiteral("举报 carol");
}

void LiveReportSheetTest::submissionSends() {
    QFETCH(bool, reportRoom);
    QFETCH(QString, name);
    QFETCH(qint64, target);
    QFETCH(QString, note);
    QFETCH(std::optional<QString>, content);
    QFETCH(QString, title);
    RpsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open(reportRoom, name, target));
    // Compares the unshortened text, so the result does not depend on how much of the title fits.
    // The cast is unchecked and needs the title label to be an ElidedLabel.
    QCOMPARE(static_cast<ElidedLabel*>(world.sheet->titleLabel())->fullText(), title);
    QCOMPARE(world.sheet->chips().size(), 7);
    QCOMPARE(world.sheet->chips().first()->text(), QStringLiteral("色情低俗"));
    QCOMPARE(world.sheet->chips().last()->text(), QStringLiteral("其他"));
    QCOMPARE(world.sheet->note()->placeholderText(), QStringLiteral("补充说明（选填）"));

    world.pick(QStringLiteral("诈骗广告"));
    world.sheet->note()->setPlainText(note);
    QVERIFY(world.submit());
    // submit() is also true after a refusal, so the task must be seen to have finished before its
    // value is read.
    QVERIFY(world.showing->isDone());
    QCOMPARE(world.showing->value(), true);
    QCOMPARE(BottomSheet::showingOver(&world.window), nullptr);
    // Also guards front() below, which must not be called on an empty vector.
    QCOMPARE(world.reports().size(), std::size_t(1));
    const localsvc::LiveDesk::Report& sent = world.reports().front();
    QCOMPARE(sent.reporterId, liverig::kBob);
    QCOMPARE(sent.roomId, liverig::kAliceRoom);
    QCOMPARE(sent.targetPlayerId, target);
    QCOMPARE(sent.reason, QStringLiteral("诈骗广告"));
    QCOMPARE(sent.content, content);
}

void LiveReportSheetTest::withoutReasonOrWhileSendingNothingGoes() {
    RpsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open(false, QStringLiteral("carol"), liverig::kCarol));
    QVERIFY(!world.sheet->submitButton()->isEnabled());
    QTest::mouseClick(world.sheet->submitButton(), Qt::LeftButton);
    // A disabled button swallows the click, so submit() is called directly as well to show that
    // the sheet itself refuses to send without a reason.
    world.sheet->submit();
    // Gives a request sent by mistake time to be counted before zero is expected.
    world.rig.pass(500);
    QCOMPARE(world.reportRequests(), 0);
    QVERIFY(!world.showing->isDone());

    // One reason at a time; tapping the chosen one keeps it.
    world.pick(QStringLiteral("辱骂攻击"));
    world.pick(QStringLiteral("其他"));
    world.pick(QStringLiteral("其他"));
    QCOMPARE(world.checkedChips(), QStringList{QStringLiteral("其他")});
    QVERIFY(world.sheet->submitButton()->isEnabled());

    // While the report is on its way the button shows a spinner and takes no second press.
    QTest::mouseClick(world.sheet->submitButton(), Qt::LeftButton);
    // Read before settle() lets the answer in, while the report is still on its way.
    QVERIFY(world.sheet->busy());
    QVERIFY(!world.sheet->submitButton()->isEnabled());
    QVERIFY(world.sheet->submitButton()->text().isEmpty());
    QVERIFY(world.sheet->spinner()->isVisibleTo(world.sheet));
    // Goes past the disabled button; the count of one request below shows that this call sent
    // nothing.
    world.sheet->submit();
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    QCOMPARE(world.showing->value(), true);
    QCOMPARE(world.reportRequests(), 1);
    QCOMPARE(world.reports().size(), std::size_t(1));
}

void LiveReportSheetTest::refusalKeepsTheChoices_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // With no message from the service the sheet falls back to its own text; otherwise the
    // service's words are shown unchanged.
    QTest::newRow("without a message") << QString() << QStringLiteral("举报失败");
    QTest::newRow("the service's message")
        << QStringLiteral("今日举报次数已达上限") << QStringLiteral("今日举报次数已达上限");
}

void LiveReportSheetTest::refusalKeepsTheChoices() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    RpsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open(false, QStringLiteral("carol"), liverig::kCarol));
    QVERIFY(!world.sheet->errorLabel()->isVisibleTo(world.sheet));
    // Armed for one request, so the retry at the end gets through with no further change to the
    // knobs.
    world.rig.knobs().refuse(world.rig.route(kRpsReport), message, 1);
    world.pick(QStringLiteral("诈骗广告"));
    world.sheet->note()->setPlainText(QStringLiteral("刷屏"));
    QVERIFY(world.submit());

    QVERIFY(!world.showing->isDone());
    QVERIFY(world.sheet->errorLabel()->isVisibleTo(world.sheet));
    QCOMPARE(world.sheet->errorLabel()->text(), shown);
    // Asks for a strong red channel, above 200 of 255, so the exact shade may change.
    QCOMPARE(world.sheet->errorLabel()->palette().color(QPalette::WindowText).red() > 200, true);
    QCOMPARE(world.checkedChips(), QStringList{QStringLiteral("诈骗广告")});
    QCOMPARE(world.sheet->note()->toPlainText(), QStringLiteral("刷屏"));
    QVERIFY(world.sheet->submitButton()->isEnabled());
    QCOMPARE(world.sheet->submitButton()->text(), QStringLiteral("提交举报"));
    QVERIFY(world.reports().empty());
    // The sheet grew to the wrapped chips: none is cut or under the note.
    for (QPushButton* chip : world.sheet->chips()) {
        // bottom() is top + height - 1: a chip at y 100 that is 32 high ends at 131 and passes
        // with the note at 132. A clipped chip fails the second test, because its visible region
        // is smaller than its rect.
        const QRect at(chip->mapTo(world.sheet.data(), QPoint(0, 0)), chip->size());
        QVERIFY2(at.bottom() < world.sheet->note()->y() &&
                     chip->visibleRegion().boundingRect() == chip->rect(),
                 qPrintable(chip->text()));
    }
    if (message.isEmpty()) {
        saveTestScreenshot(world.window.grab(), QStringLiteral("live_report_sheet_error"));
    }

    // The next try clears the error and goes through.
    QTest::mouseClick(world.sheet->submitButton(), Qt::LeftButton);
    // Checked before waiting: the old error must go at the press, not when the answer arrives.
    QVERIFY(!world.sheet->errorLabel()->isVisibleTo(world.sheet));
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    QCOMPARE(world.showing->value(), true);
    QCOMPARE(world.reports().size(), std::size_t(1));
}

void LiveReportSheetTest::closingReportsNothing() {
    RpsWorld world;
    QVERIFY(world.start());
    QVERIFY(world.open(false, QStringLiteral("carol"), liverig::kCarol));
    // With a reason chosen the report could be sent, so it is the closing that keeps it from
    // going.
    world.pick(QStringLiteral("其他"));
    BottomSheet::showingOver(&world.window)->finish(std::nullopt);
    QVERIFY(world.rig.settle([&] { return world.showing->isDone(); }));
    QCOMPARE(world.showing->value(), false);
    world.rig.pass(500);
    QCOMPARE(world.reportRequests(), 0);
}

void LiveReportSheetTest::noteHeldTo200Clusters_data() {
    const QString full199 = rpsRepeat(QStringLiteral("字"), 199);
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("counter");
    QTest::newRow("the 200th fits") << full199 << QStringLiteral("好") << full199 + QStringLiteral("好")
                                    << QStringLiteral("200/200");
    // 199 + 2 would be 201, and the paste is not cut down to the one character that would fit.
    QTest::newRow("a paste past 200 is refused whole")
        << full199 << QStringLiteral("好好") << full199 << QStringLiteral("199/200");
    // Three emoji of two UTF-16 units each and two joiners make 8 units, so the text has 207 units
    // but 200 clusters.
    const QString family = QStringLiteral("👨‍👩‍👧");
    QTest::newRow("a cluster of many units counts once")
        << full199 << family << full199 + family << QStringLiteral("200/200");
    // All 900 marks join the "a" into a single cluster, so a count of clusters alone would let
    // them in.
    QTest::newRow("endless stacked marks are refused")
        << QStringLiteral("a") << rpsRepeat(QString(QChar(0x0301)), 900) << QStringLiteral("a")
        << QStringLiteral("1/200");
}

void LiveReportSheetTest::noteHeldTo200Clusters() {
    QFETCH(QString, before);
    QFETCH(QString, insert);
    QFETCH(QString, after);
    QFETCH(QString, counter);
    livereport::ReportSheet sheet(liverig::kAliceRoom, liverig::kCarol, QStringLiteral("举报 carol"));
    livereport::NoteField* note = sheet.note();
    note->setPlainText(before);
    // setPlainText() leaves the cursor at the start, where the insert would go in front of the
    // text and the marks would not join the "a".
    note->moveCursor(QTextCursor::End);
    note->insertPlainText(insert);
    QCOMPARE(note->toPlainText(), after);
    QCOMPARE(sheet.counter()->text(), counter);
    // Typing on at the end still works after a refusal.
    if (after == before &&
        LiveChatLengthFormatter::graphemeCount(before) < livereport::NoteField::limits.maxGraphemes) {
        // Reached by the two refused rows, which both have room left: 199 becomes 200 and 1
        // becomes 2.
        QTest::keyClicks(note, QStringLiteral("x"));
        QCOMPARE(note->toPlainText(), before + QStringLiteral("x"));
    }
}

PELORA_TEST_MAIN(LiveReportSheetTest)
#include "live_report_sheet_test.moc"

// A question over the window: cancel answers false, confirm true, and a click beside the card, Escape or the
// window closing answer nothing. Texts are shown as given, never as markup.

#include "main/test_registry.h"
#include "support/run_task.h"
#include "theme/app_theme.h"
#include "widgets/confirm_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

// Asks questions through ConfirmDialog::ask over a plain shown window and reads each result
// through a TaskProbe built on the returned task. A question ends by simulated input on the
// dialog, by a direct finish, or by the window being destroyed, and the probe must then be done
// without waiting. The answers test takes its actions and expected results from answers_data. The
// result is an optional bool, so an empty one stays distinct from the false that cancel gives.
class ConfirmDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void textsArePlainAndColoursFollowTheKind();
    void closingTheWindowAnswersNothing();
};

namespace {

// The body carries tags, quotes and wide brackets, so a label that read it as rich text would lose
// the tags from view.
ConfirmDialogTexts sample(bool destructive = false) {
    return {QStringLiteral("Remove from group"),
            QStringLiteral("Remove \"<b>Ann</b> 「x」\" from this group?"), QStringLiteral("Cancel"),
            QStringLiteral("Remove"), destructive};
}

} // namespace

void ConfirmDialogTest::answers_data() {
    QTest::addColumn<std::function<void(ConfirmDialog*)>>("act");
    QTest::addColumn<std::optional<bool>>("expected");
    QTest::newRow("confirm") << std::function<void(ConfirmDialog*)>([](ConfirmDialog* d) {
        QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    }) << std::optional<bool>(true);
    QTest::newRow("cancel") << std::function<void(ConfirmDialog*)>([](ConfirmDialog* d) {
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    }) << std::optional<bool>(false);
    QTest::newRow("click outside") << std::function<void(ConfirmDialog*)>([](ConfirmDialog* d) {
        QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    }) << std::optional<bool>();
    // The expected true comes from the confirm click that answers adds afterwards; this click by
    // itself must leave the question open.
    QTest::newRow("click on the card's padding") << std::function<void(ConfirmDialog*)>([](ConfirmDialog* d) {
        // The event goes to the dialog, not to the card, 5 px inside the card's corner, so only
        // the position tells it from a click outside.
        QTest::mouseClick(d, Qt::LeftButton, {}, d->card()->geometry().topLeft() + QPoint(5, 5));
    }) << std::optional<bool>(true);
    QTest::newRow("escape") << std::function<void(ConfirmDialog*)>([](ConfirmDialog* d) {
        QTest::keyClick(d, Qt::Key_Escape);
    }) << std::optional<bool>();
}

void ConfirmDialogTest::answers() {
    QFETCH(std::function<void(ConfirmDialog*)>, act);
    QFETCH(std::optional<bool>, expected);
    QWidget window;
    window.resize(800, 600);
    window.show();
    TaskProbe<std::optional<bool>> probe(ConfirmDialog::ask(&window, sample()));
    // Nothing runs the event loop in between, so the dialog has to be up by the time the probe
    // exists.
    ConfirmDialog* dialog = ConfirmDialog::showingOver(&window);
    QVERIFY(dialog);
    QCOMPARE(dialog->geometry(), window.rect());
    QVERIFY(!probe.isDone());
    act(dialog);
    if (QByteArray(QTest::currentDataTag()) == "click on the card's padding") {
        // A click on the card itself is no dismissal: the question stays until a button answers.
        QVERIFY(!probe.isDone());
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    }
    // No wait here either: the answer must be in when the simulated click or key press returns.
    QVERIFY(probe.isDone());
    QCOMPARE(probe.value(), expected);
    QVERIFY(!ConfirmDialog::showingOver(&window));
}

void ConfirmDialogTest::textsArePlainAndColoursFollowTheKind() {
    QWidget window;
    window.resize(800, 600);
    window.show();
    const ColorScheme& scheme = AppTheme::current().scheme;
    for (const bool destructive : {true, false}) {
        TaskProbe<std::optional<bool>> probe(ConfirmDialog::ask(&window, sample(destructive)));
        ConfirmDialog* dialog = ConfirmDialog::showingOver(&window);
        QVERIFY(dialog);
        QCOMPARE(dialog->bodyLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(dialog->bodyLabel()->text(), sample().body);
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
        const QImage shot = dialog->confirmButton()->grab().toImage();
        const QColor fill = shot.pixelColor(shot.width() / 2, 3);
        // Comparing rgb() keeps to 8 bits a channel and ignores alpha, where comparing the QColor
        // objects would also compare how they are stored.
        QCOMPARE(fill.rgb(), (destructive ? scheme.error : scheme.primary).rgb());
        // Ends this question so that the next round can ask again over the same window.
        dialog->finish(std::nullopt);
        QVERIFY(probe.isDone());
    }
}

void ConfirmDialogTest::closingTheWindowAnswersNothing() {
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
    TaskProbe<std::optional<bool>> probe(ConfirmDialog::ask(window.get(), sample()));
    // Destroys the window with the question still open; the probe is a separate local, so its
    // result can be read afterwards.
    window.reset();
    QVERIFY(probe.isDone());
    QCOMPARE(probe.value(), std::optional<bool>());
}

PELORA_TEST_MAIN(ConfirmDialogTest)
#include "confirm_dialog_test.moc"

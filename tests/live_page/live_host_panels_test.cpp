// The host's prepare panel over a host page in preview (title prefill and length, blank titles, the start
// with its spinner, a refused start), the end-of-live summary, and the beauty sheet (switch, sliders that
// apply when let go, reopening from the last applied set, the start carrying it).

#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_host_panels.h"
#include "support/shared_metatypes.h"
#include "support/test_screenshot.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using roomscreen::ScreenRig;

// Works the host's widgets with real mouse, key and input calls, then checks what they show, what
// they signal and what the rig's session was asked. The panel tests begin in hostPanelsOpen, which
// brings a ScreenRig to preview and lays a panel over its page; the room controller from that rig
// then carries a start on to living. The summary test and two of the beauty tests need no rig:
// they build the widget alone and read its getters, its signals or the sets given to its callback.
// hostPanelsDrag moves sliders in steps, so a test can look at the state before the button is
// released.
Q_DECLARE_METATYPE(std::optional<LiveSessionSummary>)

namespace {

// The panel laid over a host page's preview, as the page shows it.
HostPreparePanel* hostPanelsOpen(ScreenRig& rig, const QString& roomTitle) {
    // QVERIFY expands to a plain return, which a function returning a pointer cannot use. Failures
    // come back as null instead, and each caller checks the panel with QVERIFY before touching it.
    if (!rig.start(QStringLiteral("alice"))) {
        return nullptr;
    }
    // The title is set before the page opens, so the room the page loads already has it. The panel
    // is built last and fills its field from that room.
    rig.session.desk().room(liverig::kAliceRoom)->title = roomTitle;
    LiveRoomScreen* page = rig.open(std::nullopt);
    // The panel is made only once the page is in preview, the phase that the refused and blank
    // starts later expect to find unchanged.
    if (!rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); })) {
        return nullptr;
    }
    // The page is the panel's parent and deletes it with itself, so tests need not free it.
    // Deleting it earlier is also allowed, because a QObject takes itself off its parent's child
    // list.
    auto* panel = new HostPreparePanel(rig.room(), page);
    panel->setGeometry(page->rect());
    panel->show();
    // Pending show and layout events run here, so the geometry is settled before a test clicks at
    // widget coordinates.
    drainEvents();
    return panel;
}

// isVisibleTo the window asks whether the widget would show if its window did. It turns false when
// the widget or a parent below the window is hidden, and does not depend on the window being on
// screen. Null counts as not shown.
bool hostPanelsShown(const QWidget* widget) {
    return widget && widget->isVisibleTo(widget->window());
}

// The centre of a slider's handle.
QPoint hostPanelsHandle(QSlider* slider) {
    // The slider's own option filler is protected, so the option is built from public getters. The
    // style places the handle by these values; if one is left out, the returned point can miss the
    // handle.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    // False matches a horizontal slider in a left-to-right layout without inverted appearance,
    // where the minimum lies at the left.
    option.upsideDown = false;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Drags a slider's handle to where `value` sits, reporting the shown positions on the way.
void hostPanelsDrag(QSlider* slider, int value, const std::function<void()>& midway) {
    // The handle's place is read before the press; the later points are offsets from it, so the
    // pointer keeps the same grip on the handle throughout.
    const QPoint from = hostPanelsHandle(slider);
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    // This option carries no positions because only the widths of the groove and the handle are
    // taken from it.
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The handle's travel is the groove less the handle's own width. With a range of 0 to 100, a
    // groove of 300 and a handle of 20, the span is 280: value 40 sits at 112 and 73 at 204, so
    // the shift is 92 pixels. A lower target gives a negative shift and a drag to the left.
    const int span = groove.width() - handle.width();
    const int shift =
        QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span) -
        QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(), span);
    // Pressing on the handle itself starts a drag; a press on the groove would page or jump
    // instead.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    const QPoint halfway = from + QPoint(shift / 2, 0);
    // A move has no changed button but lists the left one as held. sendEvent delivers it
    // synchronously, so the slider has dealt with it by the time midway runs.
    QMouseEvent half(QEvent::MouseMove, halfway, slider->mapToGlobal(halfway), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &half);
    midway();
    const QPoint to = from + QPoint(shift, 0);
    QMouseEvent end(QEvent::MouseMove, to, slider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &end);
    // The second call comes at the target but still before the release, so a caller can check that
    // arriving there is not yet a change.
    midway();
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
}

// Answers null both when no bottom sheet lies over the page's window and when the one showing
// holds no BeautySheet, so it serves to check opening as well as closing.
BeautySheet* hostPanelsBeautyShowing(QWidget* page) {
    BottomSheet* sheet = BottomSheet::showingOver(page->window());
    return sheet ? sheet->findChild<BeautySheet*>() : nullptr;
}

} // namespace

// QTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows for
// the slot named without that ending. Because the class is declared in a .cpp file, its
// meta-object code comes from the .moc include at the end; without that include the test does not
// link.
class LiveHostPanelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titleStartsFromTheRoom_data();
    void titleStartsFromTheRoom();
    void titleLengthRefusesWhole_data();
    void titleLengthRefusesWhole();
    void blankTitleStartsNothing_data();
    void blankTitleStartsNothing();
    void startShowsSpinnerAndRecoversFromRefusal();
    void panelGoneWhileStartingTellsNobody();
    void actionsReachTheirSignals();
    void summaryShowsTheNumbers_data();
    void summaryShowsTheNumbers();
    void beautyDragAppliesOnceOnRelease();
    void beautyOffHoldsSlidersAndSwitchAppliesAtOnce();
    void beautySheetReopensFromLastAppliedAndStartCarriesIt();
};

void LiveHostPanelsTest::titleStartsFromTheRoom_data() {
    QTest::addColumn<QString>("roomTitle");
    QTest::newRow("titled room") << QStringLiteral("周五夜聊");
    // A null QString compares equal to the empty text a line edit returns, so one comparison
    // serves both rows.
    QTest::newRow("untitled room") << QString();
}

// A host whose room has a title finds it in the field; without one the hint shows.
void LiveHostPanelsTest::titleStartsFromTheRoom() {
    QFETCH(QString, roomTitle);
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, roomTitle);
    QVERIFY(panel);
    QCOMPARE(panel->titleField()->text(), roomTitle);
    // The placeholder is set in both rows; a line edit draws it only while its text is empty.
    QCOMPARE(panel->titleField()->placeholderText(), QStringLiteral("给直播起个标题吧"));
    QCOMPARE(panel->startButton()->text(), QStringLiteral("开始直播"));
    // The screenshot has one fixed name, so only the titled row saves it.
    if (!roomTitle.isEmpty()) {
        saveTestScreenshot(rig.page()->grab(), QStringLiteral("host_prepare_panel"));
    }
    // A later change of the room leaves what the field shows alone.
    panel->titleField()->selectAll();
    // The text is selected at this point, so insert replaces the old title in a single edit.
    panel->titleField()->insert(QStringLiteral("新标题"));
    // The signal is raised although the room still has its old title. In the titled row, a panel
    // that refilled its field on every change would put that title back and fail the next
    // comparison.
    Q_EMIT rig.room()->changed();
    QCOMPARE(panel->titleField()->text(), QStringLiteral("新标题"));
}

void LiveHostPanelsTest::titleLengthRefusesWhole_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    const QString a63(63, QLatin1Char('a'));
    const QString a64(64, QLatin1Char('a'));
    const QString smile = QStringLiteral("😀");
    // Ends up as 64 clusters in 128 UTF-16 units, so a limit counted in units would stop it
    // halfway.
    QString smiles64;
    for (int i = 0; i < 64; ++i) {
        smiles64 += smile;
    }
    QTest::newRow("64th character taken") << a63 << QStringLiteral("b") << a63 + QLatin1Char('b');
    QTest::newRow("65th character refused") << a64 << QStringLiteral("b") << a64;
    // The result is 65 UTF-16 units but 64 clusters, so it is taken.
    QTest::newRow("surrogate pair as 64th") << a63 << smile << a63 + smile;
    QTest::newRow("surrogate pair as 65th refused whole") << a64 << smile << a64;
    // left(126) cuts after 63 emoji of two units each, never inside a pair; the typed one is the
    // 64th.
    QTest::newRow("64 emoji of two units each") << smiles64.left(126) << smile << smiles64;
    // One of the three letters would still fit, yet none is kept: 63 + 3 = 66 is over, and the
    // edit is refused as a whole rather than cut to length.
    QTest::newRow("paste past the limit refused whole") << a63 << QStringLiteral("xyz") << a63;
}

// The title takes at most 64 grapheme clusters; an edit past them leaves the field as it was.
void LiveHostPanelsTest::titleLengthRefusesWhole() {
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    ScreenRig rig;
    // The starting text arrives as the room's title, so the rows with 64 characters also check
    // that a title at the limit is prefilled uncut.
    HostPreparePanel* panel = hostPanelsOpen(rig, before);
    QVERIFY(panel);
    QCOMPARE(panel->titleField()->text(), before);
    // Moves the cursor to the end without marking anything. With a selection, insert would replace
    // text and the length would no longer be the one the row describes.
    panel->titleField()->end(false);
    panel->titleField()->insert(typed);
    QCOMPARE(panel->titleField()->text(), after);
}

void LiveHostPanelsTest::blankTitleStartsNothing_data() {
    QTest::addColumn<QString>("title");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces only") << QStringLiteral("   ");
}

// An empty or blank title asks for one and sends no start.
void LiveHostPanelsTest::blankTitleStartsNothing() {
    QFETCH(QString, title);
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, QString());
    QVERIFY(panel);
    // With the empty row this sends no keys, which leaves an untouched field.
    QTest::keyClicks(panel->titleField(), title);
    QSignalSpy toasts(panel, &HostPreparePanel::toastRequested);
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    // The count is read straight after the click, without settling: asking for a title must happen
    // within the tap and not wait for a reply.
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.first().first().toString(), QStringLiteral("请填写直播标题"));
    QVERIFY(!panel->isStarting());
    // Time is let pass so that a request sent late would still be counted; a zero read right after
    // the tap would prove little.
    rig.pass(1'000);
    QCOMPARE(rig.session.requests(QStringLiteral("/live/start")), 0);
    QVERIFY(rig.phaseIs(LiveRoomPhase::preview));
}

// While the start runs the button shows a spinner and takes no tap; a refusal toasts the service's words
// and the button works again; the next tap goes live with the trimmed title.
void LiveHostPanelsTest::startShowsSpinnerAndRecoversFromRefusal() {
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, QString());
    QVERIFY(panel);
    // Blanks on both sides; the title read at the end of the test shows them gone, while the
    // characters between them stay.
    panel->titleField()->insert(QStringLiteral("  周五夜聊 "));
    const QString refusal = QStringLiteral("开播失败，请稍后再试");
    // The final 1 limits the refusal to one request, so the second tap can succeed on the same
    // route.
    rig.session.knobs().refuse(rig.session.route(QStringLiteral("/live/start")), refusal, 1);
    QSignalSpy toasts(panel, &HostPreparePanel::toastRequested);
    // The spinner already exists, hidden, before any start, so this one pointer serves for the
    // whole test.
    auto* spinner = panel->startButton()->findChild<ProgressRing*>();
    QVERIFY(spinner);
    QVERIFY(!hostPanelsShown(spinner));

    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(panel->isStarting());
    QVERIFY(hostPanelsShown(spinner));
    QVERIFY(panel->startButton()->text().isEmpty());
    // Taps meanwhile start nothing more.
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    // Calling start directly goes past the button. The guard against a second start therefore has
    // to sit in start itself and not only in the button's state.
    panel->start();
    QVERIFY(rig.settle([&] { return !panel->isStarting(); }));
    // Three attempts were made, two clicks and one direct call, and a single request went out.
    QCOMPARE(rig.session.requests(QStringLiteral("/live/start")), 1);
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.first().first().toString(), refusal);
    QVERIFY(rig.phaseIs(LiveRoomPhase::preview));
    QCOMPARE(panel->startButton()->text(), QStringLiteral("开始直播"));
    QVERIFY(panel->startButton()->isEnabled());
    QVERIFY(!hostPanelsShown(spinner));

    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return !panel->isStarting(); }));
    QVERIFY(rig.phaseIs(LiveRoomPhase::living));
    QCOMPARE(toasts.size(), 1);
    // Both counts run over the whole test: one refused request and one accepted, and still just
    // the toast from the refusal, since success raises none.
    QCOMPARE(rig.session.requests(QStringLiteral("/live/start")), 2);
    QCOMPARE(rig.room()->detail()->title, QStringLiteral("周五夜聊"));
}

// A panel removed while its start runs (the page moved on) is not touched when the start ends; the room
// still goes live.
void LiveHostPanelsTest::panelGoneWhileStartingTellsNobody() {
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, QStringLiteral("周五夜聊"));
    QVERIFY(panel);
    // The spy outlives the panel. Qt drops its connection when the sender is destroyed, and the
    // recorded list stays readable.
    QSignalSpy toasts(panel, &HostPreparePanel::toastRequested);
    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(panel->isStarting());
    delete panel;
    // The start is carried by the room controller, so it reaches living although the widget that
    // asked for it is gone.
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); }));
    // Anything still waiting on the start gets time to run here, where use of the deleted panel
    // would show.
    rig.pass(1'000);
    QCOMPARE(toasts.size(), 0);
    QCOMPARE(rig.session.requests(QStringLiteral("/live/start")), 1);
}

// Close, the three actions (by their buttons and by their labels) each raise their own request.
void LiveHostPanelsTest::actionsReachTheirSignals() {
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, QString());
    QVERIFY(panel);
    QSignalSpy closes(panel, &HostPreparePanel::closeRequested);
    QSignalSpy beauty(panel, &HostPreparePanel::beautyRequested);
    QSignalSpy av(panel, &HostPreparePanel::avSettingsRequested);
    QSignalSpy admins(panel, &HostPreparePanel::roomAdminsRequested);
    // The order is part of what is checked: the label comparisons below tie each index to its
    // action.
    const QList<PrepareAction*> actions = panel->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->label()->text(), QStringLiteral("美颜"));
    QCOMPARE(actions[1]->label()->text(), QStringLiteral("设备与画质"));
    QCOMPARE(actions[2]->label()->text(), QStringLiteral("房管"));
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    for (PrepareAction* action : actions) {
        QTest::mouseClick(action->button(), Qt::LeftButton);
        // The click is sent to the action widget at the label's centre. geometry is in the
        // coordinates of the label's parent, so the point is right only while the label is a
        // direct child of the action.
        QTest::mouseClick(action, Qt::LeftButton, Qt::NoModifier, action->label()->geometry().center());
    }
    QCOMPARE(closes.size(), 1);
    // Two clicks per action must give exactly two signals; the exact count also catches a click
    // that fires twice or reaches a neighbour.
    QCOMPARE(beauty.size(), 2);
    QCOMPARE(av.size(), 2);
    QCOMPARE(admins.size(), 2);
}

void LiveHostPanelsTest::summaryShowsTheNumbers_data() {
    QTest::addColumn<std::optional<LiveSessionSummary>>("summary");
    QTest::addColumn<std::optional<QString>>("endMessage");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("values");

    // Each value exercises a format: 3725 seconds are 1 hour, 2 minutes and 5 seconds; 12000 is
    // 1.2 times ten thousand; 123456 is 12.3456 times ten thousand and shows one decimal; 1250
    // cents are 12.50.
    LiveSessionSummary full;
    full.durationSeconds = 3725;
    full.peakOnline = 86;
    full.likeCount = 12000;
    full.newFans = 7;
    full.giftCount = 123456;
    full.earnAmount = LiveMoney::fromCents(1250);
    QTest::newRow("full summary") << std::optional(full) << std::optional(QStringLiteral("周五夜聊"))
                                  << QStringLiteral("周五夜聊")
                                  << QStringList{QStringLiteral("1:02:05"), QStringLiteral("86"),
                                                 QStringLiteral("1.2万"),   QStringLiteral("7"),
                                                 QStringLiteral("12.3万"),  QStringLiteral("12.50")};
    // A default summary is present but zero, and still gets its six cells. That differs from an
    // absent summary, which gets none. Without an end message the title falls back to the standard
    // one.
    LiveSessionSummary zero;
    QTest::newRow("all zero, no title")
        << std::optional(zero) << std::optional<QString>() << QStringLiteral("直播已结束")
        << QStringList{QStringLiteral("00:00"), QStringLiteral("0"), QStringLiteral("0"),
                       QStringLiteral("0"),     QStringLiteral("0"), QStringLiteral("0.00")};
    QTest::newRow("stop without numbers")
        << std::optional<LiveSessionSummary>() << std::optional(QStringLiteral("直播已结束：房间被关闭"))
        << QStringLiteral("直播已结束：房间被关闭") << QStringList{};
}

// The six cells in order through the shared formats; a stop without numbers shows only the title and "完成".
void LiveHostPanelsTest::summaryShowsTheNumbers() {
    QFETCH(std::optional<LiveSessionSummary>, summary);
    QFETCH(std::optional<QString>, endMessage);
    QFETCH(QString, title);
    QFETCH(QStringList, values);

    HostSummary view;
    view.resize(roomscreen::kPageWidth, roomscreen::kPageHeight);
    view.setSummary(summary, endMessage);
    view.show();
    drainEvents();
    QCOMPARE(view.title(), title);
    const QStringList labels{QStringLiteral("直播时长"), QStringLiteral("观看峰值"),
                             QStringLiteral("获得点赞"), QStringLiteral("新增粉丝"),
                             QStringLiteral("礼物数"),   QStringLiteral("本场收益")};
    const QList<std::pair<QString, QString>> cells = view.cells();
    // This comparison also protects the loop, because it ends the test on a mismatch before values
    // or labels are read out of range. Without numbers both sizes are zero and the loop does not
    // run.
    QCOMPARE(cells.size(), values.size());
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QCOMPARE(cells[i].first, values[i]);
        QCOMPARE(cells[i].second, labels[i]);
    }
    // When the row has no values, a visible label may hold nothing but the title; in the other
    // rows the second half of the condition lets the cell labels through. The message names the
    // stray text.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (hostPanelsShown(label)) {
            QVERIFY2(label->text() == title || !values.isEmpty(), qPrintable(label->text()));
        }
    }
    QVERIFY(hostPanelsShown(view.doneButton()));
    QCOMPARE(view.doneButton()->text(), QStringLiteral("完成"));
    // Only the full row has both a summary and a message, so the picture is saved once.
    if (summary && endMessage) {
        saveTestScreenshot(view.grab(), QStringLiteral("host_summary"));
    }
    QSignalSpy done(&view, &HostSummary::done);
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    QCOMPARE(done.size(), 1);
}

// A drag shows every position at once and hands the set over once, when it is let go.
void LiveHostPanelsTest::beautyDragAppliesOnceOnRelease() {
    // The callback keeps a copy of each set it is given, so both the number of applies and their
    // contents can be checked.
    QList<LiveBeautyParams> applied;
    BeautySheet sheet(LiveBeautyParams{}, [&](const LiveBeautyParams& p) { applied.append(p); });
    sheet.resize(roomscreen::kPageWidth, 300);
    sheet.show();
    drainEvents();
    QSlider* whiten = sheet.sliders().at(1);
    QCOMPARE(whiten->value(), 40);
    QCOMPARE(sheet.shownValue(1), QStringLiteral("40"));

    QStringList midway;
    hostPanelsDrag(whiten, 73, [&] {
        midway.append(sheet.shownValue(1));
        // Inside the lambda, QVERIFY returns only from the lambda: the failure is recorded, but
        // the drag goes on to its release.
        QVERIFY(applied.isEmpty());
    });
    QCOMPARE(midway.size(), 2);
    // The first reading must lie strictly between the ends, which shows that the number follows
    // the handle during the drag rather than jumping at the end.
    QVERIFY(midway[0] != QStringLiteral("40") && midway[0] != QStringLiteral("73"));
    QCOMPARE(midway[1], QStringLiteral("73"));
    QCOMPARE(applied.size(), 1);
    LiveBeautyParams expected;
    // The other fields keep their defaults, so the comparison also catches a drag that changes a
    // second value.
    expected.whiten = 73;
    QVERIFY(applied.first() == expected);
    QCOMPARE(sheet.params().whiten, 73);
    QCOMPARE(sheet.shownValue(1), QStringLiteral("73"));

    // A key step is a whole change of its own.
    whiten->setFocus();
    // One key step takes 73 to 74 and applies without any mouse release.
    QTest::keyClick(whiten, Qt::Key_Right);
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied.last().whiten, 74);
}

// Switched off, the sliders show their values and do not move; the switch applies at once.
void LiveHostPanelsTest::beautyOffHoldsSlidersAndSwitchAppliesAtOnce() {
    LiveBeautyParams off;
    // Four different levels, so that two sliders wired the wrong way round would show. The sliders
    // run in the order smooth, whiten, rosy, sharpen.
    off.enabled = false;
    off.smooth = 12;
    off.whiten = 34;
    off.rosy = 56;
    off.sharpen = 78;
    QList<LiveBeautyParams> applied;
    BeautySheet sheet(off, [&](const LiveBeautyParams& p) { applied.append(p); });
    sheet.resize(roomscreen::kPageWidth, 300);
    sheet.show();
    drainEvents();
    QVERIFY(!sheet.enabledSwitch()->isChecked());
    const QList<int> levels{12, 34, 56, 78};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(sheet.sliders()[i]->value(), levels[i]);
        QCOMPARE(sheet.shownValue(i), QString::number(levels[i]));
        QVERIFY(!sheet.sliders()[i]->isEnabled());
    }
    // Qt does not let a disabled widget act on mouse or key input, so the drag and the key press
    // must leave the value, the set and the callback untouched.
    hostPanelsDrag(sheet.sliders()[0], 90, [] {});
    QTest::keyClick(sheet.sliders()[0], Qt::Key_Right);
    QCOMPARE(sheet.params().smooth, 12);
    QCOMPARE(sheet.sliders()[0]->value(), 12);
    QVERIFY(applied.isEmpty());

    QTest::mouseClick(sheet.enabledSwitch(), Qt::LeftButton, Qt::NoModifier,
                      sheet.enabledSwitch()->rect().center());
    QCOMPARE(applied.size(), 1);
    // The expected set differs from the starting one in the switch alone: turning it on must keep
    // the four levels.
    LiveBeautyParams on = off;
    on.enabled = true;
    QVERIFY(applied.first() == on);
    QVERIFY(sheet.sliders()[0]->isEnabled());

    hostPanelsDrag(sheet.sliders()[3], 20, [] {});
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied.last().sharpen, 20);
}

// The sheet starts from the controller's set, every apply lands there, a reopening starts from the last
// applied set, and the start sends it with the push configuration.
void LiveHostPanelsTest::beautySheetReopensFromLastAppliedAndStartCarriesIt() {
    ScreenRig rig;
    HostPreparePanel* panel = hostPanelsOpen(rig, QStringLiteral("周五夜聊"));
    QVERIFY(panel);
    LiveRoomScreen* page = rig.page();
    // Held by value, so it stays the starting point for comparison while the controller's own set
    // changes.
    const LiveBeautyParams initial = rig.room()->pushConfig().beauty;

    // The task is kept and not awaited, since waiting here would last until the sheet closes, and
    // the test closes it itself further down.
    QCoro::Task<> first = showLiveBeautySheet(page, rig.room());
    drainEvents();
    BeautySheet* sheet = hostPanelsBeautyShowing(page);
    QVERIFY(sheet);
    QVERIFY(sheet->params() == initial);
    saveTestScreenshot(page->window()->grab(), QStringLiteral("host_beauty_sheet"));
    hostPanelsDrag(sheet->sliders()[2], 66, [] {});
    QTest::mouseClick(sheet->enabledSwitch(), Qt::LeftButton, Qt::NoModifier,
                      sheet->enabledSwitch()->rect().center());
    LiveBeautyParams last = initial;
    last.rosy = 66;
    // The click is expected to turn the switch off, so this relies on the initial set being on.
    last.enabled = false;
    QVERIFY(sheet->params() == last);
    // The sheet has its new set at once, but the controller may take it later, so this waits.
    // Closing before then could let the second sheet open from an older set.
    QVERIFY(rig.settle([&] { return rig.room()->pushConfig().beauty == last; }));
    // Finishing without a value closes the sheet. The sheet pointer belongs to that overlay and is
    // not used after this; the second opening looks up its own.
    BottomSheet::showingOver(page->window())->finish(std::nullopt);
    drainEvents();
    QVERIFY(!hostPanelsBeautyShowing(page));

    QCoro::Task<> second = showLiveBeautySheet(page, rig.room());
    drainEvents();
    BeautySheet* again = hostPanelsBeautyShowing(page);
    QVERIFY(again);
    QVERIFY(again->params() == last);
    QVERIFY(!again->sliders()[2]->isEnabled());
    QCOMPARE(again->shownValue(2), QStringLiteral("66"));
    BottomSheet::showingOver(page->window())->finish(std::nullopt);
    drainEvents();

    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); }));
    const QList<liverig::SeenRequest> starts = rig.session.live.seen(QStringLiteral("/live/start"));
    QCOMPARE(starts.size(), 1);
    const QString sent = QString::fromStdString(starts.first().body.value("pushConfigJson", std::string()));
    // The beauty set is compared after a round trip through the encoded configuration, so a field
    // lost in encoding or decoding fails here too.
    QVERIFY(LivePushConfig::decode(sent).beauty == last);
}

PELORA_TEST_MAIN(LiveHostPanelsTest)
#include "live_host_panels_test.moc"

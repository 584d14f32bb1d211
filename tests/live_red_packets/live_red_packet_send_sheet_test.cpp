// The red packet send sheet: its checks as a table, the delay labels, and the sheet over the live desk as
// bob watching alice's living room (bob 100.00 coins) on the manual clock: the loaded rules and balance with
// their chips and hint, a failed load, the inputs, the button's label, what a send carries, a send that
// closes the sheet, a refused send that keeps the inputs and is never sent again, and single flight.

#include "l10n/failure_texts.h"
#include "live/live_session_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_red_packet_send_sheet.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/error_text.h"
#include "widgets/bottom_sheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

const QString kRssSend = QStringLiteral("/live/redpacket/send");
// These texts carry the limits of the default rules; rows with their own rules spell out their own
// numbers.
const QString kRssAmountRange = QStringLiteral("金额需在 1~10000 元之间");
const QString kRssCountRange = QStringLiteral("个数需在 1~100 之间");

// Bob in alice's living room, a window and the sheet over it.
struct RssWorld {
    // Members are destroyed in reverse order, so the rig outlives the window, the sheet's task and
    // the borrowed room pointer. Keep it first.
    livesession::SessionRig rig;
    QWidget window;
    LiveRoomController* room = nullptr;
    std::unique_ptr<TaskProbe<void>> showing;
    // Becomes null when the sheet is deleted, so after a send that closes it, look at showing
    // before using this.
    QPointer<LiveRedPacketSendSheet> sheet;

    // The order matters: alice's room is set living by the demo seed before bob signs in and
    // enters it. Any step that fails gives false, and the test stops there.
    bool start() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        rig.desk().setHeartbeatSeconds(3600);
        rig.desk().seedRedPacketDemo();
        if (!rig.live.signIn(QStringLiteral("bob"))) {
            return false;
        }
        room = rig.viewer(liverig::kAliceRoom);
        if (!rig.enter(room)) {
            return false;
        }
        // The window is shown and its events handled before a sheet opens over it, so the sheet is
        // laid out against a real size.
        window.resize(420, 800);
        window.show();
        drainEvents();
        return true;
    }
    // Opens the sheet and waits for its load.
    bool open() {
        // The task lasts as long as the sheet is up, so isDone() on this probe is how the tests
        // see that it closed. Assigning a new probe lets one world open the sheet again later.
        showing = std::make_unique<TaskProbe<void>>(showLiveRedPacketSendSheet(&window, room));
        drainEvents();
        BottomSheet* shown = BottomSheet::showingOver(&window);
        sheet = shown ? shown->findChild<LiveRedPacketSendSheet*>() : nullptr;
        // loaded() also turns true after a failed load, so this waits for an answer of either
        // kind. Knobs that shape the load must be set before this call.
        return sheet && rig.settle([&] { return sheet->loaded(); });
    }
    // Key clicks go through the field's input limits as a user's typing does. Clearing first means
    // the text replaces what was there, such as the preset count of 10.
    void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    QStringList chipTexts(bool checkedOnly = false) const {
        QStringList texts;
        for (QPushButton* chip : sheet->delayChips()) {
            if (!checkedOnly || chip->isChecked()) {
                texts.append(chip->text());
            }
        }
        return texts;
    }
    // Gives null when no chip has this label, so callers name one that the rules in force offer.
    QPushButton* chip(const QString& text) const {
        for (QPushButton* chip : sheet->delayChips()) {
            if (chip->text() == text) {
                return chip;
            }
        }
        return nullptr;
    }
    // Taps the send button and lets the answer arrive.
    void send() {
        QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
        // showing is asked first because a successful send may already have taken the sheet away.
        // When the form's own check fails, sending() is false at once and this returns without a
        // request.
        rig.settle([&] { return showing->isDone() || !sheet->sending(); });
    }
    bool errorShown(const QString& text) const {
        // isVisibleTo asks whether the label would show within the sheet, whatever the state of
        // the window around it. Both the visibility and the text count, as a hidden label could
        // keep old text.
        return sheet->errorLabel()->isVisibleTo(sheet) && sheet->errorLabel()->text() == text;
    }
    int sends() { return rig.requests(kRssSend); }
    // Needs at least one send to have reached the service, as last() must not be called on an
    // empty list.
    liverig::Json lastSendBody() const { return rig.live.seen(kRssSend).last().body; }
};

} // namespace

class LiveRedPacketSendSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checks_data();
    void checks();
    void delayLabels_data();
    void delayLabels();
    void coinsAndErrorTexts_data();
    void coinsAndErrorTexts();
    void offeredDelays_data();
    void offeredDelays();
    void failedLoadKeepsDefaultsAndTheCachedBalance();
    void inputsAndButtonLabel();
    void sendCarriesTheFormAndCloses();
    void refusedSendKeepsInputsAndIsNotResent();
    void sendIsSingleFlight();
    void lowWindowScrollsTheForm();
    void aLostReplyReloadsAndClearsTheForm();
};

void LiveRedPacketSendSheetTest::checks_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("count");
    QTest::addColumn<qint64>("balanceCents"); // -1: no balance known
    QTest::addColumn<bool>("ownRules");       // min 50, max 500, at most 5 packets
    QTest::addColumn<QString>("message");     // empty: passes
    QTest::newRow("empty amount") << ""
                                  << "10" << qint64(-1) << false << kRssAmountRange;
    QTest::newRow("unreadable amount") << "abc"
                                       << "10" << qint64(-1) << false << kRssAmountRange;
    // Both fields are wrong here, and the amount's message wins.
    QTest::newRow("amount 0 before count 0") << "0"
                                             << "0" << qint64(-1) << false << kRssAmountRange;
    QTest::newRow("above the most") << "10001"
                                    << "10" << qint64(-1) << false << kRssAmountRange;
    QTest::newRow("the most") << "10000"
                              << "10" << qint64(-1) << false << "";
    // 5 coins in 10 packets would be half a coin each; the next row, 10 in 10, is the smallest
    // amount that passes for that count.
    QTest::newRow("5 in 10") << "5"
                             << "10" << qint64(-1) << false << "每个红包至少 1 元";
    QTest::newRow("10 in 10") << "10"
                              << "10" << qint64(-1) << false << "";
    QTest::newRow("count 0") << "10"
                             << "0" << qint64(-1) << false << kRssCountRange;
    // 200 coins leave more than 1 for each of 101 packets, so only the count is at fault.
    QTest::newRow("count 101") << "200"
                               << "101" << qint64(-1) << false << kRssCountRange;
    // A count of spaces reads as an empty one and gets the range message.
    QTest::newRow("empty count") << "10"
                                 << " " << qint64(-1) << false << kRssCountRange;
    QTest::newRow("trimmed") << " 10 "
                             << " 10 " << qint64(-1) << false << "";
    QTest::newRow("99.50 for 100") << "100"
                                   << "10" << qint64(9950) << false << "余额不足";
    QTest::newRow("100 for 100") << "100"
                                 << "10" << qint64(10000) << false << "";
    // One cent below the amount is already too little, while the row before shows that an exact
    // match passes.
    QTest::newRow("0.01 short") << "100"
                                << "10" << qint64(9999) << false << "余额不足";
    QTest::newRow("no balance, no check") << "100"
                                          << "10" << qint64(-1) << false << "";
    // The balance of 0 is too small as well, but the range is reported first.
    QTest::newRow("range before balance") << "0"
                                          << "10" << qint64(0) << false << kRssAmountRange;
    QTest::newRow("own amount range") << "20"
                                      << "5" << qint64(-1) << true << "金额需在 50~500 元之间";
    // 60 coins lie within 50 to 500 and give 10 for each of 6 packets, which leaves the count as
    // the only problem.
    QTest::newRow("own count range") << "60"
                                     << "6" << qint64(-1) << true << "个数需在 1~5 之间";
}

void LiveRedPacketSendSheetTest::checks() {
    QFETCH(QString, amount);
    QFETCH(QString, count);
    QFETCH(qint64, balanceCents);
    QFETCH(bool, ownRules);
    QFETCH(QString, message);
    // Default rules allow 1 to 10000 coins and 1 to 100 packets. The own rules replace three
    // limits and leave the least count at 1, hence "1~5" in that row's message.
    LiveRedPacketRules rules;
    if (ownRules) {
        rules.minAmount = 50;
        rules.maxAmount = 500;
        rules.maxCount = 5;
    }
    // Only a negative value means that the balance is unknown. 0 is a known balance and takes part
    // in the check.
    const std::optional<LiveMoney> balance =
        balanceCents < 0 ? std::nullopt : std::optional(LiveMoney::fromCents(balanceCents));
    // No problem comes back as an empty optional, turned into an empty string here to match the
    // rows that pass.
    QCOMPARE(liveRedPacketProblem(amount, count, rules, balance).value_or(QString()), message);
}

void LiveRedPacketSendSheetTest::delayLabels_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("label");
    // No delay has wording of its own rather than a count of 0 seconds.
    QTest::newRow("0") << qint64(0) << "立即开抢";
    QTest::newRow("30") << qint64(30) << "30 秒后";
    QTest::newRow("59") << qint64(59) << "59 秒后";
    // From 60 seconds on the label counts minutes and names seconds only when some are left over:
    // 90 is 1 minute 30, 180 is plain 3 minutes.
    QTest::newRow("60") << qint64(60) << "1 分钟后";
    QTest::newRow("90") << qint64(90) << "1 分 30 秒后";
    QTest::newRow("180") << qint64(180) << "3 分钟后";
    QTest::newRow("300") << qint64(300) << "5 分钟后";
}

void LiveRedPacketSendSheetTest::delayLabels() {
    QFETCH(qint64, seconds);
    QFETCH(QString, label);
    QCOMPARE(liveRedPacketDelayLabel(seconds), label);
}

// The sheet's money text and the shown text of a failure, as the red-packet views use them.
void LiveRedPacketSendSheetTest::coinsAndErrorTexts_data() {
    QTest::addColumn<qint64>("cents"); // -1: an error text row
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    // Whole coins are shown without decimals; any other amount gets two, so 550 cents read "5.50"
    // and not "5.5".
    QTest::newRow("5") << qint64(500) << ""
                       << "5";
    QTest::newRow("5.5") << qint64(550) << ""
                         << "5.50";
    QTest::newRow("12.3") << qint64(1230) << ""
                          << "12.30";
    QTest::newRow("0.01") << qint64(1) << ""
                          << "0.01";
    QTest::newRow("prefixed") << qint64(-1) << "Exception: 余额不足"
                              << "余额不足";
    QTest::newRow("plain") << qint64(-1) << "余额不足"
                           << "余额不足";
    // One prefix is taken off, not all of them, so a message that itself begins with the word
    // keeps it.
    QTest::newRow("only the first") << qint64(-1) << "Exception: Exception: 余额不足"
                                    << "Exception: 余额不足";
}

void LiveRedPacketSendSheetTest::coinsAndErrorTexts() {
    QFETCH(qint64, cents);
    QFETCH(QString, input);
    QFETCH(QString, shown);
    // The sign of cents picks the function under test, and the column the other one uses is
    // ignored.
    QCOMPARE(cents < 0 ? withoutExceptionPrefix(input) : formatLiveCoins(LiveMoney::fromCents(cents)), shown);
}

void LiveRedPacketSendSheetTest::offeredDelays_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QList<qint64>>("delays");
    QTest::addColumn<QStringList>("chips");
    QTest::addColumn<qint64>("chosen");
    QTest::newRow("default") << false << QList<qint64>{}
                             << QStringList{"立即开抢", "1 分钟后", "3 分钟后", "5 分钟后"} << qint64(0);
    QTest::newRow("30 and 120") << true << QList<qint64>{30, 120} << QStringList{"30 秒后", "2 分钟后"}
                                << qint64(30);
    // With nothing offered there is no chip to choose, and the delay falls back to 0, which the
    // desk accepts for an empty list.
    QTest::newRow("none") << true << QList<qint64>{} << QStringList{} << qint64(0);
}

void LiveRedPacketSendSheetTest::offeredDelays() {
    QFETCH(bool, set);
    QFETCH(QList<qint64>, delays);
    QFETCH(QStringList, chips);
    QFETCH(qint64, chosen);
    RssWorld w;
    QVERIFY(w.start());
    if (set) {
        // Must come before open(), because the sheet reads the rules while it loads.
        w.rig.desk().setRedPacketDelays(std::vector<qint64>(delays.begin(), delays.end()));
    }
    QVERIFY(w.open());
    QCOMPARE(w.chipTexts(), chips);
    QCOMPARE(w.sheet->chosenDelay(), chosen);
    // The first delay offered is chosen at the start, even when it is not 0: with 30 and 120 the
    // sheet begins at 30.
    QCOMPARE(w.chipTexts(true), chips.isEmpty() ? QStringList{} : QStringList{chips.first()});
    // The hint belongs to a delayed opening, so it stays hidden at 0 and with no chips.
    QCOMPARE(w.sheet->delayHint()->isVisibleTo(w.sheet), chosen > 0);
    QCOMPARE(w.sheet->balanceLabel()->text(), QStringLiteral("余额 100 元"));
    QCOMPARE(w.sheet->expireLabel()->text(),
             QStringLiteral("拼手气红包，开抢后 10 分钟未领完或下播时，剩余金额自动退回"));
    if (chips.size() < 2) {
        return;
    }
    // Another chip takes the choice; tapping the chosen chip again keeps it chosen.
    QPushButton* second = w.chip(chips[1]);
    QTest::mouseClick(second, Qt::LeftButton);
    // The second click would uncheck an ordinary checkable button; here one chip must stay chosen.
    QTest::mouseClick(second, Qt::LeftButton);
    QCOMPARE(w.chipTexts(true), QStringList{chips[1]});
    QVERIFY(w.sheet->chosenDelay() > 0);
    QVERIFY(w.sheet->delayHint()->isVisibleTo(w.sheet));
}

void LiveRedPacketSendSheetTest::failedLoadKeepsDefaultsAndTheCachedBalance() {
    {
        RssWorld w;
        QVERIFY(w.start());
        // These differ from the defaults on purpose: the default chips seen below can then only
        // mean that the refused rules were not used.
        w.rig.desk().setRedPacketDelays(std::vector<qint64>{30, 120});
        w.rig.desk().refuseRedPacketRules(true);
        // The controller learned the balance earlier; the sheet starts from it.
        QCOMPARE(w.rig.outcome(w.room->refreshBalance()), QStringLiteral("<ok>"));
        // The service now holds 500.00 while the controller remembers 100.00, so the balance read
        // below shows which of the two the sheet kept.
        w.rig.desk().setCoinCents(liverig::kBob, 50'000);
        // Capturing has to start before the sheet opens, since the line is logged during the load.
        LogCapture log;
        QVERIFY(w.open());
        QCOMPARE(w.chipTexts(), (QStringList{"立即开抢", "1 分钟后", "3 分钟后", "5 分钟后"}));
        QCOMPARE(w.sheet->chosenDelay(), qint64(0));
        QCOMPARE(w.sheet->balance(), std::optional(LiveMoney::fromUnits(100)));
        QVERIFY(!w.errorShown(QStringLiteral("红包规则暂不可用")));
        // The failed load goes to the log and not to the user, who can still send by the default
        // rules.
        QVERIFY(!w.sheet->errorLabel()->isVisibleTo(w.sheet));
        QVERIFY(log.contains(QStringLiteral("[Live] load red packet rules: 红包规则暂不可用")));
    }

    // Without a cached balance there is no balance line and no balance check (one world at a time).
    RssWorld fresh;
    QVERIFY(fresh.start());
    fresh.rig.desk().refuseRedPacketRules(true);
    QVERIFY(fresh.open());
    QVERIFY(!fresh.sheet->balance());
    QVERIFY(!fresh.sheet->balanceLabel()->isVisibleTo(fresh.sheet));
    // 1000 coins is within the range but above the 100.00 bob really has. With no balance known
    // the sheet finds no problem and leaves the decision to the service.
    fresh.type(fresh.sheet->amountField(), QStringLiteral("1000"));
    QVERIFY(!fresh.sheet->validate());
}

void LiveRedPacketSendSheetTest::inputsAndButtonLabel() {
    RssWorld w;
    QVERIFY(w.start());
    QVERIFY(w.open());
    QLineEdit* amount = w.sheet->amountField();
    QCOMPARE(w.sheet->countField()->text(), QStringLiteral("10"));
    QCOMPARE(w.sheet->sendButton()->text(), QStringLiteral("塞进红包"));
    QCOMPARE(amount->placeholderText(), QStringLiteral("1~10000"));
    QCOMPARE(w.sheet->countField()->placeholderText(), QStringLiteral("1~100"));

    // Digits only, at most seven.
    w.type(amount, QStringLiteral("1a2.5-9876543"));
    QCOMPARE(amount->text(), QStringLiteral("1259876"));
    // A 0 is not an amount worth naming, so the button keeps its plain label.
    w.type(amount, QStringLiteral("0"));
    QCOMPARE(w.sheet->sendButton()->text(), QStringLiteral("塞进红包"));

    // A failed check shows until the amount or count changes; the blessing leaves it.
    w.send();
    QVERIFY(w.errorShown(kRssAmountRange));
    // The blessing goes in through insert() because QTest's key clicks handle Latin-1 characters
    // only.
    w.sheet->blessingField()->insert(QStringLiteral("好运"));
    QVERIFY(w.errorShown(kRssAmountRange));
    // Typed after the 0, this makes "01". The change of text alone clears the message, without a
    // new check.
    QTest::keyClicks(amount, QStringLiteral("1"));
    QVERIFY(!w.sheet->errorLabel()->isVisibleTo(w.sheet));
    w.type(amount, QStringLiteral("100"));
    QCOMPARE(w.sheet->sendButton()->text(), QStringLiteral("塞进红包 100 元"));
    // 100 coins in 200 packets would also fall below 1 coin each, so the message shows that the
    // count range is checked before the share.
    w.type(w.sheet->countField(), QStringLiteral("200"));
    w.send();
    QVERIFY(w.errorShown(kRssCountRange));
    QTest::keyClick(w.sheet->countField(), Qt::Key_Backspace);
    QVERIFY(!w.sheet->errorLabel()->isVisibleTo(w.sheet));
    // Neither failed check reached the service.
    QCOMPARE(w.sends(), 0);
}

void LiveRedPacketSendSheetTest::sendCarriesTheFormAndCloses() {
    RssWorld w;
    QVERIFY(w.start());
    QVERIFY(w.open());
    // The whole balance may go into one packet.
    w.type(w.sheet->amountField(), QStringLiteral("100"));
    w.type(w.sheet->countField(), QStringLiteral("3"));
    QTest::mouseClick(w.chip(QStringLiteral("1 分钟后")), Qt::LeftButton);
    QTest::mouseClick(w.sheet->followSwitch(), Qt::LeftButton);
    w.sheet->blessingField()->insert(QStringLiteral("   "));
    w.send();
    QVERIFY(w.showing->isDone());
    QCOMPARE(w.sends(), 1);
    const liverig::Json body = w.lastSendBody();
    // The whole body is compared, so a blessing key of any value would fail here: one made of
    // spaces is left out, not sent empty.
    QVERIFY(body == (liverig::Json{{"roomId", liverig::kAliceRoom},
                                   {"totalAmount", 100},
                                   {"totalCount", 3},
                                   {"delaySeconds", 60},
                                   {"followOnly", true}}));
    // An empty LiveMoney is a known balance of zero, which is not the same as an unknown one.
    QCOMPARE(w.room->balance(), std::optional(LiveMoney()));
    // The list holds bob's new packet alone, as the demo's finished one is not listed.
    QCOMPARE(w.room->redPackets().size(), 1);
    QCOMPARE(w.room->redPackets().first().totalAmount, LiveMoney::fromUnits(100));

    // A blessing is sent trimmed.
    w.rig.desk().setCoinCents(liverig::kBob, 1000);
    QVERIFY(w.open());
    w.type(w.sheet->amountField(), QStringLiteral("10"));
    w.sheet->blessingField()->insert(QStringLiteral("  周五快乐 "));
    w.send();
    QVERIFY(w.showing->isDone());
    QVERIFY(w.lastSendBody()["blessing"] == "周五快乐");
}

void LiveRedPacketSendSheetTest::refusedSendKeepsInputsAndIsNotResent() {
    RssWorld w;
    QVERIFY(w.start());
    QVERIFY(w.open());
    // The sheet read 100.00; the service holds less by the time it sends.
    w.rig.desk().setCoinCents(liverig::kBob, 5000);
    w.type(w.sheet->amountField(), QStringLiteral("100"));
    QTest::mouseClick(w.sheet->followSwitch(), Qt::LeftButton);
    w.sheet->blessingField()->insert(QStringLiteral("好运"));
    w.send();
    QVERIFY(!w.showing->isDone());
    QVERIFY(w.errorShown(QStringLiteral("余额不足")));
    QVERIFY(!w.sheet->sending());
    QVERIFY(w.sheet->sendButton()->isEnabled());
    QCOMPARE(w.sheet->amountField()->text(), QStringLiteral("100"));
    QCOMPARE(w.sheet->countField()->text(), QStringLiteral("10"));
    QCOMPARE(w.sheet->blessingField()->text(), QStringLiteral("好运"));
    QVERIFY(w.sheet->followSwitch()->isChecked());
    // Half a minute on the manual clock gives a delayed retry time to show itself; the count must
    // stay at 1.
    w.rig.pass(30'000);
    QCOMPARE(w.sends(), 1);
    QVERIFY(w.room->redPackets().isEmpty());
    // The resize only serves the picture. The checks after it read the error's text, not the
    // layout.
    w.sheet->resize(420, w.sheet->sizeHint().height());
    saveTestScreenshot(w.window.grab(), QStringLiteral("live_red_packet_send_refused"));

    // A refusal's long message is cut, and a failure's "Exception: " is not shown.
    w.rig.knobs().refuse(livesession::SessionRig::route(kRssSend),
                         QStringLiteral("Exception: ") + QString(2000, u'额'));
    w.send();
    QVERIFY(w.sheet->error());
    QVERIFY(!w.sheet->error()->startsWith(u"Exception"));
    // A loose upper bound: it shows that the message was cut without fixing the exact length.
    QVERIFY(w.sheet->error()->size() < 600);
}

void LiveRedPacketSendSheetTest::sendIsSingleFlight() {
    RssWorld w;
    QVERIFY(w.start());
    QVERIFY(w.open());
    // Holds the answer back for 2 seconds so that the state in between can be looked at.
    w.rig.knobs().setDelay(livesession::SessionRig::route(kRssSend), 2000);
    w.type(w.sheet->amountField(), QStringLiteral("10"));
    // A bare click instead of w.send(), which would wait until the answer had arrived.
    QTest::mouseClick(w.sheet->sendButton(), Qt::LeftButton);
    drainEvents();
    QVERIFY(w.sheet->sending());
    QVERIFY(!w.sheet->sendButton()->isEnabled());
    QVERIFY(w.sheet->sendButton()->text().isEmpty());
    // A direct call gets past the disabled button, so send() itself must ignore a second start.
    // The click after it covers the button.
    w.sheet->send();
    QTest::mouseClick(w.sheet->sendButton(), Qt::LeftButton);
    QVERIFY(w.rig.settle([&] { return w.showing->isDone(); }));
    QCOMPARE(w.sends(), 1);
}

void LiveRedPacketSendSheetTest::lowWindowScrollsTheForm() {
    RssWorld w;
    QVERIFY(w.start());
    // Shrunk before the sheet opens, so that it has to fit the low window from the start.
    w.window.resize(420, 360);
    drainEvents();
    QVERIFY(w.open());
    auto* scroll = w.sheet->findChild<QScrollArea*>();
    QVERIFY(scroll);
    // Confirms that the window really is too low for the whole sheet; otherwise the scroll check
    // would prove nothing.
    QVERIFY(w.sheet->height() < w.sheet->sizeHint().height());
    // The form keeps its size and scrolls; nothing is squeezed.
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // The button keeps its full height however little room there is.
    QCOMPARE(w.sheet->sendButton()->height(), 46);
}

void LiveRedPacketSendSheetTest::aLostReplyReloadsAndClearsTheForm() {
    RssWorld w;
    QVERIFY(w.start());
    QVERIFY(w.open());
    w.type(w.sheet->amountField(), QStringLiteral("60"));
    w.type(w.sheet->countField(), QStringLiteral("3"));
    w.sheet->blessingField()->insert(QStringLiteral("好运"));
    // The service makes the packet and the connection drops before its answer; the balance that follows
    // is held a while.
    w.rig.knobs().dropReplies(livesession::SessionRig::route(kRssSend), -1);
    // Opening the sheet may already have asked for the balance, so the test waits for the count to
    // rise above this one, not for a first request.
    const int balances = w.rig.requests(QStringLiteral("/players/info/0"));
    w.rig.desk().holdBalanceAnswers({3'000});
    QTest::mouseClick(w.sheet->sendButton(), Qt::LeftButton);
    // From here the lost reply has been noticed and the balance is being read again. Its answer is
    // still held, which is why the sheet must count as sending.
    QVERIFY(w.rig.settle([&] { return w.rig.requests(QStringLiteral("/players/info/0")) > balances; }));
    QVERIFY(w.sheet->sending());
    QVERIFY(!w.sheet->sendButton()->isEnabled());
    // Lets the held balance answer through; only then may the sheet accept input again.
    w.rig.pass(3'000);
    QVERIFY(w.rig.settle([&] { return !w.sheet->sending(); }));
    QCOMPARE(w.sends(), 1);
    QVERIFY(!w.showing->isDone());
    // Neither success nor refusal is known, so the sheet stays open with a message of its own.
    QVERIFY(w.errorShown(FailureTexts::outcomeUnknown()));
    // What the service did is on screen, and nothing is left ready to send the same packet again.
    QCOMPARE(w.room->balance(), std::optional(LiveMoney::fromUnits(40)));
    QCOMPARE(w.sheet->balanceLabel()->text(), QStringLiteral("余额 40 元"));
    QCOMPARE(w.room->redPackets().size(), 1);
    QCOMPARE(w.sheet->amountField()->text(), QString());
    QCOMPARE(w.sheet->countField()->text(), QString());
    QCOMPARE(w.sheet->blessingField()->text(), QString());
    // Pressing the button again meets empty fields, so the sheet's check stops it and the count of
    // sends stays at 1.
    w.send();
    QCOMPARE(w.sends(), 1);
}

PELORA_TEST_MAIN(LiveRedPacketSendSheetTest)
#include "live_red_packet_send_sheet_test.moc"

// The PK views offscreen on the manual clock: the score bar's split, texts and glide, the footer's clock and
// result chip, and the invitation card's terms, countdown and busy state.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "utils/async/manual_clock.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_pk_views.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The two rooms and two hosts all have different ids, so code that mixes up sides, or compares a
// room id with a host id, gives a wrong result instead of passing by luck. kPkvNoRoom matches
// neither side.
constexpr qint64 kPkvMyRoom = 1024;
constexpr qint64 kPkvOtherRoom = 2048;
constexpr qint64 kPkvMyHost = 10001;
constexpr qint64 kPkvOtherHost = 10005;
constexpr qint64 kPkvNoRoom = 7;

// The inviter is kPkvMyRoom in every PK built here; which side counts as "mine" is decided later
// by the room id handed to setPk. The tests use status 1 for an invitation, 2 for the fight and 3
// for the punishment. deadlineMs is a point in time on the clock, not a duration, so callers add
// to clock->nowMs().
LivePk pkvPk(qint64 status, double inviterScore, double inviteeScore, qint64 winner = 0,
             std::optional<qint64> deadlineMs = std::nullopt) {
    LivePk pk;
    pk.pkId = 41;
    pk.status = status;
    pk.inviter.roomId = kPkvMyRoom;
    pk.inviter.hostId = kPkvMyHost;
    pk.inviter.nickName = QStringLiteral("安琪");
    pk.inviter.score = inviterScore;
    pk.invitee.roomId = kPkvOtherRoom;
    pk.invitee.hostId = kPkvOtherHost;
    pk.invitee.nickName = QStringLiteral("艺琳");
    pk.invitee.score = inviteeScore;
    pk.winnerHostId = winner;
    pk.durationSeconds = 300;
    pk.punishSeconds = 60;
    pk.deadlineMs = deadlineMs;
    return pk;
}

// The bar's colour at `share` of its width, near its top edge (clear of the score texts).
QColor pkvBarColourAt(LivePkScoreBar& bar, double share) {
    // A new QImage has undefined pixels. Filling it black also means an area the bar leaves
    // unpainted fails both the pink and the blue check.
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    bar.render(&image);
    // The share has to stay below 1, since x equal to the width lies outside the image. The
    // caller's upper limit of 0.98 gives x = 294 on a 300 px bar.
    return image.pixelColor(int(bar.width() * share), 3);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// _data. The column names there must match the QFETCH names, and the streamed values must have
// exactly the column's type.
class LivePkViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scoreBarSplitsByMySide_data();
    void scoreBarSplitsByMySide();
    void scoreBarGlidesFromWhereItIs();
    void clockTexts_data();
    void clockTexts();
    void footerCountsDownAndNamesThePeriod();
    void resultChip_data();
    void resultChip();
    void inviteTerms_data();
    void inviteTerms();
    void inviteCardCountsDownAndHonoursBusy();
};

// The ratio is my score over the sum, held between 0.08 and 0.92 so that neither side disappears;
// 0:0 has no sum to divide by and gives 0.5.
void LivePkViewsTest::scoreBarSplitsByMySide_data() {
    QTest::addColumn<double>("inviterScore");
    QTest::addColumn<double>("inviteeScore");
    QTest::addColumn<qint64>("roomId");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("mineText");
    QTest::addColumn<QString>("otherText");
    QTest::newRow("0:0 even") << 0.0 << 0.0 << kPkvMyRoom << 0.5 << "我方 0"
                              << "0 对方";
    QTest::newRow("100:0 capped at 92") << 100.0 << 0.0 << kPkvMyRoom << 0.92 << "我方 100"
                                        << "0 对方";
    QTest::newRow("1:99 floored at 8") << 1.0 << 99.0 << kPkvMyRoom << 0.08 << "我方 1"
                                       << "99 对方";
    QTest::newRow("30:70 as it is") << 30.0 << 70.0 << kPkvMyRoom << 0.3 << "我方 30"
                                    << "70 对方";
    QTest::newRow("texts 12 and 3.5") << 12.0 << 3.5 << kPkvMyRoom << 12.0 / 15.5 << "我方 12"
                                      << "3.5 对方";
    // Same scores as the row above seen from the other room: the texts swap and the ratio becomes
    // 3.5 / 15.5, about 0.226 instead of 0.774.
    QTest::newRow("mine is the invitee") << 12.0 << 3.5 << kPkvOtherRoom << 3.5 / 15.5 << "我方 3.5"
                                         << "12 对方";
    // 7.26 rounds to 7.3 in the text, while whole scores show no decimal. The raw ratio of 1 is
    // capped at 0.92.
    QTest::newRow("one decimal") << 7.26 << 0.0 << kPkvMyRoom << 0.92 << "我方 7.3"
                                 << "0 对方";
    // With no side of mine the real scores 100 and 3 are not shown at all; the bar looks like 0:0.
    QTest::newRow("neither side is mine") << 100.0 << 3.0 << kPkvNoRoom << 0.5 << "我方 0"
                                          << "0 对方";
}

void LivePkViewsTest::scoreBarSplitsByMySide() {
    QFETCH(double, inviterScore);
    QFETCH(double, inviteeScore);
    QFETCH(qint64, roomId);
    QFETCH(double, ratio);
    QFETCH(QString, mineText);
    QFETCH(QString, otherText);
    ScopedManualClock clock;
    LivePkScoreBar bar;
    bar.resize(300, 22);
    bar.setPk(pkvPk(2, inviterScore, inviteeScore), roomId);
    // The target is set at once by setPk, before any time passes; only the shown ratio glides
    // towards it.
    QVERIFY2(qAbs(bar.targetRatio() - ratio) < 1e-9, qPrintable(QString::number(bar.targetRatio())));
    QCOMPARE(bar.mineText(), mineText);
    QCOMPARE(bar.otherText(), otherText);
    // 500 ms is longer than the 400 ms glide, so the shown ratio has arrived before the pixels are
    // sampled.
    clock->advance(500);
    QVERIFY(qAbs(bar.shownRatio() - ratio) < 1e-9);
    // Pink up to the split, blue after it.
    const double before = std::max(0.02, ratio - 0.05);
    // The samples sit 0.05 to each side of the split and are kept inside the bar. A ratio of 0.92
    // is probed at 0.87 and 0.97, one of 0.08 at 0.03 and 0.13.
    const double after = std::min(0.98, ratio + 0.05);
    QVERIFY(pkvBarColourAt(bar, before).red() > 200 && pkvBarColourAt(bar, before).blue() < 160);
    QVERIFY(pkvBarColourAt(bar, after).blue() > 200 && pkvBarColourAt(bar, after).red() < 100);
}

// The split eases out over 400 ms; a new score mid-way starts from where the bar is, never jumps.
void LivePkViewsTest::scoreBarGlidesFromWhereItIs() {
    ScopedManualClock clock;
    LivePkScoreBar bar;
    bar.resize(300, 22);
    bar.setPk(pkvPk(2, 0, 0), kPkvMyRoom);
    QCOMPARE(bar.shownRatio(), 0.5);
    bar.setPk(pkvPk(2, 100, 0), kPkvMyRoom);
    // No time has passed since the new score, so the bar must still stand at its old place.
    QCOMPARE(bar.shownRatio(), 0.5);
    clock->advance(200);
    // Ease-out: past the straight line's half way at half the time, short of the end.
    const double halfway = bar.shownRatio();
    // The way from 0.5 to 0.92 is 0.42 long. A straight line would be at 0.71 after 200 ms; the
    // check asks for more than 0.752.
    QVERIFY2(halfway > 0.5 + 0.42 * 0.6 && halfway < 0.92, qPrintable(QString::number(halfway)));
    bar.setPk(pkvPk(2, 1, 99), kPkvMyRoom);
    QCOMPARE(bar.shownRatio(), halfway);
    clock->advance(100);
    QVERIFY(bar.shownRatio() < halfway && bar.shownRatio() > 0.08);
    // Together with the 100 ms before, this makes the full 400 ms counted from the second score,
    // not from the first.
    clock->advance(300);
    QCOMPARE(bar.shownRatio(), 0.08);
    // Without a PK the bar is even again.
    bar.setPk(std::nullopt, kPkvMyRoom);
    clock->advance(400);
    QCOMPARE(bar.shownRatio(), 0.5);
    QCOMPARE(bar.mineText(), QStringLiteral("我方 0"));
}

void LivePkViewsTest::clockTexts_data() {
    QTest::addColumn<std::optional<qint64>>("msLeft");
    QTest::addColumn<QString>("text");
    QTest::newRow("245 s") << std::optional<qint64>(245'000) << "04:05";
    QTest::newRow("fractions dropped") << std::optional<qint64>(245'999) << "04:05";
    QTest::newRow("under a second") << std::optional<qint64>(999) << "00:00";
    // 5,999 seconds is 99 * 60 + 59, the largest value the clock shows; the 48 hours in the next
    // row stay at that limit.
    QTest::newRow("99:59 exactly") << std::optional<qint64>(5'999'000) << "99:59";
    QTest::newRow("beyond 99:59") << std::optional<qint64>(48 * 3'600'000LL) << "99:59";
    QTest::newRow("passed") << std::optional<qint64>(-5'000) << "00:00";
    QTest::newRow("none") << std::optional<qint64>() << "00:00";
}

void LivePkViewsTest::clockTexts() {
    QFETCH(std::optional<qint64>, msLeft);
    QFETCH(QString, text);
    QCOMPARE(livePkClockText(msLeft), text);
}

void LivePkViewsTest::footerCountsDownAndNamesThePeriod() {
    ScopedManualClock clock;
    LivePkFooter footer;
    // The extra 500 ms keep the readings away from a second's edge: 245.5 s reads 04:05, and one
    // second later 244.5 s reads 04:04.
    footer.setPk(pkvPk(2, 0, 0, 0, clock->nowMs() + 245'500), kPkvMyRoom);
    QCOMPARE(footer.clockText(), QStringLiteral("PK 04:05"));
    // setPk is not called again here, so the footer has to refresh its text from the clock by
    // itself.
    clock->advance(1'000);
    QCOMPARE(footer.clockText(), QStringLiteral("PK 04:04"));
    clock->advance(300'000);
    QCOMPARE(footer.clockText(), QStringLiteral("PK 00:00"));
    // The deadline already passed when it arrives: no count below zero.
    footer.setPk(pkvPk(3, 0, 0, 0, clock->nowMs() - 3'000), kPkvMyRoom);
    QCOMPARE(footer.clockText(), QStringLiteral("惩罚时间 00:00"));
    footer.setPk(pkvPk(3, 0, 0, 0, clock->nowMs() + 10'000), kPkvMyRoom);
    QCOMPARE(footer.clockText(), QStringLiteral("惩罚时间 00:10"));
    clock->advance(3'000);
    QCOMPARE(footer.clockText(), QStringLiteral("惩罚时间 00:07"));
    // A fight without a deadline keeps its period name and reads zero, and nothing of the previous
    // countdown remains.
    footer.setPk(pkvPk(2, 0, 0, 0, std::nullopt), kPkvMyRoom);
    QCOMPARE(footer.clockText(), QStringLiteral("PK 00:00"));
}

void LivePkViewsTest::resultChip_data() {
    QTest::addColumn<qint64>("status");
    QTest::addColumn<qint64>("winner");
    QTest::addColumn<qint64>("roomId");
    QTest::addColumn<double>("inviterScore");
    QTest::addColumn<QString>("chip");
    // The invitee's score is fixed at 10 in the test body, so this row is 90:10 and still a draw:
    // the winner's host id decides, not the scores.
    QTest::newRow("draw whatever the scores") << qint64(3) << qint64(0) << kPkvMyRoom << 90.0 << "平局";
    QTest::newRow("my win") << qint64(3) << kPkvMyHost << kPkvMyRoom << 90.0 << "我方胜利";
    QTest::newRow("my loss") << qint64(3) << kPkvOtherHost << kPkvMyRoom << 0.0 << "我方失败";
    QTest::newRow("win as the invitee") << qint64(3) << kPkvOtherHost << kPkvOtherRoom << 0.0 << "我方胜利";
    // The chip reads as a loss whenever there is a winner who is not my host, which includes a
    // room on neither side.
    QTest::newRow("no side of mine") << qint64(3) << kPkvMyHost << kPkvNoRoom << 90.0 << "我方失败";
    // A winner id is already present here, yet status 2 keeps the chip empty.
    QTest::newRow("no chip while fighting") << qint64(2) << kPkvMyHost << kPkvMyRoom << 90.0 << "";
}

void LivePkViewsTest::resultChip() {
    QFETCH(qint64, status);
    QFETCH(qint64, winner);
    QFETCH(qint64, roomId);
    QFETCH(double, inviterScore);
    QFETCH(QString, chip);
    ScopedManualClock clock;
    LivePkFooter footer;
    footer.setPk(pkvPk(status, inviterScore, 10, winner, clock->nowMs() + 60'000), roomId);
    QCOMPARE(footer.chipText(), chip);
    // The chip leaves with the punishment.
    footer.setPk(std::nullopt, roomId);
    QCOMPARE(footer.chipText(), QString());
}

// The fight's length is split into minutes and seconds, so 90 gives 1 minute 30 seconds, and a
// part that is zero is left out. The punishment stays in plain seconds even at 90, and its whole
// clause goes when it is 0.
void LivePkViewsTest::inviteTerms_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("punish");
    QTest::addColumn<QString>("terms");
    QTest::newRow("300/60") << qint64(300) << qint64(60) << "邀请你 PK · 对战 5 分钟，惩罚 60 秒";
    QTest::newRow("90/0") << qint64(90) << qint64(0) << "邀请你 PK · 对战 1 分 30 秒";
    QTest::newRow("60/0") << qint64(60) << qint64(0) << "邀请你 PK · 对战 1 分钟";
    QTest::newRow("30/1") << qint64(30) << qint64(1) << "邀请你 PK · 对战 30 秒，惩罚 1 秒";
    QTest::newRow("600/90") << qint64(600) << qint64(90) << "邀请你 PK · 对战 10 分钟，惩罚 90 秒";
}

void LivePkViewsTest::inviteTerms() {
    QFETCH(qint64, duration);
    QFETCH(qint64, punish);
    QFETCH(QString, terms);
    ScopedManualClock clock;
    LivePk invite = pkvPk(1, 0, 0);
    invite.durationSeconds = duration;
    invite.punishSeconds = punish;
    LivePkInviteCard card;
    card.setInvite(invite, false);
    QCOMPARE(card.termsText(), terms);
    QCOMPARE(card.nameText(), QStringLiteral("安琪"));
}

void LivePkViewsTest::inviteCardCountsDownAndHonoursBusy() {
    ScopedManualClock clock;
    LivePkInviteCard card;
    card.resize(380, card.sizeHint().height());
    LivePk invite = pkvPk(1, 0, 0, 0, clock->nowMs() + 27'400);
    // Without a nickname the card falls back to a name made from the host id, here 10001.
    invite.inviter.nickName.reset();
    card.setInvite(invite, false);
    QCOMPARE(card.nameText(), QStringLiteral("主播10001"));
    QCOMPARE(card.acceptButton()->text(), QStringLiteral("接受 27s"));
    clock->advance(1'000);
    QCOMPARE(card.acceptButton()->text(), QStringLiteral("接受 26s"));
    // 61 seconds have now passed against a deadline of 27.4, so the count must stop at 0.
    clock->advance(60'000);
    QCOMPARE(card.acceptButton()->text(), QStringLiteral("接受 0s"));

    QSignalSpy accepted(&card, &LivePkInviteCard::acceptClicked);
    QSignalSpy rejected(&card, &LivePkInviteCard::rejectClicked);
    card.show();
    // Busy has to disable both buttons, and the clicks below check that no signal gets out either.
    card.setInvite(invite, true);
    QVERIFY(!card.acceptButton()->isEnabled() && !card.rejectButton()->isEnabled());
    QTest::mouseClick(card.acceptButton(), Qt::LeftButton);
    QTest::mouseClick(card.rejectButton(), Qt::LeftButton);
    QCOMPARE(accepted.count() + rejected.count(), 0);
    // The invitation ran out 33.6 s ago on the clock, but the card still takes clicks: only the
    // busy flag blocks the buttons, not the countdown.
    card.setInvite(invite, false);
    QTest::mouseClick(card.acceptButton(), Qt::LeftButton);
    QTest::mouseClick(card.rejectButton(), Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(rejected.count(), 1);

    // A long name ends in an ellipsis on its one line; the card keeps its width.
    invite.inviter.nickName = QString(200, QChar(u'长'));
    card.setInvite(invite, false);
    // Pending events are handled first, so that the label has its final width before its shortened
    // text is read.
    drainEvents();
    auto* name = card.findChild<ElidedLabel*>();
    QVERIFY(name);
    // text() is expected to give the shortened string that is shown, not the 200 characters that
    // were set.
    QVERIFY2(name->text().endsWith(QChar(u'…')) && name->text().size() < 100, qPrintable(name->text()));
    QCOMPARE(card.width(), 380);

    // No deadline at all reads as nothing left.
    invite.deadlineMs.reset();
    card.setInvite(invite, false);
    QCOMPARE(card.acceptButton()->text(), QStringLiteral("接受 0s"));
}

PELORA_TEST_MAIN(LivePkViewsTest)
#include "live_pk_views_test.moc"

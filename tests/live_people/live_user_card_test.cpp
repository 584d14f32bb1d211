// The user card's rows and buttons from the card the service sent and the page's two flags, offscreen.

#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "screens/live/live_user_card_sheet.h"
#include "support/event_pump.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_wealth_badge.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// "field=value" pairs of what the card shows, in order, for one-line comparisons.
QString ucShown(const LiveUserCardSheet& sheet) {
    // The sheet's accessors answer null for a part the card doesn't have, so a missing part is
    // written as "-" (or 0 for the report button) and one string comparison covers both what shows
    // and what must not.
    QStringList parts;
    // Uses fullText() because the label's text() may be cut to the width it gets offscreen. The
    // name has no null check: a sheet always needs a name label here, even for a card without a
    // nick name.
    parts << QStringLiteral("name=") + sheet.nameLabel()->fullText();
    parts << QStringLiteral("badge=") +
                 (sheet.wealthBadge() ? QString::number(sheet.wealthBadge()->level()) : "-");
    parts << QStringLiteral("admin=") + (sheet.adminLabel() ? sheet.adminLabel()->text() : "-");
    parts << QStringLiteral("sign=") + (sheet.signatureLabel() ? sheet.signatureLabel()->text() : "-");
    parts << QStringLiteral("fans=") + (sheet.fansLabel() ? sheet.fansLabel()->text() : "-");
    parts << QStringLiteral("report=") + (sheet.reportButton() ? "1" : "0");
    QStringList buttons;
    // Keeps the sheet's own order, so a row fails when buttons swap places and not only when one
    // is missing.
    for (const QPushButton* button : sheet.actionButtons()) {
        buttons << button->text();
    }
    parts << QStringLiteral("buttons=") + buttons.join(u',');
    return parts.join(u'|');
}

} // namespace

// Holds no state of its own: each test builds its card, registry and sheet afresh, so the tests
// can run alone or in any order.
class LiveUserCardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsWhatTheCardSays_data();
    void showsWhatTheCardSays();
    void eachButtonAnswersItsAction();
    void longSignatureKeepsTheCardsHeight();
};

void LiveUserCardTest::showsWhatTheCardSays_data() {
    QTest::addColumn<QString>("nick"); // "<none>": no nick name
    QTest::addColumn<qint64>("level");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("isHost");
    QTest::addColumn<qint64>("fans");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("canManage");
    QTest::addColumn<bool>("canSetAdmin");
    QTest::addColumn<bool>("showReport");
    QTest::addColumn<QString>("shown");

    // 12345 fans are shown in units of 万 (10000) with one decimal: 1.2345 becomes 1.2万.
    QTest::newRow("the host, as a viewer sees her")
        << "alice" << qint64(5) << "晚上好" << true << qint64(12345) << false << false << false << false
        << true << "name=alice|badge=5|admin=-|sign=晚上好|fans=粉丝 1.2万|report=1|buttons=";
    // Without a nick name the name falls back to 用户 and the player id, here 10003, and level 0
    // gives no badge at all rather than a badge of 0.
    QTest::newRow("own card, no name, no level")
        << "<none>" << qint64(0) << "" << false << qint64(0) << false << false << false << false << false
        << "name=用户10003|badge=-|admin=-|sign=-|fans=-|report=0|buttons=";
    QTest::newRow("a viewer, as the host manages him")
        << "carol" << qint64(1) << "" << false << qint64(0) << false << false << true << true << true
        << "name=carol|badge=1|admin=-|sign=-|fans=-|report=1|buttons=设为房管,禁言,踢出直播间";
    // Being admin and muted turns the first two buttons into their opposites; the kick button
    // stays as it is.
    QTest::newRow("a muted admin, as the host manages him")
        << "bob" << qint64(0) << "" << false << qint64(0) << true << true << true << true << true
        << "name=bob|badge=-|admin=房管|sign=-|fans=-|report=1|buttons=取消房管,解除禁言,踢出直播间";
    // canManage without canSetAdmin drops only the admin button, leaving mute and kick.
    QTest::newRow("a viewer, as an admin manages her")
        << "grace" << qint64(0) << "" << false << qint64(0) << true << false << true << false << true
        << "name=grace|badge=-|admin=-|sign=-|fans=-|report=1|buttons=解除禁言,踢出直播间";
    QTest::newRow("an empty nick name")
        << "" << qint64(0) << "" << false << qint64(0) << false << false << false << false << true
        << "name=用户10003|badge=-|admin=-|sign=-|fans=-|report=1|buttons=";
}

void LiveUserCardTest::showsWhatTheCardSays() {
    QFETCH(QString, nick);
    QFETCH(qint64, level);
    QFETCH(QString, signature);
    QFETCH(bool, isHost);
    QFETCH(qint64, fans);
    QFETCH(bool, muted);
    QFETCH(bool, admin);
    QFETCH(bool, canManage);
    QFETCH(bool, canSetAdmin);
    QFETCH(bool, showReport);
    QFETCH(QString, shown);

    LiveUserCard card;
    card.playerId = 10003;
    // Only the marker becomes nullopt; "" stays a present, empty name, which keeps the two
    // fallback cases apart.
    card.nickName = nick == u"<none>" ? std::nullopt : std::optional(nick);
    card.wealthLevel = level;
    // An empty column means no signature at all, so a present but empty signature isn't covered by
    // these rows.
    card.signature = signature.isEmpty() ? std::nullopt : std::optional(signature);
    card.isHost = isHost;
    card.fansCount = fans;
    card.isMuted = muted;
    card.isRoomAdmin = admin;
    card.canManage = canManage;
    LiveWealthRegistry levels;
    LiveUserCardSheet sheet(levels, card, canSetAdmin, showReport);
    QCOMPARE(ucShown(sheet), shown);
}

void LiveUserCardTest::eachButtonAnswersItsAction() {
    LiveUserCard card;
    card.playerId = 10003;
    card.canManage = true;
    LiveWealthRegistry levels;
    LiveUserCardSheet sheet(levels, card, true, true);
    // Must exist before the first click, since a spy records only what is emitted after it is
    // made.
    QSignalSpy chosen(&sheet, &LiveUserCardSheet::actionChosen);
    sheet.reportButton()->click();
    for (QPushButton* button : sheet.actionButtons()) {
        button->click();
    }
    QList<LiveUserCardAction> actions;
    // Each entry is one emission's argument list, and the action is its first argument.
    for (const QList<QVariant>& args : chosen) {
        actions << args.at(0).value<LiveUserCardAction>();
    }
    // The report comes first only because it is clicked first; the rest follow the order of the
    // buttons. The card is neither admin nor muted, hence adminAdd and mute.
    QCOMPARE(actions, (QList<LiveUserCardAction>{LiveUserCardAction::report, LiveUserCardAction::adminAdd,
                                                 LiveUserCardAction::mute, LiveUserCardAction::kick}));
}

void LiveUserCardTest::longSignatureKeepsTheCardsHeight() {
    // A signature as long as one arrives (300 characters) takes one line, as a short one does.
    const auto heightWith = [](const QString& signature, QString* shown) {
        LiveUserCard card;
        card.playerId = 10003;
        card.nickName = QStringLiteral("alice");
        card.signature = signature;
        LiveWealthRegistry levels;
        LiveUserCardSheet sheet(levels, card, false, true);
        // The same fixed width for both signatures leaves the height as the only thing that can
        // differ.
        sheet.setFixedWidth(360);
        sheet.show();
        sheet.adjustSize();
        // Lets the pending layout and paint events run before the text and height are read.
        drainEvents();
        *shown = sheet.signatureLabel()->text();
        return sheet.height();
    };
    QString shortShown;
    QString longShown;
    const int shortHeight = heightWith(QStringLiteral("晚上好"), &shortShown);
    const int longHeight = heightWith(QString(300, u'签'), &longShown);
    QCOMPARE(shortShown, QStringLiteral("晚上好"));
    // Shows that the long text really was cut (0x2026 is the ellipsis); otherwise equal heights
    // would prove little.
    QVERIFY2(longShown.endsWith(QChar(0x2026)) && longShown.size() < 300, qPrintable(longShown));
    QCOMPARE(longHeight, shortHeight);
}

PELORA_TEST_MAIN(LiveUserCardTest)
#include "live_user_card_test.moc"

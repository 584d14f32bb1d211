#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Bob's gift panel in alice's demo room: two client processes, each on its live room page, against the demo
// service (bob at 1000.00), the real engine on synthetic devices.
class LiveGiftPanelE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeComboTapsMakeOneBanner();
};

// Bob picks 玫瑰 ×10 in his panel and taps three times, each within the combo's 3 s: three requests under one
// combo id, "×30" on his combo button; alice's room shows one banner of 30 and a chat line per send; his bar
// reads 970.00, and after 3 s without a tap the count selector is back at ×10.
void LiveGiftPanelE2eTest::threeComboTapsMakeOneBanner() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));
    QVERIFY(openLivePages(alice, bob, QStringLiteral("连送试播")));

    bob.send(QStringLiteral("giftpanel"));
    QVERIFY(bob.says(QStringLiteral("giftpanel open"), 20000));
    bob.send(QStringLiteral("giftpick 玫瑰"));
    QVERIFY(bob.says(QStringLiteral("giftpicked 2"), 10000));
    bob.send(QStringLiteral("giftcount 10"));
    QVERIFY(bob.says(QStringLiteral("giftcount 10"), 10000));

    QString comboId;
    for (int tap = 1; tap <= 3; ++tap) {
        bob.send(QStringLiteral("giftsend"));
        const QString sent = bob.waitFor(QStringLiteral("giftsent "), 10000);
        QVERIFY2(sent.startsWith(QStringLiteral("giftsent combo=%1 id=").arg(tap * 10)), qPrintable(sent));
        const QString id = sent.section(QStringLiteral(" id="), 1);
        QVERIFY2(id.startsWith(QStringLiteral("10002_")), qPrintable(sent));
        if (tap == 1) {
            comboId = id;
            bob.send(QStringLiteral("giftshot live_gift_panel_combo"));
            QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));
        }
        QCOMPARE(id, comboId);
    }
    bob.send(QStringLiteral("giftstate"));
    QVERIFY(bob.says(QStringLiteral("giftstate balance=970.00"), 10000));

    // One chat line per send in alice's room, and their banner merged into one of 30.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            alice.send(QStringLiteral("count 送出 玫瑰 ×10"));
            return alice.waitFor(QStringLiteral("counted "), 5000) == u"counted 3";
        }(),
        15000);
    alice.send(QStringLiteral("giftbanners 玫瑰"));
    QVERIFY(alice.says(QStringLiteral("giftbanners 玫瑰 1 30"), 10000));

    bob.send(QStringLiteral("giftquiet"));
    QVERIFY(bob.says(QStringLiteral("giftquiet ×10"), 10000));
    bob.send(QStringLiteral("giftstate"));
    QVERIFY(bob.says(QStringLiteral("giftstate balance=970.00"), 10000));
}

PELORA_TEST_GUILESS_MAIN(LiveGiftPanelE2eTest)
#include "live_gift_panel_e2e_test.moc"

#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Bob finds alice's room on the live tab's plaza and watches her: two client processes against the demo
// service (its plaza without the extra demo rooms, so hers is on the first page), the real engine on
// synthetic devices, media through the service's relay.
class LivePlazaE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromThePlazaIntoALivingRoom();
};

// Bob's plaza lists alice's room as not living; she goes live; his pull shows it living; his tap on its
// tile opens her room's page, which shows her pictures; closing it brings the plaza back, reloaded.
void LivePlazaE2eTest::fromThePlazaIntoALivingRoom() {
    Child service(QStringLiteral("service"));
    const QString origin =
        startDemoService(service, {QStringLiteral("--live-plaza-rooms"), QStringLiteral("0")});
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("host"), QStringLiteral("page")));

    bob.send(QStringLiteral("plaza"));
    QVERIFY(bob.says(QStringLiteral("done plaza"), 5000));
    bob.send(QStringLiteral("tile 1024 未开播"));
    QVERIFY(bob.says(QStringLiteral("tile 1024 未开播"), 15000));

    alice.send(QStringLiteral("prepare"));
    QVERIFY(alice.says(QStringLiteral("phase preview"), 30000));
    alice.send(QStringLiteral("start 周五夜聊"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));

    // Nothing reloads the plaza by itself: the pull does.
    bob.send(QStringLiteral("pull"));
    QVERIFY(bob.says(QStringLiteral("done pull"), 5000));
    bob.send(QStringLiteral("tile 1024 直播中"));
    QVERIFY(bob.says(QStringLiteral("tile 1024 直播中"), 15000));
    bob.send(QStringLiteral("plazashot"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    bob.send(QStringLiteral("tap 1024"));
    QVERIFY(bob.says(QStringLiteral("pushed /live/room/1024"), 5000));
    QVERIFY(bob.says(QStringLiteral("phase living"), 30000));
    const QString frames = bob.waitWhileProgressing(QStringLiteral("page-frames "),
                                                    QStringLiteral("progress page-frames "), 30000);
    QVERIFY2(frames.startsWith(QStringLiteral("page-frames ")), qPrintable(frames));

    bob.send(QStringLiteral("close"));
    QVERIFY(bob.says(QStringLiteral("left active=0"), 15000));
    bob.send(QStringLiteral("tile 1024 直播中"));
    QVERIFY(bob.says(QStringLiteral("tile 1024 直播中"), 15000));
}

PELORA_TEST_GUILESS_MAIN(LivePlazaE2eTest)
#include "live_plaza_e2e_test.moc"

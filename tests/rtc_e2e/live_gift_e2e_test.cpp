#include "agent_child.h"
#include "main/test_registry.h"

#include <QDateTime>
#include <QTest>

// Bob's luxury gift in alice's demo room: two client processes, each on its live room page, against the demo
// service, the real engine on synthetic devices, the SVGA module of this build.
class LiveGiftE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLuxuryGiftReachesBothPages();
};

// Bob sends 火箭 from his backpack through his page's controller: alice's page shows its banner and a frame
// of its movie within a second of the send; bob's own page shows it once, his send and the service's echo as
// one.
void LiveGiftE2eTest::aLuxuryGiftReachesBothPages() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));
    QVERIFY(openLivePages(alice, bob, QStringLiteral("礼物试播")));

    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    alice.send(QStringLiteral("watch-gift 火箭 %1").arg(sentAt));
    bob.send(QStringLiteral("watch-gift 火箭 %1").arg(sentAt));
    bob.send(QStringLiteral("gift 火箭"));
    QVERIFY(bob.says(QStringLiteral("sent-gift 火箭"), 10000));
    const QString banner = alice.waitFor(QStringLiteral("gift-banner "), 10000);
    QVERIFY2(banner.startsWith(QStringLiteral("gift-banner ")), qPrintable(banner));
    QVERIFY2(banner.section(u' ', 1, 1).toLongLong() <= 1000, qPrintable(banner));
    const QString movie = alice.waitFor(QStringLiteral("gift-movie "), 10000);
    QVERIFY2(movie.startsWith(QStringLiteral("gift-movie ")), qPrintable(movie));
    QVERIFY2(movie.section(u' ', 1, 1).toLongLong() <= 1000, qPrintable(movie));
    QVERIFY(bob.waitFor(QStringLiteral("gift-movie "), 10000).startsWith(QStringLiteral("gift-movie ")));
    alice.send(QStringLiteral("pageshot live_gift_host_movie"));
    QVERIFY(alice.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    // Once the 3 s movie is over, the service's echo of bob's send has long come: still one of each.
    QVERIFY(bob.waitFor(QStringLiteral("gift-ended "), 20000).startsWith(QStringLiteral("gift-ended ")));
    QVERIFY(alice.waitFor(QStringLiteral("gift-ended "), 20000).startsWith(QStringLiteral("gift-ended ")));
    bob.send(QStringLiteral("giftshown 火箭"));
    QVERIFY(bob.says(QStringLiteral("giftshown 火箭 banners=1 effects=1"), 10000));
    alice.send(QStringLiteral("giftshown 火箭"));
    QVERIFY(alice.says(QStringLiteral("giftshown 火箭 banners=1 effects=1"), 10000));
}

PELORA_TEST_GUILESS_MAIN(LiveGiftE2eTest)
#include "live_gift_e2e_test.moc"

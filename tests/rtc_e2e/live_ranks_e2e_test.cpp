#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Bob's gifts in alice's demo room reach her contribution rank and his wealth: two client processes, each on
// its live room page, against the demo service, the real engine on synthetic devices.
class LiveRanksE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void giftsRankTheGiverAndRaiseHisWealth();
};

// Alice opens the rank sheet of her new session (nobody yet); bob sends three 小心心 from his balance; her
// refresh shows him first with their value, and his wealth page, opened again, shows as much more.
void LiveRanksE2eTest::giftsRankTheGiverAndRaiseHisWealth() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));
    QVERIFY(openLivePages(alice, bob, QStringLiteral("贡献榜试播")));

    alice.send(QStringLiteral("ranksheet"));
    QVERIFY(alice.says(QStringLiteral("ranks none 0 rows=0 mine=未上榜"), 15000));

    bob.send(QStringLiteral("rankwealth"));
    const QString before = bob.waitFor(QStringLiteral("rank-wealth "), 10000);
    QVERIFY2(before.startsWith(QStringLiteral("rank-wealth ")), qPrintable(before));
    bool read = false;
    const double wealthBefore = before.section(u' ', 1, 1).toDouble(&read);
    QVERIFY2(read, qPrintable(before));

    bob.send(QStringLiteral("rankgift 小心心 3"));
    QVERIFY(bob.says(QStringLiteral("rank-sent 小心心 3"), 10000));

    alice.send(QStringLiteral("rankrefresh"));
    QVERIFY(alice.says(QStringLiteral("ranks 10002 30 rows=1 mine=未上榜"), 15000));
    alice.send(QStringLiteral("rankshot live_ranks_e2e_sheet"));
    QVERIFY(alice.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    bob.send(QStringLiteral("rankwealth"));
    const QString after = bob.waitFor(QStringLiteral("rank-wealth "), 10000);
    QVERIFY2(after.startsWith(QStringLiteral("rank-wealth ")), qPrintable(after));
    QCOMPARE(after.section(u' ', 1, 1).toDouble(), wealthBefore + 30);
}

PELORA_TEST_GUILESS_MAIN(LiveRanksE2eTest)
#include "live_ranks_e2e_test.moc"

#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Alice puts bob out of her room from her viewer list: two client processes on live room pages against the
// demo service with its room people, the real engine on synthetic devices.
class LivePeopleE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theHostKicksAViewerFromHerList();
};

// Alice hosts on her page; bob watches on his. Her list's row of bob, swiped open, "踢出" and the question
// confirmed: her page says "已踢出直播间", and bob's page ends with "您已被移出直播间" and its "返回".
void LivePeopleE2eTest::theHostKicksAViewerFromHerList() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service, {QStringLiteral("--live-people")});
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));

    QVERIFY(openLivePages(alice, bob, QStringLiteral("清场试播")));

    alice.send(QStringLiteral("kicklist 10002"));
    QVERIFY(alice.says(QStringLiteral("done kicklist"), 5000));
    QVERIFY(alice.says(QStringLiteral("asked 确定将柏文踢出直播间吗？"), 15000));
    QVERIFY(alice.says(QStringLiteral("kicked 已踢出直播间"), 15000));
    alice.send(QStringLiteral("pageshot live_people_kicked_host"));
    QVERIFY(alice.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    bob.send(QStringLiteral("look 您已被移出直播间"));
    QVERIFY(bob.says(QStringLiteral("seen 您已被移出直播间"), 15000));
    bob.send(QStringLiteral("messageback"));
    QVERIFY(bob.says(QStringLiteral("messageback 返回 visible=1"), 5000));
    bob.send(QStringLiteral("pageshot live_people_kicked_viewer"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));
}

PELORA_TEST_GUILESS_MAIN(LivePeopleE2eTest)
#include "live_people_e2e_test.moc"

#include "agent_child.h"
#include "main/test_registry.h"

#include <QTest>

// Alice's demo room watched through bob's live room page: two client processes against the demo service, the
// real engine on synthetic devices, media through the service's relay.
class LivePageE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aViewersPageThroughOneBroadcast();
    void theBarsOfAHostAndAViewer();
};

// Alice goes live through her room session; bob opens her room's page: the canvas inside his page shows her
// pictures, his top bar her demo fans and audience; his line, sent through the page's controller, reaches her
// chat with his wealth level; her stop shows his page "直播已结束" over her room's cover; closing the page
// leaves the room and frees the engine.
void LivePageE2eTest::aViewersPageThroughOneBroadcast() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("host"), QStringLiteral("page")));

    alice.send(QStringLiteral("prepare"));
    QVERIFY(alice.says(QStringLiteral("phase preview"), 30000));
    alice.send(QStringLiteral("start 周五夜聊"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));

    bob.send(QStringLiteral("page 1024"));
    QVERIFY(bob.says(QStringLiteral("done page"), 5000));
    QVERIFY(bob.says(QStringLiteral("phase living"), 30000));
    // Her pictures (her code, capture times rising) in the canvas the page's seat holds, which covers the
    // page while she is the only seat.
    const QString frames = bob.waitWhileProgressing(QStringLiteral("page-frames "),
                                                    QStringLiteral("progress page-frames "), 30000);
    QVERIFY2(frames.startsWith(QStringLiteral("page-frames ")) && frames.endsWith(QStringLiteral(" 420x720")),
             qPrintable(frames));

    // The demo's 9999 fans; the room's viewers: bob and the demo's seated carol (alice, the host, is a
    // member but no viewer, as on her own page); the follow button for a viewer who does not follow her.
    bob.send(QStringLiteral("topbar"));
    QVERIFY(bob.says(QStringLiteral("topbar 粉丝 9999|viewers=2|likes=0|follow=1"), 5000));

    bob.send(QStringLiteral("say 页面上说一句"));
    QVERIFY(alice.says(QStringLiteral("line 0 页面上说一句 from=10002"), 10000));
    alice.send(QStringLiteral("wealth 页面上说一句"));
    QVERIFY(alice.says(QStringLiteral("wealth 5"), 5000));
    bob.send(QStringLiteral("pageshot live_page_viewer"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    alice.send(QStringLiteral("stop"));
    QVERIFY(alice.waitFor(QStringLiteral("summary "), 15000).startsWith(QStringLiteral("summary ")));
    QVERIFY(bob.says(QStringLiteral("phase ended"), 15000));
    bob.send(QStringLiteral("look 直播已结束"));
    QVERIFY(bob.says(QStringLiteral("seen 直播已结束"), 10000));
    // Without a seat the backdrop is the room's cover, which the demo keeps in the object storage.
    bob.send(QStringLiteral("backdrop"));
    const QString backdrop = bob.waitFor(QStringLiteral("backdrop "), 10000);
    QVERIFY2(backdrop.startsWith(QStringLiteral("backdrop ") + origin) &&
                 backdrop.endsWith(QStringLiteral("/live/cover_1024.jpg")),
             qPrintable(backdrop));
    bob.send(QStringLiteral("pageshot live_page_viewer_ended"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));

    // Closing the page is what ends his stay: the room is left and the live flag goes.
    bob.send(QStringLiteral("close"));
    QVERIFY(bob.says(QStringLiteral("left active=0"), 15000));
}

// Both on their pages, each through the bar the page shows: bob's say pill opens the input sheet whose line
// reaches alice's chat list, his like button floats hearts on her page, and her microphone button puts the
// mic-off badge on her seat in his page within a second of the press.
void LivePageE2eTest::theBarsOfAHostAndAViewer() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    QVERIFY(startLiveRoomAgents(alice, bob, origin, QStringLiteral("page"), QStringLiteral("page")));

    alice.send(QStringLiteral("hostpage"));
    QVERIFY(alice.says(QStringLiteral("done hostpage"), 5000));
    QVERIFY(alice.says(QStringLiteral("phase preview"), 30000));
    alice.send(QStringLiteral("start 底栏试播"));
    QVERIFY(alice.says(QStringLiteral("phase living"), 30000));

    bob.send(QStringLiteral("page 1024"));
    QVERIFY(bob.says(QStringLiteral("phase living"), 30000));
    // Her pictures in his page: her seat is shown and her stream plays.
    QVERIFY(bob.waitWhileProgressing(QStringLiteral("page-frames "), QStringLiteral("progress page-frames "),
                                     30000)
                .startsWith(QStringLiteral("page-frames ")));

    bob.send(QStringLiteral("barsay 从底栏说一句"));
    QVERIFY(bob.says(QStringLiteral("done barsay"), 10000));
    QVERIFY(alice.says(QStringLiteral("line 0 从底栏说一句 from=10002"), 10000));
    alice.send(QStringLiteral("chatlist 从底栏说一句"));
    QVERIFY(alice.waitFor(QStringLiteral("listed "), 5000).endsWith(QStringLiteral("从底栏说一句")));

    bob.send(QStringLiteral("barlike"));
    QVERIFY(bob.says(QStringLiteral("done barlike"), 5000));
    QVERIFY(alice.waitFor(QStringLiteral("hearts "), 15000).startsWith(QStringLiteral("hearts ")));

    alice.send(QStringLiteral("barmic"));
    const QString pressed = alice.waitFor(QStringLiteral("barmic "), 5000);
    QVERIFY2(pressed.startsWith(QStringLiteral("barmic ")), qPrintable(pressed));
    bob.send(QStringLiteral("watch-micoff ") + pressed.section(u' ', 1, 1));
    const QString badge = bob.waitFor(QStringLiteral("micoff "), 8000);
    QVERIFY2(badge.startsWith(QStringLiteral("micoff ")), qPrintable(badge));
    QVERIFY2(badge.section(u' ', 1, 1).toLongLong() <= 1000, qPrintable(badge));
    bob.send(QStringLiteral("pageshot live_page_bars_viewer"));
    QVERIFY(bob.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));
    alice.send(QStringLiteral("pageshot live_page_bars_host"));
    QVERIFY(alice.waitFor(QStringLiteral("shot "), 5000).startsWith(QStringLiteral("shot ")));
}

PELORA_TEST_GUILESS_MAIN(LivePageE2eTest)
#include "live_page_e2e_test.moc"

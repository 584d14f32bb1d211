#include "agent_child.h"
#include "main/test_registry.h"

#include <QHash>
#include <QRegularExpression>
#include <QTest>

namespace {

// One "chat ..." line of an agent, split into its fields.
struct LiveE2eLine {
    QString id;
    QString senderId;
    QString level;
    QString avatar;
    QString name;
    QString text;
};

LiveE2eLine liveE2eLine(const QString& line) {
    LiveE2eLine l;
    l.id = line.section(u' ', 1, 1);
    l.senderId = line.section(u' ', 2, 2);
    l.level = line.section(u' ', 3, 3);
    l.avatar = line.section(u' ', 4, 4);
    const qsizetype name = line.indexOf(QStringLiteral(" name="));
    const qsizetype text = line.indexOf(QStringLiteral(" text="));
    l.name = line.mid(name + 6, text - name - 6);
    l.text = line.mid(text + 6);
    return l;
}

// The "mine" lines an agent wrote for its own sends: text -> message id.
QHash<QString, QString> liveE2eOwn(Child& agent, int count) {
    QHash<QString, QString> own;
    for (int i = 0; i < count; ++i) {
        const QString mine = agent.waitFor(QStringLiteral("mine "), 10000);
        if (!mine.startsWith(QStringLiteral("mine "))) {
            qWarning().noquote() << "no own line:" << mine;
            return {};
        }
        own.insert(mine.section(u' ', 2), mine.section(u' ', 1, 1));
    }
    return own;
}

} // namespace

// Alice's demo room with its host and one viewer, each a client process of its own against the demo service.
class LiveImE2eTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostAndViewerChatAndSeeAGift();
};

// Alice goes live and bob enters; each sends three lines and sees the other's with name, avatar and wealth
// level 5 (the demo's level of both), his own at once from the send and never again from the room; bob's
// gift reaches both as "live_gift"; bob leaves and the room counts alice alone beside the demo's seated
// carol.
void LiveImE2eTest::hostAndViewerChatAndSeeAGift() {
    Child service(QStringLiteral("service"));
    const QString origin = startDemoService(service);
    QVERIFY2(origin.startsWith(QStringLiteral("http://")), qPrintable(origin));

    const QString agent = qEnvironmentVariable("PELORA_LIVE_IM_E2E_AGENT");
    QVERIFY(!agent.isEmpty());
    Child alice(QStringLiteral("alice"));
    Child bob(QStringLiteral("bob"));
    alice.startAs(agent, origin, QStringLiteral("alice"),
                  {QStringLiteral("host"), QStringLiteral("image/avatar/alice_live.png")});
    const QString aliceReady = alice.waitFor(QStringLiteral("ready "), 30000);
    QVERIFY2(aliceReady.startsWith(QStringLiteral("ready live_1024 level=5 avatar=http")),
             qPrintable(aliceReady));
    bob.startAs(agent, origin, QStringLiteral("bob"),
                {QStringLiteral("viewer"), QStringLiteral("image/avatar/bob_live.png")});
    const QString bobReady = bob.waitFor(QStringLiteral("ready "), 30000);
    QVERIFY2(bobReady.startsWith(QStringLiteral("ready live_1024 level=5 avatar=http")),
             qPrintable(bobReady));
    const QString aliceAvatar = aliceReady.section(QStringLiteral("avatar="), 1);
    const QString bobAvatar = bobReady.section(QStringLiteral("avatar="), 1);
    QVERIFY(aliceAvatar.endsWith(QStringLiteral("/image/avatar/alice_live.png")));

    // Both, and carol, whom the demo seats in the room without a client.
    alice.send(QStringLiteral("count"));
    QCOMPARE(alice.waitFor(QStringLiteral("count "), 10000), QStringLiteral("count 3"));

    const QStringList aliceTexts = {QStringLiteral("早上好 1"), QStringLiteral("alice two"),
                                    QStringLiteral("alice 3 {\"type\":\"live_like\"}")};
    const QStringList bobTexts = {QStringLiteral("bob one"), QStringLiteral("主播好"),
                                  QStringLiteral("bob 3")};
    for (int i = 0; i < 3; ++i) {
        alice.send(QStringLiteral("say ") + aliceTexts[i]);
        bob.send(QStringLiteral("say ") + bobTexts[i]);
    }
    const QHash<QString, QString> aliceOwn = liveE2eOwn(alice, 3);
    const QHash<QString, QString> bobOwn = liveE2eOwn(bob, 3);
    QCOMPARE(aliceOwn.size(), 3);
    QCOMPARE(bobOwn.size(), 3);

    struct Side {
        Child* receiver;
        QStringList texts; // the other's, in the order sent
        QHash<QString, QString> ids;
        QString senderId, name, avatar;
    };
    const Side sides[] = {
        {&alice, bobTexts, bobOwn, QStringLiteral("10002"), QStringLiteral("柏文"), bobAvatar},
        {&bob, aliceTexts, aliceOwn, QStringLiteral("10001"), QStringLiteral("安琪"), aliceAvatar},
    };
    for (const Side& side : sides) {
        for (const QString& text : side.texts) {
            const QString raw = side.receiver->waitFor(QStringLiteral("chat "), 10000);
            QVERIFY2(raw.startsWith(QStringLiteral("chat ")), qPrintable(raw));
            const LiveE2eLine line = liveE2eLine(raw);
            QCOMPARE(line.text, text);
            QCOMPARE(line.id, side.ids.value(text));
            QCOMPARE(line.senderId, side.senderId);
            QCOMPARE(line.name, side.name);
            QCOMPARE(line.avatar, QStringLiteral("avatar=") + side.avatar);
            QCOMPARE(line.level, QStringLiteral("lv=5"));
        }
    }

    bob.send(QStringLiteral("gift"));
    const QString sent = bob.waitFor(QStringLiteral("sent-gift "), 10000);
    QVERIFY2(sent.startsWith(QStringLiteral("sent-gift ")), qPrintable(sent));
    const QString giftLine = QStringLiteral("gift ") + sent.section(u' ', 1) + QStringLiteral(" 10002");
    QCOMPARE(alice.waitFor(QStringLiteral("gift "), 10000), giftLine);
    QCOMPARE(bob.waitFor(QStringLiteral("gift "), 10000), giftLine);
    // The room hands out in order on each connection: an echo of an own line would have come before the gift.
    for (Child* member : {&alice, &bob}) {
        const QStringList rest = member->takeAll();
        QVERIFY2(rest.filter(QRegularExpression(QStringLiteral("^chat "))).isEmpty(),
                 qPrintable(rest.join(u'|')));
    }

    bob.send(QStringLiteral("leave"));
    QCOMPARE(bob.waitFor(QStringLiteral("left"), 10000), QStringLiteral("left"));
    alice.send(QStringLiteral("count"));
    QCOMPARE(alice.waitFor(QStringLiteral("count "), 10000), QStringLiteral("count 2"));
}

PELORA_TEST_GUILESS_MAIN(LiveImE2eTest)
#include "live_im_e2e_test.moc"

// The local service's knob that fills a living room with gift events, on the manual clock.

#include "live/live_rig.h"
#include "main/test_registry.h"

#include <QSet>
#include <QTest>

namespace {

// The "live_gift" events in the desk's outbox.
QList<liverig::Json> gdrGifts(localsvc::LiveDesk& desk) {
    QList<liverig::Json> gifts;
    for (const localsvc::LiveDesk::Event& event : desk.outbox()) {
        if (event.type == u"live_gift") {
            gifts.append(event.data);
        }
    }
    return gifts;
}

} // namespace

class LiveDeskGiftRateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ratesComeOutWhole_data();
    void ratesComeOutWhole();
    void onlyALivingRoomGetsThem();
};

void LiveDeskGiftRateTest::ratesComeOutWhole_data() {
    QTest::addColumn<int>("perSecond");
    QTest::newRow("one") << 1;
    QTest::newRow("seven, not a multiple of the step") << 7;
    QTest::newRow("two hundred") << 200;
}

// N a second, every one a distinct gift record from one of many senders, roses in bursts, a rocket among
// them; 0 stops the flow.
void LiveDeskGiftRateTest::ratesComeOutWhole() {
    QFETCH(int, perSecond);
    liverig::Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    rig.desk().clearOutbox();

    rig.desk().setGiftRate(liverig::kAliceRoom, perSecond);
    for (int step = 0; step < 30; ++step) {
        rig.clock().advance(100);
    }
    const QList<liverig::Json> gifts = gdrGifts(rig.desk());
    QCOMPARE(gifts.size(), 3 * perSecond);
    QSet<std::string> logIds;
    QSet<std::string> senders;
    for (const liverig::Json& gift : gifts) {
        logIds.insert(gift["giftLogId"].get<std::string>());
        senders.insert(gift["senderId"].get<std::string>());
        QVERIFY(gift["giftName"].is_string() && gift["count"] == 1);
        if (gift["giftType"] == "combo") {
            QVERIFY(gift["comboId"].is_string());
        }
    }
    QCOMPARE(logIds.size(), gifts.size());
    if (perSecond >= 200) {
        QVERIFY(senders.size() > 100);
        QVERIFY(std::any_of(gifts.begin(), gifts.end(),
                            [](const liverig::Json& g) { return g["giftType"] == "luxury"; }));
    }

    rig.desk().setGiftRate(liverig::kAliceRoom, 0);
    for (int step = 0; step < 20; ++step) {
        rig.clock().advance(100);
    }
    QCOMPARE(gdrGifts(rig.desk()).size(), gifts.size());
}

void LiveDeskGiftRateTest::onlyALivingRoomGetsThem() {
    liverig::Rig rig;
    QVERIFY(rig.start());
    rig.desk().clearOutbox();
    rig.desk().setGiftRate(liverig::kAliceRoom, 50);
    for (int step = 0; step < 10; ++step) {
        rig.clock().advance(100);
    }
    QVERIFY(gdrGifts(rig.desk()).isEmpty());
    // Once she goes live the events flow without setting the knob again.
    QVERIFY(rig.signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    for (int step = 0; step < 10; ++step) {
        rig.clock().advance(100);
    }
    QCOMPARE(gdrGifts(rig.desk()).size(), 50);
}

PELORA_TEST_GUILESS_MAIN(LiveDeskGiftRateTest)
#include "live_desk_gift_rate_test.moc"

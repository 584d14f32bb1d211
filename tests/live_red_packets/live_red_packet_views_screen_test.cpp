// The red-packet pendant on the live room page: its place at the right below the top bar and the seat band's
// top while the room is living, and its tap opening the list or the dialog through the page's sheets.

#include "live_page/live_room_screen_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_red_packet_pendant.h"
#include "support/test_screenshot.h"
#include "widgets/live/live_top_bar.h"

#include <QTest>

namespace {

using RpsJson = nlohmann::ordered_json;

RpsJson rpsPacket(qint64 id, qint64 openRemainMs) {
    return RpsJson{{"packetId", id},
                   {"senderId", liverig::kCarol},
                   {"senderName", "Carol"},
                   {"totalAmount", 10},
                   {"totalCount", 10},
                   {"remainCount", 3},
                   {"followOnly", false},
                   {"status", 1},
                   {"openRemainMs", openRemainMs},
                   {"expireRemainMs", 600'000}};
}

// Bob in alice's living room whose packet list answers `listed`; the page's red-packet openers recorded.
struct RpsWorld {
    roomscreen::ScreenRig rig;
    QList<qint64> dialogs;
    int lists = 0;

    bool start(const RpsJson& listed) {
        if (!rig.start(QStringLiteral("alice")) || !rig.aliceLiving(false)) {
            return false;
        }
        rig.session.knobs().amendResult(rig.session.route(QStringLiteral("/live/redpacket/list")), listed, 1);
        LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
        LiveRoomSheets sheets = LiveRoomSheets::defaults();
        sheets.redPacketDialog = [this](QWidget*, LiveRoomController*,
                                        LiveRedPacket packet) -> QCoro::Task<> {
            dialogs.append(packet.packetId);
            co_return;
        };
        sheets.redPacketList = [this](QWidget*, LiveRoomController*) -> QCoro::Task<> {
            ++lists;
            co_return;
        };
        page->setSheets(std::move(sheets));
        return rig.settle([&] {
            return rig.phaseIs(LiveRoomPhase::living) &&
                   rig.room()->redPackets().size() == qsizetype(listed.size());
        });
    }
    LiveRedPacketPendant* pendant() const { return rig.page()->redPacketPendant(); }
};

} // namespace

class LiveRedPacketViewsScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pendantPlacedAndTapped_data();
    void pendantPlacedAndTapped();
    void noPacketNoPendant();
};

void LiveRedPacketViewsScreenTest::pendantPlacedAndTapped_data() {
    QTest::addColumn<int>("packets");
    QTest::newRow("one: the dialog") << 1;
    QTest::newRow("two: the list") << 2;
}

void LiveRedPacketViewsScreenTest::pendantPlacedAndTapped() {
    QFETCH(int, packets);
    RpsWorld world;
    RpsJson listed = RpsJson::array();
    for (int i = 0; i < packets; ++i) {
        listed.push_back(rpsPacket(41 + i, 60'000 * i));
    }
    QVERIFY(world.start(listed));
    LiveRedPacketPendant* pendant = world.pendant();
    QVERIFY(pendant);
    QVERIFY(pendant->isVisible());
    QCOMPARE(pendant->badge().value_or(0), packets > 1 ? packets : 0);
    // The tile 10 from the right edge and 116 from the top: clear of the top bar and of the band's top,
    // where a battle's score bar runs.
    const QRect place = pendant->tileGeometry();
    const QRect bar = world.rig.page()->topBar()->geometry();
    QCOMPARE(place.right(), world.rig.page()->width() - 1 - 10);
    QCOMPARE(place.top(), 116);
    QCOMPARE(place.size(), QSize(LiveRedPacketPendant::tileWidth, LiveRedPacketPendant::tileHeight));
    QVERIFY(place.top() > bar.bottom());
    QVERIFY(place.top() > LiveRoomScreen::bandTopOffset);
    saveTestScreenshot(world.rig.page()->grab(), QStringLiteral("live_red_packet_pendant_in_room"));

    QTest::mouseClick(pendant, Qt::LeftButton);
    drainEvents();
    QCOMPARE(world.lists, packets > 1 ? 1 : 0);
    QCOMPARE(world.dialogs, packets > 1 ? QList<qint64>{} : QList<qint64>{41});
}

void LiveRedPacketViewsScreenTest::noPacketNoPendant() {
    RpsWorld world;
    QVERIFY(world.start(RpsJson::array()));
    QVERIFY(!world.pendant()->isVisible());
    QVERIFY(!world.pendant()->isTicking());
}

PELORA_TEST_MAIN(LiveRedPacketViewsScreenTest)
#include "live_red_packet_views_screen_test.moc"

// The gift banner and full-screen layers in bob's page of alice's living room, offscreen on the manual clock:
// gifts reach the page as the service's "live_gift" events through the rooms' messaging (bob's own also
// through his send), and the layers draw what the room's gift queue decides.

#include "live/live_gift_effects.h"
#include "live/live_wealth_registry.h"
#include "live_page/live_room_screen_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/test_screenshot.h"
#include "svga_writer.h"
#include "widgets/live/live_gift_layers.h"
#include "widgets/live/svga_player_view.h"

#include <QTest>

using roomscreen::ScreenRig;

namespace {

using GltJson = liverig::Json;

struct GltGift {
    QString logId;
    qint64 sender = 0;
    QString senderName;
    qint64 giftId = 2;
    QString giftName = QStringLiteral("玫瑰");
    QString giftType = QStringLiteral("combo");
    QString animationType = QStringLiteral("none");
    QString animationUrl;
    qint64 count = 1;
    QString comboId;
};

GltJson gltEventData(const GltGift& g) {
    return GltJson{
        {"giftLogId", g.logId.toStdString()},
        {"senderId", QString::number(g.sender).toStdString()},
        {"senderName", g.senderName.toStdString()},
        {"giftId", g.giftId},
        {"giftName", g.giftName.toStdString()},
        {"giftIcon", "image/live/gift_rose.png"},
        {"giftType", g.giftType.toStdString()},
        {"animationType", g.animationType.toStdString()},
        {"animationUrl", g.animationUrl.isEmpty() ? GltJson() : GltJson(g.animationUrl.toStdString())},
        {"count", g.count},
        {"comboId", g.comboId.isEmpty() ? GltJson() : GltJson(g.comboId.toStdString())}};
}

GltGift gltLuxury(const QString& logId, const QString& animationType, const QString& animationUrl,
                  qint64 count = 1) {
    GltGift g;
    g.logId = logId;
    g.sender = liverig::kCarol;
    g.senderName = QStringLiteral("carol");
    g.giftId = 3;
    g.giftName = QStringLiteral("火箭");
    g.giftType = QStringLiteral("luxury");
    g.animationType = animationType;
    g.animationUrl = animationUrl;
    g.count = count;
    return g;
}

QStringList gltBannerKeys(const LiveRoomScreen* page) {
    QStringList keys;
    for (const GiftBanner* view : page->giftBanners()->bannerViews()) {
        keys.append(view->banner().key);
    }
    return keys;
}

// Bob's page of alice's living room, signed in with the media configuration so stored paths resolve.
struct GltRoom {
    ScreenRig rig;
    LiveRoomScreen* page = nullptr;

    bool open() {
        if (!rig.start(QStringLiteral("bob")) || !rig.aliceLiving(true) ||
            !rig.session.live.signInWithMedia(QStringLiteral("bob"))) {
            return false;
        }
        page = rig.open(liverig::kAliceRoom);
        return rig.settle([&] { return page->roomOverlay()->isVisible(); });
    }
    void post(const GltGift& gift) {
        rig.session.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_gift"), gltEventData(gift));
    }
    LiveGiftEffects* effects() const { return rig.room()->giftEffects(); }
    LuxuryPlayer* player() const { return page->giftFullscreen()->player(); }
    // Real time for the movie's fetch and decode (loopback I/O and a worker), the clock standing still.
    bool moviePlays() {
        return pumpUntil([&] {
            return player() && player()->mode() == LuxuryPlayer::Mode::svga && player()->svgaView() &&
                   player()->svgaView()->currentFrame() >= 0;
        });
    }
    qint64 now() { return rig.session.clock().nowMs(); }
};

} // namespace

class LiveGiftLayersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownSendAndItsEchoMakeOneBanner();
    void threeSendersShowTwoThenTheThird();
    void aComboPopsAtEveryMergeAndKeepsItsPlace();
    void fallbackCurveKeepsItsPoints_data();
    void fallbackCurveKeepsItsPoints();
    void iconAnimationStandsInAndEndsAfterItsTime_data();
    void iconAnimationStandsInAndEndsAfterItsTime();
    void captionsNameSenderGiftAndCount_data();
    void captionsNameSenderGiftAndCount();
    void theMoviePlaysAndTheQueueMovesOnAtItsEnd();
    void aLongMovieStopsAtFifteenSeconds();
    void aFinishAfterTheHardStopSkipsNothing();
    void twoEntryAnimationsBackToBackBothPlay();
    void levelSixEntriesPlayTheirMovieInTurn();
    void layersTakeNoPointerInput();
};

// Bob's send adds his gift at once; the service's echo of the same gift log id adds nothing.
void LiveGiftLayersTest::ownSendAndItsEchoMakeOneBanner() {
    GltRoom room;
    QVERIFY(room.open());
    const QList<LiveBackpackItem> backpack = runTask(LiveApi::backpack());
    const auto rose = std::find_if(backpack.begin(), backpack.end(),
                                   [](const LiveBackpackItem& item) { return item.gift.id == 2; });
    QVERIFY(rose != backpack.end());
    const QString sent = room.rig.session.outcome(
        room.rig.room()->sendGift(rose->gift, std::nullopt, 1, LiveGiftSource::backpack));
    QCOMPARE(sent, QStringLiteral("<ok>"));
    QCOMPARE(room.page->giftBanners()->bannerViews().size(), 1);
    GiftBanner* own = room.page->giftBanners()->bannerViews().first();
    // Let the echo through the rooms' messaging.
    room.rig.pass(1000);
    QCOMPARE(room.page->giftBanners()->bannerViews(), QList<GiftBanner*>{own});
    QCOMPARE(own->countText(), QStringLiteral("×1"));
    QCOMPARE(own->popsStarted(), 0);
    QCOMPARE(own->shownName(), QStringLiteral("Nick bob"));
    QCOMPARE(own->shownGift(), QStringLiteral("送出 玫瑰"));
}

// Two places: the third sender waits until the first banner's 3 s are over; the second keeps its view and
// does not enter again.
void LiveGiftLayersTest::threeSendersShowTwoThenTheThird() {
    GltRoom room;
    QVERIFY(room.open());
    const qint64 senders[] = {liverig::kCarol, liverig::kErin, 10'077};
    for (int i = 0; i < 3; ++i) {
        GltGift g;
        g.logId = QStringLiteral("three_%1").arg(i);
        g.sender = senders[i];
        g.senderName = QStringLiteral("sender %1").arg(i);
        room.post(g);
        if (i == 0) {
            // The second a little later, so the two holds end apart.
            QVERIFY(room.rig.settle([&] { return room.page->giftBanners()->bannerViews().size() == 1; }));
            room.rig.pass(500);
        }
    }
    QVERIFY(room.rig.settle([&] { return room.page->giftBanners()->bannerViews().size() == 2; }));
    const qint64 shownAt = room.now() - 500;
    const QList<GiftBanner*> first = room.page->giftBanners()->bannerViews();
    QCOMPARE(first[0]->shownName(), QStringLiteral("sender 0"));
    QCOMPARE(first[1]->shownName(), QStringLiteral("sender 1"));
    // Anchored to the bottom: the later banner is nearer the chat.
    QVERIFY(first[0]->y() + first[0]->height() + LiveGiftBannerLayer::spacing == first[1]->y());
    QCOMPARE(first[1]->y() + first[1]->height(), room.page->giftBanners()->height());
    room.rig.pass(400);
    QCOMPARE(first[0]->entranceProgress(), 1.0);
    QCOMPARE(first[0]->x(), 0);

    const QString firstKey = first[0]->banner().key;
    QVERIFY(room.rig.settle([&] {
        return gltBannerKeys(room.page).size() == 2 && !gltBannerKeys(room.page).contains(firstKey);
    }));
    QVERIFY(room.now() - shownAt >= LiveGiftEffects::holdMs - 100);
    const QList<GiftBanner*> after = room.page->giftBanners()->bannerViews();
    QCOMPARE(after[0], first[1]);
    QCOMPARE(after[0]->entranceProgress(), 1.0);
    QCOMPARE(after[1]->shownName(), QStringLiteral("sender 2"));
    QVERIFY(after[1]->entranceProgress() < 1.0);
    QVERIFY(after[1]->x() < 0);
}

// Four sends of one combo: one banner whose count pops three times, from 1.6 back to 1.0, in its place.
void LiveGiftLayersTest::aComboPopsAtEveryMergeAndKeepsItsPlace() {
    GltRoom room;
    QVERIFY(room.open());
    GltGift other;
    other.logId = QStringLiteral("combo_other");
    other.sender = liverig::kErin;
    other.senderName = QStringLiteral("erin");
    room.post(other);
    QVERIFY(room.rig.settle([&] { return room.page->giftBanners()->bannerViews().size() == 1; }));
    GltGift combo;
    combo.sender = liverig::kCarol;
    combo.senderName = QStringLiteral("carol");
    combo.comboId = QStringLiteral("burst");
    combo.logId = QStringLiteral("combo_0");
    room.post(combo);
    QVERIFY(room.rig.settle([&] { return room.page->giftBanners()->bannerViews().size() == 2; }));
    GiftBanner* banner = room.page->giftBanners()->bannerViews().at(1);
    room.rig.pass(300);
    const QPoint place = banner->pos();
    QCOMPARE(banner->countScale(), 1.0);

    for (int merge = 1; merge <= 3; ++merge) {
        combo.logId = QStringLiteral("combo_%1").arg(merge);
        room.post(combo);
        QVERIFY(room.rig.settle([&] { return banner->popsStarted() == merge; }));
        // The pop starts large and is back at 1.0 after 220 ms.
        QVERIFY2(banner->countScale() > 1.3, qPrintable(QString::number(banner->countScale())));
        room.rig.pass(GiftBanner::popMs + 50);
        QCOMPARE(banner->countScale(), 1.0);
        QCOMPARE(room.page->giftBanners()->bannerViews().at(1), banner);
        QCOMPARE(banner->pos(), place);
    }
    QCOMPARE(banner->countText(), QStringLiteral("×4"));
    QCOMPARE(banner->banner().mergeCount, 3);
    QVERIFY(!banner->animating());

    // The count is drawn in gold right of the capsule.
    const QImage picture = banner->grab().toImage();
    int gold = 0;
    for (int x = banner->capsuleWidth(); x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            const QColor c = picture.pixelColor(x, y);
            gold += qAbs(c.red() - 0xFF) < 12 && qAbs(c.green() - 0xD5) < 12 && qAbs(c.blue() - 0x4F) < 12;
        }
    }
    QVERIFY2(gold > 20, qPrintable(QString::number(gold)));
    saveTestScreenshot(room.page->grab(), QStringLiteral("gift_two_banners"));
}

void LiveGiftLayersTest::fallbackCurveKeepsItsPoints_data() {
    QTest::addColumn<qreal>("t");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("opacity");
    QTest::newRow("start") << 0.0 << 0.2 << 0.0;
    QTest::newRow("half faded in") << 0.075 << -1.0 << 0.5;
    QTest::newRow("faded in") << 0.15 << -1.0 << 1.0;
    QTest::newRow("peak") << 0.25 << 1.15 << 1.0;
    QTest::newRow("settling") << 0.30 << 1.075 << 1.0;
    QTest::newRow("settled") << 0.35 << 1.0 << 1.0;
    QTest::newRow("holding") << 0.6 << 1.0 << 1.0;
    QTest::newRow("leaving") << 0.85 << 1.0 << 1.0;
    QTest::newRow("half gone") << 0.925 << 1.15 << 0.5;
    QTest::newRow("end") << 1.0 << 1.3 << 0.0;
}

// The icon animation's scale and opacity at the points where their pieces meet (-1: not checked there).
void LiveGiftLayersTest::fallbackCurveKeepsItsPoints() {
    QFETCH(qreal, t);
    QFETCH(qreal, scale);
    QFETCH(qreal, opacity);
    if (scale >= 0) {
        QVERIFY2(qAbs(LuxuryPlayer::fallbackScaleAt(t) - scale) < 1e-6,
                 qPrintable(QString::number(LuxuryPlayer::fallbackScaleAt(t))));
    }
    QVERIFY(qAbs(LuxuryPlayer::fallbackOpacityAt(t) - opacity) < 1e-6);
    // The rise overshoots past 1.15 before it settles there.
    qreal most = 0;
    for (int i = 0; i <= 250; ++i) {
        most = std::max(most, LuxuryPlayer::fallbackScaleAt(i / 1000.0));
    }
    QVERIFY(most > 1.15);
}

void LiveGiftLayersTest::iconAnimationStandsInAndEndsAfterItsTime_data() {
    QTest::addColumn<QString>("animationType");
    QTest::addColumn<QString>("animationUrl");
    QTest::addColumn<bool>("triesTheMovie");
    QTest::newRow("mp4") << "mp4"
                         << "live/gift_meteor.mp4" << false;
    QTest::newRow("no address") << "svga" << QString() << false;
    QTest::newRow("unresolvable relative path") << "svga"
                                                << "nowhere/gift_rocket.svga" << false;
    QTest::newRow("none") << "none"
                          << "live/gift_rocket.svga" << false;
    QTest::newRow("movie on another host") << "svga"
                                           << "https://media.elsewhere.example/live/gift_rocket.svga" << true;
}

// Every case without a playable movie shows the icon animation, which ends after 2.6 s and moves the queue
// on to the next effect.
void LiveGiftLayersTest::iconAnimationStandsInAndEndsAfterItsTime() {
    QFETCH(QString, animationType);
    QFETCH(QString, animationUrl);
    QFETCH(bool, triesTheMovie);

    GltRoom room;
    QVERIFY(room.open());
    LogCapture log;
    room.post(gltLuxury(QStringLiteral("fb_1"), animationType, animationUrl));
    room.post(gltLuxury(QStringLiteral("fb_2"), QStringLiteral("mp4"), QString()));
    QVERIFY(room.rig.settle(
        [&] { return room.player() && room.player()->mode() == LuxuryPlayer::Mode::fallback; }));
    LuxuryPlayer* first = room.player();
    QCOMPARE(first->event().giftLogId, QStringLiteral("fb_1"));
    QCOMPARE(first->svgaView(), nullptr);
    QCOMPARE(log.contains(QStringLiteral("[LiveGift] svga failed: ")), triesTheMovie);
    const qint64 startedAt = room.now();

    room.rig.settle([&] { return room.player() != first; }, 5000);
    QVERIFY(room.player());
    QCOMPARE(room.player()->event().giftLogId, QStringLiteral("fb_2"));
    const qint64 lasted = room.now() - startedAt;
    QVERIFY2(lasted >= LuxuryPlayer::fallbackMs - 100 && lasted <= LuxuryPlayer::fallbackMs + 200,
             qPrintable(QString::number(lasted)));
    QCOMPARE(room.effects()->luxuryQueued(), 0);
}

void LiveGiftLayersTest::captionsNameSenderGiftAndCount_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("caption");
    QTest::newRow("three") << qint64(3) << "carol 送出 火箭 ×3";
    QTest::newRow("two") << qint64(2) << "carol 送出 火箭 ×2";
    QTest::newRow("one has no ×") << qint64(1) << "carol 送出 火箭";
}

void LiveGiftLayersTest::captionsNameSenderGiftAndCount() {
    QFETCH(qint64, count);
    QFETCH(QString, caption);
    GltRoom room;
    QVERIFY(room.open());
    room.post(gltLuxury(QStringLiteral("cap"), QStringLiteral("mp4"), QString(), count));
    QVERIFY(room.rig.settle([&] { return room.player() != nullptr; }));
    QCOMPARE(room.player()->captionText(), caption);
    // At its peak, for a person to look at.
    room.rig.pass(LuxuryPlayer::fallbackMs / 4);
    if (count == 3) {
        saveTestScreenshot(room.page->grab(), QStringLiteral("gift_fallback_peak"));
    }
}

// The rocket's 3 s movie from the service plays in SVGA mode and ends the effect at its end.
void LiveGiftLayersTest::theMoviePlaysAndTheQueueMovesOnAtItsEnd() {
    GltRoom room;
    QVERIFY(room.open());
    room.post(gltLuxury(QStringLiteral("movie"), QStringLiteral("svga"),
                        QStringLiteral("live/gift_rocket.svga"), 3));
    room.post(gltLuxury(QStringLiteral("after_movie"), QStringLiteral("mp4"), QString()));
    QVERIFY(room.rig.settle([&] { return room.player() != nullptr; }));
    LuxuryPlayer* movie = room.player();
    QCOMPARE(movie->mode(), LuxuryPlayer::Mode::svga);
    QVERIFY(room.moviePlays());
    const qint64 startedAt = room.now();
    QCOMPARE(movie->svgaView()->geometry(), movie->rect());
    QCOMPARE(movie->captionText(), QStringLiteral("carol 送出 火箭 ×3"));
    room.rig.pass(1500);
    QVERIFY(movie->svgaView()->currentFrame() > 20);
    saveTestScreenshot(room.page->grab(), QStringLiteral("gift_movie_mid_play"));

    const QPointer<LuxuryPlayer> ended(movie);
    const QPointer<SvgaPlayerView> endedView(movie->svgaView());
    QVERIFY(room.rig.settle([&] { return room.player() != movie; }, 5000));
    const qint64 lasted = room.now() - startedAt;
    QVERIFY2(lasted >= 2900 && lasted <= 3300, qPrintable(QString::number(lasted)));
    // The ended player goes with its movie view once its own call is over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!ended);
    QVERIFY(!endedView);
    QVERIFY(room.player());
    QCOMPARE(room.player()->event().giftLogId, QStringLiteral("after_movie"));
}

// A 20 s movie is cut by the hard stop 15 s after its effect began, and the next effect starts then.
void LiveGiftLayersTest::aLongMovieStopsAtFifteenSeconds() {
    GltRoom room;
    QVERIFY(room.open());
    room.rig.session.live.service().storage().putObject(QStringLiteral("live/gift_long.svga"),
                                                        svgawriter::twentySecondMovie());
    room.post(
        gltLuxury(QStringLiteral("long"), QStringLiteral("svga"), QStringLiteral("live/gift_long.svga")));
    room.post(gltLuxury(QStringLiteral("after_long"), QStringLiteral("mp4"), QString()));
    QVERIFY(room.rig.settle([&] { return room.player() != nullptr; }));
    LuxuryPlayer* movie = room.player();
    const qint64 startedAt = room.now();
    QVERIFY(room.moviePlays());
    QVERIFY(room.rig.settle([&] { return room.player() != movie; }, 20'000));
    const qint64 lasted = room.now() - startedAt;
    QVERIFY2(lasted >= LuxuryPlayer::hardStopMs - 100 && lasted <= LuxuryPlayer::hardStopMs + 100,
             qPrintable(QString::number(lasted)));
    QCOMPARE(room.player()->event().giftLogId, QStringLiteral("after_long"));
    QCOMPARE(room.player()->mode(), LuxuryPlayer::Mode::fallback);
}

// A movie whose fetch hangs is ended by the hard stop; what comes of it later, and a late finish of its
// effect, end nothing that follows.
void LiveGiftLayersTest::aFinishAfterTheHardStopSkipsNothing() {
    GltRoom room;
    QVERIFY(room.open());
    room.rig.session.knobs().setDelay(QStringLiteral("/media/live/gift_rocket.svga"), 40'000);
    room.post(
        gltLuxury(QStringLiteral("hangs"), QStringLiteral("svga"), QStringLiteral("live/gift_rocket.svga")));
    room.post(gltLuxury(QStringLiteral("second"), QStringLiteral("mp4"), QString()));
    room.post(gltLuxury(QStringLiteral("third"), QStringLiteral("mp4"), QString()));
    QVERIFY(room.rig.settle([&] { return room.player() != nullptr; }));
    const quint64 hung = room.page->giftFullscreen()->playingSequence();
    QCOMPARE(room.player()->mode(), LuxuryPlayer::Mode::svga);
    QVERIFY(room.rig.settle([&] { return room.player() && room.player()->event().giftLogId == u"second"; },
                            20'000));
    QCOMPARE(room.effects()->luxuryQueued(), 1);
    const quint64 second = room.page->giftFullscreen()->playingSequence();

    // The held movie arrives after all, then the old effect's finish comes late.
    room.rig.pass(500);
    room.effects()->finishLuxury(hung);
    drainEvents();
    QCOMPARE(room.page->giftFullscreen()->playingSequence(), second);
    QCOMPARE(room.effects()->luxuryQueued(), 1);
    QVERIFY(
        room.rig.settle([&] { return room.player() && room.player()->event().giftLogId == u"third"; }, 5000));
}

// Entry animations carry no gift log id and may be equal: each gets a player of its own, one after the other.
void LiveGiftLayersTest::twoEntryAnimationsBackToBackBothPlay() {
    GltRoom room;
    QVERIFY(room.open());
    LiveGiftEvent entrance;
    entrance.senderId = QStringLiteral("10003");
    entrance.senderName = QStringLiteral("carol");
    entrance.gift.name = QStringLiteral("星耀");
    entrance.gift.giftType = QStringLiteral("luxury");
    entrance.gift.animationType = QStringLiteral("mp4");
    room.effects()->addFullscreen(entrance);
    room.effects()->addFullscreen(entrance);
    drainEvents();
    LuxuryPlayer* first = room.player();
    QVERIFY(first);
    const quint64 firstSequence = room.page->giftFullscreen()->playingSequence();
    QVERIFY(room.rig.settle([&] { return room.player() && room.player() != first; }, 5000));
    QVERIFY(room.page->giftFullscreen()->playingSequence() != firstSequence);
    QCOMPARE(room.player()->captionText(), QStringLiteral("carol 送出 星耀"));
    QVERIFY(room.player()->fallbackProgress() < 0.2);
    QVERIFY(room.rig.settle([&] { return !room.effects()->currentLuxury(); }, 5000));
    drainEvents();
    QCOMPARE(room.player(), nullptr);
}

// Two level 6 users enter one after the other: the entry movie of the level plays for each in turn, its
// caption naming the level.
void LiveGiftLayersTest::levelSixEntriesPlayTheirMovieInTurn() {
    GltRoom room;
    QVERIFY(room.open());
    QVERIFY(room.rig.settle([&] { return room.rig.session.wealth.of(6).has_value(); }));
    const std::pair<qint64, const char*> entering[] = {{liverig::kCarol, "carol"}, {liverig::kErin, "erin"}};
    for (const auto& [id, name] : entering) {
        room.rig.session.desk().postEvent(
            liverig::kAliceRoom, QStringLiteral("live_enter"),
            GltJson{{"userId", QString::number(id).toStdString()}, {"nickName", name}, {"level", 6}});
    }
    QVERIFY(room.rig.settle([&] { return room.player() != nullptr; }));
    QVERIFY(room.moviePlays());
    LuxuryPlayer* first = room.player();
    QCOMPARE(first->captionText(), QStringLiteral("carol 送出 星耀"));
    QCOMPARE(room.effects()->luxuryQueued(), 1);
    QVERIFY(room.rig.settle([&] { return room.player() && room.player() != first; }, 5000));
    QVERIFY(room.moviePlays());
    QCOMPARE(room.player()->captionText(), QStringLiteral("erin 送出 星耀"));
    QCOMPARE(room.player()->mode(), LuxuryPlayer::Mode::svga);
}

// The room under the layers stays usable: neither layer nor anything in them takes the mouse.
void LiveGiftLayersTest::layersTakeNoPointerInput() {
    GltRoom room;
    QVERIFY(room.open());
    GltGift g;
    g.logId = QStringLiteral("mouse");
    g.sender = liverig::kCarol;
    g.senderName = QStringLiteral("carol");
    room.post(g);
    room.post(gltLuxury(QStringLiteral("mouse_lux"), QStringLiteral("mp4"), QString()));
    QVERIFY(
        room.rig.settle([&] { return room.player() && !room.page->giftBanners()->bannerViews().isEmpty(); }));
    for (QWidget* layer : {static_cast<QWidget*>(room.page->giftBanners()),
                           static_cast<QWidget*>(room.page->giftFullscreen())}) {
        QVERIFY(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
        for (QWidget* inside : layer->findChildren<QWidget*>()) {
            QVERIFY2(inside->testAttribute(Qt::WA_TransparentForMouseEvents),
                     inside->metaObject()->className());
        }
    }
}

PELORA_TEST_MAIN(LiveGiftLayersTest)
#include "live_gift_layers_test.moc"

// The wealth badge and the entry banner band, drawn offscreen against the local service's levels: level 0
// takes no space, an unknown level is grey with the number, a loaded one takes the level's colour, icon and
// name as soon as the registry loads, and a banner slides in over 450 ms.

#include "live/live_entry_effects.h"
#include "live/live_rig.h"
#include "live/live_wealth_registry.h"
#include "live/widgets/live_entry_banner_layer.h"
#include "live/widgets/live_wealth_badge.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QHBoxLayout>
#include <QTest>
#include <QVariantAnimation>

class LiveWealthViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void badgesFollowTheRegistry();
    void refreshesWithin300sAskOnce();
    void theEntryBannerSlidesInAndOut();

private:
    std::unique_ptr<liverig::Rig> m_rig;
};

void LiveWealthViewsTest::init() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("alice")));
    LiveWealthRegistry::instance().reset();
}

void LiveWealthViewsTest::cleanup() {
    LiveWealthRegistry::instance().reset();
    m_rig.reset();
}

void LiveWealthViewsTest::badgesFollowTheRegistry() {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* none = new LiveWealthBadge(0, 15, true, &row);
    auto* seven = new LiveWealthBadge(7, 16, true, &row);
    auto* three = new LiveWealthBadge(3, 16, false, &row);
    layout->addWidget(none);
    layout->addWidget(seven);
    layout->addWidget(three);
    row.show();
    QCOMPARE(none->sizeHint(), QSize(0, 0));
    QCOMPARE(seven->text(), QStringLiteral("Lv.7"));
    QCOMPARE(seven->colour().name(), QStringLiteral("#9e9e9e"));
    QVERIFY(!seven->iconUrl());
    QCOMPARE(seven->sizeHint().height(), 16);
    saveTestScreenshot(row.grab(), QStringLiteral("wealth_badges_unknown"));

    const std::optional<LiveWealth> wealth = runTask(LiveWealthRegistry::instance().refresh());
    QVERIFY(wealth.has_value());
    QCOMPARE(seven->text(), QStringLiteral("Lv.7 王者"));
    QCOMPARE(seven->colour().name(), QStringLiteral("#ffb300"));
    QCOMPARE(three->text(), QStringLiteral("Lv.3"));
    QCOMPARE(three->colour().name(), QStringLiteral("#4fc3f7"));
    QCOMPARE(none->sizeHint(), QSize(0, 0));
    // The icon comes from the configured media provider only.
    QVERIFY(seven->iconUrl().value_or(QString()).endsWith(u"image/live/wealth_7.png"));
    QCOMPARE(seven->sizeHint().height(), 16);
    // The row makes room for the longer text.
    drainEvents();
    QCOMPARE(seven->width(), seven->sizeHint().width());
    QVERIFY(three->x() >= seven->x() + seven->width());
    saveTestScreenshot(row.grab(), QStringLiteral("wealth_badges_loaded"));
}

void LiveWealthViewsTest::refreshesWithin300sAskOnce() {
    LiveWealthRegistry& registry = LiveWealthRegistry::instance();
    QVERIFY(runTask(registry.refresh()).has_value());
    QVERIFY(runTask(registry.refresh()).has_value());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/wealth")).size(), 1);
    m_rig->clock().advance(LiveWealthRegistry::freshForMs);
    QVERIFY(runTask(registry.refresh()).has_value());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/wealth")).size(), 2);
}

void LiveWealthViewsTest::theEntryBannerSlidesInAndOut() {
    QVERIFY(runTask(LiveWealthRegistry::instance().refresh()).has_value());
    LiveEntryEffects effects;
    QWidget stage;
    stage.resize(360, 60);
    auto* layer = new LiveEntryBannerLayer(&effects, &stage);
    layer->setGeometry(0, 10, 360, LiveEntryBannerLayer::bandHeight);
    stage.show();
    QVERIFY(!layer->current());
    QVERIFY(layer->testAttribute(Qt::WA_TransparentForMouseEvents));

    effects.add(LiveEntryBanner{1, QStringLiteral("alice"), std::nullopt, 7});
    QVERIFY(layer->current());
    QCOMPARE(layer->current()->banner().sequence, 1);
    const int width = layer->current()->width();
    layer->slide()->setCurrentTime(0);
    QVERIFY(layer->current()->x() >= int(1.2 * width) - 1);
    layer->slide()->setCurrentTime(LiveEntryBannerLayer::slideMs / 3);
    const int midX = layer->current()->x();
    QVERIFY(midX > 0 && midX < width);
    saveTestScreenshot(stage.grab(), QStringLiteral("entry_banner_mid_slide"));
    layer->slide()->setCurrentTime(LiveEntryBannerLayer::slideMs);
    QCOMPARE(layer->current()->x(), 0);
    saveTestScreenshot(stage.grab(), QStringLiteral("entry_banner_shown"));

    // The same user again is a banner of its own, and the first slides out to the left.
    effects.add(LiveEntryBanner{2, QStringLiteral("alice"), std::nullopt, 7});
    m_rig->clock().advance(LiveEntryEffects::showMs);
    QCOMPARE(layer->current()->banner().sequence, 2);
    QVERIFY(layer->leaving());
    layer->slide()->setCurrentTime(LiveEntryBannerLayer::slideMs / 2);
    QVERIFY(layer->leaving()->x() < 0);
    // A name wider than 140 px ends in an ellipsis.
    LiveEntryBannerView longName(LiveEntryBanner{3, QString(80, u'W'), std::nullopt, 1});
    QVERIFY(longName.shownName().endsWith(QChar(0x2026)));
}

PELORA_TEST_MAIN(LiveWealthViewsTest)
#include "live_wealth_views_test.moc"

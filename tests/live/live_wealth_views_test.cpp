// The wealth badge and the entry banner band, drawn offscreen against the local service's levels: level 0
// takes no space, an unknown level is grey with the number, a loaded one takes the level's colour, icon and
// name as soon as the registry loads, and a banner slides in over 450 ms.

#include "live/live_entry_effects.h"
#include "live/live_rig.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/network_image_cache.h"
#include "widgets/live/live_chat_bubble.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_entry_banner_layer.h"
#include "widgets/live/live_wealth_badge.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// The contrast ratio of two colours as readers of small text need it (1 to 21).
double wealthContrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QCoro::Task<LiveWealth> wealthOneLevel(QString colour) {
    LiveWealthLevel level;
    level.level = 2;
    level.name = QStringLiteral("白银");
    level.badgeColor = std::move(colour);
    LiveWealth wealth;
    wealth.levels = {level};
    co_return wealth;
}

// The leftmost column of the badge where its white text has a stem; -1 when there is none.
int wealthFirstTextColumn(const QImage& picture) {
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = picture.height() / 4; y < picture.height() * 3 / 4; ++y) {
            if (picture.pixelColor(x, y).lightness() > 200) {
                return x;
            }
        }
    }
    return -1;
}

QByteArray wealthRedPng() {
    QImage square(32, 32, QImage::Format_ARGB32);
    square.fill(QColor(0xE5, 0x39, 0x35));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class LiveWealthViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void badgesFollowTheRegistry();
    void badgeTextStandsOutOfItsFill_data();
    void badgeTextStandsOutOfItsFill();
    void badgeIconTakesRoomOnlyOnceItsPictureCame_data();
    void badgeIconTakesRoomOnlyOnceItsPictureCame();
    void refreshesWithin300sAskOnce();
    void theEntryBannerSlidesInAndOut();

private:
    std::unique_ptr<liverig::Rig> m_rig;
    std::unique_ptr<LiveWealthRegistry> m_wealth;
};

void LiveWealthViewsTest::init() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("alice")));
    m_wealth = std::make_unique<LiveWealthRegistry>();
}

void LiveWealthViewsTest::cleanup() {
    m_wealth.reset();
    m_rig.reset();
}

void LiveWealthViewsTest::badgesFollowTheRegistry() {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* none = new LiveWealthBadge(*m_wealth, 0, 15, true, &row);
    auto* seven = new LiveWealthBadge(*m_wealth, 7, 16, true, &row);
    auto* three = new LiveWealthBadge(*m_wealth, 3, 16, false, &row);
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

    const std::optional<LiveWealth> wealth = runTask(m_wealth->refresh());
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

void LiveWealthViewsTest::badgeTextStandsOutOfItsFill_data() {
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("keptAsIs");
    QTest::newRow("light blue") << QStringLiteral("#4FC3F7") << false;
    QTest::newRow("amber") << QStringLiteral("#FFB300") << false;
    QTest::newRow("white") << QStringLiteral("#FFFFFF") << false;
    QTest::newRow("no colour: grey") << QString() << false;
    QTest::newRow("already dark") << QStringLiteral("#1A237E") << true;
}

// The badge's small white text against the lighter end of its capsule, whatever colour the service gives
// the level: the fill darkens as far as legibility needs and keeps its hue; a dark colour stays as it is.
void LiveWealthViewsTest::badgeTextStandsOutOfItsFill() {
    QFETCH(QString, colour);
    QFETCH(bool, keptAsIs);
    LiveWealthRegistry& registry = *m_wealth;
    registry.setLoader([colour]() { return wealthOneLevel(colour); });
    QVERIFY(runTask(registry.refresh(true)).has_value());
    LiveWealthBadge badge(*m_wealth, 2, 16, false);
    badge.show();
    drainEvents();
    const QImage picture = badge.grab().toImage();
    const QColor level = badge.colour();
    // Right of the text, inside the capsule's round end.
    const QColor fill = picture.pixelColor(picture.width() - 4, picture.height() / 2);
    const QColor text(Qt::white);
    QVERIFY2(wealthContrast(fill, text) >= 4.5, qPrintable(fill.name()));
    QVERIFY2(wealthFirstTextColumn(picture) >= 0, "no white text");
    if (keptAsIs) {
        // Near the left end the gradient has hardly begun.
        const QColor left = picture.pixelColor(3, picture.height() / 2);
        QVERIFY2(qAbs(left.red() - level.red()) <= 10 && qAbs(left.green() - level.green()) <= 10 &&
                     qAbs(left.blue() - level.blue()) <= 10,
                 qPrintable(left.name()));
    } else if (level.hslSaturation() > 0) {
        QVERIFY2(qAbs(fill.hslHue() - level.hslHue()) <= 12, qPrintable(fill.name()));
    }
    saveTestScreenshot(picture, QStringLiteral("wealth_badge_contrast_") + QString(colour).remove(u'#'));
}

void LiveWealthViewsTest::badgeIconTakesRoomOnlyOnceItsPictureCame_data() {
    QTest::addColumn<bool>("stored");
    QTest::newRow("the picture loads") << true;
    QTest::newRow("the picture is missing") << false;
}

// A level's icon is drawn at the badge's left end; until its picture is there (and when it never comes) the
// badge keeps no empty room for it, in the badge view and in a chat line alike.
void LiveWealthViewsTest::badgeIconTakesRoomOnlyOnceItsPictureCame() {
    QFETCH(bool, stored);
    NetworkImageCache::instance().clear();
    if (stored) {
        m_rig->service().storage().putObject(QStringLiteral("image/live/wealth_7.png"), wealthRedPng());
    }
    QVERIFY(runTask(m_wealth->refresh(true)).has_value());
    LiveWealthBadge badge(*m_wealth, 7, 16, false);
    badge.show();
    LiveChatMessage line;
    line.id = QStringLiteral("w1");
    line.kind = LiveChatKind::chat;
    line.senderId = QStringLiteral("10002");
    line.senderName = QStringLiteral("bob");
    line.text = QStringLiteral("晚上好");
    line.wealthLevel = 7;
    LiveChatList list(*m_wealth);
    list.resize(320, 120);
    list.setLines({line});
    list.show();
    const QString icon = badge.iconUrl().value_or(QString());
    QVERIFY(!icon.isEmpty());

    // Before the picture: the text starts at the capsule's own padding.
    const int widthBefore = badge.width();
    const qreal lineBefore = list.bubble(0)->size().width();
    QVERIFY2(wealthFirstTextColumn(badge.grab().toImage()) < 11,
             qPrintable(QString::number(wealthFirstTextColumn(badge.grab().toImage()))));

    // Joining the badge's own download waits for it to end.
    QCOMPARE(runTask(NetworkImageCache::instance().load(icon)).has_value(), stored);
    drainEvents();
    const QImage picture = badge.grab().toImage();
    saveTestScreenshot(picture,
                       stored ? QStringLiteral("wealth_badge_icon") : QStringLiteral("wealth_badge_no_icon"));
    if (stored) {
        const QColor slot = picture.pixelColor(8, 8);
        QVERIFY2(slot.red() > 200 && slot.green() < 100, qPrintable(slot.name()));
        QVERIFY(wealthFirstTextColumn(picture) >= 15);
        QVERIFY(badge.width() > widthBefore);
        QVERIFY(list.bubble(0)->size().width() > lineBefore);
    } else {
        QVERIFY(wealthFirstTextColumn(picture) < 11);
        QCOMPARE(badge.width(), widthBefore);
        QCOMPARE(list.bubble(0)->size().width(), lineBefore);
    }
}

void LiveWealthViewsTest::refreshesWithin300sAskOnce() {
    LiveWealthRegistry& registry = *m_wealth;
    QVERIFY(runTask(registry.refresh()).has_value());
    QVERIFY(runTask(registry.refresh()).has_value());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/wealth")).size(), 1);
    m_rig->clock().advance(LiveWealthRegistry::freshForMs);
    QVERIFY(runTask(registry.refresh()).has_value());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/wealth")).size(), 2);
}

void LiveWealthViewsTest::theEntryBannerSlidesInAndOut() {
    QVERIFY(runTask(m_wealth->refresh()).has_value());
    LiveEntryEffects effects;
    QWidget stage;
    stage.resize(360, 60);
    auto* layer = new LiveEntryBannerLayer(&effects, *m_wealth, &stage);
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
    LiveEntryBannerView longName(LiveEntryBanner{3, QString(80, u'W'), std::nullopt, 1}, *m_wealth);
    QVERIFY(longName.shownName().endsWith(QChar(0x2026)));
}

PELORA_TEST_MAIN(LiveWealthViewsTest)
#include "live_wealth_views_test.moc"

// The demo's gift effects: pictures of the gift icons, the movies of the rocket and of level 6's entry,
// luxury gifts whose animation is not an SVGA movie or has no address, and the knob that fills a room with
// gift events.

#include "local_service/demo_pictures.h"
#include "local_service/live_desk.h"
#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"
#include "local_service/service_timer.h"
#include "svga_writer.h"

#include <QColor>

#include <algorithm>

namespace localsvc {

using namespace livewire;

namespace {

constexpr int kGiftRateTickMs = 100;
constexpr int kGiftRateTicksPerSecond = 1000 / kGiftRateTickMs;
constexpr int kGiftRateMaxPerSecond = 10'000;
constexpr qint64 kGiftRateFirstSender = 30'000;
constexpr qint64 kGiftRateSenders = 400;
constexpr int kGiftIconSide = 96;

} // namespace

void LiveDesk::seedGiftEffects() {
    ObjectStorage& storage = m_service.storage();
    const struct {
        const char* key;
        QColor from;
        QColor to;
    } icons[] = {{"image/live/gift_heart.png", QColor(255, 120, 160), QColor(200, 20, 80)},
                 {"image/live/gift_rose.png", QColor(255, 80, 80), QColor(120, 10, 40)},
                 {"image/live/gift_rocket.png", QColor(120, 200, 255), QColor(60, 40, 200)},
                 {"image/live/gift_meteor.png", QColor(255, 230, 120), QColor(160, 60, 220)},
                 {"image/live/gift_castle.png", QColor(200, 255, 200), QColor(30, 120, 90)}};
    for (const auto& icon : icons) {
        storage.putObject(QString::fromLatin1(icon.key),
                          demoPicture(kGiftIconSide, kGiftIconSide, icon.from, icon.to));
    }
    // The rocket's movie and level 6's entry, 3 s each.
    storage.putObject(QStringLiteral("live/gift_rocket.svga"), svgawriter::threeSecondMovie());
    storage.putObject(QStringLiteral("live/entry_lv6.svga"), svgawriter::threeSecondMovie());
    // Two rockets in bob's backpack: a viewer without coins can send the movie's gift in the demo.
    giveBackpack(10002, 3, 2);
    // Luxury gifts that play the icon animation: an alpha video, which the client does not play, and one
    // without any animation address.
    m_gifts.push_back(Gift{4, QStringLiteral("流星雨"), 300, QStringLiteral("luxury"), QStringLiteral("mp4"),
                           QStringLiteral("live/gift_meteor.mp4"),
                           QStringLiteral("image/live/gift_meteor.png"), false});
    m_gifts.push_back(Gift{5, QStringLiteral("城堡"), 200, QStringLiteral("luxury"), QStringLiteral("svga"),
                           QString(), QStringLiteral("image/live/gift_castle.png"), false});
}

Json LiveDesk::giftEventJson(const QString& giftLogId, qint64 senderId, const QString& senderName,
                             const std::string& senderAvatar, const Gift& g, qint64 count,
                             const std::optional<QString>& comboId, qint64 level, bool levelUp) const {
    return Json{{"giftLogId", utf8(giftLogId)},
                {"senderId", utf8(QString::number(senderId))},
                {"senderName", utf8(senderName)},
                {"senderAvatar", senderAvatar},
                {"giftId", g.id},
                {"giftName", utf8(g.name)},
                {"giftIcon", utf8(g.icon)},
                {"giftType", utf8(g.type)},
                {"animationType", utf8(g.animationType)},
                {"animationUrl", g.animationUrl.isEmpty() ? Json() : Json(utf8(g.animationUrl))},
                {"count", count},
                {"comboId", comboId ? Json(utf8(*comboId)) : Json()},
                {"senderLevel", level},
                {"levelUp", levelUp}};
}

void LiveDesk::setGiftRate(qint64 roomId, int perSecond) {
    m_giftRate.roomId = roomId;
    m_giftRate.perSecond = std::clamp(perSecond, 0, kGiftRateMaxPerSecond);
    m_giftRate.owed = 0;
    const quint64 generation = ++m_giftRate.generation;
    if (m_giftRate.perSecond > 0) {
        ServiceTimer::singleShot(m_service.timerFactory(), kGiftRateTickMs, &m_service,
                                 [this, generation] { giftRateTick(generation); });
    }
}

void LiveDesk::giftRateTick(quint64 generation) {
    if (generation != m_giftRate.generation || m_giftRate.perSecond <= 0) {
        return;
    }
    // Whole events per tick, the remainder carried, so any rate comes out right over a second.
    m_giftRate.owed += m_giftRate.perSecond;
    const Room* target = room(m_giftRate.roomId);
    while (m_giftRate.owed >= kGiftRateTicksPerSecond) {
        m_giftRate.owed -= kGiftRateTicksPerSecond;
        if (!target || !target->living) {
            continue;
        }
        const qint64 serial = ++m_giftRate.sent;
        const qint64 sender = kGiftRateFirstSender + serial % kGiftRateSenders;
        // Mostly hearts and roses, a rose burst per sender every two seconds, every 25th a rocket.
        const Gift* g = gift(serial % 25 == 0 ? 3 : serial % 3 == 0 ? 1 : 2);
        if (!g) {
            continue;
        }
        std::optional<QString> comboId;
        if (g->type == u"combo") {
            comboId = QStringLiteral("rate_%1_%2").arg(sender).arg(nowMs() / 2000);
        }
        emitEvent(target->id, QStringLiteral("live_gift"),
                  giftEventJson(QStringLiteral("r%1").arg(m_nextId++), sender,
                                QStringLiteral("观众%1").arg(sender), std::string(), *g, 1, comboId, 0,
                                false));
    }
    ServiceTimer::singleShot(m_service.timerFactory(), kGiftRateTickMs, &m_service,
                             [this, generation] { giftRateTick(generation); });
}

} // namespace localsvc

// The gift panel's demo and knobs: a gift found only in backpacks, the reward tasks' terms, a viewer with
// coins and a full backpack, the recharge address, and answers held or refused for the panel's slow paths.

#include "local_service/demo_pictures.h"
#include "local_service/live_desk.h"
#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include <QColor>

namespace localsvc {

using namespace livewire;

namespace {

constexpr qint64 kGiftPanelDemoViewer = 10002; // bob
constexpr qint64 kGiftPanelRoseId = 2;
constexpr qint64 kGiftPanelHeartId = 1;
constexpr qint64 kGiftPanelWatchMinutes = 30;
constexpr qint64 kGiftPanelWatchedMinutes = 12;
constexpr qint64 kGiftPanelRewardCount = 3;
constexpr qint64 kGiftPanelViewerCents = 1000 * 100;
constexpr int kGiftPanelIconSide = 96;

const QString kGiftPanelSendRoute = QStringLiteral("/chatapi/live/sendGift");
// The balance is read from the acting user's own record.
const QString kGiftPanelBalanceRoute = QStringLiteral("/chatapi/players/info/0");

} // namespace

const LiveDesk::Gift* LiveDesk::rewardGift() const {
    if (const Gift* chosen = m_rewardGiftId > 0 ? gift(m_rewardGiftId) : nullptr) {
        return chosen;
    }
    return m_gifts.empty() ? nullptr : &m_gifts.front();
}

Json LiveDesk::rewardGrantJson() const {
    const Gift* granted = rewardGift();
    return granted ? Json{{"gift", giftJson(*granted)}, {"count", m_rewardCount}} : Json();
}

Json LiveDesk::rechargeConfigJson() const {
    if (!m_rechargeUrlSet) {
        return Json{{"rechargeUrl", utf8(m_service.origin() + QStringLiteral("/recharge"))}};
    }
    return Json{{"rechargeUrl", m_rechargeUrl ? Json(utf8(*m_rechargeUrl)) : Json()}};
}

void LiveDesk::seedGiftPanelDemo() {
    if (!gift(giftPanelBackpackOnlyGiftId)) {
        const QString icon = QStringLiteral("image/live/gift_star.png");
        m_service.storage().putObject(icon, demoPicture(kGiftPanelIconSide, kGiftPanelIconSide,
                                                        QColor(255, 240, 150), QColor(230, 140, 20)));
        m_gifts.push_back(Gift{giftPanelBackpackOnlyGiftId, QStringLiteral("幸运星"), 5,
                               QStringLiteral("normal"), QStringLiteral("none"), QString(), icon, true});
    }
    m_watchRewardMinutes = kGiftPanelWatchMinutes;
    m_rewardGiftId = kGiftPanelRoseId;
    m_rewardCount = kGiftPanelRewardCount;
    setWatchMinutes(kGiftPanelDemoViewer, kGiftPanelWatchedMinutes);
    setCoinCents(kGiftPanelDemoViewer, kGiftPanelViewerCents);
    // Beside his 5 roses: quantities below, between and above the count menu's options.
    giveBackpack(kGiftPanelDemoViewer, giftPanelBackpackOnlyGiftId, 25);
    giveBackpack(kGiftPanelDemoViewer, kGiftPanelHeartId, 2000);
}

void LiveDesk::setRechargeUrl(std::optional<QString> url) {
    m_rechargeUrlSet = true;
    m_rechargeUrl = std::move(url);
}

void LiveDesk::holdSendGift(int ms) {
    m_service.knobs().setDelay(kGiftPanelSendRoute, ms);
}

void LiveDesk::refuseRewardClaim(bool refuse) {
    m_refuseRewardClaim = refuse;
}

void LiveDesk::holdBalanceAnswers(std::vector<int> ms) {
    m_service.knobs().holdReplies(kGiftPanelBalanceRoute, QList<int>(ms.begin(), ms.end()));
}

void LiveDesk::setWatchMinutes(qint64 userId, qint64 minutes) {
    m_watchedMinutes.insert(userId, minutes);
}

} // namespace localsvc

/*
 * Reads the service's JSON for gifts, wealth levels, ranks, earnings and withdrawals into plain
 * value models, field by field through the LiveJson helpers. Nested objects go to the fromJson of
 * their own type, and ranks and leaderboards share one template. A gift message from the room
 * fills the same gift model from flat keys. A few methods then derive what is shown from the
 * fields already read: the current and next wealth level, what is left of the daily withdrawal
 * limits, and a masked account summary. Only the withdrawal account is also written back to JSON.
 */
#include "live/live_economy_models.h"

#include "live/live_json.h"
#include "live/live_models.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::ordered_json;
using namespace LiveJson;

namespace {

// A rank or a leaderboard: its rows and the user's own row when the service sent one.
template <typename Board, typename Row> Board boardOf(const Json& json) {
    // Board needs the members items and mine, and Row a static fromJson. Without a "mine" object,
    // board.mine stays as it was built.
    Board board;
    board.items = objectListAt(json, "items", &Row::fromJson);
    if (const Json* mine = objectAt(json, "mine")) {
        board.mine = Row::fromJson(*mine);
    }
    return board;
}

// Keeps the first and last four characters around a fixed mask: "123456789012" becomes "1234 ****
// 9012". The mask is the same for every length, so it does not tell how many characters are
// hidden. At 8 or fewer the two ends would meet or overlap, and the number is returned whole.
QString maskedNumber(const QString& number) {
    if (number.size() <= 8) {
        return number;
    }
    return number.left(4) + QStringLiteral(" **** ") + number.right(4);
}

// What an account or an order shows of where the money goes.
QString accountSummaryOf(const QString& type, const std::optional<QString>& bankName,
                         const std::optional<QString>& network, const std::optional<QString>& accountNo,
                         bool hasQrCode) {
    // Bank name or network first, then the number or the note that there is a QR code. A bank
    // account at "City Bank" with number "123456789012" gives "City Bank · 1234 **** 9012"; other
    // types show the second part only.
    QStringList parts;
    if (type == u"bank") {
        parts.append(bankName.value_or(QString()));
    } else if (type == u"crypto") {
        parts.append(network.value_or(QString()));
    }
    // The number wins when there is a QR code as well.
    if (accountNo) {
        parts.append(maskedNumber(*accountNo));
    } else if (hasQrCode) {
        parts.append(QStringLiteral("收款二维码"));
    }
    // A null QString equals an empty one, so this drops both kinds. Otherwise a bank account
    // without a bank name would begin with the separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

} // namespace

LiveGift LiveGift::fromJson(const Json& value) {
    LiveGift g;
    g.id = integerAt(value, "id");
    g.name = textAt(value, "name", ShownText::nameChars);
    g.icon = optionalTextAt(value, "icon");
    g.price = LiveMoney::fromJsonAt(value, "price");
    g.giftType = textOr(value, "giftType", QStringLiteral("normal"));
    g.animationType = textOr(value, "animationType", QStringLiteral("none"));
    g.animationUrl = optionalTextAt(value, "animationUrl");
    g.backpackOnly = flagAt(value, "backpackOnly");
    return g;
}

// An item without a gift object is still built, with its gift read from an empty object; nothing
// is skipped here.
LiveBackpackItem LiveBackpackItem::fromJson(const Json& json) {
    return {LiveGift::fromJson(objectOrEmpty(json, "gift")), integerAt(json, "quantity")};
}

// Same shape as a backpack item, but the number comes under "count", not "quantity".
LiveRewardGrant LiveRewardGrant::fromJson(const Json& value) {
    return {LiveGift::fromJson(objectOrEmpty(value, "gift")), integerAt(value, "count")};
}

LiveRewardTask LiveRewardTask::fromJson(const Json& json) {
    LiveRewardTask t;
    t.kind = textAt(json, "kind");
    t.reward = LiveRewardGrant::fromJson(objectOrEmpty(json, "reward"));
    t.claimed = flagAt(json, "claimed");
    t.claimable = flagAt(json, "claimable");
    t.requiredMinutes = integerAt(json, "requiredMinutes");
    t.watchedMinutes = integerAt(json, "watchedMinutes");
    return t;
}

LiveSendGiftResult LiveSendGiftResult::fromJson(const Json& json) {
    LiveSendGiftResult r;
    r.giftLogId = textAt(json, "giftLogId");
    r.balance = LiveMoney::optionalAt(json, "balance");
    // A missing or null quantity leaves the field as it was built, while a 0 from the service is
    // stored as an answer.
    if (const Json* quantity = find(json, "backpackQuantity"); quantity && !quantity->is_null()) {
        r.backpackQuantity = integer(*quantity);
    }
    r.wealthLevel = levelAt(json, "wealthLevel");
    r.levelUp = flagAt(json, "levelUp");
    return r;
}

// The message carries the gift flat, as "giftId", "giftName" and so on, so LiveGift::fromJson
// cannot read it. Price and backpackOnly are not filled in here; code that needs them must take
// them from a gift read by LiveGift::fromJson.
LiveGiftEvent LiveGiftEvent::fromIm(const LiveImEvent& event) {
    const Json& data = event.data();
    LiveGiftEvent e;
    e.giftLogId = event.str("giftLogId");
    e.senderId = event.str("senderId");
    e.senderName = textAt(data, "senderName", ShownText::nameChars);
    // Needs senderId, so that is read first. Sender "42" without a name is shown as "用户42".
    if (e.senderName.isEmpty()) {
        e.senderName = QStringLiteral("用户") + e.senderId;
    }
    e.senderAvatar = optionalTextAt(data, "senderAvatar");
    e.gift.id = event.integer("giftId");
    e.gift.name = textAt(data, "giftName", ShownText::nameChars);
    e.gift.icon = optionalTextAt(data, "giftIcon");
    e.gift.giftType = textOr(data, "giftType", QStringLiteral("normal"));
    e.gift.animationType = textOr(data, "animationType", QStringLiteral("none"));
    e.gift.animationUrl = optionalTextAt(data, "animationUrl");
    // A gift event stands for at least one gift: a count of 0 or -3 becomes 1.
    e.count = std::max<qint64>(1, event.integer("count"));
    e.comboId = optionalTextAt(data, "comboId");
    e.senderLevel = levelAt(data, "senderLevel");
    e.levelUp = flagAt(data, "levelUp");
    return e;
}

// Takes the level number as it comes; LiveWealth::fromJson decides whether the row is kept.
LiveWealthLevel LiveWealthLevel::fromJson(const Json& json) {
    LiveWealthLevel l;
    l.level = levelAt(json, "level");
    l.name = textAt(json, "name", ShownText::nameChars);
    l.minAmount = scoreAt(json, "minAmount");
    l.badgeIcon = optionalTextAt(json, "badgeIcon");
    l.badgeColor = optionalTextAt(json, "badgeColor");
    l.danmakuColor = optionalTextAt(json, "danmakuColor");
    l.entryEffect = textOr(json, "entryEffect", QStringLiteral("none"));
    l.entryAnimationType = optionalTextAt(json, "entryAnimationType");
    l.entryAnimationUrl = optionalTextAt(json, "entryAnimationUrl");
    return l;
}

// At most one row can match after fromJson, which keeps level numbers unique. None when the table
// has no row for the user's level.
std::optional<LiveWealthLevel> LiveWealth::current() const {
    for (const LiveWealthLevel& entry : levels) {
        if (entry.level == level) {
            return entry;
        }
    }
    return std::nullopt;
}

// The first row, in list order, that asks for more than the user has. With minimums 0, 100 and
// 500, an amount of 100 gives the 500 row, because a minimum just reached no longer counts as
// ahead. The rows keep the service's order and are not sorted here, so the answer is the nearest
// level only when they come in ascending order. None once no minimum is above the amount.
std::optional<LiveWealthLevel> LiveWealth::next() const {
    for (const LiveWealthLevel& entry : levels) {
        if (entry.minAmount > amount) {
            return entry;
        }
    }
    return std::nullopt;
}

LiveWealth LiveWealth::fromJson(const Json& json) {
    // Filled by position: the levels, still empty, then the amount, then the user's level.
    // Reordering the members of LiveWealth must be matched here.
    LiveWealth wealth{{}, scoreAt(json, "amount"), levelAt(json, "level")};
    // A level row without a level number, or with the number of a row before it, is refused: two rows of
    // one level would both be the current one.
    QSet<qint64> seen;
    // Rows numbered 1, 2, 2, 0 leave the 1 and the first 2.
    forEachObject(valueAt(json, "levels"), [&](const Json& element) {
        LiveWealthLevel entry = LiveWealthLevel::fromJson(element);
        if (entry.level >= 1 && !seen.contains(entry.level)) {
            seen.insert(entry.level);
            wealth.levels.append(std::move(entry));
        }
    });
    return wealth;
}

LiveRankItem LiveRankItem::fromJson(const Json& json) {
    LiveRankItem i;
    i.rank = integerAt(json, "rank");
    i.playerId = integerAt(json, "playerId");
    i.nickName = optionalTextAt(json, "nickName", ShownText::nameChars);
    i.avatar = optionalTextAt(json, "avatar");
    i.amount = scoreAt(json, "amount");
    i.wealthLevel = levelAt(json, "wealthLevel");
    return i;
}

LiveRank LiveRank::fromJson(const Json& json) {
    return boardOf<LiveRank, LiveRankItem>(json);
}

// The rank fields lie in the same object as "roomId" and "isLiving", so the one element is read
// for both.
LiveLeaderboardItem LiveLeaderboardItem::fromJson(const Json& json) {
    return {LiveRankItem::fromJson(json), integerAt(json, "roomId"), flagAt(json, "isLiving")};
}

LiveLeaderboard LiveLeaderboard::fromJson(const Json& json) {
    return boardOf<LiveLeaderboard, LiveLeaderboardItem>(json);
}

LiveEarningsSummary LiveEarningsSummary::fromJson(const Json& json) {
    LiveEarningsSummary s;
    s.exchangeRate = decimalAt(json, "exchangeRate");
    s.minWithdrawAmount = LiveMoney::fromJsonAt(json, "minWithdrawAmount");
    s.totalAmount = LiveMoney::fromJsonAt(json, "totalAmount");
    s.todayAmount = LiveMoney::fromJsonAt(json, "todayAmount");
    s.withdrawableAmount = LiveMoney::fromJsonAt(json, "withdrawableAmount");
    s.pendingAmount = LiveMoney::fromJsonAt(json, "pendingAmount");
    s.withdrawnAmount = LiveMoney::fromJsonAt(json, "withdrawnAmount");
    return s;
}

LiveEarningsSession LiveEarningsSession::fromJson(const Json& json) {
    LiveEarningsSession s;
    s.sessionId = integerAt(json, "sessionId");
    s.title = textAt(json, "title", ShownText::titleChars);
    s.startTime = optionalTimeAt(json, "startTime");
    s.durationSeconds = integerAt(json, "durationSeconds");
    s.giftCount = integerAt(json, "giftCount");
    s.earnCoins = LiveMoney::fromJsonAt(json, "earnCoins");
    s.earnAmount = LiveMoney::fromJsonAt(json, "earnAmount");
    return s;
}

// None means that no daily count is set, which differs from 0, where today's count is used up.
// With 3 a day, 1 used leaves 2, and 5 used gives -2, clamped to 0. A negative todayCount cannot
// raise the result above dailyCount.
std::optional<qint64> LiveWithdrawRules::remainingCount() const {
    // Also keeps the clamp below valid: std::clamp needs its lower bound not above its upper one,
    // and a dailyCount of -1 would break that.
    if (dailyCount < 1) {
        return std::nullopt;
    }
    return std::clamp(dailyCount - todayCount, qint64(0), dailyCount);
}

// The same rule for money: with a limit of 50000 cents, 20000 used leaves 30000, and 60000 used
// leaves nothing. A limit of zero or less answers none, before the clamp could get bounds in the
// wrong order.
std::optional<LiveMoney> LiveWithdrawRules::remainingAmount() const {
    if (dailyAmount.cents <= 0) {
        return std::nullopt;
    }
    return std::clamp(dailyAmount - todayAmount, LiveMoney{}, dailyAmount);
}

LiveWithdrawRules LiveWithdrawRules::fromJson(const Json& json) {
    LiveWithdrawRules r;
    r.feeRate = decimalAt(json, "feeRate");
    r.dailyCount = integerAt(json, "dailyCount");
    r.dailyAmount = LiveMoney::fromJsonAt(json, "dailyAmount");
    r.todayCount = integerAt(json, "todayCount");
    r.todayAmount = LiveMoney::fromJsonAt(json, "todayAmount");
    r.accountCooldownHours = integerAt(json, "accountCooldownHours");
    r.requireCert = flagAt(json, "requireCert");
    r.certified = flagAt(json, "certified");
    r.certRealName = optionalTextAt(json, "certRealName");
    return r;
}

// Optional fields that are none are left out rather than sent as null. availableTime is read by
// fromJson but not written, so it does not survive a round trip.
Json LiveWithdrawAccount::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["accountType"] = accountType.toStdString();
    // toStdString gives UTF-8, which the JSON library requires of its strings.
    const auto optional = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = value->toStdString();
        }
    };
    optional("realName", realName);
    optional("accountNo", accountNo);
    optional("bankName", bankName);
    optional("bankBranch", bankBranch);
    optional("network", network);
    optional("qrCodeUrl", qrCodeUrl);
    json["isDefault"] = isDefault;
    return json;
}

// Compared with the clock at each call, so the answer can change without the account changing. The
// cooldown is over at the exact millisecond of availableTime, and an account without that time is
// not cooling down.
bool LiveWithdrawAccount::isCoolingDown() const {
    return availableTime && availableTime->toMSecsSinceEpoch() > Clock::instance().nowMs();
}

QString LiveWithdrawAccount::typeLabel() const {
    if (accountType == u"bank") {
        return QStringLiteral("银行卡");
    }
    if (accountType == u"wechat") {
        return QStringLiteral("微信");
    }
    if (accountType == u"alipay") {
        return QStringLiteral("支付宝");
    }
    if (accountType == u"crypto") {
        return QStringLiteral("虚拟币");
    }
    // A type not listed above is shown as the service named it.
    return accountType;
}

QString LiveWithdrawAccount::summary() const {
    return accountSummaryOf(accountType, bankName, network, accountNo, qrCodeUrl.has_value());
}

LiveWithdrawAccount LiveWithdrawAccount::fromJson(const Json& json) {
    LiveWithdrawAccount a;
    a.id = integerAt(json, "id");
    a.accountType = textAt(json, "accountType");
    a.realName = optionalTextAt(json, "realName");
    a.accountNo = optionalTextAt(json, "accountNo");
    a.bankName = optionalTextAt(json, "bankName");
    a.bankBranch = optionalTextAt(json, "bankBranch");
    a.network = optionalTextAt(json, "network");
    a.qrCodeUrl = optionalTextAt(json, "qrCodeUrl");
    a.isDefault = flagAt(json, "isDefault");
    a.availableTime = optionalTimeAt(json, "availableTime");
    return a;
}

// Orders hold no QR code, hence the false. An order without a number shows its bank or network
// alone, and for other types the summary is empty.
QString LiveWithdrawOrder::accountSummary() const {
    return accountSummaryOf(accountType, bankName, network, accountNo, false);
}

LiveWithdrawOrder LiveWithdrawOrder::fromJson(const Json& json) {
    LiveWithdrawOrder o;
    o.id = integerAt(json, "id");
    o.coins = LiveMoney::fromJsonAt(json, "coins");
    o.amount = LiveMoney::fromJsonAt(json, "amount");
    o.fee = LiveMoney::fromJsonAt(json, "fee");
    // Without an actual amount the order's amount stands in, so amount has to be read before this
    // line.
    o.actualAmount = LiveMoney::optionalAt(json, "actualAmount").value_or(o.amount);
    o.accountType = textAt(json, "accountType");
    o.status = integerAt(json, "status");
    o.realName = optionalTextAt(json, "realName");
    o.accountNo = optionalTextAt(json, "accountNo");
    o.bankName = optionalTextAt(json, "bankName");
    o.network = optionalTextAt(json, "network");
    o.remark = optionalTextAt(json, "remark");
    o.auditRemark = optionalTextAt(json, "auditRemark");
    o.transferImage = optionalTextAt(json, "transferImage");
    o.createTime = optionalTimeAt(json, "createTime");
    o.handleTime = optionalTimeAt(json, "handleTime");
    return o;
}

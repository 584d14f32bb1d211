#pragma once

#include "live/live_money.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

class LiveImEvent;

// The live models of the money side: gifts, rewards, wealth, ranks, earnings, payout accounts and
// withdrawals. Money and coins are LiveMoney; wealth and rank values are plain decimals.

// A gift; any value reads, a non-object as an empty one.
struct LiveGift {
    qint64 id = 0;
    QString name;
    std::optional<QString> icon;
    LiveMoney price;                                // in coins
    QString giftType = QStringLiteral("normal");    // "normal", "combo", "luxury"
    QString animationType = QStringLiteral("none"); // "none", "svga", "mp4"
    std::optional<QString> animationUrl;
    bool backpackOnly = false;

    bool isLuxury() const { return giftType == u"luxury"; }
    bool isCombo() const { return giftType == u"combo"; }
    static LiveGift fromJson(const nlohmann::ordered_json& value);
};

struct LiveBackpackItem {
    LiveGift gift;
    qint64 quantity = 0;

    static LiveBackpackItem fromJson(const nlohmann::ordered_json& json);
};

// A reward of gifts; any value reads.
struct LiveRewardGrant {
    LiveGift gift;
    qint64 count = 0;

    static LiveRewardGrant fromJson(const nlohmann::ordered_json& value);
};

struct LiveRewardTask {
    QString kind; // "watch", else the daily sign-in
    LiveRewardGrant reward;
    bool claimed = false;
    bool claimable = false;
    qint64 requiredMinutes = 0;
    qint64 watchedMinutes = 0;

    static LiveRewardTask fromJson(const nlohmann::ordered_json& json);
};

struct LiveSendGiftResult {
    QString giftLogId;
    std::optional<LiveMoney> balance;       // none when missing or null
    std::optional<qint64> backpackQuantity; // none when missing or null
    qint64 wealthLevel = 0;
    bool levelUp = false;

    static LiveSendGiftResult fromJson(const nlohmann::ordered_json& json);
};

// A gift shown in a room.
struct LiveGiftEvent {
    QString giftLogId;
    QString senderId;
    QString senderName;
    std::optional<QString> senderAvatar;
    LiveGift gift;
    qint64 count = 1; // at least 1
    std::optional<QString> comboId;
    qint64 senderLevel = 0;
    bool levelUp = false;

    // A "live_gift" server event.
    static LiveGiftEvent fromIm(const LiveImEvent& event);
};

struct LiveWealthLevel {
    qint64 level = 0;
    QString name;
    double minAmount = 0;
    std::optional<QString> badgeIcon;
    std::optional<QString> badgeColor;
    std::optional<QString> danmakuColor;
    QString entryEffect = QStringLiteral("none"); // "none", "banner", "animation"
    std::optional<QString> entryAnimationType;
    std::optional<QString> entryAnimationUrl;

    bool hasEntryEffect() const { return entryEffect != u"none"; }
    static LiveWealthLevel fromJson(const nlohmann::ordered_json& json);
};

struct LiveWealth {
    QList<LiveWealthLevel> levels;
    double amount = 0;
    qint64 level = 0;

    // The entry of the user's level; none when the list has none.
    std::optional<LiveWealthLevel> current() const;
    // The first entry, in list order, that begins above the user's amount.
    std::optional<LiveWealthLevel> next() const;
    static LiveWealth fromJson(const nlohmann::ordered_json& json);
};

struct LiveRankItem {
    qint64 rank = 0;
    qint64 playerId = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    double amount = 0;
    qint64 wealthLevel = 0;

    static LiveRankItem fromJson(const nlohmann::ordered_json& json);
};

struct LiveRank {
    QList<LiveRankItem> items;
    std::optional<LiveRankItem> mine;

    static LiveRank fromJson(const nlohmann::ordered_json& json);
};

struct LiveLeaderboardItem {
    LiveRankItem item;
    qint64 roomId = 0;
    bool isLiving = false;

    static LiveLeaderboardItem fromJson(const nlohmann::ordered_json& json);
};

struct LiveLeaderboard {
    QList<LiveLeaderboardItem> items;
    std::optional<LiveLeaderboardItem> mine;

    static LiveLeaderboard fromJson(const nlohmann::ordered_json& json);
};

struct LiveEarningsSummary {
    double exchangeRate = 0; // coins per yuan
    LiveMoney minWithdrawAmount;
    LiveMoney totalAmount;
    LiveMoney todayAmount;
    LiveMoney withdrawableAmount;
    LiveMoney pendingAmount;
    LiveMoney withdrawnAmount;

    static LiveEarningsSummary fromJson(const nlohmann::ordered_json& json);
};

struct LiveEarningsSession {
    qint64 sessionId = 0;
    QString title;
    std::optional<QDateTime> startTime;
    qint64 durationSeconds = 0;
    qint64 giftCount = 0;
    LiveMoney earnCoins;
    LiveMoney earnAmount;

    static LiveEarningsSession fromJson(const nlohmann::ordered_json& json);
};

struct LiveWithdrawRules {
    double feeRate = 0;
    qint64 dailyCount = 0; // 0 or less: no limit
    LiveMoney dailyAmount; // 0 or less: no limit
    qint64 todayCount = 0;
    LiveMoney todayAmount;
    qint64 accountCooldownHours = 0;
    bool requireCert = false;
    bool certified = false;
    std::optional<QString> certRealName;

    std::optional<qint64> remainingCount() const;
    std::optional<LiveMoney> remainingAmount() const;
    // The fee of withdrawing `amount`, to the nearest cent.
    LiveMoney feeFor(LiveMoney amount) const { return amount.times(feeRate); }
    static LiveWithdrawRules fromJson(const nlohmann::ordered_json& json);
};

struct LiveWithdrawAccount {
    qint64 id = 0;       // 0: not saved yet
    QString accountType; // "bank", "wechat", "alipay", "crypto"
    std::optional<QString> realName;
    std::optional<QString> accountNo;
    std::optional<QString> bankName;
    std::optional<QString> bankBranch;
    std::optional<QString> network;
    std::optional<QString> qrCodeUrl;
    bool isDefault = false;
    std::optional<QDateTime> availableTime;

    // The save body: "id", "accountType", the set optional fields, "isDefault"; never the time.
    nlohmann::ordered_json toJson() const;
    bool isCoolingDown() const;
    QString typeLabel() const;
    QString summary() const;
    static LiveWithdrawAccount fromJson(const nlohmann::ordered_json& json);
};

struct LiveWithdrawOrder {
    qint64 id = 0;
    LiveMoney coins;
    LiveMoney amount;
    LiveMoney fee;
    LiveMoney actualAmount; // the asked amount when missing or null
    QString accountType;
    qint64 status = 0; // 0 waiting, 1 paid, 2 rejected, 3 cancelled
    std::optional<QString> realName;
    std::optional<QString> accountNo;
    std::optional<QString> bankName;
    std::optional<QString> network;
    std::optional<QString> remark;
    std::optional<QString> auditRemark;
    std::optional<QString> transferImage;
    std::optional<QDateTime> createTime;
    std::optional<QDateTime> handleTime;

    QString accountSummary() const;
    static LiveWithdrawOrder fromJson(const nlohmann::ordered_json& json);
};

#pragma once

#include "live/live_economy_models.h"
#include "live/live_models.h"
#include "live/live_money.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The live models whose state changes while a room is open: the detail on entry, co-hosts, PK battles and
// red packets. Times are milliseconds of the application Clock, taken when the model is read.

// A co-host request (status 1) or a guest on the mic (status 2).
struct LiveCoHost {
    qint64 coHostId = 0;
    qint64 playerId = 0;
    qint64 status = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    std::optional<QString> streamId;

    QString displayName() const;
    static LiveCoHost fromJson(const nlohmann::ordered_json& json);
    // From "live_cohost_apply" (status 1) or "live_cohost_accept" (status 2); the guest is "targetId".
    static LiveCoHost fromEvent(const LiveImEvent& event, qint64 status);
};

struct LiveRoomDetail {
    qint64 roomId = 0;
    QString roomNo;
    QString streamId;
    QString title;
    std::optional<QString> coverUrl;
    std::optional<QString> notice;
    QList<qint64> categoryIds;
    bool isLiving = false;
    qint64 sessionId = 0;
    qint64 onlineCount = 0;
    std::optional<QDateTime> startTime;
    LiveHostBrief host;
    qint64 hostFansCount = 0;
    bool isFollowing = false;
    bool isMuted = false;
    LiveRole myRole = LiveRole::viewer;
    bool canCoHost = false;
    QList<LiveCoHost> coHosts;
    qint64 likeCount = 0;
    std::optional<LiveRewardGrant> newbieReward;
    qint64 myWealthLevel = 0;

    static LiveRoomDetail fromJson(const nlohmann::ordered_json& json);
};

struct LivePkSide {
    qint64 roomId = 0;
    qint64 hostId = 0;
    QString streamId;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    double score = 0;

    LivePkSide withScore(double newScore) const;
    QString displayName() const;
    static LivePkSide fromJson(const nlohmann::ordered_json& value);
};

// A PK battle: 1 invitation pending, 2 battle running, 3 punishment period.
struct LivePk {
    qint64 pkId = 0;
    qint64 status = 0;
    LivePkSide inviter;
    LivePkSide invitee;
    qint64 winnerHostId = 0; // 0: a draw
    qint64 durationSeconds = 0;
    qint64 punishSeconds = 0;
    // End of the current stage on the Clock: the reading time plus the stage's remaining milliseconds
    // ("inviteRemainMs", "fightRemainMs", "punishRemainMs" by status); none when that is below 1.
    std::optional<qint64> deadlineMs;
    std::optional<QString> endReason; // "live_end": the other host stopped

    LivePk withScores(double inviterScore, double inviteeScore) const;
    bool isBattle() const { return status == 2 || status == 3; }
    static LivePk fromJson(const nlohmann::ordered_json& json);
};

struct LivePkCandidate {
    qint64 roomId = 0;
    qint64 hostId = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    std::optional<QString> title;
    qint64 onlineCount = 0;
    bool busy = false;

    QString displayName() const;
    static LivePkCandidate fromJson(const nlohmann::ordered_json& json);
};

// A red packet: status 1 active, 2 every share taken, 3 ended and refunded.
struct LiveRedPacket {
    qint64 packetId = 0;
    qint64 senderId = 0;
    std::optional<QString> senderName;
    std::optional<QString> senderAvatar;
    LiveMoney totalAmount;
    qint64 totalCount = 0;
    qint64 remainCount = 0;
    bool followOnly = false;
    std::optional<QString> blessing;
    qint64 status = 0;
    qint64 openAtMs = 0;   // reading time plus "openRemainMs"
    qint64 expireAtMs = 0; // reading time plus "expireRemainMs"
    bool claimedByMe = false;
    std::optional<LiveMoney> myAmount; // none when missing or null

    struct Changes {
        std::optional<qint64> status;
        std::optional<qint64> remainCount;
        std::optional<bool> claimedByMe;
        std::optional<LiveMoney> myAmount;
    };

    bool isActive() const;
    // Every share taken or the packet ended: no claim can come any more, so its best share is settled.
    bool isFinished() const;
    bool isOpen() const;
    // Milliseconds until grabbing opens, never below 0.
    qint64 openRemainMs() const;
    QString displaySender() const;
    LiveRedPacket copyWith(const Changes& changes = {}) const;
    bool operator==(const LiveRedPacket&) const = default;
    static LiveRedPacket fromJson(const nlohmann::ordered_json& json);
};

struct LiveRedPacketGrab {
    bool success = false;
    QString code; // "claimed", "not_open", "follow_required", or another shown through `message`
    QString message;
    LiveMoney amount;
    std::optional<LiveMoney> balance;
    std::optional<LiveRedPacket> packet;

    static LiveRedPacketGrab fromJson(const nlohmann::ordered_json& json);
};

struct LiveRedPacketClaim {
    qint64 playerId = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    LiveMoney amount;
    std::optional<QDateTime> claimTime;
    bool isBest = false;

    QString displayName() const;
    static LiveRedPacketClaim fromJson(const nlohmann::ordered_json& json);
};

struct LiveRedPacketDetail {
    LiveRedPacket packet;
    QList<LiveRedPacketClaim> claims;

    static LiveRedPacketDetail fromJson(const nlohmann::ordered_json& json);
};

// Amounts in whole currency units. The defaults are what the send sheet works with before the service's.
struct LiveRedPacketRules {
    qint64 minAmount = 1;
    qint64 maxAmount = 10000;
    qint64 maxCount = 100;
    qint64 expireMinutes = 10;
    QList<qint64> delaySeconds{0, 60, 180, 300};

    static LiveRedPacketRules fromJson(const nlohmann::ordered_json& json);
};

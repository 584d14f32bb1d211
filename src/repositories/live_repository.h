#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// The path parts of the live endpoints that vary. Each is a fixed word, so no caller text reaches a path.
enum class LiveModerationAction { mute, unmute, kick };
enum class LiveRankScope { session, total };
enum class LiveLeaderboardType { host, rich };
enum class LiveLeaderboardPeriod { day, week, month };
enum class LiveGiftSource { balance, backpack };

// The service's live endpoints, all signed in. Stateless: each operation sends one request (GETs and POSTs
// wait 60 s, those marked 15 s less) and returns the ApiResponse as the service sent it, its result kept as
// JSON; it never throws or retries. Lists are cut where the reply is read (a page to `pageSize`, the
// other lists to their caps below), with one line under "[LiveRepository]" saying so. LiveApi reads the
// answers.
class LiveRepository {
public:
    using Json = nlohmann::ordered_json;
    using Response = QCoro::Task<ApiResponse<Json>>;

    static constexpr int pageSize = 20;
    static constexpr int shortLimitSeconds = 15;
    // Lists that are no pages. Categories: one tab each, and a tab bar of more is of no use to anyone.
    static constexpr int maxCategories = 100;
    // Banners and the pictures of one banner: one page dot each.
    static constexpr int maxBanners = 20;
    static constexpr int maxBannerPictures = 20;
    // The rows of a leaderboard or a room's rank: a thousand ranks is more than anyone scrolls through,
    // and the board's rows are made only as they come into view.
    static constexpr int maxBoardRows = 1000;

    // Room life and viewers.
    static Response enter(qint64 roomId);
    static Response myRoom();
    static Response start(QString pushConfigJson, QString title);
    static Response stop();
    static Response heartbeat(qint64 onlineCount);
    static Response watchTick(qint64 roomId);
    static Response like(qint64 roomId, qint64 count);
    static Response checkChat(qint64 roomId, QString text);
    static Response quickPhrases();
    static Response userCard(qint64 roomId, qint64 playerId);
    // "content" only when the trimmed text is not empty.
    static Response report(qint64 roomId, qint64 targetPlayerId, QString reason, QString content);
    static Response follow(qint64 hostPlayerId);   // 15 s
    static Response unfollow(qint64 hostPlayerId); // 15 s
    static Response shareInfo(qint64 roomId);

    // Moderation and room admins.
    static Response moderate(LiveModerationAction action, qint64 roomId, qint64 targetPlayerId);
    static Response moderationList(qint64 roomId);
    static Response roomAdmins();
    static Response roomAdminList(qint64 roomId);
    static Response setRoomAdmin(qint64 playerId, bool add);

    // Co-hosts, all 15 s.
    static Response coHostApply(qint64 roomId);
    static Response coHostCancel(qint64 roomId);
    static Response coHostAccept(qint64 coHostId);
    static Response coHostReject(qint64 coHostId);
    // Without a player the user leaves the mic.
    static Response coHostEnd(qint64 roomId, std::optional<qint64> playerId);
    static Response coHostList(qint64 roomId);

    // PK battles; every POST 15 s.
    static Response pkCandidates(std::optional<QString> keyword);
    static Response pkInvite(qint64 roomId);
    static Response pkCancel(qint64 pkId);
    static Response pkAccept(qint64 pkId);
    static Response pkReject(qint64 pkId);
    static Response pkEnd();
    static Response pkCurrent(qint64 roomId);

    // Plaza. "categoryId" only above 0, "followed" only when true, "keyword" only when not blank.
    static Response categories();
    static Response rooms(std::optional<qint64> categoryId, bool followed, QString keyword, qint64 page);
    static Response banners(qint64 categoryId);

    // Gifts, backpack, rewards and coins.
    static Response gifts();
    static Response backpack();
    static Response rewards();
    static Response claimReward(QString kind); // 15 s
    // 15 s; "comboId" only when given.
    static Response sendGift(qint64 roomId, qint64 giftId, qint64 count, LiveGiftSource source,
                             std::optional<QString> comboId);
    static Response playerInfo();
    static Response liveConfig();

    // Red packets.
    static Response redPackets(qint64 roomId);
    // 15 s; the amount in whole units; "blessing" only when given.
    static Response sendRedPacket(qint64 roomId, qint64 totalAmount, qint64 totalCount, qint64 delaySeconds,
                                  bool followOnly, std::optional<QString> blessing);
    static Response grabRedPacket(qint64 packetId); // 15 s
    static Response redPacketRules();
    static Response redPacketDetail(qint64 packetId);

    // Ranks, leaderboard and wealth.
    static Response rank(qint64 roomId, LiveRankScope scope);
    static Response leaderboard(LiveLeaderboardType type, LiveLeaderboardPeriod period);
    static Response wealth();

    // Earnings, withdrawal and certification. The paged ones ask for `pageSize` items.
    static Response earningsSummary();
    static Response earningsSessions(qint64 page);
    static Response withdrawRules();
    static Response withdrawAccounts();
    static Response saveWithdrawAccount(Json account);
    static Response deleteWithdrawAccount(qint64 id);
    // 15 s; `amount` is the decimal the money writes; "remark" only when the trimmed text is not empty.
    static Response applyWithdraw(qint64 accountId, Json amount, QString remark);
    static Response withdrawOrders(qint64 page);
    static Response cancelWithdraw(qint64 id); // 15 s
    static Response submitCert(QString realName, QString idCardNo);
};

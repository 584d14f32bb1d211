#pragma once

#include "live/live_economy_models.h"
#include "live/live_models.h"
#include "live/live_money.h"
#include "live/live_room_models.h"
#include "repositories/live_repository.h"
#include "utils/failure_error.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

// The failure of a live operation, of the client's failure kinds: a refusal (by the service, with its
// message, or by a rule of the room), no answer (network, timeout), an answer that cannot be read, or a
// paying request whose outcome is unknown. text() is what a person is shown: the unknown-outcome text, else
// the service's message, else the operation's own text (never a transport's marker); what() is the same.
class LiveApiError : public FailureError {
public:
    LiveApiError(FailureKind kind, const QString& fallback, const std::optional<QString>& serviceMessage = {})
        : LiveApiError(kind, serviceMessage, shownText(kind, fallback, serviceMessage)) {}

    // Refused by a rule of our own, before anything was sent.
    static LiveApiError refusal(const QString& reason) {
        return LiveApiError(FailureKind::rejected, std::nullopt, reason);
    }

    // What the service said, when it refused with a message.
    const std::optional<QString>& serviceMessage() const { return m_serviceMessage; }
    bool outcomeUnknown() const { return kind() == FailureKind::unknownOutcome; }
    const QString& text() const { return m_text; }

private:
    LiveApiError(FailureKind kind, const std::optional<QString>& serviceMessage, const QString& text)
        : FailureError(kind, text.toStdString())
        , m_serviceMessage(serviceMessage)
        , m_text(text) {}

    static QString shownText(FailureKind kind, const QString& fallback,
                             const std::optional<QString>& serviceMessage);

    std::optional<QString> m_serviceMessage;
    QString m_text;
};

template <typename T> struct LivePage {
    bool hasMore = false; // only the JSON boolean true
    QList<T> items;
};

struct LiveQuickPhrases {
    QStringList host;
    QStringList viewer;
};

struct LiveRedPacketSent {
    std::optional<LiveMoney> balance; // none when the answer had none (not 0 coins)
    LiveRedPacket packet;             // id 0 when the answer had no packet
};

// The one door of the live features to the service: one static operation per endpoint, each answering a
// live model, a list, a number or nothing, and failing only with LiveApiError. Holds no state; nothing is
// retried here (the REST client renews tokens).
class LiveApi {
public:
    // Room life and viewers.
    static QCoro::Task<LiveRoomDetail> enter(qint64 roomId);
    static QCoro::Task<MyLiveRoom> myRoom();
    static QCoro::Task<LiveStartResult> start(QString pushConfigJson, QString title);
    // The summary when the service sent one.
    static QCoro::Task<std::optional<LiveSessionSummary>> stop();
    static QCoro::Task<> heartbeat(qint64 onlineCount);
    static QCoro::Task<qint64> watchTick(qint64 roomId);
    static QCoro::Task<> like(qint64 roomId, qint64 count);
    // Fails when the line may not be sent.
    static QCoro::Task<> checkChat(qint64 roomId, QString text);
    static QCoro::Task<LiveQuickPhrases> quickPhrases();
    static QCoro::Task<LiveUserCard> userCard(qint64 roomId, qint64 playerId);
    static QCoro::Task<> report(qint64 roomId, qint64 targetPlayerId, QString reason, QString content);
    // True only when the service answered the JSON boolean true.
    [[nodiscard]] static QCoro::Task<bool> follow(qint64 hostPlayerId);
    static QCoro::Task<> unfollow(qint64 hostPlayerId);
    static QCoro::Task<LiveShareInfo> shareInfo(qint64 roomId);

    // Moderation and room admins.
    static QCoro::Task<> moderate(LiveModerationAction action, qint64 roomId, qint64 targetPlayerId);
    static QCoro::Task<QSet<qint64>> mutedPlayerIds(qint64 roomId);
    static QCoro::Task<QList<LiveHostBrief>> roomAdmins();
    static QCoro::Task<QList<LiveHostBrief>> roomAdminList(qint64 roomId);
    static QCoro::Task<> setRoomAdmin(qint64 playerId, bool add);

    // Co-hosts.
    static QCoro::Task<LiveCoHost> coHostApply(qint64 roomId);
    static QCoro::Task<> coHostCancel(qint64 roomId);
    static QCoro::Task<LiveCoHost> coHostAccept(qint64 coHostId);
    static QCoro::Task<> coHostReject(qint64 coHostId);
    static QCoro::Task<> coHostEnd(qint64 roomId, std::optional<qint64> playerId = std::nullopt);
    static QCoro::Task<QList<LiveCoHost>> coHostList(qint64 roomId);

    // PK battles.
    static QCoro::Task<QList<LivePkCandidate>> pkCandidates(std::optional<QString> keyword);
    static QCoro::Task<LivePk> pkInvite(qint64 roomId);
    static QCoro::Task<> pkCancel(qint64 pkId);
    static QCoro::Task<LivePk> pkAccept(qint64 pkId);
    static QCoro::Task<> pkReject(qint64 pkId);
    static QCoro::Task<> pkEnd();
    // None when no PK runs (the result is no object).
    static QCoro::Task<std::optional<LivePk>> pkCurrent(qint64 roomId);

    // Plaza.
    static QCoro::Task<QList<LiveCategory>> categories();
    static QCoro::Task<LivePage<LiveRoomCard>> rooms(std::optional<qint64> categoryId, bool followed,
                                                     QString keyword, qint64 page);
    // Without the banners that have no picture.
    static QCoro::Task<QList<LiveBanner>> banners(qint64 categoryId);

    // Gifts, backpack, rewards and coins.
    static QCoro::Task<QList<LiveGift>> gifts();
    static QCoro::Task<QList<LiveBackpackItem>> backpack();
    static QCoro::Task<QList<LiveRewardTask>> rewards();
    static QCoro::Task<LiveRewardGrant> claimReward(QString kind);
    static QCoro::Task<LiveSendGiftResult> sendGift(qint64 roomId, qint64 giftId, qint64 count,
                                                    LiveGiftSource source, std::optional<QString> comboId);
    // The coins of the signed-in user ("money", else "Money").
    static QCoro::Task<LiveMoney> balance();
    // None when the configuration has no address.
    static QCoro::Task<std::optional<QString>> rechargeUrl();

    // Red packets. The amount sent is whole units.
    static QCoro::Task<QList<LiveRedPacket>> redPackets(qint64 roomId);
    static QCoro::Task<LiveRedPacketSent> sendRedPacket(qint64 roomId, qint64 totalAmount, qint64 totalCount,
                                                        qint64 delaySeconds, bool followOnly,
                                                        std::optional<QString> blessing);
    static QCoro::Task<LiveRedPacketGrab> grabRedPacket(qint64 packetId);
    static QCoro::Task<LiveRedPacketRules> redPacketRules();
    static QCoro::Task<LiveRedPacketDetail> redPacketDetail(qint64 packetId);

    // Ranks, leaderboard and wealth.
    static QCoro::Task<LiveRank> rank(qint64 roomId, LiveRankScope scope);
    static QCoro::Task<LiveLeaderboard> leaderboard(LiveLeaderboardType type, LiveLeaderboardPeriod period);
    static QCoro::Task<LiveWealth> wealth();

    // Earnings, withdrawal and certification. The account tab offers the earnings page only when
    // earningsSummary succeeds.
    static QCoro::Task<LiveEarningsSummary> earningsSummary();
    static QCoro::Task<LivePage<LiveEarningsSession>> earningsSessions(qint64 page);
    static QCoro::Task<LiveWithdrawRules> withdrawRules();
    static QCoro::Task<QList<LiveWithdrawAccount>> withdrawAccounts();
    static QCoro::Task<> saveWithdrawAccount(LiveWithdrawAccount account);
    static QCoro::Task<> deleteWithdrawAccount(qint64 id);
    static QCoro::Task<> applyWithdraw(qint64 accountId, LiveMoney amount, QString remark);
    static QCoro::Task<LivePage<LiveWithdrawOrder>> withdrawOrders(qint64 page);
    static QCoro::Task<> cancelWithdraw(qint64 id);
    // The ID number goes into the request only; nothing here keeps it.
    static QCoro::Task<> submitCert(QString realName, QString idCardNo);

private:
    using Json = nlohmann::ordered_json;
    using Request = LiveRepository::Response;
    template <typename Reader> using ReadType = std::decay_t<std::invoke_result_t<Reader&, const Json&>>;

    // The operation's own failure text and whether it moves money or claims something: then an answer
    // that never came leaves its outcome unknown.
    struct Fallback {
        Fallback(QString text, bool paying = false)
            : text(std::move(text))
            , paying(paying) {}
        QString text;
        bool paying = false;
    };
    static Fallback paying(QString text) { return Fallback(std::move(text), true); }
    // A failed answer (or a success without a result) as the operation's error.
    [[noreturn]] static void raise(const ApiResponse<Json>& response, const Fallback& fallback);

    // A JSON object as it is; anything else reads as an empty map.
    static const Json& map(const Json& result);
    // The objects of a list result, each read; other elements skipped, anything else an empty list.
    template <typename Reader> static QList<ReadType<Reader>> list(const Json& result, Reader reader);
    // The result of a success that has one; anything else raises the operation's error.
    static QCoro::Task<Json> unwrap(Request request, Fallback fallback);
    // The result (any value, or none) of a success; a refusal raises.
    static QCoro::Task<std::optional<Json>> ensureOk(Request request, Fallback fallback);
    // A page: "hasMore" only when the JSON boolean true, and the items read.
    template <typename Reader>
    static QCoro::Task<LivePage<ReadType<Reader>>> paged(Request request, Fallback fallback, Reader reader);
    // The operations' three kinds of answer: a model, a list of models, nothing.
    template <typename Reader>
    static QCoro::Task<ReadType<Reader>> mapped(Request request, Fallback fallback, Reader reader);
    template <typename Reader>
    static QCoro::Task<QList<ReadType<Reader>>> listed(Request request, Fallback fallback, Reader reader);
    static QCoro::Task<> done(Request request, Fallback fallback);
};

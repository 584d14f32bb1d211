#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

#include <map>
#include <optional>
#include <vector>

namespace localsvc {

class LocalService;

// One page of `items` for a request with "page" and "pageSize": the paged list with "hasMore".
nlohmann::ordered_json livePage(const std::vector<nlohmann::ordered_json>& items,
                                const nlohmann::ordered_json& request);

// The live endpoints below "/live/" (and the coin balance the client reads from "/players/info/0"): rooms
// and their sessions, viewers, likes, chat checks, moderation and room admins, co-hosts, PK battles, the
// plaza, gifts and the backpack, rewards, red packets, ranks, wealth levels, earnings, payout accounts,
// withdrawals and the real-name certificate. Every refusal comes in the service's result shape.
//
// Rules it keeps as the real service would:
// - A host's session ends after three heartbeat periods without a heartbeat; a heartbeat without a running
//   session is refused with "未开播".
// - Only users with the co-host right (code 8) may apply to co-host; with auto-accept on, a request goes on
//   the mic at once with the stream "live_<room>_co_<user>".
// - A PK runs on the service's timers: the invitation waits, the battle counts gift coins as scores, then
//   the settlement and the punishment period, then the end.
// - Gifts are paid in coins ("余额不足" when short) or from the backpack; red packets open after their delay
//   and end at their expiry with the rest refunded; a grab answers "claimed", "not_open" or
//   "follow_required" where those apply.
// - Mute, kick and room admins only by the host or a room admin (admins only by the host); the user card's
//   "canManage" is worked out here. A room has at most 20 admins; removing someone who is no admin is
//   answered with success and changes nothing.
// - The ID number of a certificate is checked and never kept; no request body is logged.
//
// Each room event the desk makes goes to its outbox (room, type, data), oldest first, for the room's
// messaging to deliver.
class LiveDesk {
public:
    using Json = nlohmann::ordered_json;

    static constexpr qsizetype maxRoomAdmins = 20;

    struct Event {
        qint64 roomId = 0;
        QString type;
        Json data;
    };

    struct Room {
        qint64 id = 0;
        qint64 hostId = 0;
        QString roomNo;
        QString streamId;
        QString title;
        QString coverUrl;
        QString notice;
        std::vector<qint64> categoryIds;
        QString pushConfigJson;
        bool banned = false;
        QString banReason;
        bool recommended = false;
        // The running session, if any.
        bool living = false;
        qint64 sessionId = 0;
        qint64 startMs = 0;
        qint64 lastBeatMs = 0;
        qint64 onlineCount = 0;
        qint64 peakOnline = 0;
        qint64 likeCount = 0;
        qint64 giftCount = 0;
        qint64 earnCoinCents = 0;
        qint64 newFans = 0;
        QSet<qint64> viewers;
        QSet<qint64> admins;
        QSet<qint64> muted;
        QSet<qint64> kicked;
        QSet<qint64> followers;
        std::map<qint64, qint64> sessionRank; // player -> coin cents given this session
        std::map<qint64, qint64> totalRank;
    };

    explicit LiveDesk(LocalService& service);
    void install();

    // Demo rooms, categories, banners, phrases, gifts, bob's backpack, wealth levels (alice and bob at 5) and
    // rules, for the demo seed's users (alice 10001, bob 10002, carol 10003, erin 10005).
    void seedDemo();
    // After seedDemo: alice's room (1024) with bob and frank as its admins and grace muted, and seated in its
    // messaging without a client frank, grace, erin (each named as his client would) and a member whose id
    // is "guest-7".
    void seedPeopleDemo();
    // Alice's earnings page: 52 sessions, orders of every status (a paid one with its transfer picture, fees
    // 0 and 1.50), a bank account, and the demo's withdrawal rules (fee 0.05, cool-down 24 h).
    void seedEarningsDemo();
    // `count` paid orders of 1.00 each for `hostId`, oldest first, over what the host has earned.
    void seedOrders(qint64 hostId, int count);
    // Adds finished earnings sessions worth `cents` yuan cents each.
    void seedEarnings(qint64 hostId, int sessions, qint64 cents);
    // The gift icons' pictures, the SVGA movies of the rocket and of level 6's entry, and the luxury gifts
    // that play the icon animation (an "mp4" one, one without an address); part of seedDemo.
    void seedGiftEffects();

    // The plaza's demo, after seedDemo: the categories 3 "聊天" and 5 "游戏" among entries a client must skip
    // (ids 0 and -2, a blank name); `rooms` rooms of hosts without an account beside alice's and erin's (all
    // living but one, one without a cover, one host without a nickname, bob following two of them); banners
    // for all rooms (insertRow 1 with three pictures, 3 with one) and for "聊天", with hostile links.
    static constexpr int plazaDemoRooms = 43;
    void seedPlazaDemo(int rooms = plazaDemoRooms);

    // A room for `hostId`, not living; gives its id.
    qint64 addRoom(qint64 hostId, qint64 roomId, const QString& title);
    Room* room(qint64 roomId);
    // A user's coin balance in cents, as "/players/info/0" answers it.
    qint64 coinCents(qint64 userId) const;
    void setCoinCents(qint64 userId, qint64 cents);
    // Puts `quantity` of the gift into the user's backpack.
    void giveBackpack(qint64 userId, qint64 giftId, qint64 quantity);

    // Whether the media engine may let the user into the room named by its room number: a room not banned
    // that has not kicked him; none when no room has that number.
    std::optional<bool> grantsRoom(qint64 userId, const QString& roomNo) const;

    // ---- Knobs, each until changed
    // A co-host record of the room as the service keeps it, without an event: an application, or a guest on
    // the mic with the stream "live_<room>_co_<player>". `coHostId` 0 takes the next id; a given id also
    // moves the next ids past it. Gives the record's id.
    qint64 addCoHost(qint64 roomId, qint64 playerId, bool onMic, qint64 coHostId = 0);
    // After seedDemo: frank may co-host; alice's room holds guest 7 (no account) on the mic and application 7
    // from dave, so a guest's player id equals an application's id; room 4096 of a host without an account
    // has no title, for the share texts' fallbacks.
    void seedCoHostDemo();
    void banRoom(qint64 roomId, const QString& reason);
    // Seconds between the heartbeats a session asks for (30 unless set).
    void setHeartbeatSeconds(int seconds) { m_heartbeatSeconds = seconds; }
    // Seconds an invitation waits, a battle runs and its punishment lasts (30, 300, 60 unless set).
    void setPkSeconds(int invite, int fight, int punish);
    void setCoHostAutoAccept(bool on) { m_coHostAutoAccept = on; }
    // "live_gift" events from made-up senders into the room while it is living, `perSecond` a second in
    // steps of 100 ms (hearts, roses in bursts, a rocket in 25); 0 stops them.
    void setGiftRate(qint64 roomId, int perSecond);
    // A battle of two living rooms as if the invitee had just accepted: "live_pk_start" to both rooms, then
    // the service's timers. Its id; 0 when either room is not living or already in a PK.
    qint64 startPk(qint64 inviterRoomId, qint64 inviteeRoomId);
    // Settles the room's running battle now, as its timer would: "live_pk_settle" to both rooms, then the
    // punishment period on the timers. False when the room has no battle running.
    bool settlePk(qint64 roomId);
    // Coin cents counted for the room's side of its running battle, as a gift's are, with "live_pk_score"
    // to both rooms; nothing outside a battle.
    void addPkScore(qint64 roomId, qint64 cents);
    // Ends the room's running session as the service would: "admin" (with its message), "timeout",
    // "restart" or "host"; nothing when it is not living.
    void endLive(qint64 roomId, const QString& reason, const QString& message = QString());
    // Holds every answer of "/live/rooms" this long on the service's timers (0: at once).
    void holdPlazaRooms(int ms);
    // Refuses the categories or the banners with the service's message.
    void refusePlaza(bool categories, bool banners);
    // On: "/live/share/info" fails without a message of its own.
    void refuseShareInfo(bool refuse) { m_refuseShareInfo = refuse; }
    // ---- Gift panel knobs
    // The gift panel's demo on top of seedDemo: the backpack-only gift (its id: giftPanelBackpackOnlyGiftId),
    // the rewards (daily sign-in claimable; watch 12 of 30 minutes) whose claim grants 玫瑰 ×3, bob at
    // 1000.00.
    static constexpr qint64 giftPanelBackpackOnlyGiftId = 6;
    void seedGiftPanelDemo();
    void setRechargeUrl(std::optional<QString> url); // "/live/config"'s address; none: no address
    void holdSendGift(int ms);           // each "/live/sendGift" answer held on the service timers
    void refuseRewardClaim(bool refuse); // "/live/rewards/claim" refused with the service's message
    // Each next "/players/info/0" answer is held by the next entry (ms) on the service timers; then at once.
    void holdBalanceAnswers(std::vector<int> ms);
    void setWatchMinutes(qint64 userId, qint64 minutes); // the watch task's progress (30 makes it claimable)
    // Posts any room event, as if the service had made it.
    void postEvent(qint64 roomId, const QString& type, Json data) {
        emitEvent(roomId, type, std::move(data));
    }
    struct WithdrawRules {
        double feeRate = 0.01;
        qint64 dailyCount = 3;
        qint64 dailyCents = 500000;
        qint64 minCents = 1000;
        qint64 accountCooldownHours = 0;
        bool requireCert = true;
    };
    void setWithdrawRules(const WithdrawRules& rules) { m_withdrawRules = rules; }
    const WithdrawRules& withdrawRules() const { return m_withdrawRules; }
    // The certified name of a user, as if certified earlier.
    void certify(qint64 userId, const QString& realName) { m_certNames.insert(userId, realName); }

    // ---- Red packet knobs
    // The red packets' demo on top of seedDemo: alice's room 1024 living, balances bob 100.00 and
    // carol 99.50, and a finished packet (redPacketDemoFinishedId) whose detail has one best claim, one
    // without a time and one at "2024-05-06T05:05:09Z".
    static constexpr qint64 redPacketDemoFinishedId = 9001;
    void seedRedPacketDemo();
    // The delays "/live/redpacket/rules" offers and "/live/redpacket/send" accepts; none: the desk's default.
    void setRedPacketDelays(std::optional<std::vector<qint64>> delays);
    // On: "/live/redpacket/rules" is refused with the service's message.
    void refuseRedPacketRules(bool refuse) { m_refuseRedPacketRules = refuse; }
    // Answers every grab with this refusal (code, message) instead of the real outcome; empty code: real
    // outcomes.
    void refuseGrabsWith(QString code, QString message);
    // On: "/live/follow" answers false and follows nobody.
    void refuseFollow(bool refuse) { m_refuseFollow = refuse; }

    // ---- Rank knobs
    // Ranks, boards and wealth demo on top of seedDemo (and seedPlazaDemo, whose hosts 20001 and 20002 are
    // the boards' living hosts and 20003 one off air): alice's room 1024 with an empty session and a total
    // without bob (his own row unranked), erin's room 2048 with a session of four (one without a nickname)
    // and a total ranking bob; host and rich boards for each period from the demo's amounts (host/week two
    // entries, rich/week none, the own row on host/day only, a host without a room); level 8's chat colour
    // unreadable, levels 10 and 9 in that order, dave's wealth at 1200.50; bob with at least 100 coins.
    void seedRanksDemo();
    // "/live/rank", "/live/leaderboard" or "/live/wealth": each answer held `holdMs` on the service timers,
    // or refused with the service's message.
    void setEconomyLoad(const QString& path, int holdMs, bool refuse);
    // The user's wealth (coins spent, in cents) as "/live/wealth" reports it.
    void setWealthCents(qint64 userId, qint64 cents);

    // Each report the service took, oldest first; "content" as sent, none when the request had none.
    struct Report {
        qint64 reporterId = 0;
        qint64 roomId = 0;
        qint64 targetPlayerId = 0;
        QString reason;
        std::optional<QString> content;
    };
    const std::vector<Report>& reports() const { return m_reports; }

    const std::vector<Event>& outbox() const { return m_outbox; }
    // Hears each event as it enters the outbox, with its room's number (the room messaging delivers it).
    using EventListener = std::function<void(const QString& roomNo, const Event& event)>;
    void setEventListener(EventListener listener) { m_eventListener = std::move(listener); }
    void clearOutbox() { m_outbox.clear(); }

private:
    struct CoHost {
        qint64 id = 0;
        qint64 roomId = 0;
        qint64 playerId = 0;
        int status = 1;
        QString streamId;
    };
    struct Pk {
        qint64 id = 0;
        int status = 1;
        qint64 inviterRoom = 0;
        qint64 inviteeRoom = 0;
        qint64 inviterScore = 0; // coin cents
        qint64 inviteeScore = 0;
        qint64 winnerHostId = 0;
        qint64 stageEndsMs = 0;
        QString endReason;
    };
    struct Packet {
        qint64 id = 0;
        qint64 roomId = 0;
        qint64 senderId = 0;
        qint64 totalCents = 0;
        qint64 count = 0;
        bool followOnly = false;
        QString blessing;
        int status = 1;
        qint64 openAtMs = 0;
        qint64 expireAtMs = 0;
        std::vector<qint64> shares;                    // cents not yet taken, largest first
        std::vector<std::pair<qint64, qint64>> claims; // player, cents
        std::vector<Json> claimTimes; // ISO text, or null for a claim the service has no time of
    };
    struct Gift {
        qint64 id = 0;
        QString name;
        qint64 priceCoins = 0;
        QString type = QStringLiteral("normal");
        QString animationType = QStringLiteral("none");
        QString animationUrl;
        QString icon;
        bool backpackOnly = false;
    };
    struct Account {
        Json record;
    };
    struct Order {
        qint64 id = 0;
        qint64 ownerId = 0;
        qint64 amountCents = 0;
        qint64 feeCents = 0;
        int status = 0;
        Json account;
        QString remark;
        QString auditRemark;
        QString transferImage;
        qint64 createdMs = 0;
        qint64 handledMs = 0;
    };

    void installRoomLife();
    void installModeration();
    void installCoHosts();
    void installPk();
    void installPlaza();
    void installGifts();
    void installRedPackets();
    void installRanks();
    void installEarnings();

    qint64 nowMs() const;
    void emitEvent(qint64 roomId, const QString& type, Json data);
    Room& existingRoom(qint64 roomId);
    Room& ownRoom(qint64 userId);
    Room& livingRoomOf(qint64 userId);
    bool canManage(const Room& room, qint64 actor, qint64 target) const;
    void requireManager(const Room& room, qint64 actor, qint64 target) const;
    // Viewers online as the room's messaging counts them, the host left out; `arriving` counted before he
    // joins it, `leaving` no more.
    qint64 viewersOnline(const Room& room, qint64 arriving = 0, qint64 leaving = 0) const;
    Json userBrief(qint64 userId) const;
    QString nickName(qint64 userId) const;
    qint64 wealthLevelOf(qint64 userId) const;
    Json roomDetail(const Room& room, qint64 userId, const Json& newbieReward) const;
    Json coHostJson(const CoHost& coHost) const;
    Json pkJson(const Pk& pk) const;
    Json packetJson(const Packet& packet, qint64 viewerId) const;
    Json giftJson(const Gift& gift) const;
    // Whether a rank or board carries the user's own row: never, only when he is ranked, or always (rank 0
    // when he is not).
    enum class MineRow { never, whenRanked, always };
    // A rank or board in the service's shape, best first; `withRooms` adds each player's room and whether it
    // is living.
    Json rankJson(const std::map<qint64, qint64>& amounts, qint64 me, bool withRooms, MineRow mineRow) const;
    void refuseEconomyIfAsked(const QString& path) const;
    const Gift* gift(qint64 giftId) const;
    // The gift a reward grants and how many; none while there are no gifts.
    const Gift* rewardGift() const;
    Json rewardGrantJson() const;
    Json rechargeConfigJson() const;
    Json giftEventJson(const QString& giftLogId, qint64 senderId, const QString& senderName,
                       const std::string& senderAvatar, const Gift& g, qint64 count,
                       const std::optional<QString>& comboId, qint64 level, bool levelUp) const;
    void giftRateTick(quint64 generation);

    void endSession(Room& room, const QString& reason, const QString& message = QString());
    void watchHeartbeats(qint64 roomId, qint64 sessionId);
    void schedulePk(qint64 pkId);
    void finishPk(Pk& pk, const QString& reason);
    void settle(Pk& pk);
    void endPacket(qint64 packetId);
    // The opening delays offered and accepted, in their order.
    QList<qint64> redPacketDelays() const;
    Pk* pkOfRoom(qint64 roomId);

    LocalService& m_service;
    std::map<qint64, Room> m_rooms;
    std::vector<CoHost> m_coHosts;
    std::map<qint64, Pk> m_pks;
    std::map<qint64, Packet> m_packets;
    std::vector<Gift> m_gifts;
    QHash<qint64, std::map<qint64, qint64>> m_backpacks; // user -> gift -> quantity
    QSet<qint64> m_entered;                              // users who had their newbie reward
    QHash<qint64, qint64> m_watchedMinutes;
    QHash<qint64, QSet<QString>> m_claimedRewards;
    QHash<qint64, qint64> m_wealthCents; // coins spent
    QSet<QString> m_refusedEconomy;      // "/live/rank", "/live/leaderboard", "/live/wealth"
    std::map<QString, std::map<qint64, qint64>>
        m_demoBoards; // "type/period" -> player -> cents, in place of the ledger
    Json m_wealthLevels = Json::array();
    Json m_categories = Json::array();
    Json m_banners = Json::array();
    Json m_phrases = Json::object();
    struct PlazaHost {
        QString nickName; // empty: none
        QString avatar;
    };
    std::map<qint64, PlazaHost> m_plazaHosts; // hosts without an account, named by nickName and userBrief
    std::map<qint64, Json> m_plazaBanners;    // category -> its banners, in place of m_banners
    bool m_refuseCategories = false;
    bool m_refuseBanners = false;
    bool m_refuseShareInfo = false;

    QHash<qint64, qint64> m_earnedCents;                // host -> yuan cents earned in all
    QHash<qint64, std::vector<Json>> m_earningSessions; // host -> finished sessions, newest first
    QHash<qint64, std::vector<Account>> m_accounts;
    std::vector<Order> m_orders;
    QHash<qint64, QString> m_certNames;
    std::vector<Event> m_outbox;
    std::vector<Report> m_reports;
    EventListener m_eventListener;
    qint64 m_nextId = 1;
    int m_heartbeatSeconds = 30;
    int m_pkInviteSeconds = 30;
    int m_pkFightSeconds = 300;
    int m_pkPunishSeconds = 60;
    bool m_coHostAutoAccept = false;
    struct GiftRate {
        qint64 roomId = 0;
        int perSecond = 0;
        int owed = 0; // tenths of an event carried to the next step
        qint64 sent = 0;
        quint64 generation = 0;
    } m_giftRate;
    WithdrawRules m_withdrawRules;
    std::optional<std::vector<qint64>> m_redPacketDelays;
    bool m_refuseRedPacketRules = false;
    QString m_grabRefusalCode;
    QString m_grabRefusalMessage;
    bool m_refuseFollow = false;
    // The rewards' terms (the gift panel's demo changes them) and the gift panel's knobs.
    qint64 m_watchRewardMinutes = 5;
    qint64 m_rewardGiftId = 0; // 0: the first gift
    qint64 m_rewardCount = 1;
    bool m_refuseRewardClaim = false;
    bool m_rechargeUrlSet = false;        // false: the service's own recharge page
    std::optional<QString> m_rechargeUrl; // when set; none: no address
};

} // namespace localsvc

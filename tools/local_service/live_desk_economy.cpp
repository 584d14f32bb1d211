/*
 * Serves the endpoints through which coins and money move in live rooms, and fills the same
 * members with demo data. A handler that changes something checks its request first, refuses on
 * the first broken rule, then updates the LiveDesk's maps and answers in JSON; gifts and red
 * packets also emit events to the room. Amounts are held as whole cents in qint64 and pass through
 * decimal() on their way out. A red packet is paid for when sent and stays open until its last
 * share is claimed or its timer refunds the rest. The withdrawable sum is not stored but computed
 * from earnings and order statuses.
 */
#include "local_service/live_desk.h"

#include "local_service/demo_pictures.h"
#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"
#include "local_service/service_timer.h"

#include <algorithm>
#include <limits>

namespace localsvc {

using namespace livewire;

namespace {

// Hours become milliseconds by this factor, so a cooldown of 24 hours is 86,400,000 ms, which is
// added to nowMs().
constexpr qint64 kMsPerHour = 3'600'000;
// Packet amounts arrive in whole units of 100 cents; the send handler multiplies by 100 before it
// touches a balance.
constexpr qint64 kPacketMinUnits = 1;
constexpr qint64 kPacketMaxUnits = 10000;
// Upper bound on shares per packet. Together with the one-unit minimum of 100 cents it leaves at
// least one cent for each share.
constexpr qint64 kPacketMaxCount = 100;
// Counted from the moment the packet opens, not from the moment it is sent.
constexpr qint64 kPacketExpireMinutes = 10;

// Built once on first use and handed out by reference. Saving an account refuses a type that is
// not in this list, and the spelling must match exactly.
const QStringList& accountTypes() {
    static const QStringList types{QStringLiteral("bank"), QStringLiteral("wechat"), QStringLiteral("alipay"),
                                   QStringLiteral("crypto")};
    return types;
}

// 17 digits and a digit or X; checked, never kept.
bool plausibleIdNumber(const QString& number) {
    // The length is checked first because the loop and the last line index positions 0 to 17
    // without further bounds checks.
    if (number.size() != 18) {
        return false;
    }
    for (qsizetype i = 0; i < 17; ++i) {
        if (!number.at(i).isDigit()) {
            return false;
        }
    }
    // A lower-case x passes too, because the character is upper-cased before the comparison. Only
    // the form is tested; no check digit is computed.
    return number.at(17).isDigit() || number.at(17).toUpper() == u'X';
}

// Compares calendar dates in UTC, not a distance of 24 hours: 23:59 and 00:01 two minutes later
// are different days, while 00:01 and 23:59 of one date are the same day. The daily withdrawal
// limits and today's earnings both turn over at this boundary.
bool sameUtcDay(qint64 a, qint64 b) {
    return QDateTime::fromMSecsSinceEpoch(a, Qt::UTC).date() ==
           QDateTime::fromMSecsSinceEpoch(b, Qt::UTC).date();
}

} // namespace

// Builds the view of a packet for one viewer: the common fields first, then claimedByMe and
// myAmount overwritten if the viewer is among the claims. The remaining times are relative to
// nowMs() at the call and are cut off at 0, so a packet that is already open reports openRemainMs
// 0 rather than a negative number.
Json LiveDesk::packetJson(const Packet& packet, qint64 viewerId) const {
    Json json{{"packetId", packet.id},
              {"senderId", packet.senderId},
              {"senderName", utf8(nickName(packet.senderId))},
              {"senderAvatar", userBrief(packet.senderId)["avatar"]},
              {"totalAmount", decimal(packet.totalCents)},
              {"totalCount", packet.count},
              {"remainCount", qint64(packet.shares.size())},
              {"followOnly", packet.followOnly},
              {"blessing", packet.blessing.isEmpty() ? Json() : Json(utf8(packet.blessing))},
              {"status", packet.status},
              {"openRemainMs", std::max<qint64>(0, packet.openAtMs - nowMs())},
              {"expireRemainMs", std::max<qint64>(0, packet.expireAtMs - nowMs())},
              {"claimedByMe", false},
              {"myAmount", nullptr}};
    // A linear search is enough, since a packet has at most kPacketMaxCount claims. The grab
    // handler admits one claim per player, so at most one entry matches.
    for (const auto& [player, cents] : packet.claims) {
        if (player == viewerId) {
            json["claimedByMe"] = true;
            json["myAmount"] = decimal(cents);
        }
    }
    return json;
}

// Closes a packet whose time is up and returns the unclaimed cents to the sender. Statuses in use
// are 1 for open, 2 for fully claimed and 3 for ended here. Of 10000 cents in three shares (3334,
// 3333, 3333) with the first one claimed, 6666 go back.
void LiveDesk::endPacket(qint64 packetId) {
    const auto it = m_packets.find(packetId);
    // The timer is not cancelled when the last share is taken, so it still calls this for a packet
    // with status 2. Returning here keeps such a packet from changing status and from announcing
    // its end a second time.
    if (it == m_packets.end() || it->second.status != 1) {
        return;
    }
    Packet& packet = it->second;
    qint64 rest = 0;
    for (qint64 share : packet.shares) {
        rest += share;
    }
    // The shares are dropped together with the change of status, so the refunded cents can't be
    // claimed as well and remainCount reads 0 from now on.
    packet.shares.clear();
    packet.status = 3;
    setCoinCents(packet.senderId, coinCents(packet.senderId) + rest);
    emitEvent(packet.roomId, QStringLiteral("live_red_packet_end"),
              Json{{"packetId", packet.id}, {"status", 3}});
}

// Registers the gift list, backpack, rewards, gift sending and recharge settings. The handlers
// capture this, so the desk has to exist for as long as the service may call them.
void LiveDesk::installGifts() {
    LocalService& svc = m_service;
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/gifts"),
                    [this](const SealedRequest&, qint64) {
                        Json list = Json::array();
                        for (const Gift& g : m_gifts) {
                            // Gifts that can only come out of a backpack are left out of the shop
                            // list; their owners see them through /live/backpack.
                            if (!g.backpackOnly) {
                                list.push_back(giftJson(g));
                            }
                        }
                        return list;
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/backpack"),
                    [this](const SealedRequest&, qint64 me) {
                        Json list = Json::array();
                        for (const auto& [giftId, quantity] : m_backpacks.value(me)) {
                            // Spending the last piece leaves an entry with quantity 0 in the map,
                            // and an id may no longer match a gift. Both are skipped here, so the
                            // client gets only what can be sent.
                            if (const Gift* g = gift(giftId); g && quantity > 0) {
                                list.push_back(Json{{"gift", giftJson(*g)}, {"quantity", quantity}});
                            }
                        }
                        return list;
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/rewards"),
                    [this](const SealedRequest&, qint64 me) {
                        // Both rewards grant the same gift, so without a reward gift there is
                        // nothing to offer and the list is empty.
                        if (!rewardGift()) {
                            return Json::array();
                        }
                        const QSet<QString> claimed = m_claimedRewards.value(me);
                        const qint64 watched = m_watchedMinutes.value(me);
                        const Json grant = rewardGrantJson();
                        // The two entries have the same shape. The sign-in reward has no time
                        // condition, so it reports 0 of 0 minutes and is claimable until it is
                        // claimed; the watch reward also needs watchedMinutes to reach
                        // m_watchRewardMinutes.
                        return Json::array({Json{{"kind", "watch"},
                                                 {"reward", grant},
                                                 {"claimed", claimed.contains(QStringLiteral("watch"))},
                                                 {"claimable", !claimed.contains(QStringLiteral("watch")) &&
                                                                   watched >= m_watchRewardMinutes},
                                                 {"requiredMinutes", m_watchRewardMinutes},
                                                 {"watchedMinutes", watched}},
                                            Json{{"kind", "signin"},
                                                 {"reward", grant},
                                                 {"claimed", claimed.contains(QStringLiteral("signin"))},
                                                 {"claimable", !claimed.contains(QStringLiteral("signin"))},
                                                 {"requiredMinutes", 0},
                                                 {"watchedMinutes", 0}}});
                    });
    // Applies the same conditions that /live/rewards reports as claimable, because the client's
    // list may be out of date by the time it claims.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/rewards/claim"),
                    [this](const SealedRequest& r, qint64 me) {
                        const QString kind = body::text(body::object(r), "kind");
                        const Gift* granted = rewardGift();
                        // With no reward gift the claim is refused under the same field as an
                        // unknown kind. The check also guards granted, which is dereferenced
                        // further down.
                        if (!granted || (kind != u"watch" && kind != u"signin")) {
                            refusals::badField("kind");
                        }
                        // A switch that makes a well-formed claim fail before any state changes,
                        // so the reward can still be claimed once the switch is off.
                        if (m_refuseRewardClaim) {
                            refuseRequest(400, QStringLiteral("奖励暂时无法领取"));
                        }
                        if (m_claimedRewards.value(me).contains(kind)) {
                            refuseRequest(400, QStringLiteral("已领取"));
                        }
                        if (kind == u"watch" && m_watchedMinutes.value(me) < m_watchRewardMinutes) {
                            refuseRequest(400, QStringLiteral("观看时长不足"));
                        }
                        // Recording the kind is what makes a second claim fail at the check above.
                        // It goes together with the grant: one without the other would either lose
                        // the gift or hand it out repeatedly.
                        m_claimedRewards[me].insert(kind);
                        giveBackpack(me, granted->id, m_rewardCount);
                        return rewardGrantJson();
                    });
    addUserEndpoint(
        svc, HttpMethod::Post, QStringLiteral("/live/sendGift"), [this](const SealedRequest& r, qint64 me) {
            const Json& b = body::object(r);
            Room& target = existingRoom(body::integer(b, "roomId"));
            const Gift* g = gift(body::integer(b, "giftId"));
            const qint64 count = body::positive(b, "count");
            const QString source = body::text(b, "source");
            const std::optional<QString> comboId = body::optionalText(b, "comboId");
            // The lines below dereference g, so they depend on refuseRequest() leaving the
            // handler. The same holds for the other refusals in these handlers.
            if (!g) {
                refuseRequest(404, QStringLiteral("礼物不存在"));
            }
            if (!target.living) {
                refuseRequest(400, QStringLiteral("未开播"));
            }
            // A host can't raise the earnings and ranking of their own room by sending gifts to
            // it.
            if (me == target.hostId) {
                refuseRequest(400, QStringLiteral("不能给自己送礼"));
            }
            // A count whose value no 64-bit count of cents holds would wrap round to a gain.
            if (g->priceCoins > 0 && count > std::numeric_limits<qint64>::max() / (g->priceCoins * 100)) {
                refusals::badField("count");
            }
            // The value in hundredths of a coin: three gifts at 520 coins give 520 * 3 * 100 =
            // 156000. The bound above has already ruled out overflow of this product.
            const qint64 valueCents = g->priceCoins * count * 100;
            Json result{{"giftLogId", utf8(QStringLiteral("g%1").arg(m_nextId++))}};
            // The two sources differ in what is used up: the backpack branch takes pieces and only
            // reports the balance, the balance branch takes coins.
            if (source == u"backpack") {
                // operator[] creates a missing entry with 0, so a gift the player never had fails
                // the comparison below like one that has run out. The reference lets the
                // subtraction write straight into the backpack.
                qint64& left = m_backpacks[me][g->id];
                if (left < count) {
                    refuseRequest(400, QStringLiteral("背包数量不足"));
                }
                left -= count;
                result["balance"] = decimal(coinCents(me));
                result["backpackQuantity"] = left;
            } else if (source == u"balance" && !g->backpackOnly) {
                // A gift marked backpackOnly never reaches this branch even with enough coins; it
                // ends in the refusal of the source field, as does an unknown source.
                const qint64 coins = coinCents(me);
                if (coins < valueCents) {
                    refuseRequest(400, QStringLiteral("余额不足"));
                }
                // Coins are taken only after the comparison, so a refused gift costs nothing and
                // the balance can't go below zero here.
                setCoinCents(me, coins - valueCents);
                result["balance"] = decimal(coins - valueCents);
            } else {
                refusals::badField("source");
            }
            // Has to be read before the wealth is raised, otherwise the two levels would be equal
            // and levelUp could never be true.
            const qint64 levelBefore = wealthLevelOf(me);
            // Wealth counts what was paid: gifts from the backpack add none.
            if (source == u"balance") {
                m_wealthCents[me] += valueCents;
            }
            const qint64 level = wealthLevelOf(me);
            // The room's counters take the full value whichever source paid, so a backpack gift
            // worth 100 cents adds 100 to the earnings and to both rankings although the sender's
            // wealth stays as it was.
            target.giftCount += count;
            target.earnCoinCents += valueCents;
            target.sessionRank[me] += valueCents;
            target.totalRank[me] += valueCents;
            result["wealthLevel"] = level;
            result["levelUp"] = level > levelBefore;
            emitEvent(target.id, QStringLiteral("live_gift"),
                      giftEventJson(QString::fromStdString(result["giftLogId"].get<std::string>()), me,
                                    nickName(me), userBrief(me)["avatar"].get<std::string>(), *g, count,
                                    comboId, level, level > levelBefore));
            // The gift event is emitted first, and the PK score is raised after it by the same
            // value in cents.
            addPkScore(target.id, valueCents);
            return result;
        });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/config"),
                    [this](const SealedRequest&, qint64) { return rechargeConfigJson(); });
}

// Registers listing, sending, grabbing, rules and details of red packets. They all work on
// m_packets, where finished packets stay, so the details can still be asked for after a packet has
// ended.
void LiveDesk::installRedPackets() {
    LocalService& svc = m_service;
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/redpacket/list"),
                    [this](const SealedRequest& r, qint64 me) {
                        const qint64 roomId = existingRoom(queryId(r, "roomId")).id;
                        Json list = Json::array();
                        for (const auto& [id, packet] : m_packets) {
                            // Packets that are fully claimed (2) or ended (3) are hidden here. One
                            // that is not open yet has status 1 as well and is listed with its
                            // openRemainMs.
                            if (packet.roomId == roomId && packet.status == 1) {
                                list.push_back(packetJson(packet, me));
                            }
                        }
                        return list;
                    });
    // Checks every condition before the debit, then stores the packet, arms its timer and
    // announces it. The sender pays the whole amount up front, so later claims need no look at the
    // sender's balance.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/redpacket/send"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        Room& target = existingRoom(body::integer(b, "roomId"));
                        const qint64 units = body::integer(b, "totalAmount");
                        const qint64 count = body::integer(b, "totalCount");
                        const qint64 delay = body::integer(b, "delaySeconds");
                        const bool followOnly = body::boolean(b, "followOnly");
                        const QString blessing =
                            body::optionalText(b, "blessing").value_or(QString()).trimmed();
                        if (!target.living) {
                            refuseRequest(400, QStringLiteral("未开播"));
                        }
                        // Bounding the units here also keeps the multiplications by 100 further
                        // down far from overflow: the largest packet is 10000 * 100 = 1,000,000
                        // cents.
                        if (units < kPacketMinUnits || units > kPacketMaxUnits) {
                            refuseRequest(400, QStringLiteral("红包金额超出范围"));
                        }
                        // The last condition demands one cent per share at least. With the present
                        // constants the limit of 100 shares already ensures it, as the smallest
                        // packet holds 100 cents; it starts to matter if kPacketMaxCount is
                        // raised.
                        if (count < 1 || count > kPacketMaxCount || count > units * 100) {
                            refuseRequest(400, QStringLiteral("红包个数超出范围"));
                        }
                        // The same list is published by /live/redpacket/rules, so a client that
                        // offers those delays is not refused here.
                        const QList<qint64> delays = redPacketDelays();
                        // Without offered delays a packet can only open at once.
                        if (delays.isEmpty() ? delay != 0 : !delays.contains(delay)) {
                            refusals::badField("delaySeconds");
                        }
                        const qint64 coins = coinCents(me);
                        const qint64 total = units * 100;
                        if (coins < total) {
                            refuseRequest(400, QStringLiteral("余额不足"));
                        }
                        setCoinCents(me, coins - total);
                        Packet packet;
                        packet.id = m_nextId++;
                        packet.roomId = target.id;
                        packet.senderId = me;
                        packet.totalCents = total;
                        packet.count = count;
                        packet.followOnly = followOnly;
                        packet.blessing = blessing;
                        packet.openAtMs = nowMs() + delay * 1000;
                        // Counting from the opening gives delayed packets the full time too: with
                        // a delay of 60 seconds the packet ends 660 seconds after it was sent.
                        packet.expireAtMs = packet.openAtMs + kPacketExpireMinutes * 60 * 1000;
                        // Even shares, the odd cents to the first ones: the first share is the best.
                        for (qint64 i = 0; i < count; ++i) {
                            // The remainder is spread one cent at a time so that the shares add up
                            // to the total exactly. For 100 cents and 3 shares that is 34, 33, 33,
                            // since 100 / 3 is 33 and 100 % 3 is 1.
                            packet.shares.push_back(total / count + (i < total % count ? 1 : 0));
                        }
                        const qint64 id = packet.id;
                        // The packet must be in the map before the timer is armed, because
                        // endPacket() looks it up by id and does nothing if it isn't found.
                        m_packets[id] = packet;
                        // The callback carries the id, not a reference to the local packet, which
                        // is gone by the time it fires. The interval is the delay plus ten minutes
                        // in milliseconds.
                        ServiceTimer::singleShot(m_service.timerFactory(), int(packet.expireAtMs - nowMs()),
                                                 &m_service, [this, id] { endPacket(id); });
                        // The event goes to the whole room, so it is built for viewer 0 and
                        // without anyone's own claim. The reply to the sender is built separately
                        // for me.
                        emitEvent(target.id, QStringLiteral("live_red_packet"), packetJson(packet, 0));
                        return Json{{"balance", decimal(coins - total)}, {"packet", packetJson(packet, me)}};
                    });
    // Hands out the next share. Only an unknown packet is an error; the other failures are
    // ordinary replies with success false and a code, so the client can show the message along
    // with the current state of the packet.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/redpacket/grab"),
                    [this](const SealedRequest& r, qint64 me) {
                        const auto it = m_packets.find(body::integer(body::object(r), "packetId"));
                        if (it == m_packets.end()) {
                            refuseRequest(404, QStringLiteral("红包不存在"));
                        }
                        Packet& packet = it->second;
                        // Captures by reference and reads the balance and the packet when it is
                        // called. After a successful claim it therefore shows the new balance and
                        // the reduced remainCount. A failure passes 0 cents, which also makes
                        // success false.
                        const auto outcome = [&](const char* code, const QString& message, qint64 cents) {
                            return Json{{"success", cents > 0},
                                        {"code", code},
                                        {"message", utf8(message)},
                                        {"amount", decimal(cents)},
                                        {"balance", decimal(coinCents(me))},
                                        {"packet", packetJson(packet, me)}};
                        };
                        // A configured refusal wins over all the checks below and leaves the
                        // shares and balances alone.
                        if (!m_grabRefusalCode.isEmpty()) {
                            Json refusal = outcome("", m_grabRefusalMessage, 0);
                            // The helper takes its code as a literal, so the configured one is put
                            // in afterwards.
                            refusal["code"] = utf8(m_grabRefusalCode);
                            return refusal;
                        }
                        // Comes before the check for a finished packet so that a player who has
                        // already claimed is told so even when the packet is empty by now.
                        for (const auto& [player, cents] : packet.claims) {
                            if (player == me) {
                                return outcome("claimed", QStringLiteral("您已领取过该红包"), 0);
                            }
                        }
                        // Covers both ways a packet can end: the last share was taken, or the time
                        // ran out and endPacket() emptied it.
                        if (packet.status != 1 || packet.shares.empty()) {
                            return outcome("finished", QStringLiteral("红包已抢完"), 0);
                        }
                        if (nowMs() < packet.openAtMs) {
                            return outcome("not_open", QStringLiteral("红包尚未开启"), 0);
                        }
                        // The followers are those of the room the packet belongs to, looked up at
                        // the time of the grab, so following the room after a refusal is enough to
                        // try again.
                        if (packet.followOnly && !existingRoom(packet.roomId).followers.contains(me)) {
                            return outcome("follow_required", QStringLiteral("关注主播后才能领取"), 0);
                        }
                        // Shares leave from the front. As the larger ones were put there when the
                        // packet was made, the earliest players get the odd cents.
                        const qint64 share = packet.shares.front();
                        packet.shares.erase(packet.shares.begin());
                        packet.claims.emplace_back(me, share);
                        // claimTimes runs parallel to claims: the details read both with one
                        // index, so each claim must append to both.
                        packet.claimTimes.push_back(Json(isoTime(nowMs())));
                        setCoinCents(me, coinCents(me) + share);
                        // Setting status 2 with the last share ends the packet early. The timer
                        // will still fire, but endPacket() then finds a status other than 1 and
                        // returns.
                        if (packet.shares.empty()) {
                            packet.status = 2;
                            emitEvent(packet.roomId, QStringLiteral("live_red_packet_end"),
                                      Json{{"packetId", packet.id}, {"status", 2}});
                        }
                        return outcome("ok", QStringLiteral("领取成功"), share);
                    });
    // Publishes the constants that the send handler enforces, so the limits shown to the user and
    // those applied can't drift apart.
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/redpacket/rules"),
                    [this](const SealedRequest&, qint64) {
                        if (m_refuseRedPacketRules) {
                            refuseRequest(500, QStringLiteral("红包规则暂不可用"));
                        }
                        Json delays = Json::array();
                        for (qint64 delay : redPacketDelays()) {
                            delays.push_back(delay);
                        }
                        return Json{{"minAmount", kPacketMinUnits},
                                    {"maxAmount", kPacketMaxUnits},
                                    {"maxCount", kPacketMaxCount},
                                    {"expireMinutes", kPacketExpireMinutes},
                                    {"delaySeconds", delays}};
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/redpacket/detail"),
                    [this](const SealedRequest& r, qint64 me) {
                        const auto it = m_packets.find(queryId(r, "packetId"));
                        if (it == m_packets.end()) {
                            refuseRequest(404, QStringLiteral("红包不存在"));
                        }
                        const Packet& packet = it->second;
                        // The first of the largest shares is the one best claim.
                        size_t best = 0;
                        // Starts at 1 because claim 0 is the first candidate. The strict
                        // comparison keeps the earlier one on a tie: for 34, 34, 33 the first
                        // claim is marked. Without claims neither loop runs and best goes unused.
                        for (size_t i = 1; i < packet.claims.size(); ++i) {
                            if (packet.claims[i].second > packet.claims[best].second) {
                                best = i;
                            }
                        }
                        Json claims = Json::array();
                        for (size_t i = 0; i < packet.claims.size(); ++i) {
                            const auto& [player, cents] = packet.claims[i];
                            claims.push_back(Json{{"playerId", player},
                                                  {"nickName", utf8(nickName(player))},
                                                  {"avatar", userBrief(player)["avatar"]},
                                                  {"amount", decimal(cents)},
                                                  {"claimTime", packet.claimTimes[i]},
                                                  {"isBest", i == best}});
                        }
                        return Json{{"packet", packetJson(packet, me)}, {"claims", claims}};
                    });
}

// Registers the host's earnings and withdrawals. Money is never moved out of m_earnedCents: an
// order reserves its amount by existing with status 0 or 1, and cancelling it frees the amount
// without any booking back.
void LiveDesk::installEarnings() {
    LocalService& svc = m_service;
    // Sums the gross amounts of one owner's orders in one status, before the fee. Going through
    // all orders each time leaves no second total that could disagree with them.
    const auto ordersOf = [this](qint64 me, int status) {
        qint64 cents = 0;
        for (const Order& order : m_orders) {
            if (order.ownerId == me && order.status == status) {
                cents += order.amountCents;
            }
        }
        return cents;
    };
    // Earned minus pending (0) minus paid out (1); orders in other statuses don't reduce it. With
    // the demo data that is 130000 - 10000 - 10000 = 110000 cents. The helpers are captured by
    // value because the handlers outlive this function's locals.
    const auto withdrawable = [this, ordersOf](qint64 me) {
        return m_earnedCents.value(me) - ordersOf(me, 0) - ordersOf(me, 1);
    };
    addUserEndpoint(
        svc, HttpMethod::Get, QStringLiteral("/live/earnings/summary"),
        [this, ordersOf, withdrawable](const SealedRequest&, qint64 me) {
            // Being a host means owning a room, whether it is live at the moment or not.
            const bool host = std::any_of(m_rooms.begin(), m_rooms.end(),
                                          [me](const auto& entry) { return entry.second.hostId == me; });
            if (!host) {
                refuseRequest(403, QStringLiteral("您还不是主播"));
            }
            qint64 today = 0;
            for (const Json& session : m_earningSessions.value(me)) {
                const qint64 start =
                    QDateTime::fromString(QString::fromStdString(session["startTime"].get<std::string>()),
                                          Qt::ISODateWithMs)
                        .toMSecsSinceEpoch();
                // The start time decides the day, so a session that runs past midnight UTC counts
                // wholly towards the day on which it began.
                if (sameUtcDay(start, nowMs())) {
                    // An amount that can't be read as cents adds nothing instead of failing the
                    // whole summary.
                    today += centsOf(session["earnAmount"]).value_or(0);
                }
            }
            return Json{{"exchangeRate", kCoinsPerYuan},
                        {"minWithdrawAmount", decimal(m_withdrawRules.minCents)},
                        {"totalAmount", decimal(m_earnedCents.value(me))},
                        {"todayAmount", decimal(today)},
                        {"withdrawableAmount", decimal(withdrawable(me))},
                        {"pendingAmount", decimal(ordersOf(me, 0))},
                        {"withdrawnAmount", decimal(ordersOf(me, 1))}};
        });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/earnings/sessions"),
                    [this](const SealedRequest& r, qint64 me) {
                        return livePage(m_earningSessions.value(me), body::object(r));
                    });
    // Returns the number and the gross sum of the orders created today in UTC. Cancelled orders
    // (3) don't count, so cancelling gives back both the attempt and its amount; orders in every
    // other status use up the limit.
    const auto todayOrders = [this](qint64 me) {
        std::pair<qint64, qint64> countAndCents{0, 0};
        for (const Order& order : m_orders) {
            if (order.ownerId == me && order.status != 3 && sameUtcDay(order.createdMs, nowMs())) {
                ++countAndCents.first;
                countAndCents.second += order.amountCents;
            }
        }
        return countAndCents;
    };
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/withdraw/rules"),
                    [this, todayOrders](const SealedRequest&, qint64 me) {
                        const auto [count, cents] = todayOrders(me);
                        const auto name = m_certNames.constFind(me);
                        const WithdrawRules& rules = m_withdrawRules;
                        // Shows the limits next to what has been used today, both from the same
                        // helper that the apply handler checks against.
                        return Json{
                            {"feeRate", rules.feeRate},
                            {"dailyCount", rules.dailyCount},
                            {"dailyAmount", decimal(rules.dailyCents)},
                            {"todayCount", count},
                            {"todayAmount", decimal(cents)},
                            {"accountCooldownHours", rules.accountCooldownHours},
                            {"requireCert", rules.requireCert},
                            {"certified", name != m_certNames.cend()},
                            {"certRealName", name != m_certNames.cend() ? Json(utf8(*name)) : Json()}};
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/withdraw/accounts"),
                    [this](const SealedRequest&, qint64 me) {
                        Json list = Json::array();
                        for (const Account& account : m_accounts.value(me)) {
                            list.push_back(account.record);
                        }
                        return list;
                    });
    // Creates an account for id 0 and replaces an existing one otherwise. Being looked up only in
    // the caller's own list, an id of another user's account ends in the 404.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/account/save"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const qint64 id = body::integer(b, "id");
                        if (!accountTypes().contains(body::text(b, "accountType"))) {
                            refusals::badField("accountType");
                        }
                        // The record is assembled from the listed keys alone, so anything else in
                        // the request is dropped. An edit replaces the stored record as a whole:
                        // an optional field that is missing from the request is gone afterwards.
                        Json record = Json::object();
                        for (const char* key : {"accountType", "realName", "accountNo", "bankName",
                                                "bankBranch", "network", "qrCodeUrl"}) {
                            if (const std::optional<QString> value = body::optionalText(b, key)) {
                                record[key] = utf8(*value);
                            }
                        }
                        // The payee of a bank, WeChat or Alipay account is the certified person.
                        const auto certified = m_certNames.constFind(me);
                        // Applies only once a name is certified; before that any payee can be
                        // saved, and the apply handler is what demands the certification. Crypto
                        // accounts are exempt from the comparison.
                        if (m_withdrawRules.requireCert && certified != m_certNames.cend() &&
                            body::text(b, "accountType") != u"crypto" &&
                            body::optionalText(b, "realName").value_or(QString()).trimmed() != *certified) {
                            refuseRequest(400, QStringLiteral("收款人姓名需与实名信息一致"));
                        }
                        record["isDefault"] = body::boolean(b, "isDefault");
                        // The waiting time starts anew with each save, edits included, so changing
                        // the payee of an old account blocks withdrawals to it for the full
                        // cooldown.
                        record["availableTime"] =
                            isoTime(nowMs() + m_withdrawRules.accountCooldownHours * kMsPerHour);
                        std::vector<Account>& accounts = m_accounts[me];
                        if (record["isDefault"].get<bool>()) {
                            for (Account& other : accounts) {
                                other.record["isDefault"] = false;
                            }
                        }
                        if (id == 0) {
                            record["id"] = m_nextId++;
                            accounts.push_back({record});
                            return Json();
                        }
                        for (Account& account : accounts) {
                            // The id is compared as a JSON number with a qint64, so the stored id
                            // must stay numeric.
                            if (account.record["id"] == id) {
                                record["id"] = id;
                                account.record = record;
                                return Json();
                            }
                        }
                        refuseRequest(404, QStringLiteral("收款账号不存在"));
                    });
    // Orders hold their own copy of the account record, so deleting an account leaves the order
    // history as it was.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/account/delete"),
                    [this](const SealedRequest& r, qint64 me) {
                        const qint64 id = body::integer(body::object(r), "id");
                        std::vector<Account>& accounts = m_accounts[me];
                        const auto it = std::find_if(accounts.begin(), accounts.end(),
                                                     [id](const Account& a) { return a.record["id"] == id; });
                        if (it == accounts.end()) {
                            refuseRequest(404, QStringLiteral("收款账号不存在"));
                        }
                        accounts.erase(it);
                        return Json();
                    });
    // Checks the amount, certification, account, cooldown, balance and daily limits in this order
    // and then appends the order. The first broken rule decides the message.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/apply"),
                    [this, withdrawable, todayOrders](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const qint64 accountId = body::integer(b, "accountId");
                        // A missing amount and one that can't be read as cents both end up as
                        // nullopt and are refused as the same bad field, together with zero and
                        // negative amounts.
                        const std::optional<qint64> cents =
                            b.contains("amount") ? centsOf(b["amount"]) : std::nullopt;
                        if (!cents || *cents <= 0) {
                            refusals::badField("amount");
                        }
                        if (m_withdrawRules.requireCert && !m_certNames.contains(me)) {
                            refuseRequest(400, QStringLiteral("请先完成实名认证"));
                        }
                        // A copy, kept in a local so that the iterator found in it stays valid
                        // until the record is copied into the order.
                        const std::vector<Account> accounts = m_accounts.value(me);
                        const auto account =
                            std::find_if(accounts.begin(), accounts.end(), [accountId](const Account& a) {
                                return a.record["id"] == accountId;
                            });
                        if (account == accounts.end()) {
                            refuseRequest(404, QStringLiteral("收款账号不存在"));
                        }
                        const QDateTime available = QDateTime::fromString(
                            QString::fromStdString(account->record.value("availableTime", std::string())),
                            Qt::ISODateWithMs);
                        // A record without a readable availableTime gives an invalid date and
                        // counts as having no cooldown.
                        if (available.isValid() && available.toMSecsSinceEpoch() > nowMs()) {
                            refuseRequest(400, QStringLiteral("收款账号保护期内不可提现"));
                        }
                        if (*cents < m_withdrawRules.minCents) {
                            refuseRequest(400, QStringLiteral("低于最低提现金额"));
                        }
                        // Compares the gross amount. The fee comes out of the amount itself and
                        // needs no extra balance.
                        if (*cents > withdrawable(me)) {
                            refuseRequest(400, QStringLiteral("可提现余额不足"));
                        }
                        const auto [count, todayCents] = todayOrders(me);
                        // The new order must fit in as well: the count is refused once it has
                        // reached the limit, the sum only if adding this amount would exceed it.
                        // An order that lands exactly on dailyCents passes.
                        if (count >= m_withdrawRules.dailyCount ||
                            todayCents + *cents > m_withdrawRules.dailyCents) {
                            refuseRequest(400, QStringLiteral("超出今日提现限额"));
                        }
                        Order order;
                        order.id = m_nextId++;
                        order.ownerId = me;
                        order.amountCents = *cents;
                        // The rate in millionths, the fee rounded half away from zero in whole cents.
                        const qint64 micros = std::llround(m_withdrawRules.feeRate * 1'000'000.0);
                        // Adding half the divisor turns the truncating division into rounding. At
                        // 5 percent, 150 cents give (7,500,000 + 500,000) / 1,000,000 = 8, where
                        // the exact fee is 7.5; 10000 cents give 500.
                        order.feeCents = (*cents * micros + 500'000) / 1'000'000;
                        // A snapshot of the record: later edits or the deletion of the account
                        // don't change where this order was sent.
                        order.account = account->record;
                        order.remark = body::optionalText(b, "remark").value_or(QString());
                        order.createdMs = nowMs();
                        m_orders.push_back(order);
                        return Json();
                    });
    // Collects the caller's orders and lets livePage() cut the requested page out of them.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/orders"),
                    [this](const SealedRequest& r, qint64 me) {
                        std::vector<Json> orders;
                        // Orders are appended as they are made, so walking backwards puts the
                        // latest one first.
                        for (auto it = m_orders.rbegin(); it != m_orders.rend(); ++it) {
                            if (it->ownerId != me) {
                                continue;
                            }
                            const Json& account = it->account;
                            // Account fields that don't apply come out as null because the lookup
                            // falls back to an empty Json; a WeChat account saved without a number
                            // has no accountNo, for instance. Empty remarks and pictures turn into
                            // null in the same way.
                            orders.push_back(Json{
                                {"id", it->id},
                                {"coins", decimal(it->amountCents * kCoinsPerYuan)},
                                {"amount", decimal(it->amountCents)},
                                {"fee", decimal(it->feeCents)},
                                {"actualAmount", decimal(it->amountCents - it->feeCents)},
                                {"accountType", account.value("accountType", "")},
                                {"status", it->status},
                                {"realName", account.value("realName", Json())},
                                {"accountNo", account.value("accountNo", Json())},
                                {"bankName", account.value("bankName", Json())},
                                {"network", account.value("network", Json())},
                                {"remark", it->remark.isEmpty() ? Json() : Json(utf8(it->remark))},
                                {"auditRemark",
                                 it->auditRemark.isEmpty() ? Json() : Json(utf8(it->auditRemark))},
                                {"transferImage",
                                 it->transferImage.isEmpty() ? Json() : Json(utf8(it->transferImage))},
                                {"createTime", isoTime(it->createdMs)},
                                {"handleTime", it->handledMs > 0 ? Json(isoTime(it->handledMs)) : Json()}});
                        }
                        return livePage(orders, body::object(r));
                    });
    // Only a pending order (0) can be cancelled. Setting status 3 is the whole refund: the
    // withdrawable sum and today's usage are computed from the orders and change with it.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/cancel"),
                    [this](const SealedRequest& r, qint64 me) {
                        const qint64 id = body::integer(body::object(r), "id");
                        for (Order& order : m_orders) {
                            // The owner is part of the match, so an order of someone else gets the
                            // same 404 as one that doesn't exist.
                            if (order.id == id && order.ownerId == me) {
                                if (order.status != 0) {
                                    refuseRequest(400, QStringLiteral("订单无法撤销"));
                                }
                                order.status = 3;
                                order.handledMs = nowMs();
                                return Json();
                            }
                        }
                        refuseRequest(404, QStringLiteral("订单不存在"));
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/withdraw/cert"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        // Trimmed here because saving an account compares its own trimmed realName
                        // with the stored one; a stray blank in the certified name would make
                        // every comparison fail.
                        const QString realName = body::text(b, "realName").trimmed();
                        if (realName.isEmpty()) {
                            refusals::badField("realName");
                        }
                        if (!plausibleIdNumber(body::text(b, "idCardNo").trimmed())) {
                            refuseRequest(400, QStringLiteral("身份证号格式不正确"));
                        }
                        // A repeated certification replaces the earlier name, and accounts saved
                        // from then on are compared with the new one. Records already stored are
                        // not touched.
                        m_certNames.insert(me, realName);
                        return Json();
                    });
}

// Adds one session per day going back from now and raises the earned total by the same cents, so
// the summary agrees with the sum of the list. The first entry is 24 hours old, so at the time of
// seeding no session falls on the current UTC day.
void LiveDesk::seedEarnings(qint64 hostId, int sessions, qint64 cents) {
    std::vector<Json>& list = m_earningSessions[hostId];
    for (int i = 0; i < sessions; ++i) {
        const qint64 startMs = nowMs() - qint64(i + 1) * 24 * kMsPerHour;
        const qint64 sessionId = m_nextId++;
        list.push_back(
            Json{{"sessionId", sessionId},
                 {"title", i % 5 == 0 ? "" : utf8(QStringLiteral("第 %1 场夜聊").arg(sessions - i))},
                 {"startTime", isoTime(startMs)},
                 {"durationSeconds", i % 2 == 0 ? 3599 : 3725},
                 {"giftCount", 3 + i},
                 {"earnCoins", decimal(cents * kCoinsPerYuan)},
                 {"earnAmount", decimal(cents)}});
        m_earnedCents[hostId] += cents;
    }
}

// Adds paid orders of 100 cents each and raises the earnings by the same amount, so the
// withdrawable sum stays unchanged however many are seeded.
void LiveDesk::seedOrders(qint64 hostId, int count) {
    for (int i = 0; i < count; ++i) {
        Order order;
        order.id = m_nextId++;
        order.ownerId = hostId;
        order.amountCents = 100;
        order.status = 1;
        order.account = Json{{"accountType", "bank"},
                             {"realName", "测试"},
                             {"bankName", "示例银行"},
                             {"accountNo", "6222020000001234"}};
        // The oldest order is added first: with 3 orders they are 3, 2 and 1 hours old. The order
        // list relies on this sequence when it walks backwards to show the newest first.
        order.createdMs = nowMs() - qint64(count - i) * kMsPerHour;
        order.handledMs = order.createdMs + kMsPerHour / 2;
        m_orders.push_back(order);
        m_earnedCents[hostId] += order.amountCents;
    }
}

// Sets the withdrawal rules and gives one host sessions, a certified name, a bank account and an
// order in each of five statuses.
void LiveDesk::seedEarningsDemo() {
    constexpr qint64 alice = 10001;
    m_withdrawRules.feeRate = 0.05;
    m_withdrawRules.minCents = 10000;
    m_withdrawRules.accountCooldownHours = 24;
    // 52 sessions of 2500 cents make 130000 cents earned, enough to cover the seeded orders below.
    seedEarnings(alice, 52, 2500);
    m_certNames.insert(alice, QStringLiteral("艾丽斯"));
    // The availableTime lies an hour in the past, so a withdrawal to this account is possible at
    // once in spite of the 24-hour cooldown. The realName equals the certified name, as the save
    // handler would demand.
    const Json bank{{"id", m_nextId++},
                    {"accountType", "bank"},
                    {"realName", "艾丽斯"},
                    {"accountNo", "6222020000005678"},
                    {"bankName", "示例银行"},
                    {"isDefault", true},
                    {"availableTime", isoTime(nowMs() - kMsPerHour)}};
    m_accounts[alice].push_back({bank});
    // Only used inside an order and not added to the accounts, hence it has no id.
    const Json wechat{
        {"accountType", "wechat"}, {"realName", "艾丽斯"}, {"qrCodeUrl", "image/live/pay_qr.png"}};
    // status, amount, fee, picture, remark
    struct Seeded {
        int status;
        qint64 cents;
        qint64 fee;
        const char* picture;
        const char* audit;
    };
    // Only the rows with status 1 and 0 reduce the withdrawable sum, by 10000 cents each.
    const Seeded seeded[] = {{1, 10000, 150, "image/live/transfer_1.png", nullptr},
                             {2, 20000, 0, nullptr, "收款人信息有误"},
                             {3, 15000, 0, nullptr, nullptr},
                             {7, 12000, 0, nullptr, nullptr},
                             {0, 10000, 500, nullptr, nullptr}};
    // The orders are made 48, 42, 36, 30 and 24 hours ago. Even the last one belongs to the
    // previous UTC day, so the demo starts with its daily limits unused.
    qint64 at = nowMs() - 48 * kMsPerHour;
    for (const Seeded& s : seeded) {
        Order order;
        order.id = m_nextId++;
        order.ownerId = alice;
        order.amountCents = s.cents;
        // The fee is taken from the row and not worked out from the current rate, just as a real
        // order keeps the fee of its creation.
        order.feeCents = s.fee;
        order.status = s.status;
        // One order goes to an account without bank details, so the list also shows its null
        // fields.
        order.account = s.status == 3 ? wechat : bank;
        order.auditRemark = s.audit ? QString::fromUtf8(s.audit) : QString();
        order.transferImage = s.picture ? QString::fromUtf8(s.picture) : QString();
        order.createdMs = at;
        // Zero marks an order that has not been handled; the order list turns it into a null
        // handleTime.
        order.handledMs = s.status == 0 ? 0 : at + 2 * kMsPerHour;
        at += 6 * kMsPerHour;
        m_orders.push_back(order);
    }
}

// Fills rooms, categories, banners, phrases, gifts and wealth levels. The rooms are added first,
// because the lines after them reach into m_rooms by id.
void LiveDesk::seedDemo() {
    constexpr qint64 alice = 10001;
    constexpr qint64 bob = 10002;
    constexpr qint64 erin = 10005;
    addRoom(alice, 1024, QStringLiteral("周五夜聊"));
    addRoom(erin, 2048, QStringLiteral("艺琳的歌房"));
    m_rooms[1024].categoryIds = {1};
    m_rooms[1024].notice = QStringLiteral("欢迎来聊天");
    m_rooms[1024].recommended = true;
    // A portrait cover for the plaza card and the room's blurred backdrop.
    const QString cover = QStringLiteral("live/cover_1024.jpg");
    // The picture is stored under the same key that the room gets as its coverUrl, so the two must
    // change together.
    m_service.storage().putObject(cover, demoPicture(540, 960, QColor(255, 94, 138), QColor(40, 30, 110)));
    m_rooms[1024].coverUrl = cover;
    // Fans who are not among the demo's users, one short of the count that is written "1.0万".
    constexpr qint64 firstOutsideFan = 900'001;
    constexpr qint64 outsideFans = 9999;
    // Runs from 900,001 to 909,999, which makes 9999 followers. The set takes one more follower
    // before the count reaches 10,000.
    for (qint64 fan = firstOutsideFan; fan < firstOutsideFan + outsideFans; ++fan) {
        m_rooms[1024].followers.insert(fan);
    }
    m_rooms[2048].categoryIds = {2};
    m_categories = Json::array({Json{{"id", 1}, {"name", "聊天"}}, Json{{"id", 2}, {"name", "音乐"}},
                                Json{{"id", 3}, {"name", "游戏"}}});
    m_banners =
        Json::array({Json{{"id", 1},
                          {"title", "新人有礼"},
                          {"insertRow", 2},
                          {"images", Json::array({Json{{"imageUrl", "image/live/banner_newbie.png"},
                                                       {"openType", "inner"},
                                                       {"linkUrl", "/live/leaderboard"}}})}},
                     Json{{"id", 2}, {"title", "即将上线"}, {"insertRow", 0}, {"images", Json::array()}}});
    m_phrases = Json{{"host", Json::array({"欢迎来到直播间", "喜欢的点个关注"})},
                     {"viewer", Json::array({"主播好", "666", "来了来了"})}};
    // The gifts have to be in place under these ids before others refer to them: the backpack
    // handler drops entries whose id finds no gift.
    m_gifts = {Gift{1, QStringLiteral("小心心"), 10, QStringLiteral("normal"), QStringLiteral("none"),
                    QString(), QStringLiteral("image/live/gift_heart.png"), false},
               Gift{2, QStringLiteral("玫瑰"), 1, QStringLiteral("combo"), QStringLiteral("none"), QString(),
                    QStringLiteral("image/live/gift_rose.png"), false},
               Gift{3, QStringLiteral("火箭"), 520, QStringLiteral("luxury"), QStringLiteral("svga"),
                    QStringLiteral("live/gift_rocket.svga"), QStringLiteral("image/live/gift_rocket.png"),
                    false}};
    // Five pieces of gift 2, so that sending from the backpack can be tried without claiming a
    // reward first.
    giveBackpack(bob, 2, 5);
    // Alice and bob have spent enough to show a level (5) in the rooms; the others start at none.
    m_wealthCents[alice] = 3000 * 100;
    // Wealth is kept in cents while the level table below counts whole coins: 300000 cents are
    // 3000, exactly the fifth minimum.
    m_wealthCents[bob] = 3000 * 100;
    static const char* const names[] = {"青铜", "白银", "黄金", "铂金", "钻石",
                                        "星耀", "王者", "传奇", "神话", "至尊"};
    // Runs parallel to the names: entry level - 1 belongs to the level, so both tables and the
    // loop's bound of 10 have to change together. The minimums rise with the level, from 0 for the
    // first one.
    static const int minimums[] = {0, 100, 500, 1000, 3000, 6000, 10000, 20000, 50000, 100000};
    m_wealthLevels = Json::array();
    for (int level = 1; level <= 10; ++level) {
        Json entry{{"level", level},
                   {"name", names[level - 1]},
                   {"minAmount", minimums[level - 1]},
                   {"badgeIcon", utf8(QStringLiteral("image/live/wealth_%1.png").arg(level))},
                   {"badgeColor", level >= 6 ? "#FFB300" : "#4FC3F7"},
                   // Level 4 has no chat colour: its lines show in the default white.
                   {"danmakuColor", level >= 6   ? Json("#FFD54F")
                                    : level == 4 ? Json()
                                                 : Json("#A5F3C8")},
                   {"entryEffect", level >= 6   ? "animation"
                                   : level >= 3 ? "banner"
                                                : "none"}};
        // The animation keys are present only from level 6 on, the same levels whose entryEffect
        // is "animation"; below that they are absent rather than null.
        if (level >= 6) {
            entry["entryAnimationType"] = "svga";
            entry["entryAnimationUrl"] = utf8(QStringLiteral("live/entry_lv%1.svga").arg(level));
        }
        m_wealthLevels.push_back(std::move(entry));
    }
    seedGiftEffects();
}

} // namespace localsvc

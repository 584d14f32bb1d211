// The contribution ranks, the leaderboards and the wealth levels: their endpoints, demo and knobs.
#include "local_service/live_desk.h"

#include "local_service/live_desk_wire.h"
#include "local_service/local_service.h"
#include "local_service/service_knobs.h"

#include <algorithm>

namespace localsvc {

using namespace livewire;

namespace {

// Each of these texts is the endpoint's pattern, its key in the refused set and, behind
// `/chatapi`, its delay key, so callers of `setEconomyLoad` must pass exactly the same text.
const QString kRankPath = QStringLiteral("/live/rank");
const QString kBoardPath = QStringLiteral("/live/leaderboard");
const QString kWealthPath = QStringLiteral("/live/wealth");

// Seeding and lookup both build their keys here, as in "host/day"; a key written another way would
// miss its board.
QString boardKey(const QString& type, const QString& period) {
    return type + u'/' + period;
}

} // namespace

void LiveDesk::installRanks() {
    LocalService& svc = m_service;
    addUserEndpoint(svc, HttpMethod::Post, kRankPath, [this](const SealedRequest& r, qint64 me) {
        refuseEconomyIfAsked(kRankPath);
        const Json& b = body::object(r);
        const Room& ranked = existingRoom(body::integer(b, "roomId"));
        const QString scope = body::text(b, "scope");
        // After this check the scope can only be one of two, which is why the choice below needs
        // no third case.
        if (scope != u"session" && scope != u"total") {
            refusals::badField("scope");
        }
        // The caller's own row is present even when they gave nothing: it then has rank 0 and
        // amount 0. Rows carry no room fields here.
        return rankJson(scope == u"session" ? ranked.sessionRank : ranked.totalRank, me, false,
                        MineRow::always);
    });
    addUserEndpoint(svc, HttpMethod::Get, kBoardPath, [this](const SealedRequest& r, qint64 me) {
        refuseEconomyIfAsked(kBoardPath);
        const QString type = r.query.queryItemValue(QStringLiteral("type"));
        const QString period = r.query.queryItemValue(QStringLiteral("period"));
        if (type != u"host" && type != u"rich") {
            refusals::badField("type");
        }
        if (period != u"day" && period != u"week" && period != u"month") {
            refusals::badField("period");
        }
        // One seeded board is enough to turn the computed boards off for every type and period. A
        // combination without a seeded board then gives an empty list.
        if (!m_demoBoards.empty()) {
            const auto found = m_demoBoards.find(boardKey(type, period));
            const std::map<qint64, qint64> none;
            // The demo carries the own row on the host day board only.
            const bool withMine = type == u"host" && period == u"day";
            return rankJson(found == m_demoBoards.end() ? none : found->second, me, true,
                            withMine ? MineRow::always : MineRow::never);
        }
        // One ledger for every period: the desk keeps no calendar of its own.
        std::map<qint64, qint64> amounts;
        // A host's amount is the sum of the total ranks of all their rooms: totals of 500 and 300
        // cents in one room and 200 in another make 1000. A host whose rooms received nothing gets
        // no row, since the entry is made only inside the inner loop.
        if (type == u"host") {
            for (const auto& [id, candidate] : m_rooms) {
                for (const auto& [player, cents] : candidate.totalRank) {
                    amounts[candidate.hostId] += cents;
                }
            }
        } else {
            // Copying into a `std::map` puts the players in ascending id order, which `rankJson`
            // relies on to settle ties.
            for (auto it = m_wealthCents.cbegin(); it != m_wealthCents.cend(); ++it) {
                amounts[it.key()] = it.value();
            }
        }
        // A caller who is not on the board gets a null `mine` here, unlike the room ranks, which
        // make up a row of rank 0.
        return rankJson(amounts, me, true, MineRow::whenRanked);
    });
    addUserEndpoint(svc, HttpMethod::Get, kWealthPath, [this](const SealedRequest&, qint64 me) {
        refuseEconomyIfAsked(kWealthPath);
        // `value` reads 0 for a user without a record and adds none, so asking does not put them
        // on the rich board.
        return Json{{"levels", m_wealthLevels},
                    {"amount", decimal(m_wealthCents.value(me))},
                    {"level", wealthLevelOf(me)}};
    });
}

// Turns amounts by player into ranked rows. The map hands the players over by ascending id and the
// stable sort keeps that order among equals, so {1: 50, 2: 80, 3: 50} ranks 2, 1, 3. Equal amounts
// still get different ranks.
Json LiveDesk::rankJson(const std::map<qint64, qint64>& amounts, qint64 me, bool withRooms,
                        MineRow mineRow) const {
    std::vector<std::pair<qint64, qint64>> rows(amounts.begin(), amounts.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The rank is passed in and not derived, because the same function also builds the row for a
    // caller who is not ranked.
    const auto rowOf = [this, withRooms](qint64 rank, qint64 player, qint64 cents) {
        const Json brief = userBrief(player);
        Json row{{"rank", rank},
                 {"playerId", player},
                 {"nickName", brief.value("nickName", std::string())},
                 {"avatar", brief.value("avatar", std::string())},
                 {"amount", decimal(cents)},
                 {"wealthLevel", wealthLevelOf(player)}};
        if (withRooms) {
            // The search goes through every room without stopping, so for a player hosting several
            // the last one met is reported.
            const Room* hosted = nullptr;
            for (const auto& [id, candidate] : m_rooms) {
                if (candidate.hostId == player) {
                    hosted = &candidate;
                }
            }
            // A room id of 0 together with `isLiving` false tells the client that this player
            // hosts no room.
            row["roomId"] = hosted ? hosted->id : 0;
            row["isLiving"] = hosted && hosted->living;
        }
        return row;
    };
    Json items = Json::array();
    // Stays null, and goes out as null, unless one of the two cases below fills it.
    Json mine;
    for (size_t i = 0; i < rows.size(); ++i) {
        Json row = rowOf(qint64(i + 1), rows[i].first, rows[i].second);
        if (rows[i].first == me && mineRow != MineRow::never) {
            // This has to be a copy, since the same row is moved into `items` right after.
            mine = row;
        }
        items.push_back(std::move(row));
    }
    if (mine.is_null() && mineRow == MineRow::always) {
        mine = rowOf(0, me, 0);
    }
    return Json{{"items", items}, {"mine", mine}};
}

// The handlers call this before reading the request, so a refused path answers 503 even for a
// request with bad fields.
void LiveDesk::refuseEconomyIfAsked(const QString& path) const {
    if (m_refusedEconomy.contains(path)) {
        refuseRequest(503, QStringLiteral("服务繁忙，请稍后再试"));
    }
}

// The two knobs use different keys: the delay goes by the full request path, the refusal by the
// short one. Both are set on every call, so passing `refuse` as false lifts an earlier refusal.
void LiveDesk::setEconomyLoad(const QString& path, int holdMs, bool refuse) {
    m_service.knobs().setDelay(QStringLiteral("/chatapi") + path, holdMs);
    if (refuse) {
        m_refusedEconomy.insert(path);
    } else {
        m_refusedEconomy.remove(path);
    }
}

// Replaces the user's total and does not add to it. The rich board follows it only while no demo
// boards are seeded.
void LiveDesk::setWealthCents(qint64 userId, qint64 cents) {
    m_wealthCents[userId] = cents;
}

void LiveDesk::seedRanksDemo() {
    constexpr qint64 alice = 10001;
    constexpr qint64 bob = 10002;
    constexpr qint64 carol = 10003;
    constexpr qint64 dave = 10004;
    constexpr qint64 erin = 10005;
    constexpr qint64 frank = 10006;
    constexpr qint64 grace = 10007;
    constexpr qint64 henry = 10008;
    constexpr qint64 nameless = 30001; // a player without an account, so without a nickname
    constexpr qint64 noRoomHost = 29001;

    // Alice's room: an empty session, and a total without bob, who sees himself unranked.
    if (Room* own = room(1024)) {
        own->sessionRank.clear();
        own->totalRank = {{grace, 500000}, {carol, 120000}, {frank, 52000}, {henry, 8800}, {nameless, 1250}};
    }
    // Erin's room: a session of four and a total where bob is ranked too.
    if (Room* own = room(2048)) {
        own->sessionRank = {{carol, 120000}, {nameless, 52000}, {frank, 8800}, {dave, 1250}};
        // The total starts as a copy of the session, then gains two players. Sorted it reads
        // 300000, 120000, 52000, 8800, 6600, 1250, so bob comes fifth.
        own->totalRank = own->sessionRank;
        own->totalRank[grace] = 300000;
        own->totalRank[bob] = 6600;
    }

    // The plaza's first three hosts: two living, one off air, when its demo made their rooms; named here in
    // any case.
    const struct {
        qint64 host;
        const char* name;
    } boardHosts[] = {{20001, "小满"}, {20002, "阿杰"}, {20003, "夏天"}};
    for (const auto& h : boardHosts) {
        // An entry from the plaza demo has an avatar as well, so it is kept; the one made here has
        // only a name.
        if (!m_plazaHosts.contains(h.host)) {
            m_plazaHosts[h.host] = PlazaHost{QString::fromUtf8(h.name), QString()};
        }
    }
    m_plazaHosts[noRoomHost] = PlazaHost{QStringLiteral("无房主播"), QString()};

    m_demoBoards.clear();
    // Amounts are in cents and go out through `decimal`: 999940 becomes 9999.4 and 99999900
    // becomes the whole number 999999. Alice's amount does not fit in 32 bits.
    m_demoBoards[boardKey(QStringLiteral("host"), QStringLiteral("day"))] = {
        {alice, 12345678900}, {20001, 123456700}, {20002, 99999900},
        {erin, 1234500},      {20003, 999940},    {noRoomHost, 120000}};
    // Two hosts: the podium's right seat stays empty.
    m_demoBoards[boardKey(QStringLiteral("host"), QStringLiteral("week"))] = {{20001, 50000000},
                                                                              {alice, 8000000}};
    m_demoBoards[boardKey(QStringLiteral("host"), QStringLiteral("month"))] = {
        {alice, 40000000000}, {20001, 900000000}, {20002, 300000000}, {erin, 5000000}, {20003, 1000000}};
    // The order written here does not matter, as `rankJson` sorts: dave leads with 1000000, then
    // bob, then carol with 1200.5 on the wire.
    m_demoBoards[boardKey(QStringLiteral("rich"), QStringLiteral("day"))] = {
        {bob, 300000}, {carol, 120050}, {dave, 1000000}, {grace, 8800}, {nameless, 1250}};
    m_demoBoards[boardKey(QStringLiteral("rich"), QStringLiteral("week"))] = {};
    m_demoBoards[boardKey(QStringLiteral("rich"), QStringLiteral("month"))] = {
        {bob, 3000000}, {carol, 1200050}, {dave, 12345600}, {frank, 99900}, {grace, 50000}, {henry, 4000}};

    // Bob, the demo's viewer, can pay for a few gifts.
    if (coinCents(bob) < 100 * 100) {
        setCoinCents(bob, 100 * 100);
    }

    // Dave's own record, with cents; level 8's chat colour cannot be read and levels 9 and 10 come swapped.
    m_wealthCents[dave] = 120050;
    for (Json& level : m_wealthLevels) {
        if (level.value("level", qint64(0)) == 8) {
            level["danmakuColor"] = "金色";
        }
    }
    const auto at = [this](qint64 number) {
        return std::find_if(m_wealthLevels.begin(), m_wealthLevels.end(), [number](const Json& level) {
            return level.value("level", qint64(0)) == number;
        });
    };
    // Both levels must exist, and nine must still stand before ten. The second condition keeps a
    // repeated seeding from swapping them back into order.
    if (const auto nine = at(9), ten = at(10);
        nine != m_wealthLevels.end() && ten != m_wealthLevels.end() && nine < ten) {
        std::iter_swap(nine, ten);
    }
}

} // namespace localsvc
